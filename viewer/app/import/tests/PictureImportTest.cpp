// Pictures made into secondary-capture images: stored under the Storage Dir, indexed in a SQLite
// index, and sound by dciodvfy; the names, numbers and UIDs a run gives them; the failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include "IndexFixture.h"
#include "korvia/objects/DICOMFile.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/viewer/DIMPLRenderer.h"
#include "korvia/viewer/app/FileImport.h"
#include "korvia/viewer/app/ImportDialog.h"
#include "korvia/viewer/app/PictureImport.h"
#include "korvia/test/ToolkitFiles.h"

using namespace korvia;
using namespace korvia::viewer;
using namespace korvia::viewer::app;
using namespace korvia::studyindex::test;

namespace {

// A picture file written by the renderer: grey samples value(x, y) or three planes of them.
void WritePicture(const fs::path& path, int width, int height, int bands, int type,
                  unsigned char (*value)(int x, int y, int band)) {
    // Rows are padded to a multiple of four bytes: a width of 101 gives (101 + 3) / 4 * 4 = 104,
    // 30 gives 32, and 8 stays 8.
    const int stride = (width + 3) / 4 * 4;
    // The planes lie one after another, each stride * height bytes, so 101 by 7 grey takes 728.
    // The vector starts zeroed, which leaves the padding at the row ends black.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(stride * height * bands));
    // the description is bottom-up
    for (int b = 0; b < bands; ++b)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                buffer[static_cast<std::size_t>((b * height + (height - 1 - y)) * stride + x)] = value(x, y, b);
    // The description keeps the true width apart from the row stride, so the renderer can leave
    // out the padding.
    PixelBufferDesc d;
    d.rows = height;
    d.columns = width;
    d.rowStride = stride;
    d.bitsAllocated = d.bitsStored = 8;
    d.planes = bands;
    d.colourKind = bands == 3 ? 1 : 0;
    // The description only points into the buffer, which therefore has to live until SaveImage
    // returns.
    d.pixels = buffer.data();
    CDIMPLRenderer renderer;
    // A failed ASSERT returns from this helper but not from the test that called it. That is why
    // the tests ask HasFatalFailure() after writing their pictures.
    ASSERT_EQ(renderer.SaveImage(d, path.string(), type), 1) << path;
}

// The value wraps at 256 (x = 100 gives 201, x = 128 gives 1) but is odd for every x. A sample can
// thus be told from the zero bytes of padding.
unsigned char Ramp(int x, int, int) { return static_cast<unsigned char>(2 * x + 1); }
// Red is a flat 200, green rises with the column and blue with the row. In the 30 by 20 pictures
// they end at 29 * 4 = 116 and 19 * 8 = 152, so nothing wraps.
unsigned char Colours(int x, int y, int band) { return static_cast<unsigned char>(band == 0 ? 200 : band == 1 ? x * 4 : y * 8); }

// Each test gets a fresh index and store under a root of its own, an initialised toolkit library
// and a clock that stands still. context_ ties these together for the import functions.
class PictureImport : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp, and GoogleTest then leaves the test body out, so the bodies
        // may use index_ without checking it.
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        index_ = std::make_unique<IndexRoot>();
        work_ = index_->root.path() / "work";
        // The toolkit's files must be in the work folder before Initialize is pointed at it.
        korvia::test::CopyToolkitFiles(work_);
        ASSERT_TRUE(library_.Initialize(work_.c_str(), "KORVIA"));
        // The context holds a plain pointer to the fixture's own library, so it must not be used
        // after the fixture is gone.
        context_.library = &library_;
        // A fixed clock makes dates and times comparable as text. tm_year counts from 1900 and
        // tm_mon from 0, so this is 17 December 2026, 09:05:07, written as 20261217 and 090507.
        context_.now = [] {
            std::tm t{};
            t.tm_year = 2026 - 1900;
            t.tm_mon = 11;
            t.tm_mday = 17;
            t.tm_hour = 9;
            t.tm_min = 5;
            t.tm_sec = 7;
            return t;
        };
    }
    void TearDown() override { DK_Library_Release(); }

    // Reads one tag back from the stored file as text. The bracketed answers stand in for a value,
    // so a failed comparison shows whether the file could not be read or the tag was missing.
    std::string Tag(const std::string& file, std::uint32_t tag) {
        objects::CDICOMFile dicom(&library_);
        if (!dicom.Open(file.c_str()) || !dicom.Read()) return "<unreadable>";
        char text[objects::CDICOMFile::kTagTextSize] = {};
        if (!dicom.GetTag(tag, text, false)) return "<absent>";
        return text;
    }
    // dciodvfy's errors for the file (warnings are not counted); nullopt without dciodvfy.
    std::optional<std::string> VerifierErrors(const std::string& file) {
        // Without the verifier installed the callers skip their check, so the tests still run on
        // such a machine.
        if (!fs::exists("/usr/bin/dciodvfy")) return std::nullopt;
        const fs::path out = index_->root.path() / "dciodvfy.txt";
        // Both output streams go to one file, which each call overwrites. The exit status is not
        // looked at: the lines that start with "Error" decide. The quotes keep a path with blanks
        // in one piece, but neither path may itself contain a single quote.
        std::system(("/usr/bin/dciodvfy '" + file + "' > '" + out.string() + "' 2>&1").c_str());
        std::ifstream in(out);
        std::string line, errors;
        while (std::getline(in, line))
            if (line.rfind("Error", 0) == 0) errors += line + "\n";
        return errors;
    }

    // Held by pointer so that it can be made in SetUp, after the driver check, and not when the
    // fixture is constructed.
    std::unique_ptr<IndexRoot> index_;
    fs::path work_;
    objects::CDICOMLibrary library_;
    PictureImportContext context_;
};

}  // namespace

