// The viewer's main window: the MDI area of the series windows, the menus of the menu model,
// the status bar of the status-bar model, and the frame's message and command entry.
// Its members are defined by job: MainFrame.cpp (the window, its commands and messages),
// FrameMenus.cpp, FrameToolBars.cpp, FrameProfile.cpp and FrameWindows.cpp.
#pragma once

#include <utility>

#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CommandRegistry.h"
#include "Desktop.h"
#include "FrameHpManager.h"
#include "FrameServices.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/WindowMessages.h"
#include "korvia/viewer/app/Accelerators.h"
#include "korvia/viewer/app/Arrivals.h"
#include "korvia/viewer/app/CommandTable.h"
#include "korvia/viewer/app/Menus.h"
#include "korvia/viewer/app/OpenStudyXml.h"
#include "korvia/viewer/app/ProfileSections.h"
#include "korvia/viewer/app/StatusBar.h"
#include "korvia/viewer/app/StudyDocument.h"
#include "korvia/viewer/contracts/Shell.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/viewer/ui/MiniBarManager.h"
#include "korvia/viewer/ui/ToolBarHost.h"
#include "korvia/viewer/view/window/qt/MdiStudyWindows.h"

class QMenu;
class QTimer;
class QShortcut;
class QKeyEvent;

namespace korvia::viewer::ui {
class CToolBarView;
}
namespace korvia::viewer::prefs {
class CProfileMgr;
class Notice;
}
namespace korvia::viewer::studies {
class DialogPrompts;
class ShareEditor;
class LocalStudySource;
class StudyManager;
class StudyManagerDialog;
class StudyManagerService;
class HangingProtocolApplicator;
}

namespace korvia::viewer::app {

class SeriesChild;
class SplashWindow;
class FrameCommands;
struct FrameCommandHooks;

// Preference groups of the window placements in the user's profile.
inline constexpr int kPlacementStudyManager = 0x1000, kPlacementFrame = 0x1001;
// The stored placement of a window: its normal rectangle, kept on the screens' free area; none
// when none is stored. `maximised` tells whether it was stored maximised.
std::optional<QRect> StoredPlacement(int group, bool* maximised);

class CFrameSessionHost;
struct FrameSessionParts;

class FramePreload;
class FrameProtocols;

class MainFrame : public QMainWindow, public FrameServices, public ui::ToolBarHost {
public:
    explicit MainFrame(bool withProtocolPanes);
    ~MainFrame() override;

    void ShowSplash();
    void StepSplash(int amount) override;
    void SetMenuModel(const Menu& menu);
    Menu& MenuModel() { return menu_; }
    // The four menus of start-up: the frame's (128, limited 850) and the documents' (129, limited
    // 849). The bar shows the current document menu while a series window is the current child,
    // the frame's otherwise; `limited` picks the twins.
    void SetMenus(const Menu& frame, const Menu& frameLimited, const Menu& document, const Menu& documentLimited,
                  bool limited);
    // The profile server's rule: the top-level menu of that text goes from all four.
    void RemoveTopLevelMenu(const std::string& text);
    Menu& DocumentMenu() { return documentMenu_; }
    bool ShowsDocumentMenu() const;
    // The administrator's restriction as the last login read it: the menus switched, the study
    // manager hidden, the commands it forbids disabled.
    void ApplyLimitedReview(const LimitedReviewFlags& flags);
    const LimitedReviewFlags& LimitedReview() const override { return limitedFlags_; }
    void StartEventWatchers();
    void StopEventWatchers();
    // The start-up is over: the splash goes, so that nothing of it stays over the login or an image.
    void MarkStarted();
    void ActivateFromSecondStart();

    // The session of the running frame (login, lock, logout, close) and its automation server;
    // without one, the workstation's user counts as logged in. False when the automation
    // server could not start (the session runs all the same).
    bool StartSession(FrameSessionParts parts, std::string* error = nullptr);
    CFrameSessionHost* SessionHost() override { return session_.get(); }
    std::vector<QWidget*> SeriesWindowWidgets() const override;
    // The series windows' force close of the logout sweep: no question is asked.
    void ForceCloseSeriesWindow(QWidget* window);
    // The logout forgets the study manager, so that the next user starts with a new one.
    void DropStudyManager();
    // The session's final close: the window closes without asking again, and finalClosed runs
    // (the program ends its loop there: the window may be hidden already, closing it quits nothing).
    void CloseApplication();
    std::function<void()> finalClosed;

