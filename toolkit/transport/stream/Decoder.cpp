// The stream decoder: reads a byte stream in blocks from an input function into an object,
// tolerant of VR changes, unknown and private attributes and bad values; it stops on broken
// structure, exhausted input or system errors. No length read from the input makes it allocate
// more than the input actually holds.
#include "DecoderRun.h"

#include "Cells.h"
#include "Config.h"
#include "Dictionary.h"
#include "DkTags.h"
#include "Library.h"
#include "Log.h"
#include "Portability.h"
#include "VrSyntax.h"

#include <cstring>
#include <string>

namespace dicora {

using namespace decode;

namespace {

DK_STATUS privateCreator(DKI_MsgObj* msg, uint32_t tag, uint32_t length, DK_DecodeRun& run) {
    const unsigned char* p = nullptr;
    DK_STATUS status = length ? need(run, length, &p) : DK_NORMAL_COMPLETION;
    if (status != DK_NORMAL_COMPLETION) return status;
    char creator[200];
    uint32_t n = length < 199 ? length : 199;
    if (n) std::memcpy(creator, p, n);
    creator[n] = '\0';
    size_t cut = std::strlen(creator);
    while (cut > 0 && (creator[cut - 1] == ' ')) creator[--cut] = '\0';
    uint16_t group = groupOf(tag);
    uint8_t streamBlock = static_cast<uint8_t>(tag & 0xFF);
    uint32_t found = 0;
    status = DKI_FindPrivateBlock(msg, creator, group, &found);
    if (status == DK_PRIVATE_BLOCK_FOUND) {
        if (!Cfg->ALLOW_DUPLICATE_CREATOR_CODES) {
            if (DKI_PrivateBlockHasValues(msg, creator, group)) {
                DKlog(DKLOG_WARNING, "Ignoring duplicate private creator code: (%4.4x,%4.4x) %s", group, elementOf(tag),
                      creator);
                return DK_NORMAL_COMPLETION;
            }
        } else if (found != tag && !DKI_GetTagInfo(msg, tag)) {
            if (DKI_AddPrivateBlockTag(msg, creator, tag) == DK_NORMAL_COMPLETION) found = tag;
        }
    } else if (status == DK_PRIVATE_BLOCK_NOT_FOUND) {
        uint32_t at = DKI_GetTagInfo(msg, tag) ? found : tag;
        status = DKI_AddPrivateBlockTag(msg, creator, at);
        if (status != DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_WARNING, "Unable to add private creator (%.4X,%.4x) \"%s\": %s (ignoring)", group, elementOf(tag),
                  creator, DK_Error_Message(status));
            return DK_NORMAL_COMPLETION;
        }
        found = at;
    } else {
        DKlog(DKLOG_WARNING, "Unable to add private creator (%.4X,%.4x) \"%s\": %s (ignoring)", group, elementOf(tag),
              creator, DK_Error_Message(status));
        return DK_NORMAL_COMPLETION;
    }
    for (auto& c : run.creators)
        if (c.object == msg && c.group == group && c.streamBlock == streamBlock) {
            c.messageBlock = static_cast<uint8_t>(found & 0xFF);
            return DK_NORMAL_COMPLETION;
        }
    run.creators.push_back({group, streamBlock, static_cast<uint8_t>(found & 0xFF), msg});
    return DK_NORMAL_COMPLETION;
}

DK_STATUS nodeForElement(DKI_MsgObj* msg, uint32_t tag, int streamVR, uint32_t length, const DK_DecodeRun& run,
                         bool dropsT8, DKI_TagObj** out) {
    // the object the run holds the lock of is looked up and added to without taking it again
    const bool held = (run.topLocked && msg == run.top) || msg == run.heldItem;
    const bool explicitVR = run.explicitVR != 0;
    // a tag past the object's last node, as most are, misses without a look-up, the search
    // cursor left at the last node as the look-up leaves it
    CNode* last = held && msg->attributes ? msg->attributes->tail : nullptr;
    const bool pastAll = last && tagOf(last)->tag < tag;
    if (pastAll) {
        msg->searchCursor = last;
        *out = nullptr;
    } else if ((*out = held ? DKI_GetTagInfoHeld(msg, tag) : DKI_GetTagInfo(msg, tag))) return DK_NORMAL_COMPLETION;
    // a private tag's creator is looked up in the object, which moves its search cursor
    const bool isPrivate = DKI_IsPrivateTag(tag);
    auto add = [&](int vr) {
        if (!held) return DKI_newTag(msg, tag, vr, 1, kNoUpperBound, out);
        if (isPrivate) return DKI_newTagHeld(msg, tag, vr, 1, kNoUpperBound, out);
        return pastAll ? DKI_appendNewTag(msg, last, tag, vr, out) : DKI_newTagAfterMiss(msg, tag, vr, 1, kNoUpperBound, out);
    };
    // an explicit VR of a standard element is the one it gets: the dictionary's VR would only be
    // replaced by it, with a trace line saying so
    if (explicitVR && !isPrivate && streamVR != DK_VR_UN && groupOf(tag) != 0xFFFE && dropsT8)
        return add(streamVR);
    char creator[70];
    creator[0] = '\0';
    if (isPrivate) DKI_CreatorOf(msg, tag, creator, sizeof creator);
    int vr;
    uint16_t low, high;
    if (DKI_Get_Dictionary_Info(tag, creator, &vr, &low, &high, nullptr, 0) == DK_NORMAL_COMPLETION) return add(vr);
    vr = streamVR;
    if (!explicitVR) {
        vr = DK_VR_UN;
        if (length == kUndefinedLength && tag != kPixelDataTag) vr = DK_VR_SQ;
        if (DKI_IsPrivateTag(tag) && elementOf(tag) == 0) vr = DK_VR_UL;
    }
    return add(vr);
}

// The value of the meta element just read: its node is at hand, so no look-up (nor lock) again,
// unless the object still holds undecoded bytes.
DK_STATUS metaValue(DKI_MsgObj* msg, DKI_TagObj* node, int type, int size, void* out) {
    DKI_TagObj* n;
    if (msg->held) return DKI_GetAttribute(true, msg, node->tag, type, size, out, &n);
    return DKI_GetNodeAttribute(true, msg, node, type, size, out);
}

void afterMetaElement(DKI_MsgObj* msg, DKI_TagObj* node, DK_DecodeRun& run, DK_STATUS* status) {
    if (node->tag == DK_TAG_FileMetaInformationGroupLength) {
        uint32_t value = 0;
        if (metaValue(msg, node, DK_TYPE_ULONGINT, 4, &value) == DK_NORMAL_COMPLETION) {
            run.metaTracking = true;
            run.metaEnd = 144 + uint64_t{value};
        }
    } else if (node->tag == DK_TAG_TransferSyntaxUID) {
        char uid[65] = "";
        if (metaValue(msg, node, DK_TYPE_STRING, sizeof uid, uid) != DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_ERROR, "Unable to get transfer syntax UID from file.");
            DKI_NoteReadFailure("the file's transfer syntax UID (0002,0010) cannot be read");
            *status = DK_INVALID_TRANSFER_SYNTAX;
            return;
        }
        size_t len = std::strlen(uid);
        while (len > 0 && (uid[len - 1] == ' ' || uid[len - 1] == '\0')) uid[--len] = '\0';
        TRANSFER_SYNTAX syntax;
        DK_STATUS s = DKI_GetSyntaxEnumFromUID(uid, &syntax);
        if (s != DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_ERROR, "Invalid Transfer syntax UID found in file: %s", uid);
            DKI_NoteReadFailure("the file's transfer syntax UID \"%s\" names no transfer syntax this reader knows", uid);
            *status = s;
            return;
        }
        run.dataSyntax = syntax;
        DKI_GetSyntaxParmsForEnum(syntax, &run.dataExplicitVR, &run.dataByteOrder, &run.dataEncapsulated);
        run.syntaxSeen = true;
    }
}

