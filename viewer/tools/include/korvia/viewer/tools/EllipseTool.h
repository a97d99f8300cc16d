// The elliptical region: area, mean and standard deviation of the pixels inside it (HU on CT),
// shown in a three-line label once the region is drawn.
#pragma once

#include <cstdint>

#include "korvia/viewer/tools/MeasureTool.h"

namespace korvia::viewer::tools {

struct RegionStatistics {
    std::int64_t count = 0;
    double mean = 0, deviation = 0;  // stored values, before rescaling
};
// The pixels of `image` inside the ellipse of the two corners (image pixels). Signed samples are
// read as the display reads them: two's complement. No pixel data, or no pixel inside: zeros.
RegionStatistics EllipseStatistics(const CImage& image, POINT corner1, POINT corner2);

class CEllipseTool : public RectangleBoundMeasureTool {
public:
    explicit CEllipseTool(GraphicHost* view, InteractiveGraphic* parent = nullptr)
        : RectangleBoundMeasureTool(view, parent) {}
    CEllipseTool(const CEllipseTool& other, bool keepIdentity);

    int GetKind() const override { return kKindEllipse; }
    void Nudge(int distance) override;
    void Draw(CDC* dc, int mode) override;
    int HitTest(int x, int y) override;
    bool IsOnGraphic(int x, int y) override;
    void CopyGeometry(InteractiveGraphic* other) override;
    double GetValue() override;
    bool PrepareMenu() override { return BuildCommonMenu(); }
    void SetStartPoint(POINT screen, int, int, bool notify) override;
    void BeginAt(POINT screen, bool notify) override;
    void SetEndPoint(POINT screen, int, int, bool notify) override;
    void MoveHandle(POINT screen, int, int) override;
    void MoveLabel(int x, int y, int previousX, int previousY) override;
    void MoveBy(POINT to, int fromX, int fromY, bool noClamp) override;

    void ComputeStatistics();
    // No pixel lies inside: the corners share a row or a column of the image.
    bool IsEmptyRegion() const;
    void AttachLabelToNearestCorner();
    void PlaceLabel(int w, int h);
    // Corner i of the bounding rectangle: 0 start, 1 (x2, y1), 2 (x1, y2), 3 end.
    POINT Corner(int i) const;

    // The corner a dragged label is attached to, -1 for none.
    int anchorCorner = -1;
    int activeHandle = 0;
    std::string areaText, meanText, deviationText;
    int showStatistics = 0;

protected:
    std::unique_ptr<InteractiveGraphic> MakeCopy(bool keepIdentity) const override {
        return std::make_unique<CEllipseTool>(*this, keepIdentity);
    }

private:
    void ClampCorners();
    bool AxesSwapped() const;
};

}  // namespace korvia::viewer::tools
