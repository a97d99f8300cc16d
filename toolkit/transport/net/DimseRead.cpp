// Reading DIMSE messages: group 0000 and the data set from the PDVs of the association into a
// new message, the checks of the command and the presentation context, the pairing of
// responses with requests, and the answers to verification requests.
#include "Dimse.h"
#include "DkTags.h"
#include "Flate.h"
#include "GlobalState.h"
#include "HeldStream.h"
#include "Library.h"
#include "Log.h"
#include "Memory.h"
#include "PdvChannel.h"
#include "Portability.h"
#include "Status.h"
#include "StreamCodec.h"
#include "Transport.h"
#include "Values.h"
#include "WireCodes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace dicora {
namespace {

constexpr const char* kFn = "ReadMessageToTag";
constexpr const char* kUpsPush = "1.2.840.10008.5.1.4.34.4.1";

} // namespace

// A fragment left in the socket, as the stream's reader takes it.
struct DKI_SocketBytes {
    TL_Transport* transport;
    uint32_t left;   // of its bytes, not yet taken
    int inactivity;  // seconds each wait for the peer may last
    bool failed;     // the connection failed: nothing more can be taken
};

namespace {

// Hands the PDVs of the association's P-DATA PDUs to the network input one by one.
struct ReadLink {
    DKI_Association* assoc;
    DUL_PDV* pdvs = nullptr;
    int count = 0;
    int next = 0;
    int lastRc = UL_NORMAL_COMPLETION;
};

int readPdvs(void* association, int timeout, DKI_PDVIn* out) {
    auto* link = static_cast<ReadLink*>(association);
    while (link->next >= link->count) {
        DUL_ASSOCIATION* h = link->assoc->handle;
        if (!h) return UL_NULL_HANDLE;
        int rc = DUL_read_pdvs(h, timeout);
        link->lastRc = rc;
        if (rc != UL_PDATA_ARRIVED) return rc;
        link->pdvs = h->pdvs;
        link->count = h->pdvCount;
        link->next = 0;
    }
    const DUL_PDV& p = link->pdvs[link->next++];
    out->length = p.length;
    out->contextId = p.contextId;
    out->kind = p.isDataSet ? 1 : 0;
    out->last = p.last;
    out->data = p.value;
    return 0;
}

bool associationEnded(void* association) {
    auto* link = static_cast<ReadLink*>(association);
    int rc = link->lastRc;
    return rc != UL_NORMAL_COMPLETION && rc != UL_PDATA_ARRIVED && rc != UL_READ_TIMEOUT;
}

const char* resultText(int rc) { return DUL_status_text(rc); }

void freeMessage(int msgId) {
    int id = msgId;
    if (id >= 0 && DKI_msgObjPtr(id)) DK_Free_Message(&id);
}

void dropAssociation(DKI_Association* a, int msgId) {
    freeMessage(msgId);
    DKI_AbortAndFreeAssociation(a);
}

// The peer's release request: answered, the association freed.
DK_STATUS released(DKI_Association* a, int msgId) {
    freeMessage(msgId);
    if (a->handle) DUL_release_response(a->handle);
    DKI_FreeAssociation(a);
    return DK_ASSOCIATION_CLOSED;
}

// Maps a failed network input; every outcome but a command time-out drops the association.
DK_STATUS networkFailure(DKI_Association* a, int msgId, int lastResult, bool dataSet) {
    const char* fn = "DK_Read_Message";
    switch (lastResult) {
    case kReadPeerReleased: return released(a, msgId);
    case kReadTimedOut:
        if (!dataSet) {
            freeMessage(msgId);
            return DK_TIMEOUT;
        }
        DKlog_Function(fn, DKLOG_ERROR, "Inactivity timeout in DK_Read_Message, closing connection");
        dropAssociation(a, msgId);
        return DK_INACTIVITY_TIMEOUT;
    case kReadShutDown:
        DKlog_Function(fn, DKLOG_ERROR, "Network connection unexpectedly shutdown");
        dropAssociation(a, msgId);
        return DK_NETWORK_SHUT_DOWN;
    case kReadPeerAborted:
        DKlog_Function(fn, DKLOG_ERROR, "Network peer aborted the association");
        dropAssociation(a, msgId);
        return DK_ASSOCIATION_ABORTED;
    default:
        DKlog_Function(fn, DKLOG_ERROR, "Read error %d occurred", lastResult);
        dropAssociation(a, msgId);
        return DK_SYSTEM_ERROR;
    }
}

// Logs why a received message is refused.
DK_STATUS rejected(const char* format, ...) DK_PRINTF(1, 2);
DK_STATUS rejected(const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DKlog_Function(kFn, DKLOG_ERROR, "%s", text);
    return DK_INVALID_MESSAGE_RECEIVED;
}

// A read cannot start while a call on the association waits for its answer; the parameters
// kept from the negotiation are not needed once messages flow.
DK_STATUS startRead(DKI_Association* a) {
    if (a->pending) return DK_CALL_INVALID_NOW;
    if (a->params) {
        DKI_freeAssocParams(a->params);
        a->params = nullptr;
    }
    return DK_NORMAL_COMPLETION;
}

// The network input over the association's PDVs: the command (kind 0) or the data set (1).
DKI_ReadContext readContext(ReadLink* link, int expectedKind, int timeout, int contextId = 0) {
    DKI_ReadContext c{};
    c.association = link;
    c.expectedKind = expectedKind;
    c.timeout = timeout;
    c.contextId = contextId;
    c.readPDVs = readPdvs;
    c.associationEnded = associationEnded;
    c.resultText = resultText;
    return c;
}

DKI_MsgIdRecord* takeRecord(DKI_Association* a, CObList* list, uint16_t id, bool remove) {
    ScopedLock hold(a->lock);
    for (POSITION at = list->head; at; at = at->next) {
        auto* r = static_cast<DKI_MsgIdRecord*>(at->element);
        if (r->messageId == id) {
            if (remove) CObList_RemoveAt(list, at);
            return r;
        }
    }
    return nullptr;
}

bool usesRequestedClass(uint32_t command) {
    return command == wire::kNGetRq || command == wire::kNSetRq || command == wire::kNActionRq ||
           command == wire::kNDeleteRq;
}

constexpr uint32_t kWholeMessage = 0xFFFFFFFFu;

// A data set that arrived whole but does not decode: its PDVs are read to the last one, so that
// the association can go on. False when the network failed meanwhile (data.lastResult says how).
bool readToEnd(DKI_ReadContext& data) {
    while (!data.ended) {
        int size = 0, last = 0;
        void* block = nullptr;
        if (DKI_StreamToMessageFunction(-1, &data, 0, &size, &block, &last) != DK_NORMAL_COMPLETION) return false;
        if (data.lastResult == kReadPeerReleased) return false;
    }
    return true;
}

// Reads the data set (on from a kept position when the message has one) up to the stop tag.
// 1 with the association kept; otherwise the message is freed and the association dropped,
// but with `keptBadData` a data set that arrived whole and does not decode leaves both:
// DK_INVALID_MESSAGE_RECEIVED, and the caller answers the request and frees its message.
DK_STATUS readDataSet(DKI_Association* a, DKI_MsgObj* msg, ReadLink& link, DKI_ReadContext& data, int contextId,
                      uint32_t stopTag, bool* keptBadData = nullptr) {
    const int msgId = msg->id;
    DKI_ReadPosition* position = msg->readPosition;
    if (!position && stopTag != kWholeMessage) {
        position = new (std::nothrow) DKI_ReadPosition;
        if (!position) {
            DKlog_Function(kFn, DKLOG_ERROR, "No memory for the read position");
            dropAssociation(a, msgId);
            return DK_SYSTEM_ERROR;
        }
        msg->readPosition = position;
    }
    a->handle->receivingMessage = msgId;
    uint32_t errorTag = 0;
    DK_STATUS s = DKI_DecodeFromNetwork(msg, msg->syntax, a->app, &data, &errorTag, stopTag, position);
    if (data.lastResult == kReadPeerReleased) return released(a, msgId);
    if (s != DK_NORMAL_COMPLETION) {
        if (data.lastResult != 0) return networkFailure(a, msgId, data.lastResult, true);
        DKlog_Function(kFn, DKLOG_ERROR, "Message received encoded improperly %s", DK_Error_Message(s));
        // the read ends as a message received improperly, for the reason its decoding found
        DKI_EndReadFailure(DK_INVALID_MESSAGE_RECEIVED);
        if (keptBadData && !data.violated && data.contextId == contextId) {
            const bool whole = readToEnd(data);
            if (data.lastResult == kReadPeerReleased) return released(a, msgId);
            if (!whole) return networkFailure(a, msgId, data.lastResult, true);
            delete msg->readPosition;
            msg->readPosition = nullptr;
            a->handle->receivingMessage = -1;
            *keptBadData = true;
            return DK_INVALID_MESSAGE_RECEIVED;
        }
        dropAssociation(a, msgId);
        return DK_INVALID_MESSAGE_RECEIVED;
    }
    if (data.contextId != contextId) {
        s = rejected("Command/dataset contexts different");
        dropAssociation(a, msgId);
        return s;
    }
    if (position && position->stopped) {
        position->contextId = contextId;
        position->nextPdv = link.next;
    } else if (position && stopTag != kWholeMessage) {
        // ended before the stop tag: still a read to a tag, which the caller continues as any other
        position->complete = true;
        position->stopTag = stopTag;
        position->last = 1;
        position->pending.clear();
        position->pendingAt = nullptr;
        position->pendingLength = 0;
        position->contextId = contextId;
    } else {
        delete msg->readPosition;
        msg->readPosition = nullptr;
        a->handle->receivingMessage = -1;
    }
    return DK_NORMAL_COMPLETION;
}

// What one read of a message carries from step to step. Until the read keeps them, or an outcome
// that answers the peer (release, time-out, network failure) has dealt with them, the message is
// freed and the association dropped when the read ends: a failing step only logs and returns.
struct Incoming {
    DKI_Association* a;
    DKI_MsgObj* msg;
    int msgId;
    ReadLink link;
    DKI_ReadContext context;
    int contextId = 0;
    uint16_t command = 0;
    uint16_t dataSetType = 0;
    const DKI_SOPEntry* service = nullptr;
    bool upsPush = false;
    char uid[65] = {};
    bool settled = false;
    Incoming(DKI_Association* assoc, DKI_MsgObj* message, int timeout)
        : a(assoc), msg(message), msgId(message->id), link{assoc}, context(readContext(&link, 0, timeout)) {}
    Incoming(const Incoming&) = delete;
    Incoming& operator=(const Incoming&) = delete;
    ~Incoming() {
        if (!settled) dropAssociation(a, msgId);
    }
};

// the command group
DK_STATUS readCommand(Incoming& in) {
    uint32_t errorTag = 0;
    DK_STATUS s = DKI_DecodeFromNetwork(in.msg, IMPLICIT_LITTLE_ENDIAN, in.a->app, &in.context, &errorTag);
    if (in.context.lastResult == kReadPeerReleased) {
        in.settled = true;
        return released(in.a, in.msgId);
    }
    if (s != DK_NORMAL_COMPLETION) {
        if (in.context.lastResult != 0) {
            in.settled = true;
            return networkFailure(in.a, in.msgId, in.context.lastResult, false);
        }
        DKlog_Command_Group_Elements(in.msgId, 1, in.context.contextId);
        DKlog_Message(in.msgId, 1, in.context.contextId);
        DKlog_Function(kFn, DKLOG_ERROR, "Message received encoded improperly %s", DK_Error_Message(s));
        DKI_EndReadFailure(DK_INVALID_MESSAGE_RECEIVED);
        return DK_INVALID_MESSAGE_RECEIVED;
    }
    in.contextId = in.context.contextId;
    return DK_NORMAL_COMPLETION;
}

// the command and the data set type
DK_STATUS checkCommand(Incoming& in) {
    uint16_t command = 0;
    if (DKI_GetUS(in.msgId, DK_TAG_CommandField, &command) == DK_NORMAL_COMPLETION && DKI_ValidCommand(command))
        in.msg->command = command;
    DKlog_Command_Group_Elements(in.msgId, 1, in.contextId);
    if (!DKI_HasValue(in.msgId, DK_TAG_CommandField)) return rejected("No command in received message");
    if (!DKI_ValidCommand(command)) return rejected("Invalid command(0x%4.4x) in message received", command);
    if (DKI_GetUS(in.msgId, DK_TAG_CommandDataSetType, &in.dataSetType) != DK_NORMAL_COMPLETION)
        return rejected("No dataset code in received message");
    in.command = command;
    return DK_NORMAL_COMPLETION;
}

// a request: its record, kept until the response answers it, and its service
DK_STATUS recordRequest(Incoming& in) {
    auto* record = static_cast<DKI_MsgIdRecord*>(DKI_newBuffer(sizeof(DKI_MsgIdRecord)));
    if (!record) return DK_SYSTEM_ERROR;
    std::memset(record, 0, sizeof *record);
    {
        ScopedLock hold(in.a->lock);
        if (!CObList_AddTail(in.a->receivedRequests, record)) {
            DKI_releaseBuffer(record);
            return DK_SYSTEM_ERROR;
        }
    }
    const int msgId = in.msgId;
    const uint32_t command = in.command;
    DK_STATUS s;
    if ((s = DKI_GetUS(msgId, DK_TAG_MessageID, &record->messageId)) != DK_NORMAL_COMPLETION)
        return rejected("Error Decoding message ID field: %s", DK_Error_Message(s));
    const uint32_t classTag = usesRequestedClass(command) ? DK_TAG_RequestedSOPClassUID : DK_TAG_AffectedSOPClassUID;
    if ((s = DK_Get_Value_To_String(msgId, classTag, sizeof in.uid, in.uid)) != DK_NORMAL_COMPLETION)
        return rejected("Error decoding SOP class UID: %s", DK_Error_Message(s));
    if (std::strcmp(in.uid, kUpsPush) == 0 && (command == wire::kNGetRq || command == wire::kNSetRq ||
                                               command == wire::kNActionRq || command == wire::kNCreateRq)) {
        in.upsPush = true;
        if (const DKI_UsableContext* e = DKI_FindUsableContext(in.a, in.contextId))
            DKT_strncpy(in.uid, e->sopClassUid, sizeof in.uid);
    }
    in.service = DKI_GetSOPEntryByUID(in.uid);
    if (!in.service) return rejected("Invalid SOP Class UID (%s) received", in.uid);
    record->service = in.service;
    record->serviceNumber = in.service->number;
    record->contextId = static_cast<uint8_t>(in.contextId);
    if (command != wire::kCFindRq && command != wire::kCGetRq && command != wire::kCMoveRq &&
        command != wire::kCEchoRq) {
        uint32_t instanceTag =
            usesRequestedClass(command) ? DK_TAG_RequestedSOPInstanceUID : DK_TAG_AffectedSOPInstanceUID;
        if (DK_Get_Value_To_String(msgId, instanceTag, sizeof record->instanceUid, record->instanceUid) !=
            DK_NORMAL_COMPLETION)
            record->instanceUid[0] = '\0';
    }
    return DK_NORMAL_COMPLETION;
}

// a response or a cancel: the request it answers gives the service, else its SOP class does
DK_STATUS pairAnswer(Incoming& in, bool cancel) {
    const int msgId = in.msgId, contextId = in.contextId;
    DKI_Association* a = in.a;
    DK_STATUS s;
    uint16_t status = 0, answered = 0;
    if (!cancel && (s = DKI_GetUS(msgId, DK_TAG_Status, &status)) != DK_NORMAL_COMPLETION)
        DKlog_Function(kFn, DKLOG_WARNING, "Error Decoding response status field: %s", DK_Error_Message(s));
    if ((s = DKI_GetUS(msgId, DK_TAG_MessageIDBeingRespondedTo, &answered)) != DK_NORMAL_COMPLETION) {
        DKlog_Function(kFn, DKLOG_WARNING, "Error Decoding response message ID field: %s", DK_Error_Message(s));
    } else if (cancel) {
        DKI_MsgIdRecord* r = takeRecord(a, a->receivedRequests, answered, false);
        if (r) {
            in.service = r->service;
            if (r->contextId != contextId)
                DKlog_Function(kFn, DKLOG_WARNING, "Invalid presentation context (%u) in C_CANCEL_RQ, expecting %u",
                               static_cast<unsigned>(contextId), static_cast<unsigned>(r->contextId));
        } else if (const DKI_UsableContext* e = DKI_FindUsableContext(a, contextId)) {
            in.service = DKI_GetSOPEntryByNumber(e->serviceNumber);
        }
    } else {
        const bool pending = DKI_IsPendingStatus(in.command, status);
        if (a->handle && a->handle->transport)
            a->handle->transport->answersFollow = pending && in.command == wire::kCFindRsp;
        DKI_MsgIdRecord* r = takeRecord(a, a->sentRequests, answered, !pending);
        if (r) {
            in.service = r->service;
            if (r->contextId != contextId)
                DKlog_Function(kFn, DKLOG_WARNING, "Invalid presentation context (%u) in response, expecting %u",
                               static_cast<unsigned>(contextId), static_cast<unsigned>(r->contextId));
            if (!pending) DKI_releaseBuffer(r);
        } else {
            DKlog_Function(kFn, DKLOG_WARNING, "Invalid responding message ID received: %u",
                           static_cast<unsigned>(answered));
        }
    }
    if (!in.service) {
        if ((s = DK_Get_Value_To_String(msgId, DK_TAG_AffectedSOPClassUID, sizeof in.uid, in.uid)) !=
            DK_NORMAL_COMPLETION)
            return rejected("Error Decoding SOP class UID to determine presentation context is correct: %s",
                            DK_Error_Message(s));
        in.service = DKI_GetSOPEntryByUID(in.uid);
        if (!in.service) return rejected("Invalid SOP Class UID (%s) received", in.uid);
    }
    return DK_NORMAL_COMPLETION;
}

// the presentation context
DK_STATUS findContext(Incoming& in, const DKI_UsableContext** out) {
    const DKI_UsableContext* entry = nullptr;
    for (int i = 0; i < in.a->usableCount; ++i) {
        const DKI_UsableContext& e = in.a->usable[i];
        if (e.contextId != in.contextId) continue;
        if (in.upsPush || e.serviceNumber == in.service->number) {
            entry = &e;
            break;
        }
        if (Cfg->ACCEPT_ANY_PRESENTATION_CONTEXT && !entry) {
            entry = &e;
            if (!e.metaGroup) {
                DKlog_Function(kFn, DKLOG_WARNING,
                               "Invalid presentation context in P-DATA PDU received (%d) for service %s", in.contextId,
                               in.service->name);
                break;
            }
        }
    }
    if (!entry)
        return rejected("Invalid presentation context in P-DATA PDU received (%d) for service %s", in.contextId,
                        in.service->name);
    *out = entry;
    return DK_NORMAL_COMPLETION;
}

// the message takes the context's transfer syntax and the service's name
DK_STATUS nameMessage(Incoming& in, const DKI_UsableContext* entry) {
    if (in.upsPush) in.service = DKI_GetSOPEntryByNumber(entry->serviceNumber);
    DK_STATUS s;
    {
        ScopedLock hold(in.msg->lock);
        in.msg->syntax = static_cast<int32_t>(entry->syntax);
        in.msg->syntaxSet = true;
        in.msg->serviceNumber = in.service->number;
        in.msg->command = in.command;
        s = DKI_SetObjectName(in.msg, in.service->name);
    }
    if (s != DK_NORMAL_COMPLETION) {
        DKlog_Function(kFn, DKLOG_ERROR, "No mem for service name");
        return DK_SYSTEM_ERROR;
    }
    return DK_NORMAL_COMPLETION;
}

// the data set, when the command says one follows; a failure has freed the message and the
// association
DK_STATUS readData(Incoming& in, int timeout, uint32_t stopTag, bool& keptBadData) {
    in.settled = true;
    if (in.dataSetType == wire::kNoDataSet) return DK_NORMAL_COMPLETION;
    if (in.a->app) DKI_AttachAppCallbacks(in.a->app, in.msgId);
    DKI_ReadContext data = in.context;
    data.expectedKind = 1;
    data.timeout = timeout != 0 ? timeout : 60;
    data.lastResult = 0;
    data.ended = data.violated = 0;
    // a read to a tag is a receiver's, which answers a data set it cannot decode and goes on
    DK_STATUS s = readDataSet(in.a, in.msg, in.link, data, in.contextId, stopTag,
                              stopTag != kWholeMessage ? &keptBadData : nullptr);
    if (s == DK_NORMAL_COMPLETION) DKlog_Message(in.msgId, 1, in.contextId);
    return s;
}

// One read of a message, whole or to the stop tag. On a dropped association *assoc becomes nullptr.
DK_STATUS readOnce(DKI_Association** assoc, int timeout, uint32_t stopTag, int* msgIdOut, char** serviceOut,
                   unsigned short* commandOut) {
    DKI_Association* a = *assoc;
    DK_STATUS s = startRead(a);
    if (s != DK_NORMAL_COMPLETION) return s;
    if (!a->handle) {
        DKI_FreeAssociation(a);
        *assoc = nullptr;
        return DK_ASSOCIATION_ABORTED;
    }
    if (a->handle->receivingMessage != -1) return DK_MUST_CONTINUE_BEFORE_READING;
    DKI_MsgObj* msg = nullptr;
    if (DKI_NewObject(DKI_KIND_MESSAGE, nullptr, &msg) != DK_NORMAL_COMPLETION) return DK_SYSTEM_ERROR;
    *assoc = nullptr; // set again once the read keeps the association
    a->handle->messageStarted = 0;
    Incoming in(a, msg, timeout);
    if ((s = readCommand(in)) != DK_NORMAL_COMPLETION) {
        if (s == DK_TIMEOUT) *assoc = a; // no command arrived: the association stays
        return s;
    }
    if ((s = checkCommand(in)) != DK_NORMAL_COMPLETION) return s;
    const uint32_t flags = DKI_CommandFlags(in.command);
    const bool request = flags & kIsRequest;
    s = request && !(flags & kCancel) ? recordRequest(in) : pairAnswer(in, request);
    const DKI_UsableContext* entry = nullptr;
    bool keptBadData = false;
    if (s != DK_NORMAL_COMPLETION || (s = findContext(in, &entry)) != DK_NORMAL_COMPLETION ||
        (s = nameMessage(in, entry)) != DK_NORMAL_COMPLETION ||
        (s = readData(in, timeout, stopTag, keptBadData)) != DK_NORMAL_COMPLETION) {
        if (keptBadData) {
            // the data set did not decode but the association goes on: the request is the caller's
            *assoc = a;
            *msgIdOut = in.msgId;
            *serviceOut = msg->serviceName;
            *commandOut = in.command;
        }
        return s;
    }
    *assoc = a;
    *msgIdOut = in.msgId;
    *serviceOut = msg->serviceName;
    *commandOut = in.command;
    return DK_NORMAL_COMPLETION;
}

} // namespace

