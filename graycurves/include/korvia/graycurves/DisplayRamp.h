// A linear window's display values worked out from the table indexes by 16-bit integer
// arithmetic: the same bytes as the pipeline's table, a frame at a time without a table look-up
// a pixel.
#pragma once

#include <cstddef>
#include <cstdint>

struct CDisplayRamp {
    // For a table index x (read as lastIndex above it), t = x kept within [lowEnd, highEnd],
    // u = 2t + k kept within [0, top], y = a * u + (u << pre1) * m1 >> (16 + post1) (with a
    // 32-bit m1 where `wide`: u * m1 >> (32 + post1)),
    // f = (y << pre2) * m2 >> (16 + post2), shown as f, or outMax - f inverted; every step in
    // 16-bit words.
    int lowEnd = 0;
    int highEnd = 0;
    int k = 0;
    int top = 0;
    int a = 0;
    std::uint32_t m1 = 0;
    int pre1 = 0, post1 = 0;
    bool wide = false;
    int m2 = 0, pre2 = 0, post2 = 0;
    int outMax = 255;
    bool invert = false;
    int lastIndex = 0;
    // Indexes where the table's floating-point steps land one below the exact value: their bytes.
    static constexpr int kMostPatches = 4;
    int patches = 0;
    int patchAt[kMostPatches] = {};
    int patchOut[kMostPatches] = {};

    // Whether this machine runs the vector passes (where it does not, a ramp is never made).
    static bool Available();

    int At(int x) const;
    // Whether At(first..last) gives table[first..last] once the entries that differ (no more
    // than kMostPatches) are patched in. Only where it does may the ramp stand for the table.
    bool Fit(const unsigned char* table, int first, int last);
    // out[i] = At(values[i] + indexBias), as the table pass gives them.
    void Apply(const std::int16_t* values, int indexBias, std::size_t count, unsigned char* out) const;
    void Apply(const std::uint16_t* values, int indexBias, std::size_t count, unsigned char* out) const;
    // out[i] = the grey RGB32 word of At(values[i]), 255 - At(...) where invertRamp.
    void ApplyWords(const std::uint16_t* values, std::size_t count, bool invertRamp, std::uint32_t* out) const;
};
