/*
 * Connects image fusion to the viewer's frame: it generates the fused series, supplies the
 * renderer that draws it and offers dialogs for opacity and colour method. Generation runs on a
 * worker thread behind a modal progress dialog, and the worker reaches that dialog through queued
 * calls. The dialogs change one process-wide settings object, copy the change into the user's
 * profile and redraw the fused views. That order must be kept, because ProgramFusionSettings
 * overwrites the shared object from the profile at each call. The command functions decide from
 * the active window which of these actions is available.
 */
#include "WireFusion.h"

#include <thread>

#include <QApplication>
#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/kit/qt/ProgressDialogs.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/fusion/FusionGenerator.h"
#include "korvia/viewer/fusion/FusionMethod.h"
#include "korvia/viewer/fusion/FusionPicture.h"
#include "korvia/viewer/fusion/FusionSettings.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::app {

namespace {

using ids::kFusion, ids::kFusionBlending, ids::kFusionMethod;

using fusion::FusionDisplaySettings;

// The cast gives null both for no active window and for one of another kind, and a blank window
// counts as none.
view::window::qt::SeriesWindowFrame* FusionWindow(FrameServices& frame) {
    auto* w = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    return w && !w->Model().IsBlank() ? w : nullptr;
}

// Walks the visible grid row by row. The index uses the fixed stride kPaneColumns and not the
// number of columns shown: were the stride 4, row 1 column 0 would be view 4 even in a layout of
// two columns.
template <class F>
void ForEachShownView(view::window::SeriesWindow& window, F&& f) {
    for (int r = 0; r < window.GetRows(); ++r)
        for (int c = 0; c < window.GetColumns(); ++c)
            if (view::SeriesView* v = window.GetView(r * view::window::kPaneColumns + c)) f(*v);
}

// Needs both a fusion renderer and a series of the fusion type; a view with just one of them does
// not count.
bool ShowsFusion(const view::SeriesView& v) {
    return v.GetFusionHelper() && v.GetSeries() && v.GetSeries()->GetSeriesType() == CSeriesNode::SERIES_FUSION;
}

// The process's settings with the colour maps beside the other shared data files, and the values
// of the user's profile of the moment.
FusionDisplaySettings& ProgramFusionSettings() {
    // Each call copies the profile's values over the shared object, so a change not yet passed to
    // KeepInProfile is lost here.
    FusionDisplaySettings& s = fusion::GetFusionDisplaySettings();
    // The static initialiser reads the map file at the first call and not again; the later copies
    // from the profile leave the maps alone.
    static const bool read = [&s] {
        s.SetMaps(fusion::ReadColourMapFile((platform::ShareDir() / "ColourMapping.txt").string()));
        sitebase::Log("Fusion colour maps read: " + std::to_string(s.maps.size()), sitebase::MISC);
        return true;
    }();
    (void)read;
    const prefs::ProfileValues& v = prefs::TheProfileSettings().current;
    s.method = v.fusionMethod, s.opacity = v.fusionAlphaBlend, s.mapIndex = v.fusionMappingIndex;
    s.hue = v.fusionColorHue, s.saturation = v.fusionColorSaturation, s.lightness = v.fusionColorValue;
    s.lowBound = v.fusionLowSov, s.highBound = v.fusionHighSov;
    return s;
}

// A dialog's change into the profile, which the next picture reads.
void KeepInProfile(const FusionDisplaySettings& s) {
    prefs::ProfileValues& v = prefs::TheProfileSettings().current;
    v.fusionMethod = s.method, v.fusionAlphaBlend = s.opacity, v.fusionMappingIndex = s.mapIndex;
    v.fusionColorHue = s.hue, v.fusionColorSaturation = s.saturation, v.fusionColorValue = s.lightness;
}

// Renders the fused views again, leaving the others as they are, and then repaints the window once
// for all of them.
void RedrawFusedViews(FrameServices& frame) {
    if (auto* window = FusionWindow(frame)) {
        ForEachShownView(window->Model(), [](view::SeriesView& v) {
            if (ShowsFusion(v)) v.Rerender();
        });
        window->Repaint();
    }
}

// ---- the generator's progress dialog ----------------------------------------------------------

class FusionProgressDialog : public kit::qt::CProgressTwoBarsDlg {
public:
    explicit FusionProgressDialog(QWidget* parent) : CProgressTwoBarsDlg(parent) {
        setWindowTitle(fusion::kTextFusionTitle);
        setModal(true);
        // A range of 0 to 0 would make Qt show a busy animation, so the bars start as 0 of 1 and
        // appear empty.
        for (QProgressBar* bar : {UpperBar(), LowerBar()}) bar->setRange(0, 1), bar->setValue(0);
    }
    // Cancel, Escape and the close box only ask the job to stop; the dialog ends when it has.
    void reject() override {
        // The base reject is deliberately not called, since closing now would end exec while the
        // worker is still generating.
        if (job) job->Cancel();
    }
    // Ends exec with the job's own outcome; done does not pass through the reject above.
    void End(bool cancelled) { done(cancelled ? QDialog::Rejected : QDialog::Accepted); }

