/*
 * Runs DICOM associations over a transport connection, for the requesting and the accepting side.
 * The DUL_ functions check the handle, turn the call into an event and pass it to DUL_RunEvent,
 * which looks up the action for that event and h->state, reads or writes PDUs and sets the next
 * state. Incoming PDUs take the same path: DKI_nextPDUtype reads a head, and process_PDU turns its
 * type into an event whose action reads the body. h->readPhase ties the two halves together: 1
 * means a head comes next, 2 means a head is stored and its body is still to be read. Plain TCP
 * callers waiting on one listener share a DKI_AcceptQueue, which gathers association requests
 * without blocking on one peer. An action may close the handle, so callers test live() before
 * touching it again.
 */
#include "UpperLayer.h"

#include "GlobalState.h"
#include "Log.h"
#include "Memory.h"
#include "Pdu.h"
#include "Portability.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace dicora {

// Called by closeHandle with the message ID in h->receivingMessage when a handle closes during a
// receive. While it is null, closeHandle just resets the ID.
void (*DUL_releaseReceiveBuffer)(int messageId) = nullptr;

namespace {

// Depends on the order of the event constants: those from EV_A_ASSOCIATE_RQ_PDU upwards must be
// the ones raised by an arriving PDU. A new event has to be placed on the right side of that
// value.
bool isPduEvent(int event) { return event >= EV_A_ASSOCIATE_RQ_PDU; }

// closeHandle zeroes the tag, so a handle that was closed but not yet freed fails here. Callers
// use this after an event to learn whether the action closed the handle under them.
bool live(const DUL_ASSOCIATION* h) { return h && h->tag == kHandleTag; }

int mapWrite(int rc) {
    if (rc == TL_SUCCESS) return UL_NORMAL_COMPLETION;
    return rc == TL_WRITE_TIMEOUT ? UL_WRITE_TIMEOUT : UL_NETWORK_IO_ERROR;
}

// Gives back what the handle owns but not the handle's own memory, which DUL_free_association
// returns to the pool. Pointers are cleared as they are released, and the tag goes last, so live()
// turns false. PDV values pointing into `input` end here too, hence the reset of pdvs and
// pdvCount.
void closeHandle(DUL_ASSOCIATION* h) {
    if (h->transport) TL_Close_Transport(h->transport);
    h->transport = nullptr;
    if (h->input) DKI_releaseBuffer(h->input);
    h->input = nullptr;
    h->inputSize = 0;
    h->pdataBody = nullptr;
    if (h->pdvTable) DKI_releaseBuffer(h->pdvTable);
    h->pdvTable = nullptr;
    h->pdvTableCount = 0;
    h->pdvs = nullptr;
    h->pdvCount = 0;
    if (h->receivingMessage != -1 && DUL_releaseReceiveBuffer) DUL_releaseReceiveBuffer(h->receivingMessage);
    h->receivingMessage = -1;
    h->tag = 0;
}

// The time-out of the next read: the running timer's.
int readTimeout(DUL_ASSOCIATION* h) {
    // The order matters when several timers run: inactivity wins over reply, and reply over ARTIM.
    // While inactivityRunning is set, for example, a reply time-out of 60 has no effect on the
    // next read.
    if (h->inactivityRunning) return h->inactivityTimeout;
    if (h->replyRunning) return h->replyTimeout;
    if (h->artimRunning) return h->artimTimeout;
    // The flag is cleared after the first message, so the default is logged at most once for each
    // handle.
    if (h->logDefaultTimeout) DKlog_Function("Read_Transport", DKLOG_INFO, "Defaulting to 30 second timeout");
    h->logDefaultTimeout = 0;
    return 30;
}

// A failure other than a time-out counts as a closed connection, so callers have just two kinds of
// failure to tell apart.
int transportResult(int rc) {
    if (rc == TL_SUCCESS) return UL_NORMAL_COMPLETION;
    return rc == TL_READ_TIMEOUT ? UL_READ_TIMEOUT : UL_TRANSPORT_SHUT_DOWN;
}

// The byte count from TL_Read stays here; callers judge the read by the result code alone.
int Read_Transport(DUL_ASSOCIATION* h, unsigned char* buffer, uint32_t length) {
    uint32_t got = 0;
    return transportResult(TL_Read(h->transport, buffer, length, &got, readTimeout(h), Cfg->INACTIVITY_TIMEOUT));
}

// In phase 1 this reads six bytes into h->head and moves to phase 2; in phase 2 it just copies the
// stored head again. Asking twice therefore consumes nothing more from the connection. `buffer` is
// written on success alone.
int Read_PDU_Head(DUL_ASSOCIATION* h, unsigned char* buffer, uint32_t length) {
    const char* fn = "Read_PDU_Head";
    if (length < 6) {
        DKlog_Function(fn, DKLOG_ERROR, "Buffer length too small");
        return UL_UNEXPECTED;
    }
    if (h->readPhase == 1) {
        int rc = Read_Transport(h, h->head, 6);
        if (rc != UL_NORMAL_COMPLETION) {
            if (rc != UL_READ_TIMEOUT) DKlog_Function(fn, DKLOG_ERROR, "Error on Read_Transport call");
            return rc;
        }
        // The phase stays 1 on an unknown type, because without a known PDU there is no body worth
        // waiting for.
        if (h->head[0] < 1 || h->head[0] > 7) {
            DKlog_Function(fn, DKLOG_ERROR, "Unknown PDU type");
            return UL_UNKNOWN_PDU_TYPE;
        }
        // The head is type, reserved byte, then a four-byte big-endian length that leaves out the
        // head itself. The bytes 04 00 00 00 00 0A give type 4 and a body of 10 bytes.
        h->pduType = h->head[0];
        h->pduReserved = h->head[1];
        h->pduLength = DKI_be32(h->head + 2);
        h->readPhase = 2;
    }
    std::memcpy(buffer, h->head, 6);
    return UL_NORMAL_COMPLETION;
}

// `size` is the room for the body alone, without the six head bytes. If no head is stored yet, it
// is read first.
int Read_PDU_Body(DUL_ASSOCIATION* h, unsigned char* buffer, uint64_t size) {
    const char* fn = "Read_PDU_Body";
    if (h->readPhase == 1) {
        unsigned char head[6];
        int rc = Read_PDU_Head(h, head, sizeof head);
        if (rc != UL_NORMAL_COMPLETION) {
            DKlog_Function(fn, DKLOG_ERROR, "Error on Read_PDU_Head call");
            h->readPhase = 1;
            return rc;
        }
    }
    // Leaves the phase at 2: nothing of the body was read, so the bytes next in the connection
    // still belong to this PDU.
    if (uint64_t{h->pduLength} > size) {
        DKlog_Function(fn, DKLOG_ERROR, "Called with too small buffer, PDU length: %d, Buffer Size: %d",
                       static_cast<int>(h->pduLength), static_cast<int>(size));
        return UL_UNEXPECTED;
    }
    // A PDU may have an empty body; then there is nothing to wait for and the read is skipped.
    // Either way the phase returns to 1, so the next read begins with a new head.
    int rc = h->pduLength ? Read_Transport(h, buffer, h->pduLength) : UL_NORMAL_COMPLETION;
    h->readPhase = 1;
    return rc;
}

// Puts head and body together in `buffer`, so `size` has to cover both. With a new head due and a
// size below 6, Read_PDU_Head refuses the call before anything is read.
int Read_PDU(unsigned char* buffer, DUL_ASSOCIATION* h, uint64_t size) {
    if (h->readPhase == 1) {
        int rc = Read_PDU_Head(h, buffer, static_cast<uint32_t>(size < 6 ? size : 6));
        if (rc != UL_NORMAL_COMPLETION) {
            // In state 13 the connection is just waiting to be closed, so a failing head read is
            // the expected end and is not logged as an error.
            if (h->state != 13) DKlog_Function("Read_PDU", DKLOG_ERROR, "Error on Read_PDU_Head call");
            return rc;
        }
    }
    // Needed when the head was read earlier, as by DKI_nextPDUtype: this call then skipped
    // Read_PDU_Head and `buffer` has no head yet.
    std::memcpy(buffer, h->head, 6);
    return Read_PDU_Body(h, buffer + 6, size - 6);
}

// The actions that want a whole PDU in `input` come through here, so that TL_Release_Held has run
// before `input` is filled.
int readIntoInput(DUL_ASSOCIATION* h) {
    TL_Release_Held(h->transport);
    return Read_PDU(h->input, h, h->inputSize);
}

// Looks at the type without taking the body: the phase is left at 2 and the action run by
// process_PDU reads the rest. A second call gives the same type. `type` is not written on failure,
// so callers set it to 0 beforehand.
int DKI_nextPDUtype(DUL_ASSOCIATION* h, int* type) {
    if (h->readPhase == 1) {
        unsigned char head[6];
        int rc = Read_PDU_Head(h, head, sizeof head);
        if (rc != UL_NORMAL_COMPLETION) {
            // A time-out is left to the callers, which treat it as an expired timer rather than as
            // a broken connection.
            if (rc != UL_READ_TIMEOUT)
                DKlog_Function("DKI_nextPDUtype", DKLOG_ERROR, "Error on Read_PDU_Head call: %s", DUL_status_text(rc));
            return rc;
        }
    }
    *type = h->pduType;
    return UL_NORMAL_COMPLETION;
}

// Writes one finished PDU held in a single buffer. It is logged whether or not the write
// succeeded, so the log shows what was attempted.
int sendSmall(DUL_ASSOCIATION* h, const char* fn, const unsigned char* pdu, uint32_t length) {
    int rc = TL_Write(fn, h->transport, pdu, length, Cfg->WRITE_TIMEOUT);
    DKlog_PDU(pdu, nullptr, 0);
    return mapWrite(rc);
}

int Send_Abort_PDU(DUL_ASSOCIATION* h, uint8_t source, uint8_t reason) {
    unsigned char b[64];
    // The builder fills b and returns the length while the arguments are evaluated, which is
    // before sendSmall reads b.
    return sendSmall(h, "Send_Abort_PDU", b, DKI_buildAbort(b, source, reason));
}

int Send_Release_RP_PDU(DUL_ASSOCIATION* h) {
    unsigned char b[64];
    return sendSmall(h, "Send_Release_RP_PDU", b, DKI_buildReleaseRp(b));
}

// Builds the A-ASSOCIATE-RQ or -AC in two steps: a pooled structure is filled from the parameters,
// then serialised into a buffer of exactly its size. Both are given back before returning,
// whatever the write did.
int sendAssociate(DUL_ASSOCIATION* h, uint8_t type, const DKI_AssocParams* params, const char* fn) {
    const bool rq = type == kAssociateRq;
    auto* pdu = DKI_newPooled<DKI_AssociatePdu>(S.AssocReqObjBlock);
    if (!pdu) {
        DKlog_Function(fn, DKLOG_ERROR, rq ? "Could not malloc assocRQ_PDU" : "Could not malloc assocAC_PDU");
        return UL_NO_MEMORY;
    }
    // Stands for both failures below, a structure that could not be built and a buffer that could
    // not be had; sendSmall's result replaces it.
    int rc = UL_NO_MEMORY;
    if (DKI_buildAssociate(pdu, type, params)) {
        // pdu->length leaves out the PDU head, as on the wire, so six bytes are added: a length of
        // 200 needs a buffer and a write of 206.
        auto* b = static_cast<unsigned char*>(DKI_newBuffer(pdu->length + 6));
        if (!b) {
            DKlog_Function(fn, DKLOG_ERROR, rq ? "Could not malloc (b)uffer" : "Malloc error on b");
        } else {
            DKI_serialiseAssociate(pdu, b);
            rc = sendSmall(h, fn, b, pdu->length + 6);
            DKI_releaseBuffer(b);
        }
    }
    DKI_releasePooled(S.AssocReqObjBlock, pdu);
    return rc;
}

// Tells the state table that the connection is gone. It may follow an action that already closed
// the handle, because DUL_RunEvent answers this event on a dead handle with UL_PROVIDER_ABORTED.
// Callers mostly return its result in place of the first failure.
int transportClosed(DUL_ASSOCIATION* h) {
    DUL_EventArgs none;
    return DUL_RunEvent(EV_TRANSPORT_CONN_CLOSED, h, none);
}

// PS3.8 AA-1, AA-8, AE-8, AR-4: wait for the peer to close, at most ARTIM, then close.
int closingProcedure(DUL_ASSOCIATION* h) {
    // The wait for the peer must have an end, so an unset or negative ARTIM becomes 10 seconds.
    if (h->artimTimeout <= 0) h->artimTimeout = 10;
    h->artimRunning = 1;
    h->state = 13;
    if (h->readPhase == 2) {
        // the rest of a PDU whose head was read; one that cannot be ours is not drained
        if (uint64_t{h->pduLength} + 6 <= h->inputSize) Read_PDU_Body(h, h->input + 6, h->inputSize - 6);
        h->readPhase = 1;
    }
    // waited for apart: the association is over for this thread at once
    TL_Close_After_Peer(h->transport, h->artimTimeout);
    // The transport now belongs to TL_Close_After_Peer. Were the pointer kept, closeHandle would
    // close the same transport a second time.
    h->transport = nullptr;
    h->state = 13;
    h->artimRunning = 0;
    // The table decides what closing means in state 13; its result is dropped, since the caller
    // gets UL_PROVIDER_ABORTED in any case.
    transportClosed(h);
    return UL_PROVIDER_ABORTED;
}

// Aborts in the name of the service user, which is source 0 in the PDU. The write result is
// ignored because the connection ends either way.
int userAbort(DUL_ASSOCIATION* h) {
    Send_Abort_PDU(h, 0, 0);
    return closingProcedure(h);
}

// Aborts in the name of the provider, source 2, when the peer broke the protocol or its request
// could not be taken in.
int providerAbort(DUL_ASSOCIATION* h) {
    Send_Abort_PDU(h, 2, 2);
    return closingProcedure(h);
}

// The PDV table with room for `count` entries; false when there is no memory.
bool pdvRoom(DUL_ASSOCIATION* h, unsigned long count) {
    // The table grows but does not shrink, so later PDUs with fewer PDVs reuse it. Growing drops
    // the old entries, so callers fill the table after this call and then set h->pdvs.
    if (h->pdvTableCount >= count) return true;
    if (h->pdvTable) DKI_releaseBuffer(h->pdvTable);
    h->pdvTable = nullptr;
    h->pdvTableCount = 0;
    if (!count) return true;
    h->pdvTable = static_cast<DUL_PDV*>(DKI_newBuffer(static_cast<uint32_t>(sizeof(DUL_PDV) * count)));
    if (!h->pdvTable) {
        DKlog_Function("Read_Pdata", DKLOG_ERROR, "Unable to acquire Association pdv_info buffer");
        // pdvs pointed into the table just released, so it must not outlive it.
        h->pdvs = nullptr;
        h->pdvCount = 0;
        return false;
    }
    h->pdvTableCount = static_cast<uint32_t>(count);
    return true;
}

// While a reader takes fragments from the socket itself (the transport's aheadLimit), a
// P-DATA-TF of one PDV whose value has not been received yet is handed out with that value left
// in the socket: a PDV without bytes in memory, after what of it was received already. *taken
// stays false where the PDU is read as usual.
int readValueInSocket(DUL_ASSOCIATION* h, bool* taken) {
    *taken = false;
    TL_Transport* t = h->transport;
    // Six bytes are the item length (4), the context ID (1) and the control header (1). A shorter
    // body cannot hold a PDV head and goes to the ordinary reading, which checks it.
    if (h->pduLength < 6) return UL_NORMAL_COMPLETION;
    unsigned char* item = nullptr;
    int rc = TL_Read_Held(t, 6, &item, readTimeout(h), Cfg->INACTIVITY_TIMEOUT);
    // Counts as "not possible this way" rather than as a failure: `taken` stays false and
    // Read_Pdata goes on with its other ways of reading.
    if (rc == TL_NO_TRANSPORT) return UL_NORMAL_COMPLETION;
    if (rc != TL_SUCCESS) {
        DKlog_Function("Read_Pdata", DKLOG_ERROR, "Error on Read_PDU_Body call");
        h->readPhase = 1;
        return transportResult(rc);
    }
    const uint32_t itemLength = DKI_be32(item);
    // Taken after the six-byte read, so it counts value bytes that have already arrived. With a
    // PDU length of 1006 and an item length of 1002 the value has 1000 bytes; if 300 of them are
    // here, the table gets one PDV of 300 bytes and one of 700 with a null value.
    const uint32_t inRing = t->pushedLength - t->pushedAt;
    // several PDVs, a deformed one, or all of it received: read as usual, the head given back
    if (itemLength < 2 || uint64_t{itemLength} + 4 != h->pduLength || inRing >= itemLength - 2 || !pdvRoom(h, 2)) {
        // pdvRoom is tested last in the condition, so a table is acquired just when the PDU
        // qualifies. If that fails, the PDU also takes the ordinary path from here.
        t->pushedAt -= 6;
        return UL_NORMAL_COMPLETION;
    }
    // The item head lies in the transport's memory, so it is copied to pdvHead, which then serves
    // as pdataBody. `input` gets the PDU head, because DUL_read_pdvs logs the PDU from there.
    std::memcpy(h->pdvHead, item, 6);
    std::memcpy(h->input, h->head, 6);
    h->readPhase = 1;
    DUL_PDV pdv{};
    pdv.contextId = item[4];
    // Bit 0 of the control header marks a command and bit 1 the last fragment. A value of 3 is the
    // last fragment of a command, 2 the last fragment of a data set.
    pdv.isDataSet = (item[5] & 1) ? 0 : 1;
    int count = 0;
    // This part keeps `last` at 0 from the initialisation, even if the PDV is a last fragment: the
    // part still in the socket carries the mark, so a message does not appear complete too early.
    if (inRing) {
        pdv.length = inRing;
        pdv.value = TL_Take_Received(t, inRing);
        h->pdvTable[count++] = pdv;
    }
    pdv.length = itemLength - 2 - inRing;
    pdv.last = (item[5] & 2) ? 1 : 0;
    pdv.value = nullptr;
    h->pdvTable[count++] = pdv;
    // The phase is already 1, yet these value bytes still stand before the next PDU head. This
    // count is how the transport knows of them.
    t->inSocket = pdv.length;
    h->pdataBody = h->pdvHead;
    h->pdvs = h->pdvTable;
    h->pdvCount = count;
    *taken = true;
    return UL_PDATA_ARRIVED;
}

// Gets a P-DATA-TF body in the cheapest way available: value left in the socket, body held or
// already received in the transport's memory, or copied into `input`. The items are then walked
// twice, first to check and count them, then to fill the PDV table.
int Read_Pdata(DUL_ASSOCIATION* h) {
    const char* fn = "Read_Pdata";
    // a body already received whole is parsed where it lies: no copy into `input`
    unsigned char* body = nullptr;
    // Needs a stored head, since pduLength means nothing otherwise. A body too large for `input`
    // is not taken from the transport either; it falls through to readIntoInput, where
    // Read_PDU_Body refuses it.
    const bool fits = h->readPhase == 2 && uint64_t{h->pduLength} + 6 <= h->inputSize;
    if (fits && h->transport && h->transport->aheadLimit && h->transport->release) {
        bool taken = false;
        int rc = readValueInSocket(h, &taken);
        // A result without `taken` is a failed read, which must not be followed by another attempt
        // on the same PDU.
        if (taken || rc != UL_NORMAL_COMPLETION) return rc;
    }
    // a reader holding what it was given has the rest received behind it, not into `input`
    int held = fits && h->transport && h->transport->release
                   ? TL_Read_Held(h->transport, h->pduLength, &body, readTimeout(h), Cfg->INACTIVITY_TIMEOUT)
                   : TL_NO_TRANSPORT;
    if (held != TL_SUCCESS && held != TL_NO_TRANSPORT) {
        DKlog_Function(fn, DKLOG_ERROR, "Error on Read_PDU_Body call");
        h->readPhase = 1;
        return transportResult(held);
    }
    // A null from TL_Take_Received sends the PDU to the copying path below. When the body is used
    // in place, Read_PDU_Body does not run, so the head copy and the phase reset it would have
    // brought are done here.
    if (body || (fits && (body = TL_Take_Received(h->transport, h->pduLength)) != nullptr)) {
        std::memcpy(h->input, h->head, 6);
        h->readPhase = 1;
    } else {
        int rc = readIntoInput(h);
        if (rc != UL_NORMAL_COMPLETION) {
            DKlog_Function(fn, DKLOG_ERROR, "Error on Read_PDU_Body call");
            return rc;
        }
        body = h->input + 6;
    }
    h->pdataBody = body;
    const uint64_t end = h->pduLength;
    uint64_t pos = 0;
    unsigned long count = 0, lastLength = 0;
    bool deformed = false;
    // Checking comes before the table is touched, so a bad item anywhere rejects the whole PDU.
    // Example: a body of 20 bytes with item lengths 8 and 4 moves pos to 12 and then to 20, which
    // gives two PDVs with 6 and 2 value bytes.
    while (pos < end) {
        // Fewer than four bytes left cannot hold an item length, and reading one would run past
        // the body.
        if (end - pos < 4) {
            deformed = true;
            break;
        }
        // Kept in 64 bits so that adding to a huge claimed length cannot wrap: 0xFFFFFFFF stays
        // larger than `end` and is rejected.
        uint64_t itemLength = DKI_be32(body + pos);
        lastLength = static_cast<unsigned long>(itemLength);
        // Counted before the check, so the logged number includes the item that failed.
        ++count;
        // an item shorter than its context ID and control header holds no PDV
        if (itemLength < 2 || pos + 4 + itemLength > end) {
            deformed = true;
            break;
        }
        pos += 4 + itemLength;
    }
    if (deformed) {
        DKlog_Function(fn, DKLOG_ERROR, "PDV Lengths don't add up correctly: %lu pdvs, %lu %ld length, next PDU length: %d",
                       count, lastLength, static_cast<long>(end - pos), static_cast<int>(h->pduLength));
        DKlog_Function(fn, DKLOG_ERROR, "|  This probably indicates a malformed P DATA PDU.");
        return UL_DEFORMED_PDU;
    }
    // kept while it holds enough: a C-STORE's first PDU mostly brings its command and the data
    // set's first fragment, the rest one fragment each
    if (!pdvRoom(h, count)) return UL_NO_MEMORY;
    // The second walk repeats the steps of the first without checks; it is valid because the first
    // one proved that each item lies inside the body.
    pos = 0;
    for (unsigned long i = 0; i < count; ++i) {
        uint32_t itemLength = DKI_be32(body + pos);
        DUL_PDV& pdv = h->pdvTable[i];
        // The item length includes the context ID and the control header, so the value is two
        // bytes shorter and begins six bytes after the start of the item.
        pdv.length = itemLength - 2;
        pdv.contextId = body[pos + 4];
        pdv.isDataSet = (body[pos + 5] & 1) ? 0 : 1;
        pdv.last = (body[pos + 5] & 2) ? 1 : 0;
        pdv.value = body + pos + 6;
        pos += 4 + uint64_t{itemLength};
    }
    // The entries point into the received body, not to copies, so they last no longer than that
    // memory. An empty body arrives here with a count of 0 and is still reported as
    // UL_PDATA_ARRIVED.
    h->pdvs = h->pdvTable;
    h->pdvCount = static_cast<int32_t>(count);
    return UL_PDATA_ARRIVED;
}

int Send_PDV_List(DUL_ASSOCIATION* h, DUL_PDV_DESC* pdv, const char* fn) {
    // Checked before anything is written, so another thread's request takes effect between two
    // PDUs and not inside one. DUL_write_pdvs carries out the abort when it sees this result.
    if (h->claim.abortRequest) return UL_ABORT_FROM_OTHER_THREAD;
    // The heads are written in front of the value in the caller's buffer: six bytes of PDU head,
    // four of item length, two of context ID and control header. That is why valueLength + 12
    // bytes are sent below.
    DKI_buildPDataHead(pdv->buffer, pdv->valueLength, pdv->contextId, !pdv->isDataSet, pdv->last != 0);
    // A held PDV is made ready in its buffer but not sent; a later call whose `start` points at it
    // sends both.
    if (pdv->hold) {
        DKlog_PDU(pdv->buffer, nullptr, 0);
        return UL_NORMAL_COMPLETION;
    }
    if (!pdv->start) {
        int rc = TL_Write(fn, h->transport, pdv->buffer, pdv->valueLength + 12, Cfg->WRITE_TIMEOUT);
        DKlog_PDU(pdv->buffer, nullptr, 0);
        return mapWrite(rc);
    }
    // The held PDV and this one go in one PDU, so that a peer reads one PDU a message: the held
    // PDU's heads and value move up over this PDV's PDU head, and its length covers both PDVs.
    unsigned char* merged = pdv->start + 6;
    // The areas overlap, so this has to be memmove. Example: a held value of 100 bytes fills 112
    // bytes, and a second value of 50 fills 62, 174 together. Shifting the first by six covers the
    // second PDU head; 168 bytes are written and the PDU length becomes 162, which is 106 + 56.
    std::memmove(merged, pdv->start, static_cast<size_t>(pdv->buffer - pdv->start));
    uint32_t length = pdv->writeLength - 6;
    DKI_put32(merged + 2, length - 6);
    int rc = TL_Write(fn, h->transport, merged, length, Cfg->WRITE_TIMEOUT);
    DKlog_PDU(merged, nullptr, 0);
    return mapWrite(rc);
}

// Answers an event that has no action in the current state. The state is left alone, and
// UL_WRONG_ORDER tells closeOnFailure not to close the connection.
int noAction(int event, DUL_ASSOCIATION* h) {
    const char* fn = DUL_EventName(event);
    if (h->state >= 1 && h->state <= 13) DKlog_Function(fn, DKLOG_ERROR, "No action defined for state: %d", h->state);
    else DKlog_Function(fn, DKLOG_ERROR, "Invalid protocol state: %d", h->state);
    // An unexpected PDU is still read to its end; otherwise its body would be taken for the next
    // PDU head.
    if (isPduEvent(event) && h->input) readIntoInput(h);
    return UL_WRONG_ORDER;
}

// Reads the peer's proposal into `input`, enlarging it if needed, and fills `params` from it. A
// length over the limit, or no memory for it, ends in a provider abort before the body is read.
int associateRqPdu(DUL_ASSOCIATION* h, DKI_AssocParams* params) {
    const char* fn = "A_Associate_RQ_PDU_Event";
    if (h->readPhase == 1) {
        unsigned char head[6];
        if (int rc = Read_PDU_Head(h, head, sizeof head); rc != UL_NORMAL_COMPLETION) return rc;
    }
    // Added in 64 bits: a claimed length near the 32-bit limit would otherwise wrap to a small
    // total and pass the check below.
    uint64_t total = uint64_t{h->pduLength} + 6;
    if (total > kMaxAssociateRqBytes) {
        // never take in what a peer claims: a proposal cannot need this much
        DKlog_Function(fn, DKLOG_ERROR, "A-ASSOCIATE-RQ PDU length %lu exceeds the limit of %lu bytes",
                       static_cast<unsigned long>(h->pduLength), static_cast<unsigned long>(kMaxAssociateRqBytes));
        // Marks the head as dealt with, so closingProcedure does not try to drain this body.
        h->readPhase = 1;
        return providerAbort(h);
    }
    // `input` was sized for the P-DATA the caller agreed to receive, but a proposal with many
    // contexts can be longer. The larger buffer is kept for the rest of the association.
    if (total > h->inputSize) {
        void* grown = DKI_resizeBuffer(static_cast<uint32_t>(total), h->input);
        if (!grown) {
            h->readPhase = 1;
            return providerAbort(h);
        }
        h->input = static_cast<unsigned char*>(grown);
        h->inputSize = static_cast<uint32_t>(total);
    }
    int rc = readIntoInput(h);
    if (rc != UL_NORMAL_COMPLETION) {
        DKlog_Function(fn, DKLOG_ERROR, "Error on Read_PDU call");
        return rc;
    }
    rc = DKI_retrieveAssociateInfo(params, kAssociateRq, h->input, total, &h->peerMaxLength);
    // State 3 is reached by a parsed request alone. After a parse failure the state stays as it
    // was, and associateOnTransport uses state 2 to decide whether to send an abort.
    if (rc == UL_NORMAL_COMPLETION) h->state = 3;
    return rc;
}

// Takes the peer's acceptance into `params` and opens the association by moving to state 6.
// `input` is not enlarged here, so an answer larger than it fails as a read error.
int associateAcPdu(DUL_ASSOCIATION* h, DKI_AssocParams* params) {
    int rc = readIntoInput(h);
    if (rc != UL_NORMAL_COMPLETION) {
        DKlog_Function("A_Associate_AC_PDU_Event", DKLOG_ERROR, "Error on Read_PDU call");
        return rc;
    }
    rc = DKI_retrieveAssociateInfo(params, kAssociateAc, h->input, uint64_t{h->pduLength} + 6, &h->peerMaxLength);
    if (rc == UL_NORMAL_COMPLETION) h->state = 6;
    return rc;
}

// Reads the rejection into a small local buffer and closes the handle on both paths, since a
// rejection ends the association. Callers must test live() afterwards.
int associateRjPdu(DUL_ASSOCIATION* h, DKI_AssocParams* params) {
    unsigned char body[128];
    int rc = Read_PDU_Body(h, body, sizeof body);
    // The three codes lie in bytes 1 to 3, so a body shorter than four bytes is treated like a
    // failed read.
    if (rc != UL_NORMAL_COMPLETION || h->pduLength < 4) {
        DKlog_Function("A_Associate_RJ_PDU_Event", DKLOG_ERROR, "Error on Read_PDU_Body call");
        closeHandle(h);
        return UL_PROVIDER_ABORTED;
    }
    if (params) {
        params->rejectResult = body[1];
        params->rejectSource = body[2];
        params->rejectReason = body[3];
    }
    closeHandle(h);
    return UL_PEER_REJECTED;
}

int readAndDump(DUL_ASSOCIATION* h) {
    int rc = readIntoInput(h);
    if (rc == UL_NORMAL_COMPLETION) DKlog_PDU(h->input, nullptr, 1);
    return rc;
}

} // namespace

