/*
 * Expands dicora/DkStatusList.h into a table of code and text pairs and compares each row with
 * what DK_Error_Message() returns, so a new list entry is tested without another line here.
 * Numbers outside the table, some texts that must match word for word, and the codec error texts
 * are checked by hand. The tests share only the constant table and need no library start.
 */
#include "Status.h"
#include "dicora/dicora.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct Row {
    int code;
    const char* text;
};

const Row kRows[] = {
#define DK_STATUS_ENTRY(name, code, text) {code, text},
#include "dicora/DkStatusList.h"
#undef DK_STATUS_ENTRY
};

TEST(StatusCodes, EveryCodeGivesItsTextOrUnknownError) {
    std::set<int> codes;
    for (const Row& row : kRows) {
        EXPECT_TRUE(codes.insert(row.code).second) << row.code;
        EXPECT_TRUE(row.code == 1 || (row.code >= 4000 && row.code <= 4140)) << row.code;
        // An entry listed with a null text must answer just like a number that is not listed.
        EXPECT_STREQ(DK_Error_Message(static_cast<DK_STATUS>(row.code)), row.text ? row.text : "Unknown Error");
    }
    // Code 1 and the 141 numbers from 4000 to 4140 allow 142 codes, so 139 leaves three unused. A
    // new entry must raise this count.
    EXPECT_EQ(codes.size(), 139u);
}

TEST(StatusCodes, ValuesOutsideTheTableAreUnknown) {
    for (int code : {0, 2, 3999, 4036, 4060, 4138, 4141, -1, -4000})
        EXPECT_STREQ(DK_Error_Message(static_cast<DK_STATUS>(code)), "Unknown Error") << code;
}

TEST(StatusCodes, TextsAsTheCallersCompareThem) {
    EXPECT_STREQ(DK_Error_Message(DK_NORMAL_COMPLETION), "Normal Completion");
    EXPECT_STREQ(DK_Error_Message(DK_DUPLICATE_SYNTAX), "Unknown Error");
    EXPECT_STREQ(DK_Error_Message(DK_DUPLICATE_NAME), "Duplicate Name");
    EXPECT_STREQ(DK_Error_Message(DK_EMPTY_LIST), "Empty List Supplied");
    EXPECT_STREQ(DK_Error_Message(DK_MUST_CONTINUE_BEFORE_READING),
                 "Message must be read to the end before issueing a new read");
    EXPECT_STREQ(DK_Error_Message(DK_VALUE_OUT_OF_RANGE), "Out of Range: Numeric precision would be lost.");
}

TEST(StatusCodes, CodecTextsKnownAndUnknown) {
    EXPECT_STREQ(dicora::DKI_GetCodecErrorText(-1013), "Unexpected EOF");
    EXPECT_STREQ(dicora::DKI_GetCodecErrorText(1), "Pegasus Error end of file");
    EXPECT_STREQ(dicora::DKI_GetCodecErrorText(-9000), "Pegasus Error unexpected error");
    EXPECT_STREQ(dicora::DKI_GetCodecErrorText(10), "Unknown error: 10");
    EXPECT_STREQ(dicora::DKI_GetCodecErrorText(-1023), "Unknown error: -1023");
    EXPECT_EQ(std::string(dicora::DKI_GetCodecErrorText(-2541)).rfind("Pegasus Error ", 0), 0u);
}

TEST(StatusCodes, ErrorTextNeedsNoStartUp) {
    // Released first, so that the result does not hang on what an earlier test in the process left
    // initialized.
    DK_Library_Release();
    EXPECT_STREQ(DK_Error_Message(DK_LIBRARY_NOT_INITIALIZED), "DK_Library_Initialization not called yet");
}

} // namespace
