#include "korvia/viewer/app/FileImport.h"

#include <algorithm>
#include <memory>
#include <set>

#include "korvia/audit/AuditLog.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/studyindex/DICOMFileImporter.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/studyservices/StorageDICOMFile.h"

namespace korvia::viewer::app {

namespace {

constexpr const char* kNewStudiesValue = "Number of new Studies received";

std::string Tag(objects::CDICOMFile& file, std::uint32_t tag) {
    std::vector<char> text(objects::CDICOMFile::kTagTextSize + 1, 0);
    if (!file.GetTag(tag, text.data(), false)) return {};
    return text.data();
}

void CountNewStudies(int count) {
    if (count <= 0) return;
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    if (!key) key = platform::RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    if (!key) return;
    const int now = sitebase::GetRegLocalMachineInt(&*key, kNewStudiesValue, 1);
    (void)key->SetDword(kNewStudiesValue, static_cast<std::uint32_t>(now + count));
}

// One DICOM file into the store and the index; the error text when it did not get there.
struct Stored {
    bool ok = false;
    bool newStudy = false;
    std::string error, studyUID;
};

Stored StoreDicomFile(const PictureImportContext& context, studyindex::DatabaseUpdater* updater, const std::string& path) {
    Stored out;
    studyservices::CStorageDICOMFile file(context.library, path);
    if (!file.Read(context.library->GetApplicationID())) {
        out.error = file.GetErrorMessage();
        if (out.error.empty()) out.error = "Unable to read the DICOM file";
        return out;
    }
    const std::string study = Tag(file, 0x0020000D), series = Tag(file, 0x0020000E), sop = Tag(file, 0x00080018);
    // The UIDs name the folders of the store: UID characters only, so nothing lands outside it.
    // One value each: a second one would be read as the first, another image's name.
    const int object = file.GetObjectID();
    if (!studyindex::IsStorageName(study) || !studyindex::IsStorageName(series) || !studyindex::IsStorageName(sop) ||
        !studyindex::HasOneValue(object, 0x0020000D) || !studyindex::HasOneValue(object, 0x0020000E) ||
        !studyindex::HasOneValue(object, 0x00080018)) {
        out.error = "The file's UIDs cannot name a place in the image store";
        return out;
    }
    std::string accession = Tag(file, 0x00080050), patientID = Tag(file, 0x00100020), name = Tag(file, 0x00100010);
    name = sitebase::CStringsConvHelper::ConvertToUnicode(name, context.languageID);
    if (Tag(file, 0x00020010).empty()) file.SetGroup2Element("1.2.840.10008.1.2");
    if (!file.Save(false)) {
        out.error = file.GetErrorMessage();
        if (out.error.empty()) out.error = "Unable to save the DICOM file";
        return out;
    }
    if (!updater || !file.UpdateDatabase(updater, context.announce ? 1 : 0)) {
        out.error = "Unable to enter the DICOM file in the study index";
        return out;
    }
    out.newStudy = updater->DoesAddNewStudy();
    if (context.audit) {
        try {
            context.audit->LogEvent(audit::kAuditEventImport, study, accession, patientID, name, false);
        } catch (const audit::KorviaException& e) {
            if (context.auditFailed) context.auditFailed(e.GetMessage());
        }
    }
    out.ok = true;
    out.studyUID = study;
    return out;
}

}  // namespace

std::string ImportErrorText(const std::string& error, const std::string& path) {
    return error + "(" + path + "). \n Do you wish to show error message again?";
}

FileImportRun ImportFiles(const PictureImportContext& given, const std::vector<std::string>& paths,
                          const FileImportPrompts& prompts) {
    FileImportRun run;
    if (paths.empty() || !given.library) return run;
    PictureImportContext context = given;
    if (!context.auditFailed) context.auditFailed = prompts.auditFailed;
    studyindex::InstalledOrOwnIndex index;  // the program's context, else one for the import
    std::unique_ptr<studyindex::DatabaseUpdater> own;
    if (!context.updater) {
        try {
            own = std::make_unique<studyindex::DatabaseUpdater>(index.Get(),
                                                                sitebase::GetConnectionString(true, false));
            context.updater = own.get();
        } catch (const std::exception& e) {
            sitebase::Log(std::string("CMainFrame::OpenFiles --> no study index: ") + e.what(), sitebase::DICOM);
        }
    }
    bool showErrors = true;
    auto add = [&run](const std::string& uid) {
        if (std::find(run.studies.begin(), run.studies.end(), uid) == run.studies.end()) run.studies.push_back(uid);
    };
    if (prompts.begin) prompts.begin(static_cast<int>(paths.size()));
    for (const std::string& path : paths) {
        if (prompts.opening) prompts.opening(path);
        if (IsPictureFileName(path)) {
            PictureImportResult r = context.updater ? ImportPicture(context, path) : PictureImportResult{};
            if (r.ok()) {
                add(r.studyUID);
                if (r.newStudy) ++run.newStudiesCounted;
            } else if (prompts.cannotConvert) {
                prompts.cannotConvert(path);
            }
        } else {
            Stored s = StoreDicomFile(context, context.updater, path);
            if (s.ok) {
                ++run.storedFiles;
                if (s.newStudy) ++run.newStudiesCounted;
                add(s.studyUID);
            } else {
                run.hadErrors = true;
                sitebase::Log("CMainFrame::OpenFiles --> " + s.error + " (" + path + ")", sitebase::DICOM);
                if (showErrors && prompts.showErrorAgain) showErrors = prompts.showErrorAgain(s.error, path);
            }
        }
        if (prompts.step) prompts.step();
    }
    CountNewStudies(run.newStudiesCounted);
    if (run.hadErrors && prompts.seeToolkitLog) prompts.seeToolkitLog();
    return run;
}

}  // namespace korvia::viewer::app
