// Remote queries: the statement built from a request (golden text and bound values), its date
// and time conditions, and answers run on the embedded SQLite index and on a PostgreSQL server.
#include "IndexSupport.h"
#include "StationFixture.h"
#include "korvia/relay/Query.h"

#include <algorithm>

namespace korvia::relay::test {
namespace {

using sitebase::odbc::Value;

// Integers get a # in front, so a number bound as an integer (#12) cannot pass for the same digits
// bound as text (12). Any other kind of value shows as a question mark.
std::string Text(const Value& v) {
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto i = std::get_if<std::int64_t>(&v)) return "#" + std::to_string(*i);
    return "?";
}
std::vector<std::string> Texts(const std::vector<Value>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(Text(v));
    return out;
}

TEST(QueryBuild, ANameSearchWithStudyDateIsOneBoundConditionOrderedByNameAndDate) {
    QueryBuilder builder;
    // After the user come the access level, offset, count and maximum. With the last three at zero
    // the row numbers are bound to 1 and 1000.
    BuiltQuery q = builder.BuildQueryString({{"0010", "0010", true, "SMITH"}, {"0008", "0020", false, ""}}, "bob", 0, 0, 0, 0);
    // DISTINCT works in the innermost select and ROW_NUMBER one level further out. Numbered in the
    // same select, every row would be unique and duplicates would survive, so the numbers would no
    // longer count distinct answers.
    EXPECT_EQ(q.sql,
              "SELECT * FROM (SELECT \"D\".*, ROW_NUMBER() OVER (ORDER BY \"OrderPatientsName\", \"OrderStudyDate\", "
              "\"PatientPatientsName\", \"StudyDate\", \"StudyTime\") AS \"RowNumber\" FROM (SELECT DISTINCT "
              "\"Patient\".\"PatientsName\" AS \"OrderPatientsName\", \"Study\".\"StudyDate\" AS \"OrderStudyDate\", "
              "\"Patient\".\"PatientsName\" AS \"PatientPatientsName\", \"Study\".\"StudyDate\" AS \"StudyDate\", "
              "\"Study\".\"StudyTime\" AS \"StudyTime\" FROM \"Study\" JOIN \"Patient\" ON \"Patient\".\"PatientUID\" = "
              "\"Study\".\"PatientUID\" WHERE \"Patient\".\"PatientsName\" LIKE ?) AS \"D\") AS \"N\" WHERE \"RowNumber\" "
              "BETWEEN ? AND ? ORDER BY \"RowNumber\"");
    // The values stand in the order of the question marks in the text: the name condition first,
    // the row bounds last. A placeholder moved in the statement must move here too.
    EXPECT_EQ(Texts(q.parameters), (std::vector<std::string>{"%SMITH%", "#1", "#1000"}));
    EXPECT_EQ(q.orderingColumns, 2);

    // Patient level alone: one ordering column; a restricted user joins the shared patients.
    q = builder.BuildQueryString({{"0010", "0020", true, "P1%"}}, "bob", 1, 50, 25, 0);
    EXPECT_EQ(q.orderingColumns, 1);
    EXPECT_NE(q.sql.find("JOIN \"XMPPPatientAccess\" ON \"XMPPPatientAccess\".\"UserGUID\" = ? AND "
                         "\"XMPPPatientAccess\".\"PatientID\" = \"Patient\".\"PatientID\""),
              std::string::npos);
    EXPECT_EQ(q.sql.find("Series"), std::string::npos);
    // The user comes first because the access join precedes the WHERE. Offset 50 and count 25 give
    // rows 51 to 75, as row numbers start at 1. A pattern with its own wildcard is bound as it was
    // given.
    EXPECT_EQ(Texts(q.parameters), (std::vector<std::string>{"bob", "P1%", "#51", "#75"}));

    // A series count joins the series base and its derived table; one condition on it.
    q = builder.BuildQueryString({{"0020", "1209", true, "12"}}, "", 0, 0, 0, 100);
    EXPECT_NE(q.sql.find("(SELECT DISTINCT \"SeriesInstanceUID\", \"StudyInstanceUID\" FROM \"Image\") AS \"base\""),
              std::string::npos);
    EXPECT_NE(q.sql.find("AS \"seic\" ON \"seic\".\"SeriesInstanceUID\" = \"Series\".\"SeriesInstanceUID\""), std::string::npos);
    EXPECT_NE(q.sql.find("WHERE CAST(\"seic\".\"SeriesRelatedImages\" AS TEXT) = ?"), std::string::npos);
    // A maximum of 100 asks for 101 rows. The extra row tells an answer that was cut from one that
    // has exactly 100 rows.
    EXPECT_EQ(Texts(q.parameters), (std::vector<std::string>{"12", "#1", "#101"}));

    // Tags outside the map, or without group or element, are neither queried nor answered; a
    // known tag without a column is answered but not queried.
    q = builder.BuildQueryString({{"0099", "0099", true, "x"}, {"", "0010", true, "x"}, {"0032", "000C", true, "x"}}, "", 0, 0, 0, 0);
    ASSERT_EQ(q.mappers.size(), 1u);
    EXPECT_FALSE(q.mappers[0]->handled);
    EXPECT_EQ(q.mappers[0]->group + "," + q.mappers[0]->element, "0x0032,0x000c");
    // The first WHERE of the statement is the outer one on the row number, which means the inner
    // select got no condition from any of the three tags.
    EXPECT_EQ(q.sql.find("WHERE \"RowNumber\""), q.sql.find("WHERE"));
}

TEST(QueryBuild, DateAndTimeMatchValuesBecomeTextBoundsOnDateAndTime) {
    QueryBuilder builder;
    // The tag number holds the group in its upper 16 bits and the element in its lower 16.
    const TAGFieldMapper* study = builder.GetFieldMapper(0x00080020);
    ASSERT_TRUE(study);
    std::tm noon{};
    // Years in std::tm count from 1900 and months from 0, so this is 10 March 2024, 12:00 local
    // time. The fixed moment is passed in as the current time, which makes the relative case below
    // repeatable.
    noon.tm_year = 2024 - 1900;
    noon.tm_mon = 2;
    noon.tm_mday = 10;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    std::time_t now = std::mktime(&noon);
    const std::string D = "\"Study\".\"StudyDate\"", T = "\"Study\".\"StudyTime\"";
    // A time bound needs two comparisons because stored times may have four digits. As text 1230
    // sorts before 123000 and would be lost, so the range from 1230 to 9999 lets it in, while 1229
    // stays out. The time counts only on the first day; later dates pass whatever their time. The
    // relative value +2 days reaches back from 10 March to 8 March at noon.
    struct Case {
        std::string value, sql;
        std::vector<std::string> parameters;
    } cases[] = {
        {"20240101-20240131", "(" + D + " >= ? AND " + D + " <= ?)", {"20240101", "20240131"}},
        {"20240102", "(" + D + " >= ? AND " + D + " <= ?)", {"20240102", "20240102"}},
        {"-20240131", D + " <= ?", {"20240131"}},
        {"20240102123000-",
         "(" + D + " > ? OR (" + D + " >= ? AND (" + T + " >= ? OR (" + T + " >= ? AND " + T + " <= ?))))",
         {"20240102", "20240102", "123000", "1230", "9999"}},
        {"+2 days",
         "(" + D + " > ? OR (" + D + " >= ? AND (" + T + " >= ? OR (" + T + " >= ? AND " + T + " <= ?))))",
         {"20240308", "20240308", "120000", "1200", "9999"}},
        {"+2days", "", {}},
        {"+1 fortnights", "", {}},
        {"2024", "", {}},
    };
    for (const Case& c : cases) {
        std::vector<Value> parameters;
        // Values that cannot be read, such as a relative one without its space, an unknown unit or
        // a bare year, must give neither a condition nor a bound value. A leftover parameter would
        // shift all those after it.
        EXPECT_EQ(GetFilterStudyOrSeriesDateTime(*study, c.value, parameters, now), c.sql) << c.value;
        EXPECT_EQ(Texts(parameters), c.parameters) << c.value;
    }
}

// The same answers from the embedded index and from a PostgreSQL server.
class QueryRun : public StationFixture, public ::testing::WithParamInterface<bool> {
protected:
    // The server is started once and shared by the tests of the suite. Ownership passes to the raw
    // static pointer, which TearDownTestSuite deletes. If the start fails, the reason is kept as
    // the skip message for the PostgreSQL runs, and the SQLite runs go ahead.
    static void SetUpTestSuite() {
        std::string why;
        server_ = studyindex::test::PgServer::Start(why).release();
        if (!server_) why_ = why;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // Skips before the station is set up. GoogleTest still calls TearDown after a skip, so
        // that method must cope with a fixture that was never built.
        if (GetParam() && !server_) GTEST_SKIP() << why_;
        if (GetParam()) {
            auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
            // Has to be in place before Open_Database below. The SQLite run leaves the setting
            // alone.
            key->SetString("Database Connection String", server_->ConnectionString());
        }
        StationFixture::SetUp();
        db_ = DatabaseManager::Open_Database();
        ASSERT_TRUE(db_);
        sitebase::odbc::Statement s(*db_);
        // The PostgreSQL server outlives a single test, so rows from the one before have to go
        // first.
        for (const char* table : {"Patient", "Study", "Series", "Image", "XMPPPatientAccess"})
            s.Execute(std::string("DELETE FROM \"") + table + "\"");
        // One transaction for the 500 inserts spares a commit for each row.
        sitebase::odbc::Begin(*db_);
        char text[32];
        for (int i = 0; i < 250; ++i) {
            // Three digits with leading zeros make text order equal number order, so Doe^050 is
            // the 51st name. The patient keys run from 1 to 250, which leaves 900 free for the
            // tests that add their own patient.
            std::snprintf(text, sizeof text, "%03d", i);
            IndexRows::Patient(*db_, i + 1, std::string("P") + text, std::string("Doe^") + text);
            IndexRows::Study(*db_, i + 1, "1.2.9." + std::to_string(i), "20240102", "1230");
        }
        sitebase::odbc::Commit(*db_);
        // The builder made with the fixture does not know the database yet; this one is told which
        // kind it writes for.
        builder_ = QueryBuilder(sitebase::odbc::KindOf(*db_));
    }
    void TearDown() override {
        // Null after a skip or a failed open. The connection is closed before the station beneath
        // it is taken down.
        if (db_) DatabaseManager::Close_Database(db_);
        if (!IsSkipped()) StationFixture::TearDown();
    }
    // The parsed request stays owned here while it is answered, and the caller owns the reply.
    // Access 0 sees every patient, 1 only the shared ones.
    std::unique_ptr<gloox::Tag> Ask(const std::string& request, const std::string& user = "alice", int access = 0) {
        auto tag = Xml(request);
        return std::unique_ptr<gloox::Tag>(QuintarRequestHandler::Answer(*db_, tag.get(), user, access, builder_));
    }
    static std::vector<std::string> Values(const gloox::Tag* answer, std::size_t element = 0) {
        std::vector<std::string> values;
        for (const gloox::Tag* item : answer->findChildren("resultItem")) {
            auto list = item->findChildren("resultElement");
            std::vector<gloox::Tag*> elements(list.begin(), list.end());
            values.push_back(element < elements.size() ? elements[element]->cdata() : "<none>");
        }
        return values;
    }

