// Work on the study index as a whole: emptying, compaction with the writers stopped, and the
// integrity, index and statistics upkeep of each database kind.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "korvia/platform/NamedEvent.h"
#include "korvia/platform/Process.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::studyindex {

using sitebase::Log;
using sitebase::odbc::Kind;
using sitebase::odbc::Statement;

namespace {

// State shared by all updaters of the process, not by one object: the setters below write it, Ask
// and Notify call its handlers, and StopWriter reads the two waits. The handlers start empty,
// which makes Ask answer no and Notify do nothing. The defaults allow 30 waits of 10000 ms, about
// five minutes in all.
struct Host {
    std::mutex lock;
    std::function<bool(const std::string&)> ask;
    std::function<void(const std::string&)> notify;
    int stopRetries = 30;
    int stopPeriodMs = 10000;
};

// A function-local static is built on first use, so a handler may be set even while other static
// objects are still being constructed.
Host& TheHost() {
    static Host host;
    return host;
}

// With no handler the answer is no, so an unattended run never starts a repair. The handler runs
// with the lock held: it must not call one of the Set functions, which take the same non-recursive
// mutex, and other threads' questions and notices wait until it returns.
bool Ask(const std::string& question) {
    std::lock_guard<std::mutex> guard(TheHost().lock);
    return TheHost().ask ? TheHost().ask(question) : false;
}

void Notify(const std::string& text) {
    std::lock_guard<std::mutex> guard(TheHost().lock);
    if (TheHost().notify) TheHost().notify(text);
}

// Cuts without leaving a mark: a text of 300 characters loses its last one. This helper and
// ErrorText are private to this file; IndexFailureLog.h declares functions with the same names and
// parameters in the enclosing namespace, so including it here would make the calls from the
// DatabaseUpdater methods ambiguous.
std::string Cut(const std::string& text) { return text.size() > 299 ? text.substr(0, 299) : text; }

// Gives the first line as the error and then the whole message again as the description. A message
// "A\nB" becomes "Error:\tA\nSource:\tODBC\n\nA\nB". Without a newline find returns npos and
// substr takes everything, so the text simply appears twice.
std::string ErrorText(const std::exception& e) {
    std::string all = e.what();
    return std::string("Error:\t") + all.substr(0, all.find('\n')) + "\nSource:\tODBC\n\n" + all;
}

// The tables rebuilt one by one on PostgreSQL, by a repair and by ReIndexDatabase. SQLite uses a
// bare REINDEX and does not need the list.
const char* const kTables[] = {"Patient", "Study", "Series", "Image", "Login", "Presets",
                               "Printers", "Server", "Template", "TemplateAttachment"};

// Runs the integrity check of the kind and logs its rows; the number of faults found.
int RunCheck(sitebase::CDatabase& database, Kind kind, bool repair) {
    Statement statement(database);
    int faults = 0;
    if (kind == Kind::PostgreSQL) {
        // Indexes left invalid (a failed build or a crash) are what the server cannot mend alone.
        if (repair) {
            // A REINDEX that throws leaves the function before the check below, so the caller then
            // gets an exception and no fault count.
            for (const char* table : kTables) {
                statement.Execute("REINDEX TABLE " + sitebase::odbc::Dialect::Quote(table));
            }
        }
        // Looks at every index of the current schema, not only at those on the tables in kTables.
        // Each row returned is one fault.
        statement.Execute(
            "SELECT c.relname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
            "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema() AND NOT i.indisvalid");
        bool any = false;
        while (statement.Fetch()) {
            any = true;
            ++faults;
            Log(Cut("ERROR: invalid index " + statement.Text(1).value_or("")), sitebase::DB_MAINT);
        }
        // Here no rows is the good result: no index is marked invalid.
        if (!any) Log("NO RECORDS", sitebase::DB_MAINT);
        return faults;
    }
    // Rebuilding comes before the check, so the count returned after a repair is what the rebuild
    // could not mend.
    if (repair) statement.Execute("REINDEX");
    // A sound database answers with the single row "ok", which must not be counted. Otherwise each
    // row describes one problem, and SQLite stops after 100 of them by default, so the count can
    // be lower than the real number.
    statement.Execute("PRAGMA integrity_check");
    bool any = false;
    while (statement.Fetch()) {
        any = true;
        std::string text = statement.Text(1).value_or("");
        if (text == "ok") {
            Log(text, sitebase::DB_MAINT);
        } else {
            ++faults;
            Log(Cut("ERROR: " + text), sitebase::DB_MAINT);
        }
    }
    if (!any) Log("NO RECORDS", sitebase::DB_MAINT);
    return faults;
}

// The viewer, when it runs: its process id from the "KorviaPID" value.
pid_t RunningViewer() {
    int pid = sitebase::GetRegLocalMachineInt("KorviaPID", 0);
    // The stored id may be left over from a viewer that has ended, and the system may have given
    // it to another program since. The id therefore counts only when a process with it runs and
    // bears the viewer's name; otherwise the result is 0, which the caller's if takes as not
    // running.
    if (pid <= 0 || !platform::IsProcessRunning(pid)) return 0;
    return platform::ProcessName(pid) == "Korvia" ? pid : 0;
}

// Tests the condition before the deadline, so it is asked at least once even with a limit of zero.
// It polls every 100 ms and can overrun the limit by about one such step.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Stops a background writer and waits until it has ended, within the configured retries.
bool StopWriter(const std::string& program, int& retries) {
    using sitebase::CProcessManager;
    const Host& host = TheHost();
    auto period = std::chrono::milliseconds(host.stopPeriodMs);
    // A program that is not running gives true at once and uses no retry. The counter belongs to
    // the caller and runs on from one program to the next, so both writers share one budget: if
    // the first took 3 waits, the second has 27 of the default 30 left.
    while (CProcessManager::IsProcessRunning(program)) {
        if (retries >= host.stopRetries) {
            Log("--- " + program + " did not stop; the database is not compacted.", sitebase::PROCESS);
            return false;
        }
        // Logs on counts 0, 31, 62 and so on. With the default limit of 30 that is one line, for
        // the first wait only, and a second writer that starts with a count above 0 adds none.
        if (retries % 31 == 0) Log("--- " + program + " not stopped yet, trying again...", sitebase::PROCESS);
        ++retries;
        CProcessManager::StopProcess(program, 0);
        // The result is not needed, as the loop condition asks again. The wait ends as soon as the
        // program is gone, so the period is an upper bound and not a fixed delay.
        WaitUntil([&] { return !CProcessManager::IsProcessRunning(program); }, period);
    }
    return true;
}

}  // namespace

