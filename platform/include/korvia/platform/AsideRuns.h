// Steps that wait on a peer, each on a thread of its own, so that the interface that asked keeps
// its input while a device takes the connection and never answers.
//
// A step given up on (the user's Cancel, its window closed) runs on until its peer answers or its
// time-out ends, and nobody looks at it again. The end of the AsideRuns waits for the steps still
// under way: each module that starts steps keeps its own, ended before the module is unloaded, so
// that no thread outlives the code it runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace korvia::platform {

class AsideRuns {
public:
    // Set once the step has returned; the step's own results are the caller's (shared with it).
    using Done = std::shared_ptr<const std::atomic<bool>>;

    // Runs `step` on a new thread; the steps ended before are joined first.
    Done Start(std::function<void()> step);
    // How many threads are still kept (running, or ended and not joined yet).
    int Threads() const { return static_cast<int>(runs_.size()); }

    AsideRuns() = default;
    ~AsideRuns();
    AsideRuns(const AsideRuns&) = delete;
    AsideRuns& operator=(const AsideRuns&) = delete;

private:
    void JoinEnded();
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> runs_;
};

}  // namespace korvia::platform
