/*
 * Shows the page models in widgets and hands the user's input back to them. Activate calls a
 * page's OnSetActive and then its widget's Sync, which copies the model's state into the controls.
 * Input goes the other way: a handler calls the model and then Sync, so the controls end up
 * showing what the model decided, not what was clicked. For the models the sheet is the host: it
 * opens the key dialogs itself and passes other requests to the frame. Apply stays disabled until
 * a model reports a change through SetModified.
 */
#include "korvia/viewer/customize/qt/ToolBarPropSheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "korvia/viewer/customize/qt/KeyDialogs.h"
#include "korvia/viewer/kit/qt/Drawing.h"

namespace korvia::viewer::customize::qt {

namespace {

// Index 0 gives an empty icon just as an index out of range does, so an entry with image 0 shows
// no picture.
QIcon IconOf(const ui::ImageList& images, int index) {
    if (index <= 0 || index >= static_cast<int>(images.images.size())) return {};
    const ui::Pixels& px = images.images[static_cast<std::size_t>(index)];
    // The loops below read width times height pixels, so a list entry of another size is not drawn
    // at all.
    if (px.size() != static_cast<std::size_t>(images.width * images.height)) return {};
    QImage image(images.width, images.height, QImage::Format_ARGB32);
    for (int y = 0; y < images.height; ++y)
        for (int x = 0; x < images.width; ++x) {
            const std::uint32_t c = px[static_cast<std::size_t>(y * images.width + x)];
            // Pixels of the mask colour become fully transparent; others get full opacity, for
            // example 0x112233 becomes 0xFF112233.
            image.setPixel(x, y, c == ui::kMaskColour ? 0u : (0xFF000000u | c));
        }
    return QIcon(QPixmap::fromImage(image));
}

QTreeWidget* MakeTree(QWidget* parent) {
    auto* tree = new QTreeWidget(parent);
    tree->setHeaderHidden(true);
    tree->setIconSize(QSize(33, 33));
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setMinimumWidth(220);
    return tree;
}

// The page ids of the template's controls, as object names for the tests and the accessibility tree.
void Name(QWidget* w, int id) { w->setObjectName(QString::number(id)); }

}  // namespace

// Builds the widget anew from the model, so item pointers taken before the call are dead
// afterwards. Roots come out collapsed, except the one whose child is selected. Two levels are
// shown: roots and their children.
void ShowTree(QTreeWidget& widget, const ToolBarTree& tree, const ui::ImageList& images, bool checks) {
    // Clearing the tree and setting the current item would otherwise emit currentItemChanged, and
    // the page's handler would take the rebuild for a choice of the user.
    const QSignalBlocker quiet(&widget);
    widget.clear();
    auto make = [&](const TreeEntry& e) {
        auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(e.text)});
        item->setIcon(0, IconOf(images, e.image));
        // The entry's value travels with the item, so the command can be read back from the
        // widget.
        item->setData(0, Qt::UserRole, static_cast<qulonglong>(e.value));
        // An item without a check state is drawn without a box, so entries in any other state show
        // none even when checks is true.
        if (checks && (e.state == kCheckOn || e.state == kCheckOff)) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, e.state == kCheckOn ? Qt::Checked : Qt::Unchecked);
        }
        return item;
    };
    for (const TreeEntry& root : tree.roots) {
        QTreeWidgetItem* item = make(root);
        for (const TreeEntry& child : root.children) item->addChild(make(child));
        widget.addTopLevelItem(item);
        item->setExpanded(false);
    }
    if (const TreeEntry* sel = tree.Selected(); sel) {
        // The selected path is followed by rows: {2, 1} opens the third root and makes its second
        // child current, {2, -1} makes the root itself current. If there is no such item, nothing
        // becomes current.
        QTreeWidgetItem* item = widget.topLevelItem(tree.selected.root);
        if (item && tree.selected.child >= 0) {
            item->setExpanded(true);
            item = item->child(tree.selected.child);
        }
        if (item) {
            widget.setCurrentItem(item);
            widget.scrollToItem(item);
        }
    }
}

