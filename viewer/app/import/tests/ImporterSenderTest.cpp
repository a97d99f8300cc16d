// Files another program hands over: what is collected from the paths, what lands in the store and
// the index and is announced, what a failing file, a cancel and the removal leave, and the send.
#include <gtest/gtest.h>

#include <fstream>

#include "IndexFixture.h"
#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/viewer/app/ImporterSender.h"

using namespace korvia;
using namespace korvia::viewer;
using namespace korvia::viewer::app;
using namespace korvia::studyindex::test;
using korvia::dsx::FakeDSXFactory;
using korvia::dsx::FakeDSXSource;

namespace {

// Keeps the posts in the order they come. The lists also show how often each was sent, so a test
// can check that the close came exactly once.
struct RecordingSink : ImporterSink {
    std::vector<int> done;
    std::vector<bool> closes;
    void PostImageImported(int n) override { done.push_back(n); }
    void PostClose(bool failed) override { closes.push_back(failed); }
};

// Gives the text ID of the KorviaException thrown by the call, or 0 when nothing is thrown.
// Exceptions of other types pass through and fail the test.
unsigned TextOf(const std::function<void()>& make) {
    try {
        make();
    } catch (const KorviaException& e) {
        return e.GetTextId();
    }
    return 0;
}

// One letter is enough as content: the files made here are checked for their paths or for being
// left alone, not imported.
void PutFile(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

}  // namespace

TEST(ImporterPaths, FoldersGiveTheirOwnFilesInNameOrderAndBadPathsAreRefused) {
    korvia::test::TempRoot root;
    const fs::path in = root.path() / "in";
    PutFile(in / "b.dcm");
    PutFile(in / "a.dcm");
    PutFile(in / "sub" / "deep.dcm");  // not entered
    PutFile(root.path() / "outside.dcm");
    fs::create_symlink(root.path() / "outside.dcm", in / "link.dcm");  // passed over
    PutFile(root.path() / "single.dcm");
    fs::create_directories(root.path() / "empty");
    fs::create_directories(root.path() / "only-folders" / "inner");

    // The folder is given with a closing slash, yet the collected file paths have no doubled one.
    // The single file follows the folder's files, in the order of the paths.
    ImporterSender sender({in.string() + "/", (root.path() / "single.dcm").string()}, true, false, false, nullptr);
    EXPECT_EQ(sender.Files(), (std::vector<std::string>{(in / "a.dcm").string(), (in / "b.dcm").string(),
                                                        (root.path() / "single.dcm").string()}));
    // The folder list keeps the caller's spelling, slash included, and leaves out the path that
    // named a file.
    EXPECT_EQ(sender.Folders(), std::vector<std::string>{in.string() + "/"});
    EXPECT_EQ(sender.FolderListText(), in.string() + "/\n");
    EXPECT_FALSE(sender.Imported());
    EXPECT_FALSE(sender.Removed());

    struct Case {
        std::vector<std::string> paths;
        unsigned text;
    } cases[] = {
        {{}, kTextImportNoInput},
        {{(root.path() / "empty").string()}, kTextImportEmptyFolder},
        {{(root.path() / "missing").string()}, kTextImportNoPath},
        {{(root.path() / "only-folders").string()}, kTextImportNoInput},  // passes the empty check, gives no file
        {{(root.path() / "single.dcm").string(), (root.path() / "missing").string()}, kTextImportNoPath},
    };
    // The refusal comes from the constructor, so no sender exists that could be run. In the last
    // case one missing path is enough to refuse the good file before it.
    for (const Case& c : cases)
        EXPECT_EQ(TextOf([&] { ImporterSender(c.paths, false, false, false, nullptr); }), c.text)
            << (c.paths.empty() ? "(none)" : c.paths.back());
}

class ImporterRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the pointers that stay null
        // here are not used.
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        index_ = std::make_unique<IndexRoot>();
        toolkit_ = std::make_unique<Toolkit>();
        in_ = index_->root.path() / "handed";
        fs::create_directories(in_);
        // Four files hold three different images in two studies: study 1 has images 1 and 2, study
        // 2 has one, and the fourth file repeats the first. The counts in the tests below rest on
        // this.
        MakeFile(in_ / "1.dcm", Image("1", 1, 1, 1));
        MakeFile(in_ / "2.dcm", Image("1", 1, 1, 2));
        MakeFile(in_ / "3.dcm", Image("2", 2, 1, 1));
        MakeFile(in_ / "4.dcm", Image("1", 1, 1, 1));  // the first image again
        environment_.applicationID = toolkit_->app;
        environment_.connection = index_->connection;
        // The queue may still hold entries from an earlier test. They are read off here, so that
        // Announced() returns only what this test's import adds.
        std::vector<sitebase::CKORVIASOP> stale;
        sitebase::SOPQueue::ReadFromSOPQueue(stale);
    }
    std::vector<sitebase::CKORVIASOP> Announced() {
        std::vector<sitebase::CKORVIASOP> queued;
        sitebase::SOPQueue::ReadFromSOPQueue(queued);
        return queued;
    }
    // Destroyed last, as the first member declared: the toolkit goes before the root folder and
    // the index.
    std::unique_ptr<IndexRoot> index_;
    std::unique_ptr<Toolkit> toolkit_;
    fs::path in_;
    ImporterEnvironment environment_;
    RecordingSink sink_;
};

