#include "PdvChannel.h"

#include "Log.h"

namespace dicora {

DK_STATUS DKI_SendPdv(DKI_Association* a, uint8_t contextId, bool dataSet, bool last, unsigned char* buffer,
                      uint32_t valueLength, bool hold, unsigned char* start, uint32_t writeLength) {
    if (!a || !a->handle) return DK_ASSOCIATION_ABORTED;
    DUL_PDV_DESC pdv{};
    pdv.contextId = contextId;
    pdv.isDataSet = dataSet ? 1 : 0;
    pdv.last = last ? 1 : 0;
    pdv.hold = hold ? 1 : 0;
    pdv.buffer = buffer;
    pdv.valueLength = valueLength;
    pdv.start = start;
    pdv.writeLength = writeLength;
    DUL_ASSOCIATION* handle = a->handle; // the record keeps the handle until it is freed
    int rc = DUL_write_pdvs(&handle, &pdv);
    if (rc == UL_NORMAL_COMPLETION) return DK_NORMAL_COMPLETION;
    DKlog(DKLOG_ERROR, "%s", DUL_status_text(rc));
    return DK_ASSOCIATION_ABORTED;
}

DK_STATUS DKI_ReadPdvs(DKI_Association* a, int timeout, bool newMessage, DUL_PDV** pdvs, int* count) {
    *pdvs = nullptr;
    *count = 0;
    if (!a || !a->handle) return DK_ASSOCIATION_ABORTED;
    if (newMessage) a->handle->messageStarted = 0;
    const bool first = !a->handle->messageStarted;
    int rc = DUL_read_pdvs(a->handle, timeout);
    switch (rc) {
    case UL_PDATA_ARRIVED:
        *pdvs = a->handle->pdvs;
        *count = a->handle->pdvCount;
        return DK_NORMAL_COMPLETION;
    case UL_READ_TIMEOUT: return first ? DK_TIMEOUT : DK_INACTIVITY_TIMEOUT;
    case UL_PEER_REQUESTED_RELEASE:
        DUL_release_response(a->handle);
        DKI_FreeAssociation(a);
        return DK_ASSOCIATION_CLOSED;
    default:
        DKlog(DKLOG_ERROR, "%s", DUL_status_text(rc));
        DKI_AbortAndFreeAssociation(a);
        return DK_ASSOCIATION_ABORTED;
    }
}

const DKI_UsableContext* DKI_FindUsableContext(const DKI_Association* a, int contextId) {
    for (int i = 0; a && i < a->usableCount; ++i)
        if (a->usable[i].contextId == contextId) return &a->usable[i];
    return nullptr;
}

} // namespace dicora
