// The study index writer's failure log (see IndexFailureLog.h).
#include "IndexFailureLog.h"

#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Odbc.h"

namespace korvia::studyindex {

using sitebase::Log;
using sitebase::odbc::OdbcError;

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

bool OutageLog::Failed() {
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

void OutageLog::Answered() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!down_) return;
    down_ = false;
    Log("The study index answers again (" + std::to_string(quiet_) + " failures not logged)", sitebase::DB);
    quiet_ = 0;
}

// Logs a database failure; an outage's repeats are counted, not logged.
void LogDatabaseFailure(OutageLog& outage, const DatabaseError& e, const std::string& text) {
    if (IsConnectionLoss(e) && !outage.Failed()) return;
    Log(text, sitebase::DB);
}

// What the log says of a file that was not indexed: a lost connection refused nothing.
std::string NotIndexedText(const DatabaseError& e, const std::string& path) {
    return (IsConnectionLoss(e) ? "The study index could not be reached for the file: " : "The study index refused the file: ") +
           path + "\nError:\t" + e.what();
}

}  // namespace korvia::studyindex
