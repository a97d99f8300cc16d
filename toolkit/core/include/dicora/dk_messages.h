/* DicoraCore: messages, items and files, their attribute values, callbacks, streams and DICOM
 * files. Included by dicora.h; do not include it alone.
 *
 * An object (message, item, file) is used by one thread at a time. Texts returned by pointer stay
 * owned by the toolkit and are valid until the object changes. */
#ifndef DICORA_DK_MESSAGES_H
#define DICORA_DK_MESSAGES_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- value types and caller functions --------------------------------------------------------- */

typedef enum DK_VALUE_TYPE {
    DK_TYPE_STRING = 0,
    DK_TYPE_INT = 1,
    DK_TYPE_UINT = 2,
    DK_TYPE_SHORTINT = 3,
    DK_TYPE_USHORTINT = 4,
    DK_TYPE_LONGINT = 5,  /* 32-bit through DK_Get_Value / DK_Set_Value */
    DK_TYPE_ULONGINT = 6, /* 32-bit through DK_Get_Value / DK_Set_Value */
    DK_TYPE_FLOAT = 7,
    DK_TYPE_DOUBLE = 8,
    DK_TYPE_BUFFER = 9
} DK_VALUE_TYPE;

/* Value callback request codes. */
#define DK_REQUEST_DATA 300
#define DK_REQUEST_LENGTH 301
#define DK_PROVIDING_DATA 302
#define DK_PROVIDING_LENGTH 303
#define DK_PROVIDING_OFFSET 304
#define DK_PROVIDING_FRAGMENT_REPLACEMENT 305
#define DK_FREE_DATA 306

typedef DK_STATUS (*DK_ValueCallback)(int msgID, uint32_t tag, void* userData, int request, uint32_t* dataLength,
                                      void** data, int first, int* last);
typedef DK_STATUS (*DK_pValueCallback)(int msgID, const char* creator, unsigned short group, unsigned char element,
                                       void* userData, int request, uint32_t* dataLength, void** data, int first,
                                       int* last);
/* Compressor or decompressor; the output stays the callback's until its next call. */
typedef DK_STATUS (*DK_CompressionCallback)(int msgID, void** context, unsigned int inLength, void* inData,
                                            unsigned int* outLength, void** outData, int first, int last,
                                            int release);
/* Receives a value (or a frame) piece by piece; return 1 for more. */
typedef DK_STATUS (*DK_ValueReceiver)(int msgID, uint32_t tag, void* userData, int length, void* data, int first,
                                      int last);
/* Supplies a value piece by piece until it sets *last. */
typedef DK_STATUS (*DK_ValueProvider)(int msgID, uint32_t tag, int first, void* userData, int* length, void** data,
                                      int* last);

/* Stream output (encoding) and input (decoding) functions; 1 goes on. */
typedef DK_STATUS (*DK_StreamFunction)(int msgID, void* userInfo, int blockSize, void* block, int isFirst,
                                       int isLast);
typedef DK_STATUS (*DK_StreamReadFunction)(int msgID, void* userInfo, int isFirst, int* blockSize, void** block,
                                           int* isLast);
/* File output and input functions: the first argument is the file name kept in the object. A
   reading function finds in *block and *blockSize where the toolkit would have the next bytes and
   how many it would take there (NULL and 0 when it has no such place): it may read up to that many
   straight there and leave *block as it is, or hand over a block of its own as always. */
typedef DK_STATUS (*DK_FileFunction)(const char* fileName, void* userInfo, int blockSize, void* block, int isFirst,
                                     int isLast);
typedef DK_STATUS (*DK_FileReadFunction)(const char* fileName, void* userInfo, int* blockSize, void** block,
                                         int isFirst, int* isLast);

/* ---- messages and items ----------------------------------------------------------------------- */

DK_EXPORT DK_STATUS DK_Open_Message(int* msgID, const char* serviceName, unsigned short command);
DK_EXPORT DK_STATUS DK_Open_Empty_Message(int* msgID);
DK_EXPORT DK_STATUS DK_Open_Item(int* itemID, const char* itemName);
DK_EXPORT DK_STATUS DK_Open_Empty_Item(int* itemID);
DK_EXPORT DK_STATUS DK_Free_Message(int* msgID);
DK_EXPORT DK_STATUS DK_Free_Item(int* itemID);
DK_EXPORT DK_STATUS DK_Empty_Message(int msgID);
DK_EXPORT DK_STATUS DK_Empty_Item(int itemID);
DK_EXPORT DK_STATUS DK_Duplicate_Message(int sourceID, int* newID, TRANSFER_SYNTAX syntax,
                                         DK_CompressionCallback compressor, DK_CompressionCallback decompressor);

