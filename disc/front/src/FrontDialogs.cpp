/*
 * Shows the setup, layout, disk space and message windows with Qt and leaves the rules to model
 * classes: widgets hand over what the user entered, ask the model what is allowed, and redraw from
 * its answer. MakeQtMessages and MakeQtDialogs give out the entry points; RunSetup and
 * RunSpaceCheck then run a modal dialog on a model the caller owns. The setup dialog moves its
 * state with Pull and Push around model calls, while the other-files page redraws from callbacks
 * it hangs on its model. Flags mark the moments when code changes the widgets, so that those
 * changes are not taken for user input. Tree rows carry the address of their model object, so rows
 * have to be rebuilt when the objects are replaced.
 */
#include "FrontDialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>
#include <initializer_list>

#include "FileSystem.h"
#include "OtherFiles.h"
#include "SetupModel.h"
#include "SpaceCheck.h"

namespace korvia::disc {
namespace {

// Reads the bytes as UTF-8, so model strings have to be UTF-8 for names outside ASCII to show
// correctly.
QString Q(const std::string& text) { return QString::fromStdString(text); }

class QtMessages : public IFrontMessages {
public:
    // Blocks in a nested event loop until the user closes the box, so timers and socket notifiers
    // can still run before it returns. An icon value other than Error, Warning or Info shows no
    // icon.
    void Tell(const std::string& text, Icon icon) override {
        QMessageBox box(QApplication::activeWindow());
        box.setWindowTitle(QStringLiteral("Korvia"));
        box.setText(Q(text));
        box.setIcon(icon == Error ? QMessageBox::Critical : icon == Warning ? QMessageBox::Warning
                    : icon == Info  ? QMessageBox::Information
                                    : QMessageBox::NoIcon);
        box.exec();
    }
    // True only for Yes. Escape and closing the window count as No, since No is the only button
    // with a rejecting role. With noDefault set, Enter answers No as well.
    bool Ask(const std::string& text, bool noDefault) override {
        QMessageBox box(QApplication::activeWindow());
        box.setWindowTitle(QStringLiteral("Korvia"));
        box.setText(Q(text));
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(noDefault ? QMessageBox::No : QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes;
    }
};

// Works on a CLayoutManager that it only refers to, so the manager has to outlive the dialog. The
// manager holds the names, the selection and the typed name; Fill copies them to the widgets and
// Update sends the typed name back.
class CLayoutMgrDlg : public QDialog {
public:
    CLayoutMgrDlg(CLayoutManager& manager, QWidget* parent) : QDialog(parent), manager_(manager) {
        setWindowTitle(Q(FrontText(19000)));
        list_ = new QComboBox(this);
        name_ = new CEditWindowsFileName(this);
        auto* remove = new QPushButton(Q(FrontText(19001)), this);
        auto* create = new QPushButton(Q(FrontText(19002)), this);
        auto* clone = new QPushButton(Q(FrontText(19003)), this);
        auto* rename = new QPushButton(Q(FrontText(19004)), this);
        auto* close = new QPushButton(Q(FrontText(19005)), this);
        // Buttons in a QDialog are auto-default, and such a button handles Enter itself while it
        // has focus, before keyPressEvent below could drop the key. Both steps are needed to keep
        // Enter from clicking anything.
        for (QPushButton* b : {remove, create, clone, rename, close}) b->setAutoDefault(false);
        auto* grid = new QGridLayout(this);
        grid->addWidget(new QLabel(Q(FrontText(19006)), this), 0, 0);
        grid->addWidget(list_, 0, 1);
        grid->addWidget(name_, 1, 1);
        grid->addWidget(remove, 0, 2);
        grid->addWidget(create, 1, 2);
        grid->addWidget(clone, 2, 2);
        grid->addWidget(rename, 3, 2);
        grid->addWidget(close, 4, 2);
        // Update addresses these by position: 0 create, 1 remove, 2 rename, 3 clone. This differs
        // from the order on screen, so change both places together.
        buttons_ = {create, remove, rename, clone};
        // Fill reads the manager's names and selection, so Open comes first. The signals are
        // connected after that, which keeps this first fill from calling back into the manager.
        manager_.Open();
        Fill();
        connect(name_, &QLineEdit::textChanged, this, [this] { Update(); });
        // Update follows Select because the selection can change which buttons apply. It also
        // writes the edit's text back to the manager, so a name typed before the choice stays in
        // force.
        connect(list_, &QComboBox::currentIndexChanged, this, [this](int i) {
            manager_.Select(i);
            Update();
        });
        // Runs one manager operation on the name now in the edit, then reloads the widgets whether
        // it returned true or false. The lambdas below copy run, because the local itself is gone
        // once the constructor returns.
        auto run = [this](bool (CLayoutManager::*op)()) {
            manager_.SetNameText(name_->text().toStdString());
            (manager_.*op)();
            Fill();
        };
        connect(create, &QPushButton::clicked, this, [run] { run(&CLayoutManager::OnNew); });
        connect(remove, &QPushButton::clicked, this, [run] { run(&CLayoutManager::OnRemove); });
        connect(rename, &QPushButton::clicked, this, [run] { run(&CLayoutManager::OnRename); });
        connect(clone, &QPushButton::clicked, this, [run] { run(&CLayoutManager::OnClone); });
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Enter presses no button and keeps the dialog open.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
        QDialog::keyPressEvent(event);
    }

private:
    void Fill() {
        // Without the blocker, refilling would look like a user's choice: clear() reports index -1
        // and the first addItem reports 0, and both would go to Select before Selection() is read
        // below. A selection of 2 could then be lost.
        QSignalBlocker block(list_);
        list_->clear();
        for (const std::string& n : manager_.Names()) list_->addItem(Q(n));
        list_->setCurrentIndex(manager_.Selection());
        name_->setText(Q(manager_.NameText()));
        // Called explicitly because setText emits nothing when the text is unchanged, and the
        // button states may still differ after an operation.
        Update();
    }
    void Update() {
        // The name goes to the manager before the states are asked for, so that the answers belong
        // to the text on screen.
        manager_.SetNameText(name_->text().toStdString());
        buttons_[0]->setEnabled(manager_.NewEnabled());
        buttons_[1]->setEnabled(manager_.RemoveEnabled());
        buttons_[2]->setEnabled(manager_.RenameEnabled());
        buttons_[3]->setEnabled(manager_.CloneEnabled());
    }
    CLayoutManager& manager_;
    QComboBox* list_;
    CEditWindowsFileName* name_;
    std::vector<QPushButton*> buttons_;
};

// Shows the figures of a CSpaceCheck and turns its outcome into the dialog result. Both Continue
// and Cancel go through Finish, so the check has the last word on whether the window closes.
class CHDSpaceDlg : public QDialog {
public:
    explicit CHDSpaceDlg(CSpaceCheck& check) : check_(check) {
        setWindowTitle(Q(FrontText(19007)));
        auto* form = new QFormLayout;
        // Loops over the addresses of the member pointers, so each pass creates an edit and stores
        // it in the member itself. This has to run before the rows are added and before Show.
        for (QLineEdit** e : {&required_, &free_, &below_}) {
            *e = new QLineEdit(this);
            (*e)->setReadOnly(true);
        }
        form->addRow(Q(FrontText(19008)), required_);
        form->addRow(Q(FrontText(19009)), free_);
        form->addRow(Q(FrontText(19010)), below_);
        auto* recheck = new QPushButton(Q(FrontText(19011)), this);
        auto* cancel = new QPushButton(Q(FrontText(19012)), this);
        auto* go = new QPushButton(Q(FrontText(19013)), this);
        go->setDefault(true);
        auto* row = new QHBoxLayout;
        row->addWidget(recheck);
        row->addWidget(cancel);
        row->addWidget(go);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addLayout(row);
        connect(recheck, &QPushButton::clicked, this, [this] {
            // OnRecheck runs first; Show then rereads all three texts, as the edits keep no link
            // to the check.
            check_.OnRecheck();
            Show();
        });
        connect(go, &QPushButton::clicked, this, [this] { Finish(check_.OnContinue()); });
        // reject is virtual, so this reaches the override below and asks the check, just as Escape
        // and the window's close button do.
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        Show();
    }
    // Any outcome other than Ok or Cancel leaves the dialog open. The base class reject is named
    // explicitly because a plain reject() would enter the override, call OnCancel again and come
    // back here without end.
    void Finish(CSpaceCheck::Outcome outcome) {
        if (outcome == CSpaceCheck::Ok) accept();
        else if (outcome == CSpaceCheck::Cancel) QDialog::reject();
    }

protected:
    void reject() override { Finish(check_.OnCancel()); }

private:
    void Show() {
        required_->setText(Q(check_.RequiredText()));
        free_->setText(Q(check_.FreeText()));
        below_->setText(Q(check_.BelowHighwaterText()));
    }
    CSpaceCheck& check_;
    QLineEdit *required_, *free_, *below_;
};

// Keeps a reference to the messages object and passes it to the setup dialog, so that object has
// to live at least as long as this one.
class QtDialogs : public IFrontDialogs {
public:
    explicit QtDialogs(IFrontMessages& messages) : messages_(messages) {}
    bool RunSetup(CSetupModel& model) override {
        // The cast gives null when there is no application object or only a QCoreApplication.
        // Widgets cannot be created then, so the call returns false, which the caller cannot tell
        // from a cancelled dialog.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
        CCDSetupDlg dialog(model, messages_);
        return dialog.exec() == QDialog::Accepted;
    }
    bool RunSpaceCheck(CSpaceCheck& check) override {
        // The check may settle the matter alone: Ok and Cancel return at once and need no
        // QApplication. Only another outcome opens the dialog, whose constructor reads the
        // figures, so OnInit has to come before it.
        CSpaceCheck::Outcome first = check.OnInit();
        if (first == CSpaceCheck::Ok) return true;
        if (first == CSpaceCheck::Cancel) return false;
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
        CHDSpaceDlg dialog(check);
        return dialog.exec() == QDialog::Accepted;
    }

private:
    IFrontMessages& messages_;
};

}  // namespace

// Escape and closing the window count as Cancel and give false.
bool AskRetryBox(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Korvia"), Q(text), QMessageBox::Retry | QMessageBox::Cancel,
                    QApplication::activeWindow());
    return box.exec() == QMessageBox::Retry;
}

std::unique_ptr<IFrontMessages> MakeQtMessages() { return std::make_unique<QtMessages>(); }
// The returned object refers to messages without owning it; keep messages alive until the dialogs
// object is destroyed.
std::unique_ptr<IFrontDialogs> MakeQtDialogs(IFrontMessages& messages) { return std::make_unique<QtDialogs>(messages); }

void CEditWindowsFileName::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    // The test for 0x80 comes before the cast because narrowing to char could turn a harmless
    // letter into a refused one: U+013C would become 0x3C, which is '<'. Keys that give no text,
    // such as the arrows, fail the size test and go to the base class.
    if (text.size() == 1 && text[0].unicode() < 0x80 && IsRefusedNameChar(static_cast<char>(text[0].unicode()))) {
        // Accepting the event keeps the refused key from travelling on to the parent widget.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// ---- other-files page ------------------------------------------------------------------------

COtherFilesPage::COtherFilesPage(COtherFilesModel& model, IFrontMessages& messages, QWidget* parent)
    : QWidget(parent), model_(model), messages_(messages) {
    structures_ = new QComboBox(this);
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    layout_ = new QPushButton(Q(FrontText(19006)), this);
    addFolder_ = new QPushButton(Q(FrontText(19014)), this);
    copyFolder_ = new QPushButton(Q(FrontText(19015)), this);
    removeFolder_ = new QPushButton(Q(FrontText(19016)), this);
    copyFiles_ = new QPushButton(Q(FrontText(19017)), this);
    removeFile_ = new QPushButton(Q(FrontText(19018)), this);
    emptyFolder_ = new QPushButton(Q(FrontText(19019)), this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(Q(FrontText(19006)), this));
    top->addWidget(structures_, 1);
    top->addWidget(layout_);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(new QLabel(Q(FrontText(19020)), this));
    for (QPushButton* b : {addFolder_, copyFolder_, removeFolder_}) buttons->addWidget(b);
    buttons->addWidget(new QLabel(Q(FrontText(19021)), this));
    for (QPushButton* b : {copyFiles_, removeFile_, emptyFolder_}) buttons->addWidget(b);
    buttons->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addWidget(tree_, 1);
    middle->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle);
    setAcceptDrops(true);

    // The model's tree reports its changes through this callback, and the page then redraws as a
    // whole. The callbacks capture this, so the destructor has to clear them.
    model_.Tree().onChanged = [this] { Refresh(); };
    model_.Tree().onWatchError = [this](const std::string& text) { messages_.Tell(text, IFrontMessages::None); };
    // Delete on an item removes it as its button would; the structure's root stays.
    auto* del = new QShortcut(QKeySequence::Delete, tree_);
    connect(del, &QShortcut::activated, this, [this] {
        const auto* item = model_.Tree().GetSelectedEntry();
        if (!item || item == model_.Tree().GetRootItem()) return;
        if (item->isFolder) model_.RemoveFolder();
        else model_.RemoveSelectedFile();
    });
    model_.onListChanged = [this] { RebuildList(); };
    // rebuilding_ filters out the changes RebuildList makes itself, and the empty name is what the
    // combo reports when it has no current entry. What is left is a choice by the user.
    connect(structures_, &QComboBox::currentTextChanged, this, [this](const QString& name) {
        if (!rebuilding_ && !name.isEmpty()) model_.ChooseStructure(name.toStdString());
    });
    // Passes the user's selection to the model by the item address stored in the row. While
    // RebuildTree runs, clear() and setCurrentItem also move the current row, and the flag keeps
    // those moves from overwriting the model's selection.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (rebuilding_) return;
        model_.Tree().SelectItem(item ? reinterpret_cast<CDirTreeCtrl::Item*>(item->data(0, Qt::UserRole).value<quintptr>())
                                      : nullptr);
        UpdateButtons();
    });
    connect(layout_, &QPushButton::clicked, this, [this] {
        CLayoutManager manager(model_, messages_);
        // Declared after the manager, so it is destroyed first and its reference stays valid for
        // its whole life.
        CLayoutMgrDlg dialog(manager, this);
        dialog.exec();
    });
    connect(addFolder_, &QPushButton::clicked, this, [this] {
        const auto* item = model_.Tree().GetSelectedEntry();
        if (!item) return;
        QDialog dialog(this);
        dialog.setWindowTitle(Q(FrontText(19022)));
        auto* edit = new CEditWindowsFileName(&dialog);
        auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        auto* l = new QVBoxLayout(&dialog);
        l->addWidget(new QLabel(Q(FrontText(19023)), &dialog));
        l->addWidget(edit);
        l->addWidget(box);
        // The path is copied because exec() below keeps handling events, including those of the
        // folder watcher, so the item pointer is not relied on once the dialog is open.
        std::string parent = item->path;
        // An empty string from CreateFolder means success. On an error the dialog stays open with
        // the typed name, so the user can correct it. Capturing by reference works because exec()
        // returns before these locals go out of scope.
        connect(box, &QDialogButtonBox::accepted, &dialog, [&] {
            std::string error = model_.CreateFolder(parent, edit->text().toStdString());
            if (error.empty()) dialog.accept();
            else messages_.Tell(error, IFrontMessages::Warning);
        });
        connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        dialog.exec();
    });
    connect(copyFiles_, &QPushButton::clicked, this, [this] {
        // Cancelling gives an empty list, which still goes to CopyFilesIn. The folder picker below
        // reports a cancel as an empty string and is tested for it.
        QStringList files = QFileDialog::getOpenFileNames(this);
        std::vector<std::string> paths;
        for (const QString& f : files) paths.push_back(f.toStdString());
        model_.CopyFilesIn(paths);
    });
    connect(copyFolder_, &QPushButton::clicked, this, [this] {
        QString folder = QFileDialog::getExistingDirectory(this, Q(FrontText(kTextCopyFolderTitle)));
        if (!folder.isEmpty()) model_.CopyFolderIn(folder.toStdString());
    });
    connect(emptyFolder_, &QPushButton::clicked, this, [this] { model_.EmptyFolder(); });
    connect(removeFile_, &QPushButton::clicked, this, [this] { model_.RemoveSelectedFile(); });
    connect(removeFolder_, &QPushButton::clicked, this, [this] { model_.RemoveFolder(); });
    // The callbacks only report later changes, so the first state is drawn by hand.
    RebuildList();
    Refresh();
}

