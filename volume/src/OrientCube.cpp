/*
 * Draws a labelled wire cube that shows how the volume is turned relative to the patient. The
 * constructor snaps the row and column directions to signed patient axes, takes the six face
 * letters from them and stores the change of frame in m_orientation. The rotation setters work on
 * m_rotation, and DrawCube combines both matrices to project corners and label anchors. The corner
 * with the smallest depth is left out together with its edges and the letters of its faces.
 */
#include "korvia/volume/OrientCube.h"

#include <algorithm>
#include <cmath>

#include "Matrix3.h"

using namespace cubedata;

namespace {

// Letters of the patient directions +x, -x, +y, -y, +z, -z.
const char* const kLetters[3][2] = {{"L", "R"}, {"P", "A"}, {"H", "F"}};

struct Axis {
    int axis;
    bool positive;
};

// Ties go to x first, then to y: (0.5, -0.5, 0) gives +x. A zero component is reported as not
// positive.
Axis Dominant(const float v[3]) {
    const float ax = std::fabs(v[0]), ay = std::fabs(v[1]), az = std::fabs(v[2]);
    int a = 2;
    if (ax >= ay && ax >= az)
        a = 0;
    else if (ay >= ax && ay >= az)
        a = 1;
    return {a, v[a] > 0.0f};
}

void SignVector(const Axis& a, float out[3]) {
    out[0] = out[1] = out[2] = 0.0f;
    out[a.axis] = a.positive ? 1.0f : -1.0f;
}

void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The two flags cancel out: for the axis -y the letter is A, and its opposite is P.
const char* Letter(const Axis& a, bool opposite) { return kLetters[a.axis][(a.positive != opposite) ? 0 : 1]; }

constexpr int kVertices[8][3] = {{1, 1, 1},   {1, 1, -1},   {1, -1, -1},   {1, -1, 1},
                                 {-1, 1, 1},  {-1, 1, -1},  {-1, -1, -1},  {-1, -1, 1}};
constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {4, 5},
                               {5, 6}, {6, 7}, {7, 4}, {1, 5}, {2, 6}, {3, 7}};
// Faces +X, +Y, -Z, -Y, +Z, -X: their corners and the direction of their label anchor.
constexpr int kFaces[6][4] = {{0, 1, 2, 3}, {0, 1, 4, 5}, {1, 2, 5, 6}, {2, 3, 6, 7}, {0, 3, 4, 7}, {4, 5, 6, 7}};
constexpr float kFaceAxes[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}};

}  // namespace

CkvOrientCube::CkvOrientCube(const float row[3], const float column[3]) {
    Identity(m_rotation);
    Identity(m_xRotation);
    Identity(m_yRotation);
    Identity(m_zRotation);

    float n[3];
    Cross(row, column, n);
    const Axis r = Dominant(row);
    Axis c = Dominant(column);
    float rs[3], cs[3], ns[3];
    SignVector(r, rs);
    SignVector(c, cs);
    // Row (0.7, 0.7, 0) and column (0.7, -0.7, 0) both snap to +x, and the second look gives the
    // column -y. With equal axes the cross product below would be zero and name no third
    // direction.
    if (rs[0] == cs[0] && rs[1] == cs[1] && rs[2] == cs[2]) {
        // The column names the same direction as the row: look again, z first.
        const float ax = std::fabs(column[0]), ay = std::fabs(column[1]), az = std::fabs(column[2]);
        if (az >= ax && az >= ay)
            c = {2, column[2] > 0.0f};
        else if (ay >= ax && ay >= az)
            c = {1, column[1] > 0.0f};
        SignVector(c, cs);
    }
    Cross(rs, cs, ns);
    const Axis z = Dominant(ns);
    // The indices follow the face order of kFaces, in which 0 and 5, 1 and 3, and 4 and 2 are
    // opposite faces.
    m_labels[0] = Letter(r, false);
    m_labels[5] = Letter(r, true);
    m_labels[1] = Letter(c, false);
    m_labels[3] = Letter(c, true);
    m_labels[4] = Letter(z, false);
    m_labels[2] = Letter(z, true);
    // The rows of the result belong to the snapped axes and its columns to the real directions, so
    // directions that already lie on the axes give the identity.
    FrameChange(m_orientation, row, column, n, rs, cs, ns);
}

void CkvOrientCube::SetRotationMatrix(const float m[3][3]) { CopyMatrix(m, m_rotation); }

