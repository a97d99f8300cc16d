// The stream decoder's input: blocks from the input function, the buffer or the inflater, read
// as contiguous pieces, copied or skipped, and the file preamble.
#include "DecoderRun.h"

#include "Config.h"
#include "Library.h"
#include "Log.h"
#include "VrSyntax.h"

#include <atomic>
#include <cctype>
#include <cstring>

namespace dicora::decode {
namespace {

// The next block of input. A file's reading function is offered `offer` (offerSize bytes, the
// place the bytes are bound for) and may read straight into it: such a block comes back with
// run.block == offer.
DK_STATUS fetchRaw(DK_DecodeRun& run, unsigned char* offer = nullptr, uint32_t offerSize = 0) {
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
            if (!offer && run.firstBlock && run.firstPlace) {
                offer = run.firstPlace;
                offerSize = run.firstPlaceSize ? run.firstPlaceSize : kFirstPlace;
            }
            if (offer) {
                data = offer;
                size = static_cast<int>(offerSize > 0x7FFFFFFEu ? 0x7FFFFFFEu : offerSize);
            }
            status = run.fileFunction(run.fileName, run.userInfo, &size, &data, run.firstBlock, &last);
            if (status == DK_NORMAL_COMPLETION && offer && data == offer && size > 0 &&
                static_cast<uint32_t>(size) > offerSize)
                return DK_CALLBACK_PARM_ERROR; // more than the place offered holds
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
            // a file goes on being read: whether its syntax allows the odd size (deflated data
            // sets may be odd), or it was cut short, is known only further on
            if (!run.isFile) return DK_CALLBACK_DATA_SIZE_UNEVEN;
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

// The least rest of a value offered to a reading function: below it, a read of its own block
// serves the next elements as well.
constexpr uint32_t kOfferAtLeast = 8192;

// The header ends of the last few file runs (0: none yet). A longer header than foreseen costs
// one read more, and the next files are offered what it took.
constexpr uint32_t kPage = 4096;
constexpr unsigned kRecentHeads = 4;
std::atomic<uint32_t> g_recentHeads[kRecentHeads];
std::atomic<unsigned> g_nextHead{0};

bool printable4(const char* p) {
    for (int i = 0; i < 4; ++i)
        if (!std::isprint(static_cast<unsigned char>(p[i]))) return false;
    return true;
}

} // namespace

uint32_t firstReadSize() {
    uint32_t most = 0;
    for (const auto& head : g_recentHeads) {
        uint32_t end = head.load(std::memory_order_relaxed);
        if (end > most) most = end;
    }
    if (most == 0 || most >= kFirstPlace) return kFirstPlace;
    return (most + kPage - 1) / kPage * kPage;
}

void noteHeadEnd(uint64_t end) {
    uint32_t kept = end == 0 ? 1u : end < kFirstPlace ? static_cast<uint32_t>(end) : kFirstPlace;
    // threads that race here lose a note at worst, which the next file's makes good
    unsigned slot = g_nextHead.load(std::memory_order_relaxed);
    g_nextHead.store(slot + 1, std::memory_order_relaxed);
    g_recentHeads[slot % kRecentHeads].store(kept, std::memory_order_relaxed);
}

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

DK_STATUS needAcross(DK_DecodeRun& run, uint32_t n, const unsigned char** out) {
    if (run.blockLength - run.blockPos >= n) {
        *out = run.block + run.blockPos;
        run.blockPos += n;
        run.offset += n;
        if (run.holding) run.hold.insert(run.hold.end(), *out, *out + n);
        return DK_NORMAL_COMPLETION;
    }
    if (run.blockPos == run.blockLength) {
        // nothing left of this block (a file's first bytes): the next may hold them whole
        DK_STATUS status = fetch(run);
        if (status != DK_NORMAL_COMPLETION) return status;
        if (run.blockLength >= n) {
            *out = run.block;
            run.blockPos = n;
            run.offset += n;
            if (run.holding) run.hold.insert(run.hold.end(), *out, *out + n);
            return DK_NORMAL_COMPLETION;
        }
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

DK_STATUS fill(DK_DecodeRun& run, unsigned char* dest, uint32_t n) {
    if (n >= kOfferAtLeast && run.headEnd == 0) run.headEnd = run.offset;
    uint32_t done = 0;
    while (done < n) {
        if (run.blockPos >= run.blockLength) {
            // A large rest is offered to a file's reading function as the place to read into:
            // what it reads there needs no copy.
            bool offer = run.fileFunction && !run.memory && !run.deflated && !run.inflater && n - done >= kOfferAtLeast;
            DK_STATUS status = offer ? fetchRaw(run, dest + done, n - done) : fetch(run);
            if (status != DK_NORMAL_COMPLETION) return status;
            if (offer && run.block == dest + done) {
                uint32_t got = run.blockLength;
                if (run.holding) run.hold.insert(run.hold.end(), run.block, run.block + got);
                run.blockPos = run.blockLength;
                run.offset += got;
                done += got;
                continue;
            }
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

bool isVRText(const unsigned char* p) {
    const char text[3] = {static_cast<char>(p[0]), static_cast<char>(p[1]), '\0'};
    return DKI_VRcodeFromASCII(text) != DK_VR_UN || (p[0] == 'U' && p[1] == 'N');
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
        DKI_NoteReadFailure("the file is shorter than the 128-byte preamble and the \"DICM\" prefix a DICOM file begins with");
        status = DK_INVALID_FILE;
    }
    DKlog(DKLOG_ERROR, "Failure in reading the file preamble and prefix: %s", DK_Error_Message(status));
    return status;
}

} // namespace dicora::decode
