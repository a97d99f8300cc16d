// Hue, saturation and value planes of an 8-bit RGB image, interleaved (planar 0) or planar (1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvia::tileequalizer {

struct ColourPlanes {
    std::vector<double> hue;  // degrees
    std::vector<double> saturation;
    std::vector<std::uint8_t> value;
};

ColourPlanes ToColourPlanes(const std::uint8_t* rgb, std::size_t pixels, int planarConfiguration);
void FromColourPlanes(const ColourPlanes& planes, std::uint8_t* rgb, std::size_t pixels, int planarConfiguration);

}  // namespace korvia::tileequalizer
