// The disk manager on a fake volume meter: which studies go, in which order, and what stops a pass.
#include "DiskMgmt.h"
#include "HighWaterMarkWarningDlg.h"
#include "ServicesFixture.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/Xvfb.h"
#include "korvia/studyindex/DatabaseUpdater.h"

#include <sstream>

namespace korvia::services::test {

namespace {

std::string StudyUID(int study) { return "1.2.826.0.1.3680043.9.20." + std::to_string(study); }

class DiskWardenTest : public ServicesTest {
protected:
    // Files a study as the receiver does and indexes it, with its access time and status.
    // `store` is another station's, sharing the index, when given; its images are numbered from `first`.
    void AddStudy(int study, const std::string& accessDate, const char* status, int patient = -1, int images = 2,
                  fs::path store = {}, int first = 1, const std::string& title = "STATIONB") {
        // the other station indexes under its own name, from its own store
        struct Station {
            std::string own = sitebase::GetRegLocalMachineStr("AE Title", 0);
            std::string ownStore = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
            Station(const fs::path& store, const std::string& title) {
                if (store.empty()) return;
                SetText("AE Title", title);
                SetText("Storage Dir", store.string());
            }
            ~Station() {
                SetText("AE Title", own);
                SetText("Storage Dir", ownStore);
            }
        } station(store, title);
        studyindex::DatabaseUpdater updater(index_->context, sitebase::GetConnectionString(true, false));
        fs::path series = (store.empty() ? index_->store : store) / StudyUID(study) / (StudyUID(study) + ".1");
        fs::create_directories(series);
        for (int i = first; i < first + images; ++i) {
            fs::path file = series / (StudyUID(study) + ".1." + std::to_string(i) + ".dcm");
            MakeCt(file, study, i, 4, patient);
            ASSERT_TRUE(updater.UpdateDatabase(file.string(), library_.GetApplicationID(), true));
        }
        sitebase::odbc::Statement(*index_->db)
            .Execute("UPDATE \"Study\" SET \"AccessDate\" = ?, \"AccessTime\" = '120000', \"Status\" = ? WHERE "
                     "\"StudyInstanceUID\" = ?",
                     {accessDate, status ? sitebase::odbc::Value(std::string(status)) : sitebase::odbc::Value(),
                      StudyUID(study)});
    }
    // 40 % plus 10 % for each study folder left in the store.
    VolumeMeter FoldersMeter() {
        return [store = index_->store](const std::string&) -> std::optional<VolumeFigures> {
            std::uint64_t folders = 0;
            for (const auto& entry : fs::directory_iterator(store))
                if (entry.is_directory()) ++folders;
            return VolumeFigures{100ull << 30, (60ull - 10 * folders) << 30};
        };
    }
    std::unique_ptr<CDiskMgmt> Manager(VolumeMeter meter, int low, int high, const fs::path& store = {},
                                       const std::string& title = {}) {
        auto manager = std::make_unique<CDiskMgmt>(std::move(meter));
        manager->m_strImageDirectory = store.empty() ? index_->store.string() : store.string();
        manager->m_strStation = title;
        manager->m_nLowWatermark = low;
        manager->m_nHighWatermark = high;
        return manager;
    }
    std::int64_t Rows(const char* table, int study) {
        const char* column = std::string(table) == "Series" ? "ReferencedStudyComponent" : "StudyInstanceUID";
        return Count(*index_->db, std::string("SELECT COUNT(*) FROM \"") + table + "\" WHERE \"" + column + "\" = ?",
                     {StudyUID(study)});
    }
    std::int64_t Holders(int study) {
        return Count(*index_->db, "SELECT COUNT(*) FROM \"ImageHolder\" WHERE \"SOPInstanceUID\" LIKE ?",
                     {StudyUID(study) + ".%"});
    }
    std::size_t Files(const fs::path& store, int study) {
        std::size_t files = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(store / StudyUID(study), ec); !ec && it != fs::end(it); ++it)
            files += it->is_regular_file() ? 1 : 0;
        return files;
    }
    // Makes the index refuse to delete a Study row, as a database gone mid-pass does.
    void RefuseStudyDeletes(bool postgres) {
        if (postgres) {
            sitebase::odbc::Statement(*index_->db)
                .Execute("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RAISE EXCEPTION "
                         "''the server went away''; END'");
            sitebase::odbc::Statement(*index_->db)
                .Execute("CREATE TRIGGER refuse BEFORE DELETE ON \"Study\" FOR EACH ROW EXECUTE FUNCTION refuse()");
        } else {
            sitebase::odbc::Statement(*index_->db)
                .Execute("CREATE TRIGGER refuse BEFORE DELETE ON \"Study\" BEGIN SELECT RAISE(ABORT, 'the disk went "
                         "away'); END");
        }
    }
    std::string DiskLog() { return ReadFile(index_->logDir / "KORVIA_DISK.LOG"); }
    // A PostgreSQL index in place of the SQLite one, as stations share it; null without a server.
    std::unique_ptr<PgServer> SharedIndex() {
        std::string why;
        auto pg = PgServer::Start(why);
        if (!pg) return nullptr;
        SetText("Database Connection String", pg->ConnectionString());
        index_->db = std::make_unique<sitebase::CDatabase>();
        EXPECT_TRUE(index_->db->OpenEx(sitebase::GetConnectionString(true, true)));
        EXPECT_TRUE(studyindex::EnsureStudyIndexSchema(*index_->db)) << index_->DbLog();
        return pg;
    }
    std::uint32_t Suspend() { return SettingsKey().GetDword("Suspend Receive Operations").value_or(99); }
};

// 100 GiB with `used` GiB in use.
VolumeMeter Used(std::uint64_t* used) {
    return [used](const std::string&) { return std::optional<VolumeFigures>(VolumeFigures{100ull << 30, (100 - *used) << 30}); };
}

// A face that counts what it is asked.
struct CountingView : WarningView {
    int* presented;
    int* concealed;
    CountingView(int* p, int* c) : presented(p), concealed(c) {}
    void Present() override { ++*presented; }
    void Conceal() override { ++*concealed; }
    bool Pump() override { return true; }
};

}  // namespace

