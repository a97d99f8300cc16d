// ID tables: integer handles mapped back to the records they name.
#pragma once

#include "List.h"
#include "Memory.h"

#include <cstdint>

constexpr int kIdBuckets = 4096;

struct DKI_HashObj {
    DKI_HashObj* next;
    int32_t id;
    void* object;
};

struct DKI_IdTable {
    DKI_HashObj* buckets[kIdBuckets];
};

// The two words by which only one thread at a time uses an association's connection. The
// association layer keeps them in its own record and points the session at them.
struct DKI_NetClaim {
    int32_t busy;
    int32_t abortRequest;
};

struct DKI_AppObj {
    int32_t id;
    char title[20];
    DKI_SyncObject* callbackListLock;
    DKI_SyncObject* associationListLock;
    DKI_SyncObject* extInfoListLock;
    CObList* callbacks;    // created on first use
    CObList* associations; // created on first use
    CObList* extInfo;      // created on first use
    void* ext;             // room for the association layer
};

struct DKI_SesObj {
    int32_t id;
    DKI_NetClaim* claim; // null until the upper-layer association exists
    void* assoc;         // the association layer's record
};

// One value of an attribute: a buffer holding this head and then the value bytes.
struct DKI_ValueObj {
    uint32_t length;
    unsigned char* value; // null for length 0
    DKI_ValueObj* next;
};

// The kinds of object that share the message ID space.
enum DKI_ObjKind : int32_t {
    DKI_KIND_MESSAGE = 1,
    DKI_KIND_ITEM = 2,
    DKI_KIND_FILE = 3,
    DKI_KIND_DICOMDIR = 4,
    DKI_KIND_SR = 5,
};

// One attribute node of a message object, kept in ascending tag order.
struct DKI_TagObj {
    uint32_t tag;
    int32_t vr;
    int32_t valueCount;
    uint32_t valueLength;
    DKI_ValueObj* values;
    DKI_ValueObj* lastValue;
    void* ext; // room for the message layer
};

struct DKI_MsgObj {
    int32_t id;
    DKI_ObjKind kind;
    CObList* attributes; // of DKI_TagObj*, ascending tag order
    DKI_SyncObject* lock;
    void* ext; // room for the message layer
};

namespace dicora {

constexpr int kFirstAppId = 1000, kLastAppId = 31000;
constexpr int kFirstAssocId = 10000, kLastAssocId = 31000;
constexpr int kFirstMsgId = 100, kLastMsgId = 2147483547;
constexpr int kFirstEntityId = 100, kLastEntityId = 31000;

void DKI_resetIdCounters();

int DKI_newAppObj(DKI_AppObj** record);
DKI_AppObj* DKI_applicationByTitle(const char* title);
DKI_AppObj* DKI_firstUserApplication();
void DKI_releaseAppObj(int id);

int DKI_newSesObj(DKI_SesObj** record);
void DKI_releaseSesObj(int id);

int DKI_newMsgObj(DKI_MsgObj** record);
void DKI_releaseMsgObj(int id);
void DKI_purgeItemReferences(int itemId);

// Entity IDs: one counter, one table per DICOMDIR object.
void* DKI_newEntityObj(DKI_IdTable* dicomdirTable, int* entityId, uint32_t recordSize);
DK_STATUS DKI_EntityDelete(DKI_IdTable* dicomdirTable, int entityId);
void* DKI_entityPtr(DKI_IdTable* dicomdirTable, int entityId);

DKI_ValueObj* DKI_newValueObj(uint32_t length);

} // namespace dicora
