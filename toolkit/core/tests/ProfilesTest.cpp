#include "ToolkitFixture.h"

#include "GlobalState.h"
#include "Profiles.h"
#include "Services.h"

#include <cstdio>
#include <cstring>

using namespace dicora;
using namespace dicora::test;

namespace {

class Profiles : public ToolkitTest {
protected:
    // Writes quenwick.ini naming the three profiles, with extra [Dicora3] lines.
    void writeIni(const std::string& extra = "") {
        writeFile(dir() / "quenwick.ini", "[Dicora3]\nDICORA_3_PROFILE = " + (dir() / "dicora.pro").string() +
                                              "\nDICORA_3_SERVICES = " + (dir() / "dicora.srv").string() +
                                              "\nDICORA_3_APPLICATIONS = " + (dir() / "dicora.app").string() +
                                              "\nLOG_FILE = " + (dir() / "quenwick.log").string() + "\n" + extra);
    }
    void writeProfiles(const std::string& pro, const std::string& srv = kServices, const std::string& app = "") {
        writeFile(dir() / "dicora.pro", pro);
        writeFile(dir() / "dicora.srv", srv);
        writeFile(dir() / "dicora.app", app);
    }
    DK_STATUS startFromFiles() { return DK_Library_Initialization(nullptr, nullptr, nullptr); }
    std::string log() { return readFile(dir() / "quenwick.log"); }

