// Mouse drags of the 3-D view turned into the renderer's operations.
#include <gtest/gtest.h>

#include <cmath>

#include "MouseTracker.h"
#include "Renderer.h"

using namespace korvia::render3d;

namespace {

struct Drag {
    CKorviaD3DRender renderer;
    CKorvia3DMouseTracker tracker;
    Drag() {
        tracker.SetRenderer(&renderer);
        tracker.SetViewRect(0, 0, 400, 300);
    }
    RenderViewState State() {
        RenderViewState s;
        renderer.GetViewState(s);
        return s;
    }
};

}  // namespace

TEST(Render3DMouseTracker, DragsOnlyInsideTheViewAndIgnoresStillMoves) {
    Drag d;
    EXPECT_FALSE(d.tracker.BeginDrag(1, 0, 150, 3));  // the edge is outside
    EXPECT_FALSE(d.tracker.DragMove(1, 10, 150, 3));
    ASSERT_TRUE(d.tracker.BeginDrag(1, 100, 100, 3));
    EXPECT_FALSE(d.tracker.BeginDrag(1, 120, 100, 3));  // one drag at a time
    MouseRecord before = d.tracker.Record();
    EXPECT_FALSE(d.tracker.DragMove(1, 100, 100, 3));
    EXPECT_EQ(d.tracker.Record().prevX, before.prevX);
    EXPECT_EQ(d.tracker.Record().lastX, before.lastX);
    d.tracker.EndDrag();
    EXPECT_FALSE(d.tracker.Dragging());
}

TEST(Render3DMouseTracker, DisplayAndOpacityWindowsFollowTheDrag) {
    Drag d;
    d.renderer.SetWindowLevel(400, 40);
    d.renderer.SetOpacityWindow(300, 30);
    ASSERT_TRUE(d.tracker.BeginDrag(1, 100, 100, 3));
    EXPECT_TRUE(d.tracker.DragMove(1, 110, 95, 3));
    EXPECT_EQ(d.State().displayWidth, 440);
    EXPECT_EQ(d.State().displayCentre, 20);
    // the opacity window belongs to composite and slab only; the points still move on
    d.renderer.SetRenderMethod(0);
    EXPECT_TRUE(d.tracker.DragMove(1, 120, 95, 4));
    EXPECT_EQ(d.State().opacityWidth, 300);
    EXPECT_EQ(d.tracker.Record().lastX, 120);
    EXPECT_EQ(d.tracker.Record().prevX, 110);
}

TEST(Render3DMouseTracker, ZoomGrowsByTheDraggedShareOfTheViewHeight) {
    Drag d;
    ASSERT_TRUE(d.tracker.BeginDrag(1, 200, 50, 1));
    ASSERT_TRUE(d.tracker.DragMove(1, 200, 200, 1));  // half the 300-row view
    EXPECT_NEAR(d.State().zoom, 1.5f, 1e-5f);
    ASSERT_TRUE(d.tracker.DragMove(1, 200, 125, 1));
    EXPECT_NEAR(d.State().zoom, 1.25f, 1e-5f);
}

TEST(Render3DMouseTracker, SlabStepsOnlyInSlabMode) {
    Drag d;
    d.renderer.SetSlabPlaneCount(100);
    d.renderer.SetRenderMethod(2);
    d.renderer.SetSlab(10, 4);
    ASSERT_TRUE(d.tracker.BeginDrag(1, 100, 100, 6));
    EXPECT_TRUE(d.tracker.DragMove(1, 101, 101, 6));  // dy 1, dx 1: the slab stays
    EXPECT_EQ(d.State().slabFirst, 10);
    EXPECT_EQ(d.State().slabCount, 4);
    EXPECT_TRUE(d.tracker.DragMove(1, 105, 104, 6));  // dy 3: one plane on; dx 4: two more
    EXPECT_EQ(d.State().slabFirst, 11);
    EXPECT_EQ(d.State().slabCount, 6);
}

TEST(Render3DMouseTracker, RightDragInTheMiddleTurnsAboutTheScreenAxes) {
    Drag d;
    // ten pixels to the right on the centre row: RotateY(-1), nothing about X or Z
    d.renderer.HandleMouseEvent({0, 0, 400, 300}, 200, 150, 0, 2, "RIGHT", "DOWN", 0);
    d.renderer.HandleMouseEvent({0, 0, 400, 300}, 210, 150, 1, 2, "RIGHT", "DOWN", 0);
    RenderViewState s = d.State();
    const float k = 3.1415927f / 180;
    EXPECT_NEAR(s.rotation[0], std::cos(-1 * k), 1e-6f);
    EXPECT_NEAR(s.rotation[2], -std::sin(-1 * k), 1e-6f);
    EXPECT_NEAR(s.rotation[5], 1.0f, 1e-6f);
    EXPECT_EQ(s.angles[1], 0.0f);  // the angles keep the last absolute rotation
    // turns follow one another about the screen's axes: 90 twice is 180 once
    CKorviaD3DRender a, b;
    a.RotateX(90), a.RotateX(90);
    b.RotateX(180);
    RenderViewState sa, sb;
    a.GetViewState(sa), b.GetViewState(sb);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(sa.rotation[i], sb.rotation[i], 1e-6f);
    a.ClearNeedRender();
    a.RotateX(0);
    EXPECT_FALSE(a.NeedRender());
}
