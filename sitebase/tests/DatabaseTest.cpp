/*
 * Checks how the study index is reached: which connection text is used, how opening falls back
 * from the primary to the secondary database, and how the ODBC layer runs statements and reads
 * values. Connection texts are held for the whole process, so a test that changes settings or the
 * data root must call the getters with true as second argument before it relies on them;
 * OpenDatabase takes no text and works from the held ones. Tests that open a database use files
 * under a temporary root and skip when the SQLite driver is absent.
 */
#include "SiteBaseTestSupport.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Odbc.h"

using namespace korvia;
using namespace korvia::sitebase;
using namespace korvia::sitebase::test;

TEST(StudyIndexConnection, ConnectionTextsFromSettingsAndFallbacks) {
    korvia::test::TempRoot root;
    // The first argument asks for the text without its leading "ODBC;", the second for the
    // settings to be read again. Nothing is set in this new root, so the built-in fallback shows.
    EXPECT_EQ(GetConnectionString(false, true), "ODBC;DSN=VOZIVUradav;UID=admin");
    EXPECT_EQ(GetConnectionString(true, false), "DSN=VOZIVUradav;UID=admin");
    EXPECT_EQ(GetSecondaryConnectionString(false, true), "ODBC;DSN=KorviaWorkstation;UID=sa;PWD=tHagpRN74");

    // The prefix is matched by exact case: "odbc;DSN=Index" is not recognized and gets "ODBC;" in
    // front, and stripping takes off just that one.
    struct Case {
        const char* setting;
        const char* held;
        const char* stripped;
    } cases[] = {
        {"DSN=Index;UID=u", "ODBC;DSN=Index;UID=u", "DSN=Index;UID=u"},
        {"ODBC;DSN=Index", "ODBC;DSN=Index", "DSN=Index"},
        {"odbc;DSN=Index", "ODBC;odbc;DSN=Index", "odbc;DSN=Index"},
    };
    for (const auto& c : cases) {
        SetText("Database Connection String", c.setting);
        // Order matters: this call rereads the setting, and the next one only strips what is now
        // held.
        EXPECT_EQ(GetConnectionString(false, true), c.held) << c.setting;
        EXPECT_EQ(GetConnectionString(true, false), c.stripped) << c.setting;
    }
    // Without a reread the text from the last case of the loop still comes back, not the new
    // setting.
    SetText("Database Connection String", "DSN=Changed");
    EXPECT_EQ(GetConnectionString(true, false), "odbc;DSN=Index") << "held until reread";
    EXPECT_EQ(GetConnectionString(true, true), "DSN=Changed");

    // The password has its own setting and is put into the default text; the other parts stay as
    // they were.
    SetText("Secondary Database Password", "other");
    EXPECT_EQ(GetSecondaryConnectionString(true, true), "DSN=KorviaWorkstation;UID=sa;PWD=other");
}

