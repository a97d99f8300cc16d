// Duplicating native images into encapsulated syntaxes through the codec callbacks and back.
#include "CodecFixture.h"
#include "korvia/test/Tools.h"

#include "Message.h"
#include "dicora/dk_codecs.h"

#include <cstdlib>

namespace dicora::test {
namespace {

// Helpers that build native images, duplicate them into other syntaxes and look at the stored
// bytes. The tests compare a copy with the pixels handed back by nativeImage, or with the
// attributes of the source.
class TranscodeTest : public CodecTest {
protected:
    void SetUp() override {
        CodecTest::SetUp();
        Cfg->UPDATE_GROUP_0028_ON_DUPLICATE = 1;
        // The JPEG_2000 rows among the lossless cases depend on this; tests of lossy coding turn
        // it on for themselves.
        Cfg->COMPRESSION_WHEN_J2K_USE_LOSSY = 0;
    }
    // A native explicit little endian message holding the frames one after another.
    int nativeImage(const ImageShape& shape, int frames, std::vector<uint8_t>* pixels) {
        int msg = makeMessage(shape, EXPLICIT_LITTLE_ENDIAN);
        DK_Add_Standard_Attribute(msg, 0x00280008);
        // The frame count tells the duplication where to cut the pixel data, which is otherwise
        // one run of bytes.
        EXPECT_EQ(DK_Set_Value_From_Int(msg, 0x00280008, frames), DK_NORMAL_COMPLETION);
        DK_Add_Standard_Attribute(msg, 0x00080008);
        DK_Set_Value_From_String(msg, 0x00080008, "ORIGINAL");
        DK_Set_Next_Value_From_String(msg, 0x00080008, "PRIMARY");
        // Emptied first, so on return the vector holds exactly what the message was given and can
        // serve as the reference.
        pixels->clear();
        for (int f = 0; f < frames; ++f) {
            // The seeds are 3, 20, 37 and so on, so the frames differ and a repeated or swapped
            // frame shows up in the comparison.
            std::vector<uint8_t> frame = testFrame(shape, 3 + f * 17);
            // Cuts off anything beyond the frame itself, so that the frames lie back to back
            // without pad bytes between them.
            frame.resize(frameBytes(shape));
            pixels->insert(pixels->end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(DK_Set_Value_From_Buffer(msg, 0x7FE00010, pixels->data(), static_cast<unsigned long>(pixels->size())),
                  DK_NORMAL_COMPLETION);
        return msg;
    }
    // Duplicates a message and checks the status. Success is expected unless the caller passes
    // another status, and the returned handle stays -1 if no copy was made.
    int duplicate(int msg, int syntax, DK_CompressionCallback compressor, DK_CompressionCallback decompressor,
                  DK_STATUS expected = DK_NORMAL_COMPLETION) {
        int copy = -1;
        EXPECT_EQ(DK_Duplicate_Message(msg, &copy, static_cast<TRANSFER_SYNTAX>(syntax), compressor, decompressor),
                  expected)
            << "into syntax " << syntax;
        // Only a real handle is entered in the list, not the -1 of a failed duplication.
        if (copy > 0) messages_.push_back(copy);
        return copy;
    }
    // Returns the value as stored: plain samples for a native message, and item headers, offset
    // table and fragments for an encapsulated one.
    std::vector<uint8_t> pixelBytes(int msg) {
        std::vector<uint8_t> bytes;
        auto gather = [](int, uint32_t, void* user, int length, void* data, int, int) -> DK_STATUS {
            auto* o = static_cast<std::vector<uint8_t>*>(user);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
            return DK_NORMAL_COMPLETION;
        };
        EXPECT_EQ(DK_Get_Value_To_Function(msg, 0x7FE00010, &bytes, gather), DK_NORMAL_COMPLETION);
        return bytes;
    }
    // The fragment lengths of encapsulated pixel data, the offset table left out.
    std::vector<uint32_t> fragments(int msg) {
        std::vector<uint8_t> bytes = pixelBytes(msg);
        std::vector<uint32_t> lengths;
        // Walks item by item, each an 8-byte header and its data, until the delimiter or the end
        // of the bytes. With an empty offset table and fragments of 100 and 60 bytes the headers
        // lie at 0, 8 and 116, and the result is 100, 60.
        for (size_t at = 0; at + 8 <= bytes.size();) {
            uint32_t length = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | uint32_t(bytes[at + 7]) << 24;
            if (bytes[at + 2] == 0xDD) break;
            // The item at offset 0 is the offset table. It is present even when empty and does not
            // count as a fragment.
            if (at > 0) lengths.push_back(length);
            at += 8 + length;
        }
        return lengths;
    }
    std::string text(int msg, uint32_t tag, int number = 1) {
        char buffer[80] = "";
        DK_STATUS s = DK_Get_Value_To_String(msg, tag, sizeof buffer, buffer);
        for (int i = 1; i < number && s == DK_NORMAL_COMPLETION; ++i)
            s = DK_Get_Next_Value_To_String(msg, tag, sizeof buffer, buffer);
        if (s != DK_NORMAL_COMPLETION) return "<none>";
        std::string value = buffer;
        while (!value.empty() && value.back() == ' ') value.pop_back();
        return value;
    }
    // Reads the syntax straight from the toolkit's internal object. The handle must be valid, and
    // may be that of a message or of a sequence item.
    int syntaxOf(int msg) { return DKI_msgObjPtr(msg)->syntax; }
};

// A 12 by 10 image has 120 pixels, so a frame has an even length even at 8 bits with one sample
// and no pad blurs the byte comparisons. Three samples imply RGB, and otherwise the photometric
// default stays.
ImageShape shapeOf(int bitsAllocated, int bitsStored, int sign, int samples = 1) {
    ImageShape s;
    s.rows = 12;
    s.columns = 10;
    s.bitsAllocated = bitsAllocated;
    s.bitsStored = bitsStored;
    s.pixelRepresentation = sign;
    s.samples = samples;
    if (samples == 3) s.photometric = "RGB";
    return s;
}

// Goes from native to encapsulated and back with three different frames, and expects the very same
// bytes. Each case also checks that the copy carries no sign of lossy coding.
TEST_F(TranscodeTest, LosslessSyntaxesGiveBackTheSamePixelsForEveryFrame) {
    struct Case {
        int syntax;
        ImageShape shape;
    } cases[] = {
        {RLE, shapeOf(8, 8, 0)},
        {RLE, shapeOf(16, 16, 1)},
        {RLE, shapeOf(8, 8, 0, 3)},
        {JPEG_LOSSLESS_HIER_14, shapeOf(8, 8, 0)},
        {JPEG_LOSSLESS_HIER_14, shapeOf(16, 12, 0)},
        {JPEG_LOSSLESS_HIER_14, shapeOf(16, 16, 1)},
        {JPEG_LOSSLESS_HIER_14, shapeOf(8, 8, 0, 3)},
        {JPEG_2000_LOSSLESS_ONLY, shapeOf(8, 8, 0)},
        {JPEG_2000_LOSSLESS_ONLY, shapeOf(16, 16, 0)},
        {JPEG_2000_LOSSLESS_ONLY, shapeOf(16, 12, 1)},
        {JPEG_2000_LOSSLESS_ONLY, shapeOf(8, 8, 0, 3)},
        {JPEG_2000, shapeOf(16, 16, 1)},
        {JPEG_2000, shapeOf(8, 8, 0, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "syntax " << c.syntax << ", " << c.shape.bitsAllocated << "/"
                                        << c.shape.bitsStored << " bits, sign " << c.shape.pixelRepresentation
                                        << ", samples " << c.shape.samples);
        bool rle = c.syntax == RLE;
        // RLE has a pair of callbacks of its own, as the standard compressor refuses that syntax.
        DK_CompressionCallback compressor = rle ? DK_RLE_Compressor : DK_Standard_Compressor;
        DK_CompressionCallback decompressor = rle ? DK_RLE_Decompressor : DK_Standard_Decompressor;
        std::vector<uint8_t> pixels;
        int native = nativeImage(c.shape, 3, &pixels);
        int packed = duplicate(native, c.syntax, compressor, decompressor);
        // Stops here if there is no copy, as the helpers below need a valid handle.
        ASSERT_GT(packed, 0);
        EXPECT_EQ(syntaxOf(packed), c.syntax);
        EXPECT_EQ(fragments(packed).size(), 3u) << "one fragment per frame";
        // No callbacks are passed on the way back, so the decoding relies on the pair that the
        // packed message received when it was made.
        int back = duplicate(packed, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr);
        ASSERT_GT(back, 0);
        EXPECT_EQ(pixelBytes(back), pixels);
        EXPECT_EQ(text(back, 0x00282110), "<none>") << "lossless coding marks nothing";
        EXPECT_EQ(text(back, 0x00080008), "ORIGINAL");
        // colour coded reversibly in JPEG 2000 is marked as such, and read back as RGB
        std::string photometric = text(packed, 0x00280004);
        // Only the JPEG 2000 colour rows expect YBR_RCT. RLE and lossless JPEG leave RGB as it is,
        // and grey images keep their label in every syntax.
        EXPECT_EQ(photometric, c.shape.samples == 3 && !rle && c.syntax != JPEG_LOSSLESS_HIER_14 ? "YBR_RCT"
                                                                                                 : c.shape.photometric);
        EXPECT_EQ(text(back, 0x00280004), c.shape.photometric);
    }
}

// Float and double pixel data have no encapsulated form. Asking for one must fail without making a
// copy, and must not disturb the source.
TEST_F(TranscodeTest, FloatPixelDataIsNotLabelledEncapsulated) {
    for (uint32_t tag : {0x7FE00008u, 0x7FE00009u}) {
        ImageShape shape = shapeOf(32, 32, 0);
        int msg = makeMessage(shape, EXPLICIT_LITTLE_ENDIAN);
        messages_.push_back(msg);
        // Double samples take 64 bits, so Bits Allocated is raised from the 32 in the shape.
        if (tag == 0x7FE00009u) DK_Set_Value_From_Int(msg, 0x00280100, 64);
        // Sized to match the attributes: 32 * 32 * 4 = 4096 bytes for float and 8192 for double.
        // The content does not matter, as no coder should get to see it.
        std::vector<uint8_t> pixels(size_t(shape.rows) * size_t(shape.columns) * (tag == 0x7FE00009u ? 8 : 4), 0x3F);
        DK_Add_Standard_Attribute(msg, tag);
        ASSERT_EQ(DK_Set_Value_From_Buffer(msg, tag, pixels.data(), static_cast<unsigned long>(pixels.size())),
                  DK_NORMAL_COMPLETION);
        // The refusal must hold both for RLE and for JPEG, each with its own compressor, so it
        // cannot depend on one codec's checks.
        for (int syntax : {int(RLE), int(JPEG_BASELINE)}) {
            int copy = -1;
            EXPECT_EQ(DK_Duplicate_Message(msg, &copy, static_cast<TRANSFER_SYNTAX>(syntax),
                                           syntax == RLE ? DK_RLE_Compressor : DK_Standard_Compressor, nullptr),
                      DK_INVALID_TRANSFER_SYNTAX)
                << std::hex << tag;
            // The handle is still the initial -1, so there is no half-made copy for the caller to
            // free.
            EXPECT_EQ(copy, -1);
        }
        EXPECT_NE(log().find("Float pixel data cannot be held in an encapsulated transfer syntax"), std::string::npos);
        // the source is as it was, and native copies go on working
        EXPECT_EQ(syntaxOf(msg), EXPLICIT_LITTLE_ENDIAN);
        // Changing between native syntaxes needs no codec and therefore must still work for float
        // data.
        int copy = duplicate(msg, IMPLICIT_LITTLE_ENDIAN, nullptr, nullptr);
        ASSERT_GT(copy, 0);
        DK_VR_CODE vr;
        int count = 0;
        EXPECT_EQ(DK_Get_Attribute_Info(copy, tag, &vr, &count), DK_NORMAL_COMPLETION);
        // The whole block of samples counts as a single value.
        EXPECT_EQ(count, 1);
    }
}

// Chains native, RLE, JPEG 2000 and native again. The middle step has to decode one encapsulated
// syntax and code the other within one duplication.
TEST_F(TranscodeTest, EncapsulatedIntoAnotherEncapsulatedSyntaxKeepsThePixels) {
    ImageShape shape = shapeOf(16, 12, 0);
    std::vector<uint8_t> pixels;
    int native = nativeImage(shape, 2, &pixels);
    int rle = duplicate(native, RLE, DK_RLE_Compressor, DK_RLE_Decompressor);
    // The callbacks passed here are those for the new JPEG 2000 copy; the RLE message was given
    // its own pair in the step before.
    int j2k = duplicate(rle, JPEG_2000_LOSSLESS_ONLY, DK_Standard_Compressor, DK_Standard_Decompressor);
    ASSERT_GT(j2k, 0);
    // The frame boundaries survive the change of syntax: two frames went in and two fragments come
    // out.
    EXPECT_EQ(fragments(j2k).size(), 2u);
    int back = duplicate(j2k, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr);
    EXPECT_EQ(pixelBytes(back), pixels);
}

// Three frames are coded one after another, and the ratio left on the copy must be that of the
// last one and not of the pixel data as a whole.
TEST_F(TranscodeTest, LossyCodingMarksTheCopyWithTheLastFramesRatio) {
    struct Case {
        int syntax;
        ImageShape shape;
        const char* method;
        const char* photometric;
    } cases[] = {
        {JPEG_BASELINE, shapeOf(8, 8, 0), "ISO_10918_1", "MONOCHROME2"},
        {JPEG_EXTENDED_2_4, shapeOf(16, 12, 0), "ISO_10918_1", "MONOCHROME2"},
        {JPEG_2000, shapeOf(8, 8, 0, 3), "ISO_15444_1", "YBR_ICT"},
    };
    Cfg->COMPRESSION_WHEN_J2K_USE_LOSSY = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "syntax " << c.syntax);
        ImageShape shape = c.shape;
        shape.rows = shape.columns = 32;
        std::vector<uint8_t> pixels;
        int native = nativeImage(shape, 3, &pixels);
        // the last frame is flat, so its ratio is far from that of the whole pixel data
        size_t frame = frameBytes(shape);
        // The first two frames keep their test pattern, while the third becomes all zeros and so
        // shrinks far more.
        std::fill(pixels.begin() + 2 * frame, pixels.end(), uint8_t(0));
        // The message already holds the earlier pixels, so the changed ones must be stored again
        // before duplicating.
        ASSERT_EQ(DK_Set_Value_From_Buffer(native, 0x7FE00010, pixels.data(), static_cast<unsigned long>(pixels.size())),
                  DK_NORMAL_COMPLETION);
        int packed = duplicate(native, c.syntax, DK_Standard_Compressor, DK_Standard_Decompressor);
        ASSERT_GT(packed, 0);
        std::vector<uint32_t> lengths = fragments(packed);
        // The ratio checks use lengths[2] as the last frame, which is right only if each frame is
        // exactly one fragment.
        ASSERT_EQ(lengths.size(), 3u);
        EXPECT_EQ(text(packed, 0x00282110), "01");
        EXPECT_EQ(text(packed, 0x00282114), c.method);
        EXPECT_EQ(text(packed, 0x00280004), c.photometric);
        EXPECT_EQ(text(packed, 0x00080008, 1), "DERIVED");
        // Only the first value of Image Type is replaced, and the second must survive.
        EXPECT_EQ(text(packed, 0x00080008, 2), "PRIMARY");
        double ratio = std::atof(text(packed, 0x00282112).c_str());
        // Native frame size over fragment length: a frame of 1024 bytes coded into 100 gives
        // 10.24.
        double lastFrame = double(frame) / double(lengths[2]);
        // The margin of 2 percent plus 0.01 allows for the rounding of a ratio that is stored as
        // decimal text.
        EXPECT_NEAR(ratio, lastFrame, lastFrame * 0.02 + 0.01);
        // Proves that the ratio does not cover all frames. With fragments of 900, 900 and 100
        // bytes the overall ratio is 3072 / 1900 = 1.62, and the stored one must be above 1.5
        // times that, 2.43.
        EXPECT_GT(ratio, 1.5 * double(3 * frame) / double(lengths[0] + lengths[1] + lengths[2]));
        // the source stays as it was
        EXPECT_EQ(text(native, 0x00282110), "<none>");
        EXPECT_EQ(text(native, 0x00280004), shape.photometric);
        int back = duplicate(packed, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr);
        ASSERT_GT(back, 0);
        // Only the size is compared, since lossy pixels are not expected to come back exactly.
        EXPECT_EQ(pixelBytes(back).size(), pixels.size());
        EXPECT_EQ(text(back, 0x00280004), shape.photometric);
    }
}

// The label and the number of bytes must change together: RGB goes with three bytes a pixel, and
// YBR_FULL_422 with two.
TEST_F(TranscodeTest, DecodedYbr422BaselineIsRelabelledRgbOnlyAsRgbBytes) {
    // a smooth RGB picture, coded as this toolkit codes RGB: YCbCr 4:2:2, labelled YBR_FULL_422
    ImageShape shape;
    shape.rows = shape.columns = 100;
    shape.samples = 3;
    shape.photometric = "RGB";
    std::vector<uint8_t> rgb;
    // The ramps stay within a byte: red and green reach 198, and blue runs from 200 down to 200 -
    // 99 - 49 = 52, so nothing wraps into a hard edge.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            rgb.insert(rgb.end(), {uint8_t(2 * x), uint8_t(2 * y), uint8_t(200 - x - y / 2)});
    int native = makeMessage(shape, EXPLICIT_LITTLE_ENDIAN);
    ASSERT_EQ(DK_Set_Value_From_Buffer(native, 0x7FE00010, rgb.data(), rgb.size()), DK_NORMAL_COMPLETION);
    // Given a compressor only, so the decoder has to be registered on the coded message before it
    // can be read.
    int coded = duplicate(native, JPEG_BASELINE, DK_Standard_Compressor, nullptr);
    ASSERT_EQ(text(coded, 0x00280004), "YBR_FULL_422");
    ASSERT_EQ(DK_Register_Compression_Callbacks(coded, nullptr, DK_Standard_Decompressor), DK_NORMAL_COMPLETION);
    int decoded = duplicate(coded, EXPLICIT_LITTLE_ENDIAN, nullptr, DK_Standard_Decompressor);
    EXPECT_EQ(text(decoded, 0x00280004), "RGB");
    std::vector<uint8_t> back = pixelBytes(decoded);
    // 100 * 100 * 3 = 30000 bytes, where 4:2:2 samples under an RGB label would be just 20000.
    ASSERT_EQ(back.size(), rgb.size()) << "three bytes a pixel, as RGB takes";
    long error = 0;
    for (size_t i = 0; i < rgb.size(); ++i) error += std::abs(int(back[i]) - int(rgb[i]));
    // The integer division drops the fraction, so this holds exactly when the mean error is below
    // 4.
    EXPECT_LT(error / long(rgb.size()), 4) << "the colours come back, not YCbCr samples";
    // written as a file, the peer finds its pixel data as long as its attributes say
    if (korvia::test::HaveTool("dciodvfy")) {
        std::string path = (dir() / "decoded.dcm").string();
        ASSERT_EQ(DK_Message_To_File(decoded, path.c_str()), DK_NORMAL_COMPLETION);
        DK_Add_Standard_Attribute(decoded, 0x00020010);
        // The UID of explicit VR little endian, the syntax this message was duplicated into. It
        // has to match the bytes written below, since a reader of the file goes by it.
        ASSERT_EQ(DK_Set_Value_From_String(decoded, 0x00020010, "1.2.840.10008.1.2.1"), DK_NORMAL_COMPLETION);
        std::string bytes;
        auto sink = [](const char*, void* user, int size, void* data, int, int) -> DK_STATUS {
            // Appended with an explicit size, because the data is binary and may contain zero
            // bytes.
            static_cast<std::string*>(user)->append(static_cast<const char*>(data), size_t(size));
            return DK_NORMAL_COMPLETION;
        };
        ASSERT_EQ(DK_Write_File(decoded, 0, &bytes, sink), DK_NORMAL_COMPLETION);
        writeFile(path, bytes);
        std::string out;
        korvia::test::RunTool("dciodvfy " + path, &out);
        // Only the complaint about the pixel data length counts. This small test image may lack
        // other attributes that the validator asks for, and the exit status is not looked at.
        EXPECT_EQ(out.find("PixelData has incorrect value length"), std::string::npos) << out;
    }
    // without the update the decoder gives the 4:2:2 samples of the label it keeps
    Cfg->UPDATE_GROUP_0028_ON_DUPLICATE = 0;
    // The same coded message is decoded a second time, so the setting is the only difference from
    // the RGB result above.
    int kept = duplicate(coded, EXPLICIT_LITTLE_ENDIAN, nullptr, DK_Standard_Decompressor);
    EXPECT_EQ(text(kept, 0x00280004), "YBR_FULL_422");
    EXPECT_EQ(pixelBytes(kept).size(), size_t(2 * 100 * 100));
}

// Lossy JPEG 2000 of an RGB image would normally leave YBR_ICT, "01" and DERIVED on the copy. With
// updates off the frames are still coded, but none of these attributes changes.
TEST_F(TranscodeTest, WithoutGroupUpdatesTheCopyKeepsItsAttributes) {
    Cfg->UPDATE_GROUP_0028_ON_DUPLICATE = 0;
    Cfg->COMPRESSION_WHEN_J2K_USE_LOSSY = 1;
    std::vector<uint8_t> pixels;
    int native = nativeImage(shapeOf(8, 8, 0, 3), 2, &pixels);
    int packed = duplicate(native, JPEG_2000, DK_Standard_Compressor, DK_Standard_Decompressor);
    ASSERT_GT(packed, 0);
    EXPECT_EQ(fragments(packed).size(), 2u);
    EXPECT_EQ(text(packed, 0x00280004), "RGB");
    EXPECT_EQ(text(packed, 0x00282110), "<none>");
    EXPECT_EQ(text(packed, 0x00080008), "ORIGINAL");
}

// The icon is an image inside a sequence item, with pixel data of its own. The setting decides
// whether it follows the main image into the new syntax or stays native within the encapsulated
// message.
TEST_F(TranscodeTest, IconPixelDataIsCodedOnlyWhenAsked) {
    for (int icon : {0, 1}) {
        SCOPED_TRACE(icon);
        Cfg->DUPLICATE_ENCAPSULATED_ICON = icon;
        std::vector<uint8_t> pixels, iconPixels;
        int native = nativeImage(shapeOf(8, 8, 0), 1, &pixels);
        ImageShape small = shapeOf(8, 8, 0);
        small.rows = small.columns = 4;
        int item = -1;
        ASSERT_EQ(DK_Open_Empty_Item(&item), DK_NORMAL_COMPLETION);
        // The attributes that describe the icon's pixels: one sample, 4 by 4, 8 bits allocated and
        // stored, high bit 7 (one less than the bits stored) and unsigned.
        for (auto [tag, value] : {std::pair{0x00280002u, 1}, std::pair{0x00280010u, 4}, std::pair{0x00280011u, 4},
                                  std::pair{0x00280100u, 8}, std::pair{0x00280101u, 8}, std::pair{0x00280102u, 7},
                                  std::pair{0x00280103u, 0}}) {
            DK_Add_Standard_Attribute(item, tag);
            DK_Set_Value_From_Int(item, tag, value);
        }
        DK_Add_Standard_Attribute(item, 0x00280004);
        DK_Set_Value_From_String(item, 0x00280004, "MONOCHROME2");
        DK_Add_Standard_Attribute(item, 0x7FE00010);
        DK_Set_Value_Representation(item, 0x7FE00010, DK_VR_OB);
        iconPixels = testFrame(small, 5);
        // Exactly 4 * 4 = 16 bytes are stored, whatever the length of the vector.
        ASSERT_EQ(DK_Set_Value_From_Buffer(item, 0x7FE00010, iconPixels.data(), 16), DK_NORMAL_COMPLETION);
        DK_Add_Standard_Attribute(native, 0x00880200);
        // A sequence attribute takes the handle of an item as its value, so the item must be
        // complete before the message is duplicated.
        ASSERT_EQ(DK_Set_Value_From_Int(native, 0x00880200, item), DK_NORMAL_COMPLETION);

        int packed = duplicate(native, RLE, DK_RLE_Compressor, DK_RLE_Decompressor);
        ASSERT_GT(packed, 0);
        int copied = -1;
        ASSERT_EQ(DK_Get_Value_To_Int(packed, 0x00880200, &copied), DK_NORMAL_COMPLETION);
        // The copy must have an item of its own. With a shared one, coding the icon would change
        // the source message too.
        ASSERT_NE(copied, item);
        EXPECT_EQ(syntaxOf(copied), icon ? RLE : EXPLICIT_LITTLE_ENDIAN);
        // One frame gives one fragment when the icon is coded, and a native icon has no fragments
        // to list.
        EXPECT_EQ(fragments(copied).size(), icon ? 1u : 0u);
        int back = duplicate(packed, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr);
        int backIcon = -1;
        ASSERT_EQ(DK_Get_Value_To_Int(back, 0x00880200, &backIcon), DK_NORMAL_COMPLETION);
        // an encapsulated icon stays encapsulated when the copy goes back to a native syntax
        if (!icon) {
            // Compared with the 16 bytes that were stored, as iconPixels itself may be longer.
            EXPECT_EQ(pixelBytes(backIcon), std::vector<uint8_t>(iconPixels.begin(), iconPixels.begin() + 16));
        }
        // Whatever happens to the icon, the main image must come back unchanged.
        EXPECT_EQ(pixelBytes(back), pixels);
    }
}

// Writing the first frame changes the message's label to YBR_RCT, yet the second frame still
// arrives as RGB. The coder must go by the form of the source and not by the new label, or the
// second frame would be refused or coded wrongly.
TEST_F(TranscodeTest, ColourFramesWrittenOneByOneAreCodedFromTheSourceForm) {
    struct Provider {
        static DK_STATUS provide(int, uint32_t, int, void* userData, int* length, void** data, int* last) {
            auto* f = static_cast<std::vector<uint8_t>*>(userData);
            *data = f->data();
            *length = int(f->size());
            *last = 1;
            return DK_NORMAL_COMPLETION;
        }
    };
    ImageShape shape = shapeOf(8, 8, 0, 3);
    int msg = makeMessage(shape, JPEG_2000_LOSSLESS_ONLY);
    ASSERT_EQ(DK_Register_Compression_Callbacks(msg, DK_Standard_Compressor, DK_Standard_Decompressor),
              DK_NORMAL_COMPLETION);
    DK_Add_Standard_Attribute(msg, 0x00280008);
    // Two frames are announced up front, so the message still expects another after the first
    // write.
    DK_Set_Value_From_Int(msg, 0x00280008, 2);
    // Different seeds, so that reading one frame twice or in the wrong order would be noticed.
    std::vector<uint8_t> first = testFrame(shape, 4), second = testFrame(shape, 8);
    ASSERT_EQ(writeFrame(msg, first), DK_NORMAL_COMPLETION);
    EXPECT_EQ(text(msg, 0x00280004), "YBR_RCT");
    ASSERT_EQ(DK_Set_Next_Encapsulated_Value_From_Function(msg, 0x7FE00010, &second, Provider::provide),
              DK_NORMAL_COMPLETION);
    // The label is still YBR_RCT after the second frame; it was neither put back nor changed
    // again.
    EXPECT_EQ(text(msg, 0x00280004), "YBR_RCT");
    EXPECT_EQ(fragments(msg).size(), 2u);
    std::vector<uint8_t> frame;
    // The status says that this frame has ended but more follow. Only the read of the last frame
    // reports normal completion.
    EXPECT_EQ(readFrame(msg, frame), DK_END_OF_FRAME);
    EXPECT_EQ(frame, first);
    // receive appends, so the first frame must be cleared out before the second is read.
    frame.clear();
    auto receive = [](int, uint32_t, void* user, int length, void* data, int, int) -> DK_STATUS {
        auto* out = static_cast<std::vector<uint8_t>*>(user);
        if (length > 0) out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
        return DK_NORMAL_COMPLETION;
    };
    // Carries on from where the first read stopped, so it has to come after that read.
    EXPECT_EQ(DK_Get_Next_Encapsulated_Value_To_Function(msg, 0x7FE00010, &frame, receive), DK_NORMAL_COMPLETION);
    EXPECT_EQ(frame, second);
}

} // namespace
} // namespace dicora::test
