// The exported calls on messages and items: open, free, empty, attributes, walking, service.
#include "Config.h"
#include "Dictionary.h"
#include "DkTags.h"
#include "Library.h"
#include "Log.h"
#include "Message.h"
#include "Portability.h"
#include "Services.h"
#include "Values.h"
#include "VrSyntax.h"

#include <cstring>
#include <initializer_list>

using namespace dicora;

namespace {

bool knowsServiceCommand(const char* name, unsigned command) {
    DKI_SOPEntry* entry = DKI_GetSOPEntryByName(name);
    if (!entry) return false;
    const char* commandName = DKI_CommandName(command);
    if (!commandName) return false;
    return (entry->commands & static_cast<uint32_t>(DKI_CommandBitFromName(commandName))) != 0;
}

DK_STATUS openDefined(DKI_MsgObj* msg, const char* function) {
    DK_STATUS status = DKI_ReadMessageInfoFile(msg, nullptr, false);
    if (status == DK_NORMAL_COMPLETION) return status;
    (void)function;
    DKI_FreeObject(msg);
    return status == DK_SYSTEM_ERROR ? DK_SYSTEM_ERROR : DK_MSGFILE_ERROR;
}

int countOf(const DKI_TagObj* node) {
    if (DKI_IsByteStreamVR(node->vr)) return 1;
    return node->valueCount;
}

DK_STATUS report(DKI_TagObj* node, uint32_t* tag, DK_VR_CODE* vr, int* count) {
    if (tag) *tag = node->tag;
    if (vr) *vr = static_cast<DK_VR_CODE>(node->vr);
    if (count) *count = countOf(node);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS freeObjectCall(int* id, bool itemCall) {
    if (!id) return DK_NULL_POINTER_PARM;
    DKI_MsgObj* msg = DKI_msgObjPtr(*id);
    if (!msg) return itemCall ? DK_INVALID_ITEM_ID : DK_INVALID_MESSAGE_ID;
    if ((msg->kind == DKI_KIND_ITEM || msg->kind == DKI_KIND_SR) && msg->refCount > 0) {
        DKlog(DKLOG_T1, "Item %d was not freed because a message is referencing it.", *id);
        *id = -1;
        return DK_NORMAL_COMPLETION;
    }
    DKI_FreeObject(msg);
    *id = -1;
    return DK_NORMAL_COMPLETION;
}

// Moves a value to another VR: bytes out, values freed, bytes decoded again in the new VR.
DK_STATUS changeVR(DKI_MsgObj* msg, DKI_TagObj* node, int vr);

} // namespace

namespace {

DK_STATUS changeVR(DKI_MsgObj* msg, DKI_TagObj* node, int vr) {
    int from = node->vr;
    bool allowed = (from == DK_VR_US && (vr == DK_VR_OW || vr == DK_VR_SS)) ||
                   (from == DK_VR_SS && (vr == DK_VR_OW || vr == DK_VR_US)) || DKI_IsByteStreamVR(from);
    if (!allowed) return DK_VR_ALREADY_VALID;
    node->foreignVR[0] = node->foreignVR[1] = 0;
    if (node->valueLength == 0 || node->valueCount == 0 || !DKI_IsByteStreamVR(from)) {
        node->vr = vr;
        if (DKI_IsByteStreamVR(vr) && node->valueCount > 1) node->valueCount = 1;
        else if (vr == DK_VR_US || vr == DK_VR_SS) node->valueCount = static_cast<int32_t>(node->valueLength / 2);
        return DK_NORMAL_COMPLETION;
    }
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    DK_STATUS status = DKI_GatherValueBytes(msg, node, &bytes, &length);
    if (status != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Unable to copy tag's value into temporary buffer: %s", DK_Error_Message(status));
        return DK_SYSTEM_ERROR;
    }
    DKI_FreeAttributeValues(msg, node, false, false);
    node->vr = vr;
    status = g_objectHooks.decodeValue ? g_objectHooks.decodeValue(msg, node, IMPLICIT_LITTLE_ENDIAN, length, bytes)
                                       : DK_SYSTEM_ERROR;
    if (status != DK_NORMAL_COMPLETION) {
        DKI_FreeAttributeValues(msg, node, false, true);
        node->vr = DK_VR_UN;
        DKI_StoreValueData(msg, node, bytes, length, true, true, false, DK_LITTLE_ENDIAN, false);
    }
    if (bytes) DKI_releaseBuffer(bytes);
    return status;
}

} // namespace

extern "C" DK_STATUS DK_Open_Message(int* msgID, const char* serviceName, unsigned short command) {
    return DKI_StartedBoundary("DK_Open_Message", [&]() -> DK_STATUS {
        if (!msgID || !serviceName) return DK_NULL_POINTER_PARM;
        *msgID = -1;
        if (!DKI_ValidCommand(command)) return DK_INVALID_COMMAND;
        DKI_MsgObj* msg = nullptr;
        DK_STATUS status = DKI_NewObject(DKI_KIND_MESSAGE, serviceName, &msg);
        if (status != DK_NORMAL_COMPLETION) return status;
        msg->command = command;
        if (DKI_SOPEntry* entry = DKI_GetSOPEntryByName(serviceName)) msg->serviceNumber = entry->number;
        if ((status = DKI_AddCommandGroup(msg)) != DK_NORMAL_COMPLETION) {
            DKI_FreeObject(msg);
            return status;
        }
        if (knowsServiceCommand(serviceName, command)) {
            int id = msg->id;
            if ((status = openDefined(msg, "DK_Open_Message")) != DK_NORMAL_COMPLETION) return status;
            *msgID = id;
            return DK_NORMAL_COMPLETION;
        }
        if (std::strcmp(serviceName, "MOUSE") != 0) {
            const char* name = DKI_CommandName(command);
            DKlog_Function("DK_Open_Message", DKLOG_T7, "WARNING: No Service %s, Command %s in info file.",
                           serviceName, name ? name : "(null)");
        }
        *msgID = msg->id;
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Open_Empty_Message(int* msgID) {
    return DKI_StartedBoundary("DK_Open_Empty_Message", [&]() -> DK_STATUS {
        if (!msgID) return DK_NULL_POINTER_PARM;
        *msgID = -1;
        DKI_MsgObj* msg = nullptr;
        DK_STATUS status = DKI_NewObject(DKI_KIND_MESSAGE, "MOUSE", &msg);
        if (status == DK_NORMAL_COMPLETION) *msgID = msg->id;
        return status;
    });
}

extern "C" DK_STATUS DK_Open_Item(int* itemID, const char* itemName) {
    return DKI_StartedBoundary("DK_Open_Item", [&]() -> DK_STATUS {
        if (!itemID || !itemName) return DK_NULL_POINTER_PARM;
        *itemID = -1;
        DKI_MsgObj* item = nullptr;
        DK_STATUS status = DKI_NewObject(DKI_KIND_ITEM, itemName, &item);
        if (status != DK_NORMAL_COMPLETION) return status;
        if (DKI_GetItemNumber(itemName) >= 0) {
            if (!Cfg->FORCE_OPEN_EMPTY_ITEM) {
                int id = item->id;
                if ((status = openDefined(item, "DK_Open_Item")) != DK_NORMAL_COMPLETION) return status;
                *itemID = id;
                return DK_NORMAL_COMPLETION;
            }
        } else if (std::strcmp(itemName, "MOUSE") != 0) {
            DKlog_Function("DK_Open_Item", DKLOG_T7, "WARNING: No Item %s in info file.", itemName);
        }
        *itemID = item->id;
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Open_Empty_Item(int* itemID) {
    return DKI_StartedBoundary("DK_Open_Empty_Item", [&]() -> DK_STATUS {
        if (!itemID) return DK_NULL_POINTER_PARM;
        *itemID = -1;
        DKI_MsgObj* item = nullptr;
        DK_STATUS status = DKI_NewObject(DKI_KIND_ITEM, "MOUSE", &item);
        if (status == DK_NORMAL_COMPLETION) *itemID = item->id;
        return status;
    });
}

extern "C" DK_STATUS DK_Free_Message(int* msgID) {
    return DKI_StartedBoundary("DK_Free_Message", [&]() { return freeObjectCall(msgID, false); });
}

extern "C" DK_STATUS DK_Free_Item(int* itemID) {
    return DKI_StartedBoundary("DK_Free_Item", [&]() { return freeObjectCall(itemID, true); });
}

extern "C" DK_STATUS DK_Empty_Message(int msgID) {
    return DKI_StartedBoundary("DK_Empty_Message", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg || msg->kind != DKI_KIND_MESSAGE) return DK_INVALID_MESSAGE_ID;
        return DKI_EmptyObject(msg);
    });
}

extern "C" DK_STATUS DK_Empty_Item(int itemID) {
    return DKI_StartedBoundary("DK_Empty_Item", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(itemID);
        if (!msg || msg->kind != DKI_KIND_ITEM) return DK_INVALID_ITEM_ID;
        return DKI_EmptyObject(msg);
    });
}

extern "C" DK_STATUS DK_Add_Standard_Attribute(int msgID, uint32_t tag) {
    return DKI_StartedBoundary("DK_Add_Standard_Attribute", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        DKI_TagObj* node;
        return DKI_AddStandardAttribute(msg, tag, &node);
    });
}

extern "C" DK_STATUS DK_Add_Nonstandard_Attribute(int msgID, uint32_t tag, DK_VR_CODE vr) {
    return DKI_StartedBoundary("DK_Add_Nonstandard_Attribute", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        DK_STATUS status = DKI_EnsureDecoded(msg, tag);
        if (status != DK_NORMAL_COMPLETION) return status;
        int dictVr;
        uint16_t low, high;
        if (DKI_Get_Dictionary_Info(tag, "", &dictVr, &low, &high, nullptr, 0) == DK_NORMAL_COMPLETION)
            return DK_INVALID_TAG;
        if (!DKI_ValidVRCode(vr)) return DK_INVALID_VR_CODE;
        DKI_TagObj* node;
        return DKI_newTag(msg, tag, vr, 1, kNoUpperBound, &node);
    });
}

extern "C" DK_STATUS DK_Add_Private_Block(int msgID, const char* creator, unsigned short group) {
    return DKI_StartedBoundary("DK_Add_Private_Block", [&]() -> DK_STATUS {
        if (!creator) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        return DKI_AddPrivateBlock(msg, creator, group, nullptr, "DK_Add_Private_Block");
    });
}

extern "C" DK_STATUS DK_Add_Private_Attribute(int msgID, const char* creator, unsigned short group,
                                              unsigned char element, DK_VR_CODE vr) {
    return DKI_StartedBoundary("DK_Add_Private_Attribute", [&]() -> DK_STATUS {
        if (!creator) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = nullptr;
        uint32_t tag = 0;
        DK_STATUS status = DKI_FindPrivateAttribute(msgID, creator, group, element, &msg, &tag);
        if (status == DK_PRIVATE_BLOCK_FOUND) return DK_TAG_ALREADY_EXISTS;
        if (!msg) return DK_INVALID_MESSAGE_ID;
        if (status == DK_PRIVATE_GROUP_NOT_ODD) return status;
        int dictVr;
        uint16_t low, high;
        uint32_t key = (uint32_t{group} << 16) | 0x1000u | element;
        if (DKI_Get_Dictionary_Info(key, creator, &dictVr, &low, &high, nullptr, 0) == DK_NORMAL_COMPLETION) {
            uint32_t creatorTag = 0;
            status = DKI_AddPrivateBlock(msg, creator, group, &creatorTag, "DK_Add_Private_Attribute");
            if (status != DK_NORMAL_COMPLETION) {
                DKlog(DKLOG_ERROR, "Unable to add private block specified in dictionary: %s", DK_Error_Message(status));
            } else {
                DKI_TagObj* node;
                tag = (uint32_t{group} << 16) | ((creatorTag & 0xFF) << 8) | element;
                status = DKI_newTag(msg, tag, dictVr, low, high, &node);
                if (status == DK_NORMAL_COMPLETION) return status;
                DKlog(DKLOG_ERROR, "Unable to add private attribute specified in dictionary: %s",
                      DK_Error_Message(status));
            }
        }
        if (!DKI_ValidVRCode(vr)) return DK_INVALID_VR_CODE;
        status = DKI_FindPrivateElement(msgID, creator, group, element, &msg, &tag);
        if (status != DK_PRIVATE_BLOCK_FOUND) return status == DK_PRIVATE_BLOCK_NOT_FOUND ? status : status;
        DKI_TagObj* node;
        return DKI_newTag(msg, tag, vr, 1, kNoUpperBound, &node);
    });
}

extern "C" DK_STATUS DK_Delete_Attribute(int msgID, uint32_t tag) {
    return DKI_StartedBoundary("DK_Delete_Attribute", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        return DKI_DeleteAttribute(msg, tag);
    });
}

extern "C" DK_STATUS DK_Delete_Range(int msgID, uint32_t firstTag, uint32_t lastTag) {
    return DKI_StartedBoundary("DK_Delete_Range", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        return DKI_DeleteRange(msg, firstTag, lastTag);
    });
}

