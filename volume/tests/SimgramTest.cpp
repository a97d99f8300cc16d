/*
 * Renders small synthetic volumes and compares tables, ray sums, whole images, slab stacks and
 * painted pixels with values that can be worked out by hand. A test builds a volume, hands its raw
 * pointer to a context, sets mode and window, and then either walks single rays or renders a full
 * projection into m_image. Switches and results are read and written directly as fields. The
 * volume is declared before the context in every test, so it outlives the context that points to
 * it. The render thread tests add a window that records messages and can hold the thread at a
 * known point.
 */
#include "korvia/volume/SimgramContext.h"

#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/volume/ImagePainter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <vector>

#include "TestVolumes.h"

namespace {

// Reaches the protected walk of the projections.
class Simgram : public CkvSimgramContext {
public:
    using CkvSimgramContext::CkvSimgramContext;
    using CkvSimgramContext::GenerateProjection;
    using CkvSimgramContext::LineX;
    using CkvSimgramContext::StereoProjection;
};

// Copies the picture out, so two renders can be compared with ==. A render must have filled
// m_image first; the cast keeps the product of rows and width out of int arithmetic.
std::vector<std::uint32_t> Image(const CkvSimgramContext& c) {
    return {c.m_image.get(), c.m_image.get() + static_cast<std::size_t>(c.m_imageRows) * c.m_imageWidth};
}

}  // namespace

TEST(SimgramTable, SignedCtWindowMapsTheLevelToMidGreyAndKeepsTheWindowOpenBounds) {
    auto v = voltest::MakeVolume(4, 4, 4, 1.0, 1.0, [](unsigned, unsigned, unsigned) { return 0; });
    v->m_signed = 1;
    v->m_refSlope = 1.0f;
    v->m_refIntercept = -1024.0f;
    Simgram c(v.get(), CkvRect{0, 0, 100, 100});
    c.SetMIPMode(1);
    c.SetWindowLevel(400, 40);
    const std::uint32_t* t = c.MipTable();
    // The table is indexed by stored value. Level 40 is stored as 40 + 1024 + 32768 = 33832: the
    // intercept is taken off and the signed offset added. A width of 400 then puts the edges at
    // 33632 and 34032. The exact result would be 127.5, so the single precision factor decides
    // between 127 and 128.
    EXPECT_EQ(t[33832], 127u);  // 255/400 held in single precision gives 127.4999976
    EXPECT_EQ(t[33632], 0u);
    // One step inside the window gives 255/400 = 0.64, which is above 0 only because entries are
    // rounded and not cut off. One step below the upper edge gives 254.4, hence 254.
    EXPECT_GT(t[33633], 0u);
    EXPECT_EQ(t[34032], 255u);
    EXPECT_LT(t[34031], 255u);

    // Super black: 5 above the lower edge is 3.19 (black), 30 above is 19.
    c.SetSuperBlackMode(1);
    // The detour through 0, 0 makes the next call a real change of window. Repeating 400, 40 at
    // once would keep the table built without super black.
    c.SetWindowLevel(0, 0);
    c.SetWindowLevel(400, 40);
    EXPECT_EQ(t[33632 + 5], 0u);
    EXPECT_EQ(t[33632 + 30], 19u);
    // Super black alone does not count as a change.
    c.SetSuperBlackMode(0);
    c.SetWindowLevel(400, 40);
    // Still the entry of the super black table; a rebuild would have put 3 here.
    EXPECT_EQ(t[33632 + 5], 0u);
}

