// The upper layer's PDU parsers and the DIMSE command parser on any bytes. The first byte picks
// the path: even, an A-ASSOCIATE-RQ or -AC parsed and taken into association parameters; odd,
// the bytes arrive on an established association's connection as P-DATA-TF PDUs, whose command
// fragments are put together and read as the command set a service reads.
#include "FuzzSupport.h"
#include "ToolkitStart.h"

#include "Association.h"
#include "Dimse.h"
#include "GlobalState.h"
#include "Message.h"
#include "Pdu.h"
#include "Portability.h"
#include "Transport.h"
#include "UpperLayer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace korvia::fuzz {
namespace {

using namespace dicora;

// Parameters with two presentation contexts, used for both the request and the accept seed. The
// caller releases them with DKI_freeAssocParams.
DKI_AssocParams* Proposal() {
    DKI_AssocParams* params = DKI_newAssocParams();
    // 17 is the 16 characters of an AE title and the terminating zero; the 65 used below is a
    // UID's 64 and its zero.
    DKT_strncpy(params->calledTitle, "ARCHIVE", 17);
    DKT_strncpy(params->callingTitle, "MODALITY", 17);
    DKT_strncpy(params->applicationContext, "1.2.840.10008.3.1.1.1", sizeof params->applicationContext);
    DKT_strncpy(params->implClassUid, "1.2.3.4", sizeof params->implClassUid);
    params->maxPdu = 16384;
    params->maxInvoked = params->maxPerformed = kNoWindow;
    DKI_allocContexts(params, 2);
    for (int i = 0; i < 2; ++i) {
        DKI_PresContext& c = params->contexts[i];
        // DICOM wants odd context IDs, so these are 1 and 3. The P-DATA seeds use the same two: 1
        // for the echo, 3 for the store.
        c.contextId = static_cast<uint8_t>(2 * i + 1);
        DKT_strncpy(c.abstractSyntax, i ? "1.2.840.10008.5.1.4.1.1.7" : "1.2.840.10008.1.1", 65);
        c.proposedCount = 2;
        DKT_strncpy(c.proposed[0].uid, "1.2.840.10008.1.2", 65);
        DKT_strncpy(c.proposed[1].uid, "1.2.840.10008.1.2.1", 65);
        c.scuRole = c.scpRole = kRoleNotSent;
    }
    return params;
}

// The command set a service reads: its field, the class and instance, the message ID.
void ReadCommand(const Bytes& command) {
    int msg = -1;
    if (DK_Open_Empty_Message(&msg) != DK_NORMAL_COMPLETION) return;
    struct Whole {
        const Bytes* bytes;
        bool given = false;
    } whole{&command};
    // It captures nothing so that it can serve as a plain callback; its state travels through
    // userInfo. The first call gives the whole command, a further one an empty block, and both are
    // marked last.
    auto give = [](int, void* userInfo, int, int* size, void** block, int* last) -> DK_STATUS {
        auto* w = static_cast<Whole*>(userInfo);
        *size = w->given ? 0 : static_cast<int>(w->bytes->size());
        *block = const_cast<uint8_t*>(w->bytes->data());
        *last = 1;
        w->given = true;
        return DK_NORMAL_COMPLETION;
    };
    uint32_t errorTag = 0;
    // A command set is implicit little endian whatever transfer syntax the context has agreed on.
    if (DK_Stream_To_Message(msg, 0, 0xFFFFFFFFu, IMPLICIT_LITTLE_ENDIAN, &errorTag, &whole, give) ==
        DK_NORMAL_COMPLETION) {
        unsigned short field = 0, id = 0, type = 0;
        char uid[65];
        DKI_GetUS(msg, DK_TAG_CommandField, &field);
        DKI_GetUS(msg, DK_TAG_MessageID, &id);
        DKI_GetUS(msg, DK_TAG_CommandDataSetType, &type);
        // The UIDs are read only for a command field that the toolkit knows. A field that is
        // absent leaves the 0 set above.
        if (DKI_ValidCommand(field)) {
            DK_Get_Value_To_String(msg, DK_TAG_AffectedSOPClassUID, sizeof uid, uid);
            DK_Get_Value_To_String(msg, DK_TAG_AffectedSOPInstanceUID, sizeof uid, uid);
            DK_Get_Value_To_String(msg, DK_TAG_RequestedSOPClassUID, sizeof uid, uid);
        }
    }
    DK_Free_Message(&msg);
}

// Plays the peer over a socket pair: everything is written first, then read back through the
// association on the same thread.
void ReadPData(const uint8_t* data, size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    // The writes block and nobody reads yet, so the whole input has to fit in the socket's buffer.
    // The harness admits at most 64 KiB, well below the 1 MiB asked for here.
    int buffer = 1 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    for (size_t at = 0; at < size;) {
        ssize_t n = write(pair[1], data + at, size - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    // Ends the stream after the last byte, so that a truncated PDU meets the end of the connection
    // and not a wait for more.
    shutdown(pair[1], SHUT_WR);
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    DUL_ASSOCIATION* h = nullptr;
    if (Create_Association_Handle(&h, 16384, nullptr) == UL_NORMAL_COMPLETION) {
        h->transport = TL_New_Transport(nullptr, nullptr);
        h->transport->socket = pair[0];
        // State 6 is the upper layer's established association, ready for data. Setting it
        // directly spares the negotiation.
        h->state = 6;
        Bytes command;
        // Fragments gather across PDUs until one is marked last; then the command is read and the
        // buffer emptied for the next. Data set fragments are passed over, and a command that
        // never gets its last fragment is dropped.
        for (int pdu = 0; pdu < 64 && DUL_read_pdvs(h, 1) == UL_PDATA_ARRIVED; ++pdu) {
            for (int i = 0; i < h->pdvCount; ++i) {
                const DUL_PDV& pdv = h->pdvs[i];
                if (pdv.isDataSet) continue;
                command.insert(command.end(), pdv.value, pdv.value + pdv.length);
                if (pdv.last) {
                    ReadCommand(command);
                    command.clear();
                }
            }
        }
        DUL_free_association(&h);
    } else {
        // No handle took over the reading end, so it is closed here.
        close(pair[0]);
    }
    close(pair[1]);
}

// One P-DATA-TF PDU holding a single value. The lengths are big endian: the item counts the value
// and 2 header bytes, the PDU adds the item's 4 length bytes. A value of 12 bytes gives 14 and 18,
// and 24 bytes in all.
Bytes PData(uint8_t contextId, bool command, const Bytes& value) {
    Bytes pdu = {kPData, 0};
    uint32_t item = static_cast<uint32_t>(value.size()) + 2;
    for (uint32_t v : {item + 4, item}) {
        for (int i = 3; i >= 0; --i) pdu.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    pdu.push_back(contextId);
    // Bit 0 marks a command and bit 1 the last fragment, so this is 3 for a command and 2 for a
    // data set.
    pdu.push_back(static_cast<uint8_t>((command ? 1 : 0) | 2));
    pdu.insert(pdu.end(), value.begin(), value.end());
    return pdu;
}

}  // namespace

std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    DKI_AssocParams* params = Proposal();
    for (uint8_t type : {kAssociateRq, kAssociateAc}) {
        auto pdu = std::make_unique<DKI_AssociatePdu>();
        if (!DKI_buildAssociate(pdu.get(), type, params)) continue;
        // The PDU's length leaves out its own header of 6 bytes: type, reserved byte and length.
        Bytes bytes(pdu->length + 6);
        DKI_serialiseAssociate(pdu.get(), bytes.data());
        // An even first byte sends the seed to the association parser; the P-DATA seeds below
        // start with 1.
        bytes.insert(bytes.begin(), 0);
        seeds.push_back(bytes);
    }
    DKI_freeAssocParams(params);
    // a C-ECHO-RQ, and a C-STORE-RQ with its data set
    for (unsigned field : {0x0030u, 0x0001u}) {
        int msg = -1;
        DK_Open_Empty_Message(&msg);
        DK_Set_Value_From_String(msg, DK_TAG_AffectedSOPClassUID,
                                 field == 0x30 ? "1.2.840.10008.1.1" : "1.2.840.10008.5.1.4.1.1.7");
        DK_Set_Value_From_Int(msg, DK_TAG_CommandField, static_cast<int>(field));
        DK_Set_Value_From_Int(msg, DK_TAG_MessageID, 1);
        // 0x0101 says that no data set follows; any other value, here 0, announces one.
        DK_Set_Value_From_Int(msg, DK_TAG_CommandDataSetType, field == 0x30 ? 0x0101 : 0);
        if (field == 1) {
            DK_Set_Value_From_Int(msg, 0x00000700, 0);
            DK_Set_Value_From_String(msg, DK_TAG_AffectedSOPInstanceUID, "1.2.3.4");
        }
        Bytes command;
        DK_Message_To_Stream(msg, 0, 0xFFFFFFFFu, IMPLICIT_LITTLE_ENDIAN, &command, CollectStream);
        DK_Free_Message(&msg);
        Bytes seed = {1};
        Bytes head = PData(static_cast<uint8_t>(field == 0x30 ? 1 : 3), true, command);
        seed.insert(seed.end(), head.begin(), head.end());
        if (field == 1) {
            // One element in implicit little endian: tag (0010,0010), length 4, and the name
            // padded with a space to an even length.
            Bytes data = PData(3, false, {0x10, 0x00, 0x10, 0x00, 4, 0, 0, 0, 'D', 'o', 'e', ' '});
            seed.insert(seed.end(), data.begin(), data.end());
        }
        seeds.push_back(seed);
    }
    return seeds;
}

}  // namespace korvia::fuzz

using namespace korvia::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace dicora;
    StartToolkit();
    // Two bytes are the least, since data[1] is read below as the PDU type. The upper limit also
    // keeps ReadPData's writes within its socket buffer.
    if (size < 2 || size > (1u << 16)) return 0;
    if ((data[0] & 1) == 0) {
        auto pdu = std::make_unique<DKI_AssociatePdu>();
        DKI_parseAssociate(data + 1, size - 1, pdu.get());
        DKI_AssocParams* params = DKI_newAssocParams();
        uint32_t peerMax = 0;
        // Runs whatever the parser above returned, as it works from the raw bytes and not from the
        // parsed PDU.
        DKI_retrieveAssociateInfo(params, data[1], data + 1, size - 1, &peerMax);
        DKI_freeAssocParams(params);
    } else {
        ReadPData(data + 1, size - 1);
    }
    return 0;
}
