// The series window's own thumbnail panel, for a main frame that brings none: one page per
// study of the window's tree with a small picture of each series, the series the panes show
// marked, and a double-click that shows a series in the first free pane.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "korvia/viewer/Tree.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

class QListWidget;
class QTabWidget;

namespace korvia::viewer::view::window::qt {

class ThumbnailPanelWidget : public QWidget, public ThumbnailPanel {
public:
    static constexpr int kPictureSize = 96;

    explicit ThumbnailPanelWidget(std::function<CTree*()> tree, QWidget* parent = nullptr);

    // ---- ThumbnailPanel
    bool IsVisible() const override { return !isHidden(); }
    void Show() override { show(); }
    void Hide() override { hide(); }
    void MarkDisplayedSeries(const std::vector<ThumbnailMark>& marks) override;
    void RebuildPages(const std::string& studyUID) override;
    void ImageLoaded(const std::string& imageKey) override;
    std::string ActiveStudy() const override;

    // A double-clicked thumbnail's series.
    std::function<void(CSeriesNode*)> showSeries;

    int PageCount() const;
    int ActivePage() const;
    QString PageLabel(int page) const;
    std::string PageStudy(int page) const;
    int ThumbnailCount(int page) const;
    CSeriesNode* ThumbnailSeries(int page, int index) const;
    bool IsMarked(int page, int index) const;
    QImage Picture(int page, int index) const;
    QListWidget* PageList(int page) const;

private:
    struct Thumb {
        CSeriesNode* series = nullptr;
        std::string studyUID, seriesUID, imageKey;
    };
    struct Page {
        std::string studyUID;
        QListWidget* list = nullptr;
        std::vector<Thumb> thumbs;
    };
    QImage Render(CSeriesNode* series) const;
    // The thumbnail's series while the tree still holds it; null once it was removed.
    CSeriesNode* Live(const Thumb& thumb) const;
    void ApplyMarks();

    std::function<CTree*()> tree_;
    QTabWidget* tabs_;
    std::vector<Page> pages_;
    std::vector<ThumbnailMark> marks_;
    bool firstBuild_ = true;
};

}  // namespace korvia::viewer::view::window::qt
