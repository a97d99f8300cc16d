// ChatRelayHost against a real XMPP server (prosody on 127.0.0.1, TLS required, with its pubsub
// and proxy65 components) and an independent second client (slixmpp): logging on, publishing
// and fetching keys, a sealed round trip, the bot's registration, a logon conflict, and a series
// sent over a SOCKS5 bytestream through the server's proxy.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include "ChatWindow.h"
#include "DicomWriter.h"
#include "StationFixture.h"
#include "korvia/relay/Base64.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Settings.h"
#include "korvia/relay/Transfers.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace korvia::relay::test {
namespace {

using namespace std::chrono_literals;
using korvia::test::Peer;

std::string Program(const std::string& name) {
    const char* dir = std::getenv("KORVIA_INSTALL_DIR");
    return (std::filesystem::path(dir ? dir : ".") / "bin" / name).string();
}

std::string ReadAll(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

class Xmpp : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"prosody", "prosodyctl", "openssl"})
            if (!korvia::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        if (korvia::test::RunTool("/usr/bin/python3 -c 'import slixmpp, cryptography'") != 0)
            GTEST_SKIP() << "python3-slixmpp or python3-cryptography is not installed";
        dir = root.path() / "xmpp";
        std::filesystem::create_directories(dir / "data");
        // The station inherits the index's profile: this root's, not an earlier test's.
        sitebase::EnsureDefaultDataSource();
        auto settings = platform::RegistryKey::Create(platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
        settings->SetString("Log Dir", (root.path() / "log").string());
        std::filesystem::create_directories(root.path() / "log");
        MakeCertificates();
        port = korvia::test::FreePort();
        proxyPort = korvia::test::FreePortOtherThan(port);
        std::ofstream(dir / "prosody.cfg.lua") << "pidfile = '" << P("prosody.pid") << "'\n"
            << "data_path = '" << P("data") << "'\nrun_as_root = true\n"
            << "log = { { levels = { min = 'info' }, to = 'file', filename = '" << P("prosody.log") << "' } }\n"
            << "c2s_ports = { " << port << " }\nc2s_interfaces = { '127.0.0.1' }\n"
            << "s2s_ports = {}\nhttp_ports = {}\nhttps_ports = {}\ncomponent_ports = {}\n"
            << "c2s_require_encryption = true\nauthentication = 'internal_hashed'\n"
            << "modules_enabled = { 'roster'; 'saslauth'; 'tls'; 'disco'; 'ping'; 'admin_shell' }\nmodules_disabled = { 's2s' }\n"
            << "certificates = '" << P("certs") << "'\n"
            << "ssl = { key = '" << P("server.key") << "'; certificate = '" << P("server.crt") << "' }\n"
            << "proxy65_ports = { " << proxyPort << " }\nproxy65_interfaces = { '127.0.0.1' }\n"
            << "-- only the administrator makes nodes; each account owns its key node and writes only that\n"
            << "admins = { 'keys@localhost' }\n"
            << "VirtualHost 'localhost'\n"
            << "Component 'pubsub.localhost' 'pubsub'\n  expose_publisher = true\n"
            << "Component 'proxy.localhost' 'proxy65'\n";
        for (const char* user : {"station", "peer", "bot", "keys"})
            ASSERT_EQ(korvia::test::RunTool("prosodyctl --config " + Q("prosody.cfg.lua") + " register " + user +
                                            " localhost pw-" + user),
                      0);
        prosody = std::make_unique<Peer>(std::vector<std::string>{"prosody", "--config", P("prosody.cfg.lua")});
        for (int i = 0; i < 250 && !korvia::test::Listening(port) && prosody->running(); ++i)
            std::this_thread::sleep_for(20ms);
        if (!korvia::test::Listening(port)) GTEST_SKIP() << "prosody did not start";
        std::string made;
        ASSERT_EQ(Client({"keys@localhost", "pw-keys", "keynodes", "station", "peer"}, &made), 0) << made;

        Settings::Set("AccountUsername", "station");
        Settings::SetProtected("AccountPassword", "pw-station");
        Settings::Set("XmppServerAddress", "127.0.0.1");
        Settings::Set("XmppServerPort", port);
        Settings::Set("XmppBot", "bot@localhost");
        Settings::Set("XmppDomain", "localhost");
        Settings::Set("PubSubServiceJID", "pubsub.localhost");
        Settings::Set("XmppCAFile", P("ca.crt"));
        Settings::Set("LogLevel", "Debug");
    }
    void TearDown() override {
        if (host && host->running()) {
            window.Request("<message><Shutdown/></message>");
            host->wait(15);
        }
        host.reset();
        if (prosody) prosody->stop();
        if (HasFailure()) {
            std::ifstream server(dir / "prosody.log");
            std::string serverLog(std::istreambuf_iterator<char>(server), {});
            std::cerr << "prosody.log:\n" << serverLog.substr(serverLog.size() > 20000 ? serverLog.size() - 20000 : 0);
            for (auto& entry : std::filesystem::directory_iterator(root.path() / "log")) {
                std::ifstream in(entry.path());
                std::string text(std::istreambuf_iterator<char>(in), {});
                std::cerr << entry.path().filename().string() << ":\n" << text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
            }
        }
    }

    std::string P(const std::string& name) const { return (dir / name).string(); }
    std::string Q(const std::string& name) const { return "'" + P(name) + "'"; }

    void MakeCertificates() {
        std::ofstream(dir / "san.cnf") << "subjectAltName=DNS:localhost,DNS:pubsub.localhost,DNS:proxy.localhost,IP:127.0.0.1\n";
        ASSERT_EQ(korvia::test::RunTool("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=KorviaTestCA -keyout " +
                                        Q("ca.key") + " -out " + Q("ca.crt")),
                  0);
        ASSERT_EQ(korvia::test::RunTool("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " +
                                        Q("server.key") + " -out " + Q("server.csr")),
                  0);
        ASSERT_EQ(korvia::test::RunTool("openssl x509 -req -days 2 -in " + Q("server.csr") + " -CA " + Q("ca.crt") +
                                        " -CAkey " + Q("ca.key") + " -CAcreateserial -extfile " + Q("san.cnf") +
                                        " -out " + Q("server.crt")),
                  0);
    }

    // Runs the second client to its end; its output when it failed.
    int Client(const std::vector<std::string>& args, std::string* output = nullptr) {
        std::vector<std::string> command{"/usr/bin/python3", XMPP_PEER_SCRIPT, std::to_string(port), P("ca.crt")};
        command.insert(command.end(), args.begin(), args.end());
        Peer client(command, Peer::Output::Capture);
        std::string text = ReadAll(client.output());
        if (output) *output = text;
        return client.wait(60);
    }

    // The peer on the station's roster, as its nick "Peer Phone".
    void FillRoster() {
        std::string output;
        ASSERT_EQ(Client({"station@localhost", "pw-station", "roster", "peer@localhost", "Peer Phone"}, &output), 0) << output;
    }
    void StartHost() {
        host = std::make_unique<Peer>(std::vector<std::string>{Program("ChatRelayHost")});
        ASSERT_TRUE(host->started());
    }
    // The host started, its roster filled and on line.
    void StartOnline() {
        ASSERT_NO_FATAL_FAILURE(StartHost());
        ASSERT_TRUE(Notified("<RosterRefresh/>")) << "no roster fill";
        ASSERT_TRUE(Online());
    }
    // Reads notifications until one contains `text`.
    bool Notified(const std::string& text, std::chrono::seconds limit = 30s) {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            std::string next = window.Next(5s);
            if (next.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Pings over the chat window until the host reports itself on line.
    bool Online() {
        for (int i = 0; i < 60; ++i) {
            window.Request("<message id='ping'><Ping/></message>");
            for (std::string next; !(next = window.Next(2s)).empty();) {
                if (next == "<message id='ping'><Pong>online</Pong></message>") return true;
                if (next.find("<Pong>") != std::string::npos) break;
            }
            std::this_thread::sleep_for(250ms);
        }
        return false;
    }
    std::vector<std::string> Column(const std::string& query) {
        std::vector<std::string> values;
        sitebase::EnsureDefaultDataSource();
        sitebase::GetConnectionString(true, true);
        sitebase::CDatabase* db = sitebase::OpenDatabase();
        if (!db) return values;
        try {
            sitebase::odbc::Statement statement(*db);
            statement.Execute(query);
            while (statement.Fetch()) values.push_back(statement.Text(1).value_or("NULL"));
        } catch (const sitebase::CDBException&) {
            values.clear();  // the host has not made the table yet
        }
        sitebase::CloseDatabase(db);
        return values;
    }

    // The station's store and index with one series of patient P1, which the peer may see;
    // false when the index does not open.
    bool MakeStore(const std::string& study, const std::string& series) {
        if (!DatabaseManager::Initialize()) return false;
        store = root.path() / "store";
        auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
        key->SetString("Storage Dir", store.string());
        key->SetString("Install Dir", root.path().string());
        key->SetString("AE Title", "KORVIA");
        sitebase::CDatabase* db = DatabaseManager::Open_Database();
        if (!db) return false;
        IndexRows::Patient(*db, 1, "P1", "Doe^One");
        IndexRows::Study(*db, 1, study, "20240102", "1230");
        IndexRows::Series(*db, series, study);
        sitebase::odbc::Statement(*db).Execute("INSERT INTO \"XMPPAccess\" VALUES ('peer', 'F')");
        DatabaseManager::Close_Database(db);
        return true;
    }
    // Pixel values of noise; the seed goes on from one call to the next.
    static std::vector<int> Noise(std::size_t count, unsigned& seed) {
        std::vector<int> values(count);
        for (int& v : values) v = static_cast<int>((seed = seed * 1103515245u + 12345u) >> 20) & 0xFFF;
        return values;
    }
    // Image `number` of that series, `size` pixels square, of noise.
    void AddNoiseImage(const std::string& study, const std::string& series, int size, int number, unsigned& seed) {
        DicomSpec spec;
        spec.rows = spec.columns = size;
        spec.sop = series + "." + std::to_string(number);
        spec.pixels = Words(Noise(static_cast<std::size_t>(size * size), seed));
        AddImage(study, series, spec, number);
    }
    // An image of that series, written to the store and indexed.
    void AddImage(const std::string& study, const std::string& series, const DicomSpec& spec, int number) {
        WriteDicom(store / study / series / (spec.sop + ".dcm"), spec);
        sitebase::CDatabase* db = DatabaseManager::Open_Database();
        ASSERT_TRUE(db);
        IndexRows::Image(*db, spec.sop, series, study, std::to_string(spec.frames), std::to_string(number));
        DatabaseManager::Close_Database(db);
    }
    bool WaitUntilLogged(const std::string& text, std::chrono::seconds limit = 30s) {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(100ms))
            if (HostLog().find(text) != std::string::npos) return true;
        return false;
    }
    // Every log the station wrote.
    std::string HostLog() const {
        std::string log;
        for (auto& entry : std::filesystem::directory_iterator(root.path() / "log")) {
            std::ifstream file(entry.path());
            log.append(std::istreambuf_iterator<char>(file), {});
        }
        return log;
    }
    // Bytestreams go through the server's proxy.
    void UseServersProxy() const {
        Settings::Set("RemoteStreamhostJID", "proxy.localhost");
        Settings::Set("RemoteStreamhostAddress", "127.0.0.1");
        Settings::Set("RemoteStreamhostPort", proxyPort);
    }

    korvia::test::TempRoot root;
    std::filesystem::path dir, store;
    int port = 0, proxyPort = 0;
    std::unique_ptr<Peer> prosody;
    std::unique_ptr<Peer> host;
    ChatWindow window;
};

TEST_F(Xmpp, LogsOnFillsTheRosterPublishesItsKeyAndAnswersASealedPing) {
    std::string output;
    ASSERT_NO_FATAL_FAILURE(FillRoster());
    StartHost();
    ASSERT_TRUE(Notified("<RosterRefresh/>")) << "no roster fill";
    EXPECT_EQ(Column("SELECT \"UserGUID\" || '/' || \"Nick\" FROM \"XMPPRoster\""),
              (std::vector<std::string>{"peer/Peer Phone"}));
    ASSERT_TRUE(Online());
    // The peer publishes its key, fetches the station's from its node and sends two sealed
    // Pings; each comes back as a sealed Pong the peer verifies and opens.
    EXPECT_EQ(Client({"peer@localhost", "pw-peer", "ping", "station@localhost"}, &output), 0) << output;
}

TEST_F(Xmpp, TheBotsIdentityAndRegistrationReachTheWindowAndStoreTheLevel) {
    StartHost();
    ASSERT_TRUE(Online());
    Peer bot({"/usr/bin/python3", XMPP_PEER_SCRIPT, std::to_string(port), P("ca.crt"), "bot@localhost", "pw-bot", "bot",
              "station@localhost", "peer@localhost"},
             Peer::Output::Capture);
    // The bot has logged on once its identity request is answered; ask until it is.
    bool answered = false;
    for (int i = 0; i < 20 && !answered; ++i) {
        window.Request("<message id='req" + std::to_string(i) +
                       "'><IDRequest><Nick>Dr Peer</Nick><AccessLevel>F</AccessLevel></IDRequest></message>");
        answered = Notified("<IDResponse><ID>ID-42</ID><Expiry>2030-01-01T00:00:00Z</Expiry></IDResponse>", 2s);
    }
    ASSERT_TRUE(answered);
    ASSERT_TRUE(Notified("<registerResponse><id>ID-42</id><JID>peer@localhost</JID></registerResponse>"));
    // the row is written after the window heard of the registration
    std::vector<std::string> rows;
    for (auto until = std::chrono::steady_clock::now() + 30s; rows.empty() && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms))
        rows = Column("SELECT \"UserGUID\" || ':' || \"AccessType\" FROM \"XMPPAccess\"");
    EXPECT_EQ(rows, (std::vector<std::string>{"peer:F"}));
    EXPECT_EQ(bot.wait(30), 0);
}

