// MPR plane generation over a 512 x 512 x 300 volume, nearest and interpolated, beside a plain
// loop that samples the same plane the same way (the ratio of the two is what the plane costs
// beyond its sampling); and resampling 512 x 512 x 400 slices (time, and the peak resident memory
// it reaches).
#include "korvia/volume/VolumeMPR.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

class Context : public CkvVolumeContext {
public:
    using CkvVolumeContext::CkvVolumeContext;
    void DisplayProjection(IkvPainter*, int, int, int) override {}
};

struct Scene {
    CkvVolume volume{512, 512, 300, 5, 0.7, 12};
    std::unique_ptr<Context> context;
    std::unique_ptr<CkvVolumeMPR> plane;

    Scene() {
        volume.m_sliceSpacing = 1.0;
        const std::size_t n = 512ull * 512 * 300;
        volume.m_voxels.reset(new std::uint16_t[n]);
        for (std::size_t i = 0; i < n; ++i) volume.m_voxels[i] = static_cast<std::uint16_t>(i * 2654435761u >> 20);
        context = std::make_unique<Context>(&volume, CkvRect{0, 0, 800, 800});
        plane = std::make_unique<CkvVolumeMPR>(context.get());
        plane->SetStackStep(1.0);
        plane->RotatePlaneX(30);
        plane->RotatePlaneY(20);
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void Generate(benchmark::State& state, int interpolate) {
    CkvVolumeMPR& plane = *TheScene().plane;
    for (auto _ : state) benchmark::DoNotOptimize(plane.GeneratePixelData(interpolate));
    state.SetItemsProcessed(state.iterations() * plane.m_rows * plane.m_columns);
    state.counters["ns_per_pixel"] = benchmark::Counter(double(state.iterations()) * plane.m_rows * plane.m_columns,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same plane sampled by the plain loop anyone would write: the point moves by the column step,
// and a point inside the volume takes its voxel (nearest) or the blend of two slices.
void Plain(benchmark::State& state, bool interpolate) {
    Scene& scene = TheScene();
    const CkvVolumeContext& ctx = *scene.context;
    const CkvVolume& vol = scene.volume;
    float c1[3], c2[3], c3[3], c4[3];
    scene.plane->GetCorners(c1, c2, c3, c4);
    float down[3], across[3];
    for (int i = 0; i < 3; ++i) {
        down[i] = c3[i] - c1[i];
        across[i] = c2[i] - c1[i];
    }
    const int H = static_cast<int>(std::sqrt(down[0] * down[0] + down[1] * down[1] + down[2] * down[2]));
    const int W = static_cast<int>(std::sqrt(across[0] * across[0] + across[1] * across[1] + across[2] * across[2]));
    float start[3], cs[3], rs[3];
    for (int a = 0; a < 3; ++a) {
        start[a] = ctx.m_boxMax[a] + 1.0f;
        cs[a] = rs[a] = 0;
        for (int b = 0; b < 3; ++b) {
            start[a] += c1[b] * ctx.m_T[b][a];
            cs[a] += across[b] / W * ctx.m_T[b][a];
            rs[a] += down[b] / H * ctx.m_T[b][a];
        }
    }
    const float f = ctx.m_zScale;
    const int width = int(vol.m_width), height = int(vol.m_height), depth = int(vol.m_depth);
    const std::uint16_t* voxels = vol.m_voxels.get();
    std::vector<std::uint16_t> out(std::size_t(W) * H);
    for (auto _ : state) {
        std::uint16_t* o = out.data();
        for (int row = 0; row < H; ++row) {
            float x = start[0] + row * rs[0], y = start[1] + row * rs[1], zp = start[2] + row * rs[2];
            for (int col = 0; col < W; ++col, x += cs[0], y += cs[1], zp += cs[2]) {
                const float z = zp / f;
                const int i = int(x), j = int(y), k = int(z);
                std::uint16_t v = 0;
                if (x >= 0 && y >= 0 && z >= 0 && i < width && j < height && k < depth) {
                    const std::uint16_t* at = voxels + (std::size_t(k) * height + j) * width + i;
                    if (interpolate && k + 1 < depth) {
                        const float w = z - float(k);
                        v = std::uint16_t(int(at[0] + (at[std::size_t(width) * height] - at[0]) * w));
                    } else {
                        v = at[0];
                    }
                }
                *o++ = v;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
    state.counters["ns_per_pixel"] = benchmark::Counter(double(state.iterations()) * W * H,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GenerateMPR(benchmark::State& state) { Generate(state, 1); }
void BM_GenerateMPR_Plain(benchmark::State& state) { Plain(state, true); }
void BM_GenerateMPRNearest(benchmark::State& state) { Generate(state, 0); }
void BM_GenerateMPRNearest_Plain(benchmark::State& state) { Plain(state, false); }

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
BENCHMARK(BM_GenerateMPR_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateMPRNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateMPRNearest_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
