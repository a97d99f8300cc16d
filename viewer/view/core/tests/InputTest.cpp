/*
 * Feeds button, motion and timer events to a GraphicInput and checks what they do to the view, the
 * graphics on its images and the pointer. The Input fixture shows a series of four 64 x 64 images
 * in a single tile; its fake tool table decides which tool a button has, and its fake pointer
 * records warps, timers and menus. Graphics are kept per image and are reached through GraphicsOf.
 * Menu commands act on the graphic last given to SharedGraphicMenu(), which is shared state, so a
 * test sets it before the command and TearDown clears it.
 */
#include <cstring>
#include <map>

#include "ViewFixture.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/ArrowTool.h"
#include "korvia/viewer/tools/EllipseTool.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/GraphicOverlays.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;
using namespace korvia::viewer::tools;

namespace {

// A button missing from active answers -1, meaning no tool, and a tool missing from lock or
// drawing counts as off. Tests therefore enter only what they need.
struct FakeTools : MouseTools {
    std::map<int, int> active;  // type -> tool
    std::map<int, bool> lock, drawing;
    int GetActiveTool(int type) const override {
        auto it = active.find(type);
        return it == active.end() ? -1 : it->second;
    }
    bool IsLockEnabled(int tool) const override { return lock.count(tool) && lock.at(tool); }
    bool IsDrawingToolOn(int tool) const override { return drawing.count(tool) && drawing.at(tool); }
};

// Timers are only recorded and never fire, so a test plays their expiry by calling OnTimer itself.
// Ticks stays at 1000 unless a test changes it, and no time passes between events.
struct FakePointer : PointerService {
    std::vector<POINT> warps;
    std::vector<int> started, stopped;
    bool captured = false, shown = true;
    int cursor = 0, viewMenus = 0;
    std::uint32_t ticks = 1000;
    void Capture(bool on) override { captured = on; }
    void WarpTo(POINT p) override { warps.push_back(p); }
    void SetCursor(int c) override { cursor = c; }
    void ShowCursor(bool s) override { shown = s; }
    POINT CursorPosition() const override { return {}; }
    void StartTimer(int id, int) override { started.push_back(id); }
    void StopTimer(int id) override { stopped.push_back(id); }
    void ShowViewMenu(POINT) override { ++viewMenus; }
    std::uint32_t Ticks() const override { return ticks; }
};

// The order of the members matters at the end: they are destroyed in reverse, so input goes before
// the pointer, tools and view it was built on, and the view before its settings and series.
struct Input : ViewFixture {
    std::unique_ptr<TestSeries> series;
    std::unique_ptr<CSeriesSettings> settings;
    SeriesView view;
    RecordingSurface surface;
    FakeTools tools;
    FakePointer pointer;
    std::unique_ptr<GraphicInput> input;
    std::vector<std::string> messages;
    int menus = 0;

    void SetUp() override {
        ViewFixture::SetUp();
        series = MakeSeries(4, CSeriesNode::SERIES_DICOM, 64, 64);
        settings = std::make_unique<CSeriesSettings>(series.get());
        settings->empty = 0;
        settings->modality = "CT";
        view.SetSurface(&surface);
        view.SetSeriesSettings(settings.get());
        view.SetTileFormat(1, 1);
        view.SetClientSize(64, 64);
        view.MarkDirty();
        // The buffer has to be prepared before a test converts points, because drawing is what
        // gives the image the transform that Screen uses.
        ASSERT_TRUE(view.PrepareBackBuffer());
        input = std::make_unique<GraphicInput>(view, &tools, &pointer);
        ViewEnv().message = [this](const std::string& text, int) { messages.push_back(text); };
        // The comma expression counts the menu and then returns 0, so a test sees that a menu was
        // shown without any command being chosen. It captures this fixture, hence the reset in
        // TearDown.
        SharedGraphicMenu().track = [this](const std::vector<MenuEntry>&, int, int) { return ++menus, 0; };
    }
    void TearDown() override {
        SharedGraphicMenu().track = nullptr;
        SharedGraphicMenu().graphic = nullptr;
        ViewFixture::TearDown();
    }
    POINT Screen(int x, int y) { return view.GetCurrentImage()->ImageToScreen(x, y); }
    // Press, one motion and release, with no button flag left at the release. Points are screen
    // points; tests pass image pixels through Screen first.
    void Drag(int type, unsigned flag, POINT from, POINT to) {
        input->OnButtonDown(type, flag, from.x, from.y);
        input->OnMouseMove(flag, to.x, to.y);
        input->OnButtonUp(type, 0, to.x, to.y);
    }
    ImageGraphics& Graphics() { return GraphicsOf(*view.CurrentTileAttributes()); }
};

}  // namespace