TEST(SimgramTable, BuildsOnFirstCallModeSwitchAndAboveWindowBlack) {
    auto v = voltest::MakeVolume(4, 4, 4, 1.0, 1.0, [](unsigned, unsigned, unsigned) { return 0; });
    Simgram c(v.get(), CkvRect{0, 0, 100, 100});
    c.SetWindowLevel(4095, 2047);  // the stored defaults: still built
    // Comparing only with the stored window would skip this call and leave the tables unbuilt, so
    // the first call has to build even when nothing differs.
    EXPECT_EQ(c.SummedTable()[4094], 50225998u);  // 255^3.2
    EXPECT_GT(c.SummedTable()[2047], 0u);

    c.SetMIPMode(1);
    // With exponent 1 the top entry is the plain grey value 255; the summed table above raises the
    // same 255 to the power 3.2.
    EXPECT_EQ(c.m_forwardExponent, 1.0);
    EXPECT_EQ(c.MipTable()[4094], 255u);
    c.MipTable();
    c.SetMIPMode(1);  // no change
    EXPECT_EQ(c.m_windowWidth, 4095);

    // A window of 100 around 1000 spans 950 to 1050, so 900 lies below it and 1100 above. Both
    // have to stay black with either value of invert, which must not turn the outside white, while
    // the centre stays lit.
    for (int invert : {0, 1}) {
        c.SetInvert(invert);
        c.m_aboveWindowBlack = 1;
        c.SetWindowLevel(100, 1000);
        EXPECT_EQ(c.MipTable()[900], 0u) << invert;
        EXPECT_EQ(c.MipTable()[1100], 0u) << invert;
        EXPECT_GT(c.MipTable()[1000], 0u) << invert;
    }
}

TEST(SimgramWalk, AxisRaysSampleHalfTheSegmentPerCursorAndShortSegmentsGiveZero) {
    auto v = voltest::MakeVolume(16, 4, 4, 1.0, 1.0, [](unsigned, unsigned, unsigned) { return 3000; });
    Simgram c(v.get(), CkvRect{0, 0, 100, 100});
    c.SetMIPMode(1);
    c.SetWindowLevel(1000, 500);  // 3000 lies above: 255
    const std::uint16_t* vox = v->m_voxels.get();
    // The first six numbers are the two ends of the segment, here x from 0 to 10 at y = z = 1. 16
    // and 64 are the distances in voxels from row to row and from slice to slice in this 16 x 4 x
    // 4 block. The next two calls use lengths of 1 and 0, and return 0 although every voxel is
    // bright.
    EXPECT_EQ(c.LineX(0, 1, 1, 10, 1, 1, 1, 0, 0, 16, 64, vox, 1), 255);
    EXPECT_EQ(c.LineX(0, 1, 1, 1, 1, 1, 1, 0, 0, 16, 64, vox, 1), 0);
    EXPECT_EQ(c.LineX(3, 1, 1, 3, 1, 1, 1, 0, 0, 16, 64, vox, 1), 0);
    c.SetMIPMode(0);
    // Widened to 64 bits so that the expected total is not computed modulo 2^32.
    const std::int64_t t = c.SummedTable()[3000];
    EXPECT_EQ(c.LineX(0, 1, 1, 10, 1, 1, 1, 0, 0, 16, 64, vox, 0), 10 * t);  // 5 steps, 2 voxels each
}

TEST(SimgramProjection, MipOfOneBrightVoxelLightsOnePixel) {
    auto v = voltest::MakeVolume(16, 16, 16, 1.0, 1.0,
                                 [](unsigned x, unsigned y, unsigned z) { return x == 5 && y == 9 && z == 2 ? 4000 : 0; });
    Simgram c(v.get(), CkvRect{0, 0, 200, 200});
    c.SetMIPMode(1);
    c.SetWindowLevel(2000, 1000);
    ASSERT_EQ(c.GenerateProjection(1, 0), 1);
    // With a width divisible by 4, the rows of an 8-bit bitmap end on a four-byte boundary without
    // padding.
    EXPECT_EQ(c.m_imageWidth % 4, 0);
    EXPECT_EQ(c.IsProjectionReady(), 1);
    EXPECT_EQ(c.m_fullQuality, 1);
    int lit = 0;
    // The window runs from 0 to 2000, so the voxel of 4000 becomes 255 and the rest 0. A count of
    // exactly one shows that the voxel is neither skipped between rays nor spread at full
    // brightness over neighbouring pixels.
    for (std::uint32_t p : Image(c)) lit += p == 255;
    EXPECT_EQ(lit, 1);
    EXPECT_EQ(c.m_maxRawValue, 0u);  // MIP images keep their table values
}

