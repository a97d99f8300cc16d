/*
 * Holds the view onto a volume as a box centred on the origin, a rotation, a zoom and a window
 * rectangle, and converts points between the spaces they define. m_T takes row vectors from
 * projection space to volume space and its inverse brings them back, so the ray tests carry points
 * into the volume, cut the axis-aligned crop box there and return through Volume2Projection.
 * Device points pass through the largest centred square of the rectangle. Initialize has to run
 * first, since it derives the box, m_R and the starting rotation that the other methods read.
 */
#include "korvia/volume/VolumeContext.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Matrix3.h"

using namespace cubedata;

namespace {

constexpr double kToDegrees = 180.0 / 3.1415926535;

void Subtract(const float a[3], const float b[3], float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

// d = (b - a) / |b - a|; false for a zero-length direction.
bool UnitDirection(const float a[3], const float b[3], float d[3]) {
    Subtract(b, a, d);
    float len = VectorLength(d);
    if (!(len > 0.0f)) return false;
    for (int i = 0; i < 3; ++i) d[i] /= len;
    return true;
}

// Corners 0 to 3 go round the face at hi x and 4 to 7 round the face at lo x in the same order;
// kEdges depends on this numbering.
void Corners(const float hi[3], const float lo[3], float c[8][3]) {
    const float x0 = hi[0], y0 = hi[1], z0 = hi[2], x1 = lo[0], y1 = lo[1], z1 = lo[2];
    const float corners[8][3] = {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0},
                                 {x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) c[i][k] = corners[i][k];
}

constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5},
                               {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};

}  // namespace

// For each axis this finds where the ray meets the near and the far plane, then takes the latest
// entry and the earliest exit. With a box from -10 to 10, origin (-30, 0, 0) and direction (1, 0,
// 0), x gives 20 and 40, so entry is (-10, 0, 0) and exit (10, 0, 0). An origin strictly inside
// the box returns false. On a miss entry and exit are left untouched.
bool kvRayBoxIntersect(const float lo[3], const float hi[3], const float o[3], const float d[3], float entry[3],
                       float exit[3]) {
    float tEnter[3], tExit[3], enterPlane[3] = {0, 0, 0}, exitPlane[3];
    for (int i = 0; i < 3; ++i) {
        if (o[i] <= lo[i] && d[i] != 0.0f) {
            enterPlane[i] = lo[i];
            exitPlane[i] = hi[i];
            tEnter[i] = (lo[i] - o[i]) / d[i];
            tExit[i] = (hi[i] - o[i]) / d[i];
        } else if (o[i] >= hi[i] && d[i] != 0.0f) {
            enterPlane[i] = hi[i];
            exitPlane[i] = lo[i];
            tEnter[i] = (hi[i] - o[i]) / d[i];
            tExit[i] = (lo[i] - o[i]) / d[i];
        } else if (d[i] != 0.0f) {
            // Between the planes there is nothing to enter, and -1 keeps this axis from winning
            // over one with a real entry at t >= 0.
            tEnter[i] = -1.0f;
            exitPlane[i] = d[i] > 0 ? hi[i] : lo[i];
            tExit[i] = (exitPlane[i] - o[i]) / d[i];
        } else {
            tEnter[i] = -1.0f;
            exitPlane[i] = hi[i];
            tExit[i] = FLT_MAX;
        }
    }
    int e = 0, x = 0;
    for (int i = 1; i < 3; ++i) {
        if (tEnter[i] > tEnter[e]) e = i;
        if (tExit[i] < tExit[x]) x = i;
    }
    if (!(tEnter[e] >= 0.0f)) return false;
    float in[3], out[3];
    for (int j = 0; j < 3; ++j) {
        if (j == e) {
            // Taken from the plane itself, so that rounding cannot move the point off the face.
            in[j] = enterPlane[j];
        } else {
            in[j] = o[j] + d[j] * tEnter[e];
            if (in[j] < lo[j] || in[j] > hi[j]) return false;
        }
    }
    for (int j = 0; j < 3; ++j) {
        if (j == x)
            out[j] = exitPlane[j];
        else
            out[j] = std::clamp(o[j] + d[j] * tExit[x], lo[j], hi[j]);
    }
    for (int j = 0; j < 3; ++j) {
        entry[j] = in[j];
        exit[j] = out[j];
    }
    return true;
}

