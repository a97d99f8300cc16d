// The stream decoder: reads a byte stream in blocks from an input function into an object,
// tolerant of VR changes, unknown and private attributes and bad values; it stops on broken
// structure, exhausted input or system errors. No length read from the input makes it allocate
// more than the input actually holds.
#include "StreamCodec.h"

#include "Flate.h"

#include "Config.h"
#include "Dictionary.h"
#include "DkTags.h"
#include "Library.h"
#include "Log.h"
#include "Portability.h"
#include "VrSyntax.h"

#include <cctype>
#include <cstring>
#include <string>

namespace dicora {

struct DK_DecodeRun {
    int objectId = -1;
    DKI_MsgObj* top = nullptr;
    DKI_AppObj* app = nullptr;
    DK_StreamReadFunction streamFunction = nullptr;
    DK_FileReadFunction fileFunction = nullptr;
    const char* fileName = nullptr;
    void* userInfo = nullptr;
    const unsigned char* memory = nullptr; // buffer input
    uint64_t memoryLength = 0;
    bool firstBlock = true;
    bool endFlag = false;
    const unsigned char* block = nullptr;
    uint32_t blockLength = 0, blockPos = 0;
    std::vector<unsigned char> assembly;
    uint64_t offset = 0;
    int syntax = EXPLICIT_LITTLE_ENDIAN;
    int explicitVR = 1, byteOrder = DK_LITTLE_ENDIAN, encapsulated = 0;
    int dataSyntax = EXPLICIT_LITTLE_ENDIAN;
    int dataExplicitVR = 1, dataByteOrder = DK_LITTLE_ENDIAN, dataEncapsulated = 0;
    bool isFile = false;
    bool metaTracking = false; // group length known, switch still to come
    bool syntaxSeen = false;   // (0002,0010) read, switch still to come
    uint64_t metaEnd = 0;
    bool nested = false;
    int depth = 0;
    bool bypass = false;
    bool logErrors = false;
    bool allowOdd = false;
    bool inMeta = false;   // a file run before its data set syntax is in force
    bool oddBlock = false; // an odd-sized block was taken while the syntax was not known yet
    uint32_t errorTag = 0;
    uint64_t stopOffset = 0;
    bool stopped = false;
    unsigned char stopHeader[12] = {}; // the header bytes of the element the run stopped at
    uint32_t stopHeaderLength = 0;
    struct Creator {
        uint16_t group;
        uint8_t streamBlock;
        uint8_t messageBlock;
        DKI_MsgObj* object;
    };
    std::vector<Creator> creators;
    // deflated syntax: bytes pass the inflater once the raw zone is left
    bool deflated = false;
    bool rawZone = false;
    DKI_Inflater* inflater = nullptr;
    uint64_t compressedBytes = 0;
    std::vector<unsigned char> seed; // bytes read before the switch, given back to the inflater
    // DICOMDIR stream storage: the record whose attributes past the links are kept encoded
    DKI_MsgObj* streamRecord = nullptr;
    bool holding = false; // every byte read goes to hold as well
    std::vector<unsigned char> hold;
    DK_DecodeRun() = default;
    DK_DecodeRun(const DK_DecodeRun&) = delete;
    DK_DecodeRun& operator=(const DK_DecodeRun&) = delete;
    ~DK_DecodeRun() { DKI_inflateEnd(&inflater); }
};

namespace {

constexpr int kMaxDepth = 64;
constexpr uint32_t kMemoryChunkLimit = 13107200;
constexpr uint32_t kHoldTag = 0x00041505; // the last directory record attribute decoded at once

// ---- input

DK_STATUS fetchRaw(DK_DecodeRun& run) {
    for (;;) {
        if (run.endFlag) return DK_END_OF_DATA;
        int size = 0;
        void* data = nullptr;
        int last = 0;
        DK_STATUS status;
        if (run.memory) {
            uint64_t left = run.memoryLength;
            size = static_cast<int>(left > 2147483646u ? 2147483646u : left);
            data = const_cast<unsigned char*>(run.memory);
            run.memory += size;
            run.memoryLength -= static_cast<uint64_t>(size);
            last = run.memoryLength == 0;
            status = DK_NORMAL_COMPLETION;
        } else if (run.fileFunction) {
            status = run.fileFunction(run.fileName, run.userInfo, &size, &data, run.firstBlock, &last);
        } else if (run.streamFunction) {
            status = run.streamFunction(run.objectId, run.userInfo, run.firstBlock, &size, &data, &last);
        } else {
            run.endFlag = true;
            return DK_END_OF_DATA;
        }
        run.firstBlock = false;
        if (status != DK_NORMAL_COMPLETION) return DK_CALLBACK_CANNOT_COMPLY;
        if (size < 0 || (size > 0 && !data)) return DK_CALLBACK_PARM_ERROR;
        if ((size & 1) && !run.allowOdd && !run.deflated) {
            // a file handed over whole: its syntax, read from the meta group in this very
            // block, decides whether an odd size is allowed (deflated data sets may be odd)
            if (!run.isFile || !run.inMeta) return DK_CALLBACK_DATA_SIZE_UNEVEN;
            run.oddBlock = true;
        }
        if (last) run.endFlag = true;
        if (size == 0) {
            if (last) return DK_END_OF_DATA;
            continue;
        }
        run.block = static_cast<const unsigned char*>(data);
        run.blockLength = static_cast<uint32_t>(size);
        run.blockPos = 0;
        return DK_NORMAL_COMPLETION;
    }
}

// The next block of decompressed bytes once the inflater has taken over.
DK_STATUS fetchInflated(DK_DecodeRun& run) {
    for (;;) {
        unsigned char* out = nullptr;
        uint32_t size = 0;
        bool ended = false;
        DK_STATUS status = DKI_inflate(run.inflater, &out, &size, &ended);
        if (status == DK_DATA_AVAILABLE) {
            run.block = out;
            run.blockLength = size;
            run.blockPos = 0;
            return DK_NORMAL_COMPLETION;
        }
        if (status != DK_NORMAL_COMPLETION) return status;
        if (run.endFlag) {
            // a data set with no attribute has no compressed stream at all
            if (ended || run.compressedBytes == 0) return DK_END_OF_DATA;
            DKlog(DKLOG_ERROR, "Unexpected error: Last flags don't match (DKI_inflate)");
            return DK_ZLIB_ERROR;
        }
        status = fetchRaw(run);
        if (status == DK_END_OF_DATA) {
            // a data set with no attribute has no compressed stream at all
            if (ended || run.compressedBytes == 0) return DK_END_OF_DATA;
            DKlog(DKLOG_ERROR, "Unexpected error: Last flags don't match (DKI_inflate)");
            return DK_ZLIB_ERROR;
        }
        if (status != DK_NORMAL_COMPLETION) return status;
        run.blockPos = run.blockLength;
        run.compressedBytes += run.blockLength;
        if ((status = DKI_inflateInput(&run.inflater, run.block, run.blockLength, run.endFlag)) != DK_NORMAL_COMPLETION)
            return status;
    }
}

DK_STATUS fetch(DK_DecodeRun& run) {
    if (!run.inflater && run.deflated && !run.rawZone) {
        DK_STATUS status = DKI_inflateInput(&run.inflater, nullptr, 0, false);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    return run.inflater ? fetchInflated(run) : fetchRaw(run);
}

// Leaves the raw zone: the given bytes (put back) and the rest of the current block go through
// the inflater, and so does every later block.
DK_STATUS startInflating(DK_DecodeRun& run, const unsigned char* putBack, uint32_t n) {
    run.rawZone = false;
    try {
        run.seed.assign(putBack, putBack + n);
        run.seed.insert(run.seed.end(), run.block + run.blockPos, run.block + run.blockLength);
    } catch (...) {
        return DK_SYSTEM_ERROR;
    }
    run.blockPos = run.blockLength;
    run.offset -= n;
    run.compressedBytes += run.seed.size();
    return DKI_inflateInput(&run.inflater, run.seed.data(), static_cast<uint32_t>(run.seed.size()),
                            run.endFlag);
}

// True when no byte is left in the input; input failures are kept in *status.
bool atEnd(DK_DecodeRun& run, DK_STATUS* status) {
    *status = DK_NORMAL_COMPLETION;
    if (run.blockPos < run.blockLength) return false;
    DK_STATUS s = fetch(run);
    if (s == DK_END_OF_DATA) return true;
    if (s != DK_NORMAL_COMPLETION) {
        *status = s;
        return true;
    }
    return false;
}

// n contiguous bytes; the assembly buffer grows only as data arrives.
DK_STATUS need(DK_DecodeRun& run, uint32_t n, const unsigned char** out) {
    if (run.blockLength - run.blockPos >= n) {
        *out = run.block + run.blockPos;
        run.blockPos += n;
        run.offset += n;
        if (run.holding) run.hold.insert(run.hold.end(), *out, *out + n);
        return DK_NORMAL_COMPLETION;
    }
    run.assembly.assign(run.block + run.blockPos, run.block + run.blockLength);
    run.blockPos = run.blockLength;
    while (run.assembly.size() < n) {
        DK_STATUS status = fetch(run);
        if (status != DK_NORMAL_COMPLETION) {
            run.offset += run.assembly.size();
            return status;
        }
        uint32_t take = static_cast<uint32_t>(n - run.assembly.size());
        if (take > run.blockLength) take = run.blockLength;
        run.assembly.insert(run.assembly.end(), run.block, run.block + take);
        run.blockPos = take;
    }
    *out = run.assembly.data();
    run.offset += n;
    if (run.holding) run.hold.insert(run.hold.end(), *out, *out + n);
    return DK_NORMAL_COMPLETION;
}

// n bytes copied straight into dest, block after block: a value that spans blocks (PDVs, file
// reads) is assembled once, in its own buffer.
DK_STATUS fill(DK_DecodeRun& run, unsigned char* dest, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        if (run.blockPos >= run.blockLength) {
            DK_STATUS status = fetch(run);
            if (status != DK_NORMAL_COMPLETION) return status;
        }
        uint32_t take = run.blockLength - run.blockPos;
        if (take > n - done) take = n - done;
        std::memcpy(dest + done, run.block + run.blockPos, take);
        if (run.holding) run.hold.insert(run.hold.end(), run.block + run.blockPos, run.block + run.blockPos + take);
        run.blockPos += take;
        run.offset += take;
        done += take;
    }
    return DK_NORMAL_COMPLETION;
}

// Up to max bytes straight from the current block (at least one unless the input is exhausted).
DK_STATUS some(DK_DecodeRun& run, uint32_t max, const unsigned char** out, uint32_t* got) {
    if (run.blockPos >= run.blockLength) {
        DK_STATUS status = fetch(run);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    uint32_t n = run.blockLength - run.blockPos;
    if (n > max) n = max;
    *out = run.block + run.blockPos;
    *got = n;
    run.blockPos += n;
    run.offset += n;
    if (run.holding) run.hold.insert(run.hold.end(), *out, *out + n);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS skip(DK_DecodeRun& run, uint64_t n) {
    while (n > 0) {
        const unsigned char* p;
        uint32_t got = 0;
        DK_STATUS status = some(run, n > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(n), &p, &got);
        if (status != DK_NORMAL_COMPLETION) return status;
        n -= got;
    }
    return DK_NORMAL_COMPLETION;
}

uint16_t u16(const DK_DecodeRun& run, const unsigned char* p) {
    return run.byteOrder == DK_BIG_ENDIAN ? static_cast<uint16_t>((p[0] << 8) | p[1])
                                          : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t u32(const DK_DecodeRun& run, const unsigned char* p) {
    return run.byteOrder == DK_BIG_ENDIAN ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                                          : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                                (uint32_t{p[3]} << 24);
}

bool isVRText(const unsigned char* p) {
    static const char* const kTexts = "AEASCSDADSDTISLOLTPNSHSTTMUTUISSUSATSLULFLFDUNOBOWOLOFSQ";
    for (int i = 0; i < 28; ++i)
        if (kTexts[2 * i] == static_cast<char>(p[0]) && kTexts[2 * i + 1] == static_cast<char>(p[1])) return true;
    return false;
}

void useDataSyntax(DK_DecodeRun& run) {
    if (run.dataSyntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN && !run.inflater) {
        run.deflated = true;
        run.rawZone = true;
    }
    run.syntax = run.dataSyntax;
    run.explicitVR = run.dataExplicitVR;
    run.byteOrder = run.dataByteOrder;
    run.encapsulated = run.dataEncapsulated;
    run.metaTracking = false;
    run.inMeta = false;
    run.syntaxSeen = false;
}

bool printable4(const char* p) {
    for (int i = 0; i < 4; ++i)
        if (!std::isprint(static_cast<unsigned char>(p[i]))) return false;
    return true;
}

DK_STATUS readPreamble(DKI_MsgObj* msg, DK_DecodeRun& run) {
    const unsigned char* p;
    DK_STATUS status = need(run, 132, &p);
    if (status == DK_NORMAL_COMPLETION) {
        if (!msg->file && DKI_MakeFileRecord(msg, "") != DK_NORMAL_COMPLETION) return DK_SYSTEM_ERROR;
        std::memcpy(msg->file->preamble, p, 128);
        char prefix[4];
        std::memcpy(prefix, p + 128, 4);
        const char* name = run.fileName ? run.fileName : (msg->file->name ? msg->file->name : "");
        if (std::memcmp(prefix, "DICM", 4) == 0) {
            std::memcpy(msg->file->prefix, prefix, 4);
            return DK_NORMAL_COMPLETION;
        }
        bool text = printable4(prefix);
        unsigned b0 = static_cast<unsigned char>(prefix[0]), b1 = static_cast<unsigned char>(prefix[1]),
                 b2 = static_cast<unsigned char>(prefix[2]), b3 = static_cast<unsigned char>(prefix[3]);
        if (Cfg->FORCE_DICM_IN_PREFIX) {
            if (text)
                DKlog(DKLOG_T8, "Replacing invalid DICOM file prefix '%c%c%c%c' in '%s' with 'DICM'", prefix[0], prefix[1],
                      prefix[2], prefix[3], name);
            else
                DKlog(DKLOG_T8, "Replacing invalid DICOM file prefix '%X%X%X%X' in '%s' with 'DICM'", b0, b1, b2, b3, name);
            std::memcpy(msg->file->prefix, "DICM", 4);
            return DK_NORMAL_COMPLETION;
        }
        if (text)
            DKlog(DKLOG_ERROR, "Invalid DICOM file prefix '%c%c%c%c' in '%s'", prefix[0], prefix[1], prefix[2], prefix[3], name);
        else
            DKlog(DKLOG_ERROR, "Invalid DICOM file prefix '%X%X%X%X' in '%s'", b0, b1, b2, b3, name);
        status = DK_INVALID_FILE;
    } else if (status == DK_END_OF_DATA) {
        status = DK_INVALID_FILE;
    }
    DKlog(DKLOG_ERROR, "Failure in reading the file preamble and prefix: %s", DK_Error_Message(status));
    return status;
}

// ---- values

DK_STATUS decodeStream(DKI_MsgObj* msg, uint32_t startTag, uint32_t stopTag, DK_DecodeRun& run, int64_t itemEnd);
DK_STATUS decodeValue(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length, DK_DecodeRun& run, bool skipMode,
                      bool* unread);

// Appends raw bytes to a byte-stream value in memory or in the file store.
DK_STATUS appendRaw(DKI_MsgObj* msg, DKI_TagObj* node, const unsigned char* bytes, uint32_t n, bool set) {
    if (node->state == 'F') return DKI_PutToFile(msg, node, bytes, n, false, set, false);
    DKI_ValueObj* piece = nullptr;
    DK_STATUS status = DKI_ReserveValue(msg, node, n, set, &piece);
    if (status != DK_NORMAL_COMPLETION) return status;
    if (n) std::memcpy(piece->value, bytes, n);
    return DK_NORMAL_COMPLETION;
}

void swapUnits(unsigned char* p, uint32_t n, int unit) {
    for (uint32_t i = 0; i + static_cast<uint32_t>(unit) <= n; i += static_cast<uint32_t>(unit))
        for (int a = 0, b = unit - 1; a < b; ++a, --b) {
            unsigned char t = p[i + a];
            p[i + a] = p[i + b];
            p[i + b] = t;
        }
}

// The chunk a large in-memory value is cut into: one frame when frames divide it evenly.
uint32_t memoryChunk(DKI_MsgObj* msg, uint32_t total) {
    int frames = 1;
    DKI_TagObj* node;
    if (DKI_GetAttribute(true, msg, DK_TAG_NumberOfFrames, DK_TYPE_INT, 4, &frames, &node) != DK_NORMAL_COMPLETION ||
        frames < 1)
        frames = 1;
    uint32_t chunk = total;
    if (frames > 1 && total % static_cast<uint32_t>(frames) == 0 && (total / static_cast<uint32_t>(frames)) % 2 == 0)
        chunk = total / static_cast<uint32_t>(frames);
    return chunk > kMemoryChunkLimit ? kMemoryChunkLimit : chunk;
}

DK_STATUS readByteStream(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t n, DK_DecodeRun& run, bool* unread) {
    if (run.app) DKI_AttachAppCallbackForTag(run.app, msg, node);
    if (node->state == 'C' && static_cast<long>(n) < static_cast<long>(Cfg->CALLBACK_MIN_DATA_SIZE))
        DKI_DetachCallback(msg, node);
    int unit = node->vr == DK_VR_OW ? 2 : (node->vr == DK_VR_OL || node->vr == DK_VR_OF) ? 4 : 1;
    bool swap = unit > 1 && run.byteOrder != DKI_NativeOrder(node->vr);
    uint32_t workSize = Cfg->WORK_BUFFER_SIZE > 0 ? static_cast<uint32_t>(Cfg->WORK_BUFFER_SIZE) : 28672u;
    if (node->state == 'C') {
        uint32_t length = n;
        int scratch = 0;
        if (run.bypass) {
            uint64_t at = run.offset;
            void* where = &at;
            if (DKI_CallValueCallback(msg, node, DK_PROVIDING_OFFSET, &length, &where, 0, &scratch) != DK_NORMAL_COMPLETION)
                return DK_CALLBACK_CANNOT_COMPLY;
            DK_STATUS status = skip(run, n);
            if (status != DK_NORMAL_COMPLETION) return status;
            node->valueLength = n;
            node->valueCount = 1;
            return DK_NORMAL_COMPLETION;
        }
        if (DKI_CallValueCallback(msg, node, DK_PROVIDING_LENGTH, &length, nullptr, 0, &scratch) != DK_NORMAL_COMPLETION)
            return DK_CALLBACK_CANNOT_COMPLY;
        uint32_t left = n;
        int first = 1;
        std::vector<unsigned char> swapped;
        while (left > 0) {
            const unsigned char* p;
            uint32_t got = 0;
            DK_STATUS status = some(run, left, &p, &got);
            if (status != DK_NORMAL_COMPLETION) {
                *unread = true;
                return status;
            }
            if (unit > 1 && got % static_cast<uint32_t>(unit) && got < left) {
                // cut to whole units: take the rest of the unit from the next block
                uint32_t whole = got - got % static_cast<uint32_t>(unit);
                run.blockPos -= got - whole;
                run.offset -= got - whole;
                if (run.holding) run.hold.resize(run.hold.size() - (got - whole));
                got = whole;
                if (got == 0) {
                    if ((status = need(run, static_cast<uint32_t>(unit), &p)) != DK_NORMAL_COMPLETION) return status;
                    got = static_cast<uint32_t>(unit);
                }
            }
            left -= got;
            void* data = const_cast<unsigned char*>(p);
            if (swap) {
                swapped.assign(p, p + got);
                swapUnits(swapped.data(), got, unit);
                data = swapped.data();
            }
            int last = left == 0;
            uint32_t pieceLength = got;
            if (DKI_CallValueCallback(msg, node, DK_PROVIDING_DATA, &pieceLength, &data, first, &last) !=
                DK_NORMAL_COMPLETION)
                return DK_CALLBACK_CANNOT_COMPLY;
            first = 0;
        }
        node->valueLength = n;
        node->valueCount = 1;
        return DK_NORMAL_COMPLETION;
    }
    bool toFile = n >= static_cast<uint32_t>(msg->largeThreshold) && msg->largeStore == 'F';
    if (toFile) node->state = 'F';
    uint32_t left = n;
    bool set = true;
    uint32_t chunkTarget = toFile ? workSize : (n > 131071 ? memoryChunk(msg, n) : n);
    if (chunkTarget == 0) chunkTarget = n;
    while (left > 0) {
        uint32_t chunk = left < chunkTarget ? left : chunkTarget;
        if (toFile && run.blockLength - run.blockPos > chunk && run.blockLength - run.blockPos <= left)
            chunk = run.blockLength - run.blockPos; // follow the bytes at hand
        if (unit > 1 && chunk < left) chunk -= chunk % static_cast<uint32_t>(unit);
        if (chunk == 0) chunk = left;
        DK_STATUS status;
        if (node->state != 'F') {
            // straight into the value's own buffer: no assembly copy
            DKI_ValueObj* piece = nullptr;
            if ((status = DKI_ReserveValue(msg, node, chunk, set, &piece)) != DK_NORMAL_COMPLETION) return status;
            if ((status = fill(run, piece->value, chunk)) != DK_NORMAL_COMPLETION) {
                std::memset(piece->value, 0, chunk); // never show what the buffer held before
                *unread = true;
                return status;
            }
            if (swap) swapUnits(piece->value, chunk, unit);
            set = false;
            left -= chunk;
            continue;
        }
        const unsigned char* p;
        status = need(run, chunk, &p);
        if (status != DK_NORMAL_COMPLETION) {
            *unread = true;
            return status;
        }
        if (node->state == 'F') {
            if (swap) {
                std::vector<unsigned char> copy(p, p + chunk);
                swapUnits(copy.data(), chunk, unit);
                status = DKI_PutToFile(msg, node, copy.data(), chunk, false, set, false);
            } else {
                status = DKI_PutToFile(msg, node, p, chunk, false, set, false);
            }
        } else {
            DKI_ValueObj* piece = nullptr;
            status = DKI_ReserveValue(msg, node, chunk, set, &piece);
            if (status == DK_NORMAL_COMPLETION) {
                std::memcpy(piece->value, p, chunk);
                if (swap) swapUnits(piece->value, chunk, unit);
            }
        }
        if (status != DK_NORMAL_COMPLETION) return status;
        set = false;
        left -= chunk;
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS readEncapsulated(DKI_MsgObj* msg, DKI_TagObj* node, DK_DecodeRun& run) {
    if (!run.encapsulated)
        DKlog(DKLOG_WARNING, "Undefined length pixel data encountered in non-encapsulated transfer syntax");
    if (node->tag != kPixelDataTag)
        DKlog(DKLOG_WARNING, "Undefined length attribute (%.4X,%.4X) encountered in message that should not be undefined",
              groupOf(node->tag), elementOf(node->tag));
    if (run.nested) {
        msg->syntax = run.syntax;
        if (!run.top->pendingEncapItems) run.top->pendingEncapItems = CObList_New();
        if (run.top->pendingEncapItems)
            CObList_AddTail(run.top->pendingEncapItems, reinterpret_cast<void*>(static_cast<intptr_t>(msg->id)));
    }
    bool set = true;
    for (bool first = true;; first = false) {
        DK_STATUS status;
        if (!first) {
            if (atEnd(run, &status)) {
                if (status != DK_NORMAL_COMPLETION) return status;
                DKlog(DKLOG_WARNING, "(%4.4x,%4.4x): End of file encountered before sequence delimiter encountered",
                      groupOf(node->tag), elementOf(node->tag));
                return DK_NORMAL_COMPLETION;
            }
        }
        const unsigned char* h;
        if ((status = need(run, 8, &h)) != DK_NORMAL_COMPLETION) return status;
        unsigned char header[8];
        std::memcpy(header, h, 8);
        uint32_t tag = (uint32_t{u16(run, header)} << 16) | u16(run, header + 2);
        uint32_t length = u32(run, header + 4);
        if (tag != DK_TAG_Item && tag != DK_TAG_SequenceDelimitationItem) {
            DKlog(DKLOG_ERROR, "Expecting item tag or sequence delimiter in stream, encountered (%.4X,%.4X)",
                  groupOf(tag), elementOf(tag));
            return DK_INVALID_VALUE_FOR_VR;
        }
        if (tag == DK_TAG_SequenceDelimitationItem) return appendRaw(msg, node, header, 8, set);
        if (length == kUndefinedLength) return DK_INVALID_VALUE_FOR_VR;
        if (first) {
            // the offset table item is kept whole, header included, as the first value
            const unsigned char* p;
            if ((status = need(run, length, &p)) != DK_NORMAL_COMPLETION) return status;
            std::vector<unsigned char> item(header, header + 8);
            item.insert(item.end(), p, p + length);
            if ((status = appendRaw(msg, node, item.data(), static_cast<uint32_t>(item.size()), true)) != DK_NORMAL_COMPLETION)
                return status;
            set = false;
            continue;
        }
        if ((status = appendRaw(msg, node, header, 8, set)) != DK_NORMAL_COMPLETION) return status;
        set = false;
        uint32_t left = length;
        while (left > 0) {
            const unsigned char* p;
            uint32_t got = 0;
            if ((status = some(run, left > kMemoryChunkLimit ? kMemoryChunkLimit : left, &p, &got)) != DK_NORMAL_COMPLETION)
                return status;
            if ((status = appendRaw(msg, node, p, got, false)) != DK_NORMAL_COMPLETION) return status;
            left -= got;
        }
    }
}

const char* itemNameFor(DKI_MsgObj* msg, DKI_TagObj* node) {
    if (msg->kind == DKI_KIND_DICOMDIR) return "MOUSE";
    if (node->requirement && node->requirement->values && node->requirement->values->head)
        return static_cast<DK_Valid_Value*>(node->requirement->values->head->element)->text;
    return "MOUSE";
}

// A directory record read with stream storage on: its attributes past the links, read as they
// came, become the record's held stream and leave the record until one of them is asked for.
DK_STATUS holdRecordRest(DKI_MsgObj* item, DK_DecodeRun& run, bool undefinedLength) {
    if (!run.holding) return DK_NORMAL_COMPLETION;
    run.holding = false;
    std::vector<unsigned char> bytes;
    bytes.swap(run.hold);
    // the item's own delimiter was read with the rest
    static const unsigned char kEnd[4] = {0xFE, 0xFF, 0x0D, 0xE0};
    if (undefinedLength && bytes.size() >= 8 && std::memcmp(bytes.data() + bytes.size() - 8, kEnd, 4) == 0)
        bytes.resize(bytes.size() - 8);
    DKI_DeleteRange(item, kHoldTag + 1, 0xFFFFFFFFu);
    if (bytes.empty()) return DK_NORMAL_COMPLETION;
    auto* held = static_cast<unsigned char*>(DKI_newBuffer(static_cast<uint32_t>(bytes.size())));
    if (!held) return DK_SYSTEM_ERROR;
    std::memcpy(held, bytes.data(), bytes.size());
    if (item->held) DKI_releaseBuffer(item->held);
    item->held = held;
    item->heldLength = static_cast<uint32_t>(bytes.size());
    item->heldSyntax = run.syntax;
    item->lastDecodedTag = kHoldTag;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS decodeSequence(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length, DK_DecodeRun& run, bool skipMode) {
    if (run.depth >= kMaxDepth) return DK_INVALID_VALUE_FOR_VR;
    bool undefined = length == kUndefinedLength;
    uint64_t end = run.offset + length;
    bool first = true;
    for (;;) {
        if (!undefined && run.offset >= end) break;
        const unsigned char* h;
        DK_STATUS status = need(run, 8, &h);
        if (status != DK_NORMAL_COMPLETION) return status;
        uint32_t tag = (uint32_t{u16(run, h)} << 16) | u16(run, h + 2);
        uint32_t itemLength = u32(run, h + 4);
        if (tag == DK_TAG_SequenceDelimitationItem) {
            if (first && !skipMode) {
                DKI_FreeAttributeValues(msg, node, false, true);
                DKI_SetNodeToNull(msg, node, false);
            }
            break;
        }
        if (tag != DK_TAG_Item) {
            DKlog(DKLOG_ERROR, "Item tag (FFFE,E000) expected, (%.4X,%.4X) encountered in stream", groupOf(tag),
                  elementOf(tag));
            run.errorTag = tag;
            return DK_INVALID_VALUE_FOR_VR;
        }
        if (itemLength != kUndefinedLength && !undefined && run.offset + itemLength > end) {
            run.errorTag = DK_TAG_Item;
            return DK_INVALID_VALUE_FOR_VR;
        }
        DKI_MsgObj* item = nullptr;
        if ((status = DKI_NewObject(DKI_KIND_ITEM, itemNameFor(msg, node), &item)) != DK_NORMAL_COMPLETION) return status;
        item->charset = msg->charset;
        bool record = !skipMode && msg == run.top && msg->kind == DKI_KIND_DICOMDIR &&
                      node->tag == DK_TAG_DirectoryRecordSequence;
        if (record) DKI_DirNoteRecord(msg, item->id, run.offset - 8);
        if (!skipMode) {
            if (first) DKI_FreeAttributeValues(msg, node, false, true);
            if ((status = DKI_AddItemValue(msg, node, item->id)) != DK_NORMAL_COMPLETION) {
                DKI_FreeObject(item);
                return status;
            }
        }
        first = false;
        if (itemLength != 0) {
            bool wasNested = run.nested;
            run.nested = true;
            ++run.depth;
            if (record && Cfg->DICOMDIR_STREAM_STORAGE) run.streamRecord = item;
            int64_t limit = itemLength == kUndefinedLength ? -1 : static_cast<int64_t>(run.offset + itemLength);
            status = decodeStream(item, 0, 0xFFFFFFFFu, run, limit);
            if (run.streamRecord == item) {
                run.streamRecord = nullptr;
                DK_STATUS held = holdRecordRest(item, run, itemLength == kUndefinedLength);
                if (status == DK_NORMAL_COMPLETION) status = held;
            }
            --run.depth;
            run.nested = wasNested;
        }
        if (skipMode) DKI_FreeObject(item);
        if (record) DKI_DirRecordDecoded(item);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS storeTextValues(DKI_MsgObj* msg, DKI_TagObj* node, const unsigned char* p, uint32_t n) {
    int vr = node->vr;
    bool whole = vr == DK_VR_LT || vr == DK_VR_ST || vr == DK_VR_UT;
    bool escapes = (vr == DK_VR_LO || vr == DK_VR_PN || vr == DK_VR_SH) && msg->charset == kCharsetIso2022 &&
                   DKI_GetTagInfo(msg, kCharsetTag);
    const unsigned char* nul = static_cast<const unsigned char*>(std::memchr(p, 0, n));
    if (nul) n = static_cast<uint32_t>(nul - p); // nothing after a NUL becomes a value
    DKI_FreeAttributeValues(msg, node, false, false);
    uint32_t begin = 0;
    bool inEscape = false;
    for (uint32_t i = 0; i <= n; ++i) {
        if (i < n && escapes) {
            if (p[i] == 0x1B) {
                bool back = i + 2 < n && p[i + 1] == '(' && (p[i + 2] == 'B' || p[i + 2] == 'J');
                inEscape = !back;
                if (back) i += 2;
                continue;
            }
            if (inEscape) continue;
        }
        if (i < n && (whole || p[i] != '\\')) continue;
        uint32_t length = i - begin;
        const unsigned char* value = p + begin;
        if (length > 0 && Cfg->REMOVE_SINGLE_TRAILING_SPACE && value[length - 1] == ' ') {
            bool allSpaces = true;
            for (uint32_t k = 0; k < length && allSpaces; ++k) allSpaces = value[k] == ' ';
            if (!allSpaces) --length;
        }
        DK_STATUS status;
        if (length == 0) {
            DKI_ValueObj* piece = DKI_newValueObj(0);
            if (!piece) return DK_SYSTEM_ERROR;
            if (node->lastValue) node->lastValue->next = piece;
            else node->values = piece;
            node->lastValue = piece;
            ++node->valueCount;
            status = DK_NORMAL_COMPLETION;
        } else {
            const unsigned char* text = value;
            std::string trimmed;
            if (Cfg->REMOVE_PADDING_CHARS) {
                uint32_t b = 0, e = length;
                bool allSpaces = true;
                for (uint32_t k = 0; k < length && allSpaces; ++k) allSpaces = value[k] == ' ';
                if (!allSpaces) {
                    while (e > b && value[e - 1] == ' ') --e;
                    if (!whole)
                        while (b < e && value[b] == ' ') ++b;
                }
                text = value + b;
                length = e - b;
            }
            status = DKI_StoreValueData(msg, node, text, length, false, true, false, DK_LITTLE_ENDIAN, false);
        }
        if (status != DK_NORMAL_COMPLETION) return status;
        begin = i + 1;
    }
    if (node->tag == kCharsetTag) {
        std::string text(reinterpret_cast<const char*>(p), n);
        msg->charset = DKI_CharsetClassOf(text.c_str());
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS decodeValue(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length, DK_DecodeRun& run, bool skipMode,
                      bool* unread) {
    *unread = false;
    int vr = node->vr;
    if (length == 0) {
        if (skipMode) return DK_NORMAL_COMPLETION;
        if (vr == DK_VR_SQ) DKI_FreeAttributeValues(msg, node, false, true);
        return DKI_SetNodeToNull(msg, node, false);
    }
    if (vr == DK_VR_SQ) {
        DK_STATUS status = decodeSequence(msg, node, length, run, skipMode);
        if (status != DK_NORMAL_COMPLETION) *unread = true;
        return status;
    }
    if (length == kUndefinedLength) {
        if (!DKI_IsByteStreamVR(vr)) {
            *unread = true;
            return DK_INVALID_VALUE_FOR_VR;
        }
        if (skipMode) {
            DKI_TagObj scratch = *node;
            scratch.values = scratch.lastValue = nullptr;
            // skipped encapsulated data is read into a throw-away node
            DKI_MsgObj* holder = nullptr;
            DK_STATUS status = DKI_NewObject(DKI_KIND_ITEM, "MOUSE", &holder);
            if (status != DK_NORMAL_COMPLETION) return status;
            DKI_TagObj* temp = nullptr;
            status = DKI_newTag(holder, node->tag, DK_VR_OB, 1, 1, &temp);
            if (status == DK_NORMAL_COMPLETION) status = readEncapsulated(holder, temp, run);
            DKI_FreeObject(holder);
            if (status != DK_NORMAL_COMPLETION) *unread = true;
            return status;
        }
        // encapsulated data is OB, whatever VR its writer gave it (PS3.5 A.4)
        if (node->vr == DK_VR_OW) node->vr = DK_VR_OB;
        DK_STATUS status = readEncapsulated(msg, node, run);
        if (status != DK_NORMAL_COMPLETION) *unread = true;
        return status;
    }
    if (node->tag == kPixelDataTag && run.encapsulated && !run.nested && DKI_IsByteStreamVR(vr) && !skipMode) {
        DKlog(DKLOG_ERROR, "Defined length pixel data encountered in encapsulated transfer syntax");
        *unread = true;
        return DK_INVALID_VALUE_FOR_VR;
    }
    if (skipMode) {
        DK_STATUS status = skip(run, length);
        if (status != DK_NORMAL_COMPLETION) *unread = true;
        return status;
    }
    if (DKI_IsByteStreamVR(vr)) return readByteStream(msg, node, length, run, unread);
    if (length > 2147483647u) {
        *unread = true;
        return DK_VALUE_TOO_LARGE;
    }
    const unsigned char* p;
    DK_STATUS status = need(run, length, &p);
    if (status != DK_NORMAL_COMPLETION) {
        *unread = true;
        return status;
    }
    if (DKI_IsTextVR(vr)) return storeTextValues(msg, node, p, length);
    DKI_FreeAttributeValues(msg, node, false, false);
    return DKI_StoreValueData(msg, node, p, length, true, true, true, run.byteOrder, false);
}

// ---- the element loop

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

DK_STATUS nodeForElement(DKI_MsgObj* msg, uint32_t tag, int streamVR, uint32_t length, bool explicitVR,
                         DKI_TagObj** out) {
    if ((*out = DKI_GetTagInfo(msg, tag))) return DK_NORMAL_COMPLETION;
    char creator[70] = "";
    if (DKI_IsPrivateTag(tag)) DKI_CreatorOf(msg, tag, creator, sizeof creator);
    int vr;
    uint16_t low, high;
    if (DKI_Get_Dictionary_Info(tag, creator, &vr, &low, &high, nullptr, 0) == DK_NORMAL_COMPLETION)
        return DKI_newTag(msg, tag, vr, 1, kNoUpperBound, out);
    vr = streamVR;
    if (!explicitVR) {
        vr = DK_VR_UN;
        if (length == kUndefinedLength && tag != kPixelDataTag) vr = DK_VR_SQ;
        if (DKI_IsPrivateTag(tag) && elementOf(tag) == 0) vr = DK_VR_UL;
    }
    return DKI_newTag(msg, tag, vr, 1, kNoUpperBound, out);
}

void afterMetaElement(DKI_MsgObj* msg, DKI_TagObj* node, DK_DecodeRun& run, DK_STATUS* status) {
    if (node->tag == DK_TAG_FileMetaInformationGroupLength) {
        uint32_t value = 0;
        DKI_TagObj* n;
        if (DKI_GetAttribute(true, msg, DK_TAG_FileMetaInformationGroupLength, DK_TYPE_ULONGINT, 4, &value, &n) ==
            DK_NORMAL_COMPLETION) {
            run.metaTracking = true;
            run.metaEnd = 144 + uint64_t{value};
        }
    } else if (node->tag == DK_TAG_TransferSyntaxUID) {
        char uid[65] = "";
        DKI_TagObj* n;
        if (DKI_GetAttribute(true, msg, DK_TAG_TransferSyntaxUID, DK_TYPE_STRING, sizeof uid, uid, &n) !=
            DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_ERROR, "Unable to get transfer syntax UID from file.");
            *status = DK_INVALID_TRANSFER_SYNTAX;
            return;
        }
        size_t len = std::strlen(uid);
        while (len > 0 && (uid[len - 1] == ' ' || uid[len - 1] == '\0')) uid[--len] = '\0';
        TRANSFER_SYNTAX syntax;
        DK_STATUS s = DKI_GetSyntaxEnumFromUID(uid, &syntax);
        if (s != DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_ERROR, "Invalid Transfer syntax UID found in file: %s", uid);
            *status = s;
            return;
        }
        run.dataSyntax = syntax;
        DKI_GetSyntaxParmsForEnum(syntax, &run.dataExplicitVR, &run.dataByteOrder, &run.dataEncapsulated);
        run.syntaxSeen = true;
    }
}

DK_STATUS endOfInput(DK_DecodeRun& run, int64_t itemEnd) {
    if (itemEnd == 0 || !run.nested) return DK_NORMAL_COMPLETION;
    if (itemEnd < 0) DKlog(DKLOG_ERROR, "Missing Item Delimiter in input stream");
    else DKlog(DKLOG_ERROR, "Not all item data in input stream");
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

DK_STATUS decodeStream(DKI_MsgObj* msg, uint32_t startTag, uint32_t stopTag, DK_DecodeRun& run, int64_t itemEnd) {
    bool fileTop = (msg->kind == DKI_KIND_FILE || msg->kind == DKI_KIND_DICOMDIR) && !run.nested;
    DK_STATUS status;
    if (fileTop && (status = readPreamble(msg, run)) != DK_NORMAL_COMPLETION) return status;
    bool firstElement = fileTop;
    uint32_t previous = 0;
    bool havePrevious = false;
    for (;;) {
        if (itemEnd > 0 && run.offset >= static_cast<uint64_t>(itemEnd)) {
            if (run.offset > static_cast<uint64_t>(itemEnd)) return DK_INVALID_VALUE_FOR_VR;
            return DK_NORMAL_COMPLETION;
        }
        if (run.isFile && run.metaTracking && run.offset >= run.metaEnd && !run.nested) {
            useDataSyntax(run);
            if (run.oddBlock && !run.deflated && !run.allowOdd) return DK_CALLBACK_DATA_SIZE_UNEVEN;
            if (run.deflated && run.rawZone && (status = startInflating(run, nullptr, 0)) != DK_NORMAL_COMPLETION)
                return status;
        }
        uint64_t elementStart = run.offset;
        if (atEnd(run, &status)) {
            if (status != DK_NORMAL_COMPLETION) return status;
            run.stopOffset = run.offset;
            return endOfInput(run, itemEnd);
        }
        const unsigned char* h;
        if ((status = need(run, 8, &h)) != DK_NORMAL_COMPLETION) return status;
        unsigned char header[8];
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
        uint32_t tag = (uint32_t{u16(run, header)} << 16) | u16(run, header + 2);
        if (run.isFile && !run.nested && (run.metaTracking || run.syntaxSeen) && groupOf(tag) != 0x0002) {
            useDataSyntax(run);
            if (run.oddBlock && !run.deflated && !run.allowOdd) return DK_CALLBACK_DATA_SIZE_UNEVEN;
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
            return DK_OUT_OF_ORDER_TAG;
        }
        previous = tag;
        havePrevious = true;
        int streamVR = DK_VR_UN;
        uint32_t length;
        if (run.explicitVR && groupOf(tag) != 0xFFFE) {
            char text[3] = {static_cast<char>(header[4]), static_cast<char>(header[5]), 0};
            streamVR = DKI_VRcodeFromASCII(text);
            bool shortForm = (streamVR != DK_VR_UT && streamVR < DK_VR_UN) || std::strcmp(text, "??") == 0 ||
                             std::strcmp(text, "UK") == 0;
            if (!isVRText(header + 4) && streamVR == DK_VR_UN && std::strcmp(text, "??") != 0 && std::strcmp(text, "UK") != 0)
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
        if (length != kUndefinedLength && itemEnd > 0 && run.offset + length > static_cast<uint64_t>(itemEnd)) {
            DKlog(DKLOG_ERROR, "Not all item data in input stream");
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
            if (length == kUndefinedLength) return DK_INVALID_VALUE_FOR_VR;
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
        status = nodeForElement(msg, tag, streamVR, length, run.explicitVR != 0, &node);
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
            } else if (streamVR == DK_VR_UN &&
                       (node->vr != DK_VR_UN || (length == kUndefinedLength && tag != kPixelDataTag))) {
                convertUN = true;
            }
        } else if (length == kUndefinedLength && tag != kPixelDataTag && node->vr != DK_VR_SQ) {
            DKlog(DKLOG_T8, "(%4.4x,%4.4x): Undefined length UN attribute in stream, changing VR to SQ", groupOf(tag),
                  elementOf(tag));
            node->vr = DK_VR_SQ;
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
        } else {
            status = decodeValue(msg, node, length, run, false, &unread);
        }
        if (status != DK_NORMAL_COMPLETION) {
            if (unread || node->state == 'C' || status == DK_SYSTEM_ERROR) return status;
            DKlog(DKLOG_T5, "(%4.4x,%4.4x): %s", groupOf(tag), elementOf(tag), "Value from stream had problem:");
            DKlog(DKLOG_T5, "|   %s", DK_Error_Message(status));
        }
        if (run.isFile && !run.nested && groupOf(tag) == 0x0002) {
            DK_STATUS metaStatus = DK_NORMAL_COMPLETION;
            afterMetaElement(msg, node, run, &metaStatus);
            if (metaStatus != DK_NORMAL_COMPLETION) return metaStatus;
        }
    }
}

DK_STATUS finishRun(DKI_MsgObj* msg, DK_DecodeRun& run, DK_STATUS status, uint32_t* errorTag) {
    if (status == DK_NORMAL_COMPLETION) {
        if (errorTag) *errorTag = 0;
        if (!msg->syntaxSet && msg->kind != DKI_KIND_ITEM) msg->syntax = run.isFile ? run.dataSyntax : run.syntax;
        return status;
    }
    if (status == DK_END_OF_DATA) status = DK_UNEXPECTED_EOD;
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
    status = decodeStream(msg, startTag, stopTag, run, 0);
    if (offset) *offset = static_cast<unsigned long>(run.stopped ? run.stopOffset : run.offset);
    return finishRun(msg, run, status, errorTag);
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
        run.block = resumed.data();
        run.blockLength = static_cast<uint32_t>(resumed.size());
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
    status = decodeStream(msg, 0, stopTag, run, 0);
    if (status == DK_NORMAL_COMPLETION && run.stopped && position) {
        position->stopped = true;
        position->stopTag = run.errorTag;
        position->last = run.endFlag ? 1 : 0;
        position->pending.assign(run.stopHeader, run.stopHeader + run.stopHeaderLength);
        if (run.blockPos < run.blockLength)
            position->pending.insert(position->pending.end(), run.block + run.blockPos, run.block + run.blockLength);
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
    return finishRun(msg, run, status, errorTag);
}

DK_STATUS DKI_DecodeFile(DKI_MsgObj* msg, DKI_AppObj* app, void* userInfo, DK_FileReadFunction function,
                         uint32_t stopTag, bool bypass, unsigned long* offset) {
    DK_DecodeRun run;
    setRunSyntax(run, EXPLICIT_LITTLE_ENDIAN);
    run.objectId = msg->id;
    run.top = msg;
    run.app = app;
    run.fileFunction = function;
    run.fileName = msg->file && msg->file->name ? msg->file->name : "";
    run.userInfo = userInfo;
    run.isFile = true;
    run.bypass = bypass;
    run.allowOdd = Cfg->KORVIA_OPEN_FILE != 0;
    run.inMeta = true;
    DK_STATUS status = decodeStream(msg, 0, stopTag, run, 0);
    // an odd block whose syntax never turned out deflated
    if (status == DK_NORMAL_COMPLETION && run.oddBlock && !run.deflated) status = DK_CALLBACK_DATA_SIZE_UNEVEN;
    if (offset) *offset = static_cast<unsigned long>(run.stopped ? run.stopOffset : run.offset);
    uint32_t errorTag = 0;
    status = finishRun(msg, run, status, &errorTag);
    if (status != DK_NORMAL_COMPLETION)
        DKlog(DKLOG_WARNING, "Error with tag (%.4x,%.4x) at byte offset %lu when parsing file", groupOf(errorTag),
              elementOf(errorTag), static_cast<unsigned long>(run.offset));
    if (msg->kind == DKI_KIND_DICOMDIR) status = DKI_DirFinishRead(msg, status, errorTag);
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
