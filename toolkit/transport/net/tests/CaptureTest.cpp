// Network capture: the built-in writer's files, read back frame by frame (and by tshark when it is
// installed), over loopback associations and through direct calls; and a caller's capture record.
#include "CaptureFile.h"
#include "NetFixture.h"
#include "PdvChannel.h"

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace dicora::test {
namespace {

namespace fs = std::filesystem;

using korvia::test::Le16;
using korvia::test::Le32;
// Promotion to int keeps the high byte when it is shifted. The bytes 0x08 0x00 give 0x0800.
uint32_t be16(const unsigned char* p) { return p[0] << 8 | p[1]; }
uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }

// Ones' complement sum of big-endian 16-bit words, returned inverted. Run over data that already
// holds its checksum, it gives 0 when the checksum fits: 0x1234 + 0xEDCB is 0xFFFF, whose
// complement is 0. readCapture relies on this and never has to blank the checksum field.
uint16_t internetSum(const std::vector<unsigned char>& b) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < b.size(); i += 2) sum += be16(&b[i]);
    // An odd last byte counts as the high half of a word padded with zero, so a lone 0x03 adds
    // 0x0300.
    if (b.size() % 2) sum += b.back() << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// One captured packet, with its headers already decoded. The two flags hold the result of checking
// the stored IP and TCP checksums; a wrong checksum does not make readCapture fail, so tests have
// to look at them.
struct Frame {
    uint64_t time;
    uint32_t frameLength, capturedLength;
    uint32_t source, destination; // host order
    uint16_t sourcePort, destinationPort;
    uint32_t sequence, acknowledgement;
    uint8_t flags;
    bool ipSumGood, tcpSumGood;
    std::vector<unsigned char> data;
};

// An empty error means the file was read to its last byte. After a fault in a record, the frames
// before it stay in the list, so check error before trusting the number of frames.
struct CaptureFile {
    std::string error;
    uint32_t count = 0, start = 0, end = 0, lineSpeed = 0;
    std::vector<Frame> frames;
};

// A reader of our own, independent of the writer.
CaptureFile readCapture(const fs::path& path) {
    CaptureFile c;
    std::string all = readFile(path);
    std::vector<unsigned char> b(all.begin(), all.end());
    // The literal is split because "\0" followed directly by "001" would be read as a longer octal
    // escape and shorten the string. The comparison covers 4 + 8 bytes, both terminating zeros
    // included.
    if (b.size() < 128 || std::memcmp(b.data(), "XCP\0" "001.100\0", 12) != 0) {
        c.error = "bad file header";
        return c;
    }
    c.count = Le32(&b[16]);
    c.start = Le32(&b[24]);
    c.end = Le32(&b[28]);
    c.lineSpeed = Le32(&b[60]);
    // Records follow the 128-byte file header without padding: 28 bytes of record header, then the
    // captured bytes.
    for (size_t at = 128; at < b.size();) {
        // 82 is the smallest record accepted: 28 bytes of record header plus 14 Ethernet, 20 IP
        // and 20 TCP. With that many bytes left, the fixed header fields read below lie inside the
        // buffer.
        if (b.size() - at < 82) {
            c.error = "cut record";
            return c;
        }
        const unsigned char* r = &b[at];
        Frame f{};
        // The time is stored as two little-endian halves with the high half first, so it cannot be
        // read as one little-endian 64-bit number.
        f.time = static_cast<uint64_t>(Le32(r + 4)) << 32 | Le32(r);
        f.frameLength = Le16(r + 8);
        f.capturedLength = Le16(r + 10);
        const unsigned char* eth = r + 28;
        const unsigned char* ip = eth + 14;
        const unsigned char* tcp = ip + 20;
        // This wraps round when fewer than 54 bytes were captured. The next condition tests for
        // that first, and the wrapped value is never used as a length.
        size_t dataLength = f.capturedLength - 54;
        // Accepts just the shape that the fixed offsets suit: IPv4, a 20-byte IP header (0x45),
        // protocol 6 for TCP and a TCP header of five 32-bit words. The IP total length must equal
        // the data plus 40, and the whole record must be inside the file before its data is
        // copied.
        if (f.capturedLength < 54 || b.size() - at < 28 + f.capturedLength || be16(eth + 12) != 0x0800 ||
            ip[0] != 0x45 || ip[9] != 6 || be16(ip + 2) != dataLength + 40 || be16(tcp + 12) >> 12 != 5) {
            c.error = "bad frame at " + std::to_string(at);
            return c;
        }
        f.ipSumGood = internetSum(std::vector<unsigned char>(ip, ip + 20)) == 0;
        f.source = be32(ip + 12);
        f.destination = be32(ip + 16);
        f.sourcePort = static_cast<uint16_t>(be16(tcp));
        f.destinationPort = static_cast<uint16_t>(be16(tcp + 2));
        f.sequence = be32(tcp + 4);
        f.acknowledgement = be32(tcp + 8);
        f.flags = tcp[13];
        f.data.assign(tcp + 20, tcp + 20 + dataLength);
        // The TCP checksum also covers a pseudo header: both IP addresses, a zero, the protocol
        // and the TCP length. For 3000 data bytes the length is 3020, stored as 0x0B 0xCC.
        std::vector<unsigned char> pseudo(ip + 12, ip + 20);
        pseudo.insert(pseudo.end(), {0, 6, static_cast<unsigned char>((dataLength + 20) >> 8),
                                     static_cast<unsigned char>(dataLength + 20)});
        pseudo.insert(pseudo.end(), tcp, tcp + 20 + dataLength);
        f.tcpSumGood = internetSum(pseudo) == 0;
        c.frames.push_back(std::move(f));
        at += 28 + f.capturedLength;
    }
    return c;
}

