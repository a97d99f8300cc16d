// The process-manager service. Installing records it in the key store; the service body starts
// the background programs, restarts those that die (unless stopped by hand) and stops them when
// it is asked to end.
#pragma once

#include <chrono>
#include <string>

namespace korvia::supervisor {

int Install(const std::string& programPath);
int Uninstall();
// Starts the service body as a background process and waits until it runs.
int Start(const std::string& programPath);
// Asks the running service to end and waits until it has.
int End();
// Prints whether a service body runs on this data root: 0 when one does, 3 when none does.
int Query();
// The service body, in this process; returns when asked to end (the stop event or SIGTERM).
int Run(std::chrono::milliseconds interval, bool background);

}  // namespace korvia::supervisor
