/*
 * Moves samples between the bytes of a frame and planes of 32-bit integers, one plane per
 * component. The sample mode decides what a stored pattern means as a number, and a plane must be
 * written with the mode it was read with to give the same samples back. Reading goes through
 * LoadPlane and writing through StorePlane, both built for samples of one, two and four bytes;
 * other widths take the slower Decode and Encode, which follow the same rules. Frames in 4:2:2
 * layout bypass all of this and are handled as plain bytes in pixel pairs.
 */
#include "Samples.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace korvia::codec::detail {
namespace {

uint32_t LoadLe(const uint8_t* p, std::size_t bytes) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        v |= uint32_t{p[i]} << (8 * i);
    }
    return v;
}

void StoreLe(uint8_t* p, std::size_t bytes, uint32_t v) {
    for (std::size_t i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// A signed 12-bit -1 stored as 0xFFFF shows the three modes: Bits gives 4095, Level gives 2047 and
// Value gives -1. Bits above the stored ones are masked off first, so whatever they hold does not
// matter. Unsigned samples come out alike in all modes.
int32_t Decode(uint32_t raw, const ImageInfo& info, SampleMode mode) {
    unsigned bits = info.bitsStored;
    // Shifting a 32-bit one by 32 is undefined, so the full mask is a case of its own.
    uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits) - 1;
    uint32_t pattern = raw & mask;
    if (mode == SampleMode::Bits || !info.isSigned) {
        return static_cast<int32_t>(pattern);
    }
    uint32_t sign = uint32_t{1} << (bits - 1);
    if (mode == SampleMode::Level) {
        // Flipping the sign bit puts signed values in order from 0: for 12 bits -2048 becomes 0,
        // and 2047 becomes 4095.
        return static_cast<int32_t>(pattern ^ sign);
    }
    return static_cast<int32_t>((pattern ^ sign)) - static_cast<int32_t>(sign);
}

// The reverse of Decode, which also has to cope with values outside the range: Bits cuts them to
// the stored bits, while Level and Value clamp them. The result's low bytes are what goes into the
// frame.
uint32_t Encode(int32_t v, const ImageInfo& info, SampleMode mode) {
    unsigned bits = info.bitsStored;
    // Worked out in 64 bits so that 32 stored bits do not overflow.
    int64_t top = (int64_t{1} << bits) - 1;
    if (mode == SampleMode::Bits) {
        uint32_t pattern = static_cast<uint32_t>(v) & static_cast<uint32_t>(top);
        if (info.isSigned && (pattern >> (bits - 1)) & 1) {
            // The 12-bit pattern 0x800 becomes 0xFFFFF800, so the two bytes stored are 0xF800 and
            // read as -2048 in a 16-bit cell.
            pattern |= ~static_cast<uint32_t>(top);  // sign-extended
        }
        return pattern;
    }
    int64_t value = v;
    if (mode == SampleMode::Level) {
        // Clamped while still counted from 0, then moved down: for signed 12-bit samples 5000
        // becomes 4095 and is stored as 2047.
        value = std::clamp<int64_t>(value, 0, top);
        if (info.isSigned) {
            value -= int64_t{1} << (bits - 1);
        }
    } else if (info.isSigned) {
        value = std::clamp<int64_t>(value, -(int64_t{1} << (bits - 1)), (int64_t{1} << (bits - 1)) - 1);
    } else {
        value = std::clamp<int64_t>(value, 0, top);
    }
    return static_cast<uint32_t>(value);
}

// Encode with the description's constants worked out once, for a loop over a plane.
template <SampleMode kMode>
struct Encoder {
    // Needs at least one stored bit, as half is a shift by one less. The results must stay the
    // same as those of Encode, which serves the remaining widths.
    explicit Encoder(const ImageInfo& info)
        : top((int64_t{1} << info.bitsStored) - 1), half(int64_t{1} << (info.bitsStored - 1)), isSigned(info.isSigned) {
    }
    uint32_t operator()(int32_t v) const {
        if constexpr (kMode == SampleMode::Bits) {
            uint32_t pattern = static_cast<uint32_t>(v) & static_cast<uint32_t>(top);
            if (isSigned && (static_cast<int64_t>(pattern) & half) != 0) {
                pattern |= ~static_cast<uint32_t>(top);  // sign-extended
            }
            return pattern;
        } else if constexpr (kMode == SampleMode::Level) {
            int64_t value = std::clamp<int64_t>(v, 0, top);
            return static_cast<uint32_t>(isSigned ? value - half : value);
        } else {
            // The signed range is lopsided: 12 bits hold -2048 to 2047.
            int64_t value = isSigned ? std::clamp<int64_t>(v, -half, half - 1) : std::clamp<int64_t>(v, 0, top);
            return static_cast<uint32_t>(value);
        }
    }
    int64_t top;
    int64_t half;
    bool isSigned;
};

using Words = int32_t __attribute__((vector_size(16)));
using Halves = uint16_t __attribute__((vector_size(8)));

// Grey 16-bit samples next to each other, four at a time in lanes the processor has: each value
// shifted up, then its stored bits (sign-extended when signed: Bits) or the value clamped and
// moved down (Level, Value), as the loop below gives them one by one. What remains of n is left
// to that loop.
template <SampleMode kMode>
std::size_t StoreWords(const ImageInfo& info, const int32_t* __restrict in, std::size_t n, int shift,
                       uint8_t* __restrict out) {
    // The lanes are copied out in the processor's own byte order, which matches the frame only on
    // a little-endian machine. Returning 0 leaves the whole plane to the caller's loop.
    if constexpr (std::endian::native != std::endian::little) {
        return 0;
    }
    // The caller admits only 1 to 16 stored bits, so both constants fit in 32 bits.
    const int32_t top = static_cast<int32_t>((int64_t{1} << info.bitsStored) - 1);
    const int32_t half = static_cast<int32_t>(int64_t{1} << (info.bitsStored - 1));
    // Bits: the pattern; signed, its sign bit copied into the bits above it
    const Words mask = Words{} + top;
    // For signed 12-bit samples this is 20: shifting left by 20 and back right copies the sign bit
    // into the upper bits. Signed samples give at least 16 here, so 0 can stand for unsigned.
    const int extend = info.isSigned ? 32 - info.bitsStored : 0;
    // Level: 0..top moved down by half when signed; Value: the signed or unsigned range itself
    const bool level = kMode == SampleMode::Level;
    // Adding a number to a zero vector puts it into all four lanes.
    const Words low = Words{} + (level || !info.isSigned ? 0 : -half);
    const Words high = Words{} + (level || !info.isSigned ? top : half - 1);
    const Words down = Words{} + (level && info.isSigned ? half : 0);
    std::size_t i = 0;
    // Stops when fewer than four samples remain, so it does not read or write past n.
    for (; i + 4 <= n; i += 4) {
        Words v;
        std::memcpy(&v, in + i, sizeof v);
        v <<= shift;
        if constexpr (kMode == SampleMode::Bits) {
            v = extend ? (v << extend) >> extend : v & mask;
        } else {
            // The comparison and the choice are made lane by lane.
            v = v < low ? low : v;
            v = v > high ? high : v;
            v -= down;
        }
        // Keeps the low 16 bits of each lane, so -2048 becomes 0xF800.
        const Halves words = __builtin_convertvector(v, Halves);
        // Copying instead of storing through a vector pointer asks no alignment of the frame.
        std::memcpy(out + 2 * i, &words, sizeof words);
    }
    return i;
}

// One plane into the frame, `step` bytes from sample to sample; fixed mode and width let the
// loop run without per-sample branches.
template <SampleMode kMode, std::size_t kBytes>
void StorePlane(const ImageInfo info, const int32_t* src, std::size_t n, int shift, uint8_t* p, std::size_t step) {
    std::size_t done = 0;
    if constexpr (kBytes == 2) {
        // Only samples that lie next to each other suit the vector path: with a larger step it
        // would overwrite the other components.
        if (step == 2 && info.bitsStored >= 1 && info.bitsStored <= 16) {
            done = StoreWords<kMode>(info, src, n, shift, p);
        }
    }
    const Encoder<kMode> encode(info);
    const int32_t* __restrict in = src;
    // Goes on where the vector path stopped; done is 0 if it was not taken.
    uint8_t* __restrict out = p + done * step;
    for (std::size_t i = done; i < n; ++i, out += step) {
        // The shift comes before the clamp, so the limits apply to the value in its final scale.
        uint32_t v = encode(in[i] << shift);
        if constexpr (kBytes == 2 && std::endian::native == std::endian::little) {
            const auto word = static_cast<uint16_t>(v);
            std::memcpy(out, &word, sizeof word);
        } else {
            // Low byte first, whatever the processor's own order.
            for (std::size_t b = 0; b < kBytes; ++b) {
                out[b] = static_cast<uint8_t>(v >> (8 * b));
            }
        }
    }
}

template <SampleMode kMode>
void StorePlaneAs(const ImageInfo& info, const int32_t* src, std::size_t n, int shift, uint8_t* p, std::size_t step,
                  std::size_t bytes) {
    // Turns the width known at run time into a template argument. Widths without a version of
    // their own, such as three bytes, go through Encode and StoreLe with the same result.
    switch (bytes) {
    case 1: StorePlane<kMode, 1>(info, src, n, shift, p, step); break;
    case 2: StorePlane<kMode, 2>(info, src, n, shift, p, step); break;
    case 4: StorePlane<kMode, 4>(info, src, n, shift, p, step); break;
    default:
        for (std::size_t i = 0; i < n; ++i, p += step) {
            StoreLe(p, bytes, Encode(src[i] << shift, info, kMode));
        }
    }
}

// The samples of one component, `step` bytes apart, each shifted up first.
void StoreSamples(const ImageInfo& info, const int32_t* src, std::size_t n, int shift, SampleMode mode, uint8_t* p,
                  std::size_t step) {
    std::size_t bytes = BytesPerSample(info);
    // Picks the mode once per call instead of once per sample.
    switch (mode) {
    case SampleMode::Bits: StorePlaneAs<SampleMode::Bits>(info, src, n, shift, p, step, bytes); break;
    case SampleMode::Level: StorePlaneAs<SampleMode::Level>(info, src, n, shift, p, step, bytes); break;
    case SampleMode::Value: StorePlaneAs<SampleMode::Value>(info, src, n, shift, p, step, bytes); break;
    }
}

// Decode over a plane with the description's constants worked out once: the stored bits, then
// for signed samples the sign bit flipped (Level) and moved back down (Value), without branches.
template <std::size_t kBytes>
void LoadPlane(const ImageInfo& info, SampleMode mode, const uint8_t* p, std::size_t step, std::size_t n,
               int32_t* dst) {
    const unsigned bits = info.bitsStored;
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits) - 1;
    const bool flip = info.isSigned && mode != SampleMode::Bits;
    // With sign and down at 0, the flip and the subtraction below change nothing, so one
    // expression serves all modes.
    const uint32_t sign = flip ? uint32_t{1} << (bits - 1) : 0;
    const uint32_t down = flip && mode == SampleMode::Value ? sign : 0;
    for (std::size_t i = 0; i < n; ++i, p += step) {
        uint32_t raw = p[0];
        if constexpr (kBytes >= 2) {
            raw |= uint32_t{p[1]} << 8;
        }
        if constexpr (kBytes == 4) {
            raw |= uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        }
        // For a signed 12-bit 0xFFE in Value mode: flipped 0x7FE, minus 0x800 gives -2. The
        // subtraction is unsigned, so it wraps without overflow before the cast.
        dst[i] = static_cast<int32_t>(((raw & mask) ^ sign) - down);
    }
}

}  // namespace

