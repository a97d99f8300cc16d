// The applicator from the window's studies to its layouts: the server's protocols matched by the
// real engine, and every way of not finding one leaving the window as it was.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "EngineFixtures.h"
#include "ViewFixture.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/studies/hp/HPApplicator.h"
#include "../src/ImageInfo.h"
#include "../src/StudyDocuments.h"

namespace korvia::viewer::studies::hp {
namespace {

namespace p = korvia::protocols;
namespace pt = korvia::protocols::test;
using view::window::SeriesWindow;

// What the fake server was asked and answers.
struct Server {
    // A test that sets no answer of its own searches a server whose list holds no protocols, so
    // forgetting to set it ends in the "no protocol" path and not in a layout.
    std::string answer = pt::List("");
    // One entry per search, in call order. The size therefore tells how often the server was
    // asked, and stays 0 when the caller brings its own list.
    std::vector<std::string> queries;
    std::string requester;         // who the link names to the server
    std::vector<std::string> mru;  // "requester:user:uid" of each recent-list update
};

// The bridge owns the link, so the link keeps only a reference to the record and the test can read
// what was asked afterwards. The Server has to outlive each bridge holding such a link; in the
// fixture it is declared before the applicator and so destroyed after it.
struct FakeLink : p::IRuleTcpLink {
    Server& server;
    explicit FakeLink(Server& s) : server(s) {}
    // Each call of this link succeeds; tests vary the list it hands out. A server that cannot be
    // reached is played one step earlier, by a bridge factory that throws.
    static p::LinkResult Ok() { return {p::S_OK, true, std::nullopt}; }
    p::LinkResult Initialize(const std::string&) override { return Ok(); }
    p::LinkResult GetProtocolsByCriteria(const std::string& query, std::optional<std::string>& list) override {
        // The query is recorded before the answer is given, and the answer is read at the moment
        // of the call. Changing `server.answer` between two applications thus changes the next
        // search without making a new bridge.
        server.queries.push_back(query);
        list = server.answer;
        return Ok();
    }
    p::LinkResult DeleteProtocolByUID(const std::string&) override { return Ok(); }
    p::LinkResult SaveProtocols(const std::string&) override { return Ok(); }
    p::LinkResult AssociateUserWithProtocol(const std::string&, const std::string&) override { return Ok(); }
    p::LinkResult DissociateUserFromProtocol(const std::string&, const std::string&) override { return Ok(); }
    p::LinkResult UpdateMRUProtocolByUser(const std::string& user, const std::string& uid) override {
        // The requester is joined in as it stands at this moment, so one string shows both on
        // whose behalf the change was made and whose list it changed: "reader:reader:" followed by
        // the protocol's UID.
        server.mru.push_back(server.requester + ":" + user + ":" + uid);
        return Ok();
    }
    p::LinkResult GetHPVisualizationServiceVersion(std::array<int, 4>& version) override {
        version = {1, 0, 0, 0};
        return Ok();
    }
    p::LinkResult InsertProtocols(const std::string&) override { return Ok(); }
    p::LinkResult GetAliasTable(std::optional<std::string>& table) override {
        // The call succeeds but hands back no table, which the optional tells apart from an empty
        // text.
        table.reset();
        return Ok();
    }
    void SetRequester(const std::string& user) override { server.requester = user; }
};

// The document side of an application, reduced to its lock and its protocol name. It has no tree
// to give: the studies of these tests reach the applicator through the window, which is built on
// the fixture's tree.
struct Document : contracts::StudyDocument {
    std::recursive_mutex lock;
    // The name before any application. ExpectUntouched compares with this same text, so the two
    // must be changed together.
    std::string protocol = "No Protocol";
    contracts::StudyTree* GetTree() override { return nullptr; }
    std::recursive_mutex& GetLock() override { return lock; }
    std::string GetProtocolName() const override { return protocol; }
    void SetProtocolName(const std::string& name) override { protocol = name; }
    bool IsProtocolAccepted(const std::string&) const override { return false; }
};

// The study manager's side of the window; only the hook's binding is used.
struct ManagerWindow : StudyWindow {
    // The answers are constants and the other calls do nothing. What an application did is read
    // from the SeriesWindow that the hook's callback names, not from here.
    DSXWindow Handle() const override { return 1; }
    bool HoldsStudy() const override { return true; }
    bool HasStudy(const std::string&) const override { return true; }
    void AddStudy(const DSXStudyRecord&, DSXObjectFactory*, bool, bool) override {}
    void SelectPatient(const std::string&) override {}
    bool HasPresentationGroups() const override { return false; }
    void Initialize(bool, bool) override {}
    bool ClosePlugins() override { return true; }
    bool RemoveGraphics() override { return true; }
    bool ConfirmClose() override { return true; }
    void MarkReplaced() override {}
};

// The value goes into a single-quoted XML attribute unescaped, so a caller must not pass an
// apostrophe, an ampersand or a less-than sign unless it is already written as an entity.
std::string Filter(const std::string& value) {
    return "<FilterOperation Category='c' Attribute='SeriesDescription' Operator='EQUALS' Value='" + value + "'/>";
}

// Protocols here put this group after the group under test, so that group keeps index 0, where the
// tests look for it with GetPG(0).
const std::string kResidual = pt::Group(pt::Screen(1, 1, pt::Residual()), true);

// "Brain": one 1 x 2 screen, coronal on the left, axial on the right, and the residual layout
// the schema asks for (left out, the protocol is refused by the server bridge's check).
std::string TwoSeriesProtocol(const std::string& left = "coronal", const std::string& right = "axial",
                              bool residual = true) {
    // Both display sets draw on image set 1 and no further image sets are defined, so the protocol
    // needs no prior. Within the screen they fill the row from the left: the first goes to column
    // 0 and the second to column 1.
    return pt::Protocol("Brain", "",
                        pt::Group(pt::Screen(1, 2, pt::DisplaySet(1, Filter(left), "left") + pt::DisplaySet(1, Filter(right)))) +
                            (residual ? kResidual : ""));
}

// Runs an application that must succeed, telling the exception when it did not.
template <typename F>
void Applies(F&& apply) {
    // An exception leaving the test body would end the test. Caught here it becomes a non-fatal
    // failure with its message and detail, and the checks after the application still run.
    // Exceptions of other types pass through.
    try {
        apply();
    } catch (const KorviaException& e) {
        ADD_FAILURE() << e.GetMessage() << " / " << e.GetDetail();
    }
}

struct HPApplicatorTest : view::test::ViewFixture {
    Server server;
    // Counts runs of the bridge factory, not applications: it stays at 1 over two applications,
    // and at 0 when no server is needed.
    int bridgesMade = 0;
    CTree studies;
    CStudyNode* primary = nullptr;
    view::window::SeriesWindowHost host;
    std::unique_ptr<SeriesWindow> window;
    Document document;
    std::unique_ptr<HPApplicator> applicator;

