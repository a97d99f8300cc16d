// Duplicating a message, item or file into a new object, optionally in another transfer syntax,
// the pixel data re-encoded frame by frame through the compression callbacks.
#include "Config.h"
#include "DkTags.h"
#include "Library.h"
#include "Log.h"
#include "Message.h"
#include "Portability.h"
#include "Values.h"
#include "VrSyntax.h"

#include <cstring>
#include <string>
#include <vector>

namespace dicora {
namespace {

// The deflated syntax is a native encoding too: its pixel data is plain OB/OW, with no codec.
bool nativeSyntax(int syntax) { return !DKI_IsEncapsulatedSyntax(syntax); }

int intOf(DKI_MsgObj* msg, uint32_t tag, int fallback, DK_STATUS* status = nullptr) {
    int value = fallback;
    DKI_TagObj* node;
    DK_STATUS s = DKI_GetAttribute(true, msg, tag, DK_TYPE_INT, 4, &value, &node);
    if (status) *status = s;
    return s == DK_NORMAL_COMPLETION ? value : fallback;
}

std::string textOf(DKI_MsgObj* msg, uint32_t tag) {
    char text[68] = "";
    DKI_TagObj* node;
    if (DKI_GetAttribute(true, msg, tag, DK_TYPE_STRING, sizeof text, text, &node) != DK_NORMAL_COMPLETION) return {};
    return text;
}

DK_STATUS restoreText(DKI_MsgObj* msg, uint32_t tag, const std::string& text) {
    if (text.empty() || textOf(msg, tag) == text) return DK_NORMAL_COMPLETION;
    return DKI_SetValueByObject(false, msg, tag, DK_TYPE_STRING, text.c_str());
}

// Frames of the source pixel data as native bytes (through its decompressor when encapsulated).
DK_STATUS sourceFrames(DKI_MsgObj* src, DKI_TagObj* node, bool encapsulated, std::vector<unsigned char>* out) {
    if (!encapsulated) {
        unsigned char* bytes = nullptr;
        uint32_t length = 0;
        DK_STATUS status = DKI_GatherValueBytes(src, node, &bytes, &length);
        if (status != DK_NORMAL_COMPLETION) return status;
        out->assign(bytes, bytes + length);
        DKI_releaseBuffer(bytes);
        return DK_NORMAL_COMPLETION;
    }
    auto receiver = [](int, uint32_t, void* user, int length, void* data, int, int) -> DK_STATUS {
        auto* v = static_cast<std::vector<unsigned char>*>(user);
        if (length > 0) v->insert(v->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
        return DK_NORMAL_COMPLETION;
    };
    DK_STATUS status = DK_Get_Encapsulated_Value_To_Function(src->id, node->tag, out, receiver);
    while (status == DK_END_OF_FRAME) status = DK_Get_Next_Encapsulated_Value_To_Function(src->id, node->tag, out, receiver);
    return status;
}

// Native frames into encapsulated fragments of the target, through its compressor.
DK_STATUS splitFrames(DKI_MsgObj* src, DKI_MsgObj* dst, DKI_TagObj* node, const std::vector<unsigned char>& bytes) {
    DK_STATUS status;
    static const struct {
        uint32_t tag;
        const char* missing;
    } kNeeded[] = {{DK_TAG_BitsAllocated, "Bits Allocated is required by the compressor\n"},
                   {DK_TAG_Rows, "rows is required by the compressor\n"},
                   {DK_TAG_Columns, "columns is required by the compressor\n"}};
    for (const auto& n : kNeeded) {
        intOf(dst, n.tag, 0, &status);
        if (status != DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_ERROR, "%s", n.missing);
            return DK_CALLBACK_CANNOT_COMPLY;
        }
    }
    char photometric[20] = "";
    DKI_TagObj* p;
    if (DKI_GetAttribute(true, dst, DK_TAG_PhotometricInterpretation, DK_TYPE_STRING, sizeof photometric, photometric,
                         &p) != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "%s", "Photometric Interpretation is required by the compressor\n");
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    int samples = intOf(dst, DK_TAG_SamplesPerPixel, 0, &status);
    if (status != DK_NORMAL_COMPLETION || samples == 0) {
        if (status == DK_NULL_VALUE || status == DK_EMPTY_VALUE)
            DKlog(DKLOG_WARNING, "%s", "Sample Per Pixel has no values default value will be used\n");
        int value = DKT_strnicmp(photometric, "MONOCHROME", 10) == 0 ? 1 : 3;
        if (DKI_SetValueByObject(false, dst, DK_TAG_SamplesPerPixel, DK_TYPE_INT, &value) != DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_ERROR, "%s", "Failed to set the default value to tag Sample Per Pixel\n");
            return DK_CALLBACK_CANNOT_COMPLY;
        }
    }
    uint32_t frameSize = 0;
    if ((status = DKI_FrameSize(dst, &frameSize, false)) != DK_NORMAL_COMPLETION) return DK_CALLBACK_CANNOT_COMPLY;
    int frames = intOf(src, DK_TAG_NumberOfFrames, 1);
    if (frames < 1) frames = 1;
    DKI_FreeAttributeValues(dst, node, true, false);
    DK_CompressionCallback compressor = dst->compressor;
    size_t at = 0;
    for (int frame = 0; frame < frames; ++frame) {
        if (at >= bytes.size()) break;
        // a compressor may have marked the copy with the coded form (YBR_ICT, YBR_RCT, ...) after
        // the previous frame; this frame is still in the source form
        if (frame > 0 &&
            (status = restoreText(dst, DK_TAG_PhotometricInterpretation, photometric)) != DK_NORMAL_COMPLETION)
            return status;
        uint32_t n = static_cast<uint32_t>(bytes.size() - at < frameSize ? bytes.size() - at : frameSize);
        if (n < frameSize) {
            DKlog(DKLOG_ERROR,
                  "Unable to duplicate, size of pixel data too small and not a full frame.  Missing data: %lu bytes of %lu bytes in frame.",
                  static_cast<unsigned long>(frameSize - n), static_cast<unsigned long>(frameSize));
            return DK_CANNOT_COMPLY;
        }
        const void* data = bytes.data() + at;
        uint32_t length = n;
        void* context = nullptr;
        unsigned int outLength = 0;
        void* out = nullptr;
        if (compressor) {
            status = compressor(dst->id, &context, n, const_cast<void*>(data), &outLength, &out, 1, 1, 0);
            if (status != DK_NORMAL_COMPLETION) {
                compressor(dst->id, &context, 0, nullptr, &outLength, &out, 0, 1, 1);
                return status;
            }
            data = out;
            length = outLength;
        }
        std::vector<unsigned char> even(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + length);
        if (even.size() & 1) even.push_back(0);
        if (!even.empty()) {
            status = DKI_AddEncapsulatedFragment(dst, node, even.data(), static_cast<uint32_t>(even.size()), true,
                                                 true, frame > 0);
            if (status != DK_NORMAL_COMPLETION) return status;
        }
        if (compressor) compressor(dst->id, &context, 0, nullptr, &outLength, &out, 0, 1, 1);
        at += n;
    }
    if (at < bytes.size())
        DKlog(DKLOG_WARNING,
              "There are %d bytes more than the current frame size of %d . The padding characters will be ignored\n",
              static_cast<int>(bytes.size() - at), static_cast<int>(frameSize));
    static const unsigned char kDelimiter[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
    status = DKI_AppendBytes(dst, node, kDelimiter, 8);
    node->vr = DK_VR_OB;
    return status;
}

DK_STATUS duplicateObject(DKI_MsgObj* src, int syntax, DK_CompressionCallback compressor,
                          DK_CompressionCallback decompressor, DKI_MsgObj** out);

DK_STATUS copyAttribute(DKI_MsgObj* src, DKI_TagObj* from, DKI_MsgObj* dst, int syntax) {
    if ((dst->kind == DKI_KIND_FILE || dst->kind == DKI_KIND_DICOMDIR) && from->tag == DK_TAG_TransferSyntaxUID)
        return DK_NORMAL_COMPLETION;
    DKI_TagObj* to = DKI_GetTagInfo(dst, from->tag);
    DK_STATUS status = DK_NORMAL_COMPLETION;
    if (!to && (status = DKI_newTag(dst, from->tag, from->vr, from->vmLow, from->vmHigh, &to)) != DK_NORMAL_COMPLETION)
        return status;
    DKI_FreeAttributeValues(dst, to, false, false);
    to->vr = from->vr;
    std::memcpy(to->foreignVR, from->foreignVR, sizeof to->foreignVR);
    to->vmLow = from->vmLow;
    to->vmHigh = from->vmHigh;
    if (from->requirement && !to->requirement) {
        to->requirement = DKI_CopyRequirement(from->requirement);
        if (!to->requirement) {
            DKlog(DKLOG_ERROR, "Unable to allocate new Valid Value Object");
            return DK_SYSTEM_ERROR;
        }
    }
    if (from->vr == DK_VR_SQ) {
        for (DKI_ValueObj* v = from->values; v; v = v->next) {
            DKI_MsgObj* item = DKI_msgObjPtr(DKI_ItemIdOf(v));
            if (!item) {
                if ((status = DKI_SetNodeToNull(dst, to, to->valueCount > 0)) != DK_NORMAL_COMPLETION) return status;
                continue;
            }
            bool icon = DKI_GetTagInfo(item, kPixelDataTag) && DKI_IsEncapsulatedSyntax(syntax) &&
                        Cfg->DUPLICATE_ENCAPSULATED_ICON;
            DKI_MsgObj* copy = nullptr;
            status = duplicateObject(item, icon ? syntax : EXPLICIT_LITTLE_ENDIAN, icon ? dst->compressor : nullptr,
                                     icon ? dst->decompressor : nullptr, &copy);
            if (status != DK_NORMAL_COMPLETION) return status;
            if ((status = DKI_AddItemValue(dst, to, copy->id)) != DK_NORMAL_COMPLETION) return status;
        }
        to->cursor.number = from->cursor.number;
        return DK_NORMAL_COMPLETION;
    }
    if (from->tag == kPixelDataTag && DKI_IsByteStreamVR(from->vr) && from->state != 'C') {
        bool srcEncap = !nativeSyntax(src->syntax), dstEncap = !nativeSyntax(syntax);
        if (srcEncap == dstEncap && (!srcEncap || src->syntax == syntax) && !(srcEncap && dst->compressor)) {
            // same form: the bytes as they are
        } else {
            std::vector<unsigned char> frames;
            // decoding may mark the object read with the decoded form (RGB for YBR_ICT): that
            // belongs to the copy, the source keeps its own
            std::string photometric = textOf(src, DK_TAG_PhotometricInterpretation);
            status = sourceFrames(src, from, srcEncap, &frames);
            std::string decoded = textOf(src, DK_TAG_PhotometricInterpretation);
            if (decoded != photometric) {
                restoreText(src, DK_TAG_PhotometricInterpretation, photometric);
                DK_STATUS s = restoreText(dst, DK_TAG_PhotometricInterpretation, decoded);
                if (status == DK_NORMAL_COMPLETION) status = s;
            }
            if (status != DK_NORMAL_COMPLETION) return status;
            if (!dstEncap) {
                status = DKI_StoreValueData(dst, to, frames.data(), static_cast<uint32_t>(frames.size()), true, true,
                                            false, DK_LITTLE_ENDIAN, false);
                if (intOf(dst, DK_TAG_BitsAllocated, 8) > 8) to->vr = DK_VR_OW;
                return status;
            }
            return splitFrames(src, dst, to, frames);
        }
    }
    if (from->state == 'C') {
        uint32_t total = 0;
        if (DKI_GetCallbackValueLength(src, from, &total) != DK_NORMAL_COMPLETION) return DK_CALLBACK_CANNOT_COMPLY;
        if (total == 0) return DK_EMPTY_VALUE;
        int last = 0;
        for (int first = 1; !last; first = 0) {
            uint32_t n = 0;
            void* data = nullptr;
            if (DKI_CallValueCallback(src, from, DK_REQUEST_DATA, &n, &data, first, &last) != DK_NORMAL_COMPLETION)
                return DK_CALLBACK_CANNOT_COMPLY;
            int lastFlag = last;
            if (to->state == 'C') {
                if (DKI_CallValueCallback(dst, to, DK_PROVIDING_DATA, &n, &data, first, &lastFlag) != DK_NORMAL_COMPLETION)
                    return DK_CALLBACK_CANNOT_COMPLY;
            } else if ((status = DKI_StoreValueData(dst, to, data, n, first != 0, last != 0, false, DK_LITTLE_ENDIAN, false)) !=
                       DK_NORMAL_COMPLETION) {
                return status;
            }
        }
        return DK_NORMAL_COMPLETION;
    }
    struct Copy {
        DKI_MsgObj* dst;
        DKI_TagObj* to;
    } copy{dst, to};
    bool byteStream = DKI_IsByteStreamVR(from->vr);
    status = DKI_ForEachPiece(
        src, from,
        [](void* c, const unsigned char* data, uint32_t n) -> DK_STATUS {
            auto* k = static_cast<Copy*>(c);
            return DKI_StoreValueData(k->dst, k->to, data, n, false, true, false, DKI_NativeOrder(k->to->vr), false);
        },
        &copy);
    if (byteStream && to->valueLength > 0) to->valueCount = 1;
    if (from->tag == kCharsetTag) dst->charset = src->charset;
    to->cursor.number = from->cursor.number;
    return status;
}

DK_STATUS duplicateObject(DKI_MsgObj* src, int syntax, DK_CompressionCallback compressor,
                          DK_CompressionCallback decompressor, DKI_MsgObj** out) {
    DK_STATUS status = DKI_EnsureDecoded(src, kUndefinedLength);
    if (status != DK_NORMAL_COMPLETION) return status;
    DKI_ObjKind kind = src->kind;
    DKI_MsgObj* dst = nullptr;
    if ((status = DKI_NewObject(kind, src->serviceName, &dst)) != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Unable to allocate buffer to store destination msg's Service Name");
        return status;
    }
    *out = dst;
    dst->serviceNumber = src->serviceNumber;
    dst->command = src->command;
    dst->charset = src->charset;
    dst->compressor = compressor;
    dst->decompressor = decompressor;
    if (kind == DKI_KIND_FILE) {
        if (DKI_MakeFileRecord(dst, src->file && src->file->name ? src->file->name : "") != DK_NORMAL_COMPLETION)
            return DK_SYSTEM_ERROR;
        if (src->file) {
            std::memcpy(dst->file->preamble, src->file->preamble, 128);
            std::memcpy(dst->file->prefix, src->file->prefix, 4);
        }
    }
    if ((status = DKI_CopyBindings(src, dst)) != DK_NORMAL_COMPLETION) return status;
    dst->syntax = syntax;
    dst->syntaxSet = true;
    for (CNode* n = src->attributes->head; n; n = n->next)
        if ((status = copyAttribute(src, tagOf(n), dst, syntax)) != DK_NORMAL_COMPLETION) return status;
    if (kind == DKI_KIND_FILE && (status = DKI_SetObjectSyntax(dst, syntax)) != DK_NORMAL_COMPLETION) return status;
    dst->fullyDefined = src->fullyDefined;
    return DK_NORMAL_COMPLETION;
}

} // namespace

} // namespace dicora

