/*
 * Loads, saves, transforms and draws templates made of line segments and named attachment points.
 * Load fills the model lists; Rotate changes only the angle, and UpdatePlacedGeometry derives the
 * placed lists from the model through Place. Save and DrawPreview refresh the placed lists first
 * and take their lines and points from there, so both sets must keep the same order. Links on the
 * model points join templates into groups, which CollectAttachedGroup walks.
 */
#include "korvia/viewer/templates/Template.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace korvia::viewer::templates {

namespace {

std::string TrimBoth(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(first, last - first + 1);
}

std::string TrimLeading(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\v\f");
    return first == std::string::npos ? std::string() : s.substr(first);
}

// The lines of a file as text-mode reading gives them: split at LF, a CR before the LF dropped.
struct TextLines {
    std::vector<std::string> lines;
    std::vector<std::size_t> ends;  // byte offset just past each line's LF (or the end)
};

// The start moves past each LF, so a text that ends in LF gives no extra empty line: "a\r\nb"
// becomes a and b, with ends 3 and 4.
TextLines SplitLines(const std::string& bytes) {
    TextLines t;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        std::size_t end = lf == std::string::npos ? bytes.size() : lf;
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r' && lf != std::string::npos) line.pop_back();
        t.lines.push_back(std::move(line));
        start = lf == std::string::npos ? bytes.size() : lf + 1;
        t.ends.push_back(start);
    }
    return t;
}

}  // namespace

// Bytes are added as signed chars, so 0xE9 counts as -23. A text has the same sum with either line
// ending: "A\r\n" and "A\n" both give 65 + 10 = 75.
int TemplateChecksum(const std::string& text) {
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF is one LF
        // The addition is unsigned because it may wrap; signed overflow would be undefined.
        sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) + static_cast<std::uint32_t>(static_cast<signed char>(text[i])));
    }
    return sum;
}

// Zeros are stripped only back to the dot, so whole numbers keep their own: 12.5 gives " 12.5" and
// 100 gives " 100".
std::string FormatTemplateNumber(double v) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, " %f", v);
    std::string s = buffer;
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

CTemplate::CTemplate() = default;

CTemplate::CTemplate(const CTemplate* s) {
    if (!s) return;
    manufacturer = s->manufacturer, location = s->location, name = s->name, view = s->view, size = s->size;
    date = s->date, version = s->version, filePath = s->filePath;
    width = s->width, height = s->height, flipVertical = s->flipVertical, flipHorizontal = s->flipHorizontal;
    angle = s->angle, axis = s->axis, fileOrigin = s->fileOrigin, drawing = s->drawing;
    attachedPointCount = s->attachedPointCount, scale = s->scale, axisGiven = s->axisGiven;
    for (const auto& l : s->modelLines) modelLines.push_back(std::make_unique<CTemplateLineSegment>(*l));
    for (const auto& p : s->modelPoints) {
        modelPoints.push_back(std::make_unique<CTemplateAttachmentPoint>(*p));
        // pivot points into modelPoints, so it must be aimed at the clone; copying the pointer
        // would tie this template to the source's lifetime.
        if (p.get() == s->pivot) pivot = modelPoints.back().get();
    }
    CopyModelToPlaced();
    UpdatePlacedGeometry();
}

CTemplate::~CTemplate() = default;

void CTemplate::FreeGeometry() {
    modelLines.clear();
    modelPoints.clear();
    placedLines.clear();
    placedPoints.clear();
    pivot = nullptr;
}

// The angle, the flip flags, fileOrigin and the pen and colour settings in drawing are not
// cleared, so they carry over into the next Load.
void CTemplate::Reset() {
    FreeGeometry();
    width = height = 0;
    axis = CDPoint(0, 0);
    manufacturer.clear(), location.clear(), name.clear(), view.clear(), size.clear(), date.clear(), version.clear();
    filePath.clear();
    drawing.storedCheckSum = drawing.computedCheckSum = 0;
    scale = 0;
    pivot = nullptr;
    attachedPointCount = 0;
    axisGiven = 0;
}

