// The protocol manager's controller against a protocol server of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "DeskFixtures.h"
#include "korvia/protocols/manager/ManagerController.h"
#include "korvia/test/ScopedEnv.h"

namespace korvia::protocols::test {
namespace {

namespace fs = std::filesystem;
using desk::Column;
using desk::Day;
using desk::Filter;
using desk::ManagerController;

// The three identifiers differ only in their last digit, so a lookup that compared less than the
// whole text would mix them up.
const char* kA = "11111111-2222-3333-4444-55555555555A";
const char* kB = "11111111-2222-3333-4444-55555555555B";
const char* kC = "11111111-2222-3333-4444-55555555555C";

class ZoneScope {
public:
    // The member has already set TZ when the body runs, so tzset makes the C library read the new
    // zone.
    explicit ZoneScope(const char* zone) : tz_("TZ", zone) { tzset(); }
    ~ZoneScope() { tzset(); }

private:
    korvia::test::ScopedEnv tz_;
};

// A stored offset is applied first: 10:00 at -05:30 is 15:30 UTC. A time without an offset is
// taken as UTC.
TEST(ManagerTimes, StoredTimesShowInTheLocalZoneWithItsDaylightSaving) {
    struct Case {
        const char* zone;
        const char* stored;
        const char* shown;
    };
    // A result of exactly midnight shows the date alone. Text that has the form of a time but an
    // impossible month becomes "Invalid DateTime", while text of no such form, and empty text,
    // come back unchanged.
    const std::vector<Case> cases = {
        {"UTC0", "2009-01-02T10:00:00.0000000-05:30", "2009-01-02 15:30:00"},
        {"UTC0", "2009-01-02T10:00:00", "2009-01-02 10:00:00"},
        {"UTC0", "2009-01-02T00:00:00Z", "2009-01-02"},
        {"UTC0", "2009-13-02T10:00:00Z", "Invalid DateTime"},
        {"UTC0", "yesterday", "yesterday"},
        {"UTC0", "", ""},
        // summer time in the zone's own rules: an hour less behind UTC than in winter
        {"EST5EDT,M3.2.0,M11.1.0", "2009-07-02T10:00:00Z", "2009-07-02 06:00:00"},
        {"EST5EDT,M3.2.0,M11.1.0", "2009-01-02T10:00:00Z", "2009-01-02 05:00:00"},
    };
    for (const Case& c : cases) {
        // A new scope for each row, because the rows do not share one zone.
        ZoneScope zone(c.zone);
        EXPECT_EQ(desk::UtcTextToLocalText(c.stored), c.shown) << c.zone << " " << c.stored;
    }
}

// The day the user picks is local, the server is asked in UTC. At four hours behind UTC in summer,
// 2 July runs from 04:00 on 2 July to 03:59:59 on 3 July. In January the difference is five hours,
// so the offset has to follow the date and not the present.
TEST(ManagerTimes, FilterDaysBecomeWholeDaysInUtc) {
    ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
    const CalendarTime summerStart = desk::LocalDayToUtc({2009, 7, 2}, false);
    const CalendarTime summerEnd = desk::LocalDayToUtc({2009, 7, 2}, true);
    EXPECT_EQ(std::vector<int>({summerStart.day, summerStart.hour, summerStart.minute}), std::vector<int>({2, 4, 0}));
    EXPECT_EQ(std::vector<int>({summerEnd.day, summerEnd.hour, summerEnd.minute, summerEnd.second}), std::vector<int>({3, 3, 59, 59}));
    EXPECT_EQ(desk::LocalDayToUtc({2009, 1, 2}, false).hour, 5);
}

TEST(ManagerFilter, NumberFieldsAndTheCriteriaOfAFilter) {
    struct Field {
        const char* text;
        std::optional<int> value;
    };
    // NA in either case and an empty field both mean no restriction and give -1. The upper limit
    // is 32767; one more, or a trailing letter, gives no value at all, which is how the caller
    // tells bad input from an unused field.
    for (const Field& f : std::vector<Field>{{"NA", -1}, {"na", -1}, {"", -1}, {"0", 0}, {"32767", 32767}, {"32768", std::nullopt}, {"1a", std::nullopt}})
        EXPECT_EQ(desk::ReadNumberField(f.text), f.value) << f.text;

    ScriptedView view;
    // The controller is never opened and gets no viewer, since building criteria from a filter
    // needs only the user's name.
    ManagerController controller("doctor", nullptr, view, nullptr, nullptr);
    ProtocolSearchCriteria none = controller.CriteriaOf(Filter{});
    EXPECT_EQ(none.CurrentUser, "doctor");
    // A default filter restricts nothing: the days are left out unless their boxes are checked,
    // and the other fields stay empty.
    EXPECT_FALSE(none.CreationFrom || none.CreationTo);
    EXPECT_TRUE(none.Name.empty() && none.NumberOfPriors.empty() && !none.AssociatedProtocolsOnly);

    Filter f;
    // Zero priors is a real restriction and becomes the text "0", whereas the untouched field
    // above gave an empty text.
    f.priors = 0;
    f.fromChecked = f.toChecked = true;
    // The same day at both ends is a valid range; only a start on a later day, as set further
    // down, is refused.
    f.from = f.to = Day{2009, 3, 4};
    ProtocolSearchCriteria same = controller.CriteriaOf(f);
    EXPECT_EQ(same.NumberOfPriors, "0");
    EXPECT_TRUE(same.CreationFrom && same.CreationTo);
    f.from = Day{2009, 3, 5};
    try {
        controller.CriteriaOf(f);
        ADD_FAILURE() << "a range that ends before it starts is refused";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetCode(), desk::kCodeFilter);
        EXPECT_EQ(e.GetMessage(), desk::DeskText(desk::kTextRangeInvalid));
    }
}

// A manager over three stored protocols: A and C the test user's, B another user's.
class ManagerTest : public ::testing::Test {
protected:
    // Runs before each test, so every test starts with the same three protocols. The association
    // of B gives the user a link to a protocol created by someone else, which keeps association
    // and ownership apart in the checks.
    void SetUp() override {
        me_ = "alice";  // a Korvia login, not the account the test runs as
        server_.Store(kA, StoredProtocol("Chest", me_, kA, "CT"));
        server_.Store(kB, StoredProtocol("abdomen", "someone-else", kB, "CT"));
        server_.Store(kC, StoredProtocol("Brain", me_, kC));
        server_.Associate(me_, kB);
    }
    // The controller keeps using the fixture's viewer and view, so it must not outlive the test.
    // Whatever goes wrong during Open is collected in view_.shown.
    std::unique_ptr<ManagerController> Open(const std::string& user = "") {
        auto c = std::make_unique<ManagerController>(user.empty() ? me_ : user, &viewer_, view_);
        c->Open();
        return c;
    }
    // The helper has the same name as the enumeration and hides it inside the class, which is why
    // the parameter type is written as desk::Column.
    static std::vector<std::string> Column(const ManagerController& c, desk::Column column) {
        std::vector<std::string> cells;
        for (const desk::Row& r : c.Rows()) cells.push_back(r.cells[column]);
        return cells;
    }
    // Rows move when the list is sorted or reloaded, so the index is looked up just before use. A
    // name that is not in the list gives the number of rows, an index past the end.
    int RowOf(const ManagerController& c, const char* name) {
        const auto names = Column(c, desk::kColName);
        return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
    }