// Replaces the handler for the whole process; an empty function removes it, and CheckDatabase then
// reports faults without repairing them.
void DatabaseUpdater::SetQuestionHandler(std::function<bool(const std::string&)> ask) {
    std::lock_guard<std::mutex> guard(TheHost().lock);
    TheHost().ask = std::move(ask);
}

void DatabaseUpdater::SetNoticeHandler(std::function<void(const std::string&)> notify) {
    std::lock_guard<std::mutex> guard(TheHost().lock);
    TheHost().notify = std::move(notify);
}

// With 0 retries a writer still running when StopWriter first looks makes the compaction give up
// at once.
void DatabaseUpdater::SetStopWaits(int retries, int periodMilliseconds) {
    std::lock_guard<std::mutex> guard(TheHost().lock);
    TheHost().stopRetries = retries;
    TheHost().stopPeriodMs = periodMilliseconds;
}

void DatabaseUpdater::EmptyDatabase() {
    try {
        // Rows that refer to others go first: images name their series and study, series their
        // study, studies their patient.
        for (const char* table : {"Image", "Series", "Study", "Patient"}) {
            Run("DELETE FROM " + sitebase::odbc::Dialect::Quote(table), {});
        }
    } catch (const DatabaseError& e) {
        Log(Cut(ErrorText(e)), sitebase::DB);
        throw;
    }
}

