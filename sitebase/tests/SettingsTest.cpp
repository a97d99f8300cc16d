#include "SiteBaseTestSupport.h"

using namespace korvia;
using namespace korvia::sitebase;
using namespace korvia::sitebase::test;

TEST(Settings, MissingTextsTakeTheirDefaultOnlyWhenAskedFor) {
    korvia::test::TempRoot root;
    struct Case {
        const char* name;
        int useDefault;
        std::string expected;
    } cases[] = {
        {"Port", 1, "4006"},
        {"Port", 0, ""},
        {"port", 1, ""},  // defaults are found by the exact name
        {"AE Title", 1, ""},
        {"Log Dir", 1, ""},
        {"DB Days", 1, "1,1,1,1,1,1,1"},
        {"Marker Settings", 1, "0,0,25,25,3,1,50,50,1,-1,-1,1,-1,-1,1"},
        {"Last Update Time", 1, "12/30/1899 23:00:00"},
        {"Server Child Priority", 1, "Idle"},
        {"Install Dir", 1, platform::InstallDir().string()},
        {"Storage Dir", 1, platform::FolderPath(platform::Folder::Images).string()},
        {"No Such Value", 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetRegLocalMachineStr(c.name, c.useDefault), c.expected) << c.name;
}

TEST(Settings, StoredValuesWinAndWrongTypesCountAsMissing) {
    korvia::test::TempRoot root;
    auto key = SettingsKey();
    key.SetString("Port", "");
    key.SetDword("Gamma", 7);
    key.SetString("Highwater", "75");
    key.SetString("Receiving Compression", "%SystemRoot%", platform::ValueType::ExpandString);
    key.SetString("ae title", "STATION");
    key.SetBinary("Lowwater", std::string("\x01\x00\x00\x00", 4));
    key.SetDword("Watermark Threshold", 0xFFFFFFFF);

    EXPECT_EQ(GetRegLocalMachineStr("Port", 1), "");
    EXPECT_EQ(GetRegLocalMachineStr("Gamma", 1), "1.00");
    EXPECT_EQ(GetRegLocalMachineStr("Receiving Compression", 1), "%SystemRoot%");
    EXPECT_EQ(GetRegLocalMachineStr("AE Title", 0), "STATION");
    EXPECT_EQ(GetRegLocalMachineStr("port", 1), "");
    EXPECT_EQ(GetRegLocalMachineInt("Highwater", 1), 90);
    EXPECT_EQ(GetRegLocalMachineInt("Highwater", 0), 0);
    EXPECT_EQ(GetRegLocalMachineInt("Lowwater", 1), 80);
    EXPECT_EQ(GetRegLocalMachineInt("Watermark Threshold", 1), -1);
    EXPECT_EQ(GetRegLocalMachineInt(&key, "Gamma", 1), 7);
}

TEST(Settings, NumberDefaultsDependOnWhoOpenedTheKey) {
    korvia::test::TempRoot root;
    auto key = SettingsKey();
    struct Case {
        const char* name;
        int withKey;
        int ownKey;
    } cases[] = {
        {"Interpolation Mode", 1, 0},
        {"Refresh Local List", 1, 0},
        {"DICOM Association Timeout", 300, 300},  // 0 would end the network loops at once
        {"Maximum Connections", 10, 10},
        {"Number of new Studies between DB maintenance", 1000, 1000},
        {"Unknown Number", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetRegLocalMachineInt(&key, c.name, 1), c.withKey) << c.name;
        EXPECT_EQ(GetRegLocalMachineInt(c.name, 1), c.ownKey) << c.name;
    }
}

TEST(Settings, ReadersCreateTheKeyButNeverWriteValues) {
    korvia::test::TempRoot root;
    EXPECT_EQ(GetRegLocalMachineStr("Port", 1), "4006");
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, kSettingsKey);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->Values().empty());
}

TEST(Settings, ProgramsLieInTheInstallFoldersBin) {
    korvia::test::TempRoot root;
    SetText("Install Dir", "/opt/korvia");
    EXPECT_EQ(ProgramPath("DiskWarden.exe"), "/opt/korvia/bin/DiskWarden");
    EXPECT_EQ(ProgramPath("korvia-supervisor"), "/opt/korvia/bin/korvia-supervisor");
}
