/*
 * Builds the corners, edges and face normals of an axis-aligned box from its extents, and times
 * intervals with a small stopwatch. The index tables and ComputeCorners share one corner
 * numbering, so they must change together. Corners are computed first, because edges and normals
 * are read from them.
 */
#include "Box.h"

#include <cmath>
#include <cstdio>

namespace korvia::render3d {

// Rows here, in kBoxFaceLabels and in kNormalCorners use the same face index. Faces 0 and 1 lie at
// zmin and zmax, 2 and 3 at ymax and ymin, 4 and 5 at xmin and xmax.
const int kBoxFaces[6][4] = {{0, 3, 6, 4}, {1, 2, 7, 5}, {4, 6, 7, 5}, {0, 3, 2, 1}, {0, 4, 5, 1}, {3, 2, 7, 6}};
const char* const kBoxFaceLabels[6] = {"F", "H", "P", "A", "R", "L"};
const int kBoxEdges[12][2] = {{0, 3}, {0, 4}, {3, 6}, {4, 6}, {3, 2}, {1, 2},
                              {0, 1}, {2, 7}, {6, 7}, {1, 5}, {4, 5}, {5, 7}};
// The two corners whose difference gives each face's outward normal.
const int kNormalCorners[6][2] = {{0, 1}, {1, 0}, {4, 0}, {0, 4}, {0, 3}, {3, 0}};

// A zero vector is left as it is, which avoids a division by zero.
void Normalize3(Vec3& v) {
    float sq = v.x * v.x + v.y * v.y + v.z * v.z;
    if (sq == 0.0f) return;
    float length = std::sqrt(sq);
    v.x /= length;
    v.y /= length;
    v.z /= length;
}

void Normalize3(Vec3d& v) {
    double sq = v.x * v.x + v.y * v.y + v.z * v.z;
    if (sq == 0.0) return;
    double length = std::sqrt(sq);
    v.x /= length;
    v.y /= length;
    v.z /= length;
}

Vec3 Direction(float px, float py, float pz, float qx, float qy, float qz) {
    Vec3 v{qx - px, qy - py, qz - pz};
    Normalize3(v);
    return v;
}

bool Equals(const Vec3& v, float x, float y, float z) { return v.x == x && v.y == y && v.z == z; }

Vec3d Cross3d(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// All extents are 0 here, so the corners coincide, the normals stay zero and the box remains
// marked invalid.
CKorvia3DBox::CKorvia3DBox() {
    ComputeCorners();
    ComputeNormals();
}

CKorvia3DBox::CKorvia3DBox(float x0, float y0, float z0, float x1, float y1, float z1)
    : xmin(x0), ymin(y0), zmin(z0), xmax(x1), ymax(y1), zmax(z1) {
    sizeX = xmax - xmin;
    sizeY = ymax - ymin;
    sizeZ = zmax - zmin;
    // A single flat or reversed axis is enough to mark the box invalid, though its geometry is
    // still computed.
    invalid = xmax <= xmin || ymax <= ymin || zmax <= zmin;
    ComputeCorners();
    ComputeEdges();
    ComputeNormals();
}

CKorvia3DBox::CKorvia3DBox(const CKorvia3DBox& other) { *this = other; }

CKorvia3DBox& CKorvia3DBox::operator=(const CKorvia3DBox& other) {
    // Without this check, self-assignment would empty the points before copying them.
    if (this == &other) return *this;
    xmin = other.xmin, ymin = other.ymin, zmin = other.zmin;
    xmax = other.xmax, ymax = other.ymax, zmax = other.zmax;
    sizeX = other.sizeX, sizeY = other.sizeY, sizeZ = other.sizeZ;
    invalid = other.invalid;
    for (int e = 0; e < 12; ++e) edges[e][0] = other.edges[e][0], edges[e][1] = other.edges[e][1];
    points.clear();
    for (const Vec3& p : other.points) points.push_back(p);
    ComputeCorners();
    ComputeNormals();
    return *this;
}

// Corners 0 to 3 lie at ymin and 4 to 7 at ymax. The upper ring runs 4, 5, 7, 6, not in numeric
// order.
void CKorvia3DBox::ComputeCorners() {
    corners[0] = {xmin, ymin, zmin};
    corners[1] = {xmin, ymin, zmax};
    corners[2] = {xmax, ymin, zmax};
    corners[3] = {xmax, ymin, zmin};
    corners[4] = {xmin, ymax, zmin};
    corners[5] = {xmin, ymax, zmax};
    corners[6] = {xmax, ymax, zmin};
    corners[7] = {xmax, ymax, zmax};
}

void CKorvia3DBox::ComputeEdges() {
    for (int e = 0; e < 12; ++e) {
        edges[e][0] = corners[kBoxEdges[e][0]];
        edges[e][1] = corners[kBoxEdges[e][1]];
    }
}

// Subtracts two corners that differ along one axis. With z from 0 to 10, face 0 takes corner 0
// minus corner 1, (0, 0, -10), and normalizes it to (0, 0, -1).
void CKorvia3DBox::ComputeNormals() {
    for (int f = 0; f < 6; ++f) {
        const Vec3& a = corners[kNormalCorners[f][0]];
        const Vec3& b = corners[kNormalCorners[f][1]];
        normals[f] = {a.x - b.x, a.y - b.y, a.z - b.z};
        Normalize3(normals[f]);
    }
}

void CStopwatch::Reset() {
    running_ = false;
    start_ = 0;
    seconds_ = 0;
}

void CStopwatch::Start() {
    seconds_ = 0;
    running_ = true;
    start_ = std::clock();
}

// Leaves start_ untouched, so a second Stop without a new Start measures from the same beginning
// again.
void CStopwatch::Stop() {
    running_ = false;
    // clock() counts CLOCKS_PER_SEC ticks, not always milliseconds
    seconds_ = static_cast<float>(static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC);
}

// Reads 0 while running; the elapsed time is available only after Stop.
float CStopwatch::GetSeconds() const { return running_ ? 0.0f : seconds_; }

// A stopped watch prints six decimals, so 1.5 seconds reads "1.500000".
std::string CStopwatch::GetText() const {
    if (running_) return "0.00";
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(seconds_));
    return text;
}

}  // namespace korvia::render3d
