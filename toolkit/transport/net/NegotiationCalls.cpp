// The calls that make and free syntax lists, services and service lists at run time, and an
// application's extended negotiation records.
#include "NegotiationLists.h"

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

} // namespace dicora

using namespace dicora;
using namespace dicora::negotiation;

namespace {

DKI_RuntimeService* findRuntimeService(DKI_NetState* net, const char* name) {
    for (CNode* n = net->runtimeServices ? net->runtimeServices->head : nullptr; n; n = n->next) {
        auto* s = static_cast<DKI_RuntimeService*>(n->element);
        if (std::strcmp(s->name, name) == 0) return s;
    }
    return nullptr;
}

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
