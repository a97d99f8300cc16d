/*
 * Keeps one page of thumbnails per study, lays them out and scrolls them, and drives the generator
 * from two timers. A blank page stands in while there is no study page. Page changes reach the
 * generator through its current and previous keys: the slow timer picks up a newly active page,
 * and the fast timer paints new pictures and ends itself when the work is done. The host is told
 * before a page is erased and after one is added, so its indexes can follow the list.
 */
#include "korvia/viewer/thumbnails/ThumbnailSheet.h"

#include <algorithm>
#include <cstdio>

#include "korvia/viewer/Image.h"

namespace korvia::viewer::thumbnails {

namespace {
std::string ImageKey(const CImage& image) {
    char number[16];
    std::snprintf(number, sizeof number, ".%d", image.frameNumber);
    return image.sopInstanceUID + number;
}
}  // namespace

// Counts whole cells with their gap, borders and, for the height, the label line. At least 1 each
// way, because Layout divides by both.
Grid ComputeGrid(int width, int height, int cellWidth, int cellHeight) {
    Grid g;
    g.rows = std::max(1, height / (kGapY + 2 * kBorder + kLabelHeight + cellHeight));
    g.columns = std::max(1, width / (kGapX + 2 * kBorder + cellWidth));
    return g;
}

// Returns true only when the position moved, so callers can skip work otherwise.
bool ApplyScroll(ScrollBar& bar, Scroll action, int thumbPosition) {
    int p = bar.position;
    switch (action) {
        case Scroll::LineLeft: p -= 1; break;
        case Scroll::LineRight: p += 1; break;
        case Scroll::PageLeft: p -= bar.page; break;
        case Scroll::PageRight: p += bar.page; break;
        case Scroll::Thumb: p = thumbPosition; break;
        case Scroll::Left: p = 0; break;
        case Scroll::Right: p = bar.maximum - bar.page; break;
    }
    // the position stays within what the bar can show
    p = std::clamp(p, 0, std::max(0, bar.maximum - bar.page + 1));
    if (p == bar.position) return false;
    bar.position = p;
    return true;
}

// Titles of 16 characters or more become 12 characters and three dots, 15 in all.
std::string DisplayTitle(const std::string& title) { return title.size() > 15 ? title.substr(0, 12) + "..." : title; }

// ---- page ----------------------------------------------------------------------------------------

ThumbnailPage::ThumbnailPage(std::string patientID, std::string studyKey, std::string accession,
                             std::vector<CThumbnail*> thumbnails)
    : patientID_(std::move(patientID)), studyKey_(std::move(studyKey)), accession_(std::move(accession)),
      thumbnails_(std::move(thumbnails)) {}

void ThumbnailPage::SetContent(ThumbnailGenerator& generator, const std::string& title, bool current_, bool offline_,
                               std::uint32_t cookie, std::vector<CThumbnail*> thumbnails) {
    // Comes first: it stops the worker and drops the group before the old pointers are replaced.
    generator.RemoveGroup(studyKey_);
    thumbnails_ = std::move(thumbnails);
    for (CThumbnail* t : thumbnails_) {
        if (!t) continue;
        // Set before the thumbnail is queued, because Update passes the cookie on with its load
        // request.
        t->SetLoadCookie(cookie);
        generator.Enqueue(t);
    }
    description_ = title;
    displayTitle_ = DisplayTitle(title);
    current = current_;
    // A page whose study is on display is not offline, whatever the caller says.
    if (!displayed) offline = offline_;
    else offline = false;
    // Tells the next RemoveStalePages that this page is still wanted.
    refreshed = true;
    titleChanged = true;
}

// Clears the scroll range as well; Layout has to follow to work out the new one and place the
// cells.
void ThumbnailPage::ComputeGrid(int width, int height, int cellWidth, int cellHeight) {
    bar_.maximum = bar_.position = 0;
    grid_ = thumbnails::ComputeGrid(width, height, cellWidth, cellHeight);
}

// Gives each thumbnail its rectangle and then updates the scroll bar. Null entries take no cell.
void ThumbnailPage::Layout(int w, int h) {
    const int rows = grid_.rows, columns = grid_.columns, p = bar_.position;
    int i = 0;
    for (CThumbnail* t : thumbnails_) {
        if (!t) continue;
        int column, row;
        if (rows < columns) {
            // A wide grid fills row by row and scrolls by rows: with 5 columns, number 7 is in
            // column 2 of row 1. The other branch fills column by column and scrolls by columns:
            // with 3 rows, number 4 is in column 1 of row 1, and in column 0 after one step.
            column = i % columns;
            row = i / columns - p;
        } else {
            column = i / rows - p;
            row = i % rows;
        }
        // The first cell starts at the gap plus one border, and each further cell adds its width,
        // two borders and a gap. Cells scrolled past get negative positions.
        const int left = (column + 1) * (kGapX + 2 * kBorder) + column * w - kBorder;
        const int top = (row + 1) * (kGapY + 2 * kBorder) + row * (h + kLabelHeight) - kBorder;
        t->SetRect(left, top, left + w, top + h);
        ++i;
    }
    const int count = i;
    // The index of the last column when filling by columns: 7 thumbnails in 3 rows give (7 + 2) /
    // 3 - 1 = 2.
    const int maximum = count > 0 ? (count + rows - 1) / rows - 1 : 0;
    int page;
    if (rows * columns < count) {
        bar_.visible = true;
        page = std::min(std::max(columns - 1, 1), count);
    } else {
        bar_.visible = false;
        // One more than the maximum, so the limit in ApplyScroll works out as 0 and the bar cannot
        // move.
        page = maximum + 1;
    }
    // The position goes back to 0 only when the range changed, so laying out again at the same
    // size keeps the place.
    if (maximum != bar_.maximum || page != bar_.page) {
        bar_.maximum = maximum;
        bar_.page = page;
        bar_.position = 0;
    }
}

// Changes the position alone; the rectangles follow at the next Layout.
bool ThumbnailPage::Scrolled(Scroll action, int thumbPosition) {
    if (!ApplyScroll(bar_, action, thumbPosition)) return false;
    titleChanged = true;
    return true;
}

// The index counts null entries, so it fits thumbnails_ directly. -1 means that the point hits
// nothing.
int ThumbnailPage::HitTest(int x, int y) const {
    for (std::size_t i = 0; i < thumbnails_.size(); ++i)
        if (thumbnails_[i] && thumbnails_[i]->Rect().Contains(x, y)) return static_cast<int>(i);
    return -1;
}

// Leaves at most one thumbnail hovered, and none when nothing is hit. The result tells whether a
// repaint is needed.
bool ThumbnailPage::HoverAt(int x, int y) {
    const int hit = HitTest(x, y);
    bool changed = false;
    for (std::size_t i = 0; i < thumbnails_.size(); ++i) {
        CThumbnail* t = thumbnails_[i];
        if (!t) continue;
        const bool on = static_cast<int>(i) == hit;
        if (t->IsHovered() != on) t->SetHovered(on), changed = true;
    }
    return changed;
}

bool ThumbnailPage::ClearHover() {
    bool changed = false;
    for (CThumbnail* t : thumbnails_)
        if (t && t->IsHovered()) t->SetHovered(false), changed = true;
    return changed;
}

bool ThumbnailPage::IsAnyHovered() const { return HoveredIndex() >= 0; }

int ThumbnailPage::HoveredIndex() const {
    for (std::size_t i = 0; i < thumbnails_.size(); ++i)
        if (thumbnails_[i] && thumbnails_[i]->IsHovered()) return static_cast<int>(i);
    return -1;
}

// Expects a key in the form ImageKey makes, with the frame number at its end.
bool ThumbnailPage::HasImage(const std::string& key) const {
    return std::any_of(thumbnails_.begin(), thumbnails_.end(),
                       [&](CThumbnail* t) { return t && t->GetImage() && ImageKey(*t->GetImage()) == key; });
}

// Adds up one bit per property and takes 1 off for the icon index. Displayed and current give 4 +
// 2 = 6 and so icon 5; a page with no property, like a null one, gets -1.
std::vector<int> TabIcons(const std::vector<const ThumbnailPage*>& pages, int active) {
    std::vector<int> icons(pages.size(), -1);
    const ThumbnailPage* a = active >= 0 && active < static_cast<int>(pages.size()) ? pages[static_cast<std::size_t>(active)] : nullptr;
    auto related = [&](const ThumbnailPage* p) {
        return a && p && p->PatientID() == a->PatientID() && p->Accession() == a->Accession();
    };
    // The active page counts as related to itself, so more than 1 means that another page shares
    // its patient and accession.
    const auto count = std::count_if(pages.begin(), pages.end(), related);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const ThumbnailPage* p = pages[i];
        if (!p) continue;
        int value = 0;
        if (p->displayed) value |= 4;
        if (p->current) value |= 2;
        // An empty accession would match other empty ones, so it does not make pages related here.
        if (count > 1 && a && !a->Accession().empty() && related(p)) value |= 1;
        if (p->offline && !p->displayed) value |= 8;
        icons[i] = value - 1;
    }
    return icons;
}

