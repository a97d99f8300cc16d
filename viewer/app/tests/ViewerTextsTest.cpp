// Every text id the viewer shows has its entry in the English (1033) table, the table every other
// language falls back on: the ids come from the built-in tables of the code and from the calls
// that look texts up, read out of the viewer's sources, so that no list here can fall behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "korvia/platform/TextResources.h"
#include "korvia/viewer/tools/Graphic.h"
#include "korvia/viewer/view/MprVolume.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path Sources() {
    const char* dir = std::getenv("KORVIA_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path();
}

std::map<unsigned, std::string> EnglishTable(const char* module = "Korvia") {
    return korvia::platform::ParseTextTable(
        Read(Sources() / "viewer" / "resources" / "1033" / (std::string(module) + ".txt")));
}

// The toolbar sheet and the dialog kit look their texts up in a module of their own, whose ids
// overlap the viewer's.
bool UsesToolBarPageTexts(const std::string& relative) {
    return relative.starts_with("ui/customize/") ||
           Read(Sources() / "viewer" / relative).find("KitText") != std::string::npos;
}

// The ids the viewer's sources look up in its table, each with the first file that does: literal
// ids given to the look-up functions, and the named text ids. The login has a table of its own.
std::map<unsigned, std::string> IdsInSources() {
    static const std::regex call(R"(\b(?:ViewerText|ToolText|MprText|Text|text)\(\s*(\d+)u?\s*[,)])");
    // (a size such as kTextWidth or kTextMargin is no text id)
    static const std::regex named(R"(\bkText(?!Width|Size|Length|Margin)\w*\s*=\s*(\d+))");
    std::map<unsigned, std::string> ids;
    const fs::path viewer = Sources() / "viewer";
    for (auto it = fs::recursive_directory_iterator(viewer); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        const std::string relative = fs::relative(p, viewer).generic_string();
        if (it->is_directory() && (p.filename() == "tests" || relative == "prefs/login")) {
            it.disable_recursion_pending();
            continue;
        }
        if (p.extension() != ".cpp" && p.extension() != ".h") continue;
        const std::string text = Read(p);
        const bool looksUp = text.find("ViewerText") != std::string::npos || text.find("ToolText") != std::string::npos ||
                             text.find("MprText") != std::string::npos;
        if (looksUp)
            for (auto m = std::sregex_iterator(text.begin(), text.end(), call); m != std::sregex_iterator(); ++m)
                ids.emplace(static_cast<unsigned>(std::stoul((*m)[1])), relative);
        for (auto m = std::sregex_iterator(text.begin(), text.end(), named); m != std::sregex_iterator(); ++m)
            ids.emplace(static_cast<unsigned>(std::stoul((*m)[1])), relative);
    }
    return ids;
}

}  // namespace

TEST(ViewerTexts, EveryIdTheViewerShowsHasAnEnglishEntry) {
    if (Sources().empty()) GTEST_SKIP() << "KORVIA_SOURCE_DIR is not set";
    const std::map<unsigned, std::string> english = EnglishTable();
    const std::map<unsigned, std::string> pages = EnglishTable("ToolBarPages");
    ASSERT_GT(english.size(), 100u);

    std::map<unsigned, std::string> shown = IdsInSources();
    // far more than a handful: a look-up the pattern no longer sees would empty the check
    EXPECT_GT(shown.size(), 60u);
    for (const auto& [id, text] : korvia::viewer::tools::BuiltInToolTexts()) shown.emplace(id, "the tools' built-in texts");
    for (const auto& [id, text] : korvia::viewer::view::BuiltInMprTexts()) shown.emplace(id, "the MPR's built-in texts");

    std::string missing;
    for (const auto& [id, where] : shown)
        if (!english.count(id) && !(pages.count(id) && UsesToolBarPageTexts(where)))
            missing += "\n  " + std::to_string(id) + " (" + where + ")";
    EXPECT_EQ(missing, "") << "ids without an entry in viewer/resources/1033/Korvia.txt (or ToolBarPages.txt)";
}

// The English session's measurement labels, graphic menu and calibration dialog read as English, with their numbers
// filled in where the label has them.
TEST(ViewerTexts, TheToolsTextsAreEnglishInTheEnglishTable) {
    if (Sources().empty()) GTEST_SKIP() << "KORVIA_SOURCE_DIR is not set";
    const std::map<unsigned, std::string> english = EnglishTable();
    const std::map<unsigned, std::string> expected = {
        {417, "Move"}, {418, "Move All"}, {419, "Copy"}, {420, "Copy to all images"}, {421, "Delete"}, {422, "Delete All"},
        {423, "Close Menu"}, {korvia::viewer::tools::kTextCalibrationTitle, "Calibrate Measurement"},
        {korvia::viewer::tools::kTextCalibrationLength, "Enter the length (cm)"}};
    for (const auto& [id, text] : expected) EXPECT_EQ(english.at(id), text) << id;
    for (const auto& [id, builtIn] : korvia::viewer::tools::BuiltInToolTexts()) {
        const std::string& text = english.at(id);
        // no Chinese: no character past the two-byte range of Latin signs such as ° and ²
        for (unsigned char c : text) EXPECT_LT(c, 0xE0) << id << ": " << text;
        // the same conversions as the built-in text, so that the label is filled as before
        const std::regex conversion("%[-+ 0-9.]*[a-z]");
        std::string ours, theirs;
        for (auto m = std::sregex_iterator(text.begin(), text.end(), conversion); m != std::sregex_iterator(); ++m) ours += m->str();
        const std::string b = builtIn;
        for (auto m = std::sregex_iterator(b.begin(), b.end(), conversion); m != std::sregex_iterator(); ++m) theirs += m->str();
        EXPECT_EQ(ours, theirs) << id;
    }
    EXPECT_EQ(korvia::viewer::tools::FormatText(english.at(59478), {25.94}), "Area: 25.9 cm²");
    EXPECT_EQ(korvia::viewer::tools::FormatText(english.at(59480), {-800.0}), "Mean: -800.0 HU");
}
