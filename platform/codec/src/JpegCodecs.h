// The JPEG coders behind Jpeg.h, each on planes of integer samples.
#pragma once

#include "Samples.h"
#include "korvia/codec/Jpeg.h"

namespace korvia::codec::detail {

// Lossless process 14 at this precision.
Outcome EncodeLosslessPlanes(const Planes& planes, int precision, const JpegLosslessOptions& options,
                             std::vector<uint8_t>& out);
// Lossless codestreams of any predictor; the frame must be of the planes' size and count.
Outcome DecodeLosslessPlanes(std::span<const uint8_t> stream, Planes& planes);
// The same straight into a grey, interleaved or planar frame, two rows a component at a time.
Outcome DecodeLosslessFrame(const ImageInfo& info, std::span<const uint8_t> stream, std::vector<uint8_t>& out);

// Extended sequential Huffman DCT at 12-bit precision, one component.
Outcome EncodeDct12Planes(const Planes& planes, int luminanceFactor, std::vector<uint8_t>& out);
Outcome DecodeDct12Planes(std::span<const uint8_t> stream, Planes& planes);
// The same straight into a grey frame, a block row at a time.
Outcome DecodeDct12Frame(const ImageInfo& info, std::span<const uint8_t> stream, std::vector<uint8_t>& out);

// 8-bit DCT through the outside JPEG library.
Outcome EncodeDct8(const ImageInfo& info, const Planes& planes, const JpegLossyOptions& options,
                   std::vector<uint8_t>& out);
Outcome DecodeDct8(const ImageInfo& info, std::span<const uint8_t> stream, const JpegDecodeOptions& options,
                   Planes& planes);
// Frames whose 8-bit samples are stored as decoded (unsigned, 8 bits, grey or interleaved colour)
// are decoded straight into the frame, without planes.
bool Dct8DecodesInPlace(const ImageInfo& info);
Outcome DecodeDct8Frame(const ImageInfo& info, std::span<const uint8_t> stream, const JpegDecodeOptions& options,
                        std::vector<uint8_t>& out);

// The example quantisation tables of the JPEG standard (natural order) scaled by a factor.
std::array<uint16_t, 64> ScaledQuant(bool chrominance, int factor, unsigned limit);

}  // namespace korvia::codec::detail