    void SetUp() override {
        // The base goes first, because the studies and images made below use what it provides,
        // such as `factory`.
        ViewFixture::SetUp();
        primary = AddStudy("9.1", "20240115", false);
        // Axial is added before coronal, the reverse of the default protocol's order. A layout
        // with 9.1.2 on the left can therefore come from the filters but not from the order in the
        // tree.
        AddSeries(primary, "9.1.1", "axial", 2);
        AddSeries(primary, "9.1.2", "coronal", 1);
        window = std::make_unique<SeriesWindow>(&studies, nullptr, &host, 5);
        window->SetClientSize(800, 600);
        // The applicator gets factories instead of finished objects, so making the bridge can be
        // counted and delayed until an application needs it. The lambda reads `server` through the
        // fixture, which lives longer than the applicator.
        applicator = std::make_unique<HPApplicator>(
            [this] {
                ++bridgesMade;
                return std::make_unique<p::HPServerBridge>("tcp:fake", nullptr, std::make_unique<FakeLink>(server));
            },
            [] { return pt::NewEngine(); });
        applicator->SetSeriesWindow(window.get());
        applicator->SetDocument(&document);
    }
    void TearDown() override {
        // The window is destroyed while the base fixture's set-up still stands; the other way
        // round its destructor would run after the base had been torn down.
        window.reset();
        ViewFixture::TearDown();
    }
    // Studies made here share patient P9, the time and the description, and differ in UID, date
    // and the prior flag. A prior is added without the creation flag, so with one primary the
    // choice of the leading study is clear.
    CStudyNode* AddStudy(const std::string& uid, const std::string& date, bool prior) {
        StudyRootTags srt;
        srt.StudyInstanceUID = uid;
        srt.PatientID = "P9";
        srt.StudyDate = date;
        srt.StudyTime = "101530.25";
        srt.Modality = "MR";
        srt.StudyDescription = "BRAIN";
        srt.Factory = &factory;
        CStudyNode* study = studies.AddNewStudy(&srt, &factory, !prior, true, prior);  // the primary flagged
        // EXPECT is used since gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns one. Callers that need the study must check it themselves.
        EXPECT_NE(study, nullptr);
        return study;
    }
    CSeriesNode* AddSeries(CStudyNode* study, const std::string& uid, const std::string& description, int images) {
        CSeriesNode* series = study->CreateNewSeries(CSeriesNode::SERIES_DICOM, uid);
        for (int i = 1; i <= images; ++i) {
            const std::string sop = uid + "." + std::to_string(i);
            CImage* image = MakeImage(sop);
            // The description is set on each image, because the SeriesDescription that filters
            // compare is written from the image and not from the series node.
            image->seriesDescription = description;
            series->AddImage(sop, image);
        }
        EXPECT_TRUE(study->AddSeries(series));
        return series;
    }
    // The stored series a view's images come from ("-": none); a protocol's view shows a
    // display set of them.
    std::string Shown(int row, int column) {
        // A view without a series and a view whose series has no images both give "-". A test that
        // must tell them apart has to look at the viewport itself.
        CSeriesNode* s = window->GetViewAt(row, column)->GetSeries();
        if (!s || s->GetImageCount() == 0) return "-";
        if (s->GetSeriesType() != CSeriesNode::SERIES_DISPLAY_SET) return s->GetNodeUID();
        // The first image stands for the whole series. For a display set drawn from several stored
        // series, the answer is the one that holds its first image; use Images when the full
        // content matters.
        const std::string sop = s->GetImage(0)->sopInstanceUID;
        for (int i = 0; i < s->GetParent()->GetSeriesCount(); ++i) {
            CSeriesNode* stored = s->GetParent()->GetSeries(i);
            // The type check is needed because display-set series sit in the same study and hold
            // the same images. Without it the search could answer with a display set and not with
            // the stored series.
            if (stored->GetSeriesType() == CSeriesNode::SERIES_DICOM && stored->FindImage(sop)) return stored->GetNodeUID();
        }
        // Images are shown but no stored series of the study holds the first one. The separate
        // mark keeps this from passing as an empty view.
        return "?";
    }
    // The SOP instance UIDs a view shows, in order.
    std::vector<std::string> Images(int row, int column) {
        std::vector<std::string> out;
        if (CSeriesNode* s = window->GetViewAt(row, column)->GetSeries())
            for (int i = 0; i < s->GetImageCount(); ++i) out.push_back(s->GetImage(i)->sopInstanceUID);
        return out;
    }
    // The window and document as no protocol left them.
    void ExpectUntouched() {
        // Groups on the window, the group count and the document's name are checked together,
        // since an application changes both the window and the document and a failed one must
        // leave neither half done.
        EXPECT_FALSE(window->HasPresentationGroups());
        EXPECT_EQ(window->GetPresentationGroups()->GetPGCount(), 0);
        EXPECT_EQ(document.protocol, "No Protocol");
    }
};

TEST_F(HPApplicatorTest, TheServersProtocolLaysOutATwoSeriesStudy) {
    namespace fs = std::filesystem;
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    // The switch has to be on before the application, which saves the study list while it runs.
    key->SetDword("Hanging Protocol XML Logging", 1);
    server.answer = pt::List(TwoSeriesProtocol());
    applicator->SetCurrentUser("reader");

    Applies([&] { applicator->ApplyHP(0); });
    EXPECT_TRUE(window->HasPresentationGroups());
    EXPECT_EQ(document.protocol, "Brain");
    EXPECT_EQ(window->GetRows(), 1);
    EXPECT_EQ(window->GetColumns(), 2);
    EXPECT_EQ(Shown(0, 0), "9.1.2");
    EXPECT_EQ(Shown(0, 1), "9.1.1");
    view::Viewport* left = window->GetPresentationGroups()->GetPG(0)->GetScreen(0)->GetViewport(0, 0);
    EXPECT_EQ(left->GetDescription(), "left");

    // The primary study's modality, description and the priors asked of the server, for the user.
    ASSERT_EQ(server.queries.size(), 1u);
    const std::string& query = server.queries[0];
    // The angle brackets tie a value to a whole element text: ">0<" is not found in an element
    // holding 10. The 0 is the number of priors passed to ApplyHP.
    for (const char* part : {">MR<", "BRAIN", ">0<", ">reader<"}) EXPECT_NE(query.find(part), std::string::npos) << part;

    // Logged in the data root's log folder, no "Log Dir" being set.
    fs::path log = platform::FolderPath(platform::Folder::Log) / kStudyInfoListLog;
    ASSERT_TRUE(fs::exists(log));
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    // The four attributes are searched as one run of text, so their order and quoting are checked
    // along with the values, and the time must still carry its fraction ".25".
    EXPECT_NE(text.str().find("StudyInstanceUID=\"9.1\" Modality=\"MR\" StudyDate=\"20240115\" StudyTime=\"101530.25\""),
              std::string::npos)
        << text.str();

    // A second application reuses the bridge.
    Applies([&] { applicator->ApplyHP(0); });
    EXPECT_EQ(bridgesMade, 1);
    // The recent list is the logged-in user's, changed on that user's behalf; a new login is
    // named from then on.
    ASSERT_FALSE(server.mru.empty());
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix. The protocol's UID after it is left open.
    EXPECT_EQ(server.mru.front().rfind("reader:reader:", 0), 0u) << server.mru.front();
    applicator->SetCurrentUser("alice");
    EXPECT_EQ(server.requester, "alice");
}

// The flagged study first, then every other study in tree order, each with the template's
// attributes as the study holds them (the time keeps its fraction); without a flag the first
// study that is not a prior leads.
TEST_F(HPApplicatorTest, TheStudyListLeadsWithTheFlaggedStudyAndHoldsEachStudyAsStored) {
    CStudyNode* prior = AddStudy("9.0", "20230101", true);
    StudyRootTags other;
    other.StudyInstanceUID = "8.1";
    other.PatientID = "P8";
    other.StudyDate = "20220202";
    // The time and the description carry blanks at both ends; the expected element below has them
    // trimmed to "0915" and "CHEST".
    other.StudyTime = " 0915 ";
    other.Modality = "CT";
    other.StudyDescription = " CHEST ";
    ASSERT_NE(studies.AddNewStudy(&other, &factory, false, true, false), nullptr);
    // The flag moves from the primary to the prior. Study 9.0 then leads although it is a prior,
    // and the rest follow in tree order: 9.0, 9.1, 8.1. Both changes are needed for a single
    // flagged study.
    primary->SetCreationFlag(false);
    prior->SetCreationFlag(true);
    // The list is built anew on each call, so the same check can be repeated after the flags
    // change.
    auto uids = [&] {
        std::vector<std::string> out;
        auto made = applicator->CreateStudyInfoList();
        for (xmlNodePtr info : p::SelectNodes(made->Root(), "hpst:StudyInfo"))
            out.push_back(p::GetAttribute(info, "StudyInstanceUID").value_or("?"));
        return out;
    };
    EXPECT_EQ(uids(), (std::vector<std::string>{"9.0", "9.1", "8.1"}));
    auto list = applicator->CreateStudyInfoList();
    auto infos = p::SelectNodes(list->Root(), "hpst:StudyInfo");
    ASSERT_EQ(infos.size(), 3u);
    // The whole element is compared, which also shows that attributes the study has no value for,
    // such as Laterality, stay in place with an empty value.
    EXPECT_EQ(p::NodeXml(infos[2]),
              "<StudyInfo xmlns=\"studies\" StudyInstanceUID=\"8.1\" Modality=\"CT\" StudyDate=\"20220202\" "
              "StudyTime=\"0915\" Laterality=\"\" AnatomicRegion=\"\" StudyDescription=\"CHEST\" ManufacturersName=\"\"/>");
    EXPECT_EQ(p::GetAttribute(infos[1], "StudyTime"), "101530.25");
    prior->SetCreationFlag(false);
    // With no flag left, 9.1 leads as the first study that is not a prior. The prior 9.0 falls
    // back to its place in the tree, ahead of 8.1.
    EXPECT_EQ(uids(), (std::vector<std::string>{"9.1", "9.0", "8.1"}));
}

TEST_F(HPApplicatorTest, APriorFillsItsImageSetAndComesAfterThePrimary) {
    CStudyNode* prior = AddStudy("9.0", "20230101", true);
    AddSeries(prior, "9.0.1", "axial", 1);
    // The primary first, then the prior.
    auto list = applicator->CreateStudyInfoList();
    auto infos = p::SelectNodes(list->Root(), "hpst:StudyInfo");
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(p::GetAttribute(infos[0], "StudyInstanceUID"), "9.1");
    EXPECT_EQ(p::GetAttribute(infos[1], "StudyInstanceUID"), "9.0");

    // Both display sets filter on "axial" and differ only in the image set they name: 1 is the
    // primary's and 2 the first prior's. Which study a view shows therefore depends on the image
    // set alone.
    server.answer = pt::List(pt::Protocol(
        "Compare", pt::ImageSet(pt::TimeBased(2, "FIRST_PRIOR")),
        pt::Group(pt::Screen(1, 2, pt::DisplaySet(1, Filter("axial")) + pt::DisplaySet(2, Filter("axial")))) + kResidual));
    // The limit of 1 lets a protocol that needs one prior take part; with 0 such a protocol is
    // passed over.
    Applies([&] { applicator->ApplyHP(1); });
    EXPECT_EQ(Shown(0, 0), "9.1.1");
    EXPECT_EQ(Shown(0, 1), "9.0.1");
}

TEST_F(HPApplicatorTest, AScreenBeyondTheWindowsPanesKeepsTheBlockItShows) {
    // 60000 x 60000 is a valid screen; the window shows its top-left 4 x 8 panes.
    const std::string sets = pt::DisplaySet(1, Filter("coronal")) + pt::DisplaySet(1, Filter("axial"));
    // The product is 3,600,000,000 viewports, more than a 32-bit signed integer holds, while just
    // two display sets are given. Making the cells before cutting to the window's block would be
    // out of reach.
    std::string screen = pt::Screen(60000, 60000, sets);
    server.answer = pt::List(pt::Protocol("Huge", "", pt::Group(screen) + kResidual));
    Applies([&] { applicator->ApplyHP(0); });
    EXPECT_EQ(window->GetRows(), 4);
    EXPECT_EQ(window->GetColumns(), 8);
    EXPECT_EQ(Shown(0, 0), "9.1.2");
    EXPECT_EQ(Shown(0, 1), "9.1.1");

    // A column past the block is left out; the next row still starts where the protocol has it.
    std::string blanks;
    // Eight blanks take columns 0 to 7 of the first row. The coronal set then falls in column 8,
    // past the block, and the axial set starts row 1. Counting only the kept columns would put
    // coronal at (1, 0), so Shown(1, 0) would be 9.1.2 and not 9.1.1.
    for (int i = 0; i < 8; ++i) blanks += pt::Blank();
    server.answer = pt::List(pt::Protocol(
        "Wide", "", pt::Group(pt::Screen(2, 9, blanks + pt::DisplaySet(1, Filter("coronal")) + pt::DisplaySet(1, Filter("axial")))) +
                        kResidual));
    Applies([&] { applicator->ApplyHP(0); });
    EXPECT_EQ(window->GetRows(), 2);
    EXPECT_EQ(window->GetColumns(), 8);
    EXPECT_EQ(Shown(0, 7), "-");
    EXPECT_EQ(Shown(1, 0), "9.1.1");
}

TEST_F(HPApplicatorTest, NothingToApplyThrowsAndLeavesTheWindow) {
    // Both cases expect the same message and an empty detail: a protocol that is refused for its
    // schema counts as not found.
    struct Case {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {
        {"no protocol found", pt::List("")},
        {"only a protocol the schema refuses", pt::List(TwoSeriesProtocol("coronal", "axial", false))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer = c.answer;
        try {
            applicator->ApplyHP(0);
            // Reached only when ApplyHP returned, since it stands right after the call inside the
            // try. The same pattern is used for the other expected failures.
            ADD_FAILURE() << "applied";
        } catch (const KorviaException& e) {
            EXPECT_EQ(e.GetMessage(), ViewerText(kTextNoServerProtocol));
            EXPECT_EQ(e.GetDetail(), "");
        }
        ExpectUntouched();
    }

    // A protocol found for studies whose series hold no image yet: nothing of it can be shown.
    CTree bare;
    StudyRootTags srt;
    srt.StudyInstanceUID = "8.1";
    srt.PatientID = "P8";
    ASSERT_TRUE(bare.AddNewStudy(&srt, &factory, false, true, false));
    bare.GetStudy(0, 0)->AddSeries(bare.GetStudy(0, 0)->CreateNewSeries(CSeriesNode::SERIES_DICOM, "8.1.1"));
    SeriesWindow empty(&bare, nullptr, &host, 6);
    applicator->SetSeriesWindow(&empty);
    server.answer = pt::List(TwoSeriesProtocol());
    try {
        applicator->ApplyHP(0);
        ADD_FAILURE() << "applied to studies without images";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), ViewerText(kTextNoGoodProtocol));
    }
    // These checks are written out because ExpectUntouched looks at the fixture's window, and this
    // application ran on `empty`.
    EXPECT_FALSE(empty.HasPresentationGroups());
    EXPECT_EQ(document.protocol, "No Protocol");
    // `empty` and `bare` end with this test while the fixture's applicator lives on, so it must
    // not stay bound to them.
    applicator->SetSeriesWindow(window.get());

    // No server configured: the configured bridge refuses before any search.
    HPApplicator unconfigured;
    unconfigured.SetSeriesWindow(window.get());
    unconfigured.SetDocument(&document);
    try {
        unconfigured.ApplyHP(0);
        ADD_FAILURE() << "applied without a server";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "No hanging protocol server is configured.");
    }
    ExpectUntouched();

