/*
 * Moves option values between the machine-wide registry key, the XML profile document and the
 * profile values held in memory, and checks typed input before it is accepted. Machine values go
 * through the key that Settings() opens; profile sections go through Section and the Put and Get
 * helpers, so a getter and its saver have to use the same element names. Reads put fallbacks in
 * place of missing values, while the section functions throw when the document has no root
 * element. PreferencesModel works on the texts of the page and hands the first problem back to its
 * caller instead of showing it.
 */
#include "korvia/viewer/prefs/GeneralPages.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/prefs/Notice.h"
#include "korvia/viewer/prefs/ProfileSettings.h"

namespace korvia::viewer::prefs {

namespace fs = std::filesystem;

namespace {

// Create is tried first so that the key comes into being on first use; if that fails, an existing
// key is opened for reading and writing. The result is empty when both fail, so each caller has to
// test it.
std::optional<platform::RegistryKey> Settings() {
    if (auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey)) return key;
    return platform::RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey, platform::KeyAccess::ReadWrite);
}

// Blank text returns early, because find_first_not_of then gives npos and substr would throw on
// it. Inner blanks stay: "  a b " becomes "a b".
std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool SameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// The error_code overload makes a path that cannot be examined count as no folder instead of
// throwing.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// Without create the result may be a null node, which the caller has to expect. With create the
// document must have a root to append to, which the save functions check beforehand.
ui::XmlNode Section(const ui::XmlDocument& doc, const char* name, bool create) {
    ui::XmlNode root = ui::Root(doc);
    ui::XmlNode section = ui::FirstChild(root, name);
    if (!section && create) {
        section = ui::NewElement(doc, name);
        ui::AppendChild(root, section);
    }
    return section;
}

// An element that exists is reused, so saving again replaces the value instead of adding a second
// element of the same name.
void PutBool(const ui::XmlDocument& doc, ui::XmlNode section, const char* name, bool value) {
    ui::XmlNode e = ui::FirstChild(section, name);
    if (!e) {
        e = ui::NewElement(doc, name);
        ui::AppendChild(section, e);
    }
    ui::SetTypedValue(e, "boolean", value ? "1" : "0");
}

void PutString(const ui::XmlDocument& doc, ui::XmlNode section, const char* name, const std::string& value) {
    ui::XmlNode e = ui::FirstChild(section, name);
    if (!e) {
        e = ui::NewElement(doc, name);
        ui::AppendChild(section, e);
    }
    ui::SetTypedValue(e, "string", value);
}

bool GetBool(ui::XmlNode section, const char* name, bool missing = false) {
    ui::XmlNode e = ui::FirstChild(section, name);
    return e ? ui::TypedInt(e) != 0 : missing;
}

// Only a missing element reads as "2"; an element that is there but empty gives its empty text. A
// section with TNROWSXCOLS set and neither TNROWS nor TNCOLS thus leads to a 2 by 2 grid.
std::string GetString(ui::XmlNode section, const char* name) {
    ui::XmlNode e = ui::FirstChild(section, name);
    return e ? ui::Text(e) : std::string("2");
}

}  // namespace

// ---- the machine settings

GeneralSettings GeneralSettings::Read() {
    // Without a key the initial values of the structure are the result.
    GeneralSettings s;
    auto key = Settings();
    if (!key) return s;
    // The cast turns stored values above the int range negative, which is why the threshold and
    // the preloading delta get a lower bound further down.
    auto dword = [&](const char* name, int fallback) {
        std::optional<std::uint32_t> v = key->GetDword(name);
        return v ? static_cast<int>(*v) : fallback;
    };
    s.dualMonitors = dword("Dual Monitors", 0) != 0;
    s.refreshLocalList = dword("Refresh Local List", 1) != 0;
    s.lockedWindowOnTop = dword("AutoLogoutAlwaysOnTop", 0) != 0;
    // the folder the program uses when the value was never set
    s.cdFolder = key->GetString("CD Dir").value_or(sitebase::DefaultSettingText("CD Dir"));
    s.cdCapacity = dword("CD Capacity", 600);
    s.dvdCapacity = dword("DVD Capacity", 4000);
    std::string speed = key->GetString("CD Recording Speed").value_or("4X");
    const auto& speeds = RecordingSpeeds();
    // The match is exact, including case: a stored "4x" is not in the list and becomes "4X".
    s.recordingSpeed = std::find(speeds.begin(), speeds.end(), speed) == speeds.end() ? "4X" : speed;
    // The comma joins both assignments under the one if, so the flag is set exactly when the value
    // exists, even if its text is empty.
    if (auto v = key->GetString("Folder Structures Dir")) s.folderStructuresDir = *v, s.hasFolderStructuresDir = true;
    if (auto v = key->GetString("Top Level Folder")) s.topLevelFolder = *v, s.hasTopLevelFolder = true;
    s.createTopLevelFolder = dword("Create Top Level Folder", 0) != 0;
    s.warnHighWatermark = dword("Warn If Reaching High Watermark", 0) != 0;
    s.thresholdMB = std::max(5, dword("Watermark Threshold", 5));
    s.preloadingDelta = dword("Preloading Images Delta", 20);
    // A stored 0xFFFFFFFF arrives here as -1 and falls back to 20; 0 is kept.
    if (s.preloadingDelta < 0) s.preloadingDelta = 20;
    return s;
}

