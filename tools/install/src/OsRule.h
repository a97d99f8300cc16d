// Which operating-system releases the workstation can be installed on.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace korvia::install {

// Fields of an os-release file (KEY=value lines, values optionally quoted).
std::map<std::string, std::string> ParseOsRelease(const std::string& text);

struct Verdict {
    bool supported = true;
    std::string message;  // for an unsupported release: what to tell the user
};

// A release is unsupported only when its distribution has a minimum version and the release
// is below it; every other release passes.
Verdict CheckRelease(const std::map<std::string, std::string>& release);

// -1, 0 or 1 comparing dotted numeric versions ("22.04" < "24.04").
int CompareVersions(const std::string& a, const std::string& b);

}  // namespace korvia::install
