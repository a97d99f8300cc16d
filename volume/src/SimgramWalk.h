// The ray walk of the projections: two cursors start at the entry and the exit voxel and meet in
// the middle with 3-D Bresenham stepping on the major axis, reducing the table values of the
// voxels they pass to a 64-bit sum or to their maximum.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace cubedata {

// Iterations of each cursor for a major-axis length: the step cuts samples by itself.
inline int WalkIterations(int length, int step) {
    if (step <= 1) return (2 * length) >> 2;
    if (step == 2) return (2 * length) >> 3;
    return (2 * length) / 12;
}

template <int Major>
std::int64_t WalkLine(const std::uint32_t* table, int step, const int from[3], const int to[3], const int inc[3],
                      int rowLength, int sliceLength, const std::uint16_t* voxels, int mip) {
    constexpr int A = (Major + 1) % 3, B = (Major + 2) % 3;
    int delta[3];
    for (int i = 0; i < 3; ++i) delta[i] = std::abs(to[i] - from[i]);
    const int dm = delta[Major];
    int eA = 2 * delta[A] - dm, eB = 2 * delta[B] - dm;
    const int upA = 2 * delta[A] - 2 * dm, flatA = 2 * delta[A];
    const int upB = 2 * delta[B] - 2 * dm, flatB = 2 * delta[B];
    const std::ptrdiff_t axis[3] = {1, rowLength, sliceLength};
    // The increments are element strides already; recover the per-axis element moves.
    const std::ptrdiff_t moveM = inc[Major], moveA = inc[A], moveB = inc[B];
    std::ptrdiff_t f = from[0] * axis[0] + from[1] * axis[1] + static_cast<std::ptrdiff_t>(from[2]) * axis[2];
    std::ptrdiff_t b = to[0] * axis[0] + to[1] * axis[1] + static_cast<std::ptrdiff_t>(to[2]) * axis[2];
    const int n = WalkIterations(dm, step);
    if (mip) {
        std::uint32_t top = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint32_t u = table[voxels[f]], v = table[voxels[b]];
            if (u > top) top = u;
            if (v > top) top = v;
            if (top == 255) break;
            f += moveM;
            b -= moveM;
            if (eA >= 0) {
                f += moveA;
                b -= moveA;
                eA += upA;
            } else {
                eA += flatA;
            }
            if (eB >= 0) {
                f += moveB;
                b -= moveB;
                eB += upB;
            } else {
                eB += flatB;
            }
        }
        return top;
    }
    std::int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += table[voxels[f]];
        sum += table[voxels[b]];
        f += moveM;
        b -= moveM;
        if (eA >= 0) {
            f += moveA;
            b -= moveA;
            eA += upA;
        } else {
            eA += flatA;
        }
        if (eB >= 0) {
            f += moveB;
            b -= moveB;
            eB += upB;
        } else {
            eB += flatB;
        }
    }
    return sum;
}

inline std::int64_t WalkAlong(int major, const std::uint32_t* table, int step, const int from[3], const int to[3],
                              const int inc[3], int rowLength, int sliceLength, const std::uint16_t* voxels,
                              int mip) {
    switch (major) {
    case 0: return WalkLine<0>(table, step, from, to, inc, rowLength, sliceLength, voxels, mip);
    case 1: return WalkLine<1>(table, step, from, to, inc, rowLength, sliceLength, voxels, mip);
    default: return WalkLine<2>(table, step, from, to, inc, rowLength, sliceLength, voxels, mip);
    }
}

}  // namespace cubedata
