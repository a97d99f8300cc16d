// The key store: keys of the HKLM and HKCU hives holding typed values. Each key is a folder
// (see KeyPath.h) with its values in one file; a write replaces that file whole under a lock on
// the key, so readers in any process see either the old or the new values, never a mix, and a
// writer that dies leaves the old values. Key and value names are found whatever their letter case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "korvia/platform/KeyPath.h"

namespace korvia::platform {

enum class ValueType : std::uint32_t {
    None = 0,
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    Dword = 4,         // REG_DWORD, little-endian
    MultiString = 7,   // REG_MULTI_SZ
};

// A value as stored: its type and its data bytes exactly as written.
struct KeyValue {
    ValueType type = ValueType::None;
    std::string data;

    bool operator==(const KeyValue&) const = default;
};

enum class KeyAccess { Read, ReadWrite };

class RegistryKey {
public:
    // Opens an existing key. ReadWrite fails (permission_denied) where the key cannot be written.
    static std::optional<RegistryKey> Open(Hive hive, std::string_view path, KeyAccess access = KeyAccess::Read,
                                           std::error_code* error = nullptr);
    // Opens the key, creating it and its missing parents first; `created` tells which happened.
    static std::optional<RegistryKey> Create(Hive hive, std::string_view path, bool* created = nullptr,
                                             std::error_code* error = nullptr);
    // Deletes a key with its values. A key that still has subkeys is refused (directory_not_empty).
    static std::error_code Delete(Hive hive, std::string_view path);

    std::optional<RegistryKey> OpenSubKey(std::string_view name, KeyAccess access = KeyAccess::Read,
                                          std::error_code* error = nullptr) const;
    std::optional<RegistryKey> CreateSubKey(std::string_view name, bool* created = nullptr,
                                            std::error_code* error = nullptr) const;

    // Values. Reads give nullopt for a missing value (or a missing key).
    std::optional<KeyValue> Get(std::string_view name) const;
    std::error_code Set(std::string_view name, const KeyValue& value);
    std::error_code DeleteValue(std::string_view name);  // a missing value: no_such_file_or_directory

    // Typed reads: nullopt when the value is missing or of another type.
    // REG_SZ / REG_EXPAND_SZ up to the first zero byte (whole when there is none), unexpanded.
    std::optional<std::string> GetString(std::string_view name) const;
    // REG_DWORD of four bytes.
    std::optional<std::uint32_t> GetDword(std::string_view name) const;
    // REG_MULTI_SZ split at its zero bytes; the closing empty string is dropped.
    std::optional<std::vector<std::string>> GetMultiString(std::string_view name) const;

    // Typed writes. Texts are stored with their terminating zero byte.
    std::error_code SetString(std::string_view name, std::string_view text, ValueType type = ValueType::String);
    std::error_code SetDword(std::string_view name, std::uint32_t value);
    std::error_code SetBinary(std::string_view name, std::string_view bytes);
    std::error_code SetMultiString(std::string_view name, const std::vector<std::string>& texts);

    // Enumeration: values in the order they were first written, subkeys sorted by name.
    // A values file that cannot be read gives no values and, when asked, the error.
    std::vector<std::pair<std::string, KeyValue>> Values(std::error_code* error = nullptr) const;
    std::vector<std::string> SubKeyNames() const;

    const std::filesystem::path& Folder() const { return folder_; }
    KeyAccess Access() const { return access_; }

private:
    RegistryKey(std::filesystem::path folder, KeyAccess access) : folder_(std::move(folder)), access_(access) {}
    static std::optional<RegistryKey> OpenAt(const std::filesystem::path& base, std::string_view path, KeyAccess access,
                                             bool create, bool* created, std::error_code* error);

    std::filesystem::path folder_;
    KeyAccess access_;
};

// The values file format: one "name<TAB>type<TAB>data" line per value, with tab, newline,
// backslash and control bytes escaped so that any byte round-trips. Exposed for tests and tools.
std::string EncodeKeyValues(const std::vector<std::pair<std::string, KeyValue>>& values);
// Nullopt for a file that is not in this format.
std::optional<std::vector<std::pair<std::string, KeyValue>>> DecodeKeyValues(std::string_view text);

}  // namespace korvia::platform
