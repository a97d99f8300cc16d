// The 3-D plug-in path over a recording renderer: the build's checks, ordering and hand-over,
// the sizes of frames, the opacity editors' window/level message, the colour table holding
// window/level, crop-box handle hovering, and the overlay (its resolution line, opaque marks).
#include <gtest/gtest.h>

#include <algorithm>

#include "ViewFixture.h"
#include "korvia/viewer/DeviceContext.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/volumeview/PluginRenderer.h"
#include "korvia/viewer/volumeview/VolumeInterface.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;
using namespace korvia::viewer::volumeview;
namespace r3 = korvia::render3d;

namespace korvia::viewer::volumeview::test {

// Records what the wrapper asks of the renderer; answers as a working one would.
class RecordingRenderer : public r3::Ckv3DManager {
public:
    std::vector<std::string> calls;
    std::vector<float> positions;
    int depth = 0, loadResult = 0;
    std::vector<std::pair<int, int>> windowLevels;
    r3::PresetContext context;
    int method = 1, editorType = 0, hitHandle = -1, renders = 0, lastInteractive = -1;
    float zoom = 1.0f;
    float angles[3] = {0, 0, 0};  // the turns about X, Y and Z so far
    std::vector<std::uint32_t> overlay;
    int overlayWidth = 0, overlayHeight = 0;

