/*
 * Exercises named shared memory, mutexes and events within a thread, between threads and between
 * processes. Each test first makes a TempRoot, so its object names are its own and the root
 * outlives the handles declared after it. Helper processes from StartPeer get a command and object
 * names as arguments, and their exit code tells how it went. Steps are ordered through shared
 * objects rather than by guessing at delays: a peer sets a "peer ready" event once it holds its
 * mutex, and WaitForWaiters holds a test back until the expected number of waits is under way.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "PeerProcess.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/platform/NamedMutex.h"
#include "korvia/platform/SharedMemory.h"
#include "korvia/test/ProcessWait.h"
#include "korvia/test/TempRoot.h"

using namespace korvia::platform;
using namespace std::chrono_literals;
using korvia::test::StartPeer;

namespace {

// Waits until `n` waits on the event are under way (no event announces it), with a bound generous
// enough for a loaded machine: a woken waiter may take seconds to be scheduled.
bool WaitForWaiters(const NamedEvent& event, int n) {
    auto end = std::chrono::steady_clock::now() + 60s;
    // The count is compared for equality and polled, so a count that passes through `n` between
    // two looks goes unnoticed. Callers wait for a number at which the count stays put, such as 2
    // after one Set with three waiters.
    while (event.WaiterCount() != n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

TEST(SharedMemory, ABlockIsCreatedZeroedSharedAndGoneWithItsLastHandle) {
    korvia::test::TempRoot root;
    std::error_code error;
    // OpenExisting must fail without creating anything, or the AlreadyExisted check on the first
    // real open below would fail.
    EXPECT_FALSE(SharedMemory::Open("Global\\SOPQueueShare", 204804, OpenMode::OpenExisting, &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    {
        auto first = SharedMemory::Open("Global\\SOPQueueShare", 204804);
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->AlreadyExisted());
        auto* bytes = static_cast<unsigned char*>(first->Data());
        EXPECT_TRUE(std::all_of(bytes, bytes + 204804, [](unsigned char b) { return b == 0; }));

        // Both handles live until the end of this inner block. Closing them there is what lets the
        // last part of the test find a new block.
        auto second = SharedMemory::Open("SOPQueueShare", 204804);  // "Global\" names the same block
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->AlreadyExisted());
        // One byte more than the block has is refused, even in the mode that may create.
        EXPECT_FALSE(SharedMemory::Open("SOPQueueShare", 204805, OpenMode::CreateOrOpen, &error));
        EXPECT_EQ(error, std::errc::invalid_argument);

        // Another process writes into it.
        auto peer = StartPeer({"shm-write", "Global\\SOPQueueShare", "204804", "from the peer"});
        // Waiting for the exit puts the peer's write before the comparison. Exit code 0 means the
        // peer found the existing block and copied its text.
        ASSERT_EQ(peer.Wait(), 0);
        // The 13 bytes are the text without a terminator, which the peer does not write.
        EXPECT_EQ(std::memcmp(second->Data(), "from the peer", 13), 0);
    }
    auto fresh = SharedMemory::Open("Global\\SOPQueueShare", 204804);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->AlreadyExisted());
    // Had the old block survived, this byte would be the 'f' of the peer's text.
    EXPECT_EQ(static_cast<char*>(fresh->Data())[0], 0);
}

TEST(SharedMemory, TwoDataRootsGiveTwoObjectsOfOneName) {
    korvia::test::TempRoot a;
    auto blockA = SharedMemory::Open("Global\\KorviaQueueMgr", 64);
    // Root A's objects are put in states that a new object would not have: the event set, the
    // mutex held and the block filled. A mix-up with root B then shows in the checks below.
    auto eventA = NamedEvent::Create("Global\\NewStudyEvent", EventReset::Manual, true);
    auto mutexA = NamedMutex::Create("Global\\QUEUEMANAGER");
    ASSERT_TRUE(blockA && eventA && mutexA);
    // Two bytes take the terminator along, which the string comparison at the end relies on.
    std::memcpy(blockA->Data(), "A", 2);
    ASSERT_EQ(mutexA->Lock(), WaitResult::Signaled);
    {
        korvia::test::TempRoot b;
        auto blockB = SharedMemory::Open("Global\\KorviaQueueMgr", 64);
        ASSERT_TRUE(blockB);
        EXPECT_FALSE(blockB->AlreadyExisted());
        EXPECT_EQ(static_cast<char*>(blockB->Data())[0], 0);
        // Root A's event is still open here, yet its name finds nothing under root B.
        EXPECT_FALSE(NamedEvent::Open("Global\\NewStudyEvent"));
        auto eventB = NamedEvent::Create("Global\\NewStudyEvent", EventReset::Manual);
        ASSERT_TRUE(eventB);
        EXPECT_FALSE(eventB->AlreadyExisted());
        EXPECT_EQ(eventB->Wait(0ms), WaitResult::TimedOut);
        auto mutexB = NamedMutex::Create("Global\\QUEUEMANAGER");
        ASSERT_TRUE(mutexB);
        EXPECT_FALSE(mutexB->AlreadyExisted());
        // Free in root B although A's is held (a thread of its own, since ownership is recursive).
        std::thread([&] {
            // With no time to wait, Signaled means the mutex was free at once. The same thread
            // must unlock it, since ownership belongs to the thread.
            EXPECT_EQ(mutexB->Lock(0ms), WaitResult::Signaled);
            mutexB->Unlock();
        }).join();
    }
    // Root A's handles still reach their own objects after root B has come and gone, with the
    // states set at the start.
    EXPECT_EQ(eventA->Wait(0ms), WaitResult::Signaled);
    EXPECT_STREQ(static_cast<char*>(blockA->Data()), "A");
    mutexA->Unlock();
}

TEST(NamedMutex, IsRecursiveWithinAThreadAndExclusiveAcrossThreads) {
    korvia::test::TempRoot root;
    auto mutex = NamedMutex::Create("Global\\KorviaPMSharedMutex");
    ASSERT_TRUE(mutex);
    EXPECT_FALSE(mutex->AlreadyExisted());
    EXPECT_TRUE(NamedMutex::Create("Global\\KorviaPMSharedMutex")->AlreadyExisted());
    EXPECT_FALSE(NamedMutex::Open("Global\\Nobody"));
    ASSERT_EQ(mutex->Lock(), WaitResult::Signaled);
    // The second lock by the owner returns at once and adds a level. Two Unlocks are then needed,
    // and the third, with no level left, returns false.
    ASSERT_EQ(mutex->Lock(), WaitResult::Signaled);
    std::thread([&] {
        // A separate handle in a separate thread: the lock excludes by thread and name, not by the
        // handle used.
        auto other = NamedMutex::Open("Global\\KorviaPMSharedMutex");
        ASSERT_TRUE(other);
        EXPECT_EQ(other->Lock(50ms), WaitResult::TimedOut);
        EXPECT_FALSE(other->Unlock());  // not its owner
    }).join();
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_FALSE(mutex->Unlock());
    std::thread([&] {
        // Taking it without waiting from another thread shows that the two successful Unlocks gave
        // it up completely.
        MutexLock lock(*mutex, 0ms);
        EXPECT_TRUE(lock.Owns());
    }).join();
}

TEST(NamedMutex, AHolderThatDiesLeavesItAbandonedToTheNextLocker) {
    korvia::test::TempRoot root;
    auto mutex = NamedMutex::Create("Global\\SOPQUEUE");
    // Created before the peer starts, so that the peer's own Create under this name opens the same
    // event.
    auto ready = NamedEvent::Create("peer ready", EventReset::Manual);
    ASSERT_TRUE(mutex && ready);

    // A peer that exits while holding it.
    auto quitter = StartPeer({"lock-mutex", "Global\\SOPQUEUE", "peer ready", "exit"});
    // The peer sets the event after it has locked, so from here on the mutex is known to have been
    // taken.
    ASSERT_EQ(ready->Wait(10s), WaitResult::Signaled);
    ASSERT_EQ(quitter.Wait(), 0);
    {
        MutexLock lock(*mutex, 1s);
        // Abandoned still hands over the lock, but tells the new owner that the last one died
        // inside. It is reported once: the next lock gives plain Signaled.
        EXPECT_EQ(lock.Result(), WaitResult::Abandoned);
    }
    EXPECT_EQ(mutex->Lock(0ms), WaitResult::Signaled);  // consistent again
    mutex->Unlock();

    // A peer that holds it until it is killed.
    ASSERT_TRUE(ready->Reset());
    // The event is manual and was still set by the first peer, hence the Reset above. Without it
    // the next wait would return before this peer holds the mutex.
    auto holder = StartPeer({"lock-mutex", "Global\\SOPQUEUE", "peer ready", "hold"});
    ASSERT_EQ(ready->Wait(10s), WaitResult::Signaled);
    // While the holder lives, the lock merely times out; Abandoned is due to its death alone.
    EXPECT_EQ(mutex->Lock(100ms), WaitResult::TimedOut);
    holder.End(true);
    holder.Wait();
    EXPECT_EQ(mutex->Lock(5s), WaitResult::Abandoned);
    mutex->Unlock();
}

// A full test run once left some 3,500 objects in /dev/shm: those of killed programs, and those
// that programs kept open to their end.
TEST(SharedMemory, WhatAKilledOwnerLeftGoesAtTheNextStartAndAnOwnerThatExitsTakesItsOwnAlong) {
    korvia::test::TempRoot root;
    auto ready = NamedEvent::Create("peer ready", EventReset::Manual);
    ASSERT_TRUE(ready);
    // The two parts are joined as plain text, so the system name has to bring its own leading
    // slash.
    const std::filesystem::path left = "/dev/shm" + NamedObjectSystemName('m', "Global\\Left");
    auto holder = StartPeer({"lock-mutex", "Global\\Left", "peer ready", "hold"});
    ASSERT_EQ(ready->Wait(10s), WaitResult::Signaled);
    holder.End(true);
    holder.Wait();
    EXPECT_TRUE(std::filesystem::exists(left));
    // `ready` is still open in this process and has to survive the sweep: the next peer finds it
    // by name and signals through it.
    RemoveUnusedNamedObjects();
    EXPECT_FALSE(std::filesystem::exists(left));

    ASSERT_TRUE(ready->Reset());
    // In "leak" mode the peer unlocks, keeps a handle that no destructor closes and ends through
    // std::exit. No sweep runs here before the file is checked, so the peer's own exit must have
    // removed it.
    auto leaker = StartPeer({"lock-mutex", "Global\\Left", "peer ready", "leak"});
    ASSERT_EQ(ready->Wait(10s), WaitResult::Signaled);
    ASSERT_EQ(leaker.Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(left)) << "its handle was never closed, but the process ended in order";
}

TEST(NamedEvent, AnAutoResetEventReleasesExactlyOneWaiterPerSet) {
    korvia::test::TempRoot root;
    auto event = NamedEvent::Create("Global\\NewImageEvent", EventReset::Auto);
    ASSERT_TRUE(event);
    std::vector<Process> waiters;
    // A peer exits with 0 when released and with 1 when its 30 s run out, so the exit codes below
    // tell the two apart.
    for (int i = 0; i < 3; ++i) waiters.push_back(StartPeer({"wait-event", "Global\\NewImageEvent", "30000"}));
    ASSERT_TRUE(WaitForWaiters(*event, 3));
    ASSERT_TRUE(event->Set());
    ASSERT_TRUE(WaitForWaiters(*event, 2));
    EXPECT_EQ(event->Wait(0ms), WaitResult::TimedOut);  // taken by the one released
    // The released waiter ends (however loaded the machine); the other two still wait.
    std::vector<pid_t> pids;
    for (auto& w : waiters) pids.push_back(w.Id());
    // The result is an index into `pids`, which has the order of `waiters`. Which of the three is
    // released is left open.
    auto ended = korvia::test::WaitForAnyExit(pids, 30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(waiters[*ended].Wait(10s), 0);
    int running = 0;
    for (auto& w : waiters) running += w.IsRunning() ? 1 : 0;
    EXPECT_EQ(running, 2);
    // Each further Set releases one more.
    event->Set();
    // The second Set has to come after the first has been taken. Two Sets in a row could merge
    // into one and leave a peer waiting.
    ASSERT_TRUE(WaitForWaiters(*event, 1));
    event->Set();
    for (auto& w : waiters) EXPECT_EQ(w.Wait(10s), 0);
    // Setting a set event adds nothing: with no one waiting in between, two Sets make one release.
    event->Set();
    event->Set();
    EXPECT_EQ(event->Wait(0ms), WaitResult::Signaled);
    EXPECT_EQ(event->Wait(0ms), WaitResult::TimedOut);
}

TEST(NamedEvent, AWaiterKilledWhileWaitingLeavesTheEventsUsable) {
    korvia::test::TempRoot root;
    auto doomed = NamedEvent::Create("Doomed", EventReset::Auto);
    auto other = NamedEvent::Create("Other", EventReset::Auto);
    ASSERT_TRUE(doomed && other);
    // Ten minutes outlast the test, so the wait ends by the kill and not by its timeout.
    Process waiter = StartPeer({"wait-event", "Doomed", "600000"});
    ASSERT_TRUE(WaitForWaiters(*doomed, 1));
    ASSERT_TRUE(waiter.End(true));
    waiter.Wait(10s);
    // Rounds of waits and sets after the death: none may block for ever.
    std::atomic<int> done{0};
    // The rounds run in a thread of their own, so a Set that blocks holds up that thread while the
    // test can still report it.
    std::thread rounds([&] {
        for (int i = 0; i < 20; ++i) {
            std::thread sleeper([&] { other->Wait(5s); });
            WaitForWaiters(*other, 1);
            other->Set();
            doomed->Set();
            sleeper.join();
            ++done;
        }
    });
    // Looks up to 1000 times, 10 ms apart, so the 20 rounds get about 10 s. It stops early once
    // they are done.
    for (int i = 0; i < 1000 && done < 20; ++i) std::this_thread::sleep_for(10ms);
    if (done < 20) {
        rounds.detach();
        FAIL() << "a set blocked after a waiter died";
    }
    rounds.join();
    // "Doomed" was set in every round with no living waiter to take it, so one wait succeeds now.
    EXPECT_EQ(doomed->Wait(1s), WaitResult::Signaled);
}

TEST(NamedEvent, PulseOnAManualEventReleasesAllCurrentWaitersAndLeavesItReset) {
    korvia::test::TempRoot root;
    auto event = NamedEvent::Create("Global\\KorviaCompactDatabase", EventReset::Manual);
    ASSERT_TRUE(event);
    std::vector<Process> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(StartPeer({"wait-event", "Global\\KorviaCompactDatabase", "30000"}));
    // A pulse reaches those waiting at that moment and leaves nothing behind, so a peer that came
    // later would miss it and exit with 1.
    ASSERT_TRUE(WaitForWaiters(*event, 3));
    ASSERT_TRUE(event->Pulse());
    for (auto& w : waiters) EXPECT_EQ(w.Wait(10s), 0);
    EXPECT_EQ(event->Wait(20ms), WaitResult::TimedOut);
    EXPECT_TRUE(event->Pulse());  // nobody waiting: nothing happens
    EXPECT_EQ(event->Wait(0ms), WaitResult::TimedOut);
}

TEST(NamedEvent, PulseOnAnAutoEventReleasesOneWaiter) {
    korvia::test::TempRoot root;
    auto event = NamedEvent::Create("pulse auto", EventReset::Auto);
    ASSERT_TRUE(event);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            auto mine = NamedEvent::Open("pulse auto");
            if (mine && mine->Wait(3s) == WaitResult::Signaled) {
                ++released;
                released.notify_all();
            }
        });
    }
    ASSERT_TRUE(WaitForWaiters(*event, 2));
    event->Pulse();
    // One of two waiters has gone, and the other must still be there.
    ASSERT_TRUE(WaitForWaiters(*event, 1));
    released.wait(0);  // the released waiter counts itself after it has left the event
    EXPECT_EQ(released.load(), 1);
    // Frees the second thread, which would otherwise run into its 3 s timeout and leave the count
    // at 1.
    event->Set();
    for (auto& t : threads) t.join();
    EXPECT_EQ(released.load(), 2);
}

TEST(NamedEvent, PulsesBeforeTheWaitersWakeReleaseOneWaiterEach) {
    korvia::test::TempRoot root;
    auto event = NamedEvent::Create("pulse burst", EventReset::Auto);
    ASSERT_TRUE(event);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            auto mine = NamedEvent::Open("pulse burst");
            if (mine && mine->Wait(5s) == WaitResult::Signaled) {
                ++released;
                released.notify_all();
            }
        });
    }
    ASSERT_TRUE(WaitForWaiters(*event, 4));
    for (int i = 0; i < 3; ++i) event->Pulse();  // no waiter can run between them
    ASSERT_TRUE(WaitForWaiters(*event, 1));
    // The atomic wait returns when the value is no longer `r`, which may be after one waiter or
    // several, so the count is read again until it reaches 3.
    for (int r = released.load(); r < 3; r = released.load()) released.wait(r);  // they count after leaving
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(event->Wait(0ms), WaitResult::TimedOut);  // nothing left over for a new waiter
    event->Set();
    for (auto& t : threads) t.join();
    EXPECT_EQ(released.load(), 4);
}

TEST(NamedEvent, SetResetAndTimedWaits) {
    korvia::test::TempRoot root;
    auto manual = NamedEvent::Create("manual", EventReset::Manual, true);
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->Wait(0ms), WaitResult::Signaled);
    EXPECT_EQ(manual->Wait(0ms), WaitResult::Signaled);  // stays set
    manual->Reset();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(manual->Wait(120ms), WaitResult::TimedOut);
    // Just the lower bound is checked, since a loaded machine may wake the waiter late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);

    // Opening keeps the creator's kind and state.
    auto reopened = NamedEvent::Create("manual", EventReset::Auto, true);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->AlreadyExisted());
    // The existing event had been reset. Had the `true` of the second Create been applied, this
    // wait would be signalled.
    EXPECT_EQ(reopened->Wait(0ms), WaitResult::TimedOut);

    auto automatic = NamedEvent::Create("auto", EventReset::Auto, true);
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->Wait(0ms), WaitResult::Signaled);
    EXPECT_EQ(automatic->Wait(0ms), WaitResult::TimedOut);

    // A waiter in another process times out too.
    auto peer = StartPeer({"wait-event", "auto", "50"});
    // The wait above took the initial signal, so the peer finds the event reset and exits with 1,
    // its code for a timeout.
    EXPECT_EQ(peer.Wait(), 1);
}

TEST(NamedEvent, WaitOnSeveralForAnyOrAll) {
    korvia::test::TempRoot root;
    auto a = NamedEvent::Create("a", EventReset::Auto);
    auto b = NamedEvent::Create("b", EventReset::Manual);
    auto c = NamedEvent::Create("c", EventReset::Auto);
    ASSERT_TRUE(a && b && c);
    NamedEvent* all[] = {&*a, &*b, &*c};

    EXPECT_EQ(WaitForEvents(all, false, 10ms).result, WaitResult::TimedOut);
    // `c` is set before `b`, so index 1 below shows that the array order decides and not the order
    // of the Sets.
    c->Set();
    b->Set();
    auto any = WaitForEvents(all, false, 0ms);
    EXPECT_EQ(any.result, WaitResult::Signaled);
    EXPECT_EQ(any.index, 1);  // the lowest signalled index
    EXPECT_EQ(b->Wait(0ms), WaitResult::Signaled);  // manual: still set
    EXPECT_EQ(c->Wait(0ms), WaitResult::Signaled);  // untouched by the wait on any, taken now

    // All: nothing is taken until every event is set at once.
    c->Set();
    // `a` is missing. The wait on all must give up without consuming `c`, which the next line
    // proves by taking it.
    EXPECT_EQ(WaitForEvents(all, true, 20ms).result, WaitResult::TimedOut);
    EXPECT_EQ(c->Wait(0ms), WaitResult::Signaled);
    c->Set();
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        auto mine = NamedEvent::Open("a");
        mine->Set();
    });
    EXPECT_EQ(WaitForEvents(all, true, 10s).result, WaitResult::Signaled);
    setter.join();
    // The successful wait on all took both auto-reset events together, while the manual `b` stays
    // set.
    EXPECT_EQ(a->Wait(0ms), WaitResult::TimedOut);
    EXPECT_EQ(c->Wait(0ms), WaitResult::TimedOut);
    EXPECT_EQ(b->Wait(0ms), WaitResult::Signaled);

    // A pulse releases a waiter on any that is under way.
    std::thread pulser([&] {
        auto mine = NamedEvent::Open("c");
        ASSERT_TRUE(WaitForWaiters(*mine, 1));
        mine->Pulse();
    });
    // `b` is left out because it is still set and would end a wait on any at once. The index
    // counts within this array, so `c` is 1 here and not 2.
    NamedEvent* ac[] = {&*a, &*c};
    auto pulsed = WaitForEvents(ac, false, 10s);
    pulser.join();
    EXPECT_EQ(pulsed.result, WaitResult::Signaled);
    EXPECT_EQ(pulsed.index, 1);
}
