// Upper-layer PDUs: the associate PDU record, the builders and the parser.
#pragma once

#include "AssocParams.h"

#include <cstdint>

// PDU types
constexpr uint8_t kAssociateRq = 1, kAssociateAc = 2, kAssociateRj = 3, kPData = 4, kReleaseRq = 5,
                  kReleaseRp = 6, kAbort = 7;

// Smallest maximum length (of a P-DATA-TF's variable field) that carries a PDV: its 4 length
// bytes, context ID, control header and one even pair of value bytes.
constexpr uint32_t kSmallestPeerMaximum = 8;

// Largest A-ASSOCIATE-RQ taken in, head included: far beyond any real proposal.
constexpr uint64_t kMaxAssociateRqBytes = 1024 * 1024;

struct DKI_PduContext {
    uint8_t itemType;
    uint8_t contextId;
    uint8_t result;
    char abstractSyntax[kUidLength + 1];
    int32_t syntaxCount;
    char syntaxes[kMaxTransferSyntaxes][kUidLength + 1];
};

struct DKI_PduRole {
    char uid[kUidLength + 1];
    uint8_t scu, scp;
};

struct DKI_PduExtNeg {
    char uid[kUidLength + 1];
    uint32_t length;
    const unsigned char* info; // into the PDU (parsed) or the parameter record (built)
};

constexpr int kMaxRelated = 9;

struct DKI_PduCommonExt {
    char sopClass[kUidLength + 1];
    char serviceClass[kUidLength + 1];
    int32_t relatedCount;
    char related[kMaxRelated][kUidLength + 1];
};

// One A-ASSOCIATE-RQ or -AC with host-order numbers and terminated texts. Built contexts may
// carry related UIDs beyond the parsed limit: `relatedSource` then points at them.
struct DKI_AssociatePdu {
    uint8_t type;
    uint32_t length;
    uint16_t version;
    char called[17];
    char calling[17];
    unsigned char reserved[32];
    char applicationContext[kUidLength + 1];
    int32_t contextCount;
    DKI_PduContext contexts[kMaxContexts];
    uint32_t maxLength;
    char implClassUid[kUidLength + 1];
    uint16_t maxInvoked, maxPerformed;
    int32_t roleCount;
    DKI_PduRole roles[kMaxContexts];
    char implVersion[17];
    int32_t extCount;
    DKI_PduExtNeg ext[kMaxContexts];
    int32_t commonCount;
    DKI_PduCommonExt common[kMaxContexts];
    const DKI_PresContext* commonSource[kMaxContexts]; // building: the context behind each 0x57 item
    int32_t hasIdentity;
    uint8_t identityType, identityPositive;
    const unsigned char* primary;
    uint16_t primaryLength;
    const unsigned char* secondary;
    uint16_t secondaryLength;
    int32_t hasResponse;
    const unsigned char* response;
    uint16_t responseLength;
};

namespace dicora {

inline uint32_t DKI_be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t DKI_be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void DKI_put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
inline void DKI_put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// Small PDUs into a buffer of at least 10 bytes; each returns the total length.
uint32_t DKI_buildAbort(unsigned char* out, uint8_t source, uint8_t reason);
uint32_t DKI_buildReleaseRq(unsigned char* out);
uint32_t DKI_buildReleaseRp(unsigned char* out);
uint32_t DKI_buildAssociateRj(unsigned char* out, uint8_t result, uint8_t source, uint8_t reason);
// The 12 bytes in front of one PDV value.
void DKI_buildPDataHead(unsigned char* out, uint32_t valueLength, uint8_t contextId, bool command, bool last);

// Fills the record from the parameters (type 1 or 2); false on a fault logged here.
bool DKI_buildAssociate(DKI_AssociatePdu* pdu, uint8_t type, const DKI_AssocParams* params);
// Serialises into out (pdu->length + 6 bytes).
void DKI_serialiseAssociate(const DKI_AssociatePdu* pdu, unsigned char* out);

// Parses a received A-ASSOCIATE-RQ or -AC (head included, total bytes given).
int DKI_parseAssociate(const unsigned char* bytes, uint64_t total, DKI_AssociatePdu* pdu);
// Parses and copies into the parameters; the peer's maximum length goes to peerMaxLength.
int DKI_retrieveAssociateInfo(DKI_AssocParams* params, uint8_t type, const unsigned char* bytes, uint64_t total,
                              uint32_t* peerMaxLength);

} // namespace dicora
