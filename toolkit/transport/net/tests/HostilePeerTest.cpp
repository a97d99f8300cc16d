// Peers a PACS administrator meets: a small raw-socket peer on loopback sends what dcmtk never
// would (tiny maximum lengths, silence, half requests, odd titles, repeated context IDs, unknown
// items, stalls), and after each case a normal storescu must still be served.
#include "DkTags.h"
#include "NetFixture.h"
#include "PlainResponse.h"
#include "WireCodes.h"

#include "dicora/dk_codecs.h"

#include <algorithm>
#include <future>

namespace dicora::test {
namespace {

constexpr const char* kCtClass = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char* kImplicitLE = "1.2.840.10008.1.2";

struct Context {
    uint8_t id;
    std::string abstractSyntax;
    std::vector<std::string> syntaxes;
};

struct Request {
    std::string called = "ARCHIVE";
    std::string calling = "MODALITY";
    uint32_t maxLength = 16384;
    std::vector<Context> contexts = {{1, kCtClass, {kExplicitLE}}};
    std::vector<unsigned char> extraItems; // raw items after the presentation contexts
};

void put16(std::vector<unsigned char>& b, uint16_t v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}
void put32(std::vector<unsigned char>& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}
void item(std::vector<unsigned char>& b, uint8_t type, const std::vector<unsigned char>& body) {
    b.push_back(type);
    b.push_back(0);
    put16(b, static_cast<uint16_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
}
std::vector<unsigned char> text(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<unsigned char> requestBytes(const Request& r) {
    std::vector<unsigned char> b = {1, 0, 0, 0, 0, 0};
    put16(b, 1);
    put16(b, 0);
    for (const std::string* title : {&r.called, &r.calling}) {
        std::string t = *title;
        t.resize(16, ' ');
        b.insert(b.end(), t.begin(), t.end());
    }
    b.insert(b.end(), 32, 0);
    item(b, 0x10, text("1.2.840.10008.3.1.1.1"));
    for (const Context& c : r.contexts) {
        std::vector<unsigned char> body = {c.id, 0, 0, 0};
        item(body, 0x30, text(c.abstractSyntax));
        for (const std::string& s : c.syntaxes) item(body, 0x40, text(s));
        item(b, 0x20, body);
    }
    b.insert(b.end(), r.extraItems.begin(), r.extraItems.end());
    std::vector<unsigned char> user;
    std::vector<unsigned char> max;
    put32(max, r.maxLength);
    item(user, 0x51, max);
    item(user, 0x52, text("1.2.826.0.1.3680043.9.7777.99"));
    item(b, 0x50, user);
    uint32_t n = static_cast<uint32_t>(b.size() - 6);
    for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<unsigned char>(n >> (24 - 8 * i));
    return b;
}

bool sendAll(int s, const std::vector<unsigned char>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = send(s, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// One PDU from the peer's side: type and body; type 0 when nothing came in `seconds`.
struct Pdu {
    uint8_t type = 0;
    std::vector<unsigned char> body;
};
Pdu readPdu(int s, int seconds) {
    Pdu p;
    auto readExactly = [&](unsigned char* to, size_t n) {
        size_t got = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (got < n) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd f{s, POLLIN, 0};
            if (left <= 0 || poll(&f, 1, left) <= 0) return false;
            ssize_t r = recv(s, to + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    };
    unsigned char head[6];
    if (!readExactly(head, 6)) return p;
    uint32_t n = DKI_be32(head + 2);
    p.body.resize(n);
    if (n && !readExactly(p.body.data(), n)) return p;
    p.type = head[0];
    return p;
}

// One PDV in one P-DATA-TF PDU.
std::vector<unsigned char> pdata(uint8_t context, bool command, bool last, const std::vector<unsigned char>& value) {
    std::vector<unsigned char> b = {4, 0};
    put32(b, static_cast<uint32_t>(value.size() + 6));
    put32(b, static_cast<uint32_t>(value.size() + 2));
    b.push_back(context);
    b.push_back(static_cast<unsigned char>((command ? 1 : 0) | (last ? 2 : 0)));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// Implicit little endian elements.
void element(std::vector<unsigned char>& b, uint32_t tag, const std::vector<unsigned char>& value) {
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    le32(((tag & 0xFFFF) << 16) | (tag >> 16));
    le32(static_cast<uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}
std::vector<unsigned char> us(uint16_t v) { return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}; }
std::vector<unsigned char> uid(const char* t) {
    std::vector<unsigned char> v(t, t + std::strlen(t));
    if (v.size() & 1) v.push_back(0);
    return v;
}

std::vector<unsigned char> storeCommand(uint16_t messageId) {
    std::vector<unsigned char> body;
    element(body, 0x00000002, uid(kCtClass));
    element(body, 0x00000100, us(0x0001));
    element(body, 0x00000110, us(messageId));
    element(body, 0x00000700, us(0));
    element(body, 0x00000800, us(0x0000));
    element(body, 0x00001000, uid("1.2.826.0.1.3680043.9.7777.42"));
    std::vector<unsigned char> out;
    element(out, 0x00000000, {static_cast<unsigned char>(body.size()), static_cast<unsigned char>(body.size() >> 8), 0, 0});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A small data set in explicit little endian.
std::vector<unsigned char> storeDataSet() {
    std::vector<unsigned char> b;
    auto el = [&](uint16_t g, uint16_t e, const char* vr, const std::string& v) {
        b.push_back(static_cast<unsigned char>(g)), b.push_back(static_cast<unsigned char>(g >> 8));
        b.push_back(static_cast<unsigned char>(e)), b.push_back(static_cast<unsigned char>(e >> 8));
        b.push_back(static_cast<unsigned char>(vr[0])), b.push_back(static_cast<unsigned char>(vr[1]));
        std::string value = v;
        if (value.size() & 1) value.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
        b.push_back(static_cast<unsigned char>(value.size())), b.push_back(static_cast<unsigned char>(value.size() >> 8));
        b.insert(b.end(), value.begin(), value.end());
    };
    el(0x0008, 0x0016, "UI", kCtClass);
    el(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.9.7777.42");
    el(0x0008, 0x0060, "CS", "CT");
    el(0x0010, 0x0010, "PN", "Hostile^Peer");
    el(0x0010, 0x0020, "LO", "HP-1");
    return b;
}

class HostilePeerTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        for (const char* tool : {"storescu", "dump2dcm"})
            if (!haveProgram(tool)) GTEST_SKIP() << "dcmtk is not installed";
    }
    void start(int artim = 2, int inactivity = 15) {
        s_artim = artim;
        s_inactivity = inactivity;
        ASSERT_EQ(DK_Library_Initialization(configure, DicoraBuiltinDictionary, nullptr), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Register_Application(&app_, "ARCHIVE"), DK_NORMAL_COMPLETION);
        int listen = -1;
        ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    }
    static DkConfigRecord* configure() {
        DkConfigRecord* r = netConfiguration();
        r->ARTIM_TIMEOUT = s_artim;
        r->INACTIVITY_TIMEOUT = s_inactivity;
        r->PDU_MAXIMUM_LENGTH = 16384;
        r->AUTO_ECHO_SUPPORT = 1;
        r->MSG_INFO_FILE = DICORA_MSG_FILE;
        r->logDestination[5] = DK_LOG_DEST_FILE; // T3: association dumps
        return r;
    }
    // The file storescu sends.
    std::string storeFile() {
        const auto file = dir() / "normal.dcm";
        if (std::filesystem::exists(file)) return file.string();
        writeFile(dir() / "normal.txt",
                  "(0002,0002) UI =CTImageStorage\n(0002,0003) UI [1.2.826.0.1.3680043.9.7777.8]\n"
                  "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =CTImageStorage\n"
                  "(0008,0018) UI [1.2.826.0.1.3680043.9.7777.8]\n(0008,0060) CS [CT]\n"
                  "(0010,0010) PN [Normal^Peer]\n(0010,0020) LO [NP-1]\n");
        EXPECT_EQ(std::system(("/usr/bin/dump2dcm -q " + (dir() / "normal.txt").string() + " " + file.string()).c_str()), 0);
        return file.string();
    }
    // Serves associations (reading, answering, freeing) until `done` or `seconds` pass.
    void serve(const std::function<bool()>& done, int seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < end) {
            int app = -1, assoc = -1;
            if (DK_Wait_For_Association("Storage_List", 1, &app, &assoc) != DK_NORMAL_COMPLETION) continue;
            if (DK_Accept_Association(assoc) != DK_NORMAL_COMPLETION) continue;
            for (;;) {
                int msg = -1;
                char* service = nullptr;
                unsigned short command = 0;
                DK_STATUS s = DK_Read_Message(assoc, 10, &msg, &service, &command);
                if (s != DK_NORMAL_COMPLETION) break;
                int response = -1;
                DK_Open_Message(&response, service, static_cast<unsigned short>(command | 0x8000));
                DK_Send_Response_Message(assoc, 0x0000, response);
                DK_Free_Message(&response);
                DK_Free_Message(&msg);
            }
        }
    }
    // A normal storescu is served in time: the service survived what came before.
    void expectStorescuServed(int seconds = 10) {
        std::string file = storeFile();
        auto begin = std::chrono::steady_clock::now();
        Peer store({"/usr/bin/storescu", "-aet", "MODALITY", "-aec", "ARCHIVE", "127.0.0.1", std::to_string(g_port), file});
        int code = -1;
        std::atomic<bool> ended{false};
        std::thread watcher([&] {
            code = store.wait(seconds + 5);
            ended = true;
        });
        serve([&] { return ended.load(); }, seconds + 5);
        watcher.join();
        EXPECT_EQ(code, 0) << "storescu was not served";
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), seconds);
    }
    // Accepts on this thread while a raw peer runs its script on another.
    DK_STATUS acceptWhile(const std::function<void()>& peer, int seconds, int* assoc) {
        std::thread t(peer);
        int app = -1;
        DK_STATUS s = DK_Wait_For_Association("Storage_List", seconds, &app, assoc);
        if (s == DK_NORMAL_COMPLETION) s = DK_Accept_Association(*assoc);
        t.join();
        return s;
    }
    // A peer that asks with the default request and waits for the answer, accepted here.
    DK_STATUS acceptPlainPeer(int* s, int* assoc) {
        return acceptWhile(
            [s] {
                *s = connectTo(g_port);
                sendAll(*s, requestBytes(Request{}));
                readPdu(*s, 5);
            },
            5, assoc);
    }
    static inline int s_artim = 2, s_inactivity = 15;
    int app_ = -1;
};

// Fault 1: a peer announcing a maximum length too small for any PDV is refused; one that
// allows a few bytes gets PDUs of at most that size, and no buffer is overrun.
TEST_F(HostilePeerTest, TinyMaximumLengthsAreRefusedOrFollowed) {
    start();
    for (uint32_t max : {1u, 7u}) {
        SCOPED_TRACE(max);
        int s = connectTo(g_port);
        Request r;
        r.maxLength = max;
        ASSERT_TRUE(sendAll(s, requestBytes(r)));
        int app = -1, assoc = -1;
        EXPECT_EQ(DK_Wait_For_Association("Storage_List", 2, &app, &assoc), DK_TIMEOUT);
        Pdu answer = readPdu(s, 5);
        EXPECT_EQ(answer.type, kAssociateRj);
        close(s);
    }
    EXPECT_NE(log().find("Unacceptable maximum PDU length: 7"), std::string::npos);

    int s = -1;
    std::vector<Pdu> received;
    int assoc = -1;
    std::promise<void> stored;
    auto peer = [&] {
        s = connectTo(g_port);
        Request r;
        r.maxLength = 12;
        sendAll(s, requestBytes(r));
        if (readPdu(s, 5).type != kAssociateAc) return;
        sendAll(s, pdata(1, true, true, storeCommand(3)));
        sendAll(s, pdata(1, false, true, storeDataSet()));
    };
    ASSERT_EQ(acceptWhile(peer, 5, &assoc), DK_NORMAL_COMPLETION);
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    ASSERT_EQ(DK_Read_Message(assoc, 5, &msg, &service, &command), DK_NORMAL_COMPLETION);
    EXPECT_EQ(command, 0x0001);
    DK_Free_Message(&msg);
    int response = -1;
    ASSERT_EQ(DK_Open_Message(&response, "STANDARD_CT", 0x8001), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Send_Response_Message(assoc, 0x0000, response), DK_NORMAL_COMPLETION);
    DK_Free_Message(&response);
    // every PDU of the response keeps within the 12 bytes the peer allowed
    size_t commandBytes = 0;
    for (;;) {
        Pdu p = readPdu(s, 3);
        if (p.type != kPData) break;
        EXPECT_LE(p.body.size(), 12u);
        commandBytes += p.body.size() - 6;
        if (p.body.size() >= 6 && (p.body[5] & 2)) break;
    }
    EXPECT_GT(commandBytes, 60u);
    close(s);
    int closed = DK_Read_Message(assoc, 5, &msg, &service, &command);
    EXPECT_NE(closed, DK_NORMAL_COMPLETION);
    expectStorescuServed();
}

// Fault 2: silent, half-sent and wrong-first-PDU connections hold nobody but themselves.
TEST_F(HostilePeerTest, SlowPeersDoNotHoldTheServiceAndABurstIsTakenIn) {
    start(30);
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        int s = connectTo(g_port);
        ASSERT_GE(s, 0) << i;
        idle.push_back(s);
    }
    int half = connectTo(g_port);
    std::vector<unsigned char> rq = requestBytes(Request{});
    ASSERT_TRUE(sendAll(half, std::vector<unsigned char>(rq.begin(), rq.begin() + 40)));
    int early = connectTo(g_port);
    ASSERT_TRUE(sendAll(early, pdata(1, true, true, storeCommand(1))));
    auto begin = std::chrono::steady_clock::now();
    std::future<Pdu> abort = std::async(std::launch::async, [&] { return readPdu(early, 10); });
    expectStorescuServed(8);
    Pdu got = abort.get();
    EXPECT_EQ(got.type, kAbort);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 10);
    for (int s : idle) close(s);
    close(half);
    close(early);
}

// Fault 3: each wait is bounded by the setting or the argument that names it.
TEST_F(HostilePeerTest, TimeoutsFollowTheirSettings) {
    start(2, 2);
    int s = -1, assoc = -1;
    ASSERT_EQ(acceptPlainPeer(&s, &assoc), DK_NORMAL_COMPLETION);
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    // idle between messages: the read's own time-out
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(DK_Read_Message(assoc, 3, &msg, &service, &command), DK_TIMEOUT);
    double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(idle, 2.9);
    EXPECT_LT(idle, 4.5);
    // a stall inside a data set: INACTIVITY_TIMEOUT, not the read's 20 s
    std::vector<unsigned char> data = storeDataSet();
    ASSERT_TRUE(sendAll(s, pdata(1, true, true, storeCommand(5))));
    ASSERT_TRUE(sendAll(s, pdata(1, false, false, std::vector<unsigned char>(data.begin(), data.begin() + 20))));
    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(DK_Read_Message(assoc, 20, &msg, &service, &command), DK_INACTIVITY_TIMEOUT);
    double stall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(stall, 4.5);
    close(s);
    expectStorescuServed();
}

// Fault 6: titles of only spaces or with control bytes are refused and never logged raw;
// repeated presentation context IDs make a deformed request.
TEST_F(HostilePeerTest, BadTitlesAndRepeatedContextIdsAreRefused) {
    start();
    struct Case {
        std::string called, calling;
        int reason;
    };
    for (const Case& c : {Case{"ARCHIVE", "                ", 3}, Case{"ARCHIVE", "MOD\x1b[2JALITY", 3},
                          Case{"ARC\r\nHIVE", "MODALITY", 7}, Case{"ARCHIVE", "MODA\x7fLITY", 3}}) {
        int s = connectTo(g_port);
        Request r;
        r.called = c.called;
        r.calling = c.calling;
        ASSERT_TRUE(sendAll(s, requestBytes(r)));
        int app = -1, assoc = -1;
        EXPECT_EQ(DK_Wait_For_Association("Storage_List", 2, &app, &assoc), DK_TIMEOUT);
        Pdu answer = readPdu(s, 5);
        ASSERT_EQ(answer.type, kAssociateRj) << c.calling;
        EXPECT_EQ(answer.body[3], c.reason) << c.calling;
        close(s);
    }
    std::string all = log();
    // (the log's own lines end in CR LF)
    for (const char* raw : {"\x1b", "\x7f", "ARC\r", "ARC\n"}) EXPECT_EQ(all.find(raw), std::string::npos) << raw;
    EXPECT_NE(all.find("ARC??HIVE"), std::string::npos);
    EXPECT_NE(all.find("Invalid Calling_application_title"), std::string::npos);

    int s = connectTo(g_port);
    Request r;
    r.contexts.clear();
    for (int i = 0; i < 1000; ++i) r.contexts.push_back({static_cast<uint8_t>(2 * (i % 128) + 1), kCtClass, {kExplicitLE}});
    ASSERT_TRUE(sendAll(s, requestBytes(r)));
    int app = -1, assoc = -1;
    EXPECT_EQ(DK_Wait_For_Association("Storage_List", 3, &app, &assoc), DK_NEGOTIATION_ABORTED);
    EXPECT_EQ(readPdu(s, 5).type, kAbort);
    close(s);
    EXPECT_NE(log().find("Presentation context ID 1 repeated"), std::string::npos);
    expectStorescuServed();
}

// Fault 7: PS3.8 9.3.1: an item of an unknown type is ignored, not a reason to reset.
TEST_F(HostilePeerTest, UnknownItemsAreIgnored) {
    start();
    int s = -1, assoc = -1;
    Pdu answer;
    auto peer = [&] {
        s = connectTo(g_port);
        Request r;
        item(r.extraItems, 0x33, {1, 2, 3, 4});
        std::vector<unsigned char> ctx = {3, 0, 0, 0};
        item(ctx, 0x30, text(kCtClass));
        item(ctx, 0x44, {9, 9});
        item(ctx, 0x40, text(kImplicitLE));
        item(r.extraItems, 0x20, ctx);
        sendAll(s, requestBytes(r));
        answer = readPdu(s, 5);
    };
    ASSERT_EQ(acceptWhile(peer, 5, &assoc), DK_NORMAL_COMPLETION);
    EXPECT_EQ(answer.type, kAssociateAc);
    DK_Assoc_Info info;
    EXPECT_EQ(DK_Abort_Association(&assoc), DK_NORMAL_COMPLETION);
    (void)info;
    close(s);
    EXPECT_NE(log().find("Ignoring unknown item type (33)"), std::string::npos);
    expectStorescuServed();
}

// Fault 8: a command the read cannot take (an unknown command or class, no data set type, a
// context never negotiated, an answer to no request) is refused: the message is freed, the
// peer gets an A-ABORT, and the service goes on.
TEST_F(HostilePeerTest, CommandsTheReadCannotTakeAbortTheirAssociationOnly) {
    start();
    using Elements = std::vector<std::pair<uint32_t, std::vector<unsigned char>>>;
    auto commandBytes = [](const Elements& elements) {
        std::vector<unsigned char> body;
        for (const auto& [tag, value] : elements) element(body, tag, value);
        std::vector<unsigned char> out;
        element(out, DK_TAG_CommandGroupLength, {static_cast<unsigned char>(body.size()),
                                                 static_cast<unsigned char>(body.size() >> 8), 0, 0});
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    auto store = [](uint16_t command, const char* sopClass) {
        return Elements{{DK_TAG_AffectedSOPClassUID, uid(sopClass)},
                        {DK_TAG_CommandField, us(command)},
                        {DK_TAG_MessageID, us(3)},
                        {DK_TAG_Priority, us(0)},
                        {DK_TAG_CommandDataSetType, us(wire::kNoDataSet)},
                        {DK_TAG_AffectedSOPInstanceUID, uid("1.2.826.0.1.3680043.9.7777.43")}};
    };
    Elements noDataSetType = store(0x0001, kCtClass);
    noDataSetType.erase(noDataSetType.begin() + 4);
    Elements answer = {{DK_TAG_AffectedSOPClassUID, uid("1.2.826.0.1.3680043.9.7777.1")},
                       {DK_TAG_CommandField, us(0x8001)},
                       {DK_TAG_MessageIDBeingRespondedTo, us(9)},
                       {DK_TAG_CommandDataSetType, us(wire::kNoDataSet)},
                       {DK_TAG_Status, us(0)}};
    const struct {
        const char* what;
        uint8_t context;
        Elements command;
        const char* logged;
    } cases[] = {
        {"unknown command", 1, store(0x0002, kCtClass), "Invalid command(0x0002)"},
        {"no data set type", 1, noDataSetType, "No dataset code in received message"},
        {"unknown SOP class", 1, store(0x0001, "1.2.826.0.1.3680043.9.7777.1"), "Invalid SOP Class UID"},
        {"context never negotiated", 5, store(0x0001, kCtClass), "Invalid presentation context"},
        {"answer to no request", 1, answer, "Invalid SOP Class UID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int s = -1, assoc = -1;
        ASSERT_EQ(acceptPlainPeer(&s, &assoc), DK_NORMAL_COMPLETION);
        ASSERT_TRUE(sendAll(s, pdata(c.context, true, true, commandBytes(c.command))));
        // the peer closes on the A-ABORT, so the toolkit need not wait out its ARTIM timer
        std::future<uint8_t> abort = std::async(std::launch::async, [&] {
            uint8_t type = readPdu(s, 5).type;
            close(s);
            return type;
        });
        int msg = -1;
        char* service = nullptr;
        unsigned short command = 0;
        EXPECT_EQ(DK_Read_Message(assoc, 5, &msg, &service, &command), DK_INVALID_MESSAGE_RECEIVED);
        EXPECT_EQ(msg, -1);
        EXPECT_EQ(abort.get(), kAbort);
        EXPECT_NE(log().find(c.logged), std::string::npos);
        EXPECT_EQ(DK_Read_Message(assoc, 1, &msg, &service, &command), DK_INVALID_ASSOCIATION_ID);
    }
    expectStorescuServed();
}

// A peer that makes the acceptor abort and then keeps its socket open is given ARTIM to close
// apart from the reading thread: the read returns at once, not when ARTIM ends.
TEST_F(HostilePeerTest, APeerAbortedThatKeepsItsSocketOpenDoesNotHoldTheReader) {
    start(30);
    int s = -1, assoc = -1;
    ASSERT_EQ(acceptPlainPeer(&s, &assoc), DK_NORMAL_COMPLETION);
    ASSERT_TRUE(sendAll(s, pdata(5, true, true, storeCommand(3))));  // a context never negotiated
    auto read = std::async(std::launch::async, [&] {
        int msg = -1;
        char* service = nullptr;
        unsigned short command = 0;
        return DK_Read_Message(assoc, 5, &msg, &service, &command);
    });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read waited out ARTIM";
    EXPECT_NE(read.get(), DK_NORMAL_COMPLETION);
    EXPECT_EQ(readPdu(s, 5).type, kAbort);
    close(s);
    expectStorescuServed();
}

// A request read to a tag whose data set came whole but does not decode is the caller's to
// answer: the message and the association stay, and the next request is read as any other.
TEST_F(HostilePeerTest, ADataSetThatDoesNotDecodeLeavesTheRequestToAnswerAndTheAssociationGoesOn) {
    start();
    auto el = [](std::vector<unsigned char>& b, uint16_t g, uint16_t e, const char* vr, uint16_t length) {
        b.push_back(static_cast<unsigned char>(g)), b.push_back(static_cast<unsigned char>(g >> 8));
        b.push_back(static_cast<unsigned char>(e)), b.push_back(static_cast<unsigned char>(e >> 8));
        b.push_back(static_cast<unsigned char>(vr[0])), b.push_back(static_cast<unsigned char>(vr[1]));
        b.push_back(static_cast<unsigned char>(length)), b.push_back(static_cast<unsigned char>(length >> 8));
    };
    std::vector<unsigned char> cutHeader = storeDataSet(), tooLong = storeDataSet(), openSequence = storeDataSet();
    cutHeader.insert(cutHeader.end(), {0xE0, 0x7F, 0x10, 0x00, 'O', 'W'});
    el(tooLong, 0x0020, 0x0010, "SH", 200);
    tooLong.insert(tooLong.end(), {'A', 'B'});
    openSequence.insert(openSequence.end(), {0x40, 0x00, 0x75, 0x02, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    openSequence.insert(openSequence.end(), {0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF});
    el(openSequence, 0x0008, 0x1150, "UI", 4);
    openSequence.insert(openSequence.end(), {'1', '.', '2', 0});
    int s = -1, assoc = -1;
    ASSERT_EQ(acceptPlainPeer(&s, &assoc), DK_NORMAL_COMPLETION);
    uint16_t id = 1;
    for (const auto& bad : {cutHeader, tooLong, openSequence}) {
        ASSERT_TRUE(sendAll(s, pdata(1, true, true, storeCommand(id++))));
        ASSERT_TRUE(sendAll(s, pdata(1, false, true, bad)));
        int msg = -1;
        char* service = nullptr;
        unsigned short command = 0;
        EXPECT_EQ(DK_Read_Message_To_Tag(assoc, 5, 0x7FE00010, &msg, &service, &command), DK_INVALID_MESSAGE_RECEIVED);
        ASSERT_GT(msg, 0) << "the request stays the caller's";
        EXPECT_EQ(command, 0x0001);
        int response = -1;
        ASSERT_EQ(DK_Open_Message(&response, service, 0x8001), DK_NORMAL_COMPLETION);
        EXPECT_EQ(DK_Send_Response_Message(assoc, 0xC000, response), DK_NORMAL_COMPLETION);
        DK_Free_Message(&response);
        DK_Free_Message(&msg);
        EXPECT_EQ(readPdu(s, 5).type, 4) << "answered";
    }
    ASSERT_TRUE(sendAll(s, pdata(1, true, true, storeCommand(id))));
    ASSERT_TRUE(sendAll(s, pdata(1, false, true, storeDataSet())));
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    EXPECT_EQ(DK_Read_Message_To_Tag(assoc, 5, 0x7FE00010, &msg, &service, &command), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Continue_Read_Message(assoc, &msg), DK_NORMAL_COMPLETION);
    DK_Free_Message(&msg);
    DK_Abort_Association(&assoc);
    close(s);
}


// A C-STORE response encoded directly is, byte for byte, the one the generic send makes of the
// same answer: with and without the UIDs given, for a success and for refusals, and for a UID
// the direct encoding leaves to the generic send; each answer settles its request.
TEST_F(HostilePeerTest, AStoreResponseSentDirectlyIsTheGenericOne) {
    start();
    int s = -1, assoc = -1;
    ASSERT_EQ(acceptPlainPeer(&s, &assoc), DK_NORMAL_COMPLETION);
    struct Case {
        uint16_t status;
        const char* sopClass;
        const char* sopInstance;
    } cases[] = {
        {0x0000, kCtClass, "1.2.826.0.1.3680043.9.7777.42"},
        {0x0000, nullptr, nullptr},
        {0x0000, "1.2.840.10008.5.1.4.1.1.4", "1.2.826.0.1.3680043.9.7777.4"},
        {0xA700, nullptr, nullptr},
        {0xC000, kCtClass, nullptr},
    };
    uint16_t id = 7;
    auto answered = [&](bool direct, const Case& c) {
        EXPECT_TRUE(sendAll(s, pdata(1, true, true, storeCommand(id++))));
        EXPECT_TRUE(sendAll(s, pdata(1, false, true, storeDataSet())));
        int msg = -1;
        char* service = nullptr;
        unsigned short command = 0;
        EXPECT_EQ(DK_Read_Message(assoc, 5, &msg, &service, &command), DK_NORMAL_COMPLETION);
        if (direct) {
            EXPECT_EQ(DKI_Send_Store_Response(assoc, service, c.status, c.sopClass, c.sopInstance), DK_NORMAL_COMPLETION);
        } else {
            int response = -1;
            EXPECT_EQ(DK_Open_Empty_Message(&response), DK_NORMAL_COMPLETION);
            EXPECT_EQ(DK_Set_Service_Command(response, service, 0x8001), DK_NORMAL_COMPLETION);
            if (c.sopClass) DK_Set_Value_From_String(response, 0x00000002, c.sopClass);
            if (c.sopInstance) DK_Set_Value_From_String(response, 0x00001000, c.sopInstance);
            EXPECT_EQ(DK_Send_Response_Message(assoc, c.status, response), DK_NORMAL_COMPLETION);
            DK_Free_Message(&response);
        }
        DK_Free_Message(&msg);
        Pdu pdu = readPdu(s, 5);
        EXPECT_EQ(pdu.type, 4);
        // each answers its own request's message ID: (0000,0120), US
        const unsigned char head[] = {0x00, 0x00, 0x20, 0x01, 0x02, 0x00, 0x00, 0x00};
        auto at = std::search(pdu.body.begin(), pdu.body.end(), std::begin(head), std::end(head));
        EXPECT_NE(at, pdu.body.end());
        if (at != pdu.body.end() && pdu.body.end() - at >= 10) {
            EXPECT_EQ(at[8] | at[9] << 8, id - 1);
            at[8] = at[9] = 0;
        }
        return pdu.body;
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> generic = answered(false, c), direct = answered(true, c);
        EXPECT_GT(generic.size(), 60u) << c.status;
        EXPECT_EQ(direct, generic) << "status " << c.status << ", " << (c.sopClass ? c.sopClass : "no class");
    }
    // a value the generic send refuses is refused alike, with nothing sent: the request waits
    ASSERT_TRUE(sendAll(s, pdata(1, true, true, storeCommand(id))));
    ASSERT_TRUE(sendAll(s, pdata(1, false, true, storeDataSet())));
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    ASSERT_EQ(DK_Read_Message(assoc, 5, &msg, &service, &command), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DKI_Send_Store_Response(assoc, service, 0, "1.2.840.10008.5.1.4.1.1.2 ", nullptr), DK_INVALID_VALUE_FOR_VR);
    EXPECT_EQ(DKI_Send_Store_Response(assoc, service, 0, kCtClass, nullptr), DK_NORMAL_COMPLETION);
    DK_Free_Message(&msg);
    EXPECT_EQ(readPdu(s, 5).type, 4);
    DK_Abort_Association(&assoc);
    close(s);
}

} // namespace
} // namespace dicora::test
