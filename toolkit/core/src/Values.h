// Attribute values: reading, writing, checks, byte order, temporary files, value callbacks and
// encapsulated pixel data.
#pragma once

#include "Message.h"

#include <cstdint>
#include <cstring>

namespace dicora {

// ---- reading
void DKI_FirstValuePosition(DKI_TagObj* node, DKI_ValueCursor* cursor);
void DKI_NextValuePosition(DKI_TagObj* node, DKI_ValueCursor* cursor);
DK_STATUS DKI_GetValue(DKI_MsgObj* msg, DKI_TagObj* node, DKI_ValueObj** piece, bool* release, DKI_ValueCursor* cursor);
DK_STATUS DKI_GetFixedWidthValue(DKI_MsgObj* msg, DKI_TagObj* node, DKI_ValueObj** piece, bool* release,
                                 DKI_ValueCursor* cursor,
                                 DKI_ValueObj* scratch = nullptr);
DK_STATUS DKI_GetAttribute(bool first, DKI_MsgObj* msg, uint32_t tag, int type, int size, void* out,
                           DKI_TagObj** node);
// The same on a node already at hand (no look-up).
DK_STATUS DKI_GetNodeAttribute(bool first, DKI_MsgObj* msg, DKI_TagObj* node, int type, int size, void* out);
// Reads a whole byte-stream or text value into one buffer (callers release it with DKI_releaseBuffer).
DK_STATUS DKI_GatherValueBytes(DKI_MsgObj* msg, DKI_TagObj* node, unsigned char** bytes, uint32_t* length);
// Pieces of an attribute value, in order, whatever its holding state ('M' or 'F').
DK_STATUS DKI_ForEachPiece(DKI_MsgObj* msg, DKI_TagObj* node, DK_STATUS (*each)(void*, const unsigned char*, uint32_t),
                           void* context);

// ---- writing
DK_STATUS DKI_SetValueByMsgID(bool append, int id, uint32_t tag, int type, const void* value);
// As DKI_SetValueByMsgID, on the object found already: what the value calls (DK_Set_Value...) do.
DK_STATUS DKI_SetValueAsCalled(bool append, DKI_MsgObj* msg, uint32_t tag, int type, const void* value);
DK_STATUS DKI_SetValueByObject(bool append, DKI_MsgObj* msg, uint32_t tag, int type, const void* value);
DK_STATUS DKI_SetNodeValue(bool append, DKI_MsgObj* msg, DKI_TagObj* node, int type, const void* value);
DK_STATUS DKI_SetValueToNull(DKI_MsgObj* msg, uint32_t tag, bool append);
DK_STATUS DKI_SetNodeToNull(DKI_MsgObj* msg, DKI_TagObj* node, bool append);
// Asks a caller's provider for the next piece of a binary value. A normal status with *length 0 is
// an empty piece to skip; a refused or data-less piece frees what was already `taken`.
DK_STATUS DKI_NextProvidedPiece(DK_ValueProvider provider, DKI_MsgObj* msg, DKI_TagObj* node, int msgID, uint32_t tag,
                                int first, void* userData, bool taken, int* length, void** data, int* last);
DK_STATUS DKI_StoreValueData(DKI_MsgObj* msg, DKI_TagObj* node, const void* bytes, uint32_t length, bool set,
                             bool last, bool swap, int byteOrder, bool encapsulated,
                             DKI_ValueObj** storage = nullptr);
// Fills piece (a new value object, or null when none could be had) and links it as node's last value.
[[gnu::always_inline]] inline DK_STATUS DKI_LinkLastValue(DKI_TagObj* node, DKI_ValueObj* piece, const void* bytes,
                                                          uint32_t length) {
    if (!piece) return DK_SYSTEM_ERROR;
    if (length) std::memcpy(piece->value, bytes, length);
    if (node->lastValue) node->lastValue->next = piece;
    else node->values = piece;
    node->lastValue = piece;
    ++node->valueCount;
    node->valueLength += length;
    return DK_NORMAL_COMPLETION;
}
// One more value of a node held in memory, as the decoder adds a text element's values: a
// header is mostly those, so it is inline and skips every other case of DKI_StoreValueData.
inline DK_STATUS DKI_AppendMemoryValue(DKI_TagObj* node, const void* bytes, uint32_t length) {
    return DKI_LinkLastValue(node, DKI_newNodeValueObj(node, length), bytes, length);
}
// DKI_FreeAttributeValues past a node that holds nothing in memory.
void DKI_FreeHeldAttributeValues(DKI_MsgObj* msg, DKI_TagObj* node, bool keepCallback, bool freeItems);
inline void DKI_FreeAttributeValues(DKI_MsgObj* msg, DKI_TagObj* node, bool keepCallback, bool freeItems) {
    if (!node->values && node->state == 'M' && node->tag != kCharsetTag && node->tag != kPixelDataTag) {
        // nothing held (a node just made, most of a decoder's): only the counts go back, inline
        node->lastValue = nullptr;
        node->cursor = {};
        node->valueCount = 0;
        node->valueLength = 0;
        return;
    }
    DKI_FreeHeldAttributeValues(msg, node, keepCallback, freeItems);
}
DK_STATUS DKI_CheckValue(DKI_MsgObj* msg, DKI_TagObj* node, const char* bytes, uint32_t length);
DK_STATUS DKI_DeleteCurrentValue(DKI_MsgObj* msg, DKI_TagObj* node, DKI_ValueCursor* cursor, bool freeItems);
DK_STATUS DKI_ReserveValue(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length, bool set, DKI_ValueObj** piece);
// DKI_ReserveValue for a large value read from a file: its bytes start at an address that is `at`
// modulo a page, so that the reads of the file's later blocks (at whole pages) into the value copy
// page to page at the same offsets. A copy whose target lies a few bytes past its source's place
// in a page runs a fifth slower.
DK_STATUS DKI_ReserveValueAt(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length, bool set, uint64_t at,
                             DKI_ValueObj** piece);
// Appends bytes to a byte-stream value (memory or file), the node already prepared.
DK_STATUS DKI_AppendBytes(DKI_MsgObj* msg, DKI_TagObj* node, const void* bytes, uint32_t length);
// A group holding an undefined length has no true group length: the node is then left as it was
// and *undefined set, and the encoder leaves the attribute out.
DK_STATUS DKI_SetGroupLength(DKI_MsgObj* msg, DKI_TagObj* node, int syntax, int destination, bool undefinedMode,
                             DKI_AppObj* app, bool* undefined = nullptr);
// The class of a character set value of length bytes, or of a terminated one.
int DKI_CharsetClassOf(const char* text, size_t length);
int DKI_CharsetClassOf(const char* text);
// Attaches an item reference to an SQ node (reference count up, character set passed on).
DK_STATUS DKI_AddItemValue(DKI_MsgObj* msg, DKI_TagObj* node, int itemId);
int DKI_ItemIdOf(const DKI_ValueObj* value);

// ---- byte order
int DKI_NativeOrder(int vr);
DK_STATUS DKI_SwapValueBytes(uint32_t length, int vr, void* bytes, int byteOrder);
DK_STATUS DKI_CopySwapValueBytes(int vr, const void* source, void* destination, uint32_t length, int byteOrder);

// ---- temporary files
DK_STATUS DKI_PutToFile(DKI_MsgObj* msg, DKI_TagObj* node, const void* bytes, uint32_t length, bool singleValue,
                        bool restartOrReplace, bool keep);
DK_STATUS DKI_GetFromFile(DKI_MsgObj* msg, DKI_TagObj* node, DKI_ValueObj** value, int number);
DK_STATUS DKI_WriteValuesToFile(DKI_MsgObj* msg, DKI_TagObj* node);
DK_STATUS DKI_ReadValuesFromFile(DKI_MsgObj* msg, DKI_TagObj* node);
DK_STATUS DKI_RemoveFileValue(DKI_MsgObj* msg, DKI_TagObj* node, int number);
void DKI_FreeTempFileRecord(DKI_MsgObj* msg, uint32_t tag);
void DKI_FreeTempFiles(DKI_MsgObj* msg);
const char* DKI_TempFileDirectory();
const char* DKI_MakeTempFileName(int size, int msgId, uint32_t tag, char* buffer, int file);
void DKI_RemoveTempDirectory();

// ---- value callbacks
DK_Callback_Binding* DKI_BindingFor(DKI_MsgObj* msg, DKI_TagObj* node);
DK_STATUS DKI_CallValueCallback(DKI_MsgObj* msg, DKI_TagObj* node, int request, uint32_t* length, void** data,
                                int first, int* last);
void DKI_AttachAppCallbacks(DKI_AppObj* app, int msgId);
void DKI_AttachAppCallbackForTag(DKI_AppObj* app, DKI_MsgObj* msg, DKI_TagObj* node);
void DKI_DetachAppCallbacks(DKI_AppObj* app, int msgId);
DK_STATUS DKI_DetachCallback(DKI_MsgObj* msg, DKI_TagObj* node);
DK_STATUS DKI_GetCallbackValueLength(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t* length);
DK_STATUS DKI_CopyBindings(DKI_MsgObj* from, DKI_MsgObj* to);
void DKI_FreeBindings(DKI_MsgObj* msg);

// ---- encapsulated pixel data
void DKI_FreeEncapContext(DKI_MsgObj* msg);
bool DKI_EncapBeingWritten(DKI_MsgObj* msg);
DK_STATUS DKI_AddEncapsulatedFragment(DKI_MsgObj* msg, DKI_TagObj* node, const void* data, uint32_t length,
                                      bool firstFragment, bool last, bool append);
// Frame size of the object's image attributes: 4017 when one is missing; computed in bits so
// that one-bit images give a whole number of bytes.
DK_STATUS DKI_FrameSize(DKI_MsgObj* msg, uint32_t* size, bool roundEven);
// The process-wide mark set by the standard decompressor on its first frame.
extern bool g_standardDecompressorUsed;

} // namespace dicora
