// Pixel work on button images: the marks that tell a tool's mouse button, line drawing as the
// platform draws lines (the end point is left out) and a plain stretching copy.
#pragma once

#include <cstdint>

#include "korvia/viewer/ui/ToolBarItem.h"

namespace korvia::viewer::ui {

// Draws a one-pixel line from (x0, y0) towards (x1, y1) without its end point, clipped to the image.
void DrawLine(Pixels& pixels, int width, int height, int x0, int y0, int x1, int y1, std::uint32_t colour);
// Draws the polyline through the points, each segment without its end point.
void DrawPolyline(Pixels& pixels, int width, int height, std::initializer_list<std::pair<int, int>> points,
                  std::uint32_t colour);
// The mark of a tool's mouse button: 'L', 'M', 'R', 'X', 'x', or 3 for the drop-down triangle,
// black or (grey) 0x808080. Other marks draw nothing.
void DrawMarkLines(Pixels& pixels, int width, int height, int mark, bool grey);
// The mark that the type of an item carries; 0 for none.
int MarkOfType(int type);
// Source copy of a width x height image stretched onto a new image of the target size.
Pixels StretchPixels(const Pixels& source, int width, int height, int toWidth, int toHeight);

}  // namespace korvia::viewer::ui
