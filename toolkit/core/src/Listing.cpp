// Printing an object in readable form, to a file or to the toolkit log.
#include "Config.h"
#include "Dictionary.h"
#include "Library.h"
#include "Log.h"
#include "Message.h"
#include "Portability.h"
#include "Services.h"
#include "Values.h"
#include "VrSyntax.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace dicora {
namespace {

// Where lines go: a file, or the log at T2.
struct Printer {
    // Null sends the lines to the log.
    FILE* out;
    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // A longer line is cut at 4095 characters, which is why long values are split by the
        // callers.
        char text[4096];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (out) std::fprintf(out, "%s\n", text);
        else DKlog(DKLOG_T2, "%s", text);
    }
};

// 255 stands for no upper limit: 1 and 255 give "1-n", while 1 and 1 give just "1". Passing the
// same number twice therefore formats a single bound.
std::string vmText(uint16_t low, uint16_t high) {
    auto one = [](uint16_t v) { return v == 255 ? std::string("n") : std::to_string(v); };
    std::string text = one(low);
    if (high != low) {
        text += '-';
        text += one(high);
    }
    return text;
}

// Bytes outside printable ASCII become a hex escape, so a line feed shows as \x0A and cannot break
// the listing's lines. A backslash is printed as it is.
void appendEscaped(std::string& text, const unsigned char* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7F) text += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
}

// Copies the bytes out instead of casting, as p need not be aligned. The caller makes sure that a
// full value lies at p; a VR without its own case is read as an 8-byte double.
void appendFixed(std::string& text, int vr, const unsigned char* p) {
    char work[64];
    switch (vr) {
    case DK_VR_SS: { int16_t v; std::memcpy(&v, p, 2); std::snprintf(work, sizeof work, "%d", v); break; }
    case DK_VR_US: { uint16_t v; std::memcpy(&v, p, 2); std::snprintf(work, sizeof work, "%u", v); break; }
    case DK_VR_SL: { int32_t v; std::memcpy(&v, p, 4); std::snprintf(work, sizeof work, "%ld", static_cast<long>(v)); break; }
    case DK_VR_UL: { uint32_t v; std::memcpy(&v, p, 4); std::snprintf(work, sizeof work, "%lu", static_cast<unsigned long>(v)); break; }
    // The upper half is the group and the lower half the element: 0x00100020 prints as "10,0020".
    case DK_VR_AT: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        std::snprintf(work, sizeof work, "%lx,%04lx", static_cast<unsigned long>(v >> 16), static_cast<unsigned long>(v & 0xFFFF));
        break;
    }
    case DK_VR_FL: { float v; std::memcpy(&v, p, 4); std::snprintf(work, sizeof work, "%g", static_cast<double>(v)); break; }
    default: { double v; std::memcpy(&v, p, 8); std::snprintf(work, sizeof work, "%.16g", v); break; }
    }
    text += work;
}

// The states are tested before the values, because a value left to a callback or kept in a file is
// named rather than shown. Several values are joined with backslashes.
std::string valueText(DKI_MsgObj* msg, DKI_TagObj* node) {
    if (node->valueCount == 1 && node->valueLength == 0 && node->state == 'M') return "<null>";
    if (node->state == 'C') return "<Callback routine>";
    if (node->state == 'F') return "<Stored in file>";
    int vr = node->vr;
    // Relies on the VR codes from OB to OF following one another.
    if (vr >= DK_VR_OB && vr <= DK_VR_OF) return "<OB, OW, OF data>";
    std::string text;
    // Unknown data has no known value borders, so the blocks are run together without a separator.
    if (vr == DK_VR_UN) {
        for (DKI_ValueObj* p = node->values; p; p = p->next) appendEscaped(text, p->value, p->length);
        return text;
    }
    if (DKI_IsFixedWidthVR(vr)) {
        uint32_t width = static_cast<uint32_t>(DKI_VRWidth(vr));
        bool first = true;
        // One block may hold several values: 4 bytes of US print as two numbers. `first` runs
        // across the blocks, so the separator also falls between them.
        for (DKI_ValueObj* p = node->values; p; p = p->next) {
            if (p->length == 0) {
                text += first ? "<null>" : "\\<null>";
                first = false;
                continue;
            }
            // Steps only over whole values; a rest shorter than the width is not read.
            for (uint32_t at = 0; at + width <= p->length; at += width) {
                if (!first) text += '\\';
                first = false;
                appendFixed(text, vr, p->value + at);
            }
        }
        return text;
    }
    bool first = true;
    for (DKI_ValueObj* p = node->values; p; p = p->next) {
        if (!first) text += '\\';
        first = false;
        if (vr == DK_VR_SQ) text += std::to_string(DKI_ItemIdOf(p));
        else if (p->length == 0) text += "<null>";
        else appendEscaped(text, p->value, p->length);
    }
    (void)msg;
    return text;
}

