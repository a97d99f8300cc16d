/*
 * Checks the lookup table classes directly, without a header or pipeline: each test constructs
 * tables, feeds them single inputs through GetOutput and compares the integers. Formula tests list
 * their inputs as Case rows that RunCases walks through, with Biased setting a value bias on a
 * table inside a row. The remaining tests cover constructor checks that throw C strings, a table
 * read from a text file, and header tables whose entries and scale are filled in by hand. For
 * those, storage is allocated first, entries are set next, and the scale is calculated last
 * because it can depend on the entries.
 */
#include "korvia/graycurves/GrayCurves.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "korvia/test/TempRoot.h"

namespace {

// One row of a formula test. The shared pointer lets several rows use the same table and lets rows
// hold different table classes.
struct Case {
    const char* what;
    std::shared_ptr<CLookupTable> table;
    int input;
    int expected;
};

// Changes the table it is given and returns the same pointer, so a biased table can be built
// inside a row. A table shared with other rows would be biased for them too.
std::shared_ptr<CLookupTable> Biased(std::shared_ptr<CLookupTable> t, int bias) {
    t->SetZAZAVBias(bias);
    return t;
}

void RunCases(const std::vector<Case>& cases) {
    // EXPECT_EQ lets the later rows run after a mismatch, and the row's text identifies the one
    // that failed.
    for (const Case& c : cases) EXPECT_EQ(c.table->GetOutput(c.input), c.expected) << c.what;
}

}  // namespace

TEST(LookupTables, LinearIdentityAndInverseFollowTheirFormulas) {
    // The arguments are width, centre, output maximum, slope and intercept. Input 1064 is rescaled
    // to 1064 - 1024 = 40, and the window gives ((40 - 39.5) / 399 + 0.5) * 255 = 127.8, cut to
    // 127.
    auto ct = std::make_shared<CLinearLUT>(400, 40, 255, 1.0, -1024.0);
    // With width 1 the window is a step at 99.5: input 99 falls below it and gives 0, input 100
    // lies above it and gives 255.
    auto narrow = std::make_shared<CLinearLUT>(1, 100, 255, 1.0, 0.0);
    auto zeroWidth = std::make_shared<CLinearLUT>(0, 100, 255, 1.0, 0.0);
    // The inverse is its maximum minus the input, and a bias counts twice: 4095 + 2 * 2048 - 0 =
    // 8191. Without a bias, 95 gives 4095 - 95 = 4000.
    RunCases({
        {"CT window at 1064 gives 127", ct, 1064, 127},
        {"below the window", ct, 0, 0},
        {"above the window", ct, 4000, 255},
        {"width 1 at the centre - 0.5 is 0", narrow, 99, 0},
        {"width 1 just above is D", narrow, 100, 255},
        {"width 0 never divides", zeroWidth, 100, 255},
        {"biased linear without window returns its input",
         Biased(std::make_shared<CLinearLUT>(255, 1.0, 0.0), 2048), 3000, 3000},
        {"biased identity returns its input", Biased(std::make_shared<CIdentityLUT>(), 2048), 3000, 3000},
        {"inverse with bias 2048 maps 0 to 8191", Biased(std::make_shared<CInverseLUT>(4095), 2048), 0, 8191},
        {"inverse without bias", std::make_shared<CInverseLUT>(4095), 95, 4000},
    });
    EXPECT_EQ(ct->GetType(), "Lin");
    EXPECT_EQ(CIdentityLUT().GetType(), "Id");
    EXPECT_EQ(CInverseLUT(1).GetType(), "Inv");
}

