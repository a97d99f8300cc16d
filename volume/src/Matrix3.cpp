/*
 * Does the small fixed-size matrix arithmetic of the volume code, keeping no state between calls.
 * InvertMatrix divides the result of Adjugate by that of Determinant, and the three rotation
 * builders share one path: CosSin, a local matrix, CopyMatrix into the caller's array, then
 * ZeroTinyEntries. Several functions write their result while still reading their inputs, so in
 * and out arrays must differ there.
 */
#include "Matrix3.h"

#include <cmath>

namespace cubedata {

constexpr double kDegree = 0.017453292519444445;  // 3.1415926535 / 180

void CopyMatrix(const float src[3][3], float dst[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) dst[i][j] = src[i][j];
}

void MultiplyMatrix(const float a[3][3], const float b[3][3], float c[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 3; ++k) s += a[i][k] * b[k][j];
            c[i][j] = s;
        }
}

static float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void FrameChange(float m[3][3], const float a1[3], const float a2[3], const float a3[3],
                 const float b1[3], const float b2[3], const float b3[3]) {
    const float* a[3] = {a1, a2, a3};
    const float* b[3] = {b1, b2, b3};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = Dot(b[i], a[j]);
}

float Determinant(const float m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) -
           m[0][1] * (m[1][0] * m[2][2] - m[2][0] * m[1][2]) +
           m[0][2] * (m[1][0] * m[2][1] - m[2][0] * m[1][1]);
}

// Each out[i][j] is the cofactor of m[j][i], so the transposition is already built into the index
// order.
void Adjugate(const float m[3][3], float out[3][3]) {
    out[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    out[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
    out[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    out[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    out[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    out[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    out[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    out[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    out[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
}

bool InvertMatrix(const float m[3][3], float out[3][3]) {
    float d = Determinant(m);
    // Written as a negated comparison so that a NaN determinant is turned away too. Mirroring
    // matrices also fail: diag(1, 1, -1) has the determinant -1.
    if (!(d >= 1e-8f)) return false;
    float adj[3][3];
    Adjugate(m, adj);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = adj[i][j] / d;
    return true;
}

void ZeroTinyEntries(float m[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (std::fabs(m[i][j]) < 0.0001f) m[i][j] = 0.0f;
}

float VectorLength(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void Identity(float m[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
}

void RowTimes(const float v[3], const float m[3][3], float out[3]) {
    for (int j = 0; j < 3; ++j) out[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j];
}

static void CosSin(int degrees, float& c, float& s) {
    // 450 becomes 90 and -450 becomes -90, which keeps theta within one turn in either direction.
    double theta = (degrees % 360) * kDegree;
    c = static_cast<float>(std::cos(theta));
    s = static_cast<float>(std::sin(theta));
}

void RotationX(int degrees, float m[3][3]) {
    float c, s;
    CosSin(degrees, c, s);
    float r[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
    CopyMatrix(r, m);
    // The cosine of 90 degrees leaves a tiny residue, which becomes an exact 0 here. Real entries
    // survive, as the smallest nonzero sine of a whole degree is about 0.017.
    ZeroTinyEntries(m);
}

void RotationY(int degrees, float m[3][3]) {
    float c, s;
    CosSin(degrees, c, s);
    float r[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
    CopyMatrix(r, m);
    ZeroTinyEntries(m);
}

void RotationZ(int degrees, float m[3][3]) {
    float c, s;
    CosSin(degrees, c, s);
    float r[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
    CopyMatrix(r, m);
    ZeroTinyEntries(m);
}

}  // namespace cubedata
