// Axis-aligned boxes of the renderer (volume extent, crop box, orientation cube) with their
// corners, face normals and edges in one fixed numbering, a few vector helpers and a stopwatch.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace korvia::render3d {

struct Vec3 {
    float x = 0, y = 0, z = 0;
    bool operator==(const Vec3&) const = default;
};
struct Vec3d {
    double x = 0, y = 0, z = 0;
};

void Normalize3(Vec3& v);
void Normalize3(Vec3d& v);
Vec3 Direction(float px, float py, float pz, float qx, float qy, float qz);
bool Equals(const Vec3& v, float x, float y, float z);
Vec3d Cross3d(const Vec3d& a, const Vec3d& b);

// Four corners per face; faces 2k and 2k+1 are opposite.
extern const int kBoxFaces[6][4];
extern const char* const kBoxFaceLabels[6];
// Corner pairs of the twelve edges as stored (edge 4 runs from corner 3 to corner 2).
extern const int kBoxEdges[12][2];

class CKorvia3DBox {
public:
    CKorvia3DBox();
    CKorvia3DBox(float xmin, float ymin, float zmin, float xmax, float ymax, float zmax);
    // Copies take the extents, the stored edges and the points; corners and normals are rebuilt.
    CKorvia3DBox(const CKorvia3DBox& other);
    CKorvia3DBox& operator=(const CKorvia3DBox& other);

    float xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;
    float sizeX = 0, sizeY = 0, sizeZ = 0;
    bool invalid = true;
    std::vector<Vec3> points;
    Vec3 corners[8];
    Vec3 normals[6];
    Vec3 edges[12][2];

private:
    void ComputeCorners();
    void ComputeNormals();
    void ComputeEdges();
};

class CStopwatch {
public:
    void Reset();
    void Start();
    void Stop();
    float GetSeconds() const;
    std::string GetText() const;

private:
    bool running_ = false;
    std::clock_t start_ = 0;
    float seconds_ = 0;
};

}  // namespace korvia::render3d
