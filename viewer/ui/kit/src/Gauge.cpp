/*
 * Computes the coloured stripes of a vertical level gauge, from the bottom up: green turning to
 * yellow, solid yellow, yellow turning to red, then solid red. GaugePaint picks between an empty
 * gauge and GaugeStripes, which stacks bands until one of them passes the fill height.
 */
#include "korvia/viewer/kit/Gauge.h"

namespace korvia::viewer::kit {

namespace {

// One band of 255 stripes from row `y` upwards; false once the fill height is passed.
bool Band(std::vector<GaugeStripe>& out, int height, double s, int& y, int fill, double r0, double g0, double b0, double dr,
          double dg, double db) {
    for (int i = 0; i <= 254; ++i) {
        // Both edges are cut from the same product, so a stripe's top is the next one's bottom and
        // no gaps appear.
        const int top = y - static_cast<int>(s * (i + 1)), bottom = y - static_cast<int>(s * i);
        auto channel = [i](double start, double step) {
            return static_cast<std::uint8_t>(static_cast<int>(start + i * step) % 256);
        };
        out.push_back({top, bottom, channel(r0, dr), channel(g0, dg), channel(b0, db)});
        if (height - top > fill) {
            // Reaches down to the bottom of the stripe just added and so covers it; stripes must
            // be painted in list order.
            out.push_back({0, bottom, 0, 0, 0, true});
            return false;
        }
    }
    y -= static_cast<int>(s * 255);
    return true;
}

}  // namespace

std::vector<GaugeStripe> GaugeStripes(int height, int fill, float lowerMark, float upperMark) {
    std::vector<GaugeStripe> out;
    const double h = height, l = lowerMark, u = upperMark;
    int y = height;
    // Each band moves y up for the next. With height 510 and lowerMark 0.625 this one takes 255
    // pixels, leaving y at 255; the second adds 63.75, cut to 63, giving 192.
    if (!Band(out, height, 0.8 * l * h / 255, y, fill, 0, 255, 0, 1, 0, 0)) return out;
    if (!Band(out, height, (l * h - (height - y)) / 255, y, fill, 255, 255, 0, 0, 0, 0)) return out;
    if (!Band(out, height, (1 - (l + 0.75 * (u - l))) * (height - y) / 255, y, fill, 255, 255, 0, 0, -1, 0)) return out;
    Band(out, height, static_cast<double>(height - y) / 255, y, fill, 255, 0, 0, 0, 0, 0);
    return out;
}

std::vector<GaugeStripe> GaugePaint(int height, int lower, int upper, int position, int percent, float lowerMark,
                                    float upperMark) {
    // A position equal to lower counts as empty, one equal to upper does not.
    if (!(lower < position && position <= upper)) return {{0, height, 0, 0, 0, true}};
    return GaugeStripes(height, static_cast<int>(percent / 100.0 * height), lowerMark, upperMark);
}

}  // namespace korvia::viewer::kit
