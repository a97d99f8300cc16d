// The import dialog's folder and file tree and the dialog around it: any number of files and
// folders picked with Ctrl and Shift, and whether their files leave their folders once imported.
#pragma once

#include <QTreeWidget>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvia/viewer/kit/DirTree.h"
#include "korvia/viewer/kit/qt/SmartTextDialog.h"

class QCheckBox;

namespace korvia::viewer::kit::qt {

class CDirTreeCtrl : public QTreeWidget {
public:
    CDirTreeCtrl(std::vector<DirTree::Root> roots, QWidget* parent);
    DirTree& Model() { return model_; }
    // The tree built anew from its roots (F5).
    void Reset();
    QTreeWidgetItem* ItemOf(const DirItem* item) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    DirItem* At(const QPoint& point) const;
    void Add(QTreeWidgetItem* under, DirItem* item);
    void AddChildren(QTreeWidgetItem* shown, DirItem* item);
    void Sync();
    DirTree model_;
    std::unordered_map<const DirItem*, QTreeWidgetItem*> items_;
    QPoint pressAt_;
    bool syncing_ = false;
};

class CDirMultiSelectDlg : public CSmartTextDialog {
public:
    enum : int { kTemplate = 386, kTree = 1472, kRemoveSources = 1473 };
    // The roots are the computer's file system (read at once) and the user's home folder.
    explicit CDirMultiSelectDlg(QWidget* parent, std::vector<DirTree::Root> roots = DefaultRoots());
    static std::vector<DirTree::Root> DefaultRoots();
    void GetResult(std::vector<std::string>& paths, int& removeSources) const;
    CDirTreeCtrl* Tree() const { return tree_; }
    void accept() override;

private:
    CDirTreeCtrl* tree_;
    QCheckBox* remove_;
    std::vector<std::string> paths_;
    int removeSources_ = 0;
};

}  // namespace korvia::viewer::kit::qt