// The last four characters decide, in either case: "photo.jpeg" ends in "jpeg" and "scan.tiff" in
// "tiff", so neither counts, and "tif" is too short. The title runs from the last slash or
// backslash to the last dot, which makes "a.b.tif" into "a.b".
TEST(PictureNames, PicturesAreTakenByTheirLastFourCharactersAndTitledByTheirStem) {
    struct Case {
        const char* path;
        bool picture;
        const char* title;
    } cases[] = {
        {"/data/scans/knee.tif", true, "knee"},
        {"knee.tif", true, "knee"},
        {"/tmp/CHEST.JPG", true, "CHEST"},
        {"C:\\pictures\\hand.Jpg", true, "hand"},
        {"/tmp/photo.jpeg", false, "photo"},
        {"/tmp/scan.tiff", false, "scan"},
        {"/tmp/ct.dcm", false, "ct"},
        {"/tmp/a.b.tif", true, "a.b"},
        {"tif", false, "tif"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPictureFileName(c.path), c.picture) << c.path;
        EXPECT_EQ(PictureTitle(c.path), c.title) << c.path;
    }
}

TEST_F(PictureImport, AGreyTiffBecomesAnIndexedSecondaryCaptureOfItsTrueWidth) {
    const fs::path picture = work_ / "knee.tif";
    // A width of 101 is not a multiple of four, so the row in memory (104) differs from the
    // picture's width, and mixing the two up would show.
    WritePicture(picture, 101, 7, 1, 3, Ramp);
    if (HasFatalFailure()) return;
    // Both numbers are read before the import, which is expected to use exactly these, in the tags
    // as well as in the UIDs.
    const std::uint32_t series = NextPictureSeriesNumber(), image = NextPictureImageNumber();

    PictureImportResult r = ImportPicture(context_, picture.string());
    ASSERT_TRUE(r.ok());
    // The folders are named by the study and series UIDs and the file by its instance UID, all
    // below the store.
    EXPECT_EQ(r.file, (index_->store / r.studyUID / r.seriesUID / (r.sopInstanceUID + ".dcm")).string());
    ASSERT_TRUE(fs::exists(r.file));

    // The title stands in for both the patient's name and the study description. The dates and
    // times come from the fixed clock, and the UIDs grow by appending: study, then the series
    // number, then the image number.
    struct Expect {
        std::uint32_t tag;
        std::string value;
    } expected[] = {
        {0x00020010, "1.2.840.10008.1.2"},
        {0x00080016, "1.2.840.10008.5.1.4.1.1.7"},
        {0x00100010, "knee"},
        {0x00081030, "knee"},
        {0x00080060, "OT"},
        {0x00080020, "20261217"},
        {0x00080030, "090507"},
        {0x00181012, "20261217"},
        {0x00200011, std::to_string(series)},
        {0x00200013, std::to_string(image)},
        {0x00280002, "1"},
        {0x00280004, "MONOCHROME2"},
        {0x00280010, "7"},
        {0x00280011, "101"},  // the picture's width, not its padded row
        {0x00280100, "8"},
        {0x00280101, "8"},
        {0x00280102, "7"},
        {0x00280103, "0"},
        {0x0020000D, r.studyUID},
        {0x0020000E, r.studyUID + "." + std::to_string(series)},
        {0x00080018, r.studyUID + "." + std::to_string(series) + "." + std::to_string(image)},
    };
    // The tag is printed in hexadecimal, so a failing row can be found in the table.
    for (const Expect& e : expected) EXPECT_EQ(Tag(r.file, e.tag), e.value) << std::hex << e.tag;

    // implicit little endian: the pixel data are the file's last bytes, 707 and a pad byte
    const std::string bytes = ReadFile(r.file);
    // 101 * 7 = 707 samples is odd, and DICOM values have even length, hence 708 bytes. Having
    // more than that also keeps the subtraction below from wrapping.
    ASSERT_GT(bytes.size(), 708u);
    // Row y is expected at y * 101. Had the four-byte padding been stored, the samples would be
    // displaced and the comparison would fail.
    const std::string pixels = bytes.substr(bytes.size() - 708, 707);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 101; ++x)
            ASSERT_EQ(static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * 101 + x)]), Ramp(x, y, 0))
                << x << "," << y;

    // A missing verifier gives nullopt and is passed over; an empty text means it ran and printed
    // no error line.
    if (auto errors = VerifierErrors(r.file)) {
        EXPECT_EQ(*errors, "");
    }
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Study WHERE StudyInstanceUID = ?", {r.studyUID}), 1);
    // The patient is looked up by the ID the import reported, which ties the result to the row in
    // the index.
    EXPECT_EQ(One(*index_->db, "SELECT PatientsName FROM Patient WHERE PatientID = ?", {r.patientID}), "knee");
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Image WHERE SOPInstanceUID = ?", {r.sopInstanceUID}), 1);
}

