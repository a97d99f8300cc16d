/*
 * Connects the console's abstract system interface to the real machine. Process and service calls
 * pass straight through to the sitebase functions, with int results turned into bool where the
 * interface wants one; events, drive space and the administrator test go through the platform or
 * POSIX calls. The only state kept is the list of event handles that SetEvent fills. The two free
 * functions at the end decide on user rights and can be called without such an object.
 */
#include <grp.h>
#include <unistd.h>

#include <list>
#include <vector>

#include "ConsoleSystem.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/platform/VolumeSpace.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/ProcessControl.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/sitebase/ServiceControl.h"

namespace korvia::console {

using sitebase::CProcessManager;

namespace {

class SiteConsoleSystem final : public ConsoleSystem {
public:
    int NumProcesses() override { return CProcessManager::GetNumProcesses(); }
    std::string DisplayName(int index) override { return CProcessManager::GetProcessInfo(index).szDisplayName; }
    bool IsRunning(int index) override { return CProcessManager::IsProcessRunning(index) != 0; }
    bool IsRunning(const std::string& program) override { return CProcessManager::IsProcessRunning(program) != 0; }
    std::uint32_t Pid(int index) override { return CProcessManager::GetPID(index); }
    void SetAutoRestart(int index, int flag) override { CProcessManager::SetAutoRestart(index, flag); }
    int StartProcess(int index, int autoRestart) override { return CProcessManager::StartProcess(index, autoRestart); }
    int StopProcess(int index, int restart) override { return CProcessManager::StopProcess(index, restart); }
    int StopProcess(const std::string& program, int restart) override {
        return CProcessManager::StopProcess(program, restart);
    }
    int StopAllProcesses() override { return CProcessManager::StopAllProcesses(); }
    int RefreshProcessParameters() override { return CProcessManager::RefreshProcessParameters(); }
    std::uint32_t ServerChildCount() override { return CProcessManager::GetServerChildCount(); }
    // POSIX kill takes pid 0 as the caller's whole process group, so 0 is answered here and not
    // passed on.
    int KillProcess(std::uint32_t pid) override {
        return pid == 0 ? 0 : sitebase::KillProcess(static_cast<pid_t>(pid));
    }
    int ControlService(int action) override { return sitebase::ControlService(action); }
    std::uint32_t QueryService() override { return sitebase::QueryService(); }

    void PulseEvent(const std::string& name) override {
        if (auto event = platform::NamedEvent::Create(name, platform::EventReset::Auto)) event->Pulse();
    }
    // Unlike PulseEvent, whose handle ends with the call, this keeps the handle in held_ for as
    // long as the object lives. An event that cannot be created is skipped without a report.
    void SetEvent(const std::string& name) override {
        auto event = platform::NamedEvent::Create(name, platform::EventReset::Auto);
        if (!event) return;
        event->Set();
        held_.push_back(std::move(*event));
    }

    // Blocks until the program has ended. True means that it was started and waited for; its exit
    // status is not looked at.
    bool RunAndWait(const std::string& commandLine) override {
        std::optional<platform::Process> process;
        pid_t pid = 0;
        sitebase::StartProcess(commandLine, &process, &pid, 1);
        if (!process) return false;
        process->Wait();
        return true;
    }

    std::optional<DriveSpace> Space(const std::string& folder) override {
        auto space = platform::MeasureWriterSpace(folder);
        if (!space) return std::nullopt;
        return DriveSpace{space->total, space->free};
    }
    bool IsAdministrator() override { return UserIsAdministrator(); }
    bool IsServerDatabase() override { return sitebase::IsSQLDBase(nullptr) != 0; }

private:
    std::list<platform::NamedEvent> held_;
};

}  // namespace

std::unique_ptr<ConsoleSystem> MakeSiteConsoleSystem() { return std::make_unique<SiteConsoleSystem>(); }

// Root passes at once; others need the group "korvia" as effective or supplementary group. Where
// that group does not exist, only root is an administrator.
bool UserIsAdministrator() {
    if (::geteuid() == 0) return true;
    const group* admins = ::getgrnam("korvia");
    if (!admins) return false;
    // Tested apart from the list below because POSIX leaves open whether getgroups includes the
    // effective group.
    if (::getegid() == admins->gr_gid) return true;
    // With size 0 getgroups only reports the count, which sizes the vector for the second call.
    // Should that call fail, its -1 keeps the loop from running and the answer is false.
    int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    count = ::getgroups(count, groups.data());
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == admins->gr_gid) return true;
    }
    return false;
}

// Three things must hold together: the key exists, bit 0 of its mode value is set, and the user
// cannot open it for writing. A mode of 3 counts as set, 2 does not, and a missing key or value
// refuses nobody.
bool LimitedReviewRefuses() {
    constexpr const char* kAdminKey = "Software\\Korvia Medical\\Korvia\\Admin";
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, kAdminKey);
    if (!key) return false;
    auto mode = key->GetDword("Limited Review Mode");
    if (!mode || (*mode & 1) == 0) return false;
    // The attempt to open for writing is itself the rights test; the handle is dropped at once and
    // nothing is written.
    return !platform::RegistryKey::Open(platform::Hive::LocalMachine, kAdminKey, platform::KeyAccess::ReadWrite);
}

}  // namespace korvia::console