    std::int32_t Initialize(r3::ViewHandle) override { return calls.push_back("Initialize"), 0; }
    std::int32_t IsSupported() override { return 1; }
    std::int32_t LoadVolume(std::vector<r3::VolumeSlice*>& slices, int targetCount) override {
        calls.push_back("LoadVolume");
        for (auto* s : slices) positions.push_back(s->position);
        depth = targetCount;
        return loadResult;
    }
    std::int32_t SetVolumeFromSlices(const std::vector<const std::uint16_t*>&, int, int, int, float) override { return 0; }
    std::int32_t SetVolumeFromBuffer(const std::uint16_t*, int, int, int, float) override { return 0; }
    std::int32_t SetVolumeFromFiles(const std::string&, int, int, int, float) override { return 0; }
    std::int32_t Render(int interactive) override { return ++renders, lastInteractive = interactive, 0; }
    std::vector<int> renderParameters;
    int imageWidth = 0, imageHeight = 0;
    std::int32_t GetRenderImage(std::uint32_t* pixels, int width, int height, int) override {
        std::fill(pixels, pixels + static_cast<std::size_t>(width) * height, 0x00204060u);
        imageWidth = width, imageHeight = height;
        return 0;
    }
    std::int32_t ShowEditor(int) override { return calls.push_back("ShowEditor"), 0; }
    std::int32_t HideColorEditor() override { return 0; }
    std::int32_t CropMouseDown(r3::Point3D) override { return 0; }
    std::int32_t CropDrag(r3::Point3D, r3::Point3D) override { return 0; }
    std::int32_t ResetCrop() override { return 0; }
    std::int32_t HitTestCrop(r3::Point3D, int) override { return hitHandle; }
    std::int32_t SetRotation(float, float, float) override { return 0; }
    std::int32_t SetWindowLevel(int width, int centre) override {
        calls.push_back("SetWindowLevel");
        windowLevels.emplace_back(width, centre);
        return 0;
    }
    std::int32_t SetOpacityWindow(int, int) override { return calls.push_back("SetOpacityWindow"), 0; }
    std::int32_t SetZoom(float z) override { return zoom = z, 0; }
    std::int32_t SetTranslation(float, float, float) override { return 0; }
    std::int32_t RotateX(float a) override { return angles[0] += a, 0; }
    std::int32_t RotateY(float a) override { return angles[1] += a, 0; }
    std::int32_t RotateZ(float a) override { return angles[2] += a, 0; }
    std::int32_t SetSlab(int, int) override { return 0; }
    std::int32_t SetEditorType(int type) override { return editorType = type, 0; }
    std::int32_t SetCropMode(int) override { return calls.push_back("SetCropMode"), 0; }
    std::int32_t ShowOverlay(int) override { return 0; }
    std::int32_t SetOverlayImage(const std::uint32_t* pixels, int width, int height) override {
        overlay.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
        overlayWidth = width, overlayHeight = height;
        return 0;
    }
    std::int32_t SetRenderMethod(int m) override { return calls.push_back("SetRenderMethod"), method = m, 0; }
    std::int32_t SetRenderParameter(int p) override {
        return calls.push_back("SetRenderParameter"), renderParameters.push_back(p), 0;
    }
    std::int32_t SetPatientOrientation(const float*, const float*, const float*) override {
        return calls.push_back("SetPatientOrientation"), 0;
    }
    std::int32_t HandleMouseEvent(r3::Rect3D, int, int, int, int, const std::string&, const std::string&, int) override {
        return 0;
    }
    std::int32_t SetOrientation(int) override { return 0; }
    std::int32_t SetWindow(r3::ViewHandle) override { return 0; }
    std::int32_t SetColorBands(const std::vector<r3::ColorOpacityBand>&) override { return 0; }
    std::int32_t SetPresetContext(const r3::PresetContext& c) override {
        calls.push_back("SetPresetContext");
        context = c;
        return 0;
    }
    std::int32_t SelectPreset(const std::string&) override { return 0; }
    std::int32_t GetPresetName(std::string& name) override { return name = "Bone", 0; }
    std::int32_t GetEditorType() override { return editorType; }
    float GetZoom() override { return zoom; }
    std::int32_t GetCropMode() override { return 3; }
    std::int32_t GetRotation(float&, float&, float&) override { return 0; }
    std::int32_t GetWindowLevel(int&, int&) override { return 0; }
    std::int32_t GetOpacityWindow(int&, int&) override { return 0; }
    std::int32_t GetTranslation(float& x, float& y, float& z) override { return x = y = z = 0, 0; }
    std::uint64_t GetAvailableTextureMemory() override { return 1u << 30; }
    std::int32_t GetRenderMethod() override { return method; }
    std::int32_t GetPresetNames(std::vector<std::string>& names) override { return names = {"Bone", "Skin"}, 0; }
    std::uint64_t GetRequiredTextureMemory(const std::vector<r3::VolumeSlice*>& slices, int) override {
        return slices.size() * 1000000;
    }
    std::int32_t GetViewState(r3::RenderViewState& state) override {
        state.editorType = editorType;
        std::copy(angles, angles + 3, state.angles);
        return 0;
    }
    std::int32_t SetViewState(const r3::RenderViewState& state) override {
        return std::copy(state.angles, state.angles + 3, angles), 0;
    }
    std::int32_t SetClipToWindow(int) override { return 0; }
};

// Texts drawn into the overlay are recorded; fills go into the bitmap.
struct TextRecordingDC : CBufferDC {
    TextRecordingDC(unsigned char* bits, int w, int h, std::vector<std::string>& texts)
        : CBufferDC(bits, w, h, 32), texts_(texts) {}
    int DrawText(const std::string& text, RECT& r, unsigned format) override {
        if (!(format & DT_CALCRECT)) texts_.push_back(text);
        return CBufferDC::DrawText(text, r, format);
    }
    std::vector<std::string>& texts_;
};

struct FakeWindows : PluginWindows {
    int width = 0, height = 0;
    std::uintptr_t WindowOf(SeriesView&) override { return 77; }
    void SetClientSize(std::uintptr_t, int w, int h) override { width = w, height = h; }
    bool TakeFrame(std::uintptr_t, std::vector<std::uint32_t>& pixels, int& w, int& h) override {
        w = width, h = height;
        pixels.assign(static_cast<std::size_t>(w) * h, 0x00336699);
        return true;
    }
};

struct PluginVolumes : ViewFixture {
    TestWindow window;
    SeriesView view;
    RecordingSurface surface;
    FakeWindows windows;
    std::vector<std::string> messages, texts;
    std::vector<RecordingRenderer*> made;
    std::vector<bool> invertItems;

