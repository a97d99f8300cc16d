// Every cell of the upper-layer state table, run on a handle over a socket pair.
#include "NetFixture.h"

namespace dicora::test {
namespace {

// Holds one set of association parameters, valid for both a request and an accept, from which the
// tests build PDUs and start handles. The handles borrow it while they are used, so it is freed
// only in TearDown.
class StateTableTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        startNet();
        params_ = DKI_newAssocParams();
        ASSERT_TRUE(params_);
        // The sizes leave room for the terminator: 16 characters for an application title and 64
        // for a UID.
        DKT_strncpy(params_->calledTitle, "CALLED", 17);
        DKT_strncpy(params_->callingTitle, "CALLING", 17);
        DKT_strncpy(params_->applicationContext, "1.2.840.10008.3.1.1.1", sizeof params_->applicationContext);
        ASSERT_TRUE(DKI_allocContexts(params_, 1));
        params_->contexts[0].contextId = 1;
        DKT_strncpy(params_->contexts[0].abstractSyntax, "1.2.840.10008.1.1", 65);
        params_->contexts[0].proposedCount = 1;
        DKT_strncpy(params_->contexts[0].proposed[0].uid, "1.2.840.10008.1.2", 65);
        // The accepted syntax is filled in beside the proposed one because associatePdu builds
        // both the A-ASSOCIATE-RQ and the A-ASSOCIATE-AC from these parameters.
        DKT_strncpy(params_->contexts[0].accepted.uid, "1.2.840.10008.1.2", 65);
        params_->contexts[0].scuRole = params_->contexts[0].scpRole = kRoleNotSent;
        params_->maxPdu = 16384;
        params_->maxInvoked = params_->maxPerformed = kNoWindow;
    }
    void TearDown() override {
        DKI_freeAssocParams(params_);
        NetTest::TearDown();
    }

    std::vector<unsigned char> associatePdu(uint8_t type) {
        auto* pdu = new DKI_AssociatePdu;
        EXPECT_TRUE(DKI_buildAssociate(pdu, type, params_));
        // The length field of a PDU leaves out its own 6-byte header, so the serialised form needs
        // 6 bytes more.
        std::vector<unsigned char> bytes(pdu->length + 6);
        DKI_serialiseAssociate(pdu, bytes.data());
        delete pdu;
        return bytes;
    }

    // The bytes the peer sends for an event that reads a PDU.
    std::vector<unsigned char> inputFor(int event) {
        unsigned char b[16];
        switch (event) {
        case EV_A_ASSOCIATE_RQ_PDU: return associatePdu(kAssociateRq);
        case EV_A_ASSOCIATE_AC_PDU: return associatePdu(kAssociateAc);
        // The build functions fill b and return the number of bytes written, so the braces make a
        // vector from the range b to b + n.
        case EV_A_ASSOCIATE_RJ_PDU: return {b, b + DKI_buildAssociateRj(b, 1, 1, 1)};
        // The PDU length 8 covers one PDV: 4 bytes of PDV length, then the 4 bytes it counts,
        // which are context 1, control 3 (command, last fragment) and two bytes of data. With the
        // 6-byte header that makes 14 bytes.
        case EV_P_DATA_TF_PDU: return {kPData, 0, 0, 0, 0, 8, 0, 0, 0, 4, 1, 3, 0xAA, 0xBB};
        case EV_A_RELEASE_RQ_PDU:
        // The unknown PDU borrows the bytes of a release request. The event number is passed to
        // DUL_RunEvent apart from the bytes, so the cell under test is still that of
        // EV_UNKNOWN_PDU.
        case EV_UNKNOWN_PDU: return {b, b + DKI_buildReleaseRq(b)};
        case EV_A_RELEASE_RP_PDU: return {b, b + DKI_buildReleaseRp(b)};
        case EV_A_ABORT_PDU: return {b, b + DKI_buildAbort(b, 0, 0)};
        // The remaining events get no bytes, and the caller then writes nothing to the socket.
        default: return {};
        }
    }

    DKI_AssocParams* params_ = nullptr;
};

