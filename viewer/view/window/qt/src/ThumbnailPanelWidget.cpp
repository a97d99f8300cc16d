/*
 * Shows a window's studies as tabs of series thumbnails that can be scrolled, double-clicked and
 * dragged. RebuildPages() reads the tree, has ThumbnailsOf() make or reuse the thumbnails, and
 * hands them to the sheet, which keeps the pages and the generator that renders pictures. The
 * panel owns the thumbnails while the pages hold plain pointers, so the generator is stopped
 * before they change and pages go before their thumbnails. Tab, sheet page and page widget share
 * one index. Clicks lead back to a series through Live(), which checks that the tree still lists
 * it.
 */
#include "korvia/viewer/view/window/qt/ThumbnailPanelWidget.h"

#include <QApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>

#include "korvia/audit/AuditLog.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/view/ViewHost.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/thumbnails/SeriesDrag.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/thumbnails/StudyEntries.h"
#include "korvia/viewer/thumbnails/ThumbnailSize.h"

namespace korvia::viewer::view::window::qt {

using thumbnails::CThumbnail;

namespace {

// The lowest byte is red, the reverse of QRgb: 0xFF8000 becomes red 0, green 128, blue 255.
QColor Colour(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// Builds "CT #3: Chest" from modality CT, number 3 and the name "3: Chest:". A name that is only
// the number adds nothing, so "3:" gives "CT #3". A series number of 0 or less is left out.
std::string SeriesLabel(CSeriesNode* s, std::string name) {
    std::string label = s->GetModality();
    if (const int n = s->GetSeriesNumber(); n > 0) label += (label.empty() ? "" : " ") + std::string("#") + std::to_string(n);
    // the display name may lead with the number and end with a colon: only a description is added
    while (!name.empty() && (name.back() == ':' || name.back() == ' ')) name.pop_back();
    const std::string number = std::to_string(s->GetSeriesNumber());
    if (name.starts_with(number + ":")) name = name.substr(number.size() + 1);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    if (!name.empty() && name != number) label += (label.empty() ? "" : ": ") + name;
    return label;
}

// Shared by the pictures' texts and the labels under them.
QFont LabelFont() {
    QFont font("Arial");
    font.setPointSize(8);
    return font;
}

// `text` in the hover colour on black, centred across the lower half, into the thumbnail's
// bottom-up bitmap.
void DrawText(unsigned char* bits, int bitsPerPixel, const QString& text) {
    const int edge = thumbnails::kThumbnailEdge;
    QImage picture(edge, edge, QImage::Format_RGB32);
    picture.fill(Qt::black);
    {
        QPainter painter(&picture);
        painter.setFont(LabelFont());
        painter.setPen(Colour(thumbnails::kHoverColour));
        painter.drawText(QRect(8, 100, edge - 16, 100), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    }
    for (int y = 0; y < edge; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(edge - 1 - y));  // bottom-up
        for (int x = 0; x < edge; ++x) {
            // The buffer must hold edge x edge bytes for 8 bits, and four times that otherwise.
            // The 32-bit layout is blue, green, red and an unused zero byte, which
            // ThumbnailPicture() reads back as Format_RGB32.
            if (bitsPerPixel == 8) {
                bits[y * edge + x] = static_cast<unsigned char>(qGray(row[x]));
            } else {
                unsigned char* p = bits + 4 * (y * edge + x);
                p[0] = static_cast<unsigned char>(qBlue(row[x])), p[1] = static_cast<unsigned char>(qGreen(row[x]));
                p[2] = static_cast<unsigned char>(qRed(row[x])), p[3] = 0;
            }
        }
    }
}

void DrawPlaceholder(unsigned char* bits, int bitsPerPixel) { DrawText(bits, bitsPerPixel, "Loading ..."); }

// The reason's first sentence, without the folder it names.
void DrawFailure(unsigned char* bits, int bitsPerPixel, const std::string& why) {
    // "Cannot read file (C:\data\a.dcm). Retry" is first cut at the dot inside the file name, and
    // then everything from " (" on goes, leaving "Cannot read file".
    std::string first = why.substr(0, why.find_first_of(".\n"));
    if (const std::size_t folder = first.find(" ("); folder != std::string::npos) first.erase(folder);
    DrawText(bits, bitsPerPixel, QString::fromStdString(first.empty() ? "Not available" : first));
}

// Shown once per pending mark, by the first panel that is up when it is set.
bool& CapacityWarningPending() {
    static bool pending = false;
    return pending;
}

// Falls back to the built-in English when the text table has nothing for the id.
QString Text(unsigned id, const char* fallback) {
    const std::string text = ViewerText(id);
    return QString::fromStdString(text.empty() ? fallback : text);
}

// The tab's picture of its page's state bits: 4 shown here, 2 the current study, 1 a study of
// the same order as the active page's, 8 offline.
QIcon TabIcon(int value) {
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    if (value & 8) painter.fillRect(QRect(1, 1, 14, 14), QColor(128, 128, 128));
    if (value & 4) painter.fillRect(QRect(1, 1, 14, 14), QColor(100, 255, 100));
    if (value & 2) {
        painter.setPen(QPen(QColor(40, 80, 220), 2));
        painter.drawRect(QRect(2, 2, 12, 12));
    }
    if (value & 1) {
        painter.setBrush(QColor(250, 200, 40));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRect(9, 9, 6, 6));
    }
    if ((value & 8) && !(value & 4)) {
        painter.setPen(QPen(Qt::black, 2));
        painter.drawLine(3, 13, 13, 3);
    }
    return QIcon(picture);
}

}  // namespace

// Turns the thumbnail's bottom-up pixels into an upright image; a thumbnail without pixels gives a
// null image, which draws nothing.
QImage ThumbnailPicture(const CThumbnail& t) {
    const int edge = thumbnails::kThumbnailEdge;
    const std::vector<unsigned char> bits = t.Pixels();
    if (bits.empty()) return {};
    if (t.BitsPerPixel() == 8) {
        // This image only borrows the local vector's memory. Mirroring turns the rows upright and
        // also makes the copy that outlives the vector.
        QImage grey(bits.data(), edge, edge, edge, QImage::Format_Grayscale8);
        return grey.mirrored(false, true);
    }
    QImage colour(bits.data(), edge, edge, edge * 4, QImage::Format_RGB32);
    return colour.mirrored(false, true);
}

// ---- panel -------------------------------------------------------------------------------------

ThumbnailPanelWidget::ThumbnailPanelWidget(std::function<CTree*()> tree, QWidget* parent)
    : QWidget(parent), tree_(std::move(tree)), tabs_(new QTabWidget(this)), restore_(new QPushButton(this)),
      sheet_(*this) {
    // The hooks set here capture nothing of the panel, so calling them stays valid after it is
    // destroyed.
    thumbnails::ThumbnailEnvironment& environment = thumbnails::Environment();
    environment.drawPlaceholder = DrawPlaceholder;
    environment.drawFailure = DrawFailure;
    environment.progressPercentSetting = [] {
        auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
        // A missing key or value gives an empty string.
        return key ? key->GetString("ProgressPercent").value_or("") : std::string();
    };
    // rendered on the generator thread, written to the audit log on this one
    environment.audit = [](std::uint32_t event, const std::string& study, const std::string& accession,
                           const std::string& patientID, const std::string& patientName) {
        // The strings are captured by value, since the call is queued and the generator thread's
        // arguments may be gone by the time it runs.
        QMetaObject::invokeMethod(qApp, [=] {
            if (audit::AuditLogClient* log = ViewEnv().auditLog) {
                try {
                    log->LogEvent(event, study, accession, patientID, patientName, false);
                } catch (...) {
                    // an audit service that is down does not stop the panel
                }
            }
        }, Qt::QueuedConnection);
    };
    // Asked for on each call instead of stored, so a screen plugged in or removed later is taken
    // into account.
    thumbnails::SetDisplaySizes([] {
        std::vector<std::pair<int, int>> sizes;
        for (const QScreen* screen : QGuiApplication::screens())
            sizes.emplace_back(screen->size().width(), screen->size().height());
        return sizes;
    });
    thumbnails::SetThumbnailSizeMode(thumbnails::ThumbnailSize().mode);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(tabs_, 1);
    layout->addWidget(restore_);
    const std::string restoreText = ViewerText(5177);
    restore_->setText(QString::fromStdString(restoreText.empty() ? "Restore" : restoreText));
    // scheduleRebuild is looked up at the click, not now, because it can be set or cleared during
    // the panel's life.
    connect(restore_, &QPushButton::clicked, this, [this] {
        if (scheduleRebuild) scheduleRebuild(ActiveStudy());
    });
    tabs_->setDocumentMode(true);
    tabs_->setUsesScrollButtons(true);
    tabs_->setStyleSheet("QTabWidget::pane { background: black; }");
    // the blank page the sheet starts with
    auto* blank = new ThumbnailPageWidget(*this, &sheet_.Page(0));
    // Starts the shared index: entry i of pageWidgets_, tab i and sheet page i belong together.
    // PageAdded() and PageRemoving() keep it so.
    pageWidgets_.push_back(blank);
    tabs_->addTab(blank, QString());
    // Connected after the blank tab is added, so that tab's activation is not reported to the
    // sheet. Later on, syncingTabs_ lets through only changes that come from the user, not those
    // the sheet itself asked for.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (!syncingTabs_ && index >= 0) sheet_.PageActivated(static_cast<std::size_t>(index));
    });
    sheet_.loadCookie = [this] { return loadCookie; };
    fast_.setInterval(50);
    slow_.setInterval(200);
    connect(&fast_, &QTimer::timeout, this, [this] { sheet_.OnFastTimer(); });
    connect(&slow_, &QTimer::timeout, this, [this] {
        // With no active page, or no widget for it, the pointer counts as outside.
        bool outside = true;
        if (thumbnails::ThumbnailPage* page = sheet_.ActivePage()) {
            (void)page;
            const std::size_t i = sheet_.ActiveIndex();
            if (i < pageWidgets_.size())
                outside = !pageWidgets_[i]->rect().contains(pageWidgets_[i]->mapFromGlobal(QCursor::pos()));
        }
        sheet_.OnSlowTimer(outside);
    });
    slow_.start();
    hide();  // until the window's first pages are made
}

