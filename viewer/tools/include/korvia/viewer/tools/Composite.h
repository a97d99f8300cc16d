// A graphic made of child graphics that it owns and answers for as one.
#pragma once

#include <list>

#include "korvia/viewer/tools/Graphic.h"

namespace korvia::viewer::tools {

class CCompositeGraphicTool : public InteractiveGraphic {
public:
    explicit CCompositeGraphicTool(GraphicHost* view) : view(view) {}
    ~CCompositeGraphicTool() override = 0;

    void DeleteChildren();
    // Takes the child and makes this its parent.
    InteractiveGraphic* AddChild(std::unique_ptr<InteractiveGraphic> child);

    void Set(int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop, int dstRight, int dstBottom,
             float zoom, int panX, int panY, int flipX, int flipY, int rotation, const ImageGeometry* geometry,
             int zoomMode) override;
    void SetTransformFrom(CImage& image) override;
    void SetHighlighted(bool on, bool notify) override;
    void SetSelected(bool on, bool notify) override;
    void Draw(CDC* dc, int mode) override;
    int HitTest(int x, int y) override;
    bool IsOnGraphic(int x, int y) override;
    void SetLinked(bool on, bool notify) override;
    bool IsNotGreater(InteractiveGraphic* other) override;

    GraphicHost* view;
    std::list<std::unique_ptr<InteractiveGraphic>> children;
};

}  // namespace korvia::viewer::tools
