/*
 * Runs HPServerBridge clients, over the web-service and the tcp transport, against a
 * ProtocolServer listening on loopback over a temporary folder. In the fixture tests StartServer
 * comes first: it makes the store, the server over that store, and the port from which the address
 * helpers build their text. A request then goes from the bridge through the server to the store,
 * and a search answer comes back as an XML list that Names turns into sorted names. Some tests
 * take a shorter way in, by writing files into the store's folder, calling the store directly or
 * sending raw HTTP. The last test starts the server program as a process of its own instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "ProtocolFixtures.h"
#include "korvia/platform/KeyPath.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/Process.h"
#include "korvia/protocols/HPServerBridge.h"
#include "korvia/protocols/ProtocolStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/HttpPeers.h"
#include "korvia/test/Memory.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/ReadyServer.h"

namespace korvia::protocols::test {
namespace {

namespace fs = std::filesystem;

// One group with one 1 x 1 screen, the residual one. Tests that care about names, users or
// transport use it as the whole layout of a protocol.
const std::string kResidual = Group(Screen(1, 1, Residual()), true);
const char* kUid1 = "11111111-2222-3333-4444-555555555555";
// This UID has letters, unlike kUid1, so the association test can see the case change: it is sent
// in lower case and comes back as AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE.
const char* kUid2 = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// Swaps the first Modality='MR' of a fixture protocol, 13 characters long, for another modality.
// The text must contain it: otherwise find gives npos and replace throws std::out_of_range. The
// parameter is a copy, so the caller's text stays as it was.
std::string WithDefinition(std::string protocol, const std::string& modality) {
    size_t at = protocol.find("Modality='MR'");
    return protocol.replace(at, 13, "Modality='" + modality + "'");
}

// A protocol server on loopback over a fresh folder, stopped with the fixture.
class BridgeTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, and Start returns the one it got, so tests running
    // side by side do not collide. The version and the administrators are options of the store,
    // which has to exist before the server that takes a reference to it.
    void StartServer(std::array<int, 4> version = {1, 0, 0, 0}, std::vector<std::string> admins = {}) {
        store_ = std::make_unique<ProtocolStore>(ProtocolStore::Options{root_.path() / "hpstore", version, admins});
        server_ = std::make_unique<ProtocolServer>(*store_);
        port_ = server_->Start("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
    }
    // Both address helpers read port_, which is 0 until StartServer has run. The web address needs
    // a path; the tcp one is given as host and port alone.
    std::string WebAddress() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hp"; }
    std::string TcpAddress() const { return "TCP:127.0.0.1:" + std::to_string(port_); }
    // The server is null when a test ended before making it. The test of an unreachable server has
    // already called Stop itself, so Stop has to bear a second call.
    void TearDown() override {
        if (server_) server_->Stop();
    }
    // Puts a file into the store's folder without going through the server. The name may hold a
    // subfolder, as in protocols/<uid>.xml, and an ofstream makes no folders, hence the
    // create_directories. The temporary stream closes at the end of its statement, so the file is
    // complete when the next call reads it.
    void WriteStoreFile(const std::string& name, const std::string& text) {
        fs::create_directories((root_.path() / "hpstore" / name).parent_path());
        std::ofstream(root_.path() / "hpstore" / name) << text;
    }
    // Switches on the XML log by the two settings the tests need: the flag and the folder to write
    // into. The folder is made here, and LogFile looks into the same one.
    void EnableXmlLog() {
        auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
        fs::create_directories(root_.path() / "xmllog");
        key->SetDword("Hanging Protocol XML Logging", 1);
        key->SetString("Log Dir", (root_.path() / "xmllog").string());
    }
    fs::path LogFile(const char* name) const { return root_.path() / "xmllog" / name; }

    // Declared first and therefore destroyed last, after the server and the store that work in its
    // folder.
    korvia::test::TempRoot root_;
    std::unique_ptr<ProtocolStore> store_;
    // Declared after store_, so it is destroyed before the store it refers to.
    std::unique_ptr<ProtocolServer> server_;
    int port_ = 0;
};

// Gives the names of the protocols directly under the root, sorted, so that no test depends on the
// order in which the server answers. A protocol without a name counts as an empty string instead
// of dropping out, which keeps the size checks honest.
std::vector<std::string> Names(const ComPtr<XmlDocument>& list) {
    std::vector<std::string> names;
    for (xmlNodePtr p : SelectNodes(list->Root(), "hp:Protocol")) names.push_back(GetAttribute(p, "Name").value_or(""));
    std::sort(names.begin(), names.end());
    return names;
}

// Takes one set of protocols through its whole life, once for each transport, against the same
// store. The first pass must delete everything it saved, because the second expects exactly three
// protocols in the middle and none at the end.
TEST_F(BridgeTest, BothClientsListFetchSaveUpdateAssociateAndDelete) {
    StartServer();
    // The alias file is put there after the server has started and is served all the same.
    WriteStoreFile("aliases.xml", "<AliasTable xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol'><AliasesGroup>"
                                  "<AliasSequence><Alias>ct</Alias></AliasSequence></AliasesGroup></AliasTable>");
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp client" : "web-service client");
        HPServerBridge bridge(tcp ? TcpAddress() : WebAddress(), tcp);
        // Changes are made in this user's name; without one the server refuses them, as a later
        // test shows.
        bridge.SetRequester("ann");
        EXPECT_EQ(bridge.ServiceVersion(), (std::array<int, 4>{1, 0, 0, 0}));
        ASSERT_TRUE(bridge.GetAliasTable());
        EXPECT_TRUE(SelectSingleNode(bridge.GetAliasTable()->Root(), "hp:AliasesGroup"));

        // The two protocols differ in what the searches ask for: Chest CT is for CT and has no
        // prior image set, Brain MR keeps the fixture's MR and has one, FIRST_PRIOR.
        auto list = Parse(List(WithDefinition(Protocol("Chest CT", "", kResidual, "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", kUid1), "CT") +
                               Protocol("Brain MR", ImageSet(TimeBased(2, "FIRST_PRIOR")), kResidual, "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", kUid2)));
        bridge.SaveProtocols(list.Get());

        ComPtr<XmlDocument> answer;
        ProtocolSearchCriteria byName;
        // Lower case and only part of the name: "chest" must still find "Chest CT".
        byName.Name = "chest";
        EXPECT_TRUE(bridge.GetProtocolsByCriteria(byName, answer, false, false, false, false).empty());
        EXPECT_EQ(Names(answer), (std::vector<std::string>{"Chest CT"}));
        ProtocolSearchCriteria byModality;
        byModality.Modality = "MR";
        byModality.NumberOfPriors = "1";
        bridge.GetProtocolsByCriteria(byModality, answer, false, false, false, false);
        EXPECT_EQ(Names(answer), (std::vector<std::string>{"Brain MR"}));
        // No protocol meets both criteria now: Brain MR has one prior, and Chest CT, which has
        // none, is not for MR.
        byModality.NumberOfPriors = "0";
        bridge.GetProtocolsByCriteria(byModality, answer, false, false, false, false);
        EXPECT_TRUE(Names(answer).empty());
        bridge.GetProtocolsByCriteria(byModality, answer, false, true, false, false);
        EXPECT_TRUE(Names(answer).empty());

        // Update: same UID, new description.
        SetAttribute(SelectSingleNode(list->Root(), "hp:Protocol"), "Description", "updated");
        // The same list goes out a second time. Saving a UID the store knows replaces that
        // protocol, so there are still two afterwards; the count of three further down, with Spine
        // added, relies on it.
        bridge.SaveProtocols(list.Get());
        ProtocolSearchCriteria byUid;
        byUid.UID = kUid1;
        bridge.GetProtocolsByCriteria(byUid, answer, false, false, false, false);
        EXPECT_EQ(GetAttribute(SelectSingleNode(answer->Root(), "hp:Protocol"), "Description"), "updated");

        // Associations decide what "associated only" returns.
        const std::string me = "ann";
        bridge.AssociateUserWithProtocol(me, kUid2);
        ProtocolSearchCriteria mine;
        mine.CurrentUser = me;
        mine.AssociatedProtocolsOnly = true;
        bridge.GetProtocolsByCriteria(mine, answer, false, false, false, false);
        EXPECT_EQ(Names(answer), (std::vector<std::string>{"Brain MR"}));
        // The associated UIDs come back in the same answer, beside the protocols, and in upper
        // case although kUid2 was sent in lower case.
        EXPECT_EQ(NodeText(SelectSingleNode(answer->Root(), "hp:AssociatedList/hp:ProtocolUID")), "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
        bridge.DissociateUserFromProtocol(me, kUid2);
        bridge.GetProtocolsByCriteria(mine, answer, false, false, false, false);
        EXPECT_TRUE(Names(answer).empty());
        // Nothing is read back here; the step passes when the server accepts it without an
        // exception.
        bridge.UpdateMRUProtocolByUser(me, kUid1);

        // Insert keeps the sender's UID, never replaces a stored protocol, and the name must
        // stay unique.
        auto fresh = Parse(List(Protocol("Spine", "", kResidual)));
        // No UID was passed to the fixture, so this is its default one. It is read before the
        // insert, to be compared with what the server stored.
        const std::string sent = GetAttribute(SelectSingleNode(fresh->Root(), "hp:Protocol"), "UID").value_or("");
        bridge.InsertProtocols(fresh.Get());
        ProtocolSearchCriteria spine;
        spine.Name = "Spine";
        bridge.GetProtocolsByCriteria(spine, answer, false, false, false, false);
        ASSERT_EQ(Names(answer), (std::vector<std::string>{"Spine"}));
        const std::string spineUid = GetAttribute(SelectSingleNode(answer->Root(), "hp:Protocol"), "UID").value_or("");
        EXPECT_EQ(spineUid, sent);
        // Tries to insert a further protocol under the given name and UID and returns the error
        // text. A protocol that is wrongly accepted yields "inserted", so the comparison fails
        // with a readable value.
        auto refused = [&](const char* name, const std::string& uid) {
            auto again = Parse(List(Protocol(name, "", kResidual)));
            SetAttribute(SelectSingleNode(again->Root(), "hp:Protocol"), "UID", uid);
            try {
                bridge.InsertProtocols(again.Get());
            } catch (const KorviaException& e) {
                return e.GetMessage();
            }
            return std::string("inserted");
        };
        EXPECT_EQ(refused("Spine 2", sent), "Failed to insert hanging protocols --> A hanging protocol with the UID " + sent +
                                                " already exists.");
        // With the UID emptied there is no UID to collide with, so the refusal has to come from
        // the name.
        EXPECT_EQ(refused("Spine", ""), "Failed to insert hanging protocols --> A hanging protocol named \"Spine\" already exists.");
        bridge.GetProtocolsByCriteria(ProtocolSearchCriteria{}, answer, false, false, false, false);
        EXPECT_EQ(Names(answer).size(), 3u) << "nothing was replaced";

        // Spine goes too, under the UID the server reported, which leaves the store empty for the
        // other transport.
        for (const std::string& uid : {std::string(kUid1), std::string(kUid2), spineUid}) bridge.DeleteProtocolByUID(uid);
        bridge.GetProtocolsByCriteria(ProtocolSearchCriteria{}, answer, false, false, false, false);
        EXPECT_TRUE(Names(answer).empty());
        // Deleting what is already gone is an error. The message is general and the server's
        // reason stands in the detail, whereas a failed insert carries the reason in the message
        // itself, after the arrow.
        try {
            bridge.DeleteProtocolByUID(kUid1);
            ADD_FAILURE();
        } catch (const KorviaException& e) {
            EXPECT_EQ(e.GetMessage(), "Failed to delete hanging protocol.");
            EXPECT_NE(e.GetDetail().find("There is no hanging protocol"), std::string::npos) << e.GetDetail();
        }
    }
}

// The addresses the viewer's Options page makes, web and tcp, reach the server as they stand,
// and the page's web test (a GET of the description) is answered.
TEST_F(BridgeTest, BothClientsMeetTheServerOnTheAddressesTheOptionsPageMakes) {
    StartServer();
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    for (bool tcp : {false, true}) {
        // These paths differ from the /hp and the bare host and port used by the other tests, so
        // the server has to accept both forms.
        const std::string address = tcp ? "tcp://" + host + "/VisualizationServices/HangingProtocols"
                                        : "http://" + host + "/VisualizationServices/HangingProtocols.asmx?wsdl";
        SCOPED_TRACE(address);
        HPServerBridge bridge(address, tcp);
        bridge.SetRequester("ann");
        EXPECT_EQ(bridge.ServiceVersion(), (std::array<int, 4>{1, 0, 0, 0}));
        // Both passes leave their protocol in the one store, so each needs a name and a UID of its
        // own.
        auto list = Parse(List(Protocol(tcp ? "By tcp" : "By web", "", kResidual,
                                        "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", tcp ? kUid1 : kUid2)));
        bridge.SaveProtocols(list.Get());
        ComPtr<XmlDocument> answer;
        ProtocolSearchCriteria byName;
        byName.Name = tcp ? "By tcp" : "By web";
        bridge.GetProtocolsByCriteria(byName, answer, false, false, false, false);
        EXPECT_EQ(Names(answer), (std::vector<std::string>{byName.Name}));
    }
    // A raw request with no user header: reading the description has to work without naming
    // anybody.
    auto get = [&](const std::string& service) {
        return korvia::test::StatusOf(korvia::test::Exchange(
            port_, "GET /VisualizationServices/" + service + ".asmx?wsdl HTTP/1.1\r\nHost: x\r\n\r\n"));
    };
    EXPECT_EQ(get("HangingProtocols"), 200);
    EXPECT_EQ(get("Profiles"), 404) << "a service of another name is not this one";
}

TEST_F(BridgeTest, VersionZeroServerInsertsThroughSaveAndCopiesBackTheExactName) {
    StartServer({0, 0, 0, 0});
    HPServerBridge bridge(WebAddress(), false);
    bridge.SetRequester("ann");
    EXPECT_EQ(bridge.ServiceVersion(), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(bridge.GetAliasTable());

    auto older = Parse(List(Protocol("Chest CT extra", "", kResidual, "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", kUid1)));
    bridge.SaveProtocols(older.Get());
    // A name the older one contains, so the name search finds both.
    auto fresh = Parse(List(Protocol("Chest", "", kResidual, "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", kUid2)));
    bridge.InsertProtocols(fresh.Get());
    // Read from the document that was handed in, not from an answer. The new UID must belong to
    // "Chest" and not to "Chest CT extra", which a search for the name finds as well.
    std::string uid = GetAttribute(SelectSingleNode(fresh->Root(), "hp:Protocol"), "UID").value_or("");
    ASSERT_EQ(uid.size(), 36u);
    // The UID that was sent is not kept here, unlike with a version 1 server, where an insert
    // keeps it.
    EXPECT_NE(uid, kUid2);
    EXPECT_NE(uid, kUid1);
    ProtocolSearchCriteria exact;
    // A search by the copied UID proves that it belongs to the protocol just inserted.
    exact.UID = uid;
    ComPtr<XmlDocument> answer;
    bridge.GetProtocolsByCriteria(exact, answer, false, false, false, false);
    EXPECT_EQ(Names(answer), (std::vector<std::string>{"Chest"}));
}

TEST_F(BridgeTest, SearchAnswersAreCheckedAgainstTheSchema) {
    StartServer();
    EnableXmlLog();
    for (int i = 0; i < 5; ++i) {
        // The digit completes the first block to eight places: for 3 the UID is
        // 00000003-0000-0000-0000-000000000000.
        std::string uid = "0000000" + std::to_string(i) + "-0000-0000-0000-000000000000";
        std::string protocol = Alone(Protocol("P" + std::to_string(i), "", kResidual, "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", uid));
        // Cuts out the 30 characters of the Version element in the second and the fourth protocol.
        // The text must be there, because replace throws when find returns npos.
        if (i == 1 || i == 3) protocol.replace(protocol.find("<Version Major='2' Minor='0'/>"), 30, "");  // breaks the schema
        WriteStoreFile("protocols/" + uid + ".xml", protocol);
    }
    HPServerBridge bridge(WebAddress(), false);
    ComPtr<XmlDocument> answer;
    // Empty criteria match everything. The return value lists the entries that break the schema,
    // while the answer still holds all five, because the first flag, which leaves them out, is
    // off.
    auto invalid = bridge.GetProtocolsByCriteria(ProtocolSearchCriteria{}, answer, false, false, false, false);
    ASSERT_EQ(invalid.size(), 2u);
    EXPECT_EQ(GetAttribute(invalid[0]->Node(), "Name"), "P1");
    EXPECT_EQ(GetAttribute(invalid[1]->Node(), "Name"), "P3");
    EXPECT_EQ(Names(answer).size(), 5u);
    EXPECT_TRUE(fs::exists(LogFile("hplistaftindvalid.xml")));
    EXPECT_TRUE(fs::exists(LogFile("HP_CMOVE_LOG.XML")));

    // With the first flag on, the two broken protocols are taken out of the answer and are not
    // reported either.
    invalid = bridge.GetProtocolsByCriteria(ProtocolSearchCriteria{}, answer, true, false, false, false);
    EXPECT_TRUE(invalid.empty());
    EXPECT_EQ(Names(answer), (std::vector<std::string>{"P0", "P2", "P4"}));

    // Both logs are removed so that a file found after the next search must have been written by
    // it. P2 is valid, and then the list before the check is logged but not the one after it.
    fs::remove(LogFile("hplistb4indvalid.xml"));
    fs::remove(LogFile("hplistaftindvalid.xml"));
    ProtocolSearchCriteria valid;
    valid.Name = "P2";
    EXPECT_TRUE(bridge.GetProtocolsByCriteria(valid, answer, false, false, false, false).empty());
    EXPECT_TRUE(fs::exists(LogFile("hplistb4indvalid.xml")));
    EXPECT_FALSE(fs::exists(LogFile("hplistaftindvalid.xml")));
}

TEST_F(BridgeTest, TheServerDecidesWhoMayChangeAProtocol) {
    StartServer({1, 0, 0, 0}, {"admin"});
    std::string others = Alone(Protocol("Theirs", "", kResidual, "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", kUid1));
    // Puts the creator in front of the UID attribute. The leading space in the search text makes
    // it match an attribute that begins with UID, not the end of a longer name.
    others.insert(others.find(" UID="), " CreatedBy='someone-else'");
    WriteStoreFile(std::string("protocols/") + "11111111-2222-3333-4444-555555555555.xml", others);
    HPServerBridge bridge(WebAddress(), false);
    bridge.SetRequester("alice");
    // The same UID under a new name, so saving it would replace the stored protocol. The server
    // goes by the stored creator, and its message gives the stored name "Theirs", not the one that
    // was sent.
    auto mine = Parse(List(Protocol("Theirs renamed", "", kResidual, "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", kUid1)));
    try {
        bridge.SaveProtocols(mine.Get());
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        // Searching backwards from position 0 is a test for a prefix; whatever the server says
        // after the creator's name is left open.
        EXPECT_EQ(e.GetMessage().rfind("Failed to save hanging protocols --> The hanging protocol \"Theirs\" was created by someone-else", 0), 0u)
            << e.GetMessage();
    }
    EXPECT_THROW(bridge.DeleteProtocolByUID(kUid1), KorviaException);
    // Alice may not change another user's associations, whoever owns the protocol.
    EXPECT_THROW(bridge.AssociateUserWithProtocol("someone-else", kUid1), KorviaException);
    // The creator and an administrator may; the creator stays as stored.
    std::string list = List(Protocol("Theirs", "", kResidual, "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", kUid1));
    // From here the store is asked directly, with operation, query values, body and user, which
    // shows the exact status and allows a different user in each call.
    EXPECT_EQ(store_->Handle("SaveProtocols", {}, list, "someone-else").status, 200);
    // The administrator's save does not make him the creator: the last deletion below, by
    // someone-else, still succeeds.
    EXPECT_EQ(store_->Handle("SaveProtocols", {}, list, "admin").status, 200);
    EXPECT_EQ(store_->Handle("AssociateUserWithProtocol", {{"user", "bob"}, {"uid", kUid1}}, "", "admin").status, 200);
    // Bob has just been associated with the protocol, but that gives him no right to delete it.
    EXPECT_EQ(store_->Handle("DeleteProtocolByUID", {{"uid", kUid1}}, "", "bob").status, 403);
    // A text that is not a UID is a bad request, even from an administrator.
    EXPECT_EQ(store_->Handle("DeleteProtocolByUID", {{"uid", "../../etc/passwd"}}, "", "admin").status, 400);
    EXPECT_EQ(store_->Handle("DeleteProtocolByUID", {{"uid", kUid1}}, "", "someone-else").status, 200);
}

// The bridge names the user it was given, never the process's account: alice changes her own,
// a request naming nobody changes nothing, and a sender cannot make another user the creator.
TEST_F(BridgeTest, ChangesGoOnBehalfOfTheNamedUserOnly) {
    StartServer({1, 0, 0, 0}, {"admin"});
    HPServerBridge bridge(TcpAddress(), true);
    // The sent document claims bob as its creator. The rest of the test shows that the claim
    // counts for nothing unless an administrator makes it.
    auto theirs = Parse(List(Protocol("Forged", "", kResidual, "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", kUid1)));
    SetAttribute(SelectSingleNode(theirs->Root(), "hp:Protocol"), "CreatedBy", "bob");
    // No requester has been set yet. Each kind of change is tried once, with the account name of
    // the process passed where a user is wanted, and each must fail because the request names
    // nobody.
    for (const char* step : {"save", "associate", "recent", "delete"}) {
        SCOPED_TRACE(step);
        try {
            if (std::string(step) == "save") bridge.SaveProtocols(theirs.Get());
            if (std::string(step) == "associate") bridge.AssociateUserWithProtocol(platform::CurrentUserName(), kUid1);
            if (std::string(step) == "recent") bridge.UpdateMRUProtocolByUser(platform::CurrentUserName(), kUid1);
            if (std::string(step) == "delete") bridge.DeleteProtocolByUID(kUid1);
            ADD_FAILURE() << "accepted without a user";
        } catch (const KorviaException& e) {
            // The reason may stand in the message or in the detail, depending on the operation, so
            // the two are searched together.
            EXPECT_NE((e.GetMessage() + e.GetDetail()).find("names no user"), std::string::npos) << e.GetMessage() << e.GetDetail();
        }
    }
    // The refused save left no file behind.
    EXPECT_FALSE(fs::exists(root_.path() / "hpstore" / "protocols" / (std::string(kUid1) + ".xml")));

    bridge.SetRequester("alice");
    bridge.SaveProtocols(theirs.Get());
    ProtocolSearchCriteria byUid;
    byUid.UID = kUid1;
    ComPtr<XmlDocument> answer;
    bridge.GetProtocolsByCriteria(byUid, answer, false, false, false, false);
    EXPECT_EQ(GetAttribute(SelectSingleNode(answer->Root(), "hp:Protocol"), "CreatedBy"), "alice") << "the sender created it";
    bridge.AssociateUserWithProtocol("alice", kUid1);
    bridge.UpdateMRUProtocolByUser("alice", kUid1);
    // Alice may associate herself, as just done, but not bob.
    EXPECT_THROW(bridge.AssociateUserWithProtocol("bob", kUid1), KorviaException);
    bridge.SetRequester("bob");
    // Bob was named as creator in the sent document, yet the stored creator is alice, so he may
    // not delete it.
    EXPECT_THROW(bridge.DeleteProtocolByUID(kUid1), KorviaException);
    // an administrator may store a protocol as another user's (an import keeps its creator)
    auto imported = Parse(List(Protocol("Imported", "", kResidual, "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", kUid2)));
    SetAttribute(SelectSingleNode(imported->Root(), "hp:Protocol"), "CreatedBy", "carol");
    bridge.SetRequester("admin");
    bridge.SaveProtocols(imported.Get());
    byUid.UID = kUid2;
    bridge.GetProtocolsByCriteria(byUid, answer, false, false, false, false);
    EXPECT_EQ(GetAttribute(SelectSingleNode(answer->Root(), "hp:Protocol"), "CreatedBy"), "carol");
    // a name that would end the header line names nobody
    bridge.SetRequester("alice\r\nX-Korvia-User: admin");
    // This protocol is carol's, and admin could delete it. The exception shows that the text after
    // the line break was not taken for a header of its own.
    EXPECT_THROW(bridge.DeleteProtocolByUID(kUid2), KorviaException);
    bridge.SetRequester("alice");
    bridge.DeleteProtocolByUID(kUid1);
}

TEST_F(BridgeTest, QueryTextsReachTheServerAsLiteralText) {
    StartServer();
    HPServerBridge bridge(WebAddress(), false);
    bridge.SetRequester("ann");
    // Holds characters that mean something in XML, in a query string or in a search pattern. The
    // escaped form below is the same text as it has to stand inside the protocol's XML.
    std::string odd = "a<b & 'c' \"d\" %e_";
    std::string escaped = "a&lt;b &amp; &apos;c&apos; &quot;d&quot; %e_";
    // "a b" is there for contrast: if the percent sign were a wildcard, the second search would
    // return it too.
    auto list = Parse(List(Protocol(escaped, "", kResidual) + Protocol("a b", "", kResidual, "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", kUid1)));
    bridge.SaveProtocols(list.Get());
    ComPtr<XmlDocument> answer;
    ProtocolSearchCriteria criteria;
    criteria.Name = odd;
    bridge.GetProtocolsByCriteria(criteria, answer, false, false, false, false);
    EXPECT_EQ(Names(answer), (std::vector<std::string>{odd}));
    criteria.Name = "%";
    bridge.GetProtocolsByCriteria(criteria, answer, false, false, false, false);
    EXPECT_EQ(Names(answer), (std::vector<std::string>{odd}));
    // Left unescaped, the ampersand would start a second uid value that names a stored protocol,
    // and the call would succeed.
    EXPECT_THROW(bridge.AssociateUserWithProtocol("ann", "x&uid=" + std::string(kUid1)), KorviaException);
}

// Builds a raw request to the /hp service on behalf of ann. Extra header lines go before the
// computed Content-Length, and each must bring its own line end.
std::string Post(const std::string& operation, const std::string& body, const std::string& extra = "") {
    return "POST /hp/" + operation + " HTTP/1.1\r\nHost: x\r\nX-Korvia-User: ann\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(BridgeTest, TheServerAnswersWhileHundredsOfPeersIdleOrTrickle) {
    StartServer();
    // One ordinary request is sent while many other connections stand open without completing
    // theirs. It has to be answered soon, and the idle ones must not have been closed to make that
    // possible.
    const auto stalled = korvia::test::ExchangeAmongStallingPeers(port_, Post("Initialize", ""));
    ASSERT_TRUE(stalled.connected);
    RecordProperty("seconds", std::to_string(stalled.seconds));
    EXPECT_EQ(korvia::test::StatusOf(stalled.answer), 200) << stalled.answer;
    EXPECT_LT(stalled.seconds, 5.0);  // loose against a loaded machine; it was 15 s and more
    EXPECT_TRUE(stalled.idleStillOpen);
}

TEST_F(BridgeTest, WhatOneRequestMayCostIsBoundedAndAmbiguousOnesAreRefused) {
    StartServer();
    using korvia::test::Exchange;
    using korvia::test::StatusOf;
    // The body is empty, so the request carries Content-Length 1 and 0. Two lengths that disagree
    // are refused; in the next line both say 0, and that passes.
    EXPECT_EQ(StatusOf(Exchange(port_, Post("Initialize", "", "Content-Length: 1\r\n"))), 400);
    EXPECT_EQ(StatusOf(Exchange(port_, Post("Initialize", "", "Content-Length: 0\r\n"))), 200);
    EXPECT_EQ(StatusOf(Exchange(port_, Post("Initialize", ""), true)), 200);  // half-closed after its request
    // One byte above the limit is already too much.
    EXPECT_EQ(StatusOf(Exchange(port_, Post("SaveProtocols", std::string(kMaxRequestBytes + 1, ' ')))), 413);

    // Some 15 MB of empty elements: refused before a tree is built, and the memory goes back.
    long before = korvia::test::ResidentBytes();
    // 15 << 20 is 15,728,640 bytes, which at 4 bytes for an element makes some 3.9 million of
    // them. The word "elements" in the answer shows that their number caused the refusal, not the
    // size in bytes.
    std::string flood = "<ProtocolList xmlns='" + std::string(hp::kNamespace) + "'>";
    while (flood.size() < (15u << 20)) flood += "<b/>";
    flood += "</ProtocolList>";
    std::string request = Post("SaveProtocols", flood);
    flood = std::string();
    auto start = std::chrono::steady_clock::now();
    std::string answer = Exchange(port_, request);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(took));
    EXPECT_EQ(StatusOf(answer), 413) << answer.substr(0, 200);
    EXPECT_NE(answer.find("elements"), std::string::npos);
    EXPECT_LT(took, 10.0);  // a tree of it took some 20 s
    // Beside the request's own copies, nothing of it is kept (a tree of it held some 500 MB).
    EXPECT_LT(korvia::test::ResidentBytes() - before, 128l << 20);
    // The folder may not exist at all when nothing has ever been stored, so a missing one and an
    // empty one both pass.
    fs::path stored = root_.path() / "hpstore" / "protocols";
    EXPECT_TRUE(!fs::exists(stored) || fs::is_empty(stored));
}

// Matching a route once recursed per character of the path: 30,000 of them ended the server.
TEST_F(BridgeTest, OverLongPathsAreRefusedWith414AndLongOperationNamesAreNotFound) {
    StartServer();
    using korvia::test::Exchange;
    using korvia::test::StatusOf;
    for (std::size_t length : {30000, 60000})
        EXPECT_EQ(StatusOf(Exchange(port_, Post(std::string(length, 'a'), ""))), 414) << length;
    // 8,000 characters are still within the length limit, so the path is looked up and the
    // operation is not found. The request after it shows that the server is still working.
    EXPECT_EQ(StatusOf(Exchange(port_, Post(std::string(8000, 'a'), ""))), 404);
    EXPECT_EQ(StatusOf(Exchange(port_, Post("Initialize", ""))), 200);
}

TEST_F(BridgeTest, AnUnreachableServerFailsConstruction) {
    StartServer();
    // The address is built while the server runs; after Stop nobody listens on that port any more.
    std::string address = WebAddress();
    server_->Stop();
    try {
        HPServerBridge bridge(address, false);
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        // The link's name in the message tells which transport failed: RuleWebLink here,
        // RuleTcpLink in the tcp case below.
        EXPECT_EQ(e.GetMessage(), "Failed to initialize the RuleWebLink object.");
        EXPECT_EQ(e.GetCode(), E_CANNOT_CONNECT);
    }
    // A scheme that is neither of the two transports fails in the constructor as well, as does a
    // tcp address without a host.
    EXPECT_THROW(HPServerBridge("ftp://127.0.0.1/", false), KorviaException);
    try {
        HPServerBridge bridge("tcp:", true);
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to initialize the RuleTcpLink object.");
    }
}

TEST_F(BridgeTest, TheViewersSearchTakesTheCriteriaFromThePrimaryStudy) {
    StartServer();
    HPServerBridge bridge(WebAddress(), false);
    bridge.SetRequester("ann");
    // Both protocols are for CT and both are associated with ann, so their screens make the
    // difference: one colour and one grayscale screen against a single colour screen.
    auto list = Parse(List(WithDefinition(Protocol("CT two screens", "", Group(Screen(1, 1, Residual()) + Screen(1, 1, Residual()), true),
                                                   "NumberOfColourScreens='1' NumberOfGrayscaleScreens='1'", kUid1), "CT") +
                           WithDefinition(Protocol("CT one screen", "", kResidual, "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", kUid2), "CT")));
    bridge.SaveProtocols(list.Get());
    const std::string me = "ann";
    bridge.AssociateUserWithProtocol(me, kUid1);
    bridge.AssociateUserWithProtocol(me, kUid2);
    // The CT study stands first. Taken from the second study, the modality would be MR and neither
    // protocol would match.
    auto studies = Parse("<L xmlns='studies'><StudyInfo StudyInstanceUID='1' Modality='CT'/>"
                         "<StudyInfo StudyInstanceUID='2' Modality='MR'/></L>");
    ComPtr<XmlDocument> answer;
    EXPECT_TRUE(bridge.GetProtocolsByCriteria(studies.Get(), me, "1", "1", "0", answer, true, true, false, false).empty());
    EXPECT_EQ(Names(answer), (std::vector<std::string>{"CT two screens"}));
    // Only the user's associated protocols come back.
    bridge.GetProtocolsByCriteria(studies.Get(), "someone-else", "1", "1", "0", answer, true, true, false, false);
    EXPECT_TRUE(Names(answer).empty());
    // A list without a single StudyInfo gives no primary study to take criteria from, which is an
    // error and not an empty answer.
    auto empty = Parse("<L xmlns='studies'/>");
    try {
        bridge.GetProtocolsByCriteria(empty.Get(), me, "1", "0", "0", answer, true, true, false, false);
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to get hanging protocols.");
        EXPECT_EQ(e.GetDetail(), "HPServerBridge::GetProtocolsByCriteria --> spStudyInfoList == NULL");
    }
}

TEST(ProtocolServerProgram, ServesTheBridgeUntilItIsEnded) {
    korvia::test::TempRoot root;
    const char* install = std::getenv("KORVIA_INSTALL_DIR");
    ASSERT_TRUE(install) << "KORVIA_INSTALL_DIR is not set (ctest sets it to the build folder)";
    // Port 0 again lets the system choose, and the port in use is taken from the started program.
    // What the program said is kept for the failure message below.
    auto started = korvia::test::StartReadyServer(
        {std::string(install) + "/bin/korvia-hpserver", "--folder", (root.path() / "store").string(), "--port", "0"});
    auto& server = started.process;
    ASSERT_TRUE(server);
    ASSERT_FALSE(started.port.empty()) << started.said;
    const std::string& port = started.port;

    {
        // The inner scope closes the client connection before the program is told to end.
        HPServerBridge bridge("tcp:127.0.0.1:" + port, true);
        bridge.SetRequester("ann");
        auto list = Parse(List(Protocol("Kept", "", kResidual)));
        bridge.SaveProtocols(list.Get());
        ComPtr<XmlDocument> answer;
        bridge.GetProtocolsByCriteria(ProtocolSearchCriteria{}, answer, false, false, false, false);
        EXPECT_EQ(Names(answer), (std::vector<std::string>{"Kept"}));
    }
    // The program has to end with exit code 0 after being told to, not merely disappear.
    EXPECT_TRUE(server->End(false));
    EXPECT_EQ(server->Wait(), 0);
    // The file outlives the program, and its name is the default UID of the fixture protocol.
    EXPECT_TRUE(fs::exists(root.path() / "store" / "protocols" / "FB26F654-1E51-43F8-958D-FAC02E0BACFF.xml"));
}

}  // namespace
}  // namespace korvia::protocols::test
