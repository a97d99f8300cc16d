// What the window's panes show, told to the thumbnail panel, the preloader and the data sources,
// and the reload of a study's key images after they were stored.
#include <map>
#include <memory>
#include <set>

#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/WindowMessages.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::view::window {

namespace {

// Gathers the images in the views' tiles and passes their UIDs to the data sources, the thumbnail
// panel and the preloader. Displayed and nearly visible images take the same way: a list of images
// is reduced to its distinct sources, and each source's image manager gets the list. Views without
// settings and tiles without an image add nothing. After key images were loaded again, only panes
// whose series grew are redrawn.
void CollectTileImages(SeriesWindow& window, std::vector<CImage*>& images, bool all) {
    for (int i = 0; i < window.GetViewCount(); ++i) {
        SeriesView* view = window.GetView(i);
        if (!view || !view->GetSeriesSettings()) continue;
        for (int r = 0; r < view->GetTileRows(); ++r)
            for (int c = 0; c < view->GetTileColumns(); ++c)
                if (CImage* image = view->GetTileImage(r, c); image && (all || image->exclusion == 0))
                    images.push_back(image);
    }
}

// The sources of the images, each once, in the order they first appear.
std::vector<DSXObjectFactory*> DistinctSourcesOf(const std::vector<CImage*>& images) {
    std::vector<DSXObjectFactory*> sources;
    // The set only recognises repeats; the vector keeps the order. Images from sources A, B, A
    // give A, B, while the set alone would sort by address.
    std::set<DSXObjectFactory*> seen;
    for (CImage* image : images)
        if (image && image->factory && seen.insert(image->factory).second) sources.push_back(image->factory);
    return sources;
}

// Null images are skipped, so the result can be shorter than the input. An image shown in two
// tiles is listed twice.
std::vector<std::string> SopUidsOf(const std::vector<CImage*>& images) {
    std::vector<std::string> uids;
    uids.reserve(images.size());
    for (CImage* image : images)
        if (image) uids.push_back(image->sopInstanceUID);
    return uids;
}

template <typename Tell>
void TellImageManagers(const std::vector<CImage*>& images, Tell tell) {
    // Each manager gets the UIDs of all images, not just those of its own source. The manager is
    // owned here and destroyed after the call, and a source that creates none is passed over.
    // Without images there is no source, so nobody is told.
    const std::vector<std::string> uids = SopUidsOf(images);
    for (DSXObjectFactory* source : DistinctSourcesOf(images))
        if (std::unique_ptr<DSXImageManager> manager(source->CreateDSXImageManager()); manager) tell(*manager, uids);
}

}  // namespace

// This list leaves out images whose exclusion is not zero; the one below takes them too.
void SeriesWindow::CollectDisplayedImages(std::vector<CImage*>& images) { CollectTileImages(*this, images, false); }
void SeriesWindow::CollectAllDisplayedImages(std::vector<CImage*>& images) { CollectTileImages(*this, images, true); }

void SeriesWindow::ReportDisplayedImages(const std::vector<CImage*>& images, ThumbnailPanel* panel) {
    TellImageManagers(images, [](DSXImageManager& manager, const std::vector<std::string>& uids) {
        // The array belongs to the caller's vector and is valid during this call.
        manager.SetDisplayedImages(uids.data(), static_cast<int>(uids.size()));
    });
    if (panel && !images.empty()) panel->MarkImagesInUse(SopUidsOf(images));
}

void SeriesWindow::ReportWindowImages() {
    std::vector<CImage*> images;
    CollectDisplayedImages(images);
    ReportDisplayedImages(images, host_->Thumbnails());
}

void SeriesWindow::ReportNearVisibleImages() {
    std::vector<CImage*> images;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) {
            SeriesView* view = GetViewAt(r, c);
            // Only selected views in visible panes count, and none while the window is minimized.
            // The panel's active page below is added in any case.
            if (!view || minimized_ || !IsPaneVisible(r, c) || !view->IsSelected()) continue;
            for (CImage* image : view->NeighbourImages()) images.push_back(image);
        }
    if (ThumbnailPanel* panel = host_->Thumbnails())
        for (CImage* image : panel->ActivePageImages()) images.push_back(image);
    // With nothing near, the preloader and the sources keep the list they were given last.
    if (images.empty()) return;
    if (CPreloadImage* preloader = Display().preloader) preloader->UpdateNearVisibleImageList(images);
    TellImageManagers(images, [](DSXImageManager& manager, const std::vector<std::string>& uids) {
        manager.SetNearVisibleImages(uids.data(), static_cast<int>(uids.size()));
    });
}

void SeriesWindow::ReloadKeyImages(const std::string& studyUID) {
    KeyImageManager* keys = host_->KeyImages();
    if (!keys) return;
    // Taken before the load, as the comparison below needs the old counts. Only key-image series
    // shown in a pane are noted.
    std::map<std::string, int> counts;  // series UID -> image count before the load
    for (auto& view : views_)
        if (CSeriesNode* series = view ? view->GetSeries() : nullptr;
            series && series->GetSeriesType() == CSeriesNode::SERIES_KEY_IMAGES)
            counts[series->GetSeriesUID()] = series->GetImageCount();
    try {
        keys->Load(studyUID);
    } catch (...) {
        // the window says so once, from its message queue
        PostWindowMessage(handle_, kKeyImageLoadFailedMessage, 0, 0);
        return;
    }
    for (auto& view : views_) {
        // Asked again after the load instead of being kept from before, so the check uses the
        // series the view holds now.
        CSeriesNode* series = view ? view->GetSeries() : nullptr;
        if (!series || series->GetSeriesType() != CSeriesNode::SERIES_KEY_IMAGES) continue;
        auto before = counts.find(series->GetSeriesUID());
        // A series that went from 3 to 5 images is redrawn; one that stayed at 3 or was not noted
        // before the load is left as it is.
        if (before == counts.end() || series->GetImageCount() <= before->second) continue;
        if (CSeriesSettings* settings = view->GetSeriesSettings()) settings->shownNowhere = 0;
        view->MarkDirty();
        view->UpdateView();
    }
}

}  // namespace korvia::viewer::view::window
