// The lists the frame makes as a menu opens: the window/level presets of one view (the drop-down
// and the menu bar's kept submenu), and the drop-downs of the toolbar's buttons.
#include <gtest/gtest.h>

#include "FrameDropDowns.h"
#include "ViewFixture.h"
#include "korvia/viewer/ui/ToolBarItem.h"
#include "korvia/viewer/ui/Xml.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;
using korvia::viewer::app::DropDownContext;
using korvia::viewer::app::DropMenu;

namespace {

// Builds small CT views in memory, has the menu code fill a DropMenu for them and compares the
// result as text. Slice makes a Shown whose image has three windows of its own, and Profile parses
// the XML with the named presets. Both go straight into AppendWindowLevelPresets, or through a
// DropDownContext into BuildToolDropDown. Lines then turns the menu into strings that show order,
// command and check mark together. A build also writes the image's key map, so GetWLPreset has to
// be read after it. The command of a preset is 8771 plus its key number: F3 is 8774, F6 is 8777.
struct Shown {
    std::unique_ptr<TestSeries> series;
    CSeriesSettings settings;
    SeriesView view;
    RecordingSurface surface;
    // series has to stay declared before settings: members are initialised in that order, and
    // settings takes its pointer from series once s has been moved away. The view gets the
    // addresses of two members, so a Shown must stay where it was built; Slice keeps it in a
    // unique_ptr for that.
    explicit Shown(std::unique_ptr<TestSeries> s) : series(std::move(s)), settings(series.get()) {
        settings.empty = 0;
        settings.modality = "CT";
        // With 0 the check mark goes by presetCommand; with 1 it would sit on Auto.
        settings.defaultWindowLevel = 0;
        view.SetSurface(&surface);
        view.SetSeriesSettings(&settings);
        view.SetTileFormat(1, 1);
        view.SetClientSize(128, 128);
    }
};

// The entries as "text=command" lines, "-" for a separator and "*" after a checked one.
std::vector<std::string> Lines(const DropMenu& menu) {
    std::vector<std::string> lines;
    for (const auto& e : menu.entries)
        lines.push_back(e.separator ? "-" : e.text + "=" + std::to_string(e.command) + (e.checked ? "*" : "") +
                                                (e.submenu ? ">" : ""));
    return lines;
}

// The keys are out of order (4, 3, 3, 6), Brain is for another modality but shares F3 with Lung,
// and the last name differs from the image's BONE(W/L) only in case.
const char* kProfile = R"x(<PROFILE><WINDOWLEVELPRESET>
  <WLPRESETITEM Modality="CT" FnKey="4" Window="400" Level="40" Preset="Abdomen"/>
  <WLPRESETITEM Modality="MR" FnKey="3" Window="100" Level="50" Preset="Brain"/>
  <WLPRESETITEM Modality="CT" FnKey="3" Window="1500" Level="-600" Preset="Lung"/>
  <WLPRESETITEM Modality="CT" FnKey="6" Window="0" Level="0" Preset="bone(w/l)"/>
</WINDOWLEVELPRESET></PROFILE>)x";

struct Presets : ViewFixture {
    // A CT slice with three windows of its own: SOFT, BONE and SOFT again.
    std::unique_ptr<Shown> Slice(const std::string& series = "1.2.3") {
        auto shown = std::make_unique<Shown>(MakeSeries(1, CSeriesNode::SERIES_DICOM, 16, 16, "1.9.9", series));
        CImage* image = shown->series->GetImage(0);
        // The cast is unchecked: it holds only while MakeSeries gives its images fake headers.
        auto* h = static_cast<korvia::dsx::FakeDSXHeader*>(image->GetHeader());
        // The three elements are parallel lists with a backslash between the values, so the same
        // position in each makes one window: centre 40 with width 400 is SOFT, 300 with 1500 is
        // BONE, 35 with 80 is the second soft.
        h->SetText(T(0x0028, 0x1050), "40\\300\\35");
        h->SetText(T(0x0028, 0x1051), "400\\1500\\80");
        h->SetText(T(0x0028, 0x1055), "SOFT\\BONE\\soft");
        // Comes after the texts are set, so that the image takes its attributes from the changed
        // header; its preset count is then 3.
        image->LoadAttributes();
        return shown;
    }
    ui::XmlDocument Profile(const char* xml = kProfile) { return ui::ParseXml(xml); }
};

}  // namespace

