/*
 * Places a measurement template on a calibrated image and keeps its position, joints, sizes and
 * drawing in step. A template point reaches the image by a turn about axis, the flips and
 * translation, and the screen through the view's mapping. Load fits a file to the image;
 * ChangeSize goes through it again and then restores position and joints. Attach and Detach keep
 * the links on both partners and change the axis through SetRotationAxis, which leaves the picture
 * where it is. SyncRecord writes the state into the placement record.
 */
#include "korvia/viewer/templates/KorviaTemplate.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "korvia/platform/KeyStore.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/templates/TemplateIndex.h"

namespace korvia::viewer::templates {

namespace fs = std::filesystem;

namespace {

// Turns p about the given centre: (10, 0) about (0, 0) by 90 degrees becomes (0, 10).
CDPoint Turn(CDPoint p, CDPoint about, double degrees) {
    const double t = degrees * CTemplate::kDegree, c = std::cos(t), s = std::sin(t);
    const double dx = p.x - about.x, dy = p.y - about.y;
    return {about.x + dx * c - dy * s, about.y + dx * s + dy * c};
}

int Pixel(double v) { return static_cast<int>(v + 0.5); }

COLORREF Colour(const TemplateDisplaySettings& s, int value) { return s.values[static_cast<std::size_t>(value)]; }

}  // namespace

CKorviaTemplate::CKorviaTemplate(const CImage* image, std::string sop, std::string series, std::string study,
                                 const TemplateDisplaySettings* displaySettings)
    : referenceImage(image),
      sopInstanceUID(std::move(sop)),
      seriesInstanceUID(std::move(series)),
      studyInstanceUID(std::move(study)),
      settings(displaySettings) {}

// The members are listed by hand, so a field added to the class must be added here too, or copies
// start with its default.
CKorviaTemplate::CKorviaTemplate(const CKorviaTemplate& s)
    : CTemplate(&s),
      CTransform(s),
      sizes(s.sizes),
      referenceImage(s.referenceImage),
      sopInstanceUID(s.sopInstanceUID),
      seriesInstanceUID(s.seriesInstanceUID),
      studyInstanceUID(s.studyInstanceUID),
      pixelSpacingX(s.pixelSpacingX),
      pixelSpacingY(s.pixelSpacingY),
      imageChecksum(s.imageChecksum),
      translation(s.translation),
      initialAxis(s.initialAxis),
      labelOffset(s.labelOffset),
      labelWidth(s.labelWidth),
      labelHeight(s.labelHeight),
      labelFontSize(s.labelFontSize),
      hot(s.hot),
      locked(s.locked),
      labelShown(s.labelShown),
      attached(s.attached),
      groupHighlight(s.groupHighlight),
      sizesSharePoints(s.sizesSharePoints),
      databaseIndex(s.databaseIndex),
      settings(s.settings),
      penWidth(s.penWidth),
      viewClientWidth(s.viewClientWidth),
      viewTileColumns(s.viewTileColumns) {}

CKorviaTemplate::~CKorviaTemplate() {
    // Partners hold plain pointers to this template in their links; they must be removed before it
    // goes, or the partners would follow a dangling pointer.
    if (attached) Detach(this);
}

fs::path CKorviaTemplate::TemplateFolder() {
    // read only: reading the folder must not need (or use) write access to the machine's settings
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\Korvia\\Settings",
                                           platform::KeyAccess::Read);
    // A missing key and a missing value both end as an empty string, which the callers take as no
    // folder set.
    std::string dir = key ? key->GetString("Template Dir").value_or("") : "";
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
}
fs::path CKorviaTemplate::IndexPath() {
    const fs::path folder = TemplateFolder();
    // An empty folder stays empty; appending the name to it would give a relative path that opens
    // an index in the working directory.
    return folder.empty() ? fs::path() : folder / "template.idx";
}