// The angle is a step on top of the rotation so far: two calls with 10 turn by 20. The x step
// multiplies from the left, the y and z steps from the right, so the order of calls matters.
// m_xRotation keeps just the latest step.
void CkvOrientCube::SetXRotation(int degrees) {
    float p[3][3];
    RotationX(degrees, m_xRotation);
    MultiplyMatrix(m_xRotation, m_rotation, p);
    CopyMatrix(p, m_rotation);
}

void CkvOrientCube::SetYRotation(int degrees) {
    float p[3][3];
    RotationY(degrees, m_yRotation);
    MultiplyMatrix(m_rotation, m_yRotation, p);
    CopyMatrix(p, m_rotation);
}

void CkvOrientCube::SetZRotation(int degrees) {
    float p[3][3];
    RotationZ(degrees, m_zRotation);
    MultiplyMatrix(m_rotation, m_zRotation, p);
    CopyMatrix(p, m_rotation);
}

void CkvOrientCube::DrawCube(IkvPainter* painter, const CkvRect& rect) const {
    if (!painter) return;
    const int width = rect.Width(), height = rect.Height();
    const int s = std::max(width, height);
    // A corner lies q times the root of 3 from the centre, about 0.43 s, so a cube turned without
    // scaling stays within half of the larger side.
    const float q = s * 0.25f;

    const float F[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    float inverseO[3][3], t1[3][3], t2[3][3], W[3][3], A[3][3], G[3][3];
    if (!InvertMatrix(m_orientation, inverseO)) return;  // degenerate directions: nothing to draw
    // F is its own inverse, so the products reduce to A = F * rotation * F * inverseO. With no
    // rotation, G is therefore m_orientation again.
    MultiplyMatrix(F, inverseO, t1);
    MultiplyMatrix(t1, F, t2);
    MultiplyMatrix(m_rotation, t2, W);
    MultiplyMatrix(F, W, t1);
    MultiplyMatrix(t1, F, A);
    ZeroTinyEntries(A);
    if (!InvertMatrix(A, G)) return;
    ZeroTinyEntries(G);

    const double cx = rect.left + width * 0.5, cy = rect.top + height * 0.5;
    double sx[8], sy[8];
    int hidden = -1;
    float nearest = static_cast<float>(s);
    for (int i = 0; i < 8; ++i) {
        const float v[3] = {kVertices[i][0] * q, kVertices[i][1] * q, kVertices[i][2] * q};
        float p[3];
        RowTimes(v, G, p);
        sx[i] = cx + p[0];
        // Screen rows grow downwards while the cube's y grows upwards.
        sy[i] = cy - p[1];
        // The strict comparison keeps the first of equally deep corners. With identity matrices
        // that is corner 1, so three edges and the labels 0, 1 and 2 are dropped.
        if (p[2] < nearest) {
            nearest = p[2];
            hidden = i;
        }
    }

    painter->SelectPen(m_lineWidth, m_lineColor);
    for (const auto& e : kEdges) {
        if (e[0] == hidden || e[1] == hidden) continue;
        painter->DrawLine(static_cast<int>(sx[e[0]]), static_cast<int>(sy[e[0]]), static_cast<int>(sx[e[1]]),
                          static_cast<int>(sy[e[1]]));
    }
    painter->RestorePen();

    if (!m_showLabels) return;
    painter->SetTransparentBackground();
    painter->SetTextColour(0x00FFFFFF);
    for (int f = 0; f < 6; ++f) {
        if (std::find(kFaces[f], kFaces[f] + 4, hidden) != kFaces[f] + 4) continue;
        // The faces lie at 0.25 s, so the letters float slightly outside them: 27.5 against 25 for
        // s = 100.
        const float anchor[3] = {kFaceAxes[f][0] * 0.275f * s, kFaceAxes[f][1] * 0.275f * s,
                                 kFaceAxes[f][2] * 0.275f * s};
        float p[3];
        RowTimes(anchor, G, p);
        const int x = static_cast<int>(cx + p[0]), y = static_cast<int>(cy - p[1]);
        int textWidth = 0, textHeight = 0;
        painter->MeasureText(m_labels[f], textWidth, textHeight);
        CkvRect box{x - 10, y - 10, x - 10 + textWidth, y - 10 + textHeight};
        // Centres the text on (x, y): a width of 8 gives dx = 6, and the box runs from x - 4 to x
        // + 4.
        const int dx = static_cast<int>((20 - textWidth) * 0.5), dy = static_cast<int>((20 - textHeight) * 0.5);
        box.left += dx;
        box.right += dx;
        box.top += dy;
        box.bottom += dy;
        painter->DrawText(m_labels[f], box);
    }
}