    // Unbound, the applicator names what it lacks.
    HPApplicator unbound([] { return nullptr; }, [] { return pt::NewEngine(); });
    EXPECT_FALSE(unbound.CanApply());
    try {
        unbound.ApplyHP(0);
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetDetail(), "HPApplicator::ApplyHP --> mpSeriesWindow == NULL");
    }
}

TEST_F(HPApplicatorTest, TheStudyManagersHookAppliesCallersListsAndReportsEngineFailures) {
    ManagerWindow managerWindow;
    int applied = 0;
    // The hook asks this callback for the real window, the document and what to run after a
    // successful application. The callback refers to locals, so the hook must not be used after
    // the test's scope.
    StudyManagerProtocols hook(*applicator, [&](StudyWindow&) {
        return ProtocolTarget{window.get(), &document, [&] { ++applied; }};
    });
    // The applicator is unbound first. The hook then has to bind the window and document itself,
    // and the check for null further down can tell that it put the old binding back.
    applicator->SetSeriesWindow(nullptr);
    applicator->SetDocument(nullptr);

    // A time-based image set without its prior value: the engine refuses the selection.
    const std::string broken = pt::List(pt::Protocol(
        "Broken", "<ImageSet><TimeBasedImageSetsSequence><TimeBasedImageSet Number='2' Category='ABSTRACT_PRIOR' Label='L'/>"
                  "</TimeBasedImageSetsSequence></ImageSet>",
        pt::Group(pt::Screen(1, 1, pt::DisplaySet(1)))));
    // Each case pairs a list and a prior limit with the message it must end in.
    struct Case {
        std::string list;
        int priors;
        std::string message;
    };
    const Case cases[] = {
        {broken, 1, "Failed to select image sets."},
        {broken, 0, kNoGivenProtocolMatches},  // it needs a prior: passed over
        {"<ProtocolList", 0, "Failed to apply the hanging protocol."},
    };
    // The window and document are checked after each failure, not just at the end, so a case that
    // changed them is named by its own message. The same broken protocol gives two results: with
    // limit 1 its selection is tried and fails, with 0 it is never tried.
    for (const auto& [list, priors, message] : cases) {
        try {
            hook.ApplyList(managerWindow, list, priors);
            ADD_FAILURE() << list;
        } catch (const KorviaException& e) {
            EXPECT_EQ(e.GetMessage(), message) << e.GetDetail();
        }
        ExpectUntouched();
    }
    // The callback belongs to a successful application, so three failures must not have run it.
    EXPECT_EQ(applied, 0);

    // The caller's list is used as given: the server is never asked.
    Applies([&] { hook.ApplyList(managerWindow, pt::List(TwoSeriesProtocol()), 0); });
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(Shown(0, 0), "9.1.2");
    EXPECT_TRUE(server.queries.empty());
    EXPECT_EQ(bridgesMade, 0);

    // The hook leaves the applicator bound as it found it.
    EXPECT_EQ(applicator->GetSeriesWindow(), nullptr);
    EXPECT_EQ(applicator->GetDocument(), nullptr);

    // Through the server, and a window the frame cannot name is refused.
    server.answer = pt::List(TwoSeriesProtocol("axial", "coronal"));
    Applies([&] { hook.Apply(managerWindow, 0); });
    EXPECT_EQ(Shown(0, 0), "9.1.1");
    // An empty target has no window, which the hook must refuse by throwing.
    StudyManagerProtocols lost(*applicator, [](StudyWindow&) { return ProtocolTarget{}; });
    EXPECT_THROW(lost.Apply(managerWindow, 0), KorviaException);
}

// A protocol of one 1 x 2 screen over image sets, needing `priors` priors (sets 2, 3, ...).
std::string Laid(const std::string& name, int priors, const std::string& left, const std::string& right,
                 const std::string& uid) {
    // The table has three entries, so `priors` must be from 0 to 3.
    static const char* const kPriors[] = {"FIRST_PRIOR", "SECOND_PRIOR", "THIRD_PRIOR"};
    std::string sets;
    // Numbering starts at 2 because set 1 is the primary study's: two priors give set 2 as
    // FIRST_PRIOR and set 3 as SECOND_PRIOR.
    for (int i = 0; i < priors; ++i) sets += pt::TimeBased(i + 2, kPriors[i]);
    // The right side draws on the first prior when there is one. With two or three priors the
    // later sets are defined but no display set uses them, so they raise what the protocol asks
    // for without changing what it can show.
    const int rightSet = priors > 0 ? 2 : 1;
    return pt::Protocol(name, priors ? pt::ImageSet(sets) : "",
                        pt::Group(pt::Screen(1, 2, pt::DisplaySet(1, Filter(left)) + pt::DisplaySet(rightSet, Filter(right)))) +
                            kResidual,
                        "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", uid);
}

