// The tree-list grid on a Qt tree view: keypad "*", "+" and "-", Space on check marks, Delete
// through the owner's check, the row above selected after a deletion, and collapsing that folds
// the descendants too, so a node opens again with its children closed.
#pragma once

#include <QTreeView>

#include <functional>
#include <set>

namespace korvia::taginspector {

class TreeGridView : public QTreeView {
public:
    explicit TreeGridView(QWidget* parent = nullptr);

    // Asked for the Delete key: true when the row went (the model is rebuilt by then).
    std::function<bool(const QModelIndex&)> deleteRow;
    bool checkBoxes = false;

    // Runs a change that rebuilds the model, keeping which rows were open.
    void Rebuild(const std::function<void()>& change);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CollapseBelow(const QModelIndex& index);
    void* RowKey(const QModelIndex& index) const { return index.internalPointer(); }
};

}  // namespace korvia::taginspector
