/*
 * Drives COverlayPage without a user interface: a test edits definitionText or layoutText, calls
 * Save, Revert, UseDefaults or SaveForModality, and reads the outcome from information, the
 * refresh counter and the manager. The fixture supplies the page's callbacks for the question
 * about unsaved edits, the view refresh and the default profile. The manager must be loaded before
 * the page loads a modality, which SetUp takes care of.
 */
#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "korvia/viewer/overlay/OverlayPage.h"

namespace korvia::viewer::test {
namespace {

// Compared character by character with what the page and the profile return, so it is written
// without line breaks or spaces between elements.
const std::string kDefinition =
    "<DISPLAYITEMDEFINITION><KORVIADEFINEDITEMS><DISPLAYITEM item=\"E_WindowLevel\"/></KORVIADEFINEDITEMS>"
    "<CONDITIONALMANDATORYITEMS><DISPLAYITEM item=\"CM_ShowMammoMarker\"/></CONDITIONALMANDATORYITEMS></DISPLAYITEMDEFINITION>";
const std::string kCT = "<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"TL\"><ROW><OVERLAYITEM item=\"E_WindowLevel\"/></ROW></QUADRANT></MODALITYOVERLAY>";

// The order of members matters: they are built in the order declared, and page takes the address
// of manager and callbacks that use answer and refreshed, so it comes last.
struct Page : ::testing::Test {
    COverlayManager manager{Profile("<KORVIAOVERLAY>" + kDefinition + "<LAYOUTDEFINITION>" + kCT +
                                    "<MODALITYOVERLAY modality=\"MG\"/></LAYOUTDEFINITION></KORVIAOVERLAY>")};
    COverlayPage::Answer answer = COverlayPage::No;
    int refreshed = 0;
    COverlayPage page{&manager,
                      {[this](const std::string&) { return answer; }, [this] { ++refreshed; },
                       [] {
                           // The default CT layout uses BR where kCT uses TL, which makes it
                           // visible which of the two the page shows.
                           return Profile("<KORVIAOVERLAY><DISPLAYITEMDEFINITION/><LAYOUTDEFINITION>"
                                          "<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"BR\"/></MODALITYOVERLAY>"
                                          "</LAYOUTDEFINITION></KORVIAOVERLAY>");
                       }}};
    void SetUp() override {
        ASSERT_TRUE(manager.LoadKorviaOverlay());
        page.LoadForModality("CT");
    }
    // Reads the definition from the manager's profile, not from the page's text box, to show what
    // was really stored.
    std::string ProfileDefinition() {
        std::string text;
        manager.GetDisplayItemDefinitionString(text);
        return text;
    }
};

TEST_F(Page, LoadsBothTexts) {
    EXPECT_EQ(page.definitionText, kDefinition);
    EXPECT_EQ(page.layoutText, kCT);
    EXPECT_EQ(page.information, "");
    // A modality without a layout empties the layout text, so the previous modality's text cannot
    // be saved under the new name.
    page.LoadForModality("US");
    EXPECT_EQ(page.layoutText, "");
    EXPECT_EQ(page.information, "Modality Overlay for US is not defined");
    EXPECT_EQ(page.definitionText, kDefinition);  // kept while modalities change
}

TEST_F(Page, RefusesWhatCannotBeSaved) {
    EXPECT_FALSE(page.Save());
    EXPECT_EQ(page.information, "Nothing to save.  Overlay Information has not changed.");
    // CM_ShowMammoMarker is part of kDefinition, so this refusal comes from the rule that ties it
    // to MG and not from an undefined item.
    page.layoutText = "<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"BR\"><ROW><OVERLAYITEM item=\"CM_ShowMammoMarker\"/></ROW></QUADRANT></MODALITYOVERLAY>";
    EXPECT_FALSE(page.Save());
    EXPECT_NE(page.information.find("should not be entered for other modalities than \"MG\"."), std::string::npos);
    page.LoadForModality("MG");
    // Two entries in the same row already count as more than one place.
    page.layoutText = "<MODALITYOVERLAY modality=\"MG\"><QUADRANT location=\"BR\"><ROW><OVERLAYITEM item=\"CM_ShowMammoMarker\"/>"
                      "<OVERLAYITEM item=\"CM_ShowMammoMarker\"/></ROW></QUADRANT></MODALITYOVERLAY>";
    EXPECT_FALSE(page.Save());
    EXPECT_NE(page.information.find("CM_ShowMammoMarker is entered in more than one place."), std::string::npos);
}

TEST_F(Page, ABadLayoutPutsTheSavedDefinitionBack) {
    // The definition is valid and changed, while the layout is broken. Save must not leave the new
    // definition behind when the layout fails, so the profile is expected to hold kDefinition
    // without E_Date.
    page.definitionText = "<DISPLAYITEMDEFINITION><KORVIADEFINEDITEMS><DISPLAYITEM item=\"E_WindowLevel\"/>"
                          "<DISPLAYITEM item=\"E_Date\"/></KORVIADEFINEDITEMS></DISPLAYITEMDEFINITION>";
    page.layoutText = "<MODALITYOVERLAY modality=\"CT\">\n<QUADRANT location=\"TL\">\n  <ROW>   </QUADRANT>";
    EXPECT_FALSE(page.Save());
    EXPECT_EQ(page.information.rfind("Error parsing", 0), 0u) << page.information;
    EXPECT_EQ(ProfileDefinition(), kDefinition);
    EXPECT_EQ(page.ErrorControl(), kLayoutBox);
    // The error lies after a run of spaces, and the caret must be moved back to follow a visible
    // character. The check for a positive value comes first because caret - 1 is used as an index.
    const int caret = page.ErrorCaret();
    ASSERT_GT(caret, 0);
    EXPECT_NE(page.layoutText[static_cast<std::size_t>(caret - 1)], ' ');
    // The views are not refreshed for a save that was refused.
    EXPECT_EQ(refreshed, 0);
}

TEST_F(Page, SavesAndRefreshesTheViews) {
    page.layoutText = "<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"BR\"/></MODALITYOVERLAY>";
    ASSERT_TRUE(page.Save()) << page.information;
    EXPECT_EQ(page.information, "Overlay Information saved successfully");
    EXPECT_EQ(refreshed, 1);
    // The model must be current as well as the profile, since it is what Definition() hands to its
    // users.
    EXPECT_EQ(manager.Definition()->FindModalityOverlay("CT")->quadrants.at(0)->location, BOTTOMRIGHT);
}

TEST_F(Page, RevertAndDefaults) {
    page.layoutText = "<MODALITYOVERLAY/>";
    page.Revert();
    EXPECT_EQ(page.information, "Revert changes to Modality Overlay");
    // The text comes back as last saved, not as an empty layout.
    EXPECT_EQ(page.layoutText, kCT);
    page.UseDefaults();
    EXPECT_EQ(page.definitionText, kDefinition);  // a definition text is there: only the layout changes
    EXPECT_EQ(page.layoutText, "<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"BR\"/></MODALITYOVERLAY>");
}

TEST_F(Page, ChangingModalityWithUnsavedEdits) {
    page.layoutText = "<MODALITYOVERLAY modality=\"CT\"/>";
    answer = COverlayPage::Cancel;
    // Cancel gives false, which tells the caller to stay with the current modality.
    EXPECT_FALSE(page.SaveForModality());
    answer = COverlayPage::No;
    // No gives true and puts the saved text back, so the edit has to be made again before the Yes
    // case.
    EXPECT_TRUE(page.SaveForModality());
    EXPECT_EQ(page.layoutText, kCT);
    page.layoutText = "<MODALITYOVERLAY modality=\"CT\"/>";
    answer = COverlayPage::Yes;
    EXPECT_TRUE(page.SaveForModality());
    // Yes stores the edited layout, which has no quadrants, in place of the one with TL.
    EXPECT_TRUE(manager.Definition()->FindModalityOverlay("CT")->quadrants.empty());
}

TEST(DefaultProfile, TheShippedDefaultUserProfileIsRead) {
    const ui::XmlDocument profile = DefaultUserProfile();
    ASSERT_TRUE(profile);
    EXPECT_NE(ui::FirstChild(ui::Root(profile), "KORVIAOVERLAY"), nullptr);
}

}  // namespace
}  // namespace korvia::viewer::test
