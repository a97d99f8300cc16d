#include "korvia/volume/VolumeMPR.h"

#include <gtest/gtest.h>

#include <cmath>

#include "TestVolumes.h"

using voltest::Context;

namespace {

struct Scene {
    std::unique_ptr<CkvVolume> volume;
    std::unique_ptr<Context> context;
};

// 64 x 64 x 32 slices, slice spacing twice the pixel spacing (z scale 2).
Scene MakeScene() {
    Scene s;
    s.volume = voltest::MakeVolume(64, 64, 32, 0.5, 1.0,
                                   [](unsigned x, unsigned y, unsigned z) { return 3 * x + 200 * y + 7 * z + (z % 3) * 2; });
    s.context = std::make_unique<Context>(s.volume.get(), CkvRect{0, 0, 0, 0});
    s.context->SetRect(CkvRect{0, 0, 2 * s.context->m_R, 2 * s.context->m_R});
    return s;
}

// Direct sampling of one output pixel, nearest-lower in x and y and linear between slices.
int Sample(const Context& c, const CkvVolumeMPR& plane, int row, int col, bool lerp) {
    float c1[3], c2[3], c3[3], c4[3];
    plane.GetCorners(c1, c2, c3, c4);
    const int H = plane.m_rows, W = plane.m_columns;
    double p[3], v[3];
    for (int i = 0; i < 3; ++i) p[i] = c1[i] + (c2[i] - c1[i]) * col / W + (c3[i] - c1[i]) * row / H;
    for (int j = 0; j < 3; ++j) v[j] = p[0] * c.m_T[0][j] + p[1] * c.m_T[1][j] + p[2] * c.m_T[2][j] + c.m_boxMax[j] + 1;
    for (int j = 0; j < 3; ++j)
        if (v[j] < c.m_cropMin[j] + c.m_boxMax[j] + 1 || v[j] > c.m_cropMax[j] + c.m_boxMax[j] + 1) return 0;
    const CkvVolume& vol = *c.m_volume;
    const int i = static_cast<int>(v[0]), j = static_cast<int>(v[1]);
    const double z = v[2] / c.m_zScale;
    const int k = static_cast<int>(z);
    if (!lerp || k >= static_cast<int>(vol.m_depth) - 1) return vol.GetAt(i, j, k);
    const int a = vol.GetAt(i, j, k), b = vol.GetAt(i, j, k + 1);
    return static_cast<int>(a + (b - a) * (z - k));
}

}  // namespace

TEST(MPRPlane, NewPlaneFacesTheViewerThroughTheCentre) {
    Scene s = MakeScene();
    CkvVolumeMPR plane(s.context.get());
    float abc[3], d;
    plane.GetCoefficients(abc, d, 0);
    EXPECT_EQ(abc[2], -1.0f);
    EXPECT_EQ(d, 0.0f);
    EXPECT_EQ(plane.m_rows, s.context->m_R);
    EXPECT_EQ(plane.m_outlineColor, 0x0000FFFFu);
    float c1[3], c2[3], c3[3], c4[3];
    plane.GetCorners(c1, c2, c3, c4);
    const float R = static_cast<float>(s.context->m_R);
    EXPECT_EQ(c1[0], -R);
    EXPECT_EQ(c1[1], R);
    EXPECT_EQ(c4[0], R);
    EXPECT_EQ(c4[1], -R);

    plane.OffsetPlane(5.0f);
    plane.GetCoefficients(abc, d, 0);
    EXPECT_EQ(d, 5.0f);
    const float along[3] = {3, 4, 0};
    plane.OffsetPlane(along);
    plane.GetCoefficients(abc, d, 0);
    EXPECT_EQ(d, 5.0f);

    CkvVolumeMPR turned(plane);
    turned.RotatePlaneX(360);
    turned.RotatePlaneX(0);
    float t[3];
    turned.GetCoefficients(t, d, 0);
    EXPECT_NEAR(t[2], -1.0f, 1e-6);
    turned.RotatePlaneX(-90);
    turned.GetCoefficients(t, d, 0);
    EXPECT_NEAR(t[1], 1.0f, 1e-6);  // (0, 0, -1) turned by -90 about x
    EXPECT_EQ(turned.m_pixels, nullptr);
}

