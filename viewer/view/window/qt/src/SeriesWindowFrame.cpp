/*
 * Joins the series window's model to its Qt widgets: the frame owns the document, the model, the
 * grid of panes, the notice strip and, without a panel of the main frame, a thumbnail panel. The
 * model decides rows, columns and series; LayOutPanes turns that into pane geometry and reports
 * sizes and screen rectangles back. Requests from the model to the program pass through the hooks,
 * which may be unset and then have a fallback or do nothing. Teardown must come before the panes
 * are deleted, and the panes go before the model whose views they show.
 */
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDockWidget>
#include <QScreen>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <set>

#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/WindowMessages.h"
#include "korvia/viewer/app/ModelTree.h"
#include "korvia/viewer/prefs/GeneralPages.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/view/window/StudyInterfaceLibrary.h"
#include "korvia/viewer/view/window/qt/ThumbnailPanelWidget.h"
#include "korvia/viewer/thumbnails/SeriesDrag.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/ViewMessageMap.h"

namespace korvia::viewer::view::window::qt {

namespace {
// Null without a document or without its model tree, so callers test the result. A tree that is
// not null also proves that document_ is set, which the methods below rely on when they take its
// lock.
CTree* TreeOf(app::CMedicalImagingSystemDoc* document) {
    app::ModelStudyTree* tree = document ? document->GetModelTree() : nullptr;
    return tree ? &tree->Model() : nullptr;
}
QString Text(unsigned id) { return QString::fromStdString(ViewerText(id)); }

// The client area tells the frame its new size once its own geometry is set, and takes the
// series dragged from a thumbnail (the panes leave drops to it).
class ClientArea : public QWidget {
public:
    std::function<void()> resized;
    std::function<bool(const QByteArray& block, const QPoint& at)> dropped;

protected:
    // The panes are placed by hand and not by a layout, so this callback is what makes them follow
    // the client area's size.
    void resizeEvent(QResizeEvent*) override {
        if (resized) resized();
    }
    // Qt delivers move and drop events only after the enter event was accepted, hence the same
    // answer for both.
    void dragEnterEvent(QDragEnterEvent* e) override { Answer(e); }
    void dragMoveEvent(QDragMoveEvent* e) override { Answer(e); }
    void dropEvent(QDropEvent* e) override {
        // The drop is accepted only when the frame took the series; a foreign format or a refused
        // series is ignored, so the drag's source sees that nothing was dropped.
        if (!e->mimeData()->hasFormat(thumbnails::kSeriesDragMime) || !dropped) return e->ignore();
        if (dropped(e->mimeData()->data(thumbnails::kSeriesDragMime), e->position().toPoint())) Answer(e);
        else e->ignore();
    }

private:
    // copy with Ctrl held, else move
    void Answer(QDropEvent* e) {
        if (!e->mimeData()->hasFormat(thumbnails::kSeriesDragMime)) return e->ignore();
        e->setDropAction((e->modifiers() & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction);
        e->accept();
    }
};
}  // namespace

SeriesWindowFrame::SeriesWindowFrame(std::unique_ptr<app::CMedicalImagingSystemDoc> document, FrameHooks hooks,
                                     QWidget* parent)
    : QMdiSubWindow(parent), document_(std::move(document)), hooks_(std::move(hooks)),
      handle_(CreateWindowHandle()), client_(new ClientArea), rebuildTimer_(new QTimer(this)),
      showThumbnailsTimer_(new QTimer(this)) {
    // A close that is accepted deletes the frame, so nobody may keep a pointer to it past that;
    // PostClose delays the close for this reason.
    setAttribute(Qt::WA_DeleteOnClose);
    // The model comes before the panes because the loop below binds a pane to a view that the
    // model owns.
    model_ = std::make_unique<SeriesWindow>(TreeOf(document_.get()), document_ ? &document_->GetLock() : nullptr, this,
                                            handle_);
    client_->setAutoFillBackground(true);
    QPalette palette = client_->palette();
    palette.setColor(QPalette::Window, QColor(64, 64, 64));  // the gaps between panes
    client_->setPalette(palette);
    for (int i = 0; i < kPanes; ++i) {
        panes_[static_cast<std::size_t>(i)] = new view::qt::SeriesViewWidget(*model_->GetView(i), client_);
        panes_[static_cast<std::size_t>(i)]->hide();
        panes_[static_cast<std::size_t>(i)]->paneExchange = [this](const QPoint& from, const QPoint& to) {
            SwapPanesAt(from, to);
        };
        panes_[static_cast<std::size_t>(i)]->Handlers().floatThumbnailPanel = [this](POINT) { FloatThumbnailPanel(); };
    }
    // Set only after the pane array is filled, as LayOutPanes goes through all of it.
    static_cast<ClientArea*>(client_)->resized = [this] { LayOutPanes(); };
    client_->setAcceptDrops(true);
    static_cast<ClientArea*>(client_)->dropped = [this](const QByteArray& block, const QPoint& at) {
        return DropSeries(block, at);
    };
    // The strip above the panes that tells the reader what the window cannot show (a retrieve
    // that ended before all its images came); hidden while there is nothing to tell.
    notice_ = new QLabel;
    notice_->setObjectName("windowNotice");
    notice_->setWordWrap(true);
    notice_->setAutoFillBackground(true);
    notice_->setContentsMargins(8, 4, 8, 4);
    QPalette warning = notice_->palette();
    warning.setColor(QPalette::Window, QColor(255, 214, 64));
    warning.setColor(QPalette::WindowText, Qt::black);
    notice_->setPalette(warning);
    notice_->hide();
    auto* framed = new QWidget;
    auto* column = new QVBoxLayout(framed);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(notice_);
    if (hooks_.thumbnails) {
        column->addWidget(client_, 1);
    } else {
        // No panel of the main frame: the window keeps its own beside the panes.
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // The panel asks for the tree through a function at the time it needs it, so it follows
        // the document rather than a pointer taken now.
        ownThumbnails_ = new ThumbnailPanelWidget([this] { return TreeOf(document_.get()); });
        // beside the panes as a bar docked on the side: one column of small cells
        ownThumbnails_->setMinimumWidth(2 * 6 + 93);
        ownThumbnails_->setMaximumWidth(2 * 6 + 93 + 20);
        ServeThumbnails(*ownThumbnails_);
        // From here on the own panel is reached through the same hook as the main frame's.
        // ownThumbnails_ tells the two cases apart where they differ, in floating and stopping.
        hooks_.thumbnails = ownThumbnails_;
        row->addWidget(ownThumbnails_);
        row->addWidget(client_, 1);
        column->addWidget(body, 1);
    }
    setWidget(framed);
    setWindowTitle(tr("Series"));
    // In limited review the user may not close series windows; the viewer still may.
    if (hooks_.windowCloseDisabled) setWindowFlag(Qt::WindowCloseButtonHint, false);
    for (auto [timer, id] : {std::pair{rebuildTimer_, kTimerThumbnailRebuild}, {showThumbnailsTimer_, kTimerShowThumbnails}}) {
        // Single shot: a start asks for one timeout, and the model starts the timer again through
        // StartTimer when it wants another.
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id = id] {
            model_->OnTimer(id);
            // the pages start with the panes' series marked
            if (Thumbnails() && id == kTimerThumbnailRebuild) model_->UpdateThumbnailMarks();
        });
    }
    UseViewKey();
    connect(this, &QMdiSubWindow::aboutToActivate, this, [this] {
        // the toolbar shows this window's tools before the modality choice runs
        UseViewKey();
        if (hooks_.toolBars)
            if (contracts::ToolBarManager* bars = hooks_.toolBars()) bars->SetViewKey(handle_);
        if (!model_->Caption().empty()) setWindowTitle(QString::fromStdString(model_->Caption()));
        model_->UpdateStatusBarPanes();
        if (model_->IsCaptionSet()) model_->UpdateModalityToolbars();
        model_->OnActivate();
    });
    resize(640, 480);
}

