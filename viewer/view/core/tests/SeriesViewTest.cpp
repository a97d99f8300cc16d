/*
 * Drives SeriesView without a real window: a view is bound to a series of generated CT slices,
 * given sizes and commands, and then asked for its tiles, indexes and rectangles.
 * PrepareBackBuffer lays out and renders, so a test changes state, prepares, and then looks. What
 * the view asks of its surroundings is read from a recording surface and a plain window object,
 * through which the views of one test also reach each other. ViewEnv, SyncInProgress and the user
 * profile are process-wide, and ViewFixture resets them before its tests. The reference line
 * painting tests call the overlay painter directly with recording device contexts.
 */
#include "ViewFixture.h"
#include "korvia/viewer/prefs/OptionsTree.h"
#include "korvia/viewer/contracts/Fakes.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;

namespace {

// One view wired to its own series, settings and surface. The view is given the addresses of the
// other members, so a Bound has to stay where it was built. Members are destroyed in reverse
// order, which lets the settings go before the series they point to.
struct Bound {
    std::unique_ptr<TestSeries> series;
    std::unique_ptr<CSeriesSettings> settings;
    SeriesView view;
    RecordingSurface surface;
    Bound(std::unique_ptr<TestSeries> s, int rows, int columns, int width = 200, int height = 100)
        : series(std::move(s)) {
        // Uses the member, because the parameter s has been moved from and is empty by now.
        settings = std::make_unique<CSeriesSettings>(series.get());
        settings->empty = 0;
        settings->modality = "CT";
        view.SetSurface(&surface);
        view.SetSeriesSettings(settings.get());
        view.SetTileFormat(rows, columns);
        view.SetClientSize(width, height);
        // Makes the first PrepareBackBuffer of a test render, which is why render counts start at
        // 1 after it.
        view.MarkDirty();
    }
};

}  // namespace

TEST(BackBuffer, RowsAndLinesArePaddedToAMultipleOfFourPlusFour) {
    struct {
        // Each size grows by 1 to 4 up to the next multiple of four: 101 becomes 104, but 100,
        // already a multiple, also becomes 104. Even 0 becomes 4, so the buffer is not empty for a
        // view without size.
        int w, h, paddedW, paddedH;
    } cases[] = {{101, 57, 104, 60}, {100, 56, 104, 60}, {0, 0, 4, 4}, {1024, 1023, 1028, 1024}};
    for (auto c : cases) {
        BackBuffer b;
        b.bitsPerPixel = 8;
        b.Resize(c.w, c.h);
        EXPECT_EQ(b.width, c.paddedW);
        EXPECT_EQ(b.height, c.paddedH);
        EXPECT_EQ(b.bits.size(), static_cast<std::size_t>(c.paddedW * c.paddedH));
        // The depth is set before Resize because the byte count depends on it: 8 bits give one
        // byte per padded pixel, 32 bits give four, so 101 x 57 needs 104 * 60 * 4 = 24960 bytes.
        b.bitsPerPixel = 32;
        b.Resize(c.w, c.h);
        EXPECT_EQ(b.header.biSizeImage, static_cast<std::uint32_t>(4 * c.paddedW * c.paddedH));
    }
}

TEST_F(ViewFixture, TileFormatIsCorrectedIntoTheGridAndAVolumeShowsOneTile) {
    Bound b(MakeSeries(3), 1, 1);
    // The grid stops at 4 rows and 8 columns, and each direction is corrected by itself. Below, 0
    // and -2 are raised to 1. In volume mode the request for 2 x 2 still leaves a single tile.
    b.view.SetTileFormat(5, 9);
    EXPECT_EQ(b.view.GetTileRows(), 4);
    EXPECT_EQ(b.view.GetTileColumns(), 8);
    b.view.SetTileFormat(0, -2);
    EXPECT_EQ(b.view.GetTileCount(), 1);
    b.view.SetVolumeMode(true);
    b.view.SetTileFormat(2, 2);
    EXPECT_EQ(b.view.GetTileCount(), 1);
}

TEST_F(ViewFixture, GridChoiceFollowsTheImageCount) {
    struct {
        int images, rows, columns;
        bool dual;
    } cases[] = {{1, 1, 1, false}, {1, 1, 2, true},  {2, 1, 2, false}, {3, 2, 2, false}, {4, 2, 2, false},
                 {5, 2, 4, false}, {8, 2, 4, false}, {9, 4, 4, false}, {40, 4, 4, false}};
    for (auto c : cases) {
        Bound b(MakeSeries(c.images), 1, 1);
        TestWindow window;
        // Set for each case, so the two one-image cases differ in the monitors alone.
        window.singleColumn = true;
        ViewEnv().dualMonitors = c.dual;
        b.view.SetSeriesWindow(&window);
        b.view.ChooseTileFormat();
        EXPECT_EQ(b.view.GetTileRows(), c.rows) << c.images;
        EXPECT_EQ(b.view.GetTileColumns(), c.columns) << c.images;
    }
}

TEST_F(ViewFixture, CurrentImageIndexIsClampedIntoTheSeries) {
    Bound b(MakeSeries(10), 1, 1);
    b.view.SetCurrentImageIndex(-3);
    EXPECT_EQ(b.view.GetCurrentImageIndex(), 0);
    b.view.SetCurrentImageIndex(12);
    EXPECT_EQ(b.view.GetCurrentImageIndex(), 9);
    // With no images the last index would be -1; the result has to be 0 and not a negative index.
    Bound empty(MakeSeries(0), 1, 1);
    empty.view.SetCurrentImageIndex(5);
    EXPECT_EQ(empty.view.GetCurrentImageIndex(), 0);
}

