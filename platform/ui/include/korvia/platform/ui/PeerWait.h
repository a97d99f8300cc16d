// A button's step that waits on a peer (a verification, a status query) without holding the
// window: the step runs aside (AsideRuns) while Cancel stands in the button's place, the widgets
// that would change what is asked are held, and the rest of the window keeps its input. The end
// of the step is told on the interface thread; after a Cancel nothing of it is told.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "korvia/platform/AsideRuns.h"

class QObject;
class QPushButton;
class QTimer;
class QWidget;

namespace korvia::platform::ui {

// The way back from a step to the interface thread, for a step that reads the window or asks the
// user on its way (a print job's pictures, its question after a failure). Each Ask waits for its
// answer there; once the wait is over (Cancel, the window gone, the step's end told) every Ask
// answers at once with what it was given and nothing more of the step runs on the interface thread.
class StepLine : public std::enable_shared_from_this<StepLine> {
public:
    explicit StepLine(QObject* context) : context_(context) {}
    template <typename T>
    T Ask(std::function<T()> ask, T otherwise) {
        auto answer = std::make_shared<std::optional<T>>();  // written there even after the step left
        if (!Call([ask = std::move(ask), answer] { *answer = ask(); }) || !*answer) return otherwise;
        return std::move(**answer);
    }
    // Runs `tell` on the interface thread without waiting for it.
    void Tell(std::function<void()> tell);
    bool GivenUp() const;
    // Interface thread: the step is no longer waited for.
    void GiveUp();

private:
    bool Call(std::function<void()> run);
    QObject* context_;
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    bool givenUp_ = false;
};

class PeerWait {
public:
    // `start` is the button whose step waits, `cancel` (hidden here) takes its place meanwhile,
    // `held` are disabled meanwhile, `page` shows the busy cursor. The steps run on `runs`, which
    // belongs to the module whose code they run.
    PeerWait(QWidget* page, QPushButton* start, QPushButton* cancel, std::vector<QWidget*> held, AsideRuns& runs);
    ~PeerWait();
    PeerWait(const PeerWait&) = delete;
    PeerWait& operator=(const PeerWait&) = delete;

    // Runs `step` aside, then `ended` here. A step run from `ended` keeps the wait going (the next
    // of several devices); otherwise the window is given back as `ended` returns. Ignored while a
    // step is waited for.
    void Run(std::function<void()> step, std::function<void()> ended);
    // The same for a step that comes back to the interface thread on its way.
    void Run(std::function<void(StepLine&)> step, std::function<void()> ended);
    bool Waiting() const { return static_cast<bool>(done_); }
    // Ends the wait at once and tells `cancelled`; the step runs on unseen.
    void Cancel();
    std::function<void()> cancelled;

private:
    void Look();
    void Begin();
    void GiveBack();
    QWidget* page_;
    QPushButton *start_, *cancel_;
    std::vector<QWidget*> held_, disabled_;
    AsideRuns& runs_;
    QTimer* timer_;
    AsideRuns::Done done_;
    std::shared_ptr<StepLine> line_;  // the waited step's
    std::function<void()> ended_;
    bool begun_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // `ended` may close the window
};

}  // namespace korvia::platform::ui