TEST(SimgramProjection, SummedBlackWindowGivesAZeroImage) {
    auto v = voltest::MakeVolume(16, 16, 16, 1.0, 1.0, [](unsigned, unsigned, unsigned) { return 100; });
    Simgram c(v.get(), CkvRect{0, 0, 200, 200});
    // The window covers 4950 to 5050, far above the voxels of 100, so each ray adds up zeros. The
    // largest sum is then 0, the case in which scaling by the maximum has no usable divisor.
    c.SetWindowLevel(100, 5000);
    ASSERT_EQ(c.GenerateProjection(1, 0), 1);
    EXPECT_EQ(c.m_maxRawValue, 0u);
    for (std::uint32_t p : Image(c)) ASSERT_EQ(p, 0u);
}

// The slice-by-slice sweep of axis-parallel rays, and any number of row workers, give exactly the
// picture of walking each ray on its own.
TEST(SimgramProjection, SweepAndWorkersRenderTheSamePictureAsSingleRayWalks) {
    // The fixed seed gives the same volume on every run. Random voxels make a shift by a single
    // voxel visible, which a smooth volume could hide.
    std::mt19937 random(7);
    auto v = voltest::MakeVolume(40, 36, 30, 1.0, 1.5, [&](unsigned, unsigned, unsigned) { return random() % 4096; });
    // x and y go to the rotation setters. With 0 and 90 as the only values, the rays stay parallel
    // to a volume axis, as the sweep requires.
    struct View {
        int x, y, mip, step;
        bool cropped = false;  // a crop box with fractional faces inside the volume
    };
    for (View view : {View{0, 0, 1, 1}, View{0, 0, 0, 1}, View{0, 90, 1, 1}, View{90, 0, 0, 1}, View{0, 0, 1, 2},
                      View{0, 90, 0, 3}, View{0, 0, 0, 3}, View{0, 0, 1, 1, true}, View{0, 90, 0, 1, true},
                      View{90, 0, 1, 2, true}}) {
        Simgram walk(v.get(), CkvRect{0, 0, 200, 200});
        walk.SetXRotation(view.x);
        walk.SetYRotation(view.y);
        walk.SetMIPMode(view.mip);
        walk.SetWindowLevel(3000, 1800);
        if (view.cropped) {
            // The insets differ on each side and axis, so mixed-up axes, or a rounding of the
            // faces done in only one of the two paths, would change the picture.
            const float in[3] = {3.5f, 2.25f, 4.75f}, out[3] = {6.25f, 1.5f, 3.0f};
            for (int i = 0; i < 3; ++i) {
                walk.m_cropMin[i] = walk.m_boxMin[i] + in[i];
                walk.m_cropMax[i] = walk.m_boxMax[i] - out[i];
            }
        }
        // The reference picture: no sweep and a single worker, so each ray is walked on its own.
        walk.m_alignedSweep = 0;
        walk.m_renderWorkers = 1;
        ASSERT_EQ(walk.GenerateProjection(view.step, 0), 1);
        // The copy brings the view and window but no image. The crop planes are then set by hand
        // so that both boxes agree, and the two render switches are set after the copy so that
        // they differ from those of walk.
        Simgram sweep(walk, 0);
        std::copy(walk.m_cropMin, walk.m_cropMin + 3, sweep.m_cropMin);
        std::copy(walk.m_cropMax, walk.m_cropMax + 3, sweep.m_cropMax);
        sweep.m_alignedSweep = 1;
        sweep.m_renderWorkers = 3;
        ASSERT_EQ(sweep.GenerateProjection(view.step, 0), 1);
        // Image returns a flat vector in which, say, 4 x 8 and 8 x 4 pixels have the same length,
        // so the dimensions are compared first.
        ASSERT_EQ(sweep.m_imageWidth, walk.m_imageWidth);
        ASSERT_EQ(sweep.m_imageRows, walk.m_imageRows);
        EXPECT_EQ(Image(sweep), Image(walk)) << view.x << " " << view.y << " mip " << view.mip << " step " << view.step;
        // Guards against two equal but black pictures. MIP renders leave the maximum at 0, so 1 is
        // added for them and the check applies only to summed views.
        EXPECT_GT(walk.m_maxRawValue + (view.mip ? 1u : 0u), 0u);
    }
}