extern "C" DK_STATUS DK_Delete_Current_Value(int msgID, uint32_t tag) {
    return DKI_StartedBoundary("DK_Delete_Current_Value", [&]() -> DK_STATUS {
        DKI_MsgObj* msg;
        DKI_TagObj* node;
        DK_STATUS status = DKI_GetMsgTagPtrs(msgID, tag, &msg, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
        return DKI_DeleteCurrentValue(msg, node, &node->cursor, true);
    });
}

extern "C" DK_STATUS DK_Delete_Private_Attribute(int msgID, const char* creator, unsigned short group,
                                                 unsigned char element) {
    return DKI_StartedBoundary("DK_Delete_Private_Attribute", [&]() -> DK_STATUS {
        if (!creator) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = nullptr;
        uint32_t tag = 0;
        DK_STATUS status = DKI_FindPrivateElement(msgID, creator, group, element, &msg, &tag);
        if (status != DK_PRIVATE_BLOCK_FOUND) return status;
        return DKI_DeleteAttribute(msg, tag);
    });
}

extern "C" DK_STATUS DK_Delete_Private_Block(int msgID, const char* creator, unsigned short group) {
    return DKI_StartedBoundary("DK_Delete_Private_Block", [&]() -> DK_STATUS {
        if (!creator) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        uint32_t creatorTag = 0;
        DK_STATUS status = DKI_FindPrivateBlock(msg, creator, group, &creatorTag);
        if (status != DK_PRIVATE_BLOCK_FOUND) return status;
        uint32_t block = (uint32_t{group} << 16) | ((creatorTag & 0xFF) << 8);
        DKI_DeleteRange(msg, block, block | 0xFF);
        return DKI_DeleteAttribute(msg, creatorTag);
    });
}

extern "C" DK_STATUS DK_Set_Value_Representation(int msgID, uint32_t tag, DK_VR_CODE vr) {
    return DKI_StartedBoundary("DK_Set_Value_Representation", [&]() -> DK_STATUS {
        if (!DKI_ValidVRCode(vr)) return DK_INVALID_VR_CODE;
        DKI_MsgObj* msg;
        DKI_TagObj* node;
        DK_STATUS status = DKI_GetMsgTagPtrs(msgID, tag, &msg, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
        return changeVR(msg, node, vr);
    });
}

extern "C" DK_STATUS DK_Set_pValue_Representation(int msgID, const char* creator, unsigned short group,
                                                  unsigned char element, DK_VR_CODE vr) {
    return DKI_StartedBoundary("DK_Set_pValue_Representation", [&]() -> DK_STATUS {
        if (!creator) return DK_NULL_POINTER_PARM;
        if (!DKI_ValidVRCode(vr)) return DK_INVALID_VR_CODE;
        DKI_MsgObj* msg = nullptr;
        uint32_t tag = 0;
        DK_STATUS status = DKI_FindPrivateElement(msgID, creator, group, element, &msg, &tag);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        if (status != DK_PRIVATE_BLOCK_FOUND) return DK_INVALID_PRIVATE_CODE;
        DKI_TagObj* node = DKI_GetTagInfo(msg, tag);
        if (!node) return DK_INVALID_TAG;
        return changeVR(msg, node, vr);
    });
}

extern "C" DK_STATUS DK_Get_First_Attribute(int msgID, uint32_t* tag, DK_VR_CODE* vr, int* count) {
    return DKI_StartedBoundary("DK_Get_First_Attribute", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        DK_STATUS status = DKI_EnsureDecoded(msg, kUndefinedLength);
        if (status != DK_NORMAL_COMPLETION) return status;
        msg->iterCursor = msg->attributes->head;
        return DK_Get_Next_Attribute(msgID, tag, vr, count);
    });
}

extern "C" DK_STATUS DK_Get_Next_Attribute(int msgID, uint32_t* tag, DK_VR_CODE* vr, int* count) {
    return DKI_StartedBoundary("DK_Get_Next_Attribute", [&]() -> DK_STATUS {
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        DK_STATUS status = DKI_EnsureDecoded(msg, kUndefinedLength);
        if (status != DK_NORMAL_COMPLETION) return status;
        ScopedLock hold(msg->lock);
        if (!msg->attributes->head) return DK_MESSAGE_EMPTY;
        if (!msg->iterCursor) return DK_NO_MORE_ATTRIBUTES;
        DKI_TagObj* node = tagOf(msg->iterCursor);
        msg->iterCursor = msg->iterCursor->next;
        return report(node, tag, vr, count);
    });
}

extern "C" DK_STATUS DK_Get_Attribute_Info(int msgID, uint32_t tag, DK_VR_CODE* vr, int* count) {
    return DKI_StartedBoundary("DK_Get_Attribute_Info", [&]() -> DK_STATUS {
        // as DKI_GetMsgTagPtrs, the look-up and the report under one hold of the lock: an index
        // asks this for each of its columns
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        DK_STATUS status = DKI_EnsureDecoded(msg, tag);
        if (status != DK_NORMAL_COMPLETION) return status;
        ScopedLock hold(msg->lock);
        DKI_TagObj* node = DKI_GetTagInfoHeld(msg, tag);
        if (!node) return DK_INVALID_TAG;
        msg->iterCursor = msg->searchCursor ? msg->searchCursor->next : nullptr;
        return report(node, nullptr, vr, count);
    });
}

extern "C" DK_STATUS DK_Get_pAttribute_Info(int msgID, const char* creator, unsigned short group,
                                            unsigned char element, DK_VR_CODE* vr, int* count) {
    return DKI_StartedBoundary("DK_Get_pAttribute_Info", [&]() -> DK_STATUS {
        if (!creator || !vr || !count) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = nullptr;
        uint32_t tag = 0;
        DK_STATUS status = DKI_FindPrivateElement(msgID, creator, group, element, &msg, &tag);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        if (status != DK_PRIVATE_BLOCK_FOUND) return DK_INVALID_PRIVATE_CODE;
        return DK_Get_Attribute_Info(msgID, tag, vr, count);
    });
}

extern "C" DK_STATUS DK_Set_Service_Command(int msgID, const char* serviceName, unsigned short command) {
    return DKI_StartedBoundary("DK_Set_Service_Command", [&]() -> DK_STATUS {
        if (!serviceName) return DK_NULL_POINTER_PARM;
        if (!DKI_ValidCommand(command)) return DK_INVALID_COMMAND;
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg || (msg->kind != DKI_KIND_MESSAGE && msg->kind != DKI_KIND_FILE && msg->kind != DKI_KIND_DICOMDIR))
            return DK_INVALID_MESSAGE_ID;
        if (DKI_SetObjectName(msg, serviceName) != DK_NORMAL_COMPLETION) return DK_SYSTEM_ERROR;
        msg->command = command;
        if (DKI_SOPEntry* entry = DKI_GetSOPEntryByName(serviceName)) msg->serviceNumber = entry->number;
        bool dicomdir = DKT_strnicmp(serviceName, "DICOMDIR", 8) == 0;
        if (msg->kind == DKI_KIND_DICOMDIR && !dicomdir) msg->kind = DKI_KIND_FILE;
        else if (dicomdir && msg->kind != DKI_KIND_DICOMDIR) {
            // the directory model itself is the DICOMDIR layer's; the object keeps the root attributes
            msg->kind = DKI_KIND_DICOMDIR;
            DKI_TagObj* node;
            for (uint32_t tag : {DK_TAG_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity,
                                 DK_TAG_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity}) {
                if (!DKI_GetTagInfo(msg, tag)) DKI_newTag(msg, tag, DK_VR_UL, 1, 1, &node);
                uint32_t zero = 0;
                DKI_SetValueByObject(false, msg, tag, DK_TYPE_UINT, &zero);
            }
            if (!DKI_GetTagInfo(msg, DK_TAG_DirectoryRecordSequence))
                DKI_newTag(msg, DK_TAG_DirectoryRecordSequence, DK_VR_SQ, 1, kNoUpperBound, &node);
        }
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Get_Message_Service(int msgID, char** serviceName, unsigned short* command) {
    return DKI_StartedBoundary("DK_Get_Message_Service", [&]() -> DK_STATUS {
        if (!serviceName || !command) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg || (msg->kind != DKI_KIND_MESSAGE && msg->kind != DKI_KIND_FILE && msg->kind != DKI_KIND_DICOMDIR))
            return DK_INVALID_MESSAGE_ID;
        *serviceName = msg->serviceName;
        *command = static_cast<unsigned short>(msg->command);
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Get_UID_From_Dicora_Service(const char* serviceName, char* buffer, int length) {
    return DKI_StartedBoundary("DK_Get_UID_From_Dicora_Service", [&]() -> DK_STATUS {
        if (!serviceName || !buffer) return DK_NULL_POINTER_PARM;
        DKI_SOPEntry* entry = DKI_GetSOPEntryByName(serviceName);
        if (!entry) return DK_UNKNOWN_SERVICE;
        size_t need = std::strlen(entry->uid) + 1;
        if (length < 0 || static_cast<size_t>(length) < need) return DK_BUFFER_TOO_SMALL;
        std::memcpy(buffer, entry->uid, need);
        return DK_NORMAL_COMPLETION;
    });
}
