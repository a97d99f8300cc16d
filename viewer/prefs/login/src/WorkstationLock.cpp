#include "korvia/viewer/login/WorkstationLock.h"

namespace korvia::viewer::login {

namespace {

// An audit entry that cannot be written must not keep the user out of the workstation or in
// front of it; the audit client reports its own failures.
void Audit(LoginAudit* audit, void (LoginAudit::*entry)(const std::string&), const std::string& user) {
    if (!audit) return;
    try {
        (audit->*entry)(user);
    } catch (const KorviaException&) {
    }
}

}  // namespace

bool WorkstationLock::Lock(bool automation) {
    if (locked_) return false;
    locked_ = true;
    frame_.StopLoginTimer();
    frame_.HideWindows();
    const std::string user = manager_.GetUserName();
    Audit(audit_, &LoginAudit::Locked, user);
    for (;;) {
        LockDialogEnd end = dialog_.Run(user, automation);
        if (end.result == kLockUnlock && !automation) {
            if (manager_.CheckPassword(end.password)) {
                Audit(audit_, &LoginAudit::Unlocked, user);
                frame_.RestoreWindows();
                frame_.RestartLoginTimer();
                break;
            }
            Audit(audit_, &LoginAudit::UnlockFailed, user);
            dialog_.NoteWrongPassword();
            continue;  // the dialog again, its password empty
        }
        if (end.result == kLockNewUser && !automation) {
            frame_.PostLogout();
            break;
        }
        if (end.result == kLockAutomationEnd) {
            Audit(audit_, &LoginAudit::Unlocked, user);
            frame_.RestoreWindows();
            break;
        }
        // the program ends with its windows still hidden
        if (end.result == kLockProgramEnds) break;
        // a cancel from outside: the lock stays
    }
    locked_ = false;
    return true;
}

}  // namespace korvia::viewer::login
