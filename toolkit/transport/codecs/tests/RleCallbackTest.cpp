#include "korvia/test/Tools.h"
#include "CodecFixture.h"

namespace dicora::test {
namespace {

using korvia::test::Le32;

class RleTest : public CodecTest {
protected:
    // Compresses one frame with direct calls, in pieces of the given size.
    DK_STATUS compress(int msg, const std::vector<uint8_t>& frame, std::vector<uint8_t>& out, size_t piece = 1u << 30) {
        void* context = nullptr;
        unsigned int outLength = 0;
        void* outData = nullptr;
        DK_STATUS status = DK_NORMAL_COMPLETION;
        out.clear();
        for (size_t at = 0; at < frame.size() || at == 0; at += piece) {
            size_t n = std::min(piece, frame.size() - at);
            bool last = at + n >= frame.size();
            status = DK_RLE_Compressor(msg, &context, unsigned(n), const_cast<uint8_t*>(frame.data() + at), &outLength,
                                       &outData, at == 0, last, 0);
            if (status != DK_NORMAL_COMPLETION) break;
            if (outLength) out.assign(static_cast<uint8_t*>(outData), static_cast<uint8_t*>(outData) + outLength);
            if (last) break;
        }
        DK_RLE_Compressor(msg, &context, 0, nullptr, &outLength, &outData, 0, 1, 1);
        EXPECT_EQ(context, nullptr);
        return status;
    }
    DK_STATUS decompress(int msg, const std::vector<uint8_t>& data, std::vector<uint8_t>& out, size_t piece) {
        void* context = nullptr;
        unsigned int outLength = 0;
        void* outData = nullptr;
        DK_STATUS status = DK_NORMAL_COMPLETION;
        out.clear();
        for (size_t at = 0; at < data.size(); at += piece) {
            size_t n = std::min(piece, data.size() - at);
            status = DK_RLE_Decompressor(msg, &context, unsigned(n), const_cast<uint8_t*>(data.data() + at), &outLength,
                                         &outData, at == 0, at + n >= data.size(), 0);
            if (status != DK_NORMAL_COMPLETION) break;
            if (outLength) out.insert(out.end(), static_cast<uint8_t*>(outData), static_cast<uint8_t*>(outData) + outLength);
        }
        DK_RLE_Decompressor(msg, &context, 0, nullptr, &outLength, &outData, 0, 0, 1);
        return status;
    }
    std::vector<uint8_t> segment(const std::vector<uint8_t>& coded, int k) {
        uint32_t start = Le32(coded.data() + 4 + 4 * k);
        uint32_t next = Le32(coded.data() + 8 + 4 * k);
        uint32_t end = next ? next : uint32_t(coded.size());
        return {coded.begin() + start, coded.begin() + end};
    }
};

struct RowCase {
    const char* name;
    std::vector<uint8_t> row;
    std::vector<uint8_t> coded;
};

std::vector<uint8_t> repeat(uint8_t v, int n) { return std::vector<uint8_t>(n, v); }
std::vector<uint8_t> ramp(int from, int n) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(uint8_t(from + i));
    return v;
}
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(RleTest, RowsCodeAsRunsAndLiterals) {
    const std::vector<RowCase> cases = {
        {"five repeats then one", {5, 5, 5, 5, 5, 7}, {252, 5, 0, 7}},
        {"short runs stay literal", {1, 2, 2, 2, 3, 3}, {5, 1, 2, 2, 2, 3, 3}},
        {"130 equal bytes", repeat(9, 130), {129, 9, 1, 9, 9}},
        {"200 distinct bytes", ramp(0, 200), join({{127}, ramp(0, 128), {71}, ramp(128, 72)})},
    };
    for (const auto& c : cases) {
        ImageShape shape;
        shape.rows = 1;
        shape.columns = int(c.row.size());
        int msg = makeMessage(shape, RLE);
        std::vector<uint8_t> out;
        ASSERT_EQ(compress(msg, c.row, out), DK_NORMAL_COMPLETION) << c.name;
        ASSERT_GE(out.size(), 64u) << c.name;
        EXPECT_EQ(Le32(out.data()), 1u) << c.name;
        EXPECT_EQ(Le32(out.data() + 4), 64u) << c.name;
        EXPECT_EQ(out.size() % 2, 0u) << c.name;
        std::vector<uint8_t> body(out.begin() + 64, out.begin() + 64 + std::min(out.size() - 64, c.coded.size()));
        EXPECT_EQ(body, c.coded) << c.name;
        std::vector<uint8_t> back;
        ASSERT_EQ(decompress(msg, out, back, out.size()), DK_NORMAL_COMPLETION) << c.name;
        back.resize(c.row.size());
        EXPECT_EQ(back, c.row) << c.name;
    }
}

TEST_F(RleTest, The1234RowOfFiveStaysOneLiteral) {
    ImageShape shape;
    shape.rows = 1;
    shape.columns = 5;
    int msg = makeMessage(shape, RLE);
    std::vector<uint8_t> frame = {1, 2, 2, 2, 3, 0}; // odd frame with its pad byte
    std::vector<uint8_t> out;
    ASSERT_EQ(compress(msg, frame, out), DK_NORMAL_COMPLETION);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 64, out.begin() + 70), (std::vector<uint8_t>{4, 1, 2, 2, 2, 3}));
}

