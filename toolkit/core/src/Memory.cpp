#include "Memory.h"

#include "GlobalState.h"
#include "Library.h"
#include "Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <pthread.h>

namespace dicora {
namespace {

// Element header: the next free element's address with the state in the two low bits.
constexpr uint64_t kStateMask = 3;
constexpr uint64_t kFree = 1, kInUse = 2, kReleasing = 3;
constexpr uint32_t kHeader = 8;
// A buffer's length word sits in the last 4 of 8 lead bytes, so the caller's bytes stay 8-aligned.
constexpr uint32_t kBufferLead = 8;

// A header is read and written as an atomic word: a thread marks its own elements in use or kept
// without the pool's latch while a clean-up or a memory report reads every header under it.
// Relaxed is enough: either state it may see is "not free", and the latch orders the rest.
uint64_t readHeader(const unsigned char* element) {
    static_assert(alignof(CPlex) >= std::atomic_ref<uint64_t>::required_alignment);
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(const_cast<unsigned char*>(element)))
        .load(std::memory_order_relaxed);
}

void storeHeader(unsigned char* element, uint64_t h) {
    std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(element)).store(h, std::memory_order_relaxed);
}

void writeHeader(unsigned char* element, unsigned char* next, uint64_t state) {
    storeHeader(element, reinterpret_cast<uintptr_t>(next) | state);
}

unsigned char* headerNext(uint64_t h) { return reinterpret_cast<unsigned char*>(h & ~kStateMask); }

unsigned char* firstElement(CPlex* block) { return reinterpret_cast<unsigned char*>(block + 1); }

void reportRefusal(const char* logText, size_t size) {
    std::printf("\n\nOut of Memory!\n");
    if (!S.outOfMemoryLogged) {
        S.outOfMemoryLogged = true;
        if (logText) DKlog(DKLOG_ERROR, "OUT OF MEMORY when allocating %lu chunk!", static_cast<unsigned long>(size));
        else DKlog(DKLOG_ERROR, "OUT OF MEMORY!");
    }
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Holds a pool's latch for one scope. A holder may be preempted on a loaded machine, so a
// waiter that has spun a while gives its time slice away instead of burning it.
class PoolLatch {
public:
    explicit PoolLatch(DKI_ObjectPool* pool) : latch_(pool->latch) {
        for (int spins = 0; latch_.exchange(1, std::memory_order_acquire) != 0;) {
            while (latch_.load(std::memory_order_relaxed) != 0) {
                if (++spins < 128) cpuRelax();
                else std::this_thread::yield();
            }
        }
    }
    ~PoolLatch() { latch_.store(0, std::memory_order_release); }
    PoolLatch(const PoolLatch&) = delete;
    PoolLatch& operator=(const PoolLatch&) = delete;

private:
    std::atomic<uint32_t>& latch_;
};

// Elements longer than this are zeroed outside the latch so that the other thread does not
// wait on a 128 KiB memset.
constexpr uint32_t kZeroUnderLatch = 4096;
// Pools of elements up to this size are kept a few of by each thread.
constexpr uint32_t kCachedElement = 2048 + kBufferLead;

// The longest element zeroElement clears by fixed stores: an attribute's cell is among them.
constexpr uint32_t kFixedZeroing = 256;

// Which stores zeroElement clears n bytes with: known once for a pool's elements, a batch of
// them is cleared without asking again for each.
constexpr int kZeroBySize = -1;
inline int zeroKind(uint32_t n) { return n <= 16 ? 0 : n <= 32 ? 1 : n <= 64 ? 2 : n <= 128 ? 3 : n <= kFixedZeroing ? 4 : 5; }

// Zeroes a pool element's bytes (a multiple of 8 long): the small ones, most of a header's, by
// two overlapping stores of a fixed size each, without the call into memset. Kind is zeroKind(n),
// or kZeroBySize to work it out here.
template <int Kind = kZeroBySize>
[[gnu::always_inline]] inline void zeroElement(void* bytes, uint32_t n) {
    auto* p = static_cast<unsigned char*>(bytes);
    if constexpr (Kind == kZeroBySize) {
        switch (zeroKind(n)) {
        case 0: zeroElement<0>(bytes, n); return;
        case 1: zeroElement<1>(bytes, n); return;
        case 2: zeroElement<2>(bytes, n); return;
        case 3: zeroElement<3>(bytes, n); return;
        case 4: zeroElement<4>(bytes, n); return;
        default: zeroElement<5>(bytes, n); return;
        }
    } else if constexpr (Kind == 0) {
        std::memset(p, 0, 8);
        std::memset(p + n - 8, 0, 8);
    } else if constexpr (Kind == 1) {
        std::memset(p, 0, 16);
        std::memset(p + n - 16, 0, 16);
    } else if constexpr (Kind == 2) {
        std::memset(p, 0, 32);
        std::memset(p + n - 32, 0, 32);
    } else if constexpr (Kind == 3) {
        std::memset(p, 0, 64);
        std::memset(p + n - 64, 0, 64);
    } else if constexpr (Kind == 4) {
        // stores of 64 each: one of 128 becomes a string store, slow to start
        std::memset(p, 0, 64);
        std::memset(p + 64, 0, 64);
        std::memset(p + n - 128, 0, 64);
        std::memset(p + n - 64, 0, 64);
    } else {
        std::memset(p, 0, n);
    }
}

struct PoolName {
    DKI_ObjectPool* pool;
    const char* name;
};

} // namespace