// The named presets keep the profile's order, Abdomen before Lung, and are not sorted by key. They
// hold F3, F4 and F6 and Auto holds F2, so the first free key for SOFT is F5, command 8776.
TEST_F(Presets, TheDropDownListsAutoThePresetsOfTheModalityThenTheImagesOwnOnFreeKeys) {
    auto s = Slice();
    CImage* image = s->view.GetCurrentImage();
    ASSERT_EQ(image->GetVOILUTCount(), 3);
    DropMenu menu;
    app::AppendWindowLevelPresets(menu, Profile(), s->view, false);
    // BONE(W/L) is kept out by the named preset (another case); the second SOFT is a repeat.
    EXPECT_EQ(Lines(menu), (std::vector<std::string>{"-", "Auto\tF2=8773", "F4: Abdomen=8775", "F3: Lung=8774",
                                                      "F6: bone(w/l)=8777", "-", "F5: SOFT(W/L)=8776"}));
    // GetWLPreset takes a key number and gives the index of the image's own window on it: F5 has
    // window 0, SOFT. A key without one gives -1, as F7 does here.
    EXPECT_EQ(image->GetWLPreset(5), 0);
    EXPECT_EQ(image->GetWLPreset(7), -1);

    // A modality that reads like a query from the header matches nothing but itself.
    s->settings.modality = "CT' or '1'='1";
    DropMenu injected;
    app::AppendWindowLevelPresets(injected, Profile(), s->view, false);
    // With no named preset left, the image's windows start at F3. BONE is listed now because
    // nothing of the same name stands before it; the repeated soft is still dropped.
    EXPECT_EQ(Lines(injected), (std::vector<std::string>{"-", "Auto\tF2=8773", "-", "F3: SOFT(W/L)=8774",
                                                         "F4: BONE(W/L)=8775"}));
    // the key map follows the last list built
    EXPECT_EQ(image->GetWLPreset(3), 0);
    EXPECT_EQ(image->GetWLPreset(4), 1);
    // F5 held SOFT after the first build, so -1 shows that a new build clears the keys of the one
    // before.
    EXPECT_EQ(image->GetWLPreset(5), -1);
}

// The first and third case have the same last command, 8774, but only the first checks Lung:
// automatic window/level moves the mark to Auto. The second case checks one of the image's own
// windows, which is marked by its command number just as a named preset is.
TEST_F(Presets, TheCheckMarksFollowTheLastPresetUnlessAutomaticWindowLevelIsOn) {
    auto s = Slice();
    struct Case {
        int automatic, last;
        std::vector<std::string> checked;
    } cases[] = {
        {0, 8774, {"F3: Lung=8774*"}},
        {0, 8776, {"F5: SOFT(W/L)=8776*"}},
        {1, 8774, {"Auto\tF2=8773*"}},
    };
    for (const Case& c : cases) {
        s->settings.defaultWindowLevel = c.automatic;
        s->settings.presetCommand = c.last;
        DropMenu menu;
        app::AppendWindowLevelPresets(menu, Profile(), s->view, false);
        std::vector<std::string> checked;
        // The mark is the last character only because none of these entries has a submenu, which
        // would add ">" behind it.
        for (const std::string& line : Lines(menu))
            if (line.back() == '*') checked.push_back(line);
        EXPECT_EQ(checked, c.checked) << c.automatic << " " << c.last;
    }
}

