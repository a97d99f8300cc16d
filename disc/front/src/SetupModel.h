// The setup dialog's state and rules: what goes onto the disc, the packager slot and its space,
// the action and its options, the remembered choices, and the continue sequence that validates
// them and builds the new export file and the result record. The Qt dialog shows this state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ContentTree.h"
#include "ExportSizer.h"

namespace korvia::disc {

// What the setup dialog needs of its other-files page.
class IOtherFilesPage {
public:
    virtual ~IOtherFilesPage() = default;
    virtual void LoadBurnerSettings(MEDIABURNERSETTINGS* settings) = 0;
    virtual void SaveBurnerSettings(const MEDIABURNERSETTINGS* settings) = 0;
    virtual int GetFolderCount() = 0;
    virtual int GetFileCount() = 0;
    virtual bool IsNoStructure() = 0;
    virtual std::string GetStructurePath() = 0;
    virtual void StopWatching() = 0;
};

class CSetupModel : public IContentOwner {
public:
    CSetupModel(IFrontMessages& messages, int languageId = 1033);

    // False (after telling the user) when the toolkit cannot be started for the size estimates.
    bool Setup(CCDExportFile* exportFile, const std::string& sourceFolder, std::vector<PackagerTypeEntry> packagers,
               std::vector<BurnerTypeEntry> burners, bool burnersAvailable, bool allowRemoval, float capacityMB,
               CDUIRESULT* result);
    void SetOtherFilesPage(IOtherFilesPage* page) { otherFiles_ = page; }
    // The dialog's opening: remembered choices, content tree, space figures, top-level folder.
    void Open();

    // Controls.
    void OnPackagingOptionChanged();
    void SelectPackagerSlot(int slot) { sizer_.SelectPackagerSlot(slot, tree_); }
    void OnBurnToDisc();
    void OnCreatePackage();
    void OnTestDisc();
    void EnableBurnOptions(bool enable);
    void OnMediaChanged();
    // Continue: true when the dialog may close with OK.
    bool OnContinue();
    // Cancel: true when the user confirmed.
    bool OnCancel();
    void SaveChoices();
    void RestoreChoices();

    // The export file built by a successful continue; the caller owns it from then on.
    std::unique_ptr<CCDExportFile> TakeExportFile() { return std::move(output_); }
    CCDExportFile* GetExportFile() { return output_.get(); }
    ContentTree& Tree() { return tree_; }
    CExportSizer& Sizer() { return sizer_; }
    std::string RequiredSpaceText() const { return FormatSpace(sizer_.GetTotalRequiredSpace()); }
    std::string CapacityText() const { return FormatSpace(sizer_.Capacity()); }
    bool AllowRemoval() const { return allowRemoval_; }
    bool HasBurners() const { return !noBurner_; }
    void SetOtherFilesSize(float mb) { sizer_.SetOtherFilesSize(mb); }

    // IContentOwner
    bool NoPackagerSelected() override { return sizer_.NoPackagerSelected(); }
    float ImageSizeInMB(const std::string& path) override { return sizer_.ImageSizeInMB(path); }
    float GetPatientSizeInMB(const PATIENTCONTENTNODE& patient) override { return sizer_.GetPatientSizeInMB(patient); }
    void SubtractRequiredSpace(float mb) override { sizer_.SubtractRequiredSpace(mb); }
    void ShowRequiredSpace() override {}

    // The dialog's values, named after their controls.
    std::string title;
    bool anonymize = false;
    std::string anonymousName = "ANON";
    bool conformIHE = true;     // 17083
    bool keepCompression = false;  // 17084
    bool includeViewer = true;  // 17085
    bool limitProfile = false;  // 17093
    bool includeKeyImages = false;  // 16095
    bool allowAutorun = false;  // 17092
    bool burn = false, createPackage = false, testDisc = false;
    bool cd = false, dvd = false;
    bool removePackage = false, removeOtherFiles = false, beepAfter = false, ejectAfter = false;
    bool burnerSlot[3] = {false, false, false};
    // Enabled states of the controls that change them.
    bool limitProfileEnabled = false, keyImagesEnabled = false, autorunEnabled = false, burnOptionsEnabled = false;
    // "Create Top Level Folder" and "Top Level Folder" of the settings.
    int createTopLevelFolder = 0;
    std::string topLevelFolder;

private:
    bool ValidateContents();
    bool ValidatePackageTitle();
    bool ValidateAnonymousName();
    bool ValidatePackagerChoice();
    bool CompleteExportSettings();
    void ClearPackageTitle();
    bool AnyBurnerSlot() const { return burnerSlot[0] || burnerSlot[1] || burnerSlot[2]; }

    IFrontMessages& messages_;
    int languageId_;
    CExportSizer sizer_;
    ContentTree tree_;
    CCDExportFile* input_ = nullptr;
    std::unique_ptr<CCDExportFile> output_;
    std::string sourceFolder_;
    std::vector<BurnerTypeEntry> burners_;
    bool noBurner_ = false;
    bool allowRemoval_ = true;
    CDUIRESULT* result_ = nullptr;
    IOtherFilesPage* otherFiles_ = nullptr;
};

// True when the Admin settings key may be written (the limited profile is an administrator's
// choice).
bool CanWriteAdminKey();

}  // namespace korvia::disc
