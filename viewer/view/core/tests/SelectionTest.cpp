/*
 * Checks how selecting a view and putting a series into it change the window's list of chosen
 * settings, the main frame's record and tool states, and the views themselves. The Select fixture
 * installs a recording frame in the global shell and builds a window of three views over a
 * document tree. A test adds series with Add, puts them into views with Show or a navigation call,
 * then acts on the views and reads back what the frame, the window and the Selection() hooks
 * received. The frame and the hooks are global state, so the fixture sets them before each test
 * and clears them afterwards.
 */
#include <map>

#include "ViewFixture.h"
#include "korvia/viewer/contracts/Shell.h"
#include "korvia/viewer/view/SeriesModalities.h"
#include "korvia/viewer/view/ViewSelection.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;

namespace {

// The main frame's selection record: 32 entries, writes past them are dropped.
struct RecordFrame : contracts::MainFrame {
    std::array<int, 32> entries{};
    int count = 0;
    std::map<int, int> toolStates;
    std::vector<std::string> accessed;
    contracts::SeriesWindow* GetActiveSeriesWindow() override { return nullptr; }
    contracts::StudyDocument* GetActiveDoc() override { return nullptr; }
    int GetActiveSeriesViewCount() override { return -1; }
    // Throws instead of returning null, so a lookup through the frame does not pass as an ordinary
    // empty answer.
    contracts::SeriesView* GetSeriesView(int) override { throw std::invalid_argument("no view"); }
    bool IsActiveSeriesWindowBlank() override { return true; }
    contracts::ToolBarManager* GetToolBarManager() override { return nullptr; }
    void LoadViewPreferences(const std::string&) override {}
    void UpdateStudyAccessTime(const std::string& uid) override { accessed.push_back(uid); }
    bool MarkStudyViewed(const std::string&) override { return false; }
    void SetSelectionEntry(int value) override {
        if (count >= 0 && count < 32) entries[static_cast<std::size_t>(count)] = value;
    }
    void SetSelectionCount(int c) override { count = c; }
    int GetSelectionCount() const override { return count; }
    // A command that was never set reads as 0, the same as one set to 0. An expected 0 therefore
    // proves a change only where the state was 1 before.
    int GetToolState(std::uint16_t command) const override {
        auto it = toolStates.find(command);
        return it == toolStates.end() ? 0 : it->second;
    }
    void SetToolState(std::uint16_t command, int value) override { toolStates[command] = value; }
    // The entries in use, oldest first. The count is capped at 32 so that a larger one cannot read
    // past the array.
    std::vector<int> Record() const { return {entries.begin(), entries.begin() + std::min(count, 32)}; }
};

// Hands out the address of its own list, so a selection edits chosen in place and the tests
// compare it directly. The tree stays null until the fixture sets it.
struct SelectingWindow : TestWindow {
    std::vector<CSeriesSettings*> chosen;
    CTree* tree = nullptr;
    std::vector<CSeriesSettings*>* SelectedSettings() override { return &chosen; }
    CTree* GetDocumentTree() override { return tree; }
};

// Owns the frame and the window used by each test. The nodes vector keeps the series in the order
// of the Add calls, and tests name a series by its position there.
struct Select : ViewFixture {
    RecordFrame frame;
    SelectingWindow window;
    std::vector<CSeriesNode*> nodes;

    void SetUp() override {
        ViewFixture::SetUp();
        contracts::Shell().frame = &frame;
        // Fresh hooks also clear the selectedAll and selectedByToggle flags, so each test starts
        // from the defaults.
        Selection() = SelectionHooks{};
        window.tree = &tree;
        // One row of three panes gives the views V(0) to V(2); an index outside that range is not
        // checked.
        window.SetSeriesFormat(1, 3);
        for (SeriesView* v : window.views) v->SetClientSize(64, 64);
    }
    // The shell holds a bare pointer to a member of this fixture, and hooks set by a test may
    // refer to locals that are gone once its body returns. Both are dropped before the base class
    // tears down.
    void TearDown() override {
        contracts::Shell().frame = nullptr;
        Selection() = SelectionHooks{};
        ViewFixture::TearDown();
    }
    // A series of the study with `count` images of that modality, added to the tree.
    CSeriesNode* Add(const std::string& uid, int count = 3, const std::string& modality = "CT") {
        // Image i lies at z = 2 * i, so six images span z 0 to 10; the offset test relies on this
        // spacing. The series is also appended to nodes, which is what makes it reachable through
        // Show.
        CSeriesNode* series = study->CreateNewSeries(CSeriesNode::SERIES_DICOM, uid);
        series->SetModality(modality);
        for (int i = 0; i < count; ++i)
            series->AddImage(uid + "." + std::to_string(i),
                             MakeImage(uid + "." + std::to_string(i), 16, 16, 0, i * 2.0, modality));
        EXPECT_TRUE(study->AddSeries(series));
        nodes.push_back(series);
        return series;
    }
    SeriesView& V(int i) { return *window.views[static_cast<std::size_t>(i)]; }
    // Passes on the result of SelectSeries, so a test can expect a refusal as well as a success.
    bool Show(int view, int series, int image = 0) {
        int p = -1, s = -1, se = -1;
        tree.CalcIndices(p, s, se, nodes[static_cast<std::size_t>(series)]);
        return V(view).SelectSeries(p, s, series, image);
    }
    std::vector<bool> Selected() {
        std::vector<bool> out;
        for (SeriesView* v : window.views) out.push_back(v->IsSelected());
        return out;
    }
};

}  // namespace