bool CKorviaTemplate::Load(const std::string& rawPath) {
    std::string path = rawPath;
    // Kept before CTemplate::Load overwrites them. The comparison further down needs them to tell
    // another size of the same template, which keeps its size list, from a different template.
    const std::string oldManufacturer = manufacturer, oldLocation = location, oldView = view, oldName = name;
    if (!referenceImage) return false;
    const double a = referenceImage->rowSpacing, b = referenceImage->columnSpacing;
    // templates need calibrated, square pixels
    if (a == 0 || b == 0 || a != b) return false;
    if (!CTemplate::Load(path)) return false;
    // Lines of other kinds are dropped before the box is measured, so that they cannot widen it.
    std::erase_if(modelLines, [](const auto& l) { return l->kind != 1; });
    double minX, minY, maxX, maxY;
    ModelBox(minX, minY, maxX, maxY);
    // An axis given by the file wins; otherwise the template turns about the middle of its box.
    if (!axisGiven) axis = CDPoint((minX + maxX) / 2, (minY + maxY) / 2);
    width = maxX - minX;
    height = maxY - minY;
    // Moves the box corner to the origin and converts to image pixels: a scale of 0.1 with a pixel
    // spacing of 0.2 gives the factor 0.5.
    TranslateAndScale(CDPoint(minX, minY), scale / a);
    CopyModelToPlaced();
    // Taken after scaling, so that Detach can return to this axis in image pixels.
    initialAxis = axis;
    // Centres the template: on an image of 1000 columns a width of 200 gives an x offset of 400.
    translation = CDPoint((referenceImage->columns - width) / 2, (referenceImage->rows - height) / 2);
    labelOffset = CDPoint(width / 2, height / 2);
    if (manufacturer != oldManufacturer || location != oldLocation || view != oldView || name != oldName)
        LoadSizes(IndexPath());
    pixelSpacingX = a;
    pixelSpacingY = b;
    imageChecksum = referenceImage->pixelSumValid ? referenceImage->pixelSum : 0;
    return true;
}

// Recovers the view's mapping as an origin and two step vectors in doubles. The inherited
// ImageToScreen yields whole pixels, so the probe points lie 16384 image pixels away and the
// rounding error shrinks by that factor. At zoom 1.5 the x probe lands 24576 pixels from the
// origin, and 24576 / 16384 gives 1.5.
void CKorviaTemplate::Affine(CDPoint& origin, CDPoint& ex, CDPoint& ey) const {
    constexpr int k = 1 << 14;
    const POINT o = CTransform::ImageToScreen(0, 0), x = CTransform::ImageToScreen(k, 0), y = CTransform::ImageToScreen(0, k);
    origin = CDPoint(o.x, o.y);
    ex = CDPoint(double(x.x - o.x) / k, double(x.y - o.y) / k);
    ey = CDPoint(double(y.x - o.x) / k, double(y.y - o.y) / k);
}

CDPoint CKorviaTemplate::ImageToScreen(CDPoint p) const {
    CDPoint o, ex, ey;
    Affine(o, ex, ey);
    return {o.x + ex.x * p.x + ey.x * p.y, o.y + ex.y * p.x + ey.y * p.y};
}

CDPoint CKorviaTemplate::ScreenToImage(CDPoint p) const {
    CDPoint o, ex, ey;
    Affine(o, ex, ey);
    // Inverts the two step vectors by Cramer's rule. A zero determinant means the view squeezes
    // the image onto a line or a point, which has no inverse, so a default point is returned.
    const double det = ex.x * ey.y - ey.x * ex.y;
    if (det == 0) return {};
    const double dx = p.x - o.x, dy = p.y - o.y;
    return {(dx * ey.y - ey.x * dy) / det, (ex.x * dy - ex.y * dx) / det};
}

// Undoes TemplateToImage in reverse order: the shift, then the flips, then the turn. A flip
// mirrors about the axis: with axis.x at 50, an x of 70 becomes 30.
CDPoint CKorviaTemplate::ImageToTemplate(CDPoint p) const {
    CDPoint q = p - translation;
    if (flipHorizontal) q.x = 2 * axis.x - q.x;
    if (flipVertical) q.y = 2 * axis.y - q.y;
    return Turn(q, axis, -angle);
}