TEST(SimgramProjection, StereoPairFillsBlueAndRedNormalisedTo255) {
    auto v = voltest::MakeVolume(24, 24, 24, 1.0, 1.0,
                                 [](unsigned x, unsigned y, unsigned z) { return (x + y + z) % 7 == 0 ? 3000 : 200; });
    Simgram c(v.get(), CkvRect{0, 0, 200, 200});
    c.SetMIPMode(1);
    c.SetWindowLevel(3000, 1500);
    c.m_stereo = 1;
    ASSERT_EQ(c.StereoProjection(1, 0), 1);
    std::uint32_t blue = 0, red = 0, green = 0;
    for (std::uint32_t p : Image(c)) {
        // Blue lies in bits 0 to 7, green in 8 to 15 and red in 16 to 23. For blue and red the
        // maximum is enough, but green is OR-ed together, so one stray bit in one pixel fails the
        // test.
        blue = std::max(blue, p & 0xFF);
        green |= p >> 8 & 0xFF;
        red = std::max(red, p >> 16 & 0xFF);
    }
    EXPECT_EQ(blue, 255u);
    EXPECT_EQ(red, 255u);
    EXPECT_EQ(green, 0u);
}

namespace {

// Records the render thread's messages; can hold the thread inside its first progress message.
class Window : public IkvNotifyWindow {
public:
    // Runs on the render side. The message is stored and announced before the possible hold, so a
    // waiting test sees it even while the thread is held. The wait gives up the mutex, which lets
    // WaitHeld and Release get in.
    void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::unique_lock lock(mutex_);
        messages.push_back({message, wParam, lParam});
        changed_.notify_all();
        if (message == kvProjectionProgressMessage && hold_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !hold_; });
        }
    }
    // Takes no lock, so call it before RenderInBackground starts the thread. held_ is not cleared
    // again, so WaitHeld serves one hold per window.
    void Hold() { hold_ = true; }
    void WaitHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    // Returns false after 60 seconds, so a missing message fails the test and does not hang it.
    bool WaitFor(unsigned message) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return Count(message) > 0; });
    }
    // Takes no lock because WaitFor calls it with the mutex held, and locking a std::mutex twice
    // on one thread is undefined. Other callers must first make sure that the render thread has
    // ended.
    int Count(unsigned message) const {
        int n = 0;
        for (const auto& m : messages) n += m.message == message;
        return n;
    }
    struct Message {
        unsigned message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    std::vector<Message> messages;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool held_ = false;
};

std::unique_ptr<CkvVolume> TallVolume() {
    return voltest::MakeVolume(64, 64, 64, 1.0, 1.0, [](unsigned x, unsigned y, unsigned z) { return (x * y + z) % 4000; });
}

}  // namespace

TEST(SimgramRenderThread, FinishedRenderIsReadyAndPostsOnce) {
    auto v = TallVolume();
    // Declared before the context and so destroyed after it. The context's destructor waits for
    // the thread, so the window is still there for the last message.
    Window window;
    Simgram c(v.get(), CkvRect{0, 0, 200, 200});
    c.SetWindowLevel(3000, 1500);
    c.RenderInBackground(&window);
    ASSERT_TRUE(window.WaitFor(kvProjectionReadyMessage));
    // Waits for the thread to end, so the message list can be read below without a lock. Ending a
    // finished render must not take back its ready state.
    c.KillRenderThread(1);
    EXPECT_EQ(c.IsProjectionReady(), 1);
    EXPECT_EQ(window.Count(kvProjectionReadyMessage), 1);
    // The context travels in lParam with the ready message, whose wParam is 0, but in wParam with
    // the progress messages.
    for (const auto& m : window.messages) {
        if (m.message == kvProjectionReadyMessage) {
            EXPECT_EQ(m.wParam, 0u);
            EXPECT_EQ(m.lParam, reinterpret_cast<std::intptr_t>(&c));
        } else {
            EXPECT_EQ(m.wParam, reinterpret_cast<std::uintptr_t>(&c));
        }
    }
    EXPECT_GT(window.Count(kvProjectionProgressMessage), 0);  // one after every 21 rows
}