    // Declared first, so the server is built before the view and the viewer and destroyed after
    // them.
    DeskServer server_;
    ScriptedView view_;
    FakeViewer viewer_;
    std::string me_;
};

TEST_F(ManagerTest, TheListShowsTheServersProtocolsAndSortsByTheChosenColumn) {
    // one stored without a UID gets no row
    server_.Store("NOUID", "<Protocol xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol' Name='x'/>");
    auto c = Open();
    ASSERT_TRUE(view_.shown.empty()) << view_.shown.front().message << view_.shown.front().detail;
    // by name at opening, without making the name the sort column
    EXPECT_EQ(Column(*c, desk::kColName), (std::vector<std::string>{"abdomen", "Brain", "Chest"}));
    // The opening order ignores case, with abdomen before Brain, but counts as no choice by the
    // user: -1 stands for no sort column.
    EXPECT_EQ(c->SortColumn(), -1);
    EXPECT_EQ(Column(*c, desk::kColValid), (std::vector<std::string>{"OK", "OK", "OK"}));
    EXPECT_EQ(Column(*c, desk::kColAssociated), (std::vector<std::string>{"Y", "", ""}));
    EXPECT_EQ(Column(*c, desk::kColCreatedBy), (std::vector<std::string>{"someone-else", me_, me_}));
    EXPECT_EQ(Column(*c, desk::kColPriors), (std::vector<std::string>{"0", "0", "0"}));

    // The first click on a column sorts it upwards and the second turns the order round. Clicking
    // another column starts upwards again, as the check after the name column shows.
    c->HeaderClicked(desk::kColModality);
    EXPECT_EQ(Column(*c, desk::kColModality), (std::vector<std::string>{"CT", "CT", "MR"}));
    c->HeaderClicked(desk::kColModality);
    EXPECT_EQ(Column(*c, desk::kColModality), (std::vector<std::string>{"MR", "CT", "CT"}));
    c->HeaderClicked(desk::kColName);
    EXPECT_TRUE(c->SortAscending());

    // a search keeps the chosen order; the name is matched as a part
    Filter f;
    // Only Chest contains this letter, so a match in the middle of a name is enough.
    f.name = "h";
    c->Search(f);
    EXPECT_EQ(Column(*c, desk::kColName), (std::vector<std::string>{"Chest"}));
    // Added to the name restriction and not put in its place: Brain is the MR protocol but has no
    // h, so nothing is left. An empty result is a normal answer and not an error.
    f.modality = "MR";
    c->Search(f);
    EXPECT_TRUE(c->Rows().empty());
}

TEST_F(ManagerTest, FailedSearchesAreToldAndKeepTheList) {
    auto c = Open();
    Filter backwards;
    // The range ends one day before it starts, so the search fails while its criteria are being
    // built.
    backwards.fromChecked = backwards.toChecked = true;
    backwards.from = Day{2010, 1, 2};
    backwards.to = Day{2010, 1, 1};
    c->Search(backwards);
    ASSERT_EQ(view_.shown.size(), 1u);
    EXPECT_EQ(view_.shown[0].message, desk::DeskText(desk::kTextRangeInvalid));
    // The rows and the criteria of the last good search both stay, so the list on screen still
    // matches the criteria that the controller reports.
    EXPECT_EQ(c->Rows().size(), 3u);
    EXPECT_TRUE(c->Criteria().Name.empty() && !c->Criteria().CreationFrom);

    // the server gone: the failure is shown, not an empty list
    server_.SetServerSetting("http://127.0.0.1:1/hp");
    // A new controller is needed, since one opened earlier would already have its connection to
    // the working server.
    ManagerController offline(me_, &viewer_, view_);
    offline.Open();
    ASSERT_EQ(view_.shown.size(), 2u);
    EXPECT_EQ(view_.shown[1].context, "CHpManagerDlg::OnInitDialog -->");
    // Searching after a failed Open must report the missing connection and not use it; the message
    // names the member that is null.
    offline.Search(Filter{});
    ASSERT_EQ(view_.shown.size(), 3u);
    EXPECT_EQ(view_.shown[2].message, "Query Hanging Protocol Error:mpHpServerBridge == NULL");
}

TEST_F(ManagerTest, ButtonsFollowTheSelection) {
    auto c = Open();
    EXPECT_TRUE(c->Buttons().builder);
    // Several rows allow only the commands that work on a whole selection.
    c->Select({0, 1});
    desk::ButtonStates two;
    two.del = two.associate = two.dissociate = true;
    // Compares the complete set of states, so a button that is on by mistake fails the check as
    // well as one that is off.
    EXPECT_EQ(c->Buttons(), two);
    c->Select({1});
    EXPECT_TRUE(c->Buttons().apply && c->Buttons().edit && c->Buttons().builder);
    // The viewer is asked when the selection is set, so selecting the same row again is what
    // brings the change to the buttons.
    viewer_.canApply = false;
    c->Select({1});
    EXPECT_FALSE(c->Buttons().apply || c->Buttons().preview);
    // The viewer can switch Apply on later without a new selection. That works only while a row is
    // selected: with none, the same call leaves the button off.
    c->EnableApply(true);
    EXPECT_TRUE(c->Buttons().apply);
    c->Select({});
    c->EnableApply(true);
    EXPECT_FALSE(c->Buttons().apply);
    // Without a viewer to host it, the builder cannot be offered.
    c->SetSubscriber(nullptr);
    c->Select({1});
    EXPECT_FALSE(c->Buttons().builder);
}

TEST_F(ManagerTest, AProtocolFailingTheSchemaIsMarkedAndCannotBeApplied) {
    std::string broken = StoredProtocol("Broken", me_, "11111111-2222-3333-4444-55555555555D");
    // Replacing zero characters inserts the element in front of Version. The text stays
    // well-formed XML and fails only against the schema, so the protocol still gets its row.
    broken.replace(broken.find("<Version"), 0, "<Unknown/>");
    server_.Store("11111111-2222-3333-4444-55555555555D", broken);
    auto c = Open();
    const int row = RowOf(*c, "Broken");
    EXPECT_EQ(c->Rows()[static_cast<size_t>(row)].cells[desk::kColValid], "");
    // One invalid protocol must not affect the mark of the others.
    EXPECT_EQ(c->Rows()[static_cast<size_t>(RowOf(*c, "Chest"))].cells[desk::kColValid], "OK");
    c->Select({row});
    EXPECT_FALSE(c->Buttons().apply || c->Buttons().preview);
}

TEST_F(ManagerTest, ApplyFindsTheProtocolByItsNameEvenWithAQuoteInIt) {
    // The entity becomes a plain apostrophe once parsed, so the list shows O'Brien. A lookup that
    // pasted this name into a quoted expression would break at the apostrophe.
    server_.Store("11111111-2222-3333-4444-55555555555E", StoredProtocol("O&apos;Brien", me_, "11111111-2222-3333-4444-55555555555E"));
    auto c = Open();
    c->Select({RowOf(*c, "O'Brien")});
    // Preview and Apply both hand the protocol to the viewer; only Apply also hides the manager
    // window. This is why the same UID is expected twice below.
    c->Preview();
    EXPECT_FALSE(view_.hidden);
    c->Apply();
    EXPECT_TRUE(view_.hidden);
    EXPECT_EQ(viewer_.applied, (std::vector<std::string>(2, "11111111-2222-3333-4444-55555555555E")));
    // Apply can be called whatever the button states are, so it checks for itself that exactly one
    // row is selected.
    c->Select({0, 1});
    c->Apply();
    ASSERT_FALSE(view_.shown.empty());
    EXPECT_EQ(view_.shown.back().message, "CHpManagerDlg::OnApply --> Multiple items have been selected!");
}

TEST_F(ManagerTest, DeleteStopsAtAnotherUsersProtocolAndTheServerDecidesToo) {
    auto c = Open();
    c->Select({0, 1, 2});  // abdomen (someone else's) is the first
    c->HeaderClicked(desk::kColName);
    c->HeaderClicked(desk::kColName);  // Chest, Brain, abdomen
    // Deletion goes down the list as it is displayed. With the order turned round, the user's own
    // Chest and Brain come first and are gone before abdomen is refused; what was already deleted
    // is not brought back.
    c->Delete();
    ASSERT_EQ(view_.shown.size(), 1u);
    EXPECT_EQ(view_.shown[0].message, desk::DeskText(desk::kTextNotYourProtocol));
    EXPECT_EQ(view_.shown[0].caption, "Delete Hanging Protocol Error");
    EXPECT_FALSE(server_.Stored(kA));
    EXPECT_FALSE(server_.Stored(kC));
    EXPECT_TRUE(server_.Stored(kB));
    // The list is brought up to date although the command ended in an error.
    EXPECT_EQ(Column(*c, desk::kColName), (std::vector<std::string>{"abdomen"}));

    // A manager whose user claims the creator's name: the client's check passes, the server
    // (which knows the caller) refuses, and the protocol stays.
    ManagerController claimer("Someone-Else", &viewer_, view_);
    // The name differs from the stored creator only in case, which the check in the controller
    // accepts; the server's own check is then the one left to refuse.
    claimer.Open();
    claimer.Select({0});
    claimer.Delete();
    ASSERT_EQ(view_.shown.size(), 2u);
    EXPECT_EQ(view_.shown[1].message, "Failed to delete hanging protocol.");
    EXPECT_TRUE(server_.Stored(kB));
    // A refused deletion must leave the row in place as well as the stored protocol.
    EXPECT_EQ(claimer.Rows().size(), 1u);
}

TEST_F(ManagerTest, AssociateAndDissociateShowTheNewStateAtOnce) {
    auto c = Open();
    // Rows 1 and 2 are Brain and Chest. Together with abdomen, which SetUp had already associated,
    // all three rows now show Y.
    c->Select({1, 2});
    c->Associate(true);
    EXPECT_EQ(Column(*c, desk::kColAssociated), (std::vector<std::string>{"Y", "Y", "Y"}));
    // Only the selected row loses its mark, and no new search is needed to see it.
    c->Select({0});
    c->Associate(false);
    EXPECT_EQ(Column(*c, desk::kColAssociated), (std::vector<std::string>{"", "Y", "Y"}));
    // With nothing selected the command reports an error and does not pass over the request in
    // silence.
    c->Select({});
    c->Associate(true);
    ASSERT_EQ(view_.shown.size(), 1u);
    EXPECT_EQ(view_.shown[0].context, "Associate -->");
}

TEST_F(ManagerTest, EditRetriesWithTheEditedTextAndCancelEndsQuietly) {
    auto c = Open();
    c->Select({RowOf(*c, "Chest")});
    // a malformed text: the retry dialog; Retry opens the editor on that text; Cancel ends it
    view_.edits = {[](const std::string& t) { return t.substr(0, t.size() / 2); }, [](const std::string& t) { return t; }};
    // One answer for each failed attempt: the first reopens the editor, the second gives up.
    view_.retries = {true, false};
    c->Edit();
    ASSERT_EQ(view_.edited.size(), 2u);
    // The creator is taken out before the user sees the text, so it cannot be changed by editing.
    EXPECT_EQ(view_.edited[0].find("CreatedBy"), std::string::npos);
    EXPECT_NE(view_.edited[0].find("\n  <"), std::string::npos);  // indented
    // The second editor opens on the broken text the user left and not on the stored protocol, so
    // no work is lost.
    EXPECT_EQ(view_.edited[1], view_.edited[0].substr(0, view_.edited[0].size() / 2));
    ASSERT_EQ(view_.shown.size(), 2u);
    EXPECT_EQ(view_.shown[0].caption, "Update Hanging Protocol Error");
    EXPECT_EQ(view_.shown[0].message, desk::DeskText(desk::kTextUpdateFailed));
    // Only the start of the detail is compared, because the parser's reason follows it.
    EXPECT_EQ(view_.shown[0].detail.rfind("Description:\nCode = 0x1\nFatal error:\nReason:", 0), 0u) << view_.shown[0].detail;

    // an edit that only renames: stored with the creator the server has
    view_.shown.clear();
    // The 12 characters replaced are the whole of Name="Chest", quotes included; a different name
    // needs a different length.
    view_.edits = {[](std::string t) { return t.replace(t.find("Name=\"Chest\""), 12, "Name=\"Chest2\""); }};
    c->Edit();
    EXPECT_TRUE(view_.shown.empty()) << view_.shown.front().detail;
    EXPECT_NE(server_.StoredText(kA).find("Name=\"Chest2\""), std::string::npos);
    // The edited text carried no creator, so this attribute must have been put back while storing.
    EXPECT_NE(server_.StoredText(kA).find("CreatedBy=\"" + me_ + "\""), std::string::npos);
    std::vector<std::string> names = Column(*c, desk::kColName);
    // Sorted here so that the check does not depend on the order in the list. This sort goes by
    // character code, which puts the lower-case abdomen last, unlike the controller's own order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Brain", "Chest2", "abdomen"}));
}

TEST_F(ManagerTest, EditingAnotherUsersProtocolIsRefusedByTheServer) {
    auto c = Open();
    c->Select({RowOf(*c, "abdomen")});
    const std::string before = server_.StoredText(kB);
    // The length 14 covers Name="abdomen" with both quotes. The edited text is valid, so the
    // refusal can only be about who owns the protocol.
    view_.edits = {[](std::string t) { return t.replace(t.find("Name=\"abdomen\""), 14, "Name=\"mine now\""); }};
    view_.retries = {false};
    c->Edit();
    ASSERT_EQ(view_.shown.size(), 1u);
    EXPECT_NE(view_.shown[0].detail.find("was created by someone-else"), std::string::npos) << view_.shown[0].detail;
    // Comparing the whole stored text shows that not even a part of the edit was written.
    EXPECT_EQ(server_.StoredText(kB), before);
}

TEST_F(ManagerTest, ExportWritesTheProtocolWithoutItsCreator) {
    auto c = Open();
    c->Select({RowOf(*c, "Brain")});
    // The path stands for the user's answer to the file dialog.
    view_.exportPath = (server_.Root() / "brain.xml").string();
    c->Export();
    std::ifstream in(*view_.exportPath);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file begins directly with the Protocol element and its namespace, with no XML
    // declaration in front.
    EXPECT_EQ(text.rfind("<Protocol xmlns=\"urn:schemas-quenwickkorvia-com:hanging-protocol\" Name=\"Brain\"", 0), 0u) << text;
    EXPECT_EQ(text.find("CreatedBy"), std::string::npos);
    // The folder does not exist and Export does not create it, so opening the file fails. Only the
    // fixed start of the detail is checked, as the reason comes from the system.
    view_.exportPath = (server_.Root() / "missing" / "brain.xml").string();
    c->Export();
    ASSERT_EQ(view_.shown.size(), 1u);
    EXPECT_EQ(view_.shown[0].message, "Open File Error.");
    EXPECT_EQ(view_.shown[0].detail.rfind("The file could not be opened because: ", 0), 0u);
}

TEST_F(ManagerTest, ImportReportsEveryFileAndAsksAboutKnownUids) {
    const fs::path folder = server_.Root() / "import";
    fs::create_directories(folder / "deeper");
    std::vector<std::string> files;
    // Seven files are enough to exceed what the short message lists, and the last two go into a
    // subfolder to show that folders are searched to the bottom.
    for (int i = 0; i < 7; ++i) {
        const std::string uid = "22222222-2222-3333-4444-55555555555" + std::to_string(i);
        std::string p = Alone(Protocol("Imported " + std::to_string(i), "", Group(Screen(1, 1, Residual()), true),
                                       "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", uid));
        const fs::path file = folder / (i < 5 ? "" : "deeper") / ("p" + std::to_string(i) + ".xml");
        std::ofstream(file) << p;
    }
    // Does not end in .xml and must be passed over: the report counts 7 files and no failure.
    std::ofstream(folder / "notes.txt") << "not a protocol";
    view_.importPaths = {folder.string()};
    view_.conflictAnswer = desk::kAnswerModify;  // not yet on the server: stored under their UIDs
    auto c = Open();
    c->Import();
    ASSERT_EQ(view_.shown.size(), 1u);
    const Shown& report = view_.shown[0];
    EXPECT_EQ(report.caption, "Import Hanging Protocols");
    EXPECT_EQ(report.icon, desk::kIconInformation);
    // Six line ends are the heading, four file names and the line with the dots. The complete list
    // is in the detail, where the seventh file is looked for below.
    EXPECT_EQ(std::count(report.message.begin(), report.message.end(), '\n'), 6) << report.message << report.detail;  // heading, 4, "..."
    EXPECT_EQ(report.message.rfind("*****Successfully imported 7 file(s):*****\n", 0), 0u);
    EXPECT_NE(report.message.find("...\n"), std::string::npos);
    EXPECT_NE(report.detail.find((folder / "deeper" / "p6.xml").string() + "\n"), std::string::npos);
    // The three protocols from SetUp and the seven imported ones; the list was reloaded after the
    // import.
    EXPECT_EQ(c->Rows().size(), 10u);

    // The question is asked for every file that carries a UID, even when the server does not have
    // that UID yet.
    EXPECT_EQ(view_.conflicts.size(), 7u);
    EXPECT_TRUE(server_.Stored("22222222-2222-3333-4444-555555555556"));

    // A file whose UID is known: "New" stores a copy under a new UID; a second path equal to the
    // one before it is imported once; "Modify" of another user's protocol is refused.
    view_.shown.clear();
    view_.conflicts.clear();
    std::string copy = StoredProtocol("Chest copy", me_, kA);
    // Removes the whole attribute: 13 characters for the leading space, the name, the equals sign
    // and both quotes, plus the length of the user's name.
    copy.erase(copy.find(" CreatedBy="), 13 + me_.size());
    std::ofstream(folder / "chest.xml") << copy;
    view_.conflictAnswer = desk::kAnswerNew;
    c->ImportPaths({(folder / "chest.xml").string(), (folder / "chest.xml").string()});
    // The path was passed twice but asked about once, so the repeated path was dropped before the
    // import.
    ASSERT_EQ(view_.conflicts.size(), 1u);
    EXPECT_EQ(view_.conflicts[0].rfind("Chest copy|The protocol UID, " + std::string(kA) + ",\nexists in the imported file -- ", 0), 0u);
    // One row more than before, as the copy was added beside the original; the next check shows
    // that the original kept its text.
    EXPECT_EQ(c->Rows().size(), 11u);
    EXPECT_EQ(server_.StoredText(kA).find("Chest copy"), std::string::npos);

    // Has the UID of a protocol that belongs to another user, so answering Modify amounts to an
    // attempt to overwrite it.
    std::string theirs = StoredProtocol("abdomen", "", kB);
    std::ofstream(folder / "theirs.xml") << theirs;
    view_.conflictAnswer = desk::kAnswerModify;
    view_.shown.clear();
    c->ImportPaths({(folder / "theirs.xml").string()});
    ASSERT_EQ(view_.shown.size(), 1u);
    // With no success the first part of the report says None, and the failed file is listed by its
    // full path.
    EXPECT_EQ(view_.shown[0].message, "*****Successfully imported file:*****\nNone\n*****Unsuccessfully imported 1 file(s):*****\n" +
                                          (folder / "theirs.xml").string() + "\n");
    EXPECT_NE(view_.shown[0].detail.find("only that user or an administrator may change it"), std::string::npos);
}

TEST_F(ManagerTest, TheBuilderStartsForANewOrTheSelectedProtocol) {
    auto c = Open();
    // Called with no row selected, which starts the builder on a new protocol; with one selected
    // it gets that protocol.
    c->StartBuilderCommand();
    c->Select({RowOf(*c, "Brain")});
    c->StartBuilderCommand();
    EXPECT_EQ(viewer_.built, (std::vector<std::string>{"new", "Brain"}));
    int other = 0;
    // Any address that is not null will do, as it only has to tell the controller that a builder
    // is already open.
    viewer_.builderParent = &other;
    c->StartBuilderCommand();
    ASSERT_EQ(view_.shown.size(), 1u);
    EXPECT_EQ(view_.shown[0].message, desk::DeskText(desk::kTextBuilderActive));
    // Still the two starts from before, so the refused command never reached the viewer.
    EXPECT_EQ(viewer_.built.size(), 2u);
}

TEST_F(ManagerTest, AChangedServerSettingIsTakenOnlyWhenItWorks) {
    auto c = Open();
    const std::string good = c->ServerSetting();
    server_.SetServerSetting("http://127.0.0.1:1/hp");
    // The setting has already changed here, but the controller asks nothing until it has been told
    // of the change.
    c->Activated();  // nothing pending
    EXPECT_TRUE(view_.questions.empty());
    c->SetServerSettingChanged();
    c->Activated();
    // One question and one error: the user agreed to switch, and connecting to the new server
    // failed.
    ASSERT_EQ(view_.questions.size(), 1u);
    ASSERT_EQ(view_.shown.size(), 1u);
    // the old connection and its setting stay; the next check asks again
    EXPECT_EQ(c->ServerSetting(), good);
    // The search adds no error and finds all three protocols, so the old connection is still the
    // one in use.
    c->Search(Filter{});
    EXPECT_EQ(view_.shown.size(), 1u);
    EXPECT_EQ(c->Rows().size(), 3u);
    c->SetServerSettingChanged();
    // The user now declines. The question is counted again because the change was announced again.
    view_.yes = false;
    c->Activated();
    EXPECT_EQ(view_.questions.size(), 2u);
}

TEST_F(ManagerTest, AChangedUserIsLoadedOnlyWhenAsked) {
    auto c = Open();
    // Storing the name only marks the change. The list goes on showing the associations of the
    // former user until the reload.
    c->StoreCurrentUser("bob");
    EXPECT_TRUE(c->IsUserChanged());
    EXPECT_EQ(Column(*c, desk::kColAssociated), (std::vector<std::string>{"Y", "", ""}));
    c->ReloadForUser();
    EXPECT_FALSE(c->IsUserChanged());
    // The reload also moves the search criteria to the new user; bob has no associations, so the
    // mark on abdomen disappears.
    EXPECT_EQ(c->Criteria().CurrentUser, "bob");
    EXPECT_EQ(Column(*c, desk::kColAssociated), (std::vector<std::string>{"", "", ""}));
}

}  // namespace
}  // namespace korvia::protocols::test
