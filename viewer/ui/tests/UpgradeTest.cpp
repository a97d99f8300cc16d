/*
 * Runs the profile upgrade of CKorviaToolBarManager on profiles cut back to an older version and
 * checks the resulting tree. OldProfile removes from the shipped profile what the later steps add;
 * Upgrade joins that profile, the uncut defaults and a FakeHost to a manager; the ProfileUpgrade
 * tests then call UpgradeConfig and read the result back through the same profile handle. This
 * relies on the handles naming one shared tree, as several tests edit the profile or the defaults
 * after the manager is built. The SectionUpgrades tests call single section and item operations
 * directly.
 */
#include <gtest/gtest.h>

#include "FakeHost.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"

using namespace korvia::viewer::ui;
using korvia::viewer::KorviaException;
using korvia::viewer::ui::uitest::FakeHost;

namespace {
// An old profile: the shipped one without what the steps from its version on bring.
XmlDocument OldProfile(const char* version) {
    // One upgrade step, keyed by the version it starts from: the toolbar items and sub-items to
    // take out, and whether the KORVIAOVERLAY section goes too.
    struct Step {
        const char* version;
        std::vector<int> items;
        std::vector<const char*> subItems;
        bool overlay;
    };
    // Kept in ascending order, as the loop below removes everything from the first match on. Rows
    // with nothing to remove stay listed so that their version is still found: without the 2.1.2
    // row, OldProfile("2.1.2") would leave 6466 and all later additions in place.
    static const std::vector<Step> steps = {
        {"", {6450, 6451, 6452, 6453, 6454, 6455, 6456, 6457, 6458}, {"6131"}, false},
        {"2.0.1", {6464}, {}, false}, {"2.1.0", {}, {}, false}, {"2.1.1", {6465}, {}, false},
        {"2.1.2", {}, {}, false}, {"2.1.5", {6466}, {}, false},
        {"2.2.0", {6467, 6468, 6471}, {"8500", "8501", "8502"}, true}};
    XmlDocument doc = LoadXmlFile(uitest::ShippedProfile());
    XmlNode root = Root(doc);
    if (version) SetAttr(root, "Version", version);
    else RemoveAttr(root, "Version");
    XmlNode config = FirstChild(root, "TOOLBARCONFIGURATION");
    std::string from = version ? version : "";
    bool removing = false;
    for (const Step& step : steps) {
        // Stays true from the matching step on, and that step is undone too: "2.1.5" removes 6466,
        // then 6467, 6468, 6471, the three sub-items and the overlay, but keeps 6465. A version
        // that is not in the table removes nothing.
        removing = removing || from == step.version;
        if (!removing) continue;
        for (int id : step.items) {
            XmlNode item = FindChildByAttr(config, "ITEM", "id", std::to_string(id));
            // Detached first, so that the tree no longer links to the node when it is freed.
            Unlink(item);
            FreeNode(item);
        }
        for (const char* sub : step.subItems) {
            XmlNode node = FindGrandChildByAttr(config, "ITEM", "SUBITEM", "id", sub);
            Unlink(node);
            FreeNode(node);
        }
        if (step.overlay) {
            XmlNode node = FirstChild(root, "KORVIAOVERLAY");
            Unlink(node);
            FreeNode(node);
        }
    }
    return doc;
}

// The manager is given pointers to bar and host, so it is declared last and destroyed first. For
// the same reason an Upgrade has to stay where it was built.
struct Upgrade {
    FakeHost host;
    ToolBar bar{"Main"};
    XmlDocument profile;
    std::unique_ptr<CKorviaToolBarManager> manager;
    explicit Upgrade(XmlDocument user) : profile(std::move(user)) {
        // The defaults have to be the uncut profile: the steps take from here the items that
        // OldProfile removed.
        host.defaults = LoadXmlFile(uitest::ShippedProfile());
        host.profile = profile;
        manager = std::make_unique<CKorviaToolBarManager>(&bar, XmlDocument(), profile, &host);
    }
    XmlNode Config() const { return FirstChild(Root(profile), "TOOLBARCONFIGURATION"); }
    // Gives "none" both for an item that is absent and for one without an index, so a failed
    // lookup shows up as a readable mismatch.
    std::string IndexOf(int id) const {
        return Attr(FindChildByAttr(Config(), "ITEM", "id", std::to_string(id)), "index").value_or("none");
    }
    std::vector<std::string> LastSections(int n) const {
        std::vector<XmlNode> all = ChildElements(Root(profile));
        std::vector<std::string> out;
        // With n above the number of sections the unsigned subtraction wraps to a huge start, the
        // loop does not run and the result is empty, which fails the comparison in the test.
        for (std::size_t i = all.size() - static_cast<std::size_t>(n); i < all.size(); ++i) out.push_back(NameOf(all[i]));
        return out;
    }
    std::string Version() const { return Attr(Root(profile), "Version").value_or(""); }
};
}  // namespace

