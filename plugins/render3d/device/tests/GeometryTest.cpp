// Slicing geometry, brick layout and the row-vector matrices, without a graphics context.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RowMatrix.h"
#include "TextureManager.h"

using namespace korvia::render3d;

namespace {

std::unique_ptr<CKorviaVolumeData> Phantom(int x, int y, int z, int maxEdge, std::uint16_t value = 100) {
    auto v = std::make_unique<CKorviaVolumeData>();
    EXPECT_TRUE(v->Allocate(x, y, z, maxEdge, 1));
    std::vector<std::uint16_t> voxels(static_cast<std::size_t>(x) * y * z, value);
    EXPECT_TRUE(v->LoadFromBuffer(voxels.data()));
    return v;
}

}  // namespace

TEST(Render3DGeometry, ProjectionFollowsTheAspectAndTheZoom) {
    struct Case {
        int w, h;
        float zoom, ex, ey;
    } cases[] = {
        {800, 400, 1, 1.0f, 0.5f}, {400, 800, 1, 0.5f, 1.0f}, {512, 512, 1, 0.5f, 0.5f}, {800, 400, 2, 0.5f, 0.25f}};
    for (const Case& c : cases) {
        float ex = 0, ey = 0;
        ProjectionExtents(c.w, c.h, 0.5f, 0.5f, c.zoom, ex, ey);
        EXPECT_FLOAT_EQ(ex, c.ex) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(ey, c.ey) << c.w << "x" << c.h;
    }
}

