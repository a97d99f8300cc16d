// The PDV path of an established association, for the DIMSE layer: the network packer hands
// PDVs to DKI_SendPdv, the network input function takes them from DKI_ReadPdvs. Both are called
// between DKI_ClaimAssociation and DKI_EndClaim (Association.h), on an association whose
// negotiation record the caller has discarded.
#pragma once

#include "Association.h"

namespace dicora {

// Sends one PDV. `buffer` has 12 free bytes in front of `valueLength` value bytes; with
// `hold` the heads are filled and the write is left to the next call, whose `start` and
// `writeLength` cover the held PDV and its own: both go in one PDU. A failure frees nothing:
// the caller maps and ends.
DK_STATUS DKI_SendPdv(DKI_Association* assoc, uint8_t contextId, bool dataSet, bool last, unsigned char* buffer,
                      uint32_t valueLength, bool hold = false, unsigned char* start = nullptr,
                      uint32_t writeLength = 0);
// Reads the next PDU. 1 with *pdvs/*count set for P-DATA (valid until the next read),
// DK_ASSOCIATION_CLOSED after the peer's release request was answered, DK_ASSOCIATION_ABORTED
// when the peer or the provider aborted, DK_TIMEOUT when nothing came within the time-out
// (first PDU of a message) or DK_INACTIVITY_TIMEOUT (later ones). The association is freed
// whenever the result is closed or aborted. Set `newMessage` for the first read of a message.
DK_STATUS DKI_ReadPdvs(DKI_Association* assoc, int timeout, bool newMessage, DUL_PDV** pdvs, int* count);
// The usable context of an ID, or nullptr.
const DKI_UsableContext* DKI_FindUsableContext(const DKI_Association* assoc, int contextId);

} // namespace dicora
