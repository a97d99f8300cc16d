// How every fused picture is coloured: the blend method, the overlay's opacity, the single colour
// and the colour maps read from ColourMapping.txt; and the colour conversions that the fused
// pictures and the fusion dialogs share.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace korvia::viewer::fusion {

struct ColourMapping {
    std::string name;
    // the red, green and blue of each 8-bit input value
    std::array<std::array<std::uint8_t, 256>, 3> channels{};
};

struct FusionDisplaySettings {
    FusionDisplaySettings();

    int method = 2;  // 0 grey blend, 1 single-colour blend, 2 colour-map blend; others draw nothing
    double opacity = 0.5;
    double hue = 5.0, saturation = 207.0, lightness = 128.0;  // 0-255 scales
    int red = 0, green = 0, blue = 0;                          // the same colour, for the colour picker
    double lowValue = 400.0, highValue = 7000.0;               // input range of the single-colour lightness
    int mapIndex = -1;
    double lowBound = 0.0, highBound = 0.0;  // kept in the profile only
    std::vector<ColourMapping> maps;

    // Takes the maps; the index becomes 0 with at least one, else -1.
    void SetMaps(std::vector<ColourMapping> read);
    // Null when the index names no map.
    const ColourMapping* Map() const;
};

// The one object of the process.
FusionDisplaySettings& GetFusionDisplaySettings();

// 0-255 scales in and out; results truncated and limited to 0-255.
void HSLtoRGB(int& red, int& green, int& blue, double hue, double saturation, double lightness);
void RGBtoHSL(double& hue, double& saturation, double& lightness, int red, int green, int blue);
double HueToRGBComponent(double m1, double m2, double hueDegrees);
// The single-colour lightness of an input value; 0 when low > high.
double FusionLightness(double low, double high, double value);

// Each map: its name as the first word of a line, one free line, then 16 comma-separated values
// a line for 256 reds, a free line, 256 greens, a free line, 256 blues. A map cut short by the end
// of the text is dropped, with the maps before it kept.
std::vector<ColourMapping> ReadColourMaps(std::istream& in);
// Empty when the file cannot be read.
std::vector<ColourMapping> ReadColourMapFile(const std::string& path);

}  // namespace korvia::viewer::fusion
