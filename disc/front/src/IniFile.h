// CIniFile: a whole INI file in memory, lookups by section and key without regard to case, values
// replaced in place and whole sections written back. Values are held without their surrounding
// blanks; ';' lines are comments; lines are written with CR LF.
#pragma once

#include <string>
#include <vector>

namespace korvia::disc {

class CIniFile {
public:
    explicit CIniFile(const std::string& fileName);
    virtual ~CIniFile();
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Reads the file again: the count of held lines of the last section, or 0 without a name.
    int ReloadFile();
    // The value of the first matching key of the first matching section; a text of one NUL
    // character when either is missing.
    std::string LookupValue(const std::string& section, const std::string& key) const;
    // Replaces the first matching key's value: its index, or -1 (nothing is ever added).
    int ReplaceValue(const std::string& section, const std::string& key, const std::string& value);
    // Writes every held section into the file: non-zero when the last write worked.
    int SaveFile();
    void SaveIfModified();

    struct Section {
        std::string name;
        std::vector<std::string> keys;
        std::vector<std::string> values;
        std::vector<bool> hasEquals;  // a line without '=' is held as a key and written alone
    };
    const std::vector<Section>& Sections() const { return sections_; }

private:
    int LoadFile(const std::string& name);
    int FindSectionIndex(const std::string& name) const;
    int FindKeyIndex(int section, const std::string& key) const;

    bool modified_ = false;
    std::string fileName_;
    std::vector<Section> sections_;
};

}  // namespace korvia::disc
