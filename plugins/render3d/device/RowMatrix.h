// 4 x 4 float matrices for row vectors (a point p maps to p x M; A x B applies A first), with the
// right-handed camera and projection formulas the renderer's geometry was laid out with.
#pragma once

namespace korvia::render3d {

struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float& at(int r, int c) { return m[r * 4 + c]; }
    float at(int r, int c) const { return m[r * 4 + c]; }
};

struct Viewport {
    int x = 0, y = 0, width = 0, height = 0;
    float minZ = 0, maxZ = 1;
};

Mat4 Multiply(const Mat4& a, const Mat4& b);
Mat4 RotationX(float degrees);
Mat4 RotationY(float degrees);
Mat4 RotationZ(float degrees);
Mat4 Translation(float x, float y, float z);
Mat4 LookAtRH(const float eye[3], const float at[3], const float up[3]);
Mat4 OrthoRH(float width, float height, float zn, float zf);
Mat4 OrthoOffCenterRH(float l, float r, float b, float t, float zn, float zf);
// False (and the identity) when the matrix is singular.
bool Inverse(const Mat4& a, Mat4& out);
// p x M with the homogeneous divide.
void TransformCoord(const float p[3], const Mat4& m, float out[3]);
// Model point to window pixels (y down, as the viewport counts rows).
void Project(const float p[3], const Viewport& vp, const Mat4& proj, const Mat4& view, const Mat4& world, float out[3]);

// Orthographic extents of a target: the shorter side spans the base extent, the longer grows with
// the aspect ratio; both shrink with the zoom.
void ProjectionExtents(int width, int height, float halfWidth, float halfHeight, float zoom, float& ex, float& ey);

}  // namespace korvia::render3d
