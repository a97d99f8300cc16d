/*
 * Drives CGrayscalePipeline from a fake header to the finished byte table. CreatePipeline builds
 * the modality, VOI and presentation stages, and CalculateLUT runs the inputs through them into
 * one byte each. To change settings, a test copies them out with GetPipeline, edits the
 * CTransferPipeline record and hands it back to UpdatePipeline, or calls a setter. Other tests
 * cover the list of VOI choices a header offers and ApplyLUT, which maps pixel values through a
 * finished table. One test rebuilds the stages separately and compares the table with them entry
 * by entry.
 */
#include "korvia/graycurves/GrayCurves.h"

#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"

using namespace curvetest;
using korvia::dsx::FakeDSXHeader;

namespace {

constexpr DSXTag kVoiSeq = Tag(0x0028, 0x3010);

// Adds a 12-bit VOI table whose entries equal their inputs. The word count must agree with the
// 4096 in the descriptor, and a null explanation leaves that attribute out of the item.
void AddVoiItem(FakeDSXHeader& h, const char* explanation) {
    int item = h.AddItem(kVoiSeq);
    h.SetItemText(item, Tag(0x0028, 0x3002), "4096\\0\\12");
    std::vector<unsigned short> ramp(4096);
    for (int i = 0; i < 4096; ++i) ramp[i] = static_cast<unsigned short>(i);
    h.SetItemWords(item, Tag(0x0028, 0x3006), ramp);
    if (explanation) h.SetItemText(item, Tag(0x0028, 0x3003), explanation);
}

std::vector<unsigned char> Table(const CGrayscalePipeline& p, int last = 4095) {
    // The buffer has room for inputs 0 to last plus four guard bytes. A guard that no longer reads
    // 0xAB shows a write past the end.
    std::vector<unsigned char> t(last + 1 + 4, 0xAB);
    // EXPECT_TRUE is needed because the ASSERT macros return without a value and so do not compile
    // in a function that returns one.
    EXPECT_TRUE(p.CalculateLUT(t.data(), last));
    return t;
}

}  // namespace

TEST(GrayscalePipeline, CtWindowWithInvertAndBiasCheckedAtEndsAndCentre) {
    FakeDSXHeader h;
    MakeCt(h);
    CGrayscalePipeline p(StandardDocument(), "", &h);
    ASSERT_TRUE(p.CreatePipeline(0, 4095, 255, nullptr));
    auto t = Table(p);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1064], 127);  // stored 1064 is 40 HU, the window centre
    EXPECT_EQ(t[4095], 255);
    EXPECT_EQ(t[4096], 0xAB);  // L + 1 entries and no more

    CTransferPipeline r;
    // The record is a copy of the settings. Edits to it have no effect on the pipeline until
    // UpdatePipeline is called.
    p.GetPipeline(r);
    EXPECT_EQ(r.m_modalityKind, 0);
    EXPECT_EQ(r.m_rescaleIntercept, -1024.0);
    EXPECT_EQ(r.m_voiFunction, 0);
    EXPECT_EQ(r.m_windowWidth, 400);
    EXPECT_EQ(r.m_windowCentre, 40);
    EXPECT_EQ(r.m_inputMax, 4095);
    // Each stage appears as type and name in the order modality, VOI, presentation, and the window
    // follows on a second line.
    EXPECT_EQ(p.GetCurveDescription(), "Lin:Modality / Lin:Header / Id:Identity\nW:400  L:40");

    r.m_invert = true;
    ASSERT_TRUE(p.UpdatePipeline(r));
    t = Table(p);
    EXPECT_EQ(t[0], 255);
    // Inversion works on the finished byte: 255 - 127 = 128.
    EXPECT_EQ(t[1064], 128);
    EXPECT_EQ(t[4095], 0);

    // With a value bias of 2048 stored values are offset: 40 HU sits at 1024 + 40 + 2048.
    r.m_invert = false;
    r.m_valueBias = 2048;
    ASSERT_TRUE(p.UpdatePipeline(r));
    t = Table(p);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[3112], 127);
    EXPECT_EQ(t[4095], 255);
    EXPECT_EQ(p.GetName(LUT_VOI), "Header");  // unchanged window: the stage was kept
}

