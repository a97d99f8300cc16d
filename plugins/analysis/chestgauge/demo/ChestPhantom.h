// A chest radiograph phantom: a soft-tissue body, two dark lungs and a bright heart, soft-edged
// ellipses in millimetres around the chest's centre. The demonstration models are fitted on it,
// and the tests measure it. MONOCHROME2 samples, unsigned 16-bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace korvia::chestgauge::demo {

struct Ellipse {
    double cx, cy, rx, ry;
    double value;

    // 1 inside, 0 outside, a smooth step of `edge` millimetres across the border.
    double Cover(double x, double y, double edge) const {
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        const double rho = std::sqrt(dx * dx + dy * dy);
        const double w = edge / std::min(rx, ry);
        const double t = std::clamp((1.0 + w - rho) / (2.0 * w), 0.0, 1.0);
        return t * t * (3.0 - 2.0 * t);
    }
    // The border point at an angle (0: towards +x).
    void At(double angle, double& x, double& y) const {
        x = cx + rx * std::cos(angle);
        y = cy + ry * std::sin(angle);
    }
};

struct ChestPhantom {
    Ellipse body{0, 10, 170, 175, 1800};
    Ellipse rightLung{-75, -10, 60, 110, 500};  // on the image's left
    Ellipse leftLung{75, -10, 60, 110, 500};
    Ellipse heart{15, 50, 70, 55, 2600};
    double background = 100;
    double edge = 6.0;

    double HeartWidth() const { return 2 * heart.rx; }
    double ThoraxWidth() const { return (leftLung.cx + leftLung.rx) - (rightLung.cx - rightLung.rx); }
    double Ratio() const { return HeartWidth() / ThoraxWidth(); }

    // The value at a point in millimetres from the chest's centre.
    double At(double x, double y) const {
        double v = background;
        v += (body.value - v) * body.Cover(x, y, edge);
        for (const Ellipse* e : {&rightLung, &leftLung, &heart}) v += (e->value - v) * e->Cover(x, y, edge);
        return v;
    }

    // An image of `columns` x `rows` square pixels of `spacing` mm, the chest's centre at
    // (centreX, centreY) mm from the image's first pixel.
    std::vector<std::uint16_t> Image(int columns, int rows, double spacing, double centreX, double centreY) const {
        std::vector<std::uint16_t> pixels(static_cast<std::size_t>(columns) * rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                pixels[static_cast<std::size_t>(r) * columns + c] =
                    static_cast<std::uint16_t>(std::lround(At(c * spacing - centreX, r * spacing - centreY)));
        return pixels;
    }
};

}  // namespace korvia::chestgauge::demo