// The timers call into the sheet and the worker uses the thumbnails, so both are stopped before
// the members are destroyed.
ThumbnailPanelWidget::~ThumbnailPanelWidget() {
    fast_.stop();
    slow_.stop();
    sheet_.Generator().Stop();
}

void ThumbnailPanelWidget::Show() {
    Carrier()->show();
    // The constructor hid the panel explicitly, and Qt does not show such a child along with its
    // parent; inside a carrier it needs its own call.
    if (carrier_) show();
}

void ThumbnailPanelWidget::Hide() {
    Carrier()->hide();
    // a hidden panel renders nothing
    sheet_.StopGenerator();
}

// Brings the panel up before a tree's first pages exist. It returns false and changes nothing if
// the panel is up or switched off for lack of memory, if this tree had its turn, if the source is
// the outside one, or if popUp refuses.
bool ThumbnailPanelWidget::PopUpFor(CTree* tree) {
    if (!tree || outOfMemory_ || IsVisible() || built_.count(tree)) return false;
    if (currentSource && currentSource() == dsx_source::kOutside) return false;
    if (popUp && !popUp()) return false;
    // RebuildPages() shows the panel only for a tree that is new to built_, so this entry also
    // keeps it from asking popUp again.
    built_.insert(tree);  // its first pages find it up already
    Show();
    return true;
}

