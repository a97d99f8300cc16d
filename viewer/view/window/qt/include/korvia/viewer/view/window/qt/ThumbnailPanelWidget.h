// The series window's thumbnail panel: one tab page per study of the window's tree with a grid
// of series thumbnails that the generator thread renders, the shown series framed, a drag of a
// thumbnail onto a pane and a double-click that show its series.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "korvia/viewer/Tree.h"
#include "korvia/viewer/thumbnails/ThumbnailSheet.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

class QTabWidget;
class QPushButton;
class QScrollBar;

namespace korvia::viewer::view::window::qt {

class ThumbnailPageWidget;

class ThumbnailPanelWidget : public QWidget, public ThumbnailPanel, public thumbnails::SheetHost {
public:
    explicit ThumbnailPanelWidget(std::function<CTree*()> tree, QWidget* parent = nullptr);
    ~ThumbnailPanelWidget() override;

    // ---- ThumbnailPanel
    bool IsVisible() const override { return !Carrier()->isHidden(); }
    void Show() override;
    void Hide() override;
    void MarkDisplayedSeries(const std::vector<ThumbnailMark>& marks) override;
    void RebuildPages(const std::string& studyUID) override;
    void StartGeneratorTimer() override;
    void ImageLoaded(const std::string& imageKey) override;
    std::string ActiveStudy() const override;
    void MarkImagesInUse(const std::vector<std::string>& sopInstanceUIDs) override { sheet_.MarkImagesInUse(sopInstanceUIDs); }
    std::vector<CImage*> ActivePageImages() const override { return sheet_.GetActivePageImages(); }

    // The window that shows and hides with the panel (a dock of the main frame); unset: the
    // panel itself.
    void SetCarrier(QWidget* carrier) { carrier_ = carrier; }
    QWidget* Carrier() const { return carrier_ ? carrier_ : const_cast<ThumbnailPanelWidget*>(this); }
    // The pages and thumbnails of that tree go, with the generator stopped first: its window
    // closes or another window's studies come.
    void Forget(CTree* tree);
    // A new window, before it shows, whose first pages would bring the panel up: it comes up
    // now, so that the window is laid out and its first picture drawn beside it instead of
    // being moved by it. True when it came up.
    bool PopUpFor(CTree* tree);
    // Its window closes: a later window of the same address counts as new.
    void WindowClosed(CTree* tree);
    // The window it served closes: its hooks, which reach into that window, are let go.
    void Unserve();
    CTree* ShownTree() const { return shownTree_; }
    // The cells follow the process-wide thumbnail size: every page is laid out again.
    void SizeChanged();

    // The generator stopped while the window changes its tree.
    void StopGenerator();

    // A double-clicked thumbnail's series.
    std::function<void(CSeriesNode*)> showSeries;
    // The SOP instance UIDs the window's panes show (the images in use).
    std::function<std::vector<std::string>()> displayedImages;
    // The window's handle, handed with each load request.
    std::uint32_t loadCookie = 0;
    // F5 or Restore: a rebuild shortly after.
    std::function<void(const std::string&)> scheduleRebuild;
    // The active page's study is offline: the window retrieves it.
    std::function<void()> retrieveActiveStudy;
    // The identifier of the study manager's current data source; the DICOMDIR source's
    // studies get no pages.
    std::function<std::string()> currentSource;
    // Whether a window's first pages bring the panel up (the user's auto-popup setting);
    // unset: they do.
    std::function<bool()> popUp;

    int PageCount() const;
    int ActivePage() const;
    QString PageLabel(int page) const;
    std::string PageStudy(int page) const;
    int ThumbnailCount(int page) const;
    CSeriesNode* ThumbnailSeries(int page, int index) const;
    bool IsMarked(int page, int index) const;
    bool IsRendered(int page, int index) const;
    // The thumbnail's bitmap, top row first.
    QImage Picture(int page, int index) const;
    ThumbnailPageWidget* PageWidget(int page) const;
    // The thumbnail's cell in its page widget.
    QRect ThumbnailRect(int page, int index) const;
    void DoubleClick(int page, int index);
    thumbnails::ThumbnailSheet& Sheet() { return sheet_; }

    // ---- SheetHost
    bool SheetVisible() const override { return IsVisible(); }
    void StartFastTimer() override { fast_.start(); }
    void KillFastTimer() override { fast_.stop(); }
    void PaintActivePage() override;
    void ImagesInUseWanted() override;
    void RetrieveActiveStudy() override;
    void PageAdded(std::size_t index) override;
    void PageRemoving(std::size_t index) override;
    void ActivatePage(std::size_t index) override;
    void TabIconsChanged(const std::vector<int>& icons) override;

    // The active page's highlights follow what a view shows (`find`: the window's series of a
    // UID); drawn at once when one changed.
    void SyncHighlights(int mode, const std::function<const CSeriesNode*(const std::string&)>& find,
                        const CSeriesNode* series, const CImage* currentImage);
    bool IsHighlighted(int page, int index) const { return At(page, index)->IsSelected(); }
    // The thumbnail's series while the tree still holds it; null once it was removed.
    CSeriesNode* Live(const thumbnails::CThumbnail* thumbnail) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<thumbnails::CThumbnail*> ThumbnailsOf(CStudyNode* study);
    const thumbnails::CThumbnail* At(int page, int index) const;

    std::function<CTree*()> tree_;
    QWidget* carrier_ = nullptr;
    CTree* shownTree_ = nullptr;  // the tree of the last rebuild
    QTabWidget* tabs_;
    QPushButton* restore_;
    std::vector<ThumbnailPageWidget*> pageWidgets_;  // beside the sheet's pages
    thumbnails::ThumbnailSheet sheet_;
    QTimer fast_, slow_;
    // The panel's thumbnails by study UID, with the series each was made for.
    struct Owned {
        std::unique_ptr<thumbnails::CThumbnail> thumbnail;
        CSeriesNode* series = nullptr;
        std::size_t imageCount = 0;
    };
    std::map<std::string, std::vector<Owned>> owned_;
    std::set<CTree*> built_;  // the windows' trees that had their first pages
    bool syncingTabs_ = false;
    bool listWasCut_ = false;  // once set by a rebuild, for the window's life
    bool outOfMemory_ = false;  // the panel stays off until the program starts again
};

// One study page: paints its thumbnails in the sheet's grid and turns the pointer into hover,
// drags and double-clicks.
class ThumbnailPageWidget : public QWidget {
public:
    ThumbnailPageWidget(ThumbnailPanelWidget& panel, thumbnails::ThumbnailPage* page);
    void SetPage(thumbnails::ThumbnailPage* page) { page_ = page; }
    thumbnails::ThumbnailPage* Page() const { return page_; }
    // The cell size: the process-wide thumbnail size.
    static int CellSize();
    void Relayout();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    void StartDrag(int index);
    void ShowBar();
    ThumbnailPanelWidget& panel_;
    thumbnails::ThumbnailPage* page_;
    QScrollBar* bar_;
    QPoint pressAt_;
    int pressed_ = -1;
};

// The thumbnail's bitmap as a picture, top row first.
QImage ThumbnailPicture(const thumbnails::CThumbnail& thumbnail);

}  // namespace korvia::viewer::view::window::qt
