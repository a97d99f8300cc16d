// The process's logic without a server: roster and access, identities, commands and their
// refusals, and the bounded dispatcher.
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>

#include "ChatWindow.h"
#include "HostFixture.h"
#include "korvia/relay/Dispatcher.h"
#include "korvia/relay/Log.h"
#include "korvia/relay/Server.h"

namespace korvia::relay::test {
namespace {

using namespace std::chrono_literals;

using Roster = HostFixture;
using Identities = HostFixture;
using Commands = HostFixture;

// Keeps a handler thread busy: the answer to a request with `id` blocks it until `release`
// counts down; returns once the thread has taken it.
void HoldAHandler(const std::string& id, std::latch& release) {
    // `entered` is a local captured by reference, which works because this function waits for it
    // before returning. `release` belongs to the caller and stays in use by the handler thread
    // until its wait ends.
    std::latch entered(1);
    auto hold = std::make_unique<gloox::Tag>("iq");
    hold->addAttribute("id", id);
    hold->addAttribute("to", "pubsub.site");
    // The request has to be registered under `id` before the answer below is dispatched, since the
    // answer is matched to this callback by id and runs it on a handler thread. The raw pointer
    // from `release()` hands the stanza over to `Request::Send`.
    Request::Send(hold.release(), [&](const gloox::Tag*) {
        entered.count_down();
        release.wait();
    });
    // The `from` has to be the address the request went to. An answer with a fitting id from
    // another sender is refused, as the forged key answer in the first roster test shows.
    EXPECT_TRUE(MessageDispatcher::StartMessageHandlerThread(
        TagParser::Parse("<iq type='result' id='" + id + "' from='pubsub.site'/>")));
    entered.wait();
}

// Reduces stanzas to "name:id", for example "iq:roster_1", so that a test can compare order and
// identity without spelling out the XML.
std::vector<std::string> Names(const std::vector<std::unique_ptr<gloox::Tag>>& stanzas) {
    std::vector<std::string> ids;
    for (const auto& s : stanzas) ids.push_back(s->name() + ":" + s->findAttribute("id"));
    return ids;
}

TEST_F(Roster, AFillWritesTheTableNotifiesNewUsersAndFetchesTheirKeys) {
    // Both users are new and have no key yet, so the fill has three effects checked in turn: table
    // rows, pipe messages with the nick and "No Key", and one key request for each user.
    FillRoster("<item jid='alice@site' name='Alice'/><item jid='bob@site' name='Bob'/>");
    EXPECT_EQ(Column("SELECT \"UserGUID\" FROM \"XMPPRoster\" ORDER BY 1"), (std::vector<std::string>{"alice", "bob"}));
    // Taking the queue also empties it, so each later check sees just what was queued since the
    // one before. The refresh marker comes after the users' own messages.
    EXPECT_EQ(NamedPipeManager::TakeQueuedForTests(),
              (std::vector<std::string>{
                  "<Presence><UserGUID>alice</UserGUID><Nick>Alice</Nick><Status>No Key</Status></Presence>",
                  "<Presence><UserGUID>bob</UserGUID><Nick>Bob</Nick><Status>No Key</Status></Presence>",
                  "<RosterRefresh/>"}));
    // A key request's id is "ACQ_KEY_" followed by the node name, so the answers below must repeat
    // exactly that id to be matched.
    EXPECT_EQ(Names(TakeSent()), (std::vector<std::string>{"iq:ACQ_KEY_urn:xmpp:pubkey:alice", "iq:ACQ_KEY_urn:xmpp:pubkey:bob"}));

    // The key arrives from the service: only for the user asked about.
    auto answer = Xml("<iq type='result' from='pubsub.site' id='ACQ_KEY_urn:xmpp:pubkey:alice'><pubsub "
                      "xmlns='http://jabber.org/protocol/pubsub'><items node='urn:xmpp:pubkey:alice'><item id='alice'><keyinfo>" +
                      RSAKeyManager::GetBase64EncodedPublicKey() + "</keyinfo></item></items></pubsub></iq>");
    // The id fits the pending request for bob, but the sender is not the pubsub service, so
    // `HandleResponse` returns false.
    auto forged = Xml("<iq type='result' from='mallory@site' id='ACQ_KEY_urn:xmpp:pubkey:bob'/>");
    EXPECT_FALSE(Request::HandleResponse(forged.get()));
    EXPECT_TRUE(Request::HandleResponse(answer.get()));
    EXPECT_TRUE(RSAKeyStore::HasKey("alice"));
    // Alice now has a key but has shown no presence, which reads as "Unavailable"; setting her
    // online turns that into "Online". The queue holds both states in that order.
    KorviaRoster::SetUserOnline("alice", true);
    EXPECT_EQ(NamedPipeManager::TakeQueuedForTests(),
              (std::vector<std::string>{"<Presence><UserGUID>alice</UserGUID><Status>Unavailable</Status></Presence>",
                                        "<Presence><UserGUID>alice</UserGUID><Status>Online</Status></Presence>"}));

    // The next fill: a known user only changes its nick, a dropped one goes without a word.
    FillRoster("<item jid='alice@site' name='Alice Phone'/>");
    // Alice was known and Bob is missing from the second fill, so neither gets a Presence message
    // and the refresh marker stands alone. The new nick must still show up both in the rows in
    // memory and in the table.
    EXPECT_EQ(NamedPipeManager::TakeQueuedForTests(), (std::vector<std::string>{"<RosterRefresh/>"}));
    ASSERT_EQ(KorviaRoster::Rows().size(), 1u);
    EXPECT_EQ(KorviaRoster::Rows()[0].nick, "Alice Phone");
    EXPECT_EQ(Column("SELECT \"Nick\" FROM \"XMPPRoster\""), (std::vector<std::string>{"Alice Phone"}));
    // Sending the roster again reports the current status. That it says "Online" shows that the
    // second fill kept Alice's online state.
    KorviaRoster::SendRoster();
    EXPECT_EQ(NamedPipeManager::TakeQueuedForTests(),
              (std::vector<std::string>{"<Presence><UserGUID>alice</UserGUID><Status>Online</Status></Presence>"}));
    // The session is lost: nobody counts as online until their presence comes again.
    KorviaRoster::SetAllOffline();
    // Going offline does not lose the key: the status falls back to "Unavailable", not to "No
    // Key".
    EXPECT_FALSE(KorviaRoster::IsUserOnline("alice"));
    EXPECT_EQ(NamedPipeManager::TakeQueuedForTests(),
              (std::vector<std::string>{"<Presence><UserGUID>alice</UserGUID><Status>Unavailable</Status></Presence>"}));
}

TEST_F(Roster, AccessFollowsTheStoredLevelAndOnlyRosterUsersOfTheDomainHaveIt) {
    // Carol gets no row on purpose: a roster user without a stored level counts as restricted.
    // `GetUserAccessType` gives 0 for full access and 1 for restricted.
    Sql("INSERT INTO \"XMPPAccess\" VALUES ('alice', 'F'), ('bob', 'R')");
    FillRoster("<item jid='alice@site'/><item jid='bob@site'/><item jid='carol@site'/>");
    // The last two cases differ from a permitted user in one point each: alice@evil has a
    // full-access name but the wrong domain, and dave@site has the right domain but is not on the
    // roster. Neither may gain anything from the setting that gives full access to all.
    struct Case {
        std::string from;
        int restricted, restrictedWithFullForAll;
    } cases[] = {{"alice@site/phone", 0, 0}, {"bob@site/phone", 1, 0},   {"carol@site/x", 1, 0},
                 {"alice@evil/phone", 1, 1}, {"dave@site/phone", 1, 1}};
    for (const auto& c : cases) EXPECT_EQ(GetUserAccessType(c.from), c.restricted) << c.from;
    // With the last argument true, bob and carol go from 1 to 0 without any change to the table.
    // The same cases are run again so that the two outsiders are seen to stay at 1.
    Relay::Configure("station@site", "bot@site", "pubsub.site", true);
    for (const auto& c : cases) EXPECT_EQ(GetUserAccessType(c.from), c.restrictedWithFullForAll) << c.from;
}

TEST_F(Roster, PatientAccessRowsOfGonePatientsAreCleaned) {
    Sql("INSERT INTO \"Patient\" (\"PatientID\") VALUES ('P1')");
    // P2 has no row in "Patient", so bob's access to it is obsolete. P1 exists and its row must
    // survive the cleaning.
    Sql("INSERT INTO \"XMPPPatientAccess\" VALUES ('bob', 'P1'), ('bob', 'P2')");
    EXPECT_TRUE(CleanPatientAccessThread::RemoveObsoletePatientAccessData());
    EXPECT_EQ(Column("SELECT \"PatientID\" FROM \"XMPPPatientAccess\""), (std::vector<std::string>{"P1"}));
}

TEST_F(Identities, TheBotsAnswersReachTheWindowAndARegistrationStoresTheLevel) {
    // The level "F" does not appear in the stanza to the bot. It is kept on this side under the
    // request and stored against the identity once the answer names one, here ID-1.
    IdRequest::SendIdRequest("Dr Who", "F", "req7");
    auto out = TakeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->xml(), "<message id='req7' from='station@site' to='bot@site'><Relayon version='1.0'><nick>Dr Who</nick></Relayon></message>");
    // The answer comes from bot@site/bot although the request went to bot@site, so the resource
    // must not prevent the match.
    auto answer = Xml("<message id='req7' from='bot@site/bot'><Relayon><id>ID-1</id><expiry>2027-01-01</expiry></Relayon></message>");
    EXPECT_TRUE(Request::HandleResponse(answer.get()));
    EXPECT_EQ(NamedPipeManager::TakeQueuedForTests(),
              (std::vector<std::string>{"<message id='req7'><IDResponse><ID>ID-1</ID><Expiry>2027-01-01</Expiry></IDResponse></message>"}));
    EXPECT_EQ(AccessLevelStore::GetItem("ID-1"), "F");
    // An identity that already has a level keeps it: adding it again with "R" returns false, and
    // the registration further down still stores "F".
    EXPECT_FALSE(AccessLevelStore::AddItem("ID-1", "R"));

