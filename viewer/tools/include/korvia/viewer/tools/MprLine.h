// The MPR line: a distance line that cuts a volume and owns the MPR series of its plane. One
// line is shown on every image of its source series it applies to, so the image lists only refer
// to it: the lines live in one store and go only when their series is removed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/tools/LineTool.h"

namespace korvia::viewer {
class CSeriesNode;
}

namespace korvia::viewer::tools {

// The band of parallel planes across the line's image, as the reformatting keeps it: the line's
// unit normal (image pixels), where fraction 0 of the band lies along it and how wide it is, the
// fractions between which the MPR images lie and the planes one fraction holds.
struct MprBand {
    double nx = 0, ny = 0;
    double low = 0, width = 0;
    double start = 0.2, end = 0.8;
    double gap = 0.02;             // nearest a range end may come to the line
    double planesPerWidth = 0;     // planes over the whole width
    bool valid = false;
    // The band fraction of an image point.
    double FractionOf(double x, double y) const { return width > 0 ? (x * nx + y * ny - low) / width : 0; }
};

class CMPRTool : public CLineTool {
public:
    // Grabbed parts beside the two ends.
    enum : int { kHandleRangeStart = 4, kHandleRangeEnd = 5, kHandleSlab1 = 23, kHandleSlab2 = 24 };

    explicit CMPRTool(GraphicHost* view);

    int GetKind() const override { return kKindMPRLine; }
    void Draw(CDC* dc, int mode) override;
    int HitTest(int x, int y) override;
    void MoveHandle(POINT screen, int previousX, int previousY) override;
    void MoveBy(POINT to, int fromX, int fromY, bool noClamp) override;
    void BeginAt(POINT screen, bool notify) override;

    // ---- slab: the planes from the line to the slab vector's side, projected by maximum
    bool HasSlab() const { return slabX != 0 || slabY != 0; }
    // The slab handle drag from one screen point to another: the slab vector follows the drag
    // across the line.
    void DragSlab(POINT to, POINT from);
    // After an end moved: the slab turns with the line, its thickness kept.
    void KeepSlabPerpendicular();
    void ClearSlab();
    // Image points: the base of slab handle 0 or 1 (a quarter and three quarters along the line)
    // and the handle itself (the base moved by the slab vector).
    POINT SlabBase(int which) const;
    POINT SlabHandle(int which) const;
    // ---- range: the lines at the band's start and end fraction, image points
    void RangeLine(double fraction, POINT& a, POINT& b) const;
    void DragRange(POINT to, POINT from);
    // Planes between the range ends.
    int RangeCount() const;

    double slabX = 0, slabY = 0;  // image pixels from the line to the slab's far side
    int slabSide = 0;             // 0 none, 1 or 2: which side of the line
    bool slabStale = false;       // the slab changed sides: no plane made before survives
    MprBand band;
    bool rangeChanged = false;
    std::string labelFormat = "MPR %d";
    // Being dragged or its series being made again.
    bool IsActive() const { return dragging || regenerating; }
    // Both plane parameters large enough for the line to define a plane.
    bool DefinesPlane() const;
    // Moved parallel to itself so that it passes through an image point.
    void MoveThrough(POINT imagePoint);
    bool AppliesTo(int imageIndex) const;

    CSeriesNode* mprSeries = nullptr;
    bool generated = false;
    int number = 0;
    float planeA = 0;
    double planeB = 0;
    int imageCount = 0;  // MPR images the line can produce
    bool storing = false;
    bool dragging = false, regenerating = false;
    std::vector<int> images;  // indexes of the source images it applies to
    int sliceIndex = -1, sliceCount = 0;
    std::string errorText;
    // What the reformatting keeps for the line while it lives (its stack, planes and sampler).
    std::shared_ptr<void> engineState;
};

// The store that owns every MPR line.
class MprLineStore {
public:
    CMPRTool* Adopt(std::unique_ptr<CMPRTool> line);
    // Deletes the line; false when the store does not hold it.
    bool Delete(const InteractiveGraphic* line);
    bool Holds(const InteractiveGraphic* line) const;
    std::size_t Size() const { return lines_.size(); }

private:
    std::vector<std::unique_ptr<CMPRTool>> lines_;
};
MprLineStore& MprLines();

}  // namespace korvia::viewer::tools
