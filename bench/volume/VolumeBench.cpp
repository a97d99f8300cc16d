// MPR plane generation over a 512 x 512 x 300 volume, nearest and interpolated, beside a plain
// loop that samples the same plane the same way (the ratio of the two is what the plane costs
// beyond its sampling), and the two taking turns in one case for a steady ratio; the oblique
// nearest plane beside vtkImageReslice (python3's VTK, one thread, sampling the same voxels),
// turn by turn, with the number of pixels where the images differ; and resampling
// 512 x 512 x 400 slices (time, and the peak resident memory it reaches).
// The "interpolated" plane blends the two slices around each point (nearest-lower in x and y,
// linear in z only), as the plane is meant to: it has no trilinear peer to be set beside.
#include "korvia/volume/VolumeMPR.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/TimingPeer.h"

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

// The label the interpolated cases carry in the report.
constexpr const char* kBlendLabel = "interpolated: two slices blended, nearest-lower in x and y";

void Generate(benchmark::State& state, int interpolate) {
    if (interpolate) state.SetLabel(kBlendLabel);
    CkvVolumeMPR& plane = *TheScene().plane;
    for (auto _ : state) benchmark::DoNotOptimize(plane.GeneratePixelData(interpolate));
    state.SetItemsProcessed(state.iterations() * plane.m_rows * plane.m_columns);
    state.counters["ns_per_pixel"] = benchmark::Counter(double(state.iterations()) * plane.m_rows * plane.m_columns,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same plane sampled by the plain loop anyone would write: the point moves by the column step,
// and a point inside the volume takes its voxel (nearest) or the blend of two slices.
class PlainPlane {
public:
    explicit PlainPlane(Scene& scene) : ctx_(*scene.context), vol_(scene.volume) {
        float c1[3], c2[3], c3[3], c4[3];
        scene.plane->GetCorners(c1, c2, c3, c4);
        float down[3], across[3];
        for (int i = 0; i < 3; ++i) {
            down[i] = c3[i] - c1[i];
            across[i] = c2[i] - c1[i];
        }
        H = static_cast<int>(std::sqrt(down[0] * down[0] + down[1] * down[1] + down[2] * down[2]));
        W = static_cast<int>(std::sqrt(across[0] * across[0] + across[1] * across[1] + across[2] * across[2]));
        for (int a = 0; a < 3; ++a) {
            start_[a] = ctx_.m_boxMax[a] + 1.0f;
            cs_[a] = rs_[a] = 0;
            for (int b = 0; b < 3; ++b) {
                start_[a] += c1[b] * ctx_.m_T[b][a];
                cs_[a] += across[b] / W * ctx_.m_T[b][a];
                rs_[a] += down[b] / H * ctx_.m_T[b][a];
            }
        }
        out_.resize(std::size_t(W) * H);
    }
    void Run(bool interpolate) {
        const float f = ctx_.m_zScale;
        const int width = int(vol_.m_width), height = int(vol_.m_height), depth = int(vol_.m_depth);
        const std::uint16_t* voxels = vol_.m_voxels.get();
        std::uint16_t* o = out_.data();
        for (int row = 0; row < H; ++row) {
            float x = start_[0] + row * rs_[0], y = start_[1] + row * rs_[1], zp = start_[2] + row * rs_[2];
            for (int col = 0; col < W; ++col, x += cs_[0], y += cs_[1], zp += cs_[2]) {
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
        benchmark::DoNotOptimize(out_.data());
        benchmark::ClobberMemory();
    }
    // The plainest nearest loop of the same plane: the point walks in voxel units already, so
    // nothing is divided per pixel and only the volume's bounds are tested.
    void RunPlainest() {
        const float f = ctx_.m_zScale;
        const int width = int(vol_.m_width), height = int(vol_.m_height), depth = int(vol_.m_depth);
        const std::uint16_t* voxels = vol_.m_voxels.get();
        const float zs = start_[2] / f, zc = cs_[2] / f, zr = rs_[2] / f;
        std::uint16_t* o = out_.data();
        for (int row = 0; row < H; ++row) {
            float x = start_[0] + row * rs_[0], y = start_[1] + row * rs_[1], z = zs + row * zr;
            for (int col = 0; col < W; ++col, x += cs_[0], y += cs_[1], z += zc) {
                const int i = int(x), j = int(y), k = int(z);
                std::uint16_t v = 0;
                if (x >= 0 && y >= 0 && z >= 0 && i < width && j < height && k < depth)
                    v = voxels[(std::size_t(k) * height + j) * width + i];
                *o++ = v;
            }
        }
        benchmark::DoNotOptimize(out_.data());
        benchmark::ClobberMemory();
    }
    // The plane in voxel index units: where the first pixel samples, and the steps of a column
    // and of a row.
    void Geometry(float origin[3], float across[3], float down[3]) const {
        const float f = ctx_.m_zScale;
        for (int a = 0; a < 3; ++a) {
            origin[a] = start_[a] / (a == 2 ? f : 1.0f);
            across[a] = cs_[a] / (a == 2 ? f : 1.0f);
            down[a] = rs_[a] / (a == 2 ? f : 1.0f);
        }
    }
    const std::vector<std::uint16_t>& Pixels() const { return out_; }
    int W = 0, H = 0;

private:
    const CkvVolumeContext& ctx_;
    const CkvVolume& vol_;
    float start_[3], cs_[3], rs_[3];
    std::vector<std::uint16_t> out_;
};

void Plain(benchmark::State& state, bool interpolate) {
    if (interpolate) state.SetLabel(kBlendLabel);
    PlainPlane plain(TheScene());
    for (auto _ : state) plain.Run(interpolate);
    state.SetItemsProcessed(state.iterations() * plain.W * plain.H);
    state.counters["ns_per_pixel"] = benchmark::Counter(double(state.iterations()) * plain.W * plain.H,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Plainest(benchmark::State& state) {
    PlainPlane plain(TheScene());
    for (auto _ : state) plain.RunPlainest();
    state.SetItemsProcessed(state.iterations() * plain.W * plain.H);
    state.counters["ns_per_pixel"] = benchmark::Counter(double(state.iterations()) * plain.W * plain.H,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The plane and the plain loop taking turns in every iteration, so that both meet the same load
// from elsewhere on the machine: the counter is the median of the per-turn ratios (plane time over
// plain-loop time; at most 1.2 over the plainest nearest loop is the goal).
void OverPlain(benchmark::State& state, int interpolate, bool plainest = false) {
    if (interpolate) state.SetLabel(kBlendLabel);
    Scene& scene = TheScene();
    PlainPlane plain(scene);
    std::vector<double> ratios;
    bool planeFirst = true;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        double ours = 0, theirs = 0;
        for (int turn = 0; turn < 2; ++turn) {
            auto t0 = Clock::now();
            if ((turn == 0) == planeFirst) {
                benchmark::DoNotOptimize(scene.plane->GeneratePixelData(interpolate));
                ours = std::chrono::duration<double>(Clock::now() - t0).count();
            } else {
                if (plainest)
                    plain.RunPlainest();
                else
                    plain.Run(interpolate != 0);
                theirs = std::chrono::duration<double>(Clock::now() - t0).count();
            }
        }
        planeFirst = !planeFirst;
        ratios.push_back(ours / theirs);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["plane_over_plain"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

// The peer on the scene's volume and plane, started once (nullptr when python3's VTK is missing).
korvia::bench::TimingPeer* VtkPlane() {
    static std::unique_ptr<korvia::bench::TimingPeer> peer;
    static bool tried = false;
    if (tried) return peer.get();
    tried = true;
    const char* python = std::getenv("KORVIA_BENCH_PYTHON") ? std::getenv("KORVIA_BENCH_PYTHON") : "/usr/bin/python3";
    if (!std::filesystem::exists(python)) return nullptr;
    Scene& scene = TheScene();
    PlainPlane plain(scene);
    float origin[3], across[3], down[3];
    plain.Geometry(origin, across, down);
    const std::filesystem::path raw = std::filesystem::temp_directory_path() /
                                      ("korvia-volume-bench-" + std::to_string(::getpid()) + ".raw");
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(scene.volume.m_voxels.get()),
                  static_cast<std::streamsize>(std::size_t(2) * scene.volume.m_width * scene.volume.m_height *
                                               scene.volume.m_depth));
    }
    std::vector<std::string> argv{python, std::string(KORVIA_BENCH_DIR) + "/reslice_plane.py", raw.string(),
                                  std::to_string(scene.volume.m_width), std::to_string(scene.volume.m_height),
                                  std::to_string(scene.volume.m_depth), std::to_string(plain.W), std::to_string(plain.H)};
    for (const float* v : {origin, across, down})
        for (int a = 0; a < 3; ++a) {
            char t[32];
            std::snprintf(t, sizeof t, "%.9g", double(v[a]));
            argv.push_back(t);
        }
    peer = std::make_unique<korvia::bench::TimingPeer>();
    if (!peer->Start(argv)) peer.reset();
    std::filesystem::remove(raw);  // read whole before it says ready
    return peer.get();
}

// Our nearest plane and vtkImageReslice's taking turns: the median of the per-turn ratios (its
// time over ours; at least 2 is the goal), and the pixels where its image differs from the plain
// loop's (the same voxels: only ties and edges) and from the plane's.
void BM_GenerateMPRNearest_OverVtk(benchmark::State& state) {
    korvia::bench::TimingPeer* peer = VtkPlane();
    if (!peer) {
        state.SkipWithError("python3 with VTK is not installed");
        return;
    }
    CkvVolumeMPR& plane = *TheScene().plane;
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(plane.GeneratePixelData(0));
        const double ours = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const double theirs = peer->Time("nearest");
        if (theirs < 0) {
            state.SkipWithError("the peer stopped answering");
            return;
        }
        ratios.push_back(theirs / ours);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["vtk_over_plane"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    const std::filesystem::path dump = std::filesystem::temp_directory_path() /
                                       ("korvia-volume-bench-" + std::to_string(::getpid()) + ".out");
    peer->Time("dump " + dump.string());
    std::vector<std::uint16_t> theirs(std::size_t(plane.m_rows) * plane.m_columns);
    std::ifstream in(dump, std::ios::binary);
    in.read(reinterpret_cast<char*>(theirs.data()), static_cast<std::streamsize>(theirs.size() * 2));
    const bool whole = in.gcount() == static_cast<std::streamsize>(theirs.size() * 2);
    in.close();
    std::filesystem::remove(dump);
    // the plain loop and the plane both sample each point where it lies: only ties and edges differ
    PlainPlane plain(TheScene());
    plain.Run(false);
    std::size_t fromPlain = 0, fromPlane = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        fromPlain += theirs[i] != plain.Pixels()[i];
        fromPlane += theirs[i] != plane.m_pixels[i];
    }
    state.counters["differing_from_plain_loop"] = whole ? double(fromPlain) : -1;
    state.counters["differing_from_plane"] = whole ? double(fromPlane) : -1;
    state.counters["pixels"] = double(theirs.size());
}

void BM_GenerateMPR(benchmark::State& state) { Generate(state, 1); }
void BM_GenerateMPR_Plain(benchmark::State& state) { Plain(state, true); }
void BM_GenerateMPRNearest(benchmark::State& state) { Generate(state, 0); }
void BM_GenerateMPRNearest_Plain(benchmark::State& state) { Plain(state, false); }
void BM_GenerateMPR_OverPlain(benchmark::State& state) { OverPlain(state, 1); }
void BM_GenerateMPRNearest_OverPlain(benchmark::State& state) { OverPlain(state, 0); }
void BM_GenerateMPRNearest_Plainest(benchmark::State& state) { Plainest(state); }
void BM_GenerateMPRNearest_OverPlainest(benchmark::State& state) { OverPlain(state, 0, true); }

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

// The planes are warmed up first (the volume's pages and the caches), and the paired cases run
// enough turns that a few disturbed ones do not move the median.
BENCHMARK(BM_GenerateMPR)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_GenerateMPR_Plain)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_GenerateMPRNearest)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_GenerateMPRNearest_Plain)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_GenerateMPR_OverPlain)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3)->MinTime(2.0);
BENCHMARK(BM_GenerateMPRNearest_OverPlain)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3)->MinTime(2.0);
BENCHMARK(BM_GenerateMPRNearest_Plainest)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_GenerateMPRNearest_OverPlainest)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3)->MinTime(2.0);
BENCHMARK(BM_GenerateMPRNearest_OverVtk)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3)->MinTime(2.0);
BENCHMARK(BM_Resample)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
