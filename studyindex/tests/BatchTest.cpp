// Writer threads of one SQLite index write through one another's transactions, which skip what
// an earlier file of the same transaction already found or wrote: the rows and answers must be
// those of writing the same files one by one, and a refused file must take its findings back.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "IndexFixture.h"

using namespace korvia;
using namespace korvia::studyindex;
using namespace korvia::studyindex::test;

namespace {

class Instance;

// The files in the order the writer read them, with the answer each one got (-1: refused).
struct Journal {
    std::mutex lock;
    std::vector<const Instance*> order;
    std::map<const Instance*, int> answers;
    void Note(const Instance* file) {
        std::lock_guard<std::mutex> hold(lock);
        order.push_back(file);
    }
    void Answer(const Instance* file, int answer) {
        std::lock_guard<std::mutex> hold(lock);
        answers[file] = answer;
    }
};

// An instance given as its column values (the clock's and Status come as for any instance).
// `onFirstRead` runs when the writer first asks it for a value; `refuseAt` is a column whose
// reading fails, so that the index refuses the file at that point.
class Instance : public GenericDataProvider {
public:
    std::map<std::string, std::string> columns;
    std::string refuseAt;
    std::function<void()> onFirstRead;
    Journal* journal = nullptr;

    bool GetData(std::string& value, const std::string& column) const override {
        if (!read_.exchange(true)) {
            if (journal) journal->Note(this);
            if (onFirstRead) onFirstRead();
        }
        if (column == refuseAt) throw std::runtime_error("the file cannot be read");
        auto found = columns.find(column);
        if (found == columns.end()) return GenericDataProvider::GetData(value, column);
        value = found->second;
        return true;
    }

private:
    mutable std::atomic<bool> read_{false};
};

// Stores the file; its new-rows answer, or -1 when it was refused.
int Write(DatabaseUpdater& updater, const Instance& file) {
    try {
        updater.UpdateDatabase(file, true);
        return updater.NewRows();
    } catch (const std::runtime_error&) {
        return -1;
    }
}

std::map<std::string, std::string> Columns(const std::string& patientID, const std::string& name, int study, int series,
                                           int image, const std::string& seriesDescription) {
    std::string s = "1.2.826.0.1.3680043.10." + std::to_string(study), e = s + "." + std::to_string(series);
    return {
        {"PatientID", patientID}, {"PatientsName", name}, {"PatientsSex", "O"},
        {"StudyInstanceUID", s}, {"StudyDate", "20240102"}, {"StudyDescription", "Study " + std::to_string(study)},
        {"SeriesInstanceUID", e}, {"SeriesNumber", std::to_string(series)}, {"Modality", "CT"},
        {"SeriesDescription", seriesDescription}, {"ReferencedStudyComponent", s},
        {"SOPInstanceUID", e + "." + std::to_string(image)}, {"InstanceNumber", std::to_string(image)}, {"Rows", "4"},
    };
}

// Every row of the four tables as text, without the clock's columns; a PatientUID is given as
// the rank of its patient, as the numbers go on after the tables are emptied.
std::vector<std::string> Snapshot(sitebase::CDatabase& db) {
    std::map<std::string, std::string> rank;
    {
        sitebase::odbc::Statement uids(db);
        uids.Execute("SELECT \"PatientUID\" FROM \"Patient\" ORDER BY \"PatientUID\"");
        while (uids.Fetch()) rank[uids.Text(1).value_or("")] = "#" + std::to_string(rank.size());
    }
    std::vector<std::string> rows;
    for (const char* table : {"Patient", "Study", "Series", "Image"}) {
        sitebase::odbc::Statement statement(db);
        statement.Execute(std::string("SELECT * FROM \"") + table + "\"");
        while (statement.Fetch()) {
            std::string row = table;
            for (int column = 1; column <= statement.ColumnCount(); ++column) {
                std::string name = statement.ColumnName(column);
                if (name == "AccessDate" || name == "AccessTime") continue;
                std::string value = statement.Text(column).value_or("<null>");
                if (name == "PatientUID") value = rank.count(value) ? rank[value] : value;
                row += " " + name + "=" + value;
            }
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Empties the index, runs `seed` again and writes the journal's files one by one in its order:
// the rows and every file's answer must be those the files got written together.
void ExpectTheSameOneByOne(IndexRoot& index, Journal& journal, const std::function<void()>& seed = {}) {
    ASSERT_EQ(journal.order.size(), journal.answers.size()) << "every file written once";
    std::vector<std::string> together = Snapshot(*index.db);
    DatabaseUpdater updater(index.context, index.connection);
    updater.EmptyDatabase();
    if (seed) seed();
    std::map<const Instance*, int> alone;
    // Each file was read once already: it notes and waits for nothing again.
    for (const Instance* file : journal.order) alone[file] = Write(updater, *file);
    EXPECT_EQ(Snapshot(*index.db), together);
    for (size_t i = 0; i < journal.order.size(); ++i) {
        const Instance* file = journal.order[i];
        EXPECT_EQ(alone[file], journal.answers[file])
            << "file " << i << " of the order, " << file->columns.at("SOPInstanceUID");
    }
}

// Writes `gate` and, while the writer is at it, hands it the files one after another, so that
// they are written together in the next transaction, most often in their order.
void WriteTogether(IndexContext& context, const std::string& connection, Instance& gate,
                   const std::vector<Instance*>& files) {
    std::vector<std::unique_ptr<DatabaseUpdater>> updaters;
    for (size_t i = 0; i <= files.size(); ++i)
        updaters.push_back(std::make_unique<DatabaseUpdater>(context, connection));
    std::atomic<size_t> arrived{0};
    std::atomic<bool> gating{false};
    gate.onFirstRead = [&] {
        gating = true;
        while (arrived < files.size()) std::this_thread::yield();
    };
    std::vector<std::thread> writers;
    writers.emplace_back([&] { gate.journal->Answer(&gate, Write(*updaters[0], gate)); });
    for (size_t i = 0; i < files.size(); ++i) {
        writers.emplace_back([&, i] {
            while (!gating || arrived < i) std::this_thread::yield();
            ++arrived;
            files[i]->journal->Answer(files[i], Write(*updaters[i + 1], *files[i]));
        });
    }
    for (auto& writer : writers) writer.join();
}

TEST(BatchWriters, ManyImagesWrittenThroughConcurrentWritersEndAsWrittenOneByOne) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    SetNumber("Pellan", 1);
    auto& db = *index.db;
    Journal journal;
    // Two patients; the first one's ID comes in two forms Pellan matches by prefix one way only,
    // so which Patient row a file finds depends on which form was written last. Series
    // descriptions change now and then, so an update that ran before is due again.
    std::vector<std::unique_ptr<Instance>> files;
    for (int study = 1; study <= 3; ++study)
        for (int series = 1; series <= 2; ++series)
            for (int image = 1; image <= 24; ++image) {
                auto file = std::make_unique<Instance>();
                std::string id = study == 3 ? "P2" : image % 9 == 4 ? "1234Y" : "12345X";
                file->columns = Columns(id, study == 3 ? "Roe^Two" : "Doe^One", study, series, image,
                                        image % (series == 1 ? 2 : 5) == 0 ? "Contrast" : "Plain");
                file->journal = &journal;
                files.push_back(std::move(file));
            }
    // Some images come twice.
    for (size_t again : {3, 40, 41, 100}) {
        files.push_back(std::make_unique<Instance>());
        files.back()->columns = files[again]->columns;
        files.back()->journal = &journal;
    }
    auto seed = [&] {
        // A viewed and a locked study before the images arrive.
        DatabaseUpdater updater(index.context, index.connection);
        for (int study : {1, 3}) {
            Instance first;
            first.columns =
                Columns(study == 3 ? "P2" : "12345X", study == 3 ? "Roe^Two" : "Doe^One", study, 1, 100, "Plain");
            updater.UpdateDatabase(first, true);
        }
        sitebase::odbc::Statement statement(db);
        statement.Execute("UPDATE \"Study\" SET \"Status\" = '1VIEWED' WHERE \"StudyInstanceUID\" LIKE '%.1'");
        statement.Execute("UPDATE \"Study\" SET \"Status\" = '3LOCKED' WHERE \"StudyInstanceUID\" LIKE '%.3'");
    };
    seed();

    // Eight writers at once, each taking the next file.
    std::atomic<size_t> next{0};
    std::atomic<int> ready{0}, failures{0};
    constexpr int kThreads = 8;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kThreads; ++writer) {
        writers.emplace_back([&] {
            try {
                DatabaseUpdater updater(index.context, index.connection);
                ++ready;
                while (ready < kThreads) std::this_thread::yield();
                for (size_t i; (i = next++) < files.size();) journal.Answer(files[i].get(), Write(updater, *files[i]));
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    ASSERT_EQ(failures, 0) << index.DbLog();
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Image\""), static_cast<std::int64_t>(files.size()) - 4 + 2);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Study\" s JOIN \"Patient\" p ON s.\"PatientUID\" = p.\"PatientUID\""),
              3);
    EXPECT_EQ(One(db, "SELECT \"Status\" FROM \"Study\" WHERE \"StudyInstanceUID\" LIKE '%.1'"), "1VIEWED");
    EXPECT_EQ(One(db, "SELECT \"Status\" FROM \"Study\" WHERE \"StudyInstanceUID\" LIKE '%.3'"), "3LOCKED");
    EXPECT_EQ(One(db, "SELECT \"Status\" FROM \"Study\" WHERE \"StudyInstanceUID\" LIKE '%.2'"), "2NEW");
    ExpectTheSameOneByOne(index, journal, seed);
}

// A file refused half-way through a transaction had made its series and patient before it was
// taken back: the next file of that series in the same transaction must make them again.
TEST(BatchWriters, AFileRefusedInATransactionLeavesNoBeliefInTheRowsItHadMade) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    auto& db = *index.db;
    Journal journal;
    constexpr int kRounds = 8;
    std::vector<std::unique_ptr<Instance>> files;
    for (int round = 0; round < kRounds; ++round) {
        // Its patient, study and series are new; it fails at the study, after its patient and
        // series were made.
        std::string patient = "Q" + std::to_string(round);
        for (int i = 0; i < 3; ++i) {
            files.push_back(std::make_unique<Instance>());
            files.back()->journal = &journal;
        }
        Instance &gate = *files[files.size() - 3], &bad = *files[files.size() - 2], &good = *files.back();
        gate.columns = Columns("G" + std::to_string(round), "Gate^" + patient, 1000 + round, 1, 1, "Gate");
        bad.columns = Columns(patient, "Doe^" + patient, round + 1, 1, 1, "Plain");
        bad.refuseAt = "StudyDescription";
        good.columns = Columns(patient, "Doe^" + patient, round + 1, 1, 2, "Plain");
        WriteTogether(index.context, index.connection, gate, {&bad, &good});
        EXPECT_EQ(journal.answers[&bad], -1) << round;
        EXPECT_EQ(journal.answers[&good], 7) << round;
        std::string study = "1.2.826.0.1.3680043.10." + std::to_string(round + 1);
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Series\" WHERE \"SeriesInstanceUID\" = ?", {study + ".1"}), 1)
            << round;
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Image\" WHERE \"SeriesInstanceUID\" = ?", {study + ".1"}), 1)
            << round;
        EXPECT_EQ(Count(db,
                        "SELECT COUNT(*) FROM \"Study\" s JOIN \"Patient\" p ON s.\"PatientUID\" = p.\"PatientUID\" "
                        "WHERE s.\"StudyInstanceUID\" = ? AND p.\"PatientID\" = ?",
                        {study, patient}),
                  1)
            << round;
    }
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Patient\""), 2 * kRounds);
}

