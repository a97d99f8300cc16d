// The text overlay of a drawn image: the dispatch between a profile layout, the reduced overlay
// and the twelve fixed corner painters, the orientation letters, the centimetre rulers and the
// two mode hints.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OverlayTexts.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/OverlayText.h"

namespace korvia::viewer {

// Paints what stands on top of a drawn image tile. DrawOverlayText tries a profile layout first,
// then the reduced overlay, then a fixed painter picked by modality. The fixed and reduced paths
// gather their corner text in a Corner, give it the boxes of rulers, letters and other marks from
// OverlayMarks, and let Flush cut, shift and draw the lines. Measuring and drawing share one
// device context, so the overlay font is selected before anything is measured and the earlier font
// is put back afterwards. Rulers and letters are placed by helpers that the box calculation uses
// too, which keeps text and marks in step.
constexpr COLORREF kShadow = RGBColour(0, 0, 0);

// Draws the text twice, first one pixel down and right in the shadow colour, then in place on top,
// so that it stays readable over light and dark image areas. The rectangle is shifted and shifted
// back, and the DC gets its text colour back. DT_NOPREFIX keeps an ampersand in a name from
// turning into an underline.
void DrawShadowedText(CDC& dc, const std::string& text, RECT& r, unsigned format, COLORREF textColour, COLORREF shadow) {
    const COLORREF remembered = dc.GetTextColor();
    dc.SetTextColor(shadow);
    r.left += 1, r.top += 1, r.right += 1, r.bottom += 1;
    dc.DrawText(text, r, format | DT_NOPREFIX);
    dc.SetTextColor(textColour);
    r.left -= 1, r.top -= 1, r.right -= 1, r.bottom -= 1;
    dc.DrawText(text, r, format | DT_NOPREFIX);
    dc.SetTextColor(remembered);
}

// Point-based counterpart for single letters. The shadow has to go first, or it would cover the
// edge of the letter.
void DrawShadowedTextOut(CDC& dc, int x, int y, const std::string& text, COLORREF textColour, COLORREF shadow) {
    const COLORREF remembered = dc.GetTextColor();
    dc.SetTextColor(shadow);
    dc.TextOut(x + 1, y + 1, text);
    dc.SetTextColor(textColour);
    dc.TextOut(x, y, text);
    dc.SetTextColor(remembered);
}

// Scales with the shorter side of the text area, so a wide flat tile does not get oversized text.
// With a scale of 30, a 500 by 400 area gives 400 * 30 / 1000 = 12, and a factor of 2 gives 24.
// The product is taken before the division to keep the fraction, and the lower limits of 8 and
// minimumTextTenths apply after the factor.
int OverlayFontSize(const RECT& textRect, int factor) {
    const int size = std::min(textRect.Width(), textRect.Height()) * App().OverlayFontScale * factor / 1000;
    return std::max({size, 8, Display().minimumTextTenths});
}

// A tile less than 10 pixels wide or high gives a negative size here; Flush copes with that by
// keeping no lines.
RECT OverlayTextRect(const RECT& tile) { return {tile.left + 5, tile.top + 5, tile.right - 5, tile.bottom - 5}; }

// A small printf over a list of values, used because the formats are chosen at run time. Values
// are consumed in order, one for each conversion. Surplus values are ignored and a missing one
// reads as empty text, so a format and its list must agree in order.
std::string FormatValues(const std::string& format, const std::vector<FormatValue>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // A doubled percent sign prints one and uses up no value.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Skips flags, width and precision to find the conversion letter. In "%-1.1f kV" the
        // skipped part is "-1.1" and the letter is f, so 120 prints as "120.0" and the loop goes
        // on at the space before kV.
        std::size_t end = i + 1;
        while (end < format.size() && std::strchr("-+ #0123456789.", format[end])) ++end;
        // A format that ends inside a conversion drops that unfinished tail.
        if (end >= format.size()) break;
        const char conversion = format[end];
        std::string spec = format.substr(i, end - i);
        const FormatValue none{std::string()};
        const FormatValue& v = next < values.size() ? values[next] : none;
        ++next;
        // One converted value is cut at 511 characters; the literal text between conversions has
        // no such limit.
        char buffer[512];
        if (conversion == 's') {
            const std::string text = v.kind == FormatValue::Text ? v.text : std::to_string(v.integer);
            std::snprintf(buffer, sizeof buffer, (spec + "s").c_str(), text.c_str());
        } else if (conversion == 'd') {
            // The integer is passed as long long, so the length modifier has to be added to the
            // format's plain d.
            const long long n = v.kind == FormatValue::Int ? v.integer : static_cast<long long>(v.real);
            std::snprintf(buffer, sizeof buffer, (spec + "lld").c_str(), n);
        } else {
            // Every other letter receives a double, so only floating-point conversions such as f,
            // e or g may be used in a format besides s and d.
            const double d = v.kind == FormatValue::Real ? v.real : static_cast<double>(v.integer);
            std::snprintf(buffer, sizeof buffer, (spec + conversion).c_str(), d);
        }
        out += buffer;
        i = end;
    }
    return out;
}

