// Reading the configuration from quenwick.ini and the profile files.
#pragma once

#include "dicora/dicora.h"

#include <cstdio>
#include <string>

namespace dicora {

enum class ReadResult { Done, NotFound, Failed };

// Value limits, counting the terminating NUL.
constexpr int kIniValueLimit = 260;
constexpr int kServicesValueLimit = 128;
constexpr int kApplicationsValueLimit = 80;

// The reader's state across the lines of one file.
struct ProfileLine {
    std::string key;     // at most 79 characters
    std::string value;
    std::string section; // the current section's name
    bool newSection = false; // a section began before this key line
    bool pendingSection = false;
};

enum class LineResult { Key, End, Failed };

LineResult DKI_ReadProfileLine(FILE* file, ProfileLine& line, int valueLimit);
bool DKI_ExpandEnvReference(const std::string& value, size_t limit, std::string& out);
FILE* DKI_OpenQuenwickIni();
ReadResult DKI_ReadProfiles(DkConfigRecord* record);
bool DKI_ReadDicora3Section(FILE* file, DkConfigRecord* record);
bool DKI_ReadSystemProfile(FILE* file, DkConfigRecord* record);

// Value readers of the system profile; false when the value is refused.
bool DKI_ParseIntValue(const std::string& text, bool allowMinusOne, int32_t* value);
bool DKI_ParseLongValue(const std::string& text, int32_t* value);
bool DKI_ParseBoolValue(const std::string& text, int32_t* value);

} // namespace dicora
