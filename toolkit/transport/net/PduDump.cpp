// The PDU trace at level T9: every PDU field by field, the variable part of the association
// PDUs as a hex dump. User-identity credentials never reach the log.
#include "GlobalState.h"
#include "Log.h"
#include "Pdu.h"
#include "Portability.h"
#include "WireCodes.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace dicora {
namespace {

constexpr int kT9Index = 11;

// Two hex digits per byte (or blank and the character), two blanks after every second byte.
std::string hexText(const unsigned char* bytes, size_t count, bool printable) {
    std::string text;
    char piece[4];
    for (size_t i = 0; i < count; ++i) {
        if (printable && std::isprint(bytes[i])) DKT_sprintf(piece, sizeof piece, " %c", bytes[i]);
        else DKT_sprintf(piece, sizeof piece, "%02x", bytes[i]);
        text += piece;
        if (i % 2 == 1) text += "  ";
    }
    if (text.size() >= 128) return std::string();
    return text;
}

void t9(const char* format, const char* a = nullptr) { DKlog(DKLOG_T9, format, a); }

// Overwrites the credential fields of a user-identity sub-item in a copy of the variable part.
void maskIdentity(std::vector<unsigned char>& items) {
    size_t pos = 0;
    while (pos + 4 <= items.size()) {
        uint8_t type = items[pos];
        size_t length = DKI_be16(&items[pos + 2]);
        if (pos + 4 + length > items.size()) return;
        if (type == wire::kUserInformationItem) {
            size_t sub = pos + 4, end = pos + 4 + length;
            while (sub + 4 <= end) {
                size_t n = DKI_be16(&items[sub + 2]);
                if (sub + 4 + n > end) return;
                if (items[sub] == wire::kUserIdentityRqItem && n >= 6) {
                    unsigned char* v = &items[sub + 4];
                    uint8_t identity = v[0];
                    size_t primary = DKI_be16(v + 2);
                    if (4 + primary + 2 > n) return;
                    size_t secondary = DKI_be16(v + 4 + primary);
                    if (6 + primary + secondary > n) return;
                    // a user name may show; a passcode, ticket or assertion does not
                    if (identity != 1 && identity != 2) std::memset(v + 4, '*', primary);
                    std::memset(v + 6 + primary, '*', secondary);
                }
                sub += 4 + n;
            }
        }
        pos += 4 + length;
    }
}

void hexDump(const unsigned char* bytes, size_t count) {
    DKlog(DKLOG_T9, "  PDU data in hex:");
    size_t offset = 0;
    do {
        size_t n = count - offset < 16 ? count - offset : 16;
        char line[200];
        DKT_sprintf(line, sizeof line, " Offset 0x%.04x: %s", static_cast<unsigned>(offset),
                    hexText(bytes + offset, n, true).c_str());
        DKlog_Raw(DKLOG_T9, line);
        offset += 16;
    } while (offset < count);
}

} // namespace

} // namespace dicora

using namespace dicora;

extern "C" int DKlog_PDU(const unsigned char* pdu, const unsigned char* pdvHeader, int received) {
    if (!Cfg || (Cfg->logDestination[kT9Index] & DK_LOG_DEST_OFF)) return 0;
    if (!pdu) return 4;
    static const char* const kNames[8] = {"", "Assoc_RQ", "Assoc_AC", "Assoc_RJ", "PDATA-TF", "Assoc_Rel_RQ",
                                          "Assoc_Rel_RP", "Assoc_ABORT"};
    uint8_t type = pdu[0];
    if (type < 1 || type > 7) {
        DKlog(DKLOG_T9, "PDU type not correctly identified [ %d ].", type);
        return 4;
    }
    DKlog(DKLOG_T9, received ? "PDU Type: 0x%.02x (%s) Received" : "PDU Type: 0x%.02x (%s) Sent", type, kNames[type]);
    DKlog(DKLOG_T9, "  Reserved Byte: 0x%.02x", pdu[1]);
    uint32_t length = DKI_be32(pdu + 2);
    DKlog(DKLOG_T9, "  PDU length: %s (%ld bytes)", hexText(pdu + 2, 4, false).c_str(), static_cast<long>(length));
    switch (type) {
    case kAssociateRq:
    case kAssociateAc: {
        DKlog(DKLOG_T9, "  Protocol Version: 0x%.02x 0x%.02x", pdu[6], pdu[7]);
        t9("  Reserved Bytes (9-10): %s", hexText(pdu + 8, 2, false).c_str());
        for (int which = 0; which < 2; ++which) {
            const unsigned char* title = pdu + (which ? 26 : 10);
            char text[17] = {};
            for (int i = 0; i < 16 && title[i]; ++i) text[i] = static_cast<char>(title[i]);
            DKlog(DKLOG_T9, which ? "  Calling AE Title (27-42): %s %s" : "  Called AE Title  (11-26): %s %s",
                  hexText(title, 16, false).c_str(), text);
        }
        t9("  Reserved Bytes (43-58): %s", hexText(pdu + 42, 16, false).c_str());
        t9("  Reserved Bytes (59-74): %s", hexText(pdu + 58, 16, false).c_str());
        size_t items = length >= 68 ? length - 68 : 0;
        std::vector<unsigned char> copy(pdu + 74, pdu + 74 + items);
        maskIdentity(copy);
        hexDump(copy.data(), copy.size());
        break;
    }
    case kAssociateRj:
        DKlog(DKLOG_T9, "  Reserved Byte: 0x%.02x ", pdu[6]);
        DKlog(DKLOG_T9, "  Result: 0x%.02x ", pdu[7]);
        DKlog(DKLOG_T9, "  Source: 0x%.02x ", pdu[8]);
        DKlog(DKLOG_T9, "  Reason: 0x%.02x ", pdu[9]);
        break;
    case kPData: {
        const unsigned char* pdv = received ? pdvHeader : pdu + 6;
        if (!pdv) {
            DKlog(DKLOG_T9, "  PDV <not received>");
            break;
        }
        DKlog(DKLOG_T9, "  PDV length: %s (%ld bytes)", hexText(pdv, 4, false).c_str(),
              static_cast<long>(DKI_be32(pdv)));
        DKlog(DKLOG_T9, "  Presentation Context ID: %d (0x%.02x)", pdv[4], pdv[4]);
        DKlog(DKLOG_T9, "  Message Control Header:  0x%.02x", pdv[5]);
        break;
    }
    case kReleaseRq:
    case kReleaseRp: t9("  Reserved Bytes (7-10): %s", hexText(pdu + 6, 4, false).c_str()); break;
    case kAbort:
        DKlog(DKLOG_T9, "  Reserved Bytes (7-8): 0x%.02x 0x%.02x", pdu[6], pdu[7]);
        DKlog(DKLOG_T9, "  Source: 0x%.02x", pdu[8]);
        DKlog(DKLOG_T9, "  Reason: 0x%.02x", pdu[9]);
        break;
    default: break;
    }
    return 0;
}