// Copies the model's menu description into a Qt menu, going into popups recursively. The command
// id is kept as the action's data, where the caller can read it from the chosen action. An item
// with command 0 is shown but disabled. Only ticked items are made checkable, and a popup carries
// its tick on the action that opens it.
void FillMenu(QMenu& menu, const MenuItem& items) {
    for (const MenuItem& item : items.items) {
        if (item.separator) {
            menu.addSeparator();
        } else if (item.popup) {
            QMenu* sub = menu.addMenu(QString::fromStdString(item.text));
            FillMenu(*sub, item);
            if (item.checked) {
                sub->menuAction()->setCheckable(true);
                sub->menuAction()->setChecked(true);
            }
        } else {
            QAction* action = menu.addAction(QString::fromStdString(item.text));
            action->setData(item.command);
            action->setEnabled(item.command != 0);
            if (item.checked) {
                action->setCheckable(true);
                action->setChecked(true);
            }
        }
    }
}

bool SeriesWindowFrame::SkipEmptyLayouts() const { return prefs::TheProfileSettings().current.skipEmptyLayouts; }
bool SeriesWindowFrame::ThumbnailShortMenu() const {
    try {
        return prefs::GetThumbnailPanelSettingsFromProfile(prefs::TheUserProfile().Document()).shortMenu;
    } catch (const KorviaException&) {
        return false;  // no profile yet
    }
}
bool SeriesWindowFrame::WarnIfGroupsNotViewed() const { return prefs::TheProfileSettings().current.warnIfPgNotViewed; }

