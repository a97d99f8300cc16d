// The build from slice records: the checks that refuse a stack, the order against the normal,
// the tilt shifts, the place of the volume in patient space, and cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "korvia/viewer/volumeview/StackBuild.h"

using namespace korvia::viewer::volumeview;

namespace {

constexpr int kSize = 16;

// n axial slices 0.5 mm pixels, 2 mm apart along z (first at z0, step dz).
std::vector<StackSlice> Stack(int n, double z0 = 0, double dz = 2.0) {
    std::vector<StackSlice> slices;
    for (int i = 0; i < n; ++i) {
        StackSlice s;
        s.rows = s.columns = kSize;
        s.rowSpacing = s.columnSpacing = 0.5;
        s.position = {-4, -4, z0 + i * dz};
        s.orientation = "RAPL";
        slices.push_back(s);
    }
    return slices;
}

struct Pixels {
    std::vector<std::uint16_t> values = std::vector<std::uint16_t>(kSize * kSize, 100);
    std::vector<std::size_t> asked;
    SliceLoader Loader() {
        return [this](std::size_t i) -> const std::uint16_t* {
            asked.push_back(i);
            return values.data();
        };
    }
};

}  // namespace

// Each check names its text; a spacing within a fiftieth of the first passes.
TEST(StackBuild, ChecksRefuseIrregularStacks) {
    struct Case {
        const char* what;
        void (*change)(StackSlice&);
        unsigned text;
    };
    const Case cases[] = {
        {"another orientation", [](StackSlice& s) { s.orientation = "RFLH"; }, kTextOrientation},
        {"no pixel spacing", [](StackSlice& s) { s.rowSpacing = 0; }, kTextNoSpacing},
        {"0.489 against 0.5", [](StackSlice& s) { s.rowSpacing = s.columnSpacing = 0.489; }, kTextSpacingDiffers},
        {"0.495 against 0.5", [](StackSlice& s) { s.rowSpacing = s.columnSpacing = 0.495; }, 0},
        {"non-square", [](StackSlice& s) { s.columnSpacing = 0.6; }, kTextNonSquare},
        {"another size", [](StackSlice& s) { s.rows = 8; }, kTextCannotLoad},
    };
    for (const Case& c : cases) {
        std::vector<StackSlice> slices = Stack(4);
        c.change(slices[2]);
        Pixels pixels;
        StackBuild build(slices, pixels.Loader(), 0.5);
        EXPECT_EQ(build.Run(), c.text == 0) << c.what;
        EXPECT_EQ(build.Failure().textId, c.text) << c.what;
        EXPECT_FALSE(build.Failure().cancelled) << c.what;
    }
}

// The stack runs against the normal: slices rising along it are taken last to first, falling ones
// as they come.
TEST(StackBuild, AscendingSlicesAreReversed) {
    for (double dz : {2.0, -2.0}) {
        Pixels pixels;
        StackBuild build(Stack(4, 0, dz), pixels.Loader(), 0.5);
        ASSERT_TRUE(build.Run()) << dz;
        const std::vector<std::size_t> want = dz > 0 ? std::vector<std::size_t>{3, 2, 1, 0} : std::vector<std::size_t>{0, 1, 2, 3};
        EXPECT_EQ(build.Order(), want) << dz;
        EXPECT_EQ(pixels.asked, want) << dz;
    }
}

TEST(StackBuild, DirectionCodesFollowTheLargestComponent) {
    struct Case {
        Vec3 n;
        int code;
    };
    for (const Case& c : {Case{{0, 0, 1}, 6}, Case{{0, 0, -1}, 5}, Case{{1, 0, 0}, 3}, Case{{-1, 0.2, 0.1}, 4},
                          Case{{0.1, 1, 0}, 2}, Case{{0, -1, 0.3}, 1}, Case{{0.5, 0.5, 0.5}, 6}})
        EXPECT_EQ(StackDirectionCode(c.n), c.code) << c.n[0] << " " << c.n[1] << " " << c.n[2];
}

// Without tilt every shift is 0 and the stack parameter 0.0; a tilted stack whose slices slide
// 1 mm along the column direction per slice shifts 2 pixels a slice.
TEST(StackBuild, TiltShiftsAndStackParameter) {
    {
        Pixels pixels;
        StackBuild build(Stack(4), pixels.Loader(), 0.5);
        ASSERT_TRUE(build.Run());
        EXPECT_EQ(build.TotalTiltShift(), 0);
        EXPECT_EQ(build.StackParameter(), 0.0);
        for (auto [a, b] : build.Shifts()) EXPECT_EQ(a + b, 0);
    }
    std::vector<StackSlice> tilted = Stack(4, 0, -2.0);
    for (std::size_t i = 0; i < tilted.size(); ++i) {
        tilted[i].gantryTilt = 15;
        tilted[i].position[1] += static_cast<double>(i);  // 1 mm along the column direction
    }
    EXPECT_DOUBLE_EQ(TiltShift(tilted[0], tilted[3]), 6.0);
    EXPECT_DOUBLE_EQ(TiltShift(tilted[3], tilted[0]), -6.0);
    Pixels pixels;
    StackBuild build(tilted, pixels.Loader(), 0.5);
    ASSERT_TRUE(build.Run());
    EXPECT_EQ(build.TotalTiltShift(), 6);
    EXPECT_EQ(build.StackParameter(), 111.0);
    const std::vector<std::pair<int, int>> want{{6, 0}, {6, 2}, {6, 4}, {6, 6}};
    EXPECT_EQ(build.Shifts(), want);
}

