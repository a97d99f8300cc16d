// Reading a DICOMDIR: the file through the toolkit, then a depth-first walk of its directory
// records into the patient/study/series/image tree.
#include "korvia/studyservices/DicomDirectory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "DicomHelpers.h"
#include "korvia/sitebase/Log.h"

namespace korvia::studyservices {

namespace {

using sitebase::DICOM;
using sitebase::Log;

// Attribute tags as the toolkit takes them: the group in the upper 16 bits, the element in the
// lower, so 0x00041430 is (0004,1430). The group 0004 tags describe the directory record and the
// file it references; the others are keys copied from the patient, study, series or instance.
constexpr std::uint32_t kDirectoryRecordType = 0x00041430;
constexpr std::uint32_t kReferencedFileID = 0x00041500;
constexpr std::uint32_t kReferencedSOPClassUIDInFile = 0x00041510;
constexpr std::uint32_t kReferencedSOPInstanceUIDInFile = 0x00041511;
constexpr std::uint32_t kReferencedTransferSyntaxUIDInFile = 0x00041512;
constexpr std::uint32_t kSOPInstanceUID = 0x00080018;
constexpr std::uint32_t kStudyDate = 0x00080020;
constexpr std::uint32_t kStudyTime = 0x00080030;
constexpr std::uint32_t kAccessionNumber = 0x00080050;
constexpr std::uint32_t kModality = 0x00080060;
constexpr std::uint32_t kInstitutionName = 0x00080080;
constexpr std::uint32_t kReferringPhysiciansName = 0x00080090;
constexpr std::uint32_t kStudyDescription = 0x00081030;
constexpr std::uint32_t kInstitutionalDepartmentName = 0x00081040;
constexpr std::uint32_t kPatientsName = 0x00100010;
constexpr std::uint32_t kPatientID = 0x00100020;
constexpr std::uint32_t kPatientsBirthDate = 0x00100030;
constexpr std::uint32_t kPatientsSex = 0x00100040;
constexpr std::uint32_t kStudyInstanceUID = 0x0020000D;
constexpr std::uint32_t kSeriesInstanceUID = 0x0020000E;
constexpr std::uint32_t kStudyID = 0x00200010;
constexpr std::uint32_t kSeriesNumber = 0x00200011;
constexpr std::uint32_t kInstanceNumber = 0x00200013;

// What a tree object made from a record is, so its children know where they may go.
enum Kind : int { kNone = 0, kPatient, kStudy, kSeries, kLeaf, kSkipped };

const char* const kLoad = "CDicomDirectory::Load";
const char* const kExtractObjects = "CDicomDirectory::ExtractObjects";
// Prefix of the log lines written by ExtractElements; search the log for this text, not for the
// method's name.
const char* const kExtractRecords = "CDicomDirectory::ExtractRecords";

// The most DicomDirMediaToFile hands to the toolkit in one call.
constexpr std::size_t kBlockSize = 8192;

// The reading function's state, on Load's stack for one DK_Open_File.
struct ReadContext {
    // Null before the first call and again after the last block or a read error, so a non-null
    // value after DK_Open_File means that Load still has to close it.
    std::FILE* file = nullptr;
    // The toolkit is given a pointer into this block, not a copy, and the next call overwrites it.
    unsigned char buffer[kBlockSize];
};

// Formats twice: the first pass only measures, the second writes. With "%d" and 42 the first
// returns 2, the text gets two characters, and the size passed is 3 because snprintf also writes
// the terminator, which lands on the string's own. An error or an empty result gives an empty
// string. A std::string must be passed as c_str(), since the arguments go to a C variadic
// function.
std::string Format(const char* format, auto... args) {
    int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

// The key as text, empty when it is absent or cannot be read.
std::string Key(int recordID, std::uint32_t tag) {
    std::string text;
    // A missing key neither stops the load nor is logged. The record type is read without this
    // helper, because there a failure must end the walk.
    if (GetTagToString(recordID, tag, text) != DK_NORMAL_COMPLETION) text.clear();
    return text;
}

}  // namespace

// Ownership runs down the tree: a patient holds its studies, a study its series, a series its
// images and other objects. Dropping one object drops what is below it, and raw pointers to any of
// these are then invalid.
CSeries::~CSeries() {
    CleanUpImages();
    CleanUpOtherObjects();
}
void CSeries::CleanUpImages() { m_images.clear(); }
void CSeries::CleanUpOtherObjects() { m_otherObjects.clear(); }

CStudy::~CStudy() { CleanUpSeries(); }
void CStudy::CleanUpSeries() { m_series.clear(); }

CPatient::~CPatient() { CleanUpStudies(); }
void CPatient::CleanUpStudies() { m_studies.clear(); }

CDicomDirectory::~CDicomDirectory() {
    CleanUp();
    m_unsupported.clear();
}

// Drops the tree but leaves the report in m_unsupported, which Load and the destructor clear on
// their own.
void CDicomDirectory::CleanUp() { m_patients.clear(); }

// Returns 1 when the whole directory was read and filtered, otherwise 0. Callers must go by that
// value: when the walk fails partway, the tree keeps the records read up to there, unfiltered.
// Each call starts by discarding the previous tree and report, even if the new path then proves
// unreadable.
int CDicomDirectory::Load(const std::string& path) {
    m_unsupported.clear();
    // Referenced File IDs are relative to the DICOMDIR's folder: trees of two DICOMDIRs do not mix.
    CleanUp();
    m_path = path;
    // Asked before the toolkit is involved so that the log can give the system's error code for a
    // missing or protected file.
    if (::access(m_path.c_str(), R_OK) != 0) {
        Log(Format("%s: Unable to access (%s). Error code = %d", kLoad, m_path.c_str(), errno), DICOM);
        return 0;
    }
    int fileID = -1;
    DK_STATUS status = DK_Create_Empty_File(&fileID, m_path.c_str());
    if (status != DK_NORMAL_COMPLETION) {
        Log(Format("%s : Unable to DK_Create_Empty_File(id, DICOMDIR name = %s), Error message = %s.", kLoad,
                   m_path.c_str(), DK_Error_Message(status)),
            DICOM);
        return 0;
    }
    // The walk reaches the file through this member, so it must be set before ExtractObjects and
    // stay set until it returns.
    m_fileID = fileID;
    // Has to be called by hand on each way out once the file object exists. It also resets the
    // member, so no stale ID is left behind.
    auto release = [&] {
        DK_Free_File(&fileID);
        m_fileID = 0;
    };
    status = DK_Set_Service_Command(fileID, "DICOMDIR", 1);
    if (status != DK_NORMAL_COMPLETION) {
        Log(Format("%s : Unable to DK_Set_Service_Command(id, \"DICOMDIR\", C_STORE_RQ), Error message = %s.", kLoad,
                   DK_Error_Message(status)),
            DICOM);
        release();
        return 0;
    }
    // Allocated on the heap because of the 8192-byte block inside. It must outlive DK_Open_File,
    // which passes it back to DicomDirMediaToFile, and the check after that call still reads it.
    auto context = std::make_unique<ReadContext>();
    status = DK_Open_File(m_applicationID, fileID, context.get(), DicomDirMediaToFile);
    // the toolkit may stop calling before the last block
    if (context->file) std::fclose(context->file);
    if (status != DK_NORMAL_COMPLETION) {
        Log(Format("%s : Unable to DK_Open_File(appID = %d, FileID = %d, ...), Error message = %s.", kLoad,
                   m_applicationID, fileID, DK_Read_Failure_Message(status)),
            DICOM);
        release();
        return 0;
    }
    // Starts at the root entity, where the two IDs are not used. The null parent with kNone is
    // what tells ExtractElements that a record stands at the top of the directory.
    status = ExtractObjects(true, -1, -1, nullptr, kNone);
    // Released only after the walk, which reads from the file object, and before the cleanup,
    // which needs nothing but the strings copied into the tree.
    release();
    if (status != DK_NORMAL_COMPLETION) return 0;
    CleanupUnsupportedSOPClassesAndEmptySeries();
    return 1;
}

// Read callback for DK_Open_File: each call delivers one block and says whether it was the last.
// It has no object to work on, so what it must remember between calls is in the ReadContext.
DK_STATUS CDicomDirectory::DicomDirMediaToFile(const char* fileName, void* context, int* count, void** bytes,
                                               int firstCall, int* lastBlock) {
    auto* read = static_cast<ReadContext*>(context);
    if (!read || !count || !bytes || !lastBlock) return DK_CANNOT_COMPLY;
    // Opens on the first call only. A later call that finds no open file, for example after the
    // last block, is refused on the next line.
    if (firstCall && !read->file && fileName) read->file = std::fopen(fileName, "rbe");
    if (!read->file) return DK_CANNOT_COMPLY;
    std::size_t n = std::fread(read->buffer, 1, kBlockSize, read->file);
    // A short read can mean the end or a failure; without this test a read error would pass as an
    // ordinary block.
    if (std::ferror(read->file)) {
        std::fclose(read->file);
        read->file = nullptr;
        return DK_CANNOT_COMPLY;
    }
    // The end is noticed only when a read runs past it. A file of 10000 bytes comes as 8192 and
    // then 1808 with the last flag; one of exactly 8192 bytes comes as a full block without the
    // flag, then as 0 bytes with it.
    if (std::feof(read->file)) {
        *lastBlock = 1;
        std::fclose(read->file);
        read->file = nullptr;
    } else {
        *lastBlock = 0;
    }
    *bytes = read->buffer;
    *count = static_cast<int>(n);
    return DK_NORMAL_COMPLETION;
}

// Walks the entity of the given record (the root entity with root) and every entity below it,
// depth first. Without recursion: a directory may nest as deep as its file allows, and the
// reader runs on threads with small stacks.
DK_STATUS CDicomDirectory::ExtractObjects(bool root, int /*entityID*/, int recordID, void* parent, int parentKind) {
    // One entity being walked, which takes the place of a stack frame. The parent is the tree
    // object its records go below, and parentKind tells what that untyped pointer is. The pointer
    // stays good while siblings are added, because the tree holds its objects by pointer and
    // growing a vector does not move them.
    struct Level {
        bool root;
        int entity;
        // Selects the call that fetches the first record; later rounds ask for the next one.
        bool first;
        // Set by the toolkit along with a record. It is looked at only when the level is on top
        // again, so the last record's own subtree is walked before the level goes.
        int last;
        void* parent;
        int parentKind;
    };
    try {
        std::vector<Level> levels;
        DK_STATUS status;
        // the lower entity of a record, as a level to walk; none when the record has no lower level
        auto descend = [&](int record, void* made, int madeKind) -> DK_STATUS {
            int entity = -1, first = -1, last = 0;
            char* type = nullptr;
            DK_STATUS result = DK_Dir_Next_Entity(m_fileID, record, &entity, &first, &type, &last);
            if (result != DK_NORMAL_COMPLETION) {
                Log(Format("%s : Unable to DK_Dir_Next_Entity(FileID = %d, ItemID = %d, ...). Error message = %s.",
                           kExtractObjects, m_fileID, record, DK_Error_Message(result)),
                    DICOM);
                return result;
            }
            // A 0 or -1 in either ID means there is nothing below, which is the normal case for an
            // image and no error. The first record's ID is only tested here; the loop fetches that
            // record again through DK_Dir_First_Record.
            if (entity == 0 || entity == -1 || first == 0 || first == -1) return DK_NORMAL_COMPLETION;
            // May move the vector's elements, which invalidates the loop's reference to the
            // current level. That is why descend comes last in the loop body.
            levels.push_back({false, entity, true, 0, made, madeKind});
            return DK_NORMAL_COMPLETION;
        };
        if (root) {
            levels.push_back({true, -1, true, 0, parent, parentKind});
        } else if ((status = descend(recordID, parent, parentKind)) != DK_NORMAL_COMPLETION) {
            return status;
        }
        // The top level is always the deepest open entity. With patients A and B in the root, A is
        // fetched, its studies are pushed and walked to their end, and only then does the root
        // level come up again to fetch B.
        while (!levels.empty()) {
            Level& level = levels.back();
            if (level.last) {
                levels.pop_back();
                continue;
            }
            int entity = level.entity, record = -1;
            char* type = nullptr;
            if (level.root && level.first) {
                // Gives both the root entity's ID, kept in the level for the later calls, and its
                // first record, so the root needs no DK_Dir_First_Record.
                status = DK_Dir_Root_Entity(m_fileID, &level.entity, &record, &type, &level.last);
                if (status != DK_NORMAL_COMPLETION)
                    Log(Format("%s : Unable to DK_Dir_Root_Entity(FileID = %d, ...). Error message = %s.",
                               kExtractObjects, m_fileID, DK_Error_Message(status)),
                        DICOM);
            } else if (level.root) {
                status = DK_Dir_Next_Record(m_fileID, entity, &record, &type, &level.last);
                if (status != DK_NORMAL_COMPLETION)
                    Log(Format("%s : Unable to DK_Dir_Next_Record(FileID = %d, EntityID = %d, ...). Error message = %s.",
                               kExtractObjects, m_fileID, entity, DK_Error_Message(status)),
                        DICOM);
            } else if (level.first) {
                status = DK_Dir_First_Record(m_fileID, entity, &record, &type, &level.last);
                if (status != DK_NORMAL_COMPLETION)
                    Log(Format("%s : Unable to DK_Dir_First_Record(FileID = %d, ItemID = %d, ...). Error message = %s.",
                               kExtractObjects, m_fileID, entity, DK_Error_Message(status)),
                        DICOM);
            } else {
                status = DK_Dir_Next_Record(m_fileID, entity, &record, &type, &level.last);
                if (status != DK_NORMAL_COMPLETION)
                    Log(Format("%s : Unable to DK_Dir_Next_Record(FileID = %d, ItemID = %d, ...). Error message = %s.",
                               kExtractObjects, m_fileID, entity, DK_Error_Message(status)),
                        DICOM);
            }
            if (status != DK_NORMAL_COMPLETION) return status;
            // Must happen before descend, while the reference is still valid; otherwise the same
            // first record would be fetched again and again.
            level.first = false;
            // the end of the entity: record 0 with the last flag
            if (record == 0) {
                levels.pop_back();
                continue;
            }
            void* made = nullptr;
            int madeKind = kNone;
            status = ExtractElements(record, level.parent, level.parentKind, &made, &madeKind);
            // A failure here ends the whole load, unlike a skipped record, which costs only its
            // own subtree.
            if (status != DK_NORMAL_COMPLETION) return status;
            // nothing below a skipped record is shown either
            if (madeKind == kSkipped) continue;
            if ((status = descend(record, made, madeKind)) != DK_NORMAL_COMPLETION) return status;
        }
        return DK_NORMAL_COMPLETION;
    } catch (...) {
        // Load frees the file by an explicit call, so an exception must become a status here for
        // that call to be reached.
        Log(Format("%s : Unknown error. Error code = %d.", kExtractObjects, errno), DICOM);
        return DK_CANNOT_COMPLY;
    }
}

// Turns one record into a tree object and reports it through made and madeKind for the level
// below. There are three outcomes: an object was added, the record was skipped (normal status with
// kSkipped), or an error ended the walk. A null parent means the root entity, so a STUDY directly
// in the root is an error, while a SERIES below a PATIENT is merely skipped.
DK_STATUS CDicomDirectory::ExtractElements(int recordID, void* parent, int parentKind, void** made, int* madeKind) {
    std::string type;
    DK_STATUS status = GetTagToString(recordID, kDirectoryRecordType, type);
    if (status != DK_NORMAL_COMPLETION) {
        Log(Format("%s : Unable to GetTagToString(ItemID = %d, Tag = 0x%08x, ...). Error message = %s.", kExtractRecords,
                   recordID, kDirectoryRecordType, DK_Error_Message(status)),
            DICOM);
        return status;
    }
    // Other makers pad the type with more than the one blank of an odd length ("PATIENT   ").
    type.erase(0, type.find_first_not_of(' '));
    // The explicit length 2 puts the NUL character into the set; as a plain C string it would end
    // after the blank. For "PATIENT   " the last other character is at 6, so the text is cut from
    // 7 on. A text of blanks alone ends up empty.
    type.erase(type.find_last_not_of(std::string(" \0", 2)) + 1);
    *made = nullptr;
    *madeKind = kNone;
    // A record below a parent that cannot hold it (a series below a patient, a patient below
    // anything, anything below an image) is left out with everything below it.
    auto skip = [&](const char* expected) {
        Log(Format("%s : Record %d of type \"%s\" below a record that is not %s is left out.", kExtractRecords,
                   recordID, type.c_str(), expected),
            DICOM);
        *madeKind = kSkipped;
        return DK_NORMAL_COMPLETION;
    };
    if (type == "PATIENT") {
        // a patient heads the tree: one below another record is no patient of the file-set
        if (parentKind != kNone) return skip("the root");
        auto patient = std::make_unique<CPatient>();
        patient->m_patientsName = Key(recordID, kPatientsName);
        patient->m_patientID = Key(recordID, kPatientID);
        patient->m_patientsBirthDate = Key(recordID, kPatientsBirthDate);
        patient->m_patientsSex = Key(recordID, kPatientsSex);
        *made = patient.get();
        *madeKind = kPatient;
        // The raw pointer for the children was taken above, as the unique_ptr is null after the
        // move; the object itself stays at its address.
        m_patients.push_back(std::move(patient));
        return DK_NORMAL_COMPLETION;
    }
    if (type == "STUDY") {
        if (!parent) {
            Log(Format("%s : Null patient pointer for study adding!", kExtractRecords), DICOM);
            return DK_CANNOT_COMPLY;
        }
        if (parentKind != kPatient) return skip("a patient");
        auto study = std::make_unique<CStudy>();
        study->m_studyDescription = Key(recordID, kStudyDescription);
        study->m_studyDate = Key(recordID, kStudyDate);
        study->m_studyTime = Key(recordID, kStudyTime);
        study->m_accessionNumber = Key(recordID, kAccessionNumber);
        study->m_institutionName = Key(recordID, kInstitutionName);
        study->m_referringPhysiciansName = Key(recordID, kReferringPhysiciansName);
        study->m_institutionalDepartmentName = Key(recordID, kInstitutionalDepartmentName);
        study->m_studyInstanceUID = Key(recordID, kStudyInstanceUID);
        study->m_studyID = Key(recordID, kStudyID);
        *made = study.get();
        *madeKind = kStudy;
        // The cast from void* is right only because parentKind was compared with kPatient above.
        // The series and leaf branches depend on their own checks in the same way.
        static_cast<CPatient*>(parent)->m_studies.push_back(std::move(study));
        return DK_NORMAL_COMPLETION;
    }
    if (type == "SERIES") {
        if (!parent) {
            Log(Format("%s : Null study pointer for series adding!", kExtractRecords), DICOM);
            return DK_CANNOT_COMPLY;
        }
        if (parentKind != kStudy) return skip("a study");
        auto series = std::make_unique<CSeries>();
        series->m_modality = Key(recordID, kModality);
        series->m_seriesNumber = Key(recordID, kSeriesNumber);
        series->m_seriesInstanceUID = Key(recordID, kSeriesInstanceUID);
        *made = series.get();
        *madeKind = kSeries;
        static_cast<CStudy*>(parent)->m_series.push_back(std::move(series));
        return DK_NORMAL_COMPLETION;
    }
    if (!parent) {
        Log(Format("%s : Null series pointer for adding a record of type \"%s\" (ItemID = %d)!", kExtractRecords,
                   type.c_str(), recordID),
            DICOM);
        return DK_CANNOT_COMPLY;
    }
    if (parentKind != kSeries) return skip("a series");
    auto other = std::make_unique<COtherObjects>();
    other->m_directoryRecordType = type;
    other->m_referencedFileID = Key(recordID, kReferencedFileID);
    other->m_referencedSOPClassUID = Key(recordID, kReferencedSOPClassUIDInFile);
    std::string instance;
    // The UID from the directory record itself comes first; the instance's own attribute is read
    // only if that fails. An attribute that is present without a value counts as read, so it stays
    // empty and there is no second try.
    if (GetTagToString(recordID, kReferencedSOPInstanceUIDInFile, instance) != DK_NORMAL_COMPLETION &&
        GetTagToString(recordID, kSOPInstanceUID, instance) != DK_NORMAL_COMPLETION)
        instance.clear();
    other->m_referencedSOPInstanceUID = instance;
    other->m_referencedTransferSyntaxUID = Key(recordID, kReferencedTransferSyntaxUIDInFile);
    other->m_instanceNumber = Key(recordID, kInstanceNumber);
    *madeKind = kLeaf;
    auto* series = static_cast<CSeries*>(parent);
    // Any type other than PATIENT, STUDY and SERIES gets here. The split matters later: images are
    // kept or dropped by SOP class, whereas the cleanup removes the others without exception.
    if (type == "IMAGE") {
        series->m_images.push_back(std::make_unique<CImages>(*other));
        *made = series->m_images.back().get();
    } else {
        *made = other.get();
        series->m_otherObjects.push_back(std::move(other));
    }
    return DK_NORMAL_COMPLETION;
}

}  // namespace korvia::studyservices