// ---- sheet ---------------------------------------------------------------------------------------

ThumbnailSheet::ThumbnailSheet(SheetHost& host) : host_(host) {
    pages_.push_back(std::make_unique<ThumbnailPage>("", "", "", std::vector<CThumbnail*>{}));
}

// The worker uses thumbnails through plain pointers, so it ends before the members go.
ThumbnailSheet::~ThumbnailSheet() { generator_.Stop(); }

void ThumbnailSheet::EnsureBlankPage() {
    if (std::any_of(pages_.begin(), pages_.end(), [](const auto& p) { return p->IsBlank(); })) return;
    // Goes in at the front, which moves the other pages up by one index.
    pages_.insert(pages_.begin(), std::make_unique<ThumbnailPage>("", "", "", std::vector<CThumbnail*>{}));
    host_.PageAdded(0);
}

void ThumbnailSheet::SetActive(std::size_t index) {
    // An index past the end falls back to the first page.
    if (index >= pages_.size()) index = 0;
    const bool changed = index != active_;
    active_ = index;
    host_.ActivatePage(index);
    // Leaves the change of keys to the next OnSlowTimer.
    if (changed) pageActivated_ = true;
}

// Returns true only when a page was added. A blank key adds nothing, and a known study has its
// page refilled in place without being activated.
bool ThumbnailSheet::AddStudyPage(const std::string& patientID, const std::string& studyKey, const std::string& accession,
                                  const std::string& title, std::vector<CThumbnail*> thumbnails, bool current,
                                  bool offline) {
    const std::string key = Trim(studyKey);
    if (key.empty()) return false;
    const std::uint32_t cookie = loadCookie ? loadCookie() : 0;
    for (auto& page : pages_)
        if (page->StudyKey() == key) {
            page->SetContent(generator_, title, current, offline, cookie, std::move(thumbnails));
            return false;
        }
    // Made empty and then filled by SetContent, so new and known pages set cookies and queue their
    // thumbnails the same way.
    pages_.push_back(std::make_unique<ThumbnailPage>(patientID, key, accession, std::vector<CThumbnail*>{}));
    const std::size_t at = pages_.size() - 1;
    pages_[at]->SetContent(generator_, title, current, offline, cookie, std::move(thumbnails));
    host_.PageAdded(at);
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i]->IsBlank()) {
            host_.PageRemoving(i);
            pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    // The size is read again because taking out the blank page may have moved the new one down.
    SetActive(pages_.size() - 1);
    return true;
}

