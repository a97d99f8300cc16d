/*
 * Loads and saves the tool bar's XML documents and checks what survives, what is refused and what
 * a failed step leaves behind. The input is either the shipped profile and properties or a small
 * inline document built around one condition. A helper creates the items and then loads
 * properties, settings and configuration in that order, keeping the result of each load. Saving
 * changes the profile in place, and a copied document handle still refers to the same tree, so a
 * test can save through a manager and then inspect its own handle.
 */
#include <gtest/gtest.h>

#include <map>

#include "FakeHost.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"

using namespace korvia::viewer::ui;
using korvia::viewer::ui::uitest::FakeHost;

namespace {
struct Loaded {
    FakeHost host;
    ToolBar bar{"Main"};
    std::unique_ptr<CKorviaToolBarManager> manager;
    // Kept as flags for the test to assert, because gtest's ASSERT macros cannot be used in a
    // constructor.
    bool properties = false, settings = false, configuration = false;
    explicit Loaded(XmlDocument profile, XmlDocument props = LoadXmlFile(uitest::ShippedProperties())) {
        host.texts = {{152, "invalid id"}, {154, "Error"}};
        host.profile = profile;
        manager = std::make_unique<CKorviaToolBarManager>(&bar, props, profile, &host);
        // The items have to exist before the loads, which look them up by id and fill them in; an
        // id without an item is passed over.
        manager->CreateItems();
        properties = manager->LoadProperties();
        settings = manager->LoadSettings();
        configuration = manager->LoadConfiguration();
    }
};

XmlDocument ShippedProfile() { return LoadXmlFile(uitest::ShippedProfile()); }

// Reads the order from the bar itself, so it shows where the buttons really stand and not what the
// document says.
std::vector<int> BarOrder(const ToolBar& bar) {
    std::vector<int> out;
    for (const ToolButton& b : bar.Buttons()) out.push_back(b.command);
    return out;
}

// Gives the node inside the document, not a copy, so a change made to it is a change of the
// profile.
XmlNode Item(const XmlDocument& doc, int id) {
    return FindChildByAttr(FirstChild(Root(doc), "TOOLBARCONFIGURATION"), "ITEM", "id", std::to_string(id));
}
}  // namespace

TEST(ToolBarDocuments, ShippedFilesLoadEveryItem) {
    Loaded l(ShippedProfile());
    ASSERT_TRUE(l.properties && l.settings && l.configuration) << (l.host.messages.empty() ? "" : l.host.messages[0]);
    EXPECT_TRUE(l.host.messages.empty());
    // Sub-items get no button of their own, so the bar has 77 buttons although more items are
    // loaded.
    EXPECT_EQ(l.bar.ButtonCount(), 77);
    // The names follow what the view does with each tool: keypad plus zooms, the arrows step the
    // stack, and for a CT each button drives one tool.
    CToolBarItem* zoom = l.manager->GetItem(6311);
    EXPECT_EQ(zoom->name, "Zoom");
    EXPECT_EQ(zoom->type, 1);
    // The quotes are part of the stored key name.
    EXPECT_EQ(zoom->accelKey, "'Z'");
    EXPECT_EQ(zoom->keyUp, 0x6B);
    EXPECT_TRUE(zoom->modalities[static_cast<std::size_t>(ModalityIndex("CT"))]);
    EXPECT_EQ(l.manager->GetItem(6304)->name, "Pan");
    EXPECT_EQ(l.manager->GetItem(6329)->name, "Stack");
    EXPECT_EQ(l.manager->GetItem(6329)->keyUp, 0x26);
    std::map<int, int> autoTools;  // button type: tools chosen for a CT
    for (int id : {6303, 6304, 6307, 6309, 6311, 6327, 6329, 6333, 6380, 6383, 6413, 6444})
        if (l.manager->GetItem(id)->IsAutoSelectFor("CT")) ++autoTools[l.manager->GetItem(id)->type];
    // Reads as type to count: among the listed tools, the types 1, 2 and 4 have one tool each for
    // a CT. A second tool on the same mouse button would raise a count to 2.
    EXPECT_EQ(autoTools, (std::map<int, int>{{1, 1}, {2, 1}, {4, 1}}));
    EXPECT_FALSE(l.manager->GetItem(6301)->modalityRelated);
    EXPECT_TRUE(l.manager->GetItem(6460)->IsChecked());  // Marked "1"
    EXPECT_FALSE(l.manager->GetItem(6459)->IsChecked());
    EXPECT_TRUE(l.manager->GetItem(8116)->IsAutoSelectFor("CT"));
    // The three loads together lead to a single layout of the frame.
    EXPECT_EQ(l.host.layouts, 1);
}