// Three bands must end up as three samples per pixel, with planar configuration 1: each colour's
// samples stored together as a plane.
TEST_F(PictureImport, AColourJpegIsStoredAsRgbPlanesAndPassesTheVerifier) {
    const fs::path picture = work_ / "wound.jpg";
    WritePicture(picture, 30, 20, 3, 2, Colours);
    if (HasFatalFailure()) return;
    PictureImportResult r = ImportPicture(context_, picture.string());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Tag(r.file, 0x00280002), "3");
    EXPECT_EQ(Tag(r.file, 0x00280004), "RGB");
    EXPECT_EQ(Tag(r.file, 0x00280006), "1");
    EXPECT_EQ(Tag(r.file, 0x00280010), "20");
    EXPECT_EQ(Tag(r.file, 0x00280011), "30");
    // the red plane comes first, whole: the JPEG keeps a flat 200 near enough
    const std::string bytes = ReadFile(r.file);
    // 30 * 20 * 3 = 1800 bytes is even, so unlike the grey picture there is no pad byte to leave
    // out.
    ASSERT_GT(bytes.size(), 1800u);
    const std::string pixels = bytes.substr(bytes.size() - 1800);
    // Sample 300 is row 10, column 0 of the red plane (10 * 30). JPEG is lossy, hence the
    // tolerance of 8.
    EXPECT_NEAR(static_cast<unsigned char>(pixels[300]), 200, 8);
    if (auto errors = VerifierErrors(r.file)) {
        EXPECT_EQ(*errors, "");
    }
}

