// The viewer's small geometry values: integer points, rectangles and sizes, the 3-D vector and
// 2-D point in double precision, and the axis-aligned box.
#pragma once

#include <cstddef>

namespace korvia::viewer {

struct POINT {
    int x = 0, y = 0;
    bool operator==(const POINT&) const = default;
};
struct SIZE {
    int cx = 0, cy = 0;
    bool operator==(const SIZE&) const = default;
};
struct RECT {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool IsNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool operator==(const RECT&) const = default;
};
// The common part of a and b; all zero when they do not meet.
RECT IntersectRects(const RECT& a, const RECT& b);

class CVector {
public:
    CVector() = default;
    CVector(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    CVector(int x_, int y_, int z_) : x(x_), y(y_), z(z_) {}
    virtual ~CVector() = default;
    CVector(const CVector&) = default;
    CVector& operator=(const CVector&) = default;

    void Set(double x_, double y_, double z_) {
        x = x_;
        y = y_;
        z = z_;
    }
    CVector operator+(const CVector& o) const { return {x + o.x, y + o.y, z + o.z}; }
    CVector operator-(const CVector& o) const { return {x - o.x, y - o.y, z - o.z}; }
    CVector operator*(double k) const { return {x * k, y * k, z * k}; }
    CVector Cross(const CVector& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    bool operator!=(const CVector& o) const { return x != o.x || y != o.y || z != o.z; }

    double x = 0, y = 0, z = 0;
};

double DotProduct(CVector a, CVector b);
double VectorLength(CVector v);
CVector CrossProduct(CVector a, CVector b);

class CDPoint {
public:
    CDPoint() = default;
    CDPoint(double x_, double y_) : x(x_), y(y_) {}
    explicit CDPoint(POINT p) : x(p.x), y(p.y) {}
    virtual ~CDPoint() = default;
    CDPoint(const CDPoint&) = default;
    CDPoint& operator=(const CDPoint&) = default;
    CDPoint& operator=(POINT p) {
        x = p.x;
        y = p.y;
        return *this;
    }
    bool operator==(const CDPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const CDPoint& o) const { return !(*this == o); }
    CDPoint operator+(const CDPoint& o) const { return {x + o.x, y + o.y}; }
    CDPoint& operator+=(const CDPoint& o) {
        x += o.x;
        y += o.y;
        return *this;
    }
    CDPoint operator-(const CDPoint& o) const { return {x - o.x, y - o.y}; }
    // Each coordinate plus 0.5, truncated toward zero (so -1.7 gives -1).
    POINT ToPoint() const { return {static_cast<int>(x + 0.5), static_cast<int>(y + 0.5)}; }

    double x = 0, y = 0;
};

class BoundingBox {
public:
    void Set(double x1, double y1, double x2, double y2) {
        first = CDPoint(x1, y1);
        second = CDPoint(x2, y2);
    }
    // With `initialise` the extremes of the two corners are written; otherwise the given values
    // are widened by both corners.
    void AccumulateExtent(double& maxX, double& maxY, double& minX, double& minY, bool initialise) const;

    CDPoint first, second;
};

// Fills the buffer with zero bytes; 1.
int ZeroMemoryAndSucceed(void* buffer, std::size_t size);

// Single-precision matrix routines with 1-based indices. An allocation failure throws through
// NumericError (std::runtime_error); a singular matrix is answered false and changes nothing.
float* AllocFloatVector(long low, long high);
int* AllocIntVector(long low, long high);
float** AllocFloatMatrix(long rowLow, long rowHigh, long columnLow, long columnHigh);
void FreeVector(float* v, long low);
void FreeVector(int* v, long low);
void FreeMatrix(float** m, long rowLow, long columnLow);
[[noreturn]] void NumericError(const char* text);
bool ludcmp(float** a, int n, int* index, float* parity);
void LUBackSubstitute(float** a, int n, const int* index, float* b);
// In place, row-major n x n; false (m unchanged) when it is singular.
bool InvertMatrix(float* m, int n);
// m: 12 floats, row-major 3 x 4.
void ApplyAffine3x4(const float* m, const CVector& p, CVector& q);

}  // namespace korvia::viewer
