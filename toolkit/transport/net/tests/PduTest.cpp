// PDU building and parsing, P-DATA splitting, malformed PDUs against the acceptor, the T9 trace.
#include "NetFixture.h"

#include <thread>

namespace dicora::test {
namespace {

class PduTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        startNet();
        params_ = DKI_newAssocParams();
        DKT_strncpy(params_->calledTitle, "ARCHIVE", 17);
        DKT_strncpy(params_->callingTitle, "MODALITY", 17);
        DKT_strncpy(params_->applicationContext, "1.2.840.10008.3.1.1.1", sizeof params_->applicationContext);
        DKT_strncpy(params_->implClassUid, "1.2.3.4", sizeof params_->implClassUid);
        params_->maxPdu = 16384;
        params_->maxInvoked = params_->maxPerformed = kNoWindow;
        setContexts(1, 1);
    }
    void TearDown() override {
        DKI_freeAssocParams(params_);
        NetTest::TearDown();
    }
    void setContexts(int count, int syntaxes) {
        DKI_allocContexts(params_, count);
        for (int i = 0; i < count; ++i) {
            DKI_PresContext& c = params_->contexts[i];
            c.contextId = 2 * (i % 128) + 1;
            DKT_strncpy(c.abstractSyntax, "1.2.840.10008.1.1", 65);
            c.proposedCount = syntaxes < kMaxTransferSyntaxes ? syntaxes : kMaxTransferSyntaxes;
            for (int t = 0; t < c.proposedCount; ++t) DKT_sprintf(c.proposed[t].uid, 65, "1.2.840.10008.1.2.%d", t);
            c.scuRole = c.scpRole = kRoleNotSent;
        }
    }
    std::vector<unsigned char> build(uint8_t type) {
        auto pdu = std::make_unique<DKI_AssociatePdu>();
        EXPECT_TRUE(DKI_buildAssociate(pdu.get(), type, params_));
        std::vector<unsigned char> bytes(pdu->length + 6);
        DKI_serialiseAssociate(pdu.get(), bytes.data());
        return bytes;
    }
    DKI_AssocParams* params_ = nullptr;
};

TEST_F(PduTest, TitlesArePaddedWithSpacesAndComeBackWithoutThem) {
    std::vector<unsigned char> bytes = build(kAssociateRq);
    EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 26), "ARCHIVE         ");
    auto pdu = std::make_unique<DKI_AssociatePdu>();
    ASSERT_EQ(DKI_parseAssociate(bytes.data(), bytes.size(), pdu.get()), UL_NORMAL_COMPLETION);
    EXPECT_STREQ(pdu->called, "ARCHIVE");
    EXPECT_STREQ(pdu->calling, "MODALITY");
    EXPECT_EQ(pdu->maxLength, 16384u);
    EXPECT_EQ(pdu->maxInvoked, kNoWindow);
    ASSERT_EQ(pdu->contextCount, 1);
    EXPECT_STREQ(pdu->contexts[0].abstractSyntax, "1.2.840.10008.1.1");
}

TEST_F(PduTest, OddUidsArePaddedOnlyWhenAsked) {
    DKT_strncpy(params_->implClassUid, "1.2.3.4.5.6.7", sizeof params_->implClassUid); // 13 characters
    auto lengthOf52 = [&](const std::vector<unsigned char>& b) {
        for (size_t i = 74; i + 4 <= b.size();) {
            if (b[i] == 0x50) {
                for (size_t k = i + 4; k + 4 <= b.size(); k += 4 + DKI_be16(&b[k + 2]))
                    if (b[k] == 0x52) return static_cast<int>(DKI_be16(&b[k + 2]));
                return -1;
            }
            i += 4 + DKI_be16(&b[i + 2]);
        }
        return -1;
    };
    Cfg->INSURE_EVEN_UID_LENGTH = 0;
    EXPECT_EQ(lengthOf52(build(kAssociateRq)), 13);
    Cfg->INSURE_EVEN_UID_LENGTH = 1;
    EXPECT_EQ(lengthOf52(build(kAssociateRq)), 14);
}

