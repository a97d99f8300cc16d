#include "InspectorWindow.h"

#include <QComboBox>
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

namespace korvia::taginspector {

InsertDialog::InsertDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Insert a new tag");
    auto* layout = new QFormLayout(this);
    group_ = new QLineEdit(this);
    element_ = new QLineEdit(this);
    type_ = new QComboBox(this);
    for (const auto& entry : DataSetModel::InsertTypeEntries()) type_->addItem(QString::fromStdString(entry));
    description_ = new QLabel(this);
    layout->addRow("Group", group_);
    layout->addRow("Element", element_);
    layout->addRow("TypeCode", type_);
    layout->addRow("Alternative typecode", description_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addRow(buttons);
    // The fields take at most four hexadecimal digits.
    group_->setMaxLength(4);
    element_->setMaxLength(4);
    connect(group_, &QLineEdit::textChanged, this, [this] { Lookup(); });
    connect(element_, &QLineEdit::textChanged, this, [this] { Lookup(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Lookup();
}

void InsertDialog::Lookup() {
    auto result = DataSetModel::LookupTag(group_->text().toStdString(), element_->text().toStdString());
    ok_->setEnabled(result.okEnabled);
    description_->setText(QString::fromStdString(result.description));
    type_->setCurrentText(QString::fromStdString(result.typeEntry));
}

QString InsertDialog::Group() const { return group_->text(); }
QString InsertDialog::Element() const { return element_->text(); }
QString InsertDialog::Type() const { return type_->currentText(); }
void InsertDialog::Clear() {
    group_->clear();
    element_->clear();
}

InspectorWindow::InspectorWindow(int applicationID, DataSetModel::MessageSink message)
    : model_(applicationID, std::move(message)) {
    setWindowTitle("Korvia DICOM Dump");
    setAcceptDrops(true);
    items_ = std::make_unique<DataSetItemModel>(model_, this);

    auto* tabs = new QTabWidget(this);
    grid_ = new QTreeView(tabs);
    grid_->setModel(items_.get());
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked);
    grid_->setDragEnabled(false);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    for (int c = 0; c < kColumns; ++c) grid_->header()->resizeSection(c, ColumnAt(c).width);
    grid_->header()->setSectionsClickable(true);
    grid_->header()->setSortIndicatorShown(true);
    connect(grid_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        model_.SortByColumn(column, grid_->header()->sortIndicatorOrder() == Qt::AscendingOrder);
        items_->Rebuilt();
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
    insert_ = new InsertDialog(this);
}

void InspectorWindow::OpenFile(const QString& path) {
    model_.LoadFile(path.toStdString());
    items_->Rebuilt();
    filePath_ = path;
    setWindowTitle("Korvia DICOM Dump [" + QFileInfo(path).fileName() + "]");
}

void InspectorWindow::SaveAs(const QString& path) { model_.SaveAs(path.toStdString()); }

void InspectorWindow::Reload() {
    if (model_.Reload()) items_->Rebuilt();
}

void InspectorWindow::SetEditMode(bool on) { editAction_->setChecked(on); }

void InspectorWindow::InsertTag(const QString& group, const QString& element, const QString& type) {
    Row* selected = items_->RowAt(grid_->currentIndex());
    if (!selected) return;
    Row* added = model_.InsertTag(selected, group.toStdString(), element.toStdString(), type.toStdString());
    items_->Rebuilt();
    if (added) {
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
    if (ParseTagText(row->text[kTagColumn]).isTag) {
        const std::string& type = row->text[kTypeColumn];
        bool binary = type == "UT" || type == "UN" || type == "OB" || type == "OW" || type == "OL" || type == "OF";
        tag->setEnabled(type != "SQ");
        item->setEnabled(type == "SQ" || binary);
    }
    grid_->setCurrentIndex(index);
    if (menu.exec(grid_->viewport()->mapToGlobal(position)) != tag) return;
    if (insert_->exec() == QDialog::Accepted) InsertTag(insert_->Group(), insert_->Element(), insert_->Type());
    insert_->Clear();
}

void InspectorWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        if (Row* row = items_->RowAt(grid_->currentIndex()); row && model_.DeleteRow(*row)) items_->Rebuilt();
        return;
    }
    // Escape and Enter do not close the window.
    if (event->key() == Qt::Key_Escape) return;
    QMainWindow::keyPressEvent(event);
}

void InspectorWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void InspectorWindow::dropEvent(QDropEvent* event) {
    const auto urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.front().isLocalFile()) OpenFile(urls.front().toLocalFile());
}

}  // namespace korvia::taginspector
