/*
 * Lets the user refine a SliceChooser through widgets and runs a StackBuild behind a progress
 * window. A widget's signal changes the chooser first; Refresh then has it recompute and copies
 * its range, totals and memory texts back, while Fill reloads the widgets after the sub-series or
 * the grouping has changed. The slider alone holds the current slice: the number box moves it, and
 * the preview, the include box and the diagram read it. filling_ is raised while code sets
 * widgets, so that their signals are not taken for user input. The chooser is held by reference
 * and must outlive the dialog.
 */
#include "korvia/viewer/volumeview/qt/VolumeDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "korvia/viewer/GreySamples.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/volumeview/VolumeInterface.h"
#include "korvia/volumeui/VolumeLoadDlg.h"

namespace korvia::viewer::volumeview::qt {

namespace {

// Asks the environment's hook when one is set and measures the machine otherwise; calling an empty
// std::function would throw.
double VolumeViewEnvAvailable() {
    return VolumeViewEnv().availableMemory ? VolumeViewEnv().availableMemory() : AvailableMemoryBytes();
}

}  // namespace

// One line per slice, placed by its position along the stacking axis: the current slice green,
// the chosen ones white, the others red.
class StackDiagram : public QWidget {
public:
    // Keeps references only and copies nothing: each paint reads the chooser and the slider
    // afresh, so a change needs no more than update().
    StackDiagram(SliceChooser& chooser, const QSlider& slider) : chooser_(chooser), slider_(slider) {
        setMinimumSize(260, 60);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QImage canvas(size(), QImage::Format_RGB32);
        canvas.fill(Qt::black);
        const SliceChooser::SubSeries* s = chooser_.Current();
        if (s && !s->slices.empty()) {
            QPainter p(&canvas);
            double lo = 1e300, hi = -1e300;
            for (const auto& slice : s->slices) {
                const double c = SliceChooser::AxisCoordinate(*slice.image, s->plane);
                lo = std::min(lo, c), hi = std::max(hi, c);
            }
            // Ten pixels stay free on either side. At width 260, coordinates from -50 to 70 give
            // 240 / 120 = 2 pixels per unit, so 0 lands at x = 10 + 50 * 2 = 110. A single slice
            // makes hi equal lo; the zero scale then puts it at x = 10 without a division by zero.
            const double scale = hi > lo ? (width() - 20) / (hi - lo) : 0.0;
            // Two-pixel lines are used only while there is room for them: at width 260 up to 120
            // slices, from 121 on one pixel.
            const int pen = static_cast<int>(s->slices.size()) <= (width() - 20) / 2 ? 2 : 1;
            for (std::size_t i = 0; i < s->slices.size(); ++i) {
                const auto& slice = s->slices[i];
                const int x = 10 + static_cast<int>((SliceChooser::AxisCoordinate(*slice.image, s->plane) - lo) * scale);
                // The slider's slice is tested first, so it is green even when it is left out;
                // white needs both the range and the include mark.
                QColor colour = static_cast<int>(i) == slider_.value() ? QColor(0, 255, 0)
                                : slice.inRange && slice.included         ? QColor(255, 255, 255)
                                                                          : QColor(255, 0, 0);
                p.setPen(QPen(colour, pen));
                p.drawLine(x, 5, x, height() - 5);
            }
        }
        QPainter(this).drawImage(0, 0, canvas);
    }

private:
    SliceChooser& chooser_;
    const QSlider& slider_;
};

CAdvancedVolumeDlg::CAdvancedVolumeDlg(SliceChooser& chooser, std::vector<CImage*> images, const CImage* current,
                                       float windowWidth, float windowCentre, QWidget* parent)
    : QDialog(parent), chooser_(chooser), images_(std::move(images)), current_(current), windowWidth_(windowWidth),
      windowCentre_(windowCentre) {
    setWindowTitle("Create Volume");
    auto* grid = new QGridLayout(this);
    list_ = new QListWidget;
    list_->setMaximumHeight(90);
    grid->addWidget(new QLabel("Sub-series:"), 0, 0);
    grid->addWidget(list_, 0, 1, 1, 3);
    preview_ = new QLabel;
    preview_->setFixedSize(200, 200);
    preview_->setStyleSheet("background: black; color: white");  // white: a damaged slice says so here
    grid->addWidget(preview_, 0, 4, 6, 1);
    diagram_ = nullptr;
    slider_ = new QSlider(Qt::Horizontal);
    lowEnd_ = new QLabel("I"), highEnd_ = new QLabel("S");
    grid->addWidget(lowEnd_, 1, 0);
    grid->addWidget(slider_, 1, 1, 1, 2);
    grid->addWidget(highEnd_, 1, 3);
    diagram_ = new StackDiagram(chooser_, *slider_);
    grid->addWidget(diagram_, 2, 0, 1, 4);
    index_ = new QSpinBox;
    position_ = new QLabel;
    include_ = new QCheckBox("Include in volume");
    grid->addWidget(new QLabel("Image:"), 3, 0);
    grid->addWidget(index_, 3, 1);
    grid->addWidget(position_, 3, 2);
    grid->addWidget(include_, 3, 3);
    from_ = new QSpinBox, to_ = new QSpinBox;
    total_ = new QLabel;
    grid->addWidget(new QLabel("From:"), 4, 0);
    grid->addWidget(from_, 4, 1);
    grid->addWidget(new QLabel("To:"), 4, 2);
    grid->addWidget(to_, 4, 3);
    auto* reset = new QPushButton("Reset Selection");
    reset->setAutoDefault(false);  // Return creates the volume
    byTime_ = new QCheckBox("By acquisition time");
    grid->addWidget(new QLabel("Total:"), 5, 0);
    grid->addWidget(total_, 5, 1);
    grid->addWidget(reset, 5, 2);
    grid->addWidget(byTime_, 5, 3);
    level_ = new QComboBox;
    // Filled before the signal is connected below: the first item added becomes current, and that
    // would already call SetLevel.
    for (const std::string& l : SliceChooser::Levels()) level_->addItem(QString::fromStdString(l));
    grid->addWidget(new QLabel("Interpolation:"), 6, 0);
    grid->addWidget(level_, 6, 1, 1, 2);
    required_ = new QLineEdit, available_ = new QLineEdit;
    required_->setReadOnly(true), available_->setReadOnly(true);
    grid->addWidget(new QLabel("Required memory:"), 7, 0);
    grid->addWidget(required_, 7, 1);
    grid->addWidget(new QLabel("Available memory:"), 7, 2);
    grid->addWidget(available_, 7, 3);
    auto* buttons = new QDialogButtonBox;
    create_ = buttons->addButton("Create Volume", QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    create_->setDefault(true);
    create_->setFocus();
    grid->addWidget(buttons, 8, 0, 1, 5);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Clearing and refilling the list in Fill changes the current row too; without this test
        // Fill would start itself again.
        if (filling_ || row < 0) return;
        chooser_.Select(row);
        Fill();
    });
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        if (filling_) return;
        // The box counts from 1 and the slider from 0, so slider value 4 shows as image 5. The
        // flag stops the box's signal from coming back to the slider.
        filling_ = true;
        index_->setValue(v + 1);
        filling_ = false;
        ShowSlice();
        diagram_->update();
    });
    connect(index_, &QSpinBox::valueChanged, this, [this](int v) {
        // Only the slider is moved; its handler updates the preview and the diagram.
        if (!filling_) slider_->setValue(v - 1);
    });
    connect(include_, &QCheckBox::toggled, this, [this](bool on) {
        if (filling_) return;
        chooser_.SetIncluded(slider_->value(), on);
        Refresh();
    });
    // Serves both boxes, as SetRange takes the two ends together. Refresh then writes back the
    // ends the chooser reports.
    auto range = [this] {
        if (filling_) return;
        chooser_.SetRange(from_->value(), to_->value());
        Refresh();
    };
    connect(from_, &QSpinBox::valueChanged, this, range);
    connect(to_, &QSpinBox::valueChanged, this, range);
    connect(reset, &QPushButton::clicked, this, [this] {
        chooser_.ResetSelection();
        slider_->setValue(0);
        Refresh();
    });
    connect(byTime_, &QCheckBox::toggled, this, [this](bool on) {
        // Grouping starts again from the whole image list, which is why the dialog keeps images_.
        // The sub-series may differ afterwards, so everything is filled anew.
        chooser_.Build(images_, current_, on);
        Fill();
    });
    connect(level_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        chooser_.SetLevel(text.toStdString());
        Refresh();
    });
    Fill();
}

