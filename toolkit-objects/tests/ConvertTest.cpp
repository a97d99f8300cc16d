#include "ObjectsFixture.h"

#include "ObjectTrace.h"
#include "korvia/objects/DICOMFile.h"

namespace korvia::objects::test {

class ConvertTest : public ObjectsTest {
protected:
    void SetUp() override {
        ObjectsTest::SetUp();
        if (!haveTool("dump2dcm") || !haveTool("dcmdump")) GTEST_SKIP() << "dcmtk tools are not installed";
        start(library_);
    }
    std::string tag(CDICOMFile& file, uint32_t t) {
        char buffer[CDICOMFile::kTagTextSize] = {};
        return file.GetTag(t, buffer, false) ? buffer : "<absent>";
    }
    CDICOMLibrary library_;
};

TEST_F(ConvertTest, JpegBaselineAndBackWithTheLossyAttributes) {
    ASSERT_TRUE(makeFile(path("plain.dcm"), imageDump(64, 8, 8)));
    CDICOMFile file(&library_);
    ASSERT_TRUE(file.ReadImageFile(path("plain.dcm").c_str()));
    int before = file.GetObjectID();
    ASSERT_TRUE(file.ConvertFile(JPEG_BASELINE, 10)) << file.GetErrorMessage();
    EXPECT_NE(file.GetObjectID(), before);
    EXPECT_FALSE(file.IsMessageForm());
    EXPECT_EQ(file.m_transferSyntax, JPEG_BASELINE);
    EXPECT_TRUE(file.WasLossyCompressed());
    EXPECT_EQ(tag(file, 0x00282112), "10");
    EXPECT_EQ(tag(file, 0x00020010), "1.2.840.10008.1.2.4.50");
    ASSERT_TRUE(file.Write(path("jpeg.dcm").c_str())) << file.GetErrorMessage();
    file.Close();
    std::string dump = dcmdump(path("jpeg.dcm"));
    EXPECT_NE(dump.find("=JPEGBaseline"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0028,2110) CS [01]"), std::string::npos) << dump;
    if (haveTool("dcmdjpeg")) {
        EXPECT_EQ(runTool({"dcmdjpeg", path("jpeg.dcm").string(), path("decoded.dcm").string()}), 0);
    }

    // Back to explicit little endian from our file and from one dcmtk compressed.
    std::vector<fs::path> inputs = {path("jpeg.dcm")};
    if (haveTool("dcmcjpeg") && runTool({"dcmcjpeg", "+eb", path("plain.dcm").string(), path("dcmtk.dcm").string()}) == 0)
        inputs.push_back(path("dcmtk.dcm"));
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input);
        CDICOMFile jpeg(&library_);
        ASSERT_TRUE(jpeg.ReadImageFile(input.c_str()));
        EXPECT_EQ(jpeg.m_transferSyntax, JPEG_BASELINE);
        ASSERT_TRUE(jpeg.ConvertFile(EXPLICIT_LITTLE_ENDIAN)) << jpeg.GetErrorMessage();
        EXPECT_EQ(tag(jpeg, 0x00280101), "8");
        fs::path out = input.string() + ".le.dcm";
        ASSERT_TRUE(jpeg.Write(out.c_str()));
        jpeg.Close();
        std::string le = dcmdump(out);
        EXPECT_NE(le.find("=LittleEndianExplicit"), std::string::npos) << le;
        EXPECT_NE(le.find("(7fe0,0010) OB"), std::string::npos) << le;
        EXPECT_NE(le.find("# 4096, 1 PixelData"), std::string::npos) << le;
    }
}

TEST_F(ConvertTest, BitsStoredTravelsAsANearbyValueAndComesBack) {
    for (int stored : {8, 12}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(makeFile(path("ct.dcm"), imageDump(16, 16, stored)));
        CDICOMFile file(&library_);
        ASSERT_TRUE(file.ReadImageFile(path("ct.dcm").c_str()));
        ASSERT_TRUE(file.ConvertFile(RLE)) << file.GetErrorMessage();
        EXPECT_EQ(tag(file, 0x00280101), std::to_string(stored));
        ASSERT_TRUE(file.ConvertFile(EXPLICIT_LITTLE_ENDIAN)) << file.GetErrorMessage();
        EXPECT_EQ(tag(file, 0x00280101), std::to_string(stored));
        EXPECT_FALSE(file.WasLossyCompressed());
    }
}

