#include "FrameDecoder.h"

#include <span>

#include "DSXDICOMFile.h"
#include "korvia/codec/Jpeg.h"
#include "korvia/codec/Jpeg2000.h"
#include "korvia/codec/Rle.h"

namespace korvia::dsxnet {

std::vector<std::uint8_t> CCompression::DecompressFrame(const std::uint8_t* data, std::size_t length,
                                                        int compressionType, const FrameDescription& frame) {
    codec::ImageInfo info;
    info.rows = static_cast<std::uint32_t>(frame.rows);
    info.columns = static_cast<std::uint32_t>(frame.columns);
    info.samplesPerPixel = static_cast<std::uint16_t>(frame.samplesPerPixel);
    info.bitsAllocated = static_cast<std::uint16_t>(frame.bitsAllocated);
    info.bitsStored = static_cast<std::uint16_t>(frame.bitsStored);
    info.isSigned = frame.isSigned;
    info.layout = frame.samplesPerPixel > 1 && frame.planarConfiguration == 1 ? codec::Layout::Planar
                                                                              : codec::Layout::Interleaved;
    std::span<const std::uint8_t> stream(data, length);
    std::vector<std::uint8_t> out;
    codec::Outcome outcome;
    switch (compressionType) {
    case COMPRESSION_RLE: outcome = codec::RleDecode(info, stream, out); break;
    case COMPRESSION_JPEG_LOSSLESS:
    case COMPRESSION_JPEG_BASELINE:
    case COMPRESSION_JPEG_EXTENDED: outcome = codec::DecodeJpeg(info, stream, {}, out); break;
    case COMPRESSION_J2K_LOSSLESS:
    case COMPRESSION_J2K: outcome = codec::DecodeJ2k(info, stream, out); break;
    default: return {};
    }
    // A frame that decoded with a warning had damaged data: the missing part is not the image's.
    if (!outcome.ok() || !outcome.warning.empty()) return {};
    return out;
}

}  // namespace korvia::dsxnet
