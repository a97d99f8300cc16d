// DiscFront: the disc export's user interface as the export manager drives it. Uninitialize,
// Initialize with what may be offered, DisplaySetup (setup dialog, then the disk space check),
// GetResult with the user's choices and the progress callback.
//
// The dialogs run on the Qt GUI thread; a facade called from another thread (the export manager
// off the GUI thread) waits while they run there. The progress callback may be called from any
// thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvia/disc/DiscContract.h"

namespace korvia::disc {

class CSetupModel;
class CSpaceCheck;
class IFrontMessages;
struct PackagerTypeEntry;
struct BurnerTypeEntry;

struct CDUSERINTERFACEINFO {
    std::string strModuleName;
    std::string strPlatform;
    std::string strTypeId;
};
inline constexpr const char* kDiscFrontTypeId = "{67F15B24-B1B4-46cd-B87B-E073E09BB237}";

// How the facade shows its two dialogs: Qt dialogs in the product, a script in tests.
class IFrontDialogs {
public:
    virtual ~IFrontDialogs() = default;
    // The setup dialog over a model that Setup accepted: true when the user continued.
    virtual bool RunSetup(CSetupModel& model) = 0;
    // The disk space check: true to go on, false when the user cancelled.
    virtual bool RunSpaceCheck(CSpaceCheck& check) = 0;
};

class CCDWinUserInterface : public IDiscUserInterface {
public:
    // Null arguments: the Qt dialogs and message boxes.
    explicit CCDWinUserInterface(IFrontDialogs* dialogs = nullptr, IFrontMessages* messages = nullptr);
    ~CCDWinUserInterface() override;
    CCDWinUserInterface(const CCDWinUserInterface&) = delete;
    CCDWinUserInterface& operator=(const CCDWinUserInterface&) = delete;

    int Initialize(CDUIINIT* init) override;
    void Uninitialize() override;
    int DisplaySetup() override;
    // 0, or 1 for a null record or when no choices were made (no dialogs shown).
    int GetResult(CDUIRESULT* result) override;
    ProgressFunction Progress() override { return &DisplayProgressBar; }
    void GetInfo(CDUSERINTERFACEINFO* info) const;
    CCDExportFile* GetCDContents() const { return exportFile_; }
    static void DisplayProgressBar(PROGRESSBARINFO* info);

    const std::vector<PackagerTypeEntry>& PackagerTypes() const;
    const std::vector<BurnerTypeEntry>& BurnerTypes() const;

private:
    bool DisplayCDSetupDlg();
    bool DisplaySpaceDlg();
    void CleanupPreSetupDlg();
    void CleanupPreSpaceDlg();

    struct Lists;
    IFrontDialogs* dialogs_;
    IFrontMessages* messages_;
    std::unique_ptr<IFrontDialogs> ownDialogs_;
    std::unique_ptr<IFrontMessages> ownMessages_;
    bool showUI_ = false;
    bool burnersAvailable_ = false;
    bool allowRemoval_ = true;
    int languageId_ = 1033;
    float capacity_ = 0;
    std::unique_ptr<Lists> lists_;
    std::unique_ptr<CDUIRESULT> result_;
    CCDExportFile* exportFile_ = nullptr;
    std::unique_ptr<CCDExportFile> ownedExportFile_;
};

// The export manager's message boxes (errors, the Retry/Cancel question) as Qt boxes; without a
// Qt application errors go unseen and Retry is not chosen.
std::unique_ptr<IDiscMessages> MakeDiscMessageBoxes();

}  // namespace korvia::disc