// Loads the widgets for the chooser's current sub-series. Ranges are set before values, because Qt
// clamps a value to the range in force. Refresh and ShowSlice lower filling_ themselves without
// restoring an earlier state, so they are called only after the silent part is over.
void CAdvancedVolumeDlg::Fill() {
    filling_ = true;
    list_->clear();
    for (const auto& s : chooser_.List()) list_->addItem(QString::fromStdString(s->label));
    list_->setCurrentRow(chooser_.CurrentIndex());
    const SliceChooser::SubSeries* s = chooser_.Current();
    const int n = s ? static_cast<int>(s->slices.size()) : 0;
    // Without slices the slider is held at 0 and the boxes at 1, so that no range ends below its
    // start.
    slider_->setRange(0, std::max(0, n - 1));
    index_->setRange(1, std::max(1, n));
    from_->setRange(1, std::max(1, n));
    to_->setRange(1, std::max(1, n));
    from_->setValue(1);
    to_->setValue(std::max(1, n));
    // Starts at the view's current image when this sub-series holds it, otherwise at the first
    // slice.
    int at = 0;
    if (s)
        for (int i = 0; i < n; ++i)
            if (s->slices[static_cast<std::size_t>(i)].image == current_) at = i;
    slider_->setValue(at);
    index_->setValue(at + 1);
    if (s) {
        const auto ends = SliceChooser::AxisEnds(s->plane);
        lowEnd_->setText(QString::fromStdString(ends.first));
        highEnd_->setText(QString::fromStdString(ends.second));
    }
    filling_ = false;
    // The boxes were set silently, so the chooser has to be told the full range here.
    if (s) chooser_.SetRange(1, n);
    Refresh();
    ShowSlice();
}