    void SetUp() override {
        ViewFixture::SetUp();
        C3DPluginRenderer::ResetSharedState();
        VolumeViewEnv() = VolumeViewEnvironment{};
        VolumeViewEnv().message = [this](const std::string& text, const std::string&, int) { messages.push_back(text); };
        VolumeViewEnv().chooseSlices = [](SeriesView&, SliceChooser&) { return true; };
        VolumeViewEnv().availableMemory = [] { return 1e9; };
        VolumeViewEnv().pluginReady = [] { return true; };
        VolumeViewEnv().makeRenderer = [this] {
            made.push_back(new RecordingRenderer);
            return made.back();
        };
        VolumeViewEnv().pluginWindows = &windows;
        VolumeViewEnv().setInvertItem = [this](bool on) { invertItems.push_back(on); };
        Display().bitmapDC = [this](unsigned char* bits, int w, int h, int) -> std::unique_ptr<CDC> {
            return std::make_unique<TextRecordingDC>(bits, w, h, texts);
        };
        view.SetSeriesWindow(&window);
        view.SetSurface(&surface);
        window.views.push_back(&view);
    }
    void TearDown() override {
        Display().bitmapDC = nullptr;
        VolumeViewEnv() = VolumeViewEnvironment{};
        C3DPluginRenderer::ResetSharedState();
        ViewFixture::TearDown();
    }
    // count CT slices 32 x 32, spaced 2 mm from `z0` in steps of `step`.
    void Series(int count, double z0 = 0, double step = 2.0) {
        auto series = MakeSeries(0, CSeriesNode::SERIES_DICOM, 32, 32);
        for (int i = 0; i < count; ++i) {
            const std::string sop = "1.2.3.9." + std::to_string(i + 1);
            CImage* image = MakeImage(sop, 32, 32, i, z0 + i * step);
            image->stationName = std::to_string(i + 1);  // tells the images apart after a copy
            series->AddImage(sop, image);
        }
        CSeriesNode* raw = series.release();
        ASSERT_TRUE(study->AddSeries(raw));
        auto* settings = new CSeriesSettings(raw);
        settings->SetUID("v");
        settings->empty = 0;
        settings->modality = "CT";
        raw->AddSeriesSettings(settings);
        view.SetSeriesSettings(settings);
        view.SetTileFormat(1, 1);
        view.SetClientSize(201, 150);
        view.SetWindowWidth(400);
        view.SetWindowCenter(40);
        view.SetDefaultWindowLevelFlag(false);
        view.MarkDirty();
        ASSERT_TRUE(view.PrepareBackBuffer());
    }
};

}  // namespace korvia::viewer::volumeview::test

using korvia::viewer::volumeview::test::PluginVolumes;
using korvia::viewer::volumeview::test::RecordingRenderer;

