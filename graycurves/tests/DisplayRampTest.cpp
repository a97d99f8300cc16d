/*
 * Checks that CDisplayRamp, which computes display values with vector arithmetic, gives the same
 * bytes as the lookup table of the same pipeline. A pipeline is created, its window, sign and
 * inversion are set, and CalculateLUT fills the reference table. The ramp from Ramp must then be
 * fitted to that table with Fit before Apply or ApplyWords is used. Both tests skip on machines
 * without the vector pass.
 */
#include "korvia/graycurves/GrayCurves.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace curvetest;
using korvia::dsx::FakeDSXHeader;

namespace {

struct Window {
    int width, centre;
    // False for windows where the ramp may decline; the comparison then ends without a failure.
    bool mustFit = true;
};

// Every stored value of the range through the ramp and through the table: the same bytes, and the
// same grey words (with and without the screen's inversion).
void ExpectRampIsTable(const CGrayscalePipeline& p, int last, bool isSigned, bool mustFit) {
    // One entry for each value from 0 to last inclusive, hence the extra one.
    std::vector<unsigned char> table(std::size_t(last) + 1);
    ASSERT_TRUE(p.CalculateLUT(table.data(), last));
    auto ramp = p.Ramp(last);
    if (!ramp || !ramp->Fit(table.data(), 0, last)) {
        // the table pass serves then; the test is that this is rare
        EXPECT_FALSE(mustFit);
        return;
    }
    // Signed values are shifted into the table: with last 4095 the bias is 2048, so -2048 reads
    // entry 0 and 2047 reads entry 4095.
    const int bias = isSigned ? (last + 1) / 2 : 0;
    // The ramp's output starts as 0xAB, so a value it fails to write, at the tail for instance,
    // shows up as a difference unless the table holds that same byte.
    std::vector<unsigned char> viaTable(table.size()), viaRamp(table.size(), 0xAB);
    if (isSigned) {
        std::vector<int16_t> values(table.size());
        std::iota(values.begin(), values.end(), static_cast<int16_t>(-bias));
        CGrayscalePipeline::ApplyLUT(table.data(), bias, values.data(), values.size(), viaTable.data());
        ramp->Apply(values.data(), bias, values.size(), viaRamp.data());
    } else {
        std::vector<uint16_t> values(table.size());
        std::iota(values.begin(), values.end(), uint16_t{0});
        CGrayscalePipeline::ApplyLUT(table.data(), 0, values.data(), values.size(), viaTable.data());
        ramp->Apply(values.data(), 0, values.size(), viaRamp.data());
    }
    for (std::size_t i = 0; i < viaTable.size(); ++i)
        ASSERT_EQ(int(viaRamp[i]), int(viaTable[i])) << "value " << int(i) - bias;
    // the same values in a frame's disorder: blocks past the window's ends and blocks inside it
    // side by side, as the pass finds them in a body's edges
    std::vector<uint16_t> mixed(table.size() * 3);
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (auto& v : mixed) v = static_cast<uint16_t>(random() % table.size());
    // In each stretch of 256 values the first 64 are made equal and the rest stay scattered, which
    // puts uniform and mixed blocks next to each other.
    for (std::size_t at = 0; at + 64 <= mixed.size(); at += 256) std::fill_n(mixed.begin() + at, 64, mixed[at]);
    std::vector<unsigned char> mixedTable(mixed.size()), mixedRamp(mixed.size(), 0xAB);
    CGrayscalePipeline::ApplyLUT(table.data(), 0, mixed.data(), mixed.size(), mixedTable.data());
    ramp->Apply(mixed.data(), 0, mixed.size(), mixedRamp.data());
    ASSERT_EQ(mixedRamp, mixedTable);
    std::vector<uint32_t> mixedWords(mixed.size());
    ramp->ApplyWords(mixed.data(), mixed.size(), false, mixedWords.data());
    // The grey byte is repeated in the three low bytes: 0x80 becomes 0x808080.
    for (std::size_t i = 0; i < mixed.size(); ++i) ASSERT_EQ(mixedWords[i], uint32_t(mixedTable[i]) * 0x010101u) << i;
    // indexes past the table read as its last entry, as the renderer's table pass reads them
    std::vector<uint16_t> indexes(table.size() + (last < 65535 ? 9 : 0));
    std::iota(indexes.begin(), indexes.end(), uint16_t{0});
    for (bool inverted : {false, true}) {
        std::vector<uint32_t> words(indexes.size());
        ramp->ApplyWords(indexes.data(), indexes.size(), inverted, words.data());
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            const int v = table[std::min<std::size_t>(i, std::size_t(last))];
            ASSERT_EQ(words[i], uint32_t(inverted ? 255 - v : v) * 0x010101u) << i;
        }
    }
}

}  // namespace