namespace {

std::string Upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The corner blocks of one painter, drawn together by Flush: where a small tile cannot hold a
// side's two blocks at the font's size, the lines nearest the middle are left out rather than
// drawn over each other.
struct Corner {
    // Flush measures and draws with the font selected in this DC, so the caller selects the
    // overlay font first and restores the old one after Flush.
    CDC& dc;
    RECT text;
    COLORREF colour;
    struct Block {
        std::vector<std::string> lines;
        // Must be exactly DT_LEFT or DT_RIGHT: Flush compares it for equality, and a block with
        // further flags would get neither a position nor right edges.
        unsigned format = DT_LEFT;
        bool bottom = false;
        int y = 0;                // where its first line is drawn
        // Once Flush has filled it, it stays as long as lines; a step that removes a line must
        // remove its entry here too, because drawing indexes both together.
        std::vector<int> rights;  // the right edge of each line
    };
    std::vector<Block> blocks;
    // What else the tile shows (rulers, orientation letters, the view's marks), for the text to
    // keep clear of.
    using Mark = OverlayMark;
    // To be filled before Flush. Left empty, the blocks stay at their corners.
    std::vector<Mark> marks;
    void Top(const std::string& s, unsigned format) { Add(s, format, false); }
    void Bottom(const std::string& s, unsigned format) { Add(s, format, true); }
    // Splits the text into lines at once, because Flush removes, blanks and moves single lines.
    // Empty lines are kept as spacing, and a closing line break yields an empty last line: "a\n"
    // becomes "a" and "". Empty text adds no block at all.
    void Add(const std::string& s, unsigned format, bool bottom) {
        if (s.empty()) return;
        Block b{{}, format, bottom, 0};
        for (std::size_t from = 0;;) {
            const std::size_t end = s.find('\n', from);
            b.lines.push_back(s.substr(from, end == std::string::npos ? std::string::npos : end - from));
            if (end == std::string::npos) break;
            from = end + 1;
        }
        blocks.push_back(std::move(b));
    }
    // With the side's middle row taken (an orientation letter), the blocks stay above and below it.
    void Flush(bool middleTaken = false) {
        // Works in a fixed order: share out the rows, place the blocks, move them off the marks,
        // settle collisions between left and right, then draw. Later steps rely on the positions
        // the earlier ones set.
        RECT measure{0, 0, 0, 0};
        // DT_CALCRECT only measures. The sample has a tall letter and one with a descender, so its
        // height serves as the row height for all lines.
        dc.DrawText("Ag", measure, DT_CALCRECT | DT_NOPREFIX);
        // The lower limit of 1 protects the division against a font that measures zero.
        const int h = std::max(measure.Height(), 1), rows = text.Height() / h;
        // Rows that fit above or below a free middle row. An area 200 high with rows of 20 has 10
        // rows, but (200 - 20) / 2 / 20 = 4 for each half.
        const int half = middleTaken ? (text.Height() - h) / 2 / h : rows;
        // Left and right are shared out separately; whether their lines meet sideways is settled
        // further down.
        for (const unsigned side : {static_cast<unsigned>(DT_LEFT), static_cast<unsigned>(DT_RIGHT)}) {
            int top = 0, bottom = 0;
            for (const Block& b : blocks)
                if (b.format == side) (b.bottom ? bottom : top) += static_cast<int>(b.lines.size());
            // The top block keeps at least half the rows, the bottom one what is left.
            int bottomRows = std::min({bottom, rows / 2, half});
            int topRows = std::min({top, rows - bottomRows, half});
            // A second look hands the bottom what the top did not use. With 10 rows, 4 lines at
            // the top and 8 at the bottom, the bottom first gets 5, the top takes 4, and the
            // bottom ends with 6. The two shares together never exceed the rows.
            bottomRows = std::min({bottom, rows - topRows, half});
            for (Block& b : blocks) {
                if (b.format != side) continue;
                int& room = b.bottom ? bottomRows : topRows;
                // The clamp also turns the negative room of a tiny tile into zero kept lines.
                const int n = static_cast<int>(b.lines.size()), kept = std::clamp(room, 0, n);
                room -= kept;
                // the lines nearest the block's corner
                b.lines.erase(b.lines.begin() + (b.bottom ? 0 : kept), b.lines.begin() + (b.bottom ? n - kept : n));
                // The position comes from the edge alone, not from blocks added earlier, so a
                // painter may add at most one block to a corner.
                b.y = b.bottom ? text.bottom - kept * h : text.top;
                b.rights.assign(b.lines.size(), text.right);
            }
        }
        // Has to come before the sideways check, since it changes both the heights of blocks and
        // the right edges of lines.
        KeepClearOfMarks(h);
        // Of two lines beside each other that would run into one another, one is left out: at the
        // top the left one (the patient's name and numbers stand on the right), else the right one.
        for (Block& l : blocks)
            for (Block& r : blocks) {
                if (l.format != DT_LEFT || r.format != DT_RIGHT) continue;
                for (std::size_t i = 0; i < l.lines.size(); ++i)
                    for (std::size_t j = 0; j < r.lines.size(); ++j) {
                        // Compared in pixels rather than by row number, because a block pushed off
                        // a mark no longer sits on the common row grid.
                        const int ly = l.y + static_cast<int>(i) * h, ry = r.y + static_cast<int>(j) * h;
                        if (ly + h <= ry || ry + h <= ly || l.lines[i].empty() || r.lines[j].empty()) continue;
                        // Both widths plus half a row height as a gap must fit between the left
                        // margin and the right line's own edge. With 300 pixels between them and
                        // rows of 20, widths of 180 and 120 need 310 and collide. The loser is
                        // blanked, not erased, so the lines below it keep their rows.
                        if (dc.GetTextExtent(l.lines[i]).cx + dc.GetTextExtent(r.lines[j]).cx + h / 2 >
                            r.rights[j] - text.left)
                            (!l.bottom && !r.bottom ? l.lines[i] : r.lines[j]).clear();
                    }
            }
        // Lines sharing a right edge are drawn together.
        for (const Block& b : blocks)
            for (std::size_t from = 0; from < b.lines.size();) {
                // Lines that were pulled in beside a ruler have another right edge and need a
                // rectangle of their own, so the block is drawn in runs of equal edges.
                std::size_t to = from + 1;
                while (to < b.lines.size() && b.rights[to] == b.rights[from]) ++to;
                std::string shown = b.lines[from];
                for (std::size_t i = from + 1; i < to; ++i) shown += "\n" + b.lines[i];
                RECT r = text;
                r.top = b.y + static_cast<int>(from) * h;
                r.right = b.rights[from];
                DrawShadowedText(dc, shown, r, b.format, colour, kShadow);
                from = to;
            }
        // Leaves the Corner empty, so that a second Flush would not draw the same text again.
        blocks.clear();
    }
    // The area a line covers on screen. An empty line still gets a box one pixel wide, so callers
    // sort empty lines out first.
    RECT LineBox(const Block& b, std::size_t i, int h) const {
        const int w = dc.GetTextExtent(b.lines[i]).cx + 1, y = b.y + static_cast<int>(i) * h;
        return b.format == DT_RIGHT ? RECT{b.rights[i] - w, y, b.rights[i], y + h} : RECT{text.left, y, text.left + w, y + h};
    }
    // Tells whether a line has to go. A right-hand line next to a Beside mark does not count,
    // because it is pulled in to end before the mark instead.
    bool OnMark(const Block& b, std::size_t i, int h) const {
        if (b.lines[i].empty()) return false;
        for (const Mark& m : marks)
            if (!IntersectRects(LineBox(b, i, h), m.box).IsEmpty() && !(m.kind == Mark::Beside && b.format == DT_RIGHT))
                return true;
        return false;
    }
    // Resolves overlaps in three steps: push or narrow the block, drop lines that still lie on a
    // mark, then separate the top and bottom blocks of one side.
    void KeepClearOfMarks(int h) {
        // Without marks nothing has moved, and the sharing of rows in Flush already keeps top and
        // bottom apart.
        if (marks.empty()) return;
        for (Block& b : blocks) {
            // Clearing one line can put another on the mark, so the block is checked again, with a
            // limit on the passes. Take a top block at 5 with rows of 20 and a mark from 40 to 60:
            // the second line spans 25 to 45, so the block moves to 40. Now the first line spans
            // 40 to 60, and the next pass moves the block to 60.
            for (int pass = 0; pass < 4; ++pass) {
                bool moved = false;
                for (std::size_t i = 0; i < b.lines.size() && !moved; ++i) {
                    if (b.lines[i].empty()) continue;
                    for (const Mark& m : marks) {
                        // Taken afresh for each mark, since an earlier one may have pulled the
                        // line's right edge in.
                        const RECT line = LineBox(b, i, h);
                        if (IntersectRects(line, m.box).IsEmpty()) continue;
                        if (m.kind == Mark::Beside && b.format == DT_RIGHT) {
                            // The line shifts left to end two pixels before the mark; the minimum
                            // keeps the tightest edge where several marks stand beside it.
                            b.rights[i] = std::min(b.rights[i], m.box.left - 2);
                            continue;
                        }
                        // Drop marks, and Beside marks met by a left-hand line, do not move a
                        // block; the removal below deals with them.
                        if (m.kind != Mark::Push) continue;
                        // The shift is positive because the boxes overlap, so a top block only
                        // moves down and a bottom block only up, toward the middle.
                        b.y = b.bottom ? b.y - (line.bottom - m.box.top) : b.y + (m.box.bottom - line.top);
                        // At the new height the lines may stand beside other marks, so the edges
                        // found so far are void and the next pass finds them again.
                        b.rights.assign(b.lines.size(), text.right);
                        moved = true;
                        break;
                    }
                }
                if (!moved) break;
            }
            // from the middle end
            while (!b.lines.empty() && OnMark(b, b.bottom ? 0 : b.lines.size() - 1, h)) {
                // Taking the first line off a bottom block must move its start down by one row, or
                // the remaining lines would slide up. Removing the last line of a top block needs
                // no such correction.
                if (b.bottom) {
                    b.lines.erase(b.lines.begin()), b.rights.erase(b.rights.begin());
                    b.y += h;
                } else {
                    b.lines.pop_back(), b.rights.pop_back();
                }
            }
            // Lines still on a mark away from the middle end are only blanked, so their neighbours
            // keep their places.
            for (std::size_t i = 0; i < b.lines.size(); ++i)
                if (OnMark(b, i, h)) b.lines[i].clear();
        }
        for (Block& top : blocks)
            for (Block& bottom : blocks) {
                // Only a top block and a bottom block of the same side are compared.
                if (top.bottom || !bottom.bottom || top.format != bottom.format) continue;
                while (!top.lines.empty() && !bottom.lines.empty() &&
                       top.y + static_cast<int>(top.lines.size()) * h > bottom.y) {
                    // the block that moved gives way
                    if (bottom.y + static_cast<int>(bottom.lines.size()) * h < text.bottom) {
                        // Removing the first line and lowering the start leaves the block's lower
                        // end where it was, so the test above keeps picking the same block until
                        // the overlap is gone.
                        bottom.lines.erase(bottom.lines.begin()), bottom.rights.erase(bottom.rights.begin());
                        bottom.y += h;
                    } else {
                        top.lines.pop_back(), top.rights.pop_back();
                    }
                }
            }
    }
};

// The top-left formats: with magnification and frames, with magnification, with frames, neither.
struct TopLeftFormats {
    // The index is built from two choices: add 2 without magnification, add 1 without frames.
    // Painters that never use the forms without magnification leave those two entries null.
    const char* f[4];
};

}  // namespace

