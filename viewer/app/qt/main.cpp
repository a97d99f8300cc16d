// korvia: the viewer program. Starts on the data root of KORVIA_ROOT, one viewer per data root.
#include <QApplication>
#include <QEventLoop>
#include <QWindow>
#include <QMessageBox>
#include <QScreen>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <unistd.h>

#include "korvia/viewer/kit/qt/WindowTitles.h"
#include "AfterExposed.h"
#include "FrameSession.h"
#include "MainFrame.h"
#include "Plugins3D.h"
#include "SingleInstance.h"
#include "WireCipher.h"
#include "WireFiles.h"
#include "WireOverlays.h"
#include "WireRatio.h"
#include "WireRebuild.h"
#include "WireView.h"
#include "WireVolume.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/objects/DkConfiguration.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/Display.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/platform/QtStopSignals.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/app/AutomationChannel.h"
#include "korvia/viewer/app/MenuResources.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/app/Startup.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/studies/StudyManager.h"

using namespace korvia;
using namespace korvia::viewer;
using namespace korvia::viewer::app;

namespace {

void SetProcessIdValue(std::uint32_t pid) {
    if (auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey,
                                               platform::KeyAccess::ReadWrite))
        (void)key->SetDword("KorviaPID", pid);
}

class ProgramHost : public StartupHost {
public:
    ProgramHost(std::vector<std::string> arguments, std::future<std::unique_ptr<QLockFile>> lock)
        : arguments_(std::move(arguments)), instance_(std::move(lock)) {}
    ~ProgramHost() override { Exit(); }

