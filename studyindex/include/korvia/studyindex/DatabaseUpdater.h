// The one writer of the study index tables Patient, Study, Series and Image: adds a DICOM
// instance with the rows it belongs to, empties, compacts and maintains the index. One updater
// serves one thread at a time; copies share the connection. What the updaters of one owner share
// (the shared writer, the column lists, ...) is in the IndexContext each is opened with, which
// outlives them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/studyindex/DataProvider.h"
#include "korvia/studyindex/IndexContext.h"

namespace korvia::studyindex {

// Raised for a database that cannot be reached or refuses a statement (the driver's text).
using DatabaseError = sitebase::CDBException;

class DatabaseUpdater {
public:
    struct GroupItem;  // one waiting writer's file (see WriteGroup)
    // The bit of NewRows() that tells a new Study row (1: a new Image row, 2: a new Series row).
    static constexpr std::uint8_t kNewStudyRow = 4;
    struct ColumnInfo {
        std::vector<std::string> names;  // in the catalogue's order
    };

    // Opens the database with an ODBC connection text (no "ODBC;" prefix) and reads the column
    // lists. Throws DatabaseError after logging it.
    DatabaseUpdater(IndexContext& context, const std::string& connectionString);
    DatabaseUpdater(const DatabaseUpdater&) = default;
    DatabaseUpdater& operator=(const DatabaseUpdater&) = default;
    ~DatabaseUpdater();

    // Adds one instance. Database errors are logged and thrown.
    void UpdateDatabase(const DataProvider& provider, bool update);
    // Adds the file at `path` (its header is read). False, after logging, when the file cannot
    // be read or the index refused it.
    bool UpdateDatabase(const std::string& path, int applicationID, bool update);
    // The same for the file `path` just written from the toolkit file object `fileID`, read from
    // the object instead of the disk; the object is freed, whatever the outcome.
    bool UpdateDatabase(int fileID, const std::string& path, int applicationID, bool update);
    // A file just written from a toolkit file object, and what became of it.
    struct StoredFile {
        int fileID = -1;  // the object, freed by UpdateDatabase whatever the outcome (or kept)
        std::string path;
        // The object is left to the caller instead: a thread that allocates objects frees them
        // faster than one that only reads them.
        bool keepObject = false;
        bool indexed = false;
        std::uint8_t newRows = 0;  // as NewRows() for this file
        bool DoesAddNewStudy() const { return (newRows & kNewStudyRow) != 0; }
    };
    // Adds several such files in one transaction (each file in a savepoint of its own, so one
    // the index refuses leaves the others): a commit costs more than a small file's rows, and
    // on PostgreSQL each statement of autocommit is a commit of its own. Nothing is indexed
    // before the commit: an entry says indexed only once its rows are committed. Each outcome
    // is in its entry; failures are logged.
    void UpdateDatabase(std::vector<StoredFile>& files, int applicationID, bool update);
    // The same through the writer that the context's writers of an SQLite index share (see
    // WriteGroup), with no connection of the caller's own: a connection costs more to open than
    // many files' rows, and the writer writes them all the same. Nothing is done but for Filed:
    // NotShared, the index's writers do not share one (PostgreSQL), Unopened, the index could
    // not be opened (logged).
    enum class Shared { Filed, NotShared, Unopened };
    static Shared UpdateThroughWriter(IndexContext& context, const std::string& connection,
                                      std::vector<StoredFile>& files, int applicationID, bool update);
    // Whether the last UpdateDatabase inserted a new Study row.
    bool DoesAddNewStudy() const { return (newRows_ & kNewStudyRow) != 0; }
    std::uint8_t NewRows() const { return newRows_; }

