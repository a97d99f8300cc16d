/*
 * Builds the main window and connects its toolbar, menu, keys and dropped files to the data-set
 * model. Commands that change the rows do so in the data-set model first and then reset the Qt
 * model, because the view's indexes may point at rows that are gone. Sorting and deleting run
 * inside the grid's Rebuild, which opens the same nodes again afterwards. Long work runs on the
 * GUI thread and reports to the waiting dialog, which lets the windows draw in between.
 */
#include "InspectorWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>

#include "EditParsing.h"
#include "korvia/platform/DataRoot.h"

#include <cstdio>
#include <filesystem>

namespace korvia::taginspector {

InsertDialog::InsertDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Insert a new tag");
    auto* layout = new QFormLayout(this);
    group_ = new QLineEdit(this);
    element_ = new QLineEdit(this);
    type_ = new QComboBox(this);
    // The entries come from the same class as LookupTag's results, so that Lookup can select one
    // by its exact text.
    for (const auto& entry : DataSetModel::InsertTypeEntries()) type_->addItem(QString::fromStdString(entry));
    description_ = new QLabel(this);
    layout->addRow("Group", group_);
    layout->addRow("Element", element_);
    layout->addRow("TypeCode", type_);
    layout->addRow("Alternative typecode", description_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The button box owns the button; the pointer is kept so that Lookup can enable or disable it.
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addRow(buttons);
    // The fields take at most four hexadecimal digits.
    group_->setMaxLength(4);
    element_->setMaxLength(4);
    connect(group_, &QLineEdit::textChanged, this, [this] { Lookup(); });
    connect(element_, &QLineEdit::textChanged, this, [this] { Lookup(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Has to come last, as it uses the OK button, the label and the type list. With both fields
    // empty it shows the prompt to enter group and element.
    Lookup();
}

// Runs at every change of either field, with both texts. A type the user picked by hand is
// replaced when the group or element changes afterwards.
void InsertDialog::Lookup() {
    auto result = DataSetModel::LookupTag(group_->text().toStdString(), element_->text().toStdString());
    ok_->setEnabled(result.okEnabled);
    description_->setText(QString::fromStdString(result.description));
    // The list is not editable, so a text that matches no entry leaves the selection as it is.
    type_->setCurrentText(QString::fromStdString(result.typeEntry));
}

QString InsertDialog::Group() const { return group_->text(); }
QString InsertDialog::Element() const { return element_->text(); }
QString InsertDialog::Type() const { return type_->currentText(); }
// Clearing a filled field fires textChanged and so runs Lookup, which brings the OK button and the
// description back in line with the empty fields.
void InsertDialog::Clear() {
    group_->clear();
    element_->clear();
}

WaitingDialog::WaitingDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Not modal, and opened with show() rather than exec(), so that Show returns and the work can
    // go on.
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    text = new QLabel(this);
    text->setMinimumWidth(260);
    bar = new QProgressBar(this);
    bar->setRange(0, 100);
    bar->setValue(0);
    layout->addWidget(text);
    layout->addWidget(bar);
}

// User input is left in the queue: a click on Open or a key handled here would start another
// command in the middle of the running one.
void WaitingDialog::Paint() {
    // the work runs on this thread: let the window draw before it goes on
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// The text is kept in base_ because SetPercent builds the label from it again each time. The bar
// goes back to 0 before the window appears, so no old percentage is seen.
void WaitingDialog::Show(const std::string& t, bool withBar) {
    base_ = t;
    text->setText(QString::fromStdString(t));
    bar->setValue(0);
    bar->setVisible(withBar);
    ++shown;
    show();
    raise();
    Paint();
}

void WaitingDialog::SetPercent(int percent) {
    bar->setValue(std::min(percent, 100));  // rows inside sequences count too: it can pass 100
    // With "Processing" as base, 42 gives "Processing..  42%". At 130 the bar stays full while the
    // label says 130%. The longest int needs 17 characters with the end zero, so 32 are enough.
    char tail[32];
    std::snprintf(tail, sizeof tail, "..  %d%%", percent);
    text->setText(QString::fromStdString(base_ + tail));
    Paint();
}

void WaitingDialog::Hide() { hide(); }

// model_ is declared before message_ and is therefore built while the parameter is still whole.
// With the members the other way round it would be given a function already moved from.
InspectorWindow::InspectorWindow(int applicationID, DataSetModel::MessageSink message)
    : model_(applicationID, message), message_(std::move(message)) {
    setWindowTitle("Korvia DICOM Dump");
    setAcceptDrops(true);
    resize(1100, 760);  // a normal-sized window; -max asks for the whole screen
    // The model has a parent and a unique_ptr. The pointer, a member, goes before the base class
    // deletes its children, and a deleted QObject leaves its parent's list, so it is deleted once.
    items_ = std::make_unique<DataSetItemModel>(model_, this);
    waiting_ = new WaitingDialog(this);
    // The dialog is a child widget and goes with the base class, after model_, so the model's sink
    // outlives it.
    model_.SetProgressSink(waiting_);

    auto* tabs = new QTabWidget(this);
    grid_ = new TreeGridView(tabs);
    grid_->setIconSize(QSize(16, 16));
    grid_->deleteRow = [this](const QModelIndex& index) { return DeleteSelected(index); };
    grid_->setModel(items_.get());
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked);
    grid_->setDragEnabled(false);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The header has sections only once the view has a model, so the widths are set after
    // setModel.
    for (int c = 0; c < kColumns; ++c) grid_->header()->resizeSection(c, ColumnAt(c).width);
    grid_->header()->setSectionsClickable(true);
    grid_->header()->setSortIndicatorShown(true);
    // By the time sectionClicked arrives the header has already moved or turned its sort
    // indicator, so the order read here is the new one.
    connect(grid_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        grid_->Rebuild([&] {
            model_.SortByColumn(column, grid_->header()->sortIndicatorOrder() == Qt::AscendingOrder);
            items_->Rebuilt();
        });
    });
    connect(grid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { ShowMenu(p); });
    tabs->addTab(grid_, "File listing");
    setCentralWidget(tabs);

    auto* files = addToolBar("File");
    auto* open = files->addAction("Open");
    open->setShortcut(QKeySequence("Ctrl+O"));
    open->setToolTip("Open a DICOM file  ( Ctrl + O)");
    connect(open, &QAction::triggered, this, [this] {
        QString path = QFileDialog::getOpenFileName(this, {}, {}, "DICOM files (*.dcm);;All Files (*)");
        if (!path.isEmpty()) OpenFile(path);
    });
    auto* save = files->addAction("Save As");
    save->setShortcut(QKeySequence("Ctrl+S"));
    save->setToolTip("Save As ....  ( Ctrl + S )");
    connect(save, &QAction::triggered, this, [this] {
        QString path = QFileDialog::getSaveFileName(this, {}, filePath_, "DICOM files (*.dcm);;All Files (*)");
        if (!path.isEmpty()) SaveAs(path);
    });
    auto* reload = files->addAction("Reload");
    reload->setShortcut(QKeySequence("Ctrl+R"));
    reload->setToolTip("Reload current DICOM file  ( Ctrl + R )");
    connect(reload, &QAction::triggered, this, [this] { Reload(); });
    auto* modes = addToolBar("Mode");
    editAction_ = modes->addAction("Edit");
    editAction_->setCheckable(true);
    editAction_->setToolTip("Toggle between EDIT/VIEW mode");
    connect(editAction_, &QAction::toggled, this, [this](bool on) { model_.SetEditMode(on); });
    // One dialog serves every insertion, which is why ShowMenu clears it after each use.
    insert_ = new InsertDialog(this);

    auto* help = menuBar()->addMenu("&Help");
    about_ = help->addAction("&About Korvia DICOM Dump...");
    connect(about_, &QAction::triggered, this, [this] {
        QMessageBox box(this);
        box.setWindowTitle("About TagInspector");
        box.setText("TagInspector Version 1.0");
        box.setIconPixmap(windowIcon().pixmap(32, 32));
        box.exec();
    });
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, [this] { ShowHelp(); });
}

// A page that does not exist and a desktop that will not open it end alike, in the message and
// false. The error_code form of exists() does not throw, and an empty message_ is tested because
// calling it would.
bool InspectorWindow::ShowHelp() {
    std::error_code ec;
    const std::filesystem::path page = platform::ShareDir() / "help" / "Korvia.html";
    if (std::filesystem::exists(page, ec) &&
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page.string()))))
        return true;
    if (message_)
        message_("TagInspector", "Cannot find the Korvia.chm file. Check to see if the file exists in your Korvia "
                                 "installation directory.  If it doesn't, you need to install it.");
    return false;
}