// Clears the callbacks that capture this; a later change in the model would otherwise call into a
// destroyed page.
COtherFilesPage::~COtherFilesPage() {
    // The model outlives the page.
    model_.Tree().onChanged = nullptr;
    model_.Tree().onWatchError = nullptr;
    model_.onListChanged = nullptr;
}

void COtherFilesPage::RebuildList() {
    // Filling an empty combo makes its first entry current and emits currentTextChanged. Without
    // the flag, that would choose the first structure in the model before the current one is read
    // below.
    rebuilding_ = true;
    structures_->clear();
    for (const std::string& name : model_.List()) structures_->addItem(Q(name));
    // A combo that is not editable ignores a text missing from its list, so the first entry stays
    // current in that case.
    structures_->setCurrentText(Q(model_.GetCurrentStructure()));
    rebuilding_ = false;
}

// Brings the page in line with the model after a change in the tree. The list is refilled only
// when the combo shows another structure than the model's current one, which spares the refill on
// ordinary file changes.
void COtherFilesPage::Refresh() {
    RebuildTree();
    Watch();
    UpdateButtons();
    if (structures_->currentText() != Q(model_.GetCurrentStructure())) RebuildList();
}

void COtherFilesPage::Watch() {
    int fd = model_.Tree().Watcher().Descriptor();
    // Keeps the notifier while the descriptor is the same. From the initial -1, a descriptor of 7
    // creates a notifier, a second call with 7 does nothing, and a return to -1 deletes it and
    // stops at the test below.
    if (fd == watched_) return;
    delete notifier_;
    notifier_ = nullptr;
    watched_ = fd;
    if (fd < 0) return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    // Readable data on the descriptor means pending folder changes. ProcessChanges handles them,
    // and the tree's onChanged callback leads back to Refresh.
    connect(notifier_, &QSocketNotifier::activated, this, [this] { model_.Tree().ProcessChanges(); });
}