// Exactly one of three paths draws. A profile layout for the modality wins even when fullText is
// 0, since it receives that value and decides for itself; position and layoutArgument matter only
// to it. Without a layout, fullText chooses between the reduced overlay and a fixed painter.
void CImage::DrawOverlayText(CDC& dc, const RECT& tile, const OverlayOptions& options, int seriesIndex,
                             int seriesCount, int imageIndex, int imageCount, int flipX, int flipY, int rotation,
                             int* position, int fullText, int layoutArgument) {
    if (DrawLayoutOverlay(dc, tile, options, seriesIndex, seriesCount, imageIndex, imageCount, flipX, flipY, rotation,
                          position, fullText, layoutArgument))
        return;
    if (fullText == 0) {
        DrawReducedOverlay(dc, tile, options, rotation);
        return;
    }
    // The match is on the whole modality string. One that is not listed, DX or MG for example, is
    // drawn by the Default painter.
    static const std::pair<const char*, Painter> painters[] = {
        {"CR", Painter::CR}, {"CT", Painter::CT}, {"PT", Painter::PT}, {"ES", Painter::ES},
        {"MR", Painter::MR}, {"NM", Painter::NM}, {"RF", Painter::RF}, {"SC", Painter::SC},
        {"US", Painter::US}, {"XA", Painter::XA}, {"RTIMAGE", Painter::RTImage},
    };
    Painter chosen = Painter::Default;
    for (const auto& [name, painter] : painters)
        if (modality == name) {
            chosen = painter;
            break;
        }
    DrawFixedOverlay(chosen, dc, tile, options, seriesCount, imageIndex, imageCount, flipX, flipY, rotation);
}

// Shows only the compression note at the top left and the mammography lines at the bottom right,
// besides rulers and hint. No orientation letters are drawn here, which is why the marks are asked
// for without labels and Flush keeps no middle row free.
void CImage::DrawReducedOverlay(CDC& dc, const RECT& tile, const OverlayOptions& options, int rotation) {
    const COLORREF colour = dc.GetTextColor();
    if (options.ShowRulers) DrawScaleRulers(dc, rotation);
    if (options.ShowText) {
        const RECT text = OverlayTextRect(tile);
        const FontSpec previous = dc.SelectFont({OverlayFontSize(text), App().OverlayFontFace, false});
        Corner corner{dc, text, colour};
        corner.marks = OverlayMarks(dc, text, options, rotation, nullptr);
        const std::string compression = GetMessageItemText("M_CompressionInfo");
        if (!compression.empty()) corner.Top(compression, DT_LEFT);
        std::string block = options.ShowMammoFacility && IsMammography() ? institutionAddress : std::string();
        // The line break is added even without an address. That costs only an empty line above the
        // warning, because the block is anchored at the bottom.
        if (IsMammography() && lossyCompression)
            block += "\n" + OverlayResource(529, "Lossy compressed image - not for diagnosis");
        if (!block.empty()) corner.Bottom(block, DT_RIGHT);
        corner.Flush();
        dc.SelectFont(previous);
    }
    DrawPixelForPixelHint(options, tile, dc, colour);
}

// Returns false before anything is drawn if there are no layouts or none for this modality, so the
// caller can go on with another path. Once a layout exists the answer is true, even with the text
// switched off.
bool CImage::DrawLayoutOverlay(CDC& dc, const RECT& tile, const OverlayOptions& options, int seriesIndex,
                               int seriesCount, int imageIndex, int imageCount, int flipX, int flipY, int rotation,
                               int* position, int fullText, int layoutArgument) {
    OverlayLayouts* layouts = Display().overlayLayouts;
    if (!layouts) return false;
    // Layouts are filed under "RT" for what the image calls "RTIMAGE".
    const std::string key = modality == "RTIMAGE" ? "RT" : modality;
    if (!layouts->HasLayout(key)) return false;
    // The layout object draws from texts stored in it, so all its items must be refreshed for this
    // image before DrawLayout. Otherwise it could show values set for an image drawn earlier.
    for (const std::string& name : layouts->MessageItemNames()) layouts->SetMessageItemText(name, GetMessageItemText(name));
    for (const std::string& name : layouts->DisplayItemNames())
        layouts->SetDisplayItemText(name, GetDisplayItemText(name, seriesIndex, seriesCount, imageIndex, imageCount));
    if (options.ShowRulers) DrawScaleRulers(dc, rotation);
    if (options.ShowText) {
        const RECT text = OverlayTextRect(tile);
        bool orientationShown = false;
        std::array<std::string, 4> labels;
        // The letters are drawn before the layout; it is told that they are there and gets their
        // boxes among the marks to keep its text off them.
        if (LettersEdges()) {
            GetOrientationLabel(flipX, flipY, rotation, labels);
            DrawOrientationLabels(dc, text, labels);
            orientationShown = true;
        }
        LayoutMessageFlags flags;
        flags.compression = !GetMessageItemText("M_CompressionInfo").empty();
        flags.mammoLossy = !GetMessageItemText("M_MammoLossyWarning").empty();
        flags.nonPrimaryStudy = options.NonPrimaryStudy != 0;
        flags.notToScale = options.NotToScale != 0;
        // Set for these modalities as long as the user has not calibrated the image.
        flags.sizesApproximate = !userCalibration && (modality == "CR" || modality == "DX" || modality == "MG" ||
                                                      modality == "RT" || modality == "RTIMAGE");
        layouts->DrawLayout(key, dc, text, tagCache, flags, orientationShown, position, fullText, layoutArgument,
                            OverlayMarks(dc, text, options, rotation, orientationShown ? &labels : nullptr));
    }
    const COLORREF colour = dc.GetTextColor();
    DrawEllipsisMarker(options, tile, dc, colour);
    DrawPixelForPixelHint(options, tile, dc, colour);
    return true;
}

// Generates members that each forward to DrawFixedOverlay with their painter fixed. They let a
// caller force a painter whatever the modality says. The unnamed int keeps the argument list in
// line with the other overlay methods, as the fixed painters do not use a series index.
#define KORVIA_PAINTER_BODY(name, kind)                                                                             \
    void CImage::name(CDC& dc, const RECT& tile, const OverlayOptions& options, int, int seriesCount,              \
                      int imageIndex, int imageCount, int flipX, int flipY, int rotation) {                         \
        DrawFixedOverlay(Painter::kind, dc, tile, options, seriesCount, imageIndex, imageCount, flipX, flipY,       \
                         rotation);                                                                                 \
    }
KORVIA_PAINTER_BODY(DrawCROverlay, CR)
KORVIA_PAINTER_BODY(DrawCTOverlay, CT)
KORVIA_PAINTER_BODY(DrawESOverlay, ES)
KORVIA_PAINTER_BODY(DrawMROverlay, MR)
KORVIA_PAINTER_BODY(DrawNMOverlay, NM)
KORVIA_PAINTER_BODY(DrawPTOverlay, PT)
KORVIA_PAINTER_BODY(DrawRFOverlay, RF)
KORVIA_PAINTER_BODY(DrawSCOverlay, SC)
KORVIA_PAINTER_BODY(DrawUSOverlay, US)
KORVIA_PAINTER_BODY(DrawXAOverlay, XA)
KORVIA_PAINTER_BODY(DrawRTImageOverlay, RTImage)
KORVIA_PAINTER_BODY(DrawDefaultOverlay, Default)
#undef KORVIA_PAINTER_BODY

