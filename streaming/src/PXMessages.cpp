#include "korvia/pixway/PXMessages.h"

#include <algorithm>
#include <cstring>

bool PXVersionAccepted(unsigned short major, unsigned short minor) { return major == 0 || (major == 1 && minor == 0); }

namespace {

void copyUid(char* field, const char* uid) { std::snprintf(field, 65, "%s", uid ? uid : ""); }

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One writer session: the first failing step is logged in its own words and ends the message.
class Writer {
public:
    Writer(PXConnection* connection, const char* function) : m_c(connection), m_fn(function) {}
    bool start(unsigned short type) { return check(m_c->StartMessage(type), "pConnection->StartMessage failed: (%d)%s"); }
    bool tagShort(unsigned short id, unsigned short v) {
        return check(m_c->WriteTagShort(id, v), "pConnection->WriteTagShort failed: (%d)%s.");
    }
    bool tagLong(unsigned short id, unsigned long v) {
        return check(m_c->WriteTagLong(id, v), "pConnection->WriteTagLong failed: (%d)%s.");
    }
    bool tagBuffer(unsigned short id, const void* b, unsigned long n) {
        return check(m_c->WriteTagBuffer(id, b, static_cast<unsigned>(n)), "pConnection->WriteTagBuffer failed: (%d)%s.");
    }
    bool tagText(unsigned short id, const char* text) { return tagBuffer(id, text, std::strlen(text) + 1); }
    bool version(PXVersionBlock& block) {
        block = PXVersionBlock{};
        return tagShort(kTagProtocolMajor, block.m_protocolMajor) && tagShort(kTagProtocolMinor, block.m_protocolMinor) &&
               tagShort(kTagRequestedMajor, block.m_requestedMajor) && tagShort(kTagRequestedMinor, block.m_requestedMinor);
    }
    bool end() {
        return check(m_c->WriteShort(kTagEnd), "pConnection->WriteShort failed: (%d)%s.") &&
               check(m_c->WriteLong(0), "pConnection->WriteLong failed: (%d)%s.");
    }
    bool longValue(unsigned long v) { return check(m_c->WriteLong(v), "pConnection->WriteLong failed: (%d)%s."); }
    bool bytes(const void* b, unsigned long n) {
        return n == 0 || check(m_c->WriteBuffer(b, static_cast<unsigned>(n)), "pConnection->WriteBuffer failed: (%d)%s.");
    }
    bool fixedUid(const char* uid) {
        char field[64] = {};
        std::memcpy(field, uid, std::min<std::size_t>(std::strlen(uid), 64));
        return bytes(field, 64);
    }
    PX_STATUS flush() {
        return check(m_c->FlushMessage(), "pConnection->FlushMessage failed: (%d)%s.") ? PX_NORMAL_COMPLETION
                                                                                       : PX_NETWORK_ERROR;
    }

private:
    bool check(PX_STATUS status, const char* format) {
        if (status == PX_NORMAL_COMPLETION) return true;
        theLog.LogError(m_fn, format, status, PXToolkit::ErrorMessage(status));
        return false;
    }
    PXConnection* m_c;
    const char* m_fn;
};

// One reader session over a tagged or untagged body.
class Reader {
public:
    Reader(PXConnection* connection, const char* function) : m_c(connection), m_fn(function) {}
    bool u16(unsigned short* v) { return check(m_c->ReadShort(v), "pConnection->ReadShort failed: (%d)%s."); }
    bool u32(unsigned long* v) { return check(m_c->ReadLong(v), "pConnection->ReadLong failed: (%d)%s."); }
    bool u32(uint32_t* v) {
        unsigned long value = 0;
        if (!u32(&value)) return false;
        *v = static_cast<uint32_t>(value);
        return true;
    }
    bool bytes(void* b, unsigned long n) {
        return n == 0 || check(m_c->ReadBuffer(b, static_cast<unsigned>(n)), "pConnection->ReadBuffer failed: (%d)%s.");
    }
    bool skip(unsigned long n) { return check(m_c->Skip(n), "pConnection->ReadBuffer failed: (%d)%s."); }
    // A buffer element whose announced length is checked before anything is allocated.
    PX_STATUS buffer(std::vector<uint8_t>& out, unsigned long n, unsigned long limit, const char* memoryText,
                     bool closeOnFailure = true) {
        out.clear();
        if (n > limit) {
            theLog.LogError(m_fn, "Element of %lu bytes exceeds the limit of %lu bytes.  Closing connection.", n, limit);
            m_c->Close();
            return PX_NETWORK_ERROR;
        }
        // The buffer grows as the bytes come: an announced length costs nothing until it is sent.
        constexpr unsigned long kStep = 1ul << 20;
        for (unsigned long got = 0; got < n;) {
            unsigned long step = std::min(kStep, n - got);
            try {
                out.resize(got + step);
            } catch (const std::bad_alloc&) {
                out = {};
                theLog.LogError(m_fn, "%s", memoryText);
                if (closeOnFailure) m_c->Close();
                return PX_MEMORY_ERROR;
            }
            if (!bytes(out.data() + got, step)) {
                out = {};
                return PX_NETWORK_ERROR;
            }
            got += step;
        }
        return PX_NORMAL_COMPLETION;
    }
    // A UID element: 0 keeps the field, more than 65 bytes is refused.
    bool text(char* field, unsigned long n) {
        if (n == 0) return true;
        if (n > 65) {
            theLog.LogError(m_fn, "UID element of %lu bytes is too long.", n);
            return false;
        }
        char value[66] = {};
        if (!bytes(value, n)) return false;
        value[64] = 0;
        std::memcpy(field, value, 65);
        field[64] = 0;
        return true;
    }
    bool fixedUid(char* field) {
        char value[65] = {};
        if (!bytes(value, 64)) return false;
        std::memcpy(field, value, 65);
        return true;
    }
    // Reads the version block's fields; true when the tag was one of them.
    bool versionTag(unsigned short tag, PXVersionBlock& block, bool* ok) {
        unsigned short* field = tag == kTagProtocolMajor    ? &block.m_protocolMajor
                                : tag == kTagProtocolMinor  ? &block.m_protocolMinor
                                : tag == kTagRequestedMajor ? &block.m_requestedMajor
                                : tag == kTagRequestedMinor ? &block.m_requestedMinor
                                                            : nullptr;
        if (!field) return false;
        *ok = u16(field);
        return true;
    }

private:
    bool check(PX_STATUS status, const char* format) {
        if (status == PX_NORMAL_COMPLETION) return true;
        theLog.LogError(m_fn, format, status, PXToolkit::ErrorMessage(status));
        return false;
    }
    PXConnection* m_c;
    const char* m_fn;
};

void clearVersion(PXVersionBlock& block) {
    block.m_protocolMajor = block.m_protocolMinor = block.m_requestedMajor = block.m_requestedMinor = 0;
}

}  // namespace

