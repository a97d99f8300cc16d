// IndexRebuild on a store with nested folders and mixed-case names; a rebuild that dies half way
// leaves the old index as it was.
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>

#include "IndexFixture.h"
#include "Rebuild.h"
#include "korvia/test/Tools.h"
#include "korvia/test/Xvfb.h"

using namespace korvia;
using namespace korvia::studyindex::test;

namespace {

// A window that ends the process abruptly once the adding walk reaches image `dieAt`.
class DyingWindow : public tools::ProgressWindow {
public:
    explicit DyingWindow(int dieAt) : dieAt_(dieAt) {}
    void Run(const std::function<void()>& shown) override {
        shown();
        std::unique_lock<std::mutex> hold(lock_);
        closed_.wait(hold, [this] { return done_; });
    }
    void Update(const tools::ProgressState& state) override {
        if (dieAt_ > 0 && state.text.rfind("Adding image: " + std::to_string(dieAt_) + " ", 0) == 0) ::_exit(9);
    }
    void Close() override {
        std::lock_guard<std::mutex> hold(lock_);
        done_ = true;
        closed_.notify_all();
    }

private:
    int dieAt_;
    std::mutex lock_;
    std::condition_variable closed_;
    bool done_ = false;
};

class Rebuild : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        index_ = std::make_unique<IndexRoot>();
        toolkit_ = std::make_unique<Toolkit>();
        studyindex::DatabaseUpdater::SetStopWaits(1, 10);
    }
    void TearDown() override { toolkit_.reset(); }
    fs::path Series(int study, int series) {
        std::string s = "1.2.826.0.1.3680043.9." + std::to_string(study);
        fs::path folder = index_->store / s / (s + "." + std::to_string(series));
        fs::create_directories(folder);
        return folder;
    }
    std::int64_t Images() { return Count(*index_->db, "SELECT COUNT(*) FROM \"Image\""); }
    std::int64_t StudyImages(int study) {
        return Count(*index_->db, "SELECT COUNT(*) FROM \"Image\" WHERE \"StudyInstanceUID\" = ?",
                     {"1.2.826.0.1.3680043.9." + std::to_string(study)});
    }
    // The index on a PostgreSQL server of its own; none, and why, where one does not start.
    std::unique_ptr<PgServer> OnServerIndex(std::string& why) {
        auto pg = PgServer::Start(why);
        if (!pg) return pg;
        index_.reset();
        index_ = std::make_unique<IndexRoot>(pg->ConnectionString());
        return pg;
    }
    // Who this station is and where its store is.
    static void AsStation(const std::string& station, const fs::path& store) {
        SetText("AE Title", station);
        SetText("Storage Dir", store.string());
    }
    // Images first..last of series 1 of `study`, written to `store` and indexed.
    void IndexImages(const fs::path& store, const std::string& patient, int study, int first, int last) {
        studyindex::DatabaseUpdater updater(index_->context, index_->connection);
        std::string uid = "1.2.826.0.1.3680043.9." + std::to_string(study);
        fs::path folder = store / uid / (uid + ".1");
        fs::create_directories(folder);
        for (int i = first; i <= last; ++i) {
            fs::path file = folder / (std::to_string(i) + ".dcm");
            MakeFile(file, Image(patient, study, 1, i));
            ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit_->app, false));
        }
    }
    // Runs a rebuild in a child process; its exit code.
    int RebuildInChild(int dieAt) {
        pid_t child = ::fork();
        if (child == 0) {
            int code = 0;
            try {
                tools::CRebuild rebuild(index_->context, toolkit_->app, index_->connection, nullptr,
                                        [dieAt](tools::CProgressBar&) { return std::make_unique<DyingWindow>(dieAt); });
                rebuild.Run();
            } catch (...) {
                code = 3;
            }
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::unique_ptr<IndexRoot> index_;
    std::unique_ptr<Toolkit> toolkit_;
};

TEST(RebuildNames, AnyCaseOfDcmIsAnImage) {
    for (const auto& [name, image] : std::vector<std::pair<std::string, bool>>{
             {"a.dcm", true}, {"a.DCM", true}, {"a.Dcm", true}, {".dcm", false}, {"adcm", false}, {"a.dcm.part", false},
             {"a.txt", false}}) {
        EXPECT_EQ(tools::IsImageName(name), image) << name;
    }
}

TEST_F(Rebuild, ThreeLevelsAreIndexedAndACrashHalfWayKeepsTheOldIndex) {
    MakeFile(Series(1, 1) / "1.dcm", Image("A", 1, 1, 1));
    MakeFile(Series(1, 1) / "2.DCM", Image("A", 1, 1, 2));
    MakeFile(Series(2, 1) / "1.Dcm", Image("B", 2, 1, 1));
    MakeFile(Series(2, 1) / "notes.txt", Image("B", 2, 1, 7));
    MakeFile(Series(2, 1).parent_path() / "level2.dcm", Image("B", 2, 1, 8));
    fs::create_directories(Series(2, 1) / "deeper");
    MakeFile(Series(2, 1) / "deeper" / "level4.dcm", Image("B", 2, 1, 9));
    std::ofstream(Series(2, 1) / "damaged.dcm") << "not DICOM";

    // The old index: one image that is no longer in the store.
    fs::path gone = index_->root.path() / "gone.dcm";
    MakeFile(gone, Image("C", 3, 1, 1));
    {
        studyindex::DatabaseUpdater updater(index_->context, index_->connection);
        ASSERT_TRUE(updater.UpdateDatabase(gone.string(), toolkit_->app, false));
    }
    ASSERT_EQ(Images(), 1);

    // a study whose images name their set: the rebuilt row keeps it
    Attributes western = Image("A", 1, 1, 2);
    western[0x00080005] = "ISO_IR 100";
    MakeFile(Series(1, 1) / "2.DCM", western);

    EXPECT_EQ(RebuildInChild(2), 9) << "the child died half way";
    EXPECT_EQ(Images(), 1) << "the old index is untouched";
    EXPECT_EQ(One(*index_->db, "SELECT \"PatientID\" FROM \"Patient\""), "PC");

    EXPECT_EQ(RebuildInChild(0), 0);
    EXPECT_EQ(Images(), 3);
    EXPECT_EQ(One(*index_->db, "SELECT \"SpecificCharacterSet\" FROM \"Study\" WHERE \"PatientID\" = 'PA'"), "ISO_IR 100");
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Patient\" WHERE \"PatientID\" = 'PC'"), 0);
    EXPECT_NE(index_->DbLog().find("There was an error processing the file: " + (Series(2, 1) / "damaged.dcm").string()),
              std::string::npos);
}