const char* DUL_status_text(int status) {
    switch (status) {
    case UL_NORMAL_COMPLETION: return "Normal completion";
    case UL_RELEASE_CONFIRMED: return "Association release confirmed";
    case UL_NO_ASSOCIATION_RECEIVED: return "No association received";
    case UL_CALL_INTERRUPTED: return "Transport Layer system call interrupted";
    case UL_PEER_REQUESTED_RELEASE: return "Peer requested release";
    case UL_PDATA_ARRIVED: return "Pdata arrived OK";
    case UL_HANDLE_CREATE_FAILED: return "Can't create association handle";
    case UL_DEFORMED_PDU: return "Deformed PDU";
    case UL_NETWORK_IO_ERROR: return "Network I/O error";
    case UL_TRANSPORT_SHUT_DOWN: return "Transport has shut down";
    case UL_WRITE_TIMEOUT: return "Timeout during network write";
    case UL_NO_MEMORY: return "Insufficient memory to malloc needed structures";
    case UL_UNEXPECTED: return "Totally unexpected!!";
    case UL_TRANSPORT_INIT_ERROR: return "Transport initialization error";
    case UL_CONNECT_FAILED: return "Unable to connect to remote host";
    case UL_UNKNOWN_PDU_TYPE: return "Unknown PDU type";
    case UL_UNKNOWN_REMOTE_NODE: return "Unknown remode node";
    case UL_ABORT_FROM_OTHER_THREAD: return "A request from another thread was received to abort the association";
    case UL_NULL_PARAMETERS: return "Null pointer to Association Parameters";
    case UL_WRONG_HANDLE_TAG: return "Invalid Handle: wrong structure tag";
    case UL_NULL_HANDLE: return "NULL handle received";
    case UL_READ_TIMEOUT: return "Transport read timeout";
    case UL_NULL_ABORT_CODE: return "Null pointer to abort code";
    case UL_NULL_PDV_LIST: return "Null pointer to PDV list";
    case UL_PEER_ABORTED: return "Peer aborted association";
    case UL_PEER_REJECTED: return "Peer rejected association";
    case UL_PROVIDER_ABORTED: return "UL Provider aborted the association";
    case UL_WRONG_ORDER: return "Function called in wrong order";
    case UL_UNKNOWN_HOST: return "Unknown host";
    case UL_UNKNOWN_REJECT_REASON: return "Unknown reject reason";
    case UL_UNKNOWN_REJECT_RESULT: return "Unknown reject result";
    default: break;
    }
    // One buffer for each thread, so threads do not overwrite each other's text. The text stays
    // valid until the same thread asks for another unknown status.
    static thread_local char text[80];
    DKT_sprintf(text, sizeof text, "Unknown Upper Layer status: %d", status);
    return text;
}

