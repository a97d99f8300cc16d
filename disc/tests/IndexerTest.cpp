// The DICOMDIR packager on files made by dcmtk: the package tree, the DICOMDIR read back by dcmtk
// and pydicom, conversion to explicit VR little endian checked against dcmdjpeg, the basic
// de-identification, the legacy packager keeping syntaxes, and the failure paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Packager.h"
#include "dicora/dicora.h"
#include "korvia/disc/test/IsoImage.h"
#include "korvia/disc/test/Language.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace {

using namespace korvia::disc;
namespace fs = std::filesystem;
using korvia::test::RunTool;

// The progress callback is a plain function without a context argument, so its records go to a
// global. It is emptied in `SetUp` and has to be emptied again before a further run in the same
// test, or old messages mix with new ones.
std::vector<PROGRESSBARINFO> g_progress;
void Record(PROGRESSBARINFO* info) { g_progress.push_back(*info); }

// Makes `n` pixel bytes as the backslash-separated hex that dump2dcm reads. Byte i is (i * seed +
// 3) % 256, so n = 3 with seed 7 gives 03\0a\11. The same arguments give the same pixels on every
// run.
std::string Hex(int n, int seed) {
    std::string out;
    char b[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", (i * seed + 3) % 256);
        if (i) out += '\\';
        out += b;
    }
    return out;
}

