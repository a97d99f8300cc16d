// Starting programs and asking after processes. Programs are started directly with an argument
// vector, never through a shell; a command line is split the way Windows programs split theirs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include "korvia/platform/Wait.h"

namespace korvia::platform {

// Splits a command line into arguments: blanks separate them; double quotes group blanks into one;
// inside quotes "" is one quote; 2n backslashes before a quote give n backslashes and the quote
// groups, 2n+1 give n backslashes and a literal quote; other backslashes stand as they are.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

struct StartOptions {
    // The program and its arguments. A program name without a '/' is looked for in the running
    // program's own folder first (there also without a ".exe" ending), then along PATH.
    std::vector<std::string> arguments;
    // "NAME=value" entries; nullopt hands on the caller's environment.
    std::optional<std::vector<std::string>> environment;
    // Where the program starts; empty: the caller's current folder.
    std::filesystem::path workingFolder;
    // Its own process group, so that a signal to the caller's group does not reach it.
    bool newProcessGroup = true;
};

// The caller's environment with `name` set to `value` (added or replaced).
std::vector<std::string> EnvironmentWith(std::string_view name, std::string_view value);

// A started child process. A child still running when its object goes is reaped in the background.
class Process {
public:
    static std::optional<Process> Start(const StartOptions& options, std::error_code* error = nullptr);
    // Splits the command line and starts it with the caller's environment and folder.
    static std::optional<Process> Start(std::string_view commandLine, std::error_code* error = nullptr);

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t Id() const { return pid_; }
    bool IsRunning();
    // The exit code once it has ended: its exit status, or 128 + the signal that ended it.
    std::optional<int> ExitCode();
    // Waits for the end; the exit code, or nullopt when the time-out passed first.
    std::optional<int> Wait(std::chrono::milliseconds timeout = kInfinite);
    // Ends the process: SIGKILL when forced, else SIGTERM.
    bool End(bool force = true);

private:
    explicit Process(pid_t pid) : pid_(pid) {}
    bool Reap(bool block);
    pid_t pid_ = 0;
    std::optional<int> exitCode_;
};

// Whether a process with this id runs. 0 never does; one that exists but may not be signalled
// counts as running; a zombie does not.
bool IsProcessRunning(pid_t pid);

// The file name of a process's program ("DiskWarden"), empty when it cannot be read.
std::string ProcessName(pid_t pid);

// Ends every process of the caller's user whose program file name is exactly `name` (a ".exe"
// ending of `name` may be left off by the program), except the caller. The number ended.
int EndProcessesByName(std::string_view name, bool force = true);

}  // namespace korvia::platform