// The centre of the state machine: picks the cell for the event and the current state, then runs
// its action. The actions set h->state themselves, some before and some after their I/O, and that
// decides which cell a following event finds after a failure.
int DUL_RunEvent(int event, DUL_ASSOCIATION* h, DUL_EventArgs& args) {
    if (!live(h)) {
        // Makes a second close harmless: callers may report the closed connection without knowing
        // whether an action has already closed the handle.
        if (event == EV_TRANSPORT_CONN_CLOSED) return UL_PROVIDER_ABORTED;
        return h ? UL_WRONG_HANDLE_TAG : UL_NULL_HANDLE;
    }
    // Tested before the lookup, because the state selects the table cell and must be 1 to 13.
    if (h->state < 1 || h->state > 13) return noAction(event, h);
    const DUL_Cell& cell = DUL_TableCell(event, h->state);
    const char* fn = DUL_EventName(event);
    switch (cell.action) {
    case ACT_NONE: return noAction(event, h);
    case AE_1: {
        h->readPhase = 1;
        int rc = TL_Connect(h->transport, args.params->calledHost, args.params->calledPort, Cfg->CONNECT_TIMEOUT);
        // Set even when the connection failed, so that the closing event raised by
        // DUL_associate_request is looked up for state 4 and not for state 1.
        h->state = 4;
        if (rc == TL_SUCCESS) return UL_NORMAL_COMPLETION;
        if (rc == TL_CANNOT_RESOLVE) return UL_UNKNOWN_HOST;
        if (rc == TL_NO_ROUTE) return UL_CONNECT_FAILED;
        return UL_TRANSPORT_INIT_ERROR;
    }
    case AE_2: h->state = 5; return sendAssociate(h, kAssociateRq, args.params, fn);
    case AE_3: return associateAcPdu(h, args.params);
    case AE_4: return associateRjPdu(h, args.params);
    case AE_5:
        h->readPhase = 1;
        h->state = 2;
        return UL_NORMAL_COMPLETION;
    case AE_6: return associateRqPdu(h, args.params);
    case AE_7: {
        int rc = sendAssociate(h, kAssociateAc, args.params, fn);
        // A failed write leaves the state unchanged; closeOnFailure in DUL_associate_accept then
        // closes the connection.
        if (rc == UL_NORMAL_COMPLETION) h->state = 6;
        return rc;
    }
    case AE_8: {
        unsigned char b[64];
        uint32_t n = DKI_buildAssociateRj(b, static_cast<uint8_t>(args.result), static_cast<uint8_t>(args.source),
                                          static_cast<uint8_t>(args.reason));
        int rc = sendSmall(h, fn, b, n);
        // The wait for the peer to close follows a rejection that was really sent. Its result is
        // dropped, because to the caller of DUL_associate_reject a sent rejection is a success.
        if (rc == UL_NORMAL_COMPLETION) closingProcedure(h);
        return rc;
    }
    case DT_1: return Send_PDV_List(h, args.pdv, fn);
    case DT_2: return Read_Pdata(h);
    case AR_1: {
        h->state = 7;
        unsigned char b[64];
        return sendSmall(h, fn, b, DKI_buildReleaseRq(b));
    }
    case AR_2: {
        h->state = 8;
        int rc = readIntoInput(h);
        return rc == UL_NORMAL_COMPLETION ? UL_PEER_REQUESTED_RELEASE : rc;
    }
    case AR_8: {
        // Both sides asked for release at once, and the next step depends on who opened the
        // association. `acceptor` is null on handles made by DUL_associate_request, so those go to
        // state 9 and the accepting side to 10.
        h->state = h->acceptor ? 10 : 9;
        int rc = readIntoInput(h);
        return rc == UL_NORMAL_COMPLETION ? UL_PEER_REQUESTED_RELEASE : rc;
    }
    case AR_3: {
        int rc = readAndDump(h);
        // Closing comes after readAndDump, because it releases the `input` buffer that is being
        // read and logged.
        closeHandle(h);
        return rc == UL_NORMAL_COMPLETION ? UL_RELEASE_CONFIRMED : rc;
    }
    case AR_10: {
        int rc = readAndDump(h);
        h->state = 12;
        return rc == UL_NORMAL_COMPLETION ? UL_RELEASE_CONFIRMED : rc;
    }
    case AR_RP_STA13: return readAndDump(h);
    // The release is complete once the answer is out. closingProcedure returns UL_PROVIDER_ABORTED
    // here too, and DUL_release_response passes that on without treating it as an error.
    case AR_4:
        Send_Release_RP_PDU(h);
        return closingProcedure(h);
    case AR_9: {
        int rc = Send_Release_RP_PDU(h);
        h->state = 11;
        return rc;
    }
    case AA_1: {
        int rc = userAbort(h);
        // The same action serves a local abort request and a breach by the peer; the code is a
        // success just for the caller who asked for the abort.
        return event == EV_A_ABORT_REQUEST ? UL_NORMAL_COMPLETION : rc;
    }
    case AA_8: return providerAbort(h);
    case AA_7:
        // The PDU is read to its end before the abort is sent. The state remains 13, as the
        // connection is still waiting to be closed.
        readIntoInput(h);
        Send_Abort_PDU(h, 2, 2);
        h->state = 13;
        return UL_NORMAL_COMPLETION;
    case AA_6: return readIntoInput(h);
    case AA_3:
        readIntoInput(h);
        DKlog_Function(fn, DKLOG_ERROR, "Peer aborted Association");
        closeHandle(h);
        return UL_PEER_ABORTED;
    case AA_5: closeHandle(h); return UL_NO_ASSOCIATION_RECEIVED;
    case AA_4:
        DKlog_Function(fn, DKLOG_ERROR, "Transport unexpectedly closed");
        closeHandle(h);
        return UL_PROVIDER_ABORTED;
    case AR_5:
    case AA_2: closeHandle(h); return UL_PROVIDER_ABORTED;
    case ACT_ARTIM_WRONG:
        DKlog_Function(fn, DKLOG_ERROR, "No action defined for state: %d", h->state);
        closeHandle(h);
        return UL_WRONG_ORDER;
    case ACT_COUNT: break;
    }
    return UL_UNEXPECTED;
}