bool DKI_AutoEcho(int assocId, DKI_Association** assoc, int* msgId, uint32_t command, DK_STATUS* status) {
    DKI_Association* a = *assoc;
    if (command != wire::kCEchoRq || !Cfg->AUTO_ECHO_SUPPORT || (a->serviceList && a->serviceList->hasVerification))
        return false;
    freeMessage(*msgId);
    *msgId = -1;
    // a response of its own for each answer: a message ID kept across a library restart could
    // name a caller's message
    int response = -1;
    if (DK_Open_Message(&response, "STANDARD_ECHO", wire::kCEchoRsp) != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Unable to open echo response message");
        DKI_AbortAndFreeAssociation(a);
        *assoc = nullptr;
        *status = DK_ASSOCIATION_ABORTED;
        return true;
    }
    // the sender takes the oldest request
    DK_STATUS s = DK_Delete_Attribute(response, DK_TAG_MessageIDBeingRespondedTo);
    if (s != DK_NORMAL_COMPLETION && s != DK_INVALID_TAG) {
        DKlog(DKLOG_ERROR, "Error while setting message ID for echo response:");
        DKlog(DKLOG_ERROR, "|   %s", DK_Error_Message(s));
        DK_Free_Message(&response);
        DKI_AbortAndFreeAssociation(a);
        *assoc = nullptr;
        *status = DK_ASSOCIATION_ABORTED;
        return true;
    }
    *assoc = nullptr;
    if (DKI_EndClaim(assocId, DK_NORMAL_COMPLETION) != DK_NORMAL_COMPLETION) {
        DK_Free_Message(&response);
        *status = DK_ASSOCIATION_ABORTED;
        return true;
    }
    s = DK_Send_Response_Message(assocId, 0x0000, response);
    DK_Free_Message(&response);
    if (s == DK_ASSOCIATION_ABORTED) {
        *status = s;
        return true;
    }
    a = DKI_ClaimAssociation(assocId, kFn, status);
    if (!a) return true;
    if (s != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Unable to send echo response message");
        DKI_AbortAndFreeAssociation(a);
        *status = DK_ASSOCIATION_ABORTED;
        return true;
    }
    *assoc = a;
    *status = DK_NORMAL_COMPLETION;
    return true;
}