// ---- authentication ---------------------------------------------------------------------------

PX_STATUS PXAuthMessage::SetAuthBuffer(const void* bytes, unsigned long length) {
    try {
        if (bytes && length) m_auth.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
        else m_auth.clear();
    } catch (const std::bad_alloc&) {
        return PX_MEMORY_ERROR;
    }
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXAuthMessage::Send(PXConnection* connection) {
    if (!connection) return PX_NULL_PARAMETER;
    Writer w(connection, "PXAuthMessage::Send");
    if (!w.start(kType) || !w.version(*this) || !w.tagBuffer(kTagAuthentication, m_auth.data(), m_auth.size()) ||
        !w.end())
        return PX_NETWORK_ERROR;
    return w.flush();
}

PX_STATUS PXAuthMessage::Receive(PXConnection* connection) {
    if (!connection) return PX_NULL_PARAMETER;
    Reader r(connection, "PXAuthMessage::Receive");
    clearVersion(*this);
    unsigned short tag = 0;
    if (!r.u16(&tag)) return PX_NETWORK_ERROR;
    for (;;) {
        unsigned long length = 0;
        if (!r.u32(&length)) return PX_NETWORK_ERROR;
        if (tag == kTagEnd) return PX_NORMAL_COMPLETION;
        bool ok = true;
        if (r.versionTag(tag, *this, &ok)) {
            if (!ok) return PX_NETWORK_ERROR;
        } else if (tag == kTagAuthentication) {
            PX_STATUS status = r.buffer(m_auth, length, kMaxAuthenticationLength,
                                        "Unable to allocate memory to store headers.  Closing connection.", false);
            if (status != PX_NORMAL_COMPLETION) return status;
        } else if (!r.skip(length)) {
            return PX_NETWORK_ERROR;
        }
        if (!r.u16(&tag)) return PX_NETWORK_ERROR;
    }
}

// ---- image messages ---------------------------------------------------------------------------

void PXMessage::SetStudyInstanceUID(const char* uid) { copyUid(m_study, uid); }
void PXMessage::SetSeriesInstanceUID(const char* uid) { copyUid(m_series, uid); }
void PXMessage::SetSOPInstanceUID(const char* uid) { copyUid(m_sop, uid); }
void PXMessage::SetReceiverState(const void* bytes, unsigned long length) {
    m_receiverState.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
}
void PXMessage::SetCodecHeader(const void* bytes, unsigned long length) {
    m_codecHeader.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
}

namespace {

std::vector<uint8_t> regionBytes(const std::vector<PXRegion>& regions) {
    std::vector<uint8_t> out(regions.size() * 32, 0);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const PXRegion& r = regions[i];
        uint32_t values[5] = {r.priority, r.x, r.y, r.width, r.height};
        for (int k = 0; k < 5; ++k) putLe32(&out[i * 32 + k * 4], values[k]);
    }
    return out;
}

void regionsFrom(const std::vector<uint8_t>& bytes, std::vector<PXRegion>& regions) {
    regions.resize(bytes.size() / 32);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const uint8_t* p = &bytes[i * 32];
        regions[i] = PXRegion{le32(p), le32(p + 4), le32(p + 8), le32(p + 12), le32(p + 16)};
    }
}

