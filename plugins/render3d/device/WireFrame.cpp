/*
 * Keeps a crop box within a volume box, lets the mouse push one of its faces, and turns both boxes
 * into coloured line pairs. Faces are first projected to window pixels. A hover then selects the
 * visible face under the cursor, finds the edge near it and notes the neighbour across that edge,
 * which a later drag moves along its normal. The surfaces edit the wireframe's own crop box
 * through pointers, so after a drag the lines are rebuilt for the last eye.
 */
#include "WireFrame.h"

#include <cmath>

namespace korvia::render3d {

namespace {

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Which side of the screen line a-b the point p lies on (0 on it).
float Side(const Vec3& p, const Vec3& a, const Vec3& b) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// On screen; a face seen edge-on projects to triangles without area, which contain nothing (taken
// as they are, every point would be on "the same side" of their lines and pick the face).
bool PointInTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    const float area = Side(c, a, b);
    if (area == 0) return false;
    const float s0 = Side(p, a, b), s1 = Side(p, b, c), s2 = Side(p, c, a);
    // The winding on screen flips with the view, so the sign of the area decides which sign is
    // inside; points on an edge give 0 and count as inside.
    return area > 0 ? s0 >= 0 && s1 >= 0 && s2 >= 0 : s0 <= 0 && s1 <= 0 && s2 <= 0;
}

struct Plane {
    float a = 0, b = 0, c = 0, d = 0;
};

Plane MakePlane(Vec3 normal, const Vec3& point) {
    Normalize3(normal);
    return {normal.x, normal.y, normal.z, -Dot(normal, point)};
}

// Divides by the largest coefficient, so axis-parallel planes compare by their offsets.
void ScalePlane(Plane& p) {
    // s keeps its sign, so planes facing opposite ways agree: x = 0.2 with normal (-1, 0, 0) has d
    // = 0.2 and becomes a = 1, d = -0.2, the same as with normal (1, 0, 0).
    float s = p.a;
    if (std::abs(p.b) > std::abs(s)) s = p.b;
    if (std::abs(p.c) > std::abs(s)) s = p.c;
    if (s == 0) return;
    p.a /= s, p.b /= s, p.c /= s, p.d /= s;
}

// Compares offsets, which means something only for parallel planes. Both ends are exclusive, and a
// and b may come in either order.
bool PlaneBetween(Plane c, Plane a, Plane b) {
    ScalePlane(a), ScalePlane(b), ScalePlane(c);
    return (a.d < c.d && c.d < b.d) || (b.d < c.d && c.d < a.d);
}

Vec3 ProjectPoint(const SurfaceView& v, const Vec3& p) {
    const float in[3] = {p.x, p.y, p.z};
    float out[3];
    Project(in, v.viewport, v.projection, v.view, v.world, out);
    return {out[0], out[1], out[2]};
}

// The corner farthest from the eye; ties keep the lower corner number.
int FarthestCorner(const CKorvia3DBox& box, const Vec3& eye) {
    int far = 0;
    float best = -2.0f;
    for (int i = 0; i < 8; ++i) {
        Vec3 d = Sub(box.corners[i], eye);
        float s = Dot(d, d), distance = s == 0 ? 0.0f : std::sqrt(s);
        if (distance > best) best = distance, far = i;
    }
    return far;
}

int EdgeCorner(int face, int k, int end) { return kBoxFaces[face][(k + end) % 4]; }

}  // namespace

double SegmentDistanceSquared(int ax, int ay, int bx, int by, int px, int py) {
    if (ax == bx && ay == by) return -1;
    const long long ex = bx - ax, ey = by - ay;
    if ((px - ax) * ex + (py - ay) * ey < 0 || (bx - px) * ex + (by - py) * ey < 0) return -1;
    const double c = static_cast<double>((py - ay) * ex - (by - ay) * (px - ax));
    // c is a cross product: a = (0, 0), b = (10, 0), p = (5, 3) gives 30 * 30 / 100 = 9.
    return c * (c / static_cast<double>(ex * ex + ey * ey));
}

