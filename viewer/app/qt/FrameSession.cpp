#include "FrameSession.h"
#include "WireView.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>

#include <cstdlib>
#include <filesystem>

#include "Desktop.h"
#include "LockedDialog.h"
#include "LoginOptionsForm.h"
#include "MainFrame.h"
#include "WireStudyManager.h"
#include "WireFiles.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/QtStopSignals.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/ProcessControl.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/viewer/app/Utilities.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/FrameBus.h"
#include "korvia/viewer/login/LoginOptions.h"
#include "korvia/viewer/app/Arrivals.h"
#include "korvia/viewer/studies/StudyManager.h"
#include "korvia/viewer/view/window/StudyInterfaceLibrary.h"

namespace korvia::viewer::app {

namespace {

// A data-source plug-in's event handler asked before the viewer exits.
class PluginExitParty : public ExitParty {
public:
    explicit PluginExitParty(DSXEventHandler* handler) : handler_(handler) {}
    bool CanExit(bool forced) override { return handler_->CanExit(forced ? 1 : 0) != 0; }

private:
    std::unique_ptr<DSXEventHandler> handler_;
};

// The send-queue monitor and the DICOM dump, the companions the lock hides and the logout ends.
constexpr const char* kJobBoardWindow = "Korvia Network Queue";
constexpr const char* kDicomDumpProgram = "TagInspector";
constexpr const char* kDicomDumpWindow = "Korvia DICOM Dump";  // its title begins so, with or without a file

// True when a running DICOM dump of this desktop was ended (another session's stays).
bool EndDicomDump() {
    unsigned long pid = 0;
    if (!FindProcessByName(kDicomDumpProgram, pid, SharesThisDesktop) || pid == 0) return false;
    sitebase::KillProcess(static_cast<pid_t>(pid));
    return true;
}

// The data-source plug-ins hear who works now (empty after a logout).
void PassUserNameToPlugins(const std::string& user) {
    if (DSXPluginManager* plugins = GetDSXPluginManager())
        for (int i = 0; i < plugins->GetCount(); ++i) plugins->SetUserName(i, user);
}

std::vector<login::LoginSourceRow> LoginTableRows() {
    std::vector<login::LoginSourceRow> rows;
    login::CLoginSourceSet table(App().StudyIndexDatabase);
    if (auto entries = table.Rows())
        for (const login::LoginSourceEntry& e : *entries) rows.push_back(e.row);
    return rows;
}

// The login's own messages and wait cursor when no settings table is at hand.
class FrameLoginUi : public login::LoginUi {
public:
    FrameLoginUi(QWidget* parent, std::function<login::LoginOptionsModel::Hooks()> hooks)
        : parent_(parent), hooks_(std::move(hooks)) {}
    void ShowError(const std::string& text) override {
        QMessageBox::warning(parent_, "Korvia", QString::fromStdString(text));
    }
    void ShowException(const KorviaException& e, const std::string& context) override {
        sitebase::Log(context + " --> " + e.GetMessage(), sitebase::MISC);
        QMessageBox::warning(parent_, "Korvia", QString::fromStdString(e.GetMessage()));
    }
    void ShowLoginSettings() override {
        login::CLoginSourceSet table(App().StudyIndexDatabase);
        login::LoginOptionsForm::Parts parts;
        parts.table = &table;
        if (hooks_) parts.hooks = hooks_();
        login::CLoginSettingsDlg dialog(std::move(parts), parent_);
        dialog.exec();
    }
    void SetWaitCursor(bool on) override {
        if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
        else QApplication::restoreOverrideCursor();
    }

private:
    QWidget* parent_;
    std::function<login::LoginOptionsModel::Hooks()> hooks_;
};

}  // namespace

CFrameSessionHost::CFrameSessionHost(MainFrame& frame, FrameSessionParts parts)
    : frame_(frame), services_(frame), parts_(std::move(parts)), manager_(parts_.manager),
      sweep_(&frame, CWindowSweep::Hooks{
                         [&frame] { return frame.SeriesWindowWidgets(); },
                         [&frame](QWidget* window) { frame.ForceCloseSeriesWindow(window); },
                         [] { return FindShownWindowProcess(kJobBoardWindow).has_value(); },
                         ToggleJobBoard,
                         EndDicomDump,
                         [] { return HideShownWindowsTitled(kDicomDumpWindow); },
                         ShowHiddenWindow,
                         DesktopWindowExists,
                     }),
      document_(*this, [](const std::string& line) { sitebase::Log(line, sitebase::MISC); }) {
    if (!manager_) {
        loginUi_ = std::make_unique<FrameLoginUi>(&frame, [this] { return LoginOptionsHooks(); });
        login::LoginServices services;
        services.ui = loginUi_.get();
        services.audit = &ProgramLoginAudit();
        services.loginSources = LoginTableRows;
        ownManager_ = std::make_unique<login::CLoginManager>(std::move(services));
        manager_ = ownManager_.get();
    }
    login::LockDialogRunner* lock = parts_.lockDialog;
    if (!lock) {
        ownLock_ = std::make_unique<login::QtLockDialogRunner>();
        lock = ownLock_.get();
    }
    if (!parts_.idleSeconds) qApp->installEventFilter(&clock_);
    loginTimer_.setInterval(1000);
    sweepTimer_.setInterval(50);
    QObject::connect(&loginTimer_, &QTimer::timeout, &callTarget_, [this] { Tick(kTimerLogin); });
    QObject::connect(&sweepTimer_, &QTimer::timeout, &callTarget_, [this] { Tick(kTimerSweep); });
    session_ = std::make_unique<CFrameSession>(*manager_, side_, *lock, Outlet(),
                                               SessionOptions{parts_.startedForAutomation}, &ProgramLoginAudit());
    if (parts_.startedForAutomation) document_.ClearFirstShow();
    other = [this](const std::string& method, const std::vector<std::string>& args, std::string&) {
        return OpenStudyByKeys(method, args);
    };
    session_->ReloadLoginTimeout();
}

CFrameSessionHost::~CFrameSessionHost() {
    StopAutomation();
    if (!parts_.idleSeconds) qApp->removeEventFilter(&clock_);
    loginTimer_.stop();
    sweepTimer_.stop();
}

login::LoginOptionsModel::Hooks CFrameSessionHost::LoginOptionsHooks() {
    login::LoginOptionsModel::Hooks hooks;
    hooks.reinitAudit = [] { InitAuditLog(); };
    // A changed timeout counts from now, not from the next start.
    hooks.reloadLoginTimeout = [this] { session_->ReloadLoginTimeout(); };
    return hooks;
}

SessionOutlet CFrameSessionHost::Outlet() {
    SessionOutlet out;
    out.post = [](unsigned message, int w, int l) { PostToFrame(message, static_cast<std::uintptr_t>(w), l); };
    out.setTimer = [this](int id, int ms) {
        QTimer& timer = id == kTimerSweep ? sweepTimer_ : loginTimer_;
        timer.start(ms);
        return true;
    };
    out.killTimer = [this](int id) { (id == kTimerSweep ? sweepTimer_ : loginTimer_).stop(); };
    out.idleSeconds = parts_.idleSeconds ? parts_.idleSeconds : std::function<std::uint64_t()>([this] {
        return clock_.IdleSeconds();
    });
    out.text = [](unsigned id) { return ViewerText(id); };
    out.askYesNo = [this](const std::string& text) { return frame_.AskYesNo(text, "Korvia"); };
    out.message = [this](const std::string& text) { frame_.ShowMessage(text, "Korvia"); };
    out.waitCursor = [](bool on) {
        if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
        else QApplication::restoreOverrideCursor();
    };
    out.exitParties = [] {
        std::vector<std::unique_ptr<ExitParty>> parties;
        if (DSXPluginManager* plugins = GetDSXPluginManager())
            for (int i = 0; i < plugins->GetCount(); ++i)
                if (DSXObjectFactory* factory = plugins->GetFactory(i))
                    if (DSXEventHandler* handler = factory->CreateDSXEventHandler())
                        parties.push_back(std::make_unique<PluginExitParty>(handler));
        return parties;
    };
    // The site's HIS/RIS library agrees (or there is none: -1).
    out.hisRisCanExit = [] { return view::window::SiteStudyInterface().CanExit() != 0; };
    // The login plug-in's dialog, while it runs: a close of the viewer closes it first.
    out.loginDialogOpen = [this] { return manager_->LoginDialogWindow() != nullptr; };
    out.closeLoginDialog = [this] {
        if (auto* dialog = static_cast<QWidget*>(manager_->LoginDialogWindow())) dialog->close();
    };
    out.stopAsked = [] { return platform::QuitAsked().load(); };
    out.saveProfile = [this] { frame_.SaveProfileAtLogout(); };
    out.automaticLogin = [this] {
        return login::CLoginManager::IsLoginBypassedWhenAutomated() &&
               manager_->LoginWithoutPassword(login::CLoginManager::kAutomationUser);
    };
    return out;
}

int CFrameSessionHost::Handle(unsigned message, int w, int l) {
    // The lock an automation client asked for may be ended by a client's unlock; a lock that
    // runs already keeps what it was.
    const bool automationLock = message == kMsgLock && w == 1 && !session_->IsLocked();
    if (automationLock) automationLock_ = true;
    const int result = session_->Handle(message, w, l);
    if (automationLock) automationLock_ = false;
    return result;
}

// ---- the automation server

bool CFrameSessionHost::StartAutomation(std::string* error) {
    if (parts_.automationSocket.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(parts_.automationSocket).parent_path(), ec);
    {
        std::lock_guard lock(gate_->mutex);
        gate_->open = true;
    }
    return server_.Start(
        parts_.automationSocket,
        [this](const std::string& method, const std::vector<std::string>& args, std::string& result) {
            return Marshal(method, args, result);
        },
        error);
}

void CFrameSessionHost::StopAutomation() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->open = false;
    }
    gate_->changed.notify_all();
    // A call waiting for the frame has answered FALSE by now, so the server's thread ends.
    server_.Stop();
}

