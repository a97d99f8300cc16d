/*
 * Checks how interactive graphics behave without a window or an image, so the tools here are built
 * with a null argument. Listeners append to a vector or bump a counter, and each event test
 * compares that record with the states left on the graphic. Other tests cover copying, the context
 * menu, composites, handle sizes and segment clipping. Tool settings, the shared menu and the
 * count of live graphics belong to the whole process, so a test that changes the settings or the
 * menu resets them before it ends. The group id test also needs every graphic made before it to be
 * gone.
 */
#include <gtest/gtest.h>

#include "ToolFixture.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/ArrowTool.h"
#include "korvia/viewer/tools/Composite.h"
#include "korvia/viewer/tools/EllipseTool.h"
#include "korvia/viewer/tools/Geometry2D.h"
#include "korvia/viewer/tools/LineTool.h"

namespace korvia::viewer::tools::test {

namespace {

// Wraps a lambda as a command reference. Keeping that reference lets a test add the same command
// twice or name it to RemoveListener through get().
GraphicCommandRef Listener(std::function<void(InteractiveGraphic*)> f) {
    return GraphicCommandRef(new GraphicListener(std::move(f)));
}

}  // namespace

TEST(GraphicEvents, ListenersAddedOrRemovedWhileFiringAndReentry) {
    CLineTool line(nullptr);
    std::vector<std::string> ran;
    GraphicCommandRef late = Listener([&](InteractiveGraphic*) { ran.push_back("late"); });
    GraphicCommandRef added = Listener([&](InteractiveGraphic*) { ran.push_back("added"); });
    // This listener changes the list while it is being fired. A removed listener that has not run
    // yet must be skipped, and an added one must still run in the same pass, which gives "first",
    // "added". If the nested fire were not ignored, this listener would call itself without end.
    line.AddListener(kEventSelection, Listener([&](InteractiveGraphic* g) {
                         ran.push_back("first");
                         g->RemoveListener(kEventSelection, late.get());
                         g->AddListener(kEventSelection, added);
                         g->FireSelectionChanged();  // no effect while firing
                     }));
    line.AddListener(kEventSelection, late);
    line.SetSelected(true, true);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "added"}));
    // Events outside 0..7 are ignored; a state set to its value fires nothing.
    line.AddListener(8, late);
    ran.clear();
    line.SetSelected(true, true);
    EXPECT_TRUE(ran.empty());
}

TEST(GraphicEvents, NullCommandThrowsAndTheListCanFireAgain) {
    CLineTool line(nullptr);
    line.AddListener(kEventMoved, GraphicCommandRef());
    EXPECT_THROW(line.FireMoved(), KVUtil::null_pointer_error);
    // The second throw shows that the exception released the firing state. Were it still set, this
    // call would be ignored like the nested one in the test above and would throw nothing.
    EXPECT_THROW(line.FireMoved(), KVUtil::null_pointer_error);
}

TEST(GraphicStates, RefusedStatesStayFalseWithoutEvents) {
    CLineTool line(nullptr);
    int events = 0;
    // One counter listens to all eight event numbers, so an event fired by any refused change
    // below shows up.
    for (int e = 0; e < 8; ++e) line.AddListener(e, Listener([&](InteractiveGraphic*) { ++events; }));
    line.SetVisible(false);
    line.SetHighlighted(true, true);
    EXPECT_FALSE(line.highlighted);
    // The line is made visible again first, so the refusals that follow come from the permissions
    // and not from the hidden state.
    line.SetVisible(true);
    line.SetPermissions(false, false, false, true);
    line.SetSelected(true, true);
    line.SetHighlighted(true, true);
    line.SetLinked(true, true);
    EXPECT_FALSE(line.selected || line.highlighted || line.linked);
    EXPECT_EQ(events, 0);
    // A new annotation refuses selection although no permission was changed on it.
    CImageAnnotation text(nullptr);
    text.SetSelected(true, true);
    EXPECT_FALSE(text.selected);
}

