// A private X server for one test: Xvfb on a display number it picks itself (-displayfd), with
// DISPLAY pointing at it until the object goes, when the server is ended and awaited. It does not
// reset when its last client leaves: a reset drops whoever connects in that moment.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvia/test/ScopedEnv.h"

extern char** environ;

namespace korvia::test {

class Xvfb {
public:
    static bool Installed() { return std::filesystem::exists("/usr/bin/Xvfb"); }

    // `screen`: the first screen's size and depth, as "1920x1080x24" (empty: the server's own).
    explicit Xvfb(const std::string& screen = {}) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        std::vector<const char*> argv = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset"};
        if (!screen.empty()) argv.insert(argv.end(), {"-screen", "0", screen.c_str()});
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // the server writes its display number once it accepts clients
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (pid_ && ::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_.emplace("DISPLAY", ":" + number);
    }
    ~Xvfb() {
        display_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // The server runs and DISPLAY names it.
    bool Running() const { return display_.has_value(); }

private:
    pid_t pid_ = 0;
    std::optional<ScopedEnv> display_;
};

// A DISPLAY value that names an X server which is not there, as a shell keeps it once its X
// forward is gone: a display number with neither a socket nor a lock file.
inline std::string DeadDisplay() {
    for (int number = 900; number < 2000; ++number) {
        const std::string n = std::to_string(number);
        std::error_code ec;
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + n, ec) && !std::filesystem::exists("/tmp/.X" + n + "-lock", ec))
            return ":" + n;
    }
    return ":1999";
}

}  // namespace korvia::test