TEST(ProfileUpgrade, AProfileWithoutVersionGetsEveryStep) {
    Upgrade u(OldProfile(nullptr));
    ASSERT_TRUE(u.manager->UpgradeConfig());
    EXPECT_EQ(u.host.loadedDefault, "Default/UserProfile.xml");
    // The indexes run on without gaps although the ids do not: 6450 to 6458 get 66 to 74, 6464
    // follows with 75, and 6471 comes right after 6468 with 80.
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(u.IndexOf(6450 + i), std::to_string(66 + i)) << 6450 + i;
    for (auto [id, index] : {std::pair{6464, 75}, {6465, 76}, {6466, 77}, {6467, 78}, {6468, 79}, {6471, 80}})
        EXPECT_EQ(u.IndexOf(id), std::to_string(index)) << id;
    // New sections go to the end of the root, so their order also shows the order in which the
    // steps ran.
    EXPECT_EQ(u.LastSections(3), (std::vector<std::string>{"OPTIONSFILTERSETTINGS", "KEYIMG", "THUMBNAILPANEL"}));
    EXPECT_EQ(u.Version(), "3.1.0");
    EXPECT_EQ(u.host.overlayReloads, 1);
    EXPECT_NE(FindGrandChildByAttr(u.Config(), "ITEM", "SUBITEM", "id", "8501"), nullptr);
    // The sub-tools keep one AUTOSELECT each.
    EXPECT_EQ(ChildElements(FindGrandChildByAttr(u.Config(), "ITEM", "SUBITEM", "id", "8116"), "AUTOSELECT").size(), 1u);

    XmlNode filters = FirstChild(Root(u.profile), "OPTIONSFILTERSETTINGS");
    std::vector<XmlNode> groups = ChildElements(filters);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(NameOf(groups[0]), "LOCALEXAMS");
    EXPECT_EQ(ChildElements(groups[0]).size(), 18u);
    EXPECT_EQ(Text(FirstChild(groups[0], "CT")), "1");
    EXPECT_EQ(Text(FirstChild(groups[2], "CT")), "0");
    EXPECT_EQ(Text(FirstChild(groups[1], "ISDATEENABLED")), "0");
    XmlNode panel = FirstChild(Root(u.profile), "THUMBNAILPANEL");
    EXPECT_EQ(Text(FirstChild(panel, "TNROWS")), "2");
    std::string text = XmlText(u.profile);
    // Checked in the written XML because the dt:dt type attribute does not show in the node's
    // text.
    EXPECT_NE(text.find("<TNROWS dt:dt=\"string\">2</TNROWS>"), std::string::npos);
    EXPECT_NE(text.find("<KEYIMGSAVE dt:dt=\"boolean\">1</KEYIMGSAVE>"), std::string::npos);

    // The upgraded profile loads like any other.
    ToolBar bar("Main");
    FakeHost host;
    CKorviaToolBarManager loaded(&bar, LoadXmlFile(uitest::ShippedProperties()), u.profile, &host);
    loaded.CreateItems();
    EXPECT_TRUE(loaded.LoadSettings());
}

TEST(ProfileUpgrade, LaterVersionsRunOnlyTheirSteps) {
    Upgrade late(OldProfile("2.1.5"));
    ASSERT_TRUE(late.manager->UpgradeConfig());
    // The version names the first step still to run, not the last one done: 6466 belongs to 2.1.5
    // itself and has to come back.
    EXPECT_EQ(late.IndexOf(6466), "77");
    // Nothing of the earlier steps comes a second time.
    EXPECT_EQ(ChildElements(late.Config(), "ITEM").size(), 82u);
    EXPECT_EQ(ChildElements(FindChildByAttr(late.Config(), "ITEM", "id", "6329"), "SUBITEM").size(), 6u);
    EXPECT_EQ(late.Version(), "3.1.0");

    // An empty toolbar section makes any added item visible. From 3.0.0 on nothing is added to it,
    // yet the version still moves to 3.1.0.
    Upgrade current(ParseXml(R"(<P Version="3.0.0"><TOOLBARCONFIGURATION/></P>)"));
    ASSERT_TRUE(current.manager->UpgradeConfig());
    EXPECT_EQ(ChildElements(current.Config()).size(), 0u);
    EXPECT_EQ(current.Version(), "3.1.0");
}

