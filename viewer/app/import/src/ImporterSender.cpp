#include "korvia/viewer/app/ImporterSender.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "korvia/dsx/DSXObjectFactory.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/studyindex/DICOMFileImporter.h"
#include "korvia/studyservices/StudyIndexSets.h"
#include "kvdkt/kvdkt.h"

namespace korvia::viewer::app {

namespace fs = std::filesystem;

namespace {

constexpr int kIndexQueries = 52;
constexpr auto kIndexPause = std::chrono::milliseconds(100);

void AnnounceImage(const DSXImageRecord& record) {
    sitebase::SOPQueue::WriteToSOPQueue(record.Tags[DSX_IMAGE_STUDY_UID], record.Tags[DSX_IMAGE_SERIES_UID],
                                        record.Tags[DSX_IMAGE_SOP_INSTANCE_UID], sitebase::SOP_SOURCE_IMPORTED);
    if (auto event = platform::NamedEvent::Create("Global\\NewImageEvent", platform::EventReset::Auto)) event->Set();
}

bool SameImage(const DSXImageRecord& a, const DSXImageRecord& b) {
    return a.Tags[DSX_IMAGE_STUDY_UID] == b.Tags[DSX_IMAGE_STUDY_UID] &&
           a.Tags[DSX_IMAGE_SERIES_UID] == b.Tags[DSX_IMAGE_SERIES_UID] &&
           a.Tags[DSX_IMAGE_SOP_INSTANCE_UID] == b.Tags[DSX_IMAGE_SOP_INSTANCE_UID];
}

}  // namespace

ImporterSender::ImporterSender(const std::vector<std::string>& paths, bool removeAfterImport, bool sendAfterImport,
                               bool cancellable, ImporterSink* dialog, ImporterEnvironment environment)
    : dialog_(dialog),
      removeAfterImport_(removeAfterImport),
      sendAfterImport_(sendAfterImport),
      cancellable_(cancellable),
      environment_(std::move(environment)) {
    if (paths.empty())
        throw KorviaException(kTextImportNoInput, "ImporterSender::ImporterSender --> rvectPaths.empty() == true");
    for (const std::string& path : paths) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            if (fs::is_empty(path, ec))
                throw KorviaException(kTextImportEmptyFolder,
                                      "ImporterSender::ImporterSender --> FALSE != PathIsDirectoryEmpty((LPCTSTR)(*iter))\n\n" + path);
            // The folder's own files in name order; links are passed over, since a file reached
            // through one may lie outside the folder the caller was allowed to name.
            std::vector<std::string> found;
            for (const fs::directory_entry& entry : fs::directory_iterator(path, ec)) {
                std::error_code kind;
                if (entry.is_symlink(kind) || entry.is_directory(kind)) continue;
                found.push_back(entry.path().string());
            }
            std::sort(found.begin(), found.end());
            files_.insert(files_.end(), found.begin(), found.end());
            folders_.push_back(path);
        } else if (fs::exists(path, ec)) {
            files_.push_back(path);
        } else {
            throw KorviaException(kTextImportNoPath, "ImporterSender::ImporterSender --> a path is invalid\n\n" + path);
        }
    }
    if (files_.empty())
        throw KorviaException(kTextImportNoInput, "ImporterSender::ImporterSender --> allfiles.empty() == true");
}

std::string ImporterSender::FolderListText() const {
    std::string text;
    for (const std::string& folder : folders_) text += folder + "\n";
    return text;
}

void ImporterSender::File(const DSXImageRecord& record) {
    std::vector<DSXImageRecord>& study = images_[record.Tags[DSX_IMAGE_STUDY_UID]];
    if (std::none_of(study.begin(), study.end(), [&](const DSXImageRecord& r) { return SameImage(r, record); }))
        study.push_back(record);
}

