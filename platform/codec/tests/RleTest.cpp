/*
 * Checks RleEncode, RleDecode and the piecewise RleDecoder against hand-written bytes, in round
 * trips, and with shortened or random input. The expected layout is a 64-byte header of
 * little-endian 32-bit numbers, the segment count first and then fifteen offsets, followed by the
 * run-coded segments. Le32 and Segment read that layout straight from the bytes, so an error
 * shared by encoder and decoder cannot cancel out where they are used. The round trips take their
 * forms from kShapes and their pictures from test::MakeFrame.
 */
#include "TestImages.h"
#include "korvia/codec/Rle.h"

#include <gtest/gtest.h>

#include <numeric>

namespace korvia::codec {
namespace {

// Sets the size alone and leaves the other fields at their ImageInfo defaults; tests that need 16
// bits, colour or another layout change those fields afterwards.
ImageInfo Grey8(uint32_t rows, uint32_t columns) {
    ImageInfo info;
    info.rows = rows;
    info.columns = columns;
    return info;
}

uint32_t Le32(const std::vector<uint8_t>& data, std::size_t at) {
    return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
           uint32_t{data[at + 3]} << 24;
}

// Cuts out segment k, counted from 0, using its own offset and the next one. With offsets 64, 67
// and 70 in 74 bytes, segment 1 is bytes 67 to 69 and segment 2 is bytes 70 to 73, a pad byte at
// the end included.
std::vector<uint8_t> Segment(const std::vector<uint8_t>& coded, int k) {
    uint32_t from = Le32(coded, 4 + 4 * k);
    // Offset 14 is the last in the header, so for k = 14 the read at 8 + 4 * k would land on byte
    // 64, which is already coded data. A next offset of 0 means that no segment follows.
    uint32_t next = k + 1 < 15 ? Le32(coded, 8 + 4 * k) : 0;
    uint32_t to = next != 0 ? next : static_cast<uint32_t>(coded.size());
    return {coded.begin() + from, coded.begin() + to};
}

struct RowCase {
    const char* name;
    std::vector<uint8_t> row;
    std::vector<uint8_t> runs;
};

// Values wrap after 255, so a count above 256 would repeat bytes; the 200 used here are all
// different.
std::vector<uint8_t> Counting(int from, int count) {
    std::vector<uint8_t> v(count);
    std::iota(v.begin(), v.end(), static_cast<uint8_t>(from));
    return v;
}

// A literal of n bytes starts with n - 1, a repeat of n bytes with 257 - n, and neither covers
// more than 128. Five fives therefore give 252 and 128 nines give 129. Three equal bytes between
// others stay in the literal, and the two nines left over from 130 come out as the literal 1, 9,
// 9.
std::vector<RowCase> RowCases() {
    std::vector<uint8_t> distinct = Counting(0, 200);
    // Header 127 announces 128 literal bytes; the 71 further down announces the other 72 of the
    // 200.
    std::vector<uint8_t> runs200{127};
    runs200.insert(runs200.end(), distinct.begin(), distinct.begin() + 128);
    runs200.push_back(71);
    runs200.insert(runs200.end(), distinct.begin() + 128, distinct.end());
    return {
        {"five equal then one", {5, 5, 5, 5, 5, 7}, {252, 5, 0, 7}},
        {"three equal stay in a literal", {1, 2, 2, 2, 3}, {4, 1, 2, 2, 2, 3}},
        {"130 equal split after 128", std::vector<uint8_t>(130, 9), {129, 9, 1, 9, 9}},
        {"200 distinct split after 128", distinct, runs200},
        {"single byte", {42}, {0, 42}},
        {"four equal at the end", {1, 2, 3, 3, 3, 3}, {1, 1, 2, 253, 3}},
    };
}

TEST(RleEncode, RowsCodeAsTheRunRulesSay) {
    for (const RowCase& c : RowCases()) {
        SCOPED_TRACE(c.name);
        ImageInfo info = Grey8(1, static_cast<uint32_t>(c.row.size()));
        std::vector<uint8_t> coded;
        ASSERT_TRUE(RleEncode(info, c.row, coded).ok());
        EXPECT_EQ(coded.size() % 2, 0u);
        EXPECT_EQ(Le32(coded, 0), 1u);
        EXPECT_EQ(Le32(coded, 4), 64u);
        std::vector<uint8_t> runs(coded.begin() + 64, coded.end());
        // Runs of odd length get one byte more to make the whole even: the five bytes for 130
        // nines end at 69 and are padded to 70. The byte is taken off only when the length is
        // exactly one over, so other surplus still fails the comparison.
        if (runs.size() == c.runs.size() + 1) {
            EXPECT_EQ(runs.back(), 0) << "pad byte";
            runs.pop_back();
        }
        EXPECT_EQ(runs, c.runs);
        std::vector<uint8_t> back;
        ASSERT_TRUE(RleDecode(info, coded, back).ok());
        EXPECT_EQ(back, c.row);
    }
}

// Six equal bytes in sequence could be one repeat, 251 and 7. Since a row ends after three, each
// row has to appear as its own literal of three.
TEST(RleEncode, RunsNeverCrossRows) {
    ImageInfo info = Grey8(2, 3);
    std::vector<uint8_t> frame(6, 7);
    std::vector<uint8_t> coded;
    ASSERT_TRUE(RleEncode(info, frame, coded).ok());
    EXPECT_EQ(std::vector<uint8_t>(coded.begin() + 64, coded.begin() + 72),
              (std::vector<uint8_t>{2, 7, 7, 7, 2, 7, 7, 7}));
}

// The frame is little-endian, so the high bytes sit at the odd positions. Segment 0 must collect
// 1, 3, 5 and segment 1 the low bytes 2, 4, 6.
TEST(RleEncode, SixteenBitSamplesGiveTheHighBytesFirst) {
    ImageInfo info = Grey8(1, 3);
    info.bitsAllocated = info.bitsStored = 16;
    std::vector<uint8_t> frame{0x02, 0x01, 0x04, 0x03, 0x06, 0x05};  // 0x0102 0x0304 0x0506
    std::vector<uint8_t> coded;
    ASSERT_TRUE(RleEncode(info, frame, coded).ok());
    EXPECT_EQ(Le32(coded, 0), 2u);
    EXPECT_EQ(Segment(coded, 0), (std::vector<uint8_t>{2, 1, 3, 5}));
    EXPECT_EQ(Segment(coded, 1), (std::vector<uint8_t>{2, 2, 4, 6}));
}

// Both frames hold the pixels (1, 2, 3) and (4, 5, 6), so the coded segments must be the same for
// either layout. The decoder learns the layout from info alone and must put the bytes back in that
// order.
TEST(RleEncode, ColourGivesOneSegmentPerSampleInEitherLayout) {
    ImageInfo info = Grey8(1, 2);
    info.samplesPerPixel = 3;
    std::vector<uint8_t> interleaved{1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> planar{1, 4, 2, 5, 3, 6};
    for (auto [layout, frame] : {std::pair{Layout::Interleaved, interleaved}, std::pair{Layout::Planar, planar}}) {
        info.layout = layout;
        std::vector<uint8_t> coded;
        ASSERT_TRUE(RleEncode(info, frame, coded).ok());
        EXPECT_EQ(Le32(coded, 0), 3u);
        EXPECT_EQ(Segment(coded, 0), (std::vector<uint8_t>{1, 1, 4}));
        EXPECT_EQ(Segment(coded, 1), (std::vector<uint8_t>{1, 2, 5}));
        // Three segments of three bytes after the header make 73, so one 0 is added. Segment
        // returns it because the last segment runs to the end of the data.
        EXPECT_EQ(Segment(coded, 2), (std::vector<uint8_t>{1, 3, 6, 0})) << "the last segment carries the pad byte";
        std::vector<uint8_t> back;
        ASSERT_TRUE(RleDecode(info, coded, back).ok());
        EXPECT_EQ(back, frame);
    }
}

struct Shape {
    const char* name;
    uint32_t rows, columns;
    uint16_t samples, allocated, stored;
    bool isSigned;
    Layout layout;
};

// The entries are initialised by position, so a field added to Shape in the middle shifts them
// all. The 300 columns exceed the 128 bytes one run can cover, 16-bit RGB needs six segments, and
// 3 by 3 gives a frame of nine bytes.
const Shape kShapes[] = {
    {"8-bit grey", 37, 53, 1, 8, 8, false, Layout::Interleaved},
    {"12-bit signed in 16", 40, 31, 1, 16, 12, true, Layout::Interleaved},
    {"16-bit unsigned", 33, 64, 1, 16, 16, false, Layout::Interleaved},
    {"16-bit signed", 20, 300, 1, 16, 16, true, Layout::Interleaved},
    {"8-bit RGB interleaved", 25, 27, 3, 8, 8, false, Layout::Interleaved},
    {"8-bit RGB planar", 25, 27, 3, 8, 8, false, Layout::Planar},
    {"16-bit RGB", 9, 11, 3, 16, 16, false, Layout::Interleaved},
    {"odd frame size", 3, 3, 1, 8, 8, false, Layout::Interleaved},
};

ImageInfo InfoOf(const Shape& s) {
    ImageInfo info;
    info.rows = s.rows;
    info.columns = s.columns;
    info.samplesPerPixel = s.samples;
    info.bitsAllocated = s.allocated;
    info.bitsStored = s.stored;
    info.isSigned = s.isSigned;
    info.layout = s.layout;
    return info;
}

TEST(RleRoundTrip, IsBitExactForEveryShape) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        ImageInfo info = InfoOf(s);
        // The strong noise breaks up equal neighbours, which brings literals into the coded rows.
        std::vector<uint8_t> frame = test::MakeFrame(info, 3, 0.3);
        std::vector<uint8_t> coded;
        ASSERT_TRUE(RleEncode(info, frame, coded).ok());
        EXPECT_EQ(coded.size() % 2, 0u);
        std::vector<uint8_t> back;
        Outcome decoded = RleDecode(info, coded, back);
        ASSERT_TRUE(decoded.ok()) << decoded.message;
        // A decoder outcome can be ok and still carry a warning, as it does for shortened data, so
        // a clean round trip has to check both.
        EXPECT_TRUE(decoded.warning.empty()) << decoded.warning;
        EXPECT_EQ(back, frame);
    }
}

TEST(RleDecoder, OneBytePiecesDecodeLikeTheWhole) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        ImageInfo info = InfoOf(s);
        std::vector<uint8_t> frame = test::MakeFrame(info, 5, 0.2);
        std::vector<uint8_t> coded;
        ASSERT_TRUE(RleEncode(info, frame, coded).ok());
        RleDecoder decoder;
        ASSERT_TRUE(decoder.Start(info).ok());
        for (std::size_t i = 0; i < coded.size(); ++i) {
            // At this point i bytes have been fed. The header must count as read from the 64th
            // byte on, and not before.
            EXPECT_EQ(decoder.HeaderRead(), i >= 64);
            decoder.Feed(std::span<const uint8_t>(coded).subspan(i, 1));
        }
        EXPECT_TRUE(decoder.Complete());
        EXPECT_EQ(decoder.TakeFrame(), frame);
    }
}