void COtherFilesPage::RebuildTree() {
    rebuilding_ = true;
    tree_->clear();
    QTreeWidgetItem* selected = nullptr;
    // A std::function, because a lambda held in an auto variable cannot call itself by name. Each
    // call adds one row, then the rows of its children beneath it.
    std::function<void(const CDirTreeCtrl::Item&, QTreeWidgetItem*)> add = [&](const CDirTreeCtrl::Item& item,
                                                                               QTreeWidgetItem* parent) {
        auto* w = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
        w->setText(0, Q(item.text));
        // The address is only good while the model keeps this item, so rows must not outlast the
        // items they were built from.
        w->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&item)));
        // The model's selection decides which row becomes current; the old row is gone after
        // clear().
        if (&item == model_.Tree().GetSelectedEntry()) selected = w;
        for (const auto& child : item.children) add(*child, w);
    };
    if (const auto* root = model_.Tree().GetRootItem()) add(*root, nullptr);
    tree_->expandAll();
    if (selected) tree_->setCurrentItem(selected);
    tree_->setEnabled(model_.ButtonStates().tree);
    // Reset only after setCurrentItem, which emits currentItemChanged as well.
    rebuilding_ = false;
}

void COtherFilesPage::UpdateButtons() {
    // Takes all states from one call, so the buttons and the tree show the same moment of the
    // model.
    auto b = model_.ButtonStates();
    addFolder_->setEnabled(b.addFolder);
    copyFiles_->setEnabled(b.copyFiles);
    copyFolder_->setEnabled(b.copyFolder);
    emptyFolder_->setEnabled(b.emptyFolder);
    removeFolder_->setEnabled(b.removeFolder);
    removeFile_->setEnabled(b.removeFile);
    tree_->setEnabled(b.tree);
}