TEST_F(ViewFixture, TheLastPageIsAlwaysFullAndTilesPastTheSeriesStayEmpty) {
    Bound b(MakeSeries(10), 2, 4, 400, 200);
    // Ten images on eight tiles allow a first image of at most 10 - 8 = 2, so 7 is pulled back to
    // 2 and the tiles show images 2 to 9. The scroll bar's maximum is the same number.
    b.view.SetFirstImageIndex(7);
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    EXPECT_EQ(b.view.GetFirstImageIndex(), 2);
    EXPECT_EQ(b.view.GetTileImage(0, 0), b.series->GetImage(2));
    EXPECT_EQ(b.view.GetTileImage(1, 3), b.series->GetImage(9));
    EXPECT_TRUE(b.surface.scrollShown);
    EXPECT_EQ(b.surface.scrollMax, 2);

    // Here 3 - 4 would be negative, so the first image stays 0. Tile (1, 1) would need image 3,
    // which does not exist: its image and attributes are null and its rectangle is null too.
    // Everything fits, so no scroll bar is shown.
    Bound three(MakeSeries(3), 2, 2);
    ASSERT_TRUE(three.view.PrepareBackBuffer());
    EXPECT_EQ(three.view.GetFirstImageIndex(), 0);
    EXPECT_EQ(three.view.GetTileImage(1, 1), nullptr);
    EXPECT_EQ(three.view.GetTileAttributes(1, 1), nullptr);
    EXPECT_TRUE(three.view.ImageRect(1, 1).IsNull());
    EXPECT_FALSE(three.surface.scrollShown);
}

// The widget gives the scroll bar its width: shown or hidden while the tiles are drawn (entering
// volume mode hides it), the bitmap and the tiles take the client size that is left, and the
// view does not keep a tile laid out wider than its bitmap.
TEST_F(ViewFixture, AScrollBarShownOrHiddenWhileDrawingGivesTheBitmapTheSizeLeft) {
    // Calls back into the view from within SetScrollBar, as a widget does when its bar takes 16 of
    // the 400 pixels. The view therefore gets a new client size in the middle of PrepareBackBuffer
    // and has to lay out again.
    struct BarSurface : RecordingSurface {
        SeriesView* view = nullptr;
        void SetScrollBar(bool shown, int maximum, int position) override {
            RecordingSurface::SetScrollBar(shown, maximum, position);
            view->SetClientSize(shown ? 384 : 400, 200);
        }
    };
    Bound b(MakeSeries(10), 1, 1, 400, 200);
    BarSurface surface;
    surface.view = &b.view;
    b.view.SetSurface(&surface);
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    ASSERT_TRUE(surface.scrollShown);
    EXPECT_EQ(b.view.GetBackBuffer().width, 388);  // 384 padded
    // The bitmap's width alone would not prove a new layout; the tile's right edge shows that the
    // tiles were also placed in the 384 pixels left.
    EXPECT_LE(b.view.TileRect(0, 0).right, 384);

    b.view.SetVolumeMode(true);
    b.view.MarkDirty();
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    ASSERT_FALSE(surface.scrollShown);
    EXPECT_EQ(b.view.GetBackBuffer().width, 404);  // 400 padded
    EXPECT_GT(b.view.TileRect(0, 0).right, 384);
}

TEST_F(ViewFixture, TilesAreTheCellsShrunkByOneWithTheMarkBoxInTheirCorner) {
    Bound b(MakeSeries(4), 2, 2, 200, 100);
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    // Each cell is 100 x 50, so cell (1, 1) spans 100 to 200 and 50 to 100, and one pixel less on
    // each side gives the tile. The mark box is 15 pixels square and ends at the tile's bottom
    // right corner: 199 - 15 = 184, 99 - 15 = 84.
    EXPECT_EQ(b.view.TileRect(1, 1), (RECT{101, 51, 199, 99}));
    EXPECT_EQ(b.view.MarkBoxRect(1, 1), (RECT{184, 84, 199, 99}));
    EXPECT_FALSE(b.view.ImageRect(0, 0).IsEmpty());
}

TEST_F(ViewFixture, DualMonitorsSplitTheSingleColumnWindowAcrossTheScreens) {
    // The first two columns share 800 pixels, 400 each, and the other two share the remaining 778,
    // 389 each. An even split of 1578 would put a column across the edge between the screens.
    Bound b(MakeSeries(12), 1, 4, 1578, 400);
    TestWindow window;
    window.singleColumn = true;
    b.view.SetSeriesWindow(&window);
    ViewEnv().dualMonitors = true;
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    EXPECT_EQ(b.view.TileRect(0, 0).left, 1);
    EXPECT_EQ(b.view.TileRect(0, 1).right, 799);
    EXPECT_EQ(b.view.TileRect(0, 2).left, 801);
    // The tile is one pixel smaller than its cell on both sides, so one is added back at each end
    // to compare the cell's width.
    EXPECT_EQ(b.view.TileRect(0, 2).right + 1 - (b.view.TileRect(0, 2).left - 1), 389);
    EXPECT_EQ(b.view.TileRect(0, 3).right, 800 + 2 * 389 - 1);
    EXPECT_EQ(window.noted, 1);
}

