/*
 * Checks how text tables are parsed, found on disk and completed from the 1033 table. The tests
 * write small tables into a temporary root, load them by module name and language number, and
 * compare single texts, so they need no installed resources.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/TextResources.h"
#include "korvia/test/TempRoot.h"

using namespace korvia::platform;

namespace {
void Write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test loads it.
    std::ofstream(path, std::ios::binary) << text;
}
}  // namespace

TEST(TextResources, ALanguageFallsBackTo1033PerText) {
    korvia::test::TempRoot root;
    auto resources = root.path() / "resources";
    Write(resources / "1033" / "sitebase.txt", "# English\n140\tDICOM server\n141\tdisk manager\n142\tdatabase monitor\n");
    // Has no 142, which forces the fallback for that one text, and ends a line in \r\n, of which
    // nothing may stay in text 141.
    Write(resources / "2052" / "sitebase.txt", "140\tDICOM \xe6\x9c\x8d\xe5\x8a\xa1\xe5\x99\xa8\n141\t\xe7\xa3\x81\xe7\x9b\x98\xe7\xae\xa1\xe7\x90\x86\xe5\x99\xa8\r\n");

    auto chinese = TextTable::LoadFrom(resources, "sitebase", 2052);
    EXPECT_EQ(chinese.Text(140), "DICOM \xe6\x9c\x8d\xe5\x8a\xa1\xe5\x99\xa8");
    EXPECT_EQ(chinese.Text(141), "\xe7\xa3\x81\xe7\x9b\x98\xe7\xae\xa1\xe7\x90\x86\xe5\x99\xa8");
    EXPECT_EQ(chinese.Text(142), "database monitor");  // from 1033
    EXPECT_EQ(chinese.Find(143), std::nullopt);
    // Find tells a missing text from an empty one; Text gives an empty string for it.
    EXPECT_EQ(chinese.Text(143), "");

    auto missing = TextTable::LoadFrom(resources, "sitebase", 1031);  // no German table at all
    EXPECT_EQ(missing.Text(140), "DICOM server");
    EXPECT_EQ(TextTable::LoadFrom(resources, "nomodule", 1033).Find(140), std::nullopt);
}

TEST(TextResources, EscapesAndBadLines) {
    int bad = 0;
    auto texts = ParseTextTable("1\tline one\\nline two\\tend\\\\\n\n# comment\nx\tnot a number\n2 no tab\n3\tbad \\q\n"
                                "4\t\n4294967295\tlast",
                                &bad);
    EXPECT_EQ(texts.at(1), "line one\nline two\tend\\");
    EXPECT_EQ(texts.at(4), "");
    // The largest 32-bit unsigned number is a valid key, and the last line counts without a
    // newline at its end.
    EXPECT_EQ(texts.at(4294967295u), "last");
    EXPECT_EQ(texts.size(), 3u);
    // The three are the key "x", the line without a tab and the unknown escape \q. The blank line
    // and the comment are not counted.
    EXPECT_EQ(bad, 3);
}

TEST(TextResources, LoadReadsTheShareFolder) {
    korvia::test::TempRoot root;
    Write(root.path() / "install" / "share" / "korvia" / "resources" / "1033" / "viewer.txt", "61449\tRun now?\n");
    // Copied into a string, because setenv may invalidate the pointer that getenv returned.
    std::string old = std::getenv("KORVIA_INSTALL_DIR") ? std::getenv("KORVIA_INSTALL_DIR") : "";
    ::setenv("KORVIA_INSTALL_DIR", (root.path() / "install").c_str(), 1);
    // Asks for 2052 where just 1033 exists, so the fallback is covered on this path too.
    EXPECT_EQ(TextTable::Load("viewer", 2052).Text(61449), "Run now?");
    if (old.empty()) ::unsetenv("KORVIA_INSTALL_DIR");
    else ::setenv("KORVIA_INSTALL_DIR", old.c_str(), 1);
}
