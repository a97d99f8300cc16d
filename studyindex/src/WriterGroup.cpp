// The writer that one context's writers of an SQLite index share, and the checkpoints of its
// log. Its siblings: DatabaseUpdater.cpp (the connection and the transactions the group's writer
// runs), UpdaterRows.cpp (a file's values into the rows), IndexFailureLog.cpp (how failures are
// logged); its tests are BatchTest.cpp and the group writers of ConcurrencyTest.cpp.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "IndexFailureLog.h"
#include "IndexParts.h"
#include "UpdaterState.h"
#include "korvia/platform/KeptThreads.h"
#include "korvia/sitebase/Log.h"

namespace korvia::studyindex {

using sitebase::Log;
using sitebase::odbc::Statement;

// Writers of one SQLite index in one context hand their files to whichever of them is writing,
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
    explicit Checkpointer(platform::KeptThreads& threads) : threads_(threads) {}

    // The connection it checkpoints on, made beside the group's writer; without one it makes none.
    void Attach(std::unique_ptr<sitebase::CDatabase> database) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!database_) database_ = std::move(database);
    }

    // The group's writer committed: a checkpoint is due once the writes pause.
    void Committed() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!database_ || stopped_) return;
        last_ = std::chrono::steady_clock::now();
        due_ = true;
        if (running_) return;
        running_ = true;
        try {
            // ends when nothing is due or the context ends. A kept thread of the context: a new
            // one each time took the heap an association had just given up.
            threads_.Run([this] { Run(); });
        } catch (const std::system_error&) {
            running_ = false;  // the writer's own checkpoints remain
        }
    }

    // The context ends: what is due is not checkpointed (closing the group's writer does), and
    // the thread returns at once.
    void Stop() {
        std::lock_guard<std::mutex> hold(lock_);
        stopped_ = true;
        due_ = false;
        wake_.notify_all();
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

    platform::KeptThreads& threads_;
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::unique_ptr<sitebase::CDatabase> database_;
    std::chrono::steady_clock::time_point last_;
    bool due_ = false, running_ = false, stopped_ = false;
};

struct WriterGroup {
    explicit WriterGroup(platform::KeptThreads& threads) : checkpointer(threads) {}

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
std::optional<sitebase::odbc::Kind> MakeWriter(IndexContext& context, WriterGroup& group,
                                               const std::string& connection) {
    try {
        auto writer = std::make_unique<DatabaseUpdater>(context, connection);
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

}  // namespace

// The groups of one context's indexes, and the threads that checkpoint their logs.
struct WriterGroups {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<WriterGroup>> groups;
    // after the groups: ends first, joining the threads that run their checkpointers
    platform::KeptThreads threads;
};

IndexParts::IndexParts() : writers(std::make_unique<WriterGroups>()) {}

IndexParts::~IndexParts() {
    {
        std::lock_guard<std::mutex> hold(writers->lock);
        for (auto& [key, group] : writers->groups) group->checkpointer.Stop();
    }
    writers.reset();  // joins the threads, then closes the groups' writers
}

namespace {

WriterGroup& GroupFor(IndexContext& context, const std::string& connection) {
    WriterGroups& writers = *context.Parts().writers;
    std::lock_guard<std::mutex> hold(writers.lock);
    auto& group = writers.groups[DatabaseUpdater::IndexKey(connection)];
    if (!group) group = std::make_unique<WriterGroup>(writers.threads);
    return *group;
}

}  // namespace

bool DatabaseUpdater::AwaitCheckpoint(IndexContext& context, const std::string& connection, double seconds) {
    return GroupFor(context, connection).checkpointer.Await(seconds);
}

DatabaseUpdater::Shared DatabaseUpdater::UpdateThroughWriter(IndexContext& context, const std::string& connection,
                                                             std::vector<StoredFile>& files, int applicationID,
                                                             bool update) {
    WriterGroup& group = GroupFor(context, connection);
    {
        std::unique_lock<std::mutex> hold(group.lock);
        group.finished.wait(hold, [&] { return group.kind || !group.writing; });
        if (!group.kind) {
            group.writing = true;
            hold.unlock();
            auto kind = MakeWriter(context, group, connection);
            hold.lock();
            group.kind = kind;
            group.writing = false;
            group.finished.notify_all();
            if (!kind) return Shared::Unopened;
        }
        if (*group.kind != sitebase::odbc::Kind::SQLite) return Shared::NotShared;
    }
    FileTogether(context, files, applicationID, update,
                 [&](std::vector<GroupItem>& items) { WriteGrouped(context, connection, items, nullptr); });
    return Shared::Filed;
}

void DatabaseUpdater::WriteGroup(std::vector<GroupItem>& items) {
    WriteGrouped(*context_, connectionString_, items, this);
}

void DatabaseUpdater::WriteGrouped(IndexContext& context, const std::string& connection,
                                   std::vector<GroupItem>& items, DatabaseUpdater* own) {
    WriterGroup& group = GroupFor(context, connection);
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
        if (!group.writer) made = MakeWriter(context, group, connection);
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

}  // namespace korvia::studyindex
