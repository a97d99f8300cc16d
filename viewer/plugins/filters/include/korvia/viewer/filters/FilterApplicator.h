// Applying a filter: the image a view shows at once, and on request every other image of the
// view's series on a worker thread with a progress dialog. One job at a time for the process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvia/viewer/filters/FilterHost.h"
#include "korvia/viewer/kit/MapThread.h"

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::filters {

inline constexpr unsigned kTextSelectSingleViewport = 433, kTextNotForMammography = 528, kTextImageInUse = 470;

// What the applicator needs of a series view.
class FilterView {
public:
    virtual ~FilterView() = default;
    virtual CImage* CurrentTileImage() = 0;
    virtual int SeriesImageCount() = 0;  // 0 without a series
    virtual CImage* SeriesImage(int index) = 0;
    // The view is marked for redraw and redrawn (user-interface thread).
    virtual void Redraw() = 0;
    // From the worker: the tiles showing the image are told, by a posted message, to redraw.
    virtual void PostImageFiltered(CImage* image) = 0;
    // From the worker, once the job ended.
    virtual void PostDone() = 0;
};

struct FilterApplicatorHooks {
    // A refusal of CanFilter: the text's id and whether it is a warning (else information).
    std::function<void(unsigned textId, bool warning)> message;
    // Loads the image's pixels now through the preloader; unset: the image loads itself.
    std::function<void(CImage& image)> loadNow;
    // The images the source could not give, a sentence each: at once for the current image,
    // at the job's end (from its worker) for a whole series.
    std::function<void(const std::string& text)> unreadable;
};

class FilterApplicator : public kit::MapThread {
public:
    explicit FilterApplicator(std::unique_ptr<kit::MapThreadDialog> dialog = nullptr);
    ~FilterApplicator() override;

    // The single applicator, made with the dialog `makeDialog` gives on the first call.
    static FilterApplicator& GetInstance(const std::function<std::unique_ptr<kit::MapThreadDialog>()>& makeDialog = {});

    void SetHooks(FilterApplicatorHooks hooks) { hooks_ = std::move(hooks); }

    // Filters the view's current image; with `wholeSeries` first checks every image of the series
    // (one refusal and nothing is filtered) and then starts the job on the others.
    void Apply(CKorviaFilterWrapper& wrapper, bool wholeSeries, std::shared_ptr<FilterView> view);

    bool CanFilter(CImage* image);
    bool PrepareImage(CImage* image);
    // "YBR_FULL" reaches the filter as "RGB"; the call holds the image's pixel lock.
    static void RunFilterOnImage(CKorviaFilterWrapper& wrapper, CImage& image);

    bool Step() override;
    bool GetProgress(kit::ProgressItem* item) override;
    void OnDone() override;

private:
    FilterApplicatorHooks hooks_;
    std::shared_ptr<FilterView> view_;
    CImage* first_ = nullptr;
    CKorviaFilterWrapper* wrapper_ = nullptr;
    int count_ = 0;
    int index_ = 0;
    std::string unreadable_;  // the job's sentences so far
    void Note(CImage* image);
};

// The job's progress text and percentage at an index of a count.
kit::ProgressItem FilterProgress(int index, int count);

}  // namespace korvia::viewer::filters
