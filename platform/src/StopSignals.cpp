#include "korvia/platform/StopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace korvia::platform {

void OnStopSignals(std::function<void()> stop) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // lives as the process does: a stop may be asked for again while the first one goes on
    std::thread([signals, stop = std::move(stop)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) == 0) stop();
        }
    }).detach();
}

}  // namespace korvia::platform
