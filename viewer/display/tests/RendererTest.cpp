#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "korvia/dsx/FakeDSXHeader.h"
#include "korvia/graycurves/GrayCurves.h"
#include "korvia/viewer/DIMPLRenderer.h"
#include "korvia/viewer/DeviceContext.h"

using namespace korvia::viewer;

namespace {

// A target bitmap, bottom-up as the renderer writes it; At reads by screen row.
struct Target {
    int width, height, bits;
    std::vector<unsigned char> pixels;
    Target(int w, int h, int b, unsigned char fill = 0x11)
        : width(w), height(h), bits(b), pixels(static_cast<std::size_t>(w * h * b / 8), fill) {}
    PixelBufferDesc Desc(bool colour = true) {
        PixelBufferDesc d;
        d.rows = height;
        d.columns = width;
        d.rowStride = width * bits / 8;
        d.bitsAllocated = d.bitsStored = bits;
        d.colourKind = colour && bits > 8 ? 1 : 0;
        d.pixels = pixels.data();
        return d;
    }
    const unsigned char* Row(int y) const { return pixels.data() + static_cast<std::size_t>((height - 1 - y) * width * bits / 8); }
    unsigned At8(int x, int y) const { return Row(y)[x]; }
    std::uint32_t At32(int x, int y) const {
        std::uint32_t v;
        std::memcpy(&v, Row(y) + 4 * x, 4);
        return v;
    }
    std::uint16_t At16(int x, int y) const {
        std::uint16_t v;
        std::memcpy(&v, Row(y) + 2 * x, 2);
        return v;
    }
};

// 8-bit grey with pixel (x, y) = x + 10 * y (mod 256).
struct Grey8 {
    int columns, rows;
    std::vector<unsigned char> pixels;
    Grey8(int c, int r) : columns(c), rows(r), pixels(static_cast<std::size_t>(c * r)) {
        for (int y = 0; y < r; ++y)
            for (int x = 0; x < c; ++x) pixels[static_cast<std::size_t>(y * c + x)] = static_cast<unsigned char>((x + 10 * y) & 0xFF);
    }
    PixelBufferDesc Desc() {
        PixelBufferDesc d;
        d.rows = rows;
        d.columns = columns;
        d.rowStride = columns;
        d.bitsAllocated = d.bitsStored = 8;
        d.pixels = pixels.data();
        return d;
    }
};

std::vector<unsigned char> Identity8() {
    std::vector<unsigned char> t(256);
    std::iota(t.begin(), t.end(), 0);
    return t;
}

// Flips (-1) and a quarter turn (rotation -1) as the image's directions give them.
void Orient(CSliceGeometry& g, int flipX, int flipY, int rotation) {
    if (rotation == 1) {
        g.rowDirection = CVector(flipX, 0, 0);
        g.columnDirection = CVector(0, flipY, 0);
    } else {
        g.rowDirection = CVector(0, -flipY, 0);
        g.columnDirection = CVector(-flipX, 0, 0);
    }
}

CSliceGeometry PixelForPixel(RECT tile, int flipX = 1, int flipY = 1, int rotation = 1) {
    CSliceGeometry g;
    g.tile = tile;
    g.pixelForPixel = true;
    g.scaled = false;
    Orient(g, flipX, flipY, rotation);
    return g;
}

}  // namespace

TEST(Renderer, PixelForPixelRectanglesCutTheHiddenColumnsAndRows) {
    Grey8 image(100, 80);
    CSliceGeometry g = PixelForPixel({0, 0, 50, 50});
    auto r = CDIMPLRenderer::ComputeRects(g, image.Desc());
    EXPECT_EQ(r.D, (RECT{-25, -15, 75, 65}));
    EXPECT_EQ(r.C, (RECT{0, 0, 50, 50}));
    EXPECT_EQ(r.S, (RECT{25, 15, 125, 95}));

    auto lut = Identity8();
    g.displayLUT = lut.data();
    Target t(50, 50, 8);
    CDIMPLRenderer renderer;
    ASSERT_EQ(renderer.Render(g, image.Desc(), t.Desc(false)), 1);
    // Screen (0, 0) shows image (25, 15): the middle of the image lies at the tile's centre.
    for (int y : {0, 7, 49})
        for (int x : {0, 13, 49}) EXPECT_EQ(t.At8(x, y), static_cast<unsigned>((x + 25 + 10 * (y + 15)) & 0xFF)) << x << "," << y;
}