// The casts are there because Qt's index functions take non-const pointers; nothing is changed
// through them.
TreePath PathOf(const QTreeWidget& widget, const QTreeWidgetItem* item) {
    // The tree reports a null item when it no longer has a current one, and the model then gets a
    // default path.
    if (!item) return {};
    if (const QTreeWidgetItem* parent = item->parent())
        return {widget.indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(parent)), parent->indexOfChild(const_cast<QTreeWidgetItem*>(item))};
    return {widget.indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)), -1};
}

// ---- the customisation page

CustomizePageWidget::CustomizePageWidget(CToolBarCustomizeDlg& page, QWidget* parent) : QWidget(parent), page_(page) {
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Available buttons:"));
    available_ = MakeTree(this);
    Name(available_, 1025);
    left->addWidget(available_);
    top->addLayout(left);

    auto* middle = new QVBoxLayout;
    // Makes a button, files it under its id for Sync and Button(), and ties its click to a member
    // function of the model. Sync follows at once, as one action can change the trees, the texts
    // and which controls are enabled.
    auto button = [&](int id, const char* text, auto handler) {
        auto* b = new QPushButton(text, this);
        Name(b, id);
        buttons_[id] = b;
        QObject::connect(b, &QPushButton::clicked, this, [this, handler] {
            (page_.*handler)();
            Sync();
        });
        return b;
    };
    middle->addStretch();
    middle->addWidget(button(1003, "&Add ->", &CToolBarCustomizeDlg::OnAdd));
    middle->addWidget(button(1004, "<- &Remove", &CToolBarCustomizeDlg::OnRemove));
    middle->addSpacing(20);
    middle->addWidget(button(1006, "Move &Up", &CToolBarCustomizeDlg::OnMoveUp));
    middle->addWidget(button(1007, "Move &Down", &CToolBarCustomizeDlg::OnMoveDown));
    middle->addStretch();
    top->addLayout(middle);

    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel("Toolbar buttons:"));
    current_ = MakeTree(this);
    Name(current_, 1024);
    right->addWidget(current_);
    top->addLayout(right);

    auto* settings = new QVBoxLayout;
    auto* mouse = new QGroupBox("Mouse button", this);
    auto* mouseLayout = new QVBoxLayout(mouse);
    const struct {
        int id, type;
        const char* text;
    } radios[] = {{1009, 1, "&Left"}, {1010, 2, "&Middle"}, {1011, 4, "&Right"}, {1012, 32, "X&1"}, {1013, 64, "X&2"}};
    for (std::size_t i = 0; i < 5; ++i) {
        auto* r = new QRadioButton(radios[i].text, mouse);
        // Radio buttons of one parent normally exclude each other, and then the checked one cannot
        // be cleared. With this off Sync can show none checked, and a click on the checked button,
        // which now toggles it, is put right by the Sync that follows.
        r->setAutoExclusive(false);
        Name(r, radios[i].id);
        radios_[i] = r;
        mouseLayout->addWidget(r);
        const int type = radios[i].type;
        // The signal is clicked and not toggled, because setChecked in Sync emits only the latter.
        // The same holds for the check boxes below.
        QObject::connect(r, &QRadioButton::clicked, this, [this, type] {
            if (syncing_) return;
            page_.OnMouseButton(type);
            Sync();
        });
    }
    // the middle button keeps its place but is not offered
    radios_[1]->setVisible(false);
    lock_ = new QCheckBox("Mouse-move &lock allowed", mouse);
    Name(lock_, 1014);
    mouseLayout->addWidget(lock_);
    QObject::connect(lock_, &QCheckBox::clicked, this, [this] {
        page_.OnLockMouseMove();
        Sync();
    });
    settings->addWidget(mouse);

    auto* accel = new QGroupBox("Shortcut key", this);
    auto* accelLayout = new QGridLayout(accel);
    accel_ = new QLabel(accel);
    Name(accel_, 1231);
    accelLayout->addWidget(accel_, 0, 0, 1, 3);
    ctrl_ = new QCheckBox("Ctrl", accel);
    alt_ = new QCheckBox("Alt", accel);
    shift_ = new QCheckBox("Shift", accel);
    Name(ctrl_, 1019);
    Name(alt_, 1020);
    Name(shift_, 1021);
    accelLayout->addWidget(ctrl_, 1, 0);
    accelLayout->addWidget(alt_, 1, 1);
    accelLayout->addWidget(shift_, 1, 2);
    // The number tells the model which box was clicked: 3 for Ctrl, 1 for Alt, 2 for Shift. The
    // state of the three boxes goes along with it.
    for (auto [box, which] : {std::pair{ctrl_, 3}, std::pair{alt_, 1}, std::pair{shift_, 2}}) {
        const int w = which;
        QObject::connect(box, &QCheckBox::clicked, this, [this, w] {
            page_.OnModifierCheck(w, ctrl_->isChecked(), alt_->isChecked(), shift_->isChecked());
            Sync();
        });
    }
    accelLayout->addWidget(button(1018, "&Set...", &CToolBarCustomizeDlg::OnSetAccelerator), 2, 2);
    settings->addWidget(accel);

    auto* modalities = new QGroupBox("Modalities", this);
    auto* modalityLayout = new QGridLayout(modalities);
    int shown = 0;
    // A box is made for each modality, shown or not, because Sync walks modalities_ over the full
    // range without testing for null.
    for (int i = 0; i < ui::kModalityCount; ++i) {
        auto* box = new QCheckBox(ui::ModalityCodeList[static_cast<std::size_t>(i)], modalities);
        modalities_[static_cast<std::size_t>(i)] = box;
        if (!IsPageModality(i)) {
            box->setVisible(false);
            continue;
        }
        // Four boxes to a row, counted by those shown: the sixth has shown at 5 and lands in row
        // 1, column 1.
        modalityLayout->addWidget(box, shown / 4, shown % 4);
        ++shown;
        QObject::connect(box, &QCheckBox::clicked, this, [this] {
            // Starting from the model's own mask keeps the values of modalities that have no
            // visible box; the loop overwrites the others from the boxes.
            ui::ModalityMask boxes = page_.GetControls().modalityChecks;
            for (int k = 0; k < ui::kModalityCount; ++k)
                if (IsPageModality(k)) boxes[static_cast<std::size_t>(k)] = modalities_[static_cast<std::size_t>(k)]->isChecked();
            page_.OnModalityCheck(boxes);
            Sync();
        });
    }
    all_ = new QCheckBox("All", modalities);
    Name(all_, 2041);
    // Below the last row of boxes: with 14 shown they fill rows 0 to 3, and this one goes to row
    // 4.
    modalityLayout->addWidget(all_, shown / 4 + 1, 0);
    QObject::connect(all_, &QCheckBox::clicked, this, [this] {
        page_.OnAllModalities(all_->isChecked());
        Sync();
    });
    settings->addWidget(modalities);

    auto* moves = new QGroupBox("Keyboard mouse moves", this);
    auto* moveLayout = new QGridLayout(moves);
    const struct {
        int id, direction, row, column;
        Qt::ArrowType arrow;
    } arrows[] = {{1495, ui::kMoveUp, 0, 1, Qt::UpArrow},
                  {1498, ui::kMoveDown, 2, 1, Qt::DownArrow},
                  {1497, ui::kMoveLeft, 1, 0, Qt::LeftArrow},
                  {1496, ui::kMoveRight, 1, 2, Qt::RightArrow}};
    // Sync pairs arrows_[i] with entry i of the model's arrow arrays, so the order up, down, left,
    // right in the table must stay.
    for (std::size_t i = 0; i < 4; ++i) {
        auto* b = new kit::qt::CBmpTxtButton(moves);
        b->setArrowType(arrows[i].arrow);
        // Sync takes the arrow off the button while it shows a key's name; the property remembers
        // which one to put back.
        b->setProperty("arrow", static_cast<int>(arrows[i].arrow));
        b->setMinimumSize(48, 28);
        Name(b, arrows[i].id);
        arrows_[i] = b;
        moveLayout->addWidget(b, arrows[i].row, arrows[i].column);
        const int direction = arrows[i].direction;
        QObject::connect(b, &QToolButton::clicked, this, [this, direction] {
            page_.MapMouseMoveKey(direction);
            Sync();
        });
    }
    auto* centre = new QToolButton(moves);
    centre->setEnabled(false);
    centre->setText("+");
    Name(centre, 1382);
    moveLayout->addWidget(centre, 1, 1);
    settings->addWidget(moves);
    settings->addStretch();
    top->addLayout(settings);

    QObject::connect(current_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (syncing_) return;
        // The path is worked out before Sync, which clears the tree and deletes the item. It must
        // also be in the model before OnSelChanged, as that call is given no selection of its own.
        page_.current.selected = PathOf(*current_, item);
        page_.OnSelChanged();
        Sync();
    });
    QObject::connect(available_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (syncing_) return;
        page_.available.selected = PathOf(*available_, item);
        page_.OnSelChanged();
        Sync();
    });
}

