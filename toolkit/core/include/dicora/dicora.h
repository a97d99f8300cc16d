/* DicoraCore: the DICOM toolkit's C interface.
 *
 * Every DK_ call returns a DK_STATUS; results travel through out-parameters. Objects are named by
 * integer IDs, never by pointer. Threads: start-up, reset, release and DK_Set_QuenwickINI are made
 * from one thread while no other thread is inside the toolkit; every other call may come from any
 * thread once the library is started. Texts returned by the toolkit stay owned by it. */
#ifndef DICORA_DICORA_H
#define DICORA_DICORA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DK_EXPORT __attribute__((visibility("default")))
#define DK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define DK_EXPORT
#define DK_PRINTF(f, a)
#endif

/* ---- status codes ---------------------------------------------------------------------------- */

typedef enum DK_STATUS {
#define DK_STATUS_ENTRY(name, code, text) name = code,
#include "dicora/DkStatusList.h"
#undef DK_STATUS_ENTRY
    DK_STATUS_FORCE_32_BIT = 0x7FFFFFFF
} DK_STATUS;

/* The fixed text of a status; "Unknown Error" for a code without one. Needs no start-up, takes no
 * lock; the text is constant and must not be freed. */
DK_EXPORT const char* DK_Error_Message(DK_STATUS status);

/* What was wrong with the data when the last read of a file, stream or message on this thread
 * ended with this status, in words about the data ("the file is cut short: it ends at byte 5001,
 * inside the value of (7FE0,0010)"); the status's own text when that read did not end with it or
 * the reader had nothing to add. Needs no start-up; the text stays valid until this thread's next
 * read and must not be freed. */
DK_EXPORT const char* DK_Read_Failure_Message(DK_STATUS status);

/* ---- versions -------------------------------------------------------------------------------- */

#define DK_TOOLKIT_TITLE "Dicora DICOM Toolkit"
#define DK_VERSION "3.8.0 IB2"
#define DK_BUILD_DATE "Jan 31 2008"
/* The text a caller's configuration or dictionary record carries to pass the version check. */
#define DK_VERSION_TEXT DK_TOOLKIT_TITLE ", Version " DK_VERSION ", " DK_BUILD_DATE

/* ---- handles --------------------------------------------------------------------------------- */

typedef int DK_AppID;    /* application: 1000 to 31000 */
typedef int DK_AssocID;  /* association: 10000 to 31000 */
typedef int DK_MsgID;    /* message, item, file, DICOMDIR, SR object: 100 up; -1 is none */
typedef int DK_EntityID; /* DICOMDIR entity: 100 to 31000 */

/* ---- value representations and transfer syntaxes --------------------------------------------- */

typedef enum DK_VR_CODE {
    DK_VR_AE = 0, DK_VR_AS, DK_VR_CS, DK_VR_DA, DK_VR_DS, DK_VR_DT, DK_VR_IS, DK_VR_LO, DK_VR_LT,
    DK_VR_PN, DK_VR_SH, DK_VR_ST, DK_VR_TM, DK_VR_UT, DK_VR_UI, DK_VR_SS, DK_VR_US, DK_VR_AT,
    DK_VR_SL, DK_VR_UL, DK_VR_FL, DK_VR_FD, DK_VR_UN, DK_VR_OB, DK_VR_OW, DK_VR_OL, DK_VR_OF,
    DK_VR_SQ
} DK_VR_CODE;

typedef enum TRANSFER_SYNTAX {
    IMPLICIT_LITTLE_ENDIAN = 100,
    EXPLICIT_LITTLE_ENDIAN = 101,
    EXPLICIT_BIG_ENDIAN = 102,
    IMPLICIT_BIG_ENDIAN = 103,
    DEFLATED_EXPLICIT_LITTLE_ENDIAN = 104,
    RLE = 105,
    JPEG_BASELINE = 106,
    JPEG_EXTENDED_2_4 = 107,
    JPEG_EXTENDED_3_5 = 108,
    JPEG_SPEC_NON_HIER_6_8 = 109,
    JPEG_SPEC_NON_HIER_7_9 = 110,
    JPEG_FULL_PROG_NON_HIER_10_12 = 111,
    JPEG_FULL_PROG_NON_HIER_11_13 = 112,
    JPEG_LOSSLESS_NON_HIER_14 = 113,
    JPEG_LOSSLESS_NON_HIER_15 = 114,
    JPEG_EXTENDED_HIER_16_18 = 115,
    JPEG_EXTENDED_HIER_17_19 = 116,
    JPEG_SPEC_HIER_20_22 = 117,
    JPEG_SPEC_HIER_21_23 = 118,
    JPEG_FULL_PROG_HIER_24_26 = 119,
    JPEG_FULL_PROG_HIER_25_27 = 120,
    JPEG_LOSSLESS_HIER_28 = 121,
    JPEG_LOSSLESS_HIER_29 = 122,
    JPEG_LOSSLESS_HIER_14 = 123,
    JPEG_2000_LOSSLESS_ONLY = 124,
    JPEG_2000 = 125,
    JPEG_LS_LOSSLESS = 126,
    JPEG_LS_LOSSY = 127,
    MPEG2_MPML = 128,
    PRIVATE_SYNTAX_1 = 129,
    PRIVATE_SYNTAX_2 = 130,
    JPEG_2000_MC_LOSSLESS_ONLY = 131,
    JPEG_2000_MC = 132
} TRANSFER_SYNTAX;

