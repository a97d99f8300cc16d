// Series images sent in-band to a destination on the roster, and study moves handed to the
// image receiver's request pipe (a stand-in receiver here, a real one against dcmtk's storescp).
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "DicomWriter.h"
#include "StationFixture.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/relay/Base64.h"
#include "korvia/relay/FileMove.h"
#include "korvia/relay/Move.h"
#include "korvia/relay/Notices.h"
#include "korvia/relay/Settings.h"
#include "korvia/sitebase/NamedPipe.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/test/Tools.h"

namespace korvia::relay::test {
namespace {

namespace fs = std::filesystem;

class Transfers : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        store = root.path() / "store";
        auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
        key->SetString("Install Dir", root.path().string());
        // Names the folder that the image files below are written to. The real receiver test later
        // changes Install Dir but leaves this value alone, so its images still come from the
        // test's own store.
        key->SetString("Storage Dir", store.string());
        KorviaRoster::SetUserOnline("alice", true);
        KorviaRoster::SetUserOnline("bob", true);
        NamedPipeManager::TakeQueuedForTests();
        sitebase::CDatabase* db = DatabaseManager::Open_Database();
        IndexRows::Patient(*db, 1, "P1", "Doe^One");
        IndexRows::Study(*db, 1, "1.2.5", "20240102", "1230");
        IndexRows::Series(*db, "1.2.5.1", "1.2.5");
        IndexRows::Patient(*db, 2, "P2", "Doe^Two");
        IndexRows::Study(*db, 2, "1.2.6", "20240103", "0800");
        IndexRows::Series(*db, "1.2.6.1", "1.2.6");
        // Instance order, not UID order: 3 (three frames) comes last.
        struct {
            const char* sop;
            // The frame count as index text: empty, 1 or 3. In number order the images have 1, 1
            // and 3 frames, so the series answers to picture indexes 0 to 4: 0 for 1.2.5.1.1, 1
            // for 1.2.5.1.2, and 2, 3 and 4 for the frames of 1.2.5.1.9.
            const char* frames;
            const char* number;
        } images[] = {{"1.2.5.1.9", "3", "3"}, {"1.2.5.1.1", "", "1"}, {"1.2.5.1.2", "1", "2"}};
        for (auto& i : images) {
            IndexRows::Image(*db, i.sop, "1.2.5.1", "1.2.5", i.frames, i.number);
            DicomSpec spec;
            spec.sop = i.sop;
            // An empty string has its terminator at position 0, so it falls to one frame just as
            // "1" does.
            spec.frames = i.frames[0] == '3' ? 3 : 1;
            // 16 pixels a frame, each of value 100, so the three-frame image gets 48 values. A
            // flat picture lets a test check a sample after scaling, whichever source pixels went
            // into it.
            spec.pixels = Words(std::vector<int>(16 * static_cast<std::size_t>(spec.frames), 100));
            WriteDicom(store / "1.2.5" / "1.2.5.1" / (std::string(i.sop) + ".dcm"), spec);
        }
        IndexRows::Image(*db, "1.2.6.1.1", "1.2.6.1", "1.2.6", "", "1");
        DatabaseManager::Close_Database(db);
    }
    // The request id stays f1 in every message built here; the tests vary the third argument of
    // Sealed instead.
    static std::string Move(const std::string& items) { return "<FileMoveRequest id='f1'>" + items + "</FileMoveRequest>"; }
    fs::path store;
};

// Gives one text per answer, so a whole run can be compared in one go: the Index of a picture,
// FAILURE: with its text for a failure, or ? for a null entry. A null keeps its place in the list
// instead of being skipped, so count and order still match the stanzas.
std::vector<std::string> Indexes(const std::vector<std::unique_ptr<gloox::Tag>>& opened) {
    std::vector<std::string> out;
    for (const auto& o : opened) out.push_back(o ? (o->name() == "FAILURE" ? "FAILURE:" + o->cdata() : TextAt(o.get(), "FileMoveResponse/Index")) : "?");
    return out;
}

