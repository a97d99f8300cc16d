// Sending DIMSE messages: completing the command group, choosing the presentation context,
// the request window, and streaming group 0000 and the data set through the PDV packer.
#include "Dimse.h"
#include "DkTags.h"
#include "GlobalState.h"
#include "Library.h"
#include "Log.h"
#include "Pdu.h"
#include "Memory.h"
#include "PdvChannel.h"
#include "PlainResponse.h"
#include "Portability.h"
#include "StreamCodec.h"
#include "Values.h"
#include "VrSyntax.h"

#include <atomic>
#include <functional>
#include <cstring>
#include <utility>

namespace dicora {
namespace {

// One counter for the whole process, shared by requests on every association; DKI_NextMessageId is
// where it is advanced and wrapped.
std::atomic<int> g_messageIdCounter{0};

// One row of the command table: a command field value and the bits that tell setMessageIds,
// chooseContext and fillCommandGroup which attributes to fill in or insist on.
struct CommandRow {
    uint32_t command;
    uint32_t flags;
};

// Responses carry the request's value with the 0x8000 bit set, so 0x8001 answers 0x0001. Rows
// marked kIsRequest may only be sent with `response` false, the others only with it true. The
// response rows that need no special handling still hold a nonzero value, because DKI_CommandFlags
// returns 0 for an unknown command and DKI_SendTheMessage refuses that.
const CommandRow kCommands[] = {
    {0x0001, kIsRequest | kSopClass | kPriority | kInstance},
    {0x0010, kIsRequest | kSopClass | kPriority},
    {0x0020, kIsRequest | kSopClass | kPriority},
    {0x0021, kIsRequest | kSopClass | kPriority | kMoveDestination},
    {0x0030, kIsRequest | kSopClass | kEchoPriority},
    {0x0100, kIsRequest | kSopClass | kInstance | kEventType},
    {0x0110, kIsRequest | kRequestedClass},
    {0x0120, kIsRequest | kRequestedClass},
    {0x0130, kIsRequest | kRequestedClass | kActionType},
    {0x0140, kIsRequest | kSopClass},
    {0x0150, kIsRequest | kRequestedClass},
    {0x0FFF, kIsRequest | kCancel},
    {0x8001, kCopyInstance},
    {0x8100, kCopyInstance},
    {0x8110, kCopyInstance},
    {0x8120, kCopyInstance},
    {0x8130, kCopyInstance},
    {0x8150, kCopyInstance},
    {0x8140, kCreateResponse},
    {0x8010, 0x80000000u},
    {0x8020, 0x80000000u},
    {0x8021, 0x80000000u},
    {0x8030, 0x80000000u},
};

constexpr const char* kFn = "SendTheMessage";

// Logs the element in group 0000 that has no value and returns the status that ends the send. The
// checks that use it run before any byte goes out, so the association stays usable after it.
DK_STATUS missing(uint16_t element) {
    DKlog_Function(kFn, DKLOG_ERROR, "Required attribute (0000,%4.4x) missing", element);
    return DK_REQUIRED_ATTRIBUTE_MISSING;
}

// `text` is used as the format string, so it must hold exactly one %s for the status message.
// Whatever the underlying status was, callers see DK_SYSTEM_ERROR; the detail is only in the log.
DK_STATUS codingFailure(const char* text, DK_STATUS status) {
    DKlog_Function(kFn, DKLOG_ERROR, text, DK_Error_Message(status));
    return DK_SYSTEM_ERROR;
}

// Sets a text attribute, adding it when missing; only when it has no value unless `always`.
DK_STATUS fillString(int msgId, uint32_t tag, const char* value, const char* text, bool always = false) {
    if (!DKI_EnsureAttribute(msgId, tag)) return DK_SYSTEM_ERROR;
    if (!always && DKI_HasValue(msgId, tag)) return DK_NORMAL_COMPLETION;
    DK_STATUS s = DK_Set_Value_From_String(msgId, tag, value);
    // A value rejected for its form (wrong for its VR, or with characters outside the repertoire)
    // does not stop the send; other failures do.
    if (s != DK_NORMAL_COMPLETION && s != DK_INVALID_VALUE_FOR_VR && s != DK_INVALID_CHARS_IN_VALUE)
        return codingFailure(text, s);
    return DK_NORMAL_COMPLETION;
}

// The 16-bit counterpart of fillString. With `always` false a value the application set beforehand
// wins, as for the priority; with it true the value is overwritten, as for the command field and
// data set type. Here every status but normal completion is a failure.
DK_STATUS fillUS(int msgId, uint32_t tag, uint16_t value, const char* text, bool always) {
    if (!DKI_EnsureAttribute(msgId, tag)) return DK_SYSTEM_ERROR;
    if (!always && DKI_HasValue(msgId, tag)) return DK_NORMAL_COMPLETION;
    DK_STATUS s = DK_Set_Value_From_UShortInt(msgId, tag, value);
    return s == DK_NORMAL_COMPLETION ? s : codingFailure(text, s);
}

// A message whose syntax was set explicitly may go only on a context accepted with that very
// syntax; without one, each context is still a candidate and fitOf decides on the pixel data.
bool matches(const DKI_MsgObj* msg, const DKI_UsableContext& entry) {
    return !msg->syntaxSet || msg->syntax == static_cast<int>(entry.syntax);
}

// How the message's pixel data is held: none, native bytes, or fragments of an encapsulated
// syntax (the message's own).
enum class Pixels { None, Native, Encapsulated };

Pixels pixelsOf(DKI_MsgObj* msg) {
    DKI_TagObj* node = DKI_GetTagInfo(msg, kPixelDataTag);
    // State 'M' with no values means the attribute is there but empty, so there is nothing to
    // encode. Any other state counts as holding data even when valueCount is 0.
    if (!node || (node->valueCount == 0 && node->state == 'M')) return Pixels::None;
    if (!DKI_IsEncapsulatedSyntax(msg->syntax)) return Pixels::Native;
    // a set syntax is only a label: native bytes under it are still native
    if (node->state == 'M') {
        // Encapsulated pixel data begins with an item tag (FFFE,E000), which is FE FF 00 E0 in
        // little endian. Empty leading values are stepped over so that the test sees the first
        // real bytes; fewer than four bytes cannot hold a tag and count as native.
        const DKI_ValueObj* v = node->values;
        while (v && v->length == 0) v = v->next;
        static const unsigned char kItem[4] = {0xFE, 0xFF, 0x00, 0xE0};
        if (!v || v->length < 4 || std::memcmp(v->value, kItem, 4) != 0) return Pixels::Native;
    }
    return Pixels::Encapsulated;
}

// Whether a context can carry the message: as it is held, after re-encoding through its own
// codec callbacks, or not at all. The encoder itself moves native data between the native and
// deflated syntaxes; encapsulated fragments go out only under their own syntax.
enum class Fit { Direct, Convert, No };

// A context that fails matches() is out whatever the pixels are. After that only pixel data can
// limit the choice: without any, the rest of the data set can be written in the context's syntax
// as it stands.
Fit fitOf(const DKI_MsgObj* msg, Pixels pixels, const DKI_UsableContext& entry) {
    if (!matches(msg, entry)) return Fit::No;
    const bool entryEncapsulated = DKI_IsEncapsulatedSyntax(static_cast<int>(entry.syntax));
    switch (pixels) {
    case Pixels::None: return Fit::Direct;
    case Pixels::Native:
        if (!entryEncapsulated) return Fit::Direct;
        // Native pixels can enter an encapsulated context only through the message's compressor
        // callback.
        return msg->compressor ? Fit::Convert : Fit::No;
    case Pixels::Encapsulated:
        if (static_cast<int>(entry.syntax) == msg->syntax && !msg->syntaxSet) return Fit::Direct;
        if (msg->syntaxSet && static_cast<int>(entry.syntax) == msg->syntax) return Fit::Direct;
        // From here the fragments are in a syntax other than the context's, so they must be
        // decompressed first. Going to another encapsulated syntax needs both callbacks:
        // decompress, then compress again. Going to a native one needs the decompressor alone.
        if (!msg->decompressor) return Fit::No;
        if (entryEncapsulated && !msg->compressor) return Fit::No;
        return Fit::Convert;
    }
    return Fit::No;
}

// The first entry of the service that carries the message as it is, else the first that can
// after re-encoding (*convert set); nullptr when none can.
const DKI_UsableContext* entryForService(DKI_Association* a, DKI_MsgObj* msg, int serviceNumber,
                                         bool* convert = nullptr) {
    // Worked out once, since it depends on the message and not on the context being tried.
    Pixels pixels = pixelsOf(msg);
    const DKI_UsableContext* converted = nullptr;
    for (int i = 0; i < a->usableCount; ++i) {
        if (a->usable[i].serviceNumber != serviceNumber) continue;
        Fit fit = fitOf(msg, pixels, a->usable[i]);
        if (fit == Fit::Direct) {
            if (convert) *convert = false;
            return &a->usable[i];
        }
        // A context that needs re-encoding is only remembered, and the search goes on. With native
        // pixels, a compressor, and contexts listed as encapsulated then native, the first is kept
        // as Convert but the second is Direct and is returned, so no needless compression takes
        // place.
        if (fit == Fit::Convert && !converted) converted = &a->usable[i];
    }
    if (convert) *convert = converted != nullptr;
    return converted;
}

// Why no context of the service can carry the message (logged), or 1 when the service has none
// that matches at all (the caller's "no context" path).
DK_STATUS cannotCarry(DKI_Association* a, DKI_MsgObj* msg, int serviceNumber) {
    Pixels pixels = pixelsOf(msg);
    bool any = false;
    for (int i = 0; i < a->usableCount && !any; ++i)
        any = a->usable[i].serviceNumber == serviceNumber && matches(msg, a->usable[i]);
    // Without pixel data each matching context is already Fit::Direct, so there is no codec reason
    // to report. Normal completion here means only that this function has nothing to say;
    // chooseContext then goes on to its own "no context" result.
    if (!any || pixels == Pixels::None) return DK_NORMAL_COMPLETION;
    const char* name = msg->serviceName ? msg->serviceName : "";
    if (pixels == Pixels::Native) {
        DKlog_Function(kFn, DKLOG_ERROR,
                       "%s message holds native pixel data but its accepted presentation contexts need an encapsulated "
                       "transfer syntax and no compressor is registered: nothing sent",
                       name);
        return DK_COMPRESSOR_REQUIRED;
    }
    DKlog_Function(kFn, DKLOG_ERROR,
                   "%s message holds pixel data in %s but no accepted presentation context uses that transfer syntax "
                   "and its codec callbacks cannot re-encode it: nothing sent",
                   name, DKI_GetNameForSyntax(msg->syntax));
    // With a decompressor and a compressor both registered fitOf would have answered Convert, so
    // if the decompressor is there the compressor is what is lacking.
    return msg->decompressor ? DK_COMPRESSOR_REQUIRED : DK_DECOMPRESSOR_REQUIRED;
}

void noContextLine(const DKI_MsgObj* msg) {
    const char* name = msg->serviceName ? msg->serviceName : "";
    if (msg->syntaxSet)
        DKlog_Function(kFn, DKLOG_T3, "Unable to find presentation context for %s message with transfer syntax set to %s",
                       name, DKI_GetNameForSyntax(msg->syntax));
    else
        DKlog_Function(kFn, DKLOG_T3, "Unable to find presentation context for %s message with no transfer syntax set",
                       name);
}

// Looks a message ID up in one of the association's lists under its lock. With `remove` false the
// list still owns the record and the caller must not free it; with it true the record leaves the
// list and belongs to the caller.
DKI_MsgIdRecord* findRecord(DKI_Association* a, CObList* list, uint16_t id, bool remove) {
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

// Records are appended at the tail, as DKI_SendTheMessage does for sent requests, so the head is
// the one waiting longest. It stays in the list and is still owned by it. Null when the list is
// empty.
DKI_MsgIdRecord* oldest(DKI_Association* a, CObList* list) {
    ScopedLock hold(a->lock);
    return list->head ? static_cast<DKI_MsgIdRecord*>(list->head->element) : nullptr;
}

// Hands the packer's PDVs to the upper layer; a command PDV is held to share its PDU with the
// first data PDV only when that one can follow it in the same buffer.
struct SendLink {
    DKI_Association* assoc;
    DKI_SendContext* context;
    // Where the held command PDV's buffer begins, headers included; null when nothing is held. Set
    // and cleared only by sendPdvs, and meaningful only within one message.
    unsigned char* heldStart = nullptr;
};

bool sendPdvs(void* association, const DKI_PDVOut* pdv, int hold, const char** errorText) {
    auto* link = static_cast<SendLink*>(association);
    // The packer leaves 12 bytes in front of the value bytes: 6 for the PDU header and 6 for the
    // PDV item header (length, context ID, control byte). The send routine is given the start of
    // that space together with the length of the value bytes alone.
    unsigned char* buffer = pdv->data - 12;
    uint32_t end = static_cast<uint32_t>(pdv->data + pdv->length - link->context->pdu);
    // `end` is the offset just past this PDV in the PDU buffer. With a pduSize of 16384 an `end`
    // of 16370 may still be held, while 16371 gives 16385 and is sent at once.
    if (hold && end + 14 > link->context->pduSize) hold = 0; // no room behind it: send it now
    DK_STATUS s;
    if (hold) {
        // The last argument asks for the PDV to be kept back; its start is remembered so that the
        // next call can send both from one contiguous stretch.
        s = DKI_SendPdv(link->assoc, static_cast<uint8_t>(pdv->contextId), pdv->kind == 1, pdv->last != 0, buffer,
                        pdv->length, true);
        link->heldStart = buffer;
    } else if (link->heldStart && buffer > link->heldStart) {
        // The total runs from the start of the held PDV to the end of this one. If the held PDV
        // starts at offset 0 and this one has 200 value bytes at offset 118, the total is 318. The
        // comparison above makes sure this PDV really lies behind the held one and has not been
        // packed over it.
        uint32_t total = static_cast<uint32_t>(pdv->data + pdv->length - link->heldStart);
        s = DKI_SendPdv(link->assoc, static_cast<uint8_t>(pdv->contextId), pdv->kind == 1, pdv->last != 0, buffer,
                        pdv->length, false, link->heldStart, total);
        link->heldStart = nullptr;
    } else {
        link->heldStart = nullptr;
        s = DKI_SendPdv(link->assoc, static_cast<uint8_t>(pdv->contextId), pdv->kind == 1, pdv->last != 0, buffer,
                        pdv->length);
    }
    // The text is what the packer gets as the reason for stopping; the false result ends the
    // encoding, and DKI_SendTheMessage then looks at the transport to decide whether the
    // association is gone.
    if (s != DK_NORMAL_COMPLETION) *errorText = "association lost";
    return s == DK_NORMAL_COMPLETION;
}

} // namespace

// Returns 0 for a command that is not in the table, which callers take as "cannot be sent".
uint32_t DKI_CommandFlags(uint32_t command) {
    for (const CommandRow& row : kCommands)
        if (row.command == command) return row.flags;
    return 0;
}

uint16_t DKI_NextMessageId() {
    int value = g_messageIdCounter.fetch_add(1);
    if (value > 32000) {
        // wrap to 1; the value after the one handed out is 2
        int expected = value + 1;
        // When 32001 is handed out the counter already stands at 32002; the exchange expects
        // exactly that and stores 2, as this call returns 1 itself. If another thread has moved
        // the counter on meanwhile the exchange does nothing, so a reset never overwrites a newer
        // value. IDs returned therefore stay at or below 32000.
        g_messageIdCounter.compare_exchange_strong(expected, 2);
        return 1;
    }
    return static_cast<uint16_t>(value);
}

// Leaves *value untouched unless the read succeeds, so a caller's initial value, such as the 0 in
// Outgoing::responseStatus, survives an empty or missing attribute. The status is passed on for
// the caller to tell empty, null and absent apart.
DK_STATUS DKI_GetUS(int msgId, uint32_t tag, uint16_t* value) {
    unsigned short v = 0;
    DK_STATUS s = DK_Get_Value_To_UShortInt(msgId, tag, &v);
    if (s == DK_NORMAL_COMPLETION) *value = v;
    return s;
}

bool DKI_EnsureAttribute(int msgId, uint32_t tag) {
    int count = 0;
    // Any answer other than DK_INVALID_TAG means the attribute exists, even if it is empty, so it
    // is not added again and its value is not disturbed.
    if (DK_Get_Value_Count(msgId, tag, &count) != DK_INVALID_TAG) return true;
    DK_STATUS s = DK_Add_Standard_Attribute(msgId, tag);
    if (s == DK_NORMAL_COMPLETION) return true;
    DKlog(DKLOG_ERROR, "Unable to add attribute (%04x,%04x): %s", groupOf(tag), elementOf(tag), DK_Error_Message(s));
    return false;
}

// True only when the first value has at least one byte. An attribute that exists but is empty, or
// whose first value has zero length, counts as having none, so the fill routines will write it and
// the required checks will refuse it.
bool DKI_HasValue(int msgId, uint32_t tag) {
    int count = 0;
    if (DK_Get_Value_Count(msgId, tag, &count) != DK_NORMAL_COMPLETION || count <= 0) return false;
    unsigned long length = 0;
    return DK_Get_Value_Length(msgId, tag, 1, &length) == DK_NORMAL_COMPLETION && length > 0;
}

namespace {

// What a message being sent carries from one step to the next; the record a request keeps is
// freed unless the association took it.
struct Outgoing {
    // `a` and `msg` are borrowed for the length of the call. So is `answered`, which stays in the
    // association's receivedRequests list until the final response has gone out; only `record`
    // belongs to this struct.
    DKI_Association* a;
    int msgId;
    DKI_MsgObj* msg;
    const char* serviceName;
    bool response;
    uint32_t command = 0;
    uint32_t flags = 0;
    bool isRequest = false;
    bool cancel = false;
    DKI_MsgIdRecord* record = nullptr;   // this request's own record
    DKI_MsgIdRecord* answered = nullptr; // the received request a response answers
    uint16_t responseStatus = 0;
    // The usable context whose syntax and SOP class UID are used. contextId is usually its ID, but
    // chooseContext can replace the ID alone when the caller names a carrying service.
    const DKI_UsableContext* entry = nullptr;
    int contextId = -1;
    bool convert = false;
    bool hasData = false;
    // Covers every early return of DKI_SendTheMessage. The successful path sets `record` to null
    // as it hands it to sentRequests, so the list's record is not freed here.
    ~Outgoing() {
        if (record) DKI_releaseBuffer(record);
    }
};

// A buffer the association keeps for its sends: made again only when the size changes. Every
// byte that goes out is written first, so it is not cleared.
unsigned char* keptBuffer(unsigned char*& kept, uint32_t& keptSize, uint32_t size) {
    // The buffer belongs to the association, so callers must not free it, and a pointer from an
    // earlier call is dead once a different size has been asked for. After a failed allocation
    // both pointer and size are cleared, so the next send tries again instead of trusting a stale
    // size.
    if (kept && keptSize == size) return kept;
    DKI_releaseBuffer(kept);
    kept = static_cast<unsigned char*>(DKI_newBufferToFill(size));
    keptSize = kept ? size : 0;
    return kept;
}

// message ID, and the request a response or cancel answers
DK_STATUS setMessageIds(Outgoing& m) {
    DK_STATUS s;
    const int msgId = m.msgId;
    // A cancel has no message ID of its own: it only names the request it cancels. A response gets
    // one only when the configuration asks for it.
    if ((m.isRequest && !m.cancel) || (m.response && Cfg->SEND_MSG_ID_RESPONSE)) {
        if (!DKI_EnsureAttribute(msgId, DK_TAG_MessageID)) return DK_SYSTEM_ERROR;
        uint16_t id = 0;
        s = DKI_GetUS(msgId, DK_TAG_MessageID, &id);
        // An ID already in the message is kept and is not compared with those outstanding; a new
        // one is drawn only when the value is empty or null. An attribute just added by the line
        // above arrives here empty.
        if (s == DK_EMPTY_VALUE || s == DK_NULL_VALUE) {
            id = DKI_NextMessageId();
            if ((s = DK_Set_Value_From_UShortInt(msgId, DK_TAG_MessageID, id)) != DK_NORMAL_COMPLETION)
                return codingFailure("Error Coding message ID field: %s", s);
        } else if (s != DK_NORMAL_COMPLETION) {
            return codingFailure("Error Decoding message ID field: %s", s);
        }
        // A response has no record, even when it is given a message ID.
        if (m.record) m.record->messageId = id;
    }
    if (!m.response && !m.cancel) return DK_NORMAL_COMPLETION;
    // An unreadable status is only a warning and leaves responseStatus at 0, which the later steps
    // treat as success.
    if (m.response && (s = DKI_GetUS(msgId, DK_TAG_Status, &m.responseStatus)) != DK_NORMAL_COMPLETION)
        DKlog_Function(kFn, DKLOG_WARNING, "Error Decoding response status field: %s", DK_Error_Message(s));
    uint16_t answering = 0;
    s = DKI_GetUS(msgId, DK_TAG_MessageIDBeingRespondedTo, &answering);
    if (s == DK_NORMAL_COMPLETION) {
        if (m.response) {
            // An unknown ID is not fatal. `answered` stays null, chooseContext then goes by the
            // message's own service, and no received request is dropped afterwards.
            m.answered = findRecord(m.a, m.a->receivedRequests, answering, false);
            if (!m.answered)
                DKlog_Function(kFn, DKLOG_WARNING, "Invalid Value for (0000,%4.4x): %d.  Unknown prior message ID ",
                               0x0120, answering);
        }
    } else if (s == DK_INVALID_TAG || s == DK_EMPTY_VALUE || s == DK_NULL_VALUE) {
        if (!DKI_EnsureAttribute(msgId, DK_TAG_MessageIDBeingRespondedTo)) return DK_SYSTEM_ERROR;
        // With no ID given, a cancel is aimed at the oldest request sent and a response at the
        // oldest request received. An empty list leaves nothing to refer to, so the send is
        // refused.
        DKI_MsgIdRecord* first = oldest(m.a, m.cancel ? m.a->sentRequests : m.a->receivedRequests);
        if (!first) return missing(0x0120);
        if (m.response) m.answered = first;
        if ((s = DK_Set_Value_From_UShortInt(msgId, DK_TAG_MessageIDBeingRespondedTo, first->messageId)) !=
            DK_NORMAL_COMPLETION)
            return codingFailure("Error Coding response message ID field: %s", s);
    } else {
        return codingFailure("Error Decoding response message ID field: %s", s);
    }
    // A create response must name an instance. It may come from the request being answered or from
    // the message itself; if neither has one, the send stops here, before a context is chosen.
    if ((m.flags & kCreateResponse) && (!m.answered || !m.answered->instanceUid[0]) &&
        !DKI_HasValue(msgId, DK_TAG_AffectedSOPInstanceUID))
        return missing(0x1000);
    return DK_NORMAL_COMPLETION;
}

// window
DK_STATUS checkWindow(const Outgoing& m) {
    DKI_Association* a = m.a;
    if (!m.isRequest || m.cancel || a->maxInvoked == 0 || a->maxInvoked == kNoWindow) return DK_NORMAL_COMPLETION;
    int outstanding;
    {
        ScopedLock hold(a->lock);
        // This request's own record is not in the list yet, so the count covers earlier requests
        // only. With a maximum of 1 the first request sees 0 and goes; a second sees 1 and is
        // refused until the first has left the list.
        outstanding = a->sentRequests->count;
    }
    if (outstanding < a->maxInvoked) return DK_NORMAL_COMPLETION;
    DKlog_Function(kFn, DKLOG_WARNING,
                   "Maximum outstanding request messages already met (%d), cannot send another request at "
                   "this time until responses read",
                   a->maxInvoked);
    return DK_MAX_OPERATIONS_EXCEEDED;
}

// presentation context
DK_STATUS chooseContext(Outgoing& m) {
    DKI_Association* a = m.a;
    DKI_MsgObj* msg = m.msg;
    DK_STATUS s;
    // A response goes back on the context its request came in on, and no other context is tried.
    // If that context is gone, or the message has a different syntax set, `entry` stays null and
    // the result is DK_UNACCEPTABLE_SERVICE.
    if (m.response && m.answered) {
        for (int i = 0; i < a->usableCount && !m.entry; ++i)
            if (a->usable[i].contextId == m.answered->contextId && matches(msg, a->usable[i])) m.entry = &a->usable[i];
        if (m.entry) {
            m.contextId = m.entry->contextId;
            Fit fit = fitOf(msg, pixelsOf(msg), *m.entry);
            if (fit == Fit::No) {
                DKlog_Function(kFn, DKLOG_ERROR, "Response cannot be carried in %s on context %d: nothing sent",
                               DKI_GetNameForSyntax(static_cast<int>(m.entry->syntax)), m.contextId);
                // Native pixels fail only for want of a compressor, so the kind of pixel data
                // tells which callback to name.
                return pixelsOf(msg) == Pixels::Native ? DK_COMPRESSOR_REQUIRED : DK_DECOMPRESSOR_REQUIRED;
            }
            m.convert = fit == Fit::Convert;
        }
    } else {
        // Taken by requests, by cancels and by responses whose request is unknown: the context is
        // sought by the message's own service.
        m.entry = entryForService(a, msg, msg->serviceNumber, &m.convert);
        if (!m.entry && (s = cannotCarry(a, msg, msg->serviceNumber)) != DK_NORMAL_COMPLETION) return s;
        if (m.entry) m.contextId = m.entry->contextId;
        // When the caller names a service, the message travels on that service's context but keeps
        // its own SOP class. Only contextId changes; `entry` still points at the message's own
        // service, so fillCommandGroup writes that class UID. The carrying context must have the
        // same transfer syntax as `entry`, since the data set is encoded for it.
        if (m.entry && m.serviceName) {
            const DKI_UsableContext* carrier = nullptr;
            for (int i = 0; i < a->serviceList->count && !carrier; ++i) {
                const DKI_SOPEntry* sv = a->serviceList->entries[i].service;
                if (sv && std::strcmp(sv->name, m.serviceName) == 0) {
                    for (int k = 0; k < a->usableCount && !carrier; ++k)
                        if (a->usable[k].serviceNumber == sv->number && a->usable[k].syntax == m.entry->syntax)
                            carrier = &a->usable[k];
                }
            }
            if (carrier) m.contextId = carrier->contextId;
            else m.entry = nullptr;
        }
    }
    if (!m.entry) {
        noContextLine(msg);
        return DK_UNACCEPTABLE_SERVICE;
    }
    return DK_NORMAL_COMPLETION;
}

// the command group
DK_STATUS fillCommandGroup(Outgoing& m) {
    const int msgId = m.msgId;
    const uint32_t flags = m.flags;
    const bool response = m.response;
    const DKI_MsgIdRecord* answered = m.answered;
    const DKI_UsableContext* entry = m.entry;
    DK_STATUS s;
    if (!DKI_EnsureAttribute(msgId, DK_TAG_CommandGroupLength)) return DK_SYSTEM_ERROR;
    // The instance UID is copied from the request only if the request had one, and fillString
    // leaves a UID already in the response alone. A create response takes it only with status 0.
    if ((flags & (kCopyInstance | kCreateResponse)) && answered && answered->instanceUid[0] &&
        ((flags & kCopyInstance) || m.responseStatus == 0)) {
        if ((s = fillString(msgId, DK_TAG_AffectedSOPInstanceUID, answered->instanceUid,
                            "Error Coding Affected SOP instance uid: %s")) != DK_NORMAL_COMPLETION)
            return s;
    }
    if (response || ((flags & kSopClass) && Cfg->SEND_SOP_CLASS_UID)) {
        // For a request the class is that of the chosen context. For a response the request's
        // service comes first; failing that, a value already in the message stands, then the
        // context's class. A response with no known request and no class of its own is refused.
        const char* uid = nullptr;
        if (!response) uid = entry->sopClassUid;
        else if (answered && answered->service) uid = answered->service->uid;
        else if (!DKI_HasValue(msgId, DK_TAG_AffectedSOPClassUID)) {
            if (answered) uid = entry->sopClassUid;
            else return missing(0x0002);
        }
        if (uid && (s = fillString(msgId, DK_TAG_AffectedSOPClassUID, uid,
                                   "Error Coding Affected SOP Class field: %s")) != DK_NORMAL_COMPLETION)
            return s;
    }
    if ((flags & kRequestedClass) &&
        (s = fillString(msgId, DK_TAG_RequestedSOPClassUID, entry->sopClassUid,
                        "Error Coding Requested SOP Class field: %s")) != DK_NORMAL_COMPLETION)
        return s;
    if (Cfg->SEND_RECOGNITION_CODE &&
        (s = fillString(msgId, DK_TAG_CommandRecognitionCode, "ACR-NEMA 2.0", "Error Coding recognition field: %s",
                        true)) != DK_NORMAL_COMPLETION)
        return s;
    if ((s = fillUS(msgId, DK_TAG_CommandField, static_cast<uint16_t>(m.command), "Error Coding command field: %s",
                    true)) != DK_NORMAL_COMPLETION)
        return s;
    // The record needs these to match the response to this request; they can be written only now
    // that the context is known. The service is that of `entry`, while contextId is the one the
    // message really travels on.
    if (m.record) {
        m.record->serviceNumber = entry->serviceNumber;
        m.record->service = DKI_GetSOPEntryByNumber(entry->serviceNumber);
        m.record->contextId = static_cast<uint8_t>(m.contextId);
    }
    // Both names must be configured, or neither attribute is written. They swap for a response,
    // because the side that received the request is the one initiating the answer.
    if (Cfg->INITIATOR_NAME && Cfg->RECEIVER_NAME && Cfg->INITIATOR_NAME[0] && Cfg->RECEIVER_NAME[0]) {
        const char* first = response ? Cfg->RECEIVER_NAME : Cfg->INITIATOR_NAME;
        const char* second = response ? Cfg->INITIATOR_NAME : Cfg->RECEIVER_NAME;
        if ((s = fillString(msgId, DK_TAG_Initiator, first, "Error Coding initiator field: %s", true)) !=
                DK_NORMAL_COMPLETION ||
            (s = fillString(msgId, DK_TAG_Receiver, second, "Error Coding receiver field: %s", true)) !=
                DK_NORMAL_COMPLETION)
            return s;
    }
    if ((flags & kMoveDestination) && !DKI_HasValue(msgId, DK_TAG_MoveDestination)) return missing(0x0600);
    if ((flags & kPriority) || ((flags & kEchoPriority) && Cfg->SEND_ECHO_PRIORITY) ||
        (response && Cfg->SEND_RESPONSE_PRIORITY)) {
        // 0 is only the default: a priority the application has set is kept.
        if ((s = fillUS(msgId, DK_TAG_Priority, 0, "Error Coding priority field: %s", false)) != DK_NORMAL_COMPLETION)
            return s;
    }
    {
        ScopedLock hold(m.msg->lock);
        // A data set exists as soon as one attribute outside group 0000 has a value or is in a
        // state other than 'M'. Attributes that are merely present and empty do not count, so a
        // message with nothing else goes out as a command alone.
        for (POSITION at = m.msg->attributes->head; at && !m.hasData; at = at->next) {
            DKI_TagObj* node = tagOf(at);
            if (groupOf(node->tag) != 0 && (node->valueCount > 0 || node->state != 'M')) m.hasData = true;
        }
    }
    // 0x0101 tells the peer that no data set follows. It must agree with hasData, which also
    // decides whether DKI_SendTheMessage streams one; otherwise the peer would wait for a data set
    // that never comes or meet one it was told not to expect.
    if ((s = fillUS(msgId, DK_TAG_CommandDataSetType, m.hasData ? 0x0000 : 0x0101,
                    "Error Coding dataset type field: %s", true)) != DK_NORMAL_COMPLETION)
        return s;
    // These identify the object or action meant and have no default, so only the application can
    // give them.
    if ((flags & kInstance) && Cfg->SEND_SOP_INSTANCE_UID && !DKI_HasValue(msgId, DK_TAG_AffectedSOPInstanceUID))
        return missing(0x1000);
    if ((flags & kRequestedClass) && !DKI_HasValue(msgId, DK_TAG_RequestedSOPInstanceUID)) return missing(0x1001);
    if ((flags & kEventType) && !DKI_HasValue(msgId, DK_TAG_EventTypeID)) return missing(0x1002);
    if ((flags & kActionType) && !DKI_HasValue(msgId, DK_TAG_ActionTypeID)) return missing(0x1008);
    return DK_NORMAL_COMPLETION;
}

// the data set in the context's syntax: re-encoded through the message's own codec callbacks
// when it is not held so, before any byte goes out; *converted names the copy the caller frees
DK_STATUS dataSetToSend(const Outgoing& m, int* converted, DKI_MsgObj** dataSet) {
    DKI_MsgObj* msg = m.msg;
    *dataSet = msg;
    // A command without a data set has nothing to re-encode, even if the context was picked as
    // Convert. In both cases the message itself is streamed.
    if (!m.convert || !m.hasData) return DK_NORMAL_COMPLETION;
    // the codec callbacks read the held syntax from the message: name it for them
    const bool wasSet = msg->syntaxSet;
    msg->syntaxSet = true;
    DK_STATUS s = DK_Duplicate_Message(m.msgId, converted, m.entry->syntax, msg->compressor, msg->decompressor);
    // Put back before the result is looked at, so that a failed conversion leaves the message's
    // setting as it was too.
    msg->syntaxSet = wasSet;
    // The copy is used for the data set only; the command group is always streamed from the
    // original. If the duplicate was made but something then failed, its ID is already in
    // *converted and the caller's guard frees it.
    if (s != DK_NORMAL_COMPLETION || !(*dataSet = DKI_msgObjPtr(*converted))) {
        DKlog_Function(kFn, DKLOG_ERROR, "Unable to re-encode the %s message from %s to %s: %s; nothing sent",
                       msg->serviceName ? msg->serviceName : "", DKI_GetNameForSyntax(msg->syntax),
                       DKI_GetNameForSyntax(static_cast<int>(m.entry->syntax)), DK_Error_Message(s));
        return s == DK_NORMAL_COMPLETION ? DK_SYSTEM_ERROR : s;
    }
    return DK_NORMAL_COMPLETION;
}

// the PDU buffer: the peer's maximum length bounds the variable field (PS3.8 D.1); a PDV needs
// its 6 item bytes and two value bytes, so a smaller maximum cannot carry anything
DK_STATUS allocatePdu(const Outgoing& m, unsigned char** pdu, uint32_t* pduSize) {
    const uint32_t own = static_cast<uint32_t>(Cfg->PDU_MAXIMUM_LENGTH);
    // 0 means the peer stated no maximum, or that there is no handle to ask; our own configured
    // size then applies alone.
    const uint32_t peer = m.a->handle ? m.a->handle->peerMaxLength : 0;
    if (peer != 0 && peer < kSmallestPeerMaximum) {
        DKlog_Function(kFn, DKLOG_ERROR, "Peer's maximum PDU length %lu cannot carry a PDV: nothing sent",
                       static_cast<unsigned long>(peer));
        return DK_CANNOT_COMPLY;
    }
    *pduSize = (peer == 0 || peer + 6 >= own) ? own : peer + 6;
    *pdu = keptBuffer(m.a->sendPdu, m.a->sendPduSize, *pduSize);
    if (!*pdu) {
        // The peer's figure leaves out the 6-byte PDU header, so 6 is added to get the buffer
        // size, and our own limit caps it. With an own size of 28672, a peer maximum of 16384
        // gives 16390, while 65536 gives 28672.
        DKlog_Function(kFn, DKLOG_WARNING, "Unable to allocate PDU buffer of size: %ld", static_cast<long>(*pduSize));
        return DK_SYSTEM_ERROR;
    }
    return DK_NORMAL_COMPLETION;
}

// the length to end field, when configured and both groups' lengths are known
DK_STATUS setLengthToEnd(const Outgoing& m, DKI_MsgObj* dataSet, int syntax) {
    if (!Cfg->SEND_LENGTH_TO_END) return DK_NORMAL_COMPLETION;
    uint32_t commandLength = 0, dataLength = 0;
    DKI_StreamLength(m.a->app, m.msg, 0x00000000, 0x0000FFFF, &commandLength, IMPLICIT_LITTLE_ENDIAN, kOutputNetwork,
                     false);
    DKI_StreamLength(m.a->app, dataSet, 0x00010000, 0xFFFFFFFF, &dataLength, syntax, kOutputNetwork, false);
    // If either length cannot be known beforehand the field is simply left out; this is not an
    // error.
    if (commandLength == kUndefinedLength || dataLength == kUndefinedLength) return DK_NORMAL_COMPLETION;
    if (!DKI_EnsureAttribute(m.msgId, DK_TAG_CommandLengthToEnd)) return DK_SYSTEM_ERROR;
    DK_STATUS s = DK_Set_Value_From_UInt(m.msgId, DK_TAG_CommandLengthToEnd, commandLength + dataLength);
    if (s != DK_NORMAL_COMPLETION) return codingFailure("Error Coding length to end field: %s", s);
    return DK_NORMAL_COMPLETION;
}

} // namespace

// The generic send. All checks, attribute filling, conversion and buffer set-up come before the
// first byte, so a failure up to there leaves the peer unaware of the message. The caller must
// hold the claim on the association. `serviceName` is null unless a carrying service is named, and
// `response` must agree with the command.
DK_STATUS DKI_SendTheMessage(DKI_Association* a, int msgId, const char* serviceName, bool response) {
    if (a->pending) return DK_CALL_INVALID_NOW;
    if (a->params) {
        DKI_freeAssocParams(a->params);
        a->params = nullptr;
    }
    DKI_MsgObj* msg = DKI_msgObjPtr(msgId);
    if (!msg || msg->kind != DKI_KIND_MESSAGE) return DK_INVALID_MESSAGE_ID;
    Outgoing m{a, msgId, msg, serviceName, response};
    m.command = msg->command;
    m.flags = DKI_CommandFlags(m.command);
    m.isRequest = m.flags & kIsRequest;
    m.cancel = m.flags & kCancel;
    // Zero flags mean the command is not in kCommands. The second test catches a request passed to
    // the response call and the reverse, as exactly one of the two must be true.
    if (!m.flags || m.isRequest == response) {
        DKlog_Function(kFn, DKLOG_ERROR, "Invalid Command type in Message!!");
        return DK_SYSTEM_ERROR;
    }
    // Made before anything is sent, so running out of memory cannot leave a request on the wire
    // that the association does not know about. A cancel awaits no answer of its own and gets no
    // record.
    if (m.isRequest && !m.cancel) {
        m.record = static_cast<DKI_MsgIdRecord*>(DKI_newBuffer(sizeof(DKI_MsgIdRecord)));
        if (!m.record) return DK_SYSTEM_ERROR;
        std::memset(m.record, 0, sizeof *m.record);
    }
    DK_STATUS s;
    // The order matters: the IDs settle which request is answered, the window is tested before the
    // costlier work, the context depends on the request answered, and the command group is filled
    // from the context. The first failure ends the chain and its status is returned as it is.
    if ((s = setMessageIds(m)) != DK_NORMAL_COMPLETION || (s = checkWindow(m)) != DK_NORMAL_COMPLETION ||
        (s = chooseContext(m)) != DK_NORMAL_COMPLETION || (s = fillCommandGroup(m)) != DK_NORMAL_COMPLETION)
        return s;
    DKI_MsgObj* dataSet = msg;
    int converted = -1;
    // Frees the re-encoded copy on every way out, including after streaming has failed. The ID
    // stays -1 when no copy was made.
    struct DropCopy {
        int* id;
        ~DropCopy() {
            if (*id >= 0) DK_Free_Message(id);
        }
    } dropCopy{&converted};
    if ((s = dataSetToSend(m, &converted, &dataSet)) != DK_NORMAL_COMPLETION) return s;
    unsigned char* pdu = nullptr;
    uint32_t pduSize = 0;
    if ((s = allocatePdu(m, &pdu, &pduSize)) != DK_NORMAL_COMPLETION) return s;
    const int syntax = static_cast<int>(m.entry->syntax);
    if ((s = setLengthToEnd(m, dataSet, syntax)) != DK_NORMAL_COMPLETION) return s;
    if (a->app) DKI_AttachAppCallbacks(a->app, msgId);
    DKI_SendContext context{};
    SendLink link{a, &context};
    context.association = &link;
    context.contextId = m.contextId;
    // Tells the packer whether a data set is to follow the command.
    context.noDataSet = !m.hasData;
    context.sendPDVs = sendPdvs;
    context.pdu = pdu;
    context.pduSize = pduSize;
    // the encoder's work buffer is never larger than the PDU (see DKI_EncodeToNetwork)
    context.work = keptBuffer(a->sendWork, a->sendWorkSize, pduSize > 4096 ? pduSize : 4096);
    // The size is read back from the association, since the kept buffer was made to it; without a
    // buffer the size is given as 0.
    context.workSize = context.work ? a->sendWorkSize : 0;
    // Called once for the whole message. Starting again for the data set would lose the position
    // behind a held command PDV.
    DKI_StartSendContext(&context, 0);
    // The command group goes in implicit little endian whatever syntax the context has; only the
    // data set, from group 0001 up, uses the negotiated one.
    s = DKI_EncodeToNetwork(msg, 0x00000000, 0x0000FFFF, IMPLICIT_LITTLE_ENDIAN, a->app, &context);
    if (s == DK_NORMAL_COMPLETION) {
        DKlog_Command_Group_Elements(msgId, 0, m.contextId);
        if (m.hasData) {
            context.pdvKind = 1; // keeps the packer's position: the command PDV may be held before it
            s = DKI_EncodeToNetwork(dataSet, 0x00010000, 0xFFFFFFFF, syntax, a->app, &context);
            if (s == DK_NORMAL_COMPLETION) DKlog_Message(msgId, 0, m.contextId);
        }
    }
    if (s != DK_NORMAL_COMPLETION) {
        // With the transport gone the association cannot be used again, so it is freed here and
        // DK_ASSOCIATION_ABORTED tells the caller not to touch `a`. If the transport is still up
        // the association is kept. Either way the request does not reach sentRequests, so it takes
        // no place in the window.
        if (!a->handle || !a->handle->transport) {
            DKI_FreeAssociation(a);
            return DK_ASSOCIATION_ABORTED;
        }
        return DK_SYSTEM_ERROR;
    }
    ScopedLock hold(a->lock);
    // Ownership passes to the list; the exchange leaves null behind so that the Outgoing
    // destructor does not free the same record.
    if (m.record) CObList_AddTail(a->sentRequests, std::exchange(m.record, nullptr));
    // A pending status means more responses to the same request will come, so its record must stay
    // for them to be matched to. Only a final response removes and frees it; after this `answered`
    // must not be used.
    if (response && m.answered && !DKI_IsPendingStatus(m.command, m.responseStatus)) {
        POSITION at = CObList_Find(a->receivedRequests, m.answered, nullptr);
        if (at) CObList_RemoveAt(a->receivedRequests, at);
        DKI_releaseBuffer(m.answered);
    }
    return DK_NORMAL_COMPLETION;
}

// Writes the status over any already in the message. This must come before DKI_SendTheMessage,
// which reads it back from the message to decide on copying the instance UID and on whether the
// request is finished.
DK_STATUS DKI_SendResponse(DKI_Association* a, int msgId, uint16_t status) {
    if (!DKI_msgObjPtr(msgId)) return DK_INVALID_MESSAGE_ID;
    if (!DKI_EnsureAttribute(msgId, DK_TAG_Status)) return DK_SYSTEM_ERROR;
    DK_STATUS s = DK_Set_Value_From_UShortInt(msgId, DK_TAG_Status, status);
    if (s != DK_NORMAL_COMPLETION) {
        DKlog_Function("DK_Send_Response_Message", DKLOG_ERROR, "Error Coding status code field: %s", DK_Error_Message(s));
        return DK_SYSTEM_ERROR;
    }
    return DKI_SendTheMessage(a, msgId, nullptr, true);
}

} // namespace dicora

using namespace dicora;

namespace {

// Runs `body` with the association claimed, then ends the claim. On a failed claim `body` is not
// run and the status set by the claim is returned.
DK_STATUS sendCall(int assocId, const char* function, const std::function<DK_STATUS(DKI_Association*)>& body) {
    DK_STATUS status;
    DKI_Association* a = DKI_ClaimAssociation(assocId, function, &status);
    if (!a) return status;
    status = body(a);
    // DKI_SendTheMessage and sendStoreResponse free the association when its transport is lost.
    // Looking the ID up again tells that case from an abort that left the association in place,
    // where the claim must still be ended.
    if (status == DK_ASSOCIATION_ABORTED && !DKI_FindAssociation(assocId)) return status;
    return DKI_EndClaim(assocId, status);
}

} // namespace

namespace {

constexpr uint16_t kStoreResponse = 0x8001;
constexpr int kTraceCommandIndex = 9;  // T7: each command group's elements (DimseTrace.cpp)

// A UID the generic path sends as it is given: digits and dots, 1 to 64 of them.
bool plainUid(const char* uid) {
    std::size_t n = 0;
    for (; uid[n]; ++n)
        if (n == 64 || !((uid[n] >= '0' && uid[n] <= '9') || uid[n] == '.')) return false;
    return n > 0;
}

bool given(const char* uid) { return uid && uid[0]; }

// Implicit little endian, as the command group always goes.
unsigned char* putHead(unsigned char* at, uint32_t tag, uint32_t length) {
    const uint32_t words[2] = {(tag & 0xFFFFu) << 16 | tag >> 16, length};
    for (uint32_t word : words)
        for (int i = 0; i < 4; ++i) *at++ = static_cast<unsigned char>(word >> (8 * i));
    return at;
}
// Ten bytes in all: the header with length 2, then the value low byte first.
unsigned char* putUS(unsigned char* at, uint32_t tag, uint16_t value) {
    at = putHead(at, tag, 2);
    *at++ = static_cast<unsigned char>(value);
    *at++ = static_cast<unsigned char>(value >> 8);
    return at;
}
// UI values are padded to an even length with a zero byte.
unsigned char* putUI(unsigned char* at, uint32_t tag, const char* uid) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(uid));
    // The length in the header includes the padding: 25 characters give 26 and 26 stay 26.
    at = putHead(at, tag, (n + 1) & ~1u);
    std::memcpy(at, uid, n);
    at += n;
    if (n & 1) *at++ = 0;
    return at;
}