// Standard VRs with the long length form that the toolkit keeps as UN.
bool isForeignVR(const char* text) {
    for (const char* vr : {"OD", "OV", "SV", "UC", "UR", "UV"})
        if (std::strcmp(vr, text) == 0) return true;
    return false;
}

// Single pixel values whose VR is US or SS by the image's Pixel Representation. The LUT
// descriptors stay US: their first and third values are unsigned whatever the pixels are.
bool usOrSs(uint32_t tag) {
    static const uint32_t kTags[] = {0x00189810, 0x00221452, 0x00280071, 0x00280104, 0x00280105, 0x00280106,
                                     0x00280107, 0x00280108, 0x00280109, 0x00280110, 0x00280111, 0x00280120,
                                     0x00280121, 0x00409211, 0x00409216, 0x00603004, 0x00603006};
    for (uint32_t t : kTags)
        if (t == tag) return true;
    return false;
}

// Pixel Representation of the item being read, else of the object at the top.
bool signedPixels(DKI_MsgObj* msg, const DK_DecodeRun& run) {
    for (DKI_MsgObj* m : {msg, run.top}) {
        if (!m) continue;
        uint32_t value = 0;
        DKI_TagObj* n;
        if (DKI_GetAttribute(true, m, DK_TAG_PixelRepresentation, DK_TYPE_ULONGINT, 4, &value, &n) ==
            DK_NORMAL_COMPLETION)
            return value == 1;
    }
    return false;
}

// The head of an element read at once, taken from the current block (false: the general path
// reads it instead, from the same place): explicit VR little endian with the data set's syntax in
// force (plainRun), a standard VR of the short length form, the 8 bytes whole in the block and
// nothing the general path must see (a switch of syntax, an item's end, held bytes, tags out of
// order).
inline bool plainRun(const DK_DecodeRun& run, const DKI_MsgObj* msg) {
    return run.explicitVR && run.byteOrder == DK_LITTLE_ENDIAN && !run.metaTracking && !run.syntaxSeen && !run.deflated &&
           !run.holding && msg != run.streamRecord;
}

// plainHead once plainRun holds.
inline bool plainHead(const DK_DecodeRun& run, uint32_t previous, bool havePrevious, unsigned char* header,
                      uint32_t* tag, int* vr, uint32_t* length) {
    if (run.blockLength - run.blockPos < 8) return false;
    std::memcpy(header, run.block + run.blockPos, 8);
    const uint32_t group = header[0] | uint32_t{header[1]} << 8;
    const uint32_t t = group << 16 | header[2] | uint32_t{header[3]} << 8;
    if (group == 0x0002 || group == 0xFFFE || (havePrevious && t < previous)) return false;
    const int code = DKI_VRcodeOfBytes(header[4], header[5]);
    if (code >= DK_VR_UN || code == DK_VR_UT) return false;
    *tag = t;
    *vr = code;
    *length = header[6] | uint32_t{header[7]} << 8;
    return true;
}

