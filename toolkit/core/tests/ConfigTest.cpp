/*
 * Checks the configuration through the public set and get calls and through the internal look-ups
 * DKI_FindParm and DKI_GetConfigParmByName. A typical test sets a parameter, checks the status and
 * reads the value back, because a normal status does not mean the value was stored as given: it
 * may be rounded, limited or replaced. Steps within a test share one configuration and build on
 * each other, so their order matters. The log tests also read back the files that DKlog writes.
 */
#include "ToolkitFixture.h"

#include "Config.h"

#include <algorithm>
#include <cstring>

using namespace dicora;
using namespace dicora::test;

namespace {

class Config : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        // Comes after the base fixture's set-up, so that every test body begins with the toolkit
        // started.
        start();
    }
};

struct IntCase {
    DkIntParm parm;
    int value;
    DK_STATUS status;
    // Also checked after a refused set, where it is the value that was there before.
    int stored; // value read back
};

TEST_F(Config, IntRulesThroughTheInterface) {
    // Rows run in order on one configuration. For WORK_BUFFER_SIZE, 1000 is accepted but stored as
    // 28672, and the refused 0 after it must still read 28672; moving a row can therefore change
    // what the next one should expect.
    const IntCase cases[] = {
        {WORK_BUFFER_SIZE, 30001, DK_NORMAL_COMPLETION, 30000},
        {WORK_BUFFER_SIZE, 1000, DK_NORMAL_COMPLETION, 28672},
        {WORK_BUFFER_SIZE, 0, DK_MUST_BE_POSITIVE, 28672},
        {DEFLATE_COMPRESSION_LEVEL, 12, DK_NORMAL_COMPLETION, -1},
        {DEFLATE_COMPRESSION_LEVEL, 9, DK_NORMAL_COMPLETION, 9},
        {COMPRESSION_LUM_FACTOR, 300, DK_NORMAL_COMPLETION, 32},
        {COMPRESSION_LUM_FACTOR, -1, DK_MUST_BE_POSITIVE, 32},
        {COMPRESSION_J2K_LOSSY_RATIO, 401, DK_NORMAL_COMPLETION, 10},
        {COMPRESSION_J2K_LOSSY_QUALITY, 11, DK_NORMAL_COMPLETION, 1},
        {DESIRED_LAST_PDU_SIZE, 5, DK_NORMAL_COMPLETION, 6},
        {DESIRED_LAST_PDU_SIZE, 40, DK_NORMAL_COMPLETION, 16},
        {DESIRED_LAST_PDU_SIZE, -2, DK_MUST_BE_POSITIVE, 16},
        {LOG_FILE_SIZE, 0, DK_MUST_BE_POSITIVE, 1000},
        {TCPIP_LISTEN_PORT, 11112, DK_NORMAL_COMPLETION, 11112},
        {TCPIP_SEND_BUFFER_SIZE, 0, DK_NORMAL_COMPLETION, 0},
        {IGNORE_JPEG_BAD_SUFFIX, -5, DK_NORMAL_COMPLETION, -1},
        {ARTIM_TIMEOUT, -7, DK_NORMAL_COMPLETION, -7},
    };
    for (const IntCase& c : cases) {
        // A mismatch here lets the remaining rows run, whereas a failed read below ends the test,
        // as there would be no value to compare.
        EXPECT_EQ(DK_Set_Int_Config_Value(c.parm, c.value), c.status) << c.parm << " " << c.value;
        int read = 0;
        ASSERT_EQ(DK_Get_Int_Config_Value(c.parm, &read), DK_NORMAL_COMPLETION);
        EXPECT_EQ(read, c.stored) << c.parm << " " << c.value;
    }
}