bool ImporterSender::ImportImages() {
    studyindex::InstalledOrOwnIndex writers;  // the program's context, else one for this import
    std::unique_ptr<studyindex::DICOMFileImporter> importer;
    std::unique_ptr<sitebase::CDatabase> index;
    try {
        importer = environment_.connection.empty()
                       ? std::make_unique<studyindex::DICOMFileImporter>(writers.Get(), environment_.applicationID)
                       : std::make_unique<studyindex::DICOMFileImporter>(writers.Get(), environment_.applicationID,
                                                                         environment_.connection);
        if (!environment_.indexed) {
            index = std::make_unique<sitebase::CDatabase>();
            if (!index->OpenEx(environment_.connection.empty() ? sitebase::GetConnectionString(true, false) : environment_.connection))
                index.reset();
        }
    } catch (const kvdkt::CDICOMException& e) {
        throw KorviaException(kTextImportFailed, "ImporterSender::ImportImages -->\n\n\nImport Paths:\n" + FolderListText() +
                                                     "\n\n" + e.GetMessageString());
    } catch (const sitebase::CDBException& e) {
        throw KorviaException(kTextImportFailed,
                              "ImporterSender::ImportImages -->\n\n\nImport Paths:\n" + FolderListText() + "\n\n" + e.what());
    }
    // Whether the index shows the image; a query that fails ends the wait at once.
    auto indexed = [&](const std::string& sop) {
        if (environment_.indexed) return environment_.indexed(sop);
        if (!index) return true;
        studyservices::CImageSet images(index.get());
        images.m_strFilter = "[Image].[SOPInstanceUID] = ?";
        images.m_filterParameters = {sitebase::odbc::Value(sop)};
        return !images.Open() || !images.IsEOF();
    };
    int done = 0;
    for (const std::string& file : files_) {
        if (Cancelled()) return false;
        const std::string head = "ImporterSender::ImportImages -->\nFile:\n" + file + "\n\nImport Paths:\n" + FolderListText();
        try {
            importer->ImportFile(file, false);
        } catch (const kvdkt::CDICOMException& e) {
            throw KorviaException(kTextImportFailed, head + "\n" + e.GetMessageString());
        } catch (const std::exception& e) {
            throw KorviaException(kTextImportFailed, head + "\n" + e.what());
        } catch (...) {
            throw KorviaException(kTextImportUnknown, head + "\nimporter.ImportFile() threw an unknown exception");
        }
        DSXImageRecord record;
        importer->GetLastPatientID(record.Tags[DSX_IMAGE_PATIENT_ID]);
        importer->GetLastPatientsName(record.Tags[DSX_IMAGE_PATIENTS_NAME]);
        importer->GetLastStudyDate(record.Tags[DSX_IMAGE_STUDY_DATE]);
        importer->GetLastStudyUID(record.Tags[DSX_IMAGE_STUDY_UID]);
        importer->GetLastSeriesUID(record.Tags[DSX_IMAGE_SERIES_UID]);
        importer->GetLastSOPUID(record.Tags[DSX_IMAGE_SOP_INSTANCE_UID]);
        // the index is written by another connection: give it a moment to show the row
        for (int query = 1; !indexed(record.Tags[DSX_IMAGE_SOP_INSTANCE_UID]) && query < kIndexQueries; ++query)
            std::this_thread::sleep_for(kIndexPause);
        File(record);
        (environment_.announce ? environment_.announce : AnnounceImage)(record);
        if (dialog_) dialog_->PostImageImported(++done);
    }
    return true;
}

bool ImporterSender::RemoveFilesAndFolder() {
    bool allFiles = true, allFolders = true;
    for (const std::string& file : files_) {
        std::error_code ec;
        if (!fs::remove(file, ec)) allFiles = false;
    }
    if (!allFiles)
        throw KorviaException(kTextImportFilesLeft,
                              "ImporterSender::RemoveFilesAndFolder --> ballsucceeded = false\n\nImport paths:\n\n" + FolderListText());
    for (const std::string& folder : folders_) {
        std::error_code ec;
        // only an emptied folder goes: fs::remove never takes a folder's contents
        if (!fs::remove(folder, ec)) allFolders = false;
    }
    if (!allFolders)
        throw KorviaException(kTextImportFoldersLeft,
                              "ImporterSender::RemoveFilesAndFolder --> ballfoldersremoved = false\n\nImport paths:\n\n" + FolderListText());
    return true;
}

void ImporterSender::SendFiles(DSXObjectFactory* localDatabase, CEncryptInfo* encryption) {
    if (images_.empty())
        throw KorviaException(kTextImportNothingToSend, "ImporterSender::SendFiles --> mmapImageInfo.empty() == true");
    if (!localDatabase) throw KorviaException(kTextImportUnknown, "ImporterSender::SendFiles --> pfactory == NULL");
    std::unique_ptr<DSXEventHandler> handler(localDatabase->CreateDSXEventHandler());
    if (!handler)
        throw KorviaException(kTextImportNoMemory, "ImporterSender::SendFiles --> pfactory->CreateDSXEventHandler() == NULL");
    for (auto& [study, records] : images_) {
        if (records.empty()) continue;
        std::vector<void*> items;
        for (DSXImageRecord& r : records) items.push_back(&r);
        handler->NotifyItems(0, items.data(), static_cast<int>(items.size()), 3, encryption, 1);
    }
}

void ImporterSender::Run() {
    try {
        imported_ = ImportImages();
        if (imported_ && removeAfterImport_) removed_ = RemoveFilesAndFolder();
    } catch (const KorviaException& e) {
        error_ = e;
    } catch (const std::exception& e) {
        // failures outside a file's own import (the index query, memory) end the run as a failure too
        imported_ = false;
        error_ = KorviaException(kTextImportUnknown, std::string("ImporterSender::ImportThreadProc --> ") + e.what());
    }
    if (error_) sitebase::Log(error_->GetMessage() + " " + error_->GetDetail(), sitebase::DICOM);
    if (dialog_) dialog_->PostClose(!imported_);
}

}  // namespace korvia::viewer::app
