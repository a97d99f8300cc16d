#include "korvia/sitebase/ServiceControl.h"

#include "korvia/platform/KeyStore.h"
#include "korvia/platform/Process.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/ProcessControl.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::sitebase {

std::string ServiceCommandLine(int action) {
    if (action == 4) return std::string("korvia-kill /f ") + kProcessManagerProgram;
    std::string path = ProgramPath(kProcessManagerProgram);
    if (path.find('"') == std::string::npos) path = "\"" + path + "\"";
    switch (action) {
        case 0: return path + " -i";
        case 1: return path + " -u";
        case 2: return path + " -s";
        case 3: return path + " -e";
        default: return path;
    }
}

int ControlService(int action) {
    std::string command = ServiceCommandLine(action);
    if (!StartProcess(command)) {
        Log("ControlService() failed: " + command, MISC);
        return 0;
    }
    return 1;
}

std::uint32_t QueryService() {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, kProcessManagerServiceKey);
    if (!key) return SERVICE_STATE_UNKNOWN;
    std::uint32_t state = key->GetDword("State").value_or(SERVICE_STOPPED);
    if (state == SERVICE_STOPPED) return state;
    // The recorded state holds only while the supervisor that wrote it still runs.
    auto pid = static_cast<pid_t>(key->GetDword("ProcessId").value_or(0));
    if (pid <= 0 || !platform::IsProcessRunning(pid) || platform::ProcessName(pid) != kProcessManagerProgram) {
        return SERVICE_STOPPED;
    }
    return state;
}

}  // namespace korvia::sitebase
