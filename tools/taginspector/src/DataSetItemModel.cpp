/*
 * Presents the rows of the data-set model to Qt views as a tree. An index carries the address of
 * its Row, so an index leads back to its row without a search, while finding a row's position
 * means searching its parent's child list. Cell texts, tips and colours are read from the row's
 * arrays by column, and edits are handed to the data-set model, which also decides what can be
 * edited. As indexes hold bare addresses, Rebuilt has to run after rows are added, removed or
 * reordered, so that views drop the old ones.
 */
#include "DataSetItemModel.h"

#include <array>

#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace korvia::taginspector {

namespace {

// Searches by address in a single list, without going into children. A row that is not there gives
// -1, which IndexOf turns into an invalid index.
int Position(const std::vector<std::unique_ptr<Row>>& rows, const Row* row) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].get() == row) return static_cast<int>(i);
    }
    return -1;
}

// The five 16 x 16 row icons: pixel fragment, frame, attribute, sequence item, sequence.
const QIcon& RowIconImage(RowIcon kind) {
    // Drawn once, at the first call, which must come after the QApplication exists because a
    // QPixmap needs one. The array is indexed by the enumerator's value, so a new kind needs a
    // larger array, a higher loop bound and its own case.
    static const std::array<QIcon, 5> icons = [] {
        std::array<QIcon, 5> made;
        for (int k = 0; k < 5; ++k) {
            QPixmap pixmap(16, 16);
            // A new QPixmap has undefined content, so it is cleared before anything is drawn on
            // it.
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing, false);
            switch (static_cast<RowIcon>(k)) {
            case RowIcon::Fragment:
                p.fillRect(2, 2, 5, 5, QColor(120, 120, 120));
                p.fillRect(9, 9, 5, 5, QColor(120, 120, 120));
                break;
            case RowIcon::Frame:
                p.setPen(QColor(60, 60, 60));
                p.drawRect(1, 3, 13, 9);
                p.fillRect(4, 5, 8, 6, QColor(170, 170, 170));
                break;
            case RowIcon::Attribute:
                p.setPen(QColor(30, 80, 160));
                p.setBrush(QColor(90, 140, 220));
                p.drawRect(3, 4, 10, 8);
                break;
            case RowIcon::Item:
                p.setPen(QColor(150, 100, 20));
                p.setBrush(QColor(240, 200, 90));
                p.drawRect(2, 5, 12, 8);
                p.drawRect(2, 3, 5, 2);
                break;
            case RowIcon::Sequence:
                p.setPen(QColor(20, 110, 40));
                p.setBrush(QColor(120, 200, 120));
                // The order gives the stack its depth: each later rectangle is filled and covers
                // part of the one before it.
                p.drawRect(5, 1, 9, 6);
                p.drawRect(3, 4, 9, 6);
                p.drawRect(1, 8, 9, 6);
                break;
            }
            made[static_cast<std::size_t>(k)] = QIcon(pixmap);
        }
        return made;
    }();
    return icons[static_cast<std::size_t>(kind)];
}

}  // namespace

QModelIndex DataSetItemModel::index(int row, int column, const QModelIndex& parent) const {
    // An invalid parent has no row, and Children then gives the top-level list.
    const auto& rows = Children(RowAt(parent));
    if (row < 0 || row >= static_cast<int>(rows.size()) || column < 0 || column >= kColumns) return {};
    return createIndex(row, column, rows[static_cast<std::size_t>(row)].get());
}

// A row knows its parent but not its own position, so each call searches the siblings. A null row
// gives an invalid index, which is how parent() ends at the top level.
QModelIndex DataSetItemModel::IndexOf(Row* row, int column) const {
    if (!row) return {};
    int position = Position(Children(row->parent), row);
    return position < 0 ? QModelIndex() : createIndex(position, column, row);
}

QModelIndex DataSetItemModel::parent(const QModelIndex& child) const {
    Row* row = RowAt(child);
    return row ? IndexOf(row->parent) : QModelIndex();
}

int DataSetItemModel::rowCount(const QModelIndex& parent) const {
    // Qt expects children under column 0 only, and parent() gives column 0 as well; the other five
    // cells of a row therefore report none.
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(Children(RowAt(parent)).size());
}

QVariant DataSetItemModel::data(const QModelIndex& index, int role) const {
    Row* row = RowAt(index);
    if (!row) return {};
    int column = index.column();
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(row->text[column]);
        case Qt::EditRole: return QString::fromStdString(row->editText[column]);
        case Qt::ToolTipRole:
            return row->tipText[column].empty() ? QVariant() : QString::fromStdString(CutTip(row->tipText[column]));
        case Qt::BackgroundRole:
            // No colour leaves the cell to the view's own background. Otherwise the bytes are
            // taken from the low end: 0x0000FF becomes pure red and 0xFF0000 pure blue.
            if (row->color[column] == kNoColor) return {};
            // A Windows colour value holds blue in its high byte.
            return QBrush(QColor(row->color[column] & 0xFF, (row->color[column] >> 8) & 0xFF, (row->color[column] >> 16) & 0xFF));
        case Qt::DecorationRole:
            return column == 0 ? QVariant(RowIconImage(DataSetModel::IconOf(*row))) : QVariant();
        case Qt::CheckStateRole:
            // An empty variant draws no box at all, whereas Unchecked would draw an empty one in
            // every row.
            return checkBoxes_ && column == 0 ? QVariant(row->checked ? Qt::Checked : Qt::Unchecked) : QVariant();
        case Qt::TextAlignmentRole:
            return ColumnAt(column).rightAligned ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
        default: return {};
    }
}

QVariant DataSetItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns) return {};
    return QString::fromUtf8(ColumnAt(section).header);
}

Qt::ItemFlags DataSetItemModel::flags(const QModelIndex& index) const {
    Row* row = RowAt(index);
    if (!row) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Editability is asked of the data-set model at each call, so a switch of the edit mode takes
    // effect without rebuilding the rows.
    if (model_.CanEdit(*row, index.column())) flags |= Qt::ItemIsEditable;
    if (checkBoxes_ && index.column() == 0) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool DataSetItemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    Row* row = RowAt(index);
    if (row && role == Qt::CheckStateRole && checkBoxes_ && index.column() == 0) {
        row->checked = value.toInt() == Qt::Checked;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }
    // Views look at flags() first, but setData can also be called directly, so the same condition
    // is tested again.
    if (!row || role != Qt::EditRole || !model_.CanEdit(*row, index.column())) return false;
    // True means that the entry was handed on. A refused entry shows in the cell's colour and tip.
    model_.EndCellEdit(*row, index.column(), value.toString().toStdString());
    // An edit can change the length, notes or colour too, so the whole row is announced. The
    // parameter hides the method of the same name, hence this->index.
    emit dataChanged(this->index(index.row(), 0, index.parent()), this->index(index.row(), kColumns - 1, index.parent()));
    return true;
}

}  // namespace korvia::taginspector
