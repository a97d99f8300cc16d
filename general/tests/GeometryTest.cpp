/*
 * Checks the matrix helpers against each other: angles are composed into a rotation and taken
 * apart again, and a transformation is multiplied by its own inverse. Results go through the
 * helpers' own tolerant comparisons, whose limit is tested here too.
 */
#include <gtest/gtest.h>

#include "korvia/general/Geometry.h"

TEST(Geometry, ComposeAboutZMapsXToY) {
    double m[9], axisM[9], out[3];
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    R3_compose(0, 0, 90, m);
    R3_mult_V3(m, x, out);
    EXPECT_TRUE(V3_equal_V3(out, y));
    R3_compose_axis(z, 90, axisM);
    EXPECT_TRUE(R3_equal_R3(m, axisM));
}

TEST(Geometry, DecomposeGivesComposeAnglesBackIncludingGimbalLock) {
    struct Case {
        double a, b, g;
    } cases[] = {{10, 20, 30}, {10, 90, 0}, {-40, -90, 0}, {-120, 45, 170}};
    // At b = 90 or -90 the matrix fixes only a combination of a and g, so those cases set g to 0
    // and expect that same split back.
    for (const Case& c : cases) {
        double m[9], a, b, g;
        R3_compose(c.a, c.b, c.g, m);
        R3_decompose(m, &a, &b, &g);
        EXPECT_NEAR(a, c.a, 1e-6);
        EXPECT_NEAR(b, c.b, 1e-6);
        EXPECT_NEAR(g, c.g, 1e-6);
    }
}

TEST(Geometry, ValidityToleranceAndInversion) {
    const double reflection[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    EXPECT_TRUE(R3_is_valid_rotation(reflection, 1.0));
    // The tolerance is exclusive: a difference of 0.000009 still counts as equal, 0.00001 does
    // not.
    const double zero[3] = {0, 0, 0}, below[3] = {0, 0, 0.000009}, at[3] = {0, 0, 0.00001};
    EXPECT_TRUE(V3_equal_V3(zero, below));
    EXPECT_FALSE(V3_equal_V3(zero, at));
    double identity[9], t[16], inverse[16], product[16], out[3];
    R3_set_identity(identity);
    const double shift[3] = {1, 0, 0}, point[3] = {3, 0, 0}, expected[3] = {1, 0, 0};
    // The scale applies before the shift: x goes to 2x + 1, so the inverse takes 3 to (3 - 1) / 2
    // = 1.
    T4_compose(identity, 2, shift, t);
    EXPECT_TRUE(T4_is_valid_transformation(t));
    T4_invert(t, inverse);
    T4_mult_V3(inverse, point, out);
    EXPECT_TRUE(V3_equal_V3(out, expected));
    T4_mult_T4(t, inverse, product);
    EXPECT_TRUE(T4_equal_identity(product));
    double rotation[9], scale, translation[3];
    T4_decompose(t, rotation, &scale, translation);
    EXPECT_DOUBLE_EQ(scale, 2);
    EXPECT_TRUE(R3_equal_identity(rotation));
    const double a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    double cross[3];
    V3_cross_V3(a, b, cross);
    EXPECT_DOUBLE_EQ(cross[0], -3);
    EXPECT_DOUBLE_EQ(cross[1], 6);
    EXPECT_DOUBLE_EQ(cross[2], -3);
}
