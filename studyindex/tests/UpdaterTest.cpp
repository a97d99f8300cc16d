// The updater on both database kinds: a table of storing steps with the rows and flags each one
// leaves, patients without IDs or with unusual names, kept study states, maintenance.
#include <optional>

#include "IndexFixture.h"
#include "korvia/studyindex/DICOMFileImporter.h"
#include "kvdkt/kvdkt.h"

using namespace korvia;
using namespace korvia::studyindex;
using namespace korvia::studyindex::test;

namespace {

// Runs each TEST_P body once per database kind, on an index made anew for that test. The parameter
// is the kind's name; for any name but PostgreSQL the connection text stays empty, and IndexRoot
// then settles what the tests find in index_->connection.
class Updater : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // The SQLite driver is asked for in the PostgreSQL run too. A skip here leaves SetUp at
        // once and the test body does not run, but TearDown still does, so it has to cope with
        // members that were never filled.
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        std::string connection;
        if (GetParam() == "PostgreSQL") {
            std::string why;
            pg_ = PgServer::Start(why);
            if (!pg_) GTEST_SKIP() << "PostgreSQL cannot run here: " << why;
            connection = pg_->ConnectionString();
        }
        index_ = std::make_unique<IndexRoot>(connection);
        toolkit_ = std::make_unique<Toolkit>();
    }
    void TearDown() override {
        // Undone in the reverse of SetUp: the index holds a connection to the server, so it goes
        // before pg_ does.
        toolkit_.reset();
        index_.reset();
        pg_.reset();
    }
    // Stores one file made from the attributes; the new-rows flags.
    int Store(DatabaseUpdater& updater, const Attributes& attributes, bool update = false) {
        // The counter gives every stored file a path of its own. Storing the same attributes twice
        // therefore brings the same UIDs under a second path, and what counts as known is decided
        // by the UIDs.
        fs::path file = index_->root.path() / ("in" + std::to_string(++files_) + ".dcm");
        MakeFile(file, attributes);
        // A failed store does not end the test here: it is recorded with the index's log, and the
        // flags are still returned for the caller to compare.
        EXPECT_TRUE(updater.UpdateDatabase(file.string(), toolkit_->app, update)) << index_->DbLog();
        return updater.NewRows();
    }
    // The table name is pasted into the statement between quotes, so pass table names written in
    // the tests, not values.
    std::int64_t Rows(const char* table) { return Count(*index_->db, std::string("SELECT COUNT(*) FROM \"") + table + "\""); }

    std::unique_ptr<PgServer> pg_;
    std::unique_ptr<IndexRoot> index_;
    std::unique_ptr<Toolkit> toolkit_;
    int files_ = 0;
};

