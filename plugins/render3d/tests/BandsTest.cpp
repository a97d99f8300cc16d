// Colour conversions, the opacity curve and the colour-mode table.
#include <gtest/gtest.h>

#include "Bands.h"

using namespace korvia::render3d;

TEST(Render3DBands, HlsConversions) {
    int r, g, b;
    HLSToRGB(0, 0, 128, r, g, b);
    EXPECT_EQ(r, 128); EXPECT_EQ(g, 128); EXPECT_EQ(b, 128);
    HLSToRGB(0, 255, 127.5f, r, g, b);  // full red
    EXPECT_EQ(r, 255); EXPECT_EQ(g, 0); EXPECT_EQ(b, 0);
    float h, s, l;
    RGBToHLS(0, 0, 255, h, s, l);
    EXPECT_NEAR(h, 170.0f, 0.01f);
    EXPECT_NEAR(s, 255.0f, 0.01f);
    HLSToRGB(h, s, l, r, g, b);
    EXPECT_EQ(b, 255); EXPECT_EQ(r, 0);
}

TEST(Render3DBands, StoredValuesFollowTheContext) {
    PresetContext ct;
    ct.isSigned = 1, ct.slope = 1, ct.intercept = -1024;
    EXPECT_FLOAT_EQ(ValueToStored(ct, 0), 1024 + 32768);
    EXPECT_FLOAT_EQ(StoredToValue(ct, ValueToStored(ct, 300)), 300);
    PresetContext flat;
    flat.slope = 0, flat.intercept = 10;
    EXPECT_FLOAT_EQ(ValueToStored(flat, 30), 20);
}

TEST(Render3DBands, OpacityCurveCases) {
    // a flat single band
    CColorOpacityPreset one;
    one.AddBand(MakeBand(0, 0, 128, 0, 100, 50, 0));
    std::vector<CurvePoint> points;
    ASSERT_TRUE(one.BuildOpacityCurve(&points));
    EXPECT_FALSE(one.BuildOpacityCurve(nullptr));
    ASSERT_EQ(points.size(), 100u);
    for (const CurvePoint& p : points) EXPECT_EQ(p.y, 50);

    // a lone band of opacity 0 still rises on its upper half
    CColorOpacityPreset zero;
    zero.AddBand(MakeBand(0, 0, 128, 0, 100, 0, 60));
    zero.BuildOpacityCurve(&points);
    EXPECT_EQ(points.front().y, 0);
    EXPECT_GT(points.back().y, 0);

    // two touching bands of 20 and 80 meet at 50
    CColorOpacityPreset two;
    two.AddBand(MakeBand(0, 0, 128, 0, 100, 20, 10));
    two.AddBand(MakeBand(0, 0, 128, 100, 200, 80, 10));
    two.BuildOpacityCurve(&points);
    auto at = [&](int x) {
        for (const CurvePoint& p : points)
            if (p.x == x) return p.y;
        int last = -1;
        for (const CurvePoint& p : points)
            if (p.x < x) last = p.y;  // repeated points are dropped: the value holds
        return last;
    };
    EXPECT_NEAR(at(99), 50, 2);
    EXPECT_NEAR(at(100), 50, 1);
    EXPECT_EQ(at(50), 20);
    EXPECT_EQ(at(150), 80);

    // a neighbour under 1 % gives a flat facing half
    CColorOpacityPreset faint;
    faint.AddBand(MakeBand(0, 0, 128, 0, 100, 60, 10));
    faint.AddBand(MakeBand(0, 0, 128, 101, 200, 0.5f, 10));
    EXPECT_FLOAT_EQ(JoinCurvature(*faint.GetBand(0), *faint.GetBand(1), HalfSide::LeftOfB), 0.0f);
}

TEST(Render3DBands, ColorTableFill) {
    CColorOpacityPreset bands;
    bands.AddBand(MakeBand(0, 0, 128, 100, 200, 50, 0));
    bands.AddBand(MakeBand(0, 0, 128, 300, 400, 0, 0));
    bands.AddBand(MakeBand(0, 0, 128, 500, 600, 50, 0));
    ColorTable table;
    FillColorTable(bands, 0, table);
    EXPECT_EQ(table.plane(3)[150], 127);
    EXPECT_EQ(table.plane(3)[350], 0);
    EXPECT_EQ(table.plane(0)[350], 0);  // skipped in maximum intensity
    EXPECT_EQ(table.plane(3)[550], 127);
    EXPECT_EQ(table.plane(3)[99], 0);
    // brightest at the upper bound
    EXPECT_GT(table.plane(0)[199], table.plane(0)[100]);

    // values outside 0..65535 are not written, the rest of the band is
    CColorOpacityPreset edge;
    edge.AddBand(MakeBand(0, 0, 128, -50, 50, 50, 0));
    edge.AddBand(MakeBand(0, 0, 128, 65500, 70000, 50, 0));
    FillColorTable(edge, 1, table);
    EXPECT_EQ(table.plane(3)[0], 127);
    EXPECT_EQ(table.plane(3)[65535], 127);

    CColorOpacityPreset none;
    FillColorTable(none, 1, table);
    EXPECT_EQ(table.plane(3)[0], 0);
}
