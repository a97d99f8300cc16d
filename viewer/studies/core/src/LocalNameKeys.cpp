// The name keys of the local source's searches: a person's name matched part by part and group by group, in bytes or,
// read in its character set, in characters folded without case; the pattern the index narrows the rows by first, and
// the key's ASCII start. Siblings: LocalStudySource.cpp (the source's queries), LocalStoreOnline.cpp,
// LocalPackedRows.cpp, LocalStudySearch.cpp.
#include "LocalNameKeys.h"

#include <algorithm>
#include <string>
#include <vector>

#include "korvia/sitebase/DicomText.h"

namespace korvia::viewer::studies {

namespace {
template <class Text>
bool MatchGroup(const std::vector<Text>& key, const Text& group) {
    std::vector<Text> parts = Split(group, '^');
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (Trivial(key[i])) continue;
        Text value = i < parts.size() ? parts[i] : Text();
        while (!value.empty() && value.back() == ' ') value.pop_back();  // DICOM pads with blanks
        if (!Glob(key[i], value)) return false;
    }
    return true;
}
}  // namespace

// A whole-value pattern that every name matching the key also matches, for the index to narrow
// the rows before each is matched part by part: the first group's parts in their places, each
// trivial part a run of anything, and anything after them.
std::string NameSuperset(const std::string& key) {
    std::vector<std::string> parts = Split(key.substr(0, key.find('=')), '^');
    while (!parts.empty() && Trivial(parts.back())) parts.pop_back();
    std::string pattern;
    for (std::size_t i = 0; i < parts.size(); ++i) pattern += (i ? "^" : "") + (Trivial(parts[i]) ? "*" : parts[i]);
    if (pattern.empty() || pattern.back() != '*') pattern += '*';
    return pattern;
}

// Whether a key holds a typed letter beyond ASCII, which the index's texts hold in the bytes of
// their own character sets: the index is asked for what its ASCII start finds, and each row's
// text, read in its set, is matched again without case (MatchPersonNameText).
bool Typed(const std::string& key) {
    return std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string AsciiStart(const std::string& key) {
    const auto high = std::find_if(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (high == key.end()) return key;
    return std::string(key.begin(), high) + "*";
}

std::string LikePattern(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '*') out += '%';
        else if (c == '?') out += '_';
        else {
            if (c == '%' || c == '_' || c == '!') out += '!';
            out += c;
        }
    }
    return out;
}

namespace {
template <class Text>
bool MatchName(const Text& key, const Text& name) {
    // A typed start ("SM*"): the name's first part starts with it, which is the name's start.
    if (const std::size_t literal = TypedStart(key)) {
        if (name.size() < literal) return false;
        for (std::size_t i = 0; i < literal; ++i)
            if (Fold(key[i]) != Fold(name[i])) return false;
        return true;
    }
    std::vector<Text> keyGroups = Split(key, '='), groups = Split(name, '=');
    if (keyGroups.size() > 1) {
        for (std::size_t i = 0; i < keyGroups.size(); ++i)
            if (!MatchGroup(Split(keyGroups[i], '^'), i < groups.size() ? groups[i] : Text())) return false;
        return true;
    }
    std::vector<Text> parts = Split(key, '^');
    if (MatchGroup(parts, groups[0])) return true;
    // A family part with a literal start is looked for where the index looks: at the start.
    if (!Trivial(parts[0]) && parts[0][0] != '*') return false;
    for (std::size_t i = 1; i < groups.size(); ++i)
        if (MatchGroup(parts, groups[i])) return true;
    return false;
}
}  // namespace

bool MatchPersonName(const std::string& key, const std::string& name) { return MatchName(key, name); }

bool MatchPersonNameText(const std::string& key, const std::string& name) {
    return MatchName(sitebase::FoldedCase(key), sitebase::FoldedCase(name));
}

}  // namespace korvia::viewer::studies
