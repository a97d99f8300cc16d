#include "korvia/studyindex/DatabaseUpdater.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeptThreads.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/sitebase/Stations.h"
#include "kvdkt/kvdkt.h"

namespace korvia::studyindex {

using sitebase::Log;
using sitebase::odbc::OdbcError;
using sitebase::odbc::Statement;
using sitebase::odbc::Value;

namespace {

// Database failures are logged whole: cut at 299 characters an entry lost the reason the server
// gave, mid-word. The bound holds only against a driver whose diagnostics never end.
constexpr std::size_t kLongestLogText = 4000;
std::string Cut(const std::string& text) {
    return text.size() > kLongestLogText ? text.substr(0, kLongestLogText) + " [...]" : text;
}

// "Error:\t<text>\nSource:\t<source>\n\n<description>", as every database failure is logged; the
// description is what the driver said after its first line, which the text gives already.
std::string ErrorText(const std::exception& e) {
    std::string all = e.what();
    std::size_t end = all.find('\n');
    std::string first = all.substr(0, end);
    std::string rest = end == std::string::npos ? std::string() : all.substr(end + 1);
    return "Error:\t" + first + "\nSource:\tODBC\n\n" + (rest.empty() ? first : rest);
}

// A failure of the connection itself, not of one file: the server is down or went away.
bool IsConnectionLoss(const DatabaseError& e) {
    if (const auto* odbc = dynamic_cast<const OdbcError*>(&e))
        return odbc->SqlState().rfind("08", 0) == 0 || odbc->SqlState().rfind("57P", 0) == 0;
    return true;  // the updater's own: not open, or the connection refused
}

// While the index does not answer every file fails alike: the first failure is logged, then one
// line a minute with the count of those not logged, and one line once it answers again.
class OutageLog {
public:
    // Whether this failure's lines are to be written.
    bool Failed() {
        std::lock_guard<std::mutex> hold(lock_);
        auto now = std::chrono::steady_clock::now();
        if (!down_ || now - lastLine_ >= std::chrono::minutes(1)) {
            if (down_ && quiet_ > 0)
                Log("The study index still does not answer (" + std::to_string(quiet_) + " failures not logged)",
                    sitebase::DB);
            down_ = true;
            quiet_ = 0;
            lastLine_ = now;
            return true;
        }
        ++quiet_;
        return false;
    }
    void Answered() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!down_) return;
        down_ = false;
        Log("The study index answers again (" + std::to_string(quiet_) + " failures not logged)", sitebase::DB);
        quiet_ = 0;
    }
    static OutageLog& Process() {
        static OutageLog log;
        return log;
    }

private:
    std::mutex lock_;
    bool down_ = false;
    int quiet_ = 0;
    std::chrono::steady_clock::time_point lastLine_;
};

// Logs a database failure; an outage's repeats are counted, not logged.
void LogDatabaseFailure(const DatabaseError& e, const std::string& text) {
    if (IsConnectionLoss(e) && !OutageLog::Process().Failed()) return;
    Log(text, sitebase::DB);
}

// What the log says of a file that was not indexed: a lost connection refused nothing.
std::string NotIndexedText(const DatabaseError& e, const std::string& path) {
    return (IsConnectionLoss(e) ? "The study index could not be reached for the file: " : "The study index refused the file: ") +
           path + "\nError:\t" + e.what();
}

const char* const kStudyStatusKept = "CASE WHEN \"Status\" IN ('1VIEWED', '3LOCKED') THEN \"Status\" ELSE ? END";
// A study keeps every modality of its series, backslash-separated as Modalities in Study: an
// image of a modality not listed yet adds it, instead of the last series received replacing the
// study's modality. Parameters: the listed-already pattern, then the modality twice.
const char* const kStudyModalitiesJoined =
    "CASE WHEN ('\\' || COALESCE(\"Modality\", '') || '\\') LIKE ? ESCAPE '!' THEN \"Modality\" "
    "WHEN COALESCE(\"Modality\", '') = '' THEN ? ELSE \"Modality\" || '\\' || ? END";

// The LIKE pattern (escape '!') of one whole value of a backslash-separated list.
std::string ListedValuePattern(const std::string& value) {
    std::string out = "%\\";
    for (char c : value) {
        if (c == '%' || c == '_' || c == '!') out += '!';
        out += c;
    }
    return out + "\\%";
}

// A statement with its values as one text, to be compared with another.
std::string StatementKey(const std::string& sql, const std::vector<Value>& parameters) {
    std::string key = sql;
    for (const Value& value : parameters) {
        std::string text;
        if (const auto* string = std::get_if<std::string>(&value)) text = *string;
        else if (const auto* integer = std::get_if<std::int64_t>(&value)) text = std::to_string(*integer);
        else if (const auto* real = std::get_if<double>(&value)) text = std::to_string(*real);
        key += '\0' + std::to_string(value.index()) + ':' + std::to_string(text.size()) + ':' + text;
    }
    return key;
}

}  // namespace

// What one transaction of WriteBatch already found and wrote. No other writer changes a row
// before its COMMIT (on SQLite none at all, on PostgreSQL none of the rows it updated), so the
// files of a series already written ask and write only what differs.
// A file's own findings wait in `pending` until its savepoint is released, as ROLLBACK TO takes
// them back.
struct DatabaseUpdater::Known {
    struct Facts {
        std::set<std::string> rows;                    // table and key of rows that are there
        std::map<std::string, std::int64_t> patients;  // a patient look-up: the PatientUID it found
        std::map<std::string, std::string> updates;    // a row: the last UPDATE run on it, its values
    };
    Facts committed, pending;

    void Release() {
        committed.rows.merge(pending.rows);
        for (auto& [row, statement] : pending.updates) committed.updates[row] = std::move(statement);
        for (auto& [lookup, uid] : pending.patients) committed.patients[lookup] = uid;
        pending = {};
    }
    const std::string* LastUpdate(const std::string& row) const {
        for (const Facts* facts : {&pending, &committed}) {
            auto found = facts->updates.find(row);
            if (found != facts->updates.end()) return &found->second;
        }
        return nullptr;
    }
    const std::int64_t* Patient(const std::string& lookup) const {
        for (const Facts* facts : {&pending, &committed}) {
            auto found = facts->patients.find(lookup);
            if (found != facts->patients.end()) return &found->second;
        }
        return nullptr;
    }
};

