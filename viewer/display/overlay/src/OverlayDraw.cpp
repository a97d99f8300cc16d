// Laying out and drawing one layout copy: rows from each corner's edge towards the centre, fitted
// to their width, an ellipsis row where the room ends, and the mandatory notices kept visible.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "korvia/viewer/Geometry.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/overlay/OverlayModel.h"

namespace korvia::viewer {

namespace {
constexpr COLORREF kShadow = 0;
}  // namespace

// The scaled size is cut, not rounded: a base of 90 at scale 0.75 gives 67.5 and so 67 tenths of a
// point. A row without its own font uses the application's.
FontSpec COverlayRow::Font(int baseSize, OverlayFontCache* fonts) const {
    FontSpec spec;
    spec.tenthsOfPoint = static_cast<int>(std::trunc(fontscale * static_cast<float>(baseSize)));
    spec.face = font.empty() ? ApplicationFontName() : font;
    (void)fonts;
    return spec;
}

// Returns the text's height and, if rect is given, fills in its extent without drawing. With a
// cache the measuring goes through it; otherwise the font is selected just for this call and the
// previous one put back. A null device context measures as 0.
int COverlayRow::MeasureText(CDC* dc, const std::string& text, int baseSize, RECT* rect, OverlayFontCache* fonts) const {
    if (!dc) return 0;
    FontSpec spec = Font(baseSize, fonts);
    if (fonts) spec.face = fonts->Face(*dc, spec.face);
    // The look-ahead measure of a row has a fixed text: its height depends on the font alone.
    RECT local{0, 0, 0, 0};
    if (fonts) return fonts->Measure(*dc, spec, text, rect ? *rect : local);
    const FontSpec previous = dc->SelectFont(spec);
    RECT& r = rect ? *rect : local;
    const int h = dc->DrawText(text, r, DT_CALCRECT | DT_NOPREFIX);
    dc->SelectFont(previous);
    return h;
}

// Expects textRect to hold the measured extent and turns it into the row's final place. The cut
// assumes characters of equal width, so it is an estimate, not a second measurement. The truncated
// flag is set here but not cleared, and DrawWithMandatoryItems reads it after the measuring pass.
bool COverlayRow::FitText(std::string& text, RECT* textRect, const RECT* bounds, unsigned alignment) {
    if (!textRect || !bounds) return false;
    const int width = textRect->right - textRect->left, room = bounds->right - bounds->left;
    if (width > room) {
        truncated = true;
        // A tile too small for any text leaves the cut mark alone.
        const double ratio = width > 0 ? std::clamp(static_cast<double>(room) / static_cast<double>(width), 0.0, 1.0) : 0.0;
        const double n = static_cast<double>(text.size());
        if (alignment & DT_RIGHT) {
            // Right-aligned text loses its beginning. Twenty characters 200 wide in a room of 100
            // give a cut of 10 + 3 = 13, so the last 7 remain after the dots.
            const auto cut = static_cast<long>(std::trunc((1.0 - ratio) * n + 3.0));
            text = "..." + (cut < static_cast<long>(text.size()) ? text.substr(static_cast<std::size_t>(std::max(0L, cut))) : std::string());
        } else {
            // Left-aligned text loses its end, with three characters given up for the dots. In the
            // same case 10 - 3 = 7 are kept; a negative result is raised to 0 and leaves the dots
            // alone.
            const auto keep = static_cast<long>(std::trunc(n * ratio - 3.0));
            text = text.substr(0, static_cast<std::size_t>(std::max(0L, keep))) + "...";
        }
    }
    const int height = textRect->bottom - textRect->top;
    // The rectangle takes the full width of the bounds so that the alignment flags place the text
    // when it is drawn; only the height comes from the measurement.
    textRect->left = bounds->left;
    textRect->right = bounds->right;
    if (alignment & DT_BOTTOM) {
        textRect->bottom = bounds->bottom;
        textRect->top = bounds->bottom - height;
    } else {
        textRect->top = bounds->top;
        textRect->bottom = bounds->top + height;
    }
    return truncated;
}

// quad is the corner's own quarter, held back from the centre lines by the gaps; half is the
// full-width upper or lower half. For a view of 400 by 300 with gaps 8 and 16, the top left quad
// ends at 192, 134 and its half at 400, 150.
void GetQuadrantRects(int location, const RECT* view, RECT* quad, RECT* half, int gapX, int gapY) {
    if (!view || !quad || !half) return;
    const int cx = view->left + (view->right - view->left) / 2, cy = view->top + (view->bottom - view->top) / 2;
    *half = *view;
    switch (location) {
    case TOPRIGHT:
        *quad = {cx + gapX, view->top, view->right, cy - gapY};
        half->bottom = cy;
        break;
    case BOTTOMLEFT:
        *quad = {view->left, cy + gapY, cx - gapX, view->bottom};
        half->top = cy;
        break;
    case BOTTOMRIGHT:
        *quad = {cx + gapX, cy + gapY, view->right, view->bottom};
        half->top = cy;
        break;
    default:
        *quad = {view->left, view->top, cx - gapX, cy - gapY};
        half->bottom = cy;
        break;
    }
}

// Left and top need no flag, as DT_LEFT and DT_TOP are 0.
unsigned CQuadrantOverlay::Alignment() const {
    unsigned a = 0;
    if (location == TOPRIGHT || location == BOTTOMRIGHT) a |= DT_RIGHT;
    if (BottomAnchored()) a |= DT_BOTTOM;
    return a;
}

bool CQuadrantOverlay::Draw(bool measureOnly, CDC* dc, const RECT* half, const RECT* quad,
                            const OverlaySources& sources, int base, int level, int outputKind, OverlayFontCache* fonts) {
    return DrawRows(measureOnly, dc, half, quad, sources, base, nullptr, level, outputKind, fonts);
}

bool CQuadrantOverlay::DrawWithAnchor(bool measureOnly, CDC* dc, const RECT* half, const RECT* quad,
                                      const OverlaySources& sources, int base, POINT* anchor, int level,
                                      int outputKind, OverlayFontCache* fonts) {
    return DrawRows(measureOnly, dc, half, quad, sources, base, anchor, level, outputKind, fonts);
}

// Moves or shortens a row until it meets none of the owner's marks, and returns false if the row
// has to be left out. The text and r arguments refer to the caller's own variables, which refit
// rewrites, so each pass sees the new position. Four passes bound the work when marks keep pushing
// the row into one another.
bool CQuadrantOverlay::KeepRowClear(CDC* dc, const COverlayRow& row, const std::string& text, const RECT& r, int base,
                                    OverlayFontCache* fonts, RECT& half, RECT& quad, int& right,
                                    const std::function<void()>& refit) const {
    if (!owner || owner->keepClear.empty()) return true;
    for (int pass = 0; pass < 4; ++pass) {
        RECT extent{0, 0, 0, 0};
        row.MeasureText(dc, text, base, &extent, fonts);
        // The row's rectangle spans its whole bounds, so the box is rebuilt from the text's real
        // width. Otherwise a mark far from the text would count as met.
        const int w = extent.right - extent.left + 1;
        const bool rightAligned = (Alignment() & DT_RIGHT) != 0;
        const RECT box = rightAligned ? RECT{r.right - w, r.top, r.right, r.bottom} : RECT{r.left, r.top, r.left + w, r.bottom};
        const OverlayMark* met = nullptr;
        for (const OverlayMark& m : owner->keepClear)
            if (!IntersectRects(box, m.box).IsEmpty()) {
                met = &m;
                break;
            }
        if (!met) return true;
        if (met->kind == OverlayMark::Beside && rightAligned) {
            // The row now ends 2 before the mark, and refit shortens the text to the room left.
            right = std::min(right, met->box.left - 2);
        } else if (met->kind == OverlayMark::Push) {
            // this row and the ones after it start past the mark
            if (BottomAnchored()) half.bottom = quad.bottom = std::min(quad.bottom, met->box.top);
            else half.top = quad.top = std::max(quad.top, met->box.bottom);
        } else {
            // Reached, for instance, by left-aligned text meeting a Beside mark, where no
            // shortening is tried.
            return false;
        }
        refit();
    }
    return false;
}

// Walks the rows from the outer edge inwards, shrinking local copies of the rectangles by each
// row's height. The row flags are updated in a measuring pass too, which is how
// DrawWithMandatoryItems learns what will not fit. The caller's rectangles stay unchanged.
bool CQuadrantOverlay::DrawRows(bool measureOnly, CDC* dc, const RECT* halfIn, const RECT* quadIn,
                                const OverlaySources& sources, int base, POINT* anchor, int level, int outputKind,
                                OverlayFontCache* fonts) {
    if (!dc || !halfIn || !quadIn || !sources.Complete()) return false;
    RECT half = *halfIn, quad = *quadIn;
    const unsigned alignment = Alignment();
    const bool bottom = BottomAnchored();
    RECT last{0, 0, 0, 0};
    const std::vector<COverlayRow*> order = FromOuterEdge();
    bool overflow = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
        COverlayRow* row = order[i];
        // Once the ellipsis row is placed, the remaining rows are just flagged, neither measured
        // nor drawn.
        if (overflow) {
            row->drawn = false;
            row->afterOverflow = true;
            continue;
        }
        // A row hidden for this level or output kind takes up no height.
        if (!row->IsShown(level, outputKind)) {
            row->drawn = false;
            continue;
        }
        std::string text = row->GetText(sources);
        RECT r{0, 0, 0, 0};
        const int h = row->MeasureText(dc, text, base, &r, fonts);
        // Room for the following row is reserved as well, so an ellipsis row still has space when
        // that one fails. The last row reserves nothing.
        const int h2 = i + 1 < order.size() ? order[i + 1]->MeasureText(dc, "DummyString", base, nullptr, fonts) : 0;
        const RECT measured = r;
        int right = std::numeric_limits<int>::max();  // where a line beside a mark ends
        auto fit = [&](const std::string& wanted) {
            // Three rows of 20 in a room of 50: the first needs 40 and fits, the second needs 40
            // with 30 left and becomes the dots, and the third is skipped.
            if (quad.bottom - quad.top < h + h2) {
                text = "......";
                overflow = true;
                row->drawn = false;
                row->afterOverflow = false;
            } else {
                text = wanted;
            }
            // FitText overwrites both text and rectangle, so each fit starts again from the
            // measured extent and the full text. Refitting an already cut text would cut it twice.
            r = measured;
            // A row without crop may run across the full width of the view's half instead of
            // stopping at its quarter.
            RECT bounds = row->crop ? quad : half;
            bounds.right = std::min(bounds.right, right);
            row->FitText(text, &r, &bounds, alignment);
        };
        const std::string wanted = text;
        fit(wanted);
        const bool shown = KeepRowClear(dc, *row, text, r, base, fonts, half, quad, right, [&] { fit(wanted); });
        if (!shown) row->drawn = false;
        if (!measureOnly && shown) {
            FontSpec spec = row->Font(base, fonts);
            if (fonts) spec.face = fonts->Face(*dc, spec.face);
            if (fonts) {
                fonts->Select(*dc, spec);
                DrawShadowedText(*dc, text, r, alignment | DT_BOTTOM, dc->GetTextColor(), kShadow);
            } else {
                const FontSpec previous = dc->SelectFont(spec);
                DrawShadowedText(*dc, text, r, alignment | DT_BOTTOM, dc->GetTextColor(), kShadow);
                dc->SelectFont(previous);
            }
            // A row holding a single space does not move the anchor, so blank lines at the inner
            // end do not push the marker away.
            if (text != " ") last = r;
        }
        // The height is used up even for a row that KeepRowClear rejected, so its place stays
        // empty.
        if (bottom) {
            half.bottom -= h;
            quad.bottom -= h;
        } else {
            half.top += h;
            quad.top += h;
        }
    }
    // The anchor takes the last drawn row's edge facing the centre, the bottom for top corners and
    // the top for bottom ones, with its outer side edge. A measuring pass draws no row and gives
    // 0, 0.
    if (anchor) {
        if (order.empty()) {
            *anchor = {0, 0};
        } else {
            switch (location) {
            case TOPRIGHT: *anchor = {last.right, last.bottom}; break;
            case BOTTOMLEFT: *anchor = {last.left, last.top}; break;
            case BOTTOMRIGHT: *anchor = {last.right, last.top}; break;
            default: *anchor = {last.left, last.bottom}; break;
            }
        }
    }
    return true;
}