void ThumbnailPanelWidget::RetrieveActiveStudy() {
    if (retrieveActiveStudy) retrieveActiveStudy();
}

// Drops everything made from the tree, and does nothing if another tree is shown. The order
// matters: first the worker stops, then the pages with their plain pointers go, and only then the
// thumbnails. The tree stays in built_, so coming back to it does not pop the panel up anew.
void ThumbnailPanelWidget::Forget(CTree* tree) {
    if (!tree || tree != shownTree_) return;
    fast_.stop();
    sheet_.Generator().Stop();
    sheet_.RemoveAllPages();
    owned_.clear();
    shownTree_ = nullptr;
}

void ThumbnailPanelWidget::WindowClosed(CTree* tree) {
    Forget(tree);
    // Besides dropping the pages this ends the tree's entry in built_, as a later tree could be
    // created at the same address.
    built_.erase(tree);
}

// Cuts the links to the window that was served. Each of these callbacks is tested before it is
// called, so the panel's buttons and clicks then simply do nothing.
void ThumbnailPanelWidget::Unserve() {
    showSeries = {};
    displayedImages = {};
    scheduleRebuild = {};
    retrieveActiveStudy = {};
    currentSource = {};
}

void ThumbnailPanelWidget::SizeChanged() {
    for (ThumbnailPageWidget* page : pageWidgets_) page->Relayout();
}

void ThumbnailPanelWidget::StopGenerator() { sheet_.StopGenerator(); }

namespace {
// The images nearest the chosen one of a series, in turn: those a series whose chosen image is
// damaged is shown by instead (a few, so that a series damaged throughout is not read whole).
std::vector<CImage*> ThumbnailAlternates(CSeriesNode* series, CImage* chosen) {
    constexpr int kTried = 8;
    const int n = series->GetImageCount();
    int at = -1;
    for (int i = 0; i < n && at < 0; ++i)
        if (series->GetImage(i) == chosen) at = i;
    std::vector<CImage*> out;
    if (at < 0 || chosen->numberOfFrames > 1) return out;
    // Walks outwards, the later image before the earlier one. With 10 images and the chosen one at
    // index 2 the result is 3, 1, 4, 0, 5, 6, 7, 8. A chosen image that is not in the series, or
    // has several frames, gets no alternates.
    for (int d = 1; d < n && static_cast<int>(out.size()) < kTried; ++d)
        for (int i : {at + d, at - d})
            if (i >= 0 && i < n && static_cast<int>(out.size()) < kTried)
                if (CImage* image = series->GetImage(i); image && image != chosen) out.push_back(image);
    return out;
}
}  // namespace