DK_EXPORT DK_STATUS DK_Add_Standard_Attribute(int msgID, uint32_t tag);
DK_EXPORT DK_STATUS DK_Add_Nonstandard_Attribute(int msgID, uint32_t tag, DK_VR_CODE vr);
DK_EXPORT DK_STATUS DK_Add_Private_Block(int msgID, const char* creator, unsigned short group);
DK_EXPORT DK_STATUS DK_Add_Private_Attribute(int msgID, const char* creator, unsigned short group,
                                             unsigned char element, DK_VR_CODE vr);
DK_EXPORT DK_STATUS DK_Delete_Attribute(int msgID, uint32_t tag);
DK_EXPORT DK_STATUS DK_Delete_Range(int msgID, uint32_t firstTag, uint32_t lastTag);
DK_EXPORT DK_STATUS DK_Delete_Current_Value(int msgID, uint32_t tag);
DK_EXPORT DK_STATUS DK_Delete_Private_Attribute(int msgID, const char* creator, unsigned short group,
                                                unsigned char element);
DK_EXPORT DK_STATUS DK_Delete_Private_Block(int msgID, const char* creator, unsigned short group);
DK_EXPORT DK_STATUS DK_Set_Value_Representation(int msgID, uint32_t tag, DK_VR_CODE vr);
DK_EXPORT DK_STATUS DK_Set_pValue_Representation(int msgID, const char* creator, unsigned short group,
                                                 unsigned char element, DK_VR_CODE vr);

DK_EXPORT DK_STATUS DK_Get_First_Attribute(int msgID, uint32_t* tag, DK_VR_CODE* vr, int* count);
DK_EXPORT DK_STATUS DK_Get_Next_Attribute(int msgID, uint32_t* tag, DK_VR_CODE* vr, int* count);
DK_EXPORT DK_STATUS DK_Get_Attribute_Info(int msgID, uint32_t tag, DK_VR_CODE* vr, int* count);
DK_EXPORT DK_STATUS DK_Get_pAttribute_Info(int msgID, const char* creator, unsigned short group,
                                           unsigned char element, DK_VR_CODE* vr, int* count);

DK_EXPORT DK_STATUS DK_Set_Service_Command(int msgID, const char* serviceName, unsigned short command);
DK_EXPORT DK_STATUS DK_Get_Message_Service(int msgID, char** serviceName, unsigned short* command);
DK_EXPORT DK_STATUS DK_Get_UID_From_Dicora_Service(const char* serviceName, char* buffer, int length);

/* Print an object; a null or unwritable file name prints to standard output. Return 0. */
DK_EXPORT int DK_List_Message(int msgID, const char* fileName);
DK_EXPORT int DK_List_Item(int itemID, const char* fileName);

/* ---- callbacks -------------------------------------------------------------------------------- */

DK_EXPORT DK_STATUS DK_Register_Callback_Function(int applicationID, uint32_t tag, void* userData,
                                                  DK_ValueCallback function);
DK_EXPORT DK_STATUS DK_Register_pCallback_Function(int applicationID, const char* creator, unsigned short group,
                                                   unsigned char element, void* userData, DK_pValueCallback function);
DK_EXPORT DK_STATUS DK_Release_Callback_Function(int applicationID, uint32_t tag);
DK_EXPORT DK_STATUS DK_Release_pCallback_Function(int applicationID, const char* creator, unsigned short group,
                                                  unsigned char element);
DK_EXPORT DK_STATUS DK_Set_Message_Callbacks(int applicationID, int msgID);
DK_EXPORT DK_STATUS DK_Register_Compression_Callbacks(int msgID, DK_CompressionCallback compressor,
                                                      DK_CompressionCallback decompressor);

/* ---- reading values --------------------------------------------------------------------------- */

