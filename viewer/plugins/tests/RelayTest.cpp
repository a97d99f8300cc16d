#include <gtest/gtest.h>

#include "korvia/viewer/DSXPluginManager.h"

using namespace korvia::viewer;

namespace {

int Relay(WindowHandle window, const std::string& key, std::uint32_t value, std::uintptr_t event = 0) {
    RELAYENTRY entry{key, value, event};
    return DSXPluginManager::RelayWindowMessage(&window, &entry);
}

int DrainRelayMessages(WindowHandle window) {
    int n = 0;
    while (auto m = TakePostedMessage(window)) {
        EXPECT_EQ(m->message, 1034u);
        ++n;
    }
    return n;
}

struct Window {
    WindowHandle handle = CreateWindowHandle();
    ~Window() {
        DSXPluginManager::DiscardRelayedEntries(&handle);
        DestroyWindowHandle(handle);
    }
};

}  // namespace

TEST(Relay, SameKeyTwiceKeepsOneEntryWithTheSecondValue) {
    Window w;
    EXPECT_EQ(Relay(w.handle, "1.2.3.0", 1, 7), 1);
    EXPECT_EQ(Relay(w.handle, "1.2.3.0", 2, 9), 1);
    EXPECT_EQ(DrainRelayMessages(w.handle), 2);
    RELAYENTRY out;
    ASSERT_TRUE(DSXPluginManager::FetchRelayedEntry(w.handle, {}, out));
    EXPECT_EQ(out.key, "1.2.3.0");
    EXPECT_EQ(out.value, 2u);
    EXPECT_EQ(out.event, 9u);
    EXPECT_FALSE(DSXPluginManager::FetchRelayedEntry(w.handle, {}, out));
}

TEST(Relay, ShownImagesComeFirstThenOldestFirst) {
    Window w;
    Relay(w.handle, "other.0", 1);
    Relay(w.handle, "shown.0", 2);
    Relay(w.handle, "current.0", 3);
    Relay(w.handle, "stray.0", 4);
    std::vector<std::string> shown = {"current.0", "shown.0"};
    std::vector<std::string> order;
    RELAYENTRY out;
    while (DSXPluginManager::FetchRelayedEntry(w.handle, shown, out)) order.push_back(out.key);
    EXPECT_EQ(order, (std::vector<std::string>{"current.0", "shown.0", "other.0", "stray.0"}));
}

TEST(Relay, ClosedWindowLosesItsEntriesAndGetsNoMessage) {
    WindowHandle window = CreateWindowHandle();
    Relay(window, "a.0", 1);
    DrainRelayMessages(window);
    DestroyWindowHandle(window);
    EXPECT_EQ(Relay(window, "b.0", 1), 0);
    EXPECT_FALSE(TakePostedMessage(window));
    RELAYENTRY out;
    EXPECT_FALSE(DSXPluginManager::FetchRelayedEntry(window, {}, out));
}

TEST(Relay, PostedMessagesWakeTheDrainingWindow) {
    Window w;
    int wakes = 0;
    SetPostedMessageHook([&] { ++wakes; });
    Relay(w.handle, "x.0", 1);
    SetPostedMessageHook(nullptr);
    EXPECT_EQ(wakes, 1);
    auto m = TakePostedMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->window, w.handle);
    EXPECT_EQ(m->message, kRelayMessage);
}

// A series window closes by destroying its handle only, as the frame does; opening and closing
// studies must not leave a list behind for each window the viewer had.
TEST(Relay, KeepsNoListForAWindowWhoseEntriesWereTakenOrThatClosedWithEntries) {
    const std::size_t before = DSXPluginManager::RelayedWindowCount();
    RELAYENTRY out;
    for (int cycle = 0; cycle < 3; ++cycle) {
        WindowHandle taken = CreateWindowHandle();
        Relay(taken, "a.0", 1);
        Relay(taken, "b.0", 1);
        DrainRelayMessages(taken);
        EXPECT_TRUE(DSXPluginManager::FetchRelayedEntry(taken, {"b.0"}, out));
        EXPECT_TRUE(DSXPluginManager::FetchRelayedEntry(taken, {}, out));
        EXPECT_EQ(DSXPluginManager::RelayedWindowCount(), before);
        DestroyWindowHandle(taken);

        WindowHandle closed = CreateWindowHandle();
        Relay(closed, "c.0", 1);
        DestroyWindowHandle(closed);
    }
    // the next relay, to any window, lets the closed windows' entries go
    Window open;
    Relay(open.handle, "d.0", 1);
    EXPECT_EQ(DSXPluginManager::RelayedWindowCount(), before + 1);
    EXPECT_TRUE(DSXPluginManager::FetchRelayedEntry(open.handle, {}, out));
    EXPECT_EQ(out.key, "d.0");
    EXPECT_EQ(DSXPluginManager::RelayedWindowCount(), before);
    DrainRelayMessages(open.handle);
}
