// The pixel codecs' decoding entry points on any bytes. One source, one harness per codec
// (KORVIA_FUZZ_CODEC: 1 JPEG, 2 JPEG 2000, 3 RLE). The first 4 bytes pick the frame the caller
// expects (a header's own size where it gives one, so that decoding is reached); the rest is
// the codestream.
#include "FuzzSupport.h"
#include "SeedsStart.h"
#include "TestImages.h"
#include "korvia/codec/Jpeg.h"
#include "korvia/codec/Jpeg2000.h"
#include "korvia/codec/Rle.h"

#include <span>

namespace korvia::fuzz {
namespace {

using codec::ImageInfo;
using codec::Layout;

// Largest side taken over from a codestream's header. It bounds the output of one input: 512 x 512
// with three 16-bit samples is 1.5 MiB.
constexpr uint32_t kMaxSide = 512;

// Turns 4 bytes into a frame description, with both sides in 1 to 64. {15, 11, 0, 7} gives 16
// rows, 12 columns and one unsigned 8-bit sample with 8 bits stored.
ImageInfo Describe(const uint8_t* pick) {
    ImageInfo info;
    info.rows = 1u + pick[0] % 64;
    info.columns = 1u + pick[1] % 64;
    info.samplesPerPixel = pick[2] & 1 ? 3 : 1;
    info.bitsAllocated = pick[2] & 2 ? 16 : 8;
    // Stored bits stay within the allocated ones: 9 to 16 of 16, or 1 to 8 of 8.
    info.bitsStored = static_cast<uint16_t>(info.bitsAllocated == 16 ? 9 + pick[3] % 8 : 1 + pick[3] % 8);
    info.isSigned = (pick[2] & 4) != 0;
    info.layout = info.samplesPerPixel == 3 && (pick[2] & 8) ? Layout::Planar : Layout::Interleaved;
    // Overrides a planar choice made above. In 4:2:2 two neighbouring pixels share their chroma,
    // so an odd width is rounded up: 63 becomes 64.
    if (info.samplesPerPixel == 3 && (pick[2] & 16) && info.bitsAllocated == 8) {
        info.layout = Layout::Ybr422;
        info.columns += info.columns & 1;
    }
    return info;
}

// A seed: the 4 picking bytes that give `info`, then the stream.
Bytes Seed(const ImageInfo& info, const Bytes& stream) {
    // The inverse of Describe, bit for bit, for sides up to 64. A 4 x 8 Ybr422 frame of 8 bits
    // gives {3, 7, 17, 7}. The top bits of the first and last byte stay clear, so a seed starts
    // without the header's size and with colour choice 0.
    uint8_t kind = static_cast<uint8_t>((info.samplesPerPixel == 3 ? 1 : 0) | (info.bitsAllocated == 16 ? 2 : 0) |
                                        (info.isSigned ? 4 : 0) | (info.layout == Layout::Planar ? 8 : 0) |
                                        (info.layout == Layout::Ybr422 ? 16 : 0));
    uint8_t stored = static_cast<uint8_t>(info.bitsAllocated == 16 ? info.bitsStored - 9 : info.bitsStored - 1);
    Bytes seed = {static_cast<uint8_t>(info.rows - 1), static_cast<uint8_t>(info.columns - 1), kind, stored};
    seed.insert(seed.end(), stream.begin(), stream.end());
    return seed;
}

ImageInfo Image(uint32_t rows, uint32_t columns, uint16_t samples, uint16_t allocated, uint16_t stored, bool isSigned,
                Layout layout = Layout::Interleaved) {
    ImageInfo info;
    info.rows = rows;
    info.columns = columns;
    info.samplesPerPixel = samples;
    info.bitsAllocated = allocated;
    info.bitsStored = stored;
    info.isSigned = isSigned;
    info.layout = layout;
    return info;
}

}  // namespace

std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    // Grey at 8, 12 and signed 16 bits, then colour interleaved, planar and 4:2:2. The sides stay
    // below 64 and the 4:2:2 width is even, so Describe gives back the same frame.
    const ImageInfo kinds[] = {Image(16, 12, 1, 8, 8, false), Image(9, 17, 1, 16, 12, false),
                               Image(8, 8, 1, 16, 16, true), Image(10, 10, 3, 8, 8, false),
                               Image(6, 6, 3, 8, 8, false, Layout::Planar), Image(4, 8, 3, 8, 8, false, Layout::Ybr422)};
    for (const ImageInfo& info : kinds) {
        Bytes frame = codec::test::MakeFrame(info, 3, 0.3), coded;
#if KORVIA_FUZZ_CODEC == 1
        // Lossy seeds stop at 12 stored bits, and colour needs exactly 8, so the signed 16-bit
        // image gets only lossless seeds.
        if (info.bitsStored <= 12 && (info.samplesPerPixel == 1 || info.bitsStored == 8) &&
            codec::EncodeJpegLossy(info, frame, {}, coded).ok())
            seeds.push_back(Seed(info, coded));
        for (int predictor : {1, 7}) {
            codec::JpegLosslessOptions options;
            options.predictor = predictor;
            if (info.layout != Layout::Ybr422 && codec::EncodeJpegLossless(info, frame, options, coded).ok())
                seeds.push_back(Seed(info, coded));
        }
#elif KORVIA_FUZZ_CODEC == 2
        codec::J2kOptions options;
        if (info.layout != Layout::Ybr422 && codec::EncodeJ2k(info, frame, options, coded).ok())
            seeds.push_back(Seed(info, coded));
#else
        if (codec::RleEncode(info, frame, coded).ok()) seeds.push_back(Seed(info, coded));
#endif
    }
    return seeds;
}

}  // namespace korvia::fuzz

