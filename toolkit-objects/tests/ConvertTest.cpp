#include "ObjectsFixture.h"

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
