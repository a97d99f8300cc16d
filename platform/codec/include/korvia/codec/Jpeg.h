// JPEG codestreams of ISO/IEC 10918-1, one frame each: baseline (8-bit), extended sequential
// Huffman (12-bit) and lossless (2-16 bit).
#pragma once

#include "korvia/codec/Codec.h"

namespace korvia::codec {

// What the frame header of a codestream says.
struct JpegHeader {
    uint8_t sofMarker = 0;  // 0xC0 baseline, 0xC1 extended, 0xC2 progressive, 0xC3 lossless ...
    int precision = 0;
    uint32_t rows = 0;
    uint32_t columns = 0;
    int components = 0;
    int predictor = 0;       // selection value of the first scan (lossless only)
    int pointTransform = 0;  // of the first scan (lossless only)
    bool lossless() const { return sofMarker == 0xC3; }
};

Outcome ReadJpegHeader(std::span<const uint8_t> stream, JpegHeader& header);

struct JpegLossyOptions {
    // Quantisation of luminance and chrominance: 0 is the finest, 32 a usual setting, 255 the
    // coarsest; the example tables of the JPEG standard are scaled by factor x 50 / 32 percent.
    int luminanceFactor = 32;
    int chrominanceFactor = 32;
    // RGB frames: code as YCbCr with chroma halved horizontally (true) or as RGB components.
    bool rgbAsYcc = false;
};

// Bits Stored 8 (or less): baseline process 1 (grey, RGB or Ybr422). Bits Stored 9 to 12: extended
// process 4 at 12-bit precision (grey only). Signed samples are coded moved up by half their range.
Outcome EncodeJpegLossy(const ImageInfo& info, std::span<const uint8_t> frame, const JpegLossyOptions& options,
                        std::vector<uint8_t>& out);

struct JpegLosslessOptions {
    int predictor = 1;       // selection value 1..7
    int pointTransform = 0;  // 0 keeps every bit
};

// Lossless process 14 at a precision of Bits Stored (at least 2), grey or colour samples interleaved.
Outcome EncodeJpegLossless(const ImageInfo& info, std::span<const uint8_t> frame, const JpegLosslessOptions& options,
                           std::vector<uint8_t>& out);

// How a three-component lossy codestream's colour is to be read.
enum class JpegColour {
    Auto,  // as its markers say
    Ycc,   // coded as YCbCr
    Rgb,   // coded as RGB
};

struct JpegDecodeOptions {
    JpegColour colour = JpegColour::Auto;
};

// Decodes any of the codestreams above (and 8-bit progressive ones) into a frame of this
// description: size and component count must match the codestream, and its precision must fit
// the sample. Colour comes out as RGB, or as YCbCr for the Ybr422 layout. Data that ends early
// decodes with a warning, the missing part filled.
Outcome DecodeJpeg(const ImageInfo& info, std::span<const uint8_t> stream, const JpegDecodeOptions& options,
                   std::vector<uint8_t>& out);

}  // namespace korvia::codec
