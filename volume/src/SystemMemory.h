// Memory the machine can still give a process, in bytes (64-bit: volumes pass 4 GB).
#pragma once

#include <cstdint>

namespace cubedata {
std::uint64_t AvailableMemory();
}