TEST_F(PictureImport, PicturesOfOneSecondGetPatientsAndUidsOfTheirOwnAndTheCountersRise) {
    const fs::path picture = work_ / "hand.tif";
    WritePicture(picture, 8, 8, 1, 3, Ramp);
    if (HasFatalFailure()) return;
    std::set<std::string> patients, studies, sops;
    // Read once before the loop: the three imports must take first, first + 1 and first + 2.
    const std::uint32_t first = NextPictureSeriesNumber();
    for (int i = 0; i < 3; ++i) {
        PictureImportResult r = ImportPicture(context_, picture.string());  // the clock stands still
        ASSERT_TRUE(r.ok());
        // A set swallows duplicates, so a size of 3 after three imports proves that the values
        // differ.
        patients.insert(r.patientID);
        studies.insert(r.studyUID);
        sops.insert(r.sopInstanceUID);
        EXPECT_EQ(Tag(r.file, 0x00200011), std::to_string(first + i));
        EXPECT_EQ(r.seriesUID, r.studyUID + "." + std::to_string(first + i));
        // DICOM allows a UID at most 64 characters, and each appended number makes it longer.
        EXPECT_LE(r.sopInstanceUID.size(), 64u);
    }
    EXPECT_EQ(patients.size(), 3u) << "each picture is a patient of its own";
    EXPECT_EQ(studies.size(), 3u);
    EXPECT_EQ(sops.size(), 3u);
    // The name is the file's stem and is the same three times, so the patients are kept apart by
    // ID and not by name.
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Patient WHERE PatientsName = 'hand'"), 3);
}

TEST_F(PictureImport, FailuresAreReportedAndLeaveNothingBehind) {
    // not a picture at all, and a picture whose name says so but whose bytes do not
    const fs::path text = work_ / "notes.jpg";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the import opens it.
    std::ofstream(text) << "not a picture";
    EXPECT_EQ(ImportPicture(context_, text.string()).status, PictureImportStatus::Unreadable);
    // A file that does not exist gives the same status as one whose bytes are no picture.
    EXPECT_EQ(ImportPicture(context_, (work_ / "missing.tif").string()).status, PictureImportStatus::Unreadable);

    const fs::path picture = work_ / "lost.tif";
    WritePicture(picture, 8, 8, 1, 3, Ramp);
    if (HasFatalFailure()) return;
    // a store that cannot be written: a file stands where the folder should be
    const fs::path blocked = index_->root.path() / "blocked";
    std::ofstream(blocked) << "x";
    // With a plain file as the storage folder no study folder can be made below it, so the import
    // fails after reading the picture and before indexing it.
    SetText("Storage Dir", blocked.string());
    PictureImportResult r = ImportPicture(context_, picture.string());
    EXPECT_EQ(r.status, PictureImportStatus::NotStored);
    // The good store is put back so that the next import gets past storing and fails at the index.
    SetText("Storage Dir", index_->store.string());
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Patient WHERE PatientsName = 'lost'"), 0);

    // an index that refuses the image: the stored file goes again
    sitebase::odbc::Statement(*index_->db).Execute("DROP TABLE Image");
    // With the Image table gone the file can still be written but its row cannot, which forces the
    // import to take the file away again.
    r = ImportPicture(context_, picture.string());
    EXPECT_EQ(r.status, PictureImportStatus::NotIndexed);
    // The result still names the file it removed. This check also gives the next one its meaning,
    // since an empty path would not exist either.
    EXPECT_FALSE(r.file.empty());
    EXPECT_FALSE(fs::exists(r.file));
}

