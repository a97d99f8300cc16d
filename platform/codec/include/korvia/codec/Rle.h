// The RLE compression of DICOM (PS3.5 Annex G): a 64-byte header of sixteen little-endian numbers
// (the segment count, then the offset of each segment) and one run-length segment per byte plane.
#pragma once

#include "korvia/codec/Codec.h"

#include <array>

namespace korvia::codec {

// Where the bytes of one segment lie in the raw frame: the first at `start`, the next ones
// `stride` bytes apart, Rows x Columns of them.
struct RleSegment {
    std::size_t start = 0;
    std::size_t stride = 1;
};

inline constexpr std::size_t kRleHeaderBytes = 64;
inline constexpr std::size_t kRleMaxSegments = 15;

// The segments of a frame: one per byte of each sample, the most significant byte first; for
// interleaved colour the samples of a segment are a pixel apart, for planar colour they follow
// each other inside their plane. Fails for more than 15 segments or Ybr422 frames.
Outcome RleSegments(const ImageInfo& info, std::vector<RleSegment>& segments);

// Encodes one whole frame (FrameSize bytes, or one pad byte more). The output is even: an odd
// length gets one byte of 0.
Outcome RleEncode(const ImageInfo& info, std::span<const uint8_t> frame, std::vector<uint8_t>& out);

// Decodes one compressed frame that arrives in pieces of any size (one byte at a time is fine).
// Never holds more than the decoded frame and the header. Bytes that would land outside the frame
// are dropped, and a segment beyond the frame's own is read without being written.
class RleDecoder {
public:
    // Prepares for a frame of this description; the frame starts zero-filled.
    Outcome Start(const ImageInfo& info);

    // Decodes the next piece of compressed data.
    void Feed(std::span<const uint8_t> piece);

    bool HeaderRead() const { return headerPending_ == false; }
    // Every byte of the frame has been decoded.
    bool Complete() const { return started_ && decoded_ >= frame_.size(); }
    std::size_t Decoded() const { return decoded_; }
    std::size_t Consumed() const { return consumed_; }
    const std::array<uint32_t, 16>& Header() const { return header_; }

    // The frame as decoded so far (FrameSize bytes); the decoder must be started again afterwards.
    std::vector<uint8_t> TakeFrame();

private:
    enum class State { Control, Literal, RepeatByte };

    // Where the current segment's data ends in the stream: segment k starts at header number 1 + k,
    // and there is no segment after the fifteenth (0).
    uint32_t NextOffset() const { return segment_ + 2 <= 15 ? header_[segment_ + 2] : 0; }
    void EnterSegment(std::size_t index);
    // Writes count bytes (or count copies of repeat when bytes is null) along the segment.
    void Put(const uint8_t* bytes, uint8_t repeat, std::size_t count);

    bool started_ = false;
    std::vector<uint8_t> frame_;
    std::vector<RleSegment> segments_;
    std::array<uint32_t, 16> header_{};
    std::array<uint8_t, kRleHeaderBytes> headerBytes_{};
    std::size_t headerHave_ = 0;
    bool headerPending_ = true;
    std::size_t segment_ = 0;
    std::size_t position_ = 0;
    std::size_t stride_ = 1;
    bool writable_ = true;
    std::size_t consumed_ = 0;
    std::size_t decoded_ = 0;
    State state_ = State::Control;
    unsigned remaining_ = 0;
};

// Decodes a whole compressed frame. Fails when the header is incomplete; a frame the data does
// not fill comes back with a warning.
Outcome RleDecode(const ImageInfo& info, std::span<const uint8_t> data, std::vector<uint8_t>& out);

}  // namespace korvia::codec