    std::string registration = "<Relayon><registerResponse><id>ID-1</id><JID>eve@site</JID></registerResponse></Relayon>";
    // From anyone but the bot: refused, nothing written.
    auto forged = Xml("<message from='mallory@site/x' to='station@site/k'>" + registration + "</message>");
    // The body is the same as in the real registration below; just the sender differs. Return
    // value, table and outgoing stanzas are all checked, so a refusal that still had a side effect
    // would show.
    EXPECT_FALSE(IdRequestResponse::Handle(forged.get()));
    EXPECT_TRUE(Column("SELECT \"UserGUID\" FROM \"XMPPAccess\"").empty());
    EXPECT_TRUE(TakeSent().empty());

    auto real = Xml("<message from='bot@site/bot' to='station@site/k'>" + registration + "</message>");
    EXPECT_TRUE(IdRequestResponse::Handle(real.get()));
    // The user part of eve@site becomes the UserGUID, and the level comes from the store entry for
    // ID-1, giving "eve:F". The registration itself carries no level.
    EXPECT_EQ(Column("SELECT \"UserGUID\" || ':' || \"AccessType\" FROM \"XMPPAccess\""), (std::vector<std::string>{"eve:F"}));
    out = TakeSent();
    // Accepting a registration sends three stanzas in a fixed order: the roster request, a
    // presence to the new user, and a probe for that user's presence.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]->findAttribute("id"), "roster_1");
    EXPECT_EQ(out[1]->xml(), "<presence to='eve@site' from='station@site/k' id='KVXS_0'/>");
    EXPECT_EQ(out[2]->findAttribute("type"), "probe");
    EXPECT_EQ(NamedPipeManager::TakeQueuedForTests(),
              (std::vector<std::string>{"<registerResponse><id>ID-1</id><JID>eve@site</JID></registerResponse>"}));
}

// The bot registers an identity right after answering for it: the answer takes effect where it
// arrives, so the registration finds the level even when the handler threads are all busy.
TEST_F(Identities, AnAnswerTakesEffectBeforeTheRegistrationThatFollowsIt) {
    MessageDispatcher::Initialize(1, 8);
    std::latch release(1);
    HoldAHandler("HOLD", release);  // the one handler thread is busy

    IdRequest::SendIdRequest("Dr Who", "F", "req8");
    const std::string answer =
        "<message id='req8' from='bot@site/bot'><Relayon><id>ID-2</id><expiry>2027-01-01</expiry></Relayon></message>";
    const std::string registration = "<registerResponse><id>ID-2</id><JID>eve@site</JID></registerResponse>";
    // The sole handler thread is blocked, so the bot's answer can take effect here only on the
    // calling thread. The two checks that follow therefore need no `WaitIdle`; if the answer were
    // queued, the level would still be missing.
    EXPECT_TRUE(MessageDispatcher::StartMessageHandlerThread(TagParser::Parse(answer)));
    EXPECT_EQ(AccessLevelStore::GetItem("ID-2"), "F");
    EXPECT_EQ(NamedPipeManager::TakeQueuedForTests(),
              (std::vector<std::string>{
                  "<message id='req8'><IDResponse><ID>ID-2</ID><Expiry>2027-01-01</Expiry></IDResponse></message>"}));
    // Unlike the answer, the registration is queued behind the held handler, so the return value
    // says that it was accepted, not that it has run.
    EXPECT_TRUE(MessageDispatcher::StartMessageHandlerThread(TagParser::Parse(
        "<message from='bot@site/bot' to='station@site/k'><Relayon>" + registration + "</Relayon></message>")));
    // The latch must be released before `WaitIdle`, which would otherwise wait for a handler that
    // cannot finish.
    release.count_down();
    MessageDispatcher::WaitIdle();
    EXPECT_EQ(Column("SELECT \"UserGUID\" || ':' || \"AccessType\" FROM \"XMPPAccess\""),
              (std::vector<std::string>{"eve:F"}));
    EXPECT_EQ(NamedPipeManager::TakeQueuedForTests(), (std::vector<std::string>{registration}));
    // This test started the dispatcher itself and so stops it itself; `CommandsRun` below does the
    // same in its `TearDown`.
    MessageDispatcher::Shutdown();
}

// Fixture for commands that travel the whole way through the dispatcher. Alice has full access,
// bob is on the roster without a stored level and so is restricted, and mallory has a known key
// but is not on the roster, which separates a failed signature from missing privileges.
class CommandsRun : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        MessageDispatcher::Initialize(2, 8);
        // All three users get the same public key, the process's own. The keys are stored before
        // the roster is filled, so the users already have one when they appear.
        RSAKeyStore::AddKey("bob", RSAKeyManager::GetBase64EncodedPublicKey());
        RSAKeyStore::AddKey("alice", RSAKeyManager::GetBase64EncodedPublicKey());
        RSAKeyStore::AddKey("mallory", RSAKeyManager::GetBase64EncodedPublicKey());
        Sql("INSERT INTO \"XMPPAccess\" VALUES ('alice', 'F')");
        FillRoster("<item jid='alice@site'/><item jid='bob@site'/>");
        // Discards anything the fill sent, so that `Run` returns just the stanzas caused by its
        // own message.
        TakeSent();
    }
    void TearDown() override {
        // The handler threads are stopped before the base fixture is taken down, so that no
        // handler is still working with its state.
        MessageDispatcher::Shutdown();
        HostFixture::TearDown();
    }
    // Runs one incoming message and gives what was sent for it.
    std::vector<std::unique_ptr<gloox::Tag>> Run(const std::string& xml) {
        // `WaitIdle` has to come between handing the message over and collecting the output,
        // because the command runs on another thread. An empty result therefore means that nothing
        // was sent, not that the answer is late.
        EXPECT_TRUE(MessageDispatcher::StartMessageHandlerThread(TagParser::Parse(xml)));
        MessageDispatcher::WaitIdle();
        return TakeSent();
    }
};