TEST_F(ViewFixture, AnImageWithoutInstanceUIDLeavesTheSeriesAndTheNextOneTakesItsTile) {
    Bound b(MakeSeries(3), 1, 2);
    // Kept as a pointer because the removal moves the later images down by one index: what was
    // image 2 is image 1 after rendering.
    CImage* third = b.series->GetImage(2);
    b.series->GetImage(1)->sopInstanceUID.clear();
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    EXPECT_EQ(b.series->GetImageCount(), 2);
    EXPECT_EQ(b.view.GetTileImage(0, 1), third);
}

TEST_F(ViewFixture, RenderingHappensOnlyWhenDirty) {
    Bound b(MakeSeries(4), 2, 2);
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    EXPECT_EQ(b.view.RenderCount(), 1);
    EXPECT_FALSE(b.view.IsDirty());
    b.view.PrepareBackBuffer();
    EXPECT_EQ(b.view.RenderCount(), 1);
    // No MarkDirty here: a changed client size must make the view dirty by itself. The width of
    // 300 is padded to 304.
    b.view.SetClientSize(300, 100);
    b.view.PrepareBackBuffer();
    EXPECT_EQ(b.view.RenderCount(), 2);
    EXPECT_EQ(b.view.GetBackBuffer().width, 304);
}

TEST_F(ViewFixture, AnImageThatNeverDrawsIsGivenUpInsteadOfRetriedForEver) {
    // A key image waiting for its first framing reports "nothing drawn" every time.
    Bound b(MakeSeries(2), 1, 2);
    b.series->GetImage(0)->keyObjectImageId = "key";
    b.view.GetImageAttributes(0)->viewInitialised = 0;
    b.series->GetImage(1)->keyObjectImageId = "key";
    // A view that kept trying the undrawn image would not return from this call. It must come back
    // with success and still have the second image in its own tile.
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    EXPECT_EQ(b.view.GetTileImage(0, 1), b.series->GetImage(1));
}

TEST_F(ViewFixture, EmptyViewsAndEmptyKeyImageSeriesShowTheirText) {
    // A view with neither series nor window has nothing to prepare and no text to show. The text
    // about unsuitable images appears below only once the window has presentation groups and a
    // viewport is set, and a blank viewport takes it away again.
    SeriesView none;
    EXPECT_FALSE(none.PrepareBackBuffer());
    EXPECT_EQ(none.EmptyViewMessage(), "");
    Bound key(MakeSeries(0, CSeriesNode::SERIES_KEY_IMAGES), 1, 1);
    EXPECT_FALSE(key.view.PrepareBackBuffer());
    EXPECT_EQ(key.view.EmptyViewMessage(), "Empty key image series");  // the 1033 table

    TestWindow window;
    window.groups = true;
    Viewport viewport;
    viewport.SetDescription("AX T2");
    none.SetSeriesWindow(&window);
    none.SetViewport(&viewport);
    EXPECT_EQ(none.EmptyViewMessage(), "No suitable images\nAX T2");
    viewport.blank = true;
    EXPECT_EQ(none.EmptyViewMessage(), "");
}

TEST_F(ViewFixture, AGreyBufferTurnsColourOnlyForALoadedColourImageAndNeverBack) {
    Bound b(MakeSeries(2), 1, 2);
    // This first pass loads the pixels while the image is still grey, and only then is it turned
    // into a colour one. The fields are written past the view, so each change needs its own
    // MarkDirty.
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    EXPECT_EQ(b.view.GetBackBuffer().bitsPerPixel, 8);
    b.series->GetImage(1)->photometric = "RGB";
    b.view.MarkDirty();
    b.view.PrepareBackBuffer();
    // Drawn once already, so its pixels are loaded.
    EXPECT_EQ(b.view.GetBackBuffer().bitsPerPixel, 32);
    b.series->GetImage(1)->photometric = "MONOCHROME2";
    b.view.MarkDirty();
    b.view.PrepareBackBuffer();
    // Once the buffer has 32 bits it keeps them, even though both images are grey again.
    EXPECT_EQ(b.view.GetBackBuffer().bitsPerPixel, 32);
}

TEST_F(ViewFixture, SelectingATileMakesItsImageCurrent) {
    Bound b(MakeSeries(8), 2, 2, 200, 100);
    b.view.SetFirstImageIndex(4);
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    // The point lies in the second row and second column of 100 x 50 cells. With image 4 on the
    // first tile this is image 4 + 1 * 2 + 1 = 7.
    EXPECT_TRUE(b.view.SelectTileAt(150, 75, false));
    EXPECT_EQ(b.view.GetCurrentTileRow(), 1);
    EXPECT_EQ(b.view.GetCurrentTileColumn(), 1);
    EXPECT_EQ(b.view.GetCurrentImageIndex(), 7);
    EXPECT_EQ(b.view.CurrentTileRect(), b.view.TileRect(1, 1));
}

// ---- scrolling

