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
    if (id == kTimerScrollBurst) EndStackScroll();
    else if (id == kTimerCursorShown && surface_) surface_->SetCursorVisible(true);
}

void SeriesView::StepImages(int delta, bool byPage) {
    if (delta == 0 || !settings_) return;
    if (surface_) surface_->StartTimer(kTimerScrollBurst, 500);
    scrollBurst_ = true;
    scrollStartImage_ = GetCurrentImageIndex();
    if (IsVolumeMode()) return;
    int step = delta > 0 ? 1 : -1;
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
    if (delta != 0) PreloadImages();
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
    if (ViewEnv().referenceLinesShown && !SyncInProgress() && updateLines) CreateReferenceLines();
    if (buffer_.HasBitmap() && !IsVolumeMode() && GetCurrentImage()) {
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
    return mine->frameOfReferenceUID == theirs->frameOfReferenceUID && OrientationLabel(*mine) == OrientationLabel(*theirs);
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

// ---------------------------------------------------------------- reference lines

bool SeriesView::HasReferenceLines() const { return !referenceLines_.empty(); }

void SeriesView::ClearReferenceLines() { referenceLines_.clear(); }

// Lines of this view's current image go on the tile images of the other views of the window
// that lie in another plane of the same frame of reference (CT, MR and NM only).
void SeriesView::CreateReferenceLines() {
    if (!window_ || !settings_) return;
    CImage* source = GetCurrentImage();
    if (!source) return;
    const std::string& modality = source->modality;
    if (modality != "CT" && modality != "MR" && modality != "NM") return;
    const CVector sn = Cross(source->rowDirection, source->columnDirection);
    const double snLength = std::sqrt(Dot(sn, sn));
    if (snLength == 0) return;
    for (int v = 0; v < window_->GetViewCount(); ++v) {
        SeriesView* other = window_->GetView(v);
        if (!other || other == this || other->IsEmpty()) continue;
        other->referenceLines_.clear();
        for (int r = 0; r < other->GetTileRows(); ++r)
            for (int c = 0; c < other->GetTileColumns(); ++c) {
                CImage* target = other->GetTileImage(r, c);
                if (!target || target == source || target->frameOfReferenceUID.empty() ||
                    target->frameOfReferenceUID != source->frameOfReferenceUID)
                    continue;
                const CVector tn = Cross(target->rowDirection, target->columnDirection);
                const double tnLength = std::sqrt(Dot(tn, tn));
                if (tnLength == 0) continue;
                const CVector both = Cross(sn, tn);
                if (std::sqrt(Dot(both, both)) / (snLength * tnLength) < 1e-3) continue;  // parallel planes
                // The source plane: points p with n.(p - origin) = 0. The target's pixel (i, j)
                // lies at origin' + i*col*rowDir + j*row*colDir; where the plane cuts the target's
                // edges gives the line.
                const double cs = target->columnSpacing > 0 ? target->columnSpacing : 1.0;
                const double rs = target->rowSpacing > 0 ? target->rowSpacing : 1.0;
                auto f = [&](double i, double j) {
                    const CVector p(target->imagePosition.x + i * cs * target->rowDirection.x +
                                        j * rs * target->columnDirection.x,
                                    target->imagePosition.y + i * cs * target->rowDirection.y +
                                        j * rs * target->columnDirection.y,
                                    target->imagePosition.z + i * cs * target->rowDirection.z +
                                        j * rs * target->columnDirection.z);
                    const CVector d(p.x - source->imagePosition.x, p.y - source->imagePosition.y,
                                    p.z - source->imagePosition.z);
                    return Dot(sn, d);
                };
                const double W = target->columns, H = target->rows;
                const double corners[4][2] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
                std::vector<std::pair<double, double>> cuts;
                for (int e = 0; e < 4; ++e) {
                    const auto& a = corners[e];
                    const auto& b = corners[(e + 1) % 4];
                    const double fa = f(a[0], a[1]), fb = f(b[0], b[1]);
                    if ((fa <= 0 && fb > 0) || (fa > 0 && fb <= 0)) {
                        const double t = fa / (fa - fb);
                        cuts.emplace_back(a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]));
                    }
                }
                if (cuts.size() < 2) continue;
                other->referenceLines_.push_back({target, cuts[0].first, cuts[0].second, cuts[1].first, cuts[1].second});
            }
        other->PaintNow(RECT{0, 0, other->clientW_, other->clientH_});
    }
}

}  // namespace korvia::viewer::view