TEST_F(Xmpp, ALogonConflictSoonAfterTheStartDisablesLogonAndEndsTheProcess) {
    StartHost();
    ASSERT_TRUE(Online());
    std::string output;
    Peer other({"/usr/bin/python3", XMPP_PEER_SCRIPT, std::to_string(port), P("ca.crt"), "station@localhost",
                "pw-station", "hold", "Korvia Relayon service"});
    EXPECT_EQ(host->wait(30), 0);
    EXPECT_EQ(Settings::Get("DisableLogon", 0), 1);
}

TEST_F(Xmpp, ASeriesArrivesOverASocks5BytestreamThroughTheServersProxy) {
    std::string output;
    ASSERT_NO_FATAL_FAILURE(FillRoster());
    // The index and the store: two images, the second with two frames, each frame its own noise.
    ASSERT_TRUE(MakeStore("1.2.5", "1.2.5.1"));
    std::vector<std::vector<int>> frames;
    unsigned seed = 7;
    for (int image = 1; image <= 2; ++image) {
        DicomSpec spec;
        spec.rows = spec.columns = 48;
        spec.frames = image;
        spec.sop = "1.2.5.1." + std::to_string(image);
        std::vector<int> all;
        for (int f = 0; f < spec.frames; ++f) {
            std::vector<int> values = Noise(48 * 48, seed);
            frames.push_back(values);
            all.insert(all.end(), values.begin(), values.end());
        }
        spec.pixels = Words(all);
        AddImage("1.2.5", "1.2.5.1", spec, image);
    }
    UseServersProxy();
    ASSERT_NO_FATAL_FAILURE(StartOnline());

    std::string out = P("received.bin");
    EXPECT_EQ(Client({"peer@localhost", "pw-peer", "socks5", "station@localhost", "1.2.5.1", out}, &output), 0) << output;
    ASSERT_TRUE(host->running()) << "the station ended during the transfer: " << host->wait(1);
    std::ifstream in(out + ".plain");
    std::vector<std::string> indexes;
    std::size_t checked = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        auto command = Xml(line);
        ASSERT_TRUE(command) << line.substr(0, 200);
        ASSERT_EQ(command->name(), "SOCKS5FileMoveResponse") << line.substr(0, 200);
        std::string index = TextAt(command.get(), "SOCKS5FileMoveResponse/Index");
        indexes.push_back(index);
        std::string png = base64_decode(TextAt(command.get(), "SOCKS5FileMoveResponse/ImageData"));
        PngPicture picture = ReadPng(std::vector<std::uint8_t>(png.begin(), png.end()));
        ASSERT_EQ(picture.width, 48);
        ASSERT_EQ(picture.height, 48);
        ASSERT_EQ(picture.bitDepth, 16);
        const std::vector<int>& source = frames.at(static_cast<std::size_t>(std::stoi(index)));
        std::size_t same = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) same += picture.Sample(x, y) == static_cast<unsigned>(source[static_cast<std::size_t>(y * 48 + x)]);
        EXPECT_EQ(same, source.size()) << "frame " << index;
        ++checked;
    }
    EXPECT_EQ(indexes, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(checked, 3u);
    // The toolkit found its dictionary in the shared data, and the connection was logged once
    // the session was up, not before TLS.
    std::string log = HostLog();
    EXPECT_EQ(log.find("Failed to initialize DICOM library!"), std::string::npos);
    std::size_t secured = log.find("connection encryption active"), connected = log.find("Connected to XMPP server!");
    ASSERT_NE(connected, std::string::npos);
    EXPECT_LT(secured, connected);
}

