/*
 * Checks the JPEG 2000 encoder and decoder by coding synthetic frames, decoding them and comparing
 * the result with the input. Image describes a frame, whose bytes come from test::MakeFrame or
 * from a pattern built in the test. Reversible coding must return the same bytes, while
 * irreversible coding is held to error and size bounds. Other tests compare two ways to the same
 * samples, such as thread counts or layouts, or require a particular status for unusable input.
 * Random data comes from generators with fixed seeds, so a failure can be repeated.
 */
#include "TestImages.h"
#include "korvia/codec/Jpeg2000.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace korvia::codec {
namespace {

// Without the last two arguments the samples are unsigned and interleaved.
ImageInfo Image(uint32_t rows, uint32_t columns, uint16_t samples, uint16_t allocated, uint16_t stored,
                bool isSigned = false, Layout layout = Layout::Interleaved) {
    ImageInfo info;
    info.layout = layout;
    info.rows = rows;
    info.columns = columns;
    info.samplesPerPixel = samples;
    info.bitsAllocated = allocated;
    info.bitsStored = stored;
    info.isSigned = isSigned;
    return info;
}

struct Case {
    const char* name;
    ImageInfo info;
};

// Shared by the lossless and the lossy round trip, so a new entry has to meet the bounds of both.
// The odd sizes split into unequal halves in the wavelet. The last entry is wide because a JPEG
// 2000 precinct spans at most 32768 columns, and 33000 need a second one.
const Case kCases[] = {
    {"8-bit grey", Image(64, 48, 1, 8, 8)},
    {"8-bit signed", Image(30, 30, 1, 8, 8, true)},
    {"12-bit unsigned", Image(64, 70, 1, 16, 12)},
    {"12-bit signed", Image(64, 70, 1, 16, 12, true)},
    {"16-bit unsigned", Image(40, 41, 1, 16, 16)},
    {"16-bit signed", Image(40, 41, 1, 16, 16, true)},
    {"RGB", Image(33, 35, 3, 8, 8)},
    {"RGB plane by plane", Image(33, 35, 3, 8, 8, false, Layout::Planar)},
    {"16-bit signed, three planes", Image(20, 21, 3, 16, 16, true, Layout::Planar)},
    {"one row", Image(1, 17, 1, 16, 12)},
    {"wider than one precinct", Image(2, 33000, 1, 16, 12)},
};

TEST(J2kReversible, RoundTripsAreBitExact) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = test::MakeFrame(c.info, 9, 0.4);
        std::vector<uint8_t> coded;
        // The default options have to mean lossless coding, or the comparison at the end fails.
        Outcome encoded = EncodeJ2k(c.info, frame, {}, coded);
        ASSERT_TRUE(encoded.ok()) << encoded.message;
        // Fatal on failure, because the next lines read the first two bytes.
        ASSERT_GE(coded.size(), 2u);
        EXPECT_EQ(coded[0], 0xFF);
        EXPECT_EQ(coded[1], 0x4F) << "a bare codestream";
        J2kHeader header;
        ASSERT_TRUE(ReadJ2kHeader(coded, header).ok());
        EXPECT_EQ(header.rows, c.info.rows);
        EXPECT_EQ(header.columns, c.info.columns);
        // The header carries the stored bits, not the allocated ones: 12 for a 12-bit sample kept
        // in 16 bits.
        EXPECT_EQ(header.precision, c.info.bitsStored);
        EXPECT_EQ(header.isSigned, c.info.isSigned);
        std::vector<uint8_t> back;
        Outcome decoded = DecodeJ2k(c.info, coded, back);
        ASSERT_TRUE(decoded.ok()) << decoded.message;
        // Whole bytes are compared, so the bits above bitsStored have to come back as well.
        EXPECT_EQ(back, frame);
    }
}

