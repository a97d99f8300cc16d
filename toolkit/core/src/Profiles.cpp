#include "Profiles.h"

#include "Config.h"
#include "Library.h"
#include "Log.h"
#include "Portability.h"
#include "Services.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dicora {
namespace {

constexpr size_t kPathLimit = 260;


const char* kSystemSections[] = {"ASSOC_PARMS", "DIMSE_PARMS", "DUL_PARMS", "MESSAGE_PARMS", "TRANSPORT_PARMS",
                                 "MEDIA_PARMS"};

bool isSystemSection(const std::string& name) {
    for (const char* section : kSystemSections)
        if (DKT_stricmp(section, name.c_str()) == 0) return true;
    return false;
}

void warnRefused(const std::string& key, const std::string& value) {
    DKlog(DKLOG_WARNING, "Invalid: \"%s = %s\" - Using Default", key.c_str(), value.c_str());
}

// Expands a file-name value when it holds a reference; false (logged) when that fails.
bool expandIfNeeded(const ParmDef& parm, std::string& value) {
    if (!(parm.flags & kExpand)) return true;
    if (value.find("$(") == std::string::npos && value.find('%') == std::string::npos) return true;
    std::string expanded;
    if (!DKI_ExpandEnvReference(value, kPathLimit, expanded)) {
        DKlog(DKLOG_ERROR, "Invalid value for %s = %s", parm.key, value.c_str());
        warnRefused(parm.key, value);
        return false;
    }
    value = expanded;
    return true;
}

// Reads one accepted key line of a parameter into the record; false only when memory runs out.
bool readParameter(DkConfigRecord* record, const ParmDef& parm, const std::string& key, std::string value) {
    int32_t number = 0;
    switch (parm.kind) {
    case ParmKind::String:
        if (!expandIfNeeded(parm, value)) return true;
        return DKI_FileString(record, parm, value.c_str()) != DK_SYSTEM_ERROR;
    case ParmKind::Int: {
        bool minusOne = parm.number == DEFLATE_COMPRESSION_LEVEL || parm.number == IGNORE_JPEG_BAD_SUFFIX;
        if (!DKI_ParseIntValue(value, minusOne, &number)) warnRefused(key, value);
        else DKI_FileInt(record, parm, number, value.c_str());
        return true;
    }
    case ParmKind::Long:
        if (!DKI_ParseLongValue(value, &number)) warnRefused(key, value);
        else DKI_FileLong(record, parm, number, value.c_str());
        return true;
    case ParmKind::Bool:
        if (!DKI_ParseBoolValue(value, &number)) warnRefused(key, value);
        else *DKI_NumberMember(record, parm) = number;
        return true;
    default: return true;
    }
}

const char* const kDestinationKeys[DK_LOG_TYPE_COUNT] = {
    "ERROR_MESSAGE", "WARNING_MESSAGE", "INFO_MESSAGE", "T1_MESSAGE", "T2_MESSAGE", "T3_MESSAGE",
    "T4_MESSAGE",    "T5_MESSAGE",      "T6_MESSAGE",   "T7_MESSAGE", "T8_MESSAGE", "T9_MESSAGE"};

void readDestination(DkConfigRecord* record, int index, const std::string& key, const std::string& value) {
    std::string words = value.substr(0, 79);
    int mask = 0;
    bool known = false;
    char* context = nullptr;
    std::vector<char> text(words.begin(), words.end());
    text.push_back('\0');
    for (char* word = DKT_strtok(text.data(), " ,", &context); word; word = DKT_strtok(nullptr, " ,", &context)) {
        if (DKT_stricmp(word, "MEMORY") == 0) mask += DK_LOG_DEST_MEMORY, known = true;
        else if (DKT_stricmp(word, "FILE") == 0) mask += DK_LOG_DEST_FILE, known = true;
        else if (DKT_stricmp(word, "SCREEN") == 0) mask += DK_LOG_DEST_SCREEN, known = true;
        else if (DKT_stricmp(word, "OFF") == 0) mask += DK_LOG_DEST_OFF, known = true;
    }
    if (!known) {
        DKlog(DKLOG_WARNING, "Ignoring unknown value[s]: %s = %s", key.c_str(), value.c_str());
        return;
    }
    record->logDestination[index] = mask;
}

} // namespace

