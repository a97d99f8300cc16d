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
            std::mutex lock;
            std::condition_variable arrived;
            int waiting = 0;
            std::vector<KeptThreads::Task> tasks;
            for (int i = 0; i < 4; ++i)
                tasks.push_back(threads.Run([&] {
                    std::unique_lock<std::mutex> hold(lock);
                    ++waiting;
                    arrived.notify_all();
                    arrived.wait(hold, [&] { return waiting == 4; });
                }));
            for (auto& task : tasks) task.join();
            EXPECT_EQ(threads.Threads(), 4) << "round " << round;
        }
        EXPECT_EQ(ProcessThreads(), before + 4);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ProcessThreads() > before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ProcessThreads(), before) << "idle threads end with their pool";
}

// Past the idle threads it may keep, a burst's threads end with their work; the kept ones still
// take the next.
TEST(KeptThreads, ABurstLeavesNoMoreIdleThreadsThanKept) {
    const int before = ProcessThreads();
    KeptThreads threads;
    threads.KeepIdle(2);
    std::mutex lock;
    std::condition_variable arrived;
    int waiting = 0;
    std::vector<KeptThreads::Task> tasks;
    for (int i = 0; i < 12; ++i)
        tasks.push_back(threads.Run([&] {
            std::unique_lock<std::mutex> hold(lock);
            ++waiting;
            arrived.notify_all();
            arrived.wait(hold, [&] { return waiting == 12; });
        }));
    for (auto& task : tasks) task.join();
    EXPECT_EQ(threads.Threads(), 2);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ProcessThreads() > before + 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ProcessThreads(), before + 2);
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