// A claimed association read until a message the caller sees; the association may be gone
// when the result is not 1 (then *assoc is nullptr).
DK_STATUS DKI_ReadMessage(int assocId, DKI_Association** assoc, int timeout, int* msgId, char** service,
                          unsigned short* command, uint32_t stopTag) {
    for (;;) {
        DK_STATUS s = readOnce(assoc, timeout, stopTag, msgId, service, command);
        if (s != DK_NORMAL_COMPLETION) return s;
        DK_STATUS echo = DK_NORMAL_COMPLETION;
        if (!DKI_AutoEcho(assocId, assoc, msgId, *command, &echo)) return s;
        if (echo != DK_NORMAL_COMPLETION) return echo;
    }
}

namespace {

bool stopTagTooLow(uint32_t stopTag) {
    if (stopTag >= 0x00010000u) return false;
    DKlog_Function(kFn, DKLOG_ERROR, "The value of the stop tag should have a value within the data set");
    return true;
}

DK_STATUS noAdditionalData() {
    DKlog_Function(kFn, DKLOG_ERROR, "Can't continue.  No additional data");
    return DK_INVALID_MESSAGE_ID;
}

// The message partly read on this association, or nullptr (logged).
DKI_MsgObj* partlyRead(DKI_Association* a, int msgId) {
    DKI_MsgObj* msg = DKI_msgObjPtr(msgId);
    if (!msg || !msg->readPosition || !a->handle || a->handle->receivingMessage != msgId) return nullptr;
    return msg;
}

// Reads on into the message up to the stop tag. *msgId becomes -1 when the message was freed.
DK_STATUS continueRead(DKI_Association** assoc, int* msgId, uint32_t stopTag) {
    DKI_Association* a = *assoc;
    if (DK_STATUS s = startRead(a); s != DK_NORMAL_COMPLETION) return s;
    if (!DKI_msgObjPtr(*msgId)) return DK_INVALID_MESSAGE_ID;
    DKI_MsgObj* msg = partlyRead(a, *msgId);
    if (!msg) return noAdditionalData();
    DKI_ReadPosition* position = msg->readPosition;
    if (stopTag < position->stopTag) {
        DKlog_Function(kFn, DKLOG_ERROR, "Can't continue.  Already read message past stop tag.");
        return DK_INVALID_TAG;
    }
    if (position->complete) {
        if (stopTag == kWholeMessage) {
            a->handle->receivingMessage = -1;
            delete msg->readPosition;
            msg->readPosition = nullptr;
        }
        return DK_NORMAL_COMPLETION;
    }
    DUL_ASSOCIATION* h = a->handle;
    ReadLink link{a, h->pdvs, h->pdvCount, position->nextPdv};
    DKI_ReadContext data = readContext(&link, 1, 60, position->contextId);
    DK_STATUS s = readDataSet(a, msg, link, data, position->contextId, stopTag);
    if (s != DK_NORMAL_COMPLETION) { // the association is gone
        *assoc = nullptr;
        *msgId = -1;
    }
    return s;
}

// Everything the inflater can give from the input it holds, appended to out.
DK_STATUS inflateAll(DKI_Inflater* inflater, std::vector<unsigned char>* out) {
    for (;;) {
        unsigned char* bytes = nullptr;
        uint32_t size = 0;
        bool ended = false;
        DK_STATUS status = DKI_inflate(inflater, &bytes, &size, &ended);
        if (status == DK_DATA_AVAILABLE) {
            out->insert(out->end(), bytes, bytes + size);
            continue;
        }
        return status;
    }
}

// Hands the rest of a partly read message to the caller's function, PDV by PDV. With `release`
// the blocks that lie in the association's receive buffers are held (HeldStream.h).
DK_STATUS continueToStream(DKI_Association** assoc, int* msgId, void* userInfo, DK_StreamFunction function,
                           void (*release)(void*) = nullptr, DKI_SocketFunction fromSocket = nullptr) {
    constexpr const char* fn = "ReadMessageToStream";
    DKI_Association* a = *assoc;
    if (DK_STATUS s = startRead(a); s != DK_NORMAL_COMPLETION) return s;
    int contextId;
    {
        ScopedLock hold(a->lock);
        if (!a->receivedRequests->tail) {
            DKlog_Function(fn, DKLOG_ERROR,
                           "Can't continue.  No record of receiving first part of message.  Response may have been "
                           "sent before entire message read.");
            return DK_INVALID_MESSAGE_ID;
        }
        contextId = static_cast<DKI_MsgIdRecord*>(a->receivedRequests->tail->element)->contextId;
    }
    const int timeout = Cfg->INACTIVITY_TIMEOUT != 0 ? Cfg->INACTIVITY_TIMEOUT : 60;
    DKI_MsgObj* msg = partlyRead(a, *msgId);
    if (!msg) {
        DKlog_Function(fn, DKLOG_ERROR, "Can't continue.  No additional data");
        return DK_INVALID_MESSAGE_ID;
    }
    DKI_ReadPosition* position = msg->readPosition;
    DUL_ASSOCIATION* h = a->handle;
    ReadLink link{a, h->pdvs, h->pdvCount, position->nextPdv};
    DKI_ReadContext data = readContext(&link, 1, timeout, contextId);
    TL_Transport* held = release && h ? h->transport : nullptr;
    const unsigned char* pendingAt = position->pendingAt;
    const uint32_t pendingLength = position->pendingLength;
    if (held) {
        held->release = release;
        held->releaseUser = userInfo;
        if (pendingAt) TL_Keep_Received(held, pendingAt + pendingLength);
    }
    // the next fragments' values are left in the socket for `fromSocket`: each PDU's head is
    // received with its PDV's head, and no more (never on a captured or secure connection, nor
    // for a deflated data set, whose bytes are needed here). It holds for the association's later
    // messages too: read ahead, their fragments would have come through memory before the
    // stream that could leave them in the socket begins.
    const bool socketValues = held && fromSocket && !held->secure && !held->captureContext && !position->inflater;
    if (socketValues) held->aheadLimit = 6;
    bool refused = false, networkFailed = false, first = true;
    bool last = position->last != 0;
    std::vector<unsigned char> pending;
    pending.swap(position->pending);
    // a deflated data set: the function gets the inflated bytes, as the stopped read had them
    DKI_Inflater* inflater = static_cast<DKI_Inflater*>(position->inflater.release());
    DK_STATUS zlib = DK_NORMAL_COMPLETION;
    if (inflater && (zlib = inflateAll(inflater, &pending)) != DK_NORMAL_COMPLETION) refused = true;
    // `pending` lasts as long as this call: a holding reader may keep it with the blocks after it
    if (!refused && pendingAt) {
        // never inflated: the bytes are handed over where they were received
        if (function(msg->id, userInfo, static_cast<int>(pendingLength), const_cast<unsigned char*>(pendingAt), 1,
                     last ? 1 : 0) != DK_NORMAL_COMPLETION)
            refused = true;
        first = false;
    } else if (!refused && (!pending.empty() || (inflater && last)) &&
               function(msg->id, userInfo, static_cast<int>(pending.size()), pending.data(), 1, last ? 1 : 0) !=
                   DK_NORMAL_COMPLETION) {
        refused = true;
    }
    if (!pending.empty() || (inflater && last)) first = false;
    std::vector<unsigned char> inflated;
    while (!refused && !last) {
        int size = 0, isLast = 0;
        void* block = nullptr;
        if (DKI_StreamToMessageFunction(msg->id, &data, 0, &size, &block, &isLast) != DK_NORMAL_COMPLETION) {
            networkFailed = true;
            break;
        }
        if (data.lastResult == kReadPeerReleased) break;
        last = isLast != 0;
        if (socketValues && !block && size > 0) {
            // left in the socket: what the function does not take is dropped
            DKI_SocketBytes bytes{held, static_cast<uint32_t>(size), timeout, false};
            if (fromSocket(userInfo, &bytes, bytes.left, isLast) != DK_NORMAL_COMPLETION) refused = true;
            unsigned char dropped[4096];
            while (!bytes.failed && bytes.left)
                DKI_Socket_Read(&bytes, dropped, std::min<uint32_t>(bytes.left, sizeof dropped));
            held->inSocket = 0;
            if (bytes.failed) {
                data.lastResult = kReadShutDown;
                networkFailed = true;
                break;
            }
            first = false;
            continue;
        }
        if (inflater) {
            inflated.clear();
            zlib = DKI_inflateInput(&inflater, static_cast<unsigned char*>(block), static_cast<uint32_t>(size), last);
            if (zlib == DK_NORMAL_COMPLETION) zlib = inflateAll(inflater, &inflated);
            if (zlib != DK_NORMAL_COMPLETION) {
                refused = true;
                break;
            }
            if (inflated.empty() && !last) continue;
            block = inflated.data();
            size = static_cast<int>(inflated.size());
        }
        if (function(msg->id, userInfo, size, block, first ? 1 : 0, isLast) != DK_NORMAL_COMPLETION) refused = true;
        if (held && inflater) release(userInfo);  // the inflated bytes are this call's own
        first = false;
    }
    // a transport closed meanwhile let go of its reader already
    if (held && a->handle && a->handle->transport == held) {
        if (!refused && !networkFailed) release(userInfo);
        held->release = nullptr;
    }
    DKI_inflateEnd(&inflater);
    if (a->handle) a->handle->receivingMessage = -1;
    delete msg->readPosition;
    msg->readPosition = nullptr;
    if (zlib != DK_NORMAL_COMPLETION) {
        *assoc = nullptr;
        dropAssociation(a, *msgId);
        *msgId = -1;
        return zlib;
    }
    if (refused) {
        if (a->handle && a->handle->claim.abortRequest) return DK_ASSOCIATION_ABORTED; // carried out on the way out
        DKlog_Function(fn, DKLOG_ERROR, "User callback cound not process data");
        *assoc = nullptr;
        dropAssociation(a, *msgId);
        *msgId = -1;
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    if (data.lastResult == kReadPeerReleased) {
        *assoc = nullptr;
        DK_STATUS s = released(a, *msgId);
        *msgId = -1;
        return s;
    }
    if (networkFailed) {
        *assoc = nullptr;
        DK_STATUS s;
        if (data.lastResult == kReadTimedOut) {
            DKlog_Function(fn, DKLOG_ERROR, "Inactivity timeout in ReadMessageToStream, closing connection");
            dropAssociation(a, *msgId);
            s = DK_INACTIVITY_TIMEOUT;
        } else {
            s = networkFailure(a, *msgId, data.lastResult, true);
        }
        *msgId = -1;
        return s;
    }
    return DK_NORMAL_COMPLETION;
}

// The upper layer closes a handle: a partly read message cannot be continued any more.
void releaseReceiveBuffer(int msgId) {
    DKI_MsgObj* msg = DKI_msgObjPtr(msgId);
    if (!msg) return;
    ScopedLock hold(msg->lock);
    delete msg->readPosition;
    msg->readPosition = nullptr;
}

struct HookRegistration {
    HookRegistration() { DUL_releaseReceiveBuffer = &releaseReceiveBuffer; }
} g_hookRegistration;

// The exported read calls after their argument checks: claim, read, give back.
DK_STATUS readEntry(int associationID, int timeout, uint32_t stopTag, int* messageID, char** serviceName,
                    unsigned short* command) {
    *messageID = -1;
    DK_STATUS status;
    DKI_Association* a = DKI_ClaimAssociation(associationID, "ReadMessageToTagSetup", &status);
    if (!a) return status;
    status = DKI_ReadMessage(associationID, &a, timeout, messageID, serviceName, command, stopTag);
    if (!a) return status; // freed or given back by the read
    DK_STATUS end = DKI_EndClaim(associationID, status);
    if (end == DK_ASSOCIATION_ABORTED && *messageID >= 0) {
        freeMessage(*messageID);
        *messageID = -1;
    }
    return end;
}

DK_STATUS continueEntry(int associationID, int* messageID, uint32_t stopTag) {
    DK_STATUS status;
    DKI_Association* a = DKI_ClaimAssociation(associationID, "ReadMessageToTagSetup", &status);
    if (!a) return status;
    status = continueRead(&a, messageID, stopTag);
    if (!a) return status;
    return DKI_EndClaim(associationID, status);
}

DK_STATUS streamEntry(int associationID, int* messageID, void* userInfo, DK_StreamFunction function,
                      void (*release)(void*), DKI_SocketFunction fromSocket = nullptr) {
    return DKI_StartedBoundary("DK_Continue_Read_Message_To_Stream", [&]() -> DK_STATUS {
        if (!messageID || !function) return DK_NULL_POINTER_PARM;
        DK_STATUS status;
        DKI_Association* a = DKI_ClaimAssociation(associationID, "ReadMessageToStream", &status);
        if (!a) return status;
        status = continueToStream(&a, messageID, userInfo, function, release, fromSocket);
        if (!a) return status;
        return DKI_EndClaim(associationID, status);
    });
}

} // namespace

} // namespace dicora

