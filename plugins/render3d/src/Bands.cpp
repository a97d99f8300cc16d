/*
 * Shapes bands of colour and opacity into a piecewise parabolic curve and a per-voxel lookup
 * table, and reads band lists from binary files. Band bounds stay in modality values; the preset's
 * context turns them into stored values only when a curve or table is built, so it has to be set
 * before that. HalfCurvatures picks a curvature for each side of a band from its neighbours in the
 * list. BuildOpacityCurve and HalfOpacity share it together with Span and HalfY, so the drawn
 * curve and the alpha plane agree at every position they both cover.
 */
#include "Bands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace korvia::render3d {

namespace {

// Evaluates one channel of the hue hexagon, in degrees. The wrap is applied once, which is enough
// for the caller's offsets of 120 either way on a hue of 0 to 360.
float HueToComponent(float m1, float m2, float h) {
    if (h > 360) h -= 360;
    if (h < 0) h += 360;
    if (h < 60) return m1 + (m2 - m1) * h / 60;
    if (h < 180) return m2;
    if (h >= 240) return m1;
    return m1 + (m2 - m1) * (240 - h) / 60;
}

// Truncates rather than rounds, so 0.5 becomes 127; the clamp catches results just outside 0 to 1.
int ToByte(float c) { return std::clamp(static_cast<int>(c * 255), 0, 255); }

}  // namespace

// All three inputs run from 0 to 255, hue included, so 255 stands for 360 degrees. Hue 0,
// saturation 255 and luminance 127.5 give m2 = 1 and m1 = 0, hence red 255, green 0, blue 0.
void HLSToRGB(float hue, float saturation, float luminance, int& red, int& green, int& blue) {
    float l = luminance / 255, s = saturation / 255, h = hue / 255 * 360;
    float m2 = l <= 0.5f ? l * (1 + s) : l + s - l * s;
    float m1 = 2 * l - m2;
    float r, g, b;
    if (s == 0) {
        r = g = b = l;
    } else {
        r = HueToComponent(m1, m2, h + 120);
        g = HueToComponent(m1, m2, h);
        b = HueToComponent(m1, m2, h - 120);
    }
    red = ToByte(r), green = ToByte(g), blue = ToByte(b);
}

// Inverse of HLSToRGB on the same 0 to 255 scales. Pure blue gives l = 0.5, s = 1 and h = 4 + 1 -
// 1 = 4, which is 240 degrees and is returned as hue 170.
void RGBToHLS(int red, int green, int blue, float& hue, float& saturation, float& luminance) {
    float r = red / 255.0f, g = green / 255.0f, b = blue / 255.0f;
    float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    float l = (mx + mn) / 2, s = 0, h = 0;
    // Greys have no hue and would divide by a zero spread below, so they keep hue and saturation
    // 0.
    if (std::fabs(mx - mn) >= 1e-7f) {
        float d = mx - mn;
        s = l < 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
        float rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
        // The exact comparison works because mx is a copy of one of the three channels.
        if (r == mx) h = bc - gc;
        else if (g == mx) h = 2 + rc - bc;
        else h = 4 + gc - rc;
        h *= 60;
        if (h < 0) h += 360;
        if (h > 360) h -= 360;
    }
    hue = h / 360 * 255;
    saturation = s * 255;
    luminance = l * 255;
}

void DeriveColor(ColorOpacityBand& band) {
    HLSToRGB(band.Hue, band.Staturation, band.Luminance, band.red, band.green, band.blue);
}

ColorOpacityBand MakeBand(float hue, float saturation, float luminance, float left, float right, float opacity,
                          float sharpness) {
    ColorOpacityBand b;
    b.Hue = hue, b.Staturation = saturation, b.Luminance = luminance;
    b.Leftbound = left, b.Rightbound = right, b.Opacity = opacity, b.Sharpness = sharpness;
    DeriveColor(b);
    return b;
}

