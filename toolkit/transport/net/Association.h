// The association record, the thread-use guard, freeing and aborting, the association dumps,
// and the mapping of upper-layer results to statuses.
#pragma once

#include "AssocParams.h"
#include "Negotiation.h"
#include "UpperLayer.h"

struct DKI_RemoteApp {
    char title[17];
    char host[40];
    int32_t port;
    char serviceList[130];
    int32_t fromProfile;
};

struct DKI_Association {
    int32_t id;
    DKI_AppObj* app;
    DKI_AssocParams* params; // the negotiation record, until discarded
    DUL_ASSOCIATION* handle;
    int32_t requestor;
    int32_t pending;
    int32_t processRequest;
    int32_t echoRedirect;
    const DKI_ServiceList* serviceList;
    int32_t acceptedCount, proposedCount;
    DKI_RemoteApp* remote;
    DKI_UsableContext* usable;
    int32_t usableCount;
    uint16_t maxInvoked, maxPerformed;
    CObList* sentRequests;
    CObList* receivedRequests;
    DKI_SyncObject* lock;
    // the send path's PDU and encoding buffers, kept from one message to the next
    unsigned char* sendPdu;
    uint32_t sendPduSize;
    unsigned char* sendWork;
    uint32_t sendWorkSize;
};

namespace dicora {

// A new record with its ID, lock and lists; nullptr when any cannot be made.
DKI_Association* DKI_NewAssociation();
// The record behind an ID, without the busy mark; nullptr when unknown.
DKI_Association* DKI_FindAssociation(int id);
// Looks the association up with the busy mark: 4026 unknown, 4078 (logged) busy in another thread.
DKI_Association* DKI_ClaimAssociation(int id, const char* function, DK_STATUS* status);
// Ends a busy call: a deferred abort is carried out now (4001), else the mark is cleared.
DK_STATUS DKI_EndClaim(int id, DK_STATUS result);
// Points the session at the handle's guard words (once the handle exists).
void DKI_AttachHandle(DKI_Association* assoc, DUL_ASSOCIATION* handle);
void DKI_FreeAssociation(DKI_Association* assoc);
void DKI_AbortAndFreeAssociation(DKI_Association* assoc);
// Adds the association to its application's list; false when it cannot be.
bool DKI_AddToApplication(DKI_Association* assoc);
void DKI_AssociationDump(const DKI_AssocParams* params, bool response, bool requestor);
// Serves a verification-only association inside the wait (set by the DIMSE layer). While it is
// unset, such an association is handed to the caller like any other when AUTO_ECHO_SUPPORT is on.
extern void (*DKI_HandleEchoSession)(DKI_Association* assoc);
// Whether the T3 destination is on (the association dumps are written only then).
bool DKI_T3On();

} // namespace dicora