TEST(DisplayRamp, GivesTheTableOfEveryStoredValueForWindowsSignsAndInversion) {
    if (!CDisplayRamp::Available()) GTEST_SKIP() << "no vector pass on this machine";
    // Odd and even widths, the very narrow ones 1, 2 and 3, and centres far out on both sides.
    // With the loops below, the twelve windows make 288 combinations.
    const Window windows[] = {{400, 40},    {401, 40},   {1, 40},      {2, 40},   {3, -7},  {1500, -600},
                              {80, 35},     {4096, 1024, false}, {100000, 0, false}, {10, -9000}, {10, 70000}, {255, 0}};
    for (int last : {4095, 65535})
        for (const char* intercept : {"-1024", "0", "100"})
            for (bool isSigned : {false, true})
                for (bool invert : {false, true})
                    for (const Window& w : windows) {
                        SCOPED_TRACE(std::to_string(last) + " b " + intercept + (isSigned ? " signed" : "") +
                                     (invert ? " inverted" : "") + " W " + std::to_string(w.width) + " L " +
                                     std::to_string(w.centre));
                        FakeDSXHeader h;
                        MakeCt(h);
                        h.SetText(Tag(0x0028, 0x1052), intercept);
                        CGrayscalePipeline p(StandardDocument(), "", &h);
                        ASSERT_TRUE(p.CreatePipeline(0, last, 255, nullptr));
                        // Must be the same bias that ExpectRampIsTable derives from last, or table
                        // and values would be shifted against each other.
                        if (isSigned) p.SetZAZAVBias((last + 1) / 2);
                        p.SetDispLUTInvert(invert);
                        p.SetWindowWidthCentre(w.width, w.centre);
                        ExpectRampIsTable(p, last, isSigned, w.mustFit);
                        // A failed ASSERT leaves just the helper, so the loops have to be stopped
                        // here.
                        if (HasFatalFailure()) return;
                    }
}

TEST(DisplayRamp, NoneForCurvesItDoesNotComputeAndAChangedTableIsNotMatched) {
    if (!CDisplayRamp::Available()) GTEST_SKIP() << "no vector pass on this machine";
    FakeDSXHeader h;
    MakeCt(h);
    CGrayscalePipeline sigmoid(StandardDocument(), "", &h);
    ASSERT_TRUE(sigmoid.CreatePipeline(1, 4095, 255, nullptr));
    EXPECT_FALSE(sigmoid.Ramp(4095));

    h.SetText(Tag(0x0028, 0x1053), "1.5");  // a rescale that is not whole numbers
    CGrayscalePipeline scaled(StandardDocument(), "", &h);
    ASSERT_TRUE(scaled.CreatePipeline(0, 4095, 255, nullptr));
    EXPECT_FALSE(scaled.Ramp(4095));

    // A fresh header, because h now carries the fractional rescale.
    FakeDSXHeader ct;
    MakeCt(ct);
    CGrayscalePipeline p(StandardDocument(), "", &ct);
    ASSERT_TRUE(p.CreatePipeline(0, 4095, 255, nullptr));
    std::vector<unsigned char> table(4096);
    ASSERT_TRUE(p.CalculateLUT(table.data(), 4095));
    auto ramp = p.Ramp(4095);
    ASSERT_TRUE(ramp);
    ASSERT_TRUE(ramp->Fit(table.data(), 0, 4095));
    EXPECT_EQ(ramp->patches, 0);
    // an entry the arithmetic does not give is patched in; more of them than it keeps, no fit
    table[1064] ^= 1;
    ASSERT_TRUE(ramp->Fit(table.data(), 0, 4095));
    EXPECT_EQ(ramp->At(1064), table[1064]);
    EXPECT_EQ(ramp->At(1063), table[1063]);
    // Together with entry 1064 this makes kMostPatches + 1 differences, one more than can be
    // patched. Starting at 2000 leaves that entry out, so exactly kMostPatches remain and the fit
    // succeeds again.
    for (int i = 0; i < CDisplayRamp::kMostPatches; ++i) table[2000 + i] ^= 1;
    EXPECT_FALSE(ramp->Fit(table.data(), 0, 4095));
    EXPECT_TRUE(ramp->Fit(table.data(), 2000, 4095));
}