DK_EXPORT DK_STATUS DK_Get_Value_To_String(int msgID, uint32_t tag, int size, char* buffer);
DK_EXPORT DK_STATUS DK_Get_Next_Value_To_String(int msgID, uint32_t tag, int size, char* buffer);
DK_EXPORT DK_STATUS DK_Get_Value_To_Int(int msgID, uint32_t tag, int* value);
DK_EXPORT DK_STATUS DK_Get_Next_Value_To_Int(int msgID, uint32_t tag, int* value);
DK_EXPORT DK_STATUS DK_Get_Value_To_UInt(int msgID, uint32_t tag, unsigned int* value);
DK_EXPORT DK_STATUS DK_Get_Next_Value_To_UInt(int msgID, uint32_t tag, unsigned int* value);
DK_EXPORT DK_STATUS DK_Get_Value_To_ShortInt(int msgID, uint32_t tag, short* value);
DK_EXPORT DK_STATUS DK_Get_Next_Value_To_ShortInt(int msgID, uint32_t tag, short* value);
DK_EXPORT DK_STATUS DK_Get_Value_To_UShortInt(int msgID, uint32_t tag, unsigned short* value);
DK_EXPORT DK_STATUS DK_Get_Next_Value_To_UShortInt(int msgID, uint32_t tag, unsigned short* value);
DK_EXPORT DK_STATUS DK_Get_Value_To_LongInt(int msgID, uint32_t tag, long* value);
DK_EXPORT DK_STATUS DK_Get_Next_Value_To_LongInt(int msgID, uint32_t tag, long* value);
DK_EXPORT DK_STATUS DK_Get_Value_To_ULongInt(int msgID, uint32_t tag, unsigned long* value);
DK_EXPORT DK_STATUS DK_Get_Next_Value_To_ULongInt(int msgID, uint32_t tag, unsigned long* value);
DK_EXPORT DK_STATUS DK_Get_Value_To_Float(int msgID, uint32_t tag, float* value);
DK_EXPORT DK_STATUS DK_Get_Next_Value_To_Float(int msgID, uint32_t tag, float* value);
DK_EXPORT DK_STATUS DK_Get_Value_To_Double(int msgID, uint32_t tag, double* value);
DK_EXPORT DK_STATUS DK_Get_Next_Value_To_Double(int msgID, uint32_t tag, double* value);
DK_EXPORT DK_STATUS DK_Get_Value(int msgID, uint32_t tag, DK_VALUE_TYPE type, int size, void* buffer, int* length);
DK_EXPORT DK_STATUS DK_Get_Next_Value(int msgID, uint32_t tag, DK_VALUE_TYPE type, int size, void* buffer,
                                      int* length);
DK_EXPORT DK_STATUS DK_Get_Value_Count(int msgID, uint32_t tag, int* count);
DK_EXPORT DK_STATUS DK_Get_Value_Length(int msgID, uint32_t tag, int valueNumber, unsigned long* length);
DK_EXPORT DK_STATUS DK_Get_Value_To_Buffer(int msgID, uint32_t tag, int size, void* buffer, int* length);
DK_EXPORT DK_STATUS DK_Get_Value_To_Function(int msgID, uint32_t tag, void* userData, DK_ValueReceiver receiver);
DK_EXPORT DK_STATUS DK_Get_Encapsulated_Value_To_Function(int msgID, uint32_t tag, void* userData,
                                                          DK_ValueReceiver receiver);
DK_EXPORT DK_STATUS DK_Get_Next_Encapsulated_Value_To_Function(int msgID, uint32_t tag, void* userData,
                                                               DK_ValueReceiver receiver);

/* ---- writing values --------------------------------------------------------------------------- */

DK_EXPORT DK_STATUS DK_Set_Value(int msgID, uint32_t tag, DK_VALUE_TYPE type, const void* value);
DK_EXPORT DK_STATUS DK_Set_Next_Value(int msgID, uint32_t tag, DK_VALUE_TYPE type, const void* value);
DK_EXPORT DK_STATUS DK_Set_Value_From_String(int msgID, uint32_t tag, const char* value);
DK_EXPORT DK_STATUS DK_Set_Next_Value_From_String(int msgID, uint32_t tag, const char* value);
DK_EXPORT DK_STATUS DK_Set_Value_From_Int(int msgID, uint32_t tag, int value);
DK_EXPORT DK_STATUS DK_Set_Next_Value_From_Int(int msgID, uint32_t tag, int value);
DK_EXPORT DK_STATUS DK_Set_Value_From_UInt(int msgID, uint32_t tag, unsigned int value);
DK_EXPORT DK_STATUS DK_Set_Next_Value_From_UInt(int msgID, uint32_t tag, unsigned int value);
DK_EXPORT DK_STATUS DK_Set_Value_From_ShortInt(int msgID, uint32_t tag, short value);
DK_EXPORT DK_STATUS DK_Set_Next_Value_From_ShortInt(int msgID, uint32_t tag, short value);
DK_EXPORT DK_STATUS DK_Set_Value_From_UShortInt(int msgID, uint32_t tag, unsigned short value);
DK_EXPORT DK_STATUS DK_Set_Next_Value_From_UShortInt(int msgID, uint32_t tag, unsigned short value);
DK_EXPORT DK_STATUS DK_Set_Value_From_LongInt(int msgID, uint32_t tag, long value);
DK_EXPORT DK_STATUS DK_Set_Next_Value_From_LongInt(int msgID, uint32_t tag, long value);
DK_EXPORT DK_STATUS DK_Set_Value_From_ULongInt(int msgID, uint32_t tag, unsigned long value);
DK_EXPORT DK_STATUS DK_Set_Next_Value_From_ULongInt(int msgID, uint32_t tag, unsigned long value);
DK_EXPORT DK_STATUS DK_Set_Value_From_Float(int msgID, uint32_t tag, float value);
DK_EXPORT DK_STATUS DK_Set_Next_Value_From_Float(int msgID, uint32_t tag, float value);
DK_EXPORT DK_STATUS DK_Set_Value_From_Double(int msgID, uint32_t tag, double value);
DK_EXPORT DK_STATUS DK_Set_Next_Value_From_Double(int msgID, uint32_t tag, double value);
DK_EXPORT DK_STATUS DK_Set_Value_To_NULL(int msgID, uint32_t tag);
DK_EXPORT DK_STATUS DK_Set_Next_Value_To_NULL(int msgID, uint32_t tag);
DK_EXPORT DK_STATUS DK_Set_Value_To_Empty(int msgID, uint32_t tag);
DK_EXPORT DK_STATUS DK_Set_Value_From_Buffer(int msgID, uint32_t tag, const void* buffer, unsigned long length);
DK_EXPORT DK_STATUS DK_Set_Value_From_Function(int msgID, uint32_t tag, void* userData, DK_ValueProvider provider);