// Shared by the drawing methods below. A null markerPoint skips the anchor work; otherwise the
// point is written only when a quadrant matches markerQuadrant and keeps its old value if none
// does.
bool CModalityOverlay::DrawPass(bool measureOnly, CDC* dc, const RECT* view, const OverlaySources& sources, bool gap,
                                POINT* markerPoint, int level, int outputKind, int markerQuadrant,
                                OverlayFontCache* fonts) {
    if (!dc || !view || !sources.Complete()) return false;
    const int base = OverlayFontSize(*view);
    int gapX = 0, gapY = 0;
    if (gap) {
        // The gap is one letter in the font the device context holds at this moment, before any
        // row font is selected.
        const SIZE l = dc->GetTextExtent("L");
        gapX = l.cx;
        gapY = l.cy;
    }
    if (fonts) fonts->Begin(*dc);
    for (auto& q : quadrants) {
        if (!q) continue;
        RECT quad{}, half{};
        GetQuadrantRects(q->location, view, &quad, &half, gapX, gapY);
        if (!markerPoint) {
            q->Draw(measureOnly, dc, &half, &quad, sources, base, level, outputKind, fonts);
            continue;
        }
        POINT anchor{0, 0};
        q->DrawWithAnchor(measureOnly, dc, &half, &quad, sources, base, &anchor, level, outputKind, fonts);
        if (q->location != markerQuadrant) continue;
        // Offsets of the text block's inner corner from the tile's own corner, so the marker sits
        // beside the text wherever the tile lies on the screen.
        switch (markerQuadrant) {
        case TOPRIGHT: *markerPoint = {view->right - anchor.x, anchor.y - view->top}; break;
        // DrawRows worked on copies, so quad.bottom is still the tile's bottom edge. With that at
        // 400 and the last row's top at 340, the offset is 400 - 340 + 4 = 64 upwards.
        case BOTTOMLEFT: *markerPoint = {anchor.x - view->left, quad.bottom - anchor.y + 4}; break;
        case BOTTOMRIGHT: *markerPoint = {view->right - anchor.x, quad.bottom - anchor.y + 4}; break;
        default: *markerPoint = {anchor.x - view->left, anchor.y - view->top}; break;
        }
    }
    if (fonts) fonts->End(*dc);
    return true;
}