TEST(GrayscalePipeline, UpdateRebuildsOnlyChangedStages) {
    FakeDSXHeader h;
    MakeCt(h);
    CGrayscalePipeline p(StandardDocument(), "", &h);
    p.CreatePipeline(0, 4095, 255, nullptr);
    CTransferPipeline r;
    p.GetPipeline(r);

    // A slope within 0.0000005 of 1 with intercept 0 still counts as an identity, while a
    // difference of 0.00001 below does not. The tolerance lies between the two.
    r.m_rescaleSlope = 1.0000005;
    r.m_rescaleIntercept = 0.0;
    p.UpdatePipeline(r);
    EXPECT_EQ(p.GetType(LUT_MODALITY), "Id");
    r.m_rescaleSlope = 1.00001;
    p.UpdatePipeline(r);
    EXPECT_EQ(p.GetType(LUT_MODALITY), "Lin");

    r.m_windowWidth = 1000;
    r.m_presentationIsIdentity = false;
    p.UpdatePipeline(r);
    // The changed width replaces the header's window stage, which shows in the name going from
    // "Header" to "DCM".
    EXPECT_EQ(p.GetName(LUT_VOI), "DCM");
    EXPECT_EQ(p.GetType(LUT_PRESENTATION), "Inv");
    EXPECT_EQ(p.GetName(LUT_PRESENTATION), "DCM");

    r.m_inputMax = 0;
    r.m_outputMax = 255;
    p.UpdatePipeline(r);  // output slope 255 / max(0, 1)
    // A last input of 1 means two entries, 0 and 1.
    unsigned char one[2];
    ASSERT_TRUE(p.CalculateLUT(one, 1));

    // A sigmoid window of width 0 cannot be built: the VOI stages are left empty.
    r.m_inputMax = 4095;
    r.m_voiFunction = 1;
    r.m_voiLutIndex = -1;
    r.m_windowWidth = 0;
    try {
        p.UpdatePipeline(r);
        FAIL();
    } catch (const char* text) {
        // The constructor's C string passes through UpdatePipeline unchanged, so callers have to
        // catch const char*.
        EXPECT_STREQ(text, "CSigmoidLUT construction error: width value less than or equal to 0");
    }
    unsigned char t[4096];
    // The failed update leaves the pipeline without a VOI stage, and CalculateLUT reports that by
    // returning false instead of throwing.
    EXPECT_FALSE(p.CalculateLUT(t, 4095));
    EXPECT_EQ(p.GetName(LUT_VOI), "");
}

TEST(GrayscalePipeline, WideOutputRangeSaturatesTheByteTable) {
    FakeDSXHeader h;
    MakeCt(h);
    CGrayscalePipeline p(StandardDocument(), "", &h);
    p.CreatePipeline(0, 4095, 255, nullptr);
    CTransferPipeline r;
    p.GetPipeline(r);
    // The stages now reach 1000, beyond what a byte holds. Plain truncation would turn 256 into 0
    // and 1000 into 232, so the rising order checked below fails unless values are limited to 255.
    r.m_outputMax = 1000;
    p.UpdatePipeline(r);
    auto t = Table(p);
    for (int i = 1; i <= 4095; ++i) ASSERT_GE(t[i], t[i - 1]) << i;
    EXPECT_EQ(t[4095], 255);
}

