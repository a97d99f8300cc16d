// Starting programs, ending processes and removing folder trees. Failures are logged in the
// process category; nothing here throws.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "korvia/platform/Process.h"

namespace korvia::sitebase {

// Non-zero: the system behaves as the NT family of the suite's first platform (always, here).
int IsNT();

// Starts `commandLine` (split into arguments, never through a shell) in the "Install Dir"
// folder when it exists, else in the caller's folder, in a new process group, with
// KORVIA_INSTALL_DIR set. Non-zero on success; `process` and `processId` receive the new
// process when asked for. A windowed program must show a window within 3 s (else 0, with the
// program still running and its id handed back); `showWindow` is the show state that window is
// then put into (platform::ShowWindow; 0 hides it).
int StartProcess(const std::string& commandLine, std::optional<platform::Process>* process = nullptr,
                 pid_t* processId = nullptr, int showWindow = 0);

// Starts a background program as StartProcess does, without waiting for a window: such a program
// shows none at its start (a window of its own, as the disk manager's warning, may come later).
// Non-zero unless the start fails or the program ends within `settle` with a failure code.
int StartBackgroundProcess(const std::string& commandLine,
                           std::chrono::milliseconds settle = std::chrono::milliseconds(200));

// Start "korvia-kill /f <name>" or "korvia-kill /f <pid>"; they do not wait for the end.
int KillProcess(const std::string& processName);
int KillProcess(pid_t processId);

// Deletes `folder` with everything inside it. Entries that cannot be removed (read-only files
// among them) are logged and left, with the folders above them.
void DeleteDir(const std::string& folder);
void DeleteDirContents(const std::string& folder);

}  // namespace korvia::sitebase
