#include "LoginOptionsForm.h"

#include "korvia/viewer/login/StoredDatabaseLogin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace korvia::viewer::login {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

const char* const kLimitedTexts[6] = {"Limited review mode", "No study manager", "No help (F1)",
                                      "No right-click menu", "Studies cannot be closed", "Program cannot be closed"};

}  // namespace

void QtLoginQuestions::Message(const std::string& text) { QMessageBox::information(parent_, QString(), Q(text)); }

bool QtLoginQuestions::AskYesNo(const std::string& text) {
    return QMessageBox::question(parent_, QString(), Q(text), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::pair<std::string, std::string>> QtLoginQuestions::AskCredentials() {
    // The login verification dialog.
    QDialog dialog(parent_);
    dialog.setWindowTitle("Login Verification");
    auto* layout = new QFormLayout(&dialog);
    layout->addRow(new QLabel("Enter a valid user name and password to verify the login.", &dialog));
    auto* user = new QLineEdit(&dialog);
    auto* password = new QLineEdit(&dialog);
    password->setEchoMode(QLineEdit::Password);
    layout->addRow("User name:", user);
    layout->addRow("Password:", password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return std::make_pair(S(user->text()), S(password->text()));
}

void QtLoginQuestions::ShowException(const std::string& message, const std::string& detail, const std::string& context) {
    QMessageBox box(QMessageBox::Warning, Q(context), Q(message), QMessageBox::Ok, parent_);
    box.setDetailedText(Q(detail));
    box.exec();
}

LoginOptionsForm::LoginOptionsForm(Kind kind, Parts parts, QWidget* parent)
    : QWidget(parent), kind_(kind), parts_(std::move(parts)) {
    if (!parts_.questions) {
        ownQuestions_ = std::make_unique<QtLoginQuestions>(this);
        parts_.questions = ownQuestions_.get();
    }
    const std::string context = kind_ == Kind::Page ? "CLoginPage" : "CLoginSettingsDlg";
    options_ = std::make_unique<LoginOptionsModel>(*parts_.questions, context, parts_.hooks);
    if (parts_.table) sources_ = std::make_unique<LoginSourcesModel>(*parts_.table, *parts_.questions, parts_.openPlugin);

    auto* layout = new QVBoxLayout(this);
    auto* sourcesBox = new QGroupBox("Login sources", this);
    auto* grid = new QGridLayout(sourcesBox);
    list_ = new QTreeWidget(sourcesBox);
    list_->setHeaderLabels({"Description", "Domain / Web service", "Type"});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->addWidget(list_, 0, 0, 1, 4);
    description_ = new QLineEdit(sourcesBox);
    domain_ = new QLineEdit(sourcesBox);
    domainLabel_ = new QLabel(sourcesBox);
    type_ = new QComboBox(sourcesBox);
    type_->addItems({"DOMAIN", "CARAVEL"});
    browse_ = new QPushButton("...", sourcesBox);
    grid->addWidget(new QLabel("Description:", sourcesBox), 1, 0);
    grid->addWidget(description_, 1, 1, 1, 2);
    grid->addWidget(type_, 1, 3);
    grid->addWidget(domainLabel_, 2, 0);
    grid->addWidget(domain_, 2, 1, 1, 2);
    grid->addWidget(browse_, 2, 3);
    add_ = new QPushButton("Add", sourcesBox);
    update_ = new QPushButton("Update", sourcesBox);
    delete_ = new QPushButton("Delete", sourcesBox);
    test_ = new QPushButton("Test", sourcesBox);
    auto* commands = new QHBoxLayout;
    for (QPushButton* button : {add_, update_, delete_, test_}) commands->addWidget(button);
    grid->addLayout(commands, 3, 0, 1, 4);
    testResult_ = new QLineEdit(sourcesBox);
    testResult_->setReadOnly(true);
    grid->addWidget(testResult_, 4, 0, 1, 4);
    layout->addWidget(sourcesBox);

    auto* switches = new QGroupBox("Login", this);
    auto* switchLayout = new QFormLayout(switches);
    bypass_ = new QCheckBox("Bypass authentication", switches);
    bypassAutomated_ = new QCheckBox("Bypass login when automated", switches);
    disableTimeout_ = new QCheckBox("Disable login timeout", switches);
    minutes_ = new QLineEdit(switches);
    minutes_->setMaxLength(2);
    switchLayout->addRow(bypass_);
    switchLayout->addRow(bypassAutomated_);
    switchLayout->addRow(disableTimeout_);
    switchLayout->addRow("Login timeout (minutes):", minutes_);
    layout->addWidget(switches);

    auto* limitedBox = new QGroupBox("Limited features", this);
    auto* limitedLayout = new QVBoxLayout(limitedBox);
    for (std::size_t i = 0; i < limited_.size(); ++i) {
        limited_[i] = new QCheckBox(kLimitedTexts[i], limitedBox);
        limitedLayout->addWidget(limited_[i]);
        connect(limited_[i], &QCheckBox::toggled, this, [this] { EnableDependents(); });
    }
    layout->addWidget(limitedBox);

    auto* auditBox = new QGroupBox("Audit", this);
    auto* auditLayout = new QFormLayout(auditBox);
    auditOn_ = new QCheckBox("Audit on", auditBox);
    auditPort_ = new QLineEdit(auditBox);
    auditPort_->setMaxLength(4);
    auditLayout->addRow(auditOn_);
    auditLayout->addRow("Audit channel (port):", auditPort_);
    layout->addWidget(auditBox);

    if (kind_ == Kind::Page) {
        auto* database = new QGroupBox("Enterprise database login", this);
        auto* form = new QFormLayout(database);
        dbName_ = new QLineEdit(database);
        dbName_->setMaxLength(static_cast<int>(kDatabaseFieldBytes) - 1);
        dbPassword_ = new QLineEdit(database);
        dbPasswordAgain_ = new QLineEdit(database);
        for (QLineEdit* edit : {dbPassword_, dbPasswordAgain_}) {
            edit->setEchoMode(QLineEdit::Password);
            edit->setMaxLength(static_cast<int>(kDatabaseFieldBytes) - 1);
        }
        form->addRow("Login name:", dbName_);
        form->addRow("Password:", dbPassword_);
        form->addRow("Confirm password:", dbPasswordAgain_);
        layout->addWidget(database);
        auto* clean = new QPushButton("Clear temporary files", this);
        layout->addWidget(clean);
        connect(clean, &QPushButton::clicked, this, [this] { CleanTemporaryFiles(parts_.storageDir); });
    } else {
        overlayFixed_ = new QCheckBox("Overlay text fixed", this);
        layout->addWidget(overlayFixed_);
    }

    // Start: the stored values, the list, the enabled states.
    values_ = options_->Load(kind_ == Kind::Page);
    for (std::size_t i = 0; i < limited_.size(); ++i) limited_[i]->setChecked(values_.limited[i]);
    bypass_->setChecked(CLoginManager::IsAuthenticationBypassed());
    bypassAutomated_->setChecked(CLoginManager::IsLoginBypassedWhenAutomated());
    disableTimeout_->setChecked(values_.disableTimeout);
    minutes_->setText(Q(values_.timeoutMinutes));
    minutes_->setEnabled(!values_.disableTimeout);
    auditOn_->setChecked(values_.auditOn);
    auditPort_->setText(Q(values_.auditPort));
    if (overlayFixed_) overlayFixed_->setChecked(values_.overlayFixed);
    if (dbName_) {
        dbName_->setText(Q(values_.databaseLoginName));
        // The stored password stays stored; the boxes say so without showing it.
        if (values_.hasDatabaseLogin)
            for (QLineEdit* edit : {dbPassword_, dbPasswordAgain_}) edit->setPlaceholderText("(stored; type to change)");
    }
    if (kind_ == Kind::Page) {
        auditPort_->setEnabled(values_.auditOn);
        connect(auditOn_, &QCheckBox::toggled, auditPort_, &QWidget::setEnabled);
    }
    EnableDependents();
    if (sources_) sources_->Fill();
    Refresh();

    connect(list_, &QTreeWidget::currentItemChanged, this, [this] {
        if (filling_ || !sources_) return;
        sources_->Select(list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1);
        Refresh();
    });
    connect(type_, &QComboBox::currentTextChanged, this, [this] {
        if (filling_) return;
        if (sources_) ToSources();  // typing so far is kept
        Refresh();
    });
    auto command = [this](void (LoginSourcesModel::*run)()) {
        if (!sources_) return;
        ToSources();
        ((*sources_).*run)();
        Refresh();
    };
    connect(add_, &QPushButton::clicked, this, [command] { command(&LoginSourcesModel::Add); });
    connect(update_, &QPushButton::clicked, this, [command] { command(&LoginSourcesModel::Update); });
    connect(delete_, &QPushButton::clicked, this, [command] { command(&LoginSourcesModel::Delete); });
    connect(test_, &QPushButton::clicked, this, [command] { command(&LoginSourcesModel::Test); });
    connect(browse_, &QPushButton::clicked, this, [this] {
        QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                    "Login Web Service (authentication.asmx) (authentication.asmx)");
        if (path.isEmpty() || !sources_) return;
        ToSources();
        sources_->Browsed(S(path));
        Refresh();
    });
    connect(bypass_, &QCheckBox::clicked, this, [this](bool checked) {
        QSignalBlocker block(bypass_);
        bypass_->setChecked(options_->SetBypassAuthentication(checked));
    });
    connect(bypassAutomated_, &QCheckBox::clicked, this, [this](bool checked) {
        QSignalBlocker block(bypassAutomated_);
        bypassAutomated_->setChecked(options_->SetBypassLoginWhenAutomated(checked));
    });
    connect(disableTimeout_, &QCheckBox::toggled, this, [this](bool off) { minutes_->setEnabled(!off); });
    connect(minutes_, &QLineEdit::editingFinished, this,
            [this] { minutes_->setText(Q(ClampTimeoutText(S(minutes_->text())))); });

    if (!AdminKeyWritable()) {
        for (QWidget* widget : std::initializer_list<QWidget*>{list_, add_, update_, delete_, test_, description_,
                                                                domain_, type_, bypass_, bypassAutomated_,
                                                                disableTimeout_, minutes_, auditOn_, auditPort_})
            widget->setEnabled(false);
    }
}

LoginOptionsForm::~LoginOptionsForm() = default;

void LoginOptionsForm::ToSources() {
    sources_->description = S(description_->text());
    sources_->domain = S(domain_->text());
    sources_->type = S(type_->currentText());
}

void LoginOptionsForm::Refresh() {
    filling_ = true;
    if (sources_) {
        list_->clear();
        for (const LoginSourceEntry& entry : sources_->Items())
            list_->addTopLevelItem(new QTreeWidgetItem(
                {Q(entry.row.description), Q(entry.row.domainOrWebService), Q(entry.row.type)}));
        if (sources_->Selected() >= 0) list_->setCurrentItem(list_->topLevelItem(sources_->Selected()));
        description_->setText(Q(sources_->description));
        domain_->setText(Q(sources_->domain));
        type_->setCurrentText(Q(sources_->type));
        testResult_->setText(Q(sources_->testResult));
        for (QPushButton* button : {update_, delete_, test_}) button->setEnabled(sources_->EntryCommandsEnabled());
    }
    const bool web = type_->currentText() == "CARAVEL";
    browse_->setEnabled(web);
    domainLabel_->setText(web ? "Web service (authentication.asmx?wsdl):" : "Domain name:");
    filling_ = false;
}

void LoginOptionsForm::EnableDependents() {
    for (std::size_t i = 1; i < limited_.size(); ++i) limited_[i]->setEnabled(limited_[0]->isChecked());
}

void LoginOptionsForm::Save() {
    values_.disableTimeout = disableTimeout_->isChecked();
    values_.timeoutMinutes = S(minutes_->text());
    for (std::size_t i = 0; i < limited_.size(); ++i) values_.limited[i] = limited_[i]->isChecked();
    values_.auditOn = auditOn_->isChecked();
    values_.auditPort = S(auditPort_->text());
    if (overlayFixed_) values_.overlayFixed = overlayFixed_->isChecked();
    if (dbName_) {
        values_.databaseLoginName = S(dbName_->text());
        values_.databasePassword = S(dbPassword_->text());
        values_.databasePasswordAgain = S(dbPasswordAgain_->text());
    }
    options_->Save(values_);
    minutes_->setText(Q(values_.timeoutMinutes));
    if (dbPassword_) {
        dbPassword_->clear();
        dbPasswordAgain_->clear();
    }
}

CLoginSettingsDlg::CLoginSettingsDlg(LoginOptionsForm::Parts parts, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Login Settings");
    auto* layout = new QVBoxLayout(this);
    form_ = new LoginOptionsForm(LoginOptionsForm::Kind::Dialog, std::move(parts), this);
    layout->addWidget(form_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        form_->Save();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void QtLoginUi::ShowError(const std::string& text) { QMessageBox::critical(parent_, "Korvia", Q(text)); }

void QtLoginUi::ShowException(const KorviaException& e, const std::string& context) {
    QtLoginQuestions(parent_).ShowException(e.GetMessage(), e.GetDetail(), context);
}

void QtLoginUi::ShowLoginSettings() {
    CLoginSettingsDlg dialog(parts_, parent_);
    dialog.exec();
}

void QtLoginUi::SetWaitCursor(bool on) {
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
}

}  // namespace korvia::viewer::login