TEST_F(PictureImport, OpenedFilesAreStoredAndTheirStudiesGatheredOnceEachInTheOrderMet) {
    // Starting from 5 shows that the run adds to the stored number and does not replace it.
    SetNumber("Number of new Studies received", 5);
    std::vector<std::string> paths;
    for (int image = 1; image <= 3; ++image) {
        paths.push_back((work_ / ("a" + std::to_string(image) + ".dcm")).string());
        // The three files share study 501 and differ in their image number, so together they
        // should yield one entry in run.studies.
        MakeFile(paths.back(), Image("1", 501, 1, image));
    }
    paths.push_back((work_ / "b.dcm").string());
    MakeFile(paths.back(), Image("2", 502, 1, 1));
    const fs::path picture = work_ / "ELBOW.JPG";
    WritePicture(picture, 16, 16, 1, 2, Ramp);
    if (HasFatalFailure()) return;
    paths.push_back(picture.string());
    // The sixth path repeats the first file. It still counts as a step, but must add neither a
    // study nor a second image row.
    paths.push_back((work_ / "a1.dcm").string());  // a study met before stays where it was

    int steps = 0, begun = 0;
    FileImportPrompts prompts;
    // begin is told the number of paths, and step comes once for each of them, pictures and DICOM
    // files alike.
    prompts.begin = [&](int count) { begun = count; };
    prompts.step = [&] { ++steps; };
    prompts.cannotConvert = [](const std::string& path) { ADD_FAILURE() << "not converted: " << path; };
    prompts.showErrorAgain = [](const std::string& e, const std::string& p) {
        ADD_FAILURE() << e << " " << p;
        return true;
    };
    FileImportRun run = ImportFiles(context_, paths, prompts);
    EXPECT_EQ(begun, 6);
    EXPECT_EQ(steps, 6);
    EXPECT_FALSE(run.hadErrors);
    // The order met is 501, 502, then the picture's new study. The sizes are asserted first
    // because the lines below index into the list.
    ASSERT_EQ(run.studies.size(), 3u);
    EXPECT_EQ(run.studies[0], "1.2.826.0.1.3680043.9.501");
    EXPECT_EQ(run.studies[1], "1.2.826.0.1.3680043.9.502");
    // Three rows and not four, although a1.dcm was imported twice.
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Image WHERE StudyInstanceUID = ?", {run.studies[0]}), 3);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Study WHERE StudyInstanceUID = ?", {run.studies[2]}), 1);
    // one for each new study, not one for each stored file
    EXPECT_EQ(run.newStudiesCounted, 3);
    // 5 before the run plus 3 new studies.
    EXPECT_EQ(SettingsKey().GetDword("Number of new Studies received"), 8u);
}

TEST_F(PictureImport, BadFilesAreReportedUntilTheUserSaysNoAndTheOthersStillImport) {
    std::vector<std::string> paths;
    // Returns a copy of the path, since a reference into the vector would dangle as soon as a
    // later push_back moved its strings.
    auto add = [&](const std::string& name) {
        paths.push_back((work_ / name).string());
        return paths.back();
    };
    std::ofstream(add("junk.dcm")) << "not DICOM";
    // The bytes are a real JPEG, but the name does not pass as a picture's, so this file ends
    // among the DICOM errors and not among the failed conversions.
    const fs::path jpeg = add("photo.jpeg");  // five characters: tried as DICOM
    WritePicture(jpeg, 8, 8, 1, 2, Ramp);
    std::ofstream(add("broken.tif")) << "not a TIFF";
    // UIDs that would reach outside the store or into the index's text: refused
    Attributes escape = Image("3", 503, 1, 1);
    escape[0x0020000D] = "../../1.2";
    MakeFile(add("escape.dcm"), escape);
    Attributes quote = Image("4", 504, 1, 1);
    quote[0x0020000D] = "1.2.3' OR '1'='1";
    MakeFile(add("quote.dcm"), quote);
    // The good file comes last, so it is imported only if the run goes on after all the failures
    // before it.
    MakeFile(add("good.dcm"), Image("5", 505, 1, 1));
    if (HasFatalFailure()) return;

    // Four files fail as DICOM: junk, photo, escape and quote. After the first No the others stay
    // quiet, so asked ends at 1.
    int asked = 0, notConverted = 0, summaries = 0;
    FileImportPrompts prompts;
    prompts.showErrorAgain = [&](const std::string& error, const std::string& path) {
        ++asked;
        EXPECT_NE(ImportErrorText(error, path).find("(" + path + "). \n Do you wish"), std::string::npos);
        return false;  // No: no more of these
    };
    // Failed pictures are told separately from DICOM errors: broken.tif comes after the user's No
    // and is still reported.
    prompts.cannotConvert = [&](const std::string& path) {
        ++notConverted;
        EXPECT_EQ(path, paths[2]);
    };
    // The hint to the log is expected once for the whole run, however many files failed.
    prompts.seeToolkitLog = [&] { ++summaries; };
    FileImportRun run = ImportFiles(context_, paths, prompts);
    EXPECT_TRUE(run.hadErrors);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(notConverted, 1);
    EXPECT_EQ(summaries, 1);
    ASSERT_EQ(run.studies.size(), 1u);
    EXPECT_EQ(run.studies[0], "1.2.826.0.1.3680043.9.505");
    EXPECT_FALSE(fs::exists(index_->root.path() / "1.2"));
    // Just the study of good.dcm reached the index; none of the refused files left a row.
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Study"), 1);
}