TEST_F(ViewFixture, ScrollStepsRenderOnlyTheCurrentTileAndTheBurstEndRendersAll) {
    Bound b(MakeSeries(20), 2, 2);
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    const int renders = b.view.RenderCount();
    // Each step paints the current tile at once and starts the burst timer again, so five steps
    // give five paints and five timer starts but no full render.
    for (int i = 0; i < 5; ++i) b.view.StepImages(+1, false);
    EXPECT_EQ(b.view.GetCurrentImageIndex(), 5);
    EXPECT_EQ(b.view.RenderCount(), renders);
    EXPECT_EQ(b.surface.paints, 5);
    EXPECT_EQ(std::count(b.surface.timers.begin(), b.surface.timers.end(), kTimerScrollBurst), 5);
    // The recording surface never fires a timer, so the test plays the end of the burst itself.
    // That makes the view dirty, and the next render puts image 5 on the first tile and image 8 on
    // the last.
    b.view.OnTimer(kTimerScrollBurst);
    EXPECT_TRUE(b.view.IsDirty());
    b.view.PrepareBackBuffer();
    EXPECT_EQ(b.view.RenderCount(), renders + 1);
    EXPECT_EQ(b.view.GetFirstImageIndex(), 5);
    EXPECT_EQ(b.view.GetTileImage(1, 1), b.series->GetImage(8));
}

TEST_F(ViewFixture, EndOfBurstRunsOnceInTheMiddleAndAlwaysAtTheEnds) {
    Bound b(MakeSeries(10), 1, 1);
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    b.view.StepImages(+1, false);
    // The first call ends the burst at image 1, in the middle of the stack. After the render, a
    // second call without a new step must not cause another one.
    b.view.EndStackScroll();
    b.view.PrepareBackBuffer();
    b.view.EndStackScroll();
    EXPECT_FALSE(b.view.IsDirty());
    b.view.Scroll(-1);
    b.view.PrepareBackBuffer();
    b.view.EndStackScroll();  // image 0: synchronised again
    EXPECT_TRUE(b.view.IsDirty());
}

TEST_F(ViewFixture, ThumbDragMovesByTheDistanceFromTheFirstImage) {
    Bound b(MakeSeries(30), 2, 2);
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    // The first image is 0, so a thumb at 12 moves by 12 images. The largest first image is 30 - 4
    // = 26, so nothing is clamped and the first image moves along with the current one.
    b.view.ScrollBarMoved(12);
    EXPECT_EQ(b.view.GetCurrentImageIndex(), 12);
    EXPECT_EQ(b.view.GetFirstImageIndex(), 12);
}

TEST_F(ViewFixture, LinkedViewsFollowByPositionAndUnlinkedOnesStay) {
    ViewEnv().positionSync = true;
    // The first two series share the default frame of reference, while the third has one of its
    // own. Slices are 2 mm apart, so z 6 is image 3 in the linked series as well, although it is
    // twice as long.
    Bound a(MakeSeries(10), 1, 1), linked(MakeSeries(20), 1, 1), other(MakeSeries(10, 0, 16, 16, "7.7.7"), 1, 1);
    TestWindow window;
    window.views = {&a.view, &linked.view, &other.view};
    // The views find each other through the window, so each one needs it before the
    // synchronisation is tried.
    for (SeriesView* v : window.views) {
        v->SetSeriesWindow(&window);
        ASSERT_TRUE(v->PrepareBackBuffer());
    }
    a.view.SetCurrentImageIndex(3);  // z = 6
    a.view.RenderCurrentImage(false);
    EXPECT_EQ(linked.view.GetCurrentImageIndex(), 3);
    EXPECT_EQ(other.view.GetCurrentImageIndex(), 0);
    // The flag is shared by all views and has to be false again once the others have followed.
    EXPECT_FALSE(SyncInProgress());
}

TEST_F(ViewFixture, AReferenceViewKeepsTheOthersAtTheirDistance) {
    ViewEnv().positionSync = true;
    Bound a(MakeSeries(10), 1, 1), b2(MakeSeries(10), 1, 1);
    TestWindow window;
    window.views = {&a.view, &b2.view};
    for (SeriesView* v : window.views) {
        v->SetSeriesWindow(&window);
        ASSERT_TRUE(v->PrepareBackBuffer());
    }
    b2.view.SetCurrentImageIndex(2);  // z 4 against z 0
    a.view.MakeSyncReference();
    EXPECT_TRUE(a.view.IsSyncReference());
    // The offset is the reference's position minus the other's: 0 - 4 = -4. When the reference
    // goes to z 10, the other view's target is 10 + 4 = 14, which is image 7 at 2 mm spacing.
    EXPECT_FLOAT_EQ(b2.view.GetPositionOffset(), -4.0f);
    a.view.SetCurrentImageIndex(5);  // z 10: the other follows to z 14
    a.view.RenderCurrentImage(false);
    EXPECT_EQ(b2.view.GetCurrentImageIndex(), 7);
}

// ---- display commands

TEST_F(ViewFixture, FlipsAndTransposeCompose) {
    Bound b(MakeSeries(2), 1, 1);
    // The factors multiply, so the same flip twice gives 1 again.
    b.view.FlipRotate(-1, 1, 1);
    b.view.FlipRotate(-1, 1, 1);
    EXPECT_EQ(b.view.GetFlipHorizontal(), 1);
    b.view.FlipRotate(-1, 1, 1);
    // With one flip active the two flip factors change places, so the request leaves the
    // horizontal factor at -1 and turns the vertical one from 1 to -1.
    b.view.FlipRotate(-1, 1, -1);  // after one flip: taken as (1, -1, -1)
    EXPECT_EQ(b.view.GetFlipHorizontal(), -1);
    EXPECT_EQ(b.view.GetFlipVertical(), -1);
    EXPECT_EQ(b.view.GetTranspose(), -1);
    b.view.ResetImageTransform();
    // Each factor is 1 or -1, so the sum is 3 only if all three are back at 1.
    EXPECT_EQ(b.view.GetFlipHorizontal() + b.view.GetFlipVertical() + b.view.GetTranspose(), 3);
    EXPECT_TRUE(b.view.IsDirty());
}

