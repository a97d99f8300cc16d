/*
 * Reads JPEG headers, codes image frames as lossy or lossless JPEG, and decodes them again. The
 * encoders check the image, split the frame into Planes and hand these to a coder. DecodeJpeg
 * reads the header first, compares it with the caller's ImageInfo, then picks a decoder from the
 * frame marker and precision, going through Planes only where no direct frame decoder applies. The
 * SampleMode must agree in both directions: Level for the DCT processes, Bits for lossless.
 */
#include "JpegCodecs.h"
#include "JpegStream.h"

namespace korvia::codec {

using detail::Planes;
using detail::SampleMode;

Outcome ReadJpegHeader(std::span<const uint8_t> stream, JpegHeader& header) {
    header = JpegHeader();
    detail::JpegWalker walker(stream);
    std::size_t at = 0;
    detail::Stop stop = detail::Stop::End;
    if (Outcome step = walker.Next(at, stop); !step.ok()) {
        return step;
    }
    // The walk may end without reaching a scan; the header still counts as read as long as a frame
    // header was seen.
    if (!walker.HaveFrame()) {
        return Outcome::Fail(Status::Malformed, "JPEG: no frame header");
    }
    const detail::FrameHeader& frame = walker.Frame();
    header.sofMarker = frame.sof;
    header.precision = frame.precision;
    header.rows = frame.rows;
    header.columns = frame.columns;
    header.components = static_cast<int>(frame.components.size());
    // Both values come from the scan header, so they keep their defaults when no scan was reached.
    // They act as predictor and point transform only in a lossless stream; in a DCT stream the
    // same two fields describe the spectral and bit range of the scan.
    if (stop == detail::Stop::Scan) {
        header.predictor = walker.Scan().ss;
        header.pointTransform = walker.Scan().al;
    }
    return {};
}

namespace {

Outcome CheckFactor(int factor) {
    if (factor < 0 || factor > 255) {
        return Outcome::Fail(Status::InvalidArgument, "quantisation factor must be 0 to 255");
    }
    return {};
}

}  // namespace

Outcome EncodeJpegLossy(const ImageInfo& info, std::span<const uint8_t> frame, const JpegLossyOptions& options,
                        std::vector<uint8_t>& out) {
    out.clear();
    if (Outcome check = CheckImage(info); !check.ok()) {
        return check;
    }
    if (Outcome f = CheckFactor(options.luminanceFactor); !f.ok()) {
        return f;
    }
    if (Outcome f = CheckFactor(options.chrominanceFactor); !f.ok()) {
        return f;
    }
    if (info.bitsAllocated > 16) {
        return Outcome::Fail(Status::InvalidArgument, "lossy JPEG codes samples of at most 16 bits allocated");
    }
    if (info.bitsStored > 12) {
        return Outcome::Fail(Status::InvalidArgument, "lossy JPEG codes at most 12 bits stored");
    }
    Planes planes;
    if (Outcome read = detail::ReadPlanes(info, frame, SampleMode::Level, planes); !read.ok()) {
        return read;
    }
    // Up to 8 stored bits go to the 8-bit coder. Depths of 9 to 12 go to the 12-bit coder, which
    // takes the luminance factor alone.
    if (info.bitsStored <= 8) {
        return detail::EncodeDct8(info, planes, options, out);
    }
    return detail::EncodeDct12Planes(planes, options.luminanceFactor, out);
}

Outcome EncodeJpegLossless(const ImageInfo& info, std::span<const uint8_t> frame, const JpegLosslessOptions& options,
                           std::vector<uint8_t>& out) {
    out.clear();
    if (Outcome check = CheckImage(info); !check.ok()) {
        return check;
    }
    if (info.layout == Layout::Ybr422) {
        return Outcome::Fail(Status::InvalidArgument, "lossless JPEG does not code 4:2:2 frames");
    }
    if (info.bitsStored > 16 || info.samplesPerPixel > 4) {
        return Outcome::Fail(Status::InvalidArgument, "lossless JPEG codes up to 4 samples of at most 16 bits");
    }
    Planes planes;
    if (Outcome read = detail::ReadPlanes(info, frame, SampleMode::Bits, planes); !read.ok()) {
        return read;
    }
    // Lossless JPEG allows precisions from 2 to 16, so 1-bit samples are coded with precision 2,
    // while 12-bit samples keep 12.
    int precision = info.bitsStored < 2 ? 2 : info.bitsStored;
    return detail::EncodeLosslessPlanes(planes, precision, options, out);
}

Outcome DecodeJpeg(const ImageInfo& info, std::span<const uint8_t> stream, const JpegDecodeOptions& options,
                   std::vector<uint8_t>& out) {
    out.clear();
    if (Outcome check = CheckImage(info); !check.ok()) {
        return check;
    }
    JpegHeader header;
    if (Outcome read = ReadJpegHeader(stream, header); !read.ok()) {
        return read;
    }
    Planes planes;
    planes.rows = info.rows;
    planes.columns = info.columns;
    // A 4:2:2 frame has three components in the stream, so the count is set from the layout there.
    planes.count = info.layout == Layout::Ybr422 ? 3 : info.samplesPerPixel;
    if (header.rows != info.rows || header.columns != info.columns) {
        return Outcome::Fail(Status::Mismatch, "JPEG: frame size differs from the image");
    }
    if (header.components != planes.count) {
        return Outcome::Fail(Status::Mismatch, "JPEG: component count differs from the image");
    }
    // A 12-bit stream needs two bytes per sample: with one byte, 12 > 8 and the stream is refused
    // before anything is decoded.
    if (header.precision > 8 * static_cast<int>(BytesPerSample(info))) {
        return Outcome::Fail(Status::Mismatch, "JPEG: precision exceeds the bits allocated");
    }
    Outcome decoded;
    SampleMode mode = SampleMode::Level;
    uint8_t sof = header.sofMarker;
    bool dct8 = header.precision == 8 && (sof == 0xC0 || sof == 0xC1 || sof == 0xC2 || sof == 0xC9 || sof == 0xCA);
    // The three direct decoders below write `out` themselves, so they are tried before any memory
    // is spent on planes.
    if (dct8 && detail::Dct8DecodesInPlace(info)) {
        return detail::DecodeDct8Frame(info, stream, options, out);
    }
    if (header.lossless() && info.layout != Layout::Ybr422) {
        return detail::DecodeLosslessFrame(info, stream, out);
    }
    bool dct12 = header.precision == 12 && (sof == 0xC0 || sof == 0xC1);
    if (dct12 && planes.count == 1) {
        return detail::DecodeDct12Frame(info, stream, out);
    }
    // Reached by 4:2:2 lossless frames, 8-bit DCT frames that cannot be decoded in place and
    // 12-bit DCT frames of several components; other processes leave through the Unsupported
    // branch.
    planes.data.assign(planes.PlaneSize() * planes.count, 0);
    if (header.lossless()) {
        decoded = detail::DecodeLosslessPlanes(stream, planes);
        mode = SampleMode::Bits;
    } else if (dct8) {
        decoded = detail::DecodeDct8(info, stream, options, planes);
    } else if (dct12) {
        decoded = detail::DecodeDct12Planes(stream, planes);
    } else {
        return Outcome::Fail(Status::Unsupported, "JPEG: process or precision not supported");
    }
    // The plane decoders never see `out`, so on this return it is still empty.
    if (!decoded.ok()) {
        return decoded;
    }
    detail::WritePlanes(info, planes, mode, out);
    return decoded;
}

}  // namespace korvia::codec
