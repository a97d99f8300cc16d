/*
 * Tests callback lists that change while they are being walked, the keyed call table and the
 * reference counter. Callbacks receive only integers, so they report through file-level variables
 * that the tests read afterwards. The Action tests reset the recorder and store the list in it
 * before adding entries, since two of the callbacks act on that list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "korvia/general/Callbacks.h"

namespace {

struct Recorder {
    ActionList* list = nullptr;
    std::vector<uintptr_t> calls;
    std::uint32_t selfId = 0;
};
Recorder rec;

// The middle argument is the value given to ActionAdd, so the recorded numbers show which entries
// ran and in what order.
void record(uintptr_t, uintptr_t data, uintptr_t) { rec.calls.push_back(data); }
void removeSelf(uintptr_t, uintptr_t data, uintptr_t) {
    rec.calls.push_back(data);
    ActionRmv(rec.list, rec.selfId);
}
// Records first, then destroys the list from inside its own walk.
void destroyList(uintptr_t, uintptr_t data, uintptr_t) {
    rec.calls.push_back(data);
    ActionDestroy(rec.list);
}

}  // namespace

TEST(Action, EntryRemovedWhileCalledIsNotCalledAgain) {
    rec = {};
    rec.list = ActionCreate();
    ActionAdd(rec.list, record, 1);
    rec.selfId = ActionAdd(rec.list, removeSelf, 2);
    ActionAdd(rec.list, record, 3);
    ActionDo(rec.list, 0, 0);
    uint32_t count = 0;
    ActionCount(rec.list, &count);
    EXPECT_EQ(count, 2u);
    ActionDo(rec.list, 0, 0);
    // The first walk gives 1, 2, 3: removing entry 2 during its own call must not make the walk
    // miss entry 3. The second gives 1, 3.
    EXPECT_EQ(rec.calls, (std::vector<uintptr_t>{1, 2, 3, 1, 3}));
    EXPECT_EQ(ActionRmv(rec.list, 99), ACTION_NOT_FOUND);
    EXPECT_EQ(ActionCount(rec.list, nullptr), ACTION_NOT_FOUND);
    ActionDestroy(rec.list);
}

// The entry after the destroying one still has to run, so the list must outlive the call to
// ActionDestroy until the walk is over.
TEST(Action, DestroyDuringCallsFinishesTheWalkThenFrees) {
    rec = {};
    rec.list = ActionCreate();
    ActionAdd(rec.list, destroyList, 1);
    ActionAdd(rec.list, record, 2);
    ActionDo(rec.list, 0, 0);
    EXPECT_EQ(rec.calls, (std::vector<uintptr_t>{1, 2}));
    EXPECT_EQ(ActionDo(rec.list, 0, 0), ACTION_BAD_HANDLE);  // freed when the walk ended
}

TEST(KeyCall, OrderAndLookups) {
    KeyCall* t = KeyCallCreate();
    // Keys are handed out from 1 upwards, even with nothing added to the table.
    EXPECT_EQ(KeyCallNext(t), 1u);
    EXPECT_EQ(KeyCallNext(t), 2u);
    KeyCallAdd(t, 5, 50, 500);
    KeyCallAdd(t, 6, 60, 600);
    uint32_t key = 0;
    uintptr_t a = 0, b = 0;
    ASSERT_EQ(KeyCallGetI(t, 0, &key, &a, &b), KEYCALL_OK);
    EXPECT_EQ(key, 5u);
    // Two entries have indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(KeyCallGetI(t, 2, &key, &a, &b), KEYCALL_NOT_FOUND);
    EXPECT_EQ(KeyCallGetI(t, -1, &key, &a, &b), KEYCALL_NOT_FOUND);
    // Outputs that are not wanted may be null.
    ASSERT_EQ(KeyCallRmv(t, 6, &a, nullptr), KEYCALL_OK);
    EXPECT_EQ(a, 60u);
    EXPECT_EQ(KeyCallRmvAny(t, &key, nullptr, &b), KEYCALL_OK);
    // Key 6 is gone, so the entry removed here can only be key 5 with its second value, 500.
    EXPECT_EQ(b, 500u);
    EXPECT_EQ(KeyCallRmvAny(t, &key, &a, &b), KEYCALL_NOT_FOUND);
    KeyCallDestroy(t);
}

namespace {
int releases = 0;
uintptr_t releasedValue = 0, releasedArg = 0;
void release(uintptr_t value, uintptr_t argument) {
    ++releases;
    releasedValue = value;
    releasedArg = argument;
}
}  // namespace

// Creation already counts as one reference: adding makes 2, the first release leaves 1 and calls
// nothing, the second reaches 0 and passes 11 and 22 to the callback in that order.
TEST(RefCounter, LastReleaseCallsReleaseOnce) {
    RefCounter* c = RefCounterCreate(11, release, 22);
    RefCounterAddReference(c);
    RefCounterReleaseReference(c);
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(RefCounterGetReferenceCount(c), 1u);
    RefCounterReleaseReference(c);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(releasedValue, 11u);
    EXPECT_EQ(releasedArg, 22u);
}