bool CFrameSessionHost::Marshal(const std::string& method, const std::vector<std::string>& args,
                                std::string& result) {
    // Runs on the server's thread: the call itself runs on the user-interface thread, and the
    // wait ends early when the frame stops taking calls (it is closing).
    struct Answer {
        bool done = false, value = false;
        std::string text;
    };
    auto answer = std::make_shared<Answer>();
    std::shared_ptr<Gate> gate = gate_;
    {
        std::lock_guard lock(gate->mutex);
        if (!gate->open) return false;
        QMetaObject::invokeMethod(
            &callTarget_,
            [this, gate, answer, method, args] {
                {
                    std::lock_guard lock(gate->mutex);
                    if (!gate->open) return;
                }
                std::string text;
                bool value = false;
                try {
                    value = document_.Call(method, args, &text);
                } catch (const std::exception& e) {
                    sitebase::Log("Automation - " + method + " --> " + e.what(), sitebase::MISC);
                } catch (const KorviaException& e) {
                    sitebase::Log("Automation - " + method + " --> " + e.GetMessage(), sitebase::MISC);
                }
                {
                    std::lock_guard lock(gate->mutex);
                    answer->done = true;
                    answer->value = value;
                    answer->text = std::move(text);
                }
                gate->changed.notify_all();
            },
            Qt::QueuedConnection);
    }
    std::unique_lock lock(gate->mutex);
    ++waiting_;
    gate->changed.wait(lock, [&] { return answer->done || !gate->open; });
    --waiting_;
    if (!answer->done) return false;
    result = answer->text;
    return answer->value;
}

