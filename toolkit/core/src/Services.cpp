#include "Services.h"

#include "GlobalState.h"
#include "Library.h"
#include "Log.h"
#include "Memory.h"
#include "Portability.h"
#include "Profiles.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dicora {
namespace {

struct Command {
    const char* name;
    uint32_t field;
    uint32_t bit;
};

const Command kCommands[] = {
    {"C_STORE_RQ", 0x0001, 0x1},          {"C_STORE_RSP", 0x8001, 0x2},
    {"C_GET_RQ", 0x0010, 0x4},            {"C_GET_RSP", 0x8010, 0x8},
    {"C_CANCEL_RQ", 0x0FFF, 0x10},        {"C_FIND_RQ", 0x0020, 0x100},
    {"C_FIND_RSP", 0x8020, 0x200},        {"C_MOVE_RQ", 0x0021, 0x400},
    {"C_MOVE_RSP", 0x8021, 0x800},        {"C_ECHO_RQ", 0x0030, 0x1000},
    {"C_ECHO_RSP", 0x8030, 0x2000},       {"N_EVENT_REPORT_RQ", 0x0100, 0x4000},
    {"N_EVENT_REPORT_RSP", 0x8100, 0x8000}, {"N_GET_RQ", 0x0110, 0x10000},
    {"N_GET_RSP", 0x8110, 0x20000},       {"N_SET_RQ", 0x0120, 0x40000},
    {"N_SET_RSP", 0x8120, 0x80000},       {"N_ACTION_RQ", 0x0130, 0x100000},
    {"N_ACTION_RSP", 0x8130, 0x200000},   {"N_CREATE_RQ", 0x0140, 0x400000},
    {"N_CREATE_RSP", 0x8140, 0x800000},   {"N_DELETE_RQ", 0x0150, 0x1000000},
    {"N_DELETE_RSP", 0x8150, 0x2000000},
};

char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(DKI_newBuffer(static_cast<uint32_t>(text.size() + 1)));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

template <class T>
T* newArray(size_t count) {
    return static_cast<T*>(DKI_newBuffer(static_cast<uint32_t>(sizeof(T) * (count ? count : 1))));
}

bool startsWith(const std::string& text, const char* prefix) {
    return DKT_strnicmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool isKey(const std::string& text, const char* key) { return DKT_stricmp(text.c_str(), key) == 0; }

// A service section's number, or -1 when the section name is not all digits.
int sectionNumber(const std::string& section) {
    if (section.empty()) return -1;
    for (char c : section)
        if (c < '0' || c > '9') return -1;
    return std::atoi(section.c_str());
}

void mark(std::vector<bool>& marks, int number) {
    if (number < 0) return;
    if (static_cast<size_t>(number) >= marks.size()) marks.resize(static_cast<size_t>(number) + 1, false);
    marks[static_cast<size_t>(number)] = true;
}

bool marked(const std::vector<bool>& marks, int number) {
    return number >= 0 && static_cast<size_t>(number) < marks.size() && marks[static_cast<size_t>(number)];
}

// The last entry found, kept for the next look-up; threads look up at once, so it is read once
// into a local: read twice, another thread's look-up could change it between the match and the
// answer.
DKI_SOPEntry* remember(DKI_SOPEntry* entry) {
    if (entry) std::atomic_ref<DKI_SOPEntry*>(S.lastSOPEntry).store(entry, std::memory_order_relaxed);
    return entry;
}

template <class Match>
DKI_SOPEntry* findEntry(Match match) {
    DKI_SOPEntry* last = std::atomic_ref<DKI_SOPEntry*>(S.lastSOPEntry).load(std::memory_order_relaxed);
    if (last && match(*last)) return last;
    for (int i = 0; i < S.serviceCount; ++i)
        if (match(S.serviceTable[i])) return remember(&S.serviceTable[i]);
    return nullptr;
}

} // namespace

const char* DKI_CommandName(uint32_t commandField) {
    uint32_t low = commandField & 0xFFFF;
    for (const Command& c : kCommands)
        if (c.field == low) return c.name;
    return nullptr;
}

int32_t DKI_CommandBitFromName(const char* name) {
    if (!name) return -1;
    for (const Command& c : kCommands)
        if (DKT_stricmp(c.name, name) == 0) return static_cast<int32_t>(c.bit);
    if (!DKT_stricmp(name, "C_CANCEL_GET_RQ") || !DKT_stricmp(name, "C_CANCEL_FIND_RQ") ||
        !DKT_stricmp(name, "C_CANCEL_MOVE_RQ"))
        return 0x10;
    return -1;
}

int DKI_CommandFromBit(uint32_t bit) {
    if (bit == 0x20 || bit == 0x40 || bit == 0x80) return 0x0FFF;
    for (const Command& c : kCommands)
        if (c.bit == bit) return static_cast<int>(c.field);
    return -1;
}

bool DKI_ReadServicesProfile(FILE* file, DkConfigRecord* record) {
    std::vector<bool> marks(500, false);
    ProfileLine line;
    LineResult result;

    // 1: the services [SERVICE_TABLE] lists
    bool inTable = false;
    while ((result = DKI_ReadProfileLine(file, line, kServicesValueLimit)) == LineResult::Key) {
        if (isKey(line.section, "SERVICE_TABLE")) {
            inTable = true;
            if (!isKey(line.key, "NUMBER_OF_SERVICES_SUPPORTED")) mark(marks, std::atoi(line.value.c_str()));
        } else if (inTable) {
            break;
        }
    }
    if (result == LineResult::Failed) return false;

    // 2: the members of listed meta services, and the item count
    std::rewind(file);
    line = ProfileLine();
    size_t items = 0;
    while ((result = DKI_ReadProfileLine(file, line, kServicesValueLimit)) == LineResult::Key) {
        if (isKey(line.section, "SERVICE_TABLE")) continue;
        if (isKey(line.section, "ITEM_TABLE")) {
            if (!isKey(line.key, "NUMBER_OF_ITEMS_SUPPORTED")) ++items;
            continue;
        }
        int number = sectionNumber(line.section);
        if (marked(marks, number) && startsWith(line.key, "SOP_CLASS_")) mark(marks, std::atoi(line.value.c_str()));
    }
    if (result == LineResult::Failed) return false;

    // 3: fill the tables
    size_t services = 0;
    for (bool m : marks) services += m ? 1 : 0;
    record->serviceNames = newArray<const char*>(services);
    record->serviceUIDs = newArray<const char*>(services);
    record->serviceCommands = newArray<int32_t>(services);
    record->serviceNumbers = newArray<int32_t>(services);
    record->serviceTypes = newArray<int32_t>(services);
    record->serviceIncludedCounts = newArray<int32_t>(services);
    record->serviceIncluded = newArray<int32_t*>(services);
    record->itemNames = newArray<const char*>(items);
    record->itemNumbers = newArray<int32_t>(items);
    if (!record->serviceNames || !record->serviceUIDs || !record->serviceCommands || !record->serviceNumbers ||
        !record->serviceTypes || !record->serviceIncludedCounts || !record->serviceIncluded || !record->itemNames ||
        !record->itemNumbers)
        return false;

    std::rewind(file);
    line = ProfileLine();
    int current = -1;          // index of the entry being filled
    int currentSection = -1;   // its section's number
    bool listOpen = false;
    int listFill = 0;
    int nServices = 0, nItems = 0;
    while ((result = DKI_ReadProfileLine(file, line, kServicesValueLimit)) == LineResult::Key) {
        if (isKey(line.section, "ITEM_TABLE")) {
            if (isKey(line.key, "NUMBER_OF_ITEMS_SUPPORTED") || static_cast<size_t>(nItems) >= items) continue;
            char* name = copyText(line.key);
            if (!name) return false;
            record->itemNames[nItems] = name;
            record->itemNumbers[nItems] = std::atoi(line.value.c_str());
            ++nItems;
            continue;
        }
        int number = sectionNumber(line.section);
        if (!marked(marks, number)) continue;
        if (number != currentSection || line.newSection) {
            if (static_cast<size_t>(nServices) >= services) continue;
            current = nServices++;
            currentSection = number;
            listOpen = false;
            record->serviceNumbers[current] = number;
            record->serviceNames[current] = "";
            record->serviceUIDs[current] = "";
        }
        const std::string& key = line.key;
        const std::string& value = line.value;
        if (isKey(key, "NAME")) {
            std::string name = value;
            if (name.size() >= 50) {
                name.resize(49);
                DKlog(DKLOG_WARNING, "Service name:  %s is too big.  Truncating to:  %s", value.c_str(), name.c_str());
            }
            if (!(record->serviceNames[current] = copyText(name))) return false;
        } else if (isKey(key, "UID")) {
            if (!(record->serviceUIDs[current] = copyText(value))) return false;
        } else if (isKey(key, "TYPE")) {
            if (isKey(value, "META")) {
                record->serviceTypes[current] = DK_SERVICE_TYPE_META;
            } else {
                if (!isKey(value, "BASE"))
                    DKlog(DKLOG_WARNING, "Invalid type code \"%s\" in [%s] section, using BASE.", value.c_str(),
                          line.section.c_str());
                record->serviceTypes[current] = DK_SERVICE_TYPE_BASE;
                record->serviceIncludedCounts[current] = 1;
            }
        } else if (startsWith(key, "COMMAND_")) {
            int32_t bit = DKI_CommandBitFromName(value.c_str());
            if (bit < 0)
                DKlog(DKLOG_WARNING, "Invalid command (%s) ignored in [%s] section", value.c_str(), line.section.c_str());
            else record->serviceCommands[current] |= bit;
        } else if (isKey(key, "SOP_CLASSES_INCLUDED")) {
            int count = std::atoi(value.c_str());
            if (count < 0) count = 0;
            record->serviceIncludedCounts[current] = count;
            record->serviceIncluded[current] = newArray<int32_t>(static_cast<size_t>(count));
            if (!record->serviceIncluded[current]) return false;
            listOpen = true;
            listFill = 0;
        } else if (startsWith(key, "SOP_CLASS_")) {
            if (!listOpen) {
                DKlog(DKLOG_ERROR, "Invalid Placement of \"%s = %s\"", key.c_str(), value.c_str());
                return false;
            }
            if (listFill < record->serviceIncludedCounts[current])
                record->serviceIncluded[current][listFill++] = std::atoi(value.c_str());
        }
    }
    if (result == LineResult::Failed) return false;
    record->numberOfServices = nServices;
    record->numberOfItems = nItems;
    return true;
}

bool DKI_ReadApplicationsProfile(FILE* file, DkConfigRecord* record) {
    ProfileLine line;
    LineResult result;
    std::vector<std::string> kept;
    while ((result = DKI_ReadProfileLine(file, line, kApplicationsValueLimit)) == LineResult::Key) {
        if (line.newSection) kept.push_back("[" + line.section + "]");
        bool bareSyntax = startsWith(line.key, "SYNTAX_") && !startsWith(line.key, "SYNTAX_LIST_");
        if (!bareSyntax) kept.push_back(line.key);
        kept.push_back(line.value);
    }
    if (result == LineResult::Failed) return false;
    // a section header that no key line follows is kept as well
    if (line.pendingSection) kept.push_back("[" + line.section + "]");
    const char** lines = newArray<const char*>(kept.size() + 1);
    if (!lines) return false;
    for (size_t i = 0; i < kept.size(); ++i)
        if (!(lines[i] = copyText(kept[i]))) return false;
    lines[kept.size()] = nullptr;
    record->applicationLines = lines;
    return true;
}

DK_STATUS DKI_LoadServiceTable() {
    if (!Cfg || Cfg->numberOfServices <= 0) return DK_CONFIG_INFO_MISSING;
    auto* table = newArray<DKI_SOPEntry>(static_cast<size_t>(Cfg->numberOfServices));
    if (!table) {
        DKlog(DKLOG_ERROR, "|  OUT OF MEMORY!");
        return DK_SYSTEM_ERROR;
    }
    for (int i = 0; i < Cfg->numberOfServices; ++i) {
        DKI_SOPEntry& e = table[i];
        e.number = Cfg->serviceNumbers ? Cfg->serviceNumbers[i] : i + 1;
        e.name = Cfg->serviceNames && Cfg->serviceNames[i] ? Cfg->serviceNames[i] : "";
        e.uid = Cfg->serviceUIDs && Cfg->serviceUIDs[i] ? Cfg->serviceUIDs[i] : "";
        e.type = Cfg->serviceTypes ? Cfg->serviceTypes[i] : DK_SERVICE_TYPE_BASE;
        e.includedCount = Cfg->serviceIncludedCounts ? Cfg->serviceIncludedCounts[i] : 1;
        e.commands = Cfg->serviceCommands ? static_cast<uint32_t>(Cfg->serviceCommands[i]) : 0;
        e.included = Cfg->serviceIncluded ? Cfg->serviceIncluded[i] : nullptr;
    }
    S.serviceTable = table;
    S.serviceCount = Cfg->numberOfServices;
    S.lastSOPEntry = nullptr;
    S.serviceTableLoaded = true;
    return DK_NORMAL_COMPLETION;
}

int DKI_GetItemNumber(const char* itemName) {
    if (!itemName || !Cfg || !Cfg->itemNames) return -1;
    for (int i = 0; i < Cfg->numberOfItems; ++i)
        if (Cfg->itemNames[i] && std::strcmp(Cfg->itemNames[i], itemName) == 0) return Cfg->itemNumbers[i];
    return -1;
}

DK_STATUS DKI_CheckServiceCommand(bool isItem, const char* name, int command) {
    if (isItem) return DKI_GetItemNumber(name) < 0 ? DK_UNKNOWN_ITEM : DK_NORMAL_COMPLETION;
    if (!DKI_GetSOPEntryByName(name)) return DK_UNKNOWN_SERVICE;
    for (const Command& c : kCommands)
        if (c.field == static_cast<uint32_t>(command)) return DK_NORMAL_COMPLETION;
    return DK_INVALID_COMMAND;
}

} // namespace dicora