using namespace dicora;

extern "C" DK_STATUS DK_Read_Message(int associationID, int timeout, int* messageID, char** serviceName,
                                     unsigned short* command) {
    return DKI_StartedBoundary("DK_Read_Message", [&]() -> DK_STATUS {
        if (!messageID || !serviceName || !command) return DK_NULL_POINTER_PARM;
        return readEntry(associationID, timeout, kWholeMessage, messageID, serviceName, command);
    });
}

extern "C" DK_STATUS DK_Read_Message_To_Tag(int associationID, int timeout, uint32_t stopTag, int* messageID,
                                            char** serviceName, unsigned short* command) {
    return DKI_StartedBoundary("DK_Read_Message_To_Tag", [&]() -> DK_STATUS {
        if (!messageID || !serviceName || !command) return DK_NULL_POINTER_PARM;
        if (stopTagTooLow(stopTag)) return DK_INVALID_TAG;
        return readEntry(associationID, timeout, stopTag, messageID, serviceName, command);
    });
}

extern "C" DK_STATUS DK_Continue_Read_Message(int associationID, int* messageID) {
    return DKI_StartedBoundary("DK_Continue_Read_Message", [&]() -> DK_STATUS {
        if (!messageID) return DK_NULL_POINTER_PARM;
        return continueEntry(associationID, messageID, kWholeMessage);
    });
}

