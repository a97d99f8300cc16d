// Deflate and inflate for the deflated explicit little endian syntax: raw deflate streams
// (window bits -15), worked block by block so no compressed copy of a whole data set is held.
#include "Flate.h"

#include "Config.h"
#include "Log.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace dicora {

namespace {

uint32_t growStep() { return Cfg->FLATE_GROW_OUTPUT_BUF_SIZE > 0 ? static_cast<uint32_t>(Cfg->FLATE_GROW_OUTPUT_BUF_SIZE) : 1024u; }

uint32_t workSize() {
    uint32_t size = Cfg->WORK_BUFFER_SIZE > 0 ? static_cast<uint32_t>(Cfg->WORK_BUFFER_SIZE) : 28672u;
    return size < 64 ? 64 : size;
}

const char* zText(const z_stream& z) { return z.msg ? z.msg : ""; }

} // namespace

struct DKI_Deflater {
    z_stream z{};
    std::vector<unsigned char> buffer; // grows only when one block expands beyond it
    uint64_t produced = 0;
    bool carried = false;
    unsigned char carriedByte = 0;
};

struct DKI_Inflater {
    z_stream z{};
    std::vector<unsigned char> buffer;
    std::vector<unsigned char> held; // unread input kept across a stop
    bool ended = false;
    bool subsequent = false;
};

DK_STATUS DKI_deflate(DKI_Deflater** state, const unsigned char* bytes, uint32_t byteCount, bool finish,
                      std::vector<unsigned char>& out) {
    out.clear();
    DKI_Deflater* d = *state;
    if (!d) {
        d = new (std::nothrow) DKI_Deflater;
        if (!d) return DK_SYSTEM_ERROR;
        try {
            d->buffer.resize(workSize());
        } catch (...) {
            delete d;
            return DK_SYSTEM_ERROR;
        }
        int level = Cfg->DEFLATE_COMPRESSION_LEVEL;
        if (level < -1 || level > 9) level = Z_DEFAULT_COMPRESSION;
        int rc = deflateInit2(&d->z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) {
            DKlog(DKLOG_ERROR, "Unexpected error with deflateInit2: (%d)%s: %s", rc, zError(rc), zText(d->z));
            delete d;
            return DK_ZLIB_ERROR;
        }
        DKlog(DKLOG_INFO, "Deflate resources allocated");
        *state = d;
    }
    int mode = finish ? Z_FINISH : Cfg->DEFLATE_ALLOW_FLUSH ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    d->z.next_in = const_cast<Bytef*>(bytes);
    d->z.avail_in = byteCount;
    size_t have = 0;
    try {
        if (d->carried) out.push_back(d->carriedByte);
        d->carried = false;
        for (;;) {
            d->z.next_out = d->buffer.data() + have;
            d->z.avail_out = static_cast<uInt>(d->buffer.size() - have);
            int rc = deflate(&d->z, mode);
            bool ok = finish ? rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR : rc == Z_OK || rc == Z_BUF_ERROR;
            if (!ok) {
                DKlog(DKLOG_ERROR, "Unexpected error with deflate: (%d)%s: %s", rc, zError(rc), zText(d->z));
                return DK_ZLIB_ERROR;
            }
            have = d->buffer.size() - d->z.avail_out;
            if (finish && rc == Z_STREAM_END) break;
            if (d->z.avail_out != 0) break;
            size_t old = d->buffer.size();
            d->buffer.resize(old + growStep());
            DKlog(DKLOG_INFO, "Output Buffer reallocated (%d bytes grows to %d): deflate", static_cast<int>(old),
                  static_cast<int>(d->buffer.size()));
        }
        if (have == 0 && mode != Z_NO_FLUSH) {
            DKlog(DKLOG_ERROR, "There was no data after a Z_FINISH or Z_SYNC_FLUSH call to deflate");
            return DK_ZLIB_ERROR;
        }
        d->produced += have;
        out.insert(out.end(), d->buffer.begin(), d->buffer.begin() + static_cast<std::ptrdiff_t>(have));
    } catch (...) {
        return DK_SYSTEM_ERROR;
    }
    if (out.size() & 1) {
        if (finish) {
            out.push_back(0);
        } else {
            d->carriedByte = out.back();
            d->carried = true;
            out.pop_back();
        }
    }
    return out.empty() ? DK_NORMAL_COMPLETION : DK_DATA_AVAILABLE;
}

