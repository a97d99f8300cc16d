// The one filter object of the plug-in: its settings, their key-store form and one filter run.
// Not thread-safe: the host runs one call at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "korvia/platform/KeyPath.h"

namespace korvia::tileequalizer {

struct ClaheSettings {
    float clipLimit = 2.0f;
    std::int32_t regionsX = 2;
    std::int32_t regionsY = 2;
    std::int32_t bins = 256;

    bool operator==(const ClaheSettings&) const = default;
};

inline constexpr std::string_view kSettingsSubKey = "Clahe Settings";

// Missing keys and values of another size than four bytes give the defaults.
ClaheSettings LoadSettings(platform::Hive hive, std::string_view keyPath);
// A key that cannot be created skips the values.
void SaveSettings(platform::Hive hive, std::string_view keyPath, const ClaheSettings& settings);

class FilterItself {
public:
    using MessageSink = std::function<void(const std::string&)>;

    ClaheSettings& Settings() { return settings_; }
    const ClaheSettings& Settings() const { return settings_; }
    // Where refusals are shown; the module sends them to a message box.
    void SetMessageSink(MessageSink sink) { sink_ = std::move(sink); }

    int Run(int width, int height, int bitsAllocated, int bitsStored, int pixelRepresentation,
            int planarConfiguration, const char* photometric, void* pixels);

    bool ErrorFlag() const { return error_; }
    // The last equalization's own result (0 done, negative for a refusal); the run answers 0 anyway.
    int LastCoreResult() const { return coreResult_; }

private:
    int Refuse(const std::string& text);

    ClaheSettings settings_;
    MessageSink sink_;
    bool error_ = false;
    int coreResult_ = 0;
    std::string photometric_;
};

FilterItself& TheFilter();

}  // namespace korvia::tileequalizer