TEST_F(Config, LongRulesThroughTheInterface) {
    long value = 0;
    // A length that is too small becomes 4096. An odd one goes up to the next even number, 16385
    // to 16386, while the odd WORK_BUFFER_SIZE of the test above goes down, 30001 to 30000.
    EXPECT_EQ(DK_Set_Long_Config_Value(PDU_MAXIMUM_LENGTH, 1000), DK_NORMAL_COMPLETION);
    DK_Get_Long_Config_Value(PDU_MAXIMUM_LENGTH, &value);
    EXPECT_EQ(value, 4096);
    EXPECT_EQ(DK_Set_Long_Config_Value(PDU_MAXIMUM_LENGTH, 16385), DK_NORMAL_COMPLETION);
    DK_Get_Long_Config_Value(PDU_MAXIMUM_LENGTH, &value);
    EXPECT_EQ(value, 16386);
    EXPECT_EQ(DK_Set_Long_Config_Value(PDU_MAXIMUM_LENGTH, 0), DK_MUST_BE_POSITIVE);
    // Sizes out of range are accepted and moved to a limit: 5 becomes 32 and 5000000 becomes
    // 2097151.
    EXPECT_EQ(DK_Set_Long_Config_Value(CAPTURE_FILE_SIZE, 5), DK_NORMAL_COMPLETION);
    DK_Get_Long_Config_Value(CAPTURE_FILE_SIZE, &value);
    EXPECT_EQ(value, 32);
    EXPECT_EQ(DK_Set_Long_Config_Value(CAPTURE_FILE_SIZE, 5000000), DK_NORMAL_COMPLETION);
    DK_Get_Long_Config_Value(CAPTURE_FILE_SIZE, &value);
    EXPECT_EQ(value, 2097151);
    // No long parameter has the number 3; the cast is needed to pass it as the enum type.
    EXPECT_EQ(DK_Set_Long_Config_Value(static_cast<DkLongParm>(3), 1), DK_INVALID_ENUM_PARM);
}

TEST_F(Config, BoolsAndUnknownNumbers) {
    // Starting from 7, which is neither 0 nor 1, shows that the getter itself wrote the result, on
    // failure as well as on success.
    int value = 7;
    // Any non-zero value counts as true, so 42 must read back as 1.
    EXPECT_EQ(DK_Set_Bool_Config_Value(REMOVE_SQ, 42), DK_NORMAL_COMPLETION);
    DK_Get_Bool_Config_Value(REMOVE_SQ, &value);
    EXPECT_EQ(value, 1);
    value = 7;
    EXPECT_EQ(DK_Get_Bool_Config_Value(static_cast<DkBoolParm>(64), &value), DK_INVALID_ENUM_PARM);
    EXPECT_EQ(value, 0);
    value = 7;
    EXPECT_EQ(DK_Get_Int_Config_Value(static_cast<DkIntParm>(26), &value), DK_INVALID_ENUM_PARM);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(DK_Get_Int_Config_Value(LOG_FILE_SIZE, nullptr), DK_NULL_POINTER_PARM);
    EXPECT_EQ(DK_Set_String_Config_Value(static_cast<DkStringParm>(1), "x"), DK_INVALID_ENUM_PARM);
    EXPECT_EQ(DK_Set_String_Config_Value(static_cast<DkStringParm>(45), "x"), DK_INVALID_ENUM_PARM);
}

// Every parameter of the table is found by its kind and number, each number's first where two
// share one; numbers no parameter has find none, at the index's edges too.
TEST_F(Config, EveryParameterIsFoundByItsKindAndNumber) {
    size_t count = 0;
    const ParmDef* table = DKI_ParmTable(&count);
    // Keeps the loop from passing with little or nothing checked if the table comes back empty or
    // short.
    ASSERT_GT(count, 40u);
    for (size_t i = 0; i < count; ++i) {
        const ParmDef& parm = table[i];
        // Rows with a negative number cannot be found by number; the last loop expects -1 to find
        // nothing.
        if (parm.number < 0) continue;
        SCOPED_TRACE(parm.key);
        // A plain scan gives the expected row without using the look-up under test. Comparing the
        // pointers, not the contents, proves that a shared number leads to the first row.
        const ParmDef* first = std::find_if(
            table, table + count, [&](const ParmDef& p) { return p.kind == parm.kind && p.number == parm.number; });
        EXPECT_EQ(DKI_FindParm(parm.kind, parm.number), first);
    }
    for (ParmKind kind : {ParmKind::String, ParmKind::Bool, ParmKind::Int, ParmKind::Long, ParmKind::NotFound})
        for (int number : {-1, 255, 256, 100000}) EXPECT_EQ(DKI_FindParm(kind, number), nullptr) << number;
}