DK_STATUS DKI_deflateEnd(DKI_Deflater** state) {
    DKI_Deflater* d = *state;
    if (!d) return DK_NORMAL_COMPLETION;
    *state = nullptr;
    int rc = deflateEnd(&d->z);
    delete d;
    // a data error here only means the stream was abandoned before its end
    if (rc != Z_OK && rc != Z_DATA_ERROR) {
        DKlog(DKLOG_ERROR, "Unexpected error with deflateEnd: (%d)%s", rc, zError(rc));
        return DK_ZLIB_ERROR;
    }
    DKlog(DKLOG_INFO, "Deflate resources released");
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_inflateInput(DKI_Inflater** state, const unsigned char* bytes, uint32_t byteCount, bool) {
    DKI_Inflater* f = *state;
    if (!f) {
        f = new (std::nothrow) DKI_Inflater;
        if (!f) return DK_SYSTEM_ERROR;
        int rc = inflateInit2(&f->z, -15);
        if (rc != Z_OK) {
            DKlog(DKLOG_ERROR, "Unexpected error with inflateInit2: (%d)%s: %s", rc, zError(rc), zText(f->z));
            delete f;
            return DK_ZLIB_ERROR;
        }
        DKlog(DKLOG_INFO, "Inflate resources allocated");
        *state = f;
    }
    if (f->ended) {
        // Bytes after the compressed stream's end are ignored wherever the input's blocks cut:
        // other writers leave a pad byte or a checksum there.
        if (byteCount > 0) DKlog(DKLOG_T8, "%u bytes after the end of the deflated data set ignored", byteCount);
        f->z.avail_in = 0;
        return DK_NORMAL_COMPLETION;
    }
    f->z.next_in = const_cast<Bytef*>(bytes);
    f->z.avail_in = byteCount;
    f->subsequent = false;
    return DK_NORMAL_COMPLETION;
}

bool DKI_inflateHasInput(const DKI_Inflater* state) { return state && !state->ended && state->z.avail_in > 0; }

DK_STATUS DKI_inflate(DKI_Inflater* f, unsigned char** output, uint32_t* outputSize, bool* streamEnded) {
    *outputSize = 0;
    *streamEnded = f->ended;
    if (f->ended) return DK_NORMAL_COMPLETION;
    // output goes out in pieces of one work buffer: a small block that inflates hugely never
    // makes the buffer grow with it
    try {
        if (f->buffer.empty()) f->buffer.resize(workSize());
    } catch (...) {
        return DK_SYSTEM_ERROR;
    }
    f->z.next_out = f->buffer.data();
    f->z.avail_out = static_cast<uInt>(f->buffer.size());
    int rc = inflate(&f->z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && f->z.avail_in == 0)) {
        if (f->subsequent)
            DKlog(DKLOG_ERROR, "Unexpected error with subsequent inflate: (%d)%s: %s", rc, zError(rc), zText(f->z));
        else
            DKlog(DKLOG_ERROR, "Unexpected error with inflate: (%d)%s: %s", rc, zError(rc), zText(f->z));
        return DK_ZLIB_ERROR;
    }
    f->subsequent = true;
    uint32_t have = static_cast<uint32_t>(f->buffer.size() - f->z.avail_out);
    if (rc == Z_STREAM_END) {
        f->ended = true;
        // bytes after the end are ignored, here and in later blocks (DKI_inflateInput)
        if (f->z.avail_in > 0) DKlog(DKLOG_T8, "%u bytes after the end of the deflated data set ignored", f->z.avail_in);
        f->z.avail_in = 0;
    }
    *streamEnded = f->ended;
    *output = f->buffer.data();
    *outputSize = have;
    return have ? DK_DATA_AVAILABLE : DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_inflateHoldInput(DKI_Inflater* f) {
    if (!f || f->z.avail_in == 0) return DK_NORMAL_COMPLETION;
    try {
        std::vector<unsigned char> copy(f->z.next_in, f->z.next_in + f->z.avail_in);
        f->held.swap(copy);
    } catch (...) {
        return DK_SYSTEM_ERROR;
    }
    f->z.next_in = f->held.data();
    return DK_NORMAL_COMPLETION;
}

void DKI_inflateRelease(void* state) {
    auto* f = static_cast<DKI_Inflater*>(state);
    DKI_inflateEnd(&f);
}

DK_STATUS DKI_inflateEnd(DKI_Inflater** state) {
    DKI_Inflater* f = *state;
    if (!f) return DK_NORMAL_COMPLETION;
    *state = nullptr;
    int rc = inflateEnd(&f->z);
    delete f;
    if (rc != Z_OK) {
        DKlog(DKLOG_ERROR, "Unexpected error (%d)%s: inflateEnd", rc, zError(rc));
        return DK_ZLIB_ERROR;
    }
    DKlog(DKLOG_INFO, "Inflate resources released");
    return DK_NORMAL_COMPLETION;
}

} // namespace dicora
