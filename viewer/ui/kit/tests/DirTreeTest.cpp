/*
 * Tests DirTree against a real folder tree made afresh for each test. The fixture's helpers
 * address rows by label, and Row sees visible rows only, so a folder has to be expanded before its
 * contents can be clicked. Presses, arrow steps and drags are driven through the tree's own
 * methods, and the outcome is compared as a string of labels in display order.
 */
#include "korvia/viewer/kit/DirTree.h"

#include <gtest/gtest.h>

#include <fstream>

#include "korvia/test/TempRoot.h"

namespace fs = std::filesystem;
using korvia::viewer::kit::DirItem;
using korvia::viewer::kit::DirTree;

namespace {

// computer/ {a/ {x.dcm}, b/, c/, d.dcm, .hidden}, home/ {scans/}
class DirTreeTest : public ::testing::Test {
protected:
    // The folders must exist before the DirTree is built. The root "Gone" points to a path that is
    // never created, which lets the tests check that it is left out.
    void SetUp() override {
        for (const char* d : {"computer/a", "computer/b", "computer/c", "home/scans"}) fs::create_directories(dir.path() / d);
        for (const char* f : {"computer/a/x.dcm", "computer/d.dcm", "computer/.hidden"}) std::ofstream(dir.path() / f) << "x";
        tree = std::make_unique<DirTree>(std::vector<DirTree::Root>{
            {"Computer", dir.path() / "computer", true}, {"Gone", dir.path() / "none", false}, {"Home", dir.path() / "home", false}});
    }
    // Looks the row up anew on each call, which matters after BuildRoots, when item pointers taken
    // earlier should not be relied on. A missing label marks the test as failed and gives null.
    DirItem* Row(const std::string& label) {
        for (DirItem* item : tree->Visible())
            if (item->label == label) return item;
        ADD_FAILURE() << "no row " << label;
        return nullptr;
    }
    std::string Selected() {
        std::string out;
        for (DirItem* item : tree->SelectedVisible()) out += item->label + " ";
        return out;
    }
    // Press and Release are paired because a press on one of several selected items settles its
    // selection only at the release.
    void Click(const std::string& label, bool ctrl = false, bool shift = false) {
        tree->Press(Row(label), ctrl, shift);
        tree->Release();
    }
    korvia::test::TempRoot dir;
    std::unique_ptr<DirTree> tree;
};

}  // namespace

TEST_F(DirTreeTest, TheRootsThatExistAreShownTheFirstExpandedFoldersFirstAndHiddenNamesLeftOut) {
    std::string shown;
    for (DirItem* item : tree->Visible()) shown += item->label + " ";
    EXPECT_EQ(shown, "Computer a b c d.dcm Home ");
    EXPECT_FALSE(Row("a")->read) << "a folder is read at its first expansion only";
    // The file count shows when the folder is read: y.dcm is added before the first expansion and
    // counts, giving 2; z.dcm comes after it and shows up only once BuildRoots has been called,
    // giving 3.
    std::ofstream(dir.path() / "computer/a/y.dcm") << "y";
    tree->Expand(Row("a"));
    EXPECT_EQ(Row("a")->children.size(), 2u);
    tree->Collapse(Row("a"));
    std::ofstream(dir.path() / "computer/a/z.dcm") << "z";
    tree->Expand(Row("a"));
    EXPECT_EQ(Row("a")->children.size(), 2u) << "read once until the tree is built again";
    tree->BuildRoots();
    tree->Expand(Row("a"));
    EXPECT_EQ(Row("a")->children.size(), 3u);
}

TEST_F(DirTreeTest, PathsAreFullForListedItemsAndEmptyForARoot) {
    tree->Expand(Row("a"));
    EXPECT_EQ(tree->GetPath(Row("x.dcm")), (dir.path() / "computer/a/x.dcm").string());
    EXPECT_EQ(tree->GetPath(Row("Computer")), "");
    Click("Computer");
    Click("x.dcm", true);
    EXPECT_EQ(tree->ChosenPaths(), (std::vector<std::string>{"", (dir.path() / "computer/a/x.dcm").string()}));
}