// The last argument chooses the kind of menu. With false the entries are only appended, so Auto
// and Brain both carry 8773, and First and Later both carry 8774. With true an entry of the same
// command is replaced, which leaves Later on F3, and no Auto line remains.
TEST_F(Presets, TheMenuBarsSubmenuReplacesEntriesOfOneKeyWhereTheDropDownShowsBoth) {
    const char* xml = R"x(<PROFILE><WINDOWLEVELPRESET>
      <WLPRESETITEM Modality="CT" FnKey="2" Window="80" Level="40" Preset="Brain"/>
      <WLPRESETITEM Modality="CT" FnKey="3" Window="400" Level="40" Preset="First"/>
      <WLPRESETITEM Modality="CT" FnKey="3" Window="500" Level="50" Preset="Later"/>
    </WINDOWLEVELPRESET></PROFILE>)x";
    auto s = Slice();  // the last preset applied is F2's: the preset on F2 is the one checked
    DropMenu dropDown;
    app::AppendWindowLevelPresets(dropDown, Profile(xml), s->view, false);
    EXPECT_EQ(Lines(dropDown), (std::vector<std::string>{"-", "Auto\tF2=8773", "F2: Brain=8773*", "F3: First=8774",
                                                          "F3: Later=8774", "-", "F4: SOFT(W/L)=8775", "F5: BONE(W/L)=8776"}));

    // The kept submenu, opened three times: each entry once, one separator before the image's own.
    DropMenu bar;
    // This entry and its separator belong to the submenu itself and have to survive the rebuilds;
    // the presets follow them without a second leading separator.
    bar.Append("Window Function Normal", 8100);
    bar.AppendSeparator();
    for (int i = 0; i < 3; ++i) app::AppendWindowLevelPresets(bar, Profile(xml), s->view, true);
    EXPECT_EQ(Lines(bar), (std::vector<std::string>{"Window Function Normal=8100", "-", "F2: Brain=8773*",
                                                     "F3: Later=8774", "-", "F4: SOFT(W/L)=8775",
                                                     "F5: BONE(W/L)=8776"}));
}

TEST_F(Presets, NoImageEntryWhenThePresetsTakeEveryKeyAndNoneWithoutAProfile) {
    std::string xml = "<PROFILE><WINDOWLEVELPRESET>";
    // F3 to F12 are the keys an image's window could get, as F2 is Auto's. With all ten taken,
    // SOFT and BONE are left out, and so is the separator that would come before them.
    for (int key = 3; key <= 12; ++key)
        xml += "<WLPRESETITEM Modality=\"CT\" FnKey=\"" + std::to_string(key) + "\" Window=\"9\" Level=\"9\" Preset=\"P" +
               std::to_string(key) + "\"/>";
    xml += "</WINDOWLEVELPRESET></PROFILE>";
    auto s = Slice();
    DropMenu full;
    app::AppendWindowLevelPresets(full, Profile(xml.c_str()), s->view, false);
    ASSERT_EQ(full.entries.size(), 12u);  // separator, Auto and the ten presets
    EXPECT_FALSE(full.entries.back().separator);
    // F3 does carry a preset here, but the profile's; the key map knows only the image's own
    // windows.
    EXPECT_EQ(s->view.GetCurrentImage()->GetWLPreset(3), -1);

    // A profile without presets, or none at all: Auto and the image's own.
    for (const ui::XmlDocument& profile : {Profile("<PROFILE/>"), ui::XmlDocument()}) {
        DropMenu menu;
        app::AppendWindowLevelPresets(menu, profile, s->view, false);
        EXPECT_EQ(Lines(menu), (std::vector<std::string>{"-", "Auto\tF2=8773", "-", "F3: SOFT(W/L)=8774",
                                                          "F4: BONE(W/L)=8775"}));
    }
}

namespace {

// A toolbar item with sub-items of the commands given (the tool's menu path "&Tools\Tool").
struct Tool {
    // subs owns the sub-items, while item->subItems holds bare pointers to them. Being declared
    // first, subs is destroyed after item.
    std::vector<std::unique_ptr<ui::CToolBarItem>> subs;
    std::unique_ptr<ui::CToolBarItem> item;
    Tool(int command, std::initializer_list<int> commands) {
        item = Make(command, "&Tools\\Tool");
        for (int c : commands) {
            // The menu shows the last part of this path, so command 8100 appears as "Entry 8100".
            subs.push_back(Make(c, "&Tools\\Tool\\Entry " + std::to_string(c)));
            item->subItems.push_back(subs.back().get());
        }
    }
    static std::unique_ptr<ui::CToolBarItem> Make(int command, const std::string& menu) {
        auto item = std::make_unique<ui::CToolBarItem>("Tool", menu, "", "", 0, "", true, false, false, true);
        item->SetId(command);
        return item;
    }
};

}  // namespace