// Uses find, so an unknown id gives null and adds no entry to the map.
QPushButton* CustomizePageWidget::Button(int id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

// Copies the whole model state into the controls and may be called at any time after construction.
// It changes nothing in the model's selection, since the handlers return while syncing_ is set.
void CustomizePageWidget::Sync() {
    syncing_ = true;
    ShowTree(*current_, page_.current, page_.Images(), false);
    ShowTree(*available_, page_.available, page_.Images(), false);
    const Controls& c = page_.GetControls();
    buttons_[1003]->setEnabled(c.add);
    buttons_[1004]->setEnabled(c.remove);
    buttons_[1006]->setEnabled(c.moveUp);
    buttons_[1007]->setEnabled(c.moveDown);
    buttons_[1018]->setEnabled(c.set);
    accel_->setText(QString::fromStdString(c.accelText));
    for (auto [box, on] : {std::pair{ctrl_, c.ctrl}, std::pair{alt_, c.alt}, std::pair{shift_, c.shift}}) {
        box->setEnabled(c.modifiersOn);
        box->setChecked(on);
    }
    lock_->setEnabled(c.lockEnabled);
    lock_->setChecked(c.lockChecked);
    // Same order as the radio table in the constructor. If radioChecked matches none of these
    // values, all five are cleared.
    const int types[] = {1, 2, 4, 32, 64};
    for (std::size_t i = 0; i < 5; ++i) {
        radios_[i]->setEnabled(c.radiosOn);
        radios_[i]->setChecked(c.radioChecked == types[i]);
    }
    for (int i = 0; i < ui::kModalityCount; ++i) {
        QCheckBox* box = modalities_[static_cast<std::size_t>(i)];
        box->setChecked(c.modalityChecks[static_cast<std::size_t>(i)]);
        box->setEnabled(c.modalityEnabled[static_cast<std::size_t>(i)]);
    }
    all_->setChecked(c.allChecked);
    all_->setEnabled(c.allEnabled);
    for (std::size_t i = 0; i < 4; ++i) {
        kit::qt::CBmpTxtButton* b = arrows_[i];
        b->setEnabled(c.arrowEnabled[i]);
        // a key's name on the button's face in place of its arrow
        const QString label = QString::fromStdString(c.arrowLabels[i]);
        // A QToolButton with an arrow type draws the arrow in place of its icon, so it must be
        // NoArrow before a label can show.
        b->setArrowType(label.isEmpty() ? static_cast<Qt::ArrowType>(b->property("arrow").toInt()) : Qt::NoArrow);
        if (label.isEmpty()) b->setIcon(QIcon());
        else b->SetLabel(label);
        b->setText(label);
        b->setToolTip(QString::fromStdString(c.arrowTips[i]));
    }
    syncing_ = false;
}

// ---- the modality pages

ModalityPageWidget::ModalityPageWidget(CModalityToolBarPage& page, QWidget* parent) : QWidget(parent), page_(page) {
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Not offered for this modality:"));
    available_ = MakeTree(this);
    Name(available_, 1025);
    left->addWidget(available_);
    top->addLayout(left);
    auto* middle = new QVBoxLayout;
    add_ = new QPushButton("Add ->", this);
    remove_ = new QPushButton("<- Remove", this);
    // The same ids as on the customisation page, so these object names are unique within one page
    // but not within the sheet; a search by name has to start at the page widget.
    Name(add_, 1003);
    Name(remove_, 1004);
    middle->addStretch();
    middle->addWidget(add_);
    middle->addWidget(remove_);
    middle->addStretch();
    top->addLayout(middle);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel("Offered (ticked: chosen automatically):"));
    current_ = MakeTree(this);
    Name(current_, 1024);
    right->addWidget(current_);
    top->addLayout(right);
    QObject::connect(add_, &QPushButton::clicked, this, [this] {
        page_.OnAdd();
        Sync();
    });
    QObject::connect(remove_, &QPushButton::clicked, this, [this] {
        page_.OnRemove();
        Sync();
    });
    for (QTreeWidget* tree : {current_, available_}) {
        // One handler serves both trees; the captured pointer decides which side of the model
        // receives the path.
        QObject::connect(tree, &QTreeWidget::currentItemChanged, this, [this, tree](QTreeWidgetItem* item) {
            if (syncing_) return;
            (tree == current_ ? page_.current : page_.available).selected = PathOf(*tree, item);
            page_.UpdateButtons(false);
            Sync();
        });
    }
    // the user's click on a check box or Space: the page decides what the check shows
    QObject::connect(current_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        if (syncing_) return;
        const TreePath path = PathOf(*current_, item);
        // The toggle is put off until the event loop runs again, because Sync deletes the items
        // and the tree is still busy with this one while it emits itemChanged. The path is
        // captured by value for the same reason. With this as context, Qt drops the call if the
        // widget is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, path] {
                page_.OnToggleAutoSelect(true, path);
                Sync();
            },
            Qt::QueuedConnection);
    });
}