TEST(PluginRenderSizes, FramesAreEvenAndOffScreenRendersAtMost1024OnTheLongerSide) {
    struct Case {
        int w, h, ew, eh;
        bool offscreen;
    } cases[] = {
        {1001, 700, 1002, 700, false}, {200, 150, 200, 150, false},
        {2000, 1000, 1024, 512, true}, {600, 900, 600, 900, true}, {601, 300, 600, 300, true},
        {1000, 3000, 341, 1024, true},
    };
    for (const Case& c : cases) {
        const SIZE s = c.offscreen ? OffscreenRenderSize(c.w, c.h) : ClientRenderSize(c.w, c.h);
        EXPECT_EQ(s.cx, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(s.cy, c.eh) << c.w << "x" << c.h;
    }
    // 2 per cent of the first image's spacing still agrees, a little more does not
    EXPECT_FALSE(SpacingDiffers(0.5, 0.51));
    EXPECT_FALSE(SpacingDiffers(0.5, 0.495));
    EXPECT_TRUE(SpacingDiffers(0.5, 0.489));
    EXPECT_TRUE(SpacingDiffers(0.5, 0.5101));
}

// A stack whose last slice lies behind the first is reversed: positions rise from 0, the
// reference image is the new first one, and the renderer gets the study context first.
TEST_F(PluginVolumes, AReversedStackIsHandedOverInRisingOrder) {
    Series(5, 8.0, -2.0);
    double required = 0;
    VolumeViewEnv().chooseSlices = [&](SeriesView&, SliceChooser& chooser) {
        required = chooser.RequiredBytes();
        return chooser.CreateEnabled();
    };
    CkvVolumeInterface volume;
    volume.SetView(&view);
    ASSERT_TRUE(volume.CreateVolume(view, 0));
    ASSERT_TRUE(volume.UsesPluginRenderer());
    ASSERT_EQ(made.size(), 2u) << "one renderer for the volume, one for the slice choice's estimate";
    RecordingRenderer& r = *made[0];
    // the renderer's own estimate beside the slices' pixels still to be read
    EXPECT_GE(required, 5e6);
    EXPECT_LE(required, 5e6 + 5 * 32 * 32 * 2);
    EXPECT_EQ(r.positions, (std::vector<float>{0, 2, 4, 6, 8}));
    EXPECT_EQ(r.depth, 16) << "8 mm over a 0.5 mm column spacing";
    EXPECT_EQ(volume.GetRenderer()->ReferenceImage()->stationName, "5") << "the slice at z 0 came last";
    const std::vector<std::string> order{"Initialize", "SetPresetContext", "LoadVolume", "SetPatientOrientation",
                                         "SetRenderMethod", "SetCropMode", "SetRenderParameter", "SetWindowLevel",
                                         "SetOpacityWindow"};
    EXPECT_EQ(r.calls, order);
    EXPECT_EQ(r.windowLevels.back(), std::make_pair(400, 40));
    EXPECT_EQ(r.context.modality, "CT");
    EXPECT_EQ(r.context.intercept, -1024.0f);
    EXPECT_EQ(r.context.bitsStored, 12);

    // Simgram chosen: the built-in path even with the plug-in ready
    CkvVolumeInterface builtIn;
    builtIn.SetView(&view);
    ASSERT_TRUE(builtIn.CreateVolume(view, 4));
    EXPECT_FALSE(builtIn.UsesPluginRenderer());
    EXPECT_EQ(made.size(), 2u);
}

TEST_F(PluginVolumes, ASpacingBeyondTwoPerCentOrARefusedLoadLeavesNoVolume) {
    Series(4);
    view.GetImage(2)->rowSpacing = 0.489;
    {
        CkvVolumeInterface volume;
        volume.SetView(&view);
        EXPECT_FALSE(volume.CreateVolume(view, 0));
        EXPECT_FALSE(volume.HasVolume());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("pixel spacing"), std::string::npos) << messages[0];
    }
    view.GetImage(2)->rowSpacing = 0.5;
    VolumeViewEnv().makeRenderer = [this] {
        made.push_back(new RecordingRenderer);
        made.back()->loadResult = r3::kFail;
        return made.back();
    };
    CkvVolumeInterface volume;
    volume.SetView(&view);
    EXPECT_FALSE(volume.CreateVolume(view, 0));
    EXPECT_FALSE(volume.HasVolume());
}

