// What one window/level drag costs: rebuilding the display table for 65,536 inputs; and turning a
// 512 x 512 signed CT frame into 8-bit display values after a window change (the table over the
// stored range, then one pass over the frame), beside dcmimgle doing the same to the same frame. And
// the pipeline each image makes at its first drawing, with its display table made or shared.
#include "korvia/dsx/FakeDSXHeader.h"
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

// Our display path: the table over the values the frame holds (known once per image; the value
// bias moves signed values to indexes from 0), then one pass over the frame: through the table,
// or (`ramp`) computed by the ramp that gives the table's bytes, checked against it each time.
void Display(benchmark::State& state, int bitsStored, bool ramp) {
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
    const int first = *low + bias, lastHeld = *high + bias;
    int width = 400;
    for (auto _ : state) {
        p.SetWindowWidthCentre(width, 40);
        width = width == 400 ? 401 : 400;
        p.CalculateLUT(table.data(), first, lastHeld);
        auto linear = ramp ? p.Ramp(last) : std::nullopt;
        if (linear && linear->Fit(table.data(), first, lastHeld))
            linear->Apply(pixels.data(), bias, pixels.size(), out.data());
        else if (ramp)
            state.SkipWithError("no ramp");
        else
            CGrayscalePipeline::ApplyLUT(table.data(), bias, pixels.data(), pixels.size(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(pixels.size()));
}

// dcmimgle on the same frame and windows: setWindow, then the 8-bit output data.
void Dcmimgle(benchmark::State& state, int bitsStored) {
    std::vector<int16_t> pixels = MakeSlice(bitsStored);
    const int bias = 1 << (bitsStored - 1);
    DcmDataset dataset;
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset.putAndInsertUint16(DCM_Rows, kSide);
    dataset.putAndInsertUint16(DCM_Columns, kSide);
    dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset.putAndInsertUint16(DCM_BitsStored, Uint16(bitsStored));
    dataset.putAndInsertUint16(DCM_HighBit, Uint16(bitsStored - 1));
    dataset.putAndInsertUint16(DCM_PixelRepresentation, 1);
    dataset.putAndInsertString(DCM_RescaleSlope, "1");
    dataset.putAndInsertString(DCM_RescaleIntercept, std::to_string(-1024 + bias).c_str());
    std::vector<Uint16> words(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) words[i] = Uint16(pixels[i]) & Uint16((1u << bitsStored) - 1);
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
    state.SetItemsProcessed(state.iterations() * int64_t(pixels.size()));
}

void BM_Display12(benchmark::State& s) { Display(s, 12, false); }
void BM_Display12_Ramp(benchmark::State& s) { Display(s, 12, true); }
void BM_Display12_dcmimgle(benchmark::State& s) { Dcmimgle(s, 12); }
void BM_Display16(benchmark::State& s) { Display(s, 16, false); }
void BM_Display16_Ramp(benchmark::State& s) { Display(s, 16, true); }
void BM_Display16_dcmimgle(benchmark::State& s) { Dcmimgle(s, 16); }

}  // namespace

BENCHMARK(BM_PipelineForEachImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableForEachImage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Linear);
BENCHMARK(BM_Sigmoid);
BENCHMARK(BM_Misometric);
BENCHMARK(BM_Display12)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display12_Ramp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display12_dcmimgle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display16_Ramp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Display16_dcmimgle)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
