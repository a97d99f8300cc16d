// The local source's queries and the share editor on an SQLite study index.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cctype>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "IndexSupport.h"
#include "StudyFakes.h"
#include "korvia/platform/WorkPool.h"
#include "korvia/sitebase/DicomText.h"
#include "korvia/test/Charsets.h"
#include "korvia/viewer/studies/LocalStudySource.h"
#include "korvia/viewer/studies/SearchConditions.h"
#include "korvia/viewer/studies/ShareEditor.h"
#include "korvia/viewer/studies/StudyList.h"
#include "korvia/viewer/studies/StudyManager.h"

namespace korvia::viewer::studies {
namespace {

// The first CPU of a set: a search pinned there reads as on a machine of one CPU.
cpu_set_t FirstCpuOf(const cpu_set_t& all) {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    return one;
}

namespace odbc = sitebase::odbc;
namespace fs = std::filesystem;
using studyindex::test::IndexRoot;

class Index : public ::testing::Test {
protected:
    void SetUp() override {
        if (!studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "no SQLite ODBC driver";
        index = std::make_unique<IndexRoot>();
    }
    void AddStudy(const std::string& uid, const std::string& patient, const std::string& name,
                  const std::string& modality, const std::string& date, const char* read = nullptr) {
        auto& db = *index->db;
        odbc::Statement s(db);
        s.Execute("INSERT OR IGNORE INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)", {patient, name});
        auto puid = odbc::QueryInteger(db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?", {patient});
        odbc::Value readValue = read ? odbc::Value(std::string(read)) : odbc::Value();
        s.Execute(
            "INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\", \"StudyDate\", "
            "\"ReadStatus\") VALUES (?, ?, ?, ?, ?, ?)",
            {uid, patient, puid, modality, date, readValue});
    }
    // Studies whose names sort as the list shows them (carets as blanks, none around them), letters
    // without case, then with it; one study without a patient, one patient without a name.
    void AddNamedStudies() {
        auto& db = *index->db;
        // first, so that the list, which keeps equal names in the order they came, puts it before
        // the empty name as the index does
        odbc::Statement(db).Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"AccessionNumber\") VALUES ('0', 'C')");
        const char* names[][2] = {
            {"SMITH1^JAMES", "A3"},  {"SMITH10^ANNA", "a2"}, {"Smith1^James", "A1"}, {"SMITH1-X^B", "B9"},
            {"^SOLO", "b1"},         {" SMITH2^Y", "A2"},     {"SMITH1^^", ""},  {"smith^", "D_"},
            {"SMITH^ZED", "a10"},    {"SMYTHE^A", "Z"},       {"", "A0"},        {"sm^a", "A4"},
        };
        int n = 0;
        for (auto& [name, accession] : names) {
            const std::string uid = std::to_string(++n);
            AddStudy(uid, "P" + uid, name, "CT", "20240101");
            odbc::Statement(db).Execute("UPDATE \"Study\" SET \"AccessionNumber\" = ? WHERE \"StudyInstanceUID\" = ?",
                                        {std::string(accession), uid});
        }
    }
    std::vector<std::string> Find(const StudyRootTags& key) {
        LocalStudySource source(*index->db);
        std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
        std::vector<std::string> uids;
        int status = -1;
        if (!q->Open(key, &status)) return {"<failed " + std::to_string(status) + ">"};
        StudyRootTags r;
        while (q->GetNext(r)) uids.push_back(r.StudyInstanceUID);
        std::sort(uids.begin(), uids.end());
        return uids;
    }
    // What one search of every study lists as the availability of two of them.
    static std::pair<std::string, std::string> Availabilities(LocalStudySource& source, const char* first,
                                                              const char* second) {
        std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
        std::map<std::string, std::string> out;
        StudyRootTags r;
        if (q->Open(StudyRootTags{}, nullptr))
            while (q->GetNext(r)) out[r.StudyInstanceUID] = r.InstanceAvailability;
        return {out[first], out[second]};
    }
    std::unique_ptr<IndexRoot> index;
};

using Uids = std::vector<std::string>;

TEST_F(Index, KeysOfTheSearchFieldsMatchTheStoredStudies) {
    AddStudy("1", "P1", "DOE^JOHN", "CT\\SR", "20240101", "Read");
    AddStudy("2", "P2", "DOENITZ^ANNA", "MR", "20240201");
    AddStudy("3", "P3", "SMITH^JO", "RTIMAGE", "20240301");
    AddStudy("4", "X_1", "O'BRIEN^PAT", "MRI", "20240401");
    AddStudy("5", "P5", "JOHNSON^ANNA", "CT", "20240501");
    AddStudy("6", "P6", "SONO^ULLA", "CT", "20240501");
    AddStudy("7", "P7", "ULLA^MADSON", "CT", "20240501");
    struct Case {
        const char* what;
        StudyRootTags key;
        Uids expected;
    };
    auto key = [](auto&& set) {
        StudyRootTags k;
        set(k);
        return k;
    };
    SearchFields doe;
    doe.familyName = "doe";
    SearchFields rt;
    rt.modalities[kRT] = true;
    SearchFields endsInSon;
    endsInSon.familyName = "*son";
    SearchFields givenOnly;
    givenOnly.givenName = "jo";
    SearchFields son;
    son.familyName = "son";
    const Case cases[] = {
        {"everything", {}, {"1", "2", "3", "4", "5", "6", "7"}},
        {"a family name ending in a text", BuildQuery(endsInSon, {}), {"5"}},
        {"a family name starting with it", BuildQuery(son, {}), {"6"}},
        {"a given name alone", BuildQuery(givenOnly, {}), {"1", "3"}},
        {"name prefix, any case", BuildQuery(doe, {}), {"1", "2"}},
        {"family and given", key([](auto& k) { k.PatientsName = "DOE*^JO*"; }), {"1"}},
        {"a quote in a name", key([](auto& k) { k.PatientsName = "O'BRIEN*"; }), {"4"}},
        {"modality in study", key([](auto& k) { k.Modality = "'CT' OR 'MR'"; }), {"1", "2", "5", "6", "7"}},
        {"RT box", BuildQuery(rt, {}), {"3"}},
        {"a whole modality only", key([](auto& k) { k.Modality = "'MRI'"; }), {"4"}},
        {"date range", key([](auto& k) { k.StudyDate = "20240115-20240315"; }), {"2", "3"}},
        {"open lower bound", key([](auto& k) { k.StudyDate = "19000101-20240101"; }), {"1"}},
        {"read", key([](auto& k) { ReadStatus(k) = "Read"; }), {"1"}},
        {"unread", key([](auto& k) { ReadStatus(k) = "Unread"; }), {"2", "3", "4", "5", "6", "7"}},
        {"underscore is no wildcard", key([](auto& k) { k.PatientID = "X_*"; }), {"4"}},
        {"literal underscore only", key([](auto& k) { k.PatientID = "XY1*"; }), {}},
        {"exact ID", key([](auto& k) { k.PatientID = "P2"; }), {"2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Find(c.key), c.expected) << c.what;
}

// A prefix finds what the plain LIKE finds, whatever its last character: the range over the
// case-free index must hold every name the pattern matches.
// The source's searches run on a statement their connection keeps: two open at once each read
// their own rows, and a search asked again after another lists what it listed first.
TEST_F(Index, SearchesOpenAtOnceOrAskedAgainEachListTheirOwnRows) {
    AddNamedStudies();
    LocalStudySource source(*index->db);
    StudyRootTags smith, every;
    smith.PatientsName = "SM*";
    auto read = [](DSXStudyRootQuery& q, std::size_t most = SIZE_MAX) {
        std::vector<std::string> uids;
        StudyRootTags r;
        while (uids.size() < most && q.GetNext(r)) uids.push_back(r.StudyInstanceUID);
        return uids;
    };
    auto whole = [&](const StudyRootTags& key) {
        std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
        EXPECT_TRUE(q->Open(key, nullptr));
        return read(*q);
    };
    const Uids smiths = whole(smith), all = whole(every);
    ASSERT_GT(smiths.size(), 2u);
    ASSERT_GT(all.size(), smiths.size());
    std::unique_ptr<DSXStudyRootQuery> first(source.CreateDSXStudyRootQuery()), second(source.CreateDSXStudyRootQuery());
    ASSERT_TRUE(first->Open(smith, nullptr));
    Uids begun = read(*first, 2);
    ASSERT_TRUE(second->Open(every, nullptr));
    EXPECT_EQ(read(*second), all);
    for (const std::string& uid : read(*first)) begun.push_back(uid);
    EXPECT_EQ(begun, smiths) << "the first search's rows, read on while another search was open";
    second.reset();
    EXPECT_EQ(whole(smith), smiths) << "asked again after another search";
    ASSERT_TRUE(first->Open(every, nullptr));
    EXPECT_EQ(read(*first), all) << "the same query opened again for another search";
}

TEST_F(Index, EveryPrefixFindsWhatThePlainPatternFinds) {
    const std::vector<std::string> values = {
        "RAMIREZ^ELENA", "ramirez^elena", "Ramirez", "Zyx", "z", "AZ9^Q", "A@B", "A[B", "a`b", "a{b",
        "X1^2", "X9", "Y^Z", "W=V", "T=U^Z", "M\xC3\xBCller^J\xC3\xBCrgen",        // Latin in UTF-8
        "\xC3\x91u\xC3\xB1\x65z", "\xCE\x91\xCE\xBB\xCF\x86\xCE\xB1",              // Ñuñez, Greek
        "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2",                        // Cyrillic
        "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E",                        // Japanese
        "\xEA\xB9\x80\xED\x9D\xAC\xEC\xA4\x91", "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E",
        "\xEF\xBF\xBFz"};
    auto& db = *index->db;
    odbc::Statement s(db);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string uid = std::to_string(i + 1), id = "P" + uid;
        s.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)", {id, values[i]});
        auto puid = odbc::QueryInteger(db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?", {id});
        s.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"AccessionNumber\", "
                  "\"StudyDescription\", \"ReferringPhysiciansName\") VALUES (?, ?, ?, ?, ?, ?)",
                  {uid, id, puid, values[i], values[i], values[i]});
    }
    // The same key run as the SQL without the range, and the names through the same part match.
    auto plain = [&](const StudyRootTags& key) {
        StudyIndexQuery q = BuildStudyIndexQuery(key, odbc::Kind::Other);
        EXPECT_EQ(q.sql.find(">="), std::string::npos);
        odbc::Statement plainQuery(db);
        plainQuery.Execute(q.sql, q.parameters);
        // a key typed beyond ASCII is matched on the texts without case, letter by letter
        auto typed = [](const std::string& k) {
            return std::any_of(k.begin(), k.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        };
        auto starts = [](const std::string& k, const std::string& v) {
            const std::u32string folded = sitebase::FoldedCase(v), start = sitebase::FoldedCase(k.substr(0, k.size() - 1));
            return folded.compare(0, start.size(), start) == 0;
        };
        Uids uids;
        while (plainQuery.Fetch()) {
            const std::string name = plainQuery.Text(3).value_or("");
            if (typed(key.PatientsName) ? !MatchPersonNameText(key.PatientsName, name)
                                        : !key.PatientsName.empty() && !MatchPersonName(key.PatientsName, name))
                continue;
            if (typed(key.AccessionNumber) && !starts(key.AccessionNumber, plainQuery.Text(6).value_or(""))) continue;
            if (typed(key.StudyDescription) && !starts(key.StudyDescription, plainQuery.Text(7).value_or(""))) continue;
            if (typed(key.ReferringPhysiciansName) &&
                !MatchPersonNameText(key.ReferringPhysiciansName, plainQuery.Text(13).value_or("")))
                continue;
            uids.push_back(*plainQuery.Text(1));
        }
        std::sort(uids.begin(), uids.end());
        return uids;
    };
    auto fold = [](std::string v, int (*to)(int)) {
        for (char& c : v)
            if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(to(c));
        return v;
    };
    int found = 0;
    for (const std::string& value : values)
        for (std::size_t n = 1; n <= value.size(); ++n) {
            // Prefixes end between characters, as typed.
            if (n < value.size() && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) continue;
            for (const std::string& prefix :
                 {value.substr(0, n), fold(value.substr(0, n), ::toupper), fold(value.substr(0, n), ::tolower)}) {
                for (auto field : {&StudyRootTags::PatientsName, &StudyRootTags::AccessionNumber,
                                   &StudyRootTags::StudyDescription, &StudyRootTags::ReferringPhysiciansName}) {
                    StudyRootTags key;
                    key.*field = prefix + "*";
                    Uids expected = plain(key);
                    EXPECT_EQ(Find(key), expected) << "\"" << prefix << "*\"";
                    found += !expected.empty();
                }
            }
        }
    EXPECT_GT(found, 1000) << "the plain pattern itself finds the stored values";
    StudyRootTags ramirez;
    ramirez.PatientsName = "ramirez*";
    EXPECT_EQ(Find(ramirez), (Uids{"1", "2", "3"}));
}

TEST_F(Index, TypedSqlStaysAValue) {
    AddStudy("1", "P1", "DOE^JOHN", "CT", "20240101");
    StudyRootTags k;
    k.PatientID = "x' OR '1'='1";
    EXPECT_EQ(Find(k), Uids{});
    k = {};
    k.PatientsName = "*'; DELETE FROM \"Study\"; --*";
    EXPECT_EQ(Find(k), Uids{});
    k = {};
    k.Modality = "'CT') OR ('1'='1";
    EXPECT_EQ(Find(k), Uids{"<failed 3>"}) << "a modality key that is not a list of codes is refused";
    EXPECT_EQ(odbc::QueryInteger(*index->db, "SELECT COUNT(*) FROM \"Study\""), 1);
    auto q = BuildStudyIndexQuery(k = StudyRootTags{}, odbc::Kind::SQLite);
    k.PatientsName = "ABC*";
    q = BuildStudyIndexQuery(k, odbc::Kind::SQLite);
    EXPECT_EQ(q.sql.find("ABC"), std::string::npos) << "values never sit in the text";
}

// Values longer than their attribute's usual size (names in characters of several bytes, long
// lists of modalities) come back whole; a record used again keeps nothing of the row before.
TEST_F(Index, LongValuesComeBackWholeAndRowsLeaveNothingBehind) {
    std::string name = "M\xc3\xbcLLER";
    while (name.size() < 300) name += "\xc3\xa4";
    name += "^ANNA";
    std::string modalities = "CT";
    for (int i = 0; i < 60; ++i) modalities += "\\MR";
    AddStudy("1", "P1", name, modalities, "20240101", "Read");
    AddStudy("2", "P2", "DOE^JOHN", "CT", "20240201");
    LocalStudySource source(*index->db);
    std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
    StudyRootTags key;
    key.StudyDate = "20240101-20240301";
    int status = -1;
    ASSERT_TRUE(q->Open(key, &status));
    std::map<std::string, StudyRootTags> rows;
    StudyRootTags r;
    r.SourceText = "left from before";
    Status(r) = "left";
    while (q->GetNext(r)) {
        rows[r.StudyInstanceUID] = r;
        Status(r) = "left";
        r.Factory = &source;
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows["1"].PatientsName, name);
    EXPECT_EQ(rows["1"].Modality, modalities);
    EXPECT_EQ(ReadStatus(rows["1"]), "Read");
    for (auto& [uid, row] : rows) {
        EXPECT_EQ(row.SourceText, "") << uid;
        EXPECT_EQ(Status(row), "") << uid;
        EXPECT_EQ(row.Factory, nullptr) << uid;
    }
    EXPECT_EQ(rows["2"].PatientsName, "DOE^JOHN");
    EXPECT_EQ(ReadStatus(rows["2"]), "");
    key.PatientsName = "m\xc3\xbcl*";
    EXPECT_EQ(Find(key), Uids{"1"}) << "a typed start of a long name";
}

// Each column lands in its own field byte for byte, whatever its bytes: quotes, backslashes,
// control characters, bytes that are not UTF-8, texts that look like other values, and values
// longer than a row is read at.
TEST_F(Index, EveryValueComesBackInItsFieldByteForByte) {
    std::string longOne = "\"\\";
    while (longOne.size() < 700) longOne += "a\"b\\c\t\x01";
    const std::vector<std::string> values = {
        "1.2.3.4",          "ID\"1\\",       "M\xfcller^\"Hans\"", "\x01",   "null",         "A\\\\B/C",
        "line\nnext\r\tend", "12345",         "\x1f\x7f\x08\x0c", "[1,\"2\"]", "CT\\MR",      "Dr\xe9^Who",
        longOne,            "\xc3\xa9t\xe9", ",]\"",             "Read\\"};
    const char* columns[] = {"StudyInstanceUID", "PatientID", "PatientsName", "PatientsSex", "PatientsBirthDate",
                             "AccessionNumber", "StudyDescription", "StudyDate", "StudyTime", "StudyID", "Modality",
                             "NameOfPhysiciansReadingStudy", "ReferringPhysiciansName", "InstitutionalDepartmentName",
                             "InstitutionName", "ReadStatus"};
    auto& db = *index->db;
    odbc::Statement(db).Execute(
        "INSERT INTO \"Patient\" (\"PatientUID\", \"PatientID\", \"PatientsName\", \"PatientsSex\", \"PatientsBirthDate\") "
        "VALUES (1, ?, ?, ?, ?)",
        {values[1], values[2], values[3], values[4]});
    std::string insert = "INSERT INTO \"Study\" (\"PatientUID\"", marks = "1";
    std::vector<odbc::Value> bound;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i >= 2 && i <= 4) continue;  // the patient's
        insert += std::string(", \"") + columns[i] + "\"";
        marks += ", ?";
        bound.emplace_back(values[i]);
    }
    odbc::Statement(db).Execute(insert + ") VALUES (" + marks + ")", bound);
    AddStudy("2", "P2", "DOE^JOHN", "CT", "20240201");  // its empty columns stay empty

    LocalStudySource source(db);
    std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
    ASSERT_TRUE(q->Open(StudyRootTags{}, nullptr));
    std::map<std::string, StudyRootTags> rows;
    for (StudyRootTags r; q->GetNext(r);) rows[r.StudyInstanceUID] = r;
    ASSERT_EQ(rows.size(), 2u);
    auto fields = [](StudyRootTags& r) {
        return std::vector<std::string>{r.StudyInstanceUID, r.PatientID, r.PatientsName, r.PatientsSex,
                                        r.PatientsBirthDate, r.AccessionNumber, r.StudyDescription, r.StudyDate,
                                        r.StudyTime, r.StudyID, r.Modality, r.NameOfPhysicianReadingStudy,
                                        r.ReferringPhysiciansName, InstitutionalDepartmentName(r),
                                        InstitutionName(r), ReadStatus(r)};
    };
    const std::vector<std::string> got = fields(rows["1.2.3.4"]);
    // the texts read in their study's character set (none here: bytes that are not UTF-8 are the
    // western code page's); codes, dates and UIDs as they are
    const std::set<std::string> read = {"PatientsName", "AccessionNumber", "StudyDescription", "StudyID",
                                        "NameOfPhysiciansReadingStudy", "ReferringPhysiciansName",
                                        "InstitutionalDepartmentName", "InstitutionName"};
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(got[i], read.count(columns[i]) ? sitebase::DicomTextToUtf8(values[i], "") : values[i]) << columns[i];
    EXPECT_EQ(got[2], "Müller^\"Hans\"");
    EXPECT_EQ(got[13], "Ã©té") << "bytes that are not UTF-8 as a whole";
    const std::vector<std::string> plain = fields(rows["2"]);
    EXPECT_EQ(plain[1], "P2");
    EXPECT_EQ(plain[2], "DOE^JOHN");
    EXPECT_EQ(plain[6], "");
    EXPECT_EQ(plain[15], "");
}

// The end of a text and its first escape are found wherever they fall in a row: a quote or a
// backslash after every count of plain bytes up to past two words of eight.
TEST_F(Index, AQuoteOrBackslashIsFoundAfterAnyCountOfPlainBytes) {
    std::map<std::string, std::string> wanted;
    for (int plain = 0; plain < 18; ++plain)
        for (const char* mark : {"\"", "\\", ""}) {
            const std::string uid = std::to_string(wanted.size() + 1);
            wanted[uid] = std::string(static_cast<std::size_t>(plain), 'x') + mark + "yz";
            odbc::Statement(*index->db).Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"StudyDescription\") VALUES (?, ?)",
                                                {uid, wanted[uid]});
        }
    LocalStudySource source(*index->db);
    std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
    ASSERT_TRUE(q->Open(StudyRootTags{}, nullptr));
    std::map<std::string, std::string> got;
    for (StudyRootTags r; q->GetNext(r);) got[r.StudyInstanceUID] = r.StudyDescription;
    EXPECT_EQ(got, wanted);
}

// A value the index holds as bytes rather than text is still listed: the search reads the
// columns as they are then.
TEST_F(Index, AStudyWithAValueHeldAsBytesIsListedWithTheOthers) {
    AddStudy("1", "P1", "DOE^JANE", "CT", "20240101");
    AddStudy("2", "P2", "DOE^JOHN", "MR", "20240201");
    odbc::Statement(*index->db).Execute("UPDATE \"Study\" SET \"StudyDescription\" = X'48656164' WHERE \"StudyInstanceUID\" = '2'");
    for (int search = 0; search < 2; ++search) EXPECT_EQ(Find(StudyRootTags{}), (Uids{"1", "2"})) << search;
}

// The list's query opened on another thread while the program's connection serves the login:
// on a connection of its own, which lives as long as the query.
TEST_F(Index, AQueryApartHasItsOwnConnectionAndListsWhatTheSourceLists) {
    AddStudy("1", "P1", "DOE^JOHN", "CT", "20240101");
    AddStudy("2", "P2", "ROE^ANNA", "MR", "20240201");
    LocalStudySource source(*index->db);
    std::function<DSXStudyRootQuery*()> make = source.ApartStudyRootQueryMaker();
    ASSERT_TRUE(make);
    std::unique_ptr<DSXStudyRootQuery> q;
    std::thread([&] { q.reset(make()); }).join();
    ASSERT_TRUE(q);
    int status = -1;
    ASSERT_TRUE(q->Open(StudyRootTags{}, &status));
    StudyRootTags r;
    ASSERT_TRUE(q->GetNext(r));
    std::set<std::string> uids{r.StudyInstanceUID};
    index->db->Close();  // the program's connection: nothing of the query apart is on it
    while (q->GetNext(r)) uids.insert(r.StudyInstanceUID);
    EXPECT_EQ(uids, (std::set<std::string>{"1", "2"}));
    q.reset();
    EXPECT_FALSE(source.ApartStudyRootQueryMaker()) << "no second connection to a closed one's database";
}

// A query of the top studies, once the source's connection for them is made.
std::unique_ptr<DSXStudyRootQuery> TopQuery(LocalStudySource& source, int column, int rows,
                                            const StudyRootTags& key = {}) {
    std::unique_ptr<DSXStudyRootQuery> q;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !q && std::chrono::steady_clock::now() < until;) {
        q.reset(source.CreateTopStudiesQuery(column, rows, key));
        if (!q) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return q;
}

std::vector<std::string> UidsOf(DSXStudyRootQuery& q, const StudyRootTags& key) {
    std::vector<std::string> uids;
    StudyRootTags r;
    if (q.Open(key, nullptr))
        while (q.GetNext(r)) uids.push_back(r.StudyInstanceUID);
    return uids;
}

// The list's studies in its order.
std::vector<std::string> UidsOf(const StudyListModel& list) {
    std::vector<std::string> uids;
    for (int i = 0; i < list.RowCount(); ++i) uids.push_back(list.Row(i).Record().StudyInstanceUID);
    return uids;
}

// The list's rows as it shows them, in its order.
std::vector<std::string> CellsOf(const StudyListModel& list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list.RowCount(); ++i) {
        std::string row;
        for (int c = 0; c < static_cast<int>(list.Columns().size()); ++c) row += list.Cell(i, c) + "|";
        rows.push_back(std::move(row));
    }
    return rows;
}

// The steps SQLite's plan of the query takes, one a line.
std::string PlanOf(sitebase::CDatabase& db, const StudyIndexQuery& q) {
    odbc::Statement plan(db);
    plan.Execute("EXPLAIN QUERY PLAN " + q.sql, q.parameters);
    std::string steps;
    while (plan.Fetch()) steps += plan.Text(4).value_or("") + "\n";
    return steps;
}

// The top studies of the whole list and of a typed start are the rows the list sorted by that
// column starts with; by name the top walks the index of the name order.
void ExpectTopsStartTheSortedLists(sitebase::CDatabase& db) {
    LocalStudySource source(db);
    StudyRootTags smith;
    smith.PatientsName = "SM*";
    const std::string byName = StudyListOrder(kColName);
    for (const StudyRootTags& key : {StudyRootTags{}, smith}) {
        const std::string plan = PlanOf(db, BuildTopStudiesQuery(key, byName, 3));
        EXPECT_NE(plan.find(key.PatientsName.empty() ? "SCAN p USING INDEX PatientListName\n"
                                                     : "SEARCH p USING INDEX PatientListName (<expr>>? AND <expr><?)"),
                  std::string::npos)
            << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), plan.rfind("TEMP B-TREE")) << "only the top's rows are sorted: " << plan;
    }
    // on one CPU the index gives the name order's top only, and only of a search without another
    // condition; with one, the top by name is sorted as the other orders are
    const bool oneCpu = platform::AllowedCpus() < 2;
    StudyRootTags smithA = smith;
    smithA.AccessionNumber = "A*";
    std::vector<StudyRootTags> keys{StudyRootTags{}, smith};
    if (!oneCpu) keys.push_back(smithA);
    for (int column : oneCpu ? std::vector<int>{1} : std::vector<int>{1, 2})  // the name, the accession number
        for (const StudyRootTags& key : keys) {
            std::unique_ptr<DSXStudyRootQuery> whole(source.CreateDSXStudyRootQuery());
            StudyListModel list(NameLayout::Single, true);
            StudyRootTags r;
            ASSERT_TRUE(whole->Open(key, nullptr));
            while (whole->GetNext(r)) list.Add(r, false);
            list.Sort(column);
            const std::vector<std::string> sorted = UidsOf(list);
            for (int rows : {3, 64}) {
                const StudyColumn shown = list.Columns()[static_cast<std::size_t>(column)].value;
                std::unique_ptr<DSXStudyRootQuery> top = TopQuery(source, shown, rows, key);
                ASSERT_TRUE(top);
                std::vector<std::string> expected(sorted.begin(), sorted.begin() + std::min<std::ptrdiff_t>(rows, std::ssize(sorted)));
                EXPECT_EQ(UidsOf(*top, key), expected) << "column " << column << ", " << rows << " rows, key "
                                                       << key.PatientsName << " " << key.AccessionNumber;
            }
        }
    EXPECT_FALSE(source.CreateTopStudiesQuery(kColDate, 3, {})) << "the list orders dates as it shows them";
}