// Names are unique after trimming; a duplicate returns false and the first point stands. The point
// goes into both lists so their indices keep matching, with the placed copy unrotated until the
// next UpdatePlacedGeometry.
bool CTemplate::AddAttachmentPoint(const std::string& pointName, double x, double y) {
    const std::string trimmed = TrimBoth(pointName);
    for (const auto& p : modelPoints)
        if (p->name == trimmed) return false;
    auto point = std::make_unique<CTemplateAttachmentPoint>();
    point->name = trimmed;
    point->position = CDPoint(x, y);
    placedPoints.push_back(std::make_unique<CTemplateAttachmentPoint>(*point));
    modelPoints.push_back(std::move(point));
    return true;
}

int CTemplate::FindAttachmentPoint(const std::string& pointName) const {
    const std::string trimmed = TrimBoth(pointName);
    for (std::size_t i = 0; i < modelPoints.size(); ++i)
        if (modelPoints[i]->name == trimmed) return static_cast<int>(i);
    return -1;
}

// A point counts once however many links it has. attachedPointCount keeps the result, but it is
// right only until links change.
int CTemplate::CountAttachedPoints() {
    attachedPointCount = static_cast<int>(
        std::count_if(modelPoints.begin(), modelPoints.end(), [](const auto& p) { return !p->links.empty(); }));
    return attachedPointCount;
}

int CTemplate::FindAttachedPointFrom(int start) const {
    if (start < 0) start = 0;
    for (std::size_t i = static_cast<std::size_t>(start); i < modelPoints.size(); ++i)
        if (!modelPoints[i]->links.empty()) return static_cast<int>(i);
    return -1;
}

// Depth-first walk in which list doubles as the visited set, so loops of templates end and each
// appears once. excluded cuts the walk at one point: if B holds A at point p and C at point q,
// starting at B with p excluded gives B and C.
void CTemplate::CollectAttachedGroup(std::vector<CTemplate*>& list, const CTemplateAttachmentPoint* excluded) {
    if (std::find(list.begin(), list.end(), this) != list.end()) return;
    list.push_back(this);
    for (const auto& p : modelPoints) {
        if (p.get() == excluded) continue;
        for (CTemplate* other : std::vector<CTemplate*>(p->links)) other->CollectAttachedGroup(list, excluded);
    }
}

// Brings the angle back to the range from 0 up to 360: 350 + 20 gives 370 and then 10, while -400
// becomes -40 and then 320.
void CTemplate::Rotate(double degrees) {
    angle += degrees;
    const double q = std::trunc(angle / 360.0);
    if (std::fabs(q) >= 1) {
        if (angle > 0) angle -= 360.0 * std::fabs(q);
        else angle += 360.0 * std::fabs(q);
    }
    if (angle < 0) angle += 360.0;
}

// Rotates about the axis first and mirrors about it afterwards. With axis (5, 5) and angle 90, (7,
// 5) goes to (5, 7), and flipVertical then takes it to (5, 3). Because the mirror comes last, a
// single flip reverses the direction in which a growing angle turns the drawing.
CDPoint CTemplate::Place(CDPoint p) const {
    const double t = angle * kDegree, c = std::cos(t), s = std::sin(t);
    const double dx = p.x - axis.x, dy = p.y - axis.y;
    CDPoint r(axis.x + dx * c - dy * s, axis.y + dx * s + dy * c);
    if (flipHorizontal) r.x = 2 * axis.x - r.x;
    if (flipVertical) r.y = 2 * axis.y - r.y;
    return r;
}

// Starts from the model each time, not from earlier placed values, so repeated turns don't pile up
// rounding errors.
void CTemplate::UpdatePlacedGeometry() {
    // The loops below index both lists together, so unequal lengths must be repaired first.
    if (placedLines.size() != modelLines.size() || placedPoints.size() != modelPoints.size()) CopyModelToPlaced();
    for (std::size_t i = 0; i < modelLines.size(); ++i) {
        *placedLines[i] = *modelLines[i];
        placedLines[i]->p1 = Place(modelLines[i]->p1);
        placedLines[i]->p2 = Place(modelLines[i]->p2);
    }
    for (std::size_t i = 0; i < modelPoints.size(); ++i) {
        placedPoints[i]->name = modelPoints[i]->name;
        placedPoints[i]->position = Place(modelPoints[i]->position);
        placedPoints[i]->attached = modelPoints[i]->attached;
    }
}

