// Command field values (PS3.7 E.1) and PDU / item types (PS3.8 9.3) named once for the
// net sources.
#pragma once

#include <cstdint>

namespace dicora::wire {

// Command Field (0000,0100)
inline constexpr uint32_t kCStoreRq = 0x0001;
inline constexpr uint32_t kCGetRq = 0x0010;
inline constexpr uint32_t kCFindRq = 0x0020;
inline constexpr uint32_t kCMoveRq = 0x0021;
inline constexpr uint32_t kCEchoRq = 0x0030;
inline constexpr uint32_t kNEventReportRq = 0x0100;
inline constexpr uint32_t kNGetRq = 0x0110;
inline constexpr uint32_t kNSetRq = 0x0120;
inline constexpr uint32_t kNActionRq = 0x0130;
inline constexpr uint32_t kNCreateRq = 0x0140;
inline constexpr uint32_t kNDeleteRq = 0x0150;
inline constexpr uint32_t kResponseBit = 0x8000;
inline constexpr uint32_t kCEchoRsp = kCEchoRq | kResponseBit;
inline constexpr uint32_t kCFindRsp = kCFindRq | kResponseBit;
// Command Data Set Type (0000,0800): no data set follows
inline constexpr uint32_t kNoDataSet = 0x0101;

// Item types in the A-ASSOCIATE PDUs
inline constexpr uint8_t kApplicationContextItem = 0x10;
inline constexpr uint8_t kProposedContextItem = 0x20;
inline constexpr uint8_t kAcceptedContextItem = 0x21;
inline constexpr uint8_t kAbstractSyntaxItem = 0x30;
inline constexpr uint8_t kTransferSyntaxItem = 0x40;
inline constexpr uint8_t kUserInformationItem = 0x50;
// sub-items of the user information item (PS3.7 D.3.3)
inline constexpr uint8_t kMaximumLengthItem = 0x51;
inline constexpr uint8_t kImplementationClassItem = 0x52;
inline constexpr uint8_t kAsyncWindowItem = 0x53;
inline constexpr uint8_t kRoleSelectionItem = 0x54;
inline constexpr uint8_t kImplementationVersionItem = 0x55;
inline constexpr uint8_t kExtendedNegotiationItem = 0x56;
inline constexpr uint8_t kCommonExtendedNegotiationItem = 0x57;
inline constexpr uint8_t kUserIdentityRqItem = 0x58;
inline constexpr uint8_t kUserIdentityAcItem = 0x59;

}  // namespace dicora::wire
