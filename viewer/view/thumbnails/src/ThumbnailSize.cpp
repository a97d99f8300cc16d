/*
 * Keeps one thumbnail size for the whole process: a mode and the square edge worked out from it,
 * read elsewhere through a const reference. In automatic mode the edge follows the largest display
 * dimension that the callback given to SetDisplaySizes reports, so that callback has to be set
 * before the mode, and the mode set again when the displays change.
 */
#include "korvia/viewer/thumbnails/ThumbnailSize.h"

#include <algorithm>

namespace korvia::viewer::thumbnails {

namespace {
ThumbnailSizeSetting& Setting() {
    static ThumbnailSizeSetting setting;
    return setting;
}
std::function<std::vector<std::pair<int, int>>()>& Displays() {
    static std::function<std::vector<std::pair<int, int>>()> sizes;
    return sizes;
}
}  // namespace

const ThumbnailSizeSetting& ThumbnailSize() { return Setting(); }

int ThumbnailEdgeForMode(int mode, int largest) {
    if (mode == kSizeAutomatic) mode = largest <= 1280 ? kSizeSmall : largest <= 2000 ? kSizeMedium : kSizeLarge;
    switch (mode) {
        case kSizeSmall: return 64;
        case kSizeMedium: return 112;
        default: return 200;
    }
}

void SetThumbnailSizeMode(int mode) {
    ThumbnailSizeSetting& s = Setting();
    // Automatic is worked out again even when already set, because the displays may have changed
    // since.
    if (mode == s.mode && mode != kSizeAutomatic) return;
    const int edge = ThumbnailEdgeForMode(mode, mode == kSizeAutomatic ? GetLargestDisplayDimension() : 0);
    s.mode = mode;
    s.width = s.height = edge;
}

int GetLargestDisplayDimension() {
    int largest = 0;
    if (Displays())
        for (const auto& [w, h] : Displays()()) largest = std::max({largest, w, h});
    return largest;
}

void SetDisplaySizes(std::function<std::vector<std::pair<int, int>>()> sizes) { Displays() = std::move(sizes); }

}  // namespace korvia::viewer::thumbnails
