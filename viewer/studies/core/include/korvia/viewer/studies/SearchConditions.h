// The study manager's search conditions: what the user typed and ticked, turned into the key
// record of a study query; the date check; the per-tab filter and the per-source filter options.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/studies/StudyRecord.h"

namespace korvia::viewer::studies {

// A calendar date; `valid` false is a date the user has not given or that did not parse.
struct CivilDate {
    int year = 0, month = 0, day = 0;
    bool valid = false;
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
    friend auto operator<=>(const CivilDate& a, const CivilDate& b) {
        return std::array{a.year, a.month, a.day} <=> std::array{b.year, b.month, b.day};
    }
};
CivilDate Today();
CivilDate AddDays(CivilDate date, int days);

// The fourteen modality boxes in the order the query lists them.
enum ModalityBox { kCR, kCT, kDX, kES, kMG, kMR, kNM, kOT, kPT, kRF, kRT, kUS, kSC, kXA, kModalityBoxes };
// The modality a box asks for ("RTIMAGE" for RT).
const char* ModalityKeyValue(int box);
const char* ModalityBoxName(int box);

// The dialog's search values.
struct SearchFields {
    std::string patientID, familyName, givenName, accessionNumber, studyDescription, referringPhysician;
    std::string readStatus;  // the combo text: "Any", "Read" or "Unread"
    std::array<bool, kModalityBoxes> modalities{};
    bool useFromDate = false, useToDate = false;
    CivilDate fromDate, toDate;
};

struct QueryContext {
    int languageId = 1033;
    bool dicomWildcards = true;  // the "DICOM Wildcards" setting: "*" after a typed patient ID
};

// The key record of a study query from the search values.
DSXStudyRecord BuildQuery(const SearchFields& fields, const QueryContext& context);

// Why a date range may not be used; the values are the message texts shown for it.
enum class DateCheck { Valid = 0, FromInFuture = 865, ToInFuture = 864, RangeInvalid = 164 };
DateCheck ValidateDates(const SearchFields& fields, CivilDate today);

// The modality key of a query ("'CT' OR 'MR'") as its values, for sources that bind them as
// parameters. Nullopt when the text is not of that shape; an empty key gives no values.
std::optional<std::vector<std::string>> ParseModalityKey(const std::string& key);

// A tab's filter while the user looks at another tab.
struct TabFilterRecord {
    std::array<bool, kModalityBoxes> modalities{};
    bool useFromDate = false, useToDate = false;
    CivilDate fromDate, toDate;
    int readStatusIndex = 0;
};
TabFilterRecord NewTabFilter(CivilDate today);

// A source's default filter (the options dialog); three of them are kept in the user profile.
struct FilterOptionRecord {
    bool dateEnabled = false;
    int dateIndex = 0;  // 0 today, 1 yesterday, 2 last seven days, 3 the from/to range
    CivilDate fromDate, toDate;
    std::array<bool, kModalityBoxes> modalities{};
};
FilterOptionRecord NewFilterOptions(CivilDate today);

}  // namespace korvia::viewer::studies