// Squared distance from p to the segment, or -1 when the segment has no length or the foot of the
// perpendicular falls beyond an end. For (0, 0)-(10, 0) and p = (5, 3) the cross product is 30,
// giving 900 / 100 = 9; p = (12, 3) gives -1. Test the sign before comparing with a limit.
double kvEdgeDistanceSquared(int x1, int y1, int x2, int y2, int px, int py) {
    long long dx = x2 - x1, dy = y2 - y1;
    if (dx == 0 && dy == 0) return -1.0;
    if ((static_cast<long long>(px) - x1) * dx + (static_cast<long long>(py) - y1) * dy < 0) return -1.0;
    if ((static_cast<long long>(x2) - px) * dx + (static_cast<long long>(y2) - py) * dy < 0) return -1.0;
    long long cross = (static_cast<long long>(py) - y1) * dx - (static_cast<long long>(px) - x1) * dy;
    return static_cast<double>(cross) * static_cast<double>(cross) / static_cast<double>(dx * dx + dy * dy);
}

CkvVolumeContext::~CkvVolumeContext() = default;

// Lengths are in units of the pixel spacing, so depth is stretched by m_zScale. A 512 x 512 x 100
// volume with pixel spacing 0.5 and slice spacing 2 has m_zScale 4 and a box from (-256, -256,
// -200) to (255, 255, 199).
void CkvVolumeContext::Initialize(CkvVolume* v, const CkvRect& r) {
    m_volume = v;
    m_rect = r;
    m_zScale = static_cast<float>(v->m_sliceSpacing / v->m_pixelSpacing);
    if (!(m_zScale > 0.0f) || !std::isfinite(m_zScale)) m_zScale = 1.0f;  // spacings not set yet
    const float halfDepth = static_cast<float>(v->m_depth * m_zScale * 0.5);
    m_boxMax[0] = static_cast<float>(static_cast<int>(v->m_width >> 1) - 1);
    m_boxMax[1] = static_cast<float>(static_cast<int>(v->m_height >> 1) - 1);
    m_boxMax[2] = halfDepth - 1.0f;
    m_boxMin[0] = -static_cast<float>(v->m_width >> 1);
    m_boxMin[1] = -static_cast<float>(v->m_height >> 1);
    m_boxMin[2] = -halfDepth;
    const float sum = m_boxMax[0] * m_boxMax[0] + m_boxMax[1] * m_boxMax[1] + m_boxMax[2] * m_boxMax[2];
    // Half the box diagonal, cut to an integer and then made even: 411.9 in the example becomes
    // 411 and then 412.
    m_R = static_cast<int>(std::sqrt(sum));
    if (m_R % 2) ++m_R;

    m_xRotation = m_yRotation = m_zRotation = 0;
    for (float& c : m_projectionCorner) c = static_cast<float>(-m_R);
    const float view[3] = {0, 0, 1}, sx[3] = {1, 0, 0}, sy[3] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        m_viewDirection[i] = view[i];
        m_screenX[i] = sx[i];
        m_screenY[i] = sy[i];
    }
    Identity(m_orientationVectors);
    Identity(m_T);
    Identity(m_orientationMatrix);
    m_orientation = v->m_orientation;
    // The rotation setters add to what is there, so the zero angles and the identity in m_T must
    // be in place before these calls.
    SetXRotation(180);
    SetYRotation(0);
    SetZRotation(0);
    m_zoom = 1.0f;
    m_rotationChanged = 1;
    m_windowLevelChanged = 1;
    for (int i = 0; i < 3; ++i) {
        m_cropMax[i] = m_boxMax[i];
        m_cropMin[i] = m_boxMin[i];
    }
    m_rectChanged = 0;
    m_zoomChanged = 0;
    m_rotateMode = 0;
    m_invert = 0;
    m_reducedVolume.reset();
    m_reducedVolume2.reset();
}