// The direct encoding of a C-STORE response on the claimed association; *taken false (and
// nothing done) when the generic path is to send it.
DK_STATUS sendStoreResponse(DKI_Association* a, uint16_t status, const char* classUid, const char* instanceUid,
                            bool* taken) {
    *taken = false;
    // From here to where *taken is set, normal completion means only "not handled here". These
    // tests must stay ahead of any change to the association's state, because the generic path
    // then starts from the beginning.
    if (a->pending || !a->handle) return DK_NORMAL_COMPLETION;
    // what adds elements or reads the message the generic way
    if (Cfg->SEND_MSG_ID_RESPONSE || Cfg->SEND_RESPONSE_PRIORITY || Cfg->SEND_RECOGNITION_CODE ||
        Cfg->SEND_LENGTH_TO_END || (Cfg->INITIATOR_NAME && Cfg->RECEIVER_NAME && Cfg->INITIATOR_NAME[0] &&
                                    Cfg->RECEIVER_NAME[0]))
        return DK_NORMAL_COMPLETION;
    // The command group trace works from a message object, which this path does not build, so the
    // direct way is used only with that trace switched off.
    if (!(Cfg->logDestination[kTraceCommandIndex] & DK_LOG_DEST_OFF)) return DK_NORMAL_COMPLETION;
    // The generic path attaches the application's callbacks to the message; if any are bound, it
    // has to be the one to send.
    if (a->app && std::atomic_ref<uint32_t>(a->app->bound).load(std::memory_order_acquire) != 0)
        return DK_NORMAL_COMPLETION;
    // The oldest request received is answered, the same choice setMessageIds makes when a response
    // names no message ID. Without a known service there is no class UID to fall back on.
    DKI_MsgIdRecord* answered = a->receivedRequests ? oldest(a, a->receivedRequests) : nullptr;
    if (!answered || !answered->service) return DK_NORMAL_COMPLETION;
    const DKI_UsableContext* entry = DKI_FindUsableContext(a, answered->contextId);
    if (!entry) return DK_NORMAL_COMPLETION;
    // The caller's UIDs come first, then those of the request. The instance may end up empty, in
    // which case the element is left out below; the class may not.
    const char* cls = given(classUid) ? classUid : answered->service->uid;
    const char* instance = given(instanceUid) ? instanceUid : answered->instanceUid;
    if (!cls || !plainUid(cls) || (instance[0] && !plainUid(instance))) return DK_NORMAL_COMPLETION;
    const uint32_t own = static_cast<uint32_t>(Cfg->PDU_MAXIMUM_LENGTH);
    const uint32_t peer = a->handle->peerMaxLength;
    if (peer != 0 && peer < kSmallestPeerMaximum) return DK_NORMAL_COMPLETION;
    const uint32_t pduSize = (peer == 0 || peer + 6 >= own) ? own : peer + 6;
    // group length, class, command, answered ID, data set type, status, instance: all in one PDV
    constexpr uint32_t kMost = 12 + 12 + 8 + 64 + 4 * 10 + 8 + 64;
    if (pduSize < kMost) return DK_NORMAL_COMPLETION;
    unsigned char* pdu = keptBuffer(a->sendPdu, a->sendPduSize, pduSize);
    if (!pdu) return DK_NORMAL_COMPLETION;
    *taken = true;
    if (a->params) {
        DKI_freeAssocParams(a->params);
        a->params = nullptr;
    }
    // The first 12 bytes are left for the PDU and PDV headers. The group length element is skipped
    // for now, since its value is known only once the others are written.
    unsigned char* const start = pdu + 12;
    unsigned char* at = start + 12;  // after the group length
    // Elements must go out in ascending tag order, so a new one has to be placed by its number.
    at = putUI(at, DK_TAG_AffectedSOPClassUID, cls);
    at = putUS(at, DK_TAG_CommandField, kStoreResponse);
    at = putUS(at, DK_TAG_MessageIDBeingRespondedTo, answered->messageId);
    at = putUS(at, DK_TAG_CommandDataSetType, 0x0101);
    at = putUS(at, DK_TAG_Status, status);
    if (instance[0]) at = putUI(at, DK_TAG_AffectedSOPInstanceUID, instance);
    putHead(start, DK_TAG_CommandGroupLength, 4);
    // The group length counts what follows its own 12-byte element. A 25-character class UID takes
    // 8 + 26 bytes and the four US elements 40, so without an instance the value is 74, stored as
    // 4A 00 00 00.
    const uint32_t groupLength = static_cast<uint32_t>(at - start - 12);
    for (int i = 0; i < 4; ++i) start[8 + i] = static_cast<unsigned char>(groupLength >> (8 * i));
    // `false` marks a command PDV and `true` the last fragment: the whole command fits in one, and
    // no data set follows.
    DK_STATUS s = DKI_SendPdv(a, static_cast<uint8_t>(entry->contextId), false, true, pdu,
                              static_cast<uint32_t>(at - start));
    if (s != DK_NORMAL_COMPLETION) {
        // The same ending as in DKI_SendTheMessage: the association is freed only if its transport
        // is gone, and sendCall relies on that status to leave it alone.
        if (!a->handle || !a->handle->transport) {
            DKI_FreeAssociation(a);
            return DK_ASSOCIATION_ABORTED;
        }
        return DK_SYSTEM_ERROR;
    }
    // The request is answered for good, so its record leaves the list and is freed; `answered`
    // must not be used after this.
    if (!DKI_IsPendingStatus(kStoreResponse, status)) {
        ScopedLock hold(a->lock);
        POSITION found = CObList_Find(a->receivedRequests, answered, nullptr);
        if (found) CObList_RemoveAt(a->receivedRequests, found);
        DKI_releaseBuffer(answered);
    }
    return DK_NORMAL_COMPLETION;
}

} // namespace