TEST_P(Updater, EachStoringStepWritesItsRowsAndFlags) {
    DatabaseUpdater updater(index_->context, index_->connection);
    EXPECT_EQ(updater.Kind(), GetParam() == "PostgreSQL" ? sitebase::odbc::Kind::PostgreSQL : sitebase::odbc::Kind::SQLite);
    // The four counts are totals after the step, not what it added, so the steps build on each
    // other and cannot be reordered alone. The flags add up: 1 for a new image, 2 for a new
    // series, 4 for a new study. A new series of a known study gives 1 + 2 = 3. A new patient has
    // no flag of its own: the last two steps both give 7, though just one of them adds a patient.
    struct Step {
        const char* what;
        Attributes file;
        int flags;
        std::int64_t patients, studies, series, images;
    } steps[] = {
        {"new study", Image("1", 1, 1, 1), 7, 1, 1, 1, 1},
        {"new image of a known series", Image("1", 1, 1, 2), 1, 1, 1, 1, 2},
        {"new series of a known study", Image("1", 1, 2, 1), 3, 1, 1, 2, 3},
        {"the same image again", Image("1", 1, 1, 2), 0, 1, 1, 2, 3},
        {"second study of the same patient", Image("1", 2, 1, 1), 7, 1, 2, 3, 4},
        {"another patient", Image("2", 3, 1, 1), 7, 2, 3, 4, 5},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(Store(updater, step.file), step.flags) << step.what;
        // A new study brings a new series and image with it, so in these steps 7 is the one value
        // that has the study flag.
        EXPECT_EQ(updater.DoesAddNewStudy(), step.flags == 7) << step.what;
        EXPECT_EQ(Rows("Patient"), step.patients) << step.what;
        EXPECT_EQ(Rows("Study"), step.studies) << step.what;
        EXPECT_EQ(Rows("Series"), step.series) << step.what;
        EXPECT_EQ(Rows("Image"), step.images) << step.what;
    }
    auto& db = *index_->db;
    const std::string study1 = "1.2.826.0.1.3680043.9.1";
    EXPECT_EQ(One(db, "SELECT \"Status\" FROM \"Study\" WHERE \"StudyInstanceUID\" = ?", {study1}), "2NEW");
    // The value depends on the day the test runs, so its length is compared and not its text.
    EXPECT_EQ(One(db, "SELECT \"AccessDate\" FROM \"Study\" WHERE \"StudyInstanceUID\" = ?", {study1}).size(), 8u);
    EXPECT_EQ(One(db, "SELECT \"ReadStatus\" FROM \"Study\" WHERE \"StudyInstanceUID\" = ?", {study1}), "<null>");
    // Study rows hang on the patient through PatientUID, the index's own key, and not through the
    // Patient ID. Both studies of P1 must lead to the one row: the first step made it and the
    // fifth found it again.
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Study\" s JOIN \"Patient\" p ON s.\"PatientUID\" = p.\"PatientUID\" "
                        "WHERE p.\"PatientID\" = 'P1'"), 2);
    // A series row names its study in ReferencedStudyComponent, which holds the Study Instance
    // UID.
    EXPECT_EQ(One(db, "SELECT \"ReferencedStudyComponent\" FROM \"Series\" WHERE \"SeriesInstanceUID\" = ?", {study1 + ".2"}), study1);
    EXPECT_EQ(One(db, "SELECT \"Rows\" FROM \"Image\" WHERE \"SOPInstanceUID\" = ?", {study1 + ".1.1"}), "4");
    EXPECT_EQ(One(db, "SELECT \"TransferSyntax\" FROM \"Image\" WHERE \"SOPInstanceUID\" = ?", {study1 + ".1.1"}),
              "1.2.840.10008.1.2.1");
}

// A study whose image names no character set keeps that as an empty set, told from a study
// indexed before the index kept sets (NULL); a later image naming none leaves a set it named.
TEST_P(Updater, AStudyWhoseImagesNameNoCharacterSetIsToldFromOneIndexedBeforeSetsWereKept) {
    DatabaseUpdater updater(index_->context, index_->connection);
    auto& db = *index_->db;
    Store(updater, Image("1", 1, 1, 1));
    Attributes latin = Image("2", 2, 1, 1);
    latin[0x00080005] = "ISO_IR 100";
    Store(updater, latin);
    // This second image of study 2 names no set. If its empty value were written over the row, the
    // check below would find an empty text in place of ISO_IR 100.
    Store(updater, Image("2", 2, 1, 2));
    auto set = [&](const char* study) {
        return One(db, "SELECT \"SpecificCharacterSet\" FROM \"Study\" WHERE \"StudyInstanceUID\" = ?",
                   {std::string("1.2.826.0.1.3680043.9.") + study});
    };
    // The comparison is with an empty text, which One keeps apart from NULL: a NULL would come
    // back as the marker that the ReadStatus check of the first test expects.
    EXPECT_EQ(set("1"), "");
    EXPECT_EQ(set("2"), "ISO_IR 100");
}

