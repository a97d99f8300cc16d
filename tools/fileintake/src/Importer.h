// FileIntake's import of one folder tree or one file into the image store and the study index.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "korvia/audit/AuditLog.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/studyservices/StorageDICOMFile.h"
#include "korvia/tools/ProgressBar.h"

namespace korvia::tools {

struct IntakeOptions {
    bool folderMode = false;
    bool deleteSources = false;  // "-d"
    bool show = false;           // "-s"
};

// What the program shows the user: message boxes (logged where there is no display).
using MessageSink = std::function<void(const std::string&)>;

class CImporter {
public:
    CImporter(const std::string& source, const IntakeOptions& options, objects::CDICOMLibrary& library,
              studyindex::DatabaseUpdater& updater, audit::AuditLog* audit, MessageSink message,
              std::function<std::unique_ptr<ProgressWindow>(CProgressBar&)> window = {});

    // The counting pass; true when there are images.
    bool CountImages();
    // The import pass; true when it ran to its end (not cancelled).
    bool ImportImages();
    bool ImportFile(const std::string& path);
    // Removes an emptied folder when "-d" asks for it; logs the failure.
    void RemoveFolder(const std::string& folder);

    int Count() const { return count_; }
    // DICOM files of the import pass that were not imported, and other files passed over.
    int Failed() const { return failed_; }
    int Skipped() const { return skipped_; }
    CProgressBar* Progress() { return progress_.get(); }
    // A stop from outside (SIGTERM): the import pass ends after the file it is at, as a cancel.
    void Stop() { stopped_ = true; }

private:
    enum class Walk { Counting, Importing };
    bool WalkFolder(const std::string& folder, Walk kind);
    bool PassesDICMCheck(const std::string& path);
    bool Store(studyservices::CStorageDICOMFile& file, bool setTransferSyntax, const std::string& sourcePath);
    void Audit(const std::string& series, const std::string& study, std::string accession, std::string patientID,
               std::string patientsName);

    std::string source_, storageDir_;
    IntakeOptions options_;
    objects::CDICOMLibrary& library_;
    studyindex::DatabaseUpdater& updater_;
    audit::AuditLog* audit_;
    MessageSink message_;
    std::unique_ptr<CProgressBar> progress_;
    int count_ = 0, running_ = 0, failed_ = 0, skipped_ = 0, langID_ = 1033;
    bool notDicom_ = false;  // the last ImportFile met no DICOM file
    std::atomic<bool> stopped_{false};
};

// The importer's texts in the language of the settings (its table's ids).
inline constexpr unsigned kTextCancel = 2, kTextSearching = 102, kTextImportingTitle = 103, kTextImportingCount = 104;
std::string IntakeText(unsigned id);

// The one-line log of the DICOM importer.
void LogImporter(const std::string& text);
// The importer log's line for an audit client that failed to start or to write.
void LogAuditFailure(const audit::KorviaException& e);

}  // namespace korvia::tools
