// The application's own values in the profile document (its PROFILESETTING section): dialog
// positions, the window/level sensitivity, the stereo, MPR and fusion parameters, the layout and
// overlay flags, and the administrator's flags that lock parts of the profile. Each of the first
// 28 values exists twice: the current one, which the program uses and changes, and the one as
// loaded, which a save writes when the administrator locked the user's edits.
// Used on the user-interface thread only.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "korvia/viewer/prefs/Notice.h"
#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer::prefs {

class CUserProfile;

// The values 1 to 28 of the section, in the order they are written; the defaults are the values
// before the first load.
struct ProfileValues {
    bool hideStatusBar = false;           // HIDE_STATUS_BAR
    std::string searchListPos;            // SEARCHLIST_POS
    std::string studyInfoPos;             // STUDYINFO_POS
    std::string screenLayoutPos;          // SCREENLAYOUT_POS
    std::string cineBarPos;               // CINEBAR_POS
    std::string propertiesPos;            // PROPERTIES_POS, "x,y" of the options dialog
    std::string nonPrimaryStudyText;      // DISPLAY_STRING_FOR_NON_PRIMARY_STUDY
    std::string lastUsedPlugin;           // LAST_USED_DEDIZIDED_PLUGIN
    int wlSensitivity = 50;               // WLSENSITIVITY
    bool hideBox = false;                 // HIDE_BOX
    double stereoAngle = 0.0;             // STEREOANGLE
    double stereoOffset = 3.178;          // STEREOOFFSET
    double mprSliceSeparation = 3.0;      // MPRSLICESEPARATION
    int mprRangeFrom = 20;                // MPRRANGELIMITFROM
    int mprRangeTo = 80;                  // MPRRANGELIMITTO
    bool suppressObliqueView = true;      // SUPPRESS_OBLIQUEVIEW
    int fusionMethod = 2;                 // FUSIONMETHOD
    double fusionAlphaBlend = 0.5;        // FUSIONALPHABLEND
    int fusionMappingIndex = 0;           // FUSIONMAPPINGINDEX
    double fusionColorHue = 5.0;          // FUSIONCOLORHUE
    double fusionColorSaturation = 207.0; // FUSIONCOLORSATURATION
    double fusionColorValue = 128.0;      // FUSIONCOLORVAULE
    double fusionLowSov = 0.0;            // FUSIONLOWSOV
    double fusionHighSov = 0.0;           // FUSIONHIGHSOV
    bool warnIfPgNotViewed = false;       // WARN_IF_PG_NOT_VIEWED
    bool skipEmptyLayouts = true;         // SKIP_EMPTY_LAYOUTS
    bool showPatientAgeOnOverlay = false; // SHOW_PATIENT_AGE_ON_OVERLAY
    double zoomLastCustom = 1.0;          // ZOOMLASTCUSTOM
    bool operator==(const ProfileValues&) const = default;
};

// The readers of one child element of `parent`: true with `out` set from the element's value;
// false, `out` as it then is, when there is no parent, no such element or its value is not of
// the kind. The string and double readers first set `out` to "" and 0.0.
bool ReadProfileString(ui::XmlNode parent, const char* name, std::string& out);
bool ReadProfileBool(ui::XmlNode parent, const char* name, int& out);
bool ReadProfileInt(ui::XmlNode parent, const char* name, int& out);
bool ReadProfileDouble(ui::XmlNode parent, const char* name, double& out);

// "%m/%d/%Y %H:%M:%S " in local time, as LAST_UPDATED_TIME holds it.
std::string FormatProfileTime(std::time_t when);

class CProfileSettings {
public:
    ProfileValues current, loaded;
    // Values 29 to 34: current only.
    std::string lastUpdatedTime;
    int acceptSiteUpdates = 0, acceptSiteUpdatesOverlay = 0, acceptSiteUpdatesOtherSettings = 0;
    int allowUserEditsOverlay = 0, allowUserEditsOtherSettings = 0;
    // The loaded profile's date (the time of the last write after one), the date of the first
    // load of the process, and whether that load happened.
    std::optional<std::time_t> profileDate, firstLoadDate;
    bool firstLoadDone = false;

    // Reads the section of the document into both copies; a missing element takes its default
    // for a missing value (languageId 1041 shows the patient's age by default). False, with
    // every value as it was, when there is no document or no section.
    bool LoadProfileSettings(const ui::XmlDocument& doc, int languageId = 1033);
    // Puts a new section into the document (the old one replaced, else appended to the root),
    // from the current values when the administrator allows the user's edits, else from the
    // values as loaded; then, when allowed, the user's preferences too. A text that does not
    // parse is reported through the notice and leaves the section as it was. False when the
    // section was not written.
    bool WriteProfileSettings(const ui::XmlDocument& doc, CUserProfile* userPrefs, std::time_t now,
                              Notice* notice = nullptr);

    // The opening tags and values 1 to 28.
    std::string FormatProfileSettings() const { return FormatLoadedProfileSettings(current); }
    static std::string FormatLoadedProfileSettings(const ProfileValues& values);
    // Values 29 to 34, the update time being `now`, which becomes the profile date.
    void AppendProfileUpdateFields(std::string& text, std::time_t now);
};

// The process-wide values of the profile the viewer works under.
CProfileSettings& TheProfileSettings();

}  // namespace korvia::viewer::prefs