TEST_P(Updater, PatientsWithoutIDsOrWithUnusualNamesAreStoredAndFoundAgain) {
    DatabaseUpdater updater(index_->context, index_->connection);
    auto& db = *index_->db;
    Attributes noId = Image("x", 5, 1, 1);
    noId[0x00100020] = "";
    noId[0x00100010] = "<absent>";
    EXPECT_EQ(Store(updater, noId), 7);
    EXPECT_EQ(One(db, "SELECT \"PatientID\" FROM \"Patient\""), "U.2.826.0.1.3680043.9.5");
    EXPECT_EQ(One(db, "SELECT \"PatientsName\" FROM \"Patient\""), "UNKNOWN");
    EXPECT_EQ(One(db, "SELECT \"PatientID\" FROM \"Study\""), "U.2.826.0.1.3680043.9.5");

    // The names hold what breaks a statement put together from text: a quote, letters of two bytes
    // in UTF-8, SQL that would end a literal, and the LIKE wildcards % and _. Each must come back
    // as it was stored.
    struct Case {
        const char* name;
        int study;
    } names[] = {{"O'Brien^Pat", 6}, {"M\xC3\xBCller^J\xC3\xBCrgen", 7}, {"'; DROP TABLE \"Patient\"; --", 8}, {"100%_^x", 9}};
    for (const Case& c : names) {
        Attributes file = Image("n", c.study, 1, 1);
        file[0x00080005] = "ISO_IR 192";
        file[0x00100010] = c.name;
        EXPECT_EQ(Store(updater, file), 7) << c.name;
        // The same name under another study number, 6 and then 106, so the second store has to
        // find the patient's row by its values. A name that did not match itself would leave two
        // patient rows with one study each.
        Attributes again = Image("n", c.study + 100, 1, 1);
        again[0x00080005] = "ISO_IR 192";
        again[0x00100010] = c.name;
        EXPECT_EQ(Store(updater, again), 7) << c.name;
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Patient\" WHERE \"PatientsName\" = ?", {std::string(c.name)}), 1) << c.name;
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Study\" s JOIN \"Patient\" p ON s.\"PatientUID\" = p.\"PatientUID\" "
                            "WHERE p.\"PatientsName\" = ?", {std::string(c.name)}), 2) << c.name;
    }
    // One patient without an ID and four named ones. The four are made with the same first
    // argument to Image, so it is their names that keep them apart.
    EXPECT_EQ(Rows("Patient"), 5);

    // Neither a Patient ID nor a Study Instance UID: refused at the patient, reported to the caller.
    Attributes neither = Image("z", 20, 1, 1);
    neither[0x00100020] = "";
    neither[0x0020000D] = "<absent>";
    fs::path file = index_->root.path() / "neither.dcm";
    MakeFile(file, neither);
    EXPECT_FALSE(updater.UpdateDatabase(file.string(), toolkit_->app, false));
    EXPECT_NE(index_->DbLog().find("E_FAIL"), std::string::npos);
    EXPECT_EQ(Rows("Patient"), 5);
}

// Files handed over together (in one transaction): each gets its own outcome and
// flags, and one that is refused or cannot be read leaves the others' rows.
TEST_P(Updater, FilesGivenTogetherEachGetTheirOwnOutcome) {
    DatabaseUpdater updater(index_->context, index_->connection);
    Attributes neither = Image("t", 30, 1, 1);
    neither[0x00100020] = "";
    neither[0x0020000D] = "<absent>";
    // The flags depend on the files before in the same batch. The third file gives 1 because the
    // first one's study and series are already there, although the second was refused in between.
    struct Case {
        const char* what;
        std::optional<Attributes> file;  // none: the path does not exist
        bool indexed;
        int flags;
    } cases[] = {
        {"new study", Image("t", 31, 1, 1), true, 7},
        {"refused at the patient", neither, false, 0},
        {"next image of the series", Image("t", 31, 1, 2), true, 1},
        {"no such file", std::nullopt, false, 0},
        {"new series of the study", Image("t", 31, 2, 1), true, 3},
        {"the first image again", Image("t", 31, 1, 1), true, 0},
    };
    std::vector<DatabaseUpdater::StoredFile> files;
    for (const Case& c : cases) {
        fs::path path = index_->root.path() / ("together" + std::to_string(files.size()) + ".dcm");
        if (c.file) MakeFile(path, *c.file);
        // The -1 says that no object has been loaded for the file, so the updater reads it from
        // the path. The path is handed over even where no file was made, which is the case of the
        // missing file.
        files.push_back({-1, path.string()});
    }
    updater.UpdateDatabase(files, toolkit_->app, false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].indexed, cases[i].indexed) << cases[i].what << index_->DbLog();
        EXPECT_EQ(files[i].newRows, cases[i].flags) << cases[i].what;
    }
    // the refused file's image and series, made before its patient, are taken back
    EXPECT_EQ(Rows("Image"), 3);
    // Series 1 and 2 of study 31. A third row here would be the one left behind by the refused
    // file.
    EXPECT_EQ(Rows("Series"), 2);
    EXPECT_EQ(Rows("Study"), 1);
    EXPECT_EQ(Rows("Patient"), 1);
}