// The frame is nine bytes long. Ten pass as the frame with its pad byte, while eleven and eight
// are refused.
TEST(RleEncode, AcceptsOnePadByteAndRefusesMore) {
    ImageInfo info = Grey8(3, 3);
    std::vector<uint8_t> coded;
    EXPECT_TRUE(RleEncode(info, std::vector<uint8_t>(10, 1), coded).ok());
    EXPECT_EQ(RleEncode(info, std::vector<uint8_t>(11, 1), coded).status, Status::InvalidArgument);
    EXPECT_EQ(RleEncode(info, std::vector<uint8_t>(8, 1), coded).status, Status::InvalidArgument);
    // The first call filled coded, so this also shows that a refused call leaves no earlier result
    // behind.
    EXPECT_TRUE(coded.empty());
}

TEST(RleEncode, RefusesFormsItCannotSegment) {
    ImageInfo ybr = Grey8(2, 2);
    ybr.samplesPerPixel = 3;
    ybr.layout = Layout::Ybr422;
    ImageInfo wide = Grey8(2, 2);
    // Four samples of four bytes would need 16 segments, one more than the header has offsets for.
    // The 64 bytes passed below are exactly the size of this frame, so its length is not a reason
    // to refuse it.
    wide.samplesPerPixel = 4;
    wide.bitsAllocated = wide.bitsStored = 32;
    ImageInfo empty = Grey8(0, 4);
    for (const ImageInfo& info : {ybr, wide, empty}) {
        std::vector<uint8_t> coded;
        EXPECT_EQ(RleEncode(info, std::vector<uint8_t>(64, 0), coded).status, Status::InvalidArgument);
    }
}