TEST(MPRPlane, StackMeasuresTheCropBoxAlongTheNormal) {
    Scene s = MakeScene();
    CkvVolumeMPR plane(s.context.get());
    plane.SetStackStep(1.0);  // two voxels
    int pos = -1, size = -1;
    ASSERT_EQ(plane.GetStackInfo(pos, size), 1);
    EXPECT_EQ(size, 32);  // 63 voxels deep at a step of 2
    EXPECT_NEAR(pos, size / 2, 1);
    EXPECT_EQ(plane.m_stackSize, 32);

    EXPECT_EQ(plane.SetCurrentStackPos(size + 1), 0);
    EXPECT_EQ(plane.SetCurrentStackPos(-1), 0);
    float abc[3], d;
    plane.GetCoefficients(abc, d, 0);
    EXPECT_EQ(plane.SetCurrentStackPos(plane.m_stackPosition), 1);
    float d2;
    plane.GetCoefficients(abc, d2, 0);
    EXPECT_EQ(d, d2);
    ASSERT_EQ(plane.SetCurrentStackPos(0), 1);
    EXPECT_EQ(plane.m_stackPosition, 0);

    plane.OffsetPlane(1000.0f);
    int keptPos = 7, keptSize = 9;
    EXPECT_EQ(plane.GetStackInfo(keptPos, keptSize), 0);
    EXPECT_EQ(keptPos, 7);
    EXPECT_EQ(keptSize, 9);
}

// Planes made one after another reuse their buffer; one the caller put in its place is never
// written past its end.
TEST(MPRPlane, PlanesReuseTheirBufferButNotOneTheCallerGave) {
    Scene s = MakeScene();
    CkvVolumeMPR plane(s.context.get());
    plane.SetStackStep(1.0);
    plane.RotatePlaneX(23);
    ASSERT_EQ(plane.GeneratePixelData(0), 1);
    const std::uint16_t* first = plane.m_pixels.get();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(plane.GeneratePixelData(1), 1);
    EXPECT_EQ(plane.m_pixels.get(), first);
    plane.m_pixels.reset(new std::uint16_t[1]);
    const std::uint16_t* given = plane.m_pixels.get();
    ASSERT_EQ(plane.GeneratePixelData(0), 1);
    EXPECT_NE(plane.m_pixels.get(), given);
    EXPECT_GT(plane.m_rows * plane.m_columns, 1);
}

TEST(MPRPlane, GeneratedPixelsEqualDirectSampling) {
    Scene s = MakeScene();
    CkvVolumeMPR plane(s.context.get());
    plane.SetStackStep(1.0);
    plane.RotatePlaneX(23);
    plane.RotatePlaneY(-31);
    plane.OffsetPlane(3.25f);
    s.context->m_cropMin[0] = -20;  // a crop box smaller than the volume
    for (int lerp : {0, 1}) {
        ASSERT_EQ(plane.GeneratePixelData(lerp), 1);
        ASSERT_NE(plane.m_pixels, nullptr);
        const int H = plane.m_rows, W = plane.m_columns;
        EXPECT_GE(H, 2 * s.context->m_R - 1);
        int same = 0, inside = 0;
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c) {
                int expected = Sample(*s.context, plane, r, c, lerp != 0);
                int got = plane.m_pixels[static_cast<std::size_t>(r) * W + c];
                same += expected == got;
                inside += got != 0;
            }
        // Float stepping may land a hair either side of a voxel boundary on a few pixels.
        EXPECT_GE(same, H * W * 995 / 1000) << "interpolate " << lerp;
        EXPECT_GT(inside, H * W / 10);
    }
    // With a z scale of exactly 1 interpolation changes nothing.
    auto cube = voltest::MakeVolume(32, 32, 32, 1.0, 1.0, [](unsigned x, unsigned y, unsigned z) { return x + y + 40 * z; });
    Context c(cube.get(), CkvRect{0, 0, 100, 100});
    CkvVolumeMPR p(&c);
    p.m_stackStep = 1.0f;
    p.RotatePlaneY(30);
    p.GeneratePixelData(0);
    std::vector<std::uint16_t> plain(p.m_pixels.get(), p.m_pixels.get() + p.m_rows * p.m_columns);
    p.GeneratePixelData(1);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), p.m_pixels.get()));
}

