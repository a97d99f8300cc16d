#include "LogConfiguration.h"

#include "Config.h"
#include "Library.h"
#include "Log.h"
#include "Portability.h"
#include "Services.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace dicora {
namespace {

constexpr unsigned short T6 = DKLOG_T6;

const char* yesNo(int32_t v) { return v ? "Yes" : "No"; }

std::string destinationWords(int mask) {
    std::string out;
    auto add = [&](const char* word) {
        if (!out.empty()) out += ", ";
        out += word;
    };
    if (mask & DK_LOG_DEST_OFF) add("Off");
    if (mask & DK_LOG_DEST_FILE) add("File");
    if (mask & DK_LOG_DEST_MEMORY) add("Mem");
    if (mask & DK_LOG_DEST_SCREEN) add("Screen");
    return out.substr(0, 79);
}

const char* text(const char* value) { return value ? value : ""; }

// One "|  KEY = value" line of a parameter, formatted by its kind.
void parameterLine(const char* key) {
    const ParmDef* parm = DKI_FindParmByKey(key);
    if (!parm) return;
    if (parm->flags & kLetter) {
        DKlog(T6, "|  %s = %c", key, *DKI_LetterMember(Cfg, *parm));
        return;
    }
    switch (parm->kind) {
    case ParmKind::String: DKlog(T6, "|  %s = %s", key, text(*DKI_StringMember(Cfg, *parm))); break;
    case ParmKind::Bool: DKlog(T6, "|  %s = %s", key, yesNo(*DKI_NumberMember(Cfg, *parm))); break;
    case ParmKind::Long: DKlog(T6, "|  %s = %ld", key, static_cast<long>(*DKI_NumberMember(Cfg, *parm))); break;
    default: DKlog(T6, "|  %s = %d", key, *DKI_NumberMember(Cfg, *parm)); break;
    }
}

void section(const char* name, std::initializer_list<const char*> keys) {
    DKlog(T6, "%s", name);
    for (const char* key : keys) parameterLine(key);
}

void logServices() {
    DKlog(T6, "=== %s ===", text(Cfg->DICORA_3_SERVICES));
    DKlog(T6, "[SERVICE_TABLE]");
    DKlog(T6, "|  NUMBER_OF_SERVICES_SUPPORTED = %d", Cfg->numberOfServices);
    for (int i = 0; i < Cfg->numberOfServices; ++i)
        DKlog(T6, "|  %s = %4.4d", text(Cfg->serviceNames[i]), Cfg->serviceNumbers[i]);
    for (int i = 0; i < Cfg->numberOfServices; ++i) {
        DKlog(T6, "[%4.4d]", Cfg->serviceNumbers[i]);
        DKlog(T6, "|  NAME = %s", text(Cfg->serviceNames[i]));
        DKlog(T6, "|  UID = %s", text(Cfg->serviceUIDs[i]));
        if (Cfg->serviceTypes[i] == DK_SERVICE_TYPE_META) {
            DKlog(T6, "|  TYPE = META");
            DKlog(T6, "|  SOP_CLASSES_INCLUDED = %d", Cfg->serviceIncludedCounts[i]);
            for (int k = 0; k < Cfg->serviceIncludedCounts[i] && Cfg->serviceIncluded[i]; ++k)
                DKlog(T6, "|  SOP_CLASS_%d = %4.4d", k + 1, Cfg->serviceIncluded[i][k]);
        } else {
            DKlog(T6, "|  TYPE = BASE");
            int n = 2;
            for (int bit = 0; bit < 26; ++bit) {
                uint32_t b = 1u << bit;
                if (!(static_cast<uint32_t>(Cfg->serviceCommands[i]) & b)) continue;
                const char* name = DKI_CommandName(static_cast<uint32_t>(DKI_CommandFromBit(b)));
                DKlog(T6, "|  COMMAND_%d = %s", n++, text(name));
            }
        }
    }
    DKlog(T6, "[ITEM_TABLE]");
    DKlog(T6, "|  NUMBER_OF_ITEMS_SUPPORTED = %d", Cfg->numberOfItems);
    for (int i = 0; i < Cfg->numberOfItems; ++i)
        DKlog(T6, "|  %s = %4.4d", text(Cfg->itemNames[i]), Cfg->itemNumbers[i]);
}

bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

void logApplications() {
    DKlog(T6, "=== %s ===", text(Cfg->DICORA_3_APPLICATIONS));
    const char** lines = Cfg->applicationLines;
    if (!lines) return;
    size_t i = 0;
    while (lines[i]) {
        if (lines[i][0] != '[') { // key lines before any section
            DKlog(T6, "%s = %s", lines[i], lines[i + 1] ? lines[i + 1] : "");
            i += lines[i + 1] ? 2 : 1;
            continue;
        }
        DKlog(T6, "%s", lines[i++]);
        size_t start = i;
        bool application = false;
        for (size_t k = start; lines[k] && lines[k][0] != '['; ++k)
            if (!std::strcmp(lines[k], "PORT_NUMBER") || !std::strcmp(lines[k], "HOST_NAME") ||
                !std::strcmp(lines[k], "SERVICE_LIST"))
                application = true;
        int syntax = 1;
        bool first = true;
        while (lines[i] && lines[i][0] != '[') {
            const char* entry = lines[i];
            if (application) {
                DKlog(T6, "%s = %s", entry, lines[i + 1] ? lines[i + 1] : "");
                i += lines[i + 1] ? 2 : 1;
            } else if (first) {
                DKlog(T6, "%s = %d", entry, lines[i + 1] ? std::atoi(lines[i + 1]) : 0);
                i += lines[i + 1] ? 2 : 1;
            } else if (startsWith(entry, "SYNTAX_LIST_") || startsWith(entry, "SERVICE_CLASS_") ||
                       startsWith(entry, "SERVICE_") || startsWith(entry, "REL_GENERAL_") ||
                       startsWith(entry, "ROLE_")) {
                DKlog(T6, "%s = %s", entry, lines[i + 1] ? lines[i + 1] : "");
                i += lines[i + 1] ? 2 : 1;
            } else {
                DKlog(T6, "SYNTAX_%d = %s", syntax++, entry);
                ++i;
            }
            first = false;
        }
    }
}

} // namespace

