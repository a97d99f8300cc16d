/*
 * Drives the advanced options page and its tree through their models, then the modality sheet and
 * the sheet's stored position. Items are found by their full text, where the leading tabs give the
 * level, and values are checked by option name. In the page tests a modality is shown first, which
 * loads its settings and greys what does not apply; clicks and keys then change values. The sheet
 * tests go through process-wide user and editing profiles, so what one test leaves there the next
 * one sees unless it clears it.
 */
#include <gtest/gtest.h>

#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/prefs/OptionsTree.h"

namespace korvia::viewer::prefs {
namespace {

// Gives the index of the first item whose text is exactly this, tabs included, or -1. Labels must
// be spelt exactly, since the tree takes -1 as empty space or as the parent of the top level, not
// as an error.
int Find(COptions& o, const std::string& text) {
    for (std::size_t i = 0; i < o.Items().size(); ++i)
        if (o.Items()[i].text == text) return static_cast<int>(i);
    return -1;
}

class AdvancedPage : public ::testing::Test {
protected:
    // The options come first, as the tree is filled from them.
    AdvancedPage() {
        page_.BuildOptions();
        page_.Tree().FillTree();
    }
    // The same steps as a change of modality: the selection, then the page, then the load that
    // reads the values stored for that modality.
    void Show(const std::string& modality) {
        SetSelectedModality(modality);
        page_.SetModality(modality);
        page_.LoadSettings();
    }
    bool Greyed(const std::string& text) { return page_.Tree().Greyed(Find(page_.Options(), text)); }
    void Click(const std::string& text) { page_.Tree().OnClick(Find(page_.Options(), text)); }

