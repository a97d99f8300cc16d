/*
 * Drives the main tool bar manager together with a mini bar and a fake host, and checks items,
 * automatic tools, modality masks, menus and the wrapping of rows. The fixture builds the items of
 * both bars and then links them, so that a modality change on the main bar also reaches the mini
 * bar. Results are read from the buttons, from the items and from what the fake host recorded. The
 * wrapping tests do without the fixture and use plain numbered items, which keeps the widths easy
 * to reckon.
 */
#include <gtest/gtest.h>

#include "FakeHost.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/viewer/ui/MiniBarManager.h"

using namespace korvia::viewer::ui;
using korvia::viewer::ui::uitest::FakeHost;

namespace {
class MainBar : public ::testing::Test {
protected:
    // Has to run first in a test, since manager is null until then. The documents are empty, so
    // the items come from CreateItems alone.
    void Create() {
        manager = std::make_unique<CKorviaToolBarManager>(&bar, XmlDocument(), XmlDocument(), &host);
        manager->CreateItems();
        mini.CreateItems();
        manager->SetMiniBarManager(&mini);
    }
    // The managers are given the addresses of the host and the bars. Members are destroyed in
    // reverse order, so these stand first in order to outlive the managers.
    FakeHost host;
    ToolBar bar{"Main"}, miniBar{"Mini Bar"};
    CMiniBarManager mini{&miniBar, &host};
    std::unique_ptr<CKorviaToolBarManager> manager;
};
}  // namespace

TEST_F(MainBar, EditionsHaveTheirItemsInOrder) {
    Create();
    EXPECT_EQ(manager->TopLevelItems().size(), 77u);
    // ItemCount goes beyond the top level: 127 less 77 leaves 50 items that are not on it.
    EXPECT_EQ(manager->ItemCount(), 127u);
    EXPECT_EQ(host.splash, 600);
    EXPECT_EQ(manager->TopLevelItems().front()->commandId, 6301);
    EXPECT_EQ(manager->TopLevelItems().back()->commandId, 6550);
    EXPECT_EQ(manager->BuilderCommands().size(), 15u);

    FakeHost vetHost;
    vetHost.veterinary = true;
    ToolBar vetBar("Main");
    CKorviaToolBarManager vet(&vetBar, {}, {}, &vetHost);
    vet.CreateItems();
    // The veterinary host brings five more items than the 77 above.
    ASSERT_EQ(vet.TopLevelItems().size(), 82u);
    auto it = vet.TopLevelItems().begin();
    while ((*it)->commandId != 6318) ++it;
    // The increment comes before the read, so the five ids must follow 6318 directly and in this
    // order.
    for (int id : {6400, 6406, 6407, 6442, 6443}) EXPECT_EQ((*++it)->commandId, id);
    // Create has already made the mini bar's items; two further calls must still leave seven.
    mini.CreateItems();
    mini.CreateItems();
    EXPECT_EQ(mini.TopLevelItems().size(), 7u);
}

TEST_F(MainBar, AutomaticToolChoiceHappensOncePerWindow) {
    Create();
    manager->AddViewKey(1);
    manager->SetViewKey(1);
    CToolBarItem* zoom = manager->GetItem(6304);
    zoom->SetType(1);
    zoom->SetAutoSelect(MaskOf({"CT"}), true);
    CToolBarItem* toggle = manager->GetItem(6332);
    toggle->SetType(8);
    toggle->SetAutoSelect(MaskOf({"CT"}), true);
    manager->GetItem(6468)->SetType(8);
    manager->GetItem(6468)->SetAutoSelect(MaskOf({"CT"}), true);
    host.displayMode = 1;
    // An empty mask chooses nothing and does not use up the window's one automatic choice, so the
    // call with CT still takes effect.
    manager->AutoSelectTools({});
    EXPECT_FALSE(manager->IsAutoSelectDone());
    manager->AutoSelectTools(MaskOf({"CT"}));
    EXPECT_TRUE(zoom->IsChecked());
    EXPECT_TRUE(toggle->IsChecked());
    EXPECT_TRUE(host.spineAuto);
    EXPECT_TRUE(manager->GetItem(8101)->IsChecked());
    // 6329 has no sub-tool chosen for CT: 8116 is posted.
    EXPECT_EQ(host.posted, (std::vector<int>{8116, 6332, 6468}));
    // Unchecking by hand makes a second choice visible: if the tools were chosen again for this
    // window, zoom would be checked once more.
    zoom->SetChecked(false);
    manager->AutoSelectTools(MaskOf({"CT"}));
    EXPECT_FALSE(zoom->IsChecked());
}

