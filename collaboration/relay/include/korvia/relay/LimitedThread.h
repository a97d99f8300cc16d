// A thread that shutdown waits for with a time limit: one stuck in a handler is given up (left to
// end with the process) instead of holding the exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace korvia::relay {

class LimitedThread {
public:
    using Clock = std::chrono::steady_clock;

    LimitedThread() = default;
    explicit LimitedThread(std::function<void()> body);
    LimitedThread(LimitedThread&&) noexcept = default;
    LimitedThread& operator=(LimitedThread&&) noexcept = default;
    ~LimitedThread();

    bool Joinable() const { return thread_.joinable(); }
    // Waits until `deadline`; true when the thread has ended. One still running is logged
    // "Terminating unresponsive thread: <id>" and given up.
    bool JoinUntil(Clock::time_point deadline);

private:
    struct State {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        long id = 0;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace korvia::relay