TEST(SimgramRenderThread, AbortKeepsThePreviousImageAndPostsNoReady) {
    auto v = TallVolume();
    Window window;
    Simgram c(v.get(), CkvRect{0, 0, 200, 200});
    c.SetWindowLevel(3000, 1500);
    // With one worker, holding the progress message holds the whole render; with more, other rows
    // could go on meanwhile.
    c.m_renderWorkers = 1;
    window.Hold();
    c.RenderInBackground(&window);
    window.WaitHeld();
    // Kept to show that the second call starts nothing. Replacing a std::thread that is still
    // joinable would end the program.
    std::thread* first = c.m_renderThread.get();
    c.RenderInBackground(&window);  // already rendering: the same thread
    EXPECT_EQ(c.m_renderThread.get(), first);
    // Must not wait here: the thread is held until Release below, so KillRenderThread(1) would
    // block for good.
    c.KillRenderThread(0);  // returns at once
    EXPECT_EQ(c.IsProjectionReady(), 0);
    window.Release();
    c.KillRenderThread(1);
    EXPECT_EQ(c.IsProjectionReady(), 0);
    EXPECT_EQ(c.m_rendering.load(), 0);
    EXPECT_EQ(window.Count(kvProjectionReadyMessage), 0);
    // Nothing was rendered before, so the previous image is none at all; the partly drawn one must
    // not be put in its place.
    EXPECT_EQ(c.m_image, nullptr);
    // The request has to be used up, or the next render would stop as soon as it starts.
    EXPECT_EQ(c.m_abort.load(), 0);

    // A render after the abort runs to the end.
    window.messages.clear();
    // The old messages were cleared first, so only this render can satisfy the wait.
    c.RenderInBackground(&window);
    ASSERT_TRUE(window.WaitFor(kvProjectionReadyMessage));
}

TEST(SimgramRenderThread, DestroyingDuringARenderWaitsForTheThread) {
    auto v = TallVolume();
    Window window;
    auto c = std::make_unique<Simgram>(v.get(), CkvRect{0, 0, 200, 200});
    c->m_renderWorkers = 1;
    window.Hold();
    c->RenderInBackground(&window);
    window.WaitHeld();
    // reset() empties the unique_ptr before it deletes the object, so the helper thread needs its
    // own pointer to read m_abort.
    Simgram* raw = c.get();
    // Let the thread go on only once the destructor has asked it to stop.
    std::thread releaser([&] {
        while (!raw->m_abort) std::this_thread::yield();
        // The object is still alive here: its destructor waits for the render thread, and that
        // thread stays held until this call.
        window.Release();
    });
    c.reset();
    releaser.join();
    EXPECT_EQ(window.Count(kvProjectionReadyMessage), 0);
}

// Fixture with one bright column along z at x = 3, y = 4, whose values rise from 1000 to 1039, so
// a maximum tells how deep the slabs reached. The slab limit is read from a text setting, which
// SetMax writes.
class SimgramSlabs : public ::testing::Test {
protected:
    korvia::test::TempRoot root;
    std::unique_ptr<CkvVolume> volume = voltest::MakeVolume(
        32, 32, 40, 1.0, 1.0, [](unsigned x, unsigned y, unsigned z) { return x == 3 && y == 4 ? 1000 + z : 0; });
    void SetUp() override { volume->m_sourceSlices = 40; }
    // ASSERT_TRUE leaves only this helper when it fails, not the calling test.
    void SetMax(const char* text) {
        auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                         "Software\\Korvia Medical\\Korvia\\Settings");
        ASSERT_TRUE(key);
        key->SetString("Max Slabs", text);
    }
};