TEST_F(HPApplicatorTest, TheFirstProtocolThatFillsADisplaySetWithinThePriorsLimitIsApplied) {
    // There is one prior, fewer than NeedsTwo asks for. That protocol can still win, since filling
    // one display set is enough.
    CStudyNode* prior = AddStudy("9.0", "20230101", true);
    AddSeries(prior, "9.0.1", "axial", 1);
    const std::string needsTwo = Laid("NeedsTwo", 2, "axial", "axial", "u2");
    const std::string needsOne = Laid("NeedsOne", 1, "coronal", "axial", "u1");
    const std::string current = Laid("Current", 0, "coronal", "axial", "u0");
    const std::string later = Laid("Later", 0, "axial", "coronal", "u3");
    struct Case {
        std::string protocols;
        int limit;
        std::string applied;  // "" : none fills a display set
        std::string left, right;
    };
    // The limit is held against the priors a protocol asks for, and the first that passes and
    // fills something wins. With limit 0 NeedsTwo and NeedsOne are passed over for Current; with 1
    // NeedsOne comes first; with 2 NeedsTwo does. Between Current and Later, which need none, the
    // order in the list decides.
    const Case cases[] = {
        {needsTwo + needsOne + current, 0, "Current", "9.1.2", "9.1.1"},
        {needsTwo + needsOne + current, 1, "NeedsOne", "9.1.2", "9.0.1"},
        {needsTwo + needsOne + current, 2, "NeedsTwo", "9.1.1", "9.0.1"},
        {current + later, 0, "Current", "9.1.2", "9.1.1"},
        {later + current, 0, "Later", "9.1.1", "9.1.2"},
        {needsOne, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.applied + " within " + std::to_string(c.limit));
        // The document outlives each case, so the name is set back; otherwise the case that
        // applies nothing would find the name of the one before.
        document.protocol = "No Protocol";
        // Each case parses a list of its own, because matching writes its result into the list it
        // was given.
        auto list = pt::Parse(pt::List(c.protocols));
        if (c.applied.empty()) {
            try {
                applicator->ApplyHP(list.Get(), c.limit);
                ADD_FAILURE() << "applied " << document.protocol;
            } catch (const KorviaException& e) {
                EXPECT_EQ(e.GetMessage(), kNoGivenProtocolMatches);
            }
            EXPECT_EQ(document.protocol, "No Protocol");
            continue;
        }
        Applies([&] { applicator->ApplyHP(list.Get(), c.limit); });
        EXPECT_EQ(document.protocol, c.applied);
        EXPECT_EQ(Shown(0, 0), c.left);
        EXPECT_EQ(Shown(0, 1), c.right);
    }
}