TEST(Renderer, FlipsAndQuarterTurnAgreeWithTheScreenTransform) {
    // A 4 x 3 image shown pixel for pixel in a tile of its own size (turned: 3 x 4).
    Grey8 image(4, 3);
    auto lut = Identity8();
    struct Case {
        int fx, fy, rot;
        // the image pixel expected at screen (X, Y)
        std::function<std::pair<int, int>(int, int)> source;
    };
    const int W = 4, H = 3;
    const Case cases[] = {
        {1, 1, 1, [](int X, int Y) { return std::pair{X, Y}; }},
        {-1, 1, 1, [](int X, int Y) { return std::pair{W - 1 - X, Y}; }},
        {1, -1, 1, [](int X, int Y) { return std::pair{X, H - 1 - Y}; }},
        {-1, -1, 1, [](int X, int Y) { return std::pair{W - 1 - X, H - 1 - Y}; }},
        // A quarter turn as the transform makes it: screen (X, Y) = (H - 1 - y, W - 1 - x).
        {1, 1, -1, [](int X, int Y) { return std::pair{W - 1 - Y, H - 1 - X}; }},
        {-1, 1, -1, [](int X, int Y) { return std::pair{W - 1 - Y, X}; }},
        {1, -1, -1, [](int X, int Y) { return std::pair{Y, H - 1 - X}; }},
        {-1, -1, -1, [](int X, int Y) { return std::pair{Y, X}; }},
    };
    for (const Case& c : cases) {
        const int tw = c.rot == 1 ? W : H, th = c.rot == 1 ? H : W;
        CSliceGeometry g = PixelForPixel({0, 0, tw, th}, c.fx, c.fy, c.rot);
        g.displayLUT = lut.data();
        Target t(tw, th, 8);
        CDIMPLRenderer renderer;
        ASSERT_EQ(renderer.Render(g, image.Desc(), t.Desc(false)), 1);
        for (int Y = 0; Y < th; ++Y)
            for (int X = 0; X < tw; ++X) {
                auto [x, y] = c.source(X, Y);
                EXPECT_EQ(t.At8(X, Y), static_cast<unsigned>(x + 10 * y))
                    << "flip " << c.fx << "," << c.fy << " rotation " << c.rot << " at " << X << "," << Y;
            }
    }
}

namespace {

// A 16-bit CT-like frame (12 bits stored, signed) with a ramp table over its stored range; its
// samples held as the data source delivers signed ones, moved up by half their range.
struct Ct {
    int side;
    std::vector<std::uint16_t> values;
    std::vector<unsigned char> lut;
    Ct(int s) : side(s), values(static_cast<std::size_t>(s * s)), lut(4096) {
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) values[static_cast<std::size_t>(y * s + x)] = static_cast<std::uint16_t>((x * 7 + y * 13) % 4096);
        for (int i = 0; i < 4096; ++i) lut[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i / 16);
    }
    PixelBufferDesc Desc() {
        PixelBufferDesc d;
        d.rows = d.columns = side;
        d.rowStride = side * 2;
        d.bitsAllocated = 16;
        d.bitsStored = 12;
        d.pixelRepresentation = 1;
        d.pixels = reinterpret_cast<unsigned char*>(values.data());
        return d;
    }
};

}  // namespace

