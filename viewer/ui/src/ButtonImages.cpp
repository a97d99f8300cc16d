/*
 * Draws on button faces held as plain pixel arrays, row by row, and resizes them. MarkOfType turns
 * a tool type into a mark code, DrawMarkLines turns the code into polylines, and these end in
 * DrawLine, the one place that writes line pixels and checks bounds.
 */
#include "korvia/viewer/ui/ButtonImages.h"

#include <cstdlib>

namespace korvia::viewer::ui {

// Bresenham's line without its end point: (0,0) to (3,1) sets (0,0), (1,0) and (2,1). A line of no
// length sets nothing, and points outside the picture are skipped one by one.
void DrawLine(Pixels& pixels, int width, int height, int x0, int y0, int x1, int y1, std::uint32_t colour) {
    int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy;
    int x = x0, y = y0;
    while (x != x1 || y != y1) {
        if (x >= 0 && y >= 0 && x < width && y < height && pixels.size() >= static_cast<std::size_t>(width * height))
            pixels[static_cast<std::size_t>(y * width + x)] = colour;
        int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

void DrawPolyline(Pixels& pixels, int width, int height, std::initializer_list<std::pair<int, int>> points,
                  std::uint32_t colour) {
    const std::pair<int, int>* previous = nullptr;
    for (const auto& p : points) {
        // Each segment starts on the point the one before left out, so only the very last point
        // stays undrawn.
        if (previous) DrawLine(pixels, width, height, previous->first, previous->second, p.first, p.second, colour);
        previous = &p;
    }
}

void DrawMarkLines(Pixels& px, int w, int h, int mark, bool grey) {
    std::uint32_t colour = grey ? 0x808080 : 0x000000;
    int c = w / 2;
    // The arms leave out their tips, so the cross covers columns and rows 1 to 3.
    auto cross = [&] {
        DrawPolyline(px, w, h, {{2, 2}, {4, 4}}, colour);
        DrawPolyline(px, w, h, {{2, 2}, {0, 0}}, colour);
        DrawPolyline(px, w, h, {{2, 2}, {0, 4}}, colour);
        DrawPolyline(px, w, h, {{2, 2}, {4, 0}}, colour);
    };
    switch (mark) {
    case 'L': DrawPolyline(px, w, h, {{0, 0}, {0, 4}, {3, 4}}, colour); break;
    case 'M': DrawPolyline(px, w, h, {{c - 2, 3}, {c - 2, 0}, {c, 2}, {c + 2, 0}, {c + 2, 4}}, colour); break;
    case 'R':
        DrawPolyline(px, w, h,
                     {{w - 4, 4}, {w - 4, 0}, {w - 2, 0}, {w - 1, 1}, {w - 2, 2}, {w - 4, 2}, {w - 3, 2}, {w, 5}},
                     colour);
        break;
    case 'X':
        cross();
        DrawPolyline(px, w, h, {{w - 1, 0}, {w - 1, 5}}, colour);
        break;
    case 'x':
        cross();
        DrawPolyline(px, w, h, {{w - 3, 0}, {w - 3, 5}}, colour);
        DrawPolyline(px, w, h, {{w - 1, 0}, {w - 1, 5}}, colour);
        break;
    // The first point is repeated to close the triangle.
    case 3: DrawPolyline(px, w, h, {{w - 1, h - 4}, {w - 1, h - 1}, {w - 4, h - 1}, {w - 1, h - 4}}, colour); break;
    default: break;
    }
}

int MarkOfType(int type) {
    switch (type) {
    case kToolLeft: return 'L';
    case kToolMiddle: return 'M';
    case kToolRight: return 'R';
    case kToolX1: return 'X';
    case kToolX2: return 'x';
    default: return 0;
    }
}

// Takes the nearest source pixel, rounding down: from width 4 to 8, column 5 reads column 5 * 4 /
// 8 = 2. A source too small for its stated size gives a picture all in the mask colour.
Pixels StretchPixels(const Pixels& source, int width, int height, int toWidth, int toHeight) {
    Pixels out(static_cast<std::size_t>(toWidth * toHeight), kMaskColour);
    if (width <= 0 || height <= 0 || source.size() < static_cast<std::size_t>(width * height)) return out;
    for (int y = 0; y < toHeight; ++y)
        for (int x = 0; x < toWidth; ++x)
            out[static_cast<std::size_t>(y * toWidth + x)] =
                source[static_cast<std::size_t>((y * height / toHeight) * width + x * width / toWidth)];
    return out;
}

}  // namespace korvia::viewer::ui