// Moves c to the origin, then scales: with c (10, 20) and f 2, (13, 24) becomes (6, 8). The axis
// goes along, or the template would turn about a different spot.
void CTemplate::TranslateAndScale(CDPoint c, double f) {
    width *= f;
    height *= f;
    auto move = [&](CDPoint& p) { p = CDPoint((p.x - c.x) * f, (p.y - c.y) * f); };
    for (auto& l : modelLines) move(l->p1), move(l->p2);
    for (auto& p : modelPoints) move(p->position);
    move(axis);
}

void CTemplate::CopyModelToPlaced() {
    placedLines.clear();
    placedPoints.clear();
    for (const auto& l : modelLines) placedLines.push_back(std::make_unique<CTemplateLineSegment>(*l));
    for (const auto& p : modelPoints) placedPoints.push_back(std::make_unique<CTemplateAttachmentPoint>(*p));
}

void CTemplate::ModelBox(double& minX, double& minY, double& maxX, double& maxY) const {
    minX = minY = maxX = maxY = 0;
    bool first = true;
    for (const auto& l : modelLines) {
        for (const CDPoint& p : {l->p1, l->p2}) {
            // The first line end seeds the box; starting from zero would stretch a drawing that
            // runs from x 10 to 50 back to 0.
            if (first) {
                minX = maxX = p.x, minY = maxY = p.y;
                first = false;
            }
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
    }
}

// Reads keywords, each followed by a fixed number of value lines, until EOF. A file that can't be
// opened leaves the template as it was; one that ends before EOF leaves it empty.
bool CTemplate::Load(const std::string& rawPath) {
    const std::string path = TrimBoth(rawPath);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    Reset();
    const TextLines text = SplitLines(bytes);
    std::size_t i = 0;
    auto line = [&](std::size_t k) { return k < text.lines.size() ? text.lines[k] : std::string(); };
    // A keyword's value lines; false when the file ends first.
    auto values = [&](std::size_t n, std::vector<std::string>& out) {
        out.clear();
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= text.lines.size()) return false;
            out.push_back(text.lines[i + k]);
        }
        // Leaves i on the last value, so the step at the end of the loop lands on the next
        // keyword.
        i += n;
        return true;
    };
    std::vector<std::string> v;
    bool ended = false;
    while (i < text.lines.size() || text.lines.empty()) {
        const std::string current = line(i);
        if (current == "EOF" && i < text.lines.size()) {
            ended = true;
            break;
        }
        bool complete = true;
        auto textValue = [&](std::string& into) {
            if ((complete = values(1, v))) into = TrimLeading(v[0]);
        };
        if (current == "MANUFACTURER") textValue(manufacturer);
        else if (current == "LOCATION") textValue(location);
        else if (current == "NAME") textValue(name);
        else if (current == "VIEW") textValue(view);
        else if (current == "SIZE") textValue(size);
        else if (current == "DATE") textValue(date);
        else if (current == "VERSION") textValue(version);
        else if (current == "SCALE") {
            if ((complete = values(1, v))) {
                scale = std::atof(v[0].c_str());
                // Written this way round so that NaN is refused along with zero and negatives;
                // atof gives 0 for text that isn't a number.
                if (!(scale > 0)) return false;
            }
        } else if (current == "ROTATION AXIS") {
            if ((complete = values(2, v))) {
                axis = CDPoint(std::atof(v[0].c_str()), std::atof(v[1].c_str()));
                axisGiven = 1;
            }
        } else if (current == "ATTACHMENT") {
            if ((complete = values(3, v))) AddAttachmentPoint(v[0], std::atof(v[1].c_str()), std::atof(v[2].c_str()));
        } else if (current == "LINE") {
            if ((complete = values(6, v))) {
                auto l = std::make_unique<CTemplateLineSegment>();
                l->p1 = CDPoint(std::atof(v[0].c_str()), std::atof(v[1].c_str()));
                l->p2 = CDPoint(std::atof(v[2].c_str()), std::atof(v[3].c_str()));
                l->style = std::atoi(v[4].c_str());
                l->kind = std::atoi(v[5].c_str());
                modelLines.push_back(std::move(l));
            }
        }
        ++i;
        if (!complete || i >= text.lines.size()) break;
    }
    if (!ended) {
        Reset();
        return false;
    }
    // i still marks the EOF line. Its end offset includes the line break, the same stretch that
    // Save sums.
    const std::size_t end = text.ends[i];
    drawing.storedCheckSum = i + 1 < text.lines.size() ? std::atoi(text.lines[i + 1].c_str()) : 0;
    drawing.computedCheckSum = TemplateChecksum(bytes.substr(0, end));
    filePath = path;
    double minX, minY, maxX, maxY;
    ModelBox(minX, minY, maxX, maxY);
    // Must come before the shift below, which carries the axis with it: lines from x 10 to 50 put
    // the axis at 30, and the shift makes that 20.
    if (!axisGiven) axis = CDPoint((minX + maxX) / 2, (minY + maxY) / 2);
    width = maxX - minX;
    height = maxY - minY;
    // A pure shift that puts the lower corner at (0, 0), so the body spans 0 to width and 0 to
    // height, as HitTestBody expects.
    TranslateAndScale(CDPoint(minX, minY), 1.0);
    CopyModelToPlaced();
    return true;
}

