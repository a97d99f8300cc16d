#include "korvia/viewer/view/window/qt/ThumbnailPanelWidget.h"

#include <QListWidget>
#include <QPainter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "korvia/viewer/Image.h"

namespace korvia::viewer::view::window::qt {

namespace {
constexpr int kSeriesRole = Qt::UserRole + 1;

std::string SeriesLabel(CSeriesNode* s) {
    std::string label = s->GetModality();
    if (const int n = s->GetSeriesNumber(); n > 0) label += (label.empty() ? "" : " ") + std::string("#") + std::to_string(n);
    if (const std::string name = s->GetDisplayName(); !name.empty() && name != std::to_string(s->GetSeriesNumber()))
        label += (label.empty() ? "" : ": ") + name;
    return label + "\n" + std::to_string(s->GetImageCount()) + (s->GetImageCount() == 1 ? " image" : " images");
}
}  // namespace

ThumbnailPanelWidget::ThumbnailPanelWidget(std::function<CTree*()> tree, QWidget* parent)
    : QWidget(parent), tree_(std::move(tree)), tabs_(new QTabWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    tabs_->setDocumentMode(true);
    tabs_->setUsesScrollButtons(true);
    setMinimumWidth(kPictureSize + 40);
    setMaximumWidth(kPictureSize + 60);
    hide();  // until the window's first pages are made
}

QImage ThumbnailPanelWidget::Render(CSeriesNode* series) const {
    QImage picture(kPictureSize, kPictureSize, QImage::Format_RGB32);
    picture.fill(Qt::black);
    CImage* image = series->GetImageCount() > 0 ? series->GetImage(0) : nullptr;
    if (!image) return picture;
    // A display of its own: the panes' zoom, pan and tiles stay as they are.
    CSeriesSettings settings(nullptr);
    if (CSeriesSettings* shown = series->GetSeriesSettingsCount() ? series->GetSeriesSettings(0) : nullptr) {
        settings.windowWidth = shown->windowWidth;
        settings.windowCentre = shown->windowCentre;
        settings.defaultWindowLevel = shown->defaultWindowLevel;
    }
    std::vector<unsigned char> bits;
    try {
        if (!image->RenderToDC(bits, &settings, nullptr, nullptr, 1, kPictureSize, kPictureSize)) return picture;
    } catch (const std::exception&) {
        return picture;  // a picture that cannot be made stays black; the series is still listed
    }
    // 32-bit bottom-up rows
    const QImage drawn(bits.data(), kPictureSize, kPictureSize, kPictureSize * 4, QImage::Format_RGB32);
    return drawn.mirrored(false, true);
}

void ThumbnailPanelWidget::RebuildPages(const std::string& studyUID) {
    tabs_->clear();
    for (Page& page : pages_) delete page.list;
    pages_.clear();
    CTree* tree = tree_ ? tree_() : nullptr;
    const int patients = tree ? tree->GetPatientCount() : 0;
    int active = -1;
    for (int p = 0; p < patients; ++p)
        for (int s = 0; s < tree->GetStudyCount(p); ++s) {
            CStudyNode* study = tree->GetStudy(p, s);
            if (!study) continue;
            Page page;
            page.studyUID = study->GetStudyUID();
            page.list = new QListWidget;
            page.list->setViewMode(QListView::IconMode);
            page.list->setFlow(QListView::TopToBottom);
            page.list->setWrapping(false);
            page.list->setMovement(QListView::Static);
            page.list->setIconSize(QSize(kPictureSize, kPictureSize));
            page.list->setSpacing(4);
            for (int i = 0; i < study->GetSeriesCount(); ++i) {
                CSeriesNode* series = study->GetSeries(i);
                if (!series || series->GetImageCount() == 0) continue;
                Thumb t{series, page.studyUID, series->GetSeriesUID(), series->GetImage(0)->FrameKey()};
                auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(Render(series))),
                                                 QString::fromStdString(SeriesLabel(series)));
                item->setData(kSeriesRole, static_cast<int>(page.thumbs.size()));
                page.list->addItem(item);
                page.thumbs.push_back(std::move(t));
            }
            const std::size_t index = pages_.size();
            QObject::connect(page.list, &QListWidget::itemDoubleClicked, this, [this, index](QListWidgetItem* item) {
                const int at = item->data(kSeriesRole).toInt();
                if (!showSeries || index >= pages_.size() || at < 0 || at >= static_cast<int>(pages_[index].thumbs.size()))
                    return;
                if (CSeriesNode* series = Live(pages_[index].thumbs[static_cast<std::size_t>(at)])) showSeries(series);
            });
            StudyLabelEntry entry{study->GetPatientsName(), study->GetPatientID(), {}, study->GetStudyDescription(),
                                  study->GetStudyUID(), study->GetModality(), study->GetStudyDate(),
                                  study->GetAccessionNumber()};
            // one patient: the tabs need not repeat the name
            const std::string label = FormatStudyLabel(&entry, patients == 1);
            tabs_->addTab(page.list, QString::fromStdString(label));
            if (active < 0 && !studyUID.empty() && page.studyUID == studyUID) active = static_cast<int>(index);
            pages_.push_back(std::move(page));
        }
    if (!pages_.empty()) tabs_->setCurrentIndex(active < 0 ? 0 : active);
    ApplyMarks();
    // The window's first pages bring the panel up; later the user's toggle decides.
    if (firstBuild_ && !pages_.empty()) {
        firstBuild_ = false;
        show();
    }
}

