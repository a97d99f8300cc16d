// What the receiver files in the study index, whatever the images' character sets and UIDs, and
// what it answers when the index is not there: dcmtk's tools against the receiver, on SQLite and
// on a PostgreSQL server of the test's own.
#include <future>
#include <map>
#include <sstream>

#include "ServicesFixture.h"
#include "korvia/test/Charsets.h"
#include "korvia/studyservices/StoreJournal.h"

namespace korvia::services::test {

namespace {

// A text as one argument of a shell command line, whatever bytes it holds.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// storescu -v's answer for each file it sent: the text in the parentheses of "Received Store
// Response (...)", by the file's name.
std::map<std::string, std::string> Answers(const std::string& output) {
    std::map<std::string, std::string> answers;
    std::istringstream lines(output);
    std::string sending;
    for (std::string line; std::getline(lines, line);) {
        if (std::size_t at = line.find("Sending file: "); at != std::string::npos) {
            sending = fs::path(line.substr(at + 14)).filename().string();
        } else if (std::size_t got = line.find("Received Store Response ("); got != std::string::npos && !sending.empty()) {
            std::size_t open = got + 25;
            answers[sending] = line.substr(open, line.rfind(')') - open);
            sending.clear();
        }
    }
    return answers;
}

struct Named {
    const char* characterSet;
    std::string name;  // the Patient's Name's bytes in that set
};

// One of each kind the receiver accepts: single-byte sets, ISO 2022 escapes to multi-byte sets,
// UTF-8 and GB18030.
const Named kNames[] = {
    {"ISO_IR 100", "M\xFCller^J\xFCrgen"},
    {"ISO_IR 144", "\xB8\xD2\xD0\xDD\xDE\xD2^\xB8\xD2\xD0\xDD"},
    {"ISO_IR 126", "\xC4\xE9\xEF\xED\xF5\xF3\xE9\xEF\xF2"},
    {"\\ISO 2022 IR 87", "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B"},
    {"\\ISO 2022 IR 149", "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7"},
    {"ISO_IR 192", "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE6\x9D\xB1"},
    {"GB18030", "Wang^XiaoDong=\xCD\xF5^\xD0\xA1\xB6\xAB"},
};

class ReceiverIndexTest : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        if (IsSkipped()) return;
        if (!korvia::test::HaveTool("dcmodify")) GTEST_SKIP() << "dcmodify is not installed";
    }

    // A CT image of `study` whose attributes are then set by dcmodify (tag text to value).
    fs::path MakeImage(const fs::path& path, int study, int image,
                       const std::vector<std::pair<std::string, std::string>>& values) {
        fs::create_directories(path.parent_path());
        MakeCt(path, study, image);
        std::string command = "dcmodify -nb -nrc -imt";
        for (const auto& [tag, value] : values) command += " -i " + Quoted(tag + "=" + value);
        std::string output;
        EXPECT_EQ(korvia::test::RunTool(command + " " + path.string(), &output), 0) << output;
        return path;
    }

    // storescu -v's answers for the files of `folder`.
    std::map<std::string, std::string> Send(const fs::path& folder) {
        std::string output;
        korvia::test::RunTool("TCP_NODELAY=1 storescu -v +sd -aet MODALITY -aec KORVIA 127.0.0.1 " +
                                  std::to_string(port_) + " " + folder.string(),
                              &output);
        lastOutput_ = output;
        return Answers(output);
    }

    std::string lastOutput_;  // of the last Send

