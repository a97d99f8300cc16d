// The payload of a series dragged from its thumbnail: a fixed block of 3084 bytes with the study
// and series UIDs, the echo text and the series reference, offered under a private type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvia::viewer::thumbnails {

inline constexpr std::size_t kDragBlockSize = 3084;
inline constexpr const char* kSeriesDragMime = "application/x-korvia-series";

struct SeriesDrag {
    std::string studyUID, seriesUID, echoText;
    std::uint32_t seriesReference = 0;
};

std::vector<unsigned char> EncodeDragBlock(const SeriesDrag& drag);
// Nothing for a block of another size.
std::optional<SeriesDrag> DecodeDragBlock(const std::vector<unsigned char>& block);

// The view of a series window that takes a drop: the first visible view whose rectangle strictly
// contains the point, else view 0.
struct ViewRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool visible = true;
};
int DropViewIndex(const std::vector<ViewRect>& views, int x, int y);

// The drag's start: the pointer left a box of +-5 pixels around the press.
bool DragStarted(int pressX, int pressY, int x, int y);

}  // namespace korvia::viewer::thumbnails
