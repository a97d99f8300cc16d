/*
 * Drives the library's pool allocator, its buffers, chunks and lists, and a few string helpers.
 * The usual path is to allocate, dirty, free and allocate again, then judge by addresses, zeroed
 * bytes, the memory report and the log. The fixture starts the library for each case, and some
 * cases release and restart it themselves. The pools in S and the chunk lists serve the whole
 * process, while each thread also keeps freed elements of its own, so cases run DK_Cleanup_Memory
 * before they expect a pool's blocks to be gone.
 */
#include "ToolkitFixture.h"

#include "GlobalState.h"
#include "List.h"
#include "Memory.h"
#include "Portability.h"
#include "korvia/test/ScopedEnv.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <cstring>

using namespace dicora;
using namespace dicora::test;

namespace {

// These cases look into the pools, so they run with them whatever DKT_MALLOC the run has.
class Memory : public ToolkitTest {
protected:
    // pools_ is a member, so it is built with the fixture object, before GoogleTest calls SetUp.
    // The variable is therefore already overridden when start() brings the library up.
    void SetUp() override {
        ToolkitTest::SetUp();
        start();
    }
    korvia::test::ScopedEnv pools_{"DKT_MALLOC"};
};

// The lengths sit on the edges of the classes: 4 still fits b4 and 5 goes on to b8, while 28672
// (28 * 1024) is the last length b28K takes. The pixel pool takes one exact length, so the
// neighbours of 131084 get no pool. Zero is served by the smallest class.
TEST_F(Memory, BuffersGoToTheirSizeClass) {
    struct Case {
        uint32_t length;
        DKI_ObjectPool* pool;
    } cases[] = {{0, &S.b4Block},          {4, &S.b4Block},           {5, &S.b8Block},
                 {28672, &S.b28KBlock},    {28673, nullptr},          {131084, &S.bPixelBlock},
                 {131083, nullptr},        {131085, nullptr},         {2048, &S.b2KBlock}};
    for (const Case& c : cases) {
        EXPECT_EQ(DKI_bufferPoolFor(c.length), c.pool) << c.length;
        // A null pool is no failure: 28673 bytes must still give a buffer. The length reported is
        // the one asked for, so 5 reads back as 5 although it came from b8.
        void* buffer = DKI_newBuffer(c.length);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(DKI_bufferLength(buffer), c.length);
        DKI_releaseBuffer(buffer);
    }
}

// Every length up to 600 goes to the smallest class that holds it, and a buffer filled to its
// class's end comes back zeroed: the small classes are picked by table and zeroed by fixed stores.
TEST_F(Memory, EachSmallLengthTakesTheSmallestClassAndComesBackZeroed) {
    // Must stay in ascending order, because find_if takes the first entry that is large enough: 33
    // stops at 64, 257 at 512, and 513 to 600 at 2048.
    const struct {
        uint32_t size;
        DKI_ObjectPool* pool;
    } classes[] = {{4, &S.b4Block},   {8, &S.b8Block},   {12, &S.b12Block},   {16, &S.b16Block},
                   {20, &S.b20Block}, {24, &S.b24Block}, {32, &S.b32Block},   {64, &S.b64Block},
                   {256, &S.b256Block}, {512, &S.b512Block}, {2048, &S.b2KBlock}};
    for (uint32_t length = 0; length <= 600; ++length) {
        auto fits = std::find_if(std::begin(classes), std::end(classes), [&](const auto& c) { return c.size >= length; });
        ASSERT_NE(fits, std::end(classes));
        ASSERT_EQ(DKI_bufferPoolFor(length), fits->pool) << length;
        auto* buffer = static_cast<unsigned char*>(DKI_newBuffer(length));
        ASSERT_TRUE(buffer);
        // Filled to the class size, not the length: 64 bytes for a length of 33. Dirt left past
        // the length would otherwise go unseen here and reach a later, longer buffer of the class.
        std::memset(buffer, 0xEE, fits->size);
        DKI_releaseBuffer(buffer);
        auto* again = static_cast<unsigned char*>(DKI_newBuffer(length));
        ASSERT_EQ(again, buffer) << "the thread's last freed element comes back first";
        for (uint32_t i = 0; i < fits->size; ++i) ASSERT_EQ(again[i], 0) << length << " at " << i;
        DKI_releaseBuffer(again);
    }
}

TEST_F(Memory, ResizeKeepsOrMovesTheBuffer) {
    auto* b = static_cast<unsigned char*>(DKI_newBuffer(20));
    for (int i = 0; i < 20; ++i) b[i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(DKI_resizeBuffer(17, b), b);
    EXPECT_EQ(DKI_bufferLength(b), 17u);
    b = static_cast<unsigned char*>(DKI_resizeBuffer(20, b));
    // 17 to 20 bytes share b20, but 21 needs b24, which forces a new buffer and a copy.
    auto* moved = static_cast<unsigned char*>(DKI_resizeBuffer(21, b));
    EXPECT_NE(moved, b);
    // Byte 16 was written as 16 + 1 = 17 and lies inside each length the buffer had (20, 17, 20,
    // 21), so it has to survive the shrink and the move.
    EXPECT_EQ(moved[16], 17);
    DKI_releaseBuffer(moved);
    void* big = DKI_newBuffer(40000);
    EXPECT_NE(DKI_resizeBuffer(39000, big), big) << "a chunk-sized buffer always moves";
}

TEST_F(Memory, ElementsComeBackZeroedAndADoubleFreeIsLogged) {
    auto* node = static_cast<unsigned char*>(DKI_PoolAlloc(&S.CNodeBlock, sizeof(CNode)));
    std::memset(node, 0xAB, sizeof(CNode));
    DKI_PoolFree(&S.CNodeBlock, node);
    // The second free must be refused. Linked in twice, the element would be handed out twice, and
    // the allocation after the zero check would return the address of again once more.
    DKI_PoolFree(&S.CNodeBlock, node);
    auto* again = static_cast<unsigned char*>(DKI_PoolAlloc(&S.CNodeBlock, sizeof(CNode)));
    EXPECT_EQ(again, node);
    for (size_t i = 0; i < sizeof(CNode); ++i) ASSERT_EQ(again[i], 0);
    EXPECT_EQ(DKI_PoolAlloc(&S.CNodeBlock, sizeof(CNode)) == again, false) << "the pool was not corrupted";
    EXPECT_NE(readFile(g_logPath).find("Invalid CNode free"), std::string::npos);
}

TEST_F(Memory, LargeElementsComeBackZeroedAndADoubleFreeIsLogged) {
    auto* pixels = static_cast<unsigned char*>(DKI_newBuffer(kPixelBufferLength));
    ASSERT_TRUE(pixels);
    std::memset(pixels, 0xCD, kPixelBufferLength);
    DKI_releaseBuffer(pixels);
    // The buffer begins 8 bytes into its element, so stepping back 8 gives the address the pool
    // works with. DKI_releaseBuffer has already freed it, which makes this the second free of the
    // same element.
    DKI_PoolFree(&S.bPixelBlock, pixels - 8);
    auto* again = static_cast<unsigned char*>(DKI_newBuffer(kPixelBufferLength));
    EXPECT_EQ(again, pixels);
    for (uint32_t i = 0; i < kPixelBufferLength; ++i) ASSERT_EQ(again[i], 0) << i;
    void* other = DKI_newBuffer(kPixelBufferLength);
    EXPECT_NE(other, again) << "the pool was not corrupted";
    EXPECT_NE(readFile(g_logPath).find("Invalid bPixel free"), std::string::npos);
    DKI_releaseBuffer(other);
    DKI_releaseBuffer(again);
}

// A receiver allocates on one thread and frees on another while clean-ups run.
TEST_F(Memory, OneThreadAllocatesAnotherFreesWhileCleanUpsRun) {
    constexpr int kRounds = 20000;
    uint32_t total = 0, usedBefore = 0, used = 0;
    ASSERT_EQ(DK_Report_Memory(&total, &usedBefore), DK_NORMAL_COMPLETION);
    const uint32_t lengths[] = {8, 100, 2048, kPixelBufferLength};
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::pair<unsigned char*, uint32_t>> handed;
    bool done = false;
    std::atomic<int> dirty{0};
    std::thread freer([&] {
        for (;;) {
            std::unique_lock hold(lock);
            // Wakes for work or for the end. An empty queue after the wait can only mean done, so
            // the thread leaves once each buffer handed over is released; leaving on done alone
            // would drop those still queued.
            ready.wait(hold, [&] { return done || !handed.empty(); });
            if (handed.empty()) return;
            auto [bytes, length] = handed.front();
            handed.pop_front();
            hold.unlock();
            // Dirties the buffer, so that one reused without zeroing shows up in the main thread's
            // check of its first, middle and last byte.
            std::memset(bytes, 0x5A, length);
            DKI_releaseBuffer(bytes);
        }
    });
    std::atomic<bool> cleaning{true};
    std::thread cleaner([&] {
        while (cleaning) DK_Cleanup_Memory(0);
    });
    for (int i = 0; i < kRounds; ++i) {
        uint32_t length = lengths[i % 4];
        auto* bytes = static_cast<unsigned char*>(DKI_newBuffer(length));
        ASSERT_TRUE(bytes);
        if (bytes[0] || bytes[length - 1] || bytes[length / 2]) ++dirty;
        std::lock_guard hold(lock);
        handed.emplace_back(bytes, length);
        ready.notify_one();
    }
    {
        // done changes under the mutex the freer waits with. Set without it, the change could fall
        // between the freer's test and its sleep, the notify would be lost and the join would
        // hang.
        std::lock_guard hold(lock);
        done = true;
        ready.notify_one();
    }
    freer.join();
    cleaning = false;
    cleaner.join();
    EXPECT_EQ(dirty, 0) << "every element is handed out zeroed";
    ASSERT_EQ(DK_Cleanup_Memory(0), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Report_Memory(&total, &used), DK_NORMAL_COMPLETION);
    EXPECT_EQ(used, usedBefore) << "every element came back";
}

// Whether `bytes` lie in one of the pool's blocks now.
bool InPool(const DKI_ObjectPool& pool, const void* bytes) {
    // Elements start right behind the CPlex header, hence block + 1, and fill elementsPerBlock *
    // stride bytes. The lower bound is strict because a buffer's data begins inside its element. A
    // pool without blocks gives false.
    auto* at = static_cast<const unsigned char*>(bytes);
    for (CPlex* block = pool.blocks; block; block = block->next) {
        auto* first = reinterpret_cast<const unsigned char*>(block + 1);
        if (at > first && at < first + static_cast<size_t>(pool.elementsPerBlock) * pool.stride) return true;
    }
    return false;
}

// A thread keeps a few freed elements for its next allocations; after the library was released and
// started again those belong to no pool, and the thread's next element comes from the new one.
TEST_F(Memory, WhatAThreadKeptIsForgottenWhenTheLibraryStartsAgain) {
    std::mutex lock;
    std::condition_variable turn;
    // The worker moves step to 1 and 3, the main thread to 2 and 4. await tests for equality, so a
    // value must not be passed before its waiter has seen it; that holds because the thread
    // waiting for a value is the one that advances next.
    int step = 0;
    auto await = [&](int wanted) {
        std::unique_lock hold(lock);
        turn.wait(hold, [&] { return step == wanted; });
    };
    auto advance = [&] {
        std::lock_guard hold(lock);
        ++step;
        turn.notify_all();
    };
    void* kept = nullptr;
    void* fresh = nullptr;
    std::thread worker([&] {
        kept = DKI_newBuffer(8);
        DKI_releaseBuffer(kept);
        advance();  // 1: it keeps `kept`
        await(2);
        fresh = DKI_newBuffer(8);
        advance();  // 3
        await(4);
        DKI_releaseBuffer(fresh);
    });
    await(1);
    // The worker is parked in await(2) and still keeps the freed element. Its memory goes with the
    // old pools here, so handing it out again would be a use of freed memory.
    DK_Library_Release();
    start();
    advance();  // 2
    await(3);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(InPool(S.b8Block, fresh)) << "the element came from the pool started again";
    advance();  // 4
    worker.join();
    uint32_t total = 0, used = 0;
    // A block can go only when each of its elements is back. The worker has ended by now, so an
    // empty list shows that its last freed element was returned too.
    ASSERT_EQ(DK_Cleanup_Memory(0), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Report_Memory(&total, &used), DK_NORMAL_COMPLETION);
    EXPECT_EQ(S.b8Block.blocks, nullptr) << "the ended thread gave back what it kept";
}

// Threads find what they keep through a table of their thread pointers: threads that run at once
// never share an entry, and one that ends leaves its entry to the next, after giving back.
TEST_F(Memory, ThreadsThatRunAtOnceOrInTurnEachKeepTheirOwnElements) {
    constexpr int kThreads = 8, kRounds = 5000;
    const uint32_t lengths[] = {8, 20, 64, 500};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // 0x10 to 0x17: a different mark for each thread and never zero, so a mark left behind
            // also fails the zero test.
            auto mark = static_cast<unsigned char>(0x10 + t);
            for (int i = 0; i < kRounds; ++i) {
                uint32_t length = lengths[i % 4];
                auto* a = static_cast<unsigned char*>(DKI_newBuffer(length));
                auto* b = static_cast<unsigned char*>(DKI_newBuffer(length));
                if (!a || !b || a[0] || a[length - 1] || b[0] || b[length - 1]) ++wrong;
                std::memset(a, mark, length);
                std::memset(b, mark, length);
                std::this_thread::yield();
                // another thread handed the same element would have written its own mark
                if (a[length - 1] != mark || b[0] != mark) ++wrong;
                // b goes first, so that a is the last freed and the next allocation has to return
                // it.
                DKI_releaseBuffer(b);
                DKI_releaseBuffer(a);
                if (DKI_newBuffer(length) != a) ++wrong; // the thread's last freed comes back first
                DKI_releaseBuffer(a);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    // Each thread is joined before the next is made, so they run strictly in turn. Their 12 bytes
    // come from b12, which the lengths above do not use, so its block list at the end speaks for
    // these 64 threads.
    for (int t = 0; t < 64; ++t) {
        std::thread([&] {
            void* a = DKI_newBuffer(12);
            DKI_releaseBuffer(a);
            if (DKI_newBuffer(12) != a) ++wrong;
            DKI_releaseBuffer(a);
        }).join();
    }
    EXPECT_EQ(wrong, 0) << "a thread that took an ended thread's place keeps its own";
    ASSERT_EQ(DK_Cleanup_Memory(0), DK_NORMAL_COMPLETION);
    EXPECT_EQ(S.b12Block.blocks, nullptr) << "every ended thread gave back what it kept";
}

// A clean-up gives back what its thread kept, but not what it kept of the pools before the library
// was released: those elements went with their blocks.
TEST_F(Memory, ACleanUpAfterARestartGivesBackNothingOfTheOldPools) {
    DKI_releaseBuffer(DKI_newBuffer(8));  // kept by this thread
    DK_Library_Release();
    start();
    // The thread's store still names an element of the released pools. Put back into the new b8
    // pool, it would link freed memory there and come out as the next 8-byte buffer.
    ASSERT_EQ(DK_Cleanup_Memory(0), DK_NORMAL_COMPLETION);
    void* fresh = DKI_newBuffer(8);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(InPool(S.b8Block, fresh)) << "an element of a freed block was handed out";
    DKI_releaseBuffer(fresh);
}

// Whether the library's chunks include the one these bytes belong to. The address handed out lies
// right behind the DKI_Chunk header, hence &chunk + 1. The bytes are compared and never read, so a
// block that has already gone can be asked about.
bool Tracked(const void* bytes) {
    struct Sought {
        const void* bytes;
        bool found;
    } sought{bytes, false};
    DKI_forEachChunk(
        [](const DKI_Chunk& chunk, void* context) {
            auto* s = static_cast<Sought*>(context);
            if (&chunk + 1 == s->bytes) s->found = true;
        },
        &sought);
    return sought.found;
}

// A freed object's blocks wait on its thread for the next object's of the same size; a clean-up
// gives them back, and those kept before the library was released went with its chunks.
TEST_F(Memory, ObjectBlocksAreKeptForTheNextObjectOfTheirThread) {
    uint32_t total = 0, usedBefore = 0, used = 0;
    ASSERT_EQ(DK_Cleanup_Memory(0), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Report_Memory(&total, &usedBefore), DK_NORMAL_COMPLETION);
    void* block = DKI_allocBlock(5000);
    ASSERT_TRUE(block);
    std::memset(block, 0x5A, 5000);
    DKI_freeBlock(block);
    // The waiting block has 5000 bytes, enough for 4096, yet must not be used: kept blocks are
    // matched by size, not by fit.
    void* other = DKI_allocBlock(4096);
    EXPECT_NE(other, block) << "a block of another size";
    EXPECT_EQ(DKI_allocBlock(5000), block);
    DKI_freeBlock(other);
    DKI_freeBlock(block);
    ASSERT_EQ(DK_Cleanup_Memory(0), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Report_Memory(&total, &used), DK_NORMAL_COMPLETION);
    EXPECT_EQ(used, usedBefore) << "the clean-up freed the kept blocks";
    // Leaves one block waiting across the release. If it were reused afterwards, it would be
    // missing from the new library's chunks, which is what Tracked looks up.
    DKI_freeBlock(DKI_allocBlock(5000));
    DK_Library_Release();
    start();
    void* fresh = DKI_allocBlock(5000);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(Tracked(fresh)) << "a block freed with the released library was handed out";
    DKI_freeBlock(fresh);
}

// Blocks made on many threads at once and freed on others stay counted until they are freed, and
// those never freed are still counted (a leak shows in the report) and go with the library.
TEST_F(Memory, BlocksOfManyThreadsAreCountedUntilFreedWhicheverThreadFreesThem) {
    uint32_t total = 0, usedBefore = 0, used = 0;
    ASSERT_EQ(DK_Report_Memory(&total, &usedBefore), DK_NORMAL_COMPLETION);
    constexpr int kThreads = 8, kEach = 300;
    constexpr size_t kSize = 3000;  // past every pool: a block of its own
    std::vector<std::vector<void*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) made[t].push_back(DKI_allocMemory(kSize, i % 2 == 0));
        });
    for (auto& thread : threads) thread.join();
    threads.clear();
    for (const auto& blocks : made)
        for (void* block : blocks) ASSERT_TRUE(block && Tracked(block));
    ASSERT_EQ(DK_Report_Memory(&total, &used), DK_NORMAL_COMPLETION);
    // The report counts the header with the block: 3000 + sizeof(DKI_Chunk). For 8 threads with
    // 300 blocks each, the rise must be 2400 times that.
    const uint32_t each = static_cast<uint32_t>(kSize + sizeof(DKI_Chunk));
    EXPECT_EQ(used - usedBefore, kThreads * kEach * each);
    // each thread frees the blocks of the next, all but its last one at once with the others
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto& blocks = made[(t + 1) % kThreads];
            for (size_t i = 0; i + 1 < blocks.size(); ++i) DKI_freeMemory(blocks[i]);
        });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(DK_Report_Memory(&total, &used), DK_NORMAL_COMPLETION);
    EXPECT_EQ(used - usedBefore, kThreads * each) << "the one block each thread left is still counted";
    for (const auto& blocks : made) EXPECT_TRUE(Tracked(blocks.back()));
    DK_Library_Release();  // frees the blocks left, on every list
    start();
    ASSERT_EQ(DK_Report_Memory(&total, &used), DK_NORMAL_COMPLETION);
    void* fresh = DKI_allocMemory(kSize);
    ASSERT_TRUE(fresh);
    uint32_t after = 0;
    ASSERT_EQ(DK_Report_Memory(&total, &after), DK_NORMAL_COMPLETION);
    EXPECT_EQ(after - used, each);
    DKI_freeMemory(fresh);
}