// Returns the study's thumbnails in display order, reusing those whose series and image are
// unchanged so that their pictures need not be rendered again. The generator must be stopped
// before the call, because thumbnails no longer wanted are destroyed here. The returned pointers
// belong to owned_ and hold until the next call for the same study or until its entry is erased.
std::vector<CThumbnail*> ThumbnailPanelWidget::ThumbnailsOf(CStudyNode* study) {
    std::vector<Owned>& list = owned_[study->GetStudyUID()];
    std::vector<Owned> next;
    std::string lastPrefix = "1";
    int counter = 0;
    const thumbnails::ModalityPref pref = [](const std::string& modality, int element, int fallback) {
        return prefs::TheUserProfile().GetModalityIntPref(modality, element, fallback);
    };
    for (int i = 0; i < study->GetSeriesCount(); ++i) {
        CSeriesNode* series = study->GetSeries(i);
        if (!series) continue;
        // the images chosen in their natural order
        std::vector<CImage*> chosen;
        // The selection needs order 0, but the series is shared with the rest of the program. Its
        // former order is put back before the test of `shown`, so that a skipped series is
        // restored too.
        const int order = series->SetSortOrder(0);
        if (series->GetSeriesType() != CSeriesNode::SERIES_KEY_IMAGES) series->SortImages();
        const bool shown = thumbnails::SelectThumbnailImages(*study, series, chosen, pref);
        if (order != 0) {
            series->SetSortOrder(order);
            series->SortImages();
        }
        if (!shown) continue;
        for (CImage* image : chosen) {
            // Entries already moved to `next` stay in the list with a null thumbnail, hence the
            // test before ChosenImage().
            auto kept = std::find_if(list.begin(), list.end(), [&](const Owned& o) {
                return o.series == series && o.thumbnail && o.thumbnail->ChosenImage() == image;
            });
            if (kept != list.end()) {
                // The picture is kept but the label is worked out again.
                kept->thumbnail->label = thumbnails::KeptThumbnailLabel(*study, series, kept->thumbnail->label, pref);
                next.push_back(std::move(*kept));
                continue;
            }
            auto t = std::make_unique<CThumbnail>();
            if (!t->Initialize(0, image, study->GetStudyDescription(), study->GetStudyUID(), study->GetModality(),
                               study->GetStudyDate(), study->GetAccessionNumber(), series->GetSeriesUID(),
                               SeriesLabel(series, thumbnails::NewThumbnailName(series, lastPrefix, counter)),
                               ShownPersonName(study->GetPatientsName()), study->GetPatientID(), study->GetStudyID()))
                continue;  // a series of an unknown source gets no thumbnail
            if (series->GetSeriesType() == CSeriesNode::SERIES_ECHO) t->echoText = std::to_string(series->GetSeriesNumber());
            if (chosen.size() == 1) t->SetAlternates(ThumbnailAlternates(series, image));
            next.push_back({std::move(t), series, static_cast<std::size_t>(series->GetImageCount())});
        }
    }
    // mammography images for processing after the others
    std::stable_partition(next.begin(), next.end(),
                          [](const Owned& o) { return o.thumbnail && thumbnails::ShownFirst(o.thumbnail->GetImage()); });
    // Destroys the old thumbnails that were not moved over.
    list = std::move(next);
    std::vector<CThumbnail*> out;
    for (Owned& o : list) out.push_back(o.thumbnail.get());
    return out;
}

