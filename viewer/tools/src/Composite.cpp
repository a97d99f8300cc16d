/*
 * Lets a group of graphics act as one by passing each call on to a list of owned children.
 * Highlight, selection and link changes go to the children first with notify off and then to the
 * base class, so a listener hears of the group once and not once per child. Hit queries walk the
 * list from the front and stop at the first child that answers.
 */
#include "korvia/viewer/tools/Composite.h"

namespace korvia::viewer::tools {

CCompositeGraphicTool::~CCompositeGraphicTool() {
    DeleteChildren();
    view = nullptr;
}

// Destroys the children one at a time from the front of the list.
void CCompositeGraphicTool::DeleteChildren() {
    while (!children.empty()) children.pop_front();
}

// Takes ownership and needs a non-null child; the returned pointer is borrowed and ends with the
// child.
InteractiveGraphic* CCompositeGraphicTool::AddChild(std::unique_ptr<InteractiveGraphic> child) {
    child->parent = this;
    children.push_back(std::move(child));
    return children.back().get();
}

void CCompositeGraphicTool::Set(int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop,
                                int dstRight, int dstBottom, float zoom, int panX, int panY, int flipX, int flipY,
                                int rotation, const ImageGeometry* geometry, int zoomMode) {
    InteractiveGraphic::Set(srcLeft, srcTop, srcRight, srcBottom, dstLeft, dstTop, dstRight, dstBottom, zoom, panX, panY,
                            flipX, flipY, rotation, geometry, zoomMode);
    for (auto& c : children)
        c->Set(srcLeft, srcTop, srcRight, srcBottom, dstLeft, dstTop, dstRight, dstBottom, zoom, panX, panY, flipX, flipY,
               rotation, geometry, zoomMode);
}

void CCompositeGraphicTool::SetTransformFrom(CImage& image) {
    InteractiveGraphic::SetTransformFrom(image);
    for (auto& c : children) c->SetTransformFrom(image);
}

void CCompositeGraphicTool::SetHighlighted(bool on, bool notify) {
    // When the group cannot be highlighted the children are left alone, and the base call below
    // clears the group's own flag.
    if (canHighlight)
        for (auto& c : children) c->SetHighlighted(on, false);
    InteractiveGraphic::SetHighlighted(on, notify);
}

void CCompositeGraphicTool::SetSelected(bool on, bool notify) {
    if (canSelect)
        for (auto& c : children) c->SetSelected(on, false);
    InteractiveGraphic::SetSelected(on, notify);
}

void CCompositeGraphicTool::SetLinked(bool on, bool notify) {
    if (canLink)
        for (auto& c : children) c->SetLinked(on, false);
    InteractiveGraphic::SetLinked(on, notify);
}

void CCompositeGraphicTool::Draw(CDC* dc, int mode) {
    for (auto& c : children) c->Draw(dc, mode);
}

int CCompositeGraphicTool::HitTest(int x, int y) {
    for (auto& c : children)
        if (const int part = c->HitTest(x, y)) return part;
    return kHitNone;
}

bool CCompositeGraphicTool::IsOnGraphic(int x, int y) {
    for (auto& c : children)
        if (c->IsOnGraphic(x, y)) return true;
    return false;
}

// One child that is not greater is enough; an empty group gives false.
bool CCompositeGraphicTool::IsNotGreater(InteractiveGraphic* other) {
    for (auto& c : children)
        if (c->IsNotGreater(other)) return true;
    return false;
}

}  // namespace korvia::viewer::tools