SeriesWindowFrame::~SeriesWindowFrame() {
    // Also covers a frame that is deleted without having been closed; after a close the call finds
    // the model destroyed and does nothing.
    Teardown();
    // The widgets go with the frame's children; the views they show go with the model after them.
    for (auto*& pane : panes_) delete pane, pane = nullptr;
    model_.reset();
    DestroyWindowHandle(handle_);
}

// Ends the model and takes the window's key out of the toolbars, once: IsDestroyed stops a second
// run from closeEvent and then the destructor.
void SeriesWindowFrame::Teardown() {
    if (model_ && !model_->IsDestroyed()) {
        model_->DestroyWindow();
        contracts::ToolBarManager* bars = hooks_.toolBars ? hooks_.toolBars() : nullptr;
        // keyedBars_ is only compared, never called through, since the manager it points to may
        // have been replaced. The key is removed only if the current manager is the one it was
        // added to.
        if (bars && bars == keyedBars_) bars->RemoveViewKey(handle_);
        keyedBars_ = nullptr;
    }
}

// Adds the window's key to the current toolbar manager once. The remembered pointer makes repeated
// activations under the same manager do nothing.
void SeriesWindowFrame::UseViewKey() {
    // A new toolbar manager (another profile) learns the key on the window's next activation.
    contracts::ToolBarManager* bars = hooks_.toolBars ? hooks_.toolBars() : nullptr;
    if (!bars || bars == keyedBars_) return;
    bars->AddViewKey(handle_);
    keyedBars_ = bars;
}

void SeriesWindowFrame::Fill(bool addedStudy) {
    // The model is set up before a format is chosen and series are added, and the layout comes
    // last because those steps can change the rows and columns it reads.
    model_->Initialize(addedStudy, false, 0, -1);
    if (!addedStudy) {
        // A plain open starts with one pane; the window then takes what its series need.
        model_->SetFormatForVisibleSeries(false);
        model_->AddSeriesToWindow(false, {});
    }
    LayOutPanes();
    Repaint();
}

// Places the panes in the model's grid. The array has room for kPaneColumns in a row whatever the
// format, so a pane's index is r * kPaneColumns + c and not r * columns + c. Panes outside the
// format are hidden.
void SeriesWindowFrame::LayOutPanes() {
    const QSize size = client_->size();
    model_->SetClientSize(size.width(), size.height());
    const int rows = model_->GetRows(), columns = model_->GetColumns();
    for (int r = 0; r < kPaneRows; ++r)
        for (int c = 0; c < kPaneColumns; ++c) {
            view::qt::SeriesViewWidget* pane = panes_[static_cast<std::size_t>(r * kPaneColumns + c)];
            // This test also keeps a format of 0 rows or columns from reaching the divisions
            // below.
            if (r >= rows || c >= columns) {
                pane->hide();
                continue;
            }
            // Both edges are computed from the full width, so the rounding leaves no strip over.
            // With 3 columns in 1000 pixels the edges are 0, 333, 666 and 1000; after the inset of
            // 1 on either side the panes are 331, 331 and 332 wide with gaps of 2.
            const int x0 = c * size.width() / columns, x1 = (c + 1) * size.width() / columns;
            const int y0 = r * size.height() / rows, y1 = (r + 1) * size.height() / rows;
            pane->setGeometry(x0 + 1, y0 + 1, std::max(0, x1 - x0 - 2), std::max(0, y1 - y0 - 2));
            pane->show();
        }
    UpdatePaneRects();
}

