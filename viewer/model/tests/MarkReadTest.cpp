/*
 * Checks marking a study as read against a real SQLite index reached through ODBC. The fixture
 * fills a small Study table and hands the database to the application values, and the tests open
 * studies without loading series, since only the UID matters here.
 */
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <filesystem>

#include "ModelFixture.h"
#include "korvia/sitebase/Database.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/AppValues.h"

using namespace korvia::viewer;
using namespace korvia::viewer::test;
using korvia::sitebase::CDatabase;

namespace {

// Runs one statement and frees its handle whether or not it succeeded. The const_cast is there
// because ODBC takes a non-const pointer.
bool Exec(CDatabase& db, const std::string& sql) {
    SQLHSTMT stmt = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db.Handle(), &stmt))) return false;
    bool ok = SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return ok;
}

struct MarkRead : ModelFixture {
    korvia::test::TempRoot root;
    CDatabase db;
    void SetUp() override {
        ModelFixture::SetUp();
        // A skip ends SetUp before the database is published; TearDown still runs.
        if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"))
            GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        ASSERT_TRUE(db.OpenEx("DRIVER=SQLite3;Database=" + (root.path() / "index.db").string()));
        ASSERT_TRUE(Exec(db, "CREATE TABLE \"Study\" (\"StudyInstanceUID\" TEXT PRIMARY KEY, \"ReadStatus\" TEXT)"));
        // The doubled quote is SQL for one quote, so the first UID is 1.2'3.
        ASSERT_TRUE(Exec(db, "INSERT INTO \"Study\" VALUES ('1.2''3', NULL), ('1.2', NULL), ('1.4', 'READ')"));
        App().StudyIndexDatabase = &db;
    }
    void TearDown() override {
        // The application values outlive the fixture, so the pointer must go before db is
        // destroyed.
        App().StudyIndexDatabase = nullptr;
        ModelFixture::TearDown();
    }
    CStudyNode* Study(const std::string& uid) {
        StudyRootTags srt = Record(uid);
        return tree.AddNewStudyDeferred(&srt, &factory, false, true, false);
    }
};

}  // namespace

TEST_F(MarkRead, QuoteInTheUidMarksOnlyThatStudy) {
    CStudyNode* quoted = Study("1.2'3");
    EXPECT_FALSE(quoted->IsMarkedRead());
    EXPECT_TRUE(quoted->MarkRead());
    EXPECT_TRUE(quoted->IsMarkedRead());
    EXPECT_FALSE(quoted->MarkRead()) << "already read";
    EXPECT_FALSE(Study("1.2")->IsMarkedRead()) << "the neighbouring row is untouched";
}

TEST_F(MarkRead, ReadOrMissingRowsAndNoDatabaseGiveFalse) {
    CStudyNode* read = Study("1.4");
    EXPECT_FALSE(read->MarkRead());
    EXPECT_TRUE(read->IsMarkedRead());
    EXPECT_FALSE(Study("9.9")->MarkRead());
    // Pasted into a WHERE clause as it stands, this UID would match every row. False here, and 1.2
    // still unread below, show that it is taken as one literal value.
    EXPECT_FALSE(Study("1.2' OR '1'='1")->MarkRead());
    CStudyNode* unread = Study("1.2");
    EXPECT_FALSE(unread->IsMarkedRead());
    App().StudyIndexDatabase = nullptr;
    EXPECT_FALSE(unread->MarkRead());
}
