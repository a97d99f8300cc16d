/*
 * Cuts a flat slice through the volume of a context. The plane is a unit normal with an offset in
 * m_plane plus two unit axes within it, all in projection space; GeneratePixelData turns them by
 * the context's m_T into voxel positions and fills m_pixels. Create comes first because it sets
 * the plane and the context. Turning the plane or setting the step refreshes the stack position
 * through UpdateMPR, whereas OffsetPlane does not. The outline methods cut the crop box's
 * projected edges with the plane and test a device point against the resulting polygon.
 */
#include "korvia/volume/VolumeMPR.h"

#include <algorithm>
#include <cmath>

#include "Matrix3.h"

using namespace cubedata;

namespace {

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The crop box's edges in the order the outline walk uses.
void CropEdges(const CkvVolumeContext& c, float edges[12][2][3]) {
    const float x0 = c.m_cropMax[0], y0 = c.m_cropMax[1], z0 = c.m_cropMax[2];
    const float x1 = c.m_cropMin[0], y1 = c.m_cropMin[1], z1 = c.m_cropMin[2];
    const float e[12][2][3] = {
        {{x0, y0, z0}, {x0, y0, z1}}, {{x0, y0, z1}, {x0, y1, z1}}, {{x0, y1, z1}, {x0, y1, z0}},
        {{x0, y1, z0}, {x0, y0, z0}}, {{x0, y0, z0}, {x1, y0, z0}}, {{x1, y0, z0}, {x1, y0, z1}},
        {{x1, y0, z1}, {x1, y1, z1}}, {{x1, y1, z1}, {x1, y1, z0}}, {{x1, y1, z0}, {x1, y0, z0}},
        {{x0, y0, z1}, {x1, y0, z1}}, {{x0, y1, z1}, {x1, y1, z1}}, {{x0, y1, z0}, {x1, y1, z0}}};
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 3; ++j) edges[i][k][j] = e[i][k][j];
}

// Cosine of the angle between two integer vectors; 2 (never chosen) for a zero vector.
float Cosine(long long ax, long long ay, long long bx, long long by) {
    const long long la = ax * ax + ay * ay, lb = bx * bx + by * by;
    if (la == 0 || lb == 0) return 2.0f;
    return static_cast<float>(ax * bx + ay * by) /
           (std::sqrt(static_cast<float>(la)) * std::sqrt(static_cast<float>(lb)));
}

}  // namespace

void CkvVolumeMPR::CopyFrom(const CkvVolumeMPR& o) {
    m_rows = o.m_rows;
    m_columns = o.m_columns;
    // The image is not copied: the target needs its own GeneratePixelData call, although m_rows
    // and m_columns already match the source. Both objects then use the same context.
    m_pixels.reset();
    m_outlineColor = o.m_outlineColor;
    m_outlineWidth = o.m_outlineWidth;
    m_stackPosition = o.m_stackPosition;
    m_stackSize = o.m_stackSize;
    std::copy(o.m_reserved, o.m_reserved + 3, m_reserved);
    m_stackStep = o.m_stackStep;
    std::copy(o.m_plane, o.m_plane + 4, m_plane);
    std::copy(o.m_xAxis, o.m_xAxis + 3, m_xAxis);
    std::copy(o.m_yAxis, o.m_yAxis + 3, m_yAxis);
    CopyMatrix(o.m_rotation, m_rotation);
    m_context = o.m_context;
}

CkvVolumeMPR& CkvVolumeMPR::operator=(const CkvVolumeMPR& other) {
    // Without the test, assigning an object to itself would drop its own pixels.
    if (this != &other) CopyFrom(other);
    return *this;
}

void CkvVolumeMPR::Create(CkvVolumeContext* context) {
    m_context = context;
    m_outlineColor = 0x0000FFFF;
    m_outlineWidth = 1;
    std::fill(m_reserved, m_reserved + 3, 0.0f);
    const float plane[4] = {0, 0, -1, 0}, x[3] = {1, 0, 0}, y[3] = {0, -1, 0};
    std::copy(plane, plane + 4, m_plane);
    std::copy(x, x + 3, m_xAxis);
    std::copy(y, y + 3, m_yAxis);
    Identity(m_rotation);
    m_rows = m_columns = context ? context->m_R : 0;
}