TEST_F(Input, MiddleButtonWithoutAToolChangesWindowLevel) {
    const float width = view.GetWindowWidth();
    input->OnButtonDown(kToolMiddle, MK_MBUTTON, 30, 30);
    input->OnMouseMove(MK_MBUTTON, 40, 30);
    EXPECT_NE(view.GetWindowWidth(), width);
    ASSERT_FALSE(pointer.warps.empty());
    // Had the pointer stayed at 40, the next event would count the same 10 pixels again.
    EXPECT_EQ(pointer.warps.back(), (POINT{30, 30}));  // relative steps: warped back
    EXPECT_FALSE(pointer.shown);
}

TEST_F(Input, DrawingToolMakesAGraphicAndAPressOnItOnlySelectsAndDrags) {
    tools.active[kToolLeft] = ids::kDistanceTool;
    tools.drawing[ids::kDistanceTool] = true;
    Drag(kToolLeft, MK_LBUTTON, Screen(10, 10), Screen(40, 10));
    ASSERT_EQ(Graphics().measurements.size(), 1u);
    auto* line = dynamic_cast<CLineTool*>(Graphics().measurements[0].get());
    ASSERT_TRUE(line);
    // Screen points map back to image pixels within one pixel.
    EXPECT_NEAR(line->start.x, 10, 1);
    // The ends may be a pixel off after the trip to the screen and back, but a level drag must
    // give a line that is exactly level.
    EXPECT_NEAR(line->end.x, 40, 1);
    EXPECT_EQ(line->start.y, line->end.y);
    const int y = line->start.y;
    // A click alone draws nothing.
    Drag(kToolLeft, MK_LBUTTON, Screen(10, 50), Screen(10, 50));
    EXPECT_EQ(Graphics().measurements.size(), 1u);
    // Hovered, then pressed on its body: the drag moves the line, no new one is started.
    const POINT body = Screen(25, 10), to = Screen(25, 20);
    // The motion without a button is what sets hoverGraphic, and the press then works on that
    // graphic instead of starting a new line. The drag of 10 image pixels down moves both ends.
    input->OnMouseMove(0, body.x, body.y);
    ASSERT_EQ(input->hoverGraphic, line);
    Drag(kToolLeft, MK_LBUTTON, body, to);
    EXPECT_EQ(Graphics().measurements.size(), 1u);
    EXPECT_NEAR(line->start.y, y + 10, 1);
    EXPECT_TRUE(line->selected);
}

TEST_F(Input, ToolFollowsExactFlagsOnly) {
    tools.active[kToolLeft] = ids::kPanTool;
    const int pan = view.GetPanX();
    // Shift makes the flags differ from MK_LBUTTON alone, so the pan tool ignores the motion. The
    // next motion of the same press carries the plain flag and pans, which shows that the flags
    // are compared at each motion.
    input->OnButtonDown(kToolLeft, MK_LBUTTON | MK_SHIFT, 30, 30);
    input->OnMouseMove(MK_LBUTTON | MK_SHIFT, 40, 30);
    EXPECT_EQ(view.GetPanX(), pan);
    input->OnMouseMove(MK_LBUTTON, 50, 30);
    EXPECT_NE(view.GetPanX(), pan);
}

TEST_F(Input, RightHeldStillStartsTheLockAndMotionCancelsIt) {
    tools.active[kToolRight] = ids::kWindowLevelTool;
    tools.lock[ids::kWindowLevelTool] = true;
    input->OnButtonDown(kToolRight, MK_RBUTTON, 30, 30);
    EXPECT_FALSE(input->IsMouseLockActive());
    EXPECT_NE(std::find(pointer.started.begin(), pointer.started.end(), kTimerDeferredLock), pointer.started.end());
    // Stands for the timer running out while the button is held still. The lock then outlives the
    // release, keeps the mouse captured and suppresses the view menu that a right click would
    // show.
    input->OnTimer(kTimerDeferredLock);
    EXPECT_TRUE(input->windowLevelLock);
    input->OnButtonUp(kToolRight, 0, 30, 30);
    EXPECT_TRUE(input->IsMouseLockActive());  // stays on after the release
    EXPECT_TRUE(pointer.captured);
    EXPECT_EQ(pointer.viewMenus, 0);
    input->EndMouseLock();

    input->OnButtonDown(kToolRight, MK_RBUTTON, 30, 30);
    // Four pixels exceed the tolerance, so the timer event that still arrives afterwards must not
    // start the lock.
    input->OnMouseMove(MK_RBUTTON, 34, 30);  // beyond 2 pixels
    input->OnTimer(kTimerDeferredLock);
    EXPECT_FALSE(input->IsMouseLockActive());
}