// A PET-CT is indexed with both its modalities: a peer asking for CT studies finds it, and the
// answer it reads names both.
TEST_F(Xmpp, APeersQueryFindsAStudyByEachOfItsModalitiesAndReadsThemAll) {
    ASSERT_NO_FATAL_FAILURE(FillRoster());
    ASSERT_TRUE(MakeStore("1.2.6", "1.2.6.1"));
    {
        sitebase::CDatabase* db = DatabaseManager::Open_Database();
        ASSERT_TRUE(db);
        sitebase::odbc::Statement(*db).Execute("UPDATE \"Study\" SET \"Modality\" = 'CT\\PT'");
        IndexRows::Study(*db, 1, "1.2.6.2", "20230102", "0900");
        sitebase::odbc::Statement(*db).Execute("UPDATE \"Study\" SET \"Modality\" = 'MR' WHERE \"StudyInstanceUID\" = '1.2.6.2'");
        DatabaseManager::Close_Database(db);
    }
    ASSERT_NO_FATAL_FAILURE(StartOnline());
    for (const char* asked : {"CT", "PT"}) {
        const std::string out = P(std::string("answer-") + asked + ".xml");
        std::string output;
        ASSERT_EQ(Client({"peer@localhost", "pw-peer", "query", "station@localhost",
                          "<queryRequest id='q1'><queryElement g='0020' e='000D'/><queryElement g='0008' e='0061' "
                          "issearch='Y'>" + std::string(asked) + "</queryElement></queryRequest>",
                          out},
                         &output),
                  0)
            << output;
        std::ifstream in(out);
        auto answer = Xml(std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_TRUE(answer && answer->name() == "queryResults") << asked;
        std::vector<std::string> found;
        for (const gloox::Tag* item : answer->findChildren("resultItem"))
            for (const gloox::Tag* element : item->findChildren("resultElement")) found.push_back(element->cdata());
        EXPECT_EQ(found, (std::vector<std::string>{"1.2.6", "CT\\PT"})) << asked;
    }
}

// A full-size CT picture in-band is over the server's stanza limit (prosody's 256 KiB): it arrives
// made smaller, where before the server closed the station's session and nothing came.
TEST_F(Xmpp, AnInBandPictureOverTheServersStanzaLimitArrivesMadeToFit) {
    std::string output;
    ASSERT_NO_FATAL_FAILURE(FillRoster());
    ASSERT_TRUE(MakeStore("1.2.7", "1.2.7.1"));
    unsigned seed = 5;
    AddNoiseImage("1.2.7", "1.2.7.1", 512, 1, seed);
    ASSERT_NO_FATAL_FAILURE(StartOnline());

    std::string out = P("inband.txt");
    EXPECT_EQ(Client({"peer@localhost", "pw-peer", "inband", "station@localhost", "1.2.7.1", out}, &output), 0) << output;
    ASSERT_TRUE(host->running());
    std::ifstream in(out);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << "nothing arrived";
    auto command = Xml(line);
    ASSERT_TRUE(command) << line.substr(0, 200);
    ASSERT_EQ(command->name(), "FileMoveResponse") << line.substr(0, 300);
    EXPECT_EQ(TextAt(command.get(), "FileMoveResponse/ImageScaled"), "Y");
    std::string png = base64_decode(TextAt(command.get(), "FileMoveResponse/ImageData"));
    PngPicture picture = ReadPng(std::vector<std::uint8_t>(png.begin(), png.end()));
    EXPECT_LT(picture.width, 512);
    EXPECT_EQ(picture.width, picture.height);
}

// The peer cuts the bytestream at the server's proxy after the first bytes of a 40-image series:
// the station stops sending and tells the requester over XMPP that the transfer was cut off.
TEST_F(Xmpp, ASeriesCutOffAtTheServersProxyIsReportedToTheRequesterAndNotSentOn) {
    std::string output;
    ASSERT_NO_FATAL_FAILURE(FillRoster());
    ASSERT_TRUE(MakeStore("1.2.9", "1.2.9.1"));
    constexpr int kImages = 40;
    unsigned seed = 9;
    for (int image = 1; image <= kImages; ++image) {
        // 256 x 256 each, 5 MB in all: more than the sockets between hold
        AddNoiseImage("1.2.9", "1.2.9.1", 256, image, seed);
    }
    UseServersProxy();
    ASSERT_NO_FATAL_FAILURE(StartOnline());

    std::string out = P("cut.txt");
    EXPECT_EQ(Client({"peer@localhost", "pw-peer", "socks5cut", "station@localhost", "1.2.9.1", out}, &output), 0) << output;
    ASSERT_TRUE(host->running()) << "the station ended after the cut: " << host->wait(1);
    std::ifstream in(out);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << "the requester was told nothing";
    auto command = Xml(line);
    ASSERT_TRUE(command) << line.substr(0, 200);
    EXPECT_EQ(command->name(), "FAILURE") << line.substr(0, 300);
    EXPECT_EQ(command->cdata(), "The transfer to peer@localhost/peer was cut off.");
    // The series was not sent on into the closed stream, and the station still answers.
    std::string log = HostLog();
    std::size_t sent = 0;
    for (std::size_t at = 0; (at = log.find("Sending instance: 1.2.9.1.", at)) != std::string::npos; ++at) ++sent;
    EXPECT_LT(sent, static_cast<std::size_t>(kImages)) << "every image was rendered and sent all the same";
    EXPECT_TRUE(Online());
}

// The station is stopped, or killed and started again, while the requester holds its series'
// stream after the first image: the requester hears the series was cut off, from the stopping
// station before it goes, from the killed one once it is back on line.
TEST_F(Xmpp, ASeriesCutByTheStationStoppingOrBeingKilledIsToldToTheRequester) {
    ASSERT_NO_FATAL_FAILURE(FillRoster());
    ASSERT_TRUE(MakeStore("1.2.9", "1.2.9.1"));
    unsigned seed = 9;
    for (int image = 1; image <= 30; ++image) {
        AddNoiseImage("1.2.9", "1.2.9.1", 256, image, seed);
    }
    UseServersProxy();
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "stopped" : "killed");
        ASSERT_NO_FATAL_FAILURE(StartOnline());
        std::string out = P("held" + std::to_string(signal) + ".txt");
        Peer requester({"/usr/bin/python3", XMPP_PEER_SCRIPT, std::to_string(port), P("ca.crt"), "peer@localhost", "pw-peer",
                        "socks5cut", "station@localhost", "1.2.9.1", out, "stall"},
                       Peer::Output::Capture);
        bool held = false;
        for (int i = 0; i < 600 && !(held = std::filesystem::exists(out + ".stalled")) && requester.running(); ++i)
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(held) << ReadAll(requester.output());
        host->stop(signal);
        host.reset();
        window.Drop();
        if (signal == SIGKILL) StartHost();
        std::string said = ReadAll(requester.output());
        EXPECT_EQ(requester.wait(120), 0) << said;
        std::ifstream in(out);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "<FAILURE>The transfer to peer@localhost/peer was cut off.</FAILURE>");
        if (host) {
            window.Request("<message><Shutdown/></message>");
            host->wait(15);
            host.reset();
            window.Drop();
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / "relay" / "notices" / "station")) << "a notice told twice";
}

