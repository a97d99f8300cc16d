/*
 * Holds the dialog's fields as text and turns them into settings. The constructor writes the
 * numbers out, the dialog edits the texts, Check parses them and limits their ranges, and Result
 * parses them again into numbers. Both parse with the same helpers, so a text that passed Check
 * gives Result the number that was checked.
 */
#include "SettingsForm.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace korvia::tileequalizer {
namespace {

// A text of blanks alone becomes empty, which the parsers refuse.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::optional<long> ParseInteger(const std::string& text) {
    const std::string t = Trimmed(text);
    long value = 0;
    const char* begin = t.c_str();
    if (*begin == '+') ++begin;
    const auto [end, error] = std::from_chars(begin, t.c_str() + t.size(), value);
    // The whole text must be used up, so "12x" is refused instead of read as 12; a number too
    // large for long is refused as well.
    if (error != std::errc() || end != t.c_str() + t.size() || begin == end) return std::nullopt;
    return value;
}

// Follows the same rules as ParseInteger but also takes fractions and exponents, so "1e3" is 1000.
std::optional<double> ParseReal(const std::string& text) {
    const std::string t = Trimmed(text);
    double value = 0;
    const char* begin = t.c_str();
    if (*begin == '+') ++begin;
    const auto [end, error] = std::from_chars(begin, t.c_str() + t.size(), value);
    if (error != std::errc() || end != t.c_str() + t.size() || begin == end) return std::nullopt;
    return value;
}

std::string IntegerRange(long lo, long hi) {
    return "Please enter an integer between " + std::to_string(lo) + " and " + std::to_string(hi) + ".";
}

}  // namespace

SettingsForm::SettingsForm(const ClaheSettings& s) {
    char clip[64];
    // %g drops trailing zeros, so 2 is shown as "2"; it keeps six significant digits.
    std::snprintf(clip, sizeof clip, "%g", static_cast<double>(s.clipLimit));
    texts_[ClipLimit] = clip;
    texts_[Bins] = std::to_string(s.bins);
    texts_[RegionsX] = std::to_string(s.regionsX);
    texts_[RegionsY] = std::to_string(s.regionsY);
}

std::optional<SettingsForm::Problem> SettingsForm::Check() const {
    const auto clip = ParseReal(texts_[ClipLimit]);
    if (!clip) return Problem{ClipLimit, "Please enter a number."};
    if (*clip < 1.0 || *clip > 10000.0) return Problem{ClipLimit, "Please enter a number between 1 and 10000."};
    struct Range {
        Field field;
        long lo, hi;
    };
    // Both ends are allowed: 16 regions pass and 17 are refused. The order of this list decides
    // which field is reported when several are wrong.
    for (const Range& r : {Range{Bins, 1, 32767}, Range{RegionsX, 2, 16}, Range{RegionsY, 2, 16}}) {
        const auto n = ParseInteger(texts_[r.field]);
        if (!n) return Problem{r.field, "Please enter an integer."};
        if (*n < r.lo || *n > r.hi) return Problem{r.field, IntegerRange(r.lo, r.hi)};
    }
    return std::nullopt;
}

ClaheSettings SettingsForm::Result() const {
    ClaheSettings s;
    // The fallbacks to the defaults apply to a text that does not parse, which Check would have
    // refused.
    s.clipLimit = static_cast<float>(ParseReal(texts_[ClipLimit]).value_or(s.clipLimit));
    s.bins = static_cast<std::int32_t>(ParseInteger(texts_[Bins]).value_or(s.bins));
    s.regionsX = static_cast<std::int32_t>(ParseInteger(texts_[RegionsX]).value_or(s.regionsX));
    s.regionsY = static_cast<std::int32_t>(ParseInteger(texts_[RegionsY]).value_or(s.regionsY));
    return s;
}

// The numbers do not follow the enum's order, so they are listed one by one; the dialog builds
// object names such as "edit3009" for the bins from them.
int SettingsForm::ControlId(Field field) {
    switch (field) {
    case ClipLimit: return 3000;
    case Bins: return 3009;
    case RegionsX: return 3001;
    case RegionsY: return 3002;
    default: return 0;
    }
}

}  // namespace korvia::tileequalizer
