#include "ObjectsFixture.h"

#include "korvia/objects/DkConfiguration.h"

namespace korvia::objects::test {

TEST_F(ObjectsTest, InitializeStartsTheToolkitFromTheCompiledInRecord) {
    CDICOMLibrary library;
    start(library);
    EXPECT_GT(library.GetApplicationID(), 0);
    EXPECT_EQ(library.GetAETitle(), nullptr);
    char version[128] = {};
    ASSERT_EQ(DK_Get_Version_String(sizeof version, version), DK_NORMAL_COMPLETION);
    EXPECT_NE(std::string(version).find("3.8.0"), std::string::npos);
    // The compiled-in values are the ones in force.
    char uid[80] = {};
    ASSERT_EQ(DK_Get_String_Config_Value(IMPLEMENTATION_CLASS_UID, sizeof uid, uid), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(uid, ImplementationClassUID());
    int port = 0;
    ASSERT_EQ(DK_Get_Int_Config_Value(TCPIP_LISTEN_PORT, &port), DK_NORMAL_COMPLETION);
    EXPECT_EQ(port, 104);
}

}  // namespace korvia::objects::test