TEST_F(PduTest, OverflowingListsFoldIntoTheirLastSlot) {
    setContexts(130, 26);
    params_->contexts[129].contextId = 255;
    std::vector<unsigned char> bytes = build(kAssociateRq); // the builder writes at most 128
    auto pdu = std::make_unique<DKI_AssociatePdu>();
    ASSERT_EQ(DKI_parseAssociate(bytes.data(), bytes.size(), pdu.get()), UL_NORMAL_COMPLETION);
    EXPECT_EQ(pdu->contextCount, 128);

    // a context with 30 transfer syntaxes, written by hand: the 26th slot takes the last one
    std::vector<unsigned char> item = {0x20, 0, 0, 0, 1, 0, 0, 0, 0x30, 0, 0, 17};
    const std::string as = "1.2.840.10008.1.1";
    item.insert(item.end(), as.begin(), as.end());
    for (int t = 0; t < 30; ++t) {
        std::string ts = "1.2.840.10008.1.2." + std::to_string(t);
        item.push_back(0x40), item.push_back(0), item.push_back(0), item.push_back(static_cast<unsigned char>(ts.size()));
        item.insert(item.end(), ts.begin(), ts.end());
    }
    DKI_put16(&item[2], static_cast<uint16_t>(item.size() - 4));
    std::vector<unsigned char> rq(74 + item.size());
    std::memcpy(rq.data(), bytes.data(), 74);
    std::memcpy(rq.data() + 74, item.data(), item.size());
    DKI_put32(&rq[2], static_cast<uint32_t>(rq.size() - 6));
    ASSERT_EQ(DKI_parseAssociate(rq.data(), rq.size(), pdu.get()), UL_NORMAL_COMPLETION);
    EXPECT_EQ(pdu->contexts[0].syntaxCount, 26);
    EXPECT_STREQ(pdu->contexts[0].syntaxes[24], "1.2.840.10008.1.2.24");
    EXPECT_STREQ(pdu->contexts[0].syntaxes[25], "1.2.840.10008.1.2.29");
}

TEST_F(PduTest, MalformedAssociateRequestsAreRefused) {
    std::vector<unsigned char> good = build(kAssociateRq);
    struct Case {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> change;
        int expected;
    };
    const std::vector<Case> cases = {
        {"shorter than the fixed part", [](auto& b) { b.resize(60); DKI_put32(&b[2], 54); }, UL_DEFORMED_PDU},
        {"length beyond the bytes", [](auto& b) { DKI_put32(&b[2], static_cast<uint32_t>(b.size())); }, UL_DEFORMED_PDU},
        {"item running past the end", [](auto& b) { DKI_put16(&b[76], 0xFFF0); }, UL_DEFORMED_PDU},
        {"unknown item type is skipped (PS3.8 9.3.1)", [](auto& b) { b[74] = 0x33; }, UL_NORMAL_COMPLETION},
        {"trailing bytes that are no item", [](auto& b) { b.push_back(0x10); DKI_put32(&b[2], static_cast<uint32_t>(b.size() - 6)); }, UL_DEFORMED_PDU},
        {"unknown user-info sub-item is skipped",
         [](auto& b) {
             for (size_t i = 74; i < b.size(); i += 4 + DKI_be16(&b[i + 2]))
                 if (b[i] == 0x50) {
                     const unsigned char extra[] = {0x5F, 0, 0, 2, 0xAB, 0xCD};
                     b.insert(b.begin() + static_cast<long>(i) + 4, extra, extra + sizeof extra);
                     DKI_put16(&b[i + 2], static_cast<uint16_t>(DKI_be16(&b[i + 2]) + sizeof extra));
                     break;
                 }
             DKI_put32(&b[2], static_cast<uint32_t>(b.size() - 6));
         },
         UL_NORMAL_COMPLETION},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = good;
        c.change(bytes);
        auto pdu = std::make_unique<DKI_AssociatePdu>();
        EXPECT_EQ(DKI_parseAssociate(bytes.data(), bytes.size(), pdu.get()), c.expected) << c.name;
    }
}

// A handle in Sta6 over a socket pair, for P-DATA reads.
struct Established {
    int pair[2];
    DUL_ASSOCIATION* h = nullptr;
    Established() {
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        fcntl(pair[0], F_SETFL, O_NONBLOCK);
        Create_Association_Handle(&h, 16384, nullptr);
        h->transport = TL_New_Transport(nullptr, nullptr);
        h->transport->socket = pair[0];
        h->state = 6;
    }
    ~Established() {
        DUL_free_association(&h);
        close(pair[1]);
    }
};

