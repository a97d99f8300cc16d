// Message objects (messages, items, files) and their attribute nodes: creation, look-up, private
// blocks, deletion and freeing. Values inside nodes are Values.h.
#pragma once

#include "Dictionary.h"
#include "DkTags.h"
#include "GlobalState.h"
#include "dicora/dicora.h"

#include <cstdint>

// A defined term or enumerated value of the message-information file.
struct DK_Valid_Value {
    int32_t length; // text length plus one
    char* text;     // owned buffer
    int32_t valueNumber;
    int32_t enumerated; // 1 enumerated value, 0 defined term
};

// What the message-information file says of one attribute; owned by its node.
struct DK_Attr_Requirement {
    CObList* values; // DK_Valid_Value*; item-type names for SQ
    void* condition;
    uint32_t recordOffset;
    uint16_t highest;
    int32_t type; // 0 "1 ", 1 "1C", 2 "2 ", 3 "2C", 4 "3 ", 7 unset
};

// The parts of a file object beyond the message.
struct DKI_FileRecord {
    unsigned char preamble[128];
    char prefix[4];
    char* name; // inlineName, or an owned buffer for a name too long for it
    // most names fit: the record and its name then take one buffer (b256)
    char inlineName[112];
};

// One value-callback binding, in an application or copied into a message.
struct DK_Callback_Binding {
    uint32_t tag; // 0 for a private binding
    DK_ValueCallback function;
    char creator[66];
    uint16_t group;
    uint8_t element;
    DK_pValueCallback pfunction;
    void* userData;
};

