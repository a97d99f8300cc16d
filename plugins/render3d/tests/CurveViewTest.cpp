// The editors' histogram view: import, window, zoom and pan, and the picture.
#include <gtest/gtest.h>

#include "CurveView.h"

using namespace korvia::render3d;

namespace {

// Feeds flat synthetic histograms to CTransferCurveView and checks which values it shows, where
// zooming and panning stop, and which pixels it paints. Source gives a half-open range from first
// to first + count with equal bars. Open then sets the context, frame size and histogram, and the
// tests read the resulting window back through the view's own getters.
CValueHistogram Source(int first, int count, float value = 1.0f) {
    CValueHistogram h;
    h.firstValue = first;
    h.endValue = first + count;
    h.peakCount = value;
    for (int i = 0; i < count; ++i) h.Append(value);
    return h;
}

// Each test declares its histogram before the view, so the pointer passed here outlives the view.
void Open(CTransferCurveView& v, int width, int height, const CValueHistogram& source) {
    v.valueOffset = 0;
    v.SetPresetContext(PresetContext{});
    v.Attach(width, height);
    v.SetHistogram(&source);
}

}  // namespace

TEST(Render3DCurveView, OpensOnAnEighthAndZoomsOutToTheWholeRange) {
    CValueHistogram source = Source(0, 4096);
    CTransferCurveView v;
    Open(v, 354, 100, source);
    // An eighth of 4096 values is 512; centred on 2048, the window starts at 2048 - 256 = 1792.
    EXPECT_EQ(v.VisibleCount(), 512);
    EXPECT_EQ(v.Centre(), 2048);
    EXPECT_EQ(v.GetLeftValue(), 2048 - 256);
    // The guard ends the loop after 99 steps, so a zoom that never reaches its limit fails the
    // checks below instead of hanging.
    int guard = 0;
    while (v.CanZoomOut() && ++guard < 100) v.ZoomOut();
    EXPECT_EQ(v.VisibleCount(), 4096);
    EXPECT_EQ(v.Centre(), 2048);
    EXPECT_FALSE(v.CanZoomOut());
}

TEST(Render3DCurveView, FewValuesShowOnePerPixelAndZoomInRefuses) {
    CValueHistogram source = Source(0, 100, 2.0f);
    CTransferCurveView v;
    Open(v, 354, 100, source);
    // One value per pixel is the finest scale, so the 354 columns span 354 values although only
    // 100 exist.
    EXPECT_FLOAT_EQ(v.ValuesPerPixel(), 1.0f);
    EXPECT_EQ(v.VisibleCount(), 354);
    EXPECT_EQ(v.ZoomIn(), kFail);
    EXPECT_FALSE(v.CanZoomIn());
}

TEST(Render3DCurveView, PanningStopsAtBothEnds) {
    CValueHistogram source = Source(0, 4096);
    CTransferCurveView v;
    Open(v, 354, 100, source);
    for (int i = 0; i < 50; ++i) v.PanLeft();
    EXPECT_GE(v.GetLeftValue(), 0);
    EXPECT_FALSE(v.CanPanLeft());
    for (int i = 0; i < 50; ++i) v.PanRight();
    EXPECT_LE(v.GetRightValue(), 4096);
    EXPECT_FALSE(v.CanPanRight());
}

TEST(Render3DCurveView, GrayBarsFollowTheWindow) {
    CValueHistogram source = Source(-500, 1000);
    CTransferCurveView v;
    Open(v, 100, 50, source);
    v.SetColorMode(0);
    v.SetGrayWindow(400, 40);
    // show the whole range: column x stands for value -500 + 10 x
    while (v.CanZoomOut()) v.ZoomOut();
    // The range of 1000 values over 100 columns puts -300 in column 20. Every count equals the
    // peak, so a bar is expected at row 45 in each column.
    auto barAt = [&](int value) { return v.PixelAt((value + 500) / 10, 50 - 5); };
    EXPECT_EQ(barAt(-300), 0xFF606060u);  // outside the window
    // A width of 400 about 40 covers -160 to 240.
    EXPECT_EQ(barAt(-160) & 0xFFu, 0u);   // its lower end: black
    EXPECT_EQ(barAt(240) & 0xFFu, 255u);  // its upper end: white
    // A negative width keeps the same two ends but reverses the ramp, so -160 turns from black to
    // white.
    v.SetGrayWindow(-400, 40);
    EXPECT_EQ(barAt(-160) & 0xFFu, 255u);
}

TEST(Render3DCurveView, TinyFramesAndEmptyHistogramsDrawSafely) {
    // grid spacing stays at least one row; a zero peak draws no bars
    CValueHistogram flat = Source(0, 50, 0.0f);
    CTransferCurveView v;
    Open(v, 6, 6, flat);
    std::vector<std::uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_EQ(v.Paint(pixels, w, h), 0);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(v.PixelAt(0, 5), 0x7F7F7F7Fu);
    CTransferCurveView none;
    EXPECT_EQ(none.Attach(0, 0), kFail);
    EXPECT_EQ(none.Paint(pixels, w, h), kFail);
}

TEST(Render3DCurveView, ImportConvertsStoredToModalityValues) {
    CValueHistogram stored = Source(32768 - 1024, 2048);
    CTransferCurveView v;
    PresetContext ct;
    ct.isSigned = 1, ct.slope = 1, ct.intercept = 0;
    v.SetPresetContext(ct);
    v.valueOffset = 0;
    ASSERT_EQ(v.CopyFrom(&stored), 1);
    // Stored 31744 less the signed offset 32768 gives -1024; the end value shifts alike, so the
    // size stays 2048.
    EXPECT_EQ(v.firstValue, -1024);
    EXPECT_EQ(v.endValue, 1024);
    EXPECT_EQ(v.GetSize(), 2048);
    EXPECT_EQ(v.CopyFrom(nullptr), 0);
}