    // The start-up step that reads the toolbar properties and opens the user's profile through
    // the profile manager; false ends the start-up (the user chose to leave).
    bool CreateProfileManagers();
    // The start-up step that makes the main and mini bars from the toolbar properties and the
    // user's profile (upgraded when it is older); false ends the start-up. Opens the profile
    // first when that step has not run.
    bool CreateToolBars();
    // When a login follows the start-up, the bars it makes are made once the login dialog is up
    // (MakeDeferredToolBars, while the user types) or not at all when the login's profile makes
    // its own first: the frame is hidden until the login. Before the login's profile is loaded,
    // the start-up's are made when they are still to come and the login makes none.
    void DeferToolBars() { toolBarsDeferred_ = true; }
    void MakeDeferredToolBars();
    // The local index's query of the study list, opened while the login dialog waits; see
    // StudyManager::PrepareDeviceQuery.
    void OpenStudyListAhead();
    void DropStaleStudyListAhead();
    // The profile pop-up at the end of the appearance menus (the bar fills it from the profile
    // manager each time it opens).
    void InstallProfileMenu();
    ui::CKorviaToolBarManager* MainToolBarManager() override { return toolBarManager_.get(); }
    // The reload of the bar's configuration that the customisation sheet's Cancel does; the bars
    // after a change; the main bar's auto-hide watch held while the sheet is open.
    bool ReloadToolBarConfiguration() override;
    void ToolBarsChanged() override;
    bool PauseMainBarAutoHide() override;
    void ResumeMainBarAutoHide() override;
    ui::CMiniBarManager* MiniBarManager() { return miniBarManager_.get(); }
    ui::CToolBarView* MainToolBarView() { return mainView_; }
    ui::CToolBarView* MiniBarView() { return miniView_; }
    // The mini bar floated at a screen point and shown (not in limited review, nor while it has
    // no button for the modalities shown); hidden (true when it was shown).
    void FloatMiniBarAt(QPoint global);
    bool HideMiniBar() override;
    const CAcceleratorTable& Accelerators() const override { return accelerators_; }
    // The profile file of the user: the user's own under the data root, else the installation's
    // default.
    static std::filesystem::path UserProfilePath();
    // The toolbar sections and the user's preferences go into the profile document, which the
    // profile manager writes to the user's profile folder (and to the profile service when set).
    bool SaveProfile();
    // The frame's state (toolbars, study manager, placements, the profile's sections) into the
    // profile document, before a save.
    void StoreStateInProfile();
    // Save Appearance (599): under another user's appearance the user is asked first whether it
    // replaces their own (No is the default). Enabled only under the user's own appearance.
    void OnSaveAppearance();
    bool CanSaveAppearance() const;
    // Save Appearance As (598): the frame's state into the profile, then a file of the user's own
    // folder chosen in the save dialog.
    bool OnSaveAppearanceAs();
    prefs::CProfileMgr* ProfileManager() { return profileMgr_.get(); }
    // Loads the profile file of a profile-menu command and remakes the toolbars from it; false
    // (and the user told) when the command names no profile or the file cannot be loaded.
    bool SwitchProfile(int command);
    // The profile files the start reads (the default and the start's user's) and, with a login to
    // come, the one of the user the login dialog offers, parsed on a thread while the start goes on.
    void ParseProfilesAhead(bool loginToCome) const;
    // At login: the user's profile (the default one when it cannot be read and the user agrees),
    // the site's updates when the profile accepts them, and the login's snapshot for the saves.
    bool LoadProfileAtLogin(const std::string& user);
    // At logout: the default profile for the next user, unless the viewer closes.
    void LoadProfileAtLogout(const std::string& user, bool closing);
    // The application's values of the profile (PROFILESETTING) read after each change of the
    // loaded profile and applied to the frame; the user is told when the profile has none.
    void LoadProfileSettings();
    // The session's save at logout: as Save Appearance.
    void SaveProfileAtLogout() { OnSaveAppearance(); }
    // The limited review in force, as the login found it: a save writes nothing then.
    void SetLimitedReview(bool on) { limitedReview_ = on; }
    // The frame's and the study manager's placements, kept in the user's preferences.
    void SaveWindowPlacements();
    void RestoreWindowPlacements();
    // Shows the hidden frame as the profile placed it: maximised when no placement is stored
    // or the stored one was maximised.
    void ShowAsPlaced();
    // How long the notice of a limited-review profile that cannot be loaded stays before the
    // program quits.
    int timedQuitMilliseconds = 5000;
    // The hanging-protocol manager, once one is made; it hears who is logged in.
    void SetProtocolManager(std::unique_ptr<HpManager> manager) override { protocolManager_ = std::move(manager); }
    HpManager* ProtocolManager() override { return protocolManager_.get(); }
    // The user the protocol applicator looks protocols up for.
    void SetProtocolUser(const std::string& user);
    FrameProtocols* Protocols() override { return protocols_.get(); }
    // The main bar docked on a side (auto-hide off), and auto-hide switched; one look of the
    // auto-hide watch for a cursor position.
    void DockMainToolBar(ui::DockSide side);
    void SetMainBarAutoHide(bool on);
    void AutoHideTick(QPoint cursor);
    // The options dialog for the user's profile, run modally; opened on the named page when given.
    void EditProperties(const std::string& page = {}) override;

