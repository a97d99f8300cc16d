// What one IndexContext keeps is its own: two contexts of one process count no outage together
// and share no writer, and a context's end leaves none of its threads behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "IndexSupport.h"
#include "korvia/studyindex/IndexContext.h"

using namespace korvia::studyindex;
using namespace korvia::studyindex::test;

namespace {

// Linux keeps one entry per thread of the process under /proc/self/task, so the number of entries
// is the number of live threads.
long TasksOfThisProcess() {
    long tasks = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++tasks;
    return tasks;
}

// Counts occurrences, not lines: the search resumes just past each match, so "aa" is found twice
// in "aaaa". An empty text would never move the search forward.
long Lines(const std::string& log, const std::string& text) {
    long lines = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++lines;
    return lines;
}

}  // namespace

TEST(IndexContexts, EachLogsTheFirstFailureOfAnOutageItselfAndCountsItsRepeats) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    // SQLite creates a missing database file but not a missing folder, so the path has to go
    // through one.
    IndexRoot index;
    // an index in a folder that is not there: every connection is refused
    const std::string unreachable = "DRIVER=SQLite3;Database=" + (index.root.path() / "gone" / "index.db").string();
    IndexContext receiver, viewer;
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_THROW((DatabaseUpdater{receiver, unreachable}), DatabaseError);
    // Both contexts log to this one file, so the count adds up: 1 after the receiver's three
    // failures, 2 after the viewer's first.
    EXPECT_EQ(Lines(index.DbLog(), "Error:\t"), 1) << index.DbLog();
    EXPECT_THROW((DatabaseUpdater{viewer, unreachable}), DatabaseError);
    EXPECT_EQ(Lines(index.DbLog(), "Error:\t"), 2) << "the other context's outage is its own";
}

TEST(IndexContexts, AContextsEndJoinsItsSharedWritersThreadAndTheNextContextWritesAgain) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    Toolkit toolkit;
    std::vector<std::string> paths;
    for (int image = 1; image <= 2; ++image) {
        paths.push_back((index.root.path() / ("i" + std::to_string(image) + ".dcm")).string());
        MakeFile(paths.back(), Image("P", 1, 1, image));
    }
    auto write = [&](IndexContext& context, const std::string& path) {
        std::vector<DatabaseUpdater::StoredFile> files{{-1, path}};
        EXPECT_EQ(DatabaseUpdater::UpdateThroughWriter(context, index.connection, files, toolkit.app, true),
                  DatabaseUpdater::Shared::Filed);
        // The result covers the call as a whole; whether this file got its row is reported in its
        // own entry.
        EXPECT_TRUE(files[0].indexed) << path;
    };
    // Taken once the index and toolkit exist, so threads they already run are in both counts and
    // only the context's make a difference.
    const long before = TasksOfThisProcess();
    {
        IndexContext context;
        write(context, paths[0]);
        EXPECT_GT(TasksOfThisProcess(), before) << "the shared writer keeps a thread for its log's checkpoint";
    }
    EXPECT_EQ(TasksOfThisProcess(), before) << "the context's end joined its threads";
    IndexContext next;
    write(next, paths[1]);
    // Two rows show that the first context's image outlived it and the second was added beside it.
    EXPECT_EQ(One(*index.db, "SELECT COUNT(*) FROM \"Image\""), "2");
}