// An update that ran in the transaction is skipped again only while its row still holds its
// values: not after another update of the row, nor when it found no row that an insert made.
TEST(BatchWriters, AnUpdateIsSkippedOnlyWhileItsRowStillHoldsItsValues) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    Journal journal;
    std::vector<std::unique_ptr<Instance>> files;
    // An image of a series of `study` that names `named` as its study.
    auto file = [&](int study, int series, int image, const char* seriesDescription, int named,
                    const char* studyDescription) {
        files.push_back(std::make_unique<Instance>());
        auto& columns = files.back()->columns;
        columns = Columns("P1", "Doe^One", study, series, image, seriesDescription);
        columns["StudyInstanceUID"] = "1.2.826.0.1.3680043.10." + std::to_string(named);
        columns["StudyDescription"] = studyDescription;
        files.back()->journal = &journal;
        return files.back().get();
    };
    DatabaseUpdater alone(index.context, index.connection);
    for (int round = 0; round < 6; ++round) {
        int first = 2 * round + 1, second = 2 * round + 2;
        Instance* seriesMade = file(first, 1, 1, "A", first, "first");
        journal.Answer(seriesMade, Write(alone, *seriesMade));
        // The series' description goes A, B, A, B. Then images of it name a second study, which
        // is not there (their study update finds no row) until an image of another series makes it.
        WriteTogether(index.context, index.connection, *file(1000 + round, 1, 1, "Gate", 1000 + round, "gate"),
                      {file(first, 1, 2, "B", first, "first"), file(first, 1, 3, "A", first, "first"),
                       file(first, 1, 4, "B", first, "first"), file(first, 1, 5, "B", second, "named"),
                       file(second, 1, 1, "C", second, "made"), file(first, 1, 6, "B", second, "named")});
    }
    ExpectTheSameOneByOne(index, journal);
}

