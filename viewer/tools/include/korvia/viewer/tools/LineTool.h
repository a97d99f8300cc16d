// The distance line: its length in centimetres (with the spacing's mark on projection
// radiographs) or in pixels near the end point, and the two angles where it crosses another line.
#pragma once

#include "korvia/viewer/tools/MeasureTool.h"

namespace korvia::viewer::tools {

class CLineTool : public LinearMeasureTool {
public:
    explicit CLineTool(GraphicHost* view, InteractiveGraphic* parent = nullptr);
    CLineTool(const CLineTool& other, bool keepIdentity);

    int GetKind() const override { return kKindLine; }
    void Nudge(int distance) override;
    void Draw(CDC* dc, int mode) override;
    int HitTest(int x, int y) override;
    bool IsOnGraphic(int x, int y) override;
    void CopyGeometry(InteractiveGraphic* other) override;
    double GetValue() override;
    bool PrepareMenu() override { return BuildConditionalMenu(); }
    void SetStartPoint(POINT screen, int, int, bool notify) override;
    void BeginAt(POINT screen, bool notify) override;
    void SetEndPoint(POINT screen, int, int, bool notify) override;
    void MoveHandle(POINT screen, int, int) override;
    void MoveLabel(int x, int y, int previousX, int previousY) override;
    void MoveBy(POINT to, int fromX, int fromY, bool noClamp) override;

    void ComputeLengthLabel();
    // The label's rectangle for the text's extent (w, h).
    void PlaceLabel(int w, int h);
    bool IntersectionWith(CLineTool* other, POINT* at);
    void DrawCrossingAngles(CDC* dc, CLineTool* other, int x, int y, int mode);
    // The two angles that DrawCrossingAngles writes, in whole degrees; false when none.
    bool CrossingAngles(CLineTool* other, int& theta, int& supplement) const;

    std::string lengthText;
    double lengthValue = 0;
    int lengthInPixels = 1;
    std::string angleFormat;

protected:
    std::unique_ptr<InteractiveGraphic> MakeCopy(bool keepIdentity) const override {
        return std::make_unique<CLineTool>(*this, keepIdentity);
    }
};

}  // namespace korvia::viewer::tools