TEST_F(Presets, TheWindowLevelDropDownAddsThePresetsForOneSelectedViewOnly) {
    auto one = Slice(), two = Slice("1.2.4");
    Tool tool(6309, {8100, 8121, 6122});
    DropDownContext context;
    context.profile = Profile();
    context.selected = {&one->view};
    // the current tile has no curves: the curve entry is a plain one
    const std::vector<std::string> subItems = {"Entry 8100=8100", "Entry 8121=8121", "Entry 6122=6122"};
    DropMenu menu = app::BuildToolDropDown(*tool.item, context);
    std::vector<std::string> lines = Lines(menu);
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{subItems[0], subItems[1], subItems[2], "-", "Auto\tF2=8773"}));
    // The tool's own commands, 6122, 8100 and 8121, lie below 8773, so for them this asks for
    // grayed; the presets pass by their number alone.
    for (const auto& e : menu.entries) EXPECT_TRUE(e.separator || e.grayed || e.command >= 8773) << e.text;

    context.selected = {&one->view, &two->view};
    EXPECT_EQ(Lines(app::BuildToolDropDown(*tool.item, context)), subItems);
    context.selected.clear();
    DropMenu none = app::BuildToolDropDown(*tool.item, context);
    EXPECT_EQ(Lines(none), subItems);
    // the menu bar's submenu gets nothing either
    app::RefreshWindowLevelSubmenu(none, context);
    EXPECT_EQ(Lines(none), subItems);
}

TEST_F(Presets, TheZoomDropDownPutsASeparatorBeforePixelForPixelWithEveryEntryEnabled) {
    Tool tool(6311, {6127, 6128, 6131});
    DropDownContext context;
    // The context has no selected view and no callback, and the entries still have to come out
    // enabled.
    DropMenu menu = app::BuildToolDropDown(*tool.item, context);
    EXPECT_EQ(Lines(menu), (std::vector<std::string>{"Entry 6127=6127", "Entry 6128=6128", "-", "Entry 6131=6131"}));
    for (const auto& e : menu.entries) EXPECT_TRUE(e.separator || e.enabled);

    // The filter tool's whole-series entry ends its group.
    Tool filters(6395, {8139, 8140});
    EXPECT_EQ(Lines(app::BuildToolDropDown(*filters.item, context)),
              (std::vector<std::string>{"Entry 8139=8139", "-", "Entry 8140=8140"}));
}

TEST_F(Presets, TheStackDropDownChoosesTheViewsOrderAndClearsItForSeveralViews) {
    auto one = Slice(), two = Slice("1.2.4");
    Tool tool(6329, {8116, 8117, 8118});
    one->settings.imageOrderCommand = 8118;
    std::vector<std::uint16_t> sent;
    DropDownContext context;
    context.sendCommand = [&](std::uint16_t c) { sent.push_back(c); };
    context.selected = {&one->view};
    // The returned menu is not needed: the build writes the check marks into the tool's sub-items
    // themselves, and those are looked at. Order command 8118 is the third one, subs[2].
    app::BuildToolDropDown(*tool.item, context);
    EXPECT_FALSE(tool.subs[0]->IsChecked());
    EXPECT_TRUE(tool.subs[2]->IsChecked());
    // Building the list only shows the view's order; a command sent here would change something
    // just because the menu opened.
    EXPECT_TRUE(sent.empty());
    context.selected = {&one->view, &two->view};
    // The same tool is used again with subs[2] still checked from the first build, so the mark has
    // to be taken away and not merely left unset.
    app::BuildToolDropDown(*tool.item, context);
    EXPECT_FALSE(tool.subs[2]->IsChecked());
}
