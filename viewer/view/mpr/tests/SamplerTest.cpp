// The pixels of a reformatted image, against values worked out by hand from the definition of
// the sampling: nearest and bilinear samples, the common value scale, the rows between slices,
// and the slab's maximum projection with its plane cache.
#include <gtest/gtest.h>

#include <cmath>

#include "korvia/viewer/mpr/MprSampler.h"

using namespace korvia::viewer;
using namespace korvia::viewer::mpr;

namespace {

// Slices of w x h pixels whose value is f(x, y, k); slice k lies on MPR row rows[k].
struct Volume {
    int w, h;
    std::vector<std::vector<std::uint16_t>> pixels;
    MprSampler::Stack stack;
    Volume(int w_, int h_, std::vector<int> rows, const std::function<int(int, int, int)>& f) : w(w_), h(h_) {
        stack.width = w, stack.height = h;
        stack.sliceRows = rows;
        stack.rows = rows.back() + 1;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            std::vector<std::uint16_t> px(static_cast<std::size_t>(w * h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) px[y * w + x] = static_cast<std::uint16_t>(f(x, y, static_cast<int>(k)));
            pixels.push_back(std::move(px));
        }
        for (std::size_t k = 0; k < rows.size(); ++k) {
            SliceData d;
            d.pixels = pixels[k].data();
            d.position = CVector(0.0, 0.0, -static_cast<double>(rows[k]));
            d.row = CVector(1.0, 0.0, 0.0), d.column = CVector(0.0, 1.0, 0.0);
            stack.slices.push_back(d);
        }
    }
    MprSampler Sampler(int mode) const {
        MprSampler s;
        s.SetStack(stack);
        s.samplingMode = mode;
        return s;
    }
};

int At(const MprSampler& s, int row, int column) { return s.Image()[static_cast<std::size_t>(row * s.Columns() + column)]; }

}  // namespace

TEST(MprSampler, ColumnsAreTheRoundedLengthMadeEven) {
    Volume v(200, 8, {0, 1}, [](int, int, int) { return 0; });
    MprSampler s = v.Sampler(1);
    for (auto [length, columns] : std::vector<std::pair<double, int>>{{100.4, 100}, {100.6, 102}, {99.5, 100}, {3.0, 4}}) {
        ASSERT_TRUE(s.SampleLine({0, 2}, {length, 2}));
        EXPECT_EQ(s.Columns(), columns) << length;
    }
    EXPECT_FALSE(s.SampleLine({3, 3}, {3, 3}));
}

TEST(MprSampler, NearestAndBilinearSamplesOfAGradient) {
    // value = 10 x + 100 y, so the bilinear sample is exact at every inner point.
    Volume v(8, 8, {0, 1}, [](int x, int y, int k) { return 10 * x + 100 * y + k; });
    struct Case {
        int mode;
        PointD start, end;
        std::vector<int> row0;  // first row, its first columns
    };
    const std::vector<Case> cases = {
        {1, {0.5, 1.25}, {6.5, 1.25}, {100, 110, 120, 130, 140, 150}},  // truncated positions
        {0, {0.5, 1.25}, {6.5, 1.25}, {130, 140, 150, 160, 170, 180}},  // 5 + 25 + 10 c
        {0, {1.0, 1.0}, {1.0, 5.0}, {110, 210, 310, 410}},              // down a column
    };
    for (const Case& c : cases) {
        MprSampler s = v.Sampler(c.mode);
        ASSERT_TRUE(s.SampleLine(c.start, c.end));
        for (std::size_t i = 0; i < c.row0.size(); ++i) EXPECT_EQ(At(s, 0, static_cast<int>(i)), c.row0[i]) << c.mode << " " << i;
        EXPECT_EQ(At(s, 1, 0), c.row0[0] + 1) << "the second slice on the second row";
    }
}