TEST(GrayscalePipeline, WindowSettersAndTransferFunction) {
    FakeDSXHeader h;
    MakeCt(h);
    // The header now offers both a window and a VOI table, and the table takes precedence when the
    // pipeline is created.
    AddVoiItem(h, "Bone");
    CGrayscalePipeline p(StandardDocument(), "", &h);
    p.CreatePipeline(0, 4095, 255, nullptr);
    // A header VOI table: the window target is the post-VOI window over the whole range.
    EXPECT_TRUE(p.IsVOIDataLUT(-1));
    EXPECT_EQ(p.GetWindowWidth(), 4095);
    // The centre is half of 4095 in whole numbers. With a data table the description shows the
    // window as percentages of the range, here 100% and 50%.
    EXPECT_EQ(p.GetWindowCentre(), 2047);
    EXPECT_EQ(p.GetCurveDescription(), "Lin:Modality / Data:Header / Id:Identity\nBone W:100%  L:50%");

    // Setting a width of 0 withdraws the window, and a later positive width brings it back.
    p.SetWindowWidthCentre(0, 40);
    EXPECT_FALSE(p.IsWindowProvided());
    p.SetWindowWidthCentre(300, 40);
    EXPECT_TRUE(p.IsWindowProvided());

    // Choosing function 1 replaces the header table with a sigmoid, which takes over the window of
    // 300 set just before.
    ASSERT_TRUE(p.SetVOILUTTransferFunc(1));
    EXPECT_EQ(p.GetType(LUT_VOI), "Sig");
    EXPECT_EQ(p.GetWindowWidth(), 300);
    CTransferPipeline r;
    p.GetPipeline(r);
    EXPECT_EQ(r.m_voiFunction, 1);
    p.SetAlpha(2.5);
    // The sigmoid adds its alpha with two decimals. The explanation "Bone" stays although the
    // table it came from has been replaced.
    EXPECT_EQ(p.GetCurveDescription(), "Lin:Modality / Sig: / Id:Identity\nBone W:300  L:40  A:2.50");
    EXPECT_TRUE(p.SetVOILUTTransferFunc(2));  // no misometric replacement: the stage stays
    EXPECT_EQ(p.GetType(LUT_VOI), "Sig");
    EXPECT_TRUE(p.IsUsedModalityLUT());
}

TEST(GrayscalePipeline, HeaderVoiChoicesAreListedAndNamed) {
    FakeDSXHeader h;
    MakeCt(h);
    AddVoiItem(h, "A");
    // The repeated explanation gets a digit, "A0", so that the choices can be told apart by name.
    // The item without one receives a generated name.
    AddVoiItem(h, "A");
    AddVoiItem(h, nullptr);
    // The trailing separators leave empty centre values, which add no choices: three tables and
    // two windows make five.
    h.SetText(Tag(0x0028, 0x1050), "40\\300\\\\");
    h.SetText(Tag(0x0028, 0x1051), "400\\1500");
    CGrayscalePipeline p(StandardDocument(), "", &h);
    ASSERT_EQ(p.GetVOILUTNum(), 5);
    // Tables come first and windows after them, in header order. The ID name puts "Data:" or "WL:"
    // before the explanation.
    const char* expected[5][2] = {{"A", "Data:A"},
                                  {"A0", "Data:A0"},
                                  {"DataLUT1", "Data:DataLUT1"},
                                  {"W:400 L:40", "WL:W:400 L:40"},
                                  {"W:1500 L:300", "WL:W:1500 L:300"}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p.GetVOILUTExplanation(i), expected[i][0]);
        EXPECT_EQ(p.GetVOILUTIDName(i), expected[i][1]);
        EXPECT_EQ(p.IsVOIDataLUT(i), i < 3);
    }
    EXPECT_EQ(p.GetVOILUTExplanation(5), "");
    // The ID name is matched without regard to case, and a name that matches nothing gives -1.
    EXPECT_EQ(p.GetVOILUTIndex(std::string("wl:w:400 l:40")), 3);
    EXPECT_EQ(p.GetVOILUTIndex(std::string("")), -1);
    EXPECT_EQ(p.GetVOILUTIndex(std::string("WL:nothing")), -1);

    p.CreatePipeline(0, 4095, 255, nullptr);
    EXPECT_FALSE(p.SetVOILUTIndex(7));
    // An index beyond the five choices is refused, but it is still the one reported afterwards.
    // The return value tells whether the choice took effect.
    EXPECT_EQ(p.GetVOILUTIndex(), 7);

    // Index 3 is the first window, because the three tables occupy 0 to 2.
    ASSERT_TRUE(p.SetVOILUTIndex(3));
    EXPECT_EQ(p.GetName(LUT_VOI), "DCM");
    EXPECT_EQ(p.GetType(LUT_VOI), "Lin");
    EXPECT_EQ(p.GetCurveDescription(), "Lin:Modality / Lin:DCM / Id:Identity\nW:400  L:40");

    ASSERT_TRUE(p.SetVOILUTIndex(1));
    EXPECT_EQ(p.GetType(LUT_VOI), "Data");
    // A stage selected by index is named "DCM" even when its data comes from the header.
    EXPECT_EQ(p.GetName(LUT_VOI), "DCM");
    CTransferPipeline r;
    p.GetPipeline(r);
    EXPECT_EQ(r.m_voiLutIndex, 1);
}