// ---- what the automation methods reach

bool CFrameSessionHost::CreateStudyManager() { return frame_.CreateStudyManager(); }

bool CFrameSessionHost::RequestLogin() {
    session_->RequestAutomaticLogin();
    return manager_->IsLoggedIn();
}

bool CFrameSessionHost::Post(unsigned message, int w, int l) {
    return PostToFrame(message, static_cast<std::uintptr_t>(w), l);
}

void CFrameSessionHost::EndLockDialogByAutomation() {
    if (parts_.endAutomationLock) {
        parts_.endAutomationLock();
        return;
    }
    if (auto* runner = dynamic_cast<login::QtLockDialogRunner*>(ownLock_.get()))
        if (auto* dialog = dynamic_cast<login::CLockedDlg*>(runner->Running())) dialog->EndAutomationLock();
}

bool CFrameSessionHost::SetForeground() {
    frame_.raise();
    frame_.activateWindow();
    return true;
}

void CFrameSessionHost::ShowMainWindow(long cmdShow, bool restorePlacement) {
    if (restorePlacement) {
        // The profile's placement: maximised when there is none or it was stored maximised.
        bool maximised = true;
        std::optional<QRect> placed = StoredPlacement(kPlacementFrame, &maximised);
        if (!placed || maximised) {
            frame_.showMaximized();
        } else {
            frame_.showNormal();
            frame_.setGeometry(*placed);
        }
        SetForeground();
        return;
    }
    switch (cmdShow) {
    case 0: frame_.hide(); break;
    case 2:
    case 6:
    case 7: frame_.showMinimized(); break;
    case 3: frame_.showMaximized(); break;
    default:
        if (frame_.isMinimized() || cmdShow == 1 || cmdShow == 9) frame_.showNormal();
        else frame_.show();
        break;
    }
    if (cmdShow != 0 && cmdShow != 7) SetForeground();
}