namespace dicora {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint32_t kPixelDataTag = DK_TAG_PixelData;
constexpr uint32_t kCharsetTag = DK_TAG_SpecificCharacterSet;
constexpr uint16_t kNoUpperBound = 255;

enum CharsetClass : int32_t {
    kCharsetDefault = 0,
    kCharsetGB18030 = 1,
    kCharsetUTF8 = 2,
    kCharsetSingleByte = 3,
    kCharsetKorean = 4,
    kCharsetIso2022 = 5,
};

inline uint16_t groupOf(uint32_t tag) { return static_cast<uint16_t>(tag >> 16); }
inline uint16_t elementOf(uint32_t tag) { return static_cast<uint16_t>(tag & 0xFFFF); }
inline DKI_TagObj* tagOf(CNode* node) { return static_cast<DKI_TagObj*>(node->element); }

inline bool DKI_IsPrivateTag(uint32_t tag) { return DKI_IsPrivateGroup(groupOf(tag)); }
inline bool DKI_IsPrivateCreatorTag(uint32_t tag) {
    return DKI_IsPrivateTag(tag) && elementOf(tag) >= 0x10 && elementOf(tag) <= 0xFF;
}
inline bool DKI_IsByteStreamVR(int vr) { return vr >= DK_VR_UN && vr <= DK_VR_OF; }
bool DKI_IsEncapsulatedSyntax(int syntax);
bool DKI_ValidCommand(unsigned command);
const char* DKI_KindWord(DKI_ObjKind kind);

// Creating and freeing objects.
DK_STATUS DKI_NewObject(DKI_ObjKind kind, const char* name, DKI_MsgObj** out);
// Frees an object whatever its reference count.
void DKI_FreeObject(DKI_MsgObj* msg);
// Frees an item when no sequence refers to it any longer; true when freed.
bool DKI_ReleaseItem(DKI_MsgObj* item);
DK_STATUS DKI_SetObjectName(DKI_MsgObj* msg, const char* name);
DK_STATUS DKI_AddCommandGroup(DKI_MsgObj* msg);
DK_STATUS DKI_AddFileMetaGroup(DKI_MsgObj* msg);
DK_STATUS DKI_MakeFileRecord(DKI_MsgObj* msg, const char* name);
void DKI_FreeFileRecord(DKI_MsgObj* msg);
// Names a file record; name may be its current name.
DK_STATUS DKI_SetFileRecordName(DKI_FileRecord* file, const char* name);
DK_STATUS DKI_EmptyObject(DKI_MsgObj* msg);

// Nodes. The look-up starts at the search cursor and leaves it where it ended.
DKI_TagObj* DKI_GetTagInfo(DKI_MsgObj* msg, uint32_t tag);
DK_STATUS DKI_GetMsgTagPtrs(int id, uint32_t tag, DKI_MsgObj** msg, DKI_TagObj** node);
DK_STATUS DKI_GetTagInformation(DKI_MsgObj* msg, uint32_t tag, const char* creator, DKI_TagObj** node);
DK_STATUS DKI_newTag(DKI_MsgObj* msg, uint32_t tag, int vr, uint16_t vmLow, uint16_t vmHigh, DKI_TagObj** node);
// The same two for a caller that holds msg->lock already (a decoder filling the object).
DKI_TagObj* DKI_GetTagInfoHeld(DKI_MsgObj* msg, uint32_t tag);
DK_STATUS DKI_newTagHeld(DKI_MsgObj* msg, uint32_t tag, int vr, uint16_t vmLow, uint16_t vmHigh, DKI_TagObj** node);
// DKI_newTagHeld for a caller whose look-up of the tag has just missed, the search cursor left
// where that look-up put it: the node goes in there without a second walk.
DK_STATUS DKI_newTagAfterMiss(DKI_MsgObj* msg, uint32_t tag, int vr, uint16_t vmLow, uint16_t vmHigh,
                              DKI_TagObj** node);
// DKI_newTagAfterMiss (VM 1-n) for a standard tag past every node of the object, as a decoder adds
// most of them: linked after tail, the object's last node, which the caller has read and found
// below tag (and left the search cursor on), without a walk or a second look at either.
DK_STATUS DKI_appendNewTag(DKI_MsgObj* msg, CNode* tail, uint32_t tag, int vr, DKI_TagObj** node);
DK_STATUS DKI_AddStandardAttribute(DKI_MsgObj* msg, uint32_t tag, DKI_TagObj** node);
DK_STATUS DKI_DeleteAttribute(DKI_MsgObj* msg, uint32_t tag);
DK_STATUS DKI_DeleteRange(DKI_MsgObj* msg, uint32_t first, uint32_t last);
void DKI_FreeRequirement(DK_Attr_Requirement* requirement);
DK_Attr_Requirement* DKI_CopyRequirement(const DK_Attr_Requirement* source);

// Held streams: decodes what is held when the tag lies beyond the decoded part (all bits: all).
DK_STATUS DKI_EnsureDecoded(DKI_MsgObj* msg, uint32_t tag);

// What the stream and DICOMDIR layers lend the object model, which calls no layer above it: each
// layer fills its entries as the library loads.
struct DKI_ObjectHooks {
    DK_STATUS (*decodeHeldStream)(DKI_MsgObj* msg);
    // Decodes one value from bytes in a syntax into a node.
    DK_STATUS (*decodeValue)(DKI_MsgObj* msg, DKI_TagObj* node, int syntax, uint32_t length,
                             const unsigned char* bytes);
    void (*freeDicomdirModel)(DKI_MsgObj* msg);
};
extern DKI_ObjectHooks g_objectHooks __attribute__((visibility("hidden"))); // not part of the exported calls

// Private blocks.
DK_STATUS DKT_TrimCopy(const char* source, char* buffer, int length);
DK_STATUS DKI_FindPrivateBlock(DKI_MsgObj* msg, const char* creator, uint16_t group, uint32_t* tag);
DK_STATUS DKI_FindPrivateElement(int id, const char* creator, uint16_t group, uint8_t element, DKI_MsgObj** msg,
                                 uint32_t* tag);
DK_STATUS DKI_FindPrivateAttribute(int id, const char* creator, uint16_t group, uint8_t element, DKI_MsgObj** msg,
                                   uint32_t* tag);
DK_STATUS DKI_AddPrivateBlock(DKI_MsgObj* msg, const char* creator, uint16_t group, uint32_t* creatorTag,
                              const char* function);
DK_STATUS DKI_AddPrivateBlockTag(DKI_MsgObj* msg, const char* creator, uint32_t tag);
bool DKI_PrivateBlockHasValues(DKI_MsgObj* msg, const char* creator, uint16_t group);
// The creator code of a private data element's block (trailing spaces cut); false when none.
bool DKI_CreatorOf(DKI_MsgObj* msg, uint32_t tag, char* creator, int size);
DK_STATUS DKI_SetItemName(DKI_MsgObj* item, const char* name);

// The message-information reader. The file's private markers: its signature, and the end of
// each object's definition.
constexpr uint32_t kMsgInfoSignatureTag = 0xF003F003u;
constexpr uint32_t kMsgInfoMarkerTag = 0xF002F002u;
DK_STATUS DKI_ReadMessageInfoFile(DKI_MsgObj* msg, const uint32_t* tagFilter, bool update);
const char* DKI_RequirementTypeText(int type);
// Checks the file's head and positions it at the object's definition (validation's re-read).
DK_STATUS DKI_LocateDefinition(FILE* file, const char* path, DKI_MsgObj* msg);
// Frees an object's validation findings (the validation layer).
void DKI_FreeValidateErrors(DKI_MsgObj* msg);

// Transfer syntax of an object, and of a file through its (0002,0010).
DK_STATUS DKI_SetObjectSyntax(DKI_MsgObj* msg, int syntax);
bool DKI_ObjectIsEncapsulated(DKI_MsgObj* msg);

// What live objects hold outside the pools (released with the library).
void DKI_ReleaseObjectHeap();

// Printing.
void DKI_ListObject(DKI_MsgObj* msg, int id, FILE* out, int indent);
void DKI_LogObject(int id);

} // namespace dicora
