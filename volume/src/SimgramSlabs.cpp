/*
 * Resamples the cropped volume into a stack of maximum-value slabs across the view direction, and
 * handles picking, dragging and drawing the crop box. GetSlabbedVolume builds the stack on demand
 * and keeps it. IsOverCropLine finds the edge under the pointer and stores a face in
 * m_selectedCropPlane, which MoveCropPlane then shifts. Hit tests and drawing share m_cropEdges,
 * so these must be projected again after the crop limits or the view change.
 */
#include "korvia/volume/SimgramContext.h"

#include "korvia/platform/KeyStore.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "Matrix3.h"

using namespace cubedata;

namespace {

constexpr const char* kSettingsKey = "Software\\Korvia Medical\\Korvia\\Settings";
constexpr int kDefaultMaxSlabs = 60;

// Each row lists the edges of one face as indices into m_cropEdges. Faces count from 1; the zeros
// of row 0 would match edge 0, so searches start at face 1.
constexpr int kFaceEdges[7][4] = {{0, 0, 0, 0},  {0, 1, 2, 3},  {0, 4, 5, 8},  {1, 5, 6, 9},
                                  {2, 6, 7, 10}, {3, 4, 7, 11}, {8, 9, 10, 11}};
// Triangles of each face by (edge, end): 0 start, 1 end.
struct Corner {
    int edge, end;
};
constexpr Corner kTriangles[7][2][3] = {
    {},
    {{{0, 0}, {0, 1}, {1, 1}}, {{0, 0}, {2, 1}, {1, 1}}},
    {{{0, 0}, {0, 1}, {8, 1}}, {{0, 0}, {8, 0}, {8, 1}}},
    {{{1, 0}, {1, 1}, {9, 1}}, {{9, 0}, {1, 0}, {9, 1}}},
    {{{2, 0}, {2, 1}, {10, 1}}, {{10, 0}, {2, 0}, {10, 1}}},
    {{{3, 0}, {3, 1}, {11, 1}}, {{11, 0}, {3, 0}, {11, 1}}},
    {{{8, 0}, {8, 1}, {10, 1}}, {{10, 0}, {8, 1}, {10, 1}}},
};

bool FaceHasEdge(int face, int edge) {
    for (int e : kFaceEdges[face])
        if (e == edge) return true;
    return false;
}

// "Max Slabs" as a decimal text; 60 when it cannot be read, 0 when it holds no leading digits.
int MaxSlabs() {
    using namespace korvia::platform;
    auto key = RegistryKey::Create(Hive::LocalMachine, kSettingsKey);
    if (!key) return kDefaultMaxSlabs;
    auto text = key->GetString("Max Slabs");
    if (!text || text->size() > 255) return kDefaultMaxSlabs;
    long value = 0;
    for (char c : *text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        // Capping at each digit keeps value * 10 within a 32-bit long. A text of "40abc" stops at
        // the a and gives 40.
        value = std::min(value * 10 + (c - '0'), 1000000L);
    }
    return static_cast<int>(value);
}

// Solves P = A + u(B - A) + v(C - A); border points count as inside. With A (0,0), B (0,10), C
// (10,0) and P (2,3), v is 0.2 and u is 0.3, so P is inside.
bool InTriangle(float px, float py, const CkvPoint& A, const CkvPoint& B, const CkvPoint& C) {
    float u, v;
    const float ax = static_cast<float>(A.x), ay = static_cast<float>(A.y);
    const float bx = static_cast<float>(B.x), by = static_cast<float>(B.y);
    const float cx = static_cast<float>(C.x), cy = static_cast<float>(C.y);
    // With A and B in one column the formula for u below would divide by zero, so v comes from x
    // alone. Triangles squashed to a line hold no point.
    if (B.x == A.x) {
        if (cx == ax || by == ay) return false;
        v = (px - ax) / (cx - ax);
        u = ((py - ay) - v * (cy - ay)) / (by - ay);
    } else {
        const float den = (cy - ay) * (bx - ax) - (cx - ax) * (by - ay);
        if (den == 0.0f) return false;
        v = ((py - ay) * (bx - ax) - (px - ax) * (by - ay)) / den;
        u = ((px - ax) - v * (cx - ax)) / (bx - ax);
    }
    return v >= 0.0f && v <= 1.0f && u >= 0.0f && u + v <= 1.0f;
}

}  // namespace

