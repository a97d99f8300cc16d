/*
 * Splits an RGB image into hue, saturation and value planes and joins them again, so that a caller
 * can change brightness while the colour itself stays. The two conversions share the same sample
 * indexing and the same scale of 256, and must be given the same planar flag and pixel count for a
 * round trip.
 */
#include "ColourPlanes.h"

#include <algorithm>
#include <cmath>

namespace korvia::tileequalizer {
namespace {

struct Layout {
    std::size_t pixels;
    bool planar;
    // With 4 pixels, channel 2 of pixel 1 lies at 2 * 4 + 1 = 9 when planar and at 3 * 1 + 2 = 5
    // when interleaved.
    std::size_t at(std::size_t i, int channel) const {
        return planar ? channel * pixels + i : 3 * i + static_cast<std::size_t>(channel);
    }
};

std::uint8_t ToByte(double channel) {
    return static_cast<std::uint8_t>(std::clamp(std::trunc(channel * 256.0), 0.0, 255.0));
}

}  // namespace

ColourPlanes ToColourPlanes(const std::uint8_t* rgb, std::size_t pixels, int planarConfiguration) {
    const Layout layout{pixels, planarConfiguration == 1};
    ColourPlanes planes;
    planes.hue.resize(pixels);
    planes.saturation.resize(pixels);
    planes.value.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const double r = rgb[layout.at(i, 0)] / 256.0;
        const double g = rgb[layout.at(i, 1)] / 256.0;
        const double b = rgb[layout.at(i, 2)] / 256.0;
        const double v = std::max({r, g, b});
        const double smallest = std::min({r, g, b});
        // Black has no largest channel to divide by, so its saturation is set to 0 and the hue
        // step is skipped.
        const double s = v == 0.0 ? 0.0 : (v - smallest) / v;
        double hue = 0.0;
        if (s != 0.0) {
            const double d = v - smallest;
            if (r == v) {
                hue = (g - b) / d;
            } else if (g == v) {
                hue = 2.0 + (b - r) / d;
            } else {
                hue = 4.0 + (r - g) / d;
            }
            hue *= 60.0;
            // Red largest with more blue than green gives a negative angle: (200, 100, 150) yields
            // -0.5, then -30, stored as 330.
            if (hue < 0.0) hue += 360.0;
        }
        planes.hue[i] = hue;
        planes.saturation[i] = s;
        planes.value[i] = ToByte(v);
    }
    return planes;
}

void FromColourPlanes(const ColourPlanes& planes, std::uint8_t* rgb, std::size_t pixels, int planarConfiguration) {
    const Layout layout{pixels, planarConfiguration == 1};
    for (std::size_t i = 0; i < pixels; ++i) {
        const double v = planes.value[i] / 256.0;
        const double s = planes.saturation[i];
        double r = v, g = v, b = v;
        if (s != 0.0) {
            double h = planes.hue[i];
            // Adding 360 to a tiny negative angle can round to exactly 360, which would give
            // sector 6; as 0 it lands in the red sector.
            if (h == 360.0) h = 0.0;
            h /= 60.0;
            const int sector = static_cast<int>(std::floor(h));
            const double f = h - sector;
            const double p = v * (1.0 - s);
            const double q = v * (1.0 - s * f);
            const double u = v * (1.0 - s * (1.0 - f));
            switch (sector) {
            case 0: r = v; g = u; b = p; break;
            case 1: r = q; g = v; b = p; break;
            case 2: r = p; g = v; b = u; break;
            case 3: r = p; g = q; b = v; break;
            case 4: r = u; g = p; b = v; break;
            default: r = v; g = p; b = q; break;
            }
        }
        rgb[layout.at(i, 0)] = ToByte(r);
        rgb[layout.at(i, 1)] = ToByte(g);
        rgb[layout.at(i, 2)] = ToByte(b);
    }
}

}  // namespace korvia::tileequalizer
