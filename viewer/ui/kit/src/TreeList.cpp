/*
 * Holds the rows, columns and picks of a list that may have a detail list below it. Input goes
 * through Press, RightPress or Arrow, which set the selected_ flags by row index and move anchor_
 * and caret_; OnSelChange then derives selection_, the row pointers, from them. The lists are
 * joined by child_ and parent_, and the root's active_ names the list whose picks the selection
 * queries return. A change to the flags must therefore be followed by OnSelChange, or the flags
 * and selection_ drift apart.
 */
#include "korvia/viewer/kit/TreeList.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace korvia::viewer::kit {

CRowData::CRowData(int columns) : texts_(static_cast<std::size_t>(std::max(columns, 0))) {}

void CRowData::SetColumnText(int column, std::string text) {
    if (column < 0 || column >= ColumnCount()) throw std::out_of_range("no such column");
    texts_[static_cast<std::size_t>(column)] = std::move(text);
}

std::string CRowData::GetColumnText(int column) const {
    if (column < 0 || column >= ColumnCount()) throw std::out_of_range("no such column");
    return texts_[static_cast<std::size_t>(column)];
}

CTreeListCtrl::CTreeListCtrl(int maxLevel) : maxLevel_(maxLevel) {}

// Unlinks the list from both neighbours, so parent and child can be destroyed in either order. The
// links are plain pointers and own nothing. Root() is still usable here because parent_ has not
// been cleared.
CTreeListCtrl::~CTreeListCtrl() {
    if (parent_ && parent_->child_ == this) parent_->child_ = nullptr;
    CTreeListCtrl* root = Root();
    if (root != this && root->active_ == this) root->active_ = root;
    if (child_) child_->parent_ = nullptr;
}

// ---- columns

void CTreeListCtrl::AddColumn(int index, std::string title, int width) {
    if (index >= 0 && index < GetColumnCount()) {
        columns_[static_cast<std::size_t>(index)] = {std::move(title), width};
        return;
    }
    // An existing index was handled above as a replacement, so only two cases remain: a negative
    // index inserts at the front, one past the end appends.
    index = std::clamp(index, 0, GetColumnCount());
    columns_.insert(columns_.begin() + index, {std::move(title), width});
    // order_ holds column indices by display position, so the indices at or behind the new column
    // move up by one. With order {1, 0}, inserting at 0 gives {2, 1} and then {0, 2, 1}.
    for (int& c : order_)
        if (c >= index) ++c;
    order_.insert(order_.begin() + index, index);
}

std::vector<int> CTreeListCtrl::GetColumnWidths() const {
    std::vector<int> out;
    for (const Column& c : columns_) out.push_back(c.width);
    return out;
}

void CTreeListCtrl::SetColumnWidths(const std::vector<int>& widths) {
    for (std::size_t i = 0; i < widths.size() && i < columns_.size(); ++i) columns_[i].width = widths[i];
}

std::vector<std::pair<int, int>> CTreeListCtrl::GetColumnLayout() const {
    std::vector<std::pair<int, int>> out;
    // The two halves of a pair are indexed differently: first is the column shown at position i,
    // second the width of column i. SetColumnLayout reads them back the same way.
    for (std::size_t i = 0; i < columns_.size(); ++i) out.emplace_back(order_[i], columns_[i].width);
    return out;
}

void CTreeListCtrl::SetColumnLayout(const std::vector<std::pair<int, int>>& layout) {
    if (layout.size() != columns_.size()) return;
    std::vector<int> order;
    for (const auto& [position, width] : layout) order.push_back(position);
    // Sorted, a valid order reads 0, 1, 2 and so on; a duplicate or a gap fails the comparison.
    // The check comes before the first write, so a refused layout changes nothing.
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != static_cast<int>(i)) return;  // not an order of these columns
    order_ = order;
    for (std::size_t i = 0; i < layout.size(); ++i) columns_[i].width = layout[i].second;
}