// A server closing the session for policy after small messages (a rule of its own, not their
// size) left the station keeping their size as its stanza limit: every picture then "did not fit".
TEST_F(Xmpp, AServerClosingForPolicyAfterSmallMessagesSetsNoStanzaLimit) {
    std::string output;
    ASSERT_NO_FATAL_FAILURE(FillRoster());
    ASSERT_TRUE(MakeStore("1.2.12", "1.2.12.1"));
    unsigned seed = 12;
    AddNoiseImage("1.2.12", "1.2.12.1", 256, 1, seed);
    ASSERT_NO_FATAL_FAILURE(StartOnline());
    ASSERT_EQ(korvia::test::RunTool("prosodyctl --config " + Q("prosody.cfg.lua") +
                                        " shell \"c2s:close('station@localhost', 'a rule of the server', "
                                        "'policy-violation')\"",
                                    &output),
              0)
        << output;
    ASSERT_TRUE(WaitUntilLogged("Disconnected"));
    ASSERT_TRUE(Online());
    const std::string out = P("after.txt");
    EXPECT_EQ(Client({"peer@localhost", "pw-peer", "inband", "station@localhost", "1.2.12.1", out}, &output), 0) << output;
    std::ifstream in(out);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << "nothing arrived";
    auto command = Xml(line);
    ASSERT_TRUE(command) << line.substr(0, 300);
    EXPECT_EQ(command->name(), "FileMoveResponse") << line.substr(0, 300);
    EXPECT_EQ(HostLog().find("closed the session for a message of"), std::string::npos);
}