namespace {

// Every block of DKI_allocMemory is on a list, so that the memory report counts it and the
// library's release frees it. The lists are striped by the allocating thread, so that threads
// allocating at once do not meet on one lock; a block leaves the list it went on, whichever
// thread frees it (its stripe is in its header). The stripes are plain mutexes, made when the
// program loads and never destroyed.
constexpr uint32_t kChunkStripes = 32;
struct alignas(64) ChunkStripe {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    DKI_Chunk* head = nullptr;
};
ChunkStripe g_chunkStripes[kChunkStripes];

uint32_t chunkStripeOfThread() {
    auto key = static_cast<uintptr_t>(pthread_self());
    return static_cast<uint32_t>((key >> 12) ^ (key >> 21)) % kChunkStripes;
}

} // namespace

void* DKI_allocMemory(size_t size, bool zero) {
    auto* chunk = static_cast<DKI_Chunk*>(zero ? std::calloc(1, sizeof(DKI_Chunk) + size)
                                               : std::malloc(sizeof(DKI_Chunk) + size));
    if (!chunk) {
        reportRefusal("chunk", size);
        DKlog(DKLOG_ERROR, "Unable to allocate memory");
        return nullptr;
    }
    chunk->prev = nullptr;
    chunk->stripe = chunkStripeOfThread();
    chunk->size = static_cast<uint32_t>(size);
    ChunkStripe& stripe = g_chunkStripes[chunk->stripe];
    pthread_mutex_lock(&stripe.lock);
    chunk->next = stripe.head;
    if (stripe.head) stripe.head->prev = chunk;
    stripe.head = chunk;
    pthread_mutex_unlock(&stripe.lock);
    return chunk + 1;
}

void DKI_freeMemory(void* bytes) {
    if (!bytes) return;
    DKI_Chunk* chunk = static_cast<DKI_Chunk*>(bytes) - 1;
    ChunkStripe& stripe = g_chunkStripes[chunk->stripe % kChunkStripes];
    pthread_mutex_lock(&stripe.lock);
    if (chunk->prev) chunk->prev->next = chunk->next;
    else stripe.head = chunk->next;
    if (chunk->next) chunk->next->prev = chunk->prev;
    pthread_mutex_unlock(&stripe.lock);
    std::free(chunk);
}

void DKI_freeAllChunks() {
    for (ChunkStripe& stripe : g_chunkStripes) {
        pthread_mutex_lock(&stripe.lock);
        while (stripe.head) {
            DKI_Chunk* next = stripe.head->next;
            std::free(stripe.head);
            stripe.head = next;
        }
        pthread_mutex_unlock(&stripe.lock);
    }
}

void DKI_forEachChunk(void (*visit)(const DKI_Chunk& chunk, void* context), void* context) {
    for (ChunkStripe& stripe : g_chunkStripes) {
        pthread_mutex_lock(&stripe.lock);
        for (DKI_Chunk* chunk = stripe.head; chunk; chunk = chunk->next) visit(*chunk, context);
        pthread_mutex_unlock(&stripe.lock);
    }
}

namespace {

// Takes one element off the pool's free list, growing the pool by a block when it is empty;
// nullptr with `refused` set when no block could be had. The latch is held.
unsigned char* takeElement(DKI_ObjectPool* pool, uint32_t size, size_t& refused) {
    if (!pool->freeList) {
        // Strides stay multiples of 8 so every element is aligned for pointers and 64-bit values.
        uint32_t stride = pool->started ? pool->stride : ((size + kHeader + 7u) & ~7u);
        size_t bytes = sizeof(CPlex) + static_cast<size_t>(pool->elementsPerBlock) * stride;
        auto* block = static_cast<CPlex*>(std::calloc(1, bytes));
        if (!block) {
            refused = bytes;
            return nullptr;
        }
        block->next = pool->blocks;
        pool->blocks = block;
        if (!pool->started) {
            pool->stride = stride;
            pool->started = 1;
            if (pool->position >= 0 && stride - kHeader <= kCachedElement)
                pool->cacheSlot.store(pool->position + 1, std::memory_order_release);
        }
        unsigned char* first = firstElement(block);
        for (int i = pool->elementsPerBlock - 1; i >= 0; --i) {
            unsigned char* element = first + static_cast<size_t>(i) * stride;
            writeHeader(element, pool->freeList, kFree);
            pool->freeList = element;
        }
    }
    unsigned char* element = pool->freeList;
    pool->freeList = headerNext(readHeader(element));
    return element;
}

// The elements a thread keeps of each small-element pool, so that threads allocating and freeing
// at once (a receiver's associations) do not meet on the pool's latch for every tag and node.
// Kept elements are zeroed and marked neither free nor in use: a second free of one is refused,
// the memory report does not count them, and a clean-up keeps their blocks.
std::atomic<uint64_t> g_poolGeneration{1};

class ThreadPools;

// A thread finds its kept elements by its thread pointer in a small table. Reaching a
// thread-local is a call into the loader for each allocation and free (the library may be
// loaded by dlopen, which rules out the faster thread-local models); the table is a load and a
// compare. A thread whose entry another thread holds goes through the thread-local instead.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
#define DKI_THREAD_TABLE 1
struct ThreadEntry {
    std::atomic<uintptr_t> owner{0}; // the holding thread's pointer; written by that thread alone
    ThreadPools* pools = nullptr;    // read only by the owner
};
constexpr uintptr_t kThreadEntries = 256;
ThreadEntry g_threadEntries[kThreadEntries];

inline uintptr_t threadKey() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }

// Thread control blocks lie a stack apart at least: the bits above the page pick the entry.
inline ThreadEntry& threadEntry(uintptr_t key) {
    return g_threadEntries[((key >> 12) ^ (key >> 21)) & (kThreadEntries - 1)];
}

// A child of fork has only the forking thread; the entries of the others would be taken by
// new threads whose control blocks land at the same places.
void forgetOtherThreads() {
    uintptr_t self = threadKey();
    for (ThreadEntry& entry : g_threadEntries)
        if (entry.owner.load(std::memory_order_relaxed) != self) entry.owner.store(0, std::memory_order_relaxed);
}
#endif

class ThreadPools {
public:
    ~ThreadPools() {
        GiveBackAll();
        ended_ = true;
#ifdef DKI_THREAD_TABLE
        // the entry goes before the thread's storage does, so no later thread finds it
        ThreadEntry& entry = threadEntry(threadKey());
        if (entry.owner.load(std::memory_order_relaxed) == threadKey() && entry.pools == this)
            entry.owner.store(0, std::memory_order_release);
#endif
    }

    unsigned char* Take(DKI_ObjectPool* pool, int slot, uint32_t size, size_t& refused) {
        Kept& kept = KeptOf(slot);
        if (!kept.head && !Refill(pool, kept, size, refused)) return nullptr;
        unsigned char* element = kept.head;
        kept.head = headerNext(readHeader(element));
        --kept.count;
        __builtin_prefetch(kept.head, 1);
        return element;
    }

    // The common cases alone, with nothing to call: a kept element at hand, or room to keep one.
    // nullptr and false leave everything else to Take and Keep.
    unsigned char* TakeAtHand(int slot) {
        if (generation_ != g_poolGeneration.load(std::memory_order_acquire)) [[unlikely]]
            return nullptr;
        Kept& kept = kept_[slot - 1];
        unsigned char* element = kept.head;
        if (!element) [[unlikely]]
            return nullptr;
        kept.head = headerNext(readHeader(element));
        --kept.count;
        // the next one's header is read at the next take: a list walked one miss at a time
        // otherwise, as the caller's reads push the kept elements out of the cache between takes
        __builtin_prefetch(kept.head, 1);
        return element;
    }

    bool KeepAtHand(int slot, unsigned char* element) {
        if (generation_ != g_poolGeneration.load(std::memory_order_acquire)) [[unlikely]]
            return false;
        Kept& kept = kept_[slot - 1];
        if (kept.count >= kept.most) [[unlikely]]
            return false; // its first, or one too many: Keep learns the most or gives some back
        writeHeader(element, kept.head, kReleasing);
        kept.head = element;
        ++kept.count;
        return true;
    }

    void Keep(DKI_ObjectPool* pool, int slot, unsigned char* element) {
        Kept& kept = KeptOf(slot);
        writeHeader(element, kept.head, kReleasing);
        kept.head = element;
        if (kept.most == 0) [[unlikely]]
            kept.most = MostKept(pool); // a division: once, not at every free
        if (++kept.count > kept.most) [[unlikely]]
            GiveBack(pool, kept, kept.most / 2);
    }

    // Gives every kept element back to its pool: the thread ends, or a clean-up runs on it.
    // What was kept before the library was last released went with its pools.
    void GiveBackAll() {
        if (generation_ != g_poolGeneration.load(std::memory_order_acquire)) {
            chunkCount_ = 0;
            return;
        }
        for (int i = 0; i < kPoolCount; ++i)
            if (kept_[i].head) GiveBack(DKI_PoolAt(i), kept_[i], kept_[i].count);
        for (; chunkCount_ > 0; --chunkCount_) DKI_freeMemory(chunks_[chunkCount_ - 1]);
    }