// Fixture for packager runs on a temporary tree. A test makes image files with `Make`, `Jpeg` or
// `Implicit`, describes them in `file_` through `Patient`, `Study`, `Series` and `Image`, and then
// calls `RunPackager`. Files and description are built separately, so they agree only where the
// test passes the same identifiers to both, and some tests let them differ on purpose.
class Indexer : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running, so the tests don't check for the tools
    // themselves.
    void SetUp() override {
        if (!korvia::test::HaveTool("dump2dcm") || !korvia::test::HaveTool("dcmcjpeg"))
            GTEST_SKIP() << "dcmtk is not installed";
        g_progress.clear();
        store_ = root_.path() / "store";
        fs::create_directories(store_);
        file_.strExportFolder = (root_.path() / "export").string();
        fs::create_directories(file_.strExportFolder);
        // A light viewer installation of small files.
        for (const auto& entry : LightViewerFiles()) {
            // Each file holds its own relative name as content. The folder sits directly under the
            // root because `RunPackager` gives that root as the installation folder.
            fs::path f = root_.path() / "KorviaLite" / entry;
            fs::create_directories(f.parent_path());
            std::ofstream(f) << entry;
        }
    }

    // A DICOM file from a dcmtk dump; `kind` is "rgb" (8-bit colour), "mono" (16 bits, 8 stored).
    std::string Make(const std::string& name, const std::string& kind, const std::string& patientID,
                     const std::string& patientName, const std::string& study, const std::string& series,
                     const std::string& sop) {
        std::ostringstream d;
        // Both image kinds share these attributes. The birth date, hospital, referrer, address,
        // private group and nested reference give the de-identification test something to find
        // missing. No Specific Character Set is written, so a test with non-ASCII names has to
        // state the set in the patient node.
        d << "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =SecondaryCaptureImageStorage\n"
          << "(0008,0018) UI [" << sop << "]\n(0008,0060) CS [OT]\n(0008,0020) DA [20240111]\n"
          << "(0008,0030) TM [101010]\n(0008,0050) SH [ACC1]\n(0008,0080) LO [General Hospital]\n"
          << "(0008,0090) PN [REFERRER^DOC]\n(0010,0010) PN [" << patientName << "]\n(0010,0020) LO [" << patientID
          << "]\n(0010,0030) DA [19600102]\n(0010,0040) CS [M]\n(0010,1040) LO [1 Main Street]\n"
          << "(0020,000d) UI [" << study << "]\n(0020,000e) UI [" << series << "]\n(0020,0010) SH [S1]\n"
          << "(0009,0010) LO [PRIVATE CREATOR]\n(0009,1001) LO [secret]\n"
          << "(0008,1140) SQ (Sequence with undefined length)\n(fffe,e000) na (Item with undefined length)\n"
          << "(0008,1150) UI =SecondaryCaptureImageStorage\n(0008,1155) UI [" << sop << ".9]\n"
          << "(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n";
        // The pixel length has to match the geometry: 8 x 8 x 3 samples make 192 bytes for colour,
        // and 4 x 4 pixels of two bytes make 32 for mono. Mono stores 8 bits in 16 allocated, a
        // case the conversion has to keep.
        if (kind == "rgb")
            d << "(0028,0002) US 3\n(0028,0004) CS [RGB]\n(0028,0006) US 0\n(0028,0010) US 8\n(0028,0011) US 8\n"
              << "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB "
              << Hex(8 * 8 * 3, 7) << "\n";
        else
            d << "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 4\n(0028,0011) US 4\n"
              << "(0028,0100) US 16\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB "
              << Hex(4 * 4 * 2, 5) << "\n";
        fs::path dump = store_ / (name + ".dump"), out = store_ / (name + ".dcm");
        std::ofstream(dump) << d.str();
        // A fatal assertion can't be used in a function that returns a value, so a tool failure is
        // recorded here and the test goes on with the path.
        EXPECT_EQ(RunTool("dump2dcm +te '" + dump.string() + "' '" + out.string() + "'"), 0);
        return out.string();
    }
    // Compresses with baseline JPEG. The `+un` option keeps the SOP Instance UID; a new one, which
    // lossy compression can otherwise bring, would no longer match the image node of the test.
    std::string Jpeg(const std::string& source) {
        std::string out = source + ".jpg.dcm";
        EXPECT_EQ(RunTool("dcmcjpeg +eb +un '" + source + "' '" + out + "'"), 0);
        return out;
    }
    // Rewrites the file in implicit VR little endian, giving an uncompressed source whose syntax
    // still differs from the explicit one.
    std::string Implicit(const std::string& source) {
        std::string out = source + ".ile.dcm";
        EXPECT_EQ(RunTool("dcmconv +ti '" + source + "' '" + out + "'"), 0);
        return out;
    }
    // The class UID is Secondary Capture, the same class `Make` writes. Nothing checks `path` or
    // `sop` here, which lets the failure tests pass a missing file or an overlong UID.
    IMAGENODE Image(const std::string& path, const std::string& sop) {
        IMAGENODE image;
        image.strSOPClassUID = "1.2.840.10008.5.1.4.1.1.7";
        image.strSOPInstanceUID = sop;
        image.strStoragePath = path;
        return image;
    }
    // Adds a node and returns a reference into the list. Finish with it before the next call, as
    // adding another patient may move the nodes already there; `Study` and `Series` have the same
    // limit within their parent.
    PATIENTNODE& Patient(const std::string& id, const std::string& name) {
        PATIENTNODE p;
        p.strPatientId = id;
        p.strPatientName = name;
        p.strBirthDate = "19600102";
        p.strSex = "M";
        file_.vPatients.push_back(p);
        return file_.vPatients.back();
    }
    STUDYNODE& Study(PATIENTNODE& p, const std::string& uid, const std::string& id) {
        STUDYNODE s;
        s.strStudyInstanceUID = uid;
        s.strStudyID = id;
        s.strStudyDate = "20240111";
        s.strStudyTime = "101010";
        s.strAccessionNumber = "ACC1";
        p.vStudies.push_back(s);
        return p.vStudies.back();
    }
    SERIESNODE& Series(STUDYNODE& s, const std::string& uid) {
        SERIESNODE r;
        r.strSeriesInstanceUID = uid;
        r.strModality = "OT";
        s.vSeries.push_back(r);
        return s.vSeries.back();
    }
    // Runs one package step with the recording callback and returns the state of `Package`: 0 for
    // success, 1 for a failed run. The result of `Initialize` isn't looked at here. The packager
    // is passed in so that a test can ask it for its result afterwards.
    int RunPackager(CDICOMDIRCDPackager& packager, bool limitProfile = false, bool autorun = false) {
        CDPACKAGERINIT init;
        init.bLimitProfile = limitProfile;
        init.bAllowAutorun = autorun;
        init.pExportFile = &file_;
        init.pfnProgress = Record;
        init.strDiscFolder = "DISC";
        init.strInstallFolder = root_.path().string();
        packager.Initialize(&init);
        int state = packager.Package();
        // A failed run prints its messages, because the returned state alone doesn't tell which
        // step stopped.
        if (state != 0)
            for (const auto& p : g_progress)
                if (p.strCommand == kProgressUpdate) std::printf("progress: %s\n", p.strMessage.c_str());
        return state;
    }
    // The last part has to equal the `strDiscFolder` given in `RunPackager`.
    fs::path Package() const { return fs::path(file_.strExportFolder) / "DISC"; }
    std::string Dump(const fs::path& p, const std::string& options = "") {
        return korvia::test::ToolOutput("dcmdump " + options + " '" + p.string() + "'");
    }
    std::string FileSet() { return korvia::disc::test::ReadFileSet(Package(), root_.path()); }

    korvia::test::TempRoot root_;
    fs::path store_;
    CCDExportFile file_;
};

