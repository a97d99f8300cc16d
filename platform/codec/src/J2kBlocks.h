// The reversible JPEG 2000 encoder's own block coder and codestream writer (OpenJPEG offers no
// way in between its transform and its block coder, and its block coder weighs every pass for a
// rate control that lossless coding never uses).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvia/codec/Codec.h"

namespace korvia::codec::detail {

// Sub-band orientations as the block coder's contexts tell them apart.
enum class Band : uint8_t { LL, HL, LH, HH };

struct CodedBlock {
    int planes = 0;  // magnitude bit-planes; 0 for a block of zeros, which is left out
    int passes = 0;
    struct Segment {
        int passes;
        uint32_t bytes;
    };
    std::vector<Segment> segments;  // terminated segments, one unless raw passes cut them
    std::vector<uint8_t> bytes;     // the segments one after the other
};

// Scratch space of one coder; one per thread.
class BlockCoder {
public:
    // Codes the width x height coefficients at `at` (`stride` apart by row), width and height
    // at most 64, through every pass of every bit-plane; with `bypass`, the significance and
    // refinement passes below the fourth bit-plane go out as raw bits.
    void Code(const int32_t* at, std::size_t stride, int width, int height, Band band, bool bypass,
              CodedBlock& out);

private:
    std::vector<uint32_t> values_;  // magnitude, sign in the top bit; by column of 4 in each stripe
    std::vector<uint16_t> flags_;   // state of each coefficient, laid out as the values plus a border
    std::vector<uint8_t> buffer_;   // the segments as they are coded, after a byte the coder starts on
};

// Codes a frame through the reversible path (5/3 wavelet, colour through the reversible colour
// transform when `colour`, low passes raw with `bypass`) into a bare codestream. False when the
// frame is beyond what this writer lays out (a side over 32768: more than one precinct) or when
// memory runs short, for OpenJPEG to code instead.
bool EncodeReversibleJ2k(const ImageInfo& info, const uint8_t* frame, bool colour, bool bypass, int threads,
                         std::vector<uint8_t>& out);

}  // namespace korvia::codec::detail
