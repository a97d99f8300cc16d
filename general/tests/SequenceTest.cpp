/*
 * Checks the sequence containers: keyed array list, ring queue, stack, priority queue and linked
 * list. Growth, wrap-around and removal from the middle are compared with plain vectors or
 * worked-out values. The queue, stack and priority queue copy elements in and out by the size
 * given at creation, while the linked list hands out nodes from a pool that it owns.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SequenceRecords.h"

TEST(ArrayLst, CursorAndGrowth) {
    ArrayLst* l = ArrayLstCreate();
    ASSERT_NE(l, nullptr);
    uintptr_t key = 0, obj = 0;
    EXPECT_EQ(ArrayLstFirst(l, &key, &obj), ARRAYLST_EMPTY);
    for (uintptr_t i = 1; i <= 21; ++i) {
        ASSERT_EQ(ArrayLstAdd(l, i, i * 100), ARRAYLST_OK);
        // Capacity grows in steps of 10: ten entries still fit in 10, the eleventh makes it 20,
        // and the twenty-first makes it 30.
        if (i == 10) {
            EXPECT_EQ(l->capacity, 10u);
        }
        if (i == 11) {
            EXPECT_EQ(l->capacity, 20u);
        }
    }
    EXPECT_EQ(l->capacity, 30u);
    EXPECT_EQ(ArrayLstLast(l, &key, &obj), ARRAYLST_OK);
    EXPECT_EQ(key, 21u);
    // Stepping past the end reports empty and also sets the key to 0, so the old key is lost.
    EXPECT_EQ(ArrayLstNext(l, &key, &obj), ARRAYLST_EMPTY);
    EXPECT_EQ(key, 0u);
    // Seeking moves the shared cursor, so the next step goes on from key 2 and gives 3.
    EXPECT_EQ(ArrayLstSeek(l, 2, &obj), ARRAYLST_OK);
    EXPECT_EQ(obj, 200u);
    EXPECT_EQ(ArrayLstNext(l, &key, &obj), ARRAYLST_OK);
    EXPECT_EQ(key, 3u);
    EXPECT_EQ(ArrayLstRemove(l, 5, &obj), ARRAYLST_OK);
    EXPECT_EQ(obj, 500u);
    EXPECT_EQ(ArrayLstNext(l, &key, &obj), ARRAYLST_OK);
    EXPECT_EQ(key, 6u);  // cursor at the removed position
    EXPECT_EQ(ArrayLstRemove(l, 5, &obj), ARRAYLST_NO_SUCH_KEY);
    uint32_t count = 0;
    uintptr_t* keys = nullptr;
    EXPECT_EQ(ArrayLstGetKeys(l, &count, &keys), ARRAYLST_OK);
    ASSERT_EQ(count, 20u);
    // Removal closes the gap: the keys now run 1, 2, 3, 4, 6, so the fifth is 6.
    EXPECT_EQ(keys[4], 6u);
    // The key array belongs to the caller and is released separately from the list.
    ArrayLstFree(keys);
    // Positions count from 0, so with 20 entries the last one is 19.
    EXPECT_EQ(ArrayLstGet(l, &key, nullptr, 20), ARRAYLST_NO_SUCH_OBJ);
    // Pointer-sized words keep all 64 bits.
    uintptr_t big = ~uintptr_t{0} - 7;
    EXPECT_EQ(ArrayLstAdd(l, big, big), ARRAYLST_OK);
    EXPECT_EQ(ArrayLstSeekObj(l, &key, big), ARRAYLST_OK);
    EXPECT_EQ(key, big);
    EXPECT_EQ(ArrayLstDestroy(l), ARRAYLST_OK);
    EXPECT_EQ(ArrayLstDestroy(l), ARRAYLST_INVALID_ARGS);  // stale handle refused
    EXPECT_EQ(ArrayLstAdd(l, 1, 1), ARRAYLST_NO_SUCH_LST);
    EXPECT_EQ(ArrayLstDestroy(nullptr), ARRAYLST_OK);
}

TEST(Que, KeepsOrderAcrossWrapAndGrowth) {
    Que* q = QueCreate(8);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(QueCreate(0), nullptr);
    std::vector<std::uint64_t> expected;
    std::uint64_t out = 0;
    for (std::uint64_t i = 1; i <= 25; ++i) {  // grows while wrapped (head at 1)
        ASSERT_EQ(QueAdd(q, &i), QUE_OK);
        expected.push_back(i);
        // One removal while filling moves the head off slot 0, so later elements wrap round.
        // Growing then has to put the two parts back in order.
        if (i == 5) {
            ASSERT_EQ(QueRmv(q, &out), QUE_OK);
            EXPECT_EQ(out, 1u);
            expected.erase(expected.begin());
        }
    }
    // 25 added and 1 removed leave 24 elements.
    EXPECT_EQ(q->capacity, 30u);
    for (std::uint64_t want : expected) {
        ASSERT_EQ(QueRmv(q, &out), QUE_OK);
        EXPECT_EQ(out, want);
    }
    EXPECT_EQ(QueRmv(q, &out), QUE_EMPTY);
    QueDestroy(q);
}

TEST(Que, DeleteByIndexInPlainAndWrappedRings) {
    // The same steps run twice, first from a fresh ring and then from one whose contents cross the
    // end of storage.
    for (int wrapped = 0; wrapped < 2; ++wrapped) {
        Que* q = QueCreate(4);
        std::vector<int> model;
        int v = 0;
        if (wrapped) {  // push head near the end of storage so the ring wraps
            for (int i = 0; i < 17; ++i) QueAdd(q, &i);
            // QueDel drops the oldest element without copying it out. The ring ends up empty, with
            // its head moved 17 places on.
            for (int i = 0; i < 17; ++i) QueDel(q);
        }
        for (int i = 0; i < 10; ++i) {
            QueAdd(q, &i);
            model.push_back(i);
        }
        // An index counts from the oldest element, and each removal shifts the later ones. From 0
        // to 9 this removes 9, 0, 5 and 3 in turn, leaving 1, 2, 4, 6, 7, 8.
        for (std::uint32_t index : {9u, 0u, 4u, 2u}) {  // newest, oldest, middle
            ASSERT_EQ(QueDelIndex(q, index), QUE_OK);
            model.erase(model.begin() + index);
        }
        uint32_t count = 0;
        QueLength(q, &count);
        // The count itself is one past the newest element and is refused.
        EXPECT_EQ(QueDelIndex(q, count), QUE_BAD_ARG);
        for (std::size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(QueLook(q, static_cast<uint32_t>(i), &v), QUE_OK);
            EXPECT_EQ(v, model[i]) << "wrapped=" << wrapped << " index=" << i;
        }
        QueDestroy(q);
    }
}

TEST(Stack, PopsNewestAndLeavesOutAloneWhenEmpty) {
    Stack* s = StackCreate(sizeof(int));
    for (int i = 0; i < 25; ++i) StackAdd(s, &i);
    int out = -1;
    for (int i = 24; i >= 0; --i) {
        ASSERT_EQ(StackRmv(s, &out), QUE_OK);
        EXPECT_EQ(out, i);
    }
    // A pop from an empty stack must not write to the output, so a known value is put there first.
    out = 77;
    EXPECT_EQ(StackRmv(s, &out), QUE_EMPTY);
    EXPECT_EQ(out, 77);
    StackDestroy(s);
    EXPECT_EQ(StackAdd(s, &out), QUE_BAD_HANDLE);
}

namespace {
struct Item {
    int priority;
    int arrival;
};
// A positive result means that a ranks higher. The subtraction needs priorities whose difference
// fits an int.
int byPriority(const void* a, const void* b) {
    return static_cast<const Item*>(a)->priority - static_cast<const Item*>(b)->priority;
}
}  // namespace

TEST(PQ, GreatestFirstEqualsInArrivalOrder) {
    PQ* q = PQCreate(sizeof(Item), byPriority);
    Item items[] = {{3, 0}, {7, 1}, {5, 2}, {5, 3}, {7, 4}};
    for (const Item& it : items) ASSERT_EQ(PQAdd(q, &it), PQ_OK);
    Item out{};
    // Five items are queued, yet a negative position is answered with the empty status.
    EXPECT_EQ(PQLook(q, -1, &out), PQ_EMPTY);
    std::vector<std::pair<int, int>> got;
    while (PQRmv(q, &out) == PQ_OK) got.emplace_back(out.priority, out.arrival);
    // Both sevens leave first, in the order they came (arrivals 1 and 4), then the fives (2 and
    // 3), then the three.
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{7, 1}, {7, 4}, {5, 2}, {5, 3}, {3, 0}}));
    PQDestroy(q);
}

TEST(List, RecyclesNodesAndReleasesEachOnce) {
    struct Node {
        // The links must be the first member, because the list code and the walk below treat a
        // node's address as that of its links.
        ListNode links;
        int value;
    };
    List* l = ListMake(sizeof(Node));
    // The list handle is itself the header node of a ring, so a walk ends when it comes back to
    // the header. Inserting before the header appends at the end.
    auto* header = reinterpret_cast<ListNode*>(l);
    Node* nodes[4];
    for (int i = 0; i < 4; ++i) {
        nodes[i] = static_cast<Node*>(ListMakeNode(l));
        nodes[i]->value = i;
        ListInsert(header, nodes[i]);
    }
    // Two steps are needed: the node is first unlinked from the ring, then handed back to the pool
    // for reuse.
    ListRmvItem(nodes[1]);
    ListFreeNode(l, nodes[1]);
    ListRmvItem(nodes[2]);
    ListFreeNode(l, nodes[2]);
    EXPECT_EQ(ListMakeNode(l), nodes[2]);  // the last freed comes back first
    ListFreeNode(l, nodes[2]);
    std::vector<int> values;
    for (ListNode* n = header->next; n != header; n = n->next) values.push_back(reinterpret_cast<Node*>(n)->value);
    EXPECT_EQ(values, (std::vector<int>{0, 3}));
    // At this point nodes 0 and 3 are linked and 1 and 2 lie in the pool; destroying has to
    // release both groups.
    EXPECT_EQ(ListDestroy(l), 1);  // a double free would abort under the allocator's checks
    EXPECT_EQ(ListDestroy(l), 0);
}
