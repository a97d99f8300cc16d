// Image order and preloading of the series view, and the switches of all its graphics.
#include <algorithm>
#include <mutex>

#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::view {

namespace {

using ids::kOrderFirst, ids::kOrderLast;
// The series' order key of each order command, 8116 first.
constexpr int kOrderKeys[] = {0, 3, 4, 2, 1};

// Pixels in place. A loading thread holds the pixel lock while it fills the buffer: such an
// image counts as not loaded yet.
bool Loaded(CImage* image) {
    std::unique_lock<std::recursive_mutex> hold(image->GetPixelLock(), std::try_to_lock);
    return hold.owns_lock() && CImage::GetPixelData(image) != nullptr;
}

bool Preloads(const CSeriesNode* series) {
    return series && series->GetSeriesType() != CSeriesNode::SERIES_MPR &&
           series->GetSeriesType() != CSeriesNode::SERIES_FUSION;
}

}  // namespace

// ---------------------------------------------------------------- image order

void SeriesView::ApplySortOrder() {
    CSeriesNode* series = GetSeries();
    if (!series) return;
    const int command = settings_->imageOrderCommand;
    if (command >= kOrderFirst && command <= kOrderLast) series->SetSortOrder(kOrderKeys[command - kOrderFirst]);
    series->SortImages();
    PreloadImages();
}

void SeriesView::SetSortOrder(int command) {
    if (settings_) settings_->imageOrderCommand = command;
    ApplySortOrder();
    Rerender();
}

// ---------------------------------------------------------------- preloading

std::vector<CImage*> SeriesView::NeighbourImages() const {
    std::vector<CImage*> out;
    if (!settings_ || !Preloads(GetSeries())) return out;
    const int current = GetCurrentImageIndex(), last = GetImageCount() - 1;
    const int range = std::max(ViewEnv().preloadDistance, 0);
    // Nearest first; at each distance the side the user scrolls towards goes first.
    const int ahead = scrollDirection_ < 0 ? -1 : 1;
    int visited = 0;
    for (int d = 1; d <= range && visited < range; ++d)
        for (int side : {ahead, -ahead}) {
            const int i = current + side * d;
            if (i < 0 || i > last) continue;
            ++visited;
            if (CImage* image = GetImage(i)) out.push_back(image);
        }
    return out;
}

void SeriesView::PreloadImages() {
    CPreloadImage* preloader = Display().preloader;
    if (!preloadEnabled_ || !settings_ || !preloader || !Preloads(GetSeries())) return;
    std::vector<CImage*> list;
    for (CImage* image : NeighbourImages())
        if (!Loaded(image)) list.push_back(image);
    // Only the requests that fell out of the new neighbourhood are withdrawn: the others keep
    // their items (and a loading thread the one it holds) instead of being made again each step.
    std::vector<CImage*> stale;
    for (CImage* image : requestedImages_)
        if (image && std::find(list.begin(), list.end(), image) == list.end() && !Loaded(image)) stale.push_back(image);
    if (!stale.empty()) preloader->UnRequestImages(stale);
    requestedImages_ = list;
    if (list.empty()) return;
    preloader->RequestImages(list, 2, 0, 0, nullptr, 0);
    if (IsSelected()) preloader->UpdateNearVisibleImageList(list);
}

void SeriesView::CancelPreload(bool all) {
    CPreloadImage* preloader = Display().preloader;
    if (!preloadEnabled_ || !preloader) return;
    std::vector<CImage*> list;
    if (all) {
        for (int i = 0; i < GetImageCount(); ++i)
            if (CImage* image = GetImage(i); image && !Loaded(image)) list.push_back(image);
    } else {
        for (CImage* image : requestedImages_)
            if (image && !Loaded(image)) list.push_back(image);
    }
    if (list.empty()) return;
    preloader->UnRequestImages(list);
    requestedImages_.clear();
}

// ---------------------------------------------------------------- graphics of the series

void SeriesView::SetGraphicsVisible(bool visible) {
    for (int i = 0; i < GetImageCount(); ++i) {
        tools::ImageGraphics* graphics = tools::FindGraphics(GetImageAttributes(i));
        if (!graphics) continue;
        for (auto& g : graphics->measurements)
            if (g->GetKind() != tools::kKindMPRLine) g->SetVisible(visible);
        for (auto& g : graphics->annotations) g->SetVisible(visible);
    }
    Invalidate();
}

void SeriesView::SetGraphicsEditable(bool editable) {
    for (int i = 0; i < GetImageCount(); ++i) {
        tools::ImageGraphics* graphics = tools::FindGraphics(GetImageAttributes(i));
        if (!graphics) continue;
        graphics->ForEach([editable](tools::InteractiveGraphic* g) {
            g->canSelect = g->canHighlight = editable;
            if (!editable) g->selected = g->highlighted = false;
            if (auto* text = dynamic_cast<tools::CImageAnnotation*>(g)) text->editable = editable ? 1 : 0;
        });
    }
    Invalidate();
}

}  // namespace korvia::viewer::view
