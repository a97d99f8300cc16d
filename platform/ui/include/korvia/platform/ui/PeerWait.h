// A button's step that waits on a peer (a verification, a status query) without holding the
// window: the step runs aside (AsideRuns) while Cancel stands in the button's place, the widgets
// that would change what is asked are held, and the rest of the window keeps its input. The end
// of the step is told on the interface thread; after a Cancel nothing of it is told.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "korvia/platform/AsideRuns.h"

class QPushButton;
class QTimer;
class QWidget;

namespace korvia::platform::ui {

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
    std::function<void()> ended_;
    bool begun_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // `ended` may close the window
};

}  // namespace korvia::platform::ui