TEST_F(HPApplicatorTest, ProtocolsJoinTheEnginesListByNameThenUidAndApplyByName) {
    // Each entry is written as name and number of priors, such as "B/1", so one comparison covers
    // names, counts and order.
    auto names = [&] {
        std::vector<std::string> out;
        for (const ProtocolPriorsEntry& e : applicator->ProtocolsOfEngine()) out.push_back(e.name + "/" + std::to_string(e.priors));
        return out;
    };
    EXPECT_TRUE(names().empty()) << "no list before the first application";
    auto list = pt::Parse(pt::List(Laid("A", 0, "coronal", "axial", "a") + Laid("B", 1, "axial", "coronal", "b")));
    // B needs one prior and is passed over at limit 0, but it stays in the engine's list: the
    // limit rules what is applied, not what is listed.
    Applies([&] { applicator->ApplyHP(list.Get(), 0); });
    EXPECT_EQ(document.protocol, "A");
    EXPECT_EQ(names(), (std::vector<std::string>{"A/0", "B/1"}));

    // Element by element: an equal Name replaces, else an equal UID, else the protocol is added;
    // quotes in a name are only text.
    struct Case {
        std::string name, uid;
        std::vector<std::string> after;
    };
    // The name holds both kinds of quote. XPath 1.0 has no string literal that can hold both, so a
    // lookup that pasted the name into an expression could not find it.
    const std::string quoted = "D'\"q";
    // The cases build on each other. "A" with UID z replaces A by name; "C" with UID b finds no
    // such name but B's UID, and takes B's place; the quoted name with UID d matches neither and
    // is added at the end; with UID e it replaces itself by name.
    const Case cases[] = {
        {"A", "z", {"A/0", "B/1"}},
        {"C", "b", {"A/0", "C/0"}},
        {quoted, "d", {"A/0", "C/0", quoted + "/0"}},
        {quoted, "e", {"A/0", "C/0", quoted + "/0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.uid);
        std::string text = Laid("X", 0, "axial", "coronal", c.uid);
        auto doc = pt::Parse(pt::Alone(text));
        // The name is set on the parsed element and not passed to Laid, because Laid writes it
        // into a single-quoted attribute, where the apostrophe would end the value.
        p::SetAttribute(doc->Root(), "Name", c.name);
        Applies([&] { applicator->ApplyHP(doc->Root(), false, -1); });
        EXPECT_EQ(names(), c.after);
        EXPECT_EQ(document.protocol, c.name);
        // Each of these protocols has axial on the left, while the first A had coronal there, so
        // the view shows that the new element was applied.
        EXPECT_EQ(Shown(0, 0), "9.1.1");
    }

    // By name from the engine's list, as the drop-down does; a match with empty viewports is
    // still shown.
    Applies([&] { applicator->ApplyHP(std::string("C")); });
    EXPECT_EQ(document.protocol, "C");
    EXPECT_EQ(Shown(0, 0), "9.1.1");
    Applies([&] { applicator->ApplyHP(std::string("A")); });
    EXPECT_EQ(document.protocol, "A");
    // The first A had axial on the right, which would give 9.1.1. Coronal there comes from the
    // element that took its place in the first case.
    EXPECT_EQ(Shown(0, 1), "9.1.2") << "A as its element replaced it";
    // No image is described as sagittal, so neither display set can be filled. A search or a
    // caller's list would refuse such a protocol; applied by name it is laid out with empty
    // viewports.
    auto empty = pt::Parse(pt::Alone(Laid("Empty", 0, "sagittal", "sagittal", "x")));
    Applies([&] { applicator->UpdateHP(empty->Root()); });
    EXPECT_EQ(document.protocol, "A") << "an update leaves the window";
    Applies([&] { applicator->ApplyHP(std::string("Empty")); });
    EXPECT_EQ(document.protocol, "Empty");
    EXPECT_TRUE(window->HasPresentationGroups());
    EXPECT_EQ(window->GetPresentationGroups()->GetPG(0)->GetScreen(0)->GetViewport(0, 0)->GetSeries(), nullptr);

    // A name the list lacks: the engine's refusal, and the window laid out without protocol.
    try {
        applicator->ApplyHP(std::string("Nope"));
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to select image sets.");
        EXPECT_EQ(e.GetDetail().rfind("HPEngine::SelectImageSets --> ", 0), 0u) << e.GetDetail();
    }
    EXPECT_FALSE(window->HasPresentationGroups());

    // Elements without their name or UID are refused before the list changes.
    const std::pair<const char*, const char*> missing[] = {{"Name", "The protocol name is missing."},
                                                           {"UID", "The protocol UID is missing."}};
    for (const auto& [attribute, detail] : missing) {
        auto doc = pt::Parse(pt::Alone(Laid("Y", 0, "axial", "coronal", "y")));
        p::RemoveAttribute(doc->Root(), attribute);
        // The same element is tried with ApplyHP and then with UpdateHP, and the detail must begin
        // with the method that refused it. Both refusals come before the element is used, so it
        // can serve twice.
        for (int update = 0; update < 2; ++update) {
            try {
                update ? applicator->UpdateHP(doc->Root()) : applicator->ApplyHP(doc->Root(), true, -1);
                ADD_FAILURE() << attribute;
            } catch (const KorviaException& e) {
                EXPECT_EQ(e.GetDetail(), std::string(update ? "HPApplicator::UpdateHP --> " : "HPApplicator::ApplyHP --> ") + detail);
            }
        }
    }
    // A, C, the quoted name and Empty. None of the refused elements, nor the name that was not
    // found, changed the list.
    EXPECT_EQ(names().size(), 4u);
}

TEST_F(HPApplicatorTest, TheEngineBridgeNamesItsFailuresAndListsNamedProtocols) {
    HPEngineBridge bridge(pt::NewEngine());
    // Before SetProtocols the bridge has no list and no names, and Match fails with the engine's
    // own text behind the method's name.
    EXPECT_FALSE(bridge.GetProtocolList());
    EXPECT_TRUE(bridge.GetProtocolNames_withNumberOfPriors().empty());
    try {
        bridge.Match();
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to match protocol.");
        EXPECT_EQ(e.GetCode(), static_cast<int>(p::E_FAIL));
        EXPECT_EQ(e.GetDetail(), "HPEngine::Match --> Set the the protocol first and check for failure.");
    }
    EXPECT_THROW(HPEngineBridge(nullptr), KorviaException);
    EXPECT_THROW(bridge.SetProtocols(nullptr), KorviaException);

    std::string unnamed = Laid("Gone", 0, "axial", "axial", "g");
    // The erased text "Name='Gone' " is exactly 12 characters with its trailing blank. It has to
    // match how the protocol is written; if it were not found, replace would throw
    // std::out_of_range.
    unnamed.replace(unnamed.find("Name='Gone' "), 12, "");
    auto list = pt::Parse(pt::List(Laid("Two", 2, "axial", "axial", "t") + unnamed + Laid("None", 0, "axial", "axial", "n")));
    bridge.SetProtocols(list.Get());
    // The bridge hands back the same document it was given, not a copy, so changes made through
    // one are seen by the other.
    EXPECT_EQ(bridge.GetProtocolList().Get(), list.Get());
    // The protocol without a name is left out and the others keep the order of the list, which is
    // neither by name nor by number of priors.
    EXPECT_EQ(bridge.GetProtocolNames_withNumberOfPriors(),
              (std::vector<ProtocolPriorsEntry>{{"Two", 2}, {"None", 0}}));
}

TEST_F(HPApplicatorTest, AServerDownAtOneOpeningIsAskedAgainAtTheNext) {
    // The factory reads these two through references, so they are declared before the applicator
    // that keeps it. The local applicator hides the fixture's, whose bridge factory never throws.
    bool down = true;
    int made = 0;
    HPApplicator applicator(
        [&]() -> std::unique_ptr<p::HPServerBridge> {
            // Counted before the throw, so failed attempts count too. The first application fails,
            // the second makes the bridge and the third uses it again, which gives 2.
            ++made;
            if (down) throw p::KorviaException("Failed to connect to the hanging protocol server.", p::E_FAIL, "down");
            return std::make_unique<p::HPServerBridge>("tcp:fake", nullptr, std::make_unique<FakeLink>(server));
        },
        [] { return pt::NewEngine(); });
    applicator.SetSeriesWindow(window.get());
    applicator.SetDocument(&document);
    server.answer = pt::List(TwoSeriesProtocol());
    try {
        applicator.ApplyHP(0);
        ADD_FAILURE() << "applied without a server";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to connect to the hanging protocol server.");
    }
    ExpectUntouched();
    down = false;
    Applies([&] { applicator.ApplyHP(0); });
    EXPECT_EQ(document.protocol, "Brain");
    Applies([&] { applicator.ApplyHP(0); });
    EXPECT_EQ(made, 2) << "a bridge once made is kept";
}

// A display set's look reaches its view, and capturing the window writes it back.
TEST_F(HPApplicatorTest, AProtocolsLookIsShownAndCapturedBack) {
    const std::string look =
        "<ChoiceDisplaySet><DisplaySet Description='turned' ImageSetNumber='1'><FilterOperationsSequence>" + Filter("coronal") +
        "</FilterOperationsSequence><PresentationIntent WindowWidth='300' WindowCenter='30' Rotation='90' FlipHorizontal='Y' "
        "Invert='Y'><ImageBoxDimensions Rows='1' Columns='2'/><DisplaySetPatientOrientation RightEdge='L' BottomEdge='F'/>"
        "</PresentationIntent><MatchingImages/></DisplaySet></ChoiceDisplaySet>";
    // two screens: the window shows the first
    server.answer = pt::List(pt::Protocol(
        "Look", "", pt::Group(pt::Screen(1, 2, look + pt::DisplaySet(1, Filter("axial"))) + pt::Screen(1, 1, pt::DisplaySet(1, Filter("axial")))) + kResidual));
    Applies([&] { applicator->ApplyHP(0); });
    CSeriesSettings* turned = window->GetViewAt(0, 0)->GetSeriesSettings();
    ASSERT_NE(turned, nullptr);
    // The three values are each 1 or -1 and are packed into one number: -100 - 10 - 1 = -111 means
    // that all three are -1. An unturned view gives 100 + 10 + 1 = 111.
    EXPECT_EQ(turned->flipX * 100 + turned->flipY * 10 + turned->rotation, -111);
    EXPECT_FLOAT_EQ(turned->windowWidth, 300.0f);
    // A window width and centre given by the protocol switch the default window level off; a
    // display set without them keeps it on.
    EXPECT_EQ(turned->defaultWindowLevel, 0);
    EXPECT_EQ(turned->invertedDisplay, 1);
    EXPECT_EQ(turned->tileColumns, 2);
    CSeriesSettings* plain = window->GetViewAt(0, 1)->GetSeriesSettings();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->flipX * 100 + plain->flipY * 10 + plain->rotation, 111);

    // the builder edits a copy of the protocol in use, with its image sets
    p::ComPtr<p::XmlDocument> builder = pt::Parse(pt::Alone(pt::Protocol("B", "", "")));
    // Set to true beforehand, so that reading false afterwards proves the call wrote it.
    bool replaced = true;
    p::ComPtr<p::XmlNodeRef> group;
    Applies([&] {
        group = applicator->CaptureCurrentPG(p::SelectSingleNode(builder->Root(), "hp:DefinitionSequence"),
                                             p::SelectSingleNode(builder->Root(), "hp:ImageSetsSequence"), replaced);
    });
    ASSERT_TRUE(group);
    EXPECT_FALSE(replaced);
    // The window's current group, both screens; the second was never shown, so it is blank.
    auto screens = p::SelectNodes(group->Node(), "hp:ScreenSequence/hp:Screen");
    ASSERT_EQ(screens.size(), 2u);
    // The second screen keeps its place in the captured group but loses its display set, because
    // the capture works from what the window has shown.
    EXPECT_EQ(p::SelectNodes(screens[1], ".//hp:DisplaySet").size(), 0u);
    auto sets = p::SelectNodes(screens[0], "hp:DisplaySetSequence/hp:ChoiceDisplaySet/hp:DisplaySet");
    ASSERT_EQ(sets.size(), 2u);
    xmlNodePtr intent = p::SelectSingleNode(sets[0], "hp:PresentationIntent");
    EXPECT_EQ(p::GetAttribute(intent, "Rotation"), "90");
    EXPECT_EQ(p::GetAttribute(intent, "FlipHorizontal"), "Y");
    EXPECT_EQ(p::GetAttribute(intent, "WindowWidth"), "300");
    EXPECT_EQ(p::GetAttribute(intent, "Invert"), "Y");
    EXPECT_EQ(p::GetAttribute(p::SelectSingleNode(intent, "hp:ImageBoxDimensions"), "Columns"), "2");
    EXPECT_EQ(p::GetAttribute(sets[0], "ImageSetNumber"), "1");
    EXPECT_EQ(p::GetAttribute(sets[1], "ImageSetNumber"), "1");
    EXPECT_EQ(p::SelectNodes(builder->Root(), "hp:DefinitionSequence/hp:Definition").size(), 1u);
}

// Each display set is a series of its own: the images matched to it, its numbers, filters and
// look; the display sets of an earlier protocol leave the study, and do not pile up.
TEST_F(HPApplicatorTest, EachDisplaySetShowsTheImagesMatchedToItWithItsLook) {
    CSeriesNode* axial = primary->FindSeries("9.1.1");
    // Filters on ImageNumber compare with the image's instance number. Setting 1 and 2 lets the
    // second display set filter pick exactly image 9.1.1.2.
    axial->GetImage(0)->instanceNumber = "1";
    axial->GetImage(1)->instanceNumber = "2";
    const std::string second = "<FilterOperation Category='c' Attribute='ImageNumber' Operator='EQUALS' Value='2'/>";
    const std::string look = "<PresentationIntent WindowWidth='300' WindowCenter='30' Rotation='90'/>";
    // The number is passed as text, so "01" reaches the document unchanged. It serves both as the
    // image set's number and, after a "d", as the description that the display-set series later
    // carries as its name.
    auto displaySet = [](const std::string& number, const std::string& filters, const std::string& extra) {
        return "<ChoiceDisplaySet><DisplaySet Description='d" + number + "' ImageSetNumber='" + number +
               "'><FilterOperationsSequence>" + filters + "</FilterOperationsSequence>" + extra +
               "<MatchingImages/></DisplaySet></ChoiceDisplaySet>";
    };
    // one series shown twice: its second image turned, and all of it; "01" names no chosen set
    auto list = pt::Parse(pt::List(pt::Protocol(
        "Subsets", "",
        pt::Group(pt::Screen(1, 3,
                             displaySet("1", Filter("axial") + second, look) + displaySet("1", Filter("axial"), "") +
                                 displaySet("01", Filter("coronal"), ""))) +
            kResidual)));
    // Taken before the first application, so it counts stored series only and the check in the
    // loop can demand exactly two more.
    const int stored = primary->GetSeriesCount();
    int axialSettings = 0;
    // The same list is applied three times over. Display sets or settings left behind by one round
    // would show as a growing count in the next.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Applies([&] { applicator->ApplyHP(list.Get(), 0); });
        // The two filters of one display set must both hold: axial leaves two images and image
        // number 2 leaves one of them.
        EXPECT_EQ(Images(0, 0), std::vector<std::string>{"9.1.1.2"});
        EXPECT_EQ(Images(0, 1), (std::vector<std::string>{"9.1.1.1", "9.1.1.2"}));
        EXPECT_EQ(Shown(0, 2), "-");
        // The viewport is empty because its image set was not chosen, but it is not blank: it
        // still stands for a display set of the protocol.
        EXPECT_FALSE(window->GetPresentationGroups()->GetPG(0)->GetScreen(0)->GetViewport(0, 2)->blank);
        auto* turned = dynamic_cast<DisplaySetSeries*>(window->GetViewAt(0, 0)->GetSeries());
        ASSERT_NE(turned, nullptr);
        EXPECT_EQ(turned->GetParent(), primary);
        EXPECT_EQ(turned->GetImageSetNumber(), "1");
        EXPECT_EQ(turned->GetDisplaySetName(), "d1");
        EXPECT_EQ(turned->GetDisplaySetFlag(), 0);
        // FirstFilter starts the walk and each NextFilter moves it on, so the calls must come in
        // this order. The filters are kept in the protocol's order.
        const DisplaySetSeries::Filter* f = turned->FirstFilter();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->value, "axial");
        ASSERT_NE(f = turned->NextFilter(), nullptr);
        EXPECT_EQ(f->attribute + f->op + f->value, "ImageNumberEQUALS2");
        CSeriesSettings* settings = window->GetViewAt(0, 0)->GetSeriesSettings();
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->series, turned);
        EXPECT_FLOAT_EQ(settings->windowWidth, 300.0f);
        EXPECT_EQ(settings->defaultWindowLevel, 0);
        EXPECT_EQ(settings->flipX * 100 + settings->flipY * 10 + settings->rotation, 89);  // 90: (1, -1, -1)
        CSeriesSettings* plain = window->GetViewAt(0, 1)->GetSeriesSettings();
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->defaultWindowLevel, 1);
        // the stored series keep their own looks, and no copy more per application
        EXPECT_EQ(axial->GetSeriesSettings(0)->defaultWindowLevel, 1);
        // The number after the first application is taken as the base, since showing a series may
        // itself make settings. Later rounds must not add to it.
        if (round == 0) axialSettings = axial->GetSeriesSettingsCount();
        EXPECT_EQ(axial->GetSeriesSettingsCount(), axialSettings);
        EXPECT_EQ(primary->GetSeriesCount(), stored + 2) << "this protocol's two display sets, no earlier one";
        EXPECT_EQ(primary->GetDerivedSeriesCount(), 0) << "the earlier display sets are gone";
    }

    // A display set holding a key-image mark is kept aside when the next protocol comes.
    auto* kept = window->GetViewAt(0, 1)->GetSeries();
    // The mark goes on the second display set only. Of the two that the next application removes,
    // just this one is moved to the derived series; the unmarked one goes, hence the count of 1.
    window->GetViewAt(0, 1)->GetSeriesSettings()->GetImageAttributes(0)->keyImageText = "K";
    Applies([&] { applicator->ApplyHP(list.Get(), 0); });
    ASSERT_EQ(primary->GetDerivedSeriesCount(), 1);
    EXPECT_EQ(primary->GetDerivedSeries(0), kept);
    EXPECT_EQ(primary->FindSeries(kept->GetNodeUID()), nullptr);
}