// Keeps the addresses, so both boxes must outlive the surface.
bool CKorvia3DSurface::Init(CKorvia3DBox* crop, CKorvia3DBox* volume, int i) {
    crop_ = crop, volume_ = volume, index = i;
    return crop && volume;
}

void CKorvia3DSurface::Project(const SurfaceView& view) {
    if (!crop_) return;
    for (int k = 0; k < 4; ++k) projected[k] = ProjectPoint(view, crop_->corners[kBoxFaces[index][k]]);
}

bool CKorvia3DSurface::HitTest(int x, int y) {
    // Cleared before the visibility check, so a face that has turned away keeps no old hit.
    hit = false;
    if (!visible) return false;
    const Vec3 p{static_cast<float>(x), static_cast<float>(y), 0};
    const Vec3* c = projected;
    hit = PointInTriangle(p, c[0], c[1], c[2]) || PointInTriangle(p, c[0], c[2], c[3]);
    return hit;
}

int CKorvia3DSurface::HitEdge(int x, int y, int tolerance) const {
    for (int k = 0; k < 4; ++k) {
        const Vec3& a = projected[k];
        const Vec3& b = projected[(k + 1) % 4];
        double d = SegmentDistanceSquared(static_cast<int>(a.x), static_cast<int>(a.y), static_cast<int>(b.x),
                                          static_cast<int>(b.y), x, y);
        // The tolerance is a squared distance: 25 accepts anything nearer than 5 pixels. The first
        // edge in range wins, even if a later one is nearer.
        if (d >= 0 && d < tolerance) return k;
    }
    return -1;
}

bool CKorvia3DSurface::Drag(const SurfaceView& view, const CropMouseRecord& r) {
    const Viewport& vp = view.viewport;
    if (vp.width == 0 || vp.height == 0 || !crop_ || !volume_) return false;
    const Vec3 n = crop_->normals[index];
    // The screen direction of the face's normal, taken at the face's centre.
    const Vec3& c0 = crop_->corners[kBoxFaces[index][0]];
    const Vec3& c2 = crop_->corners[kBoxFaces[index][2]];
    const Vec3 centre{(c0.x + c2.x) * 0.5f, (c0.y + c2.y) * 0.5f, (c0.z + c2.z) * 0.5f};
    // Projects the centre and a point one normal further out; the difference is the way the face
    // travels on screen when pushed outwards.
    Vec3 s = Sub(ProjectPoint(view, {centre.x + n.x, centre.y + n.y, centre.z + n.z}), ProjectPoint(view, centre));
    s.z = 0;
    Normalize3(s);
    Vec3 d{static_cast<float>(r.currentX - r.previousX) / static_cast<float>(vp.width),
           static_cast<float>(r.currentY - r.previousY) / static_cast<float>(vp.height), 0};
    Vec3 unit = d;
    Normalize3(unit);
    const float dot = s.x * unit.x + s.y * unit.y;
    if (dot == 0) return false;
    // Half the mouse path, as a fraction of the window, times the cosine between it and the normal
    // on screen. Moving 20 of 64 pixels straight inwards gives 0.5 * 0.3125 * -1 = -0.156, a step
    // against the normal.
    const float step = 0.5f * std::sqrt(d.x * d.x + d.y * d.y) * dot;
    const int opposite = index % 2 == 0 ? index + 1 : index - 1;
    const Vec3 moved{c0.x + step * n.x, c0.y + step * n.y, c0.z + step * n.z};
    const Plane limit = MakePlane(volume_->normals[index], volume_->corners[kBoxFaces[index][0]]);
    const Plane other = MakePlane(crop_->normals[opposite], crop_->corners[kBoxFaces[opposite][0]]);
    // The face must stay strictly between the volume's own face and the crop box's opposite one. A
    // step too far is refused whole, not cut short at the limit.
    if (!PlaneBetween(MakePlane(n, moved), limit, other)) return false;
    for (int k = 0; k < 4; ++k) {
        Vec3& c = crop_->corners[kBoxFaces[index][k]];
        c = {c.x + step * n.x, c.y + step * n.y, c.z + step * n.z};
    }
    return true;
}

