// The rules of the numeric edit: one floating-point number with a range, a step and a number
// of decimals that only grows with the values written; typing that makes the text not a number
// is refused, a value out of range or not yet complete is allowed while typing.
#pragma once

#include <cfloat>
#include <string>

namespace korvia::viewer::kit {

class NumEditRules {
public:
    enum Result : int { kValid = 0, kOutOfRange = 1, kNotNumber = 2, kMissing = 4 };

    int Validate(const std::string& text) const;
    // The lines of the message for a result (empty when it has none).
    static std::string ErrorText(int result);
    // "%.<precision>f" for the value, the precision grown to the value's own decimals.
    std::string MakeFormat(float value);
    // False, the text unchanged, for a value out of range.
    bool SetValue(float value, std::string& text);
    // The text's value; a text that is not valid is replaced by the minimum ("%f"), `replaced` set.
    float GetValue(std::string& text, bool* replaced = nullptr) const;
    void AddSteps(int n, std::string& text);
    // Whether a text typed into the edit may stand.
    bool MayType(const std::string& text) const { return Validate(text) != kNotNumber; }

    float step = 1.0f;
    float minimum = -FLT_MAX, maximum = FLT_MAX;
    int precision = 0;
};

}  // namespace korvia::viewer::kit