    // A kept chunk of size bytes, or nullptr. Kept chunks stay tracked: the library's release
    // frees them with every other chunk, and they are forgotten here.
    void* TakeChunk(size_t size) {
        ForgetIfReleased();
        for (uint32_t i = chunkCount_; i-- > 0;) {
            void* bytes = chunks_[i];
            if ((static_cast<DKI_Chunk*>(bytes) - 1)->size != size) continue;
            chunks_[i] = chunks_[--chunkCount_];
            return bytes;
        }
        return nullptr;
    }

    bool KeepChunk(void* bytes) {
        if (ended_) return false;
        ForgetIfReleased();
        if (chunkCount_ == kKeptChunks) return false;
        chunks_[chunkCount_++] = bytes;
        return true;
    }

private:
    // Enough for the tags, nodes and values of an image's header, freed before the next one
    // is read: a thread then takes no latch at all from one image to the next.
    static constexpr uint32_t kKeptBytes = 64 * 1024;
    // The blocks of a header's object or two.
    static constexpr uint32_t kKeptChunks = 8;

    void ForgetIfReleased() {
        uint64_t now = g_poolGeneration.load(std::memory_order_acquire);
        if (generation_ != now) [[unlikely]]
            Forget(now);
    }

    static uint32_t MostKept(const DKI_ObjectPool* pool) {
        return std::clamp<uint32_t>(kKeptBytes / pool->stride, 16, 1024);
    }

    struct Kept {
        unsigned char* head = nullptr;
        uint32_t count = 0;
        uint32_t most = 0; // MostKept of its pool, once known
    };

    Kept& KeptOf(int slot) {
        uint64_t now = g_poolGeneration.load(std::memory_order_acquire);
        if (generation_ != now) [[unlikely]]
            Forget(now);
        return kept_[slot - 1];
    }

    // The library was released since: what was kept went with its pools.
    [[gnu::noinline]] void Forget(uint64_t now) {
        for (Kept& kept : kept_) kept = Kept{};
        chunkCount_ = 0;
        generation_ = now;
    }

    // Takes half of what a thread may keep from the pool at once: false when it had none to give.
    [[gnu::noinline]] static bool Refill(DKI_ObjectPool* pool, Kept& kept, uint32_t size, size_t& refused) {
        PoolLatch hold(pool);
        for (uint32_t i = 0, n = MostKept(pool) / 2; i < n; ++i) {
            unsigned char* element = takeElement(pool, size, refused);
            if (!element) break;
            writeHeader(element, kept.head, kReleasing);
            kept.head = element;
            ++kept.count;
        }
        return kept.head != nullptr;
    }

    [[gnu::noinline]] static void GiveBack(DKI_ObjectPool* pool, Kept& kept, uint32_t count) {
        PoolLatch hold(pool);
        for (; count > 0 && kept.head; --count, --kept.count) {
            unsigned char* element = kept.head;
            kept.head = headerNext(readHeader(element));
            writeHeader(element, pool->freeList, kFree);
            pool->freeList = element;
        }
    }

public:
    // set once its thread's storage is being torn down: the thread may still free, but no
    // longer through the table
    bool ended_ = false;

private:
    uint64_t generation_ = 0;
    Kept kept_[kPoolCount];
    void* chunks_[kKeptChunks];
    uint32_t chunkCount_ = 0;
};

thread_local ThreadPools t_pools;
// The thread's pools through a plain pointer: reaching t_pools itself passes its start-up guard
// (three thread-local look-ups a call), the pointer takes one.
thread_local ThreadPools* t_poolsAt = nullptr;

[[gnu::noinline]] ThreadPools& threadPoolsByLocal() {
    ThreadPools* at = t_poolsAt;
    if (!at) t_poolsAt = at = &t_pools;
#ifdef DKI_THREAD_TABLE
    static const bool forkHandled = pthread_atfork(nullptr, nullptr, forgetOtherThreads) == 0;
    uintptr_t key = threadKey();
    ThreadEntry& entry = threadEntry(key);
    uintptr_t none = 0;
    if (forkHandled && !at->ended_ && entry.owner.compare_exchange_strong(none, key, std::memory_order_acq_rel)) entry.pools = at;
#endif
    return *at;
}

// The thread's pools when its table entry is its own, else nullptr.
inline ThreadPools* threadPoolsAtHand() {
#ifdef DKI_THREAD_TABLE
    uintptr_t key = threadKey();
    ThreadEntry& entry = threadEntry(key);
    if (entry.owner.load(std::memory_order_relaxed) == key) [[likely]]
        return entry.pools;
#endif
    return nullptr;
}

ThreadPools& threadPools() {
    if (ThreadPools* at = threadPoolsAtHand()) [[likely]]
        return *at;
    return threadPoolsByLocal();
}

} // namespace

void* DKI_allocBlock(size_t size) {
    if (void* bytes = threadPools().TakeChunk(size)) return bytes;
    return DKI_allocMemory(size, false);
}

void DKI_freeBlock(void* bytes) {
    if (bytes && !threadPools().KeepChunk(bytes)) DKI_freeMemory(bytes);
}

