// What the frame reads of the X desktop around it: the keyboard's lock keys for the status bar's
// indicators, and the companion programs' windows that the lock and the logout hide or end.
// Where the session gives no access to the desktop (a Wayland one), the locks read off and no
// window is found.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace korvia::viewer::app {

struct LockKeyStates {
    bool caps = false, num = false, scroll = false;
    bool operator==(const LockKeyStates&) const = default;
};

LockKeyStates ReadLockKeyStates();

// The process of a shown top-level window whose title is exactly `title`, of any program.
std::optional<pid_t> FindShownWindowProcess(const std::string& title);

}  // namespace korvia::viewer::app
