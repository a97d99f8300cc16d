// The renderer's state with a stand-in device.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "Renderer.h"
#include "RendererLog.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"

using namespace korvia::render3d;

namespace {

// Runs CKorviaD3DRender against a device that paints nothing, counts calls and returns preset
// answers, so the counters tell whether a frame was really drawn. WithDevice installs a maker,
// Initialize obtains the FakeDevice through it, and the test then steers that same object through
// `last` while the renderer uses it. The WithDevice therefore has to exist before Initialize, and
// `last` stays null until then. Tests that need no drawing leave both out and check the renderer's
// state alone.
struct FakeDevice : RenderDevice {
    int* frames;
    int cropResult = kCropNotHandled, cropCalls = 0;
    // a device that can be lost: what the next tests and resets report, and what was done
    std::int32_t level = 0, resetResult = 0;
    bool restoreWorks = true;
    int releases = 0, resets = 0, restores = 0;
    std::int32_t TestCooperativeLevel() override { return level; }
    std::int32_t Reset() override {
        ++resets;
        // After a reset that succeeds the next level test reports 0; after a failed one the level
        // stays as the test set it, so the renderer meets the same state again.
        if (resetResult == 0) level = 0;
        return resetResult;
    }
    bool ReleaseDeviceObjects() override {
        ++releases;
        return true;
    }
    bool RestoreDeviceObjects() override {
        ++restores;
        return restoreWorks;
    }
    int CropMouseEvent(const CropMouse&) override {
        ++cropCalls;
        return cropResult;
    }
    explicit FakeDevice(int* f) : frames(f) {}
    std::int32_t Create(ViewHandle view) override { return view ? 0 : kFail; }
    bool SupportsVolumeShading() const override { return true; }
    int MaxVolumeExtent() const override { return 512; }
    std::uint64_t AvailableTextureMemory() const override { return 1 << 20; }
    bool LoadVolume(CKorviaVolumeData&, const CKorvia3DBox&, bool, ProgressSink*) override { return true; }
    std::int32_t DrawFrame(const FrameRequest&) override {
        ++*frames;
        return 0;
    }
    std::int32_t ReadFrame(std::uint32_t* pixels, int width, int height) override {
        // One recognisable colour: a test that finds it in its buffer knows the picture was read
        // from the device. The buffer must hold width * height entries.
        std::fill(pixels, pixels + width * height, 0xFF00FF00u);
        return 0;
    }
};

// Keeps the maker installed for one test. The lambda holds `this`, so the destructor has to take
// the maker out; otherwise a later Initialize would write through a dead object.
struct WithDevice {
    int frames = 0;
    FakeDevice* last = nullptr;
    WithDevice() {
        SetRenderDeviceMaker([this] {
            auto d = std::make_unique<FakeDevice>(&frames);
            // Taken before ownership leaves with the return; the pointer does not keep the device
            // alive.
            last = d.get();
            return d;
        });
    }
    ~WithDevice() { SetRenderDeviceMaker(nullptr); }
};

}  // namespace

TEST(Render3DRenderer, InitializeSetsTheDefaultWindowsAndTheExtent) {
    WithDevice device;
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(7), 0);
    EXPECT_EQ(r.IsSupported(), 1);
    EXPECT_EQ(r.MaxVolumeExtent(), 256);
    int w, c;
    r.GetWindowLevel(w, c);
    EXPECT_EQ(w, 768);
    EXPECT_EQ(c, 1558);
    r.GetOpacityWindow(w, c);
    EXPECT_EQ(w, 768);
    EXPECT_EQ(c, 1558);
    EXPECT_EQ(r.GetAvailableTextureMemory(), 1u << 20);
}

TEST(Render3DRenderer, SettersMarkAFrameOnlyOnChange) {
    CKorviaD3DRender r;
    // A new renderer may already want a frame, so the mark is cleared to show what the next setter
    // alone does.
    r.ClearNeedRender();
    r.SetWindowLevel(400, 40);
    EXPECT_TRUE(r.NeedRender());
    r.ClearNeedRender();
    r.SetWindowLevel(400, 40);
    EXPECT_FALSE(r.NeedRender());
    r.SetZoom(0.01f);
    EXPECT_FLOAT_EQ(r.GetZoom(), 0.05f);
}

