// The marked images' video dialog: encoder and quality, frame size, the rate (or the run's own),
// the running time they give, Create (asks for the file and writes it) and View (opens it with
// the desktop's player).
#pragma once

#include <QDialog>
#include <functional>

#include "korvia/viewer/avi/SeriesAvi.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

namespace korvia::viewer::avi::qt {

class SeriesAviDialog : public QDialog {
public:
    SeriesAviDialog(VolumeFrames& frames, const SeriesAviModel& start, QWidget* parent = nullptr);

    // The save dialog's answer; unset: the platform's file dialog. Empty: cancelled.
    std::function<QString()> choosePath;
    // Messages shown to the user; unset: message boxes.
    std::function<void(const QString&)> message;

    SeriesAviModel& Model() { return model_; }
    QSpinBox* Rate() const { return rate_; }
    QCheckBox* StoredRate() const { return stored_; }
    QLineEdit* RunningTime() const { return time_; }
    QPushButton* CreateButton() const { return create_; }
    QPushButton* ViewButton() const { return view_; }
    void OnCreate();
    void OnView();

private:
    void ReadControls();
    void ShowState();

    VolumeFrames& frames_;
    SeriesAviModel model_;
    QSpinBox *rate_ = nullptr, *width_ = nullptr, *height_ = nullptr;
    QCheckBox* stored_;
    QSlider* quality_;
    QLabel* qualityLabel_;
    QLineEdit* time_;
    QComboBox* encoders_;
    QPushButton *create_, *view_, *close_;
    bool showing_ = false;
};

}  // namespace korvia::viewer::avi::qt