    // Maintenance.
    void EmptyDatabase();
    // Removes the rows of these studies only (and the patients left without a study): what
    // one station may clear of an index that other stations share. There, only this station's
    // holdings and the images no other station holds go, of these studies and of every study
    // this station holds an image of.
    void EmptyStudies(const std::vector<std::string>& studyUIDs);
    // Whether the shared index keeps the images' holders, and this station's name there.
    bool KeepsHolders() const { return holders_; }
    const std::string& StationTitle() const { return station_; }
    // Stops the programs that write the index, compacts it and opens it again. False when the
    // writers did not stop or the compaction failed (both logged).
    bool CompactDatabase();
    void CheckDatabase();
    void ReIndexDatabase();
    void UpdateDatabaseStats();
    // Runs any SQL text of the caller's own (a trusted, fixed statement: no outside values).
    std::unique_ptr<sitebase::odbc::Statement> ExecuteCommand(const std::string& sql);

    // The questions and notices of the maintenance operations; without a host the questions
    // are answered No and the notices go to the log only.
    static void SetQuestionHandler(std::function<bool(const std::string&)> ask);
    static void SetNoticeHandler(std::function<void(const std::string&)> notify);

    // How long CompactDatabase waits for a writer to stop, in retries of the period.
    static void SetStopWaits(int retries, int periodMilliseconds);

    // The index a connection text names in this process now: the text with the data root, as a
    // data source's name names each root's own index. What is kept of an index is kept by this.
    static std::string IndexKey(const std::string& connection);
    // Waits until the context has no checkpoint of the index's log due or running, at most
    // `seconds`; whether it has none. After it the database file holds what was written, but
    // for what a reader still needed.
    static bool AwaitCheckpoint(IndexContext& context, const std::string& connection, double seconds);

    const ColumnInfo& Columns(const std::string& table) const;
    sitebase::odbc::Kind Kind() const { return dialect_.kind; }
    sitebase::CDatabase& Connection() const { return Db(); }

private:
    // The open connection; DatabaseError when a failed reopen left the updater closed.
    sitebase::CDatabase& Db() const {
        if (!database_) throw DatabaseError("The study index is not open");
        return *database_;
    }
    bool IndexFile(int fileID, const std::string& path, int applicationID, bool update, bool own = true);
    void OpenDatabase();
    void CloseDatabase();
    void EnumerateTableColumnNames();
    void EnumerateColumnNames(const std::string& table, ColumnInfo& info);
    static std::string GetPrimaryKey(const std::string& table);

    // SQLite: writes the files of every writer of the context that waits, in one transaction.
    void WriteGroup(std::vector<GroupItem>& items);
    // The same for the writers of `connection`'s index; `own` writes when the group's writer
    // cannot be opened (none: the files are refused).
    static void WriteGrouped(IndexContext& context, const std::string& connection, std::vector<GroupItem>& items,
                             DatabaseUpdater* own);
    // Reads the files (their objects or their headers) and writes those read with `write`;
    // each entry says what became of its file.
    static void FileTogether(IndexContext& context, std::vector<StoredFile>& files, int applicationID, bool update,
                             const std::function<void(std::vector<GroupItem>&)>& write);
    // The files in one transaction, on this updater's connection; busy databases retried.
    void WriteBatch(const std::vector<GroupItem*>& batch);
    // How often a statement is tried while the database is busy: once inside a PostgreSQL
    // transaction, which the refusal ended (the whole transaction is tried again instead).
    int Attempts() const { return transaction_ ? 1 : 100; }
    // PostgreSQL: holds the studies of the batch's files for the rest of the transaction.
    void LockStudies(const std::vector<GroupItem*>& batch) const;
    // PostgreSQL outside a transaction: deletes the rows made_ names, as a refused file's.
    void TakeBackMade() const;
    void UpdateDatabaseTables(const DataProvider& provider, bool update);
    bool UpdatePatientTable(const DataProvider& provider, std::int64_t& patientUID, bool update) const;
    // False when nothing was written (an insert that met the unique key, an update without row).
    bool UpdateTable(const std::string& table, const ColumnInfo& columns, const DataProvider& provider, bool update,
                     std::int64_t patientUID = -1) const;
    bool UpdateStudyTable(const DataProvider& provider, std::int64_t patientUID, bool update) const;
    // The columns of a table the file has values for, with their values.
    std::vector<std::pair<std::string, std::string>> RowValues(const ColumnInfo& columns,
                                                               const DataProvider& provider) const;
    // PostgreSQL: inserts the image and, when it is new, its series in one statement, each
    // unless its row is there. 0: the image was not inserted (there already, or another unique
    // key refused it), 1: only the image, 3: both; -1 when the file names no series.
    int InsertImageAndSeries(const DataProvider& provider) const;
    bool DoesPatientAlreadyExist(const DataProvider& provider, std::int64_t& patientUID) const;
    bool DoesEntryAlreadyExist(const std::string& table, const DataProvider& provider) const;
    std::string PatientIDSubstitute(const DataProvider& provider) const;
    long long Run(const std::string& sql, const std::vector<sitebase::odbc::Value>& parameters) const;
    void ClaimTitle(sitebase::CDatabase& database) const;
    // The connection's statement for this text, prepared once and run again with new values.
    sitebase::odbc::Statement& Prepared(const std::string& sql) const;

