// What one window/level drag costs: rebuilding the display table for 65,536 inputs.
#include "korvia/dsx/FakeDSXHeader.h"
#include "korvia/graycurves/GrayCurves.h"

#include <benchmark/benchmark.h>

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

void BM_Linear(benchmark::State& s) { Run(s, kWindow, 0); }
void BM_Sigmoid(benchmark::State& s) { Run(s, kWindow, 1); }
void BM_Misometric(benchmark::State& s) { Run(s, kWindow, 2); }

}  // namespace

BENCHMARK(BM_Linear);
BENCHMARK(BM_Sigmoid);
BENCHMARK(BM_Misometric);
BENCHMARK_MAIN();