DK_EXPORT DK_STATUS DK_Set_Encapsulated_Value_From_Function(int msgID, uint32_t tag, void* userData,
                                                            DK_ValueProvider provider);
DK_EXPORT DK_STATUS DK_Set_Next_Encapsulated_Value_From_Function(int msgID, uint32_t tag, void* userData,
                                                                 DK_ValueProvider provider);
DK_EXPORT DK_STATUS DK_Close_Encapsulated_Value(int msgID, uint32_t tag);
DK_EXPORT DK_STATUS DK_Byte_Swap_OBOW(int msgID, uint32_t tag);

/* ---- streams ---------------------------------------------------------------------------------- */

DK_EXPORT DK_STATUS DK_Message_To_Stream(int msgID, uint32_t startTag, uint32_t endTag, TRANSFER_SYNTAX syntax,
                                         void* userInfo, DK_StreamFunction function);
DK_EXPORT DK_STATUS DK_Get_Stream_Length(int msgID, uint32_t startTag, uint32_t endTag, unsigned long* length,
                                         TRANSFER_SYNTAX syntax);
DK_EXPORT DK_STATUS DK_Stream_To_Message(int msgID, uint32_t startTag, uint32_t stopTag, TRANSFER_SYNTAX syntax,
                                         uint32_t* errorTag, void* userInfo, DK_StreamReadFunction function);
DK_EXPORT DK_STATUS DK_Stream_To_Message_With_Offset(int msgID, uint32_t startTag, uint32_t stopTag,
                                                     TRANSFER_SYNTAX syntax, uint32_t* errorTag,
                                                     unsigned long* offset, void* userInfo,
                                                     DK_StreamReadFunction function);

/* ---- DICOM files ------------------------------------------------------------------------------ */

DK_EXPORT DK_STATUS DK_Create_File(int* fileID, const char* fileName, const char* serviceName, unsigned short command);
DK_EXPORT DK_STATUS DK_Create_Empty_File(int* fileID, const char* fileName);
DK_EXPORT DK_STATUS DK_Message_To_File(int msgID, const char* fileName);
DK_EXPORT DK_STATUS DK_File_To_Message(int fileID);
DK_EXPORT DK_STATUS DK_Free_File(int* fileID);
DK_EXPORT DK_STATUS DK_Empty_File(int fileID);
DK_EXPORT DK_STATUS DK_Reset_Filename(int fileID, const char* fileName);
DK_EXPORT DK_STATUS DK_Get_Filename(int fileID, char* buffer, int size);
DK_EXPORT DK_STATUS DK_Get_File_Preamble(int fileID, char* buffer);
DK_EXPORT DK_STATUS DK_Set_File_Preamble(int fileID, const char* buffer);
DK_EXPORT DK_STATUS DK_Get_File_Length(int fileID, unsigned long* length);
DK_EXPORT DK_STATUS DK_Open_File(int applicationID, int fileID, void* userInfo, DK_FileReadFunction function);
DK_EXPORT DK_STATUS DK_Open_File_Bypass_OBOW(int applicationID, int fileID, void* userInfo,
                                             DK_FileReadFunction function);
DK_EXPORT DK_STATUS DK_Open_File_Upto_Tag(int applicationID, int fileID, void* userInfo, uint32_t stopTag,
                                          unsigned long* offset, DK_FileReadFunction function);
DK_EXPORT DK_STATUS DK_Write_File(int fileID, int padSize, void* userInfo, DK_FileFunction function);
DK_EXPORT DK_STATUS DK_Write_File_By_Callback(int applicationID, int fileID, int padSize, void* userInfo,
                                              DK_FileFunction function);
DK_EXPORT void DK_List_File(int fileID, const char* listFileName);

#ifdef __cplusplus
}
#endif

#endif