TEST(MprSampler, TheLastColumnAndRowOfTheSourceCountAsOutside) {
    Volume v(4, 4, {0, 1}, [](int, int, int) { return 500; });
    MprSampler s = v.Sampler(1);
    ASSERT_TRUE(s.SampleLine({0, 1}, {4, 1}));  // columns 0..3 at x = 0..3
    EXPECT_EQ(At(s, 0, 2), 500);
    EXPECT_EQ(At(s, 0, 3), 0) << "x = 3 is the last column";
    ASSERT_TRUE(s.SampleLine({1, 0}, {1, 4}));
    EXPECT_EQ(At(s, 0, 3), 0) << "y = 3 is the last row";
    ASSERT_TRUE(s.SampleLine({-0.5, 1}, {3.5, 1}));
    EXPECT_EQ(At(s, 0, 0), 0) << "left of the image";
    // signed data fills with the middle of its range
    MprSampler::Stack stack = v.stack;
    stack.signedData = true, stack.storedBits = 12;
    MprSampler sig;
    sig.SetStack(stack);
    ASSERT_TRUE(sig.SampleLine({0, 1}, {4, 1}));
    EXPECT_EQ(At(sig, 0, 3), 2048);
}

TEST(MprSampler, RowsBetweenTwoSlicesAreInterpolatedAndTruncated) {
    Volume v(8, 8, {0, 4}, [](int, int, int k) { return k ? 110 : 10; });
    MprSampler s = v.Sampler(1);
    ASSERT_TRUE(s.SampleLine({1, 1}, {5, 1}));
    std::vector<int> column;
    for (int r = 0; r < 5; ++r) column.push_back(At(s, r, 0));
    EXPECT_EQ(column, (std::vector<int>{10, 35, 60, 85, 110}));
    // falling values truncate towards the first: 110 + (10 - 110) j / 3
    Volume down(8, 8, {0, 3}, [](int, int, int k) { return k ? 10 : 110; });
    MprSampler d = down.Sampler(1);
    ASSERT_TRUE(d.SampleLine({1, 1}, {5, 1}));
    EXPECT_EQ(At(d, 1, 0), 76);
    EXPECT_EQ(At(d, 2, 0), 43);
}

TEST(MprSampler, ALaterSliceOnTheSameRowReplacesTheWholeRow) {
    // slices 0 and 1 round to row 0; slice 1 has no pixels yet, so row 0 is all outside
    Volume v(8, 8, {0, 0, 1}, [](int, int, int k) { return 50 + k; });
    v.stack.slices[1].pixels = nullptr;
    MprSampler s = v.Sampler(1);
    ASSERT_TRUE(s.SampleLine({1, 1}, {5, 1}));
    for (int c = 0; c < s.Columns(); ++c) EXPECT_EQ(At(s, 0, c), 0) << c;
    EXPECT_EQ(At(s, 1, 0), 52);
}

TEST(MprSampler, ValuesComeToTheCommonScale) {
    struct Case {
        const char* what;
        float sliceSlope, sliceIntercept, slope, intercept;
        int sliceOffset, valueOffset, stored, expected;
    };
    const std::vector<Case> cases = {
        {"signed CT keeps its differences", 1, -1024, 1, -1024, 2048, 2048, 2148, 2148},
        {"a slope of 2 on a common slope of 2", 2, 0, 2, 0, 0, 0, 300, 300},
        {"a slope of 1 under a common slope of 2 halves", 1, 0, 2, 0, 0, 0, 300, 150},
        {"another intercept is moved to the common one", 1, -1000, 1, -1024, 0, 0, 100, 124},
        {"a slope of 0 counts as 1", 0, 0, 1, 0, 0, 0, 77, 77},
        {"below zero becomes 0", 1, 0, 1, 500, 0, 0, 100, 0},
    };
    for (const Case& c : cases) {
        MprSampler::Stack stack;
        stack.width = stack.height = 4;
        stack.slope = c.slope, stack.intercept = c.intercept, stack.valueOffset = c.valueOffset;
        SliceData d;
        d.slope = c.sliceSlope, d.intercept = c.sliceIntercept, d.offset = c.sliceOffset;
        stack.slices = {d};
        stack.sliceRows = {0};
        stack.rows = 1;
        MprSampler s;
        s.SetStack(stack);
        EXPECT_EQ(s.Convert(0, c.stored), c.expected) << c.what;
    }
}

