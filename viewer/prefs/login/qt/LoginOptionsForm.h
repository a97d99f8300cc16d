// The login options as widgets: the administrator page of the options dialog (CLoginPage) and
// the login settings dialog the login dialog opens (CLoginSettingsDlg) share one form; the page
// adds the enterprise database login and the temporary file clean-up, the dialog the overlay box.
#pragma once

#include <QDialog>
#include <QWidget>

#include <array>
#include <memory>

#include "korvia/viewer/login/LoginOptions.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace korvia::viewer::login {

// Questions and messages in message boxes; the verification dialog asks for credentials.
class QtLoginQuestions : public LoginUiQuestions {
public:
    explicit QtLoginQuestions(QWidget* parent) : parent_(parent) {}
    void Message(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::pair<std::string, std::string>> AskCredentials() override;
    void ShowException(const std::string& message, const std::string& detail, const std::string& context) override;

private:
    QWidget* parent_;
};

class LoginOptionsForm : public QWidget {
public:
    enum class Kind { Page, Dialog };
    struct Parts {
        LoginSourceTable* table = nullptr;     // the [Login] table
        LoginUiQuestions* questions = nullptr;  // null: message boxes
        LoginPluginOpener openPlugin = OpenLoginPlugin;
        LoginOptionsModel::Hooks hooks;
        std::string storageDir;  // the page's temporary file clean-up
    };
    LoginOptionsForm(Kind kind, Parts parts, QWidget* parent = nullptr);
    ~LoginOptionsForm() override;

    void Save();  // OK

    // The controls, for the windows and their tests.
    QTreeWidget* List() const { return list_; }
    QLineEdit* Description() const { return description_; }
    QLineEdit* Domain() const { return domain_; }
    QComboBox* Type() const { return type_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* UpdateButton() const { return update_; }
    QPushButton* DeleteButton() const { return delete_; }
    QPushButton* TestButton() const { return test_; }
    QLineEdit* TestResult() const { return testResult_; }
    QCheckBox* BypassAuthentication() const { return bypass_; }
    QCheckBox* BypassAutomated() const { return bypassAutomated_; }
    QCheckBox* DisableTimeout() const { return disableTimeout_; }
    QLineEdit* TimeoutMinutes() const { return minutes_; }
    const std::array<QCheckBox*, 6>& Limited() const { return limited_; }
    QCheckBox* AuditOn() const { return auditOn_; }
    QLineEdit* AuditPort() const { return auditPort_; }
    QLineEdit* DatabaseLoginName() const { return dbName_; }
    QLineEdit* DatabasePassword() const { return dbPassword_; }
    QLineEdit* DatabasePasswordAgain() const { return dbPasswordAgain_; }

private:
    void FromSources();
    void ToSources();
    void Refresh();
    void EnableDependents();

    Kind kind_;
    Parts parts_;
    std::unique_ptr<QtLoginQuestions> ownQuestions_;
    std::unique_ptr<LoginSourcesModel> sources_;
    std::unique_ptr<LoginOptionsModel> options_;
    LoginOptionsValues values_;
    bool filling_ = false;

    QTreeWidget* list_ = nullptr;
    QLineEdit *description_ = nullptr, *domain_ = nullptr, *testResult_ = nullptr;
    QLabel* domainLabel_ = nullptr;
    QComboBox* type_ = nullptr;
    QPushButton *browse_ = nullptr, *add_ = nullptr, *update_ = nullptr, *delete_ = nullptr, *test_ = nullptr;
    QCheckBox *bypass_ = nullptr, *bypassAutomated_ = nullptr, *disableTimeout_ = nullptr;
    QLineEdit* minutes_ = nullptr;
    std::array<QCheckBox*, 6> limited_{};
    QCheckBox* auditOn_ = nullptr;
    QLineEdit* auditPort_ = nullptr;
    QCheckBox* overlayFixed_ = nullptr;
    QLineEdit *dbName_ = nullptr, *dbPassword_ = nullptr, *dbPasswordAgain_ = nullptr;
};

// The modal login settings dialog.
class CLoginSettingsDlg : public QDialog {
public:
    explicit CLoginSettingsDlg(LoginOptionsForm::Parts parts, QWidget* parent = nullptr);
    LoginOptionsForm* Form() const { return form_; }

private:
    LoginOptionsForm* form_;
};

// What the login manager shows, in windows: message boxes, the exception dialog, the login
// settings dialog and the wait cursor.
class QtLoginUi : public LoginUi {
public:
    explicit QtLoginUi(LoginOptionsForm::Parts settingsParts, QWidget* parent = nullptr)
        : parts_(std::move(settingsParts)), parent_(parent) {}
    void ShowError(const std::string& text) override;
    void ShowException(const KorviaException& e, const std::string& context) override;
    void ShowLoginSettings() override;
    void SetWaitCursor(bool on) override;

private:
    LoginOptionsForm::Parts parts_;
    QWidget* parent_;
};

}  // namespace korvia::viewer::login
