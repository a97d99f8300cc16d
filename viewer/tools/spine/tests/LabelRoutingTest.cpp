// What labelling makes of the labelled view's input: the labelling button, presses by tool, the
// ending commands, the long still right click, scroll-bar steps and the pointer's blocks.
#include <gtest/gtest.h>

#include <map>

#include "korvia/viewer/spine/LabelRouting.h"

using namespace korvia::viewer;
using namespace korvia::viewer::spine;

namespace {
// The map is captured by value, so the returned function stays usable after the argument is gone.
// A button without an entry yields -1, which the routing treats as a tool it doesn't know.
ToolOfButton Tools(std::map<int, int> tools) {
    return [tools](int type) {
        auto it = tools.find(type);
        return it == tools.end() ? -1 : it->second;
    };
}
}  // namespace

// Tool numbers are written as literals here instead of the names in Ids.h, so a changed id makes
// these cases fail.
TEST(SpineRouting, TheLabellingButtonAndWhatEachPressDoes) {
    EXPECT_EQ(FindLabellingButton(Tools({{kButtonLeft, 6327}, {kButtonRight, 6468}})), kButtonRight);
    // X2 is listed first on purpose: the search order inside FindLabellingButton has to decide,
    // not the order given here.
    EXPECT_EQ(FindLabellingButton(Tools({{kButtonX2, 6468}, {kButtonMiddle, 6468}})), kButtonMiddle) << "middle before X2";
    EXPECT_EQ(FindLabellingButton(Tools({{kButtonLeft, 6329}})), 0);
    EXPECT_EQ(FindLabellingButton(Tools({})), 0) << "no toolbars";

    struct Case {
        int type, tool;
        bool shift;
        Press press;
    };
    // The first two rows differ in shift alone, and the fifth shows that shift matters for the
    // left button only. A graphic tool on the right button selects the tile, but on left, middle
    // or X1 the press is swallowed.
    for (const Case& c : {Case{kButtonLeft, 6468, false, Press::Label}, Case{kButtonLeft, 6468, true, Press::Pass},
                          Case{kButtonLeft, 6327, false, Press::Swallow}, Case{kButtonLeft, 6329, false, Press::Pass},
                          Case{kButtonRight, 6468, true, Press::Label}, Case{kButtonRight, 6413, false, Press::SelectTile},
                          Case{kButtonRight, 6309, false, Press::Pass}, Case{kButtonMiddle, 6444, false, Press::Swallow},
                          Case{kButtonX1, 6333, false, Press::Swallow}})
        EXPECT_EQ(OnPress(c.type, c.tool, c.shift), c.press) << c.type << " " << c.tool << " " << c.shift;
}

TEST(SpineRouting, EndingCommandsLongClicksAndScrollSteps) {
    EXPECT_TRUE(IsEndingCommand(9500, false));
    EXPECT_TRUE(IsEndingCommand(57609, false));
    EXPECT_FALSE(IsEndingCommand(9998, true));
    // The same command is tried with both flag values, since the selection alone must change the
    // answer.
    EXPECT_FALSE(IsEndingCommand(6317, false)) << "only while the labelled view is selected";
    EXPECT_TRUE(IsEndingCommand(6317, true));
    EXPECT_FALSE(IsEndingCommand(6468, true));

    // Exactly 2 pixels and exactly 500 ms still count. One pixel more in y makes the distance
    // about 2.24 and fails, however long the press lasts.
    EXPECT_TRUE(IsLongStillClick({10, 10}, {12, 10}, 1000, 1500));
    EXPECT_FALSE(IsLongStillClick({10, 10}, {12, 10}, 1000, 1499)) << "499 ms places a label";
    EXPECT_FALSE(IsLongStillClick({10, 10}, {12, 11}, 1000, 2000)) << "moved more than 2 pixels";
    // The difference is 0x300, or 768 ms, although the release tick is the smaller number.
    EXPECT_TRUE(IsLongStillClick({0, 0}, {0, 0}, 0xFFFFFF00u, 0x200u)) << "the tick count wraps";

    for (auto [code, step] : {std::pair{0, 1}, {2, 1}, {6, 1}, {1, -1}, {3, -1}, {7, -1}, {5, 0}, {4, 0}, {8, 0}})
        EXPECT_EQ(ScrollStep(code), step) << code;
}

TEST(SpineRouting, ThePointerIsBlockedByOtherToolsHeldAndByPlacesOutsideTheLabels) {
    // Middle has no entry and so reports -1, which is why holding it (0x10) is expected to block
    // further down.
    const ToolOfButton tools = Tools({{kButtonLeft, 6468}, {kButtonRight, 6309}});
    EXPECT_EQ(PointerBlock({}, tools), Block::None);
    EXPECT_EQ(PointerBlock({0x1}, tools), Block::None) << "the labelling button held: a drag";
    EXPECT_EQ(PointerBlock({0x2}, tools), Block::Held) << "window/level dragged";
    EXPECT_EQ(PointerBlock({0x10}, tools), Block::Held);
    // Filled by position: no keys held, then the shift flag. Reordering the members of
    // PointerState would change what this tests.
    PointerState shift{0, true};
    EXPECT_EQ(PointerBlock(shift, tools), Block::Held);
    PointerState lock;
    lock.mouseLock = true;
    EXPECT_EQ(PointerBlock(lock, tools), Block::Held);
    PointerState mark;
    mark.overMarkBox = true;
    // No button is held here, because a held one is tested first and would hide the Elsewhere
    // result.
    EXPECT_EQ(PointerBlock(mark, tools), Block::Elsewhere);
    PointerState out;
    out.outside = true;
    EXPECT_EQ(PointerBlock(out, tools), Block::Elsewhere);
}
