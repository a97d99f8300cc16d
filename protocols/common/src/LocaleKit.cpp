#include "korvia/protocols/LocaleKit.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::protocols {

namespace fs = std::filesystem;

unsigned GetLangIDFromRegistry() {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    if (!key) return platform::kFallbackLanguage;
    auto id = key->GetDword("Language");
    return id && *id != 0 ? *id : platform::kFallbackLanguage;
}

int GetSatelliteDLLFilename(const char* baseName, char* buffer, int length) {
    if (!baseName || !*baseName) return -1;
    fs::path file = platform::ShareDir() / "resources" / std::to_string(GetLangIDFromRegistry()) /
                    (std::string(baseName) + ".txt");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return -1;
    std::string name = file.string();
    if (buffer) {
        if (length <= static_cast<int>(name.size())) return -1;
        std::memcpy(buffer, name.c_str(), name.size() + 1);
    }
    return static_cast<int>(name.size());
}

std::optional<platform::TextTable> LoadSatelliteDLL(unsigned languageId, const char* fileName) {
    if (!fileName) return std::nullopt;
    fs::path file(fileName);
    std::ifstream probe(file);
    if (!probe) return std::nullopt;
    return platform::TextTable::LoadFrom(file.parent_path().parent_path(), file.stem().string(), languageId);
}

ResourceModule ResourceModule::Choose(const char* baseName, unsigned ownLanguage) {
    ResourceModule m;
    m.table_ = platform::TextTable::Load(baseName, ownLanguage);
    m.language_ = GetLangIDFromRegistry();
    int length = GetSatelliteDLLFilename(baseName, nullptr, 0);
    if (length < 0) return m;
    std::string name(static_cast<size_t>(length) + 1, '\0');
    if (GetSatelliteDLLFilename(baseName, name.data(), length + 1) < 0) return m;
    if (auto satellite = LoadSatelliteDLL(m.language_, name.c_str())) {
        m.table_ = std::move(*satellite);
        m.satellite_ = true;
    }
    return m;
}

}  // namespace korvia::protocols
