/*
 * Tests the tree operations, the key rules and both customisation pages against a real manager
 * that is loaded from the shipped profile and properties. FakePages stands in for the page host:
 * tests queue the answers of its dialogs and then read the messages, prompts and counters it
 * recorded. The Sheet fixture opens the main page; a test sets a tree's selection, calls a handler
 * and checks the controls, the item and the bar. The Modality fixture adds pages for single
 * modalities on the same manager.
 */
#include <gtest/gtest.h>

#include <deque>

#include "FakeHost.h"
#include "korvia/viewer/customize/CustomizePage.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"

using namespace korvia::viewer::customize;
using namespace korvia::viewer::ui;
using korvia::viewer::ui::uitest::FakeHost;

namespace {

// The dialogs answer from queues; texts are their ids.
struct FakePages : PageHost {
    std::deque<std::optional<Accelerator>> accelerators;
    std::deque<int> keys;
    std::vector<std::string> messages, prompts;
    std::vector<int> frameKeys;
    int modified = 0, reloads = 0;
    std::optional<Accelerator> AskAccelerator() override {
        // An empty queue acts like a dialog that was closed without a choice.
        if (accelerators.empty()) return std::nullopt;
        auto a = accelerators.front();
        accelerators.pop_front();
        return a;
    }
    int AskMouseMoveKey(const std::string& prompt) override {
        prompts.push_back(prompt);
        // IsAcceptedKey refuses -1, so an empty queue makes MapMouseMoveKey return without a
        // change.
        if (keys.empty()) return -1;
        int k = keys.front();
        keys.pop_front();
        return k;
    }
    // The prefix lets a test tell a message with the stop flag from a plain one by its text alone.
    void Message(const std::string& text, bool stop) override { messages.push_back((stop ? "stop: " : "") + text); }
    bool IsFrameAccelerator(int key) const override {
        return std::find(frameKeys.begin(), frameKeys.end(), key) != frameKeys.end();
    }
    void SetModified() override { ++modified; }
    void ReloadConfiguration(CToolBarManager& manager) override {
        ++reloads;
        // Loads for real, so a test of Cancel sees the bar and the items go back to the stored
        // configuration.
        manager.LoadConfiguration();
    }
    std::string Text(unsigned id) const override {
        // The one text with a placeholder, so that the insertion of the key name can be checked.
        // Any other id comes back as its number, 136 as "#136".
        if (id == 140) return "key %s moves left";
        return "#" + std::to_string(id);
    }
};

// The page refers to the manager, and the manager is given the bar and the host. Members are
// destroyed in reverse order, so page and manager have to stay declared after the objects they
// use.
class Sheet : public ::testing::Test {
protected:
    Sheet() {
        host.profile = LoadXmlFile(uitest::ShippedProfile());
        manager = std::make_unique<CKorviaToolBarManager>(&bar, LoadXmlFile(uitest::ShippedProperties()), host.profile, &host);
        manager->CreateItems();
        // The three loads run in this order and stop at the first that fails. The expectation is
        // reported, but the constructor goes on.
        EXPECT_TRUE(manager->LoadProperties() && manager->LoadSettings() && manager->LoadConfiguration());
        page = std::make_unique<CToolBarCustomizeDlg>(*manager, pages);
        page->OnSetActive();
    }
    // The current tree's root of the command; -1 when it is not there.
    static int RootOf(const ToolBarTree& tree, int command) {
        for (std::size_t i = 0; i < tree.roots.size(); ++i)
            if (CommandOf(tree.roots[i].value) == command) return static_cast<int>(i);
        return -1;
    }
    // Setting the selection in the tree notifies nobody, so OnSelChanged is called by hand. A
    // failed assertion leaves only this helper, and the test that called it goes on.
    void Select(int command) {
        page->current.selected = {RootOf(page->current, command), -1};
        ASSERT_TRUE(page->current.selected.Valid()) << command;
        page->OnSelChanged();
    }
    // Separators are written as 0, so two bars can be compared or their separators counted with
    // plain integers.
    std::vector<int> BarOrder() const {
        std::vector<int> out;
        for (const ToolButton& b : bar.Buttons()) out.push_back(b.separator ? 0 : b.command);
        return out;
    }
    // Asks the button on the bar and not the item's flag, so it proves that an edit has reached
    // the bar.
    bool Shown(int command) const {
        const int i = bar.CommandToIndex(command);
        return i >= 0 && !bar.Buttons()[static_cast<std::size_t>(i)].hidden;
    }
    FakeHost host;
    FakePages pages;
    ToolBar bar{"Main"};
    std::unique_ptr<CKorviaToolBarManager> manager;
    std::unique_ptr<CToolBarCustomizeDlg> page;
};

}  // namespace