// Returns the slab count, or 0 when stopped or when nothing is left to build. Each output value is
// the largest voxel on a short ray along the view direction.
int CkvSimgramContext::CreateSlabbedVolume(int) {
    m_stopSlabbing = 0;
    StopRenderAndWait();
    const int maxSlabs = MaxSlabs();

    float T[3][3];
    GetTMatrix(T);
    float a[3], b[3], d[3], p[3];
    RowTimes(m_screenX, T, a);
    RowTimes(m_screenY, T, b);
    RowTimes(m_viewDirection, T, d);
    RowTimes(m_projectionCorner, T, p);
    float max[3], min[3];
    GetProjectionLimits(T, m_cropMax, m_cropMin, max, min);

    // The larger rotation is folded into 0 to 90 degrees, so 135 counts as 45, and anything under
    // 5 counts as no tilt.
    int angle = std::max(std::abs(m_xRotation), std::abs(m_yRotation)) % 180;
    if (angle > 90) angle = 180 - angle;
    if (angle < 5) angle = 0;
    const double f = std::min(1.0, angle / 90.0);
    const double volumeDepth = m_boxMax[2] - m_boxMin[2];
    const double nZ = volumeDepth > 0.0 ? (m_cropMax[2] - m_cropMin[2]) / volumeDepth * m_volume->GetNumOriginalSlices() : 0.0;
    // Tilting moves the count from the cropped original slices towards the limit: 20 slices, a
    // limit of 60 and 45 degrees give 20 + 0.5 * 40 = 40.
    double target = nZ + std::max(0.0, f * (maxSlabs - nZ));
    if (target > maxSlabs) target = maxSlabs;
    m_slabCount = static_cast<int>(target + 0.5);

    m_slabDepth = static_cast<int>(max[2] - min[2] + 0.5f);
    // One slab spans the whole depth (the spacing formula has no answer for it).
    const double spacing = m_slabCount > 1 ? std::max(1.0, static_cast<double>(m_slabDepth) / (m_slabCount - 1))
                                           : std::max(1.0, static_cast<double>(m_slabDepth));
    // A depth of 118 in 60 slabs gives a spacing of 118 / 59 = 2, hence 2 samples per ray.
    const int samples = static_cast<int>(spacing + 0.5);
    m_slabRows = std::max(0, static_cast<int>(max[1] - min[1] + 0.5f));
    m_slabColumns = std::max(0, static_cast<int>(max[0] - min[0] + 0.5f));

    m_slabVolume.reset();
    m_progress = 0.0;
    if (m_slabCount < 1) return m_slabCount;
    const std::size_t perSlab = static_cast<std::size_t>(m_slabRows) * m_slabColumns;
    m_slabVolume.reset(new std::uint16_t[perSlab * m_slabCount]);

    const int R = m_R;
    const int rowStart = static_cast<int>(std::max(1.0f, R + min[1]));
    const int colStart = static_cast<int>(std::max(1.0f, R + min[0]));
    const int zStart = static_cast<int>(std::max(1.0f, R + min[2]));
    for (int i = 0; i < 3; ++i) p[i] += colStart * a[i] + rowStart * b[i] + zStart * d[i] - d[i];
    float lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        // The start and the crop limits get the same shift, so that positions in the loop can
        // serve directly as voxel indices in x and y.
        const float shift = m_boxMax[i] + 1.0f;
        p[i] += shift;
        lo[i] = m_cropMin[i] + shift;
        hi[i] = m_cropMax[i] + shift;
    }
    for (int i = 0; i < 3; ++i) {
        // Starts past the last row and walks back, so the rows are stored in reverse order.
        p[i] += m_slabRows * b[i];
        b[i] = -b[i];
    }

    const CkvVolume& v = *m_volume;
    const int signedData = v.m_signed;
    const int bits = std::clamp(v.m_refBitsStored, 1, 16);
    // Signed voxels are stored with an offset of 32768, which the loop takes off again. A ray that
    // meets no cropped voxel keeps this floor: -2048 for 12 signed bits, 0 for unsigned data.
    const int floor = signedData ? -(1 << (bits - 1)) : 0;
    const int w = static_cast<int>(v.m_width), h = static_cast<int>(v.m_height), depth = static_cast<int>(v.m_depth);
    const double increment = 100.0 / m_slabCount;
    std::uint16_t* out = m_slabVolume.get();
    float slab[3] = {p[0], p[1], p[2]};
    for (int s = 0; s < m_slabCount; ++s) {
        float row[3] = {slab[0], slab[1], slab[2]};
        for (int r = 0; r < m_slabRows; ++r) {
            // Polled once per row. A half-filled stack is dropped, so that GetSlabbedVolume
            // returns null and not a buffer with uninitialised values.
            if (m_stopSlabbing) {
                m_stopSlabbing = 0;
                m_slabVolume.reset();
                return 0;
            }
            float col[3] = {row[0], row[1], row[2]};
            for (int c = 0; c < m_slabColumns; ++c) {
                int top = floor;
                for (int i = 0; i < samples; ++i) {
                    const float q[3] = {col[0] + i * d[0], col[1] + i * d[1], col[2] + i * d[2]};
                    if (q[0] < lo[0] || q[0] > hi[0] || q[1] < lo[1] || q[1] > hi[1] || q[2] < lo[2] || q[2] > hi[2])
                        continue;
                    // A position on the upper limit can truncate to one past the last voxel, which
                    // the clamps prevent. Dividing by m_zScale turns the scaled depth into a slice
                    // index.
                    const int x = std::clamp(static_cast<int>(q[0]), 0, w - 1);
                    const int y = std::clamp(static_cast<int>(q[1]), 0, h - 1);
                    const int z = std::clamp(static_cast<int>(q[2] / m_zScale), 0, depth - 1);
                    int value = v.GetAt(x, y, z);
                    if (signedData) value -= 32768;
                    top = std::max(top, value);
                }
                *out++ = static_cast<std::uint16_t>(top);
                for (int i = 0; i < 3; ++i) col[i] += a[i];
            }
            for (int i = 0; i < 3; ++i) row[i] += b[i];
        }
        for (int i = 0; i < 3; ++i) slab[i] += static_cast<float>(spacing) * d[i];
        m_progress = m_progress + increment;
        Post(kvProjectionProgressMessage, reinterpret_cast<std::uintptr_t>(this),
             static_cast<std::intptr_t>(m_progress.load()));
    }
    return m_slabCount;
}

