// Service lists, syntax lists and run-time services, and the presentation-context negotiation
// built on them: the requestor's proposal, the acceptor's match, the check of the reply and the
// table of usable contexts.
#pragma once

#include "AssocParams.h"
#include "Handles.h"
#include "Services.h"

#include <cstdint>

struct DKI_SyntaxList {
    char name[34];
    int32_t count;
    TRANSFER_SYNTAX* syntaxes;
};

struct DKI_ServiceEntry {
    const DKI_SOPEntry* service;
    const DKI_SyntaxList* syntaxList;
    uint8_t scuRole, scpRole; // 255 both when the list sets no role
    unsigned char* extInfo;
    uint16_t extLength;
    char relatedList[130];
    char serviceClassUid[68];
};

struct DKI_ServiceList {
    char name[130];
    int32_t count;             // configured services
    DKI_ServiceEntry* entries; // count + 1: the last is the added verification service
    int32_t hasVerification;   // a configured service is STANDARD_ECHO
    int32_t verificationSlot;  // the added entry is usable
    uint16_t maxInvoked, maxPerformed;
};

struct DKI_UsableContext {
    int32_t contextId;
    int32_t serviceNumber;
    int32_t serviceType;
    char sopClassUid[kUidLength + 1];
    char syntaxUid[kUidLength + 1];
    TRANSFER_SYNTAX syntax;
    int32_t metaGroup;
};

struct DKI_ExtInfoRecord {
    int32_t serviceNumber;
    char uid[kUidLength + 1];
    unsigned char* bytes;
    uint16_t length;
};

namespace dicora {

const DKI_SyntaxList* DKI_GetSyntaxList(const char* name);
// accepting: 1 accepting use (counts the added verification entry), 0 proposing
const DKI_ServiceList* DKI_GetServiceNumbers(const char* name, int accepting, int* count);
const DKI_ServiceList* DKI_EchoServiceList();

// Requestor: the contexts of the proposal; false when the open must fail.
bool DKI_BuildProposal(DKI_AssocParams* params, const DKI_ServiceList* list, DKI_AppObj* app);
// Acceptor: matches every context; false when none is accepted.
bool DKI_MatchProposal(DKI_AssocParams* params, const DKI_ServiceList* list, int* proposed, int* accepted);
// Acceptor: the reply's role bytes of one context; false when the pair is refused.
bool DKI_DecideRoles(uint8_t proposedScu, uint8_t proposedScp, const DKI_ServiceEntry* service, uint8_t* replyScu,
                     uint8_t* replyScp);
// Requestor: false with the refusal text when the reply is refused.
bool DKI_CheckReply(DKI_AssocParams* params, int* proposed, int* accepted, const char** reason);
// The usable-context table of an association (released with DKI_releaseBuffer); false on failure.
bool DKI_BuildUsableTable(const DKI_AssocParams* params, DKI_UsableContext** table, int* count,
                          const char** reason);
// Acceptor: the extended negotiation answer from the application's registered records.
void DKI_AnswerExtendedNegotiation(DKI_AssocParams* params, DKI_AppObj* app);
// Frees the application's registered negotiation records.
void DKI_FreeNegotiationRecords(DKI_AppObj* app);
// The value of a key in a section of the applications profile; nullptr when absent or empty.
const char* DKI_ProfileValue(const char* section, const char* key, bool* sectionFound);

} // namespace dicora
