// The rotating-volume video dialog: encoder and quality, frame size, rate and repeats, the
// running time they give, Create (asks for the file and writes it) and View (opens it with the
// desktop's player).
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "korvia/viewer/avi/VolumeAvi.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

namespace korvia::viewer::avi::qt {

class VolumeAviDialog : public QDialog {
public:
    VolumeAviDialog(VolumeFrames& volume, const Rotation& rotation, QWidget* parent = nullptr);

    // The save dialog's answer; unset: the platform's file dialog. Empty: cancelled.
    std::function<QString()> choosePath;
    // Messages shown to the user; unset: message boxes.
    std::function<void(const QString&)> message;

    VolumeAviModel& Model() { return model_; }
    QSpinBox* Rate() const { return rate_; }
    QSpinBox* FrameWidth() const { return width_; }
    QSpinBox* FrameHeight() const { return height_; }
    QSpinBox* Repeats() const { return repeats_; }
    QComboBox* Encoders() const { return encoders_; }
    QLineEdit* RunningTime() const { return time_; }
    QPushButton* CreateButton() const { return create_; }
    QPushButton* ViewButton() const { return view_; }
    void OnCreate();
    void OnView();

private:
    void ReadControls();
    void ShowState();

    VolumeFrames& volume_;
    VolumeAviModel model_;
    QSpinBox *rate_ = nullptr, *width_ = nullptr, *height_ = nullptr, *repeats_;
    QSlider* quality_;
    QLabel* qualityLabel_;
    QLineEdit* time_;
    QComboBox* encoders_;
    QPushButton *create_, *view_, *close_;
};

}  // namespace korvia::viewer::avi::qt