// Under Pellan a patient is found by a prefix of its ID: an image with a shorter ID of the same
// patient takes the row over, and the next study with the longer ID no longer finds it.
TEST(BatchWriters, APatientRowAnotherIDTookOverIsNotFoundAgainInTheSameTransaction) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    SetNumber("Pellan", 1);
    Journal journal;
    std::vector<std::unique_ptr<Instance>> files;
    for (int round = 0; round < 6; ++round) {
        std::string name = "Doe^" + std::to_string(round), id = std::to_string(10000 + round);
        for (int i = 0; i < 4; ++i) {
            files.push_back(std::make_unique<Instance>());
            files.back()->journal = &journal;
        }
        Instance &gate = *files[files.size() - 4], &longer = *files[files.size() - 3],
                 &shorter = *files[files.size() - 2], &again = *files.back();
        longer.columns = Columns(id + "X", name, 2 * round + 1, 1, 1, "Plain");                // a new study
        shorter.columns = Columns(id.substr(0, 4) + "Y", name, 2 * round + 1, 1, 2, "Plain");  // an image of it
        again.columns = Columns(id + "X", name, 2 * round + 2, 1, 1, "Plain");                 // another new study
        gate.columns = Columns("G" + std::to_string(round), "Gate^" + name, 1000 + round, 1, 1, "Gate");
        WriteTogether(index.context, index.connection, gate, {&longer, &shorter, &again});
    }
    ExpectTheSameOneByOne(index, journal);
}

}  // namespace

