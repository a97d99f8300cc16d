#include <gtest/gtest.h>

#include "korvia/sitebase/SmartPosition.h"

using namespace korvia::sitebase;

TEST(SmartPosition, CentresOnTheCursorInsideTheWorkArea) {
    const SmartRect work{0, 0, 1920, 1040};
    struct Case {
        SmartRect window;
        SmartPoint cursor;
        SmartRect expected;
    } cases[] = {
        {{0, 0, 200, 100}, {1000, 500}, {900, 450, 1100, 550}},
        {{0, 0, 200, 100}, {10, 10}, {0, 0, 200, 100}},
        {{0, 0, 200, 100}, {1915, 1035}, {1720, 940, 1920, 1040}},
        {{0, 0, 201, 100}, {1000, 500}, {900, 450, 1101, 550}},
        {{0, 0, 3000, 2000}, {1000, 500}, {0, 0, 3000, 2000}},  // too large: left and top edges win
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaceAtCursor(c.window, c.cursor, work), c.expected) << c.cursor.x << "," << c.cursor.y;
    }
    EXPECT_EQ(PlaceAtCursor({0, 0, 200, 100}, {2000, 300}, {1920, 0, 3840, 1080}), (SmartRect{1920, 250, 2120, 350}));
}
