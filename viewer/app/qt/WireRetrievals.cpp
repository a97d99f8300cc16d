#include "WireRetrievals.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <mutex>
#include <string>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/FrameBus.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/kit/qt/AVIWaitingProgressDialog.h"

#include "FrameSession.h"
#include "FrameServices.h"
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
view::window::qt::QtRetrievalWindows& FrameRetrievalWindows(FrameServices& frame) {
    // the frame's window tells whether its services are still there
    static QPointer<QWidget> owner;
    static FrameServices* services = nullptr;
    owner = &frame.DialogParent();
    services = &frame;
    static auto* windows = new view::window::qt::QtRetrievalWindows(
        [] { return owner.data(); },
        []() -> QWidget* {
            if (!owner) return nullptr;
            QWidget* manager = services->StudyManagerWindow();
            return manager && manager->isVisible() ? manager : owner.data();
        },
        [] { return owner && services->SessionHost() && services->SessionHost()->IsLocked(); });
    return *windows;
}

}  // namespace

void WireRetrievals(FrameServices& frame, view::window::qt::FrameHooks& hooks) {
    view::window::qt::QtRetrievalWindows* windows = &FrameRetrievalWindows(frame);
    hooks.retrievals = [windows](view::window::SeriesWindow& window) -> std::unique_ptr<view::window::OfflineRetrievals> {
        return std::make_unique<view::window::OfflineStudyRetrievalManager>(
            window.GetTree(), window.GetTreeLock(), window.Handle(), windows,
            [&window] { return window.Host().KeyImages(); });
    };
    // The patient's studies in the local index, asked for when a view's menu opens: the index
    // answers at once, and it has no devices to be unreachable.
    hooks.relatedStudies = [&frame](const std::string& patientID) {
        struct Quiet final : studies::PriorQuestions {
            studies::UnreachableAnswer AskServerUnreachable(const studies::LoaderQuestion&) override { return {}; }
        } quiet;
        studies::StudyManager* manager = frame.StudyManagerModel();
        if (!manager) return std::vector<studies::DSXStudyRecord>{};
        // the index is the frame's own source: its tab has it, as it has every plug-in's
        DSXObjectFactory* local = nullptr;
        for (int i = 0; i < manager->TabCount() && !local; ++i)
            if (DSXObjectFactory* f = manager->GetTab(i).factory; f && f->GetIdentifier() == dsx_source::kLocalDatabase)
                local = f;
        if (!local) return std::vector<studies::DSXStudyRecord>{};
        return manager->QueryPriors(patientID, local, nullptr, quiet);
    };
}

namespace {

constexpr int kSearchAnimation = 815;

// The lines under the waiting box's text: what the search does, and its count; written by either
// thread, read by the box.
struct SearchLines {
    std::mutex lock;
    std::string status, count;
    void Set(unsigned textId, int number) {
        std::string text = ViewerText(textId);
        if (number >= 0) {
            const std::size_t at = text.find("%d");
            if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
        }
        std::lock_guard hold(lock);
        (number < 0 ? status : count) = text;
    }
    struct Both {
        std::string status, count;
    };
    Both Shown() {
        std::lock_guard hold(lock);
        return {status, count};
    }
};

}  // namespace

void WireRelatedStudies(FrameServices& frame) {
    studies::StudyManager* manager = frame.StudyManagerModel();
    studies::StudyManagerDialog* dialog = frame.StudyManagerWindow();
    if (!manager || !dialog) return;
    auto lines = std::make_shared<SearchLines>();
    studies::RelatedStudiesThread::Hooks hooks;
    hooks.post = [dialog](unsigned message) { dialog->PostLoaderMessage(message); };
    hooks.nudge = [dialog, manager] {
        QMetaObject::invokeMethod(dialog, [manager] { manager->DrainRelatedStudies(); }, Qt::QueuedConnection);
    };
    hooks.pausePoller = [](bool pause) { OfflinePoller().Pause(pause); };
    hooks.progress = [lines](unsigned textId, int count) { lines->Set(textId, count); };
    hooks.wait = [&frame, manager, lines](const std::function<bool()>& start, const std::function<bool()>& running) {
        std::string title = ViewerText(504);
        if (title.empty()) title = "Searching for related studies...";
        QTimer watch;
        kit::qt::AVIWaitingProgressDialog box(QString::fromStdString(title), kSearchAnimation, [&] {
            // the search starts with the box up; nothing to search closes it at once
            if (start()) watch.start(50);
            else QTimer::singleShot(0, &box, [&box] { box.close(); });
        }, &frame.DialogParent());
        QObject::connect(&watch, &QTimer::timeout, &box, [&] {
            manager->DrainRelatedStudies();
            const SearchLines::Both shown = lines->Shown();
            box.OnMessage(kit::qt::AVIWaitingProgressDialog::kSetText, shown.status.c_str(), 2);
            box.OnMessage(kit::qt::AVIWaitingProgressDialog::kSetText, shown.count.c_str(), 1);
            if (!running()) {
                watch.stop();
                box.close();
            }
        });
        box.exec();
    };
    hooks.patientDone = [](studies::StudyWindow*, const std::string&) { PostToFrame(ids::kScheduleThumbnails, 0, 0); };
    manager->UseRelatedStudiesThread(std::move(hooks));
}

studies::RetrievalPoller& OfflinePoller() {
    static StudyLoadPoller poller;
    return poller;
}

}  // namespace korvia::viewer::app
