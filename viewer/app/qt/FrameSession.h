// The running frame's session: the login manager, the lock dialog, the idle clock, the two
// session timers and the window sweep around CFrameSession, and the automation server whose
// calls are carried over to the user-interface thread. Made by the frame once it has started.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "SessionWindows.h"
#include "korvia/viewer/app/Automation.h"
#include "korvia/viewer/app/AutomationChannel.h"
#include "korvia/viewer/app/OpenStudyXml.h"
#include "korvia/viewer/studies/StudyManager.h"
#include "korvia/viewer/app/Session.h"
#include "korvia/viewer/login/LoginManager.h"
#include "korvia/viewer/login/LoginOptions.h"
#include "korvia/viewer/login/WorkstationLock.h"

namespace korvia::viewer {
class CImage;
class CSeriesSettings;
class CImageAttributes;
}  // namespace korvia::viewer

namespace korvia::viewer::app {

class FrameServices;
class MainFrame;

struct FrameSessionParts {
    login::CLoginManager* manager = nullptr;        // null: the frame's own, over the login plug-in
    login::LockDialogRunner* lockDialog = nullptr;  // null: the lock dialog window
    std::function<void()> endAutomationLock;        // ends the caller's lock dialog with 1721
    login::LoginPluginOpener openPlugin = login::OpenLoginPlugin;  // for the automation logins
    std::function<std::uint64_t()> idleSeconds;     // null: the program's own input clock
    std::string automationSocket;                   // empty: no automation server
    bool startedForAutomation = false;
};

class CFrameSessionHost : public AutomationHost {
public:
    CFrameSessionHost(MainFrame& frame, FrameSessionParts parts);
    ~CFrameSessionHost() override;
    CFrameSessionHost(const CFrameSessionHost&) = delete;
    CFrameSessionHost& operator=(const CFrameSessionHost&) = delete;

    // Starts the automation server when a socket was given; false with the reason in error.
    bool StartAutomation(std::string* error = nullptr);
    // No automation call runs from here on: a call waiting for the frame answers FALSE.
    void StopAutomation();

    CFrameSession& Session() { return *session_; }
    login::CLoginManager& Manager() { return *manager_; }
    CAutomationDocument& Document() { return document_; }
    bool LoginTimerRunning() const { return loginTimer_.isActive(); }
    bool SweepTimerRunning() const { return sweepTimer_.isActive(); }
    // What the login options page and the login settings dialog call after their OK: the audit
    // client reconnects, the inactivity timer takes the new timeout at once.
    login::LoginOptionsModel::Hooks LoginOptionsHooks();
    // Calls of the automation server waiting for the user-interface thread.
    int WaitingCalls() const { return waiting_.load(); }
    // A session message of the frame's queue.
    int Handle(unsigned message, int w, int l);
    // One tick of a session timer, as its QTimer gives it.
    void Tick(int id) { session_->OnTimer(id); }