// Opens a dragged series in the pane under the drop point. The point and the pane geometries are
// both relative to the client area, so they compare directly. The result tells ClientArea whether
// to accept the drop.
bool SeriesWindowFrame::DropSeries(const QByteArray& bytes, const QPoint& at) {
    const std::vector<unsigned char> raw(bytes.begin(), bytes.end());
    const std::optional<thumbnails::SeriesDrag> drag = thumbnails::DecodeDragBlock(raw);
    if (!drag) return false;  // a foreign payload fails without a word
    std::vector<thumbnails::ViewRect> rects;
    const int rows = model_->GetRows(), columns = model_->GetColumns();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const view::qt::SeriesViewWidget* pane = panes_[static_cast<std::size_t>(r * kPaneColumns + c)];
            const QRect g = pane->geometry();
            // The rectangles are listed row by row for the shown format only, with exclusive right
            // and bottom edges; the last value tells whether the pane is visible.
            rects.push_back({g.left(), g.top(), g.right() + 1, g.bottom() + 1, !pane->isHidden()});
        }
    const int index = thumbnails::DropViewIndex(rects, at.x(), at.y());
    // The index counts in rows of the shown format: 4 with 3 columns is row 1, column 1. Without
    // columns there is nothing to divide by and no view.
    SeriesView* view = columns > 0 ? model_->GetViewAt(index / columns, index % columns) : nullptr;
    if (view && view->DropOpen(drag->studyUID, drag->seriesUID, 0)) {
        model_->UpdateThumbnailMarks();
        return true;
    }
    // only series of the studies loaded in this window
    QMessageBox::information(this, Text(322), Text(323));
    return false;
}

// Opens a double-clicked series in the selected panes, or in the first empty pane when none of
// them took it. A null series only refreshes the marks.
void SeriesWindowFrame::ShowThumbnailSeries(CSeriesNode* series) {
    bool shown = false;
    if (CStudyNode* study = series ? series->GetParent() : nullptr)
        for (int r = 0; r < model_->GetRows(); ++r)
            for (int c = 0; c < model_->GetColumns(); ++c)
                if (SeriesView* view = model_->GetViewAt(r, c); view && view->IsSelected())
                    shown = view->DropOpen(study->GetStudyUID(), series->GetSeriesUID(), 0) || shown;
    if (!shown && series) model_->ShowSeriesInFirstEmptyPane(series);
    model_->UpdateThumbnailMarks();
}

// Ties a panel to this window. The functions capture this frame, so a panel that outlives it has
// to drop them first; StopThumbnails sees to that for the main frame's panel.
void SeriesWindowFrame::ServeThumbnails(ThumbnailPanelWidget& panel) {
    panel.showSeries = [this](CSeriesNode* series) { ShowThumbnailSeries(series); };
    panel.loadCookie = static_cast<std::uint32_t>(handle_);
    panel.scheduleRebuild = [this](const std::string& study) { model_->ScheduleThumbnailUpdate(study, 50); };
    panel.displayedImages = [this] {
        std::vector<CImage*> images;
        model_->CollectAllDisplayedImages(images);
        std::vector<std::string> uids;
        for (CImage* image : images) uids.push_back(image->sopInstanceUID);
        return uids;
    };
    panel.retrieveActiveStudy = [this] { model_->RetrieveThumbnailPageStudy(); };
    panel.currentSource = [this] { return hooks_.currentSource ? hooks_.currentSource() : std::string(); };
}

// Null while the main frame's panel serves another window, so callers must test the result. This
// keeps a window in the background from changing pages that are not its own.
ThumbnailPanel* SeriesWindowFrame::Thumbnails() {
    if (hooks_.thumbnailsServe && !hooks_.thumbnailsServe(*this)) return nullptr;
    return hooks_.thumbnails;
}

void SeriesWindowFrame::SelectPatient(const std::string& patientID) {
    CTree* tree = TreeOf(document_.get());
    if (!tree) return;
    // The lock guards the search and the change together, so that the patient found cannot be
    // removed in between by other code that takes the same lock. An unknown id changes nothing.
    std::lock_guard<std::recursive_mutex> hold(document_->GetLock());
    if (CPatientNode* patient = tree->FindPatient(patientID)) patient->SetSelected(true);
}

void SeriesWindowFrame::SelectAllPatients() {
    CTree* tree = TreeOf(document_.get());
    if (!tree) return;
    std::lock_guard<std::recursive_mutex> hold(document_->GetLock());
    for (int i = 0; i < tree->GetPatientCount(); ++i) tree->GetPatient(i)->SetSelected(true);
}

void SeriesWindowFrame::AddOfflineStudies(const std::vector<std::string>& patientIDs,
                                          const std::vector<studies::DSXStudyRecord>& studies) {
    CTree* tree = TreeOf(document_.get());
    if (!tree) return;
    std::lock_guard<std::recursive_mutex> hold(document_->GetLock());
    tree->UpdateRelatedStudies(patientIDs, studies);
}