void ThumbnailPanelWidget::MarkDisplayedSeries(const std::vector<ThumbnailMark>& marks) {
    marks_ = marks;
    ApplyMarks();
}

void ThumbnailPanelWidget::ApplyMarks() {
    for (Page& page : pages_)
        for (int i = 0; i < page.list->count(); ++i) {
            const Thumb& t = page.thumbs[static_cast<std::size_t>(i)];
            const bool shown = std::find(marks_.begin(), marks_.end(), ThumbnailMark{t.studyUID, t.seriesUID}) != marks_.end();
            QListWidgetItem* item = page.list->item(i);
            QFont font = item->font();
            font.setBold(shown);
            item->setFont(font);
            item->setBackground(shown ? QBrush(QColor(40, 80, 140)) : QBrush());
            item->setData(Qt::UserRole + 2, shown);
        }
}

void ThumbnailPanelWidget::ImageLoaded(const std::string& imageKey) {
    for (Page& page : pages_)
        for (int i = 0; i < page.list->count(); ++i)
            if (const Thumb& t = page.thumbs[static_cast<std::size_t>(i)]; t.imageKey == imageKey)
                if (CSeriesNode* series = Live(t)) page.list->item(i)->setIcon(QIcon(QPixmap::fromImage(Render(series))));
}

CSeriesNode* ThumbnailPanelWidget::Live(const Thumb& t) const {
    // Series go between rebuilds (fusion results, removed key images): only a node the tree
    // still lists is touched.
    CTree* tree = tree_ ? tree_() : nullptr;
    CStudyNode* study = tree ? tree->FindStudy(t.studyUID) : nullptr;
    if (!study) return nullptr;
    for (int i = 0; i < study->GetSeriesCount(); ++i)
        if (study->GetSeries(i) == t.series) return t.series;
    return nullptr;
}

std::string ThumbnailPanelWidget::ActiveStudy() const {
    const int page = tabs_->currentIndex();
    return page >= 0 && page < PageCount() ? pages_[static_cast<std::size_t>(page)].studyUID : std::string();
}

int ThumbnailPanelWidget::PageCount() const { return static_cast<int>(pages_.size()); }
int ThumbnailPanelWidget::ActivePage() const { return tabs_->currentIndex(); }
QString ThumbnailPanelWidget::PageLabel(int page) const { return tabs_->tabText(page); }
std::string ThumbnailPanelWidget::PageStudy(int page) const { return pages_.at(static_cast<std::size_t>(page)).studyUID; }
QListWidget* ThumbnailPanelWidget::PageList(int page) const { return pages_.at(static_cast<std::size_t>(page)).list; }
int ThumbnailPanelWidget::ThumbnailCount(int page) const {
    return static_cast<int>(pages_.at(static_cast<std::size_t>(page)).thumbs.size());
}
CSeriesNode* ThumbnailPanelWidget::ThumbnailSeries(int page, int index) const {
    return Live(pages_.at(static_cast<std::size_t>(page)).thumbs.at(static_cast<std::size_t>(index)));
}
bool ThumbnailPanelWidget::IsMarked(int page, int index) const {
    return PageList(page)->item(index)->data(Qt::UserRole + 2).toBool();
}
QImage ThumbnailPanelWidget::Picture(int page, int index) const {
    return PageList(page)->item(index)->icon().pixmap(kPictureSize, kPictureSize).toImage();
}

}  // namespace korvia::viewer::view::window::qt