    static inline studyindex::test::PgServer* server_ = nullptr;
    static inline std::string why_;
    sitebase::CDatabase* db_ = nullptr;
    QueryBuilder builder_;
};

TEST_P(QueryRun, PagesAndTruncationFollowOffsetCountAndResultMax) {
    const std::string name = "<queryElement g='0010' e='0010' issearch='Y'>Doe</queryElement>";
    auto page = Ask("<queryRequest count='25' offset='50'>" + name + "</queryRequest>");
    auto values = Values(page.get());
    // Offset 50 skips Doe^000 to Doe^049, and 25 rows end at Doe^074. The num attribute counts
    // from 0 within the page, so the last is 24 and not 74.
    ASSERT_EQ(values.size(), 25u);
    EXPECT_EQ(values.front(), "Doe^050");
    EXPECT_EQ(values.back(), "Doe^074");
    EXPECT_EQ(page->findChildren("resultItem").back()->findAttribute("num"), "24");
    EXPECT_FALSE(page->hasAttribute("resultsTrunc"));

    auto capped = Ask("<queryRequest resultMax='100'>" + name + "</queryRequest>");
    EXPECT_EQ(Values(capped.get()).size(), 100u);
    EXPECT_EQ(capped->findAttribute("resultsTrunc"), "Y");
    // Doe^0 matches Doe^000 to Doe^099, exactly as many as the maximum. This is the edge where
    // nothing was cut, in contrast to the 250 matches of the request before.
    auto exact = Ask("<queryRequest resultMax='100'><queryElement g='0010' e='0010' issearch='Y'>Doe^0</queryElement></queryRequest>");
    EXPECT_EQ(Values(exact.get()).size(), 100u);
    EXPECT_EQ(exact->findAttribute("resultsTrunc"), "N");

    // No paging: everything up to 1000 rows; unknown tags left out, known ones without a column marked.
    auto all = Ask("<queryRequest><queryElement g='0010' e='0020'/><queryElement g='0099' e='0001'/>"
                   "<queryElement g='0032' e='000C' issearch='Y'>X</queryElement><queryElement g='0008' e='0020'/></queryRequest>");
    auto itemList = all->findChildren("resultItem");
    std::vector<gloox::Tag*> items(itemList.begin(), itemList.end());
    ASSERT_EQ(items.size(), 250u);
    auto elementList = items[3]->findChildren("resultElement");
    std::vector<gloox::Tag*> elements(elementList.begin(), elementList.end());
    // Four tags were asked and three come back. The unknown one leaves no gap, so positions after
    // it move up by one: the unhandled tag is at 1 and the study date at 2.
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0]->cdata(), "P003");
    EXPECT_EQ(elements[1]->findAttribute("g") + elements[1]->findAttribute("e") + elements[1]->findAttribute("isHandled"),
              "0x00320x000cN");
    // The study date is answered with the time appended: 20240102 and 1230.
    EXPECT_EQ(elements[2]->cdata(), "202401021230");
}

