#include "WireCine.h"

#include <QCheckBox>
#include <QDialog>
#include <QSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "WireFiles.h"
#include "SavedPosition.h"
#include "WireVolume.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/app/CineControl.h"
#include "korvia/viewer/avi/qt/VolumeAviDialog.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/volumeview/VolumeInterface.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/ViewHost.h"
#include "korvia/viewer/view/ViewSelection.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

using ids::kCineBar;

using view::window::qt::SeriesWindowFrame;
using volumeview::CkvVolumeInterface;

// The rotating volume's frames for the video: the view's volume drawn off screen, each step
// turning it about the bar's axes (Y when none is chosen) as the cine does.
class CineVolumeFrames : public avi::VolumeFrames {
public:
    CineVolumeFrames(CkvVolumeInterface& volume, volumeview::CineBar bar) : volume_(volume), bar_(bar) {
        bar_.mode = 1;
        if (!bar_.aboutX && !bar_.aboutY && !bar_.aboutZ) bar_.aboutY = true;
    }
    bool Render(unsigned char* pixels, int width, int height) override {
        std::vector<unsigned char> picture;
        if (volume_.DrawPicture(picture, width, height)) {
            std::copy(picture.begin(), picture.end(), pixels);
            return true;
        }
        view::BackBuffer buffer;
        buffer.bitsPerPixel = 32;
        buffer.width = width, buffer.height = height;
        buffer.header.biWidth = width, buffer.header.biHeight = height, buffer.header.biBitCount = 32;
        buffer.bits.assign(static_cast<std::size_t>(width) * height * 4, 0);
        const RECT all{0, 0, width, height};
        volume_.Draw(buffer, all);
        // the corner texts the tile shows, written over the picture as the tile does
        if (Display().bitmapDC)
            if (std::unique_ptr<CDC> dc = Display().bitmapDC(buffer.bits.data(), width, height, 32)) volume_.DrawText(*dc, all);
        std::copy(buffer.bits.begin(), buffer.bits.end(), pixels);
        return true;
    }
    void Advance() override {
        if (volume_.UsesPluginRenderer()) {
            volume_.Update(false, bar_);
            return;
        }
        if (bar_.aboutX) volume_.SetXRotation(bar_.step);
        if (bar_.aboutY) volume_.SetYRotation(bar_.step);
        if (bar_.aboutZ) volume_.SetZRotation(bar_.step);
    }

private:
    CkvVolumeInterface& volume_;
    volumeview::CineBar bar_;
};

SeriesWindowFrame* CineWindow(FrameServices& frame) {
    auto* window = dynamic_cast<SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    return window && !window->Model().IsBlank() ? window : nullptr;
}

