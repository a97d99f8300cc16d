// The stripes of the vertical disk gauge: from the bottom through green to yellow, yellow, yellow
// to red and red, up to the fill height, the rest in the button face.
#pragma once

#include <cstdint>
#include <vector>

namespace korvia::viewer::kit {

struct GaugeStripe {
    int top, bottom;  // rows [top, bottom) of the client area
    std::uint8_t r, g, b;
    bool face = false;  // the button face, not a band's colour
};

// The stripes in painting order for a client `height` pixels high, `fill` of them to fill and
// the two marks as fractions of the height; a later stripe paints over an earlier one.
std::vector<GaugeStripe> GaugeStripes(int height, int fill, float lowerMark, float upperMark);

// What the gauge paints for a position: the stripes, or only the face when the position is not
// above the lower bound or beyond the upper one.
std::vector<GaugeStripe> GaugePaint(int height, int lower, int upper, int position, int percent, float lowerMark,
                                    float upperMark);

}  // namespace korvia::viewer::kit