TEST(ProfileUpgrade, RTIsCompletedWhereItIsMissing) {
    XmlDocument user = OldProfile("2.1.0");
    XmlNode ctItem = FindChildByAttr(FirstChild(Root(user), "TOOLBARCONFIGURATION"), "ITEM", "id", "6304");
    XmlNode rt = FirstChild(FirstChild(ctItem, "MODALITY"), "RT");
    Unlink(rt);
    FreeNode(rt);
    Upgrade u(user);
    ASSERT_TRUE(u.manager->UpgradeConfig());
    XmlNode item = FindChildByAttr(u.Config(), "ITEM", "id", "6304");
    EXPECT_EQ(ChildElements(FirstChild(item, "MODALITY"), "RT").size(), 1u);
    EXPECT_EQ(NameOf(ChildElements(FirstChild(item, "MODALITY")).back()), "RT");
    // This item kept its RT, so a count of one shows that the step adds RT just where it is
    // missing instead of doubling it.
    EXPECT_EQ(ChildElements(FirstChild(FindChildByAttr(u.Config(), "ITEM", "id", "6309"), "MODALITY"), "RT").size(), 1u);
}

TEST(ProfileUpgrade, AMissingDefaultItemStopsTheChainAndKeepsTheVersion) {
    Upgrade u(OldProfile("2.0.1"));
    // Taken out of the defaults, not the profile: the 2.0.1 step then has no source for 6464 and
    // fails.
    XmlNode defaultItem = FindChildByAttr(FirstChild(Root(u.host.defaults), "TOOLBARCONFIGURATION"), "ITEM", "id", "6464");
    Unlink(defaultItem);
    FreeNode(defaultItem);
    EXPECT_FALSE(u.manager->UpgradeConfig());
    EXPECT_EQ(u.Version(), "2.0.1");
    // OldProfile removed 6465 as well, and its step 2.1.1 comes after the failing one, so it must
    // still be absent.
    EXPECT_EQ(u.IndexOf(6465), "none");

    Upgrade noInstall(OldProfile(nullptr));
    noInstall.host.installDir.reset();
    EXPECT_FALSE(noInstall.manager->UpgradeConfig());
}

TEST(ProfileUpgrade, AnUnknownVersionAsksWhetherToTakeTheDefault) {
    // Cut back as 2.2.0 and only then marked 4.0: OldProfile("4.0") would match no step and remove
    // nothing, and the check for 6471 below could not tell a replaced toolbar from an untouched
    // one.
    Upgrade no(OldProfile("2.2.0"));
    SetAttr(Root(no.profile), "Version", "4.0");
    // No answer is queued here, which has to count as a refusal.
    EXPECT_FALSE(no.manager->UpgradeConfig());
    ASSERT_EQ(no.host.questions.size(), 1u);
    EXPECT_EQ(no.host.questions[0],
              "It is not a valid version of profile.\nPlease press button:\n\"Yes\" to apply the default profile instead.\n\"No\" to exit");

    Upgrade yes(OldProfile("2.2.0"));
    SetAttr(Root(yes.profile), "Version", "4.0");
    yes.host.answers = {true};
    // Remembers the place of the toolbar section among its siblings, as the default one has to go
    // in at the same place and not at the end.
    std::size_t position = 0;
    for (XmlNode n : ChildElements(Root(yes.profile))) {
        if (NameOf(n) == "TOOLBARCONFIGURATION") break;
        ++position;
    }
    ASSERT_TRUE(yes.manager->UpgradeConfig());
    EXPECT_EQ(NameOf(ChildElements(Root(yes.profile))[position]), "TOOLBARCONFIGURATION");
    // Missing on both sides would not pass: IndexOf gives "none", while the right side is then an
    // empty optional.
    EXPECT_EQ(yes.IndexOf(6471), Attr(FindChildByAttr(FirstChild(Root(yes.host.defaults), "TOOLBARCONFIGURATION"), "ITEM", "id", "6471"), "index"));
    EXPECT_EQ(yes.Version(), "3.1.0");
}

