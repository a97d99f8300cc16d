// Syntax lists and service lists: read from the applications profile once and kept, with the
// default syntax list and the verification list built in.
#include "NegotiationLists.h"

#include "GlobalState.h"
#include "Library.h"
#include "Log.h"
#include "Memory.h"
#include "NetState.h"
#include "Portability.h"
#include "VrSyntax.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace dicora {

// Made by the first thread that needs it; a requestor's and an acceptor's first calls may come at
// once, and the state one of them filled in must not be replaced by the other's.
DKI_NetState* DKI_Net() {
    std::atomic_ref<void*> state(S.transport);
    void* current = state.load(std::memory_order_acquire);
    if (current) return static_cast<DKI_NetState*>(current);
    void* made = DKI_newBuffer(sizeof(DKI_NetState));
    if (!made) return nullptr;
    if (!state.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        DKI_releaseBuffer(made);
        return static_cast<DKI_NetState*>(current);
    }
    return static_cast<DKI_NetState*>(made);
}

namespace negotiation {
namespace {

constexpr const char* kDefaultSyntaxListName = "ZQB_SYNTAX_LIST";
constexpr const char* kEchoListName = "XKT_ECHO_SERVICE_LIST";

bool isKey(const char* a, const char* b) { return DKT_stricmp(a, b) == 0; }
bool hasPrefix(const char* text, const char* prefix) { return DKT_strnicmp(text, prefix, std::strlen(prefix)) == 0; }

// Index of the line after "[name]" in the kept lines of the applications profile, or -1.
int sectionStart(const char* name) {
    const char** lines = Cfg ? Cfg->applicationLines : nullptr;
    if (!lines || !name) return -1;
    for (int i = 0; lines[i]; ++i) {
        const char* l = lines[i];
        size_t n = std::strlen(l);
        if (n >= 2 && l[0] == '[' && l[n - 1] == ']' && n - 2 == std::strlen(name) && std::strncmp(l + 1, name, n - 2) == 0)
            return i + 1;
    }
    return -1;
}

bool isSectionLine(const char* line) { return line && line[0] == '['; }

} // namespace

DKI_SyntaxList* makeSyntaxList(const char* name, const TRANSFER_SYNTAX* syntaxes, int count) {
    auto* list = newZeroed<DKI_SyntaxList>();
    if (!list) return nullptr;
    list->syntaxes = newZeroed<TRANSFER_SYNTAX>(static_cast<size_t>(count));
    if (!list->syntaxes) {
        DKI_releaseBuffer(list);
        return nullptr;
    }
    DKT_strncpy(list->name, name, sizeof list->name);
    list->count = count;
    std::memcpy(list->syntaxes, syntaxes, sizeof(TRANSFER_SYNTAX) * static_cast<size_t>(count));
    return list;
}

void freeSyntaxList(DKI_SyntaxList* list) {
    if (list->syntaxes) DKI_releaseBuffer(list->syntaxes);
    DKI_releaseBuffer(list);
}

void freeServiceList(DKI_ServiceList* list) {
    for (int i = 0; i <= list->count; ++i)
        if (list->entries && list->entries[i].extInfo) DKI_releaseBuffer(list->entries[i].extInfo);
    if (list->entries) DKI_releaseBuffer(list->entries);
    DKI_releaseBuffer(list);
}

DKI_ServiceList* findCachedServiceList(DKI_NetState* net, const char* name) {
    for (CNode* n = net->serviceLists ? net->serviceLists->head : nullptr; n; n = n->next) {
        auto* l = static_cast<DKI_ServiceList*>(n->element);
        if (std::strcmp(l->name, name) == 0) return l;
    }
    return nullptr;
}

const DKI_SyntaxList* defaultSyntaxList() {
    DKI_GetSyntaxList(kDefaultSyntaxListName);
    DKI_NetState* net = DKI_Net();
    return net ? net->defaultSyntaxList : nullptr;
}

void fillVerificationSlot(DKI_ServiceList* list) {
    DKI_ServiceEntry& slot = list->entries[list->count];
    slot.service = DKI_GetSOPEntryByName("STANDARD_ECHO");
    slot.scuRole = slot.scpRole = 255;
    slot.syntaxList = defaultSyntaxList();
    list->verificationSlot = slot.service && slot.syntaxList ? 1 : 0;
    if (!slot.syntaxList) DKlog(DKLOG_WARNING, "Unable to set default syntax list for echo service");
}

namespace {

bool ensureSyntaxCache(DKI_NetState* net) {
    if (net->syntaxLists) return true;
    net->syntaxLists = CObList_New();
    if (!net->syntaxLists) {
        DKlog_Function("DKI_GetSyntaxList", DKLOG_ERROR, "No memory for syntax list");
        return false;
    }
    const TRANSFER_SYNTAX defaults[4] = {EXPLICIT_LITTLE_ENDIAN, IMPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN,
                                         IMPLICIT_BIG_ENDIAN};
    net->defaultSyntaxList = makeSyntaxList(kDefaultSyntaxListName, defaults, 4);
    if (!net->defaultSyntaxList || !CObList_AddTail(net->syntaxLists, net->defaultSyntaxList)) {
        DKlog_Function("DKI_GetSyntaxList", DKLOG_ERROR, "No memory for system service list");
        return false;
    }
    return true;
}

DKI_SyntaxList* findCachedSyntaxList(DKI_NetState* net, const char* name) {
    for (CNode* n = net->syntaxLists ? net->syntaxLists->head : nullptr; n; n = n->next) {
        auto* l = static_cast<DKI_SyntaxList*>(n->element);
        if (std::strcmp(l->name, name) == 0) return l;
    }
    return nullptr;
}

bool ensureServiceCache(DKI_NetState* net) {
    if (net->serviceLists) return true;
    net->serviceLists = CObList_New();
    if (!net->serviceLists) return false;
    auto* echo = newZeroed<DKI_ServiceList>();
    if (!echo || !(echo->entries = newZeroed<DKI_ServiceEntry>(2))) return false;
    DKT_strncpy(echo->name, kEchoListName, sizeof echo->name);
    echo->count = 1;
    echo->maxInvoked = echo->maxPerformed = kNoWindow;
    echo->entries[0].service = DKI_GetSOPEntryByName("STANDARD_ECHO");
    echo->entries[0].scuRole = echo->entries[0].scpRole = 255;
    echo->entries[0].syntaxList = defaultSyntaxList();
    if (!echo->entries[0].syntaxList) DKlog(DKLOG_WARNING, "Unable to set default syntax list for echo service");
    net->echoServiceList = echo;
    return CObList_AddTail(net->serviceLists, echo) != nullptr;
}

uint16_t windowValue(const char* text) {
    long v = std::atol(text);
    if (v < 0) v = 0;
    if (v > 65534) v = 65534;
    return static_cast<uint16_t>(v);
}

// "01 00 01" into bytes; false when a value is not a byte.
bool convertHexToBuffer(const char* text, unsigned char* out, uint32_t* length) {
    *length = 0;
    const char* p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        char* end = nullptr;
        unsigned long v = std::strtoul(p, &end, 16);
        if (end == p || v > 0xFF) return false;
        out[(*length)++] = static_cast<unsigned char>(v);
        p = end;
    }
    return true;
}

DKI_ServiceList* loadServiceList(const char* name) {
    const char* fn = "DKI_GetServiceNumbers";
    int start = sectionStart(name);
    if (start < 0) return nullptr;
    const char** lines = Cfg->applicationLines;
    if (!lines[start] || isSectionLine(lines[start]) || !isKey(lines[start], "SERVICES_SUPPORTED")) {
        DKlog_Function(fn, DKLOG_ERROR,
                       "Service List \"%s\" is not a valid service list.  SERVICES_SUPPORTED must be first item in list",
                       name);
        return nullptr;
    }
    int n = lines[start + 1] ? std::atoi(lines[start + 1]) : 0;
    if (n < 1) {
        DKlog_Function(fn, DKLOG_ERROR, "Trouble accessing %s", name);
        DKlog_Function(fn, DKLOG_ERROR, "|   SERVICES_SUPPORTED must be greater than 1");
        return nullptr;
    }
    auto* list = newZeroed<DKI_ServiceList>();
    if (!list) return nullptr;
    list->entries = newZeroed<DKI_ServiceEntry>(static_cast<size_t>(n) + 1);
    if (!list->entries) {
        DKI_releaseBuffer(list);
        return nullptr;
    }
    DKT_strncpy(list->name, name, sizeof list->name);
    list->count = n;
    list->maxInvoked = list->maxPerformed = kNoWindow;
    for (int i = 0; i <= n; ++i) list->entries[i].scuRole = list->entries[i].scpRole = 255;
    bool failed = false;
    for (int i = start + 2; lines[i - 1] && lines[i] && !isSectionLine(lines[i]) && !failed; i += 2) {
        const char* key = lines[i];
        const char* value = lines[i + 1] ? lines[i + 1] : "";
        auto number = [&](const char* prefix) { return std::atoi(key + std::strlen(prefix)); };
        auto slot = [&](int k) -> DKI_ServiceEntry* { return k >= 1 && k <= n ? &list->entries[k - 1] : nullptr; };
        if (isKey(key, "MAX_OPERATIONS_INVOKED")) {
            list->maxInvoked = windowValue(value);
        } else if (isKey(key, "MAX_OPERATIONS_PERFORMED")) {
            list->maxPerformed = windowValue(value);
        } else if (hasPrefix(key, "EXT_NEG_INFO_")) {
            DKI_ServiceEntry* e = slot(number("EXT_NEG_INFO_"));
            if (!e) continue;
            unsigned char bytes[128];
            uint32_t length = 0;
            if (std::strlen(value) > 3 * sizeof bytes || !convertHexToBuffer(value, bytes, &length)) {
                DKlog_Function("ConvertHexToBuffer", DKLOG_ERROR, "Invalid extended negotiation, not using value: %s",
                               value);
                continue;
            }
            if (e->extInfo) DKI_releaseBuffer(e->extInfo);
            e->extInfo = nullptr;
            DKI_copyBytes(&e->extInfo, &e->extLength, bytes, length);
        } else if (hasPrefix(key, "REL_GENERAL_")) {
            if (DKI_ServiceEntry* e = slot(number("REL_GENERAL_"))) DKT_strncpy(e->relatedList, value, sizeof e->relatedList);
        } else if (hasPrefix(key, "SERVICE_CLASS_")) {
            if (DKI_ServiceEntry* e = slot(number("SERVICE_CLASS_")))
                DKT_strncpy(e->serviceClassUid, value, sizeof e->serviceClassUid);
        } else if (hasPrefix(key, "SERVICE_")) {
            DKI_ServiceEntry* e = slot(number("SERVICE_"));
            if (!e) {
                DKlog_Function(fn, DKLOG_WARNING, "Found service %s assigned in list out of range", key);
                continue;
            }
            e->service = DKI_GetSOPEntryByName(value);
            if (!e->service) {
                DKlog_Function(fn, DKLOG_ERROR, "%s is an unknown service", value);
                failed = true;
            } else if (std::strcmp(value, "STANDARD_ECHO") == 0) {
                list->hasVerification = 1;
            }
        } else if (hasPrefix(key, "SYNTAX_LIST_")) {
            DKI_ServiceEntry* e = slot(number("SYNTAX_LIST_"));
            if (!e) {
                DKlog_Function(fn, DKLOG_WARNING, "Found syntax list %s assigned in list out of range", key);
                continue;
            }
            e->syntaxList = DKI_GetSyntaxList(value);
            if (!e->syntaxList) {
                DKlog_Function(fn, DKLOG_ERROR, "Syntax List was not loaded");
                failed = true;
            }
        } else if (hasPrefix(key, "ROLE_")) {
            DKI_ServiceEntry* e = slot(number("ROLE_"));
            if (!e) {
                DKlog_Function(fn, DKLOG_WARNING, "Found role %s assigned in list out of range", key);
                continue;
            }
            if (std::strcmp(value, "SCU") == 0) e->scuRole = 1, e->scpRole = 0;
            else if (std::strcmp(value, "SCP") == 0) e->scuRole = 0, e->scpRole = 1;
            else if (std::strcmp(value, "BOTH") == 0) e->scuRole = 1, e->scpRole = 1;
            else
                DKlog_Function(fn, DKLOG_WARNING,
                               "Found an invalid role definition:  '%s'.  Role must be SCU, SCP, or BOTH.", value);
        }
    }
    for (int k = 1; k <= n && !failed; ++k) {
        DKI_ServiceEntry& e = list->entries[k - 1];
        if (!e.service) {
            DKlog_Function(fn, DKLOG_ERROR, "Service name for service number %d missing", k);
            failed = true;
        } else if (!e.syntaxList && !(e.syntaxList = defaultSyntaxList())) {
            DKlog_Function(fn, DKLOG_ERROR, "Unable to set default syntax list");
            failed = true;
        }
    }
    if (failed) {
        freeServiceList(list);
        return nullptr;
    }
    fillVerificationSlot(list);
    return list;
}

} // namespace
} // namespace negotiation