TEST_F(SimgramSlabs, CountFollowsTheViewingAngle) {
    struct Case {
        int y, slabs;
    };
    // The counts fit 40 + 20 * a / 90, cut to a whole number, with a the angle from the nearer of
    // 0 and 180. 3 gives 40.67, so 40; 45 gives 50; 175 has a = 5 and gives 41.1, so 41.
    for (Case k : {Case{0, 40}, Case{3, 40}, Case{90, 60}, Case{45, 50}, Case{175, 41}}) {
        Simgram c(volume.get(), CkvRect{0, 0, 200, 200});
        c.SetXRotation(180);  // back to 0 from the context's half turn
        c.SetYRotation(k.y);
        ASSERT_NE(c.GetSlabbedVolume(0, 1), nullptr) << k.y;
        EXPECT_EQ(c.m_slabCount, k.slabs) << k.y;
    }
}

TEST_F(SimgramSlabs, StackHoldsRawMaximaAndIsKeptUntilARebuild) {
    Simgram c(volume.get(), CkvRect{0, 0, 200, 200});
    unsigned short* stack = c.GetSlabbedVolume(0, 0);
    ASSERT_NE(stack, nullptr);
    // With 0 as second argument the stack already built is handed out again; the context keeps it,
    // and the test does not free it.
    EXPECT_EQ(c.GetSlabbedVolume(0, 0), stack);
    std::uint16_t top = 0;
    const std::size_t n = static_cast<std::size_t>(c.m_slabCount) * c.m_slabRows * c.m_slabColumns;
    for (std::size_t i = 0; i < n; ++i) top = std::max(top, stack[i]);
    // The highest voxel is 1000 + 39 = 1039, which a maximum cannot exceed. The lower bound leaves
    // room for samples that miss the last few slices.
    EXPECT_GE(top, 1030);  // raw stored values, no window
    EXPECT_LE(top, 1039);
    EXPECT_DOUBLE_EQ(c.m_progress.load(), 100.0);
}

TEST_F(SimgramSlabs, OneSlabSpansTheDepthAndAValueWithoutDigitsGivesNone) {
    SetMax("1");
    Simgram c(volume.get(), CkvRect{0, 0, 200, 200});
    c.SetXRotation(180);
    c.SetYRotation(90);
    ASSERT_NE(c.GetSlabbedVolume(0, 1), nullptr);
    EXPECT_EQ(c.m_slabCount, 1);
    std::uint16_t top = 0;
    // With one slab, rows times columns is the whole stack.
    for (int i = 0; i < c.m_slabRows * c.m_slabColumns; ++i) top = std::max(top, c.m_slabVolume[i]);
    EXPECT_GT(top, 0);

    SetMax("many");
    // The 1 asks for a rebuild, so the new setting is read and the stack from above is not
    // returned.
    EXPECT_EQ(c.GetSlabbedVolume(0, 1), nullptr);
    EXPECT_EQ(c.m_slabCount, 0);
}

TEST(SimgramCrop, DragsStopAtTheVolumeAndOneUnitFromTheOppositePlane) {
    auto v = voltest::MakeVolume(32, 32, 32, 1.0, 1.0, [](unsigned, unsigned, unsigned) { return 0; });
    Simgram c(v.get(), CkvRect{0, 0, 200, 200});
    EXPECT_EQ(c.IsCropped(), 0);
    c.m_selectedCropPlane = 1;  // +X
    c.MoveCropPlane(-20, 0);
    EXPECT_EQ(c.IsCropped(), 1);
    EXPECT_LT(c.m_cropMax[0], c.m_boxMax[0]);
    c.MoveCropPlane(100000, 0);
    // A plane dragged too far is set to the limit itself, so exact float comparison works here and
    // for the lower limit below.
    EXPECT_EQ(c.m_cropMax[0], c.m_boxMax[0]);
    c.MoveCropPlane(-100000, 0);
    EXPECT_EQ(c.m_cropMax[0], c.m_cropMin[0] + 1.0f);
    // 0 means that no plane is selected, and a drag then moves nothing.
    c.m_selectedCropPlane = 0;
    const float before = c.m_cropMax[0];
    c.MoveCropPlane(50, 50);
    EXPECT_EQ(c.m_cropMax[0], before);
}

