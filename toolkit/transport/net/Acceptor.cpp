// Accepting associations: listen sockets, the wait and process calls, validation of a request,
// accept and reject.
#include "Association.h"
#include "GlobalState.h"
#include "Library.h"
#include "Log.h"
#include "Pdu.h"
#include "Memory.h"
#include "NetState.h"
#include "Portability.h"

#include <chrono>
#include <cstring>

namespace dicora {

void (*DKI_HandleEchoSession)(DKI_Association* assoc) = nullptr;

namespace {

struct Refusal {
    bool refused = false;
    int source = 0, reason = 0;
    char text[100] = {};
};

void refuse(Refusal& r, int source, int reason, const char* format, const char* value) {
    r.refused = true;
    r.source = source;
    r.reason = reason;
    DKT_sprintf(r.text, sizeof r.text, format, value);
}

// PS3.5 AE: at most 16 characters of the default repertoire, no control character and not
// only spaces (leading and trailing spaces are not significant).
bool validTitle(const char* title) {
    bool content = false;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(title); *c; ++c) {
        if (*c < 0x20 || *c == 0x7F || *c == '\\') return false;
        if (*c != ' ') content = true;
    }
    return content;
}

// A title that breaks the rules is shown with its control bytes as '?': a log never gets them.
void makePrintable(char* title) {
    for (unsigned char* c = reinterpret_cast<unsigned char*>(title); *c; ++c)
        if (*c < 0x20 || *c >= 0x7F) *c = '?';
}

bool validate(DKI_Association* a, Refusal& r) {
    DKI_AssocParams* p = a->params;
    DKT_strncpy(p->calledHost, TL_Get_Local_Host_Name(), sizeof p->calledHost);
    const bool calledValid = validTitle(p->calledTitle), callingValid = validTitle(p->callingTitle);
    if (!calledValid) makePrintable(p->calledTitle);
    if (!callingValid) makePrintable(p->callingTitle);
    DKI_AssociationDump(p, false, false);
    if (!Cfg->ACCEPT_ANY_PROTOCOL_VERSION && p->protocolVersion != 1) {
        char number[16];
        DKT_sprintf(number, sizeof number, "%d", p->protocolVersion);
        refuse(r, 2, 2, "Unacceptable Protocol Version: %s", number);
    }
    if (!Cfg->ACCEPT_ANY_CONTEXT_NAME && DKT_stricmp(p->applicationContext, Cfg->LOCAL_APPL_CONTEXT_NAME) != 0)
        refuse(r, 1, 2, "Unacceptable Application_context_name: %s", p->applicationContext);
    if (!r.refused && !callingValid)
        refuse(r, 1, 3, "Invalid Calling_application_title: '%s'", p->callingTitle);
    else if (!r.refused && !calledValid)
        refuse(r, 1, 7, "Invalid Called_application_title: '%s'", p->calledTitle);
    else if (!r.refused && p->maxPdu != 0 && p->maxPdu < kSmallestPeerMaximum) {
        char number[16];
        DKT_sprintf(number, sizeof number, "%lu", static_cast<unsigned long>(p->maxPdu));
        refuse(r, 1, 1, "Unacceptable maximum PDU length: %s", number);
    }
    if (!r.refused) {
        if (!Cfg->ACCEPT_ANY_APPLICATION_TITLE && !a->echoRedirect && std::strcmp(p->calledTitle, a->app->title) != 0)
            refuse(r, 1, 7, "Unacceptable Called_application_title: %s", p->calledTitle);
        else if (!Cfg->ACCEPT_ANY_HOSTNAME && std::strcmp(p->callingAddress, "unknown") == 0)
            refuse(r, 1, 1, "Unable to lookup remote hostname for IP address: %s", p->ipAddress);
    }
    p->maxPdu = static_cast<uint32_t>(Cfg->PDU_MAXIMUM_LENGTH);
    const bool versionSent = p->peerImplVersion[0] != 0;
    DKT_strncpy(p->implClassUid, Cfg->IMPLEMENTATION_CLASS_UID ? Cfg->IMPLEMENTATION_CLASS_UID : "",
                sizeof p->implClassUid);
    p->implVersion[0] = '\0';
    if (versionSent && Cfg->IMPLEMENTATION_VERSION)
        DKT_strncpy(p->implVersion, Cfg->IMPLEMENTATION_VERSION, sizeof p->implVersion);
    auto answer = [](uint16_t requested, uint16_t own) -> uint16_t {
        if (own == kNoWindow) return 1;
        if (requested == 0) return own;
        if (own != 0 && own < requested) return own;
        return requested;
    };
    if (p->maxInvoked != kNoWindow) {
        p->maxInvoked = answer(p->maxInvoked, a->serviceList->maxInvoked);
        p->maxPerformed = answer(p->maxPerformed, a->serviceList->maxPerformed);
    }
    if (!r.refused) {
        int proposed = 0, accepted = 0;
        bool any = DKI_MatchProposal(p, a->serviceList, &proposed, &accepted);
        a->proposedCount = proposed;
        a->acceptedCount = accepted;
        const char* reason = nullptr;
        if (!any) refuse(r, 1, 1, "%s", "No acceptable presentation contexts");
        else if (!DKI_BuildUsableTable(p, &a->usable, &a->usableCount, &reason)) refuse(r, 1, 1, "%s", reason);
    }
    if (!r.refused) return true;
    DKI_AssociationDump(p, true, false);
    int rc = DUL_associate_reject(a->handle, 1, r.reason, r.source);
    if (rc != UL_NORMAL_COMPLETION)
        DKlog(DKLOG_ERROR, "DUL_associate_reject error %s", DUL_status_text(rc));
    DUL_drop_association(a->handle);
    return false;
}

bool isEchoTitle(const char* title) {
    size_t n = std::strlen(title);
    return n >= 5 && (std::strcmp(title + n - 5, "_ECHO") == 0 || std::strcmp(title + n - 5, "_echo") == 0);
}

void handleEchoSession(DKI_Association* a) {
    if (!Cfg->AUTO_ECHO_SUPPORT) {
        if (DUL_associate_reject(a->handle, 1, 1, 1) != UL_NORMAL_COMPLETION) {
            DKlog(DKLOG_ERROR, "(HandleEchoSession)Unable to reject echo association");
            DKI_AbortAndFreeAssociation(a);
            return;
        }
        DKI_FreeAssociation(a);
        return;
    }
    DKI_HandleEchoSession(a);
}

struct AcceptArgs {
    const char* serviceListName;
    int timeout;
    int applicationId; // -1: chosen by the called title
    int port;          // -1: the configured one
    int socket;        // process calls: the accepted connection
    bool process;
    const DK_SecureSocketFunctions* secure;
    void* secureParm;
};

DK_STATUS acceptOne(const AcceptArgs& args, int* applicationOut, int* associationOut) {
    *associationOut = -1;
    if (applicationOut) *applicationOut = -1;
    DKI_AppObj* defaultApp = DKI_firstUserApplication();
    if (!defaultApp) return DK_NO_APPLICATIONS_REGISTERED;
    DKI_AppObj* given = nullptr;
    if (args.applicationId != -1 && !(given = DKI_applicationPtr(args.applicationId))) return DK_INVALID_APPLICATION_ID;
    if (!*args.serviceListName) return DK_INVALID_SERVICE_LIST_NAME;
    const DKI_ServiceList* callerList = DKI_GetServiceNumbers(args.serviceListName, 1, nullptr);
    if (!callerList) {
        DKlog(DKLOG_ERROR, "Service List \"%s\" is not configured", args.serviceListName);
        return DK_INVALID_SERVICE_LIST_NAME;
    }
    auto start = std::chrono::steady_clock::now();
    int timeout = args.timeout;
    bool firstPass = true;
    for (;;) {
        DKI_AssocParams* params = DKI_newAssocParams();
        if (!params) return DK_SYSTEM_ERROR;
        DUL_ASSOCIATION* handle = nullptr;
        int rc = DUL_wait_for_associate_RQ(timeout, args.port, static_cast<uint32_t>(Cfg->PDU_MAXIMUM_LENGTH), params,
                                           &handle, firstPass ? args.socket : -1, firstPass && args.process,
                                           args.secure, args.secureParm);
        if (rc != UL_NORMAL_COMPLETION) {
            DKI_freeAssocParams(params);
            if (handle) DUL_free_association(&handle);
            if (rc == UL_NO_ASSOCIATION_RECEIVED) return DK_TIMEOUT;
            if (rc == UL_CALL_INTERRUPTED) return DK_SYSTEM_CALL_INTERRUPTED;
            DKlog(DKLOG_ERROR, "%s", DUL_status_text(rc));
            return DK_NEGOTIATION_ABORTED;
        }
        DKI_AppObj* app = defaultApp;
        const DKI_ServiceList* list = callerList;
        bool redirect = false;
        if (given) {
            app = given;
        } else if (DKI_AppObj* titled = DKI_applicationByTitle(params->calledTitle)) {
            app = titled;
            if (std::strcmp(titled->title, "QUENWICK_ECHO") == 0) list = DKI_EchoServiceList();
        } else if (isEchoTitle(params->calledTitle)) {
            DKI_AppObj* echo = DKI_applicationByTitle("QUENWICK_ECHO");
            if (echo && callerList != DKI_EchoServiceList()) {
                app = echo;
                list = DKI_EchoServiceList();
                redirect = true;
            }
        }
        if (!list) list = callerList;
        DKI_Association* a = DKI_NewAssociation();
        if (!a) {
            DKI_freeAssocParams(params);
            DUL_free_association(&handle);
            return DK_SYSTEM_ERROR;
        }
        a->requestor = 0;
        a->pending = 1;
        a->processRequest = args.process ? 1 : 0;
        a->echoRedirect = redirect ? 1 : 0;
        a->app = app;
        a->serviceList = list;
        a->params = params;
        DKI_AttachHandle(a, handle);
        DKT_sprintf(params->calledPort, sizeof params->calledPort, "%d",
                    args.port > 0 ? args.port : Cfg->TCPIP_LISTEN_PORT);
        Refusal refusal;
        if (validate(a, refusal)) {
            if (!DKI_AddToApplication(a)) {
                DKI_AbortAndFreeAssociation(a);
                return DK_SYSTEM_ERROR;
            }
            a->maxInvoked = params->maxInvoked;
            a->maxPerformed = params->maxPerformed;
            bool echoOnly = a->usableCount == 1 && std::strcmp(a->usable[0].sopClassUid,
                                                               DKI_GetSOPEntryByName("STANDARD_ECHO")
                                                                   ? DKI_GetSOPEntryByName("STANDARD_ECHO")->uid
                                                                   : "") == 0 &&
                            !list->hasVerification;
            if (!echoOnly || (Cfg->AUTO_ECHO_SUPPORT && !DKI_HandleEchoSession)) {
                if (applicationOut) *applicationOut = app->id;
                *associationOut = a->id;
                return DK_NORMAL_COMPLETION;
            }
            handleEchoSession(a);
            if (args.process) return DK_ASSOCIATION_CLOSED;
        } else {
            DKlog(DKLOG_T4, "Validate Association failed:");
            DKlog(DKLOG_T4, "|  %s", refusal.text);
            DKlog(DKLOG_WARNING, "Association automatically rejected:");
            DKlog(DKLOG_WARNING, "|  %s", refusal.text);
            if (!DKI_T3On()) {
                if (params->ipAddress[0])
                    DKlog(DKLOG_WARNING, "|  Calling_presentation_address: %s (%s)", params->callingAddress,
                          params->ipAddress);
                else DKlog(DKLOG_WARNING, "|  Calling_presentation_address: %s", params->callingAddress);
                DKlog(DKLOG_WARNING, "|  Calling_application_title: %s", params->callingTitle);
            }
            DKI_FreeAssociation(a);
            if (args.process) return DK_NEGOTIATION_FAILED;
        }
        firstPass = false;
        if (args.timeout > 0) {
            double left = args.timeout - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (left < 1) return DK_TIMEOUT;
            timeout = static_cast<int>(left);
        }
    }
}

DK_STATUS checkSecure(const DK_SecureSocketFunctions* secure) {
    if (!secure) return DK_NULL_POINTER_PARM;
    if (!secure->start || !secure->read || !secure->write || !secure->close) return DK_NULL_VALUE;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS waitForConnection(int timeout, int port, int* socketOut) {
    if (!socketOut) return DK_NULL_POINTER_PARM;
    *socketOut = -1;
    TL_Listener* listener = TL_Find_Listener(port, true);
    if (!listener) return DK_SYSTEM_ERROR;
    int listenSocket;
    {
        ScopedLock hold(S.ListenPortListSemaphore);
        if (TL_Start_Transport_Listener(listener->port, listener) != TL_SUCCESS) return DK_SYSTEM_ERROR;
        listenSocket = listener->socket;
    }
    TL_Transport* t = nullptr;
    int rc = TL_Wait_For_Connection(&t, timeout, listenSocket, -1, false);
    if (rc != TL_SUCCESS) {
        TL_Close_Transport(t);
        if (rc == TL_NO_CONNECTION) return DK_TIMEOUT;
        DKlog(DKLOG_ERROR, "Error on TL_Wait_For_Connection call");
        return DK_NEGOTIATION_ABORTED;
    }
    // the socket goes to the caller; the capture context of this connection ends here
    *socketOut = t->socket;
    t->socket = -1;
    TL_Free_Transport(t);
    return DK_NORMAL_COMPLETION;
}

} // namespace

} // namespace dicora