// The reader's refusals and the matched-images list, without the engine.
TEST_F(HPApplicatorTest, DisplaySetSeriesAreMadeOnlyForChosenImageSetsFromImagesOfTheirStudy) {
    HPSerialization reader;
    // The reader is given its chosen image sets by hand. Set 2 names study 8.8, which the tree
    // lacks, so that refusal can be reached without an engine.
    reader.SetMatchedImageSets(&studies, {{"9.1", "1"}, {"8.8", "2"}});
    auto read = [&](const std::string& attributes, const std::string& children) {
        auto doc = pt::Parse("<DisplaySet xmlns='" + std::string(p::hp::kNamespace) + "' " + attributes + ">" + children +
                             "<MatchingImages><SOPInstanceUID>9.1.1.2</SOPInstanceUID><X>7.7.7</X>"
                             "<SOPInstanceUID>9.1.2.1</SOPInstanceUID><SOPInstanceUID>9.1.1.2</SOPInstanceUID>"
                             "</MatchingImages></DisplaySet>");
        DisplaySetSeries* series = nullptr;
        // The indexes count from 0, so 2 and 4 are the third group and the fifth display set. The
        // result has three forms: an exception for a refusal, false for a set that was not chosen,
        // and true with a series.
        const bool made = reader.AddDisplaySetSeries(doc->Root(), 2, 0, 4, series);
        if (series) {
            CSeriesSettings viewport(nullptr);
            reader.FillDisplaySetSeries(doc->Root(), *series, viewport);
        }
        return made ? series : nullptr;
    };
    const std::string where = "HPSerialization::AddDisplaySetSeries --> ";
    struct Refusal {
        const char* attributes;
        std::string children, detail;
    };
    // A number that is 0 and one that cannot be read end in the same detail. The last case has a
    // filter without a value, which the series refuses to take.
    const Refusal refusals[] = {
        {"", "", where + "ImageSetNumber is empty"},
        {"ImageSetNumber='0'", "", where + "ImageSetNumber is out of bounds"},
        {"ImageSetNumber='abc'", "", where + "ImageSetNumber is out of bounds"},
        {"ImageSetNumber='2'", "", where + "mpDoc->GetTree()->GetStudy(strStudyUID.c_str()) is NULL"},
        {"ImageSetNumber='1'",
         "<FilterOperationsSequence><FilterOperation Attribute='SeriesDescription' Operator='EQUALS'/></FilterOperationsSequence>",
         where + "DisplaySetSeries::AddFilter(...) failed"},
    };
    // Refusals come before the series joins the study, so this count must hold after the whole
    // table.
    const int stored = primary->GetSeriesCount();
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.attributes);
        try {
            read(r.attributes, r.children);
            ADD_FAILURE() << "accepted";
        } catch (const KorviaException& e) {
            EXPECT_EQ(e.GetDetail(), r.detail);
        }
    }
    EXPECT_EQ(primary->GetSeriesCount(), stored) << "a refused display set adds no series";
    EXPECT_EQ(read("ImageSetNumber='01'", ""), nullptr) << "the number as written";

    // The residual state is set on the reader, not passed with the display set, and shows up as
    // flag 1 on series made from now on.
    reader.SetResidual(true);
    DisplaySetSeries* series = read("ImageSetNumber='1' Description='both'", "");
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(primary->FindSeries(series->GetNodeUID()), series);
    // once each, in the list's order, the image of no study left out; from two series
    EXPECT_EQ(series->GetImageCount(), 2);
    EXPECT_EQ(series->GetImage(0)->sopInstanceUID, "9.1.1.2");
    EXPECT_EQ(series->GetImage(1)->sopInstanceUID, "9.1.2.1");
    EXPECT_EQ(series->GetDisplaySetFlag(), 1);
    // group 3, display set 5
    EXPECT_EQ(series->GetSeriesNumber(), 3 * (primary->GetSeriesCount() + 1) + 5);

    p::Guid guid;
    // Each number is written in hexadecimal without leading zeros: 0x00ABCDEF gives "abcdef",
    // 0x0A0B gives "a0b", and the bytes 0A and 0B give just "ab". The length of the text therefore
    // varies with the values.
    guid.data1 = 0x00ABCDEF, guid.data2 = 0x0A0B, guid.data3 = 0xBEEF;
    guid.data4 = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xA1, 0xB2};
    EXPECT_EQ(HPSerialization::FormatGUID(guid), "abcdef-a0b-beef-ab-cdefa1b2");
    EXPECT_NE(HPSerialization::CreateGUID(), HPSerialization::CreateGUID());
}

TEST_F(HPApplicatorTest, TheProgramsEngineIsTheRegisteredModule) {
    try {
        RegisteredEngine();
        ADD_FAILURE() << "an engine without its registration";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to create the hanging protocol engine.");
    }
    const std::string module = (platform::InstallDir() / "lib" / "ProtocolMatcher.so").string();
    ASSERT_EQ(p::RegisterServer(module), p::S_OK) << module;
    // No engine factory is passed, so this applicator uses the registered engine. It can work only
    // after the registration above.
    HPApplicator registered(
        [this] { return std::make_unique<p::HPServerBridge>("tcp:fake", nullptr, std::make_unique<FakeLink>(server)); });
    registered.SetSeriesWindow(window.get());
    registered.SetDocument(&document);
    server.answer = pt::List(TwoSeriesProtocol());
    Applies([&] { registered.ApplyHP(0); });
    EXPECT_EQ(Shown(0, 1), "9.1.1");
    EXPECT_EQ(p::RegisterServer(module, true), p::S_OK);
}

// ---- the study's and its images' information for matching

std::string Attr(xmlNodePtr element, const char* name) { return p::GetAttribute(element, name).value_or("<none>"); }

TEST_F(HPApplicatorTest, AnImageFillsTheTemplatesAttributesWithTrimmedValuesAndFramedUIDs) {
    CImage* image = primary->GetSeries(0)->GetImage(0);
    image->sopInstanceUID = "1.2.3";
    image->numberOfFrames = 10, image->frameNumber = 3;
    image->seriesDescription = "axial  ";
    image->imageType = "ORIGINAL\\PRIMARY";
    image->laterality = " L", image->instanceNumber = "7", image->echoNumber = 2;
    // Coordinates are written with six significant digits, so -123.4567 becomes "-123.457". The
    // tiny value in the next vector shows the exponent with three digits, as in "1.2e-016".
    image->rowDirection = CVector(1.0, 0.0, -123.4567);
    image->columnDirection = CVector(0.0, 1.2e-16, 0.0);
    image->imagePosition = CVector(0.0, 0.0, DBL_MAX);
    p::ComPtr<p::XmlDocument> document;
    Serialize(*image, document);
    ASSERT_TRUE(document);
    xmlNodePtr root = document->Root();
    EXPECT_EQ(Attr(root, "SOPInstanceUID"), "1.2.3.3");
    EXPECT_EQ(Attr(root, "SeriesDescription"), "axial");
    EXPECT_EQ(Attr(root, "ImageType"), "ORIGINAL\\PRIMARY");
    EXPECT_EQ(Attr(root, "SeriesLaterality"), "L");
    EXPECT_EQ(Attr(root, "ImageNumber"), "7");
    EXPECT_EQ(Attr(root, "EchoNumber"), "2");
    EXPECT_EQ(Attr(root, "Modality"), "<none>") << "only the template's attributes";
    auto xyz = [&](const char* element) {
        xmlNodePtr e = p::SelectSingleNode(root, element);
        return e ? Attr(e, "X") + " " + Attr(e, "Y") + " " + Attr(e, "Z") : std::string("<none>");
    };
    EXPECT_EQ(xyz("ImageOrientationRowPatient"), "1 0 -123.457");
    EXPECT_EQ(xyz("ImageOrientationColumnPatient"), "0 1.2e-016 0");
    EXPECT_EQ(xyz("ImagePositionPatient"), "0 0 1.79769e+308") << "a missing coordinate is the largest double";

    // A single-frame instance keeps its plain UID, frame number 0 or not.
    image->numberOfFrames = 1, image->frameNumber = 0;
    p::ComPtr<p::XmlDocument> single;
    Serialize(*image, single);
    EXPECT_EQ(Attr(single->Root(), "SOPInstanceUID"), "1.2.3");

    // A document already held is refused, and the caller is left without one.
    try {
        Serialize(*image, single);
        ADD_FAILURE() << "no exception";
    } catch (const p::KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "XML Document is already initialized.");
    }
    // The document is released even though the call failed, so a caller cannot go on with the
    // earlier image's element by mistake.
    EXPECT_FALSE(single);
}

