// MIP and summed projections of a 512 x 512 x 300 volume along the slices, beside the plain loop
// that samples the same voxels the same way and numpy doing the same work: every voxel through the
// projection's own table (max, or sum and the projection's exponent), the result's largest value
// and the image put into the 800 x 800 canvas. numpy takes one thread, so the projection is set to
// one worker beside it; its figure on all its workers is printed apart. The sides take their runs
// in turn, in one run of the program. Prints the median of the runs of each.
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
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "BenchOptions.h"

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

// numpy in a process of its own that waits for orders: "mip" or "sum" runs the projection's work
// once and answers with its seconds. The volume and the tables come through files.
class Numpy {
public:
    Numpy(const std::string& raw, const std::string& mipTable, const std::string& sumTable, double inverseExponent) {
        script_ = "/tmp/simgram_bench_" + std::to_string(::getpid()) + ".py";
        {
            std::ofstream py(script_);
            py << "import sys, time\n"
                  "import numpy as np\n"
                  "v = np.fromfile(sys.argv[1], dtype=np.uint16).reshape(" << D << ", " << H << ", " << W << ")\n"
                  "tables = {'mip': np.fromfile(sys.argv[2], dtype=np.uint32), 'sum': np.fromfile(sys.argv[3], dtype=np.uint32)}\n"
                  "inverse = float(sys.argv[4])\n"
                  "canvas = (np.arange(800) * " << W << " // 800)\n"
                  "def mip(t):\n"
                  "    p = t[np.max(v, axis=0)]\n"
                  "    top = int(p.max())\n"
                  "    return p[canvas][:, canvas], top\n"
                  "def summed(t):\n"
                  "    acc = np.zeros((" << H << ", " << W << "), dtype=np.uint64)\n"
                  "    for z in range(" << D << "):\n"
                  "        acc += t[v[z]]\n"
                  "    p = np.power(acc.astype(np.float64), inverse).astype(np.uint32)\n"
                  "    top = int(p.max())\n"
                  "    return (p[canvas][:, canvas] * (255.0 / max(top, 1))).astype(np.uint32), top\n"
                  "print('ready', flush=True)\n"
                  "for line in sys.stdin:\n"
                  "    kind = line.strip()\n"
                  "    s = time.perf_counter()\n"
                  "    (mip if kind == 'mip' else summed)(tables[kind])\n"
                  "    print(time.perf_counter() - s, flush=True)\n";
        }
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) return;
        // Debian's numpy belongs to the system's python3, which a user's own python3 may shadow.
        const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        const std::string exponent = std::to_string(inverseExponent);
        child_ = ::fork();
        if (child_ == 0) {
            ::dup2(sockets[1], 0);
            ::dup2(sockets[1], 1);
            ::close(sockets[0]);
            ::close(sockets[1]);
            ::execlp(python.c_str(), python.c_str(), script_.c_str(), raw.c_str(), mipTable.c_str(), sumTable.c_str(),
                     exponent.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(sockets[1]);
        if (child_ < 0) {
            ::close(sockets[0]);
            return;
        }
        // a stream each way: one FILE may not turn from reading to writing on a socket
        in_ = ::fdopen(sockets[0], "r");
        out_ = ::fdopen(::dup(sockets[0]), "w");
        char word[16] = "";
        ok_ = in_ && out_ && std::fscanf(in_, "%15s", word) == 1 && std::string(word) == "ready";
    }
    ~Numpy() {
        if (out_) std::fclose(out_);
        if (in_) std::fclose(in_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
        std::remove(script_.c_str());
    }
    bool ok() const { return ok_; }
    // One run of the work; negative when numpy is not there.
    double Run(bool mip) {
        double seconds = -1;
        if (!ok_) return seconds;
        std::fprintf(out_, "%s\n", mip ? "mip" : "sum");
        std::fflush(out_);
        if (std::fscanf(in_, "%lf", &seconds) != 1) ok_ = false;
        return seconds;
    }

private:
    std::string script_;
    pid_t child_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    bool ok_ = false;
};

double MedianOf(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t.empty() ? 0.0 : t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    korvia::bench::ReadCounts(argc, argv, "usage: simgram_bench [RUNS]", {&runs}, 1);
    CkvVolume volume(W, H, D, 5, 0.7, 12);
    volume.m_sliceSpacing = 0.7;
    const std::size_t n = static_cast<std::size_t>(W) * H * D;
    volume.m_voxels.reset(new std::uint16_t[n]);
    {
        // large pages, as the volume builder asks for its blocks (and numpy for its arrays)
        constexpr std::uintptr_t kLarge = std::uintptr_t{1} << 21;
        const auto begin = reinterpret_cast<std::uintptr_t>(volume.m_voxels.get());
        const std::uintptr_t from = (begin + kLarge - 1) & ~(kLarge - 1), to = (begin + n * 2) & ~(kLarge - 1);
        if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
    for (std::size_t i = 0; i < n; ++i) volume.m_voxels[i] = static_cast<std::uint16_t>((i * 2654435761u >> 12) % 4096);

    const std::string base = "/tmp/simgram_bench_" + std::to_string(::getpid());
    const std::string raw = base + ".raw", mipTable = base + ".mip", sumTable = base + ".sum";
    auto save = [](const std::string& path, const void* data, std::size_t bytes) {
        std::ofstream f(path, std::ios::binary);
        f.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    };
    save(raw, volume.m_voxels.get(), n * 2);
    Context mipContext(&volume, CkvRect{0, 0, 800, 800}), sumContext(&volume, CkvRect{0, 0, 800, 800});
    mipContext.SetMIPMode(1);
    sumContext.SetMIPMode(0);
    for (Context* c : {&mipContext, &sumContext}) c->SetWindowLevel(8192, 4096);
    save(mipTable, mipContext.MipTable(), 65536 * 4);
    save(sumTable, sumContext.SummedTable(), 65536 * 4);
    Numpy numpy(raw, mipTable, sumTable, sumContext.m_inverseExponent);
    const bool haveNumpy = numpy.ok();
    for (const std::string& path : {raw, mipTable, sumTable}) std::remove(path.c_str());

    std::printf("volume %u x %u x %u, %d runs each, taken in turn, median seconds\n", W, H, D, runs);
    for (int mip : {1, 0}) {
        Context& context = mip ? mipContext : sumContext;
        context.GenerateProjection(1, 0);  // warm-up: first touch of the buffers
        const double all = Median(runs, [&] { context.GenerateProjection(1, 0); });
        context.m_renderWorkers = 1;
        std::vector<double> one, theirs;
        for (int r = 0; r < runs; ++r) {
            const auto start = std::chrono::steady_clock::now();
            context.GenerateProjection(1, 0);
            one.push_back(Seconds(start));
            if (haveNumpy) theirs.push_back(numpy.Run(mip));
        }
        context.m_renderWorkers = 0;
        std::vector<std::uint32_t> out;
        const std::uint32_t* table = mip ? context.MipTable() : context.SummedTable();
        const double plain = Median(runs, [&] { Plain(volume, table, mip, context.m_inverseExponent, out); });
        const double oneWorker = MedianOf(one), np = haveNumpy ? MedianOf(theirs) : 0.0;
        std::printf("%-6s one thread each: projection %.4f  numpy %.4f  numpy/projection %.2fx  plain loop %.4f  "
                    "plain/projection %.2fx | projection on all its workers %.4f\n",
                    mip ? "MIP" : "summed", oneWorker, np, haveNumpy && oneWorker > 0 ? np / oneWorker : 0.0, plain,
                    oneWorker > 0 ? plain / oneWorker : 0.0, all);
    }
    // As many threads as the projection takes: the CPUs the process may run on, at most 8.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const unsigned cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                              ? static_cast<unsigned>(CPU_COUNT(&allowed))
                              : std::thread::hardware_concurrency();
    const unsigned threads = std::clamp(cpus, 1u, 8u);
    const double floor = ReadFloor(volume.m_voxels.get(), n, threads, runs);
    std::printf("read floor (%u threads, every voxel once, nothing else) %.4f  %.1f GB/s\n",
                threads, floor, static_cast<double>(n) * 2 / floor / 1e9);
    if (!haveNumpy) std::printf("numpy did not run (python3 with numpy is needed)\n");
    return 0;
}