// Writes the placed geometry, so rotation and flips end up in the coordinates and no angle is
// stored. The extension test is case-sensitive: a name ending in .KVT still gets .kvt added.
bool CTemplate::Save(const std::string& rawPath) {
    std::string path = rawPath;
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".kvt") != 0) path += ".kvt";
    UpdatePlacedGeometry();
    std::ostringstream t;
    auto item = [&](const std::string& s) { t << s << "\r\n"; };
    auto number = [&](double v) { item(FormatTemplateNumber(v)); };
    item("MANUFACTURER"), item(" " + manufacturer);
    item("LOCATION"), item(" " + location);
    item("NAME"), item(" " + name);
    item("VIEW"), item(" " + view);
    item("SIZE"), item(" " + size);
    item("SCALE"), number(scale);
    item("DATE"), item(" " + date);
    item("VERSION"), item(" " + version);
    item("ROTATION AXIS"), number(axis.x - fileOrigin.x), number(axis.y - fileOrigin.y);
    for (const auto& p : placedPoints) {
        item("ATTACHMENT"), item(" " + p->name);
        number(p->position.x - fileOrigin.x), number(p->position.y - fileOrigin.y);
    }
    for (const auto& l : placedLines) {
        if (l->omitted) continue;
        item("LINE");
        number(l->p1.x - fileOrigin.x), number(l->p1.y - fileOrigin.y);
        number(l->p2.x - fileOrigin.x), number(l->p2.y - fileOrigin.y);
        item(" " + std::to_string(l->style)), item(" " + std::to_string(l->kind));
    }
    item("EOF");
    std::string body = t.str();
    // The sum covers everything through the line break after EOF but not its own line, which
    // matches what Load computes.
    body += std::to_string(TemplateChecksum(body)) + "\r\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << body;
    // Flushing here lets a failed write show in the result; the stream's destructor could not
    // report it.
    return static_cast<bool>(out.flush());
}

}  // namespace korvia::viewer::templates

