// The DIMSE statuses the providers answer with, by name: the find, move and store roots share
// them (see FindRoot.h, MoveRoot.h, StoreRoot.h).
#pragma once

#include <cstdint>

namespace korvia::studyservices {

inline constexpr std::uint16_t kStatusSuccess = 0x0000;
inline constexpr std::uint16_t kStatusPending = 0xFF00;
inline constexpr std::uint16_t kStatusCancelled = 0xFE00;
inline constexpr std::uint16_t kStatusOutOfResources = 0xA700;
inline constexpr std::uint16_t kStatusUnknownPeer = 0xA801;  // C-MOVE: the Move Destination is unknown
// The calling entity may not ask this (not a known remote entity): "Refused: Not authorized".
inline constexpr std::uint16_t kStatusNotAuthorized = 0x0124;
inline constexpr std::uint16_t kStatusInvalidDataSet = 0xA900;
// C-MOVE: complete, with one or more sub-operations failed (PS3.4 C.4.2.1.5).
inline constexpr std::uint16_t kStatusSubOperationsFailed = 0xB000;
inline constexpr std::uint16_t kStatusCannotUnderstand = 0xC000;  // C-STORE: the data set cannot be read
inline constexpr std::uint16_t kStatusUnableToProcess = 0xC001;
inline constexpr std::uint16_t kStatusProcessingFailure = 0x0110;

}  // namespace korvia::studyservices