    void InitRelayLock() override { DSXPluginManager::InitRelayLock(); }
    bool IsSecondInstance() override { return !instance_.Acquire(); }
    void ActivateRunningInstance() override {
        if (!SingleInstance::ActivateRunning())
            sitebase::Log("korvia --> another viewer holds the data root but does not answer", sitebase::MISC);
    }
    void LoadLanguage() override { App().ViewerLanguageID = 1033; }
    CommandLineInfo ParseCommandLine() override {
        std::string word = ViewerText(kTextRebuildSwitch);
        CommandLineInfo info = app::ParseCommandLine(arguments_, word.empty() ? "rebuild" : word);
        if (info.embedding || info.automation) automated_ = true;
        return info;
    }
    void LoadSettings() override {
        app::LoadSettings(Settings());
        const ViewerSettings& s = Settings();
        std::string install = s.InstallDir;
        while (install.size() > 1 && (install.back() == '/' || install.back() == '\\')) install.pop_back();
        App().InstallDir = install;
        App().ImageStorageDir = s.StorageDir;
        App().DisplayGamma = s.Gamma;
        App().PerformanceLogging = s.PerformanceLogging;
        App().OverlayFontFace = s.Font;
    }
    // The key is written and synced to the disk on a thread: no one at the start waits for it.
    void StoreProcessId() override {
        pidStored_ = std::async(std::launch::async, [] { SetProcessIdValue(static_cast<std::uint32_t>(getpid())); });
    }
    bool CreateMainFrame(bool showSplash) override {
        if (!automated_) DeferRatioStart();
        frame_ = std::make_unique<MainFrame>(sitebase::GetRegLocalMachineInt("Disable Hanging Protocol Server", 1) == 0);
        frame_->ParseProfilesAhead(!automated_);
        // what the program plugs into the series views, in one place
        WireViews(*frame_);
        WireVolume(*frame_);
        WireOverlays(*frame_);
        instance_.Listen([this] { frame_->ActivateFromSecondStart(); });
        frame_->StartEventWatchers();
        if (showSplash) frame_->ShowSplash();
        return true;
    }
    void CreateDataSourceManager() override {
        dsx_ = std::make_unique<DSXPluginManager>();
        SetDSXPluginManager(dsx_.get());
    }
    // The shell command is "nothing": files named on the command line open no document at
    // start-up (the automation interface registers itself with the session). Nothing here fails.
    bool ProcessShellCommand(const CommandLineInfo& info) override {
        for (const std::string& file : info.files)
            sitebase::Log("korvia --> start-up opens no document for \"" + file + "\"", sitebase::MISC);
        return true;
    }
    // The screens come from the display server as they are: every screen layout asks Qt for
    // them, and X11 always offers the multi-screen calls.
    void InitScreens() override {
        const QList<QScreen*> screens = QGuiApplication::screens();
        sitebase::Log("korvia --> " + std::to_string(screens.size()) + " screen(s)", sitebase::MISC);
    }
    void RebuildStudyIndex() override {
        RebuildIndexFromStore(index_);
        if (auto event = platform::NamedEvent::Create("RebuildDatabaseEvent", platform::EventReset::Auto))
            event->Pulse();
    }
    bool OpenDatabase() override {
        sitebase::EnsureDefaultDataSource();
        database_ = sitebase::OpenDatabase();
        if (!database_) return false;
        if (!studyindex::EnsureStudyIndexSchema(*database_)) {
            sitebase::CloseDatabase(database_);
            database_ = nullptr;
            return false;
        }
        App().StudyIndexDatabase = database_;
        App().DatabaseIsSQLServer = sitebase::IsSQLDBase(database_) != 0;
        return true;
    }
    void ShowMessage(const std::string& text) override {
        if (QApplication::instance()) QMessageBox::critical(nullptr, "Korvia", QString::fromStdString(text));
        sitebase::Log("korvia --> " + text, sitebase::MISC);
    }
    std::string Text(unsigned id) override { return ViewerText(id); }
    bool LoadMenus() override {
        // Only the exit rule acts at start-up; the other flags wait for the first login.
        flags_ = ReadLimitedReviewFlags();
        frame_->SetStudyManagerHidden(flags_.limitedReview && flags_.hideStudyManager);
        Menu limitedDocument = LoadMenuResource(kMenuLimitedDocument);
        Menu limitedFrame = LoadMenuResource(kMenuLimitedFrame);
        if (flags_.limitedReview && flags_.exitDisabled)
            for (Menu* m : {&limitedDocument, &limitedFrame})
                if (!m->items.empty() && m->items[0].popup) RemoveMenuCommandFrom(*m->items[0].popup, ids::kExit);
        Menu document = LoadMenuResource(kMenuDocument);
        Menu frame = LoadMenuResource(kMenuFrame);
        const std::string appearance = ViewerText(kTextAppearanceMenu);
        for (Menu* m : {&document, &frame}) EnableTopLevelByTextNoCase(*m, appearance, !flags_.configured);
        if (limitedDocument.items.empty() || document.items.empty()) return false;
        frame_->SetMenus(frame, limitedFrame, document, limitedDocument, flags_.limitedReview);
        return true;
    }
    void ApplyProfileServerRule() override {
        if (sitebase::GetRegLocalMachineInt("Disable Profile Server", 1) != 0) return;
        if (sitebase::GetRegLocalMachineStr("Profile Server", 1).empty()) return;
        frame_->RemoveTopLevelMenu(ViewerText(kTextAppearanceMenu));
    }
    void LoadDataSources() override {
        dsx_->SetFolder(DataSourcePluginFolder(App().InstallDir));
        if (!dsx_->LoadPlugins())
            sitebase::Log("korvia --> no data-source plug-in in " + dsx_->GetFolder(), sitebase::MISC);
        for (int i = 0; i < dsx_->GetCount(); ++i) {
            std::unique_ptr<DSXConfigManager> config(dsx_->GetFactory(i) ? dsx_->GetFactory(i)->CreateDSXConfigManager() : nullptr);
            sitebase::Log("korvia --> data source \"" + (config ? config->GetName() : dsx_->GetInfo(i).identifier) +
                              "\" from " + dsx_->GetInfo(i).path,
                          sitebase::MISC);
        }
    }
    void LoadAnalysisPrograms() override {
        const int listed = app::LoadAnalysisPrograms();
        sitebase::Log("korvia --> " + std::to_string(listed) + " analysis program entries from " +
                          JoinInstallPath(App().InstallDir, "Plugins"),
                      sitebase::MISC);
    }
    void StepSplash(int amount) override { frame_->StepSplash(amount); }
    bool InitDICOMLibrary() override {
        // The toolkit's data files lie in the install's share folder on Linux.
        std::string folder = (platform::ShareDir() / "dicora").string();
        std::string dictionary = JoinInstallPath(folder, "dicora3.dct");
        library_ = std::make_unique<objects::CDICOMLibrary>(dictionary.c_str());
        if (!library_->Initialize(folder.c_str(), Settings().AETitle.c_str())) return false;
        SetProgramDICOMLibrary(library_.get());
        return true;
    }
    void Load3DPlugins() override {
        // The plug-in and its trial renderer on the main window: the volume views know from then on
        // whether 3-D may be offered. With a login to come, the plug-in is loaded while the login
        // dialog waits (LoadWhileTyping); a view that asks before then loads it at once.
        threeD_ = std::make_unique<Ckv3DPluginManager>(
            [this] { return frame_ ? static_cast<std::uintptr_t>(frame_->winId()) : std::uintptr_t{0}; });
        threeD_->SetFolder(JoinInstallPath(App().InstallDir, "lib"));
        SetThreeDPluginManager(threeD_.get());
        if (automated_) Try3DPlugin();
    }
    void Try3DPlugin() {
        if (!threeD_ || threeD_->Tried()) return;
        threeD_->LoadPlugins();
        sitebase::Log("korvia --> 3-D plug-in status " + std::to_string(threeD_->GetStatus()), sitebase::MISC);
    }
    // What the start leaves for the time the user types into the login dialog: the index's query
    // of the study list, opened with the study manager, is opened anew if its key has changed
    // since (the login takes it while it is young, and it is let go once too old to be taken);
    // the ratio's plug-in starts; the tool bars are made meanwhile. The 3-D plug-in waits until
    // the frame has been on the screen a while: its load and trial would take the processors
    // that the list read ahead and the first study's images need, and until a volume view asks
    // (which tries it at once) no one waits for it.
    void LoadWhileTyping() {
        frame_->OpenStudyListAhead();
        QTimer::singleShot(std::chrono::milliseconds(studies::StudyManager::kOpenedAheadMs + 100), frame_.get(),
                           [frame = frame_.get()] { frame->DropStaleStudyListAhead(); });
        StartRatioOnThread();
        frame_->MakeDeferredToolBars();
        if (threeD_)
            AfterExposed::Once([frame = frame_.get()](QWindow* window) { return window == frame->windowHandle(); },
                               [frame = frame_.get(), threeD = threeD_.get()] {
                                   QTimer::singleShot(kThreeDTrialAfterFrameMs, frame, [threeD] {
                                       // on a thread of its own: here no other load waits for it
                                       threeD->LoadPluginsInBackground([](std::int32_t status) {
                                           sitebase::Log("korvia --> 3-D plug-in status " + std::to_string(status),
                                                         sitebase::MISC);
                                       });
                                   });
                               },
                               frame_.get());
    }
    static constexpr std::chrono::milliseconds kThreeDTrialAfterFrameMs{2000};
    void DetectPaletteDisplay() override {}  // no palette displays under X11/Wayland
    void PassDICOMLibraryToPlugins() override {
        for (int i = 0; i < dsx_->GetCount(); ++i) {
            try {
                if (DSXObjectFactory* factory = dsx_->GetFactory(i)) factory->SetDICOMLibrary(library_.get());
            } catch (const KorviaException& e) {
                sitebase::Log("Rirodoz Ododuzi System::InitInstance --> " + e.GetMessage(), sitebase::MISC);
                break;
            }
        }
    }
    bool CreateStudyManager() override {
        if (!frame_->CreateStudyManager()) return false;
        // The list the login will show is the longest wait of the start: its query opens as soon
        // as the study manager can ask it, behind the rest of the start and the login dialog.
        if (!automated_) frame_->OpenStudyListAhead();
        return true;
    }
    bool CreateProfileManagers() override { return frame_->CreateProfileManagers(); }
    bool BuildToolBars() override {
        if (automated_) return frame_->CreateToolBars();
        // The login that follows shows the frame with the bars of the user's profile.
        frame_->DeferToolBars();
        return true;
    }
    void InstallProfileMenu() override { frame_->InstallProfileMenu(); }
    void RecalcLayout() override { frame_->RecalcLayout(); }
    void InitAuditLog() override { korvia::viewer::app::InitAuditLog(); }
    void MarkFrameStarted() override {
        frame_->MarkStarted();
        // The session (login, inactivity lock, logout) and the automation interface start with
        // the finished frame.
        frame_->finalClosed = [] { QCoreApplication::quit(); };
        FrameSessionParts parts;
        parts.automationSocket = DefaultAutomationSocketPath();
        parts.startedForAutomation = automated_;
        std::string error;
        if (!frame_->StartSession(std::move(parts), &error))
            sitebase::Log("korvia --> no automation interface: " + error, sitebase::MISC);
    }
    void SendLoginRequest() override {
        // start-up work the login does not wait for is done while the user types
        AfterExposed whileTyping([](QWindow* window) { return window == QGuiApplication::modalWindow(); },
                                 [this] { LoadWhileTyping(); });
        frame_->HandleMessage({0, ids::kLoginRequest, 0, 0});
    }