// Does nothing when the key cannot be opened, and the caller is not told.
void GeneralSettings::Write() const {
    auto key = Settings();
    if (!key) return;
    key->SetDword("Dual Monitors", dualMonitors);
    key->SetDword("Refresh Local List", refreshLocalList);
    key->SetDword("AutoLogoutAlwaysOnTop", lockedWindowOnTop);
    key->SetDword("CD Capacity", static_cast<std::uint32_t>(cdCapacity));
    key->SetString("CD Dir", cdFolder);
    key->SetDword("DVD Capacity", static_cast<std::uint32_t>(dvdCapacity));
    key->SetString("CD Recording Speed", recordingSpeed);
    key->SetDword("Warn If Reaching High Watermark", warnHighWatermark);
    key->SetDword("Watermark Threshold", static_cast<std::uint32_t>(thresholdMB));
    // The clamp keeps a negative number from being stored as a huge unsigned one: -1 is written as
    // 0, and 40000 as 32767.
    key->SetDword("Preloading Images Delta", static_cast<std::uint32_t>(std::clamp(preloadingDelta, 0, 32767)));
    // These two are written only where an installation set them up.
    if (key->GetString("Folder Structures Dir")) {
        // The stored folder ends in a slash, so "/data/fs" is written as "/data/fs/". Empty text
        // stays empty, since a lone slash would name the root folder.
        std::string dir = folderStructuresDir;
        if (!dir.empty() && dir.back() != '/') dir += '/';
        key->SetString("Folder Structures Dir", dir);
    }
    // With the option off the stored name is left alone, so switching the option off does not lose
    // it. The switch itself is written in either case.
    if (createTopLevelFolder && key->GetString("Top Level Folder")) key->SetString("Top Level Folder", topLevelFolder);
    key->SetDword("Create Top Level Folder", createTopLevelFolder ? 1 : 0);
}

// Read accepts only these exact texts and falls back to "4X", so that entry has to stay for the
// fallback to be a valid choice.
const std::vector<std::string>& RecordingSpeeds() {
    static const std::vector<std::string> speeds = {"1X", "2X", "4X", "8X", "10X", "12X", "24X", "32X", "40X", "44X", "48X", "52X"};
    return speeds;
}

// ---- the profile sections

ThumbnailSettings GetThumbnailPanelSettingsFromProfile(const ui::XmlDocument& profile) {
    if (!ui::Root(profile)) throw PrefsError(10002, "CPreferencesPage::GetThumbnailPanelSettingsFromProfile");
    ThumbnailSettings s;
    ui::XmlNode section = Section(profile, "THUMBNAILPANEL", false);
    if (!section) return s;
    s.shortMenu = GetBool(section, "TNRCCM");
    s.rowsXCols = GetBool(section, "TNROWSXCOLS");
    s.maxRows = GetBool(section, "TNMAXROWS");
    s.maxCols = GetBool(section, "TNMAXCOLS");
    s.rows = GetString(section, "TNROWS");
    s.cols = GetString(section, "TNCOLS");
    s.maxRowsText = GetString(section, "TNCOMBOMAXROWS");
    s.maxColsText = GetString(section, "TNCOMBOMAXCOLS");
    // One layout mode has to be on. A section with none of the three set would otherwise reach the
    // last branch of ThumbnailGrid and be laid out by columns.
    if (!s.rowsXCols && !s.maxRows && !s.maxCols) s.rowsXCols = true;
    return s;
}

