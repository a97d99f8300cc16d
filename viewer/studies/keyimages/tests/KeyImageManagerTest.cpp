// The manager over the fake source's study model and a store that records what it is handed
// and serves the series it was given.
#include <map>

#include "ModelFixture.h"
#include "korvia/viewer/keyimages/KeyImageManager.h"

using namespace korvia::viewer;
using namespace korvia::viewer::keyimages;
using namespace korvia::viewer::test;

namespace {

// What the manager writes is kept in images, series and deleted, and never flows into served. A
// test that needs the store to change after a save edits served by hand before the manager loads
// again.
struct RecordingStore : IKeyImageStoreQuery {
    struct Served {
        KEY_IMAGE_SERIES_INFO series;
        std::vector<KEY_IMAGE_INFO> images;
    };
    std::vector<KEY_IMAGE_INFO> images;  // every PutKeyImage
    std::vector<KEY_IMAGE_SERIES_INFO> series;  // every PutKeyImageSeries
    std::vector<KEY_IMAGE_SERIES_INFO> deleted;
    // The scope of each Reset call in order, including calls that then throw.
    std::vector<int> resets;
    std::vector<Served> served;  // what OpenStudy lists
    // Each fail flag makes one call throw KeyImageStoreError until the test clears it; changes is
    // the answer of HasChanges.
    bool failReset = false, failOpen = false, failPut = false, changes = true;
    std::size_t nextSeries = 0, nextImage = 0;
    // Points into served, so it holds only until served is changed; NextSeries sets it anew.
    const Served* current = nullptr;

    // Accepts any address but one, so other refusals seen in the tests come from the manager
    // itself.
    bool Connect(const std::string& address) override { return address != "refuse"; }
    void Reset(int scope) override {
        resets.push_back(scope);
        if (failReset) throw KeyImageStoreError("reset refused");
    }
    void CloseStudy(const std::string&) override {}
    void PutKeyImage(const KEY_IMAGE_INFO& info, const PRESENTATION_STATE_INFO&, std::string*) override {
        // Throws before recording, so images holds just the puts that succeeded.
        if (failPut) throw KeyImageStoreError("put refused");
        images.push_back(info);
    }
    void PutKeyImageSeries(const KEY_IMAGE_SERIES_INFO& info) override { series.push_back(info); }
    void OpenStudy(const std::string&, bool) override {
        if (failOpen) throw KeyImageStoreError("down");
    }
    bool HasChanges(const std::string&) override { return changes; }
    // Rewinds and then tells whether there is anything to read; the comma keeps the two in that
    // order.
    bool FirstSeries() override { return nextSeries = 0, !served.empty(); }
    // Copies the series out, makes it the current one for the image calls and rewinds the image
    // cursor, so images of the previous series cannot leak into this one.
    bool NextSeries(KEY_IMAGE_SERIES_INFO& info) override {
        if (nextSeries >= served.size()) return false;
        current = &served[nextSeries++];
        info = current->series;
        nextImage = 0;
        return true;
    }
    bool FirstImage() override { return nextImage = 0, current && !current->images.empty(); }
    bool NextImage(KEY_IMAGE_INFO& info) override {
        if (!current || nextImage >= current->images.size()) return false;
        info = current->images[nextImage++];
        return true;
    }
    // The same state for whichever image is current. The width 300 lets a test see that a stored
    // state reached the loaded image.
    void GetPresentationState(PRESENTATION_STATE_INFO& state) override { state.windowWidth = "300"; }
    std::string GetStoreText() override { return "recording"; }
    void Search(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    void ClearSearch() override {}
    long GetSeriesCount() override { return static_cast<long>(served.size()); }
    long GetImageCount() override { return current ? static_cast<long>(current->images.size()) : 0; }
    void DeleteSeries(const KEY_IMAGE_SERIES_INFO& info) override { deleted.push_back(info); }
    long GetLevel() override { return 3; }
};

// Lets a test choose the user, the answers and the append setting, and notes the series that are
// about to leave the study.
struct Host : KeyImageHost {
    CTree* tree = nullptr;
    std::recursive_mutex lock;
    bool failed = false, answer = true, append = true;
    std::string user = "alice";
    std::vector<std::string> messages;
    // Good for counting only: the series may be gone from the study by the time a test looks.
    std::vector<CSeriesNode*> removing;
    CTree* Tree() override { return tree; }
    std::recursive_mutex& Lock() override { return lock; }
    bool LoadFailed() const override { return failed; }
    void SetLoadFailed() override { failed = true; }
    void Message(const std::string& text) override { messages.push_back(text); }
    bool AskYesNo(const std::string& text) override { return messages.push_back(text), answer; }
    std::string UserName() override { return user; }
    bool AppendSetting() override { return append; }
    bool SaveSetting() override { return true; }
    void RedrawActiveWindow() override {}
    void SeriesRemoving(CSeriesNode* series) override { removing.push_back(series); }
    void ImagesRemoved(CSeriesNode*) override {}
};

struct KeyImages : ModelFixture {
    Host host;
    RecordingStore* store = nullptr;
    std::unique_ptr<KeyImageManager> manager;
    CStudyNode* study = nullptr;