// A server that goes quiet after the log-on (stopped, its connection kept) held the station on
// it for good: its pings unanswered, the station connects anew, and is on line once it answers.
TEST_F(Xmpp, AServerThatGoesQuietIsPingedAndConnectedToAgain) {
    ASSERT_NO_FATAL_FAILURE(FillRoster());
    Settings::Set("KeepAliveSeconds", 1);
    ASSERT_NO_FATAL_FAILURE(StartOnline());
    ASSERT_EQ(::kill(prosody->pid(), SIGSTOP), 0);
    const auto quiet = std::chrono::steady_clock::now();
    const bool givenUp = WaitUntilLogged("did not answer a ping within 1 seconds", 15s);
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - quiet).count();
    ::kill(prosody->pid(), SIGCONT);
    ASSERT_TRUE(givenUp) << "the station stays on a quiet server";
    EXPECT_LT(after, 4.0);
    std::printf("a quiet server given up after %.1f s\n", after);
    EXPECT_TRUE(Online()) << "not on line again";
}

// A partner asks for a series over SOCKS5 again and again and never accepts a stream: no handler
// thread waits for one meanwhile, so its own and others' commands are answered at once, the
// requests past the bound are told "Too many" at once, and no picture is made for any of them.
TEST_F(Xmpp, Socks5RequestsNeverAcceptedHoldNoHandlerMakeNothingAndThoseBeyondTheBoundAreToldAtOnce) {
    std::string output;
    ASSERT_NO_FATAL_FAILURE(FillRoster());
    ASSERT_TRUE(MakeStore("1.2.11", "1.2.11.1"));
    for (int image = 1; image <= 8; ++image) {
        DicomSpec spec;
        spec.rows = spec.columns = 64;
        spec.sop = "1.2.11.1." + std::to_string(image);
        AddImage("1.2.11", "1.2.11.1", spec, image);
    }
    ASSERT_NO_FATAL_FAILURE(StartOnline());
    const std::string out = P("unaccepted.txt");
    EXPECT_EQ(Client({"peer@localhost", "pw-peer", "unaccepted", "station@localhost", "1.2.11.1", "24", out}, &output), 0)
        << output;
    std::ifstream in(out);
    double pong = -1;
    int tooMany = 0, others = 0;
    std::string told;
    for (std::string line; std::getline(in, line); told += line + "\n") {
        if (line.rfind("pong ", 0) == 0) pong = std::atof(line.c_str() + 5);
        else if (line == "failure Too many transfers wait to be accepted; ask again later.") ++tooMany;
        else if (!line.empty()) ++others;
    }
    EXPECT_GE(pong, 0) << "the ping was not answered";
    std::printf("ping after 24 unaccepted requests answered in %.3f s; %d told too many\n", pong, tooMany);
    EXPECT_LT(pong, 2.0) << "the ping waited for a handler\n" << told << output;
    EXPECT_EQ(tooMany, 24 - static_cast<int>(FileTransferStore::kMaxPending));
    EXPECT_EQ(others, 0) << told;
    EXPECT_EQ(HostLog().find("Preparing to encode instance"), std::string::npos) << "a picture was made for a stream never accepted";
}

