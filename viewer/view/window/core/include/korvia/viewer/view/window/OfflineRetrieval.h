// Studies that a data source holds nearline or offline: each series window queues them in its
// retrieval manager, one process-wide poller asks the active manager's source at a fixed pace
// whether each one is ready and opens it in the tree when it is, and a small status window per
// study keeps the user informed. The windows are the host's (RetrievalWindows); the poller only
// posts messages to them, which the manager hands on when the user-interface thread drains them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvia/viewer/Tree.h"
#include "korvia/viewer/WindowMessages.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::view::window {

// Posted by the poller: to a status window (0, 0) the study is done; to the waiting dialog (1, 0)
// nobody waits any more. 0x402 closes a status window.
inline constexpr unsigned kRetrievalDoneMessage = 0x401, kRetrievalCloseMessage = 0x402;
// Posted to the main frame when a study came online while nobody waited: the active window's
// thumbnails are made again at once.
inline constexpr unsigned kRetrievedStudyMessage = 0x7EB;
inline constexpr int kRetrievalPollMs = 3000, kRetrievalIdleMs = 10;

// True when the record's availability is "NEARLINE" or "OFFLINE".
bool IsNearlineOrOffline(const StudyRootTags& record);
// The source-kind text of the offline-studies list: "LOCAL", "PIXWAY", "TRELLIS", "REMOTE";
// empty for a record without a source or with another one.
std::string SourceKindText(const StudyRootTags& record);
// True for the two sources that can bring a study back online.
bool IsRetrievingSource(DSXObjectFactory* factory);

// One queued study.
struct OfflineRetrievalInfo {
    virtual ~OfflineRetrievalInfo() = default;
    std::int32_t lastPoll = 0;  // milliseconds of the poller's clock; 0: never polled
    WindowHandle statusWindow = 0;
    int windowWasVisible = 1;
    StudyRootTags record;
    bool wait = false;      // the waiting dialog waits for it
    bool previous = false;  // to the tree and to the source's RegisterStudy
    bool creation = false;  // to the tree
    bool visible = false;   // to the tree
    bool finished = false;  // opened or found online; kept so its window can be shown again
};

// What the manager shows, asks and opens on the user-interface thread.
class RetrievalWindows {
public:
    virtual ~RetrievalWindows() = default;
    virtual bool AskYesNo(const std::string& text) = 0;
    // A new modeless status window for the study, not shown yet; 0 when none could be made.
    virtual WindowHandle CreateStatusWindow(const StudyRootTags& record) = 0;
    virtual void ShowStatusWindow(WindowHandle window, bool show) = 0;
    virtual bool IsStatusWindowVisible(WindowHandle window) = 0;
    // The study is done: the window shows its done mark, and is shown unless the frame is locked.
    virtual void StatusDone(WindowHandle window) = 0;
    virtual void DestroyStatusWindow(WindowHandle window) = 0;
    // The modal waiting box with the text, which stores its window in `window` while it runs and
    // ends with OK through EndWaiting; false when the user cancelled it.
    virtual bool RunWaitingDialog(const std::string& text, std::atomic<WindowHandle>& window) = 0;
    virtual void EndWaiting() = 0;
};

class OfflineStudyRetrievalManager;

// The one poller of the process; pausing it nests. Never pause it while holding a document lock:
// the poller may be waiting for that lock.
class PollingThread {
public:
    static PollingThread& Instance();
    PollingThread() = default;
    virtual ~PollingThread();
    PollingThread(const PollingThread&) = delete;
    PollingThread& operator=(const PollingThread&) = delete;

    void Pause();
    void Resume();
    // The manager polled from now on (null: none); true when the poller runs for it.
    bool SetManager(OfflineStudyRetrievalManager* manager);
    OfflineStudyRetrievalManager* Manager();
    bool StartPolling();
    void Stop();
    bool IsRunning();

