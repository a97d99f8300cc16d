// The header file: key and difference records, reading back and rebuilding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PixwaySupport.h"
#include "korvia/pixway/PXPreprocess.h"

namespace {

using namespace pixway_test;

TEST_F(PixwayToolkit, TwoSeriesGiveTwoKeyRecordsAndRebuildWhole) {
    PXPreprocess collect;
    // The fourth header repeats the SOP instance UID of the first with another patient name.
    // Adding it succeeds, but it gets no record: three records are expected below.
    for (const Header& h : {Header{"1.9", "1.9.1", "1.9.1.1", "CT1"}, Header{"1.9", "1.9.1", "1.9.1.2", "CT2"},
                            Header{"1.9", "1.9.2", "1.9.2.1", "MR1"}, Header{"1.9", "1.9.1", "1.9.1.1", "DUP"}}) {
        std::vector<uint8_t> stream = HeaderStream(h);
        ASSERT_EQ(collect.AddPreprocessStream(stream.data(), stream.size()), PX_NORMAL_COMPLETION);
    }
    PXDataBuffer out;
    ASSERT_TRUE(collect.WriteHeadersBuffer(&out));
    EXPECT_FALSE(collect.WriteHeadersBuffer(&out));  // once only

    // Records: key flags in order, a difference record holding less than its key.
    std::vector<uint16_t> flags;
    std::vector<uint32_t> lengths;
    for (unsigned long at = 0; at < out.GetLength();) {
        // Each record starts with a two-byte key flag and a four-byte length, low byte first. The
        // length excludes these 6 bytes, hence the step of 6 + length to the next record.
        const uint8_t* p = out.GetStart() + at;
        flags.push_back(static_cast<uint16_t>(p[0] | p[1] << 8));
        // The top byte is widened to unsigned before the shift, as a value of 0x80 or more shifted
        // by 24 would not fit a signed int.
        uint32_t length = p[2] | p[3] << 8 | p[4] << 16 | static_cast<uint32_t>(p[5]) << 24;
        lengths.push_back(length);
        at += 6 + length;
    }
    // The first image of each series is a key (1); the second image of 1.9.1 is stored as a
    // difference (0) from it.
    EXPECT_EQ(flags, (std::vector<uint16_t>{1, 0, 1}));
    // The two images share the long descriptions, the patient ID and the UIDs of study and series.
    // If those were repeated the second record would be about as long as the first.
    EXPECT_LT(lengths[1], lengths[0] / 2);

    PXPreprocess read;
    // ReadHeaders takes in the records and ParseHeaders makes them into messages; Count and At are
    // used after both.
    ASSERT_TRUE(read.ReadHeaders(out.GetStart(), out.GetLength()));
    ASSERT_EQ(read.ParseHeaders(), PX_NORMAL_COMPLETION);
    ASSERT_EQ(read.Count(), 3u);
    EXPECT_STREQ(read.At(1)->GetSOPInstanceUID(), "1.9.1.2");
    // The difference record's own value wins over the "CT1" of its key.
    EXPECT_EQ(ValueOf(read.At(1)->m_message, kPatientName), "CT2");
    EXPECT_EQ(ValueOf(read.At(1)->m_message, kModality), "CT");  // from the key record
    EXPECT_EQ(ValueOf(read.At(2)->m_message, kPatientName), "MR1");
    // HeaderStream put 32 bytes of pixel data into each image, so their absence shows they were
    // dropped on the way into the header file.
    EXPECT_EQ(ValueOf(read.At(0)->m_message, kPixelData), "<absent>");
}

TEST_F(PixwayToolkit, TruncatedHeaderFileIsRefused) {
    PXPreprocess collect;
    std::vector<uint8_t> stream = HeaderStream({"1.9", "1.9.1", "1.9.1.1", "A"});
    ASSERT_EQ(collect.AddPreprocessStream(stream.data(), stream.size()), PX_NORMAL_COMPLETION);
    PXDataBuffer out;
    ASSERT_TRUE(collect.WriteHeadersBuffer(&out));
    PXPreprocess read;
    // Three bytes short, the last record's length points past the end of the data, and the whole
    // input is refused.
    EXPECT_FALSE(read.ReadHeaders(out.GetStart(), out.GetLength() - 3));
    // The cast selects the overload that reads from memory, as there is also one that takes a
    // path.
    EXPECT_FALSE(read.ReadHeaders(static_cast<const uint8_t*>(nullptr), 0));
}

TEST_F(PixwayToolkit, HeaderLackingAKeyAttributeBecomesAKey) {
    PXPreprocess collect;
    std::vector<uint8_t> first = HeaderStream({"1.9", "1.9.1", "1.9.1.1", "A"});
    // Same study and series as the first header, so the missing modality is the one reason for a
    // second key. As a difference record it would get "CT" back from its key when rebuilt, a value
    // the image never had.
    std::vector<uint8_t> second = HeaderStream({"1.9", "1.9.1", "1.9.1.2", "A", /*withModality=*/false});
    ASSERT_EQ(collect.AddPreprocessStream(first.data(), first.size()), PX_NORMAL_COMPLETION);
    ASSERT_EQ(collect.AddPreprocessStream(second.data(), second.size()), PX_NORMAL_COMPLETION);
    EXPECT_TRUE(collect.At(0)->m_key);
    EXPECT_TRUE(collect.At(1)->m_key);
}

TEST(PixwayBuffers, SizeFileAndMappingEdges) {
    PXDataBuffer buffer;
    // A refused size leaves the buffer as it was, at its initial 65536 bytes.
    EXPECT_EQ(buffer.SetSize(0), PX_INVALID_PARAMETER);
    EXPECT_EQ(buffer.GetSize(), 65536u);
    korvia::test::TempRoot root;
    std::string path = (root.path() / "k.bin").string();
    {
        // The inner block ends this PXFile before the same path is opened for reading.
        PXFile file;
        ASSERT_EQ(file.Create(path.c_str()), PX_NORMAL_COMPLETION);
        std::vector<uint8_t> bytes(1000, 7);
        ASSERT_EQ(file.Append(bytes.data(), bytes.size()), PX_NORMAL_COMPLETION);
        EXPECT_EQ(file.Write(), 1000u);
    }
    PXFile file;
    ASSERT_EQ(file.Open(path.c_str()), PX_NORMAL_COMPLETION);
    // Read returns a count, so the error status comes back converted to unsigned long; a caller
    // must compare it before using it as a length. It is an error here, not a short read of the
    // 1000 bytes in the file.
    EXPECT_EQ(file.Read(70000), static_cast<unsigned long>(PX_INVALID_PARAMETER));
    PXMemFile mapped;
    // Starts at offset 100, and a length of 0 means up to the end: 1000 - 100 = 900 bytes.
    ASSERT_EQ(mapped.OpenFile(path.c_str(), 100, 0), PX_NORMAL_COMPLETION);
    EXPECT_EQ(mapped.GetSize(), 900u);
    PXImage image;
    // Palette images count as grey as well, although their lookup gives colour.
    for (auto [photometric, grey] : {std::pair{"MONOCHROME1", true}, {"MONOCHROME2", true}, {"PALETTE COLOR", true},
                                     {"RGB", false}}) {
        image.SetGeometry(1, 1, 8, 8, 1, 0, photometric);
        EXPECT_EQ(image.IsGrayscale(), grey) << photometric;
    }
}

TEST_F(PixwayToolkit, DicomFileServesItsHeaderAndRawPixelData) {
    std::vector<uint8_t> pixels;
    // 6 x 4 pixels of two bytes make 48 bytes. The values run from 1 to 47 * 5 + 1 = 236 without
    // repeating, so data read from a wrong offset can't compare equal.
    for (int i = 0; i < 6 * 4 * 2; ++i) pixels.push_back(static_cast<uint8_t>(i * 5 + 1));
    std::vector<uint8_t> file = Part10(ImageStream({"1.7", "1.7.1", "1.7.1.1", "PIX"}, 6, 4, pixels), "1.7.1.1");
    WriteBytes(root.path() / "image.dcm", file);

    int own = -1;
    // The constructor stores an application ID of this object's own in the variable; GetAppID
    // reports it until ReleaseApp.
    PXDICOMFile dicom("PIXWAY_FILE", &own);
    ASSERT_NE(own, -1);
    EXPECT_EQ(dicom.GetAppID(), own);
    PXImage image;
    ASSERT_EQ(dicom.Open((root.path() / "image.dcm").c_str(), &image), PX_NORMAL_COMPLETION);
    EXPECT_EQ(image.GetWidth(), 6u);
    EXPECT_EQ(image.GetHeight(), 4u);
    EXPECT_EQ(image.GetBitsAllocated(), 16);
    EXPECT_EQ(image.GetBitsStored(), 12);
    EXPECT_STREQ(image.GetPhotometricInterpretation(), "MONOCHROME2");
    EXPECT_EQ(dicom.GetFrameSize(), pixels.size());
    ASSERT_EQ(dicom.GetPixelDataLength(), pixels.size());
    EXPECT_EQ(dicom.GetPixelDataOffset() + pixels.size(), file.size());  // pixel data come last
    EXPECT_EQ(dicom.Read(), pixels.size());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), dicom.GetStart()));
    // Resets the caller's variable to -1, and the object falls back to the toolkit's shared
    // application ID.
    dicom.ReleaseApp(&own);
    EXPECT_EQ(own, -1);
    EXPECT_EQ(dicom.GetAppID(), PXToolkit::m_ApplicationID);

    // A bare data set without pixel data or Number of Frames: one frame read from the raw file.
    WriteBytes(root.path() / "header.bin", ImageStream({"1.7", "1.7.1", "1.7.1.2", "RAW"}, 6, 4, {}));
    WriteBytes(root.path() / "pixels.raw", pixels);
    PXDICOMFile stream;
    PXImage described;
    ASSERT_EQ(stream.OpenStream((root.path() / "header.bin").c_str(), (root.path() / "pixels.raw").c_str(), &described),
              PX_NORMAL_COMPLETION);
    // The header has no pixel data element to give a length; one frame of 6 x 4 pixels at 16 bits
    // again makes 48 bytes.
    EXPECT_EQ(stream.GetPixelDataLength(), pixels.size());
    EXPECT_EQ(stream.Read(), pixels.size());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), stream.GetStart()));

    // Three frames announced but one frame of raw data: refused before anything is sized.
    WriteBytes(root.path() / "frames.bin", ImageStream({"1.7", "1.7.1", "1.7.1.3", "RAW"}, 6, 4, {}, "3"));
    // Three frames would need 3 * 48 = 144 bytes, and the raw file has 48.
    EXPECT_EQ(stream.OpenStream((root.path() / "frames.bin").c_str(), (root.path() / "pixels.raw").c_str(), &described),
              PX_OPEN_FILE_ERROR);
    // No image attributes at all, and no file.
    WriteBytes(root.path() / "plain.bin", HeaderStream({"1.7", "1.7.1", "1.7.1.4", "NONE"}));
    // HeaderStream does write rows and columns, but no bits allocated and no photometric
    // interpretation, so the pixels can't be described. The status differs from the one for too
    // little raw data.
    EXPECT_EQ(stream.OpenStream((root.path() / "plain.bin").c_str(), (root.path() / "pixels.raw").c_str(), &described),
              PX_DICOM_ERROR);
    // Just failure is required here; the exact status is left open.
    EXPECT_NE(stream.Open((root.path() / "missing.dcm").c_str(), &described), PX_NORMAL_COMPLETION);
}