void CImage::DrawFixedOverlay(Painter painter, CDC& dc, const RECT& tile, const OverlayOptions& options,
                              int seriesCount, int imageIndex, int imageCount, int flipX, int flipY, int rotation) {
    using P = Painter;
    // Read before the rulers are drawn, because their calibration marks set other text colours in
    // the DC. The four corners are then collected in one Corner and drawn by a single Flush, which
    // needs to see them together to settle collisions.
    const COLORREF colour = dc.GetTextColor();
    if (options.ShowRulers) DrawScaleRulers(dc, rotation);
    const RECT text = OverlayTextRect(tile);
    if (options.ShowText) {
        const bool screenFont = painter == P::CT || painter == P::XA || painter == P::Default;
        const FontSpec previous = dc.SelectFont({OverlayFontSize(text), App().OverlayFontFace, screenFont});
        Corner corner{dc, text, colour};

        // "Im: n/total" counts the image's place in the series shown, which its instance number need
        // not be (numbers that start past 1, or a series split from a larger one).
        const std::string IX = ImagePlaceText(imageIndex, imageCount);
        const std::string CP = GetMessageItemText("M_CompressionInfo");
        const std::string LT = GetLateralityText();
        const std::string MG = options.ShowMagnification ? GetMagnificationText() : std::string();
        // Carries its own line break and stands directly before "Se:" in the formats, so the line
        // vanishes without an agent. Gadolinium gives "C: GADOLINIUM" and then the series line; an
        // empty value gives the series line alone. The painters tested here are those whose
        // formats have this extra place.
        std::string C;
        if (painter == P::CR || painter == P::CT || painter == P::MR || painter == P::RF || painter == P::US ||
            painter == P::XA || painter == P::RTImage)
            if (!contrastAgent.empty()) C = "C: " + Upper(contrastAgent) + "\n";
        const std::string TP = GetPatientLocationText();
        // frameNumber counts from zero, the overlay from one.
        const int F = frameNumber + 1, NF = numberOfFrames;
        // A strength above 100 cannot be tesla and is taken as gauss: 15000 becomes 1.5, while 1.5
        // stays as it is.
        const double T = magneticFieldStrength > 100 ? magneticFieldStrength / 10000.0 : magneticFieldStrength;

        // Top left: the format by magnification and frames, the values dropping F, NF and MG as it does.
        static const TopLeftFormats cr{{"%s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n\n%s\n%s\n%s\n%s\n%s\n%s",
                                        "%s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d\n\n%s\n%s\n%s\n%s\n%s\n%s",
                                        "%s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n\n%s\n%s\n%s\n%s\n%s",
                                        "%s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d\n\n%s\n%s\n%s\n%s\n%s"}};
        static const TopLeftFormats ct{{"%s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n%s\n%s\n%s\n%s",
                                        "%s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d\n%s\n\n%s\n%s\n%s",
                                        "%s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n%s\n%s\n%s",
                                        "%s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d\n%s\n%s\n%s"}};
        // Shares three forms with ct; its second form differs only by having no blank line before
        // the magnification. It must stay below ct, whose pointers it copies.
        static const TopLeftFormats usxa{{ct.f[0], "%s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d\n%s\n%s\n%s\n%s", ct.f[2],
                                          ct.f[3]}};
        static const TopLeftFormats es{{"%s\nEx: %s\n%s\nSe: %s/%-1d\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n%s\n\n%s\n%s\n%s",
                                        "%s\nEx: %s\n%s\nSe: %s/%-1d\nIm: %-1s/%-1d\n%s\n\n%s\n%s\n%s",
                                        "%s\nEx: %s\n%s\nSe: %s/%-1d\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n%s\n%s\n%s",
                                        "%s\nEx: %s\n%s\nSe: %s/%-1d\nIm: %-1s/%-1d\n%s\n%s\n%s"}};
        // Differs from es only in the forms with magnification, which have no blank line before
        // it.
        static const TopLeftFormats def{{"%s\nEx: %s\n%s\nSe: %s/%-1d\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n%s\n%s\n%s\n%s",
                                         "%s\nEx: %s\n%s\nSe: %s/%-1d\nIm: %-1s/%-1d\n%s\n%s\n%s\n%s", es.f[2], es.f[3]}};
        // The leading field strength is removed again by topLeftText when the file gives none, so
        // that function and these four strings must keep the same opening.
        static const TopLeftFormats mr{
            {"%-1.1fT %s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n%s\n\n%s\n%s\n%s",
             "%-1.1fT %s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d\n%s\n\n%s\n%s\n%s",
             "%-1.1fT %s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n%s\n\n%s\n%s",
             "%-1.1fT %s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d\n%s\n\n%s\n%s"}};
        static const TopLeftFormats nm{
            {"%s\nEx: %s\n%s\nSe: %s/%-1d\nID: %s\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n%s\n%s\n%s\n%s",
             "%s\nEx: %s\n%s\nSe: %s/%-1d\nID: %s\nIm: %-1s/%-1d\n%s\n%s\n%s\n%s",
             "%s\nEx: %s\n%s\nSe: %s/%-1d\nID: %s\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n%s\n%s\n%s",
             "%s\nEx: %s\n%s\nSe: %s/%-1d\nID: %s\nIm: %-1s/%-1d\n%s\n%s\n%s"}};
        // Without magnification PT still has four closing values: location, comments, laterality
        // and compression. That is as many as def has with magnification, so def's first two forms
        // fit here.
        static const TopLeftFormats pt{{"%s\nEx: %s\n%s\nSe: %s/%-1d\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n%s\n%s\n%s\n%s\n%s",
                                        "%s\nEx: %s\n%s\nSe: %s/%-1d\nIm: %-1s/%-1d\n%s\n%s\n%s\n%s\n%s", def.f[0],
                                        def.f[1]}};
        // The null forms are never reached: RF and SC always start at form 0 or 1 and skip the
        // step that drops the magnification.
        static const TopLeftFormats rf{{"%s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n%s",
                                        "%s\nEx: %s\n%s\n%sSe: %s/%-1d\nIm: %-1s/%-1d\n%s", nullptr, nullptr}};
        static const TopLeftFormats sc{{"%s\nEx: %s\n%s\nSe: %s/%-1d\nIm: %-1s/%-1d (Fr: %-1d/%-1d)\n%s\n%s",
                                        "%s\nEx: %s\n%s\nSe: %s/%-1d\nIm: %-1s/%-1d\n%s\n%s", nullptr, nullptr}};

        // Values in F1 order; "F", "NF" and "MG" mark the ones a shorter format drops.
        enum Mark { Plain, Frame, Mag };
        std::vector<std::pair<FormatValue, Mark>> v;
        auto add = [&](FormatValue value, Mark mark = Plain) { v.emplace_back(std::move(value), mark); };
        const TopLeftFormats* formats = &def;
        // Each case adds its values in the order of the placeholders in its format; the comma
        // operator guarantees they run left to right. A value added, dropped or moved here needs
        // the same change in all forms of that painter, or the values after it land in the wrong
        // places.
        switch (painter) {
            case P::CR:
            case P::RTImage:
                formats = &cr;
                add(stationName), add(studyID), add(seriesDescription), add(C), add(seriesNumber), add(seriesCount);
                add(IX), add(imageCount), add(F, Frame), add(NF, Frame), add(bodyPartExamined), add(patientPosition);
                add(imageComments), add(MG, Mag), add(LT), add(CP);
                break;
            case P::CT:
                formats = &ct;
                add(modelName), add(studyID), add(seriesDescription), add(C), add(seriesNumber), add(seriesCount);
                add(IX), add(imageCount), add(F, Frame), add(NF, Frame), add(TP), add(MG, Mag), add(LT), add(CP);
                break;
            case P::US:
            case P::XA:
                formats = &usxa;
                add(stationName), add(studyID), add(seriesDescription), add(C), add(seriesNumber), add(seriesCount);
                add(IX), add(imageCount), add(F, Frame), add(NF, Frame), add(imageComments), add(MG, Mag), add(LT), add(CP);
                break;
            case P::ES:
            case P::Default:
                // Both take the same values and differ only in blank lines.
                formats = painter == P::ES ? &es : &def;
                add(stationName), add(studyID), add(seriesDescription), add(seriesNumber), add(seriesCount);
                add(IX), add(imageCount), add(F, Frame), add(NF, Frame), add(imageComments), add(MG, Mag), add(LT), add(CP);
                break;
            case P::MR:
                formats = &mr;
                // The field strength must come first, because topLeftText erases the first value
                // when it strips the prefix.
                add(T), add(stationName), add(studyID), add(seriesDescription), add(C), add(seriesNumber), add(seriesCount);
                add(IX), add(imageCount), add(F, Frame), add(NF, Frame), add(TP), add(MG, Mag), add(LT), add(CP);
                break;
            case P::NM:
                formats = &nm;
                add(stationName), add(studyID), add(seriesDescription), add(seriesNumber), add(seriesCount), add(imageID);
                add(IX), add(imageCount), add(F, Frame), add(NF, Frame), add(imageComments), add(MG, Mag), add(LT), add(CP);
                break;
            case P::PT:
                formats = &pt;
                add(stationName), add(studyID), add(seriesDescription), add(seriesNumber), add(seriesCount);
                add(IX), add(imageCount), add(F, Frame), add(NF, Frame), add(TP), add(imageComments), add(MG, Mag), add(LT);
                add(CP);
                break;
            case P::RF:
                formats = &rf;
                add(stationName), add(studyID), add(seriesDescription), add(C), add(seriesNumber), add(seriesCount);
                add(IX), add(imageCount), add(F, Frame), add(NF, Frame), add(LT);
                break;
            case P::SC:
                formats = &sc;
                add(stationName), add(studyID), add(seriesDescription), add(seriesNumber), add(seriesCount);
                add(IX), add(imageCount), add(F, Frame), add(NF, Frame), add(LT), add(CP);
                break;
        }
        // RF and SC show the magnification on the right and have only the two frame forms.
        const bool magnificationLeft = options.ShowMagnification && painter != P::RF && painter != P::SC;
        const bool frames = numberOfFrames > 1;
        // Builds the text for one form, leaving out the values that form has no place for. The
        // form must match the frame state, odd without frames, because frame values are filtered
        // by the image and not by the form.
        auto topLeftText = [&](int form) {
            std::vector<FormatValue> values;
            for (const auto& [value, mark] : v) {
                if (mark == Frame && !frames) continue;
                if (mark == Mag && form >= 2) continue;
                values.push_back(value);
            }
            std::string topLeft = formats->f[form];
            // An MR file without its field strength: no made-up "0.0T" before the station name.
            if (painter == P::MR && !HasTagText(0x00180087u) && topLeft.rfind("%-1.1fT ", 0) == 0) {
                // The prefix "%-1.1fT " is eight characters long, and its value is the first in
                // the list; both must go together.
                topLeft.erase(0, 8);
                values.erase(values.begin());
            }
            return FormatValues(topLeft, values);
        };
        // A CT image with one frame and no magnification gets 2 + 1 = 3. RF with one frame gets 0
        // + 1 = 1, whatever the magnification option says.
        int form = (magnificationLeft || painter == P::RF || painter == P::SC ? 0 : 2) + (frames ? 0 : 1);
        std::string topLeft = topLeftText(form);
        if (form < 2 && magnificationLeft) {
            // In a small tile the block would run down over the image: the magnification goes first.
            RECT measure{0, 0, text.Width(), 0};
            dc.DrawText(topLeft, measure, DT_CALCRECT | DT_NOPREFIX);
            // Adding 2 keeps the frame half of the form and only drops the magnification. In an
            // area 200 high, a block of 11 lines of 10 measures 110, passes the limit of 100 and
            // is shortened.
            if (measure.Height() > text.Height() / 2) topLeft = topLeftText(form + 2);
        }
        corner.Top(topLeft, DT_LEFT);

        // Top right.
        const std::string date = GetDisplayItemText("E_Date", 0, 0, 0, 0);
        const std::string time = GetDisplayItemText("E_Time", 0, 0, 0, 0);
        std::string birth = patientsBirthDate.empty() ? std::string() : OverlayDateText(patientsBirthDate);
        // With the option on and an age known, the age goes before the birth date in the same
        // place, so the formats need no extra placeholder.
        if (Display().showPatientAgeOnOverlay && !GetPatientAgeText().empty())
            birth = FormatValues("%s %s", {GetPatientAgeText(), birth});
        // These eight values fill the first eight placeholders of each right-hand format, so their
        // order is shared by all painters.
        std::vector<FormatValue> standard{institutionName, patientsName, birth, patientsSex, patientID, accessionNumber,
                                          date, time};
        std::string right;
        // Puts a painter's own values after the eight common ones; its format must begin with the
        // common part.
        auto withStandard = [&](const char* format, std::vector<FormatValue> more) {
            std::vector<FormatValue> all = standard;
            all.insert(all.end(), more.begin(), more.end());
            return FormatValues(format, all);
        };
        const std::string imageSize = GetDisplayItemText("E_ImageSize", 0, 0, 0, 0);
        if (painter == P::CT) {
            right = withStandard("%s\n%s\n%s  %s  %s\nAcc: %s\n%s\n%s\n\n%s\n%s\n%s", {imageComments, imageSize, convolutionKernel});
        } else if (painter == P::MR) {
            right = withStandard("%s\n%s\n%s  %s  %s\nAcc: %s\n%s\n%s\n\n%s\n%s", {imageSize, imageComments});
        } else if (painter == P::RF) {
            // RF shows its compression text here, since its left block has no place for it; SC has
            // it on the left and adds only the magnification on this side.
            right = options.ShowMagnification
                        ? withStandard("%s\n%s\n%s  %s  %s\nAcc: %s\n%s\n%s\n%s\n%s\n%s", {imageComments, GetMagnificationText(), CP})
                        : withStandard("%s\n%s\n%s  %s  %s\nAcc: %s\n%s\n%s\n%s\n%s", {imageComments, CP});
        } else if (painter == P::SC) {
            right = options.ShowMagnification
                        ? withStandard("%s\n%s\n%s  %s  %s\nAcc: %s\n%s\n%s\n%s\n%s", {imageComments, GetMagnificationText()})
                        : withStandard("%s\n%s\n%s  %s  %s\nAcc: %s\n%s\n%s\n%s", {imageComments});
        } else {
            right = withStandard("%s\n%s\n%s  %s  %s\nAcc: %s\n%s\n%s", {});
        }
        if (options.NonPrimaryStudy) right += "\n" + Display().nonPrimaryStudyText;
        corner.Top(right, DT_RIGHT);

        // Bottom left. A value the file does not give shows nothing: its line is left out.
        const std::string curve = WindowLineText();
        std::string left = curve;
        // Looks the tag up in the cache and wants more than white space. The numeric members alone
        // cannot tell a missing value from a real zero.
        auto given = [&](std::uint32_t tag) {
            auto it = tagCache.find(tag);
            return it != tagCache.end() && it->second.find_first_not_of(" \t\r\n") != std::string::npos;
        };
        std::vector<std::string> lines;
        auto line = [&](bool present, const char* format, std::vector<FormatValue> values) {
            if (present) lines.push_back(FormatValues(format, values));
        };
        auto joined = [&] {
            std::string text;
            for (const std::string& l : lines) text += (text.empty() ? "" : "\n") + l;
            return text;
        };
        // Puts the window line last, nearest the corner, and adds the line break only where both
        // parts have text.
        auto withCurve = [&](const std::string& block) {
            if (block.empty()) return curve;
            return curve.empty() ? block : block + "\n" + curve;
        };
        if (painter == P::CT) {
            const std::string thickness = GetDisplayItemText("E_ThicknessAndPitch", 0, 0, 0, 0);
            const std::string helical = GetDisplayItemText("E_Helical", 0, 0, 0, 0);
            const bool kv = given(0x00180060u), mA = given(0x00181151u), tilt = given(0x00181120u),
                       seconds = given(0x00181150u);
            // This model lists the exposure in mAs in place of the tube current, and the plain
            // slice thickness in place of the combined thickness text.
            if (modelName == "Volume Zoom") {
                line(kv, "%-1.1f kV", {kvp});
                line(given(0x00181152u), "%-1.1f mAs", {exposure});
                line(tilt, "GT: %-1.1f", {gantryTilt});
                // The stored time is divided by 1000 for seconds, so 1500 prints as 1.5; the
                // divisor is a double so that the fraction survives.
                line(seconds, "TI: %1.1f s ", {exposureTime / 1000.0});
                line(given(0x00180050u), "%-1.1f mm", {sliceThickness});
            } else if (manufacturer.find("GE") != std::string::npos && modelName.find("LightSpeed") != std::string::npos) {
                line(kv, "%-1.1f kV", {kvp});
                line(mA, "%-1.1f mA", {tubeCurrent});
                line(!thickness.empty(), "%s", {thickness});
                line(tilt, "Tilt: %-1.1f", {gantryTilt});
                line(seconds, "ET: %1.1f s%s ", {exposureTime / 1000.0, helical});
                // The helical text normally rides on the time line. Without a time it would be
                // lost, so it gets a line of its own.
                line(!seconds && !helical.empty(), "%s", {helical});
                // For these two, zero counts as not given, since the test is on the member and not
                // on the tag.
                line(gantryPeriod != 0, "GP: %1.1f s", {gantryPeriod});
                line(tablePeriodSpeed != 0, "TS: %2.2f mm/s", {tablePeriodSpeed});
                line(!scanPitchRatio.empty(), "SPR: %s", {scanPitchRatio});
            } else {
                line(kv, "%-1.1f kV", {kvp});
                line(mA, "%-1.1f mA", {tubeCurrent});
                line(!thickness.empty(), "%s", {thickness});
                line(tilt, "Tilt: %-1.1f", {gantryTilt});
                line(seconds, "%1.1f s%s", {exposureTime / 1000.0, helical});
                line(!seconds && !helical.empty(), "%s", {helical});
            }
            left = withCurve(joined());
        } else if (painter == P::MR) {
            line(given(0x00180091u), "ET: %d", {echoTrainLength});
            line(given(0x00180080u), "TR: %-1.1f", {repetitionTime});
            line(given(0x00180081u), "TE: %-1.1f", {echoTime});
            line(!receiveCoilName.empty(), "%s", {receiveCoilName});
            // Without a spacing between slices the gap is not known: a negative one would be made up.
            if (given(0x00180050u))
                line(true, given(0x00180088u) ? "%-1.1fthk/%-1.1fsp" : "%-1.1fthk",
                     {sliceThickness, spacingBetweenSlices - sliceThickness});
            // For a slice of 5.0 and a spacing of 6.5 the block ends with "5.0thk/1.5sp". Without
            // the spacing it is "5.0thk": that format has one placeholder, and FormatValues
            // ignores the second value.
            left = withCurve(joined());
        } else if (painter == P::NM || painter == P::PT) {
            // One value a line: the lines of values the file lacks are left out.
            const std::string format = OverlayResource(59524, "Channel: %s\nEnergy: %s\nTotal: %s\nInterval: %s");
            // The first two stay empty and so leave out their lines, but they must remain in the
            // list: they keep the counts on the third pattern and the interval on the fourth.
            const std::string shown[4] = {"", "", countsAccumulated, actualFrameDuration};
            std::size_t from = 0;
            // Pairs the lines of the resource text with the values by position and stops early if
            // the text has fewer lines than there are values.
            for (const std::string& value : shown) {
                const std::size_t end = format.find('\n', from);
                const std::string pattern = format.substr(from, end == std::string::npos ? std::string::npos : end - from);
                line(value.find_first_not_of(' ') != std::string::npos, pattern.c_str(), {value});
                if (end == std::string::npos) break;
                from = end + 1;
            }
            left = withCurve(joined());
        }
        corner.Bottom(left, DT_LEFT);

        // Bottom right.
        const std::string notToScale = OverlayResource(186, "The image may not be to scale and cannot be measured");
        // a fused tile shows its base's field of view as the cross-section's own would
        if (painter == P::CT || painter == P::MR || fusionImage) {
            const std::string dfov = GetDisplayItemText("E_DFOV", 0, 0, 0, 0);
            corner.Bottom(options.NotToScale ? FormatValues("%s\n%s", {dfov, notToScale}) : dfov, DT_RIGHT);
        } else if (painter == P::Default) {
            std::string block = options.ShowMammoFacility && IsMammography() ? institutionAddress : std::string();
            if (IsMammography() && lossyCompression)
                block += "\n" + OverlayResource(529, "Lossy compressed image - not for diagnosis");
            if (options.NotToScale) {
                corner.Bottom(block + "\n" + notToScale, DT_RIGHT);
            } else if (modality == "DX" || modality == "MG") {
                // The closing line break adds an empty last row, which lifts the address one row
                // off the bottom edge.
                corner.Bottom(block + "\n", DT_RIGHT);
            }
        } else if (options.NotToScale) {
            corner.Bottom(notToScale, DT_RIGHT);
        }
        std::array<std::string, 4> labels;
        // The painter is tested besides the modality because a painter can also be called directly
        // for an image of another modality.
        const bool oriented = painter == P::CT || painter == P::MR || painter == P::PT || LettersEdges();
        if (oriented) GetOrientationLabel(flipX, flipY, rotation, labels);
        auto shown = [](const std::string& l) { return !l.empty() && l != " "; };
        corner.marks = OverlayMarks(dc, text, options, rotation, oriented ? &labels : nullptr);
        // Only the left and right letters stand at mid height and call for a free middle row; the
        // top and bottom ones reach Flush as marks that push. A single blank means no letter.
        corner.Flush(shown(labels[0]) || shown(labels[2]));
        if (oriented) DrawOrientationLabels(dc, text, labels);
        dc.SelectFont(previous);
    }
    if (options.ShowEllipsis) {
        const FontSpec previous = dc.SelectFont({OverlayFontSize(text), App().OverlayFontFace, true});
        // A Corner of its own without marks, so the ellipsis is not moved by rulers or letters and
        // appears even when the text is switched off.
        Corner ellipsis{dc, text, colour};
        ellipsis.Top(OverlayResource(59512, "..."), DT_LEFT);
        ellipsis.Flush();
        dc.SelectFont(previous);
    }
    DrawPixelForPixelHint(options, tile, dc, colour);
}

