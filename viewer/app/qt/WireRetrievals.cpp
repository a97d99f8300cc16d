#include "WireRetrievals.h"

#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/FrameBus.h"
#include "korvia/viewer/contracts/Ids.h"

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

void WireRelatedStudies(MainFrame& frame) {
    studies::StudyManager* manager = frame.StudyManagerModel();
    studies::StudyManagerDialog* dialog = frame.StudyManagerWindow();
    if (!manager || !dialog) return;
    studies::RelatedStudiesThread::Hooks hooks;
    hooks.post = [dialog](unsigned message) { dialog->PostLoaderMessage(message); };
    hooks.nudge = [dialog, manager] {
        QMetaObject::invokeMethod(dialog, [manager] { manager->DrainRelatedStudies(); }, Qt::QueuedConnection);
    };
    hooks.pausePoller = [](bool pause) { OfflinePoller().Pause(pause); };
    hooks.wait = [&frame, manager](const std::function<bool()>& running) {
        std::string text = ViewerText(504);
        QProgressDialog box(QString::fromStdString(text.empty() ? "Searching for related studies..." : text), QString(), 0, 0,
                            &frame);
        box.setWindowTitle("Korvia");
        box.setMinimumDuration(0);
        box.setWindowModality(Qt::ApplicationModal);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &box, [&] {
            manager->DrainRelatedStudies();
            if (!running()) box.accept();
        });
        watch.start(50);
        if (running()) box.exec();
    };
    hooks.patientDone = [](studies::StudyWindow*, const std::string&) { PostToFrame(ids::kScheduleThumbnails, 0, 0); };
    manager->UseRelatedStudiesThread(std::move(hooks));
}

studies::RetrievalPoller& OfflinePoller() {
    static StudyLoadPoller poller;
    return poller;
}

}  // namespace korvia::viewer::app
