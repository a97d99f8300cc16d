// What the stream decoder's pieces share: the state of one decoding run, the input it reads
// through (DecoderInput.cpp), the values it stores (DecoderValues.cpp) and the element loop
// (Decoder.cpp) that ties them together.
#pragma once

#include "StreamCodec.h"

#include "Flate.h"
#include "Status.h"

#include <cstdint>
#include <vector>

namespace dicora {

struct DK_DecodeRun {
    int objectId = -1;
    DKI_MsgObj* top = nullptr;
    bool topLocked = false; // the run holds top->lock throughout
    DKI_MsgObj* heldItem = nullptr; // the item being read, whose lock the run holds while it reads it
    DKI_AppObj* app = nullptr;
    DK_StreamReadFunction streamFunction = nullptr;
    DK_FileReadFunction fileFunction = nullptr;
    unsigned char* firstPlace = nullptr; // offered to a file's first read (kFirstPlace bytes)
    uint32_t firstPlaceSize = 0;         // how much of it the first read is offered
    uint64_t headEnd = 0;                // where the first large value starts (0: none met)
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

namespace decode {

// What a reason names the input of a run: a file is read whole as one, any other stream as data.
inline const char* inputWord(const DK_DecodeRun& run) { return run.isFile ? "file" : "data"; }

// A file's first read is offered a place of this size: most headers fit in it, and the pixel data
// that follows them in that read is all of it that must be copied.
constexpr uint32_t kFirstPlace = 16384;

// The part of the first place offered to a file's first read: the headers this process read
// lately, in whole pages (a series' files have near-equal headers); the whole place before any.
uint32_t firstReadSize();
// How far a file run's header went: where its first large value starts, its stop, or its end.
void noteHeadEnd(uint64_t end);

constexpr uint32_t kHoldTag = 0x00041505; // the last directory record attribute decoded at once

// ---- input

// Leaves the raw zone: the given bytes (put back) and the rest of the current block go through
// the inflater, and so does every later block.
DK_STATUS startInflating(DK_DecodeRun& run, const unsigned char* putBack, uint32_t n);
// True when no byte is left in the input; input failures are kept in *status.
bool atEnd(DK_DecodeRun& run, DK_STATUS* status);
// need() when the current block does not hold the n bytes.
DK_STATUS needAcross(DK_DecodeRun& run, uint32_t n, const unsigned char** out);
// n contiguous bytes; the assembly buffer grows only as data arrives. Inline: most elements'
// headers and values lie whole in the current block.
inline DK_STATUS need(DK_DecodeRun& run, uint32_t n, const unsigned char** out) {
    if (run.blockLength - run.blockPos < n || run.holding) [[unlikely]]
        return needAcross(run, n, out);
    *out = run.block + run.blockPos;
    run.blockPos += n;
    run.offset += n;
    return DK_NORMAL_COMPLETION;
}
// n bytes copied straight into dest, block after block: a value that spans blocks (PDVs, file
// reads) is assembled once, in its own buffer.
DK_STATUS fill(DK_DecodeRun& run, unsigned char* dest, uint32_t n);
// Up to max bytes straight from the current block (at least one unless the input is exhausted).
DK_STATUS some(DK_DecodeRun& run, uint32_t max, const unsigned char** out, uint32_t* got);
DK_STATUS skip(DK_DecodeRun& run, uint64_t n);
bool isVRText(const unsigned char* p);
void useDataSyntax(DK_DecodeRun& run);
DK_STATUS readPreamble(DKI_MsgObj* msg, DK_DecodeRun& run);

inline uint16_t u16(const DK_DecodeRun& run, const unsigned char* p) {
    return run.byteOrder == DK_BIG_ENDIAN ? static_cast<uint16_t>((p[0] << 8) | p[1])
                                          : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t u32(const DK_DecodeRun& run, const unsigned char* p) {
    return run.byteOrder == DK_BIG_ENDIAN ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                                          : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                                (uint32_t{p[3]} << 24);
}

// ---- values

// Appends raw bytes to a byte-stream value in memory or in the file store.
DK_STATUS appendRaw(DKI_MsgObj* msg, DKI_TagObj* node, const unsigned char* bytes, uint32_t n, bool set);
// The values of a text element from its n bytes.
DK_STATUS storeTextValues(DKI_MsgObj* msg, DKI_TagObj* node, const unsigned char* p, uint32_t n);
DK_STATUS decodeValue(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length, DK_DecodeRun& run, bool skipMode,
                      bool* unread);

// ---- the element loop

DK_STATUS decodeStream(DKI_MsgObj* msg, uint32_t startTag, uint32_t stopTag, DK_DecodeRun& run, int64_t itemEnd);

} // namespace decode
} // namespace dicora