namespace {

// Maps a PDU type to its event: type 4 becomes EV_P_DATA_TF_PDU, for example. Slot 0 has no PDU
// type, and values outside 1 to 7 become EV_UNKNOWN_PDU without touching the array. `params` may
// be null when no association PDU is expected.
int process_PDU(int type, DUL_ASSOCIATION* h, DKI_AssocParams* params) {
    static const int kEvents[8] = {EV_UNKNOWN_PDU,    EV_A_ASSOCIATE_RQ_PDU, EV_A_ASSOCIATE_AC_PDU,
                                   EV_A_ASSOCIATE_RJ_PDU, EV_P_DATA_TF_PDU, EV_A_RELEASE_RQ_PDU,
                                   EV_A_RELEASE_RP_PDU, EV_A_ABORT_PDU};
    DUL_EventArgs args;
    args.params = params;
    return DUL_RunEvent(type >= 1 && type <= 7 ? kEvents[type] : EV_UNKNOWN_PDU, h, args);
}

int checkHandle(DUL_ASSOCIATION* h) {
    if (!h) return UL_NULL_HANDLE;
    if (h->tag != kHandleTag) return UL_WRONG_HANDLE_TAG;
    return UL_NORMAL_COMPLETION;
}

// Runs an event; a failure other than a wrong call order closes the connection.
int closeOnFailure(DUL_ASSOCIATION* h, int rc) {
    // A call in the wrong order sent nothing, so the association can go on. After other failures
    // it is unknown how much reached the peer, and the connection is closed.
    if (rc != UL_NORMAL_COMPLETION && rc != UL_WRONG_ORDER) return transportClosed(h);
    return rc;
}

} // namespace

