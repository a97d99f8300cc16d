/*
 * Exercises plane curves through a C-style interface: define, load points, sample, measure,
 * transform and pack. A curve is created, encoded with its shape settings, given points to fit or
 * to use directly as control points, and then queried by parameter or by length. Coordinates
 * travel as flat x, y pairs, so sample i sits at out[2 * i] and out[2 * i + 1]. A null parameter
 * list asks for evenly spaced samples. The tests share no state, and a curve's creator has to
 * destroy it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "korvia/general/Spline.h"

namespace {

// The caller owns the result and must destroy it. The checks are EXPECT, not ASSERT, because a
// fatal gtest assertion needs a function returning void; after a failed check the curve is still
// returned.
Spline1* curve(int closed, int mode, int degree, const std::vector<double>& points, bool fit) {
    Spline1* s = Spline1Create();
    EXPECT_EQ(Spline1Encode(s, closed, mode, degree, 2, 0.0), SPLINE_OK);
    int n = static_cast<int>(points.size() / 2);
    EXPECT_EQ(fit ? Spline1FitDPoints(s, n, points.data()) : Spline1FitDCtl(s, n, points.data()), SPLINE_OK);
    return s;
}

}  // namespace

TEST(Spline, DefinitionRules) {
    Spline1* s = Spline1Create();
    EXPECT_EQ(Spline1Encode(s, 0, 1, 2, 2, 0.0), SPLINE_BAD_ARG);  // no cardinal quadratic
    int closed = -1;
    // The refused Encode left no definition behind, so there is nothing to decode yet.
    EXPECT_EQ(Spline1Decode(s, &closed, nullptr, nullptr, nullptr, nullptr), SPLINE_BAD_ARG);
    EXPECT_EQ(Spline1Encode(s, 1, 0, 3, 3, 0.5), SPLINE_OK);
    double tension = 0;
    // Outputs passed as null are skipped, so a caller can ask for just the settings it needs.
    EXPECT_EQ(Spline1Decode(s, &closed, nullptr, nullptr, nullptr, &tension), SPLINE_OK);
    EXPECT_EQ(closed, 1);
    EXPECT_DOUBLE_EQ(tension, 0.5);
    // Open quadratics of mode 0 are accepted with dimension 2 further down, so it is the dimension
    // of 4 that is refused here.
    EXPECT_EQ(Spline1Encode(s, 0, 0, 2, 4, 0.0), SPLINE_BAD_ARG);
    Spline1Destroy(s);
    EXPECT_EQ(Spline1Verify(s), 1);
}

TEST(Spline, FittedCurvesPassThroughTheirPoints) {
    const std::vector<double> data = {0, 0, 2, 3, 5, 1, 6, 4, 8, 0};
    struct Case {
        // Mode 1 appears with degree 3 alone, since its quadratic form is refused.
        int closed, mode, degree;
    } cases[] = {{0, 0, 3}, {1, 0, 3}, {0, 0, 2}, {1, 0, 2}, {0, 1, 3}, {1, 0, 1}};
    for (const Case& c : cases) {
        Spline1* s = curve(c.closed, c.mode, c.degree, data, true);
        int n = static_cast<int>(data.size() / 2);
        std::vector<float> t(n);
        // Fitted point i lies at parameter i, so whole-number parameters must give the input back.
        for (int i = 0; i < n; ++i) t[i] = static_cast<float>(i);
        std::vector<double> out(2 * n);
        ASSERT_EQ(Spline1DPoint(s, n, t.data(), out.data()), SPLINE_OK);
        // The label runs the three settings together: "103 at 4" is the closed mode 0 cubic, x of
        // point 2.
        for (int i = 0; i < 2 * n; ++i) EXPECT_NEAR(out[i], data[i], 1e-4) << c.closed << c.mode << c.degree << " at " << i;
        Spline1Destroy(s);
    }
    // Three points are one short of a cubic segment's four control points, yet the fit must still
    // succeed.
    Spline1* three = curve(0, 0, 3, {0, 0, 1, 2, 3, 1}, true);
    std::vector<double> out(6);
    ASSERT_EQ(Spline1DPoint(three, 3, nullptr, out.data()), SPLINE_OK);  // t = 0, 1, 2
    EXPECT_NEAR(out[2], 1, 1e-5);
    EXPECT_NEAR(out[5], 1, 1e-5);
    Spline1Destroy(three);
}

TEST(Spline, SamplingParametersAndClamping) {
    // The control points are (i, 0) on an open polyline, so x equals the parameter, which runs
    // from 0 to 3.
    Spline1* s = curve(0, 0, 1, {0, 0, 1, 0, 2, 0, 3, 0}, false);
    std::vector<double> out(10);
    ASSERT_EQ(Spline1DPoint(s, 5, nullptr, out.data()), SPLINE_OK);
    // Five even samples include both ends, so the step is 3 / 4 = 0.75.
    const double expect[] = {0, 0.75, 1.5, 2.25, 3};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[2 * i], expect[i], 1e-6);
    // Parameters outside the range are pulled to the nearest end: -2 gives x = 0 and 1000 gives x
    // = 3.
    const float wild[2] = {-2.0f, 1000.0f};
    Spline1DPoint(s, 2, wild, out.data());
    EXPECT_DOUBLE_EQ(out[0], 0);
    EXPECT_DOUBLE_EQ(out[2], 3);
    SplineCPoint c[3];
    EXPECT_EQ(Spline1CPoint(s, 1, nullptr, c), SPLINE_BAD_ARG);  // no space identifier yet
    Spline1SetSpace(s, 7);
    EXPECT_EQ(Spline1CPoint(s, 1, nullptr, c), SPLINE_OK);
    EXPECT_EQ(c[0].space, 7);
    Spline1Destroy(s);

    Spline1* five = curve(0, 0, 1, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}, false);
    Spline1SetSpace(five, 1);
    // With no index list the picks are spread evenly from first to last: 3 of 5 gives step 4 / 2 =
    // 2, so points 0, 2 and 4. Four picks would need step 4 / 3, which is not whole, and are
    // refused.
    ASSERT_EQ(Spline1CCtl(five, 3, nullptr, c), SPLINE_OK);
    EXPECT_DOUBLE_EQ(c[0].x, 0);
    EXPECT_DOUBLE_EQ(c[1].x, 2);
    EXPECT_DOUBLE_EQ(c[2].x, 4);
    EXPECT_EQ(Spline1CCtl(five, 4, nullptr, c), SPLINE_BAD_ARG);
    Spline1Destroy(five);

    Spline1* ring = curve(1, 0, 1, {0, 0, 1, 0, 1, 1, 0, 1}, false);
    ASSERT_EQ(Spline1DPoint(ring, 4, nullptr, out.data()), SPLINE_OK);  // no repeat of the start
    // A closed curve of 4 points spans 0 to 4, and 4 samples step by 4 / 4 = 1. The last is at
    // parameter 3, the corner (0, 1); spacing that included the end would land on (0, 0) again.
    EXPECT_DOUBLE_EQ(out[6], 0);
    EXPECT_DOUBLE_EQ(out[7], 1);
    Spline1Destroy(ring);
}

TEST(Spline, TangentOfAStraightSegment) {
    Spline1* s = curve(0, 0, 1, {0, 0, 3, 4}, false);
    double tangent[4];
    const float t[2] = {0.5f, 1.0f};
    ASSERT_EQ(Spline1DTangent(s, 2, t, tangent), SPLINE_OK);
    // Tangents come back with unit length: (3, 4) has length 5, giving (0.6, 0.8).
    EXPECT_NEAR(tangent[0], 0.6, 1e-9);
    EXPECT_NEAR(tangent[1], 0.8, 1e-9);
    EXPECT_NEAR(tangent[2], 0.6, 1e-9);  // at the end too it points forwards
    EXPECT_NEAR(tangent[3], 0.8, 1e-9);
    Spline1Destroy(s);
}

TEST(Spline, ArcLengthAndItsInverse) {
    // The two segments measure 5 and 6, so the length is 5 at parameter 1 and 11 at parameter 2.
    Spline1* s = curve(0, 0, 1, {0, 0, 3, 4, 3, 10}, false);
    const float t[2] = {1.0f, 2.0f};
    float len[2];
    ASSERT_EQ(Spline1ArcLen(s, 2, t, len), SPLINE_OK);
    EXPECT_NEAR(len[0], 5, 1e-4);
    EXPECT_NEAR(len[1], 11, 1e-4);
    const float l = 8.0f;
    float back = 0;
    ASSERT_EQ(Spline1Index(s, 1, &l, &back), SPLINE_OK);
    // Length 8 is 3 past the first segment, and 3 / 6 of the second gives parameter 1.5.
    EXPECT_NEAR(back, 1.5, 1e-4);
    Spline1Destroy(s);

    // A circle-like closed cubic: the table follows the true length closely.
    std::vector<double> ring;
    for (int i = 0; i < 12; ++i) {
        ring.push_back(std::cos(i * M_PI / 6));
        ring.push_back(std::sin(i * M_PI / 6));
    }
    Spline1* c = curve(1, 0, 3, ring, true);
    float total = 0;
    // Twelve points on a closed curve span parameters 0 to 12, so 12 measures the whole loop.
    const float end = 12.0f;
    Spline1ArcLen(c, 1, &end, &total);
    EXPECT_NEAR(total, 2 * M_PI, 0.01);
    double error = 0;
    int samples = 0;
    ASSERT_EQ(Spline1GetAcc(c, &error, &samples), SPLINE_OK);
    EXPECT_EQ(samples, 16);
    EXPECT_GT(error, 0);
    EXPECT_LT(error, 0.05);
    EXPECT_EQ(Spline1CalcAcc(c, 2, 0.006, &error, &samples), SPLINE_OK);
    EXPECT_LE(error, 0.006);
    // Both ends of the range 0 to 1 are refused as an accuracy.
    EXPECT_EQ(Spline1SetAcc(c, 0.0, 16), SPLINE_BAD_ARG);
    EXPECT_EQ(Spline1SetAcc(c, 1.0, 16), SPLINE_BAD_ARG);
    Spline1Destroy(c);
}

TEST(Spline, DecimationTransformAndPackets) {
    Spline1* closed = curve(1, 0, 1, {0, 0, 1, 1, 2, 2}, false);
    std::vector<double> in(20), out(10);
    for (int i = 0; i < 10; ++i) in[2 * i] = i;
    ASSERT_EQ(Spline1DDecimate(closed, 10, in.data(), 5, out.data()), SPLINE_OK);
    // Closed input steps by 10 / 5 = 2 and keeps 0, 2, 4, 6, 8, without the last sample.
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(out[2 * i], 2 * i);
    Spline1* open = curve(0, 0, 1, {0, 0, 1, 1}, false);
    std::vector<double> in11(22), out3(6);
    for (int i = 0; i < 11; ++i) in11[2 * i] = i;
    ASSERT_EQ(Spline1DDecimate(open, 11, in11.data(), 3, out3.data()), SPLINE_OK);
    // Open input keeps both ends, so the step is (11 - 1) / (3 - 1) = 5.
    EXPECT_DOUBLE_EQ(out3[0], 0);
    EXPECT_DOUBLE_EQ(out3[2], 5);
    EXPECT_DOUBLE_EQ(out3[4], 10);

    Spline1* p = curve(0, 0, 1, {1, 0, 2, 0}, false);
    SplineLX* lx = SplineCreateLX();
    // The matrix is read row by row: (1, 0) goes to (0 * 1 - 1 * 0 + 10, 1 * 1 + 0 * 0 + 0) = (10,
    // 1). Read by columns, y would be -1.
    const double matrix[4] = {0, -1, 1, 0}, offset[2] = {10, 0};
    ASSERT_EQ(SplineEncodeLX(lx, 2, matrix, offset), SPLINE_OK);
    ASSERT_EQ(Spline1LinXform(p, lx), SPLINE_OK);
    double moved[2];
    int first = 0;
    Spline1DCtl(p, 1, &first, moved);
    EXPECT_DOUBLE_EQ(moved[0], 10);
    EXPECT_DOUBLE_EQ(moved[1], 1);
    SplineDeleteLX(lx);
    EXPECT_EQ(SplineDeleteLX(nullptr), SPLINE_BAD_ARG);

    std::uint32_t size = 0;
    Spline1* fresh = Spline1Create();
    Spline1PacketSize(fresh, &size);
    EXPECT_EQ(size, 64u);
    std::vector<double> ten(20);
    for (int i = 0; i < 20; ++i) ten[i] = i * 0.5;
    Spline1* big = curve(0, 0, 3, ten, false);
    float len;
    Spline1ArcLen(big, 1, nullptr, &len);  // builds the 16-interval table
    Spline1PacketSize(big, &size);
    EXPECT_EQ(size, 64u + 80 + 332);  // the size is exactly what is written
    // The filler makes an unwritten tail visible: the last byte must no longer be 0xEE after
    // packing.
    std::vector<unsigned char> buffer(size, 0xEE);
    EXPECT_EQ(Spline1Pack(big, size - 1, buffer.data()), SPLINE_BAD_ARG);
    ASSERT_EQ(Spline1Pack(big, size, buffer.data()), SPLINE_OK);
    EXPECT_NE(buffer[size - 1], 0xEE);
    ASSERT_EQ(Spline1Unpack(buffer.data(), fresh), SPLINE_OK);
    // A parameter between whole numbers makes the comparison depend on several control points, not
    // on a single one.
    const float t = 4.5f;
    double a[2], b[2];
    Spline1DPoint(big, 1, &t, a);
    Spline1DPoint(fresh, 1, &t, b);
    EXPECT_NEAR(a[0], b[0], 1e-6);
    EXPECT_NEAR(a[1], b[1], 1e-6);
    float la, lb;
    Spline1ArcLen(big, 1, &t, &la);
    Spline1ArcLen(fresh, 1, &t, &lb);
    EXPECT_FLOAT_EQ(la, lb);
    // One flipped bit in the first byte is enough for the packet to be refused.
    buffer[0] ^= 1;
    EXPECT_EQ(Spline1Unpack(buffer.data(), fresh), SPLINE_BAD_ARG);
    for (Spline1* s : {closed, open, p, fresh, big}) Spline1Destroy(s);
}