bool DatabaseUpdater::KnownRow(const std::string& table, const std::string& key) const {
    if (!known_) return false;
    std::string row = table + '\0' + key;
    return known_->pending.rows.count(row) || known_->committed.rows.count(row);
}

void DatabaseUpdater::Remember(const std::string& table, const std::string& key) const {
    if (known_) known_->pending.rows.insert(table + '\0' + key);
}

void RetryWhileBusy(const std::function<void()>& work, int attempts) {
    thread_local std::minstd_rand random(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ std::hash<std::thread::id>()(std::this_thread::get_id())));
    for (int attempt = 1;; ++attempt) {
        try {
            work();
            return;
        } catch (const OdbcError& e) {
            if (!e.IsBusy() || attempt >= attempts) throw;
        }
        // 11 to 111 ms, drawn per thread so two writers do not keep colliding
        std::this_thread::sleep_for(std::chrono::milliseconds(11 + random() % 101));
    }
}

DatabaseUpdater::DatabaseUpdater(const std::string& connectionString) : connectionString_(connectionString) {
    pellan_ = sitebase::GetRegLocalMachineInt("Pellan", 1) != 0;
    OpenDatabase();
    sitebase::IsSQLDBase(database_.get());
    EnumerateTableColumnNames();
}

DatabaseUpdater::~DatabaseUpdater() { CloseDatabase(); }

void DatabaseUpdater::OpenDatabase() {
    if (database_) return;
    try {
        // PostgreSQL's driver rolls a failed statement of a transaction back by itself, through a
        // savepoint it sets before each statement; releasing that one released a file's own
        // savepoint with it (WriteBatch). The updater rolls back what it must itself.
        const std::string ownRollback = connectionString_ + ";Protocol=7.4-0";
        auto lower = connectionString_;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const bool named = lower.find("postgres") != std::string::npos;
        auto database = std::make_shared<sitebase::CDatabase>();
        if (!database->OpenEx(named ? ownRollback : connectionString_)) throw DatabaseError("The connection was refused");
        dialect_.kind = sitebase::odbc::KindOf(*database);
        if (dialect_.kind == sitebase::odbc::Kind::PostgreSQL && !named) {
            auto own = std::make_shared<sitebase::CDatabase>();  // a data source's name hid the kind
            if (!own->OpenEx(ownRollback)) throw DatabaseError("The connection was refused");
            database = std::move(own);
        }
        // Each file's savepoint journals the pages it changes: in memory, not in a temporary
        // file made and removed at every transaction.
        if (dialect_.kind == sitebase::odbc::Kind::SQLite) {
            Statement(*database).Execute("PRAGMA temp_store=MEMORY");
            // Each kept connection's page cache grew with the index, up to 2 MiB apiece.
            Statement(*database).Execute("PRAGMA cache_size=-256");
            // Nor is the index read through a mapping of its file here: each page a writer read
            // stayed in the process's resident memory, which so grew with the index (5 MB at
            // 20,000 images), for no speed that a receiver shows.
            Statement(*database).Execute("PRAGMA mmap_size=0");
        }
        if (dialect_.kind == sitebase::odbc::Kind::PostgreSQL) {
            // Converted before this process writes its first row, once for an index.
            static std::mutex lock;
            static auto* converted = new std::set<std::string>;  // never destroyed: outlives every updater
            std::lock_guard<std::mutex> hold(lock);
            if (!converted->count(IndexKey(connectionString_))) {
                if (!EnsureConvertedIndex(*database))
                    throw DatabaseError("The study index is not yet converted to this build's form of texts (see "
                                        "above): nothing is written into it");
                converted->insert(IndexKey(connectionString_));
            }
            holders_ = EnsureHolderTable(*database);
            station_ = sitebase::StationName();
            if (holders_) ClaimTitle(*database);
        }
        database_ = std::move(database);
        statements_ = std::make_shared<std::map<std::string, std::unique_ptr<Statement>>>();
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(e, Cut(ErrorText(e)));
        throw;
    } catch (...) {
        Log("Fatal error while rebuilding...", sitebase::DB);
        throw;
    }
}

// The station's title is claimed for its store on the shared index, once in a process: a second
// station under the same title is told here, as its receiver starts (its disk manager and rebuild
// refuse to run until the title is its own).
void DatabaseUpdater::ClaimTitle(sitebase::CDatabase& database) const {
    static auto* claimed = new std::set<std::string>;  // under the caller's lock
    const std::string store = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    const std::string key = IndexKey(connectionString_) + '\n' + station_ + '\n' + store;
    if (claimed->count(key)) return;
    try {
        auto claim = sitebase::ClaimStationTitle(database, station_, store);
        if (!claim.otherPlace.empty())
            Log(sitebase::SharedTitleText(station_, claim.otherPlace,
                                          "Its receiver still indexes what it receives; its disk manager and "
                                          "IndexRebuild refuse to run"),
                sitebase::DB);
        claimed->insert(key);
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(e, "The station's AE title could not be looked up on the shared index: " + Cut(ErrorText(e)));
    }
}

void DatabaseUpdater::CloseDatabase() {
    // Copies share the connection: it closes with the last of them.
    statements_.reset();
    database_.reset();
}

std::string DatabaseUpdater::IndexKey(const std::string& connection) {
    return connection + '\n' + platform::DataRoot().string();
}

void DatabaseUpdater::EnumerateTableColumnNames() {
    // Read from the catalogue once for an index in the process: a receiver opens a connection for
    // each of its associations at once, and the catalogue's answer costs more than a small image.
    // A kept connection keeps its lists as long.
    using Lists = std::array<ColumnInfo, 4>;
    static std::mutex lock;
    static auto* known = new std::map<std::string, Lists>;  // never destroyed: outlives every updater
    const std::string key = IndexKey(connectionString_);
    // held while the catalogue is read: connections opened together wait for the first one's lists
    std::lock_guard<std::mutex> hold(lock);
    auto it = known->find(key);
    if (it != known->end()) {
        patientColumns_ = it->second[0];
        studyColumns_ = it->second[1];
        seriesColumns_ = it->second[2];
        imageColumns_ = it->second[3];
        return;
    }
    EnumerateColumnNames("Patient", patientColumns_);
    EnumerateColumnNames("Study", studyColumns_);
    EnumerateColumnNames("Series", seriesColumns_);
    EnumerateColumnNames("Image", imageColumns_);
    known->emplace(key, Lists{patientColumns_, studyColumns_, seriesColumns_, imageColumns_});
}