// The flips act after the turn. Swapping the two would turn a flipped template the other way and
// break the match with ImageToTemplate and SetRotationAxis.
CDPoint CKorviaTemplate::TemplateToImage(CDPoint p) const {
    CDPoint q = Turn(p, axis, angle);
    if (flipHorizontal) q.x = 2 * axis.x - q.x;
    if (flipVertical) q.y = 2 * axis.y - q.y;
    return q + translation;
}

// Moves the axis without moving the template on the image. The old axis is sent through the turn
// and flips about the new one, and its displacement d goes into translation. With angle 90, no
// flips, the old axis at (0, 0) and the new one at (10, 0), p is (10, -10) and d is (-10, 10). The
// label is placed at labelOffset plus translation, so it loses d to stay put.
void CKorviaTemplate::SetRotationAxis(CDPoint n, CTemplateAttachmentPoint* newPivot) {
    const CDPoint o = axis;
    CDPoint p = Turn(o, n, angle);
    if (flipHorizontal) p.x = 2 * n.x - p.x;
    if (flipVertical) p.y = 2 * n.y - p.y;
    const CDPoint d = o - p;
    axis = n;
    pivot = newPivot;
    translation += d;
    labelOffset = labelOffset - d;
}

bool CKorviaTemplate::LoadSizes(const fs::path& indexPath) {
    if (indexPath.empty()) return false;
    std::ifstream in(indexPath, std::ios::binary);
    if (!in) return false;
    const fs::path folder = TemplateFolder();
    std::vector<std::string> lines;
    // The index is written indented and with CR LF, so lines must be trimmed before they are
    // compared with the plain keys.
    for (std::string line; std::getline(in, line);) lines.push_back(TrimIndexLine(line));
    std::size_t i = 0;
    // The searches share i, so each goes on behind the previous match and finds, say, a location
    // below the manufacturer already found. A key matches only together with the value on the next
    // line.
    auto find = [&](const char* key, const std::string& value) {
        for (; i + 1 < lines.size(); ++i)
            if (lines[i] == key && lines[i + 1] == value) {
                i += 2;
                return true;
            }
        return false;
    };
    if (!find("MANUFACTURER", manufacturer) || !find("LOCATION", location) || !find("NAME", name) || !find("VIEW", view))
        return false;
    sizes.clear();
    sizesSharePoints = 1;
    for (; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // One of these keys opens the next branch of the tree, so the sizes of this view end here.
        if (l == "MANUFACTURER" || l == "LOCATION" || l == "NAME" || l == "VIEW") break;
        if (l == "FILE" && i + 1 < lines.size()) {
            // Steps on to the value line of FILE. The size text is not taken from the index, since
            // AddSize reads it from the file.
            const fs::path file = FileInFolder(folder, lines[++i]);
            if (!file.empty()) AddSize(file.string());
        }
    }
    return true;
}

// Reads the file itself and accepts it only if its checksums agree and its four names match this
// template, so an outdated index entry adds nothing.
bool CKorviaTemplate::AddSize(const std::string& path) {
    CTemplate t;
    if (!t.Load(path) || !t.ChecksumsAgree()) return false;
    if (t.manufacturer != manufacturer || t.location != location || t.name != name || t.view != view) return false;
    sizes.push_back({t.size, path});
    // Equal counts are not enough: points A and C against A and B fail on C. One differing size
    // clears sizesSharePoints for the whole list; LoadSizes sets it again.
    bool same = t.modelPoints.size() == modelPoints.size();
    for (const auto& p : t.modelPoints) same = same && FindAttachmentPoint(p->name) >= 0;
    if (!same) sizesSharePoints = 0;
    return true;
}

