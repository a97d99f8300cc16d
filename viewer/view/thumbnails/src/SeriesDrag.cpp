/*
 * Packs a dragged series into a fixed block and reads it back, both sides sharing one set of
 * offsets, and decides when a drag begins and which view takes the drop.
 */
#include "korvia/viewer/thumbnails/SeriesDrag.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace korvia::viewer::thumbnails {

namespace {
// The fields lie end to end: 1024 + 2048 = 3072, 8 more give 3080, and the reference's 4 bytes end
// at 3084, the block size.
constexpr std::size_t kStudyAt = 0, kStudySize = 1024, kSeriesAt = 1024, kSeriesSize = 2048, kEchoAt = 3072,
                      kEchoSize = 8, kReferenceAt = 3080;

// Writes no terminator itself, so the block must arrive zero-filled; longer text is cut, an echo
// text to 7 bytes.
void Put(std::vector<unsigned char>& block, std::size_t at, std::size_t size, const std::string& text) {
    const std::size_t n = std::min(text.size(), size - 1);  // always ends with a zero byte
    std::memcpy(block.data() + at, text.data(), n);
}
std::string Get(const std::vector<unsigned char>& block, std::size_t at, std::size_t size) {
    const auto* start = reinterpret_cast<const char*>(block.data() + at);
    // The bound keeps the read inside the field even when it holds no zero byte.
    return std::string(start, strnlen(start, size));
}
}  // namespace

std::vector<unsigned char> EncodeDragBlock(const SeriesDrag& drag) {
    std::vector<unsigned char> block(kDragBlockSize, 0);
    Put(block, kStudyAt, kStudySize, drag.studyUID);
    Put(block, kSeriesAt, kSeriesSize, drag.seriesUID);
    Put(block, kEchoAt, kEchoSize, drag.echoText);
    // Lowest byte first, whatever the machine's byte order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) block[kReferenceAt + static_cast<std::size_t>(i)] = static_cast<unsigned char>(drag.seriesReference >> (8 * i));
    return block;
}

std::optional<SeriesDrag> DecodeDragBlock(const std::vector<unsigned char>& block) {
    if (block.size() != kDragBlockSize) return std::nullopt;
    SeriesDrag drag;
    drag.studyUID = Get(block, kStudyAt, kStudySize);
    drag.seriesUID = Get(block, kSeriesAt, kSeriesSize);
    drag.echoText = Get(block, kEchoAt, kEchoSize);
    for (int i = 0; i < 4; ++i) drag.seriesReference |= static_cast<std::uint32_t>(block[kReferenceAt + static_cast<std::size_t>(i)]) << (8 * i);
    return drag;
}

int DropViewIndex(const std::vector<ViewRect>& views, int x, int y) {
    for (std::size_t i = 0; i < views.size(); ++i) {
        const ViewRect& v = views[i];
        if (v.visible && x > v.left && x < v.right && y > v.top && y < v.bottom) return static_cast<int>(i);
    }
    // Also the result for an empty list, so a miss looks the same as a hit on the first view.
    return 0;
}

bool DragStarted(int pressX, int pressY, int x, int y) { return std::abs(x - pressX) > 5 || std::abs(y - pressY) > 5; }

}  // namespace korvia::viewer::thumbnails
