// The store on a study index of its own (SQLite through ODBC).
#include <gtest/gtest.h>

#include "IndexSupport.h"
#include "korvia/viewer/keyimages/SqlKeyImageStore.h"

using namespace korvia::viewer::keyimages;
using namespace korvia::studyindex::test;

namespace {

// Runs against a real database for each test. The index is declared before the store and is
// therefore destroyed after it.
struct KeyImageStoreDb : ::testing::Test {
    std::unique_ptr<IndexRoot> index;
    std::unique_ptr<SqlKeyImageStore> store;
    void SetUp() override {
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        index = std::make_unique<IndexRoot>();
        store = std::make_unique<SqlKeyImageStore>(*index->db);
        ASSERT_TRUE(store->Connect("local"));
    }
    // Hands over one image, which then waits in the store until PutSeries sends a record for the
    // same study. Without a text argument the state has no text object.
    void Put(const std::string& study, const std::string& sop, const std::string& text = "") {
        KEY_IMAGE_INFO info;
        info.sopInstanceUID = sop, info.studyInstanceUID = study, info.seriesInstanceUID = study + ".1";
        info.action = kActionAdd;
        PRESENTATION_STATE_INFO state;
        state.windowWidth = "400.000000";
        if (!text.empty()) state.texts.push_back({"", "PIXEL", text, "", "", "LEFT", "1.000000\\2.000000", "N"});
        store->PutKeyImage(info, state, nullptr);
    }
    // With kActionAdd the UID stays empty; kActionAppend needs the UID of an existing series.
    void PutSeries(const std::string& study, const std::string& user, int action, const std::string& uid = "") {
        KEY_IMAGE_SERIES_INFO s;
        s.studyInstanceUID = study, s.creator = user, s.action = action, s.seriesUID = uid;
        store->PutKeyImageSeries(s);
    }
    // The study's series with their images' SOP instances.
    std::vector<std::pair<KEY_IMAGE_SERIES_INFO, std::vector<KEY_IMAGE_INFO>>> Read(const std::string& study) {
        std::vector<std::pair<KEY_IMAGE_SERIES_INFO, std::vector<KEY_IMAGE_INFO>>> out;
        store->OpenStudy(study, true);
        if (!store->FirstSeries()) return out;
        // The record is cleared between reads, so a field the store leaves unset cannot carry over
        // from the series before.
        for (KEY_IMAGE_SERIES_INFO s; store->NextSeries(s); s = {}) {
            out.push_back({s, {}});
            // A series without images is kept in the result with an empty list, so tests can tell
            // it from a missing series.
            if (!store->FirstImage()) continue;
            for (KEY_IMAGE_INFO i; store->NextImage(i); i = {}) out.back().second.push_back(i);
        }
        return out;
    }
};

TEST_F(KeyImageStoreDb, SavedSeriesAreReadBackAppendedAndEmptiedSeriesGo) {
    // Control characters and a percent sign have to come back unchanged, whatever form the store
    // keeps the text in. The blank after each escape also ends it; a letter such as a would be
    // read as another hex digit.
    Put("1.9", "1.9.1.1", "tab\x1f and 100% \x1e");
    Put("1.9", "1.9.1.2");
    Put("2.9", "2.9.1.1");  // another study's image waits for its own record
    EXPECT_TRUE(store->HasChanges("1.9"));
    PutSeries("1.9", "alice", kActionAdd);
    auto read = Read("1.9");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_FALSE(store->HasChanges("1.9")) << "opened since";
    // A copy, because read is filled anew below while the UID and owner are still needed.
    const KEY_IMAGE_SERIES_INFO first = read[0].first;
    EXPECT_EQ(first.creator, "alice");
    // Three images were waiting and two are counted, as the third belongs to 2.9.
    EXPECT_EQ(first.count, 2);
    EXPECT_GT(first.stored, 0);
    ASSERT_EQ(read[0].second.size(), 2u);
    EXPECT_EQ(read[0].second[0].sopInstanceUID, "1.9.1.1");
    EXPECT_EQ(read[0].second[0].seriesInstanceUID, "1.9.1");
    EXPECT_NE(read[0].second[0].id, read[0].second[1].id);

    // the state of the image the cursor stands on: the first one
    store->OpenStudy("1.9", false);
    KEY_IMAGE_SERIES_INFO s;
    // The order of the calls is the order of the cursors: series first, then its images. The state
    // below belongs to the image NextImage has reached.
    ASSERT_TRUE(store->FirstSeries() && store->NextSeries(s) && store->FirstImage());
    KEY_IMAGE_INFO i;
    ASSERT_TRUE(store->NextImage(i));
    PRESENTATION_STATE_INFO state;
    store->GetPresentationState(state);
    EXPECT_EQ(state.windowWidth, "400.000000");
    ASSERT_EQ(state.texts.size(), 1u);
    EXPECT_EQ(state.texts[0].text, "tab\x1f and 100% \x1e");
    EXPECT_EQ(state.texts[0].anchor, "1.000000\\2.000000");

    // appended by its owner, refused to another user
    Put("1.9", "1.9.1.3");
    EXPECT_THROW(PutSeries("1.9", "bob", kActionAppend, first.seriesUID), KeyImageStoreError);
    // The refused append of bob must leave the waiting image in place, since alice's append picks
    // it up here and brings the series from two images to three.
    PutSeries("1.9", "alice", kActionAppend, first.seriesUID);
    read = Read("1.9");
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read[0].second.size(), 3u);
    EXPECT_EQ(read[0].second[2].sopInstanceUID, "1.9.1.3") << "after the others";

