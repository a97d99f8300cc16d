/*
 * Builds memory blocks, mutexes and events that processes share by name, on top of POSIX shared
 * memory. Segment fills an object under a temporary name and then links it to its final one, so
 * other processes find it only when it is complete. Each Segment keeps its descriptor open with a
 * shared flock; an exclusive flock that succeeds therefore means no other holder, which decides
 * both the replacement of leftovers and the removal of the name. NamedMutex and NamedEvent place a
 * block with a ready word in a Segment, and their Create joins an existing object when it cannot
 * make one.
 */
#include "SharedObjects.h"

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/RobustLock.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

namespace korvia::general {
namespace {

// New shared memory is zero-filled, so a block whose init has not stored this value does not pass
// for ready.
constexpr std::uint32_t kReady = 0x52454459;  // "REDY"

// link and stat need a file path, and Linux shows shared-memory objects under /dev/shm: "/kv-x"
// becomes "/dev/shm/kv-x".
std::string devShmPath(const std::string& name) { return "/dev/shm" + name; }

// The umask can strip bits from the mode given to shm_open, so the mode is set again on the
// descriptor.
void restrictAccess(int fd) {
    ::fchmod(fd, 0660);
    if (const group* g = ::getgrnam("korvia")) {
        // A uid of -1 leaves the owner unchanged; only the group is set.
        if (::fchown(fd, static_cast<uid_t>(-1), g->gr_gid) != 0) {
            // Not in the group: the object stays owner-only in practice, which is still safe.
        }
    }
}

// After fd was opened, the name may have been unlinked and given to a new object. Comparing device
// and inode keeps the callers from unlinking that newer object by name.
bool sameInode(int fd, const std::string& path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// An existing object that no process holds is left over from dead processes: remove it.
bool removeIfStale(const std::string& name) {
    int fd = ::shm_open(name.c_str(), O_RDWR, 0);
    // ENOENT means the name is already free, so the caller may try its link again.
    if (fd < 0) return errno == ENOENT;
    // Holders keep a shared lock, so this exclusive one fails at once while any of them lives.
    bool stale = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale && sameInode(fd, devShmPath(name))) ::shm_unlink(name.c_str());
    ::close(fd);
    return stale;
}

// Turns MAP_FAILED, which is not null, into nullptr so that callers can use a plain null test.
void* mapFd(int fd, std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

struct MutexBlock {
    pthread_mutex_t mutex;
    std::uint32_t ready;
};

// mutex guards signalled; manual is written once, when the block is initialised.
struct EventBlock {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::uint32_t manual;
    std::uint32_t signalled;
    std::uint32_t ready;
};

// Process-shared and robust, so a holder that died never leaves the queue locked.
void initMutex(pthread_mutex_t* m) { platform::detail::InitSharedMutex(m, false); }

template <class Block>
Block* block(const std::unique_ptr<Segment>& s) {
    return static_cast<Block*>(s->data());
}

// Objects are opened right after their creator published them; a short wait covers a creator
// that is a step behind.
template <class Block>
std::unique_ptr<Segment> openReady(std::string_view name) {
    // 200 tries with 5 ms between them give up after about one second. A name that does not exist
    // costs the same wait.
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto s = Segment::Open(name, sizeof(Block));
        if (s && std::atomic_ref<std::uint32_t>(block<Block>(s)->ready).load() == kReady) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
}

template <class Block>
std::unique_ptr<Segment> createOrOpen(std::string_view name, const std::function<void(void*)>& init) {
    // Create fails while a live object has the name, and the open can fail when its last holder
    // leaves in between, so the pair is tried up to three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto s = Segment::Create(name, sizeof(Block), init)) return s;
        if (auto s = openReady<Block>(name)) return s;
    }
    return nullptr;
}

}  // namespace

std::string SharedName(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "/kv-" + platform::RootNamespace() + "-";
    // unsigned char keeps c >> 4 within 0..15 for bytes from 0x80 up, as hex[] needs.
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '.' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            // '/' (0x2F) becomes "%2F". '%' is escaped as well, so a name that already contains
            // "%2F" turns into "%252F" and the two stay distinct.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::unique_ptr<Segment> Segment::Create(std::string_view name, std::size_t size,
                                         const std::function<void(void*)>& init) {
    std::string full = SharedName(name);
    static std::atomic<unsigned> counter{0};
    // The pid separates processes and the counter separates calls within one process.
    std::string temp = full + ".new" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::shm_open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
    if (fd < 0) return nullptr;
    restrictAccess(fd);
    void* data = nullptr;
    // The shared lock is taken before the object gets its final name, so nobody can find it there
    // unheld and take it for stale.
    bool ok = ::flock(fd, LOCK_SH) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
              (data = mapFd(fd, size)) != nullptr;
    if (ok) {
        if (init) init(data);
        // Publishing by link is atomic and fails when the name is taken.
        ok = ::link(devShmPath(temp).c_str(), devShmPath(full).c_str()) == 0;
        // One more try after a leftover is gone. If another creator takes the name first, this
        // link fails too and the result is nullptr.
        if (!ok && errno == EEXIST && removeIfStale(full))
            ok = ::link(devShmPath(temp).c_str(), devShmPath(full).c_str()) == 0;
    }
    ::shm_unlink(temp.c_str());
    if (!ok) {
        if (data) ::munmap(data, size);
        ::close(fd);
        return nullptr;
    }
    // The descriptor stays open with the Segment because the flock lasts only as long as it does.
    return std::unique_ptr<Segment>(new Segment(full, fd, data, size));
}

std::unique_ptr<Segment> Segment::Open(std::string_view name, std::size_t minSize) {
    std::string full = SharedName(name);
    int fd = ::shm_open(full.c_str(), O_RDWR, 0);
    if (fd < 0) return nullptr;
    struct stat st {};
    // The lock comes before the size check, so this process already counts as a holder. An empty
    // object is refused because a zero-length mapping fails.
    if (::flock(fd, LOCK_SH) != 0 || ::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < minSize ||
        st.st_size == 0) {
        ::close(fd);
        return nullptr;
    }
    void* data = mapFd(fd, static_cast<std::size_t>(st.st_size));
    if (!data) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<Segment>(new Segment(full, fd, data, static_cast<std::size_t>(st.st_size)));
}

Segment::~Segment() {
    ::munmap(data_, size_);
    // The last holder removes the name, as the object would vanish with its last handle.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && sameInode(fd_, devShmPath(name_))) ::shm_unlink(name_.c_str());
    ::close(fd_);
}

bool LockRobust(pthread_mutex_t* mutex) {
    platform::WaitResult r = platform::detail::LockRobust(mutex, platform::kInfinite);
    // Abandoned also means the lock is now held, but data the dead owner was changing may be half
    // written.
    return r == platform::WaitResult::Signaled || r == platform::WaitResult::Abandoned;
}

// ---- NamedMutex ----

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name) {
    auto s = createOrOpen<MutexBlock>(name, [](void* p) {
        auto* b = static_cast<MutexBlock*>(p);
        initMutex(&b->mutex);
        b->ready = kReady;
    });
    return s ? std::unique_ptr<NamedMutex>(new NamedMutex(std::move(s))) : nullptr;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name) {
    auto s = openReady<MutexBlock>(name);
    return s ? std::unique_ptr<NamedMutex>(new NamedMutex(std::move(s))) : nullptr;
}

