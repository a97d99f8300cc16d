#include "ToolkitFixture.h"

#include "GlobalState.h"
#include "Handles.h"
#include "Library.h"
#include "List.h"
#include "Services.h"
#include "Sync.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace dicora;
using namespace dicora::test;

namespace {

class Handles : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        start();
    }
};

TEST_F(Handles, FirstIdsOfEachKind) {
    DKI_SesObj* ses = nullptr;
    EXPECT_EQ(DKI_newSesObj(&ses), 10000);
    DKI_MsgObj* msg = nullptr;
    EXPECT_EQ(DKI_newMsgObj(&msg), 100);
    EXPECT_EQ(DKI_msgObjPtr(100), msg);
    DKI_releaseMsgObj(100);
    EXPECT_EQ(DKI_msgObjPtr(100), nullptr);
    EXPECT_EQ(DKI_msgObjPtr(-5), nullptr);
    DKI_releaseMsgObj(77);
    EXPECT_NE(readFile(g_logPath).find("DKT(DKI_releaseMsgObj) E: Internal error, could not find message object to free"),
              std::string::npos);
}

TEST_F(Handles, CountersWrapAndPassOverIdsInUse) {
    int id = 0;
    ASSERT_EQ(DK_Register_Application(&id, "A"), DK_NORMAL_COMPLETION); // echo 1000, A 1001
    S.lastAppId = 30999;
    DKI_AppObj* app = nullptr;
    EXPECT_EQ(DKI_newAppObj(&app), 31000);
    EXPECT_EQ(DKI_newAppObj(&app), 1002) << "1000 and 1001 are still in use";
    S.lastAssocId = 31000;
    DKI_SesObj* ses = nullptr;
    EXPECT_EQ(DKI_newSesObj(&ses), 10000);
    S.lastMsgId = 2147483547;
    DKI_MsgObj* msg = nullptr;
    EXPECT_EQ(DKI_newMsgObj(&msg), 100);
}

TEST_F(Handles, OnlyTheEchoApplicationMeansNoUserApplication) {
    int id = 0;
    DK_Register_Application(&id, "USER");
    EXPECT_EQ(DKI_firstUserApplication(), DKI_applicationPtr(id));
    DKI_releaseApplication(id);
    EXPECT_EQ(DKI_firstUserApplication(), nullptr);
    EXPECT_NE(DKI_applicationByTitle("QUENWICK_ECHO"), nullptr);
}

TEST_F(Handles, ASecondThreadIsRefusedAndMayAskForAnAbort) {
    DKI_SesObj* ses = nullptr;
    int assoc = DKI_newSesObj(&ses);
    DKI_NetClaim claim{};
    ses->claim = &claim;
    int busy = -1;
    ASSERT_EQ(DKI_sessionPtr(assoc, 1, 0, &busy), ses);
    EXPECT_EQ(busy, 0);
    std::thread other([&] {
        int otherBusy = -1;
        EXPECT_EQ(DKI_sessionPtr(assoc, 1, 1, &otherBusy), nullptr);
        EXPECT_EQ(otherBusy, 1);
    });
    other.join();
    EXPECT_EQ(claim.abortRequest, 1);
    EXPECT_EQ(DKI_sessionPtr(assoc + 1, 1, 0, &busy), nullptr);
    EXPECT_EQ(busy, 0);
}

DKI_ValueObj* itemValue(int item) {
    DKI_ValueObj* v = DKI_newValueObj(4);
    std::memcpy(v->value, &item, 4);
    return v;
}

// A thread's records made so far: each is looked up again after every new one (the faults
// counted), and they are freed a batch at a time; `batch` 0 frees what is left.
template <class Record, class Find>
int LookUpKept(std::vector<std::pair<int, Record*>>& kept, std::size_t batch, Find find, void (*release)(int)) {
    int faults = 0;
    for (const auto& [keptId, record] : kept)
        if (find(keptId) != record) ++faults;
    if (batch == 0 || kept.size() == batch) {
        for (const auto& entry : kept) release(entry.first);
        kept.clear();
    }
    return faults;
}