// Makes a handle in state 1 with no transport; the caller attaches one. `acceptor` is kept as a
// mark of the accepting side, which AR_8 tests. `out` stays null unless the whole handle could be
// made.
int Create_Association_Handle(DUL_ASSOCIATION** out, uint32_t maxPdu, void* acceptor) {
    *out = nullptr;
    auto* h = DKI_newPooled<DUL_ASSOCIATION>(S.AssocObjBlock);
    if (!h) {
        DKlog_Function("Create_Association_Handle", DKLOG_ERROR, "Could not malloc association handle");
        return UL_HANDLE_CREATE_FAILED;
    }
    h->tag = kHandleTag;
    h->acceptor = acceptor;
    h->state = 1;
    h->readPhase = 1;
    h->logDefaultTimeout = 1;
    h->artimTimeout = Cfg->ARTIM_TIMEOUT;
    h->replyTimeout = Cfg->ASSOC_REPLY_TIMEOUT;
    h->inactivityTimeout = Cfg->INACTIVITY_TIMEOUT;
    h->receivingMessage = -1;
    // maxPdu bounds the PDU body, so the head needs six bytes more: 16384 gives a buffer of 16390.
    // Larger P-DATA is refused against this size.
    h->inputSize = maxPdu + 6;
    h->input = static_cast<unsigned char*>(DKI_newBuffer(h->inputSize));
    if (!h->input) {
        DKI_releasePooled(S.AssocObjBlock, h);
        DKlog_Function("Create_Association_Handle", DKLOG_ERROR, "malloc of input buffer failed");
        return UL_NO_MEMORY;
    }
    *out = h;
    return UL_NORMAL_COMPLETION;
}

// Opens an association in order: handle, transport, connect, A-ASSOCIATE-RQ, then one answer PDU.
// After a failure past the creation of the handle, `out` still points at it, so the caller has to
// release it with DUL_free_association.
int DUL_associate_request(uint32_t maxPdu, DKI_AssocParams* params, DUL_ASSOCIATION** out,
                          const DK_SecureSocketFunctions* secure, void* secureParm) {
    const char* fn = "DUL_associate_request";
    if (!params) return UL_NULL_PARAMETERS;
    *out = nullptr;
    if (Create_Association_Handle(out, maxPdu, nullptr) != UL_NORMAL_COMPLETION) {
        DKlog_Function(fn, DKLOG_ERROR, "Error on Create_Association_Handle");
        return UL_PROVIDER_ABORTED;
    }
    DUL_ASSOCIATION* h = *out;
    h->transport = TL_New_Transport(secure, secureParm);
    if (!h->transport) {
        closeHandle(h);
        return UL_PROVIDER_ABORTED;
    }
    DUL_EventArgs args;
    args.params = params;
    int rc = DUL_RunEvent(EV_A_ASSOCIATE_REQUEST, h, args);
    if (rc != UL_NORMAL_COMPLETION) {
        int closed = transportClosed(h);
        // Unknown host and failed connection reach the caller as they are, so they can be told
        // from a provider abort. A wrong call order is replaced by the result of closing.
        return rc == UL_TRANSPORT_INIT_ERROR ? UL_PROVIDER_ABORTED : (rc == UL_WRONG_ORDER ? closed : rc);
    }
    rc = DUL_RunEvent(EV_TRANSPORT_CONN_CONFIRM, h, args);
    if (rc != UL_NORMAL_COMPLETION) {
        DKlog_Function(fn, DKLOG_ERROR, "Transport_Conn_Confirm_Event error: %s", DUL_status_text(rc));
        transportClosed(h);
        return UL_PROVIDER_ABORTED;
    }
    h->replyTimeout = Cfg->ASSOC_REPLY_TIMEOUT;
    // Makes readTimeout choose the association reply time-out for the wait on the peer's answer.
    h->replyRunning = 1;
    int type = 0;
    rc = DKI_nextPDUtype(h, &type);
    if (rc == UL_NORMAL_COMPLETION) {
        // The same context entries carry the proposal out and the answer back. They are reset once
        // the request is sent and before the answer is parsed, so a context the peer leaves out
        // reads as unanswered and a proposed role is not taken for an agreed one.
        if (type == kAssociateAc) {
            for (int i = 0; i < params->contextCount; ++i) {
                DKI_PresContext& c = params->contexts[i];
                c.result = kResultNoResponse;
                c.accepted = DKI_SyntaxEntry{};
                c.scuRole = c.scpRole = kRoleNotSent;
                c.extLength = 0;
            }
        }
        rc = process_PDU(type, h, params);
    }
    // For the two excluded peer results the action has already closed the handle, and the caller
    // gets the precise code. Other failures, a reply time-out among them, close here and become
    // UL_PROVIDER_ABORTED.
    if (rc != UL_NORMAL_COMPLETION && rc != UL_PEER_ABORTED && rc != UL_PEER_REJECTED) {
        transportClosed(h);
        DKlog_Function(fn, DKLOG_ERROR, "Error on process_PDU call: %s", DUL_status_text(rc));
        return UL_PROVIDER_ABORTED;
    }
    // False after a rejection or an abort by the peer: `input` is gone by then and there is
    // nothing to log.
    if (live(h)) {
        DKlog_PDU(h->input, nullptr, 1);
        h->replyRunning = 0;
    }
    return rc;
}

