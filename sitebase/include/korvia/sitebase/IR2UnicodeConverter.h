// DICOM text bytes to Unicode and back: the repertoire named by Specific Character Set, with the
// ISO 2022 escape sequences that switch repertoires inside a value (PS3.5 6.1 and Annexes H-J).
// Person names come back split into their component groups at "=".
#pragma once

#include <string>
#include <vector>

namespace korvia::sitebase {

struct structEscapeCodePagePair {
    const wchar_t* repertoire;
    const wchar_t* alternative;  // the single-byte form of the defined term, or empty
    const char* escape;          // the escape sequence bytes, or empty
    int codePage;                // -1 ends the table
};

// The default repertoire is class-wide: a converter made for one repertoire changes it for every
// converter of the process. Make a converter and use it at once.
class IR2UnicodeConverter {
public:
    static const structEscapeCodePagePair s_CodePageTable[];
    static constexpr int s_pageIR6 = 1252;
    static constexpr int s_pageIR13 = 932;
    static constexpr int s_pageIR87 = 50220;

    explicit IR2UnicodeConverter(const wchar_t* repertoire = L"");

    // Decodes bytes and splits them at "="; the number of groups (at least 1).
    int Convert(const char* bytes, std::vector<std::wstring>& groups);
    // The same for a text given in the program's narrow encoding (UTF-8) through wide characters;
    // an empty text gives 0 groups.
    int Convert(const wchar_t* text, std::vector<std::wstring>& groups);

    // A person name (UTF-8 or wide) to Japanese DICOM bytes: single-byte components as JIS X 0201
    // bytes, the others as ISO 2022 with JIS X 0208.
    std::string ConvertToIR(const char* text);
    std::string ConvertToIR(const wchar_t* text);

    static std::wstring DefaultRepertoire();
    static int DefaultCodePage();

    // Table look-ups; blanks around names are ignored.
    static int GetCodePageFromRepertoire(const std::wstring& name);
    static int GetIndexFromRepertoire(const std::wstring& name);
    static std::wstring GetRepertoireFromCodePage(int page);
    static int GetCodePageFromEscapeSequence(const std::string& bytes);

    static int ComponentSplit(const std::wstring& text, std::vector<std::wstring>& parts, wchar_t delimiter);
    static int ComponentSplit(const std::string& text, std::vector<std::string>& parts, char delimiter);

    // Decodes with the default repertoire into `out`; the first code page met, -1 on failure.
    int ConvertInternal(const std::string& bytes, std::wstring& out, const std::wstring& repertoire);
};

// Text conversions between the wide and the program's narrow encoding (UTF-8).
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

}  // namespace korvia::sitebase
