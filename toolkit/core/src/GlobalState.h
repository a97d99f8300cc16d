// The toolkit's global state S: its locks, pools, ID tables and the state of each subsystem.
// Zeroed and rebuilt at every start-up and reset; torn down at reset and release.
#pragma once

#include "Handles.h"
#include "List.h"
#include "Memory.h"
#include "Sync.h"

#include <cstdint>
#include <cstdio>

struct DKI_SOPEntry;

// One entry of a built-in element table; the table ends with tag 0xFFFFFFFF.
struct DKI_ElementDef {
    uint32_t tag;
    int32_t vr;
    int32_t type; // 0 required, 4 optional
};

// Calls the transport side installs for the capture parameters; none until it does.
struct DKI_CaptureHooks {
    void (*installBuiltIn)();          // NETWORK_CAPTURE switched on
    void (*stop)();                    // NETWORK_CAPTURE switched off, reset, release
    void (*settingsChanged)();         // capture file size, count or rewrite changed
    bool (*registered)();              // whether capture functions are registered
};

struct DKI_LogFileState {
    FILE* file;
    bool created;      // opened since initialisation (LOG_FILE_LINE_LENGTH is then fixed)
    bool wrapped;      // full without backup: go on at the start of the same file
    bool mustCreate;   // next write creates the file (after start-up, close or rotation)
    long lineNumber;   // records written into this file
    bool sizeBounded;  // LOG_FILE_SIZE brought into range at the first line
};

// Locks in the order of the lock list file: printed name, then the member.
#define DKI_GLOBAL_LOCKS(X)                                                                          \
    X("S.mallocSemaphore", mallocSemaphore)                                                          \
    X("S.CObListBlock.Semaphore", CObListBlock.Semaphore)                                            \
    X("S.CNodeBlock.Semaphore", CNodeBlock.Semaphore)                                                \
    X("S.dictionSemaphore", dictionSemaphore)                                                        \
    X("S.logSemaphore", logSemaphore)                                                                \
    X("S.sesObjSemaphore", sesObjSemaphore)                                                          \
    X("S.appObjSemaphore", appObjSemaphore)                                                          \
    X("S.AssocParmsObjBlock.Semaphore", AssocParmsObjBlock.Semaphore)                                \
    X("S.AssocReqObjBlock.Semaphore", AssocReqObjBlock.Semaphore)                                    \
    X("S.AssocObjBlock.Semaphore", AssocObjBlock.Semaphore)                                          \
    X("S.AppObjBlock.Semaphore", AppObjBlock.Semaphore)                                              \
    X("S.ExtInfoObjBlock.Semaphore", ExtInfoObjBlock.Semaphore)                                      \
    X("S.SesObjBlock.Semaphore", SesObjBlock.Semaphore)                                              \
    X("S.RemAppObjBlock.Semaphore", RemAppObjBlock.Semaphore)                                        \
    X("S.ServListObjBlock.Semaphore", ServListObjBlock.Semaphore)                                    \
    X("S.SyntaxListObjBlock.Semaphore", SyntaxListObjBlock.Semaphore)                                \
    X("S.ContextObjBlock.Semaphore", ContextObjBlock.Semaphore)                                      \
    X("S.UidObjBlock.Semaphore", UidObjBlock.Semaphore)                                              \
    X("S.b4Block.Semaphore", b4Block.Semaphore)                                                      \
    X("S.b8Block.Semaphore", b8Block.Semaphore)                                                      \
    X("S.b12Block.Semaphore", b12Block.Semaphore)                                                    \
    X("S.b16Block.Semaphore", b16Block.Semaphore)                                                    \
    X("S.b20Block.Semaphore", b20Block.Semaphore)                                                    \
    X("S.b24Block.Semaphore", b24Block.Semaphore)                                                    \
    X("S.b32Block.Semaphore", b32Block.Semaphore)                                                    \
    X("S.b64Block.Semaphore", b64Block.Semaphore)                                                    \
    X("S.b256Block.Semaphore", b256Block.Semaphore)                                                  \
    X("S.b512Block.Semaphore", b512Block.Semaphore)                                                  \
    X("S.b2KBlock.Semaphore", b2KBlock.Semaphore)                                                    \
    X("S.b4KBlock.Semaphore", b4KBlock.Semaphore)                                                    \
    X("S.b8KBlock.Semaphore", b8KBlock.Semaphore)                                                    \
    X("S.b12KBlock.Semaphore", b12KBlock.Semaphore)                                                  \
    X("S.b16KBlock.Semaphore", b16KBlock.Semaphore)                                                  \
    X("S.b20KBlock.Semaphore", b20KBlock.Semaphore)                                                  \
    X("S.b24KBlock.Semaphore", b24KBlock.Semaphore)                                                  \
    X("S.b28KBlock.Semaphore", b28KBlock.Semaphore)                                                  \
    X("S.bPixelBlock.Semaphore", bPixelBlock.Semaphore)                                              \
    X("S.msgObjSemaphore", msgObjSemaphore)                                                          \
    X("S.ValErrObjBlock.Semaphore", ValErrObjBlock.Semaphore)                                        \
    X("S.TagObjBlock.Semaphore", TagObjBlock.Semaphore)                                              \
    X("S.ValidValueObjBlock.Semaphore", ValidValueObjBlock.Semaphore)                                \
    X("S.FileValueObjBlock.Semaphore", FileValueObjBlock.Semaphore)                                  \
    X("S.FileObjBlock.Semaphore", FileObjBlock.Semaphore)                                            \
    X("S.CBObjBlock.Semaphore", CBObjBlock.Semaphore)                                                \
    X("S.MsgObjBlock.Semaphore", MsgObjBlock.Semaphore)                                              \
    X("S.HashObjBlock.Semaphore", HashObjBlock.Semaphore)                                            \
    X("S.ValTagObjBlock.Semaphore", ValTagObjBlock.Semaphore)                                        \
    X("S.SopObjBlock.Semaphore", SopObjBlock.Semaphore)                                              \
    X("S.ItemObjBlock.Semaphore", ItemObjBlock.Semaphore)                                            \
    X("S.CreatorBlock.Semaphore", CreatorBlock.Semaphore)                                            \
    X("S.SentRcvMsgObjBlock.Semaphore", SentRcvMsgObjBlock.Semaphore)                                \
    X("S.entityObjSemaphore", entityObjSemaphore)                                                    \
    X("S.EntityObjBlock.Semaphore", EntityObjBlock.Semaphore)                                        \
    X("S.appInfoListSemaphore", appInfoListSemaphore)                                                \
    X("S.syntaxListHeadSemaphore", syntaxListHeadSemaphore)                                          \
    X("S.serviceListHeadSemaphore", serviceListHeadSemaphore)                                        \
    X("S.serviceNameListHeadSemaphore", serviceNameListHeadSemaphore)                                \
    X("S.SRRecListSemaphore", SRRecListSemaphore)                                                    \
    X("S.TCPObjBlock.Semaphore", TCPObjBlock.Semaphore)                                              \
    X("S.ListenPortListSemaphore", ListenPortListSemaphore)                                          \
    X("S.SetupTableSemaphore", SetupTableSemaphore)