void CkvVolumeContext::SetZoom(float zoom) {
    if (zoom == m_zoom) return;
    m_zoom = zoom <= 0.1f ? 0.1f : zoom;
    m_zoomChanged = 1;
}

void CkvVolumeContext::SetRect(const CkvRect& rect) {
    if (rect == m_rect) return;
    m_rect = rect;
    m_rectChanged = 1;
}

// Makes t = step x t. With row vectors the left factor acts first, so the new turn is about the
// axes of the projection, not those of the volume.
static void TurnOnLeft(const float step[3][3], float t[3][3]) {
    float product[3][3];
    MultiplyMatrix(step, t, product);
    CopyMatrix(product, t);
}

// degrees is an increment: two calls with 90 make a half turn. The running sum takes no account of
// the order of turns about different axes; GetVolumeRotation replaces it with an angle read from
// m_T.
void CkvVolumeContext::SetXRotation(int degrees) {
    m_xRotation = (m_xRotation + degrees) % 360;
    RotationX(degrees, m_xStep);
    TurnOnLeft(m_xStep, m_T);
    m_rotationChanged = 1;
}

void CkvVolumeContext::SetYRotation(int degrees) {
    m_yRotation = (m_yRotation + degrees) % 360;
    RotationY(degrees, m_yStep);
    TurnOnLeft(m_yStep, m_T);
    m_rotationChanged = 1;
}

void CkvVolumeContext::SetZRotation(int degrees) {
    m_zRotation = (m_zRotation + degrees) % 360;
    RotationZ(degrees, m_zStep);
    TurnOnLeft(m_zStep, m_T);
    m_rotationChanged = 1;
}

void CkvVolumeContext::GetTMatrix(float out[3][3]) const {
    CopyMatrix(m_T, out);
    ZeroTinyEntries(out);
}

// Reads the angles back from m_T and stores them over the running sums. Adding 360.5 makes each
// value positive before the cast, so truncation rounds to the nearest degree: -90 gives 270.5 and
// then 270. The clamp keeps asin from returning NaN when rounding pushes the entry just past 1.
void CkvVolumeContext::GetVolumeRotation(int& x, int& y, int& z) {
    y = static_cast<int>(static_cast<float>(std::asin(std::clamp(-m_T[0][2], -1.0f, 1.0f))) * kToDegrees + 360.5);
    const double yRadians = y / kToDegrees;
    if (std::fabs(static_cast<float>(std::cos(yRadians))) > 9.9999997e-6f) {
        x = static_cast<int>(static_cast<float>(std::atan2(m_T[1][2], m_T[2][2])) * kToDegrees + 360.5);
        z = static_cast<int>(static_cast<float>(std::atan2(-m_T[0][1], m_T[0][0])) * kToDegrees + 360.5);
    } else {
        // With y at 90 or 270 degrees the x and z turns share one axis and cannot be told apart,
        // so x carries the whole turn.
        z = 0;
        x = static_cast<int>(static_cast<float>(std::atan2(m_T[1][0], m_T[1][1])) * kToDegrees + 360.5);
    }
    x %= 360;
    y %= 360;
    z %= 360;
    m_xRotation = x;
    m_yRotation = y;
    m_zRotation = z;
}

void CkvVolumeContext::SetOrientation(const float row[3], const float column[3], const float normal[3]) {
    for (int i = 0; i < 3; ++i) {
        m_orientationVectors[0][i] = row[i];
        m_orientationVectors[1][i] = column[i];
        m_orientationVectors[2][i] = normal[i];
    }
    CopyMatrix(m_orientationVectors, m_orientationMatrix);
}

