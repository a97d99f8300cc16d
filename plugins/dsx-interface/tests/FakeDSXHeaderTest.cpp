#include "korvia/dsx/FakeDSXHeader.h"

#include <gtest/gtest.h>

using korvia::dsx::FakeDSXHeader;

TEST(FakeDSXHeader, AnswersTextsBuffersAndSequenceWalks) {
    FakeDSXHeader h;
    h.SetText(DSXMakeTag(0x0008, 0x0060), "CT");
    int a = h.AddItem(DSXMakeTag(0x0028, 0x3010));
    int b = h.AddItem(DSXMakeTag(0x0028, 0x3010));
    h.SetItemWords(a, DSXMakeTag(0x0028, 0x3006), {1, 2, 3});

    std::string text;
    EXPECT_EQ(h.GetTagToString(0x0008, 0x0060, text), DSX_HEADER_OK);
    EXPECT_EQ(text, "CT");
    EXPECT_EQ(h.GetTagToString(0x0028, 0x3010, text), DSX_HEADER_OK);
    EXPECT_EQ(text, std::to_string(a) + "\\" + std::to_string(b));
    EXPECT_NE(h.GetTagToString(0x0010, 0x0010, text), DSX_HEADER_OK);

    int size = 0;
    EXPECT_EQ(h.GetItemTagToBuffer(a, 0x0028, 0x3006, nullptr, &size), DSX_HEADER_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 6);
    unsigned short words[3] = {};
    EXPECT_EQ(h.GetItemTagToBuffer(a, 0x0028, 0x3006, words, &size), DSX_HEADER_OK);
    EXPECT_EQ(words[2], 3);

    int item = 0;
    ASSERT_EQ(h.GetFirstSequenceItem(DSXMakeTag(0x0028, 0x3010), &item), DSX_HEADER_OK);
    EXPECT_EQ(item, a);
    ASSERT_EQ(h.GetNextSequenceItem(DSXMakeTag(0x0028, 0x3010), &item), DSX_HEADER_OK);
    EXPECT_EQ(item, b);
    EXPECT_NE(h.GetNextSequenceItem(DSXMakeTag(0x0028, 0x3010), &item), DSX_HEADER_OK);
}

TEST(FakeDSXHeader, RecordKindAnswersOnlyRecordTags) {
    FakeDSXHeader h;
    h.SetText(DSXMakeTag(0x0028, 0x0010), "512");
    h.SetText(DSXMakeTag(0x0010, 0x0010), "Doe");
    h.MarkRecordTag(DSXMakeTag(0x0028, 0x0010));
    EXPECT_EQ(h.Load(0, nullptr, nullptr, nullptr), DSX_HEADER_OK);
    std::string text = "untouched";
    EXPECT_EQ(h.GetTagToString(0x0010, 0x0010, text), DSX_HEADER_NOT_AVAILABLE);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(h.GetTagToString(0x0028, 0x0010, text), DSX_HEADER_OK);
    EXPECT_EQ(text, "512");
    EXPECT_EQ(h.Load(1, "1.2", "", "1.4"), DSX_HEADER_MISSING_UID);
    int kind = 0;
    h.GetSourceKind(&kind);
    EXPECT_EQ(kind, 1);
}