// Accepts only a drag that carries URLs, and only while a structure is open, since there is no
// folder to copy into without a root.
void COtherFilesPage::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && model_.Tree().GetRootItem()) event->acceptProposedAction();
    else event->ignore();
}
// Repeats the test on each move, so a root that disappears during the drag also turns the drop
// down.
void COtherFilesPage::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() && model_.Tree().GetRootItem()) event->acceptProposedAction();
    else event->ignore();
}
void COtherFilesPage::dropEvent(QDropEvent* event) {
    // Dropped files and folders are copied into the selected folder, or into the structure.
    auto* tree = &model_.Tree();
    if (!tree->GetRootItem() || !event->mimeData()->hasUrls()) return;
    // The copy calls below take no target, so the selection is set first. With a file selected,
    // the drop goes to the root of the structure.
    if (!tree->IsFolderItem(tree->GetSelectedEntry())) tree->SelectItem(tree->GetRootItem());
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls()) {
        // URLs that are not local files, such as a web link dragged from a browser, are skipped
        // and the rest is still copied.
        if (!url.isLocalFile()) continue;
        std::string path = url.toLocalFile().toStdString();
        // Folders are copied as they are met, while files are gathered for one call at the end.
        // Dropping a.txt, folder B and c.txt copies B first, then a.txt and c.txt together.
        if (CFileSystem().FolderExists(path)) model_.CopyFolderIn(path);
        else files.push_back(path);
    }
    model_.CopyFilesIn(files);
    event->acceptProposedAction();
}

