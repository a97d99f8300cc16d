// Stack scrolling, the end of a burst, linked views and reference lines.
#include <algorithm>
#include <cmath>

#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::view {

namespace {

CVector Cross(const CVector& a, const CVector& b) {
    return CVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
double Dot(const CVector& a, const CVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Holds the re-entrancy flag for one drive of the other views.
struct SyncGuard {
    SyncGuard() { SyncInProgress() = true; }
    ~SyncGuard() { SyncInProgress() = false; }
};

}  // namespace

std::string SeriesView::OrientationLabel(const CImage& image) {
    const CVector n = Cross(image.rowDirection, image.columnDirection);
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ax == 0 && ay == 0 && az == 0) return {};
    if (az >= ax && az >= ay) return "Ax";
    if (ax >= ay) return "Sag";
    return "Cor";
}

float SeriesView::AxisPosition(const CImage& image, const std::string& label) {
    if (label == "Ax") return static_cast<float>(image.imagePosition.z);
    if (label == "Sag") return static_cast<float>(image.imagePosition.x);
    if (label == "Cor") return static_cast<float>(image.imagePosition.y);
    return 0;
}

void SeriesView::OnTimer(int id) {
    if (id == kTimerScrollBurst)
        EndStackScroll();
    else if (id == kTimerCursorShown && surface_)
        surface_->SetCursorVisible(true);
    else if (id == kTimerBlink)
        RequestBlink(false, true);
}

void SeriesView::StepImages(int delta, bool byPage) {
    if (delta == 0 || !settings_) return;
    if (surface_) surface_->StartTimer(kTimerScrollBurst, 500);
    scrollBurst_ = true;
    scrollStartImage_ = GetCurrentImageIndex();
    if (IsVolumeMode()) return;
    int step = delta > 0 ? 1 : -1;
    scrollDirection_ = step;
    if (byPage) step *= GetTileCount();
    SetCurrentImageIndex(GetCurrentImageIndex() + step);
    RenderCurrentImage(true);
    PreloadImages();
}

void SeriesView::EndStackScroll() {
    if (!settings_) return;
    if (surface_) surface_->SetCursorVisible(true);
    const int current = GetCurrentImageIndex();
    if (scrollStartImage_ == current && current != 0 && current != GetImageCount() - 1) return;
    scrollStartImage_ = current;
    SyncToCurrentImage();
}

void SeriesView::Scroll(int delta) {
    if (!settings_) return;
    if (delta == 1 || delta == -1) {
        StepImages(delta, false);
        EndStackScroll();
        return;
    }
    SetCurrentImageIndex(GetCurrentImageIndex() + delta);
    if (delta != 0) scrollDirection_ = delta > 0 ? 1 : -1, PreloadImages();
    SyncLinkedViews();
    SyncToCurrentImage();
}

void SeriesView::SyncToCurrentImage() {
    if (!settings_) return;
    const int columns = std::max(GetTileColumns(), 1);
    const int first = std::max(GetCurrentImageIndex() - columns * GetCurrentTileRow() - GetCurrentTileColumn(), 0);
    SetFirstImageIndex(first);
    SetCurrentImageIndex(columns * GetCurrentTileRow() + GetCurrentTileColumn() + first);
    FillTiles();
    UpdateScrollBar();
    if ((ViewEnv().positionSync || ViewEnv().cursor3D) && !SyncInProgress() && window_) {
        SyncGuard guard;
        for (int i = 0; i < window_->GetViewCount(); ++i) {
            SeriesView* other = window_->GetView(i);
            if (!other || other == this || other->IsEmpty()) continue;
            if (IsLinkedTo(*other) || ViewEnv().cursor3D) other->SyncToCurrentImage();
        }
    }
    Rerender();
}

void SeriesView::RenderCurrentImage(bool updateLines) {
    if (!settings_) return;
    const int row = GetCurrentTileRow(), column = GetCurrentTileColumn();
    const std::size_t slot = Slot(row, column);
    settings_->tileImages[slot] = GetCurrentImage();
    settings_->tileAttributes[slot] = GetImageAttributes(GetCurrentImageIndex());
    SetFirstImageIndex(GetCurrentImageIndex() - GetTileColumns() * row - column);
    if (ViewEnv().referenceLinesShown && !SyncInProgress() && updateLines) CreateReferenceLines(false);
    if (buffer_.HasBitmap() && !IsVolumeMode() && GetCurrentImage() && !drawDeferred_) {
        DrawTile(row, column, GetCurrentImageIndex(), false);
        PaintNow(currentTileRect_);
    } else {
        dirty_ = true;
        Invalidate();
    }
    SyncLinkedViews();
}

void SeriesView::SyncLinkedViews() {
    if (!ViewEnv().positionSync || SyncInProgress() || !window_) return;
    SyncGuard guard;
    for (int i = 0; i < window_->GetViewCount(); ++i) {
        SeriesView* other = window_->GetView(i);
        if (!other) continue;
        if (ViewEnv().positionSyncResetsOffset) other->positionOffset_ = 0;
        if (other != this && !other->IsEmpty() && IsLinkedTo(*other)) other->SyncToImage(GetCurrentImage());
    }
}

bool SeriesView::IsLinkedTo(const SeriesView& other) const {
    CImage* mine = GetCurrentImage();
    CImage* theirs = other.GetCurrentImage();
    if (!mine || !theirs || mine->frameOfReferenceUID.empty()) return false;
    return mine->frameOfReferenceUID == theirs->frameOfReferenceUID &&
           OrientationLabel(*mine) == OrientationLabel(*theirs);
}

void SeriesView::SyncToImage(CImage* image) {
    if (!image || !settings_) return;
    const std::string label = OrientationLabel(*image);
    const int nearest = FindNearestImage(AxisPosition(*image, label), label);
    if (nearest < 0) return;
    SetCurrentImageIndex(nearest);
    RenderCurrentImage(true);
}

int SeriesView::FindNearestImage(float position, const std::string& label) const {
    int best = -1;
    float bestDistance = 0;
    for (int i = 0; i < GetImageCount(); ++i) {
        CImage* image = GetImage(i);
        if (!image || OrientationLabel(*image) != label) continue;
        const float d = std::fabs(position - positionOffset_ - AxisPosition(*image, label));
        if (best < 0 || d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

void SeriesView::SetPositionOffset(CImage* reference) {
    if (!reference) return;
    const std::string label = OrientationLabel(*reference);
    CImage* mine = GetCurrentImage() ? GetCurrentImage() : GetImage(0);
    const float a = AxisPosition(*reference, label);
    const float b = mine ? AxisPosition(*mine, label) : 0;
    positionOffset_ = a - b;
}

void SeriesView::MakeSyncReference() {
    CImage* current = GetCurrentImage();
    if (window_)
        for (int i = 0; i < window_->GetViewCount(); ++i) {
            SeriesView* view = window_->GetView(i);
            if (!view) continue;
            view->syncReference_ = false;
            if (!view->IsEmpty() && view->GetSeries()) view->SetPositionOffset(current);
        }
    syncReference_ = true;
}

// ---------------------------------------------------------------- reference lines

std::vector<SeriesView::ReferenceTarget> SeriesView::CollectReferenceLineTargets() const {
    std::vector<ReferenceTarget> targets;
    CImage* current = GetTileImage(GetCurrentTileRow(), GetCurrentTileColumn());
    if (!settings_ || !current || !window_) return targets;
    const std::string& frame = current->frameOfReferenceUID;
    auto same = [](const CVector& a, const CVector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
    for (int v = 0; v < window_->GetViewCount(); ++v) {
        SeriesView* view = window_->GetView(v);
        if (!view || !view->settings_) continue;
        for (int r = 0; r < view->GetTileRows(); ++r)
            for (int c = 0; c < view->GetTileColumns(); ++c) {
                CImage* image = view->GetTileImage(r, c);
                CImageAttributes* attributes = view->GetTileAttributes(r, c);
                if (!image || !attributes || frame.empty() || image->frameOfReferenceUID != frame) continue;
                if (same(image->rowDirection, current->rowDirection) &&
                    same(image->columnDirection, current->columnDirection))
                    continue;
                targets.push_back({image, attributes, view});
            }
    }
    return targets;
}

namespace {

// Where the plane of `source` cuts the rectangle of `target`, in target pixels; false when it
// misses it or the planes are parallel.
bool Intersect(const CImage& source, const CImage& target, double& x0, double& y0, double& x1, double& y1) {
    const CVector sn = Cross(source.rowDirection, source.columnDirection);
    const CVector tn = Cross(target.rowDirection, target.columnDirection);
    const double sl = std::sqrt(Dot(sn, sn)), tl = std::sqrt(Dot(tn, tn));
    if (sl == 0 || tl == 0) return false;
    const CVector both = Cross(sn, tn);
    if (std::sqrt(Dot(both, both)) / (sl * tl) < 1e-6) return false;
    const double cs = target.columnSpacing > 0 ? target.columnSpacing : 1.0;
    const double rs = target.rowSpacing > 0 ? target.rowSpacing : 1.0;
    // Signed distance of target pixel (i, j) from the source plane.
    auto f = [&](double i, double j) {
        const CVector& o = target.imagePosition;
        const CVector& rd = target.rowDirection;
        const CVector& cd = target.columnDirection;
        const CVector d(o.x + i * cs * rd.x + j * rs * cd.x - source.imagePosition.x,
                        o.y + i * cs * rd.y + j * rs * cd.y - source.imagePosition.y,
                        o.z + i * cs * rd.z + j * rs * cd.z - source.imagePosition.z);
        return Dot(sn, d);
    };
    const double w = target.columns, h = target.rows;
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    int found = 0;
    double px[2] = {0, 0}, py[2] = {0, 0};
    for (int e = 0; e < 4 && found < 2; ++e) {
        const double* a = corners[e];
        const double* b = corners[(e + 1) % 4];
        const double fa = f(a[0], a[1]), fb = f(b[0], b[1]);
        if ((fa <= 0 && fb > 0) || (fa > 0 && fb <= 0)) {
            const double t = fa / (fa - fb);
            px[found] = a[0] + t * (b[0] - a[0]);
            py[found] = a[1] + t * (b[1] - a[1]);
            ++found;
        }
    }
    if (found < 2) return false;
    x0 = px[0], y0 = py[0], x1 = px[1], y1 = py[1];
    return true;
}

}  // namespace

void SeriesView::CreateReferenceLines(bool force) {
    if (!settings_) return;
    const std::string& modality = settings_->modality;
    if (modality != "CT" && modality != "MR" && modality != "NM") return;
    const std::vector<ReferenceTarget> targets = CollectReferenceLineTargets();
    if (!(settings_->referenceLinesValid && !force)) {
        for (const ReferenceTarget& t : targets) t.view->RedrawSiblingViews(false);
        if (HasMPRTool()) return;
        for (const ReferenceTarget& t : targets) {
            bool shown = false;
            for (int r = 0; r < t.view->GetTileRows(); ++r)
                for (int c = 0; c < t.view->GetTileColumns(); ++c)
                    shown = shown || t.view->GetTileImage(r, c) == t.image;
            if (!shown) continue;
            for (int j = 0; j < GetImageCount(); ++j) {
                CImage* source = GetImage(j);
                if (!source || source->frameOfReferenceUID != t.image->frameOfReferenceUID) continue;
                ReferenceLine line{t.image, t.attributes, source->sopInstanceUID, false};
                if (Intersect(*source, *t.image, line.x0, line.y0, line.x1, line.y1))
                    t.view->referenceLines_.push_back(line);
            }
        }
        settings_->referenceLinesValid = 1;
    }
    for (const ReferenceTarget& t : targets) ApplyReferenceLineVisibility(*t.view, t.attributes);
    RedrawSiblingViews(true);
}

void SeriesView::ApplyReferenceLineVisibility(SeriesView& target, const CImageAttributes* attributes) {
    std::vector<ReferenceLine*> lines;
    for (ReferenceLine& line : target.referenceLines_)
        if (line.targetAttributes == attributes) lines.push_back(&line);
    const ViewEnvironment& env = ViewEnv();
    const CImage* current = GetCurrentImage();
    const std::string currentUID = current ? current->sopInstanceUID : std::string();
    const std::size_t n = lines.size();
    for (std::size_t i = 0; i < n; ++i) {
        ReferenceLine& line = *lines[i];
        const bool ends = i == 0 || i == n - 1;
        if (env.showAllReferenceLines) line.visible = true;
        if (env.showFirstLastReferenceLines) line.visible = ends;
        if (env.showCurrentReferenceLine) {
            if (line.sourceUID == currentUID)
                line.visible = true;
            else
                line.visible = env.showFirstLastReferenceLines && ends;
        }
    }
}

void SeriesView::RedrawSiblingViews(bool keepLines) {
    if (!window_) return;
    for (int v = 0; v < window_->GetViewCount(); ++v) {
        SeriesView* view = window_->GetView(v);
        if (!view || !view->settings_ || !view->HasReferenceLines()) continue;
        if (!keepLines) view->ClearReferenceLines();
        view->PaintNow(RECT{0, 0, view->clientW_, view->clientH_});
    }
}

std::vector<const SeriesView::ReferenceLine*> SeriesView::ReferenceLinesOn(const CImageAttributes* attributes) const {
    std::vector<const ReferenceLine*> out;
    for (const ReferenceLine& line : referenceLines_)
        if (line.targetAttributes == attributes && line.visible) out.push_back(&line);
    return out;
}

}  // namespace korvia::viewer::view
