// A line of free text on an image, on an opaque background in a thin frame; also the text of an
// arrow. It cannot be selected.
#pragma once

#include "korvia/viewer/tools/Graphic.h"

namespace korvia::viewer::tools {

class CArrowTool;

class CImageAnnotation : public InteractiveGraphic {
public:
    explicit CImageAnnotation(GraphicHost* view);
    CImageAnnotation(GraphicHost* view, InteractiveGraphic* parent);
    CImageAnnotation(const CImageAnnotation& other, bool keepIdentity);

    void SetStyle(COLORREF text, COLORREF back, COLORREF frame, int size) {
        textColour = text, backColour = back, frameColour = frame, fontSize = size;
    }
    void Set(int x, int y, const std::string& newText, int cx, int cy) {
        position = {x, y}, text = newText, boxSize = {cx, cy};
    }
    using InteractiveGraphic::Set;
    void AttachToArrow();
    void DetachFromArrow();
    void MoveBy(int toX, int toY, int fromX, int fromY, bool noClamp, bool fromScreen);
    bool UpdateLayout();
    void KeepInImage();
    int GetPointSize(CDC* dc, int mode) const;

    int GetKind() const override { return kKindText; }
    void SetHighlighted(bool on, bool notify) override;
    bool SyncFrom(InteractiveGraphic* other, bool notify) override;
    void ClearLinked() override;
    void Nudge(int distance) override;
    void Draw(CDC* dc, int mode) override;
    int HitTest(int x, int y) override;
    bool IsOnGraphic(int x, int y) override;
    void SetLinked(bool on, bool notify) override;
    void CopyGeometry(InteractiveGraphic* other) override;
    double GetValue() override;
    bool PrepareMenu() override { return BuildConditionalMenu(); }

    POINT position{}, corner{};
    SIZE boxSize{};
    RECT textRect{};
    std::string text;
    COLORREF textColour = 0x00FFFFFF, backColour = 0, frameColour = 0;
    int fontSize = 1;
    int editable = 1;
    GraphicHost* view;
    CArrowTool* ownerArrow = nullptr;

protected:
    std::unique_ptr<InteractiveGraphic> MakeCopy(bool keepIdentity) const override {
        return std::make_unique<CImageAnnotation>(*this, keepIdentity);
    }
};

}  // namespace korvia::viewer::tools