namespace {
// The edges' letters as the view flips and turns the image.
void TurnLabels(int flipX, int flipY, int rotation, std::array<std::string, 4>& labels) {
    // The array order left, top, right, bottom is shared by all code that handles the labels.
    std::string &left = labels[0], &top = labels[1], &right = labels[2], &bottom = labels[3];
    if (flipX == -1) std::swap(left, right);
    if (flipY == -1) std::swap(top, bottom);
    // The flips must be done first, since which pairs change places depends on whether the image
    // is mirrored once. With no flip, R, A, L, P (left, top, right, bottom) becomes P, L, A, R.
    if (rotation == -1) {
        if (flipX * flipY == -1) {
            std::swap(left, top);
            std::swap(right, bottom);
        } else {
            std::swap(left, bottom);
            std::swap(right, top);
        }
    }
}

// Patient Orientation's two values ("P\\F": the rows run toward posterior, the columns toward the
// feet) as the right and bottom edges' letters, the left and top edges taking the opposites; at
// most two letters an edge, as the vectors give. False for a value that is not such a pair.
bool PatientOrientationLabels(const std::string& text, std::string& left, std::string& top, std::string& right,
                              std::string& bottom) {
    // Returns 0 for a character that is no direction letter, which makes the whole value fail.
    auto opposite = [](char c) -> char {
        switch (c) {
            case 'R': return 'L';
            case 'L': return 'R';
            case 'A': return 'P';
            case 'P': return 'A';
            case 'H': return 'F';
            case 'F': return 'H';
            default: return 0;
        }
    };
    const std::size_t split = text.find('\\');
    if (split == std::string::npos) return false;
    // Removes blanks around each part, so padded values still match.
    auto trimmed = [](std::string v) {
        const std::size_t a = v.find_first_not_of(' '), b = v.find_last_not_of(' ');
        return a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
    };
    const std::string row = trimmed(text.substr(0, split)), column = trimmed(text.substr(split + 1));
    // Exactly two non-empty parts are accepted; a second separator in the column part means the
    // value is no pair.
    if (row.empty() || column.empty() || column.find('\\') != std::string::npos) return false;
    // The stated direction goes to the far edge and its opposite to the near one, letter by
    // letter: a row of "PR" gives "PR" on the right and "AL" on the left. Letters after the second
    // are ignored.
    auto edges = [&](const std::string& toward, std::string& near, std::string& far) {
        near.clear(), far.clear();
        for (char c : toward.substr(0, 2)) {
            const char o = opposite(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
            if (!o) return false;
            far += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            near += o;
        }
        return true;
    };
    // On failure some of the strings may already be filled, so the caller must use them only when
    // the result is true.
    return edges(row, left, right) && edges(column, top, bottom);
}
}  // namespace

// Decides by modality or fusion whether letters are shown; both the layout path and the fixed
// painters ask here, so they agree.
bool CImage::LettersEdges() const {
    return modality == "CT" || modality == "MR" || modality == "PT" || modality == "CR" || modality == "DX" ||
           fusionImage != 0;
}

// Takes the letters from the direction vectors, or from Patient Orientation when there are none.
// Besides filling the labels it sets planeName, but only on the vector path and only when the two
// main axes differ.
void CImage::GetOrientationLabel(int flipX, int flipY, int rotation, std::array<std::string, 4>& labels) {
    const CVector r = rowDirection, c = columnDirection;
    // A zero row vector means that no direction is known. Single blanks then stand for no letter,
    // and later steps treat them like empty labels.
    if (r.x == 0 && r.y == 0 && r.z == 0) {
        std::string left, top, right, bottom;
        if (!PatientOrientationLabels(patientOrientation, left, top, right, bottom)) {
            labels = {" ", " ", " ", " "};
            return;
        }
        labels = {left, top, right, bottom};
        TurnLabels(flipX, flipY, rotation, labels);
        return;
    }
    // Primary and secondary axis codes (1 x, 2 y, 3 z, signed); the later axis wins a tie.
    auto codes = [](const CVector& v, int& primary, int& secondary) {
        const double a[3] = {v.x, v.y, v.z};
        int best = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(a[i]) >= std::fabs(a[best])) best = i;
        primary = (best + 1) * (a[best] < 0 ? -1 : 1);
        // Looks for the largest of the two remaining axes. A vector of (0.98, 0.17, 0) gives codes
        // 1 and 2, so two letters; (1, 0, 0) gives 1 and 0, because a second part of exactly zero
        // adds no letter.
        int second = -1;
        for (int i = 0; i < 3; ++i)
            if (i != best && (second < 0 || std::fabs(a[i]) >= std::fabs(a[second]))) second = i;
        secondary = a[second] == 0 ? 0 : (second + 1) * (a[second] < 0 ? -1 : 1);
    };
    // Patient coordinates grow toward the left, the back and the head. A row running along
    // positive x therefore starts at R and ends at L.
    static const char* const letters[3][2] = {{"R", "L"}, {"A", "P"}, {"F", "H"}};
    // The first string is the edge where the vector starts, the second where it points; a negative
    // code swaps the letters. Code 0 adds nothing.
    auto assign = [&](int code, std::string& first, std::string& second) {
        if (code == 0) return;
        const int axis = std::abs(code) - 1;
        first += letters[axis][code > 0 ? 0 : 1];
        second += letters[axis][code > 0 ? 1 : 0];
    };
    int rp, rs, cp, cs;
    codes(r, rp, rs);
    codes(c, cp, cs);
    std::string left, top, right, bottom;
    assign(rp, left, right);
    assign(cp, top, bottom);
    // Compares whole labels, so it works only while each edge has just its main letter. The plane
    // must be named before the secondary letters are appended.
    auto has = [&](const char* a, const char* b) {
        for (const std::string* s : {&left, &top, &right, &bottom})
            if (*s == a || *s == b) return true;
        return false;
    };
    if (has("L", "R") && has("A", "P")) planeName = "Ax";
    else if (has("L", "R") && has("F", "H")) planeName = "Cor";
    else if (has("F", "H") && has("A", "P")) planeName = "Sag";
    // Appended after the main letters, so the stronger direction is read first: the row (0.98,
    // 0.17, 0) gives RA on the left and LP on the right.
    assign(rs, left, right);
    assign(cs, top, bottom);
    labels = {left, top, right, bottom};
    // The view's flips come last, so planeName describes the image itself and not the way it is
    // shown.
    TurnLabels(flipX, flipY, rotation, labels);
}