    // Where a study being opened goes: a new document and series window, or the active one.
    SeriesChild* ChooseTargetDocument(bool addToCurrent);
    // A new series window; shown, it comes in front of the others with the focus.
    SeriesChild* AddSeriesWindow(bool shown);
    void BringSeriesWindowToFront(SeriesChild* child);
    // The Window menu's list of the open series windows, the current one checked.
    void FillWindowList(QMenu* menu);
    // Opens a study of a source into a series window (a new one, or the active one when asked):
    // the source is told the window uses it, and its series are loaded. Null when the study is
    // open there already, the source refuses it or it cannot be loaded.
    CStudyNode* OpenStudy(const StudyRootTags& record, DSXObjectFactory* factory, bool addToCurrent = false);
    const std::vector<SeriesChild*>& SeriesWindows() const override { return seriesWindows_; }
    // The automation caller's grids for the series window a load just filled (the active
    // one): series rows and columns unless the window chooses them, likewise the images of
    // each view. Nothing without a layout or an active series window.
    void ApplyStudyLayout(const StudyOpenLayout& layout);
    WindowHandle Handle() const override { return window_; }
    void StopThumbnails() override;
    void RestartThumbnails() override;
    void RemoveSeriesWindow(SeriesChild* window);
    // What a new series window is told of the frame.
    view::window::qt::FrameHooks SeriesWindowHooks();
    // The series windows as the study manager opens studies in them.
    studies::StudyWindows& StudyWindowList();
    // Makes the study manager and its dialog once: a tab for the local index (when it is open)
    // and one per data-source plug-in. False only when the dialog cannot be made.
    bool CreateStudyManager() override;
    studies::StudyManager* StudyManagerModel() override { return studyManager_.get(); }
    studies::StudyManagerDialog* StudyManagerWindow() override { return studyDialog_.get(); }
    studies::DialogPrompts* StudyPrompts() override { return studyPrompts_.get(); }
    contracts::StudyManager* GetStudyManager() override;
    // The administrator's limited review hides the study manager for good.
    void SetStudyManagerHidden(bool hidden);
    // Shows the study manager with the local list brought up to date, or hides it.
    void ShowStudyManager(bool show) override;
    CKorviaStatusBar& StatusModel() { return statusModel_; }
    bool OnCommand(std::uint16_t command) override;
    void HandleMessage(const WindowMessage& message);
    // The frame's commands on the series windows, and what each menu entry and button shows
    // (FrameCommandWiring.cpp).
    FrameCommands& Commands() override { return *commands_; }
    QWidget& DialogParent() override { return *this; }
    QMainWindow& DockArea() override { return *this; }
    CommandState CommandStateOf(std::uint16_t command) override;
    // Every command's owner (FrameComposition.cpp lists the families).
    const CommandRegistry& Registry() const { return registry_; }

    // contracts::MainFrame
    contracts::SeriesWindow* GetActiveSeriesWindow() override;
    contracts::StudyDocument* GetActiveDoc() override;
    int GetActiveSeriesViewCount() override;
    contracts::SeriesView* GetSeriesView(int index) override;
    bool IsActiveSeriesWindowBlank() override;
    contracts::ToolBarManager* GetToolBarManager() override { return toolBarManager_.get(); }
    void LoadViewPreferences(const std::string& modality) override;
    void UpdateStudyAccessTime(const std::string& studyUID) override;
    bool MarkStudyViewed(const std::string& studyUID) override;
    void SetSelectionEntry(int value) override { router_.SetSelectionEntry(value); }
    void SetSelectionCount(int count) override { router_.SetSelectionCount(count); }
    int GetSelectionCount() const override { return router_.GetSelectionCount(); }
    int SelectionEntry(int place) const override { return router_.GetSelectionEntry(place); }
    int GetToolState(std::uint16_t command) const override { return router_.GetToolState(command); }
    void SetToolState(std::uint16_t command, int value) override { router_.SetToolState(command, value); }