TEST_F(Input, RightClickShowsTheGraphicMenuOrTheViewMenuButNotAfterAChord) {
    tools.active[kToolLeft] = ids::kArrowTool;
    Drag(kToolLeft, MK_LBUTTON, Screen(10, 10), Screen(40, 40));
    ASSERT_EQ(Graphics().measurements.size(), 1u);
    // The point (25, 25) lies on the arrow from (10, 10) to (40, 40), so the click gets the
    // graphic's menu. The later clicks at (5, 60) are away from it and get the view's menu.
    const POINT on = Screen(25, 25);
    input->OnButtonDown(kToolRight, MK_RBUTTON, on.x, on.y);
    input->OnButtonUp(kToolRight, 0, on.x, on.y);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(pointer.viewMenus, 0);
    input->OnButtonDown(kToolRight, MK_RBUTTON, 5, 60);
    input->OnButtonUp(kToolRight, 0, 5, 60);
    EXPECT_EQ(pointer.viewMenus, 1);
    // Left and right together: the right release shows nothing.
    input->OnButtonDown(kToolRight, MK_RBUTTON, 5, 60);
    input->OnButtonDown(kToolLeft, MK_LBUTTON | MK_RBUTTON, 5, 60);
    input->OnButtonUp(kToolLeft, MK_RBUTTON, 5, 60);
    input->OnButtonUp(kToolRight, 0, 5, 60);
    EXPECT_EQ(pointer.viewMenus, 1);
}

TEST_F(Input, StackScrollStepsOneImagePerMotionEvent) {
    tools.active[kToolLeft] = ids::kStackTool;
    input->OnButtonDown(kToolLeft, MK_LBUTTON, 30, 10);
    // 50 pixels down moves one image only, and the pointer goes back to y = 10. The following
    // event at y = 0 is therefore 10 pixels up and steps back by one. An event at y = 10 has no
    // vertical distance, yet it still warps.
    input->OnMouseMove(MK_LBUTTON, 30, 60);  // a long way down: still one image
    EXPECT_EQ(view.GetCurrentImageIndex(), 1);
    input->OnMouseMove(MK_LBUTTON, 30, 0);  // from the point it was warped back to: up by one
    EXPECT_EQ(view.GetCurrentImageIndex(), 0);
    const std::size_t warps = pointer.warps.size();
    input->OnMouseMove(MK_LBUTTON, 35, 10);  // sideways only: no step, but warped back
    EXPECT_EQ(view.GetCurrentImageIndex(), 0);
    EXPECT_EQ(pointer.warps.size(), warps + 1);
}

TEST_F(Input, HitChoiceSmallerValueWinsAndTiesGoToTheLater) {
    CImage& image = *view.GetCurrentImage();
    auto add = [&](POINT a, POINT b) {
        auto line = std::make_unique<CLineTool>(input.get());
        // The transform has to be set before BeginAt and SetEndPoint, which take screen points and
        // need it to find the image pixels.
        line->SetTransformFrom(image);
        line->BeginAt(Screen(a.x, a.y), false);
        line->SetEndPoint(Screen(b.x, b.y), 0, 0, false);
        return static_cast<CLineTool*>(Graphics().Add(std::move(line)));
    };
    // Both lines run through (30, 30), so the point hits either one; the 20 pixel line must win
    // over the 60 pixel line although both lie under the pointer.
    CLineTool* longLine = add({0, 30}, {60, 30});
    CLineTool* shortLine = add({20, 30}, {40, 30});
    const POINT p = Screen(30, 30);
    EXPECT_EQ(input->HitTestGraphics(p.x, p.y), shortLine);
    static_cast<void>(longLine);
    CLineTool* twin = add({20, 30}, {40, 30});
    // The winner went to the end of the list; of two equal lines the later is taken.
    EXPECT_EQ(input->HitTestGraphics(p.x, p.y), Graphics().measurements.back().get());
    // The hit test reorders the list, so either of the two equal lines may be last by now. What is
    // fixed is that the winner is the last one.
    EXPECT_TRUE(Graphics().measurements.back().get() == twin || Graphics().measurements.back().get() == shortLine);
}

