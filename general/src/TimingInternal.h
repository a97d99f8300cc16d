// Pure rules of the timing family, shared with the tests.
#pragma once

#include <cstdint>

namespace korvia::general {

// Snaps a measured clock (kHz) to the nearest multiple of 50000 or 66666.66 kHz.
std::uint32_t SnapFrequency(std::uint32_t measuredKHz);
// The brand text for a brand index and the processor's family, model and stepping.
const char* BrandText(std::uint32_t index, std::uint32_t family, std::uint32_t model, std::uint32_t stepping);

}  // namespace korvia::general
