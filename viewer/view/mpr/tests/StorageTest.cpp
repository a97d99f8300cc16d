// Keeping an MPR series: signed pixels written in their stored form and restored, and the stored
// series' files read back by dcmdump and checked by dciodvfy, registered in a study index.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "IndexSupport.h"
#include "MprFixture.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/test/Tools.h"
#include "korvia/viewer/mpr/MprStorage.h"
#include "korvia/dsx/FakeDSXHeader.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/test/ToolkitFiles.h"

using namespace korvia;
using namespace korvia::viewer;
using namespace korvia::viewer::mpr;
using namespace korvia::viewer::mpr::test;
namespace fs = std::filesystem;

namespace {

// Copies the pixels out, so a later change to the image's buffer does not reach the result. Two
// bytes are read per pixel, rows x columns of them, so the image must have a buffer with 16 bits
// allocated.
std::vector<std::uint16_t> Pixels16(const CImage& image) {
    std::vector<std::uint16_t> v(static_cast<std::size_t>(image.rows) * image.columns);
    std::memcpy(v.data(), CImage::GetPixelData(&image), v.size() * 2);
    return v;
}

}  // namespace

// Each case fills a one-row image, converts it to the stored form and back, and compares the
// buffer after both steps.
TEST(MprStorage, SignedPixelsComeToTheirStoredFormAndBack) {
    struct Case {
        const char* what;
        int representation, allocated, stored;
        std::vector<int> buffer, written;
    };
    // The offset is half the stored range, 2^(stored - 1). For signed 12-bit, buffer 0 means
    // -2048, which reads as 63488 in an unsigned 16-bit word, and 4095 becomes 2047. At 16 bits
    // the sum wraps: 32768 + 32768 is 65536, so 0. At 8 bits adding and subtracting 128 give the
    // same byte.
    const std::vector<Case> cases = {
        {"unsigned is left alone", 0, 16, 12, {0, 2048, 4095}, {0, 2048, 4095}},
        {"signed 12-bit: 2048 below", 1, 16, 12, {0, 2048, 4095}, {65536 - 2048, 0, 2047}},
        {"signed 16-bit", 1, 16, 16, {0, 32768, 65535}, {32768, 0, 32767}},
        {"signed 8-bit: 128 added either way", 1, 8, 8, {0, 128, 255}, {128, 0, 127}},
    };
    for (const Case& c : cases) {
        CImage image("1.2.3", nullptr, 0, nullptr);
        image.pixelRepresentation = c.representation, image.bitsAllocated = c.allocated, image.bitsStored = c.stored;
        image.rows = 1, image.columns = static_cast<int>(c.buffer.size());
        // Samples of more than 8 allocated bits take two bytes, others one; the reading and
        // writing below make the same choice.
        const std::size_t bytes = c.buffer.size() * (c.allocated > 8 ? 2 : 1);
        *CImage::GetPixelDataAddress(&image) = new unsigned char[bytes];
        // Reads the image's buffer afresh at each call, so it can be used after either conversion.
        // Values come back unsigned, which is why the negative ones are expected as 65536 - n.
        auto read = [&] {
            std::vector<int> v;
            for (std::size_t i = 0; i < c.buffer.size(); ++i) {
                if (c.allocated > 8) {
                    std::uint16_t x;
                    std::memcpy(&x, CImage::GetPixelData(&image) + 2 * i, 2);
                    v.push_back(x);
                } else {
                    v.push_back(CImage::GetPixelData(&image)[i]);
                }
            }
            return v;
        };
        for (std::size_t i = 0; i < c.buffer.size(); ++i) {
            if (c.allocated > 8) {
                const auto x = static_cast<std::uint16_t>(c.buffer[i]);
                std::memcpy(CImage::GetPixelData(&image) + 2 * i, &x, 2);
            } else {
                CImage::GetPixelData(&image)[i] = static_cast<unsigned char>(c.buffer[i]);
            }
        }
        ConvertSignedPixels(&image, true);
        EXPECT_EQ(read(), c.written) << c.what;
        // Works on the result of the call above, so this checks the round trip and not a
        // conversion of fresh data.
        ConvertSignedPixels(&image, false);
        EXPECT_EQ(read(), c.buffer) << c.what;
    }
    ConvertSignedPixels(nullptr, true);  // no image: nothing
    // Without an image the answer is the UID of Implicit VR Little Endian, DICOM's default
    // transfer syntax.
    EXPECT_EQ(StorageSyntax(nullptr), "1.2.840.10008.1.2");
}

