// The volume page, the window/level sensitivity dialog, the dialog shown when the user's profile
// cannot be loaded, and the options dialog with the pages of this folder.
#pragma once

#include <QDialog>

#include <memory>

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

// The options dialog with the pages of this folder in their order; other pages are added after.
std::unique_ptr<OptionsDialog> MakeOptionsDialog(QWidget* parent, const std::string& modality);

}  // namespace korvia::viewer::prefs::qt