TEST_F(PluginVolumes, TheEditorsWindowLevelMessageAndTheColourTable) {
    Series(4);
    CkvVolumeInterface volume;
    volume.SetView(&view);
    ASSERT_TRUE(volume.CreateVolume(view, 0));
    C3DPluginRenderer& wrapper = *volume.GetRenderer();
    RecordingRenderer& r = *made[0];

    // -400, 40 on a view that is not inverted: width 400, centre 40, inverted, the item follows
    view.SetWindowWidth(100);
    EXPECT_TRUE(wrapper.HandleMessage(C3DPluginRenderer::kWindowLevelMessage, -400, 40));
    EXPECT_EQ(view.GetWindowWidth(), 400.0f);
    EXPECT_EQ(view.GetWindowCenter(), 40.0f);
    EXPECT_TRUE(view.IsInverted());
    EXPECT_EQ(invertItems, std::vector<bool>{true});
    EXPECT_TRUE(wrapper.HandleMessage(C3DPluginRenderer::kWindowLevelMessage, 1, 0)) << "a redraw only";
    EXPECT_EQ(view.GetWindowWidth(), 400.0f);
    EXPECT_FALSE(wrapper.HandleMessage(C3DPluginRenderer::kWindowLevelMessage + 1, 0, 0));

    view::BackBuffer& buffer = view.GetBackBuffer();
    const RECT tile{0, 0, 201, 150};
    ASSERT_TRUE(wrapper.Update(false, &buffer, &tile));
    EXPECT_EQ(r.windowLevels.back(), std::make_pair(-400, 40)) << "inverted goes as a negative width";
    EXPECT_EQ(windows.width, 202) << "an odd client width renders one wider";

    // with a colour table the view springs back to what was sent last
    r.editorType = 1;
    view.SetWindowWidth(900);
    view.SetWindowCenter(-5);
    const std::size_t sent = r.windowLevels.size();
    wrapper.Update(false, &buffer, &tile);
    EXPECT_EQ(view.GetWindowWidth(), 400.0f);
    EXPECT_EQ(view.GetWindowCenter(), 40.0f);
    EXPECT_EQ(r.windowLevels.size(), sent);

    // an off-screen draw (a video's frame) the first since the colour table: the window the
    // screen sent, not an empty one
    view.SetWindowWidth(900);
    std::vector<unsigned char> picture;
    ASSERT_TRUE(volume.DrawPicture(picture, 64, 64));
    EXPECT_EQ(view.GetWindowWidth(), 400.0f);
    EXPECT_EQ(view.GetWindowCenter(), 40.0f);
}

// The last values sent are kept per renderer: a second 3-D view with the same window still gets it.
TEST_F(PluginVolumes, ASecondViewIsSentTheWindowTheFirstWasSent) {
    Series(4);
    CkvVolumeInterface first, second;
    first.SetView(&view);
    ASSERT_TRUE(first.CreateVolume(view, 0));
    second.SetView(&view);
    ASSERT_TRUE(second.CreateVolume(view, 0));
    view.SetWindowWidth(700);
    const RECT tile{0, 0, 201, 150};
    first.GetRenderer()->Update(false, &view.GetBackBuffer(), &tile);
    second.GetRenderer()->Update(false, &view.GetBackBuffer(), &tile);
    // made: first's renderer, its estimate's, second's renderer, its estimate's
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[0]->windowLevels.back(), std::make_pair(700, 40));
    EXPECT_EQ(made[2]->windowLevels.back(), std::make_pair(700, 40));
}

TEST_F(PluginVolumes, HoveringOntoAHandleAndOffItRedrawsOnceEach) {
    Series(4);
    CkvVolumeInterface volume;
    volume.SetView(&view);
    ASSERT_TRUE(volume.CreateVolume(view, 0));
    VolumeViewEnv().toolEnabled = [](int command) { return command == ids::kCropTool; };
    RecordingRenderer& r = *made[0];
    auto move = [&](int x) {
        view::VolumeMouse m;
        m.kind = view::VolumeMouse::kMove;
        m.x = x, m.y = 20;
        return volume.OnMouse(m);
    };
    r.hitHandle = 3;
    EXPECT_TRUE(move(10));
    EXPECT_EQ(C3DPluginRenderer::HoveredHandle(), 3);
    EXPECT_FALSE(move(12)) << "the same handle again";
    r.hitHandle = -1;
    EXPECT_TRUE(move(14));
    EXPECT_EQ(C3DPluginRenderer::HoveredHandle(), -1);
    EXPECT_FALSE(move(16));
}