struct DKI_GlobalState {
    // locks that are not a pool's own
    DKI_SyncObject* mallocSemaphore;
    DKI_SyncObject* dictionSemaphore;
    DKI_SyncObject* logSemaphore;
    DKI_SyncObject* sesObjSemaphore;
    DKI_SyncObject* appObjSemaphore;
    DKI_SyncObject* msgObjSemaphore;
    DKI_SyncObject* entityObjSemaphore;
    DKI_SyncObject* appInfoListSemaphore;
    DKI_SyncObject* syntaxListHeadSemaphore;
    DKI_SyncObject* serviceListHeadSemaphore;
    DKI_SyncObject* serviceNameListHeadSemaphore;
    DKI_SyncObject* SRRecListSemaphore;
    DKI_SyncObject* ListenPortListSemaphore;
    DKI_SyncObject* SetupTableSemaphore;
    DKI_SyncObject* cleanupSemaphore; // guards the clean-up mark; not in the lock list

    // pools
#define DKI_DECLARE_BUFFER_POOL(member, name, size, perBlock) DKI_ObjectPool member;
#define DKI_DECLARE_OBJECT_POOL(member, name, perBlock) DKI_ObjectPool member;
    DKI_BUFFER_POOLS(DKI_DECLARE_BUFFER_POOL)
    DKI_OBJECT_POOLS(DKI_DECLARE_OBJECT_POOL)
#undef DKI_DECLARE_BUFFER_POOL
#undef DKI_DECLARE_OBJECT_POOL
    DKI_ObjectPool ItemObjBlock; // keeps its lock; no records of its own
    bool mallocOverride; // DKT_MALLOC: every element and buffer is a chunk of its own
    bool outOfMemoryLogged;
    bool cleanupRunning;

    // ID tables
    DKI_IdTable appTable;
    DKI_IdTable sesTable;
    DKI_IdTable msgTable;
    int32_t lastAppId;
    int32_t lastAssocId;
    int32_t lastMsgId;
    int32_t lastEntityId;

    // services and dictionary
    bool serviceTableLoaded;
    DKI_SOPEntry* serviceTable;
    int32_t serviceCount;
    DKI_SOPEntry* lastSOPEntry; // read and written as an atomic, without a lock: entries never change
    DK_Dict_Entry** dictionary; // DK_DICT_CHAINS heads
    bool dictionaryOwned;       // loaded from the file (else the supplier's table)

    // log
    DKI_LogFileState log;

    // network side (filled in by the transport)
    bool socketLibraryStarted;
    bool listenerRunning;
    CObList* listenPorts;
    DKI_CaptureHooks capture;
    void* transport; // the transport layer's own state

    // applications
    bool firstRegistrationPending;
    int32_t echoApplicationId;

    TRANSFER_SYNTAX nativeSyntax;
    int32_t streamValues;
    DKI_ElementDef commandGroup[25];
    DKI_ElementDef fileMetaGroup[11];
};

namespace dicora {

extern DKI_GlobalState S;

// What the transport side adds to start-up and tear-down; set once when the library loads, kept
// outside S so that rebuilding S does not lose it.
struct DKI_TransportHooks {
    void (*install)();  // after S is built: capture entries and the like
    void (*shutdown)(); // reset and release: close listen sockets and open associations
};
extern DKI_TransportHooks g_transportHooks;

// Zeroes S and builds it again; false when a lock cannot be had (the state is then torn down).
bool DKI_InitGlobalState();
void DKI_FreeGlobalState();

} // namespace dicora