TEST_F(Memory, ReportAndCleanUp) {
    uint32_t total = 0, used = 0;
    EXPECT_EQ(DK_Report_Memory(nullptr, &used), DK_NULL_POINTER_PARM);
    std::vector<void*> buffers;
    for (int i = 0; i < 600; ++i) buffers.push_back(DKI_newBuffer(8));
    ASSERT_EQ(DK_Report_Memory(&total, &used), DK_NORMAL_COMPLETION);
    uint32_t totalBefore = total;
    // 2 * 512 * 20 = 20480 bytes, more than the 12000 that the 600 buffers would come to at 20
    // bytes each, so elements not asked for by the case count as well.
    EXPECT_GE(used, 2u * 512u * (12u + 8u)) << "two b8 blocks in use";
    for (void* b : buffers) DKI_releaseBuffer(b);
    int blocks = 0;  // two and more: the thread took elements ahead of the buffers asked for
    for (CPlex* block = S.b8Block.blocks; block; block = block->next) ++blocks;
    ASSERT_GE(blocks, 2);
    DK_Set_Log_Destination(2, DK_LOG_DEST_FILE);
    EXPECT_EQ(DK_Cleanup_Memory(-1), DK_VALUE_OUT_OF_RANGE);
    ASSERT_EQ(DK_Cleanup_Memory(0), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Report_Memory(&total, &used), DK_NORMAL_COMPLETION);
    EXPECT_LT(total, totalBefore);
    std::string log = readFile(g_logPath);
    // Both log lines must carry this count: blocks handled equals blocks found free. One element
    // still kept by the thread would leave its block out of the second figure.
    const std::string count = std::to_string(blocks);
    EXPECT_NE(log.find("CleanupEmptyBlocks: " + count + " CPlex handled"), std::string::npos);
    EXPECT_NE(log.find("                    " + count + " free CPlex found"), std::string::npos)
        << "what the thread kept went back first";
    EXPECT_NE(log.find("Total bytes freed: "), std::string::npos);
    void* fresh = DKI_newBuffer(8);
    EXPECT_TRUE(fresh) << "the pool still serves after its blocks went";
}

