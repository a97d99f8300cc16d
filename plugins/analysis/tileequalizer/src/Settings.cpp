/*
 * Loads the four filter settings from a sub-key of the host's registry path and stores them there.
 * Each value is read or written with its own opening of the key, so one that is absent or fails
 * does not affect the others. The clip limit is kept as decimal text and the rest as four-byte
 * numbers. Ranges are not checked here.
 */
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "FilterItself.h"
#include "korvia/platform/KeyStore.h"

namespace korvia::tileequalizer {
namespace {

using platform::RegistryKey;

// The separator is added just for a non-empty path: "A" gives "A\Clahe Settings", while an empty
// path gives the sub-key's name with no leading backslash.
std::string SubKeyPath(std::string_view keyPath) {
    std::string path(keyPath);
    if (!path.empty()) path += '\\';
    path += kSettingsSubKey;
    return path;
}

std::optional<RegistryKey> OpenForRead(platform::Hive hive, std::string_view keyPath) {
    try {
        return RegistryKey::Open(hive, SubKeyPath(keyPath));
    } catch (const std::exception&) {  // a path that leaves its hive
        return std::nullopt;
    }
}

// Any value of exactly four bytes is the number, whatever its type.
std::int32_t ReadNumber(platform::Hive hive, std::string_view keyPath, std::string_view name, std::int32_t fallback) {
    const auto key = OpenForRead(hive, keyPath);
    if (!key) return fallback;
    const auto value = key->Get(name);
    if (!value || value->data.size() != 4) return fallback;
    std::uint32_t n = 0;
    // Puts the bytes together from the last to the first, so the stored order is little-endian on
    // any machine: 10 01 00 00 in hexadecimal is 272.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(value->data[static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(n);
}

// A text that is not a number reads as 0, as a decimal conversion of its leading part would.
float ParseDecimal(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
    if (*begin == '+') ++begin;
    float value = 0.0f;
    const auto [end, error] = std::from_chars(begin, text.c_str() + text.size(), value);
    (void)end;
    // Trailing characters are ignored, so "2.5x" reads as 2.5; a number outside the range of float
    // gives 0.
    return error == std::errc() ? value : 0.0f;
}

float ReadClipLimit(platform::Hive hive, std::string_view keyPath, float fallback) {
    char text[64];
    // The default takes the same way through text as a stored value: 2 becomes "2.000000" and is
    // parsed again.
    std::snprintf(text, sizeof text, "%f", static_cast<double>(fallback));
    std::string chosen = text;
    if (const auto key = OpenForRead(hive, keyPath)) {
        if (const auto value = key->Get("m_ClipLimit")) {
            // Cuts at the first NUL, since the data may include a terminator; an empty text keeps
            // the default.
            std::string stored = value->data.substr(0, value->data.find('\0'));
            if (!stored.empty()) chosen = stored;
        }
    }
    return ParseDecimal(chosen);
}

}  // namespace

ClaheSettings LoadSettings(platform::Hive hive, std::string_view keyPath) {
    const ClaheSettings defaults;
    ClaheSettings s;
    s.clipLimit = ReadClipLimit(hive, keyPath, defaults.clipLimit);
    s.regionsX = ReadNumber(hive, keyPath, "m_XSize", defaults.regionsX);
    s.regionsY = ReadNumber(hive, keyPath, "m_YSize", defaults.regionsY);
    s.bins = ReadNumber(hive, keyPath, "m_BinsAmount", defaults.bins);
    return s;
}

void SaveSettings(platform::Hive hive, std::string_view keyPath, const ClaheSettings& settings) {
    // Catches exceptions for each value separately, so a failed write does not stop those after
    // it.
    auto write = [&](auto&& set) {
        try {
            if (auto key = RegistryKey::Create(hive, SubKeyPath(keyPath))) set(*key);
        } catch (const std::exception&) {
        }
    };
    write([&](RegistryKey& key) { key.SetDword("m_XSize", static_cast<std::uint32_t>(settings.regionsX)); });
    write([&](RegistryKey& key) { key.SetDword("m_YSize", static_cast<std::uint32_t>(settings.regionsY)); });
    write([&](RegistryKey& key) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(settings.clipLimit));
        key.SetString("m_ClipLimit", text);
    });
    write([&](RegistryKey& key) { key.SetDword("m_BinsAmount", static_cast<std::uint32_t>(settings.bins)); });
}

}  // namespace korvia::tileequalizer
