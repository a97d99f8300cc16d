#include "korvia/viewer/avi/qt/SeriesAviDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::avi::qt {

namespace {
QString SeriesAviText(unsigned id, const char* fallback) {
    const std::string text = ViewerText(id);
    return QString::fromStdString(text.empty() ? fallback : text);
}
}  // namespace

SeriesAviDialog::SeriesAviDialog(VolumeFrames& frames, const SeriesAviModel& start, QWidget* parent)
    : QDialog(parent), frames_(frames), model_(start), rate_(new QSpinBox), width_(new QSpinBox), height_(new QSpinBox),
      stored_(new QCheckBox("Use the DICOM frame rate")), quality_(new QSlider(Qt::Horizontal)),
      qualityLabel_(new QLabel), time_(new QLineEdit), encoders_(new QComboBox), create_(new QPushButton("Create")),
      view_(new QPushButton("View")), close_(new QPushButton("Close")) {
    setObjectName("seriesAvi");
    setWindowTitle("AVI");
    for (const Compressor& c : Compressors()) encoders_->addItem(QString::fromStdString(c.description));
    rate_->setRange(SeriesAviModel::kMinRate, SeriesAviModel::kMaxRate);
    height_->setRange(SeriesAviModel::kMinHeight, SeriesAviModel::kMaxHeight);
    width_->setRange(SeriesAviModel::kMinWidth, SeriesAviModel::kMaxWidth);
    for (QSpinBox* box : {height_, width_}) box->setSingleStep(10), box->setAccelerated(true);
    rate_->setAccelerated(true);
    quality_->setRange(0, 100);
    quality_->setTickInterval(25);
    quality_->setTickPosition(QSlider::TicksBelow);
    time_->setReadOnly(true);
    rate_->setObjectName("rate");
    time_->setObjectName("time");

    auto* form = new QFormLayout;
    form->addRow("Compression", encoders_);
    auto* qualityRow = new QHBoxLayout;
    qualityRow->addWidget(quality_, 1);
    qualityRow->addWidget(qualityLabel_);
    form->addRow("Quality", qualityRow);
    form->addRow("Width", width_);
    form->addRow("Height", height_);
    form->addRow("Frames per second", rate_);
    form->addRow("", stored_);
    form->addRow("Total time (s)", time_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(create_);
    buttons->addWidget(view_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    ShowState();

    auto changed = [this](void (SeriesAviModel::*change)()) {
        return [this, change] {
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
        ReadControls();
        model_.CompressorChanged(index);
        ShowState();
    });
    connect(create_, &QPushButton::clicked, this, [this] { OnCreate(); });
    connect(view_, &QPushButton::clicked, this, [this] { OnView(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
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

void SeriesAviDialog::Tell(unsigned id, const char* fallback) {
    if (message) message(SeriesAviText(id, fallback));
    else QMessageBox::information(this, "Korvia", SeriesAviText(id, fallback));
}

void SeriesAviDialog::OnCreate() {
    ReadControls();
    if (encoders_->currentIndex() < 0) return Tell(59400, "No compression type is selected.");
    model_.compressor = encoders_->currentIndex();
    QString path = choosePath ? choosePath() : QString();
    if (!choosePath) {
        QFileDialog dialog(this, QString(), QString(), "AVI Video (*.avi)");
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("avi");
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) path = dialog.selectedFiles().front();
    }
    if (path.isEmpty()) return;
    model_.outputPath = (QFileInfo(path).suffix().isEmpty() ? path + ".avi" : path).toStdString();
    QProgressDialog progress(SeriesAviText(59404, "Preparing AVI ..."), QString(), 0, model_.frameCount, this);
    progress.setWindowTitle(SeriesAviText(59403, "Creating AVI ..."));
    progress.setMinimumDuration(0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string error;
    const std::string adding = SeriesAviText(59406, "Adding frame #%d of %d ...").toStdString();
    const bool written = model_.Export(
        frames_,
        [&](int done, int total) {
            char text[256];
            std::snprintf(text, sizeof text, adding.c_str(), done, total);
            progress.setLabelText(QString::fromUtf8(text));
            progress.setValue(done);
        },
        error);
    progress.setLabelText("Finished!");
    QApplication::restoreOverrideCursor();
    progress.close();
    if (!written) return Tell(59405, "Error creating AVI.");
    Tell(59401, "The AVI was created successfully.");
    model_.ExportSucceeded();
    ShowState();
}

void SeriesAviDialog::OnView() {
    const QString path = QString::fromStdString(model_.outputPath);
    if (!QFileInfo::exists(path)) return;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) Tell(59402, "No default AVI player was found.");
}

}  // namespace korvia::viewer::avi::qt
