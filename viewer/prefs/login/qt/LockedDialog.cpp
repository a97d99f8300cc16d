#include "LockedDialog.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "korvia/platform/KeyStore.h"
#include "korvia/platform/QtStopSignals.h"

namespace korvia::viewer::login {

namespace {

bool AskWithMessageBox(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, QString(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}
bool (*g_ask)(QWidget*, const QString&) = AskWithMessageBox;

// "AutoLogoutAlwaysOnTop" of the machine's Settings; on when absent.
bool AlwaysOnTop() {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Settings");
    if (!key) return true;
    auto value = key->GetDword("AutoLogoutAlwaysOnTop");
    return !value || *value != 0;
}

QString Text(unsigned id, const std::string& value = {}) {
    QString text = QString::fromStdString(LoginText(id));
    return value.empty() ? text : text.replace("%s", QString::fromStdString(value));
}

}  // namespace

CLockedDlg::CLockedDlg(const std::string& user, QDialog** slot, bool automation, QWidget* parent, bool wrongPassword)
    : QDialog(parent), user_(user), slot_(slot) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (AlwaysOnTop()) flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setWindowTitle("Korvia");
    auto* layout = new QVBoxLayout(this);
    message_ = new QLabel(Text(automation ? 514 : 513), this);
    message_->setWordWrap(true);
    layout->addWidget(message_);
    auto* form = new QFormLayout;
    auto* name = new QLineEdit(QString::fromStdString(user), this);
    name->setReadOnly(true);
    form->addRow("User name:", name);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    form->addRow("Password:", password_);
    layout->addLayout(form);
    if (wrongPassword && !automation) {
        notice_ = new QLabel(Text(kTextWrongUnlockPassword), this);
        notice_->setStyleSheet("color: #b00000; font-weight: bold;");
        layout->addWidget(notice_);
    }
    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    newUser_ = new QPushButton("New User", this);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(newUser_);
    layout->addLayout(buttons);
    if (automation) {
        form->labelForField(password_)->hide();
        password_->hide();
        ok_->hide();
        newUser_->hide();
    }
    connect(ok_, &QPushButton::clicked, this, [this] { done(kLockUnlock); });
    connect(newUser_, &QPushButton::clicked, this, [this] { AskNewUser(); });
    if (slot_) *slot_ = this;
    password_->setFocus();
}

CLockedDlg::~CLockedDlg() {
    if (slot_) *slot_ = nullptr;
}

std::string CLockedDlg::Password() const { return password_->text().toStdString(); }

void CLockedDlg::AskNewUser() {
    if (g_ask(this, Text(486, user_))) done(kLockNewUser);
}

void CLockedDlg::closeEvent(QCloseEvent* event) { event->ignore(); }

void QtLockDialogRunner::SetQuestion(bool (*ask)(QWidget*, const QString&)) {
    g_ask = ask ? ask : AskWithMessageBox;
}

LockDialogEnd QtLockDialogRunner::Run(const std::string& user, bool automation) {
    CLockedDlg dialog(user, &running_, automation, nullptr, wrongPassword_);
    wrongPassword_ = false;
    LockDialogEnd end;
    end.result = dialog.exec();
    // asked to stop, every dialog's loop returns at once: the lock would show it again and again
    if (platform::QuitAsked()) end.result = kLockProgramEnds;
    end.password = dialog.Password();
    return end;
}

}  // namespace korvia::viewer::login