TEST(HighWaterMarkWarning, ConfirmingKeepsTheSelectedChoiceCancellingPermitsAndTheFiguresAreThoseOfTheStart) {
    std::uint64_t used = 80;
    HighWaterMarkWarningDlg dialog(90, 70, "/images", Used(&used));
    EXPECT_EQ(dialog.StorageDirectory(), "/images");
    EXPECT_EQ(dialog.UsedPercent(), 80);
    EXPECT_EQ(dialog.TotalText(), "102400 MB");
    EXPECT_EQ(dialog.UsedText(), "81920 MB");
    EXPECT_EQ(dialog.RemainingText(), "20480 MB");
    EXPECT_EQ(dialog.HighWatermark(), 90);
    EXPECT_EQ(dialog.LowWatermark(), 70);
    EXPECT_EQ(dialog.Choice(), 0);
    EXPECT_EQ(dialog.ChoiceButton(), HighWaterMarkWarningDlg::kPermitButton);
    EXPECT_FALSE(dialog.Show()) << "without a face nobody is asked";
    EXPECT_FALSE(dialog.IsVisible());

    int presented = 0, concealed = 0;
    dialog.SetView(std::make_unique<CountingView>(&presented, &concealed));
    used = 95;
    EXPECT_TRUE(dialog.Show());
    EXPECT_TRUE(dialog.IsVisible());
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(dialog.UsedPercent(), 80) << "not measured again";
    dialog.OnOK(HighWaterMarkWarningDlg::kSuspendButton);
    EXPECT_EQ(dialog.Choice(), 1);
    EXPECT_FALSE(dialog.IsVisible());
    EXPECT_EQ(concealed, 1);
    EXPECT_EQ(dialog.ChoiceButton(), HighWaterMarkWarningDlg::kSuspendButton) << "shown again with the last choice";
    dialog.Show();
    dialog.OnCancel();
    EXPECT_EQ(dialog.Choice(), 0) << "a cancel permits, whatever is selected";
    EXPECT_FALSE(dialog.IsVisible());
    dialog.Show();
    dialog.OnOK(HighWaterMarkWarningDlg::kPermitButton);
    EXPECT_EQ(dialog.Choice(), 0);

    used = 0;
    HighWaterMarkWarningDlg unmeasured(90, 70, "/gone", [](const std::string&) { return std::optional<VolumeFigures>(); });
    EXPECT_EQ(unmeasured.UsedPercent(), 0);
    EXPECT_EQ(unmeasured.TotalText(), "0 MB");
}

