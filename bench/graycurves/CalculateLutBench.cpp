// What one window/level drag costs: rebuilding the display table for 65,536 inputs; and turning a
// 512 x 512 CT frame of 12 or 16 stored bits, signed or unsigned, into 8-bit display values after a
// window change on the viewer's own path (the image's SetVOILUTTable, as its drawing calls it at
// every step of a drag, then the frame through the image's ramp or table, the renderer's table
// pass), beside dcmimgle doing the same to the same frame (setWindow, then its 8-bit output data).
// The table alone over the stored range, or over the held range only, is timed beside. And the
// pipeline each image makes at its first drawing, with its display table made or shared.
#include "korvia/dsx/FakeDSXHeader.h"
#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/DIMPLRenderer.h"
#include "korvia/viewer/Image.h"
#include "korvia/graycurves/GrayCurves.h"

#include <benchmark/benchmark.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <optional>
#include <vector>

namespace {

std::u16string Document(const std::string& voi) {
    return xmlutil::StringToWstring(
        "<GreyscalePipeline><Modality><LUT><Curve name=\"M\"><CurveType>DICOMModality</CurveType></Curve></LUT>"
        "</Modality><VOI><LUT>" + voi + "</LUT></VOI><Presentation><LUT><Curve name=\"I\"><CurveType>Identity"
        "</CurveType></Curve></LUT></Presentation></GreyscalePipeline>");
}

void Run(benchmark::State& state, const std::string& voi, int function) {
    korvia::dsx::FakeDSXHeader h;
    h.SetText(DSXMakeTag(0x0028, 0x1053), "1");
    h.SetText(DSXMakeTag(0x0028, 0x1052), "-1024");
    CGrayscalePipeline p(Document(voi), "", &h);
    p.CreatePipeline(function, 65535, 255, nullptr);
    std::vector<unsigned char> table(65536);
    int width = 400;
    for (auto _ : state) {
        p.SetWindowWidthCentre(width, 40);
        width = width == 400 ? 401 : 400;
        benchmark::DoNotOptimize(p.CalculateLUT(table.data(), 65535));
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}

const std::string kWindow = "<Curve name=\"W\"><CurveType>Linear</CurveType><CurveParam>1</CurveParam>"
                            "<CurveParam>0</CurveParam><CurveParam>400</CurveParam><CurveParam>40</CurveParam></Curve>";

// A CT image's header and the process's built-in curve document (the DICOM curves of the header).
void CtHeader(korvia::dsx::FakeDSXHeader& h) {
    h.SetText(DSXMakeTag(0x0008, 0x0060), "CT");
    h.SetText(DSXMakeTag(0x0028, 0x1053), "1");
    h.SetText(DSXMakeTag(0x0028, 0x1052), "-1024");
    h.SetText(DSXMakeTag(0x0028, 0x1051), "400");
    h.SetText(DSXMakeTag(0x0028, 0x1050), "40");
}

const std::u16string& BuiltInDocument() {
    static const std::u16string document = xmlutil::StringToWstring(
        "<?xml version=\"1.0\"?><GreyscalePipeline>"
        "<Modality><LUT><Curve name=\"DCM\"><CurveType>DICOMModality</CurveType></Curve></LUT></Modality>"
        "<VOI><LUT><Curve name=\"DCM\"><CurveType>DICOMVOI</CurveType></Curve></LUT></VOI>"
        "<Presentation><LUT><Curve name=\"DCM\"><CurveType>Identity</CurveType></Curve></LUT></Presentation>"
        "</GreyscalePipeline>");
    return document;
}

// What each image's first drawing costs the curve manager: a new pipeline from the process's curve
// document and its stages chosen.
void BM_PipelineForEachImage(benchmark::State& state) {
    korvia::dsx::FakeDSXHeader h;
    CtHeader(h);
    for (auto _ : state) {
        CGrayscalePipeline p(BuiltInDocument(), "", &h);
        benchmark::DoNotOptimize(p.CreatePipeline(0, 4095, 255, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}

// And with its 12-bit display table: made for each image (0), or the one the series' images share (1).
void BM_TableForEachImage(benchmark::State& state) {
    korvia::dsx::FakeDSXHeader h;
    CtHeader(h);
    std::vector<unsigned char> table(4096);
    for (auto _ : state) {
        CGrayscalePipeline p(BuiltInDocument(), "", &h);
        p.CreatePipeline(0, 4095, 255, nullptr);
        if (state.range(0) == 0) {
            p.CalculateLUT(table.data(), 4095);
        } else {
            const auto shared = p.SharedLUT(4095);
            std::copy(shared->begin(), shared->end(), table.begin());
        }
        benchmark::DoNotOptimize(table.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Linear(benchmark::State& s) { Run(s, kWindow, 0); }
void BM_Sigmoid(benchmark::State& s) { Run(s, kWindow, 1); }
void BM_Misometric(benchmark::State& s) { Run(s, kWindow, 2); }

constexpr int kSide = 512;

// A signed CT slice in Bits Stored bits: air around a body with noise (Hounsfield units after the
// rescale intercept of -1024).
std::vector<int16_t> MakeSlice(int bitsStored) {
    std::vector<int16_t> pixels(kSide * kSide);
    uint32_t seed = 7;
    int low = -(1 << (bitsStored - 1));
    int high = (1 << (bitsStored - 1)) - 1;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            seed = seed * 1103515245u + 12345u;
            double r = std::hypot(x - kSide / 2.0, y - kSide / 2.0) / kSide;
            int v = r > 0.45 ? -1000 : int(40 + 300 * std::cos(r * 20)) + int((seed >> 25) & 63) - 32;
            v += 1024 - (1 << (bitsStored - 1));  // stored = HU + 1024, moved into the signed range
            pixels[y * kSide + x] = static_cast<int16_t>(v < low ? low : v > high ? high : v);
        }
    return pixels;
}

// The table alone for each window step: over the stored range, or over the values the frame
// holds (the bias moves signed values to indexes from 0), then one pass over the frame through it.
void TableOnly(benchmark::State& state, int bitsStored, bool heldOnly) {
    std::vector<int16_t> pixels = MakeSlice(bitsStored);
    const int bias = 1 << (bitsStored - 1);
    const int last = (1 << bitsStored) - 1;
    korvia::dsx::FakeDSXHeader h;
    h.SetText(DSXMakeTag(0x0028, 0x1053), "1");
    h.SetText(DSXMakeTag(0x0028, 0x1052), std::to_string(-1024 + bias));
    CGrayscalePipeline p(Document(kWindow), "", &h);
    p.CreatePipeline(0, last, 255, nullptr);
    p.SetZAZAVBias(bias);
    std::vector<unsigned char> table(std::size_t(last) + 1);
    std::vector<unsigned char> out(pixels.size());
    const auto [low, high] = std::minmax_element(pixels.begin(), pixels.end());
    const int first = heldOnly ? *low + bias : 0, lastMade = heldOnly ? *high + bias : last;
    int width = 400;
    for (auto _ : state) {
        p.SetWindowWidthCentre(width, 40);
        width = width == 400 ? 401 : 400;
        p.CalculateLUT(table.data(), first, lastMade);
        CGrayscalePipeline::ApplyLUT(table.data(), bias, pixels.data(), pixels.size(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(pixels.size()));
}

// The frame as the image receives it from its data source: masked to its stored bits, signed
// values moved up by half their range (the source's value bias).
// Both kinds hold HU + 1024 there: a signed file stores it less half (its intercept says so), an
// unsigned one as it is.
std::vector<uint16_t> StoredWords(int bitsStored) {
    const std::vector<int16_t> pixels = MakeSlice(bitsStored);
    const int half = 1 << (bitsStored - 1);
    std::vector<uint16_t> words(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) words[i] = uint16_t(pixels[i] + half);
    return words;
}

// The viewer's path: a CImage of the frame (its header from a data source, the pixels handed to it
// as a load does), its SetVOILUTTable at each step as the drawing calls it, then the frame's
// samples through the image's ramp (its table where it has none) into 8-bit display values, the
// renderer's table pass; or (`into32`) the whole renderer from its cache (as a drag's steps draw)
// into a 32-bit tile of the frame's size, the view's back buffer, which dcmimgle has no side of.
void Viewer(benchmark::State& state, int bitsStored, bool isSigned, bool into32) {
    using namespace korvia::viewer;
    korvia::viewer::Display().messageBox = nullptr;  // the missing curve document is logged only
    korvia::dsx::FakeDSXSource source;
    korvia::dsx::FakeDSXFactory factory{source};
    korvia::dsx::FakeDSXHeader& h = source.AddImage("1.2", "1.2.3", "1", "CT");
    auto set = [&](unsigned short g, unsigned short e, const std::string& v) { h.SetText(DSXMakeTag(g, e), v); };
    set(0x0028, 0x0010, std::to_string(kSide));
    set(0x0028, 0x0011, std::to_string(kSide));
    set(0x0028, 0x0100, "16");
    set(0x0028, 0x0101, std::to_string(bitsStored));
    set(0x0028, 0x0102, std::to_string(bitsStored - 1));
    set(0x0028, 0x0103, isSigned ? "1" : "0");
    set(0x0028, 0x0004, "MONOCHROME2");
    set(0x0028, 0x0002, "1");
    set(0x0028, 0x1053, "1");
    const int half = 1 << (bitsStored - 1);
    set(0x0028, 0x1052, std::to_string(isSigned ? -1024 + half : -1024));
    set(0x0028, 0x1050, "40");
    set(0x0028, 0x1051, "400");
    CImage image("1", &h, 0, &factory);
    image.LoadAttributes();
    const std::vector<uint16_t> words = StoredWords(bitsStored);
    *CImage::GetPixelDataAddress(&image) = new unsigned char[words.size() * 2];
    std::memcpy(CImage::GetPixelData(&image), words.data(), words.size() * 2);

    PixelBufferDesc in;
    in.rows = in.columns = kSide;
    in.rowStride = kSide * 2;
    in.bitsAllocated = 16;
    in.bitsStored = bitsStored;
    in.pixelRepresentation = isSigned ? 1 : 0;
    in.pixels = CImage::GetPixelData(&image);
    // the view's back buffer: 32-bit colour
    std::vector<unsigned char> tile(std::size_t(kSide) * kSide * 4);
    PixelBufferDesc out;
    out.rows = out.columns = kSide;
    out.rowStride = kSide * 4;
    out.bitsAllocated = out.bitsStored = 32;
    out.colourKind = 1;
    out.pixels = tile.data();
    CDIMPLRenderer renderer;
    std::unique_ptr<RenderCache> cache;
    std::vector<unsigned char> bytes(words.size());
    const auto* stored = reinterpret_cast<const std::uint16_t*>(CImage::GetPixelData(&image));
    auto step = [&](float width, int cacheMode) {
        image.SetVOILUTTable(-1, width, 40, 0, 4.0f, 0, 0);
        if (!into32) {
            // the renderer's table pass over the frame's samples: by the ramp, else the table
            if (const CDisplayRamp* ramp = image.GetVOIRamp())
                ramp->Apply(stored, 0, words.size(), bytes.data());
            else
                CGrayscalePipeline::ApplyLUT(image.GetVOITable(), 0, stored, words.size(), bytes.data());
            return true;
        }
        CSliceGeometry g;
        g.tile = {0, 0, kSide, kSide};
        g.pixelForPixel = true;
        g.displayLUT = image.GetVOITable();
        g.displayRamp = image.GetVOIRamp();
        g.cacheSlot = &cache;
        g.cacheMode = cacheMode;
        return renderer.Render(g, in, out) != 0;
    };
    // the drag's first draw fills the renderer's cache, each step draws from it, as the view does
    step(400, 1);
    float width = 400;
    for (auto _ : state) {
        width = width == 400 ? 401 : 400;
        if (!step(width, 2)) {
            state.SkipWithError("not rendered");
            break;
        }
        benchmark::DoNotOptimize(tile.data());
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(words.size()));
}

// dcmimgle on the same frame and windows: setWindow, then the 8-bit output data.
void Dcmimgle(benchmark::State& state, int bitsStored, bool isSigned) {
    const std::vector<uint16_t> stored = StoredWords(bitsStored);
    const int half = 1 << (bitsStored - 1);
    DcmDataset dataset;
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset.putAndInsertUint16(DCM_Rows, kSide);
    dataset.putAndInsertUint16(DCM_Columns, kSide);
    dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset.putAndInsertUint16(DCM_BitsStored, Uint16(bitsStored));
    dataset.putAndInsertUint16(DCM_HighBit, Uint16(bitsStored - 1));
    dataset.putAndInsertUint16(DCM_PixelRepresentation, isSigned ? 1 : 0);
    dataset.putAndInsertString(DCM_RescaleSlope, "1");
    dataset.putAndInsertString(DCM_RescaleIntercept, std::to_string(isSigned ? -1024 + half : -1024).c_str());
    // the file's words: signed values in two's complement within the stored bits
    std::vector<Uint16> words(stored.size());
    const Uint16 mask = Uint16((1u << bitsStored) - 1);
    for (std::size_t i = 0; i < stored.size(); ++i) words[i] = Uint16(isSigned ? stored[i] - half : stored[i]) & mask;
    dataset.putAndInsertUint16Array(DCM_PixelData, words.data(), unsigned(words.size()));
    DicomImage image(&dataset, EXS_LittleEndianExplicit);
    if (image.getStatus() != EIS_Normal) {
        state.SkipWithError(DicomImage::getString(image.getStatus()));
        return;
    }
    double width = 400;
    for (auto _ : state) {
        image.setWindow(40, width);
        width = width == 400 ? 401 : 400;
        benchmark::DoNotOptimize(image.getOutputData(8));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(stored.size()));
}

void BM_Table16_Stored(benchmark::State& s) { TableOnly(s, 16, false); }
void BM_Table16_Held(benchmark::State& s) { TableOnly(s, 16, true); }
// The viewer's path and dcmimgle's, signed frames and (u) unsigned ones; Into32 the renderer's.
void BM_Display12(benchmark::State& s) { Viewer(s, 12, true, false); }
void BM_Display12_dcmimgle(benchmark::State& s) { Dcmimgle(s, 12, true); }
void BM_Display12u(benchmark::State& s) { Viewer(s, 12, false, false); }
void BM_Display12u_dcmimgle(benchmark::State& s) { Dcmimgle(s, 12, false); }
void BM_Display16(benchmark::State& s) { Viewer(s, 16, true, false); }
void BM_Display16_dcmimgle(benchmark::State& s) { Dcmimgle(s, 16, true); }
void BM_Display16u(benchmark::State& s) { Viewer(s, 16, false, false); }
void BM_Display16u_dcmimgle(benchmark::State& s) { Dcmimgle(s, 16, false); }
void BM_Display12_Into32(benchmark::State& s) { Viewer(s, 12, true, true); }
void BM_Display16_Into32(benchmark::State& s) { Viewer(s, 16, true, true); }

}  // namespace

BENCHMARK(BM_PipelineForEachImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableForEachImage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Linear);
BENCHMARK(BM_Sigmoid);
BENCHMARK(BM_Misometric);
BENCHMARK(BM_Table16_Stored)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Table16_Held)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display12_dcmimgle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display12u)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display12u_dcmimgle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display16_dcmimgle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display16u)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display16u_dcmimgle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display12_Into32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display16_Into32)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
