// Small text helpers of the header reading: DICOM dates, the time between two dates, the age
// string, the one-decimal number and hexadecimal tag texts.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "korvia/viewer/Image.h"

namespace korvia::viewer {

// Takes eight digits, as in 20240305, or ten characters with dots, as in 2024.03.05. The outputs
// are written only on success. The check covers the shape alone, so 20241399 passes here;
// GetDateSpan calls IsValidDate for the calendar.
bool ParseDicomDate(const std::string& text, int& year, int& month, int& day) {
    int y = 0, m = 0, d = 0;
    auto digits = [&](std::initializer_list<int> dots) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool dot = std::find(dots.begin(), dots.end(), static_cast<int>(i)) != dots.end();
            if (dot ? text[i] != '.' : !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        }
        return true;
    };
    // Every character is checked first because sscanf by itself would also accept blanks and signs
    // inside the fields.
    if (text.size() == 8 && digits({})) {
        if (std::sscanf(text.c_str(), "%4d%2d%2d", &y, &m, &d) != 3) return false;
    } else if (text.size() == 10 && digits({4, 7})) {
        if (std::sscanf(text.c_str(), "%4d.%2d.%2d", &y, &m, &d) != 3) return false;
    } else {
        return false;
    }
    year = y;
    month = m;
    day = d;
    return true;
}

namespace {

// Counts days from 1970-01-01, which gives 0. The year is taken to begin in March, so the leap day
// falls at its end and needs no special case.
long long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

// Spans are in whole units. 20200115 to 20200314 gives 59 days, 8 weeks, 1 month (day 14 falls
// short of day 15) and 0 years. If second lies before first, the result is false with days left
// negative and months and years 0.
bool GetDateSpan(const std::string& first, const std::string& second, int& years, int& months, int& days, int& weeks) {
    years = months = days = weeks = 0;
    int y1, m1, d1, y2, m2, d2;
    if (!ParseDicomDate(first, y1, m1, d1) || !ParseDicomDate(second, y2, m2, d2)) return false;
    if (!IsValidDate(y1, m1, d1) || !IsValidDate(y2, m2, d2)) return false;
    days = static_cast<int>(DaysFromCivil(y2, m2, d2) - DaysFromCivil(y1, m1, d1));
    weeks = days / 7;
    if (days < 0) return false;
    months = (y2 - y1) * 12 - m1 + m2 - (d2 < d1 ? 1 : 0);
    years = months / 12;
    return true;
}

// Whole months choose the unit: up to 6 gives weeks, up to 24 gives months, and more gives years,
// so 25 months becomes 002Y. On failure age is empty and unit is untouched.
bool CImage::ComputeAgeString(const std::string& birth, const std::string& reference, std::string& age, int& unit) const {
    age.clear();
    int years, months, days, weeks;
    if (!GetDateSpan(birth, reference, years, months, days, weeks)) return false;
    char buffer[16];
    if (months <= 6) {
        std::snprintf(buffer, sizeof buffer, "%03dW", weeks);
        unit = 2;
    } else if (months <= 24) {
        std::snprintf(buffer, sizeof buffer, "%03dM", months);
        unit = 1;
    } else {
        std::snprintf(buffer, sizeof buffer, "%03dY", years);
        unit = 0;
    }
    age = buffer;
    return true;
}

std::string FormatOneDecimal(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%-1.1f", static_cast<double>(value));
    return buffer;
}

// Stops at the first character that is not a hex digit; no digits give 0. A group of 8000 or above
// comes back negative, and the cast in ReadLayoutTags restores it.
int HexTextToTag(const std::string& text) {
    std::size_t i = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    unsigned value = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return static_cast<int>(value);
}

bool CImage::IsMammography() const {
    return modality == "MG" || sopClassUID == "1.2.840.10008.5.1.4.1.1.1.2" || sopClassUID == "1.2.840.10008.5.1.4.1.1.1.2.1";
}

// Signed pixels get half the maximum: with slope 1 and intercept 0 that is 32767 rather than
// 65535.
int CImage::GetMaxWindowCentre() const {
    const int m = GetMaxModalityValue();
    return pixelRepresentation ? m / 2 : m;
}

bool CImage::IsDisplayModeChanging() { return Display().hasMainFrame && Display().modeChanging; }

bool CImage::GetPatientName(std::string& name) const {
    if (!header_) return false;
    std::string value;
    const int status = header_->GetTagToString(DSXMakeTag(0x0010, 0x0010), value);
    if (status == 0) name = value;
    return status <= 0;
}

// Switching the flag off also discards both spacings, and switching it on again does not bring
// them back.
void CImage::SetSpacingFlag(bool on) {
    spacingFlag = on ? 1 : 0;
    if (!on) rowSpacing = columnSpacing = 0;
}

}  // namespace korvia::viewer