// Removes the given studies and then the patients left without any. On a shared index with
// holders, only what this station alone held is deleted. A failure is logged and thrown on, so
// undoing a half-done run is left to the transaction the caller runs it in.
void DatabaseUpdater::EmptyStudies(const std::vector<std::string>& studyUIDs) {
    using sitebase::odbc::Dialect;
    try {
        std::vector<std::string> studies = studyUIDs;
        if (dialect_.kind == Kind::PostgreSQL) {
            if (holders_) {
                // The studies this station holds images of but whose folders left its store (freed,
                // or moved away) lose its holdings too: it holds nothing of them any more.
                Statement held(Db());
                held.Execute(
                    "SELECT DISTINCT \"Image\".\"StudyInstanceUID\" FROM \"Image\" JOIN \"ImageHolder\" ON "
                    "\"ImageHolder\".\"SOPInstanceUID\" = \"Image\".\"SOPInstanceUID\" WHERE \"ImageHolder\".\"Station\" = ?",
                    {sitebase::odbc::Value(station_)});
                while (held.Fetch()) studies.push_back(held.Text(1).value_or(""));
            }
            // The studies are held as the receivers' writers hold theirs, in one order: they then
            // wait for one another instead of deadlocking.
            std::sort(studies.begin(), studies.end());
            // unique drops only neighbouring duplicates and so relies on the sort. Given B, A and
            // held A, C, the list becomes A, B, C, and each study is locked and emptied once.
            studies.erase(std::unique(studies.begin(), studies.end()), studies.end());
            // The advisory lock lasts until the transaction ends, so it covers the deletes below
            // only when they run in that same transaction. Two UIDs with the same hash share a
            // lock, which merely makes unrelated studies wait; a session can take its own lock
            // again without blocking.
            const std::string lock = "SELECT pg_advisory_xact_lock(hashtext(?))";
            for (const std::string& uid : studies) {
                Statement& statement = Prepared(lock);
                statement.Execute(lock, {sitebase::odbc::Value(uid)});
                // Ends this result before the next round executes the same prepared statement
                // again.
                statement.Close();
            }
        }
        for (const std::string& uid : studies) {
            // Both deletes of the next statement see the data as it was before it began. The
            // holdings just removed are therefore still visible to NOT EXISTS, and only the test
            // for another station keeps them from protecting their images. An image held by this
            // station alone goes, one also held by a second station stays and loses just this
            // station's holding.
            if (holders_) {
                // Only what this station alone held goes: its holdings, and the images no other
                // station holds of those, then the series and the study they leave empty. Images
                // with no holder at all (indexed before holders were kept) may be another
                // station's and stay; what this store holds is added again.
                Run("WITH \"Mine\" AS (DELETE FROM \"ImageHolder\" WHERE \"Station\" = ? AND \"SOPInstanceUID\" IN "
                    "(SELECT \"SOPInstanceUID\" FROM \"Image\" WHERE \"StudyInstanceUID\" = ?) RETURNING "
                    "\"SOPInstanceUID\") DELETE FROM \"Image\" WHERE \"StudyInstanceUID\" = ? AND \"SOPInstanceUID\" IN "
                    "(SELECT \"SOPInstanceUID\" FROM \"Mine\") AND NOT EXISTS (SELECT 1 FROM \"ImageHolder\" WHERE "
                    "\"ImageHolder\".\"SOPInstanceUID\" = \"Image\".\"SOPInstanceUID\" AND \"ImageHolder\".\"Station\" "
                    "<> ?)",
                    {station_, uid, uid, station_});
                // A statement of its own, because it must see the images already gone. A series
                // that still has an image, whether another station's or one without a holder,
                // stays.
                Run("DELETE FROM \"Series\" WHERE \"ReferencedStudyComponent\" = ? AND NOT EXISTS (SELECT 1 FROM "
                    "\"Image\" WHERE \"Image\".\"SeriesInstanceUID\" = \"Series\".\"SeriesInstanceUID\")",
                    {uid});
                Run("DELETE FROM \"Study\" WHERE \"StudyInstanceUID\" = ? AND NOT EXISTS (SELECT 1 FROM \"Image\" "
                    "WHERE "
                    "\"Image\".\"StudyInstanceUID\" = ?)",
                    {uid, uid});
                // Skips the plain deletes below, which would take other stations' images as well.
                continue;
            }
            Run("DELETE FROM " + Dialect::Quote("Image") + " WHERE " + Dialect::Quote("StudyInstanceUID") + " = ?", {uid});
            Run("DELETE FROM " + Dialect::Quote("Series") + " WHERE " + Dialect::Quote("ReferencedStudyComponent") + " = ?",
                {uid});
            Run("DELETE FROM " + Dialect::Quote("Study") + " WHERE " + Dialect::Quote("StudyInstanceUID") + " = ?", {uid});
        }
        // Runs once after all studies and is not limited to their patients: any patient without a
        // study goes, even when the list was empty.
        Run("DELETE FROM " + Dialect::Quote("Patient") + " WHERE NOT EXISTS (SELECT 1 FROM " + Dialect::Quote("Study") +
                " WHERE " + Dialect::Quote("Study") + "." + Dialect::Quote("PatientUID") + " = " +
                Dialect::Quote("Patient") + "." + Dialect::Quote("PatientUID") + ")",
            {});
    } catch (const DatabaseError& e) {
        Log(Cut(ErrorText(e)), sitebase::DB);
        throw;
    }
}

