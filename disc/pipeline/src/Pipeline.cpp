// The export manager: start-up, the whole export run, the packaging and burning stages.
#include <filesystem>

#include "korvia/audit/AuditLog.h"
#include "korvia/disc/DiscPipeline.h"
#include "korvia/platform/DataRoot.h"
#include "DiscTexts.h"

namespace korvia::disc {

namespace fs = std::filesystem;

namespace {

std::string TrimSlashes(std::string text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

bool FolderExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

std::string DiscFolder(const CCDExportFile* file, const CDUIRESULT* choices) {
    return (fs::path(file->strExportFolder) / choices->strDiscFolder).string();
}

}  // namespace

std::string DiscProgramFolder() { return (platform::InstallDir() / "bin").string(); }
std::string DiscToolsFolder() { return (platform::InstallDir() / "lib").string(); }

void AuditTrailLog::WriteLogEntry(std::uint32_t eventID, std::string studyUID, std::string accession,
                                  std::string patientID, std::string patientName) {
    log_.WriteLogEntry(eventID, std::move(studyUID), std::move(accession), std::move(patientID),
                       std::move(patientName));
}

CKorviaDiscPipeline::CKorviaDiscPipeline(IDiscUserInterface& ui, IDiscMessages& messages)
    : ui_(ui), messages_(messages) {}

CKorviaDiscPipeline::~CKorviaDiscPipeline() { Destroy(); }

bool CKorviaDiscPipeline::SourceCDDirExists(const char* path) {
    std::error_code ec;
    return path && fs::exists(path, ec);
}

int CKorviaDiscPipeline::Initialize(bool showUI, const CDUIARGUMENTS* arguments) {
    if (!arguments) return 10;
    if (!FolderExists(TrimSlashes(arguments->strToolsFolder))) return 10;
    toolsFolder_ = arguments->strToolsFolder.substr(0, 259);
    if (!FolderExists(TrimSlashes(arguments->strInstallFolder))) return 9;
    if (!(arguments->fCapacity > 0)) return 11;

    // A second Initialize starts from nothing instead of loading the same libraries twice.
    Destroy();
    burnerLoader_.SetFolder(toolsFolder_ + "/CDBurnerLibs");
    capabilities_.bBurnerLibsLoaded = burnerLoader_.LoadPlugins();
    packagerLoader_.SetFolder(toolsFolder_ + "/CDPackagerLibs");
    capabilities_.bPackagerLibsLoaded = packagerLoader_.LoadPlugins();
    capabilities_.bUIObjectsCreated = true;

    if (capabilities_.bBurnerLibsLoaded) {
        if (burnerLoader_.GetCount() == 0) {
            messages_.ShowError("CreateBurnerObjects:: 0 Burner DLLs loaded - can't create Burner objects.");
            capabilities_.bBurnerObjectsCreated = false;
        }
        for (int i = 0; i < burnerLoader_.GetCount(); ++i)
            if (auto* factory = burnerLoader_.GetFactory(i))
                if (auto* object = static_cast<CCDBurner*>(factory->CreateObject())) {
                    burners_.push_back(object);
                    capabilities_.bBurnerObjectsCreated = true;
                }
    }
    if (capabilities_.bPackagerLibsLoaded) {
        for (int i = 0; i < packagerLoader_.GetCount(); ++i)
            if (auto* factory = packagerLoader_.GetFactory(i))
                if (auto* object = static_cast<CCDPackager*>(factory->CreateObject())) {
                    packagers_.push_back(object);
                    capabilities_.bPackagerObjectsCreated = true;
                }
    }
    // The dialogs are always shown, whatever showUI says: they hold the user's choices.
    (void)showUI;
    arguments_ = *arguments;
    initialised_ = true;
    return 0;
}

void CKorviaDiscPipeline::Destroy() {
    // Objects before libraries, so no object outlives the code it runs.
    for (auto* burner : burners_) delete burner;
    burners_.clear();
    for (auto* packager : packagers_) delete packager;
    packagers_.clear();
    burnerLoader_.UnloadAll();
    packagerLoader_.UnloadAll();
    capabilities_.bBurnerObjectsCreated = capabilities_.bPackagerObjectsCreated = false;
}

int CKorviaDiscPipeline::Run(CCDExportFile* exportFile, DiscAuditLog* audit, bool auditOn) {
    if (!exportFile) return kRunCancelledOrNoFolder;
    current_ = exportFile;
    std::error_code ec;
    if (!fs::is_directory(exportFile->strExportFolder, ec) &&
        !fs::create_directory(exportFile->strExportFolder, ec)) {
        messages_.ShowError("Run:: Can't create required directory: " + exportFile->strExportFolder);
        return kRunCancelledOrNoFolder;
    }

    CDUIINIT init;
    if (initialised_) {
        for (auto* packager : packagers_) {
            CDPACKAGERINFO info;
            packager->GetInfo(&info);
            init.vPackagerInfos.push_back(info);
        }
        for (auto* burner : burners_) {
            CDBURNERINFO info;
            burner->GetInfo(&info);
            init.vBurnerInfos.push_back(info);
        }
        init.bShowUI = true;
        init.pExportFile = current_;
        init.bBurnersPresent = !init.vBurnerInfos.empty();
        init.bUIOption = arguments_.bUIOption != 0;
        init.wLangId = arguments_.wLangId;
        init.fCapacity = arguments_.fCapacity;
    }
    ui_.Uninitialize();
    if (ui_.Initialize(&init) != 0) {
        messages_.ShowError("Run:: Errors encountered during initialization of UI component.");
        return kRunUIFailed;
    }
    if (ui_.DisplaySetup() != 0) return kRunCancelledOrNoFolder;

    CDUIRESULT choices;
    if (ui_.GetResult(&choices) != 0) {
        messages_.ShowError("Run:: Errors encountered during retrieval of UI input.");
        return kRunNoChoices;
    }
    progress_ = choices.pfnProgress;

    // A package that fails is taken away again, so that its title is free for the next try; a
    // folder that stood there before is not this run's to take.
    const bool discFolderNamed = choices.pExportFile && !TrimSlashes(choices.strDiscFolder).empty();
    const std::string discFolder = discFolderNamed ? DiscFolder(choices.pExportFile, &choices) : std::string();
    const bool discFolderIsNew = discFolderNamed && !fs::exists(fs::symlink_status(discFolder, ec));

    std::vector<CDPACKAGERRESULT> results;
    if (choices.bBasicPackage) {
        BasicPak(&choices, results);
    } else {
        InitializePackagers(&choices);
        bool packaged = PerformPackaging();
        if (packaged && audit && choices.pExportFile) {
            try {
                if (auditOn)
                    for (const auto& patient : choices.pExportFile->vPatients)
                        for (const auto& study : patient.vStudies)
                            audit->WriteLogEntry(audit::kAuditEventExport, study.strStudyInstanceUID,
                                                 study.strAccessionNumber, patient.strPatientId,
                                                 patient.strPatientName);
            } catch (const audit::KorviaException& e) {
                messages_.ShowError(e.GetMessage());
            }
        }
        GetPackagerResults(results);
    }

    bool anySuccess = false;
    for (const auto& r : results) anySuccess = anySuccess || r.bSuccess;
    if (anySuccess && choices.pExportFile) WriteOtherFiles(&choices);

    if (choices.pExportFile) {
        fs::path keyImages = fs::path(DiscFolder(choices.pExportFile, &choices)) / "KeyImages";
        if (fs::is_directory(keyImages, ec) && fs::is_empty(keyImages, ec)) fs::remove(keyImages, ec);
    }

    int result = kRunDone;
    bool burned = false;
    if (!anySuccess) {
        if (discFolderIsNew) DeleteFolderTree(discFolder);
        messages_.ShowError("Run:: Errors in packaging stage - no valid packages to burn.");
        result = kRunPackagingFailed;
    } else if (!choices.bPackageOnly) {
        if (!InitializeBurners(results, &choices)) {
            // Still free the results and clean the other files below.
            messages_.ShowError("Run:: Errors encountered during initialization of Burner component.");
            result = kRunBurnFailed;
        } else {
            burned = PerformBurn();
            if (!burned) result = kRunBurnFailed;
        }
    }
    results.clear();
    if (burned)
        for (auto* burner : burners_) burner->RemovePackage();
    if (choices.pExportFile) CleanUpOtherFiles(&choices);
    return result;
}

// ---- packaging stage -----------------------------------------------------------------------------

void CKorviaDiscPipeline::InitializePackagers(const CDUIRESULT* choices) {
    if (!choices) return;
    for (auto* packager : packagers_) packager->Reset();
    for (const auto& id : choices->vPackagerIds) {
        CDPACKAGERINIT init;
        init.pExportFile = choices->pExportFile;
        init.pfnProgress = choices->pfnProgress;
        init.strPackagerId = id;
        init.strDiscFolder = choices->strDiscFolder;
        init.bShowCompletion =
            choices->bPackageOnly && !(choices->pExportFile && choices->pExportFile->bIncludeOtherFiles);
        init.strInstallFolder = arguments_.strInstallFolder;
        init.bLimitProfile = choices->bLimitProfile;
        init.bAllowAutorun = choices->bAllowAutorun;
        for (auto* packager : packagers_) {
            CDPACKAGERINFO info;
            packager->GetInfo(&info);
            if (info.strId == id) packager->Initialize(&init);
        }
    }
}

bool CKorviaDiscPipeline::PerformPackaging() {
    for (auto* packager : packagers_) {
        if (!packager->IsInitialized()) continue;
        if (packager->Package() != 0) {
            CDPACKAGERINFO info;
            packager->GetInfo(&info);
            messages_.ShowError("PerformPackaging:: Errors encountered during packaging - " + info.strName);
            return false;
        }
    }
    return true;
}

void CKorviaDiscPipeline::GetPackagerResults(std::vector<CDPACKAGERRESULT>& results) {
    for (auto* packager : packagers_) {
        if (!packager->IsInitialized()) continue;
        CDPACKAGERRESULT result;
        packager->GetResult(&result);
        results.push_back(result);
    }
}

std::string CKorviaDiscPipeline::GetPakType(const std::string& id) {
    std::string name;
    for (auto* packager : packagers_) {
        CDPACKAGERINFO info;
        packager->GetInfo(&info);
        if (info.strId == id) name = info.strName;
    }
    return name;
}

// ---- burning stage -------------------------------------------------------------------------------

CDBURNERINIT CKorviaDiscPipeline::ConstructBurnInfo(const CDUIRESULT* choices,
                                                    const std::vector<CDPACKAGERRESULT>& results) {
    CDBURNERINIT init;
    bool first = true;
    for (const auto& result : results) {
        if (!result.bSuccess) continue;
        if (first) {
            first = false;
            const CCDExportFile* file = choices->pExportFile;
            init.strDiscName = result.strDiscFolder;
            if (file) {
                init.strWriteSpeed = file->strWriteSpeed;
                init.bRemovePackage = file->bRemovePackage;
                init.bBeepAfter = file->bBeepAfter;
                init.bEjectAfter = file->bEjectAfter;
                init.bTestWrite = file->bTestWrite;
                init.bStructureFlag = file->bStructureFlag;
                init.nMediaKind = file->nMediaKind;
            }
            init.strBurnerId = choices->strBurnerId;
            init.pfnProgress = choices->pfnProgress;
        }
        init.vPackages.push_back({result.strPackageFolder, GetPakType(result.strPackagerId), result.strPackagerId});
    }
    return init;
}

bool CKorviaDiscPipeline::InitializeBurners(const std::vector<CDPACKAGERRESULT>& results,
                                            const CDUIRESULT* choices) {
    for (auto* burner : burners_) burner->Reset();
    CDBURNERINIT init = ConstructBurnInfo(choices, results);
    bool any = false;
    for (auto* burner : burners_) {
        CDBURNERINFO info;
        burner->GetInfo(&info);
        if (info.strId == init.strBurnerId) {
            burner->Initialize(&init);
            any = true;
        }
    }
    return any;
}

void CKorviaDiscPipeline::Progress(const char* command, const std::string& message, const std::string& title,
                                   int upper, int position) {
    ProgressFunction fn = progress_ ? progress_ : ui_.Progress();
    if (!fn) return;
    PROGRESSBARINFO info;
    info.strWindowId = kProgressWindowId;
    info.strCommand = command;
    info.strMessage = message;
    info.strTitle = title;
    info.nUpper = upper;
    info.nPosition = position;
    fn(&info);
}

bool CKorviaDiscPipeline::PerformBurn() {
    bool result = true;
    bool anyBurner = false;
    for (auto* burner : burners_) {
        if (!burner->IsInitialized()) continue;
        anyBurner = true;
        while (true) {
            if (burner->Burn() == 0) {
                Progress(kProgressDestroy, PipelineText(5003), PipelineText(5004), 0, 0);
                break;
            }
            CDBURNERINFO info;
            burner->GetInfo(&info);
            Progress(kProgressHide, PipelineText(5003), PipelineText(5004), 0, 0);
            if (messages_.AskRetry("PerformBurn:: Errors encountered during burning - " + info.strName + "\n" +
                                   info.strLastMessage)) {
                Progress(kProgressShow, PipelineText(5003), PipelineText(5004), 0, 0);
                continue;
            }
            Progress(kProgressDestroy, PipelineText(5003), PipelineText(5004), 0, 0);
            result = false;
            break;
        }
    }
    return result && anyBurner;
}

}  // namespace korvia::disc
