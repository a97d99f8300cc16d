// The tree list apart from its widgets: a list with columns for a master and detail display. A
// top-level list (level 1) holds rows such as studies; its nested child (level 2) lists the
// children of the master row last asked for. The list keeps its rows, columns, sorting and a
// selection in the order in which the user picked the rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvia::viewer::kit {

class CTreeListCtrl;

class CRowData {
public:
    explicit CRowData(int columns);
    virtual ~CRowData() = default;
    virtual std::unique_ptr<CRowData> Clone() const { return std::make_unique<CRowData>(*this); }
    CTreeListCtrl* GetOwner() const { return owner; }
    // A column outside the row's columns throws std::out_of_range.
    void SetColumnText(int column, std::string text);
    std::string GetColumnText(int column) const;
    int ColumnCount() const { return static_cast<int>(texts_.size()); }

    CTreeListCtrl* owner = nullptr;
    std::uint32_t data = 0;
    bool expanded = false;  // flipped each time the row's children are asked for
    int level = 0;

private:
    std::vector<std::string> texts_;
};

class CTreeListCtrl {
public:
    struct Column {
        std::string title;
        int width = 0;
    };
    // Drawing metrics.
    static constexpr int kWidgetBox = 9, kWidgetColumn = 34, kAsteriskStrip = 12, kTextMargin = 5;

    // -1: no maximum level.
    explicit CTreeListCtrl(int maxLevel = -1);
    virtual ~CTreeListCtrl();

    // ---- hooks a derived list fills in
    std::function<void(int key)> onKey;
    std::function<void(CRowData*)> onRowDoubleClick, onRowRightClick;
    std::function<void(CRowData* row, CTreeListCtrl* child)> onShowChildren;
    std::function<void(int level)> onActivate;
    std::function<void()> onSelChanged;  // after every selection change of a level-1 list
    std::function<void()> onRedraw;

    // ---- columns
    void AddColumn(int index, std::string title, int width);
    int GetColumnCount() const { return static_cast<int>(columns_.size()); }
    const Column& ColumnAt(int index) const { return columns_.at(static_cast<std::size_t>(index)); }
    std::vector<int> GetColumnWidths() const;
    void SetColumnWidths(const std::vector<int>& widths);
    // Pair i: entry i of the order (display position → column) and the width of column i.
    std::vector<std::pair<int, int>> GetColumnLayout() const;
    void SetColumnLayout(const std::vector<std::pair<int, int>>& layout);
    const std::vector<int>& Order() const { return order_; }
    void MoveColumn(int fromPosition, int toPosition);
    int TotalWidth() const;
    int ColumnLeft(int column) const;

    // ---- rows
    CRowData* AddRow(const CRowData& row);
    void SetCount(int n) { count_ = n; }
    int GetCount() const { return count_; }
    void DeleteAllRows();
    CRowData* GetFirstRow();
    CRowData* GetNextRow();
    CRowData* RowAt(int index) const;
    int IndexOf(const CRowData* row) const;

    // ---- selection, in the active list of the hierarchy
    int GetSelectedRowCount() const;
    CRowData* GetFirstSelectedRow();
    CRowData* GetNextSelectedRow();
    std::vector<int> GetSelItems() const;
    bool IsSelected(int index) const;
    CRowData* SelectRow(int index, bool select);
    const std::vector<CRowData*>& SelectionList() const { return selection_; }

    // ---- the user's input on this list (index -1: below the last row)
    void Press(int index, bool ctrl, bool shift);
    void RightPress(int index);
    void DoubleClick(int index);
    // Up or Down; false at the first or last row.
    bool Arrow(bool down, bool shift);
    void Focus();
    void LoseFocusTo(CTreeListCtrl* other);
    bool HasFocus() const { return focus_; }
    void HeaderClick(int column);

    // ---- sorting
    void SetSortColumn(int column) { sortColumn_ = column; }
    int SortColumn() const { return sortColumn_; }
    bool Ascending() const { return ascending_; }

    // ---- the hierarchy
    CTreeListCtrl* Root();
    const CTreeListCtrl* Root() const;
    CTreeListCtrl* Active() const { return active_; }
    void SetChild(CTreeListCtrl* child);
    CTreeListCtrl* Child() const { return child_; }
    CTreeListCtrl* ParentControl() const { return parent_; }
    CRowData* ParentRow() const { return parentRow_; }
    int level = 1;

    // ---- drawing
    bool ShowsWidget() const { return maxLevel_ == -1 || level < maxLevel_; }
    int Indent(int position) const { return position == 0 && ShowsWidget() ? kWidgetColumn : kTextMargin; }
    // The minus box: the row whose children the child list shows while it has rows.
    bool ShowsMinus(const CRowData* row) const;
    bool IsAsteriskRow(const CRowData* row) const;

private:
    void AskChildren(CRowData* row);
    void OnSelChange();
    void ClearSelection();
    void Changed() const;
    std::vector<Column> columns_;
    std::vector<int> order_;
    std::vector<std::unique_ptr<CRowData>> rows_;
    std::vector<bool> selected_;
    std::vector<CRowData*> selection_;
    int count_ = 0, anchor_ = -1, caret_ = -1;
    std::size_t rowCursor_ = 0, selectionCursor_ = 0;
    int maxLevel_;
    CTreeListCtrl* parent_ = nullptr;
    CRowData* parentRow_ = nullptr;
    CTreeListCtrl* active_ = this;
    CTreeListCtrl* child_ = nullptr;
    int sortColumn_ = 0;
    bool ascending_ = true;
    bool focus_ = false;
};

}  // namespace korvia::viewer::kit