void DatabaseUpdater::EnumerateColumnNames(const std::string& table, ColumnInfo& info) {
    try {
        Statement statement(Db());
        std::vector<std::string> names = statement.Columns(table);
        if (names.empty()) throw DatabaseError("The study index has no table " + table);
        info.names.insert(info.names.end(), names.begin(), names.end());
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(e, Cut(ErrorText(e)));
        throw;
    } catch (...) {
        Log("Fatal error while enumerating table columns.", sitebase::DB);
        throw;
    }
}

const DatabaseUpdater::ColumnInfo& DatabaseUpdater::Columns(const std::string& table) const {
    if (table == "Patient") return patientColumns_;
    if (table == "Study") return studyColumns_;
    if (table == "Series") return seriesColumns_;
    return imageColumns_;
}

std::string DatabaseUpdater::GetPrimaryKey(const std::string& table) {
    if (table == "Image") return "SOPInstanceUID";
    if (table == "Study") return "StudyInstanceUID";
    if (table == "Series") return "SeriesInstanceUID";
    throw std::invalid_argument("GetPrimaryKey: Unknown table name");
}

Statement& DatabaseUpdater::Prepared(const std::string& sql) const {
    Db();  // open, or DatabaseError
    // The texts follow the attributes a file has: a mixed store could make many.
    if (statements_->size() >= 64 && !statements_->count(sql)) statements_->clear();
    auto& statement = (*statements_)[sql];
    if (!statement) statement = std::make_unique<Statement>(Db());
    return *statement;
}

long long DatabaseUpdater::Run(const std::string& sql, const std::vector<Value>& parameters) const {
    long long rows = 0;
    if (known_ && dialect_.kind == sitebase::odbc::Kind::SQLite) {
        // In our own SQLite transaction. The SQLite ODBC driver compiles a statement with values
        // afresh at every execution but keeps a query compiled; behind a WITH clause it takes the
        // write for a query, so the connection compiles each write once. The count of rows an
        // update changed then comes from changes().
        const std::string kept = "WITH \"once\" AS (SELECT 1) " + sql;
        const bool counted = sql.rfind("UPDATE", 0) == 0;
        RetryWhileBusy([&] {
            Prepared(kept).Execute(kept, parameters);
            if (!counted) return;
            Statement& count = Prepared("SELECT changes()");
            count.Execute("SELECT changes()");
            rows = count.Fetch() ? count.Integer(1).value_or(0) : 0;
            count.Close();
        });
        return rows;
    }
    RetryWhileBusy([&] { rows = Prepared(sql).Execute(sql, parameters); }, Attempts());
    return rows;
}

// One file handed to the writer group (see WriteGroup).
struct DatabaseUpdater::GroupItem {
    const DataProvider* provider;
    bool update;
    bool done = false;
    std::uint8_t newRows = 0;
    std::exception_ptr error;
};

void DatabaseUpdater::UpdateDatabase(const DataProvider& provider, bool update) {
    newRows_ = 0;
    try {
        if (dialect_.kind == sitebase::odbc::Kind::SQLite && sitebase::odbc::Autocommit(Db())) {
            std::vector<GroupItem> items{GroupItem{&provider, update}};
            WriteGroup(items);
            newRows_ = items[0].error ? 0 : items[0].newRows;
            if (items[0].error) std::rethrow_exception(items[0].error);
        } else if (dialect_.kind == sitebase::odbc::Kind::PostgreSQL && !transaction_ && !sitebase::odbc::Autocommit(Db())) {
            // The caller's transaction: a file refused half-way takes back its own rows only,
            // and the transaction goes on.
            auto run = [&](const std::string& sql) { Prepared(sql).Execute(sql); };
            run("SAVEPOINT file");
            try {
                UpdateDatabaseTables(provider, update);
            } catch (...) {
                run("ROLLBACK TO file");
                run("RELEASE file");
                throw;
            }
            run("RELEASE file");
        } else if (dialect_.kind == sitebase::odbc::Kind::PostgreSQL && !transaction_) {
            // Each statement commits by itself: the rows of a file refused half-way are deleted again.
            made_ = {};
            try {
                UpdateDatabaseTables(provider, update);
            } catch (...) {
                TakeBackMade();
                throw;
            }
        } else {
            UpdateDatabaseTables(provider, update);
        }
        OutageLog::Process().Answered();
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(e, Cut(ErrorText(e)));
        throw;
    }
}

bool DatabaseUpdater::UpdateDatabase(const std::string& path, int applicationID, bool update) {
    return IndexFile(-1, path, applicationID, update);
}

bool DatabaseUpdater::UpdateDatabase(int fileID, const std::string& path, int applicationID, bool update) {
    return IndexFile(fileID, path, applicationID, update);
}

bool DatabaseUpdater::IndexFile(int fileID, const std::string& path, int applicationID, bool update, bool own) {
    newRows_ = 0;
    kvdkt::CDICOMFile file(applicationID);
    if (fileID > 0) file.Adopt(fileID, path, own);
    try {
        if (fileID <= 0) file.Open(path, true);
        DICOMFileDataProvider provider(file);
        UpdateDatabase(provider, update);
        return true;
    } catch (const kvdkt::CDICOMException& e) {
        Log("There was an error processing the file: " + path + " \nError:\t" + e.GetMessageString(), sitebase::DB);
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(e, NotIndexedText(e, path));
    } catch (const std::exception& e) {
        Log("There was an error processing the file : " + path + ". Error Code = " + std::to_string(errno) + ". " +
                e.what(),
            sitebase::DB);
    }
    return false;
}

