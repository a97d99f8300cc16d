// What a negotiated association looks like to its caller: association and service records,
// user identity, extended negotiation of one association.
#include "Association.h"
#include "GlobalState.h"
#include "Library.h"
#include "Log.h"
#include "Memory.h"
#include "Portability.h"
#include "VrSyntax.h"

#include <cstring>

using namespace dicora;

namespace {

DK_STATUS nextService(DKI_Association* a, DK_Service_Info* info) {
    DKI_AssocParams* p = a->params;
    for (; p->iterator < p->contextCount; ++p->iterator) {
        const DKI_PresContext& c = p->contexts[p->iterator];
        if (c.contextId == 0) break;
        if (c.result != 0) continue;
        const DKI_SOPEntry* e = DKI_GetSOPEntryByUID(c.abstractSyntax);
        if (!e) continue;
        ++p->iterator;
        std::memset(info, 0, sizeof *info);
        TRANSFER_SYNTAX syntax{};
        if (DKI_GetSyntaxEnumFromUID(c.accepted.uid, &syntax) != DK_NORMAL_COMPLETION) {
            DKlog_Function("GetNextAcceptableService", DKLOG_ERROR, "INVALID TRANSFER SYNTAX FOUND: %s", c.accepted.uid);
            return DK_SYSTEM_ERROR;
        }
        DKT_strncpy(info->ServiceName, e->name, sizeof info->ServiceName);
        info->SyntaxType = syntax;
        const bool scuOnly = c.scuRole == 1 && c.scpRole == 0, scpOnly = c.scuRole == 0 && c.scpRole == 1,
                   both = c.scuRole == 1 && c.scpRole == 1;
        if (a->requestor) info->Role = both ? 2 : scpOnly ? 1 : 0;
        else info->Role = both ? 2 : scpOnly ? 0 : 1;
        (void)scuOnly;
        info->PresentationContextID = c.contextId;
        DKT_strncpy(info->SOPClassUID, c.abstractSyntax, sizeof info->SOPClassUID);
        DKT_strncpy(info->ServiceClassUID, c.serviceClassUid, sizeof info->ServiceClassUID);
        int n = c.relatedCount;
        if (n > 10) {
            DKlog(DKLOG_WARNING, "ServiceInfo structure not large enough to hold all related sop classes.");
            n = 10;
        }
        for (int r = 0; r < n; ++r) {
            DKT_strncpy(info->RelatedSOPClasses[r].SOPClassUID, c.related[r], sizeof info->RelatedSOPClasses[r].SOPClassUID);
            if (const DKI_SOPEntry* re = DKI_GetSOPEntryByUID(c.related[r]))
                DKT_strncpy(info->RelatedSOPClasses[r].ServiceName, re->name, sizeof info->RelatedSOPClasses[r].ServiceName);
        }
        info->NumberOfRelatedSOPClasses = n;
        return DK_NORMAL_COMPLETION;
    }
    return DK_END_OF_LIST;
}

DK_STATUS identityField(int associationID, int field, const char* fn, const unsigned char** bytes, uint16_t* length) {
    DKI_Association* a = DKI_FindAssociation(associationID);
    if (!a) return DK_INVALID_ASSOCIATION_ID;
    if (!a->params) return DK_CALL_INVALID_NOW;
    const DKI_AssocParams* p = a->params;
    switch (field) {
    case DK_USER_IDENTITY_PRIMARY_FIELD: *bytes = p->primary, *length = p->primaryLength; break;
    case DK_USER_IDENTITY_SECONDARY_FIELD: *bytes = p->secondary, *length = p->secondaryLength; break;
    case DK_USER_IDENTITY_SERVER_RESPONSE: *bytes = p->response, *length = p->responseLength; break;
    default:
        DKlog_Function(fn, DKLOG_ERROR, "An invalid enumerated value for USER_IDENTITY_FIELD_TYPE was passed to function: %d",
                       field);
        return DK_SYSTEM_ERROR;
    }
    return DK_NORMAL_COMPLETION;
}

} // namespace