bool ModalityPageWidget::eventFilter(QObject* watched, QEvent* event) { return QWidget::eventFilter(watched, event); }

void ModalityPageWidget::Sync() {
    syncing_ = true;
    ShowTree(*current_, page_.current, page_.Images(), true);
    ShowTree(*available_, page_.available, page_.Images(), false);
    add_->setEnabled(page_.AddEnabled());
    remove_->setEnabled(page_.RemoveEnabled());
    syncing_ = false;
}

// ---- the sheet

CToolBarPropSheet::CToolBarPropSheet(ui::CToolBarManager& manager, PageHost& frame, const QString& caption, QWidget* parent,
                                     int firstPage)
    : QDialog(parent), frame_(frame) {
    setObjectName("ToolBarPropSheet");
    setWindowTitle(caption);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);
    // The models receive the sheet as host while it is still being built. Calls forwarded to
    // frame_ work already, but apply_ is assigned further down, so a model must not call
    // SetModified from its constructor.
    customize_ = std::make_unique<CToolBarCustomizeDlg>(manager, static_cast<PageHost&>(*this));
    customizeWidget_ = new CustomizePageWidget(*customize_, tabs_);
    tabs_->addTab(customizeWidget_, "Customize");
    for (const PageModality& m : ToolbarPageModalities) {
        // Each model lives behind its own pointer, so its address stays the same when the vector
        // grows and the widget's reference remains valid.
        modalityPages_.push_back(std::make_unique<CModalityToolBarPage>(manager, static_cast<PageHost&>(*this), m.textId));
        auto* widget = new ModalityPageWidget(*modalityPages_.back(), tabs_);
        modalityWidgets_.push_back(widget);
        tabs_->addTab(widget, QString::fromStdString(modalityPages_.back()->Caption()));
    }
    // Sized after the last addTab, so that there is a flag for each tab.
    activated_.assign(static_cast<std::size_t>(tabs_->count()), false);
    auto* box = new QDialogButtonBox(this);
    ok_ = box->addButton(QDialogButtonBox::Ok);
    cancel_ = box->addButton(QDialogButtonBox::Cancel);
    apply_ = box->addButton(QDialogButtonBox::Apply);
    apply_->setEnabled(false);
    layout->addWidget(box);
    // The call is virtual, so the sheet's own accept runs; the same goes for reject.
    QObject::connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    QObject::connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    // A page number out of range goes to the nearest tab: with 15 tabs, 20 becomes 14 and -1
    // becomes 0.
    tabs_->setCurrentIndex(std::clamp(firstPage, 0, tabs_->count() - 1));
    // Called by hand, since setCurrentIndex emits nothing when the tab is already current. The
    // signal is connected afterwards, so the first page is not activated twice.
    Activate(tabs_->currentIndex());
    QObject::connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { Activate(index); });
}

