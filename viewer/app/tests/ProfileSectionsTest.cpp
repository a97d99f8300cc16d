// The profile's protected sections and site updates over a small profile: what survives a save
// by the lock flags, and what the site's profile replaces at login.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "korvia/viewer/app/ProfileSections.h"

namespace korvia::viewer::app {
namespace {

// Builds small profiles as text in which a word such as login, edited, user or site tells where
// each section came from. The save and site tests parse one, let CLoginProfile remember it, then
// call RestoreLockedSections or ApplySiteProfile and read the sections back through Child.
// Remember has to come before the document is changed, as the same document is then rewritten in
// place. The remaining tests check the date rule, the reading of flags and overlay text, and the
// shipped profile.
std::string Profile(const char* overlay, const char* bar, const char* append, const char* extra = "") {
    return std::string("<TOOLBARS xmlns:dt=\"urn:korvia:datatypes\"><BAR>") + bar + "</BAR><KORVIAOVERLAY><LAYOUT>" +
           overlay + "</LAYOUT></KORVIAOVERLAY><KEYIMG><KEYIMGAPPEND dt:dt=\"boolean\">" + append +
           "</KEYIMGAPPEND><KEYIMGSAVE dt:dt=\"boolean\">1</KEYIMGSAVE></KEYIMG>" + extra + "</TOOLBARS>";
}

// With a null leaf the section's own text is read. A missing node gives "(none)", which keeps it
// apart from a section that is there but empty.
std::string Child(const ui::XmlDocument& doc, const char* name, const char* leaf) {
    ui::XmlNode node = ui::FirstChild(ui::Root(doc), name);
    if (node && leaf) node = ui::FirstChild(node, leaf);
    return node ? ui::Text(node) : "(none)";
}

ProfileLockFlags Allow(long other, long overlay) {
    ProfileLockFlags f;
    f.present = true;
    f.allowOther = other;
    f.allowOverlay = overlay;
    return f;
}

TEST(ProfileSections, ASaveKeepsOnlyTheEditsTheLockFlagsAllow) {
    struct Case {
        // The first flag governs both the bar and the append setting, the second the overlay
        // alone. With {0, 1} the bar returns to "login" and append to 1, while the overlay stays
        // "edited".
        long other, overlay;
        const char *bar, *overlayText, *append;
    };
    // At login: bar "login", overlay "login", append 1; the user then changed all three.
    const Case cases[] = {
        {0, 0, "login", "login", "1"},
        {0, 1, "login", "edited", "1"},
        {1, 0, "edited", "login", "0"},
        {1, 1, "edited", "edited", "0"},
        {2, 0, "edited", "edited", "0"},  // other values change nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "other " << c.other << " overlay " << c.overlay);
        ui::XmlDocument doc = ui::ParseXml(Profile("login", "login", "1"));
        CLoginProfile login;
        login.Remember(doc);
        // Must succeed, or the document would still hold the login values and the locked cases
        // would pass without any restore.
        ASSERT_TRUE(ReloadFromText(doc, Profile("edited", "edited", "0")));
        // A second handle to the same document, to show that the restore changes its content and
        // does not put a new document in its place.
        ui::XmlDocument same = doc;
        login.RestoreLockedSections(doc, Allow(c.other, c.overlay));
        EXPECT_EQ(same.get(), doc.get()) << "the one document everybody holds";
        EXPECT_EQ(Child(doc, "BAR", nullptr), c.bar);
        EXPECT_EQ(Child(doc, "KORVIAOVERLAY", "LAYOUT"), c.overlayText);
        EXPECT_EQ(Child(doc, "KEYIMG", "KEYIMGAPPEND"), c.append);
    }
}

TEST(ProfileSections, TheRestoreWithoutSnapshotOrOverlayLeavesTheDocumentAndAddsAMissingKeyImageSection) {
    ui::XmlDocument doc = ui::ParseXml(Profile("edited", "edited", "0"));
    CLoginProfile none;
    // Both flags lock here, so it is the absent snapshot alone that keeps the edit.
    none.RestoreLockedSections(doc, Allow(0, 0));
    EXPECT_EQ(Child(doc, "BAR", nullptr), "edited") << "no login yet";

    CLoginProfile login;
    login.Remember(ui::ParseXml("<TOOLBARS><BAR>login</BAR></TOOLBARS>"));
    ui::XmlDocument noOverlay = ui::ParseXml("<TOOLBARS><BAR>edited</BAR></TOOLBARS>");
    // The bar is locked and the overlay is the user's to keep, but the document has no overlay to
    // carry over. The whole restore is then given up, and the locked bar keeps its edit as well.
    login.RestoreLockedSections(noOverlay, Allow(0, 1));
    EXPECT_EQ(Child(noOverlay, "BAR", nullptr), "edited") << "without a current overlay nothing is reloaded";

    // With both locked nothing has to be carried over from the current document, so the same call
    // now goes through and the bar comes back from the snapshot.
    login.RestoreLockedSections(noOverlay, Allow(0, 0));
    EXPECT_EQ(Child(noOverlay, "BAR", nullptr), "login");
    EXPECT_EQ(Child(noOverlay, "KEYIMG", "KEYIMGSAVE"), "1") << "a profile without KEYIMG gains one, saving at close";
    EXPECT_EQ(Child(noOverlay, "KEYIMG", "KEYIMGAPPEND"), "0");
}

TEST(ProfileSections, SiteUpdatesReplaceWhatTheAcceptFlagsSay) {
    struct Case {
        long overlay, other;
        bool newer;
        const char* site;
        // Tells whether the site's profile could be used, not whether anything changed: with both
        // flags 0, or a site profile that is not newer, the result is true and the user's values
        // stay.
        bool result;
        const char *bar, *overlayText;
    };
    // Kept in a named string for the whole test, since the cases point into it through c_str().
    const std::string site = Profile("site", "site", "1");
    const Case cases[] = {
        {1, 1, true, site.c_str(), true, "site", "site"},
        {1, 0, true, site.c_str(), true, "user", "site"},
        {0, 1, true, site.c_str(), true, "site", "user"},
        {0, 0, true, site.c_str(), true, "user", "user"},
        {1, 1, false, site.c_str(), true, "user", "user"},   // the site's is not newer
        {1, 1, true, "", false, "user", "user"},             // unreachable or empty
        {1, 1, true, "<TOOLBARS", false, "user", "user"},    // unreadable
        {1, 0, true, "<TOOLBARS/>", false, "user", "user"},  // no overlay in it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.overlay << c.other << c.newer << " " << c.site);
        ui::XmlDocument doc = ui::ParseXml(Profile("user", "user", "0"));
        CLoginProfile login;
        login.Remember(doc);
        ProfileLockFlags flags;
        flags.acceptSiteOverlay = c.overlay;
        flags.acceptSiteOther = c.other;
        EXPECT_EQ(login.ApplySiteProfile(doc, c.site, c.newer, flags), c.result);
        // Read back after refused updates too: a false result must leave the user's document as it
        // was.
        EXPECT_EQ(Child(doc, "BAR", nullptr), c.bar);
        EXPECT_EQ(Child(doc, "KORVIAOVERLAY", "LAYOUT"), c.overlayText);
    }
    // Keeping the user's overlay needs one.
    ui::XmlDocument bare = ui::ParseXml("<TOOLBARS><BAR>user</BAR></TOOLBARS>");
    ProfileLockFlags other;
    other.acceptSiteOther = 1;
    // The site's text is good and newer, yet the update is refused and even the accepted bar stays
    // the user's.
    EXPECT_FALSE(CLoginProfile().ApplySiteProfile(bare, site, true, other));
    EXPECT_EQ(Child(bare, "BAR", nullptr), "user");
}

TEST(ProfileSections, TheSiteProfileIsNewerByTheDatesThereAre) {
    struct Case {
        // Zero stands for a date that is not there. A site date is compared with the profile's and
        // must be strictly later: 100 beats 50 but not 100, and the first date is then ignored.
        // Without a site date the first date takes its place: 10 beats 5 but not 10.
        std::int64_t site, profile, first;
        bool newer;
    };
    const Case cases[] = {
        {100, 0, 0, true}, {100, 50, 0, true}, {100, 100, 0, false}, {100, 200, 300, false},
        {0, 0, 0, false},  {0, 0, 10, true},   {0, 5, 10, true},     {0, 10, 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSiteProfileNewer(c.site, c.profile, c.first), c.newer) << c.site << " " << c.profile << " " << c.first;
}

TEST(ProfileSections, FlagsAndOverlayTextsAreReadStrictly) {
    ui::XmlDocument doc = ui::ParseXml(
        "<TOOLBARS xmlns:dt=\"urn:korvia:datatypes\"><PROFILESETTING><ACCEPT_SITE_UPDATES dt:dt=\"boolean\">1"
        "</ACCEPT_SITE_UPDATES><ALLOW_USER_EDITS_OVERLAY dt:dt=\"boolean\">1</ALLOW_USER_EDITS_OVERLAY>"
        "</PROFILESETTING></TOOLBARS>");
    ProfileLockFlags flags = ReadProfileLockFlags(doc);
    EXPECT_TRUE(flags.present);
    EXPECT_EQ(flags.acceptSite, 1);
    EXPECT_EQ(flags.allowOverlay, 1);
    EXPECT_EQ(flags.allowOther, 0) << "missing reads as before any load";
    // One allow flag at 0 is enough to call for a restore, even though overlay edits are allowed.
    EXPECT_TRUE(flags.RestoreBeforeSave());
    // The absent section must decide here, as missing allow flags read as 0 and would otherwise
    // look like locks.
    EXPECT_FALSE(ReadProfileLockFlags(ui::ParseXml("<TOOLBARS/>")).RestoreBeforeSave())
        << "a profile without the section is saved as it is";

    // Blank text, another root element and a null document are each refused; the line breaks after
    // the overlay further down are accepted.
    EXPECT_FALSE(PutOverlaySection(doc, "\r\n", false));
    EXPECT_FALSE(PutOverlaySection(doc, "<OTHER/>", false));
    EXPECT_FALSE(PutOverlaySection(nullptr, "<KORVIAOVERLAY/>", false));
    EXPECT_TRUE(PutOverlaySection(doc, "<KORVIAOVERLAY><LAYOUT>a</LAYOUT></KORVIAOVERLAY>\n\n", false));
    EXPECT_TRUE(PutOverlaySection(doc, "<KORVIAOVERLAY><LAYOUT>b</LAYOUT></KORVIAOVERLAY>", false));
    EXPECT_EQ(ui::ChildElements(ui::Root(doc), "KORVIAOVERLAY").size(), 1u) << "replaced, not added";
    EXPECT_EQ(Child(doc, "KORVIAOVERLAY", "LAYOUT"), "b");
}

// The shipped default profile: its readers take the first section of a name, so each section
// it holds is there once.
TEST(ProfileSections, TheShippedDefaultProfileHoldsEachSectionOnce) {
    const char* path = std::getenv("KORVIA_DEFAULT_PROFILE");
    ASSERT_NE(path, nullptr);
    std::string error;
    ui::XmlDocument doc = ui::LoadXmlFile(path, &error);
    ASSERT_TRUE(doc) << error;
    std::map<std::string, int> sections;
    // Counts the root's direct children by name; nested elements may repeat.
    for (ui::XmlNode section : ui::ChildElements(ui::Root(doc))) ++sections[ui::NameOf(section)];
    // Needed beside the loop, which looks only at names that were found and would pass an empty
    // profile.
    EXPECT_EQ(sections["WINDOWLEVELPRESET"], 1);
    for (const auto& [name, count] : sections) EXPECT_EQ(count, 1) << name;
}

}  // namespace
}  // namespace korvia::viewer::app