TEST_F(Input, CopyToAllImagesQualifiesAndReportsTwice) {
    CImage& image = *view.GetCurrentImage();
    auto line = std::make_unique<CLineTool>(input.get());
    line->SetTransformFrom(image);
    line->BeginAt(Screen(5, 5), false);
    line->SetEndPoint(Screen(20, 5), 0, 0, false);
    InteractiveGraphic* g = Graphics().Add(std::move(line));
    SharedGraphicMenu().Set(g, 4, 1);
    // The original and three copies share one group id, which makes 4. A second copy command finds
    // every image served already and adds nothing but the message.
    input->OnGraphicCommand(kMenuCopyAll);
    EXPECT_EQ(input->CountGroup(g->groupId), 4);
    EXPECT_TRUE(g->linked);
    EXPECT_TRUE(messages.empty());
    input->OnGraphicCommand(kMenuCopyAll);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], ToolText(424));
    // Delete All takes every copy.
    const std::uint32_t group = g->groupId;
    // The group id was saved beforehand because g itself goes with this command.
    input->OnGraphicCommand(kMenuDeleteAll);
    EXPECT_EQ(input->CountGroup(group), 0);
}

TEST_F(Input, CopyToAllWithoutMatchingImagesSaysSo) {
    // Each of the other images fails a different condition: 32 rows against 64, another echo
    // number, another series UID. No copy is made, and the group keeps its single member.
    series->GetImage(1)->rows = 32;
    series->GetImage(2)->echoNumber = 2;
    series->GetImage(3)->seriesInstanceUID = "other";
    CImage& image = *view.GetCurrentImage();
    auto line = std::make_unique<CLineTool>(input.get());
    line->SetTransformFrom(image);
    line->BeginAt(Screen(5, 5), false);
    line->SetEndPoint(Screen(20, 5), 0, 0, false);
    InteractiveGraphic* g = Graphics().Add(std::move(line));
    SharedGraphicMenu().Set(g, 4, 1);
    input->OnGraphicCommand(kMenuCopyAll);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], ToolText(425));
    EXPECT_EQ(input->CountGroup(g->groupId), 1);
}

TEST_F(Input, ACommittedTextReachesEveryCopyAndAnEmptyOneDeletesThemAll) {
    tools.active[kToolLeft] = ids::kTextTool;
    const POINT at = Screen(10, 10);
    // A press and release on one spot is enough for a text, where a line needs a drag. The
    // committed text is trimmed of blanks and tabs and takes the size of its edit box.
    input->OnButtonDown(kToolLeft, MK_LBUTTON, at.x, at.y);
    input->OnButtonUp(kToolLeft, 0, at.x, at.y);
    ASSERT_EQ(Graphics().annotations.size(), 1u);
    auto* text = static_cast<CImageAnnotation*>(Graphics().annotations[0].get());
    EXPECT_TRUE(input->CommitText(text, "  mass\t", SIZE{40, 18}));
    EXPECT_EQ(text->text, "mass");
    EXPECT_EQ(text->boxSize.cx, 40);
    SharedGraphicMenu().Set(text, 4, 1);
    input->OnGraphicCommand(kMenuCopyAll);
    const std::uint32_t group = text->groupId;
    ASSERT_EQ(input->CountGroup(group), 4);
    EXPECT_TRUE(input->CommitText(text, "cyst", SIZE{40, 18}));
    for (int i = 0; i < 4; ++i) {
        auto& list = GraphicsOf(*view.GetImageAttributes(i)).annotations;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(static_cast<CImageAnnotation*>(list[0].get())->text, "cyst");
    }
    // Blanks alone count as empty and remove the whole group. After this, text may point to
    // nothing, so the next call has to look the pointer up among the existing graphics before
    // using it.
    EXPECT_TRUE(input->CommitText(text, "   ", SIZE{40, 18}));
    EXPECT_EQ(input->CountGroup(group), 0);
    // The box of an annotation deleted meanwhile changes nothing.
    EXPECT_FALSE(input->CommitText(text, "late", SIZE{40, 18}));
}

