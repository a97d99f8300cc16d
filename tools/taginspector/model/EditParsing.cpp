/*
 * Turns typed text into typed attribute values, and a row's tag text into group and element
 * numbers. ParseEntry picks its rules by VR name, splits the text at backslashes, checks the parts
 * and returns either the full list of values or a message with an empty list. ParseTagText works
 * on its own but reports in the same style. Bad input is described in the result, not thrown, so a
 * caller has to look at the flags: writes and ok for an entry, isTag and ok for a tag.
 */
#include "EditParsing.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace korvia::taginspector {

namespace {

// ParseEntry passes these on as strings without checking their format. UT, OB, OW, SQ and UN are
// neither here nor among its numeric names, so for them it returns writes as false.
const std::set<std::string>& TextVRs() {
    static const std::set<std::string> vrs = {"AE", "AS", "CS", "DA", "DS", "DT", "IS",
                                              "LO", "LT", "PN", "SH", "ST", "TM", "UI"};
    return vrs;
}

// The format must contain "%s": without it find gives npos and replace throws std::out_of_range.
std::string Say(const char* format, const std::string& part) {
    std::string text = format;
    return text.replace(text.find("%s"), 2, part);
}

// Whole-part decimal or hexadecimal integer.
bool ReadInteger(const std::string& part, int base, long long& value) {
    // On an empty string strtoll can leave end at the terminator and errno at 0, which the last
    // test would take for a valid 0.
    if (part.empty()) return false;
    // strtoll sets errno on overflow but does not clear it, so an older error would fail a good
    // number.
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(part.c_str(), &end, base);
    return errno == 0 && end && *end == '\0';
}

bool ReadReal(const std::string& part, double& value) {
    if (part.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(part.c_str(), &end);
    // "1.5x" fails because end stops at the "x", and "1e400" because strtod reports a range error.
    return errno == 0 && end && *end == '\0';
}

}  // namespace

std::string Trim(const std::string& text) {
    // Only spaces are trimmed, tabs stay. For "  a b " first is 2 and the last kept index is 4, so
    // 3 characters remain.
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool IsHexText(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        // The cast matters because isxdigit is undefined for the negative values a plain char can
        // hold.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

ParsedEntry ParseEntry(const std::string& vr, const std::string& text) {
    ParsedEntry entry;
    bool numeric = vr == "SS" || vr == "SL" || vr == "US" || vr == "UL" || vr == "FL" || vr == "FD" || vr == "AT";
    if (!TextVRs().count(vr) && !numeric) {
        // ok stays true: a skipped VR is not a failure, and only writes tells the two apart.
        entry.writes = false;
        return entry;
    }
    std::vector<std::string> parts;
    if (!text.empty()) {
        // One closing backslash is accepted, so "1\2\" gives the two parts "1" and "2".
        std::string body = text.back() == '\\' ? text.substr(0, text.size() - 1) : text;
        std::stringstream in(body);
        for (std::string part; std::getline(in, part, '\\');) parts.push_back(Trim(part));
        // getline yields no empty part after a final delimiter, so it is added here. "1\\" loses
        // one backslash, splits into "1" and "", and is refused below.
        if (!body.empty() && body.back() == '\\') parts.push_back("");
        // A lone backslash must not leave parts empty, or it would count as an empty entry and
        // write a default value.
        if (body.empty()) parts.push_back("");
    }
    auto fail = [&](std::string message) {
        entry.ok = false;
        entry.message = std::move(message);
        entry.values.clear();
        return entry;
    };
    for (const auto& part : parts) {
        if (part.empty()) return fail("A value is required to be in front of every \"\\\" ");
    }
    // Empty text is valid and gives one empty string or one zero. The zero's C++ type matters, as
    // it selects the variant alternative. Text of spaces only does not get here: it made an empty
    // part.
    if (parts.empty()) {
        if (TextVRs().count(vr)) entry.values.emplace_back(std::string());
        else if (vr == "SS") entry.values.emplace_back(std::int16_t{0});
        else if (vr == "US") entry.values.emplace_back(std::uint16_t{0});
        else if (vr == "SL") entry.values.emplace_back(std::int32_t{0});
        else if (vr == "UL" || vr == "AT") entry.values.emplace_back(std::uint32_t{0});
        else if (vr == "FL") entry.values.emplace_back(0.0f);
        else entry.values.emplace_back(0.0);
        return entry;
    }
    if (vr == "AT") {
        // One tag: the first part is its group, the second its element (0 when missing).
        long long group = 0, element = 0;
        if (!ReadInteger(parts[0], 16, group)) return fail(Say("%s is not a valid integer.", parts[0]));
        if (parts.size() > 1 && !ReadInteger(parts[1], 16, element)) return fail(Say("%s is not a valid integer.", parts[1]));
        if (group < 0 || group > 0xFFFF) return fail(Say("%s is not a valid integer.", parts[0]));
        if (element < 0 || element > 0xFFFF) return fail(Say("%s is not a valid integer.", parts[1]));
        // "0010\0020" gives group 0x10 and element 0x20, packed as 0x00100020.
        entry.values.emplace_back(static_cast<std::uint32_t>((group << 16) | element));
        return entry;
    }
    for (const auto& part : parts) {
        if (TextVRs().count(vr)) {
            entry.values.emplace_back(part);
            continue;
        }
        if (vr == "FL" || vr == "FD") {
            double value = 0;
            if (!ReadReal(part, value)) return fail(Say("%s is not a valid real number.", part));
            if (vr == "FL") entry.values.emplace_back(static_cast<float>(value));
            else entry.values.emplace_back(value);
            continue;
        }
        bool unsignedVR = vr == "US" || vr == "UL";
        // strtoll would accept a sign, so it is refused beforehand with its own message. Reading
        // part[0] is valid because empty parts have already failed.
        if (unsignedVR && (part[0] == '+' || part[0] == '-')) return fail(Say("%s is not a valid UNSIGNED integer.", part));
        long long value = 0;
        // For SS, 40000 passes here and gets the range message below, while a number too big for
        // long long fails here.
        if (!ReadInteger(part, 10, value)) return fail(Say("%s is not a valid integer.", part));
        if (vr == "SS") {
            if (value < -32768 || value > 32767) return fail(Say("%s is not in the valid range for short integers.", part));
            entry.values.emplace_back(static_cast<std::int16_t>(value));
        } else if (vr == "US") {
            if (value > 65535) return fail(Say("%s is not in the valid range for unsigned short integers.", part));
            entry.values.emplace_back(static_cast<std::uint16_t>(value));
        } else if (vr == "SL") {
            if (value < INT32_MIN || value > INT32_MAX) return fail(Say("%s is not in the valid range for long integers.", part));
            entry.values.emplace_back(static_cast<std::int32_t>(value));
        } else {
            if (value > UINT32_MAX) return fail(Say("%s is not in the valid range for unsigned long integers.", part));
            entry.values.emplace_back(static_cast<std::uint32_t>(value));
        }
    }
    return entry;
}

std::string RefusedValueText(const std::string& vr, const std::string& value) {
    static const std::map<std::string, const char*> takes = {
        {"AE", "up to 16 characters, not all spaces, without \"\\\" or control characters"},
        {"AS", "an age of three digits and D, W, M or Y (days, weeks, months, years), such as 045Y"},
        {"CS", "up to 16 capital letters, digits, spaces and underscores"},
        {"DA", "a date as YYYYMMDD, such as 20250131"},
        {"DS", "a decimal number of up to 16 characters, such as 12.5 or -1.5E3"},
        {"DT", "a date and time as YYYYMMDDHHMMSS.FFFFFF, at most 26 characters, such as 20250131143005"},
        {"IS", "a whole number of up to 12 characters, such as -42"},
        {"LO", "up to 64 characters, without \"\\\" or control characters"},
        {"LT", "up to 10240 characters"},
        {"PN", "a person name of up to 64 characters, its parts separated by \"^\", such as Doe^John"},
        {"SH", "up to 16 characters, without \"\\\" or control characters"},
        {"ST", "up to 1024 characters"},
        {"TM", "a time as HHMMSS.FFFFFF, such as 143005 or 143005.25"},
        {"UI", "a UID of digits and dots, at most 64 characters, such as 1.2.840.10008.1.2"},
        {"UT", "text without a length limit"},
    };
    std::string text = "\"" + value + "\" is not a valid " + vr + " value";
    auto found = takes.find(vr);
    // A VR outside the table gets the first half only, such as "x" is not a valid US value.
    if (found != takes.end()) text += std::string(": ") + vr + " takes " + found->second;
    return text + ".";
}

ParsedTag ParseTagText(const std::string& raw) {
    ParsedTag tag;
    std::string text = Trim(raw);
    if (text == "Frame" || text == "Image Fragment" || text == "Frame Fragment") {
        // ok stays false and message empty, so isTag has to be tested before ok.
        tag.isTag = false;
        return tag;
    }
    std::istringstream in(text);
    std::string group, element;
    in >> group >> element;
    // The stream skips runs of spaces, so the two spaces FormatGroupElement writes are accepted.
    if (text.find(' ') == std::string::npos || element.empty() || group.size() >= 20 || element.size() >= 20) {
        tag.message = "Group and Element must be seperated by a space";
        return tag;
    }
    for (const std::string* word : {&group, &element}) {
        if ((*word)[0] == '+' || (*word)[0] == '-') {
            tag.message = "+ and - signs are not allowed for group and element";
            return tag;
        }
    }
    // This second loop starts after both sign checks, so "zz -1" is reported for its sign, not for
    // "zz".
    for (const std::string* word : {&group, &element}) {
        if (!IsHexText(*word)) {
            tag.message = "'" + *word + "' is not a valid hexidecimal value";
            return tag;
        }
    }
    tag.group = static_cast<std::uint32_t>(std::strtoul(group.c_str(), nullptr, 16));
    tag.element = static_cast<std::uint32_t>(std::strtoul(element.c_str(), nullptr, 16));
    tag.ok = true;
    return tag;
}

}  // namespace korvia::taginspector
