/*
 * Drives the bus through a real window queue: first with no frame, then from four threads at once,
 * then with a command.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "korvia/viewer/contracts/FrameBus.h"
#include "korvia/viewer/contracts/Ids.h"

using namespace korvia::viewer;

TEST(FrameBus, PostsFromManyThreadsReachTheFrameInEachThreadsOrder) {
    EXPECT_FALSE(PostToFrame(ids::kNewImage)) << "no frame yet";
    WindowHandle frame = CreateWindowHandle();
    SetFrameWindow(frame);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([t] {
            for (int i = 0; i < 100; ++i) ASSERT_TRUE(PostToFrame(ids::kNewImage, static_cast<std::uintptr_t>(t), i));
        });
    // Joined before draining, since the loop below stops at the first empty queue.
    for (auto& p : posters) p.join();
    // One slot per thread, as order between threads is open; -1 lets the first lParam, 0, pass the
    // strict comparison.
    int last[4] = {-1, -1, -1, -1};
    int count = 0;
    while (auto m = TakePostedMessage(frame)) {
        EXPECT_EQ(m->message, ids::kNewImage);
        EXPECT_GT(m->lParam, last[m->wParam]);
        last[m->wParam] = static_cast<int>(m->lParam);
        ++count;
    }
    EXPECT_EQ(count, 400);
    ASSERT_TRUE(PostCommandToFrame(ids::kZoomTool));
    auto command = TakePostedMessage(frame);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->message, ids::kCommand);
    EXPECT_EQ(command->wParam, ids::kZoomTool);
    DestroyWindowHandle(frame);
    // The handle is process-wide and would otherwise outlive the destroyed window.
    SetFrameWindow(0);
}
