// The message catalogue: authentication, image and header messages in the tagged layout (types
// 3, 4, 5) and the older untagged layout (types 1, 2). All numbers little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvia/pixway/PXConnection.h"

// Tag IDs of the tagged layout.
enum PXTag : unsigned short {
    // These numbers travel on the wire as 16-bit IDs, so renumbering one breaks every peer built
    // with the old value.
    kTagEnd = 1,
    kTagProtocolMajor = 2,
    kTagProtocolMinor = 3,
    kTagRequestedMajor = 4,
    kTagRequestedMinor = 5,
    kTagSopInstanceUid = 257,
    kTagStudyInstanceUid = 258,
    kTagSeriesInstanceUid = 259,
    kTagRegions = 260,
    kTagRequestedBytes = 261,
    kTagReceiverState = 262,
    kTagOutputResolution = 263,
    kTagFinalData = 264,
    kTagCodecHeader = 265,
    kTagCodedData = 266,
    kTagStatus = 267,
    kTagFrame = 268,
    kTagHeaders = 513,
    kTagAuthentication = 768,
    kTagCapabilityLevel = 769,
    kTagTransmitMode = 785,
};

// The receiver learns this number from WaitForMessage and must pick the matching Receive method by
// it, since the tagged and untagged layouts cannot read each other.
enum PXMessageType : unsigned short {
    kImageUntagged = 1,
    kHeaderUntagged = 2,
    kAuthentication = 3,
    kImageTagged = 4,
    kHeaderTagged = 5,
};

// Largest value a peer may announce for one element; longer ones end the reading before
// anything is allocated.
constexpr unsigned long kMaxElementLength = 256ul << 20;
constexpr unsigned long kMaxAuthenticationLength = 1ul << 20;
// At 32 bytes a record, a full list takes 131072 bytes.
constexpr unsigned long kMaxRegions = 4096;

// The peer's requested version is acceptable: 0.x or 1.0.
bool PXVersionAccepted(unsigned short major, unsigned short minor);

struct PXVersionBlock {
    unsigned short m_protocolMajor = 1;
    unsigned short m_protocolMinor = 0;
    unsigned short m_requestedMajor = 0;
    unsigned short m_requestedMinor = 0;
};

class PXAuthMessage : public PXVersionBlock {
public:
    // Authentication has a single type and layout, so it needs no tagged and untagged pair of
    // methods.
    static constexpr unsigned short kType = kAuthentication;
    virtual ~PXAuthMessage() = default;
    PX_STATUS Send(PXConnection* connection);
    PX_STATUS Receive(PXConnection* connection);
    PX_STATUS SetAuthBuffer(const void* bytes, unsigned long length);
    const std::vector<uint8_t>& GetAuthBuffer() const { return m_auth; }

private:
    // Raw bytes with an explicit length, so zero bytes inside are kept.
    std::vector<uint8_t> m_auth;
};

// One region record: 32 bytes on the wire, y counted from the bottom edge.
struct PXRegion {
    // The five fields fill only 20 of the record's 32 bytes, so a region cannot be sent or read as
    // a plain copy of this struct.
    uint32_t priority = 64;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// One class carries both directions: regions, byte budget and receiver state describe a request,
// while codec header, final flag and status belong to a reply. The coded data is no member; it
// passes through the arguments of the send and receive methods.
class PXMessage : public PXVersionBlock {
public:
    virtual ~PXMessage() = default;
    PX_STATUS SendTagged(PXConnection* connection, const void* data, unsigned long length);
    PX_STATUS ReceiveTagged(PXConnection* connection, std::vector<uint8_t>* data);
    PX_STATUS SendUntagged(PXConnection* connection, const void* data, unsigned long length);
    PX_STATUS ReceiveUntagged(PXConnection* connection, std::vector<uint8_t>* data);

    void SetStudyInstanceUID(const char* uid);
    void SetSeriesInstanceUID(const char* uid);
    void SetSOPInstanceUID(const char* uid);
    void SetReceiverState(const void* bytes, unsigned long length);
    void SetCodecHeader(const void* bytes, unsigned long length);

    // Holds the 64 characters DICOM allows for a UID plus the terminator.
    char m_study[65] = "";
    char m_series[65] = "";
    char m_sop[65] = "";
    uint32_t m_frame = 0;
    std::vector<PXRegion> m_regions;
    uint32_t m_requestedBytes = 0;
    // Bit mask of the transmission units the client already holds, as PXReceiver::GetState returns
    // it; the server leaves those units out.
    std::vector<uint8_t> m_receiverState;
    // 0 is full size and each level halves both sides: 1024x512 at level 2 becomes 256x128.
    uint32_t m_outputResolution = 0;
    uint8_t m_finalData = 0;
    int32_t m_status = 0;
    std::vector<uint8_t> m_codecHeader;
    unsigned short m_capabilityLevel = 2;
    unsigned short m_transmitMode = 0;
    // Tells a level sent by the peer from the default of 2, which the number alone cannot show.
    bool m_capabilityReceived = false;
};

class PXHeaderMessage : public PXVersionBlock {
public:
    virtual ~PXHeaderMessage() = default;
    PX_STATUS SendTagged(PXConnection* connection);
    PX_STATUS ReceiveTagged(PXConnection* connection);
    PX_STATUS SendUntagged(PXConnection* connection);
    PX_STATUS ReceiveUntagged(PXConnection* connection);

    void SetStudyInstanceUID(const char* uid);
    void SetSeriesInstanceUID(const char* uid);
    void SetSOPInstanceUID(const char* uid);

    // Unlike the coded data of PXMessage, the header bytes live in the message itself, so its send
    // and receive methods take only the connection.
    std::vector<uint8_t> m_headers;
    char m_study[65] = "";
    char m_series[65] = "";
    char m_sop[65] = "";
    int32_t m_status = 0;
};