    // ui::ToolBarHost
    bool HasMainWindow() const override { return true; }
    void ShowMessage(const std::string& text, const std::string& caption) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    void CloseMainWindow() override { close(); }
    void RecalcLayout() override { WrapMainBar(); }
    bool SetCommandAccelerator(int command, const std::string& key, unsigned flags) override;
    void SendCommand(int command) override { OnCommand(static_cast<std::uint16_t>(command)); }
    void PostCommand(int command) override;
    int DisplayMode() const override { return displayMode_; }
    void SetSpineLabellingAutoOn() override { spineLabellingAuto_ = true; }
    bool TakeSpineLabellingAuto() override { return std::exchange(spineLabellingAuto_, false); }
    // Spine labelling sees every command first.
    void SetLabelling(contracts::Labelling* labelling) override { router_.Context().labelling = labelling; }
    // A key pressed in another window of the program (a tool window) as the frame's shortcut:
    // true when it is one; `run`: its command runs (when enabled).
    bool TranslateAccelerator(const QKeyEvent& key, bool run) override;
    bool HasApplication() const override { return true; }
    bool IsVeterinaryVersion() const override;
    bool SetMenuItemText(int command, const std::string& text) override;
    bool RemoveMenuItem(int command) override { return RemoveMenuCommand(command); }
    bool RemoveMenuCommand(int command) override;
    void RemoveToolMenus() override;
    bool AddMenuItem(int command, const std::string& path) override;
    void RefreshDocumentMenus() override;
    ui::XmlDocument ProfileDocument() const override { return profile_; }
    std::vector<std::string> GetInstalledFilters() const override;
    std::string GetFilterDescription(const std::string& name) const override;
    // The marker's settings text and the overlay of an upgraded profile (WireOverlays.cpp).
    std::string MarkerSettings() const override;
    void ReloadOverlay(const ui::XmlDocument& profile) override;

protected:
    // Keys no shortcut can hold: Ctrl with the left Windows key, the study manager's key.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's own commands, the first family of the registry.
    static bool IsOwnCommand(std::uint16_t command);
    bool RunOwnCommand(std::uint16_t command);
    FrameCommandHooks CommandHooks();
    std::optional<CommandState> OwnCommandState(std::uint16_t command);
    void UpdateMenuStates(QMenu* menu);
    void StartCommandStates();
    void BindFixedKeys();
    void DrainMessages();
    void RefreshStatusBar();
    void AskMaintenance();
    // Each series window tells of a retrieve of its studies that ended before all images came.
    void TellUnfinishedRetrieves();
    void RebuildMenuBar();
    void FillProfileMenu(QMenu* menu);
    bool MakeToolBarsFromProfile();
    void DropToolBars();
    void ScheduleMenuBar();
    void RebuildShortcuts();
    void SyncToolBars();
    void WrapMainBar();
    ui::XmlDocument OpenProfile();
    // The folder the profile manager is made with, and the file it opens for a user there: the
    // files parsed ahead of a start or a login are these.
    static std::string ProfilesFolder();
    std::string ProfilePath(const std::string& user) const;
    // the profile manager's document becomes the frame's; `barsStand`: it is the one the bars were
    // made from, kept as it was
    bool AdoptLoadedProfile(bool barsStand = false);
    bool BarsMadeFromProfile() const;
    bool AdoptLoginProfile(const std::string& user);  // LoadProfileAtLogin, the query ahead of the list asked for
    // The profile was loaded but its toolbar part cannot be applied: the user chooses what now.
    bool RecoverCorruptProfile(bool limitedReview);
    void DropProfiles();  // no profile is loaded or saved from now on
    // PROFILESETTING and the user's preferences into the document, then the locked sections
    // back to what they were at login.
    void WriteProfileSections();
    void TimedQuit(const std::string& text);

