// Splitting a person name into its five components and building the DICOM PN (PS3.5 6.2) and the
// English display forms from them.
#include "korvia/studyservices/PatientNameParser.h"

#include <utility>

namespace korvia::studyservices {

namespace {

// Upper case of the 8-bit text, ASCII letters only.
std::string Upper(std::string text) {
    // Bytes outside a to z pass through unchanged whatever the locale, so in UTF-8 "Müller"
    // becomes "MüLLER".
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Only the space character counts as blank.
std::string TrimSpaces(const std::string& text) {
    std::size_t start = text.find_first_not_of(' ');
    // Covers empty and all-blank text. Without this return substr would get npos as its start and
    // throw std::out_of_range.
    if (start == std::string::npos) return {};
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

}  // namespace

// Each call fills one of the two name strings and stores the same components, so both are needed
// but their order is free.
CPatientNameParser::CPatientNameParser(std::string last, std::string first, std::string middle, std::string prefix,
                                       std::string suffix) {
    GenerateDICOMName(last, first, middle, prefix, suffix);
    FormatEnglishName(last, first, middle, prefix, suffix);
}

CPatientNameParser::CPatientNameParser(std::string name, int form) { Parse(std::move(name), form); }

int CPatientNameParser::ContainsCaret(std::string text) { return text.find('^') != std::string::npos ? 1 : 0; }
int CPatientNameParser::ContainsComma(std::string text) { return text.find(',') != std::string::npos ? 1 : 0; }
int CPatientNameParser::ContainsSpace(std::string text) { return text.find(' ') != std::string::npos ? 1 : 0; }

// Text without the separator comes back whole, so "a" and "a^" both give "a".
std::string CPatientNameParser::GetPreString(std::string text, std::string separator) {
    std::size_t at = text.find(separator);
    return at == std::string::npos ? text : text.substr(0, at);
}

// Text without the separator gives an empty string, unlike GetPreString. A caller peeling off
// pieces therefore gets empty ones once the text has run out.
std::string CPatientNameParser::GetPostString(std::string text, std::string separator) {
    if (text.empty()) return {};
    std::size_t at = text.find(separator);
    return at == std::string::npos ? std::string() : text.substr(at + 1);
}

// Puts the separator back in front of what follows it: "a^b" gives "^b". When nothing follows, as
// in "a^", the result is empty, which is what ends the loop in GetNumberOfComponents.
std::string CPatientNameParser::GetPostIncludingString(std::string text, std::string separator) {
    std::string rest = GetPostString(std::move(text), separator);
    return rest.empty() ? rest : separator + rest;
}

// Counts non-empty pieces, but a text without any separator counts 0, not 1. "a^b" adds one for
// "a" and one for "b"; the text then becomes empty. In "^^a" the first pass adds nothing because
// the rest "^a" starts with a separator, and the second pass counts "a". Callers rely on the 0 for
// a lone word.
int CPatientNameParser::GetNumberOfComponents(std::string text, const std::string& separator) {
    int count = 0;
    while (!text.empty()) {
        if (text.find(separator) != std::string::npos && !GetPreString(text, separator).empty()) ++count;
        std::string rest = GetPostString(text, separator);
        if (!rest.empty() && (separator.size() > 1 || rest.compare(0, separator.size(), separator) != 0)) ++count;
        text = GetPostIncludingString(rest, separator);
    }
    return count;
}

std::string CPatientNameParser::RemoveTerminatingCarets(std::string text) {
    std::size_t end = text.find_last_not_of('^');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Joins the five components in PN order and drops the empty ones at the end: Smith and John give
// "Smith^John^^^", then "SMITH^JOHN". Carets before a filled component stay, since they mark its
// position. Only the joined string is upper-cased; the stored components keep their case.
void CPatientNameParser::GenerateDICOMName(std::string last, std::string first, std::string middle,
                                           std::string prefix, std::string suffix) {
    m_dicomPN = Upper(RemoveTerminatingCarets(last + "^" + first + "^" + middle + "^" + prefix + "^" + suffix));
    m_lastName = std::move(last);
    m_firstName = std::move(first);
    m_middleName = std::move(middle);
    m_namePrefix = std::move(prefix);
    m_nameSuffix = std::move(suffix);
}

// Shows prefix, first, middle and last name separated by single spaces, then the suffix after a
// comma, as in "Dr. John Paul Smith, Jr. M.D.". Empty components leave no stray space or comma.
void CPatientNameParser::FormatEnglishName(std::string last, std::string first, std::string middle,
                                           std::string prefix, std::string suffix) {
    std::string english;
    for (const std::string* part : {&prefix, &first, &middle, &last}) {
        if (part->empty()) continue;
        if (!english.empty()) english += ' ';
        english += *part;
    }
    if (!suffix.empty()) english += (english.empty() ? "" : ", ") + suffix;
    m_englishPN = std::move(english);
    m_lastName = std::move(last);
    m_firstName = std::move(first);
    m_middleName = std::move(middle);
    m_namePrefix = std::move(prefix);
    m_nameSuffix = std::move(suffix);
}

void CPatientNameParser::FormatKorviaEnglishName(std::string last, std::string first, std::string middle,
                                                 std::string /*prefix*/, std::string /*suffix*/) {
    std::string english = last;
    if (!first.empty()) english += (last.empty() ? "" : ", ") + first;
    // The middle name follows a first name after a space, but takes over the comma when there is
    // only a last name: "SMITH, PAUL".
    if (!middle.empty()) english += (!first.empty() ? " " : !last.empty() ? ", " : "") + middle;
    m_englishPN = Upper(std::move(english));
    m_lastName = std::move(last);
    m_firstName = std::move(first);
    m_middleName = std::move(middle);
    m_namePrefix.clear();
    m_nameSuffix.clear();
}

void CPatientNameParser::FormatByFlag(const std::string& last, const std::string& first, const std::string& middle,
                                      const std::string& prefix, const std::string& suffix, int form) {
    if (form) FormatKorviaEnglishName(last, first, middle, prefix, suffix);
    else FormatEnglishName(last, first, middle, prefix, suffix);
}

// The order of the tests matters: "Van Dyke, John" holds a comma and spaces, and must be split at
// the comma. A caret outranks both, so commas and spaces inside DICOM components do not split
// them.
void CPatientNameParser::Parse(std::string name, int form) {
    if (name.empty()) {
        m_dicomPN.clear();
        m_englishPN.clear();
    } else if (ContainsCaret(name)) {
        ParseDICOMToEnglish(std::move(name), form);
    } else if (ContainsComma(name)) {
        ParseCommaToEnglish(std::move(name), form);
    } else if (ContainsSpace(name)) {
        ParseSpaceToEnglish(std::move(name), form);
    } else {
        // one word: the last name, shown as typed in either form
        FormatEnglishName(name, "", "", "", "");
        GenerateDICOMName(name, "", "", "", "");
    }
}

void CPatientNameParser::ParseDICOMToEnglish(std::string name, int form) {
    std::string parts[5];
    std::string rest = std::move(name);
    // Takes five pieces at most; text after a fifth caret is dropped, and missing pieces become
    // empty.
    for (std::string& part : parts) {
        part = TrimSpaces(GetPreString(rest, "^"));
        rest = GetPostString(rest, "^");
    }
    FormatByFlag(parts[0], parts[1], parts[2], parts[3], parts[4], form);
    // Must come after FormatByFlag: the listing form clears the stored prefix and suffix, and this
    // call stores them again.
    GenerateDICOMName(parts[0], parts[1], parts[2], parts[3], parts[4]);
}

void CPatientNameParser::ParseCommaToEnglish(std::string name, int form) {
    std::string last = GetPreString(name, ",");
    std::string rest = GetPostString(name, ",");
    std::string first, middle;
    int words = GetNumberOfComponents(rest, " ");
    // Takes the first word and skips one leading blank, the usual one after the comma. It leaves
    // rest starting at that word, so the cases below can cut the next word from it.
    auto firstWord = [&] {
        first = GetPreString(rest, " ");
        if (first.empty()) {
            rest = GetPostString(rest, " ");
            first = GetPreString(rest, " ");
        }
    };
    switch (words) {
        // No blank-separated words were counted, as for "Smith,John", where the rest "John" is
        // already the whole first name.
        case 0:
            first = rest;
            break;
        case 1:
            first = GetPreString(rest, " ");
            if (first.empty()) first = GetPostString(rest, " ");
            break;
        case 2:
            firstWord();
            middle = GetPostString(rest, " ");
            break;
        // Two words go to the first name and the third to the middle name: "John Paul Peter"
        // becomes "John Paul" and "Peter".
        case 3:
            firstWord();
            rest = GetPostString(rest, " ");
            first += " " + GetPreString(rest, " ");
            middle = GetPostString(rest, " ");
            break;
        default:
            break;
    }
    FormatByFlag(last, first, middle, "", "", form);
    GenerateDICOMName(last, first, middle, "", "");
}

void CPatientNameParser::ParseSpaceToEnglish(std::string name, int form) {
    int words = GetNumberOfComponents(name, " ");
    std::string r1 = GetPostString(name, " ");
    std::string r2 = GetPostString(r1, " ");
    std::string last, first, middle;
    switch (words) {
        case 1:
            first = GetPreString(name, " ");
            if (first.empty()) first = r1;
            break;
        // Returns before FormatByFlag so that the typed text stays in both forms, while "John
        // Smith" still gives the PN "SMITH^JOHN".
        case 2:
            // two words are shown as typed
            m_englishPN = name;
            GenerateDICOMName(r1, GetPreString(name, " "), "", "", "");
            return;
        case 3:
            first = GetPreString(name, " ");
            middle = GetPreString(r1, " ");
            last = r2;
            break;
        case 4:
        // Shares the split for four words because the last name takes all that follows the third:
        // "John Paul Peter Van Dyke" gives "John Paul", "Peter" and "Van Dyke".
        case 5:
            first = GetPreString(name, " ") + " " + GetPreString(r1, " ");
            middle = GetPreString(r2, " ");
            last = GetPostString(r2, " ");
            break;
        default:
            break;
    }
    FormatByFlag(last, first, middle, "", "", form);
    GenerateDICOMName(last, first, middle, "", "");
}

}  // namespace korvia::studyservices
