// Byte-order conversion of fixed-width values and of OW, OL and OF data.
#include "Config.h"
#include "Library.h"
#include "Log.h"
#include "Values.h"
#include "VrSyntax.h"

#include <cstring>

namespace dicora {
namespace {

int unitOf(int vr) {
    switch (vr) {
    case DK_VR_SS:
    case DK_VR_US:
    case DK_VR_OW: return 2;
    case DK_VR_AT:
    case DK_VR_SL:
    case DK_VR_UL:
    case DK_VR_FL:
    case DK_VR_OL:
    case DK_VR_OF: return 4;
    case DK_VR_FD: return 8;
    default: return 0;
    }
}

void reverse(unsigned char* p, int n) {
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

} // namespace

int DKI_NativeOrder(int vr) {
    (void)vr; // no binding forces big-endian storage on this platform
    return DK_LITTLE_ENDIAN;
}

DK_STATUS DKI_SwapValueBytes(uint32_t length, int vr, void* bytes, int byteOrder) {
    int unit = unitOf(vr);
    if (!unit) {
        DKlog(DKLOG_ERROR, "Internal error:  byte swap requested for non-fixed width attribute");
        return DK_SYSTEM_ERROR;
    }
    if (byteOrder == DKI_NativeOrder(vr)) return DK_NORMAL_COMPLETION;
    if (length % static_cast<uint32_t>(unit)) return DK_INVALID_VR_LENGTH;
    auto* p = static_cast<unsigned char*>(bytes);
    for (uint32_t i = 0; i < length; i += static_cast<uint32_t>(unit)) reverse(p + i, unit);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_CopySwapValueBytes(int vr, const void* source, void* destination, uint32_t length, int byteOrder) {
    int unit = unitOf(vr);
    if (!unit) {
        DKlog(DKLOG_ERROR, "Internal error:  byte swap requested for non-fixed width attribute");
        return DK_SYSTEM_ERROR;
    }
    auto* from = static_cast<const unsigned char*>(source);
    auto* to = static_cast<unsigned char*>(destination);
    if (length % static_cast<uint32_t>(unit)) return DK_INVALID_VR_LENGTH;
    if (vr == DK_VR_AT) {
        for (uint32_t i = 0; i < length; i += 4) {
            uint16_t group, element;
            if (byteOrder == DK_BIG_ENDIAN) {
                group = static_cast<uint16_t>((from[i] << 8) | from[i + 1]);
                element = static_cast<uint16_t>((from[i + 2] << 8) | from[i + 3]);
            } else {
                group = static_cast<uint16_t>(from[i] | (from[i + 1] << 8));
                element = static_cast<uint16_t>(from[i + 2] | (from[i + 3] << 8));
            }
            uint32_t tag = (uint32_t{group} << 16) | element;
            std::memcpy(to + i, &tag, 4);
        }
        return DK_NORMAL_COMPLETION;
    }
    if (from != to) std::memcpy(to, from, length);
    if (byteOrder == DKI_NativeOrder(vr)) return DK_NORMAL_COMPLETION;
    for (uint32_t i = 0; i < length; i += static_cast<uint32_t>(unit)) reverse(to + i, unit);
    return DK_NORMAL_COMPLETION;
}

} // namespace dicora

using namespace dicora;

extern "C" DK_STATUS DK_Byte_Swap_OBOW(int msgID, uint32_t tag) {
    return DKI_StartedBoundary("DK_Byte_Swap_OBOW", [&]() -> DK_STATUS {
        DKI_MsgObj* msg;
        DKI_TagObj* node;
        DK_STATUS status = DKI_GetMsgTagPtrs(msgID, tag, &msg, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
        if (node->vr == DK_VR_OB) return DK_NORMAL_COMPLETION;
        if (node->vr != DK_VR_OW && node->vr != DK_VR_OL && node->vr != DK_VR_OF) return DK_INCOMPATIBLE_VR;
        if (node->state == 'C') return DK_CALLBACK_REGISTERED;
        if (node->state == 'F') return DK_TEMP_FILE_ERROR;
        if (node->valueLength == 0) return node->valueCount <= 0 ? DK_EMPTY_VALUE : DK_NULL_VALUE;
        int unit = node->vr == DK_VR_OW ? 2 : 4;
        // a unit may straddle pieces: keep pointers to its bytes and reverse them where they are
        unsigned char* held[4];
        int count = 0;
        for (DKI_ValueObj* p = node->values; p; p = p->next) {
            for (uint32_t i = 0; i < p->length; ++i) {
                held[count++] = p->value + i;
                if (count == unit) {
                    for (int a = 0, b = unit - 1; a < b; ++a, --b) {
                        unsigned char t = *held[a];
                        *held[a] = *held[b];
                        *held[b] = t;
                    }
                    count = 0;
                }
            }
        }
        return DK_NORMAL_COMPLETION;
    });
}
