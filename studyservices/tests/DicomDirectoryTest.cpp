// The DICOMDIR reader on DICOMDIRs made by dcmmkdir (some with records added by the toolkit):
// the tree, the report of what it cannot show, the study query and its self-check, and the
// failures that make Load return 0.
#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/studyservices/DicomDirectory.h"
#include "korvia/test/ToolkitFiles.h"
// the find user's results and the DICOMDIR query's are one type: both headers in one unit
#include "korvia/studyservices/FindRoot.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

using namespace korvia;
using namespace korvia::studyservices;
namespace fs = std::filesystem;

namespace {

// Drives the reader against real files in a temporary folder. Instances are written as DICOM files
// by dump2dcm and gathered into a DICOMDIR by dcmmkdir; where a test needs other records, an
// Editor loads that DICOMDIR into the toolkit, changes it and writes it back over the old one. The
// reader then loads the result, and the test looks at the patient tree, the report text, the query
// rows or the log. The fixture initializes the toolkit's library before each test body and
// releases it afterwards, so editing and loading belong inside the body.
constexpr const char* kCT = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kEnhancedMR = "1.2.840.10008.5.1.4.1.1.4.1";
constexpr const char* kPresentation = "1.2.840.10008.5.1.4.1.1.11.1";
constexpr const char* kRawData = "1.2.840.10008.5.1.4.1.1.66";
constexpr const char* kPhoto = "1.2.840.10008.5.1.4.1.1.77.1.4";

// Gives an empty string when the file cannot be opened. Binary mode keeps the bytes as they are,
// which a DICOMDIR needs.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One object to be written to the media folder. The order of the members matters: Of fills them by
// position, and all are strings, so a swapped pair would still compile.
struct Instance {
    std::string file;  // below the folder, "/"-separated
    std::string patientID, patientsName, studyUID, studyID, studyDescription, studyDate;
    std::string seriesUID, modality, sopClass, sopInstance;
};

// The using-declaration makes the base's SelfTest public, so that a test can call it on the
// fixture's reader.
class ExposedDirectory : public CDicomDirectory {
public:
    using CDicomDirectory::SelfTest;
};

class DicomDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveTool("dcmmkdir") || !test::HaveTool("dump2dcm")) GTEST_SKIP() << "dcmtk tools are not installed";
        // Recorded before the library is initialized, for TearDown to go back to.
        previous_ = fs::current_path();
        folder_ = root_.path() / "work";
        media_ = root_.path() / "media";
        fs::create_directories(folder_);
        fs::create_directories(media_);
        korvia::test::CopyToolkitFiles(folder_);
        ASSERT_TRUE(library_.Initialize(folder_.c_str(), "KORVIA"));
        // The application ID comes from the library, so Initialize has to succeed first; the
        // editors open their files with the same ID.
        reader_.SetApplicationID(library_.GetApplicationID());
    }
    void TearDown() override {
        DK_Library_Release();
        fs::current_path(previous_);
    }

    // Writes the instance with dump2dcm: the keys dcmmkdir's general-purpose profile needs.
    void Make(const Instance& i) {
        fs::path file = media_ / i.file;
        fs::create_directories(file.parent_path());
        // The SOP class and instance go into both the file meta header and the data set, which
        // have to agree. One date serves as study and content date, and the accession number is
        // derived: study ID "S1" gives "A-S1", which the tests expect back. The (0070,xxxx) keys
        // matter to presentation states only, but are written for every instance to keep one
        // template.
        std::string dump = "(0002,0001) OB 00\\01\n(0002,0002) UI [" + i.sopClass + "]\n(0002,0003) UI [" +
                           i.sopInstance + "]\n(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI [" + i.sopClass +
                           "]\n(0008,0018) UI [" + i.sopInstance + "]\n(0008,0020) DA [" + i.studyDate +
                           "]\n(0008,0023) DA [" + i.studyDate + "]\n(0008,0030) TM [101500]\n(0008,0033) TM [101500]\n"
                           "(0008,0050) SH [A-" + i.studyID + "]\n(0008,0060) CS [" + i.modality +
                           "]\n(0008,0090) PN [Ref^Doc]\n(0008,1030) LO [" + i.studyDescription + "]\n(0010,0010) PN [" +
                           i.patientsName + "]\n(0010,0020) LO [" + i.patientID + "]\n(0020,000d) UI [" + i.studyUID +
                           "]\n(0020,000e) UI [" + i.seriesUID + "]\n(0020,0010) SH [" + i.studyID +
                           "]\n(0020,0011) IS [1]\n(0020,0013) IS [1]\n"
                           "(0070,0080) CS [LABEL]\n(0070,0081) LO [label]\n(0070,0082) DA [20050101]\n"
                           "(0070,0083) TM [101500]\n(0070,0084) PN [Creator]\n";
        fs::path text = root_.path() / "dump.txt";
        // The temporary stream is closed at the end of this statement, so the text is complete on
        // disk before dump2dcm reads it. Each instance overwrites the same dump file.
        std::ofstream(text) << dump;
        std::string out;
        ASSERT_EQ(test::RunTool("dump2dcm " + text.string() + " " + file.string(), &out), 0) << out;
    }
    // dcmmkdir over the instances, run in the media folder.
    void MakeDicomdir(const std::vector<Instance>& instances) {
        // The names are passed relative to the media folder, as the DICOMDIR refers to its files
        // relative to itself; that is why the command changes there first.
        std::string files;
        for (const Instance& i : instances) {
            Make(i);
            files += " " + i.file;
        }
        std::string out;
        ASSERT_EQ(test::RunTool("cd " + media_.string() + " && dcmmkdir +I +D DICOMDIR" + files, &out), 0) << out;
    }
    std::string Dicomdir() const { return (media_ / "DICOMDIR").string(); }
    // Joins the files that lie directly in any folder named "log" below the temporary root. The
    // order of the files is unspecified, so the tests search the text for a line and do not
    // compare it as a whole.
    std::string DicomLog() {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
            if (entry.path().parent_path().filename() == "log") all += ReadFile(entry.path());
        return all;
    }

    // Declared first and so destroyed last, after the reader and the library that work below it.
    test::TempRoot root_;
    fs::path previous_, folder_, media_;
    objects::CDICOMLibrary library_;
    ExposedDirectory reader_;
};

