/*
 * Compares the table a pipeline hands out through SharedLUT with the one CalculateLUT fills in for
 * the same pipeline. Contents are compared to show that a table belongs to its pipeline, and
 * pointers to show whether two calls got one object. The first test changes one input at a time
 * from a common CT header. The second swaps in a stage of a test-only class and also asks for
 * tables that cannot be made.
 */
#include "korvia/graycurves/GrayCurves.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "TestSupport.h"

using namespace curvetest;
using korvia::dsx::FakeDSXHeader;

namespace {

// A header table item of 4096 12-bit entries, entry k = entry(k).
void AddTable(FakeDSXHeader& h, DSXTag sequence, const std::function<unsigned(int)>& entry) {
    // The index AddItem returns addresses this item in the calls below. The descriptor gives the
    // entry count, the first stored value mapped and the bits per entry, so it must agree with the
    // 4096 words filled in.
    const int item = h.AddItem(sequence);
    h.SetItemText(item, Tag(0x0028, 0x3002), "4096\\0\\12");
    std::vector<unsigned short> words(4096);
    // The cast keeps 16 bits, so callers keep their entries in the 12-bit range: k * k / 4095
    // gives 1024 at k = 2048 and 4095 at k = 4095.
    for (int k = 0; k < 4096; ++k) words[k] = static_cast<unsigned short>(entry(k));
    h.SetItemWords(item, Tag(0x0028, 0x3006), words);
}

// Differs from StandardDocument in its presentation curve, which is DICOMPresentation instead of
// Identity. The static lives to the end of the process, so a Variant can hold its address.
const std::u16string& PresentationDocument() {
    static const std::u16string doc = Document("<LUT>" + Curve("Modality", "DICOMModality") + "</LUT>",
                                               "<LUT>" + Curve("Header", "DICOMVOI") + "</LUT>",
                                               "<LUT>" + Curve("P", "DICOMPresentation") + "</LUT>");
    return doc;
}

// One changed input. `header` runs before the pipeline is built and `set` after CreatePipeline; an
// empty function changes nothing. `last` is the highest table index, and a null `document` means
// StandardDocument.
struct Variant {
    const char* field;
    std::function<void(FakeDSXHeader&)> header;
    std::function<void(CGrayscalePipeline&)> set;
    int last = 4095;
    const std::u16string* document = nullptr;
};

// The reference result, from CalculateLUT and not SharedLUT. Index `last` is included, so 4095
// needs 4096 bytes.
std::vector<unsigned char> Made(const CGrayscalePipeline& p, int last) {
    std::vector<unsigned char> t(static_cast<std::size_t>(last) + 1);
    EXPECT_TRUE(p.CalculateLUT(t.data(), last));
    return t;
}

// Reads the pipeline's record, edits it and writes it back, so the fields `change` leaves alone
// return as they were read.
void Record(CGrayscalePipeline& p, const std::function<void(CTransferPipeline&)>& change) {
    CTransferPipeline r;
    p.GetPipeline(r);
    change(r);
    p.UpdatePipeline(r);
}

// A stage of its own kind: its table is not one the process knows how to tell apart.
class Stepped : public CLinearLUT {
public:
    Stepped() : CLinearLUT(400, 40, 4095, 1.0, 0.0) {}
    // Jumps from 0 at input 1499 to 4095 at 1500, an output the window parameters given to the
    // base class do not reveal.
    int GetOutput(int x) const override { return x < 1500 ? 0 : 4095; }
};

class SteppedPipeline : public CGrayscalePipeline {
public:
    using CGrayscalePipeline::CGrayscalePipeline;
    // Assigning to the unique_ptr destroys the VOI stage held before, so no pointer to that stage
    // may be used afterwards.
    void Step() { m_voi = std::make_unique<Stepped>(); }
};

}  // namespace

