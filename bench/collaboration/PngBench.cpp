// collaboration_png_bench [--runs N]
//
// PNG encoding of the pictures remote users get: a 512 x 512 16-bit CT-like frame, a 2048 x 2048
// 16-bit radiograph-like frame and a 2048 x 2048 RGBA frame. Our encoder (libpng, its default
// filters and compression) beside Python's PIL saving the same frames as PNG in the same run.
// Median of --runs (default 5) in milliseconds, and the sizes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "korvia/relay/Image.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"
#include "BenchOptions.h"

namespace relay = korvia::relay;
using Clock = std::chrono::steady_clock;

namespace {

// Rows lie top to bottom with no padding, so `pixels` holds width * height * channels * bitDepth /
// 8 bytes. In this program colourType 2 means four interleaved channels and 0 means one.
struct Frame {
    const char* name;
    int width, height, bitDepth, colourType;
    std::vector<std::uint8_t> pixels;  // 16-bit most significant byte first
};

// A body of soft tissue with a bright ring and noise, as CT and radiographs look.
Frame Make(const char* name, int size, int bitDepth, int colourType) {
    Frame f{name, size, size, bitDepth, colourType, {}};
    // The fixed seed gives every frame the same noise on every start, so sizes and times can be
    // compared between builds.
    unsigned seed = 12345;
    auto noise = [&] {
        seed = seed * 1103515245u + 12345u;
        // The remainder is 0 to 40, so the noise runs from -20 to 20. The seed is unsigned because
        // its multiplication is meant to wrap.
        return static_cast<int>((seed >> 16) % 41) - 20;
    };
    int channels = colourType == 2 ? 4 : 1;
    // The loop below writes by index, so the full size must stand first: 512 x 512 x 1 x 2 =
    // 524288 bytes for the small frame, 2048 x 2048 x 4 x 1 = 16777216 for the RGBA one.
    f.pixels.resize(static_cast<std::size_t>(size) * size * channels * (bitDepth / 8));
    std::size_t at = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // `r` is the distance from the centre as a share of the side, so the picture is the
            // same at any size: ring between 0.38 and 0.42, tissue inside it, dark background
            // outside.
            double dx = (x - size / 2.0) / size, dy = (y - size / 2.0) / size, r = std::sqrt(dx * dx + dy * dy);
            int v = r < 0.42 ? (r > 0.38 ? 2400 : 1040 + static_cast<int>(200 * std::sin(x * 0.05) * std::cos(y * 0.03))) : 24;
            // The 12-bit range matters to the branches below: 4095 >> 4 is 255, the most one byte
            // holds.
            v = std::clamp(v + noise(), 0, 4095);
            if (colourType == 2) {
                // The XOR makes the three colours differ, so they do not compress as plain grey: v
                // = 1040 gives 65, then 65 ^ 40 = 105 and 65 ^ 80 = 17.
                for (int c = 0; c < 3; ++c) f.pixels[at++] = static_cast<std::uint8_t>((v >> 4) ^ (c * 40));
                f.pixels[at++] = 255;
            } else if (bitDepth == 16) {
                // 1040 is 0x0410 and is stored as 0x04, 0x10.
                f.pixels[at++] = static_cast<std::uint8_t>(v >> 8);
                f.pixels[at++] = static_cast<std::uint8_t>(v);
            } else {
                f.pixels[at++] = static_cast<std::uint8_t>(v >> 4);
            }
        }
    return f;
}

// `runs` must be at least 1, which the option parser sees to. For an even count the upper of the
// two middle times is taken: index 2 of 4.
template <typename F>
double MedianMs(int runs, F work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (korvia::bench::Options o(argc, argv, "usage: collaboration_png_bench [--runs N]"); o.Next();)
        if (!o.Number("--runs", runs)) o.Refuse();
    korvia::test::TempRoot root;
    std::vector<Frame> frames;
    frames.push_back(Make("512x512 16-bit", 512, 16, 0));
    frames.push_back(Make("2048x2048 16-bit", 2048, 16, 0));
    frames.push_back(Make("2048x2048 RGBA", 2048, 8, 2));
    std::printf("%-18s %10s %12s %10s %12s\n", "frame", "ours ms", "ours bytes", "PIL ms", "PIL bytes");
    for (const Frame& f : frames) {
        // Declared outside the timed work so that the last run's size can still be printed.
        std::vector<std::uint8_t> png;
        double ours = MedianMs(runs, [&] {
            if (!relay::PngEncoder::EncodePng(f.pixels.data(), png, f.width, f.height, f.bitDepth, f.colourType)) std::abort();
        });
        std::string raw = (root.path() / "frame.raw").string();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before Python opens it.
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(f.pixels.data()),
                                                   static_cast<std::streamsize>(f.pixels.size()));
        std::string mode = f.colourType == 2 ? "RGBA" : "I;16B";
        std::string peer;
        // Loading the file and swapping the bytes to I;16 order come before the clock starts; only
        // saving to memory is timed. The script sits in double quotes for the shell, so its own
        // strings use single quotes, and its compound statements need real newlines.
        korvia::test::RunTool("/usr/bin/python3 -c \"import io, time; from PIL import Image; "
                              "d = open('" + raw + "', 'rb').read(); "
                              "im = Image.frombytes('" + mode + "', (" + std::to_string(f.width) + ", " + std::to_string(f.height) + "), d)\n"
                              "if im.mode == 'I;16B': im = Image.frombytes('I;16', im.size, bytes(bytearray(d[1::2] + d[0::2]) if False else "
                              "b''.join([d[i + 1:i + 2] + d[i:i + 1] for i in range(0, len(d), 2)])))\n"
                              "t = []\nfor i in range(" + std::to_string(runs) + "):\n b = io.BytesIO(); s = time.perf_counter(); "
                              "im.save(b, 'PNG'); t.append((time.perf_counter() - s) * 1000)\n"
                              "t.sort(); print('%.2f %d' % (t[len(t) // 2], len(b.getvalue())))\"",
                              &peer, false);
        // These zeros are what the row shows when the peer's output holds no numbers.
        double peerMs = 0;
        long peerBytes = 0;
        std::sscanf(peer.c_str(), "%lf %ld", &peerMs, &peerBytes);
        std::printf("%-18s %10.2f %12zu %10.2f %12ld\n", f.name, ours, png.size(), peerMs, peerBytes);
    }
    return 0;
}