TEST_F(ConvertTest, AFailedConversionKeepsTheObjectAsItWas) {
    ASSERT_TRUE(makeFile(path("ct.dcm"), imageDump(16, 16, 8)));
    CDICOMFile file(&library_);
    ASSERT_TRUE(file.ReadImageFile(path("ct.dcm").c_str()));
    int before = file.GetObjectID();
    EXPECT_FALSE(file.ConvertFile(MPEG2_MPML));
    EXPECT_NE(std::string(file.GetErrorMessage()).find("Unable to duplicate message from source syntax(1.2.840.10008.1.2.1)"),
              std::string::npos) << file.GetErrorMessage();
    EXPECT_EQ(file.GetObjectID(), before);
    EXPECT_EQ(file.m_transferSyntax, EXPLICIT_LITTLE_ENDIAN);
    EXPECT_EQ(tag(file, 0x00280101), "8");

    // The same syntax changes nothing.
    EXPECT_TRUE(file.ConvertFile(EXPLICIT_LITTLE_ENDIAN));
    EXPECT_EQ(file.GetObjectID(), before);
    CDICOMFile none(&library_);
    EXPECT_FALSE(none.ConvertFile(RLE));
    EXPECT_STREQ(none.GetErrorMessage(), "Unable to convert file. Data is not available");
}

TEST_F(ConvertTest, AnObjectWithoutPixelDataOnlyGetsANewMetaGroup) {
    ASSERT_TRUE(makeFile(path("ct.dcm"), imageDump()));
    CDICOMFile file(&library_);
    ASSERT_TRUE(file.ReadFileHeader(path("ct.dcm").c_str()));
    int before = file.GetObjectID();
    ASSERT_TRUE(file.ConvertFile(EXPLICIT_BIG_ENDIAN));
    EXPECT_EQ(file.GetObjectID(), before);
    EXPECT_EQ(tag(file, 0x00020010), "1.2.840.10008.1.2.2");
    EXPECT_FALSE(file.IsMessageForm());
}

TEST_F(ConvertTest, LossyAttributesAreSetReadAndEmptied) {
    ASSERT_TRUE(makeFile(path("ct.dcm"), imageDump()));
    CDICOMFile file(&library_);
    ASSERT_TRUE(file.ReadImageFile(path("ct.dcm").c_str()));
    EXPECT_FALSE(file.WasLossyCompressed());  // absent
    ASSERT_TRUE(file.SetTag(0x00282110, "00", true));
    EXPECT_FALSE(file.WasLossyCompressed());
    EXPECT_TRUE(CDICOMFile::AddLossyTags(file.GetObjectID(), 15));
    EXPECT_TRUE(file.WasLossyCompressed());
    EXPECT_EQ(tag(file, 0x00282112), "15");
    EXPECT_TRUE(CDICOMFile::RemoveLossyTags(file.GetObjectID()));
    EXPECT_FALSE(file.WasLossyCompressed());
    EXPECT_TRUE(CDICOMFile::ModifyTagsForLossy(file.GetObjectID()));
}

}  // namespace korvia::objects::test

