// The thread that waits for the database monitor's "Global\ServiceConsoleCompactDatabase": the
// monitor is about to compact, and the console must not hold the database open meanwhile.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace korvia::console {

class CompactionWatcher {
public:
    // `onSignal` runs on the watcher's thread, once.
    explicit CompactionWatcher(std::function<void()> onSignal);
    ~CompactionWatcher();
    CompactionWatcher(const CompactionWatcher&) = delete;
    CompactionWatcher& operator=(const CompactionWatcher&) = delete;

    // False when the event could not be created: the console then runs on without the watch.
    bool Watching() const { return watching_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> watching_{false};
    std::thread thread_;
};

}  // namespace korvia::console
