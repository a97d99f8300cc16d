// The delete manager over a document's manager and the store on a study index of its own: key
// images saved by the manager, listed with the source's studies, found and deleted.
#include <gtest/gtest.h>

#include "IndexSupport.h"
#include "ModelFixture.h"
#include "korvia/viewer/keyimages/KeyImageDeleteManager.h"
#include "korvia/viewer/keyimages/SqlKeyImageStore.h"

using namespace korvia::viewer;
using namespace korvia::viewer::keyimages;
using namespace korvia::viewer::test;

namespace {

// Stands in for the document window. Questions and plain messages go to the same list, so a test
// can look at the last thing the user was told, whichever kind it was. AppendSetting answers true,
// so a second save by the same user goes into the series of the first.
struct DeletingHost : KeyImageHost {
    CTree* tree = nullptr;
    std::recursive_mutex lock;
    bool failed = false, answer = true;
    std::string user = "alice";
    std::vector<std::string> messages;
    CTree* Tree() override { return tree; }
    std::recursive_mutex& Lock() override { return lock; }
    bool LoadFailed() const override { return failed; }
    void SetLoadFailed() override { failed = true; }
    void Message(const std::string& text) override { messages.push_back(text); }
    // The comma operator logs the question first and then returns the preset answer, so a refused
    // question is recorded too.
    bool AskYesNo(const std::string& text) override { return messages.push_back(text), answer; }
    std::string UserName() override { return user; }
    bool AppendSetting() override { return true; }
    bool SaveSetting() override { return false; }
    void RedrawActiveWindow() override {}
    void SeriesRemoving(CSeriesNode*) override {}
    void ImagesRemoved(CSeriesNode*) override {}
};

// Plays the patient database the dialog asks for studies. A trailing star in the name asks for a
// prefix match, no star asks for the exact name, and an empty name returns the whole list.
struct SourceStudies : KeyImageStudySource {
    std::vector<KeyImageStudy> studies;
    std::vector<std::string> keys;  // every name key asked for
    bool wildcards = false, starts = true;
    int notices = 0;
    bool Studies(const std::string& name, std::vector<KeyImageStudy>& out) override {
        // The key is recorded before the early return, so a query that is refused still leaves its
        // name behind.
        keys.push_back(name);
        if (!starts) return false;
        std::string prefix = name;
        // "DOE*" becomes the prefix "DOE" and matches DOE^JOHN, while a plain "DOE" matches
        // neither study. The empty check comes first because back() on an empty string is
        // undefined.
        const bool wild = !prefix.empty() && prefix.back() == '*';
        if (wild) prefix.pop_back();
        for (const KeyImageStudy& s : studies)
            if (name.empty() || (wild ? s.patientsName.rfind(prefix, 0) == 0 : s.patientsName == prefix)) out.push_back(s);
        return true;
    }
    bool DicomWildcards() override { return wildcards; }
    void LoadFailedNotice() override { ++notices; }
};

// Member order matters here: members are destroyed in reverse, so the manager and the store it
// owns go before the host and the index whose database that store was built on. The member named
// source hides the one of ModelFixture.
struct KeyImageDeleting : ModelFixture {
    std::unique_ptr<korvia::studyindex::test::IndexRoot> index;
    DeletingHost host;
    SourceStudies source;
    // Borrowed from the manager, which owns the store; valid as long as the manager lives.
    SqlKeyImageStore* store = nullptr;
    std::unique_ptr<KeyImageManager> manager;
    CStudyNode* study = nullptr;