    // removed one by one; the record after the last removal drops the series
    for (const KEY_IMAGE_INFO& k : read[0].second) {
        KEY_IMAGE_INFO gone = k;
        gone.action = kActionRemove;
        store->PutKeyImage(gone, {}, nullptr);
    }
    // Count 0 and an action of 0 ask neither for an add nor for an append; the record just closes
    // the removals.
    KEY_IMAGE_SERIES_INFO after = first;
    after.count = 0, after.action = 0;
    store->PutKeyImageSeries(after);
    EXPECT_TRUE(Read("1.9").empty());
    store->Reset(1);
    // The image of 2.9 has waited since the start of the test. After the reset nothing is left for
    // this record, and a series without images is not created.
    PutSeries("2.9", "alice", kActionAdd);
    EXPECT_TRUE(Read("2.9").empty()) << "a reset drops the images that waited";
}

TEST_F(KeyImageStoreDb, SearchesByStudyUserAndDateRange) {
    Put("1.9", "1.9.1.1");
    PutSeries("1.9", "alice", kActionAdd);
    Put("2.9", "2.9.1.1");
    PutSeries("2.9", "bob", kActionAdd);
    // Empty arguments do not restrict the search, so just the user counts here.
    store->Search("", "alice", "", "");
    EXPECT_EQ(store->GetSeriesCount(), 1);
    KEY_IMAGE_SERIES_INFO s;
    // s is alice's series and is kept for the delete near the end of the test.
    ASSERT_TRUE(store->FirstSeries() && store->NextSeries(s));
    EXPECT_EQ(s.studyInstanceUID, "1.9");
    EXPECT_EQ(store->GetImageCount(), 1);
    store->Search("", "", "", "");
    EXPECT_EQ(store->GetSeriesCount(), 2);
    store->Search("2.9", "", "2000-01-01 00:00:00", "2999-12-31 23:59:59");
    EXPECT_EQ(store->GetSeriesCount(), 1);
    // A lower bound alone is allowed; it lies after any image stored now, so nothing is found.
    store->Search("", "", "2999-01-01 00:00:00", "");
    EXPECT_EQ(store->GetSeriesCount(), 0);
    // A date that cannot be read is an error and not an empty result, which could pass for "no key
    // images".
    EXPECT_THROW(store->Search("", "", "yesterday", ""), KeyImageStoreError);
    // a name that would be SQL is only a name
    store->Search("", "x' OR '1'='1", "", "");
    EXPECT_EQ(store->GetSeriesCount(), 0);
    // Works from the record read earlier, although the search has changed since. Of the two
    // series, bob's remains.
    store->DeleteSeries(s);
    store->Search("", "", "", "");
    EXPECT_EQ(store->GetSeriesCount(), 1);
    EXPECT_EQ(store->GetLevel(), 3);
}

}  // namespace
