// One oblique MPR plane through a 512 x 512 x 300 stack, nearest (while dragging) and bilinear,
// timed beside vtkImageReslice on the same volume, plane and interpolation with one thread each
// (the reformatting runs on the user-interface thread); and a slab of 10 planes. The peer is run
// through /usr/bin/python3 with its VTK bindings when they are installed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvia/viewer/mpr/MprSampler.h"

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

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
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
    sampler.samplingMode = 1;
    const double fast = MedianMs(runs, [&] { sampler.SampleLine(start, end); });
    sampler.samplingMode = 0;
    const double bilinear = MedianMs(runs, [&] { sampler.SampleLine(start, end); });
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

    // the peer, on the same bytes
    double peerNearest = -1, peerLinear = -1;
    const char* python = std::getenv("KORVIA_BENCH_PYTHON") ? std::getenv("KORVIA_BENCH_PYTHON") : "/usr/bin/python3";
    const std::filesystem::path script = std::filesystem::path(KORVIA_BENCH_DIR) / "mpr_reslice.py";
    const std::filesystem::path raw = std::filesystem::temp_directory_path() / "korvia-mpr-bench.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(volume.data()), static_cast<std::streamsize>(volume.size() * 2));
    }
    const double length = std::hypot(end.x - start.x, end.y - start.y);
    char command[1024];
    std::snprintf(command, sizeof command, "%s %s %s %d %d %d %g %g %g %g %.9f %.9f %d %d %g %d 1 2>&1", python,
                  script.c_str(), raw.c_str(), kColumns, kRows, kSlices, kPixel, kGap, start.x, start.y,
                  (end.x - start.x) / length, (end.y - start.y) / length, columns, rows, kPixel, runs);
    if (FILE* pipe = popen(command, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            char name[32];
            double ms = 0;
            if (std::sscanf(line, "%31s %lf", name, &ms) == 2) {
                if (std::string(name) == "nearest") peerNearest = ms;
                else if (std::string(name) == "linear") peerLinear = ms;
                else std::fputs(line, stderr);
            } else {
                std::fputs(line, stderr);
            }
        }
        pclose(pipe);
    }
    std::filesystem::remove(raw);

    std::printf("oblique MPR plane, %d x %d x %d stack, %d x %d image, one thread, median of %d\n", kColumns, kRows, kSlices,
                columns, rows, runs);
    std::printf("%-28s %10s %16s %8s\n", "case", "korvia ms", "vtkImageReslice", "ratio");
    auto row = [](const char* name, double ours, double peer, const char* goal) {
        if (peer > 0) std::printf("%-28s %10.3f %16.3f %7.1fx  %s\n", name, ours, peer, peer / ours, goal);
        else std::printf("%-28s %10.3f %16s %8s  %s\n", name, ours, "(not run)", "", goal);
    };
    row("nearest (drag)", fast, peerNearest, "goal < 16 ms, >= 2x");
    row("bilinear (released)", bilinear, peerLinear, "goal < 40 ms, >= 2x");
    row("slab of 10 planes, nearest", slab, -1, "");
    return 0;
}