// A value the server itself refuses (one a check of the site's forbids) comes after the file's
// image and series rows: they are taken back, in a batch and in the caller's own transaction,
// the files beside it keep theirs, and the refused statement serves the files after it.
TEST_P(Updater, AFileTheServerRefusesMidwayTakesBackOnlyItsOwnRows) {
    if (GetParam() != "PostgreSQL") GTEST_SKIP() << "SQLite has no such checks here";
    DatabaseUpdater updater(index_->context, index_->connection);
    auto& db = *index_->db;
    // The check sits on the patient table because that row is written after the file's image and
    // series rows, so the refusal finds rows that have to be undone.
    sitebase::odbc::Statement(db).Execute(
        "ALTER TABLE \"Patient\" ADD CONSTRAINT \"refused\" CHECK (\"PatientsName\" <> 'Refused^J')");
    auto refused = [](int study) {
        Attributes a = Image("L", study, 1, 1);
        a[0x00100010] = "Refused^J";
        return a;
    };
    auto file = [&](const Attributes& attributes) {
        fs::path path = index_->root.path() / ("mid" + std::to_string(++files_) + ".dcm");
        MakeFile(path, attributes);
        return path.string();
    };
    // The refused file stands between two good ones of one series. In PostgreSQL a failed
    // statement spoils its whole transaction until a rollback, at least to a savepoint, so the
    // third file is indexed only if the refusal was undone on its own.
    std::vector<DatabaseUpdater::StoredFile> files{{-1, file(Image("m", 50, 1, 1))}, {-1, file(refused(51))},
                                                   {-1, file(Image("m", 50, 1, 2))}};
    updater.UpdateDatabase(files, toolkit_->app, false);
    EXPECT_TRUE(files[0].indexed);
    EXPECT_FALSE(files[1].indexed);
    EXPECT_TRUE(files[2].indexed) << index_->DbLog();
    EXPECT_EQ(Rows("Image"), 2);
    EXPECT_EQ(Rows("Series"), 1);

    // After a refusal the same statement serves the next file (a new patient here) again.
    sitebase::odbc::Begin(updater.Connection());
    EXPECT_FALSE(updater.UpdateDatabase(file(refused(52)), toolkit_->app, false));
    EXPECT_TRUE(updater.UpdateDatabase(file(Image("n", 53, 1, 1)), toolkit_->app, false)) << index_->DbLog();
    sitebase::odbc::Commit(updater.Connection());
    // The same pair again with no transaction of the caller's open.
    EXPECT_FALSE(updater.UpdateDatabase(file(refused(54)), toolkit_->app, false));
    EXPECT_TRUE(updater.UpdateDatabase(file(Image("o", 55, 1, 1)), toolkit_->app, false)) << index_->DbLog();
    // Two images of study 50 and one each of 53 and 55 make 4, in 3 series, for the patients made
    // from m, n and o. None of the refused studies 51, 52 and 54 adds a row.
    EXPECT_EQ(Rows("Image"), 4);
    EXPECT_EQ(Rows("Series"), 3);
    EXPECT_EQ(Rows("Patient"), 3);
    // In LIKE the underscore stands for exactly one character, so the pattern takes studies 50 to
    // 59. Finding 4, as many as there are image rows, shows that each of them carries its study's
    // UID.
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Image\" WHERE \"StudyInstanceUID\" LIKE '%.5_'"), 4);
}

