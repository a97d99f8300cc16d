/*
 * Checks the three keyed containers: a hash map, a red-black tree that is also an ordered list,
 * and a cache with reference counts. The tree is compared with a multiset through a long random
 * run of inserts and deletes. The cache is watched through its load and unload callbacks, which
 * record keys in global vectors that the test clears first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "korvia/general/Keyed.h"

TEST(Map, CreateRules) {
    // Cleared first, so that the 22 (EINVAL on Linux) can only come from the refused size.
    errno = 0;
    EXPECT_EQ(MapCreate(3), nullptr);
    EXPECT_EQ(errno, 22);
}

TEST(Map, DoublesAtThresholdAndKeepsEntries) {
    Map* m = MapCreate(0);
    // Keys start at 0, so zero has to work as an ordinary key. Storing key + 1 lets the walk below
    // check that each value stayed with its key.
    for (uintptr_t k = 0; k < 1025; ++k) ASSERT_EQ(MapAdd(m, k, k + 1), MAP_OK);
    EXPECT_EQ(MapSize(m), 1025u);
    std::set<uintptr_t> seen;
    uintptr_t key = 0, value = 0;
    // The key just returned is the position: MapNext takes it and overwrites it with the next one.
    // The set drops repeats, so its size counts distinct keys.
    for (int st = MapFirst(m, &key, &value); st == MAP_OK; st = MapNext(m, key, &key, &value)) {
        EXPECT_EQ(value, key + 1);
        seen.insert(key);
    }
    EXPECT_EQ(seen.size(), 1025u);
    MapDestroy(m);
}

TEST(Map, DuplicatesAndAbsentKeys) {
    Map* m = MapCreate(16);
    MapAdd(m, 7, 1);
    MapAdd(m, 7, 2);
    MapAdd(m, 9, 3);
    uintptr_t v = 0, k = 0;
    ASSERT_EQ(MapFind(m, 7, &v), MAP_OK);
    EXPECT_EQ(v, 2u);
    // Stepping from a key that is not in the map fails and leaves both outputs untouched.
    EXPECT_EQ(MapNext(m, 12345, &k, &v), MAP_ABSENT);
    EXPECT_EQ(k, 0u);
    EXPECT_EQ(MapRemove(m, 7), MAP_OK);
    // Key 7 was added twice, yet one removal leaves only key 9: the second add replaced the value
    // instead of storing another entry.
    EXPECT_EQ(MapSize(m), 1u);
    EXPECT_EQ(MapRemove(m, 7), MAP_ABSENT);
    MapDestroy(m);
    EXPECT_EQ(MapSize(m), 0u);
}

TEST(RbTree, FindGivesFirstKeyNotBelow) {
    RbNode* t = RbCreate();
    RbInsert_b(t, "b", nullptr);
    RbInsert_b(t, "d", nullptr);
    struct Case {
        const char* key;
        const char* expect;  // nullptr: the head
        int found;
    } cases[] = {{"a", "b", 0}, {"b", "b", 1}, {"c", "d", 0}, {"d", "d", 1}, {"e", nullptr, 0}};
    for (const Case& c : cases) {
        int found = -1;
        // Gives the first node whose key is not below the one asked for, so "c" lands on "d" with
        // found 0. Past the last key it returns the head, which holds no key and must not be read
        // as an entry.
        RbNode* n = RbFindKey_n(t, c.key, &found);
        if (c.expect)
            EXPECT_STREQ(static_cast<const char*>(RbKey(n)), c.expect) << c.key;
        else
            EXPECT_EQ(n, t) << c.key;
        EXPECT_EQ(found, c.found) << c.key;
    }
    // Inserting after the last node skips the key search, so the caller answers for the order; the
    // list's end has to move to the new node.
    RbNode* last = RbInsert_a(RbLast(t), "f", nullptr);
    EXPECT_EQ(RbLast(t), last);
    EXPECT_EQ(RbNext(last), nullptr);
    RbDestroy(t);
}

namespace {

// Walks the tree through its ordered list and checks it against the expected keys, and the
// red-black rules through the black count of every external node.
void expectOrdered(RbNode* t, const std::multiset<int>& keys) {
    std::vector<int> got;
    int blacks = -1;
    for (RbNode* n = RbFirst(t); n; n = RbNext(n)) {
        got.push_back(RbKeyI(n));
        if (blacks < 0) blacks = RbNblack(n);
        // Every path must hold the same number of black nodes, so the first node's count serves as
        // the reference. Since no two reds follow each other, 3 blacks allow a path of at most 7
        // nodes.
        ASSERT_EQ(RbNblack(n), blacks);
        ASSERT_LE(RbPlength(n), 2 * blacks + 1);
        ASSERT_EQ(RbExactI(t, RbKeyI(n)) != nullptr, true);
    }
    EXPECT_EQ(got, std::vector<int>(keys.begin(), keys.end()));
}

}  // namespace

TEST(RbTree, StaysBalancedThroughRandomInsertsAndDeletes) {
    RbNode* t = RbCreate();
    // The fixed seed gives the same sequence in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::multiset<int> keys;
    for (int round = 0; round < 2000; ++round) {
        int k = static_cast<int>(rng() % 500);
        // About two rounds in three insert, and so does every round that finds the model empty, so
        // a delete always has a node to take.
        if (rng() % 3 != 0 || keys.empty()) {
            // Inserting before the first key that is not below k keeps the order. If there is none
            // the search gives the head, and inserting before the head appends at the end.
            RbInsertI_b(RbFindKeyI(t, k), k, nullptr);  // ordered insertion
            keys.insert(k);
        } else {
            RbNode* n = RbFindKeyI(t, k);
            // The head is not an entry and can't be deleted, so the last node is taken instead.
            if (n == t) n = RbLast(t);
            // Erasing through an iterator removes one copy; erasing by value would drop all
            // duplicates of the key. The key must be read before the node is deleted.
            keys.erase(keys.find(RbKeyI(n)));
            RbDeleteNode(n);
        }
        if (round % 100 == 0) expectOrdered(t, keys);
    }
    expectOrdered(t, keys);
    while (RbFirst(t)) RbDeleteNode(RbFirst(t));
    EXPECT_TRUE(RbEmpty(t));
    RbDestroy(t);
}

TEST(RbTree, DumpOfEmptyAndSmallTrees) {
    RbNode* t = RbCreate();
    testing::internal::CaptureStdout();
    RbPrintTree(t, 0);
    RbInsert_b(t, "k", nullptr);
    RbInsert_b(t, "m", nullptr);
    RbPrintTree(t, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("is empty\n"), std::string::npos);
    EXPECT_NE(out.find("Head: 0x"), std::string::npos);
    EXPECT_NE(out.find("lr=(k,m)"), std::string::npos);
    EXPECT_NE(out.find("  Ext node"), std::string::npos);
    RbDestroy(t);
}

namespace {
std::vector<std::string> loads, unloads;
// The value handed back is the load's running number. The key comes with a length, so the string
// is built from both and needs no terminator.
void load(const void* key, int length, uintptr_t* value, void*) {
    loads.emplace_back(static_cast<const char*>(key), length);
    *value = static_cast<uintptr_t>(loads.size());
}
void unload(const void* key, int length, uintptr_t) { unloads.emplace_back(static_cast<const char*>(key), length); }
}  // namespace

TEST(Cache, EvictsLeastRecentlyUsedAndGrowsWhenAllReferenced) {
    loads.clear();
    unloads.clear();
    Cache* c = CacheCreate(2, load, unload);
    uintptr_t v = 0;
    // Each access takes a reference that CacheFinish gives back; an entry that is still referenced
    // can't be evicted.
    CacheAccess(c, "A", 1, &v, nullptr);
    CacheAccess(c, "B", 1, &v, nullptr);
    EXPECT_EQ(CacheFinish(c, "A", 1), CACHE_OK);
    EXPECT_EQ(CacheFinish(c, "A", 1), CACHE_NO_REFERENCE);
    // The cache is full and B is still referenced, so A is the one entry that can make room.
    CacheAccess(c, "C", 1, &v, nullptr);
    EXPECT_EQ(unloads, std::vector<std::string>{"A"});
    CacheAccess(c, "D", 1, &v, nullptr);  // B and C referenced: grows by 10
    EXPECT_EQ(unloads.size(), 1u);
    EXPECT_EQ(CacheAccess(c, "C", 1, &v, nullptr), CACHE_OK);
    EXPECT_EQ(loads, (std::vector<std::string>{"A", "B", "C", "D"}));  // C was a hit
    EXPECT_EQ(CacheRemove(c, "B", 1), CACHE_OK);
    EXPECT_EQ(CacheFinish(c, "Q", 1), CACHE_ABSENT);
    // Deleting the cache unloads what is left, here C and D, although their references were never
    // given back.
    CacheDelete(c);
    EXPECT_EQ(unloads, (std::vector<std::string>{"A", "B", "C", "D"}));
}