TEST_F(ViewFixture, MarkingEveryOtherImageAndClearingAgain) {
    Bound b(MakeSeries(5), 1, 1);
    // Argument 2 marks images 0, 2 and 4, not just image 2. The later call with 1 finds marks
    // present and clears all of them instead of marking more.
    b.view.ToggleImageSelection(2);
    std::vector<int> marks;
    for (int i = 0; i < 5; ++i) marks.push_back(b.view.GetImageAttributes(i)->marked);
    EXPECT_EQ(marks, (std::vector<int>{1, 0, 1, 0, 1}));
    b.view.ToggleImageSelection(1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b.view.GetImageAttributes(i)->marked, 0);
}

TEST_F(ViewFixture, FieldOfViewMatchScalesOtherViewsAndSurvivesAnImageWithoutRows) {
    // Both series have 0.5 mm pixels, so 16 pixels cover 8 mm and 32 cover 16 mm. The larger image
    // needs twice the zoom to show the same field: 1.5 * 2 = 3.
    Bound a(MakeSeries(4, 0, 16, 16), 1, 1), big(MakeSeries(4, 0, 32, 32), 1, 1);
    TestWindow window;
    window.views = {&a.view, &big.view};
    for (SeriesView* v : window.views) {
        v->SetSeriesWindow(&window);
        ASSERT_TRUE(v->PrepareBackBuffer());
    }
    a.view.SetZoom(1.5f);
    a.view.MatchFOV();
    EXPECT_FLOAT_EQ(big.view.GetZoom(), 3.0f);
    // Without rows and columns there is no field to compare, and the ratio would divide by zero.
    // The other view must keep the zoom it has.
    a.series->GetImage(0)->rows = a.series->GetImage(0)->columns = 0;
    big.view.SetZoom(1.0f);
    a.view.MatchFOV();
    EXPECT_FLOAT_EQ(big.view.GetZoom(), 1.0f);
}

TEST_F(ViewFixture, OrientationMatchNeedsTheCurrentPlaneTwiceHereAndThreeTimesThere) {
    // Turns the images from index from up to but not including to; equal bounds change nothing.
    // MakeSeries makes all slices axial, so the untouched ones at the front are the axial ones.
    auto tilt = [](TestSeries& s, int from, int to, CVector row, CVector column) {
        for (int i = from; i < to; ++i) s.GetImage(i)->rowDirection = row, s.GetImage(i)->columnDirection = column;
    };
    const CVector x(1.0, 0.0, 0.0), y(0.0, 1.0, 0.0), z(0.0, 0.0, 1.0);
    // The pairs lie on both sides of the limits: three axial images there are enough and two are
    // not, two here are enough and one is not.
    struct Case {
        int axialHere, axialThere;
        bool match;
    } cases[] = {{6, 3, true}, {6, 2, false}, {1, 6, false}, {2, 6, true}};
    for (const Case& c : cases) {
        Bound a(MakeSeries(6), 1, 1), b2(MakeSeries(6), 1, 1);
        // The rest of each series lies in the two other planes, and some in none.
        tilt(*a.series, c.axialHere, 6, y, z);
        tilt(*b2.series, c.axialThere, 6, x, z);
        // Replaces the directions of the last image by zero vectors, which belong to no plane.
        // With axialThere 3 the series has images 0 to 2 axial, 3 and 4 in another plane and 5 in
        // none.
        if (c.axialThere < 5) tilt(*b2.series, 5, 6, CVector(0.0, 0.0, 0.0), CVector(0.0, 0.0, 0.0));
        EXPECT_EQ(a.view.MatchOrientation(&b2.view), c.match) << c.axialHere << "/" << c.axialThere;
    }
    // A view cannot be matched with itself, and a null view is answered with false.
    Bound a(MakeSeries(3), 1, 1);
    EXPECT_FALSE(a.view.MatchOrientation(&a.view));
    EXPECT_FALSE(a.view.MatchOrientation(nullptr));
}

TEST_F(ViewFixture, ANewSeriesTakesTheGridOfItsModalityAndTheInvertButtonsState) {
    prefs::TheUserProfile().SetModalityIntPref("CT", 0x4004, 2);
    prefs::TheUserProfile().SetModalityIntPref("CT", 0x4005, 3);
    korvia::viewer::contracts::fakes::FakeToolBarManager tools;
    tools.states[6332] = 1 | 2;
    ViewEnv().toolBars = &tools;
    auto series = MakeSeries(10);
    // Built without Bound, which sets the modality and grid by hand; here Initialize has to supply
    // both.
    CSeriesSettings settings(series.get());
    TestWindow window;
    window.blank = true;
    SeriesView view;
    view.SetSeriesWindow(&window);
    view.Initialize(&settings);
    EXPECT_EQ(view.GetTileRows(), 2);
    EXPECT_EQ(view.GetTileColumns(), 3);
    EXPECT_TRUE(view.IsInverted());
    EXPECT_FALSE(window.blank);
    EXPECT_EQ(view.GetModality(), "CT");
    // Settings that already show a series keep their grid.
    view.SetTileFormat(1, 1);
    view.Initialize(&settings);
    EXPECT_EQ(view.GetTileCount(), 1);
    // The stored 2 x 3 is still there, but this preference makes the grid follow the image count,
    // and ten images give four rows. Fresh settings are needed because the earlier ones keep their
    // grid.
    prefs::TheUserProfile().SetModalityIntPref("CT", 0x4001, 1);
    CSeriesSettings fresh(series.get());
    view.Initialize(&fresh);
    EXPECT_EQ(view.GetTileRows(), 4);  // chosen from ten images
}