constexpr const char* kStateMemory = "Unable to allocate buffer to store receiver state.  Closing connection.";
constexpr const char* kHeaderMemory = "Unable to allocate buffer to store header.  Closing connection.";
constexpr const char* kPixelMemory = "Unable to allocate buffer to store pixel data.  Closing connection.";

}  // namespace

PX_STATUS PXMessage::SendTagged(PXConnection* connection, const void* data, unsigned long length) {
    if (!connection) return PX_NULL_PARAMETER;
    Writer w(connection, "PXMessage::SendTagged");
    std::vector<uint8_t> regions = regionBytes(m_regions);
    uint8_t resolution[4];
    putLe32(resolution, m_outputResolution);
    bool ok = w.start(kImageTagged) && w.version(*this) && w.tagText(kTagStudyInstanceUid, m_study) &&
              w.tagText(kTagSeriesInstanceUid, m_series) && w.tagText(kTagSopInstanceUid, m_sop) &&
              w.tagLong(kTagFrame, m_frame) && w.tagBuffer(kTagRegions, regions.data(), regions.size()) &&
              w.tagLong(kTagRequestedBytes, m_requestedBytes) &&
              w.tagBuffer(kTagReceiverState, m_receiverState.data(), m_receiverState.size()) &&
              w.tagBuffer(kTagOutputResolution, resolution, 4) && w.tagBuffer(kTagFinalData, &m_finalData, 1) &&
              w.tagLong(kTagStatus, static_cast<uint32_t>(m_status)) &&
              w.tagBuffer(kTagCodecHeader, m_codecHeader.data(), m_codecHeader.size()) &&
              w.tagBuffer(kTagCodedData, data, data ? length : 0) && w.tagShort(kTagCapabilityLevel, m_capabilityLevel) &&
              w.tagShort(kTagTransmitMode, m_transmitMode) && w.end();
    return ok ? w.flush() : PX_NETWORK_ERROR;
}

PX_STATUS PXMessage::ReceiveTagged(PXConnection* connection, std::vector<uint8_t>* data) {
    if (!connection) return PX_NULL_PARAMETER;
    Reader r(connection, "PXMessage::ReceiveTagged");
    clearVersion(*this);
    m_capabilityReceived = false;
    if (data) data->clear();
    unsigned short tag = 0;
    if (!r.u16(&tag)) return PX_NETWORK_ERROR;
    for (;;) {
        unsigned long length = 0;
        if (!r.u32(&length)) return PX_NETWORK_ERROR;
        if (tag == kTagEnd) return PX_NORMAL_COMPLETION;
        bool ok = true;
        PX_STATUS status = PX_NORMAL_COMPLETION;
        if (r.versionTag(tag, *this, &ok)) {
        } else if (tag == kTagCapabilityLevel) {
            ok = r.u16(&m_capabilityLevel);
            m_capabilityReceived = true;
        } else if (tag == kTagTransmitMode) {
            ok = r.u16(&m_transmitMode);
        } else if (tag == kTagRequestedBytes) {
            ok = r.u32(&m_requestedBytes);
        } else if (tag == kTagStatus) {
            uint32_t value = 0;
            ok = r.u32(&value);
            m_status = static_cast<int32_t>(value);
        } else if (tag == kTagFrame) {
            if (length != 0) ok = r.u32(&m_frame);
        } else if (tag == kTagOutputResolution) {
            uint8_t bytes[4];
            ok = r.bytes(bytes, 4);
            m_outputResolution = le32(bytes);
        } else if (tag == kTagFinalData) {
            ok = r.bytes(&m_finalData, 1);
        } else if (tag == kTagStudyInstanceUid || tag == kTagSeriesInstanceUid || tag == kTagSopInstanceUid) {
            ok = r.text(tag == kTagStudyInstanceUid ? m_study : tag == kTagSeriesInstanceUid ? m_series : m_sop, length);
        } else if (tag == kTagRegions) {
            std::vector<uint8_t> bytes;
            status = r.buffer(bytes, length / 32 * 32, kMaxRegions * 32, kStateMemory);
            if (status == PX_NORMAL_COMPLETION && !r.skip(length % 32)) status = PX_NETWORK_ERROR;
            regionsFrom(bytes, m_regions);
        } else if (tag == kTagReceiverState) {
            status = r.buffer(m_receiverState, length, kMaxElementLength, kStateMemory);
        } else if (tag == kTagCodecHeader) {
            status = r.buffer(m_codecHeader, length, kMaxElementLength, kHeaderMemory);
        } else if (tag == kTagCodedData) {
            std::vector<uint8_t> scratch;
            status = r.buffer(data ? *data : scratch, length, kMaxElementLength, kPixelMemory);
        } else {
            ok = r.skip(length);
        }
        if (status != PX_NORMAL_COMPLETION) return status;
        if (!ok) return PX_NETWORK_ERROR;
        if (!r.u16(&tag)) return PX_NETWORK_ERROR;
    }
}

