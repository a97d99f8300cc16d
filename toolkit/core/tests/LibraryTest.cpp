#include "ToolkitFixture.h"

#include "GlobalState.h"
#include "Library.h"
#include "korvia/test/ScopedEnv.h"

#include <cstdlib>
#include <cstring>

using namespace dicora::test;

namespace {

DK_Dict_Source g_badDictionary = {"Another Toolkit, Version 1.0, Jan 1 2000", nullptr};
DK_Dict_Source* badDictionary() { return &g_badDictionary; }

DkConfigRecord* unversionedConfiguration() {
    DkConfigRecord* record = testConfiguration();
    record->version = nullptr;
    return record;
}

DkConfigRecord* wrongVersionConfiguration() {
    DkConfigRecord* record = testConfiguration();
    static std::string wrong = std::string(DK_VERSION_TEXT).substr(0, std::strlen(DK_VERSION_TEXT) - 1) + "9";
    record->version = wrong.c_str();
    return record;
}

class Library : public ToolkitTest {};

TEST_F(Library, CallsBeforeStartUpReturnNotInitialized) {
    int id = 0, value = 0;
    char buffer[32];
    uint32_t a, b;
    EXPECT_EQ(DK_Register_Application(&id, "AE"), DK_LIBRARY_NOT_INITIALIZED);
    EXPECT_EQ(DK_Get_Int_Config_Value(LOG_FILE_SIZE, &value), DK_LIBRARY_NOT_INITIALIZED);
    EXPECT_EQ(DK_Get_Version_String(sizeof buffer, buffer), DK_LIBRARY_NOT_INITIALIZED);
    EXPECT_EQ(DK_Report_Memory(&a, &b), DK_LIBRARY_NOT_INITIALIZED);
    EXPECT_EQ(DK_Get_Tag_Info(0x00100010, buffer, sizeof buffer), DK_LIBRARY_NOT_INITIALIZED);
    EXPECT_EQ(DK_Library_Reset(), DK_LIBRARY_NOT_INITIALIZED);
    EXPECT_EQ(DK_Library_Release(), DK_LIBRARY_NOT_INITIALIZED);
}

TEST_F(Library, StartsOnceResetsAndReleases) {
    start();
    EXPECT_EQ(DK_Library_Initialization(testConfiguration, DicoraBuiltinDictionary, nullptr),
              DK_LIBRARY_ALREADY_INITIALIZED);
    EXPECT_EQ(DK_Set_QuenwickINI("x.ini"), DK_LIBRARY_ALREADY_INITIALIZED);
    int id = 0;
    ASSERT_EQ(DK_Register_Application(&id, "FIRST"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Library_Reset(), DK_NORMAL_COMPLETION);
    int again = 0;
    ASSERT_EQ(DK_Register_Application(&again, "FIRST"), DK_NORMAL_COMPLETION) << "reset forgets applications";
    EXPECT_EQ(again, 1001);
    EXPECT_EQ(DK_Library_Release(), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Register_Application(&id, "FIRST"), DK_LIBRARY_NOT_INITIALIZED);
    start();
}

TEST_F(Library, FirstRegistrationAlsoRegistersTheEchoApplication) {
    start();
    int id = 0;
    ASSERT_EQ(DK_Register_Application(&id, "KORVIA"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(id, 1001);
    EXPECT_EQ(dicora::S.echoApplicationId, 1000);
    EXPECT_EQ(DK_Register_Application(&id, "QUENWICK_ECHO"), DK_ALREADY_REGISTERED);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(DK_Register_Application(&id, "KORVIA"), DK_ALREADY_REGISTERED);
    EXPECT_EQ(DK_Register_Application(&id, "ABCDEFGHIJKLMNOP"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Register_Application(&id, "ABCDEFGHIJKLMNOPQ"), DK_INVALID_TITLE_LENGTH);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(DK_Register_Application(&id, ""), DK_INVALID_TITLE_LENGTH);
    EXPECT_EQ(DK_Register_Application(nullptr, "X"), DK_NULL_POINTER_PARM);
}

TEST_F(Library, VersionChecksOfTheCallersRecords) {
    EXPECT_EQ(DK_Library_Initialization(wrongVersionConfiguration, DicoraBuiltinDictionary, nullptr),
              DK_INVALID_VERSION);
    int value;
    EXPECT_EQ(DK_Get_Int_Config_Value(LOG_FILE_SIZE, &value), DK_LIBRARY_NOT_INITIALIZED);
    ASSERT_EQ(DK_Library_Initialization(unversionedConfiguration, DicoraBuiltinDictionary, nullptr),
              DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Library_Release(), DK_NORMAL_COMPLETION);
    // a bad dictionary after a good configuration leaves the library started
    EXPECT_EQ(DK_Library_Initialization(testConfiguration, badDictionary, nullptr), DK_INVALID_VERSION);
    EXPECT_EQ(DK_Library_Initialization(testConfiguration, DicoraBuiltinDictionary, nullptr),
              DK_LIBRARY_ALREADY_INITIALIZED);
}

TEST_F(Library, DictionaryFunctionSetsMemoryAccess) {
    start();
    char text[8];
    ASSERT_EQ(DK_Get_String_Config_Value(DICTIONARY_ACCESS, sizeof text, text), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(text, "Memory");
}

TEST_F(Library, VersionString) {
    start();
    char buffer[10];
    EXPECT_EQ(DK_Get_Version_String(9, buffer), DK_BUFFER_TOO_SMALL);
    ASSERT_EQ(DK_Get_Version_String(10, buffer), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(buffer, "3.8.0 IB2");
    EXPECT_EQ(DK_Get_Version_String(10, nullptr), DK_NULL_POINTER_PARM);
    EXPECT_STREQ(dicora::DKI_VersionText(), DK_VERSION_TEXT);
}

TEST_F(Library, NoQuenwickIniAnywhereGivesIniNotFound) {
    setenv("PATH", dir().c_str(), 1);
    EXPECT_EQ(DK_Library_Initialization(nullptr, nullptr, nullptr), DK_INI_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(dir() / "quenwick.log"));
    setenv("QUENWICK_INI", "/nonexistent/quenwick.ini", 1);
    EXPECT_EQ(DK_Library_Initialization(nullptr, nullptr, nullptr), DK_INI_FILE_NOT_FOUND);
    unsetenv("QUENWICK_INI");
    ASSERT_EQ(DK_Set_QuenwickINI("$(KORVIA_NO_SUCH_VARIABLE)/quenwick.ini"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Library_Initialization(nullptr, nullptr, nullptr), DK_INI_FILE_NOT_FOUND);
}

TEST_F(Library, OverrideLineIsLoggedAtStartUpOnly) {
    korvia::test::ScopedEnv bypass("DKT_MALLOC", "");
    start();
    ASSERT_EQ(DK_Set_Log_Destination(2, DK_LOG_DEST_FILE), DK_NORMAL_COMPLETION);
    EXPECT_TRUE(dicora::S.mallocOverride);
    EXPECT_EQ(DK_Library_Reset(), DK_NORMAL_COMPLETION);
    EXPECT_FALSE(dicora::S.mallocOverride) << "a reset goes back to the pools";
}

TEST_F(Library, SavesTheLockListWhenAsked) {
    setenv("SAVE_SEMAPHORES", "1", 1);
    start();
    unsetenv("SAVE_SEMAPHORES");
    std::string list = readFile(dir() / "semaphores");
    EXPECT_NE(list.find(" S.mallocSemaphore\n"), std::string::npos);
    EXPECT_NE(list.find(" S.SetupTableSemaphore\n"), std::string::npos);
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 61);
    EXPECT_EQ(list.rfind("0x", 0), 0u);
}

TEST_F(Library, BoundaryTurnsAnExceptionIntoSystemError) {
    start();
    DK_STATUS status = dicora::DKI_Boundary("Test", []() -> DK_STATUS { throw std::runtime_error("boom"); });
    EXPECT_EQ(status, DK_SYSTEM_ERROR);
}

} // namespace

namespace {

DkConfigRecord* traceConfiguration() {
    DkConfigRecord* record = testConfiguration();
    record->logDestination[8] = DK_LOG_DEST_FILE; // T6
    record->LOG_FILE_SIZE = 30720;                 // the whole dump without wrapping
    return record;
}

TEST_F(Library, ConfigurationIsLoggedWhenT6HasADestination) {
    ASSERT_EQ(DK_Library_Initialization(traceConfiguration, DicoraBuiltinDictionary, nullptr), DK_NORMAL_COMPLETION);
    std::string log = readFile(g_logPath);
    for (const char* line : {" T6: === QUENWICK_INI ===", " T6: |  LOG_FILE_BACKUP = No", " T6: [ASSOC_PARMS]",
                             " T6: |  PDU_MAXIMUM_LENGTH = 64234", " T6: |  LARGE_DATA_STORE = M",
                             " T6: |  STANDARD_ECHO = 0079", " T6: [0079]", " T6: |  COMMAND_2 = C_ECHO_RQ",
                             " T6: |  COMMAND_3 = C_ECHO_RSP", " T6: |  SOP_CLASS_1 = 0002",
                             " T6: |  NUMBER_OF_ITEMS_SUPPORTED = 522", " T6: |  T6_MESSAGE = File"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    ASSERT_EQ(DK_Library_Reset(), DK_NORMAL_COMPLETION);
}

TEST_F(Library, NoConfigurationLinesWithT6Off) {
    start();
    EXPECT_EQ(readFile(g_logPath).find("QUENWICK_INI"), std::string::npos);
}

} // namespace