TEST_F(Index, TheTopStudiesAreTheRowsTheSortedListStartsWith) {
    AddNamedStudies();
    ExpectTopsStartTheSortedLists(*index->db);
}

// An index made before the name order had its index gets it when it is opened.
TEST_F(Index, AnEarlierIndexGetsTheNameOrdersIndexWhenOpened) {
    auto& db = *index->db;
    odbc::Statement(db).Execute("DROP INDEX \"PatientListName\"");
    AddNamedStudies();
    ASSERT_TRUE(studyindex::EnsureStudyIndexSchema(db));
    ExpectTopsStartTheSortedLists(db);
}

// An index an earlier build made keeps no character sets: opened, it gets the column, and its
// studies are listed as before, their bytes read without a set, also after another data root's
// index that keeps them was searched in the same program.
TEST_F(Index, AnEarlierIndexGetsTheCharacterSetColumnWhenOpened) {
    IndexRoot other;
    {
        LocalStudySource source(*other.db);
        std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
        ASSERT_TRUE(q->Open(StudyRootTags{}, nullptr)) << "the index that keeps them";
    }
    auto& db = *index->db;
    odbc::Statement(db).Execute("ALTER TABLE \"Study\" DROP COLUMN \"SpecificCharacterSet\"");
    AddStudy("1", "P1", "Strau\xDF^J\xFCrgen", "MR", "20240101");
    auto name = [&] {
        LocalStudySource source(db);
        std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
        StudyRootTags r;
        return q->Open(StudyRootTags{}, nullptr) && q->GetNext(r) ? r.PatientsName : std::string("<none>");
    };
    EXPECT_EQ(name(), "Strauß^Jürgen") << "listed while its user may not add the column";
    ASSERT_TRUE(studyindex::EnsureStudyIndexSchema(db));
    const auto columns = odbc::Statement(db).Columns("Study");
    EXPECT_NE(std::find(columns.begin(), columns.end(), "SpecificCharacterSet"), columns.end());
    ASSERT_TRUE(studyindex::EnsureStudyIndexSchema(db)) << "and once there it stays";
    EXPECT_EQ(name(), "Strauß^Jürgen");
}