TEST(ToolBarDocuments, SaveAndLoadKeepEveryField) {
    XmlDocument profile = ShippedProfile();
    {
        // This scope ends before the profile is read again, so the first manager and its bar are
        // gone and only the document carries the changes over.
        Loaded l(profile);
        CKorviaToolBarManager& m = *l.manager;
        l.bar.MoveButton(l.bar.CommandToIndex(6304), 0);
        m.SetItemType(6327, 4);
        // The three switches are stored as bits 1, 2 and 4: true, false, true becomes 1 + 4, the 5
        // expected after the reload.
        m.SetItemAccelerator(6307, "'F7'", true, false, true);
        // An empty key must be saved as empty too; otherwise a key from the earlier document would
        // come back.
        m.SetItemAccelerator(6304, "", false, false, false);
        m.SetItemHidden(6330, true);
        m.GetItem(6311)->SetMouseMoveMap(0, 0, 254, 0x21);
        m.GetItem(6329)->mouseMoveLockEnabled = true;
        // Set on the item alone. That sub-item 8100 has the same mask is checked after the reload.
        m.GetItem(6309)->modalities = MaskOf({"MG", "XC"});
        m.SetAutoSelectById(6309, MaskOf({"MG"}), true);
        m.GetItem(8117)->SetAutoSelect(MaskOf({"US"}), true);
        m.SetItemType(8118, 256);
        // 6459 and 6460 swap the checks they have in the shipped profile, so neither expectation
        // can be met by the old values.
        m.GetItem(6459)->SetChecked(true);
        m.GetItem(6460)->SetChecked(false);
        m.SetButtonSize(3);
        m.SetGrayscale(true);
        l.bar.dock = DockSide::Left;
        ASSERT_TRUE(m.SaveConfiguration());
        ASSERT_TRUE(m.SaveBarSettings());
    }
    // Goes through text and a fresh parse, so only what really reaches the written XML counts.
    Loaded again(ParseXml(XmlText(profile)));
    ASSERT_TRUE(again.configuration);
    CKorviaToolBarManager& m = *again.manager;
    EXPECT_EQ(BarOrder(again.bar)[0], 6304);
    EXPECT_EQ(BarOrder(again.bar)[1], 6301);
    EXPECT_EQ(m.GetItem(6327)->type, 4);
    EXPECT_EQ(m.GetItem(6307)->accelKey, "'F7'");
    EXPECT_EQ(m.GetItem(6307)->accelFlags, 5u);
    EXPECT_EQ(m.GetItem(6304)->accelKey, "");
    EXPECT_TRUE(m.GetItem(6330)->hidden);
    EXPECT_TRUE(again.bar.ButtonOf(6330)->hidden);
    EXPECT_EQ(m.GetItem(6311)->GetMouseMoveMap(), (std::array<int, 4>{0, 0, 254, 0x21}));
    EXPECT_TRUE(m.GetItem(6329)->mouseMoveLockEnabled);
    EXPECT_EQ(m.GetItem(6309)->modalities, MaskOf({"MG", "XC"}));
    EXPECT_TRUE(m.GetItem(6309)->IsAutoSelectFor("MG"));
    EXPECT_TRUE(m.GetItem(8117)->IsAutoSelectFor("US"));
    EXPECT_EQ(m.GetItem(8118)->type, 256);
    EXPECT_EQ(m.GetItem(8100)->modalities, MaskOf({"MG", "XC"}));  // sub-items follow their item
    EXPECT_TRUE(m.GetItem(6459)->IsChecked());
    EXPECT_FALSE(m.GetItem(6460)->IsChecked());
    EXPECT_EQ(m.GetButtonSize(), 3);
    EXPECT_TRUE(m.IsGrayscale());
    EXPECT_EQ(again.bar.dock, DockSide::Left);
}

