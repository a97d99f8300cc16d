/*
 * Renders one image of a fused series by blending the nearest slices of its two source series into
 * the record's RGB buffer. RenderRecord picks and loads the slices, takes the one with the smaller
 * field as the pixel grid, and has ComputeOverlap find the rectangle both share. RenderToGrey then
 * windows both to 8-bit grey and scales the larger one's part to that grid, after which the
 * overlay is coloured and mixed in. Pictures register themselves by serial number, so that other
 * code can hold a number and ask Find whether the picture still lives.
 */
#include "korvia/viewer/fusion/FusionPicture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/GreySamples.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/fusion/FusionSettings.h"

namespace korvia::viewer::fusion {

namespace {

// The distance given for planes that cannot be compared. FusionPicture::Nearest starts from it and
// asks for strictly less, so such a slice is not chosen by distance.
constexpr float kFar = 1e10f;

CVector Normal(const CImage& i) { return i.rowDirection.Cross(i.columnDirection); }

// The area of the pixel grid in squared spacing units; RenderRecord compares two of these to
// decide which image gives the grid.
double FusionExtent(const CImage& i) { return static_cast<double>(i.rows) * i.columns * i.rowSpacing * i.columnSpacing; }

// Floor, not a plain cast, so that negative positions round properly: -0.6 gives -1, where a cast
// of -0.1 would give 0 and Inside would accept a point that lies outside.
int Nearest(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// The point moved along n onto the plane through `on`.
CVector OntoPlane(const CVector& p, const CVector& on, const CVector& n) {
    // Dividing by the squared length lets n have any length but zero. With n = (0, 0, 2) and a
    // point 3 above the plane, 6 / 4 = 1.5, and n * 1.5 is the 3 to take off. ComputeOverlap
    // refuses a zero normal before this is reached.
    const double l = VectorLength(n);
    return p - n * (DotProduct(p - on, n) / (l * l));
}

CVector PixelPosition(const CImage& i, int column, int row) {
    // The row direction goes with the column index and column spacing, the column direction with
    // the row index and row spacing. The directions are used at their given length, so they must
    // be unit vectors for ProjectToPixel to reverse this.
    return i.imagePosition + i.rowDirection * (column * i.columnSpacing) + i.columnDirection * (row * i.rowSpacing);
}

bool Inside(POINT p, const CImage& i) { return p.x >= 0 && p.x < i.columns && p.y >= 0 && p.y < i.rows; }

// One corner of the overlap: the pixel of l under the corner of s, or, when that falls outside l,
// l's nearest pixel and the pixel of s under it.
bool Corner(const CImage& s, const CImage& l, const CVector& corner, POINT sInside, POINT& inS, POINT& inL) {
    // The corner is first moved onto the plane of l, since the two slices may lie some distance
    // apart.
    const POINT p = ProjectToPixel(OntoPlane(corner, l.imagePosition, Normal(l)), l);
    if (Inside(p, l)) {
        inL = p, inS = sInside;
        return true;
    }
    inL.x = std::clamp<int>(p.x, 0, l.columns - 1);
    inL.y = std::clamp<int>(p.y, 0, l.rows - 1);
    inS = ProjectToPixel(PixelPosition(l, inL.x, inL.y), s);
    // The upper bounds include columns and rows themselves, because ComputeOverlap uses the second
    // corner as the right and bottom edge of a half-open rectangle.
    return inS.x >= 0 && inS.x <= s.columns && inS.y >= 0 && inS.y <= s.rows;
}

// Keys' cubic (a = -0.5): the four weights of the taps around a sample at fraction t.
std::array<float, 4> CubicWeights(double t) {
    const auto k = [](double x) {
        x = std::fabs(x);
        if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
        if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
        return 0.0;
    };
    // The weights add up to 1. At t = 0 they are 0, 1, 0, 0, so a sample that falls on a source
    // pixel keeps its value; at t = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
    return {static_cast<float>(k(1 + t)), static_cast<float>(k(t)), static_cast<float>(k(1 - t)), static_cast<float>(k(2 - t))};
}

struct Taps {
    std::vector<int> index;     // 4 a sample, limited to the source
    std::vector<float> weight;  // 4 a sample
};

// Lists, for each of the `to` output samples, the four source samples and weights that make it.
// Both sizes must be at least 1, which RenderToGrey checks.
Taps MakeTaps(int from, int to) {
    Taps t;
    t.index.resize(static_cast<std::size_t>(to) * 4), t.weight.resize(static_cast<std::size_t>(to) * 4);
    const double scale = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        // Pixel centres are lined up, not pixel edges. From 4 to 8 samples, output 0 lies at 0.5 *
        // 0.5 - 0.5 = -0.25, so x0 is -1 and t is 0.75.
        const double x = (i + 0.5) * scale - 0.5;
        const int x0 = static_cast<int>(std::floor(x));
        const std::array<float, 4> w = CubicWeights(x - x0);
        for (int k = 0; k < 4; ++k) {
            // Taps beyond an end repeat the edge sample: the taps -2, -1, 0, 1 of that output 0
            // become 0, 0, 0, 1.
            t.index[static_cast<std::size_t>(i) * 4 + k] = std::clamp(x0 - 1 + k, 0, from - 1);
            t.weight[static_cast<std::size_t>(i) * 4 + k] = w[static_cast<std::size_t>(k)];
        }
    }
    return t;
}

// The display value of every stored value: the linear window of the views over the rescaled value.
void WindowTable(const CImage& image, Window w, std::vector<std::uint8_t>& table) {
    const GreySamples samples = GreySamples::Of(image);
    const bool signedData = samples.Signed();
    // One entry for every raw value the sample width can hold, even when fewer bits are stored, so
    // the pixel loops can index without a range check.
    const std::size_t n = samples.Wide() ? 65536 : 256;
    table.resize(n);
    // A slope of 0 would turn every value into the intercept, so it is taken as 1.
    const double slope = image.rescaleSlope == 0 ? 1.0 : image.rescaleSlope, intercept = image.rescaleIntercept;
    if (w.width < 1) {
        // no window anywhere: the whole stored range
        const double range = std::ldexp(1.0, std::clamp(image.bitsStored, 1, 16));
        // Signed data with 12 bits stored, slope 1 and intercept -1024 has range 4096 and low
        // -2048 - 1024 = -3072, which gives width 4096 and centre -1024.
        const double low = (signedData ? -range / 2 : 0) * slope + intercept;
        w.width = range * std::fabs(slope);
        w.centre = low + w.width / 2;
    }
    const bool invert = image.photometric == "MONOCHROME1";
    // Width 256 and centre 128 give bottom 0 and top 255, and rescaled values 0 to 255 then map
    // onto themselves. At width 1 both bounds meet and the table is a plain step.
    const double bottom = w.centre - 0.5 - (w.width - 1) / 2, top = w.centre - 0.5 + (w.width - 1) / 2;
    for (std::size_t raw = 0; raw < n; ++raw) {
        const double m = samples.Stored(static_cast<unsigned>(raw)) * slope + intercept;
        double g = m <= bottom ? 0 : m > top ? 255 : ((m - (w.centre - 0.5)) / std::max(w.width - 1, 1.0) + 0.5) * 255;
        g = std::clamp(g + 0.5, 0.0, 255.0);
        // MONOCHROME1 shows its lowest value as white, so the result is turned round after
        // windowing.
        table[raw] = static_cast<std::uint8_t>(invert ? 255 - static_cast<int>(g) : static_cast<int>(g));
    }
}

}  // namespace

// The distance from the position of a to the plane of b, measured along b's normal, so a shift
// within the plane does not count: positions (0, 0, 4) and (10, 0, 1) with normals along z are 3
// apart. Planes tilted by more than 5 degrees, a missing image or a zero normal give kFar.
float PlaneDistance(const CImage* a, const CImage* b) {
    if (!a || !b) return kFar;
    const CVector na = Normal(*a), nb = Normal(*b);
    const double la = VectorLength(na), lb = VectorLength(nb);
    if (la <= 1e-6 || lb <= 1e-6) return kFar;
    // The absolute value makes opposite normals count as parallel. Rounding can push the quotient
    // just above 1, where acos would give NaN, hence the limit.
    const double cosine = std::min(1.0, std::fabs(DotProduct(na, nb)) / (la * lb));
    if (std::fabs(std::acos(cosine) * 180 / 3.1415926) > 5.0) return kFar;
    return static_cast<float>(std::fabs(DotProduct(a->imagePosition - b->imagePosition, nb)) / lb);
}

// The pixel may lie outside the image, so callers check or clamp it. An axis with no usable
// spacing or direction leaves its coordinate at 0.
POINT ProjectToPixel(const CVector& point, const CImage& image) {
    const CVector d = point - image.imagePosition;
    const double lr = VectorLength(image.rowDirection), lc = VectorLength(image.columnDirection);
    POINT p{0, 0};
    if (std::fabs(image.columnSpacing) >= 1e-6 && lr > 0) p.x = Nearest(DotProduct(d, image.rowDirection) / lr / image.columnSpacing);
    if (std::fabs(image.rowSpacing) >= 1e-6 && lc > 0) p.y = Nearest(DotProduct(d, image.columnDirection) / lc / image.rowSpacing);
    return p;
}

// Finds the shared rectangle from two opposite corners of s: rs in pixels of s, rl in pixels of l.
// With both 8 x 8 at the same position and axes, spacing 1 for s and 2 for l, the last pixel of s
// lies at 7 / 2 = 3.5, rounded to 4, so rs is 0, 0, 8, 8 and rl is 0, 0, 4, 4.
bool ComputeOverlap(const CImage& s, const CImage& l, PixelRect& rs, PixelRect& rl) {
    if (VectorLength(Normal(l)) <= 1e-6 || s.columns <= 0 || s.rows <= 0 || l.columns <= 0 || l.rows <= 0) return false;
    POINT s0, l0, s1, l1;
    if (!Corner(s, l, s.imagePosition, POINT{0, 0}, s0, l0)) return false;
    if (!Corner(s, l, PixelPosition(s, s.columns - 1, s.rows - 1), POINT{s.columns, s.rows}, s1, l1)) return false;
    rs = {s0.x, s0.y, s1.x, s1.y};
    rl = {l0.x, l0.y, l1.x, l1.y};
    // Refuses an empty overlap, and also images whose axes run in opposite directions, since the
    // second corner then lands left of or above the first.
    if (rs.left >= rs.right || rs.top >= rs.bottom || rl.left >= rl.right || rl.top >= rl.bottom) return false;
    rs.left = std::clamp(rs.left, 0, s.columns), rs.right = std::clamp(rs.right, 0, s.columns);
    rs.top = std::clamp(rs.top, 0, s.rows), rs.bottom = std::clamp(rs.bottom, 0, s.rows);
    return true;
}

// Makes a w x h grey picture of the src rectangle, which must lie wholly inside the image. One
// sample a pixel goes through the window table; 8-bit interleaved colour is averaged without a
// window. Other layouts return false before out is touched.
bool RenderToGrey(const CImage& image, const PixelRect& src, const Window& window, int w, int h, std::vector<std::uint8_t>& out) {
    const unsigned char* pixels = CImage::GetPixelData(&image);
    if (!pixels || w < 1 || h < 1 || src.Width() < 1 || src.Height() < 1 || src.left < 0 || src.top < 0 ||
        src.right > image.columns || src.bottom > image.rows)
        return false;
    const int samples = std::max(image.samplesPerPixel, 1);
    const bool wide = image.bitsAllocated > 8;
    if (samples != 1 && (samples != 3 || wide || image.planarConfiguration != 0)) return false;
    const int sw = src.Width(), sh = src.Height();
    // Kept per thread so that repeated renders reuse the memory; each is resized for the call in
    // hand.
    thread_local std::vector<std::uint8_t> table, grey;
    thread_local std::vector<float> across;
    if (samples == 1) WindowTable(image, window, table);
    // the source rectangle in display values
    grey.resize(static_cast<std::size_t>(sw) * sh);
    for (int y = 0; y < sh; ++y) {
        const std::size_t row = static_cast<std::size_t>(src.top + y) * image.columns + src.left;
        std::uint8_t* g = grey.data() + static_cast<std::size_t>(y) * sw;
        if (samples == 3) {
            const unsigned char* p = pixels + row * 3;
            for (int x = 0; x < sw; ++x, p += 3) g[x] = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
        } else if (wide) {
            std::uint16_t v;
            for (int x = 0; x < sw; ++x) {
                // Copied bytewise because the byte buffer need not be aligned for 16-bit access.
                std::memcpy(&v, pixels + (row + static_cast<std::size_t>(x)) * 2, 2);
                g[x] = table[v];
            }
        } else {
            for (int x = 0; x < sw; ++x) g[x] = table[pixels[row + static_cast<std::size_t>(x)]];
        }
    }
    out.resize(static_cast<std::size_t>(w) * h);
    if (sw == w && sh == h) {
        std::copy(grey.begin(), grey.end(), out.begin());
        return true;
    }
    // separable bicubic: along the rows, then down the columns
    const Taps tx = MakeTaps(sw, w), ty = MakeTaps(sh, h);
    // The width is already final here and the height still that of the source. Floats keep the
    // negative and overshooting values of the cubic until the second pass has used them.
    across.resize(static_cast<std::size_t>(w) * sh);
    for (int y = 0; y < sh; ++y) {
        const std::uint8_t* g = grey.data() + static_cast<std::size_t>(y) * sw;
        float* a = across.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const int* i = &tx.index[static_cast<std::size_t>(x) * 4];
            const float* k = &tx.weight[static_cast<std::size_t>(x) * 4];
            a[x] = g[i[0]] * k[0] + g[i[1]] * k[1] + g[i[2]] * k[2] + g[i[3]] * k[3];
        }
    }
    for (int y = 0; y < h; ++y) {
        const int* i = &ty.index[static_cast<std::size_t>(y) * 4];
        const float* k = &ty.weight[static_cast<std::size_t>(y) * 4];
        const float* r0 = across.data() + static_cast<std::size_t>(i[0]) * w;
        const float* r1 = across.data() + static_cast<std::size_t>(i[1]) * w;
        const float* r2 = across.data() + static_cast<std::size_t>(i[2]) * w;
        const float* r3 = across.data() + static_cast<std::size_t>(i[3]) * w;
        std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const float v = r0[x] * k[0] + r1[x] * k[1] + r2[x] * k[2] + r3[x] * k[3] + 0.5f;
            // Negative weights can take a sharp edge below 0 or above 255, so the sum is limited
            // before the cast.
            o[x] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
    }
    return true;
}

