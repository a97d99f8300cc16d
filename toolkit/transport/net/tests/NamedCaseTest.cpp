// Acceptance, transport and trace-dump cases named by the toolkit's own rules: the wait without an
// application, the title and storage-context settings, calls made while an association is pending,
// the built-in echo redirect, a busy listen port, a peer that stalls inside a PDU, and the dumps.
#include "NetFixture.h"

#include <netdb.h>

namespace dicora::test {
namespace {

class NamedCaseTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        startNet();
    }
    // An A-ASSOCIATE-RQ for one context from a raw socket; the socket comes back.
    int request(const char* called, const char* abstractSyntax, const char* serviceClass = "") {
        DKI_AssocParams* p = DKI_newAssocParams();
        DKT_strncpy(p->calledTitle, called, 17);
        DKT_strncpy(p->callingTitle, "RAWPEER", 17);
        DKT_strncpy(p->applicationContext, "1.2.840.10008.3.1.1.1", 65);
        p->maxPdu = 16384;
        DKI_allocContexts(p, 1);
        p->contexts[0].contextId = 1;
        DKT_strncpy(p->contexts[0].abstractSyntax, abstractSyntax, 65);
        DKT_strncpy(p->contexts[0].serviceClassUid, serviceClass, 65);
        p->contexts[0].proposedCount = 1;
        DKT_strncpy(p->contexts[0].proposed[0].uid, "1.2.840.10008.1.2.1", 65);
        p->contexts[0].scuRole = p->contexts[0].scpRole = kRoleNotSent;
        auto pdu = std::make_unique<DKI_AssociatePdu>();
        EXPECT_TRUE(DKI_buildAssociate(pdu.get(), kAssociateRq, p));
        std::vector<unsigned char> bytes(pdu->length + 6);
        DKI_serialiseAssociate(pdu.get(), bytes.data());
        DKI_freeAssocParams(p);
        int s = connectTo(g_port);
        EXPECT_EQ(write(s, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        return s;
    }
    // Reads one whole PDU from a raw socket (its type byte, or -1).
    static int readPdu(int s) {
        unsigned char head[6];
        if (!readExactly(s, head, 6)) return -1;
        uint32_t n = uint32_t{head[2]} << 24 | uint32_t{head[3]} << 16 | uint32_t{head[4]} << 8 | head[5];
        std::vector<unsigned char> body(n);
        return n == 0 || readExactly(s, body.data(), n) ? head[0] : -1;
    }
    static bool readExactly(int s, unsigned char* to, size_t n) {
        while (n) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) return false;
            ssize_t got = recv(s, to, n, 0);
            if (got <= 0) return false;
            to += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    // The log's text, without the fill of its unused records.
    std::string logText() {
        std::string text = log();
        std::erase(text, '\0');
        return text;
    }
    int app_ = -1;
};

TEST_F(NamedCaseTest, AWaitWithOnlyTheBuiltInEchoApplicationEndsAtOnce) {
    int app = 0, assoc = 0;
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(DK_Wait_For_Association("Storage_List", 30, &app, &assoc), DK_NO_APPLICATIONS_REGISTERED);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_EQ(assoc, -1);
}

TEST_F(NamedCaseTest, SettingsWidenWhatTheAcceptorTakes) {
    ASSERT_EQ(DK_Register_Application(&app_, "ARCHIVE"), DK_NORMAL_COMPLETION);
    int listen = -1;
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    struct Case {
        const char* name;
        const char* called;
        const char* abstractSyntax;
        const char* serviceClass;
        int32_t* setting;
        int acceptable; // -1: refused inside the wait
    };
    const char* mr = "1.2.840.10008.5.1.4.1.1.4";
    const char* ct = "1.2.840.10008.5.1.4.1.1.2";
    const std::vector<Case> cases = {
        {"called title in other case, any title off", "archive", ct, "", &Cfg->ACCEPT_ANY_APPLICATION_TITLE, -1},
        {"called title in other case, any title on", "archive", ct, "", &Cfg->ACCEPT_ANY_APPLICATION_TITLE, 1},
        {"storage class context the list lacks, off", "ARCHIVE", mr, "1.2.840.10008.4.2",
         &Cfg->ACCEPT_STORAGE_SERVICE_CONTEXTS, -1},
        {"storage class context the list lacks, on", "ARCHIVE", mr, "1.2.840.10008.4.2",
         &Cfg->ACCEPT_STORAGE_SERVICE_CONTEXTS, 1},
    };
    bool on = false;
    for (const Case& c : cases) {
        *c.setting = on ? 1 : 0;
        on = !on;
        int s = request(c.called, c.abstractSyntax, c.serviceClass);
        int app = 0, assoc = 0;
        DK_STATUS waited = DK_Wait_For_Association("Storage_List", c.acceptable < 0 ? 2 : 10, &app, &assoc);
        if (c.acceptable < 0) {
            EXPECT_EQ(waited, DK_TIMEOUT) << c.name;
            EXPECT_EQ(readPdu(s), 3) << c.name << ": an A-ASSOCIATE-RJ";
        } else {
            ASSERT_EQ(waited, DK_NORMAL_COMPLETION) << c.name;
            DK_Assoc_Info info;
            ASSERT_EQ(DK_Get_Association_Info(assoc, &info), DK_NORMAL_COMPLETION);
            EXPECT_EQ(info.NumberOfAcceptableServices, c.acceptable) << c.name;
            DK_Service_Info service;
            if (c.acceptable) {
                ASSERT_EQ(DK_Get_First_Acceptable_Service(assoc, &service), DK_NORMAL_COMPLETION) << c.name;
                EXPECT_EQ(service.SyntaxType, EXPLICIT_LITTLE_ENDIAN) << c.name;
            }
            EXPECT_EQ(DK_Reject_Association(assoc, 1), DK_NORMAL_COMPLETION);
            EXPECT_EQ(readPdu(s), 3) << c.name;
        }
        close(s);
        *c.setting = 0;
    }
    EXPECT_NE(log().find("Unacceptable Called_application_title: archive"), std::string::npos);
}

TEST_F(NamedCaseTest, APendingAssociationRefusesMessagesAndAnIdentityAnswerItWasNotAskedFor) {
    ASSERT_EQ(DK_Register_Application(&app_, "ARCHIVE"), DK_NORMAL_COMPLETION);
    int listen = -1;
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    int s = request("ARCHIVE", "1.2.840.10008.1.1");
    int app = 0, assoc = 0;
    ASSERT_EQ(DK_Wait_For_Association("Storage_List", 10, &app, &assoc), DK_NORMAL_COMPLETION);
    int msg = -1;
    ASSERT_EQ(DK_Open_Message(&msg, "STANDARD_ECHO", 0x0030), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Send_Request_Message(assoc, msg), DK_CALL_INVALID_NOW);
    int read = -1;
    char* service = nullptr;
    unsigned short command = 0;
    EXPECT_EQ(DK_Read_Message(assoc, 0, &read, &service, &command), DK_CALL_INVALID_NOW);
    const unsigned char answer[] = {'o', 'k'};
    EXPECT_EQ(DK_Accept_Association_With_Identity(assoc, answer, 2), DK_CALL_INVALID_NOW);
    EXPECT_NE(log().find("Attempting to accept association with user identity information when the association "
                         "request did not contain user identity information."),
              std::string::npos);
    // still pending: the plain answer goes through
    EXPECT_EQ(DK_Accept_Association(assoc), DK_NORMAL_COMPLETION);
    EXPECT_EQ(readPdu(s), 2) << "an A-ASSOCIATE-AC";
    DK_Free_Message(&msg);
    close(s);
    DK_Abort_Association(&assoc);
}

TEST_F(NamedCaseTest, AnUnknownEchoTitleIsServedByTheBuiltInEchoInsideTheWait) {
    if (!haveProgram("echoscu")) GTEST_SKIP() << "dcmtk is not installed";
    ASSERT_EQ(DK_Register_Application(&app_, "ARCHIVE"), DK_NORMAL_COMPLETION);
    int listen = -1;
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    Peer echo({"/usr/bin/echoscu", "-aet", "ECHOER", "-aec", "ARCHIVE_ECHO", "127.0.0.1", std::to_string(g_port)});
    int app = 0, assoc = 0;
    // CT_List has no verification and ARCHIVE_ECHO is no one's title: only the built-in echo answers
    EXPECT_EQ(DK_Wait_For_Association("CT_List", 4, &app, &assoc), DK_TIMEOUT);
    EXPECT_EQ(echo.wait(10), 0) << "echoscu was answered";
    EXPECT_EQ(log().find("Unacceptable Called_application_title: ARCHIVE_ECHO"), std::string::npos);
}

TEST_F(NamedCaseTest, ABusyListenPortIsNamedAndTheListenerFails) {
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(g_port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    int listen = -1;
    EXPECT_NE(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    std::string text = log();
    EXPECT_NE(text.find("Failure binding listen port"), std::string::npos) << text;
    EXPECT_NE(text.find("Port " + std::to_string(g_port) + " already in use"), std::string::npos) << text;
    close(taken);
}

TEST_F(NamedCaseTest, IPv6OnlyListeningFailsOnAHostWithoutIPv6) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (getaddrinfo(nullptr, "104", &hints, &found) == 0) {
        freeaddrinfo(found);
        GTEST_SKIP() << "this host has IPv6";
    }
    Cfg->IP_TYPE = "IPV6";
    int listen = -1;
    EXPECT_NE(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    EXPECT_NE(log().find("Cannot obtain IPV6 addrinfo for port " + std::to_string(g_port)), std::string::npos);
}

TEST_F(NamedCaseTest, APeerThatStallsInsideAPduTimesOutAsTooSlow) {
    ASSERT_EQ(DK_Register_Application(&app_, "ARCHIVE"), DK_NORMAL_COMPLETION);
    int listen = -1;
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    Cfg->INACTIVITY_TIMEOUT = 1;
    Cfg->logDestination[9] = DK_LOG_DEST_FILE; // the transport's line is at T7
    int s = request("ARCHIVE", "1.2.840.10008.1.1");
    int app = 0, assoc = 0;
    ASSERT_EQ(DK_Wait_For_Association("Storage_List", 10, &app, &assoc), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Accept_Association(assoc), DK_NORMAL_COMPLETION);
    ASSERT_EQ(readPdu(s), 2);
    // a P-DATA-TF that announces 100 bytes and brings 10
    const unsigned char part[] = {0x04, 0, 0, 0, 0, 100, 0, 0, 0, 96, 1, 0x03, 0, 0, 0, 0};
    ASSERT_EQ(write(s, part, sizeof part), static_cast<ssize_t>(sizeof part));
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    EXPECT_NE(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_NORMAL_COMPLETION);
    EXPECT_NE(log().find("Network is too slow.  Inactivity timeout occurred."), std::string::npos);
    close(s);
    DK_Abort_Association(&assoc);
}

// The trace dumps: each at its own level, nothing when that level is off.
TEST_F(NamedCaseTest, DumpsFollowTheirLevelsAndTheHexRule) {
    int empty = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&empty), DK_NORMAL_COMPLETION);
    int echo = -1;
    ASSERT_EQ(DK_Open_Message(&echo, "STANDARD_ECHO", 0x0030), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Value_From_Int(echo, 0x00000110, 7), DK_NORMAL_COMPLETION);
    const unsigned char pdata[10] = {0x04, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    // an A-ASSOCIATE-RQ of protocol version 0x00 0x01 whose variable part is 33 bytes
    std::vector<unsigned char> rq(74 + 33, 0);
    rq[0] = 1;
    rq[5] = 68 + 33;
    rq[7] = 1;
    for (int i = 0; i < 33; ++i) rq[74 + i] = static_cast<unsigned char>(i);
    rq[74 + 17] = 'A';
    rq[74 + 32] = 0x80;

    // every level off: nothing is written, and 0 comes back
    std::string before = logText();
    EXPECT_EQ(DKlog_PDU(rq.data(), nullptr, 1), 0);
    EXPECT_EQ(DKlog_Message(echo, 0, 1), 0);
    EXPECT_EQ(DKlog_Command_Group_Elements(echo, 0, 1), 0);
    EXPECT_EQ(logText(), before);

    Cfg->logDestination[4] = DK_LOG_DEST_FILE;  // T2
    Cfg->logDestination[9] = DK_LOG_DEST_FILE;  // T7
    Cfg->logDestination[11] = DK_LOG_DEST_FILE; // T9
    EXPECT_EQ(DKlog_Command_Group_Elements(empty, 1, 3), 0);
    EXPECT_EQ(DKlog_Command_Group_Elements(echo, 0, 5), 0);
    EXPECT_EQ(DKlog_Message(echo, 1, 5), 0);
    EXPECT_EQ(DKlog_PDU(rq.data(), nullptr, 1), 0);
    EXPECT_EQ(DKlog_PDU(pdata, nullptr, 1), 0);
    std::string text = logText();
    ASSERT_GE(text.size(), before.size());
    text = text.substr(before.size());
    for (const char* line : {"Message received on context 3", "Group 0x0000 Elements:", "Message (STANDARD_ECHO,",
                             ") sent on context 5", "  (0000,0110) ", "    (1): 7", ") received on context 5",
                             "PDU Type: 0x01 (Assoc_RQ) Received", "  Protocol Version: 0x00 0x01",
                             "  PDU data in hex:", " Offset 0x0000: 0001  0203  0405  0607  0809  0a0b  0c0d  0e0f",
                             " Offset 0x0010: 10 A  1213", " Offset 0x0020: 80", "  PDV <not received>"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find(" Offset 0x0030"), std::string::npos);
    // the empty message listed no command element
    size_t emptyDump = text.find("Message received on context 3");
    size_t next = text.find("Message (STANDARD_ECHO,");
    ASSERT_TRUE(emptyDump != std::string::npos && next != std::string::npos && emptyDump < next);
    EXPECT_EQ(text.substr(emptyDump, next - emptyDump).find("(0000,"), std::string::npos);
    EXPECT_EQ(DKlog_Command_Group_Elements(999999, 0, 1), 4);
    EXPECT_NE(log().find("Invalid message ID passed to DKlog_Command_Group_Elements"), std::string::npos);
    DK_Free_Message(&empty);
    DK_Free_Message(&echo);
}

} // namespace
} // namespace dicora::test
