// The satellite resource choice of the libraries with user-visible texts: the language id from the
// key store, and the language's text table when one exists, else the library's own texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvia/platform/TextResources.h"

namespace korvia::protocols {

// HKLM "Software\Korvia Medical\Korvia\Settings" "Language" (REG_DWORD); 1033 when missing or 0.
unsigned GetLangIDFromRegistry();

// The length of the satellite's file name for the base name ("ProtocolChecker"), or -1 when the
// language has none; with a buffer (of `length` characters) the name is written into it too.
int GetSatelliteDLLFilename(const char* baseName, char* buffer, int length);

// The satellite's texts, or nullopt when the file cannot be read.
std::optional<platform::TextTable> LoadSatelliteDLL(unsigned languageId, const char* fileName);

// The resource module of one library: the satellite chosen at load, else its own texts.
class ResourceModule {
public:
    // `ownLanguage` is the language of the library's own (base build) texts.
    static ResourceModule Choose(const char* baseName, unsigned ownLanguage);

    std::string Text(unsigned id) const { return table_.Text(id); }
    bool SatelliteLoaded() const { return satellite_; }
    unsigned LanguageId() const { return language_; }

private:
    platform::TextTable table_;
    bool satellite_ = false;
    unsigned language_ = platform::kFallbackLanguage;
};

}  // namespace korvia::protocols
