// Stack scrolling, the end of a burst, linked views and reference lines.
#include <algorithm>
#include <cmath>

#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::view {

namespace {

CVector Cross(const CVector& a, const CVector& b) {
    return CVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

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
                SeriesView* target = t.view;
                auto placed = std::make_shared<CReferenceLine>(t.image, source, [target] {
                    return std::make_pair(target->clientW_, target->GetTileColumns());
                });
                if (!placed->Compute()) continue;
                ReferenceLine line{t.image, t.attributes, source->sopInstanceUID, false};
                line.x0 = placed->x0, line.y0 = placed->y0, line.x1 = placed->x1, line.y1 = placed->y1;
                line.line = std::move(placed);
                t.view->referenceLines_.push_back(std::move(line));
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
        line.current = !currentUID.empty() && line.sourceUID == currentUID;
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