// Completes the related study records of the selected patients from the index, so a selection has
// to be made first. The tree stays locked throughout, including the calls to the hook.
void SeriesWindowFrame::LookUpRelatedStudies() {
    CTree* tree = TreeOf(document_.get());
    if (!tree || !hooks_.relatedStudies) return;
    std::lock_guard<std::recursive_mutex> hold(document_->GetLock());
    for (int p = 0; p < tree->GetPatientCount(); ++p) {
        CPatientNode* patient = tree->GetPatient(p);
        if (!patient || !patient->IsSelected()) continue;
        // the records held stay (the offline ones keep their retrieval); the index adds the rest
        std::vector<StudyRootTags> records;
        std::set<std::string> held;
        for (int i = 0; i < patient->GetSRTCount(); ++i)
            for (int j = 0; j < patient->GetNumberSRTs(i); ++j) {
                records.push_back(patient->GetSRT(i, j));
                held.insert(records.back().StudyInstanceUID);
            }
        // Only studies not yet held are added: with A and B held and an answer of B and C the list
        // becomes A, B, C. A record without a study UID is left out, as it could not be compared.
        for (const StudyRootTags& r : hooks_.relatedStudies(patient->GetPatientID()))
            if (!r.StudyInstanceUID.empty() && !held.count(r.StudyInstanceUID)) records.push_back(r);
        patient->SetSRTs(records);
        patient->DropOpenedStudiesFromSRTs();
    }
}

// Asks the preloader for the flagged study's images that no visible pane has in its series. The
// keys of what is shown are gathered first, then the flagged study is gone through and compared
// with them.
void SeriesWindowFrame::PreloadFlaggedStudyImages() {
    std::set<std::string> shown;
    for (int r = 0; r < model_->GetRows(); ++r)
        for (int c = 0; c < model_->GetColumns(); ++c) {
            // The view of a hidden pane may still hold a series, which must not count as shown.
            if (panes_[static_cast<std::size_t>(r * kPaneColumns + c)]->isHidden()) continue;
            SeriesView* view = model_->GetViewAt(r, c);
            if (CSeriesNode* series = view ? view->GetSeries() : nullptr)
                for (int i = 0; i < series->GetImageCount(); ++i)
                    if (CImage* image = series->GetImage(i)) shown.insert(image->FrameKey());
        }
    CStudyNode* flagged = model_->GetFlaggedStudy();
    if (!flagged) return;
    std::vector<CImage*> wanted;
    for (int s = 0; s < flagged->GetSeriesCount(); ++s) {
        CSeriesNode* series = flagged->GetSeries(s);
        // Series of other types than DICOM are not requested.
        if (!series || series->GetSeriesType() != CSeriesNode::SERIES_DICOM) continue;
        for (int i = 0; i < series->GetImageCount(); ++i)
            if (CImage* image = series->GetImage(i); image && !shown.count(image->FrameKey())) wanted.push_back(image);
    }
    // The handle goes along as the cookie, the same value the thumbnail panel gets as its
    // loadCookie. An empty list makes no request.
    if (CPreloadImage* preloader = Display().preloader; preloader && !wanted.empty())
        preloader->RequestImages(wanted, 3, 0, 0, nullptr, static_cast<std::uint32_t>(handle_));
}

// Floats the main frame's thumbnail dock centred on the mouse pointer and keeps it on the screen.
// Does nothing when the panel is not carried by a dock.
void SeriesWindowFrame::FloatThumbnailPanel() {
    // only the main frame's panel floats: a window's own stays beside its panes
    auto* panel = ownThumbnails_ ? nullptr : dynamic_cast<ThumbnailPanelWidget*>(hooks_.thumbnails);
    auto* bar = panel ? qobject_cast<QDockWidget*>(panel->Carrier()) : nullptr;
    if (!bar) return;
    const QPoint p = QCursor::pos();
    // floated and shown first, so that the size is the floating one
    bar->setFloating(true);
    panel->Show();
    const QRect work = bar->screen() ? bar->screen()->availableGeometry() : QRect();
    QPoint corner(p.x() - bar->width() / 2 - 1, p.y() - bar->height() / 2 - 1);
    if (!work.isEmpty()) {
        // With a pointer at x 1900, a bar 300 wide and a work area from 0 to 1920, the corner 1749
        // is pulled back to 1620. The maximum is taken last, so a bar larger than the area keeps
        // its left and top edges in view.
        corner.setX(std::max(std::min(corner.x(), work.right() + 1 - bar->width()), work.left()));
        corner.setY(std::max(std::min(corner.y(), work.bottom() + 1 - bar->height()), work.top()));
    }
    bar->move(corner);
}

