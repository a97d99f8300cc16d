/*
 * Copies DICOM files into the image store, checks each copy by reading it back, then indexes and
 * audits it. CountImages and ImportImages run the same WalkFolder over the tree, first to size the
 * progress bar and then to call ImportFile for each regular file. ImportFile checks and reads one
 * file and hands it to Store, which builds the destination from the UIDs. A source is deleted only
 * after Store has returned true. Cancelling is noticed between directory entries, so a file that
 * was begun is finished.
 */
#include "Importer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "korvia/platform/NamedEvent.h"
#include "korvia/platform/TextResources.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/studyindex/DICOMFileImporter.h"
#include "korvia/studyservices/StorageDICOMFile.h"

namespace fs = std::filesystem;

namespace korvia::tools {

namespace {

// The group is in the high 16 bits and the element in the low ones: 0x0020000D is (0020,000D).
constexpr std::uint32_t kStudyUID = 0x0020000D, kSeriesUID = 0x0020000E, kSOPUID = 0x00080018;
constexpr std::uint32_t kPatientID = 0x00100020, kPatientsName = 0x00100010, kAccession = 0x00080050;
constexpr std::uint32_t kTransferSyntax = 0x00020010;

std::string Trimmed(std::string text) {
    const char* blanks = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(blanks);
    // Blank text has to leave here, as substr throws when its start is npos.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A missing tag and a blank one both come back empty, so callers test for empty() alone.
std::string Tag(objects::CDICOMFile& file, std::uint32_t tag) {
    std::vector<char> buffer(objects::CDICOMFile::kTagTextSize + 1, 0);
    if (!file.GetTag(tag, buffer.data(), false)) return {};
    return Trimmed(buffer.data());
}

// The text with its "%d" replaced by the number: texts come from the language's table, so they
// are never used as a format.
std::string Formatted(std::string text, int number) {
    // Only the first "%d" is replaced, and a text without one comes back unchanged.
    std::size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
    return text;
}

// The SOP Instance UID written in a stored file, or empty when it cannot be read.
// `whole`: through the last pixel byte, as every later reader of the copy needs it.
std::string StoredSOPUID(objects::CDICOMLibrary& library, const std::string& path, bool whole) {
    objects::CDICOMFile file(&library);
    if (!file.Open(path.c_str()) || !file.Read(library.GetApplicationID(), !whole)) return {};
    return Tag(file, kSOPUID);
}

}  // namespace

void LogImporter(const std::string& text) { sitebase::Log(text, sitebase::DICOM_IMPORTER); }

CImporter::CImporter(const std::string& source, const IntakeOptions& options, objects::CDICOMLibrary& library,
                     studyindex::DatabaseUpdater& updater, audit::AuditLog* audit, MessageSink message,
                     std::function<std::unique_ptr<ProgressWindow>(CProgressBar&)> window)
    : source_(Trimmed(source)), options_(options), library_(library), updater_(updater), audit_(audit),
      message_(std::move(message)) {
    storageDir_ = Trimmed(sitebase::GetRegLocalMachineStr("Storage Dir", 1));
    // Store appends the study UID directly to this path, so it has to end in a slash.
    if (storageDir_.empty() || storageDir_.back() != '/') storageDir_ += '/';
    // Stays null for a single file or without "-s", which is why progress_ is tested before each
    // use.
    if (options_.folderMode && options_.show) progress_ = std::make_unique<CProgressBar>(std::move(window));
}

platform::TextTable LoadIntakeTexts() {
    int language = sitebase::GetRegLocalMachineInt("Language", 0);
    return platform::TextTable::Load("FileIntake", language > 0 ? static_cast<unsigned>(language) : platform::kFallbackLanguage);
}

std::string IntakeText(unsigned id) {
    // Loaded at the first call and kept for the life of the process, so a later change of the
    // language setting has no effect on a running import.
    static const platform::TextTable texts = LoadIntakeTexts();
    if (std::optional<std::string> text = texts.Find(id)) return *text;
    // the base build's texts, when no table is installed
    switch (id) {
    case kTextCancel: return "取消";
    case kTextSearching: return "DICOM 输入器 - 正在查找目录...";
    case kTextImportingTitle: return "DICOM 输入器 - 输入图像...";
    // The "%d" has to stay in this text: Formatted puts the running count there.
    case kTextImportingCount: return "DICOM 输入器 - 正在输入图像... %d";
    default: return {};
    }
}

// Counts regular files of whatever kind, so a read-me on a CD is included. Has to run before
// ImportImages, which takes count_ as the range of the progress bar.
bool CImporter::CountImages() {
    count_ = 0;
    if (progress_) progress_->Start(IntakeText(kTextSearching).c_str(), 0, 100, 1, 0);
    WalkFolder(source_, Walk::Counting);
    return count_ > 0;
}

bool CImporter::ImportImages() {
    running_ = 0;
    failed_ = skipped_ = 0;
    if (progress_) {
        progress_->SetRange(0, count_);
        progress_->SetPos(0);
        progress_->SetTitle(IntakeText(kTextImportingTitle).c_str());
    }
    // False means cancelled. Files that could not be imported do not end the walk; they show in
    // failed_ and skipped_.
    return WalkFolder(source_, Walk::Importing);
}

void CImporter::RemoveFolder(const std::string& folder) {
    std::error_code ec;
    // The tests stop at the first that fails, so a folder that still holds a file is logged and
    // kept.
    if (!fs::is_directory(folder, ec) || !fs::is_empty(folder, ec) || !fs::remove(folder, ec)) {
        LogImporter(folder + " - Can not remove directory");
    }
}

bool CImporter::WalkFolder(const std::string& folder, Walk kind) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // The entries are collected before any is handled, because with "-d" the import removes files
    // and subfolders from the very folder being listed.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    for (const auto& entry : entries) {
        // Returning false also ends the callers up the recursion, before they try to remove their
        // folders.
        if (stopped_ || (progress_ && progress_->IsCancelled())) return false;
        std::string path = entry.path().string();
        // Links to folders are not followed, so a link back to a parent can't make the walk
        // endless. A link to a regular file still passes the test below and is imported.
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
            if (!WalkFolder(path, kind)) return false;
            // Only the import pass empties folders, so only there is removing them worth a try.
            if (options_.deleteSources && kind == Walk::Importing) RemoveFolder(path);
            continue;
        }
        if (!entry.is_regular_file(ec)) continue;
        if (kind == Walk::Counting) {
            ++count_;
            if (progress_) progress_->SetText(Formatted(IntakeText(kTextImportingCount), count_));
        } else {
            // Sets notDicom_ for this file, so the flag has to be read before the next call.
            bool imported = ImportFile(path);
            // a CD's other files (read-me, viewer) are passed over, not failures
            if (!imported) ++(notDicom_ ? skipped_ : failed_);
            LogImporter(path + (imported ? " - Imported" : " - Import failed"));
            if (progress_) {
                // Skipped and failed files advance the bar too: the counting pass included them,
                // so the steps add up to count_.
                ++running_;
                progress_->SetText(Formatted(IntakeText(kTextImportingCount), running_));
                progress_->StepIt();
            }
        }
    }
    return true;
}