// A PostgreSQL index that another station shares: its studies keep their rows, ours are made anew.
TEST_F(Rebuild, OnAServerIndexOnlyTheStudiesOfThisStoreAreReplaced) {
    std::string why;
    auto pg = OnServerIndex(why);
    if (!pg) GTEST_SKIP() << why;
    MakeFile(Series(1, 1) / "1.dcm", Image("A", 1, 1, 1));
    MakeFile(Series(1, 1) / "2.dcm", Image("A", 1, 1, 2));
    // rows from elsewhere: the other station's study, and an image of ours no longer in the store
    fs::path elsewhere = index_->root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    MakeFile(elsewhere / "b.dcm", Image("B", 2, 1, 1));
    MakeFile(elsewhere / "old.dcm", Image("A", 1, 1, 5));
    for (const auto& [station, name] : {std::pair{"STATIONB", "b.dcm"}, std::pair{"KORVIA", "old.dcm"}}) {
        SetText("AE Title", station);
        SetText("Storage Dir", (std::string(station) == "KORVIA" ? index_->store : elsewhere).string());
        studyindex::DatabaseUpdater updater(index_->context, index_->connection);
        ASSERT_TRUE(updater.UpdateDatabase((elsewhere / name).string(), toolkit_->app, false));
    }
    EXPECT_EQ(RebuildInChild(0), 0);
    EXPECT_EQ(StudyImages(1), 2);
    EXPECT_EQ(StudyImages(2), 1) << index_->DbLog();
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Patient\" WHERE \"PatientID\" = 'PB'"), 1);
    index_.reset();
}

// Two stations on one server index, holding the same images, each half of a study, and studies
// apart: a rebuild on either keeps every row the other station's store holds.
TEST_F(Rebuild, OnAServerIndexEachStationsRebuildKeepsWhatTheOtherHolds) {
    std::string why;
    auto pg = OnServerIndex(why);
    if (!pg) GTEST_SKIP() << why;
    const fs::path storeA = index_->store, storeB = index_->root.path() / "station-b";
    const std::string stationA = "KORVIA", stationB = "STATIONB";
    // station, store, study, images
    struct Held {
        const std::string& station;
        const fs::path& store;
        int study, first, last;
    } held[] = {
        {stationA, storeA, 1, 1, 2}, {stationB, storeB, 1, 1, 2},  // the same images
        {stationA, storeA, 2, 1, 2}, {stationB, storeB, 2, 3, 4},  // a half each
        {stationB, storeB, 3, 1, 2},                               // the other's alone
        {stationA, storeA, 4, 1, 1},                               // this one's alone
    };
    for (const Held& h : held) {
        AsStation(h.station, h.store);
        ASSERT_NO_FATAL_FAILURE(IndexImages(h.store, "P" + std::to_string(h.study), h.study, h.first, h.last));
    }
    const std::int64_t all[] = {0, 2, 4, 2, 1};
    for (const auto& [station, store] : {std::pair{stationA, storeA}, std::pair{stationB, storeB}}) {
        SCOPED_TRACE(station);
        AsStation(station, store);
        EXPECT_EQ(RebuildInChild(0), 0) << index_->DbLog();
        for (int study = 1; study <= 4; ++study) EXPECT_EQ(StudyImages(study), all[study]) << study;
        EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Study\""), 4);
    }
    AsStation(stationA, storeA);
    EXPECT_EQ(index_->DbLog().find("Rebuild failed"), std::string::npos) << index_->DbLog();
    index_.reset();
}

