/*
 * Checks the 3x3 matrix helpers on small known matrices, then compares SliceOf with a plain float
 * division over many depths and scales. Results that must be exact use EXPECT_EQ, and those that
 * carry rounding use a tolerance.
 */
#include "Matrix3.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace cubedata;

TEST(Matrix3, InverseOfIdentityAndRotationsRefusesReflections) {
    float id[3][3], inv[3][3];
    Identity(id);
    ASSERT_TRUE(InvertMatrix(id, inv));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(inv[i][j], id[i][j]);

    float r[3][3];
    RotationY(37, r);
    ASSERT_TRUE(InvertMatrix(r, inv));
    // A rotation's inverse is its transpose, hence the swapped indices.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(inv[i][j], r[j][i], 1e-6);

    float reflection[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    float untouched[3][3] = {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}};
    // The determinant is -1, so the call returns false and must leave the output as it was.
    EXPECT_FALSE(InvertMatrix(reflection, untouched));
    EXPECT_EQ(untouched[0][0], 7);
}

TEST(Matrix3, TinyEntriesFrameChangeAndRightAngles) {
    // The cut-off itself survives: 0.0001 stays, while 0.00009 of either sign becomes zero.
    float m[3][3] = {{0.0001f, 0.00009f, -0.00009f}, {1, 0, 0}, {0, 0, 1}};
    ZeroTinyEntries(m);
    EXPECT_EQ(m[0][0], 0.0001f);
    EXPECT_EQ(m[0][1], 0.0f);
    EXPECT_EQ(m[0][2], 0.0f);

    const float a1[3] = {1, 0, 0}, a2[3] = {0, -1, 0}, a3[3] = {0, 0, -1};
    const float b1[3] = {1, 0, 0}, b2[3] = {0, -1, 0}, b3[3] = {0, 0, 1};
    float f[3][3];
    FrameChange(f, a1, a2, a3, b1, b2, b3);
    const float expected[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(f[i][j], expected[i][j]);

    float r[3][3];
    RotationZ(90, r);
    // Exactly zero, though the cosine of a rounded 90 degrees in radians is not.
    EXPECT_EQ(r[0][0], 0.0f);
    EXPECT_EQ(r[0][1], -1.0f);
    RotationX(-450, r);  // remainder keeps the sign: -90
    // -450 leaves -90, whose sine is -1, and this entry is the negated sine.
    EXPECT_EQ(r[1][2], 1.0f);
}

// The slice of a depth without dividing equals the truncated quotient, above all on and a few ulps
// either side of every slice boundary, where the reciprocal's product alone is off by one.
TEST(SliceOf, EqualsTheTruncatedQuotient) {
    int checked = 0;
    for (double pixel : {0.7, 0.3, 0.43, 0.625, 0.9, 0.35})
        for (double slice : {1.0, 0.9, 1.25, 2.5, 3.0, 1.5}) {
            const float f = static_cast<float>(slice / pixel), reciprocal = 1.0f / f;
            for (int k = 0; k < 600; ++k) {
                float zp = static_cast<float>(k) * f;
                // Step back eight floats, so that the 17 checks below cover eight values under the
                // boundary, the boundary itself and eight above.
                for (int u = 0; u < 8; ++u) zp = std::nextafter(zp, -1e9f);
                for (int u = 0; u < 17; ++u, zp = std::nextafter(zp, 1e9f)) {
                    ASSERT_EQ(SliceOf(zp, f, reciprocal), static_cast<int>(zp / f)) << zp << " / " << f;
                    ++checked;
                }
                const float between = (static_cast<float>(k) + 0.37f) * f;
                ASSERT_EQ(SliceOf(between, f, reciprocal), static_cast<int>(between / f));
            }
        }
    // The loops make 36 x 600 x 17 = 367200 boundary checks; this fails if the ranges are cut down
    // too far.
    EXPECT_GT(checked, 100000);
}