// The plane's point nearest the origin. This needs a unit normal: plane (0, 0, -1, 5) gives (0, 0,
// 5), and -5 + 5 = 0 confirms that it lies on the plane.
void CkvVolumeMPR::Centre(float o[3]) const {
    for (int i = 0; i < 3; ++i) o[i] = -m_plane[3] * m_plane[i];
}

void CkvVolumeMPR::GetCoefficients(float abc[3], float& d, int) const {
    std::copy(m_plane, m_plane + 3, abc);
    d = m_plane[3];
}

// Just the part of v along the normal counts. For plane (0, 0, -1, 5) and v = (3, 4, 2) the moved
// point is (3, 4, 7) and the offset becomes 7.
void CkvVolumeMPR::OffsetPlane(const float v[3]) {
    float o[3];
    Centre(o);
    for (int i = 0; i < 3; ++i) o[i] += v[i];
    m_plane[3] = -Dot(m_plane, o);
}

void CkvVolumeMPR::TransformPlane(const float m[3][3]) {
    float o[3], n[3], x[3], y[3];
    // Taken before the normal changes: the turn is about this point, and the new offset is worked
    // out so that the turned plane still passes through it.
    Centre(o);
    RowTimes(m_plane, m, n);
    RowTimes(m_xAxis, m, x);
    RowTimes(m_yAxis, m, y);
    std::copy(n, n + 3, m_plane);
    std::copy(x, x + 3, m_xAxis);
    std::copy(y, y + 3, m_yAxis);
    m_plane[3] = -Dot(m_plane, o);
    UpdateMPR();
}

void CkvVolumeMPR::RotatePlaneX(int degrees) {
    float r[3][3], p[3][3];
    RotationX(degrees, r);
    TransformPlane(r);
    // TransformPlane leaves m_rotation alone, so the same turn is added here for
    // GetOrientationVectors. It goes on the right to match the row vectors that TransformPlane
    // multiplies.
    MultiplyMatrix(m_rotation, r, p);
    CopyMatrix(p, m_rotation);
}

void CkvVolumeMPR::RotatePlaneY(int degrees) {
    float r[3][3], p[3][3];
    RotationY(degrees, r);
    TransformPlane(r);
    MultiplyMatrix(m_rotation, r, p);
    CopyMatrix(p, m_rotation);
}

// Corners of a square of side 2 x m_R round Centre: the image starts at c1, its first row runs
// towards c2 and its first column towards c3.
void CkvVolumeMPR::GetCorners(float c1[3], float c2[3], float c3[3], float c4[3]) const {
    float o[3];
    Centre(o);
    const float R = m_context ? static_cast<float>(m_context->m_R) : 0.0f;
    for (int i = 0; i < 3; ++i) {
        c1[i] = o[i] - R * m_xAxis[i] - R * m_yAxis[i];
        c2[i] = o[i] + R * m_xAxis[i] - R * m_yAxis[i];
        c3[i] = o[i] - R * m_xAxis[i] + R * m_yAxis[i];
        c4[i] = o[i] + R * m_xAxis[i] + R * m_yAxis[i];
    }
}

// Takes the signed distances of the crop box's corners from the plane and divides their range into
// steps. With distances from -130 to 70 and a step of 5, size is 40 and position is int(0.5 + 130
// x 40 / 200) = 26. Positions run from 0 to size, both included. If the plane misses the box, 0 is
// returned and both outputs keep their values.
int CkvVolumeMPR::GetStackInfo(int& position, int& size) const {
    if (!m_context || !(m_stackStep > 0.0f)) return 0;
    float corners[8][3];
    m_context->GetBoundingBoxCorners(corners, 1);
    float lo = 0, hi = 0;
    for (int i = 0; i < 8; ++i) {
        float p[3];
        m_context->Volume2Projection(corners[i], p, m_context->m_T);
        float d = Dot(m_plane, p) + m_plane[3];
        if (i == 0 || d < lo) lo = d;
        if (i == 0 || d > hi) hi = d;
    }
    if (std::isnan(lo) || std::isnan(hi) || lo > 0 || hi < 0) return 0;
    const float range = hi - lo;
    const int n = static_cast<int>(range / m_stackStep + 0.5f);
    int pos = range > 0.0f ? static_cast<int>(0.5f - lo * n / range) : 0;
    pos = std::clamp(pos, 0, n);
    position = pos;
    size = n;
    return 1;
}