TEST_F(DiskWardenTest, TheConfirmedChoiceSuspendsReceivingOnlyWhileTheEpisodeLasts) {
    korvia::test::ScopedEnv display("DISPLAY", ":95"), user("USER", "radiologist");
    korvia::test::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    SetNumber("Warn If Reaching High Watermark", 1);
    SetNumber("Watermark Threshold", 1);  // counts as 5 MiB
    std::uint64_t used = 80;
    auto manager = Manager(Used(&used), 70, 90);
    auto owned = std::make_unique<HighWaterMarkWarningDlg>(90, 70, index_->store.string(), Used(&used));
    HighWaterMarkWarningDlg& dialog = *owned;
    int presented = 0, concealed = 0;
    dialog.SetView(std::make_unique<CountingView>(&presented, &concealed));
    manager->SetWarning(std::move(owned));
    bool shown = false;

    manager->CheckCycle(shown);
    EXPECT_FALSE(shown) << "80 % is not near 90 %";
    EXPECT_EQ(Suspend(), 0u);
    used = 90;  // 92160 MiB of 102400: within 5 MiB of the mark
    manager->CheckCycle(shown);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(dialog.IsVisible());
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(Suspend(), 0u) << "nothing is suspended before the user answers";
    dialog.OnOK(HighWaterMarkWarningDlg::kSuspendButton);
    manager->CheckCycle(shown);
    EXPECT_EQ(Suspend(), 1u);
    manager->CheckCycle(shown);
    EXPECT_EQ(Suspend(), 1u);
    EXPECT_EQ(presented, 1) << "not shown again in the same episode";

    used = 80;  // the episode ends
    manager->CheckCycle(shown);
    EXPECT_FALSE(shown);
    EXPECT_EQ(Suspend(), 0u);
    used = 91;  // a new one: the last choice counts at once, and the window shows again
    manager->CheckCycle(shown);
    EXPECT_EQ(Suspend(), 1u);
    EXPECT_EQ(presented, 2);
    dialog.OnCancel();
    manager->CheckCycle(shown);
    EXPECT_EQ(Suspend(), 0u) << "cancelled: receiving goes on";

    dialog.OnOK(HighWaterMarkWarningDlg::kSuspendButton);
    SetNumber("Warn If Reaching High Watermark", 0);
    manager->CheckCycle(shown);
    EXPECT_EQ(Suspend(), 0u) << "the warning turned off";
    EXPECT_FALSE(shown);

    // With nobody at a display the window is not shown; the default answer is logged once.
    SetNumber("Warn If Reaching High Watermark", 1);
    korvia::test::ScopedEnv headless("DISPLAY", "");
    const int before = presented;
    for (int cycle = 0; cycle < 3; ++cycle) {
        manager->CheckCycle(shown);
        EXPECT_EQ(Suspend(), 0u);
    }
    EXPECT_EQ(presented, before);
    const std::string log = DiskLog();
    const std::string note = "no display to ask on; DICOM receive operations stay permitted";
    ASSERT_NE(log.find(note), std::string::npos) << log;
    EXPECT_EQ(log.find(note), log.rfind(note)) << "once an episode";
}