// "MaxStanzaSize" above the server's limit: the server closes the station's session for the
// first picture. The requester hears so once the station is back, and asked again, the picture
// arrives made to fit.
TEST_F(Xmpp, AStanzaLimitAboveTheServersIsToldAfterTheReconnectAndThenKeptTo) {
    std::string output;
    ASSERT_NO_FATAL_FAILURE(FillRoster());
    ASSERT_TRUE(MakeStore("1.2.7", "1.2.7.1"));
    unsigned seed = 5;
    AddNoiseImage("1.2.7", "1.2.7.1", 512, 1, seed);
    Settings::Set("MaxStanzaSize", 4000000);
    ASSERT_NO_FATAL_FAILURE(StartOnline());

    std::string out = P("over.txt");
    EXPECT_EQ(Client({"peer@localhost", "pw-peer", "inband", "station@localhost", "1.2.7.1", out}, &output), 0) << output;
    std::ifstream in(out);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << "the requester was told nothing";
    EXPECT_NE(line.find("FAILURE"), std::string::npos) << line.substr(0, 300);
    EXPECT_NE(line.find("The transfer to peer@localhost/peer was cut off. The XMPP server closed the session for a "
                        "message of "),
              std::string::npos)
        << line.substr(0, 300);

    ASSERT_TRUE(Online());
    out = P("fits.txt");
    EXPECT_EQ(Client({"peer@localhost", "pw-peer", "inband", "station@localhost", "1.2.7.1", out}, &output), 0) << output;
    std::ifstream again(out);
    ASSERT_TRUE(std::getline(again, line)) << "nothing arrived";
    auto command = Xml(line);
    ASSERT_TRUE(command) << line.substr(0, 200);
    ASSERT_EQ(command->name(), "FileMoveResponse") << line.substr(0, 300);
    EXPECT_EQ(TextAt(command.get(), "FileMoveResponse/ImageScaled"), "Y");
}