// Builds on first use or when rebuild is non-zero, otherwise hands out the stored stack. The
// context keeps ownership, so the pointer is dead after the next build.
unsigned short* CkvSimgramContext::GetSlabbedVolume(int argument, int rebuild) {
    if (!m_slabVolume || rebuild) {
        if (CreateSlabbedVolume(argument) == 0) return nullptr;
    }
    return m_slabVolume.get();
}

// Exact comparison of floats works here because MoveCropPlane clamps to the box limits themselves:
// a plane dragged fully back holds the very same value.
int CkvSimgramContext::IsCropped() const {
    for (int i = 0; i < 3; ++i)
        if (m_cropMax[i] != m_boxMax[i] || m_cropMin[i] != m_boxMin[i]) return 1;
    return 0;
}

int CkvSimgramContext::SelectPlane(int edge, const CkvPoint& point) {
    if (m_cropEdges.size() < 12) return 0;
    for (int face = 1; face <= 6; ++face) {
        if (!FaceHasEdge(face, edge)) continue;
        bool visible = true;
        for (int e : kFaceEdges[face]) visible = visible && m_cropEdges[e].visible;
        if (!visible) continue;
        for (const auto& tri : kTriangles[face]) {
            CkvPoint c[3];
            for (int k = 0; k < 3; ++k) {
                const LINE& l = m_cropEdges[tri[k].edge];
                c[k] = tri[k].end ? CkvPoint{l.endX, l.endY} : CkvPoint{l.startX, l.startY};
            }
            if (InTriangle(static_cast<float>(point.x), static_cast<float>(point.y), c[0], c[1], c[2])) return face;
        }
    }
    return 0;
}