// ---- the toolkit's side: reading, adding records and writing a DICOMDIR ----

DK_STATUS ReadBlock(const char*, void* context, int* size, void** block, int, int* last) {
    // Hands over the whole file as a single block and marks it as the last. The block points into
    // the caller's string, which must therefore stay alive and unchanged while the toolkit reads.
    auto* bytes = static_cast<std::string*>(context);
    *size = static_cast<int>(bytes->size());
    *block = bytes->data();
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS WriteBlock(const char*, void* context, int size, void* block, int, int) {
    // Blocks are appended in the order they come, so any number of them works as long as the
    // caller starts with an empty string.
    static_cast<std::string*>(context)->append(static_cast<const char*>(block), static_cast<std::size_t>(size));
    return DK_NORMAL_COMPLETION;
}

using Keys = std::vector<std::pair<std::uint32_t, std::string>>;

void SetKeys(int record, const std::string& type, const Keys& keys) {
    // Marks the record as in use, then writes its type as text. The type is set apart from the
    // record name given to the toolkit when the record was made, so the two may differ; the
    // nesting test relies on that.
    DK_Set_Value_From_Int(record, 0x00041410, 0xFFFF);
    DK_Set_Value_From_String(record, 0x00041430, type.c_str());
    for (const auto& [tag, value] : keys) {
        // The attribute has to be in the record before it can take a value, so each key is added
        // first.
        DK_Add_Standard_Attribute(record, tag);
        DK_Set_Value_From_String(record, tag, value.c_str());
    }
}

// A DICOMDIR held open in the toolkit for changes. Nothing reaches the disk until Write is called;
// the destructor only frees the toolkit's file. The tests keep an editor in a block of its own, so
// it is gone before the reader loads the path.
struct Editor {
    int dir = -1;
    explicit Editor(int app, const std::string& path) {
        // Needed only until DK_Open_File returns, because ReadBlock delivers everything during
        // that call. The checks are EXPECT because gtest's ASSERT macros return from the function
        // and cannot be used in a constructor.
        std::string bytes = ReadFile(path);
        EXPECT_EQ(DK_Create_File(&dir, "DICOMDIR", "DICOMDIR", 0x0001), DK_NORMAL_COMPLETION);
        EXPECT_EQ(DK_Open_File(app, dir, &bytes, ReadBlock), DK_NORMAL_COMPLETION);
    }
    ~Editor() { DK_Free_File(&dir); }
    int RootEntity() {
        // The toolkit also reports the first record, its name and whether it is the last; these
        // are dropped here, and FirstRecord asks again for the entity.
        int entity = -1, first = -1, last = 0;
        char* name = nullptr;
        EXPECT_EQ(DK_Dir_Root_Entity(dir, &entity, &first, &name, &last), DK_NORMAL_COMPLETION);
        return entity;
    }
    // The entity below a record, and its first record.
    int Lower(int record, int* first) {
        int entity = -1, last = 0;
        char* name = nullptr;
        EXPECT_EQ(DK_Dir_Next_Entity(dir, record, &entity, first, &name, &last), DK_NORMAL_COMPLETION);
        return entity;
    }
    int FirstRecord(int entity) {
        int record = -1, last = 0;
        char* name = nullptr;
        EXPECT_EQ(DK_Dir_First_Record(dir, entity, &record, &name, &last), DK_NORMAL_COMPLETION);
        return record;
    }
    int Add(int entity, const std::string& type, const Keys& keys, DK_STATUS expected = DK_NORMAL_COMPLETION) {
        // The record is filled in even when the toolkit answers with another status than normal
        // completion. A test can thus name the complaint it expects and still write the misplaced
        // record.
        int record = -1;
        EXPECT_EQ(DK_Dir_Add_Record(dir, entity, ("DIR_REC_" + type).c_str(), &record), expected) << type;
        SetKeys(record, type, keys);
        return record;
    }
    // A new lower entity for a record that has none, with its first record.
    int AddBelow(int parent, const std::string& type, const Keys& keys) {
        // Entity and first record come from one toolkit call. Further records beside that first
        // one go through Add with the entity.
        int entity = -1, first = -1;
        EXPECT_EQ(DK_Dir_Add_Entity(dir, parent, ("DIR_REC_" + type).c_str(), &entity, &first), DK_NORMAL_COMPLETION);
        SetKeys(first, type, keys);
        return first;
    }
    void Write(const std::string& path) {
        // The new content is collected in memory first. The constructor has read the old file
        // completely, so the path may be the one the editor was opened from.
        std::string bytes;
        ASSERT_EQ(DK_Write_File(dir, 0, &bytes, WriteBlock), DK_NORMAL_COMPLETION);
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

Instance Of(std::string file, std::string patient, std::string name, std::string study, std::string studyID,
            std::string description, std::string date, std::string series, std::string modality, std::string sopClass,
            std::string sop) {
    // Must follow the member order of Instance, file first and SOP instance last.
    return {std::move(file),  std::move(patient),  std::move(name),     std::move(study),
            std::move(studyID), std::move(description), std::move(date), std::move(series),
            std::move(modality), std::move(sopClass), std::move(sop)};
}

TEST_F(DicomDirectory, UnsupportedObjectsLeaveTheTreeAndAreReportedByPatientAndStudy) {
    // The first patient has one CT image beside three objects the tree does not show; the second
    // has nothing but such objects, spread over two studies. Its two MR images share a series and
    // a class, so the report must name them once.
    MakeDicomdir({
        Of("IMG/P1/CT1", "PID1", "Doe^Jane", "1.2.3.1", "S1", "Head", "20050101", "1.2.3.1.1", "CT", kCT, "1.2.3.1.1.1"),
        Of("IMG/P1/MR1", "PID1", "Doe^Jane", "1.2.3.1", "S1", "Head", "20050101", "1.2.3.1.2", "MR", kEnhancedMR,
           "1.2.3.1.2.1"),
        Of("IMG/P1/PR1", "PID1", "Doe^Jane", "1.2.3.1", "S1", "Head", "20050101", "1.2.3.1.3", "PR", kPresentation,
           "1.2.3.1.3.1"),
        Of("IMG/P1/RAW1", "PID1", "Doe^Jane", "1.2.3.1", "S1", "Head", "20050101", "1.2.3.1.4", "OT", kRawData,
           "1.2.3.1.4.1"),
        Of("IMG/P2/MR1", "PID2", "Roe^Rick", "1.2.3.2", "S2", "Knee", "20050202", "1.2.3.2.1", "MR", kEnhancedMR,
           "1.2.3.2.1.1"),
        Of("IMG/P2/MR2", "PID2", "Roe^Rick", "1.2.3.2", "S2", "Knee", "20050202", "1.2.3.2.1", "MR", kEnhancedMR,
           "1.2.3.2.1.2"),
        Of("IMG/P2/XC1", "PID2", "Roe^Rick", "1.2.3.10", "S10", "Photo", "20050303", "1.2.3.10.1", "XC", kPhoto,
           "1.2.3.10.1.1"),
    });
    // Objects that are left out do not make the load fail: the result is still 1. The log is
    // gathered only when the check fails.
    ASSERT_EQ(reader_.Load(Dicomdir()), 1) << DicomLog();

    // Only the CT image is left: the second patient had nothing else.
    const auto& patients = reader_.GetPatients();
    ASSERT_EQ(patients.size(), 1u);
    EXPECT_EQ(patients[0]->m_patientID, "PID1");
    EXPECT_EQ(patients[0]->m_patientsName, "Doe^Jane");
    ASSERT_EQ(patients[0]->m_studies.size(), 1u);
    const CStudy& study = *patients[0]->m_studies[0];
    EXPECT_EQ(study.m_studyInstanceUID, "1.2.3.1");
    EXPECT_EQ(study.m_studyDescription, "Head");
    EXPECT_EQ(study.m_accessionNumber, "A-S1");
    ASSERT_EQ(study.m_series.size(), 1u);
    EXPECT_EQ(study.m_series[0]->m_modality, "CT");
    ASSERT_EQ(study.m_series[0]->m_images.size(), 1u);
    const CImages& image = *study.m_series[0]->m_images[0];
    // The path was given as "IMG/P1/CT1"; a DICOMDIR stores it as components, which the reader
    // joins with backslashes.
    EXPECT_EQ(image.m_referencedFileID, "IMG\\P1\\CT1");
    EXPECT_EQ(image.m_referencedSOPClassUID, kCT);
    EXPECT_EQ(image.m_referencedSOPInstanceUID, "1.2.3.1.1.1");
    // The UID of explicit little endian, the transfer syntax that Make writes into each file.
    EXPECT_EQ(image.m_referencedTransferSyntaxUID, "1.2.840.10008.1.2.1");
    EXPECT_TRUE(study.m_series[0]->m_otherObjects.empty());

    ASSERT_TRUE(reader_.AnyUnsupportedObjects());
    std::string report;
    // UIDs are ordered as text, not by number: after the common "1.2.840.10008.5.1.4.1.1." come
    // "11.1", "4.1" and "66", so the presentation state precedes the enhanced MR image and the raw
    // data. The modalities are in alphabetical order.
    reader_.GetUnsupportedMessage(report);
    // SOP classes in the order of their UIDs, studies in the order of theirs ("1.2.3.10" first)
    EXPECT_EQ(report,
              "Patient ID: PID1\r\nPatient Name: Doe^Jane\r\n"
              "\t- Study ID: S1\r\n\t- Study Description: Head\r\n\t- Study Date: 20050101\r\n"
              "\t\t- Affected Modalities in Study: MR, OT, PR\r\n"
              "\t\t- Unsupported SOP Classes: Grayscale Softcopy Presentation State (PR), Enhanced MR Image, Raw Data\r\n"
              "\r\n\r\n"
              "Patient ID: PID2\r\nPatient Name: Roe^Rick\r\n"
              "\t- Study ID: S10\r\n\t- Study Description: Photo\r\n\t- Study Date: 20050303\r\n"
              "\t\t- Affected Modalities in Study: XC\r\n"
              "\t\t- Unsupported SOP Classes: VL Photographic Image\r\n"
              "\r\n\t- Study ID: S2\r\n\t- Study Description: Knee\r\n\t- Study Date: 20050202\r\n"
              "\t\t- Affected Modalities in Study: MR\r\n"
              "\t\t- Unsupported SOP Classes: Enhanced MR Image\r\n");

    // A second load starts a new report and a new tree.
    ASSERT_EQ(reader_.Load(Dicomdir()), 1);
    EXPECT_EQ(reader_.GetPatients().size(), 1u);
    std::string again;
    reader_.GetUnsupportedMessage(again);
    EXPECT_EQ(again, report);
}

// Other makers pad a record type with more than one blank ("PATIENT   "): the records are still
// the patient, study, series and image of the tree.
TEST_F(DicomDirectory, RecordTypesWithMorePadBlanksAreStillTheirTypes) {
    MakeDicomdir({Of("IMG/CT1", "PID4", "Moe^Al", "1.2.3.4", "S4", "Spine", "20050505", "1.2.3.4.1", "CT", kCT,
                     "1.2.3.4.1.1")});
    {
        Editor editor(library_.GetApplicationID(), Dicomdir());
        int record = editor.FirstRecord(editor.RootEntity());
        // The lengths stay even, as DICOM values require: "PATIENT" has 7 letters and gets 3
        // blanks instead of the usual 1, "SERIES" has 6 and gets 2 instead of none.
        for (const char* type : {"PATIENT   ", "STUDY   ", "SERIES  ", "IMAGE   "}) {
            ASSERT_GT(record, 0) << type;
            ASSERT_EQ(DK_Set_Value_From_String(record, 0x00041430, type), DK_NORMAL_COMPLETION);
            // Stays 0 for the image, the last type, which has nothing below it to step into. On
            // the levels above, a lower record that was not found is caught by the check at the
            // start of the next round.
            int below = 0;
            if (std::string(type) != "IMAGE   ") editor.Lower(record, &below);
            record = below;
        }
        editor.Write(Dicomdir());
    }
    ASSERT_EQ(reader_.Load(Dicomdir()), 1) << DicomLog();
    const auto& patients = reader_.GetPatients();
    ASSERT_EQ(patients.size(), 1u);
    EXPECT_EQ(patients[0]->m_patientID, "PID4");
    ASSERT_EQ(patients[0]->m_studies.size(), 1u);
    ASSERT_EQ(patients[0]->m_studies[0]->m_series.size(), 1u);
    ASSERT_EQ(patients[0]->m_studies[0]->m_series[0]->m_images.size(), 1u);
    // Reaching the image by its UID shows that all four padded types were recognized, since each
    // level hangs on the one above.
    EXPECT_EQ(patients[0]->m_studies[0]->m_series[0]->m_images[0]->m_referencedSOPInstanceUID, "1.2.3.4.1.1");
}

TEST_F(DicomDirectory, PrivateRecordsAndUnknownClassesAddedByTheToolkitAreReported) {
    MakeDicomdir({Of("IMG/CT1", "PID3", "Poe^Ed", "1.2.3.3", "S3", "Chest", "20050404", "1.2.3.3.1", "CT", kCT,
                     "1.2.3.3.1.1")});
    {
        Editor edit(library_.GetApplicationID(), Dicomdir());
        int first = -1;
        // Walks down from the root to the entity that holds the CT image, keeping the series
        // entity too, because a second series is added there later. The first record that Lower
        // also reports is not used.
        int patient = edit.FirstRecord(edit.RootEntity());
        int studies = edit.Lower(patient, &first);
        int study = edit.FirstRecord(studies);
        int seriesEntity = edit.Lower(study, &first);
        int images = edit.Lower(edit.FirstRecord(seriesEntity), &first);
        // beside the CT image: a private record naming no SOP class, an image naming none, and
        // an image with only the record's SOP Instance UID
        edit.Add(images, "PRIVATE", {{0x00041432, "1.2.3.999"}});
        // An image without a SOP class is kept in the tree with an empty class, not treated as
        // unsupported.
        edit.Add(images, "IMAGE", {{0x00041500, "IMG\\NOCLASS"}, {0x00200013, "2"}});
        // The instance UID is given under (0008,0018) only, not under the DICOMDIR's own
        // (0004,1511); the reader is expected to take it from there.
        edit.Add(images, "IMAGE",
                 {{0x00041500, "IMG\\OWNUID"}, {0x00041510, kCT}, {0x00080018, "1.2.3.3.1.3"}, {0x00200013, "3"}});
        // a series of private records only, one of an unknown SOP class
        int series = edit.Add(seriesEntity, "SERIES", {{0x00080060, "OT"}, {0x0020000E, "1.2.3.3.2"}});
        int priv = edit.AddBelow(series, "PRIVATE", {{0x00041432, "1.2.3.999"}, {0x00041510, "1.2.3.999.1"}});
        (void)priv;
        // a second patient of the same ID, whose only study holds an unsupported image
        int other = edit.Add(edit.RootEntity(), "PATIENT", {{0x00100010, "Other^Name"}, {0x00100020, "PID3"}});
        int otherStudy = edit.AddBelow(other, "STUDY",
                                       {{0x0020000D, "1.2.3.4"}, {0x00200010, "S4"}, {0x00080020, "20050505"},
                                        {0x00081030, "Spine"}});
        int otherSeries = edit.AddBelow(otherStudy, "SERIES", {{0x00080060, "MR"}, {0x0020000E, "1.2.3.4.1"}});
        edit.AddBelow(otherSeries, "IMAGE", {{0x00041500, "IMG\\EMR"}, {0x00041510, kEnhancedMR}});
        edit.Write(Dicomdir());
    }
    ASSERT_EQ(reader_.Load(Dicomdir()), 1) << DicomLog();

    const auto& patients = reader_.GetPatients();
    // The second patient is gone: its one image is an enhanced MR, so image, series, study and
    // patient are all removed in turn.
    ASSERT_EQ(patients.size(), 1u);
    ASSERT_EQ(patients[0]->m_studies.size(), 1u);
    const auto& series = patients[0]->m_studies[0]->m_series;
    ASSERT_EQ(series.size(), 1u);
    // The CT image and the two added ones, in the order they were added. The private record beside
    // them is not counted as an image.
    ASSERT_EQ(series[0]->m_images.size(), 3u);
    EXPECT_EQ(series[0]->m_images[1]->m_referencedFileID, "IMG\\NOCLASS");
    EXPECT_EQ(series[0]->m_images[1]->m_referencedSOPClassUID, "");
    EXPECT_EQ(series[0]->m_images[2]->m_referencedSOPInstanceUID, "1.2.3.3.1.3");

    std::string report;
    // CT is among the affected modalities although its images remain in the tree; the study also
    // holds private records, one of them in the CT series.
    reader_.GetUnsupportedMessage(report);
    // The clean-up runs from the last patient, so the name recorded first is the second one's.
    EXPECT_EQ(report,
              "Patient ID: PID3\r\nPatient Name: Other^Name\r\n"
              "\t- Study ID: S3\r\n\t- Study Description: Chest\r\n\t- Study Date: 20050404\r\n"
              "\t\t- Affected Modalities in Study: CT, OT\r\n"
              "\t\t- Unsupported SOP Classes: Unknown(1.2.3.999.1)\r\n"
              "\t\t- At least one directory record of type PRIVATE was encountered\r\n"
              "\r\n\t- Study ID: S4\r\n\t- Study Description: Spine\r\n\t- Study Date: 20050505\r\n"
              "\t\t- Affected Modalities in Study: MR\r\n"
              "\t\t- Unsupported SOP Classes: Enhanced MR Image\r\n");
}

// Patient, study, series and image records again and again below the first image, 10,000 levels
// deep: a patient below another record is none of the file-set's, so the tree keeps one patient,
// and the walk needs no stack for the depth (it runs on a 256 KB one).
TEST_F(DicomDirectory, RecordsNestedBelowAnImageAreLeftOutAtAnyDepthOnASmallStack) {
    MakeDicomdir({Of("IMG/CT1", "PID5", "Loe^Al", "1.2.3.5", "S5", "Hand", "20050606", "1.2.3.5.1", "CT", kCT,
                     "1.2.3.5.1.1")});
    {
        Editor edit(library_.GetApplicationID(), Dicomdir());
        int first = -1;
        int record = edit.FirstRecord(edit.RootEntity());
        // Three steps lead from the patient over study and series to the image, which becomes the
        // parent of the first nested record.
        for (int level = 0; level < 3; ++level) {
            edit.Lower(record, &first);
            record = first;
        }
        const char* types[] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};
        for (int level = 0; level < 10000; ++level) {
            // named as private records, which go below any record, and typed as the tree's own
            int entity = -1;
            // AddBelow would use one type for both the toolkit's record name and the type text,
            // and here they must differ, so the entity is added directly.
            ASSERT_EQ(DK_Dir_Add_Entity(edit.dir, record, "DIR_REC_PRIVATE", &entity, &first), DK_NORMAL_COMPLETION);
            // Level 0 is a PATIENT, level 3 an IMAGE, level 4 a PATIENT again: 2,500 full rounds
            // in 10,000 levels. The patient ID "NESTED" would give away a nested patient that got
            // into the tree.
            SetKeys(first, types[level % 4], {{0x00100020, "NESTED"}, {0x00041510, kCT}});
            record = first;
        }
        edit.Write(Dicomdir());
    }
    // Neither of Load's results, so a call that never ran cannot pass for a success or a failure.
    int loaded = -1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KB over 10,000 levels leaves about 26 bytes for each, less than a function call takes,
    // so a walk that recursed per level would overflow. std::thread offers no way to set the stack
    // size, hence the pthread calls.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    // pthread_create passes a single pointer and takes a plain function, so the lambda may capture
    // nothing and gets all it needs through this struct. It lives on the test's stack, which is
    // still there because the thread is joined below.
    struct Call {
        ExposedDirectory* reader;
        std::string path;
        int* loaded;
    } call{&reader_, Dicomdir(), &loaded};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr,
                             [](void* c) -> void* {
                                 auto* call = static_cast<Call*>(c);
                                 *call->loaded = call->reader->Load(call->path);
                                 return nullptr;
                             },
                             &call),
              0);
    // Only after the join may the result and the reader's tree be read here.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(loaded, 1) << DicomLog();
    const auto& patients = reader_.GetPatients();
    ASSERT_EQ(patients.size(), 1u);
    EXPECT_EQ(patients[0]->m_patientID, "PID5");
    ASSERT_EQ(patients[0]->m_studies.size(), 1u);
    ASSERT_EQ(patients[0]->m_studies[0]->m_series.size(), 1u);
    EXPECT_EQ(patients[0]->m_studies[0]->m_series[0]->m_images.size(), 1u);
}

