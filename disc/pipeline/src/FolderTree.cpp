// The manager's own file work: the export check, the basic package, the other files and their
// clean-up, and the folder helpers.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>

#include "korvia/disc/DiscLanguage.h"
#include "korvia/disc/DiscPipeline.h"
#include "korvia/platform/TextResources.h"
#include "DiscTexts.h"

#include "korvia/disc/PermFolders.h"

namespace korvia::disc {

namespace fs = std::filesystem;

std::string PipelineText(unsigned id) {
    static const std::map<unsigned, std::string> base = {
        {5000, "刻录其他文件"},
        {5001, "正在添加其他文件 ..."},
        {5002, "Korvia 打包其他文件"},
        {5003, "正在录制 CD ..."},
        {5004, "Korvia CD 刻录机"},
        {5005, "Korvia 打包完成"},
        {5006, "已完成打包 - 在本地:\n"},
    };
    static const platform::TextTable table = LoadDiscTexts("DiscPipeline");
    if (auto text = table.Find(id)) return *text;
    auto it = base.find(id);
    return it == base.end() ? std::string() : it->second;
}

namespace {

bool IsHidden(const fs::path& p) {
    std::string name = p.filename().string();
    return !name.empty() && name[0] == '.';
}

// A new folder; an existing one counts as a failure.
bool MakeNewFolder(const std::string& path) {
    std::error_code ec;
    return fs::create_directory(path, ec) && !ec;
}

}  // namespace

bool CreateDirectoryPath(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

bool DeleteFolderTree(const std::string& path) {
    std::error_code ec;
    // remove_all removes symbolic links themselves, never what they point at.
    fs::remove_all(path, ec);
    return !ec && !fs::exists(fs::symlink_status(path, ec));
}

bool ListFolderEntries(const std::string& folder, std::vector<std::string>& entries) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return false;
    std::vector<fs::directory_entry> list(it, end);
    std::sort(list.begin(), list.end());
    for (const auto& entry : list) {
        if (IsHidden(entry.path())) continue;
        entries.push_back(entry.path().string());
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) ListFolderEntries(entry.path().string(), entries);
    }
    return true;
}

// The platform class library's list of texts: a count (16 bits, or 0xFFFF and 32 bits), then each
// text with its length (8 bits, or 0xFF and 16 bits, or 0xFF 0xFFFF and 32 bits).
std::vector<std::string> ReadPermFolders(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return DecodePermFolders(std::string((std::istreambuf_iterator<char>(in)), {}));
}

void WritePermFolders(const std::string& file, const std::vector<std::string>& entries) {
    std::ofstream(file, std::ios::binary) << EncodePermFolders(entries);
}

// ---- the export check ----------------------------------------------------------------------------

bool CKorviaDiscPipeline::ExportFileMalFormed(CCDExportFile* file) {
    if (!file || file->strExportFolder.empty()) return true;
    if (file->fSize == 0 && !file->vPatients.empty()) return true;
    bool bad = false;
    for (const auto& patient : file->vPatients) {
        for (const auto& study : patient.vStudies) {
            for (const auto& series : study.vSeries) {
                for (const auto& image : series.vImages) {
                    if (image.strSOPClassUID.empty()) messages_.ShowError("ExportFileProperlyFormed:: Image missing SOPClassUID.");
                    if (image.strSOPInstanceUID.empty()) messages_.ShowError("ExportFileProperlyFormed:: Image missing SOPInstanceUID.");
                    if (image.strStoragePath.empty()) messages_.ShowError("ExportFileProperlyFormed:: Image missing storage path.");
                    if (image.strSOPClassUID.empty() || image.strSOPInstanceUID.empty() || image.strStoragePath.empty() ||
                        patient.strPatientId.empty() || study.strStudyInstanceUID.empty() ||
                        series.strSeriesInstanceUID.empty())
                        bad = true;
                }
                if (series.strSeriesInstanceUID.empty()) messages_.ShowError("ExportFileProperlyFormed:: Series missing UID");
            }
            if (study.strStudyInstanceUID.empty()) messages_.ShowError("ExportFileProperlyFormed:: Study missing UID");
        }
        if (patient.strPatientId.empty()) messages_.ShowError("ExportFileProperlyFormed:: Patient missing UID");
    }
    return bad;
}

// ---- the basic package ---------------------------------------------------------------------------