TEST(SimgramCrop, AnEdgeHitSelectsTheFaceAcrossIt) {
    auto v = voltest::MakeVolume(32, 32, 32, 1.0, 1.0, [](unsigned, unsigned, unsigned) { return 0; });
    Simgram c(v.get(), CkvRect{0, 0, 400, 400});
    c.SetYRotation(30);
    c.SetXRotation(25);
    // Runs after both rotations, so the edge ends read below belong to this view.
    c.ProjectBoundingBox(c.m_T, 1);
    // The two faces that meet at each edge, in the order of m_cropEdges. Each face from 1 to 6
    // appears four times, and the pairs 1 and 6, 2 and 4, 3 and 5 lie opposite each other and
    // share no edge.
    static constexpr int kFaces[12][2] = {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 5}, {2, 3},
                                          {3, 4}, {4, 5}, {2, 6}, {3, 6}, {4, 6}, {5, 6}};
    int hits = 0;
    for (int e = 0; e < 12; ++e) {
        const auto& l = c.m_cropEdges[e];
        if (!l.visible) continue;
        CkvPoint device;
        // The middle of an edge is farthest from its corners, where several edges come within the
        // tolerance of 5.
        c.Projection2DC(CkvPoint{(l.startX + l.endX) / 2, (l.startY + l.endY) / 2}, device);
        const unsigned face = c.IsOverCropLine(device, 5);
        if (!face) continue;
        ++hits;
        const int a = kFaces[e][0], b = kFaces[e][1];
        EXPECT_TRUE(static_cast<int>(face) == a || static_cast<int>(face) == b) << e;
        // The face returned is one of the pair and the selected plane is the other, so a hit on
        // edge 0 that returns 1 selects 2.
        EXPECT_EQ(c.m_selectedCropPlane, static_cast<int>(face) == a ? b : a) << e;
    }
    // Hidden edges and misses are skipped above, so without this the loop could pass without
    // testing anything.
    EXPECT_GT(hits, 0);
}

namespace {

// Notes each target rectangle and the latest header, then lets the base class draw, so a test can
// check both the placement and the resulting pixels.
class BitmapRecorder : public CkvImagePainter {
public:
    using CkvImagePainter::CkvImagePainter;
    void DrawBitmap(const CkvBitmapInfo& h, const std::uint8_t* bits, const CkvRect& s, const CkvRect& t) override {
        targets.push_back(t);
        header = h;
        CkvImagePainter::DrawBitmap(h, bits, s, t);
    }
    std::vector<CkvRect> targets;
    CkvBitmapInfo header;
};

// Each pixel holds its column number, so a grey value on screen tells which image column landed
// there. The crop box is switched off to keep its lines out of the sampled pixels.
void Gradient(CkvSimgramContext& c) {
    c.m_halfCanvas = 128;
    c.m_imageWidth = c.m_imageRows = 128;
    c.m_image.reset(new std::uint32_t[128 * 128]);
    for (int r = 0; r < 128; ++r)
        for (int col = 0; col < 128; ++col) c.m_image[r * 128 + col] = static_cast<std::uint32_t>(col);
    c.m_drawCropBox = 0;
}

}  // namespace

TEST(SimgramDisplay, FitsTheImageAndCutsTheZoomedOverflow) {
    auto v = voltest::MakeVolume(8, 8, 8, 1.0, 1.0, [](unsigned, unsigned, unsigned) { return 0; });
    Simgram c(v.get(), CkvRect{0, 0, 200, 200});
    Gradient(c);
    BitmapRecorder direct(200, 200);
    c.Display(&direct, 1, 1);
    ASSERT_EQ(direct.targets.size(), 1u);
    // The canvas of 2 * 128 = 256 is fitted to 200 pixels, so the 128 wide image takes 100,
    // centred from 50 to 150. Pixel 149 shows column 99 * 1.28 = 126.
    EXPECT_EQ(direct.targets[0], (CkvRect{50, 50, 150, 150}));
    EXPECT_EQ(direct.header.bitCount, 8);
    EXPECT_EQ(direct.header.palette.size(), 256u);
    EXPECT_EQ(direct.Pixel(49, 60), 0u);
    EXPECT_EQ(direct.Pixel(149, 60) & 0xFF, 126u);

    c.SetZoom(4.0f);
    BitmapRecorder zoomed(200, 200);
    c.Display(&zoomed, 1, 0);  // through the off-screen picture
    ASSERT_EQ(zoomed.targets.size(), 1u);
    // At zoom 4 the image would be 400 wide, from -100 to 300. Cutting 100 on each side leaves
    // columns 32 to 95 for the 200 visible pixels.
    EXPECT_EQ(zoomed.targets[0], (CkvRect{0, 0, 200, 200}));
    EXPECT_EQ(zoomed.Pixel(0, 100) & 0xFF, 32u);  // a quarter cut on each side
    EXPECT_EQ(zoomed.Pixel(199, 100) & 0xFF, 95u);
}

