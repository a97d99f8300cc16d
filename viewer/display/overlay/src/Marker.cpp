// Laying out, placing and drawing the mammography marker.
#include "korvia/viewer/overlay/Marker.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/GreySamples.h"
#include "korvia/viewer/overlay/OverlayManager.h"

namespace korvia::viewer {

// The text is fifteen comma-separated fields known by position alone, two of them font names kept
// as text. A missing or empty number reads as 0, and fields past the fifteenth are dropped. A
// comma cannot be escaped, so a font name must not contain one.
MarkerFields MarkerFields::Parse(const std::string& text) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : text) {
        if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so it is pushed here, and an empty string still yields
    // one empty field. The resize then makes every index used below valid, however short the input
    // was.
    fields.push_back(field);
    fields.resize(15);
    auto n = [&](int i) { return std::atoi(fields[static_cast<std::size_t>(i)].c_str()); };
    MarkerFields f;
    f.offsetUnit = n(0);
    f.autoPlace = n(1);
    f.horizontal = n(2);
    f.vertical = n(3);
    f.corner = n(4);
    f.autoSize = n(5);
    f.width = n(6);
    f.height = n(7);
    f.upperDefaultSize = n(8);
    f.upperSize = n(9);
    f.upperFont = fields[10];
    f.lowerDefaultSize = n(11);
    f.lowerSize = n(12);
    f.lowerFont = fields[13];
    f.frame = n(14);
    return f;
}

// Writes the fields in the order Parse reads them. The two lists have to change together, or
// stored settings would come back with values in the wrong fields.
std::string MarkerFields::Text() const {
    auto s = [](int v) { return std::to_string(v); };
    return s(offsetUnit) + "," + s(autoPlace) + "," + s(horizontal) + "," + s(vertical) + "," + s(corner) + "," +
           s(autoSize) + "," + s(width) + "," + s(height) + "," + s(upperDefaultSize) + "," + s(upperSize) + "," +
           upperFont + "," + s(lowerDefaultSize) + "," + s(lowerSize) + "," + lowerFont + "," + s(frame);
}

// With laterality "L", a magnification of "1.5" gives "L M", while "1.0" or an empty value gives
// "L". Text that is not a number reads as 0 and adds nothing.
std::string MarkerUpperText(const std::string& laterality, const std::string& magnification) {
    if (magnification.empty()) return laterality;
    const double m = std::atof(magnification.c_str());
    return m > 0 && m != 1.0 ? laterality + " M" : laterality;
}

namespace {
// The font grows with the shorter side of the area. For an area of 400 by 600 and a size of 10,
// the factor is 200 and 400 * 200 / 1000 gives 80 tenths, or 8 points. A nonzero defaultSize
// ignores size and takes the shared factor instead.
FontSpec MarkerFont(const RECT& area, int defaultSize, int size, const std::string& face, int factor,
                    const std::string& defaultFace) {
    const int sizeFactor = defaultSize != 0 ? factor : size * 20;
    FontSpec f;
    f.tenthsOfPoint = std::min(area.Width(), area.Height()) * sizeFactor / 1000;
    // A face of "-1" counts as unset, like an empty one; the caller's default face comes next and
    // the application's font last.
    f.face = face == "-1" || face.empty() ? (defaultFace.empty() ? ApplicationFontName() : defaultFace) : face;
    return f;
}
}  // namespace

CMarker::CMarker(CDC* dc, const RECT* area, const MarkerPixels* image, const std::string& settings, int factor,
                 const std::string& defaultFace)
    : dc_(dc), area_(area ? *area : RECT{}), image_(image), f_(MarkerFields::Parse(settings)) {
    // Fonts are fixed here from the area and the parsed settings, so later changes of offsets or
    // corner do not affect them. A null area has become an empty one, which gives a font size of
    // 0.
    upperFont_ = MarkerFont(area_, f_.upperDefaultSize, f_.upperSize, f_.upperFont, factor, defaultFace);
    lowerFont_ = MarkerFont(area_, f_.lowerDefaultSize, f_.lowerSize, f_.lowerFont, factor, defaultFace);
}

void CMarker::SetTexts(const std::string& upper, const std::string& lower) {
    upperText_ = upper;
    lowerText_ = lower;
}
// A null pointer keeps the value parsed from the settings, so one axis can be overridden without
// the other.
void CMarker::SetOffsets(const int* horizontal, const int* vertical) {
    if (horizontal) f_.horizontal = *horizontal;
    if (vertical) f_.vertical = *vertical;
}
void CMarker::SetCorner(const int* corner) {
    if (corner) f_.corner = *corner;
}