    MainFrame* Frame() { return frame_.get(); }

private:
    void Exit() {
        if (threeD_) (void)threeD_->Tried();  // a trial still running is over before the frame goes
        if (pidStored_.valid()) {
            pidStored_.wait();
            SetProcessIdValue(0);
        }
        frame_.reset();
        SetThreeDPluginManager(nullptr);
        threeD_.reset();
        DropAuditLog();
        SetDSXPluginManager(nullptr);
        dsx_.reset();
        App().StudyIndexDatabase = nullptr;
        if (database_) sitebase::CloseDatabase(database_);
        database_ = nullptr;
        DSXPluginManager::DeleteRelayLock();
        SetProgramDICOMLibrary(nullptr);
        library_.reset();
    }

    std::vector<std::string> arguments_;
    // What the viewer's study index writers share (the rebuild, the imports, the scrapbook and
    // MPR series through the installed one); before the frame, so that it outlives every writer.
    studyindex::IndexContext index_;
    studyindex::ProgramIndexContext installedIndex_{index_};
    SingleInstance instance_;
    std::unique_ptr<MainFrame> frame_;
    std::unique_ptr<DSXPluginManager> dsx_;
    std::unique_ptr<Ckv3DPluginManager> threeD_;
    std::unique_ptr<objects::CDICOMLibrary> library_;
    sitebase::CDatabase* database_ = nullptr;
    LimitedReviewFlags flags_;
    std::future<void> pidStored_;
    bool automated_ = false;
};

}  // namespace

