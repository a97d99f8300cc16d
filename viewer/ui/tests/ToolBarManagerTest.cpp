/*
 * Exercises the base manager on a bar with a fake host: adding and removing items, running
 * commands, modalities, button images, keys, automatic tools and filter sub-items. The fixture
 * makes items through the manager and sets their types afterwards. Checks and active tools belong
 * to a window, so the test that switches windows adds their view keys before it selects one.
 * Questions to the user are answered from a list in the host, and the texts asked are read back
 * from it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeHost.h"
#include "korvia/viewer/ui/ToolBarManager.h"

using namespace korvia::viewer::ui;
namespace ids = korvia::viewer::ids;
using korvia::viewer::ui::uitest::FakeHost;

namespace {
class Manager : public ::testing::Test {
protected:
    // These are the texts that AddItem's exceptions must carry for a duplicate id and for a
    // missing parent.
    Manager() { host.texts = {{148, "duplicate"}, {149, "no parent"}}; }
    // MakeItem swallows a refusal, so the result is null for an orphan. For an id already taken it
    // is the earlier item, whose type is then changed.
    CToolBarItem* Make(int id, int type, int parent = -1) {
        manager.MakeItem(id, parent, {});
        CToolBarItem* item = manager.GetItem(id);
        if (item) item->SetType(type);
        return item;
    }
    // Not added yet, so that a test can call AddItem itself and see the exception that MakeItem
    // would swallow.
    static CToolBarItem* NewMain(int id) {
        auto* item = new CToolBarItemMain("", "", "", "", 0, "", true, false, false, true);
        item->SetId(id);
        return item;
    }
    FakeHost host;
    ToolBar bar{"Main"};
    CToolBarManager manager{&bar, {}, {}, &host};
};
}  // namespace

TEST_F(Manager, DuplicatesAndOrphansAreRefusedWithTheirTexts) {
    Make(500, 1);
    manager.MakeItem(500, -1, {});  // swallowed
    EXPECT_EQ(manager.GetItem(500)->type, 1);
    EXPECT_EQ(bar.ButtonCount(), 1);
    try {
        manager.AddItem(NewMain(500));
        FAIL();
    } catch (const CkvwsException& e) {
        EXPECT_EQ(e.GetMessage(), "duplicate");
    }
    manager.MakeItem(501, 999, {});
    EXPECT_EQ(manager.GetItem(501), nullptr);
    auto* orphan = new CToolBarItem("", "", "", "", 0, "", true, false, false, false);
    orphan->SetId(501);
    orphan->SetParentId(999);
    try {
        manager.AddItem(orphan);
        FAIL();
    } catch (const CkvwsException& e) {
        EXPECT_EQ(e.GetMessage(), "no parent");
    }
}

TEST_F(Manager, ButtonsGetImageIndexesInOrderAndParentsADropDown) {
    Make(1, 1);
    Make(2, -1);
    // A top-level item of the plain class gets a button but no picture of its own: its index stays
    // 0 and the list still has two images.
    auto* notMain = new CToolBarItem("", "", "", "", 0, "", true, false, false, false);
    notMain->SetId(3);
    manager.AddItem(notMain);
    EXPECT_EQ(bar.Buttons()[0].image, 0);
    EXPECT_EQ(bar.Buttons()[1].image, 1);
    EXPECT_EQ(bar.Buttons()[2].image, 0);
    EXPECT_EQ(bar.normal->images.size(), 2u);
    // A sub-item gives its parent's button a drop-down if the parent has a type; the parent of
    // type -1 gets none.
    Make(10, 264, 1);
    Make(20, 264, 2);  // parent of type -1
    EXPECT_TRUE(bar.Buttons()[0].dropDown);
    EXPECT_FALSE(bar.Buttons()[1].dropDown);
}

TEST_F(Manager, ActivatingAToolKeepsThePreviousOnePerView) {
    CToolBarItem* a = Make(1, 1);
    CToolBarItem* b = Make(2, 1);
    Make(3, 4);
    manager.AddViewKey(100);
    manager.AddViewKey(200);
    manager.SetViewKey(100);
    manager.OnCommand(1);
    manager.OnCommand(2);
    EXPECT_TRUE(b->IsChecked());
    EXPECT_FALSE(a->IsChecked());
    EXPECT_EQ(manager.GetActiveTool(1), 2);
    // The pair is button type and tool id: on type 1, tool 1 was replaced by tool 2 and is kept as
    // the previous one.
    EXPECT_EQ(manager.PreviousTools(100), (std::vector<std::pair<int, int>>{{1, 1}}));

    manager.SetViewKey(200);
    EXPECT_EQ(manager.GetActiveTool(1), -1);
    manager.RestorePreviousTool(1);  // nothing kept for this window
    EXPECT_EQ(manager.GetActiveTool(1), -1);
    manager.OnCommand(1);
    EXPECT_EQ(manager.GetActiveTool(1), 1);

    manager.SetViewKey(100);
    // What was done in window 200 does not touch window 100, where tool 2 is still active.
    EXPECT_EQ(manager.GetActiveTool(1), 2);
    // Restoring swaps the two: tool 1 becomes active again, and tool 2 takes its place as the
    // previous one.
    manager.RestorePreviousTool(1);
    EXPECT_EQ(manager.GetActiveTool(1), 1);
    EXPECT_EQ(manager.PreviousTools(100), (std::vector<std::pair<int, int>>{{1, 2}}));
    // Item 3 has type 4 but was not pressed, so that button has no active tool.
    EXPECT_EQ(manager.GetActiveTool(4), -1);
}

TEST_F(Manager, TogglesFlipGroupsExcludeAndCommandsOnlyRun) {
    CToolBarItem* toggle = Make(1, 8);
    CToolBarItem* command = Make(2, 256);
    CToolBarItem* parent = Make(3, 1);
    CToolBarItem* g1 = Make(31, 264, 3);
    CToolBarItem* g2 = Make(32, 264, 3);
    manager.OnCommand(1);
    EXPECT_TRUE(toggle->IsChecked());
    manager.OnCommand(1);
    EXPECT_FALSE(toggle->IsChecked());
    manager.OnCommand(2);
    // Bit 2 of the state is the check, which running a command of type 256 must not set.
    EXPECT_EQ(command->GetState() & 2, 0);
    // Sub-items of type 264 under one parent exclude each other: 32 takes the check from 31, and
    // the parent stays unchecked.
    manager.OnCommand(31);
    manager.OnCommand(32);
    EXPECT_FALSE(g1->IsChecked());
    EXPECT_TRUE(g2->IsChecked());
    EXPECT_FALSE(parent->IsChecked());
    EXPECT_EQ(manager.GetItemStateOf(999), -1);
}

TEST_F(Manager, ModalitiesShowAndHideButtons) {
    CToolBarItem* ct = Make(1, 1);
    ct->modalities = MaskOf({"CT"});
    ct->SetChecked(true);
    CToolBarItem* always = Make(2, 256);
    always->modalityRelated = false;
    Make(21, 264, 1);
    // No modality at all hides item 1 and also removes its check. Item 2 is not modality related
    // and keeps its button, yet it is not listed among the visible commands.
    manager.ShowForModalities({});
    EXPECT_TRUE(bar.Buttons()[0].hidden);
    EXPECT_FALSE(ct->IsChecked());
    EXPECT_FALSE(bar.Buttons()[1].hidden);
    EXPECT_TRUE(manager.VisibleCommands().empty());
    manager.ShowForModalities(MaskOf({"CT", "MR"}));
    EXPECT_FALSE(bar.Buttons()[0].hidden);
    ASSERT_EQ(manager.VisibleCommands().size(), 2u);
    // Sub-item 21 was given no mask here and still becomes visible along with its parent.
    EXPECT_EQ(manager.VisibleCommands()[1].first, 21);
    // An item hidden by the user stays hidden even when its modality matches.
    manager.SetItemHidden(1, true);
    manager.ShowForModalities(MaskOf({"CT"}));
    EXPECT_TRUE(bar.Buttons()[0].hidden);
}

TEST_F(Manager, RemovingAButtonKeepsEveryOtherImage) {
    // Fills each bitmap with its own id, so that a pixel tells which item a picture belongs to:
    // item 2 must show 200.
    SetBitmapLoader([](int id, int w, int h) { return std::optional<Pixels>(Pixels(static_cast<std::size_t>(w * h), static_cast<std::uint32_t>(id))); });
    for (int id : {1, 2, 3}) manager.MakeItem(id, -1, {id * 100, 0, 0, 0, 0, 0, id * 100, 0, 0, 0, 0, 0});
    SetBitmapLoader({});
    EXPECT_TRUE(manager.RemoveItem(1));
    EXPECT_FALSE(manager.RemoveItem(1));
    ASSERT_EQ(bar.ButtonCount(), 2);
    // Removing a button may shift the picture list, so every remaining button must still point at
    // its own picture. The same must hold after all pictures are rebuilt.
    for (const ToolButton& b : bar.Buttons()) EXPECT_EQ(bar.normal->images[static_cast<std::size_t>(b.image)][40], static_cast<std::uint32_t>(b.command * 100));
    manager.RefreshButtonImages(-1);
    for (const ToolButton& b : bar.Buttons()) EXPECT_EQ(bar.normal->images[static_cast<std::size_t>(b.image)][40], static_cast<std::uint32_t>(b.command * 100));
}

TEST_F(Manager, AnItemsImagesAreTheLoaderOfItsMakingsWhenAskedForLater) {
    // bitmaps of the small size only, filled with their id: the others are stretched from them
    SetBitmapLoader([](int id, int w, int h) -> std::optional<Pixels> {
        if (w != 33 || id == 404) return std::nullopt;
        return Pixels(static_cast<std::size_t>(w * h), static_cast<std::uint32_t>(id));
    });
    // The first six ids are for colour, the last six are not. Each six runs small, medium, large,
    // with the normal picture before the other one. A 0 at a larger size means stretching from the
    // small picture, whereas 404 is asked for, not found and not stretched.
    manager.MakeItem(7, -1, {10, 11, 0, 0, 404, 0, 20, 0, 0, 0, 0, 0});
    SetBitmapLoader({});  // the loader of the item's making still serves what is asked later
    const CToolBarItem& item = *manager.GetItem(7);
    struct Case {
        bool normal;
        int size;
        bool colour;
        std::uint32_t every;  // each pixel of the buffer
    };
    // The rows with colour off and normal off have id 0 at the small size as well, so there is
    // nothing to stretch from and they stay transparent.
    const Case cases[] = {
        {true, 0, true, 10},         {false, 0, true, 11},  {true, 1, true, 10},
        {false, 1, true, 11},        {true, 2, true, kMaskColour},  // no such bitmap: left transparent
        {false, 2, true, 11},        {true, 0, false, 20},  {false, 0, false, kMaskColour},
        {true, 2, false, 20},        {false, 1, false, kMaskColour},
    };
    for (const Case& c : cases) {
        const Pixels& p = item.Image(c.normal, c.size, c.colour);
        const int side = ImageSizeOfIndex(c.size).width;
        ASSERT_EQ(p.size(), static_cast<std::size_t>(side * side));
        EXPECT_EQ(std::count(p.begin(), p.end(), c.every), static_cast<long>(p.size()))
            << c.normal << " " << c.size << " " << c.colour;
    }
    // a load of its own later stretches from the small picture as it was before the load
    SetBitmapLoader([](int, int w, int h) { return std::optional<Pixels>(Pixels(static_cast<std::size_t>(w * h), 99u)); });
    CToolBarItem& later = *manager.GetItem(7);
    EXPECT_TRUE(later.LoadImage(30, true, 0, false));
    SetBitmapLoader({});
    EXPECT_EQ(later.Image(true, 0, false)[0], 99u);
    EXPECT_EQ(later.Image(true, 1, false)[0], 20u);
}

TEST_F(Manager, TypeChangesRedrawTheMarkAndSizesRebuildAll) {
    Make(1, 1);
    manager.RefreshButtonImages(1);
    auto pixel = [&](const ImageListPtr& list, int x, int y) {
        return list->images[0][static_cast<std::size_t>(y * list->width + x)];
    };
    // Type 1 draws its mark from the top-left corner, black in the normal and hot lists and grey
    // in the disabled one.
    EXPECT_EQ(pixel(bar.normal, 0, 0), 0u);
    EXPECT_EQ(pixel(bar.hot, 0, 0), 0u);
    EXPECT_EQ(pixel(bar.disabled, 0, 0), 0x808080u);
    int redraws = bar.RedrawCount();
    // Setting the type the item already has reports no change and must not redraw.
    EXPECT_FALSE(manager.SetItemType(1, 1));
    EXPECT_EQ(bar.RedrawCount(), redraws);
    EXPECT_TRUE(manager.SetItemType(1, 4));
    // With type 4 the mark moves to the right: the left corner is transparent again and column 29
    // of 33 is painted.
    EXPECT_EQ(pixel(bar.normal, 0, 0), kMaskColour);
    EXPECT_EQ(pixel(bar.normal, 29, 0), 0u);
    // 4 is outside the sizes and is ignored, so the size stays 1.
    manager.SetButtonSize(4);
    EXPECT_EQ(manager.GetButtonSize(), 1);
    manager.SetButtonSize(2);
    EXPECT_EQ(bar.normal->width, 48);
    // A button is 7 wider than its picture: 48 + 7.
    EXPECT_EQ(bar.ButtonWidth(), 55);
    EXPECT_EQ(bar.normal->images[0].size(), 48u * 48u);
}

TEST_F(Manager, KeyLookupsAndTheQuestionBeforeAKeyIsTaken) {
    CToolBarItem* a = Make(1, 1);
    a->name = "Zoom";
    a->moveUpEnabled = 0;
    a->moveLeftEnabled = 1;
    // The order is left, right, up, down, so 0x41 is on left, which is enabled, and 0x26 on up,
    // which is not.
    a->SetMouseMoveMap(0x41, 0, 0x26, 0);
    CToolBarItem* b = Make(2, 64);
    b->name = "Pan";
    b->toolTip = "Pan";
    b->moveDownEnabled = 1;
    b->SetMouseMoveMap(0, 0, 0, 0x41);
    // A key on a disabled direction is not found. 0x41 is held by both items, and the first one is
    // returned.
    EXPECT_EQ(manager.FindItemByMouseMoveKey(0x26), nullptr);
    EXPECT_EQ(manager.FindItemByMouseMoveKey(0x41), a);
    EXPECT_EQ(manager.ConfirmKeyFree(0x42), 1);
    EXPECT_TRUE(host.questions.empty());

    // The user says no: the result is 0 and the key stays where it was.
    host.answers = {false};
    EXPECT_EQ(manager.ConfirmKeyFree(0x41), 0);
    EXPECT_EQ(a->keyLeft, 0x41);
    host.questions.clear();
    // Two answers, because both items hold the key and a question is asked for each. The key is
    // free once both mappings are cleared to 0.
    host.answers = {true, true};
    EXPECT_EQ(manager.ConfirmKeyFree(0x41), 1);
    EXPECT_EQ(a->keyLeft, 0);
    EXPECT_EQ(b->keyDown, 0);
    ASSERT_EQ(host.questions.size(), 2u);
    EXPECT_EQ(host.questions[1], "The A key has already been mapped to Pan DOWN button!\nDo you wish to change it?");
    EXPECT_EQ(manager.GetToolTipText(2), "Pan (X2 Mouse)");
    EXPECT_EQ(manager.GetToolTipText(99), "");
}

TEST_F(Manager, AutoSelectIsOneToolPerButtonAndModality) {
    CToolBarItem* a = Make(1, 1);
    CToolBarItem* b = Make(2, 1);
    CToolBarItem* toggle = Make(3, 8);
    manager.SetAutoSelectById(1, MaskOf({"CT"}), true);
    manager.SetAutoSelectById(3, MaskOf({"CT"}), true);
    // Items 1 and 2 share button type 1, so choosing 2 for CT takes the choice from 1. The toggle,
    // chosen before this, has type 8 and keeps its own.
    manager.SetAutoSelectById(2, MaskOf({"CT"}), true);
    EXPECT_FALSE(a->IsAutoSelectFor("CT"));
    EXPECT_TRUE(b->IsAutoSelectFor("CT"));
    EXPECT_TRUE(toggle->IsAutoSelectFor("CT"));
    EXPECT_TRUE(manager.IsAutoSelectedFor(2, "CT"));
}

TEST_F(Manager, FilterItemsAreMadeOnceFromTheInstalledFilters) {
    Make(ids::kFilterApply, 256)->menuText = "Tools\\Filters";
    host.filters = {"Sharpen", "Smooth"};
    manager.AddFilterItems();
    // A second call must not add the filters again; the count stays at two.
    manager.AddFilterItems();
    CToolBarItem* filters = manager.GetItem(ids::kFilterApply);
    ASSERT_EQ(filters->subItems.size(), 2u);
    EXPECT_EQ(filters->subItems[0]->commandId, 8141);
    // The menu text numbers the filters from 0, so the second one, Smooth, is "Image Filter 1".
    EXPECT_EQ(filters->subItems[1]->menuText, "Tools\\Filters\\Image Filter 1");
    EXPECT_EQ(filters->subItems[1]->type, 264);
}

TEST_F(Manager, FilterItemsStopAtTheLastFilterCommand) {
    Make(ids::kFilterApply, 256)->menuText = "Tools\\Filters";
    for (int i = 0; i < 18; ++i) host.filters.push_back("Filter" + std::to_string(i));
    manager.AddFilterItems();
    CToolBarItem* filters = manager.GetItem(ids::kFilterApply);
    // The filter commands run from 8141 to 8155, which makes 15. Of the 18 filters the last three
    // get no item, and the last that does is Filter14.
    ASSERT_EQ(filters->subItems.size(), 15u);
    EXPECT_EQ(filters->subItems.back()->commandId, 8155);
    EXPECT_EQ(filters->subItems.back()->name, "Filter14");
    EXPECT_EQ(manager.GetItem(8156), nullptr);
    // a filter that has its item keeps it when a full list is made again
    host.filters.insert(host.filters.begin(), "Newcomer");
    manager.AddFilterItems();
    EXPECT_EQ(filters->subItems.size(), 15u);
    EXPECT_EQ(manager.GetItem(8155)->name, "Filter14");
}

TEST_F(Manager, SubItemsAreFoundByNameAndByTheModalityTheyServe) {
    Make(6311, 1);
    CToolBarItem* twice = Make(6128, 1, 6311);
    CToolBarItem* pixel = Make(6131, 1, 6311);
    ASSERT_TRUE(twice && pixel);
    twice->SetName("Zoom 2");
    pixel->SetName("Pixel for Pixel");
    pixel->SetAutoSelect(MaskOf({"CR"}), true);
    // A disabled sub-item must still be found as the default; EnableSubItem switches it on further
    // down.
    pixel->enabled = false;
    // The lookups go through the interface, as a caller that knows just the contract would make
    // them.
    const korvia::viewer::contracts::ToolBarManager& contract = manager;
    EXPECT_EQ(contract.GetDefaultSubItem(6311, "CR"), "Pixel for Pixel");
    EXPECT_EQ(contract.GetDefaultSubItem(6311, "CT"), "");
    EXPECT_EQ(contract.GetDefaultSubItem(6329, "CR"), "");  // no such tool
    EXPECT_EQ(contract.FindSubItem(6311, "Zoom 2"), 6128);
    EXPECT_EQ(contract.FindSubItem(6311, "Zoom 8"), -1);
    EXPECT_EQ(contract.FindSubItem(6311, ""), -1);
    EXPECT_EQ(contract.FindSubItem(6329, "Zoom 2"), -1);
    EXPECT_TRUE(manager.EnableSubItem(6311, 6131));
    EXPECT_TRUE(pixel->enabled);
    // Both ids have to fit: the sub-item must exist, and it must be looked for under its own
    // parent.
    EXPECT_FALSE(manager.EnableSubItem(6311, 6999));
    EXPECT_FALSE(manager.EnableSubItem(6329, 6131));
}