// ---- setup dialog ----------------------------------------------------------------------------

CCDSetupDlg::CCDSetupDlg(CSetupModel& model, IFrontMessages& messages, QWidget* parent)
    : QDialog(parent), model_(model), messages_(messages) {
    setWindowTitle(Q(FrontText(19024)));
    auto* tabs = new QTabWidget(this);
    auto* imagesPage = new QWidget(tabs);
    images_ = new QTreeWidget(imagesPage);
    images_->setHeaderHidden(true);
    remove_ = new QPushButton(Q(FrontText(19001)), imagesPage);
    removeAll_ = new QPushButton(Q(FrontText(19025)), imagesPage);
    auto* imagesButtons = new QVBoxLayout;
    imagesButtons->addWidget(remove_);
    imagesButtons->addWidget(removeAll_);
    imagesButtons->addStretch();
    auto* imagesLayout = new QHBoxLayout(imagesPage);
    imagesLayout->addWidget(images_, 1);
    imagesLayout->addLayout(imagesButtons);
    tabs->addTab(imagesPage, QStringLiteral("Images"));
    // Hidden, not just disabled, when the model does not allow removal.
    remove_->setVisible(model_.AllowRemoval());
    removeAll_->setVisible(model_.AllowRemoval());

    otherFiles_ = std::make_unique<COtherFilesModel>(messages_);
    // Start comes before the page is created, because the page's constructor reads the list, the
    // tree and the button states right away.
    otherFiles_->Start(&model_);
    otherPage_ = new COtherFilesPage(*otherFiles_, messages_, tabs);
    tabs->addTab(otherPage_, QStringLiteral("Other Files"));

    required_ = new QLineEdit(this);
    capacity_ = new QLineEdit(this);
    required_->setReadOnly(true);
    capacity_->setReadOnly(true);
    auto* figures = new QFormLayout;
    figures->addRow(Q(FrontText(19008)), required_);
    figures->addRow(Q(FrontText(19026)), capacity_);
    auto* left = new QVBoxLayout;
    left->addWidget(tabs, 1);
    left->addLayout(figures);

    // The layout needs no variable: constructed with box as parent, it installs itself there, and
    // callers reach it through box->layout().
    auto group = [this](const QString& title) {
        auto* box = new QGroupBox(title, this);
        new QVBoxLayout(box);
        return box;
    };
    QGroupBox* titleBox = group(Q(FrontText(19027)));
    title_ = new QLineEdit(titleBox);
    // The limit also cuts text set by code: a title of 70 characters in the model shows as 60, and
    // the next Pull stores those 60.
    title_->setMaxLength(60);
    titleBox->layout()->addWidget(title_);
    QGroupBox* anonBox = group(Q(FrontText(19028)));
    auto* anonRow = new QWidget(anonBox);
    auto* anonLayout = new QHBoxLayout(anonRow);
    anonLayout->setContentsMargins(0, 0, 0, 0);
    anonymize_ = new QCheckBox(anonRow);
    anonName_ = new QLineEdit(anonRow);
    anonName_->setMaxLength(60);
    anonLayout->addWidget(anonymize_);
    anonLayout->addWidget(anonName_, 1);
    anonBox->layout()->addWidget(anonRow);
    QGroupBox* packBox = group(Q(FrontText(19029)));
    ihe_ = new QRadioButton(Q(FrontText(19030)), packBox);
    keep_ = new QRadioButton(Q(FrontText(19031)), packBox);
    viewer_ = new QCheckBox(Q(FrontText(19032)), packBox);
    limitProfile_ = new QCheckBox(Q(FrontText(19033)), packBox);
    keyImages_ = new QCheckBox(Q(FrontText(19034)), packBox);
    // The element type is spelled out because radio buttons and check boxes are different pointer
    // types, from which a braced list cannot deduce a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{ihe_, keep_, viewer_, limitProfile_, keyImages_})
        packBox->layout()->addWidget(w);
    QGroupBox* actionBox = group(Q(FrontText(19035)));
    burn_ = new QRadioButton(Q(FrontText(19036)), actionBox);
    cd_ = new QRadioButton(QStringLiteral("CD"), actionBox);
    dvd_ = new QRadioButton(QStringLiteral("DVD"), actionBox);
    removePackage_ = new QCheckBox(Q(FrontText(19037)), actionBox);
    removeOther_ = new QCheckBox(Q(FrontText(19038)), actionBox);
    beep_ = new QCheckBox(Q(FrontText(19039)), actionBox);
    eject_ = new QCheckBox(Q(FrontText(19040)), actionBox);
    autorun_ = new QCheckBox(Q(FrontText(19041)), actionBox);
    create_ = new QRadioButton(Q(FrontText(19042)), actionBox);
    test_ = new QRadioButton(Q(FrontText(19043)), actionBox);
    auto* media = new QHBoxLayout;
    media->addWidget(cd_);
    media->addWidget(dvd_);
    media->addStretch();
    // group() gave the box a QVBoxLayout, so the cast holds. It is needed because QLayout itself
    // has no addLayout.
    auto* actionLayout = static_cast<QVBoxLayout*>(actionBox->layout());
    actionLayout->addWidget(burn_);
    actionLayout->addLayout(media);
    for (QWidget* w : std::initializer_list<QWidget*>{removePackage_, removeOther_, beep_, eject_, autorun_, create_, test_})
        actionLayout->addWidget(w);
    // Radio buttons with the same parent exclude each other by default. The action box holds both
    // the action and the media buttons, so without separate groups choosing CD would clear Burn.
    auto* pack = new QButtonGroup(this);
    pack->addButton(ihe_);
    pack->addButton(keep_);
    auto* action = new QButtonGroup(this);
    for (QRadioButton* b : {burn_, create_, test_}) action->addButton(b);
    auto* mediaGroup = new QButtonGroup(this);
    mediaGroup->addButton(cd_);
    mediaGroup->addButton(dvd_);
    auto* right = new QVBoxLayout;
    for (QGroupBox* b : {titleBox, anonBox, packBox, actionBox}) right->addWidget(b);
    right->addStretch();

    auto* go = new QPushButton(Q(FrontText(19013)), this);
    auto* cancel = new QPushButton(Q(FrontText(19012)), this);
    go->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(go);
    bottom->addWidget(cancel);
    bottom->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(columns);
    outer->addLayout(bottom);

    // Open comes before Push, which copies the model's fields to the widgets, and before the image
    // tree is built. The page is already connected by now, so changes found by ProcessChanges
    // redraw it.
    model_.Open();
    otherFiles_->Tree().ProcessChanges();
    Push();
    BuildImageTree();

    // Wraps a click handler: Pull stores what the widgets show, the handler lets the model adjust
    // it, and Push shows the result, including options the model switched or disabled. The title
    // and name edits have no handler of their own; their text reaches the model with the next
    // Pull.
    auto changed = [this](auto handler) {
        return [this, handler] {
            if (pushing_) return;
            Pull();
            handler();
            Push();
        };
    };
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{ihe_, keep_, viewer_})
        connect(b, &QAbstractButton::clicked, this, changed([this] { model_.OnPackagingOptionChanged(); }));
    connect(keyImages_, &QAbstractButton::clicked, this, changed([this] { model_.OnPackagingOptionChanged(); }));
    connect(burn_, &QAbstractButton::clicked, this, changed([this] { model_.OnBurnToDisc(); }));
    connect(create_, &QAbstractButton::clicked, this, changed([this] { model_.OnCreatePackage(); }));
    connect(test_, &QAbstractButton::clicked, this, changed([this] { model_.OnTestDisc(); }));
    connect(cd_, &QAbstractButton::clicked, this, changed([this] { model_.OnMediaChanged(); }));
    connect(dvd_, &QAbstractButton::clicked, this, changed([this] { model_.OnMediaChanged(); }));
    // Even an empty handler has an effect: ticking the box sets model_.anonymize in Pull, and Push
    // then enables the name edit.
    connect(anonymize_, &QAbstractButton::clicked, this, changed([] {}));
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{limitProfile_, removePackage_, removeOther_, beep_, eject_, autorun_})
        connect(b, &QAbstractButton::clicked, this, changed([] {}));
    connect(remove_, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(removeAll_, &QPushButton::clicked, this, [this] { OnRemoveAll(); });
    connect(go, &QPushButton::clicked, this, [this] { OnContinue(); });
    connect(cancel, &QPushButton::clicked, this, &CCDSetupDlg::reject);
}

