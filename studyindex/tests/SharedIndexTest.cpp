// A shared PostgreSQL index an earlier build filled, as this build takes it over: its writers
// convert it before their first row, and rows this build wrote into it before then are not
// converted a second time.
#include <atomic>
#include <thread>

#include "IndexFixture.h"

using namespace korvia;
using namespace korvia::studyindex;
using namespace korvia::studyindex::test;

namespace {

// A name and a description beyond Latin-1, as UTF-8 bytes (ISO_IR 192).
const std::string kName = "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E";  // Yamada^Tarou in kanji
const std::string kDescription = "T\xC3\xAAte \xE2\x80\x93 sans";

class SharedIndex : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        std::string why;
        pg_ = PgServer::Start(why);
        if (!pg_) GTEST_SKIP() << "PostgreSQL cannot run here: " << why;
        index_ = std::make_unique<IndexRoot>(pg_->ConnectionString());
        toolkit_ = std::make_unique<Toolkit>();
        sitebase::odbc::Statement(*index_->db)
            .Execute("CREATE DATABASE earlier ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
        earlier_ = pg_->ConnectionString();
        earlier_.replace(earlier_.find("DATABASE=postgres"), 17, "DATABASE=earlier");
        // the earlier build: its schema, and patient P1's first study, through the client encoding UTF8
        sitebase::CDatabase old;
        ASSERT_TRUE(old.OpenEx(earlier_));
        sitebase::odbc::Statement s(old);
        s.Execute("SET client_encoding TO 'UTF8'");
        sitebase::odbc::ExecuteScript(old, SchemaScript(sitebase::odbc::Kind::PostgreSQL));
        s.Execute("DROP TABLE \"ImageHolder\"");
        s.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES ('P1', ?)", {kName});
        s.Execute(
            "INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"StudyDescription\") SELECT "
            "'1.2.826.0.1.3680043.9.1', 'P1', \"PatientUID\", ? FROM \"Patient\"",
            {kDescription});
        db_ = std::make_unique<sitebase::CDatabase>();
        ASSERT_TRUE(db_->OpenEx(earlier_));  // this build's: client encoding LATIN1
    }
    void TearDown() override {
        db_.reset();
        toolkit_.reset();
        index_.reset();
        pg_.reset();
    }
    // The returning patient's second study, as this build indexes it.
    fs::path ReturningPatientsFile() {
        Attributes image = Image("1", 2, 1, 1);
        image[0x00080005] = "ISO_IR 192";
        image[0x00100010] = kName;
        image[0x00100020] = "P1";
        image[0x00081030] = kDescription;
        fs::path file = index_->root.path() / "returning.dcm";
        MakeFile(file, image);
        return file;
    }
    // Every text of the index read back as this build reads it: the files' bytes.
    void ExpectOnePatientWithBothStudiesAsTheFilesHoldThem() {
        EXPECT_EQ(Count(*db_, "SELECT COUNT(*) FROM \"Patient\""), 1) << index_->DbLog();
        EXPECT_EQ(One(*db_, "SELECT \"PatientsName\" FROM \"Patient\""), kName);
        EXPECT_EQ(Count(*db_, "SELECT COUNT(DISTINCT \"PatientUID\") FROM \"Study\""), 1);
        for (const char* study : {"1.2.826.0.1.3680043.9.1", "1.2.826.0.1.3680043.9.2"})
            EXPECT_EQ(One(*db_, "SELECT \"StudyDescription\" FROM \"Study\" WHERE \"StudyInstanceUID\" = ?", {study}),
                      kDescription)
                << study;
    }

    std::unique_ptr<PgServer> pg_;
    std::unique_ptr<IndexRoot> index_;
    std::unique_ptr<Toolkit> toolkit_;
    std::unique_ptr<sitebase::CDatabase> db_;
    std::string earlier_;
};

// No set-up step ran (the receiver's unit starts before it): the first writer converts the
// index, then indexes the returning patient into that patient's row.
TEST_F(SharedIndex, AWriterConvertsTheEarlierIndexBeforeItsFirstRow) {
    {
        DatabaseUpdater updater(index_->context, earlier_);
        ASSERT_TRUE(updater.UpdateDatabase(ReturningPatientsFile().string(), toolkit_->app, false)) << index_->DbLog();
    }
    ExpectOnePatientWithBothStudiesAsTheFilesHoldThem();
    EXPECT_EQ(Count(*db_, "SELECT COUNT(*) FROM \"ImageHolder\""), 1);
}

// Rows an earlier writer of this build put into the unconverted index are bytes already: the
// conversion leaves them, merges the patient's two rows into one, and running it again changes
// nothing.
TEST_F(SharedIndex, TheConversionMergesAReturningPatientAndLeavesThisBuildsRows) {
    sitebase::odbc::Statement s(*db_);
    s.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES ('P1', ?)", {kName});
    s.Execute(
        "INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"StudyDescription\") SELECT "
        "'1.2.826.0.1.3680043.9.2', 'P1', MAX(\"PatientUID\"), ? FROM \"Patient\"",
        {kDescription});
    s.Execute(
        "INSERT INTO \"Series\" (\"SeriesInstanceUID\", \"ReferencedStudyComponent\", \"SeriesDescription\") VALUES "
        "('1.2.826.0.1.3680043.9.2.1', '1.2.826.0.1.3680043.9.2', ?)",
        {kDescription});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(EnsureStudyIndexSchema(*db_)) << index_->DbLog();
        ExpectOnePatientWithBothStudiesAsTheFilesHoldThem();
        EXPECT_EQ(One(*db_, "SELECT \"SeriesDescription\" FROM \"Series\""), kDescription);
    }
    EXPECT_NE(index_->DbLog().find("1 patients received again meanwhile merged"), std::string::npos) << index_->DbLog();
}

