// Against dcmtk's tools on loopback: echoscu into our acceptor, our requestor into storescp.
#include "NetFixture.h"
#include "PdvChannel.h"

namespace dicora::test {
namespace {

// A command group in implicit little endian, from (tag, bytes) pairs after the group length.
std::vector<unsigned char> commandGroup(const std::vector<std::pair<uint32_t, std::vector<unsigned char>>>& elements) {
    // The body is built first because the group length that goes ahead of it counts its bytes.
    std::vector<unsigned char> body;
    for (auto& [tag, value] : elements) {
        auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) body.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        // Implicit little endian writes the group before the element, each low byte first, so the
        // halves are swapped before the 32-bit write. 0x00000100 becomes 0x01000000 and goes out
        // as 00 00 00 01: group 0000, element 0100.
        put32(((tag & 0xFFFF) << 16) | (tag >> 16));
        put32(static_cast<uint32_t>(value.size()));
        body.insert(body.end(), value.begin(), value.end());
    }
    // This is the head of element (0000,0000) with a value length of 4. Its value counts only what
    // follows: one us() element gives a body of 8 + 2 = 10 bytes, so n is 10 and the whole group
    // is 22 bytes.
    std::vector<unsigned char> out = {0, 0, 0, 0, 4, 0, 0, 0};
    uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<unsigned char> us(uint16_t v) { return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}; }
std::vector<unsigned char> uid(const char* text) {
    std::vector<unsigned char> v(text, text + std::strlen(text));
    // DICOM values have an even length, and a UID is padded with a null byte: the 17 characters of
    // 1.2.840.10008.1.1 become 18 bytes.
    if (v.size() & 1) v.push_back(0);
    return v;
}

// The value of a US element of an implicit little endian command group.
int commandValue(const unsigned char* bytes, uint32_t length, uint16_t element) {
    // Each step reads an 8-byte header, group, element and length, and then jumps over the value.
    // The group is not compared, so the bytes must hold a command group and nothing else.
    for (uint32_t pos = 0; pos + 8 <= length;) {
        uint16_t e = static_cast<uint16_t>(bytes[pos + 2] | (bytes[pos + 3] << 8));
        uint32_t n = bytes[pos + 4] | (bytes[pos + 5] << 8) | (bytes[pos + 6] << 16) | (uint32_t(bytes[pos + 7]) << 24);
        if (e == element && n == 2) return bytes[pos + 8] | (bytes[pos + 9] << 8);
        pos += 8 + n;
    }
    // A US value lies in 0 to 65535, so -1 cannot be mistaken for one. It also comes back when the
    // element is there with a length other than 2.
    return -1;
}

DK_STATUS sendCommand(DKI_Association* a, uint8_t context, const std::vector<unsigned char>& command) {
    // The command starts 12 bytes into the buffer, while the size given to DKI_SendPdv counts the
    // command alone.
    std::vector<unsigned char> buffer(12 + command.size());
    std::memcpy(buffer.data() + 12, command.data(), command.size());
    return DKI_SendPdv(a, context, false, true, buffer.data(), static_cast<uint32_t>(command.size()));
}

class PeerTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        // GTEST_SKIP returns from SetUp, so startNet is not reached and the test body does not
        // run.
        if (!haveProgram("echoscu") || !haveProgram("storescp")) GTEST_SKIP() << "dcmtk is not installed";
        startNet();
    }
};