// Drops study pages that got no SetContent since the last call, and clears the mark on the others.
// It runs backwards, so an erased page does not shift those still to be looked at.
bool ThumbnailSheet::RemoveStalePages() {
    bool removed = false;
    for (std::size_t i = pages_.size(); i-- > 0;) {
        ThumbnailPage& page = *pages_[i];
        if (page.IsBlank()) {
            if (pages_.size() > 1) {
                host_.PageRemoving(i);
                pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
            }
            continue;
        }
        if (page.refreshed) {
            page.refreshed = false;
            continue;
        }
        // The group goes before the page, so the worker no longer holds pointers from a page that
        // is being removed.
        generator_.RemoveGroup(page.StudyKey());
        if (pages_.size() == 1) {
            EnsureBlankPage();
            // The blank page went in at index 0, so the page being removed is now one further up.
            ++i;
        }
        host_.PageRemoving(i);
        pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
        removed = true;
    }
    if (active_ >= pages_.size()) active_ = 0;
    return removed;
}

// Stops the timer and empties the generator before any page goes. The blank page is made first, so
// the list does not become empty on the way.
void ThumbnailSheet::RemoveAllPages() {
    if (timerFlag_) host_.KillFastTimer(), timerFlag_ = false;
    generator_.Clear();
    EnsureBlankPage();
    for (std::size_t i = pages_.size(); i-- > 0;) {
        if (pages_[i]->IsBlank()) continue;
        pages_[i]->DetachThumbnails();
        host_.PageRemoving(i);
        pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    active_ = 0;
}

// An unknown key shows the first page and returns false; an empty key does the same on purpose and
// returns true.
bool ThumbnailSheet::SelectPage(const std::string& studyKey) {
    if (studyKey.empty()) {
        SetActive(0);
        return true;
    }
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i]->StudyKey() == studyKey) {
            SetActive(i);
            return true;
        }
    SetActive(0);
    return false;
}

