// How the study index's writer logs a database failure: whole, in the one form every failure
// takes, and an outage's repeats counted instead of logged. Its siblings: DatabaseUpdater.cpp
// (the connection and the transactions), WriterGroup.cpp (the SQLite writers' shared writer) and
// UpdaterRows.cpp (a file's values into the rows of the four tables).
#pragma once

#include <chrono>
#include <exception>
#include <mutex>
#include <string>

#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::studyindex {

// Database failures are logged whole; the bound holds only against a driver whose diagnostics
// never end.
std::string Cut(const std::string& text);

// "Error:\t<text>\nSource:\t<source>\n\n<description>", as every database failure is logged.
std::string ErrorText(const std::exception& e);

// A failure of the connection itself, not of one file: the server is down or went away.
bool IsConnectionLoss(const DatabaseError& e);

// While the index does not answer every file fails alike: the first failure is logged, then one
// line a minute with the count of those not logged, and one line once it answers again. Each
// IndexContext keeps one.
class OutageLog {
public:
    // Whether this failure's lines are to be written.
    bool Failed();
    void Answered();

private:
    std::mutex lock_;
    bool down_ = false;
    int quiet_ = 0;
    std::chrono::steady_clock::time_point lastLine_;
};

// Logs a database failure; an outage's repeats are counted, not logged.
void LogDatabaseFailure(OutageLog& outage, const DatabaseError& e, const std::string& text);

// What the log says of a file that was not indexed: a lost connection refused nothing.
std::string NotIndexedText(const DatabaseError& e, const std::string& path);

}  // namespace korvia::studyindex