void CFrameSessionHost::ShowSearchWindow(long cmdShow) { frame_.ShowStudyManager(cmdShow != 0); }

void CFrameSessionHost::PositionMainWindow(int left, int top, int right, int bottom) {
    if (right <= left || bottom <= top) return;
    if (frame_.isMaximized() || frame_.isMinimized()) frame_.showNormal();
    frame_.setGeometry(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
}

bool CFrameSessionHost::CloseCurrentWindow() {
    QMdiArea* area = frame_.findChild<QMdiArea*>();
    QMdiSubWindow* active = area ? area->currentSubWindow() : nullptr;
    if (!active && area && !area->subWindowList().isEmpty()) active = area->subWindowList().last();
    if (!active) return false;
    const auto before = area->subWindowList().size();
    active->close();
    // A window that stays open (its user kept it) ends the close-all instead of looping on it.
    return area->subWindowList().size() < before || !active->isVisible();
}

bool CFrameSessionHost::SaveProfile() { return frame_.SaveProfile(); }

bool CFrameSessionHost::LoginWith(const std::string& kind, const std::string& source, const std::string& user,
                                  const std::string& credential, bool token) {
    auto plugin = parts_.openPlugin ? parts_.openPlugin() : nullptr;
    login::CLoginObjectFactory* factory = plugin ? plugin->Factory() : nullptr;
    if (!factory) return false;
    // The named source, else every source of that kind in the Login table until one accepts.
    std::vector<std::string> sources;
    if (!source.empty()) sources.push_back(source);
    else
        for (const login::LoginSourceRow& row : LoginTableRows())
            if (row.type == kind) sources.push_back(row.domainOrWebService);
    bool done = false;
    for (const std::string& place : sources) {
        login::CGateKeeper* keeper = kind == "DOMAIN" ? factory->CreateDomainGateKeeper(place, place)
                                                      : factory->CreateCaravelGateKeeper(place, place);
        if (!keeper) continue;
        if (token) {
            login::LoginToken given{korvia::login::kTokenText, reinterpret_cast<std::uintptr_t>(credential.c_str())};
            done = manager_->Login(user, given, keeper);
        } else {
            done = manager_->Login(user, credential, keeper);
        }
        factory->DestroyGateKeeper(keeper);
        if (done) break;
    }
    return done && session_->CompleteLogin();
}

namespace {
bool Flag(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10) != 0 || text == "TRUE" || text == "true"; }
}  // namespace

DSXObjectFactory* CFrameSessionHost::SourceById(const std::string& guid) {
    studies::StudyManager* studyManager = frame_.StudyManagerModel();
    if (!studyManager) return nullptr;
    for (int i = 0; i < studyManager->TabCount(); ++i)
        if (DSXObjectFactory* f = studyManager->GetTab(i).factory; f && f->GetIdentifier() == guid) return f;
    return nullptr;
}