TEST(ToolBarTree, CopyTreeBranchMovesEntriesWithTheirChildrenAndKeepsTheSelection) {
    ToolBarTree tree;
    // Each root has one child, which shows whether a branch moves as a whole. The third root is
    // selected.
    for (int i = 1; i <= 3; ++i) tree.roots.push_back({std::to_string(i), EntryValue(i, i), i, 0, false, {{"c", 9, 0}}});
    tree.selected = {2, -1};
    // the first after the third, as Move up of the second would do it
    EXPECT_EQ(CopyTreeBranch(tree, {0, -1}, tree, 3, true), 2);
    EXPECT_EQ(tree.roots[0].text, "2");
    EXPECT_EQ(tree.roots[2].text, "1");
    EXPECT_EQ(tree.roots[2].children.size(), 1u);
    EXPECT_EQ(tree.selected, (TreePath{1, -1})) << "the selected third moved up with the others";
    ToolBarTree other;
    // The empty target has room only at 0, so 99 is clamped to 0.
    EXPECT_EQ(CopyTreeBranch(tree, {0, 0}, other, 99, false), 0) << "a child becomes a root at the clamped end";
    // Without deleteSource the child stays with its old parent as well.
    EXPECT_EQ(tree.roots[0].children.size(), 1u);
    EXPECT_EQ(CopyTreeBranch(tree, {7, -1}, other, 0, false), -1);
}

TEST(CustomizeKeys, AcceptedKeysAndTheReservedPresetKeys) {
    // Both ends of each range and the three single keys.
    for (int key : {27, 57, 65, 90, 96, 135, 186, 192, 219, 222, 19, 44, 145}) EXPECT_TRUE(IsAcceptedKey(key)) << key;
    // Mostly the neighbours just outside the ranges, to catch a limit that is off by one, and -1
    // for a dialog without an answer.
    for (int key : {9, 16, 17, 18, 58, 91, 136, 193, 218, 223, -1}) EXPECT_FALSE(IsAcceptedKey(key)) << key;
    EXPECT_TRUE(IsReservedPresetKey("'F5'", false, false, false));
    EXPECT_TRUE(IsReservedPresetKey("'F12'", false, false, false));
    // The same key with Ctrl is free, since the rule covers only keys without a modifier.
    EXPECT_FALSE(IsReservedPresetKey("'F5'", true, false, false));
    EXPECT_FALSE(IsReservedPresetKey("'F1'", false, false, false));
    EXPECT_FALSE(IsReservedPresetKey("'A'", false, false, false));
}

TEST_F(Sheet, TheTreesFollowTheBarWithHiddenItemsOnTheLeftAndSubItemsAsChildren) {
    ASSERT_FALSE(page->current.roots.empty());
    int separators = 0, buttons = 0;
    // The conditional picks the counter itself, so each button adds one to exactly one of the two.
    for (const ToolButton& b : bar.Buttons()) (b.separator ? separators : buttons) += 1;
    int seen = 0;
    for (const TreeEntry& e : page->current.roots) {
        if (e.value == kSeparatorValue) {
            EXPECT_EQ(e.text, "#136");
            EXPECT_EQ(e.image, 0);
            ++seen;
            continue;
        }
        CToolBarItem* item = manager->GetItem(CommandOf(e.value));
        ASSERT_NE(item, nullptr);
        EXPECT_FALSE(item->hidden);
        EXPECT_EQ(e.children.size(), item->subItems.size());
        // Sub-items carry the parent's image index in the packed value, so it is read from there
        // and not from the image field.
        for (const TreeEntry& c : e.children) EXPECT_EQ(ImageOf(c.value), e.image);
    }
    EXPECT_EQ(seen, separators);
    for (const TreeEntry& e : page->available.roots) EXPECT_TRUE(manager->GetItem(CommandOf(e.value))->hidden);
    // Separators share the blank at index 0 and add no image of their own.
    EXPECT_EQ(static_cast<int>(page->Images().images.size()), 1 + buttons) << "the blank image and one per item";
}