#define DK_LITTLE_ENDIAN 100
#define DK_BIG_ENDIAN 101

DK_EXPORT DK_STATUS DK_Get_Transfer_Syntax_From_Enum(TRANSFER_SYNTAX syntax, char* buffer, int length);
/* Trailing spaces of the UID are ignored; the caller's text is not changed. */
DK_EXPORT DK_STATUS DK_Get_Enum_From_Transfer_Syntax(const char* uid, TRANSFER_SYNTAX* syntax);

/* ---- configuration ------------------------------------------------------------------------------
 * Parameters are addressed by kind and number; the numbers are part of the interface. */

typedef enum DkStringParm {
    LOG_FILE = 0,
    IMPLEMENTATION_CLASS_UID = 2,
    IMPLEMENTATION_VERSION = 3,
    LOCAL_APPL_CONTEXT_NAME = 4,
    IMPLICIT_LITTLE_ENDIAN_SYNTAX = 5,
    IMPLICIT_BIG_ENDIAN_SYNTAX = 6,
    EXPLICIT_LITTLE_ENDIAN_SYNTAX = 7,
    EXPLICIT_BIG_ENDIAN_SYNTAX = 8,
    DEFLATED_EXPLICIT_LITTLE_ENDIAN_SYNTAX = 9,
    RLE_SYNTAX = 10,
    JPEG_BASELINE_SYNTAX = 11,
    JPEG_EXTENDED_2_4_SYNTAX = 12,
    JPEG_EXTENDED_3_5_SYNTAX = 13,
    JPEG_SPEC_NON_HIER_6_8_SYNTAX = 14,
    JPEG_SPEC_NON_HIER_7_9_SYNTAX = 15,
    JPEG_FULL_PROG_NON_HIER_10_12_SYNTAX = 16,
    JPEG_FULL_PROG_NON_HIER_11_13_SYNTAX = 17,
    JPEG_LOSSLESS_NON_HIER_14_SYNTAX = 18,
    JPEG_LOSSLESS_NON_HIER_15_SYNTAX = 19,
    JPEG_EXTENDED_HIER_16_18_SYNTAX = 20,
    JPEG_EXTENDED_HIER_17_19_SYNTAX = 21,
    JPEG_SPEC_HIER_20_22_SYNTAX = 22,
    JPEG_SPEC_HIER_21_23_SYNTAX = 23,
    JPEG_FULL_PROG_HIER_24_26_SYNTAX = 24,
    JPEG_FULL_PROG_HIER_25_27_SYNTAX = 25,
    JPEG_LOSSLESS_HIER_28_SYNTAX = 26,
    JPEG_LOSSLESS_HIER_29_SYNTAX = 27,
    JPEG_LOSSLESS_HIER_14_SYNTAX = 28,
    JPEG_2000_LOSSLESS_ONLY_SYNTAX = 29,
    JPEG_2000_SYNTAX = 30,
    INITIATOR_NAME = 31,
    RECEIVER_NAME = 32,
    DICTIONARY_FILE = 33,
    MSG_INFO_FILE = 34,
    TEMP_FILE_DIRECTORY = 35,
    UNKNOWN_VR_CODE = 36,
    PRIVATE_SYNTAX_1_SYNTAX = 37,
    PRIVATE_SYNTAX_2_SYNTAX = 38,
    CAPTURE_FILE = 39,
    COMPRESSION_RGB_TRANSFORM_FORMAT = 52,
    JPEG_LS_LOSSLESS_SYNTAX = 53,
    JPEG_LS_LOSSY_SYNTAX = 54,
    MPEG2_MPML_SYNTAX = 55,
    JPEG_2000_MC_LOSSLESS_ONLY_SYNTAX = 56,
    JPEG_2000_MC_SYNTAX = 57,
    PEGASUS_OPCODE_PATH = 58,
    IP_TYPE = 59,
    LARGE_DATA_STORE = 60,
    DICTIONARY_ACCESS = 61,
    NULL_TYPE3_VALIDATION = 62,
    /* keeps the type int-sized: callers may pass any number, which is then refused */
    DK_STRINGPARM_ANY_INT = 0x7fffffff
} DkStringParm;