void DatabaseUpdater::UpdateDatabase(std::vector<StoredFile>& files, int applicationID, bool update) {
    const bool autocommit = database_ && sitebase::odbc::Autocommit(Db());
    const bool grouped = dialect_.kind == sitebase::odbc::Kind::SQLite && autocommit;
    // PostgreSQL lets writers in side by side: the files go in one transaction of this connection.
    const bool together = dialect_.kind == sitebase::odbc::Kind::PostgreSQL && autocommit;
    if (!(grouped || together) || files.size() < 2) {
        for (StoredFile& f : files) {
            f.indexed = IndexFile(f.fileID, f.path, applicationID, update, !f.keepObject);
            f.newRows = f.indexed ? newRows_ : 0;
            if (!f.keepObject) f.fileID = -1;
        }
        return;
    }
    newRows_ = 0;
    FileTogether(files, applicationID, update, [&](std::vector<GroupItem>& items) {
        if (grouped) {
            WriteGroup(items);
            return;
        }
        if (items.empty()) return;
        std::vector<GroupItem*> batch;
        for (GroupItem& item : items) batch.push_back(&item);
        try {
            WriteBatch(batch);
        } catch (...) {
            for (GroupItem* item : batch) item->error = std::current_exception();
        }
    });
}

void DatabaseUpdater::FileTogether(std::vector<StoredFile>& files, int applicationID, bool update,
                                   const std::function<void(std::vector<GroupItem>&)>& write) {
    std::vector<std::unique_ptr<kvdkt::CDICOMFile>> opened;
    std::vector<std::unique_ptr<DICOMFileDataProvider>> providers;
    std::vector<GroupItem> items;
    std::vector<StoredFile*> owners;
    opened.reserve(files.size());
    for (StoredFile& f : files) {
        f.indexed = false;
        f.newRows = 0;
        auto file = std::make_unique<kvdkt::CDICOMFile>(applicationID);
        const bool adopted = f.fileID > 0;
        if (adopted) file->Adopt(f.fileID, f.path, !f.keepObject);
        if (!f.keepObject) f.fileID = -1;
        try {
            if (!adopted) file->Open(f.path, true);
        } catch (const kvdkt::CDICOMException& e) {
            Log("There was an error processing the file: " + f.path + " \nError:\t" + e.GetMessageString(), sitebase::DB);
            continue;
        }
        providers.push_back(std::make_unique<DICOMFileDataProvider>(*file));
        opened.push_back(std::move(file));
        items.push_back(GroupItem{providers.back().get(), update});
        owners.push_back(&f);
    }
    write(items);
    for (std::size_t i = 0; i < items.size(); ++i) {
        StoredFile& f = *owners[i];
        if (!items[i].error) {
            f.indexed = true;
            f.newRows = items[i].newRows;
            OutageLog::Process().Answered();
            continue;
        }
        try {
            std::rethrow_exception(items[i].error);
        } catch (const kvdkt::CDICOMException& e) {
            Log("There was an error processing the file: " + f.path + " \nError:\t" + e.GetMessageString(), sitebase::DB);
        } catch (const DatabaseError& e) {
            if (IsConnectionLoss(e) && !OutageLog::Process().Failed()) continue;
            Log(Cut(ErrorText(e)), sitebase::DB);
            Log(NotIndexedText(e, f.path), sitebase::DB);
        } catch (const std::exception& e) {
            Log("There was an error processing the file : " + f.path + ". " + e.what(), sitebase::DB);
        }
    }
}

// Writers of one SQLite index in this process hand their files to whichever of them is writing,
// which writes all that wait in one transaction: SQLite lets one writer in at a time, and a
// commit, or the hand-over of its lock from thread to thread, costs more than a file's rows.
// A transaction also keeps other writers out between a file's look-ups and its writes.
// PostgreSQL lets its writers in side by side, and the files of one call go in one transaction
// of the caller's connection (WriteBatch); a caller's own transaction is left to the caller.
// The group writes through a connection of its own: each SQLite connection keeps a page cache
// that another connection's commit makes stale, so writes that went from connection to
// connection read their pages again, and every connection grew a cache of its own.

// SQLite's checkpoint, made at a commit once the log holds 1000 pages, waits for the disk twice,
// and the log's restart after it once more: 0.1 to 0.5 s each while a receiver writes images,
// with every writer of the group held up behind it. So the group's writer lets the log grow to
// kLogPages (80 MB) before it checkpoints, and once its writes have paused for a second a thread
// of the group checkpoints the log on a connection of its own: other writers of the index, in
// other programs, meet a short log again, and the group's writes need not wait for it.

namespace {

constexpr int kLogPages = 20000;
constexpr std::chrono::seconds kPause{1};

class Checkpointer {
public:
    // The connection it checkpoints on, made beside the group's writer; without one it makes none.
    void Attach(std::unique_ptr<sitebase::CDatabase> database) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!database_) database_ = std::move(database);
    }

    // The group's writer committed: a checkpoint is due once the writes pause.
    void Committed() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!database_) return;
        last_ = std::chrono::steady_clock::now();
        due_ = true;
        if (running_) return;
        running_ = true;
        try {
            // ends when nothing is due; the group it serves lives as long as the process. A kept
            // thread: a new one each time took the heap an association had just given up.
            static auto* threads = new platform::KeptThreads;  // never destroyed, as the groups
            threads->Run([this] { Run(); });
        } catch (const std::system_error&) {
            running_ = false;  // the writer's own checkpoints remain
        }
    }

    // Whether no checkpoint was due or running within `seconds`.
    bool Await(double seconds) {
        std::unique_lock<std::mutex> hold(lock_);
        return idle_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return !running_; });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> hold(lock_);
        while (due_) {
            auto at = last_ + kPause;
            if (std::chrono::steady_clock::now() < at) {
                wake_.wait_until(hold, at);  // a commit meanwhile moves the time on
                continue;
            }
            due_ = false;
            hold.unlock();
            try {
                // PASSIVE: copies what no reader still needs, and waits for no reader or writer
                Statement(*database_).Execute("PRAGMA wal_checkpoint(PASSIVE)");
            } catch (const std::exception& e) {
                Log("The study index's log was not checkpointed: " + Cut(e.what()), sitebase::DB);
            }
            hold.lock();
        }
        running_ = false;
        idle_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::unique_ptr<sitebase::CDatabase> database_;
    std::chrono::steady_clock::time_point last_;
    bool due_ = false, running_ = false;
};

struct WriterGroup {
    std::mutex lock;
    std::condition_variable finished;
    std::vector<DatabaseUpdater::GroupItem*> waiting;
    bool writing = false;
    // used only by the writing thread; made by the first, dropped when a whole batch failed
    std::unique_ptr<DatabaseUpdater> writer;
    // the index's kind, once a writer was opened
    std::optional<sitebase::odbc::Kind> kind;
    Checkpointer checkpointer;
};