    // The worker's reports reach the dialog queued.
    fusion::FusionProgress Progress() {
        // Each callback copies its argument and queues a function for the dialog's thread, so the
        // worker does not touch a widget itself.
        fusion::FusionProgress p;
        QPointer<FusionProgressDialog> self(this);
        // The guarded pointer is tested again when the queued call runs, as the dialog may have
        // gone since it was posted.
        const auto later = [self](auto f) {
            QMetaObject::invokeMethod(self, [self, f] {
                if (self) f(*self);
            }, Qt::QueuedConnection);
        };
        p.caption = [later](const std::string& t) { later([t](FusionProgressDialog& d) { d.setWindowTitle(QString::fromStdString(t)); }); };
        p.upperText = [later](const std::string& t) { later([t](FusionProgressDialog& d) { d.SetUpperMessage(QString::fromStdString(t)); }); };
        p.lowerText = [later](const std::string& t) { later([t](FusionProgressDialog& d) { d.SetMessage(QString::fromStdString(t)); }); };
        // At least 1 keeps the bar out of Qt's busy mode: 0 steps give the range 0 to 1, 12 steps
        // give 0 to 12. The position starts again at 0 for each new range.
        p.upperRange = [later](int n) { later([n](FusionProgressDialog& d) { d.SetUpperRange(0, std::max(n, 1)), d.SetUpperPos(0); }); };
        p.lowerRange = [later](int n) { later([n](FusionProgressDialog& d) { d.SetLowerRange(0, std::max(n, 1)), d.SetLowerPos(0); }); };
        p.upperStep = [later] { later([](FusionProgressDialog& d) { d.StepUpper(); }); };
        p.lowerStep = [later] { later([](FusionProgressDialog& d) { d.StepLower(); }); };
        return p;
    }
    // Borrowed, and null until GenerateFusion sets it; reject tests for that.
    fusion::CImageFusionGenerator* job = nullptr;
};

// Blocks the caller in a modal loop until the worker has finished, then collects the series and
// the error text from the job.
view::window::FusionResult GenerateFusion(FrameServices& frame, view::window::SeriesWindow& window) {
    view::window::FusionResult result;
    // Stays true on the early error returns, so that a failure with a message is not taken for a
    // cancellation by the user.
    result.accepted = true;
    // the first selected view's study, else view 0's
    view::SeriesView* view = window.GetView(0);
    if (!view) {
        result.message = "Error: No series!";
        return result;
    }
    ForEachShownView(window, [&](view::SeriesView& v) {
        // Changes the choice at most once. With views 2 and 3 selected, view 2 replaces view 0,
        // and view 3 then fails the comparison with view 0. If view 0 is itself selected it stays.
        if (v.IsSelected() && view == window.GetView(0) && !window.GetView(0)->IsSelected()) view = &v;
    });
    CStudyNode* study = view->GetSeries() ? view->GetSeries()->GetParent() : nullptr;
    if (!study) {
        result.message = "Error: No series!";
        return result;
    }
    FusionProgressDialog dialog(&frame.DialogParent());
    fusion::CImageFusionGenerator job(study, window.GetTreeLock(), dialog.Progress());
    // Must be set before the loop in exec starts, or an early Cancel would find no job to stop.
    dialog.job = &job;
    QPointer<FusionProgressDialog> target(&dialog);
    // The job is captured by reference, which holds because this function joins the thread before
    // the job leaves scope.
    std::thread worker([&job, target] {
        job.Generate();
        const bool cancelled = job.IsCancelled();
        // Posted after Generate has returned, with the flag already copied. A Cancel thus travels
        // from reject to the job, out of Generate, and back here as a rejected dialog.
        QMetaObject::invokeMethod(target, [target, cancelled] {
            if (target) target->End(cancelled);
        }, Qt::QueuedConnection);
    });
    const int answer = dialog.exec();
    // Joined before the results are read and before the job and dialog are destroyed.
    worker.join();
    result.accepted = answer == QDialog::Accepted;
    result.fused = job.GetFusionSeries();
    result.base = job.GetBaseSeries();
    result.overlay = job.GetOverlaySeries();
    result.message = job.GetErrorText();
    sitebase::Log(std::string("Fusion generation ") + (result.accepted ? "ended" : "cancelled") +
                      (result.fused ? ": " + result.fused->GetDisplayName() : ": " + result.message),
                  sitebase::MISC);
    return result;
}

// ---- the blending and method dialogs -----------------------------------------------------------

class FusionBlendingDialog : public QDialog {
public:
    FusionBlendingDialog(FrameServices& frame) : QDialog(&frame.DialogParent()), frame_(frame) {
        setWindowTitle("Transparency");
        auto* layout = new QVBoxLayout(this);
        slider_ = new QSlider(Qt::Vertical, this);
        slider_->setObjectName("fusionOpacity");
        slider_->setRange(0, 100);
        slider_->setTickInterval(25);
        slider_->setTickPosition(QSlider::TicksBothSides);
        text_ = new QLabel(this);
        layout->addWidget(slider_, 0, Qt::AlignHCenter);
        layout->addWidget(text_, 0, Qt::AlignHCenter);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::hide);
        layout->addWidget(buttons);
        connect(slider_, &QSlider::valueChanged, this, [this](int position) {
            // Fetching the settings first brings in the profile's values. The new opacity goes on
            // top and is kept before the redraw, which would otherwise work with the old profile
            // value if the settings were fetched again.
            FusionDisplaySettings& s = ProgramFusionSettings();
            text_->setText(QString::fromStdString(fusion::SetOpacityPercent(s, position)));
            KeepInProfile(s);
            RedrawFusedViews(frame_);
        });
    }
    void Show() {
        const FusionDisplaySettings& s = ProgramFusionSettings();
        // Without the blocker, setting the slider would run the handler above, writing the profile
        // and redrawing just for opening the dialog. The label is therefore set by hand below.
        const QSignalBlocker quiet(slider_);
        // The settings hold a fraction and the slider a percentage: 0.5 becomes 50.
        slider_->setValue(static_cast<int>(s.opacity * 100));
        text_->setText(QString::fromStdString(fusion::OpacityText(s.opacity)));
        show(), raise(), activateWindow();
        slider_->setFocus();
    }

private:
    FrameServices& frame_;
    QSlider* slider_;
    QLabel* text_;
};