// A caller that keeps its objects frees them itself: they are still whole after their rows are
// written, alone and together.
TEST_P(Updater, KeptObjectsAreLeftToTheCaller) {
    DatabaseUpdater updater(index_->context, index_->connection);
    // The study number is 40 + count, 41 and then 43, so the two rounds share no rows and leave 1
    // + 3 = 4 images.
    for (int count : {1, 3}) {
        std::vector<DatabaseUpdater::StoredFile> files;
        for (int i = 1; i <= count; ++i) {
            fs::path path = index_->root.path() / ("kept" + std::to_string(count) + std::to_string(i) + ".dcm");
            Attributes image = Image("k", 40 + count, 1, i);
            MakeFile(path, image);
            // Here the entry brings a loaded object in place of -1, and the last field, true,
            // tells the updater to leave that object to the caller.
            files.push_back({MakeObject(path, image), path.string(), true});
        }
        updater.UpdateDatabase(files, toolkit_->app, false);
        // Taken by reference, since freeing goes through the address of the entry's own fileID.
        for (DatabaseUpdater::StoredFile& f : files) {
            EXPECT_TRUE(f.indexed) << f.path;
            char sop[65] = {};
            // Reading the SOP Instance UID and then freeing the object both succeed only while the
            // object still exists. The buffer holds the 64 characters a UID may have and the
            // ending zero.
            EXPECT_EQ(DK_Get_Value_To_String(f.fileID, 0x00080018, sizeof sop, sop), DK_NORMAL_COMPLETION) << f.path;
            EXPECT_EQ(DK_Free_File(&f.fileID), DK_NORMAL_COMPLETION) << f.path;
        }
    }
    EXPECT_EQ(Rows("Image"), 4);
}

TEST_P(Updater, PellanMatchesCleanedPatientIDsByPrefix) {
    SetNumber("Pellan", 1);
    DatabaseUpdater updater(index_->context, index_->connection);
    Attributes first = Image("1", 1, 1, 1);
    first[0x00100020] = "12345X";
    Store(updater, first);
    for (const char* id : {"12345", "12345Y"}) {
        // For the five-character ID, id[5] is the ending zero, which picks study 2; for 12345Y it
        // is the Y, which picks study 3. Each ID thus brings a new study and the flags 7, while
        // the patient stays the one stored as 12345X.
        Attributes file = Image("1", id[5] ? 3 : 2, 1, 1);
        file[0x00100020] = id;
        EXPECT_EQ(Store(updater, file), 7) << id;
    }
    EXPECT_EQ(Rows("Patient"), 1);
    Attributes wild = Image("1", 4, 1, 1);
    wild[0x00100020] = "1%";  // a LIKE wildcard in the ID matches only itself
    Store(updater, wild);
    // Taken as a pattern, 1% would match 12345X and the count would stay at 1.
    EXPECT_EQ(Rows("Patient"), 2);
}

TEST_P(Updater, ARestoredImageKeepsAViewedOrLockedStudyState) {
    DatabaseUpdater updater(index_->context, index_->connection);
    auto& db = *index_->db;
    Store(updater, Image("1", 1, 1, 1));
    sitebase::odbc::Statement statement(db);
    for (const char* status : {"1VIEWED", "3LOCKED"}) {
        // No WHERE is needed, as the index holds a single study.
        statement.Execute("UPDATE \"Study\" SET \"Status\" = ?", {std::string(status)});
        // The image is known, so the flags are 0, but update is true and lets the study row be
        // written again. That is the write which must leave these two states alone.
        EXPECT_EQ(Store(updater, Image("1", 1, 1, 1), true), 0);
        EXPECT_EQ(One(db, "SELECT \"Status\" FROM \"Study\""), status);
    }
    // Any state but those two is not protected: this one goes back to 2NEW when the image is
    // stored again.
    statement.Execute("UPDATE \"Study\" SET \"Status\" = 'OTHER'");
    Store(updater, Image("1", 1, 1, 1), true);
    EXPECT_EQ(One(db, "SELECT \"Status\" FROM \"Study\""), "2NEW");
    EXPECT_EQ(Rows("Study"), 1);
}

