/*
 * Exercises the standard JPEG and JPEG 2000 compressor and decompressor callbacks, both called
 * directly and registered on a message so that the toolkit's pixel data functions call them. A
 * test describes an image, builds a message from it, codes a synthetic frame and then compares the
 * decoded samples, the returned status or the attributes left on the message. In direct calls a
 * context pointer carries the coder's state from call to call, the last three arguments flag first
 * data, last data and release, and a release call has to end the sequence. The Cfg settings are
 * shared state that steers the coding, so each must be set before the call it is to affect.
 */
#include "CodecFixture.h"

#include <cmath>
#include <cstdlib>

namespace dicora::test {
namespace {

class StandardCodecTest : public CodecTest {
protected:
    // The base fixture runs first, so these settings are laid over its own. Group 0028 updates are
    // on because many tests check the attributes a coder rewrites, and with lossy JPEG 2000 off
    // the JPEG_2000 syntax can take part in the bit-exact tests.
    void SetUp() override {
        CodecTest::SetUp();
        Cfg->UPDATE_GROUP_0028_ON_DUPLICATE = 1;
        Cfg->COMPRESSION_WHEN_J2K_USE_LOSSY = 0;
    }
    // Registers both directions, so that writeFrame and readFrame reach the codecs through the
    // message. Tests that call the callbacks by hand can start from makeMessage alone.
    int imageMessage(const ImageShape& shape, int syntax) {
        int msg = makeMessage(shape, syntax);
        EXPECT_EQ(DK_Register_Compression_Callbacks(msg, DK_Standard_Compressor, DK_Standard_Decompressor),
                  DK_NORMAL_COMPLETION);
        return msg;
    }
    std::string text(int msg, uint32_t tag) {
        // The longest text compared in full, the baseline derivation description, has 71
        // characters and so fits with its terminator.
        char buffer[80] = "";
        if (DK_Get_Value_To_String(msg, tag, sizeof buffer, buffer) != DK_NORMAL_COMPLETION) return "<none>";
        // DICOM pads text to an even length, so "RGB" may come back as "RGB " and has to lose the
        // blank before it is compared.
        std::string value = buffer;
        while (!value.empty() && value.back() == ' ') value.pop_back();
        return value;
    }
};

// Samples of a frame as signed or unsigned integers.
std::vector<long> samples(const ImageShape& shape, const std::vector<uint8_t>& frame) {
    // The count comes from the shape and not from the vector, so the frame must hold at least
    // frameBytes(shape) bytes. Anything after that, such as a pad byte, is left out of the
    // comparison.
    std::vector<long> values;
    size_t bytes = shape.bitsAllocated / 8;
    for (size_t i = 0; i + bytes <= frameBytes(shape); i += bytes) {
        // Two-byte samples are little endian: the bytes 0x34, 0x12 give 0x1234, which is 4660.
        long v = bytes == 1 ? frame[i] : frame[i] | frame[i + 1] << 8;
        if (shape.pixelRepresentation == 1 && bytes == 1) v = static_cast<int8_t>(v);
        // The sign is extended from the allocated width, not from bitsStored: 0xFFFE becomes -2,
        // while 0x0800 in a 12-bit signed image stays 2048. Both sides of a comparison are read
        // the same way, so equality still means equal bits.
        if (shape.pixelRepresentation == 1 && bytes == 2) v = static_cast<int16_t>(v);
        values.push_back(v);
    }
    return values;
}

// One image that a callback must turn down, with the words it must leave in the log.
struct Refusal {
    const char* name;
    ImageShape shape;
    int syntax;
    // Picks the callback: true calls the compressor, false the decompressor.
    bool compressing;
    // Searched for as a substring, so a row may give just the part of the message that does not
    // vary.
    const char* text;
};

// An 8 by 8 single-channel image. Members not set here keep the defaults of ImageShape, and tests
// that need another size change rows and columns afterwards.
ImageShape grey(int bitsAllocated, int bitsStored, int sign = 0) {
    ImageShape s;
    s.rows = 8;
    s.columns = 8;
    s.bitsAllocated = bitsAllocated;
    s.bitsStored = bitsStored;
    s.pixelRepresentation = sign;
    return s;
}

// An 8 by 8 image with three samples per pixel. With planar 0 the samples of a pixel lie side by
// side, with 1 each colour has a plane of its own.
ImageShape colour(const char* photometric, int planar = 0) {
    ImageShape s;
    s.rows = 8;
    s.columns = 8;
    s.samples = 3;
    s.planar = planar;
    s.photometric = photometric;
    return s;
}

TEST_F(StandardCodecTest, RefusalsNameTheirReason) {
    // Same as the RGB image that the reversible colour test codes without trouble, except that 7
    // bits are stored instead of 8.
    ImageShape j2kRgb16 = colour("RGB");
    j2kRgb16.bitsStored = 7;
    const std::vector<Refusal> cases = {
        {"baseline with 12 bits", grey(16, 12), JPEG_BASELINE, true, "BASELINE requires bits stored = 8"},
        {"extended with 11 bits", grey(16, 11), JPEG_EXTENDED_2_4, true, "EXTENDED_2_4 requires bits stored = 8,10,or 12"},
        {"lossy 8 in 16", grey(16, 8), JPEG_BASELINE, true,
         "No support for LOSSY bits allocated=16, bits stored=8. DK_Standard_Compressor"},
        {"planar colour", colour("RGB", 1), JPEG_BASELINE, true,
         "Message must contain DK_ATT_PLANAR_CONFIGURATION (equal to 0) with 8 bits allocated per sample"},
        {"partial 422", colour("YBR_PARTIAL_422"), JPEG_BASELINE, true,
         "Message must be MONOCHROME, RGB, YBR_ICT, YBR_RCT, or YBR_FULL_422"},
        {"lossless 422", colour("YBR_FULL_422"), JPEG_LOSSLESS_HIER_14, true, "LOSSLESS YBR_FULL_422 not supported"},
        {"lossless 1 bit", grey(8, 1), JPEG_LOSSLESS_HIER_14, true,
         "LOSSLESS requires bits stored between 2 and 16. DK_Standard_Compressor"},
        {"j2k 422", colour("YBR_FULL_422"), JPEG_2000, true, "J2K YBR_FULL_422 not supported"},
        {"j2k rgb 7 bits", j2kRgb16, JPEG_2000_LOSSLESS_ONLY, true,
         "JPEG_2000 RGB requires 3 samples per pixel, 8 bits allocated and 8 bits stored. DK_Standard_Compressor"},
        {"j2k ict source", colour("YBR_ICT"), JPEG_2000, true,
         "Unsupported photometric interpretation YBR_ICT. DK_Standard_Compressor"},
        {"rle syntax", grey(8, 8), RLE, true, "Transfer syntax unsupported by DK_Standard_Compressor: "},
        {"decode baseline 12", grey(16, 12), JPEG_BASELINE, false,
         "BASELINE must be 8 bits stored. DK_Standard_Decompressor"},
        {"decode lossless 422", colour("YBR_FULL_422"), JPEG_LOSSLESS_HIER_14, false,
         "LOSSLESS YBR_FULL_422 not supported. DK_Standard_Decompressor"},
        {"decode j2k 422", colour("YBR_FULL_422"), JPEG_2000, false,
         "JPEG_2000 YBR_FULL_422 not supported. DK_Standard_Decompressor"},
    };
    // Each case starts with a null context of its own, so no state from one refusal can reach the
    // next.
    for (const auto& c : cases) {
        int msg = makeMessage(c.shape, c.syntax);
        std::vector<uint8_t> frame = testFrame(c.shape);
        void* context = nullptr;
        unsigned int n = 0;
        void* out = nullptr;
        auto call = c.compressing ? DK_Standard_Compressor : DK_Standard_Decompressor;
        // The whole frame goes in with the first and last flags both set, so the refusal has to
        // come from this single call.
        EXPECT_EQ(call(msg, &context, unsigned(frame.size()), frame.data(), &n, &out, 1, 1, 0), DK_CALLBACK_CANNOT_COMPLY)
            << c.name;
        // A refusal must hand back no bytes, or a caller that looks at the length could store
        // them.
        EXPECT_EQ(n, 0u) << c.name;
        // The release call carries no data. It is made after a refusal too, and must leave the
        // context null whether or not the failed call had set one up.
        call(msg, &context, 0, nullptr, &n, &out, 0, 1, 1);
        EXPECT_EQ(context, nullptr) << c.name;
        EXPECT_NE(log().find(c.text), std::string::npos) << c.name;
    }
}

TEST_F(StandardCodecTest, ExtendedTakesTwelveBitsThatBaselineRefuses) {
    // The same 12 bits in 16 appear in the refusal table under baseline, so the syntax alone makes
    // the difference here.
    int msg = imageMessage(grey(16, 12), JPEG_EXTENDED_2_4);
    EXPECT_EQ(writeFrame(msg, testFrame(grey(16, 12))), DK_NORMAL_COMPLETION);
}

// Runs 18 round trips: three syntaxes, three bit depths, unsigned and signed. JPEG_2000 belongs
// here only because SetUp turned its lossy mode off.
TEST_F(StandardCodecTest, LosslessRoundTripsAreBitExact) {
    struct Case {
        int bitsAllocated, bitsStored;
    };
    for (int syntax : {JPEG_LOSSLESS_HIER_14, JPEG_2000_LOSSLESS_ONLY, JPEG_2000})
        for (Case c : {Case{8, 8}, Case{16, 12}, Case{16, 16}})
            for (int sign : {0, 1}) {
                ImageShape shape = grey(c.bitsAllocated, c.bitsStored, sign);
                shape.rows = 21;
                shape.columns = 34;
                int msg = imageMessage(shape, syntax);
                // The seed depends on the case, so the combinations do not all code one and the
                // same picture.
                std::vector<uint8_t> frame = testFrame(shape, unsigned(syntax + c.bitsStored + sign)), back;
                // The frame is handed over in pieces of 68 bytes, which is two rows of 34 samples
                // at 8 bits and one row at 16 bits.
                ASSERT_EQ(writeFrame(msg, frame, 2 * 34), DK_NORMAL_COMPLETION) << syntax << " " << c.bitsStored;
                // Starts as UN so that a failed query shows up as a mismatch with OB instead of
                // passing unnoticed.
                DK_VR_CODE vr = DK_VR_UN;
                int count = 0;
                DK_Get_Attribute_Info(msg, 0x7FE00010, &vr, &count);
                EXPECT_EQ(vr, DK_VR_OB) << "encapsulated, though made OW for " << c.bitsAllocated << " bits";
                ASSERT_EQ(readFrame(msg, back), DK_NORMAL_COMPLETION) << syntax << " " << c.bitsStored;
                EXPECT_EQ(samples(shape, back), samples(shape, frame)) << syntax << " " << c.bitsStored << " " << sign;
                // Lossy Image Compression must stay absent, since nothing was lost.
                EXPECT_EQ(text(msg, 0x00282110), "<none>");
            }
}

// The coder relabels the message from RGB to YBR_RCT when it applies the reversible colour
// transform, and reading has to undo the transform and return the RGB bytes.
TEST_F(StandardCodecTest, ReversibleColourIsMarkedRct) {
    ImageShape shape = colour("RGB");
    int msg = imageMessage(shape, JPEG_2000_LOSSLESS_ONLY);
    std::vector<uint8_t> frame = testFrame(shape), back;
    ASSERT_EQ(writeFrame(msg, frame), DK_NORMAL_COMPLETION);
    EXPECT_EQ(text(msg, 0x00280004), "YBR_RCT");
    ASSERT_EQ(readFrame(msg, back), DK_NORMAL_COMPLETION);
    // Whole buffers can be compared because 8 * 8 * 3 = 192 bytes is even and needs no pad.
    EXPECT_EQ(back, frame);
}

// One lossy coding with the error it may cause and the marks it must leave.
struct LossyCase {
    const char* name;
    ImageShape shape;
    int syntax;
    // Largest difference allowed for any single sample, in sample units: 40 is out of 255 for 8
    // bits, 400 out of 4095 for 12 bits.
    long bound;
    const char* method;
    // The label expected after writing, which need not be the one the image started with.
    const char* photometric;
};

TEST_F(StandardCodecTest, LossyStaysWithinBoundAndMarksTheImage) {
    ImageShape smoothGrey = grey(8, 8);
    smoothGrey.rows = smoothGrey.columns = 32;
    ImageShape grey12 = grey(16, 12);
    grey12.rows = grey12.columns = 32;
    ImageShape rgb = colour("RGB");
    rgb.rows = rgb.columns = 32;
    ImageShape grey10 = grey(16, 10);
    grey10.rows = grey10.columns = 32;
    const std::vector<LossyCase> cases = {
        {"baseline grey", smoothGrey, JPEG_BASELINE, 40, "ISO_10918_1", "MONOCHROME2"},
        {"extended 12", grey12, JPEG_EXTENDED_2_4, 400, "ISO_10918_1", "MONOCHROME2"},
        {"extended 10", grey10, JPEG_EXTENDED_2_4, 100, "ISO_10918_1", "MONOCHROME2"},
        {"baseline rgb", rgb, JPEG_BASELINE, 60, "ISO_10918_1", "RGB"},
        {"j2k lossy grey", grey12, JPEG_2000, 400, "ISO_15444_1", "MONOCHROME2"},
        {"j2k lossy rgb", rgb, JPEG_2000, 60, "ISO_15444_1", "YBR_ICT"},
    };
    Cfg->COMPRESSION_WHEN_J2K_USE_LOSSY = 1;
    // With this setting baseline keeps RGB as its label, while lossy JPEG 2000 still turns RGB
    // into YBR_ICT, as the last row of the table expects.
    Cfg->COMPRESSION_RGB_TRANSFORM_FORMAT = "RGB";
    for (const auto& c : cases) {
        int msg = imageMessage(c.shape, c.syntax);
        DK_Add_Standard_Attribute(msg, 0x00080008);
        DK_Set_Value_From_String(msg, 0x00080008, "ORIGINAL");
        // Image Type gets two values, as a real image has, so that there is an ORIGINAL for the
        // coder to replace with DERIVED.
        DK_Set_Next_Value_From_String(msg, 0x00080008, "PRIMARY");
        // a smooth image, as JPEG expects
        std::vector<uint8_t> frame(frameBytes(c.shape));
        size_t bytes = c.shape.bitsAllocated / 8;
        // The largest value the stored bits can hold: 12 bits give 4095.
        int maxValue = (1 << c.shape.bitsStored) - 1;
        for (size_t i = 0; i < frame.size() / bytes; ++i) {
            // i counts samples, so it is first divided down to a pixel. In a 32-wide RGB image i =
            // 100 is sample 1 of pixel 33, at x = 1, y = 1.
            size_t pixel = i / c.shape.samples, x = pixel % c.shape.columns, y = pixel / c.shape.columns;
            // A slanted ramp, with each colour sample offset by 40. For the sample above it gives
            // (3 + 5 + 40) * 255 / 400 = 30. The largest sum in a 32 by 32 image is 93 + 155 + 80
            // = 328, below 400, so no value exceeds maxValue.
            int v = int((x * 3 + y * 5 + (i % c.shape.samples) * 40) * maxValue / 400);
            frame[i * bytes] = uint8_t(v);
            if (bytes == 2) frame[i * bytes + 1] = uint8_t(v >> 8);
        }
        std::vector<uint8_t> back;
        ASSERT_EQ(writeFrame(msg, frame), DK_NORMAL_COMPLETION) << c.name;
        // Checked between writing and reading, because reading may change the label again.
        EXPECT_EQ(text(msg, 0x00280004), c.photometric) << c.name;
        ASSERT_EQ(readFrame(msg, back), DK_NORMAL_COMPLETION) << c.name;
        std::vector<long> a = samples(c.shape, frame), b = samples(c.shape, back);
        ASSERT_EQ(a.size(), b.size()) << c.name;
        long worst = 0;
        // The single worst sample counts, not the mean, so one badly decoded block cannot hide in
        // a good average.
        for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::labs(a[i] - b[i]));
        EXPECT_LE(worst, c.bound) << c.name;
        EXPECT_EQ(text(msg, 0x00282110), "01") << c.name;
        EXPECT_EQ(text(msg, 0x00282114), c.method) << c.name;
        EXPECT_EQ(text(msg, 0x00080008), "DERIVED") << c.name;
        // Only the presence of a derivation description is checked, as its wording depends on the
        // syntax and its settings.
        EXPECT_NE(text(msg, 0x00082111), "<none>") << c.name;
        EXPECT_GT(std::atof(text(msg, 0x00282112).c_str()), 1.0) << c.name;
    }
}

// Codes one RGB image twice under the 4:2:2 setting and decodes it first with group 0028 updates
// on, then off. The setting decides both the number of bytes that come back and the label.
TEST_F(StandardCodecTest, RgbCodedAsYbrIsMarkedAndReadBackAsRgb) {
    Cfg->COMPRESSION_RGB_TRANSFORM_FORMAT = "YBR_FULL_422";
    ImageShape shape = colour("RGB");
    int msg = imageMessage(shape, JPEG_BASELINE);
    ASSERT_EQ(writeFrame(msg, testFrame(shape)), DK_NORMAL_COMPLETION);
    EXPECT_EQ(text(msg, 0x00280004), "YBR_FULL_422");
    EXPECT_EQ(text(msg, 0x00082111), "JPEG Baseline (Process 1): Luminance Factor: 32, Chrominance Factor: 32");
    std::vector<uint8_t> back;
    ASSERT_EQ(readFrame(msg, back), DK_NORMAL_COMPLETION);
    // with group 0028 updated the frame is relabelled RGB, so it is read as RGB
    EXPECT_EQ(back.size(), size_t(shape.rows * shape.columns * 3));
    EXPECT_EQ(text(msg, 0x00280004), "RGB");
    // without, the 4:2:2 samples come back (two pixels share their chroma) under the label kept
    Cfg->UPDATE_GROUP_0028_ON_DUPLICATE = 0;
    int kept = imageMessage(shape, JPEG_BASELINE);
    ASSERT_EQ(writeFrame(kept, testFrame(shape)), DK_NORMAL_COMPLETION);
    // Set by hand after coding and before decoding: the coder needs to see RGB as its source, the
    // decoder needs a label that matches the 4:2:2 stream.
    DK_Set_Value_From_String(kept, 0x00280004, "YBR_FULL_422");
    ASSERT_EQ(readFrame(kept, back), DK_NORMAL_COMPLETION);
    // Two bytes a pixel, 8 * 8 * 2 = 128, against 192 for RGB.
    EXPECT_EQ(back.size(), size_t(shape.rows * shape.columns * 2));
    EXPECT_EQ(text(kept, 0x00280004), "YBR_FULL_422");
}

// The codestream of a one-frame encapsulated value (offset table, one fragment, delimiter).
std::vector<uint8_t> codestreamOf(const std::vector<uint8_t>& value) {
    // Reads the little endian length that follows the four tag bytes of the item at the given
    // offset. Each byte is widened before the shift, so a high top byte cannot overflow an int.
    auto length = [&](size_t at) {
        return size_t(value[at + 4]) | size_t(value[at + 5]) << 8 | size_t(value[at + 6]) << 16 | size_t(value[at + 7]) << 24;
    };
    // An item header takes 8 bytes. With an empty offset table the fragment starts at 8 and its
    // data at 16; with one 4-byte entry these become 12 and 20. Only the first fragment is
    // returned, so the frame must not be split.
    size_t fragment = 8 + length(0);
    return std::vector<uint8_t>(value.begin() + long(fragment + 8), value.begin() + long(fragment + 8 + length(fragment)));
}

// The codestream without its APP0 and APP14 segments and with its components named 1, 2, 3: no
// marker tells what its samples are.
std::vector<uint8_t> withoutColourMarkers(const std::vector<uint8_t>& coded) {
    // The two bytes of the start-of-image marker have no length field and are copied before the
    // segment walk begins.
    std::vector<uint8_t> out(coded.begin(), coded.begin() + 2);
    for (size_t at = 2; at + 4 <= coded.size();) {
        uint8_t marker = coded[at + 1];
        // A segment's length is big endian and counts its own two bytes but not the two marker
        // bytes, hence the step of 2 + length.
        size_t length = size_t(coded[at + 2]) << 8 | coded[at + 3];
        std::vector<uint8_t> segment(coded.begin() + long(at), coded.begin() + long(at + 2 + length));
        if (marker == 0xC0) {
            // In the frame header byte 9 is the number of components, and from byte 10 each takes
            // three bytes, the first being its identifier.
            for (int c = 0; c < segment[9]; ++c) segment[10 + 3 * c] = static_cast<uint8_t>(c + 1);
        } else if (marker == 0xDA) {
            // The scan header refers to components by the same identifiers, so they must be
            // renamed alike or the scan would name components that the frame does not have. Here
            // the count is at byte 4 and each entry takes two bytes.
            for (int c = 0; c < segment[4]; ++c) segment[5 + 2 * c] = static_cast<uint8_t>(c + 1);
            out.insert(out.end(), segment.begin(), segment.end());
            // Entropy-coded data follows the scan header and has no segment lengths to walk by, so
            // the rest is copied as it is and the walk ends.
            out.insert(out.end(), coded.begin() + long(at + 2 + length), coded.end());
            return out;
        }
        // The renamed frame header is appended here as well, along with the tables, which pass
        // through untouched.
        if (marker != 0xE0 && marker != 0xEE) out.insert(out.end(), segment.begin(), segment.end());
        at += 2 + length;
    }
    return out;
}

// Decodes two streams that carry no colour marker, in messages that both say RGB and under the
// same setting. The chroma subsampling is then what tells them apart.
TEST_F(StandardCodecTest, MarkerlessRgbBaselineIsReadAsRgbUnlessItsChromaIsSubsampled) {
    ASSERT_STREQ(Cfg->COMPRESSION_RGB_TRANSFORM_FORMAT, "YBR_FULL_422") << "the shipped setting";
    ImageShape shape = colour("RGB");
    shape.rows = shape.columns = 16;
    std::vector<uint8_t> frame(frameBytes(shape));
    // Every pixel is a light grey from 240 to 247 with equal samples, which makes a wrong reading
    // obvious. Grey 243 taken as YCbCr when it is RGB is off by about 49 on average, and YCbCr
    // taken as RGB by about 77.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(240 + (i / 3) % 8);
    struct Case {
        const char* name;
        const char* codedAs; // the setting the stream is coded under
    } cases[] = {{"RGB components, full chroma", "YBR_FULL"}, {"YCbCr, chroma halved", "YBR_FULL_422"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg->COMPRESSION_RGB_TRANSFORM_FORMAT = c.codedAs;
        int coded = imageMessage(shape, JPEG_BASELINE);
        ASSERT_EQ(writeFrame(coded, frame), DK_NORMAL_COMPLETION);
        // Put back before decoding, so that both streams are read under one setting and the
        // decoder cannot learn from it how the stream was coded.
        Cfg->COMPRESSION_RGB_TRANSFORM_FORMAT = "YBR_FULL_422";
        std::vector<uint8_t> value;
        // Appends whatever it is given, so the value may arrive in one call or in many.
        auto gather = [](int, uint32_t, void* user, int length, void* data, int, int) -> DK_STATUS {
            auto* o = static_cast<std::vector<uint8_t>*>(user);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
            return DK_NORMAL_COMPLETION;
        };
        ASSERT_EQ(DK_Get_Value_To_Function(coded, 0x7FE00010, &value, gather), DK_NORMAL_COMPLETION);
        std::vector<uint8_t> stream = withoutColourMarkers(codestreamOf(value));
        // Fragments must have an even length, and a zero after the end of the codestream does no
        // harm.
        if (stream.size() & 1) stream.push_back(0);
        // the same stream in an image that says RGB
        int msg = makeMessage(shape, JPEG_BASELINE);
        std::vector<uint8_t> encapsulated = {0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0, 0xFE, 0xFF, 0x00, 0xE0};
        // Adds the fragment's length, lowest byte first: 0x0123 bytes give 0x23, 0x01, 0, 0.
        for (int b = 0; b < 4; ++b) encapsulated.push_back(static_cast<uint8_t>(stream.size() >> (8 * b)));
        encapsulated.insert(encapsulated.end(), stream.begin(), stream.end());
        encapsulated.insert(encapsulated.end(), {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
        ASSERT_EQ(DK_Set_Value_From_Buffer(msg, 0x7FE00010, encapsulated.data(), static_cast<unsigned long>(encapsulated.size())),
                  DK_NORMAL_COMPLETION);
        // Registered after the value is set, because the bytes are already coded and only the read
        // is to use the codecs.
        ASSERT_EQ(DK_Register_Compression_Callbacks(msg, DK_Standard_Compressor, DK_Standard_Decompressor),
                  DK_NORMAL_COMPLETION);
        std::vector<uint8_t> back;
        ASSERT_EQ(readFrame(msg, back), DK_NORMAL_COMPLETION);
        ASSERT_EQ(back.size(), frame.size());
        double error = 0;
        for (size_t i = 0; i < frame.size(); ++i) error += std::abs(int(back[i]) - int(frame[i]));
        // The mean leaves room for baseline loss yet lies far below the error of either wrong
        // colour reading.
        EXPECT_LE(error / double(frame.size()), 4.0);
    }
}

// The same coding with updates on gives YBR_ICT and "01", as the lossy test shows. Here the pixels
// are still coded, but the message keeps what it said before.
TEST_F(StandardCodecTest, WithoutGroupUpdatesTheAttributesStay) {
    Cfg->UPDATE_GROUP_0028_ON_DUPLICATE = 0;
    Cfg->COMPRESSION_WHEN_J2K_USE_LOSSY = 1;
    ImageShape shape = colour("RGB");
    int msg = imageMessage(shape, JPEG_2000);
    ASSERT_EQ(writeFrame(msg, testFrame(shape)), DK_NORMAL_COMPLETION);
    EXPECT_EQ(text(msg, 0x00280004), "RGB");
    EXPECT_EQ(text(msg, 0x00282110), "<none>");
}

TEST_F(StandardCodecTest, RatioOfZeroTakesTheDefaultAndRatioIsPerFrame) {
    Cfg->COMPRESSION_WHEN_J2K_USE_LOSSY = 1;
    // Quality is switched off so that the ratio governs the coding.
    Cfg->COMPRESSION_J2K_LOSSY_USE_QUALITY = 0;
    Cfg->COMPRESSION_J2K_LOSSY_RATIO = 0;
    ImageShape shape = grey(16, 12);
    shape.rows = shape.columns = 64;
    int msg = imageMessage(shape, JPEG_2000);
    DK_Add_Standard_Attribute(msg, 0x00280008);
    // Two frames are declared because a second one is written further down.
    DK_Set_Value_From_String(msg, 0x00280008, "2");
    std::vector<uint8_t> frame = testFrame(shape, 9);
    ASSERT_EQ(writeFrame(msg, frame), DK_NORMAL_COMPLETION);
    // Read between the two writes, while only the first frame can have set it.
    double first = std::atof(text(msg, 0x00282112).c_str());
    EXPECT_GT(first, 5.0); // the default ratio of 10 was aimed at
    struct Provider {
        // Supplies the whole frame in one call and says so through last. The vector is lent, not
        // copied, so it must live until the write returns.
        static DK_STATUS provide(int, uint32_t, int, void* userData, int* length, void** data, int* last) {
            auto* f = static_cast<std::vector<uint8_t>*>(userData);
            *data = f->data();
            *length = int(f->size());
            *last = 1;
            return DK_NORMAL_COMPLETION;
        }
    };
    ASSERT_EQ(DK_Set_Next_Encapsulated_Value_From_Function(msg, 0x7FE00010, &frame, Provider::provide),
              DK_NORMAL_COMPLETION);
    double second = std::atof(text(msg, 0x00282112).c_str());
    // the second frame's ratio is like the first, not halved by the first frame's bytes
    EXPECT_NEAR(second, first, first * 0.2);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the figure after it open.
    EXPECT_EQ(text(msg, 0x00082111).rfind("JPEG 2000 Lossy: Compression Ratio:", 0), 0u);
}

// Uses 7 by 9 pixels, 63 bytes, so that the decoded frame has an odd length and needs a pad to
// meet the even-length rule.
TEST_F(StandardCodecTest, ReturnedPiecesAreEven) {
    ImageShape shape = grey(8, 8);
    shape.rows = 7;
    shape.columns = 9;
    for (int syntax : {JPEG_BASELINE, JPEG_LOSSLESS_HIER_14, JPEG_2000_LOSSLESS_ONLY}) {
        int msg = makeMessage(shape, syntax);
        std::vector<uint8_t> frame = testFrame(shape);
        void* context = nullptr;
        unsigned int n = 0;
        void* out = nullptr;
        ASSERT_EQ(DK_Standard_Compressor(msg, &context, unsigned(frame.size()), frame.data(), &n, &out, 1, 1, 0),
                  DK_NORMAL_COMPLETION);
        EXPECT_GT(n, 0u);
        EXPECT_EQ(n % 2, 0u) << syntax;
        // The coded bytes are copied before the release call, as out points to memory that the
        // callback supplied.
        std::vector<uint8_t> coded(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
        DK_Standard_Compressor(msg, &context, 0, nullptr, &n, &out, 0, 1, 1);
        void* dcontext = nullptr;
        std::vector<uint8_t> back;
        // Feeds the codestream one byte at a time, so that the decoder has to gather it across
        // calls. Calls that return nothing pass the even check with n = 0.
        for (size_t at = 0; at < coded.size(); ++at) {
            ASSERT_EQ(DK_Standard_Decompressor(msg, &dcontext, 1, &coded[at], &n, &out, at == 0, at + 1 == coded.size(), 0),
                      DK_NORMAL_COMPLETION);
            EXPECT_EQ(n % 2, 0u);
            back.insert(back.end(), static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
        }
        DK_Standard_Decompressor(msg, &dcontext, 0, nullptr, &n, &out, 0, 0, 1);
        EXPECT_EQ(back.size(), 64u) << syntax; // 63 bytes and the pad
    }
}

// Baseline coding streams: rows go to the coder as they come, and with COMPRESSION_ALLOW_FRAGS on
// the codestream comes back piece by piece (each an even fragment of the frame); off, all at once.
TEST_F(StandardCodecTest, BaselineStreamsItsCodestreamWhenFragmentsAreAllowed) {
    ImageShape shape = grey(8, 8);
    shape.rows = 96;
    shape.columns = 120;
    std::vector<uint8_t> frame = testFrame(shape, 7);
    size_t piece = shape.columns * 3 / 2; // a row and a half: rows are completed across calls
    // A lambda returning void, as the ASSERT macros demand. A failed assertion leaves only the
    // lambda, and the checks below then work on the pieces gathered so far.
    auto code = [&](int allowFrags, std::vector<std::vector<uint8_t>>& pieces) {
        Cfg->COMPRESSION_ALLOW_FRAGS = allowFrags;
        int msg = imageMessage(shape, JPEG_BASELINE);
        void* context = nullptr;
        unsigned int n = 0;
        void* out = nullptr;
        // The 11520 bytes go in as 64 calls of 180, with the first flag on call 1 and the last
        // flag on call 64.
        for (size_t at = 0; at < frame.size(); at += piece) {
            size_t len = std::min(piece, frame.size() - at);
            bool last = at + len == frame.size();
            ASSERT_EQ(DK_Standard_Compressor(msg, &context, unsigned(len), &frame[at], &n, &out, at == 0, last, 0),
                      DK_NORMAL_COMPLETION);
            EXPECT_EQ(n % 2, 0u);
            // A call that returns nothing still adds an empty entry, so the index stays the number
            // of the call. The checks below rely on this to tell the last call from the earlier
            // ones.
            if (n) pieces.emplace_back(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
            else pieces.emplace_back();
        }
        EXPECT_EQ(DK_Standard_Compressor(msg, &context, 0, nullptr, &n, &out, 0, 1, 1), DK_NORMAL_COMPLETION);
    };
    std::vector<std::vector<uint8_t>> streamed, whole;
    code(1, streamed);
    code(0, whole);
    size_t early = 0;
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < streamed.size(); ++i) {
        // The last call is left out, since it returns bytes in either mode and would prove nothing
        // about streaming.
        if (i + 1 < streamed.size() && !streamed[i].empty()) ++early;
        joined.insert(joined.end(), streamed[i].begin(), streamed[i].end());
    }
    EXPECT_GT(early, 4u) << "compressed bytes come back before the frame's end";
    for (size_t i = 0; i + 1 < whole.size(); ++i) EXPECT_TRUE(whole[i].empty()) << i;
    EXPECT_EQ(joined, whole.back()) << "the same codestream either way";
    ASSERT_GE(joined.size(), 4u);
    // A JPEG codestream begins with the start-of-image marker, 0xFF 0xD8.
    EXPECT_EQ(joined[0], 0xFF);
    EXPECT_EQ(joined[1], 0xD8);

    // through the pixel data writer each piece is one fragment of the one frame, read back whole
    Cfg->COMPRESSION_ALLOW_FRAGS = 1;
    int msg = imageMessage(shape, JPEG_BASELINE);
    ASSERT_EQ(writeFrame(msg, frame, piece), DK_NORMAL_COMPLETION);
    std::vector<uint8_t> stored;
    auto gather = [](int, uint32_t, void* user, int length, void* data, int, int) -> DK_STATUS {
        auto* o = static_cast<std::vector<uint8_t>*>(user);
        o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
        return DK_NORMAL_COMPLETION;
    };
    ASSERT_EQ(DK_Get_Value_To_Function(msg, 0x7FE00010, &stored, gather), DK_NORMAL_COMPLETION);
    size_t fragments = 0;
    // Skips the offset table by its header and length. Two length bytes are enough, as a table for
    // one frame holds at most one 4-byte entry.
    for (size_t at = 8 + (stored[4] | stored[5] << 8); at + 8 <= stored.size();) {
        uint32_t length = stored[at + 4] | stored[at + 5] << 8 | stored[at + 6] << 16 | uint32_t(stored[at + 7]) << 24;
        if (stored[at + 2] == 0xDD) break; // the delimiter
        ++fragments;
        at += 8 + length;
    }
    // One fragment for each earlier call that returned bytes and one for the last call. This holds
    // because writeFrame uses the same piece size as the direct calls.
    EXPECT_EQ(fragments, early + 1);
    std::vector<uint8_t> back;
    ASSERT_EQ(readFrame(msg, back), DK_NORMAL_COMPLETION);
    std::vector<long> a = samples(shape, frame), b = samples(shape, back);
    ASSERT_EQ(a.size(), b.size());
    long worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::labs(a[i] - b[i]));
    EXPECT_LE(worst, 120) << "noisy test frame, quality factor 32";
}

// Row by row, in pieces that split rows, every pixel form baseline takes comes back close.
TEST_F(StandardCodecTest, BaselineRowCodingTakesGreyColourAnd422) {
    Cfg->COMPRESSION_ALLOW_FRAGS = 1;
    // Keeps RGB as RGB, so the colour samples are not averaged in pairs and can meet the tight
    // bound below.
    Cfg->COMPRESSION_RGB_TRANSFORM_FORMAT = "RGB";
    for (const char* photometric : {"MONOCHROME2", "RGB", "YBR_FULL_422"}) {
        ImageShape shape = std::string(photometric) == "MONOCHROME2" ? grey(8, 8) : colour(photometric);
        shape.rows = 40;
        shape.columns = 48;
        std::vector<uint8_t> frame(frameBytes(shape));
        for (size_t i = 0; i < frame.size(); ++i) {
            // The row length in bytes comes from the frame size, 48 for grey and 144 for RGB, so
            // one formula serves every pixel form.
            size_t x = i % (frame.size() / shape.rows), y = i / (frame.size() / shape.rows);
            // The largest value for RGB is 143 + 2 * 39 = 221, so the ramp does not wrap around
            // and has no hard edges.
            frame[i] = uint8_t(x + 2 * y);
        }
        int msg = imageMessage(shape, JPEG_BASELINE);
        // A piece is a row and a half, 72 bytes for grey, so every second row is split between two
        // calls.
        ASSERT_EQ(writeFrame(msg, frame, frame.size() / shape.rows * 3 / 2), DK_NORMAL_COMPLETION) << photometric;
        std::vector<uint8_t> back;
        ASSERT_EQ(readFrame(msg, back), DK_NORMAL_COMPLETION) << photometric;
        ASSERT_GE(back.size(), frame.size()) << photometric;
        long worst = 0;
        for (size_t i = 0; i < frame.size(); ++i) worst = std::max(worst, std::labs(long(frame[i]) - long(back[i])));
        EXPECT_LE(worst, 8) << photometric;
    }
}

TEST_F(StandardCodecTest, ThreadReleaseNeedsTheLibrary) {
    EXPECT_EQ(DK_Thread_Release(), DK_NORMAL_COMPLETION);
    // Must come after the first check: the same call that succeeds while the library is up has to
    // report the missing library once it is released.
    DK_Library_Release();
    EXPECT_EQ(DK_Thread_Release(), DK_LIBRARY_NOT_INITIALIZED);
}

} // namespace
} // namespace dicora::test
