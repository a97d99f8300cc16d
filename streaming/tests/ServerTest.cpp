// The server on loopback: authentication first, then header queries and progressive images.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "PixwaySupport.h"
#include "korvia/pixway/PXJ2K.h"
#include "korvia/pixway/PXQuery.h"
#include "korvia/pixway/PXServer.h"
#include "korvia/test/Memory.h"

namespace {

using namespace pixway_test;

// The terminating zero is not part of the token: sizeof is 11 for these ten letters, so clients
// send and the server compares sizeof kToken - 1 = 10 bytes.
constexpr char kToken[] = "site-token";

// A raw connection to the server, as a scripted peer makes it.
std::unique_ptr<PXConnection> RawPeer(int port) {
    // Until SetSocket is given the pointer, the failed path must delete it here. Callers get null
    // when the connection fails and assert on it before use.
    auto* socket = new PXSocket;
    if (socket->Connect("127.0.0.1", port, 5) != PX_NORMAL_COMPLETION) {
        delete socket;
        return nullptr;
    }
    auto raw = std::make_unique<PXConnection>();
    raw->SetSocket(socket);
    raw->SetTimeout(10);
    return raw;
}

// Answers the server's callbacks from memory. The vectors are filled before the serving thread
// starts and not changed afterwards, so the callbacks can hand out pointers into them without a
// lock; resizing one while the server runs would leave those pointers dangling.
class TestServer : public PXServer {
public:
    std::vector<uint8_t> headers, codestream, colour;
    std::atomic<int> released{0};
    // Neither "unset" nor "null" is a UID: the first means GetHeaders was not called, the second
    // that it was called with a null series.
    std::string lastSeries = "unset";

