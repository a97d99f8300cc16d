// 3x3 float matrices in row-major order; vectors are rows multiplied from the left (v * M).
#pragma once

namespace cubedata {

using Mat3 = float[3][3];

void CopyMatrix(const float src[3][3], float dst[3][3]);
// c = a * b; c must be a third matrix.
void MultiplyMatrix(const float a[3][3], const float b[3][3], float c[3][3]);
// m[i][j] = b(i) . a(j)
void FrameChange(float m[3][3], const float a1[3], const float a2[3], const float a3[3],
                 const float b1[3], const float b2[3], const float b3[3]);
float Determinant(const float m[3][3]);
void Adjugate(const float m[3][3], float out[3][3]);
// false (out untouched) unless the determinant is at least 1e-8.
bool InvertMatrix(const float m[3][3], float out[3][3]);
void ZeroTinyEntries(float m[3][3]);
float VectorLength(const float v[3]);
void Identity(float m[3][3]);
// out = v * m (out may not alias v).
void RowTimes(const float v[3], const float m[3][3], float out[3]);
// The rotation matrices about x, y and z for whole degrees (remainder of 360, sign kept),
// tiny entries zeroed.
void RotationX(int degrees, float m[3][3]);
void RotationY(int degrees, float m[3][3]);
void RotationZ(int degrees, float m[3][3]);

// The slice index that truncating zp / f gives, most often without dividing: the product with the
// reciprocal lies within a few ulps of the quotient, so where that neighbourhood holds no slice
// boundary both truncate alike; only near a boundary is the exact quotient taken.
inline int SliceOf(float zp, float f, float reciprocal) {
    const float q = zp * reciprocal;
    const float margin = q * 0x1p-21f;
    const int below = static_cast<int>(q - margin), above = static_cast<int>(q + margin);
    return below == above ? below : static_cast<int>(zp / f);
}

}  // namespace cubedata