// Closes the updater's own connection, stops the two background writers, rebuilds the database
// over a separate connection and reopens its own. The result is true only when the VACUUM itself
// succeeded; a writer that would not stop, or a database error, gives false and is logged rather
// than thrown.
bool DatabaseUpdater::CompactDatabase() {
    using sitebase::CProcessManager;
    CloseDatabase();
    // The viewer is asked to close through its kill event; it is never ended by force.
    if (pid_t viewer = RunningViewer()) {
        Log("--- Attempting to shut down Korvia...", sitebase::PROCESS);
        if (auto kill = platform::NamedEvent::Create("Global\\KillKorvia", platform::EventReset::Manual)) kill->Set();
        // A viewer that stays open for more than two seconds is only logged; unlike a writer it
        // does not prevent the compaction.
        if (!WaitUntil([&] { return !platform::IsProcessRunning(viewer); }, std::chrono::milliseconds(2000))) {
            Log("--- Korvia is still running; it keeps its connection during compaction.", sitebase::PROCESS);
        }
    }
    Log("--- Preparing for database rebuild. Stopping Korvia Server and Diskmanagement and DICOM Monitor...",
        sitebase::PROCESS);
    bool wasRunning = CProcessManager::IsProcessRunning("DiskWarden.exe") || CProcessManager::IsProcessRunning("ImageReceiver.exe");
    // Both writers are asked to stop before either is waited for, so they can finish side by side.
    if (wasRunning) {
        CProcessManager::StopProcess("ImageReceiver.exe", 0);
        CProcessManager::StopProcess("DiskWarden.exe", 0);
    }
    int retries = 0;
    // If the first writer does not stop, the second is not waited for, since the compaction is off
    // anyway.
    bool stopped = StopWriter("DiskWarden.exe", retries) && StopWriter("ImageReceiver.exe", retries);
    bool compacted = false;
    if (stopped) {
        Log("--- Starting compaction for rebuild...", sitebase::DB);
        try {
            sitebase::CDatabase database;
            // A refused connection is turned into the exception the catch below expects, so it is
            // logged like a failed VACUUM.
            if (!database.OpenEx(connectionString_)) throw DatabaseError("The connection was refused");
            Statement statement(database);
            // The kind is taken from this new connection. VACUUM FULL rewrites each table under an
            // exclusive lock, and SQLite's VACUUM rebuilds the whole file, which is why the
            // writers are stopped first. Neither can run inside a transaction.
            statement.Execute(sitebase::odbc::KindOf(database) == Kind::PostgreSQL ? "VACUUM FULL ANALYZE" : "VACUUM");
            compacted = true;
        } catch (const DatabaseError& e) {
            Log("ERROR: Unable to compact the database", sitebase::DB);
            Log(Cut(ErrorText(e)), sitebase::DB);
        }
    }
    // Reached whether the compaction succeeded, failed with a DatabaseError or was skipped, so the
    // updater gets its connection back in each case.
    OpenDatabase();
    return compacted;
}

// Counts the faults, and on a yes from the question handler repairs and counts again. A failing
// check is logged and thrown on, while a failing repair is logged and told to the user but not
// thrown, so the caller cannot tell from the return that it failed.
void DatabaseUpdater::CheckDatabase() {
    try {
        Log("--- Starting integrity check...", sitebase::DB_MAINT);
        int faults = RunCheck(Db(), dialect_.kind, false);
        Log("The number of errors encountered during the integrity check is: " + std::to_string(faults), sitebase::DB_MAINT);
        // The question is put only when faults were found.
        if (faults > 0 &&
            Ask(std::string("Errors encountered while running the database integrity check.\n") +
                "See the log file for details.\n" + "Do you want to repair the found errors?\n" +
                "      The repair operation will include time-consuming repairs such as rebuilding indexes.\n" +
                "      The repairs are done without risk of data loss.")) {
            try {
                Log("--- Starting integrity check with the repair option ...", sitebase::DB_MAINT);
                int left = RunCheck(Db(), dialect_.kind, true);
                Log("The number of errors encountered after the repair operation is: " + std::to_string(left),
                    sitebase::DB_MAINT);
                if (left > 0) {
                    Notify(std::string("The basic repair operation could not correct all the errors reported.\n") +
                           "The database should be corrected with the repair operation that can result in some data loss.\n" +
                           "Please contact Korvia customer service.\n");
                }
            } catch (const DatabaseError& e) {
                std::string text = Cut(std::string("Error encountered during database repair: \n") + e.what());
                Log(text, sitebase::DB_MAINT);
                Notify(text);
            }
        }
        Log("--- Done running integrity check.", sitebase::DB_MAINT);
    } catch (const DatabaseError& e) {
        std::string all = e.what();
        Log(Cut("Error encountered during integrity check: \t" + all.substr(0, all.find('\n')) + "\nSource:\tODBC\n\n" + all),
            sitebase::DB_MAINT);
        throw;
    }
}