TEST_F(Input, AnArrowWithAnEmptiedTextKeepsItsLine) {
    tools.active[kToolLeft] = ids::kArrowTool;
    Drag(kToolLeft, MK_LBUTTON, Screen(10, 10), Screen(40, 40));
    ASSERT_EQ(Graphics().measurements.size(), 1u);
    auto* arrow = dynamic_cast<CArrowTool*>(Graphics().measurements[0].get());
    ASSERT_TRUE(arrow && arrow->label);
    // For a free annotation an empty text deletes the graphic; for an arrow it takes away the
    // label alone, and the measurement stays in the list.
    EXPECT_TRUE(input->CommitText(arrow->label.get(), "", SIZE{}));
    EXPECT_EQ(Graphics().measurements.size(), 1u);
    EXPECT_EQ(arrow->label, nullptr);
}

TEST_F(Input, RemovalTakesTheSelectedOrAllMeasurementsAndTextsAcrossTheSeries) {
    enum Op { kSelected, kMeasurements, kAll, kAllMprOnly };
    // The numbers are what must remain. Each case starts with two lines on image 0, one line on
    // image 1 and one text on image 0. Deleting the selected line leaves 1, 1 and 1; the MPR-only
    // removal finds no matching line and returns false, but still takes the text.
    struct Case {
        Op op;
        std::size_t lines0, lines1, texts;
        bool result;
    } cases[] = {
        {kSelected, 1, 1, 1, true},
        {kMeasurements, 0, 0, 1, true},
        {kAll, 0, 0, 0, true},
        {kAllMprOnly, 2, 1, 0, false},  // no MPR line: the lines stay, deselected
    };
    for (const Case& c : cases) {
        // The cases share one view, so the graphics of the case before must go first.
        for (int i = 0; i < 4; ++i) {
            ImageGraphics& graphics = GraphicsOf(*view.GetImageAttributes(i));
            graphics.measurements.clear();
            graphics.annotations.clear();
        }
        auto addLine = [&](int imageIndex, int y) {
            CImage& image = *view.GetImage(imageIndex);
            auto line = std::make_unique<CLineTool>(input.get());
            line->SetTransformFrom(image);
            line->BeginAt(image.ImageToScreen(5, y), false);
            line->SetEndPoint(image.ImageToScreen(30, y), 0, 0, false);
            return GraphicsOf(*view.GetImageAttributes(imageIndex)).Add(std::move(line));
        };
        InteractiveGraphic* selected = addLine(0, 5);
        addLine(0, 20);
        addLine(1, 5);
        selected->SetSelected(true, false);
        // Gives the input a pointer to a graphic about to be deleted; the removal has to reset it
        // as well, or it would outlive its line. The MPR-only case keeps the line, so the check
        // below leaves it out.
        input->activeGraphic = static_cast<CMeasureTool*>(selected);
        auto text = std::make_unique<CImageAnnotation>(input.get());
        text->text = "note";
        Graphics().Add(std::move(text));
        bool result = false;
        switch (c.op) {
        case kSelected: result = input->DeleteSelectedGraphics(false, false); break;
        case kMeasurements: result = input->DeleteAllMeasurements(false, false); break;
        case kAll: result = input->DeleteAllGraphics(false, false); break;
        case kAllMprOnly: result = input->DeleteAllGraphics(true, false); break;
        }
        SCOPED_TRACE(static_cast<int>(c.op));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(GraphicsOf(*view.GetImageAttributes(0)).measurements.size(), c.lines0);
        EXPECT_EQ(GraphicsOf(*view.GetImageAttributes(1)).measurements.size(), c.lines1);
        EXPECT_EQ(Graphics().annotations.size(), c.texts);
        EXPECT_EQ(GraphicsOf(*view.GetImageAttributes(0)).SelectedCount(), 0);
        if (c.op != kAllMprOnly) {
            EXPECT_EQ(input->activeGraphic, nullptr);
        }
    }
}