bool CKorviaDiscPipeline::CopyDICOMFiles(CCDExportFile* file, const std::string& root) {
    if (!MakeNewFolder(root)) {
        messages_.ShowError("CopyDICOMFiles:: Unable to create required directory: " + root);
        return false;
    }
    std::string dicom = root + "/DICOM";
    if (!MakeNewFolder(dicom)) {
        messages_.ShowError("CopyDICOMFiles:: Unable to create required directory: " + dicom);
        return false;
    }
    for (std::size_t i = 0; i < file->vPatients.size(); ++i) {
        std::string folder = dicom + "/PATIENT" + std::to_string(i);
        if (!MakeNewFolder(folder)) {
            messages_.ShowError("CopyDICOMFiles:: Unable to create required directory: " + folder);
            return false;
        }
        if (!CopyPatient(&file->vPatients[i], folder)) {
            messages_.ShowError("CopyDICOMFiles:: Unable to copy patient - " + file->vPatients[i].strPatientId);
            return false;
        }
    }
    return true;
}

bool CKorviaDiscPipeline::CopyPatient(PATIENTNODE* patient, const std::string& parent) {
    if (!patient) return false;
    for (std::size_t i = 0; i < patient->vStudies.size(); ++i) {
        std::string folder = parent + "/STUDY" + std::to_string(i);
        if (!MakeNewFolder(folder)) {
            messages_.ShowError("CopyPatient:: Unable to create required directory: " + folder);
            return false;
        }
        if (!CopyStudy(&patient->vStudies[i], folder)) {
            messages_.ShowError("CopyPatient:: Unable to copy study - " + patient->vStudies[i].strStudyInstanceUID);
            return false;
        }
    }
    return true;
}

bool CKorviaDiscPipeline::CopyStudy(STUDYNODE* study, const std::string& parent) {
    if (!study) return false;
    for (std::size_t i = 0; i < study->vSeries.size(); ++i) {
        std::string folder = parent + "/SERIES" + std::to_string(i);
        if (!MakeNewFolder(folder)) {
            messages_.ShowError("CopyStudy:: Unable to create required directory: " + folder);
            return false;
        }
        if (!CopySeries(&study->vSeries[i], folder)) {
            messages_.ShowError("CopyStudy:: Unable to copy series - " + folder);
            return false;
        }
    }
    return true;
}

bool CKorviaDiscPipeline::CopySeries(SERIESNODE* series, const std::string& folder) {
    if (!series) return false;
    for (std::size_t i = 0; i < series->vImages.size(); ++i) {
        std::error_code ec;
        const std::string& source = series->vImages[i].strStoragePath;
        if (!fs::is_regular_file(source, ec) ||
            !fs::copy_file(source, folder + "/IMAGE" + std::to_string(i), fs::copy_options::overwrite_existing, ec)) {
            messages_.ShowError("CopySeries:: Unable to copy DICOM image - " + source);
            return false;
        }
    }
    return true;
}

void CKorviaDiscPipeline::BasicPak(const CDUIRESULT* choices, std::vector<CDPACKAGERRESULT>& results) {
    if (!choices || !choices->pExportFile) {
        messages_.ShowError("BasicPak:: No export file - can't create Basic Package.");
        return;
    }
    CCDExportFile* file = choices->pExportFile;
    std::string disc = (fs::path(file->strExportFolder) / choices->strDiscFolder).string();
    std::error_code ec;
    if (!fs::create_directory(disc, ec) && ec)
        messages_.ShowError("BasicPak:: Can't create required directory: " + disc);
    std::string root = disc + "/BASICPAK";
    CDPACKAGERRESULT result;
    if (CopyDICOMFiles(file, root)) {
        result.bSuccess = true;
        result.fSize = file->fSize;
        result.strDiscFolder = choices->strDiscFolder;
        result.strPackageFolder = disc;
        result.strOutputFolder = root;
    }
    results.push_back(result);
}

// ---- the other files -----------------------------------------------------------------------------

