/*
 * Checks the models behind the preference pages and the study filter without showing a dialog. The
 * page tests change a model or a stored setting and look at the value, message number or document
 * that comes out. The filter tests put a fake host behind the model: the model reads its record
 * from the host at Init, the checks and modes change the model's copy, and only an accepted OnOK
 * hands it back. Dates are passed in as a fixed day, so no result depends on the clock.
 */
#include <gtest/gtest.h>

#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/prefs/GeneralPages.h"
#include "korvia/viewer/prefs/Notice.h"
#include "korvia/viewer/prefs/StudyFilter.h"

namespace korvia::viewer::prefs {
namespace {

// A page that passes Validate, provided the folder exists. It counts as shown, since otherwise the
// disc folder would not be checked and the folder cases could not fail.
PreferencesModel ValidPage(const std::string& folder) {
    PreferencesModel p;
    p.cdFolder = folder;
    p.initialised = true;
    return p;
}

TEST(PreferencesPage, ValidationNamesTheFirstProblem) {
    korvia::test::TempRoot root;
    const std::string folder = root.path().string();
    struct Case {
        const char* name;
        std::function<void(PreferencesModel&)> change;
        unsigned text;
        // Left empty, it is found at the start of whatever the message says, so such a case checks
        // the number only.
        const char* says = "";  // part of the message
    } cases[] = {
        {"empty CD folder", [](PreferencesModel& p) { p.cdFolder.clear(); }, 5063, "The folder for disc images does not"},
        {"missing CD folder", [](PreferencesModel& p) { p.cdFolder = "/nowhere/cd"; }, 5063, "/nowhere/cd"},
        {"CD capacity not a number", [](PreferencesModel& p) { p.cdCapacity = "lots"; }, 868},
        {"CD capacity 701", [](PreferencesModel& p) { p.cdCapacity = "701"; }, 868},
        {"DVD capacity 0", [](PreferencesModel& p) { p.dvdCapacity = "0"; }, 869},
        {"no top-level name", [](PreferencesModel& p) { p.createTopLevelFolder = true, p.topLevelFolder = "  "; }, 880},
        {"the disc's own folder", [](PreferencesModel& p) { p.createTopLevelFolder = true, p.topLevelFolder = "dicomdir"; }, 870},
        {"a colon", [](PreferencesModel& p) { p.createTopLevelFolder = true, p.topLevelFolder = "a:b"; }, 871},
        {"dot dot", [](PreferencesModel& p) { p.createTopLevelFolder = true, p.topLevelFolder = ".."; }, 871},
        {"missing structures folder", [](PreferencesModel& p) { p.hasFolderStructuresValue = true, p.folderStructuresDir = "/nowhere/x"; }, 5063, "/nowhere/x"},
    };
    // Each case starts from a fresh valid page and spoils one thing, so the problem reported can
    // only be that one.
    for (const Case& c : cases) {
        PreferencesModel p = ValidPage(folder);
        c.change(p);
        std::optional<PreferencesModel::Problem> problem = p.Validate();
        ASSERT_TRUE(problem) << c.name;
        EXPECT_EQ(problem->text, c.text) << c.name;
        EXPECT_NE(problem->message.find(c.says), std::string::npos) << c.name << ": " << problem->message;
    }
    PreferencesModel p = ValidPage(folder);
    p.createTopLevelFolder = true;
    p.topLevelFolder = "  Reports  ";
    EXPECT_FALSE(p.Validate());
    // Validate changes the model too: the blanks around the name are gone afterwards. That is also
    // why a name of blanks alone counts as no name in the table above.
    EXPECT_EQ(p.topLevelFolder, "Reports");
    p.cdFolder.clear();
    p.initialised = false;  // the folder is checked only once the page was shown
    EXPECT_FALSE(p.Validate());
}

// Percent and megabytes are converted by way of the disk size: 10 percent of 100000 MB is 10000
// MB.
TEST(PreferencesPage, ThresholdConvertsBetweenPercentAndMegabytes) {
    PreferencesModel p;
    p.diskSizeMB = 100000;
    p.unit = kUnitPercent;
    p.threshold = 10;
    p.ConvertThreshold(kUnitMB);
    EXPECT_EQ(p.threshold, 10000);
    p.threshold = 2;
    p.ConvertThreshold(kUnitPercent);
    // 2 MB of 100000 is 0.002 percent, which comes out as 0 in whole numbers.
    EXPECT_EQ(p.threshold, 0);
    EXPECT_EQ(p.ThresholdRange(), (std::pair<long long, long long>{0, 100}));
    p.ConvertThreshold(kUnitMB);
    // 0 percent would be 0 MB, and the lower limit lifts it to 5. Going to percent and back
    // therefore does not return the 2 it began with.
    EXPECT_EQ(p.threshold, 5);  // never below 5 MB
}

TEST(PreferencesPage, ThumbnailSectionRoundTripsAndDefaultsWhenMissing) {
    // A root without any section, which has to read as the defaults and not as an error.
    ui::XmlDocument doc = ui::ParseXml(std::string("<PREFERENCES xmlns:dt=\"") + ui::kDataTypesNamespace + "\"/>");
    EXPECT_EQ(GetThumbnailPanelSettingsFromProfile(doc), ThumbnailSettings{});
    ThumbnailSettings s;
    s.rowsXCols = false;
    s.maxRows = true;
    s.maxRowsText = "3";
    s.shortMenu = true;
    SaveThumbnailPanelSettingToProfile(doc, s);
    // Goes through the text and a new parse, so the settings must survive being written out, not
    // just sit in the same nodes.
    EXPECT_EQ(GetThumbnailPanelSettingsFromProfile(ui::ParseXml(ui::XmlText(doc))), s);
    // The rows are fixed at 3 and the columns follow from the count: 7 images need 3 columns, 2
    // images need 1 and still get 3 rows.
    EXPECT_EQ(ThumbnailGrid(s, 7), (Grid{3, 3}));
    EXPECT_EQ(ThumbnailGrid(s, 2), (Grid{3, 1}));
    // no KEYIMG yet: key images are saved at close, not appended
    EXPECT_TRUE(GetKeyImageSettingsFromProfile(doc).saveOnClose);
    EXPECT_FALSE(GetKeyImageSettingsFromProfile(doc).append);
    SaveKeyImageSettingToProfile(doc, {true, false});
    KeyImageSettings k = GetKeyImageSettingsFromProfile(doc);
    EXPECT_TRUE(k.append);
    EXPECT_FALSE(k.saveOnClose);
    // No document at all is an error, unlike a document without the section.
    EXPECT_THROW(GetKeyImageSettingsFromProfile({}), KorviaException);
    EXPECT_THROW(SaveThumbnailPanelSettingToProfile({}, s), KorviaException);
}

TEST(SmallPages, SlowCountingIsOnOnlyForANonZeroNumber) {
    // Made before the first read, which expects that nothing is stored yet.
    korvia::test::TempRoot root;
    EXPECT_FALSE(ReadSlowImageCounting());
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    // A text "1" does not count as on; the value has to be stored as a number, as the write below
    // does.
    key->SetString("Use Slow Image Counting Method", "1");
    EXPECT_FALSE(ReadSlowImageCounting());
    WriteSlowImageCounting(true);
    EXPECT_TRUE(ReadSlowImageCounting());
    VolumeSettings v;
    EXPECT_EQ(v, (VolumeSettings{3.0, 20, 80, true, false, 3.178, 0}));
    v.rangeTo = 50;
    v.rangeFrom = 90;
    v.OnChangeRangeFrom();
    // The start was moved past the end, 90 against 50, and is pulled back to one below it; the end
    // stays.
    EXPECT_EQ(v.rangeFrom, 49);
    EXPECT_TRUE(SetSensitivityText("250"));
    EXPECT_EQ(WindowLevelSensitivity(), 250);
    EXPECT_FALSE(SetSensitivityText("0"));
    EXPECT_FALSE(SetSensitivityText("1001"));
    // The refused 0 and 1001 left the accepted 250 in place.
    EXPECT_EQ(WindowLevelSensitivity(), 250);
}

// ---- the study filter

class FakeFilterHost : public StudyFilterHost {
public:
    int GetCurrentTab() const override { return tab; }
    // With the default of -1 no tab matches, so each tab can be filtered until a test names one
    // that cannot.
    bool TabHasFilter(int t) const override { return t != unfilteredTab; }
    // The tab is the index into the four records, so a test may only use tabs 0 to 3.
    FilterRecord GetRecord(int t) const override { return records[static_cast<std::size_t>(t)]; }
    void SetRecord(int t, const FilterRecord& r) override { records[static_cast<std::size_t>(t)] = r; }
    bool AllowsSeveralModalities() const override { return several; }
    // Only counts. The record itself arrives through SetRecord, so a test can check both apart.
    void ApplyFilter(int, const FilterRecord&) override { ++applied; }
    int tab = 0, unfilteredTab = -1, applied = 0;
    bool several = true;
    std::array<FilterRecord, 4> records{};
};

TEST(StudyFilter, SingleModalitySourceKeepsOnlyTheLastChoice) {
    FakeFilterHost host;
    // Set before the model is made, so it holds from Init on.
    host.several = false;
    StudyFilterModel m(host);
    m.Init(Day{2026, 3, 10});
    m.OnModalityCheck(1, true);  // CT
    m.OnModalityCheck(5, true);  // MR
    // Checking the second modality took the first one out. One of several is left on, which shows
    // as indeterminate, and checking all is not offered for such a source.
    EXPECT_EQ(m.record.modalities[1], 0);
    EXPECT_EQ(m.record.modalities[5], 1);
    EXPECT_EQ(m.allState, kIndeterminate);
    EXPECT_FALSE(m.allEnabled);
}

TEST(StudyFilter, AllModalitiesCheckFollowsTheFourteen) {
    FakeFilterHost host;
    StudyFilterModel m(host);
    m.Init(Day{2026, 3, 10});
    // The last of the fourteen checks turns the state to checked; taking one away makes it
    // indeterminate again.
    for (int i = 0; i < 14; ++i) m.OnModalityCheck(i, true);
    EXPECT_EQ(m.allState, kChecked);
    m.OnModalityCheck(3, false);
    EXPECT_EQ(m.allState, kIndeterminate);
    m.OnAllCheck(kIndeterminate);  // counts as off
    // A click on an indeterminate box clears each modality instead of filling up the missing ones.
    EXPECT_EQ(m.allState, kUnchecked);
    EXPECT_EQ(m.record.modalities[0], 0);
}

// Today is 10 March. Each refused range below breaks one rule: a start on the 11th gives 865, an
// end on the 12th gives 864, and a start on the 9th with an end on the 1st gives 164.
TEST(StudyFilter, RangeChecksAndCancelChangesNothing) {
    FakeFilterHost host;
    host.tab = 2;  // any tab that can be filtered, the third one too
    StudyFilterModel m(host);
    Day today{2026, 3, 10};
    m.Init(today);
    EXPECT_TRUE(m.filterEnabled);
    m.OnDateCheck(true);
    m.OnMode(3);
    // Mode 3 is the one with dates of its own, so its two fields can be edited.
    EXPECT_TRUE(m.rangeEnabled);
    m.record.from = ToFilterDate(AddDays(today, 1));
    EXPECT_EQ(m.OnOK(today), 865u);
    // The start is put right first, so that the next refusal comes from the end.
    m.record.from = ToFilterDate(today);
    m.record.to = ToFilterDate(AddDays(today, 2));
    EXPECT_EQ(m.OnOK(today), 864u);
    m.record.from = ToFilterDate(Day{2026, 3, 9});
    m.record.to = ToFilterDate(Day{2026, 3, 1});
    EXPECT_EQ(m.OnOK(today), 164u);
    EXPECT_EQ(host.applied, 0);
    // The model works on its own copy: after three refusals the host's record is still as it was,
    // which is what Cancel relies on.
    EXPECT_EQ(host.records[2].dateOn, 0);  // nothing reached the record yet
    m.record.to = ToFilterDate(today);
    EXPECT_FALSE(m.OnOK(today));
    EXPECT_EQ(host.applied, 1);
    EXPECT_EQ(ToDay(host.records[2].from), (Day{2026, 3, 9}));
    // Last week: seven days back.
    m.OnMode(2);
    // 10 March less seven days is 3 March, and the fields are closed again, since this mode sets
    // the dates itself.
    EXPECT_EQ(ToDay(m.record.from), (Day{2026, 3, 3}));
    EXPECT_FALSE(m.rangeEnabled);
}

TEST(StudyFilter, TabWithoutFilterDisablesTheDialog) {
    FakeFilterHost host;
    host.tab = 1;
    host.unfilteredTab = 1;
    StudyFilterModel m(host);
    m.Init(Day{2026, 3, 10});
    // Init finds that the current tab has no filter and turns the dialog's controls off.
    EXPECT_FALSE(m.filterEnabled);
    EXPECT_FALSE(m.allEnabled);
    EXPECT_EQ(ToDay(ToFilterDate(Day{1999, 12, 31})), (Day{1999, 12, 31}));
    // The days are counted from 30 December 1899, which puts 1 January 1970 at 25569.
    EXPECT_EQ(ToFilterDate(Day{1970, 1, 1}).days, 25569.0);
}

}  // namespace
}  // namespace korvia::viewer::prefs
