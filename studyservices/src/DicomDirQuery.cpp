// Study queries against a loaded DICOMDIR tree, in the result layout of the network study query,
// and the self-check of the matching rules on a fixed tree.
#include <cctype>
#include <memory>
#include <string>

#include "korvia/studyservices/DicomDirectory.h"

namespace korvia::studyservices {

namespace {

// A calendar date, or none when the text does not name one.
struct Date {
    bool valid = true;
    long days = 0;  // days since the zero date, 30 December 1899
};

int LeadingNumber(const std::string& text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count && i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) break;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

long DaysFromCivil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// YYYYMMDD. A text of another length names no date, so its comparison fails nothing.
Date ReadDate(const std::string& text) {
    Date date;
    if (text.size() != 8) {
        date.valid = false;
        return date;
    }
    int year = LeadingNumber(text, 0, 4), month = LeadingNumber(text, 4, 2), day = LeadingNumber(text, 6, 2);
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 100 || month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
        date.valid = false;
        return date;
    }
    date.days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                DaysFromCivil(1899, 12, 30);
    return date;
}

void Trim(std::string& text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t end = text.size();
    while (end > 0 && blank(text[end - 1])) --end;
    std::size_t start = 0;
    while (start < end && blank(text[start])) ++start;
    text = text.substr(start, end - start);
}

// Trims the stored value in place; "X*" holds when X occurs anywhere, "*" always, else equality.
bool Matches(std::string& value, const std::string& condition) {
    Trim(value);
    if (condition.empty() || condition == "*") return true;
    if (condition.size() >= 2 && condition.back() == '*')
        return value.find(condition.substr(0, condition.size() - 1)) != std::string::npos;
    return value == condition;
}

}  // namespace

CResultsArray* CDicomDirectory::StudyQuery(std::string name, std::string id, std::string accession,
                                           std::string physician, std::string from, std::string to,
                                           std::string modalities) {
    if (m_patients.empty()) return nullptr;
    Date fromDate, toDate;
    if (!from.empty()) fromDate = ReadDate(from);
    if (!to.empty()) toDate = ReadDate(to);
    auto results = std::make_unique<CResultsArray>();
    for (const auto& patient : m_patients) {
        for (const auto& study : patient->m_studies) {
            bool match = Matches(patient->m_patientID, id);
            match = Matches(study->m_accessionNumber, accession) && match;
            match = Matches(patient->m_patientsName, name) && match;
            match = Matches(study->m_referringPhysiciansName, physician) && match;
            if (!study->m_studyDate.empty()) {
                Date date = ReadDate(study->m_studyDate);
                if (!from.empty() && date.valid && fromDate.valid && date.days < fromDate.days) match = false;
                if (!to.empty() && date.valid && toDate.valid && date.days > toDate.days) match = false;
            }
            const CSeries* first = study->m_series.empty() ? nullptr : study->m_series.front().get();
            std::string modality = first ? first->m_modality : std::string();
            Trim(modality);
            // a study without series, left by a failed load, has no modality to offer
            if (!modalities.empty() && (!first || modalities.find(modality) == std::string::npos)) match = false;
            if (!match) continue;

            auto result = std::make_unique<CResult>();
            result->SetSize(19);
            result->SetAt(0, patient->m_patientsName);
            result->SetAt(1, patient->m_patientID);
            result->SetAt(2, patient->m_patientsSex);
            result->SetAt(3, patient->m_patientsBirthDate);
            result->SetAt(4, study->m_studyInstanceUID);
            result->SetAt(5, study->m_studyID);
            result->SetAt(6, study->m_studyDate);
            result->SetAt(7, study->m_studyTime);
            result->SetAt(8, study->m_accessionNumber);
            result->SetAt(9, study->m_referringPhysiciansName);
            result->SetAt(11, study->m_studyDescription);
            result->SetAt(12, study->m_institutionName);
            if (first) result->SetAt(13, first->m_modality);
            result->SetAt(16, study->m_institutionalDepartmentName);
            results->Add(result.release());
        }
    }
    return results.release();
}

