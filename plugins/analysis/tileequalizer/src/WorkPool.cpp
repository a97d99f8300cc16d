/*
 * Runs numbered pieces of work on a small set of lasting threads. ParallelFor offers a loop to the
 * pool, where the calling thread and the helpers draw indexes from a shared counter until none are
 * left. A change of the generation number wakes the workers, and a count of pending workers tells
 * the caller when they have finished. If the pool is busy or has no workers, the caller runs the
 * loop alone.
 */
#include "WorkPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace korvia::tileequalizer {
namespace {

unsigned AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the processors this thread may run on, which can be fewer than the
    // machine has. The fallback may report 0, hence the minimum of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

class Pool {
public:
    static Pool& Get() {
        static Pool pool;
        return pool;
    }

    // The calling thread works too, so it is counted with the workers.
    unsigned Threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // False when another loop runs on the pool: the caller then works alone.
    bool TryRun(unsigned count, unsigned jobs, const std::function<void(unsigned)>& work) {
        std::unique_lock lock(runLock_, std::try_to_lock);
        if (!lock.owns_lock() || workers_.empty()) return false;
        work_ = &work;
        count_ = count;
        // One job is the caller's own: 4 jobs with 7 workers need 3 helpers.
        helpers_ = std::min<unsigned>(jobs - 1, static_cast<unsigned>(workers_.size()));
        next_.store(0, std::memory_order_relaxed);
        // Counts the idle workers as well as the helpers. Each must check in before the loop ends,
        // so none can still be reading these fields when the next loop sets them.
        pending_.store(static_cast<unsigned>(workers_.size()), std::memory_order_relaxed);
        // The release step publishes the plain fields set above, so this must come after them;
        // workers read the number with acquire.
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        Drain();
        for (unsigned p = pending_.load(std::memory_order_acquire); p != 0; p = pending_.load(std::memory_order_acquire))
            pending_.wait(p, std::memory_order_acquire);
        return true;
    }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    ~Pool() {
        // Set before the generation changes, so that a woken worker sees it and leaves; without
        // the change the workers would sleep on and join would not return.
        stop_.store(true, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

private:
    Pool() {
        // At most 8 threads including the caller, so at most 7 workers are started.
        const unsigned threads = std::min(AllowedCpus(), 8u);
        for (unsigned i = 1; i < threads; ++i) {
            try {
                workers_.emplace_back([this, i] { Worker(i - 1); });
            } catch (const std::system_error&) {
                break;  // fewer helpers: the same result, later
            }
        }
    }

    void Drain() {
        // The atomic increment gives each index to one thread, and faster threads simply take more
        // of them.
        for (unsigned i = next_.fetch_add(1, std::memory_order_relaxed); i < count_;
             i = next_.fetch_add(1, std::memory_order_relaxed))
            (*work_)(i);
    }

    void Worker(unsigned index) {
        // Matches the counter's first value, so a worker that starts after a loop was announced
        // still sees the change and checks in.
        unsigned seen = 0;
        for (;;) {
            generation_.wait(seen, std::memory_order_acquire);
            seen = generation_.load(std::memory_order_acquire);
            if (stop_.load(std::memory_order_relaxed)) return;
            if (index < helpers_) Drain();
            // The worker that brings the count to 0 wakes the caller.
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
        }
    }

    std::mutex runLock_;
    std::vector<std::thread> workers_;
    // Borrowed from the caller of TryRun, which waits for the workers before it returns.
    const std::function<void(unsigned)>* work_ = nullptr;
    unsigned count_ = 0;
    unsigned helpers_ = 0;
    // Apart from the fields the workers only read, each on its own cache line.
    alignas(64) std::atomic<unsigned> next_{0};
    alignas(64) std::atomic<unsigned> pending_{0};
    alignas(64) std::atomic<unsigned> generation_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace

unsigned WorkThreads() { return Pool::Get().Threads(); }

void ParallelFor(unsigned count, unsigned jobs, const std::function<void(unsigned)>& work) {
    if (count == 0) return;
    // Returns only after the whole loop has run; otherwise the loop below does it in order on the
    // calling thread.
    if (jobs > 1 && count > 1 && Pool::Get().TryRun(count, std::min(jobs, count), work)) return;
    for (unsigned i = 0; i < count; ++i) work(i);
}

}  // namespace korvia::tileequalizer