// ---- the import dialog: one series of one new study for the patient the user describes

namespace {

// The fields as a user might type them, not yet checked. The blanks around the ID are there for
// the trimming test, and a test that needs one bad field changes it on a copy of this.
ImportFields DescribedPatient() {
    // 5 December 2026, 08:04:03. It differs from the fixture's clock on purpose of comparison: a
    // study date of 20261205 can be told from a creation date of 20261217.
    std::tm now{};
    now.tm_year = 2026 - 1900, now.tm_mon = 11, now.tm_mday = 5, now.tm_hour = 8, now.tm_min = 4, now.tm_sec = 3;
    ImportFields f = DefaultImportFields(now);
    f.patientID = "  P-77 ", f.patientsName = "Doe^Jane", f.accessionNumber = "ACC9";
    f.referringPhysician = "Who^Doctor", f.studyDescription = "Wound";
    // Sex is an index into a choice; 1 is stored as "F", as the tag table further down shows.
    f.birthDay = 7, f.birthMonth = 3, f.birthYear = 1961, f.sex = 1;
    return f;
}

}  // namespace

// Each case spoils one field of an otherwise valid form, so the control in the refusal can come
// from that field alone.
TEST(ImportFieldsCheck, NumbersOutOfRangeAndEmptyRequiredTextsKeepTheDialogOpenAtTheirBox) {
    struct Case {
        // The lambdas capture nothing and so convert to plain function pointers.
        void (*change)(ImportFields&);
        int control;
    } cases[] = {
        {[](ImportFields& f) { f.birthDay = 32; }, kImportBirthDay},
        {[](ImportFields& f) { f.birthMonth = 0; }, kImportBirthMonth},
        {[](ImportFields& f) { f.birthYear = 1889; }, kImportBirthYear},
        {[](ImportFields& f) { f.studyYear = 2101; }, kImportStudyYear},
        {[](ImportFields& f) { f.studyDay = 0; }, kImportStudyDay},
        {[](ImportFields& f) { f.studyMonth = 13; }, kImportStudyMonth},
        {[](ImportFields& f) { f.patientID = " \t "; }, kImportPatientID},
        {[](ImportFields& f) { f.patientsName = ""; }, kImportPatientsName},
        {[](ImportFields& f) { f.accessionNumber = "  "; }, kImportAccession},
    };
    for (const Case& c : cases) {
        ImportFields f = DescribedPatient();
        c.change(f);
        const std::optional<ImportRefusal> refused = CheckImportFields(f);
        // Asserted and not just expected, because the next lines read through the optional.
        ASSERT_TRUE(refused) << c.control;
        EXPECT_EQ(refused->control, c.control);
        EXPECT_FALSE(refused->message.empty());
    }
    ImportFields f = DescribedPatient();
    // The form must pass unspoilt too; otherwise the refusals above would prove nothing.
    EXPECT_EQ(CheckImportFields(f), std::nullopt);
    EXPECT_EQ(f.patientID, "P-77") << "trimmed in place";
    EXPECT_EQ(f.studyTime, "080403");
    // 2026 * 10000 + 12 * 100 + 5 puts the date into one number. The defaults must turn tm's
    // zero-based month 11 into 12.
    EXPECT_EQ(f.studyYear * 10000 + f.studyMonth * 100 + f.studyDay, 20261205);
}