bool CFrameSessionHost::FindStudies(DSXObjectFactory* factory, const StudyKeys& keys,
                                    std::vector<studies::DSXStudyRecord>& results) {
    studies::StudyManager* studyManager = frame_.StudyManagerModel();
    std::unique_ptr<DSXStudyRootQuery> query(factory->CreateDSXStudyRootQuery());
    if (!query || !studyManager) return false;
    StudyRootTags filter;
    filter.PatientID = keys.patientID;
    if (DicomWildcards()) filter.PatientID += "*";
    if (!keys.accessionNumber.empty()) filter.AccessionNumber = keys.accessionNumber + "*";
    filter.StudyInstanceUID = keys.studyUID;
    // The source's selected servers in their order; the first that finds anything ends the search.
    const int tab = studyManager->FindTab(factory);
    DSXDeviceCtrl* device = tab >= 0 ? studyManager->GetTab(tab).device.get() : nullptr;
    int server = device ? device->GetFirstSelected() : 1;
    bool found = false;
    while (server > 0 && !found) {
        StudyRootTags match = filter;
        match.DeviceID = server;
        int status = 0;
        if (query->Open(match, &status)) {
            StudyRootTags record;
            while (query->GetNext(record)) {
                record.DeviceID = server;
                record.Factory = factory;
                results.push_back(record);
                found = true;
                record = StudyRootTags{};
            }
        }
        server = device ? device->GetNextSelected() : 0;
    }
    return true;
}

bool CFrameSessionHost::HandOver(const std::vector<studies::DSXStudyRecord>& records, bool addToWindow,
                                 bool closeCurrent, const StudyOpenLayout& layout, const studies::LoadOptions& options,
                                 bool markReplaced, bool laterArePriors) {
    studies::StudyManager* studyManager = frame_.StudyManagerModel();
    if (!studyManager || records.empty()) return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool loaded = studyManager->LoadStudies(records, nullptr, addToWindow, closeCurrent, false, false, &options,
                                                  markReplaced, laterArePriors);
    QApplication::restoreOverrideCursor();
    if (!loaded) return false;
    frame_.ApplyStudyLayout(layout);
    // The HIS/RIS library hears which patient and study were opened, and by whom.
    if (studies::StudyInterfaceLibrary* his = studyManager->studyInterface) {
        studies::StudyInfo info;
        info.window = frame_.Handle();
        info.patientID = records.front().PatientID;
        info.accessionNumber = records.front().AccessionNumber;
        info.username = manager_->GetUserName();
        his->OnStudyOpen(info);
    }
    return true;
}

bool CFrameSessionHost::OpenStudyByKeys(const std::string& method, const std::vector<std::string>& args) {
    const bool second = method == "oleOpenStudy2", third = method == "oleOpenStudy3";
    if (method != "oleOpenStudy" && !second && !third) return OpenStudyList(method, args);
    if (!frame_.CreateStudyManager()) return false;
    if (!manager_->IsLoggedIn() && !RequestLogin()) return false;
    studies::StudyManager* studyManager = frame_.StudyManagerModel();
    if (!studyManager) return false;
    // PatientID, AccessionNo[, StudyInstanceUID], CloseCurrentWindow, AddToWindow, four layout
    // numbers, two automatic-format flags[, ImageSource].
    const std::size_t at = third ? 3 : 2;
    const std::string source = method == "oleOpenStudy" ? std::string(kLocalDatabaseSource) : args.back();
    DSXObjectFactory* factory = SourceById(source);
    if (!factory) return false;
    // The study UID counts only when neither of the other keys is given.
    const std::optional<StudyKeys> keys = ChooseStudyKeys(args[0], args[1], third ? args[2] : std::string());
    if (!keys) return false;
    std::vector<studies::DSXStudyRecord> found;
    if (!FindStudies(factory, *keys, found) || found.empty()) return false;
    studies::LoadOptions options;
    options.useHangingProtocols = studyManager->hangingProtocols;
    options.numberOfPriors = studyManager->hangingProtocols ? studyManager->numberOfPriors : 0;
    if (options.useHangingProtocols) options.applyPriors = true;
    auto number = [&](std::size_t i) { return static_cast<int>(std::strtol(args[i].c_str(), nullptr, 10)); };
    const StudyOpenLayout layout{number(at + 2), number(at + 3), number(at + 4), number(at + 5),
                                 Flag(args[at + 6]) ? 1 : 0, Flag(args[at + 7]) ? 1 : 0};
    return HandOver(found, Flag(args[at + 1]), Flag(args[at]), layout, options, false, false);
}