TEST(ToolBarDocuments, AMissingIndexStopsTheLoadWithTheFirstButtonsInPlace) {
    XmlDocument profile = ParseXml(R"(<P Version="3.1.0"><TOOLBARSETTINGS><AUTOHIDE>0</AUTOHIDE><DEFAULTDOCKID>7</DEFAULTDOCKID>
        <GRAYSCALE>0</GRAYSCALE><SIZE>0</SIZE></TOOLBARSETTINGS><TOOLBARCONFIGURATION>
        <ITEM index="0" id="3"/><ITEM index="1" id="2"/><ITEM index="3" id="1"/></TOOLBARCONFIGURATION></P>)");
    FakeHost host;
    ToolBar bar("Main");
    CToolBarManager m(&bar, {}, profile, &host);
    for (int id : {1, 2, 3}) m.MakeItem(id, -1, {});
    m.GetItem(1)->accelKey = "'A'";
    // Not the expected value, so that Top below can only come from the load.
    bar.dock = DockSide::Right;
    EXPECT_TRUE(m.LoadSettings());
    EXPECT_EQ(bar.dock, DockSide::Top);  // 7 reads as top
    EXPECT_EQ(m.GetButtonSize(), 1);     // SIZE 0 is ignored
    // The indexes run 0, 1, 3, and the load stops at the missing 2. From 1, 2, 3 the bar has by
    // then become 3, 1, 2 and then 3, 2, 1, and those moves are not taken back.
    EXPECT_FALSE(m.LoadConfiguration());
    EXPECT_EQ(BarOrder(bar), (std::vector<int>{3, 2, 1}));
    EXPECT_TRUE(m.SaveBarSettings());
    // Top is written as 1, so saving replaces the 7 that was read as top.
    EXPECT_EQ(Text(FirstChild(FirstChild(Root(profile), "TOOLBARSETTINGS"), "DEFAULTDOCKID")), "1");
}

TEST(ToolBarDocuments, AnUnknownIdLeavesItsPlaceAndTheRestStillLoads) {
    XmlDocument profile = ParseXml(R"(<P Version="3.1.0"><TOOLBARCONFIGURATION>
        <ITEM index="0" id="2"><HIDDEN>1</HIDDEN></ITEM><ITEM index="1" id="77"/><ITEM index="2" id="1"><TYPE>4</TYPE></ITEM>
        </TOOLBARCONFIGURATION></P>)");
    FakeHost host;
    ToolBar bar("Main");
    CToolBarManager m(&bar, {}, profile, &host);
    for (int id : {1, 2}) m.MakeItem(id, -1, {});
    // Unlike a gap in the indexes, an id without an item does not fail the load: index 1 names 77
    // and is skipped, and index 2 still puts item 1 behind item 2 and sets its type.
    EXPECT_TRUE(m.LoadConfiguration());
    EXPECT_EQ(BarOrder(bar), (std::vector<int>{2, 1}));
    EXPECT_TRUE(m.GetItem(2)->hidden);
    EXPECT_EQ(m.GetItem(1)->type, 4);
    EXPECT_EQ(m.GetItem(1)->accelKey, "");
}

TEST(ToolBarDocuments, VersionsAndIdsThatAreWrong) {
    FakeHost host;
    host.texts = {{192, "bad properties"}, {152, "invalid id"}, {154, "Error"}};
    ToolBar bar("Main");
    // A root without a Version is refused with a message, and the host is asked to close.
    CToolBarManager noVersion(&bar, ParseXml("<T/>"), {}, &host);
    EXPECT_FALSE(noVersion.LoadProperties());
    EXPECT_EQ(host.messages, (std::vector<std::string>{"Korvia: bad properties"}));
    EXPECT_EQ(host.closes, 1);
    CToolBarManager empty(&bar, ParseXml(R"(<T Version="3.1.0"/>)"), {}, &host);
    EXPECT_TRUE(empty.LoadProperties());
    CToolBarManager zero(&bar, ParseXml(R"(<T Version="3.1.0"><I><ID>0</ID></I></T>)"), {}, &host);
    // An ID of 0 in the properties is reported but does not fail the load, whereas an ITEM with id
    // 0 in the configuration, further down, does.
    EXPECT_TRUE(zero.LoadProperties());
    EXPECT_EQ(host.messages.back(), "Error: invalid id");
    CToolBarManager zeroItem(&bar, {}, ParseXml(R"(<P Version="3.1.0"><TOOLBARCONFIGURATION><ITEM index="0" id="0"/></TOOLBARCONFIGURATION></P>)"), &host);
    zeroItem.MakeItem(5, -1, {});
    EXPECT_FALSE(zeroItem.LoadConfiguration());
}

