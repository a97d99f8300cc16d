// Ends processes by exact program name or by process id: korvia-kill [/f] <name|pid>.
// Without /f the processes are asked to end (SIGTERM); with it they are ended at once.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvia/platform/CommandLine.h"
#include "korvia/platform/Process.h"

int main(int argc, char** argv) {
    constexpr const char* kUsage = "usage: korvia-kill [/f] <program name|process id>\n";
    if (korvia::platform::RefuseUnknownOption(argc, argv, {{"-f"}}, kUsage)) return korvia::platform::kUsageExitCode;
    bool force = false;
    int i = 1;
    if (i < argc && (std::strcmp(argv[i], "/f") == 0 || std::strcmp(argv[i], "/F") == 0 || std::strcmp(argv[i], "-f") == 0)) {
        force = true;
        ++i;
    }
    if (i + 1 != argc) {
        std::fputs(kUsage, stderr);
        return korvia::platform::kUsageExitCode;
    }
    std::string target = argv[i];
    char* end = nullptr;
    long pid = std::strtol(target.c_str(), &end, 10);
    if (!target.empty() && end && *end == '\0') {
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) != 0) {
            std::fprintf(stderr, "korvia-kill: cannot end process %s\n", target.c_str());
            return 1;
        }
        return 0;
    }
    int ended = korvia::platform::EndProcessesByName(target, force);
    if (ended == 0) {
        std::fprintf(stderr, "korvia-kill: no process named %s\n", target.c_str());
        return 1;
    }
    return 0;
}
