/*
 * Fills a process-wide settings object from the registry and writes part of it back. LoadSettings
 * reads the values, repairs the gamma and the watermark threshold, and creates the folders they
 * name. SaveSettings writes a smaller set: the storage folder, AE title, port and font, among
 * others, are loaded but not saved here. The value names are repeated as literals in both
 * functions, so a renamed value must be changed in both.
 */
#include "korvia/viewer/app/Settings.h"

#include <cstdio>
#include <filesystem>
#include <cstdlib>

#include "korvia/sitebase/Settings.h"

namespace korvia::viewer::app {

using sitebase::GetRegLocalMachineInt;
using sitebase::GetRegLocalMachineStr;

// The object is built on the first call, and callers share it by reference, so a change made
// through one is seen by the others. Nothing here locks access to its fields.
ViewerSettings& Settings() {
    static ViewerSettings settings;
    return settings;
}

// Reads the leading number and ignores what follows, so "2.2x" gives 2.2. Empty text, "abc", "0"
// and "-1" all give 1.0.
float ParseGamma(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // falls back to 1.0.
    if (end == begin || !(value > 0.0)) return 1.0f;
    return static_cast<float>(value);
}

// An empty folder yields the bare name, because adding a slash would turn it into a path from the
// root. Both "/opt/v" and "/opt/v/" with "lib" give "/opt/v/lib".
std::string JoinInstallPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
    return folder + "/" + name;
}

std::string DataSourcePluginFolder(const std::string& installDir) { return JoinInstallPath(installDir, "lib/DSX"); }

void LoadSettings(ViewerSettings& s) {
    std::string gamma;
    {
        auto key = sitebase::OpenSettingsKey();
        // Points into key and is valid only inside this block, or null if the key couldn't be
        // opened. The gamma text is declared outside because it is parsed after the block ends.
        const platform::RegistryKey* k = key ? &*key : nullptr;
        s.StorageDir = GetRegLocalMachineStr(k, "Storage Dir", 1);
        s.RUZ = GetRegLocalMachineInt(k, "RUZ", 1);
        s.AETitle = GetRegLocalMachineStr(k, "AE Title", 1);
        s.Port = GetRegLocalMachineStr(k, "Port", 1);
        s.InstallDir = GetRegLocalMachineStr(k, "Install Dir", 1);
        s.LogDir = GetRegLocalMachineStr(k, "Log Dir", 1);
        s.DicomDirectoryDir = GetRegLocalMachineStr(k, "DicomDirectory Dir", 1);
        s.CDDir = GetRegLocalMachineStr(k, "CD Dir", 1);
        s.DualMonitors = GetRegLocalMachineInt(k, "Dual Monitors", 1);
        gamma = GetRegLocalMachineStr(k, "Gamma", 1);
        s.CDCapacity = GetRegLocalMachineInt(k, "CD Capacity", 1);
        s.CDRecordingSpeed = GetRegLocalMachineStr("CD Recording Speed", 1);
        s.DICOMWildcards = GetRegLocalMachineInt(k, "DICOM Wildcards", 1);
        s.RefreshLocalList = GetRegLocalMachineInt(k, "Refresh Local List", 1);
        s.AutoLogoutAlwaysOnTop = GetRegLocalMachineInt(k, "AutoLogoutAlwaysOnTop", 1);
        s.DICOMQueryModality = GetRegLocalMachineInt(k, "DICOM Query Modality", 1);
        s.ShowMarker = GetRegLocalMachineInt(k, "Show Marker", 1);
        s.MarkerSettings = GetRegLocalMachineStr(k, "Marker Settings", 1);
        s.DVDCapacity = GetRegLocalMachineInt(k, "DVD Capacity", 1);
        s.Font = GetRegLocalMachineStr(k, "Font", 1);
        s.PerformanceLogging = GetRegLocalMachineInt(k, "Performance Logging", 1) != 0;
        s.OLEAutomationLogging = GetRegLocalMachineInt(k, "OLE Automation Logging", 1) != 0;
        // Reduced to 0 or 1 although the field is a number: a stored 7 becomes 1, and SaveSettings
        // then writes that 1 back.
        s.WarnIfReachingHighWatermark = GetRegLocalMachineInt(k, "Warn If Reaching High Watermark", 1) != 0 ? 1 : 0;
        s.WatermarkThreshold = GetRegLocalMachineInt(k, "Watermark Threshold", 1);
        // Applies a lower limit only: 0 and 3 become 5, while 80 stays 80.
        if (s.WatermarkThreshold < 5) s.WatermarkThreshold = 5;
        s.PreloadingImagesDelta = GetRegLocalMachineInt(k, "Preloading Images Delta", 1);
    }
    s.HighlightWidthOverride = GetRegLocalMachineStr("Highlight Width Override", 0);
    s.Gamma = ParseGamma(gamma);
    // A new data root: the folders the settings name are made, so the pages that check them
    // and the exports that write into them find them.
    for (const std::string& folder : {s.StorageDir, s.CDDir, s.LogDir}) {
        // With an error code these calls report failure without throwing, so a folder that can't
        // be made doesn't stop the loading or the folders after it.
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder, ec);
    }
}

void SaveSettings(const ViewerSettings& s) {
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    // If the key can't be created, an existing one is opened for writing. When that fails too, the
    // function returns without saving or reporting anything.
    if (!key) key = platform::RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey,
                                                platform::KeyAccess::ReadWrite);
    if (!key) return;
    char gamma[32];
    // Two decimals are kept, so 1.804 is stored as "1.80" and comes back as 1.8. The decimal sign
    // follows the C locale, as it does for strtod in ParseGamma.
    std::snprintf(gamma, sizeof gamma, "%.2f", static_cast<double>(s.Gamma));
    // The result of each write is dropped, so one failed value doesn't keep the others from being
    // written. A negative number is stored as its unsigned 32-bit pattern.
    auto dword = [&](const char* name, int value) { (void)key->SetDword(name, static_cast<std::uint32_t>(value)); };
    auto text = [&](const char* name, const std::string& value) { (void)key->SetString(name, value); };
    text("DicomDirectory Dir", s.DicomDirectoryDir);
    text("Gamma", gamma);
    dword("Dual Monitors", s.DualMonitors);
    text("CD Dir", s.CDDir);
    dword("CD Capacity", s.CDCapacity);
    text("CD Recording Speed", s.CDRecordingSpeed);
    dword("DICOM Wildcards", s.DICOMWildcards);
    dword("DICOM Query Modality", s.DICOMQueryModality);
    dword("Refresh Local List", s.RefreshLocalList);
    dword("AutoLogoutAlwaysOnTop", s.AutoLogoutAlwaysOnTop);
    dword("RUZ", s.RUZ);
    dword("Show Marker", s.ShowMarker);
    text("Marker Settings", s.MarkerSettings);
    dword("Warn If Reaching High Watermark", s.WarnIfReachingHighWatermark);
    dword("Watermark Threshold", s.WatermarkThreshold);
    dword("DVD Capacity", s.DVDCapacity);
}

}  // namespace korvia::viewer::app