// Clears the old marks on all pages before setting new ones, so a series no longer in shown loses
// its mark.
void ThumbnailSheet::MarkDisplayedSeries(const std::vector<CThumbnailInfo>& shown) {
    for (auto& page : pages_) {
        page->displayed = false;
        for (CThumbnail* t : page->Thumbnails())
            if (t) t->SetDisplayed(false);
    }
    for (const CThumbnailInfo& entry : shown)
        for (auto& page : pages_) {
            if (page->StudyKey() == entry.studyUID) page->displayed = true, page->offline = false;
            for (CThumbnail* t : page->Thumbnails())
                if (t && t->studyUID == entry.studyUID && t->seriesUID == entry.seriesUID) t->SetDisplayed(true);
        }
    UpdateTabIcons();
    host_.PaintActivePage();
}

// Compares the instance UID without the frame number, and marks the first match on each page for a
// UID.
void ThumbnailSheet::MarkImagesInUse(const std::vector<std::string>& uids) {
    for (auto& page : pages_)
        if (!page->IsBlank())
            for (CThumbnail* t : page->Thumbnails())
                if (t) t->SetInUse(false);
    for (const std::string& uid : uids)
        for (auto& page : pages_) {
            if (page->IsBlank()) continue;
            for (CThumbnail* t : page->Thumbnails())
                if (t && t->GetImage() && t->GetImage()->sopInstanceUID == uid) {
                    t->SetInUse(true);
                    break;
                }
        }
}

void ThumbnailSheet::UpdateImagesInUse(const std::vector<std::string>& uids,
                                       const std::function<void(const std::vector<CImage*>&)>& release) {
    // Has to come first, because ReleaseIdleImages spares the images marked as in use.
    MarkImagesInUse(uids);
    generator_.ReleaseIdleImages(release);
}

// Empty while the sheet is hidden. Thumbnails of another study on the page are left out.
std::vector<CImage*> ThumbnailSheet::GetActivePageImages() const {
    std::vector<CImage*> images;
    const ThumbnailPage* page = ActivePage();
    if (!page || !host_.SheetVisible()) return images;
    for (CThumbnail* t : page->Thumbnails())
        if (t && t->GetImage() && t->studyUID == page->StudyKey()) images.push_back(t->GetImage());
    return images;
}

bool ThumbnailSheet::ActivePageShowsImage(const std::string& key) const {
    const ThumbnailPage* page = ActivePage();
    return page && page->HasImage(key);
}

bool ThumbnailSheet::StartGeneratorTimer() {
    if (timerFlag_) host_.KillFastTimer(), timerFlag_ = false;
    // SetCurrentKey stops the worker, so it is skipped when the key already fits.
    if (ThumbnailPage* page = ActivePage(); page && generator_.GetCurrentKey() != page->StudyKey())
        generator_.SetCurrentKey(page->StudyKey());
    generator_.Restart();
    // The fast timer runs only while there is work; OnFastTimer ends it.
    if (generator_.IsWorking() && !timerFlag_) {
        host_.StartFastTimer();
        timerFlag_ = true;
    }
    return true;
}

void ThumbnailSheet::StopGenerator() {
    if (timerFlag_) host_.KillFastTimer(), timerFlag_ = false;
    generator_.Stop();
    // Marks this group as the one to release. ReleaseIdleImages passes it over until the current
    // key changes.
    generator_.SetPreviousKey(generator_.GetCurrentKey());
    host_.ImagesInUseWanted();
}