TEST(GrayscalePipeline, WindowChoicesNeedBothCentreAndWidth) {
    FakeDSXHeader h;
    // Three centres meet two widths, so the third centre has no partner and is not listed.
    h.SetText(Tag(0x0028, 0x1050), "40\\300\\50");
    h.SetText(Tag(0x0028, 0x1051), "400\\1500");
    h.SetText(Tag(0x0028, 0x1055), "Soft");
    CGrayscalePipeline p(StandardDocument(), "", &h);
    ASSERT_EQ(p.GetVOILUTNum(), 2);
    EXPECT_EQ(p.GetVOILUTIDName(0), "WL:Soft");
    // There is one explanation for two windows. The second one gets a name made from its width and
    // centre.
    EXPECT_EQ(p.GetVOILUTIDName(1), "WL:W:1500 L:300");

    FakeDSXHeader none;
    none.Remove(Tag(0x0028, 0x1050));
    // A header without windows or tables offers no choices, and a null header is accepted with the
    // same result.
    EXPECT_EQ(CGrayscalePipeline(StandardDocument(), "", &none).GetVOILUTNum(), 0);
    EXPECT_EQ(CGrayscalePipeline(StandardDocument(), "", nullptr).GetVOILUTNum(), 0);
}

// The table equals the stages applied one input at a time, for rescales and windows that take
// the whole-number paths and for those that do not.
TEST(GrayscalePipeline, TableEqualsTheStagesInputByInput) {
    FakeDSXHeader h;
    MakeCt(h);
    CGrayscalePipeline p(StandardDocument(), "", &h);
    ASSERT_TRUE(p.CreatePipeline(0, 4095, 255, nullptr));
    const int m = 4095;
    // The loops give 2 * 3 * 5 * 3 * 2 * 2 = 360 combinations. They share one pipeline, so each
    // update also has to replace whatever the previous combination left behind.
    for (double slope : {1.0, 2.5})
        for (double intercept : {-1024.0, 0.5, 0.0})
            for (int width : {1, 2, 3, 400, 5000})
                for (int centre : {-5, 40, 1000})
                    for (int bias : {0, 2048})
                        for (bool inverse : {false, true}) {
                            SCOPED_TRACE(testing::Message() << slope << " " << intercept << " W" << width << " L"
                                                            << centre << " bias " << bias << " inverse " << inverse);
                            CTransferPipeline r;
                            p.GetPipeline(r);
                            r.m_rescaleSlope = slope;
                            r.m_rescaleIntercept = intercept;
                            r.m_windowWidth = width;
                            r.m_windowCentre = centre;
                            r.m_valueBias = bias;
                            // The inverse case switches on both the inverse presentation stage and
                            // the inversion of the final byte.
                            r.m_presentationIsIdentity = !inverse;
                            r.m_invert = inverse;
                            ASSERT_TRUE(p.UpdatePipeline(r));
                            auto table = Table(p, m);

                            CLinearLUT modality(m, slope, intercept);
                            CIdentityLUT identity;
                            // Mirrors the pipeline's own choice: slope 1 with intercept 0 is an
                            // identity stage, anything else here is linear.
                            const CLookupTable& mod = slope == 1.0 && intercept == 0.0
                                                          ? static_cast<const CLookupTable&>(identity)
                                                          : modality;
                            // Slope 1 and intercept 0 keep this stage to windowing alone, as the
                            // rescale has already been applied by the modality stage.
                            CLinearLUT voi(width, centre, m, 1.0, 0.0);
                            CInverseLUT inv(m);
                            const CLookupTable& presentation =
                                inverse ? static_cast<const CLookupTable&>(inv) : identity;
                            // Brings the range 0 to 4095 down to 0 to 255. This stage gets no
                            // bias, unlike the three in the loop below.
                            CLinearLUT output(255, 255.0 / m, 0.0);
                            for (CLookupTable* s : {static_cast<CLookupTable*>(&modality),
                                                    static_cast<CLookupTable*>(&voi), static_cast<CLookupTable*>(&inv)})
                                s->SetZAZAVBias(bias);
                            int wrong = 0;
                            for (int i = 0; i <= m; ++i) {
                                // The bias is taken off the VOI output before the presentation
                                // stage sees it.
                                int f = output.GetOutput(presentation.GetOutput(voi.GetOutput(mod.GetOutput(i)) - bias));
                                // The value is limited to 0..255 first and inverted afterwards, so
                                // -3 becomes 255 and 300 becomes 0.
                                int v = !inverse ? (f < 0 ? 0 : f > 255 ? 255 : f) : (f < 0 ? 255 : f > 255 ? 0 : 255 - f);
                                // The counter rises only on a mismatch, which limits the report to
                                // the first three wrong entries of a combination.
                                if (table[i] != v && wrong++ < 3) ADD_FAILURE() << "entry " << i;
                            }
                        }
}