// Tries the direct encoding first and, when that declines, builds an ordinary message and sends it
// the generic way. `serviceName` matters only to the second way.
DK_STATUS dicora::DKI_Send_Store_Response(int associationID, const char* serviceName, uint16_t status,
                                          const char* sopClassUID, const char* sopInstanceUID) {
    return DKI_StartedBoundary("DK_Send_Response_Message", [&]() -> DK_STATUS {
        bool taken = false;
        DK_STATUS s = sendCall(associationID, "DK_Send_Response_Message", [&](DKI_Association* a) {
            return sendStoreResponse(a, status, sopClassUID, sopInstanceUID, &taken);
        });
        // A normal status with `taken` still false is the one case that goes on. A failed claim
        // also leaves `taken` false but must be returned. The claim has been ended by now, which
        // lets DK_Send_Response_Message make its own.
        if (taken || s != DK_NORMAL_COMPLETION) return s;
        int message = -1;
        if ((s = DK_Open_Empty_Message(&message)) != DK_NORMAL_COMPLETION) return s;
        s = DK_Set_Service_Command(message, serviceName ? serviceName : "", kStoreResponse);
        // UIDs not given are left out here; fillCommandGroup supplies them from the request being
        // answered.
        if (s == DK_NORMAL_COMPLETION && given(sopClassUID))
            s = DK_Set_Value_From_String(message, DK_TAG_AffectedSOPClassUID, sopClassUID);
        if (s == DK_NORMAL_COMPLETION && given(sopInstanceUID))
            s = DK_Set_Value_From_String(message, DK_TAG_AffectedSOPInstanceUID, sopInstanceUID);
        if (s == DK_NORMAL_COMPLETION) s = DK_Send_Response_Message(associationID, status, message);
        // Reached whether or not the steps above worked, so the message is always freed, and the
        // status returned is that of the send.
        DK_Free_Message(&message);
        return s;
    });
}

