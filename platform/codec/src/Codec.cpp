/*
 * Checks a frame description and derives buffer sizes from it. FrameSize runs CheckImage first, so
 * its products are computed only for descriptions already known to stay within kMaxFrameBytes.
 */
#include "korvia/codec/Codec.h"

namespace korvia::codec {

const char* StatusText(Status status) {
    switch (status) {
    case Status::Ok: return "ok";
    case Status::InvalidArgument: return "invalid image description or option";
    case Status::Unsupported: return "unsupported codestream or form";
    case Status::Malformed: return "malformed codestream";
    case Status::Mismatch: return "codestream does not match the image";
    case Status::TooLarge: return "image too large";
    case Status::InternalError: return "codec library failure";
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets a
    // compiler warn when a new status lacks a text.
    return "unknown status";
}

// Does not validate: 12 bits allocated would give 1 by integer division, a width CheckImage
// refuses.
std::size_t BytesPerSample(const ImageInfo& info) { return info.bitsAllocated <= 8 ? 1 : info.bitsAllocated / 8; }

std::size_t FrameSize(const ImageInfo& info) {
    if (!CheckImage(info).ok()) {
        return 0;
    }
    // Widened before multiplying, since the product of two 32-bit numbers can exceed 32 bits.
    std::size_t pixels = std::size_t{info.rows} * info.columns;
    // Two pixels share the four bytes Y0 Y1 Cb Cr, so samplesPerPixel, which is 3 here, must not
    // enter the product.
    if (info.layout == Layout::Ybr422) {
        return pixels * 2;
    }
    return pixels * BytesPerSample(info) * info.samplesPerPixel;
}

Outcome CheckImage(const ImageInfo& info) {
    if (info.rows == 0 || info.columns == 0) {
        return Outcome::Fail(Status::InvalidArgument, "image has no rows or no columns");
    }
    if (info.samplesPerPixel == 0 || info.samplesPerPixel > 16) {
        return Outcome::Fail(Status::InvalidArgument, "samples per pixel must be 1 to 16");
    }
    if (info.bitsAllocated == 0 || info.bitsAllocated > 32 || (info.bitsAllocated > 8 && info.bitsAllocated % 8 != 0)) {
        return Outcome::Fail(Status::InvalidArgument, "bits allocated must be up to 8 or a multiple of 8 up to 32");
    }
    if (info.bitsStored == 0 || info.bitsStored > info.bitsAllocated) {
        return Outcome::Fail(Status::InvalidArgument, "bits stored must be 1 to bits allocated");
    }
    if (info.layout == Layout::Ybr422 &&
        (info.samplesPerPixel != 3 || info.bitsAllocated != 8 || info.columns % 2 != 0)) {
        return Outcome::Fail(Status::InvalidArgument, "4:2:2 frames need 3 samples of 8 bits and an even width");
    }
    // Checked in steps so that no product overflows.
    std::size_t bytes = std::size_t{info.rows} * info.columns;
    // At least 1, because zero samples and zero bits were refused above, so the division below is
    // defined; at most 64, for 16 samples of 4 bytes.
    std::size_t perPixel = info.layout == Layout::Ybr422 ? 2 : BytesPerSample(info) * info.samplesPerPixel;
    // `bytes` is still the pixel count here. Dividing the limit avoids the full product: at 6
    // bytes a pixel, 357913941 pixels pass and one more fails. A frame of exactly 2 GiB is
    // accepted.
    if (bytes > kMaxFrameBytes / perPixel) {
        return Outcome::Fail(Status::TooLarge, "frame larger than 2 GiB");
    }
    return {};
}

}  // namespace korvia::codec
