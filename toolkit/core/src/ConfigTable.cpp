// The parameter table and the record's defaults.
#include "Config.h"

#include "Memory.h"
#include "Portability.h"

#include <cstring>
#include <initializer_list>

namespace dicora {
namespace {

#define STR(key, number, section, flags) {#key, ParmKind::String, number, section, offsetof(DkConfigRecord, key), flags}
#define LET(key, number, section) {#key, ParmKind::String, number, section, offsetof(DkConfigRecord, key), kLetter}
#define INT(key, section) {#key, ParmKind::Int, key, section, offsetof(DkConfigRecord, key), 0}
#define LNG(key, section) {#key, ParmKind::Long, key, section, offsetof(DkConfigRecord, key), 0}
#define BOOL(key, section) {#key, ParmKind::Bool, key, section, offsetof(DkConfigRecord, key), 0}

constexpr const char* kIni = "Dicora3";
constexpr const char* kAssoc = "ASSOC_PARMS";
constexpr const char* kDimse = "DIMSE_PARMS";
constexpr const char* kDul = "DUL_PARMS";
constexpr const char* kMsg = "MESSAGE_PARMS";
constexpr const char* kTransport = "TRANSPORT_PARMS";
constexpr const char* kMedia = "MEDIA_PARMS";

const ParmDef kParms[] = {
    STR(DICORA_3_PROFILE, -1, kIni, kExpand | kNotByName),
    STR(DICORA_3_SERVICES, -1, kIni, kExpand | kNotByName),
    STR(DICORA_3_APPLICATIONS, -1, kIni, kExpand | kNotByName),
    STR(LOG_FILE, LOG_FILE, kIni, kExpand),
    STR(IMPLEMENTATION_CLASS_UID, IMPLEMENTATION_CLASS_UID, kAssoc, 0),
    STR(IMPLEMENTATION_VERSION, IMPLEMENTATION_VERSION, kAssoc, 0),
    STR(LOCAL_APPL_CONTEXT_NAME, LOCAL_APPL_CONTEXT_NAME, kAssoc, 0),
    STR(IMPLICIT_LITTLE_ENDIAN_SYNTAX, IMPLICIT_LITTLE_ENDIAN_SYNTAX, kAssoc, 0),
    STR(IMPLICIT_BIG_ENDIAN_SYNTAX, IMPLICIT_BIG_ENDIAN_SYNTAX, kAssoc, 0),
    STR(EXPLICIT_LITTLE_ENDIAN_SYNTAX, EXPLICIT_LITTLE_ENDIAN_SYNTAX, kAssoc, 0),
    STR(EXPLICIT_BIG_ENDIAN_SYNTAX, EXPLICIT_BIG_ENDIAN_SYNTAX, kAssoc, 0),
    STR(DEFLATED_EXPLICIT_LITTLE_ENDIAN_SYNTAX, DEFLATED_EXPLICIT_LITTLE_ENDIAN_SYNTAX, kAssoc, 0),
    STR(RLE_SYNTAX, RLE_SYNTAX, kAssoc, 0),
    STR(JPEG_BASELINE_SYNTAX, JPEG_BASELINE_SYNTAX, kAssoc, 0),
    STR(JPEG_EXTENDED_2_4_SYNTAX, JPEG_EXTENDED_2_4_SYNTAX, kAssoc, 0),
    STR(JPEG_EXTENDED_3_5_SYNTAX, JPEG_EXTENDED_3_5_SYNTAX, kAssoc, 0),
    STR(JPEG_SPEC_NON_HIER_6_8_SYNTAX, JPEG_SPEC_NON_HIER_6_8_SYNTAX, kAssoc, 0),
    STR(JPEG_SPEC_NON_HIER_7_9_SYNTAX, JPEG_SPEC_NON_HIER_7_9_SYNTAX, kAssoc, 0),
    STR(JPEG_FULL_PROG_NON_HIER_10_12_SYNTAX, JPEG_FULL_PROG_NON_HIER_10_12_SYNTAX, kAssoc, 0),
    STR(JPEG_FULL_PROG_NON_HIER_11_13_SYNTAX, JPEG_FULL_PROG_NON_HIER_11_13_SYNTAX, kAssoc, 0),
    STR(JPEG_LOSSLESS_NON_HIER_14_SYNTAX, JPEG_LOSSLESS_NON_HIER_14_SYNTAX, kAssoc, 0),
    STR(JPEG_LOSSLESS_NON_HIER_15_SYNTAX, JPEG_LOSSLESS_NON_HIER_15_SYNTAX, kAssoc, 0),
    STR(JPEG_EXTENDED_HIER_16_18_SYNTAX, JPEG_EXTENDED_HIER_16_18_SYNTAX, kAssoc, 0),
    STR(JPEG_EXTENDED_HIER_17_19_SYNTAX, JPEG_EXTENDED_HIER_17_19_SYNTAX, kAssoc, 0),
    STR(JPEG_SPEC_HIER_20_22_SYNTAX, JPEG_SPEC_HIER_20_22_SYNTAX, kAssoc, 0),
    STR(JPEG_SPEC_HIER_21_23_SYNTAX, JPEG_SPEC_HIER_21_23_SYNTAX, kAssoc, 0),
    STR(JPEG_FULL_PROG_HIER_24_26_SYNTAX, JPEG_FULL_PROG_HIER_24_26_SYNTAX, kAssoc, 0),
    STR(JPEG_FULL_PROG_HIER_25_27_SYNTAX, JPEG_FULL_PROG_HIER_25_27_SYNTAX, kAssoc, 0),
    STR(JPEG_LOSSLESS_HIER_28_SYNTAX, JPEG_LOSSLESS_HIER_28_SYNTAX, kAssoc, 0),
    STR(JPEG_LOSSLESS_HIER_29_SYNTAX, JPEG_LOSSLESS_HIER_29_SYNTAX, kAssoc, 0),
    STR(JPEG_LOSSLESS_HIER_14_SYNTAX, JPEG_LOSSLESS_HIER_14_SYNTAX, kAssoc, 0),
    STR(JPEG_2000_LOSSLESS_ONLY_SYNTAX, JPEG_2000_LOSSLESS_ONLY_SYNTAX, kAssoc, 0),
    STR(JPEG_2000_SYNTAX, JPEG_2000_SYNTAX, kAssoc, 0),
    STR(INITIATOR_NAME, INITIATOR_NAME, kDimse, 0),
    STR(RECEIVER_NAME, RECEIVER_NAME, kDimse, 0),
    STR(DICTIONARY_FILE, DICTIONARY_FILE, kMsg, kExpand),
    STR(MSG_INFO_FILE, MSG_INFO_FILE, kMsg, kExpand),
    STR(TEMP_FILE_DIRECTORY, TEMP_FILE_DIRECTORY, kMsg, kExpand),
    STR(UNKNOWN_VR_CODE, UNKNOWN_VR_CODE, kMsg, 0),
    STR(PRIVATE_SYNTAX_1_SYNTAX, PRIVATE_SYNTAX_1_SYNTAX, kAssoc, 0),
    STR(PRIVATE_SYNTAX_2_SYNTAX, PRIVATE_SYNTAX_2_SYNTAX, kAssoc, 0),
    STR(CAPTURE_FILE, CAPTURE_FILE, kTransport, kExpand),
    STR(COMPRESSION_RGB_TRANSFORM_FORMAT, COMPRESSION_RGB_TRANSFORM_FORMAT, kMsg, 0),
    STR(JPEG_LS_LOSSLESS_SYNTAX, JPEG_LS_LOSSLESS_SYNTAX, kAssoc, 0),
    STR(JPEG_LS_LOSSY_SYNTAX, JPEG_LS_LOSSY_SYNTAX, kAssoc, 0),
    STR(MPEG2_MPML_SYNTAX, MPEG2_MPML_SYNTAX, kAssoc, 0),
    STR(JPEG_2000_MC_LOSSLESS_ONLY_SYNTAX, JPEG_2000_MC_LOSSLESS_ONLY_SYNTAX, kAssoc, 0),
    STR(JPEG_2000_MC_SYNTAX, JPEG_2000_MC_SYNTAX, kAssoc, 0),
    STR(PEGASUS_OPCODE_PATH, PEGASUS_OPCODE_PATH, kMsg, kExpand),
    STR(IP_TYPE, IP_TYPE, kTransport, 0),
    LET(LARGE_DATA_STORE, LARGE_DATA_STORE, kMsg),
    LET(DICTIONARY_ACCESS, DICTIONARY_ACCESS, kMsg),
    LET(NULL_TYPE3_VALIDATION, NULL_TYPE3_VALIDATION, kMsg),

    INT(LOG_FILE_SIZE, kIni), INT(LOG_MEMORY_SIZE, kIni), INT(ARTIM_TIMEOUT, kDul),
    INT(ASSOC_REPLY_TIMEOUT, kDul), INT(RELEASE_TIMEOUT, kDul), INT(WRITE_TIMEOUT, kDul),
    INT(CONNECT_TIMEOUT, kDul), INT(INACTIVITY_TIMEOUT, kDul), INT(LARGE_DATA_SIZE, kMsg),
    INT(DESIRED_LAST_PDU_SIZE, kMsg), INT(OBOW_BUFFER_SIZE, kMsg), INT(FLATE_GROW_OUTPUT_BUF_SIZE, kMsg),
    INT(DEFLATE_COMPRESSION_LEVEL, kMsg), INT(COMPRESSION_LUM_FACTOR, kMsg),
    INT(COMPRESSION_CHROM_FACTOR, kMsg), INT(COMPRESSION_J2K_LOSSY_RATIO, kMsg),
    INT(COMPRESSION_J2K_LOSSY_QUALITY, kMsg), INT(WORK_BUFFER_SIZE, kMsg),
    INT(TCPIP_LISTEN_PORT, kTransport), INT(MAX_PENDING_CONNECTIONS, kTransport),
    INT(TCPIP_SEND_BUFFER_SIZE, kTransport), INT(TCPIP_RECEIVE_BUFFER_SIZE, kTransport),
    INT(NUM_HISTORICAL_LOG_FILES, kIni), INT(LOG_FILE_LINE_LENGTH, kIni),
    INT(NUMBER_OF_CAP_FILES, kTransport), INT(IGNORE_JPEG_BAD_SUFFIX, kMsg),

    LNG(PDU_MAXIMUM_LENGTH, kAssoc), LNG(CALLBACK_MIN_DATA_SIZE, kMsg), LNG(CAPTURE_FILE_SIZE, kTransport),

    BOOL(LOG_FILE_BACKUP, kIni), BOOL(ACCEPT_ANY_CONTEXT_NAME, kAssoc),
    BOOL(ACCEPT_ANY_APPLICATION_TITLE, kAssoc), BOOL(ACCEPT_ANY_PROTOCOL_VERSION, kAssoc),
    BOOL(ACCEPT_DIFFERENT_IC_UID, kAssoc), BOOL(ACCEPT_DIFFERENT_VERSION, kAssoc),
    BOOL(AUTO_ECHO_SUPPORT, kAssoc), BOOL(SEND_SOP_CLASS_UID, kDimse), BOOL(SEND_SOP_INSTANCE_UID, kDimse),
    BOOL(SEND_LENGTH_TO_END, kDimse), BOOL(SEND_RECOGNITION_CODE, kDimse),
    BOOL(SEND_MSG_ID_RESPONSE, kDimse), BOOL(SEND_ECHO_PRIORITY, kDimse),
    BOOL(SEND_RESPONSE_PRIORITY, kDimse), BOOL(INSURE_EVEN_UID_LENGTH, "DUL_PARMS|MESSAGE_PARMS"),
    BOOL(BLANK_FILL_LOG_FILE, kIni), BOOL(ELIMINATE_ITEM_REFERENCES, kMsg),
    BOOL(HARD_CLOSE_TCP_IP_CONNECTION, kAssoc), BOOL(FORCE_DICM_IN_PREFIX, kMedia),
    BOOL(ACCEPT_ANY_PRESENTATION_CONTEXT, kAssoc), BOOL(ACCEPT_ANY_HOSTNAME, kAssoc),
    BOOL(ALLOW_OUT_OF_ORDER_TAGS, kMsg), BOOL(EMPTY_PRIVATE_CREATOR_CODES, kMsg),
    BOOL(FORCE_OPEN_EMPTY_ITEM, kMsg), BOOL(FORCE_JAVA_BIG_ENDIAN, kMsg),
    BOOL(ACCEPT_MULTIPLE_PRES_CONTEXTS, kAssoc), BOOL(ALLOW_INVALID_PRIVATE_CREATOR_CODES, kMsg),
    BOOL(REMOVE_PADDING_CHARS, kMsg), BOOL(REMOVE_SINGLE_TRAILING_SPACE, kMsg),
    BOOL(PRIVATE_SYNTAX_1_LITTLE_ENDIAN, kAssoc), BOOL(PRIVATE_SYNTAX_1_EXPLICIT_VR, kAssoc),
    BOOL(PRIVATE_SYNTAX_1_ENCAPSULATED, kAssoc), BOOL(PRIVATE_SYNTAX_2_LITTLE_ENDIAN, kAssoc),
    BOOL(PRIVATE_SYNTAX_2_EXPLICIT_VR, kAssoc), BOOL(PRIVATE_SYNTAX_2_ENCAPSULATED, kAssoc),
    BOOL(EXPORT_UN_VR_TO_MEDIA, kMedia), BOOL(EXPORT_UN_VR_TO_NETWORK, kMsg),
    BOOL(EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA, kMedia), BOOL(EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK, kMsg),
    BOOL(ALLOW_INVALID_PRIVATE_ATTRIBUTES, kMsg), BOOL(RETURN_COMMA_IN_DS_FL_FD_STRINGS, kMsg),
    BOOL(ALLOW_COMMA_IN_DS_FL_FD_STRINGS, kMsg), BOOL(DEFLATE_ALLOW_FLUSH, kMsg), BOOL(REMOVE_SQ, kMsg),
    BOOL(COMPRESSION_ALLOW_FRAGS, kMsg), BOOL(NETWORK_CAPTURE, kTransport),
    BOOL(DUPLICATE_ENCAPSULATED_ICON, kMsg), BOOL(COMPRESSION_WHEN_J2K_USE_LOSSY, kMsg),
    BOOL(COMPRESSION_J2K_LOSSY_USE_QUALITY, kMsg), BOOL(TCPIP_DISABLE_NAGLE, kTransport),
    BOOL(COMBINE_DATA_WITH_HEADER, kTransport), BOOL(KORVIA_OPEN_FILE, kMedia),
    BOOL(MSG_FILE_ITEM_OBJ_TRACE, kMsg), BOOL(REWRITE_CAPTURE_FILES, kTransport),
    BOOL(EXPORT_UNDEFINED_LENGTH_SQ, kMsg), BOOL(EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR, kMedia),
    BOOL(EXPORT_GROUP_LENGTHS_TO_NETWORK, kMsg), BOOL(EXPORT_GROUP_LENGTHS_TO_MEDIA, kMedia),
    BOOL(ACCEPT_STORAGE_SERVICE_CONTEXTS, kAssoc), BOOL(ACCEPT_RELATED_GENERAL_SERVICES, kAssoc),
    BOOL(CREATE_OFFSET_TABLE, kMsg), BOOL(DICOMDIR_STREAM_STORAGE, kMedia),
    {"UPDATE_GROUP_0028_ON_DUPLICATE", ParmKind::Bool, UPDATE_GROUP_0028_ON_DUPLICATE, kMsg,
     offsetof(DkConfigRecord, UPDATE_GROUP_0028_ON_DUPLICATE), kNotByName},
    BOOL(USE_FREE_DATA_CALLBACK, kMsg),
    {"ALLOW_DUPLICATE_CREATOR_CODES", ParmKind::Bool, -1, kAssoc,
     offsetof(DkConfigRecord, ALLOW_DUPLICATE_CREATOR_CODES), kNotByName},
};

#undef STR
#undef LET
#undef INT
#undef LNG
#undef BOOL

} // namespace

const ParmDef* DKI_ParmTable(size_t* count) {
    *count = sizeof kParms / sizeof kParms[0];
    return kParms;
}

const ParmDef* DKI_FindParm(ParmKind kind, int number) {
    // Each kind's parameters by number, made once: every read of a setting looks one up (a held
    // header's value with spaces at its ends reads two), where a walk over the table took ~100.
    constexpr int kKinds = 4, kNumbers = 256;
    struct Index {
        const ParmDef* byNumber[kKinds][kNumbers] = {};
        Index() {
            for (const ParmDef& parm : kParms) {
                const int k = static_cast<int>(parm.kind);
                if (k >= 0 && k < kKinds && parm.number >= 0 && parm.number < kNumbers && !byNumber[k][parm.number])
                    byNumber[k][parm.number] = &parm;  // (the first of a number, as the walk found)
            }
        }
    };
    static const Index index;
    if (number < 0) return nullptr;
    const int k = static_cast<int>(kind);
    if (k >= 0 && k < kKinds && number < kNumbers) return index.byNumber[k][number];
    for (const ParmDef& parm : kParms)
        if (parm.kind == kind && parm.number == number) return &parm;
    return nullptr;
}

const ParmDef* DKI_FindParmByKey(const char* key) {
    for (const ParmDef& parm : kParms)
        if (DKT_stricmp(parm.key, key) == 0) return &parm;
    return nullptr;
}

bool DKI_ParmInSection(const ParmDef& parm, const char* section) {
    const char* p = parm.sections;
    size_t n = std::strlen(section);
    while (*p) {
        const char* bar = std::strchr(p, '|');
        size_t len = bar ? static_cast<size_t>(bar - p) : std::strlen(p);
        if (len == n && DKT_strnicmp(p, section, n) == 0) return true;
        if (!bar) break;
        p = bar + 1;
    }
    return false;
}

int DKI_StringIndex(const ParmDef& parm) {
    return static_cast<int>((parm.offset - offsetof(DkConfigRecord, DICORA_3_PROFILE)) / sizeof(const char*));
}

const char** DKI_StringMember(DkConfigRecord* record, const ParmDef& parm) {
    return reinterpret_cast<const char**>(reinterpret_cast<char*>(record) + parm.offset);
}

int32_t* DKI_NumberMember(DkConfigRecord* record, const ParmDef& parm) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(record) + parm.offset);
}

