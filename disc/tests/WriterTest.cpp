// The ISO burner writing to an image file (a "stdio:" drive), read back with xorriso and
// isoinfo; the speed table; the package checks; removing the burned package.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Burner.h"
#include "korvia/disc/test/Language.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/disc/test/IsoImage.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace {

using namespace korvia::disc;
namespace fs = std::filesystem;

// Global because the progress callback is a plain function that receives nothing but the report,
// so it has no way to reach the fixture.
std::vector<PROGRESSBARINFO> g_steps;
// 0 answers No and 1 answers Yes. SetUp does not reset it, so a test that changes it has to put 0
// back for the next one.
int g_answer = 0;
void Record(PROGRESSBARINFO* info) {
    // The answer travels back to the burner in nPosition of the same structure. It is written
    // before the copy is stored, so the recorded step contains it too.
    if (info->strCommand == kProgressAsk) info->nPosition = g_answer;
    g_steps.push_back(*info);
}
int Questions() {
    int n = 0;
    for (const auto& s : g_steps) n += s.strCommand == kProgressAsk;
    return n;
}

class Writer : public ::testing::Test {
protected:
    // Prepares a small package and a burner set-up whose drive is an image file, so Burn runs
    // through without hardware.
    void SetUp() override {
        g_steps.clear();
        package_ = root_.path() / "export/DISC";
        fs::create_directories(package_ / "DICOM/PA000000");
        std::ofstream(package_ / "DICOMDIR") << std::string(5000, 'd');
        // At 2048 bytes a sector, 300000 bytes fill 146 sectors and part of a 147th. Reading the
        // file back therefore also checks the partly filled end.
        std::ofstream(package_ / "DICOM/PA000000/IM000000") << std::string(300000, 'i');
        std::ofstream(package_ / "A rather long file name for Joliet.txt") << "joliet";
        image_ = root_.path() / "disc.iso";
        // The device list belongs to the class and not to one burner, so it is set anew here after
        // tests that replaced it.
        CCDRecordBurner::SetDevices({"stdio:" + image_.string()});
        // The first 32 characters end within the last long word, "KORVIA EXPORT OF A VERY LONG
        // DIS", and the blanks become underscores on the disc.
        init_.strDiscName = "KORVIA EXPORT OF A VERY LONG DISC NAME BEYOND THIRTY TWO";
        init_.strWriteSpeed = "16x";
        // These three are on by default and are switched off here, so that a test turns on only
        // what it checks.
        init_.bTestWrite = false;
        init_.bEjectAfter = false;
        init_.bBeepAfter = false;
        init_.pfnProgress = Record;
        init_.vPackages.push_back({package_.string(), "DICOMDIR (Legacy)", "{BAD61C22-D893-453a-BB09-B1AA7F71D692}"});
    }
    korvia::test::TempRoot root_;
    fs::path package_, image_;
    CDBURNERINIT init_;
};

TEST_F(Writer, WritesAnIsoImageWithJolietNamesAndTheSuitesIdentity) {
    if (!korvia::disc::test::CanReadIso()) GTEST_SKIP() << "xorriso is not installed";
    CCDRecordBurner burner;
    burner.Initialize(&init_);
    ASSERT_EQ(burner.Burn(), 0) << burner.LastMessage();
    ASSERT_TRUE(fs::exists(image_));
    std::string info = korvia::disc::test::IsoVolumeInfo(image_);
    // The label cut to the 32 characters of the ISO volume identifier, in its d-characters.
    EXPECT_NE(info.find("Volume Id    : KORVIA_EXPORT_OF_A_VERY_LONG_DIS\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Publisher Id : QUENWICK KORVIA"), std::string::npos) << info;
    EXPECT_NE(info.find("App Id       : KORVIA WORKSTATION"), std::string::npos) << info;
    auto paths = korvia::disc::test::IsoPaths(image_);
    EXPECT_TRUE(paths.count("/DICOM/PA000000/IM000000")) << korvia::disc::test::Listing(paths);
    EXPECT_TRUE(paths.count("/DICOMDIR"));
    if (korvia::test::HaveTool("isoinfo")) {
        // -J lists the Joliet tree, where the name keeps its blanks and lower case. Plain ISO 9660
        // names allow neither.
        std::string joliet = korvia::test::ToolOutput("isoinfo -J -f -i '" + image_.string() + "'");
        EXPECT_NE(joliet.find("/A rather long file name for Joliet.txt"), std::string::npos) << joliet;
        // -R uses the Rock Ridge names, which carry no version suffix, so the path can be given as
        // it was in the package. -x writes the file's content to the output.
        std::string content = korvia::test::ToolOutput("isoinfo -R -x /DICOM/PA000000/IM000000 -i '" + image_.string() + "'");
        // Compared inside EXPECT_TRUE so that a failure prints the size and not 300000 characters.
        EXPECT_TRUE(content == std::string(300000, 'i')) << content.size();
    }
    // Fifteen steps without test write, the last one at 100 %.
    ASSERT_FALSE(g_steps.empty());
    EXPECT_EQ(g_steps.back().nPosition, 100);
    EXPECT_EQ(g_steps.back().strMessage, BurnerText(6034));
}