void CkvVolumeMPR::UpdateMPR() { GetStackInfo(m_stackPosition, m_stackSize); }

void CkvVolumeMPR::SetStackStep(double millimetres) {
    // Turns millimetres into the pixel units of the plane: 2.5 at a spacing of 0.5 is 5. Without a
    // spacing the step is 0, for which GetStackInfo returns 0 and the old position stays.
    const double spacing = m_context && m_context->m_volume ? m_context->m_volume->m_pixelSpacing : 0.0;
    m_stackStep = spacing > 0.0 ? static_cast<float>(millimetres / spacing) : 0.0f;
    UpdateMPR();
}

int CkvVolumeMPR::SetCurrentStackPos(int n) {
    // The context may have been turned or cropped since the last update.
    UpdateMPR();
    if (n > m_stackSize || n < 0) return 0;
    // Raising the offset lowers the position, hence current minus wanted: going from 26 to 30 with
    // a step of 5 lowers the offset by 20.
    m_plane[3] += static_cast<float>((m_stackPosition - n) * m_stackStep);
    m_stackPosition = n;
    return 1;
}

// Fills m_pixels with voxel values, and with 0 outside the crop box. Each path returns 1, so the
// result does not tell whether there is an image; without voxels the earlier one stays.
int CkvVolumeMPR::GeneratePixelData(int interpolate) {
    if (!m_context || !m_context->m_volume || !m_context->m_volume->m_voxels) return 1;
    const CkvVolumeContext& ctx = *m_context;
    const CkvVolume& vol = *ctx.m_volume;
    float c1[3], c2[3], c3[3], c4[3];
    GetCorners(c1, c2, c3, c4);
    float down[3], across[3];
    for (int i = 0; i < 3; ++i) {
        down[i] = c3[i] - c1[i];
        across[i] = c2[i] - c1[i];
    }
    const int H = static_cast<int>(VectorLength(down));
    const int W = static_cast<int>(VectorLength(across));
    if (H <= 0 || W <= 0) {
        m_pixels.reset();
        m_rows = m_columns = 0;
        return 1;
    }
    float r[3], c[3];
    for (int i = 0; i < 3; ++i) {
        r[i] = down[i] / H;
        c[i] = across[i] / W;
    }
    float s[3], cs[3], rs[3];
    RowTimes(c1, ctx.m_T, s);
    RowTimes(c, ctx.m_T, cs);
    RowTimes(r, ctx.m_T, rs);
    const std::size_t count = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    // m_madeIn and m_madeCapacity describe the buffer allocated here. If m_pixels now holds a
    // different one, its size is unknown, so a new buffer is made. The old one is released first
    // to keep peak memory down.
    if (!m_pixels || m_pixels.get() != m_madeIn || m_madeCapacity < count) {
        m_pixels.reset();
        m_pixels.reset(new std::uint16_t[count]);
        m_madeIn = m_pixels.get();
        m_madeCapacity = count;
    }

    float half[3], lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        // Moves the centred box to voxel indices: for width 512 m_boxMax is 255, so half is 256
        // and -256..255 becomes 0..511.
        half[i] = ctx.m_boxMax[i] + 1.0f;
        s[i] += half[i];
        lo[i] = ctx.m_cropMin[i] + half[i];
        hi[i] = ctx.m_cropMax[i] + half[i];
    }
    const double f = ctx.m_zScale > 0.0f ? ctx.m_zScale : 1.0f;
    const bool lerp = interpolate != 0 && f != 1.0;
    const int width = static_cast<int>(vol.m_width), height = static_cast<int>(vol.m_height);
    const int depth = static_cast<int>(vol.m_depth);
    const std::size_t rowStride = static_cast<std::size_t>(width);
    const std::size_t sliceStride = rowStride * static_cast<std::size_t>(height);

    // Points in voxel units (depth in slices), fixed point with 32 fraction bits: every row starts
    // where the plane puts it (start + row x row step, in double), and a row's columns add an exact
    // integer step, so no rounding carries from one point to the next. The bounds (crop box and
    // volume, a crop face counting as inside) become integer ones, and each row's columns inside
    // them are one run found by division: the run is sampled with no test at all.
    constexpr double kOne = 4294967296.0;
    const double scale[3] = {1.0, 1.0, 1.0 / f};
    const double extent[3] = {static_cast<double>(width), static_cast<double>(height), static_cast<double>(depth)};
    std::int64_t step[3], low[3], high[3];
    double origin[3], rowStep[3];
    bool empty = width <= 0 || height <= 0 || depth <= 0;
    for (int t = 0; t < 3; ++t) {
        origin[t] = static_cast<double>(s[t]) * scale[t];
        rowStep[t] = static_cast<double>(rs[t]) * scale[t];
        step[t] = std::llround(static_cast<double>(cs[t]) * scale[t] * kOne);
        const double a = std::max(std::ceil(static_cast<double>(lo[t]) * scale[t] * kOne), 0.0);
        // The - 1.0 keeps the upper bound just below the volume's edge, so the whole part of a
        // position is at most extent - 1.
        const double b = std::min(std::floor(static_cast<double>(hi[t]) * scale[t] * kOne), extent[t] * kOne - 1.0);
        // a crop box or plane too far out for the arithmetic draws nothing
        if (!(a <= b) || !(std::fabs(origin[t]) < 0x1p20 && std::fabs(rowStep[t]) < 0x1p10)) empty = true;
        // A double outside the 64-bit range has no defined conversion, so none is made once empty
        // is set.
        low[t] = empty ? 0 : static_cast<std::int64_t>(a);
        high[t] = empty ? 0 : static_cast<std::int64_t>(b);
    }
    const std::uint16_t* voxels = vol.m_voxels.get();
    // Where each row's run starts and its columns inside the bounds.
    struct Run {
        std::int64_t at[3], first, last;
    };
    auto runOf = [&](int row) {
        Run r{};
        r.first = 0;
        r.last = empty ? 0 : W;
        for (int t = 0; t < 3; ++t) {
            r.at[t] = std::llround((origin[t] + row * rowStep[t]) * kOne);
            // the columns c with low <= at + c step <= high
            const std::int64_t d = step[t];
            if (d == 0) {
                if (r.at[t] < low[t] || r.at[t] > high[t]) r.last = 0;
                continue;
            }
            // For example, low 0, high 9, start 12 and step -5 give from = 3, to = 12 and m = 5,
            // hence c0 = 1 and c1 = 2: the positions 7 and 2.
            const std::int64_t m = d > 0 ? d : -d;
            const std::int64_t from = d > 0 ? low[t] - r.at[t] : r.at[t] - high[t];
            const std::int64_t to = d > 0 ? high[t] - r.at[t] : r.at[t] - low[t];
            // ceil(from / m) and floor(to / m) for either sign
            const std::int64_t c0 = from > 0 ? (from + m - 1) / m : -((-from) / m);
            const std::int64_t c1 = to >= 0 ? to / m : -((-to + m - 1) / m);
            r.first = std::max(r.first, c0);
            r.last = std::min(r.last, c1 + 1);
        }
        // An empty run ends with first equal to last, so the two fills in the band loop cover the
        // whole line.
        r.first = std::clamp<std::int64_t>(r.first, 0, W);
        r.last = std::clamp<std::int64_t>(r.last, r.first, W);
        return r;
    };
    // The columns [c0, c1) of one row's run. The voxels some columns ahead are asked for early:
    // nearly every one is a new line of the volume, and the processor alone keeps too few reads in
    // flight. A request past the run is a hint only: the processor drops it, nothing is read.
    constexpr std::int64_t kAhead = 24;
    const auto first = reinterpret_cast<std::uintptr_t>(voxels);
    auto sample = [&](const Run& r, std::uint16_t* line, std::int64_t c0, std::int64_t c1) {
        std::int64_t x = r.at[0] + c0 * step[0], y = r.at[1] + c0 * step[1], z = r.at[2] + c0 * step[2];
        std::int64_t xa = x + kAhead * step[0], ya = y + kAhead * step[1], za = z + kAhead * step[2];
        auto offset = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
            return sliceStride * static_cast<std::size_t>(k >> 32) + rowStride * static_cast<std::size_t>(j >> 32) +
                   static_cast<std::size_t>(i >> 32);
        };
        for (std::int64_t col = c0; col < c1; ++col) {
            // Computed as an integer, with 2 bytes per voxel, because the position may lie outside
            // the volume, where a pointer must not be formed.
            const std::uintptr_t ahead = first + 2 * offset(xa, ya, za);
            __builtin_prefetch(reinterpret_cast<const void*>(ahead));
            const std::uint16_t* v = voxels + offset(x, y, z);
            std::uint16_t value = v[0];
            if (lerp) {
                __builtin_prefetch(reinterpret_cast<const void*>(ahead + 2 * sliceStride));
                // The last slice has no successor to blend with and is taken as it is. Elsewhere
                // the low 32 bits of z are the weight: z = 10.25 with values 100 and 200 gives
                // 125.
                if (static_cast<int>(z >> 32) < depth - 1) {
                    const int a = v[0], b = v[sliceStride];
                    const float w = static_cast<float>(static_cast<std::uint32_t>(z)) * 0x1p-32f;
                    value = static_cast<std::uint16_t>(static_cast<int>(static_cast<float>(a) + static_cast<float>(b - a) * w));
                }
            }
            line[col] = value;
            x += step[0], y += step[1], z += step[2];
            xa += step[0], ya += step[1], za += step[2];
        }
    };
    // Bands of rows taken a strip of columns at a time: the voxels one row reads, the next rows
    // read again while they are still in the nearest cache.
    constexpr int kBandRows = 16;
    constexpr std::int64_t kStrip = 128;
    Run runs[kBandRows];
    for (int top = 0; top < H; top += kBandRows) {
        const int rows = std::min(kBandRows, H - top);
        std::int64_t from = W, to = 0;
        for (int i = 0; i < rows; ++i) {
            runs[i] = runOf(top + i);
            std::uint16_t* line = m_pixels.get() + static_cast<std::size_t>(top + i) * static_cast<std::size_t>(W);
            std::fill(line, line + runs[i].first, std::uint16_t{0});
            std::fill(line + runs[i].last, line + W, std::uint16_t{0});
            if (runs[i].first < runs[i].last) {
                from = std::min(from, runs[i].first);
                to = std::max(to, runs[i].last);
            }
        }
        for (std::int64_t c = from; c < to; c += kStrip)
            for (int i = 0; i < rows; ++i) {
                const std::int64_t c0 = std::max(c, runs[i].first), c1 = std::min(c + kStrip, runs[i].last);
                if (c0 < c1)
                    sample(runs[i], m_pixels.get() + static_cast<std::size_t>(top + i) * static_cast<std::size_t>(W),
                           c0, c1);
            }
    }
    m_rows = H;
    m_columns = W;
    return 1;
}