namespace {
// The wording of one upkeep run. The count text is a prefix that the number of errors is appended
// to, and the error text is a prefix for a failure outside the single statements.
struct Upkeep {
    const char* start;
    const char* count;
    const char* warning;
    const char* end;
    const char* error;
};

// Runs each statement on its own: a failure is logged and counted, and the next one still runs. If
// one of ten fails, the log gives 1 and the user gets a single warning, but nothing is thrown.
void RunUpkeep(sitebase::CDatabase& database, const Upkeep& texts, const std::vector<std::string>& statements) {
    try {
        Log(texts.start, sitebase::DB_MAINT);
        int errors = 0;
        // Outside the inner try, so a DatabaseError raised here ends the run through the outer
        // catch and reaches the caller.
        Statement statement(database);
        for (const std::string& sql : statements) {
            try {
                statement.Execute(sql);
            } catch (const DatabaseError& e) {
                ++errors;
                Log(Cut(ErrorText(e)), sitebase::DB_MAINT);
            }
        }
        Log(texts.count + std::to_string(errors), sitebase::DB_MAINT);
        if (errors > 0) Notify(texts.warning);
        Log(texts.end, sitebase::DB_MAINT);
    } catch (const DatabaseError& e) {
        std::string all = e.what();
        Log(Cut(texts.error + all.substr(0, all.find('\n')) + "\nSource:\tODBC\n\n" + all), sitebase::DB_MAINT);
        throw;
    }
}
}  // namespace

void DatabaseUpdater::ReIndexDatabase() {
    std::vector<std::string> statements;
    if (dialect_.kind == Kind::PostgreSQL) {
        // One statement for each table, so that a failure costs that table alone and the others
        // are still rebuilt.
        for (const char* table : kTables) statements.push_back("REINDEX TABLE " + sitebase::odbc::Dialect::Quote(table));
    } else {
        statements.push_back("REINDEX");
    }
    RunUpkeep(Db(),
              {"--- Starting reorganize indexes operation...", "The number of errors encountered during reorganizing indexes is: ",
               "Errors encountered during reorganizing indexes.\nSee the log file for details.", "--- Done reorganizing indexes.",
               "Error encountered during reorganizing indexes: \t"},
              statements);
}

void DatabaseUpdater::UpdateDatabaseStats() {
    // On PostgreSQL this also frees the space of dead rows for reuse, without the exclusive lock
    // of VACUUM FULL. VACUUM is refused inside an open transaction.
    RunUpkeep(Db(),
              {"--- Starting statistics update...", "The number of errors encountered during statistics update is: ",
               "Errors encountered during statistics update.\nSee the log file for details.",
               "--- Done updating database statistics.", "Error encountered during statistics update: \t"},
              {dialect_.kind == Kind::PostgreSQL ? "VACUUM ANALYZE" : "ANALYZE"});
}

// The caller owns the returned statement and fetches the rows from it. It works on the updater's
// own connection, so it must be finished with before that is closed, as CompactDatabase does.
std::unique_ptr<Statement> DatabaseUpdater::ExecuteCommand(const std::string& sql) {
    try {
        auto statement = std::make_unique<Statement>(Db());
        statement->Execute(dialect_.Translate(sql));
        return statement;
    } catch (const DatabaseError& e) {
        Log(Cut(ErrorText(e)), sitebase::DB);
        throw;
    }
}

}  // namespace korvia::studyindex