// Opens the group's writer, by the thread that writes; the index's kind, none when it could not
// be opened (logged). Only an SQLite index keeps it.
std::optional<sitebase::odbc::Kind> MakeWriter(WriterGroup& group, const std::string& connection) {
    try {
        auto writer = std::make_unique<DatabaseUpdater>(connection);
        if (writer->Kind() != sitebase::odbc::Kind::SQLite) return writer->Kind();
        Statement(writer->Connection()).Execute("PRAGMA wal_autocheckpoint=" + std::to_string(kLogPages));
        group.writer = std::move(writer);
        auto checkpoints = std::make_unique<sitebase::CDatabase>();
        if (checkpoints->OpenEx(connection)) group.checkpointer.Attach(std::move(checkpoints));
        return sitebase::odbc::Kind::SQLite;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

WriterGroup& GroupFor(const std::string& connection) {
    static std::mutex lock;
    // never destroyed: the groups' connections close with the process, not in its static clean-up
    static auto* groups = new std::map<std::string, std::unique_ptr<WriterGroup>>;
    std::lock_guard<std::mutex> hold(lock);
    auto& group = (*groups)[DatabaseUpdater::IndexKey(connection)];
    if (!group) group = std::make_unique<WriterGroup>();
    return *group;
}

}  // namespace

bool DatabaseUpdater::AwaitCheckpoint(const std::string& connection, double seconds) {
    return GroupFor(connection).checkpointer.Await(seconds);
}

DatabaseUpdater::Shared DatabaseUpdater::UpdateThroughWriter(const std::string& connection,
                                                             std::vector<StoredFile>& files, int applicationID,
                                                             bool update) {
    WriterGroup& group = GroupFor(connection);
    {
        std::unique_lock<std::mutex> hold(group.lock);
        group.finished.wait(hold, [&] { return group.kind || !group.writing; });
        if (!group.kind) {
            group.writing = true;
            hold.unlock();
            auto kind = MakeWriter(group, connection);
            hold.lock();
            group.kind = kind;
            group.writing = false;
            group.finished.notify_all();
            if (!kind) return Shared::Unopened;
        }
        if (*group.kind != sitebase::odbc::Kind::SQLite) return Shared::NotShared;
    }
    FileTogether(files, applicationID, update,
                 [&](std::vector<GroupItem>& items) { WriteGrouped(connection, items, nullptr); });
    return Shared::Filed;
}

void DatabaseUpdater::WriteGroup(std::vector<GroupItem>& items) { WriteGrouped(connectionString_, items, this); }

void DatabaseUpdater::WriteGrouped(const std::string& connection, std::vector<GroupItem>& items, DatabaseUpdater* own) {
    WriterGroup& group = GroupFor(connection);
    std::unique_lock<std::mutex> hold(group.lock);
    for (GroupItem& item : items) group.waiting.push_back(&item);
    auto allDone = [&] { return std::all_of(items.begin(), items.end(), [](const GroupItem& i) { return i.done; }); };
    while (!allDone()) {
        if (group.writing) {
            group.finished.wait(hold);
            continue;
        }
        group.writing = true;
        std::vector<GroupItem*> batch;
        batch.swap(group.waiting);
        hold.unlock();
        // when it cannot be opened (logged), the caller's own connection writes meanwhile
        std::optional<sitebase::odbc::Kind> made;
        if (!group.writer) made = MakeWriter(group, connection);
        DatabaseUpdater* by = group.writer ? group.writer.get() : own;
        try {
            if (!by) throw DatabaseError("The study index is not open");
            by->WriteBatch(batch);
            if (by == group.writer.get()) group.checkpointer.Committed();
        } catch (...) {
            for (GroupItem* item : batch) item->error = std::current_exception();
            if (by && by == group.writer.get()) group.writer.reset();  // made again for the next batch
        }
        hold.lock();
        if (made) group.kind = made;
        for (GroupItem* item : batch) item->done = true;
        group.writing = false;
        group.finished.notify_all();
    }
}

void DatabaseUpdater::WriteBatch(const std::vector<GroupItem*>& batch) {
    auto run = [&](const std::string& sql) { Prepared(sql).Execute(sql); };
    // SQLite takes the write lock at once, and no other writer changes a row before the commit,
    // so what the transaction found is known to its later files. PostgreSQL's writers go side
    // by side: what a file found is kept for the later ones as far as rows are not deleted and
    // as the transaction holds the rows it updated (UpdateTable); a deadlock or a serialization
    // failure ends the transaction, which is then tried again as a whole.
    const bool sqlite = dialect_.kind == sitebase::odbc::Kind::SQLite;
    auto begin = [&] {
        if (sqlite) run("BEGIN IMMEDIATE");
        else sitebase::odbc::Begin(Db());
    };
    auto end = [&](bool commit) {
        if (sqlite) run(commit ? "COMMIT" : "ROLLBACK");
        else if (commit) sitebase::odbc::Commit(Db());
        else sitebase::odbc::Rollback(Db());
    };
    // The files go in without savepoints first: a savepoint and its release for each file cost
    // about as much as its rows, and a refused file is rare. When one is refused, the transaction
    // is rolled back and written again with each file in a savepoint of its own, so that the
    // refused one leaves the others.
    for (bool isolated : {false, true}) {
        bool refused = false;
        RetryWhileBusy([&] {
            refused = false;
            begin();
            // Lives for this transaction only: a retry after a busy database starts knowing nothing.
            Known known;
            struct Forget {
                Known*& known;
                bool& transaction;
                ~Forget() {
                    known = nullptr;
                    transaction = false;
                }
            } forget{known_, transaction_};
            known_ = &known;
            transaction_ = !sqlite;
            if (!sqlite) LockStudies(batch);
            try {
                for (GroupItem* item : batch) {
                    item->error = nullptr;
                    item->newRows = 0;
                    newRows_ = 0;  // not the answer of the file before
                    // Called in a handler: keeps the file's error. True when the whole
                    // transaction must go (no savepoint to roll back to).
                    auto refuse = [&] {
                        known.pending = {};
                        item->error = std::current_exception();
                        if (!isolated) return true;
                        run("ROLLBACK TO file");
                        run("RELEASE file");
                        return false;
                    };
                    if (isolated) run("SAVEPOINT file");
                    try {
                        UpdateDatabaseTables(*item->provider, item->update);
                        item->newRows = newRows_;
                        if (isolated) run("RELEASE file");
                        known.Release();
                    } catch (const OdbcError& e) {
                        if (e.IsBusy()) throw;
                        if ((refused = refuse())) break;
                    } catch (...) {
                        if ((refused = refuse())) break;
                    }
                }
                end(!refused);
            } catch (...) {
                try {
                    end(false);
                } catch (const DatabaseError&) {
                    // nothing was open any more
                }
                throw;
            }
        });
        if (!refused) return;
    }
}

void DatabaseUpdater::TakeBackMade() const {
    try {
        if (!made_.image.empty()) Run("DELETE FROM \"Image\" WHERE \"SOPInstanceUID\" = ?", {Value(made_.image)});
        if (!made_.image.empty() && holders_)
            Run("DELETE FROM \"ImageHolder\" WHERE \"SOPInstanceUID\" = ? AND \"Station\" = ?",
                {Value(made_.image), Value(station_)});
        // unless another writer's image came into the series meanwhile
        if (!made_.series.empty())
            Run("DELETE FROM \"Series\" WHERE \"SeriesInstanceUID\" = ? AND NOT EXISTS (SELECT 1 FROM \"Image\" "
                "WHERE \"SeriesInstanceUID\" = ?)",
                {Value(made_.series), Value(made_.series)});
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(e, "The rows of a refused file stay: " + Cut(ErrorText(e)));
    }
}

void DatabaseUpdater::LockStudies(const std::vector<GroupItem*>& batch) const {
    // Writers of one study take its rows (the new series, the study's own) file by file, each in
    // its own order: two transactions could each wait for a row the other holds, and the server
    // breaks such a deadlock only after a second. Each transaction first takes its studies in
    // one order, and writers of one study follow one another.
    std::set<std::string> studies;
    for (const GroupItem* item : batch) {
        std::string study;
        if (item->provider->GetData(study, "StudyInstanceUID") && !study.empty()) studies.insert(study);
    }
    const std::string sql = "SELECT pg_advisory_xact_lock(hashtext(?))";
    for (const std::string& study : studies) {
        Statement& statement = Prepared(sql);
        statement.Execute(sql, {Value(study)});
        statement.Close();
    }
}

void DatabaseUpdater::UpdateDatabaseTables(const DataProvider& provider, bool update) {
    std::int64_t patientUID = -1;
    // A file that can have no Patient row is refused before it writes any row: outside a
    // transaction nothing would take back its image and series.
    std::string patientID;
    if (!provider.GetData(patientID, "PatientID") || patientID.empty()) PatientIDSubstitute(provider);
    if (holders_) {
        // this station holds it, whether its rows are new or another station's already
        std::string sop;
        if (provider.GetData(sop, "SOPInstanceUID") && !sop.empty()) {
            const std::string sql =
                "INSERT INTO \"ImageHolder\" (\"SOPInstanceUID\", \"Station\") VALUES (?, ?) ON CONFLICT DO NOTHING";
            RetryWhileBusy([&] { Prepared(sql).Execute(sql, {Value(sop), Value(station_)}); }, Attempts());
        }
    }
    // In our own transaction the image's insert tells in one statement whether it was there.
    // One that met a constraint is asked as ever: not only the key refuses an insert.
    bool inserted = false;
    // PostgreSQL: the image and, with it, its series go in in one statement (see
    // InsertImageAndSeries); -1 when it does not apply.
    int together = dialect_.kind == sitebase::odbc::Kind::PostgreSQL ? InsertImageAndSeries(provider) : -1;
    if (together >= 0) inserted = together > 0;
    if (together > 0) {
        provider.GetData(made_.image, "SOPInstanceUID");
        if (together == 3) provider.GetData(made_.series, "SeriesInstanceUID");
    }
    if (known_ && together < 0) {
        std::string sop;
        provider.GetData(sop, "SOPInstanceUID");
        inserted = !KnownRow("Image", sop) && UpdateTable("Image", imageColumns_, provider, false);
    }
    if (!inserted) {
        if (DoesEntryAlreadyExist("Image", provider)) {
            if (!update) return;
            UpdateTable("Image", imageColumns_, provider, true);
            UpdateTable("Series", seriesColumns_, provider, true);
            UpdatePatientTable(provider, patientUID, true);
            UpdateStudyTable(provider, patientUID, true);
            return;
        }
        // A writer that inserts a row another writer has just inserted meets the unique key:
        // the row then counts as one that was there already.
        if (!UpdateTable("Image", imageColumns_, provider, false)) return;
    }
    newRows_ = 1;
    // The series' insert, too, tells whether it was there (its key is its one unique column).
    std::string series;
    auto seriesThere = [&] {
        if (!known_) return DoesEntryAlreadyExist("Series", provider);
        provider.GetData(series, "SeriesInstanceUID");
        return KnownRow("Series", series);
    };
    const bool seriesMade = together >= 0 ? together == 3 : !seriesThere() && UpdateTable("Series", seriesColumns_, provider, false);
    if (!seriesMade) {
        // One the insert met is known to the transaction's other images too: each failed
        // insert costs a thrown error, and most images of a batch come to one series.
        if (!series.empty()) Remember("Series", series);
        if (!update) return;
        UpdateTable("Series", seriesColumns_, provider, true);
        UpdatePatientTable(provider, patientUID, true);
        UpdateStudyTable(provider, patientUID, true);
        return;
    }
    newRows_ = 3;
    if (DoesEntryAlreadyExist("Study", provider)) {
        if (!update) {
            // a new series of a study indexed already (a rebuild's PT after its CT) still lists
            // its modality on the study
            ColumnInfo modality;
            for (const std::string& column : studyColumns_.names)
                if (column == "StudyInstanceUID" || column == "Modality") modality.names.push_back(column);
            UpdateTable("Study", modality, provider, true, patientUID);
            return;
        }
        UpdatePatientTable(provider, patientUID, true);
        UpdateStudyTable(provider, patientUID, true);
        return;
    }
    UpdatePatientTable(provider, patientUID, false);
    if (UpdateStudyTable(provider, patientUID, false)) newRows_ = 7;
}

std::string DatabaseUpdater::PatientIDSubstitute(const DataProvider& provider) const {
    std::string study;
    if (provider.GetData(study, "StudyInstanceUID") && !study.empty()) return "U" + study.substr(1);
    throw OdbcError("E_FAIL: the instance has neither a Patient ID nor a Study Instance UID", "HY000", 0);
}

bool DatabaseUpdater::UpdatePatientTable(const DataProvider& provider, std::int64_t& patientUID, bool update) const {
    if (DoesPatientAlreadyExist(provider, patientUID)) {
        if (update) UpdateTable("Patient", patientColumns_, provider, true, patientUID);
        return true;
    }
    UpdateTable("Patient", patientColumns_, provider, false);  // false: another writer made it just now
    return DoesPatientAlreadyExist(provider, patientUID);
}

std::vector<std::pair<std::string, std::string>> DatabaseUpdater::RowValues(const ColumnInfo& columns,
                                                                           const DataProvider& provider) const {
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& column : columns.names) {
        std::string value;
        // The patient's ID and name are always written, with their stand-ins when the file has
        // none, so the row is the one DoesPatientAlreadyExist finds again.
        bool identity = column == "PatientsName" || column == "PatientID";
        if (!provider.GetData(value, column) && !identity) continue;
        if (value.empty()) {
            if (column == "PatientsName") value = "UNKNOWN";
            else if (column == "PatientID") value = PatientIDSubstitute(provider);
            else continue;
        }
        values.emplace_back(column, value);
    }
    return values;
}

