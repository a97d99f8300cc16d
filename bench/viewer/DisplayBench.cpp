// The display's speed goals. (1) A window change of a 512 x 512 signed CT frame drawn into a
// 1024 x 1024 RGB32 tile with bilinear scaling (the display table, then the renderer), beside
// dcmimgle doing the same (setWindow on a bilinearly scaled 1024 x 1024 image and its 8-bit output
// data; its output is not even turned into RGB32). (2) Window/level drags from the renderer's
// cache: a 2 x 2 layout of 512 x 512 tiles, and a 2500 x 3000 CR frame into a 1000 x 1200 tile,
// each as one re-render of everything on the screen; items per second are frames per second; the
// CR drag beside dcmimgle's on the frame scaled to the tile once (setWindow and its 8-bit output
// data of the scaled image, a step of its drag).
#include <benchmark/benchmark.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "korvia/dsx/FakeDSXHeader.h"
#include "korvia/graycurves/GrayCurves.h"
#include "korvia/viewer/DIMPLRenderer.h"

using namespace korvia::viewer;

namespace {

// dcmimgle's interpolation codes: 1 is its pbmplus scaler, 3 its bilinear magnification, the
// interpolation the renderer's tile uses here.
constexpr int kDcmimgleBilinear = 3;

// 12 bits stored, signed: HU + 1024 moved into the signed range, a body in air with noise.
std::vector<std::int16_t> Frame(int columns, int rows) {
    std::vector<std::int16_t> pixels(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    std::uint32_t seed = 7;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            seed = seed * 1103515245u + 12345u;
            const double r = std::hypot(x - columns / 2.0, y - rows / 2.0) / columns;
            int v = r > 0.45 ? -1000 : static_cast<int>(40 + 300 * std::cos(r * 20)) + static_cast<int>((seed >> 25) & 63) - 32;
            v += 1024 - 2048;
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(x)] =
                static_cast<std::int16_t>(v < -2048 ? -2048 : v > 2047 ? 2047 : v);
        }
    return pixels;
}

std::u16string Document() {
    return xmlutil::StringToWstring(
        "<GreyscalePipeline><Modality><LUT><Curve name=\"M\"><CurveType>DICOMModality</CurveType></Curve></LUT>"
        "</Modality><VOI><LUT><Curve name=\"W\"><CurveType>Linear</CurveType><CurveParam>1</CurveParam>"
        "<CurveParam>0</CurveParam><CurveParam>400</CurveParam><CurveParam>40</CurveParam></Curve></LUT></VOI>"
        "<Presentation><LUT><Curve name=\"I\"><CurveType>Identity</CurveType></Curve></LUT></Presentation>"
        "</GreyscalePipeline>");
}

struct Display {
    std::vector<std::int16_t> pixels;
    korvia::dsx::FakeDSXHeader header;
    std::unique_ptr<CGrayscalePipeline> pipeline;
    std::vector<unsigned char> table = std::vector<unsigned char>(4096);
    PixelBufferDesc source;
    Display(int columns, int rows) : pixels(Frame(columns, rows)) {
        header.SetText(DSXMakeTag(0x0028, 0x1053), "1");
        header.SetText(DSXMakeTag(0x0028, 0x1052), "1024");
        pipeline = std::make_unique<CGrayscalePipeline>(Document(), "", &header);
        pipeline->CreatePipeline(0, 4095, 255, nullptr);
        pipeline->SetZAZAVBias(2048);
        source.rows = rows;
        source.columns = columns;
        source.rowStride = columns * 2;
        source.bitsAllocated = 16;
        source.bitsStored = 12;
        source.pixelRepresentation = 1;
        source.pixels = reinterpret_cast<unsigned char*>(pixels.data());
    }
    std::optional<CDisplayRamp> ramp;
    // The table of a new window; with `computed`, also the ramp standing for it, as the viewer's
    // image makes them.
    void Window(int width, bool computed = false) {
        pipeline->SetWindowWidthCentre(width, 40);
        pipeline->CalculateLUT(table.data(), 4095);
        ramp.reset();
        if (computed) {
            ramp = pipeline->Ramp(4095);
            if (ramp && !ramp->Fit(table.data(), 0, 4095)) ramp.reset();
        }
    }
};

