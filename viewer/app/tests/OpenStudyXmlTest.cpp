// The list open methods' XML and choices: outside lists read safely and checked against their
// schema, the key and layout choices, the date order and the log copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/app/OpenStudyXml.h"

namespace korvia::viewer::app {
namespace {

// Feeds short XML texts through parsing, schema check and reading, then tests the key, layout,
// date and logging helpers on plain values. A refused list surfaces as an OpenStudyError, whose
// text id and detail the tests compare. The root tag here is left unclosed on purpose: each case
// appends its own attributes and then either "/>" or a body with the closing tag.
const std::string kOpen = "<hp:AutomationOpenStudyInfo xmlns:hp=\"urn:schemas-quenwickkorvia-com:hanging-protocol\"";

// Runs both steps, so an error thrown while building or while reading is caught alike. A list that
// is accepted gives id 0 and a detail without the "Ctx --> " prefix, which fails the caller's
// checks.
OpenStudyError Failure(const std::string& text) {
    try {
        ReadOpenStudyInfo(BuildXmlFromString(text, OpenStudyInfoSchemaPath(), kTextStudyInfoInvalid, "Ctx"), "Ctx");
    } catch (const OpenStudyError& e) {
        return e;
    }
    return {0, "no failure"};
}

TEST(OpenStudyXml, AListIsReadStudyByStudyWithItsSourcesInOrder) {
    test::TempRoot root;
    const OpenStudyInfo info = ReadOpenStudyInfo(
        BuildXmlFromString(kOpen + " PatientID=\"P1\"><hp:AutomationStudy AccessionNumber=\"A1\">"
                                   "<hp:AutomationImageSource GUID=\"{one}\"/><hp:AutomationImageSource GUID=\"{two}\"/>"
                                   "</hp:AutomationStudy><hp:AutomationStudy StudyUID=\"1.2.3\">"
                                   "<hp:AutomationImageSource GUID=\"{two}\"/></hp:AutomationStudy>"
                                   "</hp:AutomationOpenStudyInfo>",
                           OpenStudyInfoSchemaPath(), kTextStudyInfoInvalid, "Ctx"),
        "Ctx");
    EXPECT_EQ(info.patientID, "P1");
    ASSERT_EQ(info.studies.size(), 2u);
    EXPECT_EQ(info.studies[0].accessionNumber, "A1");
    // An attribute left out reads as an empty string and is no error.
    EXPECT_EQ(info.studies[0].studyUID, "");
    // Sources keep their document order within a study, and the second study may name {two} again.
    EXPECT_EQ(info.studies[0].sources, (std::vector<std::string>{"{one}", "{two}"}));
    EXPECT_EQ(info.studies[1].studyUID, "1.2.3");
}

TEST(OpenStudyXml, ListsThatAreNotXmlBreakTheSchemaOrDeclareEntitiesAreRefusedWithTheReason) {
    test::TempRoot root;
    struct Case {
        std::string text;
        unsigned textId;
        const char* reason;  // part of the detail
    };
    // The first text is not well formed, the next two lack a child element that the detail must
    // name, and the last has a foreign root. The two with entities carry a study and a source, so
    // that the declaration is what gets them refused; one entity points to a file, the other is
    // plain text.
    const Case cases[] = {
        {"<unclosed", kTextStudyInfoInvalid, "Ctx --> "},
        {kOpen + "/>", kTextStudyInfoInvalid, "AutomationStudy"},
        {kOpen + "><hp:AutomationStudy/></hp:AutomationOpenStudyInfo>", kTextStudyInfoInvalid, "AutomationImageSource"},
        {"<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + kOpen + " PatientID=\"&e;\"><hp:AutomationStudy>"
             "<hp:AutomationImageSource GUID=\"g\"/></hp:AutomationStudy></hp:AutomationOpenStudyInfo>",
         kTextStudyInfoInvalid, "Ctx --> "},
        {"<!DOCTYPE x [<!ENTITY e \"P1\">]>" + kOpen + " PatientID=\"&e;\"><hp:AutomationStudy>"
             "<hp:AutomationImageSource GUID=\"g\"/></hp:AutomationStudy></hp:AutomationOpenStudyInfo>",
         kTextStudyInfoInvalid, "document type declaration"},
        {"<Other/>", kTextStudyInfoInvalid, "Other"},
    };
    for (const Case& c : cases) {
        const OpenStudyError e = Failure(c.text);
        EXPECT_EQ(e.textId, c.textId) << c.text << ": " << e.detail;
        EXPECT_NE(e.detail.find(c.reason), std::string::npos) << c.text << ": " << e.detail;
        // Searching backwards from position 0 can match only at the start, so this demands the
        // caller's context as a prefix.
        EXPECT_EQ(e.detail.rfind("Ctx --> ", 0), 0u) << e.detail;
    }
    // Without its schema no list is taken.
    try {
        // A schema that cannot be loaded is reported under kTextOpenFailed, not under the id
        // passed in for a bad list, so the two causes stay distinguishable.
        BuildXmlFromString(kOpen + "/>", "/nonexistent/HP-AutomationOpenStudyInfo.xsd", kTextStudyInfoInvalid, "Ctx");
        ADD_FAILURE() << "accepted without a schema";
    } catch (const OpenStudyError& e) {
        EXPECT_EQ(e.textId, kTextOpenFailed);
    }
}

TEST(OpenStudyXml, KeysLayoutAndDateOrder) {
    // The study UID counts only when neither of the other keys is given.
    EXPECT_EQ(ChooseStudyKeys("X", "", "1.2")->studyUID, "");
    EXPECT_EQ(ChooseStudyKeys("", "A1", "1.2")->accessionNumber, "A1");
    EXPECT_EQ(ChooseStudyKeys("", "", "1.2")->studyUID, "1.2");
    // With all three keys empty there is no choice to return, so the result must be tested before
    // it is dereferenced.
    EXPECT_FALSE(ChooseStudyKeys("", "", ""));

    // The numbers are series rows and columns, then image rows and columns. Negative ones become
    // 0: -1, 2, 3, -4 gives 0, 2, 3, 0.
    const StudyOpenLayout grid = ListLayout(false, -1, 2, 3, -4);
    EXPECT_EQ(grid.seriesRows, 0);
    EXPECT_EQ(grid.seriesColumns, 2);
    EXPECT_EQ(grid.imageRows, 3);
    EXPECT_EQ(grid.imageColumns, 0);
    EXPECT_FALSE(ListLayout(true, 2, 2, 2, 2).Given()) << "hanging protocols lay the window out";

    // The later date wins before any time is looked at, so a missing time on 1 June still beats
    // 23:59:59 on 10 May.
    EXPECT_TRUE(StudyComesFirst("20240601", "", "20240510", "235959"));
    // On equal dates the later time goes first.
    EXPECT_TRUE(StudyComesFirst("20240601", "120000", "20240601", "090000"));
    // "2024" is not a full date and counts as none.
    EXPECT_TRUE(StudyComesFirst("20240101", "", "2024", "")) << "an undated study goes last";
    EXPECT_FALSE(StudyComesFirst("", "", "20240101", ""));
    // Two undated studies compare false, as a sort's comparison must for equals.
    EXPECT_FALSE(StudyComesFirst("", "", "", ""));
}

TEST(OpenStudyXml, TheLogCopyIsWrittenOnlyWhenAskedAndIntoAFolderThatExists) {
    test::TempRoot root;
    const XmlDocPtr doc = ParseOutsideXml("<list/>", kTextStudyInfoInvalid, "Ctx");
    // This call has to come before the key is created below, because it checks the default.
    EXPECT_EQ(LogXml(doc, kOpenStudyInfoLogFile), XmlLogResult::Off) << "logging is off when missing";
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    ASSERT_TRUE(key);
    key->SetDword("Hanging Protocol XML Logging", 1);
    const std::filesystem::path folder = root.path() / "hplogs";
    key->SetString("Log Dir", folder.string());
    std::string told;
    // The optional third argument receives the configured folder, so a caller can name the one
    // that is missing.
    EXPECT_EQ(LogXml(doc, kOpenStudyInfoLogFile, &told), XmlLogResult::MissingFolder);
    EXPECT_EQ(told, folder.string());
    EXPECT_FALSE(std::filesystem::exists(folder)) << "no folder is made";
    // Only the folder changes between the two calls, so its existence alone turns MissingFolder
    // into Written.
    std::filesystem::create_directories(folder);
    EXPECT_EQ(LogXml(doc, kOpenStudyInfoLogFile), XmlLogResult::Written);
    std::ifstream in(folder / kOpenStudyInfoLogFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A search, not an equality check, leaves room for an XML declaration or line breaks around
    // the element.
    EXPECT_NE(text.find("<list/>"), std::string::npos);
}

}  // namespace
}  // namespace korvia::viewer::app