TEST_F(HPApplicatorTest, AStudyWritesOnlyTheAttributesItsElementCarries) {
    StudyRootTags srt;
    srt.StudyInstanceUID = " 9.7 ";
    srt.PatientID = "P9";
    srt.StudyDate = "20240115";
    srt.Modality = "MR";
    srt.StudyDescription = "  BRAIN ";
    srt.Factory = &factory;
    CStudyNode* study = studies.AddNewStudy(&srt, &factory, false, true, true);
    ASSERT_NE(study, nullptr);
    // The element has no StudyInstanceUID, and the expected text has none either although the
    // study holds one. Laterality is carried but the study has no value, so its "x" gives way to
    // an empty text.
    auto document = p::XmlDocument::FromText("<StudyInfo StudyDate='x' Modality='x' Laterality='x' StudyDescription='x'/>");
    Serialize(*study, document->Root());
    EXPECT_EQ(p::NodeXml(document->Root()),
              "<StudyInfo StudyDate=\"20240115\" Modality=\"MR\" Laterality=\"\" StudyDescription=\"BRAIN\"/>");
    try {
        Serialize(*study, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetDetail(), "CStudyNode::Serialize: spStudyInfo == NULL");
    }
}

TEST_F(HPApplicatorTest, TheImageSetHoldsTheStoredSeriesInOrderEachWithItsImages) {
    CStudyNode* study = AddStudy("9.5", "20240110", true);
    AddSeries(study, "9.5.1", "empty", 0);
    // The MPR series sits between the stored ones, so leaving it out must not end the walk over
    // the series.
    CSeriesNode* mpr = study->CreateNewSeries(CSeriesNode::SERIES_MPR, "9.5.9");
    ASSERT_TRUE(study->AddSeries(mpr));
    AddSeries(study, "9.5.2", "early", 2);
    AddSeries(study, "9.5.3", "late", 1);
    p::ComPtr<p::XmlDocument> document;
    ImagesBySop where;
    // The number is given with blanks around it and is expected trimmed in the root's
    // ImageSetNumber.
    SerializeDICOMImages(*study, document, " 4 ", &where);
    ASSERT_TRUE(document);
    xmlNodePtr root = document->Root();
    EXPECT_EQ(Attr(root, "StudyInstanceUID"), "9.5");
    EXPECT_EQ(Attr(root, "ImageSetNumber"), "4");
    std::string shape;
    for (xmlNodePtr series : p::SelectNodes(root, "Series")) {
        shape += Attr(series, "SeriesInstanceUID") + ":";
        for (xmlNodePtr image : p::SelectNodes(series, "ImageInfo"))
            shape += Attr(image, "ImageNumber") + "/" + Attr(image, "SeriesDescription") + " ";
    }
    // the MPR series left out, the series without images kept empty
    EXPECT_EQ(shape, "9.5.1:9.5.2:/early /early 9.5.3:/late ");
    const StoredImage* found = where.find("9.5.2.1");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->series->GetNodeUID(), "9.5.2");
    // Pointers are compared: the lookup leads to the image in the tree itself, so it is good only
    // as long as the tree keeps that image.
    EXPECT_EQ(found->image, study->FindSeries("9.5.2")->GetImage(0));
}

// The selected image sets are built apart, several at once: each is the set its study alone gives,
// the list joins them in the records' order, and every image is told where it lives.
TEST_F(HPApplicatorTest, ImageSetsBuiltApartAreEachTheSetOfTheirStudyInOrder) {
    CStudyNode* prior = AddStudy("9.0", "20230101", true);
    // Eight series of 60 images in each of two studies give 960 images besides the fixture's
    // three, enough work for the sets to overlap when they are built at once.
    for (int s = 0; s < 8; ++s) {
        AddSeries(primary, "9.1." + std::to_string(10 + s), "late " + std::to_string(s), 60);
        AddSeries(prior, "9.0." + std::to_string(10 + s), "early " + std::to_string(s), 60);
    }
    // Study 9.1 is asked for twice, 7.7 is not in the tree, and one number has blanks. Each record
    // must still get its own document at its own index.
    const std::vector<SelectedImageSet> records = {{"9.1", "1"}, {"9.0", " 2 "}, {"7.7", "3"}, {"9.1", "4"}};
    ImagesBySop where;
    const ImageSetDocuments sets = BuildImageSets(studies, records, where);
    ASSERT_EQ(sets.size(), records.size());
    std::string list = "<ImageSetList>";
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_TRUE(sets[i] && sets[i]->Root());
        if (CStudyNode* study = studies.FindStudy(records[i].studyUID)) {
            p::ComPtr<p::XmlDocument> alone;
            // The single-threaded result for one study is the yardstick: the sets built together
            // must equal it text for text.
            SerializeDICOMImages(*study, alone, records[i].imageSetNumber);
            EXPECT_EQ(p::NodeXml(sets[i]->Root()), p::NodeXml(alone->Root())) << i;
        } else {
            EXPECT_EQ(Attr(sets[i]->Root(), "StudyInstanceUID"), "7.7");
            EXPECT_EQ(Attr(sets[i]->Root(), "ImageSetNumber"), "3");
            EXPECT_TRUE(p::SelectNodes(sets[i]->Root(), "Series").empty());
        }
        list += p::NodeXml(sets[i]->Root());
    }
    EXPECT_EQ(p::NodeXml(JoinImageSets(sets)->Root()), list + "</ImageSetList>");
    // That is 963. Study 9.1 fills two image sets, yet its images count once, because the lookup
    // is keyed by UID.
    EXPECT_EQ(where.size(), 3u + 2 * 8 * 60);
    const StoredImage* found = where.find("9.0.17.60");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->image, prior->FindSeries("9.0.17")->GetImage(59));
    EXPECT_TRUE(IsImageSetListOf(studies, records, sets, where));
}

// The engine reads the images from tables, without a document per image: it must fill a protocol
// as the image sets' documents do, for images of every kind, and the images log still holds
// those documents.
TEST_F(HPApplicatorTest, TheImageTablesMatchAsTheImageSetsDocuments) {
    CStudyNode* prior = AddStudy("9.0", "20230101", true);
    CSeriesNode* odd = AddSeries(primary, "9.1.5", " axial ", 4);
    // Each of the four images has one oddity: a UID of blanks, a frame number, characters that XML
    // must escape, and an echo number. Tables and documents have to agree on all of them.
    odd->GetImage(0)->sopInstanceUID = " ";
    odd->GetImage(1)->numberOfFrames = 3, odd->GetImage(1)->frameNumber = 2;
    odd->GetImage(2)->imageType = "ORIGINAL\\PRIMARY & <M>";
    odd->GetImage(3)->echoNumber = 4;
    AddSeries(prior, "9.0.1", "axial", 2);
    AddSeries(prior, "9.0.2", "sagittal", 3);
    AddSeries(prior, "9.0.3", "", 0);
    const std::vector<SelectedImageSet> records = {{"9.1", "1"}, {"9.0", " 2 "}, {"7.7", "3"}, {"9.1", "4"}};
    // The value goes into the protocol's text as it is, so callers write it already escaped; see
    // the image type with its "&amp;" and "&lt;" below.
    auto on = [](const char* attribute, const char* value) {
        return std::string("<FilterOperation Category='c' Attribute='") + attribute + "' Operator='EQUALS' Value='" +
               value + "'/>";
    };
    const std::string protocol = pt::List(pt::Protocol(
        "Brain", "",
        pt::Group(pt::Screen(2, 3,
                             pt::DisplaySet(1, Filter("axial")) + pt::DisplaySet(2, Filter("axial")) +
                                 pt::DisplaySet(4, on("EchoNumber", "4")) +
                                 pt::DisplaySet(1, on("ImageType", "ORIGINAL\\PRIMARY &amp; &lt;M&gt;")) +
                                 pt::DisplaySet(3, Filter("axial")) + pt::DisplaySet(2, on("Unknown", "x")))) +
            pt::Group(pt::Screen(1, 2, pt::Residual() + pt::Residual()), true)));
    // Each call takes a new engine and a newly parsed list, so nothing of the first match can
    // reach the second. The engine's order is kept: protocols, then the selection of image sets,
    // then the images, then Match.
    auto match = [&](const std::function<void(p::IKorviaHpEngine3&)>& give) {
        auto engine = pt::NewEngine().As<p::IKorviaHpEngine3>(p::IID_IKorviaHpEngine3);
        auto list = p::XmlDocument::FromText(protocol);
        // A text is returned here because a fatal assertion cannot be used in a lambda with a
        // result. If both runs ended this way the two texts would be equal, but the search for the
        // UIDs afterwards would still fail.
        if (!engine || !list) return std::string("no engine or list");
        list->SetSelectionNamespaces(p::hp::kSelectionNamespaces);
        engine->SetProtocols(list.Get());
        short count = 0;
        std::vector<p::IMAGE_SET_INFO> found;
        auto studyList = BuildStudyInfoList(studies, *primary);
        EXPECT_EQ(engine->SelectImageSets(studyList.Get(), &count, &found, u"Brain"), p::S_OK);
        give(*engine);
        p::ComPtr<p::IUnknown> output;
        EXPECT_EQ(engine->Match(output.Put()), p::S_OK);
        // The engine writes the matched images into the list it was given, so the list's own text
        // is the result to compare.
        return list->Xml();
    };
    ImagesBySop byTable, byDocument;
    auto tables = BuildImageTables(studies, records, byTable);
    ASSERT_TRUE(tables);
    const ImageSetDocuments sets = BuildImageSets(studies, records, byDocument);
    const std::string fromTables = match([&](p::IKorviaHpEngine3& e) { EXPECT_EQ(e.SetImageTables(tables), p::S_OK); });
    const std::string fromDocuments = match([&](p::IKorviaHpEngine3& e) {
        // These are bare pointers; `sets` holds the documents and stays alive through the match.
        std::vector<p::IUnknown*> documents;
        for (const auto& set : sets) documents.push_back(set.Get());
        EXPECT_EQ(e.SetImageSets(documents), p::S_OK);
    });
    EXPECT_EQ(fromTables, fromDocuments);
    for (const char* uid : {">9.1.5.2.2<", ">9.1.5.3<", ">9.1.5.4<", ">9.0.1.2<", ">9.0.2.3<"})
        EXPECT_NE(fromTables.find(uid), std::string::npos) << uid;
    EXPECT_EQ(byTable.size(), byDocument.size());
    for (const char* uid : {"9.1.5.2.2", "9.0.2.3", "9.1.1.1"}) {
        ASSERT_TRUE(byTable.find(uid) && byDocument.find(uid)) << uid;
        EXPECT_EQ(byTable.find(uid)->image, byDocument.find(uid)->image) << uid;
    }

    // The applicator matches by tables and still logs the documents.
    namespace fs = std::filesystem;
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    key->SetDword("Hanging Protocol XML Logging", 1);
    server.answer = pt::List(TwoSeriesProtocol());
    Applies([&] { applicator->ApplyHP(0); });
    EXPECT_EQ(Shown(0, 1), "9.1.1");
    auto logged = p::XmlDocument::FromText([] {
        std::stringstream text;
        text << std::ifstream(platform::FolderPath(platform::Folder::Log) / kImageSetListLog).rdbuf();
        return text.str();
    }());
    ASSERT_TRUE(logged);
    ImagesBySop where;
    // The log is compared with a list built now. That works because the application leaves the
    // stored images as they were and the protocol uses image set 1 of study 9.1 alone.
    EXPECT_EQ(logged->Xml(), JoinImageSets(BuildImageSets(studies, {{"9.1", "1"}}, where))->Xml());
}