TEST(Render3DGeometry, RowVectorRotationsComposeAndInvert) {
    Mat4 twice = Multiply(RotationX(90), RotationX(90)), once = RotationX(180);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(twice.m[i], once.m[i], 1e-6f);
    // a point is rotated first, then moved
    Mat4 world = Multiply(RotationZ(90), Translation(1, 0, 0));
    const float p[3] = {1, 0, 0};
    float q[3];
    TransformCoord(p, world, q);
    EXPECT_NEAR(q[0], 1, 1e-6f);
    EXPECT_NEAR(q[1], 1, 1e-6f);
    Mat4 inverse;
    ASSERT_TRUE(Inverse(world, inverse));
    Mat4 identity = Multiply(world, inverse);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(identity.m[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-6f);
    // the camera at -2 looking at the origin puts the origin 2 units in front of it
    const float eye[3] = {0, 0, -2}, at[3] = {0, 0, 0}, up[3] = {0, -1, 0}, origin[3] = {0, 0, 0};
    TransformCoord(origin, LookAtRH(eye, at, up), q);
    EXPECT_NEAR(q[2], -2, 1e-6f);
}

TEST(Render3DGeometry, FaceChoiceAndPlanesAlongTheView) {
    CKorvia3DBox unit(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
    int face = ChooseSliceFace(unit, {0, 0, 1});
    ASSERT_GE(face, 0);
    EXPECT_EQ(unit.normals[face], (Vec3{0, 0, 1}));
    // on the diagonal the lower-numbered face of the two wins
    int diagonal = ChooseSliceFace(unit, {0.70710678f, 0, 0.70710678f});
    EXPECT_EQ(diagonal, std::min(face, ChooseSliceFace(unit, {1, 0, 0})));

    auto volume = Phantom(16, 16, 16, 256);
    CKorviaVolumeTextureManager m;
    ASSERT_TRUE(m.Load(volume.get(), unit, nullptr));
    ASSERT_TRUE(m.Update({0, 0, -2}, {0, 0, 0}));
    EXPECT_EQ(m.ChosenFace(), face);
    EXPECT_FLOAT_EQ(m.SlicingOrigin().z, -99.5f);
    ASSERT_GT(m.PlaneCount(), 2);
    // back to front: the first plane is one step before the far face, the last at the near face
    float step = 1.0f / static_cast<float>(m.PlaneCount());
    EXPECT_NEAR(m.ModelPolygon(0, 0).points[0].z, 0.5f - step, 1e-4f);
    // the last one lies at the near face, up to the rounding of the steps (which may drop it)
    int last = m.PlaneCount() - 1;
    if (m.ModelPolygon(last, 0).count == 0) --last;
    EXPECT_NEAR(m.ModelPolygon(last, 0).points[0].z, -0.5f, step);
    const CVolumeBrick& b = *m.Bricks()[0];
    EXPECT_EQ(b.vertexCount[0], 4);
    EXPECT_GE(b.totalTriangles, 2 * (m.PlaneCount() - 1));
    // a rectangle makes the fan (base, base+1, base+2), (base, base+2, base+3)
    std::vector<std::uint32_t> first(b.indices.begin(), b.indices.begin() + 6);
    EXPECT_EQ(first, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST(Render3DGeometry, PlaneCountFollowsTheScreenLengthAndStopsAt2048) {
    CKorvia3DBox box(-0.2f, -0.2f, -0.2f, 0.2f, 0.2f, 0.2f);
    auto volume = Phantom(16, 16, 16, 256);
    CKorviaVolumeTextureManager m;
    ASSERT_TRUE(m.Load(volume.get(), box, nullptr));
    const float eye[3] = {0, 0, -2}, at[3] = {0, 0, 0}, up[3] = {0, -1, 0};
    Viewport vp{0, 0, 512, 512, 0, 1};
    Mat4 world = RotationY(30), inverse;
    Inverse(world, inverse);
    float e[3];
    TransformCoord(eye, inverse, e);
    const Vec3 modelEye{e[0], e[1], e[2]};
    struct Case {
        float viewWidth;
        bool fast;
        int planes;
    } cases[] = {
        {0.5f, false, 204},  // the 0.4-unit depth turned by 30 degrees spans 204 of 512 pixels
        {0.5f, true, 102},
        {0.02f, false, 2048},  // 5,120 pixels: capped
        {0.02f, true, 1024},
    };
    for (const Case& c : cases) {
        m.SetMatrices(world, LookAtRH(eye, at, up), OrthoRH(c.viewWidth, c.viewWidth, -2, 1000), vp);
        m.SetFastMode(c.fast);
        m.Update(modelEye, {0, 0, 0});
        EXPECT_EQ(m.PlaneCount(), c.planes) << c.viewWidth << " " << c.fast;
    }
    // straight along the slicing axis the depth has no screen length: one plane per voxel
    m.SetFastMode(false);
    m.SetMatrices(Mat4(), LookAtRH(eye, at, up), OrthoRH(0.5f, 0.5f, -2, 1000), vp);
    m.Update({0, 0, -2}, {0, 0, 0});
    EXPECT_EQ(m.PlaneCount(), 16);
    // 2,048 rectangles fill one brick's arrays to 8,192 vertices and 12,288 indices
    m.SetMatrices(world, LookAtRH(eye, at, up), OrthoRH(0.02f, 0.02f, -2, 1000), vp);
    m.Update(modelEye, {0, 0, 0});
    ASSERT_EQ(m.PlaneCount(), 2048);
    const CVolumeBrick& b = *m.Bricks()[0];
    EXPECT_EQ(b.totalVertices, 8192);
    EXPECT_EQ(b.vertices.size(), 8192u);
    EXPECT_EQ(b.indices.size(), 12288u);
}

TEST(Render3DGeometry, BricksOfAnUnevenStackReachOnlyTheirVoxels) {
    // 44 slices in bricks of 16: the last holds 12 slices, its texture reaching 11/16
    auto volume = Phantom(32, 32, 44, 64);
    ASSERT_EQ(volume->BrickCountZ(), 3);
    CKorvia3DBox box(-1, -1, -0.44f, 1, 1, 0.44f);
    CKorviaVolumeTextureManager m;
    ASSERT_TRUE(m.Load(volume.get(), box, nullptr));
    ASSERT_EQ(m.Bricks().size(), 3u);
    const float d = 0.88f;
    EXPECT_NEAR(m.Bricks()[0]->modelBox.sizeZ, 16 * d / 44, 1e-5f);
    EXPECT_NEAR(m.Bricks()[2]->modelBox.sizeZ, 12 * d / 44, 1e-5f);
    EXPECT_FLOAT_EQ(m.Bricks()[0]->textureBox.zmax, 1.0f);
    EXPECT_FLOAT_EQ(m.Bricks()[2]->textureBox.zmax, 11.0f / 16);
    EXPECT_FLOAT_EQ(m.Bricks()[2]->modelBox.zmax, 0.44f);
    // the texels are the input values, not the bit-swapped ones kept in the tiles
    EXPECT_EQ(m.Bricks()[2]->texels[0], 100);
    // seen from -z the brick at +z is drawn first
    m.Update({0, 0, -2}, {0, 0, 0});
    EXPECT_EQ(m.DrawOrder(), (std::vector<int>{2, 1, 0}));
    m.Update({0, 0, 2}, {0, 0, 0});
    EXPECT_EQ(m.DrawOrder(), (std::vector<int>{0, 1, 2}));
}

TEST(Render3DGeometry, CropBoxClipsBricksAndMissedOnesMakeNoPolygons) {
    auto volume = Phantom(32, 32, 44, 64);
    CKorviaVolumeTextureManager m;
    EXPECT_FALSE(m.SetClipBox(CKorvia3DBox(0, 0, 0, 1, 1, 1)));  // nothing loaded yet
    ASSERT_TRUE(m.Load(volume.get(), CKorvia3DBox(-1, -1, -0.44f, 1, 1, 0.44f), nullptr));
    // touching the first brick only on its far face counts as missing it
    float firstMax = m.Bricks()[0]->modelBox.zmax;
    ASSERT_TRUE(m.SetClipBox(CKorvia3DBox(-0.5f, -0.5f, firstMax, 0.5f, 0.5f, 0.44f)));
    EXPECT_TRUE(m.Bricks()[0]->IsEmpty());
    EXPECT_FALSE(m.Bricks()[1]->IsEmpty());
    EXPECT_FLOAT_EQ(m.Bricks()[1]->clippedTexture.xmin, 0.25f);
    m.Update({0, 0, -2}, {0, 0, 0});
    EXPECT_EQ(m.Bricks()[0]->totalTriangles, 0);
    EXPECT_GT(m.Bricks()[1]->totalTriangles, 0);
}

TEST(Render3DGeometry, PolygonSearchOnFacesAndCorners) {
    CKorvia3DBox box(0, 0, 0, 1, 1, 1);
    SlicePolygon polygon;
    // a plane in the z = 1 face: its four corners
    SlicePlane face{{0, 0, 1}, -1};
    ASSERT_TRUE(IntersectBoxPlane(box, face, polygon));
    EXPECT_EQ(polygon.count, 4);
    // an oblique plane through corner (0,0,0) only: one point, no polygon
    SlicePlane corner{{0.57735026f, 0.57735026f, 0.57735026f}, 0};
    EXPECT_FALSE(IntersectBoxPlane(box, corner, polygon));
    // an oblique cut through the middle: a hexagon
    SlicePlane middle{{0.57735026f, 0.57735026f, 0.57735026f}, -0.8660254f};
    ASSERT_TRUE(IntersectBoxPlane(box, middle, polygon));
    EXPECT_EQ(polygon.count, 6);
}

TEST(Render3DGeometry, BricksAreCutToWhereTheTableShowsSomething) {
    // 64 x 32 x 32 in bricks of 32 x 32 x 16: bricks 0 and 2 at x < 32, 1 and 3 beyond
    std::vector<std::uint16_t> voxels(64 * 32 * 32);
    auto volumeWith = [&voxels](int from, int to) {
        for (int z = 0; z < 32; ++z)
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 64; ++x)
                    voxels[static_cast<std::size_t>((z * 32 + y) * 64 + x)] = x >= from && x <= to ? 3000 : 1000;
        auto v = std::make_unique<CKorviaVolumeData>();
        EXPECT_TRUE(v->Allocate(64, 32, 32, 32, 1));
        EXPECT_TRUE(v->LoadFromBuffer(voxels.data()));
        return v;
    };
    std::vector<std::uint8_t> red(65536, 0), alpha(65536, 0), none(65536, 0);
    for (int v = 2000; v < 65536; ++v) alpha[static_cast<std::size_t>(v)] = 255;
    red[1000] = 200;  // coloured but clear: drawn by maximum blending only
    const std::uint8_t* const planes[4] = {red.data(), none.data(), none.data(), alpha.data()};
    const ShownValues over = CountShownValues(planes, true), max = CountShownValues(planes, false);
    EXPECT_EQ(over[1001] - over[1000], 0u);
    EXPECT_EQ(max[1001] - max[1000], 1u);

    const CKorvia3DBox box(-0.64f, -0.32f, -0.32f, 0.64f, 0.32f, 0.32f);
    // texels of brick 0 holding 3000 -> the texel range drawn: whole cells of 8, and a cell also
    // when the filter reaches one of its texels from across the border
    struct Case {
        int from, to, drawnFrom, drawnTo;
    } cases[] = {{4, 11, 0, 16}, {24, 24, 16, 32}, {7, 7, 0, 16}, {8, 8, 0, 16}, {31, 31, 24, 32}, {16, 23, 8, 32}};
    for (const Case& c : cases) {
        auto volume = volumeWith(c.from, c.to);
        CKorviaVolumeTextureManager m;
        ASSERT_TRUE(m.Load(volume.get(), box, nullptr));
        m.SetShownValues(&over);
        m.Update({0.3f, 0.2f, -2}, {0, 0, 0});
        ASSERT_EQ(m.Bricks().size(), 4u);
        for (int b : {0, 2}) {
            const CVolumeBrick& brick = *m.Bricks()[static_cast<std::size_t>(b)];
            EXPECT_FALSE(brick.skipped);
            EXPECT_NEAR(brick.shownModel.xmin, -0.64f + 0.02f * c.drawnFrom, 1e-5f) << c.from << " brick " << b;
            EXPECT_NEAR(brick.shownModel.xmax, -0.64f + 0.02f * c.drawnTo, 1e-5f) << c.from << " brick " << b;
            EXPECT_EQ(brick.shownModel.sizeY, brick.modelBox.sizeY);
            // texture coordinates keep the brick's own map
            EXPECT_NEAR(brick.shownTexture.xmax, c.drawnTo / 32.0f, 1e-5f);
            EXPECT_GT(brick.totalTriangles, 0);
            for (const SliceVertex& v : brick.vertices) {
                EXPECT_GE(v.x, brick.shownModel.xmin - 1e-5f);
                EXPECT_LE(v.x, brick.shownModel.xmax + 1e-5f);
            }
        }
        for (int b : {1, 3}) {
            EXPECT_TRUE(m.Bricks()[static_cast<std::size_t>(b)]->skipped) << c.from;
            EXPECT_EQ(m.Bricks()[static_cast<std::size_t>(b)]->totalTriangles, 0);
        }
        // under maximum blending the clear red of 1000 shows everywhere; with no table all shows
        for (const ShownValues* shown : {&max, static_cast<const ShownValues*>(nullptr)}) {
            m.SetShownValues(shown);
            m.Update({0.3f, 0.2f, -2}, {0, 0, 0});
            for (const auto& brick : m.Bricks()) {
                EXPECT_FALSE(brick->skipped);
                EXPECT_EQ(brick->shownModel.xmin, brick->modelBox.xmin);
                EXPECT_EQ(brick->shownModel.xmax, brick->modelBox.xmax);
            }
        }
    }
}
