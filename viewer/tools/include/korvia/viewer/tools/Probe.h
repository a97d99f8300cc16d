// The pixel probe: the image coordinates and the rescaled value (HU on CT) or the colour of the
// pixel under the cursor, in a box beside it that avoids the tile's edges.
#pragma once

#include "korvia/viewer/tools/Graphic.h"

namespace korvia::viewer::tools {

class CProbeTool : public CTransform {
public:
    explicit CProbeTool(GraphicHost* view) : view(view) {}
    void SetTransformFrom(CImage& image);
    CImage* GetImage() const { return image_; }

    // Nothing when the point is off the image.
    void Draw(CDC* dc, int x, int y);
    // The text for image point p; empty when p is off the image.
    std::string Text(POINT p) const;

    int ReadSigned8(int column, int row) const;
    int ReadUnsigned8(int column, int row) const;
    int ReadSigned16(int column, int row) const;
    int ReadUnsigned16(int column, int row) const;
    void ReadRGB(int column, int row, int& red, int& green, int& blue) const;

    int boxAbove = 0, boxRight = 0;
    GraphicHost* view;
    RECT lastBox{};

private:
    const unsigned char* Pixels() const;
    CImage* image_ = nullptr;
};

}  // namespace korvia::viewer::tools