// A server that is not what it should be: the station refuses what breaks its bounds, or gives
// up a server that never answers, and connects again; it never dies of it.
class HostileServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto settings = platform::RegistryKey::Create(platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
        settings->SetString("Log Dir", (root.path() / "log").string());
        std::filesystem::create_directories(root.path() / "log");
        int port = 0;
        listener = korvia::test::ListenOnLoopback(port);
        ASSERT_GE(listener, 0);
        Settings::Set("AccountUsername", "station");
        Settings::SetProtected("AccountPassword", "pw-station");
        Settings::Set("XmppServerAddress", "127.0.0.1");
        Settings::Set("XmppServerPort", port);
        Settings::Set("XmppDomain", "localhost");
        Settings::Set("XmppBot", "bot@localhost");
        Settings::Set("UseRemoteStreamhost", 0);
        Settings::Set("LogLevel", "Debug");
    }
    void TearDown() override {
        if (host && host->running()) {
            window.Request("<message><Shutdown/></message>");
            host->wait(15);
        }
        host.reset();
        if (listener >= 0) ::close(listener);
        if (HasFailure())
            for (auto& entry : std::filesystem::directory_iterator(root.path() / "log")) {
                std::ifstream in(entry.path());
                std::string text(std::istreambuf_iterator<char>(in), {});
                std::cerr << entry.path().filename().string() << ":\n" << text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
            }
    }
    // The station's next connection, its stream header read; -1 when none came in time.
    int NextConnection(int seconds) {
        pollfd watch{listener, POLLIN, 0};
        if (::poll(&watch, 1, seconds * 1000) != 1) return -1;
        int fd = ::accept(listener, nullptr, nullptr);
        std::string header;
        char buffer[1024];
        for (pollfd in{fd, POLLIN, 0}; header.find('>', header.find("stream:stream")) == std::string::npos &&
                                       ::poll(&in, 1, 5000) == 1;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            header.append(buffer, static_cast<std::size_t>(n));
        }
        return fd;
    }
    static void Write(int fd, const std::string& data) {
        for (std::size_t at = 0; at < data.size();) {
            ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;  // the station closed: what it should do
            at += static_cast<std::size_t>(n);
        }
    }

    korvia::test::TempRoot root;
    int listener = -1;
    std::unique_ptr<Peer> host;
    ChatWindow window;
};

