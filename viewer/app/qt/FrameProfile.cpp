// The frame's profile: the user's profile opened through the profile manager at the start, at
// login and logout (the user's or the limited review's, with its recovery questions, the site's
// updates and the login snapshot), switched from the profile menu, saved with the frame's state
// in it, and edited in the options dialog; the window placements the profile keeps, and the
// application's values of PROFILESETTING: read at every change of the loaded profile (the status
// bar and the overlay texts take them), written at every save. Siblings: MainFrame.cpp (the window,
// its commands and messages), FrameMenus.cpp, FrameToolBars.cpp, FrameWindows.cpp.
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "FrameSession.h"
#include "MainFrame.h"
#include "ProfileTabState.h"
#include "WireOptions.h"
#include "WireStudyManager.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/prefs/ServicesSettings.h"
#include "korvia/viewer/prefs/qt/OptionsDialog.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyPath.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/app/Menus.h"
#include "korvia/viewer/kit/WindowPlacement.h"
#include "korvia/viewer/login/LoginManager.h"
#include "korvia/viewer/prefs/Notice.h"
#include "korvia/viewer/prefs/OptionsSheet.h"
#include "korvia/viewer/prefs/ProfileMgr.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/prefs/XMLFileMgr.h"
#include "korvia/viewer/prefs/qt/SmallDialogs.h"
#include "StudyManagerDialogs.h"
#include "WireOverlays.h"
#include "WireToolBars.h"
#include "korvia/viewer/app/MenuResources.h"
#include "korvia/viewer/studies/LocalStudySource.h"
#include "korvia/viewer/ui/qt/ToolBarView.h"

