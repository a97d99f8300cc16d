/*
 * Tests the profile manager against real files in a temporary folder and, further down, against a
 * scripted profile service. A manager begins with the default profile; SetUser gives a new user a
 * folder with a copy, LoadProfile reads from the service or the local file, and the saves write
 * back. Two names matter: the manager's own user, and the process-wide profile user name that
 * decides which folder a save goes to. That name and the profile times outlive a manager, so the
 * fixture resets them. Notices are recorded instead of shown, which lets a test count what the
 * user would have seen.
 */
#include "korvia/viewer/prefs/ProfileMgr.h"

#include <gtest/gtest.h>

#include <fstream>

#include "RecordingNotice.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"
#include "korvia/viewer/prefs/UserProfile.h"

namespace korvia::viewer::prefs {
namespace {

namespace fs = std::filesystem;
// The file name each manager of these tests is made with, and so the one it loads and saves unless
// told otherwise.
constexpr const char* kFile = "ToolBarConfiguration.xml";

// Makes missing folders and replaces what the file held. The stream ends with the statement, so
// the text is on disk before the next call reads it.
void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}
std::string Read(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The smallest profile that can be told from another one. The mark goes in as it is, so it must
// not hold characters that XML reserves.
std::string Profile(const std::string& mark) { return "<PREFERENCES><MARK>" + mark + "</MARK></PREFERENCES>"; }
// The mark tells which file a document came from.
std::string MarkOf(const ui::XmlDocument& doc) { return ui::Text(ui::FirstChild(ui::Root(doc), "MARK")); }

class ProfileFiles : public ::testing::Test {
protected:
    ProfileFiles() {
        base_ = root_.path() / "profiles";
        Write(base_ / "Default" / kFile, Profile("default"));
        // The default is read-only, as an installed one may be: a plain copy would be read-only
        // too, and the user could not save.
        fs::permissions(base_ / "Default" / kFile, fs::perms::owner_read | fs::perms::group_read);
        // The name and the times belong to the process and not to a manager, so each test starts
        // by clearing them.
        SetProfileUserName("");
        Times() = {};
    }
    // Cleared again at the end, so that no later test saves into a folder named here.
    ~ProfileFiles() override { SetProfileUserName(""); }
    // A new manager on the same folder, with no user yet. All managers of a test report to the
    // same notice, so their messages add up.
    std::unique_ptr<CProfileMgr> Manager(const std::string& address = {}, bool tcp = false, ProfileLinkFactory links = {}) {
        return std::make_unique<CProfileMgr>(base_.string(), "", kFile, address, tcp, &notice_, std::move(links));
    }
    korvia::test::TempRoot root_;
    fs::path base_;
    test::RecordingNotice notice_;
};

TEST_F(ProfileFiles, NewUserGetsAWritableCopyOfTheDefault) {
    auto m = Manager();
    // Without a user the manager already holds the default profile.
    EXPECT_EQ(MarkOf(m->GetDocument()), "default");
    ASSERT_TRUE(m->SetUser("ann"));
    fs::path copy = base_ / "ann" / kFile;
    ASSERT_TRUE(fs::exists(copy));
    // The copy has the owner's write permission, although the file it came from has not.
    EXPECT_NE(fs::status(copy).permissions() & fs::perms::owner_write, fs::perms::none);
    // An existing folder gets nothing, even when it holds no profile.
    fs::create_directories(base_ / "bob");
    ASSERT_TRUE(m->SetUser("bob"));
    // The copy is made together with the folder, not whenever the file is missing.
    EXPECT_FALSE(fs::exists(base_ / "bob" / kFile));
}

TEST_F(ProfileFiles, UserNamesThatLeaveTheirFolderAreRefused) {
    auto m = Manager();
    // The names that point to the folder itself or its parent, both kinds of slash, and a control
    // character.
    for (const char* bad : {"..", ".", "../x", "a/b", "a\\b", "x\ny"}) {
        EXPECT_FALSE(m->SetUser(bad)) << bad;
        // A refused name leaves the current user as it was, here none.
        EXPECT_EQ(m->GetCurrentUser(), "");
    }
    // Setting the name checks nothing. The save does, before it makes any folder.
    SetProfileUserName("../../etc");
    EXPECT_FALSE(m->SaveXMLFile());
    EXPECT_FALSE(fs::exists(root_.path() / "etc"));
    EXPECT_FALSE(m->SwitchProfile("..", kFile));
}

TEST_F(ProfileFiles, MenuListsDefaultFirstAndSubMenusForSeveralFiles) {
    Write(base_ / "Ann" / kFile, Profile("ann"));
    Write(base_ / "Ann" / "Reading.xml", Profile("reading"));
    Write(base_ / "Bob" / kFile, Profile("bob"));
    Write(base_ / "__auto" / kFile, Profile("auto"));
    Write(base_ / "__limited" / kFile, Profile("limited"));
    fs::create_directories(base_ / "Empty");
    auto m = Manager();
    m->BuildProfileMenu();
    const auto& menu = m->ProfileMenu();
    // Default, a separator, Ann and Bob. The two folders that start with __ and the empty one are
    // left out.
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0].text, "Default");
    EXPECT_EQ(menu[0].id, 10003);  // ids follow the listing; Default moved to the top
    EXPECT_TRUE(menu[1].separator);
    EXPECT_EQ(menu[2].text, "Ann");
    // Ann has two files and gets a sub-menu with their names, less the extension. Bob has one, so
    // the entry for the folder stands for the file itself.
    ASSERT_EQ(menu[2].children.size(), 2u);
    EXPECT_EQ(menu[2].children[0].text, "Reading");
    EXPECT_EQ(menu[2].children[1].text, "ToolBarConfiguration");
    EXPECT_EQ(menu[3].text, "Bob");