// Row 0 of m_rotation and the negated row 1 are the turned forms of the starting axes (1, 0, 0)
// and (0, -1, 0). The sign of z is then flipped, as in GetPatientPosition.
void CkvVolumeMPR::GetOrientationVectors(float row[3], float column[3]) const {
    row[0] = m_rotation[0][0];
    row[1] = m_rotation[0][1];
    row[2] = -m_rotation[0][2];
    column[0] = -m_rotation[1][0];
    column[1] = -m_rotation[1][1];
    column[2] = m_rotation[1][2];
}

void CkvVolumeMPR::GetPatientPosition(float position[3]) const {
    float c1[3], c2[3], c3[3], c4[3];
    GetCorners(c1, c2, c3, c4);
    position[0] = c1[0];
    position[1] = c1[1];
    position[2] = -c1[2];
}

// Solves n . (o + t d) + offset = 0 for t. A negative t is accepted, so a plane behind the origin
// is hit too, and d need not have unit length.
int CkvVolumeMPR::RayPlaneIntersect(const float o[3], const float d[3], float hit[3]) const {
    const float den = Dot(m_plane, d);
    if (den == 0.0f) return 0;
    const float t = -(Dot(m_plane, o) + m_plane[3]) / den;
    for (int i = 0; i < 3; ++i) hit[i] = o[i] + t * d[i];
    return 1;
}