int DatabaseUpdater::InsertImageAndSeries(const DataProvider& provider) const {
    using Dialect = sitebase::odbc::Dialect;
    // Each statement is a round trip to the server, and most of an image's time: the image's
    // insert, and its series' insert when the image is new, are one statement. ON CONFLICT DO
    // NOTHING takes the place of the unique-key error, which would end a caller's transaction.
    auto image = RowValues(imageColumns_, provider);
    auto series = RowValues(seriesColumns_, provider);
    const std::string seriesKey = GetPrimaryKey("Series");
    if (image.empty() || std::none_of(series.begin(), series.end(), [&](const auto& v) { return v.first == seriesKey; }))
        return -1;  // asked and written one by one, as ever
    std::vector<Value> parameters;
    auto list = [&](const std::vector<std::pair<std::string, std::string>>& values, std::string& names,
                    std::string& marks) {
        for (const auto& [column, value] : values) {
            names += std::string(names.empty() ? "" : ", ") + Dialect::Quote(column);
            marks += std::string(marks.empty() ? "" : ", ") + "?";
            parameters.emplace_back(value);
        }
    };
    std::string imageNames, imageMarks, seriesNames, seriesMarks;
    list(image, imageNames, imageMarks);
    list(series, seriesNames, seriesMarks);
    const std::string sql =
        "WITH \"image\" AS (INSERT INTO \"Image\" (" + imageNames + ") VALUES (" + imageMarks +
        ") ON CONFLICT DO NOTHING RETURNING 1), \"series\" AS (INSERT INTO \"Series\" (" + seriesNames +
        ") SELECT * FROM (VALUES (" + seriesMarks +
        ")) AS \"row\" WHERE EXISTS (SELECT 1 FROM \"image\") ON CONFLICT DO NOTHING RETURNING 1) "
        "SELECT (SELECT COUNT(*) FROM \"image\"), (SELECT COUNT(*) FROM \"series\")";
    std::int64_t images = 0, made = 0;
    RetryWhileBusy([&] {
        Statement& statement = Prepared(sql);
        statement.Execute(sql, parameters);
        const bool row = statement.Fetch();
        images = row ? statement.Integer(1).value_or(0) : 0;
        made = row ? statement.Integer(2).value_or(0) : 0;
        statement.Close();
    }, Attempts());
    return images == 0 ? 0 : made > 0 ? 3 : 1;
}

