// Value calls on private attributes named by (creator code, group, element byte): each resolves
// the tag that the attribute has in this message and then does what its public counterpart does.
#include "Library.h"
#include "Message.h"
#include "Values.h"

#include <cstring>

namespace dicora {
namespace {

// Resolves to the tag in this message; an attribute resolution also wants the attribute itself.
DK_STATUS resolve(bool attribute, int id, const char* creator, unsigned short group, unsigned short element,
                  uint32_t* tag) {
    DKI_MsgObj* msg = nullptr;
    uint8_t byte = static_cast<uint8_t>(element & 0xFF);
    DK_STATUS status = attribute ? DKI_FindPrivateAttribute(id, creator, group, byte, &msg, tag)
                                 : DKI_FindPrivateElement(id, creator, group, byte, &msg, tag);
    if (status == DK_PRIVATE_BLOCK_FOUND) return DK_NORMAL_COMPLETION;
    if (status == DK_PRIVATE_BLOCK_NOT_FOUND) return DK_INVALID_PRIVATE_CODE;
    return status;
}

// Text reads without the decimal-comma option of the public calls.
DK_STATUS textRead(bool first, int id, uint32_t tag, int size, char* buffer) {
    DKI_TagObj* node = nullptr;
    return DKI_GetAttribute(first, DKI_msgObjPtr(id), tag, DK_TYPE_STRING, size, buffer, &node);
}

DK_STATUS genericRead(bool first, int id, uint32_t tag, DK_VALUE_TYPE type, int size, void* buffer, int* length) {
    if (type != DK_TYPE_STRING)
        return first ? DK_Get_Value(id, tag, type, size, buffer, length)
                     : DK_Get_Next_Value(id, tag, type, size, buffer, length);
    *length = 0;
    DK_STATUS status = textRead(first, id, tag, size, static_cast<char*>(buffer));
    if (status == DK_NORMAL_COMPLETION) *length = static_cast<int>(std::strlen(static_cast<char*>(buffer)));
    return status;
}

} // namespace
} // namespace dicora

using namespace dicora;

// The frame of every member: start-up test, null pointers, resolution, then the counterpart.
#define P_CALL(Name, attribute, nullTest, body)                                                        \
    DKI_StartedBoundary(Name, [&]() -> DK_STATUS {                                                    \
        if (!creator || (nullTest)) return DK_NULL_POINTER_PARM;                                       \
        uint32_t tag = 0;                                                                              \
        DK_STATUS resolved = resolve(attribute, msgID, creator, group, element, &tag);                 \
        if (resolved != DK_NORMAL_COMPLETION) return resolved;                                         \
        return body;                                                                                   \
    })
#define P_ARGS int msgID, const char *creator, unsigned short group, unsigned short element