// The bytes one port sent, in order.
std::vector<unsigned char> streamFrom(const CaptureFile& c, uint16_t port) {
    // Frames without data add nothing, so the opening and closing frames leave no trace.
    // Directions are told apart by source port alone, so the two ends must use different ports.
    std::vector<unsigned char> s;
    for (const Frame& f : c.frames)
        if (f.sourcePort == port) s.insert(s.end(), f.data.begin(), f.data.end());
    return s;
}

// The PDU types of a byte stream that must hold whole PDUs only.
std::vector<int> pduTypes(const std::vector<unsigned char>& s) {
    // A PDU starts with its type, a reserved byte and a four-byte big-endian length that does not
    // count those six bytes. The stream 4 0 0 0 0 2 x y gives {4}.
    std::vector<int> types;
    size_t at = 0;
    while (at + 6 <= s.size()) {
        types.push_back(s[at]);
        at += 6 + be32(&s[at + 2]);
    }
    // A PDU cut short puts the position past the end, and a tail under six bytes leaves it before
    // the end. Both add -1, which no expected list contains.
    if (at != s.size()) types.push_back(-1);
    return types;
}

std::vector<fs::path> captureFiles(const fs::path& root) {
    std::vector<fs::path> found;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".cap") found.push_back(e.path());
    // Directory iteration has no defined order, and the tests compare against a list in name
    // order.
    std::sort(found.begin(), found.end());
    return found;
}

// The library takes its configuration from a plain function without arguments, so a test's
// settings have to travel through these variables.
inline int32_t g_captureOn = 0;
inline int32_t g_captureFiles = 1;
inline long g_captureSize = -1;

// Starts from the common network test settings and overrides just the three capture values, read
// at the time of the call.
DkConfigRecord* captureConfiguration() {
    DkConfigRecord* r = netConfiguration();
    r->NETWORK_CAPTURE = g_captureOn;
    r->NUMBER_OF_CAP_FILES = g_captureFiles;
    r->CAPTURE_FILE_SIZE = g_captureSize;
    return r;
}