LineResult DKI_ReadProfileLine(FILE* file, ProfileLine& line, int valueLimit) {
    char raw[299];
    for (;;) {
        errno = 0;
        if (!std::fgets(raw, sizeof raw, file)) {
            if (std::ferror(file)) {
                DKlog(DKLOG_ERROR, "Error reading config files: %d", errno);
                return LineResult::Failed;
            }
            return LineResult::End;
        }
        std::string text;
        for (const char* p = raw; *p; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '#') break;
            if (c >= ' ' && c <= '~') text += static_cast<char>(c);
        }
        size_t first = text.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        size_t last = text.find_last_not_of(' ');
        text = text.substr(first, last - first + 1);
        if (text[0] == '[') {
            line.section = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
            line.pendingSection = true;
            continue;
        }
        size_t keyEnd = text.find_first_of(" =,");
        line.key = text.substr(0, keyEnd).substr(0, 79);
        size_t valueStart = keyEnd == std::string::npos ? text.size() : text.find_first_not_of(" =,", keyEnd);
        line.value = valueStart == std::string::npos ? std::string() : text.substr(valueStart);
        line.newSection = line.pendingSection;
        line.pendingSection = false;
        if (static_cast<int>(line.value.size()) + 1 > valueLimit) {
            DKlog(DKLOG_ERROR, "Value for %s (%d characters) exceeds %d character limit", line.key.c_str(),
                  static_cast<int>(line.value.size()), valueLimit);
            return LineResult::Failed;
        }
        return LineResult::Key;
    }
}

bool DKI_ExpandEnvReference(const std::string& value, size_t limit, std::string& out) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : value) {
        if (c == '%' || c == '$' || c == '(' || c == ')') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    if (pieces.empty()) return false;
    const char* variable = std::getenv(pieces[0].c_str());
    if (!variable || !*variable) {
        DKlog(DKLOG_ERROR, "Unable to retrieve environment variable  %s\n", pieces[0].c_str());
        return false;
    }
    out = variable;
    if (pieces.size() > 1) out += pieces[1];
    if (pieces.size() > 2) {
        DKlog(DKLOG_ERROR, "Too many environment variables found in  %s\n", out.c_str());
        return false;
    }
    return out.size() <= limit;
}

FILE* DKI_OpenQuenwickIni() {
    std::string path;
    if (const char* kept = DKI_QuenwickIniPath()) {
        path = kept;
        if (path.find("$(") != std::string::npos || path.find('%') != std::string::npos) {
            std::string expanded;
            if (!DKI_ExpandEnvReference(path, kPathLimit, expanded)) {
                DKlog(DKLOG_ERROR, "Invalid value for quenwick.ini = %s", kept);
                return nullptr;
            }
            path = expanded;
        }
    } else if (const char* env = std::getenv("QUENWICK_INI")) {
        path = env;
    } else if (DKT_fileExists("quenwick.ini")) {
        path = "quenwick.ini";
    } else {
        const char* searchPath = std::getenv("PATH");
        std::string dirs = searchPath ? searchPath : "";
        size_t start = 0;
        while (path.empty() && start <= dirs.size()) {
            size_t colon = dirs.find(':', start);
            std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!dir.empty()) {
                std::string candidate = dir + "/quenwick.ini";
                if (DKT_fileExists(candidate.c_str())) path = candidate;
            }
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        if (path.empty()) path = "/etc/quenwick.ini";
    }
    if (path.size() > kPathLimit) path.resize(kPathLimit);
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) DKlog(DKLOG_ERROR, "Unable to access Quenwick Ini file: %s", path.c_str());
    return file;
}

bool DKI_ParseIntValue(const std::string& text, bool allowMinusOne, int32_t* value) {
    if (allowMinusOne && text == "-1") {
        *value = -1;
        return true;
    }
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > 0x7FFFFFFF) return false;
    if (text.size() >= 2 && v == 0) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