TEST(Renderer, SignedSamplesIndexTheTableAsTheSourceMovedThem) {
    Ct ct(8);
    ct.values[0] = -100 + 2048;  // index 1948
    ct.values[1] = 2047 + 2048;  // index 4095
    ct.values[2] = 0xF000;       // -2048 with the high bits the file may carry: index 0
    CSliceGeometry g = PixelForPixel({0, 0, 8, 8});
    g.displayLUT = ct.lut.data();
    Target t(8, 8, 32);
    CDIMPLRenderer renderer;
    ASSERT_EQ(renderer.Render(g, ct.Desc(), t.Desc()), 1);
    EXPECT_EQ(t.At32(0, 0), (1948u / 16) * 0x010101u);
    EXPECT_EQ(t.At32(1, 0), 255u * 0x010101u);
    EXPECT_EQ(t.At32(2, 0), 0u);

    // A 16-bit grey target takes the stored values without the table.
    Target raw(8, 8, 16);
    ASSERT_EQ(renderer.Render(g, ct.Desc(), raw.Desc(false)), 1);
    EXPECT_EQ(static_cast<std::int16_t>(raw.At16(0, 0)), -100);
    EXPECT_EQ(static_cast<std::int16_t>(raw.At16(1, 0)), 2047);
}

// A drag: the cached image drawn again and again into a 32-bit colour target, with and without
// the screen's inversion, gives the 24-bit target's colours every time; the cache keeps its
// samples from one step to the next.
TEST(Renderer, CachedDragStepsIntoColourMatchThePackedRenderEveryTime) {
    Ct ct(300);
    ct.values[5] = 0xF000;  // high bits the file may carry
    CSliceGeometry g;
    g.tile = {0, 0, 250, 170};
    g.zoom = 0.6;
    g.interpolation = 1;
    g.displayLUT = ct.lut.data();
    g.rowDirection = CVector(1, 0, 0);
    g.columnDirection = CVector(0, 1, 0);
    for (int inversion : {0, 1}) {
        g.screenInversion = inversion;
        CDIMPLRenderer renderer;
        Target packed(250, 170, 24, 0);
        g.cacheMode = 0;
        g.cacheSlot = nullptr;
        ASSERT_EQ(renderer.Render(g, ct.Desc(), packed.Desc()), 1);
        std::unique_ptr<RenderCache> cache;
        g.cacheSlot = &cache;
        g.cacheMode = 1;
        ASSERT_EQ(renderer.Render(g, ct.Desc(), Target(250, 170, 32).Desc()), 1);
        ASSERT_TRUE(cache);
        const std::vector<std::uint16_t> kept = cache->u16;
        g.cacheMode = 2;
        for (int step = 0; step < 2; ++step) {
            Target colour(250, 170, 32, 0);
            ASSERT_EQ(renderer.Render(g, ct.Desc(), colour.Desc()), 1);
            int wrong = 0;
            for (int y = 0; y < 170; ++y)
                for (int x = 0; x < 250; ++x) {
                    const unsigned char* p = packed.Row(y) + 3 * x;
                    const std::uint32_t want = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
                    if (colour.At32(x, y) != want && wrong++ < 3) ADD_FAILURE() << x << "," << y << ": " << colour.At32(x, y) << " not " << want;
                }
            EXPECT_EQ(wrong, 0) << "inversion " << inversion << " step " << step;
            EXPECT_EQ(cache->u16, kept) << "step " << step;
        }
    }
}