    // Declared before the page, which holds its address: it is made first and destroyed last.
    CUserProfile profile_;
    CAdvancedPage page_{nullptr, &profile_};
};

TEST_F(AdvancedPage, TreeFollowsTheLevelsOfTheLabels) {
    OptionsTree& t = page_.Tree();
    COptions& o = page_.Options();
    // Two tabs under one tab, one tab under none: the parent is the nearest item above with a
    // lower level.
    EXPECT_EQ(t.Parent(Find(o, "\t\tBilinear")), Find(o, "\tMode"));
    EXPECT_EQ(t.Parent(Find(o, "\tWhile stacking")), Find(o, "Interpolation"));
    // Comes right after an item two levels deep and still has to land at the top, where the parent
    // is -1.
    EXPECT_EQ(t.Parent(Find(o, "Tools")), -1);  // two levels up at once
    EXPECT_EQ(t.Children(-1).size(), 2u);
    EXPECT_EQ(t.DisplayText(Find(o, "\t\tSimple")), "Simple");
}

TEST_F(AdvancedPage, MammographyForcesTheScaleMarkerOffUntilAnotherModality) {
    // A stored 0 for CT, so that the 1 forced for MG can be told from what CT gets back at the
    // end.
    profile_.SetModalityIntPref("CT", 0x7001, 0);
    Show("MG");
    EXPECT_EQ(page_.Options().GetValue("HARDCOPY_SUPPRESS_SCALEMARKER"), 1);
    EXPECT_TRUE(Greyed("\tIn Hardcopy, suppress the scale marker"));
    EXPECT_EQ(page_.Options().GetValue("PRESERVE_PRESENTATION_INTENT"), 1);
    Show("CT");
    // The forced 1 did not stick: CT shows its own 0 again and the item can be used.
    EXPECT_EQ(page_.Options().GetValue("HARDCOPY_SUPPRESS_SCALEMARKER"), 0);
    EXPECT_FALSE(Greyed("\tIn Hardcopy, suppress the scale marker"));
}

TEST_F(AdvancedPage, ModalityWithoutSplittingGreysItAndSavesNoneOfIt) {
    Show("XA");
    page_.Tree().FillTree();
    for (const char* text : {"\tSeparate multi-echo sequences", "\tAutomatically split multi-phase / multi-frame",
                             "\t\tDisplay original series as well", "\t\tDo not display original series"})
        EXPECT_TRUE(Greyed(text)) << text;
    CUserProfile saved;
    // A second page with an empty profile of its own, so everything counted below comes from this
    // one save. It loads nothing, so it saves what building the options and setting the modality
    // gave.
    CAdvancedPage into(nullptr, &saved);
    into.BuildOptions();
    into.SetModality("XA");
    into.SaveSettings();
    EXPECT_EQ(saved.Count(), 7u);
    // The splitting values must be missing altogether; a stored 0 would fail here too.
    for (int element : {0x4007, 0x4008, 0x4009}) EXPECT_EQ(saved.FindPref(PrefKey(27, static_cast<std::uint16_t>(element))), nullptr);
}

TEST_F(AdvancedPage, UltrasoundSplitSwitchEnablesTheOriginalSeriesChoice) {
    Show("US");
    page_.Tree().FillTree();
    EXPECT_EQ(page_.Options().GetValue("AUTO_SEPARATE_MULTIPHASE_ON"), 1);
    EXPECT_FALSE(Greyed("\t\tDisplay original series as well"));
    // The click turns 1 into 0, and both radio items below the switch go grey with it; the second
    // click brings them back.
    Click("\tAutomatically split multi-phase / multi-frame");
    EXPECT_EQ(page_.Options().GetValue("AUTO_SEPARATE_MULTIPHASE_ON"), 0);
    EXPECT_TRUE(Greyed("\t\tDisplay original series as well"));
    EXPECT_TRUE(Greyed("\t\tDo not display original series"));
    Click("\tAutomatically split multi-phase / multi-frame");
    EXPECT_FALSE(Greyed("\t\tDo not display original series"));
}

TEST_F(AdvancedPage, RadiosExcludeEachOtherAndDeadClicksChangeNothing) {
    Show("CT");
    Click("\t\tBicubic (Slowest, highest quality)");
    // The radios of a group share one value: choosing this one writes 64, and the images of the
    // others follow from it.
    EXPECT_EQ(page_.Options().GetValue("INTERPOLATION_MODE"), 64);
    COptions& o = page_.Options();
    EXPECT_EQ(page_.Tree().Image(Find(o, "\t\tBicubic (Slowest, highest quality)")), kRadioOn);
    EXPECT_EQ(page_.Tree().Image(Find(o, "\t\tBilinear")), kRadioOff);
    // A greyed item, a group, empty space and a letter key do nothing.
    int echo = page_.Options().GetValue("SEPARATE_ECHO_ON");
    Click("\tSeparate multi-echo sequences");
    Click("Interpolation");
    page_.Tree().OnClick(-1);
    // Only the space bar works as a click: 'x' leaves the 0, the space further down makes it 1.
    page_.Tree().OnChar(Find(o, "\tHide stacking scrollbar"), 'x');
    EXPECT_EQ(page_.Options().GetValue("SEPARATE_ECHO_ON"), echo);
    EXPECT_EQ(page_.Options().GetValue("HIDE_VERT_SCROLLBAR"), 0);
    page_.Tree().OnChar(Find(o, "\tHide stacking scrollbar"), ' ');
    EXPECT_EQ(page_.Options().GetValue("HIDE_VERT_SCROLLBAR"), 1);
}

// ---- the per-modality page and the sheet

TEST(UserPrefsPage, InitialModalityIsSelectedExactlyOrFallsToTheFirstEntry) {
    EXPECT_EQ(CUserPrefsPage("MR").GetSelectedModality(), "MR");
    // No such entry in the list, and the match is on the whole name, so the first entry, CR, is
    // taken.
    EXPECT_EQ(CUserPrefsPage("RTIMAGE").GetSelectedModality(), "CR");
    EXPECT_EQ(CUserPrefsPage("").GetSelectedModality(), "CR");
}

TEST(UserPrefsPage, ChangingModalityStoresTheOldValuesAndCancelLeavesTheUserProfile) {
    // The user profile is shared by the whole process; what an earlier test stored must not show
    // here.
    TheUserProfile().RemoveAll();
    TheUserProfile().SetModalityIntPref("CT", 0x2000, 16);
    // The pages work on the editing profile. Without this copy CT's 16 would not be there to load.
    TheEditingProfile().CopyFrom(TheUserProfile());
    CUserPrefsPage prefs("CT");
    auto advanced = std::make_unique<CAdvancedPage>(&prefs);
    // Taken before the page is moved into the sheet, which owns it from then on; the pointer is
    // good as long as the sheet lives.
    CAdvancedPage* page = advanced.get();
    page->BuildOptions();
    page->Tree().FillTree();
    prefs.AddPage(std::move(advanced));
    ASSERT_TRUE(prefs.Load());
    EXPECT_EQ(page->Options().GetValue("INTERPOLATION_MODE"), 16);
    page->Options().SetValue("INTERPOLATION_MODE", 64);
    // The handler takes a position in the list, so MR is looked up instead of counted by hand.
    prefs.OnSelChangeModality(static_cast<int>(std::find(CUserPrefsPage::Modalities().begin(), CUserPrefsPage::Modalities().end(), "MR") -
                                               CUserPrefsPage::Modalities().begin()));
    EXPECT_EQ(page->Modality(), "MR");
    // Leaving CT wrote its 64 into the editing profile, while the user profile keeps 16 until
    // Apply.
    EXPECT_EQ(TheEditingProfile().GetModalityIntPref("CT", 0x2000, 0), 64);
    EXPECT_EQ(page->Options().GetValue("INTERPOLATION_MODE"), 32);  // MR's default
    // Cancel: nothing copied back.
    EXPECT_EQ(TheUserProfile().GetModalityIntPref("CT", 0x2000, 0), 16);
    // OK: the editing profile becomes the user profile.
    ASSERT_TRUE(prefs.Apply());
    EXPECT_EQ(TheUserProfile().GetModalityIntPref("CT", 0x2000, 0), 64);
}

// For a sheet of 400 by 200 on a screen of 1920 by 1080 the last position that fits is 1520,880,
// since 1520 + 400 = 1920 and 880 + 200 = 1080. At 1600 the right edge would be at 2000, at 900
// the lower edge at 1100. Negative, empty and unreadable texts give no position.
TEST(OptionsSheet, StoredPositionMustKeepTheSheetOnTheScreen) {
    struct Case {
        const char* text;
        bool fits;
    } cases[] = {{"10,20", true}, {"", false}, {"-1,20", false}, {"10,-3", false}, {"1600,20", false},
                 {"10,900", false}, {"1520,880", true}, {"garbage", false}};
    for (const Case& c : cases) EXPECT_EQ(StoredPosition(c.text, 400, 200, 1920, 1080).has_value(), c.fits) << c.text;
    EXPECT_EQ(*StoredPosition("10,20", 400, 200, 1920, 1080), (Point{10, 20}));
    // Writing does no such check: a negative position is written as it is.
    EXPECT_EQ(FormatPosition({-5, 7}), "-5,7");
}

TEST(OptionsSheet, AdministratorPageStandsBetweenPrintersAndServersForThoseWhoMayWriteTheAdminKey) {
    korvia::test::TempRoot root;
    // The key does not exist yet; creating it below is what turns the answer to true.
    EXPECT_FALSE(CanWriteAdminKey());
    ASSERT_TRUE(platform::RegistryKey::Create(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Admin"));
    EXPECT_TRUE(CanWriteAdminKey());
    std::vector<std::string> names = StandardPageNames(false, true);
    auto at = std::find(names.begin(), names.end(), "Administrator");
    ASSERT_NE(at, names.end());
    EXPECT_EQ(*(at - 1), "Printers");
    EXPECT_EQ(*(at + 1), "Visualization Services");
    // Only the second argument differs from the call above, so the missing page is due to it.
    names = StandardPageNames(false, false);
    EXPECT_EQ(std::find(names.begin(), names.end(), "Administrator"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Templates"), names.end());
}

}  // namespace
}  // namespace korvia::viewer::prefs
