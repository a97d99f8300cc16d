// Times the tile equalizer on one raw 16-bit little-endian image:
//   tileequalizer_bench <input.raw> <width> <height> <regionsX> <regionsY> <bins> <clip> <runs> <output.raw>
// Prints the best and the median time of the runs in milliseconds, wall clock and the process's CPU
// time (all threads, the helpers' waiting included); writes the filtered image. One run goes before
// the timed ones, untimed: in the viewer the filter runs in a process that has run it before (its
// buffers made, its code paged in), as a peer timed in its own long-lived process has.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <vector>

#include "FilterItself.h"

int main(int argc, char** argv) {
    if (argc != 10) {
        std::cerr << "usage: tileequalizer_bench input.raw width height regionsX regionsY bins clip runs output.raw\n";
        return 2;
    }
    const unsigned width = static_cast<unsigned>(std::atoi(argv[2]));
    const unsigned height = static_cast<unsigned>(std::atoi(argv[3]));
    const unsigned nrX = static_cast<unsigned>(std::atoi(argv[4]));
    const unsigned nrY = static_cast<unsigned>(std::atoi(argv[5]));
    const unsigned bins = static_cast<unsigned>(std::atoi(argv[6]));
    const float clip = static_cast<float>(std::atof(argv[7]));
    const int runs = std::max(1, std::atoi(argv[8]));

    std::vector<std::uint16_t> input(std::size_t{width} * height);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size() * 2))) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    // The filter as the host runs it: range of the image, then the equalization, in place.
    korvia::tileequalizer::FilterItself filter;
    filter.Settings() = {clip, static_cast<std::int32_t>(nrX), static_cast<std::int32_t>(nrY), static_cast<std::int32_t>(bins)};
    filter.SetMessageSink([](const std::string& text) { std::cerr << text << "\n"; });
    auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    std::vector<double> times, cpu;
    std::vector<std::uint16_t> work = input;
    if (filter.Run(static_cast<int>(width), static_cast<int>(height), 16, 16, 0, 0, "MONOCHROME2", work.data()) != 0) {
        std::cerr << "the filter refused the image\n";
        return 1;
    }
    for (int r = 0; r < runs; ++r) {
        work = input;
        const double cpuStart = cpuMs();
        const auto start = std::chrono::steady_clock::now();
        const int result = filter.Run(static_cast<int>(width), static_cast<int>(height), 16, 16, 0, 0, "MONOCHROME2",
                                      work.data());
        const auto stop = std::chrono::steady_clock::now();
        cpu.push_back(cpuMs() - cpuStart);
        if (result != 0 || filter.LastCoreResult() != 0) {
            std::cerr << "the filter refused the image\n";
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("best_ms %.3f\nmedian_ms %.3f\ncpu_best_ms %.3f\ncpu_median_ms %.3f\n", times.front(),
                times[times.size() / 2], cpu.front(), cpu[cpu.size() / 2]);
    std::ofstream out(argv[9], std::ios::binary);
    out.write(reinterpret_cast<const char*>(work.data()), static_cast<std::streamsize>(work.size() * 2));
    return 0;
}
