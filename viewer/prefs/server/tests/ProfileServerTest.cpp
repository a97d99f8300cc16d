/*
 * Tests the profile store directly, over raw HTTP and through the viewer's own CProfileMgr
 * clients. The fixture starts a server on a free port over a store in a temporary folder, with a
 * separate local profile folder beside it, so a test can tell which of the two a document came
 * from. Where a request must be refused, the tests also look into the store to see that it kept
 * its former content. The last test runs the installed server program as a process of its own.
 */
#include "korvia/viewer/prefs/ProfileServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <fstream>

#include "korvia/platform/KeyPath.h"
#include "korvia/platform/Process.h"
#include "korvia/test/HttpPeers.h"
#include "korvia/test/Memory.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/prefs/ProfileMgr.h"
#include "korvia/viewer/prefs/ServicesSettings.h"
#include "korvia/test/ReadyServer.h"

namespace korvia::viewer::prefs {
namespace {

namespace fs = std::filesystem;

// Keeps each message as "caption|text" or "location|detail" instead of showing it, so tests can
// require silence or look for a refusal's wording.
class NoticeLog : public Notice {
public:
    void ShowMessage(const std::string& text, const std::string& caption, Icon) override { shown.push_back(caption + "|" + text); }
    void ShowException(const KorviaException& e, const std::string& location) override {
        shown.push_back(location + "|" + e.GetDetail());
    }
    std::vector<std::string> shown;
};

// The members' order matters: they are destroyed in reverse, so the server goes before the store
// it refers to, and the temporary folder goes last.
class ProfileService : public ::testing::Test {
protected:
    ProfileService() {
        ProfileStore::Options options;
        options.folder = root_.path() / "server";
        options.version = {3, 2, 1, 0};
        options.administrators = {"admin"};
        store_ = std::make_unique<ProfileStore>(options);
        server_ = std::make_unique<ProfileServer>(*store_);
        // A failed start leaves -1 here; tests that need the port assert that it is above 0.
        port_ = server_->Start("127.0.0.1", 0);
        base_ = root_.path() / "profiles";
        fs::create_directories(base_ / "Default");
        std::ofstream(base_ / "Default" / "ToolBarConfiguration.xml") << "<PREFERENCES><MARK>local default</MARK></PREFERENCES>";
        // The profile user name outlives a single test, so it is cleared here and again in the
        // destructor.
        SetProfileUserName("");
        me_ = platform::CurrentUserName();
    }
    ~ProfileService() override {
        server_->Stop();
        SetProfileUserName("");
    }
    // The two forms reach the same server: the tcp one ends in the bare service name, the web one
    // in the asmx page with its wsdl query.
    std::string Address(bool tcp) const {
        return tcp ? "tcp://127.0.0.1:" + std::to_string(port_) + "/VisualizationServices/Profiles"
                   : "http://127.0.0.1:" + std::to_string(port_) + "/VisualizationServices/Profiles.asmx?wsdl";
    }
    korvia::test::TempRoot root_;
    std::unique_ptr<ProfileStore> store_;
    std::unique_ptr<ProfileServer> server_;
    int port_ = -1;
    fs::path base_;
    std::string me_;
    NoticeLog notice_;
};

std::string Mark(const ui::XmlDocument& doc) { return ui::Text(ui::FirstChild(ui::Root(doc), "MARK")); }

// Each round starts with an empty store, so the first load falls back to the local file and
// reports its name. After the save a second manager loads the same profile; its empty file name
// and the saved mark show that the document came from the server.
TEST_F(ProfileService, BothClientsSaveAndLoadTheirUsersProfile) {
    ASSERT_GT(port_, 0);
    for (bool tcp : {false, true}) {
        CProfileMgr m(base_.string(), "", "ToolBarConfiguration.xml", Address(tcp), tcp, &notice_);
        ASSERT_TRUE(m.SetUser(me_));
        // Nothing on the server yet: the local file, without a message.
        ASSERT_TRUE(m.LoadProfile());
        EXPECT_EQ(m.GetLoadedFile(), "ToolBarConfiguration.xml");
        EXPECT_EQ(m.ServiceVersion(), (std::array<int, 4>{3, 2, 1, 0}));
        ASSERT_TRUE(m.SetXML(std::string("<PREFERENCES><MARK>") + (tcp ? "tcp" : "web") + "</MARK></PREFERENCES>"));
        SetProfileUserName(me_);
        ASSERT_TRUE(m.SaveProfile());
        CProfileMgr other(base_.string(), "", "ToolBarConfiguration.xml", Address(tcp), tcp, &notice_);
        ASSERT_TRUE(other.SetUser(me_));
        ASSERT_TRUE(other.LoadProfile());
        EXPECT_EQ(Mark(other.GetDocument()), tcp ? "tcp" : "web");
        EXPECT_EQ(other.GetLoadedFile(), "");
        // Empties the store for the second client, which must also begin without a profile. The
        // running server copes, as the store keeps only the folder's path and opens files anew for
        // each operation.
        fs::remove_all(root_.path() / "server");
        fs::create_directories(root_.path() / "server");
    }
    // The message after the check is evaluated only on failure, when the list has a first entry;
    // the same holds for the similar checks below.
    EXPECT_TRUE(notice_.shown.empty()) << notice_.shown.front();
}

TEST_F(ProfileService, DefaultComesWithItsDate) {
    ASSERT_EQ(store_->Handle("SaveUserProfile", "Default", "<PREFERENCES><MARK>d</MARK></PREFERENCES>", "admin").status, 200);
    CProfileMgr m(base_.string(), "", "ToolBarConfiguration.xml", Address(true), true, &notice_);
    ASSERT_TRUE(m.GetDefaultProfileFromServer());
    EXPECT_NE(m.GetServerDefaultProfile().find("<MARK>d</MARK>"), std::string::npos);
    ASSERT_TRUE(Times().server.has_value());
    // The server sends the date as local time without a zone; both ends run on this machine, so
    // the two clocks agree. Two minutes leave room for a slow run.
    EXPECT_LE(std::abs(std::difftime(*Times().server, std::time(nullptr))), 120.0);
}

// The cases run in order and build on each other: the first row stores ann's profile, which later
// rows read, and the administrator's save of Default comes before bob reads it.
TEST_F(ProfileService, StoreLetsUsersReachOnlyTheirOwnProfile) {
    const std::string doc = "<PREFERENCES/>";
    struct Case {
        const char* operation;
        const char* user;
        const char* requester;
        int status;
    } cases[] = {
        {"SaveUserProfile", "ann", "ann", 200},  {"GetUserProfile", "ann", "ann", 200},
        {"GetUserProfile", "ann", "bob", 403},   {"SaveUserProfile", "ann", "bob", 403},
        {"GetUserProfile", "ann", "", 403},      {"GetUserProfile", "ann", "admin", 200},
        {"SaveUserProfile", "Default", "ann", 403}, {"SaveUserProfile", "Default", "admin", 200},
        {"GetUserProfile", "Default", "bob", 200}, {"GetLastUpdatedDate", "bob", "bob", 404},
        {"GetUserProfile", "", "ann", 400},      {"Frobnicate", "ann", "ann", 400},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store_->Handle(c.operation, c.user, doc, c.requester).status, c.status) << c.operation << " " << c.user << " by " << c.requester;
    // The body is checked before the temporary file is opened, so this refusal leaves no file
    // behind.
    EXPECT_EQ(store_->Handle("SaveUserProfile", "ann", "<broken", "ann").status, 400);
    EXPECT_EQ(store_->Handle("GetUserProfile", "ann", "", "ann").body, doc);  // the refused save changed nothing
    // A name is a file name of the store and never a path.
    EXPECT_EQ(store_->Handle("SaveUserProfile", "../../evil", doc, "../../evil").status, 200);
    EXPECT_FALSE(fs::exists(root_.path() / "evil.xml"));
    // One file each for ann, Default and the escaped name; a leftover temporary file would make it
    // four.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_.path() / "server"), fs::directory_iterator()), 3);
}

// The server hears the requester the manager is given (the login), not its profile's user: an
// administrator logged in reaches the shared profile, another user is refused, through both clients.
TEST_F(ProfileService, TheServerHearsTheRequesterNotTheProfilesUser) {
    for (bool tcp : {false, true}) {
        CProfileMgr m(base_.string(), "", "ToolBarConfiguration.xml", Address(tcp), tcp, &notice_);
        ASSERT_TRUE(m.SetUser("__limited"));
        SetProfileUserName("__limited");
        m.SetRequester("admin");
        ASSERT_TRUE(m.SetXML("<PREFERENCES><MARK>shared</MARK></PREFERENCES>"));
        ASSERT_TRUE(m.SaveProfile());
        EXPECT_TRUE(notice_.shown.empty()) << notice_.shown.front();
        // Read from the store itself, so the check does not depend on the client under test.
        EXPECT_NE(store_->Handle("GetUserProfile", "__limited", "", "admin").body.find("<MARK>shared</MARK>"), std::string::npos);

        m.SetRequester("bob");
        ASSERT_TRUE(m.SetXML("<PREFERENCES><MARK>bob's</MARK></PREFERENCES>"));
        // The result is left unchecked; the refusal is seen in the single notice, which carries
        // the server's 403 text, and in the stored document, which still holds the shared mark.
        m.SaveProfile();
        ASSERT_EQ(notice_.shown.size(), 1u);
        EXPECT_NE(notice_.shown[0].find("Only __limited or an administrator"), std::string::npos) << notice_.shown[0];
        EXPECT_NE(store_->Handle("GetUserProfile", "__limited", "", "admin").body.find("shared"), std::string::npos);
        // Without this the second round's check for silence would find bob's refusal from the
        // first.
        notice_.shown.clear();
        fs::remove_all(root_.path() / "server");
        fs::create_directories(root_.path() / "server");
    }
}

// Builds the request by hand so that a test can send headers a proper client would not. User and
// requester are both ann, so no request fails for lack of rights, and the extra lines stand before
// the true Content-Length.
std::string Post(const std::string& operation, const std::string& body, const std::string& extra = "") {
    return "POST /VisualizationServices/Profiles/" + operation + "?user=ann HTTP/1.1\r\nHost: x\r\nX-Korvia-User: ann\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(ProfileService, TheServerAnswersWhileHundredsOfPeersIdleOrTrickle) {
    ASSERT_GT(port_, 0);
    // A valid save by the profile's owner, so anything but 200 comes from the crowd of peers and
    // not from the request.
    const auto stalled = korvia::test::ExchangeAmongStallingPeers(port_, Post("SaveUserProfile", "<PREFERENCES/>"));
    ASSERT_TRUE(stalled.connected);
    RecordProperty("seconds", std::to_string(stalled.seconds));
    EXPECT_EQ(korvia::test::StatusOf(stalled.answer), 200) << stalled.answer;
    EXPECT_LT(stalled.seconds, 5.0);  // loose against a loaded machine; it was 15 s and more
    EXPECT_TRUE(stalled.idleStillOpen);
}

TEST_F(ProfileService, WhatOneRequestMayCostIsBoundedAndAmbiguousOnesAreRefused) {
    ASSERT_GT(port_, 0);
    using korvia::test::Exchange;
    using korvia::test::StatusOf;
    const std::string doc = "<PREFERENCES/>";
    // The request now names two lengths, 3 and the true 14, and must be refused rather than read
    // by either of them.
    EXPECT_EQ(StatusOf(Exchange(port_, Post("SaveUserProfile", doc, "Content-Length: 3\r\n"))), 400);
    // The 404 also shows that the ambiguous save before it stored nothing.
    EXPECT_EQ(StatusOf(Exchange(port_, Post("GetUserProfile", "", ""), true)), 404);  // half-closed: still answered
    // One byte above the limit. The content is only blanks, which would give 400 if it were
    // parsed, so 413 shows that the size was judged first.
    EXPECT_EQ(StatusOf(Exchange(port_, Post("SaveUserProfile", std::string(ProfileStore::kMaxRequestBytes + 1, ' ')))), 413);

    // Some 15 MB of empty elements: refused without building a tree, nothing stored, memory back.
    long before = korvia::test::ResidentBytes();
    // Some 3.9 million elements of four bytes each: the body stays below the 16 MiB size limit but
    // far above the 200,000 elements allowed, so it is the element count that refuses it.
    std::string flood = "<PREFERENCES>";
    while (flood.size() < (15u << 20)) flood += "<b/>";
    flood += "</PREFERENCES>";
    std::string request = Post("SaveUserProfile", flood);
    flood = std::string();
    auto start = std::chrono::steady_clock::now();
    std::string answer = Exchange(port_, request);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(took));
    EXPECT_EQ(StatusOf(answer), 400) << answer.substr(0, 200);
    EXPECT_LT(took, 10.0);  // a tree of it took some 30 s
    // The first reading was taken before the flood was built, so the 128 MiB must also cover this
    // test's own copies of the request.
    EXPECT_LT(korvia::test::ResidentBytes() - before, 128l << 20);  // a tree of it held some 470 MB
    // Still 404: none of the refused saves above left a profile for ann.
    EXPECT_EQ(store_->Handle("GetUserProfile", "ann", "", "ann").status, 404);
    // A profile of real size still passes.
    std::string real = "<PREFERENCES>";
    // With the root this makes 20,001 elements, about a tenth of the limit.
    for (int i = 0; i < 20000; ++i) real += "<Item Name='n" + std::to_string(i) + "'>value</Item>";
    real += "</PREFERENCES>";
    EXPECT_EQ(StatusOf(Exchange(port_, Post("SaveUserProfile", real))), 200);
}

// Matching a route once recursed per character of the path: 30,000 of them ended the server.
TEST_F(ProfileService, OverLongPathsAreRefusedWith414AndLongOperationNamesAsUnknown) {
    ASSERT_GT(port_, 0);
    using korvia::test::Exchange;
    using korvia::test::StatusOf;
    for (std::size_t length : {30000, 60000})
        EXPECT_EQ(StatusOf(Exchange(port_, Post(std::string(length, 'a'), ""))), 414) << length;
    // A path of this length is still let through to the store, which answers 400 for an operation
    // it does not know.
    EXPECT_EQ(StatusOf(Exchange(port_, Post(std::string(8000, 'a'), ""))), 400);
    // An ordinary save afterwards shows that the server survived the long paths.
    EXPECT_EQ(StatusOf(Exchange(port_, Post("SaveUserProfile", "<PREFERENCES/>"))), 200);
}

// Uses a bare web server with a single route, so the check of a web address is tested apart from
// the profile server: the route gives 200 and another page 404.
TEST(ServerTest, WebAddressPassesOn200AndFailsOn404) {
    httplib::Server web;
    web.Get("/VisualizationServices/Profiles.asmx", [](const httplib::Request&, httplib::Response& r) { r.set_content("wsdl", "text/xml"); });
    int port = web.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Started only after the port was asserted, since returning from the test with an unjoined
    // thread would end the program. The thread uses web by reference and is joined before web goes
    // out of scope.
    std::thread serving([&] { web.listen_after_bind(); });
    while (!web.is_running()) std::this_thread::yield();  // the loop starts at once
    std::string host = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(TestWebAddress(host + "/VisualizationServices/Profiles.asmx?wsdl"));
    EXPECT_FALSE(TestWebAddress(host + "/VisualizationServices/KeyImages.asmx?wsdl"));
    web.stop();
    serving.join();
    EXPECT_FALSE(TestWebAddress(host + "/VisualizationServices/Profiles.asmx?wsdl"));  // nobody listens
}

// Both addresses the Options page makes pass its test on the suite's own server; one where
// nobody answers says so.
TEST_F(ProfileService, ThePagesTestsOfTheProfileServerPass) {
    EXPECT_TRUE(TestServer(Address(true), kProfileService));
    EXPECT_TRUE(TestWebAddress(Address(false)));
    std::string why;
    // Port 1 stands for an address where nobody listens; the reason must name the address that was
    // tried.
    EXPECT_FALSE(TestServer("tcp://127.0.0.1:1/VisualizationServices/Profiles", kProfileService, &why));
    EXPECT_NE(why.find("127.0.0.1:1/VisualizationServices/Profiles"), std::string::npos) << why;
}

// Runs the built program with port 0 and learns the chosen port from what the program reports once
// it is ready. The store folder does not exist beforehand; the program makes it.
TEST(ProfileServerProgram, ServesUntilItIsEnded) {
    korvia::test::TempRoot root;
    const char* install = std::getenv("KORVIA_INSTALL_DIR");
    ASSERT_TRUE(install) << "KORVIA_INSTALL_DIR is not set (ctest sets it to the build folder)";
    auto started = korvia::test::StartReadyServer({std::string(install) + "/bin/korvia-profileserver", "--folder",
                                                   (root.path() / "store").string(), "--port", "0"});
    auto& server = started.process;
    ASSERT_TRUE(server);
    ASSERT_FALSE(started.port.empty()) << started.said;
    const std::string& port = started.port;
    EXPECT_TRUE(TestServer("tcp://127.0.0.1:" + port + "/VisualizationServices/Profiles", kProfileService));
    EXPECT_TRUE(server->End(false));
    // Being asked to end must count as a normal exit, with code 0.
    EXPECT_EQ(server->Wait(), 0);
}

}  // namespace
}  // namespace korvia::viewer::prefs