TEST_F(Writer, PackageChecksAndMissingDrivesFail) {
    CCDRecordBurner burner;
    // The same package twice is already too many: the burner takes exactly one, and entries are
    // counted without looking for duplicates.
    init_.vPackages.push_back(init_.vPackages.front());
    burner.Initialize(&init_);
    EXPECT_EQ(burner.Burn(), 1);
    EXPECT_EQ(burner.LastMessage(), "Found too many directories as sources for files for recording");
    init_.vPackages.clear();
    burner.Initialize(&init_);
    EXPECT_EQ(burner.Burn(), 1);
    EXPECT_EQ(burner.LastMessage(), "Could not find any files prepared for recording");
    // The package list is still empty, yet the message is now the one about drives, so drives are
    // looked for before packages.
    CCDRecordBurner::SetDevices({});
    EXPECT_EQ(burner.Burn(), 1);
    EXPECT_EQ(burner.LastMessage(), BurnerText(6011));
    CDBURNERINFO info;
    burner.GetInfo(&info);
    EXPECT_EQ(info.strId, "{3913F558-778E-4b19-A78B-DFF7173B66AE}");
    EXPECT_EQ(info.strLastMessage, BurnerText(6011));
}

TEST_F(Writer, AFailedDriveIsFollowedByTheNextOneWhenTheUserSaysSo) {
    if (!korvia::disc::test::CanReadIso()) GTEST_SKIP() << "xorriso is not installed";
    fs::path second = root_.path() / "second.iso";
    // The folder of the first image does not exist, so that drive fails when it is opened. The
    // second one is usable.
    CCDRecordBurner::SetDevices({"stdio:" + (root_.path() / "missing/first.iso").string(), "stdio:" + second.string()});
    CCDRecordBurner burner;
    burner.Initialize(&init_);
    g_answer = 0;
    EXPECT_EQ(burner.Burn(), 1) << "No: the second drive is not tried";
    EXPECT_EQ(Questions(), 1);
    EXPECT_FALSE(fs::exists(second));
    // Starts the count of questions afresh. Burn is called again without Initialize, so a burner
    // keeps its settings after a failure.
    g_steps.clear();
    g_answer = 1;
    EXPECT_EQ(burner.Burn(), 0) << burner.LastMessage();
    EXPECT_EQ(Questions(), 1);
    EXPECT_TRUE(fs::exists(second));
    g_answer = 0;
}

TEST_F(Writer, SpeedTextsMapToTheKitsValues) {
    // Letter case does not matter. The values come from a table and not from a product: 52X is 52
    // * 176 = 9152, but 16x is 2800 and not 2816. The unlisted 18X and the empty text fall back to
    // the 6X value 706.
    const std::pair<const char*, int> cases[] = {{"1X", 176}, {"16x", 2800}, {"18X", 706}, {"6X", 706},
                                                 {"12X", 1400}, {"52X", 9152}, {"", 706}};
    for (const auto& [text, value] : cases) EXPECT_EQ(GetWriteSpeed(text), value) << text;
}