void CTreeListCtrl::MoveColumn(int fromPosition, int toPosition) {
    const int n = GetColumnCount();
    if (fromPosition < 0 || fromPosition >= n || toPosition < 0 || toPosition >= n) return;
    const int column = order_[static_cast<std::size_t>(fromPosition)];
    order_.erase(order_.begin() + fromPosition);
    // toPosition counts in the order without the moved column: {0, 1, 2} with a move from 0 to 2
    // becomes {1, 2} and then {1, 2, 0}.
    order_.insert(order_.begin() + toPosition, column);
    Changed();
}

int CTreeListCtrl::TotalWidth() const {
    int w = 0;
    for (const Column& c : columns_) w += c.width;
    return w;
}

int CTreeListCtrl::ColumnLeft(int column) const {
    int x = 0;
    for (int c : order_) {
        if (c == column) return x;
        x += columns_[static_cast<std::size_t>(c)].width;
    }
    return x;
}

// ---- rows

CRowData* CTreeListCtrl::AddRow(const CRowData& row) {
    // The list keeps its own clone, and the pointer returned is the one the selection deals in.
    // Rows live on the heap, so it survives growth of rows_ and sorting, until DeleteAllRows.
    // count_ is not touched here, and Press and GetSelItems pass over rows at or beyond it.
    std::unique_ptr<CRowData> copy = row.Clone();
    copy->owner = this;
    copy->level = level;
    rows_.push_back(std::move(copy));
    selected_.push_back(false);
    return rows_.back().get();
}

void CTreeListCtrl::DeleteAllRows() {
    // The detail rows go first, while this list still has the row they belong to. The selection_
    // lists must be emptied along with rows_, since they hold bare pointers into it.
    if (level == 1 && child_) child_->DeleteAllRows();
    // the picks among these rows go; a detail's rows leave the master's picks alone
    (level == 2 ? selection_ : Root()->selection_).clear();
    rows_.clear();
    selected_.clear();
    count_ = 0;
    anchor_ = caret_ = -1;
    Changed();
}

CRowData* CTreeListCtrl::GetFirstRow() {
    rowCursor_ = 0;
    return GetNextRow();
}

CRowData* CTreeListCtrl::GetNextRow() {
    return rowCursor_ < rows_.size() ? rows_[rowCursor_++].get() : nullptr;
}

CRowData* CTreeListCtrl::RowAt(int index) const {
    return index >= 0 && index < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(index)].get() : nullptr;
}

int CTreeListCtrl::IndexOf(const CRowData* row) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].get() == row) return static_cast<int>(i);
    return -1;
}

// ---- selection

int CTreeListCtrl::GetSelectedRowCount() const { return static_cast<int>(Root()->active_->selection_.size()); }

// Walks the picks of the active list, whichever list of the hierarchy is asked. The cursor lives
// in that list, so a change of the active list between this and GetNextSelectedRow continues in
// another list's picks.
CRowData* CTreeListCtrl::GetFirstSelectedRow() {
    Root()->active_->selectionCursor_ = 0;
    return GetNextSelectedRow();
}

CRowData* CTreeListCtrl::GetNextSelectedRow() {
    CTreeListCtrl* active = Root()->active_;
    return active->selectionCursor_ < active->selection_.size() ? active->selection_[active->selectionCursor_++] : nullptr;
}

std::vector<int> CTreeListCtrl::GetSelItems() const {
    std::vector<int> out;
    for (int i = 0; i < std::min<int>(count_, static_cast<int>(selected_.size())); ++i)
        if (selected_[static_cast<std::size_t>(i)]) out.push_back(i);
    return out;
}

bool CTreeListCtrl::IsSelected(int index) const {
    return index >= 0 && index < static_cast<int>(selected_.size()) && selected_[static_cast<std::size_t>(index)];
}

CRowData* CTreeListCtrl::SelectRow(int index, bool select) {
    CRowData* row = RowAt(index);
    if (!row) return nullptr;
    selected_[static_cast<std::size_t>(index)] = select;
    // With anchor and caret on the same row, OnSelChange treats just this row as newly picked and
    // puts it last in a master's pick order. Other picks stay.
    anchor_ = caret_ = index;
    OnSelChange();
    return row;
}

void CTreeListCtrl::ClearSelection() {
    std::fill(selected_.begin(), selected_.end(), false);
}