TEST(Render3DRenderer, SlabIsClampedToThePlanes) {
    CKorviaD3DRender r;
    r.SetSlab(5, 3);  // no texture manager: nothing changes
    RenderViewState s;
    r.GetViewState(s);
    EXPECT_EQ(s.slabFirst, 0);
    // With 40 planes the first plane may be 0 to 39, so -5 becomes 0 and 100 becomes 39. A count
    // of 0 becomes 1, but a count of 3 starting at plane 39 is kept and not cut at the last plane.
    r.SetSlabPlaneCount(40);
    r.SetSlab(-5, 0);
    r.GetViewState(s);
    EXPECT_EQ(s.slabFirst, 0);
    EXPECT_EQ(s.slabCount, 1);
    r.SetSlab(100, 3);
    r.GetViewState(s);
    EXPECT_EQ(s.slabFirst, 39);
    EXPECT_EQ(s.slabCount, 3);
}

TEST(Render3DRenderer, SlabViewIsUsableAgainAfterTheFrameThatTookAChange) {
    WithDevice device;
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(7), 0);
    r.SetRenderMethod(2);
    EXPECT_FALSE(r.ViewUnchanged());
    r.Render(0);
    EXPECT_TRUE(r.ViewUnchanged());
    r.SetZoom(3.0f);
    EXPECT_FALSE(r.ViewUnchanged());
    r.Render(0);
    EXPECT_TRUE(r.ViewUnchanged());
    EXPECT_EQ(device.frames, 2);
}

TEST(Render3DRenderer, ColourModeTableFollowsTheBandsAndTheStudyContext) {
    CKorviaD3DRender r;
    PresetContext ct;
    ct.modality = "CT", ct.isSigned = 1, ct.intercept = -1024;
    // Context, editor type, method and bands are all set before a device exists; the first Render
    // after Initialize must still build the table from them.
    r.SetPresetContext(ct);
    r.SetEditorType(1);
    r.SetRenderMethod(1);
    r.SetColorBands({MakeBand(0, 0, 128, 0, 100, 50, 0)});
    WithDevice device;
    ASSERT_EQ(r.Initialize(7), 0);
    r.Render(0);
    // The table is indexed by stored value, so 50 has to go through ValueToStored with the same
    // context. Inside the band it gets opacity 127, while -10 gets 0.
    int stored = static_cast<int>(ValueToStored(ct, 50));
    EXPECT_EQ(r.Table().plane(3)[stored], 127);
    EXPECT_EQ(r.Table().plane(3)[static_cast<int>(ValueToStored(ct, -10))], 0);
}

TEST(Render3DRenderer, LoadVolumeBuildsBothVolumesAndTheBox) {
    WithDevice device;
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(7), 0);
    std::vector<std::vector<std::uint16_t>> buffers(4, std::vector<std::uint16_t>(32 * 32, 100));
    // The slices point into `buffers` and `list` points into `slices`; both vectors are sized up
    // front, so no growth moves what is pointed at.
    std::vector<VolumeSlice> slices(4);
    std::vector<VolumeSlice*> list;
    for (int i = 0; i < 4; ++i) {
        slices[static_cast<std::size_t>(i)].pixels = buffers[static_cast<std::size_t>(i)].data();
        slices[static_cast<std::size_t>(i)].position = static_cast<float>(i);
        slices[static_cast<std::size_t>(i)].columns = slices[static_cast<std::size_t>(i)].rows = 32;
        list.push_back(&slices[static_cast<std::size_t>(i)]);
    }
    ASSERT_EQ(r.LoadVolume(list, 16), 0);
    EXPECT_FALSE(r.VolumeBox().invalid);
    EXPECT_FLOAT_EQ(r.VolumeBox().xmax, 0.2f);
    EXPECT_EQ(r.FullVolume().SizeZ(), 4);
    std::vector<VolumeSlice*> one(list.begin(), list.begin() + 1);
    EXPECT_EQ(r.LoadVolume(one, 16), kFail);
    EXPECT_GT(r.GetRequiredTextureMemory(list, 16), 399216u);
}

