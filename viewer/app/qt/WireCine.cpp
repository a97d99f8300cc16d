#include "WireCine.h"

#include <QDialog>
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

#include "MainFrame.h"
#include "korvia/viewer/app/CineControl.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/ViewHost.h"
#include "korvia/viewer/view/ViewSelection.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

constexpr std::uint16_t kCineBar = 6300;

using view::window::qt::SeriesWindowFrame;

SeriesWindowFrame* CineWindow(MainFrame& frame) {
    auto* window = dynamic_cast<SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    return window && !window->Model().IsBlank() ? window : nullptr;
}

class CineBar : public QDialog {
public:
    explicit CineBar(MainFrame& frame) : QDialog(&frame, Qt::Tool), frame_(frame) {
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
        if (QScreen* screen = frame.screen()) move(screen->availableGeometry().center() - rect().center());
        view::Selection().cineDirection = [this] { return cine_.GetDirection(); };
    }
    ~CineBar() override {
        view::Selection().cineDirection = nullptr;
        view::ViewEnv().cineRunning = false;
    }

protected:
    void hideEvent(QHideEvent* event) override {
        // hiding always stops
        OnStop();
        QDialog::hideEvent(event);
    }
    void reject() override { hide(); }

private:
    template <class F>
    void ForSelectedViews(F&& f) {
        SeriesWindowFrame* window = CineWindow(frame_);
        if (!window) return;
        for (int i = 0; i < window->Model().GetViewCount(); ++i)
            if (view::SeriesView* v = window->Model().GetView(i); v && v->IsSelected()) f(*v);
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
    }
    void OnTimer() {
        if (!CineWindow(frame_)) {
            // the window went: nothing is left to play
            timer_.stop();
            view::ViewEnv().cineRunning = false;
            return;
        }
        ForSelectedViews([](view::SeriesView& v) { v.CineStep(); });
    }

    MainFrame& frame_;
    CineControl cine_;
    QTimer timer_;
    QPushButton *back_, *stop_, *forward_;
    QSlider* speed_;
    QRadioButton *loop_, *swing_;
};

CineBar*& TheCineBar() {
    static CineBar* bar = nullptr;
    return bar;
}

}  // namespace

bool IsCineCommand(std::uint16_t command) { return command == kCineBar; }

bool RouteCineCommand(MainFrame& frame, std::uint16_t command) {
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

std::optional<CommandState> CineCommandState(MainFrame& frame, std::uint16_t command) {
    if (!IsCineCommand(command)) return std::nullopt;
    CineBar* bar = TheCineBar();
    return CommandState{bar != nullptr || CineWindow(frame) != nullptr, bar && bar->isVisible()};
}

}  // namespace korvia::viewer::app