// The colour scale of the method in use, bottom to top.
class FusionColourBar : public QWidget {
public:
    using QWidget::QWidget;
    // One RGB colour for each pixel row, the lowest row first.
    std::vector<std::uint32_t> rows;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int h = height();
        // The index counts upwards while Qt's y grows downwards: at height 200, entry 0 is painted
        // at y 199 and entry 199 at y 0. With too few entries the upper part stays unpainted.
        for (int y = 0; y < h && y < static_cast<int>(rows.size()); ++y)
            p.fillRect(0, h - 1 - y, width(), 1, QColor::fromRgb(rows[static_cast<std::size_t>(y)]));
    }
};

// Edits the colour method and the foreground of one fusion picture through the model, whose
// changed callback keeps, previews and redraws each change.
class FusionMethodDialog : public QDialog {
public:
    explicit FusionMethodDialog(FrameServices& frame) : QDialog(&frame.DialogParent()), frame_(frame), model_(fusion::GetFusionDisplaySettings()) {
        setWindowTitle("Image Fusion Pipeline");
        model_.changed = [this] {
            // Takes the shared object directly. ProgramFusionSettings would first copy the old
            // profile values over the change that is about to be kept.
            KeepInProfile(fusion::GetFusionDisplaySettings());
            RebuildBar();
            RedrawFusedViews(frame_);
        };
        auto* layout = new QHBoxLayout(this);
        auto* left = new QVBoxLayout;
        auto* foreground = new QGroupBox("Foreground", this);
        auto* fg = new QVBoxLayout(foreground);
        overlayRadio_ = new QRadioButton(foreground), baseRadio_ = new QRadioButton(foreground);
        fg->addWidget(overlayRadio_), fg->addWidget(baseRadio_);
        auto* method = new QGroupBox("Method", this);
        auto* m = new QVBoxLayout(method);
        grey_ = new QRadioButton("Grey scale", method);
        colour_ = new QRadioButton("Colour", method);
        colourButton_ = new QPushButton("Select colour...", method);
        map_ = new QRadioButton("Colour map", method);
        maps_ = new QComboBox(method);
        m->addWidget(grey_), m->addWidget(colour_), m->addWidget(colourButton_), m->addWidget(map_), m->addWidget(maps_);
        auto* methods = new QButtonGroup(this);
        // The button ids are the method numbers themselves: 0 grey, 1 colour, 2 map. Attach
        // compares against the same numbers.
        methods->addButton(grey_, 0), methods->addButton(colour_, 1), methods->addButton(map_, 2);
        left->addWidget(foreground), left->addWidget(method);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::hide);
        left->addWidget(buttons);
        layout->addLayout(left);
        bar_ = new FusionColourBar(this);
        bar_->setObjectName("fusionColourBar");
        bar_->setFixedWidth(28);
        bar_->setMinimumHeight(200);
        layout->addWidget(bar_);