void CkvVolumeContext::SetOrientation(int code) {
    float inverse[3][3];
    bool ok = InvertMatrix(m_orientationMatrix, inverse);
    Identity(m_T);
    m_xRotation = m_yRotation = m_zRotation = 0;
    if (ok) CopyMatrix(inverse, m_T);
    // Negating the four entries that mix z with x or y mirrors z on both sides of the matrix, so a
    // rotation stays a rotation.
    m_T[0][2] = -m_T[0][2];
    m_T[1][2] = -m_T[1][2];
    m_T[2][0] = -m_T[2][0];
    m_T[2][1] = -m_T[2][1];
    SetXRotation(0);
    SetYRotation(0);
    SetZRotation(180);
    switch (code) {
    case 1: SetXRotation(-90); SetZRotation(180); break;
    case 2: SetXRotation(90); break;
    case 3: SetYRotation(-90); SetZRotation(90); break;
    case 4: SetXRotation(90); SetYRotation(90); break;
    case 6: SetYRotation(180); break;
    default: break;
    }
}

namespace {

struct Square {
    float s;
    int offX, offY;
};

Square ShownSquare(const CkvRect& r) {
    const int W = r.Width(), H = r.Height();
    Square q;
    q.s = static_cast<float>(std::min(W, H));
    if (W > H) {
        q.offX = (W - H) / 2;
        q.offY = 0;
    } else {
        q.offX = 0;
        q.offY = (H - W) / 2;
    }
    return q;
}

}  // namespace

// Maps the square to -m_R..m_R with y pointing up, then divides by the zoom. For a rectangle from
// (0, 0) to (800, 600), m_R = 300 and zoom 2, the square starts at x = 100, and device (700, 0)
// gives u = v = 300 and p = (150, 150).
void CkvVolumeContext::DC2Projection(const CkvPoint& d, CkvPoint& p) const {
    const Square q = ShownSquare(m_rect);
    if (!(q.s > 0.0f)) {
        p = CkvPoint{};
        return;
    }
    const float twoR = 2.0f * m_R;
    const int u = static_cast<int>((d.x - m_rect.left - q.offX) * twoR / q.s) - m_R;
    const int v = static_cast<int>((m_rect.bottom - d.y - q.offY) * twoR / q.s) - m_R;
    p.x = static_cast<int>(u / m_zoom);
    p.y = static_cast<int>(v / m_zoom);
}

void CkvVolumeContext::Projection2DC(const CkvPoint& p, CkvPoint& d) const {
    const Square q = ShownSquare(m_rect);
    const int u = static_cast<int>(p.x * m_zoom) + m_R;
    const int v = static_cast<int>(p.y * m_zoom) + m_R;
    const float scale = m_R > 0 ? q.s / (2.0f * m_R) : 0.0f;
    d.x = m_rect.left + q.offX + static_cast<int>(scale * u);
    d.y = m_rect.bottom - q.offY - static_cast<int>(scale * v);
}

void CkvVolumeContext::Volume2Projection(const float in[3], float out[3], const float m[3][3]) const {
    float inverse[3][3];
    if (!InvertMatrix(m, inverse)) Identity(inverse);  // callers pass rotations
    float result[3];
    RowTimes(in, inverse, result);
    for (int i = 0; i < 3; ++i) out[i] = result[i];
}

void CkvVolumeContext::GetBoundingBoxCorners(float corners[8][3], int cropped) const {
    if (cropped)
        Corners(m_cropMax, m_cropMin, corners);
    else
        Corners(m_boxMax, m_boxMin, corners);
}

void CkvVolumeContext::GetProjectionLimits(const float m[3][3], const float a[3], const float b[3], float max[3],
                                           float min[3]) const {
    for (int i = 0; i < 3; ++i) {
        max[i] = static_cast<float>(-m_R);
        min[i] = static_cast<float>(m_R);
    }
    const float corners[8][3] = {{a[0], a[1], a[2]}, {a[0], a[1], b[2]}, {a[0], b[1], a[2]}, {a[0], b[1], b[2]},
                                 {b[0], a[1], a[2]}, {b[0], a[1], b[2]}, {b[0], b[1], a[2]}, {b[0], b[1], b[2]}};
    for (const auto& c : corners) {
        float q[3];
        Volume2Projection(c, q, m);
        for (int i = 0; i < 3; ++i) {
            if (q[i] > max[i]) max[i] = q[i];
            if (q[i] < min[i]) min[i] = q[i];
        }
    }
}