PX_STATUS PXMessage::SendUntagged(PXConnection* connection, const void* data, unsigned long length) {
    if (!connection) return PX_NULL_PARAMETER;
    Writer w(connection, "PXMessage::SendUntagged");
    std::vector<uint8_t> regions = regionBytes(m_regions);
    uint8_t resolution[4];
    putLe32(resolution, m_outputResolution);
    if (!data) length = 0;
    bool ok = w.start(kImageUntagged) && w.fixedUid(m_study) && w.fixedUid(m_series) && w.fixedUid(m_sop) &&
              w.longValue(m_regions.size()) && w.bytes(regions.data(), regions.size()) &&
              w.longValue(m_requestedBytes) && w.longValue(m_receiverState.size()) &&
              w.bytes(m_receiverState.data(), m_receiverState.size()) && w.bytes(resolution, 4) &&
              w.bytes(&m_finalData, 1) && w.longValue(m_codecHeader.size()) &&
              w.bytes(m_codecHeader.data(), m_codecHeader.size()) && w.longValue(length) && w.bytes(data, length) &&
              w.longValue(static_cast<uint32_t>(m_status));
    return ok ? w.flush() : PX_NETWORK_ERROR;
}

PX_STATUS PXMessage::ReceiveUntagged(PXConnection* connection, std::vector<uint8_t>* data) {
    if (!connection) return PX_NULL_PARAMETER;
    Reader r(connection, "PXMessage::ReceiveUntagged");
    // No version block in this layout: the fields tell the server so.
    clearVersion(*this);
    m_capabilityReceived = false;
    if (data) data->clear();
    unsigned long count = 0, length = 0;
    std::vector<uint8_t> bytes;
    if (!r.fixedUid(m_study) || !r.fixedUid(m_series) || !r.fixedUid(m_sop) || !r.u32(&count)) return PX_NETWORK_ERROR;
    if (count > kMaxRegions) {
        theLog.LogError("PXMessage::ReceiveUntagged", "Too many region records: %lu.", count);
        connection->Close();
        return PX_NETWORK_ERROR;
    }
    PX_STATUS status = r.buffer(bytes, count * 32, kMaxRegions * 32, kStateMemory);
    if (status != PX_NORMAL_COMPLETION) return status;
    regionsFrom(bytes, m_regions);
    if (!r.u32(&m_requestedBytes) || !r.u32(&length)) return PX_NETWORK_ERROR;
    if ((status = r.buffer(m_receiverState, length, kMaxElementLength, kStateMemory)) != PX_NORMAL_COMPLETION)
        return status;
    uint8_t resolution[4];
    if (!r.bytes(resolution, 4) || !r.bytes(&m_finalData, 1) || !r.u32(&length)) return PX_NETWORK_ERROR;
    m_outputResolution = le32(resolution);
    if ((status = r.buffer(m_codecHeader, length, kMaxElementLength, kHeaderMemory)) != PX_NORMAL_COMPLETION)
        return status;
    if (!r.u32(&length)) return PX_NETWORK_ERROR;
    std::vector<uint8_t> scratch;
    if ((status = r.buffer(data ? *data : scratch, length, kMaxElementLength, kPixelMemory)) != PX_NORMAL_COMPLETION)
        return status;
    uint32_t value = 0;
    if (!r.u32(&value)) return PX_NETWORK_ERROR;
    m_status = static_cast<int32_t>(value);
    return PX_NORMAL_COMPLETION;
}

