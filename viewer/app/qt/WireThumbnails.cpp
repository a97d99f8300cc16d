// The thumbnail panel as a dock of the main frame. It shows the pages of the current series
// window; a window that is not current leaves it alone. Docked on a side it is as wide as one
// column of cells (the frame's separator does not resize it), docked at the top or bottom as
// high as one row; floating it takes the size of the user's preferred grid.
#include "WireThumbnails.h"

#include <QDockWidget>
#include <QLayout>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTimer>

#include <algorithm>

#include "FrameServices.h"
#include "korvia/viewer/app/ModelTree.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/prefs/GeneralPages.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/studies/FilterSettingsXml.h"
#include "korvia/viewer/studies/StudyManager.h"
#include "korvia/viewer/thumbnails/PanelBar.h"
#include "korvia/viewer/thumbnails/ThumbnailSize.h"
#include "korvia/viewer/ui/Xml.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/ViewSelection.h"
#include "korvia/viewer/view/window/qt/ThumbnailPanelWidget.h"

namespace korvia::viewer::app {

namespace {

using view::window::qt::SeriesWindowFrame;
using view::window::qt::ThumbnailPanelWidget;

using ids::kRetrieveThumbnailPage, ids::kSmallCells, ids::kMediumCells, ids::kLargeCells, ids::kCellsByScreens,
      ids::kThumbnailDocking;

int ThumbnailModeOf(std::uint16_t command) {
    switch (command) {
    case kSmallCells: return thumbnails::kSizeSmall;
    case kMediumCells: return thumbnails::kSizeMedium;
    case kLargeCells: return thumbnails::kSizeLarge;
    default: return thumbnails::kSizeAutomatic;
    }
}

thumbnails::PanelPreferences PanelPreferencesOfProfile() {
    thumbnails::PanelPreferences p;
    try {
        const prefs::ThumbnailSettings s =
            prefs::GetThumbnailPanelSettingsFromProfile(prefs::TheUserProfile().Document());
        p.fixedGrid = s.rowsXCols, p.rows = s.rows, p.columns = s.cols;
        p.maxRows = s.maxRows, p.maxRowsCount = s.maxRowsText;
        p.maxColumns = s.maxCols, p.maxColumnsCount = s.maxColsText;
    } catch (...) {
        // no profile yet: the defaults
    }
    return p;
}

class ThumbnailDock final : public QDockWidget {
public:
    ThumbnailDock(FrameServices& frame, QMdiArea* mdi) : QDockWidget(&frame.DockArea()), frame_(frame), mdi_(mdi) {
        setObjectName("ThumbnailPanel");
        setWindowTitle("Thumbnails");
        setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                    QDockWidget::DockWidgetClosable);
        panel = new ThumbnailPanelWidget([this]() -> CTree* {
            SeriesWindowFrame* window = Current();
            ModelStudyTree* tree = window && window->Document() ? window->Document()->GetModelTree() : nullptr;
            return tree ? &tree->Model() : nullptr;
        });
        panel->SetCarrier(this);
        source = [this] {
            studies::StudyManager* manager = frame_.StudyManagerModel();
            DSXObjectFactory* factory = manager ? manager->CurrentFactory() : nullptr;
            return factory ? factory->GetIdentifier() : std::string();
        };
        panel->currentSource = source;
        // the study manager has no switch for it yet: a profile without the element keeps it on
        panel->popUp = [] {
            const ui::XmlDocument& profile = prefs::TheUserProfile().Document();
            return !profile || !ui::FirstChild(ui::Root(profile), "AutomaticallyPopupThumbnail") ||
                   studies::ReadAutoPopupThumbnail(profile.get());
        };
        setWidget(panel);
        panel->show();
        frame.DockArea().addDockWidget(Qt::LeftDockWidgetArea, this);
        hide();
        connect(this, &QDockWidget::dockLocationChanged, this, [this] { ApplySize(); });
        connect(this, &QDockWidget::topLevelChanged, this, [this] { ApplySize(); });
        // a hidden panel renders nothing
        connect(this, &QDockWidget::visibilityChanged, this, [this](bool shown) {
            if (!shown) panel->StopGenerator();
        });
        connect(mdi_, &QMdiArea::subWindowActivated, this, [this] { Follow(); });
        ApplySize();
    }

