// The viewer's process-wide settings: the values of the machine Settings key, read at start-up,
// after each login and from the options dialog, and the part of them written back.
#pragma once

#include <string>

namespace korvia::viewer::app {

struct ViewerSettings {
    std::string StorageDir;
    int RUZ = 0;
    std::string AETitle;
    std::string Port;
    std::string InstallDir;
    std::string LogDir;
    std::string DicomDirectoryDir;
    std::string CDDir;
    int DualMonitors = 0;
    float Gamma = 1.0f;
    int CDCapacity = 600;
    std::string CDRecordingSpeed;
    int DICOMWildcards = 1;
    int RefreshLocalList = 1;
    int AutoLogoutAlwaysOnTop = 0;
    int DICOMQueryModality = 0;
    int ShowMarker = 1;
    std::string MarkerSettings;
    int DVDCapacity = 4000;
    std::string Font;
    bool PerformanceLogging = false;
    bool OLEAutomationLogging = false;
    int WarnIfReachingHighWatermark = 0;  // 0 or 1
    int WatermarkThreshold = 5;           // never below 5
    int PreloadingImagesDelta = 50;
    std::string HighlightWidthOverride;
};

// The process-wide values; written on the user-interface thread only.
ViewerSettings& Settings();

// Reads the 26 values of the Settings key, with the readers' defaults for missing ones.
void LoadSettings(ViewerSettings& settings);
// Writes back the values the options dialog changes; failed writes are ignored.
void SaveSettings(const ViewerSettings& settings);

// A "Gamma" text as the display gamma: a decimal number, 1.0 when it is not above 0 or no number.
float ParseGamma(const std::string& text);
// The folder and a file name joined with one separator.
std::string JoinInstallPath(const std::string& folder, const std::string& name);
// Where the data-source plug-ins lie: shared objects go under the install's lib/ folder.
std::string DataSourcePluginFolder(const std::string& installDir);

}  // namespace korvia::viewer::app