    std::string user, file;
    // The id alone leads back to the folder and the file, with the extension the menu does not
    // show.
    EXPECT_TRUE(m->GetProfileFromMenuId(menu[2].children[0].id, user, file));
    EXPECT_EQ(user + "/" + file, "Ann/Reading.xml");
    EXPECT_TRUE(m->GetProfileFromMenuId(menu[3].id, user, file));
    EXPECT_EQ(user + "/" + file, "Bob/ToolBarConfiguration.xml");
    // Ids that no entry has are refused, both below and above the range in use.
    EXPECT_FALSE(m->GetProfileFromMenuId(0, user, file));
    EXPECT_FALSE(m->GetProfileFromMenuId(99999, user, file));

    ASSERT_TRUE(m->SwitchProfile("Ann", "Reading.xml"));
    // The menu is built again after the switch, and the check mark follows the file now loaded.
    m->BuildProfileMenu();
    EXPECT_TRUE(m->ProfileMenu()[2].children[0].checked);
    EXPECT_FALSE(m->ProfileMenu()[0].checked);
}

TEST_F(ProfileFiles, SwitchToABrokenFileKeepsTheDocument) {
    Write(base_ / "Ann" / "Broken.xml", "<PREFERENCES><unclosed></PREFERENCES>");
    auto m = Manager();
    // Kept to compare the document itself later, not only what it holds.
    ui::XmlDocument held = m->GetDocument();
    EXPECT_FALSE(m->SwitchProfile("Ann", "Broken.xml"));
    EXPECT_EQ(MarkOf(m->GetDocument()), "default");
    ASSERT_EQ(notice_.messages.size(), 1u);
    // The load gives its message and returns before it touches the document.
    EXPECT_NE(notice_.messages[0].find("XML Parser Error|LoadXMLFile '"), std::string::npos);
    // Whoever took the document before the switch still has the manager's own.
    EXPECT_EQ(m->GetDocument(), held);
}

TEST_F(ProfileFiles, FailedLoadCannotLeadToAnEmptyProfileOnDisk) {
    auto m = Manager();
    ASSERT_TRUE(m->SetUser("ann"));
    ASSERT_TRUE(m->LoadProfile());
    // The file is spoilt after a good load, so the document in memory is the last sound copy.
    Write(base_ / "ann" / kFile, "not xml at all");
    EXPECT_FALSE(m->LoadXMLFile());
    SetProfileUserName("ann");
    ASSERT_TRUE(m->SaveXMLFile());
    // The save wrote the document kept from the first load over the broken file.
    EXPECT_NE(Read(base_ / "ann" / kFile).find("<MARK>default</MARK>"), std::string::npos);
}