extern "C" DK_STATUS DK_Send_Request_Message(int associationID, int messageID) {
    return DKI_StartedBoundary("DK_Send_Request_Message", [&]() -> DK_STATUS {
        return sendCall(associationID, "DKI_Send_Request_Message",
                        [&](DKI_Association* a) { return DKI_SendTheMessage(a, messageID, nullptr, false); });
    });
}

extern "C" DK_STATUS DK_Send_Request_Message_For_Service(int associationID, int messageID, const char* serviceName) {
    return DKI_StartedBoundary("DK_Send_Request_Message_For_Service", [&]() -> DK_STATUS {
        // Refused here because further down a null name means "use the message's own context",
        // which would silently turn this into the plain request call.
        if (!serviceName) return DK_NULL_POINTER_PARM;
        return sendCall(associationID, "DKI_Send_Request_Message",
                        [&](DKI_Association* a) { return DKI_SendTheMessage(a, messageID, serviceName, false); });
    });
}

extern "C" DK_STATUS DK_Send_Response_Message(int associationID, unsigned short status, int messageID) {
    return DKI_StartedBoundary("DK_Send_Response_Message", [&]() -> DK_STATUS {
        return sendCall(associationID, "DK_Send_Response_Message",
                        [&](DKI_Association* a) { return DKI_SendResponse(a, messageID, status); });
    });
}