// The list's image elements are written from a plan of the template, not copies of it: each must
// be what the template copied and filled by the image gives, attribute for attribute.
TEST_F(HPApplicatorTest, EachImageOfTheListIsTheTemplateFilledByTheImage) {
    CSeriesNode* series = AddSeries(primary, "9.1.7", " sagittal ", 4);
    // These values are hard to write the same way twice: negative zero, very small and very large
    // numbers, not-a-number and both infinities. The last one is an ordinary vector.
    const CVector coordinates[] = {CVector(-0.0, 1.2e-16, DBL_MAX), CVector(0.5, -123.4567, 1e-300),
                                   CVector(NAN, INFINITY, -INFINITY), CVector(1, 0, 0)};
    for (int i = 0; i < 4; ++i) {
        CImage* image = series->GetImage(i);
        image->rowDirection = image->columnDirection = coordinates[i];
        // The position takes the vectors in reverse order, so each image mixes two of them: image
        // 0 has the first as its directions and (1, 0, 0) as its position.
        image->imagePosition = coordinates[3 - i];
        image->echoNumber = i;
        image->imageType = i % 2 ? "ORIGINAL\\PRIMARY & <M>" : "";
        image->instanceNumber = " 7\t";
    }
    series->GetImage(1)->numberOfFrames = 3, series->GetImage(1)->frameNumber = 2;
    ImagesBySop where;
    auto list = BuildImageSetList(studies, {{"9.1", "1"}}, where);
    int compared = 0;
    // The path picks the added series by its UID, since the study's other series are in the same
    // image set. Elements and images are paired by position, so the images must be written in the
    // series' order.
    for (xmlNodePtr info : p::SelectNodes(list->Root(), "ImageSet/Series[@SeriesInstanceUID='9.1.7']/ImageInfo")) {
        CImage* image = series->GetImage(compared++);
        p::ComPtr<p::XmlDocument> alone;
        Serialize(*image, alone);
        EXPECT_EQ(p::NodeXml(info), p::NodeXml(alone->Root()));
    }
    // Without this count the loop would pass even if the path found nothing.
    EXPECT_EQ(compared, 4);
    ASSERT_NE(where.find("9.1.7.2.2"), nullptr) << "a frame is found by its written UID";

    // Templates of another shape: the plan keeps fixed values, order and unknown elements, fills
    // only the first element of a name; one it cannot follow is copied per image.
    struct Case {
        const char* shape;
        // False for the templates the plan cannot follow: one with a comment, one with an
        // attribute in a namespace, and one whose coordinate element has a child. The output must
        // be right either way; this tells which way was taken.
        bool planned;
    } cases[] = {
        {"<ImageInfo Extra='a&amp;b\"' SeriesDescription='x' Unknown='' SOPInstanceUID='old'>"
         "<ImagePositionPatient Z='' W='k' X=''/><ImagePositionPatient X=''/><Other X='q'/>"
         "<ImageOrientationRowPatient Y='9'/></ImageInfo>",
         true},
        {"<ImageInfo SOPInstanceUID=''><!-- a note --><ImagePositionPatient X=''/></ImageInfo>", false},
        {"<ImageInfo xmlns:q='urn:q' q:SeriesDescription='' SOPInstanceUID=''/>", false},
        {"<ImageInfo SOPInstanceUID=''><ImagePositionPatient><X/></ImagePositionPatient></ImageInfo>", false},
    };
    for (const Case& c : cases) {
        auto shape = p::XmlDocument::FromText(c.shape);
        ASSERT_TRUE(shape) << c.shape;
        auto document = p::XmlDocument::FromText("<List/>");
        ImageInfoWriter writer(shape->Root(), document->Raw());
        EXPECT_EQ(writer.Planned(), c.planned) << c.shape;
        for (int i = 0; i < 4; ++i) {
            const CImage& image = *series->GetImage(i);
            xmlNodePtr written = writer.Append(image, WrittenSopUID(image), document->Root());
            ASSERT_NE(written, nullptr);
            // The 1 asks libxml2 for a deep copy with attributes and children. Adding it to the
            // document's root hands it over, so it is freed with the document and must not be
            // freed here.
            xmlNodePtr filled = xmlDocCopyNode(shape->Root(), document->Raw(), 1);
            xmlAddChild(document->Root(), filled);
            FillImageInfo(image, filled);
            EXPECT_EQ(p::NodeXml(written), p::NodeXml(filled)) << c.shape;
        }
    }
}

// The images document of a match is used again only while it is what the studies give now.
TEST_F(HPApplicatorTest, AnImagesDocumentIsKeptOnlyWhileTheStudiesGiveTheSame) {
    const std::vector<SelectedImageSet> records = {{"9.1", "1"}};
    auto same = [&](const std::vector<SelectedImageSet>& asked, const ImageSetDocuments& sets) {
        // A new lookup on each call, so the count of three can only come from this comparison and
        // not from an earlier build.
        ImagesBySop where;
        const bool kept = IsImageSetListOf(studies, asked, sets, where);
        if (kept) {
            EXPECT_EQ(where.size(), 3u) << "every image is told where it lives";
        }
        return kept;
    };
    CSeriesNode* axial = primary->FindSeries("9.1.1");
    // `make` changes the tree after the sets were built, while `asked` changes the question
    // instead. Together they cover both ways in which a kept document can stop fitting.
    struct Change {
        const char* what;
        std::function<void()> make;
        std::vector<SelectedImageSet> asked;
    } changes[] = {
        {"nothing", [] {}, records},
        {"another image set", [] {}, {{"9.1", "2"}}},
        {"a description", [&] { axial->GetImage(1)->seriesDescription = "axial2"; }, records},
        {"a position", [&] { axial->GetImage(0)->imagePosition.z += 1; }, records},
        {"a new image", [&] { axial->AddImage("9.1.1.9", MakeImage("9.1.1.9")); }, records},
        {"a new series", [&] { AddSeries(primary, "9.1.3", "sagittal", 0); }, records},
    };
    for (const Change& change : changes) {
        ImagesBySop where;
        // The sets are built again from the tree as the earlier changes left it, so each round
        // tests its own change alone. "nothing" runs first, while the study still has the three
        // images that `same` expects.
        auto sets = BuildImageSets(studies, records, where);
        change.make();
        EXPECT_EQ(same(change.asked, sets), std::string(change.what) == "nothing") << change.what;
    }

    // Through the applicator: an image that arrived between two applications is shown.
    server.answer = pt::List(TwoSeriesProtocol());
    Applies([&] { applicator->ApplyHP(0); });
    // The number is taken as found and compared relatively, because the changes above left the
    // series with another image and another description.
    const std::size_t before = Images(0, 1).size();
    Applies([&] { applicator->ApplyHP(0); });
    EXPECT_EQ(Images(0, 1).size(), before);
    axial->AddImage("9.1.1.10", MakeImage("9.1.1.10"));
    // The description has to be set before the next application: the protocol's filter picks
    // images by it, and the new image counts only when it reads "axial".
    axial->GetImage(axial->GetImageCount() - 1)->seriesDescription = "axial";
    Applies([&] { applicator->ApplyHP(0); });
    EXPECT_EQ(Images(0, 1).size(), before + 1);
}

}  // namespace
}  // namespace korvia::viewer::studies::hp
