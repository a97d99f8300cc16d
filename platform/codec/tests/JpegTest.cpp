/*
 * Checks the JPEG encoders and the decoder against each other, on generated frames and on edited
 * copies of the streams they produce. In a round trip a frame from MakeFrame is encoded, the
 * header is read back, and the decoded pixels are compared with the input: byte for byte for
 * lossless coding, within error limits for lossy coding. Other tests rename components, swap
 * colour markers, cut or overwrite bytes, or join two coded halves, and then look at the status,
 * the warning and whether pixels came out. The stream edits work on raw marker segments, so they
 * depend on the byte layout that the JPEG standard lays down.
 */
#include "TestImages.h"
#include "korvia/codec/Jpeg.h"
#include "korvia/codec/JpegRows.h"

#include <gtest/gtest.h>

#include <bit>

namespace korvia::codec {
namespace {

// Fills an ImageInfo for the tables below. Image(61, 75, 1, 8, 8) is 61 rows of 75 grey samples,
// unsigned and interleaved by default. Nothing is checked here, which lets the refusal tests build
// impossible images such as 12 bits stored in 8 allocated.
ImageInfo Image(uint32_t rows, uint32_t columns, uint16_t samples, uint16_t allocated, uint16_t stored,
                bool isSigned = false, Layout layout = Layout::Interleaved) {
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

// One row of the lossless table. The predictor is the JPEG selection value, handed to the encoder
// and then expected back in the coded header.
struct LosslessCase {
    const char* name;
    ImageInfo info;
    int predictor;
};

TEST(JpegLossless, RoundTripsAreBitExact) {
    const LosslessCase cases[] = {
        {"8-bit unsigned", Image(61, 75, 1, 8, 8), 1},
        {"8-bit signed", Image(32, 32, 1, 8, 8, true), 1},
        {"2-bit", Image(17, 19, 1, 8, 2), 1},
        {"12-bit unsigned", Image(64, 70, 1, 16, 12), 1},
        {"12-bit signed", Image(64, 70, 1, 16, 12, true), 1},
        {"16-bit unsigned", Image(50, 41, 1, 16, 16), 1},
        {"16-bit signed", Image(50, 41, 1, 16, 16, true), 1},
        {"8 bits in 16", Image(20, 20, 1, 16, 8), 1},
        {"RGB interleaved", Image(30, 33, 3, 8, 8), 1},
        {"RGB planar", Image(30, 33, 3, 8, 8, false, Layout::Planar), 1},
        {"predictor 2", Image(40, 40, 1, 16, 12), 2},
        {"predictor 3", Image(40, 40, 1, 16, 12), 3},
        {"predictor 4", Image(40, 40, 1, 16, 16, true), 4},
        {"predictor 5", Image(40, 40, 1, 16, 12), 5},
        {"predictor 6", Image(40, 40, 1, 16, 12), 6},
        {"predictor 7", Image(40, 40, 3, 8, 8), 7},
    };
    for (const LosslessCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Much noise, so that large differences (up to the full range) are coded too.
        std::vector<uint8_t> frame = test::MakeFrame(c.info, 11, 0.6);
        std::vector<uint8_t> coded;
        JpegLosslessOptions options;
        options.predictor = c.predictor;
        Outcome encoded = EncodeJpegLossless(c.info, frame, options, coded);
        ASSERT_TRUE(encoded.ok()) << encoded.message;
        JpegHeader header;
        ASSERT_TRUE(ReadJpegHeader(coded, header).ok());
        // 0xC3 is the frame marker of lossless Huffman coding. Without this check a lossy stream
        // at a fine setting would be caught by the pixel comparison alone.
        EXPECT_EQ(header.sofMarker, 0xC3);
        // The precision follows the bits stored, not the bits allocated: the "8 bits in 16" case
        // expects 8. The floor of 2 is the lowest precision that lossless JPEG allows.
        EXPECT_EQ(header.precision, std::max<int>(2, c.info.bitsStored));
        EXPECT_EQ(header.predictor, c.predictor);
        std::vector<uint8_t> back;
        Outcome decoded = DecodeJpeg(c.info, coded, {}, back);
        ASSERT_TRUE(decoded.ok()) << decoded.message;
        // The decoder can succeed and still report trouble, so a good stream has to come back
        // without a warning as well as with status ok.
        EXPECT_TRUE(decoded.warning.empty()) << decoded.warning;
        EXPECT_EQ(back, frame);
    }
}

TEST(JpegLossless, CodesTheExtremeDifferences) {
    // Alternating 0 and 65535 makes differences of +-32768 and more, which wrap modulo 2^16.
    ImageInfo info = Image(4, 8, 1, 16, 16);
    std::vector<uint8_t> frame(FrameSize(info));
    for (std::size_t i = 0; i < frame.size(); i += 2) {
        // i / 2 is the sample index and i / 16 the row, as a row is 8 samples of 2 bytes. The
        // parity of their sum makes a checkerboard of 0xFFFF; the cells between hold 0x8000 when
        // the sample index is a multiple of 3, else 0. Row 0 is 8000 FFFF 0 FFFF 0 FFFF 8000 FFFF.
        uint16_t v = (i / 2 + i / 16) % 2 ? 0xFFFF : (i % 6 == 0 ? 0x8000 : 0);
        // Samples are stored low byte first.
        frame[i] = static_cast<uint8_t>(v);
        frame[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Predictors 1 to 7 combine the left, upper and upper left neighbours in different ways, so
    // the same checkerboard gives each its own set of wrapped differences.
    for (int predictor = 1; predictor <= 7; ++predictor) {
        std::vector<uint8_t> coded;
        ASSERT_TRUE(EncodeJpegLossless(info, frame, {predictor, 0}, coded).ok());
        std::vector<uint8_t> back;
        ASSERT_TRUE(DecodeJpeg(info, coded, {}, back).ok());
        EXPECT_EQ(back, frame) << "predictor " << predictor;
    }
}

TEST(JpegLossless, RareLargeDifferencesTakeLongCodesAndDecode) {
    // Differences of category k about once in 2^k: the rare large ones get codes longer than
    // the decoder's look-up table holds.
    ImageInfo info = Image(96, 128, 1, 16, 16);
    std::vector<uint8_t> frame(FrameSize(info));
    // The walk starts in the middle of the 16-bit range. Both variables are unsigned, so overflow
    // in the generator and in the walk wraps and is well defined.
    uint32_t state = 5, value = 0x8000;
    for (std::size_t i = 0; i < frame.size(); i += 2) {
        state = state * 1103515245u + 12345u;
        // Counting trailing zeros gives 0 half the time, 1 a quarter of the time and so on. The
        // bit set at position 16 caps the count at 16, the largest difference category for 16-bit
        // samples, and keeps the result defined when the bits below are all zero.
        int category = std::countr_zero((state >> 8) | 0x10000u);
        if (category > 0) {
            // Multiplying by ~0u, which is -1 modulo 2^32, turns the step into a subtraction.
            // Category 3 moves the value by 4, the smallest size in that category: from 0x8000 to
            // 0x8004 or 0x7FFC. The sign comes from state bit 24, just above the sixteen bits that
            // chose the category.
            value += ((state >> 24) & 1 ? 1u : ~0u) * (1u << (category - 1));
        }
        // Storing the low 16 bits alone makes the walk wrap at the ends of the range, in line with
        // the modulo 2^16 arithmetic of lossless JPEG.
        frame[i] = static_cast<uint8_t>(value);
        frame[i + 1] = static_cast<uint8_t>(value >> 8);
    }
    // Predictor 1 uses the left neighbour, so inside a row the coded differences are exactly the
    // steps made above. Predictor 7 averages the left and upper neighbours and gives a different
    // spread of categories.
    for (int predictor : {1, 7}) {
        std::vector<uint8_t> coded;
        ASSERT_TRUE(EncodeJpegLossless(info, frame, {predictor, 0}, coded).ok());
        std::vector<uint8_t> back;
        Outcome decoded = DecodeJpeg(info, coded, {}, back);
        ASSERT_TRUE(decoded.ok()) << decoded.message;
        EXPECT_TRUE(decoded.warning.empty()) << decoded.warning;
        EXPECT_EQ(back, frame) << "predictor " << predictor;
    }
}

// One row of the lossy table: the frame marker expected for the image, and the upper limits on the
// largest and the mean sample error after a round trip.
struct LossyCase {
    const char* name;
    ImageInfo info;
    JpegLossyOptions options;
    uint8_t sof;
    int64_t maxError;
    double meanError;
};

TEST(JpegLossy, ErrorStaysWithinBounds) {
    // Empty options take the encoder's defaults, while {0, 0, false} asks for the finest coding
    // and so gets the tight limits of 2 and 0.6. The limits for 12-bit images are wider because
    // their samples span 16 times the range of 8-bit ones.
    const LossyCase cases[] = {
        {"baseline grey", Image(64, 80, 1, 8, 8), {}, 0xC0, 12, 1.5},
        {"baseline signed grey", Image(64, 80, 1, 8, 8, true), {}, 0xC0, 12, 1.5},
        {"baseline RGB as RGB", Image(48, 50, 3, 8, 8), {}, 0xC0, 16, 2.0},
        {"baseline RGB as YCbCr", Image(48, 50, 3, 8, 8), {32, 32, true}, 0xC0, 24, 3.0},
        {"baseline planar RGB", Image(48, 50, 3, 8, 8, false, Layout::Planar), {}, 0xC0, 16, 2.0},
        {"baseline 4:2:2", Image(48, 50, 3, 8, 8, false, Layout::Ybr422), {}, 0xC0, 12, 2.0},
        {"baseline finest", Image(64, 64, 1, 8, 8), {0, 0, false}, 0xC0, 2, 0.6},
        {"extended 12-bit", Image(70, 90, 1, 16, 12), {}, 0xC1, 120, 12.0},
        {"extended 12-bit signed", Image(70, 90, 1, 16, 12, true), {}, 0xC1, 120, 12.0},
        {"extended 10-bit", Image(40, 40, 1, 16, 10), {}, 0xC1, 40, 4.0},
        {"extended 12-bit finest", Image(40, 40, 1, 16, 12), {0, 0, false}, 0xC1, 2, 0.6},
    };
    for (const LossyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = test::MakeFrame(c.info, 2, 0.01);
        std::vector<uint8_t> coded;
        Outcome encoded = EncodeJpegLossy(c.info, frame, c.options, coded);
        ASSERT_TRUE(encoded.ok()) << encoded.message;
        JpegHeader header;
        ASSERT_TRUE(ReadJpegHeader(coded, header).ok());
        // 0xC0 marks a baseline frame, 0xC1 an extended sequential one, which the images above 8
        // bits need.
        EXPECT_EQ(header.sofMarker, c.sof);
        // DCT coding knows two sample precisions, 8 and 12. The 10-bit image is therefore expected
        // to be coded as 12 bits, and the decoder has to bring it back to its own 10-bit samples.
        EXPECT_EQ(header.precision, c.info.bitsStored <= 8 ? 8 : 12);
        EXPECT_LT(coded.size(), frame.size());
        std::vector<uint8_t> back;
        Outcome decoded = DecodeJpeg(c.info, coded, {}, back);
        ASSERT_TRUE(decoded.ok()) << decoded.message;
        test::ErrorStats error = test::CompareFrames(c.info, frame, back);
        EXPECT_LE(error.maximum, c.maxError);
        EXPECT_LE(error.mean, c.meanError);
    }
}

TEST(JpegLossy, CoarserFactorsGiveSmallerStreams) {
    ImageInfo info = Image(64, 64, 1, 16, 12);
    std::vector<uint8_t> frame = test::MakeFrame(info, 4, 0.05);
    // Starting at the largest size lets the first factor pass; from then on every stream must be
    // strictly smaller than the one before it.
    std::size_t previous = SIZE_MAX;
    for (int factor : {0, 16, 32, 128, 255}) {
        std::vector<uint8_t> coded;
        ASSERT_TRUE(EncodeJpegLossy(info, frame, {factor, factor, false}, coded).ok());
        EXPECT_LT(coded.size(), previous) << "factor " << factor;
        previous = coded.size();
    }
}

// The same stream is decoded twice with different colour expectations. Read as YCC it comes close
// to the input; read as RGB the luminance and colour differences are left unconverted, and the
// mean error has to exceed 10. This shows that the caller's choice counts for such a stream.
TEST(JpegLossy, RgbCodedAsYccNeedsToBeReadAsYcc) {
    ImageInfo info = Image(32, 32, 3, 8, 8);
    std::vector<uint8_t> frame = test::MakeFrame(info);
    std::vector<uint8_t> coded;
    ASSERT_TRUE(EncodeJpegLossy(info, frame, {16, 16, true}, coded).ok());
    std::vector<uint8_t> asYcc;
    std::vector<uint8_t> asRgb;
    ASSERT_TRUE(DecodeJpeg(info, coded, {JpegColour::Ycc}, asYcc).ok());
    ASSERT_TRUE(DecodeJpeg(info, coded, {JpegColour::Rgb}, asRgb).ok());
    EXPECT_LE(test::CompareFrames(info, frame, asYcc).mean, 3.0);
    EXPECT_GT(test::CompareFrames(info, frame, asRgb).mean, 10.0);
}

TEST(JpegLossy, A12BitSequentialScanWithUnsetSpectralSelectionReads) {
    ImageInfo info = Image(40, 40, 1, 16, 12);
    std::vector<uint8_t> frame = test::MakeFrame(info);
    std::vector<uint8_t> coded;
    ASSERT_TRUE(EncodeJpegLossy(info, frame, {}, coded).ok());
    std::vector<uint8_t> expected;
    ASSERT_TRUE(DecodeJpeg(info, coded, {}, expected).ok());
    std::size_t sos = 0;
    while (sos + 1 < coded.size() && !(coded[sos] == 0xFF && coded[sos + 1] == 0xDA)) ++sos;
    // From the marker on, the scan header of a grey image holds FF DA, two length bytes, the
    // component count at 4, the component and its tables at 5 and 6, then Ss at 7, Se at 8 and the
    // approximation byte at 9. With three components Se would lie further on.
    ASSERT_LT(sos + 9, coded.size());
    coded[sos + 8] = 0;  // Se, as some writers leave it
    std::vector<uint8_t> back;
    Outcome decoded = DecodeJpeg(info, coded, {}, back);
    ASSERT_TRUE(decoded.ok()) << decoded.message;
    // A sequential scan covers all 64 coefficients, so an Se of 0 is wrong but harmless: the
    // decoder must mention it in a warning and still give the same samples as for the untouched
    // stream.
    EXPECT_FALSE(decoded.warning.empty());
    EXPECT_EQ(back, expected);
}

TEST(JpegLossy, AStreamMarkedRgbIsReadAsRgbWhateverTheCallerExpects) {
    ImageInfo info = Image(32, 32, 3, 8, 8);
    std::vector<uint8_t> frame = test::MakeFrame(info);
    std::vector<uint8_t> coded;
    ASSERT_TRUE(EncodeJpegLossy(info, frame, {16, 16, false}, coded).ok());  // RGB, marked as such
    std::vector<uint8_t> back;
    ASSERT_TRUE(DecodeJpeg(info, coded, {JpegColour::Ycc}, back).ok());
    EXPECT_LE(test::CompareFrames(info, frame, back).mean, 3.0);
}

// The colour marker that Remark puts into a stream. The digit in Adobe0 and Adobe1 is the value of
// the segment's transform byte.
enum class Mark { None, Jfif, Adobe0, Adobe1 };

// The stream with its APP0 and APP14 segments dropped, its components named 1, 2, 3 and, when
// asked, a JFIF or Adobe segment put in after the start of image.
std::vector<uint8_t> Remark(const std::vector<uint8_t>& coded, Mark mark) {
    // The first two bytes are the start of image marker. The new segment goes directly after it,
    // where JFIF requires its APP0 to be.
    std::vector<uint8_t> out(coded.begin(), coded.begin() + 2);
    if (mark == Mark::Jfif) {
        // The length of 16 counts its own two bytes but not the marker. After the name come
        // version 1.1, density 1 by 1 without units, and no thumbnail.
        out.insert(out.end(), {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    } else if (mark != Mark::None) {
        // The last of the 14 bytes is the colour transform: 0 for components stored as they are, 1
        // for YCbCr.
        out.insert(out.end(), {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0,
                               static_cast<uint8_t>(mark == Mark::Adobe0 ? 0 : 1)});
    }
    std::size_t at = 2;
    // Steps from segment to segment. A length covers its own two bytes but not the two of the
    // marker, hence the 2 added when copying and advancing.
    while (at + 4 <= coded.size()) {
        uint8_t marker = coded[at + 1];
        std::size_t length = std::size_t{coded[at + 2]} << 8 | coded[at + 3];
        std::vector<uint8_t> segment(coded.begin() + at, coded.begin() + at + 2 + length);
        if (marker == 0xC0) {
            // A frame header has its component count at byte 9 and three bytes for each component
            // from byte 10, the first being the name. The scan header below refers to these names,
            // so both have to be changed alike or the scan would point to components that do not
            // exist.
            for (int c = 0; c < segment[9]; ++c) segment[10 + 3 * c] = static_cast<uint8_t>(c + 1);
        } else if (marker == 0xDA) {
            for (int c = 0; c < segment[4]; ++c) segment[5 + 2 * c] = static_cast<uint8_t>(c + 1);
            out.insert(out.end(), segment.begin(), segment.end());
            // Behind the scan header comes entropy-coded data, which has no segment lengths to
            // step by. It is copied unchanged together with the end marker, and the walk stops
            // here.
            out.insert(out.end(), coded.begin() + at + 2 + length, coded.end());
            return out;
        }
        if (marker != 0xE0 && marker != 0xEE) out.insert(out.end(), segment.begin(), segment.end());
        at += 2 + length;
    }
    return out;
}

TEST(JpegLossy, ColourFollowsTheMarkersAndWithoutThemThePhotometricInterpretation) {
    ImageInfo info = Image(32, 32, 3, 8, 8);
    std::vector<uint8_t> frame = test::MakeFrame(info);
    std::vector<uint8_t> coded;
    ASSERT_TRUE(EncodeJpegLossy(info, frame, {16, 16, false}, coded).ok());  // RGB samples
    struct {
        const char* name;
        Mark mark;
        bool readAsRgb;
    } cases[] = {{"no marker: RGB as the image says", Mark::None, true},
                 {"JFIF: YCbCr", Mark::Jfif, false},
                 {"Adobe transform 0: RGB", Mark::Adobe0, true},
                 {"Adobe transform 1: YCbCr", Mark::Adobe1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> back;
        Outcome decoded = DecodeJpeg(info, Remark(coded, c.mark), {}, back);
        ASSERT_TRUE(decoded.ok()) << decoded.message;
        // The stored samples are the same RGB values in all four streams, so the error shows which
        // colour space the decoder assumed: small if it left them alone, large if it converted
        // them from YCbCr.
        double error = test::CompareFrames(info, frame, back).mean;
        if (c.readAsRgb) {
            EXPECT_LE(error, 3.0);
        } else {
            EXPECT_GT(error, 10.0);
        }
    }
}

// One row of the refusal table. The lossless flag picks the encoder; predictor is used for the
// lossless one and factor for the lossy one.
struct RefusalCase {
    const char* name;
    ImageInfo info;
    bool lossless;
    int predictor;
    int factor;
};

// Unsigned 8-bit rows go to the library as they are; the same samples held in 16-bit words take
// the general path. Both must give the same codestream, rows handed over a few at a time.
TEST(JpegRows, EightBitRowsCodeAsTheSameSamplesInSixteenBitWords) {
    struct Case {
        const char* name;
        uint16_t samples;
        bool ycc;
    } cases[] = {{"grey", 1, false}, {"RGB", 3, false}, {"RGB as YCbCr", 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With 37 rows handed over three at a time, the last call brings a single row, and the
        // calls do not line up with the 8-row blocks of the DCT.
        ImageInfo narrow = Image(37, 30, c.samples, 8, 8);
        ImageInfo wide = Image(37, 30, c.samples, 16, 8);
        std::vector<uint8_t> bytes = test::MakeFrame(narrow, 5, 0.3);
        std::vector<uint8_t> words(bytes.size() * 2);
        // Each sample goes into the low byte of its word; the high bytes keep the zeros the vector
        // was created with.
        for (size_t i = 0; i < bytes.size(); ++i) words[2 * i] = bytes[i];
        JpegLossyOptions options;
        options.rgbAsYcc = c.ycc;
        // Codes a whole frame with a new encoder: Start, then PutRows until the frame is used up,
        // then Finish, with one output vector passed through. The checks are EXPECT because ASSERT
        // returns without a value and cannot stand in a lambda that returns one.
        auto code = [&](const ImageInfo& info, const std::vector<uint8_t>& frame) {
            JpegRowEncoder rows;
            std::vector<uint8_t> out;
            EXPECT_TRUE(rows.Start(info, options).ok());
            for (size_t at = 0; at < frame.size();) {
                size_t n = std::min(frame.size() - at, rows.RowBytes() * 3);
                EXPECT_TRUE(rows.PutRows({frame.data() + at, n}, out).ok());
                at += n;
            }
            EXPECT_TRUE(rows.Finish(out).ok());
            return out;
        };
        std::vector<uint8_t> fast = code(narrow, bytes);
        // Guards the comparison below, which two empty results would pass.
        EXPECT_GT(fast.size(), 100u);
        EXPECT_EQ(fast, code(wide, words));
    }
}

TEST(JpegEncode, RefusesWhatItCannotCode) {
    const RefusalCase cases[] = {
        {"lossy 13 bits", Image(8, 8, 1, 16, 13), false, 1, 32},
        {"lossy 16 bits", Image(8, 8, 1, 16, 16), false, 1, 32},
        {"lossy 12-bit colour", Image(8, 8, 3, 16, 12), false, 1, 32},
        {"lossy two samples", Image(8, 8, 2, 8, 8), false, 1, 32},
        {"lossy factor too large", Image(8, 8, 1, 8, 8), false, 1, 256},
        {"lossy negative factor", Image(8, 8, 1, 8, 8), false, 1, -1},
        {"lossless 4:2:2", Image(8, 8, 3, 8, 8, false, Layout::Ybr422), true, 1, 0},
        {"lossless predictor 0", Image(8, 8, 1, 8, 8), true, 0, 0},
        {"lossless predictor 8", Image(8, 8, 1, 8, 8), true, 8, 0},
        {"lossless 32 bits", Image(8, 8, 1, 32, 32), true, 1, 0},
        {"no rows", Image(0, 8, 1, 8, 8), true, 1, 0},
        {"bits stored above allocated", Image(8, 8, 1, 8, 12), true, 1, 0},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer has the size the image calls for, so that the fault named in the row is what
        // gets refused. An image with FrameSize 0, such as the one without rows, gets 64 bytes
        // instead of an empty buffer.
        std::vector<uint8_t> frame(FrameSize(c.info) == 0 ? 64 : FrameSize(c.info), 0);
        std::vector<uint8_t> coded;
        Outcome outcome = c.lossless ? EncodeJpegLossless(c.info, frame, {c.predictor, 0}, coded)
                                     : EncodeJpegLossy(c.info, frame, {c.factor, c.factor, false}, coded);
        EXPECT_EQ(outcome.status, Status::InvalidArgument) << outcome.message;
        EXPECT_FALSE(outcome.message.empty());
        EXPECT_TRUE(coded.empty());
    }
    ImageInfo grey = Image(8, 8, 1, 8, 8);
    std::vector<uint8_t> coded;
    // The image is valid and needs 8 x 8 = 64 bytes, so this frame is one byte short.
    EXPECT_EQ(EncodeJpegLossless(grey, std::vector<uint8_t>(63), {}, coded).status, Status::InvalidArgument);
}

// One stream of each kind the decoder handles, for the failure tests.
std::vector<std::pair<ImageInfo, std::vector<uint8_t>>> Streams() {
    std::vector<std::pair<ImageInfo, std::vector<uint8_t>>> streams;
    ImageInfo grey8 = Image(40, 40, 1, 8, 8);
    ImageInfo grey12 = Image(40, 40, 1, 16, 12);
    ImageInfo rgb = Image(24, 24, 3, 8, 8);
    std::vector<uint8_t> coded;
    EncodeJpegLossy(grey8, test::MakeFrame(grey8), {}, coded);
    streams.emplace_back(grey8, coded);
    EncodeJpegLossy(grey12, test::MakeFrame(grey12), {}, coded);
    streams.emplace_back(grey12, coded);
    EncodeJpegLossless(grey12, test::MakeFrame(grey12), {}, coded);
    streams.emplace_back(grey12, coded);
    EncodeJpegLossless(rgb, test::MakeFrame(rgb), {}, coded);
    streams.emplace_back(rgb, coded);
    return streams;
}

TEST(JpegDecode, RefusesStreamsThatAreNoJpeg) {
    ImageInfo info = Image(40, 40, 1, 8, 8);
    // The last entry is a complete lossless frame header for 40 x 40 samples (0x28 is 40) and one
    // component, with its length of 11 correct. Its precision of 1 lies below the lowest that
    // lossless JPEG allows.
    const std::vector<uint8_t> cases[] = {
        {},
        {0xFF},
        {0x00, 0x01, 0x02, 0x03},
        {0xFF, 0xD8, 0xFF, 0xD9},                    // no frame
        {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x40, 0x08},  // frame header runs past the end
        {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 0x01, 0x00, 0x28, 0x00, 0x28, 0x01, 0x01, 0x11, 0x00},  // precision 1
    };
    for (const std::vector<uint8_t>& data : cases) {
        std::vector<uint8_t> out;
        Outcome outcome = DecodeJpeg(info, data, {}, out);
        EXPECT_EQ(outcome.status, Status::Malformed) << outcome.message;
        EXPECT_TRUE(out.empty());
    }
}

TEST(JpegDecode, RefusesStreamsOfAnotherImage) {
    for (auto& [info, coded] : Streams()) {
        std::vector<uint8_t> out;
        ImageInfo taller = info;
        taller.rows += 1;
        EXPECT_EQ(DecodeJpeg(taller, coded, {}, out).status, Status::Mismatch);
        ImageInfo colour = info;
        colour.samplesPerPixel = info.samplesPerPixel == 1 ? 3 : 1;
        EXPECT_EQ(DecodeJpeg(colour, coded, {}, out).status, Status::Mismatch);
        if (info.bitsAllocated == 16) {
            ImageInfo narrow = info;
            // Both fields are lowered together so that the image stays valid in itself and the
            // disagreement lies between it and the 12-bit stream.
            narrow.bitsAllocated = narrow.bitsStored = 8;
            EXPECT_EQ(DecodeJpeg(narrow, coded, {}, out).status, Status::Mismatch);
        }
        EXPECT_TRUE(out.empty());
    }
}

TEST(JpegDecode, TruncatedDataDecodesWithAWarning) {
    for (auto& [info, coded] : Streams()) {
        // Two thirds of the stream are kept, so 900 bytes become 600. Where the cut falls depends
        // on the stream, and both outcomes below are accepted: a full-sized frame with a warning,
        // or Malformed.
        std::vector<uint8_t> cut(coded.begin(), coded.begin() + coded.size() * 2 / 3);
        std::vector<uint8_t> out;
        Outcome outcome = DecodeJpeg(info, cut, {}, out);
        if (outcome.ok()) {
            EXPECT_FALSE(outcome.warning.empty());
            EXPECT_EQ(out.size(), FrameSize(info));
        } else {
            EXPECT_EQ(outcome.status, Status::Malformed);
        }
    }
}

TEST(JpegDecode, DamagedStreamsNeverCrash) {
    // The fixed seed repeats the same damage in every run, so a failure can be reproduced.
    std::mt19937 random(3);
    for (auto& [info, coded] : Streams()) {
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> damaged = coded;
            // One to eight bytes are overwritten. A byte may be hit twice or receive the value it
            // already had, so a round can leave the stream intact, and success is allowed.
            int flips = 1 + random() % 8;
            for (int i = 0; i < flips; ++i) {
                damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
            }
            std::vector<uint8_t> out;
            Outcome outcome = DecodeJpeg(info, damaged, {}, out);
            EXPECT_TRUE(out.empty() || out.size() == FrameSize(info));
            // Success and output go together: pixels come out exactly when the status is ok, and
            // the line above rules out a partial frame.
            EXPECT_EQ(outcome.ok(), !out.empty());
        }
    }
}

TEST(JpegDecode, RefusesTablesThatHoldTooManyCodes) {
    ImageInfo info = Image(40, 40, 1, 16, 12);
    std::vector<uint8_t> coded;
    ASSERT_TRUE(EncodeJpegLossless(info, test::MakeFrame(info), {}, coded).ok());
    // Give the Huffman table three 1-bit codes.
    std::size_t dht = 2;
    while (dht + 1 < coded.size() && !(coded[dht] == 0xFF && coded[dht + 1] == 0xC4)) {
        ++dht;
    }
    ASSERT_LT(dht + 5, coded.size());
    // A table segment holds the marker, two length bytes, the table's class and number at byte 4,
    // and from byte 5 the count of codes for each length from 1 to 16. One bit can form no more
    // than two codes, so a count of 3 cannot be met.
    coded[dht + 5] = 3;
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeJpeg(info, coded, {}, out).status, Status::Malformed);
}

}  // namespace
}  // namespace korvia::codec

namespace korvia::codec {
namespace {

// A stream of `half` stacked twice, in two restart intervals: the coded data of one half is
// repeated after a restart marker, which is valid because prediction starts afresh there.
std::vector<uint8_t> Doubled(const std::vector<uint8_t>& half, uint32_t rows, unsigned interval) {
    // Walks the header segments up to the scan header. The input has to be a complete stream with
    // one scan and the end marker as its last two bytes; the loop has no other stop.
    std::size_t sos = 2;
    while (!(half[sos] == 0xFF && half[sos + 1] == 0xDA)) {
        sos += 2 + (std::size_t{half[sos + 2]} << 8 | half[sos + 3]);
    }
    std::size_t data = sos + 2 + (std::size_t{half[sos + 2]} << 8 | half[sos + 3]);
    // Takes the entropy-coded data alone, without the end marker, because more data follows its
    // first copy.
    std::vector<uint8_t> entropy(half.begin() + data, half.end() - 2);
    std::vector<uint8_t> out(half.begin(), half.begin() + sos);
    // The frame header gets twice the rows.
    for (std::size_t at = 2; at < sos; at += 2 + (std::size_t{out[at + 2]} << 8 | out[at + 3])) {
        if (out[at + 1] == 0xC1 || out[at + 1] == 0xC3) {
            // Bytes 5 and 6 of a frame header are the number of lines, high byte first: 16 rows
            // become 32, written as 00 20.
            out[at + 5] = static_cast<uint8_t>((2 * rows) >> 8);
            out[at + 6] = static_cast<uint8_t>(2 * rows);
        }
    }
    // The restart interval segment must come before the scan it applies to. Its value is stored
    // high byte first, so 384 is written as 01 80.
    out.insert(out.end(),
               {0xFF, 0xDD, 0x00, 0x04, static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)});
    out.insert(out.end(), half.begin() + sos, half.begin() + data);
    out.insert(out.end(), entropy.begin(), entropy.end());
    // Restart markers count from 0xD0, so this is the first. The coded data before it already ends
    // on a whole byte, as it did before the end marker.
    out.insert(out.end(), {0xFF, 0xD0});
    out.insert(out.end(), entropy.begin(), entropy.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

TEST(JpegDecode, RestartIntervalsStartPredictionAfresh) {
    for (bool lossless : {true, false}) {
        SCOPED_TRACE(lossless ? "lossless" : "12-bit extended");
        ImageInfo half = Image(16, 24, 1, 16, 12);
        std::vector<uint8_t> frame = test::MakeFrame(half, 8, 0.3);
        std::vector<uint8_t> coded;
        ASSERT_TRUE(lossless ? EncodeJpegLossless(half, frame, {}, coded).ok()
                             : EncodeJpegLossy(half, frame, {}, coded).ok());
        std::vector<uint8_t> once;
        ASSERT_TRUE(DecodeJpeg(half, coded, {}, once).ok());
        // The interval counts coding units: one sample in a lossless grey scan, one 8 x 8 block in
        // a DCT scan. That makes 16 x 24 = 384 or 2 x 3 = 6, in both cases one half of the image,
        // so the restart falls where the second half begins.
        unsigned interval = lossless ? 16 * 24 : (16 / 8) * (24 / 8);
        ImageInfo whole = half;
        whole.rows = 32;
        std::vector<uint8_t> twice;
        Outcome decoded = DecodeJpeg(whole, Doubled(coded, half.rows, interval), {}, twice);
        ASSERT_TRUE(decoded.ok()) << decoded.message;
        // The measure is the decoded half, not the input frame, since the lossy stream does not
        // give the input back exactly. If prediction carried over the restart, the second half
        // would differ from the first.
        std::vector<uint8_t> expected = once;
        expected.insert(expected.end(), once.begin(), once.end());
        EXPECT_EQ(twice, expected);
    }
}

}  // namespace
}  // namespace korvia::codec
