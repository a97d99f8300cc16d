/*
 * Starts and ends other programs and deletes folder trees, writing failures to the process log.
 * StartProcess and StartBackgroundProcess share Launch and differ in what they take as a
 * successful start: a window that is ready, or no early failure. KillProcess goes through
 * StartProcess to run a helper program. The deletions carry on past an entry that cannot be
 * removed.
 */
#include "korvia/sitebase/ProcessControl.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "korvia/platform/InputIdle.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::sitebase {

namespace fs = std::filesystem;

int IsNT() { return 1; }

namespace {

// Takes the error as a value, so callers pass errno before the logging calls can change it.
void LogFailure(const char* function, const std::string& path, int error) {
    LogSystemError(static_cast<std::uint32_t>(error), PROCESS);
    LogFileError(__FILE__, __LINE__, PROCESS);
    LogFunctionError(function, PROCESS, "s", path.c_str());
    LogFooter(PROCESS);
}

std::optional<platform::Process> Launch(const std::string& commandLine) {
    std::string installDir = GetRegLocalMachineStr("Install Dir", 1);
    std::error_code ec;
    platform::StartOptions options;
    // The working folder is set only if the install folder exists.
    if (!installDir.empty() && fs::is_directory(installDir, ec)) options.workingFolder = installDir;

    const char* current = std::getenv("KORVIA_INSTALL_DIR");
    // Sets this process's own environment, before the start so that the child can inherit it. A
    // value already there and not empty is kept.
    if (!current || !*current) ::setenv("KORVIA_INSTALL_DIR", installDir.c_str(), 1);

    options.arguments = platform::SplitCommandLine(commandLine);
    options.newProcessGroup = true;
    std::error_code error;
    auto started = platform::Process::Start(options, &error);
    if (!started) {
        LogSystemError(static_cast<std::uint32_t>(error.value()), PROCESS);
        LogFileError(__FILE__, __LINE__, PROCESS);
        LogFunctionError("CreateProcess", PROCESS, "isiiiiiiii", 0, commandLine.c_str(), 0, 0, 0, 0, 0,
                         static_cast<int>(reinterpret_cast<std::uintptr_t>(options.workingFolder.c_str())),
                         static_cast<int>(reinterpret_cast<std::uintptr_t>(&options)),
                         static_cast<int>(reinterpret_cast<std::uintptr_t>(&error)));
        LogFooter(PROCESS);
        return std::nullopt;
    }
    return started;
}

}  // namespace

// Gives 1 for a started program, 0 otherwise. Both out pointers may be null. `process` is filled
// only on success.
int StartProcess(const std::string& commandLine, std::optional<platform::Process>* process, pid_t* processId,
                 int showWindow) {
    auto started = Launch(commandLine);
    if (!started) return 0;
    if (processId) *processId = started->Id();
    // A windowed program gets 3 s to show its first window; one that has none to show, or no
    // display to show it on, counts as started at once. Past the time the program runs on,
    // its id handed back, but the start is reported as failed.
    if (platform::WaitForInputIdle(started->Id(), std::chrono::milliseconds(3000), showWindow) ==
        platform::InputIdle::TimedOut)
        return 0;
    if (process) *process = std::move(started);
    return 1;
}

// With a settle time of 500 ms, a program still running after it gives 1, as does one that ended
// with code 0; one that ended with code 3 gives 0.
int StartBackgroundProcess(const std::string& commandLine, std::chrono::milliseconds settle) {
    auto started = Launch(commandLine);
    if (!started) return 0;
    // No window to wait for: started unless it ends at once with a failure.
    std::optional<int> code = started->Wait(settle);
    return !code || *code == 0 ? 1 : 0;
}

// The result tells whether the helper was started, not whether the named process has ended.
int KillProcess(const std::string& processName) { return StartProcess("korvia-kill /f " + processName); }

int KillProcess(pid_t processId) { return StartProcess("korvia-kill /f " + std::to_string(processId)); }

// Empties the folder but keeps it. A folder that cannot be opened is passed over without a log
// entry.
void DeleteDirContents(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        struct stat st{};
        // lstat looks at a link itself, so a link to a folder is unlinked and the folder it points
        // to is not entered.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The contents go first, as rmdir takes only an empty folder. A read-only file kept
            // inside therefore also keeps each folder above it, and each of these is logged.
            DeleteDirContents(path);
            if (::rmdir(path.c_str()) != 0) LogFailure("RemoveDirectory", path, errno);
        } else if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
            // A read-only file is kept, as its owner marked it.
            LogFailure("DeleteFile", path, EACCES);
        } else if (::unlink(path.c_str()) != 0) {
            LogFailure("DeleteFile", path, errno);
        }
    }
    ::closedir(dir);
}

void DeleteDir(const std::string& folder) {
    DeleteDirContents(folder);
    // Fails, and is logged, if anything was kept inside or the folder does not exist.
    if (::rmdir(folder.c_str()) != 0) LogFailure("RemoveDirectory", folder, errno);
}

}  // namespace korvia::sitebase