// The cine sweeps the renderer to and fro about the switched-on axes (a 90-degree sweep in 20-degree
// steps stops short at 45 and turns back), Z the renderer's own way; switching an axis or stopping
// puts the volume back where the sweep began, and a turn by hand starts the next sweep from there.
TEST_F(PluginVolumes, TheCineSweepsTheRendererAndAStopPutsItBack) {
    Series(4);
    CkvVolumeInterface volume;
    volume.SetView(&view);
    ASSERT_TRUE(volume.CreateVolume(view, 0));
    RecordingRenderer& r = *made[0];
    CineBar bar;
    bar.mode = 1, bar.aboutY = true, bar.step = 20;
    volume.Update(true, bar);  // the axes switched on: nothing turns yet
    EXPECT_EQ(r.angles[1], 0);
    std::vector<float> sweep;
    for (int i = 0; i < 10; ++i) {
        volume.Update(true, bar);
        sweep.push_back(r.angles[1]);
    }
    EXPECT_EQ(sweep, (std::vector<float>{20, 40, 45, 25, 5, -15, -35, -45, -25, -5}));
    EXPECT_EQ(r.angles[0], 0);

    bar.aboutZ = true;  // another axis: back to the start, then both turn
    volume.Update(true, bar);
    EXPECT_EQ(r.angles[1], 0);
    volume.Update(true, bar);
    EXPECT_EQ(r.angles[1], 20);
    EXPECT_EQ(r.angles[2], 20) << "the cine hands Z over as it is";

    bar.mode = 0;  // stopped
    volume.Update(true, bar);
    EXPECT_EQ(r.angles[1], 0);
    EXPECT_EQ(r.angles[2], 0);

    volume.SetYRotation(30);  // by hand, then a new sweep in reverse
    bar.mode = 2, bar.aboutZ = false;
    volume.Update(true, bar);
    volume.Update(true, bar);
    EXPECT_EQ(r.angles[1], 10) << "the sweep starts where the hand left it, reversed";
    bar.mode = 0;
    volume.Update(true, bar);
    EXPECT_EQ(r.angles[1], 30);
}

// An interactive frame's overlay says so and the next full frame's says "Full Resolution"; the
// overlay's marks are opaque, the rest transparent, rows top first.
TEST_F(PluginVolumes, TheOverlayTellsTheFramesResolutionAndIsOpaqueOnlyWhereDrawn) {
    Series(4);
    CkvVolumeInterface volume;
    volume.SetView(&view);
    ASSERT_TRUE(volume.CreateVolume(view, 0));
    RecordingRenderer& r = *made[0];
    view::BackBuffer& buffer = view.GetBackBuffer();
    const RECT tile{0, 0, 201, 150};
    // the renderer's corner text is the one that names its projection
    auto topLeft = [&] {
        for (const std::string& t : texts)
            if (t.find("Resolution") != std::string::npos) return t;
        return std::string();
    };
    volume.GetRenderer()->Update(true, &buffer, &tile);
    EXPECT_EQ(r.lastInteractive, 1);
    EXPECT_NE(topLeft().find("Reduced Resolution"), std::string::npos) << topLeft();
    EXPECT_NE(topLeft().find("VOLUME"), std::string::npos) << topLeft();
    texts.clear();
    volume.GetRenderer()->Update(false, &buffer, &tile);
    EXPECT_EQ(r.lastInteractive, 0);
    EXPECT_NE(topLeft().find("Full Resolution"), std::string::npos) << topLeft();
    texts.clear();
    volume.GetRenderer()->Update(false, &buffer, &tile);
    EXPECT_EQ(topLeft(), "") << "nothing it shows changed";

    // a marked image fills the corner box orange: opaque at the bottom right, nothing above it
    CImageAttributes* attributes = view.GetTileAttributes(0, 0);
    ASSERT_NE(attributes, nullptr);
    attributes->marked = 1;
    volume.GetRenderer()->Update(false, &buffer, &tile);
    // the frame took the window's picture
    const int bytes = buffer.bitsPerPixel / 8;
    EXPECT_EQ(buffer.bits[static_cast<std::size_t>(buffer.height - 1 - 10) * buffer.width * bytes + 10 * bytes],
              bytes == 4 ? 0x99 : 0x66);
    ASSERT_EQ(r.overlayWidth, 202);
    ASSERT_EQ(r.overlayHeight, 150);
    auto at = [&](int x, int y) { return r.overlay[static_cast<std::size_t>(y) * r.overlayWidth + x]; };
    EXPECT_EQ(at(195, 140), 0xFFFFA500u);
    EXPECT_EQ(at(195, 10), 0u);
    EXPECT_EQ(at(100, 75), 0u);
}