// Frames of pure noise or of the extremes of the range, across code-block and stripe edges: the
// wavelet makes coefficients larger than the samples, and every bit-plane pass is exercised.
TEST(J2kReversible, NoiseAndExtremesAcrossBlockEdgesRoundTripExactly) {
    // The trace prints the fill as a number, from 0 for Noise to 3 for Bottom.
    enum Fill { Noise, Checker, Top, Bottom };
    struct Shape {
        uint32_t rows, columns;
        uint16_t samples, allocated, stored;
        bool isSigned;
        Fill fill;
    };
    // Sides such as 63, 65, 67, 129 and 130 lie just beside multiples of 64, which leaves narrow
    // remainders at the edges.
    const Shape shapes[] = {
        {1, 1, 1, 8, 8, false, Noise},       {2, 3, 1, 16, 12, true, Noise},    {67, 130, 1, 16, 16, false, Noise},
        {130, 67, 1, 16, 16, true, Noise},   {65, 66, 3, 8, 8, false, Noise},   {63, 129, 1, 8, 8, true, Noise},
        {70, 70, 1, 16, 16, false, Checker}, {70, 70, 1, 16, 16, true, Checker}, {33, 35, 3, 16, 16, true, Checker},
        {40, 41, 1, 16, 16, false, Top},     {40, 41, 1, 16, 16, true, Bottom}, {5, 300, 4, 8, 8, false, Noise},
        {300, 5, 1, 16, 10, false, Noise},
    };
    // One generator feeds all the shapes in turn, so adding, removing or moving a noise shape
    // changes the noise of those after it.
    std::mt19937 random(17);
    for (const Shape& s : shapes) {
        for (bool colour : {true, false}) {
            // The colour transform is switched off only for three samples per pixel. Other counts
            // run once with it on, and the encoder has to accept that.
            if (!colour && s.samples != 3) continue;
            ImageInfo info = Image(s.rows, s.columns, s.samples, s.allocated, s.stored, s.isSigned);
            SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.columns << "x" << s.samples << " " << s.stored
                                              << (s.isSigned ? " signed" : "") << " fill " << int(s.fill)
                                              << " colour transform " << colour);
            // Signed 16-bit samples get -32768..32767, unsigned 10-bit ones 0..1023. The 64-bit
            // type leaves room for the shift by 16 and for both signs.
            const int64_t low = s.isSigned ? -(int64_t{1} << (s.stored - 1)) : 0;
            const int64_t high = low + (int64_t{1} << s.stored) - 1;
            std::uniform_int_distribution<int64_t> any(low, high);
            const std::size_t bytes = BytesPerSample(info), count = std::size_t{s.rows} * s.columns * s.samples;
            std::vector<uint8_t> frame(FrameSize(info));
            for (std::size_t i = 0; i < count; ++i) {
                // Samples of one pixel share x and y, so a checkerboard has the same value in all
                // components. With 3 samples and 35 columns, i = 110 is pixel 36, at x = 1 and y =
                // 1, and gets `high`.
                std::size_t x = i / s.samples % s.columns, y = i / s.samples / s.columns;
                int64_t v = s.fill == Noise ? any(random)
                            : s.fill == Top ? high
                            : s.fill == Bottom ? low
                                               : ((x + y) % 2 == 0 ? high : low);
                // Low byte first, with the sign carried into the unused upper bits: -2048 in 12
                // bits is stored as 00 F8.
                for (std::size_t b = 0; b < bytes; ++b) frame[i * bytes + b] = uint8_t(uint64_t(v) >> (8 * b));
            }
            J2kOptions options;
            options.colourTransform = colour;
            std::vector<uint8_t> coded, back;
            Outcome encoded = EncodeJ2k(info, frame, options, coded);
            ASSERT_TRUE(encoded.ok()) << encoded.message;
            // between the start of the data and the end marker no byte pair may read as a marker
            const uint8_t data[] = {0xFF, 0x93};
            auto at = std::search(coded.begin(), coded.end(), std::begin(data), std::end(data));
            ASSERT_NE(at, coded.end());
            // The bound leaves out the two bytes of the end marker, itself FF followed by a value
            // above 8F. The scan also relies on a single tile-part, since a second one would open
            // with FF 90.
            for (auto b = at + 2; b + 3 < coded.end(); ++b) {
                ASSERT_FALSE(b[0] == 0xFF && b[1] > 0x8F) << "marker-like bytes at " << (b - coded.begin());
            }
            Outcome decoded = DecodeJ2k(info, coded, back);
            ASSERT_TRUE(decoded.ok()) << decoded.message;
            EXPECT_EQ(back, frame);
        }
    }
}

