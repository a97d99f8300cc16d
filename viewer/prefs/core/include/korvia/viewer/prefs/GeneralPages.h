// The models of the general preferences page (monitors, disc recording, free-space warning,
// key images, thumbnail panel), the DICOM page, the volume page and the window/level sensitivity.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer::prefs {

// Values kept in the machine settings.
struct GeneralSettings {
    bool dualMonitors = false;
    bool refreshLocalList = true;
    bool lockedWindowOnTop = false;
    std::string cdFolder;
    int cdCapacity = 600, dvdCapacity = 4000;
    std::string recordingSpeed = "4X";
    std::string folderStructuresDir;  // nothing when the value does not exist
    bool hasFolderStructuresDir = false;
    bool createTopLevelFolder = false;
    std::string topLevelFolder;
    bool hasTopLevelFolder = false;
    bool warnHighWatermark = false;
    int thresholdMB = 5;
    int preloadingDelta = 20;

    static GeneralSettings Read();
    void Write() const;
};

const std::vector<std::string>& RecordingSpeeds();

struct ThumbnailSettings {
    bool shortMenu = false, rowsXCols = true, maxRows = false, maxCols = false;
    std::string rows = "2", cols = "2", maxRowsText = "2", maxColsText = "2";
    bool operator==(const ThumbnailSettings&) const = default;
};
// Throw KorviaException when the profile has no document (10002 on reading, 257 on saving).
ThumbnailSettings GetThumbnailPanelSettingsFromProfile(const ui::XmlDocument& profile);
void SaveThumbnailPanelSettingToProfile(const ui::XmlDocument& profile, const ThumbnailSettings& settings);
struct KeyImageSettings {
    bool append = false, saveOnClose = false;
};
KeyImageSettings GetKeyImageSettingsFromProfile(const ui::XmlDocument& profile);
void SaveKeyImageSettingToProfile(const ui::XmlDocument& profile, const KeyImageSettings& settings);

// Rows and columns of the thumbnail page for n thumbnails in the chosen mode.
struct Grid {
    int rows = 0, cols = 0;
    bool operator==(const Grid&) const = default;
};
Grid ThumbnailGrid(const ThumbnailSettings& settings, int thumbnails);

enum ThresholdUnit { kUnitMB = 1724, kUnitPercent = 1725 };

class PreferencesModel {
public:
    // Texts as the edits hold them.
    std::string cdFolder, cdCapacity = "600", dvdCapacity = "4000", folderStructuresDir, topLevelFolder;
    bool createTopLevelFolder = false;
    bool hasFolderStructuresValue = false;
    bool initialised = false;
    long long threshold = 5;
    int unit = kUnitMB;
    long long diskSizeMB = 0;

    struct Problem {
        unsigned text;
        std::string message;
        std::string field;  // the edit that takes the focus
    };
    // The first problem of the page, or nothing; a valid top-level name is trimmed in place.
    std::optional<Problem> Validate();
    void ConvertThreshold(int newUnit);
    // The spin range of the threshold in the current unit.
    std::pair<long long, long long> ThresholdRange() const;
};
// The size of the disk that holds the folder, in megabytes; 0 when unknown.
long long DiskSizeMB(const std::string& folder);

// The volume page's MPR range: "from" stays below "to".
struct VolumeSettings {
    double sliceSeparation = 3.0;
    int rangeFrom = 20, rangeTo = 80;
    bool suppressOblique = true, hideBox = false;
    double stereoAngle = 3.178, stereoOffset = 0;
    bool operator==(const VolumeSettings&) const = default;
    void OnChangeRangeFrom();
    void OnChangeRangeTo();
};
// The volume page's values as the profile settings hold them now, and their change.
VolumeSettings ProfileVolumeSettings();
void SetProfileVolumeSettings(const VolumeSettings& settings);

// "Use Slow Image Counting Method": on only for a non-zero whole number.
bool ReadSlowImageCounting();
void WriteSlowImageCounting(bool on);

// The window/level mouse sensitivity, 1 to 1000, taken at once while the dialog is open: the
// profile's WLSENSITIVITY.
int& WindowLevelSensitivity();
bool SetSensitivityText(const std::string& text);

}  // namespace korvia::viewer::prefs
