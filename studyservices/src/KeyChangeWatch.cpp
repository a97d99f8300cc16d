#include "KeyChangeWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvia::studyservices {

KeyChangeWatch::KeyChangeWatch(const std::filesystem::path& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    constexpr std::uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                      IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    if (::inotify_add_watch(fd_, folder.c_str(), kEvents) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

KeyChangeWatch::~KeyChangeWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool KeyChangeWatch::Changed() {
    if (fd_ < 0) return true;
    bool changed = first_;
    first_ = false;
    alignas(inotify_event) char events[4096];
    for (;;) {
        ssize_t n = ::read(fd_, events, sizeof events);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // EAGAIN: nothing happened; anything else and the watch is no longer to be trusted
            if (n < 0 && errno != EAGAIN) {
                ::close(fd_);
                fd_ = -1;
                return true;
            }
            return changed;
        }
        changed = true;
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
            inotify_event event;
            std::memcpy(&event, events + at, sizeof event);
            // the folder went (a deleted or moved key): from now on every look reads the key
            if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                ::close(fd_);
                fd_ = -1;
                return true;
            }
            at += sizeof(inotify_event) + event.len;
        }
    }
}

}  // namespace korvia::studyservices