// Brings the pages in line with the tree and selects studyUID's page. With an empty studyUID the
// page now active stays selected, or else the first loaded study in page order. It does nothing
// for the outside source, without a tree or after memory ran out.
void ThumbnailPanelWidget::RebuildPages(const std::string& studyUID) {
    // the DICOMDIR source's studies stay off the panel
    if (currentSource && currentSource() == dsx_source::kOutside) return;
    CTree* tree = tree_ ? tree_() : nullptr;
    if (!tree || outOfMemory_) return;
    // Thumbnails of the former tree point to its images, so they go before the new tree is read.
    if (shownTree_ && shownTree_ != tree) Forget(shownTree_);
    shownTree_ = tree;
    // the queue and the thumbnails change only while the worker is stopped
    sheet_.Generator().Stop();
    try {
        std::string text = studyUID;
        if (text.empty())
            if (const thumbnails::ThumbnailPage* page = sheet_.ActivePage(); page && !page->IsBlank()) text = page->StudyKey();
        const int patients = tree->GetPatientCount();
        std::vector<thumbnails::StudyEntry> entries = thumbnails::CollectStudyEntries(*tree);
        std::sort(entries.begin(), entries.end(), thumbnails::CompareStudyEntries);
        // records go first, then loaded studies that are neither the flagged one nor shown
        CStudyNode* flagged = tree->GetFirstFlaggedStudy();
        // The predicate names the entries that may be dropped when there are too many; the flagged
        // study and visible ones are kept out of it.
        const bool cut = thumbnails::CutStudyEntries(entries, [flagged](const thumbnails::StudyEntry& e) {
            return !e.study || (e.study != flagged && !e.study->IsVisible());
        });
        std::vector<std::string> live;
        bool added = false;
        for (int p = 0; p < patients; ++p) {
            CPatientNode* patient = tree->GetPatient(p);
            // Pages follow the tree's order of patients, and within a patient the sorted entries
            // from last to first.
            for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
                if (e->patient != patient) continue;
                if (text.empty() && e->study) text = e->StudyUID();
                StudyLabelEntry label{e->PatientName(), e->PatientID(), {}, e->Description(), e->StudyUID(), e->Modality(),
                                      e->StudyDate(), e->Accession()};
                const std::string title = FormatStudyLabel(&label, patients == 1);
                if (e->study) {
                    live.push_back(e->StudyUID());
                    // The call stands left of `||` on purpose: the other way round, once `added`
                    // is true the remaining pages would not be added.
                    added = sheet_.AddStudyPage(e->PatientID(), e->StudyUID(), e->Accession(), title,
                                                ThumbnailsOf(e->study), e->study->IsCurrent(), e->study->IsOffline()) ||
                            added;
                } else {
                    // An entry without a loaded study gets a page with no thumbnails, marked as
                    // not current and offline.
                    added = sheet_.AddStudyPage(e->PatientID(), e->StudyUID(), e->Accession(), title, {}, false, true) ||
                            added;
                }
            }
        }
        // Has to come before the loop below, as stale pages still point to the thumbnails it
        // frees.
        sheet_.RemoveStalePages();
        // thumbnails of studies that left the tree go with their pages
        for (auto it = owned_.begin(); it != owned_.end();)
            it = std::find(live.begin(), live.end(), it->first) == live.end() ? owned_.erase(it) : std::next(it);
        // Existing pages may have a new title or new thumbnails, so every tab is refreshed, not
        // just the added ones.
        for (std::size_t i = 0; i < sheet_.PageCount() && i < pageWidgets_.size(); ++i) {
            const thumbnails::ThumbnailPage& page = sheet_.Page(i);
            tabs_->setTabText(static_cast<int>(i), QString::fromStdString(page.Title()));
            tabs_->setTabToolTip(static_cast<int>(i), QString::fromStdString(page.Description()));
            pageWidgets_[i]->Relayout();
        }
        sheet_.SelectPage(text);
        sheet_.UpdateTabIcons();
        // Set once and then left alone, so a panel asks for the capacity message a single time,
        // when the list was cut and a page was added in the same rebuild.
        if (!listWasCut_) {
            listWasCut_ = cut && added;
            if (listWasCut_) CapacityWarningPending() = true;
        }
    } catch (const std::bad_alloc&) {
        // the panel gives its memory back and stays off
        sheet_.RemoveAllPages();
        owned_.clear();
        // From here on PopUpFor() and RebuildPages() return at once.
        outOfMemory_ = true;
        Hide();
        // Posted so that the modal box does not run inside the rebuild; with the panel as context
        // it is dropped if the panel is destroyed first.
        QTimer::singleShot(0, this, [this] {
            QMessageBox::warning(this, "Korvia", Text(412, "The thumbnail panel needs more memory and stays off until the program is restarted."));
        });
        return;
    }
    // A window's first pages bring the panel up unless the user asked otherwise; later the
    // user's toggle decides.
    if (sheet_.PageCount() > 0 && !sheet_.Page(0).IsBlank() && built_.insert(tree).second && (!popUp || popUp())) Show();
    if (IsVisible()) {
        // The generator was stopped at the top. A hidden panel leaves it stopped.
        sheet_.StartGeneratorTimer();
        if (CapacityWarningPending()) {
            // Cleared before the box is posted, so another panel sharing the mark does not show it
            // as well.
            CapacityWarningPending() = false;
            QTimer::singleShot(0, this, [this] {
                QMessageBox::information(this, "Korvia", Text(411, "The thumbnail panel has reached its capacity and shows only the most recent studies."));
            });
        }
    }
}

void ThumbnailPanelWidget::TabIconsChanged(const std::vector<int>& icons) {
    for (std::size_t i = 0; i < icons.size() && static_cast<int>(i) < tabs_->count(); ++i)
        tabs_->setTabIcon(static_cast<int>(i), icons[i] < 0 ? QIcon() : TabIcon(icons[i] + 1));
}

void ThumbnailPanelWidget::StartGeneratorTimer() { sheet_.StartGeneratorTimer(); }

void ThumbnailPanelWidget::MarkDisplayedSeries(const std::vector<ThumbnailMark>& marks) {
    std::vector<thumbnails::CThumbnailInfo> shown;
    for (const ThumbnailMark& m : marks) {
        thumbnails::CThumbnailInfo info;
        info.studyUID = m.studyUID;
        info.seriesUID = m.seriesUID;
        shown.push_back(std::move(info));
    }
    sheet_.MarkDisplayedSeries(shown);
}

// Repaints only if the image is on the active page; other pages paint themselves when they are
// activated.
void ThumbnailPanelWidget::ImageLoaded(const std::string& imageKey) {
    if (sheet_.ActivePageShowsImage(imageKey)) PaintActivePage();
}

void ThumbnailPanelWidget::SyncHighlights(int mode, const std::function<const CSeriesNode*(const std::string&)>& find,
                                          const CSeriesNode* series, const CImage* currentImage) {
    thumbnails::ThumbnailPage* page = sheet_.ActivePage();
    // The repaint is skipped when no highlight changed.
    if (page && thumbnails::SyncHighlights(*page, mode, find, series, currentImage)) PaintActivePage();
}