// Returns the face under the pointer when an edge is within reach, else 0. It highlights that face
// but records its neighbour across the edge as the plane to drag: edge 0 picked on face 1 selects
// plane 2.
unsigned int CkvSimgramContext::IsOverCropLine(const CkvPoint& device, int tolerance) {
    if (m_cropEdges.size() < 12) ProjectBoundingBox(m_T, 1);
    CkvPoint p, q;
    DC2Projection(device, p);
    DC2Projection(CkvPoint{device.x + tolerance, device.y + tolerance}, q);
    // Squared length of the diagonal, to be compared with a squared distance. At a scale of 1 a
    // tolerance of 3 gives 18, a reach of about 4.2.
    const double limit = static_cast<double>(q.x - p.x) * (q.x - p.x) + static_cast<double>(q.y - p.y) * (q.y - p.y);
    for (int i = 0; i < 12; ++i) {
        LINE& edge = m_cropEdges[i];
        edge.highlight = 0;
        if (!edge.visible) continue;
        const double dist = kvEdgeDistanceSquared(edge.startX, edge.startY, edge.endX, edge.endY, p.x, p.y);
        if (dist >= 0.0 && dist < limit) {
            m_hitEdge = i;
            const int face = SelectPlane(i, p);
            for (LINE& l : m_cropEdges) l.highlight = 0;
            if (face >= 1 && face <= 6) {
                m_selectedCropPlane = 0;
                for (int other = 1; other <= 6; ++other)
                    if (other != face && FaceHasEdge(other, i)) m_selectedCropPlane = other;
                for (int e : kFaceEdges[face]) m_cropEdges[e].highlight = 1;
                return static_cast<unsigned>(face);
            }
            m_selectedCropPlane = 0;
        } else {
            m_hitEdge = 0;
        }
    }
    return 0;
}

// Turns a drag in device pixels into a shift of the selected plane. Only movement along the
// plane's projected normal counts; without a selected plane nothing happens.
void CkvSimgramContext::MoveCropPlane(int dx, int dy) {
    const int plane = m_selectedCropPlane;
    if (plane < 1 || plane > 6) return;
    static constexpr float kNormals[7][3] = {{0, 0, 0}, {1, 0, 0},  {0, 1, 0}, {0, 0, -1},
                                             {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}};
    float inverse[3][3], s[3];
    if (!InvertMatrix(m_T, inverse)) Identity(inverse);
    RowTimes(kNormals[plane], inverse, s);
    const float w = static_cast<float>(std::max(1, m_rect.Width())), h = static_cast<float>(std::max(1, m_rect.Height()));
    const float delta = s[0] * dx * (2.0f * m_R / w) + s[1] * static_cast<float>(-dy) * (2.0f * m_R / h);
    static constexpr int kAxis[7] = {0, 0, 1, 2, 1, 2, 0};
    const int axis = kAxis[plane];
    // Planes 1, 2 and 5 are upper limits; for the others, moving outwards lowers the value. A
    // plane stops at the box and one unit before its opposite: with limits 0 and 50 in a box
    // ending at 60, a delta of 15 gives 60 and -60 gives 1.
    if (plane == 1 || plane == 2 || plane == 5) {
        float value = std::min(m_cropMax[axis] + delta, m_boxMax[axis]);
        value = std::max(value, m_cropMin[axis] + 1.0f);
        m_cropMax[axis] = value;
    } else {
        float value = std::max(m_cropMin[axis] - delta, m_boxMin[axis]);
        value = std::min(value, m_cropMax[axis] - 1.0f);
        m_cropMin[axis] = value;
    }
    for (int i = 0; i < 3; ++i)
        if (m_cropMin[i] > m_cropMax[i]) std::swap(m_cropMin[i], m_cropMax[i]);
    ProjectBoundingBox(m_T, 1);
}

