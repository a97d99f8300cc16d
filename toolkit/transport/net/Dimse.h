// The DIMSE layer's own records and helpers: message-ID records, command classes, the read
// and send paths shared by the exported calls and the verification answers.
#pragma once

#include "Association.h"
#include "Message.h"

#include <cstdint>

// One request in flight: this side's until its final response is read, the peer's until this
// side's final response is sent.
struct DKI_MsgIdRecord {
    uint16_t messageId;
    int32_t serviceNumber;
    const DKI_SOPEntry* service;
    uint8_t contextId;
    char instanceUid[65];
};

namespace dicora {

enum DimseCommandFlags : uint32_t {
    kIsRequest = 1,
    kSopClass = 2,        // (0000,0002) when SEND_SOP_CLASS_UID
    kPriority = 4,        // requests with a priority
    kEchoPriority = 8,    // priority only when SEND_ECHO_PRIORITY
    kInstance = 16,       // (0000,1000) required when SEND_SOP_INSTANCE_UID
    kRequestedClass = 32, // (0000,0003) and (0000,1001)
    kMoveDestination = 64,
    kEventType = 128,
    kActionType = 256,
    kCopyInstance = 512,  // responses: instance copied from the request
    kCreateResponse = 1024,
    kCancel = 2048,
};

// The treatment flags of a command; 0 when it is none the sender knows.
uint32_t DKI_CommandFlags(uint32_t command);
inline bool DKI_IsPendingStatus(uint32_t command, uint16_t status) {
    return (command == 0x8020 || command == 0x8010 || command == 0x8021) && (status == 0xFF00 || status == 0xFF01);
}

// The next message ID of the process-wide counter.
uint16_t DKI_NextMessageId();

// Sends a message on a claimed association (the common steps). The association may be gone
// afterwards when the result is 4001.
DK_STATUS DKI_SendTheMessage(DKI_Association* assoc, int msgId, const char* serviceName, bool response);
// The response half of DK_Send_Response_Message on a claimed association.
DK_STATUS DKI_SendResponse(DKI_Association* assoc, int msgId, uint16_t status);

// The verification answers: true when the read message was answered here (the read goes on);
// *status is then 1 to read on, or the read's result.
bool DKI_AutoEcho(int assocId, DKI_Association** assoc, int* msgId, uint32_t command, DK_STATUS* status);

// The 16-bit value of an attribute: 1, the status of the read otherwise.
DK_STATUS DKI_GetUS(int msgId, uint32_t tag, uint16_t* value);
// Adds the attribute when missing; false when that fails.
bool DKI_EnsureAttribute(int msgId, uint32_t tag);
// Whether the attribute exists with a value.
bool DKI_HasValue(int msgId, uint32_t tag);

} // namespace dicora