TEST(GrayscalePipeline, ApplyLutMapsEveryValueThroughTheTable) {
    std::vector<unsigned char> table(4096);
    // Since 7 is odd, any 256 neighbouring entries hold different bytes, so a value looked up a
    // few places off does not pass unnoticed.
    for (int i = 0; i < 4096; ++i) table[i] = static_cast<unsigned char>(i * 7 + 3);
    // With the offset of 2048, -2048 reads entry 0 and 2047 reads entry 4095, the two ends of the
    // table. Eleven values make one block of eight and a remainder of three.
    std::vector<int16_t> signedValues = {-2048, -1, 0, 1, 2047, 100, -100, 5, 6, 7, 8};
    std::vector<unsigned char> out(signedValues.size());
    CGrayscalePipeline::ApplyLUT(table.data(), 2048, signedValues.data(), signedValues.size(), out.data());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], table[signedValues[i] + 2048]) << i;
    // blocks of eight and a remainder, each value in its own place
    std::vector<uint16_t> unsignedValues = {0, 4095, 17, 1, 2, 3, 4000, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 4094};
    out.assign(unsignedValues.size(), 0);
    CGrayscalePipeline::ApplyLUT(table.data(), 0, unsignedValues.data(), unsignedValues.size(), out.data());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], table[unsignedValues[i]]) << i;
}

TEST(GrayscalePipeline, SubRangeTableEqualsTheWholeTableOnItsRangeAndLeavesTheRest) {
    struct Range {
        int first, last;
    };
    // The ranges cover the whole table, a single entry at either end, a wide and a narrow stretch
    // inside, and everything but the two ends.
    const Range ranges[] = {{0, 65535}, {0, 0}, {65535, 65535}, {31000, 34567}, {511, 513}, {1, 65534}};
    for (int function : {0, 1, 2})
        for (bool invert : {false, true}) {
            FakeDSXHeader h;
            MakeCt(h);
            CGrayscalePipeline p(StandardDocument(), "", &h);
            ASSERT_TRUE(p.CreatePipeline(function, 65535, 255, nullptr));
            p.SetZAZAVBias(32768);
            p.SetDispLUTInvert(invert);
            p.SetWindowWidthCentre(401, 40);
            // The full table serves as the reference for the sub-ranges, so it is calculated after
            // the bias, inversion and window have been set.
            const std::vector<unsigned char> whole = Table(p, 65535);
            for (const Range& r : ranges) {
                SCOPED_TRACE(std::to_string(function) + (invert ? " inverted " : " ") + std::to_string(r.first) + ".." +
                             std::to_string(r.last));
                std::vector<unsigned char> part(whole.size(), 0xAB);
                // The pointer refers to entry 0 and not to the first entry of the range: input i
                // is written at index i. The buffer must therefore reach the last index even for
                // the range 65535..65535.
                ASSERT_TRUE(p.CalculateLUT(part.data(), r.first, r.last));
                for (int i = 0; i < int(part.size()); ++i)
                    ASSERT_EQ(part[i], i >= r.first && i <= r.last ? whole[i] : 0xAB) << i;
            }
        }
    FakeDSXHeader h;
    MakeCt(h);
    CGrayscalePipeline p(StandardDocument(), "", &h);
    ASSERT_TRUE(p.CreatePipeline(0, 4095, 255, nullptr));
    unsigned char t[4] = {};
    // A range starting below 0 is refused as a whole, although its entries 0 to 2 would fit the
    // buffer.
    EXPECT_FALSE(p.CalculateLUT(t, -1, 2));  // no index below the table
}
