// DICOM text to the program's text and back, with the repertoire guessed from the Windows
// language id the suite runs in. Program texts are UTF-8.
#pragma once

#include <string>

namespace korvia::sitebase {

class CStringsConvHelper {
public:
    static const wchar_t* GetRepertoireFromLangID(int langID);

    // Decode `text` in place (component groups joined by "=", empty groups left out) and return
    // a copy; carets become blanks with `removeCarets`.
    static std::string ConvertToUnicode(std::string& text, int langID);
    // `repertoire` is the object's own Specific Character Set (as DicomTextToUtf8 reads it; with
    // none, UTF-8 stays and other high bytes are the western code page).
    static std::string ConvertToUnicode(std::string& text, const char* repertoire, bool removeCarets);
    static std::string ConvertToUnicode(std::string& text, const wchar_t* repertoire, bool removeCarets);

    // The Japanese DICOM byte form of a name.
    static std::string ConvertToJapanese(std::string& text);

    static void RemoveCaratCharacters(std::string& text);
};

}  // namespace korvia::sitebase