// A station still on the earlier build writes after the index was converted: the set-up step,
// run again, converts the rows it can tell (texts beyond Latin-1, which this build never writes),
// and the rows this build wrote stay as they are.
TEST_F(SharedIndex, TheSetUpStepRunAgainConvertsRowsAnEarlierBuildWroteAfterTheConversion) {
    ASSERT_TRUE(EnsureStudyIndexSchema(*db_)) << index_->DbLog();
    {
        DatabaseUpdater updater(index_->context, earlier_);
        ASSERT_TRUE(updater.UpdateDatabase(ReturningPatientsFile().string(), toolkit_->app, false)) << index_->DbLog();
    }
    sitebase::CDatabase old;
    ASSERT_TRUE(old.OpenEx(earlier_));
    sitebase::odbc::Statement s(old);
    s.Execute("SET client_encoding TO 'UTF8'");
    s.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES ('P3', ?)", {kName});
    EXPECT_THROW(One(*db_, "SELECT \"PatientsName\" FROM \"Patient\" WHERE \"PatientID\" = 'P3'"),
                 sitebase::CDBException)
        << "this build cannot read it yet";
    ASSERT_TRUE(EnsureConvertedIndex(*db_) && ConvertLateTexts(*db_)) << index_->DbLog();
    EXPECT_EQ(One(*db_, "SELECT \"PatientsName\" FROM \"Patient\" WHERE \"PatientID\" = 'P3'"), kName);
    EXPECT_EQ(One(*db_, "SELECT \"PatientsName\" FROM \"Patient\" WHERE \"PatientID\" = 'P1'"), kName);
    EXPECT_EQ(One(*db_, "SELECT \"StudyDescription\" FROM \"Study\" WHERE \"StudyInstanceUID\" = "
                        "'1.2.826.0.1.3680043.9.2'"),
              kDescription);
}

// A conversion that fails changes nothing: the index is still opened and read as it is, the log
// says what to do, and no writer of this build writes into it until it is converted.
TEST_F(SharedIndex, AFailedConversionLeavesTheIndexUsableAndNothingWrittenIntoIt) {
    sitebase::odbc::Statement(*db_).Execute(
        "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RAISE EXCEPTION ''no room left''; END'");
    sitebase::odbc::Statement(*db_).Execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON \"Study\" FOR EACH ROW EXECUTE FUNCTION refuse()");
    EXPECT_TRUE(EnsureStudyIndexSchema(*db_)) << index_->DbLog();
    EXPECT_FALSE(EnsureConvertedIndex(*db_));
    EXPECT_NE(index_->DbLog().find("could not be converted to their bytes (nothing of it was changed)"), std::string::npos)
        << index_->DbLog();
    EXPECT_NE(index_->DbLog().find("run korvia-index-setup again"), std::string::npos);
    EXPECT_THROW((DatabaseUpdater{index_->context, earlier_}), DatabaseError);
    EXPECT_EQ(Count(*db_, "SELECT COUNT(*) FROM \"Study\""), 1);
    EXPECT_EQ(Count(*db_, "SELECT COUNT(*) FROM \"Patient\" WHERE char_length(\"PatientsName\") = 5"), 1)
        << "the earlier name is as it was";
    sitebase::odbc::Statement(*db_).Execute("DROP TRIGGER refuse ON \"Study\"");
    {
        DatabaseUpdater updater(index_->context, earlier_);
        ASSERT_TRUE(updater.UpdateDatabase(ReturningPatientsFile().string(), toolkit_->app, false)) << index_->DbLog();
    }
    ExpectOnePatientWithBothStudiesAsTheFilesHoldThem();
}

// Stations starting at once on an index that predates the holder table: one makes it, the others
// find it made, and none logs that it could not be made.
TEST_F(SharedIndex, SetUpStepsAtOnceMakeTheHolderTableOnceWithoutAFalseFailure) {
    std::vector<std::thread> stations;
    std::atomic<int> ready{0}, made{0};
    for (int i = 0; i < 6; ++i)
        stations.emplace_back([&] {
            sitebase::CDatabase own;
            if (!own.OpenEx(earlier_)) return;
            ++ready;
            while (ready < 6) std::this_thread::yield();
            if (EnsureStudyIndexSchema(own) && EnsureHolderTable(own)) ++made;
        });
    for (auto& station : stations) station.join();
    EXPECT_EQ(made, 6);
    EXPECT_EQ(index_->DbLog().find("could not be made"), std::string::npos) << index_->DbLog();
    EXPECT_EQ(index_->DbLog().find("could not be"), std::string::npos) << index_->DbLog();
}

}  // namespace
