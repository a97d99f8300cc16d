/*
 * Keeps the measurement and annotation graphics of one image, draws them and copies them for the
 * image's attribute set. A visible graphic first gets a transform, then its style, then Draw. The
 * member functions build that transform from a tile rectangle and TransformValues, while the free
 * functions at the end use the one already stored in the image. The lists own their entries except
 * MPR lines, which the destructor lets go without deleting.
 */
#include "korvia/viewer/tools/ImageGraphics.h"

#include <algorithm>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/overlay/TemplateStore.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/ArrowTool.h"
#include "korvia/viewer/tools/LineTool.h"

namespace korvia::viewer::tools {

namespace {
// Highlighting wins when a graphic is also selected.
COLORREF StateColour(const InteractiveGraphic& g) {
    if (g.highlighted) return kColourHighlighted;
    if (g.selected) return kColourSelected;
    return kColourNormal;
}

// The attribute sets make their graphics here and draw them in the image's orientation.
const bool kInstalled = [] {
    // Runs during static initialisation and fills only hooks that are still empty, so a factory
    // installed earlier is kept.
    CImageAttributes::Environment& env = CImageAttributes::Env();
    if (!env.makeGraphics) env.makeGraphics = [] { return std::make_unique<ImageGraphics>(); };
    if (!env.orientationCorrection)
        env.orientationCorrection = [](CImage& image, const CSeriesSettings* settings, int& x, int& y, int& r) {
            if (settings) image.GetOrientationCorrection(settings->view.wantedRowLabel, settings->view.wantedColumnLabel, x, y, r);
        };
    return true;
}();
}  // namespace

// The body runs before the lists are destroyed, so this is the last chance to take MPR lines out
// of their unique_ptrs. Without release() the lists would delete objects that their store still
// holds.
ImageGraphics::~ImageGraphics() {
    SetDrawHook(nullptr);
    // MPR lines belong to their store (MprLines()); the lists only refer to them.
    for (auto& g : measurements)
        if (g && g->GetKind() == kKindMPRLine) (void)g.release();
}

// Takes ownership of the new tool. The old one drops its children while it still exists; null just
// removes the hook.
void ImageGraphics::SetDrawHook(std::unique_ptr<CCompositeGraphicTool> tool) {
    if (composite_) composite_->DeleteChildren();
    composite_ = std::move(tool);
}

// Keeps the list order. CreateCopy returns the base type, so the class is checked before the copy
// goes into a list; a null or a copy of another class is dropped. The composite tool is not
// copied.
std::unique_ptr<CImageAttributes::GraphicSlot> ImageGraphics::Copy(bool shareMPRTools, bool copyAll) const {
    (void)kInstalled;
    auto copy = std::make_unique<ImageGraphics>();
    copy->templateCount = templateCount;
    for (const auto& g : measurements) {
        if (!g) continue;
        if (shareMPRTools && g->GetKind() == kKindMPRLine) {
            // The same object in both sets: only its owner deletes it.
            copy->measurements.emplace_back(g.get());
            copy->sharesMPRTools_ = true;
            continue;
        }
        std::unique_ptr<InteractiveGraphic> c = g->CreateCopy(true, copyAll);
        if (dynamic_cast<CMeasureTool*>(c.get())) copy->measurements.push_back(std::move(c));
    }
    for (const auto& g : annotations) {
        if (!g) continue;
        std::unique_ptr<InteractiveGraphic> c = g->CreateCopy(true, copyAll);
        if (dynamic_cast<CImageAnnotation*>(c.get())) copy->annotations.push_back(std::move(c));
    }
    return copy;
}

// Maps the whole image into the tile rectangle. It has to come before Draw, because the tools turn
// image points into screen points through this transform.
void ImageGraphics::SetTransform(InteractiveGraphic& g, CImage& image, const RECT& to, const TransformValues& v) const {
    g.Set(0, 0, image.columns, image.rows, to.left, to.top, to.right, to.bottom, v.zoom, v.panX, v.panY, v.flipX,
          v.flipY, v.rotation, &image, v.zoomMode);
    // The visible part as the image's drawing works it out: labels keep clear of its edges.
    const RECT visible = g.GetVisibleRects();
    g.ScreenToImageRect(visible.left, visible.top, visible.right, visible.bottom);
}

void ImageGraphics::DrawMeasurements(CDC& dc, CImage& image, const RECT& to, const TransformValues& values,
                                     const CImageAttributes::MeasurementStyle& style, int target) {
    constexpr COLORREF kByState = CImageAttributes::kByState;
    // The composite tool follows the tile but draws itself elsewhere.
    if (composite_) SetTransform(*composite_, image, to, values);
    std::vector<InteractiveGraphic*> list;
    for (auto& g : measurements) list.push_back(g.get());
    for (std::size_t i = 0; i < list.size(); ++i) {
        InteractiveGraphic* g = list[i];
        if (!g || g->IsHidden()) continue;
        SetTransform(*g, image, to, values);
        auto* m = dynamic_cast<CMeasureTool*>(g);
        if (m) {
            // A tool in mode 4 or 6 keeps it and the others take the style's: with style mode 2, a
            // tool in mode 1 is drawn in 2.
            const int mode = m->drawMode == 4 || m->drawMode == 6 ? m->drawMode : style.drawMode;
            // kByState is a marker, not a colour: the line then shows highlight or selection, and
            // the label falls back to kColourLabel.
            m->SetStyle(mode, style.penStyle, style.lineWidth,
                        style.lineColour != kByState ? style.lineColour : StateColour(*m),
                        style.labelColour != kByState ? style.labelColour : kColourLabel, style.fontSize);
            if (auto* arrow = dynamic_cast<CArrowTool*>(m); arrow && arrow->label)
                arrow->label->SetStyle(0x00FFFFFF, 0, arrow->label->highlighted ? kColourHighlighted : 0, style.fontSize);
        }
        g->Draw(&dc, target);
        auto* line = dynamic_cast<CLineTool*>(g);
        if (!Tools().crossingAngles || !line || g->GetKind() != kKindLine || line->drawMode == 4) continue;
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            auto* other = dynamic_cast<CLineTool*>(list[j]);
            if (!other || other->GetKind() != kKindLine || other->IsHidden()) continue;
            POINT at;
            if (line->IntersectionWith(other, &at)) line->DrawCrossingAngles(&dc, other, at.x, at.y, target);
        }
    }
}

