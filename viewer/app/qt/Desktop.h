// What the frame reads of the X desktop around it: the keyboard's lock keys for the status bar's
// indicators, and the companion programs' windows that the lock and the logout hide or end.
// Where the session gives no access to the desktop (a Wayland one), the locks read off and no
// window is found.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace korvia::viewer::app {

struct LockKeyStates {
    bool caps = false, num = false, scroll = false;
    bool operator==(const LockKeyStates&) const = default;
};

LockKeyStates ReadLockKeyStates();

// The process of a shown top-level window whose title is exactly `title`, of any program.
std::optional<pid_t> FindShownWindowProcess(const std::string& title);

// The shown top-level windows whose title begins with `prefix`, of any program, and the windows
// each owns (its dialogs): hidden from the topmost owned one down to the window itself. What was
// hidden, in that order.
std::vector<unsigned long> HideShownWindowsTitled(const std::string& prefix);
// A window HideShownWindowsTitled hid, shown again; false when it is gone.
bool ShowHiddenWindow(unsigned long window);
bool DesktopWindowExists(unsigned long window);

}  // namespace korvia::viewer::app