using namespace dicora;

extern "C" DK_STATUS DK_Wait_For_Connection(int timeout, int* socketOut) {
    return DKI_StartedBoundary("DK_Wait_For_Connection", [&] { return waitForConnection(timeout, -1, socketOut); });
}

extern "C" DK_STATUS DK_Wait_For_Connection_On_Port(int timeout, int port, int* socketOut) {
    return DKI_StartedBoundary("DK_Wait_For_Connection_On_Port", [&]() -> DK_STATUS {
        if (port < 1) return DK_INVALID_PORT_NUMBER;
        return waitForConnection(timeout, port, socketOut);
    });
}

namespace {

DK_STATUS runAccept(const char* fn, AcceptArgs args, int* applicationID, int* associationID, bool needApplicationOut) {
    return DKI_StartedBoundary(fn, [&]() -> DK_STATUS {
        if (!associationID || !args.serviceListName || (needApplicationOut && !applicationID))
            return DK_NULL_POINTER_PARM;
        return acceptOne(args, applicationID, associationID);
    });
}

} // namespace

extern "C" DK_STATUS DK_Process_Association_Request(int socket, const char* serviceListName, int* applicationID,
                                                    int* associationID) {
    return runAccept("DK_Process_Association_Request",
                     {serviceListName, 30, -1, -1, socket, true, nullptr, nullptr}, applicationID, associationID, true);
}