TEST_F(ImporterRun, EveryFileIsStoredIndexedAnnouncedAndFiledByStudyThenTheFolderGoes) {
    ImporterSender sender({in_.string()}, true, false, false, &sink_, environment_);
    sender.Run();
    // The message is evaluated only when the check fails, which is just when there is an error
    // object to take the detail from.
    EXPECT_FALSE(sender.Error()) << sender.Error()->GetDetail();
    EXPECT_TRUE(sender.Imported());
    EXPECT_TRUE(sender.Removed());
    EXPECT_FALSE(fs::exists(in_)) << "the handed folder is removed after the import";
    // Four files, but 4.dcm carries the same SOP UID as 1.dcm and adds no row.
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""), 3);
    // The sink gets the running number of the file, so the repeated image counts here as well.
    EXPECT_EQ(sink_.done, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(sink_.closes, std::vector<bool>{false});

    const std::string s1 = "1.2.826.0.1.3680043.9.1", s2 = "1.2.826.0.1.3680043.9.2";
    ASSERT_EQ(sender.Images().size(), 2u);
    // The records are grouped by study UID and keep the order in which the files were imported.
    const std::vector<DSXImageRecord>& first = sender.Images().at(s1);
    ASSERT_EQ(first.size(), 2u) << "the same image twice is filed once";
    EXPECT_EQ(first[0].Tags[DSX_IMAGE_SOP_INSTANCE_UID], s1 + ".1.1");
    EXPECT_EQ(first[1].Tags[DSX_IMAGE_SOP_INSTANCE_UID], s1 + ".1.2");
    EXPECT_EQ(first[0].Tags[DSX_IMAGE_SERIES_UID], s1 + ".1");
    EXPECT_EQ(first[0].Tags[DSX_IMAGE_PATIENT_ID], "P1");
    EXPECT_EQ(first[0].Tags[DSX_IMAGE_PATIENTS_NAME], "Doe^1");
    EXPECT_EQ(first[0].Tags[DSX_IMAGE_STUDY_DATE], "20240102");
    EXPECT_EQ(first[0].DeviceID, 0);
    EXPECT_TRUE(first[0].Tags[3].empty());
    EXPECT_EQ(sender.Images().at(s2).size(), 1u);

    const std::vector<sitebase::CKORVIASOP> announced = Announced();
    // Announcements go by file and not by image: four here against three rows in the index. Entry
    // 2 is therefore 3.dcm, the only file of the second study.
    ASSERT_EQ(announced.size(), 4u) << "every file handed over is announced";
    EXPECT_EQ(announced[2].strSOPInstanceUID, s2 + ".1.1");
    EXPECT_EQ(announced[2].eSourceType, sitebase::SOP_SOURCE_IMPORTED);
}

TEST_F(ImporterRun, AFailingFileEndsTheImportKeepsWhatCameBeforeAndRemovesNothing) {
    // Names sort as text: "2.dcm" comes before "25.dcm" because the dot sorts before 5, and
    // "3.dcm" comes after both.
    std::ofstream(in_ / "25.dcm") << "not a DICOM file";  // between 2.dcm and 3.dcm
    ImporterSender sender({in_.string()}, true, false, false, &sink_, environment_);
    sender.Run();
    ASSERT_TRUE(sender.Error());
    EXPECT_EQ(sender.Error()->GetTextId(), kTextImportFailed);
    const std::string& detail = sender.Error()->GetDetail();
    // The detail names the file that failed as well as the paths handed over, so that a user can
    // find it among many.
    EXPECT_NE(detail.find("File:\n" + (in_ / "25.dcm").string()), std::string::npos) << detail;
    EXPECT_NE(detail.find("Import Paths:\n" + in_.string() + "\n"), std::string::npos) << detail;
    EXPECT_FALSE(sender.Imported());
    EXPECT_FALSE(sender.Removed());
    EXPECT_EQ(sink_.closes, std::vector<bool>{true});
    // 1.dcm and 2.dcm were finished before the failure; 3.dcm and 4.dcm are not reached.
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""), 2) << "the files before it stay imported";
    EXPECT_EQ(Announced().size(), 2u);
    // The four files from SetUp and the bad one are all still there.
    EXPECT_EQ(std::distance(fs::directory_iterator(in_), {}), 5) << "nothing handed over is deleted";
}