    static inline const std::string kServices =
        "[SERVICE_TABLE]\nNUMBER_OF_SERVICES_SUPPORTED = 1\nSTANDARD_ECHO = 0079\n"
        "[0079]\nNAME = STANDARD_ECHO\nUID = 1.2.840.10008.1.1\nTYPE = BASE\nCOMMAND_1 = C_ECHO_RQ\n"
        "COMMAND_2 = C_ECHO_RSP\n[ITEM_TABLE]\nNUMBER_OF_ITEMS_SUPPORTED = 1\nREF_SOP = 1\n";
};

TEST_F(Profiles, LineFormat) {
    std::string longValue(310, 'v');
    writeFile(dir() / "lines.txt", "# comment only\n   \n[Sec tion]\n  KEY1 = value with blanks  # note\n"
                                   "KEY2,,== x\tyz\nKEY3\n" + std::string("LONG ") + longValue + "\n");
    FILE* f = std::fopen((dir() / "lines.txt").c_str(), "r");
    ASSERT_TRUE(f);
    ProfileLine line;
    ASSERT_EQ(DKI_ReadProfileLine(f, line, 400), LineResult::Key);
    EXPECT_EQ(line.section, "Sec tion");
    EXPECT_TRUE(line.newSection);
    EXPECT_EQ(line.key, "KEY1");
    EXPECT_EQ(line.value, "value with blanks");
    ASSERT_EQ(DKI_ReadProfileLine(f, line, 400), LineResult::Key);
    EXPECT_FALSE(line.newSection);
    EXPECT_EQ(line.key, "KEY2");
    EXPECT_EQ(line.value, "xyz") << "control characters are removed";
    ASSERT_EQ(DKI_ReadProfileLine(f, line, 400), LineResult::Key);
    EXPECT_EQ(line.key, "KEY3");
    EXPECT_EQ(line.value, "");
    // a 315-character line is read as a 298-character piece and a line of its own
    ASSERT_EQ(DKI_ReadProfileLine(f, line, 400), LineResult::Key);
    EXPECT_EQ(line.key, "LONG");
    EXPECT_EQ(line.value.size(), 298u - 5u);
    ASSERT_EQ(DKI_ReadProfileLine(f, line, 400), LineResult::Key);
    EXPECT_EQ(line.key, std::string(17, 'v'));
    EXPECT_EQ(DKI_ReadProfileLine(f, line, 400), LineResult::End);
    std::fclose(f);
}

TEST_F(Profiles, ValueOverItsLimitFailsTheReading) {
    writeFile(dir() / "long.txt", "[ITEM_TABLE]\nX = " + std::string(80, 'a') + "\n");
    FILE* f = std::fopen((dir() / "long.txt").c_str(), "r");
    ProfileLine line;
    EXPECT_EQ(DKI_ReadProfileLine(f, line, kApplicationsValueLimit), LineResult::Failed);
    std::fclose(f);
}

TEST_F(Profiles, EnvironmentReferences) {
    setenv("DK_TEST_DIR", "/data/dk", 1);
    std::string out;
    EXPECT_TRUE(DKI_ExpandEnvReference("$(DK_TEST_DIR)/dicora3.dct", 260, out));
    EXPECT_EQ(out, "/data/dk/dicora3.dct");
    EXPECT_TRUE(DKI_ExpandEnvReference("%DK_TEST_DIR%/x", 260, out));
    EXPECT_EQ(out, "/data/dk/x");
    EXPECT_FALSE(DKI_ExpandEnvReference("$(DK_TEST_DIR)/a/$(DK_TEST_DIR)", 260, out)) << "two references";
    EXPECT_FALSE(DKI_ExpandEnvReference("$(DK_NOT_SET_ANYWHERE)/x", 260, out));
    setenv("DK_TEST_DIR", std::string(259, 'd').c_str(), 1);
    EXPECT_FALSE(DKI_ExpandEnvReference("$(DK_TEST_DIR)/x", 260, out)) << "longer than 260";
}

TEST_F(Profiles, IntBoolAndLongValueRules) {
    int32_t v = 7;
    EXPECT_TRUE(DKI_ParseIntValue("0", false, &v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(DKI_ParseIntValue("00", false, &v)) << "two zeros are refused";
    EXPECT_FALSE(DKI_ParseIntValue("", false, &v));
    EXPECT_FALSE(DKI_ParseIntValue("-1", false, &v));
    EXPECT_TRUE(DKI_ParseIntValue("-1", true, &v));
    EXPECT_FALSE(DKI_ParseIntValue("-2", true, &v));
    EXPECT_FALSE(DKI_ParseIntValue("12a", false, &v));
    EXPECT_TRUE(DKI_ParseLongValue("", &v));
    EXPECT_EQ(v, 0);
    for (const char* on : {"TRUE", "on", "Yes", "1"}) {
        EXPECT_TRUE(DKI_ParseBoolValue(on, &v));
        EXPECT_EQ(v, 1) << on;
    }
    EXPECT_FALSE(DKI_ParseBoolValue("2", &v));
}

TEST_F(Profiles, StartsFromTheFilesWithTheirValuesAndWarnings) {
    writeIni("LOG_FILE_LINE_LENGTH = 254\nLOG_FILE_SIZE = 5\nT2_MESSAGE = File, Screen\nT3_MESSAGE = Loud Noise\nWARNING_MESSAGE = FILE\n");
    writeProfiles("KEY_BEFORE_SECTION = 1\n"
                  "[ASSOC_PARMS]\nPDU_MAXIMUM_LENGTH = 16385\nIMPLICIT_LITTLE_ENDIAN_SYNTAX =\n"
                  "EXPLICIT_BIG_ENDIAN_SYNTAX = none\nEXPLICIT_LITTLE_ENDIAN_SYNTAX = 1.2.840.10008.1.2.1\n"
                  "NOT_A_KEY = 3\n"
                  "[DUL_PARMS]\nARTIM_TIMEOUT = 00\nCONNECT_TIMEOUT = 0\n"
                  "[MESSAGE_PARMS]\nDEFLATE_COMPRESSION_LEVEL = -1\nWORK_BUFFER_SIZE = 30001\n"
                  "LARGE_DATA_STORE = file\nUNKNOWN_VR_CODE = XX\n"
                  "[TRANSPORT_PARMS]\nIP_TYPE = ipv6\n");
    setenv("QUENWICK_INI", (dir() / "quenwick.ini").c_str(), 1);
    ASSERT_EQ(startFromFiles(), DK_DICTIONARY_FILE_ERROR) << "started, but ./dicora3.dct is not there";
    int i = 0;
    long l = 0;
    char text[64];
    DK_Get_Long_Config_Value(PDU_MAXIMUM_LENGTH, &l);
    EXPECT_EQ(l, 16386);
    DK_Get_Int_Config_Value(LOG_FILE_SIZE, &i);
    EXPECT_EQ(i, 10);
    DK_Get_Int_Config_Value(ARTIM_TIMEOUT, &i);
    EXPECT_EQ(i, 30) << "two zeros keep the default";
    DK_Get_Int_Config_Value(CONNECT_TIMEOUT, &i);
    EXPECT_EQ(i, 0);
    DK_Get_Int_Config_Value(DEFLATE_COMPRESSION_LEVEL, &i);
    EXPECT_EQ(i, -1);
    DK_Get_Int_Config_Value(WORK_BUFFER_SIZE, &i);
    EXPECT_EQ(i, 30002) << "the file raises an odd size";
    DK_Get_Log_Destination(4, &i);
    EXPECT_EQ(i, DK_LOG_DEST_FILE | DK_LOG_DEST_SCREEN);
    DK_Get_Log_Destination(5, &i);
    EXPECT_EQ(i, DK_LOG_DEST_OFF) << "unknown words keep the mask";
    DK_Get_String_Config_Value(IMPLICIT_LITTLE_ENDIAN_SYNTAX, sizeof text, text);
    EXPECT_STREQ(text, "1.2.840.10008.1.2");
    DK_Get_String_Config_Value(EXPLICIT_BIG_ENDIAN_SYNTAX, sizeof text, text);
    EXPECT_STREQ(text, "");
    DK_Get_String_Config_Value(LARGE_DATA_STORE, sizeof text, text);
    EXPECT_STREQ(text, "File");
    DK_Get_String_Config_Value(UNKNOWN_VR_CODE, sizeof text, text);
    EXPECT_STREQ(text, "UN");
    DK_Get_String_Config_Value(IP_TYPE, sizeof text, text);
    EXPECT_STREQ(text, "IPV6");
    DK_Get_String_Config_Value(DICTIONARY_ACCESS, sizeof text, text);
    EXPECT_STREQ(text, "Memory");
    DKlog(DKLOG_WARNING, "flush");
    std::string written = log();
    EXPECT_EQ(written.find("KEY_BEFORE_SECTION"), std::string::npos);
    EXPECT_EQ(written.find("Loud"), std::string::npos) << "warnings of the ini stage are discarded";
    EXPECT_NE(written.find("Ignoring invalid option NOT_A_KEY in [ASSOC_PARMS] section of dicora.pro file"),
              std::string::npos);
    EXPECT_NE(written.find("|  <none> invalid for implicit little endian"), std::string::npos);
    EXPECT_NE(written.find("Invalid: \"ARTIM_TIMEOUT = 00\" - Using Default"), std::string::npos);
    EXPECT_NE(written.find("Invalid UNKNOWN_VR_CODE value: XX, must be OB or UN"), std::string::npos);
}

TEST_F(Profiles, MissingDictionaryFileFailsAfterStarting) {
    writeIni();
    writeProfiles("[MESSAGE_PARMS]\nDICTIONARY_FILE = " + (dir() / "none.dct").string() + "\n");
    ASSERT_EQ(DK_Set_QuenwickINI((dir() / "quenwick.ini").c_str()), DK_NORMAL_COMPLETION);
    EXPECT_EQ(startFromFiles(), DK_DICTIONARY_FILE_ERROR);
    EXPECT_EQ(startFromFiles(), DK_LIBRARY_ALREADY_INITIALIZED);
}

TEST_F(Profiles, QuenwickIniPrecedence) {
    writeProfiles("[MESSAGE_PARMS]\nDICTIONARY_FILE = " + (dir() / "none.dct").string() + "\n");
    writeIni("LOG_FILE_SIZE = 111\n");
    std::filesystem::create_directory(dir() / "other");
    writeFile(dir() / "other" / "quenwick.ini", readFile(dir() / "quenwick.ini") + "LOG_FILE_SIZE = 222\n");
    std::filesystem::create_directory(dir() / "bin");
    writeFile(dir() / "bin" / "quenwick.ini", readFile(dir() / "quenwick.ini") + "LOG_FILE_SIZE = 333\n");
    auto sizeAfterStart = [&] {
        DK_Library_Initialization(nullptr, nullptr, nullptr);
        int size = 0;
        DK_Get_Int_Config_Value(LOG_FILE_SIZE, &size);
        DK_Library_Release();
        return size;
    };
    setenv("PATH", (dir() / "bin").c_str(), 1);
    ASSERT_EQ(DK_Set_QuenwickINI((dir() / "other" / "quenwick.ini").c_str()), DK_NORMAL_COMPLETION);
    setenv("QUENWICK_INI", (dir() / "bin" / "quenwick.ini").c_str(), 1);
    EXPECT_EQ(sizeAfterStart(), 222) << "the kept path comes first";
    EXPECT_EQ(sizeAfterStart(), 333) << "release forgets the kept path; then QUENWICK_INI";
    unsetenv("QUENWICK_INI");
    EXPECT_EQ(sizeAfterStart(), 111) << "then the current folder";
    std::filesystem::remove(dir() / "quenwick.ini");
    EXPECT_EQ(sizeAfterStart(), 333) << "then the PATH";
}

TEST_F(Profiles, MissingProfileNameFailsWithConfigError) {
    writeFile(dir() / "quenwick.ini", "[Dicora3]\nLOG_FILE = " + (dir() / "quenwick.log").string() + "\n");
    EXPECT_EQ(startFromFiles(), DK_INVALID_CONFIG_PARM);
}

TEST_F(Profiles, ServicesProfileLoadsMetaMembersAndChecksEntries) {
    std::string name49(49, 'N'), name50(50, 'M');
    std::string srv = "[SERVICE_TABLE]\nNUMBER_OF_SERVICES_SUPPORTED = 1\nPRINT_META = 0600\n"
                      "[0001]\nNAME = " + name49 + "\nUID = 1.1\nTYPE = base\nCOMMAND_1 = C_STORE_RQ\n"
                      "COMMAND_2 = C_CANCEL_FIND_RQ\nCOMMAND_3 = NO_SUCH\n"
                      "[0002]\nNAME = " + name50 + "\nUID = 1.2\nTYPE = ODD\n"
                      "[0003]\nNAME = NOT_LOADED\nUID = 1.3\nTYPE = BASE\n"
                      "[0600]\nNAME = PRINT_META\nUID = 1.600\nTYPE = META\nSOP_CLASSES_INCLUDED = 2\n"
                      "SOP_CLASS_1 = 0002\nSOP_CLASS_2 = 1\n"
                      "[ITEM_TABLE]\nNUMBER_OF_ITEMS_SUPPORTED = 2\nITEM_A = 7\nREF_IMAGE_RQ_F.4-3 = 9\n";
    writeFile(dir() / "s.srv", srv);
    FILE* f = std::fopen((dir() / "s.srv").c_str(), "r");
    DkConfigRecord record;
    DKI_SetConfigDefaults(&record);
    start(); // pools and log for the reader
    ASSERT_TRUE(DKI_ReadServicesProfile(f, &record));
    std::fclose(f);
    ASSERT_EQ(record.numberOfServices, 3);
    EXPECT_EQ(record.serviceNumbers[0], 1);
    EXPECT_EQ(std::string(record.serviceNames[0]), name49);
    EXPECT_EQ(record.serviceCommands[0], 0x11);
    EXPECT_EQ(std::string(record.serviceNames[1]), name50.substr(0, 49));
    EXPECT_EQ(record.serviceTypes[1], DK_SERVICE_TYPE_BASE);
    EXPECT_EQ(record.serviceTypes[2], DK_SERVICE_TYPE_META);
    ASSERT_EQ(record.serviceIncludedCounts[2], 2);
    EXPECT_EQ(record.serviceIncluded[2][0], 2);
    EXPECT_EQ(record.serviceIncluded[2][1], 1);
    ASSERT_EQ(record.numberOfItems, 2);
    EXPECT_STREQ(record.itemNames[1], "REF_IMAGE_RQ_F.4-3");
    EXPECT_EQ(record.itemNumbers[1], 9);
}

TEST_F(Profiles, MisplacedSopClassLineFails) {
    writeFile(dir() / "s.srv", "[SERVICE_TABLE]\nA = 1\n[0001]\nNAME = A\nUID = 1\nTYPE = META\nSOP_CLASS_1 = 2\n");
    FILE* f = std::fopen((dir() / "s.srv").c_str(), "r");
    DkConfigRecord record;
    DKI_SetConfigDefaults(&record);
    start();
    EXPECT_FALSE(DKI_ReadServicesProfile(f, &record));
    std::fclose(f);
}

TEST_F(Profiles, ApplicationsProfileKeepsItsLines) {
    writeFile(dir() / "a.app", "[Remote]\nPORT_NUMBER = 104\n[List]\nSYNTAXES_SUPPORTED = 2\n"
                               "SYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\nSYNTAX_LIST_1 = Other\n");
    FILE* f = std::fopen((dir() / "a.app").c_str(), "r");
    DkConfigRecord record;
    DKI_SetConfigDefaults(&record);
    start();
    ASSERT_TRUE(DKI_ReadApplicationsProfile(f, &record));
    std::fclose(f);
    std::vector<std::string> lines;
    for (const char** p = record.applicationLines; *p; ++p) lines.emplace_back(*p);
    EXPECT_EQ(lines, (std::vector<std::string>{"[Remote]", "PORT_NUMBER", "104", "[List]", "SYNTAXES_SUPPORTED", "2",
                                               "IMPLICIT_LITTLE_ENDIAN", "SYNTAX_LIST_1", "Other"}));
}

TEST_F(Profiles, ShippedProfilesStartTheToolkit) {
    const char* install = std::getenv("KORVIA_INSTALL_DIR");
    ASSERT_TRUE(install);
    std::filesystem::path data = std::filesystem::path(install) / "share" / "korvia" / "dicora";
    for (const char* file : {"quenwick.ini", "dicora.pro", "dicora.srv", "dicora.app", "dicora3.dct"})
        std::filesystem::copy_file(data / file, dir() / file);
    ASSERT_EQ(startFromFiles(), DK_NORMAL_COMPLETION);
    char name[64];
    ASSERT_EQ(DK_Get_Dicora_Service("1.2.840.10008.5.1.4.1.1.2", name, sizeof name), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(name, "STANDARD_CT");
    ASSERT_EQ(DK_Get_Tag_Info(0x00100010, name, sizeof name), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(name, "Patient's Name");
    EXPECT_EQ(S.serviceCount, 256);
    EXPECT_EQ(DKI_GetItemNumber("XRAY_GEOMETRY"), 522);
}

} // namespace
