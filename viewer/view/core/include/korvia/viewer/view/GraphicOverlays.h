// The layers a series view paints over its tiles: the profile's corner text through the
// text-overlay manager with the mammography marker, the measurements, templates and annotations
// of each tile's image through its attribute set's passes, and last the graphic being drawn.
#pragma once

#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/view/ViewHost.h"

namespace korvia::viewer {
class COverlayManager;
}

namespace korvia::viewer::view {

class GraphicInput;

class GraphicOverlays : public TileOverlays {
public:
    explicit GraphicOverlays(GraphicInput* input = nullptr) : input_(input) {}
    void SetInput(GraphicInput* input) { input_ = input; }
    void PaintText(CDC& dc, CImage& image, const RECT& tile, const TextArgs& args) override;
    void PaintMeasurements(CDC& dc, CImage& image, CImageAttributes& attributes, const RECT& imageRect) override;
    void PaintTemplates(CDC& dc, CImage& image, CImageAttributes& attributes, const RECT& imageRect) override;
    void PaintAnnotations(CDC& dc, CImage& image, CImageAttributes& attributes, const RECT& imageRect) override;
    void PaintLabel(CDC& dc, CImage& image, const RECT& imageRect) override;

    tools::GraphicStyle style;
    int mode = tools::kDrawStandard;

private:
    GraphicInput* input_;
};

// The manager whose layouts every image's corner text uses from now on (null: none).
void InstallOverlayLayouts(COverlayManager* manager);

}  // namespace korvia::viewer::view
