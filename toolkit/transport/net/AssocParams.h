// The association-parameter record (the negotiation record): what an A-ASSOCIATE exchange
// proposes and answers, shared by the association layer, the upper layer and the PDU coder.
#pragma once

#include "dicora/dicora.h"

#include <cstdint>

constexpr int kMaxContexts = 128;
constexpr int kMaxTransferSyntaxes = 26;
constexpr int kUidLength = 64;
constexpr uint8_t kRoleNotSent = 0xFF;
constexpr uint16_t kNoWindow = 0xFFFF;
constexpr int kResultNoResponse = 0xDD;

struct DKI_SyntaxEntry {
    char uid[kUidLength + 1];
    TRANSFER_SYNTAX syntax; // 0 when the UID is not a known transfer syntax
};

struct DKI_ServiceEntry;

struct DKI_PresContext {
    int32_t contextId; // odd 1..255; 0: not in use
    char abstractSyntax[kUidLength + 1];
    int32_t proposedCount;
    DKI_SyntaxEntry proposed[kMaxTransferSyntaxes];
    int32_t result;
    DKI_SyntaxEntry accepted;
    unsigned char* extInfo; // buffer of extCapacity bytes, extLength in use
    uint16_t extLength;
    uint32_t extCapacity;
    int32_t extAnswered; // the acceptor's answer was set for this association
    uint8_t scuRole, scpRole;
    char serviceClassUid[68];
    int32_t relatedCount;
    char (*related)[68]; // relatedCount UIDs
    const DKI_ServiceEntry* service; // acceptor: the matched service of the accepting list
};

struct DKI_AssocParams {
    char calledTitle[17];
    char callingTitle[17];
    char applicationContext[kUidLength + 1];
    uint16_t protocolVersion;
    int32_t contextCount;
    DKI_PresContext* contexts; // contextCount entries
    int32_t iterator;          // next context for the acceptable-service walk
    uint32_t maxPdu;
    char implClassUid[kUidLength + 1];
    char implVersion[17];
    char peerImplClassUid[kUidLength + 1];
    char peerImplVersion[17];
    uint16_t maxInvoked, maxPerformed; // kNoWindow: none
    int32_t rejectResult, rejectSource, rejectReason;
    char callingAddress[130]; // host name of the peer as looked up, or "unknown"
    char ipAddress[66];
    char calledHost[66];
    char calledPort[16];
    // user identity
    int32_t identityType;
    int32_t positiveResponse;
    unsigned char* primary;
    uint16_t primaryLength;
    unsigned char* secondary;
    uint16_t secondaryLength;
    unsigned char* response;
    uint16_t responseLength;
    int32_t responseToSend;   // acceptor
    int32_t responseReceived; // requestor
};

namespace dicora {

DKI_AssocParams* DKI_newAssocParams();
// Frees the record with every buffer it holds; null is ignored.
void DKI_freeAssocParams(DKI_AssocParams* params);
// Makes room for count zeroed contexts (old ones freed); false when there is no memory.
bool DKI_allocContexts(DKI_AssocParams* params, int count);
void DKI_freeContextBuffers(DKI_PresContext* context);
// Copies bytes into a fresh buffer; false when there is no memory.
bool DKI_copyBytes(unsigned char** target, uint16_t* targetLength, const unsigned char* bytes, uint32_t length);
bool DKI_setExtInfo(DKI_PresContext* context, const unsigned char* bytes, uint32_t length);

} // namespace dicora
