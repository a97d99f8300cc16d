// Locks: recursive critical sections handed out by one lock pool, a few kept by each thread.
#pragma once

#include "dicora/dicora.h"

#include <pthread.h>

struct DKI_SyncObject {
    pthread_mutex_t mutex;
    int spinCount; // kept from DKT_SPIN_COUNT; pthread mutexes do not spin
    DKI_SyncObject* next; // every lock made, handed out or not
    DKI_SyncObject* prev;
    DKI_SyncObject* nextFree; // on the pool's free list
};

namespace dicora {

// Takes a lock from the pool; nullptr (after an error line) when none can be allocated.
DKI_SyncObject* DKI_newSyncObject();
// Gives a lock back; with nullptr destroys every pooled lock and the master lock.
void DKI_releaseSyncObject(DKI_SyncObject* lock);
// Destroys the locks on the free list (end of a full memory clean-up).
void DKI_destroyFreeSyncObjects();

// Holds a toolkit lock for one scope; a null lock is ignored. The mutex is taken here, not through
// the exported DKT_ calls: a tag look-up takes it, so its calls are paid for every element read.
class ScopedLock {
public:
    explicit ScopedLock(DKI_SyncObject* lock) : lock_(lock) {
        if (lock_) pthread_mutex_lock(&lock_->mutex);
    }
    ~ScopedLock() {
        if (lock_) pthread_mutex_unlock(&lock_->mutex);
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    DKI_SyncObject* lock_;
};

} // namespace dicora
