// The text fitting of the viewer's dialogs: a message is wrapped at its control's width and the
// control takes the height the wrapped lines need. Plain logic over a measuring function, so the
// widgets and the tests share it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvia::viewer::kit {

// The extent of a run of characters in the control's font (tabs expanded at the default stops).
struct Extent {
    int width = 0;
    int height = 0;
};
using Measure = std::function<Extent(std::u32string_view)>;

// Edit controls want CR LF; static controls LF alone. Any of CR LF, CR or LF counts as a break.
std::u32string NormaliseLineEnds(std::u32string_view text, bool editLineEnds);

// One visual line: where it starts in the text and how many characters it holds.
struct VisualLine {
    std::size_t start = 0;
    std::size_t length = 0;
};

struct Wrapped {
    int height = 0;  // the sum of the visual lines' heights; empty logical lines add nothing
    std::vector<VisualLine> lines;
};

// Wraps the normalised text at `width`: a line that grows too wide breaks after its last blank or
// tab, else before the character that overflowed; a line keeps at least one character.
Wrapped WrapText(std::u32string_view normalised, int width, const Measure& measure);

// What a control's frame and scroll bar add to the text height.
struct ControlFrame {
    bool edge = false;     // a sunken, static or window edge
    bool border = false;   // a plain border
    bool hscroll = false;  // a horizontal scroll bar
};
int FrameAllowance(const ControlFrame& frame, int edgeHeight, int scrollBarHeight);

}  // namespace korvia::viewer::kit