TEST_F(RleTest, SixteenBitSegmentsHoldHighBytesFirst) {
    ImageShape shape;
    shape.rows = 1;
    shape.columns = 2;
    shape.bitsAllocated = shape.bitsStored = 16;
    int msg = makeMessage(shape, RLE);
    std::vector<uint8_t> out;
    ASSERT_EQ(compress(msg, {0x34, 0x12, 0x78, 0x56}, out), DK_NORMAL_COMPLETION) ;
    EXPECT_EQ(Le32(out.data()), 2u);
    EXPECT_EQ(segment(out, 0), (std::vector<uint8_t>{1, 0x12, 0x56}));
    EXPECT_EQ(segment(out, 1), (std::vector<uint8_t>{1, 0x34, 0x78}));
}

TEST_F(RleTest, ColourSegmentsFollowThePlanarConfiguration) {
    for (int planar : {0, 1}) {
        ImageShape shape;
        shape.rows = 2;
        shape.columns = 2;
        shape.samples = 3;
        shape.planar = planar;
        shape.photometric = "RGB";
        int msg = makeMessage(shape, RLE);
        // R samples 10.., G 20.., B 30..
        std::vector<uint8_t> frame;
        for (int p = 0; p < 4; ++p)
            for (int s = 0; s < 3; ++s) frame.push_back(uint8_t(planar ? 10 * (p / 4 + 1) : 10 * (s + 1) + p));
        if (planar) {
            frame.clear();
            for (int s = 0; s < 3; ++s)
                for (int p = 0; p < 4; ++p) frame.push_back(uint8_t(10 * (s + 1) + p));
        }
        std::vector<uint8_t> out;
        ASSERT_EQ(compress(msg, frame, out), DK_NORMAL_COMPLETION);
        EXPECT_EQ(Le32(out.data()), 3u);
        // each segment is one colour, two rows of two
        EXPECT_EQ(segment(out, 1), (std::vector<uint8_t>{1, 20, 21, 1, 22, 23})) << planar;
        std::vector<uint8_t> back;
        ASSERT_EQ(decompress(msg, out, back, 3), DK_NORMAL_COMPLETION);
        EXPECT_EQ(back, frame) << planar;
    }
}