char* DKI_LetterMember(DkConfigRecord* record, const ParmDef& parm) {
    return reinterpret_cast<char*>(record) + parm.offset;
}

static_assert(offsetof(DkConfigRecord, IP_TYPE) - offsetof(DkConfigRecord, DICORA_3_PROFILE) ==
              (DK_STRING_MEMBER_COUNT - 1) * sizeof(const char*));

void DKI_SetConfigDefaults(DkConfigRecord* r) {
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    for (const ParmDef& parm : kParms)
        if (parm.kind == ParmKind::String && !(parm.flags & kLetter)) *DKI_StringMember(r, parm) = "";
    r->DICORA_3_PROFILE = r->DICORA_3_SERVICES = r->DICORA_3_APPLICATIONS = nullptr;
    r->LARGE_DATA_STORE = 'M';
    r->DICTIONARY_ACCESS = 'M';
    r->NULL_TYPE3_VALIDATION = 'E';
    r->LOG_FILE = "./quenwick.log";
    r->LOCAL_APPL_CONTEXT_NAME = "1.2.840.10008.3.1.1.1";
    r->IMPLICIT_LITTLE_ENDIAN_SYNTAX = "1.2.840.10008.1.2";
    r->DICTIONARY_FILE = "./dicora3.dct";
    r->MSG_INFO_FILE = "./dicora3.msg";
    r->TEMP_FILE_DIRECTORY = "./";
    r->UNKNOWN_VR_CODE = "UN";
    r->CAPTURE_FILE = "./dicora.cap";
    r->COMPRESSION_RGB_TRANSFORM_FORMAT = "YBR_FULL_422";
    r->IP_TYPE = "AVAILABLE";

    r->LOG_FILE_SIZE = 1000;
    r->LOG_MEMORY_SIZE = 1024;
    for (int32_t& destination : r->logDestination) destination = DK_LOG_DEST_OFF;
    r->ARTIM_TIMEOUT = 30;
    r->ASSOC_REPLY_TIMEOUT = r->RELEASE_TIMEOUT = r->WRITE_TIMEOUT = 15;
    r->CONNECT_TIMEOUT = r->INACTIVITY_TIMEOUT = 15;
    r->LARGE_DATA_SIZE = 200;
    r->DESIRED_LAST_PDU_SIZE = 8;
    r->OBOW_BUFFER_SIZE = 28672;
    r->FLATE_GROW_OUTPUT_BUF_SIZE = 1024;
    r->DEFLATE_COMPRESSION_LEVEL = -1;
    r->COMPRESSION_LUM_FACTOR = r->COMPRESSION_CHROM_FACTOR = 32;
    r->COMPRESSION_J2K_LOSSY_RATIO = 10;
    r->COMPRESSION_J2K_LOSSY_QUALITY = 1;
    r->WORK_BUFFER_SIZE = 28672;
    r->TCPIP_LISTEN_PORT = 104;
    r->MAX_PENDING_CONNECTIONS = 5;
    r->TCPIP_SEND_BUFFER_SIZE = r->TCPIP_RECEIVE_BUFFER_SIZE = 131400;
    r->NUM_HISTORICAL_LOG_FILES = 1;
    r->LOG_FILE_LINE_LENGTH = 78;
    r->NUMBER_OF_CAP_FILES = 1;
    r->IGNORE_JPEG_BAD_SUFFIX = -1;

    r->PDU_MAXIMUM_LENGTH = 64234;
    r->CALLBACK_MIN_DATA_SIZE = 1;
    r->CAPTURE_FILE_SIZE = -1;

    for (int32_t* on : {&r->ACCEPT_DIFFERENT_IC_UID, &r->ACCEPT_DIFFERENT_VERSION, &r->AUTO_ECHO_SUPPORT,
                        &r->SEND_SOP_CLASS_UID, &r->SEND_SOP_INSTANCE_UID, &r->BLANK_FILL_LOG_FILE,
                        &r->HARD_CLOSE_TCP_IP_CONNECTION, &r->EMPTY_PRIVATE_CREATOR_CODES,
                        &r->FORCE_JAVA_BIG_ENDIAN, &r->ACCEPT_MULTIPLE_PRES_CONTEXTS,
                        &r->REMOVE_SINGLE_TRAILING_SPACE, &r->PRIVATE_SYNTAX_1_LITTLE_ENDIAN,
                        &r->PRIVATE_SYNTAX_1_EXPLICIT_VR, &r->PRIVATE_SYNTAX_2_LITTLE_ENDIAN,
                        &r->PRIVATE_SYNTAX_2_EXPLICIT_VR, &r->EXPORT_UN_VR_TO_MEDIA,
                        &r->EXPORT_UN_VR_TO_NETWORK, &r->EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA,
                        &r->EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK, &r->DEFLATE_ALLOW_FLUSH,
                        &r->COMPRESSION_ALLOW_FRAGS, &r->COMPRESSION_J2K_LOSSY_USE_QUALITY,
                        &r->REWRITE_CAPTURE_FILES, &r->EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR,
                        &r->EXPORT_GROUP_LENGTHS_TO_NETWORK, &r->EXPORT_GROUP_LENGTHS_TO_MEDIA,
                        &r->CREATE_OFFSET_TABLE})
        *on = 1;
}

