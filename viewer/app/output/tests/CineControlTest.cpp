/*
 * Checks two parts of the cine bar that need no window: the playback state behind its buttons and
 * slider, and the test a saved bar position must pass before it is reused. One control object goes
 * through the whole first test, so each expectation there depends on the presses before it. The
 * position test is stateless and works from text and plain rectangles.
 */
#include <gtest/gtest.h>

#include "korvia/viewer/app/CineControl.h"

using namespace korvia::viewer::app;

// Forward twice keeps playing forwards; Back reverses at once; Stop stops; the slider's period
// runs from 500 ms at the slow end to 1 ms at the fast end, 201 ms at the start.
TEST(CineControl, ButtonsGiveTheDirectionAndTheSliderThePeriod) {
    CineControl cine;
    EXPECT_EQ(cine.GetDirection(), 0);
    EXPECT_EQ(cine.PeriodMs(), 201);
    const CineControl::Action first = cine.Forward();
    EXPECT_TRUE(first.run);
    EXPECT_EQ(first.step, 1);
    EXPECT_FALSE(cine.Forward().run) << "a second press changes nothing";
    EXPECT_EQ(cine.GetDirection(), 1);
    const CineControl::Action back = cine.Backward();
    EXPECT_TRUE(back.run);
    EXPECT_EQ(back.step, -1);
    EXPECT_EQ(cine.GetDirection(), -1);
    cine.Stop();
    EXPECT_EQ(cine.GetDirection(), 0);
    EXPECT_TRUE(cine.Forward().run) << "after Stop, Forward plays again";
    // Positions outside 1 to 500 are clamped, so 0 gives the period of 1 and 900 that of 500.
    for (auto [position, period] : {std::pair{1, 500}, {500, 1}, {0, 500}, {900, 1}}) {
        cine.SetSpeed(position);
        EXPECT_EQ(cine.PeriodMs(), period) << position;
    }
}

TEST(CineControl, ASavedPositionIsUsedOnlyWhenTheWholeBarIsOnTheScreens) {
    // The bar is 200 x 100 on a 1920 x 1080 area: at 1720,980 it ends exactly on the edges (1720 +
    // 200 = 1920) and is accepted, one pixel further right is not.
    const struct {
        const char* text;
        bool used;
    } cases[] = {{"100,200", true}, {"0,0", true}, {"1720,980", true}, {"1721,980", false}, {"-1,10", false},
                 {"10,-5", false},  {"", false},   {"10", false},       {"a,b", false},     {"10,20x", false}};
    for (const auto& c : cases) {
        const auto at = SavedCinePosition(c.text, 0, 0, 1920, 1080, 200, 100);
        EXPECT_EQ(at.has_value(), c.used) << c.text;
    }
    EXPECT_EQ(SavedCinePosition("100,200", 0, 0, 1920, 1080, 200, 100), std::make_pair(100, 200));
}