TEST_P(QueryRun, ARestrictedUserSeesOnlyThePatientsSharedWithIt) {
    // P007 is shared twice with bob, so the join yields it twice. DISTINCT must bring it back to
    // one row.
    Sql("INSERT INTO \"XMPPPatientAccess\" VALUES ('bob', 'P001'), ('bob', 'P007'), ('bob', 'P007'), ('carol', 'P002')");
    const std::string request = "<queryRequest><queryElement g='0010' e='0020'/></queryRequest>";
    EXPECT_EQ(Values(Ask(request, "bob", 1).get()), (std::vector<std::string>{"P001", "P007"}));
    // The user name is bound as a value, so the quotes are just part of a name nobody has. Pasted
    // into the statement, it would make the condition true for every row.
    EXPECT_EQ(Values(Ask(request, "bob' OR '1'='1", 1).get()), std::vector<std::string>{});
    // Access 0 leaves out the join, so alice sees all 250 patients without a single row in the
    // access table.
    EXPECT_EQ(Values(Ask(request, "alice", 0).get()).size(), 250u);
}

TEST_P(QueryRun, DateTimeBoundsAdmitFourDigitTimesAndCountsSumFrames) {
    IndexRows::Patient(*db_, 900, "R1", "Roe^Date");
    IndexRows::Study(*db_, 900, "1.2.8.1", "20240102", "1229");
    IndexRows::Study(*db_, 900, "1.2.8.2", "20240102", "1230");
    IndexRows::Study(*db_, 900, "1.2.8.3", "20240103", "0900");
    IndexRows::Series(*db_, "1.2.8.2.1", "1.2.8.2");
    IndexRows::Series(*db_, "1.2.8.2.2", "1.2.8.2");
    // Frame counts that are empty or not a number count as one frame. The first series therefore
    // has 1 + 3 = 4, the second 1, and the study 5 in 2 series.
    IndexRows::Image(*db_, "1.2.8.2.1.1", "1.2.8.2.1", "1.2.8.2", "", "1");
    IndexRows::Image(*db_, "1.2.8.2.1.2", "1.2.8.2.1", "1.2.8.2", "3", "2");
    IndexRows::Image(*db_, "1.2.8.2.2.1", "1.2.8.2.2", "1.2.8.2", "x", "1");
    auto dated = Ask("<queryRequest><queryElement g='0010' e='0010' issearch='Y'>Roe</queryElement>"
                     "<queryElement g='0008' e='0020' issearch='Y'>20240102123000-</queryElement></queryRequest>");
    // The study at 1229 misses the bound by a minute. The one at 0900 is earlier in the day but on
    // a later date, so it belongs to the answer.
    EXPECT_EQ(Values(dated.get(), 1), (std::vector<std::string>{"202401021230", "202401030900"}));

    auto series = Ask("<queryRequest><queryElement g='0010' e='0010' issearch='Y'>Roe</queryElement>"
                      "<queryElement g='0020' e='000E'/><queryElement g='0020' e='1209'/>"
                      "<queryElement g='0020' e='1208'/><queryElement g='0020' e='1206'/></queryRequest>");
    EXPECT_EQ(Values(series.get(), 1), (std::vector<std::string>{"1.2.8.2.1", "1.2.8.2.2"}));
    EXPECT_EQ(Values(series.get(), 2), (std::vector<std::string>{"4", "1"}));
    EXPECT_EQ(Values(series.get(), 3), (std::vector<std::string>{"5", "5"}));
    EXPECT_EQ(Values(series.get(), 4), (std::vector<std::string>{"2", "2"}));
    auto matched = Ask("<queryRequest><queryElement g='0020' e='000E'/><queryElement g='0020' e='1209' issearch='Y'>4</queryElement>"
                       "</queryRequest>");
    EXPECT_EQ(Values(matched.get()), (std::vector<std::string>{"1.2.8.2.1"}));
}