bool CModalityOverlay::DrawQuadrants(bool measureOnly, CDC* dc, const RECT* view, const OverlaySources& sources,
                                     bool gap, int level, int outputKind, OverlayFontCache* fonts) {
    return DrawPass(measureOnly, dc, view, sources, gap, nullptr, level, outputKind, -1, fonts);
}

bool CModalityOverlay::DrawQuadrantsWithMarker(bool measureOnly, CDC* dc, const RECT* view,
                                               const OverlaySources& sources, bool gap, POINT* markerPoint, int level,
                                               int outputKind, int markerQuadrant, OverlayFontCache* fonts) {
    // Gives the pass a point to write to when the caller wants none, so it still takes the anchor
    // path.
    POINT unused{0, 0};
    return DrawPass(measureOnly, dc, view, sources, gap, markerPoint ? markerPoint : &unused, level, outputKind,
                    markerQuadrant, fonts);
}

// Changes the layout itself, removing notices that do not apply and adding or moving those that
// do, so it must be given a layout that may be altered for this one drawing.
bool CModalityOverlay::DrawWithMandatoryItems(CDC* dc, const RECT* view, const OverlaySources& sources,
                                              const MandatoryItemFlags* flags, bool gap, POINT* markerPoint, int level,
                                              int outputKind, int markerQuadrant, OverlayFontCache* fonts) {
    if (!dc || !view || !sources.Complete() || !flags) return false;
    const std::pair<const char*, bool> mandatory[] = {
        {"M_CompressionInfo", flags->compressionInfo},   {"M_MammoLossyWarning", flags->mammoLossyWarning},
        {"M_NonPrimaryStudy", flags->nonPrimaryStudy},   {"M_NotToScale", flags->notToScale},
        {"M_SizesAreApproximate", flags->sizesAreApproximate},
    };
    bool needed = false;
    for (const auto& [name, on] : mandatory) needed |= on;
    for (const auto& [name, on] : mandatory)
        if (!on) RemoveItemEverywhere(name);
    // If any notice is needed, this pass only measures and sets the row flags tested below. If
    // none is, it is the real drawing and the work ends here.
    DrawQuadrants(needed, dc, view, sources, gap, level, outputKind, fonts);
    if (!needed) return true;
    for (const auto& [name, on] : mandatory) {
        if (!on) continue;
        COverlayItem* item = FindItem(name);
        if (!item) {
            AddMandatoryItem(name);
        } else if (item->owner && (item->owner->truncated || !item->owner->drawn)) {
            // A notice whose row was cut or left out is taken from its old place before being
            // added again, so it cannot show twice. One that is fully visible stays where the
            // layout put it.
            RemoveItem(item);
            AddMandatoryItem(name);
        }
    }
    DrawQuadrantsWithMarker(false, dc, view, sources, gap, markerPoint, level, outputKind, markerQuadrant, fonts);
    return true;
}

}  // namespace korvia::viewer
