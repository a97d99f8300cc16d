/*
 * Runs a job on a worker thread and reports to an optional dialog. Start launches Run, which
 * repeats Step and posts progress until Step returns false or Stop changes the state. stateLock_
 * guards state_, workerEnded_ and abandoned_, which both threads use; startStopLock_ keeps Start
 * and Stop apart and is recursive because Stop lets the dialog handle events while waiting. Step,
 * GetProgress and OnDone run on the worker, so a derived class must call Stop in its own
 * destructor.
 */
#include "korvia/viewer/kit/MapThread.h"

#include <chrono>

#include "korvia/sitebase/Log.h"

namespace korvia::viewer::kit {

namespace {
constexpr int kLogCategory = 8;
}

MapThread::MapThread(std::unique_ptr<MapThreadDialog> dialog) : dialog_(std::move(dialog)) {}

MapThread::~MapThread() {
    Stop();
    // A worker given up on still runs this object's operations: wait until it has ended.
    if (worker_.joinable()) worker_.join();
}

bool MapThread::GetProgress(ProgressItem*) { return false; }

void MapThread::SetState(State state) {
    std::lock_guard<std::mutex> hold(stateLock_);
    state_ = state;
}

MapThread::State MapThread::GetState() const {
    std::lock_guard<std::mutex> hold(stateLock_);
    return state_;
}

bool MapThread::IsRunning() const { return GetState() == kRunning; }

bool MapThread::IsAbandoned() const {
    std::lock_guard<std::mutex> hold(stateLock_);
    return abandoned_;
}

void MapThread::JoinEnded() {
    if (!worker_.joinable()) return;
    bool ended;
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        ended = workerEnded_;
    }
    if (ended) worker_.join();
}

void MapThread::Start() {
    std::lock_guard<std::recursive_mutex> hold(startStopLock_);
    try {
        {
            std::lock_guard<std::mutex> state(stateLock_);
            // a worker that was asked to stop and has not ended yet keeps the job
            if (state_ != kIdle || !workerEnded_) return;
        }
        if (dialog_) dialog_->CentreOnParent();
        // Assigning to a std::thread that is still joinable would end the program, so the finished
        // worker is joined first.
        JoinEnded();
        {
            std::lock_guard<std::mutex> state(stateLock_);
            // Set before the thread exists, because Run leaves its loop as soon as it reads
            // another state.
            state_ = kRunning;
            workerEnded_ = false;
            abandoned_ = false;
        }
        try {
            worker_ = std::thread([this] { Run(); });
        } catch (...) {
            std::lock_guard<std::mutex> state(stateLock_);
            // No thread was created, so the state goes back and a later Start can try again.
            state_ = kIdle;
            workerEnded_ = true;
        }
    } catch (...) {
    }
}

void MapThread::Run() {
    const bool window = dialog_ != nullptr;
    bool shown = false;
    try {
        if (window) {
            dialog_->PostShowHide(true);
            shown = true;
        }
        while (GetState() == kRunning) {
            if (!Step()) break;
            auto item = std::make_unique<ProgressItem>();
            if (GetProgress(item.get()) && window) dialog_->PostProgress(std::move(item));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (window) {
            dialog_->PostShowHide(false);
            // Cleared before OnDone, so an exception thrown there does not post the hiding twice.
            shown = false;
        }
        // Reached after a requested stop as well as after the last step, but not when a step
        // threw; the state is not idle yet.
        OnDone();
    } catch (...) {
        sitebase::Log("MapThread: Unknown error!", kLogCategory);
        // a job that failed is over: its dialog does not stay on the screen
        if (shown) {
            try {
                dialog_->PostShowHide(false);
            } catch (...) {
            }
        }
    }
    std::lock_guard<std::mutex> hold(stateLock_);
    state_ = kIdle;
    workerEnded_ = true;
    abandoned_ = false;
    ended_.notify_all();
}

void MapThread::Stop() {
    std::lock_guard<std::recursive_mutex> hold(startStopLock_);
    // the user interface handled while waiting may ask again: the outer Stop does the work
    if (stopping_) return;
    try {
        if (!worker_.joinable()) return;
        stopping_ = true;
        std::unique_lock<std::mutex> state(stateLock_);
        if (!workerEnded_) {
            // The worker sees this only between steps, so a long Step delays the stop.
            if (state_ == kRunning) state_ = kStopRequested;
            auto ended = [this] { return workerEnded_; };
            int waited = 200;
            bool done = ended_.wait_for(state, std::chrono::milliseconds(200), ended);
            while (!done) {
                // The worker needs this lock to read the state and to report its end, so it must
                // be free while events are handled.
                state.unlock();
                if (dialog_) dialog_->PumpOnce();
                state.lock();
                done = ended_.wait_for(state, std::chrono::milliseconds(100), ended);
                if (done) break;
                waited += 100;
                // Counts the waits only, not the time spent handling events. With a limit of 1000
                // it gives up at 1100, after the first 200 and nine rounds of 100.
                if (waited > stopLimitMs_) {
                    abandoned_ = true;
                    state.unlock();
                    sitebase::Log("MapThread: the worker did not stop; it is left to end on its own", kLogCategory);
                    if (dialog_) dialog_->HideNow();
                    state.lock();
                    break;
                }
            }
        }
        // Read again under the lock, so a worker that ended during the logging is still joined;
        // one given up on is left for the destructor or a later call.
        const bool joinNow = workerEnded_;
        state.unlock();
        if (joinNow) worker_.join();
    } catch (...) {
    }
    stopping_ = false;
}

}  // namespace korvia::viewer::kit