TEST_P(Updater, AnotherImageOfASeriesRewritesTheSeriesRowOnlyWhenAValueChanged) {
    DatabaseUpdater updater(index_->context, index_->connection);
    auto& db = *index_->db;
    auto image = [](int number, const char* description) {
        Attributes a = Image("1", 1, 1, number);
        a[0x0008103E] = description;
        return a;
    };
    Store(updater, image(1, "AXIAL"));
    bool counted = GetParam() == "SQLite";  // a trigger shows each write of the row
    sitebase::odbc::Statement statement(db);
    if (counted) {
        statement.Execute("CREATE TABLE \"Writes\" (\"n\" INTEGER)");
        // Made after the first image is stored, so that store is not counted. An SQLite update
        // trigger fires even when the new values equal the old ones, so a count of 0 means the row
        // was not written at all, not just that it looks the same.
        statement.Execute("CREATE TRIGGER \"SeriesWritten\" AFTER UPDATE ON \"Series\" BEGIN "
                          "INSERT INTO \"Writes\" VALUES (1); END");
    }
    EXPECT_EQ(Store(updater, image(2, "AXIAL"), true), 1);
    if (counted) {
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Writes\""), 0);
    }
    // The flags tell of new rows, not of rewritten ones: the series row changes here, yet the
    // result is 1 for the image alone.
    EXPECT_EQ(Store(updater, image(3, "CORONAL"), true), 1);
    EXPECT_EQ(One(db, "SELECT \"SeriesDescription\" FROM \"Series\""), "CORONAL");
    if (counted) {
        // The total over both stores: none for image 2 with its unchanged description, one for
        // image 3.
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Writes\""), 1);
    }
    EXPECT_EQ(Rows("Image"), 3);
}

// A PET-CT keeps both modalities on its study row, whichever series came last; an image without
// a modality or of one listed already changes nothing.
TEST_P(Updater, AStudyListsEveryModalityOfItsSeries) {
    auto& db = *index_->db;
    auto image = [](int series, int number, const char* modality) {
        Attributes a = Image("1", 1, series, number);
        // An empty text sets nothing, which makes the image without a modality.
        if (*modality) a[0x00080060] = modality;
        return a;
    };
    // Each step gives the list expected after it: modalities in order of arrival, joined by the
    // backslash that DICOM puts between values. P_ is there for its underscore: looked up as a
    // LIKE pattern it would match PT, count as listed already and never be added.
    const std::pair<Attributes, const char*> steps[] = {
        {image(1, 1, "CT"), "CT"},      {image(2, 1, "PT"), "CT\\PT"}, {image(1, 2, "CT"), "CT\\PT"},
        {image(3, 1, ""), "CT\\PT"},  {image(4, 1, "P_"), "CT\\PT\\P_"}, {image(2, 2, "PT"), "CT\\PT\\P_"},
    };
    // as the receiver stores (updating) and as a rebuild does (new rows only)
    for (bool update : {true, false}) {
        // Both passes start without a study, so the list is built from nothing each time. The
        // patient row stays and is found again.
        sitebase::odbc::Statement(db).Execute("DELETE FROM \"Image\"");
        sitebase::odbc::Statement(db).Execute("DELETE FROM \"Series\"");
        sitebase::odbc::Statement(db).Execute("DELETE FROM \"Study\"");
        DatabaseUpdater fresh(index_->context, index_->connection);
        bool first = true;
        for (const auto& [attributes, listed] : steps) {
            // The first file of a pass is stored without updating, as no study row exists yet to
            // update.
            Store(fresh, attributes, update && !first);
            first = false;
            EXPECT_EQ(One(db, "SELECT \"Modality\" FROM \"Study\""), listed) << (update ? "updating" : "new rows only");
        }
        EXPECT_EQ(Rows("Study"), 1);
    }
}

