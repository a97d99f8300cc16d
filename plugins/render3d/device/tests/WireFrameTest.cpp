// Picking and dragging the crop box's faces on screen, and the outline lists, without a context.
#include <gtest/gtest.h>

#include "GlVolumePass.h"
#include "WireFrame.h"

using namespace korvia::render3d;

namespace {

// The frame's transforms for a 512 x 512 view turned by `rotation`.
SurfaceView ViewOf(const Mat4& rotation) {
    RenderViewState state;
    FrameTransforms t = ComputeFrameTransforms(state, rotation.m, 512, 512);
    return {t.viewport, t.world, t.view, t.projection};
}

Vec3 EyeOf(const Mat4& rotation) {
    RenderViewState state;
    return ComputeFrameTransforms(state, rotation.m, 512, 512).eye;
}

CropMouseRecord Press(int x, int y) {
    CropMouseRecord r;
    r.currentX = x, r.currentY = y;
    return r;
}

CropMouseRecord Drag(int fromX, int fromY, int toX, int toY) { return {fromX, fromY, toX, toY, true, 1}; }

}  // namespace

TEST(Render3DWireFrame, FacesTowardsTheEyeAreThePickableOnes) {
    CKorvia3DBox volume(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f), crop = volume;
    CKorvia3DSurfaceManager m;
    SurfaceView view = ViewOf(Mat4());
    EXPECT_FALSE(m.Init(&view, &volume, nullptr));
    ASSERT_TRUE(m.Init(&view, &volume, &crop));
    // corners 1, 2, 5 and 7 are equally far: corner 1 wins, so faces 1, 3 and 4 are hidden
    ASSERT_TRUE(m.SetVisibleFaces({0, 0, -10}));
    const bool visible[6] = {true, false, true, false, false, true};
    for (int f = 0; f < 6; ++f) EXPECT_EQ(m.faces[f].visible, visible[f]) << f;
}

TEST(Render3DWireFrame, HoverPicksTheFaceAcrossTheNearEdgeAndDragsIt) {
    const CKorvia3DBox box(-0.2f, -0.2f, -0.2f, 0.2f, 0.2f, 0.2f);
    SurfaceView view = ViewOf(Mat4());
    CKorvia3DWireFrame w;
    ASSERT_TRUE(w.Init(&view, box));
    ASSERT_TRUE(w.Update(EyeOf(Mat4()), {0, 0, 0}));
    CKorvia3DSurfaceManager& s = w.Surfaces();
    // seen face on, the front face spans pixels 51.2 to 460.8; the side faces are edge-on
    // and pick nothing, not even beside the box
    EXPECT_FALSE(w.HandleMouse(Press(20, 256)));
    EXPECT_EQ(s.selectedFace, -1);
    // 4 pixels right of the left edge (corners 0 and 4): the face across it is face 4
    EXPECT_EQ(w.Hover(55, 256, 25), 4);
    EXPECT_EQ(s.selectedFace, 0);
    for (int f = 0; f < 6; ++f) EXPECT_EQ(s.faces[f].hit, f == 4) << f;
    // the next frame draws it in cyan, without its edges at the hidden corner 1
    EXPECT_TRUE(w.Dirty());
    ASSERT_TRUE(w.Update(EyeOf(Mat4()), {0, 0, 0}));
    int cyan = 0;
    for (const SliceVertex& v : w.Lines()) cyan += v.diffuse == CKorvia3DWireFrame::kHighlightColour;
    EXPECT_EQ(cyan, 4);
    // a button other than the first, or a drag along the face, moves nothing
    CropMouseRecord right = Drag(55, 256, 75, 256);
    right.button = 2;
    EXPECT_FALSE(w.HandleMouse(right));
    EXPECT_FALSE(w.HandleMouse(Drag(55, 256, 55, 290)));
    // dragging outwards would pass the volume's own face: refused
    EXPECT_FALSE(w.HandleMouse(Drag(55, 256, 35, 256)));
    EXPECT_EQ(w.GetCropBounds().xmin, box.xmin);
    // dragging to the right moves the left face inwards, and nothing else
    ASSERT_TRUE(w.HandleMouse(Drag(55, 256, 106, 256)));
    EXPECT_TRUE(w.Moved());
    CKorvia3DBox cropped = w.GetCropBounds();
    EXPECT_GT(cropped.xmin, box.xmin + 0.01f);
    EXPECT_EQ(cropped.xmax, box.xmax);
    EXPECT_EQ(cropped.ymin, box.ymin);
    EXPECT_EQ(cropped.zmax, box.zmax);
    // at exactly 5 pixels (25) no edge qualifies: nothing is picked and no face stays hit
    w.SetCropBox(box);
    EXPECT_EQ(w.Hover(56, 256, 25), -1);
    for (const auto& f : s.faces) EXPECT_FALSE(f.hit);
    EXPECT_FALSE(w.HandleMouse(Drag(56, 256, 106, 256)));
}

TEST(Render3DWireFrame, ModesChooseTheOutlines) {
    const CKorvia3DBox box(-0.2f, -0.2f, -0.2f, 0.2f, 0.2f, 0.2f);
    const Mat4 turn = Multiply(RotationX(30), RotationY(40));
    SurfaceView view = ViewOf(turn);
    CKorvia3DWireFrame w;
    ASSERT_TRUE(w.Init(&view, box));
    struct Case {
        int mode, grey, blue;
    } cases[] = {{1, 9, 0}, {2, 0, 12}, {3, 9, 12}, {0, 0, 0}};
    for (const Case& c : cases) {
        w.SetMode(c.mode);
        ASSERT_TRUE(w.Update(EyeOf(turn), {0, 0, 0}));
        int grey = 0, blue = 0;
        for (const SliceVertex& v : w.Lines()) {
            grey += v.diffuse == CKorvia3DWireFrame::kVolumeColour;
            blue += v.diffuse == CKorvia3DWireFrame::kCropColour;
        }
        EXPECT_EQ(grey / 2, c.grey) << c.mode;
        EXPECT_EQ(blue / 2, c.blue) << c.mode;
        EXPECT_EQ(w.LineCount(), c.grey + c.blue) << c.mode;
    }
    CKorvia3DWireFrame none;
    ASSERT_TRUE(none.Init(&view, CKorvia3DBox()));
    EXPECT_FALSE(none.Update(EyeOf(turn), {0, 0, 0}));
}

TEST(Render3DWireFrame, SegmentDistanceOnlyAlongTheSegment) {
    EXPECT_EQ(SegmentDistanceSquared(0, 0, 10, 0, 5, 4), 16);
    EXPECT_EQ(SegmentDistanceSquared(0, 0, 10, 0, 12, 1), -1);  // the foot lies past the end
    EXPECT_EQ(SegmentDistanceSquared(3, 3, 3, 3, 3, 4), -1);
}