TEST(SimgramDisplay, ProgressBarAndVanillaBlack) {
    auto v = voltest::MakeVolume(8, 8, 8, 1.0, 1.0, [](unsigned, unsigned, unsigned) { return 0; });
    Simgram c(v.get(), CkvRect{0, 0, 640, 480});
    CkvImagePainter bar(640, 480);
    // 150 of 100 must fill the bar without running over its frame, which spans 256 to 383, a fifth
    // of the width in the middle.
    c.DrawProgressBar(&bar, 150, 100, 0x0000FF00, 0x00008000, "", 1);
    EXPECT_EQ(bar.Pixel(256, 455), 0x008000u);  // frame
    EXPECT_EQ(bar.Pixel(383, 455), 0x008000u);
    EXPECT_EQ(bar.Pixel(380, 455), 0x00FF00u);  // filled to the end
    EXPECT_EQ(bar.Pixel(255, 455), 0u);
    CkvImagePainter none(640, 480);
    // A total of 0 has no fraction to show, so nothing is drawn, not even the frame.
    c.DrawProgressBar(&none, 50, 0, 0x0000FF00, 0x00008000, "", 1);
    for (std::uint32_t p : none.Pixels()) ASSERT_EQ(p, 0u);

    c.m_imageWidth = c.m_imageRows = 16;
    c.m_image.reset(new std::uint32_t[256]());
    c.m_vanillaDisplay = 1;
    // Starts white, so black everywhere proves that Display painted the whole surface and not just
    // the area of the image.
    CkvImagePainter white(640, 480, 0xFFFFFF);
    c.Display(&white, 1, 0);
    for (std::uint32_t p : white.Pixels()) ASSERT_EQ(p, 0u);
}

TEST(SimgramContext, CopyTakesViewAndSwitchesButNoBuffers) {
    auto v = voltest::MakeVolume(16, 16, 16, 1.0, 1.0, [](unsigned x, unsigned, unsigned) { return x * 100; });
    Simgram c(v.get(), CkvRect{0, 0, 200, 200});
    c.SetYRotation(30);
    c.SetMIPMode(1);
    c.SetWindowLevel(800, 600);
    c.m_superBlack = 1;
    c.m_stereoPivot = 4.0f;
    // Rendered before copying, so that the empty image of the copy below means something.
    ASSERT_EQ(c.GenerateProjection(1, 0), 1);
    Simgram copy(c, 0);
    EXPECT_EQ(copy.GetYRotation(), 30);
    EXPECT_EQ(copy.GetMIPMode(), 1);
    EXPECT_EQ(copy.m_windowWidth, 800);
    EXPECT_EQ(copy.m_superBlack, 1);
    EXPECT_EQ(copy.m_stereoPivot, 4.0f);
    EXPECT_EQ(copy.m_image, nullptr);
    // Each context has a table of its own, so a new window in one leaves the other alone. Entry
    // 700 lies inside the window of 200 to 1000, so the equality below does not come from
    // clamping.
    EXPECT_NE(copy.MipTable(), c.MipTable());
    EXPECT_EQ(copy.MipTable()[700], c.MipTable()[700]);
    EXPECT_EQ(copy.m_drawCropBox, 1);
}
