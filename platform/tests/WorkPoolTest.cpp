#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "korvia/platform/WorkPool.h"

namespace korvia::platform {
namespace {

// Each item runs exactly once, also when loops follow one another closely (helpers still awake from
// the last loop) and when they come after a pause (helpers asleep).
TEST(WorkPool, EveryItemOnceInLoopsBackToBackAndAfterPauses) {
    for (int round = 0; round < 200; ++round) {
        const unsigned count = 1 + static_cast<unsigned>(round % 37) * 3;
        std::vector<std::atomic<int>> runs(count);
        ParallelFor(count, WorkThreads(), [&](unsigned i) { runs[i].fetch_add(1); });
        for (unsigned i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "round " << round << " item " << i;
        if (round % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Loops of several callers at once share the helpers; a loop inside an item (a helper as caller)
// finishes too.
TEST(WorkPool, SeveralCallersAndNestedLoopsAllFinish) {
    std::atomic<long> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                ParallelFor(16, WorkThreads(), [&](unsigned) {
                    ParallelFor(8, WorkThreads(), [&](unsigned) { total.fetch_add(1); });
                });
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(total.load(), 4L * 50 * 16 * 8);
}

}  // namespace
}  // namespace korvia::platform