void CKorviaTemplate::ChangeSize(int i) {
    // With one joined point the new size can be shifted to fit; two joined points would generally
    // lie at a different distance in another size, so the change is refused.
    if (i < 0 || i >= static_cast<int>(sizes.size()) || CountAttachedPoints() > 1) return;
    struct Link {
        CKorviaTemplate* other;
        std::string own, theirs;
    };
    // The joints are remembered by point name, because loading another file replaces the points of
    // this template and pointers to them would not survive.
    std::vector<Link> links;
    for (const auto& p : modelPoints)
        for (CTemplate* o : p->links)
            for (const auto& q : o->modelPoints)
                if (std::find(q->links.begin(), q->links.end(), this) != q->links.end())
                    links.push_back({static_cast<CKorviaTemplate*>(o), p->name, q->name});
    const std::string pivotName = pivot ? pivot->name : std::string();
    // Saved before Detach, because moving the axis changes labelOffset; put back last, because
    // Load and Attach change it too.
    const CDPoint label = labelOffset;
    if (attached) Detach(this);
    // Read after Detach, whose return to the initial axis may shift translation. Load then centres
    // the template anew, so the position is restored before the joints are made again.
    const CDPoint at = translation;
    if (!Load(sizes[static_cast<std::size_t>(i)].path)) return;
    translation = at;
    // Attach moves the template it is called on, so the new size goes to its partners and these
    // stay in place.
    for (const Link& l : links) Attach(l.other, l.own, l.theirs);
    if (const int k = FindAttachmentPoint(pivotName); !pivotName.empty() && k >= 0) pivot = modelPoints[static_cast<std::size_t>(k)].get();
    labelOffset = label;
}

// Steps in the order of the index without wrapping round: with sizes 1, 2 and 3, going on from 2
// gives 3, and from 3 nothing happens. A current size missing from the list also changes nothing.
void CKorviaTemplate::NextSize() {
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i].size == size) {
            if (i + 1 < sizes.size()) ChangeSize(static_cast<int>(i + 1));
            // ChangeSize has changed size by now; going on with the loop would match the new size
            // and step once more.
            return;
        }
}

// Counterpart of NextSize, stopping at the first size.
void CKorviaTemplate::PreviousSize() {
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i].size == size) {
            if (i > 0) ChangeSize(static_cast<int>(i - 1));
            return;
        }
}

// Joins point a of this template to point b of the other by moving this template and its group;
// the other one stays. An unknown name on either side returns false before anything is changed.
bool CKorviaTemplate::Attach(CKorviaTemplate* other, const std::string& a, const std::string& b) {
    if (!other) return false;
    const int ip = FindAttachmentPoint(a), iq = other->FindAttachmentPoint(b);
    if (ip < 0 || iq < 0) return false;
    CTemplateAttachmentPoint* p = modelPoints[static_cast<std::size_t>(ip)].get();
    CTemplateAttachmentPoint* q = other->modelPoints[static_cast<std::size_t>(iq)].get();
    // Both templates now turn about the joint. This may alter translation, but not where the
    // points lie on the image.
    SetRotationAxis(p->position, p);
    other->SetRotationAxis(q->position, q);
    // The gap between the two points on the image: with the target at (120, 80) and the own point
    // at (100, 50), the group moves by (20, 30).
    const CDPoint d = other->TemplateToImage(q->position) - TemplateToImage(p->position);
    std::vector<CTemplate*> group;
    // Collected before the new link exists. Otherwise the other template would belong to the
    // group, move along, and the gap would remain.
    CollectAttachedGroup(group, nullptr);
    for (CTemplate* t : group) static_cast<CKorviaTemplate*>(t)->translation += d;
    attached = other->attached = 1;
    // A joint is entered on both sides; Detach, ChangeSize and SyncRecord find the partner's point
    // by looking for the link back.
    p->links.push_back(other);
    q->links.push_back(this);
    p->attached = q->attached = 1;
    CountAttachedPoints();
    other->CountAttachedPoints();
    return true;
}

// Called with this template itself it dissolves all joints, on the partners too; called with
// another one it removes just the links this side holds.
bool CKorviaTemplate::Detach(CKorviaTemplate* t) {
    if (t == this) {
        for (const auto& p : modelPoints) {
            // The partner gets a template other than itself and so takes the second branch, which
            // does not call back; the recursion ends there.
            for (CTemplate* o : std::vector<CTemplate*>(p->links)) static_cast<CKorviaTemplate*>(o)->Detach(this);
            p->links.clear();
            p->attached = 0;
        }
        attached = 0;
        SetRotationAxis(initialAxis, nullptr);
        CountAttachedPoints();
        return true;
    }
    for (const auto& p : modelPoints) {
        auto at = std::find(p->links.begin(), p->links.end(), t);
        if (at != p->links.end()) p->links.erase(at);
        if (p->links.empty()) p->attached = 0;
    }
    // A pivot whose last link is gone no longer marks a joint.
    if (pivot && pivot->links.empty()) pivot = nullptr;
    // With the last joint gone the template turns about its initial axis again; SetRotationAxis
    // keeps it in place on the image.
    if (CountAttachedPoints() == 0) {
        attached = 0;
        SetRotationAxis(initialAxis, nullptr);
    }
    return true;
}