bool obOrOw(int vr) { return vr == DK_VR_OB || vr == DK_VR_OW; }

// Starts from what the attribute itself holds and a general name, and replaces these only where
// the dictionary has an entry. A failed lookup is therefore no error and still gives something to
// print.
void describe(DKI_MsgObj* msg, DKI_TagObj* node, std::string& name, int* vr, uint16_t* low, uint16_t* high) {
    char text[128] = "";
    *vr = node->vr;
    *low = node->vmLow;
    *high = node->vmHigh;
    name = "Non-standard attribute";
    uint32_t tag = node->tag;
    if (!DKI_IsPrivateTag(tag)) {
        int dictVr;
        uint16_t l, h;
        if (DKI_Get_Dictionary_Info(tag, "", &dictVr, &l, &h, text, sizeof text) == DK_NORMAL_COMPLETION) {
            name = std::string(text).substr(0, 50);
            // "OB or OW" attributes (Pixel Data, Overlay Data) show the VR they hold
            if (!(obOrOw(dictVr) && obOrOw(node->vr))) *vr = dictVr;
            *low = l;
            *high = h;
        }
        return;
    }
    // In a private group, elements below 0x10 lie before the creator codes and are looked up
    // without a creator.
    if (elementOf(tag) < 0x10) {
        int dictVr;
        uint16_t l, h;
        if (DKI_Get_Dictionary_Info(tag, "", &dictVr, &l, &h, text, sizeof text) == DK_NORMAL_COMPLETION) {
            name = text;
            *vr = dictVr;
            *low = l;
            *high = h;
        }
        return;
    }
    // Elements 0x10 to 0xFF hold the creator codes themselves. Their meaning is fixed, so no
    // dictionary is asked.
    if (elementOf(tag) <= 0xFF) {
        if (node->values && node->values->length > 0) {
            name = "Private creator code";
            *vr = DK_VR_LO;
            *low = *high = 1;
        } else {
            DKlog(DKLOG_ERROR, "Invalid Private Creator Code : %s", DK_Error_Message(DK_EMPTY_VALUE));
        }
        return;
    }
    // What is left is private data, whose meaning depends on the creator that reserved its block:
    // in DICOM, 0029,1001 belongs to the creator named in 0029,0010. Without that creator there is
    // nothing to look up.
    char creator[70];
    if (!DKI_CreatorOf(msg, tag, creator, sizeof creator)) {
        DKlog(DKLOG_ERROR, "No valid private creator code exists for private attribute: %s",
              DK_Error_Message(DK_PRIVATE_BLOCK_NOT_FOUND));
        return;
    }
    int dictVr;
    uint16_t l, h;
    if (DKI_Get_Dictionary_Info(tag, creator, &dictVr, &l, &h, text, sizeof text) == DK_NORMAL_COMPLETION) {
        name = std::string(text).substr(0, 50);
        *vr = dictVr;
        *low = l;
        *high = h;
    }
}

// Declared ahead because listAttribute and listObject call each other for nested sequences.
void listObject(DKI_MsgObj* msg, int id, Printer& p, int indent, bool logForm);