    // AutomationHost
    bool HasMainWindow() override { return true; }
    bool IsLocked() override { return session_->IsLocked(); }
    bool LockedByAutomation() override { return automationLock_; }
    bool CreateStudyManager() override;
    bool RequestLogin() override;
    bool IsLoggedIn() override { return manager_->IsLoggedIn(); }
    bool Post(unsigned message, int w, int l) override;
    void EndLockDialogByAutomation() override;
    bool SetForeground() override;
    void ShowMainWindow(long cmdShow, bool restorePlacement) override;
    void ShowSearchWindow(long cmdShow) override;
    void PositionMainWindow(int left, int top, int right, int bottom) override;
    bool CloseCurrentWindow() override;
    bool SaveProfile() override;
    bool LoginWith(const std::string& kind, const std::string& source, const std::string& user,
                   const std::string& credential, bool token) override;
    // The study lists and the export of marked images (WireAutomation.cpp).
    bool HasSource(const std::string& guid) override;
    std::optional<std::vector<int>> SelectedServers(const std::string& guid) override;
    std::optional<std::vector<StudyRootFields>> QueryStudies(const std::string& guid, int server,
                                                              const StudyRootFields& keys) override;
    int SelectServers(const std::string& guid, const std::vector<std::string>& names) override;
    bool DicomWildcards() override;
    bool OpenSearch(const std::string& guid, const std::string& patientId, const std::string& accession,
                    bool runQuery) override;
    std::optional<std::vector<MarkedImage>> MarkedImages() override;
    void RenderBitmap(const BitmapFile& file, int format) override;

private:
    // One marked image of the last export walk, in the display state it was marked in.
    struct MarkedTile {
        CImage* image;
        CSeriesSettings* settings;
        CImageAttributes* attributes;
        int seriesIndex, seriesCount, imageIndex, imageCount;  // what its overlay text counts
    };
    DSXDeviceCtrl* DeviceListOf(const std::string& guid);
    // What a call waiting on the server's thread and the user-interface thread share.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = true;
    };
    // What the session does to the frame and its windows.
    class FrameSide : public SessionFrame {
    public:
        explicit FrameSide(CFrameSessionHost& host) : host_(host) {}
        void ActivateFrame() override;
        void HideAllWindows() override { host_.sweep_.HideAllWindows(); }
        void RestoreAllWindows() override { host_.sweep_.RestoreAllWindows(); }
        bool CloseNextWindow() override { return host_.sweep_.CloseNextWindow(); }
        void StopCloseAllWindows() override { host_.sweep_.StopCloseAllWindows(); }
        void CreateStudyManager() override { host_.CreateStudyManager(); }
        void UpdateOnLogin(const std::string& user) override;
        void UpdateOnLogout() override;
        bool ActiveSeriesWindowMayClose() override;
        void CloseApplication() override;

    private:
        CFrameSessionHost& host_;
    };
    // oleOpenStudy, oleOpenStudy2 and oleOpenStudy3; the list methods go to OpenStudyList.
    bool OpenStudyByKeys(const std::string& method, const std::vector<std::string>& args);
    // oleOpenStudy4 and oleOpenStudy5: the studies of an XML list.
    bool OpenStudyList(const std::string& method, const std::vector<std::string>& args);
    DSXObjectFactory* SourceById(const std::string& guid);
    // Appends one source's studies for the keys; false when the source makes no study query.
    bool FindStudies(DSXObjectFactory* factory, const StudyKeys& keys, std::vector<studies::DSXStudyRecord>& results);
    // The records to the study manager's loader, then the layout and the HIS/RIS notice.
    bool HandOver(const std::vector<studies::DSXStudyRecord>& records, bool addToWindow, bool closeCurrent,
                  const StudyOpenLayout& layout, const studies::LoadOptions& options, bool markReplaced,
                  bool laterArePriors);
    void LogListXml(const XmlDocPtr& document, const char* file);
    bool Marshal(const std::string& method, const std::vector<std::string>& args, std::string& result);
    SessionOutlet Outlet();

    MainFrame& frame_;
    FrameServices& services_;  // the same frame, as the study lists reach it (WireAutomation.cpp)
    FrameSessionParts parts_;
    std::unique_ptr<login::LoginUi> loginUi_;
    std::unique_ptr<login::CLoginManager> ownManager_;
    login::CLoginManager* manager_;
    std::unique_ptr<login::LockDialogRunner> ownLock_;
    CInputClock clock_;
    CWindowSweep sweep_;
    FrameSide side_{*this};
    QTimer loginTimer_, sweepTimer_;
    std::unique_ptr<CFrameSession> session_;
    CAutomationDocument document_;
    bool automationLock_ = false;
    std::string lastUser_;  // whose profile the logout puts away
    std::vector<MarkedTile> marked_;
    // Queued calls go to this object: once it is gone, Qt drops what is still queued for it.
    QObject callTarget_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::atomic<int> waiting_{0};
    CAutomationServer server_;
};

}  // namespace korvia::viewer::app