// ---- the picture ------------------------------------------------------------------------------

namespace {
// The living pictures by number; the user-interface thread makes, finds and deletes them.
std::map<std::uint64_t, FusionPicture*>& LivingPictures() {
    // Built at first use, so a picture made during static initialization still finds the map
    // ready.
    static std::map<std::uint64_t, FusionPicture*> living;
    return living;
}
// Starts at 1 because FusionMethodModel uses 0 for no picture. Numbers are not handed out again,
// so an old serial cannot match a later picture.
std::uint64_t nextPicture = 1;
}  // namespace

FusionPicture* FusionPicture::Find(std::uint64_t serial) {
    auto it = LivingPictures().find(serial);
    return it == LivingPictures().end() ? nullptr : it->second;
}

FusionPicture::FusionPicture(Hooks hooks) : hooks_(std::move(hooks)), serial_(nextPicture++) {
    // Without a load hook, an image counts as loaded when its pixels are already in memory.
    if (!hooks_.load) hooks_.load = [](CImage& image) { return CImage::GetPixelData(&image) != nullptr; };
    LivingPictures()[serial_] = this;
}

FusionPicture::~FusionPicture() { LivingPictures().erase(serial_); }

bool FusionPicture::Initialize(CSeriesNode* fusionSeries) {
    auto* series = dynamic_cast<FusionSeries*>(fusionSeries);
    // Both layers must exist; on failure the series set earlier stays in place.
    if (!series || !series->GetLayerSource(0) || !series->GetLayerSource(1)) return false;
    series_ = series;
    return true;
}