// Free memory is asked for on every call and handed to Update before anything is read back, so the
// texts and the Create button follow the chooser's latest state.
void CAdvancedVolumeDlg::Refresh() {
    const double available = VolumeViewEnvAvailable();
    chooser_.Update(available);
    filling_ = true;
    from_->setValue(chooser_.From());
    to_->setValue(chooser_.To());
    filling_ = false;
    total_->setText(QString::number(chooser_.Total()));
    required_->setText(QString::fromStdString(chooser_.RequiredText()));
    available_->setText(QString::fromStdString(chooser_.AvailableText()));
    create_->setEnabled(chooser_.CreateEnabled());
    diagram_->update();
}

// Shows the slider's slice: include mark, position and grey preview. With no sub-series or no
// slice at that index it leaves the widgets as they are.
void CAdvancedVolumeDlg::ShowSlice() {
    const SliceChooser::SubSeries* s = chooser_.Current();
    const int i = slider_->value();
    if (!s || i < 0 || i >= static_cast<int>(s->slices.size())) return;
    const SliceChooser::Slice& slice = s->slices[static_cast<std::size_t>(i)];
    // Without the flag, moving to a slice with another mark would fire toggled and be stored as
    // the user's choice.
    filling_ = true;
    include_->setChecked(slice.included != 0);
    filling_ = false;
    CImage* image = slice.image;
    position_->setText(QString::fromStdString(SliceChooser::PositionText(*image, s->plane)));
    std::string unreadable;
    {
        // The test and the load share one lock, so no other holder of it can load the pixels in
        // between. A result other than 1 counts as a failure, and its text is kept for the
        // preview.
        std::lock_guard lock(image->GetPixelLock());
        if (!CImage::GetPixelData(image) && image->LoadImage(0, 1, 0, 1) != 1) unreadable = image->UnreadableText();
    }
    const unsigned char* pixels = CImage::GetPixelData(image);
    // Only 16-bit pixels are drawn. Clearing removes the previous slice's picture, which would
    // otherwise stand beside this slice's position.
    if (!pixels || image->bitsAllocated != 16 || image->rows <= 0 || image->columns <= 0) {
        preview_->clear();
        // a damaged slice says so where its picture would be
        if (!unreadable.empty()) {
            preview_->setWordWrap(true);
            preview_->setText(QString::fromStdString(unreadable));
        }
        return;
    }
    const GreySamples samples = GreySamples::Of(*image);
    QImage picture(image->columns, image->rows, QImage::Format_Grayscale8);
    // Without a usable window width the preview shows the values from -1000 to 1000.
    const double width = windowWidth_ > 0 ? windowWidth_ : 2000, centre = windowWidth_ > 0 ? windowCentre_ : 0;
    for (int y = 0; y < image->rows; ++y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < image->columns; ++x) {
            const double value =
                samples.Value(pixels, static_cast<std::size_t>(y) * image->columns + x, image->rescaleSlope, image->rescaleIntercept);
            // Linear window to grey. With width 400 and centre 40 the lower edge is -160: value
            // -160 gives 0, 40 gives 127 (127.5 cut off), 240 and above give 255. The clamp comes
            // before the cast, as converting an out-of-range double to uchar is undefined.
            line[x] = static_cast<uchar>(std::clamp((value - (centre - width / 2)) / width * 255.0, 0.0, 255.0));
        }
    }
    preview_->setPixmap(QPixmap::fromImage(picture.scaled(preview_->size(), Qt::KeepAspectRatio)));
}

