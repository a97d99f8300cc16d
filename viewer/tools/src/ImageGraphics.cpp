#include "korvia/viewer/tools/ImageGraphics.h"

#include <algorithm>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/tools/ArrowTool.h"
#include "korvia/viewer/tools/LineTool.h"

namespace korvia::viewer::tools {

std::unique_ptr<CImageAttributes::GraphicSlot> ImageGraphics::Clone(bool force) const {
    auto copy = std::make_unique<ImageGraphics>();
    copy->templateCount = templateCount;
    ForEach([&](const InteractiveGraphic* g) {
        if (auto c = g->CreateCopy(true, force)) copy->Add(std::move(c));
    });
    return copy;
}

InteractiveGraphic* ImageGraphics::Add(std::unique_ptr<InteractiveGraphic> graphic) {
    if (!graphic) return nullptr;
    auto& list = graphic->GetKind() == kKindText ? annotations : measurements;
    list.push_back(std::move(graphic));
    return list.back().get();
}

std::unique_ptr<InteractiveGraphic> ImageGraphics::Take(const InteractiveGraphic* graphic) {
    for (auto* list : {&measurements, &annotations}) {
        auto it = std::find_if(list->begin(), list->end(), [&](const auto& g) { return g.get() == graphic; });
        if (it == list->end()) continue;
        std::unique_ptr<InteractiveGraphic> out = std::move(*it);
        list->erase(it);
        return out;
    }
    return nullptr;
}

bool ImageGraphics::Contains(const InteractiveGraphic* graphic) const {
    bool found = false;
    ForEach([&](const InteractiveGraphic* g) { found = found || g == graphic; });
    return found;
}

int ImageGraphics::SelectedCount() const {
    return static_cast<int>(std::count_if(measurements.begin(), measurements.end(), [](const auto& g) { return g->selected; }));
}

ImageGraphics& GraphicsOf(CImageAttributes& attributes) {
    if (auto* g = dynamic_cast<ImageGraphics*>(attributes.graphics.get())) return *g;
    attributes.graphics = std::make_unique<ImageGraphics>();
    return static_cast<ImageGraphics&>(*attributes.graphics);
}

ImageGraphics* FindGraphics(const CImageAttributes* attributes) {
    return attributes ? dynamic_cast<ImageGraphics*>(attributes->graphics.get()) : nullptr;
}

namespace {

COLORREF StateColour(const InteractiveGraphic& g) {
    if (g.highlighted) return kColourHighlighted;
    if (g.selected) return kColourSelected;
    return kColourNormal;
}

}  // namespace

void DrawMeasurements(CDC& dc, CImage& image, ImageGraphics& graphics, int mode, const GraphicStyle& style) {
    std::vector<CLineTool*> lines;
    for (auto& g : graphics.measurements) {
        g->SetTransformFrom(image);
        if (g->IsHidden()) continue;
        if (auto* m = dynamic_cast<CMeasureTool*>(g.get())) {
            m->SetStyle(2, style.penStyle, style.lineWidth, style.colour ? *style.colour : StateColour(*m),
                        style.labelColour ? *style.labelColour : kColourLabel, style.fontSize);
            if (auto* arrow = dynamic_cast<CArrowTool*>(m); arrow && arrow->label) {
                const COLORREF c = style.colour ? *style.colour : StateColour(*arrow);
                arrow->label->SetStyle(c, style.backColour, c, style.fontSize);
            }
        }
        g->Draw(&dc, mode);
        if (auto* line = dynamic_cast<CLineTool*>(g.get())) lines.push_back(line);
    }
    if (!Tools().crossingAngles) return;
    for (CLineTool* a : lines)
        for (CLineTool* b : lines) {
            POINT at;
            if (a != b && a < b && a->IntersectionWith(b, &at)) a->DrawCrossingAngles(&dc, b, at.x, at.y, mode);
        }
}

void DrawAnnotations(CDC& dc, CImage& image, ImageGraphics& graphics, int mode, const GraphicStyle& style) {
    for (auto& g : graphics.annotations) {
        g->SetTransformFrom(image);
        if (g->IsHidden()) continue;
        if (auto* text = dynamic_cast<CImageAnnotation*>(g.get())) {
            const COLORREF frame =
                style.frameColour ? *style.frameColour : text->highlighted ? kColourHighlighted : style.backColour;
            text->SetStyle(style.textColour, style.backColour, frame, style.textSize);
        }
        g->Draw(&dc, mode);
    }
}

}  // namespace korvia::viewer::tools
