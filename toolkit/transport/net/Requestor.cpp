// Requesting associations, the remote-application records, and the ending of associations.
#include "Association.h"
#include "GlobalState.h"
#include "Library.h"
#include "Log.h"
#include "Pdu.h"
#include "Memory.h"
#include "NetState.h"
#include "Portability.h"

#include <cstdlib>
#include <cstring>

namespace dicora {
namespace {

// 1, or 4013 after the log line naming what the profile lacks.
DK_STATUS readRemoteFromProfile(DKI_RemoteApp* r, const char* title, const int* port, const char* host,
                                const char* serviceList) {
    bool found = false;
    const char* portText = DKI_ProfileValue(title, "PORT_NUMBER", &found);
    if (!found) {
        DKlog(DKLOG_ERROR, "Application title \"%s\" is not configured", title);
        return DK_INVALID_CONFIG_PARM;
    }
    if (!portText) {
        DKlog(DKLOG_ERROR, "|  Unable to retrieve PORT_NUMBER for %s, using 104", title);
        r->port = 104;
    } else {
        r->port = port ? *port : std::atoi(portText);
    }
    const char* hostText = DKI_ProfileValue(title, "HOST_NAME", nullptr);
    if (!hostText) {
        DKlog(DKLOG_ERROR, "|  Unable to retrieve HOST_NAME for %s", title);
        return DK_INVALID_CONFIG_PARM;
    }
    DKT_strncpy(r->host, host ? host : hostText, sizeof r->host);
    const char* listText = DKI_ProfileValue(title, "SERVICE_LIST", nullptr);
    if (!listText) {
        DKlog(DKLOG_ERROR, "|  Unable to retrieve SERVICE_LIST for %s", title);
        return DK_INVALID_CONFIG_PARM;
    }
    DKT_strncpy(r->serviceList, serviceList ? serviceList : listText, sizeof r->serviceList);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS findRemote(const char* title, const int* port, const char* host, const char* serviceList,
                     DKI_RemoteApp** out) {
    DKI_NetState* net = DKI_Net();
    if (!net) return DK_SYSTEM_ERROR;
    const bool nothingGiven = !port && !host && !serviceList;
    {
        ScopedLock hold(S.appInfoListSemaphore);
        if (!net->remoteApps && !(net->remoteApps = CObList_New())) return DK_SYSTEM_ERROR;
        for (CNode* n = net->remoteApps->head; n; n = n->next) {
            auto* r = static_cast<DKI_RemoteApp*>(n->element);
            if (std::strcmp(r->title, title) != 0) continue;
            if (serviceList && std::strcmp(r->serviceList, serviceList) != 0) continue;
            if (host && std::strcmp(r->host, host) != 0) continue;
            if (port && r->port != *port) continue;
            if (nothingGiven && !r->fromProfile) {
                DK_STATUS s = readRemoteFromProfile(r, title, nullptr, nullptr, nullptr);
                if (s != DK_NORMAL_COMPLETION) return s;
                r->fromProfile = 1;
            }
            *out = r;
            return DK_NORMAL_COMPLETION;
        }
    }
    auto* r = static_cast<DKI_RemoteApp*>(DKI_newBuffer(sizeof(DKI_RemoteApp)));
    if (!r) return DK_SYSTEM_ERROR;
    DKT_strncpy(r->title, title, sizeof r->title);
    DK_STATUS s = DK_NORMAL_COMPLETION;
    if (port && host && serviceList) {
        r->port = *port;
        DKT_strncpy(r->host, host, sizeof r->host);
        DKT_strncpy(r->serviceList, serviceList, sizeof r->serviceList);
    } else {
        s = readRemoteFromProfile(r, title, port, host, serviceList);
        r->fromProfile = nothingGiven ? 1 : 0;
    }
    if (s != DK_NORMAL_COMPLETION) {
        DKI_releaseBuffer(r);
        return s;
    }
    ScopedLock hold(S.appInfoListSemaphore);
    if (!CObList_AddTail(net->remoteApps, r)) {
        DKI_releaseBuffer(r);
        return DK_SYSTEM_ERROR;
    }
    *out = r;
    return DK_NORMAL_COMPLETION;
}

void logRejection(const DKI_AssocParams* p) {
    unsigned result = static_cast<unsigned>(p->rejectResult), source = static_cast<unsigned>(p->rejectSource),
             reason = static_cast<unsigned>(p->rejectReason);
    DKlog(DKLOG_WARNING, "Association Rejected");
    DKlog(DKLOG_WARNING, "|  Codes: Result 0x%2.2x Source 0x%2.2x Reason 0x%2.2x", result, source, reason);
    if (result == 1) DKlog(DKLOG_WARNING, "|  Result code %u: Permanent Rejection", result);
    else if (result == 2) DKlog(DKLOG_WARNING, "|  Result code %u: Transient Rejection", result);
    else DKlog(DKLOG_WARNING, "|  Invalid Result code: 0x%2.2x", result);
    const char* line = nullptr;
    switch (source) {
    case 1:
        DKlog(DKLOG_WARNING, "|  Result source %u: UL service user", source);
        line = reason == 1   ? "|  Result reason %u: No reason given"
               : reason == 2 ? "|  Result reason %u: Unacceptable application context"
               : reason == 3 ? "|  Result reason %u: Unacceptable Calling AP Title"
               : reason == 7 ? "|  Result reason %u: Unacceptable Called AP Title"
                             : nullptr;
        break;
    case 2:
        DKlog(DKLOG_WARNING, "|  Result source %u: UL service provider (ACSE)", source);
        line = reason == 1   ? "|   Result reason %u: No reason given"
               : reason == 2 ? "|  Result reason %u: Unacceptable Protocol Version"
                             : nullptr;
        break;
    case 3:
        DKlog(DKLOG_WARNING, "|  Result source %u: UL service provider (pres)", source);
        line = reason == 1   ? "|  Result reason %u: Temporary congestion"
               : reason == 2 ? "|  Result reason %u: Local limit exceeded"
                             : nullptr;
        break;
    default: DKlog(DKLOG_WARNING, "|  Invalid Result source: 0x%2.2x", source); return;
    }
    if (line) DKlog(DKLOG_WARNING, line, reason);
    else DKlog(DKLOG_WARNING, "|  Invalid Reason code: 0x%2.2x", reason);
}

// Checks the A-ASSOCIATE-AC; the refusal text, or nullptr when it is acceptable.
const char* checkAccept(DKI_Association* a, const char* askedTitle) {
    DKI_AssocParams* p = a->params;
    static thread_local char text[100];
    if (!Cfg->ACCEPT_ANY_PROTOCOL_VERSION && p->protocolVersion != 1) {
        DKT_sprintf(text, sizeof text, "Unacceptable Protocol Version: %d", p->protocolVersion);
        return text;
    }
    if (!Cfg->ACCEPT_ANY_APPLICATION_TITLE && DKT_strnicmp(p->calledTitle, askedTitle, std::strlen(askedTitle)) != 0)
        return "Unacceptable Called_application_title";
    const char* context = Cfg->LOCAL_APPL_CONTEXT_NAME ? Cfg->LOCAL_APPL_CONTEXT_NAME : "";
    if (!Cfg->ACCEPT_ANY_CONTEXT_NAME && DKT_strnicmp(p->applicationContext, context, std::strlen(context)) != 0)
        return "Unacceptable Application_context_name";
    const char* uid = Cfg->IMPLEMENTATION_CLASS_UID ? Cfg->IMPLEMENTATION_CLASS_UID : "";
    if (!Cfg->ACCEPT_DIFFERENT_IC_UID && DKT_strnicmp(p->peerImplClassUid, uid, std::strlen(uid)) != 0)
        return "Unacceptable Implem_class_uid";
    const char* version = Cfg->IMPLEMENTATION_VERSION ? Cfg->IMPLEMENTATION_VERSION : "";
    if (p->peerImplVersion[0] && !Cfg->ACCEPT_DIFFERENT_VERSION &&
        DKT_strnicmp(p->peerImplVersion, version, std::strlen(version)) != 0)
        return "Unacceptable Version_name";
    // PS3.8 D.1: the peer bounds our P-DATA-TF PDUs; one that cannot hold a PDV cannot be served
    if (a->handle && a->handle->peerMaxLength != 0 && a->handle->peerMaxLength < kSmallestPeerMaximum)
        return "Unacceptable maximum PDU length";
    int proposed = 0, accepted = 0;
    const char* reason = nullptr;
    if (!DKI_CheckReply(p, &proposed, &accepted, &reason)) return reason;
    a->proposedCount = proposed;
    a->acceptedCount = accepted;
    if (!DKI_BuildUsableTable(p, &a->usable, &a->usableCount, &reason)) return reason;
    return nullptr;
}

DK_STATUS openAssociation(int applicationID, int* associationID, const char* remoteTitle, int* port,
                          const char* host, const char* serviceListName, const DK_SecureSocketFunctions* secure,
                          void* secureParm, int identityType, int positive, const unsigned char* primary,
                          unsigned short primaryLength, const unsigned char* secondary, unsigned short secondaryLength) {
    if (!associationID || !remoteTitle) return DK_NULL_POINTER_PARM;
    *associationID = -1;
    DKI_AppObj* app = DKI_applicationPtr(applicationID);
    if (!app) return DK_INVALID_APPLICATION_ID;
    if (port && *port < 0) return DK_INVALID_PORT_NUMBER;
    if (serviceListName && !*serviceListName) return DK_INVALID_SERVICE_LIST_NAME;
    if (host && (!*host || std::strlen(host) > 39)) return DK_INVALID_HOST_NAME;
    if (!*remoteTitle || std::strlen(remoteTitle) > 16) return DK_INVALID_APPLICATION_TITLE;
    DKI_RemoteApp* remote = nullptr;
    if (findRemote(remoteTitle, port, host, serviceListName, &remote) != DK_NORMAL_COMPLETION)
        return DK_CONFIG_INFO_MISSING;
    DKI_Association* a = DKI_NewAssociation();
    if (!a) return DK_SYSTEM_ERROR;
    a->requestor = 1;
    a->remote = remote;
    a->params = DKI_newAssocParams();
    if (!a->params) {
        DKI_FreeAssociation(a);
        return DK_SYSTEM_ERROR;
    }
    // a->app stays empty: the association joins its application once it is established
    int services = 0;
    const DKI_ServiceList* list = DKI_GetServiceNumbers(remote->serviceList, 0, &services);
    auto fail = [&](DK_STATUS status) {
        DKI_FreeAssociation(a);
        return status;
    };
    if (!list) {
        DKlog(DKLOG_ERROR, "Service List \"%s\" is not configured", remote->serviceList);
        return fail(DK_CONFIG_INFO_MISSING);
    }
    if (services > kMaxContexts) {
        DKlog(DKLOG_ERROR, "Too many Services offered (Max supported in DICOM is %d)", kMaxContexts);
        return fail(DK_INVALID_CONFIG_PARM);
    }
    a->serviceList = list;
    if (identityType) {
        const char* problem = nullptr;
        if (identityType == 1 && (!primary || !primaryLength || secondary || secondaryLength))
            problem = "Primary field should only be supplied when USERNAME User Identity specified.";
        else if (identityType == 2 && (!primary || !primaryLength || !secondary || !secondaryLength))
            problem = "Primary and Secondary fields must be supplied when Username and Passcode User Identity specified.";
        else if (identityType == 3 && (!primary || !primaryLength || secondary || secondaryLength))
            problem = "Primary field should only be supplied when Kerberos Service Ticket User Identity specified.";
        else if (identityType == 4 && (!primary || !primaryLength || secondary || secondaryLength))
            problem = "Primary field should only be supplied when SAML Assertion User Identity specified.";
        if (problem) {
            DKlog(DKLOG_ERROR, "%s", problem);
            return fail(DK_CONFIG_INFO_MISSING);
        }
    }
    DKI_AssocParams* p = a->params;
    DKT_strncpy(p->calledTitle, remoteTitle, sizeof p->calledTitle);
    DKT_strncpy(p->callingTitle, app->title, sizeof p->callingTitle);
    DKT_strncpy(p->applicationContext, Cfg->LOCAL_APPL_CONTEXT_NAME ? Cfg->LOCAL_APPL_CONTEXT_NAME : "",
                sizeof p->applicationContext);
    p->protocolVersion = 1;
    p->maxPdu = static_cast<uint32_t>(Cfg->PDU_MAXIMUM_LENGTH);
    DKT_strncpy(p->implClassUid, Cfg->IMPLEMENTATION_CLASS_UID ? Cfg->IMPLEMENTATION_CLASS_UID : "", sizeof p->implClassUid);
    DKT_strncpy(p->implVersion, Cfg->IMPLEMENTATION_VERSION ? Cfg->IMPLEMENTATION_VERSION : "", sizeof p->implVersion);
    DKT_strncpy(p->callingAddress, TL_Get_Local_Host_Name(), sizeof p->callingAddress);
    DKT_strncpy(p->calledHost, remote->host, sizeof p->calledHost);
    DKT_sprintf(p->calledPort, sizeof p->calledPort, "%d", remote->port);
    if (!DKI_BuildProposal(p, list, app)) return fail(DK_CONFIG_INFO_MISSING);
    p->identityType = identityType;
    p->positiveResponse = positive ? 1 : 0;
    if (identityType && (!DKI_copyBytes(&p->primary, &p->primaryLength, primary, primaryLength) ||
                         !DKI_copyBytes(&p->secondary, &p->secondaryLength, secondary, secondaryLength)))
        return fail(DK_CONFIG_INFO_MISSING);
    DKI_AssociationDump(p, false, true);
    DUL_ASSOCIATION* handle = nullptr;
    int rc = DUL_associate_request(static_cast<uint32_t>(Cfg->PDU_MAXIMUM_LENGTH), p, &handle, secure, secureParm);
    if (handle) DKI_AttachHandle(a, handle);
    if (rc != UL_NORMAL_COMPLETION) {
        DK_STATUS status;
        if (rc == UL_PEER_REJECTED) {
            logRejection(p);
            status = DK_NEGOTIATION_FAILED;
        } else if (rc == UL_CONNECT_FAILED) {
            status = DK_CONNECTION_FAILED;
        } else if (rc == UL_UNKNOWN_HOST) {
            status = DK_UNKNOWN_HOST_NAME;
        } else {
            DKlog_Function("AssocRequest", DKLOG_ERROR, "DUL_associate_request error %s", DUL_status_text(rc));
            status = DK_NEGOTIATION_ABORTED;
        }
        DKI_AbortAndFreeAssociation(a);
        return status;
    }
    DKI_AssociationDump(p, true, true);
    if (const char* refusal = checkAccept(a, remoteTitle)) {
        DKlog_Function("DK_Open_Association", DKLOG_WARNING, "Unacceptable association response: %s", refusal);
        DKI_AbortAndFreeAssociation(a);
        return DK_NEGOTIATION_FAILED;
    }
    a->maxInvoked = p->maxInvoked;
    a->maxPerformed = p->maxPerformed;
    a->app = app;
    if (!DKI_AddToApplication(a)) {
        DKI_AbortAndFreeAssociation(a);
        return DK_SYSTEM_ERROR;
    }
    *associationID = a->id;
    return DK_NORMAL_COMPLETION;
}

} // namespace

} // namespace dicora

using namespace dicora;

extern "C" DK_STATUS DK_Open_Association(int applicationID, int* associationID, const char* remoteTitle, int* port,
                                         const char* host, const char* serviceListName) {
    return DKI_StartedBoundary("DK_Open_Association", [&] {
        return openAssociation(applicationID, associationID, remoteTitle, port, host, serviceListName, nullptr,
                               nullptr, 0, 0, nullptr, 0, nullptr, 0);
    });
}

extern "C" DK_STATUS DK_Open_Secure_Association(int applicationID, int* associationID, const char* remoteTitle,
                                                int* port, const char* host, const char* serviceListName,
                                                DK_SecureSocketFunctions* secure, void* secureParm) {
    return DKI_StartedBoundary("DK_Open_Secure_Association", [&]() -> DK_STATUS {
        if (!secure) return DK_NULL_POINTER_PARM;
        if (!secure->start || !secure->read || !secure->write || !secure->close) return DK_NULL_VALUE;
        return openAssociation(applicationID, associationID, remoteTitle, port, host, serviceListName, secure,
                               secureParm, 0, 0, nullptr, 0, nullptr, 0);
    });
}

extern "C" DK_STATUS DK_Open_Association_With_Identity(int applicationID, int* associationID,
                                                       const char* remoteTitle, int* port, const char* host,
                                                       const char* serviceListName, DK_SecureSocketFunctions* secure,
                                                       void* secureParm, int identityType, int positive,
                                                       const unsigned char* primary, unsigned short primaryLength,
                                                       const unsigned char* secondary,
                                                       unsigned short secondaryLength) {
    return DKI_StartedBoundary("DK_Open_Association_With_Identity", [&]() -> DK_STATUS {
        if (secure && (!secure->start || !secure->read || !secure->write || !secure->close)) return DK_NULL_VALUE;
        return openAssociation(applicationID, associationID, remoteTitle, port, host, serviceListName, secure,
                               secureParm, identityType, positive, primary, primaryLength, secondary,
                               secondaryLength);
    });
}

extern "C" DK_STATUS DK_Close_Association(int* associationID) {
    return DKI_StartedBoundary("DK_Close_Association", [&]() -> DK_STATUS {
        if (!associationID) return DK_NULL_POINTER_PARM;
        DK_STATUS status;
        DKI_Association* a = DKI_ClaimAssociation(*associationID, "DK_Close_Association", &status);
        if (!a) return status;
        int rc = a->handle ? DUL_release_request(a->handle) : UL_NULL_HANDLE;
        DK_STATUS result = DK_NORMAL_COMPLETION;
        if (rc == UL_RELEASE_CONFIRMED || rc == UL_PEER_REQUESTED_RELEASE || rc == UL_PDATA_ARRIVED) {
            DUL_drop_association(a->handle);
        } else {
            DKlog_Function("AssocClose", DKLOG_ERROR, "DUL_release_request error %s", DUL_status_text(rc));
            result = DK_ASSOCIATION_ABORTED;
        }
        DKI_FreeAssociation(a);
        *associationID = -1;
        return result;
    });
}

extern "C" DK_STATUS DK_Abort_Association(int* associationID) {
    return DKI_StartedBoundary("DK_Abort_Association", [&]() -> DK_STATUS {
        if (!associationID) return DK_NULL_POINTER_PARM;
        int busy = 0;
        DKI_SesObj* s = DKI_sessionPtr(*associationID, 1, 1, &busy);
        if (!s && !busy) return DK_INVALID_ASSOCIATION_ID;
        if (s) {
            auto* a = static_cast<DKI_Association*>(s->assoc);
            if (a->handle) {
                int rc = DUL_abort_request(a->handle);
                if (rc != UL_NORMAL_COMPLETION)
                    DKlog_Function("AssocAbort", DKLOG_ERROR, "DUL_abort_request error: %s", DUL_status_text(rc));
                DUL_drop_association(a->handle);
            }
            DKI_FreeAssociation(a);
        }
        *associationID = -1;
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Release_Application(int* applicationID) {
    return DKI_StartedBoundary("DK_Release_Application", [&]() -> DK_STATUS {
        if (!applicationID) return DK_NULL_POINTER_PARM;
        DKI_AppObj* app = DKI_applicationPtr(*applicationID);
        if (!app) return DK_INVALID_APPLICATION_ID;
        {
            ScopedLock hold(app->callbackListLock);
            if (app->callbacks) CObList_RemoveAll(app->callbacks);
        }
        for (;;) {
            DKI_Association* a = nullptr;
            {
                ScopedLock global(S.sesObjSemaphore);
                ScopedLock list(app->associationListLock);
                if (!app->associations || app->associations->count == 0) break;
                a = static_cast<DKI_Association*>(CObList_RemoveHead(app->associations));
                a->app = nullptr;
            }
            DK_STATUS status;
            if (DKI_ClaimAssociation(a->id, "DK_Release_Application", &status)) DKI_AbortAndFreeAssociation(a);
        }
        DKI_FreeNegotiationRecords(app);
        DKI_releaseApplication(*applicationID);
        *applicationID = -1;
        return DK_NORMAL_COMPLETION;
    });
}
