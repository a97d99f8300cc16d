// Brings one DICOM file from anywhere on disk into the storage folder under the names of its
// UIDs and adds it to the study index. One importer serves one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::studyindex {

class DICOMFileImporter {
public:
    // With the study index connection of the process, writing with the context (which outlives
    // the importer); throws DatabaseError when the index cannot be reached and
    // kvdkt::CDICOMException when the "Storage Dir" folder does not exist.
    DICOMFileImporter(IndexContext& context, int applicationID);
    DICOMFileImporter(IndexContext& context, int applicationID, const std::string& connectionString);
    DICOMFileImporter(const DICOMFileImporter&) = default;

    // Copies the file into the store (unless it is there already), indexes it and, when asked and
    // the copy was made, removes the source. Throws kvdkt::CDICOMException or DatabaseError.
    void ImportFile(const std::string& path, bool removeSource);

    void GetLastStudyUID(std::string& value) const { value = lastStudyUID_; }
    void GetLastSeriesUID(std::string& value) const { value = lastSeriesUID_; }
    void GetLastSOPUID(std::string& value) const { value = lastSOPUID_; }
    void GetLastPatientID(std::string& value) const { value = lastPatientID_; }
    void GetLastPatientsName(std::string& value) const { value = lastPatientsName_; }
    void GetLastStudyDate(std::string& value) const { value = lastStudyDate_; }

private:
    void SetLastHeaderInfo(const DICOMFileDataProvider& provider);
    void GetStorageDir();

    DatabaseUpdater updater_;
    int applicationID_;
    std::string storageFolder_;
    std::string lastStudyUID_, lastSeriesUID_, lastSOPUID_, lastPatientID_, lastPatientsName_, lastStudyDate_;
    std::string lastFile_;
};

// The longest UID: the receiver refuses an image with a longer one, so every import does.
constexpr std::size_t kMaxUidLength = 64;

// Whether a name may be a folder or file name in the store: UID characters only (digits, "."
// and "-"), not empty, at most kMaxUidLength long, and neither "." nor "..".
bool IsStorageName(std::string_view name);

// Whether a toolkit object's attribute holds exactly one value. A UID that names a folder or a
// file must: one with a second value (1.2.3\9.9) reads as its first and would replace the
// file of the image that has that one.
bool HasOneValue(int objectID, std::uint32_t tag);

}  // namespace korvia::studyindex
