/*
 * Checks the scrapbook from size arithmetic up to finished DICOM files. The capture tests build
 * images with known sample values, burn in a line or the label and count the pixels that reached
 * the extreme value. The writer tests add a temporary study index and a DICOM library, write files
 * and look for tags in what dcmdump prints. The list and thumbnail tests check that typed comments
 * and display settings stay where they belong.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <cstring>

#include "IndexSupport.h"
#include "ToolFixture.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/app/Scrapbook.h"
#include "korvia/viewer/tools/LineTool.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/test/ToolkitFiles.h"

using namespace korvia;
using namespace korvia::viewer;
using namespace korvia::viewer::app;
using namespace korvia::viewer::tools::test;

namespace {

namespace fs = std::filesystem;

// Reads one sample of a packed capture with two bytes per pixel. The copy through memcpy avoids an
// unaligned read from the byte buffer.
std::uint16_t At16(const CapturedPixels& p, int x, int y) {
    std::uint16_t v;
    std::memcpy(&v, &p.pixels[(static_cast<std::size_t>(y) * p.columns + x) * 2], 2);
    return v;
}

// Text and lines are painted with Qt, which needs an application object for its fonts.
struct ScrapbookCapture : ToolFixture {
    static void SetUpTestSuite() {
        // Static because QGuiApplication keeps references to argc and argv, which must outlive it.
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        // Has to be set before the application is built, since the platform plugin is chosen then.
        // With offscreen the tests run without a display, and a value set from outside is
        // respected.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // One instance serves all suites of the process; a derived suite runs this function again
        // and must not create a second.
        if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
    }
};

TEST_F(ScrapbookCapture, SizesOfBothModes) {
    const SquareSize tall = SquarePixelSize(256, 256, 2, 1);
    EXPECT_EQ(std::make_pair(tall.rows, tall.columns), std::make_pair(512, 256));
    EXPECT_DOUBLE_EQ(tall.rowScale, 2);
    const SquareSize wide = SquarePixelSize(100, 100, 1, 3);
    EXPECT_EQ(std::make_pair(wide.rows, wide.columns), std::make_pair(100, 300));
    EXPECT_EQ(SquarePixelSize(7, 9, 0, 1).rows, 7) << "no aspect ratio: as it is";
    // 801 / 4 is 200, one more is 201, times 4 is 804; the odd 601 becomes 602.
    EXPECT_EQ(ScreenCaptureSize(801, 601), std::make_pair(804, 602));
    EXPECT_EQ(ScreenCaptureSize(800, 600), std::make_pair(804, 600));

    // every source row twice, upside down
    const unsigned char source[4] = {1, 2, 3, 4};  // rows {1,2} and {3,4}
    unsigned char out[8] = {};
    // Rows 0 and 1 read source row 2 - 1 = 1, rows 2 and 3 read row 2 - 2 = 0.
    ResampleNearest(source, out, 2, 1, 2, 2, 4, 2, 1);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 8), (std::vector<unsigned char>{3, 4, 3, 4, 1, 2, 1, 2}));
    unsigned char untouched[2] = {9, 9};
    ResampleNearest(source, untouched, 1, 1, 1, 1, 1, 1, 3);
    EXPECT_EQ(untouched[0], 9) << "three-byte samples are not copied";
}

TEST_F(ScrapbookCapture, BackgroundIsTheImagesBlack) {
    // Covers both depths with and without a sign. The last case shows that colour wins over
    // MONOCHROME1: the buffer stays 0 where grey would give 255.
    const struct {
        int allocated, stored;
        bool signedSamples, mono1, colour;
        int expected;
    } cases[] = {{8, 8, false, false, false, 0},    {8, 8, false, true, false, 255},      {8, 8, true, false, false, 128},
                 {8, 8, true, true, false, 127},    {16, 12, false, true, false, 4095},   {16, 12, true, false, false, 0x8800},
                 {16, 12, true, true, false, 2047}, {8, 8, false, true, true, 0}};
    for (const auto& c : cases) {
        CapturedPixels p;
        p.bitsAllocated = c.allocated, p.bitsStored = c.stored;
        // A pattern no case expects, so a fill that left the buffer alone would be noticed.
        p.pixels.assign(4, 0x55);
        FillBackground(p, c.signedSamples, c.mono1, c.colour);
        // Puts the low byte first, which matches the copied 16-bit value on a little-endian
        // machine.
        const int v = c.allocated == 8 ? p.pixels[0] : p.pixels[0] | (p.pixels[1] << 8);
        EXPECT_EQ(v, c.expected) << c.allocated << "/" << c.stored << " signed " << c.signedSamples << " mono1 " << c.mono1;
    }
}

// Three captures in turn: a line on an image of awkward width, the label alone, and a format that
// must be refused.
TEST_F(ScrapbookCapture, OriginalSpaceKeepsStoredValuesAndBurnsGraphicsAtTheTop) {
    ImageSpec spec;
    spec.rows = 64, spec.columns = 62;  // not a multiple of 4: the canvas is wider than the image
    spec.pixels = Filled16(64, 62, 700);
    CImage& image = MakeImage(spec);
    CSeriesSettings settings{nullptr};
    CImageAttributes attributes{&settings};
    auto line = std::make_unique<tools::CLineTool>(nullptr);
    line->start = {5, 40}, line->end = {55, 40};
    tools::GraphicsOf(attributes).Add(std::move(line));
    std::string failure;
    const std::optional<CapturedPixels> out = CaptureOriginalSpace(image, &attributes, &settings, failure);
    ASSERT_TRUE(out) << failure;
    // The padding of the canvas must not reach the result: 62 columns come out although 64 were
    // painted.
    EXPECT_EQ(std::make_pair(out->rows, out->columns), std::make_pair(64, 62));
    EXPECT_EQ(out->pixels.size(), 64u * 62u * 2u);
    EXPECT_EQ(At16(*out, 30, 10), 700) << "outside the graphics the stored value";
    int top = 0;
    // The band of nine rows around y = 40 allows for the line's width and exact placement. Asking
    // for more than 20 hits along a line of about 50 pixels leaves room for soft edges.
    for (int x = 0; x < 62; ++x)
        for (int y = 36; y <= 44; ++y) top += At16(*out, x, y) == 4095;
    EXPECT_GT(top, 20) << "the line carries 2^12 - 1";

    // the label at the bottom, in a font that grows with the image
    ImageSpec large;
    // Here LabelSize gives 256 * 240 / 1000 = 61 tenths of a point, small enough for the text to
    // fit into the 26 rows from 230 down.
    large.rows = large.columns = 256;
    large.pixels = Filled16(256, 256, 700);
    const std::optional<CapturedPixels> labelled = CaptureOriginalSpace(MakeImage(large), nullptr, nullptr, failure);
    ASSERT_TRUE(labelled);
    int label = 0, above = 0;
    // The conditional picks the counter, so a single pass counts bright pixels inside the label's
    // band and above it.
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) (y >= 230 ? label : above) += At16(*labelled, x, y) == 4095;
    EXPECT_GT(label, 20);
    EXPECT_EQ(above, 0);

    ImageSpec four;
    four.photometric = "RGB";
    // Colour is accepted with 8 bits allocated only, so this image must end in the first failure
    // branch, before any pixel is read.
    four.bitsAllocated = four.bitsStored = 16, four.highBit = 15;
    CImage& unreadable = MakeImage(four);
    EXPECT_FALSE(CaptureOriginalSpace(unreadable, nullptr, nullptr, failure)) << "16-bit colour has no read-back: no black file";
    EXPECT_FALSE(failure.empty());
}

// The image's buffer holds signed samples moved up by half their range; the file holds them as
// two's complement, the graphics at the largest stored value.
TEST_F(ScrapbookCapture, SignedImagesAreWrittenInTheFilesForm) {
    // air is a stored value of the plain image and line the largest value its bit depth can hold:
    // 2^15 - 1, 2^11 - 1 and 2^7 - 1.
    const struct {
        int allocated, stored, air, line;
    } cases[] = {{16, 16, -1000, 32767}, {16, 12, -1000, 2047}, {8, 8, -100, 127}};
    for (const auto& c : cases) {
        ImageSpec spec;
        spec.bitsAllocated = c.allocated, spec.bitsStored = c.stored, spec.highBit = c.stored - 1, spec.pixelRepresentation = 1;
        // The word as the buffer holds it: -1000 becomes 31768 with 16 bits and 1048 with 12, and
        // -100 becomes 28 with 8.
        const int word = c.air + (1 << (c.stored - 1));
        spec.pixels = c.allocated == 16 ? Filled16(64, 64, word) : std::vector<unsigned char>(64 * 64, static_cast<unsigned char>(word));
        CImage& image = MakeImage(spec);
        CSeriesSettings settings{nullptr};
        CImageAttributes attributes{&settings};
        auto line = std::make_unique<tools::CLineTool>(nullptr);
        line->start = {5, 40}, line->end = {55, 40};
        tools::GraphicsOf(attributes).Add(std::move(line));
        std::string failure;
        const std::optional<CapturedPixels> out = CaptureOriginalSpace(image, &attributes, &settings, failure);
        ASSERT_TRUE(out) << failure;
        EXPECT_EQ(out->pixelRepresentation, 1);
        // Reads the whole 8-bit or 16-bit word as signed. For 12 stored bits this also demands
        // sign extension: -1000 must be 0xFC18, since 0x0C18 would read as 3096.
        auto at = [&](int x, int y) {
            return c.allocated == 16 ? static_cast<int>(static_cast<std::int16_t>(At16(*out, x, y)))
                                     : static_cast<int>(static_cast<std::int8_t>(out->pixels[static_cast<std::size_t>(y) * 64 + x]));
        };
        EXPECT_EQ(at(30, 10), c.air) << c.stored << " bits: the stored value, not the buffer's";
        int line_ = 0;
        for (int x = 0; x < 64; ++x)
            for (int y = 36; y <= 44; ++y) line_ += at(x, y) == c.line;
        EXPECT_GT(line_, 20) << c.stored << " bits: the line at the largest stored value";
    }
}

// Adds an index in a temporary root and an initialised library to the capture fixture. Both are
// made anew for each test.
struct ScrapbookWriter : ScrapbookCapture {
    std::unique_ptr<studyindex::test::IndexRoot> index;
    objects::CDICOMLibrary library;
    void SetUp() override {
        // A skip here also skips the test body, and it leaves index null.
        if (!studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        index = std::make_unique<studyindex::test::IndexRoot>();
        const fs::path work = index->root.path() / "work";
        // The library is initialised on this folder, so the toolkit's files have to be in place
        // first.
        korvia::test::CopyToolkitFiles(work);
        ASSERT_TRUE(library.Initialize(work.c_str(), "KORVIA"));
    }
    void TearDown() override {
        // TearDown runs after a skipped SetUp as well; the check keeps it from releasing a library
        // that was not initialised.
        if (index) DK_Library_Release();
    }
    std::string Dump(const std::string& file) {
        std::string out;
        // Limits the output to the tags tested below. A new check for an absent tag needs its tag
        // added here, or it would pass whatever the file holds.
        if (korvia::test::RunTool("dcmdump +P 0008,0050 +P 0020,0013 +P 0020,0032 +P 0018,0050 +P 0018,0088 +P 0008,103e +P 7fe0,0010 +P 0028,0010 +P 0028,0011 '" + file + "'",
                                  &out, false) != 0)
            return "<unreadable>";
        return out;
    }
};

TEST_F(ScrapbookWriter, FilesReadByDcmdumpWithTheModulesOfTheirMode) {
    if (!korvia::test::HaveTool("dcmdump")) GTEST_SKIP() << "dcmdump is not installed";
    ScrapbookTarget target;
    target.patientID = "P1", target.patientsName = "Scrap^Sam", target.studyUID = "1.2.826.0.1.3680043.9.90";
    target.seriesUID = target.studyUID + ".1", target.studyDate = "20261218", target.studyTime = "010203";
    target.accessionNumber = "A75";
    std::tm now{};
    now.tm_year = 126, now.tm_mon = 11, now.tm_mday = 18;
    // number and plane say whether the instance number and the plane position are expected. The
    // original CT has both, the CT screen capture has no plane, and the ultrasound image has
    // neither.
    const struct {
        const char* modality;
        bool screen;
        bool number, plane;
    } cases[] = {{"CT", false, true, true}, {"CT", true, true, false}, {"US", false, false, false}};
    int i = 0;
    for (const auto& c : cases) {
        ImageSpec spec;
        spec.modality = c.modality;
        spec.sopClass = std::string(c.modality) == "US" ? "1.2.840.10008.5.1.4.1.1.6.1" : "1.2.840.10008.5.1.4.1.1.2";
        spec.rows = spec.columns = 16;
        CImage& image = MakeImage(spec);
        // the source gives its slice thickness and location, no spacing between slices
        image.sliceThickness = 2.5f, image.sliceLocation = 12.0f;
        // The fields alone would not do: the writer asks for a tag's text before it passes the
        // value on. The third tag is erased so that its absence in the file can be checked.
        image.tagCache[0x00180050u] = "2.5", image.tagCache[0x00201041u] = "12";
        image.tagCache.erase(0x00180088u);
        ScrapbookImage item;
        item.image = &image, item.screenCapture = c.screen, item.instanceNumber = 3;
        // Each case gets its own UID, and so its own file and index entry; i also serves as the
        // expected number of index rows.
        item.sopInstanceUID = target.seriesUID + "." + std::to_string(++i);
        item.contentDate = "20261218", item.contentTime = "010203", item.comment = "kept";
        std::string failure;
        CapturedPixels px;
        if (c.screen) {
            // An odd size, so the padding shows in the file: 801 columns are written as 804.
            QImage pane(801, 601, QImage::Format_RGB32);
            pane.fill(Qt::gray);
            px = CaptureScreen(pane, false);
        } else {
            // Dereferenced without a check, which relies on this grey image being accepted by
            // CaptureOriginalSpace.
            px = *CaptureOriginalSpace(image, nullptr, nullptr, failure);
        }
        const WrittenImage written = WriteScrapbookImage(&library, target, item, px, now);
        ASSERT_TRUE(written.ok) << written.message;
        const std::string dump = Dump(written.file);
        EXPECT_NE(dump.find("SCRAPBOOK"), std::string::npos) << dump;
        EXPECT_NE(dump.find("(0008,0050) SH [A75]"), std::string::npos) << "the study's accession number\n" << dump;
        EXPECT_NE(dump.find("(0028,0011) US " + std::string(c.screen ? "804" : "16")), std::string::npos) << dump;
        // Compares presence with the expected flag, so a tag that is there without being wanted
        // fails as well as a missing one.
        EXPECT_EQ(dump.find("(0020,0013)") != std::string::npos, c.number) << c.modality << " " << dump;
        EXPECT_EQ(dump.find("(0020,0032)") != std::string::npos, c.plane) << c.modality << c.screen << " " << dump;
        EXPECT_EQ(dump.find("(0018,0050) DS [2.500000]") != std::string::npos, c.plane) << "the source's thickness\n" << dump;
        EXPECT_EQ(dump.find("(0018,0088)"), std::string::npos) << "a spacing between slices the source lacks\n" << dump;
        EXPECT_EQ(image.imageComments, "") << "the source's comment is left as it was";
        EXPECT_EQ(studyindex::test::Count(*index->db, "SELECT COUNT(*) FROM \"Image\""), i) << "indexed";
    }
}

// The new series' number is one above the study's largest, whatever the order of its series.
TEST_F(ScrapbookCapture, NextSeriesNumberIsOneAboveTheLargest) {
    source.AddStudy("1.5");
    source.AddSeries("1.5", "1.5.1", "CT", "3");
    source.AddSeries("1.5", "1.5.2", "CT", "7");
    // An empty number counts as 0. Being the last series added, it also shows that the result does
    // not depend on the last one read.
    source.AddSeries("1.5", "1.5.3", "CT", "");
    source.AddStudy("1.6");
    EXPECT_EQ(NextSeriesNumber(&factory, "1.5"), "8");
    EXPECT_EQ(NextSeriesNumber(&factory, "1.6"), "2") << "a study without series";
    EXPECT_EQ(NextSeriesNumber(&factory, "1.9"), "1") << "a study the source does not know";
    EXPECT_EQ(NextSeriesNumber(nullptr, "1.5"), "1");
}

}  // namespace

// The dialog's list: the comment typed goes to the image selected before, never to the one
// chosen now; nothing selected keeps the fields off; comments keep to 64 characters.
TEST(ScrapbookList, TheTypedCommentGoesToTheImageSelectedBefore) {
    ScrapbookImageList list({{"first", "20240405", "101500"}, {std::string(70, 'x'), "", ""}, {"third", "", ""}});
    EXPECT_EQ(list.At(1).comment.size(), ScrapbookImageList::kCommentLimit) << "a stored comment cut to the limit";
    EXPECT_FALSE(list.FieldsEnabled());
    // One change of selection: the index chosen, the text in the box at that moment, and the
    // selection and all comments expected afterwards.
    struct Step {
        int choose;
        std::string typed;
        int selected;
        std::vector<std::string> comments;
    } steps[] = {
        {0, "typed before any choice", 0, {"first", std::string(64, 'x'), "third"}},
        {2, "FIRST", 2, {"FIRST", std::string(64, 'x'), "third"}},
        {2, "3rd", 2, {"FIRST", std::string(64, 'x'), "3rd"}},  // the same one again
        {-1, "THIRD", -1, {"FIRST", std::string(64, 'x'), "THIRD"}},
        {7, "lost", -1, {"FIRST", std::string(64, 'x'), "THIRD"}},  // no such item, none before
        {1, "", 1, {"FIRST", std::string(64, 'x'), "THIRD"}},
    };
    // The steps build on each other. The first text is dropped because nothing is selected yet;
    // "FIRST" then goes to item 0 while item 2 becomes the selected one. Choosing 7 selects
    // nothing, like -1.
    for (const Step& s : steps) {
        list.Select(s.choose, s.typed);
        SCOPED_TRACE(s.choose);
        EXPECT_EQ(list.Selected(), s.selected);
        EXPECT_EQ(list.FieldsEnabled(), s.selected >= 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(list.At(i).comment, s.comments[static_cast<std::size_t>(i)]) << i;
    }
    // Item 1 is still selected from the last step, so the 80 characters go there and are cut to
    // 64.
    list.Commit(std::string(80, 'y'));
    EXPECT_EQ(list.At(1).comment, std::string(64, 'y')) << "Create stores the box into the selected image, cut";
    EXPECT_EQ(list.At(0).contentDate, "20240405");
}

// The list's pictures: 64 x 64; in original space the display's zoom, pan and flips are left
// out, as a screen capture they are kept.
TEST_F(ScrapbookCapture, ThumbnailsOfBothModes) {
    ImageSpec spec;
    // The left half stays 0 and the right half gets 4000, so a mirrored picture is told from a
    // plain one by comparing two pixels.
    spec.pixels.assign(64 * 64 * 2, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 32; x < 64; ++x) {
            const std::uint16_t v = 4000;
            std::memcpy(&spec.pixels[(static_cast<std::size_t>(y) * 64 + x) * 2], &v, 2);
        }
    CImage& image = MakeImage(spec);
    CSeriesSettings settings{nullptr};
    // A window of 4096 around 2048 spans about 0 to 4095, which puts 0 near black and 4000 near
    // white.
    settings.windowWidth = 4096, settings.windowCentre = 2048, settings.defaultWindowLevel = 0;
    settings.flipX = -1;  // shown mirrored
    const QImage original = ScrapbookThumbnail(image, nullptr, settings, false, 512, 512);
    const QImage screen = ScrapbookThumbnail(image, nullptr, settings, true, 512, 512);
    ASSERT_EQ(original.size(), QSize(64, 64));
    ASSERT_EQ(screen.size(), QSize(64, 64));
    // The two columns lie well inside their halves, and the margin of 100 grey levels keeps small
    // rendering differences from deciding the result.
    EXPECT_LT(qGray(original.pixel(8, 32)) + 100, qGray(original.pixel(56, 32))) << "as stored: dark left, bright right";
    EXPECT_GT(qGray(screen.pixel(8, 32)), qGray(screen.pixel(56, 32)) + 100) << "as shown: mirrored";
    // The original mode changes a copy and the screen mode puts the pan back, so both values must
    // be as they were before the two calls.
    EXPECT_EQ(settings.flipX, -1) << "the display keeps its own values";
    EXPECT_EQ(settings.panX, 0);
}
