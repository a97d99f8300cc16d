/*
 * Cuts a volume into bricks of texels and turns a view of it into textured slice polygons for a
 * drawing pass to blend. Load copies the texels and records the value range of small cells;
 * SetClipBox and SetShownValues then narrow what is worth drawing in each brick and mark the
 * geometry dirty. Update does the rebuilding in a fixed order: sort the bricks, cut their boxes,
 * intersect the stacked planes with them, and write vertex and index lists with one range per
 * plane. Polygons pass between the last two steps in model_ and texture_, where plane p of brick b
 * sits at p * brick count + b.
 */
#include "TextureManager.h"

#include <algorithm>
#include <cmath>

#include "RendererLog.h"

namespace korvia::render3d {

namespace {

constexpr const char* kModule = "KorviaVolumeTextureManager";

// For each edge, the six edges that share a face with it, in walking order.
constexpr int kEdgeNeighbours[12][6] = {{1, 2, 3, 4, 5, 6},   {0, 2, 3, 6, 9, 10}, {0, 1, 3, 4, 7, 8},
                                        {0, 1, 2, 8, 10, 11}, {0, 5, 6, 2, 7, 8},  {0, 4, 6, 7, 9, 11},
                                        {0, 4, 5, 1, 9, 10},  {2, 4, 8, 5, 9, 11}, {2, 4, 7, 3, 10, 11},
                                        {1, 6, 10, 5, 7, 11}, {1, 6, 9, 3, 8, 11}, {3, 8, 10, 5, 7, 9}};
// The edge that runs across each face pair, and the volume axis it measures.
constexpr int kAcrossEdge[6] = {4, 4, 1, 1, 0, 0};
// Indexed by face like the table above: faces 0 and 1 are measured along edge 4, so
// GetProjectedExtent compares the pixels of that edge with size_[2].
constexpr int kAcrossAxis[6] = {2, 2, 1, 1, 0, 0};
// Indexed by a vertex's place in its polygon; six entries cover the largest polygon
// IntersectBoxPlane makes.
constexpr std::uint32_t kCornerColours[6] = {0xFF00FFFF, 0xFFFFFF00, 0xFFFF0000, 0xFF0000FF, 0xFFFF00FF, 0xFFFF00FF};

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Scale(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Length(const Vec3& a) {
    float sq = Dot(a, a);
    return sq == 0 ? 0.0f : std::sqrt(sq);
}
Vec3 Unit(Vec3 v) {
    Normalize3(v);
    return v;
}

SlicePlane MakePlane(const Vec3& normal, const Vec3& point) {
    SlicePlane p;
    p.normal = Unit(normal);
    // Puts the plane where normal . p + d = 0, the form IntersectSegment solves: normal (0, 0, 1)
    // through (0, 0, 3) gives d = -3.
    p.d = -Dot(p.normal, point);
    return p;
}

// Maps p from the range starting at m0 with length mSize to the one starting at t0 with length
// tSize: Lerp(0, 1, 5, 4, 2) is 0.5. It does not clamp, and mSize must not be zero.
float Lerp(float t0, float tSize, float p, float m0, float mSize) { return t0 + (p - m0) * tSize / mSize; }

}  // namespace

bool IntersectSegment(const Vec3& p0, const Vec3& p1, const SlicePlane& plane, Vec3& point) {
    float s0 = Dot(plane.normal, p0), s1 = Dot(plane.normal, p1);
    // An edge parallel to the plane gives no point, even when it lies in it; its ends are then
    // found on the edges that meet it there.
    if (s0 == s1) return false;
    // t is not held to 0..1, so this is the crossing with the endless line. The point is written
    // even when the result is false.
    float t = -(plane.d + s0) / (s1 - s0);
    point = Add(p0, Scale(Sub(p1, p0), t));
    if (point == p0 || point == p1) return true;
    // Between the ends, the ways from p0 to the point and from the point to p1 run alike. For ends
    // at z = 0 and 2 and a plane at z = 3, t is 1.5 and the two ways are opposite, so the segment
    // is missed.
    return Unit(Sub(point, p0)) == Unit(Sub(p1, point));
}

bool IntersectBoxPlane(const CKorvia3DBox& box, const SlicePlane& plane, SlicePolygon& polygon) {
    polygon.count = 0;
    if (box.invalid) return false;
    bool visited[12] = {};
    // A plane through a corner meets several edges at the same point, which must enter the polygon
    // once.
    auto known = [&polygon](const Vec3& p) {
        for (int i = 0; i < polygon.count; ++i)
            if (polygon.points[i] == p) return true;
        return false;
    };
    int current = -1;
    Vec3 point;
    // Any crossed edge will do as a start; edges tried before it are marked visited, so the walk
    // does not return to them.
    for (int e = 0; e < 12 && current < 0; ++e) {
        visited[e] = true;
        if (IntersectSegment(box.edges[e][0], box.edges[e][1], plane, point) && !known(point)) current = e;
    }
    if (current < 0) return false;
    polygon.points[polygon.count++] = point;
    for (;;) {
        int next = -1;
        // Moving on to an edge that shares a face with the current one yields the points in order
        // around the outline, which the triangle fan in FillBuffers relies on. An edge without a
        // new point is marked visited, but the walk stays where it is and tries the next
        // neighbour.
        for (int n : kEdgeNeighbours[current])
            if (!visited[n]) {
                next = n;
                break;
            }
        if (next < 0) break;
        visited[next] = true;
        if (IntersectSegment(box.edges[next][0], box.edges[next][1], plane, point) && !known(point)) {
            // A plane cuts a box in at most six corners, so the walk ends there whatever rounding
            // adds.
            if (polygon.count == 6) break;
            polygon.points[polygon.count++] = point;
            current = next;
        }
    }
    // One or two points mean the plane just touches a corner or an edge, which has no area to
    // draw.
    if (polygon.count < 3) {
        polygon.count = 0;
        return false;
    }
    return true;
}

void FindNearFar(const CKorvia3DBox& box, const Vec3& origin, const Vec3& direction, Vec3& nearPoint, Vec3& farPoint) {
    float largest = -66536.0f, smallest = 66535.0f;
    float dd = Dot(direction, direction);
    // Without a direction there is no line to measure along, and both results stay as the caller
    // set them.
    if (dd == 0) return;
    for (const Vec3& corner : box.corners) {
        // the point of the line where the plane through the corner crosses it
        float t = Dot(direction, Sub(corner, origin)) / dd;
        Vec3 q = Add(origin, Scale(direction, t));
        // The distance has no sign, so near and far are right along the line only if the origin
        // lies outside the box's span on it, as FaceOrigin arranges for the planes.
        float d = Length(Sub(q, origin));
        if (d > largest) largest = d, farPoint = q;
        if (d < smallest) smallest = d, nearPoint = q;
    }
}

bool MapToTexture(const CKorvia3DBox& t, SlicePolygon& texture, const CKorvia3DBox& m, const SlicePolygon& model) {
    texture.count = model.count;
    // Lerp divides by these sizes, so a box flat on one axis cannot be mapped; the count is
    // already set then, but the points are not.
    if (m.sizeX == 0 || m.sizeZ == 0 || m.sizeY == 0) return false;
    for (int i = 0; i < model.count; ++i) {
        const Vec3& p = model.points[i];
        // Clamping keeps rounding from sampling outside the brick's part of the texture. With
        // model x from 0 to 2 and texture x from 0 to 0.5, a point at 1 maps to 0.25.
        texture.points[i] = {std::clamp(Lerp(t.xmin, t.sizeX, p.x, m.xmin, m.sizeX), t.xmin, t.xmax),
                             std::clamp(Lerp(t.ymin, t.sizeY, p.y, m.ymin, m.sizeY), t.ymin, t.ymax),
                             std::clamp(Lerp(t.zmin, t.sizeZ, p.z, m.zmin, m.sizeZ), t.zmin, t.zmax)};
    }
    return true;
}

int ChooseSliceFace(const CKorvia3DBox& box, const Vec3& direction) {
    int face = -1;
    // Starts below any product of unit vectors, so some face wins for an ordinary direction. Equal
    // products keep the lower face; a direction of NaN wins none and returns -1, which the callers
    // handle.
    float best = -10.0f;
    for (int f = 0; f < 6; ++f) {
        float v = Dot(direction, box.normals[f]);
        if (v > best) best = v, face = f;
    }
    return face;
}

// Until Clip or SetShownValues narrows it, a brick counts as unclipped and occupied throughout.
CVolumeBrick::CVolumeBrick(const CKorvia3DBox& model, const CKorvia3DBox& texture)
    : clippedModel(model), clippedTexture(texture), modelBox(model), textureBox(texture), occupiedModel(model) {}

bool CVolumeBrick::Clip(const CKorvia3DBox& clip) {
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, tlo[3] = {0, 0, 0}, thi[3] = {0, 0, 0};
    // Works from the brick's full boxes rather than the last clipped ones, so a wider clip box
    // brings back what a narrower one removed.
    const CKorvia3DBox& b = modelBox;
    const CKorvia3DBox& t = textureBox;
    // The comparisons are strict: a clip box that merely touches the brick leaves the ends at
    // zero, like one that misses it.
    if (clip.xmin < b.xmax && b.xmin < clip.xmax && clip.ymin < b.ymax && b.ymin < clip.ymax && clip.zmin < b.zmax &&
        b.zmin < clip.zmax) {
        const float bmin[3] = {b.xmin, b.ymin, b.zmin}, bmax[3] = {b.xmax, b.ymax, b.zmax};
        const float cmin[3] = {clip.xmin, clip.ymin, clip.zmin}, cmax[3] = {clip.xmax, clip.ymax, clip.zmax};
        const float t0[3] = {t.xmin, t.ymin, t.zmin}, ts[3] = {t.sizeX, t.sizeY, t.sizeZ};
        const float bs[3] = {b.sizeX, b.sizeY, b.sizeZ};
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::clamp(cmin[a], bmin[a], bmax[a]);
            hi[a] = std::clamp(cmax[a], bmin[a], bmax[a]);
        }
        if (!(lo[0] == hi[0] && lo[1] == hi[1] && lo[2] == hi[2]))
            for (int a = 0; a < 3; ++a) {
                // The same fraction is cut from the texture: a brick from 0 to 4 with texture 0 to
                // 1, clipped to 1..3, keeps 0.25..0.75.
                tlo[a] = Lerp(t0[a], ts[a], lo[a], bmin[a], bs[a]);
                thi[a] = Lerp(t0[a], ts[a], hi[a], bmin[a], bs[a]);
            }
    }
    clippedModel = CKorvia3DBox(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    clippedTexture = CKorvia3DBox(tlo[0], tlo[1], tlo[2], thi[0], thi[1], thi[2]);
    return true;
}

void CVolumeBrick::ComputeCells() {
    constexpr int c = kOccupancyCell;
    const int ex = edge[0], ey = edge[1], ez = edge[2];
    // Rounds up, so a partial cell at the end still counts: with cells of 8, an edge of 65 gives
    // 9.
    for (int a = 0; a < 3; ++a) cells[a] = (edge[a] + c - 1) / c;
    cellLow.clear(), cellHigh.clear();
    // With too few texels the brick has no cells, and SetShownValues then treats it as shown
    // throughout.
    if (ex <= 0 || ey <= 0 || ez <= 0 || texels.size() < static_cast<std::size_t>(ex) * ey * ez) {
        cells[0] = cells[1] = cells[2] = 0;
        return;
    }
    // Cell k covers texel coordinates [k c, (k + 1) c]; its samples blend texels k c - 1 to
    // (k + 1) c. The box minimum and maximum are taken one axis at a time.
    auto span = [c](int k, int n, int& from, int& to) {
        // The extra texel on either side is there because filtering reaches into it. With cells of
        // 8 and 64 texels, cell 1 spans texels 7 to 16, cell 0 spans 0 to 8 and cell 7 spans 55 to
        // 63.
        from = std::max(k * c - 1, 0), to = std::min((k + 1) * c, n - 1);
    };
    const auto at = [](int i, int j, int k, int nx, int ny) {
        return (static_cast<std::size_t>(k) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(j)) *
                   static_cast<std::size_t>(nx) +
               static_cast<std::size_t>(i);
    };
    const int cx = cells[0], cy = cells[1], cz = cells[2];
    // The x pass shrinks the table to cx by ey by ez, the y pass to cx by cy by ez and the z pass
    // to the cells themselves, so later passes have ever less to read than a scan of each cell's
    // full box would.
    std::vector<std::uint16_t> lowX(static_cast<std::size_t>(cx) * ey * ez), highX(lowX.size());
    for (int k = 0; k < ez; ++k)
        for (int j = 0; j < ey; ++j) {
            const std::uint16_t* row = texels.data() + at(0, j, k, ex, ey);
            for (int q = 0; q < cx; ++q) {
                int from, to;
                span(q, ex, from, to);
                std::uint16_t lo = row[from], hi = row[from];
                for (int i = from + 1; i <= to; ++i) lo = std::min(lo, row[i]), hi = std::max(hi, row[i]);
                lowX[at(q, j, k, cx, ey)] = lo, highX[at(q, j, k, cx, ey)] = hi;
            }
        }
    std::vector<std::uint16_t> lowY(static_cast<std::size_t>(cx) * cy * ez), highY(lowY.size());
    for (int k = 0; k < ez; ++k)
        for (int q = 0; q < cy; ++q) {
            int from, to;
            span(q, ey, from, to);
            for (int i = 0; i < cx; ++i) {
                // The starting values are the neutral ones for minimum and maximum, so the first
                // texel replaces both.
                std::uint16_t lo = 65535, hi = 0;
                for (int j = from; j <= to; ++j)
                    lo = std::min(lo, lowX[at(i, j, k, cx, ey)]), hi = std::max(hi, highX[at(i, j, k, cx, ey)]);
                lowY[at(i, q, k, cx, cy)] = lo, highY[at(i, q, k, cx, cy)] = hi;
            }
        }
    cellLow.assign(static_cast<std::size_t>(cx) * cy * cz, 65535);
    cellHigh.assign(cellLow.size(), 0);
    // The range of the whole brick, which lets SetShownValues drop a brick without visiting its
    // cells.
    low = 65535, high = 0;
    for (int q = 0; q < cz; ++q) {
        int from, to;
        span(q, ez, from, to);
        for (int j = 0; j < cy; ++j)
            for (int i = 0; i < cx; ++i) {
                std::uint16_t lo = 65535, hi = 0;
                for (int k = from; k <= to; ++k)
                    lo = std::min(lo, lowY[at(i, j, k, cx, cy)]), hi = std::max(hi, highY[at(i, j, k, cx, cy)]);
                cellLow[at(i, j, q, cx, cy)] = lo, cellHigh[at(i, j, q, cx, cy)] = hi;
                low = std::min(low, lo), high = std::max(high, hi);
            }
    }
}

constexpr int kCoverWaste = 2;  // cells

// Row by row, each run of shown cells is one rectangle, grown over the rows below while they
// hold the same run.
void CVolumeBrick::ComputeCover(const std::vector<bool>& shownCells) {
    // The index runs x fastest, then y, then z, and must match the order in which ComputeCells and
    // SetShownValues lay out their cells.
    const auto at = [this](const int (&i)[3]) {
        return (static_cast<std::size_t>(i[2]) * static_cast<std::size_t>(cells[1]) + static_cast<std::size_t>(i[1])) *
                   static_cast<std::size_t>(cells[0]) +
               static_cast<std::size_t>(i[0]);
    };
    for (int a = 0; a < 3; ++a) {
        // The other two axes follow in cyclic order, so axis 1 gives u = 2 and v = 0. CoverPolygon
        // reads the rectangles with the same rule, and the two must stay in step.
        const int ua = (a + 1) % 3, va = (a + 2) % 3;
        cover[static_cast<std::size_t>(a)].assign(static_cast<std::size_t>(cells[a]), {});
        for (int k = 0; k < cells[a]; ++k) {
            std::vector<CellRect>& rects = cover[static_cast<std::size_t>(a)][static_cast<std::size_t>(k)];
            // Rectangles before this index are finished. After each row the ones that did not
            // reach it are moved to the front of the rest and passed over, so the search for one
            // to grow stays short.
            std::size_t open = 0;  // rectangles from here on end at the row before
            for (int v = 0; v < cells[va]; ++v) {
                // Rectangles added during this row lie from here on and are left out of the
                // search, since they cannot grow until the next row.
                const std::size_t before = rects.size();
                for (int u = 0; u < cells[ua];) {
                    int i[3];
                    i[a] = k, i[va] = v, i[ua] = u;
                    if (!shownCells[at(i)]) {
                        ++u;
                        continue;
                    }
                    const int u0 = u;
                    for (; u < cells[ua]; ++u) {
                        i[ua] = u;
                        if (!shownCells[at(i)]) break;
                    }
                    // a rectangle costs its setup as well as its samples: one that ended at the
                    // row before grows over this run when that adds few empty cells
                    auto grows = [&](const CellRect& r) {
                        // A rectangle that already grew into this row ends at v + 1 and is turned
                        // away, so it takes at most one run per row. The run must also overlap it
                        // in u.
                        if (r.v1 != v || r.u0 >= u || u0 >= r.u1) return false;
                        const int wide = std::max(r.u1, u) - std::min(r.u0, u0);
                        // Counts just the empty cells this step adds. A rectangle over u 0..4 and
                        // one row that meets the run 1..4 costs 4 * 2 - 4 - 3 = 1 and grows;
                        // meeting the run 3..4 costs 4 * 2 - 4 - 1 = 3, so a new rectangle starts.
                        const int waste = wide * (v + 1 - r.v0) - (r.u1 - r.u0) * (r.v1 - r.v0) - (u - u0);
                        return waste <= kCoverWaste;
                    };
                    auto same = std::find_if(rects.begin() + static_cast<std::ptrdiff_t>(open),
                                             rects.begin() + static_cast<std::ptrdiff_t>(before), grows);
                    if (same != rects.begin() + static_cast<std::ptrdiff_t>(before))
                        same->u0 = std::min(same->u0, u0), same->u1 = std::max(same->u1, u), same->v1 = v + 1;
                    else
                        rects.push_back({u0, u, v, v + 1});
                }
                // what did not grow into this row is closed
                std::stable_partition(rects.begin() + static_cast<std::ptrdiff_t>(open), rects.end(),
                                      [v](const CellRect& r) { return r.v1 <= v; });
                while (open < rects.size() && rects[open].v1 <= v) ++open;
            }
        }
    }
}

ShownValues CountShownValues(const std::uint8_t* const planes[4], bool alphaOnly) {
    // A running count: entry v + 1 holds how many of the values 0 to v draw. A range lo..hi then
    // contains a drawn value exactly when entries hi + 1 and lo differ, which takes two lookups
    // whatever its width. If just 100 and 101 draw, 90..100 compares 1 with 0 and is shown.
    ShownValues shown(65537, 0);
    for (int v = 0; v < 65536; ++v) {
        // Without alphaOnly, a value with zero in the fourth plane still draws if one of the first
        // three holds something.
        bool draws = planes[3][v] != 0 || (!alphaOnly && (planes[0][v] != 0 || planes[1][v] != 0 || planes[2][v] != 0));
        shown[static_cast<std::size_t>(v) + 1] = shown[static_cast<std::size_t>(v)] + (draws ? 1u : 0u);
    }
    return shown;
}

void CVolumeBrick::ResetCounts() {
    // Zero totals make FillBuffers pass the brick over, and zero ranges give each plane nothing to
    // draw.
    totalVertices = totalTriangles = 0;
    firstVertex.fill(0);
    vertexCount.fill(0);
    firstIndex.fill(0);
    indexCount.fill(0);
}

bool CKorviaVolumeTextureManager::Load(CKorviaVolumeData* volume, const CKorvia3DBox& modelBox,
                                       ProgressSink* progress) {
    // Cleared first, so that a null volume leaves SetClipBox and Update refusing to work.
    loaded_ = false;
    if (!volume) return false;
    volume_ = volume;
    prism_ = modelBox;
    volumeBox_ = modelBox;
    origin_ = {};
    dirty_ = true;
    loaded_ = true;
    // Needed before CreateBricks, which divides by these sizes.
    size_[0] = volume->SizeX(), size_[1] = volume->SizeY(), size_[2] = volume->SizeZ();
    CreateBricks(progress);
    // One slot for each plane and brick at the highest plane count. GeneratePlanes writes without
    // a bounds check and relies on CountPlanes staying within kMaxSlicePlanes.
    model_.assign(static_cast<std::size_t>(kMaxSlicePlanes) * bricks_.size(), SlicePolygon{});
    texture_ = model_;
    CreateBuffers();
    return true;
}

bool CKorviaVolumeTextureManager::CreateBricks(ProgressSink* progress) {
    bricks_.clear();
    drawOrder_.clear();
    CKorviaVolumeData& v = *volume_;
    const int counts[3] = {v.BrickCountX(), v.BrickCountY(), v.BrickCountZ()};
    auto edgeOf = [&v](int axis, int i) {
        return axis == 0 ? v.GetBrickEdgeX(i) : axis == 1 ? v.GetBrickEdgeY(i) : v.GetBrickEdgeZ(i);
    };
    const float prismMin[3] = {prism_.xmin, prism_.ymin, prism_.zmin};
    const float prismSize[3] = {prism_.sizeX, prism_.sizeY, prism_.sizeZ};
    // per axis and brick: model start, model length, texture extent
    std::vector<float> start[3], length[3], extent[3];
    for (int a = 0; a < 3; ++a) {
        float s = prismMin[a], previous = 0;
        int before = 0;
        for (int i = 0; i < counts[a]; ++i) {
            int edge = edgeOf(a, i);
            s += previous;
            float len = static_cast<float>(edge) * prismSize[a] / static_cast<float>(size_[a]);
            float ext = 1.0f;
            // A last brick whose texture does not end with the volume covers just the voxels that
            // remain. For 100 voxels in edges of 64 and a box of length 1, brick 0 takes 0.64;
            // brick 1 starts at 0.64, has 36 voxels left and takes 0.36.
            if (i == counts[a] - 1 && before + edge != size_[a]) {
                int remaining = size_[a] - before;
                len = static_cast<float>(remaining) * prismSize[a] / static_cast<float>(size_[a]);
                // Ends the texture at the start of the last real texel, here 35 / 64 = 0.546875,
                // so that filtering does not blend in the padding behind it.
                float e = static_cast<float>(remaining - 1) / static_cast<float>(std::max(edge, 1));
                ext = e <= 1.0f ? e : 1.0f;
            }
            start[a].push_back(s), length[a].push_back(len), extent[a].push_back(ext);
            previous = len;
            before += edge;
        }
    }
    for (int zb = 0; zb < counts[2]; ++zb)
        for (int yb = 0; yb < counts[1]; ++yb)
            for (int xb = 0; xb < counts[0]; ++xb) {
                if (progress) progress->StepIt();
                const auto ux = static_cast<std::size_t>(xb), uy = static_cast<std::size_t>(yb),
                           uz = static_cast<std::size_t>(zb);
                CKorvia3DBox model(start[0][ux], start[1][uy], start[2][uz], start[0][ux] + length[0][ux],
                                   start[1][uy] + length[1][uy], start[2][uz] + length[2][uz]);
                CKorvia3DBox texture(0, 0, 0, extent[0][ux], extent[1][uy], extent[2][uz]);
                auto brick = std::make_unique<CVolumeBrick>(model, texture);
                brick->edge[0] = edgeOf(0, xb), brick->edge[1] = edgeOf(1, yb), brick->edge[2] = edgeOf(2, zb);
                const std::size_t plane =
                    static_cast<std::size_t>(brick->edge[0]) * static_cast<std::size_t>(brick->edge[1]);
                // Starts at zero, so a slice whose tile cannot be had stays zero.
                brick->texels.assign(plane * static_cast<std::size_t>(brick->edge[2]), 0);
                for (int k = 0; k < brick->edge[2]; ++k) {
                    const std::uint16_t* tile = v.GetTilePixels(xb, yb, zb, k);
                    std::uint16_t* out = brick->texels.data() + plane * static_cast<std::size_t>(k);
                    // tiles hold the bit-swapped values; the textures take the values themselves
                    if (tile)
                        for (std::size_t i = 0; i < plane; ++i) out[i] = MapValue16(tile[i]);
                    // Given back slice by slice, as soon as the values are copied out.
                    v.FreeTilePixels(xb, yb, zb, k);
                }
                // Must follow the copy, since the cell ranges are read from the texels.
                brick->ComputeCells();
                drawOrder_.push_back(static_cast<int>(bricks_.size()));
                bricks_.push_back(std::move(brick));
            }
    v.FreeTiles();
    return true;
}

void CKorviaVolumeTextureManager::CreateBuffers() {
    ReleaseBuffers();
    for (auto& b : bricks_) {
        // Reserving the full capacity up front spares FillBuffers reallocations, as it writes no
        // more than this.
        b->vertices.reserve(kBrickVertexCapacity);
        b->indices.reserve(kBrickIndexCapacity);
        b->hasBuffers = true;
    }
}

void CKorviaVolumeTextureManager::ReleaseBuffers() {
    // Makes the next Update rebuild even for an unchanged eye and target, since the geometry is
    // gone.
    built_ = false;
    for (auto& b : bricks_) {
        b->vertices = {};
        b->indices = {};
        b->hasBuffers = false;
        b->ResetCounts();
    }
    // The order stays empty until SortBricks fills it again.
    drawOrder_.clear();
}

void CKorviaVolumeTextureManager::RestoreBuffers() {
    dirty_ = true;
    CreateBuffers();
}

bool CKorviaVolumeTextureManager::SetClipBox(const CKorvia3DBox& clip) {
    if (!loaded_) return false;
    for (auto& b : bricks_) b->Clip(clip);
    // The planes are stacked over this box, so a clip box also gets its own slicing range and
    // plane spacing.
    prism_ = clip;
    dirty_ = true;
    origin_ = {};
    return true;
}

void CKorviaVolumeTextureManager::SetShownValues(const ShownValues* shown) {
    // The filter may round a blend one step past its texels' range.
    auto draws = [shown](int lo, int hi) {
        lo = std::max(lo - 1, 0), hi = std::min(hi + 1, 65535);
        // The difference of two running counts, as built by CountShownValues.
        return (*shown)[static_cast<std::size_t>(hi) + 1] != (*shown)[static_cast<std::size_t>(lo)];
    };
    for (auto& owned : bricks_) {
        CVolumeBrick& b = *owned;
        const CKorvia3DBox& m = b.modelBox;
        const CKorvia3DBox& t = b.textureBox;
        const bool known = b.cells[0] > 0 && t.sizeX > 0 && t.sizeY > 0 && t.sizeZ > 0;
        // Old results go first, because several of the paths below leave the brick early and must
        // not keep cells of a previous table.
        for (auto& layers : b.cover) layers.clear();
        b.shownCells.clear();
        ++b.shownVersion;
        // A null table means no skipping. Such a brick keeps its whole box and an empty cover,
        // which makes FillBuffers draw whole polygons.
        if (!shown || !known) {
            b.occupiedModel = m;
            continue;
        }
        // From here the brick counts as empty until a cell that draws is found.
        b.occupiedModel = CKorvia3DBox();
        if (!draws(b.low, b.high)) continue;
        // The bounds start inside out, so hi stays at -1 if no cell draws.
        int lo[3] = {b.cells[0], b.cells[1], b.cells[2]}, hi[3] = {-1, -1, -1};
        std::vector<bool> on(b.cellLow.size(), false);
        for (int k = 0; k < b.cells[2]; ++k)
            for (int j = 0; j < b.cells[1]; ++j)
                for (int i = 0; i < b.cells[0]; ++i) {
                    const std::size_t c = (static_cast<std::size_t>(k) * static_cast<std::size_t>(b.cells[1]) +
                                           static_cast<std::size_t>(j)) *
                                              static_cast<std::size_t>(b.cells[0]) +
                                          static_cast<std::size_t>(i);
                    if (!draws(b.cellLow[c], b.cellHigh[c])) continue;
                    on[c] = true;
                    lo[0] = std::min(lo[0], i), lo[1] = std::min(lo[1], j), lo[2] = std::min(lo[2], k);
                    hi[0] = std::max(hi[0], i), hi[1] = std::max(hi[1], j), hi[2] = std::max(hi[2], k);
                }
        // The brick's range can hold a drawn value that no cell's range does: with cells of 0..10
        // and 50..60 and only 30 drawing, the brick passes the first test and both cells fail
        // theirs.
        if (hi[0] < 0) continue;
        b.ComputeCover(on);
        b.shownCells.assign(on.begin(), on.end());
        const float mmin[3] = {m.xmin, m.ymin, m.zmin}, mmax[3] = {m.xmax, m.ymax, m.zmax};
        const float msize[3] = {m.sizeX, m.sizeY, m.sizeZ}, tmin[3] = {t.xmin, t.ymin, t.zmin};
        const float tsize[3] = {t.sizeX, t.sizeY, t.sizeZ};
        float from[3], to[3];
        for (int a = 0; a < 3; ++a) {
            // texel coordinates to texture coordinates to model space; the brick's own ends stay exact
            auto model = [&](int texel) {
                float s = static_cast<float>(texel) / static_cast<float>(b.edge[a]);
                return Lerp(mmin[a], msize[a], s, tmin[a], tsize[a]);
            };
            // With cells of 8 texels in an edge of 64, drawn cells 2 to 5 give texels 16 to 48,
            // the middle half of a brick whose texture runs from 0 to 1.
            from[a] = lo[a] == 0 ? mmin[a] : std::max(model(lo[a] * kOccupancyCell), mmin[a]);
            to[a] = hi[a] == b.cells[a] - 1 ? mmax[a] : std::min(model((hi[a] + 1) * kOccupancyCell), mmax[a]);
        }
        b.occupiedModel = CKorvia3DBox(from[0], from[1], from[2], to[0], to[1], to[2]);
    }
    dirty_ = true;
}

// The clipped boxes cut to the occupied parts, with texture coordinates on the clipped boxes' map.
void CKorviaVolumeTextureManager::CutToShown() {
    for (auto& owned : bricks_) {
        CVolumeBrick& b = *owned;
        const CKorvia3DBox& cm = b.clippedModel;
        const CKorvia3DBox& ct = b.clippedTexture;
        const CKorvia3DBox& o = b.occupiedModel;
        b.skipped = false;
        // A brick the clip box removed is not marked skipped; GeneratePlanes passes over it by its
        // invalid boxes. The mark is for bricks that are inside the clip but have nothing to show.
        if (cm.invalid || ct.invalid) {
            b.shownModel = cm, b.shownTexture = ct;
            continue;
        }
        if (o.invalid) {
            b.shownModel = CKorvia3DBox(), b.shownTexture = CKorvia3DBox();
            b.skipped = true;
            continue;
        }
        const float cmin[3] = {cm.xmin, cm.ymin, cm.zmin}, cmax[3] = {cm.xmax, cm.ymax, cm.zmax};
        const float csize[3] = {cm.sizeX, cm.sizeY, cm.sizeZ};
        const float omin[3] = {o.xmin, o.ymin, o.zmin}, omax[3] = {o.xmax, o.ymax, o.zmax};
        const float tmin[3] = {ct.xmin, ct.ymin, ct.zmin}, tmax[3] = {ct.xmax, ct.ymax, ct.zmax};
        const float tsize[3] = {ct.sizeX, ct.sizeY, ct.sizeZ};
        float lo[3], hi[3], tlo[3], thi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::max(cmin[a], omin[a]), hi[a] = std::min(cmax[a], omax[a]);
            // An end that was not cut is copied instead of computed, so rounding cannot shift it
            // against the neighbouring brick.
            tlo[a] = lo[a] == cmin[a] ? tmin[a] : Lerp(tmin[a], tsize[a], lo[a], cmin[a], csize[a]);
            thi[a] = hi[a] == cmax[a] ? tmax[a] : Lerp(tmin[a], tsize[a], hi[a], cmin[a], csize[a]);
        }
        b.shownModel = CKorvia3DBox(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
        b.shownTexture = CKorvia3DBox(tlo[0], tlo[1], tlo[2], thi[0], thi[1], thi[2]);
        b.skipped = b.shownModel.invalid || b.shownTexture.invalid;
    }
}

bool CKorviaVolumeTextureManager::SetFastMode(bool on) {
    // Setting the same mode again must not force a rebuild.
    if (on != fast_) {
        fast_ = on;
        dirty_ = true;
    }
    return true;
}

void CKorviaVolumeTextureManager::SetMatrices(const Mat4& world, const Mat4& view, const Mat4& projection,
                                              const Viewport& viewport) {
    // Does not mark the geometry dirty: the matrices affect just the number of planes, which
    // Update checks by itself.
    world_ = world, view_ = view, projection_ = projection, viewport_ = viewport;
    haveMatrices_ = true;
}

bool CKorviaVolumeTextureManager::Update(const Vec3& eye, const Vec3& target) {
    const bool changed = dirty_;
    dirty_ = false;
    if (prism_.invalid || !loaded_) return false;
    // The planes lie in model space: a zoom or a pan that keeps their number keeps them as they are.
    if (!changed && built_ && eye == builtEye_ && target == builtTarget_) {
        // Works out the face and plane count this view would get and keeps the buffers if both
        // match the built ones. A zoom that lengthens the projected edge past the voxel count
        // changes the number and so rebuilds.
        const int face = ChooseSliceFace(prism_, Direction(eye.x, eye.y, eye.z, target.x, target.y, target.z));
        if (face == face_ && CountPlanes(face, face >= 0 ? FaceOrigin(face) : eye) == planeCount_) return true;
    }
    built_ = true, builtEye_ = eye, builtTarget_ = target;
    origin_ = eye;
    target_ = target;
    direction_ = Direction(eye.x, eye.y, eye.z, target.x, target.y, target.z);
    // GeneratePlanes adds to the totals, so they have to start from zero.
    for (auto& b : bricks_) b->ResetCounts();
    drawOrder_.clear();
    // Sorting needs the eye and the view direction, so it comes before GeneratePlanes, which
    // replaces origin_ and direction_ with those of the chosen face. CutToShown must also come
    // first, as the planes are intersected with the boxes it sets.
    SortBricks();
    CutToShown();
    GeneratePlanes();
    FillBuffers();
    return true;
}

void CKorviaVolumeTextureManager::SortBricks() {
    std::vector<float> distance;
    for (std::size_t i = 0; i < bricks_.size(); ++i) {
        Vec3 nearPoint, farPoint;
        FindNearFar(bricks_[i]->clippedModel, origin_, direction_, nearPoint, farPoint);
        // Distance is taken along the view direction, to the plane through the brick's farthest
        // corner, and not straight to that corner.
        distance.push_back(Length(Sub(farPoint, origin_)));
        drawOrder_.push_back(static_cast<int>(i));
    }
    // Orders from far to near, swapping distances and indices together: distances 3, 7, 5 give the
    // order 1, 2, 0. Equal distances are not swapped.
    for (std::size_t i = 0; i + 1 < distance.size(); ++i)
        for (std::size_t j = i + 1; j < distance.size(); ++j)
            if (distance[j] > distance[i]) {
                std::swap(distance[i], distance[j]);
                std::swap(drawOrder_[i], drawOrder_[j]);
            }
}

int CKorviaVolumeTextureManager::GetProjectedExtent(int face) const {
    // Zero tells CountPlanes to fall back on its estimate.
    if (!haveMatrices_ || face < 0 || face > 5) return 0;
    const Vec3& a = prism_.edges[kAcrossEdge[face]][0];
    const Vec3& b = prism_.edges[kAcrossEdge[face]][1];
    const float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
    float sa[3], sb[3];
    Project(pa, viewport_, projection_, view_, world_, sa);
    Project(pb, viewport_, projection_, view_, world_, sb);
    float dx = sa[0] - sb[0], dy = sa[1] - sb[1];
    int length = static_cast<int>(std::sqrt(dx * dx + dy * dy));
    // At least one plane per voxel along the axis, and more once the edge covers more pixels: with
    // 512 voxels, an edge of 300 pixels gives 512 and one of 900 gives 900.
    return std::max(length, size_[kAcrossAxis[face]]);
}

// Planes across `face` are stacked from a point in front of its centre.
Vec3 CKorviaVolumeTextureManager::FaceOrigin(int face) const {
    const Vec3& n = prism_.normals[face];
    const Vec3& c0 = prism_.corners[kBoxFaces[face][0]];
    const Vec3& c2 = prism_.corners[kBoxFaces[face][2]];
    // The step back along the normal places the origin outside the box, so distances from it grow
    // steadily through the volume.
    return Sub(Scale(Add(c0, c2), 0.5f), Scale(n, 100.0f));
}

int CKorviaVolumeTextureManager::CountPlanes(int face, const Vec3& origin) const {
    double sx = 0.5 * origin.x * size_[0], sy = 0.5 * origin.y * size_[1], sz = 0.5 * origin.z * size_[2];
    int count = static_cast<int>(std::sqrt(sx * sx + sy * sy + sz * sz));
    // The estimate from the origin's distance stands only when no projection is available.
    if (int projected = GetProjectedExtent(face); projected != 0) count = projected;
    count = std::min(count, kMaxSlicePlanes);
    // Halved after the cap, so fast mode stays within half of kMaxSlicePlanes.
    if (fast_) count /= 2;
    return std::max(count, 0);
}

void CKorviaVolumeTextureManager::GeneratePlanes() {
    Vec3 nearPoint, farPoint;
    face_ = ChooseSliceFace(prism_, direction_);
    if (face_ >= 0) {
        // The planes lie across the box axis nearest the view rather than across the view itself,
        // so a small turn of the camera keeps them in place and they follow the layers of cells.
        direction_ = prism_.normals[face_];
        origin_ = FaceOrigin(face_);
    }
    FindNearFar(prism_, origin_, direction_, nearPoint, farPoint);
    float depth = Length(Sub(farPoint, nearPoint));
    planeCount_ = CountPlanes(face_, origin_);
    // Leaves before the division by the count; with the totals at zero, FillBuffers then draws
    // nothing.
    if (planeCount_ == 0) return;
    float step = depth / static_cast<float>(planeCount_);
    const std::size_t n = bricks_.size();
    for (int p = 0; p < planeCount_; ++p) {
        // from the far end by whole steps, so the rounding does not add up over 2,048 planes
        Vec3 position = Sub(farPoint, Scale(direction_, step * static_cast<float>(p + 1)));
        SlicePlane plane = MakePlane(direction_, position);
        for (std::size_t b = 0; b < n; ++b) {
            CVolumeBrick& brick = *bricks_[b];
            SlicePolygon& model = model_[static_cast<std::size_t>(p) * n + b];
            SlicePolygon& texture = texture_[static_cast<std::size_t>(p) * n + b];
            // The slot still holds the polygon of an earlier view, so it is emptied even for a
            // brick that is passed over.
            model.count = texture.count = 0;
            if (brick.shownModel.invalid || brick.shownTexture.invalid) continue;
            IntersectBoxPlane(brick.shownModel, plane, model);
            texture.count = model.count;
            if (model.count > 2) {
                // A polygon of n corners is drawn as a fan of n - 2 triangles, so a hexagon adds 6
                // vertices and 4 triangles.
                brick.totalVertices += model.count;
                brick.totalTriangles += model.count - 2;
                MapToTexture(brick.shownTexture, texture, brick.shownModel, model);
            }
        }
    }
}

namespace {

float Axis(const Vec3& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }
void SetAxis(Vec3& p, int a, float value) { (a == 0 ? p.x : a == 1 ? p.y : p.z) = value; }

// The parts of one plane's polygon over the brick's shown cells: the rectangles of the cell layer
// the plane lies in, cut to the polygon. Shared edges come out of one computation, so neighbouring
// parts meet without a gap or an overlap.
void CoverPolygon(const CVolumeBrick& b, int axis, const SlicePolygon& model, std::vector<SlicePolygon>& parts) {
    parts.clear();
    const CKorvia3DBox& m = b.modelBox;
    const CKorvia3DBox& t = b.textureBox;
    const float mmin[3] = {m.xmin, m.ymin, m.zmin}, mmax[3] = {m.xmax, m.ymax, m.zmax};
    const float msize[3] = {m.sizeX, m.sizeY, m.sizeZ}, tmin[3] = {t.xmin, t.ymin, t.zmin};
    const float tsize[3] = {t.sizeX, t.sizeY, t.sizeZ};
    auto toModel = [&](int a, int cell) {
        // The outer cell borders give the brick's own ends exactly, without rounding.
        if (cell <= 0) return mmin[a];
        if (cell >= b.cells[a]) return mmax[a];
        const float s = static_cast<float>(cell * kOccupancyCell) / static_cast<float>(b.edge[a]);
        return std::clamp(Lerp(mmin[a], msize[a], s, tmin[a], tsize[a]), mmin[a], mmax[a]);
    };
    // The plane is perpendicular to this axis, so one point's coordinate stands for the whole
    // polygon.
    const float c = Axis(model.points[0], axis);
    const float texel = Lerp(tmin[axis], tsize[axis], c, mmin[axis], msize[axis]) * static_cast<float>(b.edge[axis]);
    // A plane on the brick's far face falls one layer too far and is pulled back: with 64 texels
    // and cells of 8, texel 64 gives layer 8, clamped to 7.
    const int layer = std::clamp(static_cast<int>(std::floor(texel / kOccupancyCell)), 0, b.cells[axis] - 1);
    const int ua = (axis + 1) % 3, va = (axis + 2) % 3;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (int a : {ua, va}) {
        // A box cut across one of its axes is a rectangle, so these bounds are the polygon itself
        // and already carry the clip box.
        lo[a] = hi[a] = Axis(model.points[0], a);
        for (int i = 1; i < model.count; ++i)
            lo[a] = std::min(lo[a], Axis(model.points[i], a)), hi[a] = std::max(hi[a], Axis(model.points[i], a));
    }
    for (const CVolumeBrick::CellRect& r :
         b.cover[static_cast<std::size_t>(axis)][static_cast<std::size_t>(layer)]) {
        const float u0 = std::max(toModel(ua, r.u0), lo[ua]), u1 = std::min(toModel(ua, r.u1), hi[ua]);
        const float v0 = std::max(toModel(va, r.v0), lo[va]), v1 = std::min(toModel(va, r.v1), hi[va]);
        // Drops rectangles that lie outside the polygon or just touch it.
        if (!(u0 < u1) || !(v0 < v1)) continue;
        SlicePolygon part;
        part.count = 4;
        // The corners go around the rectangle, as the fan needs.
        const float corners[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
        for (int k = 0; k < 4; ++k) {
            SetAxis(part.points[k], axis, c);
            SetAxis(part.points[k], ua, corners[k][0]);
            SetAxis(part.points[k], va, corners[k][1]);
        }
        parts.push_back(part);
    }
}

}  // namespace

bool CKorviaVolumeTextureManager::FillBuffers() {
    const std::size_t n = bricks_.size();
    // planes across a volume axis can be drawn over the shown cells alone
    int axis = -1;
    if (face_ >= 0) {
        const float d[3] = {std::abs(direction_.x), std::abs(direction_.y), std::abs(direction_.z)};
        for (int a = 0; a < 3; ++a)
            if (d[a] > 0.999f) axis = a;
    }
    std::vector<SlicePolygon> parts;
    SlicePolygon texture;
    for (std::size_t b = 0; b < n; ++b) {
        CVolumeBrick& brick = *bricks_[b];
        // A brick left out here keeps the zero ranges that ResetCounts gave it.
        if (brick.totalVertices < 1 || brick.totalTriangles == 0 || !brick.hasBuffers) continue;
        // The layer count must match the cells, since CoverPolygon indexes the cover by layer; an
        // empty cover means there is no cell information to cut by.
        bool cut = axis >= 0 && !brick.cover[static_cast<std::size_t>(axis)].empty() &&
                         brick.cells[axis] == static_cast<int>(brick.cover[static_cast<std::size_t>(axis)].size());
        if (cut) {
            // the shown parts, unless they would not fit where the whole planes do
            int vertices = 0, triangles = 0;
            // A trial run that just counts, because the choice holds for the brick as a whole:
            // either all its planes are cut or none. A plane with 3 parts costs 12 vertices and 18
            // indices.
            for (int p = 0; p < planeCount_; ++p) {
                const SlicePolygon& model = model_[static_cast<std::size_t>(p) * n + b];
                if (model.count < 3) continue;
                CoverPolygon(brick, axis, model, parts);
                vertices += 4 * static_cast<int>(parts.size()), triangles += 2 * static_cast<int>(parts.size());
            }
            if (vertices <= kBrickVertexCapacity && 3 * triangles <= kBrickIndexCapacity)
                brick.totalVertices = vertices, brick.totalTriangles = triangles;
            else
                cut = false;
        }
        const int indexTotal = brick.totalTriangles * 3;
        if (brick.totalVertices >= kBrickVertexCapacity)
            RendererLog().LogError("Too much vertices in the buffer!", brick.totalVertices, kModule, __LINE__);
        if (indexTotal >= kBrickIndexCapacity)
            RendererLog().LogError("Too much indeices in the buffer!", indexTotal, kModule, __LINE__);
        if (brick.totalVertices > kBrickVertexCapacity || indexTotal > kBrickIndexCapacity) {
            // Geometry that does not fit is never drawn, and only this brick loses it: the
            // bricks after it are still filled for this frame.
            brick.vertices.clear();
            brick.indices.clear();
            // Also clears the plane ranges, so nothing refers to the emptied lists.
            brick.ResetCounts();
            continue;
        }
        brick.vertices.clear();
        brick.indices.clear();
        auto emit = [&brick](const SlicePolygon& model, const SlicePolygon& tex) {
            // Indices count from the start of the brick's own vertex list: a quad added after 10
            // vertices gives 10, 11, 12 and 10, 12, 13.
            const auto base = static_cast<std::uint32_t>(brick.vertices.size());
            for (int k = 0; k < model.count; ++k) {
                const Vec3& q = model.points[k];
                const Vec3& t = tex.points[k];
                brick.vertices.push_back({q.x, q.y, q.z, kCornerColours[k], t.x, t.y, t.z});
            }
            for (int j = 1; j <= model.count - 2; ++j) {
                brick.indices.push_back(base);
                brick.indices.push_back(base + static_cast<std::uint32_t>(j));
                brick.indices.push_back(base + static_cast<std::uint32_t>(j) + 1);
            }
        };
        for (int p = 0; p < planeCount_; ++p) {
            const SlicePolygon& model = model_[static_cast<std::size_t>(p) * n + b];
            const auto firstVertex = static_cast<int>(brick.vertices.size());
            const auto firstIndex = static_cast<int>(brick.indices.size());
            if (model.count > 2 && cut) {
                CoverPolygon(brick, axis, model, parts);
                for (const SlicePolygon& part : parts) {
                    // Uses the same pair of boxes as the whole polygons, so a part samples the
                    // texture where the whole plane would.
                    MapToTexture(brick.shownTexture, texture, brick.shownModel, part);
                    emit(part, texture);
                }
            } else if (model.count > 2) {
                emit(model, texture_[static_cast<std::size_t>(p) * n + b]);
            }
            // Written even for a plane that misses the brick, with a count of zero, so ranges can
            // be looked up by plane number. Planes are added in order, which makes neighbouring
            // planes neighbours in the index list too.
            brick.firstVertex[static_cast<std::size_t>(p)] = firstVertex;
            brick.vertexCount[static_cast<std::size_t>(p)] = static_cast<int>(brick.vertices.size()) - firstVertex;
            brick.firstIndex[static_cast<std::size_t>(p)] = firstIndex;
            brick.indexCount[static_cast<std::size_t>(p)] = static_cast<int>(brick.indices.size()) - firstIndex;
        }
    }
    return true;
}

}  // namespace korvia::render3d