TEST_F(DiskWardenTest, WithoutADisplayTheProgramLogsTheDefaultAnswerAndReceivingStaysOn) {
    // none set, and one set whose X server is gone (Qt would end the program with SIGABRT)
    for (const std::string& value : {std::string(), korvia::test::DeadDisplay()}) {
        SCOPED_TRACE("DISPLAY=" + value);
        korvia::test::ScopedEnv display("DISPLAY", value), wayland("WAYLAND_DISPLAY", "");
        korvia::test::ScopedEnv platform("QT_QPA_PLATFORM"), session("XDG_SESSION_TYPE");
        fs::remove(index_->logDir / "KORVIA_DISK.LOG");
        SetNumber("Warn If Reaching High Watermark", 1);
        SetNumber("Watermark Threshold", 2000000000);  // always near
        SetNumber("Suspend Receive Operations", 1);
        Peer warden({Program("DiskWarden"), "-s", "-n", index_->store.string(), "98", "99"});
        ASSERT_TRUE(WaitUntil([&] { return DiskLog().find("no display to ask on") != std::string::npos; })) << DiskLog();
        EXPECT_EQ(Suspend(), 0u);
        EXPECT_EQ(RunProgram({Program("DiskWarden"), "-e", "-n"}, true), 0);
        EXPECT_EQ(warden.wait(30), 0);
    }
}

TEST_F(DiskWardenTest, TheOldestUnlockedStudiesGoUntilTheLowMarkAndAPatientWithAStudyLeftStays) {
    AddStudy(1, "20200101", "3LOCKED");
    AddStudy(2, "20200102", nullptr);  // no status: a candidate like a new one
    AddStudy(3, "20200103", "2NEW");
    AddStudy(4, "20200104", "2NEW", 5);
    AddStudy(5, "20200105", "2NEW");
    auto manager = Manager(FoldersMeter(), 60, 85);
    ASSERT_EQ(manager->GetCapacityUsed(), 90);
    manager->DeletionPass();
    EXPECT_EQ(manager->GetCapacityUsed(), 60) << DiskLog();
    for (int gone : {2, 3, 4}) {
        EXPECT_FALSE(fs::exists(index_->store / StudyUID(gone))) << gone;
        for (const char* table : {"Study", "Series", "Image"}) EXPECT_EQ(Rows(table, gone), 0) << table << gone;
    }
    for (int kept : {1, 5}) {
        EXPECT_TRUE(fs::exists(index_->store / StudyUID(kept))) << kept;
        EXPECT_EQ(Rows("Image", kept), 2) << kept;
    }
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Patient\" WHERE \"PatientID\" IN ('P2', 'P3')"), 0);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Patient\" WHERE \"PatientID\" = 'P5'"), 1);
    EXPECT_NE(DiskLog().find("Deleting: P2("), std::string::npos) << DiskLog();
}

// Two stations on one PostgreSQL index: this one frees only what its own store holds.
TEST_F(DiskWardenTest, OnASharedIndexOnlyTheImagesOfThisStationsStoreGo) {
    auto pg = SharedIndex();
    if (!pg) GTEST_SKIP() << "no PostgreSQL server";
    const fs::path other = index_->root.path() / "station-b";
    AddStudy(2, "20200101", "2NEW", -1, 2, other);  // the oldest, only on the other station
    AddStudy(3, "20200103", "2NEW");
    AddStudy(4, "20200104", "2NEW");
    AddStudy(4, "20200104", "2NEW", -1, 1, other, 3);  // one image of it the other station received
    auto manager = Manager(FoldersMeter(), 10, 50);
    manager->DeletionPass();
    EXPECT_EQ(manager->GetCapacityUsed(), 40) << DiskLog();
    EXPECT_EQ(Rows("Study", 3), 0);
    EXPECT_EQ(Rows("Image", 3), 0);
    EXPECT_EQ(Rows("Image", 2), 2) << "the other station's study keeps its rows";
    EXPECT_EQ(Rows("Study", 2), 1);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Patient\" WHERE \"PatientID\" = 'P2'"), 1);
    EXPECT_EQ(Rows("Image", 4), 1) << "the image held there stays";
    EXPECT_EQ(Rows("Study", 4), 1);
    EXPECT_EQ(Rows("Series", 4), 1);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Image\" WHERE \"SOPInstanceUID\" = ?", {StudyUID(4) + ".1.3"}), 1);
    EXPECT_TRUE(fs::exists(other / StudyUID(2)));
    EXPECT_TRUE(fs::exists(other / StudyUID(4)));
    EXPECT_EQ(DiskLog().find("Deleting: P2("), std::string::npos) << DiskLog();
}