TEST(LookupTables, SigmoidMisometricAndGammaFollowTheirFormulas) {
    // At the centre the curve gives 255 / 2 = 127.5, cut to 127. A bias of 100 shifts both input
    // and output, so input 140 gives 127.5 + 100, cut to 227.
    auto sig = std::make_shared<CSigmoidLUT>(400, 40, 255, 4.0, false);
    // The sign of the fifth argument, beta, picks the side. A positive beta saturates at the
    // maximum above the threshold, and a negative one gives 0 below it.
    auto rising = std::make_shared<CAsymmetricLUT>(400, 40, 255, 4.0, 0.25, false, false);
    auto falling = std::make_shared<CAsymmetricLUT>(400, 40, 255, 4.0, -0.25, false, false);
    auto flat = std::make_shared<CAsymmetricLUT>(400, 40, 255, 4.0, 0.0, false, false);
    // Gamma is applied as the exponent 1 / gamma to the input's share of the maximum: 250 of 1000
    // with gamma 2 gives sqrt(0.25) * 255 = 127.5, cut to 127.
    RunCases({
        {"sigmoid at the centre is D/2", sig, 40, 127},
        {"sigmoid at the centre with bias", Biased(std::make_shared<CSigmoidLUT>(400, 40, 255, 4.0, false), 100), 140, 227},
        {"sigmoid far below", sig, -5000, 0},
        {"misometric rising side at the centre gives (D+1)/2", rising, 40, 128},
        {"misometric rising side above the threshold is D", rising, 2000, 255},
        {"misometric falling side at the centre gives (D-1)/2", falling, 40, 127},
        {"misometric falling side below the threshold is 0", falling, -2000, 0},
        {"beta 0 behaves as -0.01: below the threshold 0 without bias",
         Biased(std::make_shared<CAsymmetricLUT>(400, 40, 255, 4.0, 0.0, false, false), 7), -100000, 0},
        {"gamma 0 behaves as gamma 1", std::make_shared<CGammaLUT>(1000, 255, 0.0), 500, 127},
        {"gamma input above the maximum gives D", std::make_shared<CGammaLUT>(1000, 255, 2.2), 5000, 255},
        {"gamma negative input", std::make_shared<CGammaLUT>(1000, 255, 2.2), -1, 0},
        {"gamma 2 half way", std::make_shared<CGammaLUT>(1000, 255, 2.0), 250, 127},
    });
    // The curve is continuous at the threshold.
    int x0 = static_cast<int>(rising->GetThreshold());
    // The cast cuts the threshold to a whole input at the edge of the curve. A value of at least
    // 253 there shows that it runs into the 255 plateau without a jump.
    EXPECT_GE(rising->GetOutput(x0), 253);
    // With beta 0 the plateau is the one at 0 below the threshold, so an input just above it must
    // still be close to 0.
    EXPECT_LE(flat->GetOutput(static_cast<int>(flat->GetThreshold()) + 1), 2);
    // Setters recompute the threshold.
    double before = rising->GetThreshold();
    rising->SetWindowWidth(800);
    EXPECT_GT(rising->GetThreshold(), before);
    EXPECT_EQ(sig->GetType(), "Sig");
    EXPECT_EQ(rising->GetType(), "Miso");
    EXPECT_EQ(CGammaLUT().GetType(), "Gam");
}

TEST(LookupTables, TablesWithoutAWindowStaySafe) {
    // Default construction sets no window. The sigmoid must then still give its extremes, 0 for a
    // negative input and 255 for a positive one.
    CSigmoidLUT sig;
    CAsymmetricLUT miso;
    EXPECT_EQ(sig.GetOutput(-5), 0);
    EXPECT_EQ(sig.GetOutput(5), 255);
    EXPECT_EQ(miso.GetOutput(-5), 0);
}

TEST(LookupTables, ConstructorChecksReportTheirTexts) {
    struct Bad {
        // Wrapping the construction in a function delays the throw until the loop calls it inside
        // the try block.
        std::function<void()> make;
        std::string text;
    };
    // Both constructor forms of each class are covered, with and without width and centre. The
    // asymmetric forms word their errors differently, "beta" against "dBeta", so the exact text
    // also shows which form refused the value.
    std::vector<Bad> cases = {
        {[] { CSigmoidLUT(0, 40, 255, 4.0, false); }, "CSigmoidLUT construction error: width value less than or equal to 0"},
        {[] { CSigmoidLUT(10, 40, 254, 4.0, false); }, "CSigmoidLUT construction error: dst_max cannot be less than 255"},
        {[] { CSigmoidLUT(10, 40, 255, -1.0, false); }, "CSigmoidLUT construction error: alpha value cannot be less than 0"},
        {[] { CSigmoidLUT(255, -1.0, false); }, "CSigmoidLUT construction error: alpha value cannot be less than 0"},
        {[] { CAsymmetricLUT(-3, 40, 255, 4.0, 0.2, false, false); }, "CAsymmetricLUT construction error: width value less than or equal to 0"},
        {[] { CAsymmetricLUT(10, 40, 255, 4.0, 1.5, false, false); }, "CAsymmetricLUT construction error: beta value out of range [-1,1]"},
        {[] { CAsymmetricLUT(100, 4.0, 0.2, false, false); }, "CAsymmetricLUT construction error: nDstMax cannot be less than 255"},
        {[] { CAsymmetricLUT(255, -4.0, 0.2, false, false); }, "CAsymmetricLUT construction error: dAlpha value cannot be less than 0"},
        {[] { CAsymmetricLUT(255, 4.0, -1.2, false, false); }, "CAsymmetricLUT construction error: dBeta value out of range [-1,1]"},
    };
    for (const Bad& b : cases) {
        try {
            b.make();
            ADD_FAILURE() << "no failure for " << b.text;
        } catch (const char* text) {
            // Converting to std::string compares the characters, since EXPECT_EQ on two C strings
            // would compare addresses.
            EXPECT_EQ(std::string(text), b.text);
        }
    }
}