// Makes the chooser's last checks before the dialog closes. A missing image or an unsupported bit
// depth ends it as rejected, so Run returns false. Cancel at the discard question only returns,
// which leaves the dialog open for another choice.
void CAdvancedVolumeDlg::accept() {
    const SliceChooser::OkCheck check = chooser_.CheckOk();
    if (!chooser_.Current() || check.missingImage) return reject();
    if (check.badBitsAllocated) {
        QMessageBox::warning(this, "Korvia",
                             QString("Korvia cannot process images for 3D that are configured as %1 Bits Allocated pixel data.")
                                 .arg(check.badBitsAllocated));
        return reject();
    }
    if (check.gapSlice) {
        // The text is a printf format that receives one int, so a translation must keep the single
        // %d and add no other conversion.
        std::string format = ViewerText(59397);
        if (format.empty())
            format = "The data of image %d lie closer to the image before it than the volume's slice spacing and will be "
                     "discarded from the volume.";
        char text[512];
        std::snprintf(text, sizeof text, format.c_str(), check.gapSlice);
        if (QMessageBox::information(this, "Korvia", text, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
            return;
    }
    QDialog::accept();
}

bool CAdvancedVolumeDlg::Run() { return exec() == QDialog::Accepted; }

// DoModal runs the event loop here, which drives the timer while the build works on its own
// thread. The timer's lambda captures locals by reference; they stay alive because the function
// does not return before the dialog has ended and the timer is stopped. The return value tells how
// the dialog ended; the build's own outcome is not looked at.
bool RunBuildWithProgress(StackBuild& build, const std::string& loadingText, QWidget* parent) {
    CVolumeLoadDlg dialog(parent);
    dialog.m_model.m_message = loadingText;
    dialog.m_model.m_progress = &build.SliceProgress();
    dialog.m_model.m_closeWhenDone = 0;  // the build ends the dialog, not its progress
    QTimer watch;
    bool processing = false;
    QObject::connect(&watch, &QTimer::timeout, &dialog, [&] {
        // Switches the display once from the slice counter to the volume's own counter. The volume
        // must exist by then, since the address of its member is taken.
        if (!processing && build.Phase() == 1 && build.Volume()) {
            processing = true;
            dialog.m_model.m_message = "Processing Volume...";
            dialog.m_model.m_progress = &build.Volume()->m_progress;
        }
        // Polled on every tick, so a build that ends before the first tick still closes the
        // dialog.
        if (build.Finished()) dialog.accept();
    });
    build.Start();
    watch.start(50);
    const bool done = dialog.DoModal() == 1;
    watch.stop();
    // Cancel goes before Join, which would otherwise wait for the whole build. Join runs in both
    // cases, so the build's thread does not outlive this call.
    if (!done) build.Cancel();
    build.Join();
    return done;
}

}  // namespace korvia::viewer::volumeview::qt