TEST_F(MainBar, ModalityMasksDriveBothBars) {
    Create();
    // All top-level items get the same mask, so differences between the buttons below do not come
    // from their own modalities.
    for (CToolBarItem* item : manager->TopLevelItems()) item->modalities = MaskOf({"CT", "SC", "CR", "OT"});
    manager->ShowForModalities({});
    for (int id : {6322, 6323, 6372}) EXPECT_TRUE(bar.ButtonOf(id)->hidden);
    manager->ShowForModalities(MaskOf({"CT"}));
    for (int id : {6322, 6323, 6372}) EXPECT_FALSE(bar.ButtonOf(id)->hidden);
    auto miniHidden = [&] {
        std::vector<int> out;
        for (const ToolButton& b : miniBar.Buttons())
            if (b.hidden) out.push_back(b.command);
        return out;
    };
    // The hidden set depends on the combination: CT alone hides 6307, SC with CT hides four
    // buttons, CR with OT hides 6329 and 6307. The ids come in the order of the mini bar's
    // buttons.
    EXPECT_EQ(miniHidden(), (std::vector<int>{6307}));
    manager->ShowForModalities(MaskOf({"SC", "CT"}));
    EXPECT_EQ(miniHidden(), (std::vector<int>{6329, 6309, 6307, 6327}));
    manager->ShowForModalities(MaskOf({"CR", "OT"}));
    EXPECT_EQ(miniHidden(), (std::vector<int>{6329, 6307}));
    // The type is changed on the main bar's item, and the mini bar's item must have it after the
    // next ShowForModalities.
    manager->SetItemType(6304, 4);
    manager->ShowForModalities(MaskOf({"CT"}));
    EXPECT_EQ(mini.GetItem(6304)->type, 4);
    // The host's limitedReview outranks the mask: the same CT that showed these three buttons
    // above now leaves them hidden.
    host.limitedReview = true;
    manager->ShowForModalities(MaskOf({"CT"}));
    for (int id : {6322, 6323, 6372}) EXPECT_TRUE(bar.ButtonOf(id)->hidden);
}

TEST_F(MainBar, BuilderModeShowsOnlyTheBuilderCommands) {
    Create();
    for (CToolBarItem* item : manager->TopLevelItems()) item->modalities = MaskOf({"CT"});
    manager->ShowForModalities(MaskOf({"CT"}));
    // A copy, so that the comparison at the end sees the mini bar as it was before builder mode.
    std::vector<ToolButton> miniBefore = miniBar.Buttons();
    manager->SetBuilderMode(true);
    manager->ShowForModalities(MaskOf({"CT"}));
    int shown = 0;
    for (const ToolButton& b : bar.Buttons()) shown += b.hidden ? 0 : 1;
    // The same number as the BuilderCommands counted in the edition test.
    EXPECT_EQ(shown, 15);
    EXPECT_FALSE(bar.ButtonOf(6450)->hidden);
    EXPECT_TRUE(bar.ButtonOf(6304)->hidden);
    EXPECT_EQ(miniBar.Buttons().size(), miniBefore.size());
    for (std::size_t i = 0; i < miniBefore.size(); ++i) EXPECT_EQ(miniBar.Buttons()[i].hidden, miniBefore[i].hidden);
}

TEST_F(MainBar, MenusFollowTheVisibleCommands) {
    Create();
    host.texts = {{402, "Menu Bar"}, {6458, "Other User\nLogin"}};
    for (CToolBarItem* item : manager->TopLevelItems()) {
        item->modalities = MaskOf({"CT"});
        item->menuText = "Tools\\Item";
    }
    // The host's text 402 is "Menu Bar". Items whose menu path is that text, or starts with it,
    // must not be added to the menu.
    manager->GetItem(6304)->menuText = "Menu Bar";
    manager->GetItem(6307)->menuText = "Menu Bar\\Pan";
    manager->ShowForModalities(MaskOf({"CT"}));
    bool skipped = true;
    for (const auto& [id, text] : host.menuAdds) skipped = skipped && id != 6304 && id != 6307;
    EXPECT_TRUE(skipped);
    EXPECT_EQ(manager->MenuCommands().size(), host.menuAdds.size());
    // Taken before the second call, which adds entries again and would change the count.
    std::size_t added = host.menuAdds.size();
    manager->ShowForModalities(MaskOf({"CT"}));
    EXPECT_EQ(host.removedMenus.size(), added);  // the earlier entries go first

    manager->GetItem(6458)->menuText = "File\\Login";
    host.language = 2052;
    EXPECT_TRUE(manager->SetItemAccelerator(6458, "N", true, false, false));
    // Under language 2052 the text is the host's string for 6458 up to its line break. Under 1033,
    // below, it is the last part of the menu path, so "File\Login" gives "Login".
    EXPECT_EQ(host.menuTexts[6458], "Other User\tCtrl+N");
    host.language = 1033;
    EXPECT_TRUE(manager->SetItemAccelerator(6458, "N", true, false, false));
    EXPECT_EQ(host.menuTexts[6458], "Login\tCtrl+N");
    // Type 1 first, so that going to 4 is a real change; the menu text must then end with the name
    // of the new mouse button.
    manager->GetItem(6327)->SetType(1);
    manager->SetItemType(6327, 4);
    EXPECT_TRUE(host.menuTexts[6327].ends_with("\tRBtn"));
    host.acceptKeys = false;
    EXPECT_FALSE(manager->SetItemAccelerator(6327, "Q", false, false, false));
    EXPECT_EQ(manager->GetItem(6327)->accelKey, "");
    // The mini bar has the same host, yet it takes the key that the main bar has just refused.
    EXPECT_TRUE(mini.SetItemAccelerator(6327, "Q", false, false, false));
}