    // The journals left in the data root.
    int Journals() {
        int n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(studyservices::StoreJournal::Folder(), ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            n += it->path().extension() == ".journal";
        return n;
    }

    // A connection to a database of its own on `pg`, with the index's tables; the connection
    // text is the setting from now on.
    std::unique_ptr<sitebase::CDatabase> OwnDatabase(PgServer& pg, const std::string& name, const char* encoding,
                                                     const char* driver = "PostgreSQL Unicode") {
        sitebase::CDatabase server;
        EXPECT_TRUE(server.OpenEx(pg.ConnectionString()));
        sitebase::odbc::Statement(server).Execute("CREATE DATABASE " + name + " ENCODING '" + encoding +
                                                  "' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
        std::string text = pg.ConnectionString();
        text.replace(text.find("DATABASE=postgres"), 17, "DATABASE=" + name);
        text.replace(text.find("PostgreSQL Unicode"), 18, driver);
        SetText("Database Connection String", text);
        auto db = std::make_unique<sitebase::CDatabase>();
        EXPECT_TRUE(db->OpenEx(sitebase::GetConnectionString(true, true)));
        EXPECT_TRUE(studyindex::EnsureStudyIndexSchema(*db)) << index_->DbLog();
        return db;
    }
};

}  // namespace

// Every character set the receiver takes is indexed, on SQLite and on PostgreSQL through both
// drivers, UTF8 and SQL_ASCII, and reads back as the bytes the file holds.
TEST_F(ReceiverIndexTest, NamesInEveryCharacterSetAreIndexedAndReadBackAsTheFileHoldsThem) {
    std::string why;
    auto pg = PgServer::Start(why);
    struct Index {
        const char* name;
        const char* encoding;  // null: the data root's SQLite index
        const char* driver;
    };
    std::vector<Index> indexes{{"sqlite", nullptr, nullptr}};
    if (pg) {
        indexes.push_back({"utf8w", "UTF8", "PostgreSQL Unicode"});
        indexes.push_back({"utf8a", "UTF8", "PostgreSQL ANSI"});
        indexes.push_back({"asciiw", "SQL_ASCII", "PostgreSQL Unicode"});
    }
    const int count = static_cast<int>(std::size(kNames));
    for (std::size_t n = 0; n < indexes.size(); ++n) {
        SCOPED_TRACE(indexes[n].name);
        std::unique_ptr<sitebase::CDatabase> own;
        if (indexes[n].encoding) own = OwnDatabase(*pg, indexes[n].name, indexes[n].encoding, indexes[n].driver);
        sitebase::CDatabase& db = own ? *own : *index_->db;
        fs::path folder = work_ / indexes[n].name;
        for (int i = 0; i < count; ++i)
            MakeImage(folder / ("ct" + std::to_string(i) + ".dcm"), 100 + i, 1,
                      {{"(0008,0005)", kNames[i].characterSet}, {"(0010,0010)", kNames[i].name}});
        StartReceiver();
        auto answers = Send(folder);
        for (const auto& [file, answer] : answers) EXPECT_EQ(answer, "Success") << file;
        EXPECT_EQ(answers.size(), static_cast<std::size_t>(count));
        auto rows = [&] { return Count(db, "SELECT COUNT(*) FROM \"Image\""); };
        EXPECT_TRUE(WaitUntil([&] { return rows() == count; })) << rows() << index_->DbLog();
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(One(db, "SELECT \"PatientsName\" FROM \"Patient\" WHERE \"PatientID\" = ?",
                          {sitebase::odbc::Value("P" + std::to_string(100 + i))}),
                      kNames[i].name)
                << kNames[i].characterSet;
        if (indexes[n].encoding && std::string(indexes[n].encoding) == "UTF8") {  // as other programs read it
            EXPECT_EQ(One(db, "SELECT encode(convert_to(\"PatientsName\", 'UTF8'), 'hex') FROM \"Patient\" WHERE "
                              "\"PatientID\" = 'P100'"),
                      "4dc3bc6c6c65725e4ac3bc7267656e");
        }
        EXPECT_EQ(StopReceiver(), 0);
        receiver_.reset();
        EXPECT_EQ(Journals(), 0) << "nothing is left unindexed";
        EXPECT_EQ(index_->DbLog().find("invalid byte sequence"), std::string::npos) << index_->DbLog();
    }
    SetText("Database Connection String", "");
}

// A UID with a second value would be filed under its first: it is refused, and the image that
// has that first value keeps its file.
TEST_F(ReceiverIndexTest, AUidWithASecondValueIsRefusedAndTheImageOfItsFirstValueKeepsItsFile) {
    StartReceiver();
    const std::string study = "1.2.826.0.1.3680043.9.20.90", series = study + ".1", sop = series + ".1";
    ASSERT_EQ(Send(MakeStudy(work_ / "first", 90, 1)), (std::map<std::string, std::string>{{"ct1.dcm", "Success"}}));
    ASSERT_EQ(RowsOnceFiled(1), 1);
    const fs::path stored = index_->store / study / series / (sop + ".dcm");
    const std::string before = ReadFile(stored);
    ASSERT_FALSE(before.empty());
    fs::path folder = work_ / "second";
    MakeImage(folder / "sop.dcm", 90, 2, {{"(0008,0018)", sop + "\\9.9"}});
    MakeImage(folder / "series.dcm", 90, 3, {{"(0020,000E)", series + "\\9.9"}});
    MakeImage(folder / "study.dcm", 91, 1, {{"(0020,000D)", "1.2.826.0.1.3680043.9.20.91\\9.9"}});
    MakeImage(folder / "long.dcm", 91, 2, {{"(0008,0018)", "1." + std::string(68, '2')}});
    for (const char* file : {"sop.dcm", "series.dcm", "study.dcm", "long.dcm"}) {
        auto answers = Send(folder / file);
        EXPECT_EQ(answers.size(), 1u) << lastOutput_;
        EXPECT_NE(answers[file], "Success") << file;
    }
    ASSERT_TRUE(receiver_->running());
    EXPECT_EQ(ReadFile(stored), before) << "the first image's file is its own";
    EXPECT_EQ(Files(), 1);
    EXPECT_EQ(Rows(), 1);
}

// The index server is down when the association opens: its images are answered Success, wait in
// the journal and are indexed once the server answers again.
TEST_F(ReceiverIndexTest, AnAssociationOpenedWhileTheIndexServerIsDownIsAnsweredAndIndexedOnceItIsBack) {
    std::string why;
    auto pg = PgServer::Start(why);
    if (!pg) GTEST_SKIP() << why;
    auto db = OwnDatabase(*pg, "down", "UTF8");
    StartReceiver();
    ASSERT_TRUE(pg->Stop());
    auto answers = Send(MakeStudy(work_ / "outage", 92, 10));
    EXPECT_EQ(answers.size(), 10u);
    for (const auto& [file, answer] : answers) EXPECT_EQ(answer, "Success") << file;
    EXPECT_EQ(Files(), 10);
    ASSERT_TRUE(pg->Resume());
    auto rows = [&] {
        try {
            if (!db->IsOpen()) db->OpenEx(sitebase::GetConnectionString(true, false));
            return Count(*db, "SELECT COUNT(*) FROM \"Image\"");
        } catch (const std::exception&) {
            db = std::make_unique<sitebase::CDatabase>();
            return std::int64_t{-1};
        }
    };
    EXPECT_TRUE(WaitUntil([&] { return rows() == 10; }, std::chrono::seconds(30))) << rows() << DicomLog();
    const std::string log = index_->DbLog();
    EXPECT_EQ(log.find("refused the file"), std::string::npos) << "a lost connection refused nothing:\n" << log;
    // the outage's entry says the server's reason whole, once
    auto times = [&](const std::string& part) {
        int n = 0;
        for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(times("Connection refused"), 1) << log;
    EXPECT_EQ(times("TCP/IP connections"), 1) << log;
    StopReceiver();
    receiver_.reset();
    db.reset();
    SetText("Database Connection String", "");
}

// An image whose row the index refuses stays in the journal through the running receiver's
// retries, and is indexed once the index takes it.
TEST_F(ReceiverIndexTest, AnImageWhoseRowTheIndexRefusesStaysInTheJournalUntilTheIndexTakesIt) {
    std::string why;
    auto pg = PgServer::Start(why);
    if (!pg) GTEST_SKIP() << why;
    auto db = OwnDatabase(*pg, "refusing", "UTF8");
    sitebase::odbc::Statement(*db).Execute(
        "ALTER TABLE \"Study\" ADD CONSTRAINT \"refused\" CHECK (\"StudyDescription\" <> 'Refused')");
    fs::path folder = work_ / "refused";
    MakeImage(folder / "ct1.dcm", 93, 1, {{"(0008,1030)", "Refused"}});
    MakeImage(folder / "ct2.dcm", 94, 1, {});
    StartReceiver();
    auto answers = Send(folder);
    EXPECT_EQ(answers, (std::map<std::string, std::string>{{"ct1.dcm", "Success"}, {"ct2.dcm", "Success"}}));
    auto rows = [&] { return Count(*db, "SELECT COUNT(*) FROM \"Image\""); };
    ASSERT_TRUE(WaitUntil([&] { return rows() == 1; })) << rows() << index_->DbLog();
    // the running receiver's retry meets the refusal and keeps the image
    ASSERT_TRUE(WaitUntil([&] { return DicomLog().find("stays in the journal for a later try") != std::string::npos; }))
        << DicomLog();
    EXPECT_EQ(Journals(), 1);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(StopReceiver(), 0);
    receiver_.reset();
    EXPECT_EQ(Journals(), 1) << "kept for the next start";
    sitebase::odbc::Statement(*db).Execute("ALTER TABLE \"Study\" DROP CONSTRAINT \"refused\"");
    StartReceiver();
    EXPECT_TRUE(WaitUntil([&] { return rows() == 2; })) << rows() << DicomLog();
    EXPECT_TRUE(WaitUntil([&] { return Journals() == 0; }));
    StopReceiver();
    receiver_.reset();
    db.reset();
    SetText("Database Connection String", "");
}

// A station keeps no index connection open once its associations have ended a while.
TEST_F(ReceiverIndexTest, TheReceiverClosesTheIndexConnectionsItNoLongerUses) {
    std::string why;
    auto pg = PgServer::Start(why);
    if (!pg) GTEST_SKIP() << why;
    auto db = OwnDatabase(*pg, "idle", "UTF8");
    StartReceiver();
    std::vector<std::future<std::map<std::string, std::string>>> senders;
    for (int i = 0; i < 4; ++i)
        senders.push_back(std::async(std::launch::async, [&, i] { return Send(MakeStudy(work_ / std::to_string(i), 95 + i, 20)); }));
    for (auto& sender : senders) EXPECT_EQ(sender.get().size(), 20u);
    EXPECT_TRUE(WaitUntil([&] { return Count(*db, "SELECT COUNT(*) FROM \"Image\"") == 80; }));
    auto others = [&] {
        return Count(*db, "SELECT COUNT(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> "
                          "pg_backend_pid()");
    };
    EXPECT_TRUE(WaitUntil([&] { return others() == 0; }, std::chrono::seconds(40))) << others();
    EXPECT_TRUE(receiver_->running());
    StopReceiver();
    receiver_.reset();
    db.reset();
    SetText("Database Connection String", "");
}

// C-FIND answers name the character set of their values when these are not ASCII.
TEST_F(ReceiverIndexTest, FindAnswersNameTheCharacterSetOfValuesThatAreNotAscii) {
    fs::path folder = work_ / "names";
    MakeImage(folder / "latin.dcm", 110, 1, {{"(0008,0005)", "ISO_IR 100"}, {"(0010,0010)", kNames[0].name}});
    MakeImage(folder / "japanese.dcm", 111, 1, {{"(0008,0005)", "\\ISO 2022 IR 87"}, {"(0010,0010)", kNames[3].name}});
    MakeImage(folder / "utf8.dcm", 112, 1, {{"(0008,0005)", "ISO_IR 192"}, {"(0010,0010)", kNames[5].name}});
    MakeImage(folder / "ascii.dcm", 113, 1, {});
    StartReceiver();
    ASSERT_EQ(Send(folder).size(), 4u);
    ASSERT_EQ(RowsOnceFiled(4), 4);
    sitebase::odbc::Statement(*index_->db)
        .Execute("INSERT INTO Server(\"AE Title\", Hostname, Port) VALUES ('FINDSCU', '127.0.0.1', '104')");
    const std::map<std::string, std::string> expected = {
        {"P110", "ISO_IR 100"}, {"P111", "\\ISO 2022 IR 87"}, {"P112", "ISO_IR 192"}, {"P113", ""}};
    for (const auto& [patient, characterSet] : expected) {
        SCOPED_TRACE(patient);
        fs::path answers = work_ / ("answers-" + patient);
        fs::create_directories(answers);
        std::string output;
        ASSERT_EQ(korvia::test::RunTool("cd " + answers.string() +
                                            " && findscu -X -aet FINDSCU -aec KORVIA -S -k QueryRetrieveLevel=STUDY "
                                            "-k PatientName -k PatientID=" +
                                            patient + " 127.0.0.1 " + std::to_string(port_),
                                        &output),
                  0)
            << output;
        ASSERT_TRUE(fs::exists(answers / "rsp0001.dcm")) << output;
        std::string dump;
        korvia::test::RunTool("dcmdump +P SpecificCharacterSet " + (answers / "rsp0001.dcm").string(), &dump);
        if (characterSet.empty()) EXPECT_EQ(dump.find("SpecificCharacterSet"), std::string::npos) << dump;
        else EXPECT_NE(dump.find("[" + characterSet + "]"), std::string::npos) << dump;
    }
}

// A UTF8 index an earlier build filled through the client encoding UTF8, and no set-up step run (the
// receiver's unit starts first): the receiver converts it as it starts, so its answers carry the
// names' bytes as the files held them, and a set-up step after it finds nothing more to do.
TEST_F(ReceiverIndexTest, FindAnswersTheNamesOfAnEarlierIndexTheReceiverConvertedAsItStarted) {
    std::string why;
    auto pg = PgServer::Start(why);
    if (!pg) GTEST_SKIP() << why;
    {
        sitebase::CDatabase server;
        ASSERT_TRUE(server.OpenEx(pg->ConnectionString()));
        sitebase::odbc::Statement(server).Execute(
            "CREATE DATABASE earlier ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
    }
    std::string text = pg->ConnectionString();
    text.replace(text.find("DATABASE=postgres"), 17, "DATABASE=earlier");
    SetText("Database Connection String", text);
    const std::string& name = kNames[5].name;  // ISO_IR 192
    {
        sitebase::CDatabase old;
        ASSERT_TRUE(old.OpenEx(text));
        sitebase::odbc::Statement s(old);
        s.Execute("SET client_encoding TO 'UTF8'");
        sitebase::odbc::ExecuteScript(old, studyindex::SchemaScript(sitebase::odbc::Kind::PostgreSQL));
        s.Execute("INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\") VALUES ('P1', ?)", {name});
        s.Execute(
            "INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\") SELECT '1.2.3.1', 'P1', "
            "\"PatientUID\" FROM \"Patient\"");
        s.Execute(
            "INSERT INTO \"Server\" (\"AE Title\", \"Hostname\", \"Port\") VALUES ('FINDSCU', '127.0.0.1', '104')");
    }
    StartReceiver();
    auto find = [&](const char* attempt) {
        fs::path answers = work_ / attempt;
        fs::create_directories(answers);
        std::string output;
        korvia::test::RunTool(
            "cd " + answers.string() +
                " && findscu -X -aet FINDSCU -aec KORVIA -S -k QueryRetrieveLevel=STUDY -k PatientName "
                "-k PatientID=P1 127.0.0.1 " +
                std::to_string(port_),
            &output);
        std::string dump;
        if (fs::exists(answers / "rsp0001.dcm"))
            korvia::test::RunTool(
                "dcmdump +P PatientName +P SpecificCharacterSet " + (answers / "rsp0001.dcm").string(), &dump);
        return dump;
    };
    const std::string dump = find("first");
    EXPECT_NE(index_->DbLog().find("are now their bytes"), std::string::npos) << index_->DbLog();
    EXPECT_NE(dump.find("[" + name + "]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("[ISO_IR 192]"), std::string::npos) << dump;
    EXPECT_EQ(StopReceiver(), 0);
    receiver_.reset();
    ASSERT_EQ(RunProgram({Program("korvia-index-setup")}), 0) << index_->DbLog();
    StartReceiver();
    EXPECT_NE(find("again").find("[" + name + "]"), std::string::npos) << "the set-up step converts nothing twice";
    EXPECT_EQ(StopReceiver(), 0);
    receiver_.reset();
    SetText("Database Connection String", "");
}

namespace {

// The value of `keyword` in dcmdump's line of it: the text between its brackets.
std::string Dumped(const std::string& dump, const std::string& keyword) {
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" # ") == std::string::npos || line.find(keyword) == std::string::npos) continue;
        const std::size_t open = line.find('['), close = line.rfind(']');
        if (open != std::string::npos && close > open) return line.substr(open + 1, close - open - 1);
    }
    return {};
}

using korvia::test::InCharset;
using korvia::test::kAbroad;

}  // namespace

// Each study keeps the character set its images were written in, on SQLite and on PostgreSQL,
// and its C-FIND answers name that set: dcmtk reads every name and description as it was written.
// Names match without case on both index kinds.
TEST_F(ReceiverIndexTest, FindAnswersCarryEachStudysOwnCharacterSet) {
    std::string why;
    auto pg = PgServer::Start(why);
    std::vector<const char*> indexes{"sqlite"};
    if (pg) indexes.push_back("utf8");
    const int count = static_cast<int>(std::size(kAbroad));
    for (const char* kind : indexes) {
        SCOPED_TRACE(kind);
        std::unique_ptr<sitebase::CDatabase> own;
        if (std::string(kind) != "sqlite") own = OwnDatabase(*pg, "sets", "UTF8");
        sitebase::CDatabase& db = own ? *own : *index_->db;
        const fs::path folder = work_ / kind;
        for (int i = 0; i < count; ++i) {
            std::vector<std::pair<std::string, std::string>> values{
                {"(0010,0010)", InCharset(kAbroad[i].name, kAbroad[i].charset)},
                {"(0008,1030)", InCharset(kAbroad[i].description, kAbroad[i].charset)}};
            if (*kAbroad[i].set) values.push_back({"(0008,0005)", kAbroad[i].set});
            MakeImage(folder / ("ct" + std::to_string(i) + ".dcm"), 200 + i, 1, values);
        }
        // and one in Japanese, by its escape sequences
        MakeImage(folder / "japanese.dcm", 250, 1, {{"(0008,0005)", "\\ISO 2022 IR 87"}, {"(0010,0010)", kNames[3].name}});
        StartReceiver();
        ASSERT_EQ(Send(folder).size(), static_cast<std::size_t>(count + 1)) << lastOutput_;
        ASSERT_TRUE(WaitUntil([&] { return Count(db, "SELECT COUNT(*) FROM \"Image\"") == count + 1; })) << index_->DbLog();
        sitebase::odbc::Statement(db).Execute(
            "INSERT INTO \"Server\" (\"AE Title\", \"Hostname\", \"Port\") VALUES ('FINDSCU', '127.0.0.1', '104')");
        auto find = [&](const std::string& keys, const std::string& attempt) {
            const fs::path answers = work_ / (std::string(kind) + "-" + attempt);
            fs::create_directories(answers);
            std::string output;
            korvia::test::RunTool("cd " + answers.string() +
                                      " && findscu -X -aet FINDSCU -aec KORVIA -S -k QueryRetrieveLevel=STUDY "
                                      "-k PatientName -k StudyDescription " +
                                      keys + " 127.0.0.1 " + std::to_string(port_),
                                  &output);
            std::vector<std::string> dumps;
            auto file = [&](int n) {
                char name[32];
                std::snprintf(name, sizeof name, "rsp%04d.dcm", n);
                return answers / name;
            };
            for (int n = 1; fs::exists(file(n)); ++n) {
                std::string dump;
                korvia::test::RunTool("dcmdump +U8 " + file(n).string() + " 2>&1", &dump);
                dumps.push_back(dump);
            }
            return dumps;
        };
        for (int i = 0; i < count; ++i) {
            const std::string patient = "P" + std::to_string(200 + i);
            SCOPED_TRACE(kAbroad[i].name);
            EXPECT_EQ(One(db, "SELECT \"SpecificCharacterSet\" FROM \"Study\" WHERE \"PatientID\" = ?",
                          {sitebase::odbc::Value(patient)}),
                      kAbroad[i].set);
            const auto dumps = find("-k PatientID=" + patient, patient);
            ASSERT_EQ(dumps.size(), 1u);
            EXPECT_EQ(Dumped(dumps[0], "PatientName"), kAbroad[i].name) << dumps[0];
            EXPECT_EQ(Dumped(dumps[0], "StudyDescription"), kAbroad[i].description) << dumps[0];
            EXPECT_EQ(dumps[0].find("W: "), std::string::npos) << "dcmtk read every value: " << dumps[0];
        }
        // dcmtk on iconv reads no ISO 2022 escapes: the answer's set and bytes are the file's
        std::string japanese;
        const fs::path answers = work_ / (std::string(kind) + "-japanese");
        fs::create_directories(answers);
        korvia::test::RunTool("cd " + answers.string() +
                                  " && findscu -X -aet FINDSCU -aec KORVIA -S -k QueryRetrieveLevel=STUDY -k PatientName "
                                  "-k PatientID=P250 127.0.0.1 " + std::to_string(port_) +
                                  " && dcmdump rsp0001.dcm",
                              &japanese);
        EXPECT_EQ(Dumped(japanese, "SpecificCharacterSet"), "\\ISO 2022 IR 87") << japanese;
        EXPECT_EQ(Dumped(japanese, "PatientName"), kNames[3].name) << japanese;
        // a name typed in lower case finds it on either kind
        const auto typed = find("-k PatientName=mu*", "typed");
        ASSERT_EQ(typed.size(), 1u);
        EXPECT_EQ(Dumped(typed[0], "PatientName"), "Muñoz^Inés");
        EXPECT_EQ(find("-k PatientName=YAMADA*", "upper").size(), 1u);
        // a peer asking in its own set finds the names written in another, letters without case
        const auto utf8 = find("-k SpecificCharacterSet=" + Quoted("ISO_IR 192") + " -k PatientName=" + Quoted("muñoz*"), "utf8");
        ASSERT_EQ(utf8.size(), 1u);
        EXPECT_EQ(Dumped(utf8[0], "PatientName"), "Muñoz^Inés");
        const auto cyrillic = find("-k SpecificCharacterSet=" + Quoted("ISO_IR 144") + " -k PatientName=" +
                                       Quoted(InCharset("иванов^сер*", "ISO-8859-5")),
                                   "cyrillic");
        ASSERT_EQ(cyrillic.size(), 1u);
        EXPECT_EQ(Dumped(cyrillic[0], "PatientName"), "Иванов^Сергей");
        EXPECT_TRUE(find("-k SpecificCharacterSet=" + Quoted("ISO_IR 192") + " -k PatientName=" + Quoted("muñez*"), "none")
                        .empty());
        EXPECT_EQ(StopReceiver(), 0);
        receiver_.reset();
    }
    SetText("Database Connection String", "");
}

}  // namespace korvia::services::test
