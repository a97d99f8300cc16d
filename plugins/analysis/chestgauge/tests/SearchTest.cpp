/*
 * Runs the search from the engine's parameter checks to the exported function of the loaded
 * module, together with image preparation, settings and log thresholds. Engines write their log
 * into a temporary folder, and tests count messages in it to see which checks and steps ran. A
 * model source function hands over documents by id; without one the search ends as not found. The
 * synthetic tests use one blob document for every id, so they show that the steps connect, not
 * that a chest is measured well.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChestSearch.h"
#include "SyntheticModel.h"
#include "korvia/chestgauge/CTRSearch.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/TempRoot.h"

namespace korvia::chestgauge {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Matches may overlap, since the search resumes one character after the last hit: "aa" is counted
// twice in "aaa".
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class Search : public ::testing::Test {
protected:
    // Level 3 is the lowest tested at which category 0 messages pass. The file lies in this test's
    // own temporary folder, so counts start from zero.
    ChestSettings Logged() {
        ChestSettings s;
        s.debugLevel = 3;
        s.logFile = (root_.path() / "ChestGaugeLog.txt").string();
        return s;
    }
    std::string LogText() { return ReadAll(root_.path() / "ChestGaugeLog.txt"); }

    korvia::test::TempRoot root_;
};

TEST_F(Search, EveryBadParameterIsLogged) {
    ChestSearchEngine engine(Logged(), nullptr);
    // All faults are given in one call: checking must go on after the first one, since each
    // message below is expected exactly once.
    EXPECT_EQ(engine.Search(0, -1, 0, 1, 0.0, nullptr, nullptr, nullptr, nullptr), CTR_BAD_PARAMETER);
    const std::string log = LogText();
    for (const char* message :
         {"ctrLines input parameter is NULL\n", "ratio input parameter is NULL\n",
          "detectionLevel input parameter is NULL\n", "Image width is <= 0\n", "Image height is <= 0\n",
          "Image pixelSpacing is <= 0\n", "Image pixelData is NULL\n"}) {
        EXPECT_EQ(Count(log, message), 1) << message;
    }
    EXPECT_EQ(Count(log, "nx = 0\n"), 1);
    EXPECT_EQ(Count(log, "photoInterpretation = Monochrome2\n"), 1);
}

TEST_F(Search, NullRatioAloneIsOneMessageAndNothingWritten) {
    ChestSearchEngine engine(Logged(), nullptr);
    std::vector<std::uint16_t> pixels(64 * 64, 100);
    // The 5s are markers. A bad parameter returns before any output is touched, unlike a search
    // that finds nothing, which overwrites the outputs.
    double lines[12] = {5}, level = 5;
    EXPECT_EQ(engine.Search(64, 64, 0, 1, 1.6, pixels.data(), lines, nullptr, &level), CTR_BAD_PARAMETER);
    EXPECT_EQ(Count(LogText(), "input parameter is NULL"), 1);
    EXPECT_EQ(lines[0], 5);
    EXPECT_EQ(level, 5);
}

TEST_F(Search, NoChestFoundIsNotReportedAsAMeasurement) {
    ChestSearchEngine engine(Logged(), nullptr);  // no model documents
    std::vector<std::uint16_t> pixels(200 * 200, 100);
    double lines[12], ratio = 9, level = 0;
    for (double& l : lines) l = 9;
    EXPECT_EQ(engine.Search(200, 200, 0, 1, 1.6, pixels.data(), lines, &ratio, &level), CTR_NOT_FOUND);
    // The largest double, the same value as kNoFit, so a caller that compares the level with a
    // limit cannot take it for a good fit.
    EXPECT_EQ(level, 1.7976931348623157e308);
    EXPECT_EQ(ratio, 0.0);
    for (double l : lines) EXPECT_EQ(l, 0.0);
    // a too small image is a bad parameter, not a search
    EXPECT_EQ(engine.Search(1, 200, 0, 1, 1.6, pixels.data(), lines, &ratio, &level), CTR_BAD_PARAMETER);
}

TEST(Prepare, ResamplesToTheWorkingSpacing) {
    std::vector<std::uint16_t> pixels(100 * 60);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint16_t>(1000 + i % 977);
    struct Case {
        double spacing;
        int width, height;
    };
    // Sizes are size * spacing / 1.6 with the fraction dropped: at 0.7, 100 becomes 43.75 and then
    // 43, and 60 becomes 26.25 and then 26.
    for (const Case& c : {Case{1.6, 100, 60}, Case{0.8, 50, 30}, Case{0.16, 10, 6}, Case{0.7, 43, 26}}) {
        const auto image = PrepareImage(100, 60, false, false, c.spacing, pixels.data());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width) << c.spacing;
        EXPECT_EQ(image->height, c.height) << c.spacing;
    }
    const auto same = PrepareImage(100, 60, false, false, 1.6, pixels.data());
    // At 1.6 no resampling takes place, but the smallest sample (1000) is still subtracted: index
    // 307 holds 1307 and becomes 307.
    EXPECT_EQ(same->At(7, 3), pixels[3 * 100 + 7] - 1000);
    EXPECT_FALSE(PrepareImage(1, 60, false, false, 1.6, pixels.data()));
    EXPECT_FALSE(PrepareImage(100, 60, false, false, 0.01, pixels.data()));  // under 2 working pixels
}

TEST(Prepare, Monochrome1IsInvertedAndSignedSamplesCompareSigned) {
    std::vector<std::uint16_t> pixels(16 * 16);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint16_t>(200 + i);
    pixels[5 * 16 + 5] = 20;      // darkest
    pixels[2 * 16 + 9] = 4000;    // brightest, at (9, 2)
    const auto m2 = PrepareImage(16, 16, false, false, 1.6, pixels.data());
    const auto m1 = PrepareImage(16, 16, false, true, 1.6, pixels.data());
    // MONOCHROME2 subtracts the smallest sample, so 20 becomes 0. MONOCHROME1 subtracts each
    // sample from the largest: 4000 becomes 0 and 20 becomes 3980.
    EXPECT_EQ(m2->At(5, 5), 0);
    EXPECT_EQ(m1->At(9, 2), 0);
    EXPECT_EQ(m1->At(5, 5), 3980);
    EXPECT_EQ(*std::max_element(m1->samples.begin(), m1->samples.end()), 3980);

    std::vector<std::uint16_t> signedPixels(16 * 16, 10);
    // Stored as 65506, which would be the largest sample if compared unsigned. Read as signed, -30
    // is the minimum and 10 becomes 10 + 30 = 40.
    signedPixels[0] = static_cast<std::uint16_t>(-30);  // the smallest as a signed sample
    const auto s = PrepareImage(16, 16, true, false, 1.6, signedPixels.data());
    EXPECT_EQ(s->At(0, 0), 0);
    EXPECT_EQ(s->At(3, 3), 40);
}

// All eight models are the synthetic blob model: the search runs end to end (no accuracy meant).
class SyntheticSearch : public Search {
protected:
    // Training and writing the model is done once for the suite; the source below returns a copy
    // of this string for whatever id it is asked.
    static void SetUpTestSuite() { document_ = new std::string(test::ToXml(test::TrainedBlobSpec())); }
    static void TearDownTestSuite() { delete document_; }
    static ModelSource Models() {
        return [](int) { return std::optional<std::string>(*document_); };
    }
    static inline std::string* document_ = nullptr;
};

TEST_F(SyntheticSearch, FindsLinesAndWritesNumberedPictures) {
    ChestSettings settings = Logged();
    // The trailing slash is given here because these settings do not pass through
    // ReadChestSettings, which adds it to the stored value.
    settings.dumpDir = (root_.path() / "dumps").string() + "/";
    fs::create_directories(settings.dumpDir);
    ChestSearchEngine engine(settings, Models());
    // Positive before any search, so the models are already loaded when the constructor returns.
    EXPECT_GT(engine.ExtentX(), 0);
    const WorkImage chest = test::BlobImage(240, 220, {{120, 110}}, 4.0);
    double lines[12], ratio = 0, level = 0;
    ASSERT_EQ(engine.Search(240, 220, 0, 1, 1.6, chest.samples.data(), lines, &ratio, &level), CTR_OK);
    EXPECT_LT(level, 1.0);
    EXPECT_GT(ratio, 0.0);
    // One counter numbers the pictures of an engine whatever their name, and it runs on across
    // calls: five pictures per search, so the second search starts at 6 and the log ends with 10
    // entries.
    for (const char* name : {"WholeModel_1.png", "LeftLung_2.png", "RightLung_3.png", "SearchResult_4.png",
                             "SearchResult_5.png"}) {
        EXPECT_TRUE(fs::exists(fs::path(settings.dumpDir) / name)) << name;
    }
    ASSERT_EQ(engine.Search(240, 220, 0, 1, 1.6, chest.samples.data(), lines, &ratio, &level), CTR_OK);
    EXPECT_TRUE(fs::exists(fs::path(settings.dumpDir) / "WholeModel_6.png"));
    EXPECT_EQ(Count(LogText(), "Image Dumped in "), 10);
    EXPECT_EQ(Count(LogText(), "Heart Right-Midline:\tStart = ( "), 2);
}

TEST_F(SyntheticSearch, SmallImageRuleIsUndoneForTheNextCall) {
    ChestSearchEngine engine(Logged(), Models());
    double lines[12], ratio = 0, level = 0;
    // extent 20 working pixels: a 32 x 32 image leaves room for 0.6 of the model
    const WorkImage small = test::BlobImage(32, 32, {{16, 16}});
    // The return code is left unchecked, as this call matters just for the scales it tried.
    engine.Search(32, 32, 0, 1, 1.6, small.samples.data(), lines, &ratio, &level);
    ASSERT_EQ(engine.LastChestScales().size(), 1u);
    // The usual three factors give way to a single one, 0.9 * 0.6 = 0.54, which makes the extent
    // of 20 about 10.8 working pixels.
    EXPECT_NEAR(engine.LastChestScales()[0], 0.9 * 0.6, 1e-9);
    // The settings must be back at their defaults after the call, or the large image below would
    // be searched at 0.54 alone.
    EXPECT_EQ(engine.ChestLevel().scaleFactors, (std::vector<double>{1.2, 1.0, 0.8}));
    EXPECT_EQ(engine.LungLevel().scaleFactors, (std::vector<double>{1.2, 1.0, 0.8}));
    const WorkImage large = test::BlobImage(240, 220, {{120, 110}}, 4.0);
    engine.Search(240, 220, 0, 1, 1.6, large.samples.data(), lines, &ratio, &level);
    EXPECT_EQ(engine.LastChestScales(), (std::vector<double>{1.2, 1.0, 0.8}));
}

TEST(ChestSettings, ReadFromTheKeyStore) {
    korvia::test::TempRoot root;
    // Read before the key exists, so this is the default name.
    EXPECT_EQ(ReadChestSettings().logFile, "ChestGaugeLog.txt");
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, "Software\\Halvren\\ChestGauge");
    ASSERT_TRUE(key);
    // Leading digits count and the rest is ignored, so "3x" gives 3.
    key->SetString("Debug", "3x");
    key->SetString("DumpDir", "/tmp/dumps");
    key->SetDword("DebugOut", 1);  // not a string: ignored
    const ChestSettings s = ReadChestSettings();
    EXPECT_EQ(s.debugLevel, 3);
    EXPECT_EQ(s.dumpDir, "/tmp/dumps/");
    EXPECT_FALSE(s.debugOut);
}

TEST(ChestLog, CategoryThresholds) {
    // Arguments are the category, then the debug level. Category 0 passes from 3, category 3 from
    // 1024 and category 7 from 4; for 1 and 2 just a passing level is checked.
    EXPECT_FALSE(ChestLog::Passes(0, 2));
    EXPECT_TRUE(ChestLog::Passes(0, 3));
    EXPECT_TRUE(ChestLog::Passes(1, 2));
    EXPECT_TRUE(ChestLog::Passes(2, 1));
    EXPECT_FALSE(ChestLog::Passes(3, 1023));
    EXPECT_TRUE(ChestLog::Passes(3, 1024));
    EXPECT_FALSE(ChestLog::Passes(7, 3));
    EXPECT_TRUE(ChestLog::Passes(7, 4));
}

TEST(ChestModule, ExportsCTRSearchAndLoadsInstalledModels) {
    korvia::test::TempRoot root;
    fs::create_directories(root.path() / "share" / "korvia" / "ChestGauge");
    // Set before the module is loaded, so that its code finds the models under this root; the
    // guard lasts until the test ends.
    korvia::test::ScopedEnv install("KORVIA_INSTALL_DIR", root.path().string());
    const std::string document = test::ToXml(test::TrainedBlobSpec());
    for (int id : kModelIds) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the module reads it.
        std::ofstream(root.path() / "share" / "korvia" / "ChestGauge" / (std::to_string(id) + ".xml")) << document;
    }
    // CHESTGAUGE_MODULE must hold the module's path: dlopen with null opens the test program
    // itself. RTLD_LOCAL keeps the module's symbols out of the global scope, so the function is
    // looked up through the handle.
    void* module = ::dlopen(std::getenv("CHESTGAUGE_MODULE"), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    // The type comes from the public header, so the call follows the declared signature; the
    // lookup needs the exported name to be unmangled.
    auto search = reinterpret_cast<decltype(CTRSearch)*>(::dlsym(module, "CTRSearch"));
    ASSERT_NE(search, nullptr);
    const WorkImage chest = test::BlobImage(240, 220, {{120, 110}}, 4.0);
    double lines[12], ratio = 0, level = 0;
    EXPECT_EQ(search(240, 220, 0, 1, 1.6, chest.samples.data(), 0, lines, nullptr, &level), CTR_BAD_PARAMETER);
    EXPECT_EQ(search(240, 220, 0, 1, 1.6, chest.samples.data(), 0, lines, &ratio, &level), CTR_OK);
    EXPECT_LT(level, 1.0);
    ::dlclose(module);
}

}  // namespace
}  // namespace korvia::chestgauge