TEST_F(MainBar, PressingSelectWithoutASubToolChoosesTheFirst) {
    Create();
    manager->GetItem(6329)->SetType(1);
    manager->OnCommand(6329);
    EXPECT_EQ(host.sent, (std::vector<int>{8116}));
    manager->GetItem(8117)->SetChecked(true);
    // With 8117 checked the command has a sub-tool, so nothing more is sent and the count stays at
    // one.
    manager->OnCommand(6329);
    EXPECT_EQ(host.sent.size(), 1u);
}

// The frame wraps the bar at each resize and at its showing: rows as they were leave the view as it is.
TEST(WrapButtons, AWrapToTheRowsTheBarHasRedrawsNothing) {
    FakeHost host;
    ToolBar bar("Main");
    CKorviaToolBarManager m(&bar, {}, {}, &host);
    for (int id = 1; id <= 12; ++id) m.MakeItem(id, -1, {});
    bar.SetSizes(93, 93);  // buttons of 100
    m.WrapButtons(1000, true);
    // Taken after the first wrap, which may draw; the two wraps that follow must add nothing.
    const int redraws = bar.RedrawCount();
    m.WrapButtons(1000, true);
    m.WrapButtons(950, true);  // narrower, the row still ends after the tenth
    EXPECT_EQ(bar.RedrawCount(), redraws);
    m.WrapButtons(700, true);
    // A length of 700 holds seven buttons of 100. The mark sits on index 6, the last button of the
    // first row, and the other five follow without one.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bar.Buttons()[static_cast<std::size_t>(i)].wrap, i == 6) << i;
    EXPECT_EQ(bar.RedrawCount(), redraws + 1) << "other rows are drawn";
}

TEST(WrapButtons, RowsFitTheLength) {
    FakeHost host;
    ToolBar bar("Main");
    CKorviaToolBarManager m(&bar, {}, {}, &host);
    for (int id = 1; id <= 12; ++id) m.MakeItem(id, -1, {});
    bar.SetSizes(93, 93);  // buttons of 100
    int redraws = bar.RedrawCount();
    m.WrapButtons(1000, true);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bar.Buttons()[static_cast<std::size_t>(i)].wrap, i == 9) << i;
    EXPECT_EQ(bar.RedrawCount(), redraws + 1);
    // Twelve buttons need 1200, so 5000 takes them in one row and the mark goes. The redraw count
    // is expected to stay as it was, although the marks changed.
    m.WrapButtons(5000, true);
    for (const ToolButton& b : bar.Buttons()) EXPECT_FALSE(b.wrap);
    EXPECT_EQ(bar.RedrawCount(), redraws + 1);

    ToolBar tall("Main");
    CKorviaToolBarManager v(&tall, {}, {}, &host);
    for (int id = 1; id <= 20; ++id) v.MakeItem(id, -1, {});
    tall.SetSizes(33, 33);  // buttons of 40
    v.WrapButtons(400, false);
    std::vector<int> marks;
    for (int i = 0; i < 20; ++i)
        if (tall.Buttons()[static_cast<std::size_t>(i)].wrap) marks.push_back(i);
    // Eight marks make nine rows: two of three buttons, then seven of two, 20 in all. The last
    // button needs no mark.
    EXPECT_EQ(marks, (std::vector<int>{2, 5, 7, 9, 11, 13, 15, 17}));
    v.WrapButtons(40, false);  // no room for a row: nothing to fill
    for (const ToolButton& b : tall.Buttons()) EXPECT_FALSE(b.wrap);
}