// A linear window's ramp standing for its table draws the same pixels, in a whole render (the
// table before the scale), in a drag's steps from the cache and in a scroll step's grey tile, with
// and without either inversion.
TEST(Renderer, AWindowsRampDrawsWhatItsTableDraws) {
    if (!CDisplayRamp::Available()) GTEST_SKIP() << "no vector pass on this machine";
    Ct ct(300);
    ct.values[5] = 0xF000;  // high bits the file may carry
    korvia::dsx::FakeDSXHeader h;
    h.SetText(DSXMakeTag(0x0028, 0x1053), "1");
    h.SetText(DSXMakeTag(0x0028, 0x1052), "-1024");
    CGrayscalePipeline p(xmlutil::StringToWstring(
                             "<GreyscalePipeline><Modality><LUT><Curve name=\"M\"><CurveType>DICOMModality</CurveType>"
                             "</Curve></LUT></Modality><VOI><LUT><Curve name=\"W\"><CurveType>Linear</CurveType>"
                             "<CurveParam>1</CurveParam><CurveParam>0</CurveParam><CurveParam>400</CurveParam>"
                             "<CurveParam>40</CurveParam></Curve></LUT></VOI><Presentation><LUT><Curve name=\"I\">"
                             "<CurveType>Identity</CurveType></Curve></LUT></Presentation></GreyscalePipeline>"),
                         "", &h);
    ASSERT_TRUE(p.CreatePipeline(0, 4095, 255, nullptr));
    p.SetZAZAVBias(2048);
    struct Window {
        int width, centre;
    };
    for (const Window w : {Window{400, 40}, Window{1500, -600}, Window{81, 1000}})
        for (bool invert : {false, true})
            for (int inversion : {0, 1}) {
                SCOPED_TRACE(std::to_string(w.width) + "/" + std::to_string(w.centre) + (invert ? " inverted" : "") +
                             (inversion ? " screen inverted" : ""));
                p.SetWindowWidthCentre(w.width, w.centre);
                p.SetDispLUTInvert(invert);
                std::vector<unsigned char> table(4096);
                ASSERT_TRUE(p.CalculateLUT(table.data(), 4095));
                auto ramp = p.Ramp(4095);
                ASSERT_TRUE(ramp && ramp->Fit(table.data(), 0, 4095));
                CSliceGeometry g;
                g.tile = {0, 0, 250, 170};
                g.zoom = 0.6;
                g.interpolation = 1;
                g.displayLUT = table.data();
                g.screenInversion = inversion;
                std::unique_ptr<RenderCache> tableCache, rampCache;
                Target looked(250, 170, 32), computed(250, 170, 32);
                CDIMPLRenderer renderer;
                // the whole render, then the drag's step
                for (int mode : {0, 3, 2}) {
                    g.cacheMode = mode;
                    g.displayRamp = nullptr;
                    g.cacheSlot = mode ? &tableCache : nullptr;
                    ASSERT_EQ(renderer.Render(g, ct.Desc(), looked.Desc()), 1);
                    g.displayRamp = &*ramp;
                    g.cacheSlot = mode ? &rampCache : nullptr;
                    ASSERT_EQ(renderer.Render(g, ct.Desc(), computed.Desc()), 1);
                    ASSERT_EQ(looked.pixels, computed.pixels) << "cache mode " << mode;
                }
                // a scroll step: sampled without a filter into an 8-bit grey tile, enlarged, as
                // large and shrunk, plain and mirrored
                for (double zoom : {1.9, 1.0, 0.6})
                    for (int fx : {1, -1}) {
                        CSliceGeometry step;
                        step.tile = {0, 0, 333, 301};
                        step.zoom = zoom;
                        step.displayLUT = table.data();
                        Orient(step, fx, 1, 1);
                        Target lookedStep(333, 301, 8), computedStep(333, 301, 8);
                        ASSERT_EQ(renderer.Render(step, ct.Desc(), lookedStep.Desc(false)), 1);
                        step.displayRamp = &*ramp;
                        ASSERT_EQ(renderer.Render(step, ct.Desc(), computedStep.Desc(false)), 1);
                        ASSERT_EQ(lookedStep.pixels, computedStep.pixels) << "zoom " << zoom << " flip " << fx;
                    }
            }
}