// A colour of 0xFFFFFFFF selects the line colour from the settings by the locked and selected
// state; another value is used as given. The same value for shadowArgument selects the shadow
// colour from the settings. Mode 19 is the interactive drawing with separate colours for axis and
// points; other modes draw these in the line colour.
void CKorviaTemplate::DrawOnImage(CDC& dc, COLORREF colour, COLORREF shadowArgument, int mode) {
    if (!settings) return;
    const TemplateDisplaySettings& s = *settings;
    UpdatePlacedGeometry();
    COLORREF line = colour;
    int width = std::max(1, penWidth);
    if (colour == 0xFFFFFFFF) {
        const bool selected = hot || groupHighlight;
        line = locked ? Colour(s, selected ? s.kSelectedLockedColour : s.kLockedColour)
                      : Colour(s, selected ? s.kSelectedColour : s.kColour);
        if (hot && mode == 19) width = penWidth = std::max(1, penWidth) * 2;
    }
    const COLORREF shadow = shadowArgument == 0xFFFFFFFF ? Colour(s, s.kShadowColour) : shadowArgument;
    const bool interactive = mode == 19;
    const COLORREF axisColour = interactive ? Colour(s, s.kAxisColour) : line;
    const COLORREF freeColour = interactive ? Colour(s, s.kAttachmentColour) : line;
    const COLORREF joinedColour = interactive ? Colour(s, s.kConnectedColour) : line;
    const bool shadows = s.values[s.kShowShadow] != 0;
    // Half the line width, but at least 1: width 5 gives 2, width 1 gives 1.
    const int offset = std::max(1, (width - width % 2) / 2);
    const int dottedWidth = std::max(1, width - 1);

    // Drawing is confined to the tile, and the last line puts the old clip back; a return added in
    // between would leave it set.
    const RECT oldClip = dc.GetClipBox();
    const RECT tile = GetDestinationRect();
    dc.SetClip(&tile);
    auto screen = [&](CDPoint p) {
        const CDPoint q = ImageToScreen(p);
        return POINT{Pixel(q.x), Pixel(q.y)};
    };
    // the outline: its shadow first
    for (int pass = shadows ? 0 : 1; pass < 2; ++pass) {
        // The shadows of the whole outline are drawn before its lines, so no shadow covers a
        // neighbouring line.
        const int d = pass == 0 ? offset : 0;
        for (const auto& l : placedLines) {
            if (l->omitted) continue;
            // The placed lines are already turned and flipped but lack the shift, which is added
            // here.
            const POINT a = screen(l->p1 + translation), b = screen(l->p2 + translation);
            const CDC::Pen pen{pass == 0 ? shadow : line, width, l->style >= 1 && l->style <= 4};
            dc.Line(a.x + d, a.y + d, b.x + d, b.y + d, pen);
        }
    }
    const RECT source{0, 0, referenceImage ? referenceImage->columns : 0, referenceImage ? referenceImage->rows : 0};
    // Draws a cross either with arms fixed in screen pixels or with arms in image pixels that grow
    // with the zoom.
    auto cross = [&](CDPoint c, double arm, int fixedArm, bool fixed, int shift, const CDC::Pen& pen) {
        if (fixed) {
            const POINT p = screen(c);
            dc.Line(p.x - fixedArm + shift, p.y - fixedArm + shift, p.x + fixedArm + shift, p.y + fixedArm + shift, pen);
            dc.Line(p.x - fixedArm + shift, p.y + fixedArm + shift, p.x + fixedArm + shift, p.y - fixedArm + shift, pen);
        } else {
            const POINT a = screen(c + CDPoint(-arm, -arm)), b = screen(c + CDPoint(arm, arm));
            const POINT e = screen(c + CDPoint(-arm, arm)), f = screen(c + CDPoint(arm, -arm));
            dc.Line(a.x + shift, a.y + shift, b.x + shift, b.y + shift, pen);
            dc.Line(e.x + shift, e.y + shift, f.x + shift, f.y + shift, pen);
        }
    };
    if (s.values[s.kShowAttachmentPoints]) {
        const double m = 0.0015 * source.Width();
        for (int pass = shadows ? 0 : 1; pass < 2; ++pass) {
            for (const auto& p : placedPoints) {
                const CDPoint c = p->position + translation;
                // The width of the cross on the screen. On an image 2000 wide m is 3, so zoom 1
                // gives about 6 and the cross scales; zoom 2 gives about 12, and from 10 on it
                // keeps fixed arms of 5 pixels.
                const int d = static_cast<int>(std::fabs(screen(c + CDPoint(m, m)).x - screen(c - CDPoint(m, m)).x));
                const COLORREF pc = pass == 0 ? shadow : (p->attached ? joinedColour : freeColour);
                const int shift = pass == 0 ? 1 : 0;
                cross(c, m, 5, d >= 10, shift, CDC::Pen{pc, 2, false});
                const FontSpec old = dc.SelectFont(FontSpec{d < 10 ? d * 10 : 100, "Arial", true});
                RECT box;
                if (d < 10) {
                    const POINT at = screen(c + CDPoint(2 * m, -1.6 * m));
                    box = {at.x, at.y, at.x + 20 * d, at.y + 2 * d};
                } else {
                    const POINT at = screen(c);
                    box = {at.x + 10, at.y - 8, at.x + 210, at.y + 12};
                }
                box.left += shift, box.right += shift, box.top += shift, box.bottom += shift;
                const COLORREF oldText = dc.SetTextColor(pc);
                if (d > 0) dc.DrawText(p->name, box, DT_LEFT | DT_NOPREFIX);
                dc.SetTextColor(oldText);
                dc.SelectFont(old);
            }
        }
    }
    if (s.values[s.kShowAxis] && hot) {
        const CDPoint a = axis + translation;
        const double m2 = 0.002 * source.Width();
        const int e = static_cast<int>(std::fabs(screen(a + CDPoint(m2, m2)).x - screen(a - CDPoint(m2, m2)).x));
        if (shadows) cross(a, m2, 7, e >= 15, 1, CDC::Pen{shadow, 2, false});
        cross(a, m2, 7, e >= 15, 0, CDC::Pen{axisColour, 3, false});
    }
    if (labelShown) {
        // The tile's nominal width in the window. The label font follows the ratio to the tile
        // drawn now: 1200 pixels in 3 columns give 400, and a tile 800 wide gets 85 * 800 / 400 =
        // 170.
        const int tileWidth = viewTileColumns > 0 && viewClientWidth > 0 ? viewClientWidth / viewTileColumns : tile.Width();
        labelFontSize = std::max(8, tileWidth > 0 ? 85 * tile.Width() / tileWidth : 85);
        std::vector<std::string> lines{manufacturer, location + " (" + view + ")", name, "Size: " + size};
        if (attached) {
            std::string names;
            for (const auto& p : modelPoints)
                if (!p->links.empty()) names += (names.empty() ? "" : ", ") + p->name;
            lines.back() += ", Attached: " + names;
        }
        const FontSpec old = dc.SelectFont(FontSpec{labelFontSize, {}, true});
        int widest = 0, total = 0;
        std::vector<int> heights;
        for (const std::string& t : lines) {
            RECT r{0, 0, 0, 0};
            // An empty line is measured as a blank so that it keeps its height in the box.
            dc.DrawText(t.empty() ? " " : t, r, DT_CALCRECT | DT_NOPREFIX);
            widest = std::max(widest, r.Width());
            heights.push_back(r.Height());
            total += r.Height();
        }
        labelWidth = widest + 8;
        labelHeight = total + 4;
        const POINT centre = screen(labelOffset + translation);
        const POINT from = [&] {
            // The connecting line starts at the initial axis, so it does not jump to a joint when
            // that becomes the turning axis.
            const CDPoint q = TemplateToScreen(initialAxis);
            return POINT{Pixel(q.x), Pixel(q.y)};
        }();
        if (shadows) dc.Line(from.x + 1, from.y + 1, centre.x + 1, centre.y + 1, CDC::Pen{shadow, dottedWidth, true});
        dc.Line(from.x, from.y, centre.x, centre.y, CDC::Pen{axisColour, dottedWidth, true});
        // The far edges are the near ones plus the full size, so halving an odd width loses
        // nothing: 101 gives 50 to the left and 51 to the right.
        const RECT box{centre.x - labelWidth / 2, centre.y - labelHeight / 2, centre.x - labelWidth / 2 + labelWidth,
                       centre.y - labelHeight / 2 + labelHeight};
        const COLORREF fill = interactive ? RGBColour(255, 255, 225) : colour;
        const COLORREF ink = interactive ? RGBColour(0, 0, 0) : shadowArgument;
        dc.FillSolidRect(box, fill);
        dc.FrameRect(box, ink);
        const COLORREF oldText = dc.SetTextColor(ink);
        int y = box.top + 2;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            RECT r{box.left, y, box.right, y + heights[i]};
            dc.DrawText(lines[i], r, DT_CENTER | DT_NOPREFIX);
            y += heights[i];
        }
        dc.SetTextColor(oldText);
        dc.SelectFont(old);
    }
    dc.SetClip(&oldClip);
}

