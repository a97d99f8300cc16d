#include "ConsoleWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

#include "ConsoleTexts.h"
#include "DesktopApp.h"
#include "ServicePassword.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/ui/DirSelectDlg.h"

namespace korvia::console {

namespace {

using desktop::Button;
using desktop::Q;

QLineEdit* ReadOnly(const char* name, QWidget* parent) {
    auto* f = new QLineEdit(parent);
    f->setObjectName(name);
    f->setReadOnly(true);
    f->setFocusPolicy(Qt::NoFocus);
    return f;
}

}  // namespace

ConsolePrompt MessageBoxPrompt(QWidget* owner) {
    ConsolePrompt p;
    p.ask = [owner](const std::string& q) { return desktop::AskYesNo(owner, kConsoleTitle, q); };
    p.tell = [owner](const std::string& m) { desktop::Tell(owner, kConsoleTitle, m); };
    return p;
}

// ---- start-up password

PasswordDialog::PasswordDialog(std::string stored, QWidget* parent) : QDialog(parent), stored_(std::move(stored)) {
    setWindowTitle("Maintenance Password");
    setObjectName("passwordDialog");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Enter the maintenance password:", this));
    field_ = new QLineEdit(this);
    field_->setObjectName("password");
    field_->setEchoMode(QLineEdit::Password);
    layout->addWidget(field_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void PasswordDialog::accept() {
    if (!VerifyPassword(field_->text().toStdString(), stored_)) {
        desktop::Tell(this, kConsoleTitle, "Password incorrect.");
        field_->setFocus();
        return;
    }
    QDialog::accept();
}

// ---- settings sheet

struct SettingsSheet::Pages {
    enum { Dicom, Folders, Disk, Compaction, Password, Maintenance, Count };
    bool shown[Count] = {true};
    bool changed[Count] = {};

    QLineEdit *ae = nullptr, *port = nullptr;
    QSpinBox* connections = nullptr;
    QComboBox* priority = nullptr;
    QLineEdit *installDir = nullptr, *storageDir = nullptr, *logDir = nullptr, *database = nullptr;
    QSlider *high = nullptr, *low = nullptr;
    QLabel *highText = nullptr, *lowText = nullptr;
    QCheckBox* days[7] = {};  // Sunday first
    QTimeEdit* time = nullptr;
    QCheckBox* required = nullptr;
    QLineEdit *entry = nullptr, *confirm = nullptr;
    QLineEdit *maintDays = nullptr, *maintStudies = nullptr;
    bool checkingFolder = false;

    DicomFields ReadDicom() const {
        return {ae->text().toStdString(), port->text().toStdString(), std::to_string(connections->value()),
                priority->currentText().toStdString()};
    }
    FolderFields ReadFolders() const {
        return {installDir->text().toStdString(), storageDir->text().toStdString(), logDir->text().toStdString()};
    }
    CompactionFields ReadCompaction() const {
        CompactionFields f;
        for (int k = 0; k < 7; ++k) f.days[static_cast<size_t>(k)] = days[k]->isChecked();
        f.hour = time->time().hour();
        f.minute = time->time().minute();
        f.second = time->time().second();
        return f;
    }
    PasswordFields ReadPassword() const {
        return {required->isChecked(), entry->text().toStdString(), confirm->text().toStdString()};
    }
    MaintenanceFields ReadMaintenance() const {
        return {maintDays->text().toStdString(), maintStudies->text().toStdString()};
    }
};

SettingsSheet::SettingsSheet(SettingsPages& pages, const platform::TextTable& texts, QWidget* parent,
                             std::function<std::optional<std::string>(QWidget*, const std::string&)> browser,
                             std::function<std::optional<std::string>(QWidget*)> databaseChooser)
    : QDialog(parent), pages_(pages), texts_(texts), browser_(std::move(browser)),
      databaseChooser_(std::move(databaseChooser)), p_(std::make_unique<Pages>()) {
    setObjectName("settingsSheet");
    setWindowTitle(Q(texts_.Text(kTextSheetCaption)));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("pages");
    layout->addWidget(tabs_);
    BuildDicom();
    BuildFolders();
    BuildDisk();
    BuildCompaction();
    BuildPassword();
    BuildMaintenance();
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (switching_) return;
        if (!LeavePage(current_)) {
            switching_ = true;
            tabs_->setCurrentIndex(current_);
            switching_ = false;
            return;
        }
        current_ = index;
        p_->shown[index] = true;
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { desktop::ShowHelp(this); });
    if (!pages_.CanChange()) {
        // Viewing is for everyone; changes are for administrators.
        for (int i = 0; i < tabs_->count(); ++i) tabs_->widget(i)->setEnabled(false);
        buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
        auto* note = new QLabel(Q(texts_.Text(kTextAdministratorsOnly)), this);
        note->setObjectName("administratorsOnly");
        layout->addWidget(note);
    }
    layout->addWidget(buttons);
}

SettingsSheet::~SettingsSheet() = default;

void SettingsSheet::BuildDicom() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    DicomFields f = pages_.DicomStart();
    p_->ae = new QLineEdit(Q(f.aeTitle), page);
    p_->ae->setObjectName("aeTitle");
    p_->ae->setMaxLength(kMaxAeTitle);
    p_->port = new QLineEdit(Q(f.port), page);
    p_->port->setObjectName("port");
    p_->port->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), p_->port));
    p_->connections = new QSpinBox(page);
    p_->connections->setObjectName("maxConnections");
    p_->connections->setRange(0, 100);
    p_->connections->setValue(std::stoi(f.maxConnections));
    p_->priority = new QComboBox(page);
    p_->priority->setObjectName("priority");
    p_->priority->addItems({"Idle", "Normal"});
    p_->priority->setCurrentText(Q(f.priority));
    form->addRow("AE Title:", p_->ae);
    form->addRow("Port:", p_->port);
    form->addRow("Maximum Connections:", p_->connections);
    form->addRow("Connection Priority:", p_->priority);
    auto changed = [this] { p_->changed[Pages::Dicom] = true; };
    connect(p_->ae, &QLineEdit::textEdited, this, changed);
    connect(p_->port, &QLineEdit::textEdited, this, changed);
    connect(p_->connections, &QSpinBox::valueChanged, this, changed);
    connect(p_->priority, &QComboBox::activated, this, changed);
    tabs_->addTab(page, "DICOM Server");
}

