/*
 * Converts between a displayed image's attributes and a PRESENTATION_STATE_INFO record made of
 * texts. Each Serialize function fills its own part of the record, and SerializePresentationState
 * runs all four; the Deserialize functions are separate calls that write into a CImageAttributes.
 * Points travel as backslash lists with the row before the column, so x and y change places in
 * both directions. The table kRows ties the orientation signs to the rotation and flip texts for
 * writer and reader alike. Each public part function returns without effect when the attributes,
 * or the image or settings passed with them, are null.
 */
#include "korvia/viewer/keyimages/PresentationState.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/ArrowTool.h"
#include "korvia/viewer/tools/EllipseTool.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/LineTool.h"

namespace korvia::viewer::keyimages {

namespace {

constexpr unsigned kTextStored = 602;  // the marker of a ratio's stored text

// One orientation: a, b and c are matched against flipX, flipY and rotation, in that order. The
// swap flags tell the writer which edges of the shown area change places in it.
struct Row {
    int a, b, c;
    const char* rotation;
    const char* flip;
    bool swapTopBottom, swapLeftRight;
};
// In the order the reader compares them.
constexpr Row kRows[] = {
    {1, 1, 1, "0", "N", false, false},     {1, -1, -1, "90", "N", true, false}, {-1, -1, 1, "180", "N", true, true},
    {-1, 1, -1, "270", "N", false, true},  {-1, 1, 1, "0", "Y", false, true},   {1, 1, -1, "270", "Y", true, true},
    {1, -1, 1, "180", "Y", true, false},   {-1, -1, -1, "90", "Y", false, false},
};

// The result is cut at 255 characters, which is ample for the number lists built here but not for
// free text. The values must match the conversions exactly (%d int, %ld long, %1.6f double), which
// is why callers cast or use long variables.
std::string Format(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// The numbers of a backslash list, plain conversions (no digits: 0); missing ones 0.
std::vector<long> Numbers(const std::string& text, std::size_t wanted) {
    std::vector<long> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\\', start);
        const std::string token = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // strtol stops at the first character that is not part of a whole number, so an anchor
        // written as "12.500000" gives 12.
        out.push_back(std::strtol(token.c_str(), nullptr, 10));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Callers index the result without checking its size, so it is filled up to the wanted length.
    // An empty text gives one 0 from its single empty token and then zeros; a longer list keeps
    // its extra numbers.
    if (out.size() < wanted) out.resize(wanted, 0);
    return out;
}

// The points text must equal the number of row and column pairs in data, because
// DeserializeGraphics tells a line from an arrow by that count.
GRAPHIC_OBJECT_INFO Graphic(const char* points, std::string data, const char* type, const char* filled) {
    return {"PIXEL", "2", points, std::move(data), type, filled};
}

// Sets the marks and the previous positions along with the ends, so a tool rebuilt from a record
// has all eight points consistent and none left from its construction.
void Adopt(tools::LinearMeasureTool& g, POINT start, POINT end) {
    g.start = start, g.end = end;
    g.startMark = g.start, g.endMark = g.end;
    g.previousStart = g.start, g.previousEnd = g.end;
    g.previousStartMark = g.startMark, g.previousEndMark = g.endMark;
}

}  // namespace

// kRows holds all eight sign combinations with eight different text pairs, so at most one row
// matches and the mapping can be reversed without loss. For example "90" with "N" gives 1, -1, -1.
// A pair outside the table returns false and leaves the triple untouched.
bool OrientationOf(const std::string& rotation, const std::string& flip, int triple[3]) {
    for (const Row& r : kRows)
        if (rotation == r.rotation && flip == r.flip) {
            triple[0] = r.a, triple[1] = r.b, triple[2] = r.c;
            return true;
        }
    return false;
}

// Reverse of OrientationOf. A triple holding anything but 1 or -1, such as a 0, matches no row;
// the result is then false and both texts keep the caller's values.
bool RotationAndFlipOf(const int triple[3], std::string& rotation, std::string& flip) {
    for (const Row& r : kRows)
        if (triple[0] == r.a && triple[1] == r.b && triple[2] == r.c) {
            rotation = r.rotation, flip = r.flip;
            return true;
        }
    return false;
}

void SerializeDisplayState(PRESENTATION_STATE_INFO& record, const CImage* image, const CImageAttributes* a) {
    if (!image || !a) return;
    // The part of the image its last drawing showed, in image pixels; before any drawing the
    // set's rectangle, which is in the view's pixels and is brought to zoom 1 below.
    const RECT shown = image->GetVisibleImageRect();
    // The two rectangles are tested together: the destination must be larger than one pixel each
    // way and the visible part must not be empty before the visible part is used as the area.
    const RECT& drawnTo = image->GetDestinationRect();
    // (an image never drawn keeps its transform's one-pixel start)
    const bool inImagePixels = drawnTo.right - drawnTo.left > 1 && drawnTo.bottom - drawnTo.top > 1 &&
                               shown.right > shown.left && shown.bottom > shown.top;
    int left = a->keyRect[0], top = a->keyRect[1], right = a->keyRect[2], bottom = a->keyRect[3];
    if (inImagePixels) left = shown.left, top = shown.top, right = shown.right, bottom = shown.bottom;
    // The order flipX, flipY, rotation must be the same as in kRows and in
    // DeserializeDisplayState. Without a matching row, rotation and flip are written as empty
    // texts and no edges are swapped.
    const int triple[3] = {a->flipX, a->flipY, a->rotation};
    std::string rotation, flip;
    for (const Row& r : kRows)
        if (triple[0] == r.a && triple[1] == r.b && triple[2] == r.c) {
            rotation = r.rotation, flip = r.flip;
            // The corners are stored as they lie after turning. With 180 and N, an area from 0,0
            // to 512,400 (x, y) has both pairs swapped, so the top left is written as "400\512"
            // and the bottom right as "0\0".
            if (r.swapTopBottom) std::swap(top, bottom);
            if (r.swapLeftRight) std::swap(left, right);
            break;
        }
    // Only the set's own rectangle needs scaling, as the visible part is already in image pixels.
    // An unturned rectangle from 100,100 to 612,612 at zoom 2 has s = 0.5 and becomes 0,0 to
    // 256,256. A zoom of 0 or less is left alone, which also avoids dividing by zero.
    if (!inImagePixels && a->zoom > 0 && a->zoom != 1) {
        // the area's size at zoom 1, from the origin
        const double s = 1.0 / a->zoom;
        right = static_cast<int>((right - left) * s);
        bottom = static_cast<int>((bottom - top) * s);
        left = top = 0;
    }
    record.areaTopLeft = Format("%d\\%d", top, left);
    record.areaBottomRight = Format("%d\\%d", bottom, right);
    record.rotation = rotation, record.flip = flip;
}

void SerializeGraphics(PRESENTATION_STATE_INFO& record, const CImage* image, const CImageAttributes* a) {
    if (!image || !a) return;
    // Cleared before the lookup, so an image without graphics ends with an empty list and not with
    // the one the record had before.
    record.graphics.clear();
    const tools::ImageGraphics* graphics = tools::FindGraphics(a);
    if (!graphics) return;
    for (const auto& g : graphics->measurements) {
        // Only measurements with a start and an end point can be written; others are skipped, as
        // are linear kinds that the switch does not name.
        const auto* linear = dynamic_cast<const tools::LinearMeasureTool*>(g.get());
        if (!linear) continue;
        const long x0 = linear->start.x, y0 = linear->start.y, x1 = linear->end.x, y1 = linear->end.y;
        switch (g->GetKind()) {
            case tools::kKindLine:
                record.graphics.push_back(Graphic("2", Format("%ld\\%ld\\%ld\\%ld", y0, x0, y1, x1), "POLYLINE", "N"));
                break;
            case tools::kKindEllipse: {
                // An ellipse is stored as the ends of its two axes. Start (10, 20) and end (30,
                // 60) give the centre (20, 40) and the data "40\10\40\30\20\20\60\20". Rounding in
                // the halving does no harm on reading, because the reader takes the box from the
                // other numbers only.
                const long cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
                record.graphics.push_back(Graphic(
                    "4", Format("%ld\\%ld\\%ld\\%ld\\%ld\\%ld\\%ld\\%ld", cy, x0, cy, x1, y0, cx, y1, cx), "ELLIPSE", "N"));
                break;
            }
            case tools::kKindArrow: {
                // The angle is 5 degrees in radians. The third point is the start turned by it
                // around the end, which makes a thin closed triangle start, end, third point,
                // start. Start (100, 50) and end (0, 50) give dr = 0 and dc = 100, so the third
                // point is row 42, column 99.
                const double angle = 0.08726646259944444;
                const double dr = static_cast<double>(y0 - y1), dc = static_cast<double>(x0 - x1);
                const long r2 = y1 + static_cast<long>(std::trunc(dr * std::cos(angle) - dc * std::sin(angle)));
                const long c2 = x1 + static_cast<long>(std::trunc(dr * std::sin(angle) + dc * std::cos(angle)));
                record.graphics.push_back(Graphic(
                    "4", Format("%ld\\%ld\\%ld\\%ld\\%ld\\%ld\\%ld\\%ld", y0, x0, y1, x1, r2, c2, y0, x0), "POLYLINE", "Y"));
                break;
            }
            default: break;
        }
    }
}

void SerializeTextObjects(PRESENTATION_STATE_INFO& record, const CImage* image, const CImageAttributes* a) {
    if (!image || !a) return;
    record.texts.clear();
    const tools::ImageGraphics* graphics = tools::FindGraphics(a);
    if (!graphics) return;
    // Holds plain pointers into the image's graphics, which are valid because nothing changes the
    // graphics before the loop below ends. Free annotations come first, then the labels of arrows
    // that have one.
    std::vector<const tools::CImageAnnotation*> collected;
    for (const auto& g : graphics->annotations)
        if (const auto* t = dynamic_cast<const tools::CImageAnnotation*>(g.get())) collected.push_back(t);
    for (const auto& g : graphics->measurements)
        if (const auto* arrow = dynamic_cast<const tools::CArrowTool*>(g.get()); arrow && arrow->label)
            collected.push_back(arrow->label.get());
    for (const tools::CImageAnnotation* t : collected) {
        TEXT_OBJECT_INFO o;
        o.anchorUnits = "PIXEL";
        // Text belonging to a ratio is stored with the viewer's marker text and a space in front;
        // DeserializeTextObjects takes the text as it stands and does not remove the marker.
        o.text = t->parent && t->parent->GetKind() == tools::kKindRatio ? ViewerText(kTextStored) + " " + t->text : t->text;
        o.justification = "LEFT";
        // Row first, as in the graphics: a position of x 12, y 34 is written as
        // "34.000000\12.000000".
        o.anchor = Format("%1.6f\\%1.6f", static_cast<double>(t->position.y), static_cast<double>(t->position.x));
        o.visibility = "N";
        record.texts.push_back(std::move(o));
    }
}

void SerializeWindowLevel(PRESENTATION_STATE_INFO& record, const CImage* image, const CImageAttributes* a) {
    if (!image || !a) return;
    // Six decimals are kept. Both snprintf and the strtod of the reader follow the numeric locale,
    // so writing and reading must use the same decimal separator.
    record.windowWidth = Format("%1.6f", static_cast<double>(a->windowWidth));
    record.windowCentre = Format("%1.6f", static_cast<double>(a->windowCentre));
}

// The four parts write different fields, so their order does not matter. With a null image or null
// attributes the result is a default record.
PRESENTATION_STATE_INFO SerializePresentationState(const CImage* image, const CImageAttributes* attributes) {
    PRESENTATION_STATE_INFO record;
    SerializeDisplayState(record, image, attributes);
    SerializeGraphics(record, image, attributes);
    SerializeTextObjects(record, image, attributes);
    SerializeWindowLevel(record, image, attributes);
    return record;
}

void DeserializeDisplayState(const PRESENTATION_STATE_INFO& record, const CSeriesSettings* settings,
                             CImageAttributes* a, const CImage*) {
    if (!settings || !a) return;
    // A missing corner keeps what the set had.
    if (!record.areaTopLeft.empty()) {
        const std::vector<long> v = Numbers(record.areaTopLeft, 2);
        // The texts hold row then column, while keyRect is ordered left, top, right, bottom; hence
        // the crossed indexes.
        a->keyRect[1] = static_cast<int>(v[0]), a->keyRect[0] = static_cast<int>(v[1]);
    }
    if (!record.areaBottomRight.empty()) {
        const std::vector<long> v = Numbers(record.areaBottomRight, 2);
        a->keyRect[3] = static_cast<int>(v[0]), a->keyRect[2] = static_cast<int>(v[1]);
    }
    // the writer swaps corners with the orientation: the set keeps its rectangle the right way round
    if (a->keyRect[0] > a->keyRect[2]) std::swap(a->keyRect[0], a->keyRect[2]);
    if (a->keyRect[1] > a->keyRect[3]) std::swap(a->keyRect[1], a->keyRect[3]);
    int triple[3];
    // An unknown or empty pair of texts leaves the three orientation values as they were.
    if (OrientationOf(record.rotation, record.flip, triple)) a->flipX = triple[0], a->flipY = triple[1], a->rotation = triple[2];
}

void DeserializeGraphics(const PRESENTATION_STATE_INFO& record, const CSeriesSettings* settings, CImageAttributes* a) {
    if (!settings || !a) return;
    // Tools are added to those the image already has; nothing is cleared, so reading one record
    // twice would add its graphics twice.
    tools::ImageGraphics& graphics = tools::GraphicsOf(*a);
    for (const GRAPHIC_OBJECT_INFO& o : record.graphics) {
        const long points = std::strtol(o.points.c_str(), nullptr, 10);
        // Eight numbers are guaranteed, so the fixed indexes below stay in range even for short or
        // empty data.
        const std::vector<long> g = Numbers(o.data, 8);
        auto point = [](long x, long y) { return POINT{static_cast<int>(x), static_cast<int>(y)}; };
        if (o.type == "POLYLINE" && points == 2) {
            auto line = std::make_unique<tools::CLineTool>(nullptr);
            Adopt(*line, point(g[1], g[0]), point(g[3], g[2]));
            graphics.Add(std::move(line));
        } else if (o.type == "POLYLINE" && points == 4) {
            auto arrow = std::make_unique<tools::CArrowTool>(nullptr);
            // The first two points are the arrow's start and end; the third and fourth only close
            // the triangle and can be ignored.
            Adopt(*arrow, point(g[1], g[0]), point(g[3], g[2]));
            graphics.Add(std::move(arrow));
        } else if (o.type == "ELLIPSE") {
            auto ellipse = std::make_unique<tools::CEllipseTool>(nullptr);
            // Rebuilds the box from the axis ends: columns from the first pair of points, rows
            // from the second. "40\10\40\30\20\20\60\20" gives back (10, 20) and (30, 60).
            Adopt(*ellipse, point(g[1], g[4]), point(g[3], g[6]));
            ellipse->showStatistics = 1;
            graphics.Add(std::move(ellipse));
        }
    }
}

void DeserializeTextObjects(const PRESENTATION_STATE_INFO& record, const CSeriesSettings* settings, CImageAttributes* a) {
    if (!settings || !a) return;
    tools::ImageGraphics& graphics = tools::GraphicsOf(*a);
    for (const TEXT_OBJECT_INFO& o : record.texts) {
        const std::vector<long> anchor = Numbers(o.anchor, 2);
        auto text = std::make_unique<tools::CImageAnnotation>(nullptr);
        // The anchor is row then column, and its decimals are dropped by Numbers. Each record
        // becomes an annotation of its own, including one that was written from an arrow's label.
        text->position = {static_cast<int>(anchor[1]), static_cast<int>(anchor[0])};
        text->text = o.text;
        graphics.Add(std::move(text));
    }
}

void DeserializeWindowLevel(const PRESENTATION_STATE_INFO& record, const CSeriesSettings* settings, CImageAttributes* a) {
    if (!settings || !a) return;
    // strtod yields 0 for a text without a number, so both values are replaced whatever the record
    // holds.
    a->windowWidth = static_cast<float>(std::strtod(record.windowWidth.c_str(), nullptr));
    a->windowCentre = static_cast<float>(std::strtod(record.windowCentre.c_str(), nullptr));
}

}  // namespace korvia::viewer::keyimages
