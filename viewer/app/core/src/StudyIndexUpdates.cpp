/*
 * Two single-statement updates of a study's row, one stamping the last access and one moving the
 * status from new to viewed. Both do nothing without an open database, and both log a CDBException
 * instead of passing it on, so a database error of that type does not reach the caller.
 */
#include "korvia/viewer/app/StudyIndexUpdates.h"

#include <ctime>

#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Odbc.h"

namespace korvia::viewer::app {

void UpdateStudyAccessTime(sitebase::CDatabase* database, const std::string& studyUID) {
    if (!database || !database->IsOpen()) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Fixed-width local time, zeros kept: 09:05:07 is stored as 090507. Eight digits and the
    // terminator fit the 16 bytes.
    char date[16], time[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    std::strftime(time, sizeof time, "%H%M%S", &local);
    try {
        sitebase::odbc::Statement statement(*database);
        statement.Execute("UPDATE \"Study\" SET \"AccessDate\" = ?, \"AccessTime\" = ? WHERE \"StudyInstanceUID\" = ?",
                          {std::string(date), std::string(time), studyUID});
    } catch (const sitebase::CDBException& e) {
        sitebase::Log(std::string("CMainFrame::UpdateStudyAccessTime --> ") + e.what(), sitebase::DB);
    }
}

// True just for the call that changes the row: the status condition makes a second call match
// nothing, and any status other than 2NEW is left alone. False also stands for a closed database
// or a failed statement.
bool MarkStudyViewed(sitebase::CDatabase* database, const std::string& studyUID) {
    if (!database || !database->IsOpen()) return false;
    try {
        sitebase::odbc::Statement statement(*database);
        long long changed = statement.Execute(
            "UPDATE \"Study\" SET \"Status\" = '1VIEWED' WHERE \"StudyInstanceUID\" = ? AND \"Status\" = '2NEW'",
            {studyUID});
        return changed > 0;
    } catch (const sitebase::CDBException& e) {
        sitebase::Log(std::string("CMainFrame::MarkStudyViewed --> ") + e.what(), sitebase::DB);
        return false;
    }
}

}  // namespace korvia::viewer::app