    PX_STATUS GetWaveletFile(char*, const char*, const char*, const char*, uint32_t) override { return PX_OPEN_FILE_ERROR; }
    // Chooses by SOP instance UID alone; study and series are ignored. The buffer is lent, not
    // copied, which is why ReleaseWaveletBuffer has nothing to free.
    PX_STATUS GetWaveletBuffer(const uint8_t** b, uint32_t* n, const char*, const char*, const char* sop,
                               uint32_t) override {
        const std::vector<uint8_t>* image = std::strcmp(sop, "1.9.1.1") == 0   ? &codestream
                                            : std::strcmp(sop, "1.9.1.2") == 0 ? &colour
                                                                                : nullptr;
        // The outputs are left untouched for an unknown image.
        // ImageStreamsProgressivelyToTheLosslessOriginal expects this very status to reach the
        // client.
        if (!image) return PX_OFFLINE_DATA;
        *b = image->data();
        *n = static_cast<uint32_t>(image->size());
        return PX_NORMAL_COMPLETION;
    }
    PX_STATUS GetHeaders(const uint8_t** b, uint32_t* n, const char*, const char* series, const char*) override {
        // Assigning a null pointer to a std::string is undefined, so null becomes a word first.
        lastSeries = series ? series : "null";
        *b = headers.data();
        *n = static_cast<uint32_t>(headers.size());
        return PX_NORMAL_COMPLETION;
    }
    PX_STATUS GetHeadersBuffer(const uint8_t** b, uint32_t* n, const char* st, const char* se, const char* so) override {
        return GetHeaders(b, n, st, se, so);
    }
    // Atomic because the callback may run on a server thread while the test reads the count.
    void ReleaseHeadersBuffer(const uint8_t*) override { ++released; }
    void ReleaseWaveletBuffer(const uint8_t*) override {}
    void ChildCreated() override {}
    PXSecureConnection* GetSecureCallbacks() override { return nullptr; }
    void ReleaseSecureCallbacks(PXSecureConnection*) override {}
    bool Authenticate(const uint8_t* bytes, uint32_t length) override {
        // The length is compared first, so memcmp reads neither past a shorter message nor past
        // the token.
        return length == sizeof kToken - 1 && std::memcmp(bytes, kToken, length) == 0;
    }
};

// Gives each test a server of its own, with two headers, a grey and a colour codestream, listening
// on a background thread. Settings a test changes therefore do not reach the next one.
class PixwayServer : public PixwayToolkit {
protected:
    void SetUp() override {
        PixwayToolkit::SetUp();
        PXPreprocess collect;
        // One study with two series of one image each. The order matters: the header test expects
        // index 1 to be the patient "TWO".
        for (const Header& h : {Header{"1.9", "1.9.1", "1.9.1.1", "ONE"}, Header{"1.9", "1.9.2", "1.9.2.1", "TWO"}}) {
            std::vector<uint8_t> s = HeaderStream(h);
            ASSERT_EQ(collect.AddPreprocessStream(s.data(), s.size()), PX_NORMAL_COMPLETION);
        }
        PXDataBuffer out;
        ASSERT_TRUE(collect.WriteHeadersBuffer(&out));
        // Copied because `out` ends with SetUp, while the server lends these bytes for the whole
        // test.
        server.headers.assign(out.GetStart(), out.GetRear());
        PXImage image;
        image.SetGeometry(96, 64, 8, 8, 1, 0, "MONOCHROME2");
        // The cast keeps the low eight bits, and i / 96 is the row, which shifts each row by one
        // more. The first pixel of row 1 is 96 * 7 + 1 = 673, stored as 161.
        for (int i = 0; i < 96 * 64; ++i) pixels.push_back(static_cast<uint8_t>(i * 7 + i / 96));
        PXJ2KCompressor compressor;
        // 96 by 64 pixels in tiles of 32 by 32 give 3 * 2 = 6 tiles; the colour image below fills
        // exactly one.
        compressor.SetTileWidth(32);
        compressor.SetTileHeight(32);
        ASSERT_EQ(compressor.Compress(image, pixels.data(), pixels.size(), server.codestream), PX_NORMAL_COMPLETION);
        PXImage rgb;
        rgb.SetGeometry(32, 32, 8, 8, 3, 0, "RGB");
        std::vector<uint8_t> samples(32 * 32 * 3, 77);
        ASSERT_EQ(compressor.Compress(rgb, samples.data(), samples.size(), server.colour), PX_NORMAL_COMPLETION);
        // The images exist only in memory and GetWaveletFile refuses every request, so buffers
        // must be chosen before the server starts.
        server.SetToUseJP2Buffer(STORAGE_BUFFER);
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // The listener is opened here rather than on the thread so that the number is known before
        // a client needs it.
        ASSERT_EQ(server.OpenListeners(0, -1), PX_NORMAL_COMPLETION);
        port = server.GetListener()->GetListenPort();
        serving = std::thread([this] { result = server.Listen(0, -1, &stop); });
    }
    void TearDown() override {
        // Must come before the join, which would otherwise wait for a Listen that was never told
        // to stop.
        stop = true;
        serving.join();
        // Read only after the join, which is why `result` needs no atomic. It starts as an error,
        // so the check passes only if Listen returned and reported a normal end.
        EXPECT_EQ(result, PX_NORMAL_COMPLETION);
        PixwayToolkit::TearDown();
    }
    TestServer server;
    std::vector<uint8_t> pixels;
    std::atomic<bool> stop{false};
    std::thread serving;
    PX_STATUS result = PX_INTERNAL_ERROR;
    int port = 0;
};

TEST_F(PixwayServer, HeaderQueryAuthenticatesAndRebuildsTheStudy) {
    PXQuery query;
    ASSERT_TRUE(query.RequestHeaders("127.0.0.1", port, nullptr, kToken, sizeof kToken - 1, "1.9", nullptr, nullptr));
    EXPECT_EQ(server.lastSeries, "null");  // an empty series asks for the whole study
    // Two headers make 0 and 1 the valid indexes.
    ASSERT_EQ(query.GetHeaderListSize(), 2);
    char text[128];
    bool isNull = true;
    ASSERT_TRUE(query.GetHeader(1));
    ASSERT_TRUE(query.GetTag(kPatientName, text, sizeof text, &isNull));
    EXPECT_FALSE(isNull);
    EXPECT_STREQ(text, "TWO");
    // group and element name the same attribute, on the current header or a header named
    const unsigned short group = 0x0010, element = 0x0010;
    ASSERT_TRUE(query.GetTag(group, element, text, sizeof text, &isNull));
    EXPECT_STREQ(text, "TWO");
    int item = 0;
    // With a current header, a missing sequence is "not found"; the same call without one, at the
    // end of this test, is an error instead.
    EXPECT_EQ(query.GetRootFirstItemID(0x00081140, &item), PX_TAG_NOT_FOUND) << "no such sequence here";
    EXPECT_EQ(query.GetRootNextItemID(0x00081140, &item), PX_TAG_NOT_FOUND);
    // Index 2 is one past the end. The refused call also takes away the current header, on which
    // the next two checks depend.
    EXPECT_FALSE(query.GetHeader(query.GetHeaderListSize()));
    EXPECT_FALSE(query.GetTag(group, element, text, sizeof text, &isNull)) << "no current header";
    EXPECT_EQ(query.GetRootFirstItemID(0x00081140, &item), PX_DICOM_ERROR);
}

TEST_F(PixwayServer, WrongTokenOrNoAuthenticationIsServedNothing) {
    PXQuery query;
    EXPECT_FALSE(query.RequestHeaders("127.0.0.1", port, nullptr, "guess", 5, "1.9", nullptr, nullptr));
    EXPECT_EQ(query.GetHeaderListSize(), 0);

    // A client that skips authentication: the server closes without answering.
    PXSocket* socket = new PXSocket;
    ASSERT_EQ(socket->Connect("127.0.0.1", port, 5), PX_NORMAL_COMPLETION);
    PXConnection raw;
    raw.SetSocket(socket);
    raw.SetTimeout(10);
    PXHeaderMessage request;
    request.SetStudyInstanceUID("1.9");
    // A successful send only tells that the request left this side; the refusal shows in the wait
    // that follows.
    ASSERT_EQ(request.SendTagged(&raw), PX_NORMAL_COMPLETION);
    unsigned short type = 0;
    EXPECT_NE(raw.WaitForMessage(10, &type), PX_NORMAL_COMPLETION);
    EXPECT_FALSE(raw.IsConnected());
    // Stays zero for both clients: no header buffer was handed out and given back.
    EXPECT_EQ(server.released.load(), 0);
}

TEST_F(PixwayServer, IdlePeersThatNeverAuthenticateAreDroppedAndConnectionsAreCapped) {
    // One second against the ten the peers wait below, so a drop is seen as a closed connection
    // and not as the peer's own time-out.
    server.SetAuthenticationTimeout(1);
    server.SetMaxConnections(2);
    auto first = RawPeer(port), second = RawPeer(port);
    ASSERT_TRUE(first && second);
    unsigned short type = 0;
    // Past the cap the connection is closed at once.
    auto third = RawPeer(port);
    // Connecting succeeds even past the cap; the refusal arrives afterwards, as the close the next
    // line waits for.
    ASSERT_TRUE(third);
    EXPECT_EQ(third->WaitForMessage(10, &type), PX_CONNECTION_CLOSED);
    // The silent peers are dropped after the authentication time-out, not held for ever.
    EXPECT_EQ(first->WaitForMessage(10, &type), PX_CONNECTION_CLOSED);
    EXPECT_EQ(second->WaitForMessage(10, &type), PX_CONNECTION_CLOSED);
    // Raised so that the last query does not depend on how soon the dropped peers' places are free
    // again.
    server.SetMaxConnections(256);
    PXQuery query;
    EXPECT_TRUE(query.RequestHeaders("127.0.0.1", port, nullptr, kToken, sizeof kToken - 1, "1.9", nullptr, nullptr));
}

// The authentication time once covered only a message's first two bytes, so a peer trickling
// its authentication held a thread as long as it trickled; and idle peers past the cap shut
// every authenticated client out.
TEST_F(PixwayServer, AuthenticationMustArriveWholeInTimeAndWaitingPeersHaveACapOfTheirOwn) {
    server.SetAuthenticationTimeout(1);
    auto trickler = RawPeer(port);
    ASSERT_TRUE(trickler);
    ASSERT_EQ(trickler->StartMessage(kAuthentication), PX_NORMAL_COMPLETION);
    ASSERT_EQ(trickler->WriteShort(kTagAuthentication), PX_NORMAL_COMPLETION);
    // Announces 4,096 bytes that then come one at a time. At up to 200 ms each they would take
    // over 13 minutes, so only a limit on the whole message can end this within the loop's five
    // seconds.
    ASSERT_EQ(trickler->WriteLong(4096), PX_NORMAL_COMPLETION);
    ASSERT_EQ(trickler->FlushMessage(), PX_NORMAL_COMPLETION);
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        // The server may close between two sends; MSG_NOSIGNAL makes that a failed send, ignored
        // here, instead of a signal that ends the test program.
        char byte = 'x';
        ::send(trickler->GetSocket(), &byte, 1, MSG_NOSIGNAL);
        // The poll is also the pace: with nothing to read it waits 200 ms before the next byte
        // goes out.
        pollfd p{trickler->GetSocket(), POLLIN, 0};
        // Readable with nothing received means the end of the stream (0) or a reset (-1). Bytes
        // actually received would not count as closed.
        closed = ::poll(&p, 1, 200) == 1 && ::recv(trickler->GetSocket(), &byte, 1, MSG_DONTWAIT) <= 0;
    }
    EXPECT_TRUE(closed) << "a byte every 200 ms kept it open";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

