// A JPEG, TIFF or JPEG 2000 picture made into a DICOM secondary-capture image of a new patient
// and a new study, stored under the Storage Dir and entered in the study index. Used by the
// frame's File > Open and drop, and by the study manager's picture import.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace korvia::objects {
class CDICOMLibrary;
}
namespace korvia::studyindex {
class DatabaseUpdater;
}
namespace korvia::audit {
class AuditLogClient;
}

namespace korvia::viewer::app {

struct PictureImportContext {
    objects::CDICOMLibrary* library = nullptr;  // the application's, initialised
    // The index writer to use; null: one is opened on the configured index for the import.
    studyindex::DatabaseUpdater* updater = nullptr;
    audit::AuditLogClient* audit = nullptr;  // none: nothing is audited
    int languageID = 1033;
    // Pulse "Global\NewStudyEvent" for the new study (the frame's watcher refreshes the list).
    bool announce = true;
    // The audit client's failure, shown by the caller; the import still counts as done.
    std::function<void(const std::string& message)> auditFailed;
    // The local time of the import (tests fix it); unset: the clock.
    std::function<std::tm()> now;
};

enum class PictureImportStatus {
    Imported,    // stored and indexed: studyUID names the new study
    Unreadable,  // not a picture that could be read (or too large for an image)
    NotStored,   // the image file could not be written; nothing is left behind
    NotIndexed,  // the index refused it; the stored file was removed again
};

struct PictureImportResult {
    PictureImportStatus status = PictureImportStatus::Unreadable;
    std::string studyUID, seriesUID, sopInstanceUID;
    std::string file;  // the stored image
    std::string patientID, patientsName;
    bool newStudy = false;  // the index got a new Study row for it
    bool ok() const { return status == PictureImportStatus::Imported; }
};

// The patient, study and series a picture joins instead of a patient and study of its own (the
// import dialog's pictures: the images of one series of one new study). Texts as they are written.
struct PictureStudy {
    std::string patientsName, patientID, birthDate, sex;
    std::string studyUID, studyDate, studyTime, referringPhysician, studyID, accessionNumber, studyDescription;
    std::string seriesUID, seriesNumber;
    std::string sopInstanceUID;
    std::uint32_t imageNumber = 0;  // Instance and Acquisition Number
    std::string conversionType = "DV";
};

// The picture in `path` as a new study, or as the next image of `study`'s series. A picture of
// a study keeps the reader's rows of a multiple of 4 samples (the padding black). Not
// thread-safe: the series and image counters are the process's, and one toolkit object is built
// at a time.
PictureImportResult ImportPicture(const PictureImportContext& context, const std::string& path,
                                  const PictureStudy* study = nullptr);

// Whether File > Open and drop take the file for a picture: it ends in ".jpg" or ".tif", case
// ignored. Every other file is read as DICOM.
bool IsPictureFileName(const std::string& path);

// The patient's name and study description of a picture: its file name without the folder and
// without the extension.
std::string PictureTitle(const std::string& path);

// The counters' values the next import takes (both start at 0 in a process).
std::uint32_t NextPictureSeriesNumber();
std::uint32_t NextPictureImageNumber();

}  // namespace korvia::viewer::app