void ThumbnailPanelWidget::PaintActivePage() {
    const std::size_t i = sheet_.ActiveIndex();
    if (i < pageWidgets_.size()) pageWidgets_[i]->update();
}

void ThumbnailPanelWidget::ImagesInUseWanted() {
    // answered after the current event, as the frame answers a posted message
    QTimer::singleShot(0, this, [this] {
        // Asked for when the timer fires, so the list reflects the displays as they are then.
        const std::vector<std::string> uids = displayedImages ? displayedImages() : std::vector<std::string>{};
        // the previous page's pictures are made: their images give their pixels back
        sheet_.UpdateImagesInUse(uids, [](const std::vector<CImage*>& idle) { CImage::SubmitImageBatch(idle, false); });
    });
}

void ThumbnailPanelWidget::PageAdded(std::size_t index) {
    auto* widget = new ThumbnailPageWidget(*this, &sheet_.Page(index));
    pageWidgets_.insert(pageWidgets_.begin() + static_cast<std::ptrdiff_t>(index), widget);
    // insertTab() may emit currentChanged, which must not go back to the sheet as a user's choice.
    syncingTabs_ = true;
    tabs_->insertTab(static_cast<int>(index), widget, QString::fromStdString(sheet_.Page(index).Title()));
    syncingTabs_ = false;
}

void ThumbnailPanelWidget::PageRemoving(std::size_t index) {
    if (index >= pageWidgets_.size()) return;
    syncingTabs_ = true;
    tabs_->removeTab(static_cast<int>(index));
    syncingTabs_ = false;
    // removeTab() takes the page out of the tabs but does not delete it.
    delete pageWidgets_[index];
    pageWidgets_.erase(pageWidgets_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ThumbnailPanelWidget::ActivatePage(std::size_t index) {
    syncingTabs_ = true;
    tabs_->setCurrentIndex(static_cast<int>(index));
    syncingTabs_ = false;
}

// F5 does the same as the restore button; other keys go on to the base class.
void ThumbnailPanelWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        if (scheduleRebuild) scheduleRebuild(ActiveStudy());
        return;
    }
    QWidget::keyPressEvent(event);
}

// Finds the series behind a thumbnail, or null if the study or the series has left the tree. The
// stored series pointer may be stale, so it is only compared with the tree's nodes and not
// followed until one matches.
CSeriesNode* ThumbnailPanelWidget::Live(const CThumbnail* t) const {
    if (!t) return nullptr;
    // Series go between rebuilds (fusion results, removed key images): only a node the tree
    // still lists is touched.
    CTree* tree = tree_ ? tree_() : nullptr;
    CStudyNode* study = tree ? tree->FindStudy(t->studyUID) : nullptr;
    auto owned = owned_.find(t->studyUID);
    if (!study || owned == owned_.end()) return nullptr;
    for (const Owned& o : owned->second)
        if (o.thumbnail.get() == t)
            for (int i = 0; i < study->GetSeriesCount(); ++i)
                if (study->GetSeries(i) == o.series) return o.series;
    return nullptr;
}

std::string ThumbnailPanelWidget::ActiveStudy() const {
    const thumbnails::ThumbnailPage* page = sheet_.ActivePage();
    return page ? page->StudyKey() : std::string();
}

// The blank page is not counted, so an empty panel gives 0 although it has one tab.
int ThumbnailPanelWidget::PageCount() const {
    return static_cast<int>(std::count_if(pageWidgets_.begin(), pageWidgets_.end(),
                                          [](ThumbnailPageWidget* w) { return !w->Page()->IsBlank(); }));
}
int ThumbnailPanelWidget::ActivePage() const { return static_cast<int>(sheet_.ActiveIndex()); }
QString ThumbnailPanelWidget::PageLabel(int page) const {
    return QString::fromStdString(sheet_.Page(static_cast<std::size_t>(page)).Description());
}
std::string ThumbnailPanelWidget::PageStudy(int page) const { return sheet_.Page(static_cast<std::size_t>(page)).StudyKey(); }
int ThumbnailPanelWidget::ThumbnailCount(int page) const {
    return static_cast<int>(sheet_.Page(static_cast<std::size_t>(page)).Thumbnails().size());
}
// The thumbnail index is checked by at(), which throws std::out_of_range for a bad one.
const CThumbnail* ThumbnailPanelWidget::At(int page, int index) const {
    return sheet_.Page(static_cast<std::size_t>(page)).Thumbnails().at(static_cast<std::size_t>(index));
}
CSeriesNode* ThumbnailPanelWidget::ThumbnailSeries(int page, int index) const { return Live(At(page, index)); }
bool ThumbnailPanelWidget::IsMarked(int page, int index) const { return At(page, index)->IsDisplayed(); }
bool ThumbnailPanelWidget::IsRendered(int page, int index) const { return At(page, index)->IsRendered(); }
QImage ThumbnailPanelWidget::Picture(int page, int index) const { return ThumbnailPicture(*At(page, index)); }
ThumbnailPageWidget* ThumbnailPanelWidget::PageWidget(int page) const { return pageWidgets_.at(static_cast<std::size_t>(page)); }
QRect ThumbnailPanelWidget::ThumbnailRect(int page, int index) const {
    const thumbnails::CellRect& r = At(page, index)->Rect();
    return QRect(r.left, r.top, r.Width(), r.Height());
}
void ThumbnailPanelWidget::DoubleClick(int page, int index) {
    // Opens the series like the mouse does, but leaves the selection ring where it is.
    if (CSeriesNode* series = Live(At(page, index)); series && showSeries) showSeries(series);
}