TEST(GraphicSettings, HighlightWidthOverride) {
    // The override is taken whole or not at all. "10,20" has too few numbers and "10,0,30"
    // contains a zero, so both leave 8, 15, 22 as they were, while a fourth number is simply
    // ignored.
    struct Case {
        const char* text;
        std::array<std::uint16_t, 3> sizes;
    } cases[] = {{"10,20,30", {10, 20, 30}}, {"10,20", {8, 15, 22}}, {"10,0,30", {8, 15, 22}},
                 {"", {8, 15, 22}},          {"10,20,30,40", {10, 20, 30}}};
    for (const Case& c : cases) {
        std::array<std::uint16_t, 3> sizes{8, 15, 22};
        ParseHighlightWidthOverride(c.text, sizes);
        EXPECT_EQ(sizes, c.sizes) << c.text;
    }
    // Taken by value, because Tools() hands out the shared settings that the loop changes.
    const ToolSettings saved = Tools();
    // The upper bound belongs to the smaller size: 1280 still gives 8 and 1281 gives 15, 2000
    // still gives 15 and 2001 gives 22.
    for (auto [dimension, size] : {std::pair{1280, 8}, {1281, 15}, {2000, 15}, {2001, 22}}) {
        Tools().largestDisplayDimension = dimension;
        EXPECT_EQ(InteractiveGraphic::GetHandleSize(), size) << dimension;
    }
    Tools() = saved;
}

TEST(GraphicCopies, IdentityAndPermissionRules) {
    CLineTool line(nullptr);
    line.SetLinked(true, false);
    line.SetSelected(true, false);
    // The first argument keeps the identity, meaning the group id and the linked state. Selection
    // is dropped even then, so a copy never starts out selected alongside its source.
    auto kept = line.CreateCopy(true, false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->groupId, line.groupId);
    EXPECT_TRUE(kept->linked);
    EXPECT_FALSE(kept->selected || kept->highlighted);
    auto fresh = line.CreateCopy(false, false);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->groupId, line.groupId);
    EXPECT_FALSE(fresh->linked);
    // A graphic that is not copyable yields a null copy unless the second argument forces one.
    line.copyable = false;
    EXPECT_FALSE(line.CreateCopy(false, false));
    EXPECT_TRUE(line.CreateCopy(false, true));
    // Every copyable kind gives its own class back.
    CArrowTool arrow(nullptr);
    CEllipseTool ellipse(nullptr);
    CImageAnnotation text(nullptr);
    for (InteractiveGraphic* g : std::initializer_list<InteractiveGraphic*>{&arrow, &ellipse, &text}) {
        auto copy = g->CreateCopy(false, false);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->GetKind(), g->GetKind());
    }
}

TEST(GraphicCopies, ArrowCopiesItsTextWithTheSameIdentityFlag) {
    CArrowTool arrow(nullptr);
    arrow.label = std::make_unique<CImageAnnotation>(nullptr);
    arrow.label->ownerArrow = &arrow;
    arrow.label->text = "note";
    // The copy must point its label back at itself. A label still naming the source arrow would
    // dangle once that arrow is destroyed.
    CArrowTool copy(arrow, true);
    ASSERT_TRUE(copy.label);
    EXPECT_EQ(copy.label->ownerArrow, &copy);
    EXPECT_EQ(copy.label->groupId, arrow.label->groupId);
    EXPECT_EQ(copy.label->text, "note");
    // Highlighting or linking the arrow reaches its text without the text's events.
    int textEvents = 0;
    copy.label->AddListener(kEventHighlight, Listener([&](InteractiveGraphic*) { ++textEvents; }));
    copy.label->AddListener(kEventLink, Listener([&](InteractiveGraphic*) { ++textEvents; }));
    copy.SetHighlighted(true, true);
    copy.SetLinked(true, true);
    EXPECT_TRUE(copy.label->highlighted && copy.label->linked);
    EXPECT_EQ(textEvents, 0);
}

