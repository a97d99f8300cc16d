// Framing, buffering and the byte layouts of the message catalogue, over a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvia/pixway/PXMessages.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace {

using Bytes = std::vector<uint8_t>;
using korvia::test::Le16;

// A connection whose far end the test reads and writes byte by byte.
struct Pair {
    // Declared before far and destroyed after ~Pair has run, so the far end closes first. Pair
    // keeps no pointer to the PXSocket it creates, and its own destructor closes just the far
    // descriptor.
    PXConnection connection;
    // -1 means there is nothing to close. A test that closes the far end itself must set this back
    // to -1, or ~Pair would close the same number a second time, by then perhaps another file's.
    int far = -1;
    Pair() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        auto* socket = new PXSocket;
        socket->SetSocket(ends[0]);
        // Tests run both ends on one thread, so nothing drains the far end while the connection is
        // writing. What a test sends in one go must therefore fit in the kernel's socket buffer.
        socket->SetNonBlocking();
        connection.SetSocket(socket);
        connection.SetTimeout(5);
        far = ends[1];
    }
    ~Pair() {
        if (far != -1) close(far);
    }
    // Collects bytes until count is reached, since one read may return fewer than asked for. The
    // far end blocks: asking for more than was sent hangs unless the connection has been closed.
    // End of stream or an error gives a short result, which the caller's comparison then shows.
    Bytes drain(std::size_t count) {
        // SIZE_MAX: everything up to the end of the stream.
        Bytes out;
        uint8_t piece[65536];
        while (out.size() < count) {
            // Capped at what is still missing, so bytes beyond count stay in the socket for a
            // later drain.
            std::size_t want = std::min(sizeof piece, count - out.size());
            ssize_t n = read(far, piece, want);
            if (n <= 0) break;
            out.insert(out.end(), piece, piece + n);
        }
        return out;
    }
    // Writes the block in one call before the connection reads any of it. ASSERT_EQ leaves just
    // this function on failure; the test that called it goes on.
    void feed(const Bytes& bytes) { ASSERT_EQ(write(far, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
};

// Low byte first: 266 (0x010a) becomes 0a 01. Bits above the sixteenth are dropped.
void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low byte first as well: 1000 becomes e8 03 00 00.
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Two bytes of tag, four bytes of length, then the value. The length counts the value alone, so an
// empty element takes 6 bytes and a 16-bit one 8.
void element(Bytes& b, unsigned tag, const Bytes& value) {
    put16(b, tag);
    put32(b, static_cast<uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}
// UIDs travel with their terminating null, which the length counts: "1.2" gives a value of 4
// bytes.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }
Bytes u16v(unsigned v) {
    Bytes b;
    put16(b, v);
    return b;
}

TEST(PixwayStatus, TextsAndUnknownValues) {
    EXPECT_STREQ(PXToolkit::ErrorMessage(PX_NORMAL_COMPLETION), "Normal completion.");
    EXPECT_STREQ(PXToolkit::ErrorMessage(-972),
                 "Unsupported Pixway protocol version detected in messages exchanged between client and server.");
    // A value without a text of its own, negative or positive, gets the common fallback text and
    // not a null pointer, so the result can be printed directly.
    for (int unknown : {-975, 1, -1001}) EXPECT_STREQ(PXToolkit::ErrorMessage(unknown), "Unknown PX Toolkit error.");
    EXPECT_STREQ(PXToolkit::GetVersion(), "Pixway Toolkit v1.0.4.1.");
}

TEST(PixwayLog, LinesAreCleanedEndWithCrLfAndTraceIsOffByDefault) {
    korvia::test::TempRoot root;
    std::string path = (root.path() / "px.log").string();
    PXLog log;
    log.SetLogFile(path.c_str());
    log.SetLogSize(0);
    log.LogTrace("T::t", "not written");
    // The tab and the line feed inside the text must vanish, which leaves "abc" and keeps one
    // entry on one line.
    log.LogError("PXClient::Connect", "a\tb\nc");
    // Binary mode keeps the CR LF pair as it was written, on platforms that translate line ends
    // too.
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string line = all.str();
    EXPECT_EQ(line.find("not written"), std::string::npos);
    // Searched for and not compared whole, so the test doesn't depend on what the log puts before
    // this part of the line.
    EXPECT_NE(line.find("PX(PXClient::Connect) E: abc\r\n"), std::string::npos) << line;
}

TEST(PixwayFraming, LargeWritesAreSplitAtTheBufferSize) {
    // sentAtOnce and kept add up to before + size. From an empty buffer 40000 bytes send 32768 and
    // keep 40000 - 32768 = 7232; 20000 followed by 20000 ends the same way, so bytes already
    // waiting count towards the full buffer. 70000 bytes go out whole, with no remainder of 70000
    // - 2 * 32768 kept back.
    struct Case {
        unsigned before, size, sentAtOnce, kept;
    } cases[] = {{0, 40000, 32768, 7232}, {0, 70000, 70000, 0}, {20000, 20000, 32768, 7232}};
    for (const Case& c : cases) {
        Pair pair;
        Bytes data(c.before + c.size, 0x5a);
        if (c.before) {
            ASSERT_EQ(pair.connection.WriteBuffer(data.data(), c.before), PX_NORMAL_COMPLETION);
        }
        ASSERT_EQ(pair.connection.WriteBuffer(data.data(), c.size), PX_NORMAL_COMPLETION);
        EXPECT_EQ(pair.connection.BufferedBytes(), c.kept);
        // Asks for just the part that has been sent. The kept bytes are still inside the
        // connection, so draining the full amount would block.
        EXPECT_EQ(pair.drain(c.sentAtOnce).size(), c.sentAtOnce);
    }
}

TEST(PixwayFraming, EmptyTagBufferIsSixBytesAndEndsAFlush) {
    Pair pair;
    // A null pointer is accepted with size 0. The element still has its tag and a zero length, so
    // the reader sees it as present but empty.
    ASSERT_EQ(pair.connection.WriteTagBuffer(266, nullptr, 0), PX_NORMAL_COMPLETION);
    EXPECT_EQ(pair.connection.BufferedBytes(), 6u);
    // Six bytes are far below the buffer size and would stay in the connection; the flush is what
    // puts them on the socket.
    ASSERT_EQ(pair.connection.FlushMessage(), PX_NORMAL_COMPLETION);
    EXPECT_EQ(pair.drain(6), (Bytes{0x0a, 0x01, 0, 0, 0, 0}));
}

TEST(PixwayFraming, TimeoutKeepsTheConnectionAndCloseEndsIt) {
    Pair pair;
    unsigned short type = 0;
    // With nothing sent, a wait of 0 reports a timeout, which is not a failure of the connection:
    // it can be waited on again.
    EXPECT_EQ(pair.connection.WaitForMessage(0, &type), PX_TIMEOUT);
    EXPECT_TRUE(pair.connection.IsConnected());
    // One byte is half of the two-byte message type. With the far end then closed the type can't
    // be completed, and this has to count as a closed connection, not as a timeout or a message of
    // type 4.
    pair.feed({0x04});
    close(pair.far);
    // Tells ~Pair that the descriptor is already closed.
    pair.far = -1;
    EXPECT_EQ(pair.connection.WaitForMessage(1, &type), PX_CONNECTION_CLOSED);
    EXPECT_FALSE(pair.connection.IsConnected());
    // Once closed, the connection also refuses to begin a message, with the same status.
    EXPECT_EQ(pair.connection.StartMessage(4), PX_CONNECTION_CLOSED);
}

TEST(PixwayMessages, AuthenticationMessageBytes) {
    Pair pair;
    PXAuthMessage message;
    // The 7 must not turn up in any of the version elements expected below.
    message.m_requestedMajor = 7;  // rewritten to 0 by the writer
    ASSERT_EQ(message.SetAuthBuffer("ok", 2), PX_NORMAL_COMPLETION);
    ASSERT_EQ(message.Send(&pair.connection), PX_NORMAL_COMPLETION);
    Bytes expected;
    // The message type stands bare in front, two bytes with no length; the elements follow it.
    put16(expected, 3);
    element(expected, 2, u16v(1));
    element(expected, 3, u16v(0));
    element(expected, 4, u16v(0));
    element(expected, 5, u16v(0));
    element(expected, 768, {'o', 'k'});
    // An empty element with tag 1 ends the message.
    element(expected, 1, {});
    EXPECT_EQ(pair.drain(expected.size()), expected);
}

TEST(PixwayMessages, TaggedImageRequestLayoutInOrder) {
    Pair pair;
    PXMessage message;
    message.SetStudyInstanceUID("1.2");
    message.SetSeriesInstanceUID("1.2.3");
    message.SetSOPInstanceUID("1.2.3.4");
    message.m_frame = 2;
    // In the order of PXRegion's members: 64, 1, 2, 3, 4. The same five numbers appear in the
    // expected region element below.
    message.m_regions.push_back(PXRegion{64, 1, 2, 3, 4});
    message.m_requestedBytes = 1000;
    message.m_transmitMode = 1;
    ASSERT_EQ(message.SendTagged(&pair.connection, nullptr, 0), PX_NORMAL_COMPLETION);
    Bytes expected;
    put16(expected, 4);
    element(expected, 2, u16v(1));
    element(expected, 3, u16v(0));
    element(expected, 4, u16v(0));
    element(expected, 5, u16v(0));
    // The order on the wire is study, series, SOP instance, so the tags run 258, 259, 257 and
    // don't ascend. The comparison is of the whole byte string, so changing the order of writing
    // breaks this test even where a reader would cope.
    element(expected, 258, text("1.2"));
    element(expected, 259, text("1.2.3"));
    element(expected, 257, text("1.2.3.4"));
    Bytes frame, region, bytes;
    put32(frame, 2);
    for (uint32_t v : {64u, 1u, 2u, 3u, 4u}) put32(region, v);
    // Five 32-bit numbers fill 20 bytes; the element is 32 bytes long, and the remaining 12 must
    // be zero.
    region.resize(32, 0);
    put32(bytes, 1000);
    element(expected, 268, frame);
    element(expected, 260, region);
    element(expected, 261, bytes);
    // The receiver state was not set, yet its element is written with length 0 and not left out.
    element(expected, 262, {});
    element(expected, 263, {0, 0, 0, 0});
    element(expected, 264, {0});
    element(expected, 267, {0, 0, 0, 0});
    element(expected, 265, {});
    element(expected, 266, {});
    element(expected, 769, u16v(2));
    element(expected, 785, u16v(1));
    element(expected, 1, {});
    EXPECT_EQ(pair.drain(expected.size()), expected);
}

TEST(PixwayMessages, TaggedAndUntaggedImageMessagesRoundTrip) {
    for (bool tagged : {true, false}) {
        // Separate pairs for sending and receiving let the test look at the bytes in between. Both
        // are new in each round, as the writer's connection gets closed.
        Pair writer, reader;
        PXMessage out;
        out.SetStudyInstanceUID("1.2.840.1");
        out.SetSOPInstanceUID(std::string(70, '9').c_str());  // cut to 64
        out.m_regions = {PXRegion{64, 5, 6, 7, 8}, PXRegion{64, 9, 10, 11, 12}};
        out.m_receiverState = {1, 2, 3};
        out.m_codecHeader = {4, 5};
        out.m_finalData = 1;
        out.m_status = PX_OFFLINE_DATA;
        out.m_outputResolution = 2;
        // More than the 32768 bytes the connection buffers, so the image data cross a buffer
        // boundary on the way out.
        Bytes coded(50000, 0x33);
        ASSERT_EQ(tagged ? out.SendTagged(&writer.connection, coded.data(), coded.size())
                         : out.SendUntagged(&writer.connection, coded.data(), coded.size()),
                  PX_NORMAL_COMPLETION);
        // Gives the far end its end of stream; without it the open-ended drain on the next line
        // would wait forever.
        writer.connection.Close();
        Bytes wire = writer.drain(SIZE_MAX);
        ASSERT_EQ(Le16(wire.data()), tagged ? 4 : 1);
        // The two type bytes are left out because the receive methods start after the type, which
        // WaitForMessage hands over separately.
        reader.feed(Bytes(wire.begin() + 2, wire.end()));
        PXMessage in;
        Bytes data;
        ASSERT_EQ(tagged ? in.ReceiveTagged(&reader.connection, &data) : in.ReceiveUntagged(&reader.connection, &data),
                  PX_NORMAL_COMPLETION);
        EXPECT_STREQ(in.m_study, "1.2.840.1");
        EXPECT_EQ(std::string(in.m_sop), std::string(64, '9'));
        // Fatal on a mismatch, since the next line indexes the second region.
        ASSERT_EQ(in.m_regions.size(), 2u);
        EXPECT_EQ(in.m_regions[1].height, 12u);
        EXPECT_EQ(in.m_receiverState, (Bytes{1, 2, 3}));
        EXPECT_EQ(in.m_codecHeader, (Bytes{4, 5}));
        EXPECT_EQ(in.m_finalData, 1);
        EXPECT_EQ(in.m_status, PX_OFFLINE_DATA);
        EXPECT_EQ(in.m_outputResolution, 2u);
        EXPECT_EQ(data, coded);
    }
}

TEST(PixwayMessages, UnknownTagsAreSkippedAndMissingVersionReadsZero) {
    Pair pair;
    Bytes body;
    // The reader doesn't know tag 600 and has to step over its 10 bytes by the length; otherwise
    // it would take 0xee bytes for the next tag and miss the study UID.
    element(body, 600, Bytes(10, 0xee));
    element(body, 258, text("1.2.3"));
    element(body, 513, {9, 8, 7});
    element(body, 1, {});
    pair.feed(body);
    PXHeaderMessage message;
    ASSERT_EQ(message.ReceiveTagged(&pair.connection), PX_NORMAL_COMPLETION);
    EXPECT_STREQ(message.m_study, "1.2.3");
    EXPECT_EQ(message.m_headers, (Bytes{9, 8, 7}));
    // The body has no version elements at all. The major version then reads 0, which the version
    // rule accepts, so such a peer is still served.
    EXPECT_EQ(message.m_requestedMajor, 0);
    EXPECT_TRUE(PXVersionAccepted(message.m_requestedMajor, message.m_requestedMinor));
}

TEST(PixwayMessages, OverlongUidAndOverlongBuffersAreRefused) {
    {
        Pair pair;
        Bytes body;
        // The sending side cuts a UID to 64 characters, 65 bytes with the null. These 66 bytes are
        // one too many, and the reader refuses the message and doesn't shorten the value.
        element(body, 258, Bytes(66, '1'));
        element(body, 1, {});
        pair.feed(body);
        PXMessage message;
        EXPECT_EQ(message.ReceiveTagged(&pair.connection, nullptr), PX_NETWORK_ERROR);
        // The refused UID leaves no partial text in the message.
        EXPECT_STREQ(message.m_study, "");
    }
    {
        // A peer announcing 4 GiB of receiver state gets nothing allocated and the connection closed.
        Pair pair;
        Bytes body;
        put16(body, 262);
        // Just the length is sent and no value follows, so the refusal must come from the
        // announced number itself.
        put32(body, 0xffffffffu);
        pair.feed(body);
        PXMessage message;
        EXPECT_EQ(message.ReceiveTagged(&pair.connection, nullptr), PX_NETWORK_ERROR);
        EXPECT_FALSE(pair.connection.IsConnected());
    }
}

TEST(PixwayMessages, VersionRule) {
    struct Case {
        unsigned short major, minor;
        // Major 0 passes with any minor tried here, 9 included. Major 1 passes with minor 0 alone,
        // and major 2 is refused.
        bool accepted;
    } cases[] = {{0, 0, true}, {0, 9, true}, {1, 0, true}, {1, 1, false}, {2, 0, false}};
    for (const Case& c : cases) EXPECT_EQ(PXVersionAccepted(c.major, c.minor), c.accepted) << c.major << "." << c.minor;
}

}  // namespace