void CKorviaTemplate::SyncRecord(TemplatePlacement& r) const {
    r.index = databaseIndex;
    r.sopInstanceUID = sopInstanceUID, r.seriesInstanceUID = seriesInstanceUID, r.studyInstanceUID = studyInstanceUID;
    r.filePath = filePath;
    r.offsetX = translation.x, r.offsetY = translation.y;
    r.angle = angle;
    r.rotateAxisX = axis.x, r.rotateAxisY = axis.y;
    r.flippedHorz = flipHorizontal != 0, r.flippedVert = flipVertical != 0;
    r.locked = locked != 0, r.labelled = labelShown != 0;
    r.labelX = labelOffset.x, r.labelY = labelOffset.y;
    // Load stores the row spacing in pixelSpacingX and the column spacing in pixelSpacingY, so
    // this pairing is intended.
    r.pixelSpacingColumn = pixelSpacingY, r.pixelSpacingRow = pixelSpacingX;
    r.checkSum = imageChecksum;
    r.selected = hot || groupHighlight;
    // The list is rebuilt from the links, so repeated calls add no duplicates.
    r.attachments.clear();
    for (const auto& p : modelPoints)
        for (const CTemplate* o : p->links) {
            const auto* other = static_cast<const CKorviaTemplate*>(o);
            // A joint can be recorded only by the partner's record, so a partner without one is
            // skipped; partners need their records before this runs.
            if (!other->record) continue;
            std::string back;
            for (const auto& q : other->modelPoints)
                if (std::find(q->links.begin(), q->links.end(), this) != q->links.end()) back = q->name;
            r.attachments.push_back({p->name, other->record, back});
        }
}

std::unique_ptr<TemplatePlacement> PlacedTemplate::Clone() const {
    auto copy = std::make_unique<PlacedTemplate>(std::make_unique<CKorviaTemplate>(*model));
    // Assigns the base part alone, so the copy takes over the record's fields and keeps the model
    // of its own made above.
    static_cast<TemplatePlacement&>(*copy) = *this;
    return copy;
}

// Gives null for a record that is not a PlacedTemplate. The model stays owned by the record, so
// the pointer is good only as long as that lives.
CKorviaTemplate* ModelOf(TemplatePlacement& record) {
    auto* placed = dynamic_cast<PlacedTemplate*>(&record);
    return placed ? placed->model.get() : nullptr;
}

}  // namespace korvia::viewer::templates
