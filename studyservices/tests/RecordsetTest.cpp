// The recordsets over the study index: reading, adding, editing and deleting rows, the query
// sets, and writes while another connection holds the SQLite database locked.
#include <thread>

#include "IndexFixture.h"
#include "korvia/studyservices/StudyIndexSets.h"

using namespace korvia;
using namespace korvia::studyservices;
using namespace korvia::studyindex::test;
using sitebase::odbc::Statement;

namespace {

// Each test of this fixture runs once per database kind, with the kind's name as its parameter.
// The SQLite check comes first for both kinds, so without that driver the PostgreSQL run is
// skipped too. For SQLite the connection text stays empty when it reaches IndexRoot.
class Recordsets : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        std::string connection;
        if (GetParam() == "PostgreSQL") {
            std::string why;
            pg_ = PgServer::Start(why);
            if (!pg_) GTEST_SKIP() << "PostgreSQL cannot run here: " << why;
            connection = pg_->ConnectionString();
        }
        index_ = std::make_unique<IndexRoot>(connection);
    }
    void TearDown() override {
        // The index holds a connection to the server, so it goes first and the server after it.
        // GoogleTest calls this after a skipped SetUp as well; the pointers are then null and
        // resetting them does nothing.
        index_.reset();
        pg_.reset();
    }
    std::unique_ptr<PgServer> pg_;
    // The values in p are bound to the ? marks in their order, which is how the tests pass the
    // 3000-character texts.
    void Exec(const std::string& sql, const std::vector<sitebase::odbc::Value>& p = {}) {
        Statement(*index_->db).Execute(sql, p);
    }
    std::unique_ptr<IndexRoot> index_;
};

TEST_P(Recordsets, SetsReadAddEditAndDeleteTheirRows) {
    CPresetsSet presets;  // no database object: the set connects with the site's text
    ASSERT_TRUE(presets.Open(CRecordset::forwardOnly)) << presets.GetLastError();
    EXPECT_TRUE(presets.IsEOF());
    // Each round is one insert: AddNew begins the row, the members carry its values, and Update
    // sends it. The same set object serves all three.
    for (int i = 1; i <= 3; ++i) {
        presets.AddNew();
        presets.m_Preset = "Lung" + std::to_string(i);
        presets.m_Modality = "CT";
        presets.m_Window = 1500;
        presets.m_Level = -600;
        EXPECT_TRUE(presets.Update()) << presets.GetLastError();
    }
    // The test never assigns PresetID, so a count of 3 shows that each row was given a positive
    // key on insert.
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Presets\" WHERE \"PresetID\" > 0"), 3);

    CPresetsSet again(index_->db.get());
    // The filter takes column names in square brackets and a ? for each entry of
    // m_filterParameters. The same text has to work on both database kinds.
    again.m_strFilter = "[Preset] = ?";
    again.m_filterParameters = {std::string("Lung2")};
    ASSERT_TRUE(again.Open());
    ASSERT_FALSE(again.IsEOF());
    EXPECT_EQ(again.m_Window, 1500);
    again.Edit();
    EXPECT_TRUE(again.Update()) << "an edit without changes sends nothing and succeeds";
    again.Edit();
    again.m_Window = 400;
    EXPECT_TRUE(again.Update());
    EXPECT_EQ(One(*index_->db, "SELECT \"Window\" FROM \"Presets\" WHERE \"Preset\" = 'Lung2'"), "400");

    // A row that another program removed in between: the update writes nothing and says so.
    again.Edit();
    // The edit is begun before the row is deleted, so Update has a change to send but no row left
    // to match. It must return false rather than report a write that reached nothing.
    again.m_Window = 1;
    Exec("DELETE FROM \"Presets\" WHERE \"Preset\" = 'Lung2'");
    EXPECT_FALSE(again.Update());

    CPresetsSet all(index_->db.get());
    // With Lung2 gone the sorted rows are Lung1 and Lung3, so one MoveNext lands on Lung3. Without
    // the sort the row order would be up to the database.
    all.m_strSort = "[Preset] ASC";
    ASSERT_TRUE(all.Open());
    ASSERT_EQ(all.GetRecordCount(), 2);
    all.MoveNext();
    EXPECT_EQ(all.m_Preset, "Lung3");
    all.Delete();
    EXPECT_TRUE(all.IsDeleted());
    // If this second call reached the table, it could take another row with it; the count of 1 and
    // the name Lung1 below rule that out.
    all.Delete();  // on a deleted row: nothing
    EXPECT_TRUE(all.Update()) << "on a deleted row: nothing to send";
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Presets\""), 1);
    EXPECT_EQ(One(*index_->db, "SELECT \"Preset\" FROM \"Presets\""), "Lung1");
}