namespace {
// A failed list method's log lines, as the administrator reads them.
void LogListFailure(const std::string& method, const std::string& message, const std::string& detail) {
    sitebase::Log("KorviaException: " + message + "\nDetails: " + detail +
                      "\nCaught In: CMedicalImagingSystemDoc::" + method + "\n",
                  sitebase::MISC);
}
}  // namespace

void CFrameSessionHost::LogListXml(const XmlDocPtr& document, const char* file) {
    std::string folder;
    if (LogXml(document, file, &folder) == XmlLogResult::MissingFolder)
        frame_.ShowMessage("Failed to log XML file.  Log directory does not exist.\n\nLog dir = " + folder +
                               "\nLog file = " + file,
                           "Korvia");
}

bool CFrameSessionHost::OpenStudyList(const std::string& method, const std::vector<std::string>& args) {
    const bool fourth = method == "oleOpenStudy4";
    if (!fourth && method != "oleOpenStudy5") return false;
    if (!frame_.CreateStudyManager()) return false;
    if (!manager_->IsLoggedIn() && !RequestLogin()) return false;
    studies::StudyManager* studyManager = frame_.StudyManagerModel();
    if (!studyManager) return false;
    const std::string context = "CMedicalImagingSystemDoc::" + std::string(fourth ? method : "BuildStudyInfoList");
    auto number = [&](std::size_t i) { return static_cast<int>(std::strtol(args[i].c_str(), nullptr, 10)); };
    try {
        // oleOpenStudy4: StudyInfoXML, CloseCurrentWindow, FindRelatedStudies, NumPriors,
        // ProtocolListXML. oleOpenStudy5: the list, four layout numbers, ShowStudyManager,
        // CloseCurWindow, FindRelatedStudies, NumPriors, ApplyHP, ProtocolListXML.
        const std::string& protocolText = args.back();
        studies::LoadOptions options;
        StudyOpenLayout layout;
        bool closeCurrent = false, hideManager = false;
        XmlDocPtr info, protocols;
        if (fourth) {
            options.useHangingProtocols = true;
            options.numberOfPriors = number(3);
            options.applyPriors = Flag(args[2]);
            closeCurrent = Flag(args[1]);
            info = ParseOutsideXml(args[0], kTextStudyInfoInvalid, context);
            LogListXml(info, kOpenStudyInfoLogFile);
            ValidateXml(info, OpenStudyInfoSchemaPath(), kTextStudyInfoInvalid, context);
            if (!protocolText.empty()) {
                protocols = ParseOutsideXml(protocolText, kTextProtocolListInvalid, context);
                LogListXml(protocols, kProtocolListLogFile);
                ValidateXml(protocols, ProtocolListSchemaPath(), kTextProtocolListInvalid, context);
            }
        } else {
            hideManager = !Flag(args[5]);
            frame_.ShowStudyManager(!hideManager);
            closeCurrent = Flag(args[6]);
            options.applyPriors = Flag(args[7]);
            options.numberOfPriors = number(8);
            const bool applyProtocols = Flag(args[9]);
            options.useHangingProtocols = applyProtocols;
            if (applyProtocols && !protocolText.empty()) {
                protocols = BuildXmlFromString(protocolText, ProtocolListSchemaPath(), kTextProtocolListInvalid,
                                               "CMedicalImagingSystemDoc::BuildXMLDomFromString");
                LogListXml(protocols, kProtocolListLogFile);
            }
            layout = ListLayout(applyProtocols, number(1), number(2), number(3), number(4));
            info = BuildXmlFromString(args[0], OpenStudyInfoSchemaPath(), kTextStudyInfoInvalid,
                                      "CMedicalImagingSystemDoc::BuildXMLDomFromString");
        }
        // Each study from the first of its sources that knows it, newest first; the first
        // record found is the study shown, the others come in as priors.
        const OpenStudyInfo list = ReadOpenStudyInfo(info, context);
        std::vector<studies::DSXStudyRecord> records;
        for (const AutomationStudy& study : list.studies) {
            const std::optional<StudyKeys> keys = ChooseStudyKeys(list.patientID, study.accessionNumber, study.studyUID);
            for (const std::string& guid : study.sources) {
                DSXObjectFactory* factory = SourceById(guid);
                if (!factory || !keys) continue;
                std::vector<studies::DSXStudyRecord> found;
                if (!FindStudies(factory, *keys, found)) throw OpenStudyError{kTextOpenFailed, context + " --> !FindStudies(...)"};
                if (found.empty()) continue;
                std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
                    return StudyComesFirst(a.StudyDate, a.StudyTime, b.StudyDate, b.StudyTime);
                });
                records.insert(records.end(), found.begin(), found.end());
                break;
            }
        }
        const std::string head = "CMedicalImagingSystemDoc::" + method + " --> ";
        if (records.empty()) throw OpenStudyError{kTextNoStudyFound, head + "vecStudyInfo.size() == 0"};
        // A checked list lays the window out by its own protocols instead of the server's.
        if (protocols) options.protocolList = protocolText;
        if (!HandOver(records, false, closeCurrent, layout, options, hideManager, true))
            throw OpenStudyError{kTextOpenFailed, head + "!LoadStudies(...)"};
        return true;
    } catch (const OpenStudyError& e) {
        LogListFailure(method, ViewerText(e.textId), e.detail);
    } catch (const std::exception& e) {
        LogListFailure(method, ViewerText(kTextOpenFailed), std::string("CMedicalImagingSystemDoc::") + method + " --> " + e.what());
    } catch (...) {
        LogListFailure(method, ViewerText(kTextOpenFailed), "Unknown");
    }
    return false;
}