        // The clicked signal comes from user action and not from setChecked, so this handler needs
        // no test of filling_.
        connect(methods, &QButtonGroup::idClicked, this, [this](int id) {
            EnableMethodControls();
            model_.ChooseMethod(id);
        });
        connect(maps_, &QComboBox::currentIndexChanged, this, [this](int index) {
            // Clearing and filling the list also moves the index, which must not count as a
            // choice; -1 means that no entry is selected.
            if (index >= 0 && !filling_) model_.ChooseMap(index);
        });
        connect(colourButton_, &QPushButton::clicked, this, [this] {
            const FusionDisplaySettings& s = fusion::GetFusionDisplaySettings();
            const QColor chosen = QColorDialog::getColor(QColor(s.red, s.green, s.blue), this, "Colour");
            // A cancelled colour dialog returns an invalid colour, which leaves the settings
            // unchanged.
            if (chosen.isValid()) model_.SetColour(chosen.red(), chosen.green(), chosen.blue());
        });
        // The toggled signal also comes when a button is switched off, so one change of foreground
        // reports to the model for both layers, 0 for the overlay and 1 for the base.
        connect(overlayRadio_, &QRadioButton::toggled, this, [this](bool on) {
            if (!filling_) model_.Foreground(0, on);
        });
        connect(baseRadio_, &QRadioButton::toggled, this, [this](bool on) {
            if (!filling_) model_.Foreground(1, on);
        });
    }
    // Points the dialog at a picture, refreshes the controls and shows it. The shared settings are
    // reloaded first, because the controls are filled from them.
    void Attach(fusion::FusionPicture* picture) {
        ProgramFusionSettings();
        model_.SetRenderer(picture);
        // From here to the reset below, the handlers for the radio buttons and the list ignore
        // signals, so filling the controls does not change the picture.
        filling_ = true;
        const FusionDisplaySettings& s = fusion::GetFusionDisplaySettings();
        overlayRadio_->setText(QString::fromStdString(model_.OverlayModality()));
        baseRadio_->setText(QString::fromStdString(model_.BaseModality()));
        overlayRadio_->setChecked(true);
        grey_->setChecked(s.method == 0), colour_->setChecked(s.method == 1), map_->setChecked(s.method == 2);
        maps_->clear();
        for (const fusion::ColourMapping& map : s.maps) maps_->addItem(QString::fromStdString(map.name));
        // Without a valid map the list shows no selection, whatever index is stored.
        maps_->setCurrentIndex(s.Map() ? s.mapIndex : -1);
        filling_ = false;
        EnableMethodControls();
        RebuildBar();
        show(), raise(), activateWindow();
    }

private:
    // The colour button and the map list can be used only with their own method checked.
    void EnableMethodControls() {
        colourButton_->setEnabled(colour_->isChecked());
        maps_->setEnabled(map_->isChecked());
    }
    void RebuildBar() {
        // Asks for one colour per pixel of the bar's height and hands over the previous rows as
        // well.
        bar_->rows = fusion::BuildColourBar(fusion::GetFusionDisplaySettings(), bar_->height(), bar_->rows);
        bar_->update();
    }
    FrameServices& frame_;
    fusion::FusionMethodModel model_;
    QRadioButton *overlayRadio_, *baseRadio_, *grey_, *colour_, *map_;
    QPushButton* colourButton_;
    QComboBox* maps_;
    FusionColourBar* bar_;
    bool filling_ = false;
};

// The dialog is a child of the frame's parent widget and dies with it. The guarded pointer then
// turns null, and the next command creates a new dialog.
QPointer<FusionBlendingDialog>& BlendingDialog() {
    static QPointer<FusionBlendingDialog> dialog;
    return dialog;
}
QPointer<FusionMethodDialog>& MethodDialog() {
    static QPointer<FusionMethodDialog> dialog;
    return dialog;
}

}  // namespace

