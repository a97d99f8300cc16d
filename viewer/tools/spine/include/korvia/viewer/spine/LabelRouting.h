// While labels are placed the labelled view's input passes labelling first: which mouse button
// carries the labelling tool, what a press of each button does, the commands that end labelling,
// the long still right click that opens the view's menu instead of placing a label, the scroll
// bar's steps through the labels and when the pointer's moves are not the label's.
#pragma once

#include <cstdint>
#include <functional>

#include "korvia/viewer/Geometry.h"
#include "korvia/viewer/contracts/Ids.h"


namespace korvia::viewer::spine {

// Mouse buttons by the toolbar's TYPE values; the labelling tool is ids::kSpineLabelling.
inline constexpr int kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 4, kButtonX1 = 32, kButtonX2 = 64;

// The tool of a button type; -1 without toolbars.
using ToolOfButton = std::function<int(int type)>;

// The first of left, right, middle, X1 and X2 whose tool is labelling; 0 when none is.
int FindLabellingButton(const ToolOfButton& toolOf);
// The tools that start a graphic: no graphic is started while labels are placed.
bool IsGraphicTool(int tool);
// The drawing commands that wait while labels are placed in a window.
bool IsDisabledWhileLabelling(int command);
// The commands that end labelling; 6314 and 6317 only while the labelled view is selected.
bool IsEndingCommand(int command, bool viewSelected);

// What a press of a button does while labels are placed.
enum class Press {
    Label,       // the labelling button: the next label's drag starts
    Swallow,     // a graphic tool: taken, nothing drawn
    SelectTile,  // the right button's graphic tool: the tile under it becomes current, taken
    Pass,        // the view handles it
};
Press OnPress(int type, int tool, bool shift);

// A right click held still (at most 2 pixels, 500 ms or more) opens the view's menu.
bool IsLongStillClick(POINT press, POINT release, std::uint32_t pressTick, std::uint32_t releaseTick);

// The scroll bar's codes as label steps: up, page up and top go towards the head (+1), down,
// page down and bottom towards the feet (-1); 0 for the thumb and the rest (the view scrolls).
int ScrollStep(int code);

// Why the pointer's move is not the label's: a held button of another tool, a Shift press or a
// mouse lock (Held: the label hides), or a pointer over a mark box, outside the view or in its
// menu (Elsewhere). `keys` are the mouse message's key-state flags.
enum class Block { None, Held, Elsewhere };
struct PointerState {
    unsigned keys = 0;
    bool shiftPress = false, mouseLock = false, overMarkBox = false, outside = false, menuTracked = false;
};
Block PointerBlock(const PointerState& state, const ToolOfButton& toolOf);

}  // namespace korvia::viewer::spine