// Where the syntax is kept depends on the kind of object. A file holds it as the TransferSyntaxUID
// attribute; a message, or an item with pixel data, holds it in the object itself, where it then
// limits the contexts that matches() accepts.
extern "C" DK_STATUS DK_Set_Message_Transfer_Syntax(int messageID, TRANSFER_SYNTAX syntax) {
    return DKI_StartedBoundary("DK_Set_Message_Transfer_Syntax", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(messageID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        if (msg->kind == DKI_KIND_FILE) {
            // A syntax with no UID is refused before the attribute is added, so the file is left
            // unchanged.
            const char* uid = DKI_GetPtrForSyntax(syntax);
            if (!uid || !*uid) return DK_INVALID_TRANSFER_SYNTAX;
            DK_STATUS s =
                DKI_EnsureAttribute(messageID, DK_TAG_TransferSyntaxUID) ? DK_NORMAL_COMPLETION : DK_SYSTEM_ERROR;
            return s == DK_NORMAL_COMPLETION ? DK_Set_Value_From_String(messageID, DK_TAG_TransferSyntaxUID, uid) : s;
        }
        if (msg->kind == DKI_KIND_MESSAGE || (msg->kind == DKI_KIND_ITEM && DKI_GetTagInfo(msg, kPixelDataTag))) {
            ScopedLock hold(msg->lock);
            return DKI_SetObjectSyntax(msg, syntax);
        }
        return DK_INVALID_MESSAGE_ID;
    });
}