bool CKorvia3DSurfaceManager::Init(const SurfaceView* view, CKorvia3DBox* volume, CKorvia3DBox* crop) {
    if (!view || !volume || !crop) return false;
    for (int i = 0; i < 6; ++i) {
        faces[i].Init(crop, volume, i);
        faces[i].Project(*view);
    }
    view_ = view, volume_ = volume, crop_ = crop;
    moved = false;
    return true;
}

// A box corner lies on three faces, so hiding those with the farthest corner leaves three visible,
// even head-on. Hidden faces keep their old window positions.
bool CKorvia3DSurfaceManager::SetVisibleFaces(const Vec3& eye) {
    if (!crop_) return false;
    const int far = FarthestCorner(*crop_, eye);
    for (auto& f : faces) {
        f.visible = true;
        for (int corner : kBoxFaces[f.index])
            if (corner == far) f.visible = false;
        if (f.visible && view_) f.Project(*view_);
    }
    return true;
}

bool CKorvia3DSurfaceManager::HandleMouse(const CropMouseRecord& r) {
    moved = false;
    if (!view_ || r.button != 1) return false;
    if (!r.dragging) {
        selectedFace = -1;
        bool any = false;
        for (auto& f : faces)
            if (f.HitTest(r.currentX, r.currentY)) any = true, selectedFace = f.index;
        return any;
    }
    bool anyHit = false;
    for (const auto& f : faces) anyHit = anyHit || f.hit;
    // PickEdge leaves the flag only on the face to be moved, so a drag after a hover that found no
    // edge stops here.
    if (!anyHit) return false;
    if (adjacentFace >= 0 && faces[adjacentFace].Drag(*view_, r)) {
        // The moved face can be a hidden one, which SetVisibleFaces does not project.
        faces[adjacentFace].Project(*view_);
        moved = true;
    }
    return moved;
}

int CKorvia3DSurfaceManager::PickEdge(int x, int y, int tolerance) {
    adjacentFace = -1;
    if (selectedFace >= 0 && selectedFace < 6) {
        const int k = faces[selectedFace].HitEdge(x, y, tolerance);
        if (k >= 0) {
            const int a = EdgeCorner(selectedFace, k, 0), b = EdgeCorner(selectedFace, k, 1);
            for (int f = 0; f < 6 && adjacentFace < 0; ++f) {
                if (f == selectedFace) continue;
                for (int e = 0; e < 4; ++e) {
                    const int p = EdgeCorner(f, e, 0), q = EdgeCorner(f, e, 1);
                    // Two faces may list their common edge in opposite directions, so both orders
                    // match.
                    if ((p == a && q == b) || (p == b && q == a)) {
                        adjacentFace = f;
                        break;
                    }
                }
            }
        }
    }
    // Passes the hit flag from the face under the cursor to the one a drag would move; with -1 all
    // flags are cleared.
    for (auto& f : faces) f.hit = f.index == adjacentFace;
    return adjacentFace;
}

bool CKorvia3DWireFrame::Init(const SurfaceView* view, const CKorvia3DBox& box) {
    if (!view) return false;
    volume_ = box, crop_ = box;
    lines_.clear();
    lineCount_ = 0;
    view_ = view;
    surfaces_.Init(view, &volume_, &crop_);
    return true;
}

bool CKorvia3DWireFrame::SetCropBox(const CKorvia3DBox& box) {
    crop_ = box;
    lines_.clear();
    lineCount_ = 0;
    // Update returns early for an unchanged eye, so without the flag the new box would get no
    // lines.
    dirty_ = true;
    Update(lastEye_, lastSecond_);
    return true;
}

bool CKorvia3DWireFrame::HandleMouse(const CropMouseRecord& record) {
    if (!surfaces_.HandleMouse(record)) return false;
    dirty_ = true;
    Update(lastEye_, lastSecond_);
    return true;
}

