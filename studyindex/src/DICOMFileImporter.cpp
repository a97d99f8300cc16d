/*
 * Copies one DICOM file into the store and then enters it in the study index. The constructor
 * opens the index connection and settles the storage folder, so an importer exists only when both
 * succeeded. ImportFile opens the file, reads its identifying values into the last… members,
 * builds the path study/series/image from the three UIDs, and hands the same data provider to the
 * updater. The source file is removed last, after the index has accepted the file. Those members
 * hold one file at a time, and each import overwrites them.
 */
#include "korvia/studyindex/DICOMFileImporter.h"

#include <filesystem>
#include <system_error>

#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "kvdkt/kvdkt.h"

namespace korvia::studyindex {

namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    // For "  1.2.3 \n" the first kept character is at 2 and the last at 6, so 5 characters remain.
    // Blank text has to return early, because substr throws on a start of npos.
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool Exists(const fs::path& path) {
    // With an error code the check does not throw; a path that cannot be examined counts as not
    // existing.
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

bool IsStorageName(std::string_view name) {
    // "." and ".." consist of allowed characters, so the loop below would let them through; they
    // need their own test.
    if (name.empty() || name.size() > kMaxUidLength || name == "." || name == "..") return false;
    // asked for each received image's three UIDs: a look at each character, not a search of a set
    for (char c : name)
        if ((c < '0' || c > '9') && c != '.' && c != '-') return false;
    return true;
}

bool HasOneValue(int objectID, std::uint32_t tag) {
    int values = 0;
    // A failed call answers false, just as a count of zero or of several does.
    return DK_Get_Value_Count(objectID, tag, &values) == DK_NORMAL_COMPLETION && values == 1;
}

DICOMFileImporter::DICOMFileImporter(IndexContext& context, int applicationID)
    : DICOMFileImporter(context, applicationID, sitebase::GetConnectionString(true, false)) {}

DICOMFileImporter::DICOMFileImporter(IndexContext& context, int applicationID, const std::string& connectionString)
    : updater_(context, connectionString), applicationID_(applicationID) {
    GetStorageDir();
}

void DICOMFileImporter::GetStorageDir() {
    // Read when the importer is built; ImportFile uses the kept folder and does not ask the
    // setting again.
    storageFolder_ = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    if (storageFolder_.empty() || !Exists(storageFolder_)) {
        throw kvdkt::CDICOMException("DICOMFileImporter::GetStorageDir --> Storage directory does not exist");
    }
}

void DICOMFileImporter::SetLastHeaderInfo(const DICOMFileDataProvider& provider) {
    struct Field {
        const char* column;
        std::string* member;
        bool trim;
    } fields[] = {
        {"StudyInstanceUID", &lastStudyUID_, true}, {"SeriesInstanceUID", &lastSeriesUID_, true},
        {"SOPInstanceUID", &lastSOPUID_, true},     {"PatientID", &lastPatientID_, false},
        {"PatientsName", &lastPatientsName_, false}, {"StudyDate", &lastStudyDate_, false},
    };
    // Members are filled in this order, so a column that fails leaves the earlier ones already
    // holding the new file's values.
    for (const Field& field : fields) {
        std::string value;
        if (!provider.GetData(value, field.column)) {
            throw kvdkt::CDICOMException(std::string("DICOMFileImporter::SetLastHeaderInfo --> Failed to retrieve ") +
                                         field.column + " from " + lastFile_);
        }
        *field.member = field.trim ? Trim(value) : value;
    }
}

void DICOMFileImporter::ImportFile(const std::string& path, bool removeSource) {
    if (!Exists(path)) throw kvdkt::CDICOMException("DICOMFileImporter::ImportFile --> File does not exist - " + path);
    lastFile_ = path;
    // Set only once this call has put the file into the store.
    bool removeAfter = false;
    try {
        kvdkt::CDICOMFile file(applicationID_);
        DICOMFileDataProvider provider(file);
        file.Open(path, false, true);
        SetLastHeaderInfo(provider);
        // The UIDs name folders and the file: nothing may lead outside the store.
        for (const std::string* uid : {&lastStudyUID_, &lastSeriesUID_, &lastSOPUID_}) {
            if (!IsStorageName(*uid)) {
                throw kvdkt::CDICOMException("DICOMFileImporter::ImportFile --> not a UID - \"" + *uid + "\" in " + path);
            }
        }
        fs::path folder = fs::path(storageFolder_) / lastStudyUID_;
        // create_directory makes a single level, so the study folder must come first. Study 1.2
        // with series 1.2.3 gives 1.2, then 1.2/1.2.3.
        for (int level = 0; level < 2; ++level) {
            std::error_code ec;
            // The second look accepts a folder that another writer made between the first look and
            // the creation.
            if (!Exists(folder) && !fs::create_directory(folder, ec) && !Exists(folder)) {
                throw kvdkt::CDICOMException("DICOMFileImporter::ImportFile --> unable to create directory - " +
                                             folder.string() + "/");
            }
            if (level == 0) folder /= lastSeriesUID_;
        }
        fs::path target = folder / (lastSOPUID_ + ".dcm");
        // A stored image is not overwritten. The index is still updated below, but the source
        // stays where it is even when removeSource is set.
        if (!Exists(target)) {
            // Written beside the target and renamed, so a failed write leaves no half file in the store.
            fs::path temporary = target;
            temporary += ".part";
            try {
                file.Write(temporary.string());
            } catch (...) {
                std::error_code ec;
                fs::remove(temporary, ec);
                throw;
            }
            std::error_code ec;
            fs::rename(temporary, target, ec);
            if (ec) {
                fs::remove(temporary, ec);
                throw kvdkt::CDICOMException("CDICOMFile::Write: Unable to save to file");
            }
            removeAfter = removeSource;
        }
        // Runs after the rename, so the index is not told of a file before it is in place. If the
        // index refuses, both the stored copy and the source remain.
        updater_.UpdateDatabase(provider, false);
    } catch (const kvdkt::CDICOMException& e) {
        sitebase::Log("There was an error processing the file: " + path + " \nError:\t" + e.GetMessageString(), sitebase::DB);
        throw;
    } catch (const DatabaseError& e) {
        sitebase::Log("The study index refused the file: " + path + "\nError:\t" + e.what(), sitebase::DB);
        throw;
    }
    // The file object was closed over by the try block and is gone by now. A failure here is
    // thrown without a log entry, with the image already stored and indexed.
    if (removeAfter) {
        std::error_code ec;
        if (!fs::remove(path, ec)) {
            throw kvdkt::CDICOMException("DICOMFileImporter::ImportFile --> Failed to remove file from source location - " + path);
        }
    }
}

}  // namespace korvia::studyindex