extern "C" DK_STATUS DK_Process_Secure_Association_Request(int socket, const char* serviceListName,
                                                           int* applicationID, int* associationID,
                                                           DK_SecureSocketFunctions* secure, void* secureParm) {
    if (DKI_LibraryStarted()) {
        if (DK_STATUS s = checkSecure(secure); s != DK_NORMAL_COMPLETION) return s;
    }
    return runAccept("DK_Process_Secure_Association_Request",
                     {serviceListName, 30, -1, -1, socket, true, secure, secureParm}, applicationID, associationID,
                     true);
}

extern "C" DK_STATUS DK_Wait_For_Association(const char* serviceListName, int timeout, int* applicationID,
                                             int* associationID) {
    return runAccept("DK_Wait_For_Association", {serviceListName, timeout, -1, -1, -1, false, nullptr, nullptr},
                     applicationID, associationID, true);
}

extern "C" DK_STATUS DK_Wait_For_Association_On_Port(const char* serviceListName, int timeout, int applicationID,
                                                     int port, int* associationID) {
    if (DKI_LibraryStarted() && port < 1) return DK_INVALID_PORT_NUMBER;
    return runAccept("DK_Wait_For_Association_On_Port",
                     {serviceListName, timeout, applicationID, port, -1, false, nullptr, nullptr}, nullptr,
                     associationID, false);
}