struct Screen {
    int width, height;
    std::vector<unsigned char> pixels;
    Screen(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {}
    PixelBufferDesc Desc() {
        PixelBufferDesc d;
        d.rows = height;
        d.columns = width;
        d.rowStride = width * 4;
        d.bitsAllocated = d.bitsStored = 32;
        d.colourKind = 1;
        d.pixels = pixels.data();
        return d;
    }
};

CSliceGeometry Tile(RECT tile, const unsigned char* table, const CDisplayRamp* ramp = nullptr) {
    CSliceGeometry g;
    g.tile = tile;
    g.interpolation = 1;
    g.displayLUT = table;
    g.displayRamp = ramp;
    g.rowDirection = CVector(1, 0, 0);
    g.columnDirection = CVector(0, 1, 0);
    return g;
}

void BM_Korvia_CT512_Into1024_RGB32_Bilinear(benchmark::State& state) {
    Display d(512, 512);
    Screen screen(1024, 1024);
    CDIMPLRenderer renderer;
    int width = 400;
    for (auto _ : state) {
        d.Window(width);
        width = width == 400 ? 401 : 400;
        CSliceGeometry g = Tile({0, 0, 1024, 1024}, d.table.data());
        benchmark::DoNotOptimize(renderer.Render(g, d.source, screen.Desc()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// A 12-bit signed frame as dcmimgle reads it.
struct DcmimgleFrame {
    DcmDataset dataset;
    std::unique_ptr<DicomImage> image;
    DcmimgleFrame(int columns, int rows) {
        std::vector<std::int16_t> pixels = Frame(columns, rows);
        dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
        dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        dataset.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
        dataset.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns));
        dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
        dataset.putAndInsertUint16(DCM_BitsStored, 12);
        dataset.putAndInsertUint16(DCM_HighBit, 11);
        dataset.putAndInsertUint16(DCM_PixelRepresentation, 1);
        dataset.putAndInsertString(DCM_RescaleSlope, "1");
        dataset.putAndInsertString(DCM_RescaleIntercept, "1024");
        std::vector<Uint16> words(pixels.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) words[i] = static_cast<Uint16>(pixels[i]) & 0x0FFF;
        dataset.putAndInsertUint16Array(DCM_PixelData, words.data(), static_cast<unsigned long>(words.size()));
        image = std::make_unique<DicomImage>(&dataset, EXS_LittleEndianExplicit);
    }
};

void BM_Dcmimgle_CT512_Into1024_Bilinear(benchmark::State& state) {
    DcmimgleFrame frame(512, 512);
    DicomImage& image = *frame.image;
    if (image.getStatus() != EIS_Normal) {
        state.SkipWithError(DicomImage::getString(image.getStatus()));
        return;
    }
    double width = 400;
    for (auto _ : state) {
        std::unique_ptr<DicomImage> scaled(image.createScaledImage(1024UL, 1024UL, kDcmimgleBilinear));
        scaled->setWindow(40, width);
        width = width == 400 ? 401 : 400;
        benchmark::DoNotOptimize(scaled->getOutputData(8));
    }
    state.SetItemsProcessed(state.iterations());
}

// dcmimgle's drag step on the CR frame: the frame scaled to the tile once (its cache), then a new
// window and the 8-bit output of the scaled image.
void BM_Dcmimgle_Drag_CR2500x3000_Into1000x1200(benchmark::State& state) {
    DcmimgleFrame frame(2500, 3000);
    if (frame.image->getStatus() != EIS_Normal) {
        state.SkipWithError(DicomImage::getString(frame.image->getStatus()));
        return;
    }
    std::unique_ptr<DicomImage> scaled(frame.image->createScaledImage(1000UL, 1200UL, kDcmimgleBilinear));
    double width = 400;
    for (auto _ : state) {
        scaled->setWindow(40, width);
        width = width == 400 ? 401 : 400;
        benchmark::DoNotOptimize(scaled->getOutputData(8));
    }
    state.SetItemsProcessed(state.iterations());
}

// Window/level drag: every tile re-rendered from the renderer's cache with a new table.
// With `computed`, the display values are computed by the window's ramp rather than looked up.
void Drag(benchmark::State& state, int columns, int rows, std::vector<RECT> tiles, int screenWidth, int screenHeight,
          bool computed) {
    Display d(columns, rows);
    Screen screen(screenWidth, screenHeight);
    CDIMPLRenderer renderer;
    std::vector<std::unique_ptr<RenderCache>> caches(tiles.size());
    d.Window(400);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        CSliceGeometry g = Tile(tiles[i], d.table.data());
        g.cacheSlot = &caches[i];
        g.cacheMode = 1;
        renderer.Render(g, d.source, screen.Desc());
    }
    int width = 400;
    for (auto _ : state) {
        d.Window(width, computed);
        if (computed && !d.ramp) state.SkipWithError("no ramp");
        width = width == 400 ? 401 : 400;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            CSliceGeometry g = Tile(tiles[i], d.table.data(), d.ramp ? &*d.ramp : nullptr);
            g.cacheSlot = &caches[i];
            g.cacheMode = 2;
            benchmark::DoNotOptimize(renderer.Render(g, d.source, screen.Desc()));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Korvia_Drag_2x2_512Tiles(benchmark::State& state) {
    Drag(state, 512, 512, {{0, 0, 512, 512}, {512, 0, 1024, 512}, {0, 512, 512, 1024}, {512, 512, 1024, 1024}}, 1024, 1024,
         state.range(0) != 0);
}

void BM_Korvia_Drag_CR2500x3000_Into1000x1200(benchmark::State& state) {
    Drag(state, 2500, 3000, {{0, 0, 1000, 1200}}, 1000, 1200, state.range(0) != 0);
}

// The first draw of the CR frame (resampling included), for scale.
void BM_Korvia_Full_CR2500x3000_Into1000x1200(benchmark::State& state) {
    Display d(2500, 3000);
    Screen screen(1000, 1200);
    CDIMPLRenderer renderer;
    d.Window(400);
    for (auto _ : state) {
        CSliceGeometry g = Tile({0, 0, 1000, 1200}, d.table.data());
        benchmark::DoNotOptimize(renderer.Render(g, d.source, screen.Desc()));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Korvia_CT512_Into1024_RGB32_Bilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dcmimgle_CT512_Into1024_Bilinear)->Unit(benchmark::kMillisecond);
// 0: through the table, 1: computed by the window's ramp (the viewer's path for a linear window)
BENCHMARK(BM_Korvia_Drag_2x2_512Tiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Korvia_Drag_CR2500x3000_Into1000x1200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dcmimgle_Drag_CR2500x3000_Into1000x1200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Korvia_Full_CR2500x3000_Into1000x1200)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