// Gives each test its own study index and a library initialized on a work folder below the index's
// root. Members are destroyed in reverse order, so the library goes before the index and its
// folder.
struct MprStore : ::testing::Test {
    std::unique_ptr<studyindex::test::IndexRoot> index;
    objects::CDICOMLibrary library;
    void SetUp() override {
        if (!studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        index = std::make_unique<studyindex::test::IndexRoot>();
        const fs::path work = index->root.path() / "work";
        // The toolkit's files have to be in the work folder before Initialize is given that
        // folder.
        korvia::test::CopyToolkitFiles(work);
        ASSERT_TRUE(library.Initialize(work.c_str(), "KORVIA"));
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp. The index is still null then and the library
        // was never initialized, so there is nothing to release.
        if (index) DK_Library_Release();
    }
};

// Stores a signed series and checks the result's names and folders, the buffers in memory, the
// index rows and, where the tools are installed, the written files.
TEST_F(MprStore, TheStoredSeriesIsValidAndTheSeriesInMemoryUnchanged) {
    // signed CT: stored value v is HU v - 2048 with intercept 0
    Reformatted r;
    SliceSpec spec;
    spec.columns = spec.rows = 32;
    spec.pixelRepresentation = 1;
    spec.bitsStored = 12;
    spec.thickness = 2.0f;
    // At column 0 of slice 0 the buffer holds 1548, which is -500 HU; each slice adds 100 and each
    // column 1.
    ASSERT_TRUE(r.Make(spec, 8, [](int x, int, int k) { return 2048 - 500 + 100 * k + x; }, {0, 16}, {31, 16}, 3)) << r.line.errorText;
    MPRSeries& series = *r.series;
    ASSERT_GT(series.GetImageCount(), 1);
    // Taken before storing, because the comparison further down needs the buffer as it was before
    // any conversion.
    const std::vector<std::uint16_t> before = Pixels16(*series.GetImage(0));

    int counter = 0;
    StoreRequest request;
    request.description = "KEPT MPR";
    request.newUID = [&] { return "1.2.826.0.1.3680043.9.89." + std::to_string(++counter); };
    // A tm counts years from 1900 and months from 0, so month 11 is the twelfth.
    request.now.tm_year = 126, request.now.tm_mon = 11, request.now.tm_mday = 18;
    const StoreResult result = StoreMprSeries(&library, series, request);
    EXPECT_EQ(result.message, "");
    // Fatal on a mismatch, since the checks below index into the file list.
    ASSERT_EQ(result.files.size(), static_cast<std::size_t>(series.GetImageCount()));
    // one fresh UID U: the series U.1, its images U.1.1, U.1.2, ... in their study's and series' folder
    EXPECT_EQ(counter, 1);
    // The first .1 is the counter of the single newUID call, the second marks the series. The
    // third image's file is therefore this text followed by .3.dcm.
    const std::string s = "1.2.826.0.1.3680043.9.89.1.1";
    EXPECT_EQ(result.seriesUID, s);
    for (std::size_t k = 0; k < result.files.size(); ++k) {
        const fs::path file = result.files[k];
        EXPECT_EQ(file.filename().string(), s + "." + std::to_string(k + 1) + ".dcm");
        EXPECT_EQ(file.parent_path().filename().string(), s);
        EXPECT_EQ(file.parent_path().parent_path().filename().string(), series.GetImage(0)->studyInstanceUID);
    }
    EXPECT_EQ(Pixels16(*series.GetImage(0)), before) << "the buffers come back to their offset form";
    // The request's description is also set on the image in memory, unlike the pixels, which
    // return to what they were.
    EXPECT_EQ(series.GetImage(0)->seriesDescription, "KEPT MPR");
    EXPECT_EQ(studyindex::test::Count(*index->db, "SELECT COUNT(*) FROM \"Image\""), series.GetImageCount());

    if (korvia::test::HaveTool("dcmdump")) {
        std::string dump;
        ASSERT_EQ(korvia::test::RunTool("dcmdump +P 0008,0008 +P 0008,103e +P 0028,0103 +P 0020,0032 '" + result.files[0] + "'", &dump, false), 0);
        EXPECT_NE(dump.find("DERIVED\\SECONDARY\\MPR"), std::string::npos) << dump;
        EXPECT_NE(dump.find("KEPT MPR"), std::string::npos) << dump;
        // Pixel Representation 1 declares two's complement samples, which must go with the
        // converted pixels.
        EXPECT_NE(dump.find("(0028,0103) US 1"), std::string::npos) << dump;
        EXPECT_NE(dump.find("(0020,0032)"), std::string::npos) << dump;
        for (std::size_t k = 0; k < 3 && k < result.files.size(); ++k) {
            std::string uids;
            ASSERT_EQ(korvia::test::RunTool("dcmdump +P 0008,0018 +P 0020,000e '" + result.files[k] + "'", &uids, false), 0);
            // The brackets dcmdump puts round a value make the match exact: the series UID is a
            // prefix of every image UID, and without the closing bracket it would also be found
            // there.
            EXPECT_NE(uids.find("[" + s + "." + std::to_string(k + 1) + "]"), std::string::npos) << uids;
            EXPECT_NE(uids.find("[" + s + "]"), std::string::npos) << uids;
        }
    }
    if (korvia::test::HaveTool("dciodvfy")) {
        std::string report;
        // The exit status is not looked at; the text decides, with stderr merged in, and a report
        // that has only warnings passes.
        korvia::test::RunTool("dciodvfy '" + result.files[0] + "' 2>&1", &report, false);
        EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    }
}

// The acquisition's attributes go with each image: as the image read them, else from the header
// of the image the series was computed from; numbers in their fixed forms, an absent one left out.
TEST_F(MprStore, TheAcquisitionsAttributesAreKeptInTheirForms) {
    if (!korvia::test::HaveTool("dcmdump")) GTEST_SKIP() << "dcmdump is not installed";
    Reformatted r;
    SliceSpec spec;
    spec.columns = spec.rows = 16;
    ASSERT_TRUE(r.Make(spec, 4, [](int x, int, int) { return 100 + x; }, {0, 8}, {15, 8}, 1)) << r.line.errorText;
    for (int k = 0; k < r.series->GetImageCount(); ++k) {
        CImage* image = r.series->GetImage(k);
        // Cache keys are the group in the high 16 bits and the element in the low ones. The values
        // cover one case each: a decimal, a multi-valued code, a fraction for an integer
        // attribute, a multi-valued integer and an empty text.
        image->tagCache[0x00180060] = "120";
        image->tagCache[0x00180022] = "HELICAL\\AXIAL";
        image->tagCache[0x00181150] = "750.6";
        image->tagCache[0x00181610] = "10\\20";
        image->tagCache[0x00180081] = "";
    }
    korvia::dsx::FakeDSXHeader header;
    header.SetKind(1);
    header.SetText(DSXMakeTag(0x0018, 0x0087), "1.5");
    header.SetText(DSXMakeTag(0x0018, 0x0024), "*tse2d1");
    header.SetText(DSXMakeTag(0x0018, 0x0060), "80");  // the image's own value wins
    // The source refers to the header by pointer and the request to the source, so both must
    // outlive the store call.
    CImage source("1.2.3.1", &header, 0, nullptr);
    StoreRequest request;
    request.newUID = [] { return std::string("1.2.826.0.1.3680043.9.90"); };
    request.attributeSource = &source;
    std::vector<int> steps;
    // Called once per stored image with the number done, so the last value is the image count.
    request.progress = [&](int done) { steps.push_back(done); };
    const StoreResult result = StoreMprSeries(&library, *r.series, request);
    ASSERT_EQ(result.message, "");
    ASSERT_FALSE(result.files.empty());
    EXPECT_EQ(steps.size(), result.files.size());
    EXPECT_EQ(steps.back(), r.series->GetImageCount());
    std::string dump;
    ASSERT_EQ(korvia::test::RunTool("dcmdump '" + result.files[0] + "'", &dump, false), 0);
    // Decimals are written with six places, 1.5 as 1.500000. Integers are cut and not rounded,
    // 750.6 to 750. 120 shows the image's value going before the header's 80.
    for (const char* expected : {"(0018,0060) DS [120.000000]", "(0018,0022) CS [HELICAL\\AXIAL]", "(0018,1150) IS [750]",
                                 "(0018,1610) IS [10\\20]", "(0018,0087) DS [1.500000]", "(0018,0024) SH [*tse2d1]"})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
    EXPECT_EQ(dump.find("(0018,0081)"), std::string::npos) << "an empty echo time is not written";
    EXPECT_EQ(dump.find("(0018,0080)"), std::string::npos) << "nor one that nothing holds";
}

// An image that cannot be saved, or that the study index does not take, is reported, never
// counted as stored.
TEST_F(MprStore, AnImageNotSavedOrNotRegisteredIsReported) {
    // The order matters: dropping the table spoils the index for the rest of the test, so the
    // folder failure runs first.
    for (const bool indexFails : {false, true}) {
        Reformatted r;
        SliceSpec spec;
        spec.columns = spec.rows = 16;
        ASSERT_TRUE(r.Make(spec, 4, [](int x, int, int) { return 100 + x; }, {0, 8}, {15, 8}, 1)) << r.line.errorText;
        const fs::path studyFolder = index->store / r.series->GetImage(0)->studyInstanceUID;
        fs::remove_all(studyFolder);
        if (indexFails) {
            sitebase::odbc::Statement drop(*index->db);
            drop.Execute("DROP TABLE \"Image\"");
        } else {
            // The temporary stream closes at the end of the statement, so a plain file stands
            // where the study's folder would go before the store begins.
            std::ofstream(studyFolder) << "not a folder";  // no series folder can be made inside
        }
        int counter = 0;
        StoreRequest request;
        request.newUID = [&] { return "1.2.826.0.1.3680043.9.91." + std::to_string(++counter); };
        const StoreResult result = StoreMprSeries(&library, *r.series, request);
        EXPECT_NE(result.message, "") << indexFails;
        // A save failure names the image, counted from 1; an index failure is known by its own
        // wording.
        const std::string why = indexFails ? "the study index did not take it" : "image 1: ";
        EXPECT_NE(result.message.find(why), std::string::npos) << result.message;
        if (!indexFails) {
            EXPECT_TRUE(result.files.empty());
        }
        fs::remove_all(studyFolder);
    }
}
