// What the console asks of the workstation: the process table, the process-manager service, the
// named events, the programs it starts and the image store's drive. Tests hand in their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvia::console {

struct DriveSpace {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;  // the bytes an ordinary writer may still fill
};

class ConsoleSystem {
public:
    virtual ~ConsoleSystem() = default;

    virtual int NumProcesses() = 0;
    virtual std::string DisplayName(int index) = 0;
    virtual bool IsRunning(int index) = 0;
    virtual bool IsRunning(const std::string& program) = 0;
    virtual std::uint32_t Pid(int index) = 0;
    virtual void SetAutoRestart(int index, int flag) = 0;
    virtual int StartProcess(int index, int autoRestart) = 0;
    virtual int StopProcess(int index, int restart) = 0;
    virtual int StopProcess(const std::string& program, int restart) = 0;
    virtual int StopAllProcesses() = 0;
    virtual int RefreshProcessParameters() = 0;
    virtual std::uint32_t ServerChildCount() = 0;
    virtual int KillProcess(std::uint32_t pid) = 0;

    // 0 install, 1 remove, 2 start, 3 stop, 4 end by force.
    virtual int ControlService(int action) = 0;
    virtual std::uint32_t QueryService() = 0;

    // Creates (or opens) an automatic-reset event and pulses it; the kill events have no waiter.
    virtual void PulseEvent(const std::string& name) = 0;
    // Creates (or opens) an automatic-reset event and sets it; the handle is kept until the end,
    // so the request waits for a database monitor that opens the event later.
    virtual void SetEvent(const std::string& name) = 0;

    // Starts a program and waits for its end; false when it could not be started.
    virtual bool RunAndWait(const std::string& commandLine) = 0;

    virtual std::optional<DriveSpace> Space(const std::string& folder) = 0;
    // Root, or a member of the korvia group (the workstation's administrators).
    virtual bool IsAdministrator() = 0;
    virtual bool IsServerDatabase() = 0;
};

// The workstation's own, over the site base library.
std::unique_ptr<ConsoleSystem> MakeSiteConsoleSystem();

// Whether the running user is root or in the korvia group.
bool UserIsAdministrator();

// Limited review: bit 0 of the Admin key's "Limited Review Mode" refuses users who cannot write
// that key.
bool LimitedReviewRefuses();

}  // namespace korvia::console