TEST(Renderer, TheCachedPassesGiveTheFullRender) {
    Ct ct(512);
    std::vector<unsigned char> plane(64 * 64, 0);
    for (int i = 0; i < 64; ++i) plane[static_cast<std::size_t>(i * 64 + i)] = 255;
    struct Case {
        int interpolation;
        double zoom;
        int panX, panY, fx, fy, rot;
    };
    // Shrinking (the scale runs before the table either way), and enlarging without filter.
    for (const Case& c : {Case{1, 1.0, 0, 0, 1, 1, 1}, Case{2, 0.7, 30, -20, -1, 1, -1}, Case{0, 2.5, -40, 25, 1, -1, 1},
                          Case{1, 0.5, 0, 0, -1, -1, -1}}) {
        CSliceGeometry g;
        g.tile = {0, 0, 600, 400};
        g.zoom = c.zoom;
        g.position = CVector(c.panX, c.panY, 0);
        g.interpolation = c.interpolation;
        g.displayLUT = ct.lut.data();
        g.overlays.push_back({64, 64, 101, 51, plane.data()});
        Orient(g, c.fx, c.fy, c.rot);
        CDIMPLRenderer renderer;
        Target full(600, 400, 32), cached(600, 400, 32);
        ASSERT_EQ(renderer.Render(g, ct.Desc(), full.Desc()), 1);
        std::unique_ptr<RenderCache> cache;
        g.cacheSlot = &cache;
        g.cacheMode = 1;
        ASSERT_EQ(renderer.Render(g, ct.Desc(), cached.Desc()), 1);
        ASSERT_TRUE(cache);
        EXPECT_EQ(cached.pixels, Target(600, 400, 32).pixels) << "pass 1 alone draws nothing";
        g.cacheMode = 2;
        ASSERT_EQ(renderer.Render(g, ct.Desc(), cached.Desc()), 1);
        EXPECT_EQ(full.pixels, cached.pixels) << "interpolation " << c.interpolation << " zoom " << c.zoom;
        // both passes in one call, then the image it kept drawn again: the overlay went on the
        // drawing, not into what the cache keeps
        Target both(600, 400, 32), again(600, 400, 32);
        std::unique_ptr<RenderCache> kept;
        g.cacheSlot = &kept;
        g.cacheMode = 3;
        ASSERT_EQ(renderer.Render(g, ct.Desc(), both.Desc()), 1);
        EXPECT_EQ(full.pixels, both.pixels);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->u16, cache->u16);
        EXPECT_EQ(kept->u8, cache->u8);
        g.cacheMode = 2;
        ASSERT_EQ(renderer.Render(g, ct.Desc(), again.Desc()), 1);
        EXPECT_EQ(full.pixels, again.pixels);
        // Something of the image and of the overlay's white diagonal was drawn.
        int white = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 600; ++x) white += full.At32(x, y) == 0xFFFFFFu;
        EXPECT_GT(white, 0);
    }
}

// A scroll step's drawing (no filter, grey into an 8-bit target) samples through the table in one
// pass: the same bytes as the stages one after another, which the cache's passes still take.
// Enlarged, shrunk, panned past the edge, flipped and turned; 12-bit signed, 8-bit and no table.
TEST(Renderer, UnfilteredGreyIntoBytesMatchesTheStagedDrawing) {
    Ct ct(300);
    Grey8 grey(200, 150);
    struct Case {
        double zoom;
        int panX, panY, fx, fy, rot;
        bool eightBit, table;
    };
    for (const Case& c : {Case{1.1, 0, 0, 1, 1, 1, false, true}, Case{2.5, -140, 95, -1, 1, -1, false, true},
                          Case{0.6, 20, -10, 1, -1, 1, false, false}, Case{3.0, 60, 0, -1, -1, 1, true, true},
                          Case{1.7, 0, -200, 1, 1, -1, true, false}}) {
        CSliceGeometry g;
        g.tile = {3, 2, 503, 352};
        g.zoom = c.zoom;
        g.position = CVector(c.panX, c.panY, 0);
        g.interpolation = 0;
        const std::vector<unsigned char> identity = Identity8();
        g.displayLUT = !c.table ? nullptr : c.eightBit ? identity.data() : ct.lut.data();
        Orient(g, c.fx, c.fy, c.rot);
        const PixelBufferDesc source = c.eightBit ? grey.Desc() : ct.Desc();
        CDIMPLRenderer renderer;
        Target once(507, 355, 8), staged(507, 355, 8);
        ASSERT_EQ(renderer.Render(g, source, once.Desc()), 1);
        std::unique_ptr<RenderCache> cache;
        g.cacheSlot = &cache;
        g.cacheMode = 3;
        ASSERT_EQ(renderer.Render(g, source, staged.Desc()), 1);
        EXPECT_EQ(once.pixels, staged.pixels) << "zoom " << c.zoom << (c.eightBit ? ", 8-bit" : ", 12-bit");
        EXPECT_NE(once.pixels, Target(507, 355, 8).pixels);
    }
}

