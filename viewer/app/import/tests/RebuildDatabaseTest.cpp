// The start-up rebuild's walk over a store made on disk: what it counts and hands to the index,
// what it shows, and a cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "korvia/test/TempRoot.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/RebuildDatabase.h"

using namespace korvia::viewer;
using namespace korvia::viewer::app;
namespace fs = std::filesystem;

namespace {

// Stands in for the wait window and records what the walk tells it, so the tests can compare whole
// sequences of ranges, positions and titles.
struct RecordingWait : RebuildWait {
    std::vector<unsigned> ranges, positions;
    std::vector<std::string> titles;
    int entriesLeft = -1;  // cancel once this many entries were allowed; -1: never
    void SetRange(unsigned upper) override { ranges.push_back(upper); }
    void SetPosition(unsigned position) override { positions.push_back(position); }
    void SetTitle(const std::string& title) override { titles.push_back(title); }
    bool KeepGoing() override { return entriesLeft < 0 || entriesLeft-- > 0; }
};

void Touch(const fs::path& p) {
    // An output stream creates no folders, so they must be there before the file is opened.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// A store with a near miss for each rule of the walk: wrong depth, wrong case, wrong ending. Just
// a.dcm, e.dcm and f.dcm qualify.
struct RebuildWalk : ::testing::Test {
    korvia::test::TempRoot root;
    // Built from root, which must therefore stay declared before it.
    fs::path store = root.path() / "images";
    std::vector<std::string> added;
    void SetUp() override {
        Touch(store / "top.dcm");                      // beside the studies: not looked at
        Touch(store / "1.9" / "study.dcm");            // beside the series: not looked at
        Touch(store / "1.9" / "1.9.1" / "a.dcm");
        Touch(store / "1.9" / "1.9.1" / "b.DCM");      // another case
        Touch(store / "1.9" / "1.9.1" / "c.dcm.bak");
        Touch(store / "1.9" / "1.9.1" / "deep" / "d.dcm");  // a level too deep
        Touch(store / "1.9" / "1.9.2" / "e.dcm");
        Touch(store / "2.9" / "2.9.1" / "f.dcm");
    }
    // The walker's callback writes into this fixture's list. It notes the name before answering,
    // so a refused file appears in added too.
    CRebuildDatabase Walker() {
        return CRebuildDatabase(store.string(), [this](const std::string& path) {
            added.push_back(fs::path(path).filename().string());
            return path.find("e.dcm") == std::string::npos;  // a file the index refuses is passed over
        });
    }
};

}  // namespace

TEST_F(RebuildWalk, OnlyDcmFilesOfTheSeriesFoldersAreCountedAndIndexed) {
    CRebuildDatabase rebuild = Walker();
    RecordingWait counting;
    EXPECT_TRUE(rebuild.CountFiles(counting));
    EXPECT_EQ(rebuild.FileCount(), 3u);
    EXPECT_TRUE(added.empty()) << "counting adds nothing";
    EXPECT_EQ(counting.ranges.front(), 0u);
    EXPECT_EQ(counting.ranges.back(), 3u);
    EXPECT_EQ(counting.titles.front(), ViewerText(kTextSearchingTree));

    RecordingWait indexing;
    // Rebuild takes its range from the count made before, hence the single range of 3.
    rebuild.Rebuild(indexing);
    // Folder iteration has no fixed order, so the names are sorted before comparing.
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::string>{"a.dcm", "e.dcm", "f.dcm"}));
    EXPECT_EQ(indexing.ranges, std::vector<unsigned>{3});
    // The position moves on for the refused e.dcm as well.
    EXPECT_EQ(indexing.positions, (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(indexing.titles.front(), ViewerText(kTextRebuilding));
    // The last title must have its placeholder filled in with the number.
    EXPECT_EQ(indexing.titles.back().find("%d"), std::string::npos) << indexing.titles.back();
    EXPECT_NE(indexing.titles.back().find('3'), std::string::npos) << indexing.titles.back();

    EXPECT_TRUE(CRebuildDatabase::IsIndexedName("/x/y.dcm"));
    EXPECT_FALSE(CRebuildDatabase::IsIndexedName("/x/y.DCM"));
    // Shorter than ".dcm" itself, so taking the last four characters must not run past the start.
    EXPECT_FALSE(CRebuildDatabase::IsIndexedName("cm"));
}

TEST_F(RebuildWalk, ACancelledCountOnlyShortensTheCountAndACancelledRebuildKeepsWhatItAdded) {
    CRebuildDatabase rebuild = Walker();
    RecordingWait counting;
    // No entry is allowed, so the count ends at 0, yet the rebuild after it still finds all three
    // files.
    counting.entriesLeft = 0;
    rebuild.CountFiles(counting);
    EXPECT_EQ(rebuild.FileCount(), 0u);

    RecordingWait indexing;
    rebuild.Rebuild(indexing);
    EXPECT_EQ(added.size(), 3u) << "the whole tree is still walked";
    EXPECT_EQ(indexing.positions.back(), 3u) << "past the total of 0";

    added.clear();
    RecordingWait stopped;
    stopped.entriesLeft = 3;  // the first study, its first series and its first entry
    rebuild.Rebuild(stopped);
    // At most one and not exactly one: the first entry met may be a file that is not indexed.
    EXPECT_LE(added.size(), 1u);
}

TEST(RebuildWalkEmpty, AnEmptyOrMissingStoreEndsAtOnce) {
    korvia::test::TempRoot root;
    // An empty folder and one that does not exist must behave alike.
    for (const fs::path& store : {root.path(), root.path() / "missing"}) {
        int added = 0;
        // The comma counts the call and then answers true.
        CRebuildDatabase rebuild(store.string(), [&](const std::string&) { return ++added, true; });
        RecordingWait counting, indexing;
        rebuild.CountFiles(counting);
        rebuild.Rebuild(indexing);
        EXPECT_EQ(rebuild.FileCount(), 0u);
        // The range is still set once, to 0, but no position follows.
        EXPECT_EQ(indexing.ranges, std::vector<unsigned>{0});
        EXPECT_TRUE(indexing.positions.empty());
        EXPECT_EQ(added, 0);
    }
}