// While a writer goes on, its rows wait in SQLite's log, whose checkpoint stalls every writer of
// the group; once its writes pause, the log goes into the database file.
TEST(BatchWriters, TheLogGoesIntoTheDatabaseOnceTheWritesPauseAndNotBefore) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    const fs::path file = sitebase::GetDatabasePath();
    const auto before = fs::file_size(file);
    DatabaseUpdater updater(index.context, index.connection);
    // one commit each: well past the 1000 pages at which SQLite would checkpoint of its own
    auto last = std::chrono::steady_clock::now();
    auto longestPause = last - last;
    for (int image = 1; image <= 400; ++image) {
        Instance instance;
        instance.columns = Columns("P1", "Doe^One", 1, image % 4, image, "Axial");
        ASSERT_GE(Write(updater, instance), 0) << image;
        auto now = std::chrono::steady_clock::now();
        longestPause = std::max(longestPause, now - last);
        last = now;
    }
    // a machine that held one write up for as long as the pause may rightly have checkpointed
    if (longestPause < std::chrono::milliseconds(900)) {
        EXPECT_EQ(fs::file_size(file), before) << "the rows are still in the log";
    }
    ASSERT_TRUE(DatabaseUpdater::AwaitCheckpoint(index.context, index.connection, 60));
    EXPECT_GT(fs::file_size(file), before);
    EXPECT_EQ(One(*index.db, "SELECT COUNT(*) FROM \"Image\""), "400");
}
