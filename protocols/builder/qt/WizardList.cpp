/*
 * Turns mouse presses on a tree-based list into owner callbacks, tick changes or an editor opened
 * over the clicked cell. A left press goes through OnClickCell, which acts by column kind; an
 * editor later hands its text to EndEdit, which writes the cell and then calls the owner. Ticks,
 * colours and allowed choices sit in states_, keyed by item, and the delegate reads them while
 * painting. A row's column 0 must be written before its other cells or its state, because that
 * write creates the item.
 */
#include "WizardList.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <type_traits>

#include "korvia/protocols/controls/TickBox.h"

namespace korvia::protocols::builder {

namespace {

bool BeginsWithIgnoringCase(const QString& text, const QString& start) { return text.startsWith(start, Qt::CaseInsensitive); }

// Draws the tick cells itself; every other cell as the list draws it.
class TickCellDelegate final : public QStyledItemDelegate {
public:
    explicit TickCellDelegate(HPWizListCtrl* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int row = index.row(), column = index.column();
        // A nested item's row number counts within its parent, so the parent check keeps it from
        // showing a top-level row's state. A tick cell without a state is drawn unticked on the
        // base colour.
        if (index.parent().isValid() || list_->GetColumnKind(column) != kTickColumn || !list_->HasTickBox(row))
            return QStyledItemDelegate::paint(painter, option, index);
        const RowState* state = list_->GetRowState(row);
        const QPalette& colours = list_->palette();
        controls::PaintTickCell(*painter, option.rect, colours, state ? state->colour : colours.color(QPalette::Base),
                                state && state->ticked, index.data().toString(), colours.color(QPalette::Text));
    }

private:
    HPWizListCtrl* list_;
};

}  // namespace

// As a child of the viewport the editor can be placed with viewport coordinates, and Qt deletes it
// with the list.
template <class Widget>
InPlaceEditor<Widget>::InPlaceEditor(HPWizListCtrl* list) : Widget(list->viewport()), list_(list) {
    this->hide();
}

template <class Widget>
void InPlaceEditor<Widget>::Open(const QRect& cell, int row, int column, const std::string& text) {
    row_ = row, column_ = column, text_ = text, cancelled_ = false, open_ = true;
    this->setGeometry(cell);
    this->show();
    this->setFocus();
}

template <class Widget>
void InPlaceEditor<Widget>::End() {
    // A key, lost focus, a closing drop-down and scrolling can all end the same edit, and only the
    // first may report it. The flag is cleared before hide() because hiding a focused widget
    // causes a focus-out, which calls End() again. A cancelled edit is reported too.
    if (!open_) return;
    open_ = false;
    this->hide();
    list_->EndEdit(row_, column_, cancelled_ ? text_ : CurrentText());
}

template <class Widget>
std::string InPlaceEditor<Widget>::CurrentText() const {
    if constexpr (std::is_base_of_v<QComboBox, Widget>)
        return this->currentText().toStdString();
    else
        return this->text().toStdString();
}

template <class Widget>
void InPlaceEditor<Widget>::keyPressEvent(QKeyEvent* event) {
    // The flag must be set before the focus moves: setFocus() on the list sends this editor a
    // focus-out, which already runs End(). The End() call below then finds the edit closed.
    if (event->key() == Qt::Key_Escape) cancelled_ = true;
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        list_->setFocus();
        End();
        return;
    }
    Widget::keyPressEvent(event);
}

template <class Widget>
void InPlaceEditor<Widget>::focusOutEvent(QFocusEvent* event) {
    Widget::focusOutEvent(event);
    // an open drop-down's own list takes the focus without ending the edit
    if constexpr (std::is_base_of_v<QComboBox, Widget>)
        if (this->view()->isVisible()) return;
    End();
}

// The member templates are defined in this source file, so each widget type used elsewhere needs
// its instantiation here.
template class InPlaceEditor<QComboBox>;
template class InPlaceEditor<QLineEdit>;

void ListComboCtrl::Start(const QRect& cell, int row, int column, const std::set<std::string>& choices,
                          const std::string& text) {
    clear();
    for (const std::string& c : choices) addItem(QString::fromStdString(c));
    // Adding to an empty combo box selects its first entry, so the index is reset; without a match
    // it stays -1 and the editor's text is empty. With choices CT and MR, the text "m" picks index
    // 1, while an empty text picks index 0.
    setCurrentIndex(-1);
    for (int i = 0; i < count(); ++i)
        if (BeginsWithIgnoringCase(itemText(i), QString::fromStdString(text))) {
            setCurrentIndex(i);
            break;
        }
    Open(cell, row, column, text);
}