// Only the value is removed; the key stays as written, in whatever case and with its blank. A ';'
// inside braces does not end the value: "pwd = {a;b}c;UID=x" becomes "pwd =;UID=x", with no
// remnant such as "b}c" left behind.
TEST(StudyIndexConnection, PasswordsNeverReachTheLog) {
    struct Case {
        const char* text;
        const char* redacted;
    } cases[] = {
        {"DSN=a;UID=sa;PWD=tHagpRN74", "DSN=a;UID=sa;PWD="},
        {"DRIVER={PostgreSQL Unicode};Server=h;pwd = {a;b}c;UID=x", "DRIVER={PostgreSQL Unicode};Server=h;pwd =;UID=x"},
        {"Password=p;DSN=b", "Password=;DSN=b"},
        {"DSN=plain", "DSN=plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RedactConnectionText(c.text), c.redacted) << c.text;
}

// Only the run of letters and blanks at the end goes: "123ABC456X" loses the X but keeps ABC, and
// "  0012345 AB" keeps its leading blanks. Ids without digits stay whole, and a trailing é is not
// counted as a letter to strip.
TEST(StudyIndexConnection, PellanStripsTrailingLettersOfNumericIds) {
    struct Case {
        const char* id;
        const char* stripped;
    } cases[] = {
        {"  0012345 AB", "  0012345"}, {"123ABC456X", "123ABC456"}, {"AB12345", "AB12345"},
        {"   ", "   "},               {"", ""},                    {"42\xC3\xA9", "42\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(StripPellan(c.id), c.stripped) << c.id;
}

// The first argument is the name the database reports, the second the driver's file. With no name
// the driver file decides, and its case counts: "SQLSRV32.DLL" is a server, "sqlsrv32.dll" is not.
TEST(StudyIndexConnection, ServerDatabasesAreKnownFromTheConnection) {
    EXPECT_TRUE(IsServerDatabase("", "SQLSRV32.DLL"));
    EXPECT_FALSE(IsServerDatabase("", "ODBCJT32.DLL"));
    EXPECT_FALSE(IsServerDatabase("", "sqlsrv32.dll"));
    EXPECT_TRUE(IsServerDatabase("PostgreSQL", "psqlodbcw.so"));
    EXPECT_FALSE(IsServerDatabase("SQLite", "libsqlite3odbc.so"));
    EXPECT_TRUE(IsServerDatabase("Microsoft SQL Server", "libmsodbcsql.so"));
}

namespace {
// Looks at one fixed path, so a driver installed elsewhere counts as absent and the tests skip
// instead of failing.
bool SqliteDriverInstalled() { return fs::exists("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"); }
}  // namespace

TEST(StudyIndexConnection, DefaultDataSourceIsTheEmbeddedDatabase) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    SiteRoot site;
    // the connection texts are held process-wide: read this root's (the defaults) again
    GetConnectionString(false, true);
    GetSecondaryConnectionString(false, true);
    CDatabase* database = OpenDatabase();
    // The database log is the failure message, since a null pointer alone does not tell why
    // opening failed.
    ASSERT_NE(database, nullptr) << ReadFile(site.LogFile("_DB.LOG"));
    EXPECT_EQ(database->DbmsName(), "SQLite");
    // searches read the index through the system's page cache, not a read call a page
    EXPECT_EQ(odbc::QueryInteger(*database, "PRAGMA mmap_size"), 268435456);
    EXPECT_EQ(IsSQLDBase(database), 0);
    // Null is allowed here and gives 0, the same answer as for SQLite; CloseDatabase below takes
    // null as well.
    EXPECT_EQ(IsSQLDBase(nullptr), 0);
    CloseDatabase(database);
    CloseDatabase(nullptr);
    EXPECT_EQ(GetDatabasePath(), (platform::FolderPath(platform::Folder::Db) / "StudyIndex.db").string());
    EXPECT_TRUE(fs::exists(GetDatabasePath()));
}

TEST(StudyIndexConnection, EachDataRootOfOneProcessOpensItsOwnIndex) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    // The driver manager reads the first root's profile once; the second root must not reach that
    // root's index (or fail once the first root is gone) through the data source's name alone.
    auto first = std::make_unique<SiteRoot>();
    {
        // The inner scope closes this connection before the first root is released below.
        CDatabase database;
        ASSERT_TRUE(database.OpenEx(GetConnectionString(true, true)));
        // A marker table: if the second root's connection could see it, it would have reached the
        // first root's index.
        odbc::Statement(database).Execute("CREATE TABLE \"FirstRootOnly\" (\"N\" INTEGER)");
    }
    first.reset();
    SiteRoot second;
    CDatabase database;
    // The reread is essential, as the text held from the first root would otherwise be used again.
    ASSERT_TRUE(database.OpenEx(GetConnectionString(true, true)));
    odbc::Statement statement(database);
    // Columns gives an empty list for a table that does not exist, so this shows the marker is not
    // there.
    EXPECT_TRUE(statement.Columns("FirstRootOnly").empty());
    EXPECT_EQ(GetDatabasePath(), (platform::FolderPath(platform::Folder::Db) / "StudyIndex.db").string());
    // a name given with its own file keeps that file
    CDatabase named;
    // The same data source name as the default, but with an explicit file, which must win over the
    // root's own index.
    ASSERT_TRUE(named.OpenEx(std::string("DSN=") + kDefaultDataSource + ";Database=" +
                             (second.root.path() / "own.db").string()));
    EXPECT_TRUE(fs::exists(second.root.path() / "own.db"));
}

TEST(StudyIndexConnection, PrimaryFailureFallsBackToTheSecondary) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    SiteRoot site;
    // A data source that does not exist makes the primary fail, while the secondary below names a
    // driver and file directly and needs no data source entry.
    SetText("Database Connection String", "DSN=NoSuchSource;UID=u;PWD=hunter2");
    fs::path second = site.root.path() / "second.db";
    SetText("Secondary Database Connection String", "DRIVER=SQLite3;Database=" + second.string() + ";PWD=s3cret");
    // Both texts must be reread before OpenDatabase, or it would try those held from an earlier
    // test.
    GetConnectionString(false, true);
    GetSecondaryConnectionString(false, true);
    CDatabase* database = OpenDatabase();
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->IsOpen());
    CloseDatabase(database);

    std::string log = ReadFile(site.LogFile("_DB.LOG"));
    EXPECT_NE(log.find("Primary Database Connection Failed."), std::string::npos) << log;
    // The log shows the failed text with the password's value cut out but the key still there, so
    // the entry remains useful for finding the cause.
    EXPECT_NE(log.find("FUNCTION: OpenEx(\"DSN=NoSuchSource;UID=u;PWD=\")"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos);

    SetText("Secondary Database Connection String", "DSN=AlsoMissing;PWD=s3cret");
    // Only the secondary is reread; the primary held is still the missing source, so now both fail
    // and the result is null.
    GetSecondaryConnectionString(false, true);
    EXPECT_EQ(OpenDatabase(), nullptr);
    log = ReadFile(site.LogFile("_DB.LOG"));
    EXPECT_NE(log.find("Secondary Database Connection Failed."), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST(StudyIndexStatements, TheDialectQuotesNamesAndEscapesPatterns) {
    using odbc::Dialect;
    using odbc::Kind;
    EXPECT_EQ(Dialect::Quote("Server ID"), "\"Server ID\"");
    // A quote inside a name is doubled, so it cannot end the quoted name early.
    EXPECT_EQ(Dialect::Quote("a\"b"), "\"a\"\"b\"");
    struct Case {
        Kind kind;
        const char* sql;
        const char* translated;
    } cases[] = {
        {Kind::PostgreSQL, "[Study].PatientUID = [Patient].PatientUID", "\"Study\".\"PatientUID\" = \"Patient\".\"PatientUID\""},
        {Kind::PostgreSQL, "Status = '[x] PatientUID'", "\"Status\" = '[x] PatientUID'"},
        {Kind::PostgreSQL, "\"Status\" = 'it''s'", "\"Status\" = 'it''s'"},
        {Kind::SQLite, "[Study].PatientUID = ?", "[Study].PatientUID = ?"},
        {Kind::PostgreSQL, "[unclosed", "[unclosed"},
    };
    // For PostgreSQL, bracketed names and the listed bare ones become quoted names, since it folds
    // unquoted names to lower case. Text in single quotes, names already quoted and an unclosed
    // bracket stay as they are. SQLite accepts brackets itself, so its statement is passed on
    // unchanged.
    for (const auto& c : cases) {
        Dialect dialect{c.kind};
        EXPECT_EQ(dialect.Translate(c.sql, {"PatientUID", "Status"}), c.translated) << c.sql;
    }
    // The pattern characters %, _ and the backslash each get a backslash, then one live % is added
    // at the end: 12%_\3 becomes 12\%\_\\3%.
    EXPECT_EQ(Dialect::LikePrefix("12%_\\3"), "12\\%\\_\\\\3%");
    EXPECT_TRUE(odbc::OdbcError("x", "23505", 0).IsUniqueViolation());
    // PostgreSQL has its own state for a duplicate key, 23505. SQLite reports HY000 with native
    // code 19 for constraints of several kinds, so the message text must decide; the CHECK failure
    // below has the same code and must not count.
    EXPECT_TRUE(odbc::OdbcError("UNIQUE constraint failed: Study.StudyInstanceUID", "HY000", 19).IsUniqueViolation());
    EXPECT_FALSE(odbc::OdbcError("syntax error", "42601", 0).IsUniqueViolation());
    // a check or a NOT NULL refuses the row: it is no row another writer made
    EXPECT_FALSE(odbc::OdbcError("new row violates check constraint", "23514", 0).IsUniqueViolation());
    EXPECT_FALSE(odbc::OdbcError("CHECK constraint failed: refused", "HY000", 19).IsUniqueViolation());
    // Native code 5 is SQLite's busy result, and the state HY000 alone says nothing: the next line
    // has it too, with code 1.
    EXPECT_TRUE(odbc::OdbcError("database is locked", "HY000", 5).IsBusy());
    EXPECT_FALSE(odbc::OdbcError("no such table", "HY000", 1).IsBusy());
}

TEST(StudyIndexStatements, ValuesTravelAsBoundParameters) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    SiteRoot site;
    CDatabase database;
    ASSERT_TRUE(database.OpenEx("DRIVER=SQLite3;Database=" + (site.root.path() / "s.db").string()));
    EXPECT_EQ(odbc::KindOf(database), odbc::Kind::SQLite);
    odbc::Statement statement(database);
    statement.Execute("CREATE TABLE \"T\" (\"Name\" TEXT, \"N\" INTEGER, \"R\" DOUBLE PRECISION)");
    // Holds both kinds of quotes, a statement separator, a comment start and a non-ASCII letter;
    // pasted into the SQL it would change the statement, while as a parameter it must come back
    // byte for byte.
    const std::string name = "O'Brien\"; DROP TABLE \"T\"; --\xC3\xA9";
    // Execute returns the number of rows changed: 1 here, and 0 for the UPDATE below that matches
    // nobody.
    EXPECT_EQ(statement.Execute("INSERT INTO \"T\" VALUES (?, ?, ?)", {name, std::int64_t{7}, 2.5}), 1);
    // A default-made Value is stored as NULL and read back as nullopt, not as 0 or an empty text.
    statement.Execute("INSERT INTO \"T\" VALUES (?, ?, ?)", {std::string(5000, 'x'), odbc::Value(), odbc::Value()});
    EXPECT_EQ(statement.Columns("T"), (std::vector<std::string>{"Name", "N", "R"}));
    EXPECT_TRUE(statement.Columns("Missing").empty());
    // SQLite sorts NULL below any number, so with DESC the row holding 7 comes first and the long
    // text second.
    statement.Execute("SELECT \"Name\", \"N\", \"R\" FROM \"T\" ORDER BY \"N\" DESC");
    ASSERT_TRUE(statement.Fetch());
    EXPECT_EQ(statement.Text(1), name);
    EXPECT_EQ(statement.Integer(2), 7);
    EXPECT_EQ(statement.Real(3), 2.5);
    ASSERT_TRUE(statement.Fetch());
    EXPECT_EQ(statement.Text(1)->size(), 5000u) << "long texts are read whole";
    EXPECT_EQ(statement.Integer(2), std::nullopt);
    EXPECT_FALSE(statement.Fetch());
    EXPECT_EQ(statement.Execute("UPDATE \"T\" SET \"N\" = 1 WHERE \"Name\" = ?", {std::string("nobody")}), 0);
    EXPECT_THROW(statement.Execute("SELECT nonsense FROM"), odbc::OdbcError);

    // The same text again runs prepared as before, with its new values; a run that failed leaves
    // the statement usable.
    statement.Execute("CREATE UNIQUE INDEX \"TN\" ON \"T\" (\"N\")");
    // Kept in one variable so that the three runs below use exactly the same text.
    const std::string insert = "INSERT INTO \"T\" (\"Name\", \"N\") VALUES (?, ?)";
    EXPECT_EQ(statement.Execute(insert, {std::string("a"), std::int64_t{10}}), 1);
    EXPECT_THROW(statement.Execute(insert, {std::string("b"), std::int64_t{10}}), odbc::OdbcError);
    EXPECT_EQ(statement.Execute(insert, {std::string("c"), std::int64_t{11}}), 1);
    // Counts 10 and 11; the refused second 10 left no row. The next check shows that the run after
    // the failure stored "c" and not values left over from "b".
    EXPECT_EQ(odbc::QueryInteger(database, "SELECT COUNT(*) FROM \"T\" WHERE \"N\" >= 10"), 2);
    EXPECT_EQ(odbc::QueryInteger(database, "SELECT COUNT(*) FROM \"T\" WHERE \"Name\" = 'c'"), 1);
}

TEST(StudyIndexStatements, BoundTextsAreCutToTheirWidthReadWholeWhenAskedAndUnboundByTheNextRun) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    SiteRoot site;
    CDatabase database;
    ASSERT_TRUE(database.OpenEx("DRIVER=SQLite3;Database=" + (site.root.path() / "s.db").string()));
    odbc::Statement statement(database);
    statement.Execute("CREATE TABLE \"T\" (\"A\" TEXT, \"B\" TEXT, \"N\" INTEGER)");
    // Row one has a NULL and row two an empty text in column B, so the checks can tell nullopt
    // from "".
    statement.Execute("INSERT INTO \"T\" VALUES (?, ?, 1)", {std::string("short"), odbc::Value()});
    statement.Execute("INSERT INTO \"T\" VALUES (?, ?, 2)", {std::string(300, 'x'), std::string("")});
    const std::string select = "SELECT \"A\", \"B\" FROM \"T\" ORDER BY \"N\"";
    for (int run = 0; run < 2; ++run) {  // the second run reuses the prepared statement
        statement.Execute(select);
        // Two columns, at most 8 characters each: the 300 x's come back as 8. Binding follows
        // Execute on both passes, because a new run drops the bindings of the one before.
        statement.BindTexts(2, 8);
        ASSERT_TRUE(statement.Fetch());
        EXPECT_EQ(statement.BoundText(1), "short");
        EXPECT_EQ(statement.BoundText(2), std::nullopt);
        ASSERT_TRUE(statement.Fetch());
        EXPECT_EQ(statement.BoundText(1), "xxxxxxxx");
        EXPECT_EQ(statement.BoundText(2), "");
        EXPECT_FALSE(statement.Fetch());
    }
    // each column its own width; a cut value is read again whole, the others as bound
    statement.Execute(select);
    // One width per column: "short" is cut to "sho" in the first, while 400 leaves the second
    // uncut. WholeText then gives the full value on the same row and still keeps NULL apart from
    // empty.
    statement.BindTexts({3, 400});
    ASSERT_TRUE(statement.Fetch());
    EXPECT_EQ(statement.BoundText(1), "sho");
    EXPECT_EQ(statement.WholeText(1), "short");
    EXPECT_EQ(statement.WholeText(2), std::nullopt);
    ASSERT_TRUE(statement.Fetch());
    EXPECT_EQ(statement.WholeText(1), std::string(300, 'x'));
    EXPECT_EQ(statement.WholeText(2), "");
    EXPECT_FALSE(statement.Fetch());
    statement.Execute(select);
    ASSERT_TRUE(statement.Fetch());
    EXPECT_EQ(statement.Text(1), "short") << "a run that binds nothing reads as before";
    ASSERT_TRUE(statement.Fetch());
    EXPECT_EQ(statement.Text(1)->size(), 300u);
}