// "--startup-time" (for the start-up bench): one line on standard output once the main window
// is first exposed on the screen.
class StartupTimeLine : public QObject {
public:
    explicit StartupTimeLine(std::chrono::steady_clock::time_point start) : start_(start) {}
    void Tell() {
        if (told_) return;
        told_ = true;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
        std::printf("korvia: main window shown %lld ms after main\n", static_cast<long long>(ms.count()));
        std::fflush(stdout);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWindow*>(watched);
        if (event->type() == QEvent::Expose && window && window->isExposed()) Tell();
        return false;
    }

private:
    std::chrono::steady_clock::time_point start_;
    bool told_ = false;
};

int main(int argc, char** argv) {
    if (korvia::platform::RefuseWithoutDisplay("korvia")) return korvia::platform::kNoDisplayExitCode;
    korvia::platform::QuitOnStopSignals();  // first: the threads started from here leave the signals to it
    const auto start = std::chrono::steady_clock::now();
    // one viewer per data root: its lock is taken while Qt starts
    auto lock = SingleInstance::TryLockAhead();
    QApplication application(argc, argv);
    application.setApplicationName("Korvia");
    // Images drawn off screen (exports, copies) get their overlay text through Qt's painter.
    korvia::viewer::InstallBitmapPainter();
    // Dialogs are shown wide enough for their whole title.
    korvia::viewer::kit::qt::InstallTitleFitter();
    // Enciphered names are read with the cipher whose password the user sets (command 6373).
    korvia::viewer::app::InstallApplicationCipher();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    ProgramHost host(arguments, std::move(lock));
    StartupState state;
    if (!InitInstance(host, state)) return state.primaryInstance ? 1 : 0;
    StartupTimeLine timeLine(start);
    if (std::find(arguments.begin(), arguments.end(), "--startup-time") != arguments.end() && host.Frame()) {
        if (QWindow* window = host.Frame()->windowHandle()) {
            window->installEventFilter(&timeLine);
            if (window->isExposed()) timeLine.Tell();
        }
    }
    // A stop asked during the start ended the dialogs' loops then, not the one that starts now.
    if (korvia::platform::QuitAsked()) korvia::platform::QuitApplication();
    return application.exec();
}
