// How the dump and editor turns an entered text into attribute values, per VR, and how it reads
// a row's "GGGG EEEE" tag text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korvia::taginspector {

// One value to write, in the form the VR stores it.
using EntryValue = std::variant<std::string, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t, float, double>;

struct ParsedEntry {
    bool ok = true;
    std::string message;              // the first failure, when not ok
    std::vector<EntryValue> values;   // first replaces, the rest append; AT gives one tag
    bool writes = true;               // false for VRs whose values are not edited here
};

// Checks every part before anything is written, so an entry with a bad part writes nothing.
ParsedEntry ParseEntry(const std::string& vrName, const std::string& text);

// The message for a text value the toolkit refuses for its VR: what is wrong and what the VR
// takes ("20251345 is not a valid DA value: DA takes a date as YYYYMMDD, such as 20250131.").
std::string RefusedValueText(const std::string& vrName, const std::string& value);

struct ParsedTag {
    bool ok = false;
    bool isTag = true;  // false for the frame and fragment rows
    std::uint32_t group = 0, element = 0;
    std::string message;
};
ParsedTag ParseTagText(const std::string& text);

// The insertion dialog's fields: whether a group or element text is entirely hexadecimal.
bool IsHexText(const std::string& text);
std::string Trim(const std::string& text);

}  // namespace korvia::taginspector