bool CImporter::PassesDICMCheck(const std::string& path) {
    if (auto key = sitebase::OpenSettingsKey()) {
        if (auto value = key->Get("Ignore DICM Prefix")) {
            // A value of another type turns the check off just by being there.
            if (value->type != platform::ValueType::Dword) return true;
            // Only the low 16 bits count: 1 turns the check off, while 0x10000 leaves it on.
            if (auto number = key->GetDword("Ignore DICM Prefix"); number && (*number & 0xFFFF) != 0) return true;
        }
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    char magic[4] = {};
    // The prefix follows a 128-byte preamble, so a file under 132 bytes can't pass. A file that
    // can't be opened fails here as well.
    bool dicm = in && std::fseek(in, 128, SEEK_SET) == 0 && std::fread(magic, 1, 4, in) == 4 &&
                std::equal(magic, magic + 4, "DICM");
    if (in) std::fclose(in);
    return dicm;
}

bool CImporter::ImportFile(const std::string& path) {
    bool single = !options_.folderMode;
    studyservices::CStorageDICOMFile file(&library_, path);
    // Cleared for each file, so that a read or store failure after the prefix check is not counted
    // as skipped.
    notDicom_ = false;
    if (!PassesDICMCheck(path)) {
        notDicom_ = true;
        LogImporter(path + " - Not a DICOM file");
        // Boxes are shown for a single file only; a folder run tells of its files through the log
        // and the counters.
        if (single && options_.show) message_(path + "\n is not a DICOM file.");
        return false;
    }
    if (!file.Read(library_.GetApplicationID())) {
        LogImporter(path + " - Unable to load DICOM data: " + file.GetErrorMessage());
        return false;
    }
    std::vector<char> buffer(objects::CDICOMFile::kTagTextSize + 1, 0);
    // The transfer syntax belongs to the meta header, so its absence marks a bare data set, for
    // which Store has to set one.
    bool metaHeader = file.GetTag(kTransferSyntax, buffer.data(), false);
    // read before the store, which hands the data set over to the file it writes
    const std::string sop = Tag(file, kSOPUID);
    if (!Store(file, !metaHeader, path)) {
        if (single && options_.show) message_("Unable to import file " + sop);
        return false;
    }
    if (single && options_.show) message_("File " + sop + " successfully imported.");
    if (options_.deleteSources) {
        std::error_code ec;
        // A source that can't be deleted is only logged: its copy is already stored, so the import
        // still counts as done.
        if (!fs::remove(path, ec)) LogImporter(path + (metaHeader ? " - Unable to delete source." : " - Unable to delete source"));
    }
    return true;
}

// Returns true when the instance is in the store at the end, whether it was copied now or was
// there before. The order matters: check the UIDs, make the folders, save, compare with or replace
// an existing file, read the copy back, and only then index and audit.
bool CImporter::Store(studyservices::CStorageDICOMFile& file, bool setTransferSyntax, const std::string& sourcePath) {
    std::string study = Tag(file, kStudyUID), series = Tag(file, kSeriesUID), sop = Tag(file, kSOPUID);
    std::string patientID = Tag(file, kPatientID), patientsName = Tag(file, kPatientsName);
    std::string accession = Tag(file, kAccession);
    // Only the three UIDs are required; an empty patient ID, name or accession number does not
    // stop the import.
    if (study.empty() || series.empty() || sop.empty()) {
        LogImporter(sourcePath + " - Can not form destination image path");
        return false;
    }
    // The UIDs become names in the store: UID characters only, so nothing lands outside it, and
    // one value each, as a second one would be read as the first, another image's name.
    const int object = file.GetObjectID();
    if (!studyindex::IsStorageName(study) || !studyindex::IsStorageName(series) || !studyindex::IsStorageName(sop) ||
        !studyindex::HasOneValue(object, kStudyUID) || !studyindex::HasOneValue(object, kSeriesUID) ||
        !studyindex::HasOneValue(object, kSOPUID)) {
        LogImporter(sourcePath + " - Can not form destination image path");
        return false;
    }
    std::error_code ec;
    // a new data root has no store yet
    if (!fs::is_directory(storageDir_, ec) && !fs::create_directories(storageDir_, ec)) {
        LogImporter(storageDir_ + " - Does not exist and could not create");
        LogImporter(sourcePath + " - Can not create destination directories.");
        return false;
    }
    for (const std::string& folder : {storageDir_ + study, storageDir_ + study + "/" + series}) {
        // create_directory returns false for a folder that exists already, so only a path that is
        // still no folder afterwards is a failure.
        if (!fs::create_directory(folder, ec) && !fs::is_directory(folder, ec)) {
            LogImporter(folder + " - Does not exist and could not create");
            LogImporter(sourcePath + " - Can not create destination directories.");
            return false;
        }
    }
    std::string destination = storageDir_ + study + "/" + series + "/" + sop + ".dcm";
    // Implicit VR little endian, set before Save so that the stored copy states its encoding.
    if (setTransferSyntax) file.SetGroup2Element("1.2.840.10008.1.2");

    // Kept for the whole method: it decides the name to save under, what a failed save may remove,
    // and how the index is updated at the end.
    bool existed = fs::exists(destination, ec);
    // A file already there counts only when it is this very instance: the copy is made beside it
    // and compared; otherwise the new copy takes its place.
    std::string target = existed ? destination + ".new" : destination;
    if (!file.Save(target)) {
        // Drops what a failed save may have left; a file that was there before is not touched.
        fs::remove(target, ec);
        if (!existed) fs::remove(destination, ec);
        return false;
    }
    if (existed) {
        auto size = [&](const std::string& p) { return fs::file_size(p, ec); };
        // Same means an equal SOP Instance UID and an equal size in bytes. An existing file that
        // can't be read gives an empty UID and so is replaced. With "-d" it has to read through
        // its pixels, as it will be the copy that remains.
        bool same = StoredSOPUID(library_, destination, options_.deleteSources) == sop && size(destination) == size(target);
        if (same) {
            fs::remove(target, ec);
            LogImporter(sop + " - File already exists in destination");
            // Leaves before the index and audit steps, so importing the same file again adds no
            // entry for it.
            return true;
        }
        // The new copy lies in the same folder, so the rename replaces the old file in one step
        // and the name is never missing.
        fs::rename(target, destination, ec);
        if (ec) {
            fs::remove(target, ec);
            LogImporter(destination + "Exists on drive but can not be removed");
            return false;
        }
    }
    // The copy must read back as this instance before the source may go; whole when it goes.
    if (StoredSOPUID(library_, destination, options_.deleteSources) != sop) {
        // A copy that does not read back is not kept, and the false result makes ImportFile leave
        // the source alone.
        if (!fs::remove(destination, ec)) LogImporter(destination + "Exists on drive but can not be removed");
        return false;
    }
    if (!existed) {
        file.UpdateDatabase(&updater_, 1, nullptr);
    } else if (updater_.UpdateDatabase(destination, library_.GetApplicationID(), false) && updater_.DoesAddNewStudy()) {
        // The replacement was saved under another name: indexed by its final one, as Save would.
        if (auto event = platform::NamedEvent::Create("Global\\NewStudyEvent", platform::EventReset::Auto)) event->Pulse();
    }
    // Null when the audit client could not be started; the import then runs without audit entries.
    if (audit_) Audit(series, study, accession, patientID, patientsName);
    return true;
}

// Writes one entry for a run of files with equal values, remembering only the last set. Files of
// series A, A, B give two entries, but A, B, A give three.
void CImporter::Audit(const std::string& series, const std::string& study, std::string accession, std::string patientID,
                      std::string patientsName) {
    // Static, so the remembered values are shared by all importers of the process and outlive each
    // of them.
    static std::string lastSeries, lastStudy, lastAccession, lastPatientID, lastName;
    std::string a = sitebase::CStringsConvHelper::ConvertToUnicode(accession, langID_);
    std::string p = sitebase::CStringsConvHelper::ConvertToUnicode(patientID, langID_);
    std::string n = sitebase::CStringsConvHelper::ConvertToUnicode(patientsName, langID_);
    if (series == lastSeries && study == lastStudy && a == lastAccession && p == lastPatientID && n == lastName) return;
    try {
        // The series is not part of the entry, though a new one triggers it. The values are
        // remembered only after the write succeeds, so after a failure the next stored file of the
        // series tries again.
        audit_->WriteLogEntry(110107, study, a, p, n);
        lastSeries = series;
        lastStudy = study;
        lastAccession = a;
        lastPatientID = p;
        lastName = n;
    } catch (const audit::KorviaException& e) {
        // An audit failure ends here and does not make the import of the file fail.
        LogAuditFailure(e);
    }
}

void LogAuditFailure(const audit::KorviaException& e) {
    // The first line is the same for a failed start and a failed write; the exception's message
    // and detail below it tell them apart.
    std::string line = "Auditor initialization failed.";
    if (!e.GetMessage().empty()) line += "\n" + e.GetMessage();
    if (!e.GetDetail().empty()) line += "\n" + e.GetDetail() + "\n";
    LogImporter(line);
}

}  // namespace korvia::tools
