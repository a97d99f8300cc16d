/*
 * Shows a folder tree in which the user picks files and folders to import, and hands the picked
 * paths back to the caller. The DirTree model holds the items, their selection and the caret; the
 * tree widget turns mouse and key events into model calls, then copies the model's state into its
 * rows through Sync. A row carries the address of its model item, and items_ maps the other way.
 * The syncing_ flag marks changes made by the code itself, so that the expand and collapse
 * handlers ignore them. The dialog reads the model when OK is accepted.
 */
#include "korvia/viewer/kit/qt/DirMultiSelectDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileIconProvider>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace korvia::viewer::kit::qt {

namespace {
QString DirText(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

CDirTreeCtrl::CDirTreeCtrl(std::vector<DirTree::Root> roots, QWidget* parent) : QTreeWidget(parent), model_(std::move(roots)) {
    setObjectName("DirTree");
    setHeaderHidden(true);
    setColumnCount(1);
    // the selection is the model's; the view only shows it
    setSelectionMode(QAbstractItemView::NoSelection);
    setRootIsDecorated(true);
    setExpandsOnDoubleClick(true);
    model_.selectionChanged = [this] { Sync(); };
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* shown) {
        if (syncing_) return;
        auto* item = reinterpret_cast<DirItem*>(shown->data(0, Qt::UserRole).value<quintptr>());
        if (!item) return;
        // Taken before Expand, because an item that was read earlier already has its rows; adding
        // them again would show its children twice.
        const bool first = !item->read;
        model_.Expand(item);
        if (first) AddChildren(shown, item);
    });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* shown) {
        if (syncing_) return;
        model_.Collapse(reinterpret_cast<DirItem*>(shown->data(0, Qt::UserRole).value<quintptr>()));
        Sync();
    });
    Reset();
}

// Builds the rows with the flag set, so setExpanded in Add does not reach the model and Sync does
// its work once, over a complete tree. The rows and the map are emptied before BuildRoots because
// both hold raw pointers to the model's items.
void CDirTreeCtrl::Reset() {
    syncing_ = true;
    clear();
    items_.clear();
    model_.BuildRoots();
    for (const auto& root : model_.Roots()) Add(nullptr, root.get());
    syncing_ = false;
    Sync();
}

void CDirTreeCtrl::Add(QTreeWidgetItem* under, DirItem* item) {
    static const QFileIconProvider icons;
    auto* shown = under ? new QTreeWidgetItem(under) : new QTreeWidgetItem(this);
    shown->setText(0, DirText(item->label));
    shown->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
    shown->setIcon(0, !item->parent ? icons.icon(QFileIconProvider::Computer)
                      : item->folder ? icons.icon(QFileIconProvider::Folder)
                                     : icons.icon(QFileIconProvider::File));
    // A folder that is not read yet has no child rows; without the forced indicator nothing would
    // show that it can be opened.
    if (item->folder) shown->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    items_[item] = shown;
    // Add and AddChildren call each other, so an item that is already read brings its read subtree
    // along.
    if (item->read) AddChildren(shown, item);
    if (item->expanded) shown->setExpanded(true);
}

void CDirTreeCtrl::AddChildren(QTreeWidgetItem* shown, DirItem* item) {
    // The old value is put back instead of false: within Reset the flag must stay set through the
    // nested calls, while after a user's expand it returns to false.
    const bool was = syncing_;
    syncing_ = true;
    for (const auto& child : item->children) Add(shown, child.get());
    if (item->children.empty()) shown->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    syncing_ = was;
}

QTreeWidgetItem* CDirTreeCtrl::ItemOf(const DirItem* item) const {
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : it->second;
}

// Null for an empty spot and for the area left of the item; mousePressEvent then leaves the press
// to QTreeWidget.
DirItem* CDirTreeCtrl::At(const QPoint& point) const {
    QTreeWidgetItem* shown = itemAt(point);
    if (!shown) return nullptr;
    // the expand button left of the item is the view's own
    if (point.x() < visualItemRect(shown).left()) return nullptr;
    return reinterpret_cast<DirItem*>(shown->data(0, Qt::UserRole).value<quintptr>());
}