// ---- header messages --------------------------------------------------------------------------

void PXHeaderMessage::SetStudyInstanceUID(const char* uid) { copyUid(m_study, uid); }
void PXHeaderMessage::SetSeriesInstanceUID(const char* uid) { copyUid(m_series, uid); }
void PXHeaderMessage::SetSOPInstanceUID(const char* uid) { copyUid(m_sop, uid); }

PX_STATUS PXHeaderMessage::SendTagged(PXConnection* connection) {
    if (!connection) return PX_NULL_PARAMETER;
    Writer w(connection, "PXHeaderMessage::SendTagged");
    bool ok = w.start(kHeaderTagged) && w.version(*this) && w.tagText(kTagStudyInstanceUid, m_study) &&
              w.tagText(kTagSeriesInstanceUid, m_series) && w.tagText(kTagSopInstanceUid, m_sop) &&
              w.tagBuffer(kTagHeaders, m_headers.data(), m_headers.size()) &&
              w.tagLong(kTagStatus, static_cast<uint32_t>(m_status)) && w.end();
    return ok ? w.flush() : PX_NETWORK_ERROR;
}

PX_STATUS PXHeaderMessage::ReceiveTagged(PXConnection* connection) {
    if (!connection) return PX_NULL_PARAMETER;
    Reader r(connection, "PXHeaderMessage::ReceiveTagged");
    clearVersion(*this);
    unsigned short tag = 0;
    if (!r.u16(&tag)) return PX_NETWORK_ERROR;
    for (;;) {
        unsigned long length = 0;
        if (!r.u32(&length)) return PX_NETWORK_ERROR;
        if (tag == kTagEnd) return PX_NORMAL_COMPLETION;
        bool ok = true;
        PX_STATUS status = PX_NORMAL_COMPLETION;
        if (r.versionTag(tag, *this, &ok)) {
        } else if (tag == kTagStudyInstanceUid || tag == kTagSeriesInstanceUid || tag == kTagSopInstanceUid) {
            ok = r.text(tag == kTagStudyInstanceUid ? m_study : tag == kTagSeriesInstanceUid ? m_series : m_sop, length);
        } else if (tag == kTagHeaders) {
            status = r.buffer(m_headers, length, kMaxElementLength,
                              "Unable to allocate memory to store headers.  Closing connection.");
        } else if (tag == kTagStatus) {
            uint32_t value = 0;
            ok = r.u32(&value);
            m_status = static_cast<int32_t>(value);
        } else {
            ok = r.skip(length);
        }
        if (status != PX_NORMAL_COMPLETION) return status;
        if (!ok) return PX_NETWORK_ERROR;
        if (!r.u16(&tag)) return PX_NETWORK_ERROR;
    }
}

PX_STATUS PXHeaderMessage::SendUntagged(PXConnection* connection) {
    if (!connection) return PX_NULL_PARAMETER;
    Writer w(connection, "PXHeaderMessage::SendUntagged");
    if (!m_headers.empty())
        theLog.LogInfo("PXHeaderMessage::SendUntagged", "Writing header file of %lu bytes to the network.",
                       static_cast<unsigned long>(m_headers.size()));
    bool ok = w.start(kHeaderUntagged) && w.fixedUid(m_study) && w.fixedUid(m_series) && w.fixedUid(m_sop) &&
              w.longValue(m_headers.size()) && w.bytes(m_headers.data(), m_headers.size());
    return ok ? w.flush() : PX_NETWORK_ERROR;
}

PX_STATUS PXHeaderMessage::ReceiveUntagged(PXConnection* connection) {
    if (!connection) return PX_NULL_PARAMETER;
    const char* fn = "PXHeaderMessage::ReceiveUntagged";
    Reader r(connection, fn);
    unsigned long length = 0;
    if (!r.fixedUid(m_study) || !r.fixedUid(m_series) || !r.fixedUid(m_sop) || !r.u32(&length)) return PX_NETWORK_ERROR;
    if (length) theLog.LogInfo(fn, "Reading header file of %lu bytes from network.", length);
    PX_STATUS status =
        r.buffer(m_headers, length, kMaxElementLength, "Unable to allocate memory to store headers.  Closing connection.");
    if (status == PX_NORMAL_COMPLETION) theLog.LogInfo(fn, "Completed reading headers from the server.");
    return status;
}