TEST_F(Memory, MallocSwitchBypassesThePools) {
    // SetUp started the library with pools, so it has to go down before the switch can take
    // effect. The variable matters only while start() runs: it is restored when the inner scope
    // closes, and the buffer made after that still bypasses the pools.
    DK_Library_Release();
    {
        korvia::test::ScopedEnv bypass("DKT_MALLOC", "1");
        start();
    }
    void* b = DKI_newBuffer(8);
    EXPECT_EQ(S.b8Block.blocks, nullptr);
    uint32_t total = 0, used = 0;
    DK_Report_Memory(&total, &used);
    EXPECT_EQ(total, used) << "only chunks";
    DKI_releaseBuffer(b);
}

TEST_F(Memory, ListOperations) {
    CObList* list = CObList_New();
    int a = 1, b = 2;
    EXPECT_EQ(CObList_RemoveHead(list), nullptr);
    EXPECT_EQ(CObList_RemoveTail(list), nullptr);
    CObList_AddTail(list, &a);
    // Removing the only node has to clear both ends; a tail left behind would make the next
    // AddTail link to a removed node.
    CObList_RemoveAt(list, list->head);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    EXPECT_EQ(list->count, 0);
    CObList_AddTail(list, &a);
    CObList_AddTail(list, &b);
    CObList_AddHead(list, &b);
    EXPECT_EQ(CObList_FindIndex(list, 3), nullptr);
    EXPECT_EQ(CObList_FindIndex(list, 0), list->head);
    // Compares the stored pointers. A null start searches from the head, a given one from the node
    // after it, so passing the last hit back steps through duplicates.
    POSITION first = CObList_Find(list, &b, nullptr);
    EXPECT_EQ(first, list->head);
    EXPECT_EQ(CObList_Find(list, &b, first), list->tail) << "the start node itself is skipped";
    std::vector<void*> backwards;
    for (POSITION p = list->tail; p;) backwards.push_back(CObList_GetPrev(&p));
    EXPECT_EQ(backwards, (std::vector<void*>{&b, &a, &b}));
    EXPECT_EQ(CObList_RemoveTail(list), &b);
    EXPECT_EQ(list->tail->next, nullptr);
    CObList_Delete(list);
}

TEST_F(Memory, PortabilityHelpers) {
    char small[8];
    std::memset(small, 'z', sizeof small);
    char buffer[10] = "XXXXXXXXX";
    DKT_strncpy(small, "0123456789", sizeof small);
    EXPECT_STREQ(small, "0123456");
    // Returns the characters stored, 4 within a limit of 5 bytes, where snprintf would return the
    // 8 it had to write.
    EXPECT_EQ(DKT_sprintf(buffer, 5, "%s", "abcdefgh"), 4);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_STREQ(DKT_strerror(10035), "Resource temporarily unavailable.  EWOULDBLOCK");
    // A code without a text is shown by its last three digits: 10059 gives 059 and 2 gives 002.
    EXPECT_STREQ(DKT_strerror(10059), "error #059");
    EXPECT_STREQ(DKT_strerror(2), "error #002");
    EXPECT_STREQ(DKT_strerror(ECONNREFUSED), "Connection refused") << "errno maps onto the socket table";
    EXPECT_STREQ(DKT_strerror(0), "no error");
}

} // namespace
