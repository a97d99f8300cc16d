#include "WireRetrievals.h"

#include <QPointer>

#include "FrameSession.h"
#include "MainFrame.h"
#include "StudyManagerDialogs.h"
#include "korvia/viewer/view/window/OfflineRetrieval.h"
#include "korvia/viewer/view/window/qt/OfflineStatusDialog.h"

namespace korvia::viewer::app {

namespace {

class StudyLoadPoller : public studies::RetrievalPoller {
public:
    void Pause(bool pause) override {
        if (pause) view::window::PollingThread::Instance().Pause();
        else view::window::PollingThread::Instance().Resume();
    }
};

// One set of windows for the frame's managers; it lives as long as the process, since series
// windows (and their managers) may go after the frame's own members.
view::window::qt::QtRetrievalWindows& FrameRetrievalWindows(MainFrame& frame) {
    static QPointer<MainFrame> owner;
    owner = &frame;
    static auto* windows = new view::window::qt::QtRetrievalWindows(
        [] { return static_cast<QWidget*>(owner.data()); },
        []() -> QWidget* {
            if (!owner) return nullptr;
            QWidget* manager = owner->StudyManagerWindow();
            return manager && manager->isVisible() ? manager : static_cast<QWidget*>(owner.data());
        },
        [] { return owner && owner->SessionHost() && owner->SessionHost()->IsLocked(); });
    return *windows;
}

}  // namespace

void WireRetrievals(MainFrame& frame, view::window::qt::FrameHooks& hooks) {
    view::window::qt::QtRetrievalWindows* windows = &FrameRetrievalWindows(frame);
    hooks.retrievals = [windows](view::window::SeriesWindow& window) -> std::unique_ptr<view::window::OfflineRetrievals> {
        return std::make_unique<view::window::OfflineStudyRetrievalManager>(
            window.GetTree(), window.GetTreeLock(), window.Handle(), windows,
            [&window] { return window.Host().KeyImages(); });
    };
}

studies::RetrievalPoller& OfflinePoller() {
    static StudyLoadPoller poller;
    return poller;
}

}  // namespace korvia::viewer::app
