/*
 * Runs CProfileSettings against small preference documents and pins what a save writes and what a
 * load gives back. The helpers build the document, a local timestamp and an edited set of values;
 * the tests then write, load and compare. Two members carry the state: `current` is edited by the
 * tests, while `loaded` keeps what the last load produced. A save picks between them according to
 * allowUserEditsOtherSettings, so the tests set that flag after any load and before the write.
 */
#include "korvia/viewer/prefs/ProfileSettings.h"

#include <gtest/gtest.h>

#include "RecordingNotice.h"
#include "korvia/viewer/prefs/UserProfile.h"

namespace korvia::viewer::prefs {
namespace {

// The root binds the dt prefix because `inner` may carry dt:dt attributes, which a namespace-aware
// parser rejects when the prefix is undeclared. TOOLBARSETTINGS stands before `inner`, which lets
// a test see whether a new section goes to the end.
ui::XmlDocument Profile(const std::string& inner = {}) {
    return ui::ParseXml(std::string("<PREFERENCES xmlns:dt=\"") + ui::kDataTypesNamespace + "\"><TOOLBARSETTINGS/>" + inner +
                        "</PREFERENCES>");
}

// struct tm counts years from 1900 and months from 0, so 2026 and 1 become 126 and 0. With
// tm_isdst at -1, mktime works out daylight saving for that date itself; a fixed 0 would shift
// summer times by an hour. The result depends on the machine's time zone, as does the text
// compared with it.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
    tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::vector<std::string> Names(ui::XmlNode node) {
    std::vector<std::string> names;
    for (ui::XmlNode child : ui::ChildElements(node)) names.push_back(ui::NameOf(child));
    return names;
}

ProfileValues Edited() {
    ProfileValues v;
    v.hideStatusBar = true;
    v.searchListPos = "1,2";
    v.studyInfoPos = "3,4";
    v.screenLayoutPos = "5,6";
    v.cineBarPos = "7,8";
    v.propertiesPos = "40,50";
    // The angle brackets and the ampersand must be escaped when written and restored when parsed,
    // or the comparison after the round trip fails.
    v.nonPrimaryStudyText = "Prior <older> & more";
    v.lastUsedPlugin = "Cardiac";
    v.wlSensitivity = 333;
    v.hideBox = true;
    v.stereoAngle = 4.5;
    v.stereoOffset = -1.25;
    v.mprSliceSeparation = 1.5;
    v.mprRangeFrom = 10;
    v.mprRangeTo = 90;
    v.suppressObliqueView = false;
    v.fusionMethod = 2;
    v.fusionAlphaBlend = 0.5;
    v.fusionMappingIndex = 3;
    v.fusionColorHue = 0.25;
    v.fusionColorSaturation = 0.75;
    v.fusionColorValue = 0.125;
    v.fusionLowSov = 10;
    v.fusionHighSov = 200;
    v.warnIfPgNotViewed = true;
    v.skipEmptyLayouts = false;
    v.showPatientAgeOnOverlay = true;
    // Needs six decimals to come back equal, unlike the stereo angle, which is written with three.
    v.zoomLastCustom = 2.345678;
    return v;
}

TEST(ProfileSettings, EveryValueSurvivesTheDocumentInItsOrder) {
    CProfileSettings from;
    from.current = Edited();
    // One flag is 0 among four that are 1, so a write or load that mixes that one up with another
    // shows in the list compared at the end.
    from.acceptSiteUpdates = 1, from.acceptSiteUpdatesOverlay = 1, from.acceptSiteUpdatesOtherSettings = 0;
    from.allowUserEditsOverlay = 1, from.allowUserEditsOtherSettings = 1;
    ui::XmlDocument doc = Profile();
    const std::time_t now = LocalTime(2026, 1, 2, 3, 4, 5);
    // The write also stamps the object itself: lastUpdatedTime gets the local time as text,
    // including its trailing space, and profileDate gets the time passed in. The null second
    // argument means no user preferences take part.
    ASSERT_TRUE(from.WriteProfileSettings(doc, nullptr, now));
    EXPECT_EQ(from.lastUpdatedTime, "01/02/2026 03:04:05 ");
    EXPECT_EQ(from.profileDate, now);

    // Through text, as the file carries it.
    ui::XmlDocument read = ui::ParseXml(ui::XmlText(doc));
    ui::XmlNode section = ui::FirstChild(ui::Root(read), "PROFILESETTING");
    ASSERT_NE(section, nullptr);
    // Compares names and order exactly. Spellings such as FUSIONCOLORVAULE are what the document
    // carries, so renaming an element or moving a write fails here.
    EXPECT_EQ(Names(section), (std::vector<std::string>{
                                  "HIDE_STATUS_BAR", "SEARCHLIST_POS", "STUDYINFO_POS", "SCREENLAYOUT_POS", "CINEBAR_POS",
                                  "PROPERTIES_POS", "DISPLAY_STRING_FOR_NON_PRIMARY_STUDY", "LAST_USED_DEDIZIDED_PLUGIN",
                                  "WLSENSITIVITY", "HIDE_BOX", "STEREOANGLE", "STEREOOFFSET", "MPRSLICESEPARATION",
                                  "MPRRANGELIMITFROM", "MPRRANGELIMITTO", "SUPPRESS_OBLIQUEVIEW", "FUSIONMETHOD",
                                  "FUSIONALPHABLEND", "FUSIONMAPPINGINDEX", "FUSIONCOLORHUE", "FUSIONCOLORSATURATION",
                                  "FUSIONCOLORVAULE", "FUSIONLOWSOV", "FUSIONHIGHSOV", "WARN_IF_PG_NOT_VIEWED",
                                  "SKIP_EMPTY_LAYOUTS", "SHOW_PATIENT_AGE_ON_OVERLAY", "ZOOMLASTCUSTOM", "LAST_UPDATED_TIME",
                                  "ACCEPT_SITE_UPDATES", "ACCEPT_SITE_UPDATES_OVERLAY", "ACCEPT_SITE_UPDATES_OTHERSETTINGS",
                                  "ALLOW_USER_EDITS_OVERLAY", "ALLOW_USER_EDITS_OTHERSETTINGS"}));
    EXPECT_EQ(ui::Text(ui::FirstChild(section, "STEREOANGLE")), "4.500");
    EXPECT_EQ(ui::Text(ui::FirstChild(section, "ZOOMLASTCUSTOM")), "2.345678");
    EXPECT_EQ(ui::Text(ui::FirstChild(section, "HIDE_STATUS_BAR")), "1");

    CProfileSettings to;
    // This section has no LAST_UPDATED_TIME, and firstLoadDate is expected to stay empty after it.
    // The same object then loads the full section, so values left by the first load must be
    // overwritten.
    ASSERT_TRUE(to.LoadProfileSettings(Profile("<PROFILESETTING/>")));  // the process's first load
    EXPECT_EQ(to.firstLoadDate, std::nullopt);
    ASSERT_TRUE(to.LoadProfileSettings(read));
    // A load fills both sets alike. They part only when `current` is edited afterwards, which is
    // what lets a locked save fall back on `loaded`.
    EXPECT_EQ(to.current, from.current);
    EXPECT_EQ(to.loaded, from.current);
    EXPECT_EQ(to.lastUpdatedTime, "01/02/2026 03:04:05 ");
    // The stored text is exact to the second and is read back as local time, so it yields the same
    // time_t that was written.
    EXPECT_EQ(to.profileDate, now);
    EXPECT_EQ((std::vector<int>{to.acceptSiteUpdates, to.acceptSiteUpdatesOverlay, to.acceptSiteUpdatesOtherSettings,
                                to.allowUserEditsOverlay, to.allowUserEditsOtherSettings}),
              (std::vector<int>{1, 1, 0, 1, 1}));

    // Written again, the section is replaced, not added.
    ASSERT_TRUE(to.WriteProfileSettings(read, nullptr, now));
    EXPECT_EQ(ui::ChildElements(ui::Root(read), "PROFILESETTING").size(), 1u);
}

// The three cases share one set of expected values, since unreadable text counts the same as a
// missing element: "fast" for WLSENSITIVITY gives 20, just as an empty section does. Only the
// language changes a result, with 1041 switching the patient age on.
TEST(ProfileSettings, MissingOrUnreadableValuesTakeTheirDefaults) {
    struct Case {
        const char* name;
        std::string section;
        int language;
    };
    const Case cases[] = {
        {"empty", "<PROFILESETTING/>", 1033},
        {"unreadable", "<PROFILESETTING><WLSENSITIVITY dt:dt=\"int\">fast</WLSENSITIVITY>"
                       "<STEREOANGLE dt:dt=\"float\">wide</STEREOANGLE><SKIP_EMPTY_LAYOUTS dt:dt=\"boolean\">maybe"
                       "</SKIP_EMPTY_LAYOUTS><HIDE_BOX dt:dt=\"boolean\">2</HIDE_BOX></PROFILESETTING>",
         1033},
        {"Japanese", "<PROFILESETTING/>", 1041},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CProfileSettings s;
        // The values before the first load, some of which a missing element does not restore.
        EXPECT_EQ(s.current.wlSensitivity, 50);
        EXPECT_EQ(s.current.stereoAngle, 0.0);
        EXPECT_EQ(s.current.stereoOffset, 3.178);
        EXPECT_EQ(s.current.zoomLastCustom, 1.0);
        // Set before the load to tell kept values from reset ones. hideBox stays true even where
        // the element holds "2", whereas propertiesPos loses "9,9" and returns to its default.
        s.current.hideBox = true;
        s.allowUserEditsOtherSettings = 1, s.acceptSiteUpdates = 1;
        s.current.propertiesPos = "9,9";
        ASSERT_TRUE(s.LoadProfileSettings(Profile(c.section), c.language));
        // Starts from a default-constructed set and overrides the fields where a load's fallback
        // differs from the constructor's value, for example wlSensitivity, 50 when constructed but
        // 20 after loading an empty section.
        ProfileValues expected;
        expected.nonPrimaryStudyText = "Non-Primary Study";
        expected.wlSensitivity = 20;
        expected.stereoAngle = 3.178;
        expected.stereoOffset = 0.0;
        expected.zoomLastCustom = 0.0;
        expected.hideBox = true;  // kept
        expected.showPatientAgeOnOverlay = c.language == 1041;
        EXPECT_EQ(s.current, expected);
        EXPECT_EQ(s.loaded, expected);
        // a profile older than fusion still shows the overlay: colour-map blend at half opacity
        EXPECT_EQ(s.current.fusionMethod, 2);
        EXPECT_EQ(s.current.fusionAlphaBlend, 0.5);
        EXPECT_EQ(s.current.fusionColorSaturation, 207.0);
        EXPECT_EQ(s.allowUserEditsOtherSettings, 1) << "the administrator's flags keep their values";
        EXPECT_EQ(s.acceptSiteUpdates, 1);
    }
}

TEST(ProfileSettings, AProfileWithoutTheSectionKeepsTheValuesAndGetsOneAtTheSave) {
    CProfileSettings s;
    s.current.wlSensitivity = 77;
    // Both a document without the section and an empty document make the load return false. It
    // must then leave the object alone: 77 stays and firstLoadDone is not set.
    EXPECT_FALSE(s.LoadProfileSettings(Profile()));
    EXPECT_FALSE(s.LoadProfileSettings({}));
    EXPECT_EQ(s.current.wlSensitivity, 77);
    EXPECT_FALSE(s.firstLoadDone);
    ui::XmlDocument doc = Profile();
    // With edits allowed the save takes 77 from `current`; locked, it would write `loaded`
    // instead.
    s.allowUserEditsOtherSettings = 1;
    ASSERT_TRUE(s.WriteProfileSettings(doc, nullptr, std::time(nullptr)));
    ui::XmlNode root = ui::Root(doc);
    EXPECT_EQ(Names(root), (std::vector<std::string>{"TOOLBARSETTINGS", "PROFILESETTING"})) << "appended to the root";
    EXPECT_EQ(ui::Text(ui::FirstChild(ui::FirstChild(root, "PROFILESETTING"), "WLSENSITIVITY")), "77");
}

TEST(ProfileSettings, LockedEditsWriteTheValuesAsLoadedAndLeaveTheUserPreferences) {
    // The stored preference has element 8192, which is 0x2000, and value 16. The lookups for "CT"
    // below read this entry.
    ui::XmlDocument doc = Profile(
        "<USERPREFERENCE><PREFTAG><TAGTYPE dt:dt=\"ui2\">1</TAGTYPE><TAGGROUP dt:dt=\"ui2\">4</TAGGROUP>"
        "<TAGELEMENT dt:dt=\"ui2\">8192</TAGELEMENT><TAGVALUE dt:dt=\"int\">16</TAGVALUE></PREFTAG></USERPREFERENCE>"
        "<PROFILESETTING><WLSENSITIVITY dt:dt=\"int\">30</WLSENSITIVITY>"
        "<ALLOW_USER_EDITS_OTHERSETTINGS dt:dt=\"boolean\">0</ALLOW_USER_EDITS_OTHERSETTINGS></PROFILESETTING>");
    CUserProfile prefs;
    prefs.SetDocument(doc);
    ASSERT_EQ(prefs.ReadUserPreferences(), 1);
    // Changes the value to 64 in `prefs` alone. The document must still say 16 after the locked
    // save, so 16 or 64 tells whether the save passed the preferences on.
    prefs.SetModalityIntPref("CT", 0x2000, 64);
    // The locked round has to run first because both rounds share `doc`. It leaves 30 and 16 in
    // place; the allowed round then overwrites them with 90 and 64, after which a locked round
    // would no longer find 30.
    for (const int allowed : {0, 1}) {
        SCOPED_TRACE(allowed);
        CProfileSettings s;
        ASSERT_TRUE(s.LoadProfileSettings(doc));
        // Must follow the load, which reads this flag from the section and would replace a value
        // set earlier.
        s.allowUserEditsOtherSettings = allowed;
        s.current.wlSensitivity = 90;
        ASSERT_TRUE(s.WriteProfileSettings(doc, &prefs, std::time(nullptr)));
        // Fresh objects read the result back, so the checks see what reached the document and not
        // what `s` or `prefs` still hold.
        CProfileSettings back;
        ASSERT_TRUE(back.LoadProfileSettings(doc));
        CUserProfile stored;
        stored.SetDocument(doc);
        ASSERT_EQ(stored.ReadUserPreferences(), 1);
        EXPECT_EQ(back.current.wlSensitivity, allowed ? 90 : 30);
        EXPECT_EQ(stored.GetModalityIntPref("CT", 0x2000, 0), allowed ? 64 : 16);
    }
}

}  // namespace
}  // namespace korvia::viewer::prefs
