// ID tables: integer handles mapped back to the records they name.
#pragma once

#include "List.h"
#include "Memory.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr int kIdBuckets = 4096;

struct DKI_HashObj {
    DKI_HashObj* next;
    int32_t id;
    void* object;
};

struct DKI_IdTable {
    DKI_HashObj* buckets[kIdBuckets];
};

// The two words by which only one thread at a time uses an association's connection. The
// association layer keeps them in its own record and points the session at them.
struct DKI_NetClaim {
    int32_t busy;
    int32_t abortRequest;
};

struct DKI_AppObj {
    int32_t id;
    char title[20];
    DKI_SyncObject* callbackListLock;
    DKI_SyncObject* associationListLock;
    DKI_SyncObject* extInfoListLock;
    CObList* callbacks;    // created on first use
    CObList* associations; // created on first use
    CObList* extInfo;      // created on first use
    void* ext;             // room for the association layer
    // 1 once a callback was bound (never back to 0): reads and opens skip the list's lock while
    // none ever was. Set under callbackListLock; read without it, as an atomic word.
    uint32_t bound;
};

struct DKI_SesObj {
    int32_t id;
    DKI_NetClaim* claim; // null until the upper-layer association exists
    void* assoc;         // the association layer's record
};

// One value of an attribute: a buffer holding this head and then the value bytes.
struct DKI_ValueObj {
    uint32_t length;
    unsigned char* value; // null for length 0
    DKI_ValueObj* next;
};

// The kinds of object that share the message ID space.
enum DKI_ObjKind : int32_t {
    DKI_KIND_MESSAGE = 0,
    DKI_KIND_ITEM = 1,
    DKI_KIND_DICOMDIR = 2,
    DKI_KIND_FILE = 3,
    DKI_KIND_SR = 4,
};

struct DK_Attr_Requirement;

// Where a reader of an attribute stands: value number (0 never positioned) and pieces.
struct DKI_ValueCursor {
    int32_t number;
    DKI_ValueObj* current;
    DKI_ValueObj* previous;
};

// One attribute node of a message object, kept in ascending tag order. SQ values hold the
// item's ID in four bytes; the attribute's length counts one per item.
struct DKI_TagObj {
    uint32_t tag;
    int32_t vr;
    int32_t valueCount;
    uint32_t valueLength; // all bits set: undefined
    DKI_ValueObj* values;
    DKI_ValueObj* lastValue;
    void* ext; // room for later layers
    DKI_ValueCursor cursor;
    uint16_t vmLow;
    uint16_t vmHigh; // 255: no upper bound
    char state;      // 'M' memory, 'F' temporary file, 'C' value callback
    char foreignVR[2]; // a UN value's VR as read, when the toolkit has no code for it (OD, UC, ...)
    char inCell;       // 1: made in a pooled DKI_AttributeCell, whose value slot it may use; 2: the
                       // same in one of its object's cell blocks
    DK_Attr_Requirement* requirement;
};

// Room for one short value inside an attribute's pooled element, laid out as a buffer (mark and
// length, then the value's head and bytes): most values of a header fit, and then an element read
// takes one allocation and one release instead of two each.
constexpr uint32_t kSlotBytes = 40;
struct DKI_ValueSlot {
    uint32_t mark; // kSlotFree or kSlotInUse
    uint32_t length;
    DKI_ValueObj head;
    unsigned char bytes[kSlotBytes];
};

// An attribute, the list node that links it into its object, and its value slot, in one pooled
// element. The node moves with the attribute between the object's list and its reuse list.
struct DKI_AttributeCell {
    DKI_TagObj attribute; // first: the attribute's address is the cell's
    CNode link;
    DKI_ValueSlot slot;
};

struct DKI_FileRecord;
struct DKI_EncapContext;
struct DKI_CellBlock;
struct DKI_ValueBlock;
typedef DK_CompressionCallback DKI_CompressionFn;

// Where a message read from the network up to a stop tag goes on: the undelivered bytes of the
// current PDV start at the header of the first element not read.
struct DKI_ReadPosition {
    uint32_t stopTag = 0; // the first element not read
    std::vector<unsigned char> pending;
    // or, when the stopped run left them in one received PDV, those bytes where they lie (pending
    // then empty): the PDV stays as long as the position, until the next PDU is read
    const unsigned char* pendingAt = nullptr;
    uint32_t pendingLength = 0;
    int last = 0; // the current PDV's last-fragment flag
    int contextId = 0;
    int nextPdv = 0; // first PDV of the current PDU not yet handed to the decoder
    struct Creator {
        uint16_t group;
        uint8_t streamBlock;
        uint8_t messageBlock;
    };
    std::vector<Creator> creators; // private creators met in the stream so far
    bool stopped = false;          // set by each read: it ended at the stop tag
    bool complete = false;         // the data set ended before the stop tag: nothing is left to read
    // deflated syntax: the stopped run's inflater, with the compressed bytes it has not read yet;
    // pending then holds inflated bytes
    std::unique_ptr<void, void (*)(void*)> inflater{nullptr, nullptr};
    uint64_t compressedBytes = 0;
};