// Code-blocks run on worker threads: the codestream and the decoded samples must not depend on
// how many there are, reversible or not, grey or colour, and a frame of a few blocks too.
TEST(J2kThreads, CodestreamAndSamplesDoNotDependOnTheThreadCount) {
    const ImageInfo infos[] = {Image(512, 512, 1, 16, 12, true), Image(300, 260, 3, 8, 8), Image(64, 48, 1, 8, 8)};
    for (const ImageInfo& info : infos) {
        for (bool reversible : {true, false}) {
            SCOPED_TRACE(::testing::Message() << info.rows << "x" << info.columns << " reversible " << reversible);
            std::vector<uint8_t> frame = test::MakeFrame(info, 9, 0.4);
            J2kOptions one;
            one.reversible = reversible;
            // Lossy runs get a byte budget, 43690 for the first frame of 524288 bytes, so that the
            // choice of what to drop to meet a size is compared across thread counts too.
            one.targetBytes = reversible ? 0 : FrameSize(info) / 12;
            one.threads = 1;
            // Copied after the other fields are set, so that the thread count is the only
            // difference.
            J2kOptions four = one;
            four.threads = 4;
            std::vector<uint8_t> single, several;
            ASSERT_TRUE(EncodeJ2k(info, frame, one, single).ok());
            ASSERT_TRUE(EncodeJ2k(info, frame, four, several).ok());
            EXPECT_EQ(single, several);
            std::vector<uint8_t> backSingle, backSeveral, backDefault;
            // All three decodes read the same codestream, so a difference can only come from the
            // decoder. The last one leaves the thread count to the default.
            ASSERT_TRUE(DecodeJ2k(info, single, backSingle, 1).ok());
            ASSERT_TRUE(DecodeJ2k(info, single, backSeveral, 4).ok());
            ASSERT_TRUE(DecodeJ2k(info, single, backDefault).ok());
            EXPECT_EQ(backSingle, backSeveral);
            EXPECT_EQ(backSingle, backDefault);
            // Lossy samples need only agree with each other, not with the input.
            if (reversible) {
                EXPECT_EQ(backSingle, frame);
            }
        }
    }
}

// Interleaved 8-bit colour has a path of its own: it must give the samples the plane-by-plane path
// gives, values beyond the range clamped alike (hard edges coded lossily ring past 0 and 255),
// whatever the pixel count left over after whole blocks.
TEST(J2kDecode, InterleavedColourMatchesPlaneByPlane) {
    for (bool isSigned : {false, true}) {
        // The frames have 1, 16, 17, 18, 66 and 1517 pixels, which leaves 1, 0, 1, 2, 2 and 13
        // over from groups of 16. The first entry names the pair type that the braces after it
        // take on.
        for (auto [rows, columns] : {std::pair{1u, 1u}, {1u, 16u}, {1u, 17u}, {1u, 18u}, {2u, 33u}, {37u, 41u}}) {
            SCOPED_TRACE(::testing::Message() << rows << "x" << columns << " signed " << isSigned);
            ImageInfo info = Image(rows, columns, 3, 8, 8, isSigned);
            std::size_t n = std::size_t{rows} * columns;
            std::vector<uint8_t> frame(3 * n);
            for (std::size_t i = 0; i < frame.size(); ++i) {
                // The value flips every two pixels, and each component is one pixel ahead of the
                // one before. Pixel 0 is 80 80 7F, or 00 00 FF once the next line has turned it
                // into the unsigned extremes.
                frame[i] = ((i / 3 + i % 3) / 2) % 2 ? 0x7F : 0x80;  // the extremes, signed or not
                if (!isSigned) frame[i] = frame[i] == 0x7F ? 0xFF : 0x00;
            }
            for (bool reversible : {true, false}) {
                J2kOptions options;
                options.reversible = reversible;
                // The smallest frame has 3 bytes, and 3 / 20 is 0, the value that the lossless
                // runs use; the lower limit of 1 keeps a target in force.
                options.targetBytes = reversible ? 0 : std::max<std::size_t>(frame.size() / 20, 1);
                std::vector<uint8_t> coded, interleaved, planar;
                ASSERT_TRUE(EncodeJ2k(info, frame, options, coded).ok());
                ASSERT_TRUE(DecodeJ2k(info, coded, interleaved).ok());
                // Only the requested layout changes; both decodes read the same codestream.
                ImageInfo planes = info;
                planes.layout = Layout::Planar;
                ASSERT_TRUE(DecodeJ2k(planes, coded, planar).ok());
                ASSERT_EQ(interleaved.size(), planar.size());
                for (std::size_t i = 0; i < n; ++i) {
                    for (std::size_t c = 0; c < 3; ++c) {
                        // With 17 pixels, sample 1 of pixel 2 is at 7 in the interleaved frame and
                        // at 19 in the planar one.
                        ASSERT_EQ(interleaved[3 * i + c], planar[c * n + i]) << "pixel " << i << " sample " << c;
                    }
                }
                if (reversible) {
                    EXPECT_EQ(interleaved, frame);
                }
            }
        }
    }
}

