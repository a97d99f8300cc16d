// Private-attribute values named by creator code, group and element byte.
#include "ToolkitFixture.h"

namespace dicora::test {
namespace {

constexpr const char* kCreator = "KORVIA TEST";
constexpr unsigned short kGroup = 0x0029;

class PrivateValuesTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        start();
        ASSERT_EQ(DK_Open_Empty_Message(&msg_), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Add_Private_Block(msg_, kCreator, kGroup), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Add_Private_Attribute(msg_, kCreator, kGroup, 0x34, DK_VR_DS), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Add_Private_Attribute(msg_, kCreator, kGroup, 0x36, DK_VR_US), DK_NORMAL_COMPLETION);
    }
    void TearDown() override {
        DK_Free_Message(&msg_);
        ToolkitTest::TearDown();
    }
    int msg_ = -1;
};

TEST_F(PrivateValuesTest, RoundTripThroughTheResolvedTag) {
    // element 0x1234 addresses element byte 0x34 of the block (0029,10xx)
    ASSERT_EQ(DK_Set_pValue_From_String(msg_, kCreator, kGroup, 0x1234, "1.5"), DK_NORMAL_COMPLETION);
    char text[16] = "";
    ASSERT_EQ(DK_Get_Value_To_String(msg_, 0x00291034u, sizeof text, text), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(text, "1.5");
    ASSERT_EQ(DK_Get_pValue_To_String(msg_, "KORVIA TEST   ", kGroup, 0x34, sizeof text, text), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(text, "1.5");

    Cfg->RETURN_COMMA_IN_DS_FL_FD_STRINGS = 1;
    ASSERT_EQ(DK_Get_pValue_To_String(msg_, kCreator, kGroup, 0x34, sizeof text, text), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(text, "1.5");
    int length = 0;
    ASSERT_EQ(DK_Get_pValue(msg_, kCreator, kGroup, 0x34, DK_TYPE_STRING, sizeof text, text, &length),
              DK_NORMAL_COMPLETION);
    EXPECT_EQ(length, 3);

    ASSERT_EQ(DK_Set_pValue_From_UShortInt(msg_, kCreator, kGroup, 0x36, 7), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Next_pValue_From_UShortInt(msg_, kCreator, kGroup, 0x36, 9), DK_NORMAL_COMPLETION);
    unsigned short value = 0;
    int count = 0;
    EXPECT_EQ(DK_Get_pValue_Count(msg_, kCreator, kGroup, 0x36, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(DK_Get_pValue_To_UShortInt(msg_, kCreator, kGroup, 0x36, &value), DK_NORMAL_COMPLETION);
    EXPECT_EQ(value, 7);
    // the cursor is the attribute's own, shared with the public calls
    EXPECT_EQ(DK_Get_Next_Value_To_UShortInt(msg_, 0x00291036u, &value), DK_NORMAL_COMPLETION);
    EXPECT_EQ(value, 9);
    unsigned long size = 0;
    EXPECT_EQ(DK_Get_pValue_Length(msg_, kCreator, kGroup, 0x36, 1, &size), DK_NORMAL_COMPLETION);
    EXPECT_EQ(size, 2u);
}

TEST_F(PrivateValuesTest, ResolutionFailures) {
    char text[16];
    unsigned long size = 0;
    EXPECT_EQ(DK_Set_pValue_From_Int(msg_, kCreator, kGroup, 0x35, 1), DK_INVALID_PRIVATE_CODE);
    EXPECT_EQ(DK_Get_pValue_To_String(msg_, "OTHER CREATOR", kGroup, 0x34, sizeof text, text), DK_INVALID_PRIVATE_CODE);
    EXPECT_EQ(DK_Set_pValue_From_Int(msg_, kCreator, 0x0028, 0x34, 1), DK_PRIVATE_GROUP_NOT_ODD);
    EXPECT_EQ(DK_Set_pValue_From_String(msg_, nullptr, kGroup, 0x34, "1"), DK_NULL_POINTER_PARM);
    EXPECT_EQ(DK_Get_pValue_To_String(msg_, kCreator, kGroup, 0x34, sizeof text, nullptr), DK_NULL_POINTER_PARM);
    EXPECT_EQ(DK_Get_pValue_Length(msg_, kCreator, kGroup, 0x34, 0, &size), DK_INVALID_VALUE_NUMBER);
    EXPECT_EQ(DK_Get_pValue_Count(99999, kCreator, kGroup, 0x34, nullptr), DK_NULL_POINTER_PARM);
    int count = 0;
    EXPECT_EQ(DK_Get_pValue_Count(99999, kCreator, kGroup, 0x34, &count), DK_INVALID_MESSAGE_ID);
    EXPECT_EQ(DK_Get_pValue_Count(msg_, kCreator, kGroup, 0x35, &count), DK_INVALID_TAG);
}

} // namespace
} // namespace dicora::test
