// The volume page, the window/level sensitivity dialog, the dialog shown when the user's profile
// cannot be loaded, and the options dialog with the pages of this folder.
#pragma once

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "korvia/viewer/prefs/GeneralPages.h"
#include "korvia/viewer/prefs/qt/OptionsDialog.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace korvia::viewer::prefs::qt {

class VolumePageWidget : public OptionsPageWidget {
public:
    explicit VolumePageWidget(QWidget* parent = nullptr);
    std::string Name() const override { return "Volume"; }
    bool Load() override;
    bool Apply() override;
    void RestoreDefaults();
    QSpinBox* From() const { return from_; }
    QSpinBox* To() const { return to_; }

private:
    void Show(const VolumeSettings& v);
    VolumeSettings Taken() const;
    QLineEdit *separation_, *angle_, *offset_;
    QSpinBox *from_, *to_;
    QCheckBox *oblique_, *hideBox_;
    bool initialised_ = false;
};

// Modeless; takes each new value at once, so dragging uses it while the dialog is open.
class SensitivityDialog : public QDialog {
public:
    explicit SensitivityDialog(QWidget* parent = nullptr);
    QSpinBox* Value() const { return value_; }

private:
    QSpinBox* value_;
};

// Results of the dialog shown when the user's own profile cannot be loaded.
inline constexpr int kUseDefaultProfile = 1837;
inline constexpr int kExitProgram = 1644;
int AskBadUserProfile(QWidget* parent);

class UserPrefsPageWidget;

// The pages other components put into every options dialog: per-modality pages into the user
// preferences page's own sheet (each takes the disabled tab of its name), and the marker page.
// Set once by the program's wiring; unset makers add nothing.
struct OptionsPageMakers {
    std::function<void(UserPrefsPageWidget& userPrefs)> userPages;
    std::function<OptionsPageWidget*()> markerPage;
};
OptionsPageMakers& TheOptionsPageMakers();

// What the program adds to one sheet: the makers of pages built outside this folder (by their
// names in StandardPageNames), and who may see the administrator page.
struct OptionsSheetParts {
    std::map<std::string, std::function<OptionsPageWidget*()>> makers;
    bool veterinary = false;
    bool administrator = false;
};
// The options dialog with the sheet's pages in their order (StandardPageNames): the pages of this
// folder, those the parts make, and a disabled tab for each page that is not built.
std::unique_ptr<OptionsDialog> MakeOptionsDialog(QWidget* parent, const std::string& modality,
                                                 const OptionsSheetParts& parts = {});

}  // namespace korvia::viewer::prefs::qt