TEST_F(HostileServer, DeepOrHugeStreamsAreRefusedAndASilentServerIsGivenUp) {
    host = std::make_unique<Peer>(std::vector<std::string>{Program("ChatRelayHost")});
    ASSERT_TRUE(host->started());
    const std::string header = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                               "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' id='h1' version='1.0'>";
    std::string nested;
    for (int i = 0; i < 200000; ++i) nested += "<a>";
    const std::string payloads[] = {
        header + "<stream:features>" + nested,
        header + "<stream:features><x>" + std::string(100 << 20, 't'),
    };
    for (const std::string& payload : payloads) {
        int fd = NextConnection(30);
        ASSERT_GE(fd, 0) << "the station did not connect";
        Write(fd, payload);
        int next = NextConnection(30);
        ::close(fd);
        ASSERT_GE(next, 0) << "the station did not connect again";
        ASSERT_TRUE(host->running()) << "the station died: " << host->wait(1);
        ::close(next);
    }
    // A server that takes the connection and says nothing.
    int silent = NextConnection(30);
    ASSERT_GE(silent, 0);
    int next = NextConnection(45);
    ::close(silent);
    EXPECT_GE(next, 0) << "the station waits on a silent server for good";
    if (next >= 0) ::close(next);
    EXPECT_TRUE(host->running());
}

}  // namespace
}  // namespace korvia::relay::test