struct DKI_MsgObj {
    int32_t id;
    DKI_ObjKind kind;
    CObList* attributes; // of DKI_TagObj*, ascending tag order
    DKI_SyncObject* lock;
    void* ext; // room for later layers (validation, DICOMDIR)
    int32_t refCount;      // items: sequence values referring to this item
    char* serviceName;     // owned; item-type name of an item
    int32_t serviceNumber; // -1 unknown
    uint32_t command;      // 0xFFFF unset
    char largeStore;       // 'M' or 'F'
    int32_t largeThreshold;
    int32_t charset;       // character-set class of (0008,0005)
    CObList* tempFiles;    // DKI_TempFileRec*
    CObList* callbacks;    // DK_Callback_Binding*
    CObList* reuse;        // deleted defined nodes, ascending
    CNode* searchCursor;
    CNode* iterCursor;
    CObList* valErrors;
    CNode* valErrPosition;
    bool modified;
    bool fullyDefined;
    bool syntaxSet;
    int32_t syntax; // TRANSFER_SYNTAX
    void* dicomdir;  // kind DICOMDIR: the directory layer's data
    DKI_FileRecord* file;
    DKI_CompressionFn compressor;
    DKI_CompressionFn decompressor;
    CObList* pendingEncapItems; // IDs (as pointers) of items with encapsulated pixel data
    DKI_EncapContext* encap;
    uint32_t frameDelivered; // bytes handed out in the current frame
    bool newFrame;
    bool fragmentFlags[3];
    unsigned char* held; // still-encoded bytes beyond the decoded part
    uint32_t heldLength;
    int32_t heldSyntax;
    uint32_t lastDecodedTag; // all bits set once nothing is held
    int32_t networkErrorTag;
    DKI_ReadPosition* readPosition; // while partly read from the network
    char sourcePhotometric[20];     // the image form the frames written so far were coded from
    // A message's or file's attribute cells: taken from blocks of its own and given back all at
    // once as it is freed (a header's cells otherwise go to the pool one by one). Cells of its
    // deleted attributes wait, zeroed, for the next ones. Items take pooled cells.
    DKI_CellBlock* cellBlocks;
    DKI_AttributeCell* spareCells;
    // The values a decoder stores for those cells beyond their slots, carved from blocks of its own
    // and given back with the cells: a released carved value stays where it is until then, and
    // one that must grow moves to a buffer. Past a cap of carved bytes, values take buffers again.
    DKI_ValueBlock* valueBlocks;
    unsigned char* carveAt;
    uint32_t carveRoom;
    uint32_t carvedBytes;
    // serviceName when it fits: every received message is named, and a buffer for its few
    // letters cost a look into the buffer pools to take and another to give back
    char inlineServiceName[32];
};

