// The package's DICOMDIR: one PATIENT, STUDY, SERIES and IMAGE record per node, found again by ID
// and UID when the DICOMDIR already exists.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "Packager.h"
#include "dicora/dicora.h"

namespace korvia::disc {

namespace fs = std::filesystem;

namespace {

// Builds the DICOMDIR in memory, or extends one already on disk, and writes it out.
// CreateDICOMDIRFile drives it: Open makes or loads the file object, AddImage runs for each image
// of the node tree, Close writes only when no image failed, and Release frees the object on each
// path. The struct below is the state these steps share: toolkit handles plus look-up tables that
// Walk fills from an existing directory and AddImage extends. AddImage goes down patient, study
// and series, reusing or making a record at each level, and the Fill methods write a new record's
// attributes.
struct DicomDirInfo {
    // -1 means there is no file object; Close and Release both test for it.
    int file = -1;
    int root = 0;
    // 0 when the directory holds no record yet, which lets Walk stop at once.
    int firstRecord = 0;
    bool exists = false;
    std::string folder;
    std::string path;
    // Records already in the directory, so finding a parent never walks the whole chain again.
    std::map<std::pair<std::string, std::string>, int> patients;  // (ID, name) -> record
    // The parent record is part of the key, so one study UID under two patients stands for two
    // records.
    std::map<std::pair<int, std::string>, int> studies;             // (patient record, UID) -> record
    struct Series {
        int record = 0;
        int images = 0;  // the image entity, 0 until made
    };
    std::map<std::pair<int, std::string>, Series> series;  // (study record, UID) -> series
    // An entry here means the parent already has its lower entity, so a further child is added to
    // that entity instead of a second one being made.
    std::map<int, int> studyEntities;                        // patient record -> study entity
    std::map<int, int> seriesEntities;                       // study record -> series entity
};

// Borrowed pointers to the nodes on the way down to one image. AddImage and the Fill methods
// dereference them untested; CreateDICOMDIRFile skips null nodes before it builds one.
struct Aggregate {
    const DICOMDIRPATIENTNODE* patient;
    const DICOMDIRSTUDYNODE* study;
    const DICOMDIRSERIESNODE* series;
    const DICOMDIRIMAGENODE* image;
};

// Feeds DK_Open_File block by block from the state that Open keeps on its stack. The first call
// opens the file and sizes the buffer; each block handed out is that same buffer, overwritten by
// the next call. A file of 20000 bytes arrives as 8192, 8192 and 3616 bytes, the last with the end
// flag set. One of exactly 16384 needs a third, empty block to signal the end.
DK_STATUS Reader(const char* name, void* user, int* size, void** block, int first, int* last) {
    auto* state = static_cast<std::pair<FILE*, std::vector<char>>*>(user);
    if (first) {
        state->first = std::fopen(name, "rb");
        state->second.resize(8192);
    }
    // Null after a failed fopen, and also once the last block has been handed out.
    if (!state->first) return DK_CANNOT_COMPLY;
    std::size_t n = std::fread(state->second.data(), 1, state->second.size(), state->first);
    // Tested before the count is used: a read error also gives a short count, which would
    // otherwise pass for the end of the file.
    if (std::ferror(state->first)) return DK_CANNOT_COMPLY;
    *size = static_cast<int>(n);
    *block = state->second.data();
    *last = n < state->second.size() ? 1 : 0;
    if (*last) {
        std::fclose(state->first);
        // Cleared so that Open, which closes a handle left over from an unfinished read, does not
        // close this one twice.
        state->first = nullptr;
    }
    return DK_NORMAL_COMPLETION;
}

// Receives the encoded file from DK_Write_File. It leaves the handle open even on the last block,
// because Close needs the result of fclose to know whether the data got out.
DK_STATUS Writer(const char*, void* user, int size, void* block, int, int last) {
    auto* file = static_cast<FILE*>(user);
    if (!file) return DK_CANNOT_COMPLY;
    // An empty block is accepted without a write; a short write is a failure.
    if (size > 0 && std::fwrite(block, 1, static_cast<std::size_t>(size), file) != static_cast<std::size_t>(size))
        return DK_CANNOT_COMPLY;
    (void)last;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS Version(int, uint32_t, int, void*, int* length, void** data, int* last) {
    // Static, since the caller reads the bytes through the pointer after this function has
    // returned.
    static unsigned char bytes[2] = {0, 1};
    *length = 2;
    *data = bytes;
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

// The type rule: a type 1 value must be set; a type 2 value may be zero-length; a type 3 value
// that cannot be set is left out. An empty text counts as a missing value.
DK_STATUS SetRecordValue(int record, uint32_t tag, const std::string& text, int type) {
    // Empty text never reaches the toolkit's setter; it becomes DK_NULL_VALUE here, so the three
    // types can be handled below.
    DK_STATUS status = text.empty() ? DK_NULL_VALUE : DK_Set_Value_From_String(record, tag, text.c_str());
    if (status == DK_NORMAL_COMPLETION) return status;
    // Only a missing value becomes zero-length. A type 2 text that the toolkit rejects for another
    // reason still falls through as a failure.
    if (type == 2 && status == DK_NULL_VALUE) return DK_Set_Value_To_NULL(record, tag);
    if (type == 3) {
        // Clears whatever the record may hold for the tag. The status is not looked at, as the tag
        // may not be there, and so a type 3 value never fails a record.
        DK_Delete_Attribute(record, tag);
        return DK_NORMAL_COMPLETION;
    }
    return status;
}

// Gives an empty string on any failure, with the reason in status. Walk treats only
// DK_BUFFER_TOO_SMALL as an error, so an attribute that can't be read becomes an empty key.
std::string GetText(int id, uint32_t tag, int size, DK_STATUS* status) {
    // One byte more than the size told to the toolkit, and zero-filled, so the text is terminated
    // when it is turned into a string.
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, 0);
    *status = DK_Get_Value_To_String(id, tag, size, buffer.data());
    return *status == DK_NORMAL_COMPLETION ? std::string(buffer.data()) : std::string();
}

// Holds no directory state of its own: each call gets the DicomDirInfo to work on. The packager is
// kept by reference and must outlive the writer.
class DirWriter {
public:
    DirWriter(CDICOMDIRCDPackager& packager, std::function<void(const std::string&)> report, int app)
        : packager_(packager), report_(std::move(report)), app_(app) {}

    bool Open(DicomDirInfo& d);
    bool Close(DicomDirInfo& d);
    void Release(DicomDirInfo& d);
    bool AddImage(const Aggregate& a, DicomDirInfo& d);

private:
    // Returns false so that a caller can report and give up in one statement; inside Walk that
    // false also ends the traversal.
    bool Fail(const std::string& text) {
        report_("DICOMDIR PackagerAddImageToDICOMDIR:: " + text);
        return false;
    }
    bool Walk(DicomDirInfo& d);
    DK_STATUS FillPatient(const Aggregate& a, int record);
    DK_STATUS FillStudy(const Aggregate& a, int record);
    DK_STATUS FillSeries(const Aggregate& a, int record);
    DK_STATUS FillImage(const Aggregate& a, int record);
    DK_STATUS Head(int record, const char* type, const std::string& prefix, const char* flagText);

    CDICOMDIRCDPackager& packager_;
    std::function<void(const std::string&)> report_;
    int app_;
};

bool DirWriter::Open(DicomDirInfo& d) {
    // Without a folder the path is relative to the current directory.
    d.path = d.folder.empty() ? std::string("DICOMDIR") : d.folder + "/DICOMDIR";
    std::error_code ec;
    // With the error code overload, a check that fails counts as "does not exist" instead of
    // throwing.
    d.exists = fs::exists(d.path, ec);
    // Made as a DICOMDIR object from the start, so the toolkit keeps its directory model.
    DK_STATUS status = DK_Create_File(&d.file, d.path.c_str(), "DICOMDIR", 1);
    if (status == DK_NORMAL_COMPLETION) {
        if (d.exists) {
            std::pair<FILE*, std::vector<char>> state{nullptr, {}};
            status = DK_Open_File(app_, d.file, &state, Reader);
            // Reader closes the file at its last block; this covers a load that stopped earlier.
            if (state.first) std::fclose(state.first);
        } else {
            std::string uid = CDICOMDIRCDPackager::GenerateUID();
            std::string type = packager_.GetPackagerType();
            // A new file starts as Explicit VR Little Endian with the Media Storage Directory
            // class. Each step runs only if the one before succeeded, so the status reported below
            // is that of the first failure.
            status = DK_Set_Value_From_String(d.file, 0x00020010, "1.2.840.10008.1.2.1");
            if (status == DK_NORMAL_COMPLETION) status = DK_Set_Value_From_Function(d.file, 0x00020001, nullptr, Version);
            if (status == DK_NORMAL_COMPLETION) status = DK_Set_Value_From_String(d.file, 0x00020002, "1.2.840.10008.1.3.10");
            if (status == DK_NORMAL_COMPLETION) status = DK_Set_Value_From_String(d.file, 0x00020003, uid.c_str());
            // The same text serves as source application entity title and file-set ID. DICOM
            // limits both to 16 characters, so GetPackagerType must stay within that.
            if (status == DK_NORMAL_COMPLETION) status = DK_Set_Value_From_String(d.file, 0x00020016, type.c_str());
            if (status == DK_NORMAL_COMPLETION) status = DK_Set_Value_From_String(d.file, 0x00041130, type.c_str());
            if (status == DK_NORMAL_COMPLETION) status = DK_Set_Value_From_UInt(d.file, 0x00041212, 0);
        }
    }
    char* name = nullptr;
    int last = 0;
    // Needed for new and loaded files alike: AddImage adds patient records under this root.
    if (status == DK_NORMAL_COMPLETION) status = DK_Dir_Root_Entity(d.file, &d.root, &d.firstRecord, &name, &last);
    if (status != DK_NORMAL_COMPLETION) {
        report_(std::string("DICOMDIR Packager::OpenDICOMDIR: ") + DK_Error_Message(status));
        return false;
    }
    // A failed Walk makes Open fail although the file object exists, so the caller still has to
    // call Release.
    return !d.exists || Walk(d);
}

// Reads the records of an existing DICOMDIR once into the look-up tables.
bool DirWriter::Walk(DicomDirInfo& d) {
    // Calls visit for each record of one entity, in order, and stops with false as soon as visit
    // or the toolkit fails.
    auto each = [&](int entity, auto&& visit) -> bool {
        int record = 0, last = 0;
        char* name = nullptr;
        if (DK_Dir_First_Record(d.file, entity, &record, &name, &last) != DK_NORMAL_COMPLETION) return false;
        while (record != 0) {
            if (!visit(record)) return false;
            // Tested after the visit, so the final record is handled too.
            if (last) break;
            if (DK_Dir_Next_Record(d.file, entity, &record, &name, &last) != DK_NORMAL_COMPLETION) return false;
        }
        return true;
    };
    // The entity below a record, or 0 when the toolkit gives none; callers take 0 as "no children
    // yet".
    auto lower = [&](int record) {
        int entity = 0, first = 0, last = 0;
        char* name = nullptr;
        if (DK_Dir_Next_Entity(d.file, record, &entity, &first, &name, &last) != DK_NORMAL_COMPLETION) return 0;
        return entity;
    };
    // An empty directory is valid. Without this exit, asking for its first record could turn it
    // into a failed Open.
    if (d.firstRecord == 0) return true;
    return each(d.root, [&](int patient) {
        DK_STATUS s;
        std::string id = GetText(patient, 0x00100020, 64, &s);
        // Only an overlong value stops the walk. Other failed reads give an empty key, which no
        // image can match because AddImage refuses empty IDs, names and UIDs.
        if (s == DK_BUFFER_TOO_SMALL)
            return Fail("The patient ID field is too long and is not DICOM compliant.");
        std::string name = GetText(patient, 0x00100010, 325, &s);
        if (s == DK_BUFFER_TOO_SMALL)
            return Fail("The patient name field is too long and is not DICOM compliant.");
        // If two records share ID and name, the later one wins and receives the new studies.
        d.patients[{id, name}] = patient;
        int studies = lower(patient);
        // With no entry in studyEntities, the first study added to this patient makes the entity.
        if (!studies) return true;
        d.studyEntities[patient] = studies;
        return each(studies, [&](int study) {
            DK_STATUS t;
            std::string uid = GetText(study, 0x0020000D, 64, &t);
            if (t == DK_BUFFER_TOO_SMALL)
                return Fail("The Study Instance UID field is too long and is not DICOM compliant.");
            d.studies[{patient, uid}] = study;
            int series = lower(study);
            if (!series) return true;
            d.seriesEntities[study] = series;
            return each(series, [&](int one) {
                DK_STATUS u;
                std::string suid = GetText(one, 0x0020000E, 64, &u);
                if (u == DK_BUFFER_TOO_SMALL)
                    return Fail("The Series Instance UID field is too long and is not DICOM compliant.");
                // The second value is 0 for a series without images, the same state as a series
                // just made, so AddImage creates the image entity on demand. Image records
                // themselves are not read.
                d.series[{study, suid}] = {one, lower(one)};
                return true;
            });
        });
    });
}

// Writes the two attributes that each record starts with, its type and the in-use flag. It reports
// its own failures, so callers just pass the status on. The flag message comes from the caller
// because its wording differs slightly between records.
DK_STATUS DirWriter::Head(int record, const char* type, const std::string& prefix, const char* flagText) {
    DK_STATUS s = DK_Set_Value_From_String(record, 0x00041430, type);
    if (s != DK_NORMAL_COMPLETION) {
        report_(prefix + "DK_Set_Value_From_String:: RECORD TYPE.");
        return s;
    }
    s = DK_Set_Value_From_UInt(record, 0x00041410, 0xFFFF);
    if (s != DK_NORMAL_COMPLETION) report_(prefix + flagText);
    return s;
}

// One row of a record's attribute list. The text points into a node, so a row is only good while
// that node lives; type is the number that SetRecordValue goes by.
struct Field {
    uint32_t tag;
    const std::string* text;
    int type;
    const char* message;
};

// Stops at the first field that fails and reports it by name. Since type 3 never fails in
// SetRecordValue, only a type 1 or type 2 field can end the list early.
DK_STATUS FillFields(int record, const std::string& prefix, std::initializer_list<Field> fields,
                     const std::function<void(const std::string&)>& report) {
    for (const auto& f : fields) {
        DK_STATUS s = SetRecordValue(record, f.tag, *f.text, f.type);
        if (s != DK_NORMAL_COMPLETION) {
            report(prefix + f.message);
            return s;
        }
    }
    return DK_NORMAL_COMPLETION;
}

// The record's texts are its images' own values: the set they are written in goes with them,
// each of its terms a value.
DK_STATUS SetCharacterSet(int record, const std::string& set, const std::string& prefix,
                          const std::function<void(const std::string&)>& report) {
    std::size_t start = 0;
    // An empty set skips the loop, and the record then carries no character set attribute.
    for (bool first = true; !set.empty(); first = false) {
        // "ISO 2022 IR 6\ISO 2022 IR 87" gives two terms. A leading backslash gives an empty first
        // term, which is still passed on so the second keeps its place.
        const std::size_t end = set.find('\\', start);
        const std::string term = set.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The first call sets the attribute; later ones append to it.
        const DK_STATUS s = first ? DK_Set_Value_From_String(record, 0x00080005, term.c_str())
                                  : DK_Set_Next_Value_From_String(record, 0x00080005, term.c_str());
        if (s != DK_NORMAL_COMPLETION) {
            report(prefix + "Specific Character Set");
            return s;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DirWriter::FillPatient(const Aggregate& a, int record) {
    const std::string prefix = "DICOMDIR PackagerFillPatientRecord:: ";
    DK_STATUS s = Head(record, "PATIENT", prefix, "DK_Set_Value_From_UINT:: RECORD IN USE FLAG");
    if (s != DK_NORMAL_COMPLETION) return s;
    const auto* p = a.patient;
    if ((s = SetCharacterSet(record, p->strSpecificCharacterSet, prefix, report_)) != DK_NORMAL_COMPLETION) return s;
    // The name may be zero-length by its type, but AddImage has already refused an empty name or
    // ID, so both hold text here.
    return FillFields(record, prefix,
                      {{0x00100010, &p->strPatientName, 2, "Patient Name"},
                       {0x00100020, &p->strPatientId, 1, "Patient ID"},
                       {0x00100030, &p->strBirthDate, 3, "Patient BirthDate"},
                       {0x00100040, &p->strSex, 3, "Patient Sex"},
                       {0x00104000, &p->strComments, 3, "Patient Comments"}},
                      report_);
}

DK_STATUS DirWriter::FillStudy(const Aggregate& a, int record) {
    const std::string prefix = "DICOMDIR PackagerFillStudyRecord:: ";
    DK_STATUS s = Head(record, "STUDY", prefix, "DK_Set_Value_From_UINT:: RECORD IN USE FLAG.");
    if (s != DK_NORMAL_COMPLETION) return s;
    const auto* t = a.study;
    // The set comes from the patient node here and in FillSeries too, so a patient's whole branch
    // down to its series shares one.
    if ((s = SetCharacterSet(record, a.patient->strSpecificCharacterSet, prefix, report_)) != DK_NORMAL_COMPLETION)
        return s;
    // An empty date, time or study ID fails the record, and with it the whole DICOMDIR, since
    // CreateDICOMDIRFile writes nothing after a failure. Description and accession number may be
    // empty and are then written zero-length.
    return FillFields(record, prefix,
                      {{0x00080020, &t->strStudyDate, 1, "Study Date"},
                       {0x00080030, &t->strStudyTime, 1, "Study Time"},
                       {0x00081030, &t->strStudyDescription, 2, "Study Description"},
                       {0x0020000D, &t->strStudyInstanceUID, 1, "Study UID"},
                       {0x00200010, &t->strStudyID, 1, "Study ID"},
                       {0x00080050, &t->strAccessionNumber, 2, "Accession Number"}},
                      report_);
}

DK_STATUS DirWriter::FillSeries(const Aggregate& a, int record) {
    const std::string prefix = "DICOMDIR PackagerFillSeriesRecord:: ";
    DK_STATUS s = Head(record, "SERIES", prefix, "DK_Set_Value_From_UINT:: RECORD IN USE FLAG.");
    if (s != DK_NORMAL_COMPLETION) return s;
    const auto* r = a.series;
    if ((s = SetCharacterSet(record, a.patient->strSpecificCharacterSet, prefix, report_)) != DK_NORMAL_COMPLETION)
        return s;
    // Date, time and description simply drop out when empty, as they are after PackageStudy has
    // anonymized a series.
    return FillFields(record, prefix,
                      {{0x00080060, &r->strModality, 1, "Modality"},
                       {0x0020000E, &r->strSeriesInstanceUID, 1, "Series UID"},
                       {0x00200011, &r->strSeriesNumber, 1, "Series Number"},
                       {0x00080021, &r->strSeriesDate, 3, "Series Date"},
                       {0x00080031, &r->strSeriesTime, 3, "Series Time"},
                       {0x0008103E, &r->strSeriesDescription, 3, "Series Description"}},
                      report_);
}

// Splits a file ID into one value per path component: DICOM\PA000000\ST000000\SE000000\IM000001
// becomes five values. Empty text writes nothing and counts as success.
DK_STATUS SetFileNameAttribute(const std::string& text, uint32_t tag, int record) {
    if (text.empty()) return DK_NORMAL_COMPLETION;
    std::size_t start = 0;
    bool first = true;
    while (true) {
        std::size_t end = text.find('\\', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        DK_STATUS s = first ? DK_Set_Value_From_String(record, tag, part.c_str())
                            : DK_Set_Next_Value_From_String(record, tag, part.c_str());
        if (s != DK_NORMAL_COMPLETION) return s;
        first = false;
        if (end == std::string::npos) return DK_NORMAL_COMPLETION;
        start = end + 1;
    }
}

// Copies an attribute into target, calling itself for nested sequences. The children of all items
// lie in one flat list, and child.item says which item each belongs to. A sequence without items
// writes nothing.
DK_STATUS WriteAttributeTree(const VRObject& object, int target) {
    if (object.vr != DK_VR_SQ) return DK_Set_Value_From_String(target, object.tag, object.value.c_str());
    bool first = true;
    for (int itemID : object.items) {
        int item = -1;
        DK_STATUS s = DK_Open_Empty_Item(&item);
        if (s != DK_NORMAL_COMPLETION) return s;
        s = first ? DK_Set_Value_From_Int(target, object.tag, item) : DK_Set_Next_Value_From_Int(target, object.tag, item);
        if (s != DK_NORMAL_COMPLETION) {
            // The item is not attached to the sequence yet, so it has to be freed here; after a
            // successful set this function no longer frees it.
            DK_Free_Item(&item);
            return s;
        }
        first = false;
        for (const auto& child : object.children)
            if (child.item == itemID) WriteAttributeTree(child, item);
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DirWriter::FillImage(const Aggregate& a, int record) {
    const std::string prefix = "DICOMDIR PackagerFillImageRecord:: ";
    DK_STATUS s = Head(record, "IMAGE", prefix, "DK_Set_Value_From_UINT:: RECORD IN USE FLAG.");
    if (s != DK_NORMAL_COMPLETION) return s;
    const auto* i = a.image;
    s = SetRecordValue(record, 0x00041510, i->strSOPClassUID, 1);
    if (s != DK_NORMAL_COMPLETION) {
        report_(prefix + "DK_Set_Value_From_String:: SOP CLASS UID");
        return s;
    }
    s = SetRecordValue(record, 0x00041511, i->strSOPInstanceUID, 1);
    // A UID that breaks the rules of its value type gets a message of its own, apart from one that
    // is missing or fails otherwise.
    if (s != DK_NORMAL_COMPLETION) {
        report_(prefix + (s == DK_INVALID_VALUE_FOR_VR
                              ? "DK_Set_Value_From_String:: SOP Instance UID is invalid (it may be too long)."
                              : "DK_Set_Value_From_String:: SOP Instance UID."));
        return s;
    }
    s = FillFields(record, prefix,
                   {{0x00200013, &i->strInstanceNumber, 1, "Image Number"},
                    {0x00080023, &i->strContentDate, 3, "Image Date"},
                    {0x00080033, &i->strContentTime, 3, "Image Time"},
                    {0x00080008, &i->strImageType, 3, "Image Type"}},
                   report_);
    if (s != DK_NORMAL_COMPLETION) return s;
    s = SetFileNameAttribute(i->strReferencedFileID, 0x00041500, record);
    if (s != DK_NORMAL_COMPLETION) {
        report_(prefix + "SetFileNameAttribute() - File ID");
        return s;
    }
    // Type 1, so the image must already carry the transfer syntax of its packaged file when it
    // gets here.
    s = SetRecordValue(record, 0x00041512, i->strTransferSyntaxUID, 1);
    if (s != DK_NORMAL_COMPLETION) {
        report_(prefix + "DK_Set_Value_From_String:: Transfer Syntax UID");
        return s;
    }
    // Any other type means the image has no referenced images to record.
    if (i->referencedImages.vr == DK_VR_SQ) WriteAttributeTree(i->referencedImages, record);
    return DK_NORMAL_COMPLETION;
}

// Finds or makes the parents from the top down, then adds a new image record each time. For three
// images of one new series, the first makes four records and the others one each. A record enters
// the look-up tables only after its attributes were written, so a table never points to a deleted
// record. Parents finished before a failure stay in place.
bool DirWriter::AddImage(const Aggregate& a, DicomDirInfo& d) {
    if (a.patient->strPatientId.empty())
        return Fail("Unable to get Patient ID from AGREGGATEIMAGEINFO.");
    if (a.patient->strPatientName.empty())
        return Fail("Unable to get Patient Name from AGREGGATEIMAGEINFO.");
    if (a.study->strStudyInstanceUID.empty())
        return Fail("Unable to get study instance UID from AGREGGATEIMAGEINFO.");
    if (a.series->strSeriesInstanceUID.empty())
        return Fail("Unable to get series instance UID from AGREGGATEIMAGEINFO.");

    // Patients are told apart by ID and name: two people who share an ID keep their own record.
    auto patientKey = std::make_pair(a.patient->strPatientId, a.patient->strPatientName);
    int patient = 0;
    if (auto it = d.patients.find(patientKey); it != d.patients.end()) {
        patient = it->second;
    } else {
        // Patients sit directly under the root entity, which Open has already found, so there is
        // no entity to make at this level.
        if (DK_Dir_Add_Record(d.file, d.root, "DIR_REC_PATIENT", &patient) != DK_NORMAL_COMPLETION)
            return Fail("Unable to add patient directory record.");
        if (FillPatient(a, patient) != DK_NORMAL_COMPLETION) {
            DK_Dir_Delete_Record(d.file, patient);
            return false;
        }
        d.patients[patientKey] = patient;
    }

    auto studyKey = std::make_pair(patient, a.study->strStudyInstanceUID);
    int study = 0;
    if (auto it = d.studies.find(studyKey); it != d.studies.end()) {
        study = it->second;
    } else {
        // This iterator is tested again after a failed fill. Inserting into a std::map leaves
        // iterators valid, so end() there still means that this call made the entity.
        auto entity = d.studyEntities.find(patient);
        if (entity == d.studyEntities.end()) {
            int e = 0;
            // Makes the entity together with its first record, hence the two results.
            if (DK_Dir_Add_Entity(d.file, patient, "DIR_REC_STUDY", &e, &study) != DK_NORMAL_COMPLETION)
                return Fail("Unable to add study directory entity.");
            d.studyEntities[patient] = e;
        } else if (DK_Dir_Add_Record(d.file, entity->second, "DIR_REC_STUDY", &study) != DK_NORMAL_COMPLETION) {
            return Fail("Unable to add study directory record.");
        }
        if (FillStudy(a, study) != DK_NORMAL_COMPLETION) {
            DK_Dir_Delete_Record(d.file, study);
            // The deleted record was the entity's only one. Forgetting the entity makes the next
            // study of this patient start a new one.
            if (entity == d.studyEntities.end()) d.studyEntities.erase(patient);
            return false;
        }
        d.studies[studyKey] = study;
    }

    auto seriesKey = std::make_pair(study, a.series->strSeriesInstanceUID);
    auto found = d.series.find(seriesKey);
    if (found == d.series.end()) {
        int series = 0;
        auto entity = d.seriesEntities.find(study);
        if (entity == d.seriesEntities.end()) {
            int e = 0;
            if (DK_Dir_Add_Entity(d.file, study, "DIR_REC_SERIES", &e, &series) != DK_NORMAL_COMPLETION)
                return Fail("Unable to add series directory entity.");
            d.seriesEntities[study] = e;
        } else if (DK_Dir_Add_Record(d.file, entity->second, "DIR_REC_SERIES", &series) != DK_NORMAL_COMPLETION) {
            return Fail("Unable to add series directory record.");
        }
        if (FillSeries(a, series) != DK_NORMAL_COMPLETION) {
            DK_Dir_Delete_Record(d.file, series);
            if (entity == d.seriesEntities.end()) d.seriesEntities.erase(study);
            return false;
        }
        // emplace returns the new entry, so the image step below works through found whether the
        // series was known or just made.
        found = d.series.emplace(seriesKey, DicomDirInfo::Series{series, 0}).first;
    }

    int image = 0;
    bool newEntity = found->second.images == 0;
    if (newEntity) {
        int e = 0;
        if (DK_Dir_Add_Entity(d.file, found->second.record, "DIR_REC_IMAGE", &e, &image) != DK_NORMAL_COMPLETION)
            return Fail("Unable to add image directory entity.");
        // Set before the fill and put back to 0 if that fails, for the same reason as the study
        // and series entities.
        found->second.images = e;
    } else if (DK_Dir_Add_Record(d.file, found->second.images, "DIR_REC_IMAGE", &image) != DK_NORMAL_COMPLETION) {
        return Fail("Unable to add image directory record.");
    }
    if (FillImage(a, image) != DK_NORMAL_COMPLETION) {
        DK_Dir_Delete_Record(d.file, image);
        if (newEntity) found->second.images = 0;
        return false;
    }
    return true;
}

bool DirWriter::Close(DicomDirInfo& d) {
    if (d.file == -1) {
        report_("DICOMDIR PackagerCloseDICOMDIR:: DICOMDIR file ID non-existent.");
        return false;
    }
    // Written beside and renamed, so a failed write never leaves a broken DICOMDIR.
    std::string temporary = d.path + ".part";
    FILE* out = std::fopen(temporary.c_str(), "wb");
    // If the temporary file can't be opened, the toolkit is not called and the failure takes the
    // common path below.
    DK_STATUS status = out ? DK_Write_File(d.file, 2, out, Writer) : DK_CANNOT_COMPLY;
    // Closed even after a failed write, and always before the rename. Buffered data may only reach
    // the disk here, so a full disk can first show up as a failing fclose.
    bool closed = out && std::fclose(out) == 0;
    std::error_code ec;
    // Replaces an existing DICOMDIR, and only once both write and close have succeeded.
    if (status == DK_NORMAL_COMPLETION && closed) fs::rename(temporary, d.path, ec);
    if (status != DK_NORMAL_COMPLETION || !closed || ec) {
        // Reuses ec, which is fine only because the rename's result has been tested already.
        fs::remove(temporary, ec);
        report_(std::string("DICOMDIR Packager::CloseDICOMDIR: ") +
                DK_Error_Message(status == DK_NORMAL_COMPLETION ? DK_CANNOT_COMPLY : status));
        return false;
    }
    return true;
}

void DirWriter::Release(DicomDirInfo& d) {
    if (d.file == -1) return;
    // Must run after Close, which still needs the file object.
    DK_STATUS status = DK_Free_File(&d.file);
    if (status != DK_NORMAL_COMPLETION)
        report_(std::string("DICOMDIR Packager::ReleaseDICOMDIR: ") + DK_Error_Message(status));
    // Reset even when freeing failed, so a second call does nothing.
    d.file = -1;
}

}  // namespace

bool CDICOMDIRCDPackager::CreateDICOMDIRFile(PatientNodes& patients) {
    DicomDirInfo d;
    d.folder = resultFolder_;
    DirWriter writer(*this, [this](const std::string& text) { ReportAndCloseProgress(text); }, application_);
    bool written = false;
    if (!writer.Open(d)) {
        ReportAndCloseProgress("DICOMDIR PackagerCreateDICOMDIRFile:: Problem encountered while opening DICOMDIR object.");
    } else {
        bool all = true;
        for (const auto& p : patients) {
            // PackagePatients sizes the lists before it fills them, so a run that stopped early
            // leaves null entries.
            if (!p) continue;
            for (const auto& s : p->studies) {
                if (!s) continue;
                for (const auto& r : s->series) {
                    if (!r) continue;
                    // A failing image does not end the loop, so each bad image is reported. One
                    // failure is still enough to skip Close, and a DICOMDIR already on disk then
                    // stays as it was.
                    for (const auto& i : r->images)
                        if (i && !writer.AddImage({p.get(), s.get(), r.get(), i.get()}, d)) all = false;
                }
            }
        }
        if (!all) {
            ReportAndCloseProgress(
                "DICOMDIR PackagerCreateDICOMDIRFile:: Problem encountered while adding images to DICOMDIR file.");
        } else if (!writer.Close(d)) {
            ReportAndCloseProgress("DICOMDIR PackagerCreateDICOMDIRFile:: Problem encountered while writing DICOMDIR to disk.");
        } else {
            written = true;
        }
    }
    // Reached after a failed Open as well, where the file object may already exist.
    writer.Release(d);
    return written;
}

}  // namespace korvia::disc
