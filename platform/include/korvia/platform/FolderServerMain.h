// The main of the project's folder-backed HTTP servers (hanging protocols, profiles):
//   <program> --folder DIR [--host 127.0.0.1] [--port N] [--version a.b.c.d] [--admin USER]... [--ready-fd FD]
// Prints "port N" once it listens (port 0 takes a free one), also into FD when given, which it then
// closes: a starter reading that pipe knows when the server is ready. Ends on SIGTERM or SIGINT.
// Store takes an Options with folder, version[4] and administrators; Server(store) has Start(host,
// port) giving the bound port or -1, and Stop().
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvia::platform {

template <typename Store, typename Server>
int RunFolderServer(int argc, char** argv) {
    typename Store::Options options;
    std::string host = "127.0.0.1";
    int port = 0;
    int readyFd = -1;
    auto usage = [&] {
        std::fprintf(stderr, "usage: %s --folder DIR [--host H] [--port N] [--version a.b.c.d] [--admin USER]...\n", argv[0]);
        return 2;
    };
    // every option takes a value: one left without it (a lone "--help" at the end) is refused too
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i];
        if (i + 1 >= argc) {
            bool known = name == "--folder" || name == "--host" || name == "--port" || name == "--version" ||
                         name == "--ready-fd" || name == "--admin";
            std::fprintf(stderr, known ? "option %s has no value\n" : "unknown option %s\n", name.c_str());
            return usage();
        }
        std::string value = argv[i + 1];
        if (name == "--folder") {
            options.folder = value;
        } else if (name == "--host") {
            host = value;
        } else if (name == "--port") {
            port = std::atoi(value.c_str());
        } else if (name == "--version") {
            options.version = {0, 0, 0, 0};
            std::sscanf(value.c_str(), "%d.%d.%d.%d", &options.version[0], &options.version[1], &options.version[2],
                        &options.version[3]);
        } else if (name == "--ready-fd") {
            readyFd = std::atoi(value.c_str());
        } else if (name == "--admin") {
            options.administrators.push_back(value);
        } else {
            std::fprintf(stderr, "unknown option %s\n", name.c_str());
            return usage();
        }
    }
    if (options.folder.empty()) return usage();
    // The serving thread inherits the blocked signals; this one waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    Store store(options);
    Server server(store);
    int bound = server.Start(host, port);
    if (bound < 0) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    std::string ready = "port " + std::to_string(bound) + "\n";
    std::fputs(ready.c_str(), stdout);
    std::fflush(stdout);
    if (readyFd >= 0) {
        if (::write(readyFd, ready.data(), ready.size()) < 0) std::perror("ready-fd");
        ::close(readyFd);
    }
    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
    return 0;
}

}  // namespace korvia::platform
