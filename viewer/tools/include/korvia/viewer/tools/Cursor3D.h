// The 3-D cursor's mark on one image: a cross of four 10-pixel arms over an image point, drawn
// through the image's transform and clipped to its tile. Its inverting states draw it not-xor-ed
// in grey, so that drawing it again (or at the old place, state 5) takes the old mark away.
#pragma once

#include "korvia/viewer/DeviceContext.h"
#include "korvia/viewer/Transform.h"

namespace korvia::viewer::tools {

class C3DCursor : public CTransform {
public:
    // state 2: the colour, copied; 3, 4, 5: grey, not-xor-ed (5 also at the previous position);
    // others: a solid 1-pixel line in the colour. penStyle 0 solid, 1 dotted (others solid).
    void SetGeometry(int state, int penStyle, int penWidth, COLORREF colour, int extra);
    // In image pixels; the first position is also the previous one.
    void SetPosition(int x, int y);
    void Draw(CDC* dc);

    POINT Position() const { return position_; }
    POINT PreviousPosition() const { return previous_; }
    int State() const { return state_; }
    COLORREF Colour() const { return colour_; }

private:
    int state_ = 0;
    int penStyle_ = 0;
    COLORREF colour_ = 0;
    int penWidth_ = 1;
    int extra_ = 0;
    POINT position_{0, 0};
    POINT previous_{-1, -1};
};

}  // namespace korvia::viewer::tools
