/*
 * Drives the command router against fakes, then looks entries up in the frame's command table. The
 * fixture fills the router's context with fake managers and recording callbacks, so a test sets an
 * item's checked state on the fake toolbar first, sends the id through Command(), and then reads
 * the tool flags, the posted ids and the ids routed on. Posted ids are only recorded and never
 * sent back in, so a follow-up command has to be sent by the test itself. The table test at the
 * end uses no router and depends on the order of the entries.
 */
#include <gtest/gtest.h>

#include "korvia/viewer/app/CommandTable.h"
#include "korvia/viewer/contracts/Fakes.h"
#include "korvia/viewer/contracts/Ids.h"

using namespace korvia::viewer;
using namespace korvia::viewer::app;
using namespace korvia::viewer::contracts::fakes;

namespace {

struct Router : ::testing::Test {
    FakeToolBarManager main, mini;
    FakeLabelling labelling;
    FakeUserProfile profile;
    FakeSeriesWindow window;
    std::vector<std::uint16_t> posted, routed;
    int magnifierCloses = 0;
    // Starts with an empty context that SetUp fills. Declared after the fakes it will point to, so
    // it is destroyed before them.
    CommandRouter router{CommandContext{}};

    void SetUp() override {
        window.views.push_back(std::make_unique<FakeView>());
        // The modality is half of the key under which a preference is found, so the tests store
        // theirs under "MR".
        window.views[0]->modality = "MR";
        CommandContext& c = router.Context();
        c.labelling = &labelling;
        c.mainToolBar = &main;
        c.miniToolBar = &mini;
        c.profile = &profile;
        c.activeSeriesWindow = [this] { return &window; };
        c.postCommand = [this](std::uint16_t id) { posted.push_back(id); };
        c.closeMagnifier = [this] { ++magnifierCloses; };
    }
    void Command(std::uint16_t id) {
        // The callback stands for the handling behind the router. It reports every id as handled,
        // and routed shows which ids got that far.
        router.OnCommand(id, [this](std::uint16_t r) {
            routed.push_back(r);
            return true;
        });
    }
};

}  // namespace

TEST_F(Router, PanAndZoomPostEachOtherThroughPreference3003) {
    // With the preference on, checking pan also asks for zoom, whose flag is still 0. When zoom is
    // then checked, pan's flag is already 1 and nothing is posted, which keeps the two from
    // posting each other forever.
    profile.prefs[{"MR", ids::kPrefStackWithZoom}] = 1;
    main.Check(ids::kPanTool, true);
    Command(ids::kPanTool);
    EXPECT_EQ(posted, std::vector<std::uint16_t>{ids::kZoomTool});
    EXPECT_EQ(router.GetToolState(ids::kPanTool), 1);
    EXPECT_EQ(magnifierCloses, 1);

    posted.clear();
    main.Check(ids::kZoomTool, true);
    Command(ids::kZoomTool);
    EXPECT_TRUE(posted.empty()) << "pan's flag is already set";
    EXPECT_EQ(router.GetToolState(ids::kZoomTool), 1);

    profile.prefs.clear();
    // Zoom's flag goes back to 0 so that only the missing preference can explain why nothing is
    // posted.
    router.SetToolState(ids::kZoomTool, 0);
    Command(ids::kPanTool);
    EXPECT_TRUE(posted.empty()) << "preference 0x3003 is off for the modality";
}

TEST_F(Router, UncheckingZoomKeepsItsFlagButUncheckingPanClearsIt) {
    main.Check(ids::kZoomTool, true);
    Command(ids::kZoomTool);
    // The same command now finds its item unchecked. Zoom's flag stays 1 here, while pan's drops
    // to 0 below.
    main.Check(ids::kZoomTool, false);
    Command(ids::kZoomTool);
    EXPECT_EQ(router.GetToolState(ids::kZoomTool), 1);

    main.Check(ids::kPanTool, true);
    Command(ids::kPanTool);
    main.Check(ids::kPanTool, false);
    Command(ids::kPanTool);
    EXPECT_EQ(router.GetToolState(ids::kPanTool), 0);

    Command(ids::kWindowLevelTool);  // no toolbar item: counts as not checked
    EXPECT_EQ(router.GetToolState(ids::kWindowLevelTool), 0);
}