// The centre: the first slice's corner plus half the volume across each in-plane axis, less half
// the stack's depth along the normal.
TEST(StackBuild, TheCentreLiesInTheMiddleOfTheStack) {
    Pixels pixels;
    StackBuild build(Stack(5, 10, -2.0), pixels.Loader(), 0.5);
    ASSERT_TRUE(build.Run());
    const Vec3& c = build.Centre();
    const CkvVolume& v = *build.Volume();
    EXPECT_NEAR(c[0], -4 + (v.m_width / 2) * 0.5, 1e-9);
    EXPECT_NEAR(c[1], -4 + (v.m_height / 2) * 0.5, 1e-9);
    // largest distance 8, smallest non-zero 2
    EXPECT_NEAR(c[2], 10 - (8.0 - 2.0) / 2, 1e-9);
    ASSERT_NE(build.TakeContext(), nullptr);
}

// A loader that fails refuses with the load text; a cancel while the slices load ends without one.
TEST(StackBuild, LoadFailureAndCancel) {
    StackBuild failing(Stack(4), [](std::size_t) -> const std::uint16_t* { return nullptr; }, 0.5);
    EXPECT_FALSE(failing.Run());
    EXPECT_EQ(failing.Failure().textId, kTextCannotLoad);

    Pixels pixels;
    StackBuild* self = nullptr;
    StackBuild cancelled(Stack(6),
                         [&](std::size_t i) -> const std::uint16_t* {
                             if (i == 3) self->Cancel();
                             return pixels.values.data();
                         },
                         0.5);
    self = &cancelled;
    cancelled.Start();
    cancelled.Join();
    EXPECT_TRUE(cancelled.Finished());
    EXPECT_FALSE(cancelled.Succeeded());
    EXPECT_TRUE(cancelled.Failure().cancelled);
    EXPECT_EQ(cancelled.Failure().textId, 0u);
}

// Each slice is told placed once it is in the volume, in build order, and its pixels may go then:
// a flat and a tilted stack built from buffers freed at once hold the voxels of one built from
// buffers kept to the end.
TEST(StackBuild, PlacedSlicesMayLetTheirPixelsGo) {
    std::vector<StackSlice> tilted = Stack(6, 0, -2.0);
    for (std::size_t i = 0; i < tilted.size(); ++i) {
        tilted[i].gantryTilt = 15;
        tilted[i].position[1] += static_cast<double>(i);
    }
    for (const std::vector<StackSlice>& stack : {Stack(6, 0, 2.0), tilted}) {
        auto values = [](std::size_t i) {
            std::vector<std::uint16_t> v(kSize * kSize);
            for (std::size_t p = 0; p < v.size(); ++p) v[p] = static_cast<std::uint16_t>(100 + 37 * i + p % 29);
            return v;
        };
        std::vector<std::vector<std::uint16_t>> kept(stack.size());
        StackBuild keeping(stack, [&](std::size_t i) { return (kept[i] = values(i)).data(); }, 0.5);
        ASSERT_TRUE(keeping.Run());

        std::vector<std::unique_ptr<std::uint16_t[]>> loaded(stack.size());
        std::vector<std::size_t> asked, placed;
        StackBuild freeing(
            stack,
            [&](std::size_t i) {
                asked.push_back(i);
                const std::vector<std::uint16_t> v = values(i);
                loaded[i] = std::make_unique<std::uint16_t[]>(v.size());
                std::copy(v.begin(), v.end(), loaded[i].get());
                return loaded[i].get();
            },
            0.5, [&](std::size_t i) {
                placed.push_back(i);
                loaded[i].reset();
            });
        ASSERT_TRUE(freeing.Run());
        EXPECT_EQ(placed, asked);
        EXPECT_EQ(placed, freeing.Order());
        const CkvVolume& a = *keeping.Volume();
        const CkvVolume& b = *freeing.Volume();
        ASSERT_EQ(a.m_bufferSize, b.m_bufferSize);
        EXPECT_TRUE(std::equal(a.m_voxels.get(), a.m_voxels.get() + a.m_bufferSize / 2, b.m_voxels.get()));
    }
}