TEST(LookupTables, FileDataTableReadsOneLinePerInput) {
    korvia::test::TempRoot root;
    std::string path = root.path().string() + "/curve.txt";
    {
        // The inner scope closes the stream, so the lines are flushed to disk before the table
        // opens the file.
        std::ofstream out(path);
        for (int i = 0; i < 256; ++i) out << (i * 3) << " trailing text\n";
    }
    CFileDataLUT table(256, 10, 8, path);
    EXPECT_EQ(table.GetOutput(5), 0);        // below the first value: the first line
    EXPECT_EQ(table.GetOutput(12), 36);      // the thirteenth line
    // The result 765 exceeds 8 bits, so the bit depth passed to the constructor does not mask file
    // values.
    EXPECT_EQ(table.GetOutput(300), 255 * 3);  // the last line
    EXPECT_EQ(table.GetType(), "Data");

    // Lines missing at the end read as 0; a negative first value never reads before line 0.
    CFileDataLUT longer(300, -20, 8, path);
    // The table claims 300 entries but the file has 256 lines, so input 280 finds no line.
    EXPECT_EQ(longer.GetOutput(280), 0);
    EXPECT_EQ(longer.GetOutput(-5), 0);

    try {
        CFileDataLUT missing(10, 0, 8, path + ".absent");
        FAIL();
    } catch (const char* text) {
        EXPECT_STREQ(text, "CFileDataLUT: Construction failed to open data file");
    }
}

TEST(LookupTables, HeaderTablesSelectAndScaleEntries) {
    CHeaderLUT t(4, -1000, 12, 0);
    t.AllocateStorage(8);
    for (int k = 0; k < 4; ++k) t.SetEntry(k, 100 * (k + 1));
    EXPECT_EQ(t.GetOutput(-1000), 100);
    EXPECT_EQ(t.GetOutput(-5000), 100);
    // The entry index is -998 - (-1000) = 2, the third entry. Inputs outside the range, checked
    // around this line, take the first or last entry.
    EXPECT_EQ(t.GetOutput(-998), 300);
    EXPECT_EQ(t.GetOutput(5000), 400);

    // Constructing with 20 bits is accepted without an exception. The refusal comes at the first
    // read.
    CHeaderLUT wrong(4, 0, 20, 0);
    EXPECT_THROW(wrong.GetOutput(1), const char*);

    // A copy owns its own entries.
    CHeaderLUT copy(t);
    copy.SetEntry(0, 7);
    EXPECT_EQ(t.GetEntry(0), 100);

    CHeaderVOILUT full(4, 0, 12, 0, 4095, 255);
    full.AllocateStorage(8);
    full.SetEntry(3, 2000);
    full.CalculateScale();
    // The largest entry is 2000, yet the divisor is 4095, the range passed in, which is also the
    // top of the 12-bit depth.
    EXPECT_DOUBLE_EQ(full.GetScale(), 255.0 / 4095);

    CHeaderVOILUT narrow(4, 0, 12, 0, 1023, 255);
    narrow.AllocateStorage(8);
    narrow.SetEntry(3, 2000);
    narrow.CalculateScale();
    // Here the range passed in is 1023, which does not match 12 bits, and the divisor becomes the
    // largest entry. Entry 3 therefore reaches the full 255.
    EXPECT_DOUBLE_EQ(narrow.GetScale(), 255.0 / 2000);
    EXPECT_EQ(narrow.GetOutput(3), 255);
}