// The elements of the common form that follow one another whole in the current block, read and
// stored in one loop, each as the element loop below reads and stores it: a standard tag past the
// one before and past every node of the object, a VR of the short length form that is text or a
// number other than AT, the value whole in the block and a number's short enough for its cell's
// slot. The loop stops at the head of the first element of another form, which the element loop
// then reads, and so is the first element of an object that holds none yet. Asked where plainRun
// holds, for an object whose lock the run holds (at its top, or an item of a sequence, read up to
// itemEnd when that is past 0), with no trace of VR changes to write.
DK_STATUS plainElements(DKI_MsgObj* msg, DK_DecodeRun& run, uint32_t startTag, uint32_t stopTag,
                        uint32_t* previous, bool* havePrevious, int64_t itemEnd) {
    const unsigned char* const block = run.block;
    const uint32_t start = run.blockPos;
    uint32_t end = run.blockLength;
    if (itemEnd > 0) {
        // the item's end stops the loop as the end of the block does
        const uint64_t left = run.offset < static_cast<uint64_t>(itemEnd) ? static_cast<uint64_t>(itemEnd) - run.offset : 0;
        if (left < end - start) end = start + static_cast<uint32_t>(left);
    }
    uint32_t pos = start;
    CNode* tail = msg->attributes->tail;
    if (!tail) return DK_NORMAL_COMPLETION;
    // the greater of the last tag read and the last node's: the next must lie past both
    uint32_t floor = tagOf(tail)->tag;
    if (*havePrevious && *previous > floor) floor = *previous;
    bool appended = false;
    DK_STATUS status = DK_NORMAL_COMPLETION;
    while (end - pos >= 8) {
        const unsigned char* h = block + pos;
        const uint32_t group = h[0] | uint32_t{h[1]} << 8;
        const uint32_t tag = group << 16 | h[2] | uint32_t{h[3]} << 8;
        if (tag <= floor || DKI_IsPrivateGroup(static_cast<uint16_t>(group)) || group == 0x0002 ||
            group == 0xFFFE || tag > stopTag || tag < startTag || tag == kCharsetTag)
            break;
        const int vr = DKI_VRcodeOfBytes(h[4], h[5]);
        const bool text = DKI_IsTextVR(vr) && vr != DK_VR_UT;
        const uint32_t length = h[6] | uint32_t{h[7]} << 8;
        if ((!text && (!DKI_IsFixedWidthVR(vr) || vr == DK_VR_AT || length > kSlotBytes)) || end - pos - 8 < length)
            break;
        DKI_TagObj* node = DKI_appendInBlock(msg, tail, tag, vr);
        if (node) {
            appended = true;
        } else {
            // the cursor where a look-up that missed would leave it (a text's store may have moved it)
            msg->searchCursor = tail;
            if (DKI_appendNewTag(msg, tail, tag, vr, &node) != DK_NORMAL_COMPLETION) break; // the loop below tells it
        }
        tail = msg->attributes->tail;
        floor = tag;
        const unsigned char* p = h + 8;
        pos += 8 + length;
        if (length == 0) {
            // as DKI_SetNodeToNull leaves a node just made: one empty value
            DKI_ValueObj* piece = DKI_newNodeValueObj(node, 0);
            if (!piece) {
                status = DK_SYSTEM_ERROR;
                break;
            }
            node->values = node->lastValue = piece;
            node->valueCount = 1;
            continue;
        }
        if (text) {
            status = storeTextValues(msg, node, p, length);
            if (status == DK_NORMAL_COMPLETION) continue;
            if (status == DK_SYSTEM_ERROR) break;
            DKlog(DKLOG_T5, "(%4.4x,%4.4x): %s", groupOf(tag), elementOf(tag), "Value from stream had problem:");
            DKlog(DKLOG_T5, "|   %s", DK_Error_Message(status));
            status = DK_NORMAL_COMPLETION;
            continue;
        }
        // a number in the order it is kept in, as decodeValue stores it
        DKI_ValueObj* piece = DKI_newReadValueObj(msg, node, length);
        if (!piece) {
            status = DK_SYSTEM_ERROR;
            break;
        }
        std::memcpy(piece->value, p, length);
        node->values = node->lastValue = piece;
        node->valueCount = static_cast<int32_t>(length / static_cast<uint32_t>(DKI_VRWidth(vr)));
        node->valueLength = length;
    }
    if (appended) DKI_MarkAppended(msg);
    if (pos != start) {
        run.blockPos = pos;
        run.offset += pos - start;
        run.errorTag = floor;
        *previous = floor;
        *havePrevious = true;
    }
    return status;
}

DK_STATUS endOfInput(DK_DecodeRun& run, int64_t itemEnd) {
    if (itemEnd == 0 || !run.nested) return DK_NORMAL_COMPLETION;
    if (itemEnd < 0) DKlog(DKLOG_ERROR, "Missing Item Delimiter in input stream");
    else DKlog(DKLOG_ERROR, "Not all item data in input stream");
    DKI_NoteReadFailure(itemEnd < 0 ? "the %s is cut short: it ends inside an item of a sequence, before the item's end"
                                    : "the %s is cut short: it ends before the end of an item of a sequence",
                        inputWord(run));
    return DK_INVALID_VALUE_FOR_VR;
}

// An undefined-length UN value in explicit VR is a sequence encoded in implicit little endian.
DK_STATUS decodeUNSequence(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length, DK_DecodeRun& run, bool skip,
                           bool* unread) {
    int saved[4] = {run.syntax, run.explicitVR, run.byteOrder, run.encapsulated};
    run.syntax = IMPLICIT_LITTLE_ENDIAN;
    run.explicitVR = 0;
    run.byteOrder = DK_LITTLE_ENDIAN;
    if (node->vr == DK_VR_UN || (node->vr != DK_VR_SQ && !DKI_IsByteStreamVR(node->vr))) node->vr = DK_VR_SQ;
    DK_STATUS status = decodeValue(msg, node, length, run, skip, unread);
    run.syntax = saved[0];
    run.explicitVR = saved[1];
    run.byteOrder = saved[2];
    run.encapsulated = saved[3];
    return status;
}

