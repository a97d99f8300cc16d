#include "KeyChangeWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace korvia::studyservices {

struct KeyChangeWatch::Shared {
    std::mutex lock;
    int fd = -1;                  // -1: not watched (any more)
    std::uint64_t generation = 0;  // counts the reads that found changes

    explicit Shared(const std::filesystem::path& folder) {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return;
        constexpr std::uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                          IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
        if (::inotify_add_watch(fd, folder.c_str(), kEvents) < 0) End();
    }
    ~Shared() { End(); }
    void End() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // Takes what happened since the last look (under `lock`); false once the watch has ended.
    bool Drain() {
        alignas(inotify_event) char events[4096];
        while (fd >= 0) {
            ssize_t n = ::read(fd, events, sizeof events);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            if (n <= 0) {
                End();  // the handle is no longer to be trusted
                break;
            }
            ++generation;
            for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
                inotify_event event;
                std::memcpy(&event, events + at, sizeof event);
                // the folder went (a deleted or moved key)
                if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) End();
                at += sizeof(inotify_event) + event.len;
            }
        }
        return false;
    }
};

namespace {

std::mutex g_lock;
std::map<std::string, std::weak_ptr<KeyChangeWatch::Shared>>& Watches() {
    static auto* watches = new std::map<std::string, std::weak_ptr<KeyChangeWatch::Shared>>;
    return *watches;
}

}  // namespace

KeyChangeWatch::KeyChangeWatch(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto& kept = Watches()[folder.string()];
    shared_ = kept.lock();
    if (shared_) {
        // one that ended (the folder went) gives way to a new watch of the folder now there
        std::lock_guard<std::mutex> look(shared_->lock);
        if (!shared_->Drain()) shared_.reset();
    }
    if (!shared_) {
        shared_ = std::make_shared<Shared>(folder);
        kept = shared_;
    }
}

KeyChangeWatch::~KeyChangeWatch() = default;

bool KeyChangeWatch::Changed() {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (!shared_->Drain()) return true;
    bool changed = first_ || shared_->generation != seen_;
    first_ = false;
    seen_ = shared_->generation;
    return changed;
}

}  // namespace korvia::studyservices