TEST(Render3DRenderer, OffscreenImageOnlyInParameterOne) {
    WithDevice device;
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(7), 0);
    std::vector<std::uint32_t> pixels(16 * 16, 0);
    EXPECT_EQ(r.GetRenderImage(pixels.data(), 16, 16, 0), kFail);
    r.SetRenderParameter(1);
    EXPECT_EQ(r.GetRenderImage(pixels.data(), 16, 16, 0), 0);
    EXPECT_EQ(pixels[0], 0xFF00FF00u);
}

TEST(Render3DRenderer, CropMouseReachesTheDeviceOnlyInACropMode) {
    WithDevice device;
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(7), 0);
    ASSERT_NE(device.last, nullptr);
    r.SetCropMode(0);
    r.ClearNeedRender();
    // The two calls answer in opposite senses: CropMouseDown gives 1 for a press that was taken,
    // CropDrag gives 0 for a drag that was taken. Mode 0 takes neither, hence 0 here and 1 on the
    // next line.
    EXPECT_EQ(r.CropMouseDown({10, 10}), 0);
    EXPECT_EQ(r.CropDrag({12, 10}, {10, 10}), 1);
    EXPECT_EQ(device.last->cropCalls, 0);
    EXPECT_FALSE(r.NeedRender());
    r.SetCropMode(3);
    r.ClearNeedRender();
    // a press on empty space: not taken, no frame
    EXPECT_EQ(r.CropMouseDown({10, 10}), 0);
    EXPECT_FALSE(r.NeedRender());
    struct Case {
        int result, drag;
        bool render;
    } cases[] = {{kCropHandled, 0, false}, {kCropMoved, 0, true}, {kCropNotHandled, 1, false}};
    // kCropHandled takes the drag without a new frame, kCropMoved takes it and asks for one, and
    // kCropNotHandled leaves it to the caller.
    for (const Case& c : cases) {
        device.last->cropResult = c.result;
        r.ClearNeedRender();
        EXPECT_EQ(r.CropDrag({12, 10}, {10, 10}), c.drag) << c.result;
        EXPECT_EQ(r.NeedRender(), c.render) << c.result;
    }
    // a press on a face changes the highlight: a frame
    device.last->cropResult = kCropHandled;
    r.ClearNeedRender();
    EXPECT_EQ(r.CropMouseDown({10, 10}), 1);
    EXPECT_TRUE(r.NeedRender());
}