// Turns the flags into selection_. A detail list simply takes its picks in row order; a master
// keeps the order of picking, which needs anchor_ and caret_ to be set before the call.
void CTreeListCtrl::OnSelChange() {
    CTreeListCtrl* root = Root();
    const std::vector<int> picked = GetSelItems();
    if (level == 2) {
        selection_.clear();
        for (int i : picked) selection_.push_back(RowAt(i));
        Changed();
        return;
    }
    std::vector<CRowData*>& list = root->selection_;
    const int low = std::min(anchor_, caret_), high = std::max(anchor_, caret_);
    // Rows between anchor and caret are taken out even if still picked, so that they can be
    // appended again in the direction of the gesture. With picks 5, 3, anchor 3 and caret 1, row 3
    // leaves, rows 1, 2, 3 are added reversed, and the list reads 5, 3, 2, 1.
    std::erase_if(list, [&](CRowData* row) {
        const int i = IndexOf(row);
        return !IsSelected(i) || (i >= low && i <= high);
    });
    std::vector<CRowData*> added;
    for (int i : picked)
        if (std::find(list.begin(), list.end(), RowAt(i)) == list.end()) added.push_back(RowAt(i));
    if (anchor_ > caret_) std::reverse(added.begin(), added.end());
    list.insert(list.end(), added.begin(), added.end());
    Changed();
    if (onSelChanged) onSelChanged();
}

// ---- input

void CTreeListCtrl::AskChildren(CRowData* row) {
    if (level != 1 || !row || !child_) return;
    row->expanded = !row->expanded;
    // The links are set before the callback, so a handler that fills the child finds it already
    // tied to this row.
    child_->parent_ = this;
    child_->parentRow_ = row;
    if (onShowChildren) onShowChildren(row, child_);
    Changed();
}

void CTreeListCtrl::Press(int index, bool ctrl, bool shift) {
    Focus();
    // A press outside the counted rows clears the picks. On a master it also empties the detail
    // list; on a detail it drops the master's picks too, through the master's own OnSelChange so
    // that its listeners hear of it.
    if (!RowAt(index) || index >= count_) {
        ClearSelection();
        anchor_ = caret_ = -1;
        if (level == 1 && child_) {
            child_->DeleteAllRows();
        } else if (level == 2 && parent_) {
            parent_->ClearSelection();
            parent_->OnSelChange();
        }
        OnSelChange();
        return;
    }
    if (level == 1) AskChildren(RowAt(index));
    // the list's own extended selection
    if (shift && anchor_ >= 0) {
        if (!ctrl) ClearSelection();
        // anchor_ stays where it is, so repeated shift presses pivot on it: with anchor 2, a press
        // on 5 picks 2 to 5 and a following one on 1 picks 1 to 2.
        for (int i = std::min(anchor_, index); i <= std::max(anchor_, index); ++i) selected_[static_cast<std::size_t>(i)] = true;
        caret_ = index;
    } else if (ctrl) {
        selected_[static_cast<std::size_t>(index)] = !selected_[static_cast<std::size_t>(index)];
        anchor_ = caret_ = index;
    } else {
        ClearSelection();
        selected_[static_cast<std::size_t>(index)] = true;
        anchor_ = caret_ = index;
    }
    OnSelChange();
}

void CTreeListCtrl::RightPress(int index) {
    if (!RowAt(index) || index >= count_) {
        ClearSelection();
        OnSelChange();
        return;
    }
    if (IsSelected(index)) return;
    ClearSelection();
    // Switches the active list directly; unlike Focus(), this neither sets focus_ nor calls
    // onActivate.
    Root()->active_ = this;
    AskChildren(RowAt(index));
    selected_[static_cast<std::size_t>(index)] = true;
    anchor_ = caret_ = index;
    OnSelChange();
    if (onRowRightClick) onRowRightClick(RowAt(index));
}

void CTreeListCtrl::DoubleClick(int index) {
    if (CRowData* row = RowAt(index); row && onRowDoubleClick) onRowDoubleClick(row);
}

