/*
 * Checks the stripes from GaugePaint by painting them into 255 rows, row 0 at the top, and probing
 * single rows. Comparing the final colours leaves the number and overlap of the stripes free.
 */
#include "korvia/viewer/kit/Gauge.h"

#include <gtest/gtest.h>

#include <array>

using korvia::viewer::kit::GaugePaint;
using korvia::viewer::kit::GaugeStripe;

namespace {
struct Rgb {
    int r, g, b;
    bool face;
};
// The colour each row ends with, the later stripes over the earlier ones.
std::array<Rgb, 255> Rows(const std::vector<GaugeStripe>& stripes) {
    std::array<Rgb, 255> rows{};
    // A row no stripe covers keeps -1 and a false face, so it cannot pass for a painted one.
    for (Rgb& r : rows) r = {-1, -1, -1, false};
    for (const GaugeStripe& s : stripes)
        for (int y = std::max(s.top, 0); y < std::min(s.bottom, 255); ++y) rows[static_cast<std::size_t>(y)] = {s.r, s.g, s.b, s.face};
    return rows;
}
}  // namespace

TEST(Gauge, AFullGaugeRunsGreenToYellowYellowYellowToRedAndRedToTheTop) {
    const auto rows = Rows(GaugePaint(255, 0, 100, 100, 100, 0.5f, 0.8f));
    EXPECT_EQ(rows[254].g, 255);
    EXPECT_LT(rows[254].r, 5) << "green at the bottom";
    // Row 153 is the 102nd from the bottom (255 - 153), the last one of the green to yellow band.
    EXPECT_GT(rows[153].r, 200) << "turning yellow at the band's top";
    EXPECT_EQ(rows[153].b, 0);
    EXPECT_LT(rows[153].r, 255);
    EXPECT_EQ(rows[152].r, 255);
    EXPECT_EQ(rows[152].g, 255) << "yellow above the bottom 102 rows";
    EXPECT_EQ(rows[128].g, 255) << "yellow up to 127 rows";
    EXPECT_EQ(rows[127].r, 255);
    EXPECT_LT(rows[127].g, 255) << "then towards red";
    EXPECT_EQ(rows[0].r, 255);
    EXPECT_EQ(rows[0].g, 0) << "red at the top";
    for (const Rgb& r : rows) EXPECT_FALSE(r.face);
}

TEST(Gauge, AGaugeFillsOnlyToItsPercentageAndShowsTheFaceAtTheLowerBound) {
    const auto half = Rows(GaugePaint(255, 0, 100, 50, 50, 0.5f, 0.8f));
    EXPECT_TRUE(half[0].face);
    // Half of 255 rows is 127, filling rows 128 to 254; row 126 lies above them and row 134
    // within.
    EXPECT_TRUE(half[254 - 128].face) << "above the 127 rows of a half fill";
    EXPECT_FALSE(half[254 - 120].face);
    EXPECT_EQ(half[254].g, 255);
    // Both a position at the lower bound and one beyond the upper bound of 100 leave the gauge
    // empty.
    for (int position : {0, 101}) {
        const auto empty = Rows(GaugePaint(255, 0, 100, position, 50, 0.5f, 0.8f));
        for (const Rgb& r : empty) EXPECT_TRUE(r.face) << position;
    }
}
