/*
 * Checks the two-line marker from its settings text to the boxes it draws. Most tests build a
 * CMarker on a recording device context, set the texts, draw and compare the boxes; the last goes
 * through DrawMammoMarker and the shared settings. The expected coordinates follow from the
 * recorder's fixed text metrics, ten pixels to a character, and from a two-pixel inset at the
 * tile's edge.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OverlayTestSupport.h"
#include "korvia/viewer/overlay/Marker.h"

namespace korvia::viewer::test {
namespace {

TEST(Marker, TheUpperTextShowsMagnification) {
    // Only a real magnification adds the "M": 1.0, an empty value and the negative -2 do not.
    EXPECT_EQ(MarkerUpperText("R", "1.5"), "R M");
    EXPECT_EQ(MarkerUpperText("R", "1.0"), "R");
    EXPECT_EQ(MarkerUpperText("R", ""), "R");
    EXPECT_EQ(MarkerUpperText("L", "-2"), "L");
}

TEST(Marker, SettingsTextRoundTrips) {
    const std::string text = "1,0,10,20,2,0,60,70,0,12,Mono,1,-1,-1,0";
    const MarkerFields f = MarkerFields::Parse(text);
    EXPECT_EQ(f.offsetUnit, 1);
    EXPECT_EQ(f.upperFont, "Mono");
    EXPECT_EQ(f.lowerSize, -1);
    EXPECT_EQ(f.Text(), text);
    // Unreadable and empty fields still hold their place, so the 3 lands in the third field.
    EXPECT_EQ(MarkerFields::Parse("x,,3").horizontal, 3);
}

TEST(Marker, DefaultSettingsSitInTheBottomRightCorner) {
    MetricDC dc;
    const RECT area{0, 0, 2000, 2500};
    CMarker m(&dc, &area, nullptr, "0,0,25,25,3,1,50,50,1,-1,-1,1,-1,-1,1");
    EXPECT_EQ(m.UpperFont().tenthsOfPoint, 480);
    m.SetTexts("R", "MLO");
    m.Draw();
    // The inset of 2 and the offset of 25 are both taken from the right edge, which gives 1973.
    EXPECT_EQ(m.LowerBox().right, 2000 - 2 - 25);
    EXPECT_EQ(m.LowerBox().bottom, 2500 - 2 - 25);
    EXPECT_EQ(m.UpperBox().Width(), 30);  // sized to "MLO"
    EXPECT_EQ(m.UpperBox().bottom, m.LowerBox().top);
    EXPECT_EQ(dc.Texts(), (std::vector<std::string>{"R", "MLO"}));
}

TEST(Marker, PercentOffsetsFromTheTopLeft) {
    MetricDC dc;
    const RECT area{0, 0, 1000, 800};
    CMarker m(&dc, &area, nullptr, "1,0,10,20,0,1,50,50,1,-1,-1,1,-1,-1,0");
    m.SetTexts("L", "CC");
    m.Draw();
    // The offsets are percentages of the tile: 10% of 1000 is 100 and 20% of 800 is 160.
    EXPECT_EQ(m.UpperBox().left, 2 + 100);
    EXPECT_EQ(m.UpperBox().top, 2 + 160);
}

TEST(Marker, AFixedBoxIsSharedInTheTextsProportion) {
    MetricDC dc;
    const RECT area{0, 0, 1000, 1000};
    // Both texts at size 6: 120 tenths, 30 pixels high here, in a 50-pixel box.
    CMarker m(&dc, &area, nullptr, "0,0,0,0,0,0,40,50,0,6,-1,0,6,-1,0");
    m.SetTexts("R", "CC");
    m.Draw();
    // The two 30-pixel texts would need 60, so each is scaled by 50/60 to 25.
    EXPECT_EQ(m.UpperBox().Height(), 25);
    EXPECT_EQ(m.LowerBox().Height(), 25);
    EXPECT_EQ(m.LowerBox().bottom, m.UpperBox().top + 50);
}

TEST(Marker, TheBackgroundSearchReadsTheImagesOwnPixels) {
    // A 100 x 100 bright image with a black patch low on the left, shown twice as large in a tile
    // away from the screen's origin.
    std::vector<unsigned char> pixels(100 * 100, 200);
    for (int r = 70; r < 100; ++r)
        for (int c = 0; c < 30; ++c) pixels[static_cast<std::size_t>(r * 100 + c)] = 0;
    const MarkerPixels image{pixels.data(), 100, 100, 8, 0};
    MetricDC dc;
    const RECT area{1000, 600, 1200, 800};
    CMarker m(&dc, &area, &image, "0,1,0,0,3,0,20,20,1,-1,-1,1,-1,-1,0");
    m.SetTexts("R", "CC");
    m.Draw();
    const RECT box = m.UpperBox();
    EXPECT_GE(box.left, 1000);
    // The image is doubled, so the patch covers 60 by 60 pixels starting 140 below the tile's top.
    // A box 20 wide has to end within those 60.
    EXPECT_LE(box.left + 20, 1000 + 60);  // within the patch's 60 screen pixels
    EXPECT_GE(box.top, 600 + 140);
    // A mean of exactly 0 shows that the whole box lies on the patch, as the rest of the image is
    // 200.
    EXPECT_EQ(m.RegionMean(box.left, box.top), 0);
    // Regions outside the matrix are not read.
    EXPECT_GT(m.RegionMean(1190, 790), 1200);
}

TEST(Marker, MammographyImagesGetItBesideTheirText) {
    // The settings are shared by the process, so they are reset before and after to keep this test
    // independent of others.
    MarkerSettings() = {};
    MetricDC dc;
    const RECT area{100, 100, 1100, 1100};
    EXPECT_FALSE(DrawMammoMarker(dc, area, {"CR", "R", "", "CC"}, nullptr, nullptr));
    MarkerSettings().followsText = true;
    MarkerSettings().quadrant = 0;
    const int point[2] = {40, 60};
    ASSERT_TRUE(DrawMammoMarker(dc, area, {"MG", "R", "1.5", "MLO"}, nullptr, point));
    EXPECT_EQ(dc.Texts(), (std::vector<std::string>{"R M", "MLO"}));
    ASSERT_FALSE(dc.drawn.empty());
    // The text point is relative to the tile, so 40 is added to the tile's left edge of 100 and
    // the inset of 2.
    EXPECT_EQ(dc.drawn[0].rect.left, 100 + 2 + 40);
    EXPECT_EQ(dc.drawn[0].rect.top, 100 + 2 + 60);
    MarkerSettings().shown = false;
    EXPECT_FALSE(DrawMammoMarker(dc, area, {"MG", "R", "", "CC"}, nullptr, point));
    MarkerSettings() = {};
}

}  // namespace
}  // namespace korvia::viewer::test