// A new search draws the top of its list while it reads the rest, and then lists what a search
// without that lists.
TEST_F(Index, ASearchShowsItsTopWhileReadingAndThenTheWholeList) {
    if (platform::AllowedCpus() < 2) GTEST_SKIP() << "the top is read apart only with two CPUs";
    odbc::Begin(*index->db);
    for (int i = 0; i < 3000; ++i) {
        const std::string uid = "1.2." + std::to_string(i);
        AddStudy(uid, "P" + std::to_string(i), "SMITH" + std::to_string(i * 7919 % 1000) + "^ANNA", "CT", "20240101");
    }
    odbc::Commit(*index->db);
    LocalStudySource source(*index->db);
    test::FakePrompts prompts;
    test::FakeWindows windows;
    std::vector<std::string> plain, plainCells;
    {
        StudyManager manager(prompts, windows, StudyManagerSettings{});
        manager.AddTab(&source);
        manager.Fields().familyName = "SM";
        ASSERT_TRUE(manager.QueryDevice(&source, true));
        plain = UidsOf(*manager.CurrentList());
        plainCells = CellsOf(*manager.CurrentList());
    }
    ASSERT_EQ(plain.size(), 3000u);
    StudyManager manager(prompts, windows, StudyManagerSettings{});
    manager.AddTab(&source);
    manager.Fields().familyName = "SM";
    std::vector<std::vector<std::string>> tops;
    manager.listStarted = [&](int) { tops.push_back(UidsOf(*manager.CurrentList())); };
    // the first searches may come before the source's second connection is made, or a search may
    // read its whole answer before its top: each search still lists it whole
    for (int search = 0; search < 50 && tops.empty(); ++search) {
        ASSERT_TRUE(manager.QueryDevice(&source, true));
        EXPECT_EQ(UidsOf(*manager.CurrentList()), plain);
    }
    ASSERT_FALSE(tops.empty()) << "no search drew its top first";
    ASSERT_EQ(tops[0].size(), 64u);
    EXPECT_TRUE(std::equal(tops[0].begin(), tops[0].end(), plain.begin())) << "the top drawn is the list's top";

    // on one CPU the top's query would only take turns with the search: the top is read first,
    // and only where the index of the name order gives it at once (a typed start); another search
    // comes whole
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const cpu_set_t one = FirstCpuOf(all);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    tops.clear();
    bool searched = manager.QueryDevice(&source, true);
    const std::vector<std::string> typed = UidsOf(*manager.CurrentList());
    const std::vector<std::vector<std::string>> oneCpuTops = tops;
    manager.Fields().readStatus = "Unread";  // every study
    tops.clear();
    searched = searched && manager.QueryDevice(&source, true);
    sched_setaffinity(0, sizeof all, &all);
    ASSERT_TRUE(searched);
    EXPECT_EQ(typed, plain);
    ASSERT_EQ(oneCpuTops.size(), 1u) << "the typed start on one CPU drew its top first";
    ASSERT_EQ(oneCpuTops[0].size(), 64u);
    EXPECT_TRUE(std::equal(oneCpuTops[0].begin(), oneCpuTops[0].end(), plain.begin()));
    EXPECT_EQ(UidsOf(*manager.CurrentList()), plain);
    EXPECT_EQ(CellsOf(*manager.CurrentList()), plainCells) << "the rows read into those of the searches before";
    EXPECT_TRUE(tops.empty()) << "a search with a condition besides the name drew its top apart on one CPU";
}

