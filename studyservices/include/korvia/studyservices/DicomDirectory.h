// CDicomDirectory: reads a DICOMDIR (PS3.10, PS3.3 Annex F) into a tree of patients, studies,
// series and image references, drops what the workstation cannot show (and reports it), and
// answers study queries against the tree. One reader is used by one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dicora/dicora.h"
#include "korvia/studyservices/Result.h"

namespace korvia::studyservices {

// An image reference: the file (its path components joined by "\", relative to the DICOMDIR's
// folder) and what it holds.
class CImages {
public:
    CImages() = default;
    virtual ~CImages() = default;
    CImages(const CImages&) = default;
    CImages& operator=(const CImages&) = default;

    std::string m_referencedFileID;
    std::string m_referencedSOPClassUID;
    std::string m_referencedSOPInstanceUID;
    std::string m_referencedTransferSyntaxUID;
    std::string m_instanceNumber;
};

// Any record below a series that is not a patient, study or series record.
class COtherObjects : public CImages {
public:
    COtherObjects() = default;
    ~COtherObjects() override = default;
    COtherObjects(const COtherObjects&) = default;
    COtherObjects& operator=(const COtherObjects&) = default;

    std::string m_directoryRecordType;
};

class CSeries {
public:
    CSeries() = default;
    virtual ~CSeries();
    CSeries(const CSeries&) = delete;
    CSeries& operator=(const CSeries&) = delete;

    void CleanUpImages();
    void CleanUpOtherObjects();

    std::string m_seriesInstanceUID;
    std::string m_seriesNumber;
    std::string m_modality;
    std::vector<std::unique_ptr<CImages>> m_images;
    std::vector<std::unique_ptr<COtherObjects>> m_otherObjects;
};

class CStudy {
public:
    CStudy() = default;
    virtual ~CStudy();
    CStudy(const CStudy&) = delete;
    CStudy& operator=(const CStudy&) = delete;

    void CleanUpSeries();

    std::string m_studyID;
    std::string m_studyInstanceUID;
    std::string m_studyDescription;
    std::string m_studyDate;
    std::string m_studyTime;
    std::string m_accessionNumber;
    std::string m_referringPhysiciansName;
    std::string m_institutionName;
    std::string m_institutionalDepartmentName;
    std::vector<std::unique_ptr<CSeries>> m_series;
};

class CPatient {
public:
    CPatient() = default;
    virtual ~CPatient();
    CPatient(const CPatient&) = delete;
    CPatient& operator=(const CPatient&) = delete;

    void CleanUpStudies();

    std::string m_patientID;
    std::string m_patientsName;
    std::string m_patientsSex;
    std::string m_patientsBirthDate;
    std::vector<std::unique_ptr<CStudy>> m_studies;
};

// What the clean-up after a load removed, by study.
struct UnsupportedStudyEntry {
    std::string studyDescription;
    std::string studyID;
    std::string studyDate;
    std::set<std::string> modalities;
    std::set<std::string> recordTypes;
    std::set<std::string> sopClassUIDs;
};

struct UnsupportedPatientEntry {
    std::string patientID;
    std::string patientsName;
    std::map<std::string, UnsupportedStudyEntry> studies;  // by Study Instance UID
};

class CDicomDirectory {
public:
    CDicomDirectory() = default;
    virtual ~CDicomDirectory();
    CDicomDirectory(const CDicomDirectory&) = delete;
    CDicomDirectory& operator=(const CDicomDirectory&) = delete;

    // The toolkit application that Load opens the file with.
    void SetApplicationID(int applicationID) { m_applicationID = applicationID; }
    // Reads the whole DICOMDIR into the tree, replacing the tree held; 1 loaded, 0 failed (logged
    // in the DICOM category; what was attached before the failure stays).
    int Load(const std::string& path);

    // The matching studies, one result of 19 entries each (the caller runs DeleteAll and deletes
    // the array); null when the reader holds no patient. Empty conditions set none; a condition
    // ending in "*" matches the text before it anywhere in the value; dates are YYYYMMDD, both
    // limits inclusive; `modalities` must contain the first series' modality.
    CResultsArray* StudyQuery(std::string name, std::string id, std::string accession, std::string physician,
                              std::string from, std::string to, std::string modalities);

    // The report of what the last load removed, empty when nothing was.
    void GetUnsupportedMessage(std::string& message) const;
    bool AnyUnsupportedObjects() const { return !m_unsupported.empty(); }

    const std::vector<std::unique_ptr<CPatient>>& GetPatients() const { return m_patients; }

protected:
    // Builds a fixed tree, checks the counts of fixed queries against it and empties the tree.
    bool SelfTest();

private:
    void CleanUp();
    DK_STATUS ExtractObjects(bool root, int entityID, int recordID, void* parent, int parentKind);
    DK_STATUS ExtractElements(int recordID, void* parent, int parentKind, void** made, int* madeKind);
    static DK_STATUS DicomDirMediaToFile(const char* fileName, void* context, int* count, void** bytes,
                                         int firstCall, int* lastBlock);

    void CleanupUnsupportedSOPClassesAndEmptySeries();
    static bool IsSOPClassSupported(std::string uid);
    static std::string GetSOPClassDescription(std::string uid);
    bool UpdateUnsupportedObjects(std::string patientID, std::string patientsName, std::string studyUID,
                                  std::string studyDescription, std::string studyID, std::string studyDate,
                                  std::string modality, std::string sopClassUID, std::string recordType);

    std::vector<std::unique_ptr<CPatient>> m_patients;
    int m_fileID = 0;
    std::string m_path;
    int m_applicationID = 0;
    std::map<std::string, UnsupportedPatientEntry> m_unsupported;  // by Patient ID
};

}  // namespace korvia::studyservices