// Sizes the box and its two stacked rectangles at the area's top left corner; Place moves them
// afterwards. False means there is nothing to draw: no device context, an unusable fixed size, or
// two empty rectangles. One empty text alone does not stop the marker.
bool CMarker::Layout() {
    if (!dc_) return false;
    auto measure = [&](const std::string& text, const FontSpec& font) {
        const FontSpec previous = dc_->SelectFont(font);
        RECT r{0, 0, 0, 0};
        dc_->DrawText(text, r, DT_CALCRECT | DT_NOPREFIX);
        dc_->SelectFont(previous);
        return r;
    };
    const RECT u = measure(upperText_, upperFont_), l = measure(lowerText_, lowerFont_);
    if (f_.autoSize) {
        boxWidth_ = std::max(u.Width(), l.Width());
        upper_ = {area_.left, area_.top, area_.left + boxWidth_, area_.top + u.Height()};
        lower_ = {area_.left, upper_.bottom, area_.left + boxWidth_, upper_.bottom + l.Height()};
        boxHeight_ = u.Height() + l.Height();
        f_.autoSize = 0;
    } else {
        if (f_.width <= 0 || f_.height <= 0) return false;
        boxWidth_ = f_.width;
        boxHeight_ = f_.height;
        const int sum = u.Height() + l.Height();
        // Guards the division below when neither text has any height.
        if (sum <= 0) return false;
        // The box is shared in the texts' proportion; dividing first would leave the upper text no room.
        const int upperHeight = boxHeight_ * u.Height() / sum;
        // With a box 60 high and texts of 20 and 40, the upper part gets 60 * 20 / 60 = 20. The
        // lower part runs to the box's bottom, so it takes up whatever the integer division drops.
        upper_ = {area_.left, area_.top, area_.left + boxWidth_, area_.top + upperHeight};
        lower_ = {area_.left, upper_.bottom, area_.left + boxWidth_, area_.top + boxHeight_};
    }
    return !(upper_.IsEmpty() && lower_.IsEmpty());
}

// Mean grey value under the marker box if its top left corner were at x, y. Without usable pixels
// it returns -1, which FindBackground accepts as background, so the first position tried wins.
// LONG_MAX marks a position that must not be chosen for its brightness.
long CMarker::RegionMean(int x, int y) const {
    const int w = boxWidth_, h = boxHeight_;
    if (!image_ || !image_->data || image_->columns <= 0 || image_->rows <= 0 || area_.IsEmpty()) return -1;
    // Area coordinates are the tile's; the pixels are the image's own rows and columns.
    const double sx = static_cast<double>(image_->columns) / area_.Width();
    const double sy = static_cast<double>(image_->rows) / area_.Height();
    // Floor and ceil widen the region to each pixel the box touches. With 2000 columns shown over
    // 400 units, a box from 100 to 120 covers columns 500 up to, but not including, 600.
    const int c0 = static_cast<int>(std::floor((x - area_.left) * sx)), r0 = static_cast<int>(std::floor((y - area_.top) * sy));
    const int c1 = static_cast<int>(std::ceil((x + w - area_.left) * sx)), r1 = static_cast<int>(std::ceil((y + h - area_.top) * sy));
    // A region reaching outside the matrix is never read, nor taken as background.
    if (c0 < 0 || r0 < 0 || c1 > image_->columns || r1 > image_->rows || c1 <= c0 || r1 <= r0) return LONG_MAX;
    const GreySamples samples = GreySamples::Of(*image_);
    long long sum = 0;
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
            // The index is widened before multiplying, so a large matrix does not overflow int.
            const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(image_->columns) + static_cast<std::size_t>(c);
            sum += samples.At(static_cast<const unsigned char*>(image_->data), i);
        }
    const long long n = static_cast<long long>(c1 - c0) * (r1 - r0);
    // Rounding up keeps a mean of 10.5 from passing as 10, the darkest limit FindBackground
    // accepts.
    return static_cast<long>((sum + n - 1) / n);  // rounded up
}

// Tries box positions near the bottom right corner first, then near the bottom left. The first
// background position on the right ends the search; otherwise the lower mean of the two sides
// wins, and a tie stays on the right.
POINT CMarker::FindBackground() const {
    auto background = [](long mean) { return mean <= 10 || (mean > 1200 && mean != LONG_MAX); };
    auto search = [&](int x0, int x1, int y0, int y1, POINT& best, long& bestMean) {
        bool any = false;
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y) {
                const long mean = RegionMean(x, y);
                if (background(mean)) {
                    best = {x, y};
                    // Zero serves as the mark for "background found". Other means kept here lie
                    // above 10, so the caller can test for 0 without confusing the two cases.
                    bestMean = 0;
                    return true;
                }
                if (!any || mean < bestMean) {
                    best = {x, y};
                    bestMean = mean;
                    any = true;
                }
            }
        return any;
    };
    const int w = boxWidth_, h = boxHeight_;
    POINT result{0, 0};
    long mean = LONG_MAX;
    const int y0 = area_.bottom - 3 * h, y1 = area_.bottom - h;
    if (search(area_.right - 3 * w, area_.right - w, y0, y1, result, mean) && mean == 0) return result;
    POINT left{0, 0};
    long leftMean = LONG_MAX;
    if (search(area_.left, area_.left + 3 * w, y0, y1, left, leftMean) && leftMean < mean) result = left;
    return result;
}

