// The frame's session: the inactivity lock, the login request, the logout with its window sweep
// and the orderly close. Everything goes through posted messages and two timers, so that every
// step runs from the message loop; the Qt layer gives it the loop, the timers and the windows.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/login/LoginManager.h"
#include "korvia/viewer/login/WorkstationLock.h"

namespace korvia::viewer::app {

// Private messages of the frame.
inline constexpr unsigned kMsgCloseRequest = 0x40F;
inline constexpr unsigned kMsgLoginRequest = 0x410;
inline constexpr unsigned kMsgLogoutRequest = 0x411;  // w 1: close afterwards; l 1: ask first
inline constexpr unsigned kMsgLogoutDone = 0x412;     // w 1: close
inline constexpr unsigned kMsgLock = 0xBD0;           // w 1: from automation

inline constexpr int kTimerLogin = 2;  // 1000 ms, the inactivity check
inline constexpr int kTimerSweep = 5;  // 50 ms, one window closed per tick at logout

inline constexpr unsigned kDefaultLoginTimeout = 600;
inline constexpr const char* kDefaultProfileUser = "Default";

// Texts of the session's questions.
inline constexpr unsigned kTextCloseByForce = 296;
inline constexpr unsigned kTextConfirmLogout = 297;  // holds %s for the user
inline constexpr unsigned kTextSaveAsDefaults = 874;

// One party asked before the viewer exits: a data-source plug-in's event handler (made for one
// question and dropped after it).
class ExitParty {
public:
    virtual ~ExitParty() = default;
    // false: the party refuses; forced tells it the viewer closes anyway.
    virtual bool CanExit(bool forced) = 0;
};

// What the session does to the frame and its windows.
class SessionFrame {
public:
    virtual ~SessionFrame() = default;
    virtual void ActivateFrame() = 0;
    virtual void HideAllWindows() = 0;
    virtual void RestoreAllWindows() = 0;
    // The logout sweep, one step per tick of timer 5; true while there is more to close.
    virtual bool CloseNextWindow() = 0;
    virtual void StopCloseAllWindows() = 0;  // forgets what the sweep closed
    virtual void CreateStudyManager() = 0;
    virtual void UpdateOnLogin(const std::string& user) = 0;
    virtual void UpdateOnLogout() = 0;
    // The active series window saves its key images and settles its groups; false stops the close.
    virtual bool ActiveSeriesWindowMayClose() = 0;
    virtual void CloseApplication() = 0;  // the final close: bars, handlers, watchers, window
};

// What the session needs of the program around it.
struct SessionOutlet {
    std::function<void(unsigned message, int w, int l)> post;
    std::function<bool(int id, int milliseconds)> setTimer;
    std::function<void(int id)> killTimer;
    std::function<std::uint64_t()> idleSeconds;  // of the user's whole desktop
    std::function<std::string(unsigned)> text;
    std::function<bool(const std::string&)> askYesNo;
    std::function<void(const std::string&)> message;
    std::function<void(bool on)> waitCursor;
    // The HIS/RIS interface library's answer; none: no library, it agrees.
    std::function<bool()> hisRisCanExit;
    // The event handlers of the loaded data-source plug-ins, in the plug-in manager's order.
    std::function<std::vector<std::unique_ptr<ExitParty>>()> exitParties;
    // The profile: saved at logout and on the default user's Yes; the skip keeps the default
    // profile as it is.
    std::function<void()> saveProfile;
    std::function<void()> skipDefaultProfileSave;
    // The application's side of a login (audit, profile, settings); throws KorviaException to refuse.
    std::function<void(const std::string& user)> updateOnLogin;
    std::function<void()> updateOnLogout;
    // The login plug-in's dialog: whether it is open, and a close sent to it.
    std::function<bool()> loginDialogOpen;
    std::function<void()> closeLoginDialog;
    // The login of an automation client's request without a dialog ("__auto", when the Admin
    // value allows it); none or false: the dialog.
    std::function<bool()> automaticLogin;
    // True once the program is asked to stop (SIGTERM): from then on each dialog's loop returns at
    // once, so the login stops showing its dialog and the program closes. None: never.
    std::function<bool()> stopAsked;
};

struct SessionOptions {
    bool automation = false;  // started for automation: no inactivity lock
};

class CFrameSession {
public:
    CFrameSession(login::CLoginManager& manager, SessionFrame& frame, login::LockDialogRunner& lockDialog,
                  SessionOutlet outlet, SessionOptions options = {}, login::LoginAudit* audit = nullptr);
    ~CFrameSession();
    CFrameSession(const CFrameSession&) = delete;
    CFrameSession& operator=(const CFrameSession&) = delete;

    // The two Admin values; a period of 0 is 600 seconds. Restarts the timer of a logged-in user.
    void ReloadLoginTimeout(bool disabled, unsigned periodSeconds);
    // Reads them from the Admin settings.
    void ReloadLoginTimeout();
    bool RestartLoginTimer();

    // The login request of an automation client: the automatic login when allowed, else the
    // dialog. The result is the login request's.
    int RequestAutomaticLogin();
    // The after-login work for a login made outside the login request (an automation client's
    // login): false, and the user logged out again, when it refused.
    bool CompleteLogin();

    // A posted message; the result is the handler's.
    int Handle(unsigned message, int w, int l);
    void OnTimer(int id);
    // WM_CLOSE: the exit check, the active series window, then the close request. False: stays open.
    bool OnClose();

    // True when every party agrees; forced tells that the user chose to close anyway.
    bool CanExit(bool& forced);

    bool IsLocked() const;
    bool IsClosing() const { return closing_; }
    bool LogoutInProgress() const { return logoutInProgress_; }
    unsigned LoginTimeoutPeriod() const { return period_; }
    bool LoginTimeoutDisabled() const { return disabled_; }

private:
    int OnLock(bool automation);
    int OnLoginRequest(int flag);
    int OnLogoutRequest(bool close, bool ask, bool checkExit);
    int OnLogoutDone(bool close);
    int OnCloseRequest();
    bool LogoutForClose(bool close);
    void StopSweep();
    void FinishLogout();
    std::string Text(unsigned id) const;

    class LockAdapter;
    class LoginHost;

    login::CLoginManager& manager_;
    SessionFrame& frame_;
    SessionOutlet out_;
    SessionOptions options_;
    std::unique_ptr<LockAdapter> lockFrame_;
    std::unique_ptr<login::WorkstationLock> lock_;

    bool disabled_ = false;
    unsigned period_ = kDefaultLoginTimeout;
    bool loginInProgress_ = false;
    bool logoutInProgress_ = false;
    bool closing_ = false;
    bool closeRequested_ = false;
    bool closeAfterLogout_ = false;
    bool sweeping_ = false;
    bool automaticLogin_ = false;
};

}  // namespace korvia::viewer::app
