#include <gtest/gtest.h>

#include "korvia/viewer/kit/WindowPlacement.h"

using namespace korvia::viewer::kit;

namespace {
// One 1920 x 1080 screen, small buttons 16 wide, captions 24 high.
ScreenMetrics Screen(TaskBarEdge edge = TaskBarEdge::None) {
    ScreenMetrics m;
    m.width = 1920;
    m.height = 1080;
    m.smallButtonWidth = 16;
    m.captionHeight = 24;
    m.taskBarEdge = edge;
    if (edge == TaskBarEdge::Bottom) m.taskBar = {0, 1040, 1920, 1080};
    if (edge == TaskBarEdge::Right) m.taskBar = {1860, 0, 1920, 1080};
    return m;
}
}  // namespace

TEST(WindowPlacement, RectanglesComeBackWhereTheyCanBeReached) {
    struct Case {
        const char* what;
        PlacementRect stored;
        TaskBarEdge edge;
        PlacementRect corrected;
    } cases[] = {
        {"on the screen: unchanged", {100, 100, 900, 700}, TaskBarEdge::None, {100, 100, 900, 700}},
        // a second monitor to the right that is gone: six button widths stay on the screen
        {"right of the screen", {2500, 100, 3300, 700}, TaskBarEdge::None, {1824, 100, 2624, 700}},
        {"left of the screen", {-1700, 100, -900, 700}, TaskBarEdge::None, {-704, 100, 96, 700}},
        // the caption's upper half may leave the top, no more
        {"above the screen", {100, -400, 900, 200}, TaskBarEdge::None, {100, -12, 900, 588}},
        {"below the screen", {100, 1500, 900, 2100}, TaskBarEdge::None, {100, 1068, 900, 1668}},
        // under a bottom task bar: the caption's bottom half a caption below the bar's top
        {"under the task bar", {100, 1050, 900, 1650}, TaskBarEdge::Bottom, {100, 1028, 900, 1628}},
        {"behind a right task bar", {1850, 100, 2650, 700}, TaskBarEdge::Right, {1764, 100, 2564, 700}},
        {"left and right swapped", {900, 100, 100, 700}, TaskBarEdge::None, {100, 100, 900, 700}},
    };
    for (const Case& c : cases) EXPECT_EQ(CorrectPlacement(c.stored, Screen(c.edge)), c.corrected) << c.what;
}