namespace {

// The acceptor's steps once a connection is there (and, from the accept queue, its whole
// A-ASSOCIATE-RQ already read and pushed back into the transport, so nothing here waits).
int associateOnTransport(TL_Transport* transport, uint32_t maxPdu, DKI_AssocParams* params, DUL_ASSOCIATION** out,
                         const DK_SecureSocketFunctions* secure, void* secureParm) {
    // Owns `transport` from the start. It is closed directly if no handle can be made; later
    // failures release it through DUL_free_association, which also sets `out` to null.
    const char* fn = "DUL_wait_for_associate_RQ";
    if (Create_Association_Handle(out, maxPdu, params) != UL_NORMAL_COMPLETION) {
        TL_Close_Transport(transport);
        DKlog_Function(fn, DKLOG_ERROR, "Error on Create_Association_Handle call");
        return UL_PROVIDER_ABORTED;
    }
    DUL_ASSOCIATION* h = *out;
    // These fields are preset to "not sent" before parsing, so an item missing from the peer's
    // request can be told from one that was sent.
    for (int i = 0; i < params->contextCount; ++i) params->contexts[i].scuRole = params->contexts[i].scpRole = kRoleNotSent;
    params->maxInvoked = params->maxPerformed = kNoWindow;
    h->transport = transport;
    const char* address = TL_Get_Remote_Address(transport);
    if (!address) {
        DKlog_Function(fn, DKLOG_ERROR, "Internal error getting remote ip address");
        DUL_free_association(out);
        return UL_UNKNOWN_HOST;
    }
    DKT_strncpy(params->ipAddress, address, sizeof params->ipAddress);
    // The address is required but the name is not: without one, the loopback address becomes
    // "localhost" and other addresses "unknown".
    const char* name = TL_Get_Remote_Name(transport);
    if (name) DKT_strncpy(params->callingAddress, name, sizeof params->callingAddress);
    else if (std::strcmp(address, "127.0.0.1") == 0) DKT_strncpy(params->callingAddress, "localhost", sizeof params->callingAddress);
    else DKT_strncpy(params->callingAddress, "unknown", sizeof params->callingAddress);
    // Has to come before the first PDU read, because over a secure connection the request arrives
    // inside the secured stream.
    if (secure && !TL_Start_Secure_Acceptor(transport, secure, secureParm)) {
        DKlog_Function(fn, DKLOG_ERROR, "Unable to establish secure connection on socket %d", transport->socket);
        DUL_free_association(out);
        return UL_PROVIDER_ABORTED;
    }
    // Neither of the other timers runs yet, so this makes readTimeout use ARTIM for the wait on
    // the request.
    h->artimRunning = 1;
    DUL_EventArgs args;
    args.params = params;
    DUL_RunEvent(EV_TRANSPORT_CONN_INDICATION, h, args);
    int type = 0;
    int rc = DKI_nextPDUtype(h, &type);
    // A peer that connects but sends nothing ends here: the expired timer is run as an event
    // first, then the handle is released.
    if (rc == UL_READ_TIMEOUT) {
        DUL_RunEvent(EV_ARTIM_EXPIRED, h, args);
        DKlog_Function(fn, DKLOG_ERROR, "ARTIM timeout before receiving Associate-RQ, association aborted");
        DUL_free_association(out);
        return UL_PROVIDER_ABORTED;
    }
    if (rc != UL_NORMAL_COMPLETION && rc != UL_TRANSPORT_SHUT_DOWN)
        DKlog_Function(fn, DKLOG_ERROR, "Unexpected Error on DKI_nextPDUtype call: %s", DUL_status_text(rc));
    if (rc == UL_NORMAL_COMPLETION) rc = process_PDU(type, h, params);
    if (rc != UL_NORMAL_COMPLETION) {
        DKlog_Function(fn, DKLOG_ERROR, "Error on process_PDU call: %s", DUL_status_text(rc));
        // a request that cannot be parsed is refused on the wire before the connection closes
        if ((rc == UL_DEFORMED_PDU || rc == UL_UNKNOWN_PDU_TYPE) && live(h) && h->state == 2) Send_Abort_PDU(h, 2, 2);
        DUL_free_association(out);
        return UL_PROVIDER_ABORTED;
    }
    if (live(h)) {
        DKlog_PDU(h->input, nullptr, 1);
        h->artimRunning = 0;
    }
    return UL_NORMAL_COMPLETION;
}

using Clock = std::chrono::steady_clock;

// At most this many connections wait for their request at once; more are closed at once.
constexpr size_t kMaxQueued = 1024;

// Uses the same fallback of 10 seconds as closingProcedure, so a queued connection also has a
// finite deadline.
int artimSeconds() { return Cfg->ARTIM_TIMEOUT > 0 ? Cfg->ARTIM_TIMEOUT : 10; }

} // namespace

} // namespace dicora

// Connections of one listener whose A-ASSOCIATE-RQ is still arriving. Every waiting caller
// reads what has arrived on each of them without blocking, so a slow or silent peer holds
// nobody but itself; each has its own ARTIM deadline. A connection that was refused on the
// wire stays (closing) until its peer closes or ARTIM ends.
struct DKI_AcceptQueue {
    struct Entry {
        TL_Transport* transport;
        // What has arrived of the first PDU, head included. serviceEntry does not ask for bytes
        // beyond that PDU.
        std::vector<unsigned char> bytes;
        // Set when the connection is accepted, and again for the closing wait when it is refused.
        std::chrono::steady_clock::time_point deadline;
        bool closing = false;
    };
    // Guards `entries` and what they point to; waitQueued holds it while it services them.
    std::mutex lock;
    // The queue owns its entries and their transports until one is erased. A ready entry then
    // belongs to the thread that took it.
    std::vector<Entry*> entries;
};