extern "C" DK_STATUS DK_Continue_Read_Message_To_Tag(int associationID, uint32_t stopTag, int* messageID) {
    return DKI_StartedBoundary("DK_Continue_Read_Message_To_Tag", [&]() -> DK_STATUS {
        if (!messageID) return DK_NULL_POINTER_PARM;
        if (stopTagTooLow(stopTag)) return DK_INVALID_TAG;
        return continueEntry(associationID, messageID, stopTag);
    });
}

DK_STATUS dicora::DKI_Continue_Read_Message_To_Held_Stream(int associationID, int* messageID, void* userInfo,
                                                           DK_StreamFunction function, void (*release)(void*),
                                                           DKI_SocketFunction fromSocket) {
    if (!release) return DK_NULL_POINTER_PARM;
    return streamEntry(associationID, messageID, userInfo, function, release, fromSocket);
}

DK_STATUS dicora::DKI_Socket_Read(DKI_SocketBytes* bytes, void* buffer, uint32_t length) {
    if (bytes->failed || length > bytes->left) return DK_CANNOT_COMPLY;
    uint32_t got = 0;
    bytes->transport->inSocket = bytes->left;  // the read-ahead stops at the fragment's end
    if (TL_Read(bytes->transport, static_cast<unsigned char*>(buffer), length, &got, bytes->inactivity,
                bytes->inactivity) != TL_SUCCESS) {
        bytes->failed = true;
        return DK_CANNOT_COMPLY;
    }
    bytes->left -= length;
    bytes->transport->inSocket = bytes->left;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS dicora::DKI_Socket_To_Pipe(DKI_SocketBytes* bytes, int pipeWrite, uint32_t length, uint32_t* moved) {
    *moved = 0;
    if (bytes->failed || length > bytes->left) return DK_CANNOT_COMPLY;
    int rc = TL_Splice(bytes->transport, pipeWrite, length, bytes->inactivity, moved);
    bytes->left -= *moved;
    bytes->transport->inSocket = bytes->left;
    if (rc == TL_NO_TRANSPORT) return DK_CANNOT_COMPLY;
    if (rc != TL_SUCCESS) {
        bytes->failed = true;
        return DK_CANNOT_COMPLY;
    }
    return DK_NORMAL_COMPLETION;
}

extern "C" DK_STATUS DK_Continue_Read_Message_To_Stream(int associationID, int* messageID, void* userInfo,
                                                        DK_StreamFunction function) {
    return streamEntry(associationID, messageID, userInfo, function, nullptr);
}

extern "C" DK_STATUS DK_Get_Meta_ServiceName(int associationID, char* buffer, int length) {
    return DKI_StartedBoundary("DK_Get_Meta_ServiceName", [&]() -> DK_STATUS {
        DKI_Association* a = DKI_FindAssociation(associationID);
        if (!a) return DK_INVALID_ASSOCIATION_ID;
        if (!buffer) return DK_NULL_POINTER_PARM;
        if (length <= 0) return DK_BUFFER_TOO_SMALL;
        int contextId;
        {
            ScopedLock hold(a->lock);
            if (!a->receivedRequests->tail) return DK_PRIVATE_BLOCK_NOT_FOUND;
            contextId = static_cast<DKI_MsgIdRecord*>(a->receivedRequests->tail->element)->contextId;
        }
        const DKI_UsableContext* e = DKI_FindUsableContext(a, contextId);
        if (!e) return DK_PRIVATE_BLOCK_NOT_FOUND;
        if (!e->metaGroup) return DK_NOT_META_SOP;
        for (int i = 0; a->serviceList && i < a->serviceList->count; ++i) {
            const DKI_SOPEntry* sv = a->serviceList->entries[i].service;
            if (sv && sv->number == e->serviceNumber) {
                if (static_cast<int>(std::strlen(sv->name)) >= length) return DK_BUFFER_TOO_SMALL;
                std::strcpy(buffer, sv->name);
                return DK_NORMAL_COMPLETION;
            }
        }
        return DK_PRIVATE_BLOCK_NOT_FOUND;
    });
}