TEST_F(Sheet, ASeparatorOnlyOffersRemoveAndMoves) {
    ToolButton gap;
    gap.separator = true;
    bar.AddButton(gap);
    // AddButton puts the separator last, so it is moved to 3; activating the page again then
    // brings it into the tree.
    bar.MoveButton(bar.ButtonCount() - 1, 3);
    page->OnSetActive();
    const int separator = 3;
    ASSERT_EQ(page->current.roots[3].value, kSeparatorValue);
    page->current.selected = {separator, -1};
    page->OnSelChanged();
    const Controls& c = page->GetControls();
    EXPECT_TRUE(c.remove && c.moveUp);
    // Controls that depend on an item must all be off, because a separator's value leads to no
    // item.
    EXPECT_FALSE(c.set || c.radiosOn || c.modifiersOn || c.lockEnabled || c.allEnabled);
    EXPECT_TRUE(c.accelText.empty());
    EXPECT_EQ(c.radioChecked, 0);
    // removed, it is gone for good: not on the bar and not offered on the left
    const std::size_t left = page->available.roots.size();
    const std::vector<int> before = BarOrder();
    // Exactly one separator is expected, the one added above, so the count after the removal can
    // be compared with 0.
    EXPECT_EQ(std::count(before.begin(), before.end(), 0), 1);
    page->OnRemove();
    EXPECT_EQ(page->available.roots.size(), left);
    const std::vector<int> order = BarOrder();
    EXPECT_EQ(std::count(order.begin(), order.end(), 0), 0);
}

TEST_F(Sheet, RemoveHidesTheButtonAtOnceAndCancelBringsBackTheBarAsItWas) {
    const std::vector<int> order = BarOrder();
    const int zoom = 6311;
    ASSERT_TRUE(Shown(zoom));
    CToolBarItem* item = manager->GetItem(zoom);
    ASSERT_TRUE(AnySet(item->autoSelect));
    // Kept as a copy, because the reload may change the item's own string.
    const std::string key = item->accelKey;
    Select(zoom);
    page->OnRemove();
    // OnOK has not been called, so this shows that the removal reaches the bar at once.
    EXPECT_FALSE(Shown(zoom));
    EXPECT_FALSE(AnySet(manager->GetItem(zoom)->autoSelect)) << "adding it back does not restore its choices";
    EXPECT_GE(RootOf(page->available, zoom), 0);
    EXPECT_GT(pages.modified, 0);
    // another edit: a button moved up
    Select(6304);
    const int before = bar.CommandToIndex(6304);
    page->OnMoveUp();
    EXPECT_EQ(bar.CommandToIndex(6304), before - 1);
    // The selection has to follow the moved button, or a second Move up would act on a different
    // one.
    EXPECT_EQ(page->current.selected, (TreePath{RootOf(page->current, 6304), -1}));
    page->OnCancel();
    EXPECT_EQ(pages.reloads, 1);
    // Undoes both edits together, the hidden button and the changed order.
    EXPECT_EQ(BarOrder(), order);
    EXPECT_TRUE(Shown(zoom));
    EXPECT_TRUE(AnySet(manager->GetItem(zoom)->autoSelect));
    EXPECT_EQ(manager->GetItem(zoom)->accelKey, key);
}

TEST_F(Sheet, OkWritesTheEditsIntoTheConfigurationSoAReloadKeepsThem) {
    Select(6311);
    page->OnRemove();
    Select(6304);
    page->OnMoveDown();
    const std::vector<int> order = BarOrder();
    page->OnOK();
    // Loads again what OnOK saved. An edit that lived only on the bar or in the items would be
    // lost here.
    ASSERT_TRUE(manager->LoadConfiguration());
    EXPECT_FALSE(Shown(6311));
    EXPECT_TRUE(manager->GetItem(6311)->hidden);
    EXPECT_EQ(BarOrder(), order);
}

TEST_F(Sheet, AddPutsAHiddenButtonBackAtTheEndOfTheBar) {
    Select(6311);
    page->OnRemove();
    // The removed entry has to be selected in the other tree first, since OnAdd acts only on a
    // selected root there.
    page->available.selected = {RootOf(page->available, 6311), -1};
    page->OnSelChanged();
    EXPECT_TRUE(page->GetControls().add);
    page->OnAdd();
    EXPECT_EQ(RootOf(page->available, 6311), -1);
    EXPECT_EQ(RootOf(page->current, 6311), static_cast<int>(page->current.roots.size()) - 1);
    EXPECT_FALSE(manager->GetItem(6311)->hidden);
    // Tree and bar agree on the index because the buttons still hidden are kept behind all visible
    // ones.
    EXPECT_EQ(bar.CommandToIndex(6311), static_cast<int>(page->current.roots.size()) - 1);
}

