// The lock dialog: stays up until the logged-in user's password is typed, a new user logs in,
// or (for a lock an automation client made) that client unlocks it. Escape and close requests
// do not end it.
#pragma once

#include <QDialog>

#include "korvia/viewer/login/WorkstationLock.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvia::viewer::login {

class CLockedDlg : public QDialog {
public:
    // `slot` (may be null) holds the dialog while it runs, for the automation unlock.
    // `wrongPassword`: the password typed before did not unlock, which the dialog says.
    CLockedDlg(const std::string& user, QDialog** slot, bool automation, QWidget* parent = nullptr,
               bool wrongPassword = false);
    ~CLockedDlg() override;

    // Message 0xBD2: the automation client's unlock.
    void EndAutomationLock() { done(kLockAutomationEnd); }
    std::string Password() const;
    QLineEdit* PasswordBox() const { return password_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* NewUserButton() const { return newUser_; }
    QLabel* Message() const { return message_; }
    QLabel* Notice() const { return notice_; }  // null unless a wrong password came before

    void reject() override {}  // Escape and outside cancels leave the lock up

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void AskNewUser();
    std::string user_;
    QDialog** slot_;
    QLabel* message_ = nullptr;
    QLabel* notice_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* newUser_ = nullptr;
};

// Runs the dialog for the lock loop.
class QtLockDialogRunner : public LockDialogRunner {
public:
    LockDialogEnd Run(const std::string& user, bool automation) override;
    void NoteWrongPassword() override { wrongPassword_ = true; }
    // The running dialog, for the automation unlock; null between runs.
    QDialog* Running() const { return running_; }
    // How the new-user question is answered (a message box by default).
    static void SetQuestion(bool (*ask)(QWidget* parent, const QString& text));

private:
    QDialog* running_ = nullptr;
    bool wrongPassword_ = false;
};

}  // namespace korvia::viewer::login