TEST_F(Transfers, TheWantedImagesOfASeriesGoToTheDestinationAsPngCommands) {
    struct Case {
        // Both ends of a range count, and several ranges are joined: 0 to 0 with 3 to 4 gives 0,
        // 3, 4. An EndIndex of -1 means the last index, so 2 to -1 gives 2, 3, 4 out of five, and
        // a Range without attributes takes the whole series.
        std::string ranges;
        std::vector<std::string> indexes;
    } cases[] = {
        {"<ForRange><Range StartIndex='2' EndIndex='-1'/></ForRange>", {"2", "3", "4"}},
        {"<ForRange><Range StartIndex='0' EndIndex='0'/><Range StartIndex='3' EndIndex='4'/></ForRange>", {"0", "3", "4"}},
        {"<ForRange><Range/></ForRange>", {"0", "1", "2", "3", "4"}},
    };
    // The destination may see the patient too.
    Sql("INSERT INTO \"XMPPPatientAccess\" VALUES ('bob', 'P1')");
    int n = 0;
    for (const Case& c : cases) {
        // Run gives the stanzas as they were sent, which is needed to check the outer "to" address
        // before Opened gets at the answer inside. The counter makes the third argument m1, m2 and
        // m3, and the message after the loop takes m9 to stay clear of them.
        auto out = Run(Sealed("alice@site/ws", Move("<destJID>bob@site/phone</destJID><SeriesID>1.2.5.1</SeriesID>" + c.ranges),
                              "m" + std::to_string(++n)));
        std::vector<std::unique_ptr<gloox::Tag>> opened;
        for (auto& s : out) {
            EXPECT_EQ(s->findAttribute("to"), "bob@site/phone");
            opened.push_back(Opened(s.get()));
        }
        EXPECT_EQ(Indexes(opened), c.indexes) << c.ranges;
    }
    // Without an EndIndex the range runs to the end, here index 4 alone, the last frame of the
    // three-frame image. Width asks for a smaller picture than the stored one, so the answer has
    // to say that it was scaled.
    auto out = RunOpened(Sealed("alice@site/ws", Move("<destJID>bob@site/phone</destJID><SeriesID>1.2.5.1</SeriesID>"
                                                     "<ForRange><Range StartIndex='4'/></ForRange><Width>2</Width>"),
                                "m9"));
    // An ASSERT leaves the test when it fails, which keeps out[0] below from being read on an
    // empty list.
    ASSERT_EQ(out.size(), 1u);
    const gloox::Tag* r = out[0].get();
    EXPECT_EQ(TextAt(r, "FileMoveResponse/SeriesID"), "1.2.5.1");
    EXPECT_EQ(TextAt(r, "FileMoveResponse/ImageScaled"), "Y");
    EXPECT_EQ(TextAt(r, "FileMoveResponse/WindowLeveled"), "N");
    EXPECT_EQ(TextAt(r, "FileMoveResponse/XWidth"), "1.000000");
    std::string png = base64_decode(TextAt(r, "FileMoveResponse/ImageData"));
    PngPicture picture = ReadPng(std::vector<std::uint8_t>(png.begin(), png.end()));
    EXPECT_EQ(picture.width, 2);
    // The source is 100 throughout, so scaling has to leave exactly 100; another value would mean
    // that the samples were changed on the way.
    EXPECT_EQ(picture.Sample(1, 1), 100u);
}

