#include "korvia/viewer/analysis/ImageLoader.h"

#include <atomic>
#include <thread>

#include "korvia/dsx/DSXRecords.h"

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

namespace {

bool Streamed(const CImage* image) { return image->factory && image->factory->GetIdentifier() == dsx_source::kStreaming; }

}  // namespace

bool ImageLoader::Load() {
    // Streamed images that show a reduced picture are asked for whole, together.
    std::vector<CImage*> partial;
    for (CImage* image : toLoad_) {
        if (Cancelled()) return false;
        if (!image) throw KorviaException(kTextLoadFailed, "ImageLoader::Load --> pimage == NULL");
        if (CImage::GetPixelData(image) && Streamed(image) && image->sourceLoadResult == 0) partial.push_back(image);
    }
    if (!partial.empty()) CImage::LoadImages(partial);
    auto cancel = [this] {
        if (progress_) progress_->ShowCancelling();
        Pump();
        CImage::LoadImageList(toLoad_, toKeep_);
        Pump();
        OnLoadFinished(false);
        return false;
    };
    int loaded = 0;
    for (CImage* image : toLoad_) {
        if (Cancelled()) return cancel();
        const bool done = preloader_ ? preloader_->RequestImage(image, 1, 0, 1, nullptr, value_, true)
                                     : image->LoadImage(0, 1, 0, 1) == 1;
        // An image its source refused (a damaged file) is named, rather than blamed on memory.
        if (!done || !CImage::GetPixelData(image)) {
            std::lock_guard hold(image->GetPixelLock());
            if (!image->loadFailure.empty())
                throw KorviaException(image->UnreadableText(), 0, "ImageLoader::Load --> " + image->loadFailure);
        }
        if (!done) throw KorviaException(kTextLoadFailed, "ImageLoader::Load --> FALSE == pimage->LoadImage(FALSE, TRUE)");
        // The load is synchronous: an image that still has no pixels never will, so it fails
        // here instead of being waited for until the user cancels.
        if (!CImage::GetPixelData(image))
            throw KorviaException(kTextLoadFailed, "ImageLoader::Load --> no pixel data after the load");
        // The streaming source marks the image once its whole picture is in; a mark that does
        // not come within the wait fails the load rather than hand over the reduced picture.
        if (Streamed(image)) {
            const auto until = std::chrono::steady_clock::now() + fullImageWait_;
            while (std::atomic_ref<int>(image->sourceLoadResult).load() == 0) {
                if (Cancelled()) return cancel();
                if (std::chrono::steady_clock::now() >= until)
                    throw KorviaException(kTextLoadFailed, "ImageLoader::Load --> the whole image did not arrive");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        OnImageLoaded(image);
        ++loaded;
        if (progress_) progress_->Progress(loaded, TotalImages());
    }
    Pump();
    OnLoadFinished(true);
    return true;
}

}  // namespace korvia::viewer::analysis
