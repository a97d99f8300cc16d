#include "Pdu.h"

#include "GlobalState.h"
#include "Log.h"
#include "Memory.h"
#include "Portability.h"
#include "UpperLayer.h"
#include "VrSyntax.h"
#include "WireCodes.h"

#include <cstring>
#include <initializer_list>

namespace dicora {
namespace {

// Copies at most `limit` characters of a wire text (cut at a NUL byte) into a terminated slot.
void takeText(char* slot, size_t limit, const unsigned char* bytes, size_t length) {
    size_t n = length < limit ? length : limit;
    size_t used = 0;
    while (used < n && bytes[used] != 0) ++used;
    std::memcpy(slot, bytes, used);
    slot[used] = '\0';
}

void takeUid(char* slot, const unsigned char* bytes, size_t length) {
    takeText(slot, kUidLength, bytes, length);
    // a UID padded to even length carries a trailing blank or NUL
    size_t n = std::strlen(slot);
    while (n > 0 && slot[n - 1] == ' ') slot[--n] = '\0';
}

void takeTitle(char* slot, const unsigned char* bytes) {
    takeText(slot, 16, bytes, 16);
    size_t n = std::strlen(slot);
    while (n > 0 && slot[n - 1] == ' ') slot[--n] = '\0';
}

// Wire length of a UID item's text; odd lengths are padded when the setting asks for it.
uint16_t uidWireLength(const char* uid, bool evenRule) {
    size_t n = std::strlen(uid);
    if (evenRule && Cfg->INSURE_EVEN_UID_LENGTH && (n & 1)) ++n;
    return static_cast<uint16_t>(n);
}

class Writer {
public:
    explicit Writer(unsigned char* out) : p_(out) {}
    void byte(uint8_t v) { *p_++ = v; }
    void u16(uint16_t v) {
        DKI_put16(p_, v);
        p_ += 2;
    }
    void u32(uint32_t v) {
        DKI_put32(p_, v);
        p_ += 4;
    }
    void bytes(const void* data, size_t n) {
        if (n) std::memcpy(p_, data, n);
        p_ += n;
    }
    void zeros(size_t n) {
        std::memset(p_, 0, n);
        p_ += n;
    }
    // text padded with NUL to the wire length
    void text(const char* s, uint16_t wireLength) {
        size_t n = std::strlen(s);
        if (n > wireLength) n = wireLength;
        bytes(s, n);
        zeros(wireLength - n);
    }
    void itemHead(uint8_t type, uint16_t length) {
        byte(type);
        byte(0);
        u16(length);
    }

private:
    unsigned char* p_;
};

// Bounded reader over one item or sub-item body.
struct Span {
    const unsigned char* p;
    uint64_t n;
};

int parse_pres_context(DKI_AssociatePdu* pdu, uint8_t itemType, Span body, bool& overflowLogged) {
    const char* fn = "parse_pres_context";
    if (body.n < 4) return UL_DEFORMED_PDU;
    DKI_PduContext* slot;
    if (pdu->contextCount < kMaxContexts) {
        slot = &pdu->contexts[pdu->contextCount++];
    } else {
        if (!overflowLogged) DKlog_Function(fn, DKLOG_WARNING, "Too many pres_context items");
        overflowLogged = true;
        slot = &pdu->contexts[kMaxContexts - 1];
        std::memset(slot, 0, sizeof *slot);
    }
    slot->itemType = itemType;
    slot->contextId = body.p[0];
    slot->result = body.p[2];
    uint64_t pos = 4;
    while (pos < body.n) {
        if (body.n - pos < 4) return UL_DEFORMED_PDU;
        uint8_t type = body.p[pos];
        uint16_t length = DKI_be16(body.p + pos + 2);
        if (pos + 4 + length > body.n) return UL_DEFORMED_PDU;
        const unsigned char* value = body.p + pos + 4;
        if (type == wire::kAbstractSyntaxItem) {
            takeUid(slot->abstractSyntax, value, length);
        } else if (type == wire::kTransferSyntaxItem) {
            int index = slot->syntaxCount;
            if (index >= kMaxTransferSyntaxes) {
                DKlog_Function(fn, DKLOG_ERROR, "Too many transfer syntax subitems");
                index = kMaxTransferSyntaxes - 1;
            } else {
                ++slot->syntaxCount;
            }
            takeUid(slot->syntaxes[index], value, length);
        } else {
            // PS3.8 9.3.1: items of unrecognised types are ignored and skipped
            DKlog_Function(fn, DKLOG_WARNING, "Ignoring unknown presentation context sub-item (%02x), Length (%u)", type,
                           static_cast<unsigned>(length));
        }
        pos += 4 + uint64_t{length};
    }
    return UL_NORMAL_COMPLETION;
}

int parse_user_info(DKI_AssociatePdu* pdu, Span body) {
    const char* fn = "parse_user_info";
    bool roleLogged = false, extLogged = false, commonLogged = false;
    uint64_t pos = 0;
    auto deformed = [&]() {
        DKlog_Function(fn, DKLOG_ERROR, "Parsing error encountered");
        return UL_DEFORMED_PDU;
    };
    while (pos < body.n) {
        if (body.n - pos < 4) return deformed();
        uint8_t type = body.p[pos];
        uint16_t length = DKI_be16(body.p + pos + 2);
        if (pos + 4 + length > body.n) return deformed();
        const unsigned char* v = body.p + pos + 4;
        switch (type) {
        case wire::kMaximumLengthItem:
            if (length < 4) return deformed();
            pdu->maxLength = DKI_be32(v);
            break;
        case wire::kImplementationClassItem: takeUid(pdu->implClassUid, v, length); break;
        case wire::kAsyncWindowItem:
            if (length < 4) return deformed();
            pdu->maxInvoked = DKI_be16(v);
            pdu->maxPerformed = DKI_be16(v + 2);
            break;
        case wire::kRoleSelectionItem: {
            if (length < 2) return deformed();
            uint16_t uidLength = DKI_be16(v);
            if (uint32_t{uidLength} + 4 > length) return deformed();
            int index = pdu->roleCount;
            if (index >= kMaxContexts) {
                if (!roleLogged) DKlog_Function(fn, DKLOG_ERROR, "Too many sop roles items");
                roleLogged = true;
                index = kMaxContexts - 1;
            } else {
                ++pdu->roleCount;
            }
            DKI_PduRole& role = pdu->roles[index];
            takeUid(role.uid, v + 2, uidLength);
            role.scu = v[2 + uidLength];
            role.scp = v[3 + uidLength];
            break;
        }
        case wire::kImplementationVersionItem: takeText(pdu->implVersion, 16, v, length); break;
        case wire::kExtendedNegotiationItem: {
            if (length < 2) return deformed();
            uint16_t uidLength = DKI_be16(v);
            if (uint32_t{uidLength} + 2 > length) return deformed();
            int index = pdu->extCount;
            if (index >= kMaxContexts) {
                if (!extLogged) DKlog_Function(fn, DKLOG_ERROR, "Too many extended sop items");
                extLogged = true;
                index = kMaxContexts - 1;
            } else {
                ++pdu->extCount;
            }
            DKI_PduExtNeg& ext = pdu->ext[index];
            takeUid(ext.uid, v + 2, uidLength);
            ext.length = length - uidLength - 2u;
            ext.info = v + 2 + uidLength;
            break;
        }
        case wire::kCommonExtendedNegotiationItem: {
            int index = pdu->commonCount;
            if (index >= kMaxContexts) {
                if (!commonLogged)
                    DKlog_Function(fn, DKLOG_ERROR, "Too many sop class common extended negotiation items");
                commonLogged = true;
                index = kMaxContexts - 1;
            } else {
                ++pdu->commonCount;
            }
            DKI_PduCommonExt& common = pdu->common[index];
            std::memset(&common, 0, sizeof common);
            uint32_t at = 0;
            auto field = [&](char* slot) {
                if (at + 2 > length) return false;
                uint16_t n = DKI_be16(v + at);
                if (at + 2 + n > length) return false;
                takeUid(slot, v + at + 2, n);
                at += 2u + n;
                return true;
            };
            if (!field(common.sopClass) || !field(common.serviceClass) || at + 2 > length) return deformed();
            uint16_t relatedLength = DKI_be16(v + at);
            at += 2;
            if (at + relatedLength > length) return deformed();
            uint32_t end = at + relatedLength;
            while (at < end) {
                char scratch[kUidLength + 1];
                if (at + 2 > end || at + 2u + DKI_be16(v + at) > end) return deformed();
                if (common.relatedCount < kMaxRelated) {
                    field(common.related[common.relatedCount++]);
                } else {
                    DKlog_Function(fn, DKLOG_WARNING,
                                   "Too many related SOP classes contained in association request. Ignoring.");
                    field(scratch);
                }
            }
            break;
        }
        case wire::kUserIdentityRqItem: {
            if (length < 4) return deformed();
            uint16_t primary = DKI_be16(v + 2);
            if (4u + primary + 2 > length) return deformed();
            uint16_t secondary = DKI_be16(v + 4 + primary);
            if (6u + primary + secondary > length) return deformed();
            pdu->hasIdentity = 1;
            pdu->identityType = v[0];
            pdu->identityPositive = v[1];
            pdu->primary = v + 4;
            pdu->primaryLength = primary;
            pdu->secondary = v + 6 + primary;
            pdu->secondaryLength = secondary;
            break;
        }
        case wire::kUserIdentityAcItem: {
            if (length < 2) return deformed();
            uint16_t n = DKI_be16(v);
            if (2u + n > length) return deformed();
            pdu->hasResponse = 1;
            pdu->response = v + 2;
            pdu->responseLength = n;
            break;
        }
        default:
            DKlog_Function(fn, DKLOG_WARNING, "Ignoring unknown User Data PDU type (%02x), Length (%lu)", type,
                           static_cast<unsigned long>(length));
            break;
        }
        pos += 4 + uint64_t{length};
    }
    return UL_NORMAL_COMPLETION;
}

} // namespace

uint32_t DKI_buildAbort(unsigned char* out, uint8_t source, uint8_t reason) {
    const unsigned char pdu[10] = {kAbort, 0, 0, 0, 0, 4, 0, 0, source, reason};
    std::memcpy(out, pdu, sizeof pdu);
    return sizeof pdu;
}

uint32_t DKI_buildReleaseRq(unsigned char* out) {
    const unsigned char pdu[10] = {kReleaseRq, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    std::memcpy(out, pdu, sizeof pdu);
    return sizeof pdu;
}

uint32_t DKI_buildReleaseRp(unsigned char* out) {
    const unsigned char pdu[10] = {kReleaseRp, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    std::memcpy(out, pdu, sizeof pdu);
    return sizeof pdu;
}

uint32_t DKI_buildAssociateRj(unsigned char* out, uint8_t result, uint8_t source, uint8_t reason) {
    const unsigned char pdu[10] = {kAssociateRj, 0, 0, 0, 0, 4, 0, result, source, reason};
    std::memcpy(out, pdu, sizeof pdu);
    return sizeof pdu;
}

void DKI_buildPDataHead(unsigned char* out, uint32_t valueLength, uint8_t contextId, bool command, bool last) {
    out[0] = kPData;
    out[1] = 0;
    DKI_put32(out + 2, valueLength + 6);
    DKI_put32(out + 6, valueLength + 2);
    out[10] = contextId;
    out[11] = static_cast<unsigned char>((command ? 1 : 0) | (last ? 2 : 0));
}

bool DKI_buildAssociate(DKI_AssociatePdu* pdu, uint8_t type, const DKI_AssocParams* params) {
    std::memset(pdu, 0, sizeof *pdu);
    const bool request = type == kAssociateRq;
    pdu->type = type;
    pdu->version = 1;
    DKT_strncpy(pdu->called, params->calledTitle, sizeof pdu->called);
    DKT_strncpy(pdu->calling, params->callingTitle, sizeof pdu->calling);
    uint64_t length = 68;

    DKT_strncpy(pdu->applicationContext, params->applicationContext, sizeof pdu->applicationContext);
    length += 4 + uidWireLength(pdu->applicationContext, true);

    for (int i = 0; i < params->contextCount && pdu->contextCount < kMaxContexts; ++i) {
        const DKI_PresContext& c = params->contexts[i];
        if (c.contextId == 0) continue;
        DKI_PduContext& slot = pdu->contexts[pdu->contextCount++];
        slot.itemType = request ? wire::kProposedContextItem : wire::kAcceptedContextItem;
        slot.contextId = static_cast<uint8_t>(c.contextId);
        length += 8;
        if (request) {
            slot.result = 0;
            DKT_strncpy(slot.abstractSyntax, c.abstractSyntax, sizeof slot.abstractSyntax);
            length += 4 + uidWireLength(slot.abstractSyntax, true);
            for (int t = 0; t < c.proposedCount && t < kMaxTransferSyntaxes; ++t) {
                if (!c.proposed[t].uid[0]) continue;
                DKT_strncpy(slot.syntaxes[slot.syntaxCount], c.proposed[t].uid, kUidLength + 1);
                length += 4 + uidWireLength(slot.syntaxes[slot.syntaxCount], true);
                ++slot.syntaxCount;
            }
        } else {
            slot.result = static_cast<uint8_t>(c.result);
            DKT_strncpy(slot.syntaxes[0], c.accepted.uid, kUidLength + 1);
            slot.syntaxCount = 1;
            length += 4 + uidWireLength(slot.syntaxes[0], true);
        }
    }

    uint64_t userInfo = 8; // maximum length
    pdu->maxLength = params->maxPdu;
    DKT_strncpy(pdu->implClassUid, params->implClassUid, sizeof pdu->implClassUid);
    if (pdu->implClassUid[0]) userInfo += 4 + uidWireLength(pdu->implClassUid, true);
    pdu->maxInvoked = params->maxInvoked;
    pdu->maxPerformed = params->maxPerformed;
    if (pdu->maxInvoked != kNoWindow) userInfo += 8;
    for (int i = 0; i < params->contextCount; ++i) {
        const DKI_PresContext& c = params->contexts[i];
        if (c.contextId == 0 || !c.abstractSyntax[0] || c.scuRole == kRoleNotSent) continue;
        if (!request && c.result != 0) continue;
        bool seen = false;
        for (int r = 0; r < pdu->roleCount; ++r)
            if (std::strcmp(pdu->roles[r].uid, c.abstractSyntax) == 0) seen = true;
        if (seen || pdu->roleCount >= kMaxContexts) continue;
        DKI_PduRole& role = pdu->roles[pdu->roleCount++];
        DKT_strncpy(role.uid, c.abstractSyntax, sizeof role.uid);
        role.scu = c.scuRole;
        role.scp = c.scpRole;
        userInfo += 8 + std::strlen(role.uid);
    }
    DKT_strncpy(pdu->implVersion, params->implVersion, sizeof pdu->implVersion);
    if (pdu->implVersion[0]) userInfo += 4 + std::strlen(pdu->implVersion);
    for (int i = 0; i < params->contextCount; ++i) {
        const DKI_PresContext& c = params->contexts[i];
        if (c.contextId == 0 || !c.extInfo || c.extLength == 0 || pdu->extCount >= kMaxContexts) continue;
        DKI_PduExtNeg& ext = pdu->ext[pdu->extCount++];
        DKT_strncpy(ext.uid, c.abstractSyntax, sizeof ext.uid);
        ext.length = c.extLength;
        ext.info = c.extInfo;
        userInfo += 6 + uidWireLength(ext.uid, true) + ext.length;
    }
    if (request) {
        for (int i = 0; i < params->contextCount; ++i) {
            const DKI_PresContext& c = params->contexts[i];
            if (c.contextId == 0) continue;
            if (!c.serviceClassUid[0]) {
                if (c.relatedCount > 0)
                    DKlog(DKLOG_WARNING,
                          "Related SOP Classes included in service list without Service Class UID, ignoring.");
                continue;
            }
            if (pdu->commonCount >= kMaxContexts) continue;
            int index = pdu->commonCount++;
            DKI_PduCommonExt& common = pdu->common[index];
            pdu->commonSource[index] = &c;
            DKT_strncpy(common.sopClass, c.abstractSyntax, sizeof common.sopClass);
            DKT_strncpy(common.serviceClass, c.serviceClassUid, sizeof common.serviceClass);
            uint64_t related = 0;
            for (int r = 0; r < c.relatedCount; ++r) related += 2 + std::strlen(c.related[r]);
            userInfo += 4 + 2 + std::strlen(common.sopClass) + 2 + std::strlen(common.serviceClass) + 2 + related;
        }
        if (params->identityType != 0) {
            pdu->hasIdentity = 1;
            pdu->identityType = static_cast<uint8_t>(params->identityType);
            pdu->identityPositive = static_cast<uint8_t>(params->positiveResponse ? 1 : 0);
            pdu->primary = params->primary;
            pdu->primaryLength = params->primaryLength;
            pdu->secondary = params->secondary;
            pdu->secondaryLength = params->secondaryLength;
            userInfo += 4 + 6 + uint64_t{pdu->primaryLength} + pdu->secondaryLength;
        }
    } else if (params->responseToSend) {
        pdu->hasResponse = 1;
        pdu->response = params->response;
        pdu->responseLength = params->responseLength;
        userInfo += 6 + uint64_t{pdu->responseLength};
    }
    if (userInfo > 0xFFFF) {
        DKlog(DKLOG_ERROR, "User information item too long: %lu bytes", static_cast<unsigned long>(userInfo));
        return false;
    }
    length += 4 + userInfo;
    pdu->length = static_cast<uint32_t>(length);
    return true;
}

void DKI_serialiseAssociate(const DKI_AssociatePdu* pdu, unsigned char* out) {
    Writer w(out);
    w.byte(pdu->type);
    w.byte(0);
    w.u32(pdu->length);
    w.u16(pdu->version);
    w.zeros(2);
    char title[16];
    for (const char* text : {pdu->called, pdu->calling}) {
        std::memset(title, ' ', sizeof title);
        std::memcpy(title, text, std::strlen(text));
        w.bytes(title, sizeof title);
    }
    w.zeros(32);
    uint16_t n = uidWireLength(pdu->applicationContext, true);
    w.itemHead(wire::kApplicationContextItem, n);
    w.text(pdu->applicationContext, n);
    for (int i = 0; i < pdu->contextCount; ++i) {
        const DKI_PduContext& c = pdu->contexts[i];
        uint32_t body = 4;
        if (c.itemType == wire::kProposedContextItem) body += 4 + uidWireLength(c.abstractSyntax, true);
        for (int t = 0; t < c.syntaxCount; ++t) body += 4 + uidWireLength(c.syntaxes[t], true);
        w.itemHead(c.itemType, static_cast<uint16_t>(body));
        w.byte(c.contextId);
        w.byte(0);
        w.byte(c.result);
        w.byte(0);
        if (c.itemType == wire::kProposedContextItem) {
            n = uidWireLength(c.abstractSyntax, true);
            w.itemHead(wire::kAbstractSyntaxItem, n);
            w.text(c.abstractSyntax, n);
        }
        for (int t = 0; t < c.syntaxCount; ++t) {
            n = uidWireLength(c.syntaxes[t], true);
            w.itemHead(wire::kTransferSyntaxItem, n);
            w.text(c.syntaxes[t], n);
        }
    }
    // user information: its length is what is left of the PDU
    uint32_t used = 68 + 4 + uidWireLength(pdu->applicationContext, true);
    for (int i = 0; i < pdu->contextCount; ++i) {
        const DKI_PduContext& c = pdu->contexts[i];
        used += 8;
        if (c.itemType == wire::kProposedContextItem) used += 4 + uidWireLength(c.abstractSyntax, true);
        for (int t = 0; t < c.syntaxCount; ++t) used += 4 + uidWireLength(c.syntaxes[t], true);
    }
    w.itemHead(wire::kUserInformationItem, static_cast<uint16_t>(pdu->length - used - 4));
    w.itemHead(wire::kMaximumLengthItem, 4);
    w.u32(pdu->maxLength);
    if (pdu->implClassUid[0]) {
        n = uidWireLength(pdu->implClassUid, true);
        w.itemHead(wire::kImplementationClassItem, n);
        w.text(pdu->implClassUid, n);
    }
    if (pdu->maxInvoked != kNoWindow) {
        w.itemHead(wire::kAsyncWindowItem, 4);
        w.u16(pdu->maxInvoked);
        w.u16(pdu->maxPerformed);
    }
    for (int i = 0; i < pdu->roleCount; ++i) {
        const DKI_PduRole& r = pdu->roles[i];
        uint16_t u = static_cast<uint16_t>(std::strlen(r.uid));
        w.itemHead(wire::kRoleSelectionItem, static_cast<uint16_t>(u + 4));
        w.u16(u);
        w.bytes(r.uid, u);
        w.byte(r.scu);
        w.byte(r.scp);
    }
    if (pdu->implVersion[0]) {
        n = static_cast<uint16_t>(std::strlen(pdu->implVersion));
        w.itemHead(wire::kImplementationVersionItem, n);
        w.bytes(pdu->implVersion, n);
    }
    for (int i = 0; i < pdu->extCount; ++i) {
        const DKI_PduExtNeg& e = pdu->ext[i];
        n = uidWireLength(e.uid, true);
        w.itemHead(wire::kExtendedNegotiationItem, static_cast<uint16_t>(2 + n + e.length));
        w.u16(n);
        w.text(e.uid, n);
        w.bytes(e.info, e.length);
    }
    for (int i = 0; i < pdu->commonCount; ++i) {
        const DKI_PduCommonExt& c = pdu->common[i];
        const DKI_PresContext* source = pdu->commonSource[i];
        uint16_t sop = static_cast<uint16_t>(std::strlen(c.sopClass));
        uint16_t service = static_cast<uint16_t>(std::strlen(c.serviceClass));
        uint16_t related = 0;
        for (int r = 0; source && r < source->relatedCount; ++r)
            related = static_cast<uint16_t>(related + 2 + std::strlen(source->related[r]));
        w.itemHead(wire::kCommonExtendedNegotiationItem,
                   static_cast<uint16_t>(2 + sop + 2 + service + 2 + related)); // version byte 0
        w.u16(sop);
        w.bytes(c.sopClass, sop);
        w.u16(service);
        w.bytes(c.serviceClass, service);
        w.u16(related);
        for (int r = 0; source && r < source->relatedCount; ++r) {
            uint16_t u = static_cast<uint16_t>(std::strlen(source->related[r]));
            w.u16(u);
            w.bytes(source->related[r], u);
        }
    }
    if (pdu->hasIdentity) {
        w.itemHead(wire::kUserIdentityRqItem, static_cast<uint16_t>(pdu->primaryLength + pdu->secondaryLength + 6));
        w.byte(pdu->identityType);
        w.byte(pdu->identityPositive);
        w.u16(pdu->primaryLength);
        w.bytes(pdu->primary, pdu->primaryLength);
        w.u16(pdu->secondaryLength);
        w.bytes(pdu->secondary, pdu->secondaryLength);
    }
    if (pdu->hasResponse) {
        w.itemHead(wire::kUserIdentityAcItem, static_cast<uint16_t>(pdu->responseLength + 2));
        w.u16(pdu->responseLength);
        w.bytes(pdu->response, pdu->responseLength);
    }
}

int DKI_parseAssociate(const unsigned char* bytes, uint64_t total, DKI_AssociatePdu* pdu) {
    const char* fn = "DKI_parseAssociate";
    std::memset(pdu, 0, sizeof *pdu);
    pdu->maxInvoked = pdu->maxPerformed = kNoWindow;
    if (total < 74) return UL_DEFORMED_PDU;
    pdu->type = bytes[0];
    pdu->length = DKI_be32(bytes + 2);
    if (uint64_t{pdu->length} + 6 != total) return UL_DEFORMED_PDU;
    pdu->version = DKI_be16(bytes + 6);
    takeTitle(pdu->called, bytes + 10);
    takeTitle(pdu->calling, bytes + 26);
    std::memcpy(pdu->reserved, bytes + 42, 32);
    bool overflowLogged = false;
    bool seen[256] = {};
    uint64_t pos = 74;
    while (pos < total) {
        if (total - pos < 4) return UL_DEFORMED_PDU;
        uint8_t type = bytes[pos];
        uint16_t length = DKI_be16(bytes + pos + 2);
        if (pos + 4 + length > total) return UL_DEFORMED_PDU;
        Span body{bytes + pos + 4, length};
        int rc = UL_NORMAL_COMPLETION;
        if (type == wire::kApplicationContextItem) {
            takeUid(pdu->applicationContext, body.p, length);
        } else if (type == wire::kProposedContextItem || type == wire::kAcceptedContextItem) {
            // each presentation context has its own ID: a repeated one is a deformed PDU
            if (length >= 1) {
                if (seen[body.p[0]]) {
                    DKlog_Function(fn, DKLOG_ERROR, "Presentation context ID %u repeated", static_cast<unsigned>(body.p[0]));
                    return UL_DEFORMED_PDU;
                }
                seen[body.p[0]] = true;
            }
            rc = parse_pres_context(pdu, type, body, overflowLogged);
            if (rc != UL_NORMAL_COMPLETION) {
                DKlog_Function(fn, DKLOG_ERROR, "Error on parse_pres_context call");
                return rc;
            }
        } else if (type == wire::kUserInformationItem) {
            rc = parse_user_info(pdu, body);
            if (rc != UL_NORMAL_COMPLETION) {
                DKlog_Function(fn, DKLOG_ERROR, "Error on parse_user_info call");
                return rc;
            }
        } else {
            // PS3.8 9.3.1: items of unrecognised types are ignored and skipped
            DKlog_Function(fn, DKLOG_WARNING, "Ignoring unknown item type (%02x), Length (%u)", type,
                           static_cast<unsigned>(length));
        }
        pos += 4 + uint64_t{length};
    }
    return UL_NORMAL_COMPLETION;
}

int DKI_retrieveAssociateInfo(DKI_AssocParams* params, uint8_t type, const unsigned char* bytes, uint64_t total,
                              uint32_t* peerMaxLength) {
    const char* fn = "Retrieve_Associate_Info";
    auto* pdu = DKI_newPooled<DKI_AssociatePdu>(S.AssocReqObjBlock);
    if (!pdu) {
        DKlog_Function(fn, DKLOG_ERROR, "Could not malloc assocRQ_PDU buffer");
        return UL_NO_MEMORY;
    }
    struct Release {
        DKI_AssociatePdu* p;
        ~Release() { DKI_releasePooled(S.AssocReqObjBlock, p); }
    } release{pdu};
    int rc = DKI_parseAssociate(bytes, total, pdu);
    if (rc != UL_NORMAL_COMPLETION) {
        DKlog_Function(fn, DKLOG_ERROR, "Error on DKI_parseAssociate call");
        return rc;
    }
    params->protocolVersion = pdu->version;
    DKT_strncpy(params->calledTitle, pdu->called, sizeof params->calledTitle);
    DKT_strncpy(params->callingTitle, pdu->calling, sizeof params->callingTitle);
    DKT_strncpy(params->applicationContext, pdu->applicationContext, sizeof params->applicationContext);
    params->maxPdu = pdu->maxLength;
    DKT_strncpy(params->peerImplClassUid, pdu->implClassUid, sizeof params->peerImplClassUid);
    DKT_strncpy(params->peerImplVersion, pdu->implVersion, sizeof params->peerImplVersion);
    params->maxInvoked = pdu->maxInvoked;
    params->maxPerformed = pdu->maxPerformed;
    *peerMaxLength = pdu->maxLength;

    if (type == kAssociateRq) {
        if (!DKI_allocContexts(params, pdu->contextCount)) return UL_NO_MEMORY;
        for (int i = 0; i < pdu->contextCount; ++i) {
            const DKI_PduContext& in = pdu->contexts[i];
            DKI_PresContext& c = params->contexts[i];
            c.scuRole = c.scpRole = kRoleNotSent;
            if (in.contextId == 0) {
                DKlog_Function(fn, DKLOG_T3, "Unexpected Pres Context ID of 0 received");
                return UL_DEFORMED_PDU;
            }
            c.contextId = in.contextId;
            DKT_strncpy(c.abstractSyntax, in.abstractSyntax, sizeof c.abstractSyntax);
            c.proposedCount = in.syntaxCount;
            for (int t = 0; t < in.syntaxCount; ++t) {
                DKT_strncpy(c.proposed[t].uid, in.syntaxes[t], sizeof c.proposed[t].uid);
                TRANSFER_SYNTAX syntax{};
                if (DKI_GetSyntaxEnumFromUID(in.syntaxes[t], &syntax) == DK_NORMAL_COMPLETION)
                    c.proposed[t].syntax = syntax;
            }
        }
        for (int k = 0; k < pdu->commonCount; ++k) {
            const DKI_PduCommonExt& common = pdu->common[k];
            for (int i = 0; i < params->contextCount; ++i) {
                DKI_PresContext& c = params->contexts[i];
                if (std::strcmp(c.abstractSyntax, common.sopClass) != 0) continue;
                DKT_strncpy(c.serviceClassUid, common.serviceClass, sizeof c.serviceClassUid);
                if (c.related) DKI_releaseBuffer(c.related);
                c.related = nullptr;
                c.relatedCount = 0;
                if (common.relatedCount > 0) {
                    c.related = static_cast<char (*)[68]>(
                        DKI_newBuffer(static_cast<uint32_t>(68 * common.relatedCount)));
                    if (!c.related) return UL_NO_MEMORY;
                    for (int r = 0; r < common.relatedCount; ++r)
                        DKT_strncpy(c.related[r], common.related[r], 68);
                    c.relatedCount = common.relatedCount;
                }
            }
        }
        params->identityType = pdu->hasIdentity ? pdu->identityType : 0;
        params->positiveResponse = pdu->hasIdentity ? pdu->identityPositive : 0;
        if (pdu->hasIdentity) {
            if (!DKI_copyBytes(&params->primary, &params->primaryLength, pdu->primary, pdu->primaryLength))
                DKlog_Function(fn, DKLOG_WARNING, "No memory for User Identity info");
            if (!DKI_copyBytes(&params->secondary, &params->secondaryLength, pdu->secondary, pdu->secondaryLength))
                DKlog_Function(fn, DKLOG_WARNING, "No memory for User Identity info");
        }
    } else {
        for (int i = 0; i < pdu->contextCount; ++i) {
            const DKI_PduContext& in = pdu->contexts[i];
            DKI_PresContext* found = nullptr;
            for (int k = 0; k < params->contextCount; ++k)
                if (params->contexts[k].contextId == in.contextId) found = &params->contexts[k];
            if (!found) {
                DKlog_Function(fn, DKLOG_ERROR, "Unexpected Pres Context ID (%c) received", in.contextId);
                continue;
            }
            found->result = in.result;
            DKT_strncpy(found->accepted.uid, in.syntaxCount > 0 ? in.syntaxes[0] : "", sizeof found->accepted.uid);
            TRANSFER_SYNTAX syntax{};
            found->accepted.syntax = DKI_GetSyntaxEnumFromUID(found->accepted.uid, &syntax) == DK_NORMAL_COMPLETION
                                         ? syntax
                                         : TRANSFER_SYNTAX{};
        }
        params->responseReceived = pdu->hasResponse ? 1 : 0;
        if (pdu->hasResponse &&
            !DKI_copyBytes(&params->response, &params->responseLength, pdu->response, pdu->responseLength))
            DKlog_Function(fn, DKLOG_WARNING, "No memory for User Identity info server response");
    }

    for (int k = 0; k < pdu->roleCount; ++k) {
        const DKI_PduRole& role = pdu->roles[k];
        DKI_PresContext* found = nullptr;
        for (int i = 0; i < params->contextCount && !found; ++i)
            if (std::strcmp(params->contexts[i].abstractSyntax, role.uid) == 0) found = &params->contexts[i];
        if (!found) {
            DKlog_Function(fn, DKLOG_ERROR, "Too many abstract syntaxes received");
            continue;
        }
        found->scuRole = role.scu;
        found->scpRole = role.scp;
    }
    for (int i = 0; i < params->contextCount; ++i) DKI_setExtInfo(&params->contexts[i], nullptr, 0);
    for (int k = 0; k < pdu->extCount; ++k) {
        const DKI_PduExtNeg& ext = pdu->ext[k];
        DKI_PresContext* found = nullptr;
        for (int i = 0; i < params->contextCount && !found; ++i)
            if (std::strcmp(params->contexts[i].abstractSyntax, ext.uid) == 0) found = &params->contexts[i];
        if (!found) {
            DKlog_Function(fn, DKLOG_ERROR, "Too many abstract syntaxes received");
            continue;
        }
        if (found->extInfo) {
            uint32_t keep = found->extCapacity;
            uint32_t n = ext.length;
            if (n > keep) {
                DKlog_Function(fn, DKLOG_WARNING, "Truncating %u bytes SOP EXT INFO data to %u", n, keep);
                n = keep;
            }
            std::memcpy(found->extInfo, ext.info, n);
            found->extLength = static_cast<uint16_t>(n);
            continue;
        }
        if (!DKI_setExtInfo(found, ext.info, ext.length))
            DKlog_Function(fn, DKLOG_WARNING, "No memory for SOP extended info");
    }
    return UL_NORMAL_COMPLETION;
}

} // namespace dicora