// A read right after a write waits for the answer before it receives: what is there already, what
// comes later, nothing within a poll, and a peer gone each end the read as a receive first did.
TEST_F(PduTest, AReadAfterAWriteGetsTheAnswerWhetherItIsThereComesLaterOrNever) {
    const unsigned char request[] = {1, 2, 3}, answer[] = {4, 5, 6, 7};
    Established e;
    TL_Transport* t = e.h->transport;
    unsigned char peer[8], got[4];
    uint32_t read = 0;
    auto sent = [&] {
        ASSERT_EQ(TL_Write("test", t, request, sizeof request, 5), TL_SUCCESS);
        ASSERT_EQ(::read(e.pair[1], peer, sizeof peer), static_cast<ssize_t>(sizeof request));
    };
    // nothing within a poll, then the answer already there, then one sent while the read waits
    sent();
    EXPECT_EQ(TL_Read(t, got, sizeof got, &read, 0, 5), TL_READ_TIMEOUT);
    EXPECT_EQ(read, 0u);
    sent();
    ASSERT_EQ(::write(e.pair[1], answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
    ASSERT_EQ(TL_Read(t, got, sizeof got, &read, 0, 5), TL_SUCCESS);
    EXPECT_EQ(std::vector<unsigned char>(got, got + read), std::vector<unsigned char>(answer, answer + 4));
    sent();
    std::thread later([&] { (void)::write(e.pair[1], answer, sizeof answer); });
    ASSERT_EQ(TL_Read(t, got, sizeof got, &read, 5, 5), TL_SUCCESS);
    later.join();
    EXPECT_EQ(std::vector<unsigned char>(got, got + read), std::vector<unsigned char>(answer, answer + 4));
    // the peer gone after the request
    sent();
    ::shutdown(e.pair[1], SHUT_WR);
    EXPECT_EQ(TL_Read(t, got, sizeof got, &read, 5, 5), TL_CONNECTION_CLOSED);
}

TEST_F(PduTest, PDataItemsMustAddUpAndHoldTheirHeader) {
    struct Case {
        const char* name;
        std::vector<unsigned char> pdu;
        int expected;
        int count;
    };
    const std::vector<Case> cases = {
        {"no item", {4, 0, 0, 0, 0, 0}, UL_PDATA_ARRIVED, 0},
        {"two PDVs", {4, 0, 0, 0, 0, 14, 0, 0, 0, 3, 1, 3, 9, 0, 0, 0, 3, 1, 2, 8}, UL_PDATA_ARRIVED, 2},
        {"item overruns the PDU", {4, 0, 0, 0, 0, 8, 0, 0, 0, 9, 1, 3, 9, 9}, UL_PROVIDER_ABORTED, -1},
        {"item falls short of the PDU", {4, 0, 0, 0, 0, 8, 0, 0, 0, 1, 1, 3, 9, 9}, UL_PROVIDER_ABORTED, -1},
        {"item length 0", {4, 0, 0, 0, 0, 4, 0, 0, 0, 0}, UL_PROVIDER_ABORTED, -1},
        {"item length 1", {4, 0, 0, 0, 0, 5, 0, 0, 0, 1, 1}, UL_PROVIDER_ABORTED, -1},
        {"bytes left over that hold no item head", {4, 0, 0, 0, 0, 9, 0, 0, 0, 3, 1, 3, 9, 0, 0}, UL_PROVIDER_ABORTED, -1},
    };
    for (const Case& c : cases) {
        Established e;
        ASSERT_EQ(write(e.pair[1], c.pdu.data(), c.pdu.size()), static_cast<ssize_t>(c.pdu.size()));
        shutdown(e.pair[1], SHUT_WR);
        EXPECT_EQ(DUL_read_pdvs(e.h, 5), c.expected) << c.name;
        if (c.count >= 0) {
            ASSERT_EQ(e.h->pdvCount, c.count) << c.name;
            if (c.count == 2) {
                EXPECT_EQ(e.h->pdvs[0].length, 1u);
                EXPECT_EQ(e.h->pdvs[0].isDataSet, 0);
                EXPECT_EQ(e.h->pdvs[0].last, 1);
                EXPECT_EQ(e.h->pdvs[1].isDataSet, 1);
                EXPECT_EQ(e.h->pdvs[1].value[0], 8);
            }
        } else {
            EXPECT_EQ(e.h->tag, 0u) << c.name; // the connection is closed, never half used
        }
    }
    EXPECT_NE(log().find("PDV Lengths don't add up correctly"), std::string::npos);
}

TEST_F(PduTest, MalformedFirstPdusEndTheWaitWithoutAnAssociation) {
    int listen = -1;
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    int app = -1;
    ASSERT_EQ(DK_Register_Application(&app, "ARCHIVE"), DK_NORMAL_COMPLETION);
    std::vector<unsigned char> huge = build(kAssociateRq);
    DKI_put32(&huge[2], 0x7FFFFFF0u);
    huge.resize(74);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int abortSource; // -1: the connection just closes
    };
    const std::vector<Case> cases = {
        {"bad PDU type byte", {9, 0, 0, 0, 0, 4, 0, 0, 0, 0}, -1},
        {"P-DATA before the request", {4, 0, 0, 0, 0, 6, 0, 0, 0, 2, 1, 3}, 0},
        {"request claiming nearly 2 GiB", huge, 2},
    };
    for (const Case& c : cases) {
        int s = connectTo(g_port);
        ASSERT_GE(s, 0);
        ASSERT_EQ(write(s, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        std::thread closer([&] {
            std::vector<unsigned char> got = readAll(s, 5);
            if (c.abortSource < 0) EXPECT_TRUE(got.empty()) << c.name;
            else {
                ASSERT_EQ(got.size(), 10u) << c.name;
                EXPECT_EQ(got[0], kAbort) << c.name;
                EXPECT_EQ(got[8], c.abortSource) << c.name;
            }
            close(s);
        });
        int assoc = 0;
        EXPECT_EQ(DK_Wait_For_Association("Echo_List", 5, &app, &assoc), DK_NEGOTIATION_ABORTED) << c.name;
        EXPECT_EQ(assoc, -1);
        closer.join();
    }
    EXPECT_NE(log().find("exceeds the limit of 1048576 bytes"), std::string::npos);
}

TEST_F(PduTest, SilentPeerIsAbortedWhenArtimExpires) {
    int listen = -1, app = -1, assoc = 0;
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Register_Application(&app, "ARCHIVE"), DK_NORMAL_COMPLETION);
    int s = connectTo(g_port);
    EXPECT_EQ(DK_Wait_For_Association("Echo_List", 10, &app, &assoc), DK_NEGOTIATION_ABORTED);
    close(s);
    EXPECT_NE(log().find("ARTIM timeout before receiving Associate-RQ, association aborted"), std::string::npos);
}

TEST_F(PduTest, TraceShowsUserNameButNeverThePasscode) {
    Cfg->logDestination[11] = DK_LOG_DEST_FILE;
    const unsigned char user[] = {'a', 'l', 'i', 'c', 'e'};
    const unsigned char pass[] = {'s', '3', 'c', 'r', '3', 't', 'p', 'w'};
    params_->identityType = 2;
    params_->positiveResponse = 1;
    DKI_copyBytes(&params_->primary, &params_->primaryLength, user, sizeof user);
    DKI_copyBytes(&params_->secondary, &params_->secondaryLength, pass, sizeof pass);
    std::vector<unsigned char> bytes = build(kAssociateRq);
    EXPECT_EQ(DKlog_PDU(bytes.data(), nullptr, 0), 0);
    const unsigned char nine[10] = {9};
    EXPECT_EQ(DKlog_PDU(nine, nullptr, 1), 4);
    std::string text = log();
    EXPECT_NE(text.find("PDU Type: 0x01 (Assoc_RQ) Sent"), std::string::npos);
    EXPECT_NE(text.find(" a l"), std::string::npos); // the user name as characters
    EXPECT_EQ(text.find(" s 3"), std::string::npos);
    EXPECT_EQ(text.find("7333"), std::string::npos); // nor in hex
    EXPECT_NE(text.find(" * * "), std::string::npos);
    EXPECT_NE(text.find("PDU type not correctly identified [ 9 ]."), std::string::npos);
}

} // namespace
} // namespace dicora::test