void ImageGraphics::DrawAnnotations(CDC& dc, CImage& image, const RECT& to, const TransformValues& values,
                                    const CImageAttributes::AnnotationStyle& style, int target) {
    // Tail to head: the first text lies on top.
    for (auto it = annotations.rbegin(); it != annotations.rend(); ++it) {
        InteractiveGraphic* g = it->get();
        if (!g || g->IsHidden()) continue;
        SetTransform(*g, image, to, values);
        if (auto* text = dynamic_cast<CImageAnnotation*>(g)) {
            // A fixed frame colour wins, then highlighting; otherwise the frame blends into the
            // background colour.
            const COLORREF frame = style.frameColour != CImageAttributes::kByState ? style.frameColour
                                   : text->highlighted                             ? kColourHighlighted
                                                                                   : style.backColour;
            text->SetStyle(style.textColour, style.backColour, frame, style.fontSize);
        }
        g->Draw(&dc, target);
    }
}

// The annotation goes to the tail, so the member DrawAnnotations paints it beneath the earlier
// ones. If the comment cannot be parsed, it is still added with the position and text from its
// constructor.
void ImageGraphics::AddCommentAnnotation(CImage& image, const RECT& to, const TransformValues& values,
                                         const std::string& comment) {
    auto text = std::make_unique<CImageAnnotation>(nullptr);
    SetTransform(*text, image, to, values);
    int x = 0, y = 0;
    std::string rest;
    if (ParseCommentAnnotation(comment, x, y, rest)) {
        text->position = {x, y};
        text->text = rest;
    }
    annotations.push_back(std::move(text));
}

std::unique_ptr<CImageAttributes::GraphicSlot> ImageGraphics::Clone(bool force) const {
    auto copy = std::make_unique<ImageGraphics>();
    copy->templateCount = templateCount;
    ForEach([&](const InteractiveGraphic* g) {
        if (auto c = g->CreateCopy(true, force)) copy->Add(std::move(c));
    });
    return copy;
}

// Takes ownership. The returned pointer stays valid while the list grows, since only the
// unique_ptrs move; null adds nothing.
InteractiveGraphic* ImageGraphics::Add(std::unique_ptr<InteractiveGraphic> graphic) {
    if (!graphic) return nullptr;
    auto& list = graphic->GetKind() == kKindText ? annotations : measurements;
    list.push_back(std::move(graphic));
    return list.back().get();
}

// Hands ownership to the caller, or returns null if neither list has the graphic. It is moved out
// first because erase would delete it.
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

// An empty slot, or one holding another class, gets a new ImageGraphics, and what it held before
// is destroyed. References from earlier calls then no longer hold.
ImageGraphics& GraphicsOf(CImageAttributes& attributes) {
    if (auto* g = dynamic_cast<ImageGraphics*>(attributes.graphics.get())) return *g;
    attributes.graphics = std::make_unique<ImageGraphics>();
    return static_cast<ImageGraphics&>(*attributes.graphics);
}

// Creates nothing, so callers must expect null for missing attributes, an empty slot or one of
// another class.
ImageGraphics* FindGraphics(const CImageAttributes* attributes) {
    return attributes ? dynamic_cast<ImageGraphics*>(attributes->graphics.get()) : nullptr;
}

void DrawMeasurements(CDC& dc, CImage& image, ImageGraphics& graphics, int mode, const GraphicStyle& style) {
    std::vector<CLineTool*> lines;
    for (auto& g : graphics.measurements) {
        // Set before the hidden test, so hidden graphics follow the image too.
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
    // Crossings wait until the loop is done: by then the lines all have the new transform, and no
    // later measurement is painted over the angles.
    if (!Tools().crossingAngles) return;
    for (CLineTool* a : lines)
        for (CLineTool* b : lines) {
            POINT at;
            // Comparing addresses lets only one order of a pair through, so its angles are drawn
            // once.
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
