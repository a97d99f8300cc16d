// The 3-D cursor: a point picked on one view is looked up in every other view of the window,
// which moves to its image nearest to the point and marks where the point falls on it.
#include <cmath>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/view/MprVolume.h"

namespace korvia::viewer::view {

namespace {

// An MPR line of the view's study being dragged or rebuilt.
bool StudyHasActiveMPRLine(const SeriesView& view) {
    CStudyNode* study = view.GetSeries() ? view.GetSeries()->GetParent() : nullptr;
    if (!study) return false;
    for (int s = 0; s < study->GetSeriesCount(); ++s) {
        CSeriesNode* node = study->GetSeries(s);
        if (!node) break;
        for (int k = 0; k < node->GetSeriesSettingsCount(); ++k) {
            CSeriesSettings* settings = node->GetSeriesSettings(k);
            auto* attributes = settings ? settings->GetImageAttributesArray() : nullptr;
            if (!attributes) continue;
            for (CImageAttributes* a : *attributes)
                if (tools::ImageGraphics* g = tools::FindGraphics(a))
                    for (auto& m : g->measurements)
                        if (m->GetKind() == tools::kKindMPRLine && static_cast<tools::CMPRTool*>(m.get())->IsActive())
                            return true;
        }
    }
    return false;
}

// Distance from the point to the image's plane; negative when the image has no plane.
double PlaneDistance(const CImage& image, const CVector& p) {
    const CVector normal = CrossProduct(image.rowDirection, image.columnDirection);
    const double length = VectorLength(normal);
    if (length < 1e-9) return -1;
    return std::fabs(DotProduct(p - image.imagePosition, normal)) / length;
}

}  // namespace

void PlaceCursor3D(SeriesView& view, int x, int y) {
    CImage* image = view.GetCurrentImage();
    if (!image) return;
    const POINT p = image->ScreenToImage(x, y);
    if (p.x < 0 || p.y < 0 || p.x >= image->columns || p.y >= image->rows) return;
    if (StudyHasActiveMPRLine(view)) return;
    ViewWindow* window = view.GetSeriesWindow();
    if (!window) return;
    const CVector point = image->ScreenToPatient(x, y);
    for (int i = 0; i < window->GetViewCount(); ++i) {
        SeriesView* other = window->GetView(i);
        if (!other || other == &view || other->IsEmpty() || !other->GetSeries() || other->GetImageCount() <= 0 ||
            other->IsVolumeMode())
            continue;
        MoveToPoint3D(*other, point, image->frameOfReferenceUID);
    }
}

void MoveToPoint3D(SeriesView& view, const CVector& point, const std::string& frameOfReference) {
    if (StudyHasActiveMPRLine(view)) return;
    int nearest = -1;
    double best = 0;
    for (int i = 0; i < view.GetImageCount(); ++i) {
        CImage* image = view.GetImage(i);
        if (!image) continue;
        const double d = PlaneDistance(*image, point);
        if (d < 0) continue;
        if (nearest < 0 || d < best) nearest = i, best = d;  // ties keep the first
    }
    if (nearest < 0) return;
    CImage* image = view.GetImage(nearest);
    if (image->frameOfReferenceUID != frameOfReference) return;
    const bool outside = best > image->sliceThickness;
    const bool changed = nearest != view.GetCurrentImageIndex();
    view.SetCurrentImageIndex(nearest);
    view.RenderCurrentImage(false);
    const POINT at = image->ComputeVolumeProjection(point);
    tools::ImageGraphics& graphics = tools::GraphicsOf(*view.GetImageAttributes(nearest));
    if (changed && !outside)
        for (auto& m : graphics.measurements)
            if (m->GetKind() == tools::kKindMPRLine) {
                auto* line = static_cast<tools::CMPRTool*>(m.get());
                if (!line->DefinesPlane()) continue;
                line->SetTransformFrom(*image);
                line->MoveThrough(at);
            }
    // The mark of every other image of the view goes; this one shows only when the point is on it.
    for (int i = 0; i < view.GetImageCount(); ++i)
        if (tools::ImageGraphics* g = tools::FindGraphics(view.GetImageAttributes(i))) g->cursorShown = false;
    graphics.cursor3D = at;
    graphics.cursor.SetPosition(at.x, at.y);
    graphics.cursorShown = !outside;
    if (!outside) view.UpdateView();
}

}  // namespace korvia::viewer::view