// One byte beyond the frame's size is accepted as padding, and the readers here do not look at it.
Outcome CheckFrameSize(const ImageInfo& info, std::span<const uint8_t> frame) {
    std::size_t size = FrameSize(info);
    if (frame.size() != size && frame.size() != size + 1) {
        return Outcome::Fail(Status::InvalidArgument, "frame holds " + std::to_string(frame.size()) +
                                                          " bytes, expected " + std::to_string(size));
    }
    return {};
}

// Both checks come before planes is touched, so it keeps its contents on failure. Otherwise its
// dimensions and data are replaced.
Outcome ReadPlanes(const ImageInfo& info, std::span<const uint8_t> frame, SampleMode mode, Planes& planes) {
    if (Outcome check = CheckImage(info); !check.ok()) {
        return check;
    }
    if (Outcome size = CheckFrameSize(info, frame); !size.ok()) {
        return size;
    }
    planes.rows = info.rows;
    planes.columns = info.columns;
    // A 4:2:2 frame always opens into three planes.
    planes.count = info.layout == Layout::Ybr422 ? 3 : info.samplesPerPixel;
    std::size_t n = planes.PlaneSize();
    planes.data.assign(n * planes.count, 0);
    const uint8_t* src = frame.data();
    if (info.layout == Layout::Ybr422) {
        // Four bytes hold two pixels: two luma values, then one value for each chroma plane, which
        // both pixels receive. Stepping by pairs relies on an even number of pixels. The mode
        // plays no part here.
        for (std::size_t i = 0; i < n; i += 2) {
            const uint8_t* g = src + i * 2;
            planes.Plane(0)[i] = g[0];
            planes.Plane(0)[i + 1] = g[1];
            planes.Plane(1)[i] = planes.Plane(1)[i + 1] = g[2];
            planes.Plane(2)[i] = planes.Plane(2)[i + 1] = g[3];
        }
        return {};
    }
    for (int c = 0; c < planes.count; ++c) {
        ReadPlane(info, src, c, mode, planes.Plane(c));
    }
    return {};
}

