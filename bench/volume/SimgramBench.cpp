// MIP and summed projections of a 512 x 512 x 300 volume along the slices, beside the plain loop
// that samples the same voxels the same way and numpy's max and sum over the same axis of the
// same volume, all in one run. Prints the median of several runs of each.
//
//   simgram_bench [runs]      (python3 with numpy is needed for the numpy rows)
#include "korvia/volume/SimgramContext.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned W = 512, H = 512, D = 300;

class Context : public CkvSimgramContext {
public:
    using CkvSimgramContext::CkvSimgramContext;
    using CkvSimgramContext::GenerateProjection;
};

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename F>
double Median(int runs, F run) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        t.push_back(Seconds(start));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The plain loop: every pixel takes the voxels the projection's walk reads along z (both
// cursors), looked up in the same table, one ray after the other.
std::uint64_t Plain(const CkvVolume& v, const std::uint32_t* table, bool mip, double inverseExponent,
                    std::vector<std::uint32_t>& out) {
    const int z0 = 0, z1 = static_cast<int>(D) - 1, n = (2 * (z1 - z0)) >> 2;
    const std::size_t slice = static_cast<std::size_t>(W) * H;
    const std::uint16_t* vox = v.m_voxels.get();
    std::uint64_t top = 0;
    out.resize(slice);
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x) {
            const std::uint16_t* ray = vox + static_cast<std::size_t>(y) * W + x;
            std::uint64_t acc = 0;
            for (int i = 0; i < n; ++i) {
                const std::uint32_t a = table[ray[(z0 + i) * slice]], b = table[ray[(z1 - i) * slice]];
                if (mip)
                    acc = std::max<std::uint64_t>(acc, std::max(a, b));
                else
                    acc += std::uint64_t{a} + b;
            }
            const std::uint32_t p = mip ? static_cast<std::uint32_t>(acc)
                                        : static_cast<std::uint32_t>(std::pow(static_cast<double>(acc), inverseExponent));
            out[static_cast<std::size_t>(y) * W + x] = p;
            top = std::max<std::uint64_t>(top, p);
        }
    return top;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