TEST_F(Config, StringsAndTheirBuffers) {
    char text[64];
    ASSERT_EQ(DK_Set_String_Config_Value(INITIATOR_NAME, "SCU_TITLE"), DK_NORMAL_COMPLETION);
    // SCU_TITLE has 9 characters, so 9 bytes leave no room for the terminator and 10 are just
    // enough.
    EXPECT_EQ(DK_Get_String_Config_Value(INITIATOR_NAME, 9, text), DK_BUFFER_TOO_SMALL);
    ASSERT_EQ(DK_Get_String_Config_Value(INITIATOR_NAME, 10, text), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(text, "SCU_TITLE");
    ASSERT_EQ(DK_Set_String_Config_Value(INITIATOR_NAME, ""), DK_NORMAL_COMPLETION);
    // An empty value still needs one byte, for the terminator.
    EXPECT_EQ(DK_Get_String_Config_Value(INITIATOR_NAME, 1, text), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(text, "");
    // N/A stands for no value and reads back as an empty text, while a null pointer is refused.
    ASSERT_EQ(DK_Set_String_Config_Value(RECEIVER_NAME, "N/A"), DK_NORMAL_COMPLETION);
    DK_Get_String_Config_Value(RECEIVER_NAME, sizeof text, text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(DK_Set_String_Config_Value(RECEIVER_NAME, nullptr), DK_NULL_POINTER_PARM);
    // The 19 characters are cut to 16, A to P, without an error status.
    ASSERT_EQ(DK_Set_String_Config_Value(IMPLEMENTATION_VERSION, "ABCDEFGHIJKLMNOPQRS"), DK_NORMAL_COMPLETION);
    DK_Get_String_Config_Value(IMPLEMENTATION_VERSION, sizeof text, text);
    EXPECT_STREQ(text, "ABCDEFGHIJKLMNOP");
    ASSERT_EQ(DK_Set_String_Config_Value(UNKNOWN_VR_CODE, "ob"), DK_NORMAL_COMPLETION);
    DK_Get_String_Config_Value(UNKNOWN_VR_CODE, sizeof text, text);
    EXPECT_STREQ(text, "UN") << "the interface compares exactly";
    // The lower-case text is accepted with a normal status, but AVAILABLE is stored in its place.
    ASSERT_EQ(DK_Set_String_Config_Value(IP_TYPE, "ipv4"), DK_NORMAL_COMPLETION);
    DK_Get_String_Config_Value(IP_TYPE, sizeof text, text);
    EXPECT_STREQ(text, "AVAILABLE");
}

TEST_F(Config, LetterParametersPrintAsWords) {
    char text[8];
    // Nothing has been set yet, and the starting value's word does not fit in 6 bytes. The size
    // needed is that of the printed word, not of one letter: File takes 5.
    EXPECT_EQ(DK_Get_String_Config_Value(DICTIONARY_ACCESS, 6, text), DK_BUFFER_TOO_SMALL);
    ASSERT_EQ(DK_Set_String_Config_Value(DICTIONARY_ACCESS, "f"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_String_Config_Value(DICTIONARY_ACCESS, 5, text), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(text, "File");
    ASSERT_EQ(DK_Set_String_Config_Value(NULL_TYPE3_VALIDATION, "warn"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_String_Config_Value(NULL_TYPE3_VALIDATION, 5, text), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(text, "WARN");
    // A letter with no meaning here is not refused: it reads back as ERR, which needs 4 bytes.
    ASSERT_EQ(DK_Set_String_Config_Value(NULL_TYPE3_VALIDATION, "x"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_String_Config_Value(NULL_TYPE3_VALIDATION, 3, text), DK_BUFFER_TOO_SMALL);
    ASSERT_EQ(DK_Get_String_Config_Value(NULL_TYPE3_VALIDATION, 4, text), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(text, "ERR");
}

TEST_F(Config, LogDestinations) {
    int mask = 0;
    // Bit 1 is added to the mask for type 0, so 16 is stored as 16 + 1 = 17. Type 11 below keeps
    // its 4 unchanged.
    ASSERT_EQ(DK_Set_Log_Destination(0, 16), DK_NORMAL_COMPLETION);
    DK_Get_Log_Destination(0, &mask);
    EXPECT_EQ(mask, 17) << "the error type always keeps the file";
    ASSERT_EQ(DK_Set_Log_Destination(11, 4), DK_NORMAL_COMPLETION);
    DK_Get_Log_Destination(11, &mask);
    EXPECT_EQ(mask, 4);
    // Type 11 was accepted above, so 12 tests the first number past it.
    EXPECT_EQ(DK_Set_Log_Destination(12, 1), DK_INVALID_ENUM_PARM);
    mask = 9;
    EXPECT_EQ(DK_Get_Log_Destination(-1, &mask), DK_INVALID_ENUM_PARM);
    EXPECT_EQ(mask, 0);
}

TEST_F(Config, LineLengthIsFixedOnceTheLogExists) {
    int value = 0;
    // A length over the limit is stored as 254 with a normal status.
    ASSERT_EQ(DK_Set_Int_Config_Value(LOG_FILE_LINE_LENGTH, 300), DK_NORMAL_COMPLETION);
    DK_Get_Int_Config_Value(LOG_FILE_LINE_LENGTH, &value);
    EXPECT_EQ(value, 254);
    // Must come before the first DKlog call, since this is the length the log is created with.
    DK_Set_Int_Config_Value(LOG_FILE_LINE_LENGTH, 200);
    DKlog(DKLOG_ERROR, "creates the log");
    // The late change also returns a normal status; the 200 that stays and the line in the log
    // show that it was ignored.
    EXPECT_EQ(DK_Set_Int_Config_Value(LOG_FILE_LINE_LENGTH, 100), DK_NORMAL_COMPLETION);
    DK_Get_Int_Config_Value(LOG_FILE_LINE_LENGTH, &value);
    EXPECT_EQ(value, 200);
    EXPECT_NE(readFile(g_logPath).find("Log file already created, cannot set"), std::string::npos);
}

TEST_F(Config, ChangingTheLogFileMovesTheNextLine) {
    DKlog(DKLOG_ERROR, "first file");
    std::string other = (dir() / "other.log").string();
    // Naming the file already in use must leave logging where it is, so the next line still goes
    // to g_logPath.
    ASSERT_EQ(DK_Set_String_Config_Value(LOG_FILE, g_logPath.c_str()), DK_NORMAL_COMPLETION);
    DKlog(DKLOG_ERROR, "still first");
    ASSERT_EQ(DK_Set_String_Config_Value(LOG_FILE, other.c_str()), DK_NORMAL_COMPLETION);
    DKlog(DKLOG_ERROR, "second file");
    EXPECT_NE(readFile(g_logPath).find("still first"), std::string::npos);
    EXPECT_NE(readFile(other).find("second file"), std::string::npos);
    // Both earlier lines contain the word "first", so one search shows that neither reached the
    // new file.
    EXPECT_EQ(readFile(other).find("first"), std::string::npos);
}

TEST_F(Config, LookUpByName) {
    int kind = -1;
    void* where = nullptr;
    // Returns the parameter's number and sets kind, which tells how to read where: 2 for an
    // int32_t, 0 for text. Nothing has been set in this test, so 28672 is the starting value.
    EXPECT_EQ(DKI_GetConfigParmByName("WORK_BUFFER_SIZE", &kind, &where), WORK_BUFFER_SIZE);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(*static_cast<int32_t*>(where), 28672);
    EXPECT_EQ(DKI_GetConfigParmByName("LOCAL_APPL_CONTEXT_NAME", &kind, &where), LOCAL_APPL_CONTEXT_NAME);
    EXPECT_EQ(kind, 0);
    // For text, where points at the characters themselves, not at a pointer to them.
    EXPECT_STREQ(static_cast<char*>(where), "1.2.840.10008.3.1.1.1");
    EXPECT_EQ(DKI_GetConfigParmByName("LARGE_DATA_STORE", &kind, &where), LARGE_DATA_STORE);
    EXPECT_EQ(*static_cast<char*>(where), 'M');
    // The first name differs from a known one only in case, so the look-up is case-sensitive. The
    // others must not be found under their own spelling either; a miss gives -1 and kind 4.
    for (const char* hidden : {"work_buffer_size", "DICORA_3_PROFILE", "ERROR_MESSAGE",
                               "UPDATE_GROUP_0028_ON_DUPLICATE", "ALLOW_DUPLICATE_CREATOR_CODES"}) {
        EXPECT_EQ(DKI_GetConfigParmByName(hidden, &kind, &where), -1) << hidden;
        EXPECT_EQ(kind, 4);
    }
}

} // namespace