TEST_P(Recordsets, QuerySetsJoinTheirTablesAndKeepTheirWidths) {
    // 3000 characters is well past the 255 that CPatientSet returns below, so a text cut short by
    // a query set would show in its size.
    std::string history(3000, 'h');
    Exec("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\", \"PatientComments\") VALUES ('P1', 'Doe', ?)", {history});
    // Count hands back the first column as a number, so here it reads the key that the database
    // gave the only patient.
    std::int64_t uid = Count(*index_->db, "SELECT \"PatientUID\" FROM \"Patient\"");
    Exec("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientUID\", \"PatientID\", \"Status\", \"AdditionalPatientsHistory\") "
         "VALUES ('1.2.1', ?, 'P1', '2NEW', ?)", {uid, history});
    // No patient has the key 999, so the join in CStudyQuerySet finds no partner for this study
    // and lists one row, not two.
    Exec("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientUID\", \"PatientID\") VALUES ('1.2.2', 999, 'gone')");
    Exec("INSERT INTO \"Series\" (\"SeriesInstanceUID\", \"ReferencedStudyComponent\", \"SeriesNumber\") VALUES ('1.2.1.1', '1.2.1', '3')");
    for (const char* sop : {"1.2.1.1.1", "1.2.1.1.2"}) {
        Exec("INSERT INTO \"Image\" (\"SOPInstanceUID\", \"SeriesInstanceUID\", \"StudyInstanceUID\") VALUES (?, '1.2.1.1', '1.2.1')",
             {std::string(sop)});
    }

    CStudyQuerySet studies(index_->db.get());
    ASSERT_TRUE(studies.Open()) << studies.GetLastError();
    ASSERT_EQ(studies.GetRecordCount(), 1) << "a study without its patient row is not listed";
    EXPECT_EQ(studies.m_StudyInstanceUID, "1.2.1");
    EXPECT_EQ(studies.m_PatientsName, "Doe");
    EXPECT_EQ(studies.m_Patient_PatientUID, uid);
    EXPECT_EQ(studies.m_PatientComments.size(), 3000u);
    EXPECT_EQ(studies.m_AdditionalPatientsHistory.size(), 3000u);
    EXPECT_EQ(studies.m_tagMap.at("PatientID"), 0x00100020u);

    CPatientSet patients(index_->db.get());
    ASSERT_TRUE(patients.Open());
    // The plain table set cuts the same 3000-character text to 255, while the query set above
    // returned it whole.
    EXPECT_EQ(patients.m_PatientComments.size(), 255u);

    CSeriesQuerySet series(index_->db.get());
    EXPECT_EQ(series.m_NumImages, -1);
    // A caller may pass its own SELECT. The computed NumImages column fills m_NumImages, which
    // stays -1 until a row with that column is read; the two images inserted above make it 2.
    ASSERT_TRUE(series.Open(CRecordset::forwardOnly,
                            "SELECT [Series].*, (SELECT COUNT(*) FROM [Image] WHERE [Image].SeriesInstanceUID = "
                            "[Series].SeriesInstanceUID) AS NumImages FROM [Series]"))
        << series.GetLastError();
    EXPECT_EQ(series.m_NumImages, 2);
    EXPECT_EQ(series.m_SeriesNumber, "3");
    EXPECT_EQ(series.m_ReferencedStudyComponent, "1.2.1");

    CImageSet bad(index_->db.get());
    // A failed Open returns false and does not throw. The log line carries the class name and the
    // open type, here the one used when Open gets no argument.
    bad.m_strFilter = "[NoSuchColumn] = 1";
    EXPECT_FALSE(bad.Open());
    std::string log = index_->DbLog();
    EXPECT_NE(log.find("ERROR [CImageSet] "), std::string::npos) << log;
    EXPECT_NE(log.find("\"dynaset\""), std::string::npos) << log;
}