// A picture over the server's stanza limit goes smaller until it fits; one that cannot fit is a
// failure told to the requester, not a message the server would close the session for.
TEST_F(Transfers, APictureOverTheServersStanzaLimitIsMadeToFitOrFails) {
    sitebase::CDatabase* db = DatabaseManager::Open_Database();
    IndexRows::Series(*db, "1.2.5.2", "1.2.5");
    IndexRows::Image(*db, "1.2.5.2.1", "1.2.5.2", "1.2.5", "", "1");
    DatabaseManager::Close_Database(db);
    DicomSpec spec;
    spec.sop = "1.2.5.2.1";
    spec.rows = spec.columns = 256;
    // Noise hardly compresses, so the PNG stays big: 65536 pixels of 12 random bits hold about
    // 98304 bytes, already more than the 65536 limit set below before base64 adds a third. A flat
    // picture would fit at full size and test nothing.
    std::vector<int> noise(256 * 256);
    unsigned seed = 11;
    // The unsigned product wraps around by definition, and the fixed seed gives the same picture
    // on each run. Shifting by 20 keeps the top 12 bits of a 32-bit value, so samples lie between
    // 0 and 4095.
    for (int& v : noise) v = static_cast<int>((seed = seed * 1103515245u + 12345u) >> 20) & 0xFFF;
    spec.pixels = Words(noise);
    WriteDicom(store / "1.2.5" / "1.2.5.2" / "1.2.5.2.1.dcm", spec);
    Sql("INSERT INTO \"XMPPPatientAccess\" VALUES ('bob', 'P1')");
    const std::string move = Move("<destJID>bob@site/phone</destJID><SeriesID>1.2.5.2</SeriesID>");

    Settings::Set("MaxStanzaSize", 65536);
    auto out = RunOpened(Sealed("alice@site/ws", move, "big1"));
    ASSERT_EQ(out.size(), 1u);
    // Tells a picture from a FAILURE answer before ImageData is read; the message is cut to 200
    // characters because a picture's xml can be very long.
    ASSERT_EQ(out[0]->name(), "FileMoveResponse") << out[0]->xml().substr(0, 200);
    std::string png = base64_decode(TextAt(out[0].get(), "FileMoveResponse/ImageData"));
    // Base64 turns 3 bytes into 4, so the left side is the encoded length. It must stay below
    // 49152, three quarters of the limit, which means a PNG under 36864 bytes and leaves the last
    // quarter for the rest of the stanza.
    EXPECT_LT(png.size() * 4 / 3, 65536u * 3 / 4);
    PngPicture picture = ReadPng(std::vector<std::uint8_t>(png.begin(), png.end()));
    EXPECT_LT(picture.width, 256);
    // Both sides must shrink alike: the source is 256 by 256, so a picture that is no longer
    // square was distorted.
    EXPECT_EQ(picture.width, picture.height);
    EXPECT_EQ(TextAt(out[0].get(), "FileMoveResponse/ImageScaled"), "Y");

    // With 1024 bytes for the whole stanza the same request has to end in one failure answer, with
    // no picture sent beside it.
    Settings::Set("MaxStanzaSize", 1024);
    out = RunOpened(Sealed("alice@site/ws", move, "big2"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->name() + ":" + out[0]->cdata(),
              "FAILURE:The image does not fit in a message of the XMPP server; ask for the series by SOCKS5.");
    Settings::Set("MaxStanzaSize", 262144);
}

TEST_F(Transfers, FailuresGoToTheRequesterAndNothingGoesToStrangersOrTheOffline) {
    struct Case {
        // The sender and what he asks for. The expected address at the end of the case is the
        // sender's own in all six, even where the destination is somebody else.
        std::string from, request;
        std::vector<std::string> answers;
        std::string to;
    } cases[] = {
        {"alice@site/ws", Move("<destJID>bob@site/phone</destJID>"),
         {"FAILURE:Improperly formatted request: Tag seriesID is null or missing."}, "alice@site/ws"},
        {"alice@site/ws", Move("<SeriesID>1.2.5.1</SeriesID>"),
         {"FAILURE:Improperly formatted request: Tag destJID is null or missing."}, "alice@site/ws"},
        {"alice@site/ws", Move("<destJID>mallory@site/x</destJID><SeriesID>1.2.5.1</SeriesID>"),
         {"FAILURE:Insufficient privileges"}, "alice@site/ws"},
        {"alice@site/ws", Move("<destJID>bob@site/phone</destJID><SeriesID>9.9</SeriesID>"), {"FAILURE:Series not found"},
         "alice@site/ws"},
        // bob sees only what is shared with him, and may not have it sent where he could not look.
        {"bob@site/phone", Move("<destJID>bob@site/phone</destJID><SeriesID>1.2.5.1</SeriesID>"),
         {"FAILURE:Series not found"}, "bob@site/phone"},
        {"alice@site/ws", Move("<destJID>bob@site/phone</destJID><SeriesID>1.2.5.1</SeriesID>"),
         {"FAILURE:Series not found"}, "alice@site/ws"},
    };
    // bob may see P2, but the series asked for in the last two cases belongs to P1. Both get the
    // same text as the unknown series 9.9, so the answer does not reveal that the series exists.
    Sql("INSERT INTO \"XMPPPatientAccess\" VALUES ('bob', 'P2')");
    int n = 0;
    for (const Case& c : cases) {
        auto out = Run(Sealed(c.from, c.request, "k" + std::to_string(++n)));
        std::vector<std::unique_ptr<gloox::Tag>> opened;
        for (auto& s : out) {
            EXPECT_EQ(s->findAttribute("to"), c.to) << c.request;
            opened.push_back(Opened(s.get()));
        }
        EXPECT_EQ(Indexes(opened), c.answers) << c.request;
    }
    // A destination offline from the start receives nothing, and no failure comes back.
    KorviaRoster::SetUserOnline("alice", false);
    // Here the empty list is the expected result: neither a picture for the tablet nor a failure
    // for the requester.
    EXPECT_TRUE(Run(Sealed("alice@site/ws", Move("<destJID>alice@site/tablet</destJID><SeriesID>1.2.5.1</SeriesID>"), "z")).empty());
}

// The session goes at the third image: nothing more is sent into it, and the requester hears of
// the cut once the station is back, also of a failure answer made while it was away.
TEST_F(Transfers, AnInBandSeriesStopsAtTheFirstFailedSendAndTheRequesterIsToldAfterTheReconnect) {
    Sql("INSERT INTO \"XMPPPatientAccess\" VALUES ('bob', 'P1')");
    // Atomic because the sender may be called from another thread than the one that reads the
    // count below.
    std::atomic<int> attempts{0};
    // The sender owns the stanza it is given. On success it goes into sent, which keeps it for the
    // test; on failure it must be deleted here, since nobody else will do it.
    Relay::SetSender([&](gloox::Tag* stanza) {
        std::lock_guard guard(lock);
        // The count goes up first on every call, so attempts made after the session is lost are
        // counted too. Calls 1 and 2 pass, and call 3 finds 3 > 2 and cuts the session.
        if (++attempts > 2 || !Relay::Connected()) {
            // Connected() gives a reference, so this assignment changes the station's own state
            // and later calls see the session as lost.
            Relay::Connected() = false;
            delete stanza;
            return false;
        }
        sent.emplace_back(stanza);
        return true;
    });
    auto out = Run(Sealed("alice@site/ws", Move("<destJID>bob@site/phone</destJID><SeriesID>1.2.5.1</SeriesID>"), "cut"));
    // The series has five pictures. Two are stored, the third fails, and the fourth and fifth must
    // not be tried. The notice to the requester is then the fourth attempt, and it fails as well
    // and has to be kept.
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(attempts, 4) << "three images and the notice; images went on into the lost session";
    // Asks for an unknown series while the session is down, so that its failure answer has to be
    // kept beside the notice of the cut. The result is dropped, as nothing can get through.
    Run(Sealed("alice@site/ws", Move("<destJID>bob@site/phone</destJID><SeriesID>9.9</SeriesID>"), "gone"));

    // The first sender would go on refusing, as its count is past 2. This one has to be in place
    // before the kept notices are told, or they would fail again.
    Relay::SetSender([&](gloox::Tag* stanza) {
        std::lock_guard guard(lock);
        sent.emplace_back(stanza);
        return true;
    });
    Relay::Connected() = true;
    Notices::TellKept();
    std::vector<std::string> told;
    for (auto& s : TakeSent()) {
        auto opened = Opened(s.get());
        told.push_back(s->findAttribute("to") + " " + (opened ? opened->name() + ":" + opened->cdata() : "?"));
    }
    // Sorted because the order in which the two kept answers come is not part of what is tested.
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::string>{"alice@site/ws FAILURE:Series not found",
                                              "alice@site/ws FAILURE:The transfer to bob@site/phone was cut off."}));
    Notices::TellKept();
    EXPECT_TRUE(TakeSent().empty()) << "each is told once";
}

