/*
 * Carries out the viewer's image filter commands: a filter library is registered, connected,
 * configured and run on the selected views of the active window. The command registry calls in
 * through a test, a router and a state function. Choosing a filter connects the one shared
 * wrapper, which the settings and apply commands then use and refuse to go on without. Applying
 * hands each selected view to the applicator as a PaneTarget, through which results come back as
 * redraws queued to the user-interface thread. A window with a running job is remembered, so that
 * StopFilteringIn can end the job before the window goes.
 */
#include "WireFilters.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>

#include <filesystem>
#include <memory>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/filters/FilterApplicator.h"
#include "korvia/viewer/filters/FilterHost.h"
#include "korvia/viewer/kit/qt/ProgressDialogs.h"
#include "korvia/viewer/ui/ToolBarManager.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::app {

namespace {

using filters::CKorviaFilterWrapper;
using filters::FilterApplicator;

using ids::kFilterRegister, ids::kFilterApply, ids::kFilterSettings, ids::kFilterWholeSeries, ids::kFilterFirst,
      ids::kFilterLast;
constexpr const char* kTextCannotRegister = "Unable to register Filter DLL.";
constexpr const char* kTextCannotConnect = "Unable to connect to Filter DLL.";
constexpr const char* kTextSelectFilter = "Please select a filter first.";
constexpr const char* kTextSelectFilterToApply = "Please select a Filter first.";
constexpr const char* kTextWait = "Please wait for current filter operation to complete.";

// The frame's filter state: one binding for the program's life.
struct FilterState {
    // The connection that Select makes and that Settings and Apply use; there is one for all
    // windows.
    CKorviaFilterWrapper wrapper;
    // The command of the last choice, stored even if connecting failed, so the menu mark also asks
    // the wrapper whether it is connected.
    int currentCommand = 0;
    bool wholeSeries = false;
    // Set by Apply and cleared by StopFilteringIn, not when a job ends by itself. It is compared
    // by address here and not dereferenced.
    view::window::SeriesWindow* jobWindow = nullptr;  // the window a whole-series job works in
};

// Allocated once and not deleted, so the wrapper's destructor does not run among the static
// destructors at program exit.
FilterState& State() {
    static FilterState* state = new FilterState;
    return *state;
}

// Null when the hook is unset, when no window is active or when the active one is blank, so
// callers need a single test.
view::window::SeriesWindow* ActiveNonBlank(FrameServices& frame) {
    view::window::SeriesWindow* w = frame.Commands().Hooks().activeWindow ? frame.Commands().Hooks().activeWindow() : nullptr;
    return w && !w->IsBlank() ? w : nullptr;
}

// Compares addresses without touching the window, so a pointer to a window already destroyed may
// be passed.
bool IsOpen(FrameServices& frame, const view::window::SeriesWindow* window) {
    for (SeriesChild* child : frame.SeriesWindows())
        if (&ModelOf(*child) == window) return true;
    return false;
}

// A null image redraws all views of the window. Otherwise a view is redrawn when at least one of
// its tiles shows that image; the image is compared by address and not read.
void RedrawViewsShowing(view::window::SeriesWindow& window, const CImage* image) {
    for (int i = 0; i < window.GetViewCount(); ++i) {
        view::SeriesView* v = window.GetView(i);
        if (!v) continue;
        bool shows = image == nullptr;
        // The test on shows ends both loops at the first matching tile, and skips them altogether
        // for a null image.
        for (int r = 0; r < v->GetTileRows() && !shows; ++r)
            for (int c = 0; c < v->GetTileColumns() && !shows; ++c) shows = v->GetTileImage(r, c) == image;
        if (!shows) continue;
        v->MarkDirty();
        v->UpdateView();
    }
}

// Kept apart from GetInstance so that Running and StopFilteringIn can ask about a job without
// creating the applicator and its dialog.
FilterApplicator* made = nullptr;  // the applicator, once a command needed it

// Made on first use, for the program's life; its dialog and messages belong to no one frame, as
// the applicator outlives them.
FilterApplicator& Applicator() {
    if (made) return *made;
    kit::qt::MapThreadProgressDialog* dialog = nullptr;
    // The factory captures a local by reference, so it may run only during this call. It notes the
    // raw pointer because ownership of the dialog passes to the caller with the returned
    // unique_ptr.
    FilterApplicator& a = FilterApplicator::GetInstance([&dialog] {
        auto box = std::make_unique<kit::qt::MapThreadProgressDialog>("Applying Filter to Series", nullptr);
        dialog = box.get();
        return box;
    });
    // The dialog can learn of its job only now, as it was made before the reference to the
    // applicator was available. If the factory was not called there is nothing to link.
    if (dialog) dialog->SetJob(&a);
    // The first hook shows a numbered viewer text at once on the calling thread; the second is
    // left empty.
    a.SetHooks({[](unsigned text, bool warning) {
                    const QString message = QString::fromStdString(ViewerText(text));
                    if (warning) QMessageBox::warning(QApplication::activeWindow(), "Korvia", message);
                    else QMessageBox::information(QApplication::activeWindow(), "Korvia", message);
                },
                {},
                [](const std::string& text) {
                    // from the worker too: told on the user-interface thread
                    QMetaObject::invokeMethod(
                        qApp, [text] { QMessageBox::warning(QApplication::activeWindow(), "Korvia", QString::fromStdString(text)); },
                        Qt::QueuedConnection);
                }});
    made = &a;
    return a;
}

// Without an applicator nothing can be running, so asking for a command's state does not create
// one.
bool Running() { return made && made->IsRunning(); }

// One selected view of the active window as the applicator sees it. Changes found by the worker
// reach the views through the frame's queue, and only while the window is open.
class PaneTarget : public filters::FilterView {
public:
    PaneTarget(FrameServices& frame, view::window::SeriesWindow& window, view::SeriesView& view)
        : frame_(&frame), window_(&window), view_(&view) {}
    // Looks the tile up at each call, so it follows the view's current tile instead of the one at
    // construction.
    CImage* CurrentTileImage() override { return view_->GetTileImage(view_->GetCurrentTileRow(), view_->GetCurrentTileColumn()); }
    int SeriesImageCount() override { return std::max(view_->GetImageCount(), 0); }
    // An index at or past the count gives null: with 20 images, 19 is the last one fetched and 20
    // returns null.
    CImage* SeriesImage(int index) override { return index < SeriesImageCount() ? view_->GetImage(index) : nullptr; }
    void Redraw() override {
        view_->MarkDirty();
        view_->UpdateView();
    }
    void PostImageFiltered(CImage* image) override { Post(image); }
    // The null image makes RedrawViewsShowing refresh the whole window once the job is done.
    void PostDone() override { Post(nullptr); }

private:
    // The queued call captures copies of the pointers and not this object, so it does not depend
    // on the target still existing when it runs.
    void Post(CImage* image) {
        // Goes null when the frame's parent widget is destroyed. That is tested before the frame
        // pointer is used.
        QPointer<QWidget> alive(&frame_->DialogParent());
        FrameServices* frame = frame_;
        view::window::SeriesWindow* window = window_;
        QMetaObject::invokeMethod(
            &frame_->DialogParent(),
            [alive, frame, window, image] {
                // The order matters: first the frame must be alive, then the window must still be
                // in its list, and only then is the window dereferenced.
                if (alive && IsOpen(*frame, window)) RedrawViewsShowing(*window, image);
            },
            Qt::QueuedConnection);
    }