    void SetUp() override {
        ModelFixture::SetUp();
        source.AddSeries("1.9", "S1", "CT", "1");
        for (int i = 0; i < 3; ++i) Image("S1", "1.9.1." + std::to_string(i), "CT", i + 1);
        study = Open();
        ASSERT_NE(study, nullptr);
        host.tree = &tree;
        auto recording = std::make_unique<RecordingStore>();
        // Kept for the tests before ownership passes to the manager in the next step.
        store = recording.get();
        manager = std::make_unique<KeyImageManager>(host, std::move(recording), "local");
        ASSERT_TRUE(manager->IsConnected());
    }
    CSeriesNode* Series(const std::string& uid) { return study->FindSeries(uid); }
    // Calls the same toggle as the user's command, so a second call on the same image takes the
    // mark away.
    void Mark(CSeriesNode* series, int image) {
        manager->ToggleMark(series->GetImage(image), series->GetSeriesSettings(0)->GetImageAttributes(image));
    }
    // A key-image series the store serves for the study.
    void Serve(const std::string& uid, const std::string& creator, StoreTime stored, std::vector<std::pair<std::string, std::string>> images) {
        RecordingStore::Served s;
        s.series.seriesUID = uid, s.series.studyInstanceUID = "1.9", s.series.creator = creator, s.series.stored = stored;
        // The id names the key image and the SOP instance names the picture it points to. Two ids
        // may share one SOP instance, which the load test uses.
        for (auto& [id, sop] : images) {
            KEY_IMAGE_INFO i;
            i.id = id, i.sopInstanceUID = sop, i.studyInstanceUID = "1.9";
            s.images.push_back(i);
        }
        store->served.push_back(s);
    }
};

TEST_F(KeyImages, MarkedImagesAreSavedAsANewSeriesThenAppendedToTheUsersNewest) {
    // With appending switched off, the save must send an add and no series UID, even if the user
    // had a series already.
    host.append = false;
    Mark(Series("S1"), 0);
    // Marked in the order 0, 2, 1, with 1 toggled back, so the two puts below must be images 0 and
    // 2.
    Mark(Series("S1"), 2);
    Mark(Series("S1"), 1);
    Mark(Series("S1"), 1);  // twice: unmarked again
    manager->Save(false);
    ASSERT_EQ(store->images.size(), 2u);
    EXPECT_EQ(store->images[0].sopInstanceUID, "1.9.1.0");
    EXPECT_EQ(store->images[1].sopInstanceUID, "1.9.1.2");
    EXPECT_EQ(store->images[0].action, kActionAdd);
    EXPECT_EQ(store->images[0].studyInstanceUID, "1.9");
    EXPECT_EQ(store->images[0].seriesInstanceUID, "S1");
    ASSERT_EQ(store->series.size(), 1u);
    EXPECT_EQ(store->series[0].action, kActionAdd);
    EXPECT_EQ(store->series[0].creator, "alice");
    EXPECT_TRUE(store->series[0].seriesUID.empty());
    EXPECT_TRUE(Series("S1")->GetSeriesSettings(0)->GetImageAttributes(0)->keyImageText.empty()) << "marks cleared";
    // One reset with scope 1 for the whole save, not one for each image.
    EXPECT_EQ(store->resets, std::vector<int>{1});

    // Loaded: two series of alice (the later one is appended to) and one of bob.
    Serve("K1", "alice", 1700000000, {{"a", "1.9.1.0"}});
    // Three images are served and two loaded: b and c share an SOP instance but both count, while
    // 1.9.404 is not in the study and is left out. K2 is stored 3600 seconds after K1, which makes
    // it alice's latest.
    Serve("K2", "alice", 1700003600, {{"b", "1.9.1.1"}, {"c", "1.9.1.1"}, {"gone", "1.9.404"}});
    // Later than both of alice's series, so picking the newest without looking at the creator
    // would give K3.
    Serve("K3", "bob", 1800000000, {{"d", "1.9.1.2"}});
    manager->Load("1.9", false);
    auto* k2 = dynamic_cast<KeyImageSeries*>(Series("K2"));
    ASSERT_NE(k2, nullptr);
    EXPECT_EQ(k2->GetImageCount(), 2) << "one SOP instance twice, the missing one left out";
    EXPECT_EQ(k2->creator, "alice");
    EXPECT_EQ(k2->GetDisplayName(), "KEY IMAGES: " + k2->date + " by alice");
    // A date and time read as one number, such as 20240202090000, would not fit a 32-bit int; the
    // largest int is expected instead.
    EXPECT_EQ(k2->GetSeriesNumber(), 2147483647);
    EXPECT_EQ(k2->GetImage(0)->keyObjectImageId, "b");
    EXPECT_FLOAT_EQ(k2->GetSeriesSettings(0)->GetImageAttributes(0)->windowWidth, 300) << "the stored state";
    // The same two images are served again, so the load has to recognise those it already shows.
    manager->Load("1.9", false);
    EXPECT_EQ(k2->GetImageCount(), 2) << "a reload adds nothing twice";

    // Now the save may extend a series, and the record has to carry the UID of the one chosen.
    host.append = true;
    Mark(Series("S1"), 1);
    manager->Save(false);
    ASSERT_EQ(store->series.size(), 2u);
    EXPECT_EQ(store->series[1].action, kActionAppend);
    EXPECT_EQ(store->series[1].seriesUID, "K2") << "alice's later series, never bob's";
}

TEST_F(KeyImages, SaveNowStoresMarksOnOrdinaryImages) {
    Mark(Series("S1"), 1);
    // SaveNow has to handle both kinds of mark: on an ordinary image it means add, and on an image
    // of a key-image series it means remove.
    manager->SaveNow();
    ASSERT_EQ(store->images.size(), 1u) << "the marked image was dropped unsaved";
    EXPECT_EQ(store->images[0].sopInstanceUID, "1.9.1.1");
    EXPECT_EQ(store->images[0].action, kActionAdd);
    ASSERT_EQ(store->series.size(), 1u);
    EXPECT_EQ(store->series[0].action, kActionAdd);
}

TEST_F(KeyImages, NothingMarkedSendsNoSeriesButResets) {
    manager->Save(true);
    EXPECT_TRUE(store->images.empty());
    EXPECT_TRUE(store->series.empty());
    // The reset is sent even though there was nothing to save.
    EXPECT_EQ(store->resets, std::vector<int>{1});
}

TEST_F(KeyImages, RemovingTheLastImagesDropsTheSeriesAndRefusesOtherUsers) {
    Serve("K1", "alice", 1700000000, {{"a", "1.9.1.0"}, {"b", "1.9.1.1"}});
    Serve("K3", "bob", 1700000000, {{"d", "1.9.1.2"}});
    manager->Load("1.9", false);
    ASSERT_NE(Series("K3"), nullptr);

    // The user is alice, so this mark asks for the removal of an image whose creator is bob.
    Mark(Series("K3"), 0);
    manager->SaveNow();
    EXPECT_TRUE(store->images.empty()) << "bob's key image is not removed by alice";
    EXPECT_EQ(host.messages.back(), ViewerText(kTextOtherUsersKeyImages));
    // The refused mark is cleared as well; left standing, it would be tried again by the next
    // save.
    EXPECT_TRUE(Series("K3")->GetSeriesSettings(0)->GetImageAttributes(0)->keyImageText.empty());

    store->served.clear();  // the store has none left for the reload
    Mark(Series("K1"), 0);
    Mark(Series("K1"), 1);
    // Both marks go out as separate removals, each naming its key image by id, followed by one
    // series record with count 0.
    manager->SaveNow();
    ASSERT_EQ(store->images.size(), 2u);
    EXPECT_EQ(store->images[0].action, kActionRemove);
    EXPECT_EQ(store->images[0].id, "a");
    ASSERT_EQ(store->series.size(), 1u);
    EXPECT_EQ(store->series[0].count, 0);
    EXPECT_EQ(Series("K1"), nullptr) << "the emptied series left the study";
    // The host is told once for the series, not once for each image.
    EXPECT_EQ(host.removing.size(), 1u);
    // K3 is missing from the served list too, yet it stays: a reload does not drop series, just
    // the emptied one leaves.
    EXPECT_NE(Series("K3"), nullptr);
}

TEST_F(KeyImages, RemovingSomeImagesOfASeriesKeepsTheRestInTheStore) {
    Serve("K1", "alice", 1700000000, {{"a", "1.9.1.0"}, {"b", "1.9.1.1"}});
    manager->Load("1.9", false);
    // Done before SaveNow because the save reads the series back, and the fake does not apply
    // removals by itself.
    store->served[0].images.erase(store->served[0].images.begin());  // what the store keeps after the removal
    Mark(Series("K1"), 0);
    manager->SaveNow();
    ASSERT_EQ(store->images.size(), 1u);
    EXPECT_TRUE(store->deleted.empty()) << "the series still has an image: it is not deleted";
    ASSERT_NE(Series("K1"), nullptr);
    // Two images were loaded and one removed, so the screen has to show the one the store still
    // lists.
    EXPECT_EQ(Series("K1")->GetImageCount(), 1);
}

TEST_F(KeyImages, StoreFailuresAreReportedNotThrown) {
    // a failing reset does not leave the save
    store->failReset = true;
    Mark(Series("S1"), 0);
    // The marks are stored before the reset fails, so the series record of this save exists and is
    // the one counted further down.
    EXPECT_NO_THROW(manager->Save(true));
    EXPECT_NE(host.messages.back().find("reset refused"), std::string::npos);

    // a failing put ends the save before any series record
    store->failReset = false;
    store->failPut = true;
    Mark(Series("S1"), 1);
    manager->Save(false);
    // Still 1: had the second save gone on after the failed put, a record for a series without its
    // image would follow.
    EXPECT_TRUE(store->series.size() == 1u) << "only the first save's record";
    EXPECT_EQ(host.messages.back(), "COM Key Image Exception:  Unable to Save Key Image.");

    // a failing load marks the document and then refuses marking and loading
    store->failOpen = true;
    // Written out by hand and not with EXPECT_THROW because both the message and the detail are
    // examined. The detail carries the store's own text.
    try {
        manager->Load("1.9", false);
        FAIL() << "no exception";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to load Key Images.");
        EXPECT_NE(e.GetDetail().find("down"), std::string::npos);
    }
    EXPECT_TRUE(host.failed);
    // The store would still throw here, so a quiet return shows that the mark on the document is
    // checked before the store is opened.
    EXPECT_NO_THROW(manager->Load("1.9", false));
    manager->ToggleMark(Series("S1")->GetImage(2), Series("S1")->GetSeriesSettings(0)->GetImageAttributes(2));
    EXPECT_EQ(host.messages.back(), kLoadFailureText);
    // The refused toggle must leave no mark behind, or the image would look saved to the user.
    EXPECT_TRUE(Series("S1")->GetSeriesSettings(0)->GetImageAttributes(2)->keyImageText.empty());
}

TEST_F(KeyImages, UnconnectedManagersRefuseEveryCommand) {
    // The fake would accept all three addresses, so it is the manager that turns down empty, blank
    // and tcp: ones.
    for (const char* address : {"", "  ", "tcp:server:9000"}) {
        KeyImageManager none(host, std::make_unique<RecordingStore>(), address);
        EXPECT_FALSE(none.IsConnected()) << address;
    }
    // Here the address passes the manager and the store itself refuses the connection.
    KeyImageManager refused(host, std::make_unique<RecordingStore>(), "refuse");
    EXPECT_FALSE(refused.IsConnected());
    host.messages.clear();
    refused.ToggleMark(Series("S1")->GetImage(0), Series("S1")->GetSeriesSettings(0)->GetImageAttributes(0));
    refused.Save(true);
    refused.SaveNow();
    // One message for each command, each with its own text, in the order of the calls. A command
    // that went on to the store would add to the list or change the marks.
    EXPECT_EQ(host.messages, (std::vector<std::string>{ViewerText(kTextNotConnectedMark), ViewerText(kTextNotConnectedSave),
                                                       ViewerText(kTextNotConnectedDelete)}));
    EXPECT_TRUE(Series("S1")->GetSeriesSettings(0)->GetImageAttributes(0)->keyImageText.empty());
}

TEST(KeyImageSeriesNumbers, LatestSeriesIgnoresInvalidDatesAndKeepsTheFirstOfEqualOnes) {
    // Through the model alone: the series carry their own dates.
    korvia::dsx::FakeDSXSource source;
    // The study is given a pointer to this factory, so source and factory are declared before the
    // tree and outlive it.
    korvia::dsx::FakeDSXFactory factory{source};
    source.AddStudy("1.9");
    CTree tree;
    StudyRootTags srt;
    srt.StudyInstanceUID = "1.9", srt.PatientID = "P1", srt.Factory = &factory;
    CStudyNode* study = tree.AddNewStudy(&srt, &factory, false, true, false);
    ASSERT_NE(study, nullptr);
    auto add = [&](const std::string& uid, const std::string& date, const std::string& time, const std::string& who) {
        // The cast relies on SERIES_KEY_IMAGES making a KeyImageSeries. Date, time and creator are
        // filled in before the series joins the study.
        auto* s = static_cast<KeyImageSeries*>(study->CreateNewSeries(CSeriesNode::SERIES_KEY_IMAGES, uid));
        s->date = date, s->time = time, s->creator = who;
        study->AddSeries(s);
        return s;
    };
    add("A", "20240101", "101010", "alice");
    KeyImageSeries* b = add("B", "20240202", "090000", "alice");
    // Same date and time as B. The search must replace its candidate only for a strictly later
    // one, so B stays.
    add("C", "20240202", "090000", "alice");
    // Compared as plain text this would sort after 20240202, because X is greater than 0. It loses
    // because it is not a valid date.
    add("D", "2024XX02", "090000", "alice");
    // The newest of them all, but creators are compared with case, and Alice is not alice.
    add("E", "20250101", "000000", "Alice");
    EXPECT_EQ(KeyImageManager::FindLatestKeyImageSeries(study, "alice"), b);
    EXPECT_EQ(KeyImageManager::FindLatestKeyImageSeries(study, "carol"), nullptr);
    EXPECT_EQ(b->GetSeriesNumber(), 2147483647);
    // Without a date the number is just the time, so 12 fits and is returned as it is.
    b->date.clear(), b->time = "12";
    EXPECT_EQ(b->GetSeriesNumber(), 12);
}

}  // namespace