TEST_F(CommandsRun, ASignedPingFromARosterUserIsAnsweredSealed) {
    auto out = Run(Sealed("bob@site/phone", "<Ping/>"));
    ASSERT_EQ(out.size(), 1u);
    // The answer goes to the full address including the resource, so it reaches the device that
    // asked. Bob is restricted, which is enough for a ping.
    EXPECT_EQ(out[0]->findAttribute("to"), "bob@site/phone");
    EXPECT_FALSE(out[0]->findChild("Relayon")->findAttribute("signature").empty());
    auto pong = Opened(out[0].get());
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->name(), "Pong");
}

TEST_F(CommandsRun, UnsignedStrangersAndForgedCommandsGetNothingDone) {
    // In clear: dropped, no answer, nothing changes.
    EXPECT_TRUE(Run("<message from='alice@site/p' to='station@site/k'><Relayon version='1.0' id='1'><Shutdown/></Relayon></message>").empty());
    EXPECT_TRUE(Run("<message from='bob@site/p' to='station@site/k'><Relayon version='1.0' id='2'><Ping/></Relayon></message>").empty());
    EXPECT_FALSE(Relay::StopFlag());
    // Three refusals of signed commands: mallory is not on the roster, bob lacks the level for
    // listing targets, and the cancel request has no ID child. The last fails inside the command
    // and gives the general error instead of a privilege error.
    struct Case {
        std::string xml, failure;
    } cases[] = {
        {Sealed("mallory@site/p", "<Ping/>", "3"), "Insufficient privileges"},
        {Sealed("bob@site/p", "<getDICOMTargetsRequest id='4'/>", "4"), "Insufficient privileges"},
        {Sealed("bob@site/p", "<CancelJobRequest id='5'/>", "5"), "Internal Server Error"},
    };
    for (const auto& c : cases) {
        auto out = Run(c.xml);
        ASSERT_EQ(out.size(), 1u);
        // The FAILURE text is read straight from the stanza without `Opened`, so a refusal is sent
        // in clear, unlike a successful answer.
        EXPECT_EQ(TextAt(out[0].get(), "message/Relayon/FAILURE"), c.failure);
    }
    // A signature over another command id (a replayed body under a new id) fails verification.
    std::string moved = Sealed("bob@site/p", "<Ping/>", "6");
    // The replacement has the same six characters in length and alters the first id='6' in the
    // text. The body and its signature stay as they were made for command 6.
    moved.replace(moved.find("id='6'"), 6, "id='7'");
    auto out = Run(moved);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(TextAt(out[0].get(), "message/Relayon/FAILURE"), "Improper Command");
    // A restricted user cannot stop the station; a full-access user can.
    Run(Sealed("bob@site/p", "<Shutdown/>", "8"));
    EXPECT_FALSE(Relay::StopFlag());
    Run(Sealed("alice@site/p", "<Shutdown/>", "9"));
    EXPECT_TRUE(Relay::StopFlag());
}

