// Shared types of the codec layer: the description of one raw frame and the result of a codec call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvia::codec {

enum class Status {
    Ok = 0,
    InvalidArgument,  // the image description or an option cannot be coded
    Unsupported,      // a valid codestream or form this layer does not handle
    Malformed,        // the codestream is broken
    Mismatch,         // the codestream does not describe the expected image
    TooLarge,         // sizes beyond what this layer allocates
    InternalError,    // the outside library failed
};

// Short fixed name of a status, e.g. "malformed codestream".
const char* StatusText(Status status);

// Result of a codec call. A failure leaves the output empty. A warning may come with Ok (a codestream
// that decoded although its end was damaged).
struct Outcome {
    Status status = Status::Ok;
    std::string message;
    std::string warning;

    bool ok() const { return status == Status::Ok; }
    static Outcome Fail(Status status, std::string message) { return {status, std::move(message), {}}; }
};

// How the samples of a colour frame lie in the buffer.
enum class Layout {
    Interleaved,  // sample by sample: R G B R G B ...
    Planar,       // plane by plane: R R ... G G ... B B ...
    Ybr422,       // two pixels share chroma: Y0 Y1 Cb Cr (3 samples per pixel, 8 bits, even columns)
};

// One raw frame: Rows x Columns pixels, each of samplesPerPixel samples held in bitsAllocated bits
// (1 byte up to 8, else bitsAllocated / 8 bytes, little-endian), of which the low bitsStored bits
// carry the value. Signed samples are two's complement in bitsStored bits; decoders write them
// sign-extended to the whole sample, unsigned ones with the unused bits clear.
struct ImageInfo {
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsAllocated = 8;
    uint16_t bitsStored = 8;
    bool isSigned = false;
    Layout layout = Layout::Interleaved;
};

// Largest frame this layer codes (bytes of the raw frame).
inline constexpr std::size_t kMaxFrameBytes = std::size_t{1} << 31;

// Bytes of one sample in the raw frame.
std::size_t BytesPerSample(const ImageInfo& info);

// Bytes of the raw frame (Ybr422 counts 2 bytes a pixel). 0 when the description is not valid.
std::size_t FrameSize(const ImageInfo& info);

// Checks the parts of a description every codec relies on: non-empty, sizes within bounds,
// bitsStored within bitsAllocated, Ybr422 only for 8-bit three-sample frames of even width.
Outcome CheckImage(const ImageInfo& info);

}  // namespace korvia::codec