void CkvSimgramContext::DrawBox(IkvPainter* painter) {
    if (!painter) return;
    struct Pens {
        std::uint32_t edge, highlight, box, hidden, hiddenBox;
    };
    // Colours are 0x00BBGGRR.
    constexpr Pens kMono{0x0000FF00, 0x007FFF7F, 0x00FF0000, 0x00008000, 0x00800000};
    constexpr Pens kFirst{0x00FF0000, 0x00FF0000, 0x00FF0000, 0x00800000, 0x00800000};
    constexpr Pens kSecond{0x000000FF, 0x000000FF, 0x000000FF, 0x00000080, 0x00000080};
    const bool stereo = m_stereo != 0;
    // OR drawing lets the blue and the red pass mix to magenta where they cross, instead of the
    // second covering the first.
    if (stereo) painter->SetOrMode(true);
    painter->SetTransparentBackground();

    float centre[3] = {(m_cropMax[0] + m_cropMin[0]) / 2, (m_cropMax[1] + m_cropMin[1]) / 2,
                       (m_cropMax[2] + m_cropMin[2]) / 2};
    float shown[3];
    Volume2Projection(centre, shown, m_displayedMatrix);
    const int offX = static_cast<int>(shown[0] + 0.5f), offY = static_cast<int>(shown[1] + 0.5f);

    auto drawEdges = [&](const std::vector<LINE>& edges, bool cropEdges, const Pens& pens, int shiftX) {
        for (const LINE& l : edges) {
            CkvPoint a{l.startX + shiftX, l.startY}, b{l.endX + shiftX, l.endY};
            // Outside crop mode the crop box is moved by its projected centre, so it appears
            // around the projection's origin.
            if (cropEdges && !m_cropMode) {
                a.x -= offX, a.y -= offY, b.x -= offX, b.y -= offY;
            }
            CkvPoint da, db;
            Projection2DC(a, da);
            Projection2DC(b, db);
            if (l.visible) {
                const bool lit = cropEdges && l.highlight && m_cropMode;
                painter->SelectStyledPen(lit ? 2 : 1, cropEdges ? (lit ? pens.highlight : pens.edge) : pens.box, false);
                painter->DrawLine(da.x, da.y, db.x, db.y);
                painter->RestorePen();
            } else {
                // Under OR a dim hidden edge cannot darken a bright one it crosses: 0x00008000
                // over 0x0000FF00 stays 0x0000FF00. The mode of the pass is put back afterwards.
                painter->SetOrMode(true);
                painter->SelectStyledPen(1, cropEdges ? pens.hidden : pens.hiddenBox, true);
                painter->DrawLine(da.x, da.y, db.x, db.y);
                painter->RestorePen();
                painter->SetOrMode(stereo);
            }
        }
    };

    const int passes = stereo ? 2 : 1;
    for (int k = 0; k < passes; ++k) {
        const Pens& pens = !stereo ? kMono : (k == 0 ? kFirst : kSecond);
        float pass[3][3];
        int shiftX = 0;
        if (stereo) {
            const double theta = (k == 0 ? m_stereoAngle : -m_stereoAngle) * 3.1415926535 / 180.0;
            float ry[3][3] = {{static_cast<float>(std::cos(theta)), 0, static_cast<float>(std::sin(theta))},
                              {0, 1, 0},
                              {static_cast<float>(-std::sin(theta)), 0, static_cast<float>(std::cos(theta))}};
            ZeroTinyEntries(ry);
            MultiplyMatrix(ry, m_displayedMatrix, pass);
            ProjectBoundingBox(pass, 1);
            shiftX = static_cast<int>(m_stereoPivot * std::sin(theta));
        } else {
            CopyMatrix(m_displayedMatrix, pass);
            // Without stereo, edges from the last projection are reused as they stand, so a new
            // matrix or crop must be projected before painting, as MoveCropPlane does.
            if (m_cropEdges.size() < 12) ProjectBoundingBox(pass, 1);
        }
        drawEdges(m_cropEdges, true, pens, shiftX);
        if (m_cropMode) {
            ProjectBoundingBox(pass, 0);
            drawEdges(m_boxEdges, false, pens, shiftX);
        }
    }
    if (stereo) {
        painter->SetOrMode(false);
        // The passes left m_cropEdges in the view of the second eye; hit tests need the edges of
        // the displayed matrix again.
        ProjectBoundingBox(m_displayedMatrix, 1);
        return;
    }
    const float* mk = m_marker;
    bool inside = true;
    // The marker shows only without stereo and within the crop: three yellow lines through it,
    // each parallel to one axis and ending at the crop limits.
    for (int i = 0; i < 3; ++i) inside = inside && mk[i] >= m_cropMin[i] && mk[i] <= m_cropMax[i];
    if (!inside) return;
    painter->SelectPen(1, 0x0000FFFF);
    for (int axis = 0; axis < 3; ++axis) {
        float from[3] = {mk[0], mk[1], mk[2]}, to[3] = {mk[0], mk[1], mk[2]};
        from[axis] = m_cropMin[axis];
        to[axis] = m_cropMax[axis];
        float pf[3], pt[3];
        Volume2Projection(from, pf, m_T);
        Volume2Projection(to, pt, m_T);
        CkvPoint a, b;
        Projection2DC(CkvPoint{static_cast<int>(pf[0]), static_cast<int>(pf[1])}, a);
        Projection2DC(CkvPoint{static_cast<int>(pt[0]), static_cast<int>(pt[1])}, b);
        painter->DrawLine(a.x, a.y, b.x, b.y);
    }
    painter->RestorePen();
}