using namespace dicora;

extern "C" DK_STATUS DK_Duplicate_Message(int sourceID, int* newID, TRANSFER_SYNTAX syntax,
                                          DK_CompressionCallback compressor, DK_CompressionCallback decompressor) {
    return DKI_StartedBoundary("DK_Duplicate_Message", [&]() -> DK_STATUS {
        if (!newID) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* src = DKI_msgObjPtr(sourceID);
        if (!src) return DK_INVALID_MESSAGE_ID;
        DK_STATUS status = DKI_EnsureDecoded(src, kUndefinedLength);
        if (status != DK_NORMAL_COMPLETION) return status;
        int e, o, c;
        if (DKI_GetSyntaxParmsForEnum(syntax, &e, &o, &c) != DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_INFO, "Invalid transfer syntax: %d", static_cast<int>(syntax));
            return DK_INVALID_TRANSFER_SYNTAX;
        }
        int from = src->syntax;
        bool srcEncap = !nativeSyntax(from), dstEncap = !nativeSyntax(syntax);
        if (srcEncap && from != syntax && !src->decompressor) return DK_DECOMPRESSOR_REQUIRED;
        if (dstEncap && from != syntax && !compressor) return DK_COMPRESSOR_REQUIRED;
        if (srcEncap && from == syntax) {
            if (src->decompressor && !compressor) return DK_COMPRESSOR_REQUIRED;
            if (compressor && !src->decompressor) return DK_DECOMPRESSOR_REQUIRED;
        }
        if (dstEncap && from != syntax) {
            // no encapsulated syntax holds float pixels: the copy would carry them native under its label
            for (uint32_t tag : {0x7FE00008u, 0x7FE00009u}) {
                const DKI_TagObj* node = DKI_GetTagInfo(src, tag);
                if (node && (node->valueCount > 0 || node->state == 'C')) {
                    DKlog(DKLOG_ERROR, "Float pixel data cannot be held in an encapsulated transfer syntax");
                    return DK_INVALID_TRANSFER_SYNTAX;
                }
            }
        }
        if (src->kind == DKI_KIND_DICOMDIR) {
            DKlog(DKLOG_ERROR, "Unable to duplicate DICOMDIRs!");
            return DK_INVALID_MESSAGE_ID;
        }
        if (src->kind == DKI_KIND_SR) {
            DKlog(DKLOG_ERROR, "Unable to duplicate SR objects!");
            return DK_INVALID_MESSAGE_ID;
        }
        DKI_MsgObj* dst = nullptr;
        status = duplicateObject(src, syntax, compressor, decompressor, &dst);
        if (dst) *newID = dst->id;
        return status;
    });
}