namespace korvia::viewer::templates {

// Both extents fit because the smaller ratio is used: 200 by 100 in a 100 by 100 rectangle gives
// 0.5. If one extent is zero, the other decides alone.
void CTemplate::DrawPreview(CDC& dc, const RECT& r) {
    UpdatePlacedGeometry();
    const double fx = width > 0 ? r.Width() / width : 0, fy = height > 0 ? r.Height() / height : 0;
    double s = width > 0 && height > 0 ? std::min(fx, fy) : (width > 0 ? fx : fy);
    if (!(s > 0) || !std::isfinite(s)) s = 1;
    auto map = [&](CDPoint p) { return POINT{r.left + static_cast<int>(p.x * s), r.top + static_cast<int>(p.y * s)}; };
    auto rgb = [](const int c[3]) { return RGBColour(c[0], c[1], c[2]); };
    const int w = std::max(1, drawing.penWidth);
    const int offset = std::max(1, (w - w % 2) / 2);
    // Shadows get their own pass first so that none covers a line.
    if (drawing.shadow)
        for (const auto& l : placedLines) {
            if (l->omitted) continue;
            const POINT a = map(l->p1), b = map(l->p2);
            dc.Line(a.x + offset, a.y + offset, b.x + offset, b.y + offset,
                    CDC::Pen{rgb(drawing.shadowColour), w, l->style >= 1 && l->style <= 4});
        }
    // The colour carries over between lines: one whose kind is neither 1 nor 2 is drawn in the
    // colour of the line before it.
    COLORREF colour = rgb(drawing.normal);
    for (const auto& l : placedLines) {
        if (l->omitted) continue;
        if (l->kind == 1) colour = rgb(l->emphasis ? drawing.emphasised : drawing.normal);
        else if (l->kind == 2) colour = rgb(l->emphasis ? drawing.kind2Emphasised : drawing.kind2);
        const POINT a = map(l->p1), b = map(l->p2);
        dc.Line(a.x, a.y, b.x, b.y, CDC::Pen{colour, w, l->style >= 1 && l->style <= 4});
    }
    // v is 2% of the body width in pixels. Below 10, crosses and names shrink with the drawing;
    // from 10 on their size is fixed. Both meet at a body width of 500 pixels, where the scaled
    // arm is 5 pixels too.
    const double v = 0.02 * width * s;
    auto cross = [&](CDPoint c, COLORREF pc) {
        const CDC::Pen pen{pc, 2, false};
        if (v < 10) {
            const double arm = 0.01 * width;
            const POINT a = map(c - CDPoint(arm, arm)), b = map(c + CDPoint(arm, arm));
            const POINT e = map(c + CDPoint(-arm, arm)), f = map(c + CDPoint(arm, -arm));
            dc.Line(a.x, a.y, b.x, b.y, pen);
            dc.Line(e.x, e.y, f.x, f.y, pen);
        } else {
            const POINT p = map(c);
            dc.Line(p.x - 5, p.y - 5, p.x + 5, p.y + 5, pen);
            dc.Line(p.x - 5, p.y + 5, p.x + 5, p.y - 5, pen);
        }
    };
    if (drawing.showAxis) cross(axis, RGBColour(255, 255, 0));
    for (const auto& p : placedPoints) {
        const COLORREF pc = p->attached ? RGBColour(0, 255, 0) : RGBColour(255, 255, 255);
        cross(p->position, pc);
        RECT box;
        FontSpec font{100, "Arial", true};
        if (v < 10) {
            const POINT at = map(p->position + CDPoint(0.02 * width, -0.016 * width));
            box = {at.x, at.y, at.x + static_cast<int>(20 * v), at.y + static_cast<int>(2 * v)};
            // A v of 6 gives 60 tenths, a 6 point font; at 10 it would reach the fixed 100.
            font.tenthsOfPoint = static_cast<int>(v / 10 * 100);
        } else {
            const POINT at = map(p->position);
            box = {at.x + 10, at.y - 8, at.x + 210, at.y + 12};
        }
        // Below a v of 0.1 the size truncates to 0 and the name is left out, though its cross is
        // already drawn.
        if (font.tenthsOfPoint <= 0) continue;
        const FontSpec old = dc.SelectFont(font);
        const COLORREF oldText = dc.SetTextColor(pc);
        dc.DrawText(p->name, box, DT_LEFT | DT_NOPREFIX);
        dc.SetTextColor(oldText);
        dc.SelectFont(old);
    }
}

}  // namespace korvia::viewer::templates