void ListComboCtrl::hidePopup() {
    InPlaceEditor::hidePopup();
    // The queued call runs from the event loop, after the click or key that closed the list has
    // been handled. If the edit has ended by then, End() returns at once.
    QMetaObject::invokeMethod(this, [this] { End(); }, Qt::QueuedConnection);
}

void ListEditCtrl::Start(const QRect& cell, int row, int column, const std::string& text) {
    setText(QString::fromStdString(text));
    selectAll();
    Open(cell, row, column, text);
}

HPWizListCtrl::HPWizListCtrl(QWidget* parent)
    : QTreeWidget(parent), combo_(new ListComboCtrl(this)), edit_(new ListEditCtrl(this)) {
    setColumnCount(0);
    setItemDelegate(new TickCellDelegate(this));
}

HPWizListCtrl::~HPWizListCtrl() = default;

void HPWizListCtrl::InitReportStyle() {
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
}

void HPWizListCtrl::InsertSizedColumn(int column, const QString& header, int extra) {
    if (columnCount() <= column) setColumnCount(column + 1);
    headerItem()->setText(column, header);
    setColumnWidth(column, fontMetrics().horizontalAdvance(header) + extra + 20);
}

int HPWizListCtrl::GetColumnKind(int column) const {
    auto it = kinds_.find(column);
    return it == kinds_.end() ? kPlainColumn : it->second;
}

void HPWizListCtrl::SetCellText(const std::string& text, int row, int column) {
    if (column == 0) {
        auto* item = new QTreeWidgetItem;
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        item->setText(0, QString::fromStdString(text));
        insertTopLevelItem(row, item);
        return;
    }
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setText(column, QString::fromStdString(text));
}

std::string HPWizListCtrl::CellText(int row, int column) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(column).toStdString() : std::string();
}

bool HPWizListCtrl::SetRowState(int row, const RowState& state) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return false;
    // Keyed by item, the state stays with its row when others are inserted above. An earlier state
    // is replaced whole, tick included.
    states_[item] = state;
    ShowTicks(row);
    return true;
}

// Null means that the row does not exist or has no state; a missing row looks up a null key, which
// SetRowState never stores. The pointer leads into states_ and dies with DeleteAllRows.
const RowState* HPWizListCtrl::GetRowState(int row) const {
    auto it = states_.find(topLevelItem(row));
    return it == states_.end() ? nullptr : &it->second;
}

RowState* HPWizListCtrl::GetRowState(int row) {
    return const_cast<RowState*>(static_cast<const HPWizListCtrl*>(this)->GetRowState(row));
}

void HPWizListCtrl::ShowTicks(int row) {
    if (QTreeWidgetItem* item = topLevelItem(row)) viewport()->update(visualItemRect(item));
}

void HPWizListCtrl::scrollContentsBy(int dx, int dy) {
    if (combo_->isVisible() || edit_->isVisible()) {
        // The focus goes to the list first, or hiding the editor would let Qt pass it to another
        // widget. The explicit End() calls cover an open drop-down, whose focus-out does not end
        // the edit.
        setFocus();
        combo_->End();
        edit_->End();
    }
    QTreeWidget::scrollContentsBy(dx, dy);
}