TEST_F(CommandsRun, DicomTargetsAreListedForFullAccessAndCancelOfNoJobSaysN) {
    // The "AE Title" column becomes `AETitle` and "Description" becomes `DisplayName` in the
    // answer.
    Sql("INSERT INTO \"Server\" (\"AE Title\", \"Description\") VALUES ('PACS1', 'Main archive'), ('WS2', 'Reading room')");
    auto out = Run(Sealed("alice@site/p", "<getDICOMTargetsRequest id='r1'/>", "r1"));
    ASSERT_EQ(out.size(), 1u);
    auto targets = Opened(out[0].get());
    ASSERT_TRUE(targets);
    EXPECT_EQ(targets->xml(),
              "<getDICOMTargetsResponse><DICOMTarget><AETitle>PACS1</AETitle><DisplayName>Main archive</DisplayName>"
              "</DICOMTarget><DICOMTarget><AETitle>WS2</AETitle><DisplayName>Reading room</DisplayName></DICOMTarget>"
              "</getDICOMTargetsResponse>");
    // A restricted user may send a cancel request. With an ID that matches no job it gets a
    // regular sealed response with SUCCESS='N' and the ID repeated, not the FAILURE that a missing
    // ID gives.
    out = Run(Sealed("bob@site/p", "<CancelJobRequest id='c9'><ID>r1</ID></CancelJobRequest>", "c9"));
    ASSERT_EQ(out.size(), 1u);
    auto cancel = Opened(out[0].get());
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->xml(), "<CancelJobResponse SUCCESS='N'><ID>r1</ID></CancelJobResponse>");
}