// Members are destroyed before the QDialog base deletes child widgets. Left to that order,
// otherFiles_ would go first and the page's destructor would then clear callbacks in a destroyed
// model.
CCDSetupDlg::~CCDSetupDlg() {
    // The page goes before its model.
    delete otherPage_;
    otherPage_ = nullptr;
    // The setup model belongs to the caller and outlasts the dialog, so its link is cleared while
    // otherFiles_ still exists.
    model_.SetOtherFilesPage(nullptr);
}

// Copies user input only. The enabled flags and the space figures go one way, from the model to
// the widgets, and are not read back. Disabled widgets are read like the others.
void CCDSetupDlg::Pull() {
    model_.title = title_->text().toStdString();
    model_.anonymize = anonymize_->isChecked();
    model_.anonymousName = anonName_->text().toStdString();
    model_.conformIHE = ihe_->isChecked();
    model_.keepCompression = keep_->isChecked();
    model_.includeViewer = viewer_->isChecked();
    model_.limitProfile = limitProfile_->isChecked();
    model_.includeKeyImages = keyImages_->isChecked();
    model_.allowAutorun = autorun_->isChecked();
    model_.burn = burn_->isChecked();
    model_.createPackage = create_->isChecked();
    model_.testDisc = test_->isChecked();
    model_.cd = cd_->isChecked();
    model_.dvd = dvd_->isChecked();
    model_.removePackage = removePackage_->isChecked();
    model_.removeOtherFiles = removeOther_->isChecked();
    model_.beepAfter = beep_->isChecked();
    model_.ejectAfter = eject_->isChecked();
}

