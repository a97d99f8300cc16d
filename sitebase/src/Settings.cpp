#include "korvia/sitebase/Settings.h"

#include <unistd.h>

#include <strings.h>
#include <filesystem>

#include "korvia/platform/DataRoot.h"

namespace korvia::sitebase {

using platform::Folder;
using platform::Hive;
using platform::KeyAccess;
using platform::RegistryKey;

namespace {

struct NumberDefault {
    const char* name;
    int withKey;     // the caller passed an open key
    int ownKey;      // the reader opened the key itself
};

// "DICOM Association Timeout" is 300 in both forms: 0 would make the network loops end at once.
constexpr NumberDefault kNumberDefaults[] = {
    {"Highwater", 90, 90},
    {"Lowwater", 80, 80},
    {"Dual Monitors", 0, 0},
    {"CD Capacity", 600, 600},
    {"DVD Capacity", 4000, 4000},
    {"DICOM Wildcards", 1, 1},
    {"DICOM Query Modality", 0, 0},
    {"Interpolation Mode", 1, 0},
    {"Refresh Local List", 1, 0},
    {"Pellan", 0, 0},
    {"Show Marker", 1, 1},
    {"Auto Update Device List", 1, 1},
    {"Use Local or Remote Device List", 0, 0},
    {"Maximum Connections", 10, 10},
    {"Performance Logging", 0, 0},
    {"Warn If Reaching High Watermark", 0, 0},
    {"Watermark Threshold", 5, 5},
    {"Suspend Receive Operations", 0, 0},
    {"DICOM Logging Level", 1, 1},
    {"DICOM Association Timeout", 300, 300},
    {"Preloading Images Delta", 20, 20},
    {"RetrieveSeparateSeries", 0, 0},
    {"Days between DB maintenance", 30, 30},
    {"Number of new Studies between DB maintenance", 1000, 1000},
};

}  // namespace

std::string DefaultSettingText(const std::string& name) {
    // Folders of the Windows layout map onto the install prefix and the data root.
    if (name == "Install Dir") return platform::InstallDir().string();
    if (name == "Storage Dir") return platform::FolderPath(Folder::Images).string();
    if (name == "CD Dir") return (platform::DataRoot() / "CD").string();
    if (name == "DicomDirectory Dir") return "/media/cdrom/";
    static const struct {
        const char* name;
        const char* text;
    } kTexts[] = {
        {"Port", "4006"},
        {"Receiving Compression", "None"},
        {"Service Password", ""},
        {"Gamma", "1.00"},
        {"DB Days", "1,1,1,1,1,1,1"},
        {"DB Time", "01:00:00"},
        {"Version", "1.000"},
        {"Marker Settings", "0,0,25,25,3,1,50,50,1,-1,-1,1,-1,-1,1"},
        {"Last DB Update Time", "12/30/1899 23:00:00"},
        {"Last Update Time", "12/30/1899 23:00:00"},
        {"Server Child Priority", "Idle"},
    };
    for (const auto& entry : kTexts) {
        if (name == entry.name) return entry.text;
    }
    return {};
}

int DefaultSettingNumber(const std::string& name, bool openedByCaller) {
    for (const auto& entry : kNumberDefaults) {
        if (name == entry.name) return openedByCaller ? entry.withKey : entry.ownKey;
    }
    return 0;
}

std::optional<RegistryKey> OpenSettingsKey() {
    if (auto key = RegistryKey::Create(Hive::LocalMachine, kSettingsKey)) return key;
    return RegistryKey::Open(Hive::LocalMachine, kSettingsKey, KeyAccess::Read);
}

namespace {

std::string ReadText(const RegistryKey* key, const std::string& name, int useDefault) {
    if (key) {
        if (auto text = key->GetString(name)) return *text;
    }
    if (name == "Log Dir" || name == "AE Title") return {};
    if (!useDefault) return {};
    return DefaultSettingText(name);
}

int ReadNumber(const RegistryKey* key, const std::string& name, int useDefault, bool openedByCaller) {
    if (key) {
        if (auto value = key->GetDword(name)) return static_cast<int>(*value);
    }
    if (!useDefault) return 0;
    return DefaultSettingNumber(name, openedByCaller);
}

}  // namespace

std::string GetRegLocalMachineStr(const RegistryKey* key, const std::string& name, int useDefault) {
    return ReadText(key, name, useDefault);
}

std::string GetRegLocalMachineStr(const std::string& name, int useDefault) {
    auto key = OpenSettingsKey();
    return ReadText(key ? &*key : nullptr, name, useDefault);
}

std::string StationName() {
    std::string name = GetRegLocalMachineStr("AE Title", 0);
    if (!name.empty()) return name;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

int GetRegLocalMachineInt(const RegistryKey* key, const std::string& name, int useDefault) {
    return ReadNumber(key, name, useDefault, true);
}

int GetRegLocalMachineInt(const std::string& name, int useDefault) {
    auto key = OpenSettingsKey();
    return ReadNumber(key ? &*key : nullptr, name, useDefault, false);
}

std::string ProgramPath(const std::string& programFile) {
    std::string stem = programFile;
    if (stem.size() > 4 && strcasecmp(stem.c_str() + stem.size() - 4, ".exe") == 0) stem.resize(stem.size() - 4);
    std::filesystem::path folder = GetRegLocalMachineStr("Install Dir", 1);
    return (folder / "bin" / stem).string();
}

}  // namespace korvia::sitebase
