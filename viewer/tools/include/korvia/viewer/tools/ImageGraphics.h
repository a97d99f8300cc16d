// The graphics of one image within one series settings object: the measurement list (lines,
// arrows, ellipses) and the annotation list (free texts), owned by the image's attributes, the
// composite tool attached to the image, and their drawing with the colours of their states.
#pragma once

#include <memory>
#include <vector>

#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/tools/Composite.h"
#include "korvia/viewer/tools/Cursor3D.h"
#include "korvia/viewer/tools/Graphic.h"

namespace korvia::viewer::tools {

inline constexpr COLORREF kColourNormal = 0x0000A5FF, kColourSelected = 0x0000FF00, kColourHighlighted = 0x00E6CD00,
                          kColourLabel = 0x00808080;

class ImageGraphics : public CImageAttributes::GraphicSlot {
public:
    ImageGraphics() = default;
    ImageGraphics(const ImageGraphics&) = delete;
    ImageGraphics& operator=(const ImageGraphics&) = delete;
    // The composite tool first lets its children go; MPR lines stay with their store.
    ~ImageGraphics() override;

    std::unique_ptr<CImageAttributes::GraphicSlot> Clone(bool force) const override;
    // MPR lines are shared (not copied) when `shareMPRTools`; other graphics are copied, those
    // without the keep-on-copy flag only with `copyAll`. The composite tool is not copied.
    std::unique_ptr<CImageAttributes::GraphicSlot> Copy(bool shareMPRTools, bool copyAll) const override;
    void DrawMeasurements(CDC& dc, CImage& image, const RECT& to, const TransformValues& values,
                          const CImageAttributes::MeasurementStyle& style, int target) override;
    void DrawAnnotations(CDC& dc, CImage& image, const RECT& to, const TransformValues& values,
                         const CImageAttributes::AnnotationStyle& style, int target) override;
    void AddCommentAnnotation(CImage& image, const RECT& to, const TransformValues& values,
                              const std::string& comment) override;
    // Attaches a composite tool (null: none); one attached before lets its children go and is deleted.
    void SetDrawHook(std::unique_ptr<CCompositeGraphicTool> tool);
    CCompositeGraphicTool* GetDrawHook() const { return composite_.get(); }
    bool SharesMPRTools() const { return sharesMPRTools_; }

    std::vector<std::unique_ptr<InteractiveGraphic>> measurements;
    std::vector<std::unique_ptr<InteractiveGraphic>> annotations;
    // Measurement templates placed on the image (they block calibration).
    int templateCount = 0;
    // The 3-D cursor's mark in image pixels, drawn only while `cursorShown`.
    POINT cursor3D{};
    bool cursorShown = false;
    // Its mark (a copy of the attributes starts with a new one).
    C3DCursor cursor;

    // Takes the graphic; text annotations go to the annotation list.
    InteractiveGraphic* Add(std::unique_ptr<InteractiveGraphic> graphic);
    // Removes and gives back the graphic; null when it is not here.
    std::unique_ptr<InteractiveGraphic> Take(const InteractiveGraphic* graphic);
    bool Contains(const InteractiveGraphic* graphic) const;
    int SelectedCount() const;
    template <typename F>
    void ForEach(F&& f) const {
        for (const auto& g : measurements) f(g.get());
        for (const auto& g : annotations) f(g.get());
    }

private:
    void SetTransform(InteractiveGraphic& g, CImage& image, const RECT& to, const TransformValues& values) const;

    std::unique_ptr<CCompositeGraphicTool> composite_;
    bool sharesMPRTools_ = false;
};

// The graphics of the attributes, made on first use.
ImageGraphics& GraphicsOf(CImageAttributes& attributes);
// Null when the attributes have none.
ImageGraphics* FindGraphics(const CImageAttributes* attributes);

struct GraphicStyle {
    int penStyle = 0, lineWidth = 1, fontSize = 10;
    const COLORREF* colour = nullptr;       // null: by state
    const COLORREF* labelColour = nullptr;  // null: grey
    // Free texts.
    COLORREF textColour = 0x00FFFFFF, backColour = 0;
    const COLORREF* frameColour = nullptr;  // null: the background (light blue when highlighted)
    int textSize = 10;
};

// The measurements of the image in the image's transform of its last drawing, with the crossing
// angles of distance lines while they are switched on; then the free texts.
void DrawMeasurements(CDC& dc, CImage& image, ImageGraphics& graphics, int mode, const GraphicStyle& style);
void DrawAnnotations(CDC& dc, CImage& image, ImageGraphics& graphics, int mode, const GraphicStyle& style);

}  // namespace korvia::viewer::tools
