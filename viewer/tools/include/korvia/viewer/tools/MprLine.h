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

class CMPRTool : public CLineTool {
public:
    explicit CMPRTool(GraphicHost* view);

    int GetKind() const override { return kKindMPRLine; }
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