typedef enum DkIntParm {
    LOG_FILE_SIZE = 0,
    LOG_MEMORY_SIZE = 1,
    ARTIM_TIMEOUT = 2,
    ASSOC_REPLY_TIMEOUT = 3,
    RELEASE_TIMEOUT = 4,
    WRITE_TIMEOUT = 5,
    CONNECT_TIMEOUT = 6,
    INACTIVITY_TIMEOUT = 7,
    LARGE_DATA_SIZE = 8,
    DESIRED_LAST_PDU_SIZE = 9,
    OBOW_BUFFER_SIZE = 10,
    FLATE_GROW_OUTPUT_BUF_SIZE = 11,
    DEFLATE_COMPRESSION_LEVEL = 12,
    COMPRESSION_LUM_FACTOR = 13,
    COMPRESSION_CHROM_FACTOR = 14,
    COMPRESSION_J2K_LOSSY_RATIO = 15,
    COMPRESSION_J2K_LOSSY_QUALITY = 16,
    WORK_BUFFER_SIZE = 17,
    TCPIP_LISTEN_PORT = 18,
    MAX_PENDING_CONNECTIONS = 19,
    TCPIP_SEND_BUFFER_SIZE = 20,
    TCPIP_RECEIVE_BUFFER_SIZE = 21,
    NUM_HISTORICAL_LOG_FILES = 22,
    LOG_FILE_LINE_LENGTH = 23,
    NUMBER_OF_CAP_FILES = 24,
    IGNORE_JPEG_BAD_SUFFIX = 25,
    /* keeps the type int-sized: callers may pass any number, which is then refused */
    DK_INTPARM_ANY_INT = 0x7fffffff
} DkIntParm;

typedef enum DkLongParm {
    PDU_MAXIMUM_LENGTH = 0,
    CALLBACK_MIN_DATA_SIZE = 1,
    CAPTURE_FILE_SIZE = 2,
    /* keeps the type int-sized: callers may pass any number, which is then refused */
    DK_LONGPARM_ANY_INT = 0x7fffffff
} DkLongParm;

