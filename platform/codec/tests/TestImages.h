// Frames made in code for the codec tests.
#pragma once

#include "korvia/codec/Codec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace korvia::codec::test {

// A smooth picture with a little noise: every sample in range for bitsStored, signed ones
// sign-extended, little-endian.
inline std::vector<uint8_t> MakeFrame(const ImageInfo& info, unsigned seed = 1, double noise = 0.02) {
    // The generator starts afresh in each call, so equal arguments give equal frames within a test
    // run.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-noise, noise);
    std::size_t bytes = BytesPerSample(info);
    std::vector<uint8_t> frame(FrameSize(info));
    // The largest unsigned sample, 4095 for 12 bits.
    int64_t top = (int64_t{1} << info.bitsStored) - 1;
    // The wave stays between 0.15 and 0.85 before the noise, and the clamp catches what strong
    // noise pushes out. Signed samples are shifted down by half the range: 12 bits give -2048 to
    // 2047. Each call draws from random, so the order of the calls decides the picture.
    auto sample = [&](uint32_t x, uint32_t y, int c) {
        double u = double(x) / info.columns;
        double v = double(y) / info.rows;
        double f = 0.5 + 0.35 * std::sin(6.0 * u + 2.0 * c) * std::cos(4.0 * v - c) + jitter(random);
        int64_t value = std::llround(std::clamp(f, 0.0, 1.0) * double(top));
        if (info.isSigned) {
            value -= int64_t{1} << (info.bitsStored - 1);
        }
        return value;
    };
    if (info.layout == Layout::Ybr422) {
        for (uint32_t y = 0; y < info.rows; ++y) {
            for (uint32_t x = 0; x < info.columns; x += 2) {
                // Two pixels share four bytes: both first samples, then one each of the second and
                // third, taken at the left pixel. This counts on an even number of columns and on
                // samples that fit in a byte.
                uint8_t* g = frame.data() + (std::size_t{y} * info.columns + x) * 2;
                g[0] = static_cast<uint8_t>(sample(x, y, 0));
                g[1] = static_cast<uint8_t>(sample(x + 1, y, 0));
                g[2] = static_cast<uint8_t>(sample(x, y, 1));
                g[3] = static_cast<uint8_t>(sample(x, y, 2));
            }
        }
        return frame;
    }
    std::size_t plane = std::size_t{info.rows} * info.columns;
    for (uint32_t y = 0; y < info.rows; ++y) {
        for (uint32_t x = 0; x < info.columns; ++x) {
            for (int c = 0; c < info.samplesPerPixel; ++c) {
                std::size_t i = std::size_t{y} * info.columns + x;
                // With two rows of four 8-bit RGB pixels, pixel 5 has its third sample at 2 * 8 +
                // 5 = 21 when planar and at 5 * 3 + 2 = 17 when interleaved. The loops run in the
                // same order for both, so the sample values agree.
                std::size_t at =
                    info.layout == Layout::Planar ? (c * plane + i) * bytes : (i * info.samplesPerPixel + c) * bytes;
                // The conversion keeps the two's complement bits, so -2 in 16 bits is written as
                // FE FF.
                auto value = static_cast<uint64_t>(sample(x, y, c));
                for (std::size_t b = 0; b < bytes; ++b) {
                    frame[at + b] = static_cast<uint8_t>(value >> (8 * b));
                }
            }
        }
    }
    return frame;
}

// Sample values of a frame (signed ones as negative numbers).
inline std::vector<int64_t> Samples(const ImageInfo& info, const std::vector<uint8_t>& frame) {
    std::size_t bytes = info.layout == Layout::Ybr422 ? 1 : BytesPerSample(info);
    std::vector<int64_t> values;
    // An incomplete sample at the end is left out, such as a single pad byte after 16-bit samples.
    for (std::size_t at = 0; at + bytes <= frame.size(); at += bytes) {
        uint64_t raw = 0;
        for (std::size_t b = 0; b < bytes; ++b) {
            raw |= uint64_t{frame[at + b]} << (8 * b);
        }
        // Drops the sign extension above bitsStored before the sign is worked out again. For 12
        // bits, 0xF800 becomes 0x800, whose top bit is set, and 2048 - 4096 gives -2048.
        int64_t v = static_cast<int64_t>(raw & ((uint64_t{1} << info.bitsStored) - 1));
        if (info.isSigned && info.layout != Layout::Ybr422 && (v >> (info.bitsStored - 1)) & 1) {
            v -= int64_t{1} << info.bitsStored;
        }
        values.push_back(v);
    }
    return values;
}

struct ErrorStats {
    int64_t maximum = 0;
    double mean = 0;
};

inline ErrorStats CompareFrames(const ImageInfo& info, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<int64_t> x = Samples(info, a);
    std::vector<int64_t> y = Samples(info, b);
    ErrorStats stats;
    if (x.size() != y.size() || x.empty()) {
        // Frames that cannot be compared report the largest possible error, so a check against a
        // limit fails. The mean stays 0 here, so callers must look at maximum too.
        stats.maximum = INT64_MAX;
        return stats;
    }
    double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        int64_t d = x[i] > y[i] ? x[i] - y[i] : y[i] - x[i];
        stats.maximum = std::max(stats.maximum, d);
        sum += double(d);
    }
    stats.mean = sum / double(x.size());
    return stats;
}

}  // namespace korvia::codec::test
