// The "CLAHE Filter Settings" dialog over a SettingsForm.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "SettingsForm.h"

class QLineEdit;

namespace korvia::tileequalizer {

class SettingsDialog : public QDialog {
public:
    using Warn = std::function<void(QWidget* parent, const QString& text)>;

    explicit SettingsDialog(const ClaheSettings& settings, QWidget* parent = nullptr);

    // Replaces the message box shown for a refused field (tests).
    void SetWarn(Warn warn) { warn_ = std::move(warn); }
    QLineEdit* Edit(SettingsForm::Field field) const { return edits_[field]; }
    // The settings after OK.
    const ClaheSettings& Result() const { return result_; }

    void accept() override;

private:
    SettingsForm form_;
    ClaheSettings result_;
    std::array<QLineEdit*, SettingsForm::FieldCount> edits_{};
    Warn warn_;
};

// Runs the dialog modally; on OK the filter's settings change. KV_IDOK or KV_IDCANCEL.
int RunSettingsDialog(ClaheSettings& settings);

}  // namespace korvia::tileequalizer
