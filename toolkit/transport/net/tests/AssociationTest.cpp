// Our requestor against our acceptor over loopback, and the negotiation rules as tables.
#include "NetFixture.h"
#include "NetState.h"
#include "PdvChannel.h"

#include <atomic>
#include <future>
#include <sys/stat.h>

namespace dicora::test {
namespace {

// Runs a requestor and an acceptor in one process, both through the toolkit's own calls, over a
// loopback connection. SetUp registers the two applications and opens the listener. A connection
// test then starts DK_Open_Association on a second thread through open(), takes the request with
// DK_Wait_For_Association, and accepts or rejects it on the test thread. The requestor stays
// blocked until that answer, so its future is collected only afterwards. The role and matching
// tests call the negotiation functions directly without a connection, and the last test checks how
// the shared network state is created.
class AssociationTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        startNet();
        ASSERT_EQ(DK_Register_Application(&server_, "ARCHIVE"), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Register_Application(&client_, "MODALITY"), DK_NORMAL_COMPLETION);
        // The listener is open before any test connects, so a requestor that runs ahead of
        // DK_Wait_For_Association still finds the port.
        int listen = -1;
        ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    }
    // Opens from a second thread while this one waits; the acceptor's association comes back.
    std::future<DK_STATUS> open(const char* title, const char* list, int* requestor) {
        // The async policy forces a real thread; a deferred call would run only at get(), after
        // the wait had already timed out. The lambda copies pointers, not what they point to, so
        // the strings and *requestor must outlive the future, and *requestor is read only after
        // get().
        return std::async(std::launch::async, [=, this] {
            int port = g_port;
            return DK_Open_Association(client_, requestor, title, &port, "127.0.0.1", list);
        });
    }
    int server_ = -1, client_ = -1;
};

