/*
 * Keeps one child process running until stop is set, then asks it to end and uses signals if it
 * does not. A child left from an earlier run is ended first, found through the pid file; after
 * that the loop starts the child, notes its pid, polls it and restarts it after a growing pause.
 * The stop flag is polled in the loop and in the pauses, so it takes effect after a short delay.
 */
#include "Supervise.h"

#include <csignal>

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/platform/Process.h"
#include "korvia/relay/Log.h"
#include "korvia/relay/Settings.h"

namespace korvia::relay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ends a host left from an earlier run, found by its pid file and its program name.
void EndLeftover(const std::string& program) {
    std::ifstream in(HostPidFile());
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0 || !platform::IsProcessRunning(pid)) return;
    // The system may have given the old pid to another program, so the name must match before a
    // signal is sent.
    if (platform::ProcessName(pid) != std::filesystem::path(program).filename().string()) return;
    ::kill(pid, SIGTERM);
    // 50 waits of 100 ms leave it 5 s to end by itself before SIGKILL.
    for (int i = 0; i < 50 && platform::IsProcessRunning(pid); ++i) std::this_thread::sleep_for(100ms);
    if (platform::IsProcessRunning(pid)) ::kill(pid, SIGKILL);
}

void WritePid(pid_t pid) {
    std::filesystem::path file = HostPidFile();
    // Written under another name and then renamed, so the pid file is replaced in one step.
    std::filesystem::path temp = file;
    temp += ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << pid << "\n";
    }
    std::error_code error;
    std::filesystem::rename(temp, file, error);
}

// Waits `delay`, or less when `stop` is set.
void Pause(std::chrono::milliseconds delay, std::atomic<bool>& stop) {
    for (auto until = Clock::now() + delay; !stop && Clock::now() < until;) std::this_thread::sleep_for(50ms);
}

}  // namespace

std::chrono::milliseconds NextRestartDelay(std::chrono::milliseconds last, std::chrono::milliseconds ranFor) {
    // Runs that keep ending early give pauses of 1, 2, 4, 8, 16, 32 and then 60 s, as 64 is cut to
    // 60.
    if (ranFor >= 60s || last <= 0ms) return 1000ms;
    return std::min<std::chrono::milliseconds>(last * 2, 60000ms);
}

std::filesystem::path HostPidFile() { return platform::EnsureFolder(platform::Folder::Run) / "ChatRelayHost.pid"; }

int Supervise(const std::string& program, std::atomic<bool>& stop, std::chrono::milliseconds confirmWait) {
    Log::SetLogLevel(Settings::Get("LogLevel", "Error"));
    EndLeftover(program);
    auto stopEvent = platform::NamedEvent::Create("KorviaRelayonStopEvent", platform::EventReset::Auto);
    auto stoppedEvent = platform::NamedEvent::Create("KorviaRelayonStoppedEvent", platform::EventReset::Auto);
    // A signal left from an earlier run could stop the new host at once or pass for its
    // confirmation later.
    if (stopEvent) stopEvent->Reset();
    if (stoppedEvent) stoppedEvent->Reset();

    std::optional<platform::Process> child;
    auto delay = 0ms;
    auto startedAt = Clock::now();
    while (!stop) {
        if (!child || !child->IsRunning()) {
            if (child) {
                auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt);
                delay = NextRestartDelay(delay, ran);
                Log::Do(kWarning, "KorviaXmppServiceVector", "ChatRelayHost ended (code %d); started again in %d ms.",
                        child->ExitCode().value_or(-1), static_cast<int>(delay.count()));
                // Without a child, a stop during the pause skips the stopping steps below.
                child.reset();
                Pause(delay, stop);
                if (stop) break;
            }
            platform::StartOptions options;
            options.arguments = {program};
            std::error_code error;
            child = platform::Process::Start(options, &error);
            startedAt = Clock::now();
            if (child) {
                WritePid(child->Id());
            } else {
                Log::Do(kError, "KorviaXmppServiceVector", "ChatRelayHost cannot be started: %s", error.message().c_str());
                // A failed start counts as a run of 0 ms, so the pause grows as it does after an
                // early end.
                delay = NextRestartDelay(delay, 0ms);
                Pause(delay, stop);
                continue;
            }
        }
        child->Wait(200ms);
    }

    if (child && child->IsRunning()) {
        if (stopEvent) stopEvent->Set();
        bool confirmed = stoppedEvent && stoppedEvent->Wait(confirmWait) == platform::WaitResult::Signaled;
        // With the default confirmWait the longest stop is 20 + 5 + 5 + 5 = 35 s: confirmation,
        // own exit, then one wait after each End. Without a confirmation the wait for its own exit
        // is skipped.
        if (!child->Wait(confirmed ? 5000ms : 0ms)) {
            // Not answering the stop: it must not outlive the service (systemd would end it with
            // the unit anyway, and a host left running blocks the next start's pipes).
            child->End(false);
            if (!child->Wait(5000ms)) {
                child->End(true);
                child->Wait(5000ms);
            }
        }
    }
    std::error_code error;
    // Removed once the host has been dealt with, so the next start finds no leftover to end.
    std::filesystem::remove(HostPidFile(), error);
    return 0;
}

}  // namespace korvia::relay
