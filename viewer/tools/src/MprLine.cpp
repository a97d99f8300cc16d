#include "korvia/viewer/tools/MprLine.h"

#include <algorithm>
#include <cmath>

namespace korvia::viewer::tools {

CMPRTool::CMPRTool(GraphicHost* host) : CLineTool(host) {
    // A line is never copied: its copies would share one series.
    copyable = false;
    canLink = false;
}

bool CMPRTool::DefinesPlane() const { return std::fabs(planeA) > 1e-6 && std::fabs(planeB) > 1e-6; }

bool CMPRTool::AppliesTo(int imageIndex) const {
    return std::find(images.begin(), images.end(), imageIndex) != images.end();
}

void CMPRTool::MoveThrough(POINT p) {
    const double dx = end.x - start.x, dy = end.y - start.y;
    const double length = std::hypot(dx, dy);
    if (length <= 0) {
        end = {end.x + p.x - start.x, end.y + p.y - start.y};
        start = p;
    } else {
        // The signed distance of the point from the line, along the line's normal.
        const double nx = -dy / length, ny = dx / length;
        const double offset = (p.x - start.x) * nx + (p.y - start.y) * ny;
        const int ox = static_cast<int>(std::lround(offset * nx)), oy = static_cast<int>(std::lround(offset * ny));
        start = {start.x + ox, start.y + oy};
        end = {end.x + ox, end.y + oy};
    }
    SyncMarks();
    labelValid = 0;
    FireMoved();
}

CMPRTool* MprLineStore::Adopt(std::unique_ptr<CMPRTool> line) {
    if (!line) return nullptr;
    lines_.push_back(std::move(line));
    return lines_.back().get();
}

bool MprLineStore::Delete(const InteractiveGraphic* line) {
    auto it = std::find_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.get() == line; });
    if (it == lines_.end()) return false;
    lines_.erase(it);
    return true;
}

bool MprLineStore::Holds(const InteractiveGraphic* line) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.get() == line; });
}

MprLineStore& MprLines() {
    static MprLineStore store;
    return store;
}

}  // namespace korvia::viewer::tools
