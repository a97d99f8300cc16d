/* Validation of messages against their definitions, structured-report content trees and the
 * private-attribute value calls. Included by dicora.h. */
#ifndef DICORA_DK_VALIDATE_H
#define DICORA_DK_VALIDATE_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- validation ------------------------------------------------------------------------------ */

/* One finding; owned by the validated object until its next validation or its release. */
typedef struct DK_Validation_Error {
    uint32_t tag;
    int object_id;    /* the message, file or item that holds the attribute */
    int value_number; /* 1-based; 0 for the attribute as a whole */
    DK_STATUS status;
} DK_Validation_Error;

/* Levels: 1 errors, 2 errors and warnings, 3 everything. */
DK_EXPORT DK_STATUS DK_Validate_Message(int msgID, DK_Validation_Error** error, int level);
DK_EXPORT DK_STATUS DK_Validate_Attribute(int msgID, uint32_t tag, DK_Validation_Error** error, int level);
DK_EXPORT DK_STATUS DK_Validate_File(int fileID, DK_Validation_Error** error, int level);
DK_EXPORT DK_STATUS DK_Get_Next_Validate_Error(int msgID, DK_Validation_Error** error);

/* ---- structured-report content trees ---------------------------------------------------------- */

/* Locations: "1" for the root, "1.2.3" for the third child of the second child of the root. */
DK_EXPORT DK_STATUS DK_SR_Add_Root(int msgID, int* rootID);
DK_EXPORT DK_STATUS DK_Message_To_SR(int msgID);
DK_EXPORT DK_STATUS DK_SR_Add_Child(int parentID, int itemID);
/* For binding layers: sequenceFlag 0 links the item without touching the Content Sequence. */
DK_EXPORT DK_STATUS DKI_SRAddChild(int parentID, int itemID, int sequenceFlag);
DK_EXPORT DK_STATUS DK_SR_Get_Root(int id, int* rootID);
DK_EXPORT DK_STATUS DK_SR_Get_First_Child(int id, int* childID, int* last);
DK_EXPORT DK_STATUS DK_SR_Get_Next_Child(int id, int* childID, int* last);
DK_EXPORT DK_STATUS DK_SR_Get_Child_Count(int id, int* count);
DK_EXPORT DK_STATUS DK_SR_Get_Location(int id, int length, char* buffer);
DK_EXPORT DK_STATUS DK_SR_Delete_Child(int id);
DK_EXPORT DK_STATUS DK_SR_To_Message(int id);

/* ---- private-attribute values: (creator code, odd group, element byte) in place of a tag ------ */

#define DK_PARGS int msgID, const char *creator, unsigned short group, unsigned short element
DK_EXPORT DK_STATUS DK_Get_pValue_To_Buffer(DK_PARGS, int size, void* buffer, int* length);
DK_EXPORT DK_STATUS DK_Get_pValue_Count(DK_PARGS, int* count);
DK_EXPORT DK_STATUS DK_Get_pValue(DK_PARGS, DK_VALUE_TYPE type, int size, void* buffer, int* length);
DK_EXPORT DK_STATUS DK_Get_Next_pValue(DK_PARGS, DK_VALUE_TYPE type, int size, void* buffer, int* length);
DK_EXPORT DK_STATUS DK_Get_pValue_To_Function(DK_PARGS, void* userData, DK_ValueReceiver receiver);
DK_EXPORT DK_STATUS DK_Get_pValue_Length(DK_PARGS, int valueNumber, unsigned long* length);
DK_EXPORT DK_STATUS DK_Get_pValue_To_String(DK_PARGS, int size, char* buffer);
DK_EXPORT DK_STATUS DK_Get_Next_pValue_To_String(DK_PARGS, int size, char* buffer);
#define DK_P_TYPED(Name, CType)                                                                        \
    DK_EXPORT DK_STATUS DK_Get_pValue_To_##Name(DK_PARGS, CType* value);                                \
    DK_EXPORT DK_STATUS DK_Get_Next_pValue_To_##Name(DK_PARGS, CType* value);                           \
    DK_EXPORT DK_STATUS DK_Set_pValue_From_##Name(DK_PARGS, CType value);                               \
    DK_EXPORT DK_STATUS DK_Set_Next_pValue_From_##Name(DK_PARGS, CType value);
DK_P_TYPED(Int, int)
DK_P_TYPED(UInt, unsigned int)
DK_P_TYPED(ShortInt, short)
DK_P_TYPED(UShortInt, unsigned short)
DK_P_TYPED(LongInt, long)
DK_P_TYPED(ULongInt, unsigned long)
DK_P_TYPED(Float, float)
DK_P_TYPED(Double, double)
#undef DK_P_TYPED
DK_EXPORT DK_STATUS DK_Set_pValue_To_NULL(DK_PARGS);
DK_EXPORT DK_STATUS DK_Set_Next_pValue_To_NULL(DK_PARGS);
DK_EXPORT DK_STATUS DK_Set_pValue_To_Empty(DK_PARGS);
DK_EXPORT DK_STATUS DK_Set_pValue(DK_PARGS, DK_VALUE_TYPE type, const void* value);
DK_EXPORT DK_STATUS DK_Set_Next_pValue(DK_PARGS, DK_VALUE_TYPE type, const void* value);
DK_EXPORT DK_STATUS DK_Set_pValue_From_String(DK_PARGS, const char* value);
DK_EXPORT DK_STATUS DK_Set_Next_pValue_From_String(DK_PARGS, const char* value);
DK_EXPORT DK_STATUS DK_Set_pValue_From_Buffer(DK_PARGS, const void* buffer, unsigned long length);
DK_EXPORT DK_STATUS DK_Set_pValue_From_Function(DK_PARGS, void* userData, DK_ValueProvider provider);
#undef DK_PARGS

#ifdef __cplusplus
}
#endif

#endif
