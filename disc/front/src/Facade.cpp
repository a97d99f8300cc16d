/*
 * Runs the two dialogs of a disc export and hands their outcome to the caller. Initialize copies
 * the caller's settings but only keeps a pointer to its export file. DisplaySetup then runs the
 * setup dialog and, once that is accepted, the space dialog on the export file the first one
 * built. GetResult comes last and gives out the choices together with a pointer to that file.
 * exportFile_ may point at the caller's object or at ownedExportFile_, so cleanup has to tell the
 * two apart.
 */
#include "korvia/disc/DiscFront.h"

#include "FrontDialogs.h"
#include <QCoreApplication>

#include "Progress.h"
#include "SetupModel.h"
#include "SpaceCheck.h"

namespace korvia::disc {

struct CCDWinUserInterface::Lists {
    std::vector<PackagerTypeEntry> packagers;
    std::vector<BurnerTypeEntry> burners;
};

CCDWinUserInterface::CCDWinUserInterface(IFrontDialogs* dialogs, IFrontMessages* messages)
    : dialogs_(dialogs), messages_(messages), lists_(std::make_unique<Lists>()) {
    // The messages must be settled before the dialogs, because the default dialogs are built on a
    // reference to them. Passed-in objects stay the caller's and have to outlive this one.
    if (!messages_) {
        ownMessages_ = MakeQtMessages();
        messages_ = ownMessages_.get();
    }
    if (!dialogs_) {
        ownDialogs_ = MakeQtDialogs(*messages_);
        dialogs_ = ownDialogs_.get();
    }
    CProgressBarHandler::Instance().SetMessages(messages_);
}

CCDWinUserInterface::~CCDWinUserInterface() {
    CleanupPreSpaceDlg();
    // The progress handler is shared and may hold ownMessages_, which is destroyed right after
    // this body, so the pointer is withdrawn first.
    CProgressBarHandler::Instance().SetMessages(nullptr);
}

const std::vector<PackagerTypeEntry>& CCDWinUserInterface::PackagerTypes() const { return lists_->packagers; }
const std::vector<BurnerTypeEntry>& CCDWinUserInterface::BurnerTypes() const { return lists_->burners; }

int CCDWinUserInterface::Initialize(CDUIINIT* init) {
    if (!init) return 5;
    showUI_ = init->bShowUI;
    burnersAvailable_ = init->bBurnersPresent;
    allowRemoval_ = init->bUIOption;
    languageId_ = init->wLangId;
    capacity_ = init->fCapacity;
    exportFile_ = init->pExportFile;
    lists_->packagers.clear();
    for (const CDPACKAGERINFO& p : init->vPackagerInfos)
        lists_->packagers.push_back(
            PackagerTypeEntry{p.strName, p.fSize, p.strId, p.bKeepsSourceSyntax, p.bIncludesLightViewer});
    lists_->burners.clear();
    for (const CDBURNERINFO& b : init->vBurnerInfos) lists_->burners.push_back(BurnerTypeEntry{b.strName, b.strId});
    // The settings are stored even when 5 is returned for a missing export file or folder.
    return exportFile_ && PathExists(exportFile_->strExportFolder) ? 0 : 5;
}

void CCDWinUserInterface::Uninitialize() {
    showUI_ = false;
    burnersAvailable_ = false;
    lists_->packagers.clear();
    lists_->burners.clear();
    CleanupPreSpaceDlg();
}

int CCDWinUserInterface::DisplaySetup() {
    if (!showUI_) return 0;
    // Made before the dialog runs, because the setup model is given the raw pointer to fill in.
    // With dialogs off this is not reached, and GetResult answers 1 if no earlier run left a
    // result.
    result_ = std::make_unique<CDUIRESULT>();
    if (!DisplayCDSetupDlg()) {
        CleanupPreSetupDlg();
        return 2;
    }
    if (!DisplaySpaceDlg()) {
        CleanupPreSpaceDlg();
        return 3;
    }
    return 0;
}

bool CCDWinUserInterface::DisplayCDSetupDlg() {
    if (!exportFile_) return false;
    bool accepted = false;
    std::unique_ptr<CCDExportFile> built;
    // The lambda writes to locals by reference that are read straight after, so this relies on the
    // call returning only when the lambda is done.
    RunOnGuiThread([&] {
        CSetupModel model(*messages_, languageId_);
        if (!model.Setup(exportFile_, exportFile_->strExportFolder, lists_->packagers, lists_->burners,
                         burnersAvailable_, allowRemoval_, capacity_, result_.get()))
            return;
        accepted = dialogs_->RunSetup(model);
        if (accepted) built = model.TakeExportFile();
    });
    // The caller's export file is never deleted here; only the pointer goes.
    exportFile_ = nullptr;
    // On refusal exportFile_ stays null, so another DisplaySetup returns 2 until Initialize
    // supplies a file again.
    if (!accepted || !built) return false;
    ownedExportFile_ = std::move(built);
    exportFile_ = ownedExportFile_.get();
    return true;
}

bool CCDWinUserInterface::DisplaySpaceDlg() {
    bool ok = false;
    RunOnGuiThread([&] {
        CSpaceCheck check(*messages_);
        check.SetRequiredSpace(exportFile_ ? exportFile_->fSize : 0, exportFile_ ? exportFile_->strExportFolder : "");
        ok = dialogs_->RunSpaceCheck(check);
    });
    return ok;
}

void CCDWinUserInterface::CleanupPreSetupDlg() { result_.reset(); }

void CCDWinUserInterface::CleanupPreSpaceDlg() {
    // Must precede the reset, or exportFile_ would dangle; a file that is still the caller's keeps
    // its pointer.
    if (exportFile_ == ownedExportFile_.get()) exportFile_ = nullptr;
    ownedExportFile_.reset();
    result_.reset();
}

int CCDWinUserInterface::GetResult(CDUIRESULT* out) {
    // Without dialogs there are no choices to hand over.
    if (!out || !result_) return 1;
    *out = *result_;
    out->pfnProgress = &DisplayProgressBar;
    // Ownership stays here: Uninitialize, the destructor or another accepted setup frees a file
    // built by the dialog.
    out->pExportFile = exportFile_;
    return 0;
}

void CCDWinUserInterface::GetInfo(CDUSERINTERFACEINFO* info) const {
    if (!info) return;
    info->strModuleName = "libDiscFront.so";
    info->strPlatform = "Linux";
    info->strTypeId = kDiscFrontTypeId;
}

namespace {
// The export manager's message boxes, on the GUI thread whatever thread asks.
class DiscMessageBoxes : public IDiscMessages {
public:
    DiscMessageBoxes() : boxes_(MakeQtMessages()) {}
    void ShowError(const std::string& text) override {
        // Without a Qt application no box can be shown: errors are dropped and AskRetry answers
        // no, so a caller's retry loop ends.
        if (!QCoreApplication::instance()) return;
        RunOnGuiThread([&] { boxes_->Tell(text, IFrontMessages::Error); });
    }
    bool AskRetry(const std::string& text) override {
        if (!QCoreApplication::instance()) return false;
        bool retry = false;
        RunOnGuiThread([&] { retry = AskRetryBox(text); });
        return retry;
    }

private:
    std::unique_ptr<IFrontMessages> boxes_;
};
}  // namespace

std::unique_ptr<IDiscMessages> MakeDiscMessageBoxes() { return std::make_unique<DiscMessageBoxes>(); }

void CCDWinUserInterface::DisplayProgressBar(PROGRESSBARINFO* info) { CProgressBarHandler::Instance().Dispatch(info); }

}  // namespace korvia::disc