void SettingsSheet::BuildFolders() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* install = new QGroupBox("Installation", page);
    auto* grid = new QGridLayout(install);
    FolderFields f = pages_.FoldersStart();
    auto folderRow = [&](QGroupBox* box, QGridLayout* g, int row, const char* label, const char* name,
                         const std::string& value, unsigned prompt) {
        auto* field = new QLineEdit(Q(value), box);
        field->setObjectName(name);
        field->setMaxLength(256);
        auto* browse = Button("Browse...", (std::string(name) + "Browse").c_str(), box);
        g->addWidget(new QLabel(label, box), row, 0);
        g->addWidget(field, row, 1);
        g->addWidget(browse, row, 2);
        connect(field, &QLineEdit::textEdited, this, [this] { p_->changed[Pages::Folders] = true; });
        connect(field, &QLineEdit::editingFinished, this, [this, field] {
            if (p_->checkingFolder || !field->isEnabled()) return;
            std::error_code ec;
            if (std::filesystem::is_directory(field->text().toStdString(), ec)) return;
            p_->checkingFolder = true;
            desktop::Tell(this, kConsoleTitle, field->text().toStdString() + " is not a valid directory.");
            field->setFocus();
            p_->checkingFolder = false;
        });
        connect(browse, &QPushButton::clicked, this, [this, field, prompt] {
            sitebase::CDirSelectDlg dialog(this, texts_.Text(prompt), browser_);
            if (!dialog.Create()) return;
            field->setText(Q(dialog.GetPathname()));
            p_->changed[Pages::Folders] = true;
        });
        return field;
    };
    p_->installDir = folderRow(install, grid, 0, "Install Folder:", "installDir", f.installDir, kTextChooseInstallDir);
    p_->storageDir = folderRow(install, grid, 1, "Image Folder:", "storageDir", f.storageDir, kTextChooseStorageDir);
    p_->logDir = folderRow(install, grid, 2, "Log Folder:", "logDir", f.logDir, kTextChooseLogDir);
    layout->addWidget(install);
    auto* db = new QGroupBox("Database", page);
    auto* row = new QHBoxLayout(db);
    p_->database = ReadOnly("databaseFile", db);
    p_->database->setText(Q(sitebase::GetDatabasePath()));
    auto* select = Button("Select...", "selectDatabase", db);
    row->addWidget(p_->database);
    row->addWidget(select);
    connect(select, &QPushButton::clicked, this, [this] {
        std::optional<std::string> file;
        if (databaseChooser_) {
            file = databaseChooser_(this);
        } else {
            QString chosen = QFileDialog::getSaveFileName(this, "Study index database", p_->database->text(),
                                                          "SQLite databases (*.db *.sqlite);;All files (*)", nullptr,
                                                          QFileDialog::DontConfirmOverwrite);
            if (!chosen.isEmpty()) file = chosen.toStdString();
        }
        if (!file || !ConfigureDataSource(*file)) return;
        p_->changed[Pages::Folders] = true;
        p_->database->setText(Q(sitebase::GetDatabasePath()));
    });
    layout->addWidget(db);
    layout->addStretch();
    tabs_->addTab(page, "Directories");
}