// Two stations holding the same images, each half of a study, and studies apart: this one's pass
// frees its own copies, and the rows stay for every image the other station still holds.
TEST_F(DiskWardenTest, OnASharedIndexImagesTheOtherStationHoldsTooKeepTheirRows) {
    auto pg = SharedIndex();
    if (!pg) GTEST_SKIP() << "no PostgreSQL server";
    const fs::path other = index_->root.path() / "station-b";
    AddStudy(2, "20200102", "2NEW");  // both hold it whole
    AddStudy(2, "20200102", "2NEW", -1, 2, other);
    AddStudy(3, "20200103", "2NEW", -1, 4);  // this one all four, the other the second half
    AddStudy(3, "20200103", "2NEW", -1, 2, other, 3);
    AddStudy(4, "20200104", "2NEW");  // this one the first half, the other the second
    AddStudy(4, "20200104", "2NEW", -1, 2, other, 3);
    AddStudy(5, "20200105", "2NEW");  // this one's alone
    auto manager = Manager(FoldersMeter(), 40, 50);
    manager->DeletionPass();
    EXPECT_EQ(manager->GetCapacityUsed(), 40) << DiskLog();
    const struct {
        int study;
        std::int64_t images;
    } left[] = {{2, 2}, {3, 2}, {4, 2}, {5, 0}};
    for (const auto& [study, images] : left) {
        EXPECT_FALSE(fs::exists(index_->store / StudyUID(study))) << study;
        EXPECT_EQ(Rows("Image", study), images) << study;
        EXPECT_EQ(Rows("Study", study), images > 0 ? 1 : 0) << study;
        EXPECT_EQ(Rows("Series", study), images > 0 ? 1 : 0) << study;
    }
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Image\" WHERE \"SOPInstanceUID\" = ?", {StudyUID(3) + ".1.3"}),
              1);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"ImageHolder\" WHERE \"Station\" = 'KORVIA'"), 0);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"ImageHolder\" WHERE \"Station\" = 'STATIONB'"), 6);
}

// Both stations hold a study whole, and their disk managers free it at the same moment (as after
// a power cut both supervisors start together): each sees what the other left, so no image keeps
// a row that no station holds.
TEST_F(DiskWardenTest, TwoStationsFreeingOneStudyAtOnceLeaveNoRowThatNoStationHolds) {
    auto pg = SharedIndex();
    if (!pg) GTEST_SKIP() << "no PostgreSQL server";
    const fs::path other = index_->root.path() / "station-b";
    for (int study = 10; study < 13; ++study) {
        AddStudy(study, "20200101", "2NEW", -1, 30);
        AddStudy(study, "20200101", "2NEW", -1, 30, other);
        ASSERT_EQ(Holders(study), 60);
        auto a = Manager(FoldersMeter(), 10, 50, index_->store, "KORVIA");
        auto b = Manager(FoldersMeter(), 10, 50, other, "STATIONB");
        std::atomic<int> ready{0};
        bool freed[2] = {};
        auto run = [&](CDiskMgmt& manager, bool& done) {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            done = manager.DeleteOldestStudy();
        };
        std::thread first(run, std::ref(*a), std::ref(freed[0])), second(run, std::ref(*b), std::ref(freed[1]));
        first.join();
        second.join();
        EXPECT_TRUE(freed[0] && freed[1]) << DiskLog() << index_->DbLog();
        EXPECT_EQ(Rows("Image", study), 0) << study;
        EXPECT_EQ(Rows("Study", study), 0) << study;
        EXPECT_EQ(Rows("Series", study), 0) << study;
        EXPECT_EQ(Holders(study), 0) << study;
        EXPECT_EQ(Files(index_->store, study) + Files(other, study), 0u) << study;
    }
}

