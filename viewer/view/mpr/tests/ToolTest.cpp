// The planes of an MPR line and the images of its series: counts, range, attributes, running
// times across midnight, and the refresh when the line moves.
#include <gtest/gtest.h>

#include <cmath>

#include "MprFixture.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/mpr/MprTool.h"

using namespace korvia::viewer;
using namespace korvia::viewer::mpr;
using namespace korvia::viewer::mpr::test;

TEST(MprPlanes, CountAndCurrentPlaneAcrossTheImage) {
    PlaneInput in;
    in.columns = in.rows = 512;
    in.rowSpacing = in.columnSpacing = 0.5;
    in.separation = 3.0;
    in.p0 = {0, 100}, in.p1 = {511, 100};
    PlaneSet p = ComputePlanes(in);
    EXPECT_EQ(p.count, 85) << "trunc(512 * 0.5 / 3)";
    EXPECT_EQ(p.current, static_cast<int>(100.0 / 512 * 85));
    in.active = true;  // 20 % .. 80 % of the width
    p = ComputePlanes(in);
    EXPECT_EQ(p.count, 51);
    // a line drawn right to left runs its columns left to right all the same
    in.p0 = {400, 300}, in.p1 = {20, 310};
    p = ComputePlanes(in);
    EXPECT_EQ(p.planeStart.x, 20);
    EXPECT_EQ(p.planeEnd.x, 400);
    const PointD one = SliceOffset(in, p, 1);
    EXPECT_NEAR(std::hypot(one.x, one.y), 6.0, 1e-9) << "3 mm at 0.5 mm pixels";
}

TEST(MprPlanes, TheRangeFollowsTheLineAndKeepsItsMinimumGap) {
    struct Case {
        double p, q, start, end, gap, newStart, newEnd;
    };
    const std::vector<Case> cases = {
        {0.6, 0.5, 0.2, 0.8, 0.05, 0.3, 0.9},   // shifted with the line
        {0.9, 0.5, 0.2, 0.8, 0.05, 0.6, 1.0},   // stops at 1
        {0.1, 0.5, 0.2, 0.8, 0.05, 0.0, 0.4},   // stops at 0
        {0.5, 0.5, 0.49, 0.51, 0.05, 0.45, 0.55},  // never closer than the gap
    };
    for (const Case& c : cases) {
        double s = c.start, e = c.end;
        FollowRange(c.p, c.q, c.gap, s, e);
        EXPECT_NEAR(s, c.newStart, 1e-9) << c.p;
        EXPECT_NEAR(e, c.newEnd, 1e-9) << c.p;
    }
}

TEST(MprPlanes, TheProfilesSeparationAndRangeAreTakenWhenTheyMakeSense) {
    struct Case {
        double separation;
        int from, to;
        double wantSeparation;
        int wantFrom, wantTo;
    };
    const std::vector<Case> cases = {
        {5.0, 10, 90, 5.0, 10, 90},    // the user's own
        {0.0, 30, 70, 3.0, 30, 70},    // no length: the default separation
        {-2.0, 80, 20, 3.0, 20, 80},   // a reversed range: the default range
        {std::nan(""), 0, 100, 3.0, 0, 100},
        {1.5, -5, 50, 1.5, 20, 80},    // outside the percentages
        {1.5, 40, 40, 1.5, 20, 80},    // an empty range
    };
    for (const Case& c : cases) {
        const MprToolSettings s = MprSettingsFrom(c.separation, c.from, c.to);
        EXPECT_EQ(s.separation, c.wantSeparation) << c.separation;
        EXPECT_EQ(s.rangeFrom, c.wantFrom) << c.from << ".." << c.to;
        EXPECT_EQ(s.rangeTo, c.wantTo) << c.from << ".." << c.to;
    }
}

TEST(MprImages, RunningTimesGoBackOverMidnightIntoThePreviousDay) {
    std::string date = "20260301", time = "000001";
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        seen.push_back(date + " " + time);
        StepBackOneSecond(date, time);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"20260301 000001", "20260301 000000", "20260228 235959", "20260228 235958"}));
    date = "20250101", time = "000000";
    StepBackOneSecond(date, time);
    EXPECT_EQ(date + " " + time, "20241231 235959");
}

TEST(MprImages, TheSeriesHoldsOneDerivedImagePerPlaneWithItsPixels) {
    // 64 x 64 axial slices 2 mm apart at 1 mm pixels: the value is the slice number x 100 + column.
    Reformatted r;
    SliceSpec spec;
    spec.columns = spec.rows = 64;
    ASSERT_TRUE(r.Make(spec, 10, [](int x, int, int k) { return 100 * k + x; }, {0, 32}, {63, 32}, 4)) << r.line.errorText;
    MPRSeries& series = *r.series;
    MprToolEngine& engine = *r.engine;
    tools::CMPRTool& line = r.line;
    Series& s = r.slices;

    const PlaneSet* planes = engine.Planes(line);
    ASSERT_NE(planes, nullptr);
    ASSERT_GT(series.GetImageCount(), 3);
    EXPECT_EQ(series.GetImageCount(), planes->count);
    CImage* first = series.GetImage(0);
    EXPECT_EQ(first->imageType, "DERIVED\\SECONDARY\\MPR");
    EXPECT_EQ(first->instanceNumber, "1");
    EXPECT_EQ(first->sopInstanceUID, s.images[4]->sopInstanceUID + ".1");
    EXPECT_EQ(first->seriesDescription, "MPR 1 | CHEST");
    EXPECT_EQ(first->acquisitionTime, "000001");
    EXPECT_EQ(series.GetImage(2)->acquisitionTime, "235959");
    EXPECT_EQ(series.GetImage(2)->acquisitionDate, "20261217");
    EXPECT_EQ(first->spacingBetweenSlices, 3.0f);
    // rows run head to feet: the top row is the last slice, the bottom row the first
    CImage* current = series.GetImage(planes->current);
    ASSERT_EQ(current->rows, 19);
    ASSERT_EQ(current->columns, 64);
    const auto* px = reinterpret_cast<const std::uint16_t*>(CImage::GetPixelData(current));
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0 * 64 + 10], 910);
    EXPECT_EQ(px[18 * 64 + 10], 10);
    EXPECT_EQ(px[1 * 64 + 10], 860) << "between two slices";
    EXPECT_NEAR(current->columnDirection.z, -1.0, 1e-9);
    EXPECT_NEAR(current->rowDirection.x, 1.0, 1e-9);
    EXPECT_NEAR(current->imagePosition.y, 32.0, 1e-9);

    // the line moved down by 10 rows: the current image shows the new plane
    line.start = {0, 42}, line.end = {63, 42};
    engine.Refresh(line, false);
    EXPECT_NEAR(series.GetImage(engine.Planes(line)->current)->imagePosition.y, 42.0, 3.0);
}