// A list read ahead at login is shown from its top while the rest is still read: the rows a user
// chose among the top stay chosen, and once the rest is in (or a new search or a step to the next
// study asks for it) the list holds the very rows, in the very order, of a list read whole.
TEST_F(Index, AListReadAheadShownFromItsTopEndsAsTheWholeList) {
    if (platform::AllowedCpus() < 2) GTEST_SKIP() << "the top is read apart only with two CPUs";
    odbc::Begin(*index->db);
    for (int i = 0; i < 20000; ++i) {
        const std::string uid = "1.2." + std::to_string(i);
        // names in many patients' equal spellings but for case, and some equal: the list's ties
        AddStudy(uid, "P" + std::to_string(i), (i % 3 ? "smith" : "SMITH") + std::to_string(i * 7919 % 5000) + "^ANNA",
                 "CT", "20240101");
    }
    odbc::Commit(*index->db);
    LocalStudySource source(*index->db);
    test::FakePrompts prompts;
    test::FakeWindows windows;
    std::vector<std::string> whole;
    {
        StudyManager manager(prompts, windows, StudyManagerSettings{});
        manager.AddTab(&source);
        manager.PrepareDeviceQuery(&source);
        ASSERT_TRUE(manager.QueryDevice(&source, true));
        whole = UidsOf(*manager.CurrentList());
    }
    ASSERT_EQ(whole.size(), 20000u);
    StudyManager manager(prompts, windows, StudyManagerSettings{});
    manager.AddTab(&source);
    std::function<bool()> ready;
    std::function<void()> work;
    manager.later = [&](std::function<bool()> r, std::function<void()> w) {
        ready = std::move(r);
        work = std::move(w);
    };
    int started = 0, filledIn = 0;
    manager.listStarted = [&](int) { ++started; };
    manager.listFilledIn = [&](int) { ++filledIn; };
    auto waitForTheRest = [&] {
        for (int i = 0; i < 30000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(ready()) << "the rest never came";
        work();
    };
    // the top may come after the whole list (then it is shown whole at once): asked again then
    for (int attempt = 0; attempt < 20 && !manager.ListFilling(); ++attempt) {
        manager.PrepareDeviceQuery(&source);
        ASSERT_TRUE(manager.QueryDevice(&source, true));
        if (!manager.ListFilling()) {
            EXPECT_EQ(UidsOf(*manager.CurrentList()), whole);
        }
    }
    ASSERT_TRUE(manager.ListFilling()) << "no list was shown from its top";
    EXPECT_EQ(started, 1);
    const std::vector<std::string> top = UidsOf(*manager.CurrentList());
    ASSERT_EQ(top.size(), 64u);
    EXPECT_TRUE(std::equal(top.begin(), top.end(), whole.begin())) << "the top shown is the whole list's top";
    manager.CurrentList()->Select(63, true);  // the user chose rows of the top, the last first
    manager.CurrentList()->Select(0, true);
    // the opening of a chosen study refreshes its row: that waits for nothing
    manager.RefreshStudyRow(top[0]);
    EXPECT_TRUE(manager.ListFilling()) << "a study's opening waited for the whole list";
    waitForTheRest();
    if (HasFatalFailure()) return;
    EXPECT_FALSE(manager.ListFilling());
    EXPECT_EQ(filledIn, 1);
    EXPECT_EQ(UidsOf(*manager.CurrentList()), whole);
    ASSERT_EQ(manager.CurrentList()->Selection(), (std::vector<int>{63, 0})) << "the rows chosen, in the order chosen";

    // shown from its top again; a new search, before the rest is in, first puts the rest in place
    for (int attempt = 0; attempt < 20 && !manager.ListFilling(); ++attempt) {
        manager.PrepareDeviceQuery(&source);
        ASSERT_TRUE(manager.QueryDevice(&source, true));
    }
    ASSERT_TRUE(manager.ListFilling());
    manager.Fields().familyName = "SMITH1";
    ASSERT_TRUE(manager.QueryDevice(&source, true));
    EXPECT_FALSE(manager.ListFilling());
    EXPECT_EQ(filledIn, 2);
    const std::vector<std::string> found = UidsOf(*manager.CurrentList());
    EXPECT_LT(found.size(), whole.size());
    EXPECT_GT(found.size(), 0u);
    EXPECT_TRUE(ready()) << "nothing more to put in place";
    work();  // late: nothing is left to do
    EXPECT_EQ(UidsOf(*manager.CurrentList()), found);
    EXPECT_EQ(filledIn, 2);
    EXPECT_TRUE(prompts.messages.empty()) << prompts.messages.front();
}

// A long search read in parts lists the very rows, in the very order, that one read of the whole
// search gives: a patient's several studies, studies without a patient, rows deleted between
// others, and rows that the search's conditions leave out.
TEST_F(Index, ASearchReadInPartsListsTheRowsOfOneWholeReadInItsOrder) {
    auto& db = *index->db;
    odbc::Begin(db);
    const char* families[] = {"SMITH", "smith", "Smith", "SMITHSON", "SMÖRGÅS", "SM", "SMYTHE", "ZED"};
    for (int i = 0; i < 10000; ++i) {
        const std::string name = std::string(families[i / 7 % 8]) + (i % 3 ? "^JOHN" : "^J") + (i % 11 ? "" : "^^");
        const std::string patient = "P" + std::to_string(i % 9000);  // some patients have two studies
        AddStudy("1.3." + std::to_string(i), patient, name, i % 4 ? "CT" : "MR\\SR", "20240101");
    }
    odbc::Statement(db).Execute(
        "INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"Modality\") VALUES ('9.1', 'NONE', 'CT')");
    odbc::Statement(db).Execute("DELETE FROM \"Study\" WHERE rowid % 13 = 5 OR rowid BETWEEN 4000 AND 4400");
    odbc::Commit(db);

    // the rows as one read of the whole search gives them
    auto rowsOf = [&](const StudyIndexQuery& q, std::vector<std::string>& rows) {
        odbc::Statement s(db);
        s.Execute(q.sql, q.parameters);
        while (s.Fetch()) rows.push_back(s.Text(1).value_or("") + "|" + s.Text(3).value_or("") + "|" + s.Text(11).value_or(""));
    };
    StudyRootTags every, ct, mr, smith, dated, patient;
    ct.Modality = "'CT'";
    mr.Modality = "'MR'";
    ReadStatus(mr) = "Unread";
    smith.PatientsName = "SM*";
    dated.StudyDate = "20240101-";
    patient.PatientID = "P1*";
    struct Case {
        const char* what;
        StudyRootTags key;
        bool parted;  // whether the search is cut at all
    } cases[] = {
        {"every study", every, true},
        {"a modality", ct, true},
        {"a modality, unread", mr, true},
        {"a name's start: the name index leads", smith, false},
        {"a date: the date index may lead", dated, false},
        {"a patient ID: its index may lead", patient, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> whole, inParts;
        rowsOf(BuildStudyIndexQuery(c.key, odbc::Kind::SQLite), whole);
        const std::vector<StudyIndexQuery> parts = BuildStudyIndexParts(c.key, db, 3);
        ASSERT_EQ(parts.size(), c.parted ? 3u : 0u) << c.what;
        for (const StudyIndexQuery& part : parts) rowsOf(part, inParts);
        EXPECT_EQ(inParts, c.parted ? whole : std::vector<std::string>{}) << c.what;
    }

    // the source's queries, which read in parts where they may run on two CPUs, against one CPU's
    if (platform::AllowedCpus() < 2) GTEST_SKIP() << "searches are read in parts only with two CPUs";
    LocalStudySource source(db);
    // studies found online in each part of the list, and in none
    source.SetStorageFolder(index->store.string());
    for (const char* uid : {"1.3.1", "1.3.3990", "1.3.6001", "1.3.9998"}) {
        fs::create_directories(index->store / uid / "1");
        std::ofstream(index->store / uid / "1" / "a.dcm") << "x";
    }
    // `first` rows read, then the query opened again (its parts' threads mid-way) and read whole
    auto listed = [&](const StudyRootTags& key, int first = 0) {
        std::vector<std::string> rows;
        std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
        StudyRootTags r;
        if (first > 0 && q->Open(key, nullptr))
            for (int i = 0; i < first && q->GetNext(r); ++i) {
            }
        if (q->Open(key, nullptr))
            while (q->GetNext(r))
                rows.push_back(r.StudyInstanceUID + "|" + r.PatientsName + "|" + r.Modality + "|" + r.PatientID + "|" +
                               r.InstanceAvailability);
        return rows;
    };
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const cpu_set_t one = FirstCpuOf(all);
    for (const Case& c : cases) {
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        const std::vector<std::string> alone = listed(c.key);
        sched_setaffinity(0, sizeof all, &all);
        EXPECT_FALSE(alone.empty()) << c.what;
        EXPECT_EQ(listed(c.key), alone) << c.what;
        EXPECT_EQ(listed(c.key), alone) << c.what << ", again on the connections kept";
        EXPECT_EQ(listed(c.key, 3), alone) << c.what << ", opened again after a few rows";
        {
            std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
            StudyRootTags r;
            ASSERT_TRUE(q->Open(c.key, nullptr) && q->GetNext(r)) << c.what;
        }  // let go of with its parts still being read
    }
    {
        const std::vector<std::string> rows = listed(every);
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& row) { return row.ends_with("|ONLINE"); }), 4);
    }
}