using namespace negotiation;

const DKI_SyntaxList* DKI_GetSyntaxList(const char* name) {
    const char* fn = "DKI_GetSyntaxList";
    DKI_NetState* net = DKI_Net();
    if (!net) {
        DKlog_Function(fn, DKLOG_ERROR, "No memory for syntax list");
        return nullptr;
    }
    {
        ScopedLock hold(S.syntaxListHeadSemaphore);
        if (!ensureSyntaxCache(net)) return nullptr;
        if (!name) {
            DKlog_Function(fn, DKLOG_ERROR, "NULL AsyntaxNameList parm!!");
            return nullptr;
        }
        if (DKI_SyntaxList* l = findCachedSyntaxList(net, name)) return l;
    }
    int start = sectionStart(name);
    if (start < 0) return nullptr;
    const char** lines = Cfg->applicationLines;
    if (!lines[start] || isSectionLine(lines[start]) || !isKey(lines[start], "SYNTAXES_SUPPORTED")) {
        DKlog_Function(fn, DKLOG_ERROR, "Syntax List \"%s\" is not a syntax list", name);
        return nullptr;
    }
    int n = lines[start + 1] ? std::atoi(lines[start + 1]) : 0;
    if (n < 1) {
        DKlog_Function(fn, DKLOG_ERROR, "Trouble accessing %s", name);
        DKlog_Function(fn, DKLOG_ERROR, "|   SYNTAXES_SUPPORTED must be > 1");
        return nullptr;
    }
    auto* syntaxes = newZeroed<TRANSFER_SYNTAX>(static_cast<size_t>(n));
    if (!syntaxes) return nullptr;
    bool ok = true;
    for (int k = 0; k < n && ok; ++k) {
        const char* value = lines[start + 2 + k];
        if (!value || isSectionLine(value)) {
            DKlog_Function(fn, DKLOG_ERROR, "Too few syntaxes listed for syntax list [%s]", name);
            ok = false;
        } else if (DKI_GetSyntaxEnumFromName(value, &syntaxes[k]) != DK_NORMAL_COMPLETION) {
            DKlog_Function(fn, DKLOG_ERROR, "%s is an unknown transfer syntax", value);
            ok = false;
        }
        if (!ok) break;
    }
    DKI_SyntaxList* list = ok ? makeSyntaxList(name, syntaxes, n) : nullptr;
    DKI_releaseBuffer(syntaxes);
    if (!list) return nullptr;
    ScopedLock hold(S.syntaxListHeadSemaphore);
    if (DKI_SyntaxList* raced = findCachedSyntaxList(net, name)) {
        freeSyntaxList(list);
        return raced;
    }
    if (!CObList_AddTail(net->syntaxLists, list)) {
        freeSyntaxList(list);
        return nullptr;
    }
    return list;
}