// Threads making, looking up and freeing messages at once, some of them while the counter
// wraps: no ID is handed out twice and each lookup finds the thread's own record.
TEST_F(Handles, MessagesMadeAndFreedOnManyThreadsKeepTheirOwnIds) {
    S.lastMsgId = 2147483647 - 500;  // the counter wraps while they run
    constexpr int kThreads = 8, kRounds = 2000, kKept = 16;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            std::vector<std::pair<int, DKI_MsgObj*>> kept;
            for (int round = 0; round < kRounds; ++round) {
                DKI_MsgObj* msg = nullptr;
                int id = DKI_newMsgObj(&msg);
                if (id < 0 || !msg || msg->id != id) {
                    ++faults;
                    continue;
                }
                kept.emplace_back(id, msg);
                faults += LookUpKept(kept, kKept, DKI_msgObjPtr, DKI_releaseMsgObj);
            }
            LookUpKept(kept, 0, DKI_msgObjPtr, DKI_releaseMsgObj);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(readFile(g_logPath).find("could not find message object"), std::string::npos);
}

// Threads making and freeing their own sessions while all of them claim one shared session and end
// their claims, the ID counter wrapping meanwhile: at most one thread holds the shared session at
// a time, each new session gets an ID of its own and is found by it.
TEST_F(Handles, SessionsMadeClaimedAndFreedOnManyThreadsKeepTheirClaimsApart) {
    DKI_SesObj* shared = nullptr;
    const int sharedId = DKI_newSesObj(&shared);
    ASSERT_GE(sharedId, 0);
    DKI_NetClaim claim{};
    shared->claim = &claim;
    S.lastAssocId = kLastAssocId - 300;  // the counter wraps while they run
    constexpr int kThreads = 8, kRounds = 3000, kKept = 8;
    std::atomic<int> holders{0}, faults{0}, claims{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            std::vector<std::pair<int, DKI_SesObj*>> kept;
            auto findSession = [](int keptId) { return DKI_sessionPtr(keptId, 0, 0, nullptr); };
            for (int round = 0; round < kRounds; ++round) {
                DKI_SesObj* ses = nullptr;
                const int id = DKI_newSesObj(&ses);
                if (id < kFirstAssocId || id > kLastAssocId || !ses || ses->id != id || id == sharedId) ++faults;
                else kept.emplace_back(id, ses);
                faults += LookUpKept(kept, kKept, findSession, DKI_releaseSesObj);
                int busy = -1;
                if (DKI_SesObj* s = DKI_sessionPtr(sharedId, 1, 0, &busy)) {
                    if (s != shared || busy != 0 || holders.fetch_add(1) != 0) ++faults;
                    ++claims;
                    holders.fetch_sub(1);
                    SessionLock hold(sharedId);
                    DKI_heldSession(sharedId)->claim->busy = 0;
                } else if (busy != 1) {
                    ++faults;
                }
            }
            LookUpKept(kept, 0, findSession, DKI_releaseSesObj);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(claims.load(), 0);
    EXPECT_EQ(claim.busy, 0);
    EXPECT_EQ(DKI_sessionPtr(sharedId, 0, 0, nullptr), shared);
    EXPECT_EQ(readFile(g_logPath).find("could not find session object"), std::string::npos);
}

// A look-up remembered by a thread is not given once its message is freed, nor after the library
// started again and handed the same ID to another message.
TEST_F(Handles, AFreedMessageIsNotFoundAgainByTheThreadThatLookedItUp) {
    DKI_MsgObj* msg = nullptr;
    const int id = DKI_newMsgObj(&msg);
    ASSERT_EQ(DKI_msgObjPtr(id), msg);
    std::thread other([id] { DKI_releaseMsgObj(id); });
    other.join();
    EXPECT_EQ(DKI_msgObjPtr(id), nullptr) << "freed on another thread";
    DKI_MsgObj* again = nullptr;
    ASSERT_EQ(DKI_newMsgObj(&again), id + 1);
    ASSERT_EQ(DKI_msgObjPtr(id + 1), again);
    DK_Library_Release();
    start();
    EXPECT_EQ(DKI_msgObjPtr(id + 1), nullptr) << "the library let every message go";
    DKI_MsgObj* first = nullptr;
    ASSERT_EQ(DKI_newMsgObj(&first), id);
    ASSERT_EQ(DKI_newMsgObj(&again), id + 1);
    EXPECT_EQ(DKI_msgObjPtr(id), first);
    EXPECT_EQ(DKI_msgObjPtr(id + 1), again);
}

// Locks given back are handed out again, on the thread that gave them or another; those a thread
// kept before the library was released went with it and are not handed out after.
TEST_F(Handles, LocksComeBackFromTheirThreadsAndNotFromBeforeARelease) {
    constexpr int kThreads = 8, kRounds = 2000;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            std::vector<DKI_SyncObject*> held;
            for (int round = 0; round < kRounds; ++round) {
                DKI_SyncObject* lock = DKI_newSyncObject();
                if (!lock || pthread_mutex_trylock(&lock->mutex) != 0) {
                    ++faults;
                    continue;
                }
                pthread_mutex_unlock(&lock->mutex);
                held.push_back(lock);
                if (held.size() == 1 + static_cast<size_t>(round % 20)) {  // past what a thread keeps, at times
                    for (DKI_SyncObject* each : held) DKI_releaseSyncObject(each);
                    held.clear();
                }
            }
            for (DKI_SyncObject* each : held) DKI_releaseSyncObject(each);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(faults.load(), 0);
    // made on some threads and given back on others, as a receiver's filer frees what its
    // associations made: no lock is handed out while another holder still has it
    std::mutex liveLock;
    std::set<DKI_SyncObject*> live;
    std::deque<DKI_SyncObject*> passed;
    std::atomic<int> makersLeft{kThreads / 2};
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, maker = t % 2 == 0] {
            if (maker) {
                for (int round = 0; round < kRounds; ++round) {
                    DKI_SyncObject* lock = DKI_newSyncObject();
                    std::lock_guard hold(liveLock);
                    if (!lock || !live.insert(lock).second) ++faults;
                    else passed.push_back(lock);
                }
                --makersLeft;
                return;
            }
            for (;;) {
                DKI_SyncObject* lock = nullptr;
                {
                    std::lock_guard hold(liveLock);
                    if (!passed.empty()) {
                        lock = passed.front();
                        passed.pop_front();
                        live.erase(lock);
                    } else if (makersLeft == 0) {
                        return;
                    }
                }
                if (lock) DKI_releaseSyncObject(lock);
                else std::this_thread::yield();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_TRUE(live.empty());
    DKI_SyncObject* mine = DKI_newSyncObject();
    DKI_releaseSyncObject(mine);
    EXPECT_EQ(DKI_newSyncObject(), mine) << "this thread kept the lock it gave back";
    DKI_releaseSyncObject(mine);
    DK_Library_Release();  // destroys every lock, kept or not
    start();
    DKI_SyncObject* fresh = DKI_newSyncObject();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(pthread_mutex_trylock(&fresh->mutex), 0) << "a destroyed lock was handed out";
    pthread_mutex_unlock(&fresh->mutex);
    DKI_releaseSyncObject(fresh);
}

TEST_F(Handles, PurgeRemovesAFreedItemFromSequences) {
    DKI_MsgObj* empty = nullptr;
    DKI_newMsgObj(&empty);
    DKI_MsgObj* msg = nullptr;
    int msgId = DKI_newMsgObj(&msg);
    ASSERT_GT(msgId, 0);
    msg->attributes = CObList_New();
    DKI_TagObj attr{};
    attr.tag = 0x00081140;
    attr.vr = DK_VR_SQ;
    attr.values = itemValue(555);
    attr.values->next = itemValue(556);
    attr.lastValue = attr.values->next;
    attr.valueCount = 2;
    attr.valueLength = 2;
    CObList_AddTail(msg->attributes, &attr);
    DKI_purgeItemReferences(555);
    EXPECT_EQ(attr.valueCount, 1);
    EXPECT_EQ(attr.valueLength, 1u);
    int left = 0;
    std::memcpy(&left, attr.values->value, 4);
    EXPECT_EQ(left, 556);
    EXPECT_EQ(DKI_newValueObj(0)->value, nullptr);
}

// Threads look services up at once, each its own: each must get the entry it asked for, though
// the last one found is kept for the next look-up.
TEST_F(Handles, ServiceLookUpsOnSeveralThreadsEachFindTheirOwn) {
    const char* uids[] = {"1.2.840.10008.1.1", "1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.4",
                          "1.2.840.10008.5.1.4.1.1.7"};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const char* uid : uids)
        threads.emplace_back([&, uid] {
            for (int i = 0; i < 50000; ++i) {
                DKI_SOPEntry* entry = DKI_GetSOPEntryByUID(uid);
                if (!entry || std::strcmp(entry->uid, uid) != 0) wrong.fetch_add(1);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Handles, ServiceLookUpsAndCommands) {
    char name[64];
    ASSERT_EQ(DK_Get_Dicora_Service("1.2.840.10008.1.1", name, sizeof name), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(name, "STANDARD_ECHO");
    EXPECT_EQ(DK_Get_Dicora_Service("1.2.840.10008.1.1", name, 13), DK_BUFFER_TOO_SMALL);
    EXPECT_STREQ(name, "STANDARD_ECH");
    EXPECT_EQ(DK_Get_Dicora_Service("1.2.840.10008.1.1", name, 14), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Dicora_Service("1.2.3", name, sizeof name), DK_INVALID_SOP_CLASS_UID);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(DK_Get_Dicora_Service(nullptr, name, sizeof name), DK_NULL_POINTER_PARM);
    DKI_SOPEntry* meta = DKI_GetSOPEntryByNumber(148);
    ASSERT_TRUE(meta);
    EXPECT_STREQ(meta->name, "BASIC_GRAYSCALE_PRINT_MANAGEMENT");
    EXPECT_EQ(meta->type, DK_SERVICE_TYPE_META);
    ASSERT_EQ(meta->includedCount, 4);
    const char* members[] = {"PRINTER", "BASIC_FILM_BOX", "BASIC_FILM_SESSION", "BASIC_GRAYSCALE_IMAGE_BOX"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(DKI_GetSOPEntryByNumber(meta->included[i])->name, members[i]);
    EXPECT_EQ(DKI_GetSOPEntryByName("STANDARD_CT")->commands, 0x3u);
    EXPECT_EQ(DKI_CheckServiceCommand(false, "STANDARD_CT", 0x0002), DK_INVALID_COMMAND);
    EXPECT_EQ(DKI_CheckServiceCommand(false, "STANDARD_CT", 0x0FFF), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DKI_CheckServiceCommand(false, "NO_SUCH", 0x0001), DK_UNKNOWN_SERVICE);
    EXPECT_EQ(DKI_CheckServiceCommand(true, "NO_SUCH_ITEM", 0), DK_UNKNOWN_ITEM);
    EXPECT_EQ(DKI_CheckServiceCommand(true, "REF_SOP", 0), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(DKI_CommandName(0x10030), "C_ECHO_RQ");
    EXPECT_EQ(DKI_CommandName(0x0002), nullptr);
    EXPECT_EQ(DKI_CommandBitFromName("c_cancel_move_rq"), 0x10);
    EXPECT_EQ(DKI_CommandFromBit(0x40), 0x0FFF);
}

} // namespace