bool CTreeListCtrl::Arrow(bool down, bool shift) {
    if (onKey) onKey(down ? 0x28 : 0x26);
    // Without a caret either arrow lands on row 0. A step past an end returns false and leaves the
    // picks alone, though onKey has already been told.
    const int next = caret_ < 0 ? 0 : caret_ + (down ? 1 : -1);
    if (next < 0 || next >= count_ || !RowAt(next)) return false;
    if (level == 1) AskChildren(RowAt(next));
    if (shift && anchor_ >= 0) {
        ClearSelection();
        for (int i = std::min(anchor_, next); i <= std::max(anchor_, next); ++i) selected_[static_cast<std::size_t>(i)] = true;
        caret_ = next;
    } else {
        ClearSelection();
        selected_[static_cast<std::size_t>(next)] = true;
        anchor_ = caret_ = next;
    }
    OnSelChange();
    return true;
}

void CTreeListCtrl::Focus() {
    focus_ = true;
    Root()->active_ = this;
    if (onActivate) onActivate(level);
    Changed();
}

// Clears only the flags of this list; selection_ and the root's active_ stay, as OnSelChange is
// not called.
void CTreeListCtrl::LoseFocusTo(CTreeListCtrl* other) {
    focus_ = false;
    // one list of the hierarchy shows a selection
    if (other && other != this) ClearSelection();
    Changed();
}

void CTreeListCtrl::HeaderClick(int column) {
    if (column < 0 || column >= GetColumnCount()) return;
    if (column == sortColumn_) ascending_ = !ascending_;
    else {
        sortColumn_ = column;
        ascending_ = true;
    }
    Focus();
    std::vector<CRowData*>& list = level == 2 ? selection_ : Root()->selection_;
    // The flags belong to indices, which the sort reassigns, so the picks are carried across it as
    // row pointers and looked up again with IndexOf.
    const std::vector<CRowData*> kept = list;
    list.clear();
    ClearSelection();
    // As integers "9" sorts before "10"; as text it would come after it. Text that is no number
    // counts as 0 in atoi.
    const bool integers = GetColumnCount() < 11 && (column == 0 || column == 5);
    auto key = [column](const std::unique_ptr<CRowData>& r) {
        return column < r->ColumnCount() ? r->GetColumnText(column) : std::string();
    };
    std::stable_sort(rows_.begin(), rows_.end(), [&](const auto& a, const auto& b) {
        const std::string ka = key(a), kb = key(b);
        const bool less = integers ? std::atoi(ka.c_str()) < std::atoi(kb.c_str()) : ka < kb;
        // Descending order uses the mirrored comparison, not the negation of less: negated, equal
        // keys would each come before the other, which std::stable_sort does not allow. Equal rows
        // keep their order both ways.
        const bool greater = integers ? std::atoi(kb.c_str()) < std::atoi(ka.c_str()) : kb < ka;
        return ascending_ ? less : greater;
    });
    // the rows picked before are picked again, in the order they were picked
    for (CRowData* row : kept)
        if (const int i = IndexOf(row); i >= 0) SelectRow(i, true);
    Changed();
}

// ---- hierarchy and drawing

CTreeListCtrl* CTreeListCtrl::Root() {
    CTreeListCtrl* at = this;
    while (at->parent_) at = at->parent_;
    return at;
}

const CTreeListCtrl* CTreeListCtrl::Root() const {
    const CTreeListCtrl* at = this;
    while (at->parent_) at = at->parent_;
    return at;
}

void CTreeListCtrl::SetChild(CTreeListCtrl* child) {
    child_ = child;
    if (child) {
        child->level = 2;
        child->parent_ = this;
    }
}

bool CTreeListCtrl::ShowsMinus(const CRowData* row) const {
    return child_ && child_->GetCount() > 0 && child_->parentRow_ == row;
}

// The marked row is the first pick, of the active detail list if there is one, otherwise of the
// root. It thus depends on the pick order kept by OnSelChange.
bool CTreeListCtrl::IsAsteriskRow(const CRowData* row) const {
    const CTreeListCtrl* active = Root()->active_;
    const std::vector<CRowData*>& list = active && active->level == 2 ? active->selection_ : Root()->selection_;
    return ShowsWidget() && !list.empty() && list.front() == row;
}

void CTreeListCtrl::Changed() const {
    if (onRedraw) onRedraw();
}

}  // namespace korvia::viewer::kit
