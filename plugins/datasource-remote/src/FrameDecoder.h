// The frame decompressor of local images: one compressed frame of RLE, the JPEG family or JPEG
// 2000 into the raw frame the file describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvia::dsxnet {

struct FrameDescription {
    int rows = 0;
    int columns = 0;
    int samplesPerPixel = 1;
    int bitsAllocated = 8;
    int bitsStored = 8;
    bool isSigned = false;
    int planarConfiguration = 0;  // 1: colour planes one after the other
};

class CCompression {
public:
    // The decoded frame; fewer bytes than the frame (none on failure) mean damaged data.
    std::vector<std::uint8_t> DecompressFrame(const std::uint8_t* data, std::size_t length, int compressionType,
                                              const FrameDescription& frame);
};

}  // namespace korvia::dsxnet