void SettingsSheet::BuildDisk() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    DiskFields f = pages_.DiskStart();
    auto slider = [&](int row, const char* label, const char* name, int low, int value, QLabel*& text) {
        auto* s = new QSlider(Qt::Horizontal, page);
        s->setObjectName(name);
        s->setRange(low, 99);
        s->setValue(value);
        text = new QLabel(QString::number(value), page);
        text->setObjectName((std::string(name) + "Value").c_str());
        grid->addWidget(new QLabel(label, page), row, 0);
        grid->addWidget(s, row, 1);
        grid->addWidget(text, row, 2);
        return s;
    };
    p_->high = slider(0, "High-water mark (%):", "highwater", 2, f.highwater, p_->highText);
    p_->low = slider(1, "Low-water mark (%):", "lowwater", 1, f.lowwater, p_->lowText);
    auto moved = [this] {
        int high = p_->high->value(), low = p_->low->value();
        KeepWatermarksApart(high, low);
        QSignalBlocker h(p_->high), l(p_->low);
        p_->high->setValue(high);
        p_->low->setValue(low);
        p_->highText->setNum(high);
        p_->lowText->setNum(low);
    };
    connect(p_->high, &QSlider::valueChanged, this, moved);
    connect(p_->low, &QSlider::valueChanged, this, moved);
    p_->changed[Pages::Disk] = true;
    grid->setRowStretch(2, 1);
    tabs_->addTab(page, "Disk Management");
}

void SettingsSheet::BuildCompaction() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel("Compact the database on these days:", page));
    CompactionFields f = pages_.CompactionStart();
    static const char* kNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    auto* row = new QHBoxLayout;
    // Shown Monday first, kept Sunday first.
    for (int shown = 0; shown < 7; ++shown) {
        int k = (shown + 1) % 7;
        p_->days[k] = new QCheckBox(kNames[k], page);
        p_->days[k]->setObjectName(kNames[k]);
        p_->days[k]->setChecked(f.days[static_cast<size_t>(k)]);
        connect(p_->days[k], &QCheckBox::clicked, this, [this] { p_->changed[Pages::Compaction] = true; });
        row->addWidget(p_->days[k]);
    }
    layout->addLayout(row);
    auto* at = new QHBoxLayout;
    p_->time = new QTimeEdit(QTime(f.hour, f.minute, f.second), page);
    p_->time->setObjectName("dbTime");
    p_->time->setDisplayFormat("HH:mm:ss");
    connect(p_->time, &QTimeEdit::timeChanged, this, [this] { p_->changed[Pages::Compaction] = true; });
    at->addWidget(new QLabel("At:", page));
    at->addWidget(p_->time);
    at->addStretch();
    layout->addLayout(at);
    layout->addStretch();
    tabs_->addTab(page, "Database Monitor");
}

void SettingsSheet::BuildPassword() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    PasswordFields f = pages_.PasswordStart();
    p_->required = new QCheckBox("Password required at start-up", page);
    p_->required->setObjectName("passwordRequired");
    p_->required->setChecked(f.required);
    p_->entry = new QLineEdit(page);
    p_->entry->setObjectName("passwordEntry");
    p_->confirm = new QLineEdit(page);
    p_->confirm->setObjectName("passwordConfirm");
    for (QLineEdit* e : {p_->entry, p_->confirm}) {
        e->setEchoMode(QLineEdit::Password);
        e->setEnabled(f.required);
    }
    connect(p_->required, &QCheckBox::toggled, this, [this](bool on) {
        p_->entry->setEnabled(on);
        p_->confirm->setEnabled(on);
    });
    form->addRow(p_->required);
    form->addRow("Enter password:", p_->entry);
    form->addRow("Confirm password:", p_->confirm);
    tabs_->addTab(page, "Maintenance Password");
}