TEST_F(DicomDirectory, StudyQueryReturnsTheNetworkLayoutAndADateOfTheWrongLengthFailsOnlyItsComparison) {
    MakeDicomdir({Of("CT1", "PID1", "Doe^Jane", "1.2.3.1", "S1", "Head", "20050101", "1.2.3.1.1", "CT", kCT,
                     "1.2.3.1.1.1")});
    // Asked before any load: null means there is nothing to search, unlike a query without a
    // match, which gives a result set of size 0.
    EXPECT_EQ(reader_.StudyQuery("", "", "", "", "", "", ""), nullptr) << "an empty reader gives no result set";
    ASSERT_EQ(reader_.Load(Dicomdir()), 1) << DicomLog();
    EXPECT_FALSE(reader_.AnyUnsupportedObjects());
    // Starts with old text to show that the message is replaced, not appended to, when there is
    // nothing to report.
    std::string report = "old";
    reader_.GetUnsupportedMessage(report);
    EXPECT_EQ(report, "");

    auto count = [&](const char* from, const char* to, const char* modalities = "") {
        CResultsArray* results = reader_.StudyQuery("", "", "", "", from, to, modalities);
        // A missing result set counts as -1, so it cannot be taken for a query that matched
        // nothing. The caller frees the rows with DeleteAll before it deletes the array.
        int n = results ? results->GetSize() : -1;
        if (results) results->DeleteAll();
        delete results;
        return n;
    };
    // The study's date is 20050101, and both ends of the range are inclusive. "2005" and the
    // nine-digit "200501011" are no dates, so that limit is ignored and the study is found.
    // "20051301" has the right length but a month 13; compared as text it would exclude the study,
    // yet 1 is expected. In the last case the valid upper limit 20041231 still excludes it,
    // whatever the lower one is.
    struct Case {
        const char *from, *to;
        int expected;
    } cases[] = {
        {"20050101", "20050101", 1}, {"20050102", "", 0}, {"", "20041231", 0}, {"2005", "", 1},
        {"", "2005", 1},             {"", "200501011", 1}, {"20051301", "", 1}, {"20050230", "20041231", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(count(c.from, c.to), c.expected) << c.from << " - " << c.to;
    // Modalities are separated by blanks, and one that the study has is enough.
    EXPECT_EQ(count("", "", "MR CT"), 1);
    EXPECT_EQ(count("", "", "MR"), 0);

    // the general-purpose profile keeps no referring physician in the study record
    CResultsArray* results = reader_.StudyQuery("Doe*", "PID1", "A-*", "*", "", "", "CT");
    // "Doe*" and "A-*" are patterns that have to match Doe^Jane and the accession number A-S1.
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(results->GetSize(), 1);
    // Refers to a row inside the result set, so it must not be used after DeleteAll.
    const CResult& r = *results->GetAt(0);
    ASSERT_EQ(r.GetSize(), 19);
    // By column position. A null pointer means that the row holds no entry there, an empty string
    // that the entry exists but is empty; the loop below tells the two apart.
    const char* expected[19] = {"Doe^Jane", "PID1", nullptr, nullptr, "1.2.3.1", "S1", "20050101",
                                "101500",   "A-S1", "",      nullptr, "Head", "",   "CT",
                                nullptr,    nullptr, "",      nullptr, nullptr};
    for (int i = 0; i < 19; ++i) {
        if (i == 2 || i == 3) continue;  // sex and birth date: whatever the profile copied
        const std::string* entry = r.GetAt(i);
        if (!expected[i]) {
            EXPECT_EQ(entry, nullptr) << i;
        } else {
            ASSERT_NE(entry, nullptr) << i;
            EXPECT_EQ(*entry, expected[i]) << i;
        }
    }
    results->DeleteAll();
    delete results;
}

// The reader must hold no patients after the check, so that its own test data cannot be mistaken
// for a loaded DICOMDIR.
TEST_F(DicomDirectory, SelfCheckPassesAndLeavesTheReaderEmpty) {
    EXPECT_TRUE(reader_.SelfTest());
    EXPECT_TRUE(reader_.GetPatients().empty());
}

TEST_F(DicomDirectory, FailuresReturnZeroWithTheirLogLines) {
    // Error code 2 is ENOENT, no such file. The searched text includes the full path, so it must
    // be this load that logged it.
    EXPECT_EQ(reader_.Load((media_ / "NOSUCHDIR").string()), 0);
    EXPECT_NE(DicomLog().find("CDicomDirectory::Load: Unable to access (" + (media_ / "NOSUCHDIR").string() +
                              "). Error code = 2"),
              std::string::npos)
        << DicomLog();

    // This file exists, so the load gets past the access check and fails only when the toolkit
    // tries to open it. The log line is matched up to the application ID, whose number may vary.
    std::ofstream(media_ / "NOTDICOM") << "this is not a DICOMDIR";
    EXPECT_EQ(reader_.Load((media_ / "NOTDICOM").string()), 0);
    EXPECT_NE(DicomLog().find("CDicomDirectory::Load : Unable to DK_Open_File(appID = "), std::string::npos);

    // a study at the root has no patient to go to
    MakeDicomdir({Of("CT1", "PID1", "Doe^Jane", "1.2.3.1", "S1", "Head", "20050101", "1.2.3.1.1", "CT", kCT,
                     "1.2.3.1.1.1")});
    {
        Editor edit(library_.GetApplicationID(), Dicomdir());
        // Goes after the patient that dcmmkdir wrote at the root. The toolkit objects to a study
        // at this level but still makes the record, and that status is the expected one here. The
        // reader thus attaches PID1 first and then meets a study with no patient above it.
        edit.Add(edit.RootEntity(), "STUDY", {{0x0020000D, "1.2.3.9"}}, DK_INVALID_LOWER_DIR_RECORD);
        edit.Write(Dicomdir());
    }
    EXPECT_EQ(reader_.Load(Dicomdir()), 0);
    EXPECT_NE(DicomLog().find("CDicomDirectory::ExtractRecords : Null patient pointer for study adding!"),
              std::string::npos)
        << DicomLog();
    // A failed load reports no unsupported objects.
    EXPECT_FALSE(reader_.AnyUnsupportedObjects());
    // what the walk attached before the failure stays
    EXPECT_EQ(reader_.GetPatients().size(), 1u);
}

}  // namespace
