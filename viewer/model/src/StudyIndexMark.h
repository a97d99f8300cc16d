// The read mark of a study in the study index's Study table, with the study UID bound as a
// parameter of the statement.
#pragma once

#include <optional>
#include <string>

namespace korvia::sitebase {
class CDatabase;
}

namespace korvia::viewer {

// The row's ReadStatus (empty for none); nullopt when there is no row or the query fails.
std::optional<std::string> ReadStudyStatus(korvia::sitebase::CDatabase* database, const std::string& studyUID,
                                           bool unicode);
// Sets ReadStatus of the row when it has none; true when a row changed.
bool WriteStudyStatus(korvia::sitebase::CDatabase* database, const std::string& studyUID, const std::string& status,
                      bool unicode);

}  // namespace korvia::viewer