// Redraws the whole dialog from the model. pushing_ makes the click handlers return early in the
// meantime, so a half-filled dialog is not pulled back.
void CCDSetupDlg::Push() {
    pushing_ = true;
    title_->setText(Q(model_.title));
    anonymize_->setChecked(model_.anonymize);
    anonName_->setText(Q(model_.anonymousName));
    anonName_->setEnabled(model_.anonymize);
    ihe_->setChecked(model_.conformIHE);
    keep_->setChecked(model_.keepCompression);
    viewer_->setChecked(model_.includeViewer);
    limitProfile_->setChecked(model_.limitProfile);
    limitProfile_->setEnabled(model_.limitProfileEnabled);
    keyImages_->setChecked(model_.includeKeyImages);
    keyImages_->setEnabled(model_.keyImagesEnabled);
    autorun_->setChecked(model_.allowAutorun);
    autorun_->setEnabled(model_.autorunEnabled);
    // Qt ignores setChecked(false) on the checked button of an exclusive group; it clears when
    // another one is checked. Going from burn to createPackage, this line changes nothing and the
    // next one moves the mark.
    burn_->setChecked(model_.burn);
    create_->setChecked(model_.createPackage);
    test_->setChecked(model_.testDisc);
    // Burning and the test disc both need a burner; creating a package stays available without
    // one.
    burn_->setEnabled(model_.HasBurners());
    test_->setEnabled(model_.HasBurners());
    cd_->setChecked(model_.cd);
    dvd_->setChecked(model_.dvd);
    removePackage_->setChecked(model_.removePackage);
    removeOther_->setChecked(model_.removeOtherFiles);
    beep_->setChecked(model_.beepAfter);
    eject_->setChecked(model_.ejectAfter);
    // Autorun is left out because it has its own flag, autorunEnabled, set above.
    for (QWidget* w : std::initializer_list<QWidget*>{removePackage_, removeOther_, beep_, eject_, cd_, dvd_})
        w->setEnabled(model_.burnOptionsEnabled);
    required_->setText(Q(model_.RequiredSpaceText()));
    capacity_->setText(Q(model_.CapacityText()));
    pushing_ = false;
}

