// An arrow: a line with a filled head at the end and a cross at the start, optionally carrying a
// text annotation that it owns, moves along and passes its states on to.
#pragma once

#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/MeasureTool.h"

namespace korvia::viewer::tools {

class CArrowTool : public LinearMeasureTool {
public:
    explicit CArrowTool(GraphicHost* view, InteractiveGraphic* parent = nullptr) : LinearMeasureTool(view, parent) {}
    CArrowTool(const CArrowTool& other, bool keepIdentity);

    void Set(int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop, int dstRight, int dstBottom,
             float zoom, int panX, int panY, int flipX, int flipY, int rotation, const ImageGeometry* geometry,
             int zoomMode) override;
    void SetTransformFrom(CImage& image) override;
    int GetKind() const override { return kKindArrow; }
    void SetHighlighted(bool on, bool notify) override;
    bool SyncFrom(InteractiveGraphic* other, bool notify) override;
    void ClearLinked() override;
    void Nudge(int distance) override;
    void Draw(CDC* dc, int mode) override;
    int HitTest(int x, int y) override;
    bool IsOnGraphic(int x, int y) override { return PointInPolygon(x, y, start.x, start.y, end.x, end.y); }
    void SetLinked(bool on, bool notify) override;
    void CopyGeometry(InteractiveGraphic* other) override;
    double GetValue() override;
    bool PrepareMenu() override { return BuildCommonMenu(); }
    void SetStartPoint(POINT screen, int, int, bool notify) override;
    void BeginAt(POINT screen, bool notify) override;
    void SetEndPoint(POINT screen, int, int, bool notify) override;
    void MoveHandle(POINT screen, int, int) override;
    void MoveBy(POINT to, int fromX, int fromY, bool noClamp) override;

    void ClampToImage();
    // The head's four corners at the tip, for a tile of that size.
    static std::vector<POINT> ArrowHead(POINT tail, POINT tip, const RECT& tile);
    void DrawArrowHead(CDC* dc, int tailX, int tailY, int tipX, int tipY, COLORREF fill, const CDC::Pen& pen) const;

    std::unique_ptr<CImageAnnotation> label;

protected:
    std::unique_ptr<InteractiveGraphic> MakeCopy(bool keepIdentity) const override {
        return std::make_unique<CArrowTool>(*this, keepIdentity);
    }

private:
    void MoveText(int dx, int dy);
};

}  // namespace korvia::viewer::tools