void DKI_LogConfiguration() {
    DKlog(T6, "%s", DKI_VersionText());
    DKlog(T6, "%s", DKI_PlatformText());
    DKlog(T6, "=== QUENWICK_INI ===");
    DKlog(T6, "[Dicora3]");
    DKlog(T6, "|  DICORA_3_PROFILE = %s", text(Cfg->DICORA_3_PROFILE));
    DKlog(T6, "|  DICORA_3_SERVICES = %s", text(Cfg->DICORA_3_SERVICES));
    DKlog(T6, "|  DICORA_3_APPLICATIONS = %s", text(Cfg->DICORA_3_APPLICATIONS));
    DKlog(T6, "|  LOG_FILE = %s", text(Cfg->LOG_FILE));
    DKlog(T6, "|  LOG_FILE_SIZE = %d", Cfg->LOG_FILE_SIZE);
    DKlog(T6, "|  LOG_FILE_BACKUP = %s", yesNo(Cfg->LOG_FILE_BACKUP));
    DKlog(T6, "|  LOG_FILE_LINE_LENGTH = %d", Cfg->LOG_FILE_LINE_LENGTH);
    DKlog(T6, "|  NUM_HISTORICAL_LOG_FILES = %d", Cfg->NUM_HISTORICAL_LOG_FILES);
    DKlog(T6, "|  LOG_MEMORY_SIZE = %d", Cfg->LOG_MEMORY_SIZE);
    DKlog(T6, "|  BLANK_FILL_LOG_FILE = %s", yesNo(Cfg->BLANK_FILL_LOG_FILE));
    static const char* const kTypes[] = {"ERROR", "WARNING", "INFO", "T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9"};
    for (int i = 0; i < DK_LOG_TYPE_COUNT; ++i)
        DKlog(T6, "|  %s_MESSAGE = %s", kTypes[i], destinationWords(Cfg->logDestination[i]).c_str());

    DKlog(T6, "=== %s ===", text(Cfg->DICORA_3_PROFILE));
    section("[ASSOC_PARMS]",
            {"IMPLEMENTATION_CLASS_UID", "IMPLEMENTATION_VERSION", "LOCAL_APPL_CONTEXT_NAME", "ACCEPT_ANY_CONTEXT_NAME",
             "ACCEPT_DIFFERENT_IC_UID", "ACCEPT_DIFFERENT_VERSION", "ACCEPT_ANY_PROTOCOL_VERSION",
             "ACCEPT_ANY_APPLICATION_TITLE", "ACCEPT_ANY_HOSTNAME", "ACCEPT_MULTIPLE_PRES_CONTEXTS",
             "ACCEPT_ANY_PRESENTATION_CONTEXT", "ACCEPT_STORAGE_SERVICE_CONTEXTS", "ACCEPT_RELATED_GENERAL_SERVICES",
             "AUTO_ECHO_SUPPORT", "PDU_MAXIMUM_LENGTH", "HARD_CLOSE_TCP_IP_CONNECTION",
             "IMPLICIT_LITTLE_ENDIAN_SYNTAX", "IMPLICIT_BIG_ENDIAN_SYNTAX", "EXPLICIT_LITTLE_ENDIAN_SYNTAX",
             "EXPLICIT_BIG_ENDIAN_SYNTAX", "DEFLATED_EXPLICIT_LITTLE_ENDIAN_SYNTAX", "RLE_SYNTAX",
             "JPEG_BASELINE_SYNTAX", "JPEG_EXTENDED_2_4_SYNTAX", "JPEG_EXTENDED_3_5_SYNTAX",
             "JPEG_SPEC_NON_HIER_6_8_SYNTAX", "JPEG_SPEC_NON_HIER_7_9_SYNTAX", "JPEG_FULL_PROG_NON_HIER_10_12_SYNTAX",
             "JPEG_FULL_PROG_NON_HIER_11_13_SYNTAX", "JPEG_LOSSLESS_NON_HIER_14_SYNTAX",
             "JPEG_LOSSLESS_NON_HIER_15_SYNTAX", "JPEG_EXTENDED_HIER_16_18_SYNTAX", "JPEG_EXTENDED_HIER_17_19_SYNTAX",
             "JPEG_SPEC_HIER_20_22_SYNTAX", "JPEG_SPEC_HIER_21_23_SYNTAX", "JPEG_FULL_PROG_HIER_24_26_SYNTAX",
             "JPEG_FULL_PROG_HIER_25_27_SYNTAX", "JPEG_LOSSLESS_HIER_28_SYNTAX", "JPEG_LOSSLESS_HIER_29_SYNTAX",
             "JPEG_LOSSLESS_HIER_14_SYNTAX", "JPEG_2000_LOSSLESS_ONLY_SYNTAX", "JPEG_2000_SYNTAX",
             "JPEG_2000_MC_LOSSLESS_ONLY_SYNTAX", "JPEG_2000_MC_SYNTAX", "JPEG_LS_LOSSLESS_SYNTAX",
             "JPEG_LS_LOSSY_SYNTAX", "MPEG2_MPML_SYNTAX", "PRIVATE_SYNTAX_1_SYNTAX", "PRIVATE_SYNTAX_1_LITTLE_ENDIAN",
             "PRIVATE_SYNTAX_1_EXPLICIT_VR", "PRIVATE_SYNTAX_1_ENCAPSULATED", "PRIVATE_SYNTAX_2_SYNTAX",
             "PRIVATE_SYNTAX_2_LITTLE_ENDIAN", "PRIVATE_SYNTAX_2_EXPLICIT_VR", "PRIVATE_SYNTAX_2_ENCAPSULATED"});
    section("[DIMSE_PARMS]", {"SEND_SOP_CLASS_UID", "SEND_SOP_INSTANCE_UID", "INITIATOR_NAME", "RECEIVER_NAME",
                              "SEND_LENGTH_TO_END", "SEND_RECOGNITION_CODE", "SEND_MSG_ID_RESPONSE",
                              "SEND_ECHO_PRIORITY", "SEND_RESPONSE_PRIORITY"});
    section("[DUL_PARMS]", {"ARTIM_TIMEOUT", "ASSOC_REPLY_TIMEOUT", "RELEASE_TIMEOUT", "WRITE_TIMEOUT",
                            "INACTIVITY_TIMEOUT", "CONNECT_TIMEOUT", "INSURE_EVEN_UID_LENGTH"});
    section("[MESSAGE_PARMS]",
            {"LARGE_DATA_STORE", "LARGE_DATA_SIZE", "OBOW_BUFFER_SIZE", "WORK_BUFFER_SIZE", "DICTIONARY_ACCESS",
             "NULL_TYPE3_VALIDATION", "MSG_FILE_ITEM_OBJ_TRACE", "FLATE_GROW_OUTPUT_BUF_SIZE",
             "DEFLATE_COMPRESSION_LEVEL", "DEFLATE_ALLOW_FLUSH", "IGNORE_JPEG_BAD_SUFFIX", "REMOVE_SQ",
             "COMPRESSION_LUM_FACTOR", "COMPRESSION_CHROM_FACTOR", "COMPRESSION_J2K_LOSSY_RATIO",
             "COMPRESSION_J2K_LOSSY_QUALITY", "COMPRESSION_ALLOW_FRAGS", "COMPRESSION_WHEN_J2K_USE_LOSSY",
             "DUPLICATE_ENCAPSULATED_ICON", "COMPRESSION_J2K_LOSSY_USE_QUALITY", "DICTIONARY_FILE", "MSG_INFO_FILE",
             "PEGASUS_OPCODE_PATH", "TEMP_FILE_DIRECTORY", "ELIMINATE_ITEM_REFERENCES", "FORCE_OPEN_EMPTY_ITEM",
             "FORCE_JAVA_BIG_ENDIAN", "EMPTY_PRIVATE_CREATOR_CODES", "UNKNOWN_VR_CODE",
             "ALLOW_INVALID_PRIVATE_CREATOR_CODES", "ALLOW_INVALID_PRIVATE_ATTRIBUTES", "CALLBACK_MIN_DATA_SIZE",
             "REMOVE_PADDING_CHARS", "REMOVE_SINGLE_TRAILING_SPACE", "EXPORT_UN_VR_TO_NETWORK",
             "EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK", "RETURN_COMMA_IN_DS_FL_FD_STRINGS",
             "ALLOW_COMMA_IN_DS_FL_FD_STRINGS", "COMPRESSION_RGB_TRANSFORM_FORMAT", "EXPORT_UNDEFINED_LENGTH_SQ",
             "EXPORT_GROUP_LENGTHS_TO_NETWORK", "CREATE_OFFSET_TABLE", "USE_FREE_DATA_CALLBACK",
             "UPDATE_GROUP_0028_ON_DUPLICATE"});
    section("[TRANSPORT_PARMS]",
            {"TCPIP_LISTEN_PORT", "MAX_PENDING_CONNECTIONS", "TCPIP_SEND_BUFFER_SIZE", "TCPIP_RECEIVE_BUFFER_SIZE",
             "TCPIP_DISABLE_NAGLE", "COMBINE_DATA_WITH_HEADER", "NETWORK_CAPTURE", "CAPTURE_FILE",
             "REWRITE_CAPTURE_FILES", "CAPTURE_FILE_SIZE", "NUMBER_OF_CAP_FILES", "DESIRED_LAST_PDU_SIZE", "IP_TYPE"});
    section("[MEDIA_PARMS]", {"FORCE_DICM_IN_PREFIX", "EXPORT_UN_VR_TO_MEDIA", "EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA",
                              "EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR", "EXPORT_GROUP_LENGTHS_TO_MEDIA",
                              "DICOMDIR_STREAM_STORAGE"});
    logServices();
    logApplications();
}

} // namespace dicora