TEST(RleDecode, RefusesDataShorterThanTheHeaderAndWarnsOnShortFrames) {
    ImageInfo info = Grey8(4, 4);
    std::vector<uint8_t> frame = test::MakeFrame(info);
    std::vector<uint8_t> coded;
    ASSERT_TRUE(RleEncode(info, frame, coded).ok());
    std::vector<uint8_t> back;
    // One byte short of the header is an error, whereas missing segment data below still gives a
    // frame of full size, with a warning.
    EXPECT_EQ(RleDecode(info, std::span(coded).first(63), back).status, Status::Malformed);
    Outcome shortened = RleDecode(info, std::span(coded).first(coded.size() - 6), back);
    EXPECT_TRUE(shortened.ok());
    EXPECT_FALSE(shortened.warning.empty());
    EXPECT_EQ(back.size(), frame.size());
}

TEST(RleDecode, BrokenDataNeverWritesOutsideTheFrame) {
    ImageInfo info = Grey8(8, 8);
    info.samplesPerPixel = 3;
    // A fixed seed repeats the same 300 inputs in each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> data(64 + random() % 600);
        for (uint8_t& b : data) {
            b = static_cast<uint8_t>(random());
        }
        // Plausible headers with offsets anywhere, backwards included.
        data[0] = static_cast<uint8_t>(random() % 20);
        // Writes the fifteen offsets in little-endian order. About a quarter are 0 and the others
        // go up to 699, past the longest data of 663 bytes; some also point back into the header.
        for (int k = 1; k < 16; ++k) {
            uint32_t offset = random() % 4 == 0 ? 0 : random() % 700;
            for (int i = 0; i < 4; ++i) {
                data[4 * k + i] = static_cast<uint8_t>(offset >> (8 * i));
            }
        }
        std::vector<uint8_t> back;
        Outcome outcome = RleDecode(info, data, back);
        // Once a header is there, nonsense behind it is not an error: the outcome stays ok and the
        // frame keeps its full size.
        ASSERT_TRUE(outcome.ok());
        ASSERT_EQ(back.size(), FrameSize(info));
    }
}

TEST(RleDecode, SkipsThePadByteAtTheEndOfASegment) {
    // A segment of odd length padded with 0 before the next one starts.
    ImageInfo info = Grey8(1, 2);
    info.bitsAllocated = info.bitsStored = 16;
    std::vector<uint8_t> coded(64, 0);
    coded[0] = 2;
    coded[4] = 64;
    coded[8] = 68;
    // Header 1 takes two literals, which fill the row of two pixels. The 0 after them must not be
    // read as the header of a one-byte literal, which would swallow the next byte.
    coded.insert(coded.end(), {1, 0xAA, 0xBB, 0, 1, 0x11, 0x22, 0});
    std::vector<uint8_t> back;
    ASSERT_TRUE(RleDecode(info, coded, back).ok());
    // Segment 0 holds the high bytes, so the pixels are 0xAA11 and 0xBB22, stored low byte first.
    EXPECT_EQ(back, (std::vector<uint8_t>{0x11, 0xAA, 0x22, 0xBB}));
}

}  // namespace
}  // namespace korvia::codec
