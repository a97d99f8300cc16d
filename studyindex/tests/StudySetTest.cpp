// The tests' study set as written: each series readable by dcmtk with the header it promises and
// the model's values in its pixels, and the compressed copies in their syntaxes (the RLE one
// decoded by dcmtk to the very pixels of the uncompressed series).
#include "CtPhantom.h"
#include "IndexFixture.h"

#include <regex>

using namespace korvia::studyindex::test;

namespace {

std::string Dump(const fs::path& file) {
    std::string out;
    if (korvia::test::RunTool("dcmdump '" + file.string() + "'", &out, false) != 0) return "<unreadable>";
    return out;
}

// The pixel data bytes of an uncompressed file as the toolkit reads them.
std::vector<unsigned char> StoredPixels(int application, const fs::path& file) {
    int id = -1;
    if (DK_Create_Empty_File(&id, file.c_str()) != DK_NORMAL_COMPLETION) return {};
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Reading {
        const std::vector<char>& bytes;
        bool done = false;
    } reading{bytes};
    auto read = [](const char*, void* user, int* size, void** block, int, int* last) -> DK_STATUS {
        auto* r = static_cast<Reading*>(user);
        *block = const_cast<char*>(r->bytes.data());
        *size = r->done ? 0 : static_cast<int>(r->bytes.size());
        r->done = true;
        *last = 1;
        return DK_NORMAL_COMPLETION;
    };
    std::vector<unsigned char> pixels;
    if (DK_Open_File(application, id, &reading, read) == DK_NORMAL_COMPLETION) {
        auto receive = [](int, uint32_t, void* user, int length, void* data, int first, int) -> DK_STATUS {
            auto* out = static_cast<std::vector<unsigned char>*>(user);
            if (first) out->clear();
            out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
            return DK_NORMAL_COMPLETION;
        };
        if (DK_Get_Value_To_Function(id, 0x7FE00010, &pixels, receive) != DK_NORMAL_COMPLETION) pixels.clear();
    }
    DK_Free_File(&id);
    return pixels;
}

}  // namespace

TEST(StudySet, EverySeriesHasTheHeaderAndPixelsItPromises) {
    if (!korvia::test::HaveTool("dcmdump")) GTEST_SKIP() << "dcmdump is not installed";
    korvia::test::TempRoot root;
    Toolkit toolkit;
    StudySet set;
    set.slices = 6;
    const fs::path store = root.path() / "store";
    const auto ct = set.WriteCt(store, StudySet::CtForm::Signed);
    const auto unsignedCt = set.WriteCt(store, StudySet::CtForm::UnsignedIntercept);
    const auto pt = set.WritePt(store);
    const auto mr = set.WriteMr(store);
    const fs::path cr = set.WriteCr(store), us = set.WriteUs(store);

    const struct {
        fs::path file;
        std::vector<std::string> has;
    } headers[] = {
        {ct[2], {"(0028,0103) US 1", "(0028,0101) US 16", "(0028,1052) DS [0]", "(0020,0052) UI [" + set.frameOfReference}},
        {unsignedCt[2], {"(0028,0103) US 0", "(0028,0101) US 12", "(0028,1052) DS [-1024]"}},
        {pt[2], {"(0008,0060) CS [PT]", "(0028,0103) US 1", "(0028,1053) DS [2]", "(0028,0030) DS [2\\2]", "(0020,0052) UI [" + set.frameOfReference}},
        {mr[0], {"(0008,0060) CS [MR]", "(0020,0013) IS [1]", "(0028,0103) US 0"}},
        {cr, {"(0028,0004) CS [MONOCHROME1]", "(0028,0010) US 3000", "(0028,0011) US 2500", "(0028,0101) US 12"}},
        {us, {"(0028,0004) CS [RGB]", "(0028,0008) IS [8]", "(0028,0002) US 3"}},
    };
    for (const auto& h : headers) {
        const std::string dump = Dump(h.file);
        for (const std::string& line : h.has) EXPECT_NE(dump.find(line), std::string::npos) << h.file.filename() << ": " << line;
    }
    // the MR's files are not in slice order by name
    EXPECT_NE(mr[0].filename(), set.MrSeries() + ".1.dcm");

    // the pixels: the same Hounsfield values in the signed and the unsigned CT, the PT's hot sphere where the CT's is
    const std::vector<unsigned char> a = StoredPixels(toolkit.app, ct[3]), b = StoredPixels(toolkit.app, unsignedCt[3]);
    ASSERT_EQ(a.size(), static_cast<std::size_t>(set.size * set.size * 2));
    ASSERT_EQ(b.size(), a.size());
    auto word = [](const std::vector<unsigned char>& p, std::size_t i) { return static_cast<std::uint16_t>(p[2 * i] | p[2 * i + 1] << 8); };
    for (std::size_t i = 0; i < static_cast<std::size_t>(set.size * set.size); i += 97)
        ASSERT_EQ(static_cast<std::int16_t>(word(a, i)), word(b, i) - 1024) << i;
    const std::size_t sphere = static_cast<std::size_t>(set.SphereRow()) * set.size + static_cast<std::size_t>(set.SphereColumn());
    EXPECT_EQ(static_cast<std::int16_t>(word(a, sphere)), StudySet::kBone);
    const std::vector<unsigned char> p = StoredPixels(toolkit.app, pt[3]);
    const std::size_t hot = static_cast<std::size_t>(set.SphereRow() / 2) * set.PtSize() + static_cast<std::size_t>(set.SphereColumn() / 2);
    ASSERT_EQ(p.size(), static_cast<std::size_t>(set.PtSize() * set.PtSize() * 2));
    EXPECT_EQ(static_cast<std::int16_t>(word(p, hot)) * StudySet::kPtSlope, StudySet::kPtHot);

    // the compressed copies decode to the uncompressed pixels
    int suffix = 7;
    for (TRANSFER_SYNTAX syntax : StudySet::kCompressed) {
        SCOPED_TRACE(syntax);
        const std::vector<fs::path> copies = set.WriteCompressed(toolkit.app, store, ct, syntax, "." + std::to_string(suffix++));
        ASSERT_EQ(copies.size(), ct.size());
        char uid[65] = {};
        DK_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof uid);
        EXPECT_NE(Dump(copies[3]).find(uid), std::string::npos) << "dcmdump reads the syntax";
        // dcmtk's decoding: the same rendering as the uncompressed slice (its JPEG decoder refuses
        // the toolkit's 16-bit lossless streams and it has no JPEG 2000 codec: RLE only)
        if (syntax == RLE && korvia::test::HaveTool("dcm2pnm")) {
            const fs::path plain = root.path() / "plain.pgm", packed = root.path() / "packed.pgm";
            ASSERT_EQ(korvia::test::RunTool("dcm2pnm --quiet --write-raw-pnm --set-window 40 400 '" + ct[3].string() + "' '" + plain.string() + "'"), 0);
            ASSERT_EQ(korvia::test::RunTool("dcm2pnm --quiet --write-raw-pnm --set-window 40 400 '" + copies[3].string() + "' '" + packed.string() + "'"), 0);
            EXPECT_EQ(ReadFile(plain), ReadFile(packed)) << "dcmtk's decoding";
        }
    }
}