extern "C" DK_STATUS DK_Wait_For_Secure_Association(const char* serviceListName, int timeout, int* applicationID,
                                                    int* associationID, DK_SecureSocketFunctions* secure,
                                                    void* secureParm) {
    if (DKI_LibraryStarted()) {
        if (DK_STATUS s = checkSecure(secure); s != DK_NORMAL_COMPLETION) return s;
    }
    return runAccept("DK_Wait_For_Secure_Association",
                     {serviceListName, timeout, -1, -1, -1, false, secure, secureParm}, applicationID, associationID,
                     true);
}

extern "C" DK_STATUS DK_Wait_For_Secure_Association_On_Port(const char* serviceListName, int timeout,
                                                            int applicationID, int port, int* associationID,
                                                            DK_SecureSocketFunctions* secure, void* secureParm) {
    if (DKI_LibraryStarted()) {
        if (DK_STATUS s = checkSecure(secure); s != DK_NORMAL_COMPLETION) return s;
        if (port < 1) return DK_INVALID_PORT_NUMBER;
    }
    return runAccept("DK_Wait_For_Secure_Association_On_Port",
                     {serviceListName, timeout, applicationID, port, -1, false, secure, secureParm}, nullptr,
                     associationID, false);
}

namespace {

DK_STATUS accept(const char* fn, int associationID, bool withIdentity, const unsigned char* response,
                 unsigned short length) {
    DKI_Association* a = DKI_FindAssociation(associationID);
    if (!a) return DK_INVALID_ASSOCIATION_ID;
    if (!a->params || !a->pending) return DK_NO_REQUEST_PENDING;
    DKI_AssocParams* p = a->params;
    if (withIdentity) {
        if (p->identityType == 0) {
            DKlog_Function(fn, DKLOG_ERROR, "Attempting to accept association with user identity information when the association request did not contain user identity information.");
            return DK_CALL_INVALID_NOW;
        }
        if (!p->positiveResponse) {
            DKlog_Function(fn, DKLOG_ERROR, "Attempting to accept association with user identity information when the association request explicitly did not ask for a server response.");
            return DK_CALL_INVALID_NOW;
        }
        if (p->identityType != 3 && p->identityType != 4 && (response || length)) {
            DKlog_Function(fn, DKLOG_ERROR, "Attempting to accept association with a user identity Server Response when the user identity type in the request forbids response information.");
            return DK_CALL_INVALID_NOW;
        }
        if (length && !response) return DK_NULL_POINTER_PARM;
        if (!DKI_copyBytes(&p->response, &p->responseLength, response, length)) return DK_SYSTEM_ERROR;
        p->responseToSend = 1;
    } else {
        p->responseToSend = 0;
        if (p->positiveResponse && p->identityType != 0)
            DKlog(DKLOG_WARNING, "User Identity response requested in Association Request PDU, but not supplied for the Association Accept PDU.");
    }
    if (a->app) DKI_AnswerExtendedNegotiation(p, a->app);
    DKI_AssociationDump(p, true, false);
    int rc = DUL_associate_accept(a->handle, p);
    if (rc != UL_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "DUL_associate_accept error: %s", DUL_status_text(rc));
        DKI_AbortAndFreeAssociation(a);
        return DK_ASSOCIATION_ABORTED;
    }
    DKI_freeAssocParams(a->params);
    a->params = nullptr;
    a->pending = 0;
    return DK_NORMAL_COMPLETION;
}

} // namespace