// The row is looked up before the change, since index and row are both dead once the deletion
// succeeds. A refused deletion resets nothing.
bool InspectorWindow::DeleteSelected(const QModelIndex& index) {
    Row* row = items_->RowAt(index);
    if (!row) return false;
    bool removed = false;
    grid_->Rebuild([&] {
        removed = model_.DeleteRow(*row);
        if (removed) items_->Rebuilt();
    });
    return removed;
}

void InspectorWindow::OpenFile(const QString& path) {
    model_.LoadFile(path.toStdString());
    // Runs after a failed load as well: that load has emptied the rows, and the view would
    // otherwise keep indexes to deleted ones.
    items_->Rebuilt();
    filePath_ = path;
    setWindowTitle("Korvia DICOM Dump [" + QFileInfo(path).fileName() + "]");
}

void InspectorWindow::SaveAs(const QString& path) {
    // A failed save leaves path and title alone, so both go on naming the file shown.
    if (!model_.SaveAs(path.toStdString())) return;
    filePath_ = path;
    setWindowTitle("Korvia DICOM Dump [" + QFileInfo(path).fileName() + "]");
}

void InspectorWindow::Reload() {
    if (model_.Reload()) items_->Rebuilt();
}

// Goes through the action, so that the button shows the mode and its toggled signal passes it to
// the model. Setting the state it already has emits nothing.
void InspectorWindow::SetEditMode(bool on) { editAction_->setChecked(on); }

