/*
 * Checks the geometry that a viewing context derives from a volume and a window rectangle, against
 * numbers worked out by hand. Most cases use one empty volume of 512 x 512 x 100, because boxes,
 * rotations and mappings depend on its size and not on its voxels; the last case fills a small one
 * to check block maxima. A context takes a raw pointer, so each test declares the volume first and
 * thereby destroys it last. Several cases change public fields directly to get round figures.
 */
#include "korvia/volume/VolumeContext.h"

#include <gtest/gtest.h>

#include "TestVolumes.h"

using voltest::Context;

namespace {

std::unique_ptr<CkvVolume> Volume512() {
    auto v = std::make_unique<CkvVolume>(512, 512, 100, 3, 0.5, 12);
    v->m_sliceSpacing = 0.5;
    return v;
}

void ExpectMatrix(const float m[3][3], std::initializer_list<float> expected) {
    // Read row by row without a check on the length, so callers must pass nine values.
    auto it = expected.begin();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[i][j], *it++, 1e-5) << i << "," << j;
}

}  // namespace

TEST(VolumeContext, InitializeSetsBoxesHalfSizeAndHalfTurn) {
    auto v = Volume512();
    Context c(v.get(), CkvRect{0, 0, 600, 400});
    // The box is centred on the origin in whole voxels, so an even size has one more on the
    // negative side: 512 gives -256 to 255 and 100 gives -50 to 49.
    EXPECT_EQ(c.m_boxMax[0], 255);
    EXPECT_EQ(c.m_boxMax[1], 255);
    EXPECT_EQ(c.m_boxMax[2], 49);
    EXPECT_EQ(c.m_boxMin[0], -256);
    EXPECT_EQ(c.m_boxMin[2], -50);
    // The corner (255, 255, 49) lies 363.94 from the centre.
    EXPECT_EQ(c.m_R, 364);
    EXPECT_EQ(c.m_orientation, 3);
    float t[3][3];
    c.GetTMatrix(t);
    // A half turn about x negates y and z, which agrees with the 180 read back below.
    ExpectMatrix(t, {1, 0, 0, 0, -1, 0, 0, 0, -1});
    int x, y, z;
    c.GetVolumeRotation(x, y, z);
    EXPECT_EQ(x, 180);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(z, 0);
    EXPECT_EQ(c.m_cropMax[2], 49);
    EXPECT_EQ(c.m_rotationChanged, 1);
}

TEST(VolumeContext, RotationsZoomAndRect) {
    auto v = Volume512();
    Context c(v.get(), CkvRect{0, 0, 600, 400});
    c.SetXRotation(400);  // 40 degrees more
    // 580 % 360 = 220, and the angle read back from the matrix is 360 - 220 = 140.
    EXPECT_EQ(c.GetXRotation(), (180 + 400) % 360);
    int x, y, z;
    c.GetVolumeRotation(x, y, z);
    EXPECT_EQ(x, 140);  // read back from T with the opposite sense
    c.SetYRotation(-90);
    // A negative angle stays as given and is not wrapped to 270.
    EXPECT_EQ(c.GetYRotation(), -90);

    // Cleared by hand to show that setting the present zoom again does not raise the flag, while a
    // value below the minimum is lifted to 0.1 and does.
    c.m_zoomChanged = 0;
    c.SetZoom(1.0f);
    EXPECT_EQ(c.m_zoomChanged, 0);
    c.SetZoom(0.05f);
    EXPECT_EQ(c.GetZoom(), 0.1f);
    EXPECT_EQ(c.m_zoomChanged, 1);

    c.SetRect(CkvRect{0, 0, 600, 400});
    EXPECT_EQ(c.m_rectChanged, 0);
    c.SetRect(CkvRect{0, 0, 300, 400});
    EXPECT_EQ(c.m_rectChanged, 1);
}

TEST(VolumeContext, DeviceAndProjectionMappingsRoundTrip) {
    auto v = Volume512();
    Context c(v.get(), CkvRect{0, 0, 600, 400});
    c.m_R = 200;
    CkvPoint d, p;
    c.Projection2DC(CkvPoint{0, 0}, d);
    EXPECT_EQ(d, (CkvPoint{300, 200}));
    c.DC2Projection(CkvPoint{300, 200}, p);
    EXPECT_EQ(p, (CkvPoint{0, 0}));
    for (float zoom : {1.0f, 2.0f}) {
        c.SetZoom(zoom);
        for (CkvPoint q : {CkvPoint{50, -30}, CkvPoint{-120, 80}, CkvPoint{10, 10}}) {
            c.Projection2DC(q, d);
            c.DC2Projection(d, p);
            EXPECT_NEAR(p.x, q.x, 1);
            EXPECT_NEAR(p.y, q.y, 1);
        }
    }
    // The rectangle is 400 wide and 600 high, so its centre is (10 + 200, 20 + 300).
    Context tall(v.get(), CkvRect{10, 20, 410, 620});  // offY = 100
    tall.m_R = 200;
    tall.Projection2DC(CkvPoint{0, 0}, d);
    EXPECT_EQ(d, (CkvPoint{210, 320}));
}