void DKI_forgetPoolCaches() {
    g_poolGeneration.fetch_add(1, std::memory_order_acq_rel);
}

namespace {

// The pool's own free list under its latch: pools of large elements, and the thread's first look.
[[gnu::noinline]] void* allocUnderLatch(DKI_ObjectPool* pool, uint32_t size) {
    size_t refused = 0;
    unsigned char* element;
    {
        // marked in use before the latch goes: still marked free, a clean-up on another thread
        // could free its block while it is handed out
        PoolLatch hold(pool);
        element = takeElement(pool, size, refused);
        if (element) writeHeader(element, nullptr, kInUse);
    }
    if (element) return element + kHeader;
    reportRefusal(nullptr, refused); // logs: never under the latch
    return nullptr;
}

[[gnu::noinline]] void* allocRefused(size_t refused) {
    reportRefusal(nullptr, refused);
    return nullptr;
}

[[gnu::noinline]] void freeRefused(DKI_ObjectPool* pool) { DKlog(DKLOG_ERROR, "Invalid %s free", DKI_PoolName(pool)); }

[[gnu::noinline]] void freeUnderLatch(DKI_ObjectPool* pool, void* bytes) {
    unsigned char* element = static_cast<unsigned char*>(bytes) - kHeader;
    bool invalid = false;
    {
        PoolLatch hold(pool);
        if ((readHeader(element) & kStateMask) == kInUse && pool->stride - kHeader <= kZeroUnderLatch) {
            zeroElement(bytes, pool->stride - kHeader);
            writeHeader(element, pool->freeList, kFree);
            pool->freeList = element;
            return;
        }
        invalid = (readHeader(element) & kStateMask) != kInUse;
        // neither free nor in use meanwhile: a second free of it is still refused, and a
        // clean-up keeps its block
        if (!invalid) writeHeader(element, nullptr, kReleasing);
    }
    if (invalid) {
        freeRefused(pool); // logs: never under the latch
        return;
    }
    std::memset(bytes, 0, pool->stride - kHeader);
    PoolLatch hold(pool);
    writeHeader(element, pool->freeList, kFree);
    pool->freeList = element;
}

} // namespace

namespace {

// DKI_PoolAlloc past its common case. The common cases of both calls stay apart from every
// call they may make, so that they save no registers: each other path is a call of its own.
[[gnu::noinline]] void* allocKept(DKI_ObjectPool* pool, int slot, uint32_t size) {
    // a kept element is marked neither free nor in use: no clean-up frees its block meanwhile
    size_t refused = 0;
    unsigned char* element = threadPools().Take(pool, slot, size, refused);
    if (!element) [[unlikely]]
        return allocRefused(refused);
    writeHeader(element, nullptr, kInUse);
    return element + kHeader;
}

// DKI_PoolFree past its common case: an element zeroed by a call, or one Keep must see.
[[gnu::noinline]] void keepFreed(DKI_ObjectPool* pool, int slot, unsigned char* element, bool zeroed) {
    if (!zeroed) std::memset(element + kHeader, 0, pool->stride - kHeader);
    threadPools().Keep(pool, slot, element);
}

} // namespace

void* DKI_PoolAlloc(DKI_ObjectPool* pool, uint32_t size) {
    if (S.mallocOverride) [[unlikely]]
        return DKI_allocMemory(size);
    int slot = pool->cacheSlot.load(std::memory_order_acquire);
    if (!slot) return allocUnderLatch(pool, size);
    if (ThreadPools* at = threadPoolsAtHand()) [[likely]]
        if (unsigned char* element = at->TakeAtHand(slot)) [[likely]] {
            writeHeader(element, nullptr, kInUse);
            return element + kHeader;
        }
    return allocKept(pool, slot, size);
}

namespace {
// An element in use of a pool with kept lists goes back to this thread's (`at`, when there is
// one and it has room), else to the pool's.
template <int Kind = kZeroBySize>
[[gnu::always_inline]] inline void freeInUse(DKI_ObjectPool* pool, int slot, uint32_t length, ThreadPools* at, void* bytes) {
    unsigned char* element = static_cast<unsigned char*>(bytes) - kHeader;
    // an element in use is its freeing thread's alone: its header needs no latch
    if ((readHeader(element) & kStateMask) != kInUse) [[unlikely]] {
        freeRefused(pool);
        return;
    }
    if (Kind == 5 || (Kind == kZeroBySize && length > kFixedZeroing)) [[unlikely]] {
        keepFreed(pool, slot, element, false);
        return;
    }
    zeroElement<Kind>(bytes, length);
    if (at && at->KeepAtHand(slot, element)) [[likely]]
        return;
    keepFreed(pool, slot, element, true);
}
} // namespace

void DKI_PoolFree(DKI_ObjectPool* pool, void* bytes) {
    if (!bytes) return;
    if (S.mallocOverride) [[unlikely]] {
        DKI_freeMemory(bytes);
        return;
    }
    int slot = pool->cacheSlot.load(std::memory_order_acquire);
    if (!slot) {
        freeUnderLatch(pool, bytes);
        return;
    }
    freeInUse(pool, slot, pool->stride - kHeader, threadPoolsAtHand(), bytes);
}