int CkvVolumeMPR::RayMPRIntersect(const float o[3], const float d[3], const float upper[3], const float lower[3],
                                  float hit[3]) const {
    float p[3];
    if (!RayPlaneIntersect(o, d, p)) return 0;
    for (int i = 0; i < 3; ++i)
        if (!(lower[i] <= p[i] && p[i] <= upper[i])) return 0;
    std::copy(p, p + 3, hit);
    return 1;
}

// Unlike RayPlaneIntersect this stops at the ends: u has unit length, so t is a distance and must
// lie within 0..len. For a = (0, 0, 0), b = (0, 0, 10) and plane (0, 0, -1, 4), t is 4.
int CkvVolumeMPR::LinePlaneIntersect(const float a[3], const float b[3], float hit[3]) const {
    float u[3];
    for (int i = 0; i < 3; ++i) u[i] = b[i] - a[i];
    const float len = VectorLength(u);
    if (!(len > 0.0f)) return 0;
    for (float& v : u) v /= len;
    const float den = Dot(m_plane, u);
    if (den == 0.0f) return 0;
    const float t = -(Dot(m_plane, a) + m_plane[3]) / den;
    if (t > len || t < 0) return 0;
    for (int i = 0; i < 3; ++i) hit[i] = a[i] + t * u[i];
    return 1;
}