// The database refuses the pass's deletion half-way (the rows of the images went, not the study's):
// every file is still there with its rows, and the next pass frees them.
TEST_F(DiskWardenTest, ADatabaseFailureMidPassLeavesEveryFileWithItsRows) {
    AddStudy(2, "20200102", "2NEW");
    AddStudy(3, "20200103", "2NEW");
    RefuseStudyDeletes(false);
    Manager(FoldersMeter(), 20, 50)->DeletionPass();
    EXPECT_EQ(Files(index_->store, 2), 2u) << DiskLog();
    EXPECT_EQ(Rows("Image", 2), 2);
    EXPECT_EQ(Rows("Image", 3), 2);
    sitebase::odbc::Statement(*index_->db).Execute("DROP TRIGGER refuse");
    Manager(FoldersMeter(), 20, 50)->DeletionPass();
    EXPECT_EQ(Files(index_->store, 2) + Files(index_->store, 3), 0u) << DiskLog();
    EXPECT_EQ(Rows("Image", 2) + Rows("Image", 3), 0);
}

TEST_F(DiskWardenTest, ADatabaseFailureMidPassOnASharedIndexLeavesEveryFileWithItsRowsAndHolders) {
    auto pg = SharedIndex();
    if (!pg) GTEST_SKIP() << "no PostgreSQL server";
    AddStudy(2, "20200102", "2NEW", -1, 20);
    RefuseStudyDeletes(true);
    Manager(FoldersMeter(), 20, 50)->DeletionPass();
    EXPECT_NE(index_->DbLog().find("the server went away"), std::string::npos) << index_->DbLog();
    EXPECT_EQ(Files(index_->store, 2), 20u);
    EXPECT_EQ(Rows("Image", 2), 20);
    EXPECT_EQ(Holders(2), 20);
    sitebase::odbc::Statement(*index_->db).Execute("DROP TRIGGER refuse ON \"Study\"");
    Manager(FoldersMeter(), 20, 50)->DeletionPass();
    EXPECT_EQ(Files(index_->store, 2), 0u) << DiskLog();
    EXPECT_EQ(Rows("Image", 2), 0);
    EXPECT_EQ(Holders(2), 0);
}

// The server stops while the pass waits for the study another writer holds: nothing of the study
// goes, and once the server is back the next pass frees files and rows together.
TEST_F(DiskWardenTest, AServerThatStopsMidPassLeavesEveryFileWithItsRows) {
    auto pg = SharedIndex();
    if (!pg) GTEST_SKIP() << "no PostgreSQL server";
    AddStudy(2, "20200102", "2NEW", -1, 10);
    sitebase::CDatabase writer;  // a receiver busy with the study
    ASSERT_TRUE(writer.OpenEx(sitebase::GetConnectionString(true, true)));
    sitebase::odbc::Statement(writer).Execute("SELECT pg_advisory_lock(hashtext(?))", {StudyUID(2)});
    auto manager = Manager(FoldersMeter(), 20, 50);
    std::thread pass([&] { manager->DeletionPass(); });
    ASSERT_TRUE(WaitUntil([&] {
        return Count(*index_->db, "SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") > 0;
    }));
    index_->db.reset();
    ASSERT_TRUE(pg->Stop());
    pass.join();
    EXPECT_EQ(Files(index_->store, 2), 10u) << DiskLog();
    ASSERT_TRUE(pg->Resume());
    index_->db = std::make_unique<sitebase::CDatabase>();
    ASSERT_TRUE(index_->db->OpenEx(sitebase::GetConnectionString(true, true)));
    EXPECT_EQ(Rows("Image", 2), 10);
    EXPECT_EQ(Holders(2), 10);
    Manager(FoldersMeter(), 20, 50)->DeletionPass();
    EXPECT_EQ(Files(index_->store, 2), 0u) << DiskLog();
    EXPECT_EQ(Rows("Image", 2), 0);
    EXPECT_EQ(Holders(2), 0);
}

