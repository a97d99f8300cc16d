/*
 * Loads a module's numbered texts from one tab-separated file per language and looks them up by
 * id. Loading reads the requested language and, when it differs, the fallback language into a
 * second map; lookup tries them in that order. Malformed lines are skipped and counted over both
 * files, so a bad line costs one text, not the table.
 */
#include "korvia/platform/TextResources.h"

#include <fstream>
#include <sstream>

#include "korvia/platform/DataRoot.h"

namespace korvia::platform {

namespace {

// A file that can't be opened yields an empty string, so a missing language gives an empty map and
// no bad lines.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end has nothing to escape and makes the whole text invalid.
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace

std::map<unsigned, std::string> ParseTextTable(std::string_view content, int* badLines) {
    std::map<unsigned, std::string> texts;
    int bad = 0;
    while (!content.empty()) {
        size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        // The last line may lack a newline: it is then the whole rest, and emptying the view ends
        // the loop.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        unsigned long id = 0;
        // Ten digits are enough for 4294967295, the largest id; 9999999999 passes here too and is
        // refused by the range check below.
        bool ok = tab != std::string_view::npos && tab > 0 && tab <= 10;
        for (size_t i = 0; ok && i < tab; ++i) {
            ok = line[i] >= '0' && line[i] <= '9';
            id = id * 10 + static_cast<unsigned long>(line[i] - '0');
        }
        std::optional<std::string> text;
        if (ok && id <= 0xffffffffUL) text = Unescape(line.substr(tab + 1));
        if (!text) {
            ++bad;
            continue;
        }
        // When an id is repeated, the later line wins.
        texts[static_cast<unsigned>(id)] = std::move(*text);
    }
    if (badLines) *badLines = bad;
    return texts;
}

TextTable TextTable::Load(std::string_view module, unsigned languageId) {
    return LoadFrom(ShareDir() / "resources", module, languageId);
}

TextTable TextTable::LoadFrom(const std::filesystem::path& resources, std::string_view module, unsigned languageId) {
    TextTable table;
    table.language_ = languageId;
    std::string file = std::string(module) + ".txt";
    auto load = [&](unsigned lang, std::map<unsigned, std::string>& into) {
        int bad = 0;
        into = ParseTextTable(ReadFile(resources / std::to_string(lang) / file), &bad);
        table.badLines_ += bad;
    };
    load(languageId, table.texts_);
    if (languageId != kFallbackLanguage) load(kFallbackLanguage, table.fallback_);
    return table;
}

std::optional<std::string> TextTable::Find(unsigned id) const {
    if (auto it = texts_.find(id); it != texts_.end()) return it->second;
    if (auto it = fallback_.find(id); it != fallback_.end()) return it->second;
    return std::nullopt;
}

// An unknown id and an empty text look alike here; Find tells them apart.
std::string TextTable::Text(unsigned id) const { return Find(id).value_or(std::string()); }

}  // namespace korvia::platform