TEST_F(ImporterRun, ACancelStopsBeforeTheNextFileAndALeftFolderIsToldButTheImportCounts) {
    {
        ImporterSender sender({in_.string()}, true, false, true, &sink_, environment_);
        // Set before Run, so the import ends ahead of the first file. A cancel leaves no Error,
        // but the sink is told of a close that failed.
        sender.Cancel();
        sender.Run();
        EXPECT_FALSE(sender.Error());
        EXPECT_FALSE(sender.Imported());
        EXPECT_EQ(sink_.closes, std::vector<bool>{true});
        EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""), 0);
        EXPECT_TRUE(fs::exists(in_ / "1.dcm"));
    }
    // a sub-folder keeps its folder: the removal is told, the import still succeeded
    PutFile(in_ / "keep" / "note.txt");
    // A fresh sink, because sink_ already holds the close of the cancelled run.
    RecordingSink sink;
    ImporterSender sender({in_.string()}, true, false, false, &sink, environment_);
    sender.Run();
    // Error and Imported are both set here: a folder that could not be removed is reported without
    // taking back the import. The imported files are gone, while the sub-folder and its note stay.
    ASSERT_TRUE(sender.Error());
    EXPECT_EQ(sender.Error()->GetTextId(), kTextImportFoldersLeft);
    EXPECT_TRUE(sender.Imported());
    EXPECT_EQ(sink.closes, std::vector<bool>{false});
    EXPECT_FALSE(fs::exists(in_ / "1.dcm"));
    EXPECT_TRUE(fs::exists(in_ / "keep" / "note.txt"));
}

namespace {

// One NotifyItems call. The SOP UIDs are copied out of the records, so the checks do not depend on
// the record pointers after the call.
struct SentBatch {
    int kind, count, level, flag;
    std::vector<std::string> sops;
};

class RecordingFactory : public FakeDSXFactory {
public:
    RecordingFactory(FakeDSXSource& source, std::vector<SentBatch>& sent, bool handler)
        : FakeDSXFactory(source), sent_(sent), handler_(handler) {}
    DSXEventHandler* CreateDSXEventHandler() override {
        // Answers without a handler when told to, which lets a test drive the sender's path for a
        // handler that cannot be made.
        if (!handler_) return nullptr;
        // A local struct cannot reach the factory's members by itself, so it is given a pointer to
        // the list. The list belongs to the test and must outlive the handler.
        struct Handler : DSXEventHandler {
            std::vector<SentBatch>* sent;
            int RegisterStudy(const std::string&, const std::string&, int, int, DSXWindow, int, NotifyCallback) override { return 0; }
            int UnregisterStudies(const std::string*, int, int, DSXWindow) override { return 1; }
            int RetrieveItems(void* const*, int, int) override { return 0; }
            int NotifyItems(int kind, void* const* records, int count, int level, CEncryptInfo*, int flag) override {
                // Takes down the call's numbers first; the loop then reads each untyped pointer as
                // an image record.
                SentBatch b{kind, count, level, flag, {}};
                for (int i = 0; i < count; ++i)
                    b.sops.push_back(static_cast<const DSXImageRecord*>(records[i])->Tags[DSX_IMAGE_SOP_INSTANCE_UID]);
                sent->push_back(b);
                return 0;
            }
        };
        auto* h = new Handler;
        h->sent = &sent_;
        return h;
    }

private:
    std::vector<SentBatch>& sent_;
    bool handler_;
};

}  // namespace

TEST_F(ImporterRun, TheSendHandsEachStudysRecordsToTheLocalDatabaseInStudyOrder) {
    ImporterSender sender({in_.string()}, false, true, false, &sink_, environment_);
    // Before Run there are no records. This is checked ahead of the factory, since the null
    // factory passed here does not give kTextImportUnknown yet.
    EXPECT_EQ(TextOf([&] { sender.SendFiles(nullptr, nullptr); }), kTextImportNothingToSend);
    sender.Run();
    ASSERT_TRUE(sender.Imported());
    FakeDSXSource source;
    std::vector<SentBatch> sent;
    RecordingFactory none(source, sent, false);
    // With records at hand the same call now fails on the missing factory, and the next one on a
    // factory that makes no handler.
    EXPECT_EQ(TextOf([&] { sender.SendFiles(nullptr, nullptr); }), kTextImportUnknown);
    EXPECT_EQ(TextOf([&] { sender.SendFiles(&none, nullptr); }), kTextImportNoMemory);
    RecordingFactory factory(source, sent, true);
    sender.SendFiles(&factory, nullptr);
    // One call for each study. The first carries two records and not three, because the repeated
    // image was filed once.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].sops, (std::vector<std::string>{"1.2.826.0.1.3680043.9.1.1.1", "1.2.826.0.1.3680043.9.1.1.2"}));
    EXPECT_EQ(sent[1].sops, std::vector<std::string>{"1.2.826.0.1.3680043.9.2.1.1"});
    // In order: kind 0, the 2 records of the first study, level 3 and flag 1.
    EXPECT_EQ((std::vector<int>{sent[0].kind, sent[0].count, sent[0].level, sent[0].flag}), (std::vector<int>{0, 2, 3, 1}));
}
