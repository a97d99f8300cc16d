// Colour/opacity bands: the band list (also what preset files hold), the HLS conversions, the
// mapping between modality and stored values, the opacity curve and the colour-table fill.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvia/render3d/Manager3D.h"

namespace korvia::render3d {

struct CurvePoint {
    int x = 0;  // position (stored value, or modality value without a context)
    int y = 0;  // opacity 0..100
    bool operator==(const CurvePoint&) const = default;
};

void HLSToRGB(float hue, float saturation, float luminance, int& red, int& green, int& blue);
void RGBToHLS(int red, int green, int blue, float& hue, float& saturation, float& luminance);
// Sets red, green and blue from the band's hue, saturation and luminance.
void DeriveColor(ColorOpacityBand& band);
ColorOpacityBand MakeBand(float hue, float saturation, float luminance, float left, float right, float opacity,
                          float sharpness);

float ValueToStored(const PresetContext& context, float value);
float StoredToValue(const PresetContext& context, float stored);

enum class HalfSide { LeftOfB, RightOfA };
float JoinCurvature(const ColorOpacityBand& a, const ColorOpacityBand& b, HalfSide side);
float Steepness(const ColorOpacityBand& band);

class CColorOpacityPreset {
public:
    std::string Modality, BodyPart, Name, ImageName;
    PresetContext context;

    const ColorOpacityBand* GetBand(int index) const;
    ColorOpacityBand* GetBand(int index);
    int GetBandCount() const { return static_cast<int>(bands_.size()); }
    void ClearBands() { bands_.clear(); }
    bool AddBand(const ColorOpacityBand* band);
    void AddBand(const ColorOpacityBand& band) { bands_.push_back(band); }
    void CopyBands(const CColorOpacityPreset& other) { bands_ = other.bands_; }
    // Texts and bands; never the context.
    void CopyFrom(const CColorOpacityPreset& other);
    bool RemoveBand(int index);
    const std::vector<ColorOpacityBand>& Bands() const { return bands_; }
    void SetBands(const std::vector<ColorOpacityBand>& bands) { bands_ = bands; }

    // False only without a point list.
    bool BuildOpacityCurve(std::vector<CurvePoint>* points) const;
    // The curvatures of band i's two halves.
    void HalfCurvatures(int i, float& left, float& right) const;
    // The opacity this band's half containing stored position x gives.
    int HalfOpacity(int i, int x) const;

    // Replaces the bands with those of a ".cos" file; texts and context stay.
    bool LoadCosFile(const std::string& path);

private:
    std::vector<ColorOpacityBand> bands_;
};

// The two default bands of the editor and of a new renderer.
std::vector<ColorOpacityBand> EditorDefaultBands();
std::vector<ColorOpacityBand> RendererDefaultBands();

// Four planes of 65536 bytes: R, G, B, A, indexed by stored voxel value.
struct ColorTable {
    std::vector<std::uint8_t> planes = std::vector<std::uint8_t>(4 * 65536, 0);
    std::uint8_t* plane(int p) { return planes.data() + p * 65536; }
    const std::uint8_t* plane(int p) const { return planes.data() + p * 65536; }
};

// Colour-mode fill from a band list whose context is the study's. `method` is 0 or 1 (the last
// method other than slab is passed for slab).
void FillColorTable(const CColorOpacityPreset& bands, int method, ColorTable& table);

}  // namespace korvia::render3d
