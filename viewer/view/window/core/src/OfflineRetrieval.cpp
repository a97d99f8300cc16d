/*
 * Brings nearline and offline studies online. Each manager queues the studies asked for, and one
 * polling thread, shared by the managers, serves one manager's queue at a time. A request puts an
 * entry at the front and activates the manager; the thread looks at the front entry, waits until
 * it is due, polls its source and moves it to the back. A successful poll updates the study tree
 * and posts messages, which DrainMessages turns into calls on the windows. The thread's manager is
 * exchanged only while it is paused, so a replaced manager is no longer being polled.
 */
#include "korvia/viewer/view/window/OfflineRetrieval.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "korvia/sitebase/Log.h"
#include "korvia/viewer/contracts/FrameBus.h"

namespace korvia::viewer::view::window {

namespace {

constexpr unsigned kTextAskOffline = 264, kTextWaitOffline = 532;

// Counts from the first call, which may therefore give 0; Run keeps that value out of lastPoll.
std::int32_t SteadyMs() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

bool IsIdentifier(DSXObjectFactory* factory, const char* identifier) {
    return factory && factory->GetIdentifier() == identifier;
}

// The live managers, in creation order; the last one gone stops the poller.
std::mutex& ManagersLock() {
    // A static inside a function is made at its first use, so managers created during start-up
    // find the lock ready.
    static std::mutex lock;
    return lock;
}
std::vector<OfflineStudyRetrievalManager*>& LiveManagers() {
    static std::vector<OfflineStudyRetrievalManager*> managers;
    return managers;
}

// The built-in English text stands in when the text table has nothing for the id.
std::string TextOr(unsigned id, const char* fallback) {
    std::string text = ViewerText(id);
    return text.empty() ? fallback : text;
}

}  // namespace

bool IsNearlineOrOffline(const StudyRootTags& record) {
    return record.InstanceAvailability == "NEARLINE" || record.InstanceAvailability == "OFFLINE";
}

// A record without a source, or with a source outside the four below, gives an empty text.
std::string SourceKindText(const StudyRootTags& record) {
    if (!record.Factory) return {};
    const std::string id = record.Factory->GetIdentifier();
    if (id == dsx_source::kLocalDatabase) return "LOCAL";
    if (id == dsx_source::kStreaming) return "PIXWAY";
    if (id == dsx_source::kTrellis) return "TRELLIS";
    if (id == dsx_source::kRemoteDevices) return "REMOTE";
    return {};
}

// These are the two kinds Poll can serve. Another kind let through here would stay in the queue
// unfinished, as Poll returns false for it.
bool IsRetrievingSource(DSXObjectFactory* factory) {
    return IsIdentifier(factory, dsx_source::kStreaming) || IsIdentifier(factory, dsx_source::kRemoteDevices);
}

// ---- the poller ---------------------------------------------------------------------------------

PollingThread& PollingThread::Instance() {
    static PollingThread poller;
    return poller;
}

PollingThread::~PollingThread() { Stop(); }

// Replaces the clock and the wait that Run uses; an empty function means SteadyMs or the wait on
// the condition variable. A wait given here must return true when a pause is asked for, otherwise
// Run goes on to poll.
void PollingThread::SetClock(Clock now, Wait wait) {
    std::lock_guard hold(lock_);
    now_ = std::move(now);
    wait_ = std::move(wait);
}

// Returns once the thread has reached the top of its loop, or at once if no thread runs; a poll in
// progress is waited for. It must not be called on the polling thread, which would wait for
// itself, nor while holding the tree lock that Poll may need. Calls nest: only the first one
// clears paused_, and each needs its Resume.
void PollingThread::Pause() {
    std::unique_lock hold(lock_);
    pauseRequest_ = true;
    if (pauseCount_++ == 0 && thread_.joinable()) paused_ = false;  // the poller says so at the top of its loop
    changed_.notify_all();
    changed_.wait(hold, [this] { return paused_ || !thread_.joinable(); });
}

// The thread is not woken; it sees the lower count on its next pass.
void PollingThread::Resume() {
    std::lock_guard hold(lock_);
    if (pauseCount_ > 0) --pauseCount_;
}

OfflineStudyRetrievalManager* PollingThread::Manager() {
    std::lock_guard hold(lock_);
    return manager_;
}

// The pause comes first so that no poll is using the old manager when the pointer changes. The
// result is true only if the new manager has unfinished entries; with none, or with a null
// manager, no thread is started, but a running one is left to idle.
bool PollingThread::SetManager(OfflineStudyRetrievalManager* manager) {
    Pause();
    {
        std::lock_guard hold(lock_);
        manager_ = manager;
    }
    bool result = manager && manager->CountPending() > 0 && StartPolling();
    Resume();
    return result;
}

// A running thread is kept, with stop_ taken back. One started during a pause sees the count at
// the top of its loop and idles until Resume.
bool PollingThread::StartPolling() {
    std::lock_guard hold(lock_);
    stop_ = false;
    if (thread_.joinable()) return true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

// The thread object is moved out and joined without lock_, because Run needs that lock to see
// stop_. Once it is moved out thread_ is no longer joinable, which also frees a caller waiting in
// Pause.
void PollingThread::Stop() {
    std::thread ending;
    {
        std::lock_guard hold(lock_);
        stop_ = true;
        if (!thread_.joinable()) return;
        pauseRequest_ = true;
        changed_.notify_all();
        ending = std::move(thread_);
    }
    ending.join();
    std::lock_guard hold(lock_);
    paused_ = true;
    changed_.notify_all();
}

bool PollingThread::IsRunning() {
    std::lock_guard hold(lock_);
    return thread_.joinable();
}

// True means a pause or stop was asked for, false that the time ran out. A request made before the
// call counts too, so even a wait of 0 ms reports it.
bool PollingThread::WaitForPauseRequest(std::int32_t milliseconds) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(std::max(milliseconds, 0)),
                             [this] { return pauseRequest_; });
}