// The index keeps every modality of a study in one list (CT\PT for a PET-CT): a study is found by
// any one of them, or by any of several asked, and answered with the whole list.
TEST_P(QueryRun, AStudyIsFoundByEachOfItsModalitiesAndAnsweredWithAll) {
    IndexRows::Patient(*db_, 900, "M1", "Roe^Modalities");
    // SCT is there because it contains CT: a plain substring search for CT would find it wrongly.
    // The first pair names its type so that the whole list can be deduced.
    for (auto [uid, modalities] : {std::pair<const char*, const char*>{"1.2.7.1", "CT\\PT"}, {"1.2.7.2", "PT"},
                                   {"1.2.7.3", "MR"}, {"1.2.7.4", "SCT"}}) {
        IndexRows::Study(*db_, 900, uid, "20240102", "1230");
        // IndexRows::Study writes CT for every study, so the list is put in afterwards.
        Sql(std::string("UPDATE \"Study\" SET \"Modality\" = '") + modalities + "' WHERE \"StudyInstanceUID\" = '" + uid + "'");
    }
    const struct {
        const char* asked;
        std::vector<std::string> found;
    } cases[] = {
        {"CT", {"CT\\PT"}},
        {"PT", {"CT\\PT", "PT"}},
        {"CT\\MR", {"CT\\PT", "MR"}},
        {"MR\\", {"MR"}},
        {"US", {}},
        {"C%", {"CT\\PT"}},
    };
    for (const auto& c : cases) {
        auto answer = Ask("<queryRequest><queryElement g='0010' e='0010' issearch='Y'>Roe</queryElement>"
                          "<queryElement g='0008' e='0061' issearch='Y'>" + std::string(c.asked) + "</queryElement></queryRequest>");
        std::vector<std::string> found = Values(answer.get(), 1);
        // The studies share patient, date and time, so nothing fixes the order between them.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found) << c.asked;
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, QueryRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("PostgreSQL") : std::string("SQLite"); });

