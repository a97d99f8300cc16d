/*
 * Checks the ratio arithmetic, the result data, the reader of the default lines, the test for
 * suitable images and the start and stop of the plug-in library. The first three need plain values
 * only, and the suitability tests build small images through the tool fixture. The subsystem tests
 * change state shared by the whole process, namely the library path and the loaded module, so
 * their fixture undoes both after each test. They load real library files, whose paths must be in
 * the environment variables FAKE_CHESTGAUGE and FAKE_CHESTGAUGE_NO_ENTRY.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "../../tests/ToolFixture.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/ratio/Ratio.h"

namespace korvia::viewer::CTR {
namespace {

namespace fs = std::filesystem;
using tools::test::T;

// An empty result means that nothing was thrown. Only compute_error is caught, so an error of
// another type escapes and fails the calling test.
std::string ErrorOf(const Axis& axis, const Lines& lines) {
    try {
        compute_ratio(axis, lines);
    } catch (const compute_error& e) {
        return e.what();
    }
    return {};
}

TEST(ComputeRatio, HeartWidthsOverThoraxAndTheDegenerateLinesInOrder) {
    const Lines lines = {{0, 0, 10, 5}, {10, 3, 40, 3}, {-20, 9, 80, 1}};
    // Only the extent along the axis counts: 10, 30 and 100 in x give (10 + 30) / 100 = 0.4, and
    // the differing y values change nothing.
    EXPECT_DOUBLE_EQ(compute_ratio({1, 0}, lines), 0.4);
    EXPECT_DOUBLE_EQ(compute_ratio({-1, 0}, lines), 0.4);  // extents, whatever the sign of the axis
    // Along y the extents are 2, 2 and 8, so (2 + 2) / 8 = 0.5.
    EXPECT_NEAR(compute_ratio({0, 1}, {{0, 0, 0, 2}, {0, 0, 0, 2}, {0, 0, 0, 8}}), 0.5, 1e-12);

    struct Case {
        Lines lines;
        const char* error;
    } cases[] = {
        {{{0, 0, 10, 0}, {0, 0, 30, 0}, {5, 0, 5, 9}}, "CTR: compute_ratio - line 3: divide-by-zero"},
        {{{0, 0, 0, 7}, {0, 0, 0, 7}, {0, 0, 100, 0}}, "CTR: compute_ratio - improper line 1"},
        {{{0, 0, 10, 0}, {3, 0, 3, 7}, {0, 0, 100, 0}}, "CTR: compute_ratio - improper line 2"},
        {{{0, 0, 10, 0}, {0, 0, 30, 0}}, "CTR: compute_ratio - line 3: divide-by-zero"},  // no thorax line
        {{}, "CTR: compute_ratio - improper line 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf({1, 0}, c.lines), c.error);
    // Exactly 2^-52 is still degenerate.
    EXPECT_EQ(ErrorOf({1, 0}, {{0, 0, 10, 0}, {0, 0, 30, 0}, {0, 0, std::ldexp(1.0, -52), 0}}),
              "CTR: compute_ratio - line 3: divide-by-zero");
}

TEST(RatioData, ResultsCloneAndDetectionLevelIsAlwaysZero) {
    CData data;
    const double values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Twelve values make three lines of four, and Assign appends, so the second call leaves six.
    // SetResult below replaces them, which brings the count back to three.
    data.Assign(values);
    data.Assign(values);
    data.Validate();
    EXPECT_FALSE(data.IsValid());  // six lines are not a result
    data.SetResult(values, 0.3, 4.5);
    EXPECT_TRUE(data.IsValid());
    EXPECT_FALSE(data.stale);
    ASSERT_EQ(data.lines.size(), 3u);
    EXPECT_EQ(data.lines[2], (blas::line2d{9, 10, 11, 12}));
    data.SetAxes({0, 1}, {1, 0});
    auto copy = data.Clone();
    EXPECT_EQ(copy->lines, data.lines);
    EXPECT_EQ(copy->detectionLevel, 4.5);
    // Clone returns a pointer to the base type, so the axes are reached through a cast.
    EXPECT_EQ(static_cast<CData&>(*copy).firstAxis, (Axis{0, 1}));
    // The copy still stores 4.5; computing the level gives 0 regardless of it.
    EXPECT_EQ(copy->ComputeDetectionLevel(), 0.0);
}

TEST(DefaultLines, SeparatorsAreTakenWhateverTheyAre) {
    // The two texts differ only in punctuation: a space after one comma here, and a brace instead
    // of a parenthesis before the second pair below. Both must give the same sixteen numbers, four
    // to a line.
    const std::string english =
        "{(0.40,0.50),(0.50,0.50),(0.50,0.55),(0.75,0.55), (0.40,0.50),(0.75,0.55),(0.10,0.70),(0.90,0.70)}";
    const std::string table =
        "{(0.40,0.50),{0.50,0.50),(0.50,0.55),(0.75,0.55),(0.40,0.50),(0.75,0.55),(0.10,0.70),(0.90,0.70)}";
    for (const std::string& text : {english, table}) {
        const auto lines = ReadDefaultLines(text);
        EXPECT_EQ(lines[0], (blas::line2d{0.40, 0.50, 0.50, 0.50}));
        EXPECT_EQ(lines[1], (blas::line2d{0.50, 0.55, 0.75, 0.55}));
        EXPECT_EQ(lines[3], (blas::line2d{0.10, 0.70, 0.90, 0.70}));
    }
    for (const auto& l : ReadDefaultLines("")) EXPECT_EQ(l, blas::line2d{});
    // What cannot be read stays 0.
    const auto cut = ReadDefaultLines("{(0.1,0.2),(0.3,0.4),(x");
    EXPECT_EQ(cut[0], (blas::line2d{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(cut[1], blas::line2d{});
}

struct Suitability : tools::test::ToolFixture {};

TEST_F(Suitability, OnlySixteenBitGreyProjectionImagesWithASpacing) {
    struct Case {
        const char* modality;
        const char* spacing;
        const char* photometric;
        int bits;
        bool suitable;
    } cases[] = {
        {"CR", "0.2\\0.2", "MONOCHROME2", 16, true},     {"DX", "0.2\\0.2", "MONOCHROME1", 16, true},
        {"cr", "0.2\\0.2", "MONOCHROME2", 16, false},    {"MR", "0.2\\0.2", "MONOCHROME2", 16, false},
        {"CR", "0.000001\\1", "MONOCHROME2", 16, false}, {"CR", "", "MONOCHROME2", 16, false},
        {"CR", "0.2\\0.2", "RGB", 16, false},            {"CR", "0.2\\0.2", "MONOCHROME2", 8, false},
    };
    // The first two cases pass and each later one spoils a single property. The modality is
    // compared with its case, so "cr" fails, and one spacing close to zero is enough to refuse the
    // image.
    for (const Case& c : cases) {
        tools::test::ImageSpec spec;
        spec.modality = c.modality;
        spec.photometric = c.photometric;
        spec.bitsAllocated = c.bits;
        spec.rows = spec.columns = 8;
        // An empty spacing leaves the tag out altogether, so that case covers a missing spacing.
        if (*c.spacing) spec.tags[T(0x0018, 0x1164)] = c.spacing;
        EXPECT_EQ(IsImageSuitable(MakeImage(spec)), c.suitable) << c.modality << " " << c.spacing << " " << c.photometric;
    }
    // 12 bits allocated as well.
    tools::test::ImageSpec twelve;
    twelve.modality = "CR";
    twelve.bitsAllocated = 12;
    twelve.rows = twelve.columns = 8;
    // The spacing is given here as Pixel Spacing, while the cases above use Imager Pixel Spacing.
    twelve.tags[T(0x0028, 0x0030)] = "0.2\\0.2";
    EXPECT_FALSE(IsImageSuitable(MakeImage(twelve)));
}

struct Subsystem : ::testing::Test {
    void TearDown() override {
        // Runs even when an assertion ended the test early, and also after a start that failed, so
        // Shutdown must accept having nothing loaded.
        Shutdown();
        SetLibraryPath({});
    }
    korvia::test::TempRoot root;
};

TEST_F(Subsystem, StartsOnceWithATrustedLibraryAndTriesAgainAfterAFailure) {
    SetLibraryPath(root.path() / "missing" / "ChestGauge.so");
    // The failed start must leave nothing behind, or the next Initialize with a good path would be
    // refused as a second start.
    EXPECT_THROW(Initialize(), dll_load_error);
    EXPECT_FALSE(IsInitialized());
    EXPECT_THROW(COperation(), IOperation::function_load_error);

    SetLibraryPath(std::getenv("FAKE_CHESTGAUGE"));
    ASSERT_NO_THROW(Initialize());
    EXPECT_TRUE(IsInitialized());
    void* module = GetModule();
    EXPECT_NE(module, nullptr);
    // A second start is an error, but the running module stays loaded and keeps its handle.
    EXPECT_THROW(Initialize(), subsystem_initialize_error);
    EXPECT_TRUE(IsInitialized());
    EXPECT_EQ(GetModule(), module);
    EXPECT_NO_THROW(COperation());
    Shutdown();
    EXPECT_FALSE(IsInitialized());
    EXPECT_EQ(GetModule(), nullptr);
    EXPECT_DOUBLE_EQ(GetDetectionThreshold(), 2.1);  // the texts stay
    EXPECT_NE(GetRatioFormat().find("%4."), std::string::npos);

    SetLibraryPath(std::getenv("FAKE_CHESTGAUGE_NO_ENTRY"));
    // Loading does not look for the export. The missing entry shows only when a COperation is
    // constructed.
    ASSERT_NO_THROW(Initialize());
    EXPECT_THROW(COperation(), IOperation::function_load_error);
}

TEST_F(Subsystem, ALibraryOthersCanChangeOrALinkOutOfTheFolderIsNotLoaded) {
    const fs::path folder = root.path() / "Plugins";
    fs::create_directories(folder);
    const fs::path copy = folder / "ChestGauge.so";
    fs::copy_file(std::getenv("FAKE_CHESTGAUGE"), copy);
    ::chmod(copy.c_str(), 0775);
    SetLibraryPath(copy);
    // Mode 0775 lets the group write to the file. The same copy loads once it has 0755, so the
    // mode alone decides.
    EXPECT_THROW(Initialize(), dll_load_error);
    ::chmod(copy.c_str(), 0755);
    EXPECT_NO_THROW(Initialize());
    Shutdown();

    const fs::path other = root.path() / "Other";
    fs::create_directories(other);
    // The link itself lies in the folder of the configured path, but its target does not.
    fs::create_symlink(std::getenv("FAKE_CHESTGAUGE"), other / "ChestGauge.so");
    SetLibraryPath(other / "ChestGauge.so");
    EXPECT_THROW(Initialize(), dll_load_error);
}

}  // namespace
}  // namespace korvia::viewer::CTR