bool CDicomDirectory::SelfTest() {
    static const char* const kNames[] = {"SelfTest^Alpha", "SelfTest^Bravo", "SelfTest^Charlie"};
    static const char* const kModalities[] = {"MR", "MG", "DX"};
    static const char* const kDates[] = {"20060101", "20060201", "20060301"};
    for (int p = 0; p < 3; ++p) {
        auto patient = std::make_unique<CPatient>();
        patient->m_patientsName = kNames[p];
        patient->m_patientID = std::to_string(p + 1);
        patient->m_patientsSex = "O";
        for (int s = 0; s < 3; ++s) {
            auto study = std::make_unique<CStudy>();
            study->m_studyInstanceUID = "1.2.3." + std::to_string(p + 1) + "." + std::to_string(s + 1);
            study->m_studyDate = kDates[s];
            study->m_referringPhysiciansName = "Referrer " + std::to_string(s + 1);
            study->m_accessionNumber = std::to_string(p * 3 + s + 1);
            auto series = std::make_unique<CSeries>();
            series->m_modality = kModalities[s];
            study->m_series.push_back(std::move(series));
            patient->m_studies.push_back(std::move(study));
        }
        m_patients.push_back(std::move(patient));
    }
    struct Query {
        const char *name, *id, *accession, *physician, *from, *to, *modalities;
        int expected;
    };
    static const Query kQueries[] = {
        {"", "", "", "", "", "", "", 9},
        {"SelfTest^Bravo", "", "", "", "", "", "", 3},
        {"SelfTest^Delta", "", "", "", "", "", "", 0},
        {"", "2", "", "", "", "", "", 3},
        {"", "4", "", "", "", "", "", 0},
        {"", "", "5", "", "", "", "", 1},
        {"", "", "55", "", "", "", "", 0},
        {"SelfTest^Alpha", "1", "", "", "", "", "", 3},
        {"SelfTest^Alpha", "1", "1", "", "", "", "", 1},
        {"SelfTest^Alpha", "1", "1", "Referrer 1", "", "", "", 1},
        {"SelfTest^Alpha", "1", "1", "Referrer 2", "", "", "", 0},
        {"SelfTest^Alpha", "1", "1", "Referrer 1", "20051201", "20060401", "MR", 1},
        {"SelfTest^Alpha", "1", "1", "Referrer 1", "20051201", "20060401", "MG", 0},
        {"SelfTest^Alpha", "1", "1", "Referrer 1", "20060401", "20060501", "MR", 0},
        {"SelfTest^Alpha", "1", "1", "Referrer 1", "20051101", "20051201", "MR", 0},
        {"", "", "", "", "20051201", "", "", 9},
        {"", "", "", "", "20060401", "", "", 0},
        {"", "", "", "", "", "20060202", "", 6},
        {"", "", "", "", "20051201", "20060202", "", 6},
        {"", "", "", "", "20060202", "20060401", "", 3},
        {"", "", "", "", "20060101", "", "", 9},
        {"", "", "", "", "", "20060301", "", 9},
        {"", "", "", "", "", "", "XA", 0},
        {"", "", "", "", "", "", "MG", 3},
        {"", "", "", "", "", "", "MG MR", 6},
        {"", "", "", "", "", "", "MG MR DX", 9},
        {"SelfTest*", "", "", "", "", "", "", 9},
        {"", "3*", "", "", "", "", "", 3},
        {"", "", "7*", "", "", "", "", 1},
        {"", "", "", "Referrer*", "", "", "", 9},
        {"", "", "", "Referrer *", "", "", "", 9},
        {"", "", "", "Referrer 2*", "", "", "", 3},
        {"*", "", "", "", "", "", "", 9},
        {"", "*", "", "", "", "", "", 9},
        {"", "", "*", "", "", "", "", 9},
        {"", "", "", "*", "", "", "", 9},
    };
    static_assert(sizeof kQueries / sizeof kQueries[0] == 36);
    bool passed = true;
    for (const Query& q : kQueries) {
        CResultsArray* results = StudyQuery(q.name, q.id, q.accession, q.physician, q.from, q.to, q.modalities);
        int count = results ? results->GetSize() : -1;
        if (results) results->DeleteAll();
        delete results;
        if (count != q.expected) passed = false;
    }
    CleanUp();
    return passed;
}

}  // namespace korvia::studyservices