namespace dicora {

constexpr int kFirstAppId = 1000, kLastAppId = 31000;
constexpr int kFirstAssocId = 10000, kLastAssocId = 31000;
constexpr int kFirstMsgId = 100, kLastMsgId = 2147483547;
constexpr int kFirstEntityId = 100, kLastEntityId = 31000;

void DKI_resetIdCounters();
// Every thread's remembered message look-ups are forgotten: the table is emptied at once.
void DKI_forgetMessageLookUps();

int DKI_newAppObj(DKI_AppObj** record);
DKI_AppObj* DKI_applicationByTitle(const char* title);
DKI_AppObj* DKI_firstUserApplication();
void DKI_releaseAppObj(int id);

int DKI_newSesObj(DKI_SesObj** record);
void DKI_releaseSesObj(int id);
// The lock of a session's stripe of the table; a session's claim words and its record are read
// and written under it. Nothing else is taken while it is held.
void DKI_lockSession(int id);
void DKI_unlockSession(int id);
// The session of id, its stripe held by the caller; nullptr when there is none.
DKI_SesObj* DKI_heldSession(int id);

class SessionLock {
public:
    explicit SessionLock(int id) : id_(id) { DKI_lockSession(id_); }
    ~SessionLock() { DKI_unlockSession(id_); }
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

private:
    int id_;
};

int DKI_newMsgObj(DKI_MsgObj** record);
void DKI_releaseMsgObj(int id);
void DKI_purgeItemReferences(int itemId);

// Entity IDs: one counter, one table per DICOMDIR object.
void* DKI_newEntityObj(DKI_IdTable* dicomdirTable, int* entityId, uint32_t recordSize);
DK_STATUS DKI_EntityDelete(DKI_IdTable* dicomdirTable, int entityId);
void* DKI_entityPtr(DKI_IdTable* dicomdirTable, int entityId);

DKI_ValueObj* DKI_newValueObj(uint32_t length);
// A free cell slot taken for a value of length (at most kSlotBytes). A released slot was zeroed
// as far as it was used: it is zero-filled, as a buffer is.
[[gnu::always_inline]] inline DKI_ValueObj* DKI_takeSlot(DKI_ValueSlot& slot, uint32_t length) {
    slot.mark = kSlotInUse;
    slot.length = static_cast<uint32_t>(sizeof(DKI_ValueObj)) + length;
    slot.head.length = length;
    slot.head.value = length ? slot.bytes : nullptr;
    slot.head.next = nullptr;
    return &slot.head;
}
// A value object for a node: its cell's slot when that is free and the value fits, else a buffer.
// Released as any value object is.
inline DKI_ValueObj* DKI_newNodeValueObj(DKI_TagObj* node, uint32_t length) {
    if (node->inCell && length <= kSlotBytes) {
        DKI_ValueSlot& slot = reinterpret_cast<DKI_AttributeCell*>(node)->slot;
        if (slot.mark == kSlotFree) return DKI_takeSlot(slot, length);
    }
    return DKI_newValueObj(length);
}
// A value object whose bytes the caller fills whole.
DKI_ValueObj* DKI_newValueObjToFill(uint32_t length);
// The same with its bytes at an address that is `at` modulo 4096 (up to a page of the buffer before
// them unused).
DKI_ValueObj* DKI_newValueObjToFillAt(uint32_t length, uint64_t at);

// What a carved value takes of its block: lead, head and bytes, then at least one zero byte, as a
// pooled buffer reads past its value, in 8-byte steps.
inline uint64_t DKI_carvedSize(uint32_t length) {
    return (uint64_t{8} + sizeof(DKI_ValueObj) + length + 8) & ~uint64_t{7};
}
// DKI_newReadValueObj past its slot and its object's current value block: a new block for a node
// in one of its object's cell blocks (a buffer for a long value or past the cap), a buffer else.
DKI_ValueObj* DKI_newReadValueObjSlow(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length);
[[gnu::always_inline]] inline DKI_ValueObj* DKI_carveFrom(DKI_MsgObj* msg, uint32_t length, uint32_t size) {
    unsigned char* at = msg->carveAt;
    msg->carveAt = at + size;
    msg->carveRoom -= size;
    const uint32_t lead[2] = {kCarved, static_cast<uint32_t>(sizeof(DKI_ValueObj)) + length};
    std::memcpy(at, lead, sizeof lead);
    std::memset(at + size - 8, 0, 8); // the bytes past the value, before the caller fills it
    auto* piece = reinterpret_cast<DKI_ValueObj*>(at + 8);
    piece->length = length;
    piece->value = length ? reinterpret_cast<unsigned char*>(piece + 1) : nullptr;
    piece->next = nullptr;
    return piece;
}
// DKI_newReadValueObj where it needs no new block nor buffer, else nullptr.
[[gnu::always_inline]] inline DKI_ValueObj* DKI_newReadValueObjInPlace(DKI_MsgObj* msg, DKI_TagObj* node,
                                                                      uint32_t length) {
    if (!node->inCell) return nullptr;
    DKI_ValueSlot& slot = reinterpret_cast<DKI_AttributeCell*>(node)->slot;
    if (length <= kSlotBytes && slot.mark == kSlotFree) return DKI_takeSlot(slot, length);
    const uint64_t size = DKI_carvedSize(length);
    if (node->inCell == 2 && size <= msg->carveRoom) return DKI_carveFrom(msg, length, static_cast<uint32_t>(size));
    return nullptr;
}
// A value object for a node a decoder fills: its cell's slot, else carved from its object's
// value blocks when the node is in one of its object's cell blocks, else a buffer. The caller
// fills its bytes whole.
[[gnu::always_inline]] inline DKI_ValueObj* DKI_newReadValueObj(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length) {
    if (DKI_ValueObj* piece = DKI_newReadValueObjInPlace(msg, node, length)) return piece;
    return DKI_newReadValueObjSlow(msg, node, length);
}

} // namespace dicora
