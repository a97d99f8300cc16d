#include "korvia/holoorder/Cabinet.h"

#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace korvia::holoorder;
namespace fs = std::filesystem;

TEST(OrderCabinet, PacksTheFilesUnderTheirOwnNames) {
    if (!korvia::test::HaveTool("gcab") || !korvia::test::HaveTool("cabextract")) GTEST_SKIP() << "gcab and cabextract";
    korvia::test::TempRoot root;
    const fs::path dir = root.path();
    for (const char* name : {"A1B-2CDE.LUT", "A1B-2CDE.vox", "A1B-2CDE.jpg", "image 1.dcm"})
        std::ofstream(dir / name, std::ios::binary) << std::string(5000, name[0]) << name;
    OrderCabinet cab((dir / "A1B-2CDE.cab").string());
    EXPECT_EQ(cab.FinishCAB(), "");  // nothing added yet
    for (const char* name : {"A1B-2CDE.LUT", "A1B-2CDE.vox", "A1B-2CDE.jpg", "image 1.dcm"})
        ASSERT_TRUE(cab.AddFileToCAB((dir / name).string()));
    EXPECT_EQ(cab.FinishCAB(), "A1B-2CDE.cab");
    const std::string cabinet = (dir / "A1B-2CDE.cab").string();
    std::string listing = korvia::test::ToolOutput("gcab -t '" + cabinet + "'");
    for (const char* name : {"A1B-2CDE.LUT", "A1B-2CDE.vox", "A1B-2CDE.jpg", "image 1.dcm"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    listing = korvia::test::ToolOutput("cabextract -l '" + cabinet + "'");
    EXPECT_NE(listing.find("All done, no errors."), std::string::npos) << listing;
    EXPECT_NE(listing.find("image 1.dcm"), std::string::npos);
    fs::create_directory(dir / "out");
    EXPECT_EQ(korvia::test::RunTool("cabextract -q -d '" + (dir / "out").string() + "' '" + cabinet + "'"), 0);
    EXPECT_EQ(fs::file_size(dir / "out" / "image 1.dcm"), fs::file_size(dir / "image 1.dcm"));
}

TEST(OrderCabinet, ALostEntryIsNotReportedAsACabinet) {
    korvia::test::TempRoot root;
    std::ofstream(root.path() / "a.LUT") << "table";
    OrderCabinet cab((root.path() / "X.cab").string());
    EXPECT_TRUE(cab.AddFileToCAB((root.path() / "a.LUT").string()));
    EXPECT_FALSE(cab.AddFileToCAB((root.path() / "gone.dcm").string()));
    EXPECT_FALSE(cab.AddFileToCAB((root.path() / "a.LUT").string()));
    EXPECT_EQ(cab.FinishCAB(), "");
    EXPECT_FALSE(fs::exists(root.path() / "X.cab"));

    OrderCabinet cleaned((root.path() / "Y.cab").string());
    EXPECT_TRUE(cleaned.AddFileToCAB((root.path() / "a.LUT").string()));
    cleaned.CleanCAB();
    EXPECT_EQ(cleaned.FinishCAB(), "");
    EXPECT_FALSE(fs::exists(root.path() / "Y.cab"));
}