void InspectorWindow::InsertTag(const QString& group, const QString& element, const QString& type) {
    Row* selected = items_->RowAt(grid_->currentIndex());
    if (!selected) return;
    Row* added = model_.InsertTag(selected, group.toStdString(), element.toStdString(), type.toStdString());
    items_->Rebuilt();
    if (added) {
        // Asked for only after Rebuilt, because the reset makes every earlier index invalid and
        // clears the current one.
        QModelIndex index = items_->IndexOf(added);
        grid_->setCurrentIndex(index);
        grid_->scrollTo(index);
    }
}

void InspectorWindow::ShowMenu(const QPoint& position) {
    QModelIndex index = grid_->indexAt(position);
    Row* row = items_->RowAt(index);
    if (!row) return;
    QMenu menu(this);
    QAction* tag = menu.addAction("Insert a tag");
    QAction* item = menu.addAction("Insert an item");
    tag->setEnabled(false);
    item->setEnabled(false);
    // A row whose first column is no tag, such as "Frame", leaves both entries disabled.
    if (ParseTagText(row->text[kTagColumn]).isTag) {
        const std::string& type = row->text[kTypeColumn];
        // An "LO" row enables the tag entry only, an "SQ" row the item entry only, and an "OB" row
        // both.
        bool binary = type == "UT" || type == "UN" || type == "OB" || type == "OW" || type == "OL" || type == "OF";
        tag->setEnabled(type != "SQ");
        item->setEnabled(type == "SQ" || binary);
    }
    // InsertTag works from the current row, not from the place of the click, so the clicked row is
    // made current first.
    grid_->setCurrentIndex(index);
    if (menu.exec(grid_->viewport()->mapToGlobal(position)) != tag) return;
    if (insert_->exec() == QDialog::Accepted) InsertTag(insert_->Group(), insert_->Element(), insert_->Type());
    // Also after Cancel, so that the next use starts with empty fields.
    insert_->Clear();
}

void InspectorWindow::keyPressEvent(QKeyEvent* event) {
    // Escape and Enter do not close the window.
    if (event->key() == Qt::Key_Escape) return;
    QMainWindow::keyPressEvent(event);
}

void InspectorWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Without this acceptance Qt would not deliver the drop. Only the first of several dropped
    // files is opened, and only if it is local.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void InspectorWindow::dropEvent(QDropEvent* event) {
    const auto urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.front().isLocalFile()) OpenFile(urls.front().toLocalFile());
}

}  // namespace korvia::taginspector