// The function is copied out and called without lock_, since Pause and Stop need the lock to make
// their request during the wait.
bool PollingThread::WaitOnRequest(std::int32_t milliseconds) {
    Wait wait;
    {
        std::lock_guard hold(lock_);
        wait = wait_;
    }
    return wait ? wait(milliseconds) : WaitForPauseRequest(milliseconds);
}

// Each pass starts by answering stop and pause requests, which makes the top of the loop the one
// place where the thread reports itself paused. Every path that does not poll comes back here.
void PollingThread::Run() {
    for (;;) {
        OfflineStudyRetrievalManager* manager = nullptr;
        Clock now;
        {
            std::lock_guard hold(lock_);
            if (stop_) {
                paused_ = true;
                changed_.notify_all();
                return;
            }
            // Cleared on each pass, while pauseCount_ decides whether the pause still holds. Left
            // set, it would cut short each later wait and nothing would be polled.
            pauseRequest_ = false;
            paused_ = pauseCount_ != 0;
            if (paused_) changed_.notify_all();
            manager = paused_ ? nullptr : manager_;
            now = now_;
        }
        if (!manager) {
            Idle();
            continue;
        }
        // The parameter 1 tells the waiting box that no waited study is left; a single study's
        // done message carries 0.
        if (manager->CountWaited() == 0 && IsWindow(manager->WaitingDialog()))
            PostWindowMessage(manager->WaitingDialog(), kRetrievalDoneMessage, 1, 0);
        OfflineRetrievalInfo entry;
        if (!manager->PeekRetrieval(entry)) {
            Idle();
            continue;
        }
        // Finished entries stay in the queue, so a later request for the same study finds them.
        // Moving this one back lets an unfinished one reach the front.
        if (entry.finished) {
            manager->RequeueRetrieval(entry);
            Idle();
            continue;
        }
        if (!entry.record.Factory) {
            manager->RemoveRetrieval(entry.record.StudyInstanceUID);
            continue;
        }
        const std::int32_t time = now ? now() : SteadyMs();
        // A new entry is polled at once, the others when the rest of the interval is over. With an
        // interval of 3000 ms, a last poll at 10000 and the time now 11200, the wait is 3000 -
        // 1200 = 1800; after more than 3000 ms it is 0.
        const std::int32_t delay =
            entry.lastPoll == 0 ? 0 : kRetrievalPollMs - std::min(time - entry.lastPoll, kRetrievalPollMs);
        if (WaitOnRequest(delay)) continue;  // paused or stopped: the entry stays where it is
        // The time of the poll itself, after the wait: stamped before it, the next pass would
        // find the time up at once and ask the source twice every three seconds.
        const std::int32_t polled = delay == 0 ? time : (now ? now() : SteadyMs());
        entry.lastPoll = polled == 0 ? 1 : polled;  // 0 would read as never polled
        {
            // A stop may have come after the wait ended, so it is looked at once more before the
            // source is asked.
            std::lock_guard hold(lock_);
            if (stop_) {
                paused_ = true;
                changed_.notify_all();
                return;
            }
        }
        // Runs without lock_, so Pause and Stop can make their request during a slow poll. They
        // then wait for the poll to end, which keeps the manager alive for it.
        manager->Poll(entry);
        // Poll worked on a copy; this writes lastPoll and the finished state back to the queue.
        manager->RequeueRetrieval(entry);
    }
}

