// The pure pieces of image drawing: the window clamps, the shutter mask as spans, the bitmap
// file layout. `CImage::Draw` and the bitmap export are members of the image (Image.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvia/viewer/Geometry.h"
#include "korvia/viewer/Image.h"

namespace korvia::viewer {

struct WindowClamp {
    float zoom = 1, width = 0, centre = 0, alpha = 4, curve = 0;
    int maxCentre = 65535, maxModality = 65535;
};
// Zoom into [0.5, 64], centre into [-max centre, max centre], width into [1, max modality value],
// alpha into [0, 20], the curve parameter into [-1, 1] and away from 0 by at least 0.01.
void ClampWindow(WindowClamp& w);

// The one-pixel-high spans of `image` outside the rectangle and the ellipse inscribed in the
// circle's square (either may be null: then only the other cuts). Nothing when both are null.
std::vector<RECT> ShutterSpans(const RECT& image, const RECT* rect, const RECT* circle);

// A bitmap file: 14-byte file header, the 40-byte header, the palette, the pixels.
std::vector<unsigned char> BitmapFileBytes(const BITMAPINFOHEADER& header, const std::vector<std::uint32_t>& palette,
                                           const unsigned char* pixels, std::size_t pixelBytes);

}  // namespace korvia::viewer