// Station A indexed study 1 and its files have left its store since (the other station freed its
// own copies, A's were removed); study 2's rows of the other station's half were indexed before
// holders were kept. A's rebuild drops its holdings of study 1 with their rows, and keeps the
// other station's rows it cannot tell are gone.
TEST_F(Rebuild, OnAServerIndexARebuildDropsWhatLeftItsStoreAndKeepsRowsWithoutHolders) {
    std::string why;
    auto pg = OnServerIndex(why);
    if (!pg) GTEST_SKIP() << why;
    const fs::path storeA = index_->store, storeB = index_->root.path() / "station-b";
    AsStation("STATIONB", storeB);
    ASSERT_NO_FATAL_FAILURE(IndexImages(storeB, "P2", 2, 3, 4));
    sitebase::odbc::Statement(*index_->db).Execute("DELETE FROM \"ImageHolder\"");  // as before holders were kept
    AsStation("KORVIA", storeA);
    ASSERT_NO_FATAL_FAILURE(IndexImages(storeA, "P1", 1, 1, 3));
    ASSERT_NO_FATAL_FAILURE(IndexImages(storeA, "P2", 2, 1, 2));
    fs::remove_all(storeA / "1.2.826.0.1.3680043.9.1");
    EXPECT_EQ(RebuildInChild(0), 0) << index_->DbLog();
    EXPECT_EQ(StudyImages(1), 0);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Study\" WHERE \"StudyInstanceUID\" = '1.2.826.0.1.3680043.9.1'"),
              0);
    EXPECT_EQ(StudyImages(2), 4) << "the other station's half stays";
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"ImageHolder\""), 2) << "this station's half";
    index_.reset();
}

// A second station under the first one's title rebuilds nothing, and says why.
TEST_F(Rebuild, UnderAnotherStationsTitleTheRebuildIsRefusedAndChangesNothing) {
    std::string why;
    auto pg = OnServerIndex(why);
    if (!pg) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(IndexImages(index_->store, "A", 1, 1, 1));
    const fs::path storeB = index_->root.path() / "station-b";
    fs::create_directories(storeB);
    SetText("Storage Dir", storeB.string());  // the same title, "KORVIA"
    EXPECT_EQ(RunProgram({INDEXREBUILD}, true), 1);
    EXPECT_NE(index_->DbLog().find("The index is not rebuilt until this station has an \"AE Title\" of its own"),
              std::string::npos)
        << index_->DbLog();
    EXPECT_EQ(Images(), 1);
    SetText("AE Title", "STATIONB");
    EXPECT_EQ(RunProgram({INDEXREBUILD}, true), 0) << index_->DbLog();
    EXPECT_EQ(Images(), 1) << "the first station's image stays";
    index_.reset();
}

// Both stations' "Storage Dir" is one folder: the other station's rebuild walks this station's
// files too, and neither takes them for its own nor drops their rows.
TEST_F(Rebuild, InAStoreTwoStationsShareTheOthersRebuildHoldsNoneOfThisStationsImages) {
    std::string why;
    auto pg = OnServerIndex(why);
    if (!pg) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(IndexImages(index_->store, "A", 1, 1, 3));
    SetText("AE Title", "STATIONB");  // the same "Storage Dir"
    MakeFile(Series(2, 1) / "1.dcm", Image("B", 2, 1, 1));
    EXPECT_EQ(RunProgram({INDEXREBUILD}, true), 0) << index_->DbLog();
    EXPECT_EQ(Images(), 4);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"ImageHolder\" WHERE \"Station\" = 'KORVIA'"), 3);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"ImageHolder\" WHERE \"Station\" = 'STATIONB'"), 1)
        << "only the image no other station holds";
    index_.reset();
}

TEST_F(Rebuild, TheProgramRebuildsWithoutAsking) {
    MakeFile(Series(1, 1) / "1.dcm", Image("A", 1, 1, 1));
    EXPECT_EQ(RunProgram({INDEXREBUILD}, true), 0);
    EXPECT_EQ(Images(), 1);
    EXPECT_NE(index_->DbLog().find("Rebuilding database complete"), std::string::npos);

    // From a shell whose X forward is gone: rebuilt all the same, without the progress window.
    MakeFile(Series(1, 2) / "2.dcm", Image("A", 1, 2, 1));
    const std::string display = korvia::test::DeadDisplay();
    std::string out;
    EXPECT_EQ(korvia::test::RunTool("env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE DISPLAY=" + display +
                                        " '" INDEXREBUILD "' -p </dev/null",
                                    &out),
              0)
        << out;
    EXPECT_NE(out.find("IndexRebuild works on without its progress window: the X display \"" + display +
                       "\" named by DISPLAY does not answer."),
              std::string::npos)
        << out;
    EXPECT_EQ(Images(), 2);
}

}  // namespace