// ---- the manager --------------------------------------------------------------------------------

OfflineStudyRetrievalManager::OfflineStudyRetrievalManager(CTree* tree, std::recursive_mutex* lock,
                                                           WindowHandle seriesWindow, RetrievalWindows* windows,
                                                           std::function<KeyImageManager*()> keyImages)
    : tree_(tree), lock_(lock), seriesWindow_(seriesWindow), windows_(windows), keyImages_(std::move(keyImages)) {
    std::lock_guard hold(ManagersLock());
    LiveManagers().push_back(this);
}

OfflineStudyRetrievalManager::~OfflineStudyRetrievalManager() {
    // Must come first: it takes the manager away from the polling thread before the queue is
    // destroyed.
    CloseStatusDialogs();
    bool last = false;
    {
        std::lock_guard hold(ManagersLock());
        auto& managers = LiveManagers();
        auto it = std::find(managers.begin(), managers.end(), this);
        if (it != managers.end()) managers.erase(it);
        last = managers.empty();
    }
    // A manager closed without its dialogs being closed first may still be the polled one.
    if (PollingThread::Instance().Manager() == this) PollingThread::Instance().SetManager(nullptr);
    // Stop joins the thread, so it is called after the managers' lock has been released.
    if (last) PollingThread::Instance().Stop();
}

// Gives copies of the study UID and source of each queued entry, finished ones included.
std::vector<OfflineRetrievals::Pending> OfflineStudyRetrievalManager::CollectRetrievals() const {
    std::lock_guard hold(queueLock_);
    std::vector<Pending> out;
    for (const OfflineRetrievalInfo& e : queue_) out.push_back({e.record.StudyInstanceUID, e.record.Factory});
    return out;
}

std::optional<StudyRootTags> OfflineStudyRetrievalManager::FindRetrieval(const std::string& studyUID) const {
    StudyRootTags record;
    record.StudyInstanceUID = studyUID;
    if (!GetRetrievalRecord(record)) return std::nullopt;
    return record;
}

// Puts a study in the queue if its source can retrieve it and its record says nearline or offline;
// other records are ignored. A study already queued is not asked about again: its manager is
// activated and its status window shown.
void OfflineStudyRetrievalManager::RequestStudy(const StudyRootTags& record, bool ask, bool wait, bool creation,
                                                bool visible, bool previous) {
    if (!record.Factory || !IsRetrievingSource(record.Factory) || !IsNearlineOrOffline(record)) return;
    OfflineRetrievalInfo existing;
    if (FindRetrieval(record.StudyInstanceUID, existing)) {
        ActivateManager();
        if (IsWindow(existing.statusWindow) && windows_) windows_->ShowStatusWindow(existing.statusWindow, true);
        return;
    }
    if (ask) {
        std::string format = TextOr(kTextAskOffline,
                                    "Patient ID: %s\nName: %s\nStudy date: %s\nModality: %s\nStudy description: %s\n\n"
                                    "A study you chose is offline. Do you want to wait until the study is online?");
        // Room for the text and the five values plus some spare. The text has to take the five
        // strings in the order passed below.
        std::vector<char> text(format.size() + record.PatientID.size() + record.PatientsName.size() +
                               record.StudyDate.size() + record.Modality.size() + record.StudyDescription.size() + 16);
        std::snprintf(text.data(), text.size(), format.c_str(), record.PatientID.c_str(), record.PatientsName.c_str(),
                      record.StudyDate.c_str(), record.Modality.c_str(), record.StudyDescription.c_str());
        // Without windows there is nobody to ask, so a request with ask set ends here and nothing
        // is queued.
        if (!windows_ || !windows_->AskYesNo(text.data())) return;
    }
    OfflineRetrievalInfo entry;
    entry.record = record;
    entry.wait = wait, entry.creation = creation, entry.visible = visible, entry.previous = previous;
    entry.statusWindow = windows_ ? windows_->CreateStatusWindow(record) : 0;
    AddRetrieval(entry);
    ActivateManager();
    // Shown after ActivateManager, because that call may set the visibility of the status windows
    // from their remembered state and would undo it.
    if (IsWindow(entry.statusWindow)) windows_->ShowStatusWindow(entry.statusWindow, true);
}

