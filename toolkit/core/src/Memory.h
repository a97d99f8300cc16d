// Tracked heap chunks, fixed-size object pools and size-class buffer pools.
// Every allocation is zero-filled. Pool, chunk and lock-pool locks are innermost.
#pragma once

#include "Sync.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

struct CPlex {
    CPlex* next; // elements follow
};

struct DKI_ObjectPool {
    int32_t started;
    unsigned char* freeList; // first free element (its header)
    CPlex* blocks;
    int32_t elementsPerBlock;
    uint32_t stride; // element size of the first allocation plus the 8-byte element header
    DKI_SyncObject* Semaphore; // listed with the library's locks; the pool itself is guarded by latch
    // Every allocation and free takes it, often from two threads at once: a spin latch costs an
    // atomic exchange where a recursive mutex costs two calls and a futex wake when contended.
    // Nothing is called while it is held, so it never re-enters.
    std::atomic<uint32_t> latch;
    int32_t position; // in DKI_PoolAt's order, set at start; -1 for a pool outside it
    // position + 1 once the first element showed the pool's elements are small enough for the
    // threads to keep a few of them; 0 before, and for pools of large elements
    std::atomic<int32_t> cacheSlot;
};

struct DKI_Chunk {
    DKI_Chunk* prev;
    DKI_Chunk* next;
    uint32_t stripe; // of the lists of blocks, the one it is on
    uint32_t size;   // directly in front of the caller's bytes
};

// Buffer size classes: member, largest length served, elements per block.
#define DKI_BUFFER_POOLS(X)                                                                          \
    X(b4Block, "b4", 4, 128) X(b8Block, "b8", 8, 512) X(b12Block, "b12", 12, 512)                     \
    X(b16Block, "b16", 16, 512) X(b20Block, "b20", 20, 512) X(b24Block, "b24", 24, 512)               \
    X(b32Block, "b32", 32, 128) X(b64Block, "b64", 64, 64) X(b256Block, "b256", 256, 32)              \
    X(b512Block, "b512", 512, 32) X(b2KBlock, "b2K", 2048, 2) X(b4KBlock, "b4K", 4096, 1)             \
    X(b8KBlock, "b8K", 8192, 1) X(b12KBlock, "b12K", 12288, 1) X(b16KBlock, "b16K", 16384, 1)         \
    X(b20KBlock, "b20K", 20480, 1) X(b24KBlock, "b24K", 24576, 1) X(b28KBlock, "b28K", 28672, 1)      \
    X(bPixelBlock, "bPixel", 131084, 4)

// Object pools in report and clean-up order: member, name in log lines, elements per block.
#define DKI_OBJECT_POOLS(X)                                                                          \
    X(ValErrObjBlock, "ValErrObj", 2) X(TagObjBlock, "TagObj", 1024)                                 \
    X(ValidValueObjBlock, "ValidValueObj", 16) X(FileValueObjBlock, "FileValueObj", 4)               \
    X(FileObjBlock, "FileObj", 4) X(CBObjBlock, "CBObj", 2) X(MsgObjBlock, "MsgObj", 32)             \
    X(HashObjBlock, "HashObj", 16) X(SopObjBlock, "SopObj", 8) X(CreatorBlock, "CreatorObj", 1)      \
    X(CObListBlock, "CObList", 512) X(CNodeBlock, "CNode", 2048)                                     \
    X(AssocParmsObjBlock, "AssocParmsObj", 1) X(AssocReqObjBlock, "AssocReqObj", 1)                  \
    X(AssocObjBlock, "AssocObj", 1) X(AppObjBlock, "AppObj", 1) X(ExtInfoObjBlock, "ExtInfoObj", 2)  \
    X(SesObjBlock, "SesObj", 2) X(RemAppObjBlock, "RemAppObj", 2)                                    \
    X(ServListObjBlock, "ServListObj", 1) X(SyntaxListObjBlock, "SyntaxListObj", 1)                  \
    X(ContextObjBlock, "ContextObj", 2) X(UidObjBlock, "UidObj", 8) X(EntityObjBlock, "EntityObj", 24) \
    X(TCPObjBlock, "TCPObj", 2) X(SentRcvMsgObjBlock, "SentRcvMsgObj", 5)                            \
    X(ValTagObjBlock, "ValTagObj", 128)

namespace dicora {

constexpr uint32_t kPixelBufferLength = 131084;
constexpr uint32_t kLargestClassLength = 28672;
constexpr int kPoolCount = 46;

// A buffer's 8 lead bytes: a mark word, then its length. The mark is 0 but for a value kept in its
// attribute's own pooled element (Handles.h), which a release hands back to that element, and for
// a value carved from its object's value blocks, which a release leaves where it is.
constexpr uint32_t kSlotFree = 0x534C4F46u;
constexpr uint32_t kSlotInUse = 0x534C4F55u;
constexpr uint32_t kCarved = 0x43525644u;

void* DKI_allocMemory(size_t size, bool zero = true);
// A buffer the caller fills whole; large ones are not zeroed.
void* DKI_newBufferToFill(uint32_t length);
void DKI_freeMemory(void* bytes);
// A chunk for an object's block, not zeroed: one of that size its thread kept from a freed
// object's blocks when it has one, else a new one. DKI_freeBlock gives it back, to be kept for
// the next object (a few a thread) or freed.
void* DKI_allocBlock(size_t size);
void DKI_freeBlock(void* bytes);
void DKI_freeAllChunks();
// Calls visit for every block of DKI_allocMemory not yet freed, each list's lock held meanwhile.
void DKI_forEachChunk(void (*visit)(const DKI_Chunk& chunk, void* context), void* context);

void* DKI_PoolAlloc(DKI_ObjectPool* pool, uint32_t size);
void DKI_PoolFree(DKI_ObjectPool* pool, void* element);
// DKI_PoolFree of each element in turn, in one call.
void DKI_PoolFreeMany(DKI_ObjectPool* pool, void* const* elements, uint32_t count);
void DKI_freePoolBlocks(DKI_ObjectPool* pool);
// The elements every thread keeps of the pools are forgotten: the pools are about to go.
void DKI_forgetPoolCaches();
const char* DKI_PoolName(const DKI_ObjectPool* pool);
// The 46 pools in clean-up order: the buffer pools, then the object pools.
DKI_ObjectPool* DKI_PoolAt(int position);

void* DKI_resizeBuffer(uint32_t length, void* buffer);
uint32_t DKI_bufferLength(const void* buffer);
inline bool DKI_isCarved(const void* buffer) {
    uint32_t mark;
    std::memcpy(&mark, static_cast<const unsigned char*>(buffer) - 8, 4);
    return mark == kCarved;
}
// The pool a length goes to, or nullptr when it is a chunk of its own.
DKI_ObjectPool* DKI_bufferPoolFor(uint32_t length);

// Pooled records are plain data handed out zero-filled.
template <class T>
T* DKI_newPooled(DKI_ObjectPool& pool) {
    static_assert(std::is_trivially_copyable_v<T>, "pooled records are plain data");
    return static_cast<T*>(DKI_PoolAlloc(&pool, sizeof(T)));
}

template <class T>
void DKI_releasePooled(DKI_ObjectPool& pool, T* record) {
    DKI_PoolFree(&pool, record);
}

} // namespace dicora
