// Digital subtraction: the mask image taken from the live one, shifted, or with a share of the
// mask added back as a landmark.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "korvia/viewer/Image.h"

namespace korvia::viewer {

namespace {

// One buffer for every image; grown, never shrunk. Kept in 16-bit words so either sample width
// lies aligned in it.
std::vector<std::uint16_t>& ResultBuffer() {
    static std::vector<std::uint16_t> buffer;
    return buffer;
}

template <typename Sample>
void Subtract(const Sample* mask, const Sample* live, Sample* result, long count, long s1, long s2, int landmark,
              bool reverse) {
    constexpr long top = static_cast<long>(static_cast<Sample>(~Sample{0}));
    for (long i = count; i >= 0; --i) {
        const long m = mask[i + s1], l = live[i + s2];
        const long d = reverse ? m - l : l - m;
        long value;
        if (landmark == 0) value = std::max(d, 0L);
        else if (landmark == 100) value = l;
        else value = m * landmark / 100 + std::max(d, 0L);
        // A bright mask under a large landmark share stays white instead of wrapping to black.
        result[i] = static_cast<Sample>(std::min(value, top));
    }
}

}  // namespace

unsigned char* CImage::SubtractMask(const unsigned char* mask, const unsigned char* live, int landmarkPercent,
                                    int reverse, float shiftX, float shiftY) {
    // Samples are read in the image's own width: 8-bit images are not read as 16-bit words.
    const bool wide = bitsAllocated > 8;
    const long spp = std::max(samplesPerPixel, 1);
    const long n = static_cast<long>(rows) * columns * spp;
    const std::size_t bytes = static_cast<std::size_t>(n) * (wide ? 2 : 1);
    std::vector<std::uint16_t>& buffer = ResultBuffer();
    if (buffer.size() * 2 < bytes) buffer.resize((bytes + 1) / 2);
    auto* result = reinterpret_cast<unsigned char*>(buffer.data());
    std::memset(result, 0, buffer.size() * 2);
    if (!mask || !live || n == 0) return result;

    const long dx = static_cast<long>(shiftX), dy = static_cast<long>(shiftY);
    const long a = std::labs(dx) * spp, rowShift = dy * columns * spp, b = std::labs(rowShift);
    const long count = n - (a + b) - 1;
    if (count < 0) return result;
    const long s1 = (dx >= 1 ? a : 0) + (rowShift >= 1 ? b : 0);
    const long s2 = (dx <= 0 ? a : 0) + (rowShift <= 0 ? b : 0);
    if (wide)
        Subtract(reinterpret_cast<const std::uint16_t*>(mask), reinterpret_cast<const std::uint16_t*>(live),
                 reinterpret_cast<std::uint16_t*>(result), count, s1, s2, landmarkPercent, reverse != 0);
    else
        Subtract(mask, live, result, count, s1, s2, landmarkPercent, reverse != 0);
    return result;
}

}  // namespace korvia::viewer