void listAttribute(DKI_MsgObj* msg, DKI_TagObj* node, Printer& p, const std::string& pad, int indent, bool logForm) {
    // An attribute without any value is left out; one holding a single empty value has a count of
    // 1 and is listed as <null>.
    if (node->valueCount == 0 && node->valueLength == 0) return;
    std::string name;
    int vr;
    uint16_t low, high;
    describe(msg, node, name, &vr, &low, &high);
    // The VR from describe is only for show. How the value is read, and whether there are items,
    // goes by node->vr, since that is what the stored bytes follow.
    const char* vrText = DKI_VRcodeToASCII(vr);
    unsigned g = groupOf(node->tag), e = elementOf(node->tag);
    std::string lowText = vmText(low, low), highText = high != low ? vmText(high, high) : "";
    bool withItems = node->vr == DK_VR_SQ && node->values && node->values->length > 0;
    unsigned long length = node->valueLength;
    if (logForm) {
        std::string value = withItems ? std::string() : valueText(msg, node);
        // The log form puts 15 characters on the attribute's own line and the rest on lines of 60:
        // a value of 100 characters gives 15, then 60, then 25. The blanks after the closing bar
        // keep the columns in line for shorter values.
        std::string first = value.substr(0, 15);
        p.line("%s%4.4X,%4.4X %2.2s |%.15s|%s(%3lu)%-15s", pad.c_str(), g, e, vrText, first.c_str(),
               std::string(15 - first.size(), ' ').c_str(), length, name.c_str());
        for (size_t at = 15; at < value.size(); at += 60)
            p.line("%s    |%s|", pad.c_str(), value.substr(at, 60).c_str());
    } else {
        p.line("%s%4.4X,%4.4X %-50.50s VR: %2.2s  VM: %s%s%s", pad.c_str(), g, e, name.c_str(), vrText, lowText.c_str(),
               highText.empty() ? "" : "-", highText.c_str());
        if (!withItems) {
            std::string value = valueText(msg, node);
            char counted[16];
            std::snprintf(counted, sizeof counted, "(%7.7lu)", length);
            size_t at = 0;
            // Runs at least once, so an empty value still gets a line with its length. A value of
            // 120 characters prints as 50, 50 and 20; the length in brackets stands on the first
            // line only, and blanks of the same width on the others.
            do {
                p.line("%s          %s |%s|", pad.c_str(), at == 0 ? counted : "         ", value.substr(at, 50).c_str());
                at += 50;
            } while (at < value.size());
        }
    }
    if (node->vr != DK_VR_SQ) return;
    for (DKI_ValueObj* v = node->values; v; v = v->next) {
        int itemId = DKI_ItemIdOf(v);
        DKI_MsgObj* item = DKI_msgObjPtr(itemId);
        // An item ID that no longer leads to an object is passed over without a line.
        if (!item) continue;
        if (msg->kind == DKI_KIND_MESSAGE) p.line("%s%s", pad.c_str(), std::string(logForm ? 50 : 66, '=').c_str());
        p.line("%s    <Sequence: Item %d of %s %d (%4.4X,%4.4X)>", pad.c_str(), itemId, DKI_KindWord(msg->kind), msg->id, g, e);
        // The item is listed in full, with its own nested sequences, before the parent goes on;
        // the line after it tells the reader whose attributes follow.
        listObject(item, itemId, p, indent + 4, logForm);
        p.line("%s%s ID: %d (continued)", pad.c_str(), DKI_KindWord(msg->kind), msg->id);
    }
}

