#include "korvia/platform/KeptThreads.h"

#include <condition_variable>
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
};

// Shared with the threads, which may outlive the pool's owner by their last body.
struct KeptThreads::Pool {
    mutable std::mutex lock;
    std::vector<Worker*> idle;
    int threads = 0;
    bool ending = false;
};

KeptThreads::KeptThreads() : pool_(std::make_shared<Pool>()) {}

KeptThreads::~KeptThreads() {
    std::lock_guard<std::mutex> hold(pool_->lock);
    pool_->ending = true;
    for (Worker* worker : pool_->idle) worker->wake.notify_one();
    pool_->idle.clear();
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
    std::unique_lock<std::mutex> hold(pool_->lock);
    if (!pool_->idle.empty()) {
        Worker* worker = pool_->idle.back();
        pool_->idle.pop_back();
        worker->body = std::move(body);
        worker->done = task.done_;
        worker->wake.notify_one();
        return task;
    }
    auto* worker = new Worker{std::move(body), task.done_, {}};  // goes with its thread
    try {
        std::thread([pool = pool_, worker] { Loop(pool, worker); }).detach();
    } catch (...) {
        delete worker;
        throw;
    }
    ++pool_->threads;
    return task;
}

int KeptThreads::Threads() const {
    std::lock_guard<std::mutex> hold(pool_->lock);
    return pool_->threads;
}

void KeptThreads::Loop(const std::shared_ptr<Pool>& pool, Worker* worker) {
    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        hold.unlock();
        worker->body();
        worker->body = nullptr;  // what it holds goes before its end is told
        std::shared_ptr<Task::Done> done = std::move(worker->done);
        hold.lock();
        // idle again before the end is told: work started right after a join takes this thread
        bool ending = pool->ending;
        if (!ending) pool->idle.push_back(worker);
        {
            std::lock_guard<std::mutex> told(done->lock);
            done->done = true;
        }
        done->changed.notify_all();
        if (!ending) worker->wake.wait(hold, [&] { return worker->body || pool->ending; });
        if (!worker->body) break;
    }
    --pool->threads;
    hold.unlock();
    delete worker;
}

}  // namespace korvia::platform