TEST_F(RleTest, PhotometricRuleComesBeforeTheSyntaxTest) {
    struct Case {
        std::string photometric;
        int syntax;
        DK_STATUS status;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"YBR_FULL", RLE, DK_NORMAL_COMPLETION, nullptr},
        {"PALETTE COLOR", RLE, DK_NORMAL_COMPLETION, nullptr},
        {"YBR_FULL_422", RLE, DK_CALLBACK_CANNOT_COMPLY,
         "Message must be MONOCHROME, RGB, YBR_FULL or PALETTE COLOR for RLE compression"},
        {"YBR_PARTIAL_422", RLE, DK_CALLBACK_CANNOT_COMPLY,
         "Message must be MONOCHROME, RGB, YBR_FULL or PALETTE COLOR for RLE compression"},
        {"MONOCHROME2", JPEG_BASELINE, DK_CALLBACK_CANNOT_COMPLY, "Compressor called for non RLE transfer syntax."},
        {"YBR_FULL", JPEG_BASELINE, DK_CALLBACK_CANNOT_COMPLY,
         "Message must be MONOCHROME, RGB, YBR_ICT, YBR_RCT, or YBR_FULL_422"},
    };
    for (const auto& c : cases) {
        ImageShape shape;
        shape.rows = 2;
        shape.columns = 2;
        shape.photometric = c.photometric;
        shape.samples = c.photometric == "PALETTE COLOR" ? 1 : 3;
        int msg = makeMessage(shape, c.syntax);
        std::vector<uint8_t> out;
        EXPECT_EQ(compress(msg, testFrame(shape), out), c.status) << c.photometric;
        if (c.text) {
            EXPECT_NE(log().find(c.text), std::string::npos) << c.text;
        }
        if (c.status == DK_NORMAL_COMPLETION) {
            void* context = nullptr;
            unsigned int n = 0;
            void* data = nullptr;
            EXPECT_EQ(DK_RLE_Decompressor(msg, &context, 64, out.data(), &n, &data, 1, 0, 0), DK_NORMAL_COMPLETION);
            EXPECT_EQ(DK_RLE_Decompressor(msg, &context, 0, nullptr, &n, &data, 0, 0, 1), DK_NORMAL_COMPLETION);
        }
    }
}

TEST_F(RleTest, OnePadByteIsAcceptedTwoAreAnOverrun) {
    ImageShape shape;
    shape.rows = 1;
    shape.columns = 3;
    int msg = makeMessage(shape, RLE);
    std::vector<uint8_t> out;
    EXPECT_EQ(compress(msg, {1, 2, 3, 0}, out), DK_NORMAL_COMPLETION);
    EXPECT_EQ(compress(msg, {1, 2, 3, 0, 0}, out), DK_CANNOT_COMPLY);
    EXPECT_NE(log().find("Internal error, buffer overrun on input pixel buffer.  Frame size: 3"), std::string::npos);
    // the failing call freed the context: the release call finds none
    void* context = nullptr;
    unsigned int n = 0;
    void* data = nullptr;
    EXPECT_EQ(DK_RLE_Compressor(msg, &context, 0, nullptr, &n, &data, 0, 1, 1), DK_CALLBACK_CANNOT_COMPLY);
}

TEST_F(RleTest, DecodingInOneBytePiecesMatchesTheWhole) {
    ImageShape shape;
    shape.rows = 17;
    shape.columns = 31;
    shape.bitsAllocated = shape.bitsStored = 16;
    int msg = makeMessage(shape, RLE);
    std::vector<uint8_t> frame = testFrame(shape, 3);
    for (size_t i = 100; i < 400; ++i) frame[i] = 0x55; // long runs across rows
    std::vector<uint8_t> coded, whole, bytewise;
    ASSERT_EQ(compress(msg, frame, coded, 62), DK_NORMAL_COMPLETION);
    ASSERT_EQ(decompress(msg, coded, whole, coded.size()), DK_NORMAL_COMPLETION);
    ASSERT_EQ(decompress(msg, coded, bytewise, 1), DK_NORMAL_COMPLETION);
    EXPECT_EQ(whole, frame);
    EXPECT_EQ(bytewise, frame);
}

TEST_F(RleTest, RoundTripsThroughThePixelDataWriterAndReader) {
    for (int bits : {8, 16})
        for (int sign : {0, 1}) {
            ImageShape shape;
            shape.rows = 33;
            shape.columns = 47;
            shape.bitsAllocated = bits;
            shape.bitsStored = bits == 8 ? 8 : 12;
            shape.pixelRepresentation = sign;
            int msg = makeMessage(shape, RLE);
            ASSERT_EQ(DK_Register_Compression_Callbacks(msg, DK_RLE_Compressor, DK_RLE_Decompressor),
                      DK_NORMAL_COMPLETION);
            std::vector<uint8_t> frame = testFrame(shape, bits + sign), back;
            ASSERT_EQ(writeFrame(msg, frame, 94), DK_NORMAL_COMPLETION);
            ASSERT_EQ(readFrame(msg, back), DK_NORMAL_COMPLETION);
            EXPECT_EQ(back, frame) << bits << " " << sign;
        }
}

} // namespace
} // namespace dicora::test
