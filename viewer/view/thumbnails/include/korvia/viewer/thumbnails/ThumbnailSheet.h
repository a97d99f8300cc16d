// The thumbnail panel's study pages and the sheet that holds them, without widgets: the grid and
// layout of a page, its scrolling, hover and marks, the tab icons, and the sheet's generator
// timers. The widgets paint what these say and forward input and timer ticks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/thumbnails/Thumbnail.h"
#include "korvia/viewer/thumbnails/ThumbnailGenerator.h"

namespace korvia::viewer::thumbnails {

inline constexpr int kGapX = 2, kGapY = 2, kBorder = 5, kLabelHeight = 20;

struct Grid {
    int rows = 1, columns = 1;
};
// Rows and columns of cells that fit a drawing area of width x height.
Grid ComputeGrid(int width, int height, int cellWidth, int cellHeight);

struct ScrollBar {
    int maximum = 0, page = 1, position = 0;
    bool visible = false;
};
enum class Scroll { LineLeft, LineRight, PageLeft, PageRight, Thumb, Left, Right };
// Moves the position; true when it changed.
bool ApplyScroll(ScrollBar& bar, Scroll action, int thumbPosition = 0);

// The tab text: the title's first 12 characters and "..." when it is longer than 15.
std::string DisplayTitle(const std::string& title);

class ThumbnailPage;

// The highlights of a page for what a view shows: in page order, each thumbnail whose series
// the window holds (`find` by series UID; the walk stops at the first it does not) is
// highlighted when it stands for the view's current image (DX, CR, MG: a thumbnail per image)
// or the view's series (any other modality). Mode 0 also switches the others off, modes 1 and 2
// only switch on; another mode does nothing. True when a highlight changed.
bool SyncHighlights(ThumbnailPage& page, int mode,
                    const std::function<const CSeriesNode*(const std::string& seriesUID)>& find,
                    const CSeriesNode* viewSeries, const CImage* viewCurrentImage);

class ThumbnailPage {
public:
    ThumbnailPage(std::string patientID, std::string studyKey, std::string accession, std::vector<CThumbnail*> thumbnails);

    const std::string& StudyKey() const { return studyKey_; }
    const std::string& PatientID() const { return patientID_; }
    const std::string& Accession() const { return accession_; }
    const std::string& Description() const { return description_; }
    const std::string& Title() const { return displayTitle_; }
    const std::vector<CThumbnail*>& Thumbnails() const { return thumbnails_; }
    void DetachThumbnails() { thumbnails_.clear(); }
    bool IsBlank() const { return studyKey_.empty(); }

    // Refills the generator's group of the page and sets the texts and flags.
    void SetContent(ThumbnailGenerator& generator, const std::string& title, bool current, bool offline,
                    std::uint32_t cookie, std::vector<CThumbnail*> thumbnails);

    // Grid and layout for a drawing area and a cell size.
    void ComputeGrid(int width, int height, int cellWidth, int cellHeight);
    void Layout(int cellWidth, int cellHeight);
    const Grid& GetGrid() const { return grid_; }
    int GetColumnCount() const { return grid_.columns; }
    ScrollBar& Bar() { return bar_; }
    const ScrollBar& Bar() const { return bar_; }
    bool Scrolled(Scroll action, int thumbPosition = 0);

    // The thumbnail under a point of the drawing area; -1 for none.
    int HitTest(int x, int y) const;
    // Hover moves to the thumbnail under the point; true when any hover flag changed.
    bool HoverAt(int x, int y);
    bool ClearHover();
    bool IsAnyHovered() const;
    int HoveredIndex() const;
    bool HasImage(const std::string& imageKey) const;

    bool displayed = false, offline = false, current = false, refreshed = false, titleChanged = false, sizeChanged = false;

private:
    std::string patientID_, studyKey_, accession_, description_, displayTitle_;
    std::vector<CThumbnail*> thumbnails_;
    Grid grid_;
    ScrollBar bar_;
};

// The tab image of every page (value − 1; −1 for none) from its flags and its relation to the
// active page: 4 displayed, 2 current study, 1 a related study, 8 offline and not displayed.
std::vector<int> TabIcons(const std::vector<const ThumbnailPage*>& pages, int active);

// What the sheet asks of its window.
class SheetHost {
public:
    virtual ~SheetHost() = default;
    virtual bool SheetVisible() const = 0;
    virtual void StartFastTimer() = 0;  // 50 ms
    virtual void KillFastTimer() = 0;
    virtual void PaintActivePage() = 0;
    virtual void ImagesInUseWanted() = 0;     // the frame's answer: MarkImagesInUse, then release
    virtual void RetrieveActiveStudy() = 0;   // the active page's study is offline
    virtual void PageAdded(std::size_t index) = 0;
    virtual void PageRemoving(std::size_t index) = 0;
    virtual void ActivatePage(std::size_t index) = 0;
    virtual void TabIconsChanged(const std::vector<int>& icons) = 0;
};

class ThumbnailSheet {
public:
    explicit ThumbnailSheet(SheetHost& host);
    ~ThumbnailSheet();

    // False for an empty key. A page of the same (trimmed) key is refreshed; else a new page is
    // made and becomes active. True when a page was made.
    bool AddStudyPage(const std::string& patientID, const std::string& studyKey, const std::string& accession,
                      const std::string& title, std::vector<CThumbnail*> thumbnails, bool current, bool offline);
    bool RemoveStalePages();
    void RemoveAllPages();
    bool SelectPage(const std::string& studyKey);
    void MarkDisplayedSeries(const std::vector<CThumbnailInfo>& shown);
    void MarkImagesInUse(const std::vector<std::string>& sopInstanceUIDs);
    void UpdateImagesInUse(const std::vector<std::string>& sopInstanceUIDs,
                           const std::function<void(const std::vector<CImage*>&)>& release);
    std::vector<CImage*> GetActivePageImages() const;
    bool ActivePageShowsImage(const std::string& imageKey) const;
    bool StartGeneratorTimer();
    void StopGenerator();
    std::vector<int> UpdateTabIcons();

    // The user made page `index` active (the tab's change).
    void PageActivated(std::size_t index);
    void OnFastTimer();  // 50 ms
    void OnSlowTimer(bool cursorOutsideActivePage);  // 200 ms

    std::size_t PageCount() const { return pages_.size(); }
    ThumbnailPage& Page(std::size_t i) { return *pages_.at(i); }
    const ThumbnailPage& Page(std::size_t i) const { return *pages_.at(i); }
    std::size_t ActiveIndex() const { return active_; }
    ThumbnailPage* ActivePage() { return active_ < pages_.size() ? pages_[active_].get() : nullptr; }
    const ThumbnailPage* ActivePage() const { return active_ < pages_.size() ? pages_[active_].get() : nullptr; }
    ThumbnailGenerator& Generator() { return generator_; }
    bool FastTimerRunning() const { return timerFlag_; }
    // The load cookie handed to the thumbnails (the active series window).
    std::function<std::uint32_t()> loadCookie;

private:
    void SetActive(std::size_t index);
    void EnsureBlankPage();
    SheetHost& host_;
    std::vector<std::unique_ptr<ThumbnailPage>> pages_;
    std::size_t active_ = 0;
    ThumbnailGenerator generator_;
    bool timerFlag_ = false, pageActivated_ = false;
};

}  // namespace korvia::viewer::thumbnails
