/*
 * Supplies the common parts of an AVI dialog: the controls and their layout, the user texts, the
 * choice of the file, the export under a progress window and the opening of the result. The
 * functions keep no state between calls; the dialog passes itself as the parent, together with its
 * optional hooks for path and messages. In a run, ChooseAviPath gives the path,
 * WriteAviWithProgress calls the writer handed to it, and OpenAvi shows the finished file.
 */
#include "AviDialogParts.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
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
#include "korvia/viewer/avi/SeriesAvi.h"

namespace korvia::viewer::avi::qt {

// LayOutAviDialog takes its ranges from VolumeAviModel alone. Changing a limit in one model only
// would let the boxes offer values outside the other's range, so the build stops instead.
static_assert(SeriesAviModel::kMinRate == VolumeAviModel::kMinRate && SeriesAviModel::kMaxRate == VolumeAviModel::kMaxRate &&
                  SeriesAviModel::kMinWidth == VolumeAviModel::kMinWidth &&
                  SeriesAviModel::kMaxWidth == VolumeAviModel::kMaxWidth &&
                  SeriesAviModel::kMinHeight == VolumeAviModel::kMinHeight &&
                  SeriesAviModel::kMaxHeight == VolumeAviModel::kMaxHeight,
              "both videos offer the same rates and sizes");

// The controls start without a parent. They, and the caller's extra widget, become children of the
// dialog when the form and button rows join its layout, and are deleted with it. Only Close is
// connected here; the other signals are left to the caller.
AviControls LayOutAviDialog(QDialog& dialog, const QString& extraLabel, QWidget* extra) {
    AviControls c{new QSpinBox,  new QSpinBox,    new QSpinBox,           new QSlider(Qt::Horizontal),
                  new QLabel,    new QLineEdit,   new QComboBox,          new QPushButton("Create"),
                  new QPushButton("View"), new QPushButton("Close")};
    dialog.setWindowTitle("AVI");
    // Added in list order, so the combo box index is also the index into Compressors(), with -1
    // for no selection.
    for (const Compressor& compressor : Compressors()) c.encoders->addItem(QString::fromStdString(compressor.description));
    c.rate->setRange(VolumeAviModel::kMinRate, VolumeAviModel::kMaxRate);
    c.height->setRange(VolumeAviModel::kMinHeight, VolumeAviModel::kMaxHeight);
    c.width->setRange(VolumeAviModel::kMinWidth, VolumeAviModel::kMaxWidth);
    // Steps of 10 can give sizes that are not multiples of 4; the export rounds those down, so 110
    // is written as 108.
    for (QSpinBox* box : {c.height, c.width}) box->setSingleStep(10), box->setAccelerated(true);
    c.rate->setAccelerated(true);
    // A percentage, whereas Compressor::defaultQuality runs to 10000: such a value has to be
    // scaled first, or the slider clamps it to 100.
    c.quality->setRange(0, 100);
    c.quality->setTickInterval(25);
    c.quality->setTickPosition(QSlider::TicksBelow);
    c.time->setReadOnly(true);

    auto* form = new QFormLayout;
    form->addRow("Compression", c.encoders);
    auto* qualityRow = new QHBoxLayout;
    qualityRow->addWidget(c.quality, 1);
    qualityRow->addWidget(c.qualityLabel);
    form->addRow("Quality", qualityRow);
    form->addRow("Width", c.width);
    form->addRow("Height", c.height);
    form->addRow("Frames per second", c.rate);
    form->addRow(extraLabel, extra);
    form->addRow("Total time (s)", c.time);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(c.create);
    buttons->addWidget(c.view);
    buttons->addStretch(1);
    buttons->addWidget(c.close);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addLayout(buttons);
    QObject::connect(c.close, &QPushButton::clicked, &dialog, &QDialog::reject);
    return c;
}

// The fallback is used when the viewer has no text for the id.
QString AviText(unsigned id, const char* fallback) {
    const std::string text = ViewerText(id);
    return QString::fromStdString(text.empty() ? fallback : text);
}

void TellAvi(QWidget& parent, const std::function<void(const QString&)>& message, unsigned id, const char* fallback) {
    if (message) message(AviText(id, fallback));
    else QMessageBox::information(&parent, "Korvia", AviText(id, fallback));
}

QString ChooseAviPath(QWidget& parent, const std::function<QString()>& choosePath) {
    QString path = choosePath ? choosePath() : QString();
    // Tests the hook and not the path: an empty answer from the hook means cancelled and must not
    // bring up the file dialog.
    if (!choosePath) {
        QFileDialog dialog(&parent, QString(), QString(), "AVI Video (*.avi)");
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("avi");
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) path = dialog.selectedFiles().front();
    }
    if (path.isEmpty()) return path;
    // Covers names from the hook too, which the dialog's default suffix does not reach: "run"
    // becomes "run.avi", while "run.avi" stays as it is.
    return QFileInfo(path).suffix().isEmpty() ? path + ".avi" : path;
}

bool WriteAviWithProgress(QWidget& parent, int frames, const AviWrite& write) {
    // The null button text leaves out the Cancel button, so the export runs to its end. `frames`
    // is the maximum; once the reported count reaches it, the window resets and hides by itself.
    QProgressDialog progress(AviText(59404, "Preparing AVI ..."), QString(), 0, frames, &parent);
    progress.setWindowTitle(AviText(59403, "Creating AVI ..."));
    // Shows the window without the usual delay, so short exports are visible too.
    progress.setMinimumDuration(0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string error;
    const std::string adding = AviText(59406, "Adding frame #%d of %d ...").toStdString();
    const bool written = write(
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
    return written;
}

bool OpenAvi(const std::string& path) {
    const QString file = QString::fromStdString(path);
    // False means that the file exists but the desktop could not open it. For a missing file
    // nothing is opened and the result is true.
    return !QFileInfo::exists(file) || QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

}  // namespace korvia::viewer::avi::qt
