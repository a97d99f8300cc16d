// Which slices an MPR line reformats: the refusals, the ordering of acquisition groups, the
// contiguous run around the line's image and the depth of the reformatted image.
#include <gtest/gtest.h>

#include "MprFixture.h"
#include "korvia/viewer/view/MprVolume.h"

using namespace korvia::viewer;
using namespace korvia::viewer::mpr;
using namespace korvia::viewer::mpr::test;

namespace {

// Slices at the given z positions (mm), 1 mm pixels.
Series AtPositions(const std::vector<double>& z, SliceSpec spec = {}) {
    // UIDs and default instance numbers follow the listed order, not the height, because MakeSlice
    // gets the list index. A z set in spec is overwritten.
    Series s;
    for (std::size_t i = 0; i < z.size(); ++i) {
        spec.z = z[i];
        s.Add(MakeSlice(spec, static_cast<int>(i)));
    }
    return s;
}

std::vector<double> Zs(const PreparedStack& stack) {
    std::vector<double> z;
    for (CImage* image : stack.slices) z.push_back(image->imagePosition.z);
    return z;
}

// Just the first %s is replaced, and a text without one comes back as it is.
std::string Filled(unsigned id, const std::string& value) {
    std::string text = MprToolText(id);
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace

TEST(MprStack, RefusesWhatCannotBeReformattedWithItsMessage) {
    struct Case {
        const char* what;
        std::function<void(SliceSpec&)> change;
        std::string error;
    };
    // Each change applies to all seven slices, the line's image included. In the plane case the
    // row and column directions become parallel, so their cross product is zero and gives no slice
    // normal.
    const std::vector<Case> cases = {
        {"ultrasound", [](SliceSpec& s) { s.modality = "US"; }, Filled(5046, "US")},
        {"scrapbook", [](SliceSpec& s) { s.description = "MY SCRAPBOOK"; }, MprToolText(5047)},
        {"scout", [](SliceSpec& s) { s.description = "SCOUT 1"; }, MprToolText(5048)},
        {"8-bit", [](SliceSpec& s) { s.bitsAllocated = 8, s.bitsStored = 8; }, MprToolText(5050)},
        {"no plane", [](SliceSpec& s) { s.column = s.row; },
         Filled(5051, "")},
    };
    for (const Case& c : cases) {
        SliceSpec spec;
        c.change(spec);
        Series s = AtPositions({0, 2, 4, 6, 8, 10, 12}, spec);
        PreparedStack stack;
        std::string error;
        EXPECT_FALSE(PrepareStack(*s.images[3], s.images, false, TestHooks(), stack, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // Guards the comparison above: if MprToolText returned an empty text, two empty strings
        // would compare equal.
        EXPECT_FALSE(error.empty()) << c.what;
    }
    Series pet = AtPositions({0, 2, 4, 6, 8, 10, 12}, [] {
        SliceSpec s;
        s.modality = "PT";
        return s;
    }());
    PreparedStack stack;
    std::string error;
    // The flag alone decides for PET: the same slices pass with false and fail with true.
    EXPECT_TRUE(PrepareStack(*pet.images[0], pet.images, false, TestHooks(), stack, error)) << error;
    EXPECT_FALSE(PrepareStack(*pet.images[0], pet.images, true, TestHooks(), stack, error));
    EXPECT_EQ(error, MprToolText(5049));
}

TEST(MprStack, KeepsTheRunOfCloseSlicesAroundTheLinesImage) {
    struct Case {
        const char* what;
        std::vector<double> z;
        int tool;
        float thickness;
        std::vector<double> kept;  // head to feet
        std::string error;
    };
    // With 2 mm slices the limit is 10 * 2 = 20 mm, so a 4 mm step passes and a 25 mm step splits.
    // With thickness 0 a 40 mm step passes and 60 does not. The tool index picks the side of the
    // gap: 4 is z = 29 and keeps the upper four, 1 is z = 2 and keeps the lower six, and 6 is z =
    // 35, alone and refused.
    const std::vector<Case> cases = {
        {"a missing slice (4 mm) stays below 10 thicknesses", {0, 2, 4, 8, 10, 12}, 1, 2.0f, {12, 10, 8, 4, 2, 0}, ""},
        {"a 25 mm gap splits the stack", {0, 2, 4, 29, 31, 33, 35}, 4, 2.0f, {35, 33, 31, 29}, ""},
        {"the run before the gap", {0, 2, 4, 6, 8, 10, 35}, 1, 2.0f, {10, 8, 6, 4, 2, 0}, ""},
        {"no thickness: 50 mm", {0, 40, 80, 120, 160, 200}, 2, 0.0f, {200, 160, 120, 80, 40, 0}, ""},
        {"no thickness, 60 mm apart", {0, 60, 120, 180, 240, 300}, 2, 0.0f, {}, kSlicesTooFar},
        {"a lone slice after the gap", {0, 2, 4, 6, 8, 10, 35}, 6, 2.0f, {}, kSlicesTooFar},
        {"two slices 2 mm apart at 0.7 mm pixels", {0, 2}, 0, 2.0f, {}, kDepthTooSmall},
    };
    for (const Case& c : cases) {
        SliceSpec spec;
        spec.thickness = c.thickness;
        // The case's name also sets its pixel size, so renaming a case can change what it tests.
        // The two slices then span 2 / 0.7, under three row pixels.
        if (std::string(c.what).find("0.7") != std::string::npos) spec.spacing = 0.7;
        Series s = AtPositions(c.z, spec);
        PreparedStack stack;
        std::string error;
        const bool ok = PrepareStack(*s.images[static_cast<std::size_t>(c.tool)], s.images, false, TestHooks(), stack, error);
        EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << error;
        EXPECT_EQ(error, c.error) << c.what;
        if (ok) { EXPECT_EQ(Zs(stack), c.kept) << c.what; }
    }
}

TEST(MprStack, SliceRowsFollowTheDepthInRowPixels) {
    Series s = AtPositions({0, 2, 4, 8, 10});  // 1 mm pixels: rows at 0, 2, 4 ... from the top slice
    PreparedStack stack;
    std::string error;
    ASSERT_TRUE(PrepareStack(*s.images[0], s.images, false, TestHooks(), stack, error)) << error;
    // Depths from the top slice at z = 10 are 0, 2, 6, 8 and 10 mm, at 1 mm a row. The step from z
    // = 8 to 4 leaves rows 3 to 5 without a slice, and the last row plus one gives 11.
    EXPECT_EQ(stack.sliceRows, (std::vector<int>{0, 2, 6, 8, 10}));
    EXPECT_EQ(stack.rows, 11);
    EXPECT_TRUE(stack.rowSlices.empty());
    // More slices than rows: each row names the slice it shows.
    SliceSpec coarse;
    coarse.spacing = 2.0;
    coarse.thickness = 1.0f;
    std::vector<double> z;
    for (int i = 0; i < 13; ++i) z.push_back(i);
    Series dense = AtPositions(z, coarse);
    ASSERT_TRUE(PrepareStack(*dense.images[0], dense.images, false, TestHooks(), stack, error)) << error;
    EXPECT_EQ(stack.rows, 7);
    // The slices span 12 mm, so 12 / 2 + 1 = 7 rows. Slice 1 lies half a row down and slice 2 a
    // whole row, and row 1 names slice 1; likewise row 6 names 11, not 12.
    EXPECT_EQ(stack.rowSlices, (std::vector<int>{0, 1, 3, 5, 7, 9, 11}));
}

TEST(MprStack, ScoutsOtherSeriesAndOtherSizesAreNeverGathered) {
    Series s = AtPositions({0, 2, 4, 6, 8, 10});
    // The scout has z = 0 and the small slice z = 12, one 2 mm step past the last, and both carry
    // the stack's series UID. Neither position nor UID tells them apart from the stack; the plane
    // and the column count do.
    SliceSpec scout;
    scout.row = CVector(0.0, 1.0, 0.0), scout.column = CVector(0.0, 0.0, -1.0);  // sagittal
    s.Add(MakeSlice(scout, 20));
    SliceSpec small;
    small.columns = 4;
    small.z = 12;
    s.Add(MakeSlice(small, 21));
    PreparedStack stack;
    std::string error;
    ASSERT_TRUE(PrepareStack(*s.images[2], s.images, false, TestHooks(), stack, error)) << error;
    EXPECT_EQ(stack.slices.size(), 6u);
}

TEST(MprStack, AcquisitionGroupsAreOrderedByTimeAndTheirNumbers) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> timeAndNumber;
        std::vector<const char*> order;  // instance numbers after ordering
        bool warned;
    };
    // In the first case the earlier group holds 4 to 6 and the later 1 to 3; keeping the time
    // order but turning each group round gives one falling run. In the last case sorting by time
    // gives 1, 2, 3, while the listed order is 3, 1, 2.
    const std::vector<Case> cases = {
        {"a later group numbered below: reversed",
         {{"1", "4"}, {"1", "5"}, {"1", "6"}, {"2", "1"}, {"2", "2"}, {"2", "3"}}, {"6", "5", "4", "3", "2", "1"}, false},
        {"both groups numbered alike keep their time order",
         {{"2", "1"}, {"1", "2"}, {"1", "1"}, {"2", "2"}, {"1", "3"}, {"2", "3"}}, {"1", "2", "3", "1", "2", "3"}, false},
        {"an irregular group falls back to the slice location",
         {{"1", "1"}, {"1", "2"}, {"1", "4"}, {"2", "1"}, {"2", "2"}, {"2", "3"}}, {"1", "2", "4", "1", "2", "3"}, true},
        {"one run of rising numbers is kept", {{"5", "3"}, {"1", "1"}, {"3", "2"}}, {"1", "2", "3"}, false},
    };
    for (const Case& c : cases) {
        Series s;
        for (std::size_t i = 0; i < c.timeAndNumber.size(); ++i) {
            SliceSpec spec;
            spec.time = c.timeAndNumber[i].first;
            spec.instance = c.timeAndNumber[i].second;
            // MakeSlice copies z to sliceLocation, so the fallback gives the listed order. In the
            // irregular case this equals the order by time and number, and the returned warning is
            // what shows the fallback.
            spec.z = static_cast<double>(i);  // slice location: the listed order
            s.Add(MakeSlice(spec, static_cast<int>(i)));
        }
        std::vector<CImage*> slices = s.images;
        EXPECT_EQ(OrderSlices(slices), c.warned) << c.what;
        std::vector<std::string> numbers, expected(c.order.begin(), c.order.end());
        for (CImage* image : slices) numbers.push_back(image->instanceNumber);
        EXPECT_EQ(numbers, expected) << c.what;
    }
}

TEST(MprStack, CommonScaleTakesTheLargestSlopeAndInterceptAndTheSignedOffset) {
    SliceSpec spec;
    spec.pixelRepresentation = 1;
    spec.intercept = -1024;
    Series s = AtPositions({0, 2, 4, 6, 8, 10}, spec);
    // Magnitude decides and the sign is kept: -2 beats 1, and -2048 beats -1024. The extremes sit
    // on three different slices, none of them the line's image, so the whole stack must be
    // searched.
    s.images[2]->rescaleSlope = -2.0f;
    s.images[4]->rescaleIntercept = -2048;
    s.images[5]->bitsStored = 16;
    PreparedStack stack;
    std::string error;
    ASSERT_TRUE(PrepareStack(*s.images[0], s.images, false, TestHooks(), stack, error)) << error;
    EXPECT_EQ(stack.slope, -2.0f);
    EXPECT_EQ(stack.intercept, -2048.0f);
    EXPECT_EQ(stack.storedBits, 16);
    // Half the range of the largest stored depth: 2^(16 - 1) = 32768, where the other slices' 12
    // bits would give 2048.
    EXPECT_EQ(stack.valueOffset, 32768);
}

TEST(MprStack, AFailedLoadFailsWithoutAMessage) {
    Series s = AtPositions({0, 2, 4, 6, 8, 10});
    StackHooks hooks = TestHooks();
    hooks.loadPixels = [](const std::vector<CImage*>&) { return false; };
    PreparedStack stack;
    // Starts non-empty to show that PrepareStack clears the text and does not just leave it alone.
    std::string error = "x";
    EXPECT_FALSE(PrepareStack(*s.images[0], s.images, false, hooks, stack, error));
    EXPECT_TRUE(error.empty());
}