// A second station joins the shared index under the title the first one uses: both are told and
// free nothing, so neither takes the other's images; once the second has its own title (and has
// indexed its store under it), the first frees its copies and the second's keep their rows.
TEST_F(DiskWardenTest, TwoStationsUnderOneTitleFreeNothingUntilEachHasItsOwn) {
    auto pg = SharedIndex();
    if (!pg) GTEST_SKIP() << "no PostgreSQL server";
    const fs::path other = index_->root.path() / "station-b";
    AddStudy(2, "20200102", "2NEW", -1, 4);
    AddStudy(2, "20200102", "2NEW", -1, 4, other, 1, "KORVIA");
    EXPECT_NE(index_->DbLog().find("is also the title of the station at"), std::string::npos) << index_->DbLog();
    for (const fs::path& store : {index_->store, other}) {
        EXPECT_FALSE(Manager(FoldersMeter(), 10, 50, store, "KORVIA")->DeleteOldestStudy()) << store;
        EXPECT_EQ(Files(store, 2), 4u) << store;
    }
    EXPECT_EQ(Rows("Image", 2), 4);
    EXPECT_NE(DiskLog().find("\"KORVIA\" of this station is also the title of the station at"), std::string::npos)
        << DiskLog();
    // the site gives the second its own title, and it records what it holds under it
    AddStudy(2, "20200102", "2NEW", -1, 4, other, 1, "STATIONB");
    EXPECT_TRUE(Manager(FoldersMeter(), 10, 50, index_->store, "KORVIA")->DeleteOldestStudy()) << DiskLog();
    EXPECT_EQ(Files(index_->store, 2), 0u);
    EXPECT_EQ(Files(other, 2), 4u);
    EXPECT_EQ(Rows("Image", 2), 4) << "the second station's images keep their rows";
}

// Both stations' "Storage Dir" is one folder: each frees only the images it alone holds, and the
// other station's files and rows stay.
TEST_F(DiskWardenTest, InAStoreTwoStationsShareEachFreesOnlyWhatItAloneHolds) {
    auto pg = SharedIndex();
    if (!pg) GTEST_SKIP() << "no PostgreSQL server";
    const fs::path store = index_->store;
    AddStudy(2, "20200102", "2NEW", -1, 3);  // only this station received it
    AddStudy(3, "20200103", "2NEW", -1, 2, store, 1, "STATIONB");  // only the other
    AddStudy(4, "20200104", "2NEW", -1, 2);  // both
    AddStudy(4, "20200104", "2NEW", -1, 2, store, 1, "STATIONB");
    auto b = Manager(FoldersMeter(), 10, 50, store, "STATIONB");
    b->DeletionPass();
    EXPECT_EQ(Files(store, 2), 3u) << DiskLog();
    EXPECT_EQ(Rows("Image", 2), 3);
    EXPECT_EQ(Files(store, 3), 0u);
    EXPECT_EQ(Rows("Image", 3), 0);
    EXPECT_EQ(Files(store, 4), 2u) << "the one copy stays while this station holds it";
    EXPECT_EQ(Rows("Image", 4), 2);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"ImageHolder\" WHERE \"Station\" = 'STATIONB'"), 0);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"ImageHolder\" WHERE \"Station\" = 'KORVIA'"), 5);
    Manager(FoldersMeter(), 10, 50, store, "KORVIA")->DeletionPass();
    EXPECT_EQ(Files(store, 2) + Files(store, 4), 0u) << DiskLog();
    EXPECT_EQ(Rows("Image", 2) + Rows("Image", 4), 0);
}

TEST_F(DiskWardenTest, AFileThatWillNotGoStopsThePassWithTheStudyStillIndexed) {
    AddStudy(2, "20200102", "2NEW");
    AddStudy(3, "20200103", "2NEW");
    // a folder named like an image cannot be deleted as a file
    fs::path stubborn = index_->store / StudyUID(2) / (StudyUID(2) + ".1") / "stuck.DCM";
    fs::create_directories(stubborn / "inside");
    auto manager = Manager(FoldersMeter(), 20, 50);
    manager->DeletionPass();
    EXPECT_TRUE(fs::exists(stubborn));
    EXPECT_EQ(Rows("Study", 2), 1);
    EXPECT_EQ(Rows("Image", 2), 2) << "the rows stay while a file does";
    EXPECT_EQ(Rows("Image", 3), 2) << "the pass stopped there";
    EXPECT_NE(DiskLog().find("Unable to delete"), std::string::npos);
}