namespace dicora {
namespace {

// Guards the creation and reading of listener->queue, so two first callers on one listener get the
// same queue.
std::mutex g_queueMade;

// Closes the connections still waiting, then frees the queue. It does not take the queue's lock,
// so no thread may still be using the queue.
void freeQueue(DKI_AcceptQueue* q) {
    for (DKI_AcceptQueue::Entry* e : q->entries) {
        TL_Close_Transport(e->transport);
        delete e;
    }
    delete q;
}

// A static object sets the hook during program start, so the transport layer can free a queue
// through a pointer.
struct QueueHookRegistration {
    QueueHookRegistration() { TL_Free_Accept_Queue = &freeQueue; }
} g_queueHookRegistration;

DKI_AcceptQueue* queueOf(TL_Listener* listener) {
    std::lock_guard<std::mutex> hold(g_queueMade);
    if (!listener->queue) listener->queue = new (std::nothrow) DKI_AcceptQueue;
    return listener->queue;
}

// Sends an abort straight on the transport, because a queued connection has no association handle
// yet. The write result is not used.
void writeAbort(TL_Transport* t, uint8_t source, uint8_t reason) {
    unsigned char b[16];
    uint32_t n = DKI_buildAbort(b, source, reason);
    TL_Write("Send_Abort_PDU", t, b, n, Cfg->WRITE_TIMEOUT);
    DKlog_PDU(b, nullptr, 0);
}

// PS3.8 AA-1 (or a provider abort) in Sta2: A-ABORT, then wait (ARTIM) for the peer to close.
void refuseQueued(DKI_AcceptQueue::Entry* e, uint8_t source, uint8_t reason) {
    writeAbort(e->transport, source, reason);
    // Ends the sending direction alone: the peer sees the end of the stream after the abort, while
    // what it still sends can be read and discarded.
    shutdown(e->transport->socket, SHUT_WR);
    e->closing = true;
    e->deadline = Clock::now() + std::chrono::seconds(artimSeconds());
}

// Waiting keeps the entry; Ready means the whole request is in `bytes`; Failed is reported to the
// waiting caller; Gone drops the connection without telling the caller.
enum class Step { Waiting, Ready, Failed, Gone };

// Takes what arrived on one queued connection. Called under the queue's lock.
Step serviceEntry(DKI_AcceptQueue::Entry* e, Clock::time_point now) {
    const char* fn = "DUL_wait_for_associate_RQ";
    TL_Transport* t = e->transport;
    // A refused connection is drained and its bytes thrown away until the peer closes or the new
    // deadline passes.
    if (e->closing) {
        unsigned char discard[4096];
        uint32_t got = 0;
        int rc;
        // A full buffer may mean that more is waiting, so reading goes on until a read comes back
        // short.
        do rc = TL_Read_Arrived(t, discard, sizeof discard, &got);
        while (rc == TL_SUCCESS && got == sizeof discard);
        return rc != TL_SUCCESS || now >= e->deadline ? Step::Gone : Step::Waiting;
    }
    for (;;) {
        size_t have = e->bytes.size();
        // Six bytes are wanted until the head is complete, then the head plus its stated length. A
        // length field of 200 gives 6 on the first round and 206 after it. Bytes of a following
        // PDU stay in the socket.
        size_t want = 6;
        if (have >= 6) want = 6 + uint64_t{DKI_be32(e->bytes.data() + 2)};
        if (have >= 6) {
            uint8_t type = e->bytes[0];
            if (type < 1 || type > 7) {
                DKlog_Function("Read_PDU_Head", DKLOG_ERROR, "Unknown PDU type");
                DKlog_Function(fn, DKLOG_ERROR, "Error on process_PDU call: %s", DUL_status_text(UL_UNKNOWN_PDU_TYPE));
                return Step::Failed;
            }
            // The peer has already ended the association, so no abort is sent back. `closing`
            // stays false, and waitQueued closes the connection at once.
            if (type == kAbort) {
                DKlog_Function("A_Abort_PDU_Event", DKLOG_ERROR, "Peer aborted Association");
                return Step::Failed;
            }
            if (type != kAssociateRq) {
                DKlog_Function(fn, DKLOG_ERROR, "Unexpected PDU type %u before A-ASSOCIATE-RQ, association aborted",
                               static_cast<unsigned>(type));
                refuseQueued(e, 0, 0);
                return Step::Failed;
            }
            // Tested as soon as the head is complete, before memory is taken for the body.
            if (want > kMaxAssociateRqBytes) {
                DKlog_Function("A_Associate_RQ_PDU_Event", DKLOG_ERROR,
                               "A-ASSOCIATE-RQ PDU length %lu exceeds the limit of %lu bytes",
                               static_cast<unsigned long>(want - 6), static_cast<unsigned long>(kMaxAssociateRqBytes));
                refuseQueued(e, 2, 2);
                return Step::Failed;
            }
            if (have == want) return Step::Ready;
        }
        size_t chunk = want - have;
        // Memory grows with what arrives and not with what the head claims: at most 64 KiB more is
        // reserved for each read.
        if (chunk > 65536) chunk = 65536;
        try {
            e->bytes.resize(have + chunk);
        } catch (...) {
            e->bytes.resize(have);
            return Step::Failed;
        }
        uint32_t got = 0;
        int rc = TL_Read_Arrived(t, e->bytes.data() + have, static_cast<uint32_t>(chunk), &got);
        // Cuts off the part of the chunk that was not filled, since the next round takes the
        // vector's size as the number of bytes received.
        e->bytes.resize(have + got);
        if (rc != TL_SUCCESS) {
            DKlog_Function(fn, DKLOG_T3, "Connection from %s closed before its A-ASSOCIATE-RQ arrived",
                           TL_Get_Remote_Address(t) ? TL_Get_Remote_Address(t) : "unknown");
            return Step::Gone;
        }
        // A short read means the socket is empty for now. A full chunk goes round again, to read
        // on or to find the request complete.
        if (got < chunk) break; // nothing more for now
    }
    // Tested after reading, so a request that completes in the same pass as its deadline is still
    // accepted.
    if (now >= e->deadline) {
        DKlog_Function(fn, DKLOG_ERROR, "ARTIM timeout before receiving Associate-RQ, association aborted");
        return Step::Failed;
    }
    return Step::Waiting;
}

int waitQueued(int timeout, TL_Listener* listener, int listenSocket, uint32_t maxPdu, DKI_AssocParams* params,
               DUL_ASSOCIATION** out) {
    // Each pass accepts new connections, services the queued ones under the lock, and then either
    // returns a result or polls. Several threads may do this on one queue; the one whose pass
    // completes a request takes that connection.
    DKI_AcceptQueue* q = queueOf(listener);
    if (!q) return UL_NO_MEMORY;
    const auto start = Clock::now();
    // A negative time-out waits without end. Zero makes a single pass: what is already there is
    // accepted and serviced, and without a result the function returns before polling.
    const bool forever = timeout < 0;
    const auto end = start + std::chrono::seconds(timeout > 0 ? timeout : 0);
    std::vector<pollfd> fds;
    std::vector<int> readable;
    // The first pass cannot know which queued connections received data before this call, so it
    // looks at each of them.
    bool serviceAll = true;
    for (;;) {
        DKI_AcceptQueue::Entry* ready = nullptr;
        bool failed = false;
        Clock::time_point wake = forever ? Clock::now() + std::chrono::hours(1) : end;
        {
            std::lock_guard<std::mutex> hold(q->lock);
            auto now = Clock::now();
            // At most 256 connections are accepted in a pass, which bounds how long a burst of
            // them holds the lock.
            for (int i = 0; i < 256; ++i) {
                TL_Transport* t = nullptr;
                if (TL_Accept_Waiting(listenSocket, &t) != TL_SUCCESS) break;
                if (q->entries.size() >= kMaxQueued) {
                    DKlog_Function("DUL_wait_for_associate_RQ", DKLOG_WARNING,
                                   "%lu connections already wait for their association request, closing a new one",
                                   static_cast<unsigned long>(q->entries.size()));
                    TL_Close_Transport(t);
                    continue;
                }
                auto* e = new (std::nothrow) DKI_AcceptQueue::Entry;
                if (!e) {
                    TL_Close_Transport(t);
                    continue;
                }
                e->transport = t;
                e->deadline = now + std::chrono::seconds(artimSeconds());
                q->entries.push_back(e);
                // A new connection has not been polled yet; listing it here gets it read in this
                // same pass.
                readable.push_back(t->socket);
            }
            for (size_t i = 0; i < q->entries.size();) {
                DKI_AcceptQueue::Entry* e = q->entries[i];
                bool look = serviceAll || now >= e->deadline ||
                            std::find(readable.begin(), readable.end(), e->transport->socket) != readable.end();
                // Once a request is complete, the remaining entries are left as they are, because
                // this caller can take just one association. The next call looks at them again
                // through serviceAll.
                Step step = look && !ready ? serviceEntry(e, now) : Step::Waiting;
                if (step == Step::Waiting) {
                    ++i;
                    continue;
                }
                // A refused connection stays queued until its peer closes, but this caller is
                // still told of the failure.
                if (step == Step::Failed && e->closing) {
                    failed = true;
                    ++i;
                    continue;
                }
                // The following entry moves into place i, so i is not advanced after an erase.
                q->entries.erase(q->entries.begin() + static_cast<long>(i));
                if (step == Step::Ready) {
                    ready = e;
                    continue;
                }
                if (step == Step::Failed) failed = true;
                TL_Close_Transport(e->transport);
                delete e;
            }
            fds.clear();
            // The listening socket is always at index 0. The scan after poll starts at 1, since
            // new connections are accepted in every pass anyway.
            fds.push_back(pollfd{listenSocket, POLLIN, 0});
            for (DKI_AcceptQueue::Entry* e : q->entries) {
                fds.push_back(pollfd{e->transport->socket, POLLIN, 0});
                // Shortens the wait to the nearest deadline, so that a silent connection is
                // dropped close to its ARTIM time.
                if (e->deadline < wake) wake = e->deadline;
            }
        }
        // Outside the lock, so parsing and building the association do not hold up other callers.
        // The entry has left the queue and belongs to this thread.
        if (ready) {
            TL_Transport* t = ready->transport;
            // The request bytes go back into the transport, so associateOnTransport reads them as
            // if they came from the socket and needs no second parser.
            bool kept = TL_Push_Back(t, ready->bytes.data(), static_cast<uint32_t>(ready->bytes.size()));
            delete ready;
            if (!kept) {
                TL_Close_Transport(t);
                return UL_NO_MEMORY;
            }
            return associateOnTransport(t, maxPdu, params, out, nullptr, nullptr);
        }
        // A completed request is returned first. Otherwise a connection that failed in this pass
        // ends the call, even if others are still waiting.
        if (failed) return UL_PROVIDER_ABORTED;
        auto now = Clock::now();
        if (!forever && now >= end) return UL_NO_ASSOCIATION_RECEIVED;
        // other callers may take connections this one does not watch: look again now and then
        auto cap = now + std::chrono::milliseconds(100);
        if (wake > cap) wake = cap;
        int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()) + 1;
        int rc = poll(fds.data(), fds.size(), ms);
        readable.clear();
        // After a time-out or an error poll names no sockets, so the next pass looks at each
        // entry.
        serviceAll = rc <= 0;
        // Any returned event counts, not just readable data, so a connection that was hung up is
        // looked at and removed as well.
        if (rc > 0)
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents) readable.push_back(fds[i].fd);
    }
}

} // namespace

// Counts connections whose request is still arriving. Refused ones that wait for their peer to
// close are left out, and a port without a listener or queue gives 0.
int DUL_waiting_connections(int port) {
    TL_Listener* listener = TL_Find_Listener(port, false);
    if (!listener) return 0;
    DKI_AcceptQueue* q;
    {
        // This lock is released before the queue's own lock is taken, so the two are not held
        // together here.
        std::lock_guard<std::mutex> hold(g_queueMade);
        q = listener->queue;
    }
    if (!q) return 0;
    std::lock_guard<std::mutex> hold(q->lock);
    return static_cast<int>(std::count_if(q->entries.begin(), q->entries.end(),
                                          [](const DKI_AcceptQueue::Entry* e) { return !e->closing; }));
}

// Waits for one association request. Plain TCP with a listener goes through the shared queue; a
// secure connection, or one handed over with `process` set, is taken singly and read with blocking
// calls.
int DUL_wait_for_associate_RQ(int timeout, int port, uint32_t maxPdu, DKI_AssocParams* params,
                              DUL_ASSOCIATION** out, int socket, bool process,
                              const DK_SecureSocketFunctions* secure, void* secureParm) {
    const char* fn = "DUL_wait_for_associate_RQ";
    if (!params) return UL_NULL_PARAMETERS;
    *out = nullptr;
    int listenSocket = -1;
    TL_Listener* listener = nullptr;
    // With `process` set no listener is looked up or started; listenSocket stays -1 and the given
    // `socket` is passed on instead.
    if (!process) {
        listener = TL_Find_Listener(port, true);
        if (!listener) return UL_NO_MEMORY;
        int listenPort = listener->port;
        {
            // Starting the listener and reading its socket happen under one lock, so callers on
            // the same port do not start it at the same time.
            ScopedLock hold(S.ListenPortListSemaphore);
            if (TL_Start_Transport_Listener(listenPort, listener) != TL_SUCCESS) return UL_PROVIDER_ABORTED;
            listenSocket = listener->socket;
        }
        // plain TCP: requests are read as they arrive, never one connection after another
        if (!secure) return waitQueued(timeout, listener, listenSocket, maxPdu, params, out);
    }
    TL_Transport* transport = nullptr;
    int rc = TL_Wait_For_Connection(&transport, timeout, listenSocket, socket, process);
    if (rc != TL_SUCCESS) {
        TL_Close_Transport(transport);
        if (rc == TL_NO_CONNECTION) return UL_NO_ASSOCIATION_RECEIVED;
        DKlog_Function(fn, DKLOG_ERROR, "Error on TL_Wait_For_Connection call");
        return UL_PROVIDER_ABORTED;
    }
    return associateOnTransport(transport, maxPdu, params, out, secure, secureParm);
}