    bool AnySeriesWindow() const {
        if (!mdi_) return false;
        for (QMdiSubWindow* sub : mdi_->subWindowList())
            if (dynamic_cast<SeriesWindowFrame*>(sub) && sub->isVisible()) return true;
        return false;
    }

    SeriesWindowFrame* Current() const {
        return mdi_ ? dynamic_cast<SeriesWindowFrame*>(mdi_->currentSubWindow()) : nullptr;
    }

    // Another window became current: the panel answers to it and shows its studies.
    void Follow() {
        SeriesWindowFrame* window = Current();
        if (!window) {
            // the last series window closed: the panel has nothing left to show and goes with it
            // (the next window's first pages bring it up again)
            QTimer::singleShot(0, this, [this] {
                if (!AnySeriesWindow()) panel->Hide();
            });
        }
        if (window == served_) return;
        served_ = window;
        if (!window) return;
        window->ServeThumbnails(*panel);
        window->Model().ScheduleThumbnailUpdate({}, 0);
    }

    // The sheet's sizes with the current cells, from the user's grid and the docking side.
    void ApplySize() {
        thumbnails::SheetMetrics m;
        m.thumbWidth = thumbnails::ThumbnailSize().width;
        m.thumbHeight = thumbnails::ThumbnailSize().height;
        const int active = panel->ActivePage();
        if (QWidget* page = active >= 0 ? panel->PageWidget(active) : nullptr) {
            const QPoint offset = page->mapTo(panel, QPoint(0, 0));
            m.dx = std::max(0, offset.x()), m.dy = std::max(0, offset.y());
        }
        if (auto* tabs = panel->findChild<QTabBar*>()) m.tabRowHeights = {tabs->sizeHint().height()};
        if (auto* restore = panel->findChild<QPushButton*>()) m.buttonSpan = restore->sizeHint().width();
        panel->setMinimumSize(0, 0);
        panel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        const Qt::DockWidgetArea area = frame_.DockArea().dockWidgetArea(this);
        if (isFloating()) {
            const int n = active >= 0 ? panel->ThumbnailCount(active) : 0;
            const thumbnails::GridCount grid = thumbnails::PreferredGrid(PanelPreferencesOfProfile(), n);
            thumbnails::Size size = thumbnails::ComputeSize(m, grid.rows, grid.columns);
            const thumbnails::Size least = thumbnails::FloatingMinimum(m, 32);
            panel->setMinimumSize(least.width, least.height);
            resize(std::max(size.width, least.width), std::max(size.height, least.height));
            // a panel that floated off below the work area comes back up to its bottom edge
            if (QScreen* shown = screen()) {
                const QRect work = shown->availableGeometry();
                if (geometry().top() > work.bottom()) move(x(), std::max(work.bottom() - height(), work.top()));
            }
        } else if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea) {
            panel->setFixedHeight(std::max(40, thumbnails::ComputeSize(m, 1, 1).height));
        } else {
            // never narrower than one column of the current cells
            panel->setFixedWidth(
                std::max(thumbnails::DockedVerticalWidth(m.dx, 40), thumbnails::ComputeSize(m, 1, 1).width));
        }
    }

    ThumbnailPanelWidget* panel;
    // the study manager's current data source, as the frame knows it
    std::function<std::string()> source;
    bool dockable = true;
    int keptMode = thumbnails::kSizeAutomatic;

private:
    FrameServices& frame_;
    QPointer<QMdiArea> mdi_;
    QPointer<SeriesWindowFrame> served_;
};

ThumbnailDock* ThumbnailDockOf(FrameServices& frame) {
    return frame.DockArea().findChild<ThumbnailDock*>("ThumbnailPanel", Qt::FindDirectChildrenOnly);
}

void SetThumbnailCells(ThumbnailDock& dock, int mode) {
    thumbnails::SetThumbnailSizeMode(mode);
    // the screens' choice is kept as the size it chose
    dock.keptMode = mode != thumbnails::kSizeAutomatic         ? mode
                    : thumbnails::ThumbnailSize().width <= 64  ? thumbnails::kSizeSmall
                    : thumbnails::ThumbnailSize().width <= 112 ? thumbnails::kSizeMedium
                                                               : thumbnails::kSizeLarge;
    dock.panel->SizeChanged();
    dock.ApplySize();
    if (SeriesWindowFrame* window = dock.Current()) window->Model().ScheduleThumbnailUpdate({}, 400);
}

}  // namespace