bool DatabaseUpdater::UpdateTable(const std::string& table, const ColumnInfo& columns, const DataProvider& provider,
                                  bool update, std::int64_t patientUID) const {
    using Dialect = sitebase::odbc::Dialect;
    const std::vector<std::pair<std::string, std::string>> values = RowValues(columns, provider);
    bool study = table == "Study";
    std::vector<Value> parameters;
    std::string sql;
    if (!update) {
        std::string names, marks;
        for (const auto& [column, value] : values) {
            if (!names.empty()) {
                names += ", ";
                marks += ", ";
            }
            names += Dialect::Quote(column);
            marks += "?";
            parameters.emplace_back(value);
        }
        if (study) {
            names += std::string(names.empty() ? "" : ", ") + Dialect::Quote("PatientUID");
            marks += std::string(marks.empty() ? "" : ", ") + "?";
            parameters.emplace_back(patientUID);
        }
        if (names.empty()) return false;
        sql = "INSERT INTO " + Dialect::Quote(table) + " (" + names + ") VALUES (" + marks + ")";
        // PostgreSQL: the unique key's error would end the transaction the insert runs in.
        const bool postgres = dialect_.kind == sitebase::odbc::Kind::PostgreSQL;
        if (postgres) sql += " ON CONFLICT DO NOTHING";
        try {
            if (Run(sql, parameters) == 0 && postgres) return false;
        } catch (const OdbcError& e) {
            if (e.IsUniqueViolation()) return false;
            throw;
        }
        if (table != "Patient") {
            std::string key = GetPrimaryKey(table);
            for (const auto& [column, value] : values)
                if (column == key) Remember(table, value);
        }
        return true;
    }
    std::string set, where;
    std::vector<Value> whereParameters;
    std::string key;
    if (table == "Patient") {
        std::int64_t uid = patientUID;  // the row the caller found, else looked up here
        if (uid < 0 && !DoesPatientAlreadyExist(provider, uid)) return false;
        where = " WHERE \"PatientUID\" = ?";
        whereParameters.emplace_back(uid);
    } else {
        key = GetPrimaryKey(table);
    }
    // On SQLite a row that already holds every value is left alone: each image of a series names
    // its series, study and patient again, and an update that changes nothing still rewrites
    // the row's pages (and those of its indexes) into the log.
    bool unchangedKept = dialect_.kind == sitebase::odbc::Kind::SQLite;
    std::string keyValue;
    bool anySet = false;
    for (const auto& [column, value] : values) {
        if (column != key) {
            anySet = true;
        } else {
            where = " WHERE " + Dialect::Quote(column) + " = ?";
            whereParameters = {Value(value)};
            keyValue = value;
        }
    }
    if (!anySet || where.empty()) return false;  // nothing to write, or no row named
    std::string row = known_ ? StatementKey(table, whereParameters) : std::string();  // the key alone
    // The same values again would find every one in place (the Status case keeps its answer
    // too), unless another write to the row came between. The statement follows from the row's
    // table and the columns written: their names and values are what is compared, before the
    // statement is made.
    std::string statement;
    const std::string* last = nullptr;
    if (known_) {
        for (const auto& [column, value] : values) {
            if (column == key) continue;
            statement.append(column).append(1, '\0').append(std::to_string(value.size())).append(1, ':').append(value);
        }
        last = known_->LastUpdate(row);
        if (last && *last == statement) return false;
    }
    std::string changed;
    std::vector<Value> changedParameters;
    for (const auto& [column, value] : values) {
        if (column == key) continue;
        const bool modalities = study && column == "Modality";
        if (modalities && value.empty()) continue;  // an image without one takes none away
        if (!set.empty()) set += ", ";
        // A new arrival never takes a viewed or locked study back to "2NEW".
        std::string newValue = "?";
        std::vector<Value> valueParameters{Value(value)};
        if (study && column == "Status") {
            newValue = kStudyStatusKept;
        } else if (modalities) {
            newValue = kStudyModalitiesJoined;
            valueParameters = {Value(ListedValuePattern(value)), Value(value), Value(value)};
        }
        set += Dialect::Quote(column) + " = " + newValue;
        parameters.insert(parameters.end(), valueParameters.begin(), valueParameters.end());
        if (unchangedKept) {
            changed += std::string(changed.empty() ? "" : " OR ") + Dialect::Quote(column) + " IS NOT (" + newValue + ")";
            changedParameters.insert(changedParameters.end(), valueParameters.begin(), valueParameters.end());
        }
    }
    if (set.empty()) return false;
    if (unchangedKept) {
        where += " AND (" + changed + ")";
        whereParameters.insert(whereParameters.end(), changedParameters.begin(), changedParameters.end());
    }
    parameters.insert(parameters.end(), whereParameters.begin(), whereParameters.end());
    sql = "UPDATE " + Dialect::Quote(table) + " SET " + set + where;
    if (!known_) return Run(sql, parameters) != 0;
    bool written = Run(sql, parameters) != 0;
    // Nothing written: the row holds these values already, or there is no row, which must not
    // be remembered (an insert may make it yet). Rows are not deleted here; a patient's was found.
    // PostgreSQL's other writers go on beside this transaction: an update is skipped only on a
    // row this transaction holds, as it updated it.
    const bool held = written || last;
    if (dialect_.kind == sitebase::odbc::Kind::PostgreSQL ? held : held || table == "Patient" || KnownRow(table, keyValue)) {
        known_->pending.updates[row] = std::move(statement);
    }
    // Under Pellan a patient is found by a prefix of its ID, without case, and this may have
    // changed the ID: the patients found so far are asked again.
    if (written && table == "Patient") {
        known_->pending.patients.clear();
        known_->committed.patients.clear();
    }
    return written;
}