    FrameServices* frame_;
    view::window::SeriesWindow* window_;
    view::SeriesView* view_;
};

// Lets the user pick a library, registers it and rebuilds the toolbar's filter items, so that
// Select can find the new entry by its command.
void Register(FrameServices& frame) {
    QFileDialog dialog(&frame.DialogParent(), "Register Filter");
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({"Filter Files (*.so)", "All Files (*)"});
    // The error_code overload does not throw for a missing or unreadable folder; the dialog then
    // keeps its default directory.
    std::error_code ec;
    if (std::filesystem::is_directory(filters::InstallationFilterFolder(), ec))
        dialog.setDirectory(QString::fromStdString(filters::InstallationFilterFolder().string()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    if (!filters::RegisterFilter(dialog.selectedFiles().front().toStdString()))
        QMessageBox::warning(&frame.DialogParent(), "Korvia", kTextCannotRegister);
    if (ui::CToolBarManager* bar = frame.Commands().Hooks().mainToolBar ? frame.Commands().Hooks().mainToolBar() : nullptr) {
        bar->AddFilterItems();
        // the new filter in the menu bar at once, not only in the button's list
        FrameCommandHooks& hooks = frame.Commands().Hooks();
        // The toolbar is shown again for the active window's modalities before the layout is
        // recalculated, as the layout has to take in the new items. Without an active window both
        // steps are left out.
        if (view::window::SeriesWindow* window = hooks.activeWindow ? hooks.activeWindow() : nullptr) {
            bar->ShowForModalities(window->ShownModalities());
            if (hooks.recalcLayout) hooks.recalcLayout();
        }
    }
}

// Turns a menu command into a library path by way of the toolbar: the sub-item of the apply button
// with this command holds the filter's name, and the name gives the path.
void Select(FrameServices& frame, std::uint16_t command) {
    // The wrapper is shared with Apply, so it must not be connected to another library during a
    // job.
    if (Running()) {
        QMessageBox::warning(&frame.DialogParent(), "Korvia", kTextWait);
        return;
    }
    ui::CToolBarManager* bar = frame.Commands().Hooks().mainToolBar ? frame.Commands().Hooks().mainToolBar() : nullptr;
    ui::CToolBarItem* parent = bar ? bar->GetItem(ids::kFilterApply) : nullptr;
    ui::CToolBarItem* item = parent ? parent->FindSubItem(command) : nullptr;
    const std::string path = item ? filters::GetFilterPath(item->name) : std::string();
    FilterState& state = State();
    state.currentCommand = command;
    if (!state.wrapper.Connect(path)) {
        QMessageBox::warning(&frame.DialogParent(), "Korvia", kTextCannotConnect);
        return;
    }
    // Runs after a successful connection only, since the loading function belongs to the connected
    // filter.
    state.wrapper.kvLoadSettingsFromRegistry(filters::kFilterCurrentUser, filters::kFilterSettingsKey);
}

void Settings(FrameServices& frame) {
    FilterState& state = State();
    if (!state.wrapper.IsConnected()) {
        QMessageBox::warning(&frame.DialogParent(), "Korvia", kTextSelectFilter);
        return;
    }
    // Both functions are tested before the call, as a filter may lack either one. Saving does not
    // depend on how the dialog was closed.
    if (state.wrapper.kvSettingsDialog) state.wrapper.kvSettingsDialog(&frame.DialogParent());
    if (state.wrapper.kvSaveSettingsToRegistry)
        state.wrapper.kvSaveSettingsToRegistry(filters::kFilterCurrentUser, filters::kFilterSettingsKey);
}

// Checks in order for a usable window, a connected filter and an idle applicator. Without a window
// it returns silently; the other two cases tell the user.
void Apply(FrameServices& frame) {
    view::window::SeriesWindow* window = ActiveNonBlank(frame);
    if (!window) return;
    FilterState& state = State();
    if (!state.wrapper.IsConnected()) {
        QMessageBox::warning(&frame.DialogParent(), "Korvia", kTextSelectFilterToApply);
        return;
    }
    FilterApplicator& applicator = Applicator();
    if (applicator.IsRunning()) {
        QMessageBox::warning(&frame.DialogParent(), "Korvia", kTextWait);
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (int i = 0; i < window->GetViewCount(); ++i) {
        view::SeriesView* v = window->GetView(i);
        if (!v || !v->IsSelected()) continue;
        // The target is shared so that the applicator can hold on to it after this loop has moved
        // on.
        applicator.Apply(state.wrapper, state.wholeSeries, std::make_shared<PaneTarget>(frame, *window, *v));
        // Still running after Apply returned means that work goes on in the background, so the
        // window is noted for StopFilteringIn.
        if (applicator.IsRunning()) state.jobWindow = window;
    }
    QApplication::restoreOverrideCursor();
}

// The filter commands need selected views whose current tiles are neither a volume, a fusion
// nor a mammogram.
bool SelectionCanBeFiltered(FrameServices& frame) {
    view::window::SeriesWindow* window = ActiveNonBlank(frame);
    if (!window) return false;
    bool any = false;
    for (int i = 0; i < window->GetViewCount(); ++i) {
        view::SeriesView* v = window->GetView(i);
        if (!v || !v->IsSelected()) continue;
        const CImage* image = v->GetTileImage(v->GetCurrentTileRow(), v->GetCurrentTileColumn());
        if (v->IsVolumeMode() || v->GetFusionHelper() || (image && image->IsMammography())) return false;
        any = true;
    }
    return any;
}

}  // namespace

static bool IsFilterCommand(std::uint16_t command) {
    return command == kFilterRegister || command == kFilterApply || command == kFilterSettings ||
           command == kFilterWholeSeries || (command >= kFilterFirst && command <= kFilterLast);
}

// Returns true once the command belongs to this family, even if its handler only showed a message
// or did nothing.
static bool RouteFilterCommand(FrameServices& frame, std::uint16_t command) {
    switch (command) {
    case kFilterRegister: Register(frame); return true;
    case kFilterApply: Apply(frame); return true;
    case kFilterSettings: Settings(frame); return true;
    case kFilterWholeSeries: State().wholeSeries = !State().wholeSeries; return true;
    default:
        if (command < kFilterFirst || command > kFilterLast) return false;
        Select(frame, command);
        return true;
    }
}

static std::optional<CommandState> FilterCommandState(FrameServices& frame, std::uint16_t command) {
    // The choices are disabled during a job, in step with the refusal in Select. The mark needs
    // both the stored command and a live connection.
    if (command >= kFilterFirst && command <= kFilterLast)
        return CommandState{!Running(), State().currentCommand == command && State().wrapper.IsConnected()};
    if (command == kFilterRegister || command == kFilterApply || command == kFilterSettings ||
        command == kFilterWholeSeries)
        return CommandState{SelectionCanBeFiltered(frame), command == kFilterWholeSeries && State().wholeSeries};
    return std::nullopt;
}

// Call this while the window still exists. A job noted for another window is left running.
void StopFilteringIn(view::window::SeriesWindow& window) {
    FilterState& state = State();
    if (state.jobWindow != &window) return;
    if (made) made->Stop();
    state.jobWindow = nullptr;
}

std::vector<std::string> InstalledFilters() {
    std::vector<std::string> names;
    filters::GetInstalledFilters(names);
    return names;
}

std::string InstalledFilterDescription(const std::string& name) { return filters::GetFilterDescription(name); }

// The handlers keep a reference to the frame, so the frame must outlive their use by the registry.
void RegisterFiltersCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("filters", IsFilterCommand, [&frame](std::uint16_t command) { return RouteFilterCommand(frame, command); },
                 [&frame](std::uint16_t command) { return FilterCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