TEST(MprSampler, ASlabIsTheMaximumOverItsPlanes) {
    // value = y: a slab towards larger y shows the far plane's row.
    Volume v(16, 16, {0, 1}, [](int, int y, int k) { return 10 * y + k; });
    MprSampler s = v.Sampler(1);
    s.slab = {0, 3.4};  // three planes, rows 4, 5, 6
    ASSERT_TRUE(s.SampleSegment({2, 4}, {10, 4}));
    EXPECT_EQ(At(s, 0, 0), 60);
    EXPECT_EQ(At(s, 1, 0), 61);
    // drawn the other way round, the planes still lie on the slab's side
    s.slabCacheStale = true, s.slabRebuild = true;
    ASSERT_TRUE(s.SampleSegment({10, 4}, {2, 4}));
    EXPECT_EQ(At(s, 0, 0), 60);
    // half a pixel is no slab: the plain sampling
    s.slab = {0, 0.4};
    s.slabRebuild = true;
    ASSERT_TRUE(s.SampleSegment({2, 4}, {10, 4}));
    EXPECT_EQ(At(s, 0, 0), 40);
    // 1.4 px gives one plane, 1.6 px two
    for (auto [thickness, value] : std::vector<std::pair<double, int>>{{1.4, 40}, {1.6, 50}}) {
        MprSampler t = v.Sampler(1);
        t.slab = {0, thickness};
        ASSERT_TRUE(t.SampleSegment({2, 4}, {10, 4}));
        EXPECT_EQ(At(t, 0, 0), value) << thickness;
    }
}

TEST(MprSampler, TheSlabsPlaneCacheSavesResampling) {
    Volume v(32, 32, {0, 1}, [](int x, int y, int) { return (x * 7 + y * 13) % 50; });
    MprSampler s = v.Sampler(1);
    s.slab = {0, 5};
    ASSERT_TRUE(s.SampleSegment({2, 10}, {20, 10}));
    EXPECT_EQ(s.PlanesSampled(), 5);
    const std::vector<std::uint16_t> five = s.Image();

    // narrowing to 3 and widening back to 5 samples nothing and gives the same picture
    s.slab = {0, 3}, s.slabRebuild = true;
    ASSERT_TRUE(s.SampleSegment({2, 10}, {20, 10}));
    s.slab = {0, 5}, s.slabRebuild = true;
    ASSERT_TRUE(s.SampleSegment({2, 10}, {20, 10}));
    EXPECT_EQ(s.PlanesSampled(), 5);
    EXPECT_EQ(s.Image(), five);

    // moved 2 planes away from the slab: planes 0..2 become 2..4, two are sampled
    s.slabRebuild = true;
    ASSERT_TRUE(s.SampleSegment({2, 8}, {20, 8}));
    EXPECT_EQ(s.PlanesSampled(), 7);
    MprSampler fresh = v.Sampler(1);
    fresh.slab = {0, 5};
    ASSERT_TRUE(fresh.SampleSegment({2, 8}, {20, 8}));
    EXPECT_EQ(s.Image(), fresh.Image());

    // moved by 5 or more: every plane again
    s.slabRebuild = true;
    ASSERT_TRUE(s.SampleSegment({2, 14}, {20, 14}));
    EXPECT_EQ(s.PlanesSampled(), 12);

    // without the rebuild flag the last projection stays
    const std::vector<std::uint16_t> kept = s.Image();
    ASSERT_TRUE(s.SampleSegment({2, 20}, {20, 20}));
    EXPECT_EQ(s.Image(), kept);
}

TEST(MprSampler, AGantryTiltShiftsEachSliceAlongItsColumns) {
    SliceData a, b;
    a.tilt = b.tilt = 15;
    a.row = b.row = CVector(1.0, 0.0, 0.0);
    a.column = b.column = CVector(0.0, 0.96592582628, 0.2588190451);
    a.rowSpacing = b.rowSpacing = 0.5;
    a.position = CVector(0.0, 0.0, 0.0);
    // one slice 5 mm down the stack, 1 mm along the columns
    b.position = a.column * 1.0 + a.column.Cross(a.row) * 5.0;
    EXPECT_NEAR(TiltShift(a, b), 2.0, 1e-9);
    EXPECT_EQ(TiltShift(b, a), 0.0) << "a slice that does not lie beyond";
    a.tilt = 0;
    EXPECT_EQ(TiltShift(a, b), 0.0);
}
