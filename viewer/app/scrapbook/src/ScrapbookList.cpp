/*
 * Holds the state behind the scrapbook's image list, finds the number for a new series and draws
 * the list's 64 by 64 pictures. The list object keeps one selected index, and typed text goes into
 * that item both when the selection moves and on a commit.
 */
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/app/Scrapbook.h"

namespace korvia::viewer::app {

ScrapbookImageList::ScrapbookImageList(std::vector<Item> items) : items_(std::move(items)) {
    for (Item& item : items_)
        if (item.comment.size() > kCommentLimit) item.comment.resize(kCommentLimit);
}

// With nothing selected the typed text is dropped.
void ScrapbookImageList::Store(const std::string& typed) {
    if (selected_ >= 0) items_[static_cast<std::size_t>(selected_)].comment = typed.substr(0, kCommentLimit);
}

void ScrapbookImageList::Select(int index, const std::string& typed) {
    // Has to run before selected_ changes, or the text would land on the newly chosen image.
    Store(typed);
    selected_ = index >= 0 && index < Count() ? index : -1;
}

void ScrapbookImageList::Commit(const std::string& typed) { Store(typed); }

// A query that cannot be opened gives "1". Counting starts at 1, so a study without series gives
// "2"; atoi reads an empty number as 0, which does not raise the largest.
std::string NextSeriesNumber(DSXObjectFactory* source, const std::string& studyUID) {
    std::unique_ptr<DSXSeriesQuery> query(source ? source->CreateDSXSeriesQuery(0) : nullptr);
    if (!query || !query->Open(studyUID, "", 0, nullptr)) return "1";
    int largest = 1;
    DSXSeriesRecord record;
    while (query->GetNext(record)) largest = std::max(largest, std::atoi(record.Tags[DSX_SERIES_NUMBER].c_str()));
    return std::to_string(largest + 1);
}

namespace {
constexpr int kThumbnail = 64;
}

QImage ScrapbookThumbnail(CImage& image, CImageAttributes* attributes, CSeriesSettings& settings, bool screenCapture,
                          int viewWidth, int viewHeight) {
    std::vector<unsigned char> bits;
    bool drawn = false;
    if (screenCapture || settings.volumeMode) {
        // the display as shown, its pan brought down to the picture's size for the drawing
        const int panX = settings.panX, panY = settings.panY;
        const int side = std::min(viewWidth, viewHeight);
        const double scale = side > 0 ? settings.zoom * kThumbnail / side : 0;
        if (scale > 0) settings.panX = static_cast<int>(panX / scale), settings.panY = static_cast<int>(panY / scale);
        drawn = image.RenderToDC(bits, &settings, attributes, nullptr, 1, kThumbnail, kThumbnail);
        settings.panX = panX, settings.panY = panY;
    } else {
        // Works on a copy, so the display's zoom, pan and flips need no restoring here.
        CSeriesSettings plain(settings);
        plain.helper = nullptr;  // the volume object stays the display's own
        plain.zoom = 1, plain.panX = plain.panY = 0;
        plain.flipX = plain.flipY = plain.rotation = 1;
        drawn = image.RenderToDC(bits, &plain, attributes, nullptr, 1, kThumbnail, kThumbnail);
    }
    // A failed or short rendering gives a null QImage, which callers can test with isNull.
    if (!drawn || bits.size() < static_cast<std::size_t>(kThumbnail) * kThumbnail * 4) return {};
    // the bitmap's rows run bottom-up
    return QImage(bits.data(), kThumbnail, kThumbnail, kThumbnail * 4, QImage::Format_RGB32).mirrored();
}

}  // namespace korvia::viewer::app