using namespace dicora;

extern "C" DKI_SOPEntry* DKI_GetSOPEntryByName(const char* name) {
    if (!name) return nullptr;
    return findEntry([&](const DKI_SOPEntry& e) { return std::strcmp(e.name, name) == 0; });
}

extern "C" DKI_SOPEntry* DKI_GetSOPEntryByUID(const char* uid) {
    if (!uid) return nullptr;
    return findEntry([&](const DKI_SOPEntry& e) { return std::strcmp(e.uid, uid) == 0; });
}

extern "C" DKI_SOPEntry* DKI_GetSOPEntryByNumber(int number) {
    return findEntry([&](const DKI_SOPEntry& e) { return e.number == number; });
}

extern "C" DK_STATUS DK_Get_Dicora_Service(const char* uid, char* buffer, int size) {
    return DKI_StartedBoundary("DK_Get_Dicora_Service", [&]() -> DK_STATUS {
        if (!uid || !buffer) return DK_NULL_POINTER_PARM;
        if (size < 0) return DK_BUFFER_TOO_SMALL;
        DKI_SOPEntry* entry = DKI_GetSOPEntryByUID(uid);
        if (!entry) {
            if (size > 0) buffer[0] = '\0';
            return DK_INVALID_SOP_CLASS_UID;
        }
        size_t need = std::strlen(entry->name) + 1;
        if (static_cast<size_t>(size) < need) {
            if (size >= 1) DKT_strncpy(buffer, entry->name, static_cast<size_t>(size));
            return DK_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, entry->name, need);
        return DK_NORMAL_COMPLETION;
    });
}