typedef enum DkBoolParm {
    LOG_FILE_BACKUP = 0,
    ACCEPT_ANY_CONTEXT_NAME = 1,
    ACCEPT_ANY_APPLICATION_TITLE = 2,
    ACCEPT_ANY_PROTOCOL_VERSION = 3,
    ACCEPT_DIFFERENT_IC_UID = 4,
    ACCEPT_DIFFERENT_VERSION = 5,
    AUTO_ECHO_SUPPORT = 6,
    SEND_SOP_CLASS_UID = 7,
    SEND_SOP_INSTANCE_UID = 8,
    SEND_LENGTH_TO_END = 9,
    SEND_RECOGNITION_CODE = 10,
    SEND_MSG_ID_RESPONSE = 11,
    SEND_ECHO_PRIORITY = 12,
    SEND_RESPONSE_PRIORITY = 13,
    INSURE_EVEN_UID_LENGTH = 14,
    BLANK_FILL_LOG_FILE = 15,
    ELIMINATE_ITEM_REFERENCES = 16,
    HARD_CLOSE_TCP_IP_CONNECTION = 17,
    FORCE_DICM_IN_PREFIX = 18,
    ACCEPT_ANY_PRESENTATION_CONTEXT = 19,
    ACCEPT_ANY_HOSTNAME = 20,
    ALLOW_OUT_OF_ORDER_TAGS = 21,
    EMPTY_PRIVATE_CREATOR_CODES = 22,
    FORCE_OPEN_EMPTY_ITEM = 23,
    FORCE_JAVA_BIG_ENDIAN = 24,
    ACCEPT_MULTIPLE_PRES_CONTEXTS = 25,
    ALLOW_INVALID_PRIVATE_CREATOR_CODES = 26,
    REMOVE_PADDING_CHARS = 27,
    REMOVE_SINGLE_TRAILING_SPACE = 28,
    PRIVATE_SYNTAX_1_LITTLE_ENDIAN = 29,
    PRIVATE_SYNTAX_1_EXPLICIT_VR = 30,
    PRIVATE_SYNTAX_1_ENCAPSULATED = 31,
    PRIVATE_SYNTAX_2_LITTLE_ENDIAN = 32,
    PRIVATE_SYNTAX_2_EXPLICIT_VR = 33,
    PRIVATE_SYNTAX_2_ENCAPSULATED = 34,
    EXPORT_UN_VR_TO_MEDIA = 35,
    EXPORT_UN_VR_TO_NETWORK = 36,
    EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA = 37,
    EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK = 38,
    ALLOW_INVALID_PRIVATE_ATTRIBUTES = 39,
    RETURN_COMMA_IN_DS_FL_FD_STRINGS = 40,
    ALLOW_COMMA_IN_DS_FL_FD_STRINGS = 41,
    DEFLATE_ALLOW_FLUSH = 42,
    REMOVE_SQ = 43,
    COMPRESSION_ALLOW_FRAGS = 44,
    NETWORK_CAPTURE = 45,
    DUPLICATE_ENCAPSULATED_ICON = 46,
    COMPRESSION_WHEN_J2K_USE_LOSSY = 47,
    COMPRESSION_J2K_LOSSY_USE_QUALITY = 48,
    TCPIP_DISABLE_NAGLE = 49,
    COMBINE_DATA_WITH_HEADER = 50,
    KORVIA_OPEN_FILE = 51,
    MSG_FILE_ITEM_OBJ_TRACE = 52,
    REWRITE_CAPTURE_FILES = 53,
    EXPORT_UNDEFINED_LENGTH_SQ = 54,
    EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR = 55,
    EXPORT_GROUP_LENGTHS_TO_NETWORK = 56,
    EXPORT_GROUP_LENGTHS_TO_MEDIA = 57,
    ACCEPT_STORAGE_SERVICE_CONTEXTS = 58,
    ACCEPT_RELATED_GENERAL_SERVICES = 59,
    CREATE_OFFSET_TABLE = 60,
    DICOMDIR_STREAM_STORAGE = 61,
    UPDATE_GROUP_0028_ON_DUPLICATE = 62,
    USE_FREE_DATA_CALLBACK = 63,
    /* keeps the type int-sized: callers may pass any number, which is then refused */
    DK_BOOLPARM_ANY_INT = 0x7fffffff
} DkBoolParm;

#define DK_STRING_MEMBER_COUNT 50
#define DK_LOG_TYPE_COUNT 12

/* Log destination mask bits, per message type (index 0 error, 1 warning, 2 info, 3..11 T1..T9). */
#define DK_LOG_DEST_FILE 1
#define DK_LOG_DEST_MEMORY 2
#define DK_LOG_DEST_SCREEN 4
#define DK_LOG_DEST_OFF 16

/* The configuration record. A caller's DkProfileFunction returns one in exactly this layout; it
 * stays owned by the caller and valid and writable until DK_Library_Release (the toolkit writes
 * into it when parameters are set). String members point at constant or caller text unless the
 * matching owned flag is 1 (a toolkit heap copy). */