TEST(Render3DRenderer, LostDeviceDrawsNothingUntilItIsResetAndRestored) {
    korvia::test::TempRoot root;
    const std::string folder = root.path().string() + "/";
    auto settings = *korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                           "Software\\Korvia Medical\\Korvia\\Settings");
    settings.SetDword("D3D Logging", 1);
    settings.SetString("Log Dir", folder);
    WithDevice device;
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(7), 0);
    FakeDevice& d = *device.last;
    r.SetRenderParameter(1);
    std::vector<std::uint32_t> pixels(16, 0x12345678u);
    // lost: no frame, no picture, nothing released; the next frame tests again
    d.level = kDeviceLost;
    // A lost device is no error to Render, which gives 0 without drawing, but a picture request
    // has to report kFail and leave the caller's pixels as they were.
    EXPECT_EQ(r.Render(0), 0);
    EXPECT_EQ(r.GetRenderImage(pixels.data(), 4, 4, 0), kFail);
    EXPECT_EQ(pixels[0], 0x12345678u);
    EXPECT_EQ(device.frames, 0);
    EXPECT_EQ(d.releases + d.resets, 0);
    // can be reset, but the reset fails: released, not restored, still no frame
    struct Failure {
        std::int32_t code;
    } failures[] = {{kOutOfVideoMemory}, {kOutOfMemory}, {kInvalidCall}, {kFail}, {1}};
    // The positive code 1 must count as a failed reset too, so testing for negative codes would
    // not be enough.
    for (const Failure& f : failures) {
        d.level = kDeviceNotReset, d.resetResult = f.code;
        const int releases = d.releases;
        EXPECT_EQ(r.Render(0), 0);
        EXPECT_EQ(device.frames, 0) << f.code;
        EXPECT_EQ(d.releases, releases + 1) << f.code;
        EXPECT_EQ(d.restores, 0) << f.code;
    }
    // reset works but the objects cannot be made again: still no frame
    d.resetResult = 0, d.restoreWorks = false;
    // The fake's Reset sets the level back to 0 here, so the failing restore is what holds the
    // frame back.
    EXPECT_EQ(r.Render(0), 0);
    EXPECT_EQ(device.frames, 0);
    EXPECT_FALSE(r.DeviceRestored());
    // back: the same call draws, and frames go on as before
    d.level = kDeviceNotReset, d.restoreWorks = true;
    r.ClearNeedRender();
    EXPECT_EQ(r.Render(0), 0);
    EXPECT_EQ(device.frames, 1);
    EXPECT_FALSE(r.DeviceRestored());  // the frame took it
    // the view did not change since that frame: the picture is taken from it
    EXPECT_EQ(r.GetRenderImage(pixels.data(), 4, 4, 0), 0);
    EXPECT_EQ(pixels[0], 0xFF00FF00u);
    EXPECT_EQ(device.frames, 1);
    // the log is the process's one: its lines are checked when this test opened it
    if (RendererLog().Path() != folder + "KorviaD3D.log") return;
    std::ifstream in(RendererLog().Path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The search is exact, so the spellings and capitals here have to stay in step with the texts
    // the renderer logs.
    for (const char* line : {"Cann't TestCooperativeLevel!", "Device Lost!", "Out of video memory!", "Out of memory!",
                             "Invalid Call!", "Unknown!", "cann't RestoreDeviceObjects!"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
}

TEST(Render3DRenderer, GrayAndOpacityRampsByStoredValue) {
    struct Case {
        int width, centre;
        PresetContext context;
        int entry, value;
    };
    PresetContext plain, ct;
    ct.intercept = -1024;
    // For signed data the expected entries lie 32768 higher: -1000 becomes 31768, and width 400
    // spans 31568 to 31968.
    PresetContext signedCt = ct;
    signedCt.isSigned = 1, signedCt.intercept = 0;
    // Width 200 at centre 100 runs from 0 to 200: entry 199 gives 199 * 255 / 200, cut to 253, and
    // 200 gives 255. A negative width turns the ramp round, so 199 gives 255 - 253 = 2. Width 0 is
    // a step at the centre. With intercept -1024, centre 1000 is entry 2024 and width 1000 spans
    // 1524 to 2524. The last two windows lie wholly outside the table.
    const Case cases[] = {
        {200, 100, plain, 0, 0},       {200, 100, plain, 199, 253},      {200, 100, plain, 200, 255},
        {200, 100, plain, 65535, 255}, {-200, 100, plain, 0, 255},       {-200, 100, plain, 100, 128},
        {-200, 100, plain, 199, 2},    {-200, 100, plain, 200, 0},       {1, 100, plain, 100, 0},
        {1, 100, plain, 101, 255},     {0, 100, plain, 99, 0},           {0, 100, plain, 100, 255},
        {1000, 1000, ct, 1523, 0},     {1000, 1000, ct, 1524, 0},        {1000, 1000, ct, 2023, 127},
        {1000, 1000, ct, 2524, 255},   {-1000, 1000, ct, 1523, 255},     {-1000, 1000, ct, 2023, 128},
        {-1000, 1000, ct, 2524, 0},    {400, -1000, signedCt, 31567, 0}, {400, -1000, signedCt, 31968, 255},
        {100, -5000, ct, 0, 255},      {100, 70000, ct, 65535, 0},
    };
    WithDevice device;
    for (const Case& c : cases) {
        CKorviaD3DRender r;
        ASSERT_EQ(r.Initialize(7), 0);
        r.SetPresetContext(c.context);
        r.SetWindowLevel(c.width, c.centre);
        r.SetOpacityWindow(c.width, c.centre);
        r.Render(0);
        for (int plane = 0; plane < 4; ++plane)
            EXPECT_EQ(r.Table().plane(plane)[c.entry], c.value)
                << c.width << "/" << c.centre << " entry " << c.entry << " plane " << plane;
    }
    // the opacity cut to a narrower display window
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(7), 0);
    // Width 0 makes the entries from 100 upwards opaque. The display window of 100 at 300 then
    // leaves 250 to 349: its lower end is kept, its upper end 350 is cut off.
    r.SetOpacityWindow(0, 100);
    r.SetWindowLevel(100, 300);
    r.SetClipToWindow(1);
    r.Render(0);
    EXPECT_EQ(r.Table().plane(3)[249], 0);
    EXPECT_EQ(r.Table().plane(3)[250], 255);
    EXPECT_EQ(r.Table().plane(3)[349], 255);
    EXPECT_EQ(r.Table().plane(3)[350], 0);
}

TEST(Render3DRenderer, AVolumeIsFittedToThePictureWidth) {
    WithDevice device;
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(7), 0);
    r.SetRenderParameter(1);
    std::vector<std::uint32_t> pixels(512 * 400, 0);
    // The picture request comes first because it gives the renderer the 512 by 400 size to which
    // the volume is then fitted.
    ASSERT_EQ(r.GetRenderImage(pixels.data(), 512, 400, 0), 0);
    std::vector<std::uint16_t> voxels(256 * 256 * 4, 100);
    ASSERT_EQ(r.SetVolumeFromBuffer(voxels.data(), 256, 256, 4, 128), 0);
    EXPECT_FLOAT_EQ(r.VolumeBox().zmax, 0.1f);
    EXPECT_FLOAT_EQ(r.GetZoom(), 0.8f);
    // taller than wide: the width rule all the same
    std::vector<std::uint16_t> tall(128 * 256 * 4, 100);
    // With half the columns y is the longer side and takes the 0.2, yet the zoom still has to come
    // out at 0.8.
    ASSERT_EQ(r.SetVolumeFromBuffer(tall.data(), 128, 256, 4, 128), 0);
    EXPECT_FLOAT_EQ(r.VolumeBox().ymax, 0.2f);
    EXPECT_FLOAT_EQ(r.GetZoom(), 0.8f);
}