void DKI_PoolFreeMany(DKI_ObjectPool* pool, void* const* elements, uint32_t count) {
    int slot = S.mallocOverride ? 0 : pool->cacheSlot.load(std::memory_order_acquire);
    ThreadPools* at = slot ? threadPoolsAtHand() : nullptr;
    if (!at) [[unlikely]] {
        for (uint32_t i = 0; i < count; ++i) DKI_PoolFree(pool, elements[i]);
        return;
    }
    // an object's attributes go back at once: the thread's kept list and the stores that clear a
    // cell are found once, not per cell
    const uint32_t length = pool->stride - kHeader;
    auto freeAll = [&]<int Kind>() {
        for (uint32_t i = 0; i < count; ++i)
            if (elements[i]) freeInUse<Kind>(pool, slot, length, at, elements[i]);
    };
    switch (zeroKind(length)) {
    case 0: freeAll.template operator()<0>(); break;
    case 1: freeAll.template operator()<1>(); break;
    case 2: freeAll.template operator()<2>(); break;
    case 3: freeAll.template operator()<3>(); break;
    case 4: freeAll.template operator()<4>(); break;
    default: freeAll.template operator()<5>(); break;
    }
}

void DKI_freePoolBlocks(DKI_ObjectPool* pool) {
    while (pool->blocks) {
        CPlex* next = pool->blocks->next;
        std::free(pool->blocks);
        pool->blocks = next;
    }
    pool->freeList = nullptr;
}

const char* DKI_PoolName(const DKI_ObjectPool* pool) {
#define DKI_BUFFER_NAME(member, name, size, perBlock) {&S.member, name},
#define DKI_OBJECT_NAME(member, name, perBlock) {&S.member, name},
    const PoolName names[] = {DKI_BUFFER_POOLS(DKI_BUFFER_NAME) DKI_OBJECT_POOLS(DKI_OBJECT_NAME)};
#undef DKI_BUFFER_NAME
#undef DKI_OBJECT_NAME
    for (const PoolName& entry : names)
        if (entry.pool == pool) return entry.name;
    return "Unknown";
}

DKI_ObjectPool* DKI_PoolAt(int position) {
#define DKI_BUFFER_PTR(member, name, size, perBlock) &S.member,
#define DKI_OBJECT_PTR(member, name, perBlock) &S.member,
    DKI_ObjectPool* pools[] = {DKI_BUFFER_POOLS(DKI_BUFFER_PTR) DKI_OBJECT_POOLS(DKI_OBJECT_PTR)};
#undef DKI_BUFFER_PTR
#undef DKI_OBJECT_PTR
    static_assert(sizeof pools / sizeof pools[0] == kPoolCount);
    return (position >= 0 && position < kPoolCount) ? pools[position] : nullptr;
}

namespace {

// The pool a buffer of this length comes from and the size of its elements, picked at once.
struct BufferClass {
    DKI_ObjectPool* pool;
    uint32_t size;
};

#define DKI_BUFFER_CLASS(member, name, size, perBlock) {&S.member, size},
const BufferClass kBufferClasses[] = {DKI_BUFFER_POOLS(DKI_BUFFER_CLASS)};
#undef DKI_BUFFER_CLASS
// The class of a length up to 64 by (length + 3) / 4, as positions in kBufferClasses: most of a
// header's values and every value object's lead fall here, picked without a chain of compares.
constexpr uint8_t kSmallClass[17] = {0, 0, 1, 2, 3, 4, 5, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7};
static_assert(sizeof kBufferClasses / sizeof kBufferClasses[0] > 7);

[[gnu::noinline]] BufferClass largerBufferClass(uint32_t length) {
    if (length == kPixelBufferLength) return {&S.bPixelBlock, kPixelBufferLength};
#define DKI_BUFFER_PICK(member, name, size, perBlock)                                                \
    if (length <= size && size != kPixelBufferLength) return {&S.member, size};
    DKI_BUFFER_POOLS(DKI_BUFFER_PICK)
#undef DKI_BUFFER_PICK
    return {nullptr, 0};
}

// Inline for the small lengths, which every allocation and release of a header's values asks for.
inline BufferClass bufferClassFor(uint32_t length) {
    if (length <= 64) [[likely]]
        return kBufferClasses[kSmallClass[(length + 3) / 4]];
    return largerBufferClass(length);
}

uint32_t bufferMark(const void* buffer) {
    uint32_t mark;
    std::memcpy(&mark, static_cast<const unsigned char*>(buffer) - kBufferLead, 4);
    return mark;
}

constexpr uint32_t kSlotLength = static_cast<uint32_t>(sizeof(DKI_ValueObj)) + kSlotBytes;

// A value in its attribute's cell goes back to the cell, zeroed as far as it was used.
void releaseSlot(void* buffer) {
    if (bufferMark(buffer) != kSlotInUse) {
        DKlog(DKLOG_ERROR, "Invalid value slot free");
        return;
    }
    std::memset(buffer, 0, kSlotLength); // the whole slot: one fixed store, not a call
    std::memcpy(static_cast<unsigned char*>(buffer) - kBufferLead, &kSlotFree, 4);
}

} // namespace