TEST_F(HostFixture, AFloodWaitsInABoundedQueueAndTheExcessIsDropped) {
    // One handler thread and room for two waiting stanzas: the first answer occupies the thread,
    // the second and third fill the queue, and the fourth is refused.
    MessageDispatcher::Initialize(1, 2);
    std::latch release(1);
    std::latch entered(1);
    auto hold = std::make_unique<gloox::Tag>("iq");
    hold->addAttribute("id", "HOLD");
    hold->addAttribute("to", "pubsub.site");
    Request::Send(hold.release(), [&](const gloox::Tag*) {
        entered.count_down();
        release.wait();
    });
    // A function rather than one stanza, because each dispatch takes a freshly parsed stanza of
    // its own.
    auto answer = [] { return TagParser::Parse("<iq type='result' id='HOLD' from='pubsub.site'/>"); };
    EXPECT_TRUE(MessageDispatcher::StartMessageHandlerThread(answer()));
    // Without this wait the first answer might still be in the queue when the next ones arrive,
    // and the refusal would come one stanza too early.
    entered.wait();  // the one handler thread is busy
    EXPECT_TRUE(MessageDispatcher::StartMessageHandlerThread(answer()));
    EXPECT_TRUE(MessageDispatcher::StartMessageHandlerThread(answer()));
    EXPECT_FALSE(MessageDispatcher::StartMessageHandlerThread(answer()));
    release.count_down();
    MessageDispatcher::WaitIdle();
    // After the queue has drained a new stanza is accepted again, so being full is a passing
    // state.
    EXPECT_TRUE(MessageDispatcher::StartMessageHandlerThread(answer()));
    MessageDispatcher::Shutdown();
}