// The renderer draws its first frame at a new size as a quick one: the full frame follows at
// once, so the tile does not keep the quick one; an interactive frame stays a single quick one.
TEST_F(PluginVolumes, AFrameAtANewSizeIsFollowedAtOnceByItsFullFrame) {
    Series(4);
    CkvVolumeInterface volume;
    volume.SetView(&view);
    ASSERT_TRUE(volume.CreateVolume(view, 0));
    RecordingRenderer& r = *made[0];
    view::BackBuffer& buffer = view.GetBackBuffer();
    struct Step {
        RECT tile;
        bool force;
        int renders;
    } steps[] = {
        {{1, 1, 201, 150}, false, 2},  // the first frame after the build
        {{1, 1, 201, 150}, false, 1},
        {{0, 0, 120, 90}, false, 2},
        {{0, 0, 100, 90}, true, 1},
        {{0, 0, 100, 90}, false, 1},
    };
    for (const Step& s : steps) {
        const int before = r.renders;
        volume.GetRenderer()->Update(s.force, &buffer, &s.tile);
        EXPECT_EQ(r.renders - before, s.renders) << s.tile.right << "x" << s.tile.bottom << (s.force ? " forced" : "");
        EXPECT_EQ(r.lastInteractive, s.force ? 1 : 0) << s.tile.right << "x" << s.tile.bottom;
    }
}

// Printing, export and copying draw a display through its images: a plug-in volume display gives
// the renderer's off-screen picture instead (render parameter 1 for the draw, then back to 0),
// at the size asked, and a copy of the display that draws it leaves the volume to the display.
TEST_F(PluginVolumes, OutputsOfAVolumeDisplayDrawTheRenderersOffScreenPicture) {
    Series(4);
    auto* volume = new CkvVolumeInterface;
    volume->SetView(&view);
    ASSERT_TRUE(volume->CreateVolume(view, 0));
    RecordingRenderer& r = *made[0];
    CSeriesSettings* settings = view.GetSeriesSettings();
    settings->helper = volume;  // the display owns its volume
    settings->volumeMode = 1;
    CImage* image = view.GetImage(0);
    std::vector<unsigned char> bits;
    r.renderParameters.clear();
    ASSERT_TRUE(image->RenderToDC(bits, settings, view.GetImageAttributes(0), nullptr, 1, 2000, 1000));
    EXPECT_EQ((std::vector<int>{1, 0}), r.renderParameters);
    EXPECT_EQ(r.imageWidth, 1024);  // at most 1024 on the longer side, stretched to the target
    EXPECT_EQ(r.imageHeight, 512);
    ASSERT_EQ(bits.size(), 2000u * 1000u * 4u);
    EXPECT_EQ(bits[4 * (2000 * 500 + 1999)], 0x60);  // blue of the renderer's picture, at the far corner
    EXPECT_EQ(bits[4 * (2000 * 500 + 1999) + 2], 0x20);
    {
        CSeriesSettings copy(*settings);  // as printing draws: with a copy of the display
        ASSERT_TRUE(image->RenderToDC(bits, &copy, view.GetImageAttributes(0), nullptr, 1, 923, 577));
        EXPECT_EQ(bits[0], 0x60);
        EXPECT_EQ(r.imageWidth, 922);  // the renderer draws even sizes only
        EXPECT_EQ(r.imageHeight, 576);
    }
    EXPECT_EQ(settings->helper, volume) << "the copy left the display its volume";
    EXPECT_NE(volume->GetRenderer(), nullptr) << "and did not delete it";
    // the built-in path leaves the images to the outputs
    CkvVolumeInterface builtIn;
    std::vector<unsigned char> none;
    EXPECT_FALSE(builtIn.DrawPicture(none, 64, 64));
    settings->ReleaseHelper();
    settings->volumeMode = 0;
}
