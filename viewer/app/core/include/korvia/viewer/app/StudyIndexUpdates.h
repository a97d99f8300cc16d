// The two changes the frame makes to a study's index row when the study is opened. The UID is
// always a bound parameter.
#pragma once

#include <string>

namespace korvia::sitebase {
class CDatabase;
}

namespace korvia::viewer::app {

// AccessDate "%Y%m%d" and AccessTime "%H%M%S" of the local time now; errors leave the row.
void UpdateStudyAccessTime(sitebase::CDatabase* database, const std::string& studyUID);
// Status "2NEW" becomes "1VIEWED"; true only when it made that change.
bool MarkStudyViewed(sitebase::CDatabase* database, const std::string& studyUID);

}  // namespace korvia::viewer::app
