// Image filter plug-ins: shared objects with seven C exports that change an image's pixels in
// place. The user's registered filters are kept in the user's own key store (never machine-wide),
// and a filter file is loaded only when it is a regular file the user owns, or one lying in the
// installation's filter folder, and nobody else can write it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvia::viewer::filters {

// Root keys handed to a filter for its settings, with the values filters know.
using FilterRootKey = std::uintptr_t;
inline constexpr FilterRootKey kFilterCurrentUser = 0x80000001u;
// The key under which each filter keeps its own settings.
inline constexpr const char* kFilterSettingsKey = "Software\\Korvia Medical\\Korvia\\Settings\\Filters";
// The user's registered filters: one subkey per filter name with "Path" and "Description".
inline constexpr const char* kFilterRegistryKey = "Software\\Korvia Medical\\Image Filters";

// The filter folder of the installation: <InstallDir>/lib/Filters.
std::filesystem::path InstallationFilterFolder();

// Empty when the file may be loaded, else why not.
std::string CheckFilterFile(const std::filesystem::path& path, const std::filesystem::path& trustedFolder);

// The registry of the user's filters.
bool GetInstalledFilters(std::vector<std::string>& names);  // appends; false when the key cannot be opened
std::string GetFilterPath(const std::string& name);
std::string GetFilterDescription(const std::string& name);
bool SetFilterPath(const std::string& name, const std::string& path);
bool SetFilterDescription(const std::string& name, const std::string& text);
// Connects a temporary binding and, when that works, writes "Path" and "Description" under the
// filter's own name.
bool RegisterFilter(const std::string& path);

// The binding of one filter plug-in.
class CKorviaFilterWrapper {
public:
    using NameFn = const char* (*)();
    using SettingsFn = int (*)(FilterRootKey root, const char* key);
    using DialogFn = int (*)(void* parent);
    using SupportedFn = int (*)(std::int32_t, std::int32_t, std::int32_t);
    using RunFn = int (*)(std::int32_t columns, std::int32_t rows, std::int32_t bitsAllocated, std::int32_t bitsStored,
                          std::int32_t pixelRepresentation, std::int32_t planarConfiguration, const char* photometric,
                          void* pixels);

    CKorviaFilterWrapper() = default;
    ~CKorviaFilterWrapper();
    CKorviaFilterWrapper(const CKorviaFilterWrapper&) = delete;
    CKorviaFilterWrapper& operator=(const CKorviaFilterWrapper&) = delete;

    // Frees the plug-in held so far, then loads the file and binds the seven exports. False when
    // the file may not be loaded, cannot be loaded or lacks an export; nothing stays loaded then.
    bool Connect(const std::string& path);
    void Disconnect();
    bool IsConnected() const { return module_ != nullptr; }
    // Why the last Connect failed.
    const std::string& LastError() const { return error_; }
    // For tests: the folder whose files are trusted besides the user's own.
    void SetTrustedFolder(std::filesystem::path folder) { trusted_ = std::move(folder); }

    std::string GetFilterName() const;
    std::string GetFilterDescription() const;

    NameFn kvGetFilterName = nullptr;
    NameFn kvGetFilterDescription = nullptr;
    SettingsFn kvSaveSettingsToRegistry = nullptr;
    SettingsFn kvLoadSettingsFromRegistry = nullptr;
    DialogFn kvSettingsDialog = nullptr;
    SupportedFn kvIsSupported = nullptr;
    RunFn kvRunFilter = nullptr;

private:
    void* module_ = nullptr;
    std::string error_;
    std::filesystem::path trusted_ = InstallationFilterFolder();
};

}  // namespace korvia::viewer::filters