TEST_F(Sheet, ButtonsThatMustStayCannotBeRemoved) {
    for (int command : {6301, 57601}) {
        // A button that the shipped profile does not show is skipped and not counted as a failure.
        if (RootOf(page->current, command) < 0) continue;
        Select(command);
        EXPECT_FALSE(page->GetControls().remove) << command;
    }
    // The counter-check: an ordinary tool can still be removed, so Remove is not simply off for
    // everything.
    Select(6311);
    EXPECT_TRUE(page->GetControls().remove);
}

TEST_F(Sheet, AcceleratorsRefuseThePresetKeysWithoutAModifier) {
    Select(6311);
    pages.accelerators.push_back(PageHost::Accelerator{"'F5'", false, false, false});
    page->OnSetAccelerator();
    // Text 173 is the refusal, and the key on the next line is still the one from the profile.
    EXPECT_EQ(pages.messages, std::vector<std::string>{"#173"});
    EXPECT_EQ(manager->GetItem(6311)->accelKey, "'Z'");
    pages.accelerators.push_back(PageHost::Accelerator{"'F5'", true, false, false});
    page->OnSetAccelerator();
    EXPECT_EQ(manager->GetItem(6311)->accelKey, "'F5'");
    // The value 1 is the Ctrl bit alone, which the text below shows as "Ctrl + ".
    EXPECT_EQ(manager->GetItem(6311)->accelFlags, 1u);
    EXPECT_EQ(page->GetControls().accelText, "Ctrl + 'F5'");
    EXPECT_TRUE(page->GetControls().ctrl);
    // clearing Ctrl of F5 is refused and the box is checked again
    page->OnModifierCheck(3, false, false, false);
    EXPECT_EQ(pages.messages.size(), 2u);
    EXPECT_TRUE(page->GetControls().ctrl);
    EXPECT_EQ(manager->GetItem(6311)->accelFlags, 1u);
    // a dialog closed without a key changes nothing
    page->OnSetAccelerator();
    EXPECT_EQ(manager->GetItem(6311)->accelKey, "'F5'");
    pages.accelerators.push_back(PageHost::Accelerator{"'A'", true, false, false});
    page->OnSetAccelerator();
    // The same click is accepted for A, which is not reserved, so the flags drop to 0 and the text
    // loses its prefix.
    page->OnModifierCheck(3, false, false, false);
    EXPECT_EQ(manager->GetItem(6311)->accelFlags, 0u);
    EXPECT_EQ(page->GetControls().accelText, "'A'");
}

TEST_F(Sheet, TheMouseButtonRadioRebindsATool) {
    Select(6311);
    ASSERT_EQ(manager->GetItem(6311)->type, 1);
    EXPECT_EQ(page->GetControls().radioChecked, 1);
    EXPECT_TRUE(page->GetControls().radiosOn);
    const int modified = pages.modified;
    // The type already is 1, so SetItemType is skipped, but the handler still runs through to
    // UpdateControls(true).
    page->OnMouseButton(1);
    EXPECT_EQ(manager->GetItem(6311)->type, 1);
    EXPECT_GT(pages.modified, modified) << "the same button still marks the page as modified";
    page->OnMouseButton(4);
    EXPECT_EQ(manager->GetItem(6311)->type, 4);
    EXPECT_EQ(page->GetControls().radioChecked, 4);
    // a plain command has no mouse button
    for (const TreeEntry& e : page->current.roots) {
        CToolBarItem* item = e.value == kSeparatorValue ? nullptr : manager->GetItem(CommandOf(e.value));
        if (!item || item->type != kCommand) continue;
        Select(item->commandId);
        EXPECT_FALSE(page->GetControls().radiosOn);
        EXPECT_EQ(page->GetControls().radioChecked, 0);
        break;
    }
}

