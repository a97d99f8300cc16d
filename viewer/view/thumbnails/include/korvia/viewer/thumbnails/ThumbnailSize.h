// The process-wide thumbnail size: read by every thumbnail page, the panel bar and the drag
// image; changed only through SetThumbnailSizeMode.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace korvia::viewer::thumbnails {

enum ThumbnailSizeMode { kSizeAutomatic = 0, kSizeSmall = 1, kSizeMedium = 2, kSizeLarge = 3 };

struct ThumbnailSizeSetting {
    int width = 200, height = 200;
    int mode = kSizeAutomatic;
};

// The current setting (user-interface thread).
const ThumbnailSizeSetting& ThumbnailSize();
// The edge in pixels of a mode; automatic picks by the largest display dimension.
int ThumbnailEdgeForMode(int mode, int largestDisplayDimension);
void SetThumbnailSizeMode(int mode);

// The larger of width and height over every attached display; 0 when none is known.
int GetLargestDisplayDimension();
// Where the display sizes come from (the host sets the screens'); none: 0.
void SetDisplaySizes(std::function<std::vector<std::pair<int, int>>()> sizes);

}  // namespace korvia::viewer::thumbnails
