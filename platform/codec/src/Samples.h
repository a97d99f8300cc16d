// Moves samples between a raw frame and one plane of integers per component.
#pragma once

#include "korvia/codec/Codec.h"

namespace korvia::codec::detail {

enum class SampleMode {
    Bits,   // the low bitsStored bits as an unsigned number (lossless coding)
    Level,  // signed values moved up by 2^(bitsStored-1) so that every value is 0..2^bitsStored-1
    Value,  // the value itself, negative for signed samples
};

struct Planes {
    uint32_t rows = 0;
    uint32_t columns = 0;
    int count = 0;
    std::vector<int32_t> data;

    std::size_t PlaneSize() const { return std::size_t{rows} * columns; }
    int32_t* Plane(int c) { return data.data() + c * PlaneSize(); }
    const int32_t* Plane(int c) const { return data.data() + c * PlaneSize(); }
};

// A frame of the description's size, or one pad byte more.
Outcome CheckFrameSize(const ImageInfo& info, std::span<const uint8_t> frame);

// Components of a frame: samplesPerPixel, or 3 for Ybr422 (chroma repeated over each pair).
Outcome ReadPlanes(const ImageInfo& info, std::span<const uint8_t> frame, SampleMode mode, Planes& planes);

// One component of a frame that is not Ybr422 into `dst` (Rows x Columns values); the frame's
// size must have been checked.
void ReadPlane(const ImageInfo& info, const uint8_t* frame, int component, SampleMode mode, int32_t* dst);

// The inverse; values are clamped to the range of bitsStored.
void WritePlanes(const ImageInfo& info, const Planes& planes, SampleMode mode, std::vector<uint8_t>& out);

// Samples of one component into a frame, `step` bytes apart from `at`, each value shifted up by
// `shift` bits first, as WritePlanes writes them.
void WriteRow(const ImageInfo& info, const int32_t* values, std::size_t count, int shift, SampleMode mode, uint8_t* at,
              std::size_t step);

// Reads a big-endian 16-bit number.
inline unsigned Be16(const uint8_t* p) { return unsigned{p[0]} << 8 | p[1]; }

}  // namespace korvia::codec::detail
