#include "Handles.h"

#include "GlobalState.h"
#include "Log.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

namespace dicora {
namespace {

// The message and session tables' chains are guarded by stripes of locks, a stripe for every
// 64th bucket, so that threads looking up their own messages and claiming their own associations
// (every call on either does) do not queue on one lock. S.msgObjSemaphore and S.sesObjSemaphore
// still order the choice of new IDs (and the scans of the whole message table); each is taken
// before a stripe, never after. The stripes are plain mutexes, made when the program loads and
// never destroyed: a thread may still look a record up while the program's statics are torn down.
constexpr int kStripes = 64;
static_assert(kIdBuckets % kStripes == 0);
struct alignas(64) Stripe {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    // counts the records unlinked from the stripe's chains, and the library's restarts
    std::atomic<uint64_t> releases{0};
};
Stripe g_msgStripes[kStripes];
Stripe g_sesStripes[kStripes];

Stripe& stripeFor(Stripe* stripes, int id) { return stripes[(static_cast<unsigned>(id) % kIdBuckets) % kStripes]; }

pthread_mutex_t* stripeOf(Stripe* stripes, int id) { return &stripeFor(stripes, id).lock; }

class StripeLock {
public:
    explicit StripeLock(int id, Stripe* stripes = g_msgStripes) : lock_(stripeOf(stripes, id)) {
        pthread_mutex_lock(lock_);
    }
    ~StripeLock() { pthread_mutex_unlock(lock_); }
    StripeLock(const StripeLock&) = delete;
    StripeLock& operator=(const StripeLock&) = delete;

private:
    pthread_mutex_t* lock_;
};

// Every stripe of the message table, for a scan of the whole table.
class AllStripesLock {
public:
    AllStripesLock() {
        for (Stripe& stripe : g_msgStripes) pthread_mutex_lock(&stripe.lock);
    }
    ~AllStripesLock() {
        for (Stripe& stripe : g_msgStripes) pthread_mutex_unlock(&stripe.lock);
    }
    AllStripesLock(const AllStripesLock&) = delete;
    AllStripesLock& operator=(const AllStripesLock&) = delete;
};

// A thread's last message look-ups, a few by their IDs' low bits. Each is good while its stripe
// has unlinked no record since: an ID names one record from its making to its release, so a
// caller on a message (every call on one looks it up, a received image's some 180 times) takes
// no lock. A record found here may be freed by another thread at once, as one found under the
// stripe could be the moment the stripe was let go.
struct Remembered {
    int32_t id;
    uint64_t releases;
    DKI_MsgObj* record;
};
constexpr int kRemembered = 4;
thread_local Remembered t_remembered[kRemembered];

DKI_HashObj*& bucketOf(DKI_IdTable& table, int id) { return table.buckets[static_cast<unsigned>(id) % kIdBuckets]; }

DKI_HashObj* findEntry(DKI_IdTable& table, int id, bool moveToFront) {
    DKI_HashObj*& head = bucketOf(table, id);
    DKI_HashObj* previous = nullptr;
    for (DKI_HashObj* entry = head; entry; previous = entry, entry = entry->next) {
        if (entry->id != id) continue;
        if (moveToFront && previous) {
            previous->next = entry->next;
            entry->next = head;
            head = entry;
        }
        return entry;
    }
    return nullptr;
}

bool insert(DKI_IdTable& table, DKI_HashObj* entry, int id, void* object) {
    if (!entry) return false;
    entry->id = id;
    entry->object = object;
    DKI_HashObj*& head = bucketOf(table, id);
    entry->next = head;
    head = entry;
    return true;
}

// Next free ID of a wrapping counter; -1 when every ID is in use.
int nextId(int32_t& counter, int first, int last, DKI_IdTable& table) {
    for (long tries = 0; tries <= static_cast<long>(last) - first; ++tries) {
        if (++counter > last || counter < first) counter = first;
        if (!findEntry(table, counter, false)) return counter;
    }
    return -1;
}

DKI_HashObj* unlinkEntry(DKI_IdTable& table, int id) {
    DKI_HashObj** link = &bucketOf(table, id);
    for (; *link; link = &(*link)->next) {
        if ((*link)->id != id) continue;
        DKI_HashObj* entry = *link;
        *link = entry->next;
        return entry;
    }
    return nullptr;
}

template <class Record>
int newRecord(DKI_ObjectPool& pool, DKI_SyncObject* lock, DKI_IdTable& table, int32_t& counter, int first,
              int last, Record** out) {
    *out = nullptr;
    Record* record = DKI_newPooled<Record>(pool);
    if (!record) return -1;
    int id;
    {
        ScopedLock hold(lock);
        id = nextId(counter, first, last, table);
        if (id < 0 || !insert(table, DKI_newPooled<DKI_HashObj>(S.HashObjBlock), id, record)) id = -1;
    }
    if (id < 0) {
        DKI_releasePooled(pool, record);
        return -1;
    }
    record->id = id;
    *out = record;
    return id;
}

template <class Record>
void freeUnlinked(DKI_ObjectPool& pool, DKI_HashObj* entry, const char* what, const char* function) {
    if (!entry) {
        DKlog_Function(function, DKLOG_ERROR, "Internal error, could not find %s to free", what);
        return;
    }
    DKI_releasePooled(pool, static_cast<Record*>(entry->object));
    DKI_releasePooled(S.HashObjBlock, entry);
}

template <class Record>
void releaseRecord(DKI_ObjectPool& pool, DKI_SyncObject* lock, DKI_IdTable& table, int id, const char* what,
                   const char* function) {
    if (id < 0) return;
    DKI_HashObj* entry;
    {
        ScopedLock hold(lock);
        entry = unlinkEntry(table, id);
    }
    freeUnlinked<Record>(pool, entry, what, function);
}

void* lookUp(DKI_SyncObject* lock, DKI_IdTable& table, int id, bool moveToFront) {
    if (id < 0) return nullptr;
    ScopedLock hold(lock);
    DKI_HashObj* entry = findEntry(table, id, moveToFront);
    return entry ? entry->object : nullptr;
}

} // namespace

void DKI_forgetMessageLookUps() {
    for (Stripe& stripe : g_msgStripes) stripe.releases.fetch_add(1, std::memory_order_acq_rel);
}

void DKI_resetIdCounters() {
    DKI_forgetMessageLookUps(); // the IDs are handed out again, to other records
    S.lastAppId = kFirstAppId - 1;
    S.lastAssocId = kFirstAssocId - 1;
    S.lastMsgId = kFirstMsgId - 1;
    S.lastEntityId = kFirstEntityId - 1;
}

int DKI_newAppObj(DKI_AppObj** record) {
    return newRecord(S.AppObjBlock, S.appObjSemaphore, S.appTable, S.lastAppId, kFirstAppId, kLastAppId, record);
}

DKI_AppObj* DKI_applicationByTitle(const char* title) {
    if (!title) return nullptr;
    ScopedLock hold(S.appObjSemaphore);
    for (DKI_HashObj* head : S.appTable.buckets)
        for (DKI_HashObj* e = head; e; e = e->next) {
            auto* app = static_cast<DKI_AppObj*>(e->object);
            if (std::strcmp(app->title, title) == 0) return app;
        }
    return nullptr;
}

DKI_AppObj* DKI_firstUserApplication() {
    ScopedLock hold(S.appObjSemaphore);
    for (DKI_HashObj* head : S.appTable.buckets)
        for (DKI_HashObj* e = head; e; e = e->next)
            if (e->id != S.echoApplicationId) return static_cast<DKI_AppObj*>(e->object);
    return nullptr;
}

void DKI_releaseAppObj(int id) {
    releaseRecord<DKI_AppObj>(S.AppObjBlock, S.appObjSemaphore, S.appTable, id, "application object",
                              "DKI_releaseAppObj");
}

namespace {

// A session's or message's record and its table entry: the ID is chosen and the entry made under
// the one lock, so no other thread can choose it meanwhile, even after the counter wraps; each
// candidate's chain is read under its stripe, which the look-ups of other IDs do not wait for.
// -1 when there is no memory or every ID is in use (`allInUse` logged then, where given).
template <class Record>
int newStripedRecord(DKI_ObjectPool& pool, DKI_SyncObject* lock, DKI_IdTable& table, int32_t& counter, int first,
                     int last, Stripe* stripes, Record** out, const char* allInUse = nullptr) {
    *out = nullptr;
    Record* record = DKI_newPooled<Record>(pool);
    if (!record) return -1;
    DKI_HashObj* entry = DKI_newPooled<DKI_HashObj>(S.HashObjBlock);
    if (!entry) {
        DKI_releasePooled(pool, record);
        return -1;
    }
    int id = -1;
    {
        ScopedLock hold(lock);
        for (long tries = 0; tries <= static_cast<long>(last) - first; ++tries) {
            if (++counter > last || counter < first) counter = first;
            StripeLock stripe(counter, stripes);
            if (findEntry(table, counter, false)) continue;
            id = counter;
            record->id = id;
            insert(table, entry, id, record);
            break;
        }
    }
    if (id < 0) {
        if (allInUse) DKlog(DKLOG_ERROR, "%s", allInUse);
        DKI_releasePooled(S.HashObjBlock, entry);
        DKI_releasePooled(pool, record);
        return -1;
    }
    *out = record;
    return id;
}

}  // namespace

int DKI_newSesObj(DKI_SesObj** out) {
    return newStripedRecord(S.SesObjBlock, S.sesObjSemaphore, S.sesTable, S.lastAssocId, kFirstAssocId,
                            kLastAssocId, g_sesStripes, out);
}

void DKI_releaseSesObj(int id) {
    if (id < 0) return;
    DKI_HashObj* entry;
    {
        StripeLock stripe(id, g_sesStripes);
        entry = unlinkEntry(S.sesTable, id);
    }
    freeUnlinked<DKI_SesObj>(S.SesObjBlock, entry, "session object", "DKI_releaseSesObj");
}

void DKI_lockSession(int id) { pthread_mutex_lock(stripeOf(g_sesStripes, id)); }

void DKI_unlockSession(int id) { pthread_mutex_unlock(stripeOf(g_sesStripes, id)); }

DKI_SesObj* DKI_heldSession(int id) {
    if (id < 0) return nullptr;
    DKI_HashObj* entry = findEntry(S.sesTable, id, true);
    return entry ? static_cast<DKI_SesObj*>(entry->object) : nullptr;
}

int DKI_newMsgObj(DKI_MsgObj** out) {
    return newStripedRecord(S.MsgObjBlock, S.msgObjSemaphore, S.msgTable, S.lastMsgId, kFirstMsgId, kLastMsgId,
                            g_msgStripes, out, "No message IDs available!!");
}

void DKI_releaseMsgObj(int id) {
    if (id == -1) return;
    DKI_HashObj* entry;
    {
        StripeLock hold(id);
        entry = unlinkEntry(S.msgTable, id);
        if (entry) stripeFor(g_msgStripes, id).releases.fetch_add(1, std::memory_order_release);
    }
    freeUnlinked<DKI_MsgObj>(S.MsgObjBlock, entry, "message object", "DKI_releaseMsgObj");
}

void DKI_purgeItemReferences(int itemId) {
    if (itemId == -1) return;
    ScopedLock hold(S.msgObjSemaphore);
    AllStripesLock stripes;
    for (DKI_HashObj* head : S.msgTable.buckets) {
        for (DKI_HashObj* e = head; e; e = e->next) {
            auto* msg = static_cast<DKI_MsgObj*>(e->object);
            if (!msg->attributes) continue;
            for (CNode* node = msg->attributes->head; node; node = node->next) {
                auto* attr = static_cast<DKI_TagObj*>(node->element);
                if (attr->vr != DK_VR_SQ || !attr->values) continue;
                DKI_ValueObj** link = &attr->values;
                DKI_ValueObj* previous = nullptr;
                while (*link) {
                    DKI_ValueObj* value = *link;
                    int32_t item = -1;
                    if (value->length >= 4) std::memcpy(&item, value->value, 4);
                    if (item != itemId) {
                        previous = value;
                        link = &value->next;
                        continue;
                    }
                    *link = value->next;
                    if (attr->lastValue == value) attr->lastValue = previous;
                    DKI_releaseValueObj(value);
                    --attr->valueCount;
                    attr->valueLength -= 1; // one per item
                }
            }
        }
    }
}

void* DKI_newEntityObj(DKI_IdTable* table, int* entityId, uint32_t recordSize) {
    *entityId = -1;
    void* record = DKI_PoolAlloc(&S.EntityObjBlock, recordSize);
    if (!record) return nullptr;
    int id;
    {
        ScopedLock hold(S.entityObjSemaphore);
        id = nextId(S.lastEntityId, kFirstEntityId, kLastEntityId, *table);
    }
    if (id < 0 || !insert(*table, DKI_newPooled<DKI_HashObj>(S.HashObjBlock), id, record)) {
        DKI_PoolFree(&S.EntityObjBlock, record);
        return nullptr;
    }
    *entityId = id;
    return record;
}

void* DKI_entityPtr(DKI_IdTable* table, int entityId) {
    if (entityId < 0) return nullptr;
    DKI_HashObj* entry = findEntry(*table, entityId, false);
    return entry ? entry->object : nullptr;
}

DK_STATUS DKI_EntityDelete(DKI_IdTable* table, int entityId) {
    if (entityId == -1) return DK_INVALID_ENTITY_ID;
    DKI_HashObj* entry = unlinkEntry(*table, entityId);
    if (!entry) {
        DKlog_Function("DKI_EntityDelete", DKLOG_ERROR, "Internal error, could not find Entity object to free");
        return DK_INVALID_ENTITY_ID;
    }
    DKI_PoolFree(&S.EntityObjBlock, entry->object);
    DKI_releasePooled(S.HashObjBlock, entry);
    return DK_NORMAL_COMPLETION;
}

DKI_ValueObj* DKI_newValueObj(uint32_t length) {
    auto* value = static_cast<DKI_ValueObj*>(DKI_newBuffer(static_cast<uint32_t>(sizeof(DKI_ValueObj)) + length));
    if (!value) return nullptr;
    value->length = length;
    value->value = length ? reinterpret_cast<unsigned char*>(value + 1) : nullptr;
    value->next = nullptr;
    return value;
}

DKI_ValueObj* DKI_newValueObjToFill(uint32_t length) {
    auto* value = static_cast<DKI_ValueObj*>(DKI_newBufferToFill(static_cast<uint32_t>(sizeof(DKI_ValueObj)) + length));
    if (!value) return nullptr;
    value->length = length;
    value->value = length ? reinterpret_cast<unsigned char*>(value + 1) : nullptr;
    value->next = nullptr;
    return value;
}

DKI_ValueObj* DKI_newValueObjToFillAt(uint32_t length, uint64_t at) {
    constexpr uint32_t kAlign = 4096;
    if (length == 0 || length > UINT32_MAX - sizeof(DKI_ValueObj) - kAlign) return DKI_newValueObjToFill(length);
    auto* value = static_cast<DKI_ValueObj*>(
        DKI_newBufferToFill(static_cast<uint32_t>(sizeof(DKI_ValueObj)) + length + kAlign - 1));
    if (!value) return nullptr;
    auto* first = reinterpret_cast<unsigned char*>(value + 1);
    const auto shift = static_cast<uint32_t>((at - reinterpret_cast<uintptr_t>(first)) & (kAlign - 1));
    value->length = length;
    value->value = first + shift;
    value->next = nullptr;
    return value;
}

} // namespace dicora