TEST_P(Updater, MaintenanceEmptiesChecksAndCompactsTheIndex) {
    DatabaseUpdater updater(index_->context, index_->connection);
    Store(updater, Image("1", 1, 1, 1));
    // Copied before the maintenance and used after it, to show that a copy still stores once the
    // original has compacted and emptied the index.
    DatabaseUpdater copy = updater;
    updater.CheckDatabase();
    updater.ReIndexDatabase();
    updater.UpdateDatabaseStats();
    EXPECT_TRUE(updater.CompactDatabase()) << index_->DbLog();
    updater.EmptyDatabase();
    // Counts cannot be negative, so a sum of 0 means that each table is empty.
    EXPECT_EQ(Rows("Image") + Rows("Series") + Rows("Study") + Rows("Patient"), 0);
    EXPECT_EQ(Store(copy, Image("1", 1, 1, 1)), 7) << "a copy keeps its connection";
    // PostgreSQL does not accept names in square brackets, so in that run the command passes only
    // if the brackets are translated before the server sees them.
    auto result = updater.ExecuteCommand("SELECT COUNT(*) FROM [Image]");
    // Asserted, because the value is read from the row fetched here.
    ASSERT_TRUE(result->Fetch());
    EXPECT_EQ(result->Integer(1), 1);
    std::string log = ReadFile(index_->logDir / "KORVIA_DB_MAINT.LOG");
    EXPECT_NE(log.find("The number of errors encountered during the integrity check is: 0"), std::string::npos) << log;
    EXPECT_NE(log.find("--- Done updating database statistics."), std::string::npos);
    std::string process = ReadFile(index_->logDir / "KORVIA_PROCESS.LOG");
    EXPECT_NE(process.find("--- Preparing for database rebuild."), std::string::npos);
}

TEST(IndexSetup, TheSetUpStepMakesTheTablesOnceInTheEmbeddedIndex) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    korvia::test::TempRoot root;
    SetText("Log Dir", (root.path() / "logs").string());
    const char* install = std::getenv("KORVIA_INSTALL_DIR");
    ASSERT_TRUE(install) << "KORVIA_INSTALL_DIR is not set (ctest sets it to the build folder)";
    fs::path program = fs::path(install) / "bin" / "korvia-index-setup";
    EXPECT_EQ(RunProgram({program.string()}), 0);
    EXPECT_EQ(RunProgram({program.string()}), 0) << "a second run finds the tables";
    fs::path db = root.path() / "db" / "StudyIndex.db";
    // Checked before opening, since SQLite usually creates a database file that is missing and the
    // failure would then show up later as missing tables.
    ASSERT_TRUE(fs::exists(db));
    sitebase::CDatabase database;
    ASSERT_TRUE(database.OpenEx("DRIVER=SQLite3;Database=" + db.string()));
    sitebase::odbc::Statement statement(database);
    for (const char* table : {"Patient", "Study", "Series", "Image", "Login", "Presets", "Printers", "Server", "Template",
                              "TemplateAttachment"}) {
        EXPECT_TRUE(statement.TableExists(table)) << table;
    }
    EXPECT_EQ(statement.Columns("Series").size(), 16u);
    EXPECT_EQ(statement.Columns("Series").front(), "Modality");
    // SQLite keeps write-ahead logging as a property of the database file, so this new connection
    // sees what the set-up program chose and not a setting of its own.
    EXPECT_EQ(One(database, "PRAGMA journal_mode"), "wal");
}

// What a process keeps of an index (its writers' connection, its column lists) belongs to one
// data root: the connection text names the next root's index just as well.
TEST(IndexRoots, FilesIndexedAfterAMoveToAnotherDataRootGoToThatRootsIndex) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    // Counts through the given root's own connection, so the result shows whether the row reached
    // that root's index and not merely that the store succeeded.
    auto store = [](IndexRoot& index, Toolkit& toolkit, int study) {
        fs::path file = index.root.path() / "in.dcm";
        MakeFile(file, Image("Moved", study, 1, 1));
        DatabaseUpdater updater(index.context, index.connection);
        EXPECT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, false)) << index.DbLog();
        return Count(*index.db, "SELECT COUNT(*) FROM \"Image\"");
    };
    // Held by pointer so that both can be ended before the second root is made; the toolkit goes
    // first, as in the fixture's TearDown.
    auto first = std::make_unique<IndexRoot>();
    auto toolkit = std::make_unique<Toolkit>();
    EXPECT_EQ(store(*first, *toolkit, 1), 1);
    toolkit.reset();
    first.reset();
    IndexRoot second;
    Toolkit again;
    // Each root receives one image, so 1 is right both times. A row that went to the first root's
    // index would leave 0 here.
    EXPECT_EQ(store(second, again, 2), 1) << "the image went to the earlier root's index";
}

// The values must be spelled as SetUp and the tests compare them: a misspelt PostgreSQL would
// start no server. They also serve as the test names' endings, where googletest takes only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, Updater, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

}  // namespace