TEST_F(PeerTest, EchoscuIsAcceptedAnsweredAndReleases) {
    int app = -1, assoc = 0, listen = -1;
    ASSERT_EQ(DK_Register_Application(&app, "ARCHIVE"), DK_NORMAL_COMPLETION);
    // The listening socket is fetched before echoscu starts, so that the peer's connection finds a
    // listener.
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    Peer echo({"/usr/bin/echoscu", "-aet", "ECHOER", "-aec", "ARCHIVE", "127.0.0.1", std::to_string(g_port)});
    ASSERT_EQ(DK_Wait_For_Association("Echo_List", 10, &app, &assoc), DK_NORMAL_COMPLETION);
    DK_Assoc_Info info;
    ASSERT_EQ(DK_Get_Association_Info(assoc, &info), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(info.RemoteApplicationTitle, "ECHOER");
    EXPECT_EQ(info.NumberOfAcceptableServices, 1);
    ASSERT_EQ(DK_Accept_Association(assoc), DK_NORMAL_COMPLETION);

    DK_STATUS status;
    DKI_Association* a = DKI_ClaimAssociation(assoc, "test", &status);
    ASSERT_TRUE(a);
    DUL_PDV* pdvs = nullptr;
    int count = 0;
    // The read comes after DK_Accept_Association because echoscu sends its C-ECHO-RQ only once its
    // association is accepted.
    ASSERT_EQ(DKI_ReadPdvs(a, 10, true, &pdvs, &count), DK_NORMAL_COMPLETION);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(pdvs[0].isDataSet, 0);
    ASSERT_EQ(commandValue(pdvs[0].value, pdvs[0].length, 0x0100), 0x0030); // C-ECHO-RQ
    int messageId = commandValue(pdvs[0].value, pdvs[0].length, 0x0110);
    uint8_t context = pdvs[0].contextId;
    // The answer goes out on the context the request came in on. It carries the SOP class, the
    // command 0x8030 (C-ECHO-RSP), the request's message ID in (0000,0120), 0x0101 for no data
    // set, and status 0 for success. The elements are listed in ascending order, as a command
    // group needs, since commandGroup does not sort them.
    ASSERT_EQ(sendCommand(a, context,
                          commandGroup({{0x00000002, uid("1.2.840.10008.1.1")},
                                        {0x00000100, us(0x8030)},
                                        {0x00000120, us(static_cast<uint16_t>(messageId))},
                                        {0x00000800, us(0x0101)},
                                        {0x00000900, us(0x0000)}})),
              DK_NORMAL_COMPLETION);
    EXPECT_EQ(DKI_ReadPdvs(a, 10, true, &pdvs, &count), DK_ASSOCIATION_CLOSED); // the peer released
    // An exit code of 0 shows that echoscu itself took the hand-built response as a success.
    EXPECT_EQ(echo.wait(10), 0);
}

TEST_F(PeerTest, EchoscuWithAnUnknownCalledTitleIsRejected) {
    int app = -1, assoc = 0, listen = -1;
    ASSERT_EQ(DK_Register_Application(&app, "ARCHIVE"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    Peer echo({"/usr/bin/echoscu", "-aet", "ECHOER", "-aec", "SOMEONE", "127.0.0.1", std::to_string(g_port)});
    // The refused request is not handed to the caller: the wait runs out its 3 seconds as if no
    // one had called. The peer's exit code and the log below show that the call did arrive and was
    // turned down.
    EXPECT_EQ(DK_Wait_For_Association("Echo_List", 3, &app, &assoc), DK_TIMEOUT);
    EXPECT_NE(echo.wait(10), 0);
    EXPECT_NE(log().find("Unacceptable Called_application_title: SOMEONE"), std::string::npos);
}

// Three associations are opened from one registered application: one is released after an echo,
// one is aborted, and one fails to connect.
TEST_F(PeerTest, OurRequestorEchoesReleasesAndAbortsWithStorescp) {
    int port = freePort();
    Peer storescp({"/usr/bin/storescp", "-aet", "STORESCP", "--output-directory", dir().string(), std::to_string(port)});
    // Opening the association before storescp listens would fail now and then, depending on how
    // fast the process starts.
    ASSERT_TRUE(storescp.listening(port, 10));
    int app = -1;
    ASSERT_EQ(DK_Register_Application(&app, "MODALITY"), DK_NORMAL_COMPLETION);

    int assoc = 0;
    ASSERT_EQ(DK_Open_Association(app, &assoc, "STORESCP", &port, "127.0.0.1", "Storage_List"), DK_NORMAL_COMPLETION);
    DK_Service_Info service;
    ASSERT_EQ(DK_Get_First_Acceptable_Service(assoc, &service), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(service.ServiceName, "STANDARD_CT");
    EXPECT_EQ(service.Role, 0);
    // The echo uses the second acceptable service, so the test depends on the order of services in
    // Storage_List: STANDARD_CT first, then one whose context takes C-ECHO.
    ASSERT_EQ(DK_Get_Next_Acceptable_Service(assoc, &service), DK_NORMAL_COMPLETION);
    // Presentation context IDs are odd numbers from 1 to 255, so the cast to a byte loses nothing.
    uint8_t echoContext = static_cast<uint8_t>(service.PresentationContextID);

    DK_STATUS status;
    DKI_Association* a = DKI_ClaimAssociation(assoc, "test", &status);
    ASSERT_TRUE(a);
    // Message ID 7 is an arbitrary mark that must come back in (0000,0120) of the response. The
    // response command is the request's 0x0030 with the bit 0x8000 set, hence 0x8030 below.
    ASSERT_EQ(sendCommand(a, echoContext,
                          commandGroup({{0x00000002, uid("1.2.840.10008.1.1")},
                                        {0x00000100, us(0x0030)},
                                        {0x00000110, us(7)},
                                        {0x00000800, us(0x0101)}})),
              DK_NORMAL_COMPLETION);
    DUL_PDV* pdvs = nullptr;
    int count = 0;
    ASSERT_EQ(DKI_ReadPdvs(a, 10, true, &pdvs, &count), DK_NORMAL_COMPLETION);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(commandValue(pdvs[0].value, pdvs[0].length, 0x0100), 0x8030);
    EXPECT_EQ(commandValue(pdvs[0].value, pdvs[0].length, 0x0120), 7);
    EXPECT_EQ(commandValue(pdvs[0].value, pdvs[0].length, 0x0900), 0);
    // The claim taken for the raw sends and reads is given back before the association is closed
    // through its ID.
    ASSERT_EQ(DKI_EndClaim(assoc, DK_NORMAL_COMPLETION), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Close_Association(&assoc), DK_NORMAL_COMPLETION);
    // A successful close overwrites the caller's ID with -1, so a stale ID cannot be used again.
    // The abort below does the same.
    EXPECT_EQ(assoc, -1);

    ASSERT_EQ(DK_Open_Association(app, &assoc, "STORESCP", &port, "127.0.0.1", "CT_List"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Abort_Association(&assoc), DK_NORMAL_COMPLETION);
    EXPECT_EQ(assoc, -1);

    // nothing listens on a closed port
    int closed = freePort();
    // The port number was free a moment ago and no one was started on it, so the TCP connection is
    // what fails, before any association PDU is exchanged.
    EXPECT_EQ(DK_Open_Association(app, &assoc, "STORESCP", &closed, "127.0.0.1", "CT_List"), DK_CONNECTION_FAILED);
}

} // namespace
} // namespace dicora::test