TEST_F(AssociationTest, RequestAcceptInspectAndPeerRelease) {
    int requestor = 0, acceptor = 0, app = 0;
    auto opened = open("ARCHIVE", "Storage_List", &requestor);
    // Returns with the request still unanswered: the association can be inspected here, and the
    // peer's open call completes only after the accept below.
    ASSERT_EQ(DK_Wait_For_Association("Storage_List", 10, &app, &acceptor), DK_NORMAL_COMPLETION);
    EXPECT_EQ(app, server_);
    DK_Assoc_Info info;
    ASSERT_EQ(DK_Get_Association_Info(acceptor, &info), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(info.RemoteApplicationTitle, "MODALITY");
    EXPECT_STREQ(info.LocalApplicationTitle, "ARCHIVE");
    EXPECT_STREQ(info.RemoteIPAddress, "127.0.0.1");
    EXPECT_EQ(info.NumberOfProposedServices, 2);
    EXPECT_EQ(info.NumberOfAcceptableServices, 2);
    EXPECT_EQ(info.RemoteMaxPDULength, 64234u);
    DK_Service_Info service;
    ASSERT_EQ(DK_Get_First_Acceptable_Service(acceptor, &service), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(service.ServiceName, "STANDARD_CT");
    EXPECT_EQ(service.SyntaxType, EXPLICIT_LITTLE_ENDIAN); // first of the default list
    EXPECT_EQ(service.Role, 1);
    EXPECT_EQ(service.PresentationContextID, 1);
    ASSERT_EQ(DK_Get_Next_Acceptable_Service(acceptor, &service), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(service.ServiceName, "STANDARD_ECHO");
    // Running off the end is a status of its own, not an error: the walk gave CT, then
    // verification, matching the count of 2 above.
    EXPECT_EQ(DK_Get_Next_Acceptable_Service(acceptor, &service), DK_END_OF_LIST);
    ASSERT_EQ(DK_Accept_Association(acceptor), DK_NORMAL_COMPLETION);
    // Once it has accepted, the acceptor can no longer ask for this information, so it must read
    // what it needs between the wait and the accept. The requestor, in contrast, can ask after its
    // open has returned.
    EXPECT_EQ(DK_Get_Association_Info(acceptor, &info), DK_CALL_INVALID_NOW);
    ASSERT_EQ(opened.get(), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_Association_Info(requestor, &info), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(info.RemoteApplicationTitle, "ARCHIVE");
    EXPECT_EQ(info.NumberOfAcceptableServices, 2);

    // a PDV each way over the path the DIMSE layer uses
    DK_STATUS status;
    DKI_Association* r = DKI_ClaimAssociation(requestor, "test", &status);
    ASSERT_TRUE(r);
    // The first 12 bytes are room for the heads: 6 for the PDU, 4 for the PDV length, 1 for the
    // context ID and 1 for the control byte. The 2 value bytes therefore sit at 12 and 13, and 14
    // of the 16 bytes are used.
    unsigned char buffer[16] = {};
    buffer[12] = 0x42;
    buffer[13] = 0x43;
    // The flags say command, not data set, and last fragment; the reading side must find them
    // again as isDataSet 0 and last 1.
    ASSERT_EQ(DKI_SendPdv(r, 1, false, true, buffer, 2), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DKI_EndClaim(requestor, DK_NORMAL_COMPLETION), DK_NORMAL_COMPLETION);
    DKI_Association* a = DKI_ClaimAssociation(acceptor, "test", &status);
    ASSERT_TRUE(a);
    DUL_PDV* pdvs = nullptr;
    int count = 0;
    // The returned entries belong to the association and hold only until its next PDU is read, so
    // they are checked before the read further down.
    ASSERT_EQ(DKI_ReadPdvs(a, 5, true, &pdvs, &count), DK_NORMAL_COMPLETION);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(pdvs[0].contextId, 1);
    EXPECT_EQ(pdvs[0].isDataSet, 0);
    EXPECT_EQ(pdvs[0].last, 1);
    EXPECT_EQ(pdvs[0].value[1], 0x43);
    // a second thread is kept out while this one holds the association
    std::thread closer([&] {
        // Closing overwrites the ID it is given, so the thread works on its own copy.
        int copy = requestor;
        EXPECT_EQ(DK_Close_Association(&copy), DK_NORMAL_COMPLETION);
    });
    int copy = acceptor;
    // The acceptor is still claimed, so this close is refused instead of being carried out later,
    // as an abort would be. The copy keeps the real ID for the last check.
    EXPECT_EQ(DK_Close_Association(&copy), DK_SYSTEM_ERROR);
    EXPECT_NE(log().find("Function call made when another thread was accessing network"), std::string::npos);
    // The closer's release request arrives where a PDV is awaited. Reading it ends the association
    // on this side and lets the closer finish normally, so the read has to come before the join.
    EXPECT_EQ(DKI_ReadPdvs(a, 5, true, &pdvs, &count), DK_ASSOCIATION_CLOSED);
    closer.join();
    EXPECT_EQ(DK_Accept_Association(acceptor), DK_INVALID_ASSOCIATION_ID);
}

TEST_F(AssociationTest, AbortIsSeenByThePeer) {
    int requestor = 0, acceptor = 0, app = 0;
    auto opened = open("ARCHIVE", "CT_List", &requestor);
    ASSERT_EQ(DK_Wait_For_Association("Storage_List", 10, &app, &acceptor), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Accept_Association(acceptor), DK_NORMAL_COMPLETION);
    ASSERT_EQ(opened.get(), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Abort_Association(&requestor), DK_NORMAL_COMPLETION);
    EXPECT_EQ(requestor, -1);
    DK_STATUS status;
    DKI_Association* a = DKI_ClaimAssociation(acceptor, "test", &status);
    ASSERT_TRUE(a);
    DUL_PDV* pdvs = nullptr;
    int count = 0;
    // The acceptor learns of the abort only when it next reads. That read also removes the
    // association, which is why aborting it afterwards finds no valid ID.
    EXPECT_EQ(DKI_ReadPdvs(a, 5, true, &pdvs, &count), DK_ASSOCIATION_ABORTED);
    EXPECT_EQ(DK_Abort_Association(&acceptor), DK_INVALID_ASSOCIATION_ID);
}

TEST_F(AssociationTest, AbortFromAnotherThreadWaitsForTheBusyCall) {
    int requestor = 0, acceptor = 0, app = 0;
    auto opened = open("ARCHIVE", "CT_List", &requestor);
    ASSERT_EQ(DK_Wait_For_Association("Storage_List", 10, &app, &acceptor), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Accept_Association(acceptor), DK_NORMAL_COMPLETION);
    ASSERT_EQ(opened.get(), DK_NORMAL_COMPLETION);
    DK_STATUS status;
    // Holding the claim stands in for a network call in progress.
    DKI_Association* a = DKI_ClaimAssociation(acceptor, "test", &status);
    ASSERT_TRUE(a);
    int other = acceptor;
    // The abort reports success and clears the caller's ID at once, but with the association busy
    // it is only noted. EndClaim below carries it out and returns DK_ASSOCIATION_ABORTED in place
    // of the normal status passed in, so a busy caller must use the status EndClaim gives back.
    EXPECT_EQ(DK_Abort_Association(&other), DK_NORMAL_COMPLETION);
    EXPECT_EQ(other, -1);
    EXPECT_EQ(DKI_EndClaim(acceptor, DK_NORMAL_COMPLETION), DK_ASSOCIATION_ABORTED);
    EXPECT_EQ(DK_Close_Association(&requestor), DK_ASSOCIATION_ABORTED); // the peer answered with A-ABORT
    EXPECT_EQ(requestor, -1);
}

TEST_F(AssociationTest, RejectionsReachTheRequestor) {
    struct Case {
        const char* name;
        const char* calledTitle;
        int reason; // 0: refused inside the wait
        DK_STATUS waited;
        const char* logged;
    };
    // In the first row the titles differ only in case, so the wait refuses the request itself,
    // keeps waiting and ends in a timeout. In the second the request is handed to the caller,
    // whose reason 3 shows up in the log as reason 1.
    const std::vector<Case> cases = {
        {"called title in other letter case", "archive", 0, DK_TIMEOUT, "Unacceptable Called_application_title: archive"},
        {"rejected by the caller", "ARCHIVE", 3, DK_NORMAL_COMPLETION, "Result reason 1: Temporary congestion"},
    };
    for (const Case& c : cases) {
        int requestor = 0, acceptor = 0, app = 0;
        auto opened = open(c.calledTitle, "CT_List", &requestor);
        // The timeout is short because the first case always uses it up.
        EXPECT_EQ(DK_Wait_For_Association("Storage_List", 2, &app, &acceptor), c.waited) << c.name;
        if (c.reason) {
            EXPECT_EQ(DK_Reject_Association(acceptor, c.reason), DK_NORMAL_COMPLETION) << c.name;
        }
        // Both refusals give the requestor the same status; only the log tells them apart.
        EXPECT_EQ(opened.get(), DK_NEGOTIATION_FAILED) << c.name;
        EXPECT_EQ(requestor, -1);
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.name;
    }
}

TEST_F(AssociationTest, RejectThatCannotBeSentIsReported) {
    int app = 0, acceptor = 0;
    // The request is built with the toolkit's encoder but sent over a plain socket, because the
    // test must control how that connection ends.
    DKI_AssocParams* p = DKI_newAssocParams();
    DKT_strncpy(p->calledTitle, "ARCHIVE", 17);
    DKT_strncpy(p->callingTitle, "RUDE", 17);
    DKT_strncpy(p->applicationContext, "1.2.840.10008.3.1.1.1", 65);
    p->maxPdu = 16384;
    DKI_allocContexts(p, 1);
    p->contexts[0].contextId = 1;
    DKT_strncpy(p->contexts[0].abstractSyntax, "1.2.840.10008.1.1", 65);
    p->contexts[0].proposedCount = 1;
    DKT_strncpy(p->contexts[0].proposed[0].uid, "1.2.840.10008.1.2", 65);
    p->contexts[0].scuRole = p->contexts[0].scpRole = kRoleNotSent;
    auto pdu = std::make_unique<DKI_AssociatePdu>();
    ASSERT_TRUE(DKI_buildAssociate(pdu.get(), kAssociateRq, p));
    // The PDU's length field does not count its own 6-byte head, so the whole message needs length
    // + 6 bytes.
    std::vector<unsigned char> bytes(pdu->length + 6);
    DKI_serialiseAssociate(pdu.get(), bytes.data());
    DKI_freeAssocParams(p);
    int s = connectTo(g_port);
    ASSERT_EQ(write(s, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(DK_Wait_For_Association("Storage_List", 5, &app, &acceptor), DK_NORMAL_COMPLETION);
    // Lingering with a zero time makes close() send a reset. After an ordinary close the
    // acceptor's write could still succeed, and the failure under test would not occur.
    linger reset{1, 0}; // the peer goes away with a reset
    setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the reset arrive
    EXPECT_NE(DK_Reject_Association(acceptor, 1), DK_NORMAL_COMPLETION);
    // A reject that fails still gives up the association, so it cannot be tried again.
    EXPECT_EQ(DK_Reject_Association(acceptor, 1), DK_INVALID_ASSOCIATION_ID);
}

TEST_F(AssociationTest, ResetClosesTheSocketsOfOpenAssociations) {
    int requestor = 0, acceptor = 0, app = 0;
    auto opened = open("ARCHIVE", "CT_List", &requestor);
    ASSERT_EQ(DK_Wait_For_Association("Storage_List", 10, &app, &acceptor), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Accept_Association(acceptor), DK_NORMAL_COMPLETION);
    ASSERT_EQ(opened.get(), DK_NORMAL_COMPLETION);
    DK_Assoc_Info info;
    ASSERT_EQ(DK_Get_Association_Info(requestor, &info), DK_NORMAL_COMPLETION);
    // The descriptor is noted now because the association cannot be asked once the library is
    // reset.
    int socket = info.Tcp_socket;
    struct stat before {};
    ASSERT_EQ(fstat(socket, &before), 0);
    ASSERT_EQ(DK_Library_Reset(), DK_NORMAL_COMPLETION);
    struct stat after {};
    // Descriptor numbers are reused, so a successful fstat alone does not prove a leak; the inode
    // shows whether it is still the same socket.
    EXPECT_TRUE(fstat(socket, &after) != 0 || after.st_ino != before.st_ino); // closed, not leaked
    EXPECT_EQ(connectTo(g_port), -1);      // nor the listener
}

// A fixed socket buffer turns off the kernel's sizing of it: a configured size that the kernel
// reaches by itself (the default 131400) leaves both sides' buffers to it, a smaller one is set.
TEST_F(AssociationTest, SocketBuffersAreSetOnlyBeyondWhatTheKernelSizesItself) {
    long least = 0, start = 0, largest = 0;
    // The file holds the minimum, starting and maximum receive buffer sizes. If it is missing or
    // incomplete, start is 0 and the test is skipped.
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/tcp_rmem", "r")) {
        if (std::fscanf(f, "%ld %ld %ld", &least, &start, &largest) != 3) start = 0;
        std::fclose(f);
    }
    // The default of 131400 must lie between the kernel's starting size and its maximum, or the
    // kernel would not grow a buffer to it by itself.
    if (start <= 0 || start > 131400 || largest < 131400) GTEST_SKIP() << "the kernel does not size TCP buffers";
    auto receiveBuffer = [](int socket) {
        int size = 0;
        socklen_t length = sizeof size;
        return getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 ? size : -1;
    };
    struct Case {
        int configured;
        bool fixed;
    };
    for (Case c : {Case{131400, false}, Case{32768, true}}) {
        SCOPED_TRACE(c.configured);
        ASSERT_EQ(DK_Set_Int_Config_Value(TCPIP_RECEIVE_BUFFER_SIZE, c.configured), DK_NORMAL_COMPLETION);
        int requestor = 0, acceptor = 0, app = 0;
        auto opened = open("ARCHIVE", "CT_List", &requestor);
        ASSERT_EQ(DK_Wait_For_Association("Storage_List", 10, &app, &acceptor), DK_NORMAL_COMPLETION);
        DK_Assoc_Info info;
        // Asked before the accept, since the acceptor is refused this call afterwards.
        ASSERT_EQ(DK_Get_Association_Info(acceptor, &info), DK_NORMAL_COMPLETION);
        int accepted = info.Tcp_socket;
        ASSERT_EQ(DK_Accept_Association(acceptor), DK_NORMAL_COMPLETION);
        ASSERT_EQ(opened.get(), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Get_Association_Info(requestor, &info), DK_NORMAL_COMPLETION);
        for (int socket : {accepted, info.Tcp_socket}) {
            int size = receiveBuffer(socket);
            if (c.fixed) {
                // For 32768 this expects 65536.
                EXPECT_EQ(size, 2 * c.configured); // the kernel keeps twice the size asked for
            } else {
                EXPECT_NE(size, 2 * c.configured);
            }
        }
        EXPECT_EQ(DK_Abort_Association(&requestor), DK_NORMAL_COMPLETION);
        // Succeeds although the peer has aborted already, because this side has not read the abort
        // yet.
        EXPECT_EQ(DK_Abort_Association(&acceptor), DK_NORMAL_COMPLETION);
    }
}

TEST_F(AssociationTest, RolesFollowTheAcceptorsTable) {
    DKI_ServiceEntry none{}, scu{}, scp{}, both{};
    // 255 means that no role is configured.
    none.scuRole = none.scpRole = 255;
    scu.scuRole = 1, scu.scpRole = 0;
    scp.scuRole = 0, scp.scpRole = 1;
    both.scuRole = 1, both.scpRole = 1;
    const DKI_ServiceEntry* services[4] = {&none, &scu, &scp, &both};
    struct Row {
        uint8_t scu, scp;
        // For example, 10 accepts the requestor as SCU only, 1 as SCP only and 11 as both.
        int outcome[4]; // -1 refused; else reply as scu*10+scp, 255 for no role item
    };
    // The columns are the acceptor's own roles, so a requestor proposing SCU (1, 0) is refused by
    // the SCU-only service and accepted by the SCP-only one. With no role proposed the requestor
    // counts as SCU, and a service without roles acts as SCP. A proposal of neither role, or with
    // only one of the two values sent, is refused everywhere.
    const Row rows[] = {
        {255, 255, {255, -1, 255, 255}},
        {1, 0, {255, -1, 10, 10}},
        {0, 1, {-1, 1, -1, 1}},
        {1, 1, {255, 1, 10, 11}},
        {0, 0, {-1, -1, -1, -1}},
        {1, 255, {-1, -1, -1, -1}},
    };
    for (const Row& row : rows)
        for (int s = 0; s < 4; ++s) {
            uint8_t u = 0, p = 0;
            bool ok = DKI_DecideRoles(row.scu, row.scp, services[s], &u, &p);
            int got = !ok ? -1 : u == kRoleNotSent ? 255 : u * 10 + p;
            EXPECT_EQ(got, row.outcome[s]) << "proposed " << int(row.scu) << "," << int(row.scp) << " service " << s;
        }
}

TEST_F(AssociationTest, MatchingFollowsTheAcceptorsSyntaxOrderAndRefusesRepeats) {
    // A zero entry ends a syntax list, so the array holding nothing else further down counts as
    // empty.
    const TRANSFER_SYNTAX order[] = {EXPLICIT_LITTLE_ENDIAN, IMPLICIT_LITTLE_ENDIAN, TRANSFER_SYNTAX(0)};
    ASSERT_EQ(DK_NewSyntaxList("Explicit_First", order), DK_NORMAL_COMPLETION);
    const TRANSFER_SYNTAX repeat[] = {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, IMPLICIT_LITTLE_ENDIAN,
                                      TRANSFER_SYNTAX(0)};
    EXPECT_EQ(DK_NewSyntaxList("Repeat", repeat), DK_DUPLICATE_SYNTAX);
    const TRANSFER_SYNTAX empty[] = {TRANSFER_SYNTAX(0)};
    EXPECT_EQ(DK_NewSyntaxList("Empty", empty), DK_EMPTY_LIST);
    EXPECT_EQ(DK_NewSyntaxList("Explicit_First", order), DK_DUPLICATE_NAME);
    ASSERT_EQ(DK_NewServiceFromName("ct", "STANDARD_CT", "Explicit_First", 255, 255), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_NewServiceFromName("nothing", "NO_SUCH_SERVICE", nullptr, 255, 255), DK_INVALID_SOP_CLASS_UID);
    const char* names[] = {"ct", nullptr};
    ASSERT_EQ(DK_NewProposedServiceList("Run_Time", names), DK_NORMAL_COMPLETION);
    // The service "ct" still refers to the list, so it cannot be freed.
    EXPECT_EQ(DK_FreeSyntaxList("Explicit_First"), DK_SYNTAX_IN_USE);
    int count = 0;
    const DKI_ServiceList* list = DKI_GetServiceNumbers("Run_Time", 1, &count);
    ASSERT_TRUE(list);
    EXPECT_EQ(count, 2); // verification is accepted too
    EXPECT_EQ(list->maxInvoked, kNoWindow);

    const char* ct = DKI_GetSOPEntryByName("STANDARD_CT")->uid;
    DKI_AssocParams* p = DKI_newAssocParams();
    DKI_allocContexts(p, 3);
    for (int i = 0; i < 3; ++i) {
        DKI_PresContext& c = p->contexts[i];
        // Gives the IDs 1, 3 and 5; a requestor's context IDs must be odd.
        c.contextId = 2 * i + 1;
        DKT_strncpy(c.abstractSyntax, i < 2 ? ct : "1.2.840.10008.1.1", 65);
        c.proposedCount = 2;
        // Implicit comes first here, the reverse of the acceptor's list, so the accepted syntax
        // shows whose order was followed.
        DKT_strncpy(c.proposed[0].uid, "1.2.840.10008.1.2", 65);
        DKT_strncpy(c.proposed[1].uid, "1.2.840.10008.1.2.1", 65);
        c.scuRole = c.scpRole = kRoleNotSent;
    }
    Cfg->ACCEPT_MULTIPLE_PRES_CONTEXTS = 0;
    int proposed = 0, accepted = 0;
    // The match succeeds even though one context is refused; 2 of 3 are accepted.
    EXPECT_TRUE(DKI_MatchProposal(p, list, &proposed, &accepted));
    EXPECT_EQ(proposed, 3);
    EXPECT_EQ(accepted, 2);
    EXPECT_EQ(p->contexts[0].result, 0);
    EXPECT_STREQ(p->contexts[0].accepted.uid, "1.2.840.10008.1.2.1"); // the acceptor's order wins
    EXPECT_EQ(p->contexts[1].result, 1);                                // a second context for CT
    EXPECT_EQ(p->contexts[2].result, 0);                                // the added verification
    Cfg->ACCEPT_MULTIPLE_PRES_CONTEXTS = 1;
    // Matching the same parameters again replaces the earlier results: the second CT context goes
    // from 1 to 0.
    EXPECT_TRUE(DKI_MatchProposal(p, list, &proposed, &accepted));
    EXPECT_EQ(p->contexts[1].result, 0);
    DKI_freeAssocParams(p);
}

// A requestor's and an acceptor's first calls may come at once: they must share one network
// state, or what one of them kept there (the remote applications, the service lists) is lost.
TEST_F(NetTest, ThreadsThatFirstNeedTheNetworkStateAtOnceShareOne) {
    startNet();
    constexpr int kThreads = 8;
    // The overlap is a matter of timing, so one round could pass by luck.
    for (int round = 0; round < 200; ++round) {
        S.transport = nullptr;  // as after start-up; the pool gives the old one back at the release
        std::atomic<int> ready{0};
        // Sized beforehand, so each thread writes its own element without a lock.
        std::vector<DKI_NetState*> got(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                // Spinning holds every thread until all eight have started. Without it the first
                // could finish its call before the last was created, and nothing would overlap.
                while (ready.load() < kThreads) {
                }
                got[static_cast<size_t>(t)] = DKI_Net();
            });
        for (std::thread& t : threads) t.join();
        // Checked first, since eight null pointers would also be equal.
        ASSERT_NE(got[0], nullptr);
        for (DKI_NetState* state : got) ASSERT_EQ(state, got[0]) << "round " << round;
        // The state handed out must also be the one that later calls will find.
        ASSERT_EQ(S.transport, got[0]);
    }
}

} // namespace
} // namespace dicora::test