DKI_ObjectPool* DKI_bufferPoolFor(uint32_t length) { return bufferClassFor(length).pool; }

uint32_t DKI_bufferLength(const void* buffer) {
    uint32_t length;
    std::memcpy(&length, static_cast<const unsigned char*>(buffer) - 4, 4);
    return length;
}

void* DKI_resizeBuffer(uint32_t length, void* buffer) {
    if (!buffer) return DKI_newBuffer(length);
    uint32_t old = DKI_bufferLength(buffer);
    if (bufferMark(buffer) == kSlotInUse && length <= kSlotLength) {
        // a value slot keeps its room whatever the length asked within it
        if (length < old) std::memset(static_cast<unsigned char*>(buffer) + length, 0, old - length);
        std::memcpy(static_cast<unsigned char*>(buffer) - 4, &length, 4);
        return buffer;
    }
    if (bufferMark(buffer) == 0 && !S.mallocOverride) {
        DKI_ObjectPool* from = DKI_bufferPoolFor(old);
        if (from && from == DKI_bufferPoolFor(length)) {
            std::memcpy(static_cast<unsigned char*>(buffer) - 4, &length, 4);
            return buffer;
        }
    }
    void* moved = DKI_newBuffer(length);
    if (!moved) return nullptr;
    std::memcpy(moved, buffer, old < length ? old : length);
    DKI_releaseBuffer(buffer);
    return moved;
}

} // namespace dicora

using namespace dicora;

namespace dicora {

void* DKI_newBufferToFill(uint32_t length) {
    if (S.mallocOverride || DKI_bufferPoolFor(length)) return DKI_newBuffer(length);
    // a buffer of its own that the caller fills whole: not zeroed
    auto* bytes = static_cast<unsigned char*>(DKI_allocMemory(static_cast<size_t>(length) + kBufferLead, false));
    if (!bytes) {
        DKlog(DKLOG_ERROR, "Unable to allocate memory");
        return nullptr;
    }
    std::memset(bytes, 0, kBufferLead - 4); // the mark word: a buffer of its own
    std::memcpy(bytes + kBufferLead - 4, &length, 4);
    return bytes + kBufferLead;
}

} // namespace dicora

extern "C" void* DKI_newBuffer(uint32_t length) {
    unsigned char* bytes;
    if (S.mallocOverride) {
        return DKI_allocMemory(length); // the chunk's size word stands in front
    }
    BufferClass buffer = bufferClassFor(length);
    if (buffer.pool) {
        bytes = static_cast<unsigned char*>(DKI_PoolAlloc(buffer.pool, buffer.size + kBufferLead));
    } else {
        bytes = static_cast<unsigned char*>(DKI_allocMemory(static_cast<size_t>(length) + kBufferLead));
    }
    if (!bytes) {
        DKlog(DKLOG_ERROR, "Unable to allocate memory");
        return nullptr;
    }
    std::memcpy(bytes + kBufferLead - 4, &length, 4);
    return bytes + kBufferLead;
}

extern "C" void DKI_releaseBuffer(void* buffer) {
    if (!buffer) return;
    if (S.mallocOverride) {
        DKI_freeMemory(buffer);
        return;
    }
    if (uint32_t mark = bufferMark(buffer)) [[unlikely]] {
        if (mark != kCarved) releaseSlot(buffer); // a carved value goes with its object's blocks
        return;
    }
    DKI_ObjectPool* pool = DKI_bufferPoolFor(DKI_bufferLength(buffer));
    void* start = static_cast<unsigned char*>(buffer) - kBufferLead;
    if (pool) DKI_PoolFree(pool, start);
    else DKI_freeMemory(start);
}

