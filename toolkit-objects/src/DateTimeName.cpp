// Dates, times and person names between their DICOM and display forms.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "ObjectTrace.h"
#include "korvia/objects/DICOMLibrary.h"

namespace korvia::objects {

namespace {

constexpr const char* kClass = "CDICOMLibrary";
constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// A site's scan format may hold exactly three integer conversions (%d with an optional width) and
// literal text; anything else could make the scan or the print read or write past its arguments.
bool safeScanFormat(const std::string& format) {
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (++i < format.size() && format[i] == '%') continue;
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
        if (i >= format.size() || format[i] != 'd') return false;
        ++conversions;
    }
    return conversions == 3;
}

bool scanThree(const std::string& text, const char* format, int& a, int& b, int& c) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::sscanf(text.c_str(), format, &a, &b, &c) == 3;
#pragma GCC diagnostic pop
}

std::string printThree(const char* format, int a, int b, int c) {
    char text[51];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format, a, b, c);
#pragma GCC diagnostic pop
    return text;
}

}  // namespace

DateFormatType CDICOMLibrary::FindDateFormatAndExtract(std::string date, int& year, int& month, int& day) {
    struct Candidate {
        char separator;
        DateFormatType type;
        const char* format;
    };
    static const Candidate candidates[] = {{'/', DATE_YYYY_SLASH_MM_SLASH_DD, "%04d/%02d/%02d"},
                                           {'.', DATE_YYYY_DOT_MM_DOT_DD, "%04d.%02d.%02d"},
                                           {'-', DATE_YYYY_DASH_MM_DASH_DD, "%04d-%02d-%02d"}};
    for (const Candidate& c : candidates) {
        if (date.find(c.separator) != 4) continue;
        if (date.size() == 10 && scanThree(date, c.format, year, month, day)) return c.type;
        return DATE_UNKNOWN;
    }
    if (date.size() != 8) return DATE_UNKNOWN;
    for (char ch : date)
        if (!std::isdigit(static_cast<unsigned char>(ch))) return DATE_UNKNOWN;
    return scanThree(date, "%04d%02d%02d", year, month, day) ? DATE_YYYYMMDD : DATE_UNKNOWN;
}

bool CDICOMLibrary::IsValidDate(int year, int month, int day) {
    if (year <= 0 || month < 1 || month > 12 || day <= 0) return false;
    int length = kMonthDays[month - 1];
    if (month == 2 && year % 4 == 0) length = 29;
    return day <= length;
}

bool CDICOMLibrary::IsValidDate(const char* date) {
    Barrier();
    if (!date) return false;
    int year = 0, month = 0, day = 0;
    if (s_dateFormatsLoaded) return FindUserDefinedDateFormatAndExtract(date, year, month, day) >= 0;
    return FindDateFormatAndExtract(date, year, month, day) != DATE_UNKNOWN && IsValidDate(year, month, day);
}

int CDICOMLibrary::FindUserDefinedDateFormatAndExtract(std::string date, int& year, int& month, int& day) {
    int index = 0;
    for (const auto& [pattern, format] : s_dateFormats) {
        int numbers[3];
        if (pattern.size() == date.size() &&
            scanThree(date, format.scanFormat.c_str(), numbers[0], numbers[1], numbers[2])) {
            int parts[4] = {};
            for (int i = 0; i < 3; ++i) parts[format.positions[i]] = numbers[i];
            if (printThree(format.scanFormat.c_str(), numbers[0], numbers[1], numbers[2]) != date) return -1;
            if (IsValidDate(parts[1], parts[2], parts[3])) {
                year = parts[1];
                month = parts[2];
                day = parts[3];
                TraceLine(4, kClass, "FindUserDefinedDateFormatAndExtract", date + "Is valid date");
                return index;
            }
        }
        ++index;
    }
    TraceLine(4, kClass, "FindUserDefinedDateFormatAndExtract", date + "Is not valid date");
    return -1;
}

bool CDICOMLibrary::DICOMDate(std::string& date) {
    int year, month, day;
    switch (FindDateFormatAndExtract(date, year, month, day)) {
    case DATE_YYYY_DOT_MM_DOT_DD:
    case DATE_YYYY_DASH_MM_DASH_DD:
        date[4] = '/';
        date[7] = '/';
        return true;
    case DATE_YYYY_SLASH_MM_SLASH_DD: return true;
    case DATE_YYYYMMDD:
        date.insert(4, 1, '/');
        date.insert(7, 1, '/');
        return true;
    default: return false;
    }
}

bool CDICOMLibrary::ANSIDate(std::string& date) {
    int year = 0, month = 0, day = 0;
    if (s_dateFormatsLoaded) {
        if (FindUserDefinedDateFormatAndExtract(date, year, month, day) < 0) return false;
        TraceLine(4, kClass, "ANSIDate", "Making ANSI format..");
        date = printThree("%04d%02d%02d", year, month, day);
        TraceLine(4, kClass, "ANSIDate", "ANSIDate=" + date);
        return true;
    }
    switch (FindDateFormatAndExtract(date, year, month, day)) {
    case DATE_YYYY_DOT_MM_DOT_DD:
    case DATE_YYYY_SLASH_MM_SLASH_DD:
    case DATE_YYYY_DASH_MM_DASH_DD:
        date.erase(4, 1);
        date.erase(6, 1);
        return true;
    case DATE_YYYYMMDD: return true;
    default: return false;
    }
}

bool CDICOMLibrary::DICOMTime(std::string& time) {
    // A shorter time (HHMM, HH) is padded with zero digits: DICOM leaves the lower parts out.
    time.resize(6, '0');
    time.insert(2, 1, ':');
    time.insert(5, 1, ':');
    return true;
}

bool CDICOMLibrary::ANSITime(std::string&) { return true; }

void CDICOMLibrary::DICOMName(std::string& name) {
    size_t first = name.find('^');
    if (first != std::string::npos) {
        name[first] = ',';
        for (size_t i = first + 1; i < name.size(); ++i)
            if (name[i] == '^') name[i] = ' ';
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
}

void CDICOMLibrary::ANSIName(std::string&) {}

bool CDICOMLibrary::ReadDateFormatFile(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (!file) {
        TraceLine(4, kClass, "ReadDateFormatFile", FormatText("Unable to find the date format file: %s", path));
        return false;
    }
    char pattern[20], format[20];
    int p[3];
    while (std::fscanf(file, "%19s %19s %d %d %d", pattern, format, &p[0], &p[1], &p[2]) == 5) {
        bool positionsValid = true;
        for (int position : p) positionsValid = positionsValid && position >= 1 && position <= 3;
        if (!positionsValid || !safeScanFormat(format)) {
            TraceLine(1, kClass, "ReadDateFormatFile", FormatText("Date format entry refused: %s %s", pattern, format));
            continue;
        }
        s_dateFormats.emplace(pattern, DateFormat{format, {p[0], p[1], p[2]}});
    }
    std::fclose(file);
    return true;
}

}  // namespace korvia::objects
