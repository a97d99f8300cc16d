// The importer: a folder of files made with dcmtk lands in the store and the index once, however
// often it is imported; a file whose UIDs are not UIDs writes nothing anywhere.
#include "IndexFixture.h"
#include "korvia/studyindex/DICOMFileImporter.h"
#include "kvdkt/kvdkt.h"

using namespace korvia;
using namespace korvia::studyindex;
using namespace korvia::studyindex::test;

namespace {

// Runs DICOMFileImporter against a temporary data root and judges it by what is left: files under
// the store, rows in the SQLite index, and the source folder. IndexRoot comes first in each test
// because it writes the settings, creates the store and opens the index whose context and
// connection the importer takes; Toolkit supplies the application id. One test imports files built
// by dump2dcm twice, the other feeds in files from MakeFile that must be refused.
bool HaveDump2dcm() { return fs::exists("/usr/bin/dump2dcm"); }

// A file made by dcmtk's dump2dcm from a dump text.
void Dump2dcm(const fs::path& file, const std::string& patient, const std::string& study, const std::string& series,
              const std::string& sop) {
    fs::path dump = file;
    dump += ".txt";
    // The stream is a temporary, closed at the end of this statement, so the dump is complete on
    // disk before dump2dcm reads it. Pixel data are 2 x 2 x 1 byte = 4 bytes.
    std::ofstream(dump) << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n"
                        << "(0008,0018) UI [" << sop << "]\n"
                        << "(0008,0020) DA [20230405]\n"
                        << "(0008,0060) CS [OT]\n"
                        << "(0010,0010) PN [" << patient << "]\n"
                        << "(0010,0020) LO [ID" << patient.size() << "]\n"
                        << "(0020,000d) UI [" << study << "]\n"
                        << "(0020,000e) UI [" << series << "]\n"
                        << "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n"
                        << "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n"
                        << "(7fe0,0010) OB 01\\02\\03\\04\n";
    ASSERT_EQ(RunProgram({"/usr/bin/dump2dcm", "--quiet", dump.string(), file.string()}), 0) << file;
    // Left in place, the dump would be imported as well and would spoil the later count of 6
    // source entries.
    fs::remove(dump);
}

// Folders are skipped, so the result counts images and not the study and series levels. The order
// is unspecified.
std::vector<fs::path> StoredFiles(const fs::path& store) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(store)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

TEST(Importer, AFolderMadeWithDcmtkIsStoredAndIndexedOnce) {
    // Must precede IndexRoot, whose constructor throws when the database does not open.
    if (!SqliteDriverInstalled() || !HaveDump2dcm()) GTEST_SKIP() << "the SQLite ODBC driver or dcmtk is missing";
    IndexRoot index;
    Toolkit toolkit;
    fs::path source = index.root.path() / "cd";
    fs::create_directories(source);
    const std::string study = "1.2.826.0.1.3680043.10.1";
    // Images 1-3 belong to the first study, 4-6 to the second. (i + 1) / 2 gives series
    // 1,1,2,2,3,3, so series 2 has image 3 in one study and image 4 in the other, yet 3 Series
    // rows are expected. Both names have 9 characters, so both patients get ID9 and only the name
    // tells them apart.
    for (int i = 1; i <= 6; ++i) {
        Dump2dcm(source / ("IMG" + std::to_string(i)), i <= 3 ? "Smith^Ann" : "O'Neil^Bo",
                 i <= 3 ? study : study + "9", study + "." + std::to_string((i + 1) / 2), study + ".1." + std::to_string(i));
    }
    DICOMFileImporter importer(index.context, toolkit.app, index.connection);
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& entry : fs::directory_iterator(source)) importer.ImportFile(entry.path().string(), pass == 1);
        auto stored = StoredFiles(index.store);
        EXPECT_EQ(stored.size(), 6u) << "pass " << pass;
        EXPECT_EQ(Count(*index.db, "SELECT COUNT(*) FROM \"Image\""), 6) << "pass " << pass;
        EXPECT_EQ(Count(*index.db, "SELECT COUNT(*) FROM \"Series\""), 3);
        EXPECT_EQ(Count(*index.db, "SELECT COUNT(*) FROM \"Study\""), 2);
        EXPECT_EQ(Count(*index.db, "SELECT COUNT(*) FROM \"Patient\""), 2);
    }
    // Stored files are where their UIDs say, and the source stays when nothing was copied.
    EXPECT_TRUE(fs::exists(index.store / study / (study + ".1") / (study + ".1.1.dcm")));
    EXPECT_EQ(std::distance(fs::directory_iterator(source), {}), 6);
    std::string value;
    // All six files carry this date, so the directory's order does not matter.
    importer.GetLastStudyDate(value);
    EXPECT_EQ(value, "20230405");

    // The stored copy is a whole DICOM file dcmtk reads back, pixel data included.
    EXPECT_EQ(RunProgram({"/usr/bin/dcmdump", "--quiet", (index.store / study / (study + ".1") / (study + ".1.1.dcm")).string()}), 0);
}

TEST(Importer, UIDsThatAreNoUIDsWriteNothingOutsideTheStore) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    Toolkit toolkit;
    DICOMFileImporter importer(index.context, toolkit.app, index.connection);
    struct Case {
        std::uint32_t tag;
        const char* value;
    } cases[] = {{0x0020000D, ".."}, {0x0020000E, "."}, {0x00080018, "../../escape"}, {0x0020000D, "1.2/../.."}};
    int n = 0;
    for (const Case& c : cases) {
        Attributes attributes = Image("1", 1, 1, ++n);
        // Replaces one UID only, so each refusal comes from that value; MakeObject also copies a
        // changed 0x00080018 into 0x00020003.
        attributes[c.tag] = c.value;
        fs::path file = index.root.path() / ("bad" + std::to_string(n) + ".dcm");
        MakeFile(file, attributes);
        EXPECT_THROW(importer.ImportFile(file.string(), true), kvdkt::CDICOMException) << c.value;
        EXPECT_TRUE(fs::exists(file)) << c.value;
    }
    EXPECT_TRUE(StoredFiles(index.store).empty());
    EXPECT_FALSE(fs::exists(index.root.path() / "escape.dcm"));
    EXPECT_EQ(Count(*index.db, "SELECT COUNT(*) FROM \"Image\""), 0);

    EXPECT_THROW(importer.ImportFile((index.root.path() / "missing.dcm").string(), false), kvdkt::CDICOMException);
    Attributes noDate = Image("1", 2, 1, 1);
    // MakeObject deletes the attribute on this marker; an empty string would leave it present
    // without a value.
    noDate[0x00080020] = "<absent>";
    MakeFile(index.root.path() / "nodate.dcm", noDate);
    try {
        importer.ImportFile((index.root.path() / "nodate.dcm").string(), false);
        ADD_FAILURE() << "a file without a study date was taken";
    } catch (const kvdkt::CDICOMException& e) {
        EXPECT_NE(e.GetMessageString().find("Failed to retrieve StudyDate from"), std::string::npos);
    }
    std::string id;
    importer.GetLastPatientID(id);
    EXPECT_EQ(id, "P1") << "the values read before the failure stay";

    // Kept last, as the changed setting stays for whatever is built afterwards; the folder is
    // never created.
    SetText("Storage Dir", (index.root.path() / "nowhere").string());
    EXPECT_THROW(DICOMFileImporter(index.context, toolkit.app, index.connection), kvdkt::CDICOMException);
}

}  // namespace
