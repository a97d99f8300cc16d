// The study index's writer: its connection, its prepared statements, the ways a file comes in
// (one, several in one transaction, the caller's own transaction) and the transactions of a
// batch. Its siblings: UpdaterRows.cpp (a file's values into the rows of the four tables),
// WriterGroup.cpp (the writer this process's SQLite writers share), IndexFailureLog.cpp (how
// database failures are logged), Maintenance.cpp (emptying, compacting, checks).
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

#include "IndexFailureLog.h"
#include "IndexParts.h"
#include "UpdaterState.h"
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

DatabaseUpdater::DatabaseUpdater(IndexContext& context, const std::string& connectionString)
    : context_(&context), connectionString_(connectionString) {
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
            // Converted before the context's writers write their first row, once for an index.
            std::lock_guard<std::mutex> hold(Parts().convertLock);
            if (!Parts().converted.count(IndexKey(connectionString_))) {
                if (!EnsureConvertedIndex(*database))
                    throw DatabaseError("The study index is not yet converted to this build's form of texts (see "
                                        "above): nothing is written into it");
                Parts().converted.insert(IndexKey(connectionString_));
            }
            holders_ = EnsureHolderTable(*database);
            station_ = sitebase::StationName();
            if (holders_) ClaimTitle(*database);
        }
        database_ = std::move(database);
        statements_ = std::make_shared<std::map<std::string, std::unique_ptr<Statement>>>();
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(Parts().outage, e, Cut(ErrorText(e)));
        throw;
    } catch (...) {
        Log("Fatal error while rebuilding...", sitebase::DB);
        throw;
    }
}

// The station's title is claimed for its store on the shared index, once in a context: a second
// station under the same title is told here, as its receiver starts (its disk manager and rebuild
// refuse to run until the title is its own).
void DatabaseUpdater::ClaimTitle(sitebase::CDatabase& database) const {
    std::set<std::string>& claimed = Parts().claimed;  // under the caller's lock
    const std::string store = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    const std::string key = IndexKey(connectionString_) + '\n' + station_ + '\n' + store;
    if (claimed.count(key)) return;
    try {
        auto claim = sitebase::ClaimStationTitle(database, station_, store);
        if (!claim.otherPlace.empty())
            Log(sitebase::SharedTitleText(station_, claim.otherPlace,
                                          "Its receiver still indexes what it receives; its disk manager and "
                                          "IndexRebuild refuse to run"),
                sitebase::DB);
        claimed.insert(key);
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(Parts().outage, e,
                           "The station's AE title could not be looked up on the shared index: " + Cut(ErrorText(e)));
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
    // Read from the catalogue once for an index in the context (see IndexParts.h). A kept
    // connection keeps its lists as long.
    auto& known = Parts().columns;
    const std::string key = IndexKey(connectionString_);
    // held while the catalogue is read: connections opened together wait for the first one's lists
    std::lock_guard<std::mutex> hold(Parts().columnLock);
    auto it = known.find(key);
    if (it != known.end()) {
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
    known.emplace(key, std::array<ColumnInfo, 4>{patientColumns_, studyColumns_, seriesColumns_, imageColumns_});
}

void DatabaseUpdater::EnumerateColumnNames(const std::string& table, ColumnInfo& info) {
    try {
        Statement statement(Db());
        std::vector<std::string> names = statement.Columns(table);
        if (names.empty()) throw DatabaseError("The study index has no table " + table);
        info.names.insert(info.names.end(), names.begin(), names.end());
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(Parts().outage, e, Cut(ErrorText(e)));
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
        Parts().outage.Answered();
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(Parts().outage, e, Cut(ErrorText(e)));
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
        LogDatabaseFailure(Parts().outage, e, NotIndexedText(e, path));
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
    FileTogether(*context_, files, applicationID, update, [&](std::vector<GroupItem>& items) {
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

void DatabaseUpdater::FileTogether(IndexContext& context, std::vector<StoredFile>& files, int applicationID,
                                   bool update, const std::function<void(std::vector<GroupItem>&)>& write) {
    OutageLog& outage = context.Parts().outage;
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
            outage.Answered();
            continue;
        }
        try {
            std::rethrow_exception(items[i].error);
        } catch (const kvdkt::CDICOMException& e) {
            Log("There was an error processing the file: " + f.path + " \nError:\t" + e.GetMessageString(), sitebase::DB);
        } catch (const DatabaseError& e) {
            if (IsConnectionLoss(e) && !outage.Failed()) continue;
            Log(Cut(ErrorText(e)), sitebase::DB);
            Log(NotIndexedText(e, f.path), sitebase::DB);
        } catch (const std::exception& e) {
            Log("There was an error processing the file : " + f.path + ". " + e.what(), sitebase::DB);
        }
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
        LogDatabaseFailure(Parts().outage, e, "The rows of a refused file stay: " + Cut(ErrorText(e)));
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

}  // namespace korvia::studyindex
