/*
 * Keeps a list widget and a borrowed std::list of layouts in step, with the id stored under
 * Qt::UserRole in each row as the link between them. Fill sets the list to work on and builds the
 * rows; the editing calls then change list and rows together, looking a layout up by id and not by
 * position. MoveOrCopyGroup does the work of reordering, and MoveGroupUpDown only works out a
 * target row for it. The mouse handlers keep clicks beside the rows and drags from disturbing the
 * selection.
 */
#include "PresentationGroupListCtrl.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>

namespace korvia::protocols::builder {

namespace PG = NsHPWizardPG;

PresentationGroupListCtrl::PresentationGroupListCtrl(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(false);
}

QListWidgetItem* PresentationGroupListCtrl::NewRow(const QString& text, const QIcon& icon, unsigned id) const {
    auto* row = new QListWidgetItem(icon, text);
    row->setData(Qt::UserRole, id);
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    return row;
}

// Null leaves the widget empty, and the calls that look up a layout then return early.
void PresentationGroupListCtrl::Fill(std::list<PG::PresentationGroup>* groups) {
    groups_ = groups;
    clear();
    if (!groups_) return;
    for (const PG::PresentationGroup& g : *groups_) addItem(NewRow(QString::fromStdString(g.description), QIcon(), g.id));
}

// Needs groups_ to be set, which the callers check first. An unknown id gives end().
std::list<PG::PresentationGroup>::iterator PresentationGroupListCtrl::Find(unsigned id) {
    return std::find_if(groups_->begin(), groups_->end(), [id](const PG::PresentationGroup& g) { return g.id == id; });
}

PG::PresentationGroup* PresentationGroupListCtrl::GroupOfRow(int row) {
    if (!groups_ || row < 0 || row >= count()) return nullptr;
    auto it = Find(item(row)->data(Qt::UserRole).toUInt());
    return it == groups_->end() ? nullptr : &*it;
}

PG::PresentationGroup* PresentationGroupListCtrl::GetSelectedGroup() {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? nullptr : GroupOfRow(row(selected.front()));
}

void PresentationGroupListCtrl::SelectRow(int row, bool selected) {
    QListWidgetItem* at = item(row);
    if (!at) return;
    if (selected)
        setCurrentItem(at, QItemSelectionModel::ClearAndSelect);
    else
        at->setSelected(false);
}

void PresentationGroupListCtrl::DeleteGroup(int row) {
    if (!groups_ || row < 0 || row >= count()) return;
    const unsigned id = item(row)->data(Qt::UserRole).toUInt();
    groups_->remove_if([id](const PG::PresentationGroup& g) { return g.id == id; });
    // takeItem hands the row over to the caller, so it has to be deleted here.
    delete takeItem(row);
}

int PresentationGroupListCtrl::MoveOrCopyGroup(int from, int to, bool copy) {
    if (from < 0 || !groups_ || from >= count() || to < -1 || to >= count()) return -1;
    // moving a row before itself leaves it where it is
    if (!copy && to == from) return from;
    const QListWidgetItem* source = item(from);
    auto original = Find(source->data(Qt::UserRole).toUInt());
    if (original == groups_->end()) return -1;
    PG::PresentationGroup group;
    group.Assign(*original, true);
    const unsigned id = group.id;
    // Only the layout goes here. Its row stays until the new one is in, since text and icon are
    // copied from it.
    if (!copy) groups_->erase(original);
    int index = to;
    if (to == -1) {
        groups_->push_back(std::move(group));
        index = count();
    } else {
        groups_->insert(Find(item(to)->data(Qt::UserRole).toUInt()), std::move(group));
    }
    insertItem(index, NewRow(source->text(), source->icon(), id));
    SelectRow(index, true);
    if (!copy) {
        // the original row sits one further down when the new one went in above it
        delete takeItem(index <= from ? from + 1 : from);
        // Taking out a row above the new one shifts the new one up. Moving row 1 before row 3
        // inserts at 3, deletes row 1 and returns 2; moving row 3 before row 1 inserts at 1,
        // deletes row 4 and returns 1.
        if (index > from) --index;
    }
    return index;
}

int PresentationGroupListCtrl::MoveGroupUpDown(int row, bool up) {
    if (row < 0 || row >= count()) return -1;
    const int neighbour = up ? row - 1 : row + 1;
    if (neighbour < 0 || neighbour >= count()) return -1;
    // The target is the row to go in front of, so moving down aims two rows on. With 4 rows, row 1
    // goes before row 3 and lands at 2; row 2 has nothing beyond its neighbour and goes to the end
    // with -1.
    const int before = up ? neighbour : (neighbour + 1 < count() ? neighbour + 1 : -1);
    return MoveOrCopyGroup(row, before, false);
}

void PresentationGroupListCtrl::mousePressEvent(QMouseEvent* event) {
    QListWidgetItem* hit = itemAt(event->position().toPoint());
    if (!hit && (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)) {
        event->accept();
        return;
    }
    pressRow_ = hit && event->button() == Qt::LeftButton ? row(hit) : -1;
    pressAt_ = event->position().toPoint();
    QListWidget::mousePressEvent(event);
}

void PresentationGroupListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!itemAt(event->position().toPoint()) &&
        (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)) {
        event->accept();
        return;
    }
    QListWidget::mouseDoubleClickEvent(event);
}

void PresentationGroupListCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QListWidget::mouseMoveEvent(event);
    // the row pressed stays selected while the button is held
    if (!dragging_ && pressRow_ >= 0 &&
        (event->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
        dragging_ = true;
        dragRow_ = pressRow_;
    }
    event->accept();
}

void PresentationGroupListCtrl::mouseReleaseEvent(QMouseEvent* event) {
    pressRow_ = -1;
    if (dragging_ && event->button() == Qt::LeftButton) {
        // dragRow_ keeps its last value after the drag, so it has a meaning only while dragging_
        // is true.
        dragging_ = false;
        event->accept();
        return;
    }
    QListWidget::mouseReleaseEvent(event);
}

}  // namespace korvia::protocols::builder