class CaptureTest : public NetTest {
protected:
    void SetUp() override {
        // The settings outlive a test, so they go back to capture off, one file and size -1 before
        // each one.
        NetTest::SetUp();
        g_captureOn = 0;
        g_captureFiles = 1;
        g_captureSize = -1;
    }
    void startWith(int32_t on, int32_t files = 1, long size = -1) {
        // The variables must be set before initialization, which is handed captureConfiguration. A
        // failed ASSERT in this helper leaves the helper alone; the calling test goes on.
        g_captureOn = on;
        g_captureFiles = files;
        g_captureSize = size;
        ASSERT_EQ(DK_Library_Initialization(captureConfiguration, DicoraBuiltinDictionary, nullptr),
                  DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Register_Application(&server_, "ARCHIVE"), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Register_Application(&client_, "MODALITY"), DK_NORMAL_COMPLETION);
        int listen = -1;
        ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    }
    // Our requestor to our acceptor: a PDV each way, then the requestor releases.
    void converse(const std::vector<unsigned char>& toAcceptor, const std::vector<unsigned char>& toRequestor) {
        int requestor = 0, acceptor = 0, app = 0;
        // Opening blocks until the acceptor has answered, so it runs on its own thread while this
        // one waits for the association and accepts it. The get() below joins it before the
        // requestor's id is used.
        auto opened = std::async(std::launch::async, [&] {
            int port = g_port;
            return DK_Open_Association(client_, &requestor, "ARCHIVE", &port, "127.0.0.1", "CT_List");
        });
        ASSERT_EQ(DK_Wait_For_Association("Storage_List", 10, &app, &acceptor), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Accept_Association(acceptor), DK_NORMAL_COMPLETION);
        ASSERT_EQ(opened.get(), DK_NORMAL_COMPLETION);
        DK_STATUS status;
        auto send = [&](int id, const std::vector<unsigned char>& bytes) {
            DKI_Association* a = DKI_ClaimAssociation(id, "test", &status);
            ASSERT_TRUE(a);
            // DKI_SendPdv gets a buffer with 12 free bytes ahead of the payload, and a length that
            // leaves those 12 out.
            std::vector<unsigned char> buffer(12 + bytes.size());
            std::copy(bytes.begin(), bytes.end(), buffer.begin() + 12);
            ASSERT_EQ(DKI_SendPdv(a, 1, true, true, buffer.data(), static_cast<uint32_t>(bytes.size())),
                      DK_NORMAL_COMPLETION);
            DKI_EndClaim(id, DK_NORMAL_COMPLETION);
        };
        auto receive = [&](int id, const std::vector<unsigned char>& expected) {
            DKI_Association* a = DKI_ClaimAssociation(id, "test", &status);
            ASSERT_TRUE(a);
            DUL_PDV* pdvs = nullptr;
            int count = 0;
            ASSERT_EQ(DKI_ReadPdvs(a, 5, true, &pdvs, &count), DK_NORMAL_COMPLETION);
            ASSERT_EQ(count, 1);
            // The bytes are compared while the association is still claimed.
            EXPECT_EQ(std::vector<unsigned char>(pdvs[0].value, pdvs[0].value + pdvs[0].length), expected);
            DKI_EndClaim(id, DK_NORMAL_COMPLETION);
        };
        send(requestor, toAcceptor);
        receive(acceptor, toAcceptor);
        send(acceptor, toRequestor);
        receive(requestor, toRequestor);
        // Closing waits for the peer's release reply, so it needs a thread of its own. The
        // acceptor's read below meets the release request and reports the association as closed;
        // no separate call to send the reply is made here.
        std::thread closer([&] { EXPECT_EQ(DK_Close_Association(&requestor), DK_NORMAL_COMPLETION); });
        DKI_Association* a = DKI_ClaimAssociation(acceptor, "test", &status);
        ASSERT_TRUE(a);
        DUL_PDV* pdvs = nullptr;
        int count = 0;
        EXPECT_EQ(DKI_ReadPdvs(a, 5, true, &pdvs, &count), DK_ASSOCIATION_CLOSED);
        closer.join();
    }
    // The built-in writer's "./dicora.cap" ends up in this directory, not in the process's working
    // directory.
    fs::path logDir() const { return dir() / "log"; }
    int server_ = -1, client_ = -1;
};

// Repeatable bytes, each 7 more than the one before, modulo 256: pattern(3, 1) is 1, 8, 15. The
// seed makes the two directions of a conversation differ.
std::vector<unsigned char> pattern(size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + seed);
    return v;
}

