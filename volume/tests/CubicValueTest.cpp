// Cubic slices checked by value: each inserted voxel against the Mitchell-Netravali kernel
// (B = C = 1/3) worked out here, including the cut of an overshoot and the floor at 0.
#include "korvia/volume/Volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr unsigned W = 4, H = 3;
constexpr int kSlices = 8;

// Voxel v of slice i: smooth ramps on most voxels; voxel 1 a plateau between zeros (cubic
// overshoot), voxel 2 a trough between plateaus (cubic undershoot).
std::uint16_t Value(int i, unsigned v) {
    if (v == 1) return (i / 2) % 2 ? 1000 : 0;
    if (v == 2) return (i / 2) % 2 ? 0 : 1000;
    return static_cast<std::uint16_t>(100 + 10 * i * i + 37 * v * i);
}

float Kernel(float x) {
    const float b = 1.0f / 3.0f, c = 1.0f / 3.0f;
    float x2 = x * x, x3 = x2 * x;
    if (x < 1.0f) return ((12 - 9 * b - 6 * c) * x3 + (-18 + 12 * b + 6 * c) * x2 + (6 - 2 * b)) / 6;
    return ((-b - 6 * c) * x3 + (6 * b + 30 * c) * x2 + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
}

std::array<std::uint16_t, 4> Around(int first, unsigned v) {
    return {Value(first, v), Value(first + 1, v), Value(first + 2, v), Value(first + 3, v)};
}

void Stack(CkvVolume& volume) {
    for (int i = 0; i < kSlices; ++i) {
        std::vector<std::uint16_t> pixels(W * H);
        for (unsigned v = 0; v < W * H; ++v) pixels[v] = Value(i, v);
        volume.AddSlice(pixels.data(), 2.0 * i, 12, 1.0f, 0.0f, 0, 0, false);
    }
    volume.ProcessVolume(0.0);
}

}  // namespace

// 8 slices 2 mm apart at 1 mm: 15 outputs; even ones copy, odd ones in the inner gaps are cubic
// with t = 0.5, rounded, floored at 0 and cut to the largest neighbour.
TEST(CubicSlices, OptimalInterpolateGivesTheKernelsValues) {
    CkvVolume volume(W, H, 0, 0, 1.0, 12);
    Stack(volume);
    ASSERT_EQ(volume.OptimalInterpolate(1.0, 0), 1);
    ASSERT_EQ(volume.m_depth, 15u);
    const float t = 0.5f;
    for (int k = 3; k <= 11; k += 2) {
        int j = (k + 1) / 2;  // the upper slice of the gap
        for (unsigned v = 0; v < W * H; ++v) {
            auto p = Around(j - 2, v);
            double sum = p[0] * double(Kernel(1 + t)) + p[1] * double(Kernel(t)) + p[2] * double(Kernel(1 - t)) +
                         p[3] * double(Kernel(2 - t));
            long r = std::clamp(static_cast<long>(std::trunc(sum + 0.5)), 0L, 65535L);
            long top = *std::max_element(p.begin(), p.end());
            if (r > top) r = top;
            EXPECT_NEAR(volume.GetAt(v % W, v / W, k), r, 1) << "output " << k << " voxel " << v;
        }
    }
    // the named extremes, exactly: the plateau's overshoot is cut, the trough's undershoot floored
    EXPECT_EQ(volume.GetAt(1, 0, 5), 1000);
    EXPECT_EQ(volume.GetAt(2, 0, 5), 0);
    // the first and last gaps are linear
    EXPECT_EQ(volume.GetAt(0, 0, 1), (Value(0, 0) + Value(1, 0) + 1) / 2);
    EXPECT_EQ(volume.GetAt(0, 0, 13), (Value(6, 0) + Value(7, 0) + 1) / 2);
}

// CubicInterpolate sums the float products in its own order, truncates without rounding, floors
// at 0 and does not cut overshoots.
TEST(CubicSlices, CubicInterpolateGivesTheKernelsValues) {
    CkvVolume volume(W, H, 0, 0, 1.0, 12);
    Stack(volume);
    volume.m_sliceSpacing = 2.0;
    ASSERT_EQ(volume.CubicInterpolate(1.0), 1.0);
    ASSERT_EQ(volume.m_depth, 15u);
    const float t = 0.5f;
    const float w0 = Kernel(1 + t), w1 = Kernel(t), w2 = Kernel(1 - t), w3 = Kernel(2 - t);
    for (int gap = 1; gap <= kSlices - 3; ++gap) {
        for (unsigned v = 0; v < W * H; ++v) {
            auto p = Around(gap - 1, v);
            float sum = ((p[1] * w1 + p[0] * w0) + p[2] * w2) + p[3] * w3;
            long r = std::max(0L, static_cast<long>(std::trunc(sum)));
            EXPECT_NEAR(volume.GetAt(v % W, v / W, 2 * gap + 1), r, 1) << "gap " << gap << " voxel " << v;
        }
    }
    EXPECT_GT(volume.GetAt(1, 0, 5), 1000) << "an overshoot stays";
    EXPECT_EQ(volume.GetAt(2, 0, 5), 0);
}