void HPWizListCtrl::SetRowMark(int row, bool marked) {
    RowState* state = GetRowState(row);
    if (!mIndependentTicks && state) state->ticked = marked;
    if (QTreeWidgetItem* item = topLevelItem(row)) {
        item->setSelected(marked);
        // NoUpdate moves the current item without altering the selection just made.
        if (marked) setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    ShowTicks(row);
}

void HPWizListCtrl::DeleteAllRows() {
    // The keys must go with the items: a new item allocated at an old address would otherwise
    // inherit a stale state.
    states_.clear();
    clear();
}

QRect HPWizListCtrl::CellRect(int row, int column) const {
    const QRect r = visualItemRect(topLevelItem(row));
    return QRect(header()->sectionViewportPosition(column), r.top(), columnWidth(column), r.height());
}

// The exclusive mode can end with no tick at all: with row 1 ticked, a click on row 2's box moves
// the tick there, and a second click removes it.
void HPWizListCtrl::ToggleTick(int row) {
    RowState* state = GetRowState(row);
    if (!state) return;
    const bool ticked = !state->ticked;
    if (!mIndependentTicks)
        for (int r = 0; r < RowCount(); ++r)
            if (RowState* other = GetRowState(r); other && r != row) {
                other->ticked = false;
                ShowTicks(r);
            }
    state->ticked = ticked;
    ShowTicks(row);
}

void HPWizListCtrl::OnClickCell(int row, int column) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) {
        if (onOutsideClicked) onOutsideClicked();
        return;
    }
    setCurrentItem(item, column);
    RowState* state = GetRowState(row);
    switch (GetColumnKind(column)) {
    case kDropDownColumn:
        // Scrolling comes before CellRect because it moves the row, and it would also end an
        // editor that was already open.
        scrollToItem(item);
        combo_->Start(CellRect(row, column), row, column, state ? state->allowedValues : std::set<std::string>{},
                      CellText(row, column));
        break;
    case kTextColumn:
        if (editableLabels_) {
            scrollToItem(item);
            edit_->Start(CellRect(row, column), row, column, CellText(row, column));
        }
        break;
    case kTickColumn:
        // A row without a state has nothing to toggle, so the click is reported through
        // onRowClicked with null. Otherwise only onTickClicked is called.
        if (!state) break;
        ToggleTick(row);
        if (onTickClicked) onTickClicked(row);
        return;
    default:
        // Unlike a click on the box, a click here sets the tick and does not clear it when
        // repeated.
        if (state && mTickOnClick) {
            if (!mIndependentTicks) {
                for (int r = 0; r < RowCount(); ++r)
                    if (RowState* other = GetRowState(r)) {
                        other->ticked = r == row;
                        ShowTicks(r);
                    }
            } else {
                state->ticked = true;
                ShowTicks(row);
            }
        }
    }
    if (onRowClicked) onRowClicked(GetRowState(row));
}

void HPWizListCtrl::OnDoubleClickCell(int row) {
    if (!topLevelItem(row)) {
        if (onOutsideDoubleClicked) onOutsideDoubleClicked();
        return;
    }
    if (onRowDoubleClicked) onRowDoubleClicked(GetRowState(row));
}

void HPWizListCtrl::EndEdit(int row, int column, const std::string& text) {
    SetCellText(text, row, column);
    if (onEditEnded) onEditEnded(row, column, text);
}

void HPWizListCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QTreeWidget::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(at);
    const int column = columnAt(at.x());
    if (!item || column < 0) {
        if (onOutsideClicked) onOutsideClicked();
        return;
    }
    OnClickCell(indexOfTopLevelItem(item), column);
}

void HPWizListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    // Qt sends this event in place of the second press, so a double click has already run the
    // single-click path once. With no item under the pointer, -1 finds no row and counts as
    // outside.
    OnDoubleClickCell(item ? indexOfTopLevelItem(item) : -1);
}

void SetUpTickTable(HPWizListCtrl& list, const QString& header, const QString& use) {
    list.InitReportStyle();
    list.mIndependentTicks = false;
    list.mTickOnClick = true;
    list.InsertSizedColumn(0, header, 350);
    list.InsertSizedColumn(1, use, 15);
    list.SetColumnKind(0, kPlainColumn);
    list.SetColumnKind(1, kTickColumn);
    // The stretch mode overrides the width computed above, and it can be set only once the column
    // exists.
    list.header()->setSectionResizeMode(0, QHeaderView::Stretch);
}

void AppendTableRow(HPWizListCtrl& list, const std::string& text, int number, QColor colour) {
    // Taken before the insert: with 3 rows the new one gets index 3, while RowCount() afterwards
    // gives 4. The state comes last because SetRowState needs the item.
    const int row = list.RowCount();
    list.SetCellText(text, row, 0);
    list.SetCellText("", row, 1);
    RowState state;
    state.number = number;
    state.colour = colour;
    list.SetRowState(row, state);
}

void MarkNumber(HPWizListCtrl& list, int number, bool tick) {
    // For number 7, rows numbered 3, 7 and 9 are marked false, true and false; with `tick` false
    // they are all unmarked. Ticks follow the marks only while mIndependentTicks is off.
    for (int row = 0; row < list.RowCount(); ++row)
        if (const RowState* state = list.GetRowState(row)) list.SetRowMark(row, tick && state->number == number);
}

}  // namespace korvia::protocols::builder