// Each pair of event and state gets a new handle and socket pair, so no cell depends on what an
// earlier one left behind. The expected outcome is read from the table itself: the test checks
// that running an event obeys its cell, not that the cell matches the standard.
TEST_F(StateTableTest, EveryCellLeadsWhereTheTableSays) {
    int visited = 0;
    for (int event = 0; event < EV_COUNT; ++event) {
        for (int state = 1; state <= 13; ++state) {
            SCOPED_TRACE(std::string(DUL_EventName(event)) + " in Sta" + std::to_string(state));
            const DUL_Cell& cell = DUL_TableCell(event, state);
            int pair[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            fcntl(pair[0], F_SETFL, O_NONBLOCK);
            DUL_ASSOCIATION* h = nullptr;
            ASSERT_EQ(Create_Association_Handle(&h, 16384, nullptr), UL_NORMAL_COMPLETION);
            h->transport = TL_New_Transport(nullptr, nullptr);
            h->transport->socket = pair[0];
            // The state is set directly, without the events that would normally lead to it, so
            // that every row can be reached in the same way.
            h->state = state;
            std::vector<unsigned char> input = inputFor(event);
            if (!input.empty()) {
                ASSERT_EQ(write(pair[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
            }
            // The shutdown must follow the write, and it closes only the sending half: the handle
            // reads the input and then the end of the stream, while what it sends still has an
            // open receiver.
            shutdown(pair[1], SHUT_WR); // closing procedures end at once
            int listener = -1;
            // This event opens a connection of its own, so it needs a real TCP listener on
            // loopback. No accept is called: the kernel completes the connection from the listen
            // backlog.
            if (event == EV_A_ASSOCIATE_REQUEST) {
                int port = freePort();
                listener = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(port));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
                listen(listener, 1);
                DKT_strncpy(params_->calledHost, "127.0.0.1", sizeof params_->calledHost);
                DKT_sprintf(params_->calledPort, sizeof params_->calledPort, "%d", port);
            }
            unsigned char pdvBuffer[14] = {};
            DUL_PDV_DESC pdv{1, 0, 1, 0, nullptr, 0, 2, pdvBuffer};
            DUL_EventArgs args;
            args.params = params_;
            args.result = 1;
            args.source = 1;
            args.reason = 1;
            args.pdv = &pdv;
            int socketBefore = h->transport->socket;
            int rc = DUL_RunEvent(event, h, args);
            // When the event has put a new socket in the transport, freeing the handle no longer
            // reaches the old end of the pair, so it is closed here. Otherwise descriptors would
            // leak with each state of this event.
            if (event == EV_A_ASSOCIATE_REQUEST && h->transport && h->transport->socket != socketBefore)
                close(socketBefore);
            // An empty cell must refuse the event and leave the handle as it was, still open and
            // in the same state.
            if (cell.action == ACT_NONE) {
                EXPECT_EQ(rc, UL_WRONG_ORDER);
                EXPECT_EQ(h->tag, kHandleTag);
                EXPECT_EQ(h->state, state);
            } else if (cell.next == kClosed) {
                // A closed handle has its tag cleared but its memory kept until
                // DUL_free_association, which is why it can still be read here.
                EXPECT_EQ(h->tag, 0u) << DUL_ActionName(cell.action);
            } else if (cell.next > 0) {
                EXPECT_EQ(h->tag, kHandleTag) << DUL_ActionName(cell.action);
                EXPECT_EQ(h->state, cell.next) << DUL_ActionName(cell.action) << " rc " << rc;
            } else {
                // What is left is a cell with no single next state. This handle, created without
                // parameters, ends in Sta9; the next test creates one with params_ and reaches
                // Sta10.
                EXPECT_EQ(h->state, 9); // a requestor's release collision
            }
            DUL_free_association(&h);
            close(pair[1]);
            if (listener >= 0) close(listener);
            ++visited;
        }
    }
    EXPECT_EQ(visited, EV_COUNT * 13);
}

TEST_F(StateTableTest, ReleaseCollisionOnTheAcceptorGoesToSta10) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    DUL_ASSOCIATION* h = nullptr;
    ASSERT_EQ(Create_Association_Handle(&h, 16384, params_), UL_NORMAL_COMPLETION);
    h->transport = TL_New_Transport(nullptr, nullptr);
    h->transport->socket = pair[0];
    // In Sta7 the handle has asked for release and awaits the reply, so a release request from the
    // peer is a collision.
    h->state = 7;
    unsigned char b[16];
    // Arguments are evaluated before the call, so b is filled by the time write reads it. A
    // release request is 10 bytes: the 6-byte header and 4 reserved bytes.
    ASSERT_EQ(write(pair[1], b, DKI_buildReleaseRq(b)), 10);
    DUL_EventArgs args;
    EXPECT_EQ(DUL_RunEvent(EV_A_RELEASE_RQ_PDU, h, args), UL_PEER_REQUESTED_RELEASE);
    EXPECT_EQ(h->state, 10);
    DUL_free_association(&h);
    close(pair[1]);
}

TEST_F(StateTableTest, RejectArgumentsAreCheckedReasonFirst) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    DUL_ASSOCIATION* h = nullptr;
    ASSERT_EQ(Create_Association_Handle(&h, 16384, params_), UL_NORMAL_COMPLETION);
    h->transport = TL_New_Transport(nullptr, nullptr);
    h->transport->socket = pair[0];
    // Sta3 is where the local user's answer to an association request is awaited, so a reject is
    // in order here and only its arguments can be at fault.
    h->state = 3;
    // Both calls carry the bad result 3. The first also has a bad 4, and that is the one reported;
    // with 1 in its place the result is reported.
    EXPECT_EQ(DUL_associate_reject(h, 3, 4, 1), UL_UNKNOWN_REJECT_REASON);
    EXPECT_EQ(DUL_associate_reject(h, 3, 1, 1), UL_UNKNOWN_REJECT_RESULT);
    EXPECT_EQ(h->tag, kHandleTag); // nothing was sent
    DUL_free_association(&h);
    close(pair[1]);
}

TEST_F(StateTableTest, CallsOnAClosedHandleReportTheWrongTag) {
    DUL_ASSOCIATION* h = nullptr;
    ASSERT_EQ(Create_Association_Handle(&h, 16384, nullptr), UL_NORMAL_COMPLETION);
    // Dropping closes the handle without freeing it, so the calls below can still look at its tag.
    // The memory is released by DUL_free_association, which also sets the pointer to null.
    DUL_drop_association(h);
    EXPECT_EQ(DUL_release_request(h), UL_WRONG_HANDLE_TAG);
    EXPECT_EQ(DUL_abort_request(h), UL_WRONG_HANDLE_TAG);
    EXPECT_EQ(DUL_read_pdvs(h, 0), UL_WRONG_HANDLE_TAG);
    DUL_free_association(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_STREQ(DUL_status_text(12345), "Unknown Upper Layer status: 12345");
}

} // namespace
} // namespace dicora::test