    // What the SQLite transaction of WriteBatch already found and wrote; null outside one.
    struct Known;
    bool KnownRow(const std::string& table, const std::string& key) const;
    void Remember(const std::string& table, const std::string& key) const;

    IndexParts& Parts() const { return context_->Parts(); }

    IndexContext* context_;
    std::string connectionString_;
    std::shared_ptr<sitebase::CDatabase> database_;
    // After database_: its statements go before the connection they run on.
    std::shared_ptr<std::map<std::string, std::unique_ptr<sitebase::odbc::Statement>>> statements_;
    sitebase::odbc::Dialect dialect_;
    ColumnInfo patientColumns_, studyColumns_, seriesColumns_, imageColumns_;
    bool pellan_ = false;
    // A shared (PostgreSQL) index: which station's store holds each image, this one's by its name.
    bool holders_ = false;
    std::string station_;
    std::uint8_t newRows_ = 0;
    Known* known_ = nullptr;
    bool transaction_ = false;  // inside WriteBatch's PostgreSQL transaction
    // PostgreSQL: the image and series rows the file being written made (empty: none).
    struct Made {
        std::string image, series;
    };
    Made made_;
};

// Creates the ten tables from the schema script of the database's kind when the database has
// none yet. True when the tables are there afterwards. On PostgreSQL, one station at a time and
// all or nothing: a UTF8 index an earlier build filled (its texts UTF-8, not yet marked as bytes)
// has every text converted to its bytes, one character each, once.
// An index whose conversion failed is still used as it is (true; the failure is logged).
bool EnsureStudyIndexSchema(sitebase::CDatabase& database);
// The same, true only once a PostgreSQL index holds this build's form of texts: what a writer
// needs before it writes (rows it wrote into an unconverted index would be converted again).
bool EnsureConvertedIndex(sitebase::CDatabase& database);
// The set-up step on a converted UTF8 index: rows an earlier build still wrote after the
// conversion, told by a text beyond Latin-1 (which this build never writes), converted too.
bool ConvertLateTexts(sitebase::CDatabase& database);
// The collaboration tables (XMPPRoster, XMPPAccess, XMPPPatientAccess) of the schema, made in an
// index that predates them.
bool EnsureCollaborationTables(sitebase::CDatabase& database);
// PostgreSQL: the table of the stations holding each image, made in an index that predates it.
// True when it is there.
bool EnsureHolderTable(sitebase::CDatabase& database);
// The schema script for a kind, from <Install Dir>/share/korvia/studyindex/.
std::string SchemaScript(sitebase::odbc::Kind kind);

// Runs `work`, trying it again after a short random pause while the database is busy with
// another writer (at most `attempts` times). Other errors pass at once.
void RetryWhileBusy(const std::function<void()>& work, int attempts = 100);

}  // namespace korvia::studyindex