// ---- page --------------------------------------------------------------------------------------

int ThumbnailPageWidget::CellSize() { return thumbnails::ThumbnailSize().width; }

ThumbnailPageWidget::ThumbnailPageWidget(ThumbnailPanelWidget& panel, thumbnails::ThumbnailPage* page)
    : panel_(panel), page_(page), bar_(new QScrollBar(Qt::Horizontal, this)) {
    bar_->hide();
    // Runs for the user's scrolling only, since ShowBar() blocks the bar's signals. The cells have
    // to be laid out again because their rectangles depend on the scroll position.
    connect(bar_, &QScrollBar::valueChanged, this, [this](int value) {
        if (page_ && page_->Scrolled(thumbnails::Scroll::Thumb, value)) {
            page_->Layout(CellSize(), CellSize());
            update();
        }
    });
    // Without tracking, move events come only while a button is held and hovering would not work.
    setMouseTracking(true);
    setAutoFillBackground(false);
    // Tells Qt not to erase the background first; paintEvent() must therefore fill the whole
    // widget, which it does in black.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The grid is computed from the widget's size first, and the cells are then placed in it. The
// flags are cleared because paintEvent() would otherwise lay out a second time.
void ThumbnailPageWidget::Relayout() {
    if (!page_) return;
    // the bar's row stays free for it
    page_->ComputeGrid(width(), height() - bar_->sizeHint().height(), CellSize(), CellSize());
    page_->Layout(CellSize(), CellSize());
    page_->sizeChanged = page_->titleChanged = false;
    ShowBar();
    update();
}

void ThumbnailPageWidget::ShowBar() {
    const thumbnails::ScrollBar& b = page_->Bar();
    // Setting the range or value would otherwise call back into the page as if the user had
    // scrolled.
    const QSignalBlocker quiet(bar_);
    bar_->setGeometry(0, height() - bar_->sizeHint().height(), width(), bar_->sizeHint().height());
    // The page's maximum is the last position that can be seen, Qt's is the last start of a page.
    // With maximum 9 and page 4 the bar ends at 6, where 6 to 9 are shown. A page larger than the
    // content gives 0.
    bar_->setRange(0, std::max(0, b.maximum - b.page + 1));
    bar_->setPageStep(b.page);
    bar_->setValue(b.position);
    bar_->setVisible(b.visible);
}

void ThumbnailPageWidget::resizeEvent(QResizeEvent*) { Relayout(); }

void ThumbnailPageWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!page_) return;
    // Catches changes made to the page since the last Relayout(); the grid itself stays as it was.
    if (page_->sizeChanged || page_->titleChanged) {
        page_->Layout(CellSize(), CellSize());
        page_->sizeChanged = page_->titleChanged = false;
    }
    painter.setFont(LabelFont());
    const QFontMetrics metrics(painter.font());
    for (CThumbnail* t : page_->Thumbnails()) {
        if (!t) continue;
        const thumbnails::CellRect& c = t->Rect();
        const QRect cell(c.left, c.top, c.Width(), c.Height());
        const QRect outer = cell.adjusted(-thumbnails::kFrameWidth, -thumbnails::kFrameWidth, thumbnails::kFrameWidth,
                                          thumbnails::kFrameWidth);
        const QRect inset = outer.adjusted(2, 2, -2, -2);
        // The fills go from back to front, and what remains visible is the ring around the
        // picture. A displayed series has a ring 2 pixels wide in its own colour, selection
        // replaces it with the hover colour, and hovering fills the whole frame.
        if (t->IsDisplayed()) painter.fillRect(outer, Colour(thumbnails::kDisplayedColour));
        else painter.fillRect(inset, Colour(thumbnails::kNormalColour));
        // the pointer's thumbnail is filled with the hover colour; those the selected view shows
        // are ringed with it
        if (t->IsHovered()) {
            painter.fillRect(outer, Colour(thumbnails::kHoverColour));
        } else {
            if (t->IsSelected()) painter.fillRect(outer, Colour(thumbnails::kHoverColour));
            painter.fillRect(inset, Colour(thumbnails::kNormalColour));
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(cell, ThumbnailPicture(*t));
        // QRect::bottom() is the last row inside the cell, hence the + 1; the frame and a gap of 5
        // pixels follow before the label.
        const QRect labelRect(cell.left(), cell.bottom() + 1 + thumbnails::kFrameWidth + 5, cell.width(), 20);
        const bool hovered = t->IsHovered();
        painter.fillRect(labelRect, hovered ? Colour(thumbnails::kHoverColour) : QColor(Qt::black));
        painter.setPen(hovered ? QColor(Qt::black) : Colour(thumbnails::kNormalColour));
        // The text is measured with the font it is drawn in, so that the shortened label really
        // fits the cell's width.
        const std::string text = thumbnails::FitLabel(thumbnails::FullLabel(*t), labelRect.width(), [&](const std::string& s) {
            return metrics.horizontalAdvance(QString::fromStdString(s));
        });
        painter.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(text));
    }
}

