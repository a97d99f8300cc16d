// The rows of a search read packed: on SQLite each row as one JSON text, unpacked here into its
// values (LocalPackedRows.cpp makes the packed statement).
#pragma once

#include <array>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace korvia::viewer::studies {

// The query's text with its columns read as one packed text: each select's of a compound.
std::string Packed(std::string sql);
// Where the first '"' or '\\' is at or after `at` (the row's size when none is).
std::size_t QuoteOrEscape(std::string_view row, std::size_t at);

// The columns of kSelect, each bound at the size its attribute's values have (the driver fills
// a bound buffer to its end): a longer value, such as a name in characters of several bytes, is
// read again whole.
inline const std::vector<std::size_t> kColumnWidths = {
    64,  // StudyInstanceUID
    64,  // PatientID
    128, // PatientsName
    16,  // PatientsSex
    16,  // PatientsBirthDate
    32,  // AccessionNumber
    64,  // StudyDescription
    16,  // StudyDate
    16,  // StudyTime
    16,  // StudyID
    64,  // Modality
    128, // NameOfPhysiciansReadingStudy
    128, // ReferringPhysiciansName
    64,  // InstitutionalDepartmentName
    64,  // InstitutionName
    16,  // ReadStatus
    64,  // SpecificCharacterSet
};

// On SQLite a search reads each row as one text, its values as a JSON array: the driver copies,
// converts and frees every value it hands over, which cost a long list more than the query's own
// work; one value a row costs it once. An SQLite without JSON is asked for the columns as they are.
// The driver's StepAPI (rows stepped at fetch, not gathered at execute) steps only a statement
// without parameters, and a search read that way took longer on one CPU.
inline constexpr std::size_t kPackedWidth = 512;  // most rows; a longer one is read again whole

inline std::atomic<bool> unpacked{false};  // the index refused the packed text, and took the plain one

// The values of a packed row, from 1 (0 unused): each a view of the row, or of `decoded` where
// the value had escapes; null an empty value. False when the row is not an array of
// `values.size() - 1` texts and nulls (numbers are taken as their text).
template <std::size_t N>
bool Unpack(std::string_view row, std::array<std::string_view, N>& values, std::vector<std::string>& decoded) {
    std::size_t at = 0;
    auto next = [&](char c) { return at < row.size() && row[at] == c ? (++at, true) : false; };
    if (!next('[')) return false;
    for (std::size_t i = 1; i < N; ++i) {
        if (i > 1 && !next(',')) return false;
        if (at < row.size() && row[at] == 'n' && row.size() - at >= 4 && std::memcmp(row.data() + at, "null", 4) == 0) {
            values[i] = {};
            at += 4;
            continue;
        }
        if (!next('"')) {  // a number
            const std::size_t end = row.find_first_of(",]", at);
            if (end == std::string_view::npos || end == at) return false;
            values[i] = row.substr(at, end - at);
            at = end;
            continue;
        }
        const std::size_t start = at;
        at = QuoteOrEscape(row, at);
        if (at == row.size()) return false;
        if (row[at] == '"') {
            values[i] = row.substr(start, at++ - start);
            continue;
        }
        if (decoded.capacity() < N) decoded.reserve(N);  // the views of earlier ones stay
        std::string& text = decoded.emplace_back(row.substr(start, at - start));
        for (;;) {
            if (at == row.size()) return false;
            const char c = row[at++];
            if (c == '"') break;
            if (c != '\\') {
                text += c;
                continue;
            }
            if (at == row.size()) return false;
            const char e = row[at++];
            switch (e) {
                case '"': case '\\': case '/': text += e; break;
                case 'b': text += '\b'; break;
                case 'f': text += '\f'; break;
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                case 'u': {  // SQLite writes this way only the control characters
                    unsigned code = 0;
                    const std::string_view hex = row.substr(at, 4);
                    if (hex.size() != 4 || std::from_chars(hex.data(), hex.data() + 4, code, 16).ptr != hex.data() + 4 ||
                        code > 0x7F)
                        return false;
                    text += static_cast<char>(code);
                    at += 4;
                    break;
                }
                default: return false;
            }
        }
        values[i] = text;
    }
    return next(']') && at == row.size();
}

}  // namespace korvia::viewer::studies