void SettingsSheet::BuildMaintenance() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    MaintenanceFields f = pages_.MaintenanceStart();
    auto field = [&](const char* name, const std::string& value) {
        auto* e = new QLineEdit(Q(value), page);
        e->setObjectName(name);
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
        connect(e, &QLineEdit::textEdited, this, [this] { p_->changed[Pages::Maintenance] = true; });
        return e;
    };
    p_->maintDays = field("maintenanceDays", f.days);
    p_->maintStudies = field("maintenanceStudies", f.studies);
    form->addRow(new QLabel("Run database maintenance after:", page));
    form->addRow("Days since the last maintenance:", p_->maintDays);
    form->addRow("New studies since the last maintenance:", p_->maintStudies);
    tabs_->addTab(page, "Database Maintenance");
}

bool SettingsSheet::LeavePage(int page) {
    if (!pages_.CanChange()) return true;
    std::optional<PageRefusal> refusal;
    if (page == Pages::Dicom && p_->changed[page]) {
        DicomFields f = p_->ReadDicom();
        refusal = pages_.CheckDicom(f);
        if (!refusal) p_->ae->setText(Q(f.aeTitle));
    } else if (page == Pages::Maintenance && p_->changed[page]) {
        refusal = pages_.CheckMaintenance(p_->ReadMaintenance());
    }
    if (!refusal) return true;
    Refuse(page, *refusal);
    return false;
}

void SettingsSheet::Refuse(int page, const PageRefusal& refusal) {
    if (tabs_->currentIndex() != page) {
        switching_ = true;
        tabs_->setCurrentIndex(page);
        switching_ = false;
        current_ = page;
    }
    desktop::Tell(this, kConsoleTitle, refusal.message, refusal.clearPasswords);
    if (refusal.clearPasswords) {
        p_->entry->clear();
        p_->confirm->clear();
    }
    QLineEdit* focus = nullptr;
    switch (refusal.field) {
        case PageRefusal::Field::AeTitle: focus = p_->ae; break;
        case PageRefusal::Field::Port: focus = p_->port; break;
        case PageRefusal::Field::Entry: focus = p_->entry; break;
        case PageRefusal::Field::Days: focus = p_->maintDays; break;
        case PageRefusal::Field::Studies: focus = p_->maintStudies; break;
        case PageRefusal::Field::MaxConnections: p_->connections->setFocus(); break;
        case PageRefusal::Field::None: break;
    }
    if (focus) {
        focus->setFocus();
        focus->selectAll();
    }
}

void SettingsSheet::accept() {
    if (!pages_.CanChange()) return;
    for (int page = 0; page < Pages::Count; ++page) {
        if (!p_->shown[page]) continue;
        std::optional<PageRefusal> refusal;
        switch (page) {
            case Pages::Dicom:
                if (p_->changed[page]) refusal = pages_.ApplyDicom(p_->ReadDicom());
                break;
            case Pages::Folders:
                if (p_->changed[page]) refusal = pages_.ApplyFolders(p_->ReadFolders());
                break;
            case Pages::Disk: refusal = pages_.ApplyDisk({p_->high->value(), p_->low->value()}); break;
            case Pages::Compaction:
                if (p_->changed[page]) refusal = pages_.ApplyCompaction(p_->ReadCompaction());
                break;
            case Pages::Password: refusal = pages_.ApplyPassword(p_->ReadPassword()); break;
            case Pages::Maintenance:
                if (p_->changed[page]) refusal = pages_.ApplyMaintenance(p_->ReadMaintenance());
                break;
        }
        if (refusal) {
            Refuse(page, *refusal);
            return;
        }
        if (page != Pages::Disk) p_->changed[page] = false;
    }
    QDialog::accept();
}

// ---- main window