// The source keeps what its searches found in the store; each search still lists a study by what
// its folder holds at that moment.
TEST_F(Index, RepeatedSearchesListEachStudyByWhatItsFolderHoldsNow) {
    AddStudy("1.1", "P1", "DOE^JOHN", "CT", "20240101");
    AddStudy("1.2", "P2", "ROE^JANE", "MR", "20240201");
    LocalStudySource source(*index->db);
    source.SetStorageFolder(index->store.string());
    auto listed = [&] { return Availabilities(source, "1.1", "1.2"); };
    auto touch = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    };
    const fs::path one = index->store / "1.1", two = index->store / "1.2";
    touch(one / "1" / "a.dcm");
    using Pair = std::pair<std::string, std::string>;
    struct Step {
        const char* what;
        std::function<void()> change;
        Pair expected;
    } steps[] = {
        {"one study stored", [] {}, {"ONLINE", "OFFLINE"}},
        {"the same again", [] {}, {"ONLINE", "OFFLINE"}},
        {"the file found last renamed", [&] { fs::rename(one / "1" / "a.dcm", one / "1" / "b.dcm"); }, {"ONLINE", "OFFLINE"}},
        {"the missing study arrives", [&] { touch(two / "2" / "c.dcm"); }, {"ONLINE", "ONLINE"}},
        {"a series folder replaced by a link to one",
         [&] {
             fs::rename(one / "1", index->store / "elsewhere");
             fs::create_directory_symlink(index->store / "elsewhere", one / "1");
         },
         {"OFFLINE", "ONLINE"}},
        {"the arrived study's file deleted", [&] { fs::remove(two / "2" / "c.dcm"); }, {"OFFLINE", "OFFLINE"}},
        {"a file again in a real series folder", [&] { touch(one / "3" / "d.dcm"); }, {"ONLINE", "OFFLINE"}},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(listed(), step.expected) << step.what;
    }
}