// The queue is searched before the tree, so a study already requested is found even if no patient
// has its record.
void OfflineStudyRetrievalManager::RequestStudyByUID(const std::string& studyUID, bool ask, bool wait, bool creation,
                                                     bool visible, bool previous) {
    OfflineRetrievalInfo existing;
    if (FindRetrieval(studyUID, existing)) {
        ActivateManager();
        if (IsWindow(existing.statusWindow) && windows_) windows_->ShowStatusWindow(existing.statusWindow, true);
        return;
    }
    StudyRootTags record;
    if (FindStudyRecord(studyUID, record)) RequestStudy(record, ask, wait, creation, visible, previous);
}

// The first patient with a record of the study wins; GetSRT reports a missing one by throwing, and
// the search goes on. A null lock_ means the tree is read without locking.
bool OfflineStudyRetrievalManager::FindStudyRecord(const std::string& studyUID, StudyRootTags& record) {
    if (!tree_) return false;
    std::unique_lock<std::recursive_mutex> hold;
    if (lock_) hold = std::unique_lock<std::recursive_mutex>(*lock_);
    for (int p = 0; p < tree_->GetPatientCount(); ++p) {
        CPatientNode* patient = tree_->GetPatient(p);
        if (!patient) continue;
        try {
            record = patient->GetSRT(studyUID, 0);
            return true;
        } catch (const KorviaException&) {
            // this patient has no record of the study
        }
    }
    return false;
}

// Makes this the polled manager. The former one's status windows are hidden first and their
// visibility remembered, then this one's come back as they were. SetManager pauses once more
// inside this pause, which the count allows. Returns false when nothing is left to poll.
bool OfflineStudyRetrievalManager::ActivateManager() {
    PollingThread& poller = PollingThread::Instance();
    PollingThreadPauser pause;
    OfflineStudyRetrievalManager* current = poller.Manager();
    if (current != this) {
        if (current) current->ShowStatusDialogs(false);
        ShowStatusDialogs(true);
    }
    return poller.SetManager(this);
}

// Returns true at once if nothing is pending, no entry is waited for, or there are no windows.
// Otherwise the box runs until DrainMessages ends it or it is closed, and its answer is returned.
bool OfflineStudyRetrievalManager::WaitForRetrieval() {
    if (!ActivateManager() || CountWaited() == 0) return true;
    if (!windows_) return true;
    const bool ok = windows_->RunWaitingDialog(TextOr(kTextWaitOffline, "Please wait for the offline studies to come online ..."),
                                               waiting_);
    waiting_ = 0;  // the box's handle went with it, and a late "done" with the handle
    return ok;
}

void OfflineStudyRetrievalManager::CloseStatusDialogs() {
    if (closed_) return;
    closed_ = true;
    PollingThread::Instance().SetManager(nullptr);
    std::vector<WindowHandle> windows;
    {
        // The handles are cleared in the queue and the windows destroyed after the lock is
        // released. As RequeueRetrieval takes the handle from the queue, the polling thread's copy
        // cannot bring an old one back.
        std::lock_guard hold(queueLock_);
        for (OfflineRetrievalInfo& e : queue_) {
            if (e.statusWindow) windows.push_back(e.statusWindow);
            e.statusWindow = 0;
        }
    }
    for (WindowHandle w : windows)
        if (IsWindow(w) && windows_) windows_->DestroyStatusWindow(w);
}

// The study UID in record is the key; on success the whole record is replaced, otherwise it is
// left as it was.
bool OfflineStudyRetrievalManager::GetRetrievalRecord(StudyRootTags& record) const {
    OfflineRetrievalInfo entry;
    if (!FindRetrieval(record.StudyInstanceUID, entry)) return false;
    record = entry.record;
    return true;
}

