#include "SiteBaseTestSupport.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Odbc.h"

using namespace korvia;
using namespace korvia::sitebase;
using namespace korvia::sitebase::test;

namespace {

bool SqliteDriverThere() { return fs::exists("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"); }

std::vector<std::int64_t> Numbers(odbc::Statement& s) {
    std::vector<std::int64_t> out;
    while (s.Fetch()) out.push_back(s.Integer(1).value_or(-1));
    return out;
}

}  // namespace

TEST(KeptStatements, EachRunSeesTheRowsAsTheyAreNestedLeasesStayApartAndCloseFreesThem) {
    if (!SqliteDriverThere()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    SiteRoot site;
    // a writer that meets a lock gives up after a second rather than waiting its default time
    const std::string connect = "DRIVER=SQLite3;Timeout=1000;Database=" + (site.root.path() / "k.db").string();
    CDatabase database, writer;
    ASSERT_TRUE(database.OpenEx(connect));
    ASSERT_TRUE(writer.OpenEx(connect));
    odbc::Statement(writer).Execute("CREATE TABLE \"T\" (\"N\" INTEGER)");
    odbc::Statement(writer).Execute("INSERT INTO \"T\" VALUES (1), (2)");
    const std::string select = "SELECT \"N\" FROM \"T\" WHERE \"N\" >= ? ORDER BY \"N\"";

    odbc::Statement* kept = nullptr;
    {
        odbc::KeptStatement outer(database, select);
        kept = &*outer;
        outer->Execute(select, {std::int64_t{1}});
        ASSERT_TRUE(outer->Fetch());
        EXPECT_EQ(outer->Integer(1), 1);
        {
            // taken while the outer one reads: a statement of its own, the outer result untouched
            odbc::KeptStatement inner(database, select);
            EXPECT_NE(&*inner, kept);
            inner->Execute(select, {std::int64_t{2}});
            EXPECT_EQ(Numbers(*inner), (std::vector<std::int64_t>{2}));
        }
        ASSERT_TRUE(outer->Fetch());
        EXPECT_EQ(outer->Integer(1), 2);
    }
    {
        odbc::KeptStatement again(database, select);
        EXPECT_EQ(&*again, kept) << "the kept statement comes back for its key";
        again->Execute(select, {std::int64_t{0}});
        ASSERT_TRUE(again->Fetch());  // left in the middle of its result
    }
    // Another connection (another program) writes, and the next run sees it.
    EXPECT_NO_THROW(odbc::Statement(writer).Execute("INSERT INTO \"T\" VALUES (3)"));
    {
        odbc::KeptStatement again(database, select);
        again->Execute(select, {std::int64_t{2}});
        EXPECT_EQ(Numbers(*again), (std::vector<std::int64_t>{2, 3}));
    }
    // Closed and opened again, the connection makes its kept statement anew.
    database.Close();
    ASSERT_TRUE(database.OpenEx(connect));
    odbc::KeptStatement fresh(database, select);
    fresh->Execute(select, {std::int64_t{3}});
    EXPECT_EQ(Numbers(*fresh), (std::vector<std::int64_t>{3}));
}