TEST(ProfileUpgrade, TheMarkerRowMovesToTheCornerOfTheSettings) {
    for (auto [corner, expected] : {std::pair{'1', "TR"}, {'7', ""}}) {
        Upgrade u(OldProfile("2.2.0"));
        // The fifth field is the corner. With '1' the marker row has to end up in the quadrant
        // "TR"; '7' names no quadrant, so no located quadrant may hold the row.
        u.host.marker = "0,0,25,25," + std::string(1, corner) + ",1,50,50,1,-1,-1,1,-1,-1,1";
        ASSERT_TRUE(u.manager->UpgradeConfig());
        XmlNode layout = FindChildByAttr(FirstChild(FirstChild(Root(u.profile), "KORVIAOVERLAY"), "LAYOUTDEFINITION"),
                                         "MODALITYOVERLAY", "modality", "MG");
        std::string found;
        for (XmlNode quadrant : ChildElements(layout))
            for (XmlNode row : ChildElements(quadrant))
                if (FindChildByAttr(row, "OVERLAYITEM", "item", "CM_ShowMammoMarker")) {
                    found = Attr(quadrant, "location").value_or("");
                    // The moved row is appended, so it has to be the last of its quadrant.
                    EXPECT_EQ(row, ChildElements(quadrant).back());
                }
        EXPECT_EQ(found, expected);
    }
}

TEST(SectionUpgrades, SectionsAreAddedOnceAndFailuresNameTheOperation) {
    XmlDocument profile = ParseXml("<P><KEYIMG/></P>");
    FakeHost host;
    host.profile = profile;
    CKorviaToolBarManager m(nullptr, {}, profile, &host);
    m.UpgradeConfig_KEYIMG();
    EXPECT_EQ(ChildElements(Root(profile), "KEYIMG").size(), 1u);

    // The manager was built with a valid profile, so the failure shows that the section upgrade
    // asks the host for the profile at the time of the call.
    host.profile = nullptr;
    try {
        m.UpgradeConfig_THUMBNAILPANEL();
        FAIL();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetDetail(), "CKorviaToolBarManager::UpgradeConfig_THUMBNAILPANEL");
        EXPECT_EQ(e.GetMessage(), "");
    }
}

TEST(SectionUpgrades, ItemCopies) {
    // The calls below build on each other: item 1 first gains a SUBITEM and is then replaced as a
    // whole, so their order matters.
    XmlDocument user = ParseXml(R"(<C><ITEM id="1" index="4"><A/></ITEM><ITEM id="2" index="5"/></C>)");
    XmlDocument defaults = ParseXml(R"(<C><ITEM id="1" index="9"><B/><SUBITEM id="11"><X/></SUBITEM></ITEM><ITEM id="3" index="0"/></C>)");
    XmlNode target = Root(user), source = Root(defaults);
    EXPECT_FALSE(CKorviaToolBarManager::XMLAddItemFromDefault(target, source, 0, 1));
    EXPECT_FALSE(CKorviaToolBarManager::XMLAddItemFromDefault(nullptr, source, 1, 1));
    // An id that the defaults do not hold throws, unlike the zero id and the null target above,
    // which just return false.
    EXPECT_THROW(CKorviaToolBarManager::XMLAddItemFromDefault(target, source, 7, 1), DomError);
    // The index passed in wins over the copied one: item 3 has 0 in the defaults and arrives with
    // 75.
    EXPECT_TRUE(CKorviaToolBarManager::XMLAddItemFromDefault(target, source, 3, 75));
    EXPECT_EQ(Attr(ChildElements(target).back(), "index").value_or(""), "75");
    // 11 is a SUBITEM of item 1 in the defaults, so the copy goes into the target's item 1, after
    // its existing child A.
    EXPECT_TRUE(CKorviaToolBarManager::XMLAddItemFromDefault(target, source, 11, -1));
    EXPECT_EQ(NameOf(ChildElements(ChildElements(target)[0]).back()), "SUBITEM");
    // The content comes from the defaults, but the place and the index stay the user's: B replaces
    // A, while the index remains 4 and does not become 9.
    EXPECT_TRUE(CKorviaToolBarManager::XMLReplaceItemFromDefault(target, source, 1));
    XmlNode first = ChildElements(target)[0];
    EXPECT_EQ(Attr(first, "index").value_or(""), "4");
    EXPECT_NE(FirstChild(first, "B"), nullptr);
    EXPECT_EQ(FirstChild(first, "A"), nullptr);
    try {
        // Item 2 exists in the target but not in the defaults, so there is nothing to replace it
        // with.
        CKorviaToolBarManager::XMLReplaceItemFromDefault(target, source, 2);
        FAIL();
    } catch (const DomError& e) {
        EXPECT_EQ(e.Code(), kInvalidPointer);
    }
}