TEST_F(CaptureTest, LoopbackAssociationIsRecordedFrameByFrame) {
    // two numbered files under a size limit: the requestor's and the acceptor's connection apart
    startWith(1, 2, 100);
    auto toAcceptor = pattern(3000, 1), toRequestor = pattern(40, 9);
    converse(toAcceptor, toRequestor);
    // Both ends live in this process, so one association is captured twice. This also guarantees
    // two files, which the indexing of upstreams and downstreams below needs.
    ASSERT_EQ(captureFiles(dir()), (std::vector<fs::path>{logDir() / "dicora001.cap", logDir() / "dicora002.cap"}));

    std::vector<std::vector<unsigned char>> upstreams, downstreams;
    for (const fs::path& path : captureFiles(dir())) {
        SCOPED_TRACE(path.string());
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        CaptureFile c = readCapture(path);
        ASSERT_EQ(c.error, "");
        // The header's count has to agree with the records really found by walking the file, and
        // its end offset with the file's size.
        EXPECT_EQ(c.count, c.frames.size());
        EXPECT_EQ(c.lineSpeed, 10000000u);
        EXPECT_EQ(c.start, 128u);
        EXPECT_EQ(c.end, fs::file_size(path));
        ASSERT_GE(c.frames.size(), 9u);
        // both views name the requestor as the side that opened the connection
        uint16_t requestorPort = c.frames[0].sourcePort;
        EXPECT_NE(requestorPort, g_port);
        EXPECT_EQ(c.frames[0].destinationPort, g_port);
        // Collects the flags of the frames without data. They must read SYN, SYN+ACK, ACK for the
        // opening, then FIN+ACK and ACK from each side for the close. Data frames carry PSH+ACK,
        // 0x18.
        std::vector<uint8_t> flags;
        for (const Frame& f : c.frames) {
            EXPECT_TRUE(f.ipSumGood && f.tcpSumGood);
            EXPECT_EQ(f.frameLength, f.capturedLength);
            EXPECT_EQ(f.source, 0x7F000001u);
            EXPECT_EQ(f.destination, 0x7F000001u);
            EXPECT_TRUE((f.sourcePort == requestorPort && f.destinationPort == g_port) ||
                        (f.sourcePort == g_port && f.destinationPort == requestorPort));
            if (f.data.empty()) flags.push_back(f.flags);
            else EXPECT_EQ(f.flags, 0x18);
        }
        EXPECT_EQ(flags, (std::vector<uint8_t>{0x02, 0x12, 0x10, 0x11, 0x10, 0x11, 0x10}));
        // each side's sequence numbers run on with its bytes, and the other side acknowledges them
        std::map<uint16_t, uint32_t> next;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const Frame& f = c.frames[i];
            uint16_t other = f.sourcePort == requestorPort ? g_port : requestorPort;
            if (f.flags & 0x02) next[f.sourcePort] = f.sequence;
            EXPECT_EQ(f.sequence, next[f.sourcePort]) << "frame " << i;
            if (f.flags & 0x10) {
                EXPECT_EQ(f.acknowledgement, next[other]) << "frame " << i;
            }
            // SYN and FIN each use up one sequence number, as a data byte does. A SYN at s is
            // followed by s + 1, and 100 data bytes sent there move the next frame to s + 101.
            next[f.sourcePort] += static_cast<uint32_t>(f.data.size()) + ((f.flags & 0x03) ? 1 : 0);
        }
        // Times must rise strictly over both directions together; equal stamps fail.
        for (size_t i = 1; i < c.frames.size(); ++i) EXPECT_GT(c.frames[i].time, c.frames[i - 1].time);
        upstreams.push_back(streamFrom(c, requestorPort));
        downstreams.push_back(streamFrom(c, static_cast<uint16_t>(g_port)));
    }
    // what one side sent is what the other received, byte for byte, in whole PDUs
    EXPECT_EQ(upstreams[0], upstreams[1]);
    EXPECT_EQ(downstreams[0], downstreams[1]);
    // Requestor: association request, data, release request. Acceptor: association accept, data,
    // release reply. The single 4 shows that the 3000 bytes went out in one PDU.
    EXPECT_EQ(pduTypes(upstreams[0]), (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(pduTypes(downstreams[0]), (std::vector<int>{2, 4, 6}));
    // The pattern is searched for within the stream because PDU headers surround it.
    auto holds = [](const std::vector<unsigned char>& s, const std::vector<unsigned char>& part) {
        return std::search(s.begin(), s.end(), part.begin(), part.end()) != s.end();
    };
    EXPECT_TRUE(holds(upstreams[0], toAcceptor));
    EXPECT_TRUE(holds(downstreams[0], toRequestor));

    // The checks with the test's own reader have run by now, so a missing tshark skips the second
    // opinion and nothing else.
    if (!haveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
    for (const fs::path& path : captureFiles(dir())) {
        // The listening port is a test port, so tshark must be told to decode it as DICOM.
        // Checksum validation is switched on explicitly because the status fields are compared
        // below.
        std::string out = korvia::test::ToolOutput("tshark -r '" + path.string() + "' -o tcp.check_checksum:TRUE -o ip.check_checksum:TRUE"
                              " -d tcp.port==" + std::to_string(g_port) + ",dicom"
                              " -T fields -e tcp.len -e tcp.checksum.status -e ip.checksum.status -e dicom.pdu.type"
                              " 2>/dev/null");
        CaptureFile c = readCapture(path);
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(out.substr(at, nl - at));
        ASSERT_EQ(lines.size(), c.frames.size()) << out;
        std::string types;
        for (size_t i = 0; i < lines.size(); ++i) {
            // A status of 1 means a good checksum. A frame with 40 data bytes must start with 40,
            // a tab, 1, a tab and 1.
            std::string expected = std::to_string(c.frames[i].data.size()) + "\t1\t1";
            EXPECT_EQ(lines[i].substr(0, expected.size()), expected) << "frame " << i << ": " << lines[i];
            // The std::min keeps substr from throwing when a line is shorter than expected. What
            // remains starts with a tab, so more than one character means that a PDU type follows.
            std::string rest = lines[i].substr(std::min(lines[i].size(), expected.size()));
            if (rest.size() > 1) types += rest.substr(1) + " ";
        }
        EXPECT_EQ(types, "0x01 0x02 0x04 0x04 0x05 0x06 ") << out;
    }
}

TEST_F(CaptureTest, CaptureIsOffByDefaultAndCreatesNothing) {
    // Checks the default value itself and then, through a whole association, that this value
    // leaves no file behind.
    DkConfigRecord defaults{};
    DKI_SetConfigDefaults(&defaults);
    EXPECT_EQ(defaults.NETWORK_CAPTURE, 0);
    startWith(defaults.NETWORK_CAPTURE);
    converse(pattern(100, 3), pattern(10, 4));
    EXPECT_TRUE(captureFiles(dir()).empty());
    EXPECT_FALSE(fs::exists(logDir() / "dicora.cap"));
}

// A caller's record that keeps what it is given.
struct Recorder {
    // Made by the openConnection hook and deleted by the test. The freeConnection hook leaves it
    // alive so that its counts can still be read after the library has let go of it.
    struct Context {
        sockaddr_in opening, other;
        int opened = 0, closed = 0;
        std::map<uint16_t, std::vector<unsigned char>> sent; // by the sender's port
    };
    std::mutex lock; // both ends of a loopback association call in, each from its own thread
    std::vector<Context*> contexts;
    int initialized = 0, stopped = 0, freed = 0;
    bool failData = false;
    std::string fileName;
    long fileSize = 0;
};

Recorder* recorder(void* user) { return static_cast<Recorder*>(user); }
// Copies the bytes out instead of casting the pointer. The address must be IPv4, or at least as
// long as sockaddr_in.
sockaddr_in in4(const sockaddr* a) {
    sockaddr_in s;
    std::memcpy(&s, a, sizeof s);
    return s;
}

// The hooks are lambdas without captures, as plain function pointers require, so they reach the
// Recorder through userData alone. The Recorder must therefore outlive its use by the library.
DK_CaptureCallbacks recorderRecord(Recorder* r) {
    DK_CaptureCallbacks cb{};
    cb.userData = r;
    cb.initialize = [](void* u, long size, const char* name, int, int) {
        recorder(u)->initialized++;
        recorder(u)->fileName = name;
        recorder(u)->fileSize = size;
        return 0;
    };
    cb.shutdown = [](void* u) { recorder(u)->stopped++; };
    cb.openConnection = [](void* u, const sockaddr* opening, const sockaddr* other) -> void* {
        auto* c = new Recorder::Context{in4(opening), in4(other)};
        std::lock_guard hold(recorder(u)->lock);
        recorder(u)->contexts.push_back(c);
        return c;
    };
    cb.freeConnection = [](void* u, void* c) {
        std::lock_guard hold(recorder(u)->lock);
        recorder(u)->freed++;
        // Adding 100 keeps both counts in one number: 101 means opened once and freed once, while
        // a second free would give 201.
        static_cast<Recorder::Context*>(c)->opened += 100; // marks it freed
    };
    cb.connectionOpened = [](void*, void* c, const sockaddr*, const sockaddr*) {
        static_cast<Recorder::Context*>(c)->opened++;
        return 0;
    };
    cb.connectionClosed = [](void*, void* c, const sockaddr*, const sockaddr*) {
        static_cast<Recorder::Context*>(c)->closed++;
        return 0;
    };
    cb.data = [](void* u, void* c, const sockaddr* sender, const sockaddr*, const unsigned char* bytes, long n) {
        auto& to = static_cast<Recorder::Context*>(c)->sent[ntohs(in4(sender).sin_port)];
        // The bytes are kept even when the hook then reports failure, which lets a test see how
        // many blocks arrived before capture stopped.
        to.insert(to.end(), bytes, bytes + n);
        return recorder(u)->failData ? 1 : 0;
    };
    return cb;
}

TEST_F(CaptureTest, RegisteredRecordReplacesTheBuiltInWriter) {
    Recorder r;
    DK_CaptureCallbacks cb = recorderRecord(&r);
    // Registering is refused before the library is initialized, and below also when a required
    // hook is null. Neither attempt may reach the Recorder, hence the count of exactly 1 after the
    // good one.
    EXPECT_EQ(DK_Register_Network_Capture_Callbacks(&cb), DK_LIBRARY_NOT_INITIALIZED);
    startWith(1);
    DK_CaptureCallbacks incomplete = cb;
    incomplete.shutdown = nullptr;
    EXPECT_EQ(DK_Register_Network_Capture_Callbacks(&incomplete), DK_NULL_POINTER_PARM);
    ASSERT_EQ(DK_Register_Network_Capture_Callbacks(&cb), DK_NORMAL_COMPLETION);
    // Capture is already on, so registering calls the initialize hook at once, with the current
    // file name and size.
    EXPECT_EQ(r.initialized, 1);
    EXPECT_EQ(r.fileName, "./dicora.cap");
    EXPECT_EQ(r.fileSize, -1);

    auto toAcceptor = pattern(500, 5), toRequestor = pattern(20, 6);
    converse(toAcceptor, toRequestor);
    EXPECT_TRUE(captureFiles(dir()).empty()); // the built-in writer saw nothing
    ASSERT_EQ(r.contexts.size(), 2u);
    EXPECT_EQ(r.freed, 2);
    for (Recorder::Context* c : r.contexts) {
        EXPECT_EQ(c->opened, 101);
        EXPECT_EQ(c->closed, 1);
        EXPECT_EQ(c->opening.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(ntohs(c->other.sin_port), g_port); // the requestor opened both views
    }
    uint16_t requestorPort = ntohs(r.contexts[0]->opening.sin_port);
    EXPECT_EQ(ntohs(r.contexts[1]->opening.sin_port), requestorPort);
    // Both ends must report the same bytes under the same sender's port, whether they sent or
    // received them. The two entries are the requestor's port and the listening port.
    EXPECT_EQ(r.contexts[0]->sent, r.contexts[1]->sent);
    EXPECT_EQ(r.contexts[0]->sent.size(), 2u);

    // settings changes reach the record; switching capture off stops it
    EXPECT_EQ(DK_Set_Int_Config_Value(NUMBER_OF_CAP_FILES, 3), DK_NORMAL_COMPLETION);
    // A changed setting calls initialize again without a shutdown in between; the stop count
    // reaches 1 only after the next change.
    EXPECT_EQ(r.initialized, 2);
    EXPECT_EQ(DK_Set_Bool_Config_Value(NETWORK_CAPTURE, 0), DK_NORMAL_COMPLETION);
    EXPECT_EQ(r.stopped, 1);
    // The contexts are deleted last, once capture is off and no hook can be handed one of them.
    for (Recorder::Context* c : r.contexts) delete c;
}

TEST_F(CaptureTest, FailingHookSwitchesCaptureOff) {
    Recorder r;
    r.failData = true;
    DK_CaptureCallbacks cb = recorderRecord(&r);
    startWith(1);
    ASSERT_EQ(DK_Register_Network_Capture_Callbacks(&cb), DK_NORMAL_COMPLETION);
    converse(pattern(10, 1), pattern(10, 2)); // the DICOM side is not disturbed
    // Starts at 1 so that the 0 checked below has to come from the library.
    int on = 1;
    ASSERT_EQ(DK_Get_Bool_Config_Value(NETWORK_CAPTURE, &on), DK_NORMAL_COMPLETION);
    EXPECT_EQ(on, 0);
    // A failing data hook must not cost the contexts their release: each one opened is still
    // freed.
    EXPECT_EQ(r.freed, static_cast<int>(r.contexts.size()));
    size_t blocks = 0;
    for (Recorder::Context* c : r.contexts) {
        for (auto& [port, bytes] : c->sent) blocks += bytes.empty() ? 0 : 1;
        delete c;
    }
    // Nothing after the first failure: each connection's hook may already have been running when the
    // other one failed, so at most one block per connection.
    EXPECT_GE(blocks, 1u);
    EXPECT_LE(blocks, r.contexts.size());
}

// The writer called directly with made-up connections.
class CaptureWriterTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        // Capture is off in the library, so the calls made by the tests are what drives the
        // writer.
        startWith(0);
    }
    void TearDown() override {
        // Contexts are released before the writer is shut down, and both before the library itself
        // goes. A test that frees contexts itself must clear the list, or they would be freed
        // twice here.
        for (void* c : contexts_) DKI_CAP_freeConnection(nullptr, c);
        DKI_CAP_shutdown(nullptr);
        CaptureTest::TearDown();
    }
    // Takes address and port in host order and stores them in network order.
    static sockaddr_in endpoint(uint32_t address, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(port);
        return a;
    }
    void* open(uint16_t port) {
        // Stands for a requestor at the given port calling port 104. Reporting the connection as
        // opened writes the three handshake records that the tests count from.
        sockaddr_in a = endpoint(0x0A000001, port), b = endpoint(0x0A000002, 104);
        void* c = DKI_CAP_openConnection(nullptr, sa(a), sa(b));
        contexts_.push_back(c);
        EXPECT_EQ(DKI_CAP_connectionOpened(nullptr, c, sa(a), sa(b)), 0);
        return c;
    }
    // The result points into the argument, so pass a named variable that lives through the call.
    static const sockaddr* sa(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }
    std::vector<void*> contexts_;
};

TEST_F(CaptureWriterTest, FileSizeValuesGiveTheirLimits) {
    // Values count in units of 1024 bytes: 100 gives 102400. By that rule 10 would give 10240, but
    // the limit comes out as 32768. Both -1 and 0 give 0.
    for (auto [value, limit] : std::vector<std::pair<long, long>>{{10, 32768}, {100, 102400}, {-1, 0}, {0, 0}}) {
        DKI_CAP_initialization(nullptr, value, "./dicora.cap", 3, 1);
        EXPECT_EQ(DKI_CAP_fileSizeLimit(), limit) << value;
    }
    EXPECT_EQ(DKI_CAP_initialization(nullptr, 100, nullptr, 3, 1), 1);
    EXPECT_NE(log().find("NULL pointer error"), std::string::npos);
}

TEST_F(CaptureWriterTest, LongBlocksAreCutAndTheCountFollowsEveryRecord) {
    DKI_CAP_initialization(nullptr, -1, "./dicora.cap", 1, 1);
    void* c = open(5000);
    fs::path file = logDir() / "dicora.cap";
    // The count in the header is already right while the connection is still open, so a capture
    // can be read at any point between calls.
    EXPECT_EQ(readCapture(file).count, 3u);
    sockaddr_in from = endpoint(0x0A000001, 5000), to = endpoint(0x0A000002, 104);
    auto block = pattern(70000, 2);
    ASSERT_EQ(DKI_CAP_dataSent(nullptr, c, sa(from), sa(to), block.data(), 70000), 0);
    CaptureFile got = readCapture(file);
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(got.count, 6u);
    ASSERT_EQ(got.frames.size(), 6u);
    std::vector<size_t> sizes;
    for (size_t i = 3; i < 6; ++i) sizes.push_back(got.frames[i].data.size());
    // 70000 bytes become 32000 + 32000 + 6000, three records on top of the handshake's three.
    EXPECT_EQ(sizes, (std::vector<size_t>{32000, 32000, 6000}));
    EXPECT_EQ(streamFrom(got, 5000), block);
    EXPECT_EQ(DKI_CAP_dataSent(nullptr, c, sa(to), sa(from), block.data(), 0), 0); // nothing to write
    ASSERT_EQ(DKI_CAP_dataSent(nullptr, c, sa(to), sa(from), block.data(), 3), 0);
    ASSERT_EQ(DKI_CAP_connectionClosed(nullptr, c, sa(from), sa(to)), 0);
    got = readCapture(file);
    // 6 records so far, none for the empty block, 1 for the three bytes and 4 for the close make
    // 11.
    EXPECT_EQ(got.count, 11u);
    EXPECT_EQ(got.frames.size(), 11u);
    EXPECT_EQ(got.frames[6].sourcePort, 104); // the reply goes the other way
    EXPECT_EQ(got.frames[6].source, 0x0A000002u);
    // records of one second one microsecond apart
    int oneApart = 0;
    for (size_t i = 1; i < got.frames.size(); ++i) {
        EXPECT_GT(got.frames[i].time, got.frames[i - 1].time);
        oneApart += got.frames[i].time - got.frames[i - 1].time == 1;
    }
    // Eleven records have ten gaps. Asking for five leaves room for steps that are longer than one
    // microsecond.
    EXPECT_GE(oneApart, 5);
    // a second connection goes on in the same file
    open(5001);
    // The second handshake adds three records to the 11, and the first connection's records stay.
    EXPECT_EQ(readCapture(file).count, 14u);
    // a negative length is refused and ends the connection's capture
    EXPECT_EQ(DKI_CAP_dataSent(nullptr, c, sa(to), sa(from), block.data(), -5), 1);
    EXPECT_NE(log().find("Invalid data length parm: -5"), std::string::npos);
    // IPv6 connections are passed over
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    void* v6 = DKI_CAP_openConnection(nullptr, reinterpret_cast<sockaddr*>(&six), reinterpret_cast<sockaddr*>(&six));
    contexts_.push_back(v6);
    EXPECT_EQ(DKI_CAP_connectionOpened(nullptr, v6, nullptr, nullptr), 0);
    // This call and the next differ in the context alone, yet one succeeds and the other fails.
    // Opening an IPv6 connection must therefore return a context that is not null, though nothing
    // is recorded for it.
    EXPECT_EQ(DKI_CAP_dataSent(nullptr, v6, nullptr, nullptr, block.data(), 10), 0);
    EXPECT_EQ(DKI_CAP_dataSent(nullptr, nullptr, nullptr, nullptr, block.data(), 10), 1);
    // Still 14: neither the refused length nor the IPv6 calls wrote a record.
    EXPECT_EQ(readCapture(file).count, 14u);
}

TEST_F(CaptureWriterTest, NumberedFilesStopOrWrapAtTheirCount) {
    for (int rewrite : {0, 1}) {
        SCOPED_TRACE(rewrite);
        fs::remove_all(logDir());
        // Each round shuts the writer down first so that numbering starts again at 001 in the
        // emptied directory.
        DKI_CAP_shutdown(nullptr);
        DKI_CAP_initialization(nullptr, 100, "./dicora.cap", 3, rewrite);
        // Four connections for three files. Without rewriting, the fourth gets no file; with it,
        // the fourth takes over 001.
        for (uint16_t port : {6001, 6002, 6003, 6004}) open(port);
        EXPECT_EQ(captureFiles(dir()), (std::vector<fs::path>{logDir() / "dicora001.cap", logDir() / "dicora002.cap",
                                                              logDir() / "dicora003.cap"}));
        CaptureFile first = readCapture(logDir() / "dicora001.cap");
        // Three frames, not six: a file that is used again starts afresh and does not keep the
        // connection it held before.
        ASSERT_EQ(first.frames.size(), 3u);
        EXPECT_EQ(first.frames[0].sourcePort, rewrite ? 6004 : 6001);
        // the uncaptured connection still answers its hooks with success
        sockaddr_in a = endpoint(0x0A000001, 6004), b = endpoint(0x0A000002, 104);
        unsigned char byte = 1;
        EXPECT_EQ(DKI_CAP_dataSent(nullptr, contexts_.back(), sa(a), sa(b), &byte, 1), 0);
        // Freed here because the next round starts a new capture; clearing the list keeps TearDown
        // from freeing them again.
        for (void* c : contexts_) DKI_CAP_freeConnection(nullptr, c);
        contexts_.clear();
    }
}

TEST_F(CaptureWriterTest, SizeLimitDropsLaterRecords) {
    DKI_CAP_initialization(nullptr, 10, "./dicora.cap", 2, 1);
    void* c = open(7000);
    sockaddr_in a = endpoint(0x0A000001, 7000), b = endpoint(0x0A000002, 104);
    auto block = pattern(10000, 1);
    // Blocks past the limit still return 0: dropping a record is not a failure.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(DKI_CAP_dataSent(nullptr, c, sa(a), sa(b), block.data(), 10000), 0);
    CaptureFile got = readCapture(logDir() / "dicora001.cap");
    // The header and handshake take 128 + 3 * 82 = 374 bytes, and each block 10082. Three blocks
    // reach 30620, still under 32768, so the fourth is written whole and ends at 40702. The last
    // two find the limit passed.
    EXPECT_EQ(got.frames.size(), 3u + 4u); // 4 blocks bring it past 32768 bytes; the rest is dropped
    EXPECT_EQ(got.count, got.frames.size());
}

TEST_F(CaptureWriterTest, ExistingLinkIsReplacedNotFollowed) {
    fs::create_directories(logDir());
    writeFile(dir() / "target", "keep");
    fs::create_symlink(dir() / "target", logDir() / "dicora.cap");
    DKI_CAP_initialization(nullptr, -1, "./dicora.cap", 1, 1);
    open(8000);
    EXPECT_EQ(readFile(dir() / "target"), "keep");
    // symlink_status looks at the link itself; a plain status would follow it and call the target
    // a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(logDir() / "dicora.cap")));
    EXPECT_EQ(readCapture(logDir() / "dicora.cap").frames.size(), 3u);
    // an absolute name is taken as it stands
    fs::path elsewhere = dir() / "elsewhere.cap";
    DKI_CAP_initialization(nullptr, -1, elsewhere.c_str(), 1, 1);
    open(8001);
    EXPECT_EQ(readCapture(elsewhere).frames.size(), 3u);
}

} // namespace
} // namespace dicora::test