// The store's volume as `df` shows it: the space left is what an ordinary writer may still fill,
// and the size is that and the space used, so the marks count as the disk panel and df do.
TEST_F(DiskWardenTest, TheVolumeIsMeasuredAsDfShowsItToAWriter) {
    std::istringstream df(korvia::test::ToolOutput("df -B1 --output=used,avail '" + index_->store.string() + "'"));
    std::string header;
    std::uint64_t used = 0, avail = 0;
    ASSERT_TRUE(std::getline(df, header) && df >> used >> avail) << df.str();
    auto volume = MeasureVolume(index_->store.string());
    ASSERT_TRUE(volume);
    // other tests write beside this one meanwhile
    constexpr double kSlack = 512.0 * 1024 * 1024;
    EXPECT_NEAR(static_cast<double>(volume->free), static_cast<double>(avail), kSlack);
    EXPECT_NEAR(static_cast<double>(volume->total), static_cast<double>(used + avail), kSlack);
}

TEST_F(DiskWardenTest, AVolumeThatCannotBeMeasuredDeletesNothing) {
    AddStudy(2, "20200102", "2NEW");
    for (VolumeMeter meter : {VolumeMeter([](const std::string&) { return std::optional<VolumeFigures>(); }),
                              VolumeMeter([](const std::string&) { return std::optional<VolumeFigures>(VolumeFigures{0, 0}); })}) {
        auto manager = Manager(meter, 1, 2);
        EXPECT_FALSE(manager->GetCapacityUsed());
        manager->DeletionPass();
        EXPECT_EQ(Rows("Image", 2), 2);
    }
}

TEST_F(DiskWardenTest, TheMarksOfTheCommandLineAreCheckedBeforeAnythingRuns) {
    const std::string store = index_->store.string();
    const struct {
        std::vector<std::string> own;
        bool accepted;
        int low, high;
        const char* message;
    } cases[] = {
        {{store}, true, 80, 90, nullptr},
        {{store, "70"}, true, 70, 90, nullptr},
        {{store, "50", "50"}, true, 50, 50, nullptr},
        {{store, "90", "80"}, false, 0, 0, "High watermark must be greater than low watermark."},
        {{store, "0", "80"}, false, 0, 0, "Low watermark must be numeric (0)."},
        {{store, "x", "80"}, false, 0, 0, "Low watermark must be numeric (x)."},
        {{store, "50", "100"}, false, 0, 0, "High watermark must be between 1 and 99 (100)."},
        {{store + "/missing"}, false, 0, 0, "Path does not exist"},
        {{}, false, 0, 0, "No image directory provided"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"DiskWarden", "-s", "-n"};
        args.insert(args.end(), c.own.begin(), c.own.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        CDiskMgmt manager;
        EXPECT_EQ(manager.ParseArguments(static_cast<int>(argv.size()), argv.data()), c.accepted) << args.size();
        if (c.accepted) {
            EXPECT_EQ(manager.m_nLowWatermark, c.low);
            EXPECT_EQ(manager.m_nHighWatermark, c.high);
        } else {
            EXPECT_NE(DiskLog().find(c.message), std::string::npos) << c.message;
        }
    }
}

TEST_F(DiskWardenTest, TheProgramRunsUntilStoppedAndLeavesReceivingOn) {
    SetNumber("Suspend Receive Operations", 1);
    Peer warden({Program("DiskWarden"), "-s", "-n", index_->store.string(), "98", "99"});
    ASSERT_TRUE(WaitUntil([&] { return DiskLog().find("Disk management started") != std::string::npos; }));
    EXPECT_TRUE(sitebase::CProcessManager::IsProcessRunning("DiskWarden.exe"));
    EXPECT_EQ(RunProgram({Program("DiskWarden"), "-e", "-n"}, true), 0);
    EXPECT_EQ(warden.wait(30), 0);
    EXPECT_EQ(SettingsKey().GetDword("Suspend Receive Operations"), 0u);
    EXPECT_NE(DiskLog().find("stopping from system event"), std::string::npos);
}

}  // namespace korvia::services::test
