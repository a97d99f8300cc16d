// One print image drawn for its image box: 8-bit grey, the top row first, no row padding.
#pragma once

#include <optional>
#include <utility>

#include "korvia/viewer/app/PrintLayout.h"

namespace korvia::viewer {
class CImage;
class CSeriesSettings;
class CImageAttributes;
}  // namespace korvia::viewer

namespace korvia::viewer::app {

// The image at its size times the scale pair (an odd width one wider), at zoom 1 without pan;
// with `screen` (a view's client size) as the view shows it, at that size. Drawn from copies of
// the display state, so the views keep theirs. None when it cannot be drawn.
std::optional<GreyPicture> RenderPrintPicture(CImage& image, const CSeriesSettings& settings,
                                              const CImageAttributes& attributes, ScalePair scale,
                                              std::optional<std::pair<int, int>> screen = std::nullopt);

}  // namespace korvia::viewer::app
