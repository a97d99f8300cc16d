// ChatRelayService: keeps ChatRelayHost running until it is asked to stop (SIGTERM or SIGINT,
// as systemd and a console send them). "-d" and "-f" are accepted for the console and faceless
// runs of older installations; both run in the foreground here.
#include <pthread.h>
#include <csignal>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Supervise.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") != 0 && std::strcmp(argv[i], "-f") != 0) {
            std::fprintf(stderr, "usage: ChatRelayService [-d|-f]\n");
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        stop = true;
    });
    waiter.detach();
    return korvia::relay::Supervise("ChatRelayHost", stop);
}
