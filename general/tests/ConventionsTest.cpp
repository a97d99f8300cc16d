/*
 * Checks the texts that status and error codes turn into, and what the debug helpers write to
 * stderr. Codes with an entry give their name or message, and the others fall back to a fixed text
 * or to the number itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "korvia/general/Conventions.h"

TEST(StatusTexts, KnownAndUnknownValues) {
    EXPECT_STREQ(ArrayLstStatStr(ARRAYLST_NO_SUCH_OBJ), "ARRAYLST_NO_SUCH_OBJ");
    EXPECT_STREQ(ArrayLstStatStr(7), "arraylstStat unknown enum value");
    EXPECT_STREQ(CBufStatStr(CBUF_BAD_SIZE), "CBUF_BAD_SIZE");
    EXPECT_STREQ(CBufStatStr(5), "Bad cbufStat value");
    EXPECT_STREQ(GlobError(0), "valid");
    EXPECT_STREQ(GlobError(5), "operands for range operator are out of order");
    EXPECT_STREQ(GlobError(6), "<unknown status>");
    EXPECT_STREQ(GlobError(-1), "<unknown status>");
}

TEST(ErrorText, UnknownCodeIsPrintedAsSignedNumber) {
    EXPECT_STREQ(GetErrorText(0xFFFFFFFFu), "-1");
    EXPECT_STREQ(GetErrorText(2), "No such file or directory");
}

TEST(Debug, LongMessageIsCutNotOverrun) {
    std::string longText(3000, 'x');
    testing::internal::CaptureStderr();
    osmir_debug("pre", "%s", longText.c_str());
    osmir_debug_log("pre", "%s", "short");
    osmir_assert("a == b", "file.c", 12);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.substr(0, 5), "pre: ");
    // The cut message takes 1023 characters in all, prefix included, so the next one starts at
    // index 1023 and must arrive whole.
    std::size_t firstEnd = out.find("Log: ");
    EXPECT_EQ(firstEnd, 1023u);
    EXPECT_EQ(out.substr(1023), "Log: pre: short\nfile.c: Osmir assertion failed: (a == b) at line 12\n");
}
