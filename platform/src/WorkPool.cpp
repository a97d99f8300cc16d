#include "korvia/platform/WorkPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace korvia::platform {
namespace {

unsigned AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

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
        wake_.notify_all();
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
        {
            std::lock_guard lock(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

private:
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

    std::shared_ptr<Job> Wanted() const {
        for (const auto& job : open_)
            if (job->joined < job->helpers && job->next.load(std::memory_order_relaxed) < job->count) return job;
        return nullptr;
    }

    void Worker() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(lock_);
                wake_.wait(lock, [&] { return stop_ || (job = Wanted()) != nullptr; });
                if (stop_) return;
                ++job->joined;
            }
            job->Drain();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<Job>> open_;
    bool stop_ = false;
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
