/*
 * Loads an INI file into sections of parallel key and value lists, answers lookups from them and
 * merges them back into the text on disk. LoadFile fills sections_, LookupValue and ReplaceValue
 * work on that held copy alone, and SaveFile reads the file afresh so that sections it doesn't
 * hold stay as they are. SectionHead decides what counts as a section line for both loading and
 * saving, so the two agree on where a section ends.
 */
#include "IniFile.h"

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvia::disc {
namespace fs = std::filesystem;
namespace {

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool SameNoCase(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// One trailing CR is cut, so CR LF and LF files give the same lines. A file that can't be opened
// gives an empty list, and SaveFile then builds the text from the held sections alone.
std::vector<std::string> ReadLines(const std::string& path, bool* ok) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The section name of a "[name]" line.
bool SectionHead(const std::string& line, std::string* name) {
    // Blanks around the brackets and the name don't count, and text after the first ']' is
    // ignored: "  [ Main ] x" gives "Main". "[]" is a head too, with an empty name.
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    auto close = t.find(']');
    if (close == std::string::npos) return false;
    *name = Trim(t.substr(1, close - 1));
    return true;
}

}  // namespace

CIniFile::CIniFile(const std::string& fileName) {
    if (!fileName.empty()) fileName_ = fileName;
    ReloadFile();
    modified_ = false;
}

CIniFile::~CIniFile() {
    if (modified_) SaveFile();
}

int CIniFile::ReloadFile() { return fileName_.empty() ? 0 : LoadFile(fileName_); }

int CIniFile::LoadFile(const std::string& name) {
    modified_ = false;
    fileName_ = name;
    sections_.clear();
    bool ok = false;
    std::vector<std::string> lines = ReadLines(name, &ok);
    Section* current = nullptr;
    for (const std::string& line : lines) {
        std::string head;
        if (SectionHead(line, &head)) {
            sections_.push_back(Section{head, {}, {}, {}});
            // push_back may move the sections, so current is taken anew from the back after each
            // one.
            current = &sections_.back();
            continue;
        }
        std::string t = Trim(line);
        if (!current || t.empty() || t.front() == ';') continue;
        // Only the first '=' splits, so "a = b=c" gives key "a" and value "b=c".
        auto eq = t.find('=');
        // The three lists grow together in both branches; one index must fit keys, values and
        // hasEquals alike.
        if (eq == std::string::npos) {
            current->keys.push_back(t);
            current->values.emplace_back();
            current->hasEquals.push_back(false);
        } else {
            current->keys.push_back(Trim(t.substr(0, eq)));
            current->values.push_back(Trim(t.substr(eq + 1)));
            current->hasEquals.push_back(true);
        }
    }
    // back() below needs at least one section, so an empty or headless file gets an unnamed one
    // with no keys.
    if (sections_.empty()) sections_.push_back(Section{});
    return static_cast<int>(sections_.back().keys.size());
}

int CIniFile::FindSectionIndex(const std::string& name) const {
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (SameNoCase(sections_[i].name, name)) return static_cast<int>(i);
    return -1;
}

int CIniFile::FindKeyIndex(int section, const std::string& key) const {
    const Section& s = sections_[static_cast<std::size_t>(section)];
    for (std::size_t i = 0; i < s.keys.size(); ++i)
        if (SameNoCase(s.keys[i], key)) return static_cast<int>(i);
    return -1;
}

std::string CIniFile::LookupValue(const std::string& section, const std::string& key) const {
    int s = FindSectionIndex(section);
    int k = s < 0 ? -1 : FindKeyIndex(s, key);
    // A missing key has to differ from an existing key with nothing after '=': the first gives
    // length 1, the second length 0.
    if (k < 0) return std::string(1, '\0');
    return sections_[static_cast<std::size_t>(s)].values[static_cast<std::size_t>(k)];
}

int CIniFile::ReplaceValue(const std::string& section, const std::string& key, const std::string& value) {
    int s = FindSectionIndex(section);
    int k = s < 0 ? -1 : FindKeyIndex(s, key);
    if (k < 0) return -1;
    Section& sec = sections_[static_cast<std::size_t>(s)];
    sec.values[static_cast<std::size_t>(k)] = value;
    // A line held without '=' gets one from now on, otherwise SaveFile would write the key and
    // lose the value.
    sec.hasEquals[static_cast<std::size_t>(k)] = true;
    return k;
}

int CIniFile::SaveFile() {
    modified_ = false;
    if (fileName_.empty()) return 0;
    bool ok = false;
    std::vector<std::string> lines = ReadLines(fileName_, &ok);
    int result = 0;
    bool wrote = false;
    for (const Section& section : sections_) {
        // The unnamed section of a file without sections has no place in a file.
        if (section.name.empty()) continue;
        std::vector<std::string> body;
        for (std::size_t i = 0; i < section.keys.size(); ++i)
            body.push_back(section.hasEquals[i] ? section.keys[i] + "=" + section.values[i] : section.keys[i]);
        // Replace the body of the first section of that name, or add the section at the end.
        std::size_t at = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string name;
            if (SectionHead(lines[i], &name) && SameNoCase(name, section.name)) {
                at = i;
                break;
            }
        }
        if (at == lines.size()) {
            lines.push_back("[" + section.name + "]");
            lines.insert(lines.end(), body.begin(), body.end());
        } else {
            std::size_t end = at + 1;
            std::string name;
            while (end < lines.size() && !SectionHead(lines[end], &name)) ++end;
            // Keep the blank line that separated this section from the next.
            std::size_t keep = end;
            while (keep > at + 1 && Trim(lines[keep - 1]).empty()) --keep;
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at + 1), lines.begin() + static_cast<std::ptrdiff_t>(keep));
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at + 1), body.begin(), body.end());
        }
        wrote = true;
    }
    if (!wrote) return 0;
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        text += "\r\n";
    }
    // Written beside the file and renamed over it: a failed write leaves the old file whole.
    fs::path target(fileName_);
    fs::path temp = target;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return 0;
        out << text;
        // close() flushes what is still buffered, so the check after it also sees a write that
        // fails at the very end, such as on a full disk.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            return 0;
        }
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return 0;
    }
    result = 1;
    return result;
}

void CIniFile::SaveIfModified() {
    if (modified_) SaveFile();
}

}  // namespace korvia::disc