// The options dialog's per-modality page edits a copy of the user's profile and its OK makes
// the copy the profile, in the modality groups the views read (CT is group 4): the open view
// shows the change once the frame refreshes it; a cancelled dialog changes nothing.
TEST_F(ViewFixture, AnAdvancedOptionConfirmedInTheOptionsReachesTheOpenView) {
    Bound b(MakeSeries(10), 1, 1);
    // Cancel has to come first, since the confirmed pass changes the user's profile for good.
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "OK" : "Cancel");
        // Starts each pass from the user's profile, so the 1 that the cancelled pass stored in the
        // copy is gone and the option reads 0 again.
        prefs::TheEditingProfile().CopyFrom(prefs::TheUserProfile());  // the dialog opens
        prefs::CUserPrefsPage page("CT");
        auto made = std::make_unique<prefs::CAdvancedPage>(&page);
        // The page takes over the pointer below, but the object itself does not move, so this
        // reference holds for as long as page lives.
        prefs::CAdvancedPage& advanced = *made;
        page.AddPage(std::move(made));
        advanced.BuildOptions();
        ASSERT_TRUE(page.Load());
        ASSERT_EQ(advanced.Modality(), "CT");
        EXPECT_EQ(advanced.Options().GetValue("HIDE_VERT_SCROLLBAR"), 0);
        ASSERT_TRUE(advanced.Options().SetValue("HIDE_VERT_SCROLLBAR", 1));
        if (confirmed) ASSERT_TRUE(page.Apply());
        else ASSERT_TRUE(advanced.SaveSettings());  // leaving the page stores into the copy only
        ASSERT_TRUE(b.view.PrepareBackBuffer());
        b.view.RefreshSeries(false);
        // Ten images on one tile normally need the bar, so it disappears only through the
        // confirmed option.
        EXPECT_EQ(b.surface.scrollShown, !confirmed);
    }
    // The cast gives null both for a missing entry and for one of another type, and the assertion
    // below catches either.
    auto* stored = dynamic_cast<prefs::CIntPref*>(prefs::TheUserProfile().FindPref(prefs::PrefKey(4, 0x5001)));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->value, 1);
}

TEST_F(ViewFixture, TileZoomIsRememberedPerView) {
    Bound a(MakeSeries(16), 2, 2), b2(MakeSeries(16), 4, 4);
    a.view.SetCurrentImageIndex(3);
    a.view.ToggleTileZoom();
    EXPECT_EQ(a.view.GetTileCount(), 1);
    // The other view zooms in and out while the first is still zoomed. A grid remembered in one
    // shared place would be overwritten here, and one of the views would come back with the wrong
    // rows.
    b2.view.ToggleTileZoom();
    b2.view.ToggleTileZoom();
    EXPECT_EQ(b2.view.GetTileRows(), 4);  // its own grid, not the other view's
    a.view.ToggleTileZoom();
    EXPECT_EQ(a.view.GetTileRows(), 2);
    EXPECT_EQ(a.view.GetCurrentImageIndex(), 3);
}