TEST_F(Select, ClickCtrlClickAndSelectAll) {
    Add("1.2.3.10");
    ASSERT_TRUE(Show(0, 0));
    ASSERT_TRUE(Show(1, 0));  // view 2 stays empty
    // Showing a series selects its view and deselects the one before, so view 1 is left selected.
    EXPECT_EQ(Selected(), (std::vector<bool>{false, true, false}));

    // A plain click leaves exactly one selected view.
    V(0).SelectView(&V(0), SeriesView::kSelectExclusive);
    EXPECT_EQ(Selected(), (std::vector<bool>{true, false, false}));
    // Each view has its own settings object even for the same series, so these pointers tell the
    // views apart.
    EXPECT_EQ(window.chosen, std::vector<CSeriesSettings*>{V(0).GetSeriesSettings()});
    EXPECT_EQ(frame.Record(), std::vector<int>{0});
    EXPECT_FALSE(Selection().selectedAll || Selection().selectedByToggle);

    // Ctrl adds a view, a second Ctrl-click on it takes it out of the list again.
    V(0).SelectView(&V(1), SeriesView::kSelectToggle);
    EXPECT_EQ(Selected(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(window.chosen, (std::vector<CSeriesSettings*>{V(0).GetSeriesSettings(), V(1).GetSeriesSettings()}));
    EXPECT_TRUE(Selection().selectedByToggle);
    V(0).SelectView(&V(0), SeriesView::kSelectToggle);
    EXPECT_EQ(Selected(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(window.chosen, std::vector<CSeriesSettings*>{V(1).GetSeriesSettings()});
    // The record logs clicks and not the current selection: the exclusive click wrote 0, the
    // toggles wrote 1 and then 0, although the last one deselected view 0.
    EXPECT_EQ(frame.Record(), (std::vector<int>{0, 1, 0}));

    // All: only the views that show a series.
    V(2).SelectView(nullptr, SeriesView::kSelectAll);
    EXPECT_EQ(Selected(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(window.chosen.size(), 2u);
    EXPECT_TRUE(Selection().selectedAll);
    EXPECT_FALSE(Selection().selectedByToggle);
}

TEST_F(Select, TheRecordHoldsViewIndexesOnlyAndNeverMoreThan32) {
    Add("1.2.3.10");
    ASSERT_TRUE(Show(0, 0));
    ASSERT_TRUE(Show(2, 0));
    // With reference lines or position synchronisation on, an exclusive selection used to add the
    // pane count (3) as an entry.
    ViewEnv().referenceLinesShown = true;
    ViewEnv().positionSync = true;
    V(0).SelectView(&V(2), SeriesView::kSelectExclusive);
    EXPECT_EQ(frame.Record(), std::vector<int>{2});
    // A long run of Ctrl-clicks: the count stays at 32 and the newest entry is the last.
    for (int i = 0; i < 40; ++i) V(0).SelectView(&V(i % 2 ? 0 : 2), SeriesView::kSelectToggle);
    EXPECT_EQ(frame.count, 32);
    EXPECT_EQ(frame.entries[31], 0);  // the 40th toggle was view 0
    EXPECT_EQ(frame.entries[30], 0);  // the 30th
    EXPECT_EQ(frame.entries[1], 2);   // the first
    // An exclusive selection starts the record over, even from a full one.
    V(0).SelectView(&V(0), SeriesView::kSelectExclusive);
    EXPECT_EQ(frame.Record(), std::vector<int>{0});
}

TEST_F(Select, TheNewReferenceViewKeepsTheOtherViewsRelativeOffsets) {
    CSeriesNode* a = Add("1.2.3.10", 6);
    ASSERT_TRUE(Show(0, 0));
    ASSERT_TRUE(Show(1, 0));
    ASSERT_TRUE(Show(2, 0));
    ViewEnv().positionSync = true;
    // View 2 was shown last, so view 0 has to be selected with synchronisation on to become the
    // reference.
    V(0).SelectView(&V(0), SeriesView::kSelectExclusive);
    ASSERT_TRUE(V(0).IsSyncReference());
    // Offsets along z: view 1 by +10, view 2 by -4 (all views at image 0, z = 0).
    V(1).SetPositionOffset(a->GetImage(5));
    // View 2 goes to image 2 at z = 4 first, so naming image 0 gives 0 - 4 = -4.
    V(2).SetCurrentImageIndex(2);
    V(2).SetPositionOffset(a->GetImage(0));
    ASSERT_FLOAT_EQ(V(1).GetPositionOffset(), 10.0f);
    ASSERT_FLOAT_EQ(V(2).GetPositionOffset(), -4.0f);
    V(0).SelectView(&V(1), SeriesView::kSelectExclusive);
    EXPECT_TRUE(V(1).IsSyncReference());
    EXPECT_FALSE(V(0).IsSyncReference() || V(2).IsSyncReference());
    // The new reference's old offset of 10 is taken from every view: 10 - 10 = 0, 0 - 10 = -10 and
    // -4 - 10 = -14. The distances between the views stay the same.
    EXPECT_FLOAT_EQ(V(1).GetPositionOffset(), 0.0f);
    EXPECT_FLOAT_EQ(V(0).GetPositionOffset(), -10.0f);
    EXPECT_FLOAT_EQ(V(2).GetPositionOffset(), -14.0f);
}

TEST_F(Select, AVolumeSelectedSwitchesTheFrameToVolumeTools) {
    Add("1.2.3.10");
    ASSERT_TRUE(Show(0, 0));
    ASSERT_TRUE(Show(1, 0));
    V(0).SelectView(&V(0), SeriesView::kSelectExclusive);
    V(1).SetVolumeMode(true);
    // Starts as true, so a false below can only have come from the hook.
    bool enabled = true;
    Selection().enableSaveCommands = [&](bool on) { enabled = on; };
    V(0).SelectView(&V(1), SeriesView::kSelectExclusive);
    EXPECT_FALSE(enabled);  // no saving or copying of a volume
    EXPECT_EQ(frame.GetToolState(ids::kVolumeSelectTool), 1);
    EXPECT_EQ(frame.GetToolState(6304), 0);
    V(0).SelectView(&V(0), SeriesView::kSelectExclusive);
    // This tool was at 1 just before, so the 0 shows that it was really switched off.
    EXPECT_EQ(frame.GetToolState(ids::kVolumeSelectTool), 0);
    EXPECT_EQ(frame.GetToolState(6329), 1);
    EXPECT_TRUE(enabled);  // view 0 shows images: the volume view losing its selection leaves that
}

TEST_F(Select, TwoViewsOfOneSeriesHaveTheirOwnDisplayState) {
    Add("1.2.3.10");
    ASSERT_TRUE(Show(0, 0));
    ASSERT_TRUE(Show(1, 0, 2));
    // The settings differ while the series node is shared, which is why the zoom set on view 1
    // does not reach view 0.
    ASSERT_NE(V(0).GetSeriesSettings(), V(1).GetSeriesSettings());
    EXPECT_EQ(V(0).GetSeries(), V(1).GetSeries());
    V(1).SetZoom(3.0f);
    EXPECT_NE(V(0).GetZoom(), 3.0f);
    EXPECT_EQ(V(1).GetCurrentImageIndex(), 2);
    EXPECT_EQ(Selected(), (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(study->IsVisible());
}

TEST_F(Select, MammographyKeepsItsTileFormatUnlessTheProfileSaysNo) {
    Add("1.2.3.10", 4, "MG");
    Add("1.2.3.11", 4, "MG");
    Add("1.2.3.12", 4, "MG");
    ASSERT_TRUE(Show(0, 0));
    V(0).SetTileFormat(1, 2);
    V(0).SetZoom(2.0f);
    ASSERT_TRUE(Show(0, 1));
    EXPECT_EQ(V(0).GetTileColumns(), 2);
    EXPECT_FLOAT_EQ(V(0).GetZoom(), 2.0f);
    // With this preference at 0 for MG, the next series no longer takes over the two columns.
    prefs::TheUserProfile().SetModalityIntPref("MG", 0x6001, 0);
    ASSERT_TRUE(Show(0, 2));
    EXPECT_EQ(V(0).GetTileColumns(), 1);
}

// What each kind of series stands for, and the tile format a view keeps from one to the next:
// MG pairs by default, CT pairs only when the user says so, never a key-image series or a series
// of mixed or unknown modality.
TEST_F(Select, SeriesModalitiesDecideWhetherTheTileFormatIsKept) {
    CSeriesNode* ct = Add("1.2.3.20", 2, "CT");
    CSeriesNode* ct2 = Add("1.2.3.21", 2, "CT");
    CSeriesNode* mg = Add("1.2.3.22", 1, "MG");
    CSeriesNode* mg2 = Add("1.2.3.23", 1, "MG");
    // Builds a series whose modality is given on its images alone. It is not added to nodes, so
    // Show cannot reach it.
    auto derived = [&](int kind, const std::string& uid, const std::vector<std::string>& modalities) {
        CSeriesNode* series = study->CreateNewSeries(kind, uid);
        for (std::size_t i = 0; i < modalities.size(); ++i) {
            const std::string key = uid + "." + std::to_string(i);
            series->AddImage(key, MakeImage(key, 16, 16, 0, 0, modalities[i]));
        }
        EXPECT_TRUE(study->AddSeries(series));
        return series;
    };
    CSeriesNode* echo = derived(CSeriesNode::SERIES_ECHO, "1.2.3.30", {"MR"});
    // Its image says MR, yet CT is expected: the stored series with the same UID decides before
    // the images do.
    echo->SetSeriesUID("1.2.3.20");  // split from the CT series
    CSeriesNode* orphan = derived(CSeriesNode::SERIES_SINGLEFRAME, "1.2.3.31", {"CT"});
    orphan->SetSeriesUID("1.2.3.99");  // its stored series is gone
    // The image without a modality is passed over, so the two CT images still count as one
    // modality.
    CSeriesNode* keys = derived(CSeriesNode::SERIES_KEY_IMAGES, "1.2.3.32", {"CT", "", "CT"});
    CSeriesNode* mixed = derived(CSeriesNode::SERIES_DISPLAY_SET, "1.2.3.33", {"CT", "MR"});
    // Holds the same image modalities as the mixed series but is expected to give CT, so the kind
    // of series matters too.
    CSeriesNode* mpr = derived(CSeriesNode::SERIES_MPR, "1.2.3.34", {"CT", "MR"});
    CSeriesNode* empty = derived(CSeriesNode::SERIES_FUSION, "1.2.3.35", {});
    const std::pair<CSeriesNode*, const char*> singles[] = {{ct, "CT"}, {echo, "CT"}, {orphan, ""}, {keys, "CT"},
                                                            {mixed, ""}, {mpr, "CT"}, {empty, ""}, {nullptr, ""}};
    for (const auto& [series, modality] : singles) EXPECT_EQ(GetSingleModality(&tree, series), modality) << (series ? series->GetSeriesUID() : "none");

    EXPECT_TRUE(KeepsTileFormat(&tree, mg, mg2)) << "on by default for MG";
    EXPECT_FALSE(KeepsTileFormat(&tree, ct, ct2)) << "off by default for CT";
    EXPECT_FALSE(KeepsTileFormat(&tree, ct, mg));
    EXPECT_FALSE(KeepsTileFormat(&tree, ct, mixed));
    // MG pairs are on by default, so the missing second series is what makes this false.
    EXPECT_FALSE(KeepsTileFormat(&tree, mg, nullptr));
    prefs::TheUserProfile().SetModalityIntPref("CT", 0x6001, 1);
    EXPECT_TRUE(KeepsTileFormat(&tree, ct, ct2));
    EXPECT_TRUE(KeepsTileFormat(&tree, echo, ct2)) << "a split series stands for its stored series";
    // CT is switched on by now and the key images read as CT, so their kind alone refuses the
    // format, in both directions.
    EXPECT_FALSE(KeepsTileFormat(&tree, ct, keys)) << "never into a key-image series";
    EXPECT_FALSE(KeepsTileFormat(&tree, keys, ct));
    // The profile is reached through a global function, so CT is put back to off for whatever runs
    // later.
    prefs::TheUserProfile().SetModalityIntPref("CT", 0x6001, 0);
}

TEST_F(Select, ShowingASeriesFailsWithoutChangeWhenCancelledOrMissing) {
    Add("1.2.3.10");
    Add("1.2.3.11");
    ASSERT_TRUE(Show(0, 0));
    CSeriesSettings* shown = V(0).GetSeriesSettings();
    int p = -1, s = -1, se = -1;
    tree.CalcIndices(p, s, se, nodes[0]);
    EXPECT_FALSE(V(0).SelectSeries(p, s, 5, 0));      // no such series
    EXPECT_FALSE(V(0).SelectSeries(p, s + 1, 0, 0));  // no such study
    // The same settings pointer shows that the failed calls did not rebuild the view's state.
    EXPECT_EQ(V(0).GetSeriesSettings(), shown);
    // The user keeps the volume.
    V(0).SetVolumeMode(true);
    std::string asked;
    // The comma expression stores the question and then answers no.
    Selection().confirm = [&](const std::string& text) { return asked = text, false; };
    EXPECT_FALSE(Show(0, 1));
    EXPECT_FALSE(asked.empty());
    EXPECT_EQ(V(0).GetSeries(), nodes[0]);
    EXPECT_TRUE(V(0).IsVolumeMode());
    // Cancelling the removal of the MPR lines also keeps everything.
    V(0).SetVolumeMode(false);
    // False means cancelled. The hook cancels only if the view is selected while it runs; an
    // unselected view would let the series change and fail the test.
    Selection().removeMPRLines = [](SeriesView& v) { return !v.IsSelected(); };  // selected for the time being
    EXPECT_FALSE(Show(0, 1));
    EXPECT_EQ(V(0).GetSeries(), nodes[0]);
}

TEST_F(Select, NextAndPreviousSeriesStopAtTheEnds) {
    Add("1.2.3.10");
    Add("1.2.3.11");
    ASSERT_TRUE(Show(0, 0));
    // There is no wrapping: a step past either end leaves the series that is shown.
    V(0).ShowPreviousSeries();
    EXPECT_EQ(V(0).GetSeries(), nodes[0]);
    V(0).ShowNextSeries();
    EXPECT_EQ(V(0).GetSeries(), nodes[1]);
    V(0).ShowNextSeries();
    EXPECT_EQ(V(0).GetSeries(), nodes[1]);
    V(0).ShowPreviousSeries();
    EXPECT_EQ(V(0).GetSeries(), nodes[0]);
}

TEST_F(Select, ADroppedSeriesIsFoundByItsUIDs) {
    Add("1.2.3.10");
    Add("1.2.3.11");
    // Add fills the study and nodes but not the window's own series list, so it is set here.
    window.series = nodes;
    // The first call has the right study and a wrong series, the second the reverse, so both UIDs
    // must match.
    EXPECT_FALSE(V(1).DropOpen("1.2", "9.9.9", 0));
    EXPECT_FALSE(V(1).DropOpen("9.9", "1.2.3.11", 0));  // another study's UID
    EXPECT_TRUE(V(1).DropOpen("1.2", "1.2.3.11", 1));
    EXPECT_EQ(V(1).GetSeries(), nodes[1]);
    EXPECT_EQ(V(1).GetCurrentImageIndex(), 1);
}

TEST_F(Select, AContextMenuEntryShowsItsSeriesAndTellsTheStudyInterface) {
    Add("1.2.3.10");
    Add("1.2.3.11");
    int p = -1, s = -1, se = -1;
    tree.CalcIndices(p, s, se, nodes[1]);
    int closed = 0, asked = -1;
    MenuStudyRecord told;
    // Keeps the index it was asked for and returns the place of the second series whatever that
    // index is.
    Selection().menuSeries = [&](int index) -> std::optional<MenuSeries> {
        asked = index;
        return MenuSeries{p, s, se};
    };
    Selection().closeViewMenu = [&] { ++closed; };
    Selection().studyPickedFromMenu = [&](const MenuStudyRecord& r) { told = r; };
    ViewEnv().userName = "reader";
    V(0).OnSelectSeries(9004);
    // Command 9004 arrives at the hook as index 4.
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(V(0).GetSeries(), nodes[1]);
    EXPECT_EQ(told.studyUID, "1.2");
    EXPECT_EQ(told.patientID, "P1");
    EXPECT_EQ(told.userName, "reader");
}

TEST_F(Select, RefreshingTheFirstPaneSelectsIt) {
    Add("1.2.3.10");
    ASSERT_TRUE(Show(0, 0));
    ASSERT_TRUE(Show(1, 0));
    ASSERT_TRUE(V(0).PrepareBackBuffer());
    ASSERT_TRUE(V(1).PrepareBackBuffer());
    // View 1 is already selected, so this refresh leaves the selection alone; the refresh of view
    // 0 then has to move it.
    V(1).RefreshSeries(false);
    EXPECT_EQ(Selected(), (std::vector<bool>{false, true, false}));
    V(0).RefreshSeries(false);
    EXPECT_EQ(Selected(), (std::vector<bool>{true, false, false}));
}
