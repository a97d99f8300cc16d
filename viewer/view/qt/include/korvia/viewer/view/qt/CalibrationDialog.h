// The calibration length dialog and the calibration of a view's current image: the user gives
// the true length in centimetres of the one selected distance line, and the image's spacing
// follows (in memory only).
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/tools/Calibration.h"

class QLineEdit;

namespace korvia::viewer::view::qt {

class SeriesViewWidget;

class CalibrationDialog : public QDialog {
public:
    explicit CalibrationDialog(QWidget* parent = nullptr);
    double Length() const { return model_.length; }
    QLineEdit* Edit() const { return edit_; }
    // Where the refusal of a negative length goes; unset: a message box.
    std::function<void(const std::string&)> message;
    // OK: a length of 0 or more ends the dialog.
    void accept() override;

private:
    tools::CalibrationDialogModel model_;
    QLineEdit* edit_;
};

// Calibrates the image of the view's current tile from its graphics, then draws every pane of
// `panes` that shows that image again. The prompts default to message boxes and the dialog.
tools::CalibrationResult CalibrateView(SeriesViewWidget& pane, const std::vector<SeriesViewWidget*>& panes,
                                       tools::CalibrationPrompts prompts = {});

}  // namespace korvia::viewer::view::qt
