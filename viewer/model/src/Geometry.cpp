/*
 * Supplies rectangle, extent and vector helpers, and single-precision matrix inversion by LU
 * decomposition. InvertMatrix copies its input into 1-based work arrays, lets ludcmp factor them
 * in place and then calls LUBackSubstitute once per unit column with the recorded row swaps. The
 * pointers handed out by the allocators are shifted, so they must be released through the matching
 * Free function with the same lower bounds.
 */
#include "korvia/viewer/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace korvia::viewer {

RECT IntersectRects(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    // Rectangles that do not overlap give crossed edges, such as left 20 and right 10; these are
    // replaced by an all-zero rectangle.
    if (r.IsEmpty()) return {};
    return r;
}

double DotProduct(CVector a, CVector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double VectorLength(CVector v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
CVector CrossProduct(CVector a, CVector b) { return a.Cross(b); }

// Pass initialise for the first box, since the outputs are otherwise read as the extent so far.
// The two corners may come in either order.
void BoundingBox::AccumulateExtent(double& maxX, double& maxY, double& minX, double& minY, bool initialise) const {
    if (initialise) {
        maxX = std::max(first.x, second.x);
        maxY = std::max(first.y, second.y);
        minX = std::min(first.x, second.x);
        minY = std::min(first.y, second.y);
        return;
    }
    for (const CDPoint* p : {&first, &second}) {
        maxX = std::max(maxX, p->x);
        maxY = std::max(maxY, p->y);
        minX = std::min(minX, p->x);
        minY = std::min(minY, p->y);
    }
}

int ZeroMemoryAndSucceed(void* buffer, std::size_t size) {
    if (buffer && size) std::memset(buffer, 0, size);
    return 1;
}

// --- the matrix toolkit ------------------------------------------------------------------

void NumericError(const char* text) {
    // a viewer must outlive one bad matrix: the caller gets the error, the process goes on
    std::fprintf(stderr, "Numerical Recipes run-time error...\n%s\n", text);
    throw std::runtime_error(text);
}

// Valid indices run from low to high inclusive. For 1..3 it allocates four floats and leaves slot
// 0 unused.
float* AllocFloatVector(long low, long high) {
    auto* v = static_cast<float*>(std::malloc(static_cast<std::size_t>(high - low + 2) * sizeof(float)));
    if (!v) NumericError("allocation failure in vector()");
    return v - low + 1;
}

int* AllocIntVector(long low, long high) {
    auto* v = static_cast<int*>(std::malloc(static_cast<std::size_t>(high - low + 2) * sizeof(int)));
    if (!v) NumericError("allocation failure in ivector()");
    return v - low + 1;
}

float** AllocFloatMatrix(long rowLow, long rowHigh, long columnLow, long columnHigh) {
    long rows = rowHigh - rowLow + 1, columns = columnHigh - columnLow + 1;
    auto** m = static_cast<float**>(std::malloc(static_cast<std::size_t>(rows + 1) * sizeof(float*)));
    if (!m) NumericError("allocation failure 1 in matrix()");
    m = m + 1 - rowLow;
    auto* block = static_cast<float*>(std::malloc(static_cast<std::size_t>(rows * columns + 1) * sizeof(float)));
    if (!block) NumericError("allocation failure 2 in matrix()");
    // All rows share one block, each starting one column count after the last. A 1-based 2 by 3
    // matrix takes 7 floats, with m[1][1] at block[1] and m[2][1] at block[4].
    m[rowLow] = block + 1 - columnLow;
    for (long i = rowLow + 1; i <= rowHigh; ++i) m[i] = m[i - 1] + columns;
    return m;
}

void FreeVector(float* v, long low) { std::free(v + low - 1); }
void FreeVector(int* v, long low) { std::free(v + low - 1); }
void FreeMatrix(float** m, long rowLow, long columnLow) {
    // The block has to go first, because its address is read from the row pointers freed next.
    std::free(m[rowLow] + columnLow - 1);
    std::free(m + rowLow - 1);
}

// Crout's method with scaled partial pivoting: L, with an implied unit diagonal, and U overwrite
// a. False means a row was all zero; parity flips with each row swap.
bool ludcmp(float** a, int n, int* index, float* parity) {
    constexpr float kTiny = 1.0e-20f;
    float* scale = AllocFloatVector(1, n);
    *parity = 1.0f;
    for (int i = 1; i <= n; ++i) {
        float big = 0.0f;
        for (int j = 1; j <= n; ++j) big = std::max(big, std::fabs(a[i][j]));
        if (big == 0.0f) {
            std::fprintf(stderr, "Singular matrix in routine ludcmp\n");
            FreeVector(scale, 1);
            return false;
        }
        scale[i] = 1.0f / big;
    }
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i < j; ++i) {
            float sum = a[i][j];
            for (int k = 1; k < i; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        float big = 0.0f;
        int imax = j;
        for (int i = j; i <= n; ++i) {
            float sum = a[i][j];
            for (int k = 1; k < j; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
            // Pivots are compared relative to the largest entry of their row. For rows (0, 2) and
            // (1, 3) the first column scores 0 and 1/3, so the rows are swapped and index[1]
            // becomes 2.
            float dum = scale[i] * std::fabs(sum);
            if (dum >= big) {
                big = dum;
                imax = i;
            }
        }
        if (j != imax) {
            for (int k = 1; k <= n; ++k) std::swap(a[imax][k], a[j][k]);
            *parity = -*parity;
            // The scale of row j moves with the row now at imax; the one for the new pivot row is
            // not needed again.
            scale[imax] = scale[j];
        }
        index[j] = imax;
        // A zero pivot becomes a tiny value so that the division below goes through; the function
        // still returns true.
        if (a[j][j] == 0.0f) a[j][j] = kTiny;
        if (j != n) {
            float dum = 1.0f / a[j][j];
            for (int i = j + 1; i <= n; ++i) a[i][j] *= dum;
        }
    }
    FreeVector(scale, 1);
    return true;
}

void LUBackSubstitute(float** a, int n, const int* index, float* b) {
    int first = 0;
    for (int i = 1; i <= n; ++i) {
        int ip = index[i];
        float sum = b[ip];
        // Undoes the row swaps of ludcmp while substituting forward, which is why index must come
        // from the same factorisation.
        b[ip] = b[i];
        if (first) {
            for (int j = first; j <= i - 1; ++j) sum -= a[i][j] * b[j];
        } else if (sum != 0.0f) {
            // Marks the first non-zero element, so the leading zeros of a unit column cost no
            // inner loop.
            first = i;
        }
        b[i] = sum;
    }
    for (int i = n; i >= 1; --i) {
        float sum = b[i];
        for (int j = i + 1; j <= n; ++j) sum -= a[i][j] * b[j];
        b[i] = sum / a[i][i];
    }
}

// Works on a row-major n by n array in place. When ludcmp reports false, m keeps its input values.
bool InvertMatrix(float* m, int n) {
    float** a = AllocFloatMatrix(1, n, 1, n);
    float** inverse = AllocFloatMatrix(1, n, 1, n);
    int* index = AllocIntVector(1, n);
    float* column = AllocFloatVector(1, n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) a[i][j] = m[(i - 1) * n + (j - 1)];
    float parity;
    bool regular = ludcmp(a, n, index, &parity);
    for (int j = 1; regular && j <= n; ++j) {
        for (int i = 1; i <= n; ++i) column[i] = 0.0f;
        column[j] = 1.0f;
        LUBackSubstitute(a, n, index, column);
        for (int i = 1; i <= n; ++i) inverse[i][j] = column[i];
    }
    for (int i = 1; regular && i <= n; ++i)
        for (int j = 1; j <= n; ++j) m[(i - 1) * n + (j - 1)] = inverse[i][j];
    FreeVector(column, 1);
    FreeVector(index, 1);
    FreeMatrix(inverse, 1, 1);
    FreeMatrix(a, 1, 1);
    return regular;
}

void ApplyAffine3x4(const float* m, const CVector& p, CVector& q) {
    // Taking the inputs first lets p and q be the same vector. The matrix is row-major with the
    // shift in the fourth column: an identity with m[3] = 5 moves (1, 2, 3) to (6, 2, 3).
    float x = static_cast<float>(p.x), y = static_cast<float>(p.y), z = static_cast<float>(p.z);
    q.x = m[0] * x + m[1] * y + m[2] * z + m[3];
    q.y = m[4] * x + m[5] * y + m[6] * z + m[7];
    q.z = m[8] * x + m[9] * y + m[10] * z + m[11];
}

}  // namespace korvia::viewer
