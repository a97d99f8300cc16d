// Reading back an ISO image that a disc test wrote on a "stdio:" recorder, with xorriso.
// Header-only, beside korvia_testsupport.
#pragma once

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "korvia/test/Tools.h"

namespace korvia::disc::test {

inline bool CanReadIso() { return korvia::test::HaveTool("xorriso"); }

// Every file and folder of the image, as absolute paths ("/DICOM/PA000000/IM000000").
inline std::set<std::string> IsoPaths(const std::filesystem::path& iso) {
    std::set<std::string> paths;
    std::istringstream lines(korvia::test::ToolOutput("xorriso -indev '" + iso.string() + "' -find / 2>/dev/null"));
    for (std::string line; std::getline(lines, line);)
        if (line.size() >= 3 && line.front() == '\'' && line.back() == '\'') paths.insert(line.substr(1, line.size() - 2));
    return paths;
}

// The primary volume descriptor's fields as xorriso shows them ("Volume Id    : ...").
inline std::string IsoVolumeInfo(const std::filesystem::path& iso) {
    return korvia::test::ToolOutput("xorriso -indev '" + iso.string() + "' -pvd_info 2>&1");
}

// The image's files below `into`, with their Rock Ridge modes; true when xorriso succeeded.
inline bool ExtractIso(const std::filesystem::path& iso, const std::filesystem::path& into) {
    return korvia::test::RunTool("xorriso -osirrox on -indev '" + iso.string() + "' -extract / '" + into.string() +
                                 "' 2>/dev/null") == 0;
}

// For a failure message: the paths one per line.
inline std::string Listing(const std::set<std::string>& paths) {
    std::string text;
    for (const auto& p : paths) text += p + "\n";
    return text;
}

}  // namespace korvia::disc::test
