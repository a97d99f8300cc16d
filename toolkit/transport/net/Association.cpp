#include "Association.h"

#include "GlobalState.h"
#include "Log.h"
#include "Memory.h"
#include "Portability.h"
#include "VrSyntax.h"

#include <cstring>
#include <initializer_list>

namespace dicora {

bool DKI_T3On() { return Cfg && !(Cfg->logDestination[5] & DK_LOG_DEST_OFF); }

DKI_Association* DKI_NewAssociation() {
    DKI_SesObj* session = nullptr;
    int id = DKI_newSesObj(&session);
    if (id < 0) return nullptr;
    auto* a = static_cast<DKI_Association*>(DKI_newBuffer(sizeof(DKI_Association)));
    if (!a) {
        DKI_releaseSesObj(id);
        return nullptr;
    }
    a->id = id;
    a->maxInvoked = a->maxPerformed = kNoWindow;
    a->lock = DKI_newSyncObject();
    a->sentRequests = CObList_New();
    a->receivedRequests = CObList_New();
    session->assoc = a;
    if (!a->lock || !a->sentRequests || !a->receivedRequests) {
        DKI_FreeAssociation(a);
        return nullptr;
    }
    return a;
}

DKI_Association* DKI_FindAssociation(int id) {
    DKI_SesObj* s = DKI_sessionPtr(id, 0, 0, nullptr);
    return s ? static_cast<DKI_Association*>(s->assoc) : nullptr;
}

DKI_Association* DKI_ClaimAssociation(int id, const char* function, DK_STATUS* status) {
    int busy = 0;
    DKI_SesObj* s = DKI_sessionPtr(id, 1, 0, &busy);
    if (!s) {
        if (busy) {
            DKlog_Function(function, DKLOG_ERROR, "Function call made when another thread was accessing network");
            *status = DK_SYSTEM_ERROR;
        } else {
            *status = DK_INVALID_ASSOCIATION_ID;
        }
        return nullptr;
    }
    *status = DK_NORMAL_COMPLETION;
    return static_cast<DKI_Association*>(s->assoc);
}

DK_STATUS DKI_EndClaim(int id, DK_STATUS result) {
    DKI_Association* a = nullptr;
    bool abortNow = false;
    {
        SessionLock hold(id);
        DKI_SesObj* s = DKI_heldSession(id);
        if (!s) {
            DKlog(DKLOG_ERROR, "Session pointer mistakenly freed while in a network function");
            return DK_SYSTEM_ERROR;
        }
        a = static_cast<DKI_Association*>(s->assoc);
        if (s->claim && s->claim->abortRequest) abortNow = true;
        else if (s->claim) s->claim->busy = 0;
    }
    if (abortNow) {
        DKI_AbortAndFreeAssociation(a);
        return DK_ASSOCIATION_ABORTED;
    }
    return result;
}

void DKI_AttachHandle(DKI_Association* a, DUL_ASSOCIATION* handle) {
    SessionLock hold(a->id);
    a->handle = handle;
    DKI_SesObj* s = DKI_heldSession(a->id);
    if (s) s->claim = handle ? &handle->claim : nullptr;
}

bool DKI_AddToApplication(DKI_Association* a) {
    if (!a->app) return false;
    ScopedLock global(S.sesObjSemaphore);
    ScopedLock list(a->app->associationListLock);
    if (!a->app->associations && !(a->app->associations = CObList_New())) return false;
    return CObList_AddTail(a->app->associations, a) != nullptr;
}

void DKI_FreeAssociation(DKI_Association* a) {
    if (!a) return;
    {
        // detach the guard words before the handle goes
        SessionLock hold(a->id);
        DKI_SesObj* s = DKI_heldSession(a->id);
        if (s) s->claim = nullptr;
    }
    if (a->handle) DUL_free_association(&a->handle);
    DKI_freeAssocParams(a->params);
    a->params = nullptr;
    if (a->usable) DKI_releaseBuffer(a->usable);
    a->usable = nullptr;
    DKI_releaseBuffer(a->sendPdu);
    DKI_releaseBuffer(a->sendWork);
    a->sendPdu = a->sendWork = nullptr;
    if (a->app) {
        ScopedLock global(S.sesObjSemaphore);
        ScopedLock list(a->app->associationListLock);
        if (a->app->associations) {
            POSITION at = CObList_Find(a->app->associations, a, nullptr);
            if (at) CObList_RemoveAt(a->app->associations, at);
        }
    }
    {
        ScopedLock hold(a->lock);
        for (CObList* list : {a->sentRequests, a->receivedRequests}) {
            if (!list) continue;
            while (list->count > 0) DKI_releaseBuffer(CObList_RemoveHead(list));
            CObList_Delete(list);
        }
    }
    if (a->lock) DKI_releaseSyncObject(a->lock);
    int id = a->id;
    DKI_releaseBuffer(a);
    DKI_releaseSesObj(id);
}

void DKI_AbortAndFreeAssociation(DKI_Association* a) {
    if (!a) return;
    if (a->handle) {
        DUL_abort_request(a->handle);
        DUL_drop_association(a->handle);
    }
    DKI_FreeAssociation(a);
}

namespace {

const char* identityTypeText(int type) {
    switch (type) {
    case 1: return "User Identity Type: Username";
    case 2: return "User Identity Type: Username and Passcode";
    case 3: return "User Identity Type: Kerberos Service Ticket";
    case 4: return "User Identity Type: SAML Assertion";
    default: return nullptr;
    }
}

void roleLine(int index, bool scu, uint8_t value, bool response) {
    const char* text;
    char illegal[40];
    if (value == 0) text = response ? (scu ? "0: remote rejects requestor SCU role" : "0: remote rejects requestor SCP role")
                                    : (scu ? "0: requestor doesn't support SCU role" : "0: requestor doesn't support SCP role");
    else if (value == 1) text = response ? (scu ? "1: remote accepts requestor SCU role" : "1: remote accepts requestor SCP role")
                                         : (scu ? "1: requestor supports SCU role" : "1: requestor supports SCP role");
    else if (value == kRoleNotSent)
        text = response ? (scu ? "Not sent (remote accepts requestor SCU role)" : "Not sent (remote accepts requestor SCP role)")
                        : (scu ? "Not sent (requestor supports SCU)" : "Not sent (requestor supports SCP)");
    else {
        DKT_sprintf(illegal, sizeof illegal, "ILLEGAL RESPONSE: 0x%2x", value);
        text = illegal;
    }
    DKlog(DKLOG_T3, scu ? "|  (%d)SCU Role: %s" : "|  (%d)SCP Role: %s", index, text);
}

const char* resultText(int result, char* buffer, size_t size) {
    switch (result) {
    case 0: return "Accepted";
    case 1: return "REJECTED: By User";
    case 2: return "REJECTED: No reason given";
    case 3: return "REJECTED: Abstract syntax";
    case 4: return "REJECTED: Transfer syntax";
    case kResultNoResponse: return "REJECTED: NO RESPONSE!";
    default: DKT_sprintf(buffer, size, "ILLEGAL RESPONSE: 0x%2x", result); return buffer;
    }
}

void windowLine(const char* label, uint16_t value) {
    if (value == kNoWindow) DKlog(DKLOG_T3, "|  %s: %s", label, "Not Sent");
    else DKlog(DKLOG_T3, "|  %s: %u", label, static_cast<unsigned>(value));
}

} // namespace

void DKI_AssociationDump(const DKI_AssocParams* p, bool response, bool requestor) {
    if (!DKI_T3On() || !p) return;
    DKlog(DKLOG_T3, response ? "RESPONSE Association Parameters:" : "REQUEST Association Parameters:");
    if (p->ipAddress[0]) DKlog(DKLOG_T3, "|  Calling_presentation_address: %s (%s)", p->callingAddress, p->ipAddress);
    else DKlog(DKLOG_T3, "|  Calling_presentation_address: %s", p->callingAddress);
    DKlog(DKLOG_T3, "|  Called_presentation_address: %s:%s", p->calledHost, p->calledPort);
    DKlog(DKLOG_T3, "|  Called_application_title: %s", p->calledTitle);
    DKlog(DKLOG_T3, "|  Calling_application_title: %s", p->callingTitle);
    DKlog(DKLOG_T3, "|  Application_context_name: %s", p->applicationContext);
    DKlog(DKLOG_T3, "|  PDU_maximum_length: %lu", static_cast<unsigned long>(p->maxPdu));
    const bool ownValues = response != requestor; // what this side sends
    const char* uid = ownValues ? p->implClassUid : p->peerImplClassUid;
    const char* version = ownValues ? p->implVersion : p->peerImplVersion;
    DKlog(DKLOG_T3, "|  Implem_class_uid: %s", uid[0] ? uid : "Not Sent");
    DKlog(DKLOG_T3, "|  Version_name: %s", version[0] ? version : "Not Sent");
    windowLine("Max_operations_invoked", p->maxInvoked);
    windowLine("Max_operations_performed", p->maxPerformed);
    if (response) {
        bool sent = requestor ? p->responseReceived : p->responseToSend;
        const char* type = identityTypeText(p->identityType);
        if (sent && type) {
            DKlog(DKLOG_T3, "|  User Identity Response: Sent");
            DKlog(DKLOG_T3, "|  %s", type);
            DKlog(DKLOG_T3, "|  User Identity Server Response Length: %d", p->responseLength);
        } else {
            DKlog(DKLOG_T3, "|  User Identity Response: Not Sent");
        }
    } else if (const char* type = identityTypeText(p->identityType)) {
        DKlog(DKLOG_T3, "|  %s", type);
        DKlog(DKLOG_T3, p->positiveResponse ? "|  User Identity: Positive Response Requested"
                                            : "|  User Identity: Positive Response Not Requested");
        DKlog(DKLOG_T3, "|  User Identity Primary Field Length: %d", p->primaryLength);
        DKlog(DKLOG_T3, "|  User Identity Secondary Field Length: %d", p->secondaryLength);
    } else {
        DKlog(DKLOG_T3, "|  User Identity: Not Sent");
    }
    DKlog(DKLOG_T3, "|  PRESENTATION CONTEXTS:");
    for (int i = 0; i < p->contextCount; ++i) {
        const DKI_PresContext& c = p->contexts[i];
        if (c.contextId == 0) continue;
        int k = i + 1;
        DKlog(DKLOG_T3, "|  (%d)Pres_context_id: %d", k, c.contextId);
        const DKI_SOPEntry* e = DKI_GetSOPEntryByUID(c.abstractSyntax);
        if (e) DKlog(DKLOG_T3, "|  (%d)Abstract_syntax: %s (%s)", k, c.abstractSyntax, e->name);
        else DKlog(DKLOG_T3, "|  (%d)Abstract_syntax: %s", k, c.abstractSyntax);
        auto syntaxName = [](const char* uid) -> const char* {
            TRANSFER_SYNTAX s{};
            if (DKI_GetSyntaxEnumFromUID(uid, &s) != DK_NORMAL_COMPLETION) return nullptr;
            return DKI_GetNameForSyntax(s);
        };
        if (!response) {
            DKlog(DKLOG_T3, "|  (%d)Proposed Transfer Syntaxes:", k);
            for (int t = 0; t < c.proposedCount; ++t) {
                const char* name = syntaxName(c.proposed[t].uid);
                if (name) DKlog(DKLOG_T3, "|    %s (%s)", c.proposed[t].uid, name);
                else DKlog(DKLOG_T3, "|    %s", c.proposed[t].uid);
            }
        } else if (c.result == 0) {
            const char* name = syntaxName(c.accepted.uid);
            if (name) DKlog(DKLOG_T3, "|  (%d)Result_transfer_syntax: %s (%s)", k, c.accepted.uid, name);
            else DKlog(DKLOG_T3, "|  (%d)Result_transfer_syntax: %s", k, c.accepted.uid);
        }
        if (!response && c.serviceClassUid[0]) {
            if (std::strcmp(c.serviceClassUid, "1.2.840.10008.4.2") == 0)
                DKlog(DKLOG_T3, "|  (%d)Service Class UID: %s (Storage)", k, c.serviceClassUid);
            else DKlog(DKLOG_T3, "|  (%d)Service Class UID: %s", k, c.serviceClassUid);
            if (c.relatedCount > 0) {
                DKlog(DKLOG_T3, "|  (%d)Related General SOP Class UIDs:", k);
                for (int r = 0; r < c.relatedCount; ++r) {
                    const DKI_SOPEntry* re = DKI_GetSOPEntryByUID(c.related[r]);
                    if (re) DKlog(DKLOG_T3, "|    %s (%s)", c.related[r], re->name);
                    else DKlog(DKLOG_T3, "|    %s", c.related[r]);
                }
            }
        }
        if (!response || c.result == 0) {
            roleLine(k, true, c.scuRole, response);
            roleLine(k, false, c.scpRole, response);
            DKlog(DKLOG_T3, "|  (%d)Ext_info_length: %u", k, static_cast<unsigned>(c.extLength));
            if (c.extInfo && c.extLength) {
                char hex[61] = {};
                for (int b = 0; b < c.extLength && b < 30; ++b) DKT_sprintf(hex + 2 * b, 3, "%02x", c.extInfo[b]);
                DKlog(DKLOG_T3, "|  (%d)Ext_info_buffer: %s", k, hex);
            } else {
                DKlog(DKLOG_T3, "|  (%d)No extended application info", k);
            }
        }
        if (response) {
            char buffer[40];
            DKlog(DKLOG_T3, "|  (%d)Negotiation Result: %s", k, resultText(c.result, buffer, sizeof buffer));
        }
    }
}

} // namespace dicora
