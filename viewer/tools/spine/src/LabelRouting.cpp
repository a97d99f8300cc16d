#include "korvia/viewer/spine/LabelRouting.h"

#include <cmath>

namespace korvia::viewer::spine {

int FindLabellingButton(const ToolOfButton& toolOf) {
    for (int type : {kButtonLeft, kButtonRight, kButtonMiddle, kButtonX1, kButtonX2})
        if (toolOf(type) == kLabellingTool) return type;
    return 0;
}

bool IsGraphicTool(int tool) { return tool == 6444 || tool == 6327 || tool == 6413 || tool == 6333; }

bool IsDisabledWhileLabelling(int command) {
    switch (command) {
    case 6380:
    case 6413:
    case 6327:
    case 6333:
    case 6365:
    case 6419:
    case 6444: return true;
    default: return false;
    }
}

bool IsEndingCommand(int command, bool viewSelected) {
    if (command >= 9000 && command <= 9997) return true;  // the view's menu
    switch (command) {
    case 57609:
    case 6132:
    case 6453:
    case 6445:
    case 6457:
    case 225:
    case 65000:
    case 6455:
    case 6454:
    case 6321:
    case 6320: return true;
    case 6317:
    case 6314: return viewSelected;
    default: return false;
    }
}

Press OnPress(int type, int tool, bool shift) {
    if (type == kButtonLeft && shift) return Press::Pass;  // the view's pane exchange
    if (tool == kLabellingTool) return Press::Label;
    if (!IsGraphicTool(tool)) return Press::Pass;
    return type == kButtonRight ? Press::SelectTile : Press::Swallow;
}

bool IsLongStillClick(POINT press, POINT release, std::uint32_t pressTick, std::uint32_t releaseTick) {
    const double moved = std::hypot(double(release.x - press.x), double(release.y - press.y));
    return moved <= 2.0 && releaseTick - pressTick >= 500;
}

int ScrollStep(int code) {
    switch (code) {
    case 0:
    case 2:
    case 6: return 1;
    case 1:
    case 3:
    case 7: return -1;
    default: return 0;
    }
}

Block PointerBlock(const PointerState& s, const ToolOfButton& toolOf) {
    const unsigned k = s.keys;
    const bool held = ((k & 0x1) && toolOf(kButtonLeft) != kLabellingTool) ||
                      ((k & 0x2) && toolOf(kButtonRight) != kLabellingTool) ||
                      ((k & 0x20) && toolOf(kButtonX1) != kLabellingTool) ||
                      ((k & 0x40) && toolOf(kButtonX2) != kLabellingTool) ||
                      ((k & 0x10) && toolOf(kButtonMiddle) != kLabellingTool) || s.shiftPress || s.mouseLock;
    if (held) return Block::Held;
    if (s.overMarkBox || s.outside || s.menuTracked) return Block::Elsewhere;
    return Block::None;
}

}  // namespace korvia::viewer::spine
