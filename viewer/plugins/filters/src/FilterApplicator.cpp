#include "korvia/viewer/filters/FilterApplicator.h"

#include <cstdio>
#include <mutex>

#include "korvia/viewer/Image.h"

namespace korvia::viewer::filters {

kit::ProgressItem FilterProgress(int index, int count) {
    kit::ProgressItem item;
    item.percentage = count > 0 ? index * 100 / count : 0;
    char text[48];
    std::snprintf(text, sizeof text, "Filtering image: %d", index);
    item.text = text;
    return item;
}

FilterApplicator::FilterApplicator(std::unique_ptr<kit::MapThreadDialog> dialog) : MapThread(std::move(dialog)) {}

// The worker uses the members below: it ends before they go.
FilterApplicator::~FilterApplicator() { Stop(); }

FilterApplicator& FilterApplicator::GetInstance(const std::function<std::unique_ptr<kit::MapThreadDialog>()>& makeDialog) {
    static FilterApplicator* instance = new FilterApplicator(makeDialog ? makeDialog() : nullptr);
    return *instance;
}

bool FilterApplicator::CanFilter(CImage* image) {
    auto refuse = [this](unsigned text, bool warning) {
        if (hooks_.message) hooks_.message(text, warning);
        return false;
    };
    if (!image) return refuse(kTextSelectSingleViewport, false);
    if (image->IsMammography()) return refuse(kTextNotForMammography, false);
    if (image->GetUseCount() > 0) return refuse(kTextImageInUse, true);
    return true;
}

bool FilterApplicator::PrepareImage(CImage* image) {
    if (!image) return false;
    if (CImage::GetPixelData(image)) return true;
    if (hooks_.loadNow) hooks_.loadNow(*image);
    else image->LoadImage(0, 0, 0, 1);
    return CImage::GetPixelData(image) != nullptr;
}

void FilterApplicator::RunFilterOnImage(CKorviaFilterWrapper& wrapper, CImage& image) {
    const std::string photometric = image.photometric == "YBR_FULL" ? std::string("RGB") : image.photometric;
    std::lock_guard<std::recursive_mutex> lock(image.GetPixelLock());
    unsigned char* pixels = CImage::GetPixelData(&image);
    if (!wrapper.kvRunFilter || !wrapper.IsConnected() || !pixels) return;
    try {
        wrapper.kvRunFilter(image.columns, image.rows, image.bitsAllocated, image.bitsStored, image.pixelRepresentation,
                            image.planarConfiguration, photometric.c_str(), pixels);
    } catch (...) {
        // a filter's failure leaves the image as the filter left it
    }
}

void FilterApplicator::Note(CImage* image) {
    if (image && image->CannotBeRead()) unreadable_ += (unreadable_.empty() ? "" : "\n") + image->UnreadableText();
}

void FilterApplicator::Apply(CKorviaFilterWrapper& wrapper, bool wholeSeries, std::shared_ptr<FilterView> view) {
    if (IsRunning() || !view) return;
    const int count = view->SeriesImageCount();
    if (wholeSeries)
        for (int i = 0; i < count; ++i)
            if (!CanFilter(view->SeriesImage(i))) return;
    CImage* image = view->CurrentTileImage();
    unreadable_.clear();
    if (CanFilter(image)) {
        if (PrepareImage(image)) RunFilterOnImage(wrapper, *image);
        else Note(image);
    }
    if (!wholeSeries && !unreadable_.empty() && hooks_.unreadable) hooks_.unreadable(unreadable_);
    if (wholeSeries) {
        view_ = view;
        first_ = image;
        wrapper_ = &wrapper;
        index_ = 0;
        count_ = count;
        Start();
    }
    view->Redraw();
}

bool FilterApplicator::Step() {
    if (!view_ || !wrapper_) return false;
    CImage* image = view_->SeriesImage(index_);
    if (!image) return false;
    if (image != first_ && PrepareImage(image)) {
        RunFilterOnImage(*wrapper_, *image);
        view_->PostImageFiltered(image);
    } else if (image != first_) {
        Note(image);
    }
    return index_++ < count_ - 1;
}

bool FilterApplicator::GetProgress(kit::ProgressItem* item) {
    if (!item) return false;
    *item = FilterProgress(index_, count_);
    return true;
}

void FilterApplicator::OnDone() {
    if (!unreadable_.empty() && hooks_.unreadable) hooks_.unreadable(unreadable_);
    unreadable_.clear();
    if (view_) view_->PostDone();
}

}  // namespace korvia::viewer::filters