namespace korvia::objects::test {

// The JPEG 2000 path of a file sent compressed: the codestream kept in a side file goes back into
// an object whose own pixel data was removed.
TEST_F(ConvertTest, Jpeg2000CodestreamsTravelThroughSideFiles) {
    ASSERT_TRUE(makeFile(path("ct.dcm"), imageDump(32, 16, 12)));
    CDICOMFile original(&library_);
    ASSERT_TRUE(original.ReadImageFile(path("ct.dcm").c_str()));
    EXPECT_FALSE(original.WriteJ2K(path("none.j2k").c_str(), FILETYPE_PIXEL_DATA));  // not JPEG 2000 yet
    ASSERT_TRUE(original.ConvertFile(JPEG_2000_LOSSLESS_ONLY)) << original.GetErrorMessage();
    ASSERT_TRUE(original.WriteJ2K(path("side.j2k").c_str(), FILETYPE_PIXEL_DATA)) << original.GetErrorMessage();
    std::string codestream = readText(path("side.j2k"));
    ASSERT_GE(codestream.size(), 4u);
    EXPECT_EQ(codestream.substr(0, 2), "\xFF\x4F");  // SOC
    size_t end = codestream.rfind("\xFF\xD9");
    ASSERT_NE(end, std::string::npos);
    EXPECT_GE(end + 3, codestream.size());  // EOC, at most one padding byte after it
    EXPECT_EQ(dicomLog().find("Final 2 byte check failed"), std::string::npos);

    CDICOMFile header(&library_);
    ASSERT_TRUE(header.ReadImageFile(path("ct.dcm").c_str()));
    ASSERT_TRUE(header.RemovePixelData());
    ASSERT_TRUE(header.ConvertFile(JPEG_2000_LOSSLESS_ONLY)) << header.GetErrorMessage();
    ASSERT_TRUE(header.ReadPixelDataFromFile(path("side.j2k").c_str())) << header.GetErrorMessage();
    ASSERT_TRUE(header.Write(path("j2k.dcm").c_str())) << header.GetErrorMessage();
    header.Close();
    std::string dump = dcmdump(path("j2k.dcm"));
    EXPECT_NE(dump.find("=JPEG2000LosslessOnly"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(fffe,e000) pi"), std::string::npos) << dump;

    // Decoded again, the pixels are the original ones.
    CDICOMFile back(&library_);
    ASSERT_TRUE(back.ReadImageFile(path("j2k.dcm").c_str()));
    ASSERT_TRUE(back.ConvertFile(EXPLICIT_LITTLE_ENDIAN)) << back.GetErrorMessage();
    ASSERT_TRUE(back.Write(path("back.raw").c_str(), FILETYPE_PIXEL_DATA));
    CDICOMFile plain(&library_);
    ASSERT_TRUE(plain.ReadImageFile(path("ct.dcm").c_str()));
    ASSERT_TRUE(plain.Write(path("plain.raw").c_str(), FILETYPE_PIXEL_DATA));
    EXPECT_EQ(readText(path("back.raw")), readText(path("plain.raw")));
}

TEST_F(ConvertTest, ACodestreamWithoutItsEndIsSavedAndReported) {
    ASSERT_TRUE(makeFile(path("ct.dcm"), imageDump(16, 16, 12)));
    CDICOMFile file(&library_);
    ASSERT_TRUE(file.ReadImageFile(path("ct.dcm").c_str()));
    ASSERT_TRUE(file.RemovePixelData());
    ASSERT_TRUE(file.ConvertFile(JPEG_2000));
    writeText(path("cut.j2k"), std::string("\xFF\x4F\xFF\x51\x00\x02\x12\x34", 8));
    ASSERT_TRUE(file.ReadPixelDataFromFile(path("cut.j2k").c_str())) << file.GetErrorMessage();
    ASSERT_TRUE(file.Write(path("cut.dcm").c_str()));
    file.Close();
    SetObjectLayerVerbosity(2);
    ASSERT_TRUE(file.WriteJ2K(path("saved.j2k").c_str(), FILETYPE_PIXEL_DATA)) << file.GetErrorMessage();
    SetObjectLayerVerbosity(1);
    EXPECT_EQ(readText(path("saved.j2k")), readText(path("cut.j2k")));
    EXPECT_NE(dicomLog().find("Final 2 byte check failed  02 12 34"), std::string::npos) << dicomLog();
    EXPECT_FALSE(file.ReadPixelDataFromFile(path("missing.j2k").c_str()));
    EXPECT_NE(std::string(file.GetErrorMessage()).find("Unable to set encapsulated pixel data from function"),
              std::string::npos);
}

}  // namespace korvia::objects::test