// A list longer than the source looks up study by study reads the store folder's names once;
// each study is still listed by what its folder holds, a folder that is a link included, and one
// that arrives between two searches is seen by the second.
TEST_F(Index, ALongListIsListedByTheStoreFoldersAsAShortOneIs) {
    auto uid = [](int i) { return "9." + std::to_string(i); };
    for (int i = 0; i < 300; ++i) AddStudy(uid(i), "P" + std::to_string(i), "DOE^JOHN", "CT", "20240101");
    auto touch = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    };
    std::set<std::string> online;
    for (int i : {0, 7, 150, 299}) {
        touch(index->store / uid(i) / "1" / "a.dcm");
        online.insert(uid(i));
    }
    fs::create_directories(index->store / uid(200));  // a folder without a series
    touch(index->store.parent_path() / "elsewhere" / "1" / "b.dcm");
    fs::create_directory_symlink(index->store.parent_path() / "elsewhere", index->store / uid(250));
    online.insert(uid(250));
    LocalStudySource source(*index->db);
    source.SetStorageFolder(index->store.string());
    auto listed = [&] {
        std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
        std::set<std::string> found;
        int rows = 0;
        StudyRootTags r;
        if (q->Open(StudyRootTags{}, nullptr)) {
            for (; q->GetNext(r); ++rows) {
                if (r.InstanceAvailability == "ONLINE") found.insert(r.StudyInstanceUID);
                else EXPECT_EQ(r.InstanceAvailability, "OFFLINE") << r.StudyInstanceUID;
            }
        }
        EXPECT_EQ(rows, 300);
        return found;
    };
    EXPECT_EQ(listed(), online);
    touch(index->store / uid(280) / "1" / "c.dcm");
    online.insert(uid(280));
    EXPECT_EQ(listed(), online) << "a study that arrived since the first search";
    fs::remove_all(index->store / uid(150));
    online.erase(uid(150));
    EXPECT_EQ(listed(), online) << "a study whose folder went";
}

