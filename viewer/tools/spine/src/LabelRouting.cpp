/*
 * Turns button types, tool numbers, command ids and scroll codes into small decisions for spine
 * labelling. Each function works from its arguments alone and keeps no state, so the calls need no
 * order. The tool on a button comes from the caller's ToolOfButton function, which
 * FindLabellingButton and PointerBlock ask again on each call.
 */
#include "korvia/viewer/spine/LabelRouting.h"

#include "korvia/viewer/contracts/Ids.h"

#include <cmath>

namespace korvia::viewer::spine {

// The list order decides when several buttons carry labelling: with middle and X2 both set, middle
// is returned. 0 means that no button has it.
int FindLabellingButton(const ToolOfButton& toolOf) {
    for (int type : {kButtonLeft, kButtonRight, kButtonMiddle, kButtonX1, kButtonX2})
        if (toolOf(type) == ids::kSpineLabelling) return type;
    return 0;
}

bool IsGraphicTool(int tool) {
    return tool == ids::kMprLine || tool == ids::kDistanceTool || tool == ids::kArrowTool || tool == ids::kEllipseTool;
}

bool IsDisabledWhileLabelling(int command) {
    switch (command) {
    case ids::kTextTool:
    case ids::kArrowTool:
    case ids::kDistanceTool:
    case ids::kEllipseTool:
    case ids::kCalibrate:
    case ids::kCrossingAngles:
    case ids::kMprLine: return true;
    default: return false;
    }
}

// Stepping through series counts as an ending only with viewSelected set; the other listed
// commands ignore that flag.
bool IsEndingCommand(int command, bool viewSelected) {
    if (command >= ids::kSelectSeriesFirst && command <= ids::kSelectSeriesLast) return true;  // the view's menu
    switch (command) {
    case ids::kFilePrintPreview:
    case ids::kExplodeSelected:
    case ids::kExplodeKeyImages:
    case ids::kMprTool:
    case ids::kFusion:
    case ids::kResetLayout:
    case ids::kProtocolFirst:
    case ids::kNextLayout:
    case ids::kPreviousLayout:
    case ids::kNextStudy:
    case ids::kPreviousStudy: return true;
    case ids::kNextSeries:
    case ids::kPreviousSeries: return viewSelected;
    default: return false;
    }
}

// The shift test must come first: shift with the left button passes even when that button labels,
// while shift with the right button still labels.
Press OnPress(int type, int tool, bool shift) {
    if (type == kButtonLeft && shift) return Press::Pass;  // the view's pane exchange
    if (tool == ids::kSpineLabelling) return Press::Label;
    if (!IsGraphicTool(tool)) return Press::Pass;
    return type == kButtonRight ? Press::SelectTile : Press::Swallow;
}

bool IsLongStillClick(POINT press, POINT release, std::uint32_t pressTick, std::uint32_t releaseTick) {
    const double moved = std::hypot(double(release.x - press.x), double(release.y - press.y));
    // Unsigned subtraction stays right when the tick count wraps: 0x200 - 0xFFFFFF00 is 0x300, or
    // 768 ms. Both limits are inclusive.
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
    // A held button blocks unless its tool is labelling, so dragging with the labelling button
    // gives None, but a second button with another tool gives Held.
    const bool held = ((k & 0x1) && toolOf(kButtonLeft) != ids::kSpineLabelling) ||
                      ((k & 0x2) && toolOf(kButtonRight) != ids::kSpineLabelling) ||
                      ((k & 0x20) && toolOf(kButtonX1) != ids::kSpineLabelling) ||
                      ((k & 0x40) && toolOf(kButtonX2) != ids::kSpineLabelling) ||
                      ((k & 0x10) && toolOf(kButtonMiddle) != ids::kSpineLabelling) || s.shiftPress || s.mouseLock;
    if (held) return Block::Held;
    if (s.overMarkBox || s.outside || s.menuTracked) return Block::Elsewhere;
    return Block::None;
}

}  // namespace korvia::viewer::spine