// A codestream that calls its samples unsigned where the header says signed, or the other way,
// holds the header's bit patterns: the decoder hands them over as the header reads them, never
// clamped to the range of the codestream's sign.
TEST(J2kDecode, SignTheCodestreamDisagreesOnKeepsTheBitPatterns) {
    // Each description is the one used for coding; the loop flips its sign to get the one used for
    // decoding.
    const Case cases[] = {
        {"13-bit, coded unsigned, header signed", Image(24, 20, 1, 16, 13)},
        {"12-bit, coded signed, header unsigned", Image(24, 20, 1, 16, 12, true)},
        {"RGB, coded unsigned, header signed", Image(9, 19, 3, 8, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = test::MakeFrame(c.info, 3, 0.5);
        std::vector<uint8_t> coded;
        ASSERT_TRUE(EncodeJ2k(c.info, frame, {}, coded).ok());
        ImageInfo header = c.info;
        header.isSigned = !c.info.isSigned;
        std::vector<uint8_t> out;
        Outcome decoded = DecodeJ2k(header, coded, out);
        ASSERT_TRUE(decoded.ok()) << decoded.message;
        ASSERT_EQ(out.size(), frame.size());
        std::size_t bytes = BytesPerSample(c.info);
        // For 13 bits this is 0x1FFF, the mask of the bits that carry the sample.
        uint32_t top = (uint32_t{1} << c.info.bitsStored) - 1;
        std::size_t beyondTheCodestreamRange = 0;
        for (std::size_t i = 0; i < frame.size(); i += bytes) {
            uint32_t pattern = frame[i] | (bytes == 2 ? uint32_t{frame[i + 1]} << 8 : 0u);
            // The upper bits may hold copies of the sign, which belong to the coded reading and
            // not to the pattern.
            pattern &= top;
            bool negative = header.isSigned && (pattern >> (c.info.bitsStored - 1)) != 0;
            // Comes down to counting samples whose top stored bit is set, whichever way the signs
            // differ. Those are the ones the two readings disagree on: 0x1FFF in 13 bits is 8191
            // or -1.
            beyondTheCodestreamRange += negative != c.info.isSigned && (pattern >> (c.info.bitsStored - 1)) != 0;
            // Reading as signed fills the upper bits with ones: the 13-bit pattern 0x1000 is
            // expected as 0xF000, which is -4096. Reading as unsigned leaves them zero, so a coded
            // 12-bit -1 is expected as 0x0FFF.
            uint32_t want = negative ? pattern | ~top : pattern;
            uint32_t got = out[i] | (bytes == 2 ? uint32_t{out[i + 1]} << 8 : 0u);
            ASSERT_EQ(got, want & (bytes == 2 ? 0xFFFFu : 0xFFu)) << "sample " << i / bytes;
        }
        // Without such samples both readings give the same bytes, and the loop above would pass
        // without showing anything.
        EXPECT_GT(beyondTheCodestreamRange, 0u) << "the case holds samples the other sign cannot hold";
    }
}

TEST(J2kIrreversible, ErrorStaysWithinBoundsAndTheTargetSizeHolds) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = test::MakeFrame(c.info, 9, 0.01);
        int64_t range = int64_t{1} << c.info.bitsStored;
        J2kOptions options;
        options.reversible = false;
        std::vector<uint8_t> coded;
        ASSERT_TRUE(EncodeJ2k(c.info, frame, options, coded).ok());
        std::vector<uint8_t> back;
        ASSERT_TRUE(DecodeJ2k(c.info, coded, back).ok());
        test::ErrorStats fine = test::CompareFrames(c.info, frame, back);
        // The limit grows with the sample range: 6 for 8 bits, 66 for 12 bits.
        EXPECT_LE(fine.maximum, range / 64 + 2);

        // The same options are used again, so coding stays irreversible and only the size target
        // is new.
        options.targetBytes = frame.size() / 10;
        ASSERT_TRUE(EncodeJ2k(c.info, frame, options, coded).ok());
        if (frame.size() >= 2000) {  // below that the headers alone pass the target
            // A tenth of the target plus 128 bytes is allowed on top. The 8-bit grey frame has
            // 3072 bytes, so the target is 307 and the limit 465.
            EXPECT_LE(coded.size(), options.targetBytes + options.targetBytes / 10 + 128);
        }
        ASSERT_TRUE(DecodeJ2k(c.info, coded, back).ok());
        test::ErrorStats coarse = test::CompareFrames(c.info, frame, back);
        // With a size target only the mean is bounded, at 8 for 8-bit samples, since single
        // samples at hard edges may be far off.
        EXPECT_LE(coarse.mean, double(range) / 32);
    }
}