// Does no checking of its own: the caller vouches for the frame's size, a valid component and room
// for rows x columns values in dst. It does not handle 4:2:2 frames.
void ReadPlane(const ImageInfo& info, const uint8_t* frame, int component, SampleMode mode, int32_t* dst) {
    std::size_t n = std::size_t{info.rows} * info.columns;
    std::size_t bytes = BytesPerSample(info);
    std::size_t step = info.layout == Layout::Planar ? bytes : bytes * info.samplesPerPixel;
    // For interleaved 16-bit colour, component 2 starts at byte 4 and steps by 6; with separate
    // planes it starts after two whole planes and steps by 2.
    const uint8_t* p = info.layout == Layout::Planar ? frame + component * n * bytes : frame + component * bytes;
    switch (bytes) {
    case 1: LoadPlane<1>(info, mode, p, step, n, dst); break;
    case 2: LoadPlane<2>(info, mode, p, step, n, dst); break;
    case 4: LoadPlane<4>(info, mode, p, step, n, dst); break;
    default:
        for (std::size_t i = 0; i < n; ++i, p += step) {
            dst[i] = Decode(LoadLe(p, bytes), info, mode);
        }
    }
}

// Lets a decoder store samples as it produces them, without a whole plane: the caller works out
// the first sample's address and the step to the next.
void WriteRow(const ImageInfo& info, const int32_t* values, std::size_t count, int shift, SampleMode mode, uint8_t* at,
              std::size_t step) {
    StoreSamples(info, values, count, shift, mode, at, step);
}