// Must run while the document's tree still exists, since the main frame's panel is told by the
// tree's address which window closes.
void SeriesWindowFrame::StopThumbnails() {
    if (ownThumbnails_) ownThumbnails_->StopGenerator();
    // the frame's panel lets go of this window's studies before they go
    else if (auto* panel = dynamic_cast<ThumbnailPanelWidget*>(hooks_.thumbnails)) {
        panel->WindowClosed(TreeOf(document_.get()));
        // The hooks are dropped only if they are this window's; when the panel serves another
        // window they belong to that one and must stay.
        if (!hooks_.thumbnailsServe || hooks_.thumbnailsServe(*this)) panel->Unserve();
    }
}

// Gives the model the panes' rectangles in screen coordinates, with exclusive right and bottom
// edges. A hidden pane gets an empty rectangle. They go stale when the window moves, so code that
// compares screen points refreshes them first, as SwapPanesAt does.
void SeriesWindowFrame::UpdatePaneRects() {
    for (int i = 0; i < kPanes; ++i) {
        view::qt::SeriesViewWidget* pane = panes_[static_cast<std::size_t>(i)];
        RECT r{0, 0, 0, 0};
        if (!pane->isHidden()) {
            const QPoint origin = pane->mapToGlobal(QPoint(0, 0));
            r = RECT{origin.x(), origin.y(), origin.x() + pane->width(), origin.y() + pane->height()};
        }
        model_->SetPaneRect(i, r);
    }
}

// Handles what was posted to the window's handle until nothing is left. A message of another kind
// is taken from the queue and dropped.
void SeriesWindowFrame::DrainMessages() {
    while (auto message = TakePostedMessage(handle_)) {
        if (message->message == kRelayMessage) model_->OnImageLoaded();
        else if (message->message == kKeyImageLoadFailedMessage) model_->OnKeyImageLoadFailed();
    }
    if (OfflineRetrievals* retrievals = model_->ExistingRetrievals()) retrievals->DrainMessages();
}

namespace {
// The study manager's view of the window's retrieval manager: a load requests its offline
// studies (asking first only for the streaming source's new window) and waits for the first.
class StudyManagerRetrievals : public studies::OfflineRetrievals {
public:
    // Keeps a reference to the window's model, so it must not be used after the model is gone. The
    // retrieval manager is fetched anew for a call and not remembered.
    explicit StudyManagerRetrievals(SeriesWindow& window) : window_(window) {}
    void RequestStudy(const studies::DSXStudyRecord& record, bool streamingNewWindow, bool firstOfNewWindow) override {
        // The window:: prefix is needed: inside this class the bare name means the base class from
        // studies. Without a manager the request is dropped.
        if (window::OfflineRetrievals* r = window_.GetOfflineRetrievalManager())
            r->RequestStudy(record, streamingNewWindow, firstOfNewWindow, true, false, false);
    }
    bool WaitForRetrievals() override {
        window::OfflineRetrievals* r = window_.GetOfflineRetrievalManager();
        // No manager means there is nothing to wait for, which counts as success.
        return !r || r->WaitForRetrieval();
    }

private:
    SeriesWindow& window_;
};
}  // namespace

// Never null: without a retrieval manager the shared do-nothing instance is returned. The adapter
// is made on first use and belongs to the frame, so callers must not delete it.
studies::OfflineRetrievals* SeriesWindowFrame::OfflineRetrieval() {
    if (!model_->GetOfflineRetrievalManager()) return &studies::NoOfflineRetrievals::Instance();
    if (!studyRetrievals_) studyRetrievals_ = std::make_unique<StudyManagerRetrievals>(*model_);
    return studyRetrievals_.get();
}

bool SeriesWindowFrame::IsStudyOffline(const std::string& studyInstanceUID) const {
    CTree* tree = TreeOf(document_.get());
    if (!tree) return false;
    std::unique_lock<std::recursive_mutex> hold;
    // The model may have no lock, so an empty unique_lock is filled only if there is one. It is
    // held until the offline state has been read from the study found. An unknown study counts as
    // not offline.
    if (std::recursive_mutex* lock = model_->GetTreeLock()) hold = std::unique_lock<std::recursive_mutex>(*lock);
    CStudyNode* study = tree->FindStudy(studyInstanceUID);
    return study && study->IsOffline();
}

void SeriesWindowFrame::SwapPanesAt(const QPoint& globalFrom, const QPoint& globalTo) {
    UpdatePaneRects();  // the window may have moved since the panes were placed
    model_->SwapViews(POINT{globalFrom.x(), globalFrom.y()}, POINT{globalTo.x(), globalTo.y()});
    Repaint();
}