TEST(J2kEncode, RefusesWhatItCannotCode) {
    ImageInfo ybr = Image(8, 8, 3, 8, 8);
    ybr.layout = Layout::Ybr422;
    // Each entry has one property the encoder must refuse: the Ybr422 layout, 32 allocated bits,
    // five samples per pixel, no columns.
    const ImageInfo cases[] = {ybr, Image(8, 8, 1, 32, 20), Image(8, 8, 5, 8, 8), Image(8, 0, 1, 8, 8)};
    for (const ImageInfo& info : cases) {
        std::vector<uint8_t> coded;
        // The buffer has the size the description asks for, so the refusal has to come from the
        // description itself.
        EXPECT_EQ(EncodeJ2k(info, std::vector<uint8_t>(FrameSize(info)), {}, coded).status, Status::InvalidArgument);
        EXPECT_TRUE(coded.empty());
    }
    ImageInfo rgb = Image(8, 8, 3, 8, 8);
    std::vector<uint8_t> coded;
    EXPECT_EQ(EncodeJ2k(rgb, std::vector<uint8_t>(FrameSize(rgb) - 1), {}, coded).status, Status::InvalidArgument)
        << "a frame short of its size";
    EXPECT_TRUE(coded.empty());
}

TEST(J2kDecode, RefusesBrokenAndForeignStreams) {
    ImageInfo info = Image(32, 32, 1, 16, 12);
    std::vector<uint8_t> frame = test::MakeFrame(info);
    std::vector<uint8_t> coded;
    ASSERT_TRUE(EncodeJ2k(info, frame, {}, coded).ok());
    // One output buffer serves all the refusals below and has to be empty after the last.
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeJ2k(info, std::vector<uint8_t>{}, out).status, Status::Malformed);
    // The start and end markers of a plain JPEG stream, which is not JPEG 2000.
    EXPECT_EQ(DecodeJ2k(info, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}, out).status, Status::Malformed);
    // Twenty bytes end inside the size segment, which follows the two-byte start marker and takes
    // 43 bytes for one component.
    EXPECT_EQ(DecodeJ2k(info, std::span(coded).first(20), out).status, Status::Malformed);
    // From here the stream is intact and the description disagrees with it, hence Mismatch instead
    // of Malformed. Starting again from `info` each time keeps it to one disagreement per call.
    ImageInfo other = info;
    other.columns = 31;
    EXPECT_EQ(DecodeJ2k(other, coded, out).status, Status::Mismatch);
    other = info;
    other.bitsAllocated = other.bitsStored = 8;
    EXPECT_EQ(DecodeJ2k(other, coded, out).status, Status::Mismatch);
    other = info;
    other.samplesPerPixel = 3;
    EXPECT_EQ(DecodeJ2k(other, coded, out).status, Status::Mismatch);
    EXPECT_TRUE(out.empty());
}

TEST(J2kDecode, DamagedStreamsNeverCrash) {
    ImageInfo info = Image(32, 32, 1, 16, 12);
    std::vector<uint8_t> coded;
    ASSERT_TRUE(EncodeJ2k(info, test::MakeFrame(info), {}, coded).ok());
    std::mt19937 random(5);
    for (int round = 0; round < 100; ++round) {
        std::vector<uint8_t> damaged = coded;
        for (int i = 0; i < 4; ++i) {
            // The right side is evaluated first, so the new byte is drawn before its position. A
            // position may repeat and a byte may get its old value.
            damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        }
        std::vector<uint8_t> out;
        Outcome outcome = DecodeJ2k(info, damaged, out);
        // Damage may go unnoticed, so neither outcome is required. Success has to come with a full
        // frame of 2048 bytes, and a failure must not leave one behind.
        EXPECT_EQ(outcome.ok(), out.size() == FrameSize(info));
    }
}

}  // namespace
}  // namespace korvia::codec