void OfflineStudyRetrievalManager::AppendRetrievalRecords(std::vector<StudyRootTags>& records) const {
    std::lock_guard hold(queueLock_);
    for (const OfflineRetrievalInfo& e : queue_) {
        // Source, device and study UID must all match: the same study listed from another device
        // does not keep the queued one out.
        const bool known = std::any_of(records.begin(), records.end(), [&](const StudyRootTags& r) {
            return r.Factory == e.record.Factory && r.DeviceID == e.record.DeviceID &&
                   r.StudyInstanceUID == e.record.StudyInstanceUID;
        });
        if (!known) records.push_back(e.record);
    }
}

// Hiding stores which windows were visible, and showing brings back just those. The changes are
// gathered under the lock and made after it, so this window work does not hold up the polling
// thread.
void OfflineStudyRetrievalManager::ShowStatusDialogs(bool show) {
    if (!windows_) return;
    std::vector<std::pair<WindowHandle, bool>> changes;
    {
        std::lock_guard hold(queueLock_);
        for (OfflineRetrievalInfo& e : queue_) {
            bool visible = false;
            if (show) {
                visible = e.windowWasVisible != 0;
            } else {
                e.windowWasVisible = IsWindow(e.statusWindow) && windows_->IsStatusWindowVisible(e.statusWindow) ? 1 : 0;
            }
            if (IsWindow(e.statusWindow)) changes.emplace_back(e.statusWindow, visible);
        }
    }
    for (auto [window, visible] : changes) windows_->ShowStatusWindow(window, visible);
}

// Empties the message queues of the status windows and of the waiting box. The handles are copied
// first, because the calls made here may change the queue or destroy a window.
void OfflineStudyRetrievalManager::DrainMessages() {
    if (!windows_) return;
    std::vector<WindowHandle> windows;
    {
        std::lock_guard hold(queueLock_);
        for (const OfflineRetrievalInfo& e : queue_)
            if (e.statusWindow) windows.push_back(e.statusWindow);
    }
    for (WindowHandle w : windows)
        while (auto m = TakePostedMessage(w)) {
            if (m->message == kRetrievalDoneMessage) windows_->StatusDone(w);
            else if (m->message == kRetrievalCloseMessage) windows_->DestroyStatusWindow(w);
        }
    if (WindowHandle dialog = waiting_.load())
        while (auto m = TakePostedMessage(dialog))
            if (m->message == kRetrievalDoneMessage && m->wParam == 1) windows_->EndWaiting();
}

// ---- queue ----------------------------------------------------------------------------------------

bool OfflineStudyRetrievalManager::FindRetrieval(const std::string& studyUID, OfflineRetrievalInfo& entry) const {
    std::lock_guard hold(queueLock_);
    for (const OfflineRetrievalInfo& e : queue_)
        if (e.record.StudyInstanceUID == studyUID) {
            entry = e;
            return true;
        }
    return false;
}

// A new entry goes to the front, so it is the next one polled; a second entry for the same study
// is dropped.
void OfflineStudyRetrievalManager::AddRetrieval(const OfflineRetrievalInfo& entry) {
    std::lock_guard hold(queueLock_);
    for (const OfflineRetrievalInfo& e : queue_)
        if (e.record.StudyInstanceUID == entry.record.StudyInstanceUID) return;
    queue_.push_front(entry);
}

void OfflineStudyRetrievalManager::RemoveRetrieval(const std::string& studyUID) {
    std::lock_guard hold(queueLock_);
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [&](const OfflineRetrievalInfo& e) { return e.record.StudyInstanceUID == studyUID; });
    if (it != queue_.end()) queue_.erase(it);
}

// Replaces the queued entry by the polling thread's copy and moves it to the back: with A, B
// queued, polling A leaves B, A. The window fields are taken from the queue because they may have
// changed during the poll.
void OfflineStudyRetrievalManager::RequeueRetrieval(const OfflineRetrievalInfo& entry) {
    std::lock_guard hold(queueLock_);
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const OfflineRetrievalInfo& e) {
        return e.record.StudyInstanceUID == entry.record.StudyInstanceUID;
    });
    if (it == queue_.end()) return;  // removed meanwhile: not brought back
    OfflineRetrievalInfo moved = entry;
    moved.statusWindow = it->statusWindow;  // closed windows stay closed
    moved.windowWasVisible = it->windowWasVisible;
    queue_.erase(it);
    queue_.push_back(std::move(moved));
}

bool OfflineStudyRetrievalManager::PeekRetrieval(OfflineRetrievalInfo& entry) const {
    std::lock_guard hold(queueLock_);
    if (queue_.empty()) return false;
    entry = queue_.front();
    return true;
}

