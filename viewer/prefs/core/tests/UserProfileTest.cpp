#include "korvia/viewer/prefs/UserProfile.h"

#include <gtest/gtest.h>

#include "RecordingNotice.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"

namespace korvia::viewer::prefs {
namespace {

ui::XmlDocument EmptyProfile() {
    return ui::ParseXml(std::string("<PREFERENCES xmlns:dt=\"") + ui::kDataTypesNamespace + "\"><TOOLBARSETTINGS/></PREFERENCES>");
}

// Writes the profile into a document and reads it back into a fresh profile.
void RoundTrip(CUserProfile& from, CUserProfile& to) {
    ui::XmlDocument doc = EmptyProfile();
    from.SetDocument(doc);
    ASSERT_EQ(from.ToXML(), 1);
    // Through text, as the file would carry it.
    to.SetDocument(ui::ParseXml(ui::XmlText(doc)));
    ASSERT_EQ(to.ReadUserPreferences(), 1);
}

TEST(UserProfile, ValuesOfEveryKindSurviveTheDocument) {
    CUserProfile a, b;
    a.SetIntPref(0x1003, 1, -7);
    a.SetStringPref(0x1002, 2, "A&B <tab> \"q\"");
    a.SetStringPref(0x1005, 1, "   ");
    WindowPlacement minimised{44, 2, 2, 1, 2, 3, 4, 10, 20, 30, 40};
    a.SetWindowPlacementPref(0x1001, 1, minimised);
    WindowPlacement maximised = minimised;
    maximised.showCmd = kShowMaximized;
    a.SetWindowPlacementPref(0x1004, 1, maximised);
    RoundTrip(a, b);
    EXPECT_EQ(b.GetIntPref(0x1003, 1, 0), -7);
    EXPECT_EQ(b.GetStringPref(0x1002, 2, ""), "A&B <tab> \"q\"");
    EXPECT_EQ(b.GetStringPref(0x1005, 1, "x"), "   ");
    WindowPlacement read;
    ASSERT_TRUE(b.GetWindowPlacementPref(0x1001, 1, read));
    WindowPlacement expected = minimised;
    expected.showCmd = kShowNormal;  // a minimised window is stored as normal
    EXPECT_EQ(read, expected);
    ASSERT_TRUE(b.GetWindowPlacementPref(0x1004, 1, read));
    EXPECT_EQ(read.showCmd, kShowMaximized);
}

TEST(UserProfile, SectionIsWrittenInKeyOrderWithDataTypes) {
    CUserProfile p;
    p.SetIntPref(0x1003, 2, 5);
    p.SetIntPref(4, 0x2000, 32);
    std::string text = p.SectionText();
    EXPECT_LT(text.find("<TAGGROUP dt:dt=\"ui2\">4</TAGGROUP>"), text.find("<TAGGROUP dt:dt=\"ui2\">4099</TAGGROUP>"));
    EXPECT_NE(text.find("<TAGVALUE dt:dt=\"int\">32</TAGVALUE>"), std::string::npos);
    EXPECT_NE(text.find(std::string("xmlns:dt=\"") + ui::kDataTypesNamespace), std::string::npos);
}

TEST(UserProfile, EmptyProfileLeavesTheSectionAsItWas) {
    ui::XmlDocument doc = ui::ParseXml("<PREFERENCES><USERPREFERENCE><KEEP/></USERPREFERENCE></PREFERENCES>");
    CUserProfile p;
    p.SetDocument(doc);
    EXPECT_EQ(p.ToXML(), 0);
    EXPECT_NE(ui::FirstChild(ui::FirstChild(ui::Root(doc), "USERPREFERENCE"), "KEEP"), nullptr);
}

TEST(UserProfile, ReaderSkipsUnknownTypesAndTextsWithoutValue) {
    CUserProfile p;
    p.SetDocument(ui::ParseXml(
        "<PREFERENCES xmlns:dt='urn:korvia:datatypes'><USERPREFERENCE>"
        "<PREFTAG><TAGTYPE dt:dt='ui2'>5</TAGTYPE><TAGGROUP dt:dt='ui2'>1</TAGGROUP><TAGELEMENT dt:dt='ui2'>1</TAGELEMENT></PREFTAG>"
        "<PREFTAG><TAGTYPE dt:dt='ui2'>2</TAGTYPE><TAGGROUP dt:dt='ui2'>1</TAGGROUP><TAGELEMENT dt:dt='ui2'>2</TAGELEMENT></PREFTAG>"
        "<X><TAGTYPE dt:dt='ui2'>1</TAGTYPE><TAGGROUP dt:dt='ui2'>1</TAGGROUP><TAGELEMENT dt:dt='ui2'>3</TAGELEMENT>"
        "<TAGVALUE dt:dt='int'>9</TAGVALUE></X>"
        "</USERPREFERENCE></PREFERENCES>"));
    ASSERT_EQ(p.ReadUserPreferences(), 1);
    EXPECT_EQ(p.Count(), 1u);
    EXPECT_EQ(p.GetIntPref(1, 3, 0), 9);
}

TEST(UserProfile, MissingSectionIsReportedAndEmptiesTheProfile) {
    test::RecordingNotice notice;
    CUserProfile p({}, &notice);
    p.SetIntPref(1, 1, 1);
    p.SetDocument(ui::ParseXml("<PREFERENCES/>"));
    EXPECT_EQ(p.ReadUserPreferences(), 0);
    EXPECT_EQ(p.Count(), 0u);
    ASSERT_EQ(notice.messages.size(), 1u);
    EXPECT_EQ(notice.messages[0].rfind("Error|The configuration XML file may be incorrect.", 0), 0u);
}

TEST(UserProfile, ModalityCodesFindTheirGroups) {
    CUserProfile p;
    EXPECT_EQ(p.GetModalityIntPref(" CT ", 0x2000, 16), 16);
    EXPECT_NE(p.FindPref(PrefKey(4, 0x2000)), nullptr);
    EXPECT_EQ(p.GetModalityIntPref("RTIMAGE", 0x4001, 5), 5);
    EXPECT_EQ(p.GetModalityIntPref("RT", 0x4001, 8), 5);  // the same key 43 × 65536 + 0x4001
    EXPECT_NE(p.FindPref(PrefKey(43, 0x4001)), nullptr);
    EXPECT_EQ(ModalityGroup("SM"), 23);
    // An unknown code gives the default and stores nothing; a set through a padded code neither.
    std::size_t before = p.Count();
    EXPECT_EQ(p.GetModalityIntPref("XY", 0x2000, 7), 7);
    EXPECT_EQ(p.SetModalityIntPref(" CT ", 0x2001, 1), nullptr);
    EXPECT_EQ(p.Count(), before);
    // The first read fixes the value.
    EXPECT_EQ(p.GetIntPref(0x1003, 1, 7), 7);
    EXPECT_EQ(p.GetIntPref(0x1003, 1, 9), 7);
    WindowPlacement w;
    EXPECT_FALSE(p.GetWindowPlacementPref(0x1001, 1, w));
    EXPECT_EQ(p.FindPref(PrefKey(0x1001, 1)), nullptr);
}

TEST(UserProfile, CopyFromTakesValuesAndDocument) {
    CUserProfile user, editing;
    user.SetDocument(EmptyProfile());
    user.SetModalityIntPref("MR", 0x4007, 1);
    editing.SetIntPref(9, 9, 9);
    editing.CopyFrom(user);
    EXPECT_EQ(editing.Count(), 1u);
    EXPECT_EQ(editing.Document(), user.Document());
    editing.SetModalityIntPref("MR", 0x4007, 0);
    EXPECT_EQ(user.GetModalityIntPref("MR", 0x4007, 5), 1);  // a copy, not shared values
}

// ---- the legacy import

std::string Record(std::uint16_t type, std::uint16_t group, std::uint16_t element, const std::string& value,
                   std::uint32_t size) {
    std::string r;
    auto put = [&r](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) r += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(type, 2), put(group, 2), put(element, 2), put(size, 4), put(0, 2);
    return r + value;
}
std::string Int32(std::int32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

class LegacyImport : public ::testing::Test {
protected:
    void Store(const std::string& bytes) {
        auto key = platform::RegistryKey::Create(platform::Hive::CurrentUser, "Software\\Korvia Medical\\Korvia\\Settings");
        ASSERT_TRUE(key);
        ASSERT_FALSE(key->SetBinary("User Profile", bytes));
    }
    bool ValueLeft() const {
        auto key = platform::RegistryKey::Open(platform::Hive::CurrentUser, "Software\\Korvia Medical\\Korvia\\Settings");
        return key && key->Get("User Profile").has_value();
    }
    korvia::test::TempRoot root_;
    CUserProfile profile_{"Software\\Korvia Medical\\Korvia\\Settings"};
};

TEST_F(LegacyImport, RecordsBecomePreferencesAndTheValueGoes) {
    std::string text("Ann\0", 4);
    Store(Record(1, 4, 0x4006, Int32(32773), 4) + Record(2, 0x1002, 2, text, 4) + Record(1, 4, 0x2000, Int32(64), 4));
    EXPECT_EQ(profile_.ImportLegacyProfile(), 1);
    EXPECT_EQ(profile_.GetIntPref(4, 0x4006, 0), 8773);  // the old offset of this element comes off
    EXPECT_EQ(profile_.GetStringPref(0x1002, 2, ""), "Ann");
    EXPECT_EQ(profile_.GetIntPref(4, 0x2000, 0), 64);
    EXPECT_FALSE(ValueLeft());
}

TEST_F(LegacyImport, MalformedRecordsAreRefusedWithoutReadingPastThem) {
    // A short whole number and a text without its zero are skipped; a record longer than the
    // value that is left ends the import.
    Store(Record(1, 4, 1, "\x01\x02", 2) + Record(2, 4, 2, "abc", 3) + Record(1, 4, 3, Int32(5), 4) +
          Record(1, 4, 4, Int32(6), 400));
    EXPECT_EQ(profile_.ImportLegacyProfile(), 1);
    EXPECT_EQ(profile_.Count(), 1u);
    EXPECT_EQ(profile_.GetIntPref(4, 3, 0), 5);
}

TEST_F(LegacyImport, TheStoredBytesAreHandedOverOnce) {
    std::string data = "kept";
    EXPECT_FALSE(profile_.TakeRegistryProfile(data)) << "no key yet";
    EXPECT_EQ(data, "kept");
    const std::string bytes("\x01\x00\xFF profile", 11);
    Store(bytes);
    ASSERT_TRUE(profile_.TakeRegistryProfile(data));
    EXPECT_EQ(data, bytes);
    EXPECT_FALSE(ValueLeft());
    EXPECT_FALSE(profile_.TakeRegistryProfile(data)) << "a second hand-over";
}

TEST_F(LegacyImport, NoValueImportsNothing) {
    profile_.SetIntPref(1, 1, 1);
    EXPECT_EQ(profile_.ImportLegacyProfile(), 0);
    EXPECT_EQ(profile_.Count(), 1u);
    CUserProfile editing;  // no legacy key: an empty import
    editing.SetIntPref(1, 1, 1);
    EXPECT_EQ(editing.ImportLegacyProfile(), 1);
    EXPECT_EQ(editing.Count(), 0u);
}

}  // namespace
}  // namespace korvia::viewer::prefs
