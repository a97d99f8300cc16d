/*
 * Builds and applies the transforms that take a model point to window pixels. World, view and
 * projection matrices are made separately and chained by Multiply in the order they apply; Project
 * runs a point through the chain and maps the result to the viewport. Translations sit in the last
 * row, and the projections give depths from 0 at the near plane to 1 at the far one.
 */
#include "RowMatrix.h"

#include <cmath>

namespace korvia::render3d {

namespace {

constexpr float kRadians = 3.1415927410125732f / 180.0f;

void Sub(const float a[3], const float b[3], float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

void Normalize(float v[3]) {
    float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0)
        for (int i = 0; i < 3; ++i) v[i] /= l;
}

void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

Mat4 Multiply(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.at(i, k) * b.at(k, j);
            r.at(i, j) = s;
        }
    return r;
}

// The sine signs suit row vectors: 90 degrees takes (0, 1, 0) to (0, 0, 1).
Mat4 RotationX(float degrees) {
    float c = std::cos(degrees * kRadians), s = std::sin(degrees * kRadians);
    Mat4 r;
    r.at(1, 1) = c, r.at(1, 2) = s, r.at(2, 1) = -s, r.at(2, 2) = c;
    return r;
}

Mat4 RotationY(float degrees) {
    float c = std::cos(degrees * kRadians), s = std::sin(degrees * kRadians);
    Mat4 r;
    r.at(0, 0) = c, r.at(0, 2) = -s, r.at(2, 0) = s, r.at(2, 2) = c;
    return r;
}

Mat4 RotationZ(float degrees) {
    float c = std::cos(degrees * kRadians), s = std::sin(degrees * kRadians);
    Mat4 r;
    r.at(0, 0) = c, r.at(0, 1) = s, r.at(1, 0) = -s, r.at(1, 1) = c;
    return r;
}

Mat4 Translation(float x, float y, float z) {
    Mat4 r;
    r.at(3, 0) = x, r.at(3, 1) = y, r.at(3, 2) = z;
    return r;
}

Mat4 LookAtRH(const float eye[3], const float at[3], const float up[3]) {
    float z[3], x[3], y[3];
    // z points from the target back to the eye, so what is seen has negative z: from eye (0, 0, 5)
    // the origin lands at z = -5. up must not be parallel to z, or x and y collapse to zero.
    Sub(eye, at, z);
    Normalize(z);
    Cross(up, z, x);
    Normalize(x);
    Cross(z, x, y);
    Mat4 r;
    for (int i = 0; i < 3; ++i) r.at(i, 0) = x[i], r.at(i, 1) = y[i], r.at(i, 2) = z[i], r.at(i, 3) = 0;
    r.at(3, 0) = -Dot(x, eye), r.at(3, 1) = -Dot(y, eye), r.at(3, 2) = -Dot(z, eye), r.at(3, 3) = 1;
    return r;
}

Mat4 OrthoRH(float width, float height, float zn, float zf) {
    Mat4 r;
    // With zn = 1 and zf = 101, a view z of -1 gives 0 and -101 gives 1; equal planes would divide
    // by zero.
    r.at(0, 0) = 2 / width, r.at(1, 1) = 2 / height, r.at(2, 2) = 1 / (zn - zf), r.at(3, 2) = zn / (zn - zf);
    return r;
}

Mat4 OrthoOffCenterRH(float l, float rt, float b, float t, float zn, float zf) {
    Mat4 r;
    r.at(0, 0) = 2 / (rt - l), r.at(1, 1) = 2 / (t - b), r.at(2, 2) = 1 / (zn - zf);
    r.at(3, 0) = (l + rt) / (l - rt), r.at(3, 1) = (t + b) / (b - t), r.at(3, 2) = zn / (zn - zf);
    return r;
}

bool Inverse(const Mat4& a, Mat4& out) {
    // Gauss-Jordan with partial pivoting, in double for the near-singular rotations of a drag
    double w[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) w[i][j] = j < 4 ? a.at(i, j) : (j - 4 == i ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(w[r][c]) > std::fabs(w[p][c])) p = r;
        // The limit is absolute, so a matrix scaled very small counts as singular too.
        if (std::fabs(w[p][c]) < 1e-12) {
            out = Mat4();
            return false;
        }
        for (int j = 0; j < 8; ++j) std::swap(w[c][j], w[p][j]);
        // The pivot is copied because the loop overwrites w[c][c] on the way; f below is kept for
        // the same reason.
        double d = w[c][c];
        for (int j = 0; j < 8; ++j) w[c][j] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            double f = w[r][c];
            for (int j = 0; j < 8; ++j) w[r][j] -= f * w[c][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out.at(i, j) = static_cast<float>(w[i][j + 4]);
    return true;
}

void TransformCoord(const float p[3], const Mat4& m, float out[3]) {
    float v[4];
    for (int j = 0; j < 4; ++j) v[j] = p[0] * m.at(0, j) + p[1] * m.at(1, j) + p[2] * m.at(2, j) + m.at(3, j);
    // A zero w is taken as 1, so the point comes back undivided.
    float w = v[3] != 0 ? v[3] : 1.0f;
    for (int j = 0; j < 3; ++j) out[j] = v[j] / w;
}

void Project(const float p[3], const Viewport& vp, const Mat4& proj, const Mat4& view, const Mat4& world,
             float out[3]) {
    Mat4 all = Multiply(Multiply(world, view), proj);
    float c[3];
    TransformCoord(p, all, c);
    // On a viewport 512 wide at x = 0, clip x of -1, 0 and 1 gives 0, 256 and 512; y is subtracted
    // because rows count down.
    out[0] = static_cast<float>(vp.x) + (1.0f + c[0]) * static_cast<float>(vp.width) / 2.0f;
    out[1] = static_cast<float>(vp.y) + (1.0f - c[1]) * static_cast<float>(vp.height) / 2.0f;
    out[2] = vp.minZ + c[2] * (vp.maxZ - vp.minZ);
}

void ProjectionExtents(int width, int height, float halfWidth, float halfHeight, float zoom, float& ex, float& ey) {
    float ratio = width > 0 ? static_cast<float>(height) / static_cast<float>(width) : 1.0f;
    if (width > height) {
        // For 1000 x 500 the ratio is 0.5, so half extents of 1 become 2 by 1, and a zoom of 2
        // shrinks them to 1 by 0.5.
        ex = halfHeight / ratio;
        ey = halfHeight;
    } else {
        ex = halfWidth;
        ey = halfWidth * ratio;
    }
    ex /= zoom;
    ey /= zoom;
}

}  // namespace korvia::render3d
