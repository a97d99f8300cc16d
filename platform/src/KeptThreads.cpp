#include "korvia/platform/KeptThreads.h"

#include <malloc.h>

#include <climits>
#include <condition_variable>
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace korvia::platform {

struct KeptThreads::Task::Done {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
};

struct KeptThreads::Worker {
    std::function<void()> body;  // empty while idle
    std::shared_ptr<Task::Done> done;
    std::condition_variable wake;
    std::thread thread;
};

struct KeptThreads::Pool {
    mutable std::mutex lock;
    std::vector<Worker*> idle;
    std::vector<std::unique_ptr<Worker>> all;
    int keepIdle = INT_MAX;
    bool ending = false;
};

KeptThreads::KeptThreads() : pool_(std::make_unique<Pool>()) {}

KeptThreads::~KeptThreads() {
    {
        std::lock_guard<std::mutex> hold(pool_->lock);
        pool_->ending = true;
        for (Worker* worker : pool_->idle) worker->wake.notify_one();
        pool_->idle.clear();
    }
    // no thread outlives its pool: the program's statics may go right after
    for (auto& worker : pool_->all) worker->thread.join();
}

void KeptThreads::Task::join() {
    if (!done_) return;
    std::unique_lock<std::mutex> hold(done_->lock);
    done_->changed.wait(hold, [&] { return done_->done; });
    hold.unlock();
    done_.reset();
}

KeptThreads::Task KeptThreads::Run(std::function<void()> body) {
    Task task;
    task.done_ = std::make_shared<Task::Done>();
    std::lock_guard<std::mutex> hold(pool_->lock);
    if (!pool_->idle.empty()) {
        Worker* worker = pool_->idle.back();
        pool_->idle.pop_back();
        worker->body = std::move(body);
        worker->done = task.done_;
        worker->wake.notify_one();
        return task;
    }
    auto worker = std::make_unique<Worker>();
    worker->body = std::move(body);
    worker->done = task.done_;
    // starts under the lock: it takes the lock before its first look at the pool
    worker->thread = std::thread([this, raw = worker.get()] { Loop(raw); });
    pool_->all.push_back(std::move(worker));
    return task;
}

int KeptThreads::Threads() const {
    std::lock_guard<std::mutex> hold(pool_->lock);
    return static_cast<int>(pool_->all.size());
}

void KeptThreads::KeepIdle(int idle) {
    std::lock_guard<std::mutex> hold(pool_->lock);
    pool_->keepIdle = std::max(idle, 0);
}

void KeptThreads::Loop(Worker* worker) {
    std::unique_lock<std::mutex> hold(pool_->lock);
    for (;;) {
        hold.unlock();
        worker->body();
        worker->body = nullptr;  // what it holds goes before its end is told
        std::shared_ptr<Task::Done> done = std::move(worker->done);
        hold.lock();
        // idle again before the end is told: work started right after a join takes this thread
        const bool retired = !pool_->ending && static_cast<int>(pool_->idle.size()) >= pool_->keepIdle;
        if (!pool_->ending && !retired) pool_->idle.push_back(worker);
        if (retired) {
            // one too many idle: it ends and leaves the pool, touching nothing of it after
            worker->thread.detach();
            std::erase_if(pool_->all, [worker](const std::unique_ptr<Worker>& w) { return w.get() == worker; });
        }
        {
            std::lock_guard<std::mutex> told(done->lock);
            done->done = true;
        }
        done->changed.notify_all();
        if (retired) {
            hold.unlock();
            // the heap it leaves goes to the next new thread; its free memory goes back now
            ::malloc_trim(0);
            return;
        }
        worker->wake.wait(hold, [&] { return worker->body || pool_->ending; });
        if (!worker->body) return;
    }
}

}  // namespace korvia::platform