extern "C" DK_STATUS DK_Get_Association_Info(int associationID, DK_Assoc_Info* info) {
    return DKI_StartedBoundary("DK_Get_Association_Info", [&]() -> DK_STATUS {
        if (!info) return DK_NULL_POINTER_PARM;
        std::memset(info, 0, sizeof *info);
        DKI_Association* a = DKI_FindAssociation(associationID);
        if (!a) return DK_INVALID_ASSOCIATION_ID;
        const DKI_AssocParams* p = a->params;
        if (!p) return DK_CALL_INVALID_NOW;
        info->NumberOfProposedServices = a->proposedCount;
        info->NumberOfAcceptableServices = a->acceptedCount;
        const char* remoteTitle = a->requestor ? p->calledTitle : p->callingTitle;
        const char* localTitle = a->requestor ? p->callingTitle : p->calledTitle;
        DKT_strncpy(info->RemoteApplicationTitle, remoteTitle, sizeof info->RemoteApplicationTitle);
        if (a->app) DKT_strncpy(info->LocalApplicationTitle, a->app->title, sizeof info->LocalApplicationTitle);
        else DKT_strncpy(info->LocalApplicationTitle, localTitle, sizeof info->LocalApplicationTitle);
        TL_Transport* t = a->handle && a->handle->tag == kHandleTag ? a->handle->transport : nullptr;
        int socket = -1;
        if (TL_Get_Socket(t, &socket) != TL_SUCCESS) return DK_CALL_INVALID_NOW;
        info->Tcp_socket = socket;
        if (a->requestor) {
            DKT_strncpy(info->RemoteHostName, a->remote ? a->remote->host : p->calledHost, sizeof info->RemoteHostName);
            const char* address = TL_Get_Remote_Address(t);
            DKT_strncpy(info->RemoteIPAddress, address ? address : "", sizeof info->RemoteIPAddress);
        } else {
            DKT_strncpy(info->RemoteHostName, p->callingAddress, sizeof info->RemoteHostName);
            DKT_strncpy(info->RemoteIPAddress, p->ipAddress, sizeof info->RemoteIPAddress);
        }
        DKT_strncpy(info->RemoteImplementationClassUID, p->peerImplClassUid, sizeof info->RemoteImplementationClassUID);
        DKT_strncpy(info->RemoteImplementationVersion, p->peerImplVersion, sizeof info->RemoteImplementationVersion);
        info->LocalMaxPDULength = static_cast<uint32_t>(Cfg->PDU_MAXIMUM_LENGTH);
        info->RemoteMaxPDULength = a->handle->peerMaxLength;
        info->MaxOperationsInvoked = a->maxInvoked == kNoWindow ? 1 : a->maxInvoked;
        info->MaxOperationsPerformed = a->maxPerformed == kNoWindow ? 1 : a->maxPerformed;
        if (!a->requestor && p->maxInvoked != kNoWindow) {
            info->MaxOperationsInvoked = p->maxInvoked;
            info->MaxOperationsPerformed = p->maxPerformed;
        }
        info->UserIdentityType = p->identityType;
        info->UserIdentityResponseRequested = static_cast<unsigned char>(p->positiveResponse ? 1 : 0);
        info->UserIdentityResponseReceived = static_cast<unsigned char>(p->responseReceived ? 1 : 0);
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Get_First_Acceptable_Service(int associationID, DK_Service_Info* info) {
    return DKI_StartedBoundary("DK_Get_First_Acceptable_Service", [&]() -> DK_STATUS {
        if (!info) return DK_NULL_POINTER_PARM;
        std::memset(info, 0, sizeof *info);
        DKI_Association* a = DKI_FindAssociation(associationID);
        if (!a) return DK_INVALID_ASSOCIATION_ID;
        if (!a->params) return DK_CALL_INVALID_NOW;
        a->params->iterator = 0;
        return nextService(a, info);
    });
}

extern "C" DK_STATUS DK_Get_Next_Acceptable_Service(int associationID, DK_Service_Info* info) {
    return DKI_StartedBoundary("DK_Get_Next_Acceptable_Service", [&]() -> DK_STATUS {
        if (!info) return DK_NULL_POINTER_PARM;
        DKI_Association* a = DKI_FindAssociation(associationID);
        if (!a) return DK_INVALID_ASSOCIATION_ID;
        if (!a->params) return DK_CALL_INVALID_NOW;
        return nextService(a, info);
    });
}

extern "C" DK_STATUS DK_Get_User_Identity_Length(int associationID, int field, unsigned short* length) {
    return DKI_StartedBoundary("DK_Get_User_Identity_Length", [&]() -> DK_STATUS {
        if (!length) return DK_NULL_POINTER_PARM;
        const unsigned char* bytes = nullptr;
        uint16_t n = 0;
        DK_STATUS s = identityField(associationID, field, "DK_Get_User_Identity_Length", &bytes, &n);
        if (s == DK_NORMAL_COMPLETION) *length = n;
        return s;
    });
}

extern "C" DK_STATUS DK_Get_User_Identity_Info(int associationID, int field, unsigned char* buffer,
                                               unsigned short bufferLength) {
    return DKI_StartedBoundary("DK_Get_User_Identity_Info", [&]() -> DK_STATUS {
        if (!buffer) return DK_NULL_POINTER_PARM;
        const unsigned char* bytes = nullptr;
        uint16_t n = 0;
        DK_STATUS s = identityField(associationID, field, "DK_Get_User_Identity_Info", &bytes, &n);
        if (s != DK_NORMAL_COMPLETION) return s;
        if (bufferLength < n) return DK_BUFFER_TOO_SMALL;
        if (n) std::memcpy(buffer, bytes, n);
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Set_Negotiation_Info_For_Association(int associationID, const char* serviceName,
                                                             const unsigned char* bytes, unsigned short length) {
    return DKI_StartedBoundary("DK_Set_Negotiation_Info_For_Association", [&]() -> DK_STATUS {
        if (!serviceName || !bytes) return DK_NULL_POINTER_PARM;
        DKI_Association* a = DKI_FindAssociation(associationID);
        if (!a) return DK_INVALID_ASSOCIATION_ID;
        if (!a->params || !a->pending) return DK_NO_REQUEST_PENDING;
        const DKI_SOPEntry* e = DKI_GetSOPEntryByName(serviceName);
        for (int i = 0; e && i < a->params->contextCount; ++i) {
            DKI_PresContext& c = a->params->contexts[i];
            if (c.result != 0 || !c.extInfo || std::strcmp(c.abstractSyntax, e->uid) != 0) continue;
            if (!DKI_setExtInfo(&c, bytes, length)) return DK_SYSTEM_ERROR;
            c.extAnswered = 1;
            return DK_NORMAL_COMPLETION;
        }
        return DK_UNKNOWN_SERVICE;
    });
}

extern "C" DK_STATUS DK_Get_Negotiation_Info(int associationID, const char* serviceName, unsigned char** bytes,
                                             unsigned short* length) {
    return DKI_StartedBoundary("DK_Get_Negotiation_Info", [&]() -> DK_STATUS {
        if (!serviceName || !bytes || !length) return DK_NULL_POINTER_PARM;
        DKI_Association* a = DKI_FindAssociation(associationID);
        if (!a) return DK_INVALID_ASSOCIATION_ID;
        if (!a->params) return DK_EXT_INFO_UNAVAILABLE;
        const DKI_SOPEntry* e = DKI_GetSOPEntryByName(serviceName);
        if (!e) return DK_UNKNOWN_SERVICE;
        for (int i = 0; i < a->params->contextCount; ++i) {
            DKI_PresContext& c = a->params->contexts[i];
            if (std::strcmp(c.abstractSyntax, e->uid) != 0) continue;
            if (!c.extInfo || !c.extLength) return DK_EXT_INFO_UNAVAILABLE;
            *bytes = c.extInfo;
            *length = c.extLength;
            return DK_NORMAL_COMPLETION;
        }
        return DK_UNKNOWN_SERVICE;
    });
}