TEST_F(Indexer, PackagesConvertedImagesWithADicomdirThatPeersRead) {
    // The three sources cover three ways to the same output: a JPEG that has to be decoded, an
    // implicit file that has to be re-encoded and one that is already explicit little endian. Two
    // of the patients have no ID, so the packager has to generate one for each.
    std::string rgb = Jpeg(Make("rgb", "rgb", "PID1", "DOE^JOHN", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.1"));
    std::string mono = Implicit(Make("mono", "mono", "", "ROE^JANE", "1.2.3.2", "1.2.3.2.1", "1.2.3.2.1.1"));
    std::string second = Make("second", "mono", "", "POE^ANN", "1.2.3.3", "1.2.3.3.1", "1.2.3.3.1.1");
    auto& a = Patient("PID1", "DOE^JOHN");
    Series(Study(a, "1.2.3.1", "S1"), "1.2.3.1.1").vImages.push_back(Image(rgb, "1.2.3.1.1.1"));
    auto& b = Patient("", "ROE^JANE");
    Series(Study(b, "1.2.3.2", "S1"), "1.2.3.2.1").vImages.push_back(Image(mono, "1.2.3.2.1.1"));
    auto& c = Patient("", "POE^ANN");
    Series(Study(c, "1.2.3.3", "S1"), "1.2.3.3.1").vImages.push_back(Image(second, "1.2.3.3.1.1"));

    // This is the packager that converts; the `NoLt` one used in other tests keeps the source
    // syntax.
    CDICOMDIRCDPackagerLt packager;
    EXPECT_EQ(RunPackager(packager), 0);
    CDPACKAGERRESULT result;
    packager.GetResult(&result);
    EXPECT_TRUE(result.bSuccess);
    EXPECT_EQ(result.nStatus, 1000);

    // Every image is explicit VR little endian; pixels of the JPEG equal dcmdjpeg's decoding.
    fs::path im = Package() / "DICOM/PA000000/ST000000/SE000000/IM000000";
    // The tools below need this file, so its absence ends the test instead of causing a string of
    // secondary failures.
    ASSERT_TRUE(fs::exists(im));
    EXPECT_NE(Dump(im).find("LittleEndianExplicit"), std::string::npos);
    std::string decoded = (root_.path() / "decoded.dcm").string();
    // JPEG is lossy, so the packaged pixels can't be compared with the values `Make` wrote.
    // dcmtk's decoding of the same compressed file is the reference.
    ASSERT_EQ(RunTool("dcmdjpeg '" + rgb + "' '" + decoded + "'"), 0);
    std::string same;
    RunTool("/usr/bin/python3 -c \"import pydicom,sys; a=pydicom.dcmread(sys.argv[1]); b=pydicom.dcmread(sys.argv[2]);"
            " print(a.PixelData==b.PixelData, a.PhotometricInterpretation)\" '" + im.string() + "' '" + decoded + "'",
            &same);
    // The exact text checks two things at once: equal pixel bytes, and a photometric
    // interpretation of RGB after decoding.
    EXPECT_EQ(same, "True RGB\n");
    // 8 bits stored in 16 come back with Bits Stored 8.
    fs::path mono8 = Package() / "DICOM/PA000001/ST000000/SE000000/IM000000";
    std::string monoDump = Dump(mono8);
    EXPECT_NE(monoDump.find("LittleEndianExplicit"), std::string::npos);
    EXPECT_NE(monoDump.find("(0028,0101) US 8"), std::string::npos) << monoDump;

    std::string dir = korvia::disc::test::DumpDicomdir(Package());
    // DICOMDIR separates the parts of a file ID with backslashes, whatever the file system uses.
    EXPECT_NE(dir.find("DICOM\\PA000000\\ST000000\\SE000000\\IM000000"), std::string::npos) << dir;
    // Generated IDs follow the patient's position, counted from zero: position 1 gives PI2000 and
    // position 2 gives PI3000. Leading spaces fill them to twelve characters.
    EXPECT_NE(dir.find("[      PI2000]"), std::string::npos);
    EXPECT_NE(dir.find("[      PI3000]"), std::string::npos);
    EXPECT_NE(dir.find("(0002,0016) AE [DICOMDIR_PAK_LT]"), std::string::npos);
    // An empty type 2 value is recorded with no value, an empty type 3 value is left out.
    EXPECT_NE(dir.find("(0008,1030) LO (no value available)"), std::string::npos) << dir;
    EXPECT_EQ(dir.find("(0008,103e)"), std::string::npos);

    std::string listed = FileSet();
    // The repeated UID is explicit VR little endian, although this image went in as JPEG.
    EXPECT_NE(listed.find("PID1 True True DICOM/PA000000/ST000000/SE000000/IM000000 1.2.840.10008.1.2.1 1.2.840.10008.1.2.1"),
              std::string::npos) << listed;
    EXPECT_NE(listed.find("PI2000 True True DICOM/PA000001"), std::string::npos) << listed;
    EXPECT_NE(listed.find("PI3000 True True DICOM/PA000002"), std::string::npos) << listed;

    // The progress window was created, shown and advanced once per image.
    ASSERT_GE(g_progress.size(), 2u);
    EXPECT_EQ(g_progress[0].strCommand, kProgressCreate);
    // The upper bound is the number of images: three patients with one image each.
    EXPECT_EQ(g_progress[0].nUpper, 3);
    EXPECT_EQ(g_progress[1].strCommand, kProgressShow);

    // The same package folder cannot be filled twice.
    CDICOMDIRCDPackagerLt again;
    // The first run's records would otherwise satisfy the checks below.
    g_progress.clear();
    EXPECT_EQ(RunPackager(again), 1);
    // Guards the `size() - 2` index, which would wrap round on a shorter list.
    ASSERT_GE(g_progress.size(), 2u);
    // The error is the last record but one, since closing the progress window comes after it even
    // when the run fails.
    EXPECT_EQ(g_progress[g_progress.size() - 2].strMessage,
              "DICOMDIR Packager: Unable to create required directory: " + (Package() / "DICOM").string());
    EXPECT_EQ(g_progress.back().strCommand, kProgressDestroy);
}

TEST_F(Indexer, LegacyPackagerKeepsEachImagesSyntax) {
    // Both images go into one series with different syntaxes, so the check shows that the syntax
    // is kept per image and not per series.
    std::string rgb = Jpeg(Make("rgb", "rgb", "PID1", "DOE^JOHN", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.1"));
    std::string mono = Implicit(Make("mono", "mono", "PID1", "DOE^JOHN", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.2"));
    auto& a = Patient("PID1", "DOE^JOHN");
    auto& series = Series(Study(a, "1.2.3.1", "S1"), "1.2.3.1.1");
    series.vImages.push_back(Image(rgb, "1.2.3.1.1.1"));
    series.vImages.push_back(Image(mono, "1.2.3.1.1.2"));
    CDICOMDIRCDPackagerNoLt packager;
    CDPACKAGERINFO info;
    // Asked before `Initialize`, so the information has to be available from a packager that has
    // no export file yet.
    packager.GetInfo(&info);
    EXPECT_FLOAT_EQ(info.fSize, 1.0f);
    EXPECT_TRUE(info.bKeepsSourceSyntax);
    EXPECT_EQ(RunPackager(packager), 0);
    std::string listed = FileSet();
    // The first image is still baseline JPEG and the second still implicit little endian, numbered
    // in the order they were added to the series.
    EXPECT_NE(listed.find("IM000000 1.2.840.10008.1.2.4.50 1.2.840.10008.1.2.4.50"), std::string::npos) << listed;
    EXPECT_NE(listed.find("IM000001 1.2.840.10008.1.2 1.2.840.10008.1.2"), std::string::npos) << listed;
}

TEST_F(Indexer, AnonymousExportRemovesTheBasicProfilesIdentifyingAttributes) {
    std::string one = Make("one", "mono", "PID1", "DOE^JOHN", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.1");
    std::string two = Make("two", "mono", "PID2", "ROE^JANE", "1.2.3.2", "1.2.3.2.1", "1.2.3.2.1.1");
    std::string three = Make("three", "mono", "PID3", "POE^ANN", "1.2.3.3", "1.2.3.3.1", "1.2.3.3.1.1");
    int n = 0;
    // The tree gets names such as NAME1 while the files hold names such as DOE^JOHN. A leak can
    // therefore be traced to its source: one set of texts comes from the nodes, the other from the
    // images.
    for (const auto& [path, id] : {std::pair{one, std::string("1")}, {two, "2"}, {three, "3"}}) {
        auto& p = Patient("PID" + id, "NAME" + id);
        p.strComments = "private note";
        Series(Study(p, "1.2.3." + id, "S1"), "1.2.3." + id + ".1").vImages.push_back(Image(path, "1.2.3." + id + ".1.1"));
        ++n;
    }
    file_.bAnonymize = true;
    file_.strAnonymousName = "ANON";
    CDICOMDIRCDPackagerLt packager;
    EXPECT_EQ(RunPackager(packager), 0);
    fs::path image = Package() / "DICOM/PA000002/ST000000/SE000000/IM000000";
    std::string dump = Dump(image);
    // The substitute is the given name with the patient's zero-based position in four digits, so
    // the third patient becomes ANON0002. The same text serves as name and as ID.
    EXPECT_NE(dump.find("(0010,0010) PN [ANON0002]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0010,0020) LO [ANON0002]"), std::string::npos);
    EXPECT_NE(dump.find("(0012,0062) CS [YES]"), std::string::npos);
    for (const char* gone : {"POE^ANN", "PID3", "19600102", "General Hospital", "REFERRER", "Main Street", "secret",
                             "PRIVATE CREATOR", "1.2.3.3", "ACC1"})
        EXPECT_EQ(dump.find(gone), std::string::npos) << gone << "\n" << dump;
    std::string dir = korvia::disc::test::DumpDicomdir(Package());
    // The directory is searched for values of both origins: DOE from the image file, and NAME1 and
    // the comment from the patient node.
    for (const char* gone : {"DOE", "NAME1", "PID1", "private note", "1.2.3.1", "19600102"})
        EXPECT_EQ(dir.find(gone), std::string::npos) << gone;
    // The directory's references match the de-identified files.
    std::string listed = FileSet();
    EXPECT_NE(listed.find("ANON0000 True True DICOM/PA000000"), std::string::npos) << listed;
    EXPECT_NE(listed.find("ANON0002 True True DICOM/PA000002"), std::string::npos) << listed;
}

TEST_F(Indexer, PatientsSharingAnIdButNotANameKeepTheirOwnRecords) {
    std::string one = Make("one", "mono", "SAME", "DOE^JOHN", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.1");
    std::string two = Make("two", "mono", "SAME", "ROE^JANE", "1.2.3.2", "1.2.3.2.1", "1.2.3.2.1.1");
    std::string three = Make("three", "mono", "SAME", "DOE^JOHN", "1.2.3.3", "1.2.3.3.1", "1.2.3.3.1.1");
    // The reference that `Patient` returns is used up within its own statement, so adding the next
    // patient can't leave it dangling.
    Series(Study(Patient("SAME", "DOE^JOHN"), "1.2.3.1", "S1"), "1.2.3.1.1").vImages.push_back(Image(one, "1.2.3.1.1.1"));
    Series(Study(Patient("SAME", "ROE^JANE"), "1.2.3.2", "S1"), "1.2.3.2.1").vImages.push_back(Image(two, "1.2.3.2.1.1"));
    Series(Study(Patient("SAME", "DOE^JOHN"), "1.2.3.3", "S1"), "1.2.3.3.1").vImages.push_back(Image(three, "1.2.3.3.1.1"));
    CDICOMDIRCDPackagerNoLt packager;
    EXPECT_EQ(RunPackager(packager), 0);
    std::string dir = korvia::disc::test::DumpDicomdir(Package());
    // Counts occurrences by searching on from one character after the last hit.
    auto count = [&](const std::string& what) {
        int n = 0;
        for (auto at = dir.find(what); at != std::string::npos; at = dir.find(what, at + 1)) ++n;
        return n;
    };
    // Three nodes share one ID. The first and third also share the name and become one PATIENT
    // record, while the second keeps its own; the three studies all remain.
    EXPECT_EQ(count("(0004,1430) CS [PATIENT]"), 2) << dir;
    // STUDY has an odd length and is padded in the file. Leaving out the closing bracket makes the
    // match independent of whether the pad is printed.
    EXPECT_EQ(count("(0004,1430) CS [STUDY"), 3);
    // The second study of a patient with a repeated study ID gets a generated one.
    EXPECT_NE(dir.find("SI2001"), std::string::npos) << dir;
}

// The disc's records carry the images' own values, carets and all, with the set they are written
// in: a western and a Cyrillic patient are packaged and read back by dcmtk as they were written.
TEST_F(Indexer, RecordsCarryTheImagesOwnTextsInTheirCharacterSet) {
    // The names are raw bytes in the set of their row, next to the UTF-8 text dcmtk should show. A
    // hex escape takes in every hex digit that follows it, so a letter from a to f right after one
    // has to go into a separate literal.
    const struct {
        const char* set;
        std::string name, description;  // the bytes in that set
        const char* read;                // as dcmtk reads the name
    } patients[] = {
        {"ISO_IR 100", "\xC5str\xF6m^Bj\xF6rn", "Thorax \xF6versikt", "Åström^Björn"},
        {"ISO_IR 144", "\xB8\xD2\xD0\xDD\xDE\xD2^\xC1\xD5\xE0\xD3\xD5\xD9", "\xB3\xE0\xE3\xD4\xEC", "Иванов^Сергей"},
    };
    int n = 0;
    for (const auto& p : patients) {
        const std::string uid = "1.2.7." + std::to_string(++n);
        std::string file = Make("p" + std::to_string(n), "mono", "ID" + std::to_string(n), p.name, uid, uid + ".1", uid + ".1.1");
        PATIENTNODE& patient = Patient("ID" + std::to_string(n), p.name);
        // The set is given here because the image made above doesn't name one; without it the
        // bytes of the two names could not be told apart as western or Cyrillic.
        patient.strSpecificCharacterSet = p.set;
        STUDYNODE& study = Study(patient, uid, "S1");
        study.strStudyDescription = p.description;
        Series(study, uid + ".1").vImages.push_back(Image(file, uid + ".1.1"));
    }
    CDICOMDIRCDPackagerNoLt packager;
    ASSERT_EQ(RunPackager(packager), 0) << "packaged";
    // `+U8` makes dcmdump convert each text to UTF-8 from the set recorded with it. The names
    // below can therefore match only if bytes and recorded set belong together.
    const std::string dir = Dump(Package() / "DICOMDIR", "+U8");
    EXPECT_NE(dir.find("[Åström^Björn]"), std::string::npos) << dir;
    EXPECT_NE(dir.find("[Thorax översikt]"), std::string::npos) << dir;
    EXPECT_NE(dir.find("[Иванов^Сергей]"), std::string::npos) << dir;
    EXPECT_NE(dir.find("[Грудь]"), std::string::npos) << dir;
    // dcmtk begins its warnings with "W: ", so a complaint about the directory fails the test even
    // when the names come out right.
    EXPECT_EQ(dir.find("W: "), std::string::npos) << dir;
}

TEST_F(Indexer, FailuresAreReportedAndLeaveNoPartialImage) {
    auto& a = Patient("PID1", "DOE^JOHN");
    // No file is made under this name, so the run gets as far as opening the image and stops
    // there.
    std::string missing = (store_ / "missing.dcm").string();
    Series(Study(a, "1.2.3.1", "S1"), "1.2.3.1.1").vImages.push_back(Image(missing, "1.2.3.1.1.1"));
    CDICOMDIRCDPackagerLt packager;
    EXPECT_EQ(RunPackager(packager), 1);
    std::vector<std::string> messages;
    for (const auto& p : g_progress)
        if (p.strCommand == kProgressUpdate) messages.push_back(p.strMessage);
    // The records are filtered to the message updates first, so the closing of the window doesn't
    // count and the last entry is the error.
    EXPECT_EQ(messages.back(), "DICOMDIR Packager: Unable to open file - " + missing);
    CDPACKAGERRESULT result;
    packager.GetResult(&result);
    EXPECT_FALSE(result.bSuccess);
    fs::path series = Package() / "DICOM/PA000000/ST000000/SE000000";
    // The series folder is made before its images are opened, so it is present but must hold
    // nothing.
    EXPECT_TRUE(fs::is_empty(series));

    // A SOP Instance UID the toolkit refuses fails its IMAGE record, and no DICOMDIR is written.
    fs::remove_all(Package());
    std::string one = Make("one", "mono", "PID1", "DOE^JOHN", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.1");
    // "1.2." and 70 digits make 74 characters, past the 64 a UID may have. The image file itself
    // has a valid UID and is readable, so the fault appears when the record is filled and not when
    // the file is opened.
    file_.vPatients[0].vStudies[0].vSeries[0].vImages[0] = Image(one, "1.2." + std::string(70, '3'));
    CDICOMDIRCDPackagerNoLt refused;
    g_progress.clear();
    EXPECT_EQ(RunPackager(refused), 1);
    messages.clear();
    for (const auto& p : g_progress)
        if (p.strCommand == kProgressUpdate) messages.push_back(p.strMessage);
    // Searched among all messages and not taken from the end, so this doesn't depend on what is
    // reported after the record fails.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "DICOMDIR PackagerFillImageRecord:: DK_Set_Value_From_String:: SOP Instance UID is invalid (it "
                        "may be too long)."),
              messages.end());
    EXPECT_FALSE(fs::exists(Package() / "DICOMDIR"));

    // A damaged image is told by what is wrong with it.
    fs::remove_all(Package());
    const std::string cut = Make("cut", "mono", "PID1", "DOE^JOHN", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.2");
    // The pixel data is the last element and has 32 bytes, so cutting three off the end leaves its
    // header whole and its value short. That is why the expected message names (7FE0,0010).
    fs::resize_file(cut, fs::file_size(cut) - 3);
    file_.vPatients[0].vStudies[0].vSeries[0].vImages[0] = Image(cut, "1.2.3.1.1.2");
    CDICOMDIRCDPackagerLt damaged;
    g_progress.clear();
    EXPECT_EQ(RunPackager(damaged), 1);
    messages.clear();
    for (const auto& p : g_progress)
        if (p.strCommand == kProgressUpdate) messages.push_back(p.strMessage);
    ASSERT_FALSE(messages.empty());
    // The byte position in the message is the length of the file after the cut.
    EXPECT_EQ(messages.back(), "DICOMDIR Packager: Unable to open file - " + cut + ": the file is cut short: it ends at byte " +
                                   std::to_string(fs::file_size(cut)) + ", inside the value of (7FE0,0010)");

    // Without an export file the packager is out of service instead of working on nothing.
    CDICOMDIRCDPackagerLt empty;
    CDPACKAGERINIT init;
    EXPECT_EQ(empty.Initialize(&init), 1);
    // State 2 tells a packager that was never ready from one whose run failed, which returns 1.
    EXPECT_EQ(empty.Package(), 2);
}

// A set whose DICOMDIR would need more directory entities than a DICOMDIR holds is refused before
// a file is copied: the toolkit would write it, but no reader (the disc's own viewer among them)
// opens it.
TEST_F(Indexer, ASetPastTheDirectoryEntityLimitIsRefusedBeforeAnythingIsWritten) {
    // the root and, for each patient, the entities of its studies, its series and its images
    const int patients = (DK_MAX_DIR_ENTITIES - 1) / 3 + 1;
    // With the limit of 30901 named in the expected text, 30900 / 3 + 1 gives 10301 patients,
    // needing 1 + 3 * 10301 = 30904 entities. One patient fewer would need exactly 30901 and fit.
    // None of the image files exist, so a packager that began copying would report a file it can't
    // open instead of the limit.
    for (int i = 0; i < patients; ++i) {
        const std::string n = std::to_string(i);
        auto& p = Patient("PID" + n, "DOE^" + n);
        Series(Study(p, "1.2.3." + n, "S1"), "1.2.3." + n + ".1")
            .vImages.push_back(Image((store_ / n).string(), "1.2.3." + n + ".1.1"));
    }
    CDICOMDIRCDPackagerLt packager;
    EXPECT_EQ(RunPackager(packager), 1);
    std::vector<std::string> messages;
    for (const auto& p : g_progress)
        if (p.strCommand == kProgressUpdate) messages.push_back(p.strMessage);
    ASSERT_FALSE(messages.empty());
    // Searching backwards from position 0 tests for a beginning, so the wording after the number
    // is left open.
    EXPECT_EQ(messages.back().rfind("DICOMDIR Packager: This set needs " + std::to_string(1 + 3 * patients) +
                                        " directory entities, and a DICOMDIR holds at most 30901 ",
                                    0),
              0u)
        << messages.back();
    // The disc folder itself may have been made or not; either way nothing may be in it.
    EXPECT_TRUE(!fs::exists(Package()) || fs::is_empty(Package()));
}

TEST_F(Indexer, LightViewerIsCopiedWithTheChosenProfileAndAutorunOnlyWhenAllowed) {
    // With the file certain to be in the installation, its absence from the first package can come
    // only from the autorun flag.
    std::ofstream(root_.path() / "KorviaLite/Autorun.inf") << "[autorun]";
    std::string one = Make("one", "mono", "PID1", "DOE^JOHN", "1.2.3.1", "1.2.3.1.1", "1.2.3.1.1.1");
    Series(Study(Patient("PID1", "DOE^JOHN"), "1.2.3.1", "S1"), "1.2.3.1.1").vImages.push_back(Image(one, "1.2.3.1.1.1"));
    CDICOMDIRCDPackagerLt packager;
    // Limited profile, no autorun. The limited profile brings the small tool bar file in place of
    // the full one, so both the presence of one and the absence of the other are checked.
    EXPECT_EQ(RunPackager(packager, true, false), 0);
    fs::path lite = Package() / "KorviaLite";
    EXPECT_TRUE(fs::exists(lite / "Profiles/Default/ToolBarMiniCfg.xml"));
    EXPECT_FALSE(fs::exists(lite / "Profiles/Default/ToolBarConfiguration.xml"));
    EXPECT_TRUE(fs::exists(lite / "bin/korvia-lite"));
    EXPECT_TRUE(fs::exists(lite / "lib/libDicoraCore.so"));
    EXPECT_FALSE(fs::exists(Package() / "Autorun.inf"));
    // The size counts whole kilobytes of the files: these are tiny, so only the 1 MB of the package.
    EXPECT_FLOAT_EQ(packager.GetPackageSize(), 1.0f);

    // A folder that is already filled makes the next run fail, so the package is removed before
    // each new one.
    fs::remove_all(Package());
    CDICOMDIRCDPackagerLt allowed;
    EXPECT_EQ(RunPackager(allowed, false, true), 0);
    EXPECT_TRUE(fs::exists(Package() / "Autorun.inf"));
    EXPECT_TRUE(fs::exists(Package() / "KorviaLite/Profiles/Default/ToolBarConfiguration.xml"));

    // A listed file missing from the installation fails the step with text 206.
    fs::remove_all(Package());
    // The file is on the packager's list and was made in `SetUp`, so removing it leaves an
    // installation with one gap and everything else in place.
    fs::remove(root_.path() / "KorviaLite/lib/libKorviaCodec.so");
    CDICOMDIRCDPackagerLt broken;
    g_progress.clear();
    EXPECT_EQ(RunPackager(broken), 1);
    ASSERT_GE(g_progress.size(), 2u);
    EXPECT_EQ(g_progress[g_progress.size() - 2].strMessage, PackagerText(206));
}

TEST_F(Indexer, GeneratedIdsAndUidsAreUnique) {
    CDICOMDIRCDPackagerNoLt packager;
    // The position is counted from zero and the number from one thousand: 0 gives PI1000 and 2
    // gives PI3000.
    EXPECT_EQ(packager.MakeUniquePatientID("", 0), "      PI1000");
    EXPECT_EQ(packager.MakeUniquePatientID("", 2), "      PI3000");
    EXPECT_FALSE(packager.MakeUniquePatientID("", 150).empty());
    // The two positions 2 and 0 give SI2001, the same ID the test with the merged patients finds
    // in its directory.
    EXPECT_EQ(packager.MakeUniqueStudyID("", 2, 0), "      SI2001");
    std::set<std::string> uids;
    // The set drops duplicates, so its size equals the number of calls only if all UIDs differ.
    // 70000 is above 65536, so a 16-bit counter used alone would repeat within the loop.
    for (int i = 0; i < 70000; ++i) uids.insert(CDICOMDIRCDPackager::GenerateUID());
    EXPECT_EQ(uids.size(), 70000u);
    for (const auto& uid : uids) {
        // DICOM allows a UID at most 64 characters, all of them digits or dots.
        ASSERT_LE(uid.size(), 64u);
        ASSERT_EQ(uid.find_first_not_of("0123456789."), std::string::npos);
    }
}

// The language of the settings picks its table where one is installed; the texts it lacks come
// from the built-in ones.
TEST(DiscTexts, DiscIndexerTakesTheTableOfTheUsersLanguage) {
    // The installed table holds a single line, number and text separated by a tab. Text 204 must
    // therefore come from the table, while 205, which the table lacks, must still be the built-in
    // one.
    korvia::disc::test::ExpectTheTableOfTheUsersLanguage("DiscIndexer", "204\tDICOMDIR-Datei wird erstellt...\n", [] {
        return PackagerText(204) == "DICOMDIR-Datei wird erstellt..." && PackagerText(205) == "DICOMDIR 文件已经生成...";
    });
}

}  // namespace