namespace {
// The first letter's place and the two letters' extents of each edge label.
struct LabelPlace {
    int x = 0, y = 0;
    SIZE first, second;
    bool shown = false;
};
// Places both letters of each edge for measuring and for drawing alike. It leaves one of the two
// fonts selected, so callers have to restore their own.
std::array<LabelPlace, 4> PlaceLabels(CDC& dc, const RECT& text, const std::array<std::string, 4>& labels,
                                      const FontSpec& big, const FontSpec& small) {
    std::array<LabelPlace, 4> places;
    const int W = text.Width(), H = text.Height();
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string& label = labels[i];
        if (label.empty() || label == " ") continue;
        LabelPlace& p = places[i];
        p.shown = true;
        dc.SelectFont(big);
        p.first = dc.GetTextExtent(label.substr(0, 1));
        if (label.size() > 1) {
            dc.SelectFont(small);
            p.second = dc.GetTextExtent(label.substr(1, 1));
        }
        const SIZE e1 = p.first, e2 = p.second;
        switch (i) {
            case 0: p.x = text.left, p.y = text.top + H / 2 - e1.cy / 2; break;
            // The second letter is taken as about half as wide as the first, so the pair is one
            // and a half widths and its middle lies three quarters of a width in.
            case 1: p.x = text.left + W / 2 - (3 * e1.cx) / 4, p.y = text.top; break;
            case 2: p.x = text.right - (e1.cx + e2.cx), p.y = text.top + H / 2 - e1.cy / 2; break;
            // The second letter starts at half the height of the first and may reach lower, so the
            // deeper of the two ends is set on the bottom edge.
            default: p.x = text.left + W / 2 - (3 * e1.cx) / 4, p.y = text.bottom - std::max(e1.cy, e1.cy / 2 + e2.cy); break;
        }
    }
    return places;
}
FontSpec LabelFont(const RECT& text, bool small) {
    // The second letter's size is half the first's but not under 8: 20 gives 10, and 12 gives 8.
    const int size = OverlayFontSize(text);
    return {small ? std::max(size / 2, 8) : size, App().OverlayFontFace, true};
}
}  // namespace