std::uint16_t ChunkMax(const std::uint16_t* __restrict v, std::size_t n) {
    // lane-wise maxima, as the projection's sweeps take them, so the loop is vectorised
    constexpr std::size_t kLanes = 64;
    std::uint16_t lanes[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (std::size_t j = 0; j < kLanes; ++j) lanes[j] = v[i + j] > lanes[j] ? v[i + j] : lanes[j];
    std::uint16_t m = 0;
    for (; i < n; ++i) m = v[i] > m ? v[i] : m;
    for (std::uint16_t l : lanes) m = l > m ? l : m;
    return m;
}

// The least any MIP can take here: every voxel read once, by every core, with nothing else done
// (the machine's memory bandwidth). The threads are made once, as the projection's are.
double ReadFloor(const std::uint16_t* v, std::size_t n, unsigned threads, int runs) {
    std::barrier sync(static_cast<std::ptrdiff_t>(threads) + 1);
    std::vector<std::uint16_t> part(threads, 0);
    std::atomic<bool> stop{false};
    const std::size_t chunk = (n + threads - 1) / threads;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (;;) {
                sync.arrive_and_wait();
                if (stop) return;
                const std::size_t a = std::min(n, t * chunk), b = std::min(n, a + chunk);
                part[t] = ChunkMax(v + a, b - a);
                sync.arrive_and_wait();
            }
        });
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        t.push_back(Seconds(start));
    }
    stop = true;
    sync.arrive_and_wait();
    for (auto& th : pool) th.join();
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// numpy's median times of max and sum over the slice axis, or negative when it cannot run.
bool Numpy(const std::string& raw, int runs, double& maxSeconds, double& sumSeconds) {
    const std::string script = "/tmp/simgram_bench_" + std::to_string(::getpid()) + ".py";
    {
        std::ofstream py(script);
        py << "import sys, time, statistics\n"
              "import numpy as np\n"
              "v = np.fromfile(sys.argv[1], dtype=np.uint16).reshape(" << D << ", " << H << ", " << W << ")\n"
              "def med(f):\n"
              "    t = []\n"
              "    for _ in range(" << runs << "):\n"
              "        s = time.perf_counter(); f(); t.append(time.perf_counter() - s)\n"
              "    return statistics.median(t)\n"
              "print(med(lambda: np.max(v, axis=0)), med(lambda: np.sum(v, axis=0)))\n";
    }
    // Debian's numpy belongs to the system's python3, which a user's own python3 may shadow.
    const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string command = python + " " + script + " " + raw;
    FILE* pipe = ::popen(command.c_str(), "r");
    bool ok = false;
    if (pipe) {
        ok = std::fscanf(pipe, "%lf %lf", &maxSeconds, &sumSeconds) == 2;
        ::pclose(pipe);
    }
    std::remove(script.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    CkvVolume volume(W, H, D, 5, 0.7, 12);
    volume.m_sliceSpacing = 0.7;
    const std::size_t n = static_cast<std::size_t>(W) * H * D;
    volume.m_voxels.reset(new std::uint16_t[n]);
    for (std::size_t i = 0; i < n; ++i) volume.m_voxels[i] = static_cast<std::uint16_t>((i * 2654435761u >> 12) % 4096);

    const std::string raw = "/tmp/simgram_bench_" + std::to_string(::getpid()) + ".raw";
    {
        std::ofstream f(raw, std::ios::binary);
        f.write(reinterpret_cast<const char*>(volume.m_voxels.get()), static_cast<std::streamsize>(n * 2));
    }
    double npMax = -1, npSum = -1;
    const bool haveNumpy = Numpy(raw, runs, npMax, npSum);
    std::remove(raw.c_str());

    std::printf("volume %u x %u x %u, %d runs each, median seconds\n", W, H, D, runs);
    for (int mip : {1, 0}) {
        Context context(&volume, CkvRect{0, 0, 800, 800});
        context.SetMIPMode(mip);
        context.SetWindowLevel(8192, 4096);
        context.GenerateProjection(1, 0);  // warm-up: first touch of the buffers
        const double all = Median(runs, [&] { context.GenerateProjection(1, 0); });
        context.m_renderWorkers = 1;
        const double one = Median(runs, [&] { context.GenerateProjection(1, 0); });
        std::vector<std::uint32_t> out;
        const std::uint32_t* table = mip ? context.MipTable() : context.SummedTable();
        const double plain = Median(runs, [&] { Plain(volume, table, mip, context.m_inverseExponent, out); });
        const double np = mip ? npMax : npSum;
        std::printf("%-6s projection %.4f (1 worker %.4f)  plain loop %.4f  numpy %s %.4f  numpy/projection %.2fx  "
                    "plain/projection %.2fx\n",
                    mip ? "MIP" : "summed", all, one, plain, mip ? "max" : "sum", np, haveNumpy ? np / all : 0.0,
                    plain / all);
    }
    // As many threads as the projection takes: the CPUs the process may run on, at most 8.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const unsigned cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                              ? static_cast<unsigned>(CPU_COUNT(&allowed))
                              : std::thread::hardware_concurrency();
    const unsigned threads = std::clamp(cpus, 1u, 8u);
    const double floor = ReadFloor(volume.m_voxels.get(), n, threads, runs);
    std::printf("read floor (%u threads, every voxel once, nothing else) %.4f  %.1f GB/s  numpy max/floor %.2fx\n",
                threads, floor, static_cast<double>(n) * 2 / floor / 1e9, haveNumpy ? npMax / floor : 0.0);
    if (!haveNumpy) std::printf("numpy did not run (python3 with numpy is needed)\n");
    return 0;
}
