// The generator thread: its queue of study groups, the current group's passes, and the order
// stop, change, restart that keeps the worker off a queue being changed (run under TSan too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "korvia/viewer/thumbnails/Thumbnail.h"
#include "korvia/viewer/thumbnails/ThumbnailGenerator.h"

using namespace korvia::viewer::thumbnails;

namespace {

// The worker tells nothing when it passed: the test looks again after short pauses.
template <class F>
bool Eventually(F ready, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A thumbnail that becomes final after `tries` updates.
struct CountingThumbnail : CThumbnail {
    explicit CountingThumbnail(std::string study, int tries_ = 1) : tries(tries_) { studyUID = std::move(study); }
    int Update() override {
        if (++calls >= tries) done = true;
        return done ? 1 : 0;
    }
    std::atomic<int> calls{0};
    int tries;
    std::atomic<bool> done{false};
};

}  // namespace

TEST(Generator, QueueAndGroups) {
    ThumbnailGenerator g;
    EXPECT_FALSE(g.Enqueue(nullptr));
    CountingThumbnail a("1.1"), b("1.1"), c("2.2");
    ASSERT_TRUE(g.Enqueue(&a));
    ASSERT_TRUE(g.Enqueue(&b));
    ASSERT_TRUE(g.Enqueue(&c));
    ASSERT_EQ(g.GroupCount(), 2u);
    EXPECT_EQ(g.Group(0)->thumbnails.size(), 2u);
    EXPECT_TRUE(g.IsWorking());

    EXPECT_TRUE(g.RemoveGroup("  1.1 ")) << "surrounding blanks";
    ASSERT_EQ(g.GroupCount(), 1u);
    EXPECT_EQ(g.Group(0)->key, "2.2");
    EXPECT_TRUE(g.IsWorking());
    g.RemoveGroup("2.2");
    EXPECT_EQ(g.GroupCount(), 0u);
    EXPECT_FALSE(g.IsWorking()) << "the last group removed";
    EXPECT_FALSE(g.Restart()) << "an empty queue starts no thread";
    EXPECT_FALSE(g.IsRunning());
}

TEST(Generator, RendersOnlyTheCurrentGroupUntilItIsFinished) {
    ThumbnailGenerator g;
    CountingThumbnail a("1.1", 3), b("1.1", 1), other("2.2", 1);
    g.Enqueue(&a), g.Enqueue(&b), g.Enqueue(&other);
    g.SetCurrentKey("1.1");
    ASSERT_TRUE(g.Restart());
    // The thumbnails here never set the rendered flag, so the group never finishes: the worker
    // keeps trying the current group and never touches the other.
    ASSERT_TRUE(Eventually([&] { return a.calls >= 3 && b.calls >= 3; }, std::chrono::seconds(10)));
    g.Stop();
    EXPECT_EQ(other.calls, 0) << "groups other than the current one are never rendered";
    EXPECT_FALSE(g.IsCurrentGroupFinished());

    // a page change to a study without a group leaves the worker idle
    const int before = a.calls;
    g.SetCurrentKey("9.9");
    ASSERT_TRUE(g.Restart());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    g.Stop();
    EXPECT_EQ(a.calls, before);
    EXPECT_EQ(other.calls, 0);
}

TEST(Generator, EachStartUsesANewStopEventName) {
    ThumbnailGenerator g;
    CountingThumbnail a("1.1");
    g.Enqueue(&a);
    ASSERT_TRUE(g.Start());
    const std::string first = g.StopEventName();
    EXPECT_TRUE(first.starts_with("KillThumbnailGeneratorThread"));
    g.Stop();
    g.Start();
    const std::string second = g.StopEventName();
    EXPECT_NE(first, second);
    EXPECT_EQ(std::stol(second.substr(28)), std::stol(first.substr(28)) + 1);
    g.Stop();
}

// The sheet's order: stop, change the queue or the key, restart, many times while the worker
// runs. Under TSan a worker that reads the queue while it changes is reported.
TEST(Generator, StopChangeRestartWhileWorking) {
    ThumbnailGenerator g;
    std::vector<std::unique_ptr<CountingThumbnail>> made;
    for (int round = 0; round < 200; ++round) {
        const std::string key = std::to_string(round % 3);
        made.push_back(std::make_unique<CountingThumbnail>(key, 1000000));
        g.Stop();
        g.Enqueue(made.back().get());
        if (round % 7 == 0) g.RemoveGroup(std::to_string((round + 1) % 3));
        g.SetCurrentKey(key);
        g.Restart();
        if (round % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    g.Stop();
    int tried = 0;
    for (auto& t : made) tried += t->calls > 0;
    EXPECT_GT(tried, 0);
    g.Clear();
    EXPECT_EQ(g.GroupCount(), 0u);
}
