/*
 * Keeps a flat table in a tree widget, one top-level item per row, and sorts it by taking all
 * items out and putting them back in a new order. A row comes into being when its column 0 is
 * written, so that cell has to be written before the others. Header clicks and SortByKeyNumber
 * both end in Sort.
 */
#include "korvia/viewer/ui/qt/EasyListCtrl.h"

#include <QFontMetrics>
#include <QHeaderView>

namespace korvia::viewer::ui::qt {

CEasyListCtrl::CEasyListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setColumnCount(0);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
        // Click settles the direction that the next line reads, so it has to come first.
        state_.Click(column);
        Sort(column, state_.direction > 0, SortText);
    });
}

void CEasyListCtrl::AddColumn(const QString& title, int column, int extraWidth) {
    if (columnCount() <= column) setColumnCount(column + 1);
    headerItem()->setText(column, title);
    setColumnWidth(column, QFontMetrics(font()).horizontalAdvance(title) + extraWidth + 20);
}

// Writing column 0 inserts a new row even where one exists, pushing later rows down; a row past
// the end is appended. Other columns of an absent row are dropped silently.
void CEasyListCtrl::SetItemText(const QString& text, int row, int column) {
    if (column == 0) {
        auto* item = new QTreeWidgetItem();
        item->setText(0, text);
        insertTopLevelItem(std::min(row, topLevelItemCount()), item);
    } else if (QTreeWidgetItem* item = topLevelItem(row)) {
        item->setText(column, text);
    }
}

// Overwrites column 0 of an existing row in place, where SetItemText would insert another.
void CEasyListCtrl::SetCellText(const QString& text, int row, int column) {
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setText(column, text);
    else SetItemText(text, row, column);
}

void CEasyListCtrl::SetItemSelected(int row, bool selected) {
    if (QTreeWidgetItem* item = topLevelItem(row)) {
        item->setSelected(selected);
        if (selected) setCurrentItem(item);
    }
}

int CEasyListCtrl::GetNextSelectedItem(int start) const {
    for (int i = start + 1; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected()) return i;
    return -1;
}

QString CEasyListCtrl::CellText(int row, int column) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(column) : QString();
}

void CEasyListCtrl::Sort(int column, bool ascending, int type) {
    std::vector<std::string> keys;
    for (int i = 0; i < topLevelItemCount(); ++i) keys.push_back(topLevelItem(i)->text(column).toStdString());
    const std::vector<int> order = SortedRowOrder(keys, ascending, type);
    std::vector<QTreeWidgetItem*> items;
    // Taken from the last row up, so the indices still to be taken do not shift, and inserted at
    // the front, so items[i] is old row i, as the order expects. An order of 2, 0, 1 puts the old
    // third row on top.
    for (int i = topLevelItemCount() - 1; i >= 0; --i) items.insert(items.begin(), takeTopLevelItem(i));
    for (int i : order) addTopLevelItem(items[static_cast<std::size_t>(i)]);
}

// Leaves state_ alone, so SortState goes on describing the last header click.
bool CEasyListCtrl::SortByKeyNumber() {
    Sort(0, true, SortKeyNumber);
    return true;
}

}  // namespace korvia::viewer::ui::qt
