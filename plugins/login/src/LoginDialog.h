// The login dialog: the picture over the whole window, and on it the user name, the password,
// the login sources and the OK, settings and close-the-program buttons.
#pragma once

#include <QDialog>
#include <QImage>

#include "LoginDialogModel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvia::login {

class CLoginDlg : public QDialog {
public:
    static constexpr int kExitButton = 3005;
    static constexpr int kSettingsButton = 3017;

    CLoginDlg(const LoginDialogModel& model, void** window, QWidget* parent = nullptr);
    ~CLoginDlg() override;

    LoginDialogModel::Result Outcome() const { return outcome_; }
    QLineEdit* UserBox() const { return user_; }
    QLineEdit* PasswordBox() const { return password_; }
    QComboBox* Sources() const { return sources_; }
    QPushButton* SettingsButton() const { return settings_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* ExitButton() const { return exit_; }
    const QImage& Picture() const { return picture_; }

    // The picture: "SignOn.bmp" of the Install Dir, else the built-in one (759 by 357).
    static QImage LoadPicture();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Accept();

    const LoginDialogModel& model_;
    void** window_;
    QImage picture_;
    QLabel* userLabel_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* sourceLabel_ = nullptr;
    QComboBox* sources_ = nullptr;
    QPushButton* settings_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* exit_ = nullptr;
    LoginDialogModel::Result outcome_;
};

}  // namespace korvia::login
