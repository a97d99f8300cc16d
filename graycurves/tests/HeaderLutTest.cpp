/*
 * Fills a fake header in memory, asks for one lookup stage and checks the type, name and sample
 * outputs of the table that comes back. A sequence item in the header pairs a descriptor (entry
 * count, first input, bits per entry) with the table data, and the tests vary both. The stages
 * answer unusable input in different ways: the modality stage gives an identity or null, the VOI
 * stage throws a C string, and CCurveCreator::CreateLUT returns null. Stages obtained from a
 * CLUTCreator are plain pointers that last no longer than their creator, so each test keeps the
 * creator alive while it reads them.
 */
#include "korvia/graycurves/GrayCurves.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace curvetest;
using korvia::dsx::FakeDSXHeader;

namespace {

constexpr DSXTag kModalitySeq = Tag(0x0028, 0x3000);
constexpr DSXTag kVoiSeq = Tag(0x0028, 0x3010);
constexpr DSXTag kPresentationSeq = Tag(0x2050, 0x0010);
constexpr DSXTag kDescriptor = Tag(0x0028, 0x3002);
constexpr DSXTag kData = Tag(0x0028, 0x3006);

// Creators live to the end of the test program, so the stages they hand out stay valid.
CLUTCreator* Creator(FakeDSXHeader& h) {
    // Holding unique_ptr means that growth of the vector moves the pointers and not the creators,
    // so addresses returned earlier remain good.
    static std::vector<std::unique_ptr<CLUTCreator>> kept;
    kept.push_back(std::make_unique<CLUTCreator>(StandardDocument(), "", &h));
    return kept.back().get();
}

// Gives the characters of a string followed by a terminating zero byte, so "10\20\30" becomes nine
// bytes.
std::vector<unsigned char> TextBytes(const std::string& s) {
    std::vector<unsigned char> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

}  // namespace

TEST(HeaderTables, ModalityStageFromRescaleValues) {
    FakeDSXHeader ct;
    ct.SetText(Tag(0x0008, 0x0060), "CT");
    ct.SetText(Tag(0x0028, 0x1053), "1");
    ct.SetText(Tag(0x0028, 0x1052), "-1024");
    CLookupTable* t = Creator(ct)->GetModalityLUT(0, 4095, 4095, nullptr);
    ASSERT_EQ(t->GetType(), "Lin");
    // Input 0 with slope 1 and intercept -1024 gives 0 * 1 - 1024 = -1024.
    EXPECT_EQ(t->GetOutput(0), -1024);
    EXPECT_EQ(t->GetName(), "Modality");

    // The copy keeps the rescale values of the CT header and changes just the modality, so the
    // identity must come from "XA".
    FakeDSXHeader xa = ct;
    xa.SetText(Tag(0x0008, 0x0060), "XA");
    EXPECT_EQ(Creator(xa)->GetModalityLUT(0, 4095, 4095, nullptr)->GetType(), "Id");

    FakeDSXHeader angioClass;
    angioClass.SetText(Tag(0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.12.2");
    EXPECT_EQ(Creator(angioClass)->GetModalityLUT(0, 4095, 4095, nullptr)->GetType(), "Id");

    // A slope of 0 would map each input to the intercept, so the rescale is dropped in favour of
    // an identity.
    FakeDSXHeader zeroSlope = ct;
    zeroSlope.SetText(Tag(0x0028, 0x1053), "0");
    EXPECT_EQ(Creator(zeroSlope)->GetModalityLUT(0, 4095, 4095, nullptr)->GetType(), "Id");

    // Only an intercept and no modality LUT: the missing sequence gives a named identity.
    FakeDSXHeader interceptOnly;
    interceptOnly.SetText(Tag(0x0028, 0x1052), "-1024");
    CLookupTable* id = Creator(interceptOnly)->GetModalityLUT(0, 4095, 4095, nullptr);
    EXPECT_EQ(id->GetType(), "Id");
    EXPECT_EQ(id->GetName(), "Modality");
}

TEST(HeaderTables, ModalityLutIsReadAsTextOrAsBinaryWords) {
    // Delivered as text.
    FakeDSXHeader text;
    int item = text.AddItem(kModalitySeq);
    text.SetItemText(item, kDescriptor, "3\\0\\12");
    text.SetItemBytes(item, kData, TextBytes("10\\20\\30"));
    CLookupTable* t = Creator(text)->GetModalityLUT(0, 4095, 4095, nullptr);
    ASSERT_EQ(t->GetType(), "Data");
    EXPECT_EQ(t->GetOutput(0), 10);
    EXPECT_EQ(t->GetOutput(1), 20);
    EXPECT_EQ(t->GetOutput(2), 30);

    // Delivered as 16-bit words, as a file-backed header gives US data: read as binary and
    // masked to the bit depth.
    FakeDSXHeader binary;
    item = binary.AddItem(kModalitySeq);
    binary.SetItemText(item, kDescriptor, "4\\-2\\12");
    binary.SetItemWords(item, kData, {12337, 0x1FFF, 3000, 4095});
    CLookupTable* b = Creator(binary)->GetModalityLUT(0, 4095, 4095, nullptr);
    ASSERT_EQ(b->GetType(), "Data");
    // Inputs below the first value -2 take entry 0, and the mask keeps the low 12 bits: 0x3031
    // becomes 0x031, which is 49.
    EXPECT_EQ(b->GetOutput(-5), 12337 & 0xFFF);
    EXPECT_EQ(b->GetOutput(-1), 0xFFF);
    // The entry index is the input minus the first value: 0 - (-2) = 2, the third word. Input 100
    // lies past the end and takes the last word.
    EXPECT_EQ(b->GetOutput(0), 3000);
    EXPECT_EQ(b->GetOutput(100), 4095);

    // An 8-bit table delivered in words keeps one entry per word.
    FakeDSXHeader eight;
    item = eight.AddItem(kModalitySeq);
    eight.SetItemText(item, kDescriptor, "3\\0\\8");
    eight.SetItemWords(item, kData, {5, 6, 0x107});
    CLookupTable* e = Creator(eight)->GetModalityLUT(0, 255, 255, nullptr);
    // Entry 1 is the second word and not the second byte of the first word. The next check shows
    // the 8-bit mask: 0x107 becomes 7.
    EXPECT_EQ(e->GetOutput(1), 6);
    EXPECT_EQ(e->GetOutput(2), 7);

    // A descriptor it cannot use falls back to an identity; a refused data read gives none.
    FakeDSXHeader wide;
    item = wide.AddItem(kModalitySeq);
    // 17 bits is more than a 16-bit word can hold. The modality stage answers with an identity
    // here, while the VOI stage throws for the same bit count.
    wide.SetItemText(item, kDescriptor, "3\\0\\17");
    wide.SetItemWords(item, kData, {1, 2, 3});
    EXPECT_EQ(Creator(wide)->GetModalityLUT(0, 4095, 4095, nullptr)->GetType(), "Id");

    FakeDSXHeader noData;
    item = noData.AddItem(kModalitySeq);
    noData.SetItemText(item, kDescriptor, "3\\0\\12");
    // A usable descriptor without data gives null and not an identity, so callers have to check
    // the pointer.
    EXPECT_EQ(Creator(noData)->GetModalityLUT(0, 4095, 4095, nullptr), nullptr);
}

TEST(HeaderTables, LutDescriptorsAreParsedOrRefused) {
    struct Row {
        const char* descriptor;
        bool ok;
        int entries, first, bits;
    };
    // An entry count of 0 stands for 65536, which a 16-bit count cannot express. Refused are a bit
    // depth of 0 or 17, a descriptor with fewer than three values, and a negative entry count.
    std::vector<Row> rows = {
        {"0\\0\\16", true, 65536, 0, 16},
        {"256\\-100\\12", true, 256, -100, 12},
        {"256\\0\\0", false, 0, 0, 0},
        {"256\\0\\17", false, 0, 0, 0},
        {"256\\0", false, 0, 0, 0},
        {"256", false, 0, 0, 0},
        {"-5\\0\\12", false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        FakeDSXHeader h;
        int item = h.AddItem(kVoiSeq);
        h.SetItemText(item, kDescriptor, r.descriptor);
        // Sixteen words are supplied whatever the descriptor claims, so GetEntries below reports
        // the descriptor's count, such as 65536, and not the number of words delivered.
        h.SetItemWords(item, kData, std::vector<unsigned short>(16, 100));
        CLUTCreator* creator = Creator(h);
        if (!r.ok) {
            try {
                creator->GetVOILUT(0, 4095, 4095, nullptr);
                // ADD_FAILURE records the missing exception and lets the loop go on to the
                // remaining rows, where FAIL would leave the test.
                ADD_FAILURE() << r.descriptor;
            } catch (const char* text) {
                EXPECT_STREQ(text, "CreateLUT: Could not parse LUT descriptor") << r.descriptor;
            }
            continue;
        }
        auto* t = dynamic_cast<CHeaderVOILUT*>(creator->GetVOILUT(0, 4095, 4095, nullptr));
        ASSERT_NE(t, nullptr) << r.descriptor;
        EXPECT_EQ(t->GetEntries(), r.entries);
        EXPECT_EQ(t->GetFirstValue(), r.first);
        EXPECT_EQ(t->GetBitDepth(), r.bits);
        EXPECT_EQ(t->GetName(), "Header");
    }
}

TEST(HeaderTables, VoiWithoutSequenceUsesTheFirstWindow) {
    FakeDSXHeader h;
    h.SetText(Tag(0x0028, 0x1051), "400\\1500");
    h.SetText(Tag(0x0028, 0x1050), "40\\300");
    // The transfer functions 0, 1 and 2 must all yield a CWindowLUT carrying the first width and
    // centre of the multi-valued attributes, 400 and 40.
    for (int f : {0, 1, 2}) {
        auto* w = dynamic_cast<CWindowLUT*>(Creator(h)->GetVOILUT(f, 4095, 4095, nullptr));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->GetWindowWidth(), 400);
        EXPECT_EQ(w->GetWindowCentre(), 40);
        EXPECT_TRUE(w->IsWindowProvided());
    }
    // A width of 0 counts as no window at all, even though a centre is present.
    FakeDSXHeader zero;
    zero.SetText(Tag(0x0028, 0x1051), "0");
    zero.SetText(Tag(0x0028, 0x1050), "40");
    auto* w = dynamic_cast<CWindowLUT*>(Creator(zero)->GetVOILUT(0, 4095, 4095, nullptr));
    EXPECT_FALSE(w->IsWindowProvided());

    FakeDSXHeader none;
    auto* plain = dynamic_cast<CWindowLUT*>(Creator(none)->GetVOILUT(1, 4095, 4095, nullptr));
    ASSERT_NE(plain, nullptr);
    // Without any window the requested function 1 still decides the table type, and the stage
    // merely reports that no window was provided.
    EXPECT_EQ(plain->GetType(), "Sig");
    EXPECT_FALSE(plain->IsWindowProvided());
}

TEST(HeaderTables, VoiLutByIndexIsNamedDataAndNeverThrows) {
    FakeDSXHeader h;
    for (int i = 0; i < 2; ++i) {
        int item = h.AddItem(kVoiSeq);
        h.SetItemText(item, kDescriptor, "4\\0\\10");
        // The last entry differs between the items, 300 and 301, so the scale checked below tells
        // which item was read.
        h.SetItemWords(item, kData, {0, 100, 200, static_cast<unsigned short>(300 + i)});
    }
    auto second = CCurveCreator::CreateLUT(&h, 1, 4095, 255);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetName(), "DATA");
    EXPECT_EQ(second->GetHeaderVOILUTIndex(), 1);
    // The divisor is 301, the largest entry of item 1. Input 2 then gives 200 * 255 / 301 = 169.4,
    // cut to 169.
    EXPECT_DOUBLE_EQ(second->GetScale(), 255.0 / 301);
    EXPECT_EQ(second->GetOutput(2), 169);
    // Two items exist, so index 2 is one past the end.
    EXPECT_EQ(CCurveCreator::CreateLUT(&h, 2, 4095, 255), nullptr);
    EXPECT_EQ(CCurveCreator::CreateLUT(nullptr, 0, 4095, 255), nullptr);
    // The third item makes index 2 exist, but its bit depth of 0 is unusable. This call returns
    // null where GetVOILUT would throw.
    h.SetItemText(h.AddItem(kVoiSeq), kDescriptor, "1\\0\\0");
    EXPECT_EQ(CCurveCreator::CreateLUT(&h, 2, 4095, 255), nullptr);
}

TEST(HeaderTables, PresentationLutIsRawMaskedOrIdentity) {
    FakeDSXHeader h;
    int item = h.AddItem(kPresentationSeq);
    h.SetItemText(item, kDescriptor, "3\\0\\8");
    h.SetItemWords(item, kData, {0x1FF, 20, 30});
    // The document names a curve of type DICOMPresentation, which sends the presentation stage to
    // the header sequence for its table.
    auto doc = Document("", "", "<LUT>" + Curve("P", "DICOMPresentation") + "</LUT>");
    CLUTCreator creator(doc, "", &h);
    CLookupTable* t = creator.GetPresentationLUT(0, 255, 255, nullptr);
    ASSERT_NE(t, nullptr);
    // 0x1FF is masked to the 8 bits of the descriptor. Entries are otherwise returned unscaled, as
    // 30 shows.
    EXPECT_EQ(t->GetOutput(0), 0xFF);
    EXPECT_EQ(t->GetOutput(2), 30);

    FakeDSXHeader empty;
    item = empty.AddItem(kPresentationSeq);
    empty.SetItemText(item, kDescriptor, "3\\0\\8");
    empty.SetItemWords(item, kData, {});
    // An item with empty data gives null, whereas the header without the sequence, below, gives an
    // identity.
    EXPECT_EQ(CLUTCreator(doc, "", &empty).GetPresentationLUT(0, 255, 255, nullptr), nullptr);

    FakeDSXHeader absent;
    // The temporary creator lives until the end of the full expression, long enough for GetType to
    // be called on its stage.
    EXPECT_EQ(CLUTCreator(doc, "", &absent).GetPresentationLUT(0, 255, 255, nullptr)->GetType(), "Id");
}
