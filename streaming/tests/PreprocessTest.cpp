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
        const uint8_t* p = out.GetStart() + at;
        flags.push_back(static_cast<uint16_t>(p[0] | p[1] << 8));
        uint32_t length = p[2] | p[3] << 8 | p[4] << 16 | static_cast<uint32_t>(p[5]) << 24;
        lengths.push_back(length);
        at += 6 + length;
    }
    EXPECT_EQ(flags, (std::vector<uint16_t>{1, 0, 1}));
    EXPECT_LT(lengths[1], lengths[0] / 2);

    PXPreprocess read;
    ASSERT_TRUE(read.ReadHeaders(out.GetStart(), out.GetLength()));
    ASSERT_EQ(read.ParseHeaders(), PX_NORMAL_COMPLETION);
    ASSERT_EQ(read.Count(), 3u);
    EXPECT_STREQ(read.At(1)->GetSOPInstanceUID(), "1.9.1.2");
    EXPECT_EQ(ValueOf(read.At(1)->m_message, kPatientName), "CT2");
    EXPECT_EQ(ValueOf(read.At(1)->m_message, kModality), "CT");  // from the key record
    EXPECT_EQ(ValueOf(read.At(2)->m_message, kPatientName), "MR1");
    EXPECT_EQ(ValueOf(read.At(0)->m_message, kPixelData), "<absent>");
}

TEST_F(PixwayToolkit, TruncatedHeaderFileIsRefused) {
    PXPreprocess collect;
    std::vector<uint8_t> stream = HeaderStream({"1.9", "1.9.1", "1.9.1.1", "A"});
    ASSERT_EQ(collect.AddPreprocessStream(stream.data(), stream.size()), PX_NORMAL_COMPLETION);
    PXDataBuffer out;
    ASSERT_TRUE(collect.WriteHeadersBuffer(&out));
    PXPreprocess read;
    EXPECT_FALSE(read.ReadHeaders(out.GetStart(), out.GetLength() - 3));
    EXPECT_FALSE(read.ReadHeaders(static_cast<const uint8_t*>(nullptr), 0));
}

TEST_F(PixwayToolkit, HeaderLackingAKeyAttributeBecomesAKey) {
    PXPreprocess collect;
    std::vector<uint8_t> first = HeaderStream({"1.9", "1.9.1", "1.9.1.1", "A"});
    std::vector<uint8_t> second = HeaderStream({"1.9", "1.9.1", "1.9.1.2", "A", /*withModality=*/false});
    ASSERT_EQ(collect.AddPreprocessStream(first.data(), first.size()), PX_NORMAL_COMPLETION);
    ASSERT_EQ(collect.AddPreprocessStream(second.data(), second.size()), PX_NORMAL_COMPLETION);
    EXPECT_TRUE(collect.At(0)->m_key);
    EXPECT_TRUE(collect.At(1)->m_key);
}

TEST(PixwayBuffers, SizeFileAndMappingEdges) {
    PXDataBuffer buffer;
    EXPECT_EQ(buffer.SetSize(0), PX_INVALID_PARAMETER);
    EXPECT_EQ(buffer.GetSize(), 65536u);
    korvia::test::TempRoot root;
    std::string path = (root.path() / "k.bin").string();
    {
        PXFile file;
        ASSERT_EQ(file.Create(path.c_str()), PX_NORMAL_COMPLETION);
        std::vector<uint8_t> bytes(1000, 7);
        ASSERT_EQ(file.Append(bytes.data(), bytes.size()), PX_NORMAL_COMPLETION);
        EXPECT_EQ(file.Write(), 1000u);
    }
    PXFile file;
    ASSERT_EQ(file.Open(path.c_str()), PX_NORMAL_COMPLETION);
    EXPECT_EQ(file.Read(70000), static_cast<unsigned long>(PX_INVALID_PARAMETER));
    PXMemFile mapped;
    ASSERT_EQ(mapped.OpenFile(path.c_str(), 100, 0), PX_NORMAL_COMPLETION);
    EXPECT_EQ(mapped.GetSize(), 900u);
    PXImage image;
    for (auto [photometric, grey] : {std::pair{"MONOCHROME1", true}, {"MONOCHROME2", true}, {"PALETTE COLOR", true},
                                     {"RGB", false}}) {
        image.SetGeometry(1, 1, 8, 8, 1, 0, photometric);
        EXPECT_EQ(image.IsGrayscale(), grey) << photometric;
    }
}

}  // namespace