typedef struct DkConfigRecord {
    const char* version;
    char LARGE_DATA_STORE;
    char DICTIONARY_ACCESS;
    char NULL_TYPE3_VALIDATION;

    /* string members; the owned flags below follow this order */
    const char* DICORA_3_PROFILE;
    const char* DICORA_3_SERVICES;
    const char* DICORA_3_APPLICATIONS;
    const char* LOG_FILE;
    const char* IMPLEMENTATION_CLASS_UID;
    const char* IMPLEMENTATION_VERSION;
    const char* LOCAL_APPL_CONTEXT_NAME;
    const char* IMPLICIT_LITTLE_ENDIAN_SYNTAX;
    const char* IMPLICIT_BIG_ENDIAN_SYNTAX;
    const char* EXPLICIT_LITTLE_ENDIAN_SYNTAX;
    const char* EXPLICIT_BIG_ENDIAN_SYNTAX;
    const char* DEFLATED_EXPLICIT_LITTLE_ENDIAN_SYNTAX;
    const char* RLE_SYNTAX;
    const char* JPEG_BASELINE_SYNTAX;
    const char* JPEG_EXTENDED_2_4_SYNTAX;
    const char* JPEG_EXTENDED_3_5_SYNTAX;
    const char* JPEG_SPEC_NON_HIER_6_8_SYNTAX;
    const char* JPEG_SPEC_NON_HIER_7_9_SYNTAX;
    const char* JPEG_FULL_PROG_NON_HIER_10_12_SYNTAX;
    const char* JPEG_FULL_PROG_NON_HIER_11_13_SYNTAX;
    const char* JPEG_LOSSLESS_NON_HIER_14_SYNTAX;
    const char* JPEG_LOSSLESS_NON_HIER_15_SYNTAX;
    const char* JPEG_EXTENDED_HIER_16_18_SYNTAX;
    const char* JPEG_EXTENDED_HIER_17_19_SYNTAX;
    const char* JPEG_SPEC_HIER_20_22_SYNTAX;
    const char* JPEG_SPEC_HIER_21_23_SYNTAX;
    const char* JPEG_FULL_PROG_HIER_24_26_SYNTAX;
    const char* JPEG_FULL_PROG_HIER_25_27_SYNTAX;
    const char* JPEG_LOSSLESS_HIER_28_SYNTAX;
    const char* JPEG_LOSSLESS_HIER_29_SYNTAX;
    const char* JPEG_LOSSLESS_HIER_14_SYNTAX;
    const char* JPEG_2000_LOSSLESS_ONLY_SYNTAX;
    const char* JPEG_2000_SYNTAX;
    const char* INITIATOR_NAME;
    const char* RECEIVER_NAME;
    const char* DICTIONARY_FILE;
    const char* MSG_INFO_FILE;
    const char* TEMP_FILE_DIRECTORY;
    const char* UNKNOWN_VR_CODE;
    const char* PRIVATE_SYNTAX_1_SYNTAX;
    const char* PRIVATE_SYNTAX_2_SYNTAX;
    const char* CAPTURE_FILE;
    const char* COMPRESSION_RGB_TRANSFORM_FORMAT;
    const char* JPEG_LS_LOSSLESS_SYNTAX;
    const char* JPEG_LS_LOSSY_SYNTAX;
    const char* MPEG2_MPML_SYNTAX;
    const char* JPEG_2000_MC_LOSSLESS_ONLY_SYNTAX;
    const char* JPEG_2000_MC_SYNTAX;
    const char* PEGASUS_OPCODE_PATH;
    const char* IP_TYPE;
    int32_t owned[DK_STRING_MEMBER_COUNT];

    /* int members */
    int32_t LOG_FILE_SIZE;
    int32_t LOG_MEMORY_SIZE;
    int32_t logDestination[DK_LOG_TYPE_COUNT];
    int32_t ARTIM_TIMEOUT;
    int32_t ASSOC_REPLY_TIMEOUT;
    int32_t RELEASE_TIMEOUT;
    int32_t WRITE_TIMEOUT;
    int32_t CONNECT_TIMEOUT;
    int32_t INACTIVITY_TIMEOUT;
    int32_t LARGE_DATA_SIZE;
    int32_t OBOW_BUFFER_SIZE;
    int32_t FLATE_GROW_OUTPUT_BUF_SIZE;
    int32_t DEFLATE_COMPRESSION_LEVEL;
    int32_t COMPRESSION_LUM_FACTOR;
    int32_t COMPRESSION_CHROM_FACTOR;
    int32_t COMPRESSION_J2K_LOSSY_RATIO;
    int32_t COMPRESSION_J2K_LOSSY_QUALITY;
    int32_t WORK_BUFFER_SIZE;
    int32_t TCPIP_LISTEN_PORT;
    int32_t MAX_PENDING_CONNECTIONS;
    int32_t TCPIP_SEND_BUFFER_SIZE;
    int32_t TCPIP_RECEIVE_BUFFER_SIZE;
    int32_t LOG_FILE_LINE_LENGTH;
    int32_t NUM_HISTORICAL_LOG_FILES;
    int32_t NUMBER_OF_CAP_FILES;
    int32_t DESIRED_LAST_PDU_SIZE;
    int32_t IGNORE_JPEG_BAD_SUFFIX;

    /* bool members, 0 or 1 */
    int32_t LOG_FILE_BACKUP;
    int32_t ACCEPT_ANY_CONTEXT_NAME;
    int32_t ACCEPT_ANY_APPLICATION_TITLE;
    int32_t ACCEPT_DIFFERENT_IC_UID;
    int32_t ACCEPT_DIFFERENT_VERSION;
    int32_t AUTO_ECHO_SUPPORT;
    int32_t SEND_SOP_CLASS_UID;
    int32_t SEND_SOP_INSTANCE_UID;
    int32_t SEND_LENGTH_TO_END;
    int32_t SEND_RECOGNITION_CODE;
    int32_t SEND_MSG_ID_RESPONSE;
    int32_t SEND_ECHO_PRIORITY;
    int32_t SEND_RESPONSE_PRIORITY;
    int32_t INSURE_EVEN_UID_LENGTH;
    int32_t ALLOW_DUPLICATE_CREATOR_CODES;
    int32_t ACCEPT_ANY_PROTOCOL_VERSION;
    int32_t BLANK_FILL_LOG_FILE;
    int32_t ELIMINATE_ITEM_REFERENCES;
    int32_t HARD_CLOSE_TCP_IP_CONNECTION;
    int32_t FORCE_DICM_IN_PREFIX;
    int32_t ACCEPT_ANY_PRESENTATION_CONTEXT;
    int32_t ACCEPT_ANY_HOSTNAME;
    int32_t ALLOW_OUT_OF_ORDER_TAGS;
    int32_t EMPTY_PRIVATE_CREATOR_CODES;
    int32_t FORCE_OPEN_EMPTY_ITEM;
    int32_t FORCE_JAVA_BIG_ENDIAN;
    int32_t ACCEPT_MULTIPLE_PRES_CONTEXTS;
    int32_t ALLOW_INVALID_PRIVATE_CREATOR_CODES;
    int32_t REMOVE_PADDING_CHARS;
    int32_t PRIVATE_SYNTAX_1_LITTLE_ENDIAN;
    int32_t PRIVATE_SYNTAX_1_EXPLICIT_VR;
    int32_t PRIVATE_SYNTAX_1_ENCAPSULATED;
    int32_t PRIVATE_SYNTAX_2_LITTLE_ENDIAN;
    int32_t PRIVATE_SYNTAX_2_EXPLICIT_VR;
    int32_t PRIVATE_SYNTAX_2_ENCAPSULATED;
    int32_t EXPORT_UN_VR_TO_MEDIA;
    int32_t EXPORT_UN_VR_TO_NETWORK;
    int32_t EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA;
    int32_t EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK;
    int32_t ALLOW_INVALID_PRIVATE_ATTRIBUTES;
    int32_t RETURN_COMMA_IN_DS_FL_FD_STRINGS;
    int32_t ALLOW_COMMA_IN_DS_FL_FD_STRINGS;
    int32_t DEFLATE_ALLOW_FLUSH;
    int32_t COMPRESSION_ALLOW_FRAGS;
    int32_t COMPRESSION_WHEN_J2K_USE_LOSSY;
    int32_t REWRITE_CAPTURE_FILES;
    int32_t DUPLICATE_ENCAPSULATED_ICON;
    int32_t COMPRESSION_J2K_LOSSY_USE_QUALITY;
    int32_t TCPIP_DISABLE_NAGLE;
    int32_t COMBINE_DATA_WITH_HEADER;
    int32_t KORVIA_OPEN_FILE;
    int32_t MSG_FILE_ITEM_OBJ_TRACE;
    int32_t NETWORK_CAPTURE;
    int32_t REMOVE_SINGLE_TRAILING_SPACE;
    int32_t REMOVE_SQ;
    int32_t EXPORT_UNDEFINED_LENGTH_SQ;
    int32_t EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR;
    int32_t EXPORT_GROUP_LENGTHS_TO_NETWORK;
    int32_t EXPORT_GROUP_LENGTHS_TO_MEDIA;
    int32_t ACCEPT_STORAGE_SERVICE_CONTEXTS;
    int32_t ACCEPT_RELATED_GENERAL_SERVICES;
    int32_t CREATE_OFFSET_TABLE;
    int32_t DICOMDIR_STREAM_STORAGE;
    int32_t UPDATE_GROUP_0028_ON_DUPLICATE;
    int32_t USE_FREE_DATA_CALLBACK;

    /* long members */
    int32_t CAPTURE_FILE_SIZE;
    int32_t PDU_MAXIMUM_LENGTH;
    int32_t CALLBACK_MIN_DATA_SIZE;

    /* service and item tables, and the kept lines of the applications profile */
    int32_t numberOfServices;
    const char** serviceNames;
    const char** serviceUIDs;
    int32_t* serviceCommands;
    int32_t* serviceNumbers;
    int32_t* serviceTypes;
    int32_t* serviceIncludedCounts;
    int32_t** serviceIncluded;
    int32_t numberOfItems;
    const char** itemNames;
    int32_t* itemNumbers;
    const char** applicationLines; /* ended by a NULL entry */
} DkConfigRecord;

