// Text resource tables: the user-visible texts of one module for one language id, read from
// <share>/resources/<langid>/<module>.txt, with the 1033 table behind every other language.
//
// File format (UTF-8): one "id<TAB>text" line per text; '#' starts a comment line; in the text
// \n, \t, \r and \\ stand for newline, tab, carriage return and backslash.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvia::platform {

inline constexpr unsigned kFallbackLanguage = 1033;

class TextTable {
public:
    // The texts of `module` for `languageId`. Missing files give an empty table, not an error.
    static TextTable Load(std::string_view module, unsigned languageId);
    // The same from another resources folder (one holding <langid>/<module>.txt).
    static TextTable LoadFrom(const std::filesystem::path& resources, std::string_view module, unsigned languageId);

    // The text of `id` in the language, else in 1033, else nullopt.
    std::optional<std::string> Find(unsigned id) const;
    // As Find, with the empty text for a missing id.
    std::string Text(unsigned id) const;

    unsigned Language() const { return language_; }
    // Lines of the files that could not be read as "id<TAB>text" (they are skipped).
    int BadLines() const { return badLines_; }

private:
    unsigned language_ = kFallbackLanguage;
    std::map<unsigned, std::string> texts_;
    std::map<unsigned, std::string> fallback_;
    int badLines_ = 0;
};

// Parses one table file's content; `badLines` counts the lines skipped.
std::map<unsigned, std::string> ParseTextTable(std::string_view content, int* badLines = nullptr);

}  // namespace korvia::platform
