/*
 * Shows a CTreeListCtrl in Qt widgets: a header above a scrolled box that paints the rows itself.
 * Rows, selection and column order are read from the CTreeListCtrl; mouse, key and header events
 * are passed to it, and Refresh then recomputes the scroll ranges and repaints. SyncColumns
 * carries the columns from the control to the header, and the header's signals carry the user's
 * changes back, with syncing_ keeping the first from setting off the second.
 */
#include "korvia/viewer/kit/qt/TreeListCtrl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>

namespace korvia::viewer::kit::qt {

namespace {
QString TreeText(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void DrawTreeWidget(QPainter& painter, QPoint centre, bool minus) {
    const int cx = centre.x(), cy = centre.y();
    painter.save();
    painter.setPen(QColor(0xC6, 0xC6, 0xC6));
    // drawRect's outline covers one pixel more than the width and height it is given, hence the -
    // 1.
    painter.drawRect(cx - 4, cy - 4, CTreeListCtrl::kWidgetBox - 1, CTreeListCtrl::kWidgetBox - 1);
    painter.setPen(Qt::black);
    painter.drawLine(cx - 2, cy, cx + 2, cy);
    if (!minus) painter.drawLine(cx, cy - 2, cx, cy + 2);
    painter.restore();
}

// The arms start one pixel from the centre, which stays open; the straight ones reach 5 pixels
// out, the diagonals 4.
void DrawTreeAsterisk(QPainter& painter, QPoint centre, const QColor& ink) {
    const int ax = centre.x(), cy = centre.y();
    painter.save();
    painter.setPen(ink);
    painter.drawLine(ax - 5, cy, ax - 1, cy);
    painter.drawLine(ax + 1, cy, ax + 5, cy);
    painter.drawLine(ax, cy - 5, ax, cy - 1);
    painter.drawLine(ax, cy + 1, ax, cy + 5);
    for (int sx : {-1, 1})
        for (int sy : {-1, 1}) painter.drawLine(ax + sx, cy + sy, ax + 4 * sx, cy + 4 * sy);
    painter.restore();
}

CEasyHeaderCtrl::CEasyHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // A QHeaderView made on its own has both of these off; TreeListWidget needs them for the
    // user's column moves and for sectionClicked.
    setSectionsMovable(true);
    setSectionsClickable(true);
    setStretchLastSection(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // as high as a line of its text
    setFixedHeight(fontMetrics().height() + 8);
}

// ---- the list

CTreeListBox::CTreeListBox(TreeListWidget& owner, CTreeListCtrl& list) : QAbstractScrollArea(&owner), owner_(owner), list_(list) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

int CTreeListBox::RowHeight() const { return fontMetrics().height() + 4; }

// The vertical scroll bar counts rows, the horizontal one pixels. With the bar at 3 and rows 20
// high, row 5 starts at (5 - 3) * 20 = 40. The width is at least the viewport's, so a row's ground
// fills the line even when the columns are narrow.
QRect CTreeListBox::RowRect(int index) const {
    const int top = (index - verticalScrollBar()->value()) * RowHeight();
    return QRect(-horizontalScrollBar()->value(), top, std::max(list_.TotalWidth(), viewport()->width()), RowHeight());
}

// Gives -1 above the viewport or below the last row. The sign test is needed because integer
// division turns a y of -5 into row offset 0.
int CTreeListBox::RowAt(const QPoint& point) const {
    const int index = verticalScrollBar()->value() + point.y() / RowHeight();
    return point.y() >= 0 && index < list_.GetCount() ? index : -1;
}

void CTreeListBox::Sync() {
    // Whole rows only, so the last row can be scrolled fully into view: a viewport 95 high with
    // rows of 20 shows 4, and 10 rows give a range of 0 to 6.
    const int shown = std::max(viewport()->height() / RowHeight(), 1);
    verticalScrollBar()->setRange(0, std::max(list_.GetCount() - shown, 0));
    verticalScrollBar()->setPageStep(shown);
    horizontalScrollBar()->setRange(0, std::max(list_.TotalWidth() - viewport()->width(), 0));
    horizontalScrollBar()->setPageStep(viewport()->width());
    viewport()->update();
}

void CTreeListBox::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette& p = palette();
    const bool focus = hasFocus();
    const int h = RowHeight();
    const int first = verticalScrollBar()->value();
    // The division rounds down, so the extra rows cover the one cut off at the bottom edge.
    const int last = std::min(list_.GetCount(), first + viewport()->height() / h + 2);
    for (int index = first; index < last; ++index) {
        const CRowData* row = list_.RowAt(index);
        if (!row) break;
        const QRect item = RowRect(index);
        const bool selected = list_.IsSelected(index);
        const QColor ground = selected ? (focus ? p.color(QPalette::Highlight) : p.color(QPalette::Midlight)) : p.color(QPalette::Base);
        const QColor ink = selected && focus ? p.color(QPalette::HighlightedText) : p.color(QPalette::Text);
        painter.fillRect(item, ground);
        painter.setPen(ink);
        const std::vector<int>& order = list_.Order();
        for (int position = 0; position < static_cast<int>(order.size()) && position < row->ColumnCount(); ++position) {
            // The order maps a place on screen to a column number: texts, widths and left edges go
            // by column, the indent by place.
            const int column = order[static_cast<std::size_t>(position)];
            const QRect cell(item.left() + list_.ColumnLeft(column), item.top(), list_.ColumnAt(column).width, h);
            painter.save();
            // Keeps a long text out of the next cell; the restore lifts the clip before the tree
            // marks are drawn.
            painter.setClipRect(cell);
            painter.drawText(cell.adjusted(list_.Indent(position), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             TreeText(row->GetColumnText(column)));
            painter.restore();
        }
        if (!list_.ShowsWidget()) continue;
        const int cy = item.top() + h / 2;
        // the plus or minus box, centred in the first column's indent
        DrawTreeWidget(painter, QPoint(item.left() + 17, cy), list_.ShowsMinus(row));
        if (list_.IsAsteriskRow(row)) DrawTreeAsterisk(painter, QPoint(item.left() + 6, cy), ink);
    }
}

void CTreeListBox::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // May be -1 for a press below the last row, and is passed on as such.
    const int index = RowAt(event->position().toPoint());
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (event->button() == Qt::LeftButton) list_.Press(index, mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
    else if (event->button() == Qt::RightButton) list_.RightPress(index);
    owner_.Refresh();
}

// Qt sends this in place of the second press, so a double click calls Press once, not twice.
void CTreeListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) list_.DoubleClick(RowAt(event->position().toPoint()));
}

void CTreeListBox::keyPressEvent(QKeyEvent* event) {
    // Returns before the base class, which would otherwise scroll the view for the same key. Other
    // keys go to onKey, if set, and then to the base class as well.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        list_.Arrow(event->key() == Qt::Key_Down, event->modifiers() & Qt::ShiftModifier);
        owner_.Refresh();
        return;
    }
    if (list_.onKey) list_.onKey(event->key());
    QAbstractScrollArea::keyPressEvent(event);
}

