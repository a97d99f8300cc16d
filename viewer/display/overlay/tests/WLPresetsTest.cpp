/*
 * Checks how a window preset is found by modality and function key, how a default preference turns
 * into a preset key with width and centre, and how the settings page edits the list. The page
 * changes the parsed profile itself, so its edits are read back from there with FindWLPreset. The
 * page test is one long sequence: its steps depend on the rows left by the steps before.
 */
#include <gtest/gtest.h>

#include <map>

#include "korvia/viewer/overlay/WLPresets.h"

namespace korvia::viewer {
namespace {

ui::XmlDocument Presets(const std::string& items) {
    return ui::ParseXml("<PREFERENCES><WINDOWLEVELPRESET>" + items + "</WINDOWLEVELPRESET></PREFERENCES>");
}
// The tests count on the gaps and oddities: F4 appears twice for CT, F3, F5 and F9 are free, the
// F8 window is not a number, and MR has only F10.
const char* kItems =
    "<WLPRESETITEM FnKey=\"4\" Window=\"400\" Level=\"40\" Preset=\"Abdomen\" Modality=\"CT\"/>"
    "<WLPRESETITEM FnKey=\"6\" Window=\"0\" Level=\"0\" Preset=\"Lung (Data)\" Modality=\"CT\"/>"
    "<WLPRESETITEM FnKey=\"7\" Window=\"0\" Level=\"0\" Preset=\"Bone (W/L)\" Modality=\"CT\"/>"
    "<WLPRESETITEM FnKey=\"8\" Window=\"x\" Level=\"0\" Preset=\"Plain\" Modality=\"CT\"/>"
    "<WLPRESETITEM FnKey=\"4\" Window=\"1\" Level=\"1\" Preset=\"Second\" Modality=\"CT\"/>"
    "<WLPRESETITEM FnKey=\"10\" Window=\"2000\" Level=\"500\" Preset=\"Spine\" Modality=\"MR\"/>";

struct Prefs : ModalityPreferences {
    std::map<std::string, int> values;
    int GetModalityIntPref(const std::string& m, int, int d) const override {
        auto it = values.find(m);
        return it == values.end() ? d : it->second;
    }
    void SetModalityIntPref(const std::string& m, int, int v) override { values[m] = v; }
};

TEST(WLPresets, TheDefaultKeyOfANewImage) {
    const auto profile = Presets(kItems);
    // The preference is the function key plus 8771, so 8775 picks F4. A numeric window gives the
    // prefix "WLx:", a name ending in "(Data)" gives "Data:" and one in "(W/L)" gives "WL:"; the
    // window "x" leaves the bare name.
    const struct {
        int preference;
        const char* key;
        float width, centre;
        bool automatic;
    } cases[] = {
        {8773, "", 0, 0, true},            // F2, no item: the image's own window
        {8776, "", 0, 0, true},            // F5 without an item
        {8775, "WLx:Abdomen", 400, 40, false},
        {8777, "Data:Lung", 0, 0, false},
        {8778, "WL:Bone", 0, 0, false},
        {8779, "Plain", 0, 0, false},
    };
    for (const auto& c : cases) {
        const DefaultPreset p = ResolveDefaultPreset(profile, "CT", c.preference, true);
        EXPECT_TRUE(p.changed);
        EXPECT_EQ(p.presetKey, c.key) << c.preference;
        EXPECT_EQ(p.windowWidth, c.width);
        EXPECT_EQ(p.windowCentre, c.centre);
        EXPECT_EQ(p.defaultWindowLevel, c.automatic) << c.preference;
        EXPECT_EQ(p.seriesPreset, c.preference);
    }
    EXPECT_FALSE(ResolveDefaultPreset(profile, "CT", 8775, false).changed);
    EXPECT_FALSE(ResolveDefaultPreset(profile, "CT", 0, true).changed);
    // Without a preset section nothing counts as changed, yet the image's own window is still
    // asked for.
    const DefaultPreset none = ResolveDefaultPreset(ui::ParseXml("<PREFERENCES/>"), "CT", 8773, true);
    EXPECT_FALSE(none.changed);
    EXPECT_TRUE(none.defaultWindowLevel);
}

TEST(WLPresets, TheLookupComparesValuesNotQueryText) {
    const auto profile = Presets(kItems);
    EXPECT_EQ(ui::Attr(FindWLPreset(profile, "CT", 4), "Preset"), "Abdomen");  // the first match
    // Pasted into a query, this modality would match every item; compared as a value it matches
    // none.
    EXPECT_EQ(FindWLPreset(profile, "CT' or '1'='1", 4), nullptr);
    EXPECT_EQ(FindWLPreset(profile, "MR", 4), nullptr);
}

TEST(WLPresets, ThePageAddsUpdatesAndDeletes) {
    auto profile = Presets(kItems);
    Prefs prefs;
    prefs.values["CT"] = 8775;
    std::vector<std::string> messages;
    WLPresetsPresenter page(profile, prefs, [&](const std::string& m) { messages.push_back(m); });
    page.LoadForModality("CT");
    // Both F4 items get a row, while the MR item is left out.
    ASSERT_EQ(page.Rows().size(), 5u);
    EXPECT_EQ(page.Rows().front().key, "F4");
    EXPECT_EQ(page.DefaultEntries().front(), "F2: Auto");
    EXPECT_EQ(page.DefaultEntries()[static_cast<std::size_t>(page.defaultEntry)], "F4: Abdomen");

    page.ChooseKey(3);
    EXPECT_TRUE(page.AddEnabled());
    page.name = "Head";
    page.width = 0;
    page.level = 100;
    page.Add();
    EXPECT_EQ(messages.back(), "Please enter an integer between 1 and 65535");
    page.width = 80;
    page.level = 40000;
    page.Add();
    EXPECT_EQ(messages.back(), "Please enter an integer between -32768 and 32767");
    page.level = 40;
    page.Add();
    EXPECT_EQ(page.Rows().size(), 6u);
    // F3 was added last but is listed first, as the rows are ordered by key.
    EXPECT_EQ(page.Rows().front().key, "F3");
    EXPECT_EQ(page.chosenKey, -1);
    page.ChooseKey(3);
    page.name = "Again";
    page.width = 10;
    page.Add();
    EXPECT_EQ(messages.back(), "A preset corresponding to this\n function key already exists");

    // An image-defined preset names a curve.
    page.ChooseKey(9);
    page.userDefined = false;
    page.lutName = "Soft";
    page.dataLut = false;
    page.Add();
    EXPECT_EQ(ui::Attr(FindWLPreset(profile, "CT", 9), "Preset"), "Soft(W/L)");

    // Updating the F3 row to F4 is refused: F4 has a row.
    page.SelectRow(0);
    // Row 0 is the F3 preset added above.
    EXPECT_EQ(page.name, "Head");
    page.chosenKey = 4;
    page.Update();
    EXPECT_EQ(messages.back(), "A preset corresponding to this\n function key already exists");
    page.chosenKey = 5;
    page.Update();
    EXPECT_NE(FindWLPreset(profile, "CT", 5), nullptr);
    EXPECT_EQ(FindWLPreset(profile, "CT", 3), nullptr);

    // Only the default changed, no key chosen: it is stored without a message.
    const auto before = messages.size();
    page.ChooseDefault(0);
    page.Update();
    EXPECT_EQ(messages.size(), before);
    EXPECT_EQ(prefs.values["CT"], 8773);

    page.SelectRow(0);
    page.Delete();
    EXPECT_EQ(FindWLPreset(profile, "CT", 4) != nullptr, true);  // the second F4 item remains
    // Five rows at first, plus F3 and F9, less the one deleted; moving F3 to F5 does not alter the
    // count.
    EXPECT_EQ(page.Rows().size(), 6u);
}

}  // namespace
}  // namespace korvia::viewer