// A file read again that holds what the document holds keeps the document (and whatever was
// made of it); any difference in it, or a change of the document since, is read in.
TEST_F(ProfileFiles, AFileReadAgainKeepsTheDocumentOnlyWhenItHoldsTheSame) {
    // The text each case starts from, with a namespace, attributes and an empty element, so that
    // each kind of difference can be tried.
    const std::string same = "<PREFERENCES xmlns:dt=\"urn:dt\" Version=\"3.1.0\"><MARK dt:dt=\"string\">ann</MARK><EMPTY/></PREFERENCES>";
    struct Case {
        const char* what;
        std::string file;
        bool kept;
    };
    // The first case differs only in the declaration, the white space and the way the empty
    // element is written, none of which count. Each of the others differs in one thing that does.
    const Case cases[] = {
        {"the same, written out otherwise", "<?xml version=\"1.0\"?>\n<PREFERENCES xmlns:dt=\"urn:dt\" Version=\"3.1.0\">\n  <MARK dt:dt=\"string\">ann</MARK>\n  <EMPTY></EMPTY>\n</PREFERENCES>\n", true},
        {"a text", "<PREFERENCES xmlns:dt=\"urn:dt\" Version=\"3.1.0\"><MARK dt:dt=\"string\">bob</MARK><EMPTY/></PREFERENCES>", false},
        {"an attribute's value", "<PREFERENCES xmlns:dt=\"urn:dt\" Version=\"3.2.0\"><MARK dt:dt=\"string\">ann</MARK><EMPTY/></PREFERENCES>", false},
        {"an attribute less", "<PREFERENCES xmlns:dt=\"urn:dt\" Version=\"3.1.0\"><MARK>ann</MARK><EMPTY/></PREFERENCES>", false},
        {"a namespace", "<PREFERENCES xmlns:dt=\"urn:other\" Version=\"3.1.0\"><MARK dt:dt=\"string\">ann</MARK><EMPTY/></PREFERENCES>", false},
        {"an element more", "<PREFERENCES xmlns:dt=\"urn:dt\" Version=\"3.1.0\"><MARK dt:dt=\"string\">ann</MARK><EMPTY/><EMPTY/></PREFERENCES>", false},
        {"an element's name", "<PREFERENCES xmlns:dt=\"urn:dt\" Version=\"3.1.0\"><MARK dt:dt=\"string\">ann</MARK><FULL/></PREFERENCES>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = Manager();
        // Writing the file makes the folder, so SetUser finds an existing user and copies no
        // default over it.
        Write(base_ / "ann" / kFile, same);
        ASSERT_TRUE(m->SetUser("ann"));
        ASSERT_TRUE(m->LoadProfile());
        EXPECT_FALSE(m->LoadKeptDocument()) << "the default's document held something else";
        const ui::XmlDocument held = m->GetDocument();
        const ui::XmlNode mark = ui::FirstChild(ui::Root(held), "MARK");
        Write(base_ / "ann" / kFile, c.file);
        ASSERT_TRUE(m->LoadProfile());
        EXPECT_EQ(m->LoadKeptDocument(), c.kept);
        // This holds for the changed files as well: the new content is put into the document that
        // is there, so nobody is left holding an old one.
        EXPECT_EQ(m->GetDocument(), held) << "the holders' document is the one";
        if (c.kept) {
            // Only a kept document promises this. After a change, nodes taken earlier must be
            // looked up again.
            EXPECT_EQ(ui::FirstChild(ui::Root(held), "MARK"), mark) << "its nodes stay";
        }
        auto fresh = Manager();  // what reading the file gives
        ASSERT_TRUE(fresh->SetUser("ann"));
        ASSERT_TRUE(fresh->LoadProfile());
        // Keeping or replacing, the result must equal what a manager without any past reads from
        // the file.
        EXPECT_EQ(ui::XmlText(m->GetDocument()), ui::XmlText(fresh->GetDocument()));
    }
    // the document changed since it was read: the file is read in again
    auto m = Manager();
    Write(base_ / "ann" / kFile, same);
    ASSERT_TRUE(m->SetUser("ann"));
    ASSERT_TRUE(m->LoadProfile());
    // Changed through the shared document, while the file stays the same. The comparison is with
    // the document as it is now, not with the text read last.
    ui::SetText(ui::FirstChild(ui::Root(m->GetDocument()), "MARK"), "changed");
    ASSERT_TRUE(m->LoadProfile());
    EXPECT_FALSE(m->LoadKeptDocument());
    // Loading again drops a change that was not saved.
    EXPECT_EQ(MarkOf(m->GetDocument()), "ann");
}

// A file parsed ahead gives its load the document only while it holds what was read; a file that
// does not parse is reported by its load as ever.
TEST_F(ProfileFiles, AFileParsedAheadIsTakenOnlyWhileItHoldsWhatWasRead) {
    struct Case {
        const char* what;
        // The two differ only in the case where the file changes between the parse ahead and the
        // load.
        std::string read, loaded;  // the file when parsed ahead, and when loaded
        const char* mark;          // what the load gives; null: it fails
    };
    const Case cases[] = {
        {"unchanged", Profile("ann"), Profile("ann"), "ann"},
        {"changed since", Profile("ann"), Profile("bob"), "bob"},
        {"does not parse", "<PREFERENCES><unclosed></PREFERENCES>", "<PREFERENCES><unclosed></PREFERENCES>", nullptr},
    };
    const fs::path file = base_ / "ann" / kFile;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The notice serves all three turns, and the count at the end is meant for this one.
        notice_.messages.clear();
        Write(file, c.read);
        // in turn: once the default's load has its document, the user's file has been read
        ParseFilesAhead({file.string(), (base_ / "Default" / kFile).string()});
        auto m = Manager();
        // In the second case the file now says bob while the parse ahead holds ann. The texts are
        // compared before the document is used, so the load parses the file itself.
        Write(file, c.loaded);
        ASSERT_TRUE(m->SetUser("ann"));
        EXPECT_EQ(m->LoadProfile(), c.mark != nullptr);
        // After a failed load the default is still there, as the manager held it before.
        EXPECT_EQ(MarkOf(m->GetDocument()), c.mark ? c.mark : "default");
        // One message and not two: the thread that parses ahead keeps quiet, and only the load
        // reports.
        EXPECT_EQ(notice_.messages.size(), c.mark ? 0u : 1u);
        // Waits for the thread and forgets what no load took, so the next turn cannot meet an
        // older parse of the same path.
        DropFilesParsedAhead();
    }
}

