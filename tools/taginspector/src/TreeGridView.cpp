/*
 * Adds the grid's own folding and keys to a Qt tree view. Rows are recognised by the address in
 * their index, which outlasts a model reset where the index itself does not. Both Rebuild and the
 * Delete key therefore note addresses before a change and search the new tree for them afterwards.
 * The addresses are compared and never followed, so one whose row is gone simply finds no match.
 */
#include "TreeGridView.h"

#include <QKeyEvent>

namespace korvia::taginspector {

TreeGridView::TreeGridView(QWidget* parent) : QTreeView(parent) {
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) { CollapseBelow(index); });
}

// Runs on the collapsed signal and folds one level. Each collapse() emits the signal again, which
// carries the folding down to the deepest open node.
void TreeGridView::CollapseBelow(const QModelIndex& index) {
    QAbstractItemModel* m = model();
    if (!m) return;
    for (int r = 0; r < m->rowCount(index); ++r) {
        const QModelIndex child = m->index(r, 0, index);
        if (isExpanded(child)) collapse(child);  // collapsed() comes back here for its own children
    }
}

// Works only if the change keeps the row objects: rows created anew have other addresses and stay
// closed. What lay open below a closed node is not noted.
void TreeGridView::Rebuild(const std::function<void()>& change) {
    std::set<void*> open;
    QAbstractItemModel* m = model();
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; m && r < m->rowCount(parent); ++r) {
            const QModelIndex i = m->index(r, 0, parent);
            if (isExpanded(i)) {
                open.insert(RowKey(i));
                walk(i);
            }
        }
    };
    // Must run before the change, because the reset forgets which nodes were open.
    walk({});
    change();
    std::function<void(const QModelIndex&)> reopen = [&](const QModelIndex& parent) {
        for (int r = 0; m && r < m->rowCount(parent); ++r) {
            const QModelIndex i = m->index(r, 0, parent);
            if (open.count(RowKey(i))) {
                expand(i);
                reopen(i);
            }
        }
    };
    reopen({});
}

void TreeGridView::keyPressEvent(QKeyEvent* event) {
    // Folding and check marks belong to column 0, whichever cell of the row is current.
    const QModelIndex current = currentIndex().sibling(currentIndex().row(), 0);
    QAbstractItemModel* m = model();
    switch (event->key()) {
    case Qt::Key_Asterisk:
        if (current.isValid()) expandRecursively(current);
        return;
    case Qt::Key_Plus:
        if (current.isValid()) expand(current);
        return;
    case Qt::Key_Minus:
        if (current.isValid() && m && m->rowCount(current) > 0) collapse(current);
        return;
    case Qt::Key_Space:
        if (checkBoxes && current.isValid() && m) {
            const bool on = m->data(current, Qt::CheckStateRole).toInt() == Qt::Checked;
            m->setData(current, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            return;
        }
        break;
    case Qt::Key_Delete:
        if (current.isValid() && deleteRow) {
            // The row above takes the selection; the first row leaves none.
            const QModelIndex above = indexAbove(current);
            // The deletion makes the index invalid, so only the address is carried over it.
            void* aboveKey = above.isValid() ? RowKey(above) : nullptr;
            if (deleteRow(current)) {
                clearSelection();
                setCurrentIndex({});
                // Goes through closed nodes as well, depth first, until the address turns up.
                std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
                    for (int r = 0; m && r < m->rowCount(parent); ++r) {
                        const QModelIndex i = m->index(r, 0, parent);
                        if (RowKey(i) == aboveKey) return i;
                        if (QModelIndex deeper = find(i); deeper.isValid()) return deeper;
                    }
                    return {};
                };
                if (aboveKey) {
                    const QModelIndex again = find({});
                    if (again.isValid()) {
                        setCurrentIndex(again);
                        scrollTo(again);
                    }
                }
            }
            // The key counts as handled even when the owner refuses the deletion.
            return;
        }
        break;
    default: break;
    }
    QTreeView::keyPressEvent(event);
}

}  // namespace korvia::taginspector
