#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "korvia/platform/KeptThreads.h"

namespace korvia::platform {
namespace {

int ProcessThreads() {
    int n = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++n;
        ::closedir(tasks);
    }
    return n;
}

// The process's threads once no more than `most` are left, or 10 seconds on.
int ThreadsOnceAtMost(int most) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ProcessThreads() > most && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ProcessThreads();
}

// `n` bodies run on the pool at once, each held until all have started; returns once all end.
void RunAllAtOnce(KeptThreads& threads, int n) {
    std::mutex lock;
    std::condition_variable arrived;
    int waiting = 0;
    std::vector<KeptThreads::Task> tasks;
    for (int i = 0; i < n; ++i)
        tasks.push_back(threads.Run([&] {
            std::unique_lock<std::mutex> hold(lock);
            ++waiting;
            arrived.notify_all();
            arrived.wait(hold, [&] { return waiting == n; });
        }));
    for (auto& task : tasks) task.join();
}

// Work one after another takes the same thread, work at once takes as many, and later work takes
// those again; a join waits for its body, and the pool's end ends its idle threads.
TEST(KeptThreads, WorkTakesAnIdleThreadAgainAndOnlyWorkAtOnceMakesMore) {
    const int before = ProcessThreads();
    {
        KeptThreads threads;
        std::set<std::thread::id> ran;
        for (int i = 0; i < 20; ++i) {
            std::thread::id id;
            bool done = false;
            KeptThreads::Task task = threads.Run([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                id = std::this_thread::get_id();
                done = true;
            });
            EXPECT_TRUE(task.joinable());
            task.join();
            EXPECT_FALSE(task.joinable());
            ASSERT_TRUE(done) << "the join came before the body's end";
            ran.insert(id);
        }
        EXPECT_EQ(ran.size(), 1u);
        EXPECT_EQ(threads.Threads(), 1);

        // four bodies held at once need four threads, and the next rounds need no more
        for (int round = 0; round < 5; ++round) {
            RunAllAtOnce(threads, 4);
            EXPECT_EQ(threads.Threads(), 4) << "round " << round;
        }
        EXPECT_EQ(ProcessThreads(), before + 4);
    }
    EXPECT_EQ(ThreadsOnceAtMost(before), before) << "idle threads end with their pool";
}

// Past the idle threads it may keep, a burst's threads end with their work; the kept ones still
// take the next.
TEST(KeptThreads, ABurstLeavesNoMoreIdleThreadsThanKept) {
    const int before = ProcessThreads();
    KeptThreads threads;
    threads.KeepIdle(2);
    RunAllAtOnce(threads, 12);
    EXPECT_EQ(threads.Threads(), 2);
    EXPECT_EQ(ThreadsOnceAtMost(before + 2), before + 2);
    bool ran = false;
    threads.Run([&] { ran = true; }).join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(threads.Threads(), 2);
}

// A pool that ends while a body still runs waits for that body, as a std::thread's join would.
TEST(KeptThreads, APoolsEndWaitsForTheWorkUnderWay) {
    std::atomic<bool> started{false}, finished{false};
    {
        KeptThreads threads;
        threads.Run([&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
        while (!started) std::this_thread::yield();
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace korvia::platform