// ---- what the session does to the frame

void CFrameSessionHost::FrameSide::ActivateFrame() {
    host_.frame_.raise();
    host_.frame_.activateWindow();
}

void CFrameSessionHost::FrameSide::UpdateOnLogin(const std::string& user) {
    MainFrame& frame = host_.frame_;
    host_.lastUser_ = user;
    // The administrator may have changed the restriction since the last login.
    frame.ApplyLimitedReview(ReadLimitedReviewFlags());
    frame.LoadProfileAtLogin(user);
    PassUserNameToPlugins(user);
    StudyManagerLoggedIn(frame, user);
    if (!frame.isVisible()) frame.ShowAsPlaced();
    frame.ShowStudyManager(true);
    frame.SetProtocolUser(user);
    if (HpManager* protocols = frame.ProtocolManager()) {
        studies::StudyManager* studyManager = frame.StudyManagerModel();
        protocols->SetUser(user, studyManager ? studyManager->protocolApplicator : nullptr);
    }
    OnUserChanged(frame, true);
}

void CFrameSessionHost::FrameSide::UpdateOnLogout() {
    host_.frame_.LoadProfileAtLogout(host_.lastUser_, host_.session_->IsClosing());
    PassUserNameToPlugins("");
    host_.frame_.hide();
    host_.frame_.DropStudyManager();
    if (HpManager* protocols = host_.frame_.ProtocolManager()) protocols->SetUser("", nullptr);
    OnUserChanged(host_.frame_, false);
}

bool CFrameSessionHost::FrameSide::ActiveSeriesWindowMayClose() {
    contracts::SeriesWindow* active = host_.frame_.GetActiveSeriesWindow();
    return !active || active->ConfirmClose();
}

void CFrameSessionHost::FrameSide::CloseApplication() { host_.frame_.CloseApplication(); }

}  // namespace korvia::viewer::app