// ---- studies::StudyWindow -----------------------------------------------------------------------

bool SeriesWindowFrame::HoldsStudy() const {
    CTree* tree = TreeOf(document_.get());
    return tree && tree->GetPatientCount() > 0;
}

bool SeriesWindowFrame::HasStudy(const std::string& studyInstanceUID) const {
    CTree* tree = TreeOf(document_.get());
    return tree && tree->FindStudy(studyInstanceUID);
}

void SeriesWindowFrame::AddStudy(const studies::DSXStudyRecord& record, DSXObjectFactory* source, bool firstOfNewWindow,
                                 bool addition) {
    app::ModelStudyTree* tree = document_ ? document_->GetModelTree() : nullptr;
    // Adding a study without a tree throws, unlike the selection methods above, which return
    // quietly; otherwise the study would be missing without a word.
    if (!tree) throw KorviaException("The series window has no document.", 0, "CSeriesWindow::AddStudy --> no tree");
    // The first study of a new window is its flagged one, which preloading, the thumbnail panel
    // and the protocols take as the primary; an addition comes in as a prior, not shown.
    tree->OpenStudy(record, source, !addition, addition, firstOfNewWindow);
}

void SeriesWindowFrame::AddPriorStudy(const studies::DSXStudyRecord& record, DSXObjectFactory* source) {
    app::ModelStudyTree* tree = document_ ? document_->GetModelTree() : nullptr;
    if (!tree) throw KorviaException("The series window has no document.", 0, "CSeriesWindow::AddPriorStudy --> no tree");
    tree->OpenStudy(record, source, false, true);  // a study already shown keeps showing
}

void SeriesWindowFrame::Initialize(bool addedToCurrent, bool) {
    // Shown before it is filled, so that Fill does not work with the small size set in the
    // constructor. A window already visible keeps its size.
    if (!isVisible()) showMaximized();  // studies are read over the whole area
    Fill(addedToCurrent);
}

// ---- SeriesWindowHost ---------------------------------------------------------------------------

