// Awaits the end of any one of several processes (without reaping it), so a test that knows some
// child will end waits for that event with a generous bound instead of a fixed time per child.
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <span>
#include <vector>

namespace korvia::test {

// The index of a process in `pids` that has ended, or nullopt when none ended within `limit`.
inline std::optional<std::size_t> WaitForAnyExit(std::span<const pid_t> pids, std::chrono::milliseconds limit) {
    std::vector<pollfd> fds;
    for (pid_t pid : pids) fds.push_back({static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)), POLLIN, 0});
    std::optional<std::size_t> ended;
    if (::poll(fds.data(), fds.size(), static_cast<int>(limit.count())) > 0) {
        for (std::size_t i = 0; i < fds.size() && !ended; ++i)
            if (fds[i].revents & (POLLIN | POLLHUP)) ended = i;
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    return ended;
}

}  // namespace korvia::test
