// The text painted over a drawn image: the options of a tile, the shadowed-text primitive, and the
// text-overlay manager as the image sees it (its layouts belong to the viewer's overlay manager).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "korvia/viewer/DeviceContext.h"

namespace korvia::viewer {

// Eight 32-bit flags, a flag being set when non-zero; passed by value to the two mode hints.
struct OverlayOptions {
    std::int32_t ShowRulers = 0;
    std::int32_t ShowText = 0;
    std::int32_t ShowMagnification = 0;
    std::int32_t ShowEllipsis = 0;
    std::int32_t NotToScale = 0;
    std::int32_t PixelForPixel = 0;
    std::int32_t NonPrimaryStudy = 0;
    std::int32_t ShowMammoFacility = 0;
};
static_assert(sizeof(OverlayOptions) == 32);

// Something else drawn on the tile that the corner text keeps clear of: a right-hand line that
// meets a Beside box ends before it; a block or row that meets a Push box moves inward past it; a
// line still on a box after that is left out.
struct OverlayMark {
    enum Kind { Beside, Push, Drop };
    RECT box;
    Kind kind;
};

// The message flags handed to a layout, in this order.
struct LayoutMessageFlags {
    bool compression = false, mammoLossy = false, nonPrimaryStudy = false, notToScale = false,
         sizesApproximate = false;
};

// The application's text-overlay manager, installed by the shell in Display().overlayLayouts.
class OverlayLayouts {
public:
    virtual ~OverlayLayouts() = default;
    // The tags named by the display-item definitions, as hexadecimal texts in table order.
    virtual std::vector<std::string> ItemTagTexts() const = 0;
    virtual std::vector<std::string> MessageItemNames() const = 0;
    virtual std::vector<std::string> DisplayItemNames() const = 0;
    virtual void SetMessageItemText(const std::string& name, const std::string& text) = 0;
    virtual void SetDisplayItemText(const std::string& name, const std::string& text) = 0;
    // True when a layout for the key (upper-cased match) or one named "DEFAULT" exists.
    virtual bool HasLayout(const std::string& modalityKey) const = 0;
    // Draws a working copy of that layout without the message items of clear flags, its rows
    // keeping clear of `marks`.
    virtual void DrawLayout(const std::string& modalityKey, CDC& dc, const RECT& textRect,
                            const std::map<std::uint32_t, std::string>& tagCache, const LayoutMessageFlags& flags,
                            bool orientationShown, int* position, int fullText, int layoutArgument,
                            const std::vector<OverlayMark>& marks) = 0;
};

// Text in the shadow colour one pixel right and down, then in the text colour; the colour of the
// context is restored.
void DrawShadowedText(CDC& dc, const std::string& text, RECT& r, unsigned format, COLORREF textColour, COLORREF shadow);
void DrawShadowedTextOut(CDC& dc, int x, int y, const std::string& text, COLORREF textColour, COLORREF shadow);
// The overlay point size in tenths: min(width, height) x scale / 1000, at least 8.
int OverlayFontSize(const RECT& textRect, int factor = 1);
// The tile shrunk by 5 pixels on every side.
RECT OverlayTextRect(const RECT& tile);

// A printf of the formats the painters use, taking its values from a list, so that one list
// feeds the formats that drop some of them.
struct FormatValue {
    enum Kind { Text, Int, Real } kind;
    std::string text;
    long long integer = 0;
    double real = 0;
    FormatValue(const std::string& s) : kind(Text), text(s) {}
    FormatValue(const char* s) : kind(Text), text(s) {}
    FormatValue(int v) : kind(Int), integer(v) {}
    FormatValue(double v) : kind(Real), real(v) {}
    FormatValue(float v) : kind(Real), real(v) {}
};
std::string FormatValues(const std::string& format, const std::vector<FormatValue>& values);

}  // namespace korvia::viewer