#define DK_SERVICE_TYPE_BASE 30
#define DK_SERVICE_TYPE_META 20

/* The active configuration; read parameters through the calls below. */
extern DK_EXPORT DkConfigRecord* Cfg;

DK_EXPORT DK_STATUS DK_Set_Int_Config_Value(DkIntParm parm, int value);
DK_EXPORT DK_STATUS DK_Set_Long_Config_Value(DkLongParm parm, long value);
DK_EXPORT DK_STATUS DK_Set_Bool_Config_Value(DkBoolParm parm, int value);
DK_EXPORT DK_STATUS DK_Set_String_Config_Value(DkStringParm parm, const char* value);
DK_EXPORT DK_STATUS DK_Get_Int_Config_Value(DkIntParm parm, int* value);
DK_EXPORT DK_STATUS DK_Get_Long_Config_Value(DkLongParm parm, long* value);
DK_EXPORT DK_STATUS DK_Get_Bool_Config_Value(DkBoolParm parm, int* value);
DK_EXPORT DK_STATUS DK_Get_String_Config_Value(DkStringParm parm, unsigned int size, char* buffer);
DK_EXPORT DK_STATUS DK_Set_Log_Destination(int messageType, int destinations);
DK_EXPORT DK_STATUS DK_Get_Log_Destination(int messageType, int* destinations);