bool NamedMutex::Lock() { return LockRobust(&block<MutexBlock>(segment_)->mutex); }
void NamedMutex::Unlock() { pthread_mutex_unlock(&block<MutexBlock>(segment_)->mutex); }

// ---- NamedEvent ----

std::unique_ptr<NamedEvent> NamedEvent::Create(std::string_view name, bool manualReset) {
    // manualReset counts only when this call makes the event; an existing one keeps its mode.
    auto s = createOrOpen<EventBlock>(name, [manualReset](void* p) {
        auto* b = static_cast<EventBlock*>(p);
        initMutex(&b->mutex);
        pthread_condattr_t a;
        pthread_condattr_init(&a);
        pthread_condattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
        // Has to be the clock WaitFor reads for its deadline; a change of the wall clock then does
        // not alter a timeout.
        pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
        pthread_cond_init(&b->cond, &a);
        pthread_condattr_destroy(&a);
        b->manual = manualReset ? 1 : 0;
        b->ready = kReady;
    });
    return s ? std::unique_ptr<NamedEvent>(new NamedEvent(std::move(s))) : nullptr;
}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::string_view name) {
    auto s = openReady<EventBlock>(name);
    return s ? std::unique_ptr<NamedEvent>(new NamedEvent(std::move(s))) : nullptr;
}

void NamedEvent::Set() {
    EventBlock* b = block<EventBlock>(segment_);
    if (!LockRobust(&b->mutex)) return;
    // Setting twice before a wait counts once. A manual event stays set for all waiters; an
    // automatic one is cleared by the waiter that gets it.
    b->signalled = 1;
    if (b->manual)
        pthread_cond_broadcast(&b->cond);
    else
        pthread_cond_signal(&b->cond);
    pthread_mutex_unlock(&b->mutex);
}

void NamedEvent::Reset() {
    EventBlock* b = block<EventBlock>(segment_);
    if (!LockRobust(&b->mutex)) return;
    b->signalled = 0;
    pthread_mutex_unlock(&b->mutex);
}

NamedEvent::Wait NamedEvent::WaitFor(std::uint32_t milliseconds) {
    EventBlock* b = block<EventBlock>(segment_);
    if (!LockRobust(&b->mutex)) return Wait::Failed;
    timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // tv_nsec must stay below one second: 1500 ms added to 10.7 s gives 11 s and 1200000000 ns,
    // carried to 12 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    Wait result = Wait::Signalled;
    // Wakeups can be spurious, and another waiter may have consumed an automatic event first, so
    // the flag decides.
    while (!b->signalled) {
        int rc = milliseconds == kInfinite ? pthread_cond_wait(&b->cond, &b->mutex)
                                           : pthread_cond_timedwait(&b->cond, &b->mutex, &deadline);
        // The wait returned with the mutex held after its owner died. Unlocking without marking it
        // consistent would make it unusable for good.
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(&b->mutex);
        } else if (rc == ETIMEDOUT) {
            result = Wait::TimedOut;
            break;
        } else if (rc != 0) {
            pthread_mutex_unlock(&b->mutex);
            return Wait::Failed;
        }
    }
    // Cleared under the mutex, so one Set lets one waiter through. A timeout leaves the flag
    // alone.
    if (result == Wait::Signalled && !b->manual) b->signalled = 0;
    pthread_mutex_unlock(&b->mutex);
    return result;
}

}  // namespace korvia::general