void SaveThumbnailPanelSettingToProfile(const ui::XmlDocument& profile, const ThumbnailSettings& s) {
    if (!ui::Root(profile)) throw PrefsError(257, "CPreferencesPage::SaveThumbnailPanelSettingToProfile");
    ui::XmlNode section = Section(profile, "THUMBNAILPANEL", true);
    PutBool(profile, section, "TNRCCM", s.shortMenu);
    PutBool(profile, section, "TNROWSXCOLS", s.rowsXCols);
    PutBool(profile, section, "TNMAXROWS", s.maxRows);
    PutBool(profile, section, "TNMAXCOLS", s.maxCols);
    PutString(profile, section, "TNROWS", s.rows);
    PutString(profile, section, "TNCOLS", s.cols);
    PutString(profile, section, "TNCOMBOMAXROWS", s.maxRowsText);
    PutString(profile, section, "TNCOMBOMAXCOLS", s.maxColsText);
}

KeyImageSettings GetKeyImageSettingsFromProfile(const ui::XmlDocument& profile) {
    if (!ui::Root(profile)) throw PrefsError(285, "CPreferencesPage::GetKeyImageSettingsFromProfile");
    // There is no early return for an absent section: both look-ups then run on the null node and
    // depend on FirstChild finding nothing there, so that their fallbacks apply.
    ui::XmlNode section = Section(profile, "KEYIMG", false);
    // A profile that never saved the page (the shipped default one) keeps key images at close.
    return {GetBool(section, "KEYIMGAPPEND"), GetBool(section, "KEYIMGSAVE", true)};
}

void SaveKeyImageSettingToProfile(const ui::XmlDocument& profile, const KeyImageSettings& s) {
    if (!ui::Root(profile)) throw PrefsError(257, "CPreferencesPage::SaveKeyImageSettingToProfile");
    ui::XmlNode section = Section(profile, "KEYIMG", true);
    PutBool(profile, section, "KEYIMGAPPEND", s.append);
    PutBool(profile, section, "KEYIMGSAVE", s.saveOnClose);
}

// Works out the grid for n thumbnails. Fixed rows and columns are taken as they are; in the other
// modes one side is given and the other is n divided by it, rounded up. With 4 rows and n = 10
// this is (10 + 3) / 4 = 3 columns.
Grid ThumbnailGrid(const ThumbnailSettings& s, int n) {
    auto number = [](const std::string& t) { return std::atoi(t.c_str()); };
    if (s.rowsXCols) return {number(s.rows), number(s.cols)};
    if (s.maxRows) {
        int rows = number(s.maxRowsText);
        // Text that is no number reads as 0; leaving here avoids a division by zero.
        if (rows <= 0) return {};
        // The test for n < rows matters for n = 0, where the rounding alone would give 0 columns
        // instead of 1.
        return {rows, n < rows ? 1 : (n + rows - 1) / rows};
    }
    int cols = number(s.maxColsText);
    if (cols <= 0) return {};
    return {n < cols ? 1 : (n + cols - 1) / cols, cols};
}

// ---- the general page

std::optional<PreferencesModel::Problem> PreferencesModel::Validate() {
    // Text that does not start with a number reads as 0, which lies below both ranges and is
    // refused there.
    int cd = std::atoi(cdCapacity.c_str()), dvd = std::atoi(dvdCapacity.c_str());
    // a folder left empty is named by what it is for
    if (initialised && !IsFolder(cdFolder))
        return Problem{5063, PrefsText(5063, cdFolder.empty() ? "for disc images" : cdFolder), "cdFolder"};
    if (cd < 1 || cd > 700) return Problem{868, PrefsText(868), "cdCapacity"};
    if (dvd < 1 || dvd > 4000) return Problem{869, PrefsText(869), "dvdCapacity"};
    if (hasFolderStructuresValue && !IsFolder(folderStructuresDir))
        return Problem{5063, PrefsText(5063, folderStructuresDir.empty() ? "for folder structures" : folderStructuresDir),
                       "folderStructuresDir"};
    if (createTopLevelFolder) {
        // The checks run on the trimmed name, so blanks around a reserved name or around ".." do
        // not get it through.
        std::string name = Trim(topLevelFolder);
        if (name.empty()) return Problem{880, PrefsText(880), "topLevelFolder"};
        // Case is ignored here: "dicomdir" is refused like "DICOMDIR".
        for (const char* own : {"DICOM", "KorviaLite", "DICOMDIR"})
            if (SameNoCase(name, own)) return Problem{870, PrefsText(870), "topLevelFolder"};
        // The name has to stand for one folder of its own: "." and ".." would name existing ones,
        // and a slash would make a path out of it.
        if (name == "." || name == ".." || name.find_first_of("\\/?:*\"<>|") != std::string::npos)
            return Problem{871, PrefsText(871), "topLevelFolder"};
        // The trimmed name goes back into the model once all checks on it have passed, so Validate
        // can change what is stored later.
        topLevelFolder = name;
    }
    return std::nullopt;
}