TEST_F(ViewFixture, ReferenceLinesGoOnCrossingPlanesOfTheSameFrameOnly) {
    // 64 x 64 images: a line lies at least 5 pixels inside the border
    Bound axial(MakeSeries(4, 0, 64, 64), 1, 1), sagittal(MakeSeries(2, 0, 64, 64), 1, 2),
        elsewhere(MakeSeries(1, 0, 64, 64, "8.8"), 1, 1);
    auto sideways = [](CImage* s, double x) {
        s->rowDirection = CVector(0.0, 1.0, 0.0);
        s->columnDirection = CVector(0.0, 0.0, -1.0);
        s->imagePosition = CVector(x, 0.0, 12.0);  // rows run from z 12 down, 0.5 mm apart
    };
    // Places the two sagittal images at x 2 and x 3, inside the 32 mm that the axial slices cover,
    // so their planes cross.
    for (int i = 0; i < 2; ++i) sideways(sagittal.series->GetImage(i), 2.0 + i);
    sideways(elsewhere.series->GetImage(0), 2.0);
    TestWindow window;
    window.views = {&axial.view, &sagittal.view, &elsewhere.view};
    for (SeriesView* v : window.views) {
        v->SetSeriesWindow(&window);
        ASSERT_TRUE(v->PrepareBackBuffer());
    }
    ASSERT_EQ(axial.view.CollectReferenceLineTargets().size(), 2u);
    ViewEnv().showAllReferenceLines = true;
    axial.view.SetCurrentImageIndex(2);  // z = 4
    axial.view.CreateReferenceLines(false);
    // The axial slices at z 0, 2, 4 and 6 cross the sagittal images at rows (12 - z) / 0.5, which
    // are 24, 20, 16 and 12. Four lines on each of two tiles make eight.
    EXPECT_EQ(sagittal.view.GetReferenceLines().size(), 8u);  // one per axial image on each tile
    EXPECT_EQ(sagittal.view.ReferenceLinesOn(sagittal.view.GetTileAttributes(0, 0)).size(), 4u);
    EXPECT_FALSE(elsewhere.view.HasReferenceLines());
    EXPECT_FALSE(axial.view.HasReferenceLines());

    // Only the current image's line; scrolling moves it without a rebuild.
    ViewEnv().showAllReferenceLines = false;
    ViewEnv().showCurrentReferenceLine = true;
    axial.view.CreateReferenceLines(false);
    auto shown = sagittal.view.ReferenceLinesOn(sagittal.view.GetTileAttributes(0, 1));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(shown[0]->y0, 16.0, 1e-6);
    EXPECT_NEAR(shown[0]->y1, 16.0, 1e-6);
    axial.view.SetCurrentImageIndex(3);  // z = 6: row 12
    axial.view.CreateReferenceLines(false);
    shown = sagittal.view.ReferenceLinesOn(sagittal.view.GetTileAttributes(0, 1));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(shown[0]->y0, 12.0, 1e-6);
    ViewEnv().showFirstLastReferenceLines = true;
    axial.view.SetCurrentImageIndex(1);
    axial.view.CreateReferenceLines(false);
    shown = sagittal.view.ReferenceLinesOn(sagittal.view.GetTileAttributes(0, 1));
    // First, last and current image give three lines only because image 1 is neither end; at image
    // 0 or 3 two of them would be the same plane.
    ASSERT_EQ(shown.size(), 3u);
    // the plane of the image the axial view shows is marked out: the one line drawn solid yellow
    int current = 0;
    for (const auto* l : shown) current += l->current;
    EXPECT_EQ(current, 1);

    sagittal.view.RedrawSiblingViews(false);
    EXPECT_FALSE(sagittal.view.HasReferenceLines());
    // A view whose modality is CR draws no lines on others, even with the switches still on.
    axial.settings->modality = "CR";
    axial.view.CreateReferenceLines(true);
    EXPECT_FALSE(sagittal.view.HasReferenceLines());
}

// Labels of neighbouring reference lines keep a gap: numbers that would touch ("16" "17" read as
// "1617") share the label drawn; the first label is always drawn.
TEST(ReferenceLineLabels, NeighboursKeepAGapOrShareTheLabel) {
    CReferenceLine line;
    line.labelWidth = 12, line.labelHeight = 10;
    // The label is 12 x 10 and the one drawn stands at (100, 50). To the right, 112 touches it and
    // 118 leaves 6 pixels; below, 65 leaves 5 and is too close, while 66 leaves 6 and is enough.
    // The first case shares the same spot but nothing is drawn yet.
    const struct {
        POINT at;
        bool drawn, clear;
    } cases[] = {{{100, 50}, false, true}, {{112, 50}, true, false}, {{113, 50}, true, false}, {{118, 50}, true, true},
                 {{100, 65}, true, false}, {{100, 66}, true, true}, {{88, 50}, true, false}};
    for (const auto& c : cases)
        EXPECT_EQ(line.LabelClearOf(c.at, POINT{100, 50}, c.drawn), c.clear) << c.at.x << "," << c.at.y;
}

// The line of the plane the other view shows is drawn solid yellow and wider; the others orange and dotted.
TEST(ReferenceLinePainting, TheCurrentPlaneIsSolidYellowTheOthersDottedOrange) {
    struct Recorder : CBufferDC {
        using CBufferDC::CBufferDC;
        std::vector<std::pair<int, Pen>> lines;  // the first end's screen row, the pen
        void Line(int, int y0, int, int, const Pen& pen) override { lines.emplace_back(y0, pen); }
    };
    CImage image("1.2.3", nullptr, 0, nullptr);
    image.columns = image.rows = 64;
    // The image fills a tile of its own size at zoom 1 without flips, so image and screen
    // coordinates agree and the line at y 10 is recorded at row 10.
    image.Set(0, 0, 64, 64, 0, 0, 64, 64, 1.0f, 0, 0, 1, 1, 1, &image, 0);
    image.GetVisibleRects();
    CReferenceLine other, current;
    other.x0 = 5, other.y0 = 10, other.x1 = 58, other.y1 = 10, other.label = "16";
    current.x0 = 5, current.y0 = 40, current.x1 = 58, current.y1 = 40, current.label = "17";
    std::vector<unsigned char> bits(64u * 64u * 4u, 0);
    Recorder dc(bits.data(), 64, 64, 32);
    // The pen follows the flag at the end of each entry. The field current of the CReferenceLine
    // objects is not set in this test.
    DefaultTileOverlays().PaintReferenceLines(dc, image, {{5, 10, 58, 10, &other, false}, {5, 40, 58, 40, &current, true}},
                                              RECT{0, 0, 64, 64});
    ASSERT_EQ(dc.lines.size(), 2u);
    EXPECT_EQ(dc.lines[0].first, 10);
    // A COLORREF keeps red in its lowest byte: FF red, A5 green, no blue.
    EXPECT_EQ(dc.lines[0].second.colour, 0x0000A5FFu) << "orange";
    EXPECT_TRUE(dc.lines[0].second.dotted);
    EXPECT_EQ(dc.lines[1].first, 40);
    EXPECT_EQ(dc.lines[1].second.colour, TileOverlays::kCurrentReferenceLine) << "yellow";
    EXPECT_FALSE(dc.lines[1].second.dotted);
    EXPECT_EQ(dc.lines[1].second.width, 2);
}