CSeriesNode* FusionPicture::Base() const { return series_ ? series_->GetLayerSource(0) : nullptr; }
CSeriesNode* FusionPicture::Overlay() const { return series_ ? series_->GetLayerSource(1) : nullptr; }

bool FusionPicture::Uses(const CSeriesNode* series) const {
    return series && (series == series_ || series == Base() || series == Overlay());
}

// The images are swapped only after the layers were, and either step failing gives false.
bool FusionPicture::SwapSeries() { return series_ && series_->SwapLayers() && series_->SwapLayerImages(); }

FusionDisplaySettings& FusionPicture::Settings() const { return hooks_.settings ? *hooks_.settings : GetFusionDisplaySettings(); }

bool FusionPicture::Render(int imageIndex) {
    CImage* record = series_ ? series_->GetImage(imageIndex) : nullptr;
    return record && RenderRecord(*record);
}

CImage* FusionPicture::Nearest(CSeriesNode* series, const CImage& record) const {
    // The first image is the fallback when no slice is parallel to the record. On equal distances
    // the earlier slice stays.
    CImage* best = series->GetImageCount() ? series->GetImage(0) : nullptr;
    float nearest = kFar;
    for (int i = 0; i < series->GetImageCount(); ++i)
        if (const float d = PlaneDistance(&record, series->GetImage(i)); d < nearest) nearest = d, best = series->GetImage(i);
    return best;
}