TEST_F(Router, CommandsOutsideTheToolRangeTouchNoManagerAndNoFlag) {
    // 5999 and 9001 lie just outside the range 6000 to 9000. Each item is checked first, so a flag
    // of 0 comes from the id and not from an unchecked item.
    for (std::uint16_t id : {std::uint16_t(5999), std::uint16_t(9001), ids::kAbout}) {
        main.Check(id, true);
        Command(id);
        EXPECT_EQ(router.GetToolState(id), 0);
    }
    EXPECT_TRUE(main.pressed.empty());
    EXPECT_EQ(labelling.seen.size(), 3u) << "the labelling filter still sees them";
    EXPECT_EQ(routed.size(), 3u);
}

TEST_F(Router, WithoutAToolBarManagerOnlyTheBuilderEndsLabelling) {
    router.Context().mainToolBar = nullptr;
    labelling.labelling = labelling.dialogVisible = true;
    // The item is checked, but the router no longer has the manager to ask, so pan's flag stays 0.
    // Both commands are still routed on.
    main.Check(ids::kPanTool, true);
    Command(ids::kPanTool);
    EXPECT_EQ(router.GetToolState(ids::kPanTool), 0);
    Command(ids::kHangingProtocolBuilder);
    EXPECT_FALSE(labelling.labelling);
    EXPECT_FALSE(labelling.dialogVisible);
    EXPECT_EQ(routed.size(), 2u);
}

TEST_F(Router, VeterinaryToolsChangeFlagsOnlyInThatEdition) {
    main.Check(6406, true);
    main.Check(6407, true);
    Command(6406);
    Command(6407);
    EXPECT_EQ(router.GetToolState(6406) + router.GetToolState(6407), 0);
    // The items stay checked from before, so sending the same ids again isolates the edition: the
    // sum goes from 0 to 1 + 1 = 2.
    router.Context().veterinaryEdition = true;
    Command(6406);
    Command(6407);
    EXPECT_EQ(router.GetToolState(6406) + router.GetToolState(6407), 2);
}

TEST_F(Router, VolumeResetTakesTheVolumeToolsFlagFromItsOwnItem) {
    main.Check(ids::kVolumeReset, true);
    Command(ids::kVolumeReset);
    // The flag read here has another id than the command sent: the checked state of the reset item
    // lands in the select tool's flag.
    EXPECT_EQ(router.GetToolState(ids::kVolumeSelectTool), 1);
}

TEST_F(Router, TheSelectionHistoryDropsA33rdValue) {
    router.SetSelectionCount(0);
    // An entry is written at the current count, so the count is raised after each write. Values
    // 100 to 131 fill places 0 to 31; 132 would go to place 32 and is dropped, yet the count still
    // reaches 33.
    for (int i = 0; i < 33; ++i) {
        router.SetSelectionEntry(100 + i);
        router.SetSelectionCount(router.GetSelectionCount() + 1);
    }
    EXPECT_EQ(router.GetSelectionEntry(31), 131);
    EXPECT_EQ(router.GetSelectionEntry(32), -1);
    EXPECT_EQ(router.GetSelectionCount(), 33);
}

TEST(FrameTable, TheFirstMatchingEntryWins) {
    // 6432 has two entries; the first is found.
    const TableEntry* first = FindCommandEntry(6432);
    ASSERT_TRUE(first);
    auto table = FrameTable();
    const TableEntry* second = nullptr;
    // Entries are told apart by address, so the table walked here has to be the same storage that
    // the lookup searches.
    for (const TableEntry& e : table)
        if (e.kind == EntryKind::Command && e.first == 6432 && &e != first) second = &e;
    ASSERT_TRUE(second);
    EXPECT_LT(first, second);

    // A specific update entry stands before the 6000..9000 range.
    struct Case {
        std::uint16_t command;
        UpdateKind update;
    };
    // 6446 and 6447 also fall inside the 6000 to 9000 range and would give ToolItemState if the
    // range stood first. 6304 and 8999 have no entry of their own that wins, so they get the
    // range's.
    for (Case c : {Case{6446, UpdateKind::Own}, Case{6447, UpdateKind::AlwaysEnabled}, Case{32823, UpdateKind::Empty},
                   Case{6304, UpdateKind::ToolItemState}, Case{8999, UpdateKind::ToolItemState}}) {
        const TableEntry* u = FindUpdateEntry(c.command);
        ASSERT_TRUE(u) << c.command;
        EXPECT_EQ(u->update, c.update) << c.command;
    }
    EXPECT_EQ(FindUpdateEntry(9001), nullptr);
    EXPECT_TRUE(FindCommandEntry(8005)->emptyHandler);
    EXPECT_TRUE(FindCommandEntry(8103));
    EXPECT_EQ(FindCommandEntry(139), nullptr) << "139 has only an update entry";
    EXPECT_TRUE(FindMessageEntry(ids::kNewImage));
}