// The reverse of ReadPlanes, with out resized to the frame. The planes must match info in size and
// count, because the frame is allocated from info but filled from planes.
void WritePlanes(const ImageInfo& info, const Planes& planes, SampleMode mode, std::vector<uint8_t>& out) {
    std::size_t n = planes.PlaneSize();
    out.assign(FrameSize(info), 0);
    uint8_t* dst = out.data();
    if (info.layout == Layout::Ybr422) {
        auto byte = [&](int c, std::size_t i) { return static_cast<uint8_t>(std::clamp(planes.Plane(c)[i], 0, 255)); };
        for (std::size_t i = 0; i < n; i += 2) {
            uint8_t* g = dst + i * 2;
            g[0] = byte(0, i);
            g[1] = byte(0, i + 1);
            // The two chroma values are averaged with halves rounded up: 100 and 101 give 101. A
            // pair that is equal, as ReadPlanes makes it, keeps its value.
            g[2] = static_cast<uint8_t>((byte(1, i) + byte(1, i + 1) + 1) / 2);
            g[3] = static_cast<uint8_t>((byte(2, i) + byte(2, i + 1) + 1) / 2);
        }
        return;
    }
    std::size_t bytes = BytesPerSample(info);
    for (int c = 0; c < planes.count; ++c) {
        const int32_t* src = planes.Plane(c);
        std::size_t step = info.layout == Layout::Planar ? bytes : bytes * planes.count;
        uint8_t* p = info.layout == Layout::Planar ? dst + c * n * bytes : dst + c * bytes;
        // A shift of 0 stores the values in the scale they already have.
        StoreSamples(info, src, n, 0, mode, p, step);
    }
}

}  // namespace korvia::codec::detail