namespace korvia::viewer::app {

namespace {
constexpr unsigned kTextSiteUpdateFailed = 873, kTextLimitedProfileFailed = 537;
constexpr unsigned kTextSaveBeforeSwitch = 167, kTextSwitchFailed = 289, kTextRestartForServers = 287, kTextLogInAgain = 536;
constexpr unsigned kTextSettingsUnreadable = 160, kTextError = 154, kTextReplaceOwnAppearance = 166;
// the profile file dialog's texts, in the preferences' table
constexpr unsigned kPrefsProfileFilter = 157, kPrefsSaveProfileTitle = 159;
constexpr const char* kLimitedProfileUser = "__limited";
constexpr const char* kCorruptCaption = "Error: Corrupt Profile";
constexpr std::uint16_t kPlacementElement = 1;
constexpr std::int32_t kRestoreToMaximised = 2;

// The screens and the panel of the desktop as the placement's correction reads them: a panel is
// the part of the screens the desktop keeps for itself at the right or bottom edge.
kit::ScreenMetrics ScreenMetricsNow() {
    kit::ScreenMetrics m;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return m;
    const QRect all = screen->virtualGeometry(), free = screen->availableVirtualGeometry();
    m.x = all.x(), m.y = all.y(), m.width = all.width(), m.height = all.height();
    if (QStyle* style = QApplication::style()) {
        m.smallButtonWidth = style->pixelMetric(QStyle::PM_SmallIconSize);
        m.captionHeight = style->pixelMetric(QStyle::PM_TitleBarHeight);
    }
    if (free.isValid() && free.right() < all.right()) {
        m.taskBarEdge = kit::TaskBarEdge::Right;
        m.taskBar = {free.right() + 1, all.top(), all.right() + 1, all.bottom() + 1};
    } else if (free.isValid() && free.bottom() < all.bottom()) {
        m.taskBarEdge = kit::TaskBarEdge::Bottom;
        m.taskBar = {all.left(), free.bottom() + 1, all.right() + 1, all.bottom() + 1};
    }
    return m;
}

ui::DockSide SideOf(Qt::ToolBarArea area) {
    switch (area) {
    case Qt::BottomToolBarArea: return ui::DockSide::Bottom;
    case Qt::LeftToolBarArea: return ui::DockSide::Left;
    case Qt::RightToolBarArea: return ui::DockSide::Right;
    default: return ui::DockSide::Top;
    }
}

prefs::WindowPlacement PlacementOf(const QWidget& window) {
    const bool maximised = window.isMaximized();
    QRect normal = maximised || window.isMinimized() ? window.normalGeometry() : window.geometry();
    if (!normal.isValid()) normal = window.geometry();
    prefs::WindowPlacement p;
    p.flags = maximised ? kRestoreToMaximised : 0;
    p.showCmd = maximised ? prefs::kShowMaximized : window.isMinimized() ? 2 : prefs::kShowNormal;
    p.left = normal.left();
    p.top = normal.top();
    p.right = normal.left() + normal.width();
    p.bottom = normal.top() + normal.height();
    return p;
}
}  // namespace

std::optional<QRect> StoredPlacement(int group, bool* maximised) {
    prefs::WindowPlacement p;
    if (!prefs::TheUserProfile().GetWindowPlacementPref(static_cast<std::uint16_t>(group), kPlacementElement, p))
        return std::nullopt;
    // A placement of a screen that is gone, or under a task bar, comes back where it can be
    // reached: part of it on the screens there are, its caption visible.
    const kit::PlacementRect corrected = kit::CorrectPlacement({p.left, p.top, p.right, p.bottom}, ScreenMetricsNow());
    QRect rect(corrected.left, corrected.top, corrected.right - corrected.left, corrected.bottom - corrected.top);
    if (rect.width() <= 0 || rect.height() <= 0) return std::nullopt;
    if (maximised) *maximised = p.showCmd == prefs::kShowMaximized || (p.flags & kRestoreToMaximised) != 0;
    return rect;
}

void MainFrame::SaveWindowPlacements() {
    // A frame that was never shown (an automation start) has nothing to keep.
    prefs::CUserProfile& prefsOfUser = prefs::TheUserProfile();
    if (isVisible() || isMinimized())
        prefsOfUser.SetWindowPlacementPref(kPlacementFrame, kPlacementElement, PlacementOf(*this));
    if (studyDialog_ && studyPlaced_)
        prefsOfUser.SetWindowPlacementPref(kPlacementStudyManager, kPlacementElement, PlacementOf(*studyDialog_));
}

void MainFrame::RestoreWindowPlacements() {
    bool maximised = true;
    if (std::optional<QRect> frame = StoredPlacement(kPlacementFrame, &maximised)) {
        storedMaximised_ = maximised;
        if (isMaximized() && !maximised) showNormal();
        setGeometry(*frame);
        if (isVisible() && maximised) showMaximized();
    } else {
        storedMaximised_ = true;
    }
    if (studyDialog_) {
        if (std::optional<QRect> manager = StoredPlacement(kPlacementStudyManager, nullptr)) {
            studyDialog_->setGeometry(*manager);
            studyPlaced_ = true;
        }
    }
}

void MainFrame::ShowAsPlaced() {
    if (storedMaximised_) showMaximized();
    else showNormal();
}

void MainFrame::LoadProfileSettings() {
    LoadOverlaySettings(profile_);
    prefs::CProfileSettings& settings = prefs::TheProfileSettings();
    if (!settings.LoadProfileSettings(profile_, App().ViewerLanguageID)) {
        // A profile written before it held the section was never locked by an administrator:
        // the user's edits are kept, as they were before.
        settings.allowUserEditsOverlay = settings.allowUserEditsOtherSettings = 1;
        ShowMessage(ViewerText(kTextSettingsUnreadable), ViewerText(kTextError));
        return;
    }
    const prefs::ProfileValues& values = settings.current;
    statusBar()->setVisible(!values.hideStatusBar);
    Display().showPatientAgeOnOverlay = values.showPatientAgeOnOverlay;
    Display().nonPrimaryStudyText = values.nonPrimaryStudyText;
}

void MainFrame::OnSaveAppearance() {
    if (!profileMgr_) return;
    if (profileMgr_->GetLoadedUser() != profileMgr_->GetCurrentUser()) {
        std::string question = ViewerText(kTextReplaceOwnAppearance);
        const std::string own = profileMgr_->GetCurrentUser() + "/" + profileMgr_->GetFileName();
        if (auto at = question.find("%s"); at != std::string::npos) question.replace(at, 2, own);
        QMessageBox box(QMessageBox::Question, "Korvia", QString::fromStdString(question), QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) return;
    }
    SaveProfile();
}

bool MainFrame::CanSaveAppearance() const {
    return profileMgr_ && profileMgr_->GetLoadedUser() == profileMgr_->GetCurrentUser();
}

bool MainFrame::OnSaveAppearanceAs() {
    if (!profileMgr_ || !profile_ || (session_ && !session_->Manager().IsLoggedIn())) return false;
    // the bar does not pop up over the file dialog
    const bool autoHide = autoHideTimer_ && autoHideTimer_->isActive();
    if (autoHide) autoHideTimer_->stop();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    StoreStateInProfile();
    QApplication::restoreOverrideCursor();
    const bool saved = profileMgr_->SaveProfileAs([this](const std::string& folder, const std::string& file) -> std::optional<std::string> {
        QFileDialog dialog(this, QString::fromStdString(prefs::PrefsText(kPrefsSaveProfileTitle)), QString::fromStdString(folder),
                           QString::fromStdString(prefs::PrefsText(kPrefsProfileFilter)) + " (*.xml)");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("xml");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.selectFile(QString::fromStdString(file));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().front().toStdString();
    });
    if (autoHide) autoHideTimer_->start();
    return saved;
}

void MainFrame::WriteProfileSections() {
    prefs::CProfileSettings& settings = prefs::TheProfileSettings();
    settings.current.hideStatusBar = statusBar()->isHidden();
    settings.WriteProfileSettings(profile_, &prefs::TheUserProfile(), std::time(nullptr), profileNotice_.get());
    // What the administrator locked goes back to what it was at login; the lock flags stay as
    // they are now.
    ProfileLockFlags flags;
    flags.present = true;
    flags.acceptSite = settings.acceptSiteUpdates;
    flags.acceptSiteOverlay = settings.acceptSiteUpdatesOverlay;
    flags.acceptSiteOther = settings.acceptSiteUpdatesOtherSettings;
    flags.allowOverlay = settings.allowUserEditsOverlay;
    flags.allowOther = settings.allowUserEditsOtherSettings;
    if (!flags.RestoreBeforeSave()) return;
    loginProfile_.RestoreLockedSections(profile_, flags);
    try {
        if (ui::XmlNode section = ui::FirstChild(ui::Root(profile_), "PROFILESETTING")) {
            if (ui::XmlNode n = ui::FirstChild(section, "ALLOW_USER_EDITS_OVERLAY")) ui::PutTypedInt(n, flags.allowOverlay);
            if (ui::XmlNode n = ui::FirstChild(section, "ALLOW_USER_EDITS_OTHERSETTINGS")) ui::PutTypedInt(n, flags.allowOther);
        }
    } catch (const ui::DomError&) {
    }
}

void MainFrame::DropProfiles() {
    // What is on screen stays; nothing is written over the user's files any more.
    profileMgr_.reset();
}

void MainFrame::TimedQuit(const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::Critical, "Korvia", QString::fromStdString(text), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    QTimer::singleShot(timedQuitMilliseconds, this, [this, box = QPointer<QMessageBox>(box)] {
        if (box) box->close();
        CloseApplication();
    });
}

bool MainFrame::RecoverCorruptProfile(bool limitedReview) {
    if (AskYesNo("The profile xml file has been corrupted. Do you want Korvia to use default one or not?", kCorruptCaption)) {
        if (limitedReview) return false;
        return profileMgr_->LoadDefaultProfile() && AdoptLoadedProfile();
    }
    if (!AskYesNo("You selected not using the default profile. Continue working with corrupted profile may cause "
                  "undetermined behavior. Do you still want to continue or not?",
                  "Warning: The Korvia workstation will not be stable!")) {
        // The corrupted profile is not saved on the way out.
        DropProfiles();
        QTimer::singleShot(0, this, [this] { close(); });
    }
    return true;
}

void MainFrame::ParseProfilesAhead(bool loginToCome) const {
    std::vector<std::string> paths{ProfilePath(prefs::kDefaultUser)};
    if (const std::string user = platform::CurrentUserName(); prefs::IsValidFolderName(user))
        paths.push_back(ProfilePath(user));
    if (loginToCome)
        if (auto key = platform::RegistryKey::Open(platform::Hive::CurrentUser, login::kUserSettingsKey, platform::KeyAccess::Read))
            if (const std::string offered = key->GetString("Login Dialog Username").value_or(""); prefs::IsValidFolderName(offered))
                paths.push_back(ProfilePath(offered));
    prefs::ParseFilesAhead(std::move(paths));
}

bool MainFrame::LoadProfileAtLogin(const std::string& user) {
    queryAheadOfList_ = true;
    const bool loaded = AdoptLoginProfile(user);
    queryAheadOfList_ = false;
    prefs::DropFilesParsedAhead();  // the guess missed, or no file was read
    return loaded;
}

bool MainFrame::AdoptLoginProfile(const std::string& user) {
    // Where the login's profile makes no bars, the start-up's stay, made now if still to come.
    if (!profileMgr_ || !profile_) {
        MakeDeferredToolBars();
        return false;  // no toolbars made: nothing to load into
    }
    // The administrator's limited review gives every user the one limited appearance.
    const LimitedReviewFlags limited = ComputeLimitedReviewFlags(ReadLimitedReviewMode(), CanWriteAdminKey());
    const std::string profileUser = limited.configured ? kLimitedProfileUser : user;
    const bool reviewAsBefore = !limitedReview_ && !limited.limitedReview && !limited.configured;
    limitedReview_ = limited.limitedReview;
    if (!profileMgr_->SetUser(profileUser)) {
        MakeDeferredToolBars();
        return false;
    }
    // The service hears the login, also for the limited review's shared profile.
    profileMgr_->SetRequester(user);
    // Saves go to the folder of the user who logged in, not of the one before.
    prefs::SetProfileUserName(profileUser);
    bool remoteDropped = false;
    for (;;) {
        if (!profileMgr_->LoadProfile()) {
            if (limited.configured) {
                sitebase::Log("CMainFrame::LoadProfileAtLogin --> the limited review profile cannot be loaded", sitebase::MISC);
                DropProfiles();
                TimedQuit(ViewerText(kTextLimitedProfileFailed));
                return false;
            }
            // The default appearance takes the user's place when the user asks for it; Exit ends
            // the program (orderly: the user is logged out) and leaves the user's file as it is.
            if (prefs::qt::AskBadUserProfile(this) == prefs::qt::kExitProgram) {
                sitebase::Log("CMainFrame::LoadProfileAtLogin --> the profile of " + user + " cannot be loaded; exit",
                              sitebase::MISC);
                DropProfiles();
                QTimer::singleShot(0, this, [this] { close(); });
                return false;
            }
            if (!profileMgr_->LoadDefaultProfile() || !AdoptLoadedProfile()) return false;
            SaveProfile();
            loginProfile_.Remember(profile_);
            return true;
        }
        if (AdoptLoadedProfile(reviewAsBefore && profileMgr_->LoadKeptDocument())) break;
        // The profile loaded but cannot be applied: a remote one gives way to the local file once.
        if (profileMgr_->HasClient() && !remoteDropped) {
            ShowMessage("The remote profile xml file has been corrupted. Load local user profile.", kCorruptCaption);
            profileMgr_->ReleaseClients();
            remoteDropped = true;
            continue;
        }
        const bool kept = RecoverCorruptProfile(limited.limitedReview);
        if (kept && profileMgr_) loginProfile_.Remember(profile_);
        return kept;
    }
    if (ReadProfileLockFlags(profile_).acceptSite == 1) {
        profileMgr_->GetDefaultProfileFromServer();
        const prefs::ProfileTimes& times = prefs::Times();
        const prefs::CProfileSettings& settings = prefs::TheProfileSettings();
        const bool newer = IsSiteProfileNewer(times.server.value_or(0), settings.profileDate.value_or(0),
                                              settings.firstLoadDate.value_or(0));
        if (!loginProfile_.ApplySiteProfile(profile_, profileMgr_->GetServerDefaultProfile(), newer, ReadProfileLockFlags(profile_)))
            ShowMessage(ViewerText(kTextSiteUpdateFailed), "Korvia");
        else if (newer)
            AdoptLoadedProfile();
    }
    loginProfile_.Remember(profile_);
    return true;
}

void MainFrame::LoadProfileAtLogout(const std::string& user, bool closing) {
    if (!profileMgr_ || !profile_) return;
    const LimitedReviewFlags limited = ComputeLimitedReviewFlags(ReadLimitedReviewMode(), CanWriteAdminKey());
    profileMgr_->SetUser(limited.limitedReview ? kLimitedProfileUser : user);
    profileMgr_->SetRequester("");
    prefs::SetProfileUserName("");
    profileMgr_->SetClientsPending();  // the profile service is asked again at the next load
    if (!closing && profileMgr_->LoadDefaultProfile()) AdoptLoadedProfile();
}

std::filesystem::path MainFrame::UserProfilePath() {
    std::filesystem::path own = platform::FolderPath(platform::Folder::Profiles) / platform::CurrentUserName() / "UserProfile.xml";
    std::error_code ec;
    if (std::filesystem::exists(own, ec)) return own;
    return platform::ShareDir() / "Profiles" / "Default" / "UserProfile.xml";
}

std::string MainFrame::ProfilesFolder() { return platform::FolderPath(platform::Folder::Profiles).string(); }

std::string MainFrame::ProfilePath(const std::string& user) const {
    return prefs::UserFilePath(ProfilesFolder(), user, ProfileFileName());
}

ui::XmlDocument MainFrame::OpenProfile() {
    namespace fs = std::filesystem;
    // The data root's Default profile comes from the installation the first time.
    const std::string base = ProfilesFolder(), file = ProfileFileName();
    const fs::path defaults = ProfilePath(prefs::kDefaultUser);
    std::error_code ec;
    if (!fs::exists(defaults, ec)) {
        fs::create_directories(defaults.parent_path(), ec);
        fs::copy_file(platform::ShareDir() / "Profiles" / prefs::kDefaultUser / file, defaults, ec);
    }
    std::string address;
    bool tcp = false;
    if (!prefs::IsProfileServerDisabled()) {
        try {
            prefs::ServerAddress server = prefs::GetProfileServerFromRegistry();
            address = server.address;
            tcp = server.tcp;
        } catch (const KorviaException&) {
        }
    }
    profileNotice_ = std::make_unique<prefs::qt::QtNotice>(this);
    profileMgr_ = std::make_unique<prefs::CProfileMgr>(base, "", file, address, tcp, profileNotice_.get());
    if (!profileMgr_->SetUser(platform::CurrentUserName()) || !profileMgr_->LoadProfile()) {
        // The Default profile the manager started with stands in, when the user agrees.
        if (prefs::qt::AskBadUserProfile(this) != prefs::qt::kUseDefaultProfile || !profileMgr_->LoadDefaultProfile()) return {};
    }
    prefs::CUserProfile& user = prefs::TheUserProfile();
    user.SetDocument(profileMgr_->GetDocument());
    if (user.ImportLegacyProfile() == 1) {
        user.ToXML();
        profileMgr_->SaveProfile();
    } else if (ui::FirstChild(ui::Root(profileMgr_->GetDocument()), "USERPREFERENCE")) {
        user.ReadUserPreferences();
    }
    router_.Context().profile = &user;
    profile_ = profileMgr_->GetDocument();
    LoadProfileSettings();
    return profileMgr_->GetDocument();
}

bool MainFrame::SaveProfile() {
    // Nobody logged in: no user owns what is on screen (the logout saved it already).
    if (!profileMgr_ || !profile_ || (session_ && !session_->Manager().IsLoggedIn())) return false;
    // The limited review's profile is the administrator's: no session changes it.
    if (limitedReview_) return true;
    StoreStateInProfile();
    return profileMgr_->SaveProfile();
}

void MainFrame::StoreStateInProfile() {
    if (toolBarManager_) {
        // The side the user docked the bar on, and whether it hides, go into the profile.
        if (mainView_ && !mainView_->isWindow()) mainBar_.dock = SideOf(toolBarArea(mainView_));
        mainBar_.floating = toolBarManager_->IsAutoHide();
        toolBarManager_->SaveConfiguration();
        toolBarManager_->SaveBarSettings();
    }
    if (studyDialog_) {
        ProfileTabState tabState;
        studyDialog_->SaveTabState(tabState);
        SaveStudyManagerFilters(*this);
    }
    SaveWindowPlacements();
    WriteProfileSections();
}

bool MainFrame::SwitchProfile(int command) {
    if (!profileMgr_) return false;
    std::string user, file;
    if (!profileMgr_->GetProfileFromMenuId(command, user, file)) {
        ShowMessage(ViewerText(kTextSwitchFailed), "Korvia");
        return false;
    }
    // the bars' unsaved changes of the own appearance would be lost
    if (profileMgr_->GetLoadedUser() == profileMgr_->GetCurrentUser() && AskYesNo(ViewerText(kTextSaveBeforeSwitch), "Korvia"))
        SaveProfile();
    if (!profileMgr_->SwitchProfile(user, file)) {
        ShowMessage(ViewerText(kTextSwitchFailed), "Korvia");
        return false;
    }
    if (!AdoptLoadedProfile()) {
        ShowMessage(ViewerText(kTextSwitchFailed), "Korvia");
        return false;
    }
    return true;
}

bool MainFrame::AdoptLoadedProfile(bool barsStand) {
    profile_ = profileMgr_->GetDocument();
    prefs::CUserProfile& prefsOfUser = prefs::TheUserProfile();
    prefsOfUser.RemoveAll();
    prefsOfUser.SetDocument(profile_);
    if (ui::FirstChild(ui::Root(profile_), "USERPREFERENCE")) prefsOfUser.ReadUserPreferences();
    LoadProfileSettings();
    const bool queryAhead = queryAheadOfList_ && studyManager_ && localSource_;
    if (queryAhead) {
        ReloadStudyManagerFilters(*this);
        studyManager_->PrepareDeviceQuery(localSource_.get());
    }
    if (barsStand && BarsMadeFromProfile()) {
        // The login's profile is the document the bars were made from, unchanged, and nobody
        // could use them since: made again, they would be what they are.
        RebuildMenuBar();
        RestoreWindowPlacements();
    } else {
        DropToolBars();
        if (!MakeToolBarsFromProfile() || profileUnreadable_) return false;
        if (isVisible()) {
            mainView_->show();
            WrapMainBar();
        }
    }
    if (!queryAhead) ReloadStudyManagerFilters(*this);
    return true;
}

bool MainFrame::BarsMadeFromProfile() const {
    // A hidden frame's bars, made whole, with their entries in the menus (a change of the limited
    // review swaps the menus: only bars made anew put their entries in again).
    return toolBarManager_ && mainView_ && miniView_ && !toolBarsDeferred_ && !profileUnreadable_ && !isVisible() &&
           barsInMenus_;
}

namespace {
// The servers' addresses as the options dialog may change them; empty for a disabled one.
std::vector<std::string> ServerAddresses() {
    auto address = [](bool disabled, prefs::ServerAddress (*read)()) -> std::string {
        if (disabled) return {};
        try {
            return read().address;
        } catch (const KorviaException&) {
            return {};
        }
    };
    return {address(prefs::IsHPServerDisabled(), prefs::GetHPServerFromRegistry),
            address(prefs::IsKeyImageServerDisabled(), prefs::GetKeyImageServerFromRegistry),
            address(prefs::IsProfileServerDisabled(), prefs::GetProfileServerFromRegistry)};
}
}  // namespace

void MainFrame::EditProperties(const std::string& page) {
    try {
        const std::vector<std::string> servers = ServerAddresses();
        const std::optional<std::uint32_t> limited = ReadLimitedReviewMode();
        std::string modality;
        if (contracts::SeriesWindow* window = GetActiveSeriesWindow())
            if (contracts::SeriesView* view = window->GetLastSelectedView()) modality = view->GetModality();
        std::unique_ptr<prefs::qt::OptionsDialog> dialog =
            MakeFrameOptionsDialog(*this, modality, [this] { if (profile_) WriteProfileSections(); });
        if (const int at = page.empty() ? -1 : dialog->FindPage(page); at >= 0) dialog->SetCurrentPage(at);
        dialog->exec();
        dialog.reset();
        if (contracts::SeriesWindow* window = GetActiveSeriesWindow())
            for (int i = 0; i < window->GetViewCount(); ++i)
                if (contracts::SeriesView* view = window->GetView(i)) view->RefreshSeries(0);
        if (protocolManager_ && ServerAddresses().front() != servers.front()) protocolManager_->ServerSettingChanged();
        if (ServerAddresses() != servers)
            QMessageBox::information(this, "Korvia", QString::fromStdString(ViewerText(kTextRestartForServers)));
        else if (LimitedReviewChanged(limited, ReadLimitedReviewMode()))
            QMessageBox::information(this, "Korvia", QString::fromStdString(ViewerText(kTextLogInAgain)));
    } catch (const KorviaException& e) {
        prefs::qt::QtNotice(this).ShowException(e, "CMainFrame::OnEditProperties");
    }
}

bool MainFrame::CreateProfileManagers() {
    if (profilesMade_) return true;
    try {
        properties_ = LoadToolBarProperties();
        if (!properties_) sitebase::Log("CMainFrame::CreateToolBars --> no toolbar properties", sitebase::MISC);
        profile_ = OpenProfile();
        if (!profile_ && profileMgr_) return false;  // the user chose to leave
        if (!profile_) sitebase::Log("CMainFrame::CreateToolBars --> the profile of " + platform::CurrentUserName() + " cannot be read",
                                     sitebase::MISC);
    } catch (const std::exception& e) {
        sitebase::Log(std::string("CMainFrame::CreateProfileManagers --> ") + e.what(), sitebase::MISC);
        return false;
    }
    profilesMade_ = true;
    return true;
}

}  // namespace korvia::viewer::app