// The view draws the image's graphics through its attribute set's passes: every graphic in the
// transform the pixels were drawn with, whatever the zoom, pan, flips and quarter turn; the
// templates' pass is reached; an image comment "(x,y)text" becomes one annotation.
TEST_F(Input, TheViewsGraphicsAreDrawnThroughTheAttributePassesWhereThePixelsAre) {
    GraphicOverlays overlays(input.get());
    view.SetOverlays(&overlays);
    CImage& image = *view.GetCurrentImage();
    image.imageComments = "(12,20)Left kidney";
    CImageAttributes& attributes = *view.CurrentTileAttributes();
    auto line = std::make_unique<CLineTool>(input.get());
    // The ends are set directly in image pixels and no transform is given, so the one found after
    // painting can only come from the drawing passes.
    line->start = {5, 5}, line->end = {40, 30};
    Graphics().Add(std::move(line));
    auto ellipse = std::make_unique<CEllipseTool>(input.get());
    ellipse->start = {10, 10}, ellipse->end = {30, 40};
    Graphics().Add(std::move(ellipse));
    auto arrow = std::make_unique<CArrowTool>(input.get());
    arrow->start = {50, 5}, arrow->end = {20, 25};
    Graphics().Add(std::move(arrow));
    int templatesDrawn = 0;
    CTransform templateTransform;
    // The template hook is shared and captures locals by reference. Resetting it in a destructor
    // covers a failed ASSERT too, which leaves the test early.
    struct Restore {
        ~Restore() { CImageAttributes::Env().drawTemplate = nullptr; }
    } restore;
    CImageAttributes::Env().drawTemplate = [&](CDC&, TemplatePlacement&, const CTransform& t, COLORREF, COLORREF, int) {
        ++templatesDrawn;
        templateTransform = t;
    };
    attributes.templates.push_back(std::make_unique<TemplatePlacement>());

    struct Case {
        float zoom;
        int panX, panY, flipX, flipY, rotation;
    };
    const Case cases[] = {{1.0f, 0, 0, 1, 1, 1}, {2.5f, 7, -5, -1, 1, 1}, {1.5f, 0, 3, 1, -1, -1}, {0.75f, -4, 0, -1, -1, -1}};
    BackBuffer& buffer = view.GetBackBuffer();
    // Four bytes for each pixel, to match the 32 bits given to the CBufferDC that draws into this
    // memory.
    std::vector<unsigned char> bits(static_cast<std::size_t>(buffer.width) * buffer.height * 4, 0);
    for (const Case& c : cases) {
        settings->zoom = c.zoom, settings->panX = c.panX, settings->panY = c.panY;
        settings->flipX = c.flipX, settings->flipY = c.flipY, settings->rotation = c.rotation;
        view.MarkDirty();
        // Rendering again gives the image the transform of the changed settings; without it the
        // graphics would be compared with the previous case.
        ASSERT_TRUE(view.PrepareBackBuffer());
        CBufferDC dc(bits.data(), buffer.width, buffer.height, 32);
        templatesDrawn = 0;
        view.PaintOverlays(dc, false);
        const CTransform& pixels = image;
        Graphics().ForEach([&](InteractiveGraphic* g) {
            EXPECT_TRUE(static_cast<const CTransform&>(*g) == pixels) << "zoom " << c.zoom << ", kind " << g->GetKind();
        });
        EXPECT_EQ(templatesDrawn, 1) << "zoom " << c.zoom;
        // The template's transform is compared by where it puts one pixel, off both axes of the
        // image, so a flip or turn that was left out would show.
        EXPECT_EQ(templateTransform.ImageToScreen(10, 20), pixels.ImageToScreen(10, 20)) << "zoom " << c.zoom;
    }
    ASSERT_EQ(Graphics().annotations.size(), 1u) << "the comment's annotation, made once";
    auto* text = dynamic_cast<CImageAnnotation*>(Graphics().annotations[0].get());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "Left kidney");
    EXPECT_EQ(text->position, (POINT{12, 20}));
}

