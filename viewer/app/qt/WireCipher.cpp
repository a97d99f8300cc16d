#include "WireCipher.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

#include <mutex>

#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/EncryptInfo.h"

namespace korvia::viewer::app {

namespace {

// Image loads decipher on worker threads while the user may set a new password.
std::mutex& CipherLock() {
    static std::mutex lock;
    return lock;
}

CEncryptInfo& Cipher() {
    static CEncryptInfo cipher;
    return cipher;
}

}  // namespace

CEncryptPasswordDlg::CEncryptPasswordDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Set Password");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    password_ = new QLineEdit(this);
    password_->setObjectName("edit1278");
    password_->setEchoMode(QLineEdit::Password);
    confirmation_ = new QLineEdit(this);
    confirmation_->setObjectName("edit1242");
    confirmation_->setEchoMode(QLineEdit::Password);
    form->addRow("Password:", password_);
    form->addRow("Confirm password:", confirmation_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &CEncryptPasswordDlg::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    adjustSize();
    // centred on the main screen, as the progress dialogs open
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

std::string CEncryptPasswordDlg::Password() const { return password_->text().toStdString(); }

void CEncryptPasswordDlg::accept() {
    const std::string message = CheckCipherPassword(password_->text().toStdString(), confirmation_->text().toStdString(),
                                                    [](unsigned id) { return ViewerText(id); });
    if (message.empty()) {
        QDialog::accept();
        return;
    }
    QMessageBox::information(this, "Korvia", QString::fromStdString(message));
    password_->clear();
    confirmation_->clear();
    password_->setFocus();
}

void InstallApplicationCipher() {
    ::CEncryptInfo::SetEngine(::CEncryptInfo::Engine{
        [](std::string& text, bool hex, bool table) {
            std::lock_guard hold(CipherLock());
            return Cipher().Decrypt(text, hex, table);
        },
        [](std::string& text, bool hex, bool table) {
            std::lock_guard hold(CipherLock());
            return Cipher().Encrypt(text, hex, table);
        },
    });
}

bool SetCipherPassword(QWidget* parent) {
    CEncryptPasswordDlg dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    std::lock_guard hold(CipherLock());
    CEncryptInfo& cipher = Cipher();
    if (!cipher.Password().empty()) cipher.Release();
    cipher.Initialize();
    cipher.SetPassword(dialog.Password());
    return true;
}

}  // namespace korvia::viewer::app