void CTreeListBox::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    list_.Focus();
    viewport()->update();
}

void CTreeListBox::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // Qt has already recorded the new focus widget here, so the list learns which other list takes
    // the focus, or gets null when it goes elsewhere.
    auto* other = dynamic_cast<CTreeListBox*>(QApplication::focusWidget());
    list_.LoseFocusTo(other ? &other->list_ : nullptr);
    viewport()->update();
}

// Replaces the base class's scrolling: paintEvent works out each row's place from the scroll bars,
// so a repaint is enough.
void CTreeListBox::scrollContentsBy(int, int) {
    // the header follows the columns across
    owner_.Header()->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

void CTreeListBox::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    Sync();
}

// ---- the control

TreeListWidget::TreeListWidget(CTreeListCtrl& list, QWidget* parent)
    : QWidget(parent), list_(list), titles_(new QStandardItemModel(this)), header_(new CEasyHeaderCtrl(this)),
      box_(new CTreeListBox(*this, list)) {
    header_->setModel(titles_);
    // Takes the list's one redraw callback: a second widget on the same list would replace it.
    list_.onRedraw = [this] { box_->viewport()->update(); };
    connect(header_, &QHeaderView::sectionClicked, this, [this](int column) {
        list_.HeaderClick(column);
        box_->setFocus();
        Refresh();
    });
    connect(header_, &QHeaderView::sectionMoved, this, [this](int, int from, int to) {
        // SyncColumns moves sections itself, which emits this signal too; without the test its
        // moves would be fed back into the list as the user's.
        if (syncing_) return;
        list_.MoveColumn(from, to);
        Refresh();
    });
    connect(header_, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (syncing_) return;
        // The list takes its widths as a whole, so one changed width is written into a copy of
        // them all.
        std::vector<int> widths = list_.GetColumnWidths();
        if (column < 0 || column >= static_cast<int>(widths.size())) return;
        widths[static_cast<std::size_t>(column)] = width;
        list_.SetColumnWidths(widths);
        box_->setFocus();
        Refresh();
    });
    SyncColumns();
}

void TreeListWidget::SyncColumns() {
    syncing_ = true;
    titles_->setColumnCount(list_.GetColumnCount());
    for (int c = 0; c < list_.GetColumnCount(); ++c) {
        titles_->setHeaderData(c, Qt::Horizontal, TreeText(list_.ColumnAt(c).title));
        header_->resizeSection(c, list_.ColumnAt(c).width);
    }
    const std::vector<int>& order = list_.Order();
    for (int position = 0; position < static_cast<int>(order.size()); ++position) {
        // Settles the places from the left. For order {2, 0, 1}, column 2 moves from place 2 to 0,
        // which pushes 0 and 1 into their places, so the later passes move nothing. A move never
        // disturbs a place already settled.
        const int from = header_->visualIndex(order[static_cast<std::size_t>(position)]);
        if (from != position) header_->moveSection(from, position);
    }
    syncing_ = false;
    Refresh();
}

void TreeListWidget::Refresh() {
    box_->Sync();
    // scrollContentsBy runs when a scroll value changes; setting the offset here aligns the header
    // even when it did not.
    header_->setOffset(box_->horizontalScrollBar()->value());
}

QSize TreeListWidget::sizeHint() const { return {400, header_->height() + 6 * box_->RowHeight()}; }

QSize TreeListWidget::minimumSizeHint() const { return {100, header_->height() + 2 * box_->RowHeight()}; }

void TreeListWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Layout();
}

// Refresh comes last because the scroll ranges depend on the box's new size.
void TreeListWidget::Layout() {
    const int h = header_->height();
    header_->setGeometry(0, 0, width(), h);
    box_->setGeometry(0, h, width(), std::max(height() - h, 0));
    Refresh();
}

}  // namespace korvia::viewer::kit::qt