// Re-expresses the threshold in the other unit. On a disk of 2000 MB, 10 percent becomes 2000 * 10
// / 100 = 200 MB, and 200 MB becomes 10 percent again. Whole-number division drops fractions: 250
// MB gives 12 percent, which converts back to 240 MB.
void PreferencesModel::ConvertThreshold(int newUnit) {
    // With an unknown disk size only the unit changes and the number stays, as there is nothing to
    // divide by.
    if (newUnit == unit || diskSizeMB <= 0) {
        unit = newUnit;
        return;
    }
    if (newUnit == kUnitMB)
        threshold = std::max<long long>(5, diskSizeMB * threshold / 100);
    else
        threshold = threshold * 100 / diskSizeMB;
    unit = newUnit;
}

std::pair<long long, long long> PreferencesModel::ThresholdRange() const {
    return unit == kUnitMB ? std::pair<long long, long long>{5, diskSizeMB} : std::pair<long long, long long>{0, 100};
}

// Total size of the file system holding the folder, not its free space. A failure gives 0, which
// ConvertThreshold treats as unknown.
long long DiskSizeMB(const std::string& folder) {
    struct statvfs st {};
    if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0) return 0;
    // Blocks are counted in units of f_frsize: 262144 blocks of 4096 bytes give 1024 MB. Both
    // factors are widened first so that the product is not computed in a narrower type.
    return static_cast<long long>(st.f_blocks) * static_cast<long long>(st.f_frsize) / (1LL << 20);
}

// ---- the small pages

void VolumeSettings::OnChangeRangeFrom() {
    if (rangeFrom >= rangeTo) rangeFrom = rangeTo - 1;
}

void VolumeSettings::OnChangeRangeTo() {
    if (rangeTo <= rangeFrom) rangeTo = rangeFrom + 1;
}

bool ReadSlowImageCounting() {
    auto key = Settings();
    // This try names no access mode, so a key that refuses writing may still be read. A missing
    // key or value counts as off.
    if (!key) key = platform::RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    if (!key) return false;
    std::optional<std::uint32_t> v = key->GetDword("Use Slow Image Counting Method");
    return v && *v != 0;
}

void WriteSlowImageCounting(bool on) {
    if (auto key = Settings()) key->SetDword("Use Slow Image Counting Method", on ? 1 : 0);
}

// The reference leads into the current profile values, so assigning to it changes the profile in
// memory at once.
int& WindowLevelSensitivity() { return TheProfileSettings().current.wlSensitivity; }

// The result is a copy; edits reach the profile only through SetProfileVolumeSettings, which
// stores the range without checking its order.
VolumeSettings ProfileVolumeSettings() {
    const ProfileValues& v = TheProfileSettings().current;
    VolumeSettings s;
    s.sliceSeparation = v.mprSliceSeparation;
    s.rangeFrom = v.mprRangeFrom;
    s.rangeTo = v.mprRangeTo;
    s.suppressOblique = v.suppressObliqueView;
    s.hideBox = v.hideBox;
    s.stereoAngle = v.stereoAngle;
    s.stereoOffset = v.stereoOffset;
    return s;
}

void SetProfileVolumeSettings(const VolumeSettings& s) {
    ProfileValues& v = TheProfileSettings().current;
    v.mprSliceSeparation = s.sliceSeparation;
    v.mprRangeFrom = s.rangeFrom;
    v.mprRangeTo = s.rangeTo;
    v.suppressObliqueView = s.suppressOblique;
    v.hideBox = s.hideBox;
    v.stereoAngle = s.stereoAngle;
    v.stereoOffset = s.stereoOffset;
}

bool SetSensitivityText(const std::string& text) {
    std::string t = Trim(text);
    // Digits alone are accepted, so signs and decimal points fail, and the limit of four
    // characters keeps atoi within range. "0500" gives 500, while "00500" is refused for its
    // length. On refusal the old sensitivity stays.
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); }) || t.size() > 4) return false;
    int v = std::atoi(t.c_str());
    if (v < 1 || v > 1000) return false;
    WindowLevelSensitivity() = v;
    return true;
}

}  // namespace korvia::viewer::prefs