bool DatabaseUpdater::UpdateStudyTable(const DataProvider& provider, std::int64_t patientUID, bool update) const {
    return UpdateTable("Study", studyColumns_, provider, update, patientUID);
}

bool DatabaseUpdater::DoesPatientAlreadyExist(const DataProvider& provider, std::int64_t& patientUID) const {
    std::string id, name;
    provider.GetData(id, "PatientID");
    provider.GetData(name, "PatientsName");
    if (name.empty()) name = "UNKNOWN";
    if (id.empty()) id = PatientIDSubstitute(provider);
    std::string sql;
    std::vector<Value> parameters;
    if (pellan_) {
        sql = "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" LIKE ? ESCAPE '\\' AND \"PatientsName\" = ?";
        parameters = {Value(sitebase::odbc::Dialect::LikePrefix(sitebase::StripPellan(id))), Value(name)};
    } else {
        sql = "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ? AND \"PatientsName\" = ?";
        parameters = {Value(id), Value(name)};
    }
    // The first row the database returns wins: the oldest, so every writer picks the same one.
    sql += " ORDER BY \"PatientUID\"";
    std::string lookup = StatementKey(sql, parameters);
    if (const std::int64_t* uid = known_ ? known_->Patient(lookup) : nullptr) {
        patientUID = *uid;
        return true;
    }
    bool found = false;
    try {
        RetryWhileBusy([&] {
            Statement& statement = Prepared(sql);
            statement.Execute(sql, parameters);
            found = statement.Fetch();
            patientUID = found ? statement.Integer(1).value_or(-1) : -1;
            statement.Close();
        }, Attempts());
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(e, Cut(ErrorText(e)));
        throw;
    }
    // A found patient stays the one found: rows are not deleted here and a new one comes after
    // it in PatientUID order. One not found may be made yet, so that answer is not kept.
    if (found && known_) known_->pending.patients[lookup] = patientUID;
    return found;
}

bool DatabaseUpdater::DoesEntryAlreadyExist(const std::string& table, const DataProvider& provider) const {
    std::string key = GetPrimaryKey(table);
    std::string value;
    provider.GetData(value, key);
    if (KnownRow(table, value)) return true;
    std::string sql = "SELECT COUNT(*) FROM " + sitebase::odbc::Dialect::Quote(table) + " WHERE " +
                      sitebase::odbc::Dialect::Quote(key) + " = ?";
    std::int64_t count = 0;
    try {
        RetryWhileBusy([&] {
            Statement& statement = Prepared(sql);
            statement.Execute(sql, {Value(value)});
            count = statement.Fetch() ? statement.Integer(1).value_or(0) : 0;
            statement.Close();
        }, Attempts());
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(e, Cut(ErrorText(e)));
        throw;
    }
    if (count > 0) Remember(table, value);
    return count > 0;
}

}  // namespace korvia::studyindex