int CKorvia3DWireFrame::Hover(int x, int y, int tolerance) {
    const int selected = surfaces_.selectedFace, adjacent = surfaces_.adjacentFace;
    CropMouseRecord r;
    r.currentX = x, r.currentY = y;
    // The default record has button 1 and no drag, so this only selects a face. It must precede
    // PickEdge, which searches the selected face's edges.
    HandleMouse(r);
    const int now = surfaces_.PickEdge(x, y, tolerance);
    // Lines rebuilt inside HandleMouse still carry the earlier highlight, so a changed choice
    // needs another Update.
    if (surfaces_.selectedFace != selected || now != adjacent) dirty_ = true;
    return now;
}

// 1 draws the volume outline, 2 the crop box, 3 both.
void CKorvia3DWireFrame::SetMode(int mode) {
    mode_ = mode;
    dirty_ = true;
}

bool CKorvia3DWireFrame::Update(const Vec3& eye, const Vec3& second) {
    if (volume_.invalid) return false;
    if (!dirty_ && eye == lastEye_ && second == lastSecond_) return true;
    dirty_ = false;
    lastEye_ = eye, lastSecond_ = second;
    lines_.clear();
    lineCount_ = 0;
    std::vector<SliceVertex> outline, front, highlight;
    auto add = [](std::vector<SliceVertex>& list, const Vec3& a, const Vec3& b, std::uint32_t colour) {
        list.push_back({a.x, a.y, a.z, colour, 0, 0, 0});
        list.push_back({b.x, b.y, b.z, colour, 0, 0, 0});
    };
    const bool drawVolume = mode_ == 3 || mode_ == 1, drawCrop = mode_ == 3 || mode_ == 2;
    // SetVisibleFaces stands first so that picking stays current even when the crop box is not
    // drawn. Three faces give 12 lines for 9 edges, as an edge between two visible faces comes
    // twice.
    if (surfaces_.SetVisibleFaces(eye) && drawCrop)
        for (const auto& f : surfaces_.faces)
            if (f.visible)
                for (int k = 0; k < 4; ++k)
                    add(front, crop_.corners[EdgeCorner(f.index, k, 0)], crop_.corners[EdgeCorner(f.index, k, 1)],
                        kCropColour);
    const int far = FarthestCorner(volume_, eye);
    const int adjacent = surfaces_.adjacentFace;
    if (drawCrop && adjacent >= 0 && adjacent < 6)
        for (int k = 0; k < 4; ++k) {
            const int a = EdgeCorner(adjacent, k, 0), b = EdgeCorner(adjacent, k, 1);
            // Corner numbers are common to both boxes, so the volume's farthest corner serves here
            // too; a face that holds it keeps two of its four edges.
            if (a != far && b != far) add(highlight, crop_.corners[a], crop_.corners[b], kHighlightColour);
        }
    if (drawVolume)
        for (const auto& e : kBoxEdges)
            if (e[0] != far && e[1] != far) add(outline, volume_.corners[e[0]], volume_.corners[e[1]], kVolumeColour);
    lines_ = std::move(outline);
    lines_.insert(lines_.end(), front.begin(), front.end());
    lines_.insert(lines_.end(), highlight.begin(), highlight.end());
    lineCount_ = static_cast<int>(lines_.size() / 2);
    return true;
}

CKorvia3DBox CKorvia3DWireFrame::GetCropBounds() const {
    // Drag rewrites only the corners, so the bounds are gathered from them and not from the box's
    // stored extents. The start values suit coordinates within 1000 of the origin.
    float lo[3] = {1000, 1000, 1000}, hi[3] = {-1000, -1000, -1000};
    for (const Vec3& c : crop_.corners) {
        const float p[3] = {c.x, c.y, c.z};
        for (int a = 0; a < 3; ++a) {
            if (p[a] <= lo[a]) lo[a] = p[a];
            if (p[a] >= hi[a]) hi[a] = p[a];
        }
    }
    return CKorvia3DBox(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}

CKorvia3DBox CKorvia3DWireFrame::GetVolumeBox() const {
    return CKorvia3DBox(volume_.xmin, volume_.ymin, volume_.zmin, volume_.xmax, volume_.ymax, volume_.zmax);
}

}  // namespace korvia::render3d