// Undoes the rescale and, for signed data, shifts by 32768 so that -32768 lands on index 0. A
// slope of zero or less counts as 1. With slope 1 and intercept -1024, value 0 is stored as 1024,
// or as 33792 when signed.
float ValueToStored(const PresetContext& c, float v) {
    float s = c.slope > 0 ? (v - c.intercept) / c.slope : v - c.intercept;
    return c.isSigned ? s + 32768 : s;
}

float StoredToValue(const PresetContext& c, float stored) {
    float s = c.isSigned ? stored - 32768 : stored;
    return c.slope > 0 ? s * c.slope + c.intercept : s + c.intercept;
}

// Curvature for a half with no neighbour to meet: the tangent of half the sharpness angle, in
// degrees, over the band width. Sharpness 90 on a width of 400 gives about 0.0025. The bounds must
// differ.
float Steepness(const ColorOpacityBand& band) {
    double k = std::tan(band.Sharpness * 0.5 * 3.14 / 180) / (band.Rightbound - band.Leftbound);
    return static_cast<float>(k);
}

// Finds the curvature that brings a half to a common opacity t at the join. t interpolates
// linearly between the two centres, so each opacity is weighted by the other band's width. Opacity
// 50 over width 400 beside 100 over width 500 gives t = 72.2; the left half of b then gets (72.2 -
// 100) / 250², about -0.00044. Only widths count, so a gap between the bands has no effect. A band
// with opacity below 1 gets a flat half.
float JoinCurvature(const ColorOpacityBand& a, const ColorOpacityBand& b, HalfSide side) {
    float wA = a.Rightbound - a.Leftbound, wB = b.Rightbound - b.Leftbound;
    float t = (a.Opacity * wB + b.Opacity * wA) / (wA + wB);
    if (side == HalfSide::LeftOfB) return b.Opacity < 1.0f ? 0 : (t - b.Opacity) / (wB * wB * 0.25f);
    return a.Opacity < 1.0f ? 0 : (t - a.Opacity) / (wA * wA * 0.25f);
}

// Null for an index outside the list, which HalfCurvatures relies on to detect a missing
// neighbour. The pointer goes stale once bands are added or removed.
const ColorOpacityBand* CColorOpacityPreset::GetBand(int index) const {
    return index < 0 || index >= GetBandCount() ? nullptr : &bands_[static_cast<std::size_t>(index)];
}
ColorOpacityBand* CColorOpacityPreset::GetBand(int index) {
    return index < 0 || index >= GetBandCount() ? nullptr : &bands_[static_cast<std::size_t>(index)];
}

bool CColorOpacityPreset::AddBand(const ColorOpacityBand* band) {
    if (!band) return false;
    bands_.push_back(*band);
    return true;
}

void CColorOpacityPreset::CopyFrom(const CColorOpacityPreset& other) {
    Modality = other.Modality, BodyPart = other.BodyPart, Name = other.Name, ImageName = other.ImageName;
    bands_ = other.bands_;
}

bool CColorOpacityPreset::RemoveBand(int index) {
    if (!GetBand(index)) return false;
    bands_.erase(bands_.begin() + index);
    return true;
}

// Requires a valid i, which isn't checked here. A negative curvature makes the opacity fall away
// from the band's centre, a positive one makes it rise.
void CColorOpacityPreset::HalfCurvatures(int i, float& kL, float& kR) const {
    const int n = GetBandCount();
    const ColorOpacityBand& b = bands_[static_cast<std::size_t>(i)];
    const float k = Steepness(b);
    const ColorOpacityBand* p = GetBand(i - 1);
    const ColorOpacityBand* q = GetBand(i + 1);
    auto positive = [](const ColorOpacityBand* band) { return band && band->Opacity > 0; };
    // Has to come first: the i == 0 case dereferences q, which exists only when there is a second
    // band.
    if (n == 1) {
        kL = -k, kR = k;
    } else if (!positive(&b)) {
        kL = 0, kR = 0;
    } else if (i == 0) {
        kL = q->Opacity >= b.Opacity ? -k : k;
        kR = JoinCurvature(b, *q, HalfSide::RightOfA);
    } else if (i == n - 1) {
        if (!positive(p)) {
            kL = -k, kR = k;
        } else {
            kL = JoinCurvature(*p, b, HalfSide::LeftOfB);
            kR = p->Opacity > b.Opacity ? -k : k;
        }
    } else {
        // A neighbour with zero opacity counts as absent, so that side falls back to the band's
        // own steepness, with the sign on the right chosen by comparing with the previous band.
        kL = positive(p) ? JoinCurvature(*p, b, HalfSide::LeftOfB) : -k;
        if (positive(q)) kR = JoinCurvature(b, *q, HalfSide::RightOfA);
        else kR = p->Opacity < b.Opacity ? k : -k;
    }
}

