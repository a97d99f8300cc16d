#include "korvia/services/KorviaProcess.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "korvia/platform/StopSignals.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/ProcessManager.h"

namespace korvia::services {

using sitebase::CProcessManager;
using sitebase::Log;
using sitebase::PROCESS;

namespace {
// The running copy a stop signal stops; none once it is gone.
std::atomic<CKorviaProcess*> g_running{nullptr};
}  // namespace

CKorviaProcess::CKorviaProcess(const std::string& stopEventName, const std::string& usageTail) {
    std::error_code error;
    m_hStopEvent = platform::NamedEvent::Create(stopEventName, platform::EventReset::Manual, false, &error);
    if (!m_hStopEvent) {
        sitebase::LogSystemError(static_cast<std::uint32_t>(error.value()), PROCESS);
        sitebase::LogFileError(__FILE__, __LINE__, PROCESS);
        sitebase::LogFunctionError("CreateEvent", PROCESS, "s", stopEventName.c_str());
        sitebase::LogFooter(PROCESS);
        if (error == std::errc::permission_denied)
            std::fprintf(stderr, "You must be the owner of the data root or in its group to start/stop this process.\n");
    }
    m_strUsageTail = usageTail;
}

CKorviaProcess::~CKorviaProcess() {
    CKorviaProcess* self = this;
    g_running.compare_exchange_strong(self, nullptr);
}

bool CKorviaProcess::Stop() {
    if (m_hStopEvent) m_hStopEvent->Set();
    return true;
}

bool CKorviaProcess::ParseArguments(int, char**) { return true; }

bool CKorviaProcess::StopRequested(std::chrono::milliseconds timeout) {
    return m_hStopEvent && m_hStopEvent->Wait(timeout) == platform::WaitResult::Signaled;
}

void CKorviaProcess::ShowUsage() const { std::fputs(m_strUsage.c_str(), stderr); }

int CKorviaProcess::Execute(int argc, char** argv, bool refuseIfRunning) {
    std::string program = argc > 0 && argv[0] ? argv[0] : "";
    size_t slash = program.find_last_of('/');
    if (slash != std::string::npos) program.erase(0, slash + 1);
    m_programFile = program;
    m_strUsage = "Usage: " + program + " <-s|e> <-y|n> " + m_strUsageTail + "\n";
    if (argc < 3) {
        ShowUsage();
        return 0;
    }
    CProcessManager table;  // fills the shared table on first use
    const std::string start = argv[1];
    const std::string restart = argv[2];
    bool registered = false;
    const auto self = static_cast<std::uint32_t>(::getpid());
    if (start == "-s") {
        // The check and the registration are one step: two copies started at once (the
        // supervisor and a restart by the database monitor) must not both pass the check.
        if (refuseIfRunning) {
            if (!CProcessManager::RegisterProcessIfNotRunning(program, 0, self)) {
                std::fprintf(stderr, "%s runs already\n", program.c_str());
                return 0;
            }
        } else {
            CProcessManager::RegisterProcess(program, 0, self);
        }
        registered = true;
        // SIGTERM (a stop from outside the supervisor) stops it as "-e" does: its named objects go
        // with it. Before Run: every thread it starts must leave the signals to the waiting one.
        g_running = this;
        static bool waiting = false;
        if (!waiting) {
            waiting = true;
            platform::OnStopSignals([] {
                if (CKorviaProcess* running = g_running.load()) running->Stop();
            });
        }
        // A stop that reached no running copy left the event set; this copy starts afresh.
        if (m_hStopEvent) m_hStopEvent->Reset();
        if (!ParseArguments(argc, argv)) {
            CProcessManager::UnRegisterProcess(program, self);
            CProcessManager::CloseMMF();
            return 0;
        }
    } else if (start != "-e") {
        ShowUsage();
        return 0;
    }
    if (restart != "-y" && restart != "-n") {
        ShowUsage();
        if (registered) {
            CProcessManager::UnRegisterProcess(program, self);
            CProcessManager::CloseMMF();
        }
        return 0;
    }
    CProcessManager::SetAutoRestart(program, restart == "-y" ? 1 : 0);
    if (!registered) return Stop() ? 1 : 0;
    int result = Run(argc, argv);
    CProcessManager::UnRegisterProcess(program, self);
    CProcessManager::CloseMMF();
    return result;
}

}  // namespace korvia::services
