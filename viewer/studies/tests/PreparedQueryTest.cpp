// The index query opened ahead of the list (while the host makes its bars): taken by the next
// query of the source only when it asks the same, dropped otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <libxml/parser.h>

#include "StudyFakes.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"

namespace korvia::viewer::studies {
namespace {

using test::FakePrompts;
using test::FakeSource;
using test::FakeWindows;
using test::Study;

class QueryAhead : public ::testing::Test {
protected:
    korvia::test::TempRoot root;
    FakePrompts prompts;
    FakeWindows windows;
    FakeSource source;
    std::unique_ptr<StudyManager> manager;
    std::uint32_t tick = 1000;  // the manager's clock, in ms

    void SetUp() override {
        auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
        ASSERT_TRUE(key);
        key->SetString("Storage Dir", root.path().string());
        source.state.studiesByDevice[0] = {Study("1.1", "P1"), Study("1.2", "P2")};
        Make();
    }
    void Make() {
        manager.reset();
        manager = std::make_unique<StudyManager>(
            prompts, windows, StudyManagerSettings{}, [this] { return tick; },
            [] { return CivilDate{2024, 5, 10, true}; },
            [](const std::string&) { return std::optional<VolumeSpace>(VolumeSpace{1000, 500}); });
        manager->AddTab(&source);
    }
    void TearDown() override {
        manager.reset();
        EXPECT_EQ(source.state.liveObjects, 0) << "every DSX object was deleted, a query opened ahead too";
    }
    int Rows() { return manager->CurrentList()->RowCount(); }
};

TEST_F(QueryAhead, TheNextQueryWithTheSameKeyTakesTheOpenedQuery) {
    manager->PrepareDeviceQuery(&source);
    ASSERT_TRUE(manager->QueryDevice(&source, true));
    EXPECT_EQ(source.state.keys.size(), 1u) << "the index was asked once";
    EXPECT_EQ(Rows(), 2);
    // taken once only: the next query asks again
    source.state.studiesByDevice[0].push_back(Study("1.3", "P3"));
    ASSERT_TRUE(manager->QueryDevice(&source, true));
    EXPECT_EQ(source.state.keys.size(), 2u);
    EXPECT_EQ(Rows(), 3);
}

// The list read ahead is read where the program's pictures leave a CPU free, the login's and the
// list's first screenful before it; a query asked when it is wanted runs as its caller does.
TEST_F(QueryAhead, TheListReadAheadRunsOnSpareTimeAndAQueryAskedAtOnceDoesNot) {
    manager->PrepareDeviceQuery(&source);
    ASSERT_TRUE(manager->QueryDevice(&source, true));
    ASSERT_EQ(source.state.openNice.size(), 1u);
    EXPECT_EQ(source.state.openNice[0], 19);
    ASSERT_TRUE(manager->QueryDevice(&source, true));
    ASSERT_EQ(source.state.openNice.size(), 2u);
    EXPECT_EQ(source.state.openNice[1], getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
    EXPECT_EQ(Rows(), 2);
}

// Filters changed after it was opened: its answers are not the list's, a new query is opened.
TEST_F(QueryAhead, AChangedKeyOrASourceWithDevicesIsAskedAnew) {
    manager->PrepareDeviceQuery(&source);
    manager->Fields().studyDescription = "HEAD";
    ASSERT_TRUE(manager->QueryDevice(&source, true));
    ASSERT_EQ(source.state.keys.size(), 2u);
    EXPECT_EQ(source.state.keys.back().StudyDescription, manager->BuildQuery().StudyDescription);
    EXPECT_NE(source.state.keys.front().StudyDescription, source.state.keys.back().StudyDescription);

    source.state.withDevices = true;
    source.state.selectedDevices = {3};
    source.state.studiesByDevice[3] = {Study("1.7", "P7")};
    source.state.keys.clear();
    Make();
    manager->PrepareDeviceQuery(&source);
    EXPECT_TRUE(source.state.keys.empty()) << "nothing is opened ahead for a source with devices";
}

// A query opened ahead that failed tells the user as the query itself would; one never taken
// ends with the manager.
TEST_F(QueryAhead, AFailureOpeningAheadIsShownAndAnUntakenQueryEndsWithTheManager) {
    source.state.unreachable[0] = 1;
    manager->PrepareDeviceQuery(&source);
    manager->QueryDevice(&source, true);
    EXPECT_EQ(source.state.keys.size(), 1u);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_NE(prompts.messages[0].find("Unable to query device Archive"), std::string::npos) << prompts.messages[0];
    EXPECT_EQ(Rows(), 0);

    source.state.unreachable.clear();
    manager->PrepareDeviceQuery(&source);
    manager->PrepareDeviceQuery(&source);  // the first ends before the second is opened
}

// Opened while the login dialog waits: the login's own opening for the same key keeps it, and the
// list takes it only while it is young (its age counted from its own opening); an older one shows
// the index as it was, so the index is asked again.
TEST_F(QueryAhead, AQueryOpenedAheadIsKeptForTheSameKeyAndTakenOnlyWhileYoung) {
    const std::uint32_t limit = StudyManager::kOpenedAheadMs;
    struct Case {
        std::uint32_t secondPrepareAfter;  // ms after the first; 0: none
        std::uint32_t queryAfter;          // ms after that
        std::size_t opens;                 // the index asked, in all
    };
    const Case cases[] = {{0, limit, 1}, {0, limit + 1, 2}, {limit / 2, limit / 2, 1}, {limit / 2, limit, 2}, {limit + 1, limit, 2},
                          {limit + 1, 0, 2}, {0, 0xFFFFFFFFu - 1000u, 2}};
    for (const Case& c : cases) {
        source.state.keys.clear();
        tick = 4000000000u;  // the clock's turn over counts too
        manager->PrepareDeviceQuery(&source);
        if (c.secondPrepareAfter) {
            tick += c.secondPrepareAfter;
            manager->PrepareDeviceQuery(&source);
        }
        tick += c.queryAfter;
        ASSERT_TRUE(manager->QueryDevice(&source, true));
        EXPECT_EQ(source.state.keys.size(), c.opens) << c.secondPrepareAfter << ", " << c.queryAfter;
        EXPECT_EQ(Rows(), 2);
    }
}

// One too old to be taken lets go of what it holds once it has ended; a young one stays.
TEST_F(QueryAhead, AStaleQueryOpenedAheadIsLetGo) {
    const int before = source.state.liveObjects;
    manager->PrepareDeviceQuery(&source);
    ASSERT_EQ(source.state.liveObjects, before + 1);
    tick += StudyManager::kOpenedAheadMs;
    manager->DropStalePreparedQuery();
    EXPECT_EQ(source.state.liveObjects, before + 1) << "still young";
    tick += 1;
    // the opener's end is awaited: until then it is left alone
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (source.state.liveObjects != before && std::chrono::steady_clock::now() < until) {
        manager->DropStalePreparedQuery();
        std::this_thread::yield();
    }
    EXPECT_EQ(source.state.liveObjects, before);
    ASSERT_TRUE(manager->QueryDevice(&source, true));
    EXPECT_EQ(source.state.keys.size(), 2u);
    EXPECT_EQ(Rows(), 2);
}

// For the index's own list the answers are read ahead as well: what the list shows after the
// login (the user's profile filtering it or not, its column sorted anew, a failure on the way) is
// what it shows when nothing was read ahead.
TEST_F(QueryAhead, TheIndexListReadAheadIsTheListTheLoginWouldShow) {
    source.state.identifier = dsx_source::kLocalDatabase;
    source.state.modalityKey = true;
    // a study answered twice: the open finds its first row
    source.state.studiesByDevice[0] = {Study("1.5", "P5", "MR"), Study("1.2", "P2"), Study("1.9", "P1"),
                                       Study("1.3", "P3", "MR"), Study("1.4", "P4"), Study("1.2", "P0", "MR")};
    Status(source.state.studiesByDevice[0][1]) = "READ";  // no status library: shown empty
    const std::string ctOnly = "<PREFERENCES><OPTIONSFILTERSETTINGS><LOCALEXAMS><CR>0</CR><CT>1</CT></LOCALEXAMS>"
                               "</OPTIONSFILTERSETTINGS></PREFERENCES>";
    struct Case {
        const char* what;
        bool profileFilters;
        int sortAfter;  // the tab's column set after the read ahead; -1: kept
        int failAtRow;
        std::size_t opens;  // the index asked, read ahead and login
    };
    const Case cases[] = {{"no filter", false, -1, -1, 1},
                          {"the profile's CT filter", true, -1, -1, 2},
                          {"sorted anew", false, 3, -1, 1},
                          {"failed on the way", false, -1, 2, 1}};
    struct Shown {
        std::vector<std::string> rows;
        std::vector<std::string> messages;
        std::vector<int> found;  // where the open finds each study
        bool operator==(const Shown&) const = default;
    };
    auto login = [&](const Case& c, bool ahead) {
        Make();
        prompts.messages.clear();
        source.state.keys.clear();
        const int before = source.state.liveObjects;
        if (ahead) {
            manager->PrepareDeviceQuery(&source);
            if (c.failAtRow < 0) {
                // read whole and let go of on the opener's thread
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (source.state.liveObjects != before && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                EXPECT_EQ(source.state.liveObjects, before) << c.what;
            }
        }
        // the login: the profile's filters, then the list asked for them
        xmlDocPtr doc = c.profileFilters ? xmlReadMemory(ctOnly.data(), static_cast<int>(ctOnly.size()), "p.xml", nullptr, 0)
                                         : nullptr;
        if (doc) manager->ReloadFilterSettings(doc);
        if (doc) xmlFreeDoc(doc);
        if (ahead) manager->PrepareDeviceQuery(&source);
        if (c.sortAfter >= 0) manager->CurrentList()->Sort(c.sortAfter);
        manager->QueryDevice(&source, true);
        EXPECT_EQ(source.state.keys.size(), ahead ? c.opens : 1u) << c.what;
        Shown shown{{}, prompts.messages, {}};
        const StudyListModel& list = *manager->CurrentList();
        for (const char* uid : {"1.5", "1.2", "1.9", "1.3", "1.4", "1.7"}) shown.found.push_back(list.FindStudyRow(uid));
        for (int i = 0; i < list.RowCount(); ++i) {
            const DSXStudyRecord& r = list.Row(i).Record();
            shown.rows.push_back(r.StudyInstanceUID + " " + r.Modality + " " + r.FurtherTexts[0] + " " +
                                 std::to_string(r.DeviceID) + (r.Factory == &source ? " source" : " other"));
        }
        return shown;
    };
    for (const Case& c : cases) {
        source.state.failAtRow = c.failAtRow;
        const Shown plain = login(c, false), ahead = login(c, true);
        EXPECT_EQ(ahead, plain) << c.what;
        EXPECT_EQ(plain.rows.size(), c.profileFilters ? 3u : c.failAtRow >= 0 ? 2u : 6u) << c.what;
    }
}

}  // namespace
}  // namespace korvia::viewer::studies