// The store folder's names, once listed while the folder had kept its times for more than a
// second, serve the next long lists; a study folder that arrives or goes is seen by the next.
TEST_F(Index, TheStoreFoldersNamesServeTheNextListsUntilTheFolderChanges) {
    auto uid = [](int i) { return "8." + std::to_string(i); };
    for (int i = 0; i < 200; ++i) AddStudy(uid(i), "P" + std::to_string(i), "DOE^JOHN", "CT", "20240101");
    auto touch = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    };
    touch(index->store / uid(100) / "1" / "a.dcm");
    auto settled = [&] {
        struct stat st {};
        return ::stat(index->store.c_str(), &st) == 0 && st.st_ctim.tv_sec + 1 < std::time(nullptr);
    };
    for (int i = 0; i < 100 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(settled());
    LocalStudySource source(*index->db);
    source.SetStorageFolder(index->store.string());
    auto online = [&] {
        std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
        std::set<std::string> found;
        StudyRootTags r;
        if (q->Open(StudyRootTags{}, nullptr)) {
            while (q->GetNext(r))
                if (r.InstanceAvailability == "ONLINE") found.insert(r.StudyInstanceUID);
        }
        return found;
    };
    using Set = std::set<std::string>;
    EXPECT_EQ(online(), Set{uid(100)});
    EXPECT_EQ(online(), Set{uid(100)}) << "from the names listed before";
    touch(index->store / uid(30) / "1" / "b.dcm");
    EXPECT_EQ(online(), (Set{uid(30), uid(100)})) << "a study that arrived since";
    touch(index->store / uid(60) / "1" / "c.dcm");
    for (int i = 0; i < 100 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(settled());
    EXPECT_EQ(online(), (Set{uid(30), uid(60), uid(100)})) << "one that arrived, the store folder settled since";
    fs::remove_all(index->store / uid(100));
    EXPECT_EQ(online(), (Set{uid(30), uid(60)})) << "a study whose folder went";
}

// Once a study's series folder has kept its times for more than a second, a search trusts the
// file it found there while the folder keeps them; a change in the folder, or a file that is a
// link, is looked at again.
TEST_F(Index, SettledSeriesFoldersAreTrustedOnlyWhileTheyKeepTheirTimes) {
    AddStudy("2.1", "P1", "DOE^JOHN", "CT", "20240101");
    AddStudy("2.2", "P2", "ROE^JANE", "MR", "20240201");
    LocalStudySource source(*index->db);
    source.SetStorageFolder(index->store.string());
    auto listed = [&] { return Availabilities(source, "2.1", "2.2"); };
    const fs::path plain = index->store / "2.1" / "1", linked = index->store / "2.2" / "1";
    const fs::path target = index->store.parent_path() / "target.dcm";
    fs::create_directories(plain);
    fs::create_directories(linked);
    std::ofstream(plain / "a.dcm") << "x";
    std::ofstream(target) << "x";
    fs::create_symlink(target, linked / "b.dcm");
    // the folders' times more than a second old, as the source asks before it trusts them
    auto settled = [](const fs::path& folder) {
        struct stat st {};
        return ::stat(folder.c_str(), &st) == 0 && st.st_ctim.tv_sec + 1 < std::time(nullptr);
    };
    for (int i = 0; i < 100 && !(settled(plain) && settled(linked)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(settled(plain) && settled(linked));
    using Pair = std::pair<std::string, std::string>;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(listed(), Pair("ONLINE", "ONLINE")) << "search " << i;
    fs::remove(target);
    EXPECT_EQ(listed(), Pair("ONLINE", "OFFLINE")) << "the link's file gone, its folder unchanged";
    fs::remove(plain / "a.dcm");
    EXPECT_EQ(listed(), Pair("OFFLINE", "OFFLINE")) << "the trusted file deleted";
}

TEST_F(Index, SeriesQueryCountsImagesWhenAsked) {
    AddStudy("1", "P1", "DOE^JOHN", "CT", "20240101");
    odbc::Statement s(*index->db);
    s.Execute("INSERT INTO \"Series\" (\"SeriesInstanceUID\", \"ReferencedStudyComponent\", \"SeriesNumber\", "
              "\"Modality\") VALUES ('1.1', '1', '3', 'CT')");
    for (const char* sop : {"1.1.1", "1.1.2"})
        s.Execute("INSERT INTO \"Image\" (\"SOPInstanceUID\", \"SeriesInstanceUID\", \"StudyInstanceUID\") VALUES (?, "
                  "'1.1', '1')",
                  {std::string(sop)});
    LocalStudySource source(*index->db);
    std::unique_ptr<DSXSeriesQuery> q(source.CreateDSXSeriesQuery(0));
    ASSERT_TRUE(q->Open("1", "", 0, nullptr));
    DSXSeriesRecord r;
    r.Tags[DSX_SERIES_IMAGE_COUNT] = "QUERY";
    ASSERT_TRUE(q->GetNext(r));
    EXPECT_EQ(r.Tags[DSX_SERIES_NUMBER], "3");
    EXPECT_EQ(r.Tags[DSX_SERIES_IMAGE_COUNT], "2");
    EXPECT_FALSE(q->GetNext(r));
}

class Share : public Index {
protected:
    void SetUp() override {
        Index::SetUp();
        if (!index) return;
        odbc::ExecuteScript(*index->db,
                            "CREATE TABLE IF NOT EXISTS \"XMPPRoster\" (\"UserGUID\" TEXT, \"Nick\" TEXT);\n"
                            "CREATE TABLE IF NOT EXISTS \"XMPPPatientAccess\" (\"UserGUID\" TEXT, \"PatientID\" TEXT);\n");
        odbc::Statement s(*index->db);
        for (auto [guid, nick] : {std::pair{"g1", "ann"}, {"g2", "bob"}, {"g3", "cy"}})
            s.Execute("INSERT INTO \"XMPPRoster\" VALUES (?, ?)", {std::string(guid), std::string(nick)});
        for (auto [guid, patient] : {std::pair{"g1", "P1"}, {"g1", "P1"}, {"g2", "p1"}, {"g3", "P9"}})
            s.Execute("INSERT INTO \"XMPPPatientAccess\" VALUES (?, ?)", {std::string(guid), std::string(patient)});
    }
    std::int64_t Rows(const char* guid, const char* patient) {
        return odbc::QueryInteger(*index->db,
                                  "SELECT COUNT(*) FROM \"XMPPPatientAccess\" WHERE \"UserGUID\" = ? AND \"PatientID\" = ?",
                                  {std::string(guid), std::string(patient)});
    }
};

TEST_F(Share, ShowsEachPartnerOnceWithExactAccess) {
    ShareEditor editor(*index->db);
    auto partners = editor.Load("P1");
    ASSERT_EQ(partners.size(), 3u);
    std::map<std::string, bool> shared;
    for (const auto& p : partners) shared[p.nick] = p.sharedBefore;
    EXPECT_TRUE(shared["ann"]);
    EXPECT_FALSE(shared["bob"]) << "p1 is another patient";
    EXPECT_FALSE(shared["cy"]);
}

TEST_F(Share, WritesExactlyTheChangedRows) {
    ShareEditor editor(*index->db);
    auto partners = editor.Load("P1");
    std::vector<bool> unchanged;
    for (const auto& p : partners) unchanged.push_back(p.sharedBefore);
    EXPECT_EQ(editor.Apply(unchanged, "reader"), 0);
    std::vector<bool> changed;
    for (const auto& p : partners) changed.push_back(p.nick == "cy");  // ann off, cy on
    EXPECT_EQ(editor.Apply(changed, "reader"), 2);
    EXPECT_EQ(Rows("g1", "P1"), 0) << "both of ann's rows go";
    EXPECT_EQ(Rows("g3", "P1"), 1);
    EXPECT_EQ(Rows("g3", "P9"), 1);
    EXPECT_EQ(Rows("g2", "p1"), 1);
}

TEST_F(Share, NobodyLoggedInWritesNothing) {
    ShareEditor editor(*index->db);
    auto partners = editor.Load("P1");
    EXPECT_EQ(editor.Apply(std::vector<bool>(partners.size(), true), ""), 0);
    EXPECT_EQ(Rows("g2", "P1"), 0);
}

// The shared index on a PostgreSQL server that goes away and comes back while the viewer runs.
TEST(IndexOutage, FindSaysTheIndexDoesNotAnswerAndListsItsStudiesOnceItIsBack) {
    std::string why;
    auto server = studyindex::test::PgServer::Start(why);
    if (!server) GTEST_SKIP() << why;
    IndexRoot index(server->ConnectionString());
    odbc::Statement insert(*index.db);
    insert.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES ('P1', 'DOE^JOHN')");
    insert.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"Modality\") "
                   "SELECT '1.2.3', 'P1', \"PatientUID\", 'CT' FROM \"Patient\" WHERE \"PatientID\" = 'P1'");

    test::FakePrompts prompts;
    test::FakeWindows windows;
    LocalStudySource local(*index.db);
    StudyManager manager(prompts, windows, ReadStudyManagerSettings());
    manager.SelectTab(manager.AddTab(&local));
    auto rows = [&] { return manager.CurrentList()->RowCount(); };
    ASSERT_TRUE(manager.QueryDevice(&local, true));
    ASSERT_EQ(rows(), 1);
    ASSERT_TRUE(prompts.messages.empty());

    ASSERT_TRUE(server->Stop());
    manager.QueryDevice(&local, true);
    EXPECT_EQ(rows(), 0);
    ASSERT_EQ(prompts.messages.size(), 1u) << "an outage is not a list without studies";
    EXPECT_EQ(prompts.messages[0].rfind("Unable to search the local studies: the study index does not answer (", 0), 0u)
        << prompts.messages[0];

    // Back again: the next Find makes the connection anew and lists the study.
    ASSERT_TRUE(server->Resume());
    prompts.messages.clear();
    ASSERT_TRUE(manager.QueryDevice(&local, true));
    EXPECT_EQ(rows(), 1) << (prompts.messages.empty() ? "" : prompts.messages[0]);
    EXPECT_TRUE(prompts.messages.empty());
    // and what else reads the index on the program's connection answers again too
    EXPECT_EQ(odbc::QueryInteger(*index.db, "SELECT COUNT(*) FROM \"Study\""), 1);
}

// A UTF8 PostgreSQL index. An earlier build wrote its texts through the client encoding UTF8, as
// text, which this build's LATIN1 connections cannot give back beyond Latin-1: the study list
// failed. The set-up step converts such an index once (two stations starting at once included)
// and marks the one it makes, so the texts this build writes are never converted.
TEST(SharedIndex, TheSetUpStepConvertsAnEarlierIndexOnceAndTheStudyListGivesTheFilesBytes) {
    if (!studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "no SQLite ODBC driver";
    const char* install = std::getenv("KORVIA_INSTALL_DIR");
    ASSERT_TRUE(install) << "KORVIA_INSTALL_DIR is not set (ctest sets it to the build folder)";
    const std::string program = (fs::path(install) / "bin" / "korvia-index-setup").string();
    std::string why;
    auto pg = studyindex::test::PgServer::Start(why);
    if (!pg) GTEST_SKIP() << why;
    IndexRoot root;  // its settings and logs; the connection set below
    // ISO_IR 192 values: a name with CJK ideographs, a description with an e acute
    const std::string cjk = "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE6\x9D\xB1", acute = "Thorax \xC3\xA9tude";
    const std::string later = "Lat\xC3\xA9r^Row";  // written by this build
    auto list = [](sitebase::CDatabase& db) {
        std::map<std::string, std::pair<std::string, std::string>> studies;  // uid: name, description
        LocalStudySource source(db);
        std::unique_ptr<DSXStudyRootQuery> q(source.CreateDSXStudyRootQuery());
        int status = -1;
        if (!q->Open(StudyRootTags{}, &status)) return studies;
        StudyRootTags r;
        while (q->GetNext(r)) studies[r.StudyInstanceUID] = {r.PatientsName, r.StudyDescription};
        return studies;
    };
    auto add = [](sitebase::CDatabase& db, const std::string& uid, const std::string& id, const std::string& name,
                  const std::string& description) {
        odbc::Statement s(db);
        s.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)", {id, name});
        auto puid = odbc::QueryInteger(db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?", {id});
        s.Execute(
            "INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"StudyDescription\") "
            "VALUES (?, ?, ?, ?)",
            {uid, id, puid, description});
    };
    using Listed = std::map<std::string, std::pair<std::string, std::string>>;
    struct Case {
        const char* database;
        bool earlier;  // filled by an earlier build, else made by the set-up step
    } cases[] = {{"earlier", true}, {"made", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.database);
        {
            sitebase::CDatabase server;
            ASSERT_TRUE(server.OpenEx(pg->ConnectionString()));
            odbc::Statement(server).Execute(std::string("CREATE DATABASE ") + c.database +
                                            " ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
        }
        std::string text = pg->ConnectionString();
        text.replace(text.find("DATABASE=postgres"), 17, std::string("DATABASE=") + c.database);
        studyindex::test::SetText("Database Connection String", text);
        Listed want;
        if (c.earlier) {
            sitebase::CDatabase old;
            ASSERT_TRUE(old.OpenEx(text));
            odbc::Statement(old).Execute("SET client_encoding TO 'UTF8'");
            odbc::ExecuteScript(old, studyindex::SchemaScript(odbc::Kind::PostgreSQL));
            add(old, "1.2.3.1", "P1", cjk, acute);
            add(old, "1.2.3.2", "P2", "Plain^Ascii", "Head");
            want = {{"1.2.3.1", {cjk, acute}}, {"1.2.3.2", {"Plain^Ascii", "Head"}}};
            sitebase::CDatabase before;
            ASSERT_TRUE(before.OpenEx(text));
            EXPECT_EQ(list(before), Listed{}) << "the texts an earlier build wrote cannot be read yet";
            EXPECT_NE(root.DbLog().find("run korvia-index-setup"), std::string::npos) << root.DbLog();
            // two stations starting at once
            platform::StartOptions options;
            options.arguments = {program};
            auto first = platform::Process::Start(options), second = platform::Process::Start(options);
            ASSERT_TRUE(first && second);
            EXPECT_EQ(first->Wait().value_or(-1), 0) << root.DbLog();
            EXPECT_EQ(second->Wait().value_or(-1), 0) << root.DbLog();
        } else {
            ASSERT_EQ(studyindex::test::RunProgram({program}), 0) << root.DbLog();
        }
        sitebase::CDatabase db;
        ASSERT_TRUE(db.OpenEx(text));
        add(db, "1.2.3.3", "P3", later, later);
        want["1.2.3.3"] = {later, later};
        EXPECT_EQ(list(db), want) << root.DbLog();
        EXPECT_EQ(studyindex::test::RunProgram({program}), 0) << root.DbLog();
        EXPECT_EQ(list(db), want) << "a second run changes nothing";
        const std::string log = root.DbLog();
        std::size_t conversions = 0;
        for (std::size_t at = log.find("are now their bytes"); at != std::string::npos;
             at = log.find("are now their bytes", at + 1))
            ++conversions;
        EXPECT_EQ(conversions, c.earlier ? 1u : 0u) << log;
        std::error_code ec;
        fs::remove(root.logDir / "KORVIA_DB.LOG", ec);
    }
    studyindex::test::SetText("Database Connection String", "");
}

namespace {

struct Abroad {
    const char* characterSet;  // as the receiver keeps it; empty: none
    const char* iconvName;
    std::string name, description;  // UTF-8
    std::string typedFamily, typedGiven;  // what a user types to find it: another case, a start
};

const Abroad kAbroad[] = {
    {"ISO_IR 100", "ISO-8859-1", "Muñoz^Inés", "TC TÓRAX", "Muñoz", "Inés"},
    {"ISO_IR 100", "ISO-8859-1", "Øvergård^Åse", "PA stående", "øvergård", ""},
    {"ISO_IR 101", "ISO-8859-2", "Dvořák^Łukasz", "RTG hrudníku", "dvoř", "ł"},
    {"ISO_IR 109", "ISO-8859-3", "Ħabib^Ġorġ", "Ċentru", "ħab", "ġ"},
    {"ISO_IR 110", "ISO-8859-4", "Ķēniņš^Ģirts", "Krūškurvis", "ķēniņš", "ģirts"},
    {"ISO_IR 126", "ISO-8859-7", "Παπαδόπουλος^Γιώργος", "Θώρακας", "παπαδόπουλος", ""},
    {"ISO_IR 127", "ISO-8859-6", "عبدالله^محمد", "صدر", "عبد", "محمد"},
    {"ISO_IR 138", "ISO-8859-8", "כהן^דוד", "חזה", "כהן", ""},
    {"ISO_IR 144", "ISO-8859-5", "Иванов^Сергей", "Грудная клетка", "иванов", "серг"},
    {"ISO_IR 148", "ISO-8859-9", "Öztürk^Şule", "Göğüs", "ÖZTÜRK", "şule"},
    {"ISO_IR 192", "UTF-8", "Nguyễn^Văn", "Ngực", "nguyễn", ""},
    {"", "CP1252", "Strauß^Jürgen", "MRT Schädel", "Strauß", "Jürgen"},
};

// The studies of kAbroad as the receiver files them: the values' bytes and their set.
void AddAbroad(sitebase::CDatabase& db) {
    odbc::Statement s(db);
    int n = 0;
    for (const Abroad& a : kAbroad) {
        const std::string uid = "9." + std::to_string(++n), id = "A" + std::to_string(n);
        s.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES (?, ?)", {id, korvia::test::InCharset(a.name, a.iconvName)});
        auto puid = odbc::QueryInteger(db, "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ?", {id});
        odbc::Value set = *a.characterSet ? odbc::Value(std::string(a.characterSet)) : odbc::Value();
        s.Execute("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"StudyDescription\", "
                  "\"SpecificCharacterSet\") VALUES (?, ?, ?, ?, ?)",
                  {uid, id, puid, korvia::test::InCharset(a.description, a.iconvName), set});
    }
}

// The list's rows and what each search by the typed letters finds, on the index `db`.
void ExpectListedAndFoundByTheirLetters(sitebase::CDatabase& db) {
    AddAbroad(db);
    test::FakePrompts prompts;
    test::FakeWindows windows;
    LocalStudySource local(db);
    StudyManager manager(prompts, windows, ReadStudyManagerSettings());
    manager.SelectTab(manager.AddTab(&local));
    ASSERT_TRUE(manager.QueryDevice(&local, true));
    const StudyListModel& list = *manager.CurrentList();
    ASSERT_EQ(list.RowCount(), static_cast<int>(std::size(kAbroad)));
    int nameColumn = -1, descriptionColumn = -1;
    for (std::size_t c = 0; c < list.Columns().size(); ++c) {
        if (list.Columns()[c].value == kColName) nameColumn = static_cast<int>(c);
        if (list.Columns()[c].value == kColDescription) descriptionColumn = static_cast<int>(c);
    }
    ASSERT_GE(nameColumn, 0);
    ASSERT_GE(descriptionColumn, 0);
    std::map<std::string, std::string> shown;  // description to name, as the list shows them
    for (int r = 0; r < list.RowCount(); ++r) shown[list.Cell(r, descriptionColumn)] = list.Cell(r, nameColumn);
    std::unique_ptr<DSXStudyRootQuery> q(local.CreateDSXStudyRootQuery());
    int n = 0;
    for (const Abroad& a : kAbroad) {
        SCOPED_TRACE(a.name);
        const std::string uid = "9." + std::to_string(++n);
        std::string blanked = a.name;
        std::replace(blanked.begin(), blanked.end(), '^', ' ');
        EXPECT_EQ(shown[a.description], blanked) << "the list's text";
        auto found = [&](const SearchFields& f) {
            std::vector<std::string> uids;
            if (!q->Open(BuildQuery(f, QueryContext{}), nullptr)) return uids;
            for (StudyRootTags r; q->GetNext(r);) {
                uids.push_back(r.StudyInstanceUID);
                if (r.StudyInstanceUID == uid) {
                    EXPECT_EQ(r.PatientsName, a.name) << "the record keeps the carets";
                }
            }
            return uids;
        };
        SearchFields whole;
        const std::size_t caret = a.name.find('^');
        whole.familyName = a.name.substr(0, caret);
        whole.givenName = a.name.substr(caret + 1);
        EXPECT_EQ(found(whole), std::vector<std::string>{uid}) << "the whole name as it stands";
        SearchFields typed;
        typed.familyName = a.typedFamily;
        typed.givenName = a.typedGiven;
        EXPECT_EQ(found(typed), std::vector<std::string>{uid}) << a.typedFamily << " " << a.typedGiven;
        SearchFields description;
        description.studyDescription = a.description;
        EXPECT_EQ(found(description), std::vector<std::string>{uid}) << "the description";
    }
}

}  // namespace

TEST_F(Index, StudiesOfEveryCharacterSetAreListedAndFoundByTheirLetters) {
    ExpectListedAndFoundByTheirLetters(*index->db);
}

TEST(SharedIndex, StudiesOfEveryCharacterSetAreListedAndFoundByTheirLetters) {
    std::string why;
    auto server = studyindex::test::PgServer::Start(why);
    if (!server) GTEST_SKIP() << why;
    IndexRoot index(server->ConnectionString());
    ExpectListedAndFoundByTheirLetters(*index.db);
}

}  // namespace
}  // namespace korvia::viewer::studies
