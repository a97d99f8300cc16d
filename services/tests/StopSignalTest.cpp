// SIGTERM from outside the supervisor is an orderly stop: the program ends as when it is asked
// to in its own way, and leaves neither named objects nor its socket behind.
#include <signal.h>

#include <set>

#include "ServicesFixture.h"
#include "korvia/platform/NamedEvent.h"

namespace korvia::services::test {

namespace {

// The named objects of this data root in /dev/shm.
std::set<std::string> NamedObjects() {
    const std::string ns = platform::RootNamespace();
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/dev/shm", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind("korvia." + ns + ".", 0) == 0 || name.rfind("kv-" + ns + "-", 0) == 0) names.insert(name);
    }
    return names;
}

std::set<std::string> Added(const std::set<std::string>& now, const std::set<std::string>& before) {
    std::set<std::string> added;
    for (const std::string& name : now)
        if (!before.count(name)) added.insert(name);
    return added;
}

std::string Listed(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += "\n  " + name;
    return text;
}

}  // namespace

TEST_F(ServicesTest, AReceiverRunOnItsOwnThatGetsSigtermEndsAsWhenStoppedAndLeavesNoNamedObject) {
    const auto before = NamedObjects();
    StartReceiver();
    ASSERT_EQ(StoreScu(MakeStudy(work_ / "s", 120, 3)), 0);
    ASSERT_EQ(RowsOnceFiled(3), 3);
    EXPECT_FALSE(Added(NamedObjects(), before).empty()) << "the receiver's own objects";
    EXPECT_EQ(receiver_->stop(SIGTERM), 0) << ProcessLog();
    receiver_.reset();
    EXPECT_EQ(Added(NamedObjects(), before), std::set<std::string>{}) << Listed(Added(NamedObjects(), before));
}

// The desktop programs, each without a screen (Qt's offscreen platform): SIGTERM once its socket
// listens ends it with its socket and named objects gone.
TEST_F(ServicesTest, TheDesktopProgramsThatGetSigtermRemoveTheirSocketsAndNamedObjects) {
    struct Desktop {
        const char* name;
        const char* socket;  // in <root>/run
    } programs[] = {{"JobBoard", "JobBoard"}, {"ServiceConsole", "ServiceConsole"}};
    for (const Desktop& program : programs) {
        SCOPED_TRACE(program.name);
        const auto before = NamedObjects();
        const fs::path socket = platform::FolderPath(platform::Folder::Run) / (std::string(program.socket) + ".sock");
        Peer peer({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", Program(program.name)});
        ASSERT_TRUE(peer.started());
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(socket) || !peer.running(); })) << "no socket";
        ASSERT_TRUE(peer.running());
        EXPECT_LT(peer.stop(SIGTERM), 128) << "ended by itself, not by the signal";
        EXPECT_FALSE(fs::exists(socket));
        EXPECT_EQ(Added(NamedObjects(), before), std::set<std::string>{}) << Listed(Added(NamedObjects(), before));
    }
}

// The database monitor about to compact ends ServiceConsole as closing its window does: its
// connections, its socket and its named objects go.
TEST_F(ServicesTest, ServiceConsoleEndedForACompactionRemovesItsSocketAndNamedObjects) {
    const auto before = NamedObjects();
    const fs::path socket = platform::FolderPath(platform::Folder::Run) / "ServiceConsole.sock";
    Peer peer({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", Program("ServiceConsole")});
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(socket) || !peer.running(); })) << "no socket";
    ASSERT_TRUE(peer.running());
    {
        auto compact =
            platform::NamedEvent::Create("Global\\ServiceConsoleCompactDatabase", platform::EventReset::Auto);
        ASSERT_TRUE(compact);
        compact->Set();
        EXPECT_EQ(peer.wait(30), 0) << "ended by itself";
    }
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_EQ(Added(NamedObjects(), before), std::set<std::string>{}) << Listed(Added(NamedObjects(), before));
}

}  // namespace korvia::services::test