const DKI_ServiceList* DKI_GetServiceNumbers(const char* name, int accepting, int* count) {
    if (count) *count = 0;
    DKI_NetState* net = DKI_Net();
    if (!net) return nullptr;
    defaultSyntaxList(); // the syntax cache first: its lock is never taken inside this one
    {
        ScopedLock hold(S.serviceListHeadSemaphore);
        if (!ensureServiceCache(net)) return nullptr;
        if (!name) {
            DKlog_Function("DKI_GetServiceNumbers", DKLOG_ERROR, "NULL AserviceListName parm!!");
            return nullptr;
        }
        if (DKI_ServiceList* l = findCachedServiceList(net, name)) {
            if (count) *count = countFor(l, accepting);
            return l;
        }
    }
    DKI_ServiceList* list = loadServiceList(name);
    if (!list) return nullptr;
    ScopedLock hold(S.serviceListHeadSemaphore);
    if (DKI_ServiceList* raced = findCachedServiceList(net, name)) {
        freeServiceList(list);
        list = raced;
    } else if (!CObList_AddTail(net->serviceLists, list)) {
        freeServiceList(list);
        return nullptr;
    }
    if (count) *count = countFor(list, accepting);
    return list;
}

const DKI_ServiceList* DKI_EchoServiceList() {
    DKI_GetServiceNumbers(kEchoListName, 1, nullptr);
    DKI_NetState* net = DKI_Net();
    return net ? net->echoServiceList : nullptr;
}

const char* DKI_ProfileValue(const char* section, const char* key, bool* sectionFound) {
    int start = sectionStart(section);
    if (sectionFound) *sectionFound = start >= 0;
    if (start < 0) return nullptr;
    const char** lines = Cfg->applicationLines;
    for (int i = start; lines[i] && !isSectionLine(lines[i]) && lines[i + 1]; i += 2)
        if (std::strcmp(lines[i], key) == 0) return lines[i + 1][0] ? lines[i + 1] : nullptr;
    return nullptr;
}

} // namespace dicora
