/*
 * Drives a dialog that writes a series of frames to an AVI from a SeriesAviModel. Each edit goes
 * one round: ReadControls copies the widgets into the model, the model adjusts itself, and
 * ShowState copies the model back into the widgets. The showing_ flag keeps that last step from
 * starting another round. OnCreate exports to the chosen path, which OnView later opens from the
 * model.
 */
#include "korvia/viewer/avi/qt/SeriesAviDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "AviDialogParts.h"

namespace korvia::viewer::avi::qt {

// The dialog keeps a reference to `frames`, so they must outlive it. ShowState runs before the
// signals are connected, so filling in the start values triggers no handler.
SeriesAviDialog::SeriesAviDialog(VolumeFrames& frames, const SeriesAviModel& start, QWidget* parent)
    : QDialog(parent), frames_(frames), model_(start), stored_(new QCheckBox("Use the DICOM frame rate")) {
    setObjectName("seriesAvi");
    const AviControls c = LayOutAviDialog(*this, "", stored_);
    rate_ = c.rate, width_ = c.width, height_ = c.height, quality_ = c.quality, qualityLabel_ = c.qualityLabel;
    time_ = c.time, encoders_ = c.encoders, create_ = c.create, view_ = c.view, close_ = c.close;
    rate_->setObjectName("rate");
    time_->setObjectName("time");
    ShowState();

    auto changed = [this](void (SeriesAviModel::*change)()) {
        return [this, change] {
            // ShowState sets widgets one by one. Without this guard the first setValue would read
            // the still old width and height back over the model.
            if (showing_) return;
            ReadControls();
            (model_.*change)();
            ShowState();
        };
    };
    connect(rate_, &QSpinBox::valueChanged, this, changed(&SeriesAviModel::RateChanged));
    connect(width_, &QSpinBox::valueChanged, this, changed(&SeriesAviModel::SizeChanged));
    connect(height_, &QSpinBox::valueChanged, this, changed(&SeriesAviModel::SizeChanged));
    connect(quality_, &QSlider::valueChanged, this, changed(&SeriesAviModel::QualityChanged));
    connect(stored_, &QCheckBox::toggled, this, [this](bool on) {
        if (showing_) return;
        model_.UseStoredRate(on);
        ShowState();
    });
    connect(encoders_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (showing_) return;
        // Reading first matters: CompressorChanged may replace the quality, and a later read would
        // put the old slider value back.
        ReadControls();
        model_.CompressorChanged(index);
        ShowState();
    });
    connect(create_, &QPushButton::clicked, this, [this] { OnCreate(); });
    connect(view_, &QPushButton::clicked, this, [this] { OnView(); });
}

void SeriesAviDialog::ReadControls() {
    model_.framesPerSecond = rate_->value();
    model_.width = width_->value();
    model_.height = height_->value();
    model_.quality = quality_->value();
}

void SeriesAviDialog::ShowState() {
    showing_ = true;
    rate_->setValue(model_.framesPerSecond);
    // While the stored rate is in use the box shows it but cannot be edited.
    rate_->setEnabled(!model_.useStoredRate);
    width_->setValue(model_.width);
    height_->setValue(model_.height);
    quality_->setValue(model_.quality);
    encoders_->setCurrentIndex(model_.compressor);
    stored_->setEnabled(model_.hasStoredRate);
    stored_->setChecked(model_.useStoredRate);
    time_->setText(QString::number(model_.RunningTime(), 'f', 3));
    qualityLabel_->setText(QString::fromStdString(model_.QualityLabel()));
    create_->setEnabled(model_.createEnabled);
    view_->setEnabled(model_.viewEnabled);
    showing_ = false;
}

// A cancelled or failed export returns before ExportSucceeded, so the button states stay as they
// were.
void SeriesAviDialog::OnCreate() {
    ReadControls();
    if (encoders_->currentIndex() < 0) return TellAvi(*this, message, 59400, "No compression type is selected.");
    model_.compressor = encoders_->currentIndex();
    const QString path = ChooseAviPath(*this, choosePath);
    if (path.isEmpty()) return;
    model_.outputPath = path.toStdString();
    const bool written = WriteAviWithProgress(*this, model_.frameCount, [this](const auto& progress, std::string& error) {
        return model_.Export(frames_, progress, error);
    });
    if (!written) return TellAvi(*this, message, 59405, "Error creating AVI.");
    TellAvi(*this, message, 59401, "The AVI was created successfully.");
    model_.ExportSucceeded();
    ShowState();
}

void SeriesAviDialog::OnView() {
    if (!OpenAvi(model_.outputPath)) TellAvi(*this, message, 59402, "No default AVI player was found.");
}

}  // namespace korvia::viewer::avi::qt