// Labels of lines a few pixels apart: the current line's is drawn, every other one stands apart
// from the labels drawn and from the tile's texts, moved along its line or left out.
TEST(ReferenceLinePainting, LabelsStandApartFromEachOtherAndFromTheTexts) {
    // Remembers the last filled rectangle and pairs it with the next text, so it relies on a
    // label's background being filled before its text is written. The fixed 6 pixels per character
    // keep the result independent of fonts: "13" is 12 x 10.
    struct Recorder : CBufferDC {
        using CBufferDC::CBufferDC;
        std::vector<std::pair<std::string, RECT>> labels;
        RECT background{};
        SIZE GetTextExtent(const std::string& text) override { return {6 * static_cast<int>(text.size()), 10}; }
        void FillSolidRect(const RECT& r, COLORREF) override { background = r; }
        void TextOut(int, int, const std::string& text) override { labels.emplace_back(text, background); }
    };
    CImage image("1.2.3", nullptr, 0, nullptr);
    image.columns = image.rows = 200;
    image.Set(0, 0, 200, 200, 0, 0, 200, 200, 1.0f, 0, 0, 1, 1, 1, &image, 0);
    image.GetVisibleRects();
    std::vector<std::unique_ptr<CReferenceLine>> made;
    std::vector<TileOverlays::Line> lines;
    // The lines are 4 pixels apart, from y 60 to 88, while a label is 10 high, so the labels
    // cannot all stand at the same x.
    for (int i = 0; i < 8; ++i) {
        auto l = std::make_unique<CReferenceLine>();
        const double y = 60 + 4 * i;
        l->x0 = 5, l->y0 = y, l->x1 = 190, l->y1 = y, l->label = std::to_string(10 + i);
        lines.push_back({5, y, 190, y, l.get(), i == 3});
        // Owns the lines until the end of the test, since the entries in lines hold plain pointers
        // to them.
        made.push_back(std::move(l));
    }
    // the letter at the left edge's middle and a corner block
    const std::vector<RECT> texts{{0, 90, 14, 110}, {0, 0, 120, 40}};
    std::vector<unsigned char> bits(200u * 200u * 4u, 0);
    Recorder dc(bits.data(), 200, 200, 32);
    DefaultTileOverlays().PaintReferenceLines(dc, image, lines, RECT{0, 0, 200, 200}, texts);
    ASSERT_FALSE(dc.labels.empty());
    EXPECT_EQ(dc.labels.front().first, "13") << "the current line's label first";
    // Rectangles that only share an edge do not count as meeting.
    auto meet = [](const RECT& a, const RECT& b) { return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom; };
    for (std::size_t i = 0; i < dc.labels.size(); ++i) {
        for (const RECT& t : texts) EXPECT_FALSE(meet(dc.labels[i].second, t)) << dc.labels[i].first << " over a text";
        for (std::size_t j = i + 1; j < dc.labels.size(); ++j)
            EXPECT_FALSE(meet(dc.labels[i].second, dc.labels[j].second)) << dc.labels[i].first << " runs into " << dc.labels[j].first;
    }
    // Leaving out all labels but one would also pass the checks above, so a minimum is required.
    EXPECT_GT(dc.labels.size(), 2u) << "the others moved along their lines rather than all left out";
}

TEST_F(ViewFixture, FramesShowSelectionAndMarks) {
    Bound b(MakeSeries(2), 1, 2, 64, 32);
    ASSERT_TRUE(b.view.PrepareBackBuffer());
    b.view.GetImageAttributes(1)->marked = 1;
    BackBuffer& buffer = b.view.GetBackBuffer();
    std::vector<unsigned char> bits(static_cast<std::size_t>(buffer.width) * buffer.height * 4, 0);
    CBufferDC dc(bits.data(), buffer.width, buffer.height, 32);
    // Rows are stored bottom up, so y is counted from the last one: with the padded 68 x 36
    // buffer, (1, 1) is pixel 34 * 68 + 1. The bytes are blue, green, red, which makes the result
    // read as 0xRRGGBB.
    auto at = [&](int x, int y) {
        const unsigned char* p = &bits[(static_cast<std::size_t>(buffer.height - 1 - y) * buffer.width + x) * 4];
        return static_cast<unsigned>(p[0] | p[1] << 8 | p[2] << 16);
    };
    b.view.PaintFrames(dc);
    EXPECT_EQ(at(1, 1), 0xFFFFFFu);   // the current tile, white
    EXPECT_EQ(at(33, 1), 0xC0C0C0u);  // another tile, light grey
    const RECT box = b.view.MarkBoxRect(0, 1);
    // Five pixels in from the corner is inside the box and off its border, so this tells a filled
    // box from an empty one.
    EXPECT_EQ(at(box.left + 5, box.top + 5), 0xFFA500u);  // marked: filled orange
    const RECT hollow = b.view.MarkBoxRect(0, 0);
    EXPECT_EQ(at(hollow.left + 5, hollow.top + 5), 0u);
    b.view.SetSelected(true);
    // Paints over the same bits without clearing them, so the gap at (2, 1) has to be dark
    // whatever the first pass left there.
    b.view.PaintFrames(dc);
    EXPECT_EQ(at(1, 1), 0x00FF00u);  // dotted green
    EXPECT_EQ(at(2, 1), 0u);
    EXPECT_EQ(at(33, 1), 0xFFA500u);
}
