#include "korvia/sitebase/StringsConvHelper.h"

#include <algorithm>
#include <vector>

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

std::string CStringsConvHelper::ConvertToUnicode(std::string& text, const char* repertoire, bool removeCarets) {
    std::string name = repertoire ? repertoire : "";
    return ConvertToUnicode(text, std::wstring(name.begin(), name.end()).c_str(), removeCarets);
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
