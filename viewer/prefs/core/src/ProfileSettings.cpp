/*
 * Carries the viewer's general settings between the PROFILESETTING section of a profile and two
 * sets of values, current and loaded. A load fills both sets alike, and loaded is the set to write
 * back when the user may not edit. A write formats one of the two as XML text, parses it with
 * ParseText and puts the new section in place of the old one. The Put helpers and the ReadProfile
 * functions have to agree on tags and text forms, and TheProfileSettings gives one shared object.
 */
#include "korvia/viewer/prefs/ProfileSettings.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "ParseXml.h"
#include "korvia/viewer/prefs/ProfileMgr.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/platform/XmlEscape.h"

namespace korvia::viewer::prefs {

namespace {

constexpr const char* kSection = "PROFILESETTING";
constexpr const char* kDefaultNonPrimaryText = "Non-Primary Study";

std::string Trim(const std::string& text) {
    const char* space = " \t\r\n";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

ui::XmlNode Child(ui::XmlNode parent, const char* name) { return parent ? ui::FirstChild(parent, name) : nullptr; }

// The markup characters of a text value; a raw "<" or "&" would make the section unreadable.
std::string Escape(std::string_view text) { return platform::XmlEscaped(text); }

// Numbers in the C form whatever the user's locale: the profile travels between workstations.
std::string Fixed(double value, int decimals) {
    // A value too long for the 64 characters is written as "0"; 0.5 with three decimals becomes
    // "0.500".
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// The value goes in as it is, so text has to be escaped first, as PutString does. The dt prefix is
// declared on the root that FormatLoadedProfileSettings opens.
void Put(std::string& out, const char* name, const char* type, const std::string& value) {
    out += std::string("<") + name + " dt:dt=\"" + type + "\">" + value + "</" + name + ">\n";
}
void PutBool(std::string& out, const char* name, bool value) { Put(out, name, "boolean", value ? "1" : "0"); }
void PutInt(std::string& out, const char* name, int value) { Put(out, name, "int", std::to_string(value)); }
void PutFloat(std::string& out, const char* name, double value, int decimals = 3) {
    Put(out, name, "float", Fixed(value, decimals));
}
void PutString(std::string& out, const char* name, const std::string& value) { Put(out, name, "string", Escape(value)); }

// Reads into both copies, with the default for a missing value.
template <class T, class Reader>
void Both(ui::XmlNode section, const char* name, T& current, T& loaded, T missing, Reader read) {
    // The default is for a value that is absent or cannot be read. For strings only an absent
    // element counts: an empty one reads as an empty text and stays empty.
    if (!read(section, name, current)) current = missing;
    loaded = current;
}

void BothBool(ui::XmlNode section, const char* name, bool& current, bool& loaded, bool missing) {
    int value = 0;
    current = ReadProfileBool(section, name, value) ? value != 0 : missing;
    loaded = current;
}

}  // namespace

bool ReadProfileString(ui::XmlNode parent, const char* name, std::string& out) {
    // Cleared first, so a missing element does not leave the text of an earlier load, such as an
    // old LAST_UPDATED_TIME.
    out.clear();
    ui::XmlNode node = Child(parent, name);
    if (!node) return false;
    out = ui::Text(node);
    return true;
}

// Leaves out alone when it returns false; the administrator's flags and HIDE_BOX depend on that to
// keep their values. Only 1, true, 0 and false in lower case are accepted.
bool ReadProfileBool(ui::XmlNode parent, const char* name, int& out) {
    ui::XmlNode node = Child(parent, name);
    if (!node) return false;
    const std::string text = Trim(ui::Text(node));
    if (text == "1" || text == "true") out = 1;
    else if (text == "0" || text == "false") out = 0;
    else return false;
    return true;
}

bool ReadProfileInt(ui::XmlNode parent, const char* name, int& out) {
    ui::XmlNode node = Child(parent, name);
    if (!node) return false;
    const std::string text = Trim(ui::Text(node));
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to fill the whole text: " 20 " gives 20 after trimming, but "20px", "3.5",
    // "+5" and a value beyond int are refused, and out keeps its value.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    out = value;
    return true;
}

bool ReadProfileDouble(ui::XmlNode parent, const char* name, double& out) {
    // Unlike ReadProfileInt this resets out even when it then fails, so a caller must look at the
    // result to apply a default.
    out = 0.0;
    ui::XmlNode node = Child(parent, name);
    if (!node) return false;
    std::string text = Trim(ui::Text(node));
    const char* begin = text.data();
    // from_chars takes a minus but no plus, so a leading plus is skipped: "+1.5" gives 1.5.
    if (!text.empty() && text[0] == '+') ++begin;
    double value = 0.0;
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || begin == end) return false;
    out = value;
    return true;
}

// Local time in the month-first form that ParseProfileTime reads back, for example "03/05/2020
// 10:20:30 " with the space at the end.
std::string FormatProfileTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[40];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%m/%d/%Y %H:%M:%S ", &local);
    return std::string(buffer, n);
}

// Without the section no value changes and the result is false. A single absent or unreadable
// value does not fail the load.
bool CProfileSettings::LoadProfileSettings(const ui::XmlDocument& doc, int languageId) {
    ui::XmlNode root = doc ? ui::Root(doc) : nullptr;
    ui::XmlNode s = Child(root, kSection);
    if (!s) return false;
    ProfileValues& c = current;
    ProfileValues& l = loaded;
    BothBool(s, "HIDE_STATUS_BAR", c.hideStatusBar, l.hideStatusBar, false);
    Both(s, "SEARCHLIST_POS", c.searchListPos, l.searchListPos, std::string(), ReadProfileString);
    ReadProfileString(s, "LAST_UPDATED_TIME", lastUpdatedTime);
    // The administrator's flags keep their values when the profile does not say.
    ReadProfileBool(s, "ACCEPT_SITE_UPDATES", acceptSiteUpdates);
    ReadProfileBool(s, "ACCEPT_SITE_UPDATES_OVERLAY", acceptSiteUpdatesOverlay);
    ReadProfileBool(s, "ACCEPT_SITE_UPDATES_OTHERSETTINGS", acceptSiteUpdatesOtherSettings);
    ReadProfileBool(s, "ALLOW_USER_EDITS_OVERLAY", allowUserEditsOverlay);
    ReadProfileBool(s, "ALLOW_USER_EDITS_OTHERSETTINGS", allowUserEditsOtherSettings);
    Both(s, "STUDYINFO_POS", c.studyInfoPos, l.studyInfoPos, std::string(), ReadProfileString);
    Both(s, "SCREENLAYOUT_POS", c.screenLayoutPos, l.screenLayoutPos, std::string(), ReadProfileString);
    Both(s, "CINEBAR_POS", c.cineBarPos, l.cineBarPos, std::string(), ReadProfileString);
    Both(s, "PROPERTIES_POS", c.propertiesPos, l.propertiesPos, std::string(), ReadProfileString);
    Both(s, "DISPLAY_STRING_FOR_NON_PRIMARY_STUDY", c.nonPrimaryStudyText, l.nonPrimaryStudyText,
         std::string(kDefaultNonPrimaryText), ReadProfileString);
    Both(s, "LAST_USED_DEDIZIDED_PLUGIN", c.lastUsedPlugin, l.lastUsedPlugin, std::string(), ReadProfileString);
    Both(s, "WLSENSITIVITY", c.wlSensitivity, l.wlSensitivity, 20, ReadProfileInt);
    // Starts from the present value, so a profile without HIDE_BOX keeps it instead of going to a
    // fixed default.
    int hideBox = c.hideBox ? 1 : 0;
    ReadProfileBool(s, "HIDE_BOX", hideBox);
    c.hideBox = l.hideBox = hideBox != 0;
    Both(s, "STEREOANGLE", c.stereoAngle, l.stereoAngle, 3.178, ReadProfileDouble);
    Both(s, "STEREOOFFSET", c.stereoOffset, l.stereoOffset, 0.0, ReadProfileDouble);
    Both(s, "MPRSLICESEPARATION", c.mprSliceSeparation, l.mprSliceSeparation, 3.0, ReadProfileDouble);
    Both(s, "MPRRANGELIMITFROM", c.mprRangeFrom, l.mprRangeFrom, 20, ReadProfileInt);
    Both(s, "MPRRANGELIMITTO", c.mprRangeTo, l.mprRangeTo, 80, ReadProfileInt);
    BothBool(s, "SUPPRESS_OBLIQUEVIEW", c.suppressObliqueView, l.suppressObliqueView, true);
    // A profile older than fusion keeps the start values: with 0 the overlay would be invisible.
    Both(s, "FUSIONMETHOD", c.fusionMethod, l.fusionMethod, 2, ReadProfileInt);
    Both(s, "FUSIONALPHABLEND", c.fusionAlphaBlend, l.fusionAlphaBlend, 0.5, ReadProfileDouble);
    Both(s, "FUSIONMAPPINGINDEX", c.fusionMappingIndex, l.fusionMappingIndex, 0, ReadProfileInt);
    Both(s, "FUSIONCOLORHUE", c.fusionColorHue, l.fusionColorHue, 5.0, ReadProfileDouble);
    Both(s, "FUSIONCOLORSATURATION", c.fusionColorSaturation, l.fusionColorSaturation, 207.0, ReadProfileDouble);
    // The tag has to be spelled as FormatLoadedProfileSettings writes it, or the value would fall
    // back to 128 on the next load.
    Both(s, "FUSIONCOLORVAULE", c.fusionColorValue, l.fusionColorValue, 128.0, ReadProfileDouble);
    Both(s, "FUSIONLOWSOV", c.fusionLowSov, l.fusionLowSov, 0.0, ReadProfileDouble);
    Both(s, "FUSIONHIGHSOV", c.fusionHighSov, l.fusionHighSov, 0.0, ReadProfileDouble);
    BothBool(s, "WARN_IF_PG_NOT_VIEWED", c.warnIfPgNotViewed, l.warnIfPgNotViewed, false);
    BothBool(s, "SKIP_EMPTY_LAYOUTS", c.skipEmptyLayouts, l.skipEmptyLayouts, true);
    // The default depends on the language: on for 1041, off for the others.
    BothBool(s, "SHOW_PATIENT_AGE_ON_OVERLAY", c.showPatientAgeOnOverlay, l.showPatientAgeOnOverlay, languageId == 1041);
    Both(s, "ZOOMLASTCUSTOM", c.zoomLastCustom, l.zoomLastCustom, 0.0, ReadProfileDouble);

    // The first load sets firstLoadDate and later ones profileDate, so later loads do not
    // overwrite the date from the start. A missing or unreadable time stores no date.
    const std::optional<std::time_t> date = ParseProfileTime(lastUpdatedTime);
    if (firstLoadDone) profileDate = date;
    else firstLoadDate = date;
    firstLoadDone = true;
    return true;
}

std::string CProfileSettings::FormatLoadedProfileSettings(const ProfileValues& v) {
    std::string out = std::string("<PREFERENCES xmlns:dt=\"") + ui::kDataTypesNamespace + "\">\n<" + kSection + ">\n";
    PutBool(out, "HIDE_STATUS_BAR", v.hideStatusBar);
    PutString(out, "SEARCHLIST_POS", v.searchListPos);
    PutString(out, "STUDYINFO_POS", v.studyInfoPos);
    PutString(out, "SCREENLAYOUT_POS", v.screenLayoutPos);
    PutString(out, "CINEBAR_POS", v.cineBarPos);
    PutString(out, "PROPERTIES_POS", v.propertiesPos);
    PutString(out, "DISPLAY_STRING_FOR_NON_PRIMARY_STUDY", v.nonPrimaryStudyText);
    PutString(out, "LAST_USED_DEDIZIDED_PLUGIN", v.lastUsedPlugin);
    PutInt(out, "WLSENSITIVITY", v.wlSensitivity);
    PutBool(out, "HIDE_BOX", v.hideBox);
    PutFloat(out, "STEREOANGLE", v.stereoAngle);
    PutFloat(out, "STEREOOFFSET", v.stereoOffset);
    PutFloat(out, "MPRSLICESEPARATION", v.mprSliceSeparation);
    PutInt(out, "MPRRANGELIMITFROM", v.mprRangeFrom);
    PutInt(out, "MPRRANGELIMITTO", v.mprRangeTo);
    PutBool(out, "SUPPRESS_OBLIQUEVIEW", v.suppressObliqueView);
    PutInt(out, "FUSIONMETHOD", v.fusionMethod);
    PutFloat(out, "FUSIONALPHABLEND", v.fusionAlphaBlend);
    PutInt(out, "FUSIONMAPPINGINDEX", v.fusionMappingIndex);
    PutFloat(out, "FUSIONCOLORHUE", v.fusionColorHue);
    PutFloat(out, "FUSIONCOLORSATURATION", v.fusionColorSaturation);
    PutFloat(out, "FUSIONCOLORVAULE", v.fusionColorValue);
    PutFloat(out, "FUSIONLOWSOV", v.fusionLowSov);
    PutFloat(out, "FUSIONHIGHSOV", v.fusionHighSov);
    PutBool(out, "WARN_IF_PG_NOT_VIEWED", v.warnIfPgNotViewed);
    PutBool(out, "SKIP_EMPTY_LAYOUTS", v.skipEmptyLayouts);
    PutBool(out, "SHOW_PATIENT_AGE_ON_OVERLAY", v.showPatientAgeOnOverlay);
    // Six decimals here: with three, 1.234567 would shrink to 1.235.
    PutFloat(out, "ZOOMLASTCUSTOM", v.zoomLastCustom, 6);
    return out;
}

// Also stamps the object itself, so profileDate and lastUpdatedTime change before it is known
// whether the text parses. The flags come from the members, whichever set of values was chosen.
void CProfileSettings::AppendProfileUpdateFields(std::string& text, std::time_t now) {
    profileDate = now;
    lastUpdatedTime = FormatProfileTime(now);
    PutString(text, "LAST_UPDATED_TIME", lastUpdatedTime);
    PutBool(text, "ACCEPT_SITE_UPDATES", acceptSiteUpdates != 0);
    PutBool(text, "ACCEPT_SITE_UPDATES_OVERLAY", acceptSiteUpdatesOverlay != 0);
    PutBool(text, "ACCEPT_SITE_UPDATES_OTHERSETTINGS", acceptSiteUpdatesOtherSettings != 0);
    PutBool(text, "ALLOW_USER_EDITS_OVERLAY", allowUserEditsOverlay != 0);
    PutBool(text, "ALLOW_USER_EDITS_OTHERSETTINGS", allowUserEditsOtherSettings != 0);
}

bool CProfileSettings::WriteProfileSettings(const ui::XmlDocument& doc, CUserProfile* userPrefs, std::time_t now,
                                            Notice* notice) {
    ui::XmlNode root = doc ? ui::Root(doc) : nullptr;
    if (!root) return false;
    const bool allowEdits = allowUserEditsOtherSettings != 0;
    // When edits are not allowed, the values from the last load are written back, so changes to
    // current do not reach the profile.
    std::string text = FormatLoadedProfileSettings(allowEdits ? current : loaded);
    AppendProfileUpdateFields(text, now);
    text += std::string("</") + kSection + ">\n</PREFERENCES>\n";
    bool written = false;
    ParseError error;
    if (ui::XmlDocument parsed = ParseText(text, &error)) {
        try {
            // Nodes belong to their document and parsed goes away at the end of this block, so the
            // section is copied into doc first.
            ui::XmlNode fresh = ui::CloneInto(ui::Need(ui::FirstChild(ui::Root(parsed), kSection), "section"), doc);
            if (ui::XmlNode old = ui::FirstChild(root, kSection)) ui::ReplaceNode(old, fresh);
            else ui::AppendChild(root, fresh);
            written = true;
        } catch (const ui::DomError&) {
            return false;
        }
    } else {
        (notice ? *notice : DefaultNotice()).ShowMessage(ParserMessage("LoadXML", error), "Exception Occurred");
    }
    // Runs even if the section text did not parse, but not after a DomError above. A DomError in
    // here is dropped and does not change the result, which speaks for the section only.
    if (allowEdits && userPrefs) {
        try {
            userPrefs->ToXML();
        } catch (const ui::DomError&) {
        }
    }
    return written;
}

// Built on first use and kept until the program ends, so firstLoadDone and the flags last across
// profile loads.
CProfileSettings& TheProfileSettings() {
    static CProfileSettings settings;
    return settings;
}

}  // namespace korvia::viewer::prefs