CToolBarPropSheet::~CToolBarPropSheet() = default;

void CToolBarPropSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // the bar's own buttons first
    if (tabs_->currentIndex() == 0) customizeWidget_->CurrentTree()->setFocus();
}

// OnSetActive comes before Sync, so that the widget shows the state the model has after it. An
// index of -1, which Qt sends for a tab widget without tabs, is ignored.
void CToolBarPropSheet::Activate(int index) {
    if (index < 0) return;
    activated_[static_cast<std::size_t>(index)] = true;
    if (index == 0) {
        customize_->OnSetActive();
        customizeWidget_->Sync();
    } else {
        modalityPages_[static_cast<std::size_t>(index - 1)]->OnSetActive();
        modalityWidgets_[static_cast<std::size_t>(index - 1)]->Sync();
    }
}

// The visited modality pages apply first, in tab order, and the customisation page last, whether
// or not it was visited. The sheet stays open, and the button waits for the next SetModified.
void CToolBarPropSheet::Apply() {
    for (std::size_t i = 1; i < activated_.size(); ++i)
        if (activated_[i]) modalityPages_[i - 1]->OnApply();
    customize_->OnApply();
    apply_->setEnabled(false);
}

void CToolBarPropSheet::accept() {
    customize_->OnOK();
    QDialog::accept();
}