TEST(Render3DRenderer, AnUnchangedViewIsNotDrawnAgain) {
    WithDevice device;
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(7), 0);
    r.SetRenderParameter(1);
    std::vector<std::uint32_t> pixels(16 * 16, 0);
    ASSERT_EQ(r.GetRenderImage(pixels.data(), 16, 16, 0), 0);
    ASSERT_EQ(device.frames, 1);
    // the same picture again: taken from the last frame
    std::fill(pixels.begin(), pixels.end(), 0u);
    ASSERT_EQ(r.GetRenderImage(pixels.data(), 16, 16, 0), 0);
    EXPECT_EQ(device.frames, 1);
    EXPECT_EQ(pixels[0], 0xFF00FF00u);
    // a quick frame and the full one after it are both drawn; so is a new size or a mirrored one
    r.Render(1);
    EXPECT_EQ(device.frames, 2);
    // Size and view are as before, but a quick frame does not serve as a picture, so a full one is
    // drawn.
    ASSERT_EQ(r.GetRenderImage(pixels.data(), 16, 16, 0), 0);
    EXPECT_EQ(device.frames, 3);
    ASSERT_EQ(r.GetRenderImage(pixels.data(), 16, 18, 0), 0);
    EXPECT_EQ(device.frames, 4);
    ASSERT_EQ(r.GetRenderImage(pixels.data(), 16, 18, 1), 0);
    EXPECT_EQ(device.frames, 5);
    // Render follows the same rule as GetRenderImage: the new zoom costs one frame, and the second
    // call draws none.
    r.SetZoom(2);
    r.Render(0);
    EXPECT_EQ(device.frames, 6);
    r.Render(0);
    EXPECT_EQ(device.frames, 6);
}
