// Control of the process-manager service, the supervisor program that starts, watches and
// restarts the background programs.
#pragma once

#include <cstdint>
#include <string>

namespace korvia::sitebase {

inline constexpr const char* kProcessManagerProgram = "korvia-supervisor";
inline constexpr const char* kProcessManagerService = "KorviaProcessManagerNT";
// Where the supervisor records that it is installed and how it is doing.
inline constexpr const char* kProcessManagerServiceKey = "SYSTEM\\CurrentControlSet\\Services\\KorviaProcessManagerNT";

// Service states as QueryService gives them.
enum ServiceState : std::uint32_t {
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,
    SERVICE_STATE_UNKNOWN = 0xFFFFFFFF,
};

// Runs the supervisor for an action: 0 install, 1 remove, 2 start, 3 end, 4 end it by force,
// others with no switch. 1 when the program was started; whether it did its work shows in
// QueryService.
int ControlService(int action);

// The command line of an action.
std::string ServiceCommandLine(int action);

// The state of the service, SERVICE_STATE_UNKNOWN when it is not installed.
std::uint32_t QueryService();

}  // namespace korvia::sitebase