TEST(VolumeContext, OrientationCodesGiveTheirViews) {
    auto v = Volume512();
    Context c(v.get(), CkvRect{0, 0, 100, 100});
    // Identity axes, so the matrix for code 5 shows its own half turn about z: x and y are
    // negated.
    const float r[3] = {1, 0, 0}, col[3] = {0, 1, 0}, n[3] = {0, 0, 1};
    c.SetOrientation(r, col, n);
    c.SetOrientation(5);
    float t[3][3];
    c.GetTMatrix(t);
    ExpectMatrix(t, {-1, 0, 0, 0, -1, 0, 0, 0, 1});
    struct Row {
        int code, x, y, z;
    };
    for (Row row : {Row{1, -90, 0, 0}, Row{2, 90, 0, 180}, Row{3, 0, -90, 270}, Row{4, 90, 90, 180},
                    Row{5, 0, 0, 180}, Row{6, 0, 180, 180}, Row{9, 0, 0, 180}}) {
        c.SetOrientation(row.code);
        EXPECT_EQ(c.GetXRotation(), row.x) << row.code;
        EXPECT_EQ(c.GetYRotation(), row.y) << row.code;
        EXPECT_EQ(c.GetZRotation(), row.z) << row.code;
    }
    // An orientation matrix that cannot be inverted keeps T at the identity before the turns.
    const float flat[3] = {0, 0, 0};
    c.SetOrientation(r, col, flat);
    c.SetOrientation(5);
    c.GetTMatrix(t);
    ExpectMatrix(t, {-1, 0, 0, 0, -1, 0, 0, 0, 1});
}

TEST(VolumeContext, BoxProjectionHidesTheFarthestCorner) {
    auto v = Volume512();
    Context c(v.get(), CkvRect{0, 0, 100, 100});
    float id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    c.ProjectBoundingBox(id, 0);
    ASSERT_EQ(c.m_boxEdges.size(), 12u);
    // Corners with z0 = 49 > 0 are c0, c3, c4, c7; their z ties, so c0 is the farthest.
    const int touchesC0[12] = {1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int e = 0; e < 12; ++e) EXPECT_EQ(c.m_boxEdges[e].visible, touchesC0[e] ? 0 : 1) << e;
    EXPECT_EQ(c.m_boxEdges[0].startX, 255);
    EXPECT_EQ(c.m_boxEdges[4].endX, -255);  // truncate(-256 + 0.5)

    float maxima[3], minima[3];
    // The limits are not rounded like the edge ends above, so the minimum is -256 and not -255.
    c.GetProjectionLimits(id, c.m_cropMax, c.m_cropMin, maxima, minima);
    EXPECT_EQ(maxima[0], 255);
    EXPECT_EQ(minima[1], -256);
}

TEST(VolumeContext, RayBoxHitsAndMisses) {
    const float lo[3] = {-10, -10, -10}, hi[3] = {10, 10, 10};
    float in[3], out[3];
    const float o1[3] = {0, 0, -50}, d1[3] = {0, 0, 1};
    ASSERT_TRUE(kvRayBoxIntersect(lo, hi, o1, d1, in, out));
    EXPECT_EQ(in[2], -10);
    EXPECT_EQ(out[2], 10);
    const float o2[3] = {20, 0, -50};  // parallel to a face, outside the box
    EXPECT_FALSE(kvRayBoxIntersect(lo, hi, o2, d1, in, out));
    const float o3[3] = {0, 0, 0};  // starts inside
    EXPECT_FALSE(kvRayBoxIntersect(lo, hi, o3, d1, in, out));
    // A diagonal ray through an edge of the box, where it crosses the x and y faces at the same
    // distance.
    const float o4[3] = {-50, -50, 0}, d4[3] = {0.70710678f, 0.70710678f, 0};
    ASSERT_TRUE(kvRayBoxIntersect(lo, hi, o4, d4, in, out));
    EXPECT_NEAR(in[0], -10, 1e-4);
    EXPECT_NEAR(out[1], 10, 1e-4);

    // The foot of the point (5, 3) falls inside the segment, so the result is 3 squared. Beyond
    // the end, or for a segment of no length, the result is -1.
    EXPECT_EQ(kvEdgeDistanceSquared(0, 0, 10, 0, 5, 3), 9.0);
    EXPECT_EQ(kvEdgeDistanceSquared(0, 0, 10, 0, 15, 3), -1.0);
    EXPECT_EQ(kvEdgeDistanceSquared(4, 4, 4, 4, 5, 3), -1.0);

    auto v = Volume512();
    Context c(v.get(), CkvRect{0, 0, 100, 100});
    float entry[3], exit[3];
    const float p1[3] = {0, 0, -1000}, p2[3] = {0, 0, 1000};
    ASSERT_EQ(c.GetLineBoxIntersection(p1, p2, c.m_T, entry, exit), 1);
    // T turns z round: the projection-frame entry lies at -49 (the volume's far face 49).
    EXPECT_NEAR(entry[2], -49, 1e-4);
    EXPECT_NEAR(exit[2], 50, 1e-4);
    // The ray above leaves the box at 50, so 70 lies behind it and -20 does not.
    const float near[3] = {0, 0, -20}, far[3] = {0, 0, 70};
    EXPECT_EQ(c.ProjectionPtBehindBox(far), 1);
    EXPECT_EQ(c.ProjectionPtBehindBox(near), 0);
}

TEST(VolumeContext, ReducedVolumeKeepsBlockMaxima) {
    // The digits of a voxel value are its coordinates, so a block's maximum shows which voxel it
    // came from. In blocks of four the first maximum is at (3, 3, 3), which gives 333.
    auto v = voltest::MakeVolume(9, 8, 8, 1.0, 1.0, [](unsigned x, unsigned y, unsigned z) { return x + 10 * y + 100 * z; });
    Context c(v.get(), CkvRect{0, 0, 100, 100});
    ASSERT_EQ(c.CreateReducedVolumes(), 1);
    const CkvVolume& r = *c.m_reducedVolume;
    EXPECT_EQ(r.m_width, 2u);
    EXPECT_EQ(r.m_height, 2u);
    EXPECT_EQ(r.m_depth, 2u);
    EXPECT_EQ(r.GetAt(0, 0, 0), 3 + 30 + 300);
    EXPECT_EQ(r.GetAt(1, 1, 1), 7 + 70 + 700);  // column 8 lies beyond the last full block
}
