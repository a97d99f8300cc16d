// The auto-hiding toolbar's watch: when it hides, and along which edge and where it comes out.
#include <gtest/gtest.h>

#include "korvia/viewer/app/AutoHide.h"

namespace korvia::viewer::app {
namespace {

TEST(AutoHide, TheBarHidesAwayFromItAndComesOutAtTheEdgeTheCursorReaches) {
    const ScreenRect client{100, 100, 900, 700};  // status bar 20 high: inside ends at y 680
    const ScreenRect bar{300, 100, 600, 140};
    struct Case {
        int x, y;
        bool visible;
        bool hide;
        AutoHideEdge edge;
    };
    const Case cases[] = {
        {500, 400, true, true, AutoHideEdge::None},     // inside, away from the bar
        {500, 143, true, false, AutoHideEdge::None},    // within the margin under it
        {500, 146, true, true, AutoHideEdge::None},     // just past it
        {500, 400, false, false, AutoHideEdge::None},   // hidden and inside: stays hidden
        {100, 400, false, false, AutoHideEdge::Left},   // on the left edge
        {899, 400, false, false, AutoHideEdge::Right},  // right - 1 is the edge
        {500, 100, false, false, AutoHideEdge::Top},
        {500, 680, false, false, AutoHideEdge::Bottom},  // the status bar counts as the edge
        {100, 100, false, false, AutoHideEdge::Left},    // a corner: left before top
        {100, 400, true, false, AutoHideEdge::None},     // at an edge and shown: left as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (c.visible ? " shown" : " hidden"));
        AutoHideStep step = DecideAutoHide(client, 20, 820, 760, c.x, c.y, c.visible, bar);
        EXPECT_EQ(step.hide, c.hide);
        EXPECT_EQ(step.edge, c.edge);
        if (c.edge == AutoHideEdge::Left || c.edge == AutoHideEdge::Right) {
            EXPECT_TRUE(step.vertical);
            EXPECT_EQ(step.wrapLength, 680);
        } else if (c.edge != AutoHideEdge::None) {
            EXPECT_FALSE(step.vertical);
            EXPECT_EQ(step.wrapLength, 740);
        }
    }
}

TEST(AutoHide, TheBarIsCentredOnTheCursorAndKeptInsideTheFrame) {
    const ScreenRect client{100, 100, 900, 700};
    EXPECT_EQ(PlaceAlongEdge(AutoHideEdge::Left, client, 20, 100, 400, 40, 200), (ScreenPoint{100, 300}));
    EXPECT_EQ(PlaceAlongEdge(AutoHideEdge::Left, client, 20, 100, 110, 40, 200), (ScreenPoint{100, 100})) << "not above the top";
    EXPECT_EQ(PlaceAlongEdge(AutoHideEdge::Right, client, 20, 899, 690, 40, 200), (ScreenPoint{860, 454}))
        << "its bottom 46 above the client's";
    EXPECT_EQ(PlaceAlongEdge(AutoHideEdge::Top, client, 20, 880, 100, 300, 40), (ScreenPoint{595, 100}))
        << "5 inside the right";
    EXPECT_EQ(PlaceAlongEdge(AutoHideEdge::Bottom, client, 20, 120, 690, 300, 40), (ScreenPoint{100, 620}));
}

}  // namespace
}  // namespace korvia::viewer::app
