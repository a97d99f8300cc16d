#include "korvia/relay/LimitedThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "korvia/relay/Log.h"

namespace korvia::relay {

LimitedThread::LimitedThread(std::function<void()> body) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, body = std::move(body)] {
        {
            std::lock_guard guard(state->lock);
            state->id = static_cast<long>(::syscall(SYS_gettid));
        }
        try {
            body();
        } catch (...) {
        }
        std::lock_guard guard(state->lock);
        state->done = true;
        state->ended.notify_all();
    });
}

LimitedThread::~LimitedThread() {
    // Never left joinable: an owner that did not wait gives the thread up.
    if (thread_.joinable()) thread_.detach();
}

bool LimitedThread::JoinUntil(Clock::time_point deadline) {
    if (!thread_.joinable()) return true;
    std::unique_lock guard(state_->lock);
    if (!state_->ended.wait_until(guard, deadline, [this] { return state_->done; })) {
        int id = static_cast<int>(state_->id);
        guard.unlock();
        Log::Do(kDebug, "SimpleThread::Stop", "Terminating unresponsive thread: %d", id);
        thread_.detach();
        return false;
    }
    guard.unlock();
    thread_.join();
    return true;
}

}  // namespace korvia::relay