// Measures without drawing, with the same placement and fonts as DrawOrientationLabels; a change
// to the one must be made in the other, or text will be kept off the wrong area.
std::array<RECT, 4> CImage::OrientationLabelBoxes(CDC& dc, const RECT& text, const std::array<std::string, 4>& labels) {
    const FontSpec previous = dc.SelectFont(LabelFont(text, false));
    const std::array<LabelPlace, 4> places = PlaceLabels(dc, text, labels, LabelFont(text, false), LabelFont(text, true));
    dc.SelectFont(previous);
    std::array<RECT, 4> boxes;
    for (std::size_t i = 0; i < 4; ++i) {
        const LabelPlace& p = places[i];
        // one pixel more each way for the shadow
        if (p.shown)
            boxes[i] = {p.x, p.y, p.x + p.first.cx + p.second.cx + 1,
                        p.y + std::max(p.first.cy, p.first.cy / 2 + p.second.cy) + 1};
    }
    return boxes;
}

void CImage::DrawOrientationLabels(CDC& dc, const RECT& text, const std::array<std::string, 4>& labels) {
    const COLORREF colour = dc.GetTextColor();
    const FontSpec big = LabelFont(text, false), small = LabelFont(text, true);
    const FontSpec previous = dc.SelectFont(big);
    const std::array<LabelPlace, 4> places = PlaceLabels(dc, text, labels, big, small);
    for (std::size_t i = 0; i < 4; ++i) {
        const LabelPlace& p = places[i];
        if (!p.shown) continue;
        // Selected again for each edge, because a second letter drawn before leaves the small font
        // in place.
        dc.SelectFont(big);
        DrawShadowedTextOut(dc, p.x, p.y, labels[i].substr(0, 1), colour, kShadow);
        if (labels[i].size() > 1) {
            dc.SelectFont(small);
            // Sits to the right of the first letter and half its height lower, like a subscript.
            DrawShadowedTextOut(dc, p.x + p.first.cx, p.y + p.first.cy / 2, labels[i].substr(1, 1), colour, kShadow);
        }
    }
    dc.SelectFont(previous);
}

