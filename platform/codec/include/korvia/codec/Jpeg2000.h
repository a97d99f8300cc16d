// JPEG 2000 codestreams of ISO/IEC 15444-1 (the bare codestream, not the file format), one frame each.
#pragma once

#include "korvia/codec/Codec.h"

namespace korvia::codec {

struct J2kOptions {
    bool reversible = true;  // 5/3 wavelet, every bit kept; else 9/7
    // Irreversible only: the most bytes the codestream may take; 0 keeps all the quality the
    // 9/7 wavelet gives.
    std::size_t targetBytes = 0;
    // Three-sample frames: code them through the colour transform (reversible or irreversible).
    bool colourTransform = true;
    // Threads the frame is coded on: 0 for one per 64 Ki samples, at most as many as the process
    // may run on and at most 8.
    unsigned threads = 0;
};

// Codes samples of up to 16 bits stored (signed ones as signed); not for Ybr422 frames.
Outcome EncodeJ2k(const ImageInfo& info, std::span<const uint8_t> frame, const J2kOptions& options,
                  std::vector<uint8_t>& out);

struct J2kHeader {
    uint32_t rows = 0;
    uint32_t columns = 0;
    int components = 0;
    int precision = 0;
    bool isSigned = false;
};

Outcome ReadJ2kHeader(std::span<const uint8_t> stream, J2kHeader& header);

// Decodes into a frame of this description (size and component count must match, precision must
// fit the sample). Colour comes out as RGB when the codestream used the colour transform. The
// frame is decoded on `threads` threads, 0 for one per 64 Ki samples (at most as many as the
// process may run on and at most 8).
Outcome DecodeJ2k(const ImageInfo& info, std::span<const uint8_t> stream, std::vector<uint8_t>& out,
                  unsigned threads = 0);

}  // namespace korvia::codec