TEST_F(DirTreeTest, ClicksWithCtrlAndShiftSelectAsInAList) {
    struct Case {
        const char* name;
        std::vector<std::tuple<const char*, bool, bool>> clicks;  // label, ctrl, shift
        const char* selected;
    };
    // The last case pins down that a ctrl click leaves the anchor alone: the range runs from b up
    // to Computer and d.dcm is dropped. Had the anchor moved to d.dcm, c and d.dcm would be
    // selected as well.
    const std::vector<Case> cases = {
        {"a plain click selects one", {{"a", false, false}, {"c", false, false}}, "c "},
        {"shift upwards", {{"c", false, false}, {"a", false, true}}, "a b c "},
        {"shift downwards, the same range", {{"a", false, false}, {"c", false, true}}, "a b c "},
        {"ctrl adds", {{"a", false, false}, {"c", true, false}, {"d.dcm", true, false}}, "a c d.dcm "},
        {"ctrl on a selected item takes it out only", {{"a", false, false}, {"b", true, false}, {"a", true, false}}, "b "},
        {"shift from the first anchor", {{"b", false, false}, {"d.dcm", true, false}, {"Computer", false, true}}, "Computer a b "},
    };
    for (const Case& c : cases) {
        tree->BuildRoots();
        for (const auto& [label, ctrl, shift] : c.clicks) Click(label, ctrl, shift);
        EXPECT_EQ(Selected(), c.selected) << c.name;
    }
}

TEST_F(DirTreeTest, PressingOneOfSeveralSelectedItemsDragsThemAllOrReleasedSelectsItAlone) {
    DirItem* dragged = nullptr;
    tree->beginDrag = [&](DirItem* item) { dragged = item; };
    Click("a");
    Click("c", false, true);
    // The press on b must not reduce the selection yet, since it may start a drag of all three.
    // Only the later Click, with no Move between press and release, leaves b alone.
    tree->Press(Row("b"), false, false);
    EXPECT_FALSE(tree->Move(3, 4)) << "within the drag distance";
    EXPECT_TRUE(tree->Move(10, 0));
    tree->Release();
    EXPECT_EQ(dragged, Row("b"));
    EXPECT_EQ(Selected(), "a b c ") << "a drag keeps the selection";
    Click("b");
    EXPECT_EQ(Selected(), "b ");
}

TEST_F(DirTreeTest, ArrowKeysMoveTheCaretAndWithShiftExtendFromTheAnchor) {
    Click("b");
    tree->Step(true, true);
    tree->Step(true, true);
    EXPECT_EQ(Selected(), "b c d.dcm ");
    EXPECT_EQ(tree->Caret(), Row("d.dcm"));
    tree->Step(false, false);
    EXPECT_EQ(Selected(), "c ");
    EXPECT_EQ(tree->Anchor(), Row("c"));
    // Home is the last visible row because only the first root starts expanded. The step selects
    // it, although the caret has nowhere to go.
    tree->SetCaret(Row("Home"));
    tree->Step(true, false);
    EXPECT_EQ(Selected(), "Home ") << "at the last row the caret stays";
}

TEST_F(DirTreeTest, SelectedItemsInACollapsedFolderAreNotChosen) {
    tree->Expand(Row("a"));
    Click("x.dcm");
    Click("b", true);
    tree->Collapse(Row("a"));
    // The count still includes the hidden x.dcm, while ChosenPaths returns just what is visible.
    EXPECT_EQ(tree->GetSelectedCount(), 2);
    EXPECT_EQ(tree->ChosenPaths(), std::vector<std::string>{(dir.path() / "computer/b").string()});
    EXPECT_EQ(tree->Caret(), Row("b"));
}