    void SetUp() override {
        ModelFixture::SetUp();
        // A skip in SetUp also keeps the test body from running, so no test meets the null
        // manager.
        if (!korvia::studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        index = std::make_unique<korvia::studyindex::test::IndexRoot>();
        // Qualified because the plain name would reach the study list of this fixture and not the
        // image source of the model.
        ModelFixture::source.AddSeries("1.9", "S1", "CT", "1");
        for (int i = 0; i < 3; ++i) Image("S1", "1.9.1." + std::to_string(i), "CT", i + 1);
        study = Open();
        ASSERT_NE(study, nullptr);
        host.tree = &tree;
        auto sql = std::make_unique<SqlKeyImageStore>(*index->db);
        // The raw pointer has to be taken before the move below empties sql.
        store = sql.get();
        manager = std::make_unique<KeyImageManager>(host, std::move(sql), "local");
        ASSERT_TRUE(manager->IsConnected());
        // The second study has no key images, so a row for P2 would mean that studies were listed
        // instead of key images.
        source.studies = {{"1.9", "P1", "DOE^JOHN", "CT", "Chest"}, {"2.9", "P2", "ROE^ANN", "MR", "Head"}};
    }
    // Saves the images as key images of the user through the document's manager.
    void SaveKeys(std::initializer_list<int> images) {
        CSeriesNode* s1 = study->FindSeries("S1");
        // Marking is a toggle: an index given twice would end up unmarked. The images are stored
        // under the user the host names at the time of the save.
        for (int i : images) manager->ToggleMark(s1->GetImage(i), s1->GetSeriesSettings(0)->GetImageAttributes(i));
        manager->Save(true);
    }
    // Opens the study again on each call, so the count comes from the database and not from a
    // listing made before a delete. GetImageCount refers to the series NextSeries has just moved
    // to.
    int StoredImages() {
        int n = 0;
        store->OpenStudy("1.9", true);
        if (store->FirstSeries())
            for (KEY_IMAGE_SERIES_INFO s; store->NextSeries(s); s = {}) n += static_cast<int>(store->GetImageCount());
        return n;
    }
    // Looks at the model on screen, apart from the store, because a delete has to change both.
    int KeySeriesInTree() {
        int n = 0;
        for (int k = 0; k < study->GetSeriesCount(); ++k) n += dynamic_cast<KeyImageSeries*>(study->GetSeries(k)) != nullptr;
        return n;
    }
};

TEST_F(KeyImageDeleting, TheUsersKeyImagesAreListedWithTheirStudiesPatient) {
    SaveKeys({0, 2});
    host.user = "bob";
    // Bob's mark goes into the same study, so the filter tested below has to work on the creator
    // and not on the study.
    SaveKeys({1});
    host.user = "alice";
    KeyImageDeleteManager dialog(host, *manager, source);
    dialog.Start();
    ASSERT_EQ(dialog.Rows().size(), 2u) << "bob's key image is not alice's to delete";
    for (const KeyImageRow& row : dialog.Rows()) {
        EXPECT_EQ(row.patientID, "P1");
        EXPECT_EQ(row.patientsName, "DOE^JOHN");
        EXPECT_EQ(row.modality, "CT");
        EXPECT_EQ(row.description, "Chest");
        EXPECT_EQ(row.studyUID, "1.9");
        EXPECT_EQ(row.user, "alice");
        // 19 characters is the length of a stamp such as 2000-01-01 00:00:00.
        EXPECT_EQ(row.lastUpdated.size(), 19u) << row.lastUpdated;
        EXPECT_FALSE(row.keyImageID.empty());
    }
    EXPECT_NE(dialog.Rows()[0].keyImageID, dialog.Rows()[1].keyImageID);
    // Two rows of one patient give one name, after the entry that stands for all patients.
    EXPECT_EQ(dialog.PatientNames(), (std::vector<std::string>{"All", "DOE^JOHN"}));
    EXPECT_EQ(dialog.Caption(), ViewerText(kTextDeleteTitle) + " - 2 " + ViewerText(kTextFoundPlural));

    // a study the source does not report gives no row
    source.studies.erase(source.studies.begin());
    // The key images are still stored; the rows vanish because their study can no longer be
    // matched to a patient.
    dialog.Start();
    EXPECT_TRUE(dialog.Rows().empty());
    // The count 0 takes the singular text; 2 took the plural above.
    EXPECT_EQ(dialog.Caption(), ViewerText(kTextDeleteTitle) + " - 0 " + ViewerText(kTextFoundSingular));
}

TEST_F(KeyImageDeleting, FindSearchesByTheFirstWordOfTheNameAndRefusesWrongDates) {
    SaveKeys({0});
    KeyImageDeleteManager dialog(host, *manager, source);
    dialog.Start();
    // The day is passed in, so the checks for future dates do not depend on the clock of the
    // machine.
    const CalendarDate today{2026, 12, 18};
    // Leading blanks are dropped and the name ends at the next blank, which leaves DOE^JOHN as the
    // key. The return value is the id of an error text, and 0 means the search was made.
    EXPECT_EQ(dialog.Find("  DOE^JOHN SENIOR", std::nullopt, std::nullopt, today), 0u);
    EXPECT_NE(std::find(source.keys.begin(), source.keys.end(), "DOE^JOHN"), source.keys.end());
    ASSERT_EQ(dialog.Rows().size(), 1u) << "one row per key image of the patient's studies";
    EXPECT_EQ(dialog.Rows()[0].patientsName, "DOE^JOHN");

    source.wildcards = true;
    // With wildcards allowed the star is appended by the dialog. Without it "DOE" would equal no
    // patient name and the row would be missing.
    dialog.Find("DOE", std::nullopt, std::nullopt, today);
    EXPECT_NE(std::find(source.keys.begin(), source.keys.end(), "DOE*"), source.keys.end());
    EXPECT_EQ(dialog.Rows().size(), 1u);
    dialog.Find(kAllPatients, std::nullopt, std::nullopt, today);
    EXPECT_EQ(dialog.Rows().size(), 1u) << "every study of the source searched";

    struct Case {
        std::optional<CalendarDate> from, to;
        unsigned text;
    };
    // Against a today of 18 December, the 19th is refused on either side, 10 to 9 runs backwards,
    // and a range of the single day 18 to 18 is accepted because both ends may be today.
    const Case cases[] = {
        {CalendarDate{2026, 12, 19}, std::nullopt, kTextFromInFuture},
        {std::nullopt, CalendarDate{2026, 12, 19}, kTextToInFuture},
        {CalendarDate{2026, 12, 10}, CalendarDate{2026, 12, 9}, kTextInvalidRange},
        {CalendarDate{2026, 12, 18}, CalendarDate{2026, 12, 18}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dialog.Find("", c.from, c.to, today), c.text);
        // A refused search must not leave the rows of the previous one standing. The accepted
        // range is not checked for rows, since the image carries the real time of the run.
        if (c.text) {
            EXPECT_TRUE(dialog.Rows().empty());
        }
    }
    // the key image was stored today, local time: a range of years before finds nothing
    EXPECT_EQ(dialog.Find("", CalendarDate{2000, 1, 1}, CalendarDate{2001, 1, 1}, today), 0u);
    EXPECT_TRUE(dialog.Rows().empty());
}

TEST_F(KeyImageDeleting, DeletedRowsLeaveStoreListAndScreenAndTheEmptiedSeriesGoes) {
    SaveKeys({0, 1});
    ASSERT_EQ(StoredImages(), 2);
    ASSERT_EQ(KeySeriesInTree(), 1);
    KeyImageDeleteManager dialog(host, *manager, source);
    dialog.Start();
    ASSERT_EQ(dialog.Rows().size(), 2u);

    // The refusal is tried first, while both rows exist, so that nothing lost here can be mistaken
    // for the effect of the later deletes.
    host.answer = false;
    dialog.Delete({0});
    EXPECT_EQ(dialog.Rows().size(), 2u) << "No keeps everything";
    EXPECT_EQ(StoredImages(), 2);

    host.answer = true;
    // Remembered by id because the surviving row moves from index 1 to index 0 once the first is
    // gone.
    const std::string kept = dialog.Rows()[1].keyImageID;
    dialog.Delete({0});
    ASSERT_EQ(dialog.Rows().size(), 1u);
    EXPECT_EQ(dialog.Rows()[0].keyImageID, kept);
    EXPECT_EQ(StoredImages(), 1);
    ASSERT_EQ(KeySeriesInTree(), 1);
    for (int k = 0; k < study->GetSeriesCount(); ++k)
        if (auto* keys = dynamic_cast<KeyImageSeries*>(study->GetSeries(k))) {
            EXPECT_EQ(keys->GetImageCount(), 1);
        }

    dialog.Delete({0});
    EXPECT_TRUE(dialog.Rows().empty());
    EXPECT_EQ(StoredImages(), 0);
    // StoredImages gives 0 both for an empty series and for no series at all, so the series
    // themselves are counted here.
    store->Search("1.9", "", "", "");
    EXPECT_EQ(store->GetSeriesCount(), 0) << "the emptied key-image series left the store";
    EXPECT_EQ(KeySeriesInTree(), 0) << "and the screen";
    EXPECT_EQ(dialog.PatientNames(), (std::vector<std::string>{"All"})) << "the patient had no rows left: reloaded";
    EXPECT_FALSE(host.failed);
}

// A row saved after the dialog opened is found but is not in the list's cache: it cannot be
// deleted, and the rows deleted before it still leave the list.
TEST_F(KeyImageDeleting, RowsLeaveTheListByTheirOwnOutcomeNotTheLastRows) {
    SaveKeys({0});
    KeyImageDeleteManager dialog(host, *manager, source);
    dialog.Start();
    SaveKeys({2});
    // Find reads the store anew and shows the late row, while the cache made by Start still lacks
    // it. That gap is what the test needs.
    dialog.Find("", std::nullopt, std::nullopt, CalendarDate{2999, 1, 1});
    ASSERT_EQ(dialog.Rows().size(), 2u);
    const std::string later = dialog.Rows()[1].keyImageID;  // appended to the same series
    // Row 0 succeeds and row 1 fails. If the last outcome decided for the whole selection, the
    // deleted row 0 would stay in the list.
    dialog.Delete({0, 1});
    EXPECT_EQ(StoredImages(), 1);
    ASSERT_EQ(dialog.Rows().size(), 1u);
    EXPECT_EQ(dialog.Rows()[0].keyImageID, later);
}

TEST_F(KeyImageDeleting, AStoreThatFailsWhileARowsStudyIsReadEndsTheDeleteAndChangesNothing) {
    SaveKeys({0});
    KeyImageDeleteManager dialog(host, *manager, source);
    dialog.Start();
    ASSERT_EQ(dialog.Rows().size(), 1u);
    // Closed after Start, so the row is already listed and the failure falls into the delete
    // itself.
    index->db->Close();
    EXPECT_NO_THROW(dialog.Delete({0}));
    ASSERT_FALSE(host.messages.empty());
    EXPECT_NE(host.messages.back().find("COM Key Image Exception"), std::string::npos) << host.messages.back();
    // The row stays because its key image was not deleted.
    EXPECT_EQ(dialog.Rows().size(), 1u);
}

TEST_F(KeyImageDeleting, AStoreFailureAtTheStartIsToldAndMarksTheDocument) {
    SaveKeys({0});
    // Closed before Start, so the first reading of the store fails. The notice goes through the
    // study source and the lasting mark goes to the host.
    index->db->Close();
    KeyImageDeleteManager dialog(host, *manager, source);
    dialog.Start();
    EXPECT_EQ(source.notices, 1);
    EXPECT_TRUE(host.failed);
    EXPECT_TRUE(dialog.Rows().empty());
}

}  // namespace