TEST_F(Sheet, ModalityBoxesOfSpecialItems) {
    if (RootOf(page->current, 6468) >= 0) {
        Select(6468);
        const Controls& c = page->GetControls();
        // Goes through all modalities, so a box wrongly left on is found as well as one wrongly
        // left off.
        for (int i = 0; i < kModalityCount; ++i) {
            const std::string code = ModalityCodeList[static_cast<std::size_t>(i)];
            EXPECT_EQ(c.modalityEnabled[static_cast<std::size_t>(i)], code == "CT" || code == "MR") << code;
        }
    }
    // These commands are closed for MG in both ways, with the check cleared and the box disabled.
    for (int id : {6394, 6395, 6396}) {
        if (RootOf(page->current, id) < 0) continue;
        Select(id);
        const std::size_t mg = static_cast<std::size_t>(ModalityIndex("MG"));
        EXPECT_FALSE(page->GetControls().modalityChecks[mg]) << id;
        EXPECT_FALSE(page->GetControls().modalityEnabled[mg]) << id;
    }
    // the hidden modalities stay disabled but keep the item's flags
    Select(6311);
    const std::size_t bi = static_cast<std::size_t>(ModalityIndex("BI")), ct = static_cast<std::size_t>(ModalityIndex("CT"));
    EXPECT_FALSE(page->GetControls().modalityEnabled[bi]);
    EXPECT_TRUE(page->GetControls().modalityEnabled[ct]);
    // Starts from the boxes shown and changes only CT, as a single click would.
    ModalityMask boxes = page->GetControls().modalityChecks;
    boxes[ct] = false;
    page->OnModalityCheck(boxes);
    EXPECT_FALSE(manager->GetItem(6311)->modalities[ct]);
    // BI has no enabled box, yet its flag goes through the page unchanged when the whole mask is
    // written back.
    EXPECT_EQ(manager->GetItem(6311)->modalities[bi], boxes[bi]);
}

TEST_F(Sheet, MouseMoveKeys) {
    CToolBarItem* zoom = nullptr;
    for (const TreeEntry& e : page->current.roots) {
        CToolBarItem* item = manager->GetItem(CommandOf(e.value));
        // Looks for an item that can move left and up and does not use J yet, so that the later
        // steps really assign that key.
        if (item && item->moveLeftEnabled && item->moveUpEnabled && item->keyLeft != 'J' && item->keyUp != 'J') {
            zoom = item;
            break;
        }
    }
    ASSERT_NE(zoom, nullptr);
    Select(zoom->commandId);
    // a key of the frame's accelerators is refused with the stop icon
    pages.frameKeys = {'Q'};
    pages.keys = {'Q'};
    page->MapMouseMoveKey(kMoveLeft);
    ASSERT_EQ(pages.messages.size(), 1u);
    // The text is put together from ids 138 and 139 with the key name between them. The prefix
    // comes from the stop flag.
    EXPECT_EQ(pages.messages[0], "stop: #138 'Q'.\n#139");
    // The prompt for the left direction has id 1.
    EXPECT_EQ(pages.prompts, std::vector<std::string>{"#1"});
    // a key the page does not take (the Windows key) is ignored
    pages.keys = {91};
    page->MapMouseMoveKey(kMoveLeft);
    EXPECT_NE(zoom->keyLeft, 91);
    pages.keys = {'J'};
    page->MapMouseMoveKey(kMoveLeft);
    EXPECT_EQ(zoom->keyLeft, 'J');
    EXPECT_EQ(page->GetControls().arrowLabels[kArrowLeft], "J");
    EXPECT_EQ(page->GetControls().arrowTips[kArrowLeft], "key J moves left");
    // the same key for the same direction asks nothing
    pages.keys = {'J'};
    // The key is already held by this item for this direction, so the method returns before the
    // manager could ask.
    page->MapMouseMoveKey(kMoveLeft);
    EXPECT_TRUE(host.questions.empty());
    // for another direction the manager asks about the left one first
    host.answers = {true};
    pages.keys = {'J'};
    page->MapMouseMoveKey(kMoveUp);
    EXPECT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(zoom->keyUp, 'J');
    EXPECT_EQ(zoom->keyLeft, 0);
}

namespace {
// The main page is still there, and both pages work on the same items and the same bar.
class Modality : public Sheet {
protected:
    std::unique_ptr<CModalityToolBarPage> Page(unsigned id) {
        auto p = std::make_unique<CModalityToolBarPage>(*manager, pages, id);
        // The trees are filled only on activation, so a page is activated before it is handed to a
        // test.
        p->OnSetActive();
        return p;
    }
};
}  // namespace

