/*
 * Holds the colours and show flags for drawing templates and keeps them in the current user's
 * registry settings. A new object takes the defaults and then lays the stored values over them, so
 * a missing key or value leaves its default. Names, defaults and values share one index order.
 */
#include "korvia/viewer/templates/TemplateSettings.h"

#include "korvia/platform/KeyStore.h"

namespace korvia::viewer::templates {

namespace {

constexpr const char* kKey = "Software\\Korvia Medical\\Korvia\\Settings";

// Red goes into the low byte: Rgb(0, 190, 255) is 0x00FFBE00.
constexpr std::uint32_t Rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) | (static_cast<std::uint32_t>(b) << 16);
}

// Relies on the flags standing together after the last colour; a colour added behind them would be
// cut to 0 or 1.
bool IsFlag(int i) { return i >= TemplateDisplaySettings::kShowAxis; }

}  // namespace

// The texts are also the registry value names, so changing one leaves the value saved under the
// old name unread.
const char* const TemplateDisplaySettings::kNames[kCount] = {
    "Template Colour",       "Template Selected Colour",        "Template Locked Colour",
    "Template Selected Locked Colour", "Template Shadow Colour", "Template Axis Colour",
    "Template Attachment Colour",      "Template Connected Colour",       "Show Template Axis",
    "Show Template Attachment Points", "Show Template Shadow"};

std::array<std::uint32_t, TemplateDisplaySettings::kCount> TemplateDisplaySettings::Defaults() {
    return {Rgb(0, 190, 255),  Rgb(0, 255, 255),   Rgb(255, 50, 50), Rgb(255, 150, 150), Rgb(80, 80, 80), Rgb(255, 165, 0),
            Rgb(255, 255, 255), Rgb(0, 255, 0), 1, 1, 1};
}

TemplateDisplaySettings::TemplateDisplaySettings() : values(Defaults()) { Load(); }

bool TemplateDisplaySettings::Load() {
    auto key = platform::RegistryKey::Open(platform::Hive::CurrentUser, kKey, platform::KeyAccess::Read);
    if (!key) return false;
    for (int i = 0; i < kCount; ++i)
        if (auto v = key->GetDword(kNames[i])) values[static_cast<std::size_t>(i)] = IsFlag(i) ? (*v != 0) : *v;
    return true;
}

bool TemplateDisplaySettings::Save() const {
    auto key = platform::RegistryKey::Create(platform::Hive::CurrentUser, kKey);
    if (!key) return false;
    for (int i = 0; i < kCount; ++i) {
        const std::uint32_t v = values[static_cast<std::size_t>(i)];
        // SetDword answers non-zero on failure. The values written before that stay in the
        // registry.
        if (key->SetDword(kNames[i], IsFlag(i) ? (v != 0) : v)) return false;
    }
    return true;
}

}  // namespace korvia::viewer::templates
