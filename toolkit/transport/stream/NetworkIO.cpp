// The two network ends of the coder: the PDV packer (encoder output) and the PDV input function
// (decoder input).
#include "StreamCodec.h"

#include "Config.h"
#include "Log.h"

#include <chrono>
#include <cstring>

namespace dicora {

constexpr uint32_t kPdvHeaderRoom = 12;

void DKI_StartSendContext(DKI_SendContext* context, int pdvKind) {
    context->pdvKind = pdvKind;
    context->pdvStart = 0;
    context->count = 0;
}

namespace {

DK_STATUS sendCurrent(DKI_SendContext* c, bool last) {
    bool hold = c->pdvKind == 0 && !c->noDataSet && last;
    DKI_PDVOut pdv{c->contextId, c->pdvKind, last ? 1 : 0, c->pdu + c->pdvStart + kPdvHeaderRoom, c->count};
    const char* error = nullptr;
    if (!c->sendPDVs || !c->sendPDVs(c->association, &pdv, hold ? 1 : 0, &error)) {
        DKlog_Function("SendPDVs", DKLOG_ERROR, "DUL_write_pdvs error: %s", error ? error : "");
        return DK_CANNOT_COMPLY;
    }
    // a command PDV of a message with a data set shares its PDU with the first data PDV
    c->pdvStart = hold ? c->pdvStart + kPdvHeaderRoom + c->count : 0;
    c->count = 0;
    return DK_NORMAL_COMPLETION;
}

} // namespace

DK_STATUS DKI_PDVPacker(void* sendContext, int, int blockSize, void* block, int isFirst, int isLast) {
    auto* c = static_cast<DKI_SendContext*>(sendContext);
    if (isFirst && isLast && blockSize <= 0) return DK_NORMAL_COMPLETION;
    if (c->pduSize < kPdvHeaderRoom + 2) {
        DKlog_Function("SendPDVs", DKLOG_ERROR, "PDU buffer of %lu bytes cannot hold a PDV", static_cast<unsigned long>(c->pduSize));
        return DK_SYSTEM_ERROR;
    }
    auto* from = static_cast<const unsigned char*>(block);
    uint32_t left = blockSize > 0 ? static_cast<uint32_t>(blockSize) : 0;
    while (left > 0) {
        if (c->pdvStart + kPdvHeaderRoom + 2 > c->pduSize) {
            c->pdvStart = 0; // no room behind a held PDV: start a fresh PDU
        }
        uint32_t roomLeft = c->pduSize - c->pdvStart - kPdvHeaderRoom - c->count;
        uint32_t take = left < roomLeft ? left : roomLeft;
        std::memcpy(c->pdu + c->pdvStart + kPdvHeaderRoom + c->count, from, take);
        c->count += take;
        from += take;
        left -= take;
        if (c->pdvStart + kPdvHeaderRoom + c->count == c->pduSize && (left > 0 || !isLast)) {
            // full and more to come
            bool savedKind = c->noDataSet;
            c->noDataSet = true; // never hold a PDV that is not the end of its part
            DK_STATUS status = sendCurrent(c, false);
            c->noDataSet = savedKind;
            if (status != DK_NORMAL_COMPLETION) return status;
        }
    }
    if (isLast) return sendCurrent(c, true);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_EncodeToNetwork(DKI_MsgObj* msg, uint32_t startTag, uint32_t endTag, int syntax, DKI_AppObj* app,
                              DKI_SendContext* context) {
    DK_EncodeRun run;
    DK_STATUS status = DKI_SetRunSyntax(run, syntax);
    if (status != DK_NORMAL_COMPLETION) return status;
    run.objectId = msg->id;
    run.kind = kOutputNetwork;
    run.rawZoneBelow = 0x00010000u;
    run.packer = DKI_PDVPacker;
    run.sendContext = context;
    run.app = app;
    run.undefinedMode = Cfg->EXPORT_UNDEFINED_LENGTH_SQ != 0;
    // the encoder's blocks need room for an element header; the packer cuts them to the PDU size
    uint32_t size = context->pduSize > kPdvHeaderRoom + 2 ? (context->pduSize - kPdvHeaderRoom) & ~1u : 2;
    if (size < 4096) size = 4096;
    if (context->work && context->workSize >= size)
        return DKI_RunEncoding(msg, startTag, endTag, run, size, context->work);
    return DKI_RunEncoding(msg, startTag, endTag, run, size);
}

int DKI_ReadNextPDV(DKI_ReadContext* context, DKI_PDVIn* pdv, int timeout) {
    int result = context->readPDVs ? context->readPDVs(context->association, timeout, pdv) : -1;
    if (result == 0) return 0;
    if (result == kUL_PeerRequestedRelease) return kReadPeerReleased;
    if (result == kUL_ReadTimeout) return kReadTimedOut;
    const char* text = context->resultText ? context->resultText(result) : "";
    if (result == kUL_PeerAborted || result == kUL_ProviderAborted) {
        DKlog_Function("DKI_ReadNextPDV", DKLOG_INFO, "DUL_read_pdvs error: %s", text);
        return result == kUL_PeerAborted ? kReadPeerAborted : kReadShutDown;
    }
    DKlog_Function("DKI_ReadNextPDV", DKLOG_ERROR, "DUL_read_pdvs error: %s", text);
    return kReadFailed;
}

DK_STATUS DKI_StreamToMessageFunction(int, void* userInfo, int isFirst, int* blockSize, void** block, int* isLast) {
    auto* c = static_cast<DKI_ReadContext*>(userInfo);
    for (;;) {
        DKI_PDVIn pdv{};
        int result = DKI_ReadNextPDV(c, &pdv, c->timeout);
        c->lastResult = result;
        if (result == 0) {
            if (isFirst) c->contextId = pdv.contextId;
            else if (pdv.contextId != c->contextId) {
                DKlog_Function("DKI_StreamToMessageFunction", DKLOG_ERROR, "Context unexpectedly changed");
                c->violated = 1;
                return DK_CANNOT_COMPLY;
            }
            if (pdv.kind != c->expectedKind) {
                DKlog_Function("DKI_StreamToMessageFunction", DKLOG_ERROR, "Unexpected PDV type on read");
                c->violated = 1;
                return DK_CANNOT_COMPLY;
            }
            *blockSize = static_cast<int>(pdv.length);
            *block = pdv.data;
            *isLast = pdv.last;
            if (pdv.last) c->ended = 1;
            return DK_NORMAL_COMPLETION;
        }
        if (result == kReadPeerReleased) {
            *blockSize = 0;
            *block = nullptr;
            *isLast = 1;
            return DK_NORMAL_COMPLETION;
        }
        // a read time-out is final: the upper layer already waited as long as the caller's time-out
        // (first PDU of a message) or INACTIVITY_TIMEOUT (every later one) allows
        return DK_CANNOT_COMPLY;
    }
}

} // namespace dicora