bool DKI_ParseLongValue(const std::string& text, int32_t* value) {
    if (text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long long v = text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
    if (v > 0x7FFFFFFF) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

bool DKI_ParseBoolValue(const std::string& text, int32_t* value) {
    const char* t = text.c_str();
    if (!DKT_stricmp(t, "TRUE") || !DKT_stricmp(t, "ON") || !DKT_stricmp(t, "YES") || text == "1") *value = 1;
    else if (!DKT_stricmp(t, "FALSE") || !DKT_stricmp(t, "OFF") || !DKT_stricmp(t, "NO") || text == "0") *value = 0;
    else return false;
    return true;
}

bool DKI_ReadDicora3Section(FILE* file, DkConfigRecord* record) {
    ProfileLine line;
    for (;;) {
        LineResult result = DKI_ReadProfileLine(file, line, kIniValueLimit);
        if (result == LineResult::End) return true;
        if (result == LineResult::Failed) return false;
        if (DKT_stricmp(line.section.c_str(), "Dicora3") != 0) continue;
        bool destination = false;
        for (int i = 0; i < DK_LOG_TYPE_COUNT; ++i) {
            if (DKT_stricmp(line.key.c_str(), kDestinationKeys[i]) == 0) {
                readDestination(record, i, line.key, line.value);
                destination = true;
                break;
            }
        }
        if (destination) continue;
        const ParmDef* parm = DKI_FindParmByKey(line.key.c_str());
        if (!parm || !DKI_ParmInSection(*parm, "Dicora3")) continue;
        if (!readParameter(record, *parm, line.key, line.value)) return false;
    }
}

bool DKI_ReadSystemProfile(FILE* file, DkConfigRecord* record) {
    ProfileLine line;
    for (;;) {
        LineResult result = DKI_ReadProfileLine(file, line, kIniValueLimit);
        if (result == LineResult::End) return true;
        if (result == LineResult::Failed) return false;
        if (!isSystemSection(line.section)) continue;
        const ParmDef* parm = DKI_FindParmByKey(line.key.c_str());
        if (!parm || !DKI_ParmInSection(*parm, line.section.c_str())) {
            DKlog(DKLOG_WARNING, "Ignoring invalid option %s in [%s] section of dicora.pro file", line.key.c_str(),
                  line.section.c_str());
            continue;
        }
        if (!readParameter(record, *parm, line.key, line.value)) return false;
    }
}

namespace {

// Opens one profile named in [Dicora3] and hands it to its reader.
template <class Reader>
bool readProfile(const char* name, const char* missing, const char* openError, Reader reader) {
    if (!name) {
        DKlog(DKLOG_ERROR, "%s", missing);
        return false;
    }
    FILE* file = std::fopen(name, "r");
    if (!file) {
        DKlog(DKLOG_ERROR, openError, name);
        return false;
    }
    bool ok = reader(file);
    std::fclose(file);
    return ok;
}

} // namespace

ReadResult DKI_ReadProfiles(DkConfigRecord* record) {
    DKI_SetConfigDefaults(record);
    FILE* ini = DKI_OpenQuenwickIni();
    if (!ini) return ReadResult::NotFound;
    bool ok = DKI_ReadDicora3Section(ini, record);
    std::fclose(ini);
    DKI_SetLogReady();
    if (!ok) return ReadResult::Failed;
    if (!readProfile(record->DICORA_3_PROFILE, "Invalid or missing DICORA_3_PROFILE parm in quenwick ini",
                     "Error opening dicora system profile: %s",
                     [&](FILE* f) { return DKI_ReadSystemProfile(f, record); }))
        return ReadResult::Failed;
    if (!readProfile(record->DICORA_3_SERVICES, "Invalid or missing DICORA_3_SERVICES parm in quenwick ini",
                     "Error opening dicora services profile: %s",
                     [&](FILE* f) { return DKI_ReadServicesProfile(f, record); }))
        return ReadResult::Failed;
    if (!readProfile(record->DICORA_3_APPLICATIONS, "Invalid or missing DICORA_3_APPLICATIONS parm in quenwick ini",
                     "Error opening dicora application profile: %s",
                     [&](FILE* f) { return DKI_ReadApplicationsProfile(f, record); }))
        return ReadResult::Failed;
    return ReadResult::Done;
}

} // namespace dicora
