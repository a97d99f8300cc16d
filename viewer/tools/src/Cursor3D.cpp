/*
 * Draws a cross at an image position, clipped to the destination rectangle, and in state 5 a
 * second one where the cursor was last drawn.
 */
#include "korvia/viewer/tools/Cursor3D.h"

namespace korvia::viewer::tools {

void C3DCursor::SetGeometry(int state, int penStyle, int penWidth, COLORREF colour, int extra) {
    state_ = state;
    penStyle_ = penStyle;
    penWidth_ = penWidth;
    colour_ = colour;
    extra_ = extra;
}

void C3DCursor::SetPosition(int x, int y) {
    position_ = {x, y};
    // A previous position of (-1, -1) stands for none yet, so the first position fills both.
    if (previous_.x == -1 && previous_.y == -1) previous_ = position_;
}

void C3DCursor::Draw(CDC* dc) {
    if (!dc) return;
    const POINT at = ImageToScreen(position_.x, position_.y);
    const POINT before = ImageToScreen(previous_.x, previous_.y);
    const RECT clip = dc->GetClipBox();
    dc->SetClip(&GetDestinationRect());
    CDC::Pen pen{colour_, 1, false};
    if (state_ >= 2 && state_ <= 5) {
        pen.width = penWidth_;
        pen.dotted = penStyle_ == 1;
        // States 3 to 5 replace the chosen colour with grey; state 2 keeps it.
        if (state_ != 2) pen.colour = 0x00808080, pen.notXor = true;
    }
    auto cross = [&](POINT c) {
        dc->Line(c.x, c.y, c.x + 10, c.y, pen);
        dc->Line(c.x, c.y, c.x - 10, c.y, pen);
        dc->Line(c.x, c.y, c.x, c.y + 10, pen);
        dc->Line(c.x, c.y, c.x, c.y - 10, pen);
    };
    cross(at);
    if (state_ == 5) cross(before);
    dc->SetClip(&clip);
    // Updated only after drawing, because the second cross needs the old value.
    previous_ = position_;
}

}  // namespace korvia::viewer::tools
