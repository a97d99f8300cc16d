// The language of the disc export's texts, chosen once when a library loads its table: "Language"
// (REG_DWORD) of the machine settings key, 1033 when missing or 0. The table of that language is
// used where it exists, with the 1033 texts, then the built-in ones, behind it.
#pragma once

#include <string_view>

#include "korvia/platform/KeyStore.h"
#include "korvia/platform/TextResources.h"

namespace korvia::disc {

inline unsigned DiscLanguageId() {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Settings");
    if (!key) return platform::kFallbackLanguage;
    auto id = key->GetDword("Language");
    return id && *id != 0 ? *id : platform::kFallbackLanguage;
}

inline platform::TextTable LoadDiscTexts(std::string_view module) { return platform::TextTable::Load(module, DiscLanguageId()); }

}  // namespace korvia::disc