TEST(MPRPlane, OutlineIsOrderedRoundTheCutAndHitTested) {
    Scene s = MakeScene();
    CkvVolumeMPR plane(s.context.get());
    plane.m_stackStep = 1.0f;
    // A plane through the centre with a diagonal normal cuts a box in a hexagon.
    const float n = 1.0f / std::sqrt(3.0f);
    plane.m_plane[0] = plane.m_plane[1] = plane.m_plane[2] = n;
    plane.m_plane[3] = 0.0f;
    CkvPoint pts[6];
    int count = 0;
    plane.GetPlaneBoxIntersectionPoints(pts, count);
    ASSERT_EQ(count, 6);
    int sign = 0;
    for (int i = 0; i < 6; ++i) {
        const CkvPoint& a = pts[i];
        const CkvPoint& b = pts[(i + 1) % 6];
        const CkvPoint& c = pts[(i + 2) % 6];
        long long cross = static_cast<long long>(b.x - a.x) * (c.y - b.y) - static_cast<long long>(b.y - a.y) * (c.x - b.x);
        ASSERT_NE(cross, 0) << i;
        if (!sign) sign = cross > 0 ? 1 : -1;
        EXPECT_EQ(cross > 0 ? 1 : -1, sign) << "vertex " << i << " out of order";
    }

    plane.m_plane[3] = 1000.0f;  // beyond the box
    plane.GetPlaneBoxIntersectionPoints(pts, count);
    EXPECT_EQ(count, 0);

    // The screen-facing plane cuts a rectangle; x = 31 is its right edge.
    CkvVolumeMPR flat(s.context.get());
    const int R = s.context->m_R;
    auto device = [&](int px, int py) { return CkvPoint{px + R, 2 * R - (py + R)}; };
    EXPECT_EQ(flat.IsOverMPRPlane(device(22, 0)), 1);
    EXPECT_EQ(flat.IsOverMPRPlane(device(21, 0)), 0);
    EXPECT_EQ(flat.IsOverMPRPlane(device(100, 0)), 0);
}

TEST(MPRPlane, IntersectionsAndImageVectors) {
    Scene s = MakeScene();
    CkvVolumeMPR plane(s.context.get());
    plane.m_stackStep = 1.0f;
    const float o[3] = {1, 2, 10}, d[3] = {0, 0, 1}, sideways[3] = {1, 0, 0};
    float hit[3] = {9, 9, 9};
    ASSERT_EQ(plane.RayPlaneIntersect(o, d, hit), 1);
    EXPECT_EQ(hit[2], 0.0f);
    EXPECT_EQ(plane.RayPlaneIntersect(o, sideways, hit), 0);
    const float up[3] = {5, 5, 5}, low[3] = {-5, -5, -5}, tightUp[3] = {0.5f, 5, 5};
    EXPECT_EQ(plane.RayMPRIntersect(o, d, up, low, hit), 1);
    hit[0] = 42;
    EXPECT_EQ(plane.RayMPRIntersect(o, d, tightUp, low, hit), 0);
    EXPECT_EQ(hit[0], 42);
    const float a[3] = {0, 0, -3}, b[3] = {0, 0, 3}, shortB[3] = {0, 0, -1};
    EXPECT_EQ(plane.LinePlaneIntersect(a, b, hit), 1);
    EXPECT_EQ(plane.LinePlaneIntersect(a, shortB, hit), 0);

    float row[3], col[3], position[3];
    plane.GetOrientationVectors(row, col);
    EXPECT_EQ(row[0], 1.0f);
    EXPECT_EQ(col[1], -1.0f);
    plane.RotatePlaneY(90);
    plane.GetOrientationVectors(row, col);
    EXPECT_NEAR(row[2], -1.0f, 1e-6);  // (1, 0, 0) turned about y, z negated
    plane.GetPatientPosition(position);
    float c1[3], c2[3], c3[3], c4[3];
    plane.GetCorners(c1, c2, c3, c4);
    EXPECT_EQ(position[2], -c1[2]);

    CkvVolumeMPR copy;
    copy = plane;
    plane.GeneratePixelData(0);
    EXPECT_NE(plane.m_pixels, nullptr);
    copy = plane;
    EXPECT_EQ(copy.m_pixels, nullptr);
    CkvVolumeMPR fromPointer(&plane);
    EXPECT_EQ(fromPointer.m_pixels, nullptr);
    EXPECT_EQ(fromPointer.m_context, s.context.get());
}

