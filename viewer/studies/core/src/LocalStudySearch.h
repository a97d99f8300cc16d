// The local source's study search, in SQL: the columns a search reads and the tables they come
// from (LocalStudySearch.cpp makes the statements; the source's queries in LocalStudySource.cpp
// run them and read their rows).
#pragma once

#include <string>

#include "korvia/sitebase/Odbc.h"
#include "korvia/viewer/studies/LocalStudySource.h"

namespace korvia::viewer::studies {

inline constexpr const char* kFrom = "FROM \"Study\" s LEFT JOIN \"Patient\" p ON p.\"PatientUID\" = s.\"PatientUID\"";

inline constexpr const char* kColumns =
    "SELECT s.\"StudyInstanceUID\", s.\"PatientID\", p.\"PatientsName\", p.\"PatientsSex\", "
    "p.\"PatientsBirthDate\", s.\"AccessionNumber\", s.\"StudyDescription\", s.\"StudyDate\", s.\"StudyTime\", "
    "s.\"StudyID\", s.\"Modality\", s.\"NameOfPhysiciansReadingStudy\", s.\"ReferringPhysiciansName\", "
    "s.\"InstitutionalDepartmentName\", s.\"InstitutionName\", s.\"ReadStatus\", s.\"SpecificCharacterSet\" ";

inline const std::string kSelect = std::string(kColumns) + kFrom;

bool HasWildcard(const std::string& v);
// Which top by name the index walks to its rows and no further (see LocalStudySearch.cpp).
int TopWalk(const StudyRootTags& key);
// Whether SQLite's plan of the top walks the name order's index, sorting only the top's rows.
bool PlanWalks(sitebase::CDatabase& database, const StudyRootTags& key, int rows);

}  // namespace korvia::viewer::studies
