#include "korvia/viewer/DIMPLRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Raster.h"

namespace korvia::viewer {

namespace {

using raster::Image;
using raster::View;

// Below this a second thread costs more to wake than it saves.
constexpr long long kTwoThreadPixels = 1 << 16;

int Trunc(double v) { return static_cast<int>(v); }

// Mirror and quarter turns from the view's two direction vectors; the target is bottom-up, so the
// plain view is mirrored and turned twice.
raster::Orientation OrientationOf(const CSliceGeometry& g) {
    const CVector& r = g.rowDirection;
    const CVector& c = g.columnDirection;
    struct Row {
        double rx, ry, cx, cy;
        int q;
        bool m;
    };
    // rx/ry and cx/cy: the component that must equal the value (the other is marked 9).
    static const Row table[] = {
        {1, 9, 9, -1, 0, false}, {1, 9, 9, 1, 2, true},  {-1, 9, 9, -1, 0, true}, {-1, 9, 9, 1, 2, false},
        {9, -1, 1, 9, 3, true},  {9, -1, -1, 9, 1, false}, {9, 1, 1, 9, 3, false}, {9, 1, -1, 9, 1, true},
    };
    for (const Row& t : table) {
        const bool rowMatch = t.rx != 9 ? r.x == t.rx : r.y == t.ry;
        const bool colMatch = t.cx != 9 ? c.x == t.cx : c.y == t.cy;
        if (rowMatch && colMatch) return {t.m, t.q};
    }
    return {};
}

bool Rotated(const CSliceGeometry& g) { return std::fabs(g.columnDirection.x) == 1; }

// The working images of one drawing, kept per thread for the next: a scroll step neither
// allocates nor clears them again. Those past 16 MB are let go when the drawing ends.
enum ScratchImage { kScratchSource, kScratchCrop, kScratchMapped, kScratchCount };

Image& Scratch(ScratchImage which) {
    thread_local Image images[kScratchCount];
    return images[which];
}

struct ScratchTrim {
    ~ScratchTrim() {
        for (int i = 0; i < kScratchCount; ++i) {
            Image& image = Scratch(static_cast<ScratchImage>(i));
            if (image.u8.capacity() + image.u16.capacity() * 2 > (std::size_t{16} << 20)) image = Image();
        }
    }
};

// The source as the kernel reads it: grey samples masked to their stored bits. Signed samples come
// as the image keeps them, already moved up by half their range by the data source, so they order
// and interpolate as unsigned values and index the display table directly (the table's bias says
// so). `holder` keeps a converted copy when one is needed.
bool SourceView(const PixelBufferDesc& s, View& v, Image& holder, const unsigned char* colourTable) {
    if (!s.pixels || s.rows <= 0 || s.columns <= 0 || s.rowStride <= 0) return false;
    if (s.colourKind < 0 || s.colourKind > 3) return false;
    v.width = s.columns;
    v.height = s.rows;
    const bool colour = s.colourKind == 1 || s.colourKind == 3;
    if (!colour) {
        if (s.bitsAllocated != 8 && s.bitsAllocated != 16) return false;
        v.bands = 1;
        v.wide = s.bitsAllocated == 16;
        const int bits = s.bitsStored > 0 && s.bitsStored <= s.bitsAllocated ? s.bitsStored : s.bitsAllocated;
        const unsigned mask = bits >= 16 ? 0xFFFFu : (1u << bits) - 1;
        const bool convert = s.pixelRepresentation != 0 || (!v.wide && bits < 8);
        if (!convert) {
            v.band[0] = s.pixels;
            v.stride = v.wide ? s.rowStride / 2 : s.rowStride;
            v.step = 1;
            return true;
        }
        holder.Allocate(s.columns, s.rows, 1, v.wide, false);  // every sample is written
        for (int y = 0; y < s.rows; ++y) {
            const unsigned char* row = s.pixels + static_cast<std::ptrdiff_t>(y) * s.rowStride;
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(s.columns);
            if (v.wide) {
                const auto* w = reinterpret_cast<const std::uint16_t*>(row);
                for (int x = 0; x < s.columns; ++x) holder.u16[at + static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(w[x] & mask);
            } else {
                for (int x = 0; x < s.columns; ++x) holder.u8[at + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(row[x] & mask);
            }
        }
        v = raster::ViewOf(holder);
        return true;
    }
    // Colour of 16-bit samples: the top 8 of the stored bits of each sample into a copy of 8-bit
    // planes. The display table, made for the window of the whole stored range, is left out: such
    // images show as stored, as the DICOM standard has colour without a window.
    if (s.bitsAllocated == 48 || (s.planes == 3 && s.bitsAllocated == 16)) {
        const int bits = s.bitsStored > 8 && s.bitsStored <= 16 ? s.bitsStored : 16;
        const unsigned mask = bits >= 16 ? 0xFFFFu : (1u << bits) - 1;
        holder.Allocate(s.columns, s.rows, 3, false);
        const std::size_t n = holder.PlaneSize();
        for (int b = 0; b < 3; ++b)
            for (int y = 0; y < s.rows; ++y) {
                const unsigned char* row = s.planes == 3 ? s.pixels + (static_cast<std::ptrdiff_t>(b) * s.rows + y) * s.rowStride
                                                         : s.pixels + static_cast<std::ptrdiff_t>(y) * s.rowStride + 2 * b;
                const std::ptrdiff_t step = s.planes == 3 ? 2 : 6;
                std::uint8_t* dst = holder.u8.data() + n * static_cast<std::size_t>(b) +
                                    static_cast<std::size_t>(y) * static_cast<std::size_t>(s.columns);
                for (int x = 0; x < s.columns; ++x) {
                    std::uint16_t w;
                    std::memcpy(&w, row + step * x, 2);
                    const unsigned v = w & mask;
                    dst[x] = static_cast<std::uint8_t>(v >> (bits - 8));
                }
            }
        v = raster::ViewOf(holder);
        return true;
    }
    // Colour: 8-bit samples, interleaved or in three planes.
    int step = 3;
    if (s.bitsAllocated == 32) step = 4;
    else if (s.bitsAllocated != 8 && s.bitsAllocated != 24) return false;
    v.bands = 3;
    v.wide = false;
    if (s.planes == 3) {
        for (int b = 0; b < 3; ++b) v.band[b] = s.pixels + static_cast<std::ptrdiff_t>(b) * s.rowStride * s.rows;
        v.stride = s.rowStride;
        v.step = 1;
    } else {
        for (int b = 0; b < 3; ++b) v.band[b] = s.pixels + b;
        v.stride = s.rowStride;
        v.step = step;
    }
    if (colourTable) {
        // Every sample through the first 256 entries of the display table, on a copy.
        holder.Allocate(s.columns, s.rows, 3, false);
        const std::size_t n = holder.PlaneSize();
        for (int b = 0; b < 3; ++b) {
            const auto* src = static_cast<const std::uint8_t*>(v.band[b]);
            std::uint8_t* dst = holder.u8.data() + n * static_cast<std::size_t>(b);
            for (int y = 0; y < s.rows; ++y)
                for (int x = 0; x < s.columns; ++x)
                    dst[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.columns) + static_cast<std::size_t>(x)] =
                        colourTable[src[y * v.stride + x * v.step]];
        }
        v = raster::ViewOf(holder);
    }
    return true;
}

struct Plan {
    CDIMPLRenderer::Rects rects;
    raster::Resampling geometric;  // orientation, crop and (scaled mode) scale
    bool shrinkFirst = false;
};

int GreyBits(const PixelBufferDesc& s) {
    return s.bitsStored > 0 && s.bitsStored <= s.bitsAllocated ? s.bitsStored : s.bitsAllocated;
}

bool MakePlan(const CSliceGeometry& g, const PixelBufferDesc& s, int interpolation, Plan& plan) {
    plan.rects = CDIMPLRenderer::ComputeRects(g, s);
    const auto& R = plan.rects;
    raster::Resampling& r = plan.geometric;
    r.orientation = OrientationOf(g);
    const bool odd = r.orientation.Odd();
    const double fx = odd ? R.fy : R.fx, fy = odd ? R.fx : R.fy;
    r.tx = std::max(R.S.left, 0) / fx;
    r.ty = std::max(R.S.bottom - R.H, 0) / fy;
    r.dw = R.C.Width();
    r.dh = R.C.Height();
    if (g.pixelForPixel) {
        r.ex = r.dw;
        r.ey = r.dh;
        r.filter = raster::kNearest;
    } else {
        r.ex = std::min(R.W, R.S.Width()) / fx;
        r.ey = std::min(R.H, R.S.Height()) / fy;
        r.filter = interpolation == 1 ? raster::kBilinear : interpolation == 2 ? raster::kBicubic : raster::kNearest;
        plan.shrinkFirst = static_cast<long long>(r.dw) * r.dh < static_cast<long long>(s.columns) * s.rows;
    }
    return r.dw > 0 && r.dh > 0 && r.ex > 0 && r.ey > 0;
}

// Burns the overlay planes in, in entry order; a plane that cannot be placed ends the stage and
// leaves the planes already burned in.
void BurnOverlays(const CSliceGeometry& g, const PixelBufferDesc& s, const Plan& plan, Image& image) {
    for (const OverlayEntry& o : g.overlays) {
        if (!o.data || o.rows <= 0 || o.columns <= 0) return;
        View plane;
        plane.width = o.columns;
        plane.height = o.rows;
        plane.band[0] = o.data;
        plane.stride = o.columns;
        raster::Resampling r = plan.geometric;
        r.ox = o.originColumn > 0 ? o.originColumn - 1 : 0;
        r.oy = o.originRow > 0 ? o.originRow - 1 : 0;
        r.frameWidth = s.columns;
        r.frameHeight = s.rows;
        r.maxValue = 255;
        r.filter = g.pixelForPixel ? raster::kNearest : raster::kBilinear;
        // Placed into the image's frame first (0 outside the plane), then turned, cropped, scaled.
        Image canvas;
        canvas.Allocate(s.columns, s.rows, 1, false);
        for (int y = 0; y < o.rows; ++y) {
            const int ty = y + r.oy;
            if (ty < 0 || ty >= s.rows) continue;
            for (int x = 0; x < o.columns; ++x) {
                const int tx = x + r.ox;
                if (tx < 0 || tx >= s.columns) continue;
                canvas.u8[static_cast<std::size_t>(ty) * static_cast<std::size_t>(s.columns) + static_cast<std::size_t>(tx)] =
                    o.data[static_cast<std::size_t>(y) * static_cast<std::size_t>(o.columns) + static_cast<std::size_t>(x)];
            }
        }
        r.ox = r.oy = 0;
        Image placed;
        if (!raster::Resample(raster::ViewOf(canvas), r, placed)) return;
        if (placed.width != image.width || placed.height != image.height || image.wide) return;
        raster::CombineMax(image, placed);
    }
}

// The display table of grey samples; without one, the stored range spread linearly over the
// bytes (made in `ramp`).
const std::uint8_t* GreyTable(const CSliceGeometry& g, std::size_t entries, std::vector<std::uint8_t>& ramp) {
    if (g.displayLUT) return g.displayLUT;
    ramp.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) ramp[i] = static_cast<std::uint8_t>(i * 255 / (entries - 1));
    return ramp.data();
}

// The first row of the clipped rectangle in the target.
std::uint8_t* TargetStart(const PixelBufferDesc& t, const Plan& plan) {
    const RECT& C = plan.rects.C;
    return t.pixels + static_cast<std::ptrdiff_t>(t.rows - C.bottom) * t.rowStride +
           static_cast<std::ptrdiff_t>(t.bitsAllocated / 8) * C.left;
}

// Lookup table, overlays, colour handling and export of an image already turned, cropped and
// (unless `scaleAfter`) scaled.
// The source is left as it is (a cached image is finished again later): the stages write a
// working image, copied from the source only where a stage changes its samples in place.
bool Finish(const CSliceGeometry& g, const PixelBufferDesc& s, const PixelBufferDesc& t, const Plan& plan,
            const Image& source, bool scaleAfter) {
    Image work;
    const Image* image = &source;
    auto own = [&]() -> Image& {
        if (image != &work) {
            work = *image;
            image = &work;
        }
        return work;
    };
    const bool colourSource = s.colourKind == 1 || s.colourKind == 3;
    const bool colourTarget = t.colourKind == 1 || t.planes == 3;
    const bool greyWideTarget = !colourTarget && t.bitsAllocated == 16;
    const int bits = GreyBits(s);
    const std::size_t entries = std::size_t{1} << bits;
    const RECT& C = plan.rects.C;
    std::uint8_t* start = TargetStart(t, plan);
    if (!colourSource && !greyWideTarget && s.bitsAllocated <= 16) {
        std::vector<std::uint8_t> ramp;
        const std::uint8_t* table = GreyTable(g, entries, ramp);
        // Grey with nothing more to do before a 32-bit colour target goes there straight from
        // the table (a window drag on a large image is this).
        if (!scaleAfter && g.overlays.empty() && image->bands == 1 && colourTarget && t.bitsAllocated == 32) {
            raster::ApplyLUTInto32(*image, table, entries, g.screenInversion != 0, C.Width(), C.Height(), start,
                                   t.rowStride, g.displayLUT ? g.displayRamp : nullptr);
            return true;
        }
        Image& mapped = Scratch(kScratchMapped);
        raster::ApplyLUT(*image, table, entries, mapped, g.displayLUT ? g.displayRamp : nullptr);
        image = &mapped;
    }
    if (scaleAfter) {
        // The image is already turned and cropped to whole pixels; the fraction of the crop
        // offset and the extent are left to the scale.
        raster::Resampling r = plan.geometric;
        r.orientation = {};
        r.tx = plan.geometric.tx - std::floor(plan.geometric.tx);
        r.ty = plan.geometric.ty - std::floor(plan.geometric.ty);
        r.maxValue = image->wide ? static_cast<int>(entries - 1) : 255;
        // Grey bytes with nothing burned in are what an 8-bit grey target takes as they are: they
        // are scaled straight into it rather than into an image of the target's size first.
        if (!image->wide && image->bands == 1 && g.overlays.empty() && !colourSource && !colourTarget &&
            t.bitsAllocated == 8)
            return raster::ResampleInto(raster::ViewOf(*image), r, start, t.rowStride);
        Image scaled;
        if (!raster::Resample(raster::ViewOf(*image), r, scaled)) return false;
        work = std::move(scaled);
        image = &work;
    }
    if (!image->wide && !g.overlays.empty()) BurnOverlays(g, s, plan, own());
    if (colourSource && s.colourKind == 3) raster::YBRFullToRGB(own());
    if (colourSource && !colourTarget) raster::RGBToGrey(own());
    if (!colourSource && colourTarget && t.bitsAllocated != 16 && t.bitsAllocated != 24 && t.bitsAllocated != 32) return false;

    raster::ExportFormat f;
    f.bits = t.bitsAllocated;
    f.colourTarget = colourTarget;
    f.invertRamp = g.screenInversion != 0;
    f.greyBias = s.pixelRepresentation ? 1 << (bits - 1) : 0;
    raster::Export(*image, C.Width(), C.Height(), start, t.rowStride, f);
    return true;
}

// The crop and, in scaled mode, the scale of the source before the table when it shrinks.
bool Geometric(const View& v, const Plan& plan, bool scaleNow, int maxValue, Image& out, bool& scaleAfter) {
    raster::Resampling r = plan.geometric;
    r.maxValue = maxValue;
    scaleAfter = false;
    if (!scaleNow && r.filter != raster::kNearest) {
        // Crop only: the turned image from the crop offset, at its own size.
        r.ex = std::ceil(plan.geometric.ex + (plan.geometric.tx - std::floor(plan.geometric.tx)));
        r.ey = std::ceil(plan.geometric.ey + (plan.geometric.ty - std::floor(plan.geometric.ty)));
        r.tx = std::floor(plan.geometric.tx);
        r.ty = std::floor(plan.geometric.ty);
        r.dw = std::max(1, static_cast<int>(r.ex));
        r.dh = std::max(1, static_cast<int>(r.ey));
        r.ex = r.dw;
        r.ey = r.dh;
        r.filter = raster::kNearest;
        scaleAfter = true;
    }
    return raster::Resample(v, r, out);
}

}  // namespace

int CDIMPLRenderer::CreateSession(const char*) {
    session_ = true;
    return 1;
}

CDIMPLRenderer::Rects CDIMPLRenderer::ComputeRects(const CSliceGeometry& g, const PixelBufferDesc& s) {
    Rects R;
    const bool rotated = Rotated(g);
    const RECT& tile = g.tile;
    const int cx = (tile.left + tile.right) / 2, cy = (tile.top + tile.bottom) / 2;
    if (g.pixelForPixel) {
        R.W = rotated ? s.rows : s.columns;
        R.H = rotated ? s.columns : s.rows;
        const int px = Trunc(g.position.x), py = Trunc(g.position.y);
        R.D.left = cx - R.W / 2 + px;
        R.D.top = cy - R.H / 2 + py;
        R.D.right = R.D.left + R.W;
        R.D.bottom = R.D.top + R.H;
        R.C = IntersectRects(R.D, tile);
        R.S = {R.C.left - R.D.left, R.D.bottom - R.C.bottom, R.C.left - R.D.left + R.W, R.D.bottom - R.C.bottom + R.H};
        R.visible = !R.C.IsEmpty();
        return R;
    }
    const double a = s.aspectRatio > 0 ? s.aspectRatio : 1.0;
    R.fy = std::max(a, 1.0);
    R.fx = std::max(1.0 / a, 1.0);
    R.W = rotated ? Trunc(s.rows * R.fy) : Trunc(s.columns * R.fx);
    R.H = rotated ? Trunc(s.columns * R.fx) : Trunc(s.rows * R.fy);
    if (R.W <= 0 || R.H <= 0) return R;
    double scale = g.scaled ? std::min(static_cast<double>(tile.Width()) / R.W, static_cast<double>(tile.Height()) / R.H) : 1.0;
    if (g.zoom != 0) scale *= g.zoom;
    R.scale = scale;
    if (scale <= 0) return R;
    const double px = g.position.x * g.zoom, py = g.position.y * g.zoom;
    R.D = {Trunc(cx - R.W * scale * 0.5 + px), Trunc(cy - R.H * scale * 0.5 + py), Trunc(cx + R.W * scale * 0.5 + px),
           Trunc(cy + R.H * scale * 0.5 + py)};
    R.C = IntersectRects(R.D, tile);
    if (R.C.IsEmpty()) return R;
    RECT S{Trunc(R.C.left - cx - px), Trunc(R.C.top - cy - py), Trunc(R.C.right - cx - px), Trunc(R.C.bottom - cy - py)};
    const int mx = (S.left + S.right) / 2, my = (S.top + S.bottom) / 2;
    S = {S.left - mx, S.top - my, S.right - mx, S.bottom - my};
    const double k = 1.0 / scale - 1.0;
    const int dx = Trunc(S.Width() * 0.5 * k), dy = Trunc(S.Height() * 0.5 * k);
    S = {S.left - dx, S.top - dy, S.right + dx, S.bottom + dy};
    const int ox = Trunc(mx / scale + R.W * 0.5), oy = Trunc(my / scale + R.H * 0.5);
    S = {S.left + ox, S.top + oy, S.right + ox, S.bottom + oy};
    if (S.bottom < R.H) {
        const int e = std::max(0, tile.top - R.D.top);
        const int move = Trunc(-2.0 * (S.Height() - R.H + e / scale));
        S.top += move;
        S.bottom += move;
    }
    if (S.Height() > R.H) {
        if (S.top < 0) S.top = S.bottom - R.H;
        else if (S.bottom > R.H) S.bottom = S.top + R.H;
    }
    if (S.Width() > R.W) {
        if (S.left < 0) S.left = S.right - R.W;
        else if (S.right > R.W) S.right = S.left + R.W;
    }
    R.S = S;
    R.visible = S.left < R.W || (S.bottom > 0 && S.top < R.H);
    return R;
}

int CDIMPLRenderer::Render(const CSliceGeometry& g, const PixelBufferDesc& s, const PixelBufferDesc& t) {
    // The caller's clear of the tile, once: all of it before the first write, or only around what
    // a pass wrote in full. A return before any write clears it all on the way out.
    struct TileClear {
        const std::function<void(const RECT&)>& clear;
        bool done = !clear;
        void Around(const RECT& written) {
            if (!done) clear(written);
            done = true;
        }
        ~TileClear() { Around(RECT{}); }
    } tileClear{g.clearTile};
    if (!t.pixels) return 0;
    const int mode = g.cacheMode;
    if (mode != 0 && (mode & 3) == 0) return 0;
    const bool colourSource = s.colourKind == 1 || s.colourKind == 3;
    const int interpolation = g.pixelForPixel ? 0 : g.interpolation;
    const int maxStored = (1 << GreyBits(s)) - 1;
    const bool colourTarget = t.colourKind == 1 || t.planes == 3;
    const bool greyWideTarget = !colourTarget && t.bitsAllocated == 16;

    Plan plan;
    const bool placeable = MakePlan(g, s, interpolation, plan);
    if (plan.rects.C.IsEmpty() || (!g.pixelForPixel && !plan.rects.visible)) return 1;  // nothing of it shows
    if (!placeable) return 0;
    // Rows of C that lie outside the target would be written past its ends.
    if (plan.rects.C.left < 0 || plan.rects.C.top < 0 || plan.rects.C.right > t.columns || plan.rects.C.bottom > t.rows)
        return 0;

    const ScratchTrim trim;
    if (mode == 0) {
        Image& holder = Scratch(kScratchSource);
        View v;
        if (!SourceView(s, v, holder, colourSource ? g.displayLUT : nullptr)) return 0;
        // Grey sampled without a filter into an 8-bit target (a scroll step): sampled through the
        // table into the target in one pass.
        if (plan.geometric.filter == raster::kNearest && !colourSource && !colourTarget && t.bitsAllocated == 8 &&
            s.bitsAllocated <= 16 && g.overlays.empty() && v.bands == 1) {
            const std::size_t entries = std::size_t{1} << GreyBits(s);
            std::vector<std::uint8_t> ramp;
            raster::Resampling r = plan.geometric;
            r.maxValue = maxStored;
            // Every pixel of C written, or none. A tile of a screen's size is drawn on two threads,
            // as the window's store is composed: more would take the cores the X server and the
            // loading need.
            const unsigned jobs = static_cast<long long>(r.dw) * r.dh >= kTwoThreadPixels ? 2 : 1;
            if (raster::ResampleNearestThrough(v, r, GreyTable(g, entries, ramp), entries, TargetStart(t, plan), t.rowStride,
                                               jobs, g.displayLUT ? g.displayRamp : nullptr)) {
                tileClear.Around(plan.rects.C);
                return 1;
            }
        }
        tileClear.Around(RECT{});
        Image& image = Scratch(kScratchCrop);
        bool scaleAfter = false;
        const bool scaleNow = g.pixelForPixel || plan.shrinkFirst || colourSource || greyWideTarget;
        if (!Geometric(v, plan, scaleNow, colourSource ? 255 : maxStored, image, scaleAfter)) return 0;
        return Finish(g, s, t, plan, image, scaleAfter) ? 1 : 0;
    }
    tileClear.Around(RECT{});
    bool ok = true;
    bool finished = false;
    if (mode & 1) {
        Image holder;
        View v;
        Image image;
        bool unused = false;
        if (!g.cacheSlot || !SourceView(s, v, holder, colourSource ? g.displayLUT : nullptr) ||
            !Geometric(v, plan, true, colourSource ? 255 : maxStored, image, unused)) {
            ok = false;
        } else {
            // finished from the image just made, which the cache then keeps
            const bool fits = image.width == plan.rects.C.Width() && image.height == plan.rects.C.Height();
            if ((mode & 2) && fits) ok = Finish(g, s, t, plan, image, false);
            finished = fits;
            auto cache = std::make_unique<RenderCache>();
            cache->width = image.width;
            cache->height = image.height;
            cache->bands = image.bands;
            cache->wide = image.wide;
            cache->u8 = std::move(image.u8);
            cache->u16 = std::move(image.u16);
            *g.cacheSlot = std::move(cache);
        }
    }
    if (ok && (mode & 2) && !finished) {
        RenderCache* cache = g.cacheSlot ? g.cacheSlot->get() : nullptr;
        if (!cache || cache->width != plan.rects.C.Width() || cache->height != plan.rects.C.Height()) return 0;
        // The cached samples are lent to the image for the finish (which only reads them) and
        // handed back after it, even when it throws: a drag step copies none of them.
        Image image;
        image.width = cache->width;
        image.height = cache->height;
        image.bands = cache->bands;
        image.wide = cache->wide;
        image.u8 = std::move(cache->u8);
        image.u16 = std::move(cache->u16);
        struct GiveBack {
            RenderCache& cache;
            Image& image;
            ~GiveBack() {
                cache.u8 = std::move(image.u8);
                cache.u16 = std::move(image.u16);
            }
        } giveBack{*cache, image};
        ok = Finish(g, s, t, plan, image, false);
    }
    return ok ? 1 : 0;
}

}  // namespace korvia::viewer
