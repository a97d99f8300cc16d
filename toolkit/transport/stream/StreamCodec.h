// The stream encoder and decoder as the rest of the toolkit drives them: encoding runs, length
// rules, decoding runs, and the two network ends (PDV packer and PDV input function).
#pragma once

#include "Message.h"
#include "Values.h"

#include <cstdint>
#include <vector>

namespace dicora {

struct DKI_Deflater;

// ---- encoding ------------------------------------------------------------------------------

enum DKI_OutputKind : int32_t { kOutputMedia = 0, kOutputStream = 1, kOutputNetwork = 2 };

// The network form of the output function: packer(sendContext, remaining, blockSize, block,
// isFirst, isLast).
typedef DK_STATUS (*DKI_PackerFunction)(void* sendContext, int remaining, int blockSize, void* block, int isFirst,
                                        int isLast);

// How deep sequences nest, at most, in what is read and in what is written: a writer must not
// make what its own reader refuses.
constexpr int kMaxSequenceDepth = 64;

struct DK_EncodeRun {
    int objectId = -1;
    DKI_OutputKind kind = kOutputStream;
    DK_StreamFunction streamFunction = nullptr;
    DK_FileFunction fileFunction = nullptr;
    const char* fileName = nullptr;
    DKI_PackerFunction packer = nullptr;
    void* sendContext = nullptr;
    void* userInfo = nullptr;
    unsigned char* buffer = nullptr;
    uint32_t size = 0;
    uint32_t fill = 0;
    bool firstBlock = true;
    int syntax = EXPLICIT_LITTLE_ENDIAN;
    int explicitVR = 1, byteOrder = DK_LITTLE_ENDIAN, encapsulated = 0;
    bool pendingSwitch = false;
    int pendingSyntax = 0, pendingExplicitVR = 0, pendingByteOrder = DK_LITTLE_ENDIAN, pendingEncapsulated = 0;
    DKI_AppObj* app = nullptr;
    bool undefinedMode = false;
    bool nested = false;
    bool rawZone = false;
    uint32_t rawZoneBelow = 0x00040000u; // a start tag below this begins uncompressed
    DKI_Deflater* deflater = nullptr;     // deflated syntax, once the raw zone is left
    std::vector<unsigned char> compressed;
    std::vector<std::pair<int, uint32_t>> recordOffsets; // DICOMDIR writes: item ID, byte offset
    bool collectOffsets = false; // a DICOMDIR layout pass fills recordOffsets
    uint64_t written = 0;        // bytes handed to the output so far
    int sequenceDepth = 0;       // sequences open around the attribute being written
};

// What the stream layer asks of the DICOMDIR layer above it. That layer sets these hooks when it
// is in the library; the calls below go through them (without it a DICOMDIR object gets no model).
struct DKI_DirHooks {
    DK_STATUS (*initObject)(DKI_MsgObj* msg);
    void (*freeModel)(DKI_MsgObj* msg);
    bool (*isLinkTag)(uint32_t tag);
    bool (*offsetOf)(const DK_EncodeRun& run, uint32_t itemId, uint32_t* offset);
    void (*noteRecord)(DKI_MsgObj* dir, int itemId, uint64_t offset);
    void (*recordDecoded)(DKI_MsgObj* item);
    DK_STATUS (*finishRead)(DKI_MsgObj* dir, DK_STATUS decodeStatus, uint32_t errorTag);
};
extern DKI_DirHooks g_dirHooks __attribute__((visibility("hidden"))); // not part of the exported calls

// The DICOMDIR layer's model: set up empty, and freed with its object.
DK_STATUS DKI_InitDicomdirObject(DKI_MsgObj* msg);
void DKI_FreeDicomdirModel(DKI_MsgObj* msg);
// DICOMDIR link attributes (UL) that hold an item ID in memory and a byte offset on disk.
bool DKI_IsDirLinkTag(uint32_t tag);
// Maps an item ID to its byte offset through a run's table (0 stays 0; false when unknown).
bool DKI_DirOffsetOf(const DK_EncodeRun& run, uint32_t itemId, uint32_t* offset);
// Reader hooks of the DICOMDIR layer: each record's start, and each record once decoded.
void DKI_DirNoteRecord(DKI_MsgObj* dir, int itemId, uint64_t offset);
void DKI_DirRecordDecoded(DKI_MsgObj* item);
// Turns recorded offsets into item IDs and builds the entity tree after a read.
DK_STATUS DKI_DirFinishRead(DKI_MsgObj* dir, DK_STATUS decodeStatus, uint32_t errorTag);

// Sets the run's current syntax; 4044 for an unknown one.
DK_STATUS DKI_SetRunSyntax(DK_EncodeRun& run, int syntax);
DK_STATUS DKI_EncodeObject(DKI_MsgObj* msg, uint32_t startTag, uint32_t endTag, DK_EncodeRun& run);
// Hands the buffer (then a direct block, when given) to the output function.
DK_STATUS FlushStreamBuffer(DK_EncodeRun& run, const unsigned char* direct, uint32_t directSize, int remaining,
                            bool isLast);
// Encoded length of the tags from start to end; kUndefinedLength when some length is undefined.
DK_STATUS DKI_StreamLength(DKI_AppObj* app, DKI_MsgObj* msg, uint32_t startTag, uint32_t endTag, uint32_t* length,
                           int syntax, DKI_OutputKind kind, bool undefinedMode);
// Runs a whole encoding into an output (the three entry points share it).
// Encodes through a work buffer of bufferSize bytes: the caller's `buffer` when given (it stays
// the caller's), else one of its own.
DK_STATUS DKI_RunEncoding(DKI_MsgObj* msg, uint32_t startTag, uint32_t endTag, DK_EncodeRun& run, uint32_t bufferSize,
                          unsigned char* buffer = nullptr);

// ---- network output: the PDV packer ---------------------------------------------------------

// One PDV for the upper layer. The 12 bytes before data belong to the PDV and may be written
// with the PDU and PDV headers.
struct DKI_PDVOut {
    int contextId;
    int kind; // 0 command, 1 data set
    int last;
    unsigned char* data;
    uint32_t length;
};
// The upper layer's P-DATA request; returns true on success, else sets the error text.
typedef bool (*DKI_SendPDVsFunction)(void* association, const DKI_PDVOut* pdv, int hold, const char** errorText);

struct DKI_SendContext {
    void* association;
    int contextId;
    int pdvKind;      // 0 while the command group is sent, 1 for the data set
    bool noDataSet;   // the message has no data set
    DKI_SendPDVsFunction sendPDVs;
    unsigned char* pdu; // the caller's buffer of the negotiated PDU size
    uint32_t pduSize;
    unsigned char* work; // the caller's encoding buffer of workSize bytes, or nullptr
    uint32_t workSize;
    // kept by the packer
    uint32_t pdvStart; // start of the current PDV's header room
    uint32_t count;    // data bytes in the current PDV
};
// Prepares a context for a new command group or data set.
void DKI_StartSendContext(DKI_SendContext* context, int pdvKind);
DK_STATUS DKI_PDVPacker(void* sendContext, int remaining, int blockSize, void* block, int isFirst, int isLast);
// Encodes tags start..end of a message through the packer (output kind network).
DK_STATUS DKI_EncodeToNetwork(DKI_MsgObj* msg, uint32_t startTag, uint32_t endTag, int syntax, DKI_AppObj* app,
                              DKI_SendContext* context);

// ---- decoding ------------------------------------------------------------------------------

struct DK_DecodeRun;

// One received PDV, as the upper layer hands it out.
struct DKI_PDVIn {
    uint32_t length;
    int contextId;
    int kind;
    int last;
    unsigned char* data;
};
// Upper-layer results the network input maps.
constexpr int kUL_PeerRequestedRelease = 5;
constexpr int kUL_ReadTimeout = -996;
constexpr int kUL_PeerAborted = -993;
constexpr int kUL_ProviderAborted = -991;
// What the network input makes of them (DKI_ReadNextPDV, DKI_ReadContext::lastResult); 0 is a PDV.
constexpr int kReadShutDown = 2011; // the connection ended or the provider aborted
constexpr int kReadPeerAborted = 2013;
constexpr int kReadPeerReleased = 2014; // the peer asked for a release
constexpr int kReadTimedOut = 2020;
constexpr int kReadFailed = 2024;

struct DKI_ReadContext {
    void* association;
    int expectedKind; // 0 command, 1 data set
    int timeout;      // seconds; 0 no retry, negative for ever
    int lastResult;   // a kRead... result or 0
    int contextId;    // of the first PDV
    int ended;        // the last PDV of the expected kind was handed out
    int violated;     // a PDV of another context or kind came
    // the upper layer: hands out the next received PDV (0), or returns its result code
    int (*readPDVs)(void* association, int timeout, DKI_PDVIn* pdv);
    bool (*associationEnded)(void* association);
    const char* (*resultText)(int result);
};
int DKI_ReadNextPDV(DKI_ReadContext* context, DKI_PDVIn* pdv, int timeout);
// The network input function (stream read form; userInfo is the DKI_ReadContext).
DK_STATUS DKI_StreamToMessageFunction(int msgID, void* userInfo, int isFirst, int* blockSize, void** block,
                                      int* isLast);
// Decodes a command group or data set from PDVs into a message (log-errors on), up to the stop
// tag. With a position, a run that stops there keeps in it what it has not decoded yet
// (position->stopped), and a run given a stopped position goes on from it.
DK_STATUS DKI_DecodeFromNetwork(DKI_MsgObj* msg, int syntax, DKI_AppObj* app, DKI_ReadContext* context,
                                uint32_t* errorTag, uint32_t stopTag = 0xFFFFFFFFu,
                                DKI_ReadPosition* position = nullptr);

// Decodes what an object holds undecoded (its held stream), all of it.
DK_STATUS DKI_DecodeHeldStream(DKI_MsgObj* msg);
// Decodes one value from bytes in a syntax into a node.
DK_STATUS DKI_DecodeValueFromBuffer(DKI_MsgObj* msg, DKI_TagObj* node, int syntax, uint32_t length,
                                    const unsigned char* bytes);

// Reads a file object through a file function (the readers of files and DICOMDIRs share it).
DK_STATUS DKI_DecodeFile(DKI_MsgObj* msg, DKI_AppObj* app, void* userInfo, DK_FileReadFunction function,
                         uint32_t stopTag, bool bypass, unsigned long* offset);

} // namespace dicora