// Pipelines that differ from the first in one input each get a table of their own, the one they
// would make; pipelines of equal inputs made apart share one table.
TEST(SharedTable, EachInputTellsTablesApartAndEqualInputsShareOne) {
    const DSXTag voi = Tag(0x0028, 0x3010), presentation = Tag(0x2050, 0x0010);
    // Order matters, as each row is compared with all rows before it. Some rows differ from an
    // earlier one in a single value: both VOI LUT rows have the same descriptor and differ only in
    // their entries, and the sigmoid alpha row repeats the sigmoid switch and adds an alpha.
    const std::vector<Variant> variants = {
        {"the first", {}, {}},
        {"rescale intercept", [](FakeDSXHeader& h) { h.SetText(Tag(0x0028, 0x1052), "-1000"); }, {}},
        {"rescale slope", [](FakeDSXHeader& h) { h.SetText(Tag(0x0028, 0x1053), "2"); }, {}},
        {"window centre", [](FakeDSXHeader& h) { h.SetText(Tag(0x0028, 0x1050), "50"); }, {}},
        {"window width", {}, [](CGrayscalePipeline& p) { p.SetWindowWidthCentre(1000, 40); }},
        {"bits stored", {}, {}, 1023},
        {"sign", {}, [](CGrayscalePipeline& p) { p.SetZAZAVBias(2048); }},
        {"sigmoid window", {}, [](CGrayscalePipeline& p) { p.SetVOILUTTransferFunc(1); }},
        {"sigmoid alpha", {}, [](CGrayscalePipeline& p) { p.SetVOILUTTransferFunc(1), p.SetAlpha(2.5); }},
        {"VOI LUT", [&](FakeDSXHeader& h) { AddTable(h, voi, [](int k) { return k; }); }, {}},
        {"VOI LUT data", [&](FakeDSXHeader& h) { AddTable(h, voi, [](int k) { return k * k / 4095; }); }, {}},
        {"presentation inverse", {}, [](CGrayscalePipeline& p) { Record(p, [](CTransferPipeline& r) { r.m_presentationIsIdentity = false; }); }},
        {"presentation LUT", [&](FakeDSXHeader& h) { AddTable(h, presentation, [](int k) { return k / 2; }); }, {}, 4095,
         &PresentationDocument()},
        {"presentation LUT data", [&](FakeDSXHeader& h) { AddTable(h, presentation, [](int k) { return (k * 3) % 4096; }); }, {},
         4095, &PresentationDocument()},
        {"invert", {}, [](CGrayscalePipeline& p) { p.SetDispLUTInvert(true); }},
        {"gamma output", {}, [](CGrayscalePipeline& p) {
             Record(p, [](CTransferPipeline& r) { r.m_gammaOutput = true, r.m_gamma = 2.2, r.m_gammaMax = 4095; });
         }},
        {"gamma", {}, [](CGrayscalePipeline& p) {
             // Same switch and maximum as the row above, so only the exponent, 1.8 against 2.2,
             // can tell the two tables apart.
             Record(p, [](CTransferPipeline& r) { r.m_gammaOutput = true, r.m_gamma = 1.8, r.m_gammaMax = 4095; });
         }},
    };
    // The pipeline is given a raw pointer to the header, so both are returned together and the
    // header stays alive as long as the caller holds the pair.
    auto make = [](const Variant& v) {
        auto h = std::make_shared<FakeDSXHeader>();
        MakeCt(*h);
        if (v.header) v.header(*h);
        auto p = std::make_shared<CGrayscalePipeline>(v.document ? *v.document : StandardDocument(), "", h.get());
        EXPECT_TRUE(p->CreatePipeline(0, v.last, 255, nullptr));
        if (v.set) v.set(*p);
        return std::make_pair(h, p);
    };

    // Holding the shared pointers keeps the earlier tables alive for the comparisons in later
    // rounds.
    std::vector<std::shared_ptr<const std::vector<unsigned char>>> first;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.field);
        const auto [header, p] = make(v);
        const auto table = p->SharedLUT(v.last);
        ASSERT_NE(table, nullptr);
        const std::vector<unsigned char> own = Made(*p, v.last);
        EXPECT_EQ(*table, own) << "the table of another pipeline";
        // each input changes the table: a key without it would hand out the first one
        for (std::size_t i = 0; i < first.size(); ++i)
            EXPECT_NE(*first[i], own) << "the same table as " << variants[i].field;
        // Added only after the loop above, or the table would be compared with itself and fail.
        first.push_back(table);
        // made again, apart: the table kept
        const auto [againHeader, again] = make(v);
        // Compares pointers, not contents: an equal copy would fail. `table` is still held, so its
        // address cannot have been reused.
        EXPECT_EQ(again->SharedLUT(v.last), table);
    }
}

TEST(SharedTable, AStageOfAnotherKindGetsItsOwnTableAndIsNotKept) {
    FakeDSXHeader h;
    MakeCt(h);
    CGrayscalePipeline plain(StandardDocument(), "", &h);
    plain.CreatePipeline(0, 4095, 255, nullptr);
    const auto kept = plain.SharedLUT(4095);

    // Same document and header as the plain pipeline, so after Step only the VOI stage differs.
    SteppedPipeline stepped(StandardDocument(), "", &h);
    stepped.CreatePipeline(0, 4095, 255, nullptr);
    stepped.Step();  // the plain pipeline's window parameters, another output
    const auto own = stepped.SharedLUT(4095);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(*own, Made(stepped, 4095));
    EXPECT_NE(*own, *kept);
    // `own` is still held, so a new table cannot land at its address and differing pointers prove
    // a second table was made.
    EXPECT_NE(stepped.SharedLUT(4095), own) << "made again each time";
    // The stepped pipeline's calls must not have replaced the table kept for the plain one.
    EXPECT_EQ(plain.SharedLUT(4095), kept);

    // no table where CalculateLUT makes none
    EXPECT_EQ(plain.SharedLUT(-1), nullptr);
    // CreatePipeline is deliberately not called on this one, so it has no stages to make a table
    // from.
    CGrayscalePipeline empty(StandardDocument(), "", &h);
    EXPECT_EQ(empty.SharedLUT(4095), nullptr);
}