TEST_F(PictureImport, ThePicturesBecomeOneSeriesOfANewStudyNumberedInTheOrderChosen) {
    const fs::path a = work_ / "a.tif", b = work_ / "b.jpg", c = work_ / "c.tif", bad = work_ / "bad.jpg";
    // 638 is not a multiple of four, so the stored width is expected to grow to 640.
    // ImportPicture, by contrast, keeps a width of 101 as it is.
    WritePicture(a, 638, 5, 1, 3, Ramp);
    WritePicture(b, 30, 20, 3, 2, Colours);
    WritePicture(c, 8, 8, 1, 3, Ramp);
    if (HasFatalFailure()) return;
    std::ofstream(bad) << "not a picture";
    ImportFields fields = DescribedPatient();
    // The check trims the fields in place, so the import receives "P-77" without its blanks.
    ASSERT_EQ(CheckImportFields(fields), std::nullopt);
    std::vector<std::string> told;
    // The unreadable file stands second, where a number taken for it would leave a gap: a, b and c
    // must become 1, 2 and 3.
    const ImportPicturesRun run = ImportPictureStudy(context_, fields, {a.string(), bad.string(), b.string(), c.string()},
                                                     index_->store.string(),
                                                     [&](const std::string& path, bool) { told.push_back(path); });
    ASSERT_EQ(run.imported(), 3);
    EXPECT_EQ(told, std::vector<std::string>{bad.string()}) << "the unreadable file is told and skipped";
    // The series UID ends in .1, although the Series Number tag is "0" in the table below.
    EXPECT_EQ(run.seriesUID, run.studyUID + ".1");
    for (int i = 0; i < 3; ++i) {
        const PictureImportResult& r = run.images[static_cast<std::size_t>(i)];
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(r.sopInstanceUID, run.seriesUID + "." + n) << "its number is not used by the unreadable file";
        EXPECT_EQ(r.file, (index_->store / run.studyUID / run.seriesUID / (r.sopInstanceUID + ".dcm")).string());
        EXPECT_EQ(Tag(r.file, 0x00200013), n);
        EXPECT_EQ(Tag(r.file, 0x00200012), n);
    }
    const std::string first = run.images[0].file;
    // Study, series, content and secondary-capture dates come from the form (20261205, 080403);
    // the instance creation date and time come from the context's clock (20261217, 090507).
    struct Expect {
        std::uint32_t tag;
        std::string value;
    } expected[] = {
        // (the reader shows a name's components apart)
        {0x00100010, "Doe Jane"}, {0x00100020, "P-77"},    {0x00100030, "19610307"}, {0x00100040, "F"},
        {0x00080050, "ACC9"},     {0x00080090, "Who Doctor"}, {0x00081030, "Wound"},  {0x00200010, "0"},
        {0x00200011, "0"},        {0x00080020, "20261205"}, {0x00080030, "080403"},  {0x00080021, "20261205"},
        {0x00080023, "20261205"}, {0x00080033, "080403"},   {0x00181012, "20261205"}, {0x00181014, "080403"},
        {0x00080064, "DV"},       {0x00080060, "OT"},       {0x00280010, "5"},        {0x00280011, "640"},
        {0x00080012, "20261217"}, {0x00080013, "090507"},
    };
    for (const Expect& e : expected) EXPECT_EQ(Tag(first, e.tag), e.value) << std::hex << e.tag;
    // the row of 640: the picture's 638 samples, then two black ones
    const std::string bytes = ReadFile(first);
    // Five rows of 640 bytes are 3200, an even length, so the pixels end with the file and need no
    // pad byte.
    const std::string pixels = bytes.substr(bytes.size() - 640 * 5);
    // Offset 640 is the start of the second row, so a wrong row length shows here. For x = 637 the
    // ramp gives 1275, which wraps to 251.
    for (int x : {0, 100, 637}) EXPECT_EQ(static_cast<unsigned char>(pixels[static_cast<std::size_t>(640 + x)]), Ramp(x, 1, 0));
    // Bytes 638 and 639 end the first row. The ramp has no zeros, so these can only be fill.
    EXPECT_EQ(pixels[638], 0);
    EXPECT_EQ(pixels[639], 0);
    // The colour picture's width of 30 is filled to 32 in the same way.
    EXPECT_EQ(Tag(run.images[1].file, 0x00280011), "32");
    EXPECT_EQ(Tag(run.images[1].file, 0x00280004), "RGB");
    for (const PictureImportResult& r : run.images)
        if (auto errors = VerifierErrors(r.file)) {
            EXPECT_EQ(*errors, "") << r.file;
        }
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Image WHERE SeriesInstanceUID = ?", {run.seriesUID}), 3);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Study WHERE StudyInstanceUID = ?", {run.studyUID}), 1);
}

