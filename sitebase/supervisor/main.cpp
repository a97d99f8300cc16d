// korvia-supervisor -i | -u | -s | -e | -q | [--interval <ms>]
//   -i installs the service, -u removes it, -s starts it in the background, -e ends it,
//   -q tells whether it runs (exit 0 when it does, 3 when not);
//   with no switch the service runs in the foreground (as a systemd unit runs it).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Supervisor.h"

int main(int argc, char** argv) {
    std::error_code ec;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) self = argv[0];
    std::chrono::milliseconds interval(5000);
    std::string action;
    bool background = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--interval" && i + 1 < argc) {
            interval = std::chrono::milliseconds(std::max(50L, std::strtol(argv[++i], nullptr, 10)));
        } else if (arg == "--background") {
            background = true;
        } else if (arg == "-i" || arg == "-u" || arg == "-s" || arg == "-e" || arg == "-q") {
            action = arg;
        } else {
            std::fprintf(stderr, "usage: korvia-supervisor [-i | -u | -s | -e | -q] [--interval <ms>]\n");
            return 2;
        }
    }
    using namespace korvia::supervisor;
    if (action == "-i") return Install(self);
    if (action == "-u") return Uninstall();
    if (action == "-s") return Start(self);
    if (action == "-e") return End();
    if (action == "-q") return Query();
    return Run(interval, background);
}
