// Many studies put into a bench's study index at once.
#pragma once

#include <string>

#include "IndexSupport.h"

namespace korvia::bench {

// `studies` studies (one patient for every five, one series and one image row per study), their
// patients named `name` with the study's number after it; rows made by SQLite itself from a
// counter: far quicker than one insert per row.
inline void FillStudies(sitebase::CDatabase& db, int studies, const std::string& name = "Doe^Pat") {
    sitebase::odbc::Statement s(db);
    const std::string n = std::to_string(studies);
    const std::string counter = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + ") ";
    sitebase::odbc::Begin(db);
    s.Execute(counter +
              "INSERT INTO \"Patient\" (\"PatientID\", \"PatientsName\", \"PatientsSex\", \"PatientsBirthDate\") "
              "SELECT 'P' || i, '" + name + "' || i, 'F', '19600101' FROM n WHERE i % 5 = 0");
    s.Execute(counter +
              "INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientID\", \"PatientUID\", \"StudyDate\", \"StudyTime\", "
              "\"Modality\", \"StudyDescription\", \"AccessionNumber\", \"Status\") "
              "SELECT '1.2.826.0.1.3680043.9.77.' || i, 'P' || ((i + 4) / 5 * 5), (i + 4) / 5, "
              "printf('2024%02d%02d', 1 + i % 12, 1 + i % 28), '101500', 'CT', 'Chest ' || i, 'A' || i, "
              "CASE WHEN i % 3 = 0 THEN '1VIEWED' ELSE '2NEW' END FROM n");
    s.Execute(counter +
              "INSERT INTO \"Series\" (\"SeriesInstanceUID\", \"Modality\", \"SeriesNumber\") "
              "SELECT '1.2.826.0.1.3680043.9.77.' || i || '.1', 'CT', '1' FROM n");
    s.Execute(counter +
              "INSERT INTO \"Image\" (\"SOPInstanceUID\", \"SeriesInstanceUID\", \"StudyInstanceUID\", \"Modality\", "
              "\"InstanceNumber\") SELECT '1.2.826.0.1.3680043.9.77.' || i || '.1.1', '1.2.826.0.1.3680043.9.77.' || i || "
              "'.1', '1.2.826.0.1.3680043.9.77.' || i, 'CT', '1' FROM n");
    sitebase::odbc::Commit(db);
}

}  // namespace korvia::bench