// What the process logged into the fixture's log folder.
std::string Logged(const std::filesystem::path& folder) {
    std::string text;
    // Joins the raw bytes of the files in the folder. The iteration order is unspecified, so the
    // result suits a search for a phrase but not a check of order between files.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

TEST_F(HostFixture, ARequestStuckOnThePipesReceiveThreadDoesNotHoldTheExit) {
    Log::SetLogLevel("Debug");
    std::latch release(1);
    std::latch entered(1);
    // The replaced sender takes ownership of the stanza, hence the `delete`, and then blocks the
    // thread that carries out the window's request.
    Relay::SetSender([&](gloox::Tag* stanza) {
        delete stanza;
        entered.count_down();
        release.wait();
        return true;
    });
    ChatWindow window;
    NamedPipeManager::StartThreads();
    // The window is told ACCEPT while the sender is still blocked, so the acknowledgement does not
    // wait for the request to be carried out. The length 7 keeps the terminating zero byte in the
    // comparison; a plain literal would end before it.
    EXPECT_EQ(window.Request("<message id='9'><IDRequest><Nick>Dr Who</Nick><AccessLevel>F</AccessLevel></IDRequest></message>"),
              std::string("ACCEPT\0", 7));
    // Shutdown must not start until the thread is known to be stuck, otherwise it could end in the
    // normal way and the log line below would be missing.
    entered.wait();
    // Shutdown runs on its own thread so that a hang shows as a failed expectation after 20
    // seconds. The 300 ms are the time the stuck thread is given.
    auto shutdown = std::async(std::launch::async, [] { NamedPipeManager::Shutdown(300ms); });
    bool ended = shutdown.wait_for(20s) == std::future_status::ready;
    // The latch is released before the result is judged, so even a shutdown that ignored its limit
    // can finish and the later `shutdown.wait()` returns.
    release.count_down();
    EXPECT_TRUE(ended);
    shutdown.wait();
    Log::SetLogLevel("Error");
    // The log line proves that the thread was given up at the limit, which a quick return alone
    // would not show.
    EXPECT_NE(Logged(root.path() / "log").find("Terminating unresponsive thread: "), std::string::npos);
}

TEST_F(HostFixture, AStuckHandlerIsGivenUpAtShutdownInsteadOfHoldingTheExit) {
    Log::SetLogLevel("Debug");
    // Two threads, one of which gets stuck, so shutdown has to deal with an idle handler and a
    // blocked one together.
    MessageDispatcher::Initialize(2, 2);
    std::latch release(1);
    HoldAHandler("STUCK", release);
    auto shutdown = std::async(std::launch::async, [] { MessageDispatcher::Shutdown(300ms); });
    // Generous against a loaded machine; without the limit it never returns.
    bool ended = shutdown.wait_for(20s) == std::future_status::ready;
    release.count_down();
    EXPECT_TRUE(ended);
    shutdown.wait();
    Log::SetLogLevel("Error");
    EXPECT_NE(Logged(root.path() / "log").find("Terminating unresponsive thread: "), std::string::npos);
}

}  // namespace
}  // namespace korvia::relay::test

