// The reference line: the plane intersection that places it and its drawing with its label.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <utility>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"

namespace korvia::viewer {

namespace {

// The one target value for which FontPointSize sizes text from the source width; other targets use
// the destination width.
constexpr int kTargetSourceResolution = 21;
constexpr COLORREF kGrey = 0x00808080;

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Length3(const double* a) { return std::sqrt(Dot3(a, a)); }

void Copy3(const CVector& v, double* out) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }

// Liang-Barsky: the segment cut to the box; false when nothing of it lies inside.
bool ClipToBox(double& r1, double& c1, double& r2, double& c2, double rMin, double rMax, double cMin, double cMax) {
    // t0 and t1 bound the part still inside, as fractions of the way from the first end to the
    // second. With r1 = 0, r2 = 10 and rMin = 5, p is -10 and q is -5, so t0 becomes 0.5 and r1
    // ends as 5.
    double t0 = 0, t1 = 1;
    const double dr = r2 - r1, dc = c2 - c1;
    const double p[4] = {-dr, dr, -dc, dc}, q[4] = {r1 - rMin, rMax - r1, c1 - cMin, cMax - c1};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this edge, so it is either wholly outside or not cut by it;
        // skipping it also avoids a division by zero.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    // The first end is saved because r1 and c1 are overwritten before r2 and c2 are derived from
    // it.
    const double a = r1, b = c1;
    r1 = a + t0 * dr, c1 = b + t0 * dc;
    r2 = a + t1 * dr, c2 = b + t1 * dc;
    return true;
}

}  // namespace

// The products go to locals first, so out may be the same array as a or b.
void Cross3(const double* a, const double* b, double* out) {
    const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x, out[1] = y, out[2] = z;
}

void PlaneFromPointNormal(const double* point, const double* normal, double* plane) {
    plane[0] = normal[0], plane[1] = normal[1], plane[2] = normal[2];
    plane[3] = -Dot3(normal, point);
}

PlaneGeometry BuildPlaneGeometry(const CImage& image) {
    PlaneGeometry g;
    Copy3(image.imagePosition, g.position);
    Copy3(image.rowDirection, g.row);
    Copy3(image.columnDirection, g.column);
    g.columns = image.columns, g.rows = image.rows;
    g.rowSpacing = image.rowSpacing, g.columnSpacing = image.columnSpacing;
    Cross3(g.column, g.row, g.normal);
    PlaneFromPointNormal(g.position, g.normal, g.plane);
    return g;
}

// Finds t where point + t * direction satisfies the plane equation. For the plane z = 5 (normal 0,
// 0, 1 and plane[3] = -5), point z = 2 and direction (0, 0, 1), t is 3. A direction almost
// parallel to the plane gives false and leaves out untouched.
bool IntersectLinePlane(const double* plane, const double* point, const double* direction, double* out) {
    const double den = Dot3(direction, plane);
    if (std::fabs(den) <= 1e-6) return false;
    const double t = -(Dot3(plane, point) + plane[3]) / den;
    for (int i = 0; i < 3; ++i) out[i] = point[i] + t * direction[i];
    return true;
}

// Fills a row-major 4x4 matrix that takes coordinates in the image plane (along column, along row,
// along normal) to the space the position is given in. The order of the columns decides that x
// counts along the column direction.
void BuildPlaneMatrix(const PlaneGeometry& t, float* m) {
    const double* columns[4] = {t.column, t.row, t.normal, t.position};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r) m[r * 4 + c] = static_cast<float>(columns[c][r]);
    m[12] = m[13] = m[14] = 0, m[15] = 1;
}