TEST(BufferDC, FilledRectanglesAreClippedAndLandOnTheirScreenRows) {
    for (int bits : {8, 32}) {
        Target t(7, 5, bits, 0x11);
        CBufferDC dc(t.pixels.data(), 7, 5, bits);
        dc.FillSolidRect(RECT{-3, 1, 3, 3}, RGBColour(200, 100, 50));  // cut at the left edge
        dc.FillSolidRect(RECT{5, 3, 20, 20}, RGBColour(0, 0, 0));      // cut at the right and bottom
        dc.FillSolidRect(RECT{4, 0, 2, 5}, RGBColour(255, 255, 255));  // empty
        const unsigned grey = (200 * 299 + 100 * 587 + 50 * 114) / 1000;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const bool first = x < 3 && y >= 1 && y < 3, second = x >= 5 && y >= 3;
                if (bits == 8) {
                    EXPECT_EQ(t.At8(x, y), first ? grey : second ? 0u : 0x11u) << x << "," << y;
                } else {
                    EXPECT_EQ(t.At32(x, y), first ? 0x00C86432u : second ? 0u : 0x11111111u) << x << "," << y;
                }
            }
    }
}

TEST(Renderer, TargetsWithoutPixelsUnknownCacheModesAndPannedOutImages) {
    Grey8 image(16, 16);
    CSliceGeometry g;
    g.tile = {0, 0, 32, 32};
    CDIMPLRenderer renderer;
    Target t(32, 32, 32);
    PixelBufferDesc noPixels = t.Desc();
    noPixels.pixels = nullptr;
    EXPECT_EQ(renderer.Render(g, image.Desc(), noPixels), 0);

    g.cacheMode = 4;
    EXPECT_EQ(renderer.Render(g, image.Desc(), t.Desc()), 0);
    EXPECT_EQ(t.pixels, Target(32, 32, 32).pixels);

    g.cacheMode = 0;
    g.position = CVector(500, 0, 0);
    EXPECT_EQ(renderer.Render(g, image.Desc(), t.Desc()), 1);
    EXPECT_EQ(t.pixels, Target(32, 32, 32).pixels);

    // Pass 2 with no cache made by pass 1 is a failure, not a success.
    g.position = CVector(0, 0, 0);
    std::unique_ptr<RenderCache> cache;
    g.cacheSlot = &cache;
    g.cacheMode = 2;
    EXPECT_EQ(renderer.Render(g, image.Desc(), t.Desc()), 0);
}

TEST(Renderer, ColourSourcesPackAsFiveSixFiveOrEightEightEight) {
    // 2 x 1 interleaved RGB: pure red and a grey-blue.
    std::vector<unsigned char> rgb = {255, 0, 0, 16, 64, 200};
    PixelBufferDesc s;
    s.rows = 1;
    s.columns = 2;
    s.rowStride = 6;
    s.bitsAllocated = s.bitsStored = 8;
    s.colourKind = 1;
    s.pixels = rgb.data();
    CSliceGeometry g = PixelForPixel({0, 0, 2, 1});
    CDIMPLRenderer renderer;
    Target t32(2, 1, 32), t16(2, 1, 16), grey(2, 1, 8);
    ASSERT_EQ(renderer.Render(g, s, t32.Desc()), 1);
    EXPECT_EQ(t32.At32(0, 0), 0x00FF0000u);
    EXPECT_EQ(t32.At32(1, 0), 0x001040C8u);
    ASSERT_EQ(renderer.Render(g, s, t16.Desc()), 1);
    EXPECT_EQ(t16.At16(0, 0), 0xF800);
    EXPECT_EQ(t16.At16(1, 0), ((16 >> 3) << 11) | ((64 >> 2) << 5) | (200 >> 3));
    ASSERT_EQ(renderer.Render(g, s, grey.Desc(false)), 1);
    EXPECT_EQ(grey.At8(0, 0), (299u * 255 + 500) / 1000);

    // YBR_FULL is turned into RGB first: Y 128 with neutral chroma is mid grey.
    std::vector<unsigned char> ybr = {128, 128, 128, 76, 85, 255};
    s.pixels = ybr.data();
    s.colourKind = 3;
    ASSERT_EQ(renderer.Render(g, s, t32.Desc()), 1);
    EXPECT_EQ(t32.At32(0, 0), 0x00808080u);
    EXPECT_NEAR(static_cast<int>((t32.At32(1, 0) >> 16) & 0xFF), 254, 2);  // red
}

