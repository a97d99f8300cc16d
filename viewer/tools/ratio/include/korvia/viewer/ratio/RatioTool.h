// The cardiothoracic-ratio tool: three distance lines (heart right of the midline, heart left of
// it, thorax) and a label with the ratio, placed by the chest plug-in and measured again whenever
// the user drags a line. The lines and the label are ordinary graphics of the image's lists; the
// tool is the image's composite and keeps them together. User-interface thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "korvia/viewer/ratio/Ratio.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/Composite.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/LineTool.h"

namespace korvia::viewer::CTR {

class CTool : public tools::CCompositeGraphicTool {
public:
    // `graphics` are those of `image` in the view's current tile; they own the tool once it is
    // handed to them as their composite, and they outlive it.
    CTool(tools::GraphicHost* view, tools::ImageGraphics& graphics, CImage& image);
    ~CTool() override;

    // 3: binds the plug-in entry (function_load_error) and builds the lines and the label;
    // 0: drops them.
    void SetState(int state);
    int GetState() const { return state_; }
    // Measures the image with the plug-in; CTR::exception on a refusal or degenerate lines.
    void Run();
    // After a failed run: the lines at their default places and the failure text in the label.
    void ResetToDefaultLines();
    // The plug-in's lines of the last run again (the default lines when no run succeeded).
    void RestoreResult();
    // Takes the lines and the label out of the image's lists.
    void Detach();

    int GetKind() const override { return tools::kKindRatio; }
    double GetValue() override;
    bool PrepareMenu() override { return false; }
    void Set(int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop, int dstRight, int dstBottom,
             float zoom, int panX, int panY, int flipX, int flipY, int rotation, const ImageGeometry* geometry,
             int zoomMode) override;
    void SetTransformFrom(CImage& image) override;
    void SetSelected(bool on, bool notify) override;
    void SetHighlighted(bool on, bool notify) override;

    const IData* Data() const { return data_.get(); }
    const IData* SavedResult() const { return saved_.get(); }
    tools::CLineTool* Line(int i) const { return lines_[static_cast<std::size_t>(i)]; }
    tools::CImageAnnotation* Label() const { return label_; }
    bool HasChildren() const { return label_ != nullptr; }

    // Shows the detection warning after a run; the program's message box.
    std::function<void(const std::string&)> warn;

private:
    void BuildChildren();
    CTRImage ReadImageParameters() const;
    void ScaleToPixels(IData& data) const;
    void UpdateAxes();
    void LinesFromData();
    void DataFromLines();
    void UpdateLabelText();
    void PlaceLabel();
    void SetDefaultLines();
    void OnSelectionChanged(tools::InteractiveGraphic* g);
    void OnHighlightChanged(tools::InteractiveGraphic* g);
    void OnLineChanged(tools::InteractiveGraphic* g);
    bool Alive(const tools::InteractiveGraphic* g) const { return g && graphics_->Contains(g); }

    tools::ImageGraphics* graphics_;
    CImage* target_;
    int state_ = 0;
    std::unique_ptr<COperation> operation_;
    bool ready_ = false;
    std::unique_ptr<IData> data_;
    std::unique_ptr<IData> saved_;
    std::array<tools::CLineTool*, 3> lines_{};
    tools::CImageAnnotation* label_ = nullptr;
    tools::GraphicCommandRef onSelection_, onHighlight_, onLine_;
    int swap_ = 1;  // -1 when the tile shows the image turned by a quarter
    int flipX_ = 1, flipY_ = 1;
};

}  // namespace korvia::viewer::CTR