// T is the image drawn on, S the one whose plane is shown. Two parallel edges of S are cut with
// T's plane, and the two cuts become row and column positions in T. The edges are treated as
// endless lines, so a cut may lie beyond S's own extent.
bool plane_intersection(const PlaneGeometry& T, const PlaneGeometry& S, double& r1, double& c1, double& r2, double& c2) {
    // With the lower bound of 5 passed to ClipToBox, 512 rows leave 5 to 506. An image with fewer
    // than 11 rows or columns has no room left, and the clip returns false.
    const double rowLimit = T.rows - 6, columnLimit = T.columns - 6;
    double a[3], b[3];
    Cross3(T.normal, S.row, a);
    Cross3(T.normal, S.column, b);
    // The shorter cross product marks the direction of S closer to T's normal, which meets T's
    // plane most steeply. The other direction is tried when this one fails.
    bool alongColumns = Length3(b) <= Length3(a);
    double p1[3], p2[3];
    bool found = false;
    for (int attempt = 0; attempt < 2 && !found; ++attempt, alongColumns = !alongColumns) {
        const double* along = alongColumns ? S.column : S.row;
        double offset[3];
        const double* edge = alongColumns ? S.row : S.column;
        for (int i = 0; i < 3; ++i) offset[i] = edge[i];
        const double length = alongColumns ? S.columns * S.columnSpacing : S.rows * S.rowSpacing;
        const double norm = Length3(offset);
        if (norm != 1.0 && norm > 0)
            for (double& v : offset) v /= norm;
        double second[3];
        // The second edge starts at the far corner: 512 columns with a spacing of 0.5 put it 256
        // away along the row direction.
        for (int i = 0; i < 3; ++i) second[i] = S.position[i] + length * offset[i];
        found = IntersectLinePlane(T.plane, S.position, along, p1) && IntersectLinePlane(T.plane, second, along, p2);
    }
    if (!found) {
        std::fprintf(stderr, "(%s:%d in %s)\n\tWarning: No intersection found!\n", ".\\scout_reference", 117,
                     "in plane_intersection");
        return false;
    }
    float m[16];
    BuildPlaneMatrix(T, m);
    // From here m is used as the inverse, taking points into T's plane coordinates.
    if (!InvertMatrix(m, 4)) return false;
    CVector q1, q2;
    ApplyAffine3x4(m, CVector(p1[0], p1[1], p1[2]), q1);
    ApplyAffine3x4(m, CVector(p2[0], p2[1], p2[2]), q2);
    if (T.rowSpacing == 0 || T.columnSpacing == 0) return false;
    // q.x runs along T's column direction and therefore counts rows: 100 with a rowSpacing of 0.5
    // is row 200.
    r1 = q1.x / T.rowSpacing, c1 = q1.y / T.columnSpacing;
    r2 = q2.x / T.rowSpacing, c2 = q2.y / T.columnSpacing;
    return ClipToBox(r1, c1, r2, c2, 5, rowLimit, 5, columnLimit);
}

// The transform starts as a default one, and source_, rotated_, image_ and other_ are not taken
// from s. Call Set or FollowTransform before drawing the copy.
CReferenceLine::CReferenceLine(const CReferenceLine& s)
    : CTransform(),
      x0(s.x0), y0(s.y0), x1(s.x1), y1(s.y1), label(s.label), shown(s.shown), style(s.style),
      labelWidth(s.labelWidth), labelHeight(s.labelHeight), view_(s.view_) {
    style.backColour = 0;
}

void CReferenceLine::Set(int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop, int dstRight,
                         int dstBottom, float zoom, int panX, int panY, int flipX, int flipY, int rotation,
                         const ImageGeometry* geometry, int zoomMode) {
    source_ = {srcLeft, srcTop, srcRight, srcBottom};
    rotated_ = rotation == -1;
    CTransform::Set(srcLeft, srcTop, srcRight, srcBottom, dstLeft, dstTop, dstRight, dstBottom, zoom, panX, panY, flipX,
                    flipY, rotation, geometry, zoomMode);
}

// Takes over a finished mapping that comes without its rotation value, so the quarter turn is
// found by mapping two points.
void CReferenceLine::FollowTransform(const CTransform& t, const RECT& source) {
    CTransform::operator=(t);
    source_ = source;
    // a quarter turn moves image x along the screen's y
    rotated_ = ImageToScreen(0, 0).x == ImageToScreen(16, 0).x;
}

// Rows become y and columns become x, cut to whole pixels: row 200.7, column 37.9 gives x0 = 37,
// y0 = 200. On false the earlier line and label stay as they were.
bool CReferenceLine::Compute() {
    if (!image_ || !other_) return false;
    double r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    if (!plane_intersection(BuildPlaneGeometry(*image_), BuildPlaneGeometry(*other_), r1, c1, r2, c2)) return false;
    x0 = std::trunc(c1), y0 = std::trunc(r1), x1 = std::trunc(c2), y1 = std::trunc(r2);
    label = other_->instanceNumber;
    return true;
}