using namespace dicora;

extern "C" DKI_AppObj* DKI_applicationPtr(int applicationID) {
    return static_cast<DKI_AppObj*>(lookUp(S.appObjSemaphore, S.appTable, applicationID, true));
}

extern "C" DKI_MsgObj* DKI_msgObjPtr(int messageID) {
    if (messageID < 0) return nullptr;
    Stripe& stripe = stripeFor(g_msgStripes, messageID);
    Remembered& remembered = t_remembered[messageID & (kRemembered - 1)];
    if (remembered.id == messageID && remembered.releases == stripe.releases.load(std::memory_order_acquire))
        [[likely]]
        return remembered.record;
    DKI_MsgObj* record = nullptr;
    uint64_t releases;
    {
        StripeLock hold(messageID);
        DKI_HashObj* entry = findEntry(S.msgTable, messageID, false);
        if (entry) record = static_cast<DKI_MsgObj*>(entry->object);
        releases = stripe.releases.load(std::memory_order_relaxed);
    }
    if (record) remembered = {messageID, releases, record};
    return record;
}

extern "C" DKI_SesObj* DKI_sessionPtr(int associationID, int claim, int abort, int* busy) {
    if (busy) *busy = 0;
    if (associationID < 0) return nullptr;
    StripeLock stripe(associationID, g_sesStripes);
    DKI_SesObj* session = DKI_heldSession(associationID);
    if (!session) return nullptr;
    if (!claim || !session->claim) return session;
    if (session->claim->busy) {
        if (busy) *busy = 1;
        if (abort) session->claim->abortRequest = 1;
        return nullptr;
    }
    session->claim->busy = 1;
    return session;
}

extern "C" void DKI_releaseValueObj(DKI_ValueObj* value) { DKI_releaseBuffer(value); }