TEST_F(Modality, PagesOfferModalityRelatedVisibleItemsByTheirFlags) {
    auto ct = Page(103);
    const std::size_t CT = static_cast<std::size_t>(ModalityIndex("CT"));
    EXPECT_TRUE(ct->PageMask()[CT]);
    for (const ToolBarTree* tree : {&ct->current, &ct->available})
        for (const TreeEntry& e : tree->roots) {
            CToolBarItem* item = manager->GetItem(CommandOf(e.value));
            EXPECT_TRUE(item->modalityRelated && !item->hidden);
            // Holds in both directions: a flagged item must be in the current tree, and one in the
            // available tree must not be flagged.
            EXPECT_EQ(tree == &ct->current, item->modalities[CT]) << item->commandId;
        }
    // an id outside the table: nothing is offered as current, and nothing changes a flag
    auto none = Page(128);
    EXPECT_TRUE(none->current.roots.empty());
    EXPECT_FALSE(none->available.roots.empty());
    EXPECT_EQ(RootOf(none->available, 6468), -1) << "spine labelling only on CT and MR";
    auto mg = Page(118);
    // RootOf gives -1 for a missing command, so the sum is -2 only when both trees lack it.
    for (int id : {6394, 6395, 6396}) EXPECT_EQ(RootOf(mg->current, id) + RootOf(mg->available, id), -2) << id;
}

TEST_F(Modality, TickingAToolUnticksTheOtherToolOfItsMouseButton) {
    auto ct = Page(103);
    const ModalityMask mask = ct->PageMask();
    // the left-button tool chosen for CT, and another left-button tool on the page
    int chosen = -1, other = -1, right = -1;
    for (const TreeEntry& e : ct->current.roots) {
        CToolBarItem* item = manager->GetItem(CommandOf(e.value));
        // The conditional chooses which variable is assigned. With several tools of type 1 that
        // are off, the last one found stays in other.
        if (item->type == 1 && item->HasOwnAutoSelect()) (item->SharesAutoSelect(mask) ? chosen : other) = item->commandId;
        if (item->type == 4 && item->SharesAutoSelect(mask)) right = item->commandId;
    }
    ASSERT_GE(chosen, 0);
    ASSERT_GE(other, 0);
    const int at = RootOf(ct->current, other);
    EXPECT_EQ(ct->current.roots[static_cast<std::size_t>(at)].state, kCheckOff);
    // Toggling does not reorder the tree, so the index is still good for the state check below.
    ct->OnToggleAutoSelect(true, {at, -1});
    EXPECT_TRUE(manager->GetItem(other)->SharesAutoSelect(mask));
    EXPECT_FALSE(manager->GetItem(chosen)->SharesAutoSelect(mask));
    // A tool of type 4 belongs to another mouse button and must keep its choice. The profile may
    // have none, hence the condition.
    if (right >= 0) {
        EXPECT_TRUE(manager->GetItem(right)->SharesAutoSelect(mask));
    }
    EXPECT_EQ(ct->current.roots[static_cast<std::size_t>(at)].state, kCheckOn);
    EXPECT_EQ(ct->current.roots[static_cast<std::size_t>(RootOf(ct->current, chosen))].state, kCheckOff);
}

TEST_F(Modality, RemoveClearsOnlyThePagesModalityAndAddKeepsBarOrder) {
    auto ct = Page(103);
    const std::size_t CT = static_cast<std::size_t>(ModalityIndex("CT")), MR = static_cast<std::size_t>(ModalityIndex("MR"));
    CToolBarItem* zoom = manager->GetItem(6311);
    // Needs both flags set at the start, or the check that MR stays untouched would prove nothing.
    ASSERT_TRUE(zoom->modalities[CT] && zoom->modalities[MR]);
    // Kept before the removal, since whether MR has a choice depends on the profile.
    const bool mrChoice = zoom->autoSelect[MR];
    const int at = RootOf(ct->current, 6311);
    ct->current.selected = {at, -1};
    ct->OnRemove();
    EXPECT_FALSE(zoom->modalities[CT]);
    EXPECT_FALSE(zoom->autoSelect[CT]);
    EXPECT_TRUE(zoom->modalities[MR]);
    EXPECT_EQ(zoom->autoSelect[MR], mrChoice);
    // The removed entry goes to the end of the available tree, so its old place is not remembered
    // there.
    EXPECT_EQ(RootOf(ct->available, 6311), static_cast<int>(ct->available.roots.size()) - 1);
    ct->available.selected = {RootOf(ct->available, 6311), -1};
    ct->OnAdd();
    EXPECT_TRUE(zoom->modalities[CT]);
    // The place is found again from the bar, whose order this page does not touch.
    EXPECT_EQ(RootOf(ct->current, 6311), at) << "back between the same neighbours";
}
