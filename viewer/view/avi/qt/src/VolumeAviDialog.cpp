#include "korvia/viewer/avi/qt/VolumeAviDialog.h"

#include <QApplication>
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
QString Text(unsigned id, const char* fallback) {
    const std::string text = ViewerText(id);
    return QString::fromStdString(text.empty() ? fallback : text);
}
}  // namespace

VolumeAviDialog::VolumeAviDialog(VolumeFrames& volume, const Rotation& rotation, QWidget* parent)
    : QDialog(parent), volume_(volume), rate_(new QSpinBox), width_(new QSpinBox), height_(new QSpinBox),
      repeats_(new QSpinBox), quality_(new QSlider(Qt::Horizontal)), qualityLabel_(new QLabel), time_(new QLineEdit),
      encoders_(new QComboBox), create_(new QPushButton("Create")), view_(new QPushButton("View")),
      close_(new QPushButton("Close")) {
    setWindowTitle("AVI");
    model_.SetRotation(rotation);
    model_.Initialize();
    for (const Compressor& c : Compressors()) encoders_->addItem(QString::fromStdString(c.description));
    rate_->setRange(VolumeAviModel::kMinRate, VolumeAviModel::kMaxRate);
    height_->setRange(VolumeAviModel::kMinHeight, VolumeAviModel::kMaxHeight);
    width_->setRange(VolumeAviModel::kMinWidth, VolumeAviModel::kMaxWidth);
    repeats_->setRange(VolumeAviModel::kMinRepeats, VolumeAviModel::kMaxRepeats);
    for (QSpinBox* box : {height_, width_}) box->setSingleStep(10), box->setAccelerated(true);
    rate_->setAccelerated(true);
    rate_->setValue(model_.framesPerSecond);
    width_->setValue(model_.width);
    height_->setValue(model_.height);
    repeats_->setValue(model_.repeats);
    quality_->setRange(0, 100);
    quality_->setTickInterval(25);
    quality_->setTickPosition(QSlider::TicksBelow);
    quality_->setValue(model_.quality);
    time_->setReadOnly(true);
    encoders_->setCurrentIndex(model_.compressor);

    auto* form = new QFormLayout;
    form->addRow("Compression", encoders_);
    auto* qualityRow = new QHBoxLayout;
    qualityRow->addWidget(quality_, 1);
    qualityRow->addWidget(qualityLabel_);
    form->addRow("Quality", qualityRow);
    form->addRow("Width", width_);
    form->addRow("Height", height_);
    form->addRow("Frames per second", rate_);
    form->addRow("Repeats", repeats_);
    form->addRow("Total time (s)", time_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(create_);
    buttons->addWidget(view_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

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
        quality_->setValue(model_.quality);
        ShowState();
    });
    connect(create_, &QPushButton::clicked, this, [this] { OnCreate(); });
    connect(view_, &QPushButton::clicked, this, [this] { OnView(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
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

void VolumeAviDialog::Tell(unsigned id, const char* fallback) {
    if (message) message(Text(id, fallback));
    else QMessageBox::information(this, "Korvia", Text(id, fallback));
}

void VolumeAviDialog::OnCreate() {
    ReadControls();
    if (encoders_->currentIndex() < 0) return Tell(59400, "No compression type is selected.");
    model_.compressor = encoders_->currentIndex();
    const QString path = choosePath ? choosePath()
                                    : QFileDialog::getSaveFileName(this, QString(), QString(), "AVI Video (*.avi)");
    if (path.isEmpty()) return;
    model_.outputPath = (QFileInfo(path).suffix().isEmpty() ? path + ".avi" : path).toStdString();
    const int frames = FrameCount(model_.GetRotation(), model_.repeats);
    QProgressDialog progress(Text(59404, "Preparing AVI ..."), QString(), 0, frames, this);
    progress.setWindowTitle(Text(59403, "Creating AVI ..."));
    progress.setMinimumDuration(0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string error;
    const QString adding = Text(59406, "Adding frame #%d of %d ...");
    const bool written = model_.Export(
        volume_,
        [&](int done, int total) {
            char text[256];
            std::snprintf(text, sizeof text, adding.toStdString().c_str(), done, total);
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

void VolumeAviDialog::OnView() {
    const QString path = QString::fromStdString(model_.outputPath);
    if (!QFileInfo::exists(path)) return;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) Tell(59402, "No default AVI player was found.");
}

}  // namespace korvia::viewer::avi::qt
