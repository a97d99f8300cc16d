// The protocol manager's small windows: the exception dialog (with its Retry form), the editor of
// one protocol's XML text, and the question asked when an imported protocol's UID exists.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

#include "korvia/protocols/KorviaException.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvia::protocols::desk {

// The protocol file dialogs (export, import, save as) open in the folder of the file chosen last
// in one of them, else in the user's home folder.
QString ProtocolFilesFolder();
void RememberProtocolFile(const QString& file);

// The message, an icon by kind (16, 32, 48, 64) and a details pane behind "Details >>"; the
// Retry form answers whether Retry was pressed.
class KorviaExceptionDlg : public QDialog {
public:
    KorviaExceptionDlg(const KorviaException& exception, const std::string& context, int icon, const std::string& caption,
                       QWidget* owner, bool retry);
    bool RetryPressed() const { return retry_; }
    QString Details() const;

private:
    void ToggleDetails();
    QPlainTextEdit* details_;
    QPushButton* detailsButton_;
    bool retry_ = false;
};

// The editor of one protocol's text. Save As File writes the text and keeps the editor open; a
// failed save is told and the edited text stays.
class CHpEditDialog : public QDialog {
public:
    explicit CHpEditDialog(QWidget* parent);
    void SetText(const std::string& text);
    std::string Text() const;
    // Writes the editor's text to the file; false (after telling the user) when it cannot.
    bool SaveAs(const std::string& path);
    // The save dialog's answer; replaced by the tests.
    std::function<QString()> chooseFile;

private:
    QPlainTextEdit* edit_;
};

class CImpHpWarnMsgDlg : public QDialog {
public:
    enum : int { kNew = 3041, kModify = 3039, kCancel = 2 };
    CImpHpWarnMsgDlg(QWidget* parent, const std::string& message, const std::string& protocolName);
};

}  // namespace korvia::protocols::desk