// Reads past one element the object does not keep, as a value or as an undefined-length UN
// sequence.
DK_STATUS skipElement(DKI_MsgObj* msg, uint32_t tag, int vr, uint32_t length, DK_DecodeRun& run, bool unSequence) {
    DKI_TagObj scratch{};
    scratch.tag = tag;
    scratch.vr = vr;
    bool unread = false;
    return unSequence ? decodeUNSequence(msg, &scratch, length, run, true, &unread)
                      : decodeValue(msg, &scratch, length, run, true, &unread);
}

} // namespace

DK_STATUS decode::decodeStream(DKI_MsgObj* msg, uint32_t startTag, uint32_t stopTag, DK_DecodeRun& run,
                               int64_t itemEnd) {
    bool fileTop = (msg->kind == DKI_KIND_FILE || msg->kind == DKI_KIND_DICOMDIR) && !run.nested;
    DK_STATUS status;
    if (fileTop && (status = readPreamble(msg, run)) != DK_NORMAL_COMPLETION) return status;
    bool firstElement = fileTop;
    // asked once a run, not for each element: a trace level switched on meanwhile shows its lines
    // from the next read on
    const bool dropsT8 = DKI_LogDrops(DKLOG_T8);
    uint32_t previous = 0;
    bool havePrevious = false;
    // the last element was read by plainHead and stored as text, which leaves the run's state as
    // it was: plainRun still holds without asking again
    bool stillPlain = false;
    // the run holds the lock of the object whose elements plainElements adds: the one at its top,
    // or an item
    const bool held = itemEnd == 0 ? run.topLocked && msg == run.top : msg == run.heldItem;
    for (;;) {
        if (held && !firstElement && dropsT8 && (stillPlain || plainRun(run, msg))) {
            if ((status = plainElements(msg, run, startTag, stopTag, &previous, &havePrevious, itemEnd)) !=
                DK_NORMAL_COMPLETION)
                return status;
            stillPlain = true;
        }
        uint64_t elementStart = run.offset;
        unsigned char header[8];
        uint32_t tag;
        int streamVR;
        uint32_t length;
        const bool plain = itemEnd == 0 && !firstElement && (stillPlain || plainRun(run, msg)) &&
                           plainHead(run, previous, havePrevious, header, &tag, &streamVR, &length);
        stillPlain = false;
        if (plain) {
            run.blockPos += 8;
            run.offset += 8;
            run.errorTag = tag;
            previous = tag;
            havePrevious = true;
        } else {
            if (itemEnd > 0 && run.offset >= static_cast<uint64_t>(itemEnd)) {
                if (run.offset > static_cast<uint64_t>(itemEnd)) {
                    DKI_NoteReadFailure("an element ends past the end of the item of a sequence that holds it");
                    return DK_INVALID_VALUE_FOR_VR;
                }
                return DK_NORMAL_COMPLETION;
            }
            if (run.isFile && run.metaTracking && run.offset >= run.metaEnd && !run.nested) {
                useDataSyntax(run);
                if (run.deflated && run.rawZone && (status = startInflating(run, nullptr, 0)) != DK_NORMAL_COMPLETION)
                    return status;
            }
            elementStart = run.offset;
            if (atEnd(run, &status)) {
                if (status != DK_NORMAL_COMPLETION) return status;
                if (firstElement) {
                    // a prefix with nothing after it is a file cut short, not an empty one
                    DKlog(DKLOG_ERROR, "File ends after its preamble and prefix");
                    DKI_NoteReadFailure("the file is cut short: it ends after its preamble and prefix, before any element");
                    return DK_UNEXPECTED_EOD;
                }
                run.stopOffset = run.offset;
                return endOfInput(run, itemEnd);
            }
            const unsigned char* h;
            if ((status = need(run, 8, &h)) != DK_NORMAL_COMPLETION) {
                if (status == DK_END_OF_DATA && run.oddBlock && !run.deflated && !run.nested && itemEnd == 0 &&
                    ((run.offset - elementStart) & 1)) {
                    // less than a header after the last element of a file of odd length: the
                    // elements are all read and the odd length is what is wrong
                    DKI_NoteReadFailure("the file's length is odd: %llu byte(s) follow its last element, which ends at byte %llu",
                                        static_cast<unsigned long long>(run.offset - elementStart),
                                        static_cast<unsigned long long>(elementStart));
                    run.stopOffset = elementStart;
                    return DK_NORMAL_COMPLETION;
                }
                if (status == DK_END_OF_DATA)
                    DKI_NoteReadFailure("the %s is cut short: it ends inside the header of the element after (%04X,%04X)",
                                        inputWord(run), groupOf(previous), elementOf(previous));
                return status;
            }
            std::memcpy(header, h, 8);
            if (firstElement) {
                firstElement = false;
                if (!isVRText(header + 4) && header[0] == 0x02 && header[1] == 0x00) {
                    run.syntax = IMPLICIT_LITTLE_ENDIAN;
                    run.explicitVR = 0;
                    run.byteOrder = DK_LITTLE_ENDIAN;
                    run.encapsulated = 0;
                }
            }
            tag = (uint32_t{u16(run, header)} << 16) | u16(run, header + 2);
            if (run.isFile && !run.nested && (run.metaTracking || run.syntaxSeen) && groupOf(tag) != 0x0002) {
                useDataSyntax(run);
                tag = (uint32_t{u16(run, header)} << 16) | u16(run, header + 2);
            }
            if (run.deflated && run.rawZone && !run.nested && groupOf(tag) > 0x0003) {
                if ((status = startInflating(run, header, 8)) != DK_NORMAL_COMPLETION) return status;
                continue;
            }
            run.errorTag = tag;
            if (itemEnd < 0 && tag == DK_TAG_ItemDelimitationItem) return DK_NORMAL_COMPLETION;
            if (msg == run.streamRecord && !run.holding && tag > kHoldTag) {
                run.holding = true;
                run.hold.assign(header, header + 8);
            }
            if (havePrevious && tag < previous && !Cfg->ALLOW_OUT_OF_ORDER_TAGS) {
                DKlog(DKLOG_ERROR, "Tags not in ascending order: (%.4x,%.4x) found after (%.4x,%.4x)", groupOf(tag),
                      elementOf(tag), groupOf(previous), elementOf(previous));
                DKI_NoteReadFailure("its elements are not in ascending order: (%04X,%04X) comes after (%04X,%04X)",
                                    groupOf(tag), elementOf(tag), groupOf(previous), elementOf(previous));
                return DK_OUT_OF_ORDER_TAG;
            }
            previous = tag;
            havePrevious = true;
            // read once the node is found missing, after the walk to its place (an explicit VR
            // mostly spares the look-up)
            if (!run.explicitVR) DKI_PrefetchDictionarySlot(tag);
            streamVR = DK_VR_UN;
            if (run.explicitVR && groupOf(tag) != 0xFFFE) {
                char text[3] = {static_cast<char>(header[4]), static_cast<char>(header[5]), 0};
                streamVR = DKI_VRcodeOfBytes(header[4], header[5]);
                bool shortForm = (streamVR != DK_VR_UT && streamVR < DK_VR_UN) || std::strcmp(text, "??") == 0 ||
                                 std::strcmp(text, "UK") == 0;
                if (streamVR == DK_VR_UN && !isVRText(header + 4) && std::strcmp(text, "??") != 0 && std::strcmp(text, "UK") != 0)
                    shortForm = false;
                if (shortForm) {
                    length = u16(run, header + 6);
                } else if (header[6] != 0 || header[7] != 0) {
                    DKlog(DKLOG_WARNING, "Tag (%04x,%04x) of VR %c%c reserved bytes incorrect.  Assuming encoded as 2 byte length",
                          groupOf(tag), elementOf(tag), header[4], header[5]);
                    length = u16(run, header + 6);
                } else {
                    const unsigned char* l;
                    if ((status = need(run, 4, &l)) != DK_NORMAL_COMPLETION) return status;
                    length = u32(run, l);
                    std::memcpy(run.stopHeader + 8, l, 4);
                }
            } else {
                length = u32(run, header + 4);
            }
        }
        if (length != kUndefinedLength && itemEnd > 0 && run.offset + length > static_cast<uint64_t>(itemEnd)) {
            DKlog(DKLOG_ERROR, "Not all item data in input stream");
            DKI_NoteReadFailure("(%04X,%04X) is longer than what is left of the item of a sequence that holds it",
                                groupOf(tag), elementOf(tag));
            return DK_INVALID_VALUE_FOR_VR;
        }
        if (tag > stopTag) {
            run.stopOffset = elementStart;
            run.stopped = true;
            std::memcpy(run.stopHeader, header, 8);
            run.stopHeaderLength = static_cast<uint32_t>(run.offset - elementStart);
            return DK_NORMAL_COMPLETION;
        }
        bool unread = false;
        if (tag < startTag) {
            const bool sequenceLike = length == kUndefinedLength && tag != kPixelDataTag;
            int vr = streamVR;
            if (!run.explicitVR) {
                int dictionaryVR;
                uint16_t a, b;
                vr = DKI_Get_Dictionary_Info(tag, "", &dictionaryVR, &a, &b, nullptr, 0) == DK_NORMAL_COMPLETION
                         ? dictionaryVR
                         : DK_VR_UN;
                if (vr == DK_VR_UN && sequenceLike) vr = DK_VR_SQ;
            }
            const bool unSequence = run.explicitVR && vr == DK_VR_UN && sequenceLike;
            if ((status = skipElement(msg, tag, vr, length, run, unSequence)) != DK_NORMAL_COMPLETION) return status;
            continue;
        }
        bool isPrivate = DKI_IsPrivateTag(tag);
        if (isPrivate && elementOf(tag) >= 0x10 && elementOf(tag) <= 0xFF) {
            if (length == kUndefinedLength) {
                DKI_NoteReadFailure("private creator (%04X,%04X) has an undefined length", groupOf(tag), elementOf(tag));
                return DK_INVALID_VALUE_FOR_VR;
            }
            if ((status = privateCreator(msg, tag, length, run)) != DK_NORMAL_COMPLETION) return status;
            continue;
        }
        if (isPrivate && elementOf(tag) >= 0x1000) {
            uint8_t block = static_cast<uint8_t>(elementOf(tag) >> 8);
            bool mapped = false;
            for (const auto& c : run.creators)
                if (c.object == msg && c.group == groupOf(tag) && c.streamBlock == block) {
                    tag = (tag & 0xFFFF00FFu) | (uint32_t{c.messageBlock} << 8);
                    mapped = true;
                    break;
                }
            if (!mapped && !Cfg->ALLOW_INVALID_PRIVATE_ATTRIBUTES) {
                DKlog(DKLOG_T8, "Private stream tag (%4.4x,%4.4x) ignored: no creator", groupOf(tag), elementOf(tag));
                const int vr = run.explicitVR ? streamVR : (length == kUndefinedLength ? DK_VR_SQ : DK_VR_UN);
                status = skipElement(msg, tag, vr, length, run,
                                     run.explicitVR && streamVR == DK_VR_UN && length == kUndefinedLength);
                if (status != DK_NORMAL_COMPLETION) return status;
                continue;
            }
        }
        DKI_TagObj* node = nullptr;
        status = nodeForElement(msg, tag, streamVR, length, run, dropsT8, &node);
        if (status != DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_ERROR, "Error adding stream tag (%4.4x,%4.4x):", groupOf(tag), elementOf(tag));
            DKlog(DKLOG_ERROR, "|   \"%s\"", DK_Error_Message(status));
            status = skipElement(msg, tag, run.explicitVR ? streamVR : DK_VR_UN, length, run, false);
            if (status != DK_NORMAL_COMPLETION) return status;
            continue;
        }
        bool convertUN = false;
        if (run.explicitVR && groupOf(tag) != 0xFFFE) {
            if (streamVR != DK_VR_UN && streamVR != node->vr) {
                DKlog(DKLOG_T8, "(%4.4x,%4.4x): changing VR from %s to %s encoded in stream", groupOf(tag), elementOf(tag),
                      DKI_VRcodeToASCII(node->vr), DKI_VRcodeToASCII(streamVR));
                DKI_FreeAttributeValues(msg, node, false, false);
                node->vr = streamVR;
                node->foreignVR[0] = node->foreignVR[1] = 0;
            } else if (streamVR == DK_VR_UN &&
                       (node->vr != DK_VR_UN || (length == kUndefinedLength && tag != kPixelDataTag))) {
                convertUN = true;
            }
        } else if (!run.explicitVR && (node->vr == DK_VR_US || node->vr == DK_VR_SS) && usOrSs(tag)) {
            int vr = signedPixels(msg, run) ? DK_VR_SS : DK_VR_US;
            if (vr != node->vr) {
                DKI_FreeAttributeValues(msg, node, false, false);
                node->vr = vr;
            }
        } else if (length == kUndefinedLength && tag != kPixelDataTag && node->vr != DK_VR_SQ) {
            DKlog(DKLOG_T8, "(%4.4x,%4.4x): Undefined length UN attribute in stream, changing VR to SQ", groupOf(tag),
                  elementOf(tag));
            node->vr = DK_VR_SQ;
        }
        if (node->vr == DK_VR_UN && !convertUN) {
            char text[3] = {static_cast<char>(header[4]), static_cast<char>(header[5]), 0};
            const char* dictionaryVR = run.explicitVR ? nullptr : DKI_DictionaryForeignVR(tag);
            if (run.explicitVR && groupOf(tag) != 0xFFFE && isForeignVR(text)) std::memcpy(node->foreignVR, text, 2);
            else if (dictionaryVR) std::memcpy(node->foreignVR, dictionaryVR, 2);
            else node->foreignVR[0] = node->foreignVR[1] = 0;
        }
        if (convertUN) {
            if (length == kUndefinedLength) {
                status = decodeUNSequence(msg, node, length, run, false, &unread);
            } else {
                const unsigned char* p = nullptr;
                status = length ? need(run, length, &p) : DK_NORMAL_COMPLETION;
                if (status != DK_NORMAL_COMPLETION) {
                    unread = true;
                } else {
                    std::vector<unsigned char> bytes(p, p + length);
                    DK_STATUS s = DKI_DecodeValueFromBuffer(msg, node, IMPLICIT_LITTLE_ENDIAN, length, bytes.data());
                    if (s != DK_NORMAL_COMPLETION) {
                        DKlog(DKLOG_WARNING, "Unable to convert tag (%4.4x,%4.4x) from UN to %s, ignoring", groupOf(tag),
                              elementOf(tag), DKI_VRcodeToASCII(node->vr));
                        DKI_FreeAttributeValues(msg, node, false, false);
                        node->vr = DK_VR_UN;
                        status = appendRaw(msg, node, bytes.data(), length, true);
                    }
                }
            }
        } else if (length - 1 < 2147483647u && DKI_IsTextVR(node->vr)) {
            // a text value of defined length, most of a header's: straight to its store, as
            // decodeValue would take it
            const unsigned char* p;
            status = need(run, length, &p);
            if (status != DK_NORMAL_COMPLETION) unread = true;
            else status = storeTextValues(msg, node, p, length);
            stillPlain = plain && status == DK_NORMAL_COMPLETION;
        } else {
            status = decodeValue(msg, node, length, run, false, &unread);
        }
        if (status != DK_NORMAL_COMPLETION) {
            if (unread || node->state == 'C' || status == DK_SYSTEM_ERROR) return status;
            DKlog(DKLOG_T5, "(%4.4x,%4.4x): %s", groupOf(tag), elementOf(tag), "Value from stream had problem:");
            DKlog(DKLOG_T5, "|   %s", DK_Error_Message(status));
        }
        // plainHead takes no meta element
        if (!plain && run.isFile && !run.nested && groupOf(tag) == 0x0002) {
            DK_STATUS metaStatus = DK_NORMAL_COMPLETION;
            afterMetaElement(msg, node, run, &metaStatus);
            if (metaStatus != DK_NORMAL_COMPLETION) return metaStatus;
        }
    }
}

