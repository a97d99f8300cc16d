#include "korvia/sitebase/StringsConvHelper.h"

#include <algorithm>
#include <vector>

#include "korvia/sitebase/DicomText.h"
#include "korvia/sitebase/IR2UnicodeConverter.h"

namespace korvia::sitebase {

const wchar_t* CStringsConvHelper::GetRepertoireFromLangID(int langID) {
    switch (langID) {
        case 1026:
        case 1049:
        case 1058:
        case 1059: return L"ISO 2022 IR 144";
        case 1032: return L"ISO 2022 IR 126";
        case 1037: return L"ISO 2022 IR 138";
        case 1041: return L"ISO 2022 IR 13";
        case 1042: return L"ISO 2022 IR 14";
        default: return L"ISO 2022 IR 6";
    }
}

std::string CStringsConvHelper::ConvertToUnicode(std::string& text, int langID) {
    return ConvertToUnicode(text, GetRepertoireFromLangID(langID), true);
}

// An image's texts name their own set, which may be one the language table has no record of
// (Latin-2 to 5 among them): they are read by the decoder the study list and the index use.
std::string CStringsConvHelper::ConvertToUnicode(std::string& text, const char* repertoire, bool removeCarets) {
    if (text.empty()) return text;
    const std::string decoded = DicomTextToUtf8(text, repertoire ? repertoire : "");
    text.clear();
    for (std::size_t start = 0; start <= decoded.size();) {
        std::size_t end = decoded.find('=', start);
        if (end == std::string::npos) end = decoded.size();
        if (end > start) {
            if (!text.empty()) text += "=";
            text.append(decoded, start, end - start);
        }
        start = end + 1;
    }
    if (removeCarets) RemoveCaratCharacters(text);
    return text;
}

std::string CStringsConvHelper::ConvertToUnicode(std::string& text, const wchar_t* repertoire, bool removeCarets) {
    if (text.empty()) return text;
    IR2UnicodeConverter converter(repertoire);
    std::vector<std::wstring> groups;
    converter.Convert(text.c_str(), groups);
    text.clear();
    for (const auto& group : groups) {
        if (group.empty()) continue;
        if (!text.empty()) text += "=";
        text += WideToUtf8(group);
    }
    if (removeCarets) RemoveCaratCharacters(text);
    return text;
}

std::string CStringsConvHelper::ConvertToJapanese(std::string& text) {
    if (text.empty()) return text;
    IR2UnicodeConverter converter(L"");
    return converter.ConvertToIR(text.c_str());
}

void CStringsConvHelper::RemoveCaratCharacters(std::string& text) { std::replace(text.begin(), text.end(), '^', ' '); }

}  // namespace korvia::sitebase