void WireFusion(FrameServices& frame, view::window::qt::FrameHooks& hooks) {
    // The hook holds a reference to the frame, which must outlive it.
    hooks.fusionGenerator = [&frame](view::window::SeriesWindow& window) { return GenerateFusion(frame, window); };
}

std::unique_ptr<view::FusionRenderer> MakeFusionPicture(FrameServices& frame) {
    fusion::FusionPicture::Hooks hooks;
    // Pixels already in memory are used as they are. Otherwise the attributes are loaded first
    // when there is a header, and success needs both a return of 1 and pixel data present
    // afterwards.
    hooks.load = [](CImage& image) {
        if (CImage::GetPixelData(&image)) return true;
        if (image.GetHeader()) image.LoadAttributes();
        return image.LoadImage(0, 0, 0, 1) == 1 && CImage::GetPixelData(&image);
    };
    // the window of the first other 2-D view of the active window that shows the series
    hooks.settingsOf = [&frame](CSeriesNode* series) -> CSeriesSettings* {
        // Stays null when no window or view matches. The search looks at the window active at the
        // time of the call, not the one active when the picture was made.
        CSeriesSettings* found = nullptr;
        if (auto* window = FusionWindow(frame))
            ForEachShownView(window->Model(), [&](view::SeriesView& v) {
                if (!found && !v.IsVolumeMode() && v.GetSeries() == series) found = v.GetSeriesSettings();
            });
        return found;
    };
    // The picture gets the address of the process-wide object, so later changes by the dialogs are
    // made to the same object. The call also makes sure that the colour maps have been read.
    hooks.settings = &ProgramFusionSettings();
    return std::make_unique<fusion::FusionPicture>(hooks);
}

static bool IsFusionCommand(std::uint16_t command) { return command == kFusion || command == kFusionBlending || command == kFusionMethod; }

// Declared early because the router asks for the state before it acts.
static std::optional<CommandState> FusionCommandState(FrameServices& frame, std::uint16_t command);

static bool RouteFusionCommand(FrameServices& frame, std::uint16_t command) {
    if (!IsFusionCommand(command)) return false;
    // A disabled command counts as handled but does nothing. An enabled state also proves that
    // there is a non-blank fusion window, so the window below is used without a test.
    if (!FusionCommandState(frame, command)->enabled) return true;
    view::window::qt::SeriesWindowFrame* window = FusionWindow(frame);
    if (command == kFusion) {
        window->Model().ToggleFusion();
        // Toggling changes the model, so the panes are laid out again before the repaint.
        window->LayOutPanes();
        window->Repaint();
        return true;
    }
    if (command == kFusionBlending) {
        if (!BlendingDialog()) BlendingDialog() = new FusionBlendingDialog(frame);
        BlendingDialog()->Show();
        return true;
    }
    fusion::FusionPicture* picture = nullptr;
    ForEachShownView(window->Model(), [&](view::SeriesView& v) {
        // Takes the first selected fused view whose renderer really is a FusionPicture; another
        // kind gives null and the search goes on.
        if (!picture && v.IsSelected() && ShowsFusion(v)) picture = dynamic_cast<fusion::FusionPicture*>(v.GetFusionHelper());
    });
    if (!picture) return true;
    if (!MethodDialog()) MethodDialog() = new FusionMethodDialog(frame);
    MethodDialog()->Attach(picture);
    return true;
}

static std::optional<CommandState> FusionCommandState(FrameServices& frame, std::uint16_t command) {
    if (!IsFusionCommand(command)) return std::nullopt;
    view::window::qt::SeriesWindowFrame* window = FusionWindow(frame);
    if (!window) return CommandState{};
    if (command == kFusion) return CommandState{true, window->Model().IsFusionShown()};
    bool fused = false;
    ForEachShownView(window->Model(), [&](view::SeriesView& v) {
        // Opacity applies to all fused views, so one shown anywhere will do, while the method
        // dialog needs a selected one. With a single fused view that is not selected, blending is
        // enabled and the method is not.
        fused = fused || (ShowsFusion(v) && (command == kFusionBlending || v.IsSelected()));
    });
    return CommandState{fused, false};
}

void RegisterFusionCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("fusion", IsFusionCommand, [&frame](std::uint16_t command) { return RouteFusionCommand(frame, command); },
                 [&frame](std::uint16_t command) { return FusionCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