bool SeriesWindowFrame::AskYesNo(unsigned textId) {
    // No is the default button, so pressing Enter at once does not agree to anything.
    return QMessageBox::question(this, "Korvia", Text(textId), QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void SeriesWindowFrame::Message(unsigned textId) { QMessageBox::information(this, "Korvia", Text(textId)); }

void SeriesWindowFrame::MessageText(const std::string& text) {
    QMessageBox::information(this, "Korvia", QString::fromStdString(text));
}

void SeriesWindowFrame::ShowException(const KorviaException& error, const std::string& context) {
    QMessageBox::warning(this, "Korvia", QString::fromStdString(context + ": " + error.GetMessage()));
}

void SeriesWindowFrame::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void SeriesWindowFrame::SetNotice(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    // Same text and same visibility: nothing to do. A change of visibility alters the height left
    // for the client area, which then lays out its panes again.
    if (notice_->text() == shown && notice_->isHidden() == text.empty()) return;
    notice_->setText(shown);
    notice_->setVisible(!text.empty());
}

std::string SeriesWindowFrame::Notice() const { return notice_->isHidden() ? std::string() : notice_->text().toStdString(); }

void SeriesWindowFrame::Repaint() {
    for (auto* pane : panes_) pane->Invalidate();
}

void SeriesWindowFrame::PostClose() {
    // The close waits for the event loop, because it can delete the frame while the caller is
    // still inside one of its methods. With this as context, the call is dropped if the frame goes
    // first.
    QTimer::singleShot(0, this, &QWidget::close);
}

void SeriesWindowFrame::ModalityButtons(const ModalityFlags& flags) {
    if (hooks_.modalityButtons) hooks_.modalityButtons(flags);
}

void SeriesWindowFrame::ModalityState(const ModalityFlags& flags) {
    if (hooks_.modalityState) hooks_.modalityState(flags);
}

void SeriesWindowFrame::ShowStudyManager() {
    if (hooks_.showStudyManager) hooks_.showStudyManager();
}

int SeriesWindowFrame::SeriesWindowCount() const {
    if (hooks_.windowCount) return hooks_.windowCount();
    // Without a window list the frame counts itself, until RemoveFromWindowList clears the flag.
    return listed_ ? 1 : 0;
}

void SeriesWindowFrame::RemoveFromWindowList() {
    // Cleared before the hook runs, so a count made from within it no longer includes this window
    // by the fallback.
    listed_ = false;
    if (hooks_.unlist) hooks_.unlist();
}

void SeriesWindowFrame::HideLastWindowBars() {
    if (hooks_.hideLastWindowBars) hooks_.hideLastWindowBars();
}

void SeriesWindowFrame::StartTimer(int id, int milliseconds) {
    // An id other than these two is ignored. Starting a running timer restarts it: 50 ms asked for
    // at 0 and again at 30 give one timeout at 80.
    QTimer* timer = id == kTimerThumbnailRebuild ? rebuildTimer_ : id == kTimerShowThumbnails ? showThumbnailsTimer_ : nullptr;
    if (timer) timer->start(std::max(0, milliseconds));
}

void SeriesWindowFrame::ResetStatusPanes() {
    app::CKorviaStatusBar* bar = hooks_.statusBar;
    if (!bar || bar->GetMode() != 1) return;  // a bar without the protocol panes has nothing to reset
    bar->SetDefaultHangingProtocolPaneString();
    bar->SetDefaultPresentationGroupPaneString();
    if (hooks_.statusChanged) hooks_.statusChanged();
}

void SeriesWindowFrame::ShowStatusPanes(const std::string& protocol, const std::string& group, int index, int count) {
    app::CKorviaStatusBar* bar = hooks_.statusBar;
    if (!bar || bar->GetMode() != 1) return;
    bar->SetHangingProtocolPaneString(protocol);
    bar->SetPresentationGroupPaneString(group, index, count, false);
    if (hooks_.statusChanged) hooks_.statusChanged();
}

// Tries the program's hook, then the view's own input, then a plain deletion. False means that the
// user cancelled, which only the first two ways can report.
bool SeriesWindowFrame::DeleteAllGraphics(SeriesView& view, bool& noPrompt) {
    if (hooks_.deleteAllGraphics) return hooks_.deleteAllGraphics(view, noPrompt);
    // The view's own input asks about MPR series and forgets what it pointed at.
    if (GraphicInput* input = view.MprState().input) {
        bool cancelled = false;
        input->DeleteAllGraphics(&noPrompt, false, false, &cancelled);
        return !cancelled;
    }
    DeleteGraphicsOf(view);
    return true;
}

bool SeriesWindowFrame::IsMPRShown(SeriesView& view) {
    if (hooks_.mprShown) return hooks_.mprShown(view);
    VolumeDisplay* volume = GetVolumeDisplay(view);
    return volume && volume->IsMPROn();
}

void SeriesWindowFrame::ToggleMPR(SeriesView& view) {
    if (hooks_.toggleMPR) hooks_.toggleMPR(view);
    else OnToggleMPR(view, true);
}

// Never null: without a hook the site's study interface answers.
StudyCloseLibrary* SeriesWindowFrame::HisRis() { return hooks_.hisRis ? hooks_.hisRis : &SiteStudyInterface(); }

FusionResult SeriesWindowFrame::RunFusionGenerator() {
    if (hooks_.fusionGenerator) return hooks_.fusionGenerator(*model_);
    FusionResult none;
    none.accepted = true;  // the user hears why nothing happens
    none.message = "Image fusion is not available: no fusion generator is installed.";
    return none;
}

void SeriesWindowFrame::PauseBackgroundWork() {
    // ResumeBackgroundWork has to follow, as the loading threads are ended here and not merely
    // held. Without a preloader both calls do nothing.
    if (CPreloadImage* preloader = Display().preloader) preloader->KillLoadingThreads();
}

void SeriesWindowFrame::ResumeBackgroundWork() {
    if (CPreloadImage* preloader = Display().preloader) preloader->CreateLoadingThreads();
}

std::vector<DSXObjectFactory*> SeriesWindowFrame::DataSources() {
    return hooks_.dataSources ? hooks_.dataSources() : std::vector<DSXObjectFactory*>{};
}

// ---- events -------------------------------------------------------------------------------------

void SeriesWindowFrame::closeEvent(QCloseEvent* event) {
    // The model may refuse the close; the event is then ignored and the window stays as it was.
    if (!model_->OnClose()) {
        event->ignore();
        return;
    }
    // The model ends while the panes still exist; the frame itself is deleted later because of
    // WA_DeleteOnClose.
    Teardown();
    QMdiSubWindow::closeEvent(event);
}

void SeriesWindowFrame::changeEvent(QEvent* event) {
    QMdiSubWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // The model learns of the state before the layout. A minimized window is not laid out from
        // here; leaving that state places the panes anew and refreshes their screen rectangles.
        model_->SetMinimized(isMinimized());
        if (!isMinimized()) LayOutPanes();
    }
}

}  // namespace korvia::viewer::view::window::qt
