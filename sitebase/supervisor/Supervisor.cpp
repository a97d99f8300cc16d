#include "Supervisor.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "korvia/platform/KeyStore.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/platform/NamedMutex.h"
#include "korvia/platform/Process.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/sitebase/ServiceControl.h"

namespace korvia::supervisor {

using platform::Hive;
using platform::RegistryKey;
using namespace korvia::sitebase;

namespace {

constexpr const char* kStopEvent = "KorviaProcessManagerNT.Stop";
constexpr const char* kInstanceMutex = "KorviaProcessManagerNT.Instance";

std::optional<RegistryKey> ServiceKey() {
    return RegistryKey::Open(Hive::LocalMachine, kProcessManagerServiceKey, platform::KeyAccess::ReadWrite);
}

void SetState(std::uint32_t state, pid_t pid) {
    if (auto key = ServiceKey()) {
        key->SetDword("ProcessId", static_cast<std::uint32_t>(pid));
        key->SetDword("State", state);
    }
}

// Waits until the service is in `wanted` (or, for a stop, removed meanwhile).
bool WaitForState(std::uint32_t wanted, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::uint32_t state = QueryService();
        if (state == wanted || (wanted == SERVICE_STOPPED && state == SERVICE_STATE_UNKNOWN)) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int Install(const std::string& programPath) {
    bool created = false;
    auto key = RegistryKey::Create(Hive::LocalMachine, kProcessManagerServiceKey, &created);
    if (!key) {
        std::fprintf(stderr, "korvia-supervisor: cannot record the service\n");
        return 1;
    }
    key->SetString("ImagePath", programPath);
    if (created) key->SetDword("State", SERVICE_STOPPED);
    Log(std::string("Service ") + kProcessManagerService + " installed", SERVICE);
    return 0;
}

int Uninstall() {
    if (QueryService() == SERVICE_STATE_UNKNOWN) return 0;
    End();
    if (auto error = RegistryKey::Delete(Hive::LocalMachine, kProcessManagerServiceKey)) {
        std::fprintf(stderr, "korvia-supervisor: cannot remove the service: %s\n", error.message().c_str());
        return 1;
    }
    Log(std::string("Service ") + kProcessManagerService + " removed", SERVICE);
    return 0;
}

int Start(const std::string& programPath) {
    std::uint32_t state = QueryService();
    if (state == SERVICE_STATE_UNKNOWN) {
        std::fprintf(stderr, "korvia-supervisor: the service is not installed (korvia-supervisor -i)\n");
        return 1;
    }
    if (state == SERVICE_RUNNING || state == SERVICE_START_PENDING) return 0;
    platform::StartOptions options;
    options.arguments = {programPath, "--background"};
    options.newProcessGroup = true;
    std::error_code error;
    auto service = platform::Process::Start(options, &error);
    if (!service) {
        std::fprintf(stderr, "korvia-supervisor: cannot start the service: %s\n", error.message().c_str());
        return 1;
    }
    // Running, or already ended (a stop that came at once, another body holding the service): then
    // the body's own end tells, rather than waiting out the time for a state it went through.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (QueryService() == SERVICE_RUNNING) return 0;
        if (!service->IsRunning()) return service->ExitCode().value_or(1) == 0 ? 0 : 1;
        if (std::chrono::steady_clock::now() > end) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int End() {
    std::uint32_t state = QueryService();
    if (state == SERVICE_STATE_UNKNOWN || state == SERVICE_STOPPED) return 0;
    auto stop = platform::NamedEvent::Open(kStopEvent);
    if (!stop || !stop->Set()) return 1;
    return WaitForState(SERVICE_STOPPED, std::chrono::seconds(60)) ? 0 : 1;
}

int Query() {
    // The body holds the instance mutex while it runs; a body that died leaves it abandoned, which
    // this lock takes, so a stale "running" state in the key cannot mislead.
    auto instance = platform::NamedMutex::Create(kInstanceMutex);
    auto taken = instance ? instance->Lock(std::chrono::milliseconds(0)) : platform::WaitResult::Failed;
    if (taken == platform::WaitResult::TimedOut) {
        std::printf("running\n");
        return 0;
    }
    if (taken == platform::WaitResult::Signaled || taken == platform::WaitResult::Abandoned) instance->Unlock();
    std::printf("stopped\n");
    return 3;
}

int Run(std::chrono::milliseconds interval, bool background) {
    if (background) {
        // Leave the starter's session and terminal behind.
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2) ::close(null);
        }
    }
    auto instance = platform::NamedMutex::Create(kInstanceMutex);
    if (!instance || instance->Lock(std::chrono::milliseconds(0)) == platform::WaitResult::TimedOut) {
        std::fprintf(stderr, "korvia-supervisor: the service runs already\n");
        return 1;
    }
    auto stop = platform::NamedEvent::Create(kStopEvent, platform::EventReset::Manual);
    if (!stop) return 1;
    stop->Reset();

    // SIGTERM and SIGINT end the service as the stop event does.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    platform::NamedEvent* stopEvent = &*stop;
    std::thread([signals, stopEvent] {
        int signal = 0;
        sigwait(&signals, &signal);
        stopEvent->Set();
    }).detach();

    const pid_t self = ::getpid();
    SetState(SERVICE_START_PENDING, self);
    Log(std::string("Service ") + kProcessManagerService + " starting", SERVICE);
    CProcessManager manager;
    CProcessManager::StartAllProcesses();
    // A program that fails at once (its port taken, a setting wrong) is not started every round.
    RestartBackoff backoff;
    for (int i = 0; i < CProcessManager::GetNumProcesses(); ++i) backoff.Started(i);
    SetState(SERVICE_RUNNING, self);

    while (stop->Wait(interval) == platform::WaitResult::TimedOut) CProcessManager::MonitorProcesses(backoff);

    SetState(SERVICE_STOP_PENDING, self);
    Log(std::string("Service ") + kProcessManagerService + " stopping", SERVICE);
    CProcessManager::StopAllProcesses();
    SetState(SERVICE_STOPPED, 0);
    instance->Unlock();
    return 0;
}

}  // namespace korvia::supervisor