// The window of a view that shows the series, looked up at each picture (a view that closed
// leaves nothing behind); else the image's own.
Window FusionPicture::WindowOf(CSeriesNode* series, const CImage& image) const {
    // A view with a width below 1 has no window yet. If the image has none either, WindowTable
    // falls back to the whole stored range.
    if (CSeriesSettings* s = hooks_.settingsOf ? hooks_.settingsOf(series) : nullptr; s && s->windowWidth >= 1)
        return {s->windowWidth, s->windowCentre};
    return {image.windowWidth, image.windowCentre};
}

bool FusionPicture::RenderRecord(CImage& record) {
    CSeriesNode* baseSeries = Base();
    CSeriesNode* overlaySeries = Overlay();
    if (!baseSeries || !overlaySeries) return false;
    CImage* base = Nearest(baseSeries, record);
    CImage* overlay = Nearest(overlaySeries, record);
    // Cleared before the first check on the slices, so the text left after a render that got this
    // far belongs to that render.
    unreadable_.clear();
    if (!base || !overlay) return false;
    for (CImage* source : {base, overlay})
        if (!hooks_.load(*source)) {
            if (source->CannotBeRead()) unreadable_ = source->UnreadableText();
            return false;
        }
    FusionDisplaySettings& fs = Settings();
    const int method = fs.method;
    if (method < 0 || method > 2) return false;
    const ColourMapping* map = method == 2 ? fs.Map() : nullptr;
    if (method == 2 && !map) return false;

    // the smaller field gives the grid; on equal fields the one the record was made on
    const double eo = FusionExtent(*overlay), eb = FusionExtent(*base);
    const auto grid = [&](const CImage& i) { return i.columns == record.columns && i.rows == record.rows; };
    const bool overlaySmaller = eo < eb || (eo == eb && (grid(*overlay) || !grid(*base)));
    const CImage& s = overlaySmaller ? *overlay : *base;
    const CImage& l = overlaySmaller ? *base : *overlay;
    // The rectangle rs indexes straight into the record's pixels, which works only when the record
    // has the grid of s.
    if (record.columns != s.columns || record.rows != s.rows) return false;
    PixelRect rs, rl;
    if (!ComputeOverlap(s, l, rs, rl)) return false;
    const Window ws = WindowOf(overlaySmaller ? overlaySeries : baseSeries, s);
    const Window wl = WindowOf(overlaySmaller ? baseSeries : overlaySeries, l);
    // Scaled to the size of rs, so one pixel of large_ lies over one pixel of the record. In
    // small_ the whole image keeps its own size and is not resampled.
    if (!RenderToGrey(l, rl, wl, rs.Width(), rs.Height(), large_)) return false;
    if (!RenderToGrey(s, {0, 0, s.columns, s.rows}, ws, s.columns, s.rows, small_)) return false;

    unsigned char** buffer = CImage::GetPixelDataAddress(&record);
    const std::size_t size = static_cast<std::size_t>(record.rows) * record.columns * 3;
    // The buffer stays with the record and is written again by the next render. The blend below
    // touches just the overlap; the rest of a new buffer is 0, so black.
    if (!*buffer) *buffer = new (std::nothrow) unsigned char[size]();
    if (!*buffer) return false;
    // Set before the colours are made, because FusionLightness reads them: value 128 gives 128 *
    // 192 / 256 + 0.5 = 96.5. BuildColourBar uses the same two fields.
    fs.lowValue = 0.0, fs.highValue = 256.0;

    const double a = fs.opacity;
    // the colour of each overlay value, made once a picture
    std::array<std::array<double, 3>, 256> colour{};
    for (int o = 0; o < 256; ++o) {
        if (method == 0) {
            colour[static_cast<std::size_t>(o)] = {static_cast<double>(o), static_cast<double>(o), static_cast<double>(o)};
        } else if (method == 1) {
            int r = 0, g = 0, b = 0;
            HSLtoRGB(r, g, b, fs.hue, fs.saturation, FusionLightness(fs.lowValue, fs.highValue, o));
            colour[static_cast<std::size_t>(o)] = {static_cast<double>(r), static_cast<double>(g), static_cast<double>(b)};
        } else {
            for (std::size_t c = 0; c < 3; ++c) colour[static_cast<std::size_t>(o)][c] = map->channels[c][static_cast<std::size_t>(o)];
        }
    }
    const std::vector<std::uint8_t>& baseGrey = overlaySmaller ? large_ : small_;
    const std::vector<std::uint8_t>& overlayGrey = overlaySmaller ? small_ : large_;
    // the larger image's buffer covers the overlap only
    const bool baseIsRegion = overlaySmaller;
    unsigned char* out = *buffer;
    for (int y = rs.top; y < rs.bottom; ++y) {
        for (int x = rs.left; x < rs.right; ++x) {
            const std::size_t whole = static_cast<std::size_t>(y) * record.columns + x;
            // The larger image's buffer starts at the corner of rs, so its index is relative to
            // that corner and its row length is the width of rs.
            const std::size_t region = static_cast<std::size_t>(y - rs.top) * rs.Width() + (x - rs.left);
            const double b = baseGrey[baseIsRegion ? region : whole];
            const int o = overlayGrey[baseIsRegion ? whole : region];
            const std::array<double, 3>& c = colour[static_cast<std::size_t>(o)];
            unsigned char* p = out + whole * 3;
            // Opacity 0 shows the base alone and 1 the overlay alone. Base 100 and colour 200 at
            // opacity 0.25 give 75 + 50 = 125; fractions are cut off.
            for (std::size_t k = 0; k < 3; ++k) p[k] = static_cast<unsigned char>(b * (1 - a) + c[k] * a);
        }
    }
    // This window maps 0 to 255 onto itself, so the blended values are shown unchanged.
    if (method == 0) record.windowWidth = 256.0f, record.windowCentre = 128.0f;
    return true;
}

}  // namespace korvia::viewer::fusion