extern "C" DK_STATUS DK_Accept_Association(int associationID) {
    return DKI_StartedBoundary("DK_Accept_Association",
                               [&] { return accept("DK_Accept_Association", associationID, false, nullptr, 0); });
}

extern "C" DK_STATUS DK_Accept_Association_With_Identity(int associationID, const unsigned char* response,
                                                         unsigned short length) {
    return DKI_StartedBoundary("DK_Accept_Association_With_Identity", [&] {
        return accept("DK_Accept_Association_With_Identity", associationID, true, response, length);
    });
}

extern "C" DK_STATUS DK_Reject_Association(int associationID, int reason) {
    return DKI_StartedBoundary("DK_Reject_Association", [&]() -> DK_STATUS {
        DKI_Association* a = DKI_FindAssociation(associationID);
        if (!a) return DK_INVALID_ASSOCIATION_ID;
        if (!a->params || !a->pending) return DK_NO_REQUEST_PENDING;
        struct Row {
            const char* text;
            int result, source, reason;
        };
        static const Row kRows[] = {
            {"Permanent rejection, no reason given", 1, 1, 1},
            {"Transient rejection, no reason given", 2, 1, 1},
            {"Permanent rejection, Calling AE title not recognized", 1, 1, 3},
            {"Transient rejection, temporary congestion", 2, 3, 1},
            {"Transient rejection, local limit exceeded", 2, 3, 2},
        };
        const Row& row = kRows[reason >= 1 && reason <= 4 ? reason : 0];
        DKI_AssociationDump(a->params, true, false);
        DKlog(DKLOG_INFO, "User rejecting association: %s", row.text);
        int rc = DUL_associate_reject(a->handle, row.result, row.reason, row.source);
        if (rc != UL_NORMAL_COMPLETION) DKlog(DKLOG_ERROR, "DUL_associate_reject error %s", DUL_status_text(rc));
        DUL_drop_association(a->handle);
        DKI_FreeAssociation(a);
        // the peer was not told: the caller must know the request was not answered
        return rc == UL_NORMAL_COMPLETION ? DK_NORMAL_COMPLETION : DK_NETWORK_SHUT_DOWN;
    });
}

