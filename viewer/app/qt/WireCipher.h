// The application's cipher of enciphered names and stored values, keyed by the password the user
// sets with command 6373 (its dialog: two fields that must agree).
#pragma once

#include <QDialog>

#include "korvia/viewer/contracts/Ids.h"

class QLineEdit;

namespace korvia::viewer::app {

using ids::kSetCipherPassword;

class CEncryptPasswordDlg : public QDialog {
public:
    explicit CEncryptPasswordDlg(QWidget* parent = nullptr);
    std::string Password() const;

    // OK: the fields are checked; a mismatch or a short password is told, and both fields are
    // emptied for another try.
    void accept() override;

private:
    QLineEdit* password_;
    QLineEdit* confirmation_;
};

// The readers of the images and lists decipher with the program's cipher from now on.
void InstallApplicationCipher();
// Command 6373: the dialog, then the cipher keyed anew by its password. False when cancelled.
bool SetCipherPassword(QWidget* parent);

}  // namespace korvia::viewer::app
