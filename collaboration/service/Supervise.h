// ChatRelayService's supervision of ChatRelayHost: start it, start it again when it ends (with a
// growing pause while it keeps ending soon after its start), and stop it through the named stop
// and stopped events.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace korvia::relay {

// The pause before the next start: 1 s after a run of a minute or more, else twice the last
// pause, at most 60 s.
std::chrono::milliseconds NextRestartDelay(std::chrono::milliseconds last, std::chrono::milliseconds ranFor);

// Where the running host's process id is kept.
std::filesystem::path HostPidFile();

// Runs until `stop` is set; `program` is started without a shell. At the stop the host has
// `confirmWait` to signal the stopped event and end; one that does not is ended (SIGTERM, then
// SIGKILL 5 s later).
int Supervise(const std::string& program, std::atomic<bool>& stop,
              std::chrono::milliseconds confirmWait = std::chrono::milliseconds(20000));

}  // namespace korvia::relay