TEST(ToolBarDocuments, AFailedSaveLeavesTheSectionAsItWas) {
    XmlDocument profile = ShippedProfile();
    Loaded l(profile);
    // A late button's ITEM loses its AUTOSELECT: writing it fails after the others were written.
    XmlNode last = Item(profile, 6468);
    XmlNode autoSelect = FirstChild(last, "AUTOSELECT");
    Unlink(autoSelect);
    FreeNode(autoSelect);
    // Taken after the AUTOSELECT is removed and before the items change: this is the text the
    // failed save has to leave.
    std::string before = XmlText(profile);
    // Both changes would alter the section if they were written, so a partly kept save cannot pass
    // unnoticed.
    l.manager->SetItemType(6327, 4);
    l.bar.MoveButton(l.bar.CommandToIndex(6304), 0);
    EXPECT_FALSE(l.manager->SaveConfiguration());
    // The restored copy may repeat the root's namespace declaration; nothing else may differ.
    std::string after = XmlText(profile);
    const std::string declaration = " xmlns:dt=\"urn:korvia:datatypes\"";
    // The 21 below is the length of "<TOOLBARCONFIGURATION", so the erase starts right after the
    // element's name and removes just the declaration.
    if (auto at = after.find("<TOOLBARCONFIGURATION" + declaration); at != std::string::npos)
        after.erase(at + 21, declaration.size());
    // Compared inside EXPECT_TRUE, so a failure does not print two whole documents.
    EXPECT_TRUE(after == before);
}

TEST(ToolBarDocuments, ItemWritersNameTheMemberThatFailed) {
    // The ITEM has no AUTOSELECT, which makes the writer fail late, and its MODALITY is still
    // empty; the codes are added further down.
    XmlDocument doc = ParseXml(R"(<C><ITEM id="1" index="0"><TYPE>1</TYPE><ACCELKEY/><ACCELFLAG>0</ACCELFLAG><HIDDEN>0</HIDDEN>
        <MOUSEMOVELOCKENABLED>0</MOUSEMOVELOCKENABLED><MOUSEMOVEMAP><UP>1</UP><DOWN>2</DOWN><LEFT>3</LEFT><RIGHT>4</RIGHT></MOUSEMOVEMAP>
        <MODALITY/></ITEM></C>)");
    ToolBar bar("Main");
    CToolBarManager m(&bar, {}, {});
    m.MakeItem(1, -1, {});
    m.MakeItem(2, -1, {});
    m.MakeItem(6123, 1, {});
    CToolBarItem* item = m.GetItem(1);
    item->SetType(1);
    item->moveUpEnabled = item->moveLeftEnabled = 1;
    // The order is left, right, up, down. Up and left are enabled, so 10 and 30 are written, while
    // DOWN and RIGHT keep their 2 and 4.
    item->SetMouseMoveMap(30, 40, 10, 20);
    item->modalities = MaskOf({"CT"});
    // Returns the text of the exception, which names the writer that gave up, or an empty string
    // when the write succeeds.
    auto failure = [&](CToolBarItem* which) {
        try {
            m.XMLUpdateItemConf(which, Root(doc), 5);
        } catch (const CkvwsException& e) {
            return e.GetMessage();
        }
        return std::string();
    };
    XmlNode element = FindChildByAttr(Root(doc), "ITEM", "id", "1");
    for (const char* code : ModalityCodeList) AppendChild(FirstChild(element, "MODALITY"), NewElement(doc, code));
    // The writer does not undo its work for one item: the map, the modality flags and the new
    // index 5 are in the element although the call failed. Putting the old section back is left to
    // the save as a whole.
    EXPECT_EQ(failure(item), "ToolBarManager::XMLUpdateItemAutoSelect");
    XmlNode map = FirstChild(element, "MOUSEMOVEMAP");
    EXPECT_EQ(Text(FirstChild(map, "UP")), "10");
    EXPECT_EQ(Text(FirstChild(map, "LEFT")), "30");
    EXPECT_EQ(Text(FirstChild(map, "DOWN")), "2");
    EXPECT_EQ(Text(FirstChild(map, "RIGHT")), "4");
    EXPECT_EQ(Text(FirstChild(element, "MOUSEMOVELOCKENABLED")), "0");
    EXPECT_EQ(Attr(element, "index").value_or(""), "5");
    EXPECT_EQ(Text(FirstChild(FirstChild(element, "MODALITY"), "CT")), "1");
    // The document has no ITEM with id 2, so the write already stops at the type.
    EXPECT_EQ(failure(m.GetItem(2)), "ToolBarManager::XMLUpdateItemType");

    ModalityMask mask{};
    // A flag other than 0 counts as set, so the 2 of MR is taken like a 1 and XA stays out.
    XmlDocument flags = ParseXml("<A><CT>1</CT><MR>2</MR><XA>0</XA></A>");
    CToolBarManager::XMLReadItemModalityFlags(Root(flags), mask);
    EXPECT_EQ(mask, MaskOf({"CT", "MR"}));
}