// Collects the boxes for Corner or a layout to avoid. The text rectangle must be the one the
// letters are drawn in, and labels are passed only when letters are shown.
std::vector<OverlayMark> CImage::OverlayMarks(CDC& dc, const RECT& text, const OverlayOptions& options, int rotation,
                                              const std::array<std::string, 4>* labels) {
    // A right-hand line beside the upright ruler ends before it; a block on the lying ruler or on
    // the top or bottom letter moves inward past it; a line on the left or right letter is left out.
    std::vector<OverlayMark> marks;
    if (options.ShowRulers)
        for (const ScaleRuler& ruler : ScaleRulers(rotation))
            if (!ruler.ticks.empty()) marks.push_back({ruler.Box(), ruler.vertical ? OverlayMark::Beside : OverlayMark::Push});
    if (labels) {
        const std::array<RECT, 4> boxes = OrientationLabelBoxes(dc, text, *labels);
        // Odd positions are the top and bottom edges, even ones the left and right.
        for (std::size_t edge = 0; edge < boxes.size(); ++edge)
            if (!boxes[edge].IsEmpty()) marks.push_back({boxes[edge], edge % 2 == 1 ? OverlayMark::Push : OverlayMark::Drop});
    }
    marks.insert(marks.end(), tileMarks.begin(), tileMarks.end());
    return marks;
}

// The ticks run from the base line toward smaller coordinates. A vertical ruler at 500 with long
// ticks of 25 and tick places from 100 to 400 covers 475 to 501 across and 100 to 401 down; the
// added ones include the last pixel.
RECT CImage::ScaleRuler::Box() const {
    if (ticks.empty()) return {};
    const int first = ticks.front(), last = ticks.back();
    return vertical ? RECT{at - longTick, first, at + 1, last + 1} : RECT{first, at - longTick, last + 1, at + 1};
}

// Computes both rulers without drawing, so the marks and the drawing use the same numbers. A ruler
// without ticks is one that is not shown.
std::array<CImage::ScaleRuler, 2> CImage::ScaleRulers(int rotation) const {
    std::array<ScaleRuler, 2> rulers;
    if (rowSpacing == 0 || columnSpacing == 0) return rulers;
    const RECT fit = GetFitRect();
    const RECT dest = GetDestinationRect();
    const int fw = fit.Width(), fh = fit.Height();
    const int tick5 = std::min(dest.Width(), dest.Height()) / 20, tick = std::min(dest.Width(), dest.Height()) / 40;
    struct Span {
        int at, p0, p1;
        double spacing;
    };
    // Each ruler spans the middle three fifths of the fitted image, from one fifth to four fifths.
    // With rotation -1 the image's rows run down the screen, so the two spacings change places.
    const Span spans[2] = {
        {dest.right - fw / 20, fit.top + fh / 5, fit.top + 4 * fh / 5, rotation == -1 ? columnSpacing : rowSpacing},
        {dest.bottom - fh / 20, fit.left + fw / 5, fit.left + 4 * fw / 5, rotation == -1 ? rowSpacing : columnSpacing},
    };
    for (int k = 0; k < 2; ++k) {
        const Span& span = spans[k];
        ScaleRuler& ruler = rulers[static_cast<std::size_t>(k)];
        ruler.vertical = k == 0;
        ruler.at = span.at, ruler.longTick = tick5, ruler.shortTick = tick;
        // Whole centimetres that fit, the spacing being in millimetres. If 620 screen pixels show
        // 310 image pixels at 0.5 mm, that is 15.5 cm and n is 15.
        const int n = static_cast<int>(ScreenToImageLength(span.p1 - span.p0) * span.spacing / 10);
        // Too short for one centimetre: the ruler stays without ticks, and the division by n below
        // is avoided.
        if (n <= 0) continue;
        // Turns the whole centimetres back into a screen length. In the same example 15 cm are 300
        // image pixels, or 600 on screen, and the seventh tick stands 600 * 7 / 15 = 280 pixels
        // from the start.
        const int S = static_cast<int>(ImageToScreenLength(static_cast<int>(10 * n / span.spacing)));
        // i x S / n in whole pixels: each tick at its own centimetre.
        for (int i = 0; i <= n; ++i) ruler.ticks.push_back(span.p0 + static_cast<int>(static_cast<long long>(i) * S / n));
    }
    return rulers;
}

void CImage::DrawScaleRulers(CDC& dc, int rotation) {
    if (rowSpacing == 0 || columnSpacing == 0) return;
    const std::array<ScaleRuler, 2> rulers = ScaleRulers(rotation);
    int ends[2] = {0, 0};
    const RECT fit = GetFitRect();
    const int starts[2] = {fit.top + fit.Height() / 5, fit.left + fit.Width() / 5};
    for (int k = 0; k < 2; ++k) {
        const ScaleRuler& ruler = rulers[static_cast<std::size_t>(k)];
        // Falls back to the start, so the calibration mark has a place even if the ruler has no
        // ticks.
        ends[k] = starts[k];
        if (ruler.ticks.empty()) continue;
        for (std::size_t i = 0; i < ruler.ticks.size(); ++i) {
            // The tick at zero and each fifth one after it are long, so five centimetres can be
            // read off at a glance.
            const int p = ruler.ticks[i], length = i % 5 == 0 ? ruler.longTick : ruler.shortTick;
            if (ruler.vertical) dc.XorLine(ruler.at, p, ruler.at - length, p);
            else dc.XorLine(p, ruler.at, p, ruler.at - length);
        }
        const int first = ruler.ticks.front(), last = ruler.ticks.back();
        if (ruler.vertical) dc.XorLine(ruler.at, first, ruler.at, last);
        else dc.XorLine(first, ruler.at, last, ruler.at);
        ends[k] = last;
    }
    // What follows is only the pair of marks telling that the scale comes from the user's
    // calibration.
    if (!userCalibration) return;
    const bool wingdings = dc.HasFontFamily("Wingdings");
    // The byte has its intended shape only in the symbol font, so without that font a plain letter
    // in the overlay face is used.
    const std::string mark = wingdings ? std::string("\xFC") : std::string("c");
    const FontSpec previous = dc.SelectFont({OverlayFontSize(fit), wingdings ? "Wingdings" : App().OverlayFontFace, true});
    const SIZE e = dc.GetTextExtent(mark);
    // One mark is centred above the start of the upright ruler, the other stands two pixels right
    // of the end of the lying one.
    const POINT marks[2] = {{rulers[0].at - e.cx / 2, starts[0] - e.cy}, {ends[1] + 2, rulers[1].at - e.cy / 2}};
    for (const POINT& m : marks) {
        // Black first and white one pixel further keep the mark visible on dark and on bright
        // image areas.
        dc.SetTextColor(RGBColour(0, 0, 0));
        dc.TextOut(m.x, m.y, mark);
        dc.SetTextColor(RGBColour(255, 255, 255));
        dc.TextOut(m.x + 1, m.y + 1, mark);
    }
    dc.SelectFont(previous);
}

// Serves the layout path; the fixed painters draw their ellipsis through a Corner.
void CImage::DrawEllipsisMarker(OverlayOptions options, const RECT& tile, CDC& dc, COLORREF textColour) {
    if (!options.PixelForPixel) return;
    // Not const, because DrawShadowedText shifts the rectangle while it draws.
    RECT text = OverlayTextRect(tile);
    const FontSpec previous = dc.SelectFont({OverlayFontSize(text), App().OverlayFontFace, true});
    DrawShadowedText(dc, OverlayResource(59512, "..."), text, DT_LEFT, textColour, kShadow);
    dc.SelectFont(previous);
}

// Called outside the test for overlay text, so the way out of the mode is shown even with the text
// switched off. The factor 2 doubles the usual font size.
void CImage::DrawPixelForPixelHint(OverlayOptions options, const RECT& tile, CDC& dc, COLORREF textColour) {
    if (!options.PixelForPixel) return;
    const RECT text = OverlayTextRect(tile);
    const FontSpec previous = dc.SelectFont({OverlayFontSize(text, 2), App().OverlayFontFace, false});
    const std::string hint = "EXIT PIXEL-FOR-PIXEL MODE";
    RECT measure{0, 0, 0, 0};
    dc.DrawText(hint, measure, DT_CALCRECT | DT_NOPREFIX);
    // DT_CENTER centres only sideways, so the top is moved by hand: in an area 400 high, a hint 30
    // high starts 185 below the top.
    RECT r{text.left, text.top + (text.Height() - measure.Height()) / 2, text.right, text.bottom};
    DrawShadowedText(dc, hint, r, DT_CENTER, textColour, kShadow);
    dc.SelectFont(previous);
}

}  // namespace korvia::viewer