void CKorviaDiscPipeline::WriteOtherFiles(CDUIRESULT* choices) {
    CCDExportFile* file = choices->pExportFile;
    if (!file->bIncludeOtherFiles) return;
    Progress(kProgressShow, PipelineText(5001), PipelineText(5002), 0, 0);
    fs::path destination = fs::path(file->strExportFolder) / choices->strDiscFolder /
                           (file->bCreateTopLevelFolder ? file->strTopLevelFolder : std::string("Other Files"));
    CreateDirectoryPath(destination.string());
    fs::path source = fs::path(file->strOtherFilesFolder).lexically_normal();
    if (!source.has_filename()) source = source.parent_path();
    std::vector<std::string> entries;
    ListFolderEntries(source.string(), entries);
    int handled = 0;
    for (const auto& entry : entries) {
        std::error_code ec;
        fs::path relative = fs::path(entry).lexically_relative(source);
        fs::path target = destination / relative;
        auto status = fs::symlink_status(entry, ec);
        if (fs::is_directory(status)) {
            CreateDirectoryPath(target.string());
        } else if (fs::is_regular_file(status)) {
            CreateDirectoryPath(target.parent_path().string());
            // Never replaces a file already there.
            fs::copy_file(entry, target, fs::copy_options::skip_existing, ec);
        }
        ++handled;
        Progress(kProgressUpdate, "", "", static_cast<int>(entries.size()), handled);
    }
    std::error_code ec;
    if (fs::is_directory(destination, ec) && fs::is_empty(destination, ec)) fs::remove(destination, ec);
    if (choices->bPackageOnly) {
        Progress(kProgressUpdate, PipelineText(5006) + (fs::path(file->strExportFolder) / choices->strDiscFolder).string(),
                 PipelineText(5005), static_cast<int>(entries.size()), handled);
        Progress(kProgressDestroy, "", "", 0, 0);
    }
}

void CKorviaDiscPipeline::LoadFoldersToKeepList() {
    for (auto& entry : ReadPermFolders((fs::path(otherFilesRoot_) / "PermFolders.dat").string())) {
        // Entries are ".\sub\path" in the list's own form.
        for (auto& c : entry)
            if (c == '\\') c = '/';
        permanentFolders_.insert(entry);
    }
}

bool CKorviaDiscPipeline::IsPermFolder(const std::string& path) const {
    std::string relative = fs::path(path).lexically_relative(otherFilesRoot_).generic_string();
    return permanentFolders_.count("./" + relative) > 0;
}

bool CKorviaDiscPipeline::ClearFolderStructure(const std::string& path) {
    std::error_code ec;
    fs::directory_iterator it(path, ec), end;
    if (ec) return false;
    std::vector<fs::directory_entry> list(it, end);
    for (const auto& entry : list) {
        auto status = entry.symlink_status(ec);
        if (fs::is_directory(status)) {
            if (IsPermFolder(entry.path().string()))
                ClearFolderStructure(entry.path().string());
            else
                DeleteFolderTree(entry.path().string());
        } else if (!fs::remove(entry.path(), ec)) {
            return false;
        }
    }
    return true;
}

void CKorviaDiscPipeline::CleanUpOtherFiles(CDUIRESULT* choices) {
    CCDExportFile* file = choices->pExportFile;
    if (!file->bRemoveOtherFiles || file->strOtherFilesFolder.empty()) return;
    otherFilesRoot_ = fs::path(file->strOtherFilesFolder).lexically_normal().string();
    while (otherFilesRoot_.size() > 1 && otherFilesRoot_.back() == '/') otherFilesRoot_.pop_back();
    std::error_code ec;
    // Only a folder structure that the disc dialogs prepared (their mark, or the kept-folders list
    // of older structures) is emptied: a mistyped path must never wipe a user's own folders.
    fs::path root(otherFilesRoot_);
    if (!fs::is_regular_file(root / kStagingMarkFile, ec) && !fs::is_regular_file(root / "PermFolders.dat", ec)) {
        messages_.ShowError("CleanUpOtherFiles:: Not a disc staging folder (no PermFolders.dat) - left as it is: " +
                            otherFilesRoot_);
        return;
    }
    LoadFoldersToKeepList();
    fs::directory_iterator it(otherFilesRoot_, ec), end;
    if (ec) return;
    std::vector<fs::directory_entry> entries(it, end);
    for (const auto& entry : entries) {
        if (!fs::is_directory(entry.symlink_status(ec))) continue;
        if (IsPermFolder(entry.path().string()))
            ClearFolderStructure(entry.path().string());
        else
            DeleteFolderTree(entry.path().string());
    }
}

}  // namespace korvia::disc
