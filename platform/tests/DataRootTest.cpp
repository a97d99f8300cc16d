/*
 * Checks where the data root and its folders lie, and how registry-style keys map to paths beneath
 * it. Each test creates its own TempRoot, which DataRoot() then follows until the environment is
 * changed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyPath.h"
#include "korvia/test/TempRoot.h"

using namespace korvia::platform;

TEST(DataRoot, FoldersAreCreatedUnderTheRootWithTheirModes) {
    korvia::test::TempRoot root;
    EXPECT_EQ(DataRoot(), root.path());
    struct { Folder folder; const char* name; unsigned mode; } cases[] = {
        {Folder::Registry, "registry", 0770}, {Folder::Run, "run", 0770}, {Folder::Log, "log", 0770},
        {Folder::Images, "images", 0770},     {Folder::Db, "db", 0770},   {Folder::Profiles, "profiles", 0770},
        {Folder::Temp, "temp", 0700},
    };
    for (const auto& c : cases) {
        auto path = EnsureFolder(c.folder);
        EXPECT_EQ(path, root.path() / c.name);
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << c.name;
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
    }
}

TEST(DataRoot, TwoRootsGiveTwoNamespaces) {
    std::string first, second;
    {
        korvia::test::TempRoot a;
        first = RootNamespace();
        // The namespace must not change between calls under one root, because names of shared
        // objects are built from it.
        EXPECT_EQ(first, RootNamespace());
    }
    {
        korvia::test::TempRoot b;
        second = RootNamespace();
    }
    EXPECT_NE(first, second);
}

TEST(DataRoot, FallsBackToXdgDataHome) {
    korvia::test::TempRoot root;
    ::unsetenv("KORVIA_ROOT");
    ::setenv("XDG_DATA_HOME", "/some/where", 1);
    // With KORVIA_ROOT unset, the root is XDG_DATA_HOME with korvia appended.
    EXPECT_EQ(DataRoot(), std::filesystem::path("/some/where/korvia"));
    ::unsetenv("XDG_DATA_HOME");
}

TEST(KeyPath, KeysMapIntoTheirHiveAndNeverLeaveIt) {
    korvia::test::TempRoot root;
    auto reg = root.path() / "registry";
    EXPECT_EQ(KeyFolder(Hive::LocalMachine, "SOFTWARE\\Korvia\\Settings"), reg / "HKLM/SOFTWARE/Korvia/Settings");
    // Leading, trailing and doubled backslashes add no empty parts to the path.
    EXPECT_EQ(KeyFolder(Hive::LocalMachine, "\\A\\\\B\\"), reg / "HKLM/A/B");
    // Escapes are the character's code in hex: a colon is 0x3A, an asterisk 0x2A.
    EXPECT_EQ(KeyFolder(Hive::LocalMachine, "Odd:Name*"), reg / "HKLM/Odd%3AName%2A");
    EXPECT_EQ(KeyFolder(Hive::CurrentUser, "X"), reg / "HKCU" / CurrentUserName() / "X");
    // A ".." kept as a path part would climb out of the hive's folder, so such keys must throw
    // instead of being cleaned up.
    for (const char* bad : {"..", "A\\..\\B", "A/./B"}) {
        EXPECT_THROW(KeyFolder(Hive::LocalMachine, bad), std::invalid_argument) << bad;
    }
}
