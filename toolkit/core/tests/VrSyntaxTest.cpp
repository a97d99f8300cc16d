/*
 * Checks the VR code lookups, padded text lengths, transfer syntax parameters and UID lookups on a
 * toolkit that start() has been called on. Line order inside a test matters: assertions ahead of a
 * DK_Set_ call pin the default behaviour, and those after it pin what the new setting changes in
 * the same lookup. Lookups that fail are checked for the output they leave as well as for their
 * status.
 */
#include "ToolkitFixture.h"

#include "VrSyntax.h"

#include <cstring>

using namespace dicora;
using namespace dicora::test;

namespace {

class VrSyntax : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        start();
    }
};

TEST_F(VrSyntax, VrTexts) {
    EXPECT_STREQ(DKI_VRcodeToASCII(DK_VR_UN), "UN");
    EXPECT_STREQ(DKI_VRcodeToASCII(28), "UN");
    EXPECT_STREQ(DKI_VRcodeToASCII(DK_VR_SQ), "SQ");
    // The setting changes the text of both DK_VR_UN and 28 from UN to OB, and the next two checks
    // depend on it, hence ASSERT.
    ASSERT_EQ(DK_Set_String_Config_Value(UNKNOWN_VR_CODE, "OB"), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(DKI_VRcodeToASCII(DK_VR_UN), "OB");
    EXPECT_STREQ(DKI_VRcodeToASCII(28), "OB");
    EXPECT_EQ(DKI_VRcodeFromASCII("PN"), DK_VR_PN);
    // Characters after the second are ignored, but case counts: "pn" ends as UN, just like the
    // unknown "ZZ".
    EXPECT_EQ(DKI_VRcodeFromASCII("OFxx"), DK_VR_OF);
    EXPECT_EQ(DKI_VRcodeFromASCII("pn"), DK_VR_UN);
    EXPECT_EQ(DKI_VRcodeFromASCII("ZZ"), DK_VR_UN);
    EXPECT_TRUE(DKI_HasLongLength(DK_VR_UT));
    EXPECT_TRUE(DKI_HasLongLength(DK_VR_OB));
    EXPECT_FALSE(DKI_HasLongLength(DK_VR_FD));
    EXPECT_EQ(DKI_VRWidth(DK_VR_FD), 8);
}

TEST_F(VrSyntax, TextValueLengths) {
    char pad = 'x';
    const uint32_t cs[] = {2, 3, 4};
    // 2 + 3 + 4 characters and two separators make 11, padded with a space to the even 12. The
    // single UID below goes from 17 to 18 with a NUL instead.
    EXPECT_EQ(DKI_TextValuesLength(cs, 3, DK_VR_CS, &pad), 12u);
    EXPECT_EQ(pad, ' ');
    const uint32_t ui[] = {17};
    EXPECT_EQ(DKI_TextValuesLength(ui, 1, DK_VR_UI, &pad), 18u);
    EXPECT_EQ(pad, '\0');
}

TEST_F(VrSyntax, SyntaxParameters) {
    int ex, order, enc;
    EXPECT_EQ(DKI_GetSyntaxParmsForEnum(99, &ex, &order, &enc), DK_INVALID_TRANSFER_SYNTAX);
    // A refused number still fills all three outputs with defaults, so callers do not read
    // uninitialised values.
    EXPECT_EQ(ex, 0);
    EXPECT_EQ(order, DK_LITTLE_ENDIAN);
    EXPECT_EQ(enc, 0);
    ASSERT_EQ(DKI_GetSyntaxParmsForEnum(EXPLICIT_BIG_ENDIAN, &ex, &order, &enc), DK_NORMAL_COMPLETION);
    EXPECT_EQ(ex, 1);
    EXPECT_EQ(order, DK_BIG_ENDIAN);
    ASSERT_EQ(DKI_GetSyntaxParmsForEnum(PRIVATE_SYNTAX_2, &ex, &order, &enc), DK_NORMAL_COMPLETION);
    EXPECT_EQ(ex, 1);
    EXPECT_EQ(order, DK_LITTLE_ENDIAN);
    EXPECT_EQ(enc, 0);
    DK_Set_Bool_Config_Value(PRIVATE_SYNTAX_2_LITTLE_ENDIAN, 0);
    DKI_GetSyntaxParmsForEnum(PRIVATE_SYNTAX_2, &ex, &order, &enc);
    EXPECT_EQ(order, DK_BIG_ENDIAN);
    EXPECT_STREQ(DKI_GetNameForSyntax(JPEG_LS_LOSSY), "JPEG-LS Lossy (Near-Lossless)");
    EXPECT_STREQ(DKI_GetNameForSyntax(133), "");
    TRANSFER_SYNTAX s;
    ASSERT_EQ(DKI_GetSyntaxEnumFromName("jpeg_2000_mc", &s), DK_NORMAL_COMPLETION);
    EXPECT_EQ(s, JPEG_2000_MC);
    EXPECT_EQ(DKI_GetSyntaxEnumFromName("NOPE", &s), DK_INVALID_TRANSFER_SYNTAX);
    // The failed lookup overwrites the JPEG_2000_MC left by the one before.
    EXPECT_EQ(static_cast<int>(s), 0);
}

TEST_F(VrSyntax, UidLookUps) {
    // Starts as something other than the expected result, so the check after the failure proves
    // that the lookup wrote to it.
    TRANSFER_SYNTAX s = JPEG_2000;
    EXPECT_EQ(DK_Get_Enum_From_Transfer_Syntax("1.2.840.10008.1.2.1", &s), DK_INVALID_TRANSFER_SYNTAX)
        << "only the implicit syntax has a UID by default";
    EXPECT_EQ(s, IMPLICIT_LITTLE_ENDIAN);
    EXPECT_EQ(DK_Get_Enum_From_Transfer_Syntax("", &s), DK_INVALID_TRANSFER_SYNTAX) << "empty matches no syntax";
    EXPECT_EQ(DK_Get_Enum_From_Transfer_Syntax("   ", &s), DK_INVALID_TRANSFER_SYNTAX);
    ASSERT_EQ(DK_Set_String_Config_Value(EXPLICIT_LITTLE_ENDIAN_SYNTAX, "1.2.840.10008.1.2.1"), DK_NORMAL_COMPLETION);
    char uid[] = "1.2.840.10008.1.2.1  ";
    ASSERT_EQ(DK_Get_Enum_From_Transfer_Syntax(uid, &s), DK_NORMAL_COMPLETION);
    EXPECT_EQ(s, EXPLICIT_LITTLE_ENDIAN);
    EXPECT_STREQ(uid, "1.2.840.10008.1.2.1  ") << "the caller's text is not changed";
    EXPECT_EQ(DK_Get_Enum_From_Transfer_Syntax(nullptr, &s), DK_NULL_POINTER_PARM);

    // The implicit UID has 17 characters, so 18 bytes are the least that also hold the terminator;
    // 17 must be refused.
    char buffer[18];
    EXPECT_EQ(DK_Get_Transfer_Syntax_From_Enum(IMPLICIT_LITTLE_ENDIAN, buffer, 17), DK_BUFFER_TOO_SMALL);
    ASSERT_EQ(DK_Get_Transfer_Syntax_From_Enum(IMPLICIT_LITTLE_ENDIAN, buffer, 18), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(buffer, "1.2.840.10008.1.2");
    EXPECT_EQ(DK_Get_Transfer_Syntax_From_Enum(JPEG_2000, buffer, 18), DK_INVALID_TRANSFER_SYNTAX);
    EXPECT_EQ(DK_Get_Transfer_Syntax_From_Enum(static_cast<TRANSFER_SYNTAX>(140), buffer, 18),
              DK_INVALID_TRANSFER_SYNTAX);
}

} // namespace