TEST_F(Writer, WriteModesAreTriedTrackSessionThenRawAndPQDiscAtOnce) {
    // The mask holds the modes a drive offers, and one of them is picked by rank, not by bit
    // value. Raw and PQ together give raw; PQ is taken when it stands alone. An empty mask gives
    // 0, no mode.
    const std::pair<int, int> cases[] = {{0, 0},
                                         {kWriteTrackAtOnce | kWriteSessionAtOnce | kWriteDiscAtOncePQ | kWriteDiscAtOnceRawPW, kWriteTrackAtOnce},
                                         {kWriteSessionAtOnce | kWriteDiscAtOnceRawPW, kWriteSessionAtOnce},
                                         {kWriteDiscAtOncePQ | kWriteDiscAtOnceRawPW, kWriteDiscAtOnceRawPW},
                                         {kWriteDiscAtOncePQ, kWriteDiscAtOncePQ}};
    for (const auto& [mask, mode] : cases) EXPECT_EQ(ChooseWriteMode(mask), mode) << mask;
}

TEST_F(Writer, ADiscOfUnknownOrTheWrongKindIsRefused) {
    // Media kind 0 goes with the CD profile and 1 with the DVD profile. A mismatch is let through
    // for a test write, but an unknown profile 0 is refused even then.
    const struct {
        int profile, mediaKind;
        bool testWrite;
        std::string problem;
    } cases[] = {
        {0, 0, false, "Could not determine inserted disc type.\r\n"},
        {0, 1, true, "Could not determine inserted disc type.\r\n"},
        {0x09, 0, false, ""},  // CD-R
        {0x11, 1, false, ""},  // DVD-R
        {0x11, 0, false, BurnerText(6038)},
        {0x09, 1, false, BurnerText(6039)},
        {0x11, 0, true, ""},
        {0xffff, 1, false, ""},  // an image file
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiscKindProblem(c.profile, c.mediaKind, c.testWrite), c.problem) << c.profile << " " << c.mediaKind;
}

TEST_F(Writer, AfterTheWriteTheSessionIsClosedAndTheDiscEjected) {
    if (!korvia::disc::test::CanReadIso()) GTEST_SKIP() << "xorriso is not installed";
    init_.bEjectAfter = true;
    CCDRecordBurner burner;
    burner.Initialize(&init_);
    ASSERT_EQ(burner.Burn(), 0) << burner.LastMessage();
    std::vector<std::string> tail;
    bool written = false;
    for (const auto& step : g_steps) {
        if (step.strMessage == BurnerText(6029)) written = true;
        // Collects from the first writing message on and folds repeats, because one step may
        // report its progress many times under the same text.
        if (written && (tail.empty() || tail.back() != step.strMessage)) tail.push_back(step.strMessage);
    }
    std::vector<std::string> expected = {BurnerText(6030), BurnerText(6034), BurnerText(6035)};
    // Guards the end() - 3 below, which would be undefined on a shorter list.
    ASSERT_GE(tail.size(), expected.size());
    // Text 6034 closes a burn without ejecting, as the first test shows. With bEjectAfter set,
    // 6035 follows it.
    EXPECT_EQ(std::vector<std::string>(tail.end() - 3, tail.end()), expected);
    EXPECT_EQ(g_steps.back().nPosition, 100);
    EXPECT_TRUE(burner.LastMessage().empty()) << burner.LastMessage();
}

TEST_F(Writer, RemovesTheBurnedPackageOnlyWhenAsked) {
    CCDRecordBurner burner;
    burner.Initialize(&init_);
    // Nothing has been burned here. RemovePackage looks at the flag and not at the outcome of a
    // burn, so the caller must call it only after success.
    burner.RemovePackage();
    EXPECT_TRUE(fs::exists(package_));
    init_.bRemovePackage = true;
    burner.Initialize(&init_);
    burner.RemovePackage();
    EXPECT_FALSE(fs::exists(package_));
}

// The language of the settings picks its table where one is installed; the texts it lacks come
// from the built-in ones.
TEST(DiscTexts, DiscWriterTakesTheTableOfTheUsersLanguage) {
    // The installed table holds 6030 alone, so 6029 has to come from the built-in texts.
    korvia::disc::test::ExpectTheTableOfTheUsersLanguage("DiscWriter", "6030\tDisc wird abgeschlossen...\n", [] {
        return BurnerText(6030) == "Disc wird abgeschlossen..." && BurnerText(6029) == "正在写入...";
    });
}

}  // namespace