class CineBar : public QDialog {
public:
    explicit CineBar(FrameServices& frame) : QDialog(&frame.DialogParent(), Qt::Tool), frame_(frame) {
        setObjectName("CineBar");
        setWindowTitle("Cine");
        back_ = new QPushButton("\u25C0 Back");
        stop_ = new QPushButton("\u25A0 Stop");
        forward_ = new QPushButton("Forward \u25B6");
        for (QPushButton* b : {back_, forward_}) b->setCheckable(true);
        speed_ = new QSlider(Qt::Horizontal);
        speed_->setRange(CineControl::kSlowest, CineControl::kFastest);
        speed_->setValue(CineControl::kStartSpeed);
        loop_ = new QRadioButton("Loop");
        swing_ = new QRadioButton("Back and forth");
        loop_->setChecked(true);
        aboutX_ = new QCheckBox("X");
        aboutY_ = new QCheckBox("Y");
        aboutZ_ = new QCheckBox("Z");
        sweep_ = new QSpinBox;
        sweep_->setRange(0, 720);
        sweep_->setValue(90);
        step_ = new QSpinBox;
        step_->setRange(0, 90);
        step_->setValue(5);
        flip_ = new QCheckBox("Flip");
        avi_ = new QPushButton("Output as AVI");

        auto* buttons = new QHBoxLayout;
        for (QPushButton* b : {back_, stop_, forward_}) buttons->addWidget(b);
        auto* speed = new QHBoxLayout;
        speed->addWidget(new QLabel("Slow"));
        speed->addWidget(speed_);
        speed->addWidget(new QLabel("Fast"));
        auto* modes = new QHBoxLayout;
        modes->addWidget(loop_);
        modes->addWidget(swing_);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(buttons);
        layout->addLayout(speed);
        layout->addLayout(modes);
        // the volume rotation of 3-D views
        volume_ = new QGroupBox("3-D");
        auto* axes = new QHBoxLayout;
        for (QCheckBox* b : {aboutX_, aboutY_, aboutZ_}) axes->addWidget(b);
        auto* angles = new QGridLayout;
        angles->addWidget(new QLabel("Sweep"), 0, 0);
        angles->addWidget(sweep_, 0, 1);
        angles->addWidget(new QLabel("Step"), 1, 0);
        angles->addWidget(step_, 1, 1);
        angles->addWidget(flip_, 0, 2);
        angles->addWidget(avi_, 1, 2);
        auto* group = new QVBoxLayout(volume_);
        group->addLayout(axes);
        group->addLayout(angles);
        layout->addWidget(volume_);
        connect(flip_, &QCheckBox::toggled, this, [this](bool on) { sweep_->setEnabled(!on); });
        connect(avi_, &QPushButton::clicked, this, [this] { OnOutputAvi(); });
        EnableVolumeControls();

        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
        connect(forward_, &QPushButton::clicked, this, [this] { Play(cine_.Forward()); });
        connect(back_, &QPushButton::clicked, this, [this] { Play(cine_.Backward()); });
        connect(stop_, &QPushButton::clicked, this, [this] { OnStop(); });
        connect(speed_, &QSlider::sliderReleased, this, [this] {
            cine_.SetSpeed(speed_->value());
            if (cine_.GetDirection() != 0) Start();
        });
        connect(speed_, &QSlider::valueChanged, this, [this](int v) {
            // keys and clicks on the groove move it without a release
            if (!speed_->isSliderDown()) {
                cine_.SetSpeed(v);
                if (cine_.GetDirection() != 0) Start();
            }
        });
        connect(loop_, &QRadioButton::toggled, this, [this](bool on) { if (on) SetLoopMode(0); });
        connect(swing_, &QRadioButton::toggled, this, [this](bool on) { if (on) SetLoopMode(1); });
        adjustSize();
        if (QScreen* screen = frame.DialogParent().screen()) move(screen->availableGeometry().center() - rect().center());
        view::Selection().cineDirection = [this] { return cine_.GetDirection(); };
    }
    ~CineBar() override {
        view::Selection().cineDirection = nullptr;
        view::ViewEnv().cineRunning = false;
    }

protected:
    void showEvent(QShowEvent* event) override {
        EnableVolumeControls();
        QDialog::showEvent(event);
        if (placed_) return;
        placed_ = true;
        PlaceAtSavedPosition(*this, frame_.DialogParent(), prefs::TheProfileSettings().current.cineBarPos);
    }
    void moveEvent(QMoveEvent* event) override {
        QDialog::moveEvent(event);
        if (isVisible() && placed_) prefs::TheProfileSettings().current.cineBarPos = SavedPositionOf(*this);
    }
    void hideEvent(QHideEvent* event) override {
        // hiding always stops
        OnStop();
        QDialog::hideEvent(event);
    }
    void reject() override { hide(); }

public:
    // Held while something else needs the views still (an MPR build); true when it was playing.
    bool Pause() {
        if (!timer_.isActive()) return false;
        timer_.stop();
        view::ViewEnv().cineRunning = false;
        return true;
    }
    void Resume() {
        if (cine_.Current() != CineControl::Stopped && CineWindow(frame_)) Start();
    }

private:
    template <class F>
    void ForSelectedViews(F&& f) {
        SeriesWindowFrame* window = CineWindow(frame_);
        if (!window) return;
        for (int i = 0; i < window->Model().GetViewCount(); ++i)
            if (view::SeriesView* v = window->Model().GetView(i); v && v->IsSelected()) f(*v);
    }
    // the bar's 3-D values as the volume views take them
    volumeview::CineBar VolumeBar() const {
        volumeview::CineBar bar;
        const int direction = cine_.Current();
        bar.mode = direction == CineControl::Forwards ? 1 : direction == CineControl::Backwards ? 2 : 0;
        bar.aboutX = aboutX_->isChecked(), bar.aboutY = aboutY_->isChecked(), bar.aboutZ = aboutZ_->isChecked();
        bar.sweep = sweep_->value(), bar.step = step_->value();
        bar.continuous = flip_->isChecked();
        return bar;
    }
    // The 3-D group works while a selected view shows a volume.
    void EnableVolumeControls() {
        bool any = false;
        ForSelectedViews([&any](view::SeriesView& v) { any = any || VolumeOf(v); });
        volume_->setEnabled(any);
        sweep_->setEnabled(any && !flip_->isChecked());
    }
    void StepVolumes() {
        const volumeview::CineBar bar = VolumeBar();
        ForSelectedViews([&bar](view::SeriesView& v) {
            if (CkvVolumeInterface* volume = VolumeOf(v)) volume->Update(true, bar);
        });
    }
    void OnOutputAvi() {
        SeriesWindowFrame* window = CineWindow(frame_);
        view::SeriesView* first = nullptr;
        if (window)
            for (int i = 0; i < window->Model().GetViewCount() && !first; ++i)
                if (view::SeriesView* v = window->Model().GetView(i); v && v->IsSelected()) first = v;
        timer_.stop();
        view::ViewEnv().cineRunning = false;
        CkvVolumeInterface* volume = first ? VolumeOf(*first) : nullptr;
        if (!volume) return;
        CineVolumeFrames frames(*volume, VolumeBar());
        avi::qt::VolumeAviDialog dialog(frames, {static_cast<double>(sweep_->value()), static_cast<double>(step_->value()),
                                                 flip_->isChecked()},
                                        this);
        dialog.choosePath = [this] { return ChooseVideoPath(*this); };
        dialog.exec();
        OnStop();
    }
    void SetLoopMode(int mode) {
        cine_.loopMode = mode;
        view::ViewEnv().cineLoopMode = mode;
    }
    void Play(CineControl::Action action) {
        forward_->setChecked(cine_.Current() == CineControl::Forwards);
        back_->setChecked(cine_.Current() == CineControl::Backwards);
        if (!action.run) return;
        if (SeriesWindowFrame* window = CineWindow(frame_))
            for (int i = 0; i < window->Model().GetViewCount(); ++i)
                if (view::SeriesView* v = window->Model().GetView(i)) v->SetCineStep(action.step);
        Start();
    }
    void Start() {
        view::ViewEnv().cineRunning = true;
        timer_.start(cine_.PeriodMs());
    }
    void OnStop() {
        timer_.stop();
        view::ViewEnv().cineRunning = false;
        cine_.Stop();
        forward_->setChecked(false);
        back_->setChecked(false);
        ForSelectedViews([](view::SeriesView& v) { v.SyncToCurrentImage(); });
        StepVolumes();
        EnableVolumeControls();
    }
    void OnTimer() {
        if (!CineWindow(frame_)) {
            // the window went: nothing is left to play
            timer_.stop();
            view::ViewEnv().cineRunning = false;
            return;
        }
        ForSelectedViews([](view::SeriesView& v) { v.CineStep(); });
        StepVolumes();
        EnableVolumeControls();
    }