void listObject(DKI_MsgObj* msg, int id, Printer& p, int indent, bool logForm) {
    // Caps only the indent, not the depth: items nested more than five levels down are still
    // listed, all at 20 blanks.
    if (indent > 20) indent = 20;
    std::string pad(static_cast<size_t>(indent), ' ');
    if (!msg) {
        p.line("%sInvalid message/item ID: %d", pad.c_str(), id);
        return;
    }
    // Must come before the attribute list is looked at, as attributes may still wait to be
    // decoded.
    DKI_EnsureDecoded(msg, kUndefinedLength);
    const char* kind = DKI_KindWord(msg->kind);
    p.line("%s%s", pad.c_str(), std::string(logForm ? 50 : 66, '=').c_str());
    p.line("%s%s ID: %d", pad.c_str(), kind, id);
    // Items have no service, command or file, so they go straight to their attributes.
    if (msg->kind == DKI_KIND_MESSAGE || msg->kind == DKI_KIND_FILE || msg->kind == DKI_KIND_DICOMDIR) {
        const char* name = msg->serviceName ? msg->serviceName : "MOUSE";
        // A negative service number means that the number is not known; the name is then shown
        // only if it is other than the default one.
        if (msg->serviceNumber >= 0) p.line("     Service Supported: %s (%4.4d)", name, msg->serviceNumber);
        else if (std::strcmp(name, "MOUSE") == 0) p.line("     Service Supported: (Unknown Service)");
        else p.line("     Service Supported: %s (Unknown Service)", name);
        const char* command = DKI_CommandName(msg->command);
        p.line("     Command Supported: %s", command ? command : "(null)");
        if (msg->kind != DKI_KIND_MESSAGE && msg->file) {
            p.line("     Filename: %s", msg->file->name ? msg->file->name : "");
            // The 128 bytes of the preamble, 32 to a row: row 1 covers bytes 32 to 63 as 64 hex
            // digits.
            for (int row = 0; row < 4; ++row) {
                std::string hex;
                char two[4];
                for (int i = row * 32; i < row * 32 + 32; ++i) {
                    std::snprintf(two, sizeof two, "%2.2X", msg->file->preamble[i]);
                    hex += two;
                }
                p.line("%s%s", row == 0 ? "     Prefix: " : "             ", hex.c_str());
            }
        }
    }
    if (!msg->attributes->head) {
        p.line("%s%s has no attributes.", pad.c_str(), kind);
    } else {
        p.line("%s%s Attributes:", pad.c_str(), kind);
        if (!logForm) p.line("%s", "");
        for (CNode* n = msg->attributes->head; n; n = n->next) {
            listAttribute(msg, tagOf(n), p, pad, indent, logForm);
            // Listing is not read-only: the cursor of each attribute is set back to empty, and
            // what it held is lost.
            tagOf(n)->cursor = {};
        }
    }
    p.line("%s===== End of %s ID: %d =====", pad.c_str(), kind, id);
}

} // namespace

void DKI_ListObject(DKI_MsgObj* msg, int id, FILE* out, int indent) {
    Printer p{out};
    listObject(msg, id, p, indent, false);
}

// Takes an ID where DKI_ListObject takes the object; an ID without an object gives the invalid ID
// line in the log.
void DKI_LogObject(int id) {
    Printer p{nullptr};
    listObject(DKI_msgObjPtr(id), id, p, 0, true);
}

} // namespace dicora

using namespace dicora;

namespace {

// Returns 0 in every case, so the caller cannot learn of a failure here. When the file cannot be
// opened, the listing goes to standard output instead.
int listCall(int id, const char* fileName) {
    if (!DKI_LibraryStarted()) return 0;
    FILE* out = fileName ? std::fopen(fileName, "w") : nullptr;
    FILE* target = out ? out : stdout;
    DKI_Boundary("DK_List_Message", [&]() -> DK_STATUS {
        DKI_ListObject(DKI_msgObjPtr(id), id, target, 0);
        return DK_NORMAL_COMPLETION;
    });
    // Stands outside the boundary, which lets no C++ error through, so the file is closed even
    // when the listing broke off. Standard output is only flushed, as it is not ours to close.
    if (out) std::fclose(out);
    else std::fflush(stdout);
    return 0;
}

} // namespace

extern "C" int DK_List_Message(int msgID, const char* fileName) { return listCall(msgID, fileName); }
extern "C" int DK_List_Item(int itemID, const char* fileName) { return listCall(itemID, fileName); }