namespace {

struct HalfSpan {
    int xs, xm, xe;
};

// The centre is found in modality values and then converted; each position is truncated to a whole
// stored value.
HalfSpan Span(const PresetContext& c, const ColorOpacityBand& b) {
    return {static_cast<int>(ValueToStored(c, b.Leftbound)),
            static_cast<int>(ValueToStored(c, (b.Leftbound + b.Rightbound) * 0.5f)),
            static_cast<int>(ValueToStored(c, b.Rightbound))};
}

// Parabola around the centre, cut to 0 to 100. With c = -0.5, opacity 60 and x ten steps from xm,
// the result is -50 + 60 = 10.
int HalfY(float c, int x, int xm, float opacity) {
    float d = static_cast<float>(x - xm);
    return std::clamp(static_cast<int>(c * d * d + opacity), 0, 100);
}

// The end is exclusive, so the centre comes from the right half only and isn't emitted twice. An
// empty or reversed range adds nothing.
void AddHalf(std::vector<CurvePoint>& points, int from, int to, int xm, float c, float opacity) {
    for (int x = from; x < to; ++x) {
        CurvePoint p{x, HalfY(c, x, xm, opacity)};
        if (!points.empty() && points.back() == p) continue;
        points.push_back(p);
    }
}

}  // namespace

// Points follow list order and aren't sorted, so x can step backwards where bands overlap or are
// listed out of order.
bool CColorOpacityPreset::BuildOpacityCurve(std::vector<CurvePoint>* points) const {
    if (!points) return false;
    points->clear();
    for (int i = 0; i < GetBandCount(); ++i) {
        const ColorOpacityBand& b = bands_[static_cast<std::size_t>(i)];
        float kL, kR;
        HalfCurvatures(i, kL, kR);
        HalfSpan s = Span(context, b);
        AddHalf(*points, s.xs, s.xm, s.xm, kL, b.Opacity);
        AddHalf(*points, s.xm, s.xe, s.xm, kR, b.Opacity);
    }
    return true;
}

// Does not check that x lies inside the band; the caller must choose a position the band covers.
int CColorOpacityPreset::HalfOpacity(int i, int x) const {
    const ColorOpacityBand& b = bands_[static_cast<std::size_t>(i)];
    float kL, kR;
    HalfCurvatures(i, kL, kR);
    HalfSpan s = Span(context, b);
    return HalfY(x < s.xm ? kL : kR, x, s.xm, b.Opacity);
}

std::vector<ColorOpacityBand> EditorDefaultBands() {
    return {MakeBand(110, 240, 120, 0, 400, 50, 10), MakeBand(152, 186, 120, 500, 1000, 100, 10)};
}

// Differs from the editor's list only in the second band's sharpness, 20 instead of 10. As that
// band is last, this affects just its right half.
std::vector<ColorOpacityBand> RendererDefaultBands() {
    return {MakeBand(110, 240, 120, 0, 400, 50, 10), MakeBand(152, 186, 120, 500, 1000, 100, 20)};
}