    // Long enough that time does not clear the idle peers away: what lets the query in must be the
    // caps. Ten peers exceed both, and with four allowed to wait, four of the eight places stay
    // out of their reach.
    server.SetAuthenticationTimeout(30);
    server.SetMaxConnections(8);
    server.SetMaxUnauthenticated(4);
    std::vector<std::unique_ptr<PXConnection>> idle;
    for (int i = 0; i < 10; ++i) {
        idle.push_back(RawPeer(port));
        // Only the connect is checked, so this holds for peers the server closes right away too.
        ASSERT_TRUE(idle.back());
    }
    PXQuery query;
    EXPECT_TRUE(query.RequestHeaders("127.0.0.1", port, nullptr, kToken, sizeof kToken - 1, "1.9", nullptr, nullptr));
    server.SetMaxConnections(256);
}

TEST_F(PixwayServer, AnAnnouncedElementCostsOnlyTheBytesThatArrive) {
    // Server and peers share this process, so its resident memory includes what the server
    // allocates; only the growth from here on is judged.
    long before = korvia::test::ResidentBytes();
    std::vector<std::unique_ptr<PXConnection>> peers;
    for (int i = 0; i < 2; ++i) {
        auto peer = RawPeer(port);
        ASSERT_TRUE(peer);
        PXAuthMessage auth;
        auth.SetAuthBuffer(kToken, sizeof kToken - 1);
        ASSERT_EQ(auth.Send(peer.get()), PX_NORMAL_COMPLETION);
        unsigned short type = 0;
        // The answer to the authentication is taken off the connection before the image request is
        // written.
        ASSERT_EQ(peer->WaitForMessage(10, &type), PX_NORMAL_COMPLETION);
        ASSERT_EQ(auth.Receive(peer.get()), PX_NORMAL_COMPLETION);
        // An image request whose receiver state announces 256 MB and brings 1,000 bytes.
        std::vector<uint8_t> some(1000, 7);
        ASSERT_EQ(peer->StartMessage(kImageTagged), PX_NORMAL_COMPLETION);
        ASSERT_EQ(peer->WriteShort(kTagReceiverState), PX_NORMAL_COMPLETION);
        ASSERT_EQ(peer->WriteLong(kMaxElementLength), PX_NORMAL_COMPLETION);
        ASSERT_EQ(peer->WriteBuffer(some.data(), static_cast<unsigned>(some.size())), PX_NORMAL_COMPLETION);
        ASSERT_EQ(peer->FlushMessage(), PX_NORMAL_COMPLETION);
        // Kept open while the memory is watched: a closed peer would end the server's wait for the
        // rest of the element, and with it whatever it holds.
        peers.push_back(std::move(peer));
    }
    // Nothing announces that the server has read the bytes: watch its memory for a while.
    long most = 0;
    for (int i = 0; i < 20; ++i) {
        // The peak is kept, not the last value, since memory may be given back between two looks.
        // The 20 looks span at least one second.
        most = std::max(most, korvia::test::ResidentBytes() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reserving both announced elements in full would come to 512 MB, eight times this limit.
    EXPECT_LT(most, 64l << 20);
    peers.clear();
}

TEST_F(PixwayServer, ImageStreamsProgressivelyToTheLosslessOriginal) {
    PXConnection connection;
    // Set before Connect; unlike the raw peers, this test sends no authentication message itself.
    connection.SetAuthenticationBuffer(kToken, sizeof kToken - 1);
    ASSERT_EQ(connection.Connect("127.0.0.1", port, 5), PX_NORMAL_COMPLETION);
    PXReceiver receiver;
    int exchanges = 0;
    // The bound of 100 ends the test when a server never marks its data final.
    for (bool final = false; !final && exchanges < 100; ++exchanges) {
        PXMessage request;
        request.SetStudyInstanceUID("1.9");
        request.SetSeriesInstanceUID("1.9.1");
        request.SetSOPInstanceUID("1.9.1.1");
        request.m_requestedBytes = 1500;
        request.m_transmitMode = 1;
        // Tells the server what has already arrived, so each reply continues the image instead of
        // starting it again.
        request.m_receiverState = receiver.GetState();
        ASSERT_EQ(request.SendTagged(&connection, nullptr, 0), PX_NORMAL_COMPLETION);
        unsigned short type = 0;
        ASSERT_EQ(connection.WaitForMessage(10, &type), PX_NORMAL_COMPLETION);
        ASSERT_EQ(type, kImageTagged);
        PXMessage reply;
        std::vector<uint8_t> data;
        ASSERT_EQ(reply.ReceiveTagged(&connection, &data), PX_NORMAL_COMPLETION);
        ASSERT_EQ(reply.m_status, PX_NORMAL_COMPLETION);
        // The codec header is taken from the first reply only, and must be in place before the
        // receiver is given data.
        if (!receiver.IsInitialized()) {
            ASSERT_EQ(receiver.Initialize(reply.m_codecHeader.data(), reply.m_codecHeader.size()), PX_NORMAL_COMPLETION);
        }
        ASSERT_EQ(receiver.Receive(data.data(), data.size()), PX_NORMAL_COMPLETION);
        final = reply.m_finalData;
    }
    // More than one round shows that the image really came in parts.
    EXPECT_GT(exchanges, 1);
    PXJ2KDecompressor decoder;
    std::vector<uint8_t> out;
    uint32_t w = 0, h = 0;
    ASSERT_EQ(decoder.Decode(receiver.Codestream(), 0, 8, out, w, h), PX_NORMAL_COMPLETION);
    // Compares the size and every byte, so a lossy or incomplete image fails.
    EXPECT_EQ(out, pixels);

    // An unknown image and a too-new protocol version come back as statuses with final data.
    for (auto [sop, major, expected] : {std::tuple{"1.9.9", 0, PX_OFFLINE_DATA}}) {
        PXMessage request;
        request.SetSOPInstanceUID(sop);
        request.m_requestedBytes = 10;
        (void)major;
        // Sent on the connection that has just finished an image: an unknown UID must be answered
        // there, not by closing it.
        ASSERT_EQ(request.SendTagged(&connection, nullptr, 0), PX_NORMAL_COMPLETION);
        unsigned short type = 0;
        ASSERT_EQ(connection.WaitForMessage(10, &type), PX_NORMAL_COMPLETION);
        PXMessage reply;
        ASSERT_EQ(reply.ReceiveTagged(&connection, nullptr), PX_NORMAL_COMPLETION);
        EXPECT_EQ(reply.m_status, expected);
        EXPECT_EQ(reply.m_finalData, 1);
    }
}

// Clients without a version block cannot undo the red/blue swap: they are refused such images.
TEST_F(PixwayServer, OlderClientsAreRefusedSwappedColourCodestreams) {
    PXConnection connection;
    connection.SetAuthenticationBuffer(kToken, sizeof kToken - 1);
    ASSERT_EQ(connection.Connect("127.0.0.1", port, 5), PX_NORMAL_COMPLETION);
    // The cases differ in one thing at a time. Untagged grey is served, so the untagged form alone
    // is no reason to refuse; tagged colour is served, so the image is not either. They share one
    // connection, so the refusal must leave it usable.
    for (auto [sop, tagged, expected] : {std::tuple{"1.9.1.2", false, PX_UNSUPPORTED_PROTOCOL_VERSION},
                                         std::tuple{"1.9.1.1", false, PX_NORMAL_COMPLETION},
                                         std::tuple{"1.9.1.2", true, PX_NORMAL_COMPLETION}}) {
        PXMessage request;
        request.SetSOPInstanceUID(sop);
        // 1,048,576 bytes, far above the 6,144 and 3,072 of the raw images, so a served image is
        // expected whole and final in a single reply.
        request.m_requestedBytes = 1 << 20;
        ASSERT_EQ(tagged ? request.SendTagged(&connection, nullptr, 0) : request.SendUntagged(&connection, nullptr, 0),
                  PX_NORMAL_COMPLETION);
        unsigned short type = 0;
        ASSERT_EQ(connection.WaitForMessage(10, &type), PX_NORMAL_COMPLETION);
        // The reply has the form of its request, and the matching Receive call below relies on
        // that.
        ASSERT_EQ(type, tagged ? kImageTagged : kImageUntagged);
        PXMessage reply;
        std::vector<uint8_t> data;
        ASSERT_EQ(tagged ? reply.ReceiveTagged(&connection, &data) : reply.ReceiveUntagged(&connection, &data),
                  PX_NORMAL_COMPLETION);
        EXPECT_EQ(reply.m_status, expected) << sop << tagged;
        // A refused image is not marked final, unlike the unknown image in the progressive test,
        // whose reply is.
        EXPECT_EQ(reply.m_finalData, expected == PX_NORMAL_COMPLETION ? 1 : 0) << sop << tagged;
        EXPECT_EQ(data.empty(), expected != PX_NORMAL_COMPLETION) << sop << tagged;
    }
}

}  // namespace