/* ---- data dictionary ----------------------------------------------------------------------- */

#define DK_DICT_CHAINS 850

/* One dictionary entry. Private entries carry the tag with block byte 00 (gggg,00ee). */
typedef struct DK_Dict_Entry {
    struct DK_Dict_Entry* next;
    uint32_t tag;
    int32_t vr;        /* a DK_VR_CODE */
    uint16_t vmLow;
    uint16_t vmHigh;   /* 255: no upper bound */
    const char* name;
    const char* creator; /* private creator code, NULL for standard entries */
} DK_Dict_Entry;

/* What a DkDictionaryFunction returns: owned by the supplier, never changed by the toolkit. */
typedef struct DK_Dict_Source {
    const char* version;           /* DK_VERSION_TEXT, or NULL to skip the check */
    DK_Dict_Entry** table;         /* DK_DICT_CHAINS chains, entry in chain tag % 850 */
} DK_Dict_Source;

DK_EXPORT DK_STATUS DK_Get_Tag_Info(uint32_t tag, char* name, int nameLength);
DK_EXPORT DK_STATUS DK_Get_Tags_Dict_Info(uint32_t tag, char* name, int nameLength, DK_VR_CODE* vr,
                                          unsigned short* vmLow, unsigned short* vmHigh);
DK_EXPORT DK_STATUS DK_Get_pTag_Info(const char* creator, unsigned short group, unsigned short element,
                                     char* name, int nameLength);

/* ---- library start-up ----------------------------------------------------------------------- */

typedef DkConfigRecord* (*DkProfileFunction)(void);
typedef DK_Dict_Source* (*DkDictionaryFunction)(void);

DK_EXPORT DK_STATUS DK_Library_Initialization(DkProfileFunction profile, DkDictionaryFunction dictionary,
                                              void* reserved);
DK_EXPORT DK_STATUS DK_Library_Reset(void);
DK_EXPORT DK_STATUS DK_Library_Release(void);
DK_EXPORT DK_STATUS DK_Set_QuenwickINI(const char* path);
DK_EXPORT DK_STATUS DK_Register_Application(int* applicationID, const char* title);
DK_EXPORT DK_STATUS DK_Get_Version_String(unsigned int size, char* buffer);

/* ---- services ------------------------------------------------------------------------------- */

DK_EXPORT DK_STATUS DK_Get_Dicora_Service(const char* uid, char* buffer, int size);

/* Opaque to callers: a service entry of the toolkit's service table. */
typedef struct DKI_SOPEntry DKI_SOPEntry;
/* These three make no start-up test; call them only while the library is started. */
DK_EXPORT DKI_SOPEntry* DKI_GetSOPEntryByName(const char* name);
DK_EXPORT DKI_SOPEntry* DKI_GetSOPEntryByUID(const char* uid);
DK_EXPORT DKI_SOPEntry* DKI_GetSOPEntryByNumber(int number);

/* ---- logging -------------------------------------------------------------------------------- */