using QueryCommand = StationFixture;

TEST_F(QueryCommand, TheAnswerGoesBackSealedWithinTheSendersAccess) {
    sitebase::CDatabase* db = DatabaseManager::Open_Database();
    IndexRows::Patient(*db, 1, "P1", "Doe^One");
    IndexRows::Study(*db, 1, "1.2.1", "20240102", "1230");
    IndexRows::Patient(*db, 2, "P2", "Doe^Two");
    IndexRows::Study(*db, 2, "1.2.2", "20240102", "1230");
    DatabaseManager::Close_Database(db);
    Sql("INSERT INTO \"XMPPPatientAccess\" VALUES ('bob', 'P2')");
    const std::string query = "<queryRequest id='q1'><queryElement g='0010' e='0020'/></queryRequest>";
    // The same query gives alice both patients through her full access and bob only P2, the one
    // shared with him. The access level comes from the sender and not from the request.
    for (auto [from, expected] : {std::pair<std::string, std::size_t>{"alice@site/ws", 2}, {"bob@site/ws", 1}}) {
        auto out = RunOpened(Sealed(from, query, "q" + std::to_string(expected)));
        ASSERT_EQ(out.size(), 1u) << from;
        // A stanza that could not be opened is a null entry, so this comes before the reply is
        // looked into.
        ASSERT_TRUE(out[0]) << from;
        EXPECT_EQ(out[0]->name(), "queryResults");
        EXPECT_EQ(out[0]->findChildren("resultItem").size(), expected) << from;
    }
}

}  // namespace
}  // namespace korvia::relay::test