// A study that came online still counts until its entry is put back, because MarkFinished clears
// wait in the polling thread's copy.
int OfflineStudyRetrievalManager::CountWaited() const {
    std::lock_guard hold(queueLock_);
    return static_cast<int>(std::count_if(queue_.begin(), queue_.end(), [](const OfflineRetrievalInfo& e) { return e.wait; }));
}

int OfflineStudyRetrievalManager::CountPending() const {
    std::lock_guard hold(queueLock_);
    return static_cast<int>(
        std::count_if(queue_.begin(), queue_.end(), [](const OfflineRetrievalInfo& e) { return !e.finished; }));
}

// ---- polling ----------------------------------------------------------------------------------------

void OfflineStudyRetrievalManager::MarkFinished(OfflineRetrievalInfo& entry) {
    entry.finished = true;
    entry.wait = false;
    if (IsWindow(entry.statusWindow)) PostWindowMessage(entry.statusWindow, kRetrievalDoneMessage, 0, 0);
    // The frame is told only when no waiting box is open; with one open, the box gets its message
    // from the polling thread instead.
    if (!IsWindow(waiting_.load())) PostToFrame(kRetrievedStudyMessage, 0, 0);
}

// Returns true once the study is online and marked finished; false leaves the entry to be asked
// again after the interval. It runs on the polling thread with a copy of the queue entry.
bool OfflineStudyRetrievalManager::Poll(OfflineRetrievalInfo& entry) {
    DSXObjectFactory* factory = entry.record.Factory;
    const std::string& uid = entry.record.StudyInstanceUID;
    if (IsIdentifier(factory, dsx_source::kRemoteDevices)) {
        // The remote source brings the study online by itself; only the tree is watched.
        bool online = false;
        if (tree_) {
            std::unique_lock<std::recursive_mutex> hold;
            if (lock_) hold = std::unique_lock<std::recursive_mutex>(*lock_);
            CStudyNode* study = tree_->FindStudy(uid);
            online = study && !study->IsOffline();
        }
        if (online) MarkFinished(entry);
        return online;
    }
    if (!IsIdentifier(factory, dsx_source::kStreaming)) return false;
    std::unique_ptr<DSXEventHandler> handler(factory->CreateDSXEventHandler());
    if (!handler) return false;
    // An answer of 0 is taken as online; with any other the study is still on its way.
    const int answer = handler->RegisterStudy(uid, entry.record.Modality, entry.record.DeviceID, entry.previous ? 1 : 0,
                                              seriesWindow_, 0, nullptr);
    // The handler is released before the tree lock is waited for.
    handler.reset();
    if (answer != 0) return false;
    if (!tree_) {
        MarkFinished(entry);
        return true;
    }
    std::unique_lock<std::recursive_mutex> hold;
    if (lock_) hold = std::unique_lock<std::recursive_mutex>(*lock_);
    try {
        CStudyNode* study = tree_->FindStudy(uid);
        // A study missing from the tree is added with the flags of the request. One known as
        // offline is switched over and its series loaded, and one already online is left alone.
        if (!study) {
            study = tree_->AddNewStudy(&entry.record, factory, entry.creation, entry.visible, entry.previous);
        } else if (study->IsOffline()) {
            study->SetOffline(false);
            study->LoadSeries();
            study->SetSeriesLoaded(true);
        }
        if (study && study->GetPatient()) study->GetPatient()->DropOpenedStudiesFromSRTs();
        if (KeyImageManager* keys = keyImages_ ? keyImages_() : nullptr) {
            // A failure here is reported to the series window by message and does not undo the
            // study just added.
            try {
                keys->Load(uid);
            } catch (...) {
                PostWindowMessage(seriesWindow_, kKeyImageLoadFailedMessage, 0, 0);
            }
        }
    } catch (const KorviaException& e) {
        sitebase::Log("OfflineStudyRetrievalManager::Poll --> " + e.GetDetail(), sitebase::PROCESS);
    } catch (const std::exception& e) {
        sitebase::Log(std::string("OfflineStudyRetrievalManager::Poll --> ") + e.what(), sitebase::PROCESS);
    }
    // Also reached after a logged exception, so such a study is not polled again and does not keep
    // the waiting box open.
    MarkFinished(entry);
    return true;
}

}  // namespace korvia::viewer::view::window
