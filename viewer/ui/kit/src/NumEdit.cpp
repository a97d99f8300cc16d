/*
 * Holds the rules of a numeric edit field: checking typed text, formatting a value and stepping it
 * between minimum and maximum. GetValue replaces text that Validate rejects by the minimum, and
 * AddSteps goes through it, so stepping from unreadable text starts at the minimum.
 */
#include "korvia/viewer/kit/NumEdit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korvia::viewer::kit {

int NumEditRules::Validate(const std::string& text) const {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text has to be consumed, so "12a" is no number although it starts with one.
    if (end && *end == '\0') return value > maximum || value < minimum ? kOutOfRange : kValid;
    if (text == "." || text == "+" || text == "-" || text == "+." || text == "-.") return kMissing;
    return kNotNumber;
}

std::string NumEditRules::ErrorText(int result) {
    std::string text;
    if (result & kMissing) text += "Value is missing.\n";
    if (result & kNotNumber) text += "Characters must be a number.\n";
    return text;
}

// Here precision only grows: after 0.125 at least three decimals are shown, even for 2.
std::string NumEditRules::MakeFormat(float value) {
    char shown[64];
    std::snprintf(shown, sizeof shown, "%G", static_cast<double>(value));
    const std::string s = shown;
    if (const std::size_t dot = s.find('.'); dot != std::string::npos)
        precision = std::max(precision, static_cast<int>(s.size() - dot - 1));
    return "%." + std::to_string(precision) + "f";
}

bool NumEditRules::SetValue(float value, std::string& text) {
    // A value out of range leaves the text as it was.
    if (value > maximum || value < minimum) return false;
    const std::string format = MakeFormat(value);
    char out[512];
    std::snprintf(out, sizeof out, format.c_str(), static_cast<double>(value));
    text = out;
    return true;
}

float NumEditRules::GetValue(std::string& text, bool* replaced) const {
    float value = minimum;
    if (replaced) *replaced = false;
    if (Validate(text) == kValid) {
        std::sscanf(text.c_str(), "%f", &value);
        return value;
    }
    char out[512];
    std::snprintf(out, sizeof out, "%f", static_cast<double>(minimum));
    text = out;
    if (replaced) *replaced = true;
    return value;
}

void NumEditRules::AddSteps(int n, std::string& text) {
    float value = GetValue(text) + step * static_cast<float>(n);
    // Clamped so that SetValue accepts it: with maximum 10 and step 4, one step up from 9 gives
    // 10.
    value = std::max(std::min(value, maximum), minimum);
    SetValue(value, text);
}

}  // namespace korvia::viewer::kit
