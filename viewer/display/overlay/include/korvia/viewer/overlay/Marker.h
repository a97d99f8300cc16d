// The mammography marker: the image laterality above the view position, each centred in its own
// box, in one corner of the image, optionally framed; placed by offsets (pixels or percent of the
// area), beside the overlay text, or on a background spot of the image. One marker lives for one
// drawing. Not thread-safe.
#pragma once

#include <string>

#include "korvia/viewer/DeviceContext.h"

namespace korvia::viewer {

// The fifteen fields of the "Marker Settings" text.
struct MarkerFields {
    int offsetUnit = 0;  // 0 pixels, 1 percent, 2 follow the overlay text
    int autoPlace = 0;
    int horizontal = 25, vertical = 25;
    int corner = 3;
    int autoSize = 1;
    int width = 50, height = 50;
    int upperDefaultSize = 1, upperSize = -1;
    std::string upperFont = "-1";
    int lowerDefaultSize = 1, lowerSize = -1;
    std::string lowerFont = "-1";
    int frame = 1;

    static MarkerFields Parse(const std::string& text);
    std::string Text() const;
};

// The stored pixels the background search reads, in the image's own rows and columns.
struct MarkerPixels {
    const void* data = nullptr;
    int columns = 0, rows = 0;
    int bitsAllocated = 8, bitsStored = 0;  // 0: as allocated
    int pixelRepresentation = 0;             // 1 signed (kept moved up by half the range, as the image's buffer)
};

class CMarker {
public:
    // `textSizeFactor` sizes the fonts as it sizes the overlay text (240 on screen).
    CMarker(CDC* dc, const RECT* area, const MarkerPixels* image, const std::string& settings, int textSizeFactor = 240,
            const std::string& defaultFace = {});

    void SetTexts(const std::string& upper, const std::string& lower);
    void SetOffsets(const int* horizontal, const int* vertical);
    void SetCorner(const int* corner);
    void Draw();

    const RECT& UpperBox() const { return upper_; }
    const RECT& LowerBox() const { return lower_; }
    const FontSpec& UpperFont() const { return upperFont_; }

    // The search for a background spot, exposed for its tests: (x, y) in area coordinates.
    POINT FindBackground() const;
    // The mean stored value of the region at (x, y) of box size, in area coordinates.
    long RegionMean(int x, int y) const;

private:
    bool Layout();
    void Place();

    CDC* dc_;
    RECT area_;
    const MarkerPixels* image_;
    MarkerFields f_;
    std::string upperText_, lowerText_;
    FontSpec upperFont_, lowerFont_;
    RECT upper_{}, lower_{};
    int boxWidth_ = 0, boxHeight_ = 0;
};

// The upper text of an MG image: its laterality, with " M" when magnified (0018,1114 above 0, not 1).
std::string MarkerUpperText(const std::string& laterality, const std::string& magnification);

// The marker as the image drawing puts it on an MG image: shown when the marker is on, at the
// marker quadrant, beside the overlay text when it follows it (`markerPoint` from the layout).
// False when nothing was drawn.
struct MarkerImageTexts {
    std::string modality, imageLaterality, magnification, viewPosition;
};
bool DrawMammoMarker(CDC& dc, const RECT& area, const MarkerImageTexts& image, const MarkerPixels* pixels,
                     const int* markerPoint);

}  // namespace korvia::viewer