void CkvVolumeMPR::GetPlaneBoxIntersectionPoints(CkvPoint points[6], int& count) const {
    count = 0;
    if (!m_context) return;
    float edges[12][2][3];
    CropEdges(*m_context, edges);
    int found = 0;
    for (int e = 0; e < 12; ++e) {
        float a[3], b[3], hit[3];
        m_context->Volume2Projection(edges[e][0], a, m_context->m_T);
        m_context->Volume2Projection(edges[e][1], b, m_context->m_T);
        // A plane through a corner meets several edges there, so the same point can be found more
        // than once; the limit of 6 protects the caller's array.
        if (!LinePlaneIntersect(a, b, hit) || found >= 6) continue;
        points[found++] = CkvPoint{static_cast<int>(hit[0] + 0.5f), static_cast<int>(hit[1] + 0.5f)};
    }
    if (found < 3) return;
    count = found;

    // The widest angle seen from a vertex picks its neighbour on the convex outline.
    float best = 1.0f;
    int pick = -1;
    // From (0, 0), (10, 10), (10, 0), (0, 10) the last two make the widest angle at point 0, so
    // (0, 10) moves to index 1.
    for (int a = 1; a < count - 1; ++a)
        for (int k = a + 1; k < count; ++k) {
            const float cosine = Cosine(points[a].x - points[0].x, points[a].y - points[0].y,
                                        points[k].x - points[0].x, points[k].y - points[0].y);
            if (cosine < best) {
                best = cosine;
                pick = k;
            }
        }
    if (pick > 0) std::swap(points[pick], points[1]);
    // Each pass fixes point i + 1 as the one at the widest angle to the edge just walked; the last
    // point needs no choice. The example ends as (0, 0), (0, 10), (10, 10), (10, 0).
    for (int i = 1; i <= count - 3; ++i) {
        best = 1.0f;
        pick = -1;
        const long long bx = points[i - 1].x - points[i].x, by = points[i - 1].y - points[i].y;
        for (int k = i + 1; k < count; ++k) {
            const float cosine = Cosine(points[k].x - points[i].x, points[k].y - points[i].y, bx, by);
            if (cosine < best) {
                best = cosine;
                pick = k;
            }
        }
        if (pick > 0) std::swap(points[pick], points[i + 1]);
    }
}

// Reports a point near the outline, not one well inside it. The limit is 10 projection units,
// compared as a square, so on screen it grows with the zoom. A negative distance means that the
// point does not fall beside that edge.
int CkvVolumeMPR::IsOverMPRPlane(const CkvPoint& device) const {
    if (!m_context) return 0;
    CkvPoint q;
    m_context->DC2Projection(device, q);
    CkvPoint points[6];
    int count = 0;
    GetPlaneBoxIntersectionPoints(points, count);
    if (count < 1) return 0;
    for (int i = 0; i < count; ++i) {
        const CkvPoint& a = points[i];
        const CkvPoint& b = points[(i + 1) % count];
        const double d = kvEdgeDistanceSquared(a.x, a.y, b.x, b.y, q.x, q.y);
        if (d >= 0.0 && d < 100.0) return 1;
    }
    return 0;
}