// Another connection holds the database locked for writing until `release` is set.
class Locker {
public:
    explicit Locker(const std::string& connection) {
        db_.OpenEx(connection + ";Timeout=10");
        // EXCLUSIVE takes the lock at once, not at the first write, so the database is locked when
        // the constructor returns.
        Statement(db_).Execute("BEGIN EXCLUSIVE");
    }
    void Release() {
        // The flag makes a second call harmless: after an explicit Release the destructor sends no
        // second COMMIT, which would fail with no transaction open.
        if (locked_) Statement(db_).Execute("COMMIT");
        locked_ = false;
    }
    ~Locker() { Release(); }

private:
    sitebase::CDatabase db_;
    bool locked_ = true;
};

INSTANTIATE_TEST_SUITE_P(Kinds, Recordsets, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

class LockedRecordsets : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        index_ = std::make_unique<IndexRoot>();
    }
    void Exec(const std::string& sql) { Statement(*index_->db).Execute(sql); }
    std::unique_ptr<IndexRoot> index_;
};

TEST_F(LockedRecordsets, WritesUnderALockedDatabaseRetryAndSucceedOrFailCleanly) {
    Exec("INSERT INTO \"Login\" (\"Description\") VALUES ('a'), ('b'), ('c')");
    // The set's connection waits at most 10 ms for a lock, so the lock shows as SQLITE_BUSY.
    sitebase::CDatabase quick;
    ASSERT_TRUE(quick.OpenEx(index_->connection + ";Timeout=10"));
    // The set works through a pointer to quick, so quick is declared first and outlives it.
    CLoginSet logins(&quick);
    logins.m_strSort = "[Index] ASC";
    ASSERT_TRUE(logins.Open());
    logins.MoveNext();
    ASSERT_EQ(logins.m_Description, "b");

    {
        // The retry count is static and so applies to every set. The lock lasts for this whole
        // block, so a small count lets the writes give up soon.
        CBasicRecordset::SetRetries(3);
        Locker lock(index_->connection);
        logins.Edit();
        logins.m_Description = "B";
        EXPECT_FALSE(logins.Update()) << "every attempt met the lock";
        EXPECT_NE(logins.GetLastError().find("locked"), std::string::npos) << logins.GetLastError();
        logins.Delete();
        EXPECT_FALSE(logins.IsDeleted());
        EXPECT_NE(index_->DbLog().find("ERROR [Login] "), std::string::npos);
    }
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Login\""), 3);

    // A hundred attempts, each waiting up to 10 ms for the lock, can last about a second, well
    // beyond the 150 ms for which it is held.
    CBasicRecordset::SetRetries(100);
    for (bool remove : {false, true}) {
        auto lock = std::make_unique<Locker>(index_->connection);
        // The lock goes away while the set is retrying.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            lock->Release();
        });
        if (remove) {
            logins.Delete();
            EXPECT_TRUE(logins.IsDeleted());
        } else {
            logins.Edit();
            logins.m_Description = "B";
            EXPECT_TRUE(logins.Update()) << logins.GetLastError();
        }
        // The thread uses lock by reference, so it must end before the round destroys it. The join
        // also orders the two threads' access to the locker's plain bool.
        release.join();
    }
    // The retried delete removed the row it was asked to remove, not the first of the set.
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Login\" WHERE \"Description\" IN ('a', 'c')"), 2);
    EXPECT_EQ(Count(*index_->db, "SELECT COUNT(*) FROM \"Login\""), 2);
}

}  // namespace