// A known patient whose name its images wrote in ISO_IR 144 is filled in as the user reads it.
TEST_F(PictureImport, AKnownPatientsNameIsFilledInReadInItsImagesSet) {
    sitebase::odbc::Statement insert(*index_->db);
    // The name goes in as raw single-byte text. The patient row does not say which character set
    // it is in.
    insert.Execute("INSERT INTO Patient (PatientID, PatientsName) VALUES ('PC', ?)",
                   {std::string("\xB8\xD2\xD0\xDD\xDE\xD2^\xC1\xD5\xE0\xD3\xD5\xD9")});
    // The set is recorded with the study, linked through the PatientUID of the row just inserted,
    // so the lookup has to go through the patient's studies to find it.
    insert.Execute("INSERT INTO Study (StudyInstanceUID, PatientID, PatientUID, SpecificCharacterSet) "
                   "SELECT '1.2.9', 'PC', PatientUID, 'ISO_IR 144' FROM Patient WHERE PatientID = 'PC'");
    ImportFields known = DescribedPatient();
    known.patientID = "PC";
    ASSERT_TRUE(LookUpImportPatient(*index_->db, known));
    // The form starts with another name, so equality shows both that it was replaced and that the
    // bytes were converted.
    EXPECT_EQ(known.patientsName, "Иванов^Сергей");
}

TEST_F(PictureImport, AKnownPatientIDFillsInTheStoredPatientAndAStrangeSexChoosesNone) {
    ImportFields unknown = DescribedPatient();
    unknown.patientID = "NOBODY";
    // A copy from before the lookup: an unknown ID must return false and leave what the user typed
    // alone.
    const ImportFields before = unknown;
    EXPECT_FALSE(LookUpImportPatient(*index_->db, unknown));
    EXPECT_EQ(unknown.patientsName, before.patientsName);
    EXPECT_EQ(unknown.sex, before.sex);
    EXPECT_EQ(unknown.birthYear, before.birthYear);

    // The ID contains a quote, a semicolon and a comment mark. It goes in as a parameter, and the
    // lookup below must find it as plain text.
    sitebase::odbc::Statement(*index_->db)
        .Execute("INSERT INTO Patient (PatientID, PatientsName, PatientsSex, PatientsBirthDate) VALUES (?, ?, ?, ?)",
                 {std::string("P'1; --"), std::string("Known^Kim"), std::string("X"), std::string("19450831")});
    ImportFields known = DescribedPatient();
    known.patientID = "P'1; --";
    ASSERT_TRUE(LookUpImportPatient(*index_->db, known));
    EXPECT_EQ(known.patientsName, "Known^Kim");
    // "X" matches none of the choices, so the sex becomes -1, none chosen, instead of keeping the
    // form's earlier 1.
    EXPECT_EQ(known.sex, -1);
    // 19450831 is split into 1945, 8 and 31.
    EXPECT_EQ(known.birthYear, 1945);
    EXPECT_EQ(known.birthMonth, 8);
    EXPECT_EQ(known.birthDay, 31);

    const fs::path a = work_ / "kim.tif";
    WritePicture(a, 8, 8, 1, 3, Ramp);
    if (HasFatalFailure()) return;
    // The callback for unreadable files is left out here; it is optional.
    const ImportPicturesRun run = ImportPictureStudy(context_, known, {a.string()}, index_->store.string());
    ASSERT_EQ(run.imported(), 1);
    // With no sex chosen the image is written with "O".
    EXPECT_EQ(Tag(run.images[0].file, 0x00100040), "O");
}

TEST_F(PictureImport, WhenNoPictureCanBeReadNothingIsWrittenButTheFoldersAreThere) {
    const fs::path bad = work_ / "bad.tif";
    std::ofstream(bad) << "no";
    // Starts true and turns false as soon as one call passes false, so a callback that is never
    // called would fail the test as well.
    bool readable = true;
    // One file exists with the wrong bytes and one does not exist; both are listed as unreadable.
    const ImportPicturesRun run = ImportPictureStudy(context_, DescribedPatient(), {bad.string(), (work_ / "gone.jpg").string()},
                                                     index_->store.string(), [&](const std::string&, bool r) { readable = r && readable; });
    EXPECT_EQ(run.imported(), 0);
    EXPECT_EQ(run.unreadable.size(), 2u);
    EXPECT_FALSE(readable);
    // The study and series folders are made even though no image follows, while the index gets no
    // row for the study.
    EXPECT_TRUE(fs::is_directory(index_->store / run.studyUID / run.seriesUID));
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM Study WHERE StudyInstanceUID = ?", {run.studyUID}), 0);
}