TEST_F(PixwayToolkit, AddingFilesToAHeaderFile) {
    // Writes a complete DICOM file named after the SOP instance UID and returns its path, so UIDs
    // must differ within the test or a file would be overwritten.
    auto dicom = [&](const Header& h) {
        std::string path = (root.path() / (std::string(h.sop) + ".dcm")).string();
        WriteBytes(path, Part10(HeaderStream(h), h.sop));
        return path;
    };
    std::string a1 = dicom({"1.8", "1.8.1", "1.8.1.1", "A"}), a2 = dicom({"1.8", "1.8.1", "1.8.1.2", "A2"});
    std::string b1 = dicom({"1.8", "1.8.2", "1.8.2.1", "B", /*withModality=*/false});
    std::string first = (root.path() / "first.hdr").string(), second = (root.path() / "second.hdr").string(),
                third = (root.path() / "third.hdr").string();

    PXPreprocess add;
    // The old header file does not exist, which is no error: the new file starts with this one
    // image. Each later call reads the previous result and writes to a new path.
    ASSERT_TRUE(add.AddHeaderToFile((root.path() / "none.hdr").c_str(), first.c_str(), a1.c_str()));
    ASSERT_TRUE(add.AddHeaderToFile(first.c_str(), second.c_str(), a2.c_str()));
    // B lacks the modality the key has: a key record of its own at the end.
    ASSERT_TRUE(add.AddHeaderToFile(second.c_str(), third.c_str(), b1.c_str()));

    PXMemFile mapped;
    ASSERT_EQ(mapped.OpenFile(third.c_str(), 0, 0), PX_NORMAL_COMPLETION);
    std::vector<uint16_t> flags;
    // Requires a full 6-byte record head before reading it, so a tail of fewer bytes ends the
    // loop.
    for (unsigned long at = 0; at + 6 <= mapped.GetSize();) {
        const uint8_t* p = mapped.GetBuffer() + at;
        flags.push_back(static_cast<uint16_t>(p[0] | p[1] << 8));
        at += 6 + (p[2] | p[3] << 8 | p[4] << 16 | static_cast<uint32_t>(p[5]) << 24);
    }
    // A2 agrees with the key's series and is a difference; B starts another key.
    EXPECT_EQ(flags, (std::vector<uint16_t>{1, 0, 1}));
    PXPreprocess read;
    ASSERT_TRUE(read.ReadHeaders(third.c_str()));
    ASSERT_EQ(read.ParseHeaders(), PX_NORMAL_COMPLETION);
    ASSERT_EQ(read.Count(), 3u);
    EXPECT_STREQ(read.At(1)->GetSOPInstanceUID(), "1.8.1.2");
    EXPECT_EQ(ValueOf(read.At(1)->m_message, kPatientName), "A2");
    // The modality isn't taken from A2's own record but filled in from its key, as with headers
    // collected in memory.
    EXPECT_EQ(ValueOf(read.At(1)->m_message, kModality), "CT");
    EXPECT_EQ(ValueOf(read.At(2)->m_message, kPatientName), "B");

    // A file that is no DICOM, or a damaged header file: false and no new file.
    std::string junk = (root.path() / "junk.dcm").string();
    // Forty bytes are fewer than the 128-byte preamble, so there is no "DICM" mark to find.
    WriteBytes(junk, std::vector<uint8_t>(40, 0x55));
    std::string fourth = (root.path() / "fourth.hdr").string();
    EXPECT_FALSE(add.AddHeaderToFile(third.c_str(), fourth.c_str(), junk.c_str()));
    // Copied from the mapping, which is still open. Without its last 5 bytes the final record is
    // incomplete, so the existing header file is at fault this time and the DICOM file added is a
    // good one.
    std::vector<uint8_t> cut(mapped.GetBuffer(), mapped.GetBuffer() + mapped.GetSize() - 5);
    WriteBytes(root.path() / "cut.hdr", cut);
    EXPECT_FALSE(add.AddHeaderToFile((root.path() / "cut.hdr").c_str(), fourth.c_str(), a1.c_str()));
    // Checked after both failures, as they were given the same output path.
    EXPECT_FALSE(std::filesystem::exists(fourth));
}

}  // namespace
