/*
 * Checks how heart and lung shapes become the twelve line coordinates and the heart to thorax
 * ratio, and what is written when a part is absent. Small hand-made shapes stand for search
 * results, with coordinates simple enough to work out by hand.
 */
#include <gtest/gtest.h>

#include "ChestLines.h"

namespace korvia::chestgauge {
namespace {

// Coordinates are stored as all x, then all y, so the points are (10, 50), (30, 40), (60, 55) and
// (60, 70). A contour's end index is exclusive: "Single" holds just point 2.
Shape Chest() {
    Shape s;
    s.xy = {10, 30, 60, 60, 50, 40, 55, 70};
    s.contours = {{"Heart", 0, 4, false, false, true}, {"Single", 2, 3, false, false, true}};
    return s;
}

Shape Lung(const char* name, double x, double y) {
    Shape s;
    s.xy = {0, x, 0, y};
    s.namedPoints = {{name, 1}};
    return s;
}

TEST(ChestLines, HeartAndThoraxLinesAndRatio) {
    const Shape chest = Chest();
    const Shape left = Lung("LungLeft", 180, 100), right = Lung("LungRight", 20, 100);
    double lines[12], ratio = -1;
    EXPECT_EQ(LinesAndRatio(chest, &left, &right, lines, &ratio), LinesResult::Measured);
    // A = (10, 50), B = (60, 55) (the first point of largest x), midline 25
    const double expected[12] = {16, 80, 40, 80, 40, 88, 96, 88, 32, 160, 288, 160};
    for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(lines[i], expected[i]) << i;
    EXPECT_DOUBLE_EQ(ratio, 50.0 / 160.0);
}

TEST(ChestLines, SameLungPointsGiveRatioZero) {
    const Shape chest = Chest();
    // A thorax width of 0 would be a division by zero; the ratio becomes 0 while the lines are
    // still written (90 * 1.6 = 144).
    const Shape left = Lung("LungLeft", 90, 100), right = Lung("LungRight", 90, 100);
    double lines[12], ratio = -1;
    EXPECT_EQ(LinesAndRatio(chest, &left, &right, lines, &ratio), LinesResult::Measured);
    EXPECT_EQ(ratio, 0.0);
    EXPECT_DOUBLE_EQ(lines[8], 144);
}

TEST(ChestLines, MissingLungPointGivesNoThoraxAndNoRatio) {
    const Shape chest = Chest();
    // The heart lines survive a missing lung point; just the four thorax values and the ratio are
    // zeroed. A null lung shape gives the same result.
    const Shape left = Lung("LungRight", 180, 100), right = Lung("LungRight", 20, 100);  // no "LungLeft"
    double lines[12], ratio = -1;
    EXPECT_EQ(LinesAndRatio(chest, &left, &right, lines, &ratio), LinesResult::NoThoraxPoint);
    EXPECT_EQ(ratio, 0.0);
    for (int i = 8; i < 12; ++i) EXPECT_EQ(lines[i], 0.0);
    EXPECT_DOUBLE_EQ(lines[0], 16);
    EXPECT_EQ(LinesAndRatio(chest, nullptr, &right, lines, &ratio), LinesResult::NoThoraxPoint);
}

TEST(ChestLines, NoHeartGivesZeroLinesAndRatio) {
    Shape chest = Chest();
    chest.contours.clear();
    const Shape left = Lung("LungLeft", 180, 100), right = Lung("LungRight", 20, 100);
    double lines[12], ratio = -1;
    EXPECT_EQ(LinesAndRatio(chest, &left, &right, lines, &ratio), LinesResult::NoHeart);
    EXPECT_EQ(ratio, 0.0);
    EXPECT_EQ(lines[0], 0.0);
}

TEST(ChestLines, ContourCentreNeedsTwoPoints) {
    const Shape chest = Chest();
    EXPECT_EQ(ContourCentre(chest, "Heart"), (Point{40, 53.75}));
    EXPECT_EQ(ContourCentre(chest, "Single"), (Point{0, 0}));
    EXPECT_EQ(ContourCentre(chest, "Missing"), (Point{0, 0}));
    EXPECT_TRUE(ContourPoints(chest, "Missing").empty());
}

}  // namespace
}  // namespace korvia::chestgauge
