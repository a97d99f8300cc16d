// The index query opened ahead of the list (while the host makes its bars): taken by the next
// query of the source only when it asks the same, dropped otherwise.
#include <gtest/gtest.h>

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
            prompts, windows, StudyManagerSettings{}, [] { return std::uint32_t{1000}; },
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

}  // namespace
}  // namespace korvia::viewer::studies