using namespace korvia::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvia;
    // Describe reads 4 bytes unchecked. An input of exactly 4 goes on with an empty stream.
    if (size < 4) return 0;
    codec::ImageInfo info = Describe(data);
    std::span<const uint8_t> stream(data + 4, size - 4);
    std::vector<uint8_t> out;
#if KORVIA_FUZZ_CODEC == 1
    codec::JpegHeader header;
    // Bit 7 of the first byte asks for the header's size. Describe takes that byte modulo 64, so
    // the bit does not alter the picked rows. With it clear, the decoder meets a frame size that
    // may disagree with the stream.
    if (codec::ReadJpegHeader(stream, header).ok() && header.rows > 0 && header.rows <= kMaxSide &&
        header.columns > 0 && header.columns <= kMaxSide && (data[0] & 0x80)) {
        // the frame the header describes, as the toolkit passes it on
        info.rows = header.rows;
        info.columns = header.columns;
        // The header's width may be odd, so the rounding of Describe is repeated here; 511 becomes
        // 512, still within kMaxSide.
        if (info.layout == codec::Layout::Ybr422) info.columns += info.columns & 1;
    }
    codec::JpegDecodeOptions options;
    // The top two bits of the fourth byte, which Describe does not use. 0x80 gives 2, while 0xC0
    // would give 3 and falls back to 0.
    options.colour = static_cast<codec::JpegColour>(data[3] >> 6 > 2 ? 0 : data[3] >> 6);
    codec::DecodeJpeg(info, stream, options, out);
#elif KORVIA_FUZZ_CODEC == 2
    codec::J2kHeader header;
    if (codec::ReadJ2kHeader(stream, header).ok() && header.rows > 0 && header.rows <= kMaxSide &&
        header.columns > 0 && header.columns <= kMaxSide && (data[0] & 0x80)) {
        info.rows = header.rows;
        info.columns = header.columns;
    }
    codec::DecodeJ2k(info, stream, out, 1);
#else
    codec::RleDecode(info, stream, out);
#endif
    return 0;
}