ConsoleWindow::ConsoleWindow(ProcessConsole& console, std::function<void()> openSettings, QWidget* parent)
    : QDialog(parent), console_(console) {
    setObjectName("consoleWindow");
    setWindowTitle(kConsoleTitle);
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    auto* top = new QGridLayout(this);

    auto* processes = new QGroupBox("Processes", this);
    auto* pl = new QGridLayout(processes);
    list_ = new QTreeWidget(processes);
    list_->setObjectName("processList");
    list_->setColumnCount(2);
    list_->setHeaderLabels({"Process", "Status"});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->header()->setSectionsClickable(false);
    list_->setMinimumHeight(110);
    pl->addWidget(list_, 0, 0, 1, 3);
    start_ = Button("Start", "start", processes);
    stop_ = Button("Stop", "stop", processes);
    kill_ = Button("Kill", "kill", processes);
    pl->addWidget(start_, 1, 0);
    pl->addWidget(stop_, 1, 1);
    pl->addWidget(kill_, 1, 2);
    pl->addWidget(new QLabel("Connections:", processes), 2, 0);
    connections_ = ReadOnly("connections", processes);
    pl->addWidget(connections_, 2, 1);
    top->addWidget(processes, 0, 0);

    auto* service = new QGroupBox("Process Manager Service", this);
    auto* sl = new QGridLayout(service);
    service_ = ReadOnly("serviceState", service);
    sl->addWidget(service_, 0, 0, 1, 3);
    startAll_ = Button("Start All", "startAll", service);
    stopAll_ = Button("Stop All", "stopAll", service);
    killAll_ = Button("Kill All", "killAll", service);
    register_ = Button("Register", "registerService", service);
    unregister_ = Button("Unregister", "unregisterService", service);
    sl->addWidget(startAll_, 1, 0);
    sl->addWidget(stopAll_, 1, 1);
    sl->addWidget(killAll_, 1, 2);
    sl->addWidget(register_, 2, 0);
    sl->addWidget(unregister_, 2, 1);
    top->addWidget(service, 1, 0);

    auto* disk = new QGroupBox("Disk Usage", this);
    auto* dl = new QGridLayout(disk);
    total_ = ReadOnly("total", disk);
    used_ = ReadOnly("used", disk);
    free_ = ReadOnly("free", disk);
    dl->addWidget(new QLabel("Total:", disk), 0, 0);
    dl->addWidget(total_, 0, 1, 1, 2);
    dl->addWidget(new QLabel("Used:", disk), 1, 0);
    dl->addWidget(used_, 1, 1, 1, 2);
    dl->addWidget(new QLabel("Free:", disk), 2, 0);
    dl->addWidget(free_, 2, 1, 1, 2);
    auto bar = [&](int row, const char* label, const char* name, QLabel*& text) {
        auto* b = new QProgressBar(disk);
        b->setObjectName(name);
        b->setRange(0, 100);
        b->setTextVisible(false);
        text = new QLabel(disk);
        text->setObjectName((std::string(name) + "Text").c_str());
        dl->addWidget(new QLabel(label, disk), row, 0);
        dl->addWidget(b, row, 1);
        dl->addWidget(text, row, 2);
        return b;
    };
    usedBar_ = bar(3, "Used:", "usedBar", usedText_);
    highBar_ = bar(4, "High-water:", "highBar", highText_);
    lowBar_ = bar(5, "Low-water:", "lowBar", lowText_);
    dl->addWidget(new QLabel("0%", disk), 6, 1, Qt::AlignLeft);
    dl->addWidget(new QLabel("100%", disk), 6, 1, Qt::AlignRight);
    top->addWidget(disk, 0, 1);

    auto* database = new QGroupBox("Database", this);
    auto* bl = new QHBoxLayout(database);
    rebuild_ = Button("Rebuild", "rebuild", database);
    compact_ = Button("Compact", "compact", database);
    maintain_ = Button("Maintain", "maintain", database);
    bl->addWidget(rebuild_);
    bl->addWidget(compact_);
    bl->addWidget(maintain_);
    top->addWidget(database, 1, 1);

    auto* bottom = new QHBoxLayout;
    settings_ = Button("Settings...", "settings", this);
    auto* help = Button("Help", "help", this);
    auto* about = Button("About...", "about", this);
    auto* close = Button("Close", "close", this);
    bottom->addWidget(settings_);
    bottom->addStretch();
    bottom->addWidget(help);
    bottom->addWidget(about);
    bottom->addWidget(close);
    top->addLayout(bottom, 2, 0, 1, 2);
    top->setSizeConstraint(QLayout::SetFixedSize);

    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        auto rows = list_->selectionModel()->selectedRows();
        console_.Select(rows.isEmpty() ? -1 : rows.first().row());
        console_.UpdateButtons();
        Show();
    });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [openSettings] { openSettings(); });
    connect(start_, &QPushButton::clicked, this, [this] { Act(&ProcessConsole::OnStart, true); });
    connect(stop_, &QPushButton::clicked, this, [this] { Act(&ProcessConsole::OnStop, true); });
    connect(kill_, &QPushButton::clicked, this, [this] { Act(&ProcessConsole::OnKill, false); });
    connect(startAll_, &QPushButton::clicked, this, [this] { Act(&ProcessConsole::OnStartAll, true); });
    connect(stopAll_, &QPushButton::clicked, this, [this] { Act(&ProcessConsole::OnStopAll, true); });
    connect(killAll_, &QPushButton::clicked, this, [this] { Act(&ProcessConsole::OnKillAll, false); });
    connect(register_, &QPushButton::clicked, this, [this] { Act(&ProcessConsole::OnRegisterService, true); });
    connect(unregister_, &QPushButton::clicked, this, [this] { Act(&ProcessConsole::OnUnregisterService, true); });
    connect(compact_, &QPushButton::clicked, this, [this] { Act(&ProcessConsole::OnCompact, false); });
    connect(maintain_, &QPushButton::clicked, this, [this] { Act(&ProcessConsole::OnMaintain, false); });
    connect(rebuild_, &QPushButton::clicked, this, [this] { Act(&ProcessConsole::OnRebuild, false); });
    connect(settings_, &QPushButton::clicked, this, [openSettings] { openSettings(); });
    connect(help, &QPushButton::clicked, this, [this] { desktop::ShowHelp(this); });
    connect(about, &QPushButton::clicked, this, [this] {
        desktop::Tell(this, "About", kConsoleTitle, true);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    console_.Start();
    Show();
    if (list_->topLevelItemCount() > 0) {
        list_->setCurrentItem(list_->topLevelItem(0));
        list_->setFocus();
    }
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &ConsoleWindow::Tick);
    timer_->start(1000);
}