    WindowHandle window_ = 0;
    QMdiArea* mdi_;
    Menu menu_;
    Menu documentMenu_, frameMain_, frameLimited_, documentMain_, documentLimited_;
    std::vector<std::shared_ptr<Menu>> documentToolMenus_;  // pop-ups made for toolbar items there
    bool documentShown_ = false;  // the bar shows the document's menu
    bool frameMenuLimited_ = false;  // the frame's menu is the limited one (850)
    LimitedReviewFlags limitedFlags_;
    LockKeyStates lockKeys_;  // what the indicator panes show
    CKorviaStatusBar statusModel_;
    std::vector<QLabel*> paneLabels_;
    CommandRouter router_;
    // The table's hooks ask the registry until the table is gone.
    CommandRegistry registry_;
    std::unique_ptr<FrameCommands> commands_;
    std::unique_ptr<SopQueueAccess> sopQueue_;
    NewImagePlacer placer_;
    EventWatchers watchers_;
    std::vector<SeriesChild*> seriesWindows_;
    std::unique_ptr<view::window::qt::MdiStudyWindows> studyWindows_;
    // The dialog and the service go before the manager they use, the manager before its sources.
    std::unique_ptr<studies::LocalStudySource> localSource_;
    std::unique_ptr<studies::ShareEditor> shareEditor_;  // the share dialog's, over the index
    std::unique_ptr<studies::DialogPrompts> studyPrompts_;
    std::unique_ptr<studies::StudyManager> studyManager_;
    std::unique_ptr<FramePreload> preload_;  // the process's image preloader
    std::unique_ptr<FrameProtocols> protocols_;  // the manager's protocol hook
    std::unique_ptr<studies::StudyManagerDialog> studyDialog_;
    std::unique_ptr<studies::StudyManagerService> studyService_;
    bool studyPlaced_ = false;
    bool storedMaximised_ = true;  // the profile's frame placement, for the show at login
    bool profileUnreadable_ = false;
    // While the login's profile is adopted: the index query the list will show starts once the
    // filters are read, and runs while the bars are made and the frame is shown.
    bool queryAheadOfList_ = false;
    bool toolBarsDeferred_ = false;  // the start-up's bars are still to be made
    bool barsInMenus_ = false;  // the menus hold the entries of the bars there are
    bool profilesMade_ = false;  // the last toolbar load found the profile's part unreadable
    bool limitedReview_ = false;
    std::unique_ptr<HpManager> protocolManager_;
    bool studyManagerHidden_ = false;
    SplashWindow* splash_ = nullptr;
    bool started_ = false;
    bool fullScreen_ = false;

    // The bars' models come before their managers, which use them; the views go first of all.
    ui::ToolBar mainBar_{"Main"}, miniBar_{"Mini Bar"};
    ui::XmlDocument properties_, profile_;
    CLoginProfile loginProfile_;
    std::unique_ptr<prefs::Notice> profileNotice_;
    std::unique_ptr<prefs::CProfileMgr> profileMgr_;
    std::unique_ptr<ui::CKorviaToolBarManager> toolBarManager_;
    std::unique_ptr<ui::CMiniBarManager> miniBarManager_;
    ui::CToolBarView* mainView_ = nullptr;
    ui::CToolBarView* miniView_ = nullptr;
    CAcceleratorTable accelerators_;
    std::vector<QShortcut*> shortcuts_;
    // While the bars are made or read again, every item's key would make all the shortcuts anew:
    // they are made once, when the outermost holder ends.
    class ShortcutsHeld {
    public:
        explicit ShortcutsHeld(MainFrame& frame);
        ~ShortcutsHeld();
        ShortcutsHeld(const ShortcutsHeld&) = delete;
        ShortcutsHeld& operator=(const ShortcutsHeld&) = delete;

    private:
        MainFrame& frame_;
        const bool outer_;
    };
    bool shortcutsHeld_ = false;
    bool shortcutsStale_ = false;
    std::vector<std::shared_ptr<Menu>> toolMenus_;  // pop-ups made for toolbar items
    bool menuBarPending_ = false;
    int displayMode_ = 0;
    bool spineLabellingAuto_ = false;
    bool finalClose_ = false;
    QTimer* autoHideTimer_ = nullptr;  // the auto-hide watch, while the main bar floats
    // Last: it goes first, so that no automation call reaches a frame being taken apart.
    std::unique_ptr<CFrameSessionHost> session_;
};

}  // namespace korvia::viewer::app
