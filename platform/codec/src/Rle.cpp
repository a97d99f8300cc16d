/*
 * Splits image frames into byte planes and run-length codes each one, and rebuilds frames from
 * such data. Both directions follow the map made by RleSegments, which gives for each segment its
 * first byte in the frame and the distance between its bytes. RleEncode sends the rows of a
 * segment through RowCoder and records the segment's offset in the header at the front. RleDecoder
 * accepts the stream in pieces and keeps its place between calls, so Start must come before Feed,
 * and TakeFrame ends the decoding. RleDecode does the same for data that is all in memory.
 */
#include "korvia/codec/Rle.h"

#include <algorithm>
#include <cstring>

namespace korvia::codec {
namespace {

// Overwrites four bytes that must already exist in out; it does not extend the vector.
void PutLe32(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Codes one row: literals of 1-128 bytes, repeats of 4-128 equal bytes (shorter runs of equal
// bytes stay inside literals, where they cost less than breaking the literal).
class RowCoder {
public:
    explicit RowCoder(std::vector<uint8_t>& out) : out_(out) {}

    // Each call ends by writing whatever is pending, so no run crosses from one row into the next.
    // The bytes 1 2 2 2 2 become 0 1 (a literal of one) and 253 2 (a repeat of four).
    void Code(const uint8_t* data, std::size_t stride, std::size_t count) {
        if (count == 0) {
            return;
        }
        Open(data[0]);
        for (std::size_t i = 1; i < count; ++i) {
            uint8_t byte = data[i * stride];
            if (repeat_) {
                // At 128 the repeat is written and the next byte opens a new literal, even if it
                // is equal.
                if (repeatLength_ < 128 && byte == repeatByte_) {
                    ++repeatLength_;
                    continue;
                }
                WriteRepeat();
                Open(byte);
                continue;
            }
            // The literal buffer is full and must be emptied before another byte is stored. Equal
            // bytes are counted afresh from here, so a run lying across this border is recognised
            // only by its part after it.
            if (literalLength_ == 128) {
                WriteLiteral(128);
                Open(byte);
                continue;
            }
            // Counts how many equal bytes the literal ends with. Open has put at least one byte
            // in, so the index is valid.
            equal_ = byte == literal_[literalLength_ - 1] ? equal_ + 1 : 1;
            literal_[literalLength_++] = byte;
            if (equal_ == 4) {
                // The four equal bytes are already in the literal; what stands before them is
                // written, and they become the start of the repeat.
                WriteLiteral(literalLength_ - 4);
                repeat_ = true;
                repeatByte_ = byte;
                repeatLength_ = 4;
            }
        }
        if (repeat_) {
            WriteRepeat();
        } else {
            WriteLiteral(literalLength_);
        }
    }

private:
    void Open(uint8_t byte) {
        repeat_ = false;
        literal_[0] = byte;
        literalLength_ = 1;
        equal_ = 1;
    }
    // Length is 0 when a repeat begins right at the opening byte; nothing may be written then, as
    // 0 - 1 would give a false control byte. Lengths 1 to 128 become 0 to 127.
    void WriteLiteral(unsigned length) {
        if (length == 0) {
            return;
        }
        out_.push_back(static_cast<uint8_t>(length - 1));
        out_.insert(out_.end(), literal_, literal_ + length);
    }
    void WriteRepeat() {
        // Lengths 4 to 128 become 253 down to 129, so the control byte 128, which the decoder
        // skips, is not produced.
        out_.push_back(static_cast<uint8_t>(257 - repeatLength_));
        out_.push_back(repeatByte_);
    }

    std::vector<uint8_t>& out_;
    uint8_t literal_[128] = {};
    unsigned literalLength_ = 0;
    unsigned equal_ = 0;
    bool repeat_ = false;
    uint8_t repeatByte_ = 0;
    unsigned repeatLength_ = 0;
};

// Writes n bytes (or n copies of repeat) `stride` apart; a fixed stride lets the loop unroll.
template <std::size_t kStride>
inline void Scatter(uint8_t* out, const uint8_t* bytes, uint8_t repeat, std::size_t n, std::size_t stride) {
    // kStride 0 stands for a distance known only at run time.
    const std::size_t step = kStride != 0 ? kStride : stride;
    if (bytes != nullptr) {
        for (std::size_t i = 0; i < n; ++i) {
            out[i * step] = bytes[i];
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            out[i * step] = repeat;
        }
    }
}

}  // namespace

// For interleaved 16-bit colour the starts are 1, 0, 3, 2, 5, 4, all with stride 6. With separate
// colour planes the stride is 2 and each sample's starts move on by one plane.
Outcome RleSegments(const ImageInfo& info, std::vector<RleSegment>& segments) {
    segments.clear();
    if (Outcome check = CheckImage(info); !check.ok()) {
        return check;
    }
    if (info.layout == Layout::Ybr422) {
        return Outcome::Fail(Status::InvalidArgument, "RLE does not code 4:2:2 frames");
    }
    std::size_t bytes = BytesPerSample(info);
    std::size_t samples = info.samplesPerPixel;
    // The header has room for 16 numbers: the segment count and 15 offsets.
    if (bytes * samples > kRleMaxSegments) {
        return Outcome::Fail(Status::InvalidArgument, "RLE holds at most 15 byte planes");
    }
    std::size_t plane = std::size_t{info.rows} * info.columns * bytes;
    bool planar = info.layout == Layout::Planar && samples > 1;
    for (std::size_t s = 0; s < samples; ++s) {
        for (std::size_t b = 0; b < bytes; ++b) {
            std::size_t high = bytes - 1 - b;  // most significant byte first
            if (planar) {
                segments.push_back({s * plane + high, bytes});
            } else {
                segments.push_back({s * bytes + high, samples * bytes});
            }
        }
    }
    return {};
}

Outcome RleEncode(const ImageInfo& info, std::span<const uint8_t> frame, std::vector<uint8_t>& out) {
    out.clear();
    std::vector<RleSegment> segments;
    if (Outcome layout = RleSegments(info, segments); !layout.ok()) {
        return layout;
    }
    std::size_t size = FrameSize(info);
    // A frame of odd size may come with one padding byte, which is not coded.
    if (frame.size() != size && !(size % 2 == 1 && frame.size() == size + 1)) {
        return Outcome::Fail(Status::InvalidArgument, "frame holds " + std::to_string(frame.size()) +
                                                          " bytes, expected " + std::to_string(size));
    }
    // Only a guess at the capacity. Very short rows can need more, since a one-byte row takes two
    // bytes, and the vector then grows.
    out.reserve(kRleHeaderBytes + size + size / 64 + 16);
    // Offsets of unused segments stay 0.
    out.assign(kRleHeaderBytes, 0);
    PutLe32(out, 0, static_cast<uint32_t>(segments.size()));
    RowCoder coder(out);
    for (std::size_t k = 0; k < segments.size(); ++k) {
        if (out.size() > UINT32_MAX) {
            out.clear();
            return Outcome::Fail(Status::TooLarge, "RLE segment offset beyond 4 GiB");
        }
        PutLe32(out, 4 + 4 * k, static_cast<uint32_t>(out.size()));
        std::size_t stride = segments[k].stride;
        std::size_t rowStep = stride * info.columns;
        for (uint32_t row = 0; row < info.rows; ++row) {
            coder.Code(frame.data() + segments[k].start + row * rowStep, stride, info.columns);
        }
    }
    // Padding every segment keeps the offset of the next one even. The decoder recognises the
    // extra byte by its place at the segment's end.
    if (out.size() % 2 == 1) {
        out.push_back(0);
    }
    return {};
}

// Everything left from an earlier frame is dropped first. The frame starts as zeros, so bytes the
// data does not reach come out as 0.
Outcome RleDecoder::Start(const ImageInfo& info) {
    *this = RleDecoder();
    if (Outcome layout = RleSegments(info, segments_); !layout.ok()) {
        return layout;
    }
    frame_.assign(FrameSize(info), 0);
    started_ = true;
    return {};
}

// An index past the last segment turns writing off, so surplus data is still consumed but goes
// nowhere.
void RleDecoder::EnterSegment(std::size_t index) {
    segment_ = index;
    writable_ = index < segments_.size();
    if (writable_) {
        position_ = segments_[index].start;
        stride_ = segments_[index].stride;
    }
}

void RleDecoder::Put(const uint8_t* bytes, uint8_t repeat, std::size_t count) {
    if (!writable_ || position_ >= frame_.size()) {
        return;  // outside the frame: dropped, and the position stays
    }
    // Bytes that would land beyond the frame are dropped.
    std::size_t room = (frame_.size() - position_ + stride_ - 1) / stride_;
    // Room counts the places left at this stride, rounded up: in a 12-byte frame at position 7
    // with stride 3 there are two, 7 and 10.
    std::size_t n = count < room ? count : room;
    uint8_t* out = frame_.data() + position_;
    switch (stride_) {
    case 1:
        if (bytes != nullptr) {
            std::memcpy(out, bytes, n);
        } else {
            std::memset(out, repeat, n);
        }
        break;
    case 2: Scatter<2>(out, bytes, repeat, n, 2); break;
    case 3: Scatter<3>(out, bytes, repeat, n, 3); break;
    case 4: Scatter<4>(out, bytes, repeat, n, 4); break;
    default: Scatter<0>(out, bytes, repeat, n, stride_); break;
    }
    position_ += n * stride_;
    // Counts bytes really stored, without those dropped, for the caller's report.
    decoded_ += n;
}

// A piece may end anywhere, even inside the header or between a control byte and its data; state_,
// remaining_ and consumed_ carry the rest over. Without a successful Start the input is ignored.
void RleDecoder::Feed(std::span<const uint8_t> piece) {
    if (!started_) {
        return;
    }
    std::size_t at = 0;
    if (headerPending_) {
        // After a piece of 40 bytes, the next one gives 24 to the header and its data is read from
        // there.
        std::size_t take = std::min(piece.size(), kRleHeaderBytes - headerHave_);
        std::memcpy(headerBytes_.data() + headerHave_, piece.data(), take);
        headerHave_ += take;
        at = take;
        if (headerHave_ < kRleHeaderBytes) {
            return;
        }
        for (std::size_t i = 0; i < 16; ++i) {
            const uint8_t* p = headerBytes_.data() + 4 * i;
            header_[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        }
        headerPending_ = false;
        // Consumed bytes are counted from the start of the stream, header included, so they
        // compare directly with the header's offsets.
        consumed_ = kRleHeaderBytes;
        EnterSegment(0);
    }
    const uint8_t* data = piece.data();
    const std::size_t size = piece.size();
    while (at < size) {
        // Where the current segment's data ends in the whole stream; 0 for the last segment.
        uint32_t end = NextOffset();
        switch (state_) {
        case State::Control: {
            // Move on past every segment whose data has ended (an empty segment is passed at once).
            while (end != 0 && consumed_ >= end) {
                EnterSegment(segment_ + 1);
                end = NextOffset();
            }
            uint8_t byte = data[at++];
            ++consumed_;
            if (end != 0 && consumed_ == end) {
                break;  // the last byte of a segment cannot start a run: it is padding
            }
            // 5 announces six literal bytes, 253 a byte to be repeated four times; 128 does
            // nothing and the next byte is again a control byte.
            if (byte < 128) {
                state_ = State::Literal;
                remaining_ = byte + 1u;
            } else if (byte > 128) {
                state_ = State::RepeatByte;
                remaining_ = 257u - byte;
            }
            break;
        }
        case State::Literal: {
            std::size_t n = std::min<std::size_t>(remaining_, size - at);
            if (end != 0) {
                // The difference cannot wrap: a control byte that ends its segment is taken as
                // padding above, so this state begins with consumed_ below end.
                n = std::min<std::size_t>(n, end - consumed_);  // a literal ends with its segment
            }
            Put(data + at, 0, n);
            at += n;
            consumed_ += n;
            remaining_ -= static_cast<unsigned>(n);
            // What a literal still lacks at its segment's end is given up, and the next byte is
            // read as a control byte.
            if (remaining_ == 0 || (end != 0 && consumed_ >= end)) {
                state_ = State::Control;
            }
            break;
        }
        case State::RepeatByte:
            ++consumed_;
            Put(nullptr, data[at++], remaining_);
            state_ = State::Control;
            break;
        }
    }
}

// Moves the frame out and closes the decoder, so further pieces are ignored until the next Start.
std::vector<uint8_t> RleDecoder::TakeFrame() {
    started_ = false;
    return std::move(frame_);
}

// A missing header is an error, but incomplete data only gives a warning, and the frame comes back
// with zeros where nothing was decoded.
Outcome RleDecode(const ImageInfo& info, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    out.clear();
    RleDecoder decoder;
    if (Outcome start = decoder.Start(info); !start.ok()) {
        return start;
    }
    decoder.Feed(data);
    if (!decoder.HeaderRead()) {
        return Outcome::Fail(Status::Malformed, "RLE data shorter than its 64-byte header");
    }
    Outcome outcome;
    if (!decoder.Complete()) {
        outcome.warning = "RLE data decoded to " + std::to_string(decoder.Decoded()) + " of " +
                          std::to_string(FrameSize(info)) + " bytes";
    }
    out = decoder.TakeFrame();
    return outcome;
}

}  // namespace korvia::codec
