#include "FrameSession.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>

#include <cstdlib>
#include <filesystem>

#include "LockedDialog.h"
#include "LoginOptionsForm.h"
#include "MainFrame.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/FrameBus.h"
#include "korvia/viewer/login/LoginOptions.h"
#include "korvia/viewer/app/Arrivals.h"
#include "korvia/viewer/studies/StudyManager.h"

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
    explicit FrameLoginUi(QWidget* parent) : parent_(parent) {}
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
        login::CLoginSettingsDlg dialog(std::move(parts), parent_);
        dialog.exec();
    }
    void SetWaitCursor(bool on) override {
        if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
        else QApplication::restoreOverrideCursor();
    }

private:
    QWidget* parent_;
};

}  // namespace

CFrameSessionHost::CFrameSessionHost(MainFrame& frame, FrameSessionParts parts)
    : frame_(frame), parts_(std::move(parts)), manager_(parts_.manager),
      sweep_(&frame, CWindowSweep::Hooks{
                         [&frame] { return frame.SeriesWindowWidgets(); },
                         [&frame](QWidget* window) { frame.ForceCloseSeriesWindow(window); },
                         {},
                         {},
                         {},
                     }),
      document_(*this, [](const std::string& line) { sitebase::Log(line, sitebase::MISC); }) {
    if (!manager_) {
        loginUi_ = std::make_unique<FrameLoginUi>(&frame);
        login::LoginServices services;
        services.ui = loginUi_.get();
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
                                               SessionOptions{parts_.startedForAutomation});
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
    out.saveProfile = [this] { frame_.SaveProfile(); };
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
    QMdiSubWindow* active = area ? area->activeSubWindow() : nullptr;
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

bool CFrameSessionHost::OpenStudyByKeys(const std::string& method, const std::vector<std::string>& args) {
    const bool second = method == "oleOpenStudy2", third = method == "oleOpenStudy3";
    if (method != "oleOpenStudy" && !second && !third) return false;
    if (!frame_.CreateStudyManager()) return false;
    if (!manager_->IsLoggedIn() && !RequestLogin()) return false;
    studies::StudyManager* studyManager = frame_.StudyManagerModel();
    if (!studyManager) return false;
    // PatientID, AccessionNo[, StudyInstanceUID], CloseCurrentWindow, AddToWindow, four layout
    // numbers, two automatic-format flags[, ImageSource].
    const std::size_t at = third ? 3 : 2;
    const std::string source = method == "oleOpenStudy" ? std::string(kLocalDatabaseSource) : args.back();
    DSXObjectFactory* factory = nullptr;
    for (int i = 0; i < studyManager->TabCount() && !factory; ++i)
        if (DSXObjectFactory* f = studyManager->GetTab(i).factory; f && f->GetIdentifier() == source) factory = f;
    if (!factory) return false;
    std::string patient = args[0], accession = args[1], uid;
    // The study UID counts only when neither of the other keys is given.
    if (third && patient.empty() && accession.empty()) {
        if (args[2].empty()) return false;
        uid = args[2];
    }
    std::unique_ptr<DSXStudyRootQuery> query(factory->CreateDSXStudyRootQuery());
    if (!query) return false;
    StudyRootTags filter;
    filter.PatientID = patient;
    if (DicomWildcards()) filter.PatientID += "*";
    if (!accession.empty()) filter.AccessionNumber = accession + "*";
    filter.StudyInstanceUID = uid;
    // The source's selected servers in their order; the first that finds anything ends the search.
    const int tab = studyManager->FindTab(factory);
    DSXDeviceCtrl* device = tab >= 0 ? studyManager->GetTab(tab).device.get() : nullptr;
    int server = device ? device->GetFirstSelected() : 1;
    std::vector<studies::DSXStudyRecord> found;
    while (server > 0 && found.empty()) {
        StudyRootTags match = filter;
        match.DeviceID = server;
        int status = 0;
        if (query->Open(match, &status)) {
            StudyRootTags record;
            while (query->GetNext(record)) {
                record.DeviceID = server;
                record.Factory = factory;
                found.push_back(record);
                record = StudyRootTags{};
            }
        }
        server = device ? device->GetNextSelected() : 0;
    }
    if (found.empty()) return false;
    studies::LoadOptions options;
    options.useHangingProtocols = studyManager->hangingProtocols;
    options.numberOfPriors = studyManager->hangingProtocols ? studyManager->numberOfPriors : 0;
    if (options.useHangingProtocols) options.applyPriors = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool loaded = studyManager->LoadStudies(found, factory, Flag(args[at + 1]), Flag(args[at]), false, false, &options);
    QApplication::restoreOverrideCursor();
    return loaded;
}

// ---- what the session does to the frame

void CFrameSessionHost::FrameSide::ActivateFrame() {
    host_.frame_.raise();
    host_.frame_.activateWindow();
}

void CFrameSessionHost::FrameSide::UpdateOnLogin(const std::string& user) {
    MainFrame& frame = host_.frame_;
    host_.lastUser_ = user;
    frame.LoadProfileAtLogin(user);
    if (!frame.isVisible()) frame.ShowAsPlaced();
    frame.ShowStudyManager(true);
    if (HpManager* protocols = frame.ProtocolManager()) {
        studies::StudyManager* studyManager = frame.StudyManagerModel();
        protocols->SetUser(user, studyManager ? studyManager->protocolApplicator : nullptr);
    }
}

void CFrameSessionHost::FrameSide::UpdateOnLogout() {
    host_.frame_.LoadProfileAtLogout(host_.lastUser_, host_.session_->IsClosing());
    host_.frame_.hide();
    host_.frame_.DropStudyManager();
    if (HpManager* protocols = host_.frame_.ProtocolManager()) protocols->SetUser("", nullptr);
}

bool CFrameSessionHost::FrameSide::ActiveSeriesWindowMayClose() {
    contracts::SeriesWindow* active = host_.frame_.GetActiveSeriesWindow();
    return !active || active->ConfirmClose();
}

void CFrameSessionHost::FrameSide::CloseApplication() { host_.frame_.CloseApplication(); }

}  // namespace korvia::viewer::app
