// MPR plane generation over a 512 x 512 x 300 volume, and resampling 512 x 512 x 400 slices
// (time, and the peak resident memory it reaches).
#include "korvia/volume/VolumeMPR.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>

namespace {

class Context : public CkvVolumeContext {
public:
    using CkvVolumeContext::CkvVolumeContext;
    void DisplayProjection(IkvPainter*, int, int, int) override {}
};

void BM_GenerateMPR(benchmark::State& state) {
    CkvVolume v(512, 512, 300, 5, 0.7, 12);
    v.m_sliceSpacing = 1.0;
    const std::size_t n = 512ull * 512 * 300;
    v.m_voxels.reset(new std::uint16_t[n]);
    for (std::size_t i = 0; i < n; ++i) v.m_voxels[i] = static_cast<std::uint16_t>(i * 2654435761u >> 20);
    Context c(&v, CkvRect{0, 0, 800, 800});
    CkvVolumeMPR plane(&c);
    plane.SetStackStep(1.0);
    plane.RotatePlaneX(30);
    plane.RotatePlaneY(20);
    for (auto _ : state) benchmark::DoNotOptimize(plane.GeneratePixelData(1));
    state.SetItemsProcessed(state.iterations() * plane.m_rows * plane.m_columns);
}

void BM_Resample(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        CkvVolume v(512, 512, 0, 5, 0.7, 12);
        for (int i = 0; i < 400; ++i) {
            auto* pixels = new std::uint16_t[512 * 512];
            for (int k = 0; k < 512 * 512; ++k) pixels[k] = static_cast<std::uint16_t>(k + i);
            v.AddSlice(pixels, 1.25 * i, 12, 1.0f, 0.0f, 0, 0, true);
        }
        v.ProcessVolume(0.0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(v.OptimalInterpolate(1.0, 0));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

BENCHMARK(BM_GenerateMPR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