void CCDSetupDlg::BuildImageTree() {
    images_->clear();
    // A node with an empty label gets no row, and its children are placed under the row above. If
    // a series has no label, its images hang below the study, and the series' TreeItem is the
    // study's row. For a patient without a label the parent is null, so its studies become
    // top-level rows.
    auto add = [this](QTreeWidgetItem* parent, const std::string& label, const NODE* node) -> QTreeWidgetItem* {
        if (label.empty()) return parent;
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(images_);
        item->setText(0, Q(label));
        // The parameter has already converted the pointer to NODE, so casting the number back to
        // const NODE* in OnRemove gives the same address.
        item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
        return item;
    };
    for (auto& p : model_.Tree()) {
        QTreeWidgetItem* pi = add(nullptr, PatientLabel(*p), p.get());
        p->TreeItem = pi;
        for (auto& st : p->StudyNodes) {
            QTreeWidgetItem* sti = add(pi, StudyLabel(*st), st.get());
            st->TreeItem = sti;
            for (auto& se : st->SeriesNodes) {
                QTreeWidgetItem* sei = add(sti, SeriesLabel(*se), se.get());
                se->TreeItem = sei;
                for (auto& im : se->ImageNodes) im->TreeItem = add(sei, ImageLabel(*im), im.get());
            }
        }
    }
    // Depth counts from 0, so patients and studies are opened: series rows are visible and their
    // images stay folded.
    images_->expandToDepth(1);
}

void CCDSetupDlg::OnRemove() {
    QTreeWidgetItem* item = images_->currentItem();
    if (!item) {
        messages_.Tell(FrontText(18003), IFrontMessages::None);
        return;
    }
    if (!messages_.Ask(FrontText(18004), false)) return;
    auto* node = reinterpret_cast<const NODE*>(item->data(0, Qt::UserRole).value<quintptr>());
    bool failed = false;
    // May destroy the node, so neither node nor item is used after this. BuildImageTree then
    // replaces the rows that hold old addresses, and Push updates the space figures.
    RemoveContentNode(model_.Tree(), node, model_, &failed);
    if (failed) messages_.Tell(FrontText(18006), IFrontMessages::Error);
    BuildImageTree();
    Push();
}

void CCDSetupDlg::OnRemoveAll() {
    // The second argument is false, so Yes is the default button and Enter confirms the removal.
    if (!messages_.Ask(FrontText(18005), false)) return;
    RemoveAllContent(model_.Tree(), model_);
    BuildImageTree();
    Push();
}

void CCDSetupDlg::OnContinue() {
    Pull();
    bool done = model_.OnContinue();
    // Push runs even when the model refuses, because OnContinue may have changed fields; the open
    // dialog then shows their present state.
    Push();
    if (done) accept();
}

// Reached from the Cancel button, Escape and the window's close button alike. The model sees the
// current input first, and if OnCancel returns false the dialog stays open.
void CCDSetupDlg::reject() {
    Pull();
    if (model_.OnCancel()) QDialog::reject();
}

}  // namespace korvia::disc
