#include "ManagerDialog.h"

#include <QCheckBox>
#include <QChildEvent>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "DeskDialogs.h"
#include "korvia/protocols/ProtocolValidation.h"

namespace korvia::protocols::desk {

namespace {

QString T(unsigned id) { return QString::fromStdString(DeskText(id)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

QSpinBox* NumberField(QWidget* parent) {
    // -1 shows "NA": no criterion; a step down from 0 reaches it and goes no further.
    auto* box = new QSpinBox(parent);
    box->setRange(-1, 32767);
    box->setSpecialValueText("NA");
    box->setValue(-1);
    return box;
}

Day DayOf(const QDate& d) { return {d.year(), d.month(), d.day()}; }
QDate DateOf(const Day& d) { return QDate(d.year, d.month, d.day); }

}  // namespace

CHpManagerDlg::CHpManagerDlg(const std::string& currentUser, HPSubscriber* subscriber, QWidget* parent,
                             ServerSettingReader readSetting)
    : QDialog(parent, Qt::Window) {
    setObjectName("protocolManager");
    setModal(false);
    setSizeGripEnabled(true);
    Build();
    controller_ = std::make_unique<ManagerController>(currentUser, subscriber, *this, std::move(readSetting));
    const QDate today = QDate::currentDate();
    from_->setDate(today);
    to_->setDate(today);
    controller_->Open();
}

CHpManagerDlg::~CHpManagerDlg() {
    // the validator's schema is read again by the next manager
    try {
        XSDProtocolValidation().Release();
    } catch (...) {
    }
}

void CHpManagerDlg::Build() {
    setWindowTitle(T(3100));
    auto* layout = new QVBoxLayout(this);

    auto* filter = new QGroupBox(T(3101), this);
    auto* f = new QGridLayout(filter);
    auto* find = new QPushButton(T(3102), filter);
    find->setObjectName("find");
    find->setDefault(true);
    auto* clear = new QPushButton(T(3103), filter);
    auto* close = new QPushButton(T(3104), filter);
    f->addWidget(find, 0, 0);
    f->addWidget(clear, 1, 0);
    f->addWidget(close, 2, 0);
    name_ = new QLineEdit(filter);
    name_->setObjectName("name");
    region_ = new QLineEdit(filter);
    createdBy_ = new QLineEdit(filter);
    description_ = new QLineEdit(filter);
    f->addWidget(new QLabel(T(3105), filter), 0, 1);
    f->addWidget(name_, 0, 2);
    f->addWidget(new QLabel(T(3106), filter), 0, 3);
    f->addWidget(region_, 0, 4);
    f->addWidget(new QLabel(T(3107), filter), 1, 1);
    f->addWidget(createdBy_, 1, 2);
    f->addWidget(new QLabel(T(3108), filter), 1, 3);
    f->addWidget(description_, 1, 4);
    laterality_ = new QComboBox(filter);
    laterality_->addItems({"", "R", "L", "B", "U"});
    modality_ = new QComboBox(filter);
    modality_->setEditable(true);
    modality_->addItems({"", "CR", "CT", "DX", "ES", "MG", "MR", "NM", "OT", "PT", "RF", "RT", "SC", "US", "XA"});
    priors_ = NumberField(filter);
    grayscale_ = NumberField(filter);
    colour_ = NumberField(filter);
    auto* third = new QHBoxLayout;
    third->addWidget(new QLabel(T(3109), filter));
    third->addWidget(laterality_);
    third->addWidget(new QLabel(T(3110), filter));
    third->addWidget(priors_);
    third->addWidget(new QLabel(T(3111), filter));
    third->addWidget(modality_);
    third->addStretch();
    f->addLayout(third, 2, 1, 1, 4);
    auto* dates = new QGroupBox(T(3112), filter);
    auto* d = new QGridLayout(dates);
    fromBox_ = new QCheckBox(T(3113), dates);
    toBox_ = new QCheckBox(T(3114), dates);
    from_ = new QDateEdit(dates);
    to_ = new QDateEdit(dates);
    for (QDateEdit* e : {from_, to_}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat("yyyy-MM-dd");
        e->setEnabled(false);
    }
    d->addWidget(fromBox_, 0, 0);
    d->addWidget(toBox_, 0, 1);
    d->addWidget(from_, 1, 0);
    d->addWidget(to_, 1, 1);
    f->addWidget(dates, 0, 5, 2, 1);
    // The screen counts are kept but not shown, as in the window's template.
    grayscale_->hide();
    colour_->hide();
    layout->addWidget(filter);

    auto* group = new QGroupBox(T(3118), this);
    auto* g = new QHBoxLayout(group);
    auto* buttons = new QVBoxLayout;
    auto button = [&](unsigned text, const char* name) {
        auto* b = new QPushButton(T(text), group);
        b->setObjectName(name);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    preview_ = button(3119, "preview");
    apply_ = button(3120, "apply");
    delete_ = button(3121, "delete");
    import_ = button(3122, "import");
    export_ = button(3123, "export");
    edit_ = button(3124, "edit");
    associate_ = button(3125, "associate");
    dissociate_ = button(3126, "dissociate");
    builder_ = button(3127, "builder");
    buttons->addStretch();
    g->addLayout(buttons);
    list_ = new QTreeWidget(group);
    list_->setObjectName("protocols");
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setAllColumnsShowFocus(true);
    list_->setColumnCount(kColumnCount);
    QStringList titles;
    for (unsigned id : kColumnTitles) titles << T(id);
    list_->setHeaderLabels(titles);
    list_->header()->setSectionsClickable(true);
    list_->header()->setSortIndicatorShown(false);
    for (int c = 0; c < kColumnCount; ++c)
        list_->setColumnWidth(c, list_->fontMetrics().horizontalAdvance(titles[c]) + 20);
    // hidden columns cannot be dragged open
    for (int c : kHiddenColumns) list_->setColumnHidden(c, true);
    g->addWidget(list_, 1);
    layout->addWidget(group, 1);
    resize(1030, 620);
    // a name is what a search starts from
    name_->setFocus();

    connect(find, &QPushButton::clicked, this, [this] { controller_->Search(ReadFilter()); });
    connect(clear, &QPushButton::clicked, this, [this] { controller_->ClearFilter(); });
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    connect(fromBox_, &QCheckBox::toggled, from_, &QWidget::setEnabled);
    connect(toBox_, &QCheckBox::toggled, to_, &QWidget::setEnabled);
    connect(preview_, &QPushButton::clicked, this, [this] { controller_->Preview(); });
    connect(apply_, &QPushButton::clicked, this, [this] { controller_->Apply(); });
    connect(delete_, &QPushButton::clicked, this, [this] { controller_->Delete(); });
    connect(import_, &QPushButton::clicked, this, [this] { controller_->Import(); });
    connect(export_, &QPushButton::clicked, this, [this] { controller_->Export(); });
    connect(edit_, &QPushButton::clicked, this, [this] { controller_->Edit(); });
    connect(associate_, &QPushButton::clicked, this, [this] { controller_->Associate(true); });
    connect(dissociate_, &QPushButton::clicked, this, [this] { controller_->Associate(false); });
    connect(builder_, &QPushButton::clicked, this, [this] { controller_->StartBuilderCommand(); });
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) { controller_->HeaderClicked(column); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (filling_) return;
        std::vector<int> rows;
        for (QTreeWidgetItem* item : list_->selectedItems()) rows.push_back(list_->indexOfTopLevelItem(item));
        // the filter shows the last search again, as a click on the list does
        WriteFilter(written_ = controller_->ShownFilter());
        std::sort(rows.begin(), rows.end());
        shownSelection_ = rows;
        controller_->Select(rows);
    });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { controller_->DoubleClicked(); });
}

Filter CHpManagerDlg::ReadFilter() const {
    Filter f;
    f.name = name_->text().toStdString();
    f.createdBy = createdBy_->text().toStdString();
    f.anatomicRegion = region_->text().toStdString();
    f.studyDescription = description_->text().toStdString();
    f.laterality = laterality_->currentText().toStdString();
    f.modality = modality_->currentText().toStdString();
    f.fromChecked = fromBox_->isChecked();
    f.toChecked = toBox_->isChecked();
    f.from = DayOf(from_->date());
    f.to = DayOf(to_->date());
    f.priors = priors_->value();
    f.grayscaleScreens = grayscale_->value();
    f.colourScreens = colour_->value();
    return f;
}

void CHpManagerDlg::WriteFilter(const Filter& f) {
    name_->setText(Q(f.name));
    createdBy_->setText(Q(f.createdBy));
    region_->setText(Q(f.anatomicRegion));
    description_->setText(Q(f.studyDescription));
    laterality_->setCurrentText(Q(f.laterality));
    modality_->setCurrentText(Q(f.modality));
    fromBox_->setChecked(f.fromChecked);
    toBox_->setChecked(f.toChecked);
    if (f.fromChecked) from_->setDate(DateOf(f.from));
    if (f.toChecked) to_->setDate(DateOf(f.to));
    priors_->setValue(f.priors);
    grayscale_->setValue(f.grayscaleScreens);
    colour_->setValue(f.colourScreens);
}

void CHpManagerDlg::FillList() {
    filling_ = true;
    list_->clear();
    const std::vector<Row>& rows = controller_->Rows();
    QList<QTreeWidgetItem*> items;
    for (const Row& row : rows) {
        auto* item = new QTreeWidgetItem;
        for (int c = 0; c < kColumnCount; ++c) item->setText(c, Q(row.cells[static_cast<std::size_t>(c)]));
        items << item;
    }
    list_->addTopLevelItems(items);
    for (int r : controller_->Selection())
        if (QTreeWidgetItem* item = list_->topLevelItem(r)) item->setSelected(true);
    // the dates are read whole
    for (int c : {int(kColCreated), int(kColModified)}) {
        int width = list_->columnWidth(c);
        for (const Row& row : rows)
            width = std::max(width, list_->fontMetrics().horizontalAdvance(Q(row.cells[static_cast<std::size_t>(c)])) + 20);
        list_->setColumnWidth(c, width);
    }
    shown_ = rows;
    shownSelection_ = controller_->Selection();
    filling_ = false;
}

void CHpManagerDlg::Refresh() {
    if (!controller_) return;
    if (controller_->Rows() != shown_) {
        FillList();
    } else if (controller_->Selection() != shownSelection_) {
        // the controller's selection (after a delete or a sort) without rebuilding the rows
        filling_ = true;
        list_->clearSelection();
        for (int r : controller_->Selection())
            if (QTreeWidgetItem* item = list_->topLevelItem(r)) item->setSelected(true);
        shownSelection_ = controller_->Selection();
        filling_ = false;
    }
    if (!(controller_->ShownFilter() == written_)) {
        written_ = controller_->ShownFilter();
        WriteFilter(written_);
    }
    const ButtonStates& b = controller_->Buttons();
    preview_->setEnabled(b.preview);
    apply_->setEnabled(b.apply);
    delete_->setEnabled(b.del);
    export_->setEnabled(b.exportHp);
    edit_->setEnabled(b.edit);
    associate_->setEnabled(b.associate);
    dissociate_->setEnabled(b.dissociate);
    builder_->setEnabled(b.builder);
}

bool CHpManagerDlg::ShowException(const KorviaException& exception, const std::string& context, int icon,
                                  const std::string& caption, bool retry) {
    KorviaExceptionDlg dialog(exception, context, icon, caption, this, retry);
    dialog.exec();
    return dialog.RetryPressed();
}

void CHpManagerDlg::ShowMessage(const std::string& text, const std::string& caption) {
    QMessageBox::warning(this, Q(caption), Q(text));
}

bool CHpManagerDlg::AskYesNo(const std::string& text, const std::string& caption) {
    return QMessageBox::question(this, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool CHpManagerDlg::EditProtocolText(std::string& text) {
    // One editor for the whole edit, over its retries.
    if (!editor_) editor_ = std::make_unique<CHpEditDialog>(nullptr);
    editor_->SetText(text);
    const bool update = editor_->exec() == QDialog::Accepted;
    text = editor_->Text();
    if (!update) editor_.reset();
    return update;
}

int CHpManagerDlg::AskImportConflict(const std::string& message, const std::string& protocolName) {
    return CImpHpWarnMsgDlg(this, message, protocolName).exec();
}

std::optional<std::string> CHpManagerDlg::ChooseExportFile() {
    QString path = QFileDialog::getSaveFileName(this, QString(), ProtocolFilesFolder(), "xml File (*.xml)");
    if (path.isEmpty()) return std::nullopt;
    RememberProtocolFile(path);
    if (!path.contains('.')) path += ".xml";
    return path.toStdString();
}

std::vector<std::string> CHpManagerDlg::ChooseImportPaths() {
    std::vector<std::string> paths;
    for (const QString& p : QFileDialog::getOpenFileNames(this, T(3138), ProtocolFilesFolder(), "xml File (*.xml)")) {
        paths.push_back(p.toStdString());
        RememberProtocolFile(p);
    }
    return paths;
}

void CHpManagerDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !isMinimized() && controller_)
        controller_->Activated();
}

void CHpManagerDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

void CHpManagerDlg::childEvent(QChildEvent* event) {
    QDialog::childEvent(event);
    // a builder window made for this manager has gone
    if (event->type() == QEvent::ChildRemoved && controller_ && event->child()->isWidgetType() &&
        static_cast<QWidget*>(event->child())->isWindow())
        controller_->ChildDestroyed(event->child());
}

}  // namespace korvia::protocols::desk