// Escape and the window's close button end here as well as Cancel, so the model's OnCancel runs in
// these cases too.
void CToolBarPropSheet::reject() {
    customize_->OnCancel();
    QDialog::reject();
}

std::optional<PageHost::Accelerator> CToolBarPropSheet::AskAccelerator() {
    CToolBarSetAccelDlg dialog(this);
    dialog.exec();
    // The test is on done and not on the text, because an empty text with done set is an answer as
    // well.
    if (!dialog.done) return std::nullopt;
    return Accelerator{dialog.keyText, dialog.ctrl, dialog.alt, dialog.shift};
}

// The dialog's callbacks capture the sheet, which is fine because the dialog ends with this
// function. After Cancel the result is -1.
int CToolBarPropSheet::AskMouseMoveKey(const std::string& prompt) {
    CSetMouseButtonMapDlg dialog(
        QString::fromStdString(prompt), [this](const std::string& text) { Message(text, false); },
        [this](unsigned id) { return Text(id); }, this);
    dialog.exec();
    return dialog.GetKey();
}

// The frame says it, over whatever dialog of the sheet is open.
void CToolBarPropSheet::Message(const std::string& text, bool stop) { frame_.Message(text, stop); }

// Called by the models through PageHost; the frame is told as well, after Apply has been enabled.
void CToolBarPropSheet::SetModified() {
    apply_->setEnabled(true);
    frame_.SetModified();
}

}  // namespace korvia::viewer::customize::qt
