/*
 * Checks the shared-memory queue from both ends, first within one process and then with a separate
 * peer program. A listener takes a request, accepting it gives the server end, and each end then
 * adds to and removes from rings of a fixed size. The tests follow bytes through full and wrapped
 * rings, readiness through select and events, and closing by request or by sudden death. The last
 * two settle when the transport is switched on for a queue name.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "SharedObjects.h"
#include "ShmQueueLayout.h"
#include "korvia/general/ShmQueue.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"


namespace {

// Waits until the listener has a request pending.
bool requestPending(ShmQueue* listener) {
    // The mask goes in as the conditions asked for and comes back as those that hold, so it is
    // compared again after the call.
    std::uint32_t mask = SHMQ_SELECT_READ, count = 0;
    return ShmQueueSelect(listener, &mask, 10000, &count) == SHMQ_OK && mask == SHMQ_SELECT_READ;
}

struct Pair {
    ShmQueue* listener = nullptr;
    ShmQueue* server = nullptr;
    ShmQueue* client = nullptr;
    // Destroys the ends that are still set, the listener last. A test that destroys an end itself
    // must null the member, or it would be destroyed twice.
    ~Pair() {
        for (ShmQueue* q : {client, server, listener})
            if (q) ShmQueueDestroy(q);
    }
};

void connectPair(Pair& p, const char* name, std::uint32_t ring) {
    p.listener = ShmQueueListen(name);
    ASSERT_NE(p.listener, nullptr);
    // Connecting waits until the request is accepted, so it runs on its own thread while this one
    // accepts.
    std::thread t([&] { p.client = ShmQueueConnect(name); });
    ASSERT_TRUE(requestPending(p.listener));
    p.server = ShmQueueAccept(p.listener, 1, ring);
    // The thread writes p.client, so it must be joined before the member is read.
    t.join();
    ASSERT_NE(p.server, nullptr);
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(p.client, nullptr);
}

std::string removeAll(ShmQueue* q, std::uint32_t max, int* status = nullptr) {
    std::string out(max, '\0');
    // The count goes in as the room in the buffer and comes back as the bytes removed. An empty
    // ring gives 0, and so an empty string.
    std::uint32_t n = max;
    int st = ShmQueueRemove(q, out.data(), &n);
    if (status) *status = st;
    out.resize(n);
    return out;
}

// The write may be partial: the status is still OK, and written tells how many bytes were taken.
int add(ShmQueue* q, const std::string& data, std::uint32_t* written = nullptr) {
    std::uint32_t n = static_cast<std::uint32_t>(data.size());
    int st = ShmQueueAdd(q, data.data(), &n);
    if (written) *written = n;
    return st;
}

using korvia::test::Peer;

Peer startPeer(std::vector<std::string> args, Peer::Output output = Peer::Output::Discard) {
    // KORVIA_INSTALL_DIR must be set, because a string can't be built from the null that getenv
    // gives otherwise.
    args.insert(args.begin(), std::string(std::getenv("KORVIA_INSTALL_DIR")) + "/bin/shmqueue_peer");
    return Peer(std::move(args), output);
}

}  // namespace

TEST(ShmQueue, AddBeyondTheRingAndTheBlockedWriterEvent) {
    korvia::test::TempRoot root;
    Pair p;
    connectPair(p, "big", 256);
    ASSERT_EQ(ShmQueueEventSelect(p.server, SHMQ_FD_WRITE), SHMQ_OK);
    std::uint32_t events = 0;
    // Reading the events also clears them, so the next signal has to come from something new.
    ShmQueueEnumEvents(p.server, &events);
    EXPECT_EQ(events, std::uint32_t{SHMQ_FD_WRITE});  // room already there when selected
    std::uint32_t written = 0;
    // Only 256 of the 300 bytes fit, and they are taken as a partial success. The full status
    // comes only when not a single byte fits.
    EXPECT_EQ(add(p.server, std::string(300, 'x'), &written), SHMQ_OK);
    EXPECT_EQ(written, 256u);
    EXPECT_EQ(add(p.server, "y", &written), SHMQ_FULL);
    // A wait of 0 just polls: 1 means not signalled, 0 signalled. The ring is full, so there is
    // nothing to report yet.
    EXPECT_EQ(ShmQueueWaitEvent(ShmQueueGetEvent(p.server), 0), 1);
    // Taking 10 bytes makes room again, and that has to wake the writer that was turned away.
    EXPECT_EQ(removeAll(p.client, 10).size(), 10u);
    EXPECT_EQ(ShmQueueWaitEvent(ShmQueueGetEvent(p.server), 0), 0);
    ShmQueueEnumEvents(p.server, &events);
    EXPECT_EQ(events, std::uint32_t{SHMQ_FD_WRITE});
}

TEST(ShmQueue, WrapAroundKeepsByteOrder) {
    korvia::test::TempRoot root;
    Pair p;
    connectPair(p, "wrap", 16);
    std::uint32_t written = 0;
    add(p.client, "0123456789");
    EXPECT_EQ(removeAll(p.server, 6), "012345");
    // The read left 4 bytes, "6789", so 12 more fill the 16 exactly; as 10 places were already
    // used, the new data has to run past the ring's end.
    EXPECT_EQ(add(p.client, "abcdefghijkl", &written), SHMQ_OK);
    EXPECT_EQ(written, 12u);
    EXPECT_EQ(add(p.client, "z"), SHMQ_FULL);
    EXPECT_EQ(removeAll(p.server, 16), "6789abcdefghijkl");
    add(p.client, "0123456789");
    EXPECT_EQ(removeAll(p.server, 10), "0123456789");
    // A second round on the emptied ring checks that the positions left by the first wrap still
    // agree.
    EXPECT_EQ(add(p.client, "abcdefghijkl", &written), SHMQ_OK);
    EXPECT_EQ(written, 12u);
    EXPECT_EQ(removeAll(p.server, 16), "abcdefghijkl");
    int st = -1;
    EXPECT_EQ(removeAll(p.server, 16, &st), "");
    EXPECT_EQ(st, SHMQ_EMPTY);
}

TEST(ShmQueue, PeerCloseDrainsThenReportsClosed) {
    korvia::test::TempRoot root;
    Pair p;
    connectPair(p, "close", 64);
    ShmQueueEventSelect(p.server, SHMQ_FD_CLOSE);
    add(p.client, "last words");
    ShmQueueDestroy(p.client);
    // Cleared so that the Pair destructor skips this end.
    p.client = nullptr;
    std::uint32_t events = 0;
    ShmQueueEnumEvents(p.server, &events);
    EXPECT_EQ(events, std::uint32_t{SHMQ_FD_CLOSE});
    int st = -1;
    // The close event comes at once, but bytes written before the close can still be read. Only
    // when they are gone does the status turn to closed.
    EXPECT_EQ(removeAll(p.server, 64, &st), "last words");
    EXPECT_EQ(st, SHMQ_OK);
    removeAll(p.server, 64, &st);
    EXPECT_EQ(st, SHMQ_CLOSED);
    EXPECT_EQ(add(p.server, "x"), SHMQ_CLOSED);
}

TEST(ShmQueue, NamesSelectAndRefusals) {
    korvia::test::TempRoot root;
    EXPECT_EQ(ShmQueueListen("a-name-longer-than15"), nullptr);
    EXPECT_EQ(ShmQueueConnect("nobody"), nullptr);  // no listener: at once
    ShmQueue* l = ShmQueueListen("dup");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(ShmQueueListen("dup"), nullptr);
    EXPECT_EQ(ShmQueueConnectTimeout("dup", 100), nullptr);  // nobody accepts: the wait ends
    // The count starts at 9 so that a call that fails to write it can be noticed.
    std::uint32_t mask = SHMQ_SELECT_READ, count = 9;
    EXPECT_EQ(ShmQueueSelect(l, &mask, 0, &count), SHMQ_OK);
    EXPECT_EQ(mask, 1u);  // the abandoned request is still there
    mask = 0;
    // Asking for no condition returns at once with a count of 0, even with an endless time limit.
    EXPECT_EQ(ShmQueueSelect(l, &mask, SHMQ_INFINITE, &count), SHMQ_OK);
    EXPECT_EQ(count, 0u);
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + korvia::general::SharedName("OsmirShmInitdup")).c_str(), &st), 0);
    // Owner and group may read and write, others have no access.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    ShmQueueDestroy(l);
    // Destroying the listener removes its shared object, which is what frees the name for the next
    // listener.
    EXPECT_NE(::stat(("/dev/shm" + korvia::general::SharedName("OsmirShmInitdup")).c_str(), &st), 0);
    EXPECT_EQ(ShmQueueDestroy(l), SHMQ_ERROR);
    l = ShmQueueListen("dup");  // the name is free again
    EXPECT_NE(l, nullptr);
    ShmQueueDestroy(l);
}

TEST(ShmQueue, DataFromAnotherProcess) {
    korvia::test::TempRoot root;
    ShmQueue* l = ShmQueueListen("xproc");
    ASSERT_NE(l, nullptr);
    Peer peer = startPeer({"send", "xproc", "hello from the peer"});
    ASSERT_TRUE(requestPending(l));
    ShmQueue* s = ShmQueueAccept(l, 7, 128);
    ASSERT_NE(s, nullptr);
    // The peer has exited before anything is read, so both its text and its close are already in
    // place, and the two reads below give them in that order.
    EXPECT_EQ(peer.wait(60), 0);
    int st = -1;
    EXPECT_EQ(removeAll(s, 128, &st), "hello from the peer");
    removeAll(s, 128, &st);
    EXPECT_EQ(st, SHMQ_CLOSED);
    ShmQueueDestroy(s);
    ShmQueueDestroy(l);
}

TEST(ShmQueue, BlockedWriterInAnotherProcessGoesOn) {
    korvia::test::TempRoot root;
    ShmQueue* l = ShmQueueListen("flow");
    Peer peer = startPeer({"fill", "flow", "5000"});
    ASSERT_TRUE(requestPending(l));
    // The ring holds 64 bytes while the peer writes pieces of 50, so its second piece can't fit
    // whole until something has been read.
    ShmQueue* s = ShmQueueAccept(l, 2, 64);
    ASSERT_NE(s, nullptr);
    std::string got;
    for (int st = SHMQ_OK; st != SHMQ_CLOSED;) {
        std::uint32_t mask = SHMQ_SELECT_READ, count = 0;
        // Select must report the queue as readable for a close as well as for data, or the last
        // turn of this loop would run into the time limit.
        ASSERT_EQ(ShmQueueSelect(s, &mask, 10000, &count), SHMQ_OK);
        ASSERT_EQ(mask, 1u);
        got += removeAll(s, 40, &st);  // smaller than the writer's pieces: it fills up and waits
    }
    EXPECT_EQ(peer.wait(60), 0);
    ASSERT_EQ(got.size(), 5000u);
    // The pattern repeats every 251 bytes, which is no multiple of the ring or piece sizes, so a
    // lost, repeated or swapped piece shows at its position.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(got[i]), i % 251) << i;
    ShmQueueDestroy(s);
    ShmQueueDestroy(l);
}

TEST(ShmQueue, ClientDeathClosesTheServerSide) {
    korvia::test::TempRoot root;
    ShmQueue* l = ShmQueueListen("death");
    Peer peer = startPeer({"hold", "death"}, Peer::Output::Capture);
    ASSERT_TRUE(requestPending(l));
    ShmQueue* s = ShmQueueAccept(l, 3, 64);
    ASSERT_NE(s, nullptr);
    char line[16] = {};
    // The peer prints its line only after connecting, so this read holds the kill back until the
    // client is attached.
    ASSERT_GT(::read(peer.output(), line, sizeof line - 1), 0);  // attached
    ShmQueueEventSelect(s, SHMQ_FD_CLOSE);
    std::uint32_t mask = 0, count = 0;
    int selectStatus = -1;
    // Select runs on another thread so that the client can be killed while it waits. The results
    // are read only after the join.
    std::thread waiter([&] {
        mask = SHMQ_SELECT_READ;
        selectStatus = ShmQueueSelect(s, &mask, 20000, &count);
    });
    // SIGKILL gives the client no chance to close its end, so the server side has to find out
    // about the death by itself.
    peer.stop(SIGKILL);
    waiter.join();
    EXPECT_EQ(selectStatus, SHMQ_OK);
    EXPECT_EQ(mask, 1u);
    std::uint32_t events = 0;
    ASSERT_EQ(ShmQueueWaitEvent(ShmQueueGetEvent(s), 10000), 0);
    ShmQueueEnumEvents(s, &events);
    EXPECT_EQ(events, std::uint32_t{SHMQ_FD_CLOSE});
    int st = -1;
    removeAll(s, 8, &st);
    EXPECT_EQ(st, SHMQ_CLOSED);
    EXPECT_EQ(add(s, "x"), SHMQ_CLOSED);
    ShmQueueDestroy(s);
    ShmQueueDestroy(l);
}

TEST(ShmQueue, TransportSwitchRule) {
    using V = std::vector<std::pair<std::string, std::string>>;
    // The value without a name is the default for all queues, and the one with the queue's own
    // name overrides it. Only "on", in upper or lower case, switches the default on.
    struct Case {
        V values;
        int expected;
    } cases[] = {
        {{}, 0},
        {{{"", "ON"}}, 1},
        {{{"", "ON"}, {"q1", "Off"}}, 0},
        {{{"", "on"}, {"other", "off"}}, 1},
        {{{"", "yes"}}, 0},
        {{{"", "on"}, {"a-very-long-value-name", "x"}, {"q1", "off"}}, 1},  // a long name ends the walk
        {{{"", "on"}, {"q1", std::string(40, 'o')}}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(korvia::general::ShmQueueSwitch(c.values, "q1"), c.expected);
}

TEST(ShmQueue, TransportSwitchReadsTheMachineKey) {
    using korvia::platform::Hive;
    using korvia::platform::KeyValue;
    using korvia::platform::RegistryKey;
    using korvia::platform::ValueType;
    // Text is stored with its terminating zero, and that zero counts towards the size limit tested
    // below.
    auto text = [](const std::string& s) { return KeyValue{ValueType::String, s + '\0'}; };
    using V = std::vector<std::pair<std::string, KeyValue>>;
    struct Case {
        V values;  // written in this order
        int expected;
    } cases[] = {
        {{}, 0},                                           // a key without values
        {{{"", text("ON")}}, 1},
        {{{"", text("ON")}, {"q1", text("Off")}}, 0},
        {{{"", text("on")}, {"Q1", text("off")}}, 1},      // the queue's name is matched exactly
        {{{"q1", text("off")}, {"", text("on")}}, 0},      // read in the order written
        {{{"other", text("x")}, {"", text("yes")}}, 0},
        {{{"", KeyValue{ValueType::String, "on" + std::string(31, '\0')}}}, 0},  // over 32 bytes: empty
        {{{"", KeyValue{ValueType::String, "on" + std::string(30, '\0')}}}, 1},
        {{{"", text("on")}, {"name-of-16-chars", text("x")}, {"q1", text("off")}}, 1},
        {{{"", KeyValue{ValueType::Binary, "on"}}}, 1},
        {{{"", KeyValue{ValueType::Dword, std::string("\1\0\0\0", 4)}}}, 0},
    };
    for (const Case& c : cases) {
        // A fresh root for each case keeps values written by the previous one out of the key.
        korvia::test::TempRoot root;
        EXPECT_EQ(ShmQueueEnabled("q1"), 0);  // no key
        auto key = RegistryKey::Create(Hive::LocalMachine, "SOFTWARE\\Halvren\\Swiftlane");
        ASSERT_TRUE(key);
        // Set returns something that tests true on failure, hence the inverted assertion.
        for (const auto& [name, value] : c.values) ASSERT_FALSE(key->Set(name, value));
        EXPECT_EQ(ShmQueueEnabled("q1"), c.expected) << c.values.size();
    }
}