// Unlike a failed load of a file, text that does not parse leaves no document at all, so there is
// nothing to read out or save afterwards.
TEST_F(ProfileFiles, SetXMLOfMalformedTextDropsTheDocument) {
    auto m = Manager();
    EXPECT_FALSE(m->SetXML("<a>"));
    ASSERT_EQ(notice_.messages.size(), 1u);
    // Searching at position 0 only makes this a test of how the message starts.
    EXPECT_EQ(notice_.messages[0].rfind("XML Parser Error|SetXML:\nError:\nCode = 0x", 0), 0u);
    std::string text;
    EXPECT_FALSE(m->GetXML(text));
    EXPECT_FALSE(m->SaveXMLFile());
}

TEST_F(ProfileFiles, SavesGoToTheProfileUserFolder) {
    auto m = Manager();
    ASSERT_TRUE(m->SetUser("ann"));
    // The save goes by this name and not by the manager's user, who is still ann.
    SetProfileUserName("Default");
    ASSERT_TRUE(m->SaveXMLFile());
    EXPECT_TRUE(fs::exists(base_ / "Default" / (std::string(kFile))));
    SetProfileUserName("");
    ASSERT_TRUE(m->SaveXMLFile());
    // With no name set, the save takes the manager's user and leaves it set, so later saves go to
    // the same folder.
    EXPECT_EQ(ProfileUserName(), "ann");
}

