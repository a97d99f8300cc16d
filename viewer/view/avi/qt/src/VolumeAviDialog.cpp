/*
 * Drives a dialog that writes a turning volume to an AVI, with a repeat count next to the rate.
 * The handlers copy the controls into the model, let it react, and refresh the time, label and
 * buttons. Unlike a full write-back, ShowState leaves the input controls alone, so it cannot set
 * off their change signals. OnCreate exports through the model and OnView opens the resulting
 * path.
 */
#include "korvia/viewer/avi/qt/VolumeAviDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "AviDialogParts.h"

namespace korvia::viewer::avi::qt {

// The volume is held by reference and must outlive the dialog. The controls are filled before any
// connect, because a handler running halfway would read unset controls into the model.
VolumeAviDialog::VolumeAviDialog(VolumeFrames& volume, const Rotation& rotation, QWidget* parent)
    : QDialog(parent), volume_(volume), repeats_(new QSpinBox) {
    const AviControls c = LayOutAviDialog(*this, "Repeats", repeats_);
    rate_ = c.rate, width_ = c.width, height_ = c.height, quality_ = c.quality, qualityLabel_ = c.qualityLabel;
    time_ = c.time, encoders_ = c.encoders, create_ = c.create, view_ = c.view, close_ = c.close;
    model_.SetRotation(rotation);
    model_.Initialize();
    // The range must be set before the value, since a QSpinBox clamps a value to the range it has
    // at that moment.
    repeats_->setRange(VolumeAviModel::kMinRepeats, VolumeAviModel::kMaxRepeats);
    rate_->setValue(model_.framesPerSecond);
    width_->setValue(model_.width);
    height_->setValue(model_.height);
    repeats_->setValue(model_.repeats);
    quality_->setValue(model_.quality);
    encoders_->setCurrentIndex(model_.compressor);

    auto rateOrRepeats = [this] {
        ReadControls();
        model_.RateOrRepeatsChanged();
        ShowState();
    };
    auto size = [this] {
        ReadControls();
        model_.SizeChanged();
        ShowState();
    };
    connect(rate_, &QSpinBox::valueChanged, this, rateOrRepeats);
    connect(repeats_, &QSpinBox::valueChanged, this, rateOrRepeats);
    connect(width_, &QSpinBox::valueChanged, this, size);
    connect(height_, &QSpinBox::valueChanged, this, size);
    connect(quality_, &QSlider::valueChanged, this, [this](int v) {
        model_.quality = v;
        qualityLabel_->setText(QString::fromStdString(model_.QualityLabel()));
    });
    connect(encoders_, &QComboBox::currentIndexChanged, this, [this](int index) {
        ReadControls();
        model_.CompressorChanged(index);
        // Shows the default quality the model took from the new encoder. The slider's own handler
        // then just stores the same number again.
        quality_->setValue(model_.quality);
        ShowState();
    });
    connect(create_, &QPushButton::clicked, this, [this] { OnCreate(); });
    connect(view_, &QPushButton::clicked, this, [this] { OnView(); });
    ShowState();
}

void VolumeAviDialog::ReadControls() {
    model_.framesPerSecond = rate_->value();
    model_.width = width_->value();
    model_.height = height_->value();
    model_.repeats = repeats_->value();
    model_.quality = quality_->value();
}

void VolumeAviDialog::ShowState() {
    time_->setText(QString::number(model_.RunningTime(), 'f', 3));
    qualityLabel_->setText(QString::fromStdString(model_.QualityLabel()));
    create_->setEnabled(model_.createEnabled);
    view_->setEnabled(model_.viewEnabled);
}

void VolumeAviDialog::OnCreate() {
    ReadControls();
    if (encoders_->currentIndex() < 0) return TellAvi(*this, message, 59400, "No compression type is selected.");
    model_.compressor = encoders_->currentIndex();
    const QString path = ChooseAviPath(*this, choosePath);
    if (path.isEmpty()) return;
    model_.outputPath = path.toStdString();
    // The same count that Export computes, so the progress steps match the frames written: 90
    // degrees by 7, repeated 3 times, gives 38.
    const int frames = FrameCount(model_.GetRotation(), model_.repeats);
    const bool written = WriteAviWithProgress(*this, frames, [this](const auto& progress, std::string& error) {
        return model_.Export(volume_, progress, error);
    });
    if (!written) return TellAvi(*this, message, 59405, "Error creating AVI.");
    TellAvi(*this, message, 59401, "The AVI was created successfully.");
    model_.ExportSucceeded();
    ShowState();
}

void VolumeAviDialog::OnView() {
    if (!OpenAvi(model_.outputPath)) TellAvi(*this, message, 59402, "No default AVI player was found.");
}

}  // namespace korvia::viewer::avi::qt