namespace {

// The plane sampled point by point where it lies, in double: start + row x row step + column x
// column step, the crop faces counted as inside, nearest-lower in x and y, the depth divided by the
// z scale; `blend` mixes each sample with the next slice. `unsure` marks the points within a hair
// of a voxel boundary or a bound, where any rounding may pick either side (2), and the blends,
// whose weight's rounding may move them by one (1).
std::vector<std::uint16_t> SampledWhereItLies(const Context& ctx, const CkvVolumeMPR& plane, bool blend,
                                              std::vector<std::uint8_t>* unsure = nullptr) {
    float c1[3], c2[3], c3[3], c4[3];
    plane.GetCorners(c1, c2, c3, c4);
    float down[3], across[3];
    for (int i = 0; i < 3; ++i) {
        down[i] = c3[i] - c1[i];
        across[i] = c2[i] - c1[i];
    }
    const int H = static_cast<int>(std::sqrt(down[0] * down[0] + down[1] * down[1] + down[2] * down[2]));
    const int W = static_cast<int>(std::sqrt(across[0] * across[0] + across[1] * across[1] + across[2] * across[2]));
    float r[3], c[3], s[3], cs[3], rs[3];
    for (int i = 0; i < 3; ++i) {
        r[i] = down[i] / H;
        c[i] = across[i] / W;
    }
    for (int j = 0; j < 3; ++j) {
        s[j] = c1[0] * ctx.m_T[0][j] + c1[1] * ctx.m_T[1][j] + c1[2] * ctx.m_T[2][j];
        cs[j] = c[0] * ctx.m_T[0][j] + c[1] * ctx.m_T[1][j] + c[2] * ctx.m_T[2][j];
        rs[j] = r[0] * ctx.m_T[0][j] + r[1] * ctx.m_T[1][j] + r[2] * ctx.m_T[2][j];
    }
    float lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        const float half = ctx.m_boxMax[i] + 1.0f;
        s[i] += half;
        lo[i] = ctx.m_cropMin[i] + half;
        hi[i] = ctx.m_cropMax[i] + half;
    }
    const CkvVolume& vol = *ctx.m_volume;
    const int size[3] = {static_cast<int>(vol.m_width), static_cast<int>(vol.m_height), static_cast<int>(vol.m_depth)};
    const double f = ctx.m_zScale;
    std::vector<std::uint16_t> out;
    if (unsure) unsure->clear();
    for (int row = 0; row < H; ++row)
        for (int col = 0; col < W; ++col) {
            double v[3];
            bool inside = true, near = false;
            for (int t = 0; t < 3; ++t) {
                const double d = t == 2 ? f : 1.0;
                v[t] = (double(s[t]) + row * double(rs[t]) + col * double(cs[t])) / d;
                inside &= v[t] >= lo[t] / d && v[t] <= hi[t] / d && v[t] >= 0 && v[t] < size[t];
                const double hair = 1e-6;
                near |= std::fabs(v[t] - std::round(v[t])) < hair || std::fabs(v[t] - lo[t] / d) < hair ||
                        std::fabs(v[t] - hi[t] / d) < hair;
            }
            std::uint16_t value = 0;
            if (inside) {
                const int i = static_cast<int>(v[0]), j = static_cast<int>(v[1]), k = static_cast<int>(v[2]);
                value = vol.GetAt(i, j, k);
                if (blend && f != 1.0 && k < size[2] - 1) {
                    const int a = value, b = vol.GetAt(i, j, k + 1);
                    value = static_cast<std::uint16_t>(static_cast<int>(a + (b - a) * static_cast<float>(v[2] - k)));
                    if (unsure) unsure->push_back(near ? 2 : 1);
                    out.push_back(value);
                    continue;
                }
            }
            out.push_back(value);
            if (unsure) unsure->push_back(near ? 2 : 0);
        }
    return out;
}

}  // namespace