// Clears the table first, so gaps between bands, an empty list or another method leave zeros.
// Where bands overlap, the later one overwrites the earlier.
void FillColorTable(const CColorOpacityPreset& bands, int method, ColorTable& table) {
    std::fill(table.planes.begin(), table.planes.end(), std::uint8_t{0});
    if (bands.GetBandCount() == 0) return;
    if (method != 0 && method != 1) return;
    std::uint8_t* r = table.plane(0);
    std::uint8_t* g = table.plane(1);
    std::uint8_t* b = table.plane(2);
    std::uint8_t* a = table.plane(3);
    for (int i = 0; i < bands.GetBandCount(); ++i) {
        const ColorOpacityBand& band = *bands.GetBand(i);
        // Method 0 leaves fully transparent bands out; method 1 still writes their colours.
        if (method == 0 && !(band.Opacity > 0)) continue;
        float lo = ValueToStored(bands.context, band.Leftbound);
        float hi = ValueToStored(bands.context, band.Rightbound);
        // Clamping to 0 and 65536 keeps v a valid index into each plane.
        int start = std::max(0, static_cast<int>(lo));
        int end = std::min(65536, static_cast<int>(hi));
        double s = 0.8 * (static_cast<double>(hi) - lo);
        for (int v = start; v < end; ++v) {
            double lightness = 0;
            // Brightness peaks at the right bound and falls to about 61% of the band's luminance
            // at the left one. Truncation can put the first v below lo, and that entry stays
            // black.
            if (hi >= lo && v >= lo && v <= hi && s != 0) {
                double d = std::fabs(static_cast<double>(hi) - v);
                lightness = band.Luminance * std::exp(-(d * d) / (3.14 * s * s));
            }
            int red, green, blue;
            HLSToRGB(band.Hue, band.Staturation, static_cast<float>(lightness), red, green, blue);
            r[v] = static_cast<std::uint8_t>(red);
            g[v] = static_cast<std::uint8_t>(green);
            b[v] = static_cast<std::uint8_t>(blue);
            // Scales percent to a byte by truncation: opacity 50 becomes 127.
            a[v] = static_cast<std::uint8_t>(static_cast<int>(2.55 * bands.HalfOpacity(i, v)));
        }
    }
}

// ---- the one-preset ".cos" file

namespace {

constexpr std::uint16_t kCosMarker = 0x0C0C;
constexpr char kCosSignature[19] = "QuenwickKorviaV1.8";  // 18 characters and the zero byte
// Marker 2, signature 19, marker 2 and band count 2 bytes; each band then takes seven 4-byte
// floats.
constexpr std::size_t kCosHead = 25;
constexpr std::size_t kCosBand = 28;

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Assembles the bits by shifts, so host byte order doesn't matter, and copies them with memcpy to
// avoid aliasing and alignment trouble.
float LeFloat(const unsigned char* p) {
    std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

bool CColorOpacityPreset::LoadCosFile(const std::string& path) {
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || data.size() < kCosHead) return false;
    if (Le16(&data[0]) != kCosMarker || std::memcmp(&data[2], kCosSignature, sizeof kCosSignature) != 0 ||
        Le16(&data[21]) != kCosMarker)
        return false;
    std::size_t n = Le16(&data[23]);
    // The size must match exactly: two bands need 25 + 56 = 81 bytes. This also keeps the reads
    // below in range.
    if (data.size() != kCosHead + kCosBand * n) return false;
    // Cleared only after all checks have passed, so a rejected file leaves the current bands in
    // place.
    bands_.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* p = &data[kCosHead + kCosBand * i];
        ColorOpacityBand b;
        // File order puts opacity and sharpness before the bounds, unlike MakeBand's parameters.
        // RGB isn't stored and is derived for each band.
        b.Hue = LeFloat(p), b.Staturation = LeFloat(p + 4), b.Luminance = LeFloat(p + 8);
        b.Opacity = LeFloat(p + 12), b.Sharpness = LeFloat(p + 16);
        b.Leftbound = LeFloat(p + 20), b.Rightbound = LeFloat(p + 24);
        DeriveColor(b);
        bands_.push_back(b);
    }
    return true;
}

}  // namespace korvia::render3d