// Needs the sizes from Layout. Automatic placement ignores corner and offsets; otherwise the box
// starts at the chosen corner and the offsets move it inwards.
void CMarker::Place() {
    auto moveTo = [&](int x, int y) {
        const int uh = upper_.Height(), lh = lower_.Height(), w = upper_.Width();
        upper_ = {x, y, x + w, y + uh};
        lower_ = {x, y + uh, x + w, y + uh + lh};
    };
    if (f_.autoPlace) {
        const POINT p = FindBackground();
        moveTo(p.x, p.y);
        return;
    }
    // The frame in Draw lies 2 outside the box, so with zero offsets this margin puts it exactly
    // on the area's edge instead of beyond it.
    const int margin = 2;
    int bx = area_.left + margin, by = area_.top + margin, sx = 1, sy = 1;
    switch (f_.corner) {
    case 1: bx = area_.right - boxWidth_ - margin; sx = -1; break;
    case 2: by = area_.bottom - boxHeight_ - margin; sy = -1; break;
    case 3:
        bx = area_.right - boxWidth_ - margin;
        by = area_.bottom - boxHeight_ - margin;
        sx = sy = -1;
        break;
    default: break;
    }
    // The sign of an offset is dropped, because the direction comes from the corner through sx and
    // sy. In an area from 0 to 400 with a box 50 wide, corner 1 starts at 348, and 25 percent
    // moves it to 348 - 100 = 248.
    const int h = std::abs(f_.horizontal), v = std::abs(f_.vertical);
    if (f_.offsetUnit == 1)
        moveTo(bx + static_cast<int>(sx * h * 0.01 * area_.Width()), by + static_cast<int>(sy * v * 0.01 * area_.Height()));
    else
        moveTo(bx + sx * h, by + sy * v);
}

void CMarker::Draw() {
    if (!Layout()) return;
    Place();
    auto text = [&](const std::string& s, const FontSpec& font, RECT r) {
        const FontSpec previous = dc_->SelectFont(font);
        RECT measure{0, 0, 0, 0};
        const int th = dc_->DrawText(s, measure, DT_CALCRECT | DT_NOPREFIX);
        // Measured again because the rectangle may be taller than the text in a box of fixed size.
        // A text of 20 in a height of 30 starts 5 lower.
        r.top += (r.Height() - th) / 2;  // centred vertically on one line
        dc_->DrawText(s, r, DT_CENTER | DT_NOPREFIX);
        dc_->SelectFont(previous);
    };
    text(upperText_, upperFont_, upper_);
    text(lowerText_, lowerFont_, lower_);
    if (f_.frame) {
        // Right and bottom edges are exclusive, so the last row and column of the frame start one
        // before them.
        const RECT frame{upper_.left - 2, upper_.top - 2, lower_.right + 2, lower_.bottom + 2};
        const COLORREF white = 0x00FFFFFF;
        dc_->FillSolidRect({frame.left, frame.top, frame.right, frame.top + 1}, white);
        dc_->FillSolidRect({frame.left, frame.bottom - 1, frame.right, frame.bottom}, white);
        dc_->FillSolidRect({frame.left, frame.top, frame.left + 1, frame.bottom}, white);
        dc_->FillSolidRect({frame.right - 1, frame.top, frame.right, frame.bottom}, white);
    }
}

// True means the marker applies to this image, not that something was drawn, since Draw may still
// give up in Layout. Only modality "MG" with the marker switched on gets that far.
bool DrawMammoMarker(CDC& dc, const RECT& area, const MarkerImageTexts& image, const MarkerPixels* pixels,
                     const int* markerPoint) {
    const MammoMarkerSettings& settings = MarkerSettings();
    if (!settings.shown || image.modality != "MG") return false;
    CMarker marker(&dc, &area, pixels, settings.settings, App().OverlayFontScale, App().OverlayFontFace);
    // The point comes from the overlay text pass and replaces the stored offsets, so the marker
    // sits next to the text. Without a point the stored offsets stay in force.
    if (settings.followsText && markerPoint) marker.SetOffsets(&markerPoint[0], &markerPoint[1]);
    // The quadrant setting overrides the corner held inside the settings string.
    marker.SetCorner(&settings.quadrant);
    marker.SetTexts(MarkerUpperText(image.imageLaterality, image.magnification), image.viewPosition);
    marker.Draw();
    return true;
}

}  // namespace korvia::viewer
