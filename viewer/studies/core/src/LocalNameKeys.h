// The name keys of the local source's searches: DICOM wildcard matching of a person's name part
// by part, bytes or characters (texts read in their character sets, folded without case), and a
// typed start made ready once for a search's rows (LocalNameKeys.cpp holds the rest).
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "korvia/viewer/studies/LocalStudySource.h"

namespace korvia::viewer::studies {

// The matching below reads bytes (std::string) or, for texts read in their character sets and
// folded, characters (std::u32string).
template <class Text>
std::vector<Text> Split(const Text& text, typename Text::value_type separator) {
    std::vector<Text> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == Text::npos ? Text::npos : end - start));
        if (end == Text::npos) return parts;
        start = end + 1;
    }
}

// A key part that matches every value, the empty one included.
template <class Text>
bool Trivial(const Text& part) { return part.find_first_not_of('*') == Text::npos; }

inline char Fold(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

inline char32_t Fold(char32_t c) { return c; }  // folded already

// The size of a typed start ("SM*": 2), which the name's start alone decides; 0 for other keys.
// Blanks are left to the part match, which ignores those that pad a part.
template <class Text>
std::size_t TypedStart(const Text& key) {
    static const Text stops = [] {
        Text made;
        for (char c : std::string_view("*?^= ")) made += static_cast<typename Text::value_type>(c);
        return made;
    }();
    const std::size_t literal = key.find_first_of(stops);
    if (literal == Text::npos || literal == 0 || key.find_first_not_of('*', literal) != Text::npos) return 0;
    return literal;
}

// A wildcard name key made ready once for the rows of one search: a typed start is kept folded.
class NameMatch {
public:
    NameMatch() = default;
    explicit NameMatch(std::string key) : key_(std::move(key)) {
        const std::size_t literal = TypedStart(key_);
        start_.reserve(literal);
        for (std::size_t i = 0; i < literal; ++i) start_ += Fold(key_[i]);
    }
    bool Any() const { return !key_.empty(); }
    bool Matches(const std::string& name) const {
        if (start_.empty()) return MatchPersonName(key_, name);
        if (name.size() < start_.size()) return false;
        for (std::size_t i = 0; i < start_.size(); ++i)
            if (start_[i] != Fold(name[i])) return false;
        return true;
    }

private:
    std::string key_;
    std::string start_;  // folded; empty: matched part by part
};

// DICOM wildcard matching of one value: "*" any run, "?" one character, letters without case.
template <class Text>
bool Glob(const Text& pattern, const Text& value) {
    std::size_t p = 0, v = 0, star = Text::npos, resume = 0;
    while (v < value.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && Fold(pattern[p]) == Fold(value[v])))) {
            ++p, ++v;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++, resume = v;
        } else if (star != Text::npos) {
            p = star + 1, v = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// A whole-value pattern that every name matching the key also matches (see LocalNameKeys.cpp).
std::string NameSuperset(const std::string& key);
// Whether a key holds a typed letter beyond ASCII; the key up to its first such letter, and a run of anything.
bool Typed(const std::string& key);
std::string AsciiStart(const std::string& key);

}  // namespace korvia::viewer::studies