// At source resolution a fontSize of 3 on a 512 wide source gives 15. Otherwise the size follows
// the tile: a view 1000 wide with 2 columns has a nominal width of 500, so a destination of 250
// and a fontSize of 12 give 60. LabelFont stores the result as tenths of a point.
int CReferenceLine::FontPointSize(int target) const {
    const RECT& to = GetDestinationRect();
    const int destination = to.right - to.left;
    double size = 0;
    if (target == kTargetSourceResolution) {
        size = style.fontSize / 100.0 * (source_.right - source_.left);
    } else {
        int w = destination, n = 1;
        if (view_) {
            const auto [width, columns] = view_();
            w = width ? width : destination;
            n = columns ? columns : 1;
        }
        const double nominal = static_cast<double>(w) / n;
        size = nominal > 0 ? destination / nominal * (style.fontSize * 10) : style.fontSize * 10;
    }
    return std::max(8, static_cast<int>(size));
}

FontSpec CReferenceLine::LabelFont(int target) const {
    FontSpec font;
    font.tenthsOfPoint = FontPointSize(target);
    font.forScreen = target != kTargetSourceResolution;
    return font;
}

// Also measures the label, so it must run before LabelClearOf and LabelBox, which read labelWidth
// and labelHeight. Returns the screen position of the first end.
POINT CReferenceLine::Draw(CDC& dc, int target) {
    const POINT p1 = ImageToScreen(static_cast<int>(x0), static_cast<int>(y0));
    const POINT p2 = ImageToScreen(static_cast<int>(x1), static_cast<int>(y1));
    const RECT clip = dc.GetClipBox();
    dc.SetClip(&GetDestinationRect());
    CDC::Pen pen{style.lineColour, style.lineWidth, style.penStyle == 1, false};
    if (style.drawingKind == 3) pen.colour = kGrey, pen.notXor = true;
    dc.Line(p1.x, p1.y, p2.x, p2.y, pen);
    dc.SetClip(&clip);
    const FontSpec previous = dc.SelectFont(LabelFont(target));
    const SIZE extent = dc.GetTextExtent(label);
    labelWidth = extent.cx, labelHeight = extent.cy;
    dc.SelectFont(previous);
    return p1;
}

bool CReferenceLine::LabelClearOf(POINT at, POINT last, bool drawn) const {
    if (!drawn) return true;
    // A label 20 wide and 12 high gets a gap of 6, so it is clear when more than 26 away across or
    // more than 18 down.
    const int gap = std::max(2, labelHeight / 2);
    return std::abs(at.x - last.x) > labelWidth + gap || std::abs(at.y - last.y) > labelHeight + gap;
}

RECT CReferenceLine::LabelBox(double x, double y) const {
    double hx = ScreenToImageLength(labelWidth) * 0.5, hy = ScreenToImageLength(labelHeight) * 0.5;
    // After a quarter turn the label's screen width lies along the image's y.
    if (rotated_) std::swap(hx, hy);
    // Kept inside the image.
    if (x - hx < source_.left) x += source_.left - std::trunc(x - hx);
    else if (source_.right < x + hx) x += source_.right - std::trunc(x + hx);
    if (y - hy < source_.top) y += source_.top - std::trunc(y - hy);
    else if (source_.bottom < y + hy) y += source_.bottom - std::trunc(y + hy);
    const POINT p = ImageToScreen(static_cast<int>(x), static_cast<int>(y));
    // Right and bottom are built from the full size, so odd sizes lose no pixel: width 21 spans
    // p.x - 10 to p.x + 11.
    return {p.x - labelWidth / 2, p.y - labelHeight / 2, p.x - labelWidth / 2 + labelWidth,
            p.y - labelHeight / 2 + labelHeight};
}

void CReferenceLine::DrawLabel(CDC& dc, int target) { DrawLabelIn(dc, target, LabelBox(x0, y0)); }

// Uses the font Draw measured with, so pass both the same target or the text will not fit the box.
// The fill must come before the text, which it would otherwise cover.
void CReferenceLine::DrawLabelIn(CDC& dc, int target, const RECT& box) {
    if (label.empty()) return;
    const RECT clip = dc.GetClipBox();
    dc.SetClip(&GetDestinationRect());
    const FontSpec previous = dc.SelectFont(LabelFont(target));
    dc.FillSolidRect(box, style.backColour);  // an opaque background
    const COLORREF text = dc.SetTextColor(style.lineColour);
    dc.TextOut(box.left, box.top, label);
    dc.SetTextColor(text);
    dc.SelectFont(previous);
    dc.SetClip(&clip);
}

}  // namespace korvia::viewer