// The receiver's side of the request pipe, taking every request it is handed.
class FakeReceiver {
public:
    // The thread starts in the constructor and polls the pipe until stop_ is set. Each request it
    // takes is stored under the lock, and waiting callers are woken; when there was none it sleeps
    // 5 ms so as not to spin.
    FakeReceiver() : thread_([this] {
        sitebase::CKorviaNamedPipe pipe(sitebase::PIPE_SERVER);
        while (!stop_) {
            std::string request;
            if (pipe.RetrieveRequest(request)) {
                std::lock_guard guard(lock_);
                requests_.push_back(request);
                arrived_.notify_all();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }) {}
    // The flag has to be set before the join, or the loop would never end. The join has to come
    // before the members go, as the thread uses the lock and the list until it returns.
    ~FakeReceiver() {
        stop_ = true;
        thread_.join();
    }
    // Returns a copy made under the lock, so the caller can read it while the thread goes on
    // adding.
    std::vector<std::string> Requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    // The requests once `count` have come (a sent request is read on the receiver's own time),
    // or those there are after 10 s.
    std::vector<std::string> Requests(std::size_t count) {
        std::unique_lock guard(lock_);
        // The condition is checked before the first wait and after each wake-up, so requests that
        // came earlier are not missed and a stray wake-up does no harm. After a timeout the
        // shorter list is returned and the caller's size check fails.
        arrived_.wait_for(guard, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
        return requests_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::string> requests_;
    // Declared last on purpose: members are built in this order, and the thread uses the ones
    // above as soon as it starts.
    std::thread thread_;
};

// Returns the text of the first element of that name, matching a start tag without attributes. The
// 2 counts the angle brackets: in <Port>11112</Port> the text starts at 0 + 4 + 2 = 6 and has 11 -
// 0 - 4 - 2 = 5 characters. A missing element and an empty one both give an empty text.
std::string Between(const std::string& xml, const std::string& name) {
    auto a = xml.find("<" + name + ">"), b = xml.find("</" + name + ">");
    return a == std::string::npos || b == std::string::npos ? "" : xml.substr(a + name.size() + 2, b - a - name.size() - 2);
}

// Adds the known destination STORESCP to the seeded data, and puts the environment variable back
// after each test as it was before.
class Moves : public Transfers {
protected:
    void TearDown() override {
        // Starting a program names the install folder for the process: not past this test.
        if (hadInstallDir_) ::setenv("KORVIA_INSTALL_DIR", installDir_.c_str(), 1);
        else ::unsetenv("KORVIA_INSTALL_DIR");
        Transfers::TearDown();
    }
    void SetUp() override {
        // Read before the base set-up runs, to get the value from outside the test. The flag tells
        // an unset variable from an empty one, and the text is copied because the pointer from
        // getenv may not survive a later setenv.
        if (const char* dir = std::getenv("KORVIA_INSTALL_DIR")) hadInstallDir_ = true, installDir_ = dir;
        Transfers::SetUp();
        Sql("INSERT INTO \"Server\" (\"AE Title\", \"Hostname\", \"Port\") VALUES ('STORESCP', '127.0.0.1', '11112')");
    }
    // A receiver program that starts and ends at once: the running one serves the pipe.
    void StandInReceiver() {
        fs::create_directories(root.path() / "bin");
        fs::path program = root.path() / "bin" / "ImageReceiver";
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before it is made executable and before a move starts it.
        std::ofstream(program) << "#!/bin/sh\nexit 0\n";
        // A newly written file has no execute permission; without this step the program could not
        // be started.
        fs::permissions(program, fs::perms::owner_all);
    }
    bool hadInstallDir_ = false;
    std::string installDir_;
};

TEST_F(Moves, EachItemIsHandedToTheReceiverAtItsLevelAndProblemsAreReportedPerItem) {
    StandInReceiver();
    FakeReceiver receiver;
    // The first item names a study and a series of another study, to show that the study wins.
    // Then come a series, an image, an unknown title, an unknown series, an item without a level
    // and one without a destination. One bad item must not stop the others.
    auto out = RunOpened(Sealed("alice@site/ws",
                                "<dicomCMoveRequest id='mv'>"
                                "<moveItem><destAETitle>STORESCP</destAETitle><study>1.2.5</study><series>1.2.6.1</series></moveItem>"
                                "<moveItem><destAETitle>STORESCP</destAETitle><series>1.2.6.1</series></moveItem>"
                                "<moveItem><destAETitle>STORESCP</destAETitle><image>1.2.5.1.2</image></moveItem>"
                                "<moveItem><destAETitle>NOWHERE</destAETitle><study>1.2.5</study></moveItem>"
                                "<moveItem><destAETitle>STORESCP</destAETitle><series>9.9</series></moveItem>"
                                "<moveItem><destAETitle>STORESCP</destAETitle></moveItem>"
                                "<moveItem><study>1.2.5</study></moveItem>"
                                "</dicomCMoveRequest>"));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0]);
    auto list = out[0]->findChildren("moveItem");
    std::vector<gloox::Tag*> items(list.begin(), list.end());
    ASSERT_EQ(items.size(), 7u);
    std::vector<std::string> results;
    for (auto* item : items)
        results.push_back(item->findAttribute("success") + ":" + (item->findChild("error") ? item->findChild("error")->cdata() : ""));
    EXPECT_EQ(results, (std::vector<std::string>{"Y:", "Y:", "Y:", "N:AETitle 'NOWHERE' not found.", "N:Series not found.",
                                                 "N:study, series, or image tag required.", "N:destAETitle tag required."}));
    // The counters go on the tag that set the level. In the first item that is the study, so the
    // series beside it stays bare, and the failed fifth item has its count on the series. The
    // sixth has no level, so its destAETitle gets none.
    EXPECT_EQ(items[0]->findChild("study")->findAttribute("completed"), "0");
    EXPECT_FALSE(items[0]->findChild("series")->hasAttribute("completed"));
    EXPECT_EQ(items[4]->findChild("series")->findAttribute("failed"), "0");
    EXPECT_FALSE(items[5]->findChild("destAETitle")->hasAttribute("completed"));

    // Three of the seven items succeed, and those are the requests to wait for. An answer of Y can
    // come before the receiver's thread has stored the request.
    auto requests = receiver.Requests(3);
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::string> seen;
    for (const auto& r : requests)
        seen.push_back(Between(r, "Level") + " " + Between(r, "RemoteAETitle") + " " + Between(r, "Port") + " " +
                       Between(r, "PatientID") + " " + Between(r, "StudyUID") + " " + Between(r, "SeriesUID") + " " +
                       Between(r, "SOPUID"));
    EXPECT_EQ(seen, (std::vector<std::string>{"STUDY STORESCP 11112 P1 1.2.5  ", "SERIES STORESCP 11112 P2 1.2.6 1.2.6.1 ",
                                              "IMAGE STORESCP 11112 P1 1.2.5 1.2.5.1 1.2.5.1.2"}));

    // Only senders with full access may move.
    out = RunOpened(Sealed("bob@site/phone", "<dicomCMoveRequest id='mv2'><moveItem><destAETitle>STORESCP</destAETitle>"
                                             "<study>1.2.5</study></moveItem></dicomCMoveRequest>", "c2"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->name() + ":" + out[0]->cdata(), "FAILURE:Insufficient privileges");
    // The refused sender's item must not have reached the pipe, so the count is still the three
    // from before.
    EXPECT_EQ(receiver.Requests().size(), 3u);
}

TEST_F(Moves, AReceiverThatNeverAnswersGivesTheInternalErrorOfTheLevel) {
    StandInReceiver();
    // No FakeReceiver runs here, so nothing serves the pipe. Three attempts let the move give up
    // quickly.
    CMoveManager::SetPipeAttempts(3);
    auto out = RunOpened(Sealed("alice@site/ws", "<dicomCMoveRequest id='mv'><moveItem><destAETitle>STORESCP</destAETitle>"
                                                 "<series>1.2.5.1</series></moveItem></dicomCMoveRequest>"));
    // Set back before the checks, since a failing ASSERT leaves the test and would skip it.
    CMoveManager::SetPipeAttempts(2000);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(TextAt(out[0].get(), "dicomCMoveResponse/moveItem/error"), "Internal error while attempting to move series.");
    EXPECT_EQ(Find(out[0].get(), "dicomCMoveResponse/moveItem")->findAttribute("success"), "N");
}

TEST_F(Moves, AMovedSeriesArrivesAtARealPeerThroughTheImageReceiver) {
    fs::path program = platform::InstallDir() / "bin" / "ImageReceiver";
    if (!fs::exists(program) || !korvia::test::HaveTool("storescp")) GTEST_SKIP() << "no receiver or storescp";
    // The receiver and storescp listen on the same machine at the same time, so their ports must
    // differ.
    const int scpPort = korvia::test::FreePort(), receiverPort = korvia::test::FreePortOtherThan(scpPort);
    fs::path received = root.path() / "received";
    fs::create_directories(received);
    korvia::test::Peer storescp({"storescp", "-aet", "PEER", "-od", received.string(), std::to_string(scpPort)});
    // the move must not reach the peer before it listens (a loaded machine starts it late)
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !korvia::test::Listening(scpPort) && storescp.running() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(korvia::test::Listening(scpPort)) << "storescp did not start";
    // The fixture pointed Install Dir at the test root, where no receiver exists in this test. It
    // now names the real installation, and the receiver gets a port of its own.
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
    key->SetString("Install Dir", platform::InstallDir().string());
    key->SetString("Port", std::to_string(receiverPort));
    Sql("INSERT INTO \"Server\" (\"AE Title\", \"Hostname\", \"Port\") VALUES ('PEER', '127.0.0.1', ?)", {std::to_string(scpPort)});
    auto files = [&] {
        std::size_t n = 0;
        // is_regular_file adds 1 or 0, so folders are not counted.
        for (auto& entry : fs::directory_iterator(received)) n += entry.is_regular_file();
        return n;
    };
    auto out = RunOpened(Sealed("alice@site/ws", "<dicomCMoveRequest id='mv'><moveItem><destAETitle>PEER</destAETitle>"
                                                 "<series>1.2.5.1</series></moveItem></dicomCMoveRequest>"));
    ASSERT_EQ(out.size(), 1u);
    // Y means that the receiver took the request, not that the images have arrived. That is why
    // the files are waited for below.
    EXPECT_EQ(Find(out[0].get(), "dicomCMoveResponse/moveItem")->findAttribute("success"), "Y");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (files() < 3 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The process id has to be taken while the receiver still runs; once it has ended there may be
    // no entry to find it by.
    const std::uint32_t pid = sitebase::CProcessManager::GetPID("ImageReceiver.exe");
    EXPECT_EQ(korvia::test::RunTool(program.string() + " -e -n"), 0);
    // The receiver ends a little after it was told to: its last log line and process-table entry
    // must come before the test's root and named objects go, or it makes them again.
    auto alive = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text(std::istreambuf_iterator<char>(stat), {});
        // The stat line reads like 42 (name) S, with the state two places after the closing
        // bracket. A name may hold brackets itself, so the last one is searched for. When the
        // process is gone the text is empty and this gives npos. State Z is a process that has
        // ended but was not yet collected by its parent, so it counts as ended.
        const std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         pid > 0 && alive() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string logs;
    for (auto& entry : fs::directory_iterator(root.path() / "log")) {
        std::ifstream in(entry.path());
        logs += entry.path().filename().string() + ":\n" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Three files for three images, the one with three frames being a single file. The logs are
    // printed if the count is wrong, as the reason lies in another process.
    EXPECT_EQ(files(), 3u) << logs;
}

}  // namespace
}  // namespace korvia::relay::test