namespace {

uint32_t usedBlocks(const DKI_ObjectPool* pool, uint32_t* blocks) {
    uint32_t used = 0;
    *blocks = 0;
    for (CPlex* block = pool->blocks; block; block = block->next) {
        ++*blocks;
        unsigned char* element = reinterpret_cast<unsigned char*>(block + 1);
        for (int i = 0; i < pool->elementsPerBlock; ++i, element += pool->stride) {
            if ((readHeader(element) & kStateMask) == kInUse) {
                ++used;
                break;
            }
        }
    }
    return used;
}

// Frees the blocks of one pool whose elements are all free; false when the deadline stopped it.
bool cleanPool(DKI_ObjectPool* pool, int64_t deadline, uint64_t* freedTotal) {
    int handled = 0, found = 0;
    uint64_t freed = 0;
    bool stopped = false;
    CPlex* aside = nullptr;
    {
        PoolLatch hold(pool);
        CPlex** link = &pool->blocks;
        while (*link) {
            if (deadline && handled % 100 == 0 &&
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                        .count() >= deadline) {
                stopped = true;
                break;
            }
            CPlex* block = *link;
            ++handled;
            unsigned char* element = reinterpret_cast<unsigned char*>(block + 1);
            bool allFree = true;
            for (int i = 0; i < pool->elementsPerBlock; ++i, element += pool->stride) {
                if ((readHeader(element) & kStateMask) != kFree) {
                    allFree = false;
                    break;
                }
            }
            if (!allFree) {
                link = &block->next;
                continue;
            }
            *link = block->next;
            element = reinterpret_cast<unsigned char*>(block + 1);
            for (int i = 0; i < pool->elementsPerBlock; ++i, element += pool->stride) {
                storeHeader(element, (readHeader(element) & ~kStateMask) | kReleasing);
            }
            block->next = aside;
            aside = block;
            ++found;
            freed += static_cast<uint64_t>(pool->elementsPerBlock) * pool->stride;
        }
        if (found) {
            // rebuild the free list without the elements of the blocks set aside
            unsigned char* kept = nullptr;
            unsigned char* element = pool->freeList;
            pool->freeList = nullptr;
            while (element) {
                uint64_t h = readHeader(element);
                unsigned char* next = headerNext(h);
                if ((h & kStateMask) != kReleasing) {
                    if (kept) {
                        writeHeader(kept, element, kFree);
                    } else {
                        pool->freeList = element;
                    }
                    kept = element;
                }
                element = next;
            }
            if (kept) {
                writeHeader(kept, nullptr, kFree);
            }
        }
        while (aside) {
            CPlex* next = aside->next;
            std::free(aside);
            aside = next;
        }
    }
    if (found) {
        DKlog(DKLOG_INFO, "CleanupEmptyBlocks: %d CPlex handled", handled);
        DKlog(DKLOG_INFO, "                    %d free CPlex found", found);
        DKlog(DKLOG_INFO, "                    %d bytes freed", static_cast<int>(freed));
    }
    *freedTotal += freed;
    return !stopped;
}

int g_cleanupPosition = 0; // survives re-initialisation

} // namespace

extern "C" DK_STATUS DK_Report_Memory(uint32_t* total, uint32_t* inUse) {
    if (!DKI_LibraryStarted()) return DK_LIBRARY_NOT_INITIALIZED;
    if (!total || !inUse) return DK_NULL_POINTER_PARM;
    uint64_t all = 0, used = 0;
    DKI_forEachChunk(
        [](const DKI_Chunk& chunk, void* bytes) { *static_cast<uint64_t*>(bytes) += chunk.size + sizeof(DKI_Chunk); },
        &used);
    all = used; // a chunk is in use while it is on a list
    for (int i = 0; i < kPoolCount; ++i) {
        DKI_ObjectPool* pool = DKI_PoolAt(i);
        PoolLatch hold(pool);
        uint32_t blocks = 0;
        uint32_t busy = usedBlocks(pool, &blocks);
        uint64_t blockBytes = static_cast<uint64_t>(pool->elementsPerBlock) * pool->stride;
        all += blocks * blockBytes;
        used += busy * blockBytes;
    }
    *total = static_cast<uint32_t>(all);
    *inUse = static_cast<uint32_t>(used);
    return DK_NORMAL_COMPLETION;
}

extern "C" DK_STATUS DK_Cleanup_Memory(int32_t seconds) {
    if (!DKI_LibraryStarted()) return DK_LIBRARY_NOT_INITIALIZED;
    if (seconds < 0) return DK_VALUE_OUT_OF_RANGE;
    {
        ScopedLock hold(S.cleanupSemaphore);
        if (S.cleanupRunning) return DK_NORMAL_COMPLETION;
        S.cleanupRunning = true;
    }
    t_pools.GiveBackAll();  // what other threads keep stays theirs, up to 64 KiB a pool
    if (g_cleanupPosition >= kPoolCount - 1) g_cleanupPosition = 0;
    int64_t start = nowMs();
    int64_t deadline = seconds > 0 ? start + static_cast<int64_t>(seconds) * 1000 : 0;
    uint64_t total = 0;
    bool finished = false;
    for (;;) {
        if (!cleanPool(DKI_PoolAt(g_cleanupPosition), deadline, &total)) break;
        if (seconds > 0 && nowMs() - start > static_cast<int64_t>(seconds) * 1000) {
            DKlog(DKLOG_INFO, "Total bytes freed: %lu", static_cast<unsigned long>(total));
            break;
        }
        if (++g_cleanupPosition >= kPoolCount) {
            finished = true;
            break;
        }
    }
    if (finished) DKI_destroyFreeSyncObjects();
    {
        ScopedLock hold(S.cleanupSemaphore);
        S.cleanupRunning = false;
    }
    DKlog(DKLOG_INFO, "Total bytes freed: %lu", static_cast<unsigned long>(total));
    return DK_NORMAL_COMPLETION;
}