namespace korvia::relay::test {
namespace {

TEST(ProcessLog, LevelsFilterAsConfiguredAndLongLinesStayWhole) {
    // An unknown name such as "Nonsense" behaves like "Error", which logs levels 0 and 1. "Debug"
    // reaches up to 3 and "Trace" to 5, but "Profile" is not a threshold: it logs level 4 and
    // leaves out the lower ones.
    struct Case {
        std::string name;
        std::vector<bool> logs;  // levels 0..5
    } cases[] = {{"Error", {true, true, false, false, false, false}},
                 {"Nonsense", {true, true, false, false, false, false}},
                 {"Debug", {true, true, true, true, false, false}},
                 {"Profile", {false, false, false, false, true, false}},
                 {"Trace", {true, true, true, true, true, true}}};
    for (const auto& c : cases) {
        Log::SetLogLevel(c.name);
        for (int level = 0; level <= 5; ++level) EXPECT_EQ(Log::IsLogging(level), c.logs[level]) << c.name << level;
    }
    // At 5000 characters plus "|7" the result would expose a fixed-size buffer by losing its tail.
    std::string longText(5000, 'x');
    EXPECT_EQ(Log::Format("%s|%d", longText.c_str(), 7), longText + "|7");
}

TEST(ProcessLog, TrafficIsLoggedWithoutImagesCommandBodiesOrLogonData) {
    // Just the text inside the element is replaced. The surrounding tags stay, so the log still
    // shows the shape of the traffic.
    EXPECT_EQ(KorviaXMPPServer::StripTraffic("<message><x><ImageData>AAAA</ImageData></x></message>"),
              "<message><x><ImageData>IMAGE DATA STRIPPED</ImageData></x></message>");
    EXPECT_EQ(KorviaXMPPServer::StripTraffic("<message><Relayon signature='s'>BODY</Relayon></message>"),
              "<message><Relayon signature='s'>ENCRYPTED DATA STRIPPED</Relayon></message>");
    // A Relayon without signature, holding a child element instead of sealed text, is logged
    // unchanged.
    EXPECT_EQ(KorviaXMPPServer::StripTraffic("<message><Relayon><Ping/></Relayon></message>"),
              "<message><Relayon><Ping/></Relayon></message>");
    std::string auth = KorviaXMPPServer::StripTraffic(
        "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AHN0YXRpb24AcHctc3RhdGlvbg==</auth>");
    // Only the absence of the logon data is checked, which leaves the wording of the replacement
    // open.
    EXPECT_EQ(auth.find("AHN0YXRpb24"), std::string::npos);
    // The closing tag is missing on purpose: logon data must be held back even when the text is an
    // incomplete piece of XML.
    EXPECT_EQ(KorviaXMPPServer::StripTraffic("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>Yz1iaXdz"),
              "(authentication data stripped)");
}

}  // namespace
}  // namespace korvia::relay::test