void ConsoleWindow::Tick() {
    console_.Refresh();
    Show();
}

void ConsoleWindow::Act(void (ProcessConsole::*action)(), bool waitCursor) {
    if (waitCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
    (console_.*action)();
    if (waitCursor) QApplication::restoreOverrideCursor();
    Show();
}

void ConsoleWindow::Show() {
    const auto& rows = console_.Rows();
    while (list_->topLevelItemCount() < static_cast<int>(rows.size())) new QTreeWidgetItem(list_);
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->text(0) != Q(rows[static_cast<size_t>(i)].name)) item->setText(0, Q(rows[static_cast<size_t>(i)].name));
        if (item->text(1) != Q(rows[static_cast<size_t>(i)].status)) item->setText(1, Q(rows[static_cast<size_t>(i)].status));
    }
    list_->resizeColumnToContents(0);
    const ConsoleButtons& b = console_.Buttons();
    start_->setEnabled(b.start);
    stop_->setEnabled(b.stop);
    kill_->setEnabled(b.kill);
    register_->setEnabled(b.registerService);
    unregister_->setEnabled(b.unregisterService);
    startAll_->setEnabled(b.startAll);
    stopAll_->setEnabled(b.stopAll);
    killAll_->setEnabled(b.killAll);
    compact_->setEnabled(b.compact);
    maintain_->setEnabled(b.maintain);
    connections_->setText(QString::number(console_.Connections()));
    service_->setText(Q(console_.ServiceField()));
    const DriveFigures& d = console_.Drive();
    total_->setText(QString("%1 MB").arg(d.totalMb));
    used_->setText(QString("%1 MB").arg(d.usedMb));
    free_->setText(QString("%1 MB").arg(d.freeMb));
    usedBar_->setValue(std::clamp(d.usedPercent, 0, 100));
    usedText_->setText(QString("%1%").arg(d.usedPercent));
    highBar_->setValue(std::clamp(console_.Highwater(), 0, 100));
    highText_->setText(QString("%1%").arg(console_.Highwater()));
    lowBar_->setValue(std::clamp(console_.Lowwater(), 0, 100));
    lowText_->setText(QString("%1%").arg(console_.Lowwater()));
}

}  // namespace korvia::console