std::vector<int> ThumbnailSheet::UpdateTabIcons() {
    std::vector<const ThumbnailPage*> list;
    for (auto& p : pages_) list.push_back(p.get());
    std::vector<int> icons = TabIcons(list, static_cast<int>(active_));
    host_.TabIconsChanged(icons);
    return icons;
}

void ThumbnailSheet::PageActivated(std::size_t index) {
    if (index < pages_.size()) active_ = index;
    pageActivated_ = true;
}

// Handles a page change first, and looks after the hover mark only on ticks without one.
void ThumbnailSheet::OnSlowTimer(bool cursorOutsideActivePage) {
    ThumbnailPage* page = ActivePage();
    if (pageActivated_) {
        UpdateTabIcons();
        pageActivated_ = false;
        generator_.Stop();
        // Saved before SetCurrentKey overwrites it; otherwise the group just left could not be
        // released.
        generator_.SetPreviousKey(generator_.GetCurrentKey());
        const std::string key = page ? page->StudyKey() : std::string();
        const bool changed = key != generator_.GetCurrentKey();
        generator_.SetCurrentKey(key);
        // Asks for the study only when the key really changed, so activating the same offline page
        // again does not fetch it twice.
        if (changed && page && page->offline && host_.SheetVisible()) host_.RetrieveActiveStudy();
        if (host_.SheetVisible()) {
            host_.ImagesInUseWanted();
            // The worker is still stopped here. OnFastTimer starts it again once ReleaseIdleImages
            // has run.
            if (!timerFlag_) host_.StartFastTimer(), timerFlag_ = true;
        }
        return;
    }
    if (page && cursorOutsideActivePage && page->IsAnyHovered()) {
        page->ClearHover();
        host_.PaintActivePage();
    }
}

void ThumbnailSheet::OnFastTimer() {
    // Consuming the event turns several pictures finished between two ticks into one repaint.
    if (generator_.GetReadyEvent().TryConsume()) host_.PaintActivePage();
    // Restart clears the released mark, so this branch is taken once for each release.
    if (generator_.HasReleasedImages() && generator_.IsWorking()) {
        generator_.Restart();
        return;
    }
    if (generator_.IsCurrentGroupFinished()) {
        host_.KillFastTimer(), timerFlag_ = false;
        // Stopped before the group is acknowledged, since the worker reads and writes the same
        // groups.
        generator_.Stop();
        generator_.AcknowledgeCurrentGroup();
        generator_.SetPreviousKey(generator_.GetCurrentKey());
        host_.PaintActivePage();
        host_.ImagesInUseWanted();
        return;
    }
    // Reached when no queued group has work left, for example when the active page has nothing in
    // the queue.
    if (!generator_.IsWorking()) {
        host_.KillFastTimer(), timerFlag_ = false;
        generator_.Stop();
        generator_.SetPreviousKey(generator_.GetCurrentKey());
        host_.ImagesInUseWanted();
    }
}

}  // namespace korvia::viewer::thumbnails

namespace korvia::viewer::thumbnails {

// Brings the selection marks in line with the view and returns whether any changed. Mode 0 sets
// and clears marks; modes 1 and 2 only add them.
bool SyncHighlights(ThumbnailPage& page, int mode,
                    const std::function<const CSeriesNode*(const std::string& seriesUID)>& find,
                    const CSeriesNode* viewSeries, const CImage* viewCurrentImage) {
    if (mode < 0 || mode > 2) return false;
    bool changed = false;
    for (CThumbnail* t : page.Thumbnails()) {
        if (!t) continue;
        const CSeriesNode* series = find ? find(t->seriesUID) : nullptr;
        if (!series) break;  // the thumbnails after another window's study are not this view's
        const CImage* image = t->GetImage();
        const std::string modality = image ? image->modality : std::string();
        // For these modalities SelectThumbnailImages makes a thumbnail per image, so the series
        // alone would mark them all; the image decides instead.
        const bool perImage = modality == "DX" || modality == "CR" || modality == "MG";
        const bool on = perImage ? image == viewCurrentImage : series == viewSeries;
        if (mode != 0 && !on) continue;
        if (t->IsSelected() != on) t->SetSelected(on), changed = true;
    }
    return changed;
}

}  // namespace korvia::viewer::thumbnails