// For a file the syntax is read from its TransferSyntaxUID attribute, and an empty or missing
// value gives the status of that read. For a message or an item with pixel data it is the one held
// in the object.
extern "C" DK_STATUS DK_Get_Message_Transfer_Syntax(int messageID, TRANSFER_SYNTAX* syntax) {
    return DKI_StartedBoundary("DK_Get_Message_Transfer_Syntax", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(messageID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        if (!syntax) return DK_NULL_POINTER_PARM;
        if (msg->kind == DKI_KIND_FILE) {
            // Room for the 64 characters a UID may have, with the terminator and one byte to
            // spare.
            char uid[66] = {};
            DK_STATUS s = DK_Get_Value_To_String(messageID, DK_TAG_TransferSyntaxUID, sizeof uid, uid);
            if (s != DK_NORMAL_COMPLETION) return s;
            return DKI_GetSyntaxEnumFromUID(uid, syntax);
        }
        if (msg->kind == DKI_KIND_MESSAGE || (msg->kind == DKI_KIND_ITEM && DKI_GetTagInfo(msg, kPixelDataTag))) {
            // The field can hold a syntax that was not set explicitly, or was reset; it is
            // reported only while the flag is on.
            if (!msg->syntaxSet) return DK_CALL_INVALID_NOW;
            *syntax = static_cast<TRANSFER_SYNTAX>(msg->syntax);
            return DK_NORMAL_COMPLETION;
        }
        return DK_INVALID_MESSAGE_ID;
    });
}

extern "C" DK_STATUS DK_Reset_Message_Transfer_Syntax(int messageID) {
    return DKI_StartedBoundary("DK_Reset_Message_Transfer_Syntax", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(messageID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        if (msg->kind == DKI_KIND_FILE) {
            char uid[66] = {};
            DK_STATUS s = DK_Get_Value_To_String(messageID, DK_TAG_TransferSyntaxUID, sizeof uid, uid);
            if (s != DK_NORMAL_COMPLETION) return s;
            // A file's attribute is only read and checked here, not changed; the result says
            // whether it holds a known syntax.
            TRANSFER_SYNTAX t{};
            return DKI_GetSyntaxEnumFromUID(uid, &t);
        }
        if (msg->kind == DKI_KIND_MESSAGE || (msg->kind == DKI_KIND_ITEM && DKI_GetTagInfo(msg, kPixelDataTag))) {
            // Only the flag is cleared. The syntax value stays, because pixelsOf still needs it to
            // tell how the pixel data is held; from now on matches() accepts contexts of any
            // syntax.
            msg->syntaxSet = false;
            return DK_NORMAL_COMPLETION;
        }
        return DK_INVALID_MESSAGE_ID;
    });
}