// Sends the A-ASSOCIATE-AC for the contexts in `params` and opens the association. A failure
// closes the connection, but the handle still has to be released by the caller.
int DUL_associate_accept(DUL_ASSOCIATION* h, DKI_AssocParams* params) {
    if (int rc = checkHandle(h); rc != UL_NORMAL_COMPLETION) return rc;
    if (!params) return UL_NULL_PARAMETERS;
    DUL_EventArgs args;
    args.params = params;
    return closeOnFailure(h, DUL_RunEvent(EV_A_ASSOCIATE_ACCEPT, h, args));
}

int DUL_associate_reject(DUL_ASSOCIATION* h, int result, int reason, int source) {
    if (int rc = checkHandle(h); rc != UL_NORMAL_COMPLETION) return rc;
    // The codes are checked before an event is raised, so an illegal one sends nothing and leaves
    // the association waiting for an answer.
    if (reason != 1 && reason != 2 && reason != 3 && reason != 7) {
        DKlog_Function("DUL_associate_reject", DKLOG_ERROR, "Illegal reject reason");
        return UL_UNKNOWN_REJECT_REASON;
    }
    if (result != 1 && result != 2) {
        DKlog_Function("DUL_associate_reject", DKLOG_ERROR, "Illegal reject reason");
        return UL_UNKNOWN_REJECT_RESULT;
    }
    DUL_EventArgs args;
    args.result = result;
    args.source = source;
    args.reason = reason;
    return closeOnFailure(h, DUL_RunEvent(EV_A_ASSOCIATE_REJECT, h, args));
}

// Sends the release request and handles exactly one PDU in reply. UL_PDATA_ARRIVED means the peer
// was still sending data: the association stays open and the confirmation is yet to come.
int DUL_release_request(DUL_ASSOCIATION* h) {
    const char* fn = "DUL_release_request";
    if (int rc = checkHandle(h); rc != UL_NORMAL_COMPLETION) return rc;
    DUL_EventArgs args;
    int rc = DUL_RunEvent(EV_A_RELEASE_REQUEST, h, args);
    if (rc != UL_NORMAL_COMPLETION) {
        if (rc != UL_WRONG_ORDER) rc = transportClosed(h);
        DKlog_Function(fn, DKLOG_ERROR, "Error on A_Release_Request_Event call: %s", DUL_status_text(rc));
        return rc;
    }
    // Replaces the association reply time-out for the wait on the peer's answer.
    h->replyTimeout = Cfg->RELEASE_TIMEOUT;
    h->replyRunning = 1;
    int type = 0;
    rc = DKI_nextPDUtype(h, &type);
    if (rc == UL_NORMAL_COMPLETION) rc = process_PDU(type, h, nullptr);
    // The results listed here are regular answers from the peer. Others, a time-out included,
    // close the connection, and the result of closing is returned.
    if (rc != UL_RELEASE_CONFIRMED && rc != UL_PDATA_ARRIVED && rc != UL_PEER_ABORTED &&
        rc != UL_PEER_REQUESTED_RELEASE)
        rc = transportClosed(h);
    if (live(h)) {
        DKlog_PDU(h->input, nullptr, 1);
        h->replyRunning = 0;
    }
    return rc;
}

int DUL_release_response(DUL_ASSOCIATION* h) {
    if (int rc = checkHandle(h); rc != UL_NORMAL_COMPLETION) return rc;
    // `input` still holds the release request that AR_2 or AR_8 read, and it has to be logged
    // before the response closes the handle.
    DKlog_PDU(h->input, nullptr, 1);
    DUL_EventArgs args;
    int rc = DUL_RunEvent(EV_A_RELEASE_RESPONSE, h, args);
    // UL_PROVIDER_ABORTED is the ordinary outcome, as AR_4 ends in closingProcedure.
    if (rc == UL_NORMAL_COMPLETION || rc == UL_PROVIDER_ABORTED) return rc;
    // A failed response still ends the association, so the connection is closed and the caller is
    // told the release is done.
    transportClosed(h);
    DKlog_Function("DUL_release_response", DKLOG_ERROR, "Error on A_Release_Response_Event call");
    return UL_NORMAL_COMPLETION;
}

// Normal completion comes from AA_1, which sends the abort and starts closing whether or not the
// write succeeded. The handle's memory stays with the caller.
int DUL_abort_request(DUL_ASSOCIATION* h) {
    if (int rc = checkHandle(h); rc != UL_NORMAL_COMPLETION) return rc;
    DUL_EventArgs args;
    int rc = DUL_RunEvent(EV_A_ABORT_REQUEST, h, args);
    if (rc != UL_NORMAL_COMPLETION)
        DKlog_Function("DUL_abort_request", DKLOG_ERROR, "Error on A_Abort_Request_Event call: %s", DUL_status_text(rc));
    return rc;
}

// Takes the address of the handle so that it can be set to null when the association is lost. A
// wrong call order leaves both the pointer and the connection as they were.
int DUL_write_pdvs(DUL_ASSOCIATION** handle, DUL_PDV_DESC* pdv) {
    if (!handle || !*handle) return UL_NULL_HANDLE;
    if (!pdv) return UL_NULL_PDV_LIST;
    DUL_ASSOCIATION* h = *handle;
    if (int rc = checkHandle(h); rc != UL_NORMAL_COMPLETION) return rc;
    DUL_EventArgs args;
    args.pdv = pdv;
    int rc = DUL_RunEvent(EV_P_DATA_REQUEST, h, args);
    if (rc == UL_ABORT_FROM_OTHER_THREAD) {
        // The abort goes out first, as it needs the transport that closing the handle takes away.
        // DUL_drop_association then closes the handle if the abort has not; on a closed one it
        // just returns an error, which is ignored.
        int aborted = DUL_abort_request(h);
        if (aborted != UL_NORMAL_COMPLETION)
            DKlog_Function("DUL_write_pdvs", DKLOG_ERROR, "DUL_abort_request error: %s", DUL_status_text(aborted));
        DUL_drop_association(h);
        *handle = nullptr;
        return rc;
    }
    if (rc != UL_NORMAL_COMPLETION && rc != UL_WRONG_ORDER) {
        rc = transportClosed(h);
        *handle = nullptr;
    }
    return rc;
}

// Reads one PDU and leaves its PDVs in h->pdvs. State 7 is allowed as well as 6, because a peer
// may still send data after a release was requested.
int DUL_read_pdvs(DUL_ASSOCIATION* h, int timeout) {
    if (int rc = checkHandle(h); rc != UL_NORMAL_COMPLETION) return rc;
    if (h->state != 6 && h->state != 7) return UL_WRONG_ORDER;
    // Two waits are kept apart: the caller's `timeout` applies until the first PDU of a message,
    // the configured inactivity time-out between the PDUs that follow.
    if (h->messageStarted) {
        h->inactivityTimeout = Cfg->INACTIVITY_TIMEOUT;
        h->inactivityRunning = 1;
    } else {
        h->replyTimeout = timeout;
        h->replyRunning = 1;
    }
    // Remembered now because reading changes the phase: a PDU is logged below just when its head
    // was read by this call.
    bool newHead = h->readPhase == 1;
    int type = 0;
    int rc = DKI_nextPDUtype(h, &type);
    if (rc == UL_NORMAL_COMPLETION) {
        if (!h->messageStarted) {
            h->messageStarted = 1;
            h->inactivityTimeout = Cfg->INACTIVITY_TIMEOUT;
            // Set before the body is read, so the body of the first PDU already falls under the
            // inactivity time-out and not under the caller's.
            h->inactivityRunning = 1;
            h->replyRunning = 0;
        }
        rc = process_PDU(type, h, nullptr);
    }
    // A read time-out is handed back without reporting the connection as closed, so a caller
    // polling with a short time-out can call again.
    if (rc != UL_PDATA_ARRIVED && rc != UL_PEER_REQUESTED_RELEASE && rc != UL_READ_TIMEOUT && rc != UL_PEER_ABORTED &&
        rc != UL_RELEASE_CONFIRMED)
        rc = transportClosed(h);
    // Timers belong to a single read. One left running would decide the time-out of a later read
    // through readTimeout.
    if (live(h)) {
        h->replyRunning = 0;
        h->inactivityRunning = 0;
    }
    // After an abort the handle is closed and `input` is null, so this test must come before the
    // logging. `type` is still 0 when no head was read.
    if (newHead && (type == kPData || type == kAbort) && h->input)
        DKlog_PDU(h->input, type == kPData && h->pdvCount > 0 ? h->pdataBody : nullptr, 1);
    return rc;
}

// Closes the connection and releases the buffers without telling the peer. The handle's memory
// remains and is returned by DUL_free_association.
int DUL_drop_association(DUL_ASSOCIATION* h) {
    if (int rc = checkHandle(h); rc != UL_NORMAL_COMPLETION) return rc;
    closeHandle(h);
    return UL_NORMAL_COMPLETION;
}

void DUL_free_association(DUL_ASSOCIATION** handle) {
    if (!handle || !*handle) return;
    DUL_ASSOCIATION* h = *handle;
    // A handle that was already closed has lost its tag; its resources are gone, and just its
    // memory goes back to the pool.
    if (h->tag == kHandleTag) closeHandle(h);
    DKI_releasePooled(S.AssocObjBlock, h);
    *handle = nullptr;
}

const char* DUL_get_local_node_name() { return TL_Get_Local_Host_Name(); }

const char* DUL_get_remote_node_name(DUL_ASSOCIATION* h) {
    if (!live(h)) return nullptr;
    return TL_Get_Remote_Name(h->transport);
}

} // namespace dicora
