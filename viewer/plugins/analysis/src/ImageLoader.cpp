#include "korvia/viewer/analysis/ImageLoader.h"

#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/PreloadImage.h"

namespace korvia::viewer::analysis {

ImageLoader::ImageLoader(std::vector<CImage*> toLoad, std::vector<CImage*> toKeep, LoaderProgress* progress,
                         std::uint32_t value, CPreloadImage* preloader)
    : toLoad_(std::move(toLoad)), toKeep_(std::move(toKeep)), progress_(progress), value_(value), preloader_(preloader) {
    if (toLoad_.empty()) throw KorviaException(kTextNothingToLoad, "ImageLoader::ImageLoader --> rvectImagesToLoad.empty() == true");
}

bool ImageLoader::Cancelled() {
    Pump();
    return cancelled_;
}

bool ImageLoader::Load() {
    for (CImage* image : toLoad_) {
        if (Cancelled()) return false;
        if (!image) throw KorviaException(kTextLoadFailed, "ImageLoader::Load --> pimage == NULL");
    }
    int loaded = 0;
    for (CImage* image : toLoad_) {
        if (Cancelled()) {
            if (progress_) progress_->ShowCancelling();
            Pump();
            CImage::LoadImageList(toLoad_, toKeep_);
            Pump();
            OnLoadFinished(false);
            return false;
        }
        const bool done = preloader_ ? preloader_->RequestImage(image, 1, 0, 1, nullptr, value_, true)
                                     : image->LoadImage(0, 1, 0, 1) == 1;
        if (!done) throw KorviaException(kTextLoadFailed, "ImageLoader::Load --> FALSE == pimage->LoadImage(FALSE, TRUE)");
        // The load is synchronous: an image that still has no pixels never will, so it fails
        // here instead of being waited for until the user cancels.
        if (!CImage::GetPixelData(image))
            throw KorviaException(kTextLoadFailed, "ImageLoader::Load --> no pixel data after the load");
        OnImageLoaded(image);
        ++loaded;
        if (progress_) progress_->Progress(loaded, TotalImages());
    }
    Pump();
    OnLoadFinished(true);
    return true;
}

}  // namespace korvia::viewer::analysis