    // The clock in milliseconds and the wait on the pause request (true when it was signalled
    // before the time was up); tests hand in a clock of their own. Set while no thread runs.
    using Clock = std::function<std::int32_t()>;
    using Wait = std::function<bool(std::int32_t milliseconds)>;
    void SetClock(Clock now, Wait wait);
    // The real wait of the pause request, for a test clock's wait to fall back on.
    bool WaitForPauseRequest(std::int32_t milliseconds);

private:
    void Run();
    bool Idle() { return WaitOnRequest(kRetrievalIdleMs); }
    bool WaitOnRequest(std::int32_t milliseconds);

    std::mutex lock_;
    std::condition_variable changed_;
    int pauseCount_ = 0;
    bool stop_ = false;
    bool pauseRequest_ = false;
    bool paused_ = true;  // so that a pause succeeds while no thread runs
    std::thread thread_;
    OfflineStudyRetrievalManager* manager_ = nullptr;
    Clock now_;
    Wait wait_;
};

// Holds a pause of the poller for its lifetime.
class PollingThreadPauser {
public:
    PollingThreadPauser() { PollingThread::Instance().Pause(); }
    ~PollingThreadPauser() { PollingThread::Instance().Resume(); }
    PollingThreadPauser(const PollingThreadPauser&) = delete;
    PollingThreadPauser& operator=(const PollingThreadPauser&) = delete;
};

// A series window's queue. User-interface thread, except the queue operations, which the poller
// uses too.
class OfflineStudyRetrievalManager : public OfflineRetrievals {
public:
    // The tree and its lock are the window's document's; `keyImages` may be null.
    OfflineStudyRetrievalManager(CTree* tree, std::recursive_mutex* lock, WindowHandle seriesWindow,
                                 RetrievalWindows* windows, std::function<KeyImageManager*()> keyImages = {});
    ~OfflineStudyRetrievalManager() override;
    OfflineStudyRetrievalManager(const OfflineStudyRetrievalManager&) = delete;
    OfflineStudyRetrievalManager& operator=(const OfflineStudyRetrievalManager&) = delete;

    // ---- OfflineRetrievals
    std::vector<Pending> CollectRetrievals() const override;
    std::optional<StudyRootTags> FindRetrieval(const std::string& studyUID) const override;
    void RetrieveStudy(const std::string& studyUID) override { RequestStudyByUID(studyUID, true, false, false, false, true); }
    void Activate() override { ActivateManager(); }
    void CloseStatusDialogs() override;
    void RequestStudy(const StudyRootTags& record, bool ask, bool wait, bool creation, bool visible,
                      bool previous) override;
    bool WaitForRetrieval() override;
    void DrainMessages() override;

    void RequestStudyByUID(const std::string& studyUID, bool ask, bool wait, bool creation, bool visible,
                           bool previous);
    bool FindStudyRecord(const std::string& studyUID, StudyRootTags& record);
    bool ActivateManager();
    bool GetRetrievalRecord(StudyRootTags& record) const;
    void AppendRetrievalRecords(std::vector<StudyRootTags>& records) const;
    void ShowStatusDialogs(bool show);

    // ---- the queue, each operation under the queue lock
    bool FindRetrieval(const std::string& studyUID, OfflineRetrievalInfo& entry) const;
    void AddRetrieval(const OfflineRetrievalInfo& entry);
    void RemoveRetrieval(const std::string& studyUID);
    void RequeueRetrieval(const OfflineRetrievalInfo& entry);
    bool PeekRetrieval(OfflineRetrievalInfo& entry) const;
    int CountWaited() const;
    int CountPending() const;

    // ---- the poller's
    WindowHandle WaitingDialog() const { return waiting_.load(); }
    // Asks the entry's source once; true when the study is ready (the copy is then finished).
    bool Poll(OfflineRetrievalInfo& entry);
    void MarkFinished(OfflineRetrievalInfo& entry);

private:
    bool closed_ = false;
    CTree* tree_;
    std::recursive_mutex* lock_;
    WindowHandle seriesWindow_;
    RetrievalWindows* windows_;
    std::function<KeyImageManager*()> keyImages_;
    std::atomic<WindowHandle> waiting_{0};
    mutable std::mutex queueLock_;
    std::deque<OfflineRetrievalInfo> queue_;
};

}  // namespace korvia::viewer::view::window
