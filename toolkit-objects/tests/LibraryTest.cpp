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

#include "ObjectTrace.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::objects::test {

namespace {

void setLoggingLevel(int value) {
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->SetDword("DICOM Logging Level", static_cast<uint32_t>(value)));
}

std::vector<int> memoryFlags() {
    std::vector<int> on;
    for (int level = 0; level < 3; ++level) {
        int flags = 0;
        EXPECT_EQ(DK_Get_Log_Destination(level, &flags), DK_NORMAL_COMPLETION);
        on.push_back((flags & DK_LOG_DEST_MEMORY) ? 1 : 0);
    }
    return on;
}

}  // namespace

TEST_F(ObjectsTest, LoggingLevelSettingChoosesTheToolkitLevelsInMemory) {
    struct Case {
        int setting;  // -1: absent
        std::vector<int> memory;
    } cases[] = {{-1, {1, 0, 0}}, {1, {1, 0, 0}}, {2, {1, 1, 0}}, {0, {1, 1, 1}}, {7, {1, 1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        if (c.setting >= 0) setLoggingLevel(c.setting);
        CDICOMLibrary library;
        start(library, ("LEVEL_" + std::to_string(c.setting + 1)).c_str());
        EXPECT_EQ(memoryFlags(), c.memory);
        DK_Library_Release();
    }
}

TEST_F(ObjectsTest, ASecondInitializeFindsTheToolkitStartedAndTheTitleTaken) {
    CDICOMLibrary first;
    // A trailing separator is not doubled.
    ASSERT_TRUE(first.Initialize((folder_.string() + "/").c_str(), "KORVIA_A"));
    EXPECT_EQ(fs::current_path(), folder_);
    CDICOMLibrary second;
    EXPECT_FALSE(second.Initialize(folder_.c_str(), "KORVIA_A"));
    EXPECT_NE(dicomLog().find("Unable to register our AE title: Application was already registered"), std::string::npos);
    // Another title gets further, to the syntax lists that exist already.
    CDICOMLibrary third;
    EXPECT_FALSE(third.Initialize(folder_.c_str(), "KORVIA_B"));
    EXPECT_NE(dicomLog().find("Unable to read load an initialize default syntax lists"), std::string::npos);
    EXPECT_FALSE(third.Initialize((folder_ / "missing").c_str(), "KORVIA_C"));
    EXPECT_NE(dicomLog().find("SetCurrentDirectory failed for directory: "), std::string::npos);

    third.SetAETitle("KORVIA_B");
    EXPECT_STREQ(third.GetAETitle(), "KORVIA_B");
    third.SetAETitle("KORVIA_LONGER_B");
    EXPECT_STREQ(third.GetAETitle(), "KORVIA_LONGER_B");
}

TEST_F(ObjectsTest, ToolkitRecordsReachTheDicomLogOnlyThroughAFileDestination) {
    CDICOMLibrary library;
    start(library);
    DKlogInfo record{};
    record.message = "relayed text";
    record.typeCode = 4;
    ToolkitLogRelay(&record);
    EXPECT_EQ(dicomLog().find("relayed text"), std::string::npos);
    record.typeCode = DK_T3_MESSAGE;
    ASSERT_EQ(DK_Set_Log_Destination(2, DK_LOG_DEST_MEMORY), DK_NORMAL_COMPLETION);
    ToolkitLogRelay(&record);
    EXPECT_EQ(dicomLog().find("DKT T3: relayed text"), std::string::npos);
    ASSERT_EQ(DK_Set_Log_Destination(2, DK_LOG_DEST_MEMORY | DK_LOG_DEST_FILE), DK_NORMAL_COMPLETION);
    ToolkitLogRelay(&record);
    EXPECT_NE(dicomLog().find("DKT T3: relayed text"), std::string::npos);
    record.typeCode = DK_ERROR_MESSAGE;
    record.message = "an error";
    ToolkitLogRelay(&record);
    EXPECT_NE(dicomLog().find("DKT  E: an error"), std::string::npos);

    // The layer's own warnings wait for a verbosity of 2.
    ObjectLayerTrace(2, __FILE__, __LINE__, "[%s %s] %s", "CDICOMLibrary", "Test", "a warning");
    EXPECT_EQ(dicomLog().find("a warning"), std::string::npos);
    SetObjectLayerVerbosity(2);
    ObjectLayerTrace(2, __FILE__, __LINE__, "[%s %s] %s", "CDICOMLibrary", "Test", "a warning");
    SetObjectLayerVerbosity(1);
    EXPECT_NE(dicomLog().find("[CDICOMLibrary Test] a warning"), std::string::npos);
}

}  // namespace korvia::objects::test
