#include "Sync.h"

#include <cstdio>
#include <cstdlib>

namespace dicora {
namespace {

DKI_SyncObject* g_master = nullptr;
DKI_SyncObject* g_handedOut = nullptr;
DKI_SyncObject* g_free = nullptr;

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

void destroyList(DKI_SyncObject*& head) {
    while (head) {
        DKI_SyncObject* next = head->next;
        pthread_mutex_destroy(&head->mutex);
        std::free(head);
        head = next;
    }
}

} // namespace

DKI_SyncObject* DKI_newSyncObject() {
    if (!g_master) {
        g_master = createSyncObject();
        if (!g_master) return nullptr;
    }
    ScopedLock hold(g_master);
    DKI_SyncObject* lock = g_free;
    if (lock) unlink(g_free, lock);
    else lock = createSyncObject();
    if (!lock) return nullptr;
    pushFront(g_handedOut, lock);
    return lock;
}

void DKI_releaseSyncObject(DKI_SyncObject* lock) {
    if (!g_master) return;
    if (lock) {
        ScopedLock hold(g_master);
        unlink(g_handedOut, lock);
        pushFront(g_free, lock);
        return;
    }
    {
        ScopedLock hold(g_master);
        destroyList(g_handedOut);
        destroyList(g_free);
    }
    pthread_mutex_destroy(&g_master->mutex);
    std::free(g_master);
    g_master = nullptr;
}

void DKI_destroyFreeSyncObjects() {
    if (!g_master) return;
    ScopedLock hold(g_master);
    destroyList(g_free);
}

} // namespace dicora

extern "C" void DKT_RequestSemaphore(DKI_SyncObject* lock) {
    if (lock) pthread_mutex_lock(&lock->mutex);
}

extern "C" void DKT_ReleaseSemaphore(DKI_SyncObject* lock) {
    if (lock) pthread_mutex_unlock(&lock->mutex);
}
