#include "korvia/platform/ui/PeerWait.h"

#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace korvia::platform::ui {

bool StepLine::GivenUp() const {
    std::lock_guard lock(mutex_);
    return givenUp_;
}

void StepLine::GiveUp() {
    {
        std::lock_guard lock(mutex_);
        givenUp_ = true;
    }
    answered_.notify_all();
}

void StepLine::Tell(std::function<void()> tell) {
    // posted under the lock: the context outlives the GiveUp that waits for it
    std::lock_guard lock(mutex_);
    if (givenUp_) return;
    QMetaObject::invokeMethod(context_, [self = shared_from_this(), tell = std::move(tell)] {
        if (!self->GivenUp()) tell();
    }, Qt::QueuedConnection);
}

bool StepLine::Call(std::function<void()> run) {
    auto done = std::make_shared<bool>(false);
    std::unique_lock lock(mutex_);
    if (givenUp_) return false;
    // dropped by Qt with its context, which is given up before it goes (the PeerWait's end)
    QMetaObject::invokeMethod(context_, [self = shared_from_this(), run = std::move(run), done] {
        if (self->GivenUp()) return;
        run();  // may wait for the user: a Cancel meanwhile ends the step's wait at once
        {
            std::lock_guard held(self->mutex_);
            *done = true;
        }
        self->answered_.notify_all();
    }, Qt::QueuedConnection);
    answered_.wait(lock, [&] { return *done || givenUp_; });
    return *done && !givenUp_;
}

PeerWait::PeerWait(QWidget* page, QPushButton* start, QPushButton* cancel, std::vector<QWidget*> held, AsideRuns& runs)
    : page_(page), start_(start), cancel_(cancel), held_(std::move(held)), runs_(runs), timer_(new QTimer(page)) {
    cancel_->hide();
    QObject::connect(cancel_, &QPushButton::clicked, page_, [this] { Cancel(); });
    // the step's end is looked for here: a thread of its own may end after its window
    timer_->setInterval(50);
    QObject::connect(timer_, &QTimer::timeout, page_, [this] { Look(); });
}

PeerWait::~PeerWait() {
    *alive_ = false;
    if (line_) line_->GiveUp();
    delete timer_;
}

void PeerWait::Run(std::function<void()> step, std::function<void()> ended) {
    if (done_) return;
    Begin();
    ended_ = std::move(ended);
    done_ = runs_.Start(std::move(step));
    timer_->start();
}

void PeerWait::Run(std::function<void(StepLine&)> step, std::function<void()> ended) {
    if (done_) return;
    auto line = std::make_shared<StepLine>(page_);
    Run([step = std::move(step), line] { step(*line); }, std::move(ended));
    line_ = std::move(line);
}

void PeerWait::Begin() {
    if (begun_) return;
    begun_ = true;
    disabled_.clear();
    for (QWidget* w : held_)
        if (w->isEnabled()) {
            w->setEnabled(false);
            disabled_.push_back(w);
        }
    const bool focused = start_->hasFocus();
    start_->hide();
    cancel_->show();
    if (focused) cancel_->setFocus();  // a key that started it may cancel it
    page_->setCursor(Qt::BusyCursor);
}

void PeerWait::GiveBack() {
    if (!begun_) return;
    begun_ = false;
    for (QWidget* w : disabled_) w->setEnabled(true);
    disabled_.clear();
    const bool focused = cancel_->hasFocus();
    cancel_->hide();
    start_->show();
    if (focused) start_->setFocus();
    page_->unsetCursor();
}

void PeerWait::Look() {
    if (!done_ || !*done_) return;
    timer_->stop();
    done_.reset();
    if (line_) line_->GiveUp();  // what it told on its way comes before its end, or not at all
    line_.reset();
    const std::function<void()> ended = std::move(ended_);
    ended_ = nullptr;
    const std::shared_ptr<bool> alive = alive_;
    if (ended) ended();  // a message box it shows waits for the user; the window may go meanwhile
    if (*alive && !done_) GiveBack();
}

void PeerWait::Cancel() {
    if (!done_) return;
    timer_->stop();
    done_.reset();
    if (line_) line_->GiveUp();
    line_.reset();
    ended_ = nullptr;
    GiveBack();
    if (cancelled) cancelled();
}

}  // namespace korvia::platform::ui