namespace korvia::relay::test {
namespace {

// What a server sends passes the guard unless it nests too deep or runs too long in one piece.
TEST(StreamGuardTest, RefusesDeepNestingAndHugeStanzasAndPassesAStreamWithItsRestarts) {
    // The id 'a>b' holds a '>' inside quotes, which must not be taken for the end of the tag. The
    // stanzas below do the same with '1/>2', which must not pass for a self-closing element, and
    // mix both kinds of quotes.
    const std::string header = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                               "xmlns:stream='http://etherx.jabber.org/streams' id='a>b' version='1.0'>";
    std::string stanzas;
    for (int i = 0; i < 2000; ++i)
        stanzas += "<message to=\"x\" note='1/>2'><body>" + std::string(4096, 'w') + "</body><x/></message> ";
    // Builds elements nested to the given depth, for example `<a><a></a></a>` for 2.
    auto nested = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<a>";
            close += "</a>";
        }
        return open + close;
    };
    // The first case repeats the header in mid-stream, as XMPP does when a stream restarts, and
    // must not be refused for it. In the second, the stream and features elements take two levels,
    // so `kMaxDepth - 2` more reach exactly the bound.
    struct Case {
        std::string name, data;
        bool passes;
    } cases[] = {
        {"features, restart, 8 MB in small stanzas",
         header + "<stream:features><starttls><required/></starttls></stream:features>" + header + stanzas, true},
        {"nesting at the bound", header + "<stream:features>" + nested(StreamGuard::kMaxDepth - 2) + "</stream:features>",
         true},
        {"200,000 nested elements", header + "<stream:features>" + nested(200000) + "</stream:features>", false},
        {"9 MiB of text in one element", header + "<message><body>" + std::string(9 << 20, 't') + "</body></message>",
         false},
    };
    for (const Case& c : cases) {
        // Each case needs a new guard, since it carries state from piece to piece and a refusal is
        // final. The pieces of 1500 bytes can end in the middle of a tag or a quoted value.
        StreamGuard guard;
        bool passed = true;
        // in the pieces a socket delivers
        for (std::size_t at = 0; passed && at < c.data.size(); at += 1500) passed = guard.Feed(std::string_view(c.data).substr(at, 1500));
        EXPECT_EQ(passed, c.passes) << c.name << ": " << guard.Reason();
        if (!c.passes) {
            EXPECT_FALSE(guard.Feed("<ok/>")) << "once refused, always refused";
        }
    }
    // Peers' commands and the station's own texts are parsed with the same bound on depth.
    EXPECT_EQ(std::unique_ptr<gloox::Tag>(TagParser::Parse(nested(200000))), nullptr);
    // Nothing encloses the elements here, so the full `kMaxDepth` is allowed, where the stream
    // case above had to leave out two levels. The parser reports a refusal as a null pointer.
    EXPECT_NE(std::unique_ptr<gloox::Tag>(TagParser::Parse(nested(StreamGuard::kMaxDepth))), nullptr);
}

using WindowRequests = HostFixture;

TEST_F(WindowRequests, EachChildIsCarriedOutInTurnAndIncompleteOnesDoNothing) {
    // `Connected()` gives access to the flag itself, and the Pong below reports it as "offline".
    Relay::Connected() = false;  // the window hears the station is off line
    FillRoster("<item jid='alice@site' name='Alice'/>");
    // Clears what the fill queued and sent, so the checks below see just the effects of the
    // window's requests.
    NamedPipeManager::TakeQueuedForTests();
    TakeSent();
    // The Pong carries the request's id, the Presence does not. The Pong is queued ahead of the
    // Presence although Roster is the first child.
    NamedPipeManager::DispatchRequest("<message id='4'><Roster/><Ping/></message>");
    EXPECT_EQ(NamedPipeManager::TakeQueuedForTests(),
              (std::vector<std::string>{"<message id='4'><Pong>offline</Pong></message>",
                                        "<Presence><UserGUID>alice</UserGUID><Status>No Key</Status></Presence>"}));
    // Without an AccessLevel nothing is granted, and alice still reads as "R". The complete
    // request after it makes her 0, full access.
    NamedPipeManager::DispatchRequest("<message><PatientAccess><UserGUID>alice</UserGUID></PatientAccess></message>");
    EXPECT_EQ(KorviaRoster::GetUserAccessLevel("alice"), "R");
    NamedPipeManager::DispatchRequest(
        "<message><PatientAccess><UserGUID>alice</UserGUID><AccessLevel>F</AccessLevel></PatientAccess></message>");
    EXPECT_EQ(GetUserAccessType("alice@site/phone"), 0);
    NamedPipeManager::DispatchRequest("<message id='5'><Deregister><JID>eve@site</JID></Deregister></message>");
    auto out = TakeSent();
    ASSERT_EQ(out.size(), 1u);
    // The stanza to the bot has an id of its own, DEREGREQ1; the window's id 5 is not passed on.
    EXPECT_EQ(out[0]->xml(),
              "<message id='DEREGREQ1' from='station@site' to='bot@site'><Relayon><deregister>eve@site</deregister></Relayon></message>");
    // The AccessLevel is missing, so no identity is requested from the bot at all.
    NamedPipeManager::DispatchRequest("<message><IDRequest><Nick>x</Nick></IDRequest></message>");
    EXPECT_TRUE(TakeSent().empty());
}

}  // namespace
}  // namespace korvia::relay::test
