// The rules each parameter applies, from the files and through the interface.
#include "Config.h"

#include "GlobalState.h"
#include "Library.h"
#include "Log.h"
#include "Portability.h"

#include <cctype>
#include <cstring>

namespace dicora {
namespace {

void warn2(const char* first, const char* text, const char* second) {
    DKlog(DKLOG_WARNING, first, text);
    DKlog(DKLOG_WARNING, "%s", second);
}

void replaceConstant(DkConfigRecord* record, const ParmDef& parm, const char* constant) {
    const char** member = DKI_StringMember(record, parm);
    int index = DKI_StringIndex(parm);
    if (record->owned[index]) DKI_releaseBuffer(const_cast<char*>(*member));
    record->owned[index] = 0;
    *member = constant;
}

void captureSettingsChanged() {
    if (S.capture.settingsChanged && (!S.capture.registered || S.capture.registered())) S.capture.settingsChanged();
}

void letterRule(DkConfigRecord* record, const ParmDef& parm, const char* text) {
    char* member = DKI_LetterMember(record, parm);
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (parm.offset == offsetof(DkConfigRecord, NULL_TYPE3_VALIDATION)) {
        *member = (c == 'I' || c == 'W') ? c : 'E';
        return;
    }
    if (c == 'F' || c == 'M') {
        *member = c;
        return;
    }
    *member = 'M';
    if (parm.offset == offsetof(DkConfigRecord, LARGE_DATA_STORE))
        warn2("Invalid LARGE_DATA_STORE value: %s", text, "Defaulting to storing large data in MEMory");
    else
        warn2("Invalid DICTIONARY_ACCESS value: %s", text, "Defaulting to reading Data Dictionary from MEMory");
}

// Rules shared by the file and the interface for the checked text parameters; true when the
// text was replaced by a constant (nothing more to store).
bool checkedText(DkConfigRecord* record, const ParmDef& parm, const char* text, bool fromFile,
                 DK_STATUS* status) {
    *status = DK_NORMAL_COMPLETION;
    const size_t at = parm.offset;
    if (at == offsetof(DkConfigRecord, UNKNOWN_VR_CODE)) {
        if (std::strcmp(text, "UN") == 0 || std::strcmp(text, "OB") == 0) return false;
        warn2(fromFile ? "Invalid UNKNOWN_VR_CODE value: %s, must be OB or UN"
                       : "Invalid UNKNOWN_VR_CODE value: %s, must be UN or OB",
              text, "Defaulting to value of UN");
        replaceConstant(record, parm, "UN");
        return true;
    }
    if (at == offsetof(DkConfigRecord, COMPRESSION_RGB_TRANSFORM_FORMAT)) {
        if (std::strcmp(text, "YBR_FULL") == 0 || std::strcmp(text, "YBR_FULL_422") == 0) return false;
        if (fromFile)
            warn2("Invalid COMPRESSION_RGB_TRANSFORM_FORMAT value: %s ", text, "Defaulting to value of YBR_FULL_422");
        else
            warn2("Invalid COMPRESSION_RGB_TRANSFORM_FORMAT value: %s", text,
                  "Defaulting to color transform format of YBR_FULL_422");
        replaceConstant(record, parm, "YBR_FULL_422");
        return true;
    }
    if (at == offsetof(DkConfigRecord, IP_TYPE)) {
        static const char* const kWords[] = {"AVAILABLE", "IPV4", "IPV6"};
        for (const char* word : kWords) {
            if (fromFile ? DKT_stricmp(text, word) == 0 : std::strcmp(text, word) == 0) {
                replaceConstant(record, parm, word);
                return true;
            }
        }
        warn2(fromFile ? "Invalid IP_TYPE value: %s " : "Invalid IP_TYPE value: %s, must be AVAILABLE, IPV4, or IPV6",
              text, "Defaulting to value of AVAILABLE");
        replaceConstant(record, parm, "AVAILABLE");
        return true;
    }
    if (at == offsetof(DkConfigRecord, IMPLEMENTATION_VERSION) && std::strlen(text) > 16) {
        char cut[17];
        DKT_strncpy(cut, text, sizeof cut);
        DKlog(DKLOG_WARNING, "IMPLEMENTATION_VERSION too long.  Truncated to %s.", cut);
        *status = DKI_StoreString(record, parm, cut);
        return true;
    }
    return false;
}

} // namespace

DK_STATUS DKI_FileString(DkConfigRecord* record, const ParmDef& parm, const char* text) {
    if (parm.flags & kLetter) {
        if (*text) letterRule(record, parm, text);
        return DK_NORMAL_COMPLETION;
    }
    if (!*text) {
        const char* current = *DKI_StringMember(record, parm);
        const size_t at = parm.offset;
        if (at == offsetof(DkConfigRecord, IMPLICIT_LITTLE_ENDIAN_SYNTAX)) {
            DKlog(DKLOG_WARNING, "|  <none> invalid for implicit little endian");
            DKlog(DKLOG_WARNING, "|  Defaulting IMPLICIT_LITTLE_ENDIAN_SYNTAX to %s", current);
        } else if (at == offsetof(DkConfigRecord, DICTIONARY_FILE) || at == offsetof(DkConfigRecord, MSG_INFO_FILE) ||
                   at == offsetof(DkConfigRecord, TEMP_FILE_DIRECTORY) || at == offsetof(DkConfigRecord, CAPTURE_FILE)) {
            DKlog(DKLOG_WARNING, "%s parm value missing.", parm.key);
            DKlog(DKLOG_WARNING, "|  Defaulting to %s", current ? current : "");
        } else if (at == offsetof(DkConfigRecord, PEGASUS_OPCODE_PATH)) {
            DKlog(DKLOG_WARNING, "PEGASUS_OPCODE_PATH parm value missing.");
            DKlog(DKLOG_WARNING, "|  Defaulting to .");
        }
        return DK_NORMAL_COMPLETION;
    }
    if (DKI_IsNoneWord(text)) return DKI_StoreString(record, parm, "");
    DK_STATUS status;
    if (checkedText(record, parm, text, true, &status)) return status;
    return DKI_StoreString(record, parm, text);
}

void DKI_FileInt(DkConfigRecord* record, const ParmDef& parm, int32_t value, const char* text) {
    int32_t& m = *DKI_NumberMember(record, parm);
    auto refuse = [&](const char* rule, int32_t replacement) {
        char first[64];
        DKT_sprintf(first, sizeof first, "Invalid %s value: %%s", parm.key);
        warn2(first, text, rule);
        m = replacement;
    };
    auto evenUp = [&](int32_t v) {
        if (v % 2 == 0) return v;
        char first[64];
        DKT_sprintf(first, sizeof first, "Invalid %s value: %%s", parm.key);
        DKlog(DKLOG_WARNING, first, text);
        DKlog(DKLOG_WARNING, "Must be even: Changing to %d", v + 1);
        return v + 1;
    };
    m = value;
    switch (parm.number) {
    case LOG_FILE_SIZE: if (value < 10) refuse("Must be at least 10: Defaulting to 10", 10); break;
    case LOG_MEMORY_SIZE: if (value <= 0) refuse("Must be positive: Defaulting to 1", 1); break;
    case LARGE_DATA_SIZE: if (value <= 0) refuse("Must be positive: Defaulting to 200", 200); break;
    case DESIRED_LAST_PDU_SIZE:
        if (value % 2) m = value + 1;
        if (m < 0) refuse("Must be >= 0: Defaulting to 8", 8);
        else if (m > 16) refuse("Must be <= 16: Setting to 16", 16);
        break;
    case OBOW_BUFFER_SIZE:
        if (value < 1) refuse("Must be positive: Defaulting to 4096", 4096);
        m = evenUp(m);
        break;
    case FLATE_GROW_OUTPUT_BUF_SIZE:
        if (value < 1) refuse("Must be positive: Defaulting to 1024", 1024);
        m = evenUp(m);
        break;
    case DEFLATE_COMPRESSION_LEVEL:
        if (value < -1 || value > 9) refuse("Must be 0 -> 9, or -1. Setting to default (-1)", -1);
        break;
    case COMPRESSION_LUM_FACTOR:
    case COMPRESSION_CHROM_FACTOR: if (value < 0) refuse("Must be > 0: Defaulting to 32", 32); break;
    case COMPRESSION_J2K_LOSSY_RATIO:
        if (value < 0 || value > 400)
            refuse("Must be 0 <= COMPRESSION_J2K_LOSSY_RATIO <= 400: Defaulting to 10", 10);
        break;
    case COMPRESSION_J2K_LOSSY_QUALITY:
        if (value < 0 || value > 10)
            refuse("Must be 0 <= COMPRESSION_J2K_LOSSY_QUALITY <= 10: Defaulting to 1", 1);
        break;
    case WORK_BUFFER_SIZE:
        if (value <= 1024) refuse("Must be greater than 1024: Defaulting to 28K", 28672);
        else m = evenUp(value);
        break;
    case TCPIP_LISTEN_PORT: if (value <= 0) refuse("Must be positive: Defaulting to 104", 104); break;
    case MAX_PENDING_CONNECTIONS: if (value <= 0) refuse("Must be positive: Defaulting to 5", 5); break;
    case TCPIP_SEND_BUFFER_SIZE:
    case TCPIP_RECEIVE_BUFFER_SIZE:
        if (value < 0) refuse("Must be positive or zero: Defaulting to 64K", 65536);
        break;
    case NUM_HISTORICAL_LOG_FILES: if (value <= 0) refuse("Must be positive: Defaulting to 1", 1); break;
    case LOG_FILE_LINE_LENGTH:
        if (value < 16 || value > 254) refuse("Must be between 16-254: Defaulting to 78", 78);
        break;
    case NUMBER_OF_CAP_FILES: if (value <= 0) refuse("Must be positive: Defaulting to 1", 1); break;
    case IGNORE_JPEG_BAD_SUFFIX:
        if (value < -1) {
            warn2("IGNORE_JPEG_BAD_SUFFIX value: %s ", text, "Must be -1, 0, or >0. Setting to default (-1)");
            m = -1;
        }
        break;
    default: break;
    }
}

void DKI_FileLong(DkConfigRecord* record, const ParmDef& parm, int32_t value, const char* text) {
    int32_t& m = *DKI_NumberMember(record, parm);
    m = value;
    switch (parm.number) {
    case PDU_MAXIMUM_LENGTH:
        if (m < 4096) m = 4096;
        if (m % 2) m += 1;
        break;
    case CALLBACK_MIN_DATA_SIZE:
        if (value == 0) {
            warn2("Invalid CALLBACK_MIN_DATA_SIZE value: %s", text, "Must be greater positive: Defaulting to 1");
            m = 1;
        }
        break;
    case CAPTURE_FILE_SIZE:
        if (value >= 1 && value <= 31) {
            warn2("Invalid CAPTURE_FILE_SIZE_ value: %s", text, "Positive number must be at least 32K: Defaulting to 32");
            m = 32;
        } else if (value > 2097151) {
            DKlog(DKLOG_WARNING, "Invalid CAPTURE_FILE_SIZE_ value: %s", text);
            DKlog(DKLOG_WARNING, "Positive number must be at < %ld: Defaulting to %ld", 2097151L, 2097151L);
            m = 2097151;
        }
        break;
    default: break;
    }
}

DK_STATUS DKI_SetIntParm(int number, int value) {
    const ParmDef* parm = DKI_FindParm(ParmKind::Int, number);
    if (!parm) return DK_INVALID_ENUM_PARM;
    int32_t& m = *DKI_NumberMember(Cfg, *parm);
    switch (number) {
    case LOG_FILE_SIZE:
    case LOG_MEMORY_SIZE:
    case LARGE_DATA_SIZE:
    case FLATE_GROW_OUTPUT_BUF_SIZE:
    case OBOW_BUFFER_SIZE:
    case TCPIP_LISTEN_PORT:
    case MAX_PENDING_CONNECTIONS:
    case NUM_HISTORICAL_LOG_FILES:
        if (value <= 0) return DK_MUST_BE_POSITIVE;
        m = value;
        return DK_NORMAL_COMPLETION;
    case DESIRED_LAST_PDU_SIZE:
        if (value % 2) value += 1;
        if (value < 1) return DK_MUST_BE_POSITIVE;
        m = value > 16 ? 16 : value;
        return DK_NORMAL_COMPLETION;
    case DEFLATE_COMPRESSION_LEVEL: m = (value < -1 || value > 9) ? -1 : value; return DK_NORMAL_COMPLETION;
    case COMPRESSION_LUM_FACTOR:
    case COMPRESSION_CHROM_FACTOR:
        if (value < 0) return DK_MUST_BE_POSITIVE;
        m = value > 255 ? 32 : value;
        return DK_NORMAL_COMPLETION;
    case COMPRESSION_J2K_LOSSY_RATIO: m = (value < 0 || value > 400) ? 10 : value; return DK_NORMAL_COMPLETION;
    case COMPRESSION_J2K_LOSSY_QUALITY: m = (value < 0 || value > 10) ? 1 : value; return DK_NORMAL_COMPLETION;
    case WORK_BUFFER_SIZE:
        if (value <= 0) return DK_MUST_BE_POSITIVE;
        if (value < 1024) m = 28672;
        else m = value % 2 ? value - 1 : value;
        return DK_NORMAL_COMPLETION;
    case TCPIP_SEND_BUFFER_SIZE:
    case TCPIP_RECEIVE_BUFFER_SIZE:
        if (value < 0) return DK_MUST_BE_POSITIVE;
        m = value;
        return DK_NORMAL_COMPLETION;
    case LOG_FILE_LINE_LENGTH:
        if (DKI_LogFileCreated()) {
            DKlog(DKLOG_WARNING, "Log file already created, cannot set LOG_FILE_LINE_LENGTH");
            return DK_NORMAL_COMPLETION;
        }
        m = value < 16 ? 16 : (value > 254 ? 254 : value);
        return DK_NORMAL_COMPLETION;
    case NUMBER_OF_CAP_FILES:
        if (value == m) return DK_NORMAL_COMPLETION;
        if (value < 1) {
            captureSettingsChanged();
            return DK_MUST_BE_POSITIVE;
        }
        m = value;
        captureSettingsChanged();
        return DK_NORMAL_COMPLETION;
    case IGNORE_JPEG_BAD_SUFFIX: m = value < -1 ? -1 : value; return DK_NORMAL_COMPLETION;
    default: m = value; return DK_NORMAL_COMPLETION;
    }
}

DK_STATUS DKI_SetLongParm(int number, long value) {
    const ParmDef* parm = DKI_FindParm(ParmKind::Long, number);
    if (!parm) return DK_INVALID_ENUM_PARM;
    int32_t& m = *DKI_NumberMember(Cfg, *parm);
    switch (number) {
    case PDU_MAXIMUM_LENGTH:
        if (value <= 0) return DK_MUST_BE_POSITIVE;
        if (value < 4096) value = 4096;
        if (value > 0x7FFFFFFE) value = 0x7FFFFFFE;
        if (value % 2) value += 1;
        m = static_cast<int32_t>(value);
        return DK_NORMAL_COMPLETION;
    case CALLBACK_MIN_DATA_SIZE:
        if (value <= 0) return DK_MUST_BE_POSITIVE;
        m = value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(value);
        return DK_NORMAL_COMPLETION;
    case CAPTURE_FILE_SIZE:
        if (value != m) {
            m = value <= 0 ? 0 : value < 32 ? 32 : value > 2097151 ? 2097151 : static_cast<int32_t>(value);
            captureSettingsChanged();
        }
        return DK_NORMAL_COMPLETION;
    default: return DK_INVALID_ENUM_PARM;
    }
}

DK_STATUS DKI_SetBoolParm(int number, int value) {
    const ParmDef* parm = DKI_FindParm(ParmKind::Bool, number);
    if (!parm) return DK_INVALID_ENUM_PARM;
    int32_t& m = *DKI_NumberMember(Cfg, *parm);
    int32_t next = value ? 1 : 0;
    if (number == NETWORK_CAPTURE && next != m) {
        m = next;
        if (next && S.capture.installBuiltIn) S.capture.installBuiltIn();
        if (!next && S.capture.stop) S.capture.stop();
        return DK_NORMAL_COMPLETION;
    }
    bool changed = next != m;
    m = next;
    if (number == REWRITE_CAPTURE_FILES && changed) captureSettingsChanged();
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_SetStringParm(int number, const char* text) {
    const ParmDef* parm = DKI_FindParm(ParmKind::String, number);
    if (!parm) return DK_INVALID_ENUM_PARM;
    if (!text) return DK_NULL_POINTER_PARM;
    if (parm->flags & kLetter) {
        if (*text) letterRule(Cfg, *parm, text);
        else if (number != NULL_TYPE3_VALIDATION) letterRule(Cfg, *parm, " ");
        else *DKI_LetterMember(Cfg, *parm) = 'E';
        return DK_NORMAL_COMPLETION;
    }
    if (number == LOG_FILE) {
        const char* current = Cfg->LOG_FILE ? Cfg->LOG_FILE : "";
        if (std::strcmp(current, text) == 0) return DK_NORMAL_COMPLETION;
        DKI_LogFileClose();
    }
    DK_STATUS status;
    if (checkedText(Cfg, *parm, text, false, &status)) return status;
    return DKI_StoreString(Cfg, *parm, text);
}

} // namespace dicora

using namespace dicora;

extern "C" DK_STATUS DK_Set_Int_Config_Value(DkIntParm parm, int value) {
    return DKI_StartedBoundary("DK_Set_Int_Config_Value", [&] {
        const DK_STATUS status = DKI_SetIntParm(parm, value);
        DKI_ConfigurationChanged();
        return status;
    });
}

extern "C" DK_STATUS DK_Set_Long_Config_Value(DkLongParm parm, long value) {
    return DKI_StartedBoundary("DK_Set_Long_Config_Value", [&] {
        const DK_STATUS status = DKI_SetLongParm(parm, value);
        DKI_ConfigurationChanged();
        return status;
    });
}

extern "C" DK_STATUS DK_Set_Bool_Config_Value(DkBoolParm parm, int value) {
    return DKI_StartedBoundary("DK_Set_Bool_Config_Value", [&] {
        const DK_STATUS status = DKI_SetBoolParm(parm, value);
        DKI_ConfigurationChanged();
        return status;
    });
}

extern "C" DK_STATUS DK_Set_String_Config_Value(DkStringParm parm, const char* value) {
    return DKI_StartedBoundary("DK_Set_String_Config_Value", [&] {
        const DK_STATUS status = DKI_SetStringParm(parm, value);
        DKI_ConfigurationChanged();
        return status;
    });
}

namespace {

template <class T>
DK_STATUS getNumber(ParmKind kind, int number, T* value) {
    const ParmDef* parm = DKI_FindParm(kind, number);
    if (!parm) {
        if (value) *value = 0;
        return DK_INVALID_ENUM_PARM;
    }
    if (!value) return DK_NULL_POINTER_PARM;
    *value = static_cast<T>(*DKI_NumberMember(Cfg, *parm));
    return DK_NORMAL_COMPLETION;
}

} // namespace

extern "C" DK_STATUS DK_Get_Int_Config_Value(DkIntParm parm, int* value) {
    return DKI_StartedBoundary("DK_Get_Int_Config_Value", [&] { return getNumber(ParmKind::Int, parm, value); });
}

extern "C" DK_STATUS DK_Get_Long_Config_Value(DkLongParm parm, long* value) {
    return DKI_StartedBoundary("DK_Get_Long_Config_Value", [&] { return getNumber(ParmKind::Long, parm, value); });
}

extern "C" DK_STATUS DK_Get_Bool_Config_Value(DkBoolParm parm, int* value) {
    return DKI_StartedBoundary("DK_Get_Bool_Config_Value", [&] {
        DK_STATUS status = getNumber(ParmKind::Bool, parm, value);
        if (status == DK_NORMAL_COMPLETION) *value = *value == 1 ? 1 : 0;
        return status;
    });
}

extern "C" DK_STATUS DK_Get_String_Config_Value(DkStringParm parm, unsigned int size, char* buffer) {
    return DKI_StartedBoundary("DK_Get_String_Config_Value", [&]() -> DK_STATUS {
        const ParmDef* def = DKI_FindParm(ParmKind::String, parm);
        if (!def) return DK_INVALID_ENUM_PARM;
        if (!buffer) return DK_NULL_POINTER_PARM;
        const char* text;
        if (def->flags & kLetter) {
            char letter = *DKI_LetterMember(Cfg, *def);
            if (parm == NULL_TYPE3_VALIDATION) text = letter == 'I' ? "INFO" : letter == 'W' ? "WARN" : "ERR";
            else text = letter == 'M' ? "Memory" : "File";
        } else {
            text = *DKI_StringMember(Cfg, *def);
            if (!text) text = "";
        }
        size_t need = std::strlen(text) + 1;
        if (size < need) return DK_BUFFER_TOO_SMALL;
        std::memcpy(buffer, text, need);
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Set_Log_Destination(int messageType, int destinations) {
    return DKI_StartedBoundary("DK_Set_Log_Destination", [&]() -> DK_STATUS {
        if (messageType < 0 || messageType >= DK_LOG_TYPE_COUNT) return DK_INVALID_ENUM_PARM;
        Cfg->logDestination[messageType] = messageType == 0 ? destinations | DK_LOG_DEST_FILE : destinations;
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Get_Log_Destination(int messageType, int* destinations) {
    return DKI_StartedBoundary("DK_Get_Log_Destination", [&]() -> DK_STATUS {
        if (messageType < 0 || messageType >= DK_LOG_TYPE_COUNT) {
            if (destinations) *destinations = 0;
            return DK_INVALID_ENUM_PARM;
        }
        if (!destinations) return DK_NULL_POINTER_PARM;
        *destinations = Cfg->logDestination[messageType];
        return DK_NORMAL_COMPLETION;
    });
}