void ThumbnailPageWidget::mouseMoveEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    if (pressed_ >= 0 && (e->buttons() & Qt::LeftButton) &&
        thumbnails::DragStarted(pressAt_.x(), pressAt_.y(), at.x(), at.y())) {
        const int index = pressed_;
        // Reset before the drag, as exec() blocks and the button's release goes to the drag
        // instead of mouseReleaseEvent(). Otherwise the next move could start a second one.
        pressed_ = -1;
        StartDrag(index);
        return;
    }
    if (!page_) return;
    if (page_->HoverAt(at.x(), at.y())) update();
    const int hovered = page_->HoveredIndex();
    setToolTip(hovered >= 0 ? QString::fromStdString(thumbnails::FullLabel(*page_->Thumbnails()[static_cast<std::size_t>(hovered)]))
                            : QString());
}

void ThumbnailPageWidget::mousePressEvent(QMouseEvent* e) {
    pressed_ = -1;
    if (!page_ || e->button() != Qt::LeftButton) return;
    pressAt_ = e->position().toPoint();
    // A press beside the thumbnails gives a negative index, so moving from there starts no drag.
    pressed_ = page_->HitTest(pressAt_.x(), pressAt_.y());
}

void ThumbnailPageWidget::mouseReleaseEvent(QMouseEvent*) { pressed_ = -1; }

void ThumbnailPageWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    if (!page_) return;
    const QPoint at = e->position().toPoint();
    const int index = page_->HitTest(at.x(), at.y());
    if (index < 0) return;
    // Selects the clicked thumbnail and clears the others, even if its series turns out to be gone
    // from the tree.
    for (std::size_t i = 0; i < page_->Thumbnails().size(); ++i)
        if (CThumbnail* t = page_->Thumbnails()[i]) t->SetSelected(static_cast<int>(i) == index);
    update();
    if (CSeriesNode* series = panel_.Live(page_->Thumbnails()[static_cast<std::size_t>(index)]); series && panel_.showSeries)
        panel_.showSeries(series);
}

void ThumbnailPageWidget::leaveEvent(QEvent*) {
    if (page_ && page_->ClearHover()) update();
}

void ThumbnailPageWidget::wheelEvent(QWheelEvent* e) {
    if (page_ && page_->Scrolled(e->angleDelta().y() > 0 ? thumbnails::Scroll::LineLeft : thumbnails::Scroll::LineRight)) {
        page_->Layout(CellSize(), CellSize());
        // Here the page moved and not the bar, so the bar has to be brought up to date.
        ShowBar();
        update();
    }
}

// Offers the thumbnail's series as a drag and returns only when the drag has ended.
void ThumbnailPageWidget::StartDrag(int index) {
    CThumbnail* t = page_ ? page_->Thumbnails().at(static_cast<std::size_t>(index)) : nullptr;
    if (!t) return;
    const std::vector<unsigned char> block =
        thumbnails::EncodeDragBlock({t->studyUID, t->seriesUID, t->echoText, t->seriesReference});
    auto* data = new QMimeData;
    // QByteArray copies the block, so the local vector may go.
    data->setData(thumbnails::kSeriesDragMime,
                  QByteArray(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size())));
    // The drag image: the picture beside a copy mark, the mark's area see-through.
    const int w = thumbnails::ThumbnailSize().width, h = thumbnails::ThumbnailSize().height;
    // The 32 columns on the left hold the plus sign, centred at (10, 10); the picture starts right
    // of them.
    QPixmap image(w + 32, h);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(32, 0, w, h), ThumbnailPicture(*t));
        painter.setPen(QColor(160, 160, 160));
        // An outline drawn with a pen covers one pixel more than its rectangle, so the size is
        // reduced by 1 to stay inside the pixmap.
        painter.drawRect(QRect(32, 0, w - 1, h - 1));
        painter.setPen(QPen(Qt::white, 2));
        painter.drawLine(4, 10, 16, 10);
        painter.drawLine(10, 4, 10, 16);
    }
    // The drag takes over the mime data, and Qt deletes the drag object itself once it is
    // finished.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(image);
    drag->setHotSpot(QPoint(0, 0));
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

}  // namespace korvia::viewer::view::window::qt