extern "C" DK_STATUS DK_Get_Listen_Socket(int* socketOut) {
    return DKI_StartedBoundary("DK_Get_Listen_Socket", [&]() -> DK_STATUS {
        if (!socketOut) return DK_NULL_POINTER_PARM;
        *socketOut = -1;
        TL_Listener* listener = nullptr;
        {
            ScopedLock hold(S.ListenPortListSemaphore);
            for (CNode* n = S.listenPorts ? S.listenPorts->head : nullptr; n && !listener; n = n->next)
                if (static_cast<TL_Listener*>(n->element)->isDefault) listener = static_cast<TL_Listener*>(n->element);
        }
        if (!listener && !(listener = TL_Find_Listener(-1, true))) return DK_SYSTEM_ERROR;
        ScopedLock hold(S.ListenPortListSemaphore);
        if (TL_Start_Transport_Listener(listener->port, listener) != TL_SUCCESS) return DK_SYSTEM_ERROR;
        *socketOut = listener->socket;
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Get_Waiting_Connections(int* countOut) {
    return DKI_StartedBoundary("DK_Get_Waiting_Connections", [&]() -> DK_STATUS {
        if (!countOut) return DK_NULL_POINTER_PARM;
        *countOut = DUL_waiting_connections(-1);
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Get_Listen_Socket_For_Port(int port, int* socketOut) {
    return DKI_StartedBoundary("DK_Get_Listen_Socket_For_Port", [&]() -> DK_STATUS {
        if (!socketOut) return DK_NULL_POINTER_PARM;
        *socketOut = -1;
        ScopedLock hold(S.ListenPortListSemaphore);
        for (CNode* n = S.listenPorts ? S.listenPorts->head : nullptr; n; n = n->next) {
            auto* l = static_cast<TL_Listener*>(n->element);
            if (l->port == port && l->socket >= 0) {
                *socketOut = l->socket;
                return DK_NORMAL_COMPLETION;
            }
        }
        return DK_INVALID_PORT_NUMBER;
    });
}

extern "C" DK_STATUS DK_Close_Listen_Port(int port) {
    return DKI_StartedBoundary("DK_Close_Listen_Port", [&]() -> DK_STATUS {
        TL_Listener* found = nullptr;
        {
            ScopedLock hold(S.ListenPortListSemaphore);
            for (CNode* n = S.listenPorts ? S.listenPorts->head : nullptr; n && !found; n = n->next)
                if (static_cast<TL_Listener*>(n->element)->port == port) found = static_cast<TL_Listener*>(n->element);
        }
        if (!found) return DK_INVALID_PORT_NUMBER;
        TL_Stop_Listener(found);
        return DK_NORMAL_COMPLETION;
    });
}
