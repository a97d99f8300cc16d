#include "Sync.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace dicora {
namespace {

// Every lock made is on the one list, so that the library's release destroys those never given
// back too. Given back, a lock waits on its thread for the thread's next message (a few are kept,
// without the master lock), or on the pool's free list.
DKI_SyncObject* g_master = nullptr;
DKI_SyncObject* g_all = nullptr;
DKI_SyncObject* g_free = nullptr;
// Counts the library's releases: a thread's kept locks went with the one before.
std::atomic<uint64_t> g_generation{1};

DKI_SyncObject* createSyncObject() {
    auto* lock = static_cast<DKI_SyncObject*>(std::calloc(1, sizeof(DKI_SyncObject)));
    if (!lock) {
        std::printf("\n\nOut of Memory!\n");
        std::printf("Failed to allocate memory for sync object\n");
        DKlog(DKLOG_ERROR, "Failed to allocate memory for sync object");
        return nullptr;
    }
    const char* spin = std::getenv("DKT_SPIN_COUNT");
    lock->spinCount = (spin && *spin) ? std::atoi(spin) : 0;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return lock;
}

void unlink(DKI_SyncObject*& head, DKI_SyncObject* lock) {
    if (lock->prev) lock->prev->next = lock->next;
    else head = lock->next;
    if (lock->next) lock->next->prev = lock->prev;
    lock->next = lock->prev = nullptr;
}

void pushFront(DKI_SyncObject*& head, DKI_SyncObject* lock) {
    lock->prev = nullptr;
    lock->next = head;
    if (head) head->prev = lock;
    head = lock;
}

void destroy(DKI_SyncObject* lock) {
    pthread_mutex_destroy(&lock->mutex);
    std::free(lock);
}

// The locks a thread keeps: a message takes one and gives it back, and threads making messages
// at once (a receiver's associations) would otherwise meet on the master lock each time. A
// thread that makes messages another frees takes and gives back a batch under one hold.
class KeptLocks {
public:
    static constexpr int kBatch = 8;

    ~KeptLocks() {
        GiveBackAll();
        ended_ = true;
    }

    DKI_SyncObject* Take() {
        if (!Current() || count_ == 0) return nullptr;
        return locks_[--count_];
    }

    bool Keep(DKI_SyncObject* lock) {
        if (ended_ || !Current() || count_ == kMost) return false;
        locks_[count_++] = lock;
        return true;
    }

    // With the master lock held: up to a batch from the free list, once there is room for it.
    void FillHeld() {
        if (ended_ || !Current()) return;
        while (count_ < kBatch && g_free) {
            DKI_SyncObject* lock = g_free;
            g_free = lock->nextFree;
            lock->nextFree = nullptr;
            locks_[count_++] = lock;
        }
    }

    // With the master lock held: a batch to the free list, or all of them.
    void GiveBackHeld(int count) {
        if (!Current()) return;
        for (; count > 0 && count_ > 0; --count) {
            DKI_SyncObject* lock = locks_[--count_];
            lock->nextFree = g_free;
            g_free = lock;
        }
    }

    // Every kept lock to the pool's free list: the thread ends, or a clean-up runs on it.
    void GiveBackAll() {
        if (!Current() || count_ == 0 || !g_master) return;
        ScopedLock hold(g_master);
        GiveBackHeld(count_);
    }

private:
    static constexpr int kMost = 2 * kBatch;

    // false once the library was released since: what was kept went with it
    bool Current() {
        uint64_t now = g_generation.load(std::memory_order_acquire);
        if (generation_ == now) [[likely]]
            return true;
        if (count_ == 0) {
            generation_ = now;
            return true;
        }
        count_ = 0;
        generation_ = now;
        return false;
    }

    uint64_t generation_ = 0;
    int count_ = 0;
    bool ended_ = false;
    DKI_SyncObject* locks_[kMost];
};

thread_local KeptLocks t_kept;

} // namespace

DKI_SyncObject* DKI_newSyncObject() {
    if (!g_master) {
        g_master = createSyncObject();
        if (!g_master) return nullptr;
    }
    if (DKI_SyncObject* lock = t_kept.Take()) return lock;
    KeptLocks& kept = t_kept;
    ScopedLock hold(g_master);
    DKI_SyncObject* lock = g_free;
    if (lock) {
        g_free = lock->nextFree;
        lock->nextFree = nullptr;
        kept.FillHeld();
        return lock;
    }
    lock = createSyncObject();
    if (lock) pushFront(g_all, lock);
    return lock;
}

void DKI_releaseSyncObject(DKI_SyncObject* lock) {
    if (!g_master) return;
    if (lock) {
        KeptLocks& kept = t_kept;
        if (kept.Keep(lock)) return;
        ScopedLock hold(g_master);
        lock->nextFree = g_free;
        g_free = lock;
        kept.GiveBackHeld(KeptLocks::kBatch);
        return;
    }
    {
        ScopedLock hold(g_master);
        while (g_all) {
            DKI_SyncObject* next = g_all->next;
            destroy(g_all);
            g_all = next;
        }
        g_free = nullptr;
        g_generation.fetch_add(1, std::memory_order_acq_rel);
    }
    pthread_mutex_destroy(&g_master->mutex);
    std::free(g_master);
    g_master = nullptr;
}

void DKI_destroyFreeSyncObjects() {
    if (!g_master) return;
    t_kept.GiveBackAll(); // what other threads keep stays theirs
    ScopedLock hold(g_master);
    while (g_free) {
        DKI_SyncObject* next = g_free->nextFree;
        unlink(g_all, g_free);
        destroy(g_free);
        g_free = next;
    }
}

} // namespace dicora

extern "C" void DKT_RequestSemaphore(DKI_SyncObject* lock) {
    if (lock) pthread_mutex_lock(&lock->mutex);
}

extern "C" void DKT_ReleaseSemaphore(DKI_SyncObject* lock) {
    if (lock) pthread_mutex_unlock(&lock->mutex);
}
