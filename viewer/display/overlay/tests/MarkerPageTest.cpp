/*
 * Drives the marker preferences page without a window: the tests load it from a settings object,
 * change fields through its setters and leave it. The results are then read from the settings, the
 * collected messages and the overlay layout. Edits reach the settings on Leave, so the checks on
 * stored values come after that call.
 */
#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "korvia/viewer/overlay/MarkerPage.h"

namespace korvia::viewer::test {
namespace {

TEST(MarkerPage, OffsetsAreCheckedPerUnit) {
    MammoMarkerSettings settings;
    std::vector<std::string> messages;
    CMarkerPrefPg page(settings, nullptr, [&](const std::string& m) { messages.push_back(m); }, nullptr);
    page.Load();
    EXPECT_TRUE(page.pixelUnit);
    page.SetHorizontal(500);
    EXPECT_EQ(page.horizontal, 500);
    // 500 is the last accepted pixel offset; 501 is reported and the field falls back to 0.
    page.SetHorizontal(501);
    EXPECT_EQ(page.horizontal, 0);
    EXPECT_EQ(messages.back(), "Horizontal offset value should be less than 500 pixels.");
    page.SetPercentUnit(true);
    page.SetVertical(101);
    EXPECT_EQ(messages.back(), "Vertical offset value should be between 0% and 100%.");
    page.fields.autoSize = 0;
    // With automatic sizing off, a width of 0 is raised to 1.
    page.SetWidth(0);
    EXPECT_EQ(page.fields.width, 1);
    // Neither unit: the offsets are off and leaving makes the marker follow the text.
    page.SetPercentUnit(false);
    EXPECT_FALSE(page.OffsetsEnabled());
    page.Leave();
    EXPECT_TRUE(settings.followsText);
    EXPECT_EQ(settings.settings.substr(0, 4), "2,0,");
}

TEST(MarkerPage, LeavingMovesTheMarkerItemToTheCorner) {
    COverlayManager overlay(Profile(Layouts("<MODALITYOVERLAY modality=\"MG\"><QUADRANT location=\"TL\"/>"
                                            "<QUADRANT location=\"BR\"><ROW><OVERLAYITEM item=\"CM_ShowMammoMarker\"/></ROW>"
                                            "</QUADRANT></MODALITYOVERLAY>")));
    ASSERT_TRUE(overlay.LoadKorviaOverlay());
    MammoMarkerSettings settings;
    settings.shown = true;
    int redrawn = 0;
    CMarkerPrefPg page(settings, &overlay, [](const std::string&) {}, [&] { ++redrawn; });
    page.Load();
    // Corner 0 is the top left, so leaving must take the item out of its "BR" row.
    page.SetCorner(0);
    page.Leave();
    EXPECT_EQ(overlay.GetItemLocation("MG", "CM_ShowMammoMarker"), "TL");
    EXPECT_EQ(settings.quadrant, 0);
    page.SetShown(false);
    page.Leave();
    // An empty location means the item is no longer in the layout.
    EXPECT_EQ(overlay.GetItemLocation("MG", "CM_ShowMammoMarker"), "");
    EXPECT_FALSE(settings.shown);
    page.OK();
    EXPECT_EQ(redrawn, 1);
}

}  // namespace
}  // namespace korvia::viewer::test
