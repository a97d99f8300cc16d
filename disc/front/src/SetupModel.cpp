/*
 * Holds the choices of the disc setup page and turns them into an export record and a result for
 * the caller. Setup takes the inputs, Open restores the remembered choices and builds the content
 * tree, and OnContinue runs the checks in a fixed order. output_ is created by ValidateContents
 * and filled by the later steps; a later check that fails resets it, so no half-filled record is
 * left. sizer_ keeps the capacity, the required space and the packager choice, while otherFiles_
 * is optional, so each use is guarded.
 */
#include "SetupModel.h"

#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::disc {
namespace {

constexpr const char* kTitleChars = "\\/?:*\"<>|";
constexpr const char* kTopLevelChars = "\"\\/<>|*?";

std::string Trim(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool CanWriteAdminKey() {
    // Opening the key with write access is the whole test; nothing is written.
    return platform::RegistryKey::Open(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Admin",
                                       platform::KeyAccess::ReadWrite)
        .has_value();
}

CSetupModel::CSetupModel(IFrontMessages& messages, int languageId) : messages_(messages), languageId_(languageId) {
    sizer_.SetMessages(&messages_);
}

bool CSetupModel::Setup(CCDExportFile* exportFile, const std::string& sourceFolder,
                        std::vector<PackagerTypeEntry> packagers, std::vector<BurnerTypeEntry> burners,
                        bool burnersAvailable, bool allowRemoval, float capacityMB, CDUIRESULT* result) {
    // The pointers are kept and the records not copied, so both must outlive the model's use of
    // them; result may be null and is checked wherever it is used.
    input_ = exportFile;
    sourceFolder_ = sourceFolder.substr(0, 259);
    sizer_.SetPackagers(std::move(packagers));
    burners_ = std::move(burners);
    noBurner_ = !burnersAvailable;
    allowRemoval_ = allowRemoval;
    sizer_.SetCapacity(capacityMB);
    result_ = result;
    if (!sizer_.InitializeDKTLib()) {
        messages_.Tell(FrontText(kTextToolkitFailed), IFrontMessages::None);
        return false;
    }
    return true;
}

void CSetupModel::Open() {
    // Burn options start off because RestoreChoices turns them on only for a stored burn action
    // and leaves them alone for the others.
    EnableBurnOptions(false);
    if (otherFiles_) RestoreChoices();
    if (input_) tree_ = BuildContentTree(*input_, languageId_);
    sizer_.SetRequiredSpace(0);
    // These two run after the restore and the tree build: the first reads the cd and dvd flags,
    // the second passes tree_ to the sizer.
    OnMediaChanged();
    OnPackagingOptionChanged();
    createTopLevelFolder = sitebase::GetRegLocalMachineInt("Create Top Level Folder", 1);
    topLevelFolder = sitebase::GetRegLocalMachineStr("Top Level Folder", 1);
}

void CSetupModel::RestoreChoices() {
    if (!otherFiles_) return;
    MEDIABURNERSETTINGS s{};
    otherFiles_->LoadBurnerSettings(&s);
    // 1 and 2 pick a packager kind; with 0 both flags keep their present values. The media and
    // action codes below work the same way, while the plain on/off choices are overwritten every
    // time.
    if (s.usePackager == 1) {
        conformIHE = true;
        keepCompression = false;
    } else if (s.usePackager == 2) {
        conformIHE = false;
        keepCompression = true;
    }
    includeViewer = s.includeViewer != 0;
    removePackage = s.removePackage != 0;
    removeOtherFiles = s.removeOtherFiles != 0;
    beepAfter = s.beepAfter != 0;
    ejectAfter = s.ejectAfter != 0;
    allowAutorun = s.allowAutorun != 0;
    limitProfile = s.limitProfile != 0;
    includeKeyImages = s.includeKeyImage != 0;
    if (s.recentMedia == 1) cd = true, dvd = false;
    else if (s.recentMedia == 2) cd = false, dvd = true;
    if (s.useAction == 1) {
        burn = true, createPackage = false, testDisc = false;
        burnerSlot[0] = true;
        EnableBurnOptions(true);
    } else if (s.useAction == 2) {
        burn = false, createPackage = true, testDisc = false;
        burnerSlot[0] = false;
    } else if (s.useAction == 3) {
        burn = false, createPackage = false, testDisc = true;
        burnerSlot[0] = true;
    }
}

void CSetupModel::SaveChoices() {
    if (!otherFiles_) return;
    MEDIABURNERSETTINGS s{};
    // The codes mirror RestoreChoices, and the first set flag wins. DVD with a test run is stored
    // as recentMedia 2 and useAction 3.
    s.usePackager = conformIHE ? 1 : keepCompression ? 2 : 0;
    s.includeViewer = includeViewer;
    s.removePackage = removePackage;
    s.removeOtherFiles = removeOtherFiles;
    s.beepAfter = beepAfter;
    s.ejectAfter = ejectAfter;
    s.allowAutorun = allowAutorun;
    s.limitProfile = limitProfile;
    s.includeKeyImage = includeKeyImages;
    s.recentMedia = cd ? 1 : dvd ? 2 : 0;
    s.useAction = burn ? 1 : createPackage ? 2 : testDisc ? 3 : 0;
    otherFiles_->SaveBurnerSettings(&s);
}

void CSetupModel::OnPackagingOptionChanged() {
    if (includeViewer) {
        limitProfileEnabled = CanWriteAdminKey();
        keyImagesEnabled = true;
        autorunEnabled = burn;
    } else {
        limitProfileEnabled = keyImagesEnabled = autorunEnabled = false;
    }
    sizer_.SetIncludeKeyImages(includeKeyImages);
    // 1 and 2 are conformIHE without and with the viewer, 3 and 4 keepCompression likewise, so
    // keepCompression with the viewer gives 4. With neither flag, slot stays 0 and the sizer is
    // not asked to select anew.
    int slot = 0;
    if (conformIHE) slot = includeViewer ? 2 : 1;
    else if (keepCompression) slot = includeViewer ? 4 : 3;
    if (slot == 0) return;
    sizer_.SelectPackagerSlot(slot, tree_);
}

void CSetupModel::OnBurnToDisc() {
    burn = true, createPackage = false, testDisc = false;
    burnerSlot[0] = true;
    EnableBurnOptions(true);
}
void CSetupModel::OnCreatePackage() {
    burn = false, createPackage = true, testDisc = false;
    EnableBurnOptions(false);
    burnerSlot[0] = false;
}
void CSetupModel::OnTestDisc() {
    burn = false, createPackage = false, testDisc = true;
    EnableBurnOptions(false);
    // A test run needs a burner but none of the burn options, so slot 0 is set while they are off.
    burnerSlot[0] = true;
}

void CSetupModel::EnableBurnOptions(bool enable) {
    burnOptionsEnabled = enable;
    autorunEnabled = enable && includeViewer;
}

// The codes here are 1 for CD, 2 for DVD and 0 for neither; nMediaKind in the export record uses 0
// for CD and 1 for DVD instead.
void CSetupModel::OnMediaChanged() { sizer_.TakeRegistryCapacity(cd ? 1 : dvd ? 2 : 0); }

bool CSetupModel::ValidateContents() {
    if (IsEmpty(tree_)) {
        messages_.Tell(FrontText(AnyBurnerSlot() ? 18024 : 18025), IFrontMessages::None);
        return false;
    }
    if (sizer_.Capacity() < sizer_.GetTotalRequiredSpace()) {
        messages_.Tell(FrontText(18026), IFrontMessages::None);
        return false;
    }
    if (!HasImages(tree_)) {
        messages_.Tell(FrontText(AnyBurnerSlot() ? kTextNoImagesBurn : kTextNoImagesPackage), IFrontMessages::None);
        return false;
    }
    // Asked only when a structure is chosen that has folders and not one file; No is the default
    // and stops the export.
    if (otherFiles_ && otherFiles_->GetFolderCount() > 0 && otherFiles_->GetFileCount() == 0 &&
        !otherFiles_->IsNoStructure()) {
        if (!messages_.Ask(FrontText(kTextEmptyFolders) + FrontText(kTextEmptyFoldersQuestion), true)) return false;
    }
    output_ = BuildExportFile(tree_, *input_, sizer_.RequiredSpace());
    return true;
}

bool CSetupModel::ValidatePackageTitle() {
    // title is overwritten only on success or when blank, so a refused text can be corrected: "
    // Disc 1 " becomes "Disc 1", while "a:b" stays as typed.
    std::string trimmed = Trim(title);
    bool ok = true;
    if (trimmed.empty()) {
        messages_.Tell(FrontText(18027), IFrontMessages::None);
        title.clear();
        ok = false;
    } else if (trimmed.find_first_of(kTitleChars) != std::string::npos || trimmed == "." || trimmed == "..") {
        // "." and ".." hold no refused character but name existing directories, so they are caught
        // by name.
        messages_.Tell(FrontText(18028), IFrontMessages::None);
        ok = false;
    } else if (PathExists(sourceFolder_ + "/" + trimmed)) {
        messages_.Tell(FrontText(18029), IFrontMessages::None);
        ok = false;
    }
    if (!ok) {
        output_.reset();
        return false;
    }
    title = trimmed;
    if (result_) result_->strDiscFolder = trimmed;
    return true;
}

bool CSetupModel::ValidateAnonymousName() {
    if (!anonymize) return true;
    std::string trimmed = Trim(anonymousName);
    bool ok = true;
    if (trimmed.empty()) {
        messages_.Tell(FrontText(18034), IFrontMessages::None);
        anonymousName.clear();
        ok = false;
    } else if (trimmed.find_first_of(kTitleChars) != std::string::npos) {
        messages_.Tell(FrontText(18035), IFrontMessages::None);
        ok = false;
    }
    if (!ok) {
        // The title check has already stored strDiscFolder, so a failure here has to take it back.
        ClearPackageTitle();
        return false;
    }
    anonymousName = trimmed;
    return true;
}

void CSetupModel::ClearPackageTitle() {
    if (result_) result_->strDiscFolder.clear();
    output_.reset();
}

bool CSetupModel::ValidatePackagerChoice() {
    // A choice that no packager does (none converts without the light viewer, say) is no choice.
    const PackagerTypeEntry* entry = sizer_.ChosenPackager();
    if (sizer_.NoPackagerSelected() || !entry) {
        // A choice made that no installed packager does is named, with what is installed.
        std::string told = FrontText(kTextNoPackager) + FrontText(kTextNoPackagerHint);
        if (!sizer_.NoPackagerSelected() && !sizer_.Packagers().empty()) {
            told = FrontText(kTextNoPackagerForChoice);
            const std::string choice = "\"" + FrontText(keepCompression ? 19031 : 19030) + "\" " +
                                       FrontText(includeViewer ? kTextWith : kTextWithout) + " \"" + FrontText(19032) + "\"";
            if (auto at = told.find("%s"); at != std::string::npos) told.replace(at, 2, choice);
            for (const PackagerTypeEntry& installed : sizer_.Packagers()) told += "\n    " + installed.DisplayName;
            if (keepCompression && includeViewer) told += "\n" + FrontText(kTextLiteNeedsConversion);
        }
        messages_.Tell(told, IFrontMessages::None);
        ClearPackageTitle();
        return false;
    }
    if (result_) {
        result_->bLimitProfile = limitProfile;
        result_->bAllowAutorun = allowAutorun;
        // Added after the checks of this method, so a refusal adds no id; CompleteExportSettings
        // clears the list if it fails later.
        result_->vPackagerIds.push_back(entry->TypeID);
    }
    output_->bStructureFlag = entry->KeepsFiles || entry->IncludesViewer;
    return true;
}

bool CSetupModel::CompleteExportSettings() {
    // No ticked slot means a package is made and no disc burnt, whatever burners were offered.
    if (!AnyBurnerSlot()) noBurner_ = true;
    if (result_) {
        if (noBurner_ || burners_.empty()) {
            result_->bPackageOnly = true;
        } else {
            // Slot i stands for burner i. The first ticked slot with a burner behind it wins; with
            // two burners, a ticked slot 2 is passed over.
            for (int i = 0; i < 3; ++i)
                if (burnerSlot[i] && static_cast<std::size_t>(i) < burners_.size()) {
                    result_->strBurnerId = burners_[static_cast<std::size_t>(i)].TypeID;
                    break;
                }
        }
    }
    output_->bRemovePackage = removePackage;
    output_->bBeepAfter = beepAfter;
    output_->bEjectAfter = ejectAfter;
    output_->bTestWrite = testDisc;
    // The tick may be left over from when the viewer was on; OnPackagingOptionChanged enables key
    // images only with the viewer, so both must hold.
    output_->bIncludeKeyImages = includeKeyImages && keyImagesEnabled;
    // A test run has the burn options off, so nMediaKind keeps the value it had from
    // BuildExportFile.
    if (burnOptionsEnabled) {
        if (cd) output_->nMediaKind = 0;
        else if (dvd) output_->nMediaKind = 1;
    }
    bool ok = true;
    if (createTopLevelFolder != 0) {
        if (!topLevelFolder.empty() && topLevelFolder.find_first_of(kTopLevelChars) == std::string::npos &&
            topLevelFolder != "." && topLevelFolder != "..") {
            output_->bCreateTopLevelFolder = true;
            output_->strTopLevelFolder = topLevelFolder;
        } else {
            std::string question;
            if (topLevelFolder.empty()) {
                question = FrontText(kTextTopLevelBlank);
            } else {
                question = FrontText(kTextTopLevelInvalid);
                if (auto at = question.find("%s"); at != std::string::npos) question.replace(at, 2, topLevelFolder);
            }
            // Yes goes on without a top-level folder, No ends the attempt and is the default.
            if (messages_.Ask(question + FrontText(kTextTopLevelQuestion), true)) {
                output_->bCreateTopLevelFolder = false;
                output_->strTopLevelFolder.clear();
            } else {
                ok = false;
            }
        }
    } else {
        output_->bCreateTopLevelFolder = false;
        output_->strTopLevelFolder.clear();
    }
    if (ok && otherFiles_) {
        output_->strOtherFilesFolder = otherFiles_->GetStructurePath();
        // GetStructurePath is empty for "<None>", which switches the other files off.
        output_->bIncludeOtherFiles = !output_->strOtherFilesFolder.empty();
        output_->bRemoveOtherFiles = removeOtherFiles && !testDisc;
    }
    if (!ok) {
        if (result_) {
            result_->vPackagerIds.clear();
            result_->strDiscFolder.clear();
        }
        output_.reset();
    }
    return ok;
}

bool CSetupModel::OnContinue() {
    // Saved before the checks, so the choices are remembered even when one of them fails.
    SaveChoices();
    // ValidateContents creates output_, so it has to come first; the steps below dereference it
    // without a check.
    if (!ValidateContents()) return false;
    if (!ValidatePackageTitle()) return false;
    if (!ValidateAnonymousName()) return false;
    output_->bAnonymize = anonymize;
    output_->strAnonymousName = anonymousName;
    if (!ValidatePackagerChoice()) return false;
    if (!CompleteExportSettings()) return false;
    if (result_) result_->bPackageOnly = result_->bPackageOnly || noBurner_;
    // Reached only when every check has passed; after a failed one the folder watch goes on, since
    // the user is still at the page.
    if (otherFiles_) otherFiles_->StopWatching();
    return true;
}

bool CSetupModel::OnCancel() {
    // No keeps everything as it is; after Yes the choices are still stored, though the export is
    // given up.
    if (!messages_.Ask(FrontText(18030), false)) return false;
    if (otherFiles_) otherFiles_->StopWatching();
    SaveChoices();
    return true;
}

}  // namespace korvia::disc