void WireThumbnails(FrameServices& frame) {
    if (ThumbnailDockOf(frame)) return;
    auto* dock = new ThumbnailDock(frame, qobject_cast<QMdiArea*>(frame.DockArea().centralWidget()));
    SetThumbnailCells(*dock, thumbnails::ThumbnailSize().mode);
    // a view selected highlights what it shows among the active window's thumbnails
    QPointer<ThumbnailDock> guard(dock);
    view::Selection().syncThumbnails = [guard, &frame](view::SeriesView& v, int mode) {
        auto* window = dynamic_cast<SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
        if (!guard || !window || guard->Current() != window) return;
        guard->panel->SyncHighlights(
            mode, [window](const std::string& uid) -> const CSeriesNode* { return window->Model().FindSeries(uid); },
            v.GetSeries(), v.GetCurrentImage());
    };
}

ThumbnailPanelWidget* FramePanel(FrameServices& frame) {
    ThumbnailDock* dock = ThumbnailDockOf(frame);
    return dock ? dock->panel : nullptr;
}

void RaiseThumbnailsFor(FrameServices& frame, SeriesWindowFrame& window) {
    ThumbnailDock* dock = ThumbnailDockOf(frame);
    ModelStudyTree* tree = window.Document() ? window.Document()->GetModelTree() : nullptr;
    if (!dock || !tree || !dock->panel->PopUpFor(&tree->Model())) return;
    if (QLayout* layout = frame.DockArea().layout()) layout->activate();
}

void WireThumbnailHooks(FrameServices& frame, view::window::qt::FrameHooks& hooks) {
    ThumbnailDock* dock = ThumbnailDockOf(frame);
    if (!dock) return;
    hooks.thumbnails = dock->panel;
    hooks.thumbnailsServe = [guard = QPointer<ThumbnailDock>(dock)](const SeriesWindowFrame& window) {
        return guard && guard->Current() == &window;
    };
    // the frame's own source: the panel's function is replaced by each window it serves, and a
    // copy of it would reach a window that may since have been closed
    hooks.currentSource = dock->source;
}

void ScheduleFrameThumbnails(FrameServices& frame, int milliseconds) {
    if (ThumbnailDock* dock = ThumbnailDockOf(frame))
        if (SeriesWindowFrame* window = dock->Current())
            window->Model().ScheduleThumbnailUpdate({}, std::max(0, milliseconds));
}

static bool IsThumbnailCommand(std::uint16_t command) {
    return command == kRetrieveThumbnailPage || command == kThumbnailDocking ||
           (command >= kSmallCells && command <= kCellsByScreens);
}

static std::optional<CommandState> ThumbnailCommandState(FrameServices& frame, std::uint16_t command);

static bool RouteThumbnailCommand(FrameServices& frame, std::uint16_t command) {
    if (!IsThumbnailCommand(command)) return false;
    ThumbnailDock* dock = ThumbnailDockOf(frame);
    if (!dock || !ThumbnailCommandState(frame, command)->enabled) return true;
    if (command == kRetrieveThumbnailPage) {
        if (SeriesWindowFrame* window = dock->Current()) window->Model().RetrieveThumbnailPageStudy();
    } else if (command == kThumbnailDocking) {
        dock->dockable = !dock->dockable;
        dock->setAllowedAreas(dock->dockable ? Qt::AllDockWidgetAreas : Qt::NoDockWidgetArea);
        // a panel that may not dock floats
        if (!dock->dockable) dock->setFloating(true);
    } else {
        SetThumbnailCells(*dock, ThumbnailModeOf(command));
    }
    return true;
}

static std::optional<CommandState> ThumbnailCommandState(FrameServices& frame, std::uint16_t command) {
    if (!IsThumbnailCommand(command)) return std::nullopt;
    ThumbnailDock* dock = ThumbnailDockOf(frame);
    if (!dock) return CommandState{};
    if (command == kThumbnailDocking) return CommandState{true, dock->dockable};
    if (command == kRetrieveThumbnailPage)
        return CommandState{dock->Current() != nullptr && !dock->panel->ActiveStudy().empty(), false};
    return CommandState{
        true, ThumbnailModeOf(command) != thumbnails::kSizeAutomatic && ThumbnailModeOf(command) == dock->keptMode};
}

void RegisterThumbnailsCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("thumbnails", IsThumbnailCommand, [&frame](std::uint16_t command) { return RouteThumbnailCommand(frame, command); },
                 [&frame](std::uint16_t command) { return ThumbnailCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