bool DKI_IsNoneWord(const char* text) {
    return DKT_stricmp(text, "<none>") == 0 || DKT_stricmp(text, "none") == 0 || DKT_stricmp(text, "na") == 0 ||
           DKT_stricmp(text, "n/a") == 0;
}

DK_STATUS DKI_StoreString(DkConfigRecord* record, const ParmDef& parm, const char* text) {
    const char** member = DKI_StringMember(record, parm);
    int index = DKI_StringIndex(parm);
    if (record->owned[index]) {
        DKI_releaseBuffer(const_cast<char*>(*member));
        record->owned[index] = 0;
    }
    if (!*text || DKI_IsNoneWord(text)) {
        *member = "";
        return DK_NORMAL_COMPLETION;
    }
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(DKI_newBuffer(static_cast<uint32_t>(length + 1)));
    if (!copy) {
        *member = "";
        return DK_SYSTEM_ERROR;
    }
    std::memcpy(copy, text, length + 1);
    *member = copy;
    record->owned[index] = 1;
    return DK_NORMAL_COMPLETION;
}

void DKI_FreeConfigCopies(DkConfigRecord* record) {
    for (const ParmDef& parm : kParms) {
        if (parm.kind != ParmKind::String || (parm.flags & kLetter)) continue;
        int index = DKI_StringIndex(parm);
        if (!record->owned[index]) continue;
        DKI_releaseBuffer(const_cast<char*>(*DKI_StringMember(record, parm)));
        *DKI_StringMember(record, parm) = "";
        record->owned[index] = 0;
    }
}

int DKI_GetConfigParmByName(const char* key, int* kind, void** location) {
    if (kind) *kind = static_cast<int>(ParmKind::NotFound);
    if (location) *location = nullptr;
    if (!key || !Cfg) return -1;
    for (const ParmDef& parm : kParms) {
        if ((parm.flags & kNotByName) || parm.number < 0 || std::strcmp(parm.key, key) != 0) continue;
        if (kind) *kind = static_cast<int>(parm.kind);
        if (location) {
            if (parm.flags & kLetter) *location = DKI_LetterMember(Cfg, parm);
            else if (parm.kind == ParmKind::String)
                *location = const_cast<char*>(*DKI_StringMember(Cfg, parm));
            else *location = DKI_NumberMember(Cfg, parm);
        }
        return parm.number;
    }
    return -1;
}

} // namespace dicora