namespace {

DK_STATUS finishRun(DKI_MsgObj* msg, DK_DecodeRun& run, DK_STATUS status, uint32_t* errorTag) {
    if (status == DK_NORMAL_COMPLETION) {
        if (errorTag) *errorTag = 0;
        if (!msg->syntaxSet && msg->kind != DKI_KIND_ITEM) msg->syntax = run.isFile ? run.dataSyntax : run.syntax;
        return status;
    }
    if (status == DK_END_OF_DATA) {
        status = DK_UNEXPECTED_EOD;
        if (run.isFile && !run.deflated)
            DKI_NoteReadFailure("the file is cut short: it ends at byte %llu, inside the value of (%04X,%04X)",
                                static_cast<unsigned long long>(run.offset), groupOf(run.errorTag), elementOf(run.errorTag));
        else
            DKI_NoteReadFailure("the %s is cut short: it ends inside the value of (%04X,%04X)", inputWord(run),
                                groupOf(run.errorTag), elementOf(run.errorTag));
    }
    if (errorTag) *errorTag = run.errorTag;
    if (run.logErrors) {
        DKlog(DKLOG_ERROR, "(%4.4x,%4.4x): %s", groupOf(run.errorTag), elementOf(run.errorTag),
              "Error during DK_Stream_To_Message:");
        DKlog(DKLOG_ERROR, "|   %s", DK_Error_Message(status));
    }
    return status;
}

DK_STATUS setRunSyntax(DK_DecodeRun& run, int syntax) {
    DK_STATUS status = DKI_GetSyntaxParmsForEnum(syntax, &run.explicitVR, &run.byteOrder, &run.encapsulated);
    if (status != DK_NORMAL_COMPLETION) return status;
    run.syntax = run.dataSyntax = syntax;
    run.dataExplicitVR = run.explicitVR;
    run.dataByteOrder = run.byteOrder;
    run.dataEncapsulated = run.encapsulated;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS streamEntry(int msgID, uint32_t startTag, uint32_t stopTag, int syntax, uint32_t* errorTag,
                      unsigned long* offset, void* userInfo, DK_StreamReadFunction function) {
    if (!errorTag || !function) return DK_NULL_POINTER_PARM;
    *errorTag = 0;
    DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
    if (!msg) return DK_INVALID_MESSAGE_ID;
    DK_DecodeRun run;
    DK_STATUS status = setRunSyntax(run, syntax);
    if (status != DK_NORMAL_COMPLETION) return status;
    run.objectId = msgID;
    run.top = msg;
    run.streamFunction = function;
    run.userInfo = userInfo;
    if (syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN) {
        run.deflated = true;
        run.rawZone = startTag < 0x00080000u;
    }
    ScopedLock hold(msg->lock);
    run.topLocked = true;
    DKI_BeginReadFailure();
    status = decodeStream(msg, startTag, stopTag, run, 0);
    if (offset) *offset = static_cast<unsigned long>(run.stopped ? run.stopOffset : run.offset);
    status = finishRun(msg, run, status, errorTag);
    DKI_EndReadFailure(status);
    return status;
}

} // namespace

DK_STATUS DKI_DecodeValueFromBuffer(DKI_MsgObj* msg, DKI_TagObj* node, int syntax, uint32_t length,
                                    const unsigned char* bytes) {
    DK_DecodeRun run;
    DK_STATUS status = setRunSyntax(run, syntax);
    if (status != DK_NORMAL_COMPLETION) return status;
    run.objectId = msg->id;
    run.top = msg;
    run.memory = bytes;
    run.memoryLength = length;
    run.endFlag = length == 0;
    run.allowOdd = true;
    bool unread = false;
    status = decodeValue(msg, node, length, run, false, &unread);
    return status == DK_END_OF_DATA ? DK_UNEXPECTED_EOD : status;
}

DK_STATUS DKI_DecodeHeldStream(DKI_MsgObj* msg) {
    if (!msg->held) return DK_NORMAL_COMPLETION;
    unsigned char* bytes = msg->held;
    uint32_t length = msg->heldLength;
    msg->held = nullptr;
    msg->heldLength = 0;
    DK_DecodeRun run;
    DK_STATUS status = setRunSyntax(run, msg->heldSyntax);
    if (status == DK_NORMAL_COMPLETION) {
        run.objectId = msg->id;
        run.top = msg;
        run.memory = bytes;
        run.memoryLength = length;
        run.endFlag = length == 0;
        run.allowOdd = true;
        run.nested = msg->kind == DKI_KIND_ITEM;
        status = decodeStream(msg, 0, 0xFFFFFFFFu, run, 0);
        if (status == DK_END_OF_DATA) status = DK_UNEXPECTED_EOD;
    }
    if (status != DK_NORMAL_COMPLETION) {
        msg->held = bytes;
        msg->heldLength = length;
        return status;
    }
    DKI_releaseBuffer(bytes);
    msg->heldSyntax = EXPLICIT_LITTLE_ENDIAN;
    msg->lastDecodedTag = kUndefinedLength;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_DecodeFromNetwork(DKI_MsgObj* msg, int syntax, DKI_AppObj* app, DKI_ReadContext* context,
                                uint32_t* errorTag, uint32_t stopTag, DKI_ReadPosition* position) {
    DK_DecodeRun run;
    DK_STATUS status = setRunSyntax(run, syntax);
    if (status != DK_NORMAL_COMPLETION) return status;
    run.objectId = msg->id;
    run.top = msg;
    run.app = app;
    run.streamFunction = DKI_StreamToMessageFunction;
    run.userInfo = context;
    run.logErrors = true;
    // a data set travels apart from its command group, so it is compressed from its first byte
    run.deflated = syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN;
    std::vector<unsigned char> resumed; // the run's first block while it lasts
    if (position && position->stopped) {
        // go on where the last run stopped: the undelivered bytes first, then the next PDVs
        resumed.swap(position->pending);
        run.block = position->pendingAt ? position->pendingAt : resumed.data();
        run.blockLength = position->pendingAt ? position->pendingLength : static_cast<uint32_t>(resumed.size());
        position->pendingAt = nullptr;
        position->pendingLength = 0;
        run.blockPos = 0;
        run.firstBlock = false;
        run.endFlag = position->last != 0;
        for (const auto& c : position->creators)
            run.creators.push_back({c.group, c.streamBlock, c.messageBlock, msg});
        // the pending bytes are inflated already; the inflater goes on with the rest
        run.inflater = static_cast<DKI_Inflater*>(position->inflater.release());
        run.compressedBytes = position->compressedBytes;
    }
    if (position) position->inflater.reset();
    if (position) position->stopped = false;
    ScopedLock hold(msg->lock);
    run.topLocked = true;
    DKI_BeginReadFailure();
    status = decodeStream(msg, 0, stopTag, run, 0);
    if (status == DK_NORMAL_COMPLETION && run.stopped && position) {
        position->stopped = true;
        position->stopTag = run.errorTag;
        position->last = run.endFlag ? 1 : 0;
        const uint32_t header = run.stopHeaderLength;
        // the header and the rest of a PDV still lie together where they were received: no copy
        if (!run.deflated && !run.inflater && run.block != resumed.data() && run.blockPos >= header &&
            std::memcmp(run.block + run.blockPos - header, run.stopHeader, header) == 0) {
            position->pending.clear();
            position->pendingAt = run.block + run.blockPos - header;
            position->pendingLength = run.blockLength - run.blockPos + header;
        } else {
            position->pending.assign(run.stopHeader, run.stopHeader + header);
            if (run.blockPos < run.blockLength)
                position->pending.insert(position->pending.end(), run.block + run.blockPos,
                                         run.block + run.blockLength);
        }
        position->creators.clear();
        for (const auto& c : run.creators)
            if (c.object == msg) position->creators.push_back({c.group, c.streamBlock, c.messageBlock});
        if (run.inflater) {
            // its unread input lies in a PDV that does not outlive this run
            status = DKI_inflateHoldInput(run.inflater);
            position->inflater = {run.inflater, DKI_inflateRelease};
            run.inflater = nullptr;
            position->compressedBytes = run.compressedBytes;
        }
    }
    if (status != DK_NORMAL_COMPLETION && context->lastResult == 2020) run.logErrors = false;
    status = finishRun(msg, run, status, errorTag);
    DKI_EndReadFailure(status);
    return status;
}

DK_STATUS DKI_DecodeFile(DKI_MsgObj* msg, DKI_AppObj* app, void* userInfo, DK_FileReadFunction function,
                         uint32_t stopTag, bool bypass, unsigned long* offset) {
    DK_DecodeRun run;
    alignas(64) unsigned char firstPlace[decode::kFirstPlace];
    setRunSyntax(run, EXPLICIT_LITTLE_ENDIAN);
    run.objectId = msg->id;
    run.top = msg;
    run.app = app;
    run.fileFunction = function;
    run.firstPlace = firstPlace;
    run.firstPlaceSize = firstReadSize();
    run.fileName = msg->file && msg->file->name ? msg->file->name : "";
    run.userInfo = userInfo;
    run.isFile = true;
    run.bypass = bypass;
    run.allowOdd = Cfg->KORVIA_OPEN_FILE != 0;
    run.inMeta = true;
    // held for the whole read, as the stream and network reads hold it: each tag's look-up and
    // insertion then takes the lock again on this thread, which costs no atomic operation
    ScopedLock hold(msg->lock);
    run.topLocked = true;
    DKI_BeginReadFailure();
    // an odd block does not end the read: the attributes are read all the same, so that a file
    // whose odd length comes from its being cut short is told as cut short
    DK_STATUS status = decodeStream(msg, 0, stopTag, run, 0);
    // an odd block whose syntax never turned out deflated
    if (status == DK_NORMAL_COMPLETION && run.oddBlock && !run.deflated) status = DK_CALLBACK_DATA_SIZE_UNEVEN;
    // a deflated data set's offsets are not the file's
    if (status == DK_NORMAL_COMPLETION && !run.deflated) noteHeadEnd(run.headEnd ? run.headEnd : run.offset);
    if (offset) *offset = static_cast<unsigned long>(run.stopped ? run.stopOffset : run.offset);
    uint32_t errorTag = 0;
    status = finishRun(msg, run, status, &errorTag);
    if (status != DK_NORMAL_COMPLETION)
        DKlog(DKLOG_WARNING, "Error with tag (%.4x,%.4x) at byte offset %lu when parsing file", groupOf(errorTag),
              elementOf(errorTag), static_cast<unsigned long>(run.offset));
    if (msg->kind == DKI_KIND_DICOMDIR) status = DKI_DirFinishRead(msg, status, errorTag);
    DKI_EndReadFailure(status);
    return status;
}

} // namespace dicora

using namespace dicora;

extern "C" DK_STATUS DK_Stream_To_Message(int msgID, uint32_t startTag, uint32_t stopTag, TRANSFER_SYNTAX syntax,
                                          uint32_t* errorTag, void* userInfo, DK_StreamReadFunction function) {
    return DKI_StartedBoundary("DK_Stream_To_Message", [&] {
        return streamEntry(msgID, startTag, stopTag, syntax, errorTag, nullptr, userInfo, function);
    });
}

extern "C" DK_STATUS DK_Stream_To_Message_With_Offset(int msgID, uint32_t startTag, uint32_t stopTag,
                                                      TRANSFER_SYNTAX syntax, uint32_t* errorTag,
                                                      unsigned long* offset, void* userInfo,
                                                      DK_StreamReadFunction function) {
    return DKI_StartedBoundary("DK_Stream_To_Message_With_Offset", [&]() -> DK_STATUS {
        if (!offset) return DK_NULL_POINTER_PARM;
        return streamEntry(msgID, startTag, stopTag, syntax, errorTag, offset, userInfo, function);
    });
}
