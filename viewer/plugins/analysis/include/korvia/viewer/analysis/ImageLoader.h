// Loads the pixels of a list of images before an operation that needs all of them (a hand-over
// to an analysis program), reporting progress and stopping at a cancel. Run on the
// user-interface thread with a modeless progress window, which it keeps responsive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace korvia::viewer {
class CImage;
class CPreloadImage;
}  // namespace korvia::viewer

namespace korvia::viewer::analysis {

inline constexpr unsigned kTextNothingToLoad = 439, kTextCancelling = 440, kTextLoadingTitle = 447,
                          kTextLoadingProgress = 448, kTextLoadFailed = 450;

// What the loader tells its progress window (and lets it do between images).
class LoaderProgress {
public:
    virtual ~LoaderProgress() = default;
    // Handles the window's waiting input; a cancel there reaches ImageLoader::Cancel.
    virtual void Pump() = 0;
    virtual void Progress(int loaded, int total) = 0;
    virtual void ShowCancelling() = 0;
};

class ImageLoader {
public:
    // Throws KorviaException 439 for an empty list. `value` goes with each preloader request.
    ImageLoader(std::vector<CImage*> toLoad, std::vector<CImage*> toKeep, LoaderProgress* progress,
                std::uint32_t value = 0, CPreloadImage* preloader = nullptr);
    virtual ~ImageLoader() = default;

    void SetProgressDialog(LoaderProgress* progress) { progress_ = progress; }
    // Stays set for the loader's life.
    void Cancel() { cancelled_ = true; }
    bool IsCancelled() const { return cancelled_; }
    // True when every image has its pixels, false when cancelled (the images not kept give theirs
    // back). Throws KorviaException 450 for a missing image or one that does not load.
    bool Load();
    int TotalImages() const { return static_cast<int>(toLoad_.size()); }
    // How long an image of the streaming source, shown reduced until its whole picture has come,
    // is waited for before the load fails.
    void SetFullImageWait(std::chrono::milliseconds wait) { fullImageWait_ = wait; }

protected:
    virtual void OnImageLoaded(CImage* /*image*/) {}
    virtual void OnLoadFinished(bool /*success*/) {}

private:
    void Pump() {
        if (progress_) progress_->Pump();
    }
    bool Cancelled();

    std::vector<CImage*> toLoad_, toKeep_;
    LoaderProgress* progress_;
    std::uint32_t value_;
    CPreloadImage* preloader_;
    std::atomic<bool> cancelled_{false};
    std::chrono::milliseconds fullImageWait_{std::chrono::seconds(60)};
};

}  // namespace korvia::viewer::analysis
