// Byte layout of the shared blocks of the queues: fixed, both ends rely on it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvia::general {

static_assert(std::endian::native == std::endian::little, "the shared blocks are little-endian");

struct RingHeader {
    std::uint32_t start;
    std::uint32_t read;
    std::uint32_t write;
    std::uint32_t end;
    std::uint32_t used;
    std::uint32_t writerBlocked;
    std::uint32_t closed;
    std::uint32_t waitMask;   // select bits of the side that writes this ring
    std::uint32_t eventMask;  // event bits selected by the side that writes this ring
    std::uint32_t pending;    // event bits raised for that side, not yet collected
};
static_assert(sizeof(RingHeader) == 40);
static_assert(offsetof(RingHeader, pending) == 36);

constexpr std::size_t kRingData = 40;
constexpr std::uint32_t kRendezvousRing = 256;
constexpr std::size_t kRendezvousSize = 592;
constexpr std::size_t kRendezvousQ = 296;
constexpr std::size_t kConnectionA = 4;
constexpr std::size_t ConnectionB(std::uint32_t ring) { return std::size_t{ring} + 44; }
constexpr std::size_t ConnectionSize(std::uint32_t ring) { return 2 * std::size_t{ring} + 84; }

// The transport switch: the default value must be "on" and no value named like the queue "off".
// Values are (name, data) in enumeration order; an empty name is the default value.
int ShmQueueSwitch(const std::vector<std::pair<std::string, std::string>>& values, const std::string& queue);

}  // namespace korvia::general