TEST(Renderer, OverlayPlanesArePlacedAtTheirOriginAndBurnedIn) {
    Grey8 image(40, 30);
    std::fill(image.pixels.begin(), image.pixels.end(), 0);
    auto lut = Identity8();
    std::vector<unsigned char> dot(2 * 2, 255);
    CSliceGeometry g = PixelForPixel({0, 0, 40, 30});
    g.displayLUT = lut.data();
    g.overlays.push_back({2, 2, 11, 21, dot.data()});  // row 11, column 21: 10 down, 20 right
    Target t(40, 30, 8);
    CDIMPLRenderer renderer;
    ASSERT_EQ(renderer.Render(g, image.Desc(), t.Desc(false)), 1);
    int set = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            if (t.At8(x, y) == 255) {
                ++set;
                EXPECT_TRUE(x >= 20 && x < 22 && y >= 10 && y < 12) << x << "," << y;
            }
    EXPECT_EQ(set, 4);

    // Origin 0 and 1 both put the first pixel at the corner.
    for (int origin : {0, 1}) {
        g.overlays = {{2, 2, origin, origin, dot.data()}};
        Target c(40, 30, 8);
        ASSERT_EQ(renderer.Render(g, image.Desc(), c.Desc(false)), 1);
        EXPECT_EQ(c.At8(0, 0), 255u);
        EXPECT_EQ(c.At8(2, 2), 0u);
    }
}

TEST(Renderer, ImageFilesRoundTripAndOtherFilesAreLeftAlone) {
    const auto dir = std::filesystem::temp_directory_path() / ("korvia-render-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A bottom-up 8 x 4 grey picture whose top row is bright.
    std::vector<unsigned char> grey(8 * 4, 10);
    for (int x = 0; x < 8; ++x) grey[static_cast<std::size_t>(3 * 8 + x)] = 240;
    PixelBufferDesc d;
    d.rows = 4;
    d.columns = 8;
    d.rowStride = 8;
    d.bitsAllocated = d.bitsStored = 8;
    d.pixels = grey.data();
    CDIMPLRenderer renderer;
    const std::string tiff = (dir / "a.tif").string(), jpeg = (dir / "a.jpg").string();
    ASSERT_EQ(renderer.SaveImage(d, tiff, 3), 1);
    ASSERT_EQ(renderer.SaveImage(d, jpeg, 2), 1);

    PixelBufferDesc back;
    ASSERT_TRUE(renderer.LoadImageFile(tiff, back));
    std::unique_ptr<unsigned char[]> owned(back.pixels);
    EXPECT_EQ(back.rows, 4);
    EXPECT_EQ(back.columns, 8);
    EXPECT_EQ(back.rowStride, 8);
    EXPECT_EQ(back.planes, 1);
    EXPECT_EQ(back.pixels[0], 240);  // files are top-down
    EXPECT_EQ(back.pixels[3 * 8], 10);

    PixelBufferDesc j;
    ASSERT_TRUE(renderer.LoadImageFile(jpeg, j));
    std::unique_ptr<unsigned char[]> ownedJ(j.pixels);
    EXPECT_NEAR(j.pixels[0], 240, 8);

    const std::string png = (dir / "a.png").string();
    std::ofstream(png, std::ios::binary) << "\x89PNG\r\n\x1a\n0000";
    PixelBufferDesc untouched;
    untouched.rows = 77;
    EXPECT_FALSE(renderer.LoadImageFile(png, untouched));
    EXPECT_EQ(untouched.rows, 77);
    EXPECT_EQ(untouched.pixels, nullptr);

    EXPECT_EQ(renderer.SaveImage(d, (dir / "no-such" / "x.jpg").string(), 2), 0);
    std::filesystem::remove_all(dir);
}
