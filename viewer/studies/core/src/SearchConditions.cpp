#include "korvia/viewer/studies/SearchConditions.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/studyservices/PatientNameParser.h"

namespace korvia::viewer::studies {

namespace {

constexpr const char* kBoxNames[kModalityBoxes] = {"CR", "CT", "DX", "ES", "MG", "MR", "NM",
                                                   "OT", "PT", "RF", "RT", "US", "SC", "XA"};
constexpr int kJapanese = 1041;

CivilDate FromDays(std::chrono::sys_days days) {
    std::chrono::year_month_day ymd{days};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())), true};
}

// A typed text as the query matches it: a prefix, unless the user wrote a pattern of his own
// ("*son" finds the names that end in "son", not those that hold it).
std::string Prefix(const std::string& typed) {
    if (typed.empty() || typed.find_first_of("*?") != std::string::npos) return typed;
    return typed + "*";
}

// A typed name part as the query matches it: as above, or for Japanese a substring.
std::string NamePart(const std::string& typed, int languageId) {
    if (typed.empty()) return {};
    if (languageId != kJapanese) return Prefix(typed);
    std::string copy = typed;
    std::string converted = sitebase::CStringsConvHelper::ConvertToJapanese(copy);
    // The JIS form opens with a three-byte escape sequence when it differs from the typed text.
    if (converted.size() != typed.size() && converted.size() > 3) return "*" + converted.substr(3) + "*";
    return "*" + typed + "*";
}

std::string DicomDate(const CivilDate& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", d.year % 10000, d.month % 100, d.day % 100);
    return text;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

}  // namespace

CivilDate Today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, true};
}

CivilDate AddDays(CivilDate date, int days) {
    std::chrono::year_month_day ymd{std::chrono::year{date.year}, std::chrono::month{static_cast<unsigned>(date.month)},
                                    std::chrono::day{static_cast<unsigned>(date.day)}};
    return FromDays(std::chrono::sys_days{ymd} + std::chrono::days{days});
}

const char* ModalityBoxName(int box) { return box >= 0 && box < kModalityBoxes ? kBoxNames[box] : ""; }
const char* ModalityKeyValue(int box) { return box == kRT ? "RTIMAGE" : ModalityBoxName(box); }

DSXStudyRecord BuildQuery(const SearchFields& f, const QueryContext& context) {
    DSXStudyRecord key;
    std::string family = NamePart(f.familyName, context.languageId);
    std::string given = NamePart(f.givenName, context.languageId);
    if (!family.empty() || !given.empty())
        key.PatientsName = studyservices::CPatientNameParser(family, given, "", "", "").GetDICOMPN();
    key.AccessionNumber = Prefix(f.accessionNumber);
    key.ReferringPhysiciansName = Prefix(f.referringPhysician);
    key.StudyDescription = Prefix(f.studyDescription);
    if (!f.readStatus.empty() && !EqualsNoCase(f.readStatus, "ANY")) ReadStatus(key) = f.readStatus;
    key.PatientID = context.dicomWildcards ? Prefix(f.patientID) : f.patientID;

    int checked = 0;
    for (int box = 0; box < kModalityBoxes; ++box) {
        if (!f.modalities[static_cast<std::size_t>(box)]) continue;
        ++checked;
        if (!key.Modality.empty()) key.Modality += " OR ";
        key.Modality += std::string("'") + ModalityKeyValue(box) + "'";
    }
    if (checked == kModalityBoxes) key.Modality.clear();  // every modality: no restriction

    std::string lower, upper;
    if (f.useFromDate) lower = DicomDate(f.fromDate);
    if (f.useToDate) upper = DicomDate(f.toDate);
    if (f.useToDate && !f.useFromDate) lower = "19000101";
    if (f.useFromDate && !f.useToDate) upper = "29990101";
    key.StudyDate = lower + "-" + upper;
    key.DeviceID = 0;
    key.Reserved = 0;
    return key;
}

DateCheck ValidateDates(const SearchFields& f, CivilDate today) {
    if (f.useFromDate && f.fromDate.valid && f.fromDate > today) return DateCheck::FromInFuture;
    if (f.useToDate && f.toDate.valid && f.toDate > today) return DateCheck::ToInFuture;
    if (f.useFromDate && f.useToDate && f.fromDate.valid && f.toDate.valid && f.fromDate > f.toDate)
        return DateCheck::RangeInvalid;
    return DateCheck::Valid;
}

std::optional<std::vector<std::string>> ParseModalityKey(const std::string& key) {
    std::vector<std::string> values;
    std::size_t at = 0;
    auto skipBlanks = [&] {
        while (at < key.size() && key[at] == ' ') ++at;
    };
    skipBlanks();
    if (at == key.size()) return values;
    for (;;) {
        if (at >= key.size() || key[at] != '\'') return std::nullopt;
        std::size_t close = key.find('\'', at + 1);
        if (close == std::string::npos || close == at + 1) return std::nullopt;
        std::string value = key.substr(at + 1, close - at - 1);
        // A modality code is upper-case letters, digits and underscores (PS3.5 CS).
        for (char c : value)
            if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
                return std::nullopt;
        values.push_back(value);
        at = close + 1;
        skipBlanks();
        if (at == key.size()) return values;
        if (key.compare(at, 2, "OR") != 0) return std::nullopt;
        at += 2;
        skipBlanks();
    }
}

TabFilterRecord NewTabFilter(CivilDate today) {
    TabFilterRecord r;
    r.fromDate = r.toDate = today;
    return r;
}

FilterOptionRecord NewFilterOptions(CivilDate today) {
    FilterOptionRecord r;
    r.fromDate = r.toDate = today;
    return r;
}

}  // namespace korvia::viewer::studies
