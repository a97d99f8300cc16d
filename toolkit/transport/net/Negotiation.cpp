#include "Negotiation.h"

#include "GlobalState.h"
#include "Library.h"
#include "Log.h"
#include "Memory.h"
#include "NetState.h"
#include "Portability.h"
#include "VrSyntax.h"

#include <cstdlib>
#include <cstring>

namespace dicora {

struct DKI_RuntimeService {
    char name[130];
    DKI_ServiceEntry entry;
};

DKI_NetState* DKI_Net() {
    if (!S.transport) S.transport = DKI_newBuffer(sizeof(DKI_NetState));
    return static_cast<DKI_NetState*>(S.transport);
}

namespace {

constexpr const char* kDefaultSyntaxListName = "ZQB_SYNTAX_LIST";
constexpr const char* kEchoListName = "XKT_ECHO_SERVICE_LIST";

template <class T>
T* newZeroed(size_t count = 1) {
    return static_cast<T*>(DKI_newBuffer(static_cast<uint32_t>(sizeof(T) * (count ? count : 1))));
}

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

DKI_ServiceList* findCachedServiceList(DKI_NetState* net, const char* name) {
    for (CNode* n = net->serviceLists ? net->serviceLists->head : nullptr; n; n = n->next) {
        auto* l = static_cast<DKI_ServiceList*>(n->element);
        if (std::strcmp(l->name, name) == 0) return l;
    }
    return nullptr;
}

DKI_RuntimeService* findRuntimeService(DKI_NetState* net, const char* name) {
    for (CNode* n = net->runtimeServices ? net->runtimeServices->head : nullptr; n; n = n->next) {
        auto* s = static_cast<DKI_RuntimeService*>(n->element);
        if (std::strcmp(s->name, name) == 0) return s;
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

int countFor(const DKI_ServiceList* list, int accepting) {
    return list->count + (accepting && !list->hasVerification && list->verificationSlot ? 1 : 0);
}

bool configuredUid(TRANSFER_SYNTAX syntax, const char** uid) {
    *uid = DKI_GetPtrForSyntax(syntax);
    return *uid && **uid;
}

bool copyRegisteredExtInfo(DKI_AppObj* app, int serviceNumber, DKI_PresContext* c) {
    if (!app) return false;
    ScopedLock hold(app->extInfoListLock);
    for (CNode* n = app->extInfo ? app->extInfo->head : nullptr; n; n = n->next) {
        auto* r = static_cast<DKI_ExtInfoRecord*>(n->element);
        if (r->serviceNumber == serviceNumber) return DKI_setExtInfo(c, r->bytes, r->length);
    }
    return false;
}

void logRejectedContext(const DKI_PresContext& c) {
    DKlog(DKLOG_WARNING, "Presentation context %u rejected, reason 0x%2.2x", static_cast<unsigned>(c.contextId),
          static_cast<unsigned>(c.result));
    const DKI_SOPEntry* e = DKI_GetSOPEntryByUID(c.abstractSyntax);
    if (e) DKlog(DKLOG_WARNING, "|  Abstract syntax: %s (%s)", c.abstractSyntax, e->name);
    else DKlog(DKLOG_WARNING, "|  Abstract syntax: %s", c.abstractSyntax);
    switch (c.result) {
    case 1: DKlog(DKLOG_WARNING, "|  UL User rejection"); break;
    case 2: DKlog(DKLOG_WARNING, "|  No reason given"); break;
    case 3: DKlog(DKLOG_WARNING, "|  Abstract Syntax Rejected"); break;
    case 4: DKlog(DKLOG_WARNING, "|  Transfer Syntax Rejected"); break;
    case kResultNoResponse: DKlog(DKLOG_WARNING, "|  Empty Value"); break;
    default: DKlog(DKLOG_WARNING, "|  Unknown reason code"); break;
    }
}

} // namespace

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

bool DKI_BuildProposal(DKI_AssocParams* params, const DKI_ServiceList* list, DKI_AppObj* app) {
    if (!DKI_allocContexts(params, list->count)) return false;
    int used = 0;
    for (int i = 0; i < list->count; ++i) {
        const DKI_ServiceEntry& e = list->entries[i];
        if (!e.service || !e.syntaxList) return false;
        const char* uids[64];
        TRANSFER_SYNTAX values[64];
        int n = 0;
        for (int k = 0; k < e.syntaxList->count && n < 64; ++k) {
            const char* uid;
            if (configuredUid(e.syntaxList->syntaxes[k], &uid)) {
                uids[n] = uid;
                values[n++] = e.syntaxList->syntaxes[k];
            }
        }
        if (n == 0) {
            DKlog(DKLOG_WARNING, "No valid transfer syntaxes for service: %s", e.service->name);
            continue;
        }
        if (n > kMaxTransferSyntaxes) {
            DKlog(DKLOG_ERROR, "Max number of transfer syntaxes for a service exceeded");
            return false;
        }
        DKI_PresContext& c = params->contexts[used];
        c.contextId = 2 * used + 1;
        ++used;
        DKT_strncpy(c.abstractSyntax, e.service->uid, sizeof c.abstractSyntax);
        c.proposedCount = n;
        for (int k = 0; k < n; ++k) {
            DKT_strncpy(c.proposed[k].uid, uids[k], sizeof c.proposed[k].uid);
            c.proposed[k].syntax = values[k];
        }
        c.scuRole = e.scuRole;
        c.scpRole = e.scpRole;
        if (e.scuRole == 255 && e.scpRole == 255) c.scuRole = c.scpRole = kRoleNotSent;
        if (e.extInfo && e.extLength) {
            if (!DKI_setExtInfo(&c, e.extInfo, e.extLength)) return false;
        } else {
            copyRegisteredExtInfo(app, e.service->number, &c);
        }
        DKT_strncpy(c.serviceClassUid, e.serviceClassUid, sizeof c.serviceClassUid);
        if (e.relatedList[0]) {
            int relatedCount = 0;
            const DKI_ServiceList* related = DKI_GetServiceNumbers(e.relatedList, 0, &relatedCount);
            if (!related) {
                DKlog(DKLOG_WARNING, "Unknown related general service list encoded, ignoring: %s", e.relatedList);
            } else if (relatedCount > 0) {
                c.related = static_cast<char (*)[68]>(DKI_newBuffer(static_cast<uint32_t>(68 * relatedCount)));
                if (!c.related) return false;
                for (int r = 0; r < relatedCount; ++r)
                    DKT_strncpy(c.related[r], related->entries[r].service ? related->entries[r].service->uid : "", 68);
                c.relatedCount = relatedCount;
            }
        }
        c.service = &e;
    }
    params->contextCount = used;
    params->maxInvoked = list->maxInvoked;
    params->maxPerformed = list->maxPerformed;
    return true;
}

bool DKI_DecideRoles(uint8_t scu, uint8_t scp, const DKI_ServiceEntry* service, uint8_t* replyScu, uint8_t* replyScp) {
    enum { NONE, SCU, SCP, BOTH } own = NONE;
    if (service->scuRole == 1 && service->scpRole == 0) own = SCU;
    else if (service->scuRole == 0 && service->scpRole == 1) own = SCP;
    else if (service->scuRole == 1 && service->scpRole == 1) own = BOTH;
    *replyScu = *replyScp = kRoleNotSent;
    auto reply = [&](uint8_t u, uint8_t p) {
        *replyScu = u;
        *replyScp = p;
        return true;
    };
    if (scu == kRoleNotSent && scp == kRoleNotSent) return own != SCU;
    if (scu == 1 && scp == 0) {
        if (own == NONE) return true;
        if (own == SCU) return false;
        return reply(1, 0);
    }
    if (scu == 0 && scp == 1) {
        if (own == SCU || own == BOTH) return reply(0, 1);
        return false;
    }
    if (scu == 1 && scp == 1) {
        if (own == NONE) return true;
        if (own == SCU) return reply(0, 1);
        if (own == SCP) return reply(1, 0);
        return reply(1, 1);
    }
    return false;
}

bool DKI_MatchProposal(DKI_AssocParams* params, const DKI_ServiceList* list, int* proposed, int* accepted) {
    *proposed = *accepted = 0;
    const int services = countFor(list, 1);
    for (int i = 0; i < params->contextCount; ++i) {
        DKI_PresContext& c = params->contexts[i];
        if (c.contextId == 0) continue;
        ++*proposed;
        const uint8_t proposedScu = c.scuRole, proposedScp = c.scpRole;
        c.scuRole = c.scpRole = kRoleNotSent;
        c.service = nullptr;
        const DKI_ServiceEntry* found = nullptr;
        auto byUid = [&](const char* uid) -> const DKI_ServiceEntry* {
            for (int k = 0; k < services; ++k)
                if (list->entries[k].service && std::strcmp(list->entries[k].service->uid, uid) == 0)
                    return &list->entries[k];
            return nullptr;
        };
        found = byUid(c.abstractSyntax);
        if (!found && Cfg->ACCEPT_RELATED_GENERAL_SERVICES)
            for (int r = 0; r < c.relatedCount && !found; ++r) found = byUid(c.related[r]);
        if (!found && Cfg->ACCEPT_STORAGE_SERVICE_CONTEXTS && std::strcmp(c.serviceClassUid, "1.2.840.10008.4.2") == 0 &&
            services > 0)
            found = &list->entries[0];
        if (!found) {
            c.result = 3;
            continue;
        }
        const DKI_SyntaxEntry* chosen = nullptr;
        for (int s = 0; s < found->syntaxList->count && !chosen; ++s) {
            const char* uid;
            if (!configuredUid(found->syntaxList->syntaxes[s], &uid)) continue;
            for (int t = 0; t < c.proposedCount && !chosen; ++t)
                if (DKT_stricmp(c.proposed[t].uid, uid) == 0) chosen = &c.proposed[t];
        }
        if (!chosen) {
            c.result = 4;
            continue;
        }
        bool duplicate = false;
        for (int k = 0; k < i && !Cfg->ACCEPT_MULTIPLE_PRES_CONTEXTS; ++k)
            if (params->contexts[k].contextId && std::strcmp(params->contexts[k].abstractSyntax, c.abstractSyntax) == 0)
                duplicate = true;
        uint8_t replyScu, replyScp;
        if (duplicate || !DKI_DecideRoles(proposedScu, proposedScp, found, &replyScu, &replyScp)) {
            c.result = 1;
            continue;
        }
        c.result = 0;
        c.accepted = *chosen;
        TRANSFER_SYNTAX syntax{};
        if (DKI_GetSyntaxEnumFromUID(chosen->uid, &syntax) == DK_NORMAL_COMPLETION) c.accepted.syntax = syntax;
        c.scuRole = replyScu;
        c.scpRole = replyScp;
        c.service = found;
        ++*accepted;
    }
    return *accepted > 0;
}

bool DKI_CheckReply(DKI_AssocParams* params, int* proposed, int* accepted, const char** reason) {
    *proposed = *accepted = 0;
    for (int i = 0; i < params->contextCount; ++i) {
        DKI_PresContext& c = params->contexts[i];
        if (c.contextId == 0) continue;
        ++*proposed;
        if (c.result != 0) {
            logRejectedContext(c);
            continue;
        }
        if (!DKI_GetSOPEntryByUID(c.abstractSyntax)) {
            DKlog(DKLOG_ERROR, "Unexpected Abstract Syntax received:");
            DKlog(DKLOG_ERROR, "|  %s (Context %d)", c.abstractSyntax, c.contextId);
            *reason = "Unexpected Abstract Syntax received";
            return false;
        }
        const DKI_ServiceEntry* e = c.service;
        const bool scuOnly = e && e->scuRole == 1 && e->scpRole == 0;
        const bool scpOnly = e && e->scuRole == 0 && e->scpRole == 1;
        if (scuOnly && c.scuRole == 0 && c.scpRole == 0) {
            *reason = "SCU role not supported by acceptor";
            return false;
        }
        if (scpOnly && c.scuRole == 0 && c.scpRole == 0) {
            *reason = "SCP role not supported by acceptor";
            return false;
        }
        if (c.scuRole == kRoleNotSent && e && !(e->scuRole == 255 && e->scpRole == 255)) {
            c.scuRole = e->scuRole;
            c.scpRole = e->scpRole;
        }
        ++*accepted;
    }
    if (*accepted == 0) {
        DKlog(DKLOG_WARNING, "|  No Contexts acceptable");
        *reason = "No Contexts acceptable";
        return false;
    }
    return true;
}

bool DKI_BuildUsableTable(const DKI_AssocParams* params, DKI_UsableContext** table, int* count, const char** reason) {
    *table = nullptr;
    *count = 0;
    int total = 0;
    for (int i = 0; i < params->contextCount; ++i) {
        const DKI_PresContext& c = params->contexts[i];
        if (c.contextId == 0 || c.result != 0) continue;
        const DKI_SOPEntry* e = c.service && c.service->service ? c.service->service : DKI_GetSOPEntryByUID(c.abstractSyntax);
        if (!e) {
            *reason = "Error setting up contexts";
            return false;
        }
        total += e->type == DK_SERVICE_TYPE_META ? 1 + e->includedCount : 1;
    }
    auto* out = newZeroed<DKI_UsableContext>(static_cast<size_t>(total));
    if (!out) {
        *reason = "Error setting up contexts";
        return false;
    }
    int n = 0;
    for (int i = 0; i < params->contextCount; ++i) {
        const DKI_PresContext& c = params->contexts[i];
        if (c.contextId == 0 || c.result != 0) continue;
        const DKI_SOPEntry* e = c.service && c.service->service ? c.service->service : DKI_GetSOPEntryByUID(c.abstractSyntax);
        TRANSFER_SYNTAX syntax{};
        if (DKI_GetSyntaxEnumFromUID(c.accepted.uid, &syntax) != DK_NORMAL_COMPLETION) {
            DKlog_Function("SetValidContext", DKLOG_ERROR, "INVALID TRANSFER SYNTAX FOUND: %s", c.accepted.uid);
            DKI_releaseBuffer(out);
            *reason = "A Transfer Syntax was returned that was NOT proposed";
            return false;
        }
        auto add = [&](const DKI_SOPEntry* s, const char* uid, int meta) {
            DKI_UsableContext& u = out[n++];
            u.contextId = c.contextId;
            u.serviceNumber = s->number;
            u.serviceType = s->type;
            DKT_strncpy(u.sopClassUid, uid, sizeof u.sopClassUid);
            DKT_strncpy(u.syntaxUid, c.accepted.uid, sizeof u.syntaxUid);
            u.syntax = syntax;
            u.metaGroup = meta;
        };
        if (e->type == DK_SERVICE_TYPE_META) {
            add(e, c.abstractSyntax, 1);
            for (int k = 0; k < e->includedCount; ++k) {
                const DKI_SOPEntry* member = e->included ? DKI_GetSOPEntryByNumber(e->included[k]) : nullptr;
                if (member) add(member, member->uid, 1);
                else {
                    DKI_UsableContext& u = out[n++];
                    u.contextId = c.contextId;
                    u.metaGroup = 1;
                }
            }
        } else {
            add(e, c.abstractSyntax, 0);
        }
    }
    *table = out;
    *count = n;
    return true;
}

void DKI_AnswerExtendedNegotiation(DKI_AssocParams* params, DKI_AppObj* app) {
    ScopedLock hold(app->extInfoListLock);
    const bool none = !app->extInfo || app->extInfo->count == 0;
    for (int i = 0; i < params->contextCount; ++i) {
        DKI_PresContext& c = params->contexts[i];
        if (c.extAnswered || !c.extInfo || c.extLength == 0) continue;
        const DKI_SOPEntry* e = c.result == 0 ? DKI_GetSOPEntryByUID(c.abstractSyntax) : nullptr;
        bool answered = false;
        if (!none && e) {
            for (CNode* n = app->extInfo->head; n && !answered; n = n->next) {
                auto* r = static_cast<DKI_ExtInfoRecord*>(n->element);
                if (r->serviceNumber == e->number) answered = DKI_setExtInfo(&c, r->bytes, r->length);
            }
        }
        if (!answered) DKI_setExtInfo(&c, nullptr, 0);
    }
}

void DKI_FreeNegotiationRecords(DKI_AppObj* app) {
    ScopedLock hold(app->extInfoListLock);
    if (!app->extInfo) return;
    while (app->extInfo->count > 0) {
        auto* r = static_cast<DKI_ExtInfoRecord*>(CObList_RemoveHead(app->extInfo));
        if (r->bytes) DKI_releaseBuffer(r->bytes);
        DKI_releaseBuffer(r);
    }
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

using namespace dicora;

namespace {

DK_STATUS newService(const char* name, const DKI_SOPEntry* service, const char* syntaxListName, unsigned char scu,
                     unsigned char scp, const unsigned char* ext, unsigned short extLength) {
    DKI_NetState* net = DKI_Net();
    if (!name || !net) return DK_SYSTEM_ERROR;
    {
        ScopedLock hold(S.serviceNameListHeadSemaphore);
        if (findRuntimeService(net, name)) return DK_DUPLICATE_NAME;
    }
    if (!service) return DK_INVALID_SOP_CLASS_UID;
    const DKI_SyntaxList* syntaxList = syntaxListName ? DKI_GetSyntaxList(syntaxListName) : defaultSyntaxList();
    if (!syntaxList) {
        DKlog(DKLOG_WARNING, "Bad Syntax List Name");
        return DK_SYSTEM_ERROR;
    }
    auto* r = newZeroed<DKI_RuntimeService>();
    if (!r) return DK_SYSTEM_ERROR;
    DKT_strncpy(r->name, name, sizeof r->name);
    r->entry.service = service;
    r->entry.syntaxList = syntaxList;
    r->entry.scuRole = scu;
    r->entry.scpRole = scp;
    if (ext && extLength && !DKI_copyBytes(&r->entry.extInfo, &r->entry.extLength, ext, extLength)) {
        DKI_releaseBuffer(r);
        return DK_SYSTEM_ERROR;
    }
    ScopedLock hold(S.serviceNameListHeadSemaphore);
    if (!net->runtimeServices) net->runtimeServices = CObList_New();
    if (findRuntimeService(net, name)) {
        if (r->entry.extInfo) DKI_releaseBuffer(r->entry.extInfo);
        DKI_releaseBuffer(r);
        return DK_DUPLICATE_NAME;
    }
    if (!net->runtimeServices || !CObList_AddTail(net->runtimeServices, r)) {
        if (r->entry.extInfo) DKI_releaseBuffer(r->entry.extInfo);
        DKI_releaseBuffer(r);
        return DK_SYSTEM_ERROR;
    }
    return DK_NORMAL_COMPLETION;
}

} // namespace

extern "C" DK_STATUS DK_NewSyntaxList(const char* name, const TRANSFER_SYNTAX* syntaxes) {
    return DKI_StartedBoundary("DK_NewSyntaxList", [&]() -> DK_STATUS {
        if (!name || !syntaxes) return DK_NULL_POINTER_PARM;
        if (DKI_GetSyntaxList(name)) {
            DKlog(DKLOG_ERROR, "Syntax List was not loaded");
            return DK_DUPLICATE_NAME;
        }
        int n = 0;
        while (syntaxes[n] != 0) ++n;
        if (n == 0) {
            DKlog(DKLOG_ERROR, "Empty syntax list");
            return DK_EMPTY_LIST;
        }
        for (int i = 0; i < n; ++i) {
            const char* uid;
            if (!configuredUid(syntaxes[i], &uid)) return DK_SYSTEM_ERROR;
            for (int k = 0; k < i; ++k)
                if (syntaxes[k] == syntaxes[i]) return DK_DUPLICATE_SYNTAX;
        }
        DKI_SyntaxList* list = makeSyntaxList(name, syntaxes, n);
        DKI_NetState* net = DKI_Net();
        if (!list || !net) return DK_SYSTEM_ERROR;
        ScopedLock hold(S.syntaxListHeadSemaphore);
        if (!CObList_AddTail(net->syntaxLists, list)) {
            freeSyntaxList(list);
            return DK_SYSTEM_ERROR;
        }
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_NewServiceFromName(const char* name, const char* serviceName, const char* syntaxListName,
                                           unsigned char scuRole, unsigned char scpRole) {
    return DK_NewServiceWithExtInfoFromName(name, serviceName, syntaxListName, scuRole, scpRole, nullptr, 0);
}

extern "C" DK_STATUS DK_NewServiceWithExtInfoFromName(const char* name, const char* serviceName,
                                                      const char* syntaxListName, unsigned char scuRole,
                                                      unsigned char scpRole, const unsigned char* ext,
                                                      unsigned short extLength) {
    return DKI_StartedBoundary("DK_NewServiceWithExtInfoFromName", [&]() -> DK_STATUS {
        return newService(name, serviceName ? DKI_GetSOPEntryByName(serviceName) : nullptr, syntaxListName, scuRole,
                          scpRole, ext, extLength);
    });
}

extern "C" DK_STATUS DK_NewServiceFromUID(const char* name, const char* uid, const char* syntaxListName,
                                          unsigned char scuRole, unsigned char scpRole) {
    return DK_NewServiceWithExtInfoFromUID(name, uid, syntaxListName, scuRole, scpRole, nullptr, 0);
}

extern "C" DK_STATUS DK_NewServiceWithExtInfoFromUID(const char* name, const char* uid, const char* syntaxListName,
                                                     unsigned char scuRole, unsigned char scpRole,
                                                     const unsigned char* ext, unsigned short extLength) {
    return DKI_StartedBoundary("DK_NewServiceWithExtInfoFromUID", [&]() -> DK_STATUS {
        return newService(name, uid ? DKI_GetSOPEntryByUID(uid) : nullptr, syntaxListName, scuRole, scpRole, ext,
                          extLength);
    });
}

extern "C" DK_STATUS DK_NewProposedServiceList(const char* listName, const char** names) {
    return DK_NewProposedServiceListAsync(listName, names, 1, 1);
}

extern "C" DK_STATUS DK_NewProposedServiceListAsync(const char* listName, const char** names, int invoked,
                                                    int performed) {
    return DKI_StartedBoundary("DK_NewProposedServiceListAsync", [&]() -> DK_STATUS {
        const char* fn = "NewProposedServiceList";
        if (!names) return DK_NULL_POINTER_PARM;
        if (!listName || !*listName) {
            DKlog_Function(fn, DKLOG_ERROR, "Empty service list name");
            return DK_SYSTEM_ERROR;
        }
        if (DKI_GetServiceNumbers(listName, 0, nullptr)) return DK_DUPLICATE_NAME;
        int n = 0;
        while (names[n]) ++n;
        if (n == 0) {
            DKlog_Function(fn, DKLOG_ERROR, "Bad service list name");
            return DK_SYSTEM_ERROR;
        }
        DKI_NetState* net = DKI_Net();
        if (!net) return DK_SYSTEM_ERROR;
        auto* list = newZeroed<DKI_ServiceList>();
        if (!list || !(list->entries = newZeroed<DKI_ServiceEntry>(static_cast<size_t>(n) + 1))) {
            if (list) DKI_releaseBuffer(list);
            return DK_SYSTEM_ERROR;
        }
        DKT_strncpy(list->name, listName, sizeof list->name);
        list->count = n;
        auto clamp = [](int v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65534 ? 65534 : v); };
        if (invoked == 1 && performed == 1) list->maxInvoked = list->maxPerformed = kNoWindow;
        else list->maxInvoked = clamp(invoked), list->maxPerformed = clamp(performed);
        DK_STATUS status = DK_NORMAL_COMPLETION;
        {
            ScopedLock hold(S.serviceNameListHeadSemaphore);
            for (int i = 0; i < n && status == DK_NORMAL_COMPLETION; ++i) {
                for (int k = 0; k < i; ++k)
                    if (std::strcmp(names[k], names[i]) == 0) {
                        DKlog_Function(fn, DKLOG_ERROR, "Duplicate Service");
                        status = DK_DUPLICATE_NAME;
                    }
                if (status != DK_NORMAL_COMPLETION) break;
                DKI_RuntimeService* r = findRuntimeService(net, names[i]);
                if (!r) {
                    DKlog_Function(fn, DKLOG_ERROR, "Missing Service %s", names[i]);
                    status = DK_MISSING_NAME;
                    break;
                }
                DKI_ServiceEntry& e = list->entries[i];
                e = r->entry;
                e.extInfo = nullptr;
                e.extLength = 0;
                if (r->entry.extInfo && !DKI_copyBytes(&e.extInfo, &e.extLength, r->entry.extInfo, r->entry.extLength))
                    DKlog_Function(fn, DKLOG_ERROR, "No memory for extended info.  Extended info will not be negotiated.");
                if (e.service && std::strcmp(e.service->name, "STANDARD_ECHO") == 0) list->hasVerification = 1;
            }
        }
        if (status != DK_NORMAL_COMPLETION) {
            freeServiceList(list);
            return status;
        }
        fillVerificationSlot(list);
        ScopedLock hold(S.serviceListHeadSemaphore);
        if (!CObList_AddTail(net->serviceLists, list)) {
            DKlog_Function(fn, DKLOG_ERROR, "Unable to add service list to system service list");
            freeServiceList(list);
            return DK_SYSTEM_ERROR;
        }
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_FreeServiceList(const char* listName) {
    return DKI_StartedBoundary("DK_FreeServiceList", [&]() -> DK_STATUS {
        if (!listName) {
            DKlog(DKLOG_ERROR, "Empty Service List");
            return DK_SYSTEM_ERROR;
        }
        DKI_NetState* net = DKI_Net();
        if (!net) return DK_SYSTEM_ERROR;
        ScopedLock hold(S.serviceListHeadSemaphore);
        DKI_ServiceList* list = findCachedServiceList(net, listName);
        if (!list || list == net->echoServiceList) return DK_INVALID_SERVICE_LIST_NAME;
        CObList_RemoveAt(net->serviceLists, CObList_Find(net->serviceLists, list, nullptr));
        freeServiceList(list);
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_FreeService(const char* name) {
    return DKI_StartedBoundary("DK_FreeService", [&]() -> DK_STATUS {
        if (!name) {
            DKlog(DKLOG_ERROR, "Empty Service Name");
            return DK_SYSTEM_ERROR;
        }
        DKI_NetState* net = DKI_Net();
        if (!net) return DK_SYSTEM_ERROR;
        ScopedLock names(S.serviceNameListHeadSemaphore);
        DKI_RuntimeService* r = findRuntimeService(net, name);
        if (!r) return DK_INVALID_SERVICE_NAME;
        {
            ScopedLock lists(S.serviceListHeadSemaphore);
            for (CNode* n = net->serviceLists ? net->serviceLists->head : nullptr; n; n = n->next) {
                auto* l = static_cast<DKI_ServiceList*>(n->element);
                for (int i = 0; i < l->count; ++i)
                    if (l->entries[i].service == r->entry.service && l->entries[i].syntaxList == r->entry.syntaxList)
                        return DK_SERVICE_IN_USE;
            }
        }
        CObList_RemoveAt(net->runtimeServices, CObList_Find(net->runtimeServices, r, nullptr));
        if (r->entry.extInfo) DKI_releaseBuffer(r->entry.extInfo);
        DKI_releaseBuffer(r);
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_FreeSyntaxList(const char* name) {
    return DKI_StartedBoundary("DK_FreeSyntaxList", [&]() -> DK_STATUS {
        if (!name) {
            DKlog(DKLOG_ERROR, "NULL Syntax List");
            return DK_SYSTEM_ERROR;
        }
        const DKI_SyntaxList* list = DKI_GetSyntaxList(name);
        DKI_NetState* net = DKI_Net();
        if (!list || !net || list == net->defaultSyntaxList) {
            DKlog(DKLOG_ERROR, "Syntax List was not loaded");
            return DK_INVALID_SYNTAX_NAME;
        }
        {
            // a service list still pointing at it would be left dangling
            ScopedLock names(S.serviceNameListHeadSemaphore);
            ScopedLock lists(S.serviceListHeadSemaphore);
            bool used = false;
            for (CNode* n = net->runtimeServices ? net->runtimeServices->head : nullptr; n && !used; n = n->next)
                used = static_cast<DKI_RuntimeService*>(n->element)->entry.syntaxList == list;
            for (CNode* n = net->serviceLists ? net->serviceLists->head : nullptr; n && !used; n = n->next) {
                auto* l = static_cast<DKI_ServiceList*>(n->element);
                for (int i = 0; i < l->count && !used; ++i) used = l->entries[i].syntaxList == list;
            }
            if (used) {
                DKlog(DKLOG_ERROR, "Syntax List In Use");
                return DK_SYNTAX_IN_USE;
            }
        }
        ScopedLock hold(S.syntaxListHeadSemaphore);
        POSITION at = CObList_Find(net->syntaxLists, const_cast<DKI_SyntaxList*>(list), nullptr);
        if (at) CObList_RemoveAt(net->syntaxLists, at);
        freeSyntaxList(const_cast<DKI_SyntaxList*>(list));
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Set_Negotiation_Info(int applicationID, const char* serviceName, const unsigned char* bytes,
                                             unsigned short length) {
    return DKI_StartedBoundary("DK_Set_Negotiation_Info", [&]() -> DK_STATUS {
        if (!serviceName || !bytes) return DK_NULL_POINTER_PARM;
        DKI_AppObj* app = DKI_applicationPtr(applicationID);
        if (!app) return DK_INVALID_APPLICATION_ID;
        const DKI_SOPEntry* e = DKI_GetSOPEntryByName(serviceName);
        if (!e) return DK_UNKNOWN_SERVICE;
        ScopedLock hold(app->extInfoListLock);
        if (!app->extInfo && !(app->extInfo = CObList_New())) return DK_SYSTEM_ERROR;
        DKI_ExtInfoRecord* record = nullptr;
        for (CNode* n = app->extInfo->head; n && !record; n = n->next)
            if (static_cast<DKI_ExtInfoRecord*>(n->element)->serviceNumber == e->number)
                record = static_cast<DKI_ExtInfoRecord*>(n->element);
        bool fresh = !record;
        if (fresh && !(record = newZeroed<DKI_ExtInfoRecord>())) return DK_SYSTEM_ERROR;
        record->serviceNumber = e->number;
        DKT_strncpy(record->uid, e->uid, sizeof record->uid);
        if (!DKI_copyBytes(&record->bytes, &record->length, bytes, length)) return DK_SYSTEM_ERROR;
        if (fresh && !CObList_AddTail(app->extInfo, record)) {
            if (record->bytes) DKI_releaseBuffer(record->bytes);
            DKI_releaseBuffer(record);
            return DK_SYSTEM_ERROR;
        }
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Clear_Negotiation_Info(int applicationID, const char* serviceName) {
    return DKI_StartedBoundary("DK_Clear_Negotiation_Info", [&]() -> DK_STATUS {
        if (!serviceName) return DK_NULL_POINTER_PARM;
        DKI_AppObj* app = DKI_applicationPtr(applicationID);
        if (!app) return DK_INVALID_APPLICATION_ID;
        const DKI_SOPEntry* e = DKI_GetSOPEntryByName(serviceName);
        if (!e) return DK_UNKNOWN_SERVICE;
        ScopedLock hold(app->extInfoListLock);
        for (CNode* n = app->extInfo ? app->extInfo->head : nullptr; n; n = n->next) {
            auto* r = static_cast<DKI_ExtInfoRecord*>(n->element);
            if (r->serviceNumber != e->number) continue;
            CObList_RemoveAt(app->extInfo, n);
            if (r->bytes) DKI_releaseBuffer(r->bytes);
            DKI_releaseBuffer(r);
            return DK_NORMAL_COMPLETION;
        }
        return DK_NO_INFO_REGISTERED;
    });
}