TEST(GraphicMenuStates, OneImageGreysMoveAndCopyToAll) {
    CEllipseTool ellipse(nullptr);
    // Stands in for the popup and returns at once, so ShowMenu does not wait for a choice and the
    // entries it built can be read from the shared menu afterwards.
    SharedGraphicMenu().track = [](const std::vector<MenuEntry>&, int, int) { return 0; };
    ellipse.ShowMenu(0, 0, 1, 1);
    const GraphicMenu& menu = SharedGraphicMenu();
    ASSERT_TRUE(menu.Find(kMenuMove));
    EXPECT_TRUE(menu.Find(kMenuMove)->checked);
    EXPECT_FALSE(menu.Find(kMenuMove)->enabled);
    EXPECT_FALSE(menu.Find(kMenuCopyAll)->enabled);
    EXPECT_FALSE(menu.Find(kMenuDeleteAll)->enabled);
    EXPECT_TRUE(menu.Find(kMenuCopy)->enabled);
    // With copies in other images all entries are enabled; a linked graphic checks Move All.
    ellipse.SetLinked(true, false);
    ellipse.ShowMenu(0, 0, 5, 3);
    EXPECT_TRUE(menu.Find(kMenuMoveAll)->checked);
    EXPECT_TRUE(menu.Find(kMenuDeleteAll)->enabled);
    // The distance line leaves out the link entries when it cannot link.
    CLineTool line(nullptr);
    line.canLink = false;
    line.ShowMenu(0, 0, 5, 3);
    EXPECT_FALSE(menu.Find(kMenuMoveAll));
    EXPECT_TRUE(menu.Find(kMenuDelete));
    SharedGraphicMenu().track = nullptr;
    // The shared menu outlives the local graphics, so its pointer to the last one shown is dropped
    // before they are destroyed.
    SharedGraphicMenu().graphic = nullptr;
}

TEST(GraphicLifetime, GroupIdsRestartWhenTheLastGraphicGoes) {
    // A graphic leaked by an earlier test stops this one here, before it can show up as a puzzling
    // group id.
    ASSERT_EQ(InteractiveGraphic::LiveCount(), 0);
    { CLineTool a(nullptr), b(nullptr); }
    CLineTool first(nullptr);
    EXPECT_EQ(first.groupId, 0u);
}

// The least a composite needs to be created, so that its handling of children is tested apart from
// a real tool.
struct TestComposite : CCompositeGraphicTool {
    using CCompositeGraphicTool::CCompositeGraphicTool;
    int GetKind() const override { return kKindRatio; }
    double GetValue() override { return 0; }
    bool PrepareMenu() override { return false; }
};

TEST(Composite, OwnsItsChildrenAndPassesStatesOn) {
    auto composite = std::make_unique<TestComposite>(nullptr);
    composite->AddChild(std::make_unique<CLineTool>(nullptr));
    composite->AddChild(std::make_unique<CImageAnnotation>(nullptr));
    EXPECT_EQ(composite->children.front()->parent, composite.get());
    // A composite that refuses a state must not hand it to its children either.
    composite->canHighlight = false;
    composite->SetHighlighted(true, true);
    EXPECT_FALSE(composite->children.front()->highlighted);
    const int live = InteractiveGraphic::LiveCount();
    composite.reset();
    // Three graphics go: the composite and the two children it owns.
    EXPECT_EQ(InteractiveGraphic::LiveCount(), live - 3);
}

TEST(SegmentClipping, RejectsClipsAndStopsAtTheEdge) {
    // The box runs from 0 to 10 on both axes. The second segment is cut at both ends, from -5 to 0
    // and from 15 to 10. The third is vertical, so only its y changes, from 20 to 10.
    struct Case {
        double x1, y1, x2, y2;
        bool accepted;
        double cx1, cy1, cx2, cy2;
    } cases[] = {
        {-5, 1, -1, 8, false, -5, 1, -1, 8},  // left of the box
        {-5, 5, 15, 5, true, 0, 5, 10, 5},    // across it
        {3, 2, 3, 20, true, 3, 2, 3, 10},     // beyond y max
    };
    for (const Case& c : cases) {
        // The function clips in place, so it gets working copies. The flag starts true and a
        // rejected segment has to clear it.
        double x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
        bool accepted = true;
        ClipSegmentToRect(x1, y1, x2, y2, 0, 10, 0, 10, accepted);
        EXPECT_EQ(accepted, c.accepted);
        if (c.accepted) {
            EXPECT_DOUBLE_EQ(x1, c.cx1);
            EXPECT_DOUBLE_EQ(y1, c.cy1);
            EXPECT_DOUBLE_EQ(x2, c.cx2);
            EXPECT_DOUBLE_EQ(y2, c.cy2);
        }
    }
}

}  // namespace korvia::viewer::tools::test
