/*
 * Drives login, locking, logout and closing through posted messages and two timers. Handle routes
 * the messages and OnTimer the ticks. A logout hides the windows and starts a sweep that closes
 * one window per tick; when none is left, FinishLogout logs out and posts the done message, which
 * closes the application or asks for the next login. The in-progress flags keep a second request
 * from starting inside a running one, so each path out must reset its flag.
 */
#include "korvia/viewer/app/Session.h"

#include <exception>

#include "korvia/viewer/login/LoginOptions.h"

namespace korvia::viewer::app {

// The lock's hooks into the frame. An unlock always restarts the inactivity timer, also the
// automation unlock: otherwise the workstation would stay unguarded until the next login.
class CFrameSession::LockAdapter : public login::LockFrame {
public:
    explicit LockAdapter(CFrameSession& session) : s_(session) {}
    void StopLoginTimer() override { s_.out_.killTimer(kTimerLogin); }
    void HideWindows() override {
        s_.frame_.ActivateFrame();
        s_.frame_.HideAllWindows();
    }
    void RestoreWindows() override {
        s_.frame_.RestoreAllWindows();
        s_.RestartLoginTimer();
    }
    void RestartLoginTimer() override { s_.RestartLoginTimer(); }
    void PostLogout() override { s_.out_.post(kMsgLogoutRequest, 0, 0); }

private:
    // The session owns this adapter through lockFrame_, so the reference needs no null check.
    CFrameSession& s_;
};

// Members are initialised in the order of their declaration, so lockFrame_ must stay declared
// ahead of lock_, whose initialiser dereferences it.
CFrameSession::CFrameSession(login::CLoginManager& manager, SessionFrame& frame, login::LockDialogRunner& lockDialog,
                             SessionOutlet outlet, SessionOptions options, login::LoginAudit* audit)
    : manager_(manager), frame_(frame), out_(std::move(outlet)), options_(options),
      lockFrame_(std::make_unique<LockAdapter>(*this)),
      lock_(std::make_unique<login::WorkstationLock>(manager, *lockFrame_, lockDialog, audit)) {}

CFrameSession::~CFrameSession() = default;

std::string CFrameSession::Text(unsigned id) const { return out_.text ? out_.text(id) : std::string(); }

// A period of 0 selects the default. The restart makes a changed disabled flag take effect at once
// for a user who is already logged in.
void CFrameSession::ReloadLoginTimeout(bool disabled, unsigned periodSeconds) {
    disabled_ = disabled;
    period_ = periodSeconds ? periodSeconds : kDefaultLoginTimeout;
    if (manager_.IsLoggedIn()) RestartLoginTimer();
}

void CFrameSession::ReloadLoginTimeout() {
    // An absent value leaves the timeout enabled, and an absent period becomes 0 and so the
    // default.
    const auto disabled = login::ReadAdminDword("Disable Login Timeout");
    ReloadLoginTimeout(disabled && *disabled != 0, login::ReadAdminDword("Login Timeout Period").value_or(0));
}

// The old timer is killed first, so that switching the timeout off also stops a timer already
// running. True is returned as well when no timer is wanted; false means that setTimer failed.
bool CFrameSession::RestartLoginTimer() {
    out_.killTimer(kTimerLogin);
    if (disabled_ || options_.automation) return true;
    return out_.setTimer(kTimerLogin, 1000);
}

bool CFrameSession::IsLocked() const { return lock_->IsLocked(); }

// Only the value 1 counts as true in w and l. A logout that comes in as a message runs the exit
// check, unlike the one OnCloseRequest starts itself.
int CFrameSession::Handle(unsigned message, int w, int l) {
    switch (message) {
        case kMsgLock: return OnLock(w == 1);
        case kMsgLoginRequest: return OnLoginRequest(w);
        case kMsgLogoutRequest: return OnLogoutRequest(w == 1, l == 1, true);
        case kMsgLogoutDone: return OnLogoutDone(w == 1);
        case kMsgCloseRequest: return OnCloseRequest();
        default: return 0;
    }
}

void CFrameSession::OnTimer(int id) {
    if (id == kTimerLogin) {
        // The timer only polls; the idle time decides. With a period of 600, an idle time of 600
        // already posts the lock.
        if (out_.idleSeconds && out_.idleSeconds() >= period_) out_.post(kMsgLock, 0, 0);
    } else if (id == kTimerSweep && sweeping_) {
        // Returning here keeps the timer alive for the next window. Once nothing is left to close,
        // the sweep is stopped before the logout, so no later tick can finish it twice.
        if (frame_.CloseNextWindow()) return;
        StopSweep();
        FinishLogout();
    }
}

int CFrameSession::OnLock(bool automation) { return lock_->Lock(automation) ? 1 : 0; }

// There are three outcomes: true when nobody objects, false with forced set when the user
// overrides an objection, and false without forced when the user gives way. Callers therefore stop
// only if both are false.
bool CFrameSession::CanExit(bool& forced) {
    forced = false;
    if (out_.hisRisCanExit && !out_.hisRisCanExit()) {
        forced = out_.askYesNo(Text(kTextCloseByForce));
        return false;
    }
    if (!out_.exitParties) return true;
    for (auto& party : out_.exitParties()) {
        if (!party || party->CanExit(false)) continue;
        if (out_.askYesNo(Text(kTextCloseByForce))) {
            // The objecting party is told of the override by a second call with true, whose result
            // isn't used.
            party->CanExit(true);
            forced = true;
        }
        return false;  // the parties after it are not asked
    }
    return true;
}

// Loops until someone is logged in, a close is under way or the user gives up. The result 1 after
// a login comes from the check at the top of the loop, not from the place where the dialog
// succeeds.
int CFrameSession::OnLoginRequest(int /*flag*/) {
    if (loginInProgress_) return 0;
    loginInProgress_ = true;
    if (manager_.IsLoggedIn()) {
        loginInProgress_ = false;
        return 0;
    }
    try {
        for (;;) {
            if (out_.stopAsked && out_.stopAsked()) closing_ = true;
            if (closing_ || manager_.IsLoggedIn()) {
                loginInProgress_ = false;
                if (closing_) {
                    out_.post(kMsgCloseRequest, 0, 0);
                    return 0;
                }
                return 1;
            }
            frame_.CreateStudyManager();
            const bool automatic = automaticLogin_ && out_.automaticLogin;
            // Cleared before use, so the automatic login is tried once and later rounds go to the
            // dialog.
            automaticLogin_ = false;
            // One showing of the login dialog at a time, so that a close that arrives while the
            // dialog is up ends the loop instead of showing it again.
            bool exit = false;
            // If the automatic attempt fails, the dialog follows in the same round.
            if ((automatic && out_.automaticLogin()) || manager_.ShowLoginDialog(exit)) {
                CompleteLogin();
                // Goes back to the top to look at the login state again: if CompleteLogin had to
                // log the user out, the dialog is shown once more.
                continue;
            }
            if (manager_.PluginMissing()) {
                out_.message(login::NoLoginPluginText());
                exit = true;
            } else if (!exit || closing_) {
                continue;
            } else {
                bool forced = false;
                // The user left the dialog, but something still objects to the exit and wasn't
                // overridden, so the dialog comes back.
                if (!CanExit(forced) && !forced) continue;
            }
            out_.post(kMsgCloseRequest, 0, 0);
            loginInProgress_ = false;
            return 0;
        }
    } catch (const std::exception&) {
        out_.message("Login failed.");
        out_.post(kMsgCloseRequest, 0, 0);
        loginInProgress_ = false;
        return 1;
    } catch (const KorviaException&) {
        out_.message("Login failed.");
        out_.post(kMsgCloseRequest, 0, 0);
        loginInProgress_ = false;
        return 1;
    }
}

// A KorviaException during the updates undoes the login, so no user stays logged in with a
// half-updated frame. Other exceptions pass through to OnLoginRequest, which ends in a close
// request.
bool CFrameSession::CompleteLogin() {
    try {
        const std::string user = manager_.GetUserName();
        if (out_.updateOnLogin) out_.updateOnLogin(user);
        frame_.UpdateOnLogin(user);
        RestartLoginTimer();
        return true;
    } catch (const KorviaException& e) {
        out_.message(e.GetMessage());
        manager_.Logout();
        return false;
    }
}

int CFrameSession::RequestAutomaticLogin() {
    if (loginInProgress_ || manager_.IsLoggedIn()) return 0;
    automaticLogin_ = true;
    const int result = OnLoginRequest(0);
    // The loop can return before it reads the flag, for instance when a stop was asked; a leftover
    // flag would make a later request log in automatically.
    automaticLogin_ = false;
    return result;
}

// A return of 1 means that the logout has started, not that it is finished; the rest happens in
// timer ticks and the done message. Without a logged-in user only a close has anything to do.
int CFrameSession::OnLogoutRequest(bool close, bool ask, bool checkExit) {
    if (logoutInProgress_) return 0;
    const bool loggedIn = manager_.IsLoggedIn();
    if (!close && !loggedIn) return 0;
    if (close && checkExit) {
        bool forced = false;
        if (!CanExit(forced) && !forced) return 0;
    }
    if (loggedIn) {
        const std::string user = manager_.GetUserName();
        std::string confirm = Text(kTextConfirmLogout);
        // Only the first placeholder is replaced, by plain text substitution: "End %s?" becomes
        // "End reader1?" for the user reader1.
        if (auto at = confirm.find("%s"); at != std::string::npos) confirm.replace(at, 2, user);
        if (user == kDefaultProfileUser) {
            // Asked before the confirmation and whatever ask says, so the defaults may be saved
            // even if the logout is then refused.
            if (out_.askYesNo(Text(kTextSaveAsDefaults))) {
                if (out_.saveProfile) out_.saveProfile();
            } else if (out_.skipDefaultProfileSave) {
                out_.skipDefaultProfileSave();
            }
        }
        if (ask && !out_.askYesNo(confirm)) return 0;
    }
    if (!loggedIn) {
        // There is no user to log out, so the sweep is skipped. Only a close gets this far, hence
        // the fixed 1.
        out_.post(kMsgLogoutDone, 1, 0);
        return 1;
    }
    if (out_.waitCursor) out_.waitCursor(true);
    // Stays set through the whole sweep and is cleared in OnLogoutDone, or just below if the sweep
    // can't start.
    logoutInProgress_ = true;
    const bool started = LogoutForClose(close);
    if (started) out_.killTimer(kTimerLogin);
    else logoutInProgress_ = false;
    if (out_.waitCursor) out_.waitCursor(false);
    return started ? 1 : 0;
}

bool CFrameSession::LogoutForClose(bool close) {
    // Kept in a member because FinishLogout runs in a later tick, when the argument is gone.
    closeAfterLogout_ = close;
    if (out_.saveProfile) out_.saveProfile();
    StopSweep();
    frame_.HideAllWindows();
    // Without the timer nothing would ever close the hidden windows or finish the logout, so they
    // are shown again.
    if (!out_.setTimer(kTimerSweep, 50)) {
        frame_.RestoreAllWindows();
        return false;
    }
    sweeping_ = true;
    return true;
}

void CFrameSession::StopSweep() {
    if (sweeping_) out_.killTimer(kTimerSweep);
    sweeping_ = false;
    frame_.StopCloseAllWindows();
}

void CFrameSession::FinishLogout() {
    manager_.Logout();
    if (out_.updateOnLogout) out_.updateOnLogout();
    frame_.UpdateOnLogout();
    out_.post(kMsgLogoutDone, closeAfterLogout_ ? 1 : 0, 0);
}

int CFrameSession::OnLogoutDone(bool close) {
    logoutInProgress_ = false;
    if (close) frame_.CloseApplication();
    else out_.post(kMsgLoginRequest, 0, 0);
    return 1;
}

// Returns 0 when the close is under way and -1 when it isn't, or was already requested; OnClose
// relies on the 0.
int CFrameSession::OnCloseRequest() {
    if (closeRequested_) return -1;
    // Set before the dialog is closed, because the login loop reads it as soon as the dialog
    // returns.
    closing_ = true;
    if (out_.waitCursor) out_.waitCursor(true);
    if (out_.loginDialogOpen && out_.loginDialogOpen()) {
        // The interrupted login request sees the close and asks again.
        if (out_.closeLoginDialog) out_.closeLoginDialog();
        if (out_.waitCursor) out_.waitCursor(false);
        return -1;
    }
    closeRequested_ = true;
    // Every close request follows an exit check already answered (the close of the window, a
    // cancelled login), so the parties are not asked a second time.
    const int result = OnLogoutRequest(true, false, false) ? 0 : -1;
    if (result != 0) closeRequested_ = false;  // refused: the viewer stays open
    if (out_.waitCursor) out_.waitCursor(false);
    return result;
}

// The exit check runs here since OnCloseRequest skips it. The active series window is asked
// afterwards and can still stop the close, even a forced one.
bool CFrameSession::OnClose() {
    bool forced = false;
    if (!CanExit(forced) && !forced) return false;
    if (!frame_.ActiveSeriesWindowMayClose()) return false;
    return Handle(kMsgCloseRequest, 0, 0) == 0;
}

}  // namespace korvia::viewer::app