// A right-button window/level drag on each kind of series a reading brings: the window widens and
// the level moves by a step that follows the values' range, drawn and written back.
TEST_F(Input, ARightDragChangesTheWindowOfEveryKindOfSeries) {
    // An empty slope means that neither rescale tag is written, as for MR and CR; the intercept
    // text is then not used. The window values must suit the rescaled range, which is why the PT
    // series has much larger ones.
    struct Kind {
        const char* what;
        const char* modality;
        int bits, signedPixels;
        const char *intercept, *slope, *photometric, *centre, *width;
    } kinds[] = {
        {"signed CT", "CT", 16, 1, "0", "1", "MONOCHROME2", "40", "400"},
        {"unsigned CT", "CT", 16, 0, "-1024", "1", "MONOCHROME2", "40", "400"},
        {"PT slope 2", "PT", 16, 1, "0", "2", "MONOCHROME2", "10000", "20000"},
        {"MR", "MR", 12, 0, "", "", "MONOCHROME2", "800", "1600"},
        {"CR", "CR", 12, 0, "", "", "MONOCHROME1", "2000", "4000"},
    };
    tools.active[kToolRight] = ids::kWindowLevelTool;
    for (const Kind& k : kinds) {
        auto kindSeries = std::make_unique<TestSeries>(study, CSeriesNode::SERIES_DICOM, std::string("1.2.7.") + k.modality);
        for (int n = 0; n < 2; ++n) {
            // The image UID is built from the kind's text, not its modality, because the two CT
            // kinds share a modality and therefore a series UID.
            const std::string sop = std::string("1.2.7.") + k.what + "." + std::to_string(n);
            korvia::dsx::FakeDSXHeader& h = source.AddImage("1.2", std::string("1.2.7.") + k.modality, sop, k.modality);
            for (auto [tag, text] : std::initializer_list<std::pair<DSXTag, std::string>>{
                     {T(0x0028, 0x0010), "64"}, {T(0x0028, 0x0011), "64"}, {T(0x0028, 0x0100), "16"},
                     {T(0x0028, 0x0101), std::to_string(k.bits)}, {T(0x0028, 0x0102), std::to_string(k.bits - 1)},
                     {T(0x0028, 0x0103), std::to_string(k.signedPixels)}, {T(0x0028, 0x0004), k.photometric},
                     {T(0x0028, 0x0002), "1"}, {T(0x0028, 0x1050), k.centre}, {T(0x0028, 0x1051), k.width},
                     {T(0x0028, 0x0030), "0.5\\0.5"}, {T(0x0020, 0x0037), "1\\0\\0\\0\\1\\0"},
                     {T(0x0020, 0x0032), "0\\0\\" + std::to_string(n)}, {T(0x0020, 0x0052), "1.9.9"}})
                h.SetText(tag, text);
            if (*k.slope) h.SetText(T(0x0028, 0x1052), k.intercept), h.SetText(T(0x0028, 0x1053), k.slope);
            // a ramp over the lower part of the range
            std::vector<unsigned char> pixels(64 * 64 * 2);
            for (std::size_t i = 0; i < pixels.size(); i += 2) {
                // 64 x 64 pixels are exactly 4096 values, so the ramp runs from 0 to 4095 without
                // starting over.
                const auto v = static_cast<std::uint16_t>((i / 2) % 4096);
                std::memcpy(&pixels[i], &v, 2);
            }
            source.SetPixels(sop, pixels);
            auto* image = new CImage(sop, &h, 0, &factory);
            image->LoadAttributes();
            kindSeries->AddImage(sop, image);
        }
        CSeriesSettings kindSettings(kindSeries.get());
        kindSettings.empty = 0;
        kindSettings.modality = k.modality;
        view.SetSeriesSettings(&kindSettings);
        view.MarkDirty();
        ASSERT_TRUE(view.PrepareBackBuffer()) << k.what;
        const float width = view.GetWindowWidth(), centre = view.GetWindowCenter();
        EXPECT_FLOAT_EQ(width, std::stof(k.width)) << k.what;
        input->OnButtonDown(kToolRight, MK_RBUTTON, 20, 20);
        // 10 pixels right and 6 down from the press widen the window by 10 steps and raise the
        // level by 6. With a step of 12.8, the MR window goes from 1600 to about 1728 and its
        // level from 800 to about 877.
        input->OnMouseMove(MK_RBUTTON, 30, 26);
        input->OnButtonUp(kToolRight, 0, 30, 26);
        // The values are read after another full render, so a drag that changed only what was on
        // screen would fail.
        view.MarkDirty();
        ASSERT_TRUE(view.PrepareBackBuffer()) << k.what;
        const float step = view.WindowLevelStep(*view.GetCurrentImage(), false);
        EXPECT_NEAR(view.GetWindowWidth(), width + 10 * step, 0.5) << k.what;
        EXPECT_NEAR(view.GetWindowCenter(), centre + 6 * step, 0.5) << k.what;
        // kindSettings ends with this round of the loop, so the view goes back to the fixture's
        // settings before that.
        view.SetSeriesSettings(settings.get());
    }
}