    FrameServices& frame_;
    CineControl cine_;
    QTimer timer_;
    QPushButton *back_, *stop_, *forward_;
    QSlider* speed_;
    QRadioButton *loop_, *swing_;
    QGroupBox* volume_;
    QCheckBox *aboutX_, *aboutY_, *aboutZ_, *flip_;
    QSpinBox *sweep_, *step_;
    QPushButton* avi_;
    bool placed_ = false;
};

CineBar*& TheCineBar() {
    static CineBar* bar = nullptr;
    return bar;
}

}  // namespace

static bool IsCineCommand(std::uint16_t command) { return command == kCineBar; }

bool PauseCine(FrameServices&) {
    CineBar* bar = TheCineBar();
    return bar && bar->Pause();
}

void ResumeCine(FrameServices&) {
    if (CineBar* bar = TheCineBar()) bar->Resume();
}

static bool RouteCineCommand(FrameServices& frame, std::uint16_t command) {
    if (!IsCineCommand(command)) return false;
    CineBar*& bar = TheCineBar();
    if (!bar) {
        if (!CineWindow(frame)) return true;  // made only for a window that shows something
        bar = new CineBar(frame);
        QObject::connect(bar, &QObject::destroyed, [] { TheCineBar() = nullptr; });
    }
    bar->setVisible(!bar->isVisible());
    if (bar->isVisible()) bar->raise();
    return true;
}

static std::optional<CommandState> CineCommandState(FrameServices& frame, std::uint16_t command) {
    if (!IsCineCommand(command)) return std::nullopt;
    CineBar* bar = TheCineBar();
    return CommandState{bar != nullptr || CineWindow(frame) != nullptr, bar && bar->isVisible()};
}

void RegisterCineCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("cine", IsCineCommand, [&frame](std::uint16_t command) { return RouteCineCommand(frame, command); },
                 [&frame](std::uint16_t command) { return CineCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