extern "C" {

DK_STATUS DK_Get_pValue_To_Buffer(P_ARGS, int size, void* buffer, int* length) {
    return P_CALL("DK_Get_pValue_To_Buffer", false, !buffer || !length,
                  DK_Get_Value_To_Buffer(msgID, tag, size, buffer, length));
}
DK_STATUS DK_Get_pValue_Count(P_ARGS, int* count) {
    return P_CALL("DK_Get_pValue_Count", false, !count, DK_Get_Value_Count(msgID, tag, count));
}
DK_STATUS DK_Get_pValue(P_ARGS, DK_VALUE_TYPE type, int size, void* buffer, int* length) {
    return P_CALL("DK_Get_pValue", false, !buffer || !length, genericRead(true, msgID, tag, type, size, buffer, length));
}
DK_STATUS DK_Get_Next_pValue(P_ARGS, DK_VALUE_TYPE type, int size, void* buffer, int* length) {
    return P_CALL("DK_Get_Next_pValue", false, !buffer || !length,
                  genericRead(false, msgID, tag, type, size, buffer, length));
}
DK_STATUS DK_Get_pValue_To_Function(P_ARGS, void* userData, DK_ValueReceiver receiver) {
    return P_CALL("DK_Get_pValue_To_Function", false, !receiver,
                  DK_Get_Value_To_Function(msgID, tag, userData, receiver));
}
DK_STATUS DK_Get_pValue_Length(P_ARGS, int valueNumber, unsigned long* length) {
    return DKI_StartedBoundary("DK_Get_pValue_Length", [&]() -> DK_STATUS {
        if (!creator || !length) return DK_NULL_POINTER_PARM;
        if (valueNumber < 1) return DK_INVALID_VALUE_NUMBER;
        uint32_t tag = 0;
        DK_STATUS resolved = resolve(false, msgID, creator, group, element, &tag);
        if (resolved != DK_NORMAL_COMPLETION) return resolved;
        return DK_Get_Value_Length(msgID, tag, valueNumber, length);
    });
}
DK_STATUS DK_Get_pValue_To_String(P_ARGS, int size, char* buffer) {
    return P_CALL("DK_Get_pValue_To_String", false, !buffer, textRead(true, msgID, tag, size, buffer));
}
DK_STATUS DK_Get_Next_pValue_To_String(P_ARGS, int size, char* buffer) {
    return P_CALL("DK_Get_Next_pValue_To_String", false, !buffer, textRead(false, msgID, tag, size, buffer));
}

#define P_TYPED_READERS(Name, CType)                                                                       \
    DK_STATUS DK_Get_pValue_To_##Name(P_ARGS, CType* value) {                                              \
        return P_CALL("DK_Get_pValue_To_" #Name, false, !value, DK_Get_Value_To_##Name(msgID, tag, value)); \
    }                                                                                                      \
    DK_STATUS DK_Get_Next_pValue_To_##Name(P_ARGS, CType* value) {                                         \
        return P_CALL("DK_Get_Next_pValue_To_" #Name, false, !value,                                       \
                      DK_Get_Next_Value_To_##Name(msgID, tag, value));                                     \
    }
P_TYPED_READERS(Int, int)
P_TYPED_READERS(UInt, unsigned int)
P_TYPED_READERS(ShortInt, short)
P_TYPED_READERS(UShortInt, unsigned short)
P_TYPED_READERS(LongInt, long)
P_TYPED_READERS(ULongInt, unsigned long)
P_TYPED_READERS(Float, float)
P_TYPED_READERS(Double, double)
#undef P_TYPED_READERS

DK_STATUS DK_Set_pValue_To_NULL(P_ARGS) {
    return P_CALL("DK_Set_pValue_To_NULL", false, false, DK_Set_Value_To_NULL(msgID, tag));
}
DK_STATUS DK_Set_Next_pValue_To_NULL(P_ARGS) {
    return P_CALL("DK_Set_Next_pValue_To_NULL", false, false, DK_Set_Next_Value_To_NULL(msgID, tag));
}
DK_STATUS DK_Set_pValue_To_Empty(P_ARGS) {
    return P_CALL("DK_Set_pValue_To_Empty", true, false, DK_Set_Value_To_Empty(msgID, tag));
}
DK_STATUS DK_Set_pValue(P_ARGS, DK_VALUE_TYPE type, const void* value) {
    return P_CALL("DK_Set_pValue", true, !value, DK_Set_Value(msgID, tag, type, value));
}
DK_STATUS DK_Set_Next_pValue(P_ARGS, DK_VALUE_TYPE type, const void* value) {
    return P_CALL("DK_Set_Next_pValue", true, !value, DK_Set_Next_Value(msgID, tag, type, value));
}
DK_STATUS DK_Set_pValue_From_String(P_ARGS, const char* value) {
    return P_CALL("DK_Set_pValue_From_String", true, !value, DK_Set_Value_From_String(msgID, tag, value));
}
DK_STATUS DK_Set_Next_pValue_From_String(P_ARGS, const char* value) {
    return P_CALL("DK_Set_Next_pValue_From_String", true, !value, DK_Set_Next_Value_From_String(msgID, tag, value));
}

#define P_TYPED_SETTERS(Name, CType)                                                                       \
    DK_STATUS DK_Set_pValue_From_##Name(P_ARGS, CType value) {                                             \
        return P_CALL("DK_Set_pValue_From_" #Name, true, false, DK_Set_Value_From_##Name(msgID, tag, value)); \
    }                                                                                                      \
    DK_STATUS DK_Set_Next_pValue_From_##Name(P_ARGS, CType value) {                                        \
        return P_CALL("DK_Set_Next_pValue_From_" #Name, true, false,                                       \
                      DK_Set_Next_Value_From_##Name(msgID, tag, value));                                   \
    }
P_TYPED_SETTERS(Int, int)
P_TYPED_SETTERS(UInt, unsigned int)
P_TYPED_SETTERS(ShortInt, short)
P_TYPED_SETTERS(UShortInt, unsigned short)
P_TYPED_SETTERS(LongInt, long)
P_TYPED_SETTERS(ULongInt, unsigned long)
P_TYPED_SETTERS(Float, float)
P_TYPED_SETTERS(Double, double)
#undef P_TYPED_SETTERS

DK_STATUS DK_Set_pValue_From_Buffer(P_ARGS, const void* buffer, unsigned long length) {
    return P_CALL("DK_Set_pValue_From_Buffer", true, false, DK_Set_Value_From_Buffer(msgID, tag, buffer, length));
}
DK_STATUS DK_Set_pValue_From_Function(P_ARGS, void* userData, DK_ValueProvider provider) {
    return P_CALL("DK_Set_pValue_From_Function", true, !provider, [&] {
        DK_STATUS status = DK_Set_Value_From_Function(msgID, tag, userData, provider);
        return status == DK_TEMP_FILE_ERROR ? DK_SYSTEM_ERROR : status;
    }());
}

} // extern "C"