// Nearest planes pick their slice without dividing at every pixel, and each row's columns inside
// the bounds take no tests: the image, nearest or blended, must be the one sampling every point
// where it lies gives (planes square to the slices, oblique ones, awkward z scales; the whole
// box, a crop box inside the volume, one reaching past it, one beside it).
TEST(MPRPlane, NearestSlicesAreThoseTheDivisionGives) {
    struct Case {
        double pixel, slice;
        int rx, ry;
        float offset;
    };
    const Case cases[] = {
        {0.7, 1.0, 30, 20, 0.0f},  {0.7, 1.0, 0, 0, 0.0f},   {0.7, 1.0, 90, 0, 0.0f}, {0.5, 1.5, 0, 0, 3.0f},
        {0.3, 0.9, 0, 90, 1.5f},   {0.625, 2.5, 13, -47, 2.0f}, {1.0, 3.0, 0, 0, -6.0f}, {0.43, 1.25, 61, 7, 0.5f},
    };
    for (const Case& k : cases) {
        auto volume = voltest::MakeVolume(48, 40, 24, k.pixel, k.slice,
                                          [](unsigned x, unsigned y, unsigned z) { return 1 + x + 50 * y + 2000 * z; });
        for (int crop = 0; crop < 4; ++crop) {
            Context ctx(volume.get(), CkvRect{0, 0, 0, 0});
            ctx.SetRect(CkvRect{0, 0, 2 * ctx.m_R, 2 * ctx.m_R});
            ASSERT_NE(ctx.m_zScale, 1.0f);
            if (crop == 1) {  // inside the volume, with faces between voxel centres
                ctx.m_cropMin[0] += 5.5f;
                ctx.m_cropMax[1] -= 7.25f;
                ctx.m_cropMax[2] -= 2.5f;
            } else if (crop == 2) {  // past the volume on two faces: the volume's own bounds cut
                ctx.m_cropMax[0] += 9.0f;
                ctx.m_cropMin[2] -= 4.0f;
            } else if (crop == 3) {  // wholly beside the volume: nothing is drawn
                ctx.m_cropMin[0] = ctx.m_boxMax[0] + 3.0f;
                ctx.m_cropMax[0] = ctx.m_boxMax[0] + 8.0f;
            }
            CkvVolumeMPR plane(&ctx);
            plane.SetStackStep(1.0);
            plane.RotatePlaneX(k.rx);
            plane.RotatePlaneY(k.ry);
            plane.OffsetPlane(k.offset);
            for (int blend : {0, 1}) {
                ASSERT_EQ(plane.GeneratePixelData(blend), 1);
                std::vector<std::uint8_t> unsure;
                const std::vector<std::uint16_t> expected = SampledWhereItLies(ctx, plane, blend != 0, &unsure);
                ASSERT_EQ(expected.size(), static_cast<std::size_t>(plane.m_rows) * plane.m_columns);
                std::size_t differ = 0, inside = 0;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    const int gap = std::abs(int(expected[i]) - int(plane.m_pixels[i]));
                    differ += unsure[i] == 2 ? 0 : gap > unsure[i];
                    inside += expected[i] != 0;
                }
                EXPECT_EQ(differ, 0u) << k.pixel << "/" << k.slice << " rotated " << k.rx << "," << k.ry << " crop "
                                      << crop << " blend " << blend;
                if (crop < 3) EXPECT_GT(inside, expected.size() / 20) << "crop " << crop;
                else EXPECT_EQ(inside, 0u);
            }
        }
    }
}

// A plane of some 800 rows: every row starts where the plane lies, so its lower rows sample the
// voxels the exact resample takes (walked by sums of float steps they had drifted a voxel or two).
TEST(MPRPlane, TheLastRowsOfALongPlaneSampleWhereThePlaneLies) {
    auto volume = voltest::MakeVolume(512, 512, 24, 0.7, 1.0,
                                      [](unsigned x, unsigned y, unsigned z) { return 1 + x + 97 * y + 3 * z; });
    Context ctx(volume.get(), CkvRect{0, 0, 800, 800});
    CkvVolumeMPR plane(&ctx);
    plane.SetStackStep(1.0);
    plane.RotatePlaneX(2);
    plane.RotatePlaneY(3);
    ASSERT_EQ(plane.GeneratePixelData(0), 1);
    std::vector<std::uint8_t> unsure;
    const std::vector<std::uint16_t> expected = SampledWhereItLies(ctx, plane, false, &unsure);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(plane.m_rows) * plane.m_columns);
    ASSERT_GE(plane.m_rows, 700);
    const std::size_t tail = static_cast<std::size_t>(plane.m_rows / 4) * plane.m_columns;
    std::size_t differ = 0, inside = 0;
    for (std::size_t i = expected.size() - tail; i < expected.size(); ++i) {
        differ += unsure[i] != 2 && expected[i] != plane.m_pixels[i];
        inside += expected[i] != 0;
    }
    EXPECT_GT(inside, tail / 8);
    EXPECT_EQ(differ, 0u) << "of " << inside << " pixels inside the volume in the last quarter of the rows";
}
