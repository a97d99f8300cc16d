// The workstation lock: the frame's lock loop around the lock dialog. A lock ends only by the
// logged-in user's password, by logging in as a new user, or, for a lock an automation client
// made, by that client's unlock. Not thread-safe: the user-interface thread only.
#pragma once

#include <string>

#include "korvia/viewer/login/LoginManager.h"

namespace korvia::viewer::login {

// Results of one run of the lock dialog.
inline constexpr int kLockUnlock = 1;        // OK with a typed password
inline constexpr int kLockNewUser = 1720;    // new user, confirmed
inline constexpr int kLockAutomationEnd = 1721;
inline constexpr int kLockProgramEnds = 1722;  // the program is asked to stop: the lock ends, nothing shown

struct LockDialogEnd {
    int result = 0;
    std::string password;
};

// Runs one lock dialog modally (a window, or a script in tests).
class LockDialogRunner {
public:
    virtual ~LockDialogRunner() = default;
    virtual LockDialogEnd Run(const std::string& user, bool automation) = 0;
    // The password typed in the last run did not unlock: the next run says so.
    virtual void NoteWrongPassword() {}
};

// What the lock does to the main frame.
class LockFrame {
public:
    virtual ~LockFrame() = default;
    virtual void StopLoginTimer() = 0;
    virtual void HideWindows() = 0;
    virtual void RestoreWindows() = 0;
    virtual void RestartLoginTimer() = 0;
    virtual void PostLogout() = 0;  // message 0x411: log out, then the interactive login
};

class WorkstationLock {
public:
    WorkstationLock(CLoginManager& manager, LockFrame& frame, LockDialogRunner& dialog, LoginAudit* audit = nullptr)
        : manager_(manager), frame_(frame), dialog_(dialog), audit_(audit) {}

    // Message 0xBD0: false when already locked (nothing happens).
    bool Lock(bool automation);
    bool IsLocked() const { return locked_; }

private:
    CLoginManager& manager_;
    LockFrame& frame_;
    LockDialogRunner& dialog_;
    LoginAudit* audit_;
    bool locked_ = false;
};

}  // namespace korvia::viewer::login
