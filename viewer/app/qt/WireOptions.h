// The options dialog as the program shows it: the sheet's own pages, the administrator page
// (login, audit and profile control) for those who may write the Admin key, one page for each
// data-source plug-in that offers one, and the sheet's closing handling (the study lists of the
// sources whose pages changed are refreshed, the profile's settings section is rebuilt).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "korvia/viewer/prefs/qt/OptionsDialog.h"

class QCheckBox;
class QLineEdit;
class QComboBox;
class QRadioButton;

class DSXObjectFactory;
class DSXPropertyPage;

namespace korvia::viewer::login {
class CLoginSourceSet;
class LoginOptionsForm;
}  // namespace korvia::viewer::login

namespace korvia::viewer::app {

class FrameServices;

// A data-source plug-in's page in the sheet; the sheet owns it, the page its plug-in's object.
class DataSourcePageWidget : public prefs::qt::OptionsPageWidget {
public:
    DataSourcePageWidget(std::string name, std::unique_ptr<DSXPropertyPage> page, DSXObjectFactory* factory);
    ~DataSourcePageWidget() override;
    std::string Name() const override { return name_; }
    bool Load() override { return true; }
    bool Leave() override { return true; }  // the source keeps its values at OK only
    bool Apply() override;
    bool Changed() const;
    DSXObjectFactory* Factory() const { return factory_; }

private:
    std::string name_;
    std::unique_ptr<DSXPropertyPage> page_;
    DSXObjectFactory* factory_;
};

// The administrator page: the login options form with the profile control below it.
class AdminPageWidget : public prefs::qt::OptionsPageWidget {
public:
    struct Hooks {
        std::string lastTypedUser;                 // the login dialog's last name
        std::function<void()> reloadLoginTimeout;  // the frame's timer
    };
    explicit AdminPageWidget(Hooks hooks, QWidget* parent = nullptr);
    ~AdminPageWidget() override;
    std::string Name() const override { return "Administrator"; }
    bool Load() override { return true; }
    bool Leave() override { return true; }  // written on OK only; Cancel writes nothing
    bool Apply() override;

    login::LoginOptionsForm* Form() const { return form_; }
    QComboBox* ProfileChoice() const { return profile_; }
    QRadioButton* AcceptSiteUpdates() const { return accept_; }
    QRadioButton* AllowUserEdits() const { return allow_; }

private:
    void EnableProfileBoxes();
    std::unique_ptr<login::CLoginSourceSet> table_;
    login::LoginOptionsForm* form_ = nullptr;
    QComboBox* profile_ = nullptr;
    QRadioButton *accept_ = nullptr, *allow_ = nullptr;
    QCheckBox *acceptOverlay_ = nullptr, *acceptOther_ = nullptr, *allowOverlay_ = nullptr, *allowOther_ = nullptr;
};

// The HIS/RIS interface page: the site's library chosen (Browse...), its own settings dialog
// (Settings...) and the library removed for the next start (Unload).
class CHISRISPage : public prefs::qt::OptionsPageWidget {
public:
    explicit CHISRISPage(QWidget* parent = nullptr);
    std::string Name() const override { return "HIS/RIS"; }
    bool Load() override;
    bool Leave() override { return true; }  // each button writes at once
    bool Apply() override { return true; }
    void OnBrowse();
    void OnSettings();
    void OnUnload();
    QLineEdit* PathEdit() const { return path_; }

private:
    QLineEdit* path_;
};

// The profile-choice flag: set once the administrator chose the profile in use.
bool& ProfileChoiceMade();

// The options dialog of the frame's options command. `updateProfileSettings` rebuilds the
// profile's settings section when the dialog closes, confirmed or not.
std::unique_ptr<prefs::qt::OptionsDialog> MakeFrameOptionsDialog(FrameServices& frame, const std::string& modality,
                                                                 std::function<void()> updateProfileSettings);

}  // namespace korvia::viewer::app
