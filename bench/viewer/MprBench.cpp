// One oblique MPR plane through a 512 x 512 x 300 stack, nearest (while dragging) and bilinear,
// timed beside vtkImageReslice on the same volume, plane and interpolation with one thread each
// (the reformatting runs on the user-interface thread); and a slab of 10 planes. The peer is run
// through /usr/bin/python3 with its VTK bindings when they are installed, as a server that times
// one reslice per request: the two sides take turns run by run, so both meet the same load.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/TimingPeer.h"
#include "korvia/viewer/mpr/MprSampler.h"
#include "BenchOptions.h"

using korvia::viewer::CVector;
using namespace korvia::viewer::mpr;

namespace {

constexpr int kColumns = 512, kRows = 512, kSlices = 300;
constexpr double kPixel = 0.7, kGap = 1.0;

template <class F>
double MedianMs(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto started = std::chrono::steady_clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    korvia::bench::ReadCounts(argc, argv, "usage: viewer_mpr_bench [RUNS]", {&runs}, 1);
    // a volume with structure everywhere: rings around the middle that move with the slice
    std::vector<std::uint16_t> volume(static_cast<std::size_t>(kColumns) * kRows * kSlices);
    for (int k = 0; k < kSlices; ++k)
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kColumns; ++x) {
                const double r = std::hypot(x - 256.0 - k * 0.2, y - 256.0);
                volume[(static_cast<std::size_t>(k) * kRows + y) * kColumns + x] =
                    static_cast<std::uint16_t>(1024 + 600 * std::sin(r / 9.0) + (x ^ y) % 37);
            }
    MprSampler::Stack stack;
    stack.width = kColumns, stack.height = kRows;
    // the stack runs head to feet: slice k at row k * gap / pixel
    for (int k = 0; k < kSlices; ++k) {
        SliceData d;
        d.pixels = volume.data() + static_cast<std::size_t>(k) * kRows * kColumns;
        d.position = CVector(0.0, 0.0, -k * kGap);
        d.row = CVector(1.0, 0.0, 0.0), d.column = CVector(0.0, 1.0, 0.0);
        d.rowSpacing = kPixel;
        stack.slices.push_back(d);
        stack.sliceRows.push_back(static_cast<int>(k * kGap / kPixel + 0.5));
    }
    stack.rows = stack.sliceRows.back() + 1;
    MprSampler sampler;
    sampler.SetStack(stack);

    // an oblique line corner to corner, a little in from the edges
    const PointD start{20, 40}, end{490, 470};
    sampler.samplingMode = 1;
    sampler.SampleLine(start, end);
    const int columns = sampler.Columns(), rows = sampler.Rows();
    double slab = 0;
    {
        MprSampler s;
        s.SetStack(stack);
        s.samplingMode = 1;
        s.slab = {7.07, -7.07};  // ten planes across the line
        slab = MedianMs(runs, [&] {
            s.slabCacheStale = true, s.slabRebuild = true;
            s.SampleSegment({20, 40}, {490, 470});
        });
    }

    // the peer, on the same bytes, taking turns with us run by run
    const char* python = std::getenv("KORVIA_BENCH_PYTHON") ? std::getenv("KORVIA_BENCH_PYTHON") : "/usr/bin/python3";
    const std::filesystem::path script = std::filesystem::path(KORVIA_BENCH_DIR) / "mpr_reslice.py";
    const std::filesystem::path raw = std::filesystem::temp_directory_path() / "korvia-mpr-bench.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(volume.data()), static_cast<std::streamsize>(volume.size() * 2));
    }
    const double length = std::hypot(end.x - start.x, end.y - start.y);
    auto text = [](double v) {
        char t[32];
        std::snprintf(t, sizeof t, "%.9g", v);
        return std::string(t);
    };
    korvia::bench::TimingPeer peer;
    const bool peered = std::filesystem::exists(python) &&
                        peer.Start({python, script.string(), raw.string(), std::to_string(kColumns), std::to_string(kRows),
                                    std::to_string(kSlices), text(kPixel), text(kGap), text(start.x), text(start.y),
                                    text((end.x - start.x) / length), text((end.y - start.y) / length), std::to_string(columns),
                                    std::to_string(rows), text(kPixel), "0", "1"});
    std::vector<double> oursFast, oursLinear, peerFast, peerLinear;
    auto timeOurs = [&](int mode) {
        sampler.samplingMode = mode;
        const auto started = std::chrono::steady_clock::now();
        sampler.SampleLine(start, end);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    };
    for (int i = 0; i < runs; ++i) {
        oursFast.push_back(timeOurs(1));
        if (peered) peerFast.push_back(peer.Time("nearest"));
        oursLinear.push_back(timeOurs(0));
        if (peered) peerLinear.push_back(peer.Time("linear"));
    }
    std::filesystem::remove(raw);
    const double fast = Median(oursFast), bilinear = Median(oursLinear);
    const double peerNearest = Median(peerFast), peerBilinear = Median(peerLinear);
    // the slowest and fastest ratio over pairs of neighbouring runs shows how steady the lead is
    auto spread = [](const std::vector<double>& peer, const std::vector<double>& ours) {
        std::pair<double, double> r{0, 0};
        for (std::size_t i = 0; i < peer.size(); ++i) {
            const double q = peer[i] / ours[i];
            r = i == 0 ? std::pair{q, q} : std::pair{std::min(r.first, q), std::max(r.second, q)};
        }
        return r;
    };
    const auto [fastWorst, fastBest] = spread(peerFast, oursFast);
    const auto [linearWorst, linearBest] = spread(peerLinear, oursLinear);

    std::printf("oblique MPR plane, %d x %d x %d stack, %d x %d image, one thread, median of %d\n", kColumns, kRows, kSlices,
                columns, rows, runs);
    std::printf("%-28s %10s %16s %8s\n", "case", "korvia ms", "vtkImageReslice", "ratio");
    auto row = [](const char* name, double ours, double peer, const char* goal) {
        if (peer > 0) std::printf("%-28s %10.3f %16.3f %7.1fx  %s\n", name, ours, peer, peer / ours, goal);
        else std::printf("%-28s %10.3f %16s %8s  %s\n", name, ours, "(not run)", "", goal);
    };
    row("nearest (drag)", fast, peerNearest, "goal < 16 ms, >= 2x");
    row("bilinear (released)", bilinear, peerBilinear, "goal < 40 ms, >= 2x");
    row("slab of 10 planes, nearest", slab, -1, "");
    if (!peerFast.empty())
        std::printf("run by run, the peer took %.1fx to %.1fx our time (nearest), %.1fx to %.1fx (bilinear)\n", fastWorst,
                    fastBest, linearWorst, linearBest);
    return 0;
}
