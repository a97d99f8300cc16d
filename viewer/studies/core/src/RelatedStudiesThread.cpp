/*
 * Searches for related studies one request at a time on a background thread and hands the results
 * over when the owner calls Drain. Queue only stores requests; StartThread launches Run, which
 * moves finished searches into found_, and Drain passes them to the hooks and the window's
 * collection. lock_ guards the requests, results and pending question, while threadLock_
 * serialises starting and stopping. collections_, depth_ and loadedCount_ are used outside lock_,
 * so calls to Drain, Pause, Cancel and Collection must not overlap.
 */
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <set>

#include "korvia/sitebase/Log.h"
#include "korvia/viewer/studies/RelatedStudies.h"

namespace korvia::viewer::studies {

RelatedStudiesThread::RelatedStudiesThread(Hooks hooks) : hooks_(std::move(hooks)) {}

// Joining first is required, because destroying a std::thread that is still joinable terminates
// the process.
RelatedStudiesThread::~RelatedStudiesThread() { Stop(); }

// Does not start the thread. A pass already running picks the request up, since Run looks through
// the list again after each search. The id lets Run and Drain find the entry again after they have
// released the lock.
void RelatedStudiesThread::Queue(RelatedStudyRequest request) {
    std::lock_guard hold(lock_);
    requests_.push_back({nextId_++, std::move(request)});
}

// Returns true if a pass is running or was launched, and false only when no unfinished request
// exists.
bool RelatedStudiesThread::StartThread() {
    std::lock_guard hold(threadLock_);
    if (thread_.joinable()) {
        if (running_) return true;
        thread_.join();  // a pass that ended by itself
    }
    {
        std::lock_guard requests(lock_);
        if (std::none_of(requests_.begin(), requests_.end(), [](const Entry& e) { return !e.request.done; }))
            return false;
    }
    stop_ = false;
    // Set before the thread exists, so a caller that polls running_ right after the start cannot
    // mistake a thread not yet scheduled for a finished one.
    running_ = true;
    loadedCount_ = 0;
    thread_ = std::thread([this] {
        // idle priority: the search never slows the interface or the images' loading
        sched_param none{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
        Run();
    });
    return true;
}

void RelatedStudiesThread::FinishWindows() {
    std::set<StudyWindow*> windows;
    {
        std::lock_guard hold(lock_);
        // Clearing the flag keeps a later Drain from reporting the same pass again.
        passDone_ = false;
        for (const Entry& e : requests_) windows.insert(e.request.window);
    }
    // Called without lock_, so a hook may call back into this class. The set gives one call per
    // window: three requests from two windows make two calls.
    if (hooks_.windowDone)
        for (StudyWindow* window : windows) hooks_.windowDone(window);
}

void RelatedStudiesThread::Start(bool wait) {
    bool started = false;
    if (wait && hooks_.wait) {
        // the search begins once the waiting box is up, so the box never misses its start
        hooks_.wait([this, &started] { return started = StartThread(); }, [this] { return running_.load(); });
    } else {
        started = StartThread();
    }
    if (!started) {
        FinishWindows();  // nothing left to search: the windows' patients are searched
        return;
    }
    if (!wait) return;
    while (running_) Drain();  // nothing asks (or the box went early): no question can come
    // Collects what was found after the loop's last Drain, and reports the windows, which Drain
    // does only once running_ is false.
    Drain();
}

// The join happens without lock_, which Run needs to reach its exit. It must not be called from
// the search thread, which would wait for itself.
void RelatedStudiesThread::Stop() {
    std::lock_guard hold(threadLock_);
    if (!thread_.joinable()) return;
    {
        std::lock_guard requests(lock_);
        question_ = {};  // a question posted already finds nothing to ask
        stop_ = true;
    }
    answered_.notify_all();
    // back to normal priority, where allowed, so that it reaches its stop at once
    sched_param none{};
    pthread_setschedparam(thread_.native_handle(), SCHED_OTHER, &none);
    thread_.join();
    running_ = false;
}

bool RelatedStudiesThread::IsRunning() { return running_.load(); }

// Pauses nest: after two Pause(true) calls, the first Pause(false) leaves depth_ at 1 and the
// search stopped, and the second restarts it. A resume without a pause is ignored.
void RelatedStudiesThread::Pause(bool pause) {
    if (pause) {
        if (depth_++ == 0) Stop();
        return;
    }
    if (depth_ > 0 && --depth_ == 0 && !StartThread()) FinishWindows();
}

// A null window cancels everything. The thread is stopped first so no search is under way for a
// dropped request, then restarted for the remaining ones unless paused.
void RelatedStudiesThread::Cancel(StudyWindow* window) {
    const bool paused = depth_ > 0;
    Stop();
    {
        std::lock_guard hold(lock_);
        // Results carry only the request id, so the ids are gathered before their requests are
        // erased.
        std::vector<std::uint64_t> dropped;
        for (const Entry& e : requests_)
            if (!window || e.request.window == window) dropped.push_back(e.id);
        std::erase_if(requests_, [&](const Entry& e) { return !window || e.request.window == window; });
        std::erase_if(found_, [&](const Found& f) {
            return std::find(dropped.begin(), dropped.end(), f.request) != dropped.end();
        });
    }
    if (window) collections_.erase(window);
    else collections_.clear();
    if (!paused) StartThread();
}

// Creates an empty collection on first use. The reference is no longer valid once Cancel removes
// that window.
std::vector<DSXStudyRecord>& RelatedStudiesThread::Collection(StudyWindow* window) { return collections_[window]; }

LoaderQuestion RelatedStudiesThread::PendingQuestion() {
    std::lock_guard hold(lock_);
    return question_;
}

void RelatedStudiesThread::Release(const UnreachableAnswer* answer) {
    {
        std::lock_guard hold(lock_);
        if (!question_.asked) return;
        // A null answer becomes a default-constructed one, and the waiting thread still wakes.
        answerValue_ = answer ? *answer : UnreachableAnswer{};
        answer_ = true;
    }
    answered_.notify_all();
}

UnreachableAnswer RelatedStudiesThread::AskServerUnreachable(const LoaderQuestion& question) {
    std::unique_lock hold(lock_);
    if (stop_) return {UnreachableAnswer::WorkOffline, 0};  // abandons the request's devices
    question_ = question;
    question_.asked = true;
    // Drops the previous question's answer, which would otherwise end the wait at once.
    answer_ = false;
    // PendingQuestion and Release need this lock. An answer that arrives before the wait begins is
    // not lost, because the wait tests answer_ first.
    hold.unlock();
    if (hooks_.post) hooks_.post(kLoaderUnreachableMessage);
    hold.lock();
    answered_.wait(hold, [this] { return answer_ || stop_; });
    question_ = {};
    // The exception unwinds through the query to Run, which ends the pass with the request still
    // unfinished.
    if (stop_) throw KorviaException("Stop thread event is signaled", 0,
                                     "CLoadReleatedStudiesThread::WaitShowServerUnreachableDlg");
    return answerValue_;
}

void RelatedStudiesThread::Status(unsigned textId) { Progress(textId, -1); }

void RelatedStudiesThread::StudyFound() { Progress(kTextStudiesAdded, ++foundCount_); }

void RelatedStudiesThread::Run() {
    if (hooks_.pausePoller) hooks_.pausePoller(true);
    foundCount_ = 0;
    Progress(kTextStudiesAdded, 0);
    bool allDone = false;
    try {
        for (;;) {
            Entry next{};
            {
                std::lock_guard hold(lock_);
                auto it = std::find_if(requests_.begin(), requests_.end(), [](const Entry& e) { return !e.request.done; });
                if (stop_) break;
                if (it == requests_.end()) {
                    allDone = true;
                    break;
                }
                next = *it;
            }
            // Runs unlocked, so requests can be queued and results drained during a long search.
            std::vector<DSXStudyRecord> studies = hooks_.query ? hooks_.query(next.request, *this) : std::vector<DSXStudyRecord>{};
            {
                std::lock_guard hold(lock_);
                if (stop_) break;  // a stopped request is searched again on the next start
                auto it = std::find_if(requests_.begin(), requests_.end(), [&](const Entry& e) { return e.id == next.id; });
                // The request was removed meanwhile, so its studies are discarded.
                if (it == requests_.end()) continue;
                // Marked done under the same lock that stores the result, so Drain never sees a
                // finished request whose result is not yet queued.
                it->request.done = true;
                found_.push_back({next.id, std::move(studies)});
            }
            if (hooks_.nudge) hooks_.nudge();
        }
    } catch (const KorviaException&) {
        // stopped while a question waited
    } catch (const std::exception& e) {
        sitebase::Log(std::string("CLoadReleatedStudiesThread::LoadRelatedStudiesProc --> ") + e.what(), sitebase::PROCESS);
    }
    if (hooks_.pausePoller) hooks_.pausePoller(false);
    if (allDone) {
        std::lock_guard hold(lock_);
        // Must precede the clearing of running_: the final Drain in Start runs once running_ is
        // false and would otherwise miss the end of the pass.
        passDone_ = true;
    }
    running_ = false;
    if (hooks_.nudge) hooks_.nudge();
}

void RelatedStudiesThread::Drain() {
    for (;;) {
        Found found;
        RelatedStudyRequest request;
        bool patientDone = false;
        {
            std::unique_lock hold(lock_);
            if (found_.empty()) {
                const bool finished = passDone_ && !running_;
                // FinishWindows takes lock_ itself.
                hold.unlock();
                if (finished) FinishWindows();
                return;
            }
            found = std::move(found_.front());
            found_.pop_front();
            auto it = std::find_if(requests_.begin(), requests_.end(), [&](const Entry& e) { return e.id == found.request; });
            if (it == requests_.end()) continue;
            request = it->request;
            // the patient's node is chosen once no other search for the patient is left
            patientDone = std::none_of(requests_.begin(), requests_.end(), [&](const Entry& e) {
                // Compares the patient alone, so an open request from another window also counts.
                // With two requests for one patient, draining the first while the second is still
                // searching gives false.
                return !e.request.done && e.request.patientID == request.patientID;
            });
        }
        if (!found.studies.empty()) {
            Progress(kTextRetrievingHeaders, -1);
            Progress(kTextQueueHead, loadedCount_);
        }
        // The hook returns how many it added, and the total runs across the pass: 3 and then 2
        // shows 5.
        if (hooks_.add) loadedCount_ += hooks_.add(request, found.studies, collections_[request.window]);
        if (!found.studies.empty()) Progress(kTextQueueHead, loadedCount_);
        if (patientDone && hooks_.patientDone) hooks_.patientDone(request.window, request.patientID);
    }
}

}  // namespace korvia::viewer::studies