// Returns at once while another update is running, so a selectionChanged call from the model in
// the middle of Reset or of Sync itself does not recurse.
void CDirTreeCtrl::Sync() {
    if (syncing_) return;
    syncing_ = true;
    for (auto& [item, shown] : items_) shown->setSelected(item->selected);
    if (QTreeWidgetItem* caret = ItemOf(model_.Caret())) {
        // NoUpdate moves the current item without touching the selected flags set just above.
        setCurrentItem(caret, 0, QItemSelectionModel::NoUpdate);
        scrollToItem(caret);
    }
    syncing_ = false;
    viewport()->update();
}

void CDirTreeCtrl::mousePressEvent(QMouseEvent* event) {
    DirItem* item = At(event->position().toPoint());
    if (!item) {
        QTreeWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (event->button() == Qt::LeftButton) {
        // mouseMoveEvent measures its offsets from this point.
        pressAt_ = event->position().toPoint();
        model_.Press(item, mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
    } else if (event->button() == Qt::RightButton) {
        model_.RightPress(item);
    }
    Sync();
}

void CDirTreeCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        model_.dragX = model_.dragY = QApplication::startDragDistance();
        const QPoint d = event->position().toPoint() - pressAt_;
        model_.Move(d.x(), d.y());  // nothing takes a drag here: the dialog only imports
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

void CDirTreeCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        model_.Release();
        Sync();
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
}

void CDirTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    // a double click opens or closes a folder, as the view does
    if (QTreeWidgetItem* shown = itemAt(event->position().toPoint()); shown && event->button() == Qt::LeftButton) {
        // setExpanded emits itemExpanded or itemCollapsed, and the handlers connected in the
        // constructor bring the model along.
        shown->setExpanded(!shown->isExpanded());
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

void CDirTreeCtrl::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        model_.Step(event->key() == Qt::Key_Down, event->modifiers() & Qt::ShiftModifier);
        Sync();
        return;
    case Qt::Key_F5: Reset(); return;
    default: break;
    }
    QTreeWidget::keyPressEvent(event);
    // Home, End, Left, Right ... move the view's current item: the model's caret follows
    if (QTreeWidgetItem* current = currentItem())
        model_.SetCaret(reinterpret_cast<DirItem*>(current->data(0, Qt::UserRole).value<quintptr>()));
}

void CDirTreeCtrl::focusInEvent(QFocusEvent* event) {
    QTreeWidget::focusInEvent(event);
    viewport()->update();
}

void CDirTreeCtrl::focusOutEvent(QFocusEvent* event) {
    QTreeWidget::focusOutEvent(event);
    viewport()->update();
}

// ---- the dialog

std::vector<DirTree::Root> CDirMultiSelectDlg::DefaultRoots() {
    return {{"Computer", "/", true}, {"Home", QDir::homePath().toStdString(), false}};
}

CDirMultiSelectDlg::CDirMultiSelectDlg(QWidget* parent, std::vector<DirTree::Root> roots)
    : CSmartTextDialog(kTemplate, parent, 230, 225) {
    setObjectName("DirMultiSelect");
    setWindowTitle("DICOM Import");
    Place(-1, new QLabel("Choose images and/or folders to import:", this), 7, 7, 213, 8);
    tree_ = new CDirTreeCtrl(std::move(roots), this);
    Place(kTree, tree_, 7, 21, 216, 166);
    remove_ = new QCheckBox("&Remove the files from their folders after import", this);
    Place(kRemoveSources, remove_, 7, 190, 216, 10);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    Place(1, ok, 115, 204, 50, 14);
    auto* cancel = new QPushButton("Cancel", this);
    // Without auto-default, Cancel does not take over the default role when it gets the focus, so
    // Enter still means OK.
    cancel->setAutoDefault(false);
    Place(2, cancel, 173, 204, 50, 14);
    connect(ok, &QPushButton::clicked, this, &CDirMultiSelectDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // the check box gives the keys back to the tree
    connect(remove_, &QCheckBox::clicked, tree_, [this] { tree_->setFocus(); });
    tree_->setFocus();
}

// Copies the choice out of the widgets before the dialog closes. Cancel goes to reject and leaves
// both members as they were.
void CDirMultiSelectDlg::accept() {
    paths_ = tree_->Model().ChosenPaths();
    removeSources_ = remove_->isChecked() ? 1 : 0;
    CSmartTextDialog::accept();
}

// Gives the values stored by accept, not the present state of the tree, so it is meant to be
// called after the dialog was accepted.
void CDirMultiSelectDlg::GetResult(std::vector<std::string>& paths, int& removeSources) const {
    paths = paths_;
    removeSources = removeSources_;
}

}  // namespace korvia::viewer::kit::qt
