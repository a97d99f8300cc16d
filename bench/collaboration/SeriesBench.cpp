// collaboration_series_bench [--images N] [--runs N]
//
// A whole SOCKS5 series as a remote user sees it: from the sealed request handed to the
// dispatcher to the last byte read at the other end of the bytestream, N (default 40) 512 x 512
// 16-bit CT images of the station's store, each loaded, rendered, PNG-encoded, sealed and sent by
// the relay's handler, transfer store and main loop over loopback TCP. Beside it, in the same
// run, the same bytes copied straight over a loopback socket: what the wire alone takes.
// Images/s and MB/s of source pixels (10^6 bytes), min/median/max of --runs (default 5).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DicomWriter.h"
#include "Loopback.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/relay/Dispatcher.h"
#include "korvia/relay/Envelope.h"
#include "korvia/relay/Keys.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Roster.h"
#include "korvia/relay/Tags.h"
#include "korvia/relay/Transfers.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/test/TempRoot.h"
#include "BenchOptions.h"

namespace relay = korvia::relay;
using Clock = std::chrono::steady_clock;

using bench::Pair;
using bench::SocketStream;
using bench::WriteAll;

namespace {

constexpr int kSize = 512;

// A body of soft tissue with a bright ring and noise, as CT looks; each slice its own noise.
std::vector<int> Slice(unsigned seed) {
    // Row by row, one int per pixel. The seed moves on once per pixel, so the starting value alone
    // decides a slice's noise.
    std::vector<int> v(static_cast<std::size_t>(kSize) * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            double dx = (x - kSize / 2.0) / kSize, dy = (y - kSize / 2.0) / kSize, r = std::sqrt(dx * dx + dy * dy);
            int value = r < 0.42 ? (r > 0.38 ? 2400 : 1040 + static_cast<int>(200 * std::sin(x * 0.05) * std::cos(y * 0.03))) : 24;
            seed = seed * 1103515245u + 12345u;
            v[static_cast<std::size_t>(y) * kSize + x] = std::clamp(value + static_cast<int>((seed >> 16) % 41) - 20, 0, 4095);
        }
    return v;
}

// Each statement gets a connection of its own, and `values` fill the `?` places in order. The
// Statement is a temporary that is gone at the end of its line, before the database under it is
// closed.
void Sql(const std::string& statement, const std::vector<korvia::sitebase::odbc::Value>& values = {}) {
    korvia::sitebase::CDatabase* db = relay::DatabaseManager::Open_Database();
    if (!db) std::abort();
    korvia::sitebase::odbc::Statement(*db).Execute(statement, values);
    relay::DatabaseManager::Close_Database(db);
}

// One key pair serves both ends: the command is sealed to the station's own public key, and main
// stores that same key as alice's. The addressing takes the bare sender while the stanza carries
// the full one; version and id must be the same in both. The base64 parts need no XML escaping.
std::string Sealed(const std::string& from, const std::string& command, const std::string& id) {
    relay::Addressing address{"2.0", id, relay::BareOf(from), "station@site"};
    auto sealed = relay::Seal(command, *relay::RSAKeyManager::OwnPublicKey(), address);
    return "<message from='" + from + "' to='station@site/Korvia' id='m" + id + "'><Relayon version='2.0' id='" + id +
           "' key='" + sealed.key64 + "' signature='" + sealed.signature64 + "'>" + sealed.body64 + "</Relayon></message>";
}

// Seconds from the request to the last byte read; the bytes read.
double SeriesRun(int run, std::string& received) {
    // The relay writes to fds[0]; fds[1] is the remote user's end.
    int fds[2];
    if (!Pair(fds)) return -1;
    std::mutex lock;
    std::string sid;
    relay::FileTransferStore::Clear();
    // Stands in for asking the remote user: it notes the stream's id and agrees. The lock is
    // needed because the main loop below reads `sid` while a handler may be setting it.
    relay::FileTransferStore::SetRequester([&](const std::string&, const std::string& asked) {
        std::lock_guard guard(lock);
        sid = asked;
        return true;
    });
    std::atomic<bool> done{false};
    // Drain returns only when the writing side is shut down, so `done` means the whole series has
    // been read. `received` belongs to this thread until the join.
    std::thread reader([&] {
        bench::Drain(fds[1], &received);
        done = true;
    });
    std::string id = "s" + std::to_string(run);
    gloox::Tag* request = relay::TagParser::Parse(Sealed(
        "alice@site/ws", "<SOCKS5FileMoveRequest id='" + id + "'><destJID>alice@site/ws</destJID><SeriesID>1.2.5.1</SeriesID>"
                         "<IgnoreOnlineStatus/></SOCKS5FileMoveRequest>", id));
    // The request is sealed and parsed by now, so the requester's own work is not in the time.
    auto started = Clock::now();
    relay::MessageDispatcher::StartMessageHandlerThread(request);
    // The main loop: the peer accepts the moment it is asked, then passes send.
    bool accepted = false;
    while (!done) {
        if (!accepted) {
            std::lock_guard guard(lock);
            // An empty id means the relay has not asked for a stream yet. `accepted` keeps the
            // socket from being handed over a second time.
            if (!sid.empty()) {
                relay::FileTransferStore::Accepted(std::make_unique<SocketStream>(sid, fds[0]));
                accepted = true;
            }
        }
        // Connecting comes before sending, so a stream accepted in this pass need not wait for the
        // next one.
        relay::FileTransferStore::ConnectNext();
        relay::FileTransferStore::send();
        // The loop sleeps only when nothing is active or queued, that is while the first request
        // is being handled or the reader is finishing. During a transfer it runs without a pause,
        // so the sleep does not hold back the rate.
        if (relay::FileTransferStore::ActiveCount() == 0 && relay::FileTransferStore::QueuedCount() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Taken before the joining and waiting, which are not part of what the user sees.
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    reader.join();
    // The requester refers to `lock` and `sid` on this stack, so the handlers must be finished
    // before the function returns.
    relay::MessageDispatcher::WaitIdle();
    ::close(fds[0]);
    ::close(fds[1]);
    relay::FileTransferStore::Clear();
    return seconds;
}

// Gives the seconds for writing and reading the bytes, or -1 if there is no socket pair or the
// count read differs.
double PlainRun(const std::string& bytes) {
    int fds[2];
    if (!Pair(fds)) return -1;
    auto started = Clock::now();
    std::size_t got = 0;
    std::thread reader([&] { got = bench::Drain(fds[1]); });
    // The last write takes what is left: 150000 bytes go as 65536, 65536 and 18928.
    for (std::size_t at = 0; at < bytes.size(); at += 65536)
        WriteAll(fds[0], bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at));
    ::shutdown(fds[0], SHUT_WR);
    // The reader ends only because the writing side was shut down just before. `got` may be read
    // only after this join, and the time taken after it covers the reading too, as in SeriesRun.
    reader.join();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ::close(fds[0]);
    ::close(fds[1]);
    return got == bytes.size() ? seconds : -1;
}

// `seconds` is a copy because it is sorted here, and it must not be empty. The longest time gives
// the lowest rate, so the back of the sorted list is printed as min and the front as max.
void Line(const char* what, std::vector<double> seconds, int images) {
    std::sort(seconds.begin(), seconds.end());
    // Counts the source pixels at two bytes each, not the bytes sent: 40 images make 20.97 MB. A
    // median of 2 s is then 20 images/s and 10.5 MB/s.
    const double pixels = static_cast<double>(images) * kSize * kSize * 2 / 1e6;
    auto rate = [&](double s) { return images / s; };
    std::printf("  %-34s images/s min %7.1f  median %7.1f  max %7.1f   (median %7.1f MB/s of pixels)\n", what,
                rate(seconds.back()), rate(seconds[seconds.size() / 2]), rate(seconds.front()),
                pixels / seconds[seconds.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    int images = 40, runs = 5;
    for (korvia::bench::Options o(argc, argv, "usage: collaboration_series_bench [--images N] [--runs N]"); o.Next();)
        if (!o.Number("--images", images) && !o.Number("--runs", runs)) o.Refuse();
    korvia::test::TempRoot root;
    auto settings = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                           "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
    std::filesystem::path store = root.path() / "store";
    settings->SetString("Log Dir", (root.path() / "log").string());
    settings->SetString("AE Title", "KORVIA");
    settings->SetString("Storage Dir", store.string());
    std::filesystem::create_directories(root.path() / "log");
    if (!relay::DatabaseManager::Initialize() || !relay::RSAKeyManager::Initialize()) return 1;
    relay::Relay::ResetForTests();
    relay::Relay::Configure("station@site", "bot@site", "pubsub.site", false);
    // Counts every stanza the relay sends through the sender. It is atomic because handlers may
    // answer from their own threads.
    std::atomic<int> answers{0};
    relay::Relay::SetSender([&](gloox::Tag* stanza) {
        delete stanza;  // a failure answer would land here
        ++answers;
        return true;
    });
    relay::Relay::Connected() = true;
    // The same public key that Sealed uses, entered under alice's name so that her requests can be
    // verified.
    relay::RSAKeyStore::AddKey("alice", relay::RSAKeyManager::GetBase64EncodedPublicKey());
    Sql("INSERT INTO \"XMPPAccess\" VALUES ('alice', 'F')");
    std::unique_ptr<gloox::Tag> roster(relay::TagParser::Parse(
        "<iq type='result' id='roster_1'><query xmlns='jabber:iq:roster'><item jid='alice@site'/></query></iq>"));
    relay::KorviaRoster::FillRoster(roster.get());
    Sql("INSERT INTO \"Patient\" (\"PatientUID\", \"PatientID\", \"PatientsName\") VALUES (1, 'P1', 'Doe^One')");
    Sql("INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientUID\", \"StudyDate\", \"Modality\") VALUES ('1.2.5', 1, "
        "'20240102', 'CT')");
    Sql("INSERT INTO \"Series\" (\"SeriesInstanceUID\", \"ReferencedStudyComponent\", \"Modality\") VALUES ('1.2.5.1', "
        "'1.2.5', 'CT')");
    for (int i = 1; i <= images; ++i) {
        relay::test::DicomSpec spec;
        spec.rows = spec.columns = kSize;
        spec.sop = "1.2.5.1." + std::to_string(i);
        spec.pixels = relay::test::Words(Slice(static_cast<unsigned>(i)));
        relay::test::WriteDicom(store / "1.2.5" / "1.2.5.1" / (spec.sop + ".dcm"), spec);
        Sql("INSERT INTO \"Image\" (\"SOPInstanceUID\", \"SeriesInstanceUID\", \"StudyInstanceUID\", \"NumberOfFrames\", "
            "\"InstanceNumber\") VALUES (?, '1.2.5.1', '1.2.5', '1', ?)",
            {spec.sop, std::to_string(i)});
    }
    // Started once, after the store is filled, and shared by all runs.
    relay::MessageDispatcher::Initialize(2, 8);
    std::vector<double> ours, plain;
    std::size_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
        std::string received;
        ours.push_back(SeriesRun(r, received));
        std::size_t messages = 0;
        // Each image arrives as one message element, so the closing tags are counted; the step of
        // 10 is the length of that tag.
        for (std::size_t at = 0; (at = received.find("</message>", at)) != std::string::npos; at += 10) ++messages;
        // A run that lost an image or drew an answer ends the program, so no rate is printed for a
        // partial series. A run without sockets ends here too, as it leaves `received` empty.
        if (messages != static_cast<std::size_t>(images) || answers > 0) {
            std::fprintf(stderr, "run %d: %zu of %d images arrived, %d failure answers\n", r, messages, images, answers.load());
            return 1;
        }
        bytes = received.size();
        // Copying what this run received, right after it, gives both sides the same bytes and much
        // the same load on the machine.
        plain.push_back(PlainRun(received));
    }
    // Stops the handlers while `answers`, which the sender refers to, still exists.
    relay::MessageDispatcher::Shutdown();
    std::printf("SOCKS5 series of %d images of %dx%d 16-bit CT, %.1f MB on the wire, %d runs\n", images, kSize, kSize,
                static_cast<double>(bytes) / 1e6, runs);
    Line("relay: request to last byte read", ours, images);
    // Given in images as well, so the two lines can be compared directly: it is the image rate the
    // wire alone would allow.
    Line("plain loopback copy of the bytes", plain, images);
    return 0;
}