TEST_F(ProfileFiles, SavedProfileWithPreferencesIsWellFormedForXmllint) {
    if (!korvia::test::HaveTool("xmllint")) GTEST_SKIP() << "xmllint is not installed";
    auto m = Manager();
    ASSERT_TRUE(m->SetUser("ann"));
    CUserProfile p;
    // The preferences are written into the manager's own document, which is the one saved below.
    p.SetDocument(m->GetDocument());
    // Characters that must be escaped, or the file would not be well-formed.
    p.SetStringPref(0x1002, 2, "a & b < c");
    p.SetWindowPlacementPref(0x1001, 1, WindowPlacement{});
    ASSERT_EQ(p.ToXML(), 1);
    SetProfileUserName("ann");
    ASSERT_TRUE(m->SaveXMLFile());
    std::string file = (base_ / "ann" / kFile).string();
    EXPECT_EQ(korvia::test::RunTool("xmllint --noout " + file), 0);
    std::string count;
    korvia::test::RunTool("xmllint --xpath 'count(/PREFERENCES/USERPREFERENCE/PREFTAG)' " + file, &count);
    // One string and one window placement make two entries. Only the first character is compared,
    // as the tool may end its output with a line break.
    EXPECT_EQ(count.substr(0, 1), "2");
}

TEST_F(ProfileFiles, SaveAsStaysInTheUsersOwnFolder) {
    auto m = Manager();
    ASSERT_TRUE(m->SetUser("ann"));
    SetProfileUserName("ann");
    std::vector<std::string> offered;
    int shown = 0;
    // Stands in for the file dialog: it is given the folder to offer and returns the chosen path,
    // or nothing when cancelled.
    bool saved = m->SaveProfileAs([&](const std::string& folder, const std::string&) -> std::optional<std::string> {
        offered.push_back(folder);
        // The first choice lies in another user's folder. It brings a message and the question
        // again, and the second choice is accepted.
        if (++shown == 1) return (base_ / "bob" / "Mine.xml").string();
        return folder + "/Mine.xml";
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(offered[0], (base_ / "ann").string());
    ASSERT_EQ(notice_.messages.size(), 1u);
    EXPECT_NE(notice_.messages[0].find((base_ / "ann").string()), std::string::npos);
    EXPECT_TRUE(fs::exists(base_ / "ann" / "Mine.xml"));
    // The refused choice did not even make the folder.
    EXPECT_FALSE(fs::exists(base_ / "bob"));
    EXPECT_EQ(m->GetLoadedFile(), "Mine.xml");
    // A cancelled dialog saves nothing and is not asked again.
    EXPECT_FALSE(m->SaveProfileAs([](const std::string&, const std::string&) { return std::optional<std::string>(); }));
}

// ---- the profile service, with a scripted client

struct Script {
    // Anything but 0 stands for a service that cannot be reached; the test for that uses -1.
    int initResult = 0;
    bool initOk = true;
    // The result code, whether the service agreed, and its message. The same result answers the
    // question for the last date.
    LinkResult get{0, true, {}};
    ProfileAnswer answer;
    LinkResult save{0, true, {}};
    bool versionOk = true;
    // Counts the clients made and the calls to them, which shows when the manager tries the
    // service and when it leaves it alone.
    int made = 0, gets = 0, saves = 0;
};

class ScriptedLink : public ProfileLink {
public:
    // Holds the script by reference: a test may change it between calls, and it must be declared
    // before the manager so that it lives longer.
    ScriptedLink(Script& s, bool tcp) : s_(s), tcp_(tcp) {}
    bool IsTcp() const override { return tcp_; }
    LinkResult Initialize(const std::string&) override { return {s_.initResult, s_.initOk, "no service"}; }
    LinkResult GetUserProfile(const std::string&, ProfileAnswer& a) override {
        ++s_.gets;
        // Filled in even when the result is a failure, since the error code travels in the answer.
        a = s_.answer;
        return s_.get;
    }
    LinkResult SaveUserProfile(const std::string&, const std::string&) override {
        ++s_.saves;
        return s_.save;
    }
    LinkResult GetProfileVisualizationServiceVersion(std::array<int, 4>& v) override {
        // The numbers are there even when the call answers false, so a manager that ignored the
        // answer would show 2.1.0.7.
        v = {2, 1, 0, 7};
        return {0, s_.versionOk, {}};
    }
    LinkResult GetLastUpdatedDate(const std::string&, ProfileAnswer& a) override {
        a = s_.answer;
        // The scripted answer with a fixed date in place of the profile's text.
        a.text = "2026-01-02 03:04:05";
        return s_.get;
    }
    void SetRequester(const std::string&) override {}

private:
    Script& s_;
    bool tcp_;
};

// The manager calls this each time it needs a client, so the count tells how often it connected.
ProfileLinkFactory Scripted(Script& s) {
    return [&s](bool tcp) {
        ++s.made;
        return std::make_unique<ScriptedLink>(s, tcp);
    };
}

// The two kinds of service say "no profile" differently: the web one fails with code 1001, the tcp
// one succeeds with exists left false. Both are ordinary answers, so the local file is loaded,
// nothing is reported and the client is kept.
TEST_F(ProfileFiles, LoadFallsBackToTheLocalFileWithoutAMessageWhenTheServerHasNone) {
    Write(base_ / "ann" / kFile, Profile("local"));
    struct Case {
        const char* name;
        bool tcp;
        bool linked;
        const char* message;
        ProfileAnswer answer;
    };
    ProfileAnswer none1001;
    none1001.errorCode = "1001";
    ProfileAnswer missing;  // tcp: exists false
    const Case cases[] = {{"web 1001", false, false, "none", none1001}, {"tcp exists=false", true, true, "", missing}};
    for (const Case& c : cases) {
        Script s;
        s.get.ok = c.linked;
        s.get.message = c.message;
        s.answer = c.answer;
        auto m = Manager("http://127.0.0.1:1/p", c.tcp, Scripted(s));
        ASSERT_TRUE(m->SetUser("ann"));
        EXPECT_TRUE(m->LoadProfile()) << c.name;
        EXPECT_EQ(MarkOf(m->GetDocument()), "local") << c.name;
        EXPECT_EQ(m->GetLoadedFile(), kFile) << c.name;
        EXPECT_TRUE(notice_.exceptions.empty()) << c.name;
        EXPECT_TRUE(m->HasClient()) << c.name;
    }
}

TEST_F(ProfileFiles, ServerProfileIsLoadedWhenItExists) {
    Script s;
    s.answer.exists = true;
    s.answer.text = Profile("server");
    auto m = Manager("tcp://127.0.0.1:1/VisualizationServices/Profiles", true, Scripted(s));
    ASSERT_TRUE(m->SetUser("ann"));
    EXPECT_TRUE(m->LoadProfile());
    EXPECT_EQ(MarkOf(m->GetDocument()), "server");
    // A profile from the server has no local file name, though SetUser has made a local copy of
    // the default.
    EXPECT_EQ(m->GetLoadedFile(), "");
    EXPECT_EQ(m->ServiceVersion(), (std::array<int, 4>{2, 1, 0, 7}));
}

TEST_F(ProfileFiles, UnreachableServerIsReportedOnceThenOnlyLocalUntilTheNextSave) {
    Write(base_ / "ann" / kFile, Profile("local"));
    Script s;
    s.initResult = -1;
    auto m = Manager("http://127.0.0.1:1/p", false, Scripted(s));
    ASSERT_TRUE(m->SetUser("ann"));
    EXPECT_TRUE(m->LoadProfile());
    // The second load does not try the service again: one client made, one report, and the local
    // file both times.
    EXPECT_TRUE(m->LoadProfile());
    EXPECT_EQ(MarkOf(m->GetDocument()), "local");
    ASSERT_EQ(notice_.exceptions.size(), 1u);
    EXPECT_EQ(notice_.exceptions[0], "CProfileMgr::InitInstance|CProfileMgr::InitInstance --> mspRuleWebLink->Initialize");
    EXPECT_EQ(s.made, 1);
    SetProfileUserName("ann");
    EXPECT_TRUE(m->SaveProfile());  // tries the server again, then saves locally
    EXPECT_EQ(s.made, 2);
}

// The answer says the profile exists, but its text is broken. The failed SetXML drops the
// document, so the local file has to be read. This counts as a fault of the service: it is
// reported and the client is given up, unlike a plain "no profile".
TEST_F(ProfileFiles, ServerTextThatDoesNotParseFallsBackToTheLocalFile) {
    Write(base_ / "ann" / kFile, Profile("local"));
    Script s;
    s.answer.exists = true;
    s.answer.text = "<broken";
    auto m = Manager("tcp://h:1/p", true, Scripted(s));
    ASSERT_TRUE(m->SetUser("ann"));
    EXPECT_TRUE(m->LoadProfile());
    EXPECT_EQ(MarkOf(m->GetDocument()), "local");
    ASSERT_EQ(notice_.exceptions.size(), 1u);
    EXPECT_EQ(notice_.exceptions[0], "CProfileMgr::LoadProfile|CProfileMgr::LoadProfile --> SetXML");
    EXPECT_FALSE(m->HasClient());
}

TEST_F(ProfileFiles, DefaultProfileIsNotSentToTheWebServiceAndThatIsNoFailure) {
    Script s;
    auto m = Manager("http://h/p", false, Scripted(s));
    ASSERT_TRUE(m->SetUser("Default"));
    SetProfileUserName("Default");
    // True although nothing was sent: for the default profile the local save is enough.
    EXPECT_TRUE(m->SaveProfile());
    EXPECT_EQ(s.saves, 0);
    EXPECT_TRUE(notice_.exceptions.empty());
    // Any other user's save goes to the server and to the local file.
    ASSERT_TRUE(m->SetUser("ann"));
    SetProfileUserName("ann");
    EXPECT_TRUE(m->SaveProfile());
    EXPECT_EQ(s.saves, 1);
    // A refused save is shown, and the local file is still written.
    s.save = {0, false, "refused"};
    // The refusal does not change the result, because the local file was written. The script is
    // changed while the manager lives, which works as the link reads it at each call.
    EXPECT_TRUE(m->SaveProfile());
    ASSERT_EQ(notice_.exceptions.size(), 1u);
    EXPECT_EQ(notice_.exceptions[0], "CProfileMgr::SaveProfile|CProfileMgr::SaveProfile --> refused");
}

TEST_F(ProfileFiles, NoAddressNeverMakesAClientAndDeclinedDefaultSaveWritesNothing) {
    Script s;
    auto m = Manager({}, false, Scripted(s));
    ASSERT_TRUE(m->SetUser("ann"));
    EXPECT_TRUE(m->LoadProfile());
    // Stands for the user having declined the save. With no service and no local save nothing is
    // written, so the result is false.
    Times().noLocalSave = true;
    EXPECT_FALSE(m->SaveProfile());
    EXPECT_FALSE(m->GetDefaultProfileFromServer());
    // Loading, saving and asking for the default all passed without a client, as there is no
    // address to connect to.
    EXPECT_EQ(s.made, 0);
}

TEST_F(ProfileFiles, DefaultProfileAndItsDateComeFromTheServer) {
    Script s;
    s.answer.exists = true;
    s.answer.text = Profile("server default");
    auto m = Manager("tcp://h:1/p", true, Scripted(s));
    ASSERT_TRUE(m->GetDefaultProfileFromServer());
    // The text is handed on as the service sent it.
    EXPECT_EQ(m->GetServerDefaultProfile(), Profile("server default"));
    // The date comes from a second call to the service and is kept with the process-wide times.
    EXPECT_EQ(Times().server, ParseProfileTime("2026-01-02 03:04:05"));
    s.versionOk = false;  // a version call answering false leaves 0.0.0.0 and the client usable
    ASSERT_TRUE(m->InitInstance());
    EXPECT_EQ(m->ServiceVersion(), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_TRUE(m->HasClient());
}

}  // namespace
}  // namespace korvia::viewer::prefs