/* Levels of DKlog: one bit each. */
#define DKLOG_T1 1
#define DKLOG_T2 2
#define DKLOG_T3 4
#define DKLOG_T4 8
#define DKLOG_T5 16
#define DKLOG_T6 32
#define DKLOG_T7 64
#define DKLOG_T8 128
#define DKLOG_T9 256
#define DKLOG_INFO 512
#define DKLOG_WARNING 1024
#define DKLOG_ERROR 2048

/* typeCode of a DKlogInfo record */
#define DK_ERROR_MESSAGE 1
#define DK_WARNING_MESSAGE 2
#define DK_INFO_MESSAGE 3
#define DK_T1_MESSAGE 5
#define DK_T2_MESSAGE 6
#define DK_T3_MESSAGE 7
#define DK_T4_MESSAGE 8
#define DK_T5_MESSAGE 9
#define DK_T6_MESSAGE 10
#define DK_T7_MESSAGE 11
#define DK_T8_MESSAGE 12
#define DK_T9_MESSAGE 13
#define DK_OTHER_MESSAGE 14

/* One log line as a record; its texts are valid only during the call of the function. */
typedef struct DKlogInfo {
    int32_t typeCode;
    int32_t hour;
    int32_t min;
    int32_t sec;
    int32_t hun;
    int32_t day;
    int32_t mon;
    int32_t year;
    const char* type;
    const char* prefix;
    const char* processID;
    const char* timeStamp;
    const char* method;
    const char* message;
} DKlogInfo;

typedef void (*DK_MemoryLog_Function)(int level, const char* line);
typedef void (*DK_Enhanced_MemoryLog_Function)(DKlogInfo* info);
/* Receives the memory log line by line, oldest first; return 1 to go on. */
typedef int (*DK_MemoryLog_Reader)(const char* line, int first, int last);

/* Return 0 on success; callers do not act on the result. Any thread may log. */
DK_EXPORT int DKlog(unsigned short level, const char* format, ...) DK_PRINTF(2, 3);
DK_EXPORT int DKlog_Function(const char* function, unsigned short level, const char* format, ...)
    DK_PRINTF(3, 4);
DK_EXPORT void DK_Set_Log_Prefix(const char* prefix);
DK_EXPORT void DK_Register_MemoryLog_Function(DK_MemoryLog_Function function);
DK_EXPORT void DK_Register_Enhanced_MemoryLog_Function(DK_Enhanced_MemoryLog_Function function);
/* Not safe while another thread logs to the memory log. */
DK_EXPORT DK_STATUS DK_MemoryLog_To_Function(int emptyAfterwards, DK_MemoryLog_Reader function);

/* ---- memory, locks, lists, helpers ---------------------------------------------------------- */

DK_EXPORT DK_STATUS DK_Report_Memory(uint32_t* total, uint32_t* inUse);
DK_EXPORT DK_STATUS DK_Cleanup_Memory(int32_t seconds);

typedef struct DKI_SyncObject DKI_SyncObject;
DK_EXPORT void DKT_RequestSemaphore(DKI_SyncObject* lock);
DK_EXPORT void DKT_ReleaseSemaphore(DKI_SyncObject* lock);

/* Buffers that carry their own length; released without a size. */
DK_EXPORT void* DKI_newBuffer(uint32_t length);
DK_EXPORT void DKI_releaseBuffer(void* buffer);

typedef struct CNode CNode;
typedef CNode* POSITION;
/* Returns the element at *position and moves *position to the next node (NULL at the end). */
DK_EXPORT void* CObList_GetNext(POSITION* position);

/* Text of a C run-time or socket error number; the built text for unlisted numbers is per thread. */
DK_EXPORT const char* DKT_strerror(int number);

/* ---- handle look-ups the object layers use ---------------------------------------------------- */

typedef struct DKI_AppObj DKI_AppObj;
typedef struct DKI_SesObj DKI_SesObj;
typedef struct DKI_MsgObj DKI_MsgObj;
typedef struct DKI_ValueObj DKI_ValueObj;
DK_EXPORT DKI_AppObj* DKI_applicationPtr(int applicationID);
DK_EXPORT DKI_SesObj* DKI_sessionPtr(int associationID, int claim, int abort, int* busy);
DK_EXPORT DKI_MsgObj* DKI_msgObjPtr(int messageID);
DK_EXPORT void DKI_releaseValueObj(DKI_ValueObj* value);

#ifdef __cplusplus
}
#endif

#include "dicora/dk_messages.h"
#include "dicora/dk_network.h"
#include "dicora/dk_dimse.h"
#include "dicora/dk_codecs.h"
#include "dicora/dk_validate.h"
#include "dicora/dk_dicomdir.h"

#endif
