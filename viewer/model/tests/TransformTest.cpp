/*
 * Checks the mapping between image pixels, screen pixels and patient space, and the small geometry
 * helpers beside it. Make builds a transform for a 600 x 400 tile, by default with a 512 x 512
 * image, and the tests compare its fit rectangle and mapped points with values worked out by hand.
 * The mode chooses how the image is sized: 0 scales it to fit, 1 shows it pixel for pixel, 2 and 3
 * use the zoom as given. Flips and rotation are passed as 1 or -1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "korvia/viewer/Transform.h"

using namespace korvia::viewer;

namespace {

// Answers its own fields, so a test can set the aspect, spacing and orientation directly. The
// default axes are x along a row and y down a column; aspect and spacing stay zero until set.
struct Geometry : ImageGeometry {
    float av = 0, ah = 0;
    double rowSpacing = 0, columnSpacing = 0;
    CVector row{1.0, 0.0, 0.0}, column{0.0, 1.0, 0.0}, position{0.0, 0.0, 0.0};
    void GetPixelAspect(float& v, float& h) const override {
        v = av;
        h = ah;
    }
    void GetPixelSpacing(double& r, double& c) const override {
        r = rowSpacing;
        c = columnSpacing;
    }
    CVector GetRowDirection() const override { return row; }
    CVector GetColumnDirection() const override { return column; }
    CVector GetImagePosition() const override { return position; }
};

// The transform reads the geometry again later, as the patient space test shows by changing it
// after this call, so *g must outlive the returned transform.
CTransform Make(int mode, float zoom = 1.0f, int flipX = 1, int flipY = 1, int rotation = 1, int panX = 0,
                int panY = 0, const ImageGeometry* g = nullptr, int width = 512, int height = 512) {
    CTransform t;
    t.Set(0, 0, width, height, 0, 0, 600, 400, zoom, panX, panY, flipX, flipY, rotation, g, mode);
    return t;
}

}  // namespace

TEST(Transform, ScaledFitCentresTheImageInTheTile) {
    CTransform t = Make(0);
    // The height limits the fit: 400 / 512 = 0.78125 is less than 600 / 512. The image becomes 400
    // wide, leaving (600 - 400) / 2 = 100 on each side. Image point 256 then lands at 100 + 200 =
    // 300.
    EXPECT_EQ(t.GetFitRect(), (RECT{100, 0, 500, 400}));
    EXPECT_FLOAT_EQ(t.GetFitScale(), 0.78125f);
    EXPECT_EQ(t.ImageToScreen(256, 256), (POINT{300, 200}));
    EXPECT_EQ(t.ScreenToImage(300, 200), (POINT{256, 256}));
    EXPECT_EQ(t.GetVisibleRects(), (RECT{100, 0, 500, 400}));
}

TEST(Transform, PixelForPixelInsetsOnlyWhereTheTileIsLarger) {
    CTransform t = Make(1);
    // Across, (600 - 512) / 2 = 44 is left on each side. Down, 512 exceeds 400, so the rectangle
    // stops at the tile's edges instead of starting at a negative top.
    EXPECT_EQ(t.GetFitRect(), (RECT{44, 0, 556, 400}));
    EXPECT_DOUBLE_EQ(t.ZoomFactor(), std::max(512.0 / 600, 512.0 / 400));
}

TEST(Transform, PixelAspectTwoToOneFitsATallRectangle) {
    Geometry g;
    g.av = 2;
    g.ah = 1;
    CTransform t = Make(0, 1.0f, 1, 1, 1, 0, 0, &g);
    // Pixels twice as high as wide make the square image half as wide as it is high: 200 x 400,
    // centred from 200 to 400.
    EXPECT_EQ(t.GetFitRect(), (RECT{200, 0, 400, 400}));
    EXPECT_EQ(t.GetFitRect().Height(), 2 * t.GetFitRect().Width());
}

TEST(Transform, FixedZoomOfAWideImageInsetsVertically) {
    // 800 x 100 at zoom 1: wider than the 600 tile, lower than its 400.
    for (int mode : {2, 3}) {
        CTransform t = Make(mode, 1.0f, 1, 1, 1, 0, 0, nullptr, 800, 100);
        // The width is held to the tile's 600, and the height leaves (400 - 100) / 2 = 150 above
        // and below.
        EXPECT_EQ(t.GetFitRect(), (RECT{0, 150, 600, 250})) << "mode " << mode;
    }
}

TEST(Transform, QuarterTurnMapsImageXToScreenY) {
    CTransform t = Make(1, 1.0f, 1, 1, -1);
    POINT a = t.ImageToScreen(256, 256), b = t.ImageToScreen(266, 256);
    EXPECT_EQ(a.x, b.x);
    EXPECT_NE(a.y, b.y);
}

TEST(Transform, PointsRoundTripInEveryModeFlipAndRotation) {
    const POINT points[] = {{0, 0}, {100, 37}, {256, 256}, {511, 400}, {13, 500}};
    for (int mode = 0; mode <= 3; ++mode)
        for (int fx : {1, -1})
            for (int fy : {1, -1})
                for (int rot : {1, -1}) {
                    CTransform t = Make(mode, 1.5f, fx, fy, rot, 3, -2);
                    // Screen points are whole pixels, so a scaled image can lose a little on the
                    // way back: up to two pixels are allowed in modes 0 and 2, while modes 1 and 3
                    // must return the exact point.
                    const int slack = (mode == 0 || mode == 2) ? 2 : 0;
                    for (POINT p : points) {
                        POINT s = t.ImageToScreen(p.x, p.y);
                        POINT back = t.ScreenToImage(s.x, s.y);
                        EXPECT_LE(std::abs(back.x - p.x), slack)
                            << "mode " << mode << " flips " << fx << "," << fy << " rot " << rot;
                        EXPECT_LE(std::abs(back.y - p.y), slack)
                            << "mode " << mode << " flips " << fx << "," << fy << " rot " << rot;
                    }
                }
}

TEST(Transform, SplitRectStrips) {
    RECT l, r, t, b;
    // The strips are what the second rectangle leaves uncovered of the first. Full cover gives
    // none.
    CTransform::SplitRect({10, 10, 20, 20}, {0, 0, 30, 30}, &l, &r, &t, &b);
    EXPECT_TRUE(l.IsNull() && r.IsNull() && t.IsNull() && b.IsNull());
    CTransform::SplitRect({10, 10, 20, 20}, {40, 40, 50, 50}, &l, &r, &t, &b);
    // Without overlap the whole first rectangle comes back as the left strip, one pixel larger on
    // each side.
    EXPECT_EQ(l, (RECT{9, 9, 21, 21}));
    EXPECT_TRUE(r.IsNull() && t.IsNull() && b.IsNull());
    CTransform::SplitRect({0, 0, 100, 100}, {20, 30, 80, 120}, &l, &r, &t, &b);
    // Left covers x 0 to 20 and right 80 to 100 over the full height; top covers just the 20 to 80
    // between them. Each grows by one pixel, so neighbours overlap. The cover reaches down to 120,
    // past 100, so no bottom strip remains.
    EXPECT_EQ(l, (RECT{-1, -1, 21, 101}));
    EXPECT_EQ(r, (RECT{79, -1, 101, 101}));
    EXPECT_EQ(t, (RECT{19, -1, 81, 31}));
    EXPECT_TRUE(b.IsNull());
}

TEST(Transform, PatientSpaceAndBack) {
    Geometry g;
    g.rowSpacing = 0.5;
    g.columnSpacing = 0.25;
    g.position = {10.0, 20.0, 30.0};
    CTransform t = Make(0, 1.0f, 1, 1, 1, 0, 0, &g);
    EXPECT_EQ(t.ComputeVolumeProjection(g.position), (POINT{0, 0}));
    // Moving along x uses the column spacing, 10 + 40 * 0.25 = 20, and along y the row spacing, 20
    // + 8 * 0.5 = 24. The two spacings differ so that a mix-up shows.
    CVector p = t.ImageToPatient(40, 8);
    EXPECT_DOUBLE_EQ(p.x, 20.0);
    EXPECT_DOUBLE_EQ(p.y, 24.0);
    EXPECT_EQ(t.ComputeVolumeProjection(p), (POINT{40, 8}));
    // Without a spacing the projection answers 0 on that axis instead of dividing by zero.
    g.columnSpacing = 0;
    EXPECT_EQ(t.ComputeVolumeProjection(p).x, 0);
}

TEST(Geometry, MatrixInverseAndAffine) {
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float m[16];
    std::copy(identity, identity + 16, m);
    InvertMatrix(m, 4);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], identity[i]);
    // The determinant is 2 * 1 - 1 * 1 = 1, so the inverse, written over the input, is {1, -1, -1,
    // 2}.
    float s[4] = {2, 1, 1, 1};
    InvertMatrix(s, 2);
    EXPECT_FLOAT_EQ(s[0], 1);
    EXPECT_FLOAT_EQ(s[1], -1);
    EXPECT_FLOAT_EQ(s[2], -1);
    EXPECT_FLOAT_EQ(s[3], 2);
    // Three rows of four, the last number of each being the shift: 1 + 5 = 6, 2 * 2 = 4, 3 - 1 =
    // 2.
    float a[12] = {1, 0, 0, 5, 0, 2, 0, 0, 0, 0, 1, -1};
    CVector q;
    ApplyAffine3x4(a, CVector(1.0, 2.0, 3.0), q);
    EXPECT_EQ(q.x, 6.0);
    EXPECT_EQ(q.y, 4.0);
    EXPECT_EQ(q.z, 2.0);
}

TEST(Geometry, PointsVectorsAndBoxes) {
    // Fractions are cut towards zero: -1.7 gives -1, where rounding down would give -2.
    EXPECT_EQ(CDPoint(-1.7, 2.4).ToPoint(), (POINT{-1, 2}));
    EXPECT_EQ(CrossProduct({1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}).z, 1.0);
    EXPECT_DOUBLE_EQ(VectorLength({3.0, 4.0, 0.0}), 5.0);
    BoundingBox box;
    box.Set(5, -1, 2, 7);
    double maxX, maxY, minX, minY;
    // The last argument true starts the extents afresh, which the unset variables need. The later
    // call with false widens them: maxX grows from 5 to 9 while maxY keeps 7.
    box.AccumulateExtent(maxX, maxY, minX, minY, true);
    EXPECT_EQ(maxX, 5);
    EXPECT_EQ(minY, -1);
    box.Set(9, 0, 0, 0);
    box.AccumulateExtent(maxX, maxY, minX, minY, false);
    EXPECT_EQ(maxX, 9);
    EXPECT_EQ(minX, 0);
    EXPECT_EQ(maxY, 7);
}

TEST(Geometry, ASingularMatrixIsRefusedAndLeftAsItWas) {
    float zero[4] = {0, 0, 0, 0};
    EXPECT_FALSE(InvertMatrix(zero, 2));
    EXPECT_EQ(zero[0], 0.0f);
    // The row of zeros makes the determinant 0. The refusal must leave even the other rows
    // untouched.
    float rowOfZeros[9] = {1, 2, 3, 0, 0, 0, 4, 5, 6};
    EXPECT_FALSE(InvertMatrix(rowOfZeros, 3));
    EXPECT_EQ(rowOfZeros[6], 4.0f);
    float two[4] = {2, 0, 0, 4};
    ASSERT_TRUE(InvertMatrix(two, 2));
    EXPECT_FLOAT_EQ(two[0], 0.5f);
    EXPECT_FLOAT_EQ(two[3], 0.25f);
}

TEST(Transform, ZoomToAnImageRectangleCentresIt) {
    CTransform t = Make(0);
    t.GetVisibleRects();
    float zoom = 0;
    int panX = 0, panY = 0;
    t.ZoomToImageRect(0, 0, 256, 256, zoom, panX, panY);
    // 256 of 512 pixels fill the fit at zoom 2. The rectangle's centre lies 128 image pixels from
    // the image's centre, and 128 * 0.78125 = 100, so the pan counts screen pixels before the
    // zoom.
    EXPECT_FLOAT_EQ(zoom, 2.0f);
    EXPECT_EQ(panX, 100);
    EXPECT_EQ(panY, 100);
    CTransform zoomed = Make(0, zoom, 1, 1, 1, panX, panY);
    EXPECT_EQ(zoomed.ImageToScreen(128, 128), (POINT{300, 200}));

    CTransform pixel = Make(1);
    pixel.ZoomToImageRect(0, 0, 256, 256, zoom, panX, panY);
    EXPECT_EQ(zoom, 1.0f) << "only the scaled mode zooms to a rectangle";

    // A stored rectangle without area (none was kept) frames the whole image, not a zoom of nothing.
    for (const RECT r : {RECT{0, 0, 0, 0}, RECT{10, 10, 10, 200}, RECT{50, 60, 20, 30}}) {
        // Odd starting values, so that a call leaving its outputs unwritten would fail the checks.
        zoom = 7, panX = panY = 9;
        t.ZoomToImageRect(r.left, r.top, r.right, r.bottom, zoom, panX, panY);
        EXPECT_EQ(zoom, 1.0f);
        EXPECT_EQ(panX, 0);
        EXPECT_EQ(panY, 0);
    }
}

TEST(Transform, SizesAndLengthsFollowTheScale) {
    CTransform t = Make(0);
    t.ScreenToImage(0, 0);  // the point mappings refresh the axis scales
    // Sizes are cut to whole pixels in both directions: 78.125 gives 78, and 78 / 0.78125 = 99.84
    // gives 99, so a size need not survive the round trip.
    EXPECT_EQ(t.ImageToScreenSize(100, 100), (SIZE{78, 78}));
    EXPECT_EQ(t.ScreenToImageSize(78, 78), (SIZE{99, 99}));
    EXPECT_DOUBLE_EQ(t.ImageToScreenLength(128), 100.0);
    CTransform fixed = Make(2, 2.0f);
    EXPECT_EQ(fixed.ImageToScreenSize(10, 20), (SIZE{20, 40}));
    EXPECT_EQ(Make(1).ScreenToImageSize(7, 9), (SIZE{7, 9}));
}
