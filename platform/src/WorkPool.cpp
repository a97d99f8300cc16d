#include "korvia/platform/WorkPool.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace korvia::platform {

unsigned AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

void YieldToOtherThreads() {
    // a Linux thread has a nice value of its own
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

void RunOnSpareTime() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19); }

namespace {

// One parallel loop. Its caller works on it too and waits for the items, never for a helper: on a
// busy machine a helper may get its turn late, and then finds nothing left to take.
struct Job {
    const std::function<void(unsigned)>* work = nullptr;  // used only while an item is unfinished
    unsigned count = 0;
    unsigned helpers = 0;
    unsigned joined = 0;  // under the pool's lock
    alignas(64) std::atomic<unsigned> next{0};
    alignas(64) std::atomic<unsigned> done{0};

    void Drain() {
        for (unsigned i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            (*work)(i);
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) done.notify_all();
        }
    }
};

// Keeps the list of open loops: held for a few instructions, never while waiting.
class SpinLock {
public:
    void lock() {
        while (taken_.exchange(true, std::memory_order_acquire))
            while (taken_.load(std::memory_order_relaxed)) Relax();
    }
    void unlock() { taken_.store(false, std::memory_order_release); }

    static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

private:
    std::atomic<bool> taken_{false};
};

class Pool {
public:
    static Pool& Get() {
        static Pool pool;
        return pool;
    }

    unsigned Threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    void Run(unsigned count, unsigned jobs, const std::function<void(unsigned)>& work) {
        auto job = std::make_shared<Job>();
        job->work = &work;
        job->count = count;
        job->helpers = std::min<unsigned>(jobs - 1, static_cast<unsigned>(workers_.size()));
        {
            std::lock_guard lock(lock_);
            open_.push_back(job);
        }
        posted_.fetch_add(1, std::memory_order_seq_cst);
        posted_.notify_all();
        job->Drain();
        {
            // Every item is taken: no helper may join any more.
            std::lock_guard lock(lock_);
            open_.erase(std::find(open_.begin(), open_.end(), job));
        }
        for (unsigned d = job->done.load(std::memory_order_acquire); d < count;
             d = job->done.load(std::memory_order_acquire))
            job->done.wait(d, std::memory_order_acquire);
    }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    ~Pool() {
        stop_.store(true);
        posted_.fetch_add(1);
        posted_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

private:
    // A helper that has finished keeps looking for this long before it sleeps: the stages of one
    // filter follow one another within microseconds, and waking a sleeping thread costs far more.
    static constexpr auto kLinger = std::chrono::microseconds(50);

    Pool() {
        const unsigned threads = std::min(AllowedCpus(), 8u);
        for (unsigned i = 1; i < threads; ++i) {
            try {
                workers_.emplace_back([this] { Worker(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers: the same result, later
            }
        }
    }

    // Takes a place in an open loop that still wants a helper and has items left.
    std::shared_ptr<Job> Join() {
        std::lock_guard lock(lock_);
        for (const auto& job : open_)
            if (job->joined < job->helpers && job->next.load(std::memory_order_relaxed) < job->count) {
                ++job->joined;
                return job;
            }
        return nullptr;
    }

    void Worker() {
        for (;;) {
            const unsigned seen = posted_.load(std::memory_order_seq_cst);
            if (stop_.load()) return;
            if (std::shared_ptr<Job> job = Join()) {
                job->Drain();
                continue;
            }
            // Nothing to do: linger on the counter of posted loops, then sleep on it.
            const auto until = std::chrono::steady_clock::now() + kLinger;
            bool posted = false;
            for (unsigned spin = 1; !posted; ++spin) {
                SpinLock::Relax();
                posted = posted_.load(std::memory_order_relaxed) != seen;
                if (spin % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
            }
            if (!posted) posted_.wait(seen, std::memory_order_seq_cst);
        }
    }

    SpinLock lock_;
    std::vector<std::shared_ptr<Job>> open_;
    alignas(64) std::atomic<unsigned> posted_{0};  // loops posted so far, and the stop
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

}  // namespace

unsigned WorkThreads() { return Pool::Get().Threads(); }

void ParallelFor(unsigned count, unsigned jobs, const std::function<void(unsigned)>& work) {
    if (count == 0) return;
    if (jobs > 1 && count > 1 && WorkThreads() > 1) {
        Pool::Get().Run(count, std::min(jobs, count), work);
        return;
    }
    for (unsigned i = 0; i < count; ++i) work(i);
}

}  // namespace korvia::platform