// The corner with the greatest positive depth is taken as hidden behind the box, so the three
// edges meeting there are marked invisible. If no corner has positive depth, farthest stays -1 and
// all twelve edges are visible.
void CkvVolumeContext::ProjectBoundingBox(const float m[3][3], int cropped) {
    std::vector<LINE>& edges = cropped ? m_cropEdges : m_boxEdges;
    if (edges.empty()) edges.resize(12, LINE{0, 0, 0, 0, 0, 1});
    float corners[8][3], projected[8][3];
    GetBoundingBoxCorners(corners, cropped);
    int farthest = -1;
    for (int i = 0; i < 8; ++i) {
        Volume2Projection(corners[i], projected[i], m);
        if (projected[i][2] > 0.0f && (farthest < 0 || projected[i][2] > projected[farthest][2])) farthest = i;
    }
    for (int e = 0; e < 12; ++e) {
        const float* a = projected[kEdges[e][0]];
        const float* b = projected[kEdges[e][1]];
        LINE& line = edges[e];
        line.startX = static_cast<int>(a[0] + 0.5f);
        line.startY = static_cast<int>(a[1] + 0.5f);
        line.endX = static_cast<int>(b[0] + 0.5f);
        line.endY = static_cast<int>(b[1] + 0.5f);
        line.visible = (kEdges[e][0] == farthest || kEdges[e][1] == farthest) ? 0 : 1;
    }
}

// Sends a ray along the depth axis from the mirror image of p at -p[2] towards p. With m_T the
// identity, a crop box from -100 to 100 and p = (0, 0, 150), it enters at -100, and 150 > -100
// returns 1.
int CkvVolumeContext::ProjectionPtBehindBox(const float p[3]) const {
    const float q[3] = {p[0], p[1], -p[2]};
    float a[3], b[3], d[3], entry[3], exit[3];
    RowTimes(q, m_T, a);
    RowTimes(p, m_T, b);
    if (!UnitDirection(a, b, d)) return 0;
    if (!kvRayBoxIntersect(m_cropMin, m_cropMax, a, d, entry, exit)) return 0;
    float back[3];
    Volume2Projection(entry, back, m_T);
    return p[2] > back[2] ? 1 : 0;
}

// p2 gives just the direction, so the box may lie beyond it, but p1 must not be inside the box.
// entry and exit are set only when 1 is returned.
int CkvVolumeContext::GetLineBoxIntersection(const float p1[3], const float p2[3], const float m[3][3],
                                             float entry[3], float exit[3]) const {
    float a[3], b[3], d[3], in[3], out[3];
    RowTimes(p1, m, a);
    RowTimes(p2, m, b);
    if (!UnitDirection(a, b, d)) return 0;
    if (!kvRayBoxIntersect(m_cropMin, m_cropMax, a, d, in, out)) return 0;
    Volume2Projection(in, entry, m);
    Volume2Projection(out, exit, m);
    return 1;
}

// Keeps the maximum of each 4 x 4 x 4 block, so a single bright voxel survives. Up to three
// leftover voxels at the end of an axis are dropped: 103 slices give 25.
int CkvVolumeContext::CreateReducedVolumes() {
    const CkvVolume& v = *m_volume;
    const unsigned int w = v.m_width / 4, h = v.m_height / 4, d = v.m_depth / 4;
    auto reduced = std::make_unique<CkvVolume>(w, h, d, 0, 0.0, v.m_refBitsStored);
    reduced->m_voxels.reset(new std::uint16_t[static_cast<std::size_t>(w) * h * d]);
    for (unsigned int z = 0; z < d; ++z)
        for (unsigned int y = 0; y < h; ++y)
            for (unsigned int x = 0; x < w; ++x) {
                unsigned short top = 0;
                for (unsigned int k = 0; k < 4; ++k)
                    for (unsigned int j = 0; j < 4; ++j)
                        for (unsigned int i = 0; i < 4; ++i)
                            top = std::max(top, v.GetAt(4 * x + i, 4 * y + j, 4 * z + k));
                reduced->m_voxels[(static_cast<std::size_t>(h) * z + y) * w + x] = top;
            }
    m_reducedVolume = std::move(reduced);
    return 1;
}
