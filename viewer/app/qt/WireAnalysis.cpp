// The analysis programs' commands: the information on the advanced visualisation programs (227),
// a program of the installation's Plugins folder started for the active series window
// (59531-59560), and the last used one again (6464; its drop-down lists them all).
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>

#include "FrameCommands.h"
#include "FrameDropDowns.h"
#include "LoaderProgressDialog.h"
#include "FrameServices.h"
#include "WireFiles.h"
#include "WireImportSender.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/ProgramCalls.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/analysis/AnalysisPlugins.h"
#include "korvia/viewer/analysis/ImageLoader.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/kit/qt/ProgressDialogs.h"
#include "korvia/viewer/kit/qt/SmartTextDialog.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/SeriesWindow.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

using analysis::DediZidedPluginManager;

using ids::kAdvancedVisualization, ids::kAnalysisTool;
constexpr unsigned kTextAdvancedVisualization = 446;

QString AnalysisText(unsigned id) { return QString::fromStdString(ViewerText(id)); }

// Loads the hand-over's images with the window shown; false when the user cancelled.
bool LoadProgramImages(const std::vector<CImage*>& images, const std::vector<CImage*>& keep) {
    return LoadImagesWithProgress(images, keep, ViewerText(analysis::kTextLoadingTitle));
}

// The frame whose commands reach the programs (there is one).
FrameServices* analysisFrame = nullptr;

// Empty as long as no frame is registered or no series window is active.
std::vector<CImage*> ShownProgramImages() {
    std::vector<CImage*> shown;
    if (analysisFrame && analysisFrame->Commands().Hooks().activeWindow)
        if (view::window::SeriesWindow* window = analysisFrame->Commands().Hooks().activeWindow())
            window->CollectDisplayedImages(shown);
    return shown;
}

// The application's table, listed once, at start-up (the installation does not change while the
// program runs).
DediZidedPluginManager& AnalysisProgramTable() {
    // Built at the first call and never deleted, because the message handler below keeps the
    // pointer for as long as the process runs.
    static DediZidedPluginManager* programs = [] {
        auto* made = new DediZidedPluginManager;
        made->SetCommandRange(ids::kAnalysisProgramFirst, ids::kAnalysisProgramLast);
        made->SetPluginDirectory((platform::InstallDir() / "Plugins").string());
        made->ScanPlugins();
        DediZidedPluginManager::ProgramHooks hooks;
        hooks.sendToWindow = [](WindowHandle window, const analysis::ProgramCopyData& m) {
            SendToProgramWindow(window, m.code, m.size, m.data);
        };
        // programs hand over files only from the data root's private temporary folder
        hooks.importFolders = {platform::FolderPath(platform::Folder::Temp)};
        hooks.importImages = [](const analysis::ImportRequest& request) {
            StartProgramImport(request.paths, request.RemoveAfterImport(), kit::qt::GetMainFrame());
        };
        hooks.loadImages = &LoadProgramImages;
        hooks.shownImages = &ShownProgramImages;
        hooks.unrequestImages = [](const std::vector<CImage*>& images) {
            // The pointer is read once into a local, so the null test and the call use the same
            // value.
            if (CPreloadImage* preloader = Display().preloader.load()) preloader->UnRequestImages(images);
        };
        made->SetProgramHooks(std::move(hooks));
        // Set after the hooks, so the first message a program sends already finds them in place.
        // Errors are turned into a message box and a return value here and do not travel on into
        // the code that delivers the message.
        SetProgramMessageHandler([made](std::uintptr_t sender, std::uintptr_t code, std::uint32_t size, const void* data) {
            const analysis::ProgramCopyData message{code, size, data};
            try {
                made->ProcessCopyDataMessage(sender, &message);
            } catch (const KorviaException& e) {
                // what the frame shows of a request that fails
                QMessageBox::warning(QApplication::activeWindow(), "Korvia", QString::fromStdString(e.GetMessage()));
                // The program receives the number of the error text. Since 0 is the answer for
                // success, an error without a number is reported as kTextUnknownError.
                return e.GetTextId() != 0 ? e.GetTextId() : static_cast<std::uint32_t>(analysis::kTextUnknownError);
            }
            return std::uint32_t{0};
        });
        return made;
    }();
    return *programs;
}

}  // namespace

// Asking for the count builds the table, so the folder is scanned at this call and not at the
// first command.
int LoadAnalysisPrograms() { return AnalysisProgramTable().GetCount(); }

bool LoadImagesWithProgress(const std::vector<CImage*>& images, const std::vector<CImage*>& keep, const std::string& title) {
    // Declared before the dialog, which holds a pointer to it, and therefore destroyed after it.
    analysis::ImageLoader loader(images, keep, nullptr, static_cast<std::uint32_t>(Display().activeSeriesWindow.load()),
                                 Display().preloader.load());
    CLoaderProgressDialog dialog(&loader, QApplication::activeWindow(), QString::fromStdString(title));
    dialog.show();
    // a load that throws closes its window on the way out (the dialog goes with this scope)
    const bool done = loader.Load();
    dialog.hide();
    return done;
}

namespace {

bool IsAnalysisProgramCommand(std::uint16_t command) {
    return command >= ids::kAnalysisProgramFirst && command <= ids::kAnalysisProgramLast;
}

void ShowAdvancedVisualization(FrameServices& frame) {
    QMessageBox::information(&frame.DialogParent(), "Korvia", QString::fromStdString(ViewerText(kTextAdvancedVisualization)));
}

// What the image choice reads of the window: its selected visible views, the screens, and the
// question of a larger tolerance.
struct WindowChoice {
    // selection.views points into this vector. Once ChooseFromWindow has filled the struct, the
    // vector must not grow and the struct must not be copied, or the pointers would refer to the
    // wrong elements.
    std::vector<analysis::SelectedView> views;
    analysis::ViewSelection selection;
};

// Walks the cells row by row, so the selected views are handed over in reading order. For each it
// collects the series, the current image, the images on its tiles and the marked ones; a selected
// view without a series keeps its place with nothing filled in.
void ChooseFromWindow(FrameServices& frame, view::window::SeriesWindow& window, WindowChoice& choice) {
    choice.views.reserve(static_cast<std::size_t>(window.GetRows() * window.GetColumns()));
    std::vector<bool> empty;
    for (int r = 0; r < window.GetRows(); ++r)
        for (int c = 0; c < window.GetColumns(); ++c) {
            view::SeriesView* v = window.GetViewAt(r, c);
            if (!v || !v->IsSelected()) continue;
            analysis::SelectedView& s = choice.views.emplace_back();
            // Runs parallel to choice.views, one entry for each selected view, and decides below
            // which of them are passed as null.
            empty.push_back(!v->GetSeries());
            if (!v->GetSeries()) continue;
            s.series = v->GetSeries();
            s.seriesKind = s.series->GetSeriesType();
            s.current = v->GetCurrentImage();
            s.inverted = v->IsInverted();
            s.windowWidth = v->GetWindowWidth();
            s.windowCentre = v->GetWindowCenter();
            s.series->GetImagesInOrder(s.imagesByLocation, 4);
            for (int tr = 0; tr < v->GetTileRows(); ++tr)
                for (int tc = 0; tc < v->GetTileColumns(); ++tc)
                    if (CImage* image = v->GetTileImage(tr, tc); image && v->GetTileAttributes(tr, tc))
                        s.tiles.push_back({image, s.windowWidth, s.windowCentre});
            for (int i = 0; i < s.series->GetImageCount(); ++i)
                if (CImageAttributes* a = v->GetImageAttributes(i); a && a->marked) s.markedImages.push_back(s.series->GetImage(i));
        }
    choice.selection.hasWindow = true;
    // The pointers are taken only now that the vector has its final size. With three selected
    // views of which the second has no series, the result is pointer, null, pointer.
    for (std::size_t i = 0; i < choice.views.size(); ++i) choice.selection.views.push_back(empty[i] ? nullptr : &choice.views[i]);
    for (QScreen* screen : QGuiApplication::screens()) {
        // Qt gives the size in device-independent pixels; the ratio turns it into real ones, so
        // 1920 x 1080 at a ratio of 2 becomes 3840 x 2160.
        const QSize size = screen->size() * screen->devicePixelRatio();
        choice.selection.displays.push_back({size.width(), size.height(), screen->depth()});
    }
    // Holds a reference to the frame, so the selection must not be kept longer than the frame
    // lives.
    choice.selection.ask = [&frame](unsigned textId) {
        return QMessageBox::question(&frame.DialogParent(), "Korvia", AnalysisText(textId), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
}

void StartAnalysisProgram(FrameServices& frame, std::uint16_t command) {
    view::window::SeriesWindow* window = frame.Commands().Hooks().activeWindow ? frame.Commands().Hooks().activeWindow() : nullptr;
    if (!window) return;
    // the views load nothing more while the program starts
    for (int i = 0; i < window->GetViewCount(); ++i)
        if (view::SeriesView* v = window->GetView(i)) v->SetPreloadEnabled(false);
    // A KorviaException ends in a message inside this function, so the loop that switches
    // preloading on again is reached after a failed start too.
    try {
        const std::string name = AnalysisProgramTable().GetNameAt(command);
        WindowChoice choice;
        ChooseFromWindow(frame, *window, choice);
        contracts::StudyDocument* document = frame.GetActiveDoc();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Restores the cursor however the block is left. When the launch throws, this happens
        // during unwinding, before the message box of the catch block opens.
        struct CursorBack {
            ~CursorBack() { QApplication::restoreOverrideCursor(); }
        } cursorBack;
        AnalysisProgramTable().LaunchPlugin(command, choice.selection,
                                            analysis::PluginDocument{window->GetTree(), document ? &document->GetLock() : nullptr});
        // Reached only when the launch did not throw, so a program that failed to start does not
        // replace the last used one.
        prefs::TheProfileSettings().current.lastUsedPlugin = name;
    } catch (const KorviaException& e) {
        QMessageBox::warning(&frame.DialogParent(), "Korvia", QString::fromStdString(e.GetMessage()));
    }
    for (int i = 0; i < window->GetViewCount(); ++i)
        if (view::SeriesView* v = window->GetView(i)) {
            v->SetPreloadEnabled(true);
            // A view without settings gets its flag back but is not asked to load.
            if (v->GetSeriesSettings()) v->PreloadImages();
        }
}

// Has three outcomes: without any program it shows the information text, with a remembered program
// that is found it starts that one, and otherwise it offers a menu at the mouse pointer.
// FindPlugins reports a name it cannot find by throwing, which makes the catch block the ordinary
// path for a first use.
void StartLastAnalysisProgram(FrameServices& frame) {
    if (!AnalysisProgramTable().IsAvailable()) {
        ShowAdvancedVisualization(frame);
        return;
    }
    int command = 0;
    try {
        command = AnalysisProgramTable().FindPlugins(prefs::TheProfileSettings().current.lastUsedPlugin);
    } catch (const KorviaException&) {
        // none started yet, or no longer installed: the user chooses, nothing checked
        QMenu menu(&frame.DialogParent());
        for (const analysis::PluginMenuEntry& e : AnalysisProgramTable().AppendPluginMenu(kAdvancedVisualization, "Analysis Program", "")) {
            if (e.separator) {
                menu.addSeparator();
                continue;
            }
            QAction* action = menu.addAction(QString::fromStdString(e.text));
            action->setData(e.command);
            // The entry for the information text can be chosen only while no program is available,
            // the same rule AnalysisCommandState applies.
            action->setEnabled(e.command != kAdvancedVisualization || !AnalysisProgramTable().IsAvailable());
        }
        // A dismissed menu gives null and nothing starts. The choice goes through OnCommand like
        // any other frame command and is not launched directly.
        if (QAction* chosen = menu.exec(QCursor::pos())) frame.OnCommand(static_cast<std::uint16_t>(chosen->data().toInt()));
        return;
    }
    StartAnalysisProgram(frame, static_cast<std::uint16_t>(command));
}

// The modeless window shown while a closing window waits for the programs that hold its images;
// the user cannot close it while they run.
class ProgramCloseWaitDialog : public QDialog {
public:
    // CustomizeWindowHint with the title alone leaves out the close button. Keyboard and window
    // manager can still ask for closing, which the two overrides below deal with.
    explicit ProgramCloseWaitDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
        setWindowTitle("Korvia");
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel("Waiting for the plug-ins to close ...", this));
    }
    void Done() { done_ = true; }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (!done_) event->ignore();
    }
    // Escape in a QDialog calls reject and would hide the window without passing closeEvent, so
    // both ways need the test.
    void reject() override {
        if (done_) QDialog::reject();
    }

private:
    bool done_ = false;
};

// Returns at once when no program uses the window's tree. Otherwise it blocks its caller while
// events go on being handled, so other code can run in the meantime; the main frame is disabled to
// keep the user from starting commands there during the wait.
bool WaitForProgramsOf(FrameServices& frame, view::window::qt::SeriesWindowFrame& window, bool force) {
    DediZidedPluginManager& table = AnalysisProgramTable();
    const CTree* tree = window.Model().GetTree();
    if (!table.IsDocumentInUse(tree)) return true;
    ProgramCloseWaitDialog dialog(&frame.DialogParent());
    frame.DialogParent().setEnabled(false);
    frame.DialogParent().raise();
    // Disabling the frame also disables its children, this dialog among them; being a window of
    // its own, it can be enabled again separately.
    dialog.setEnabled(true);
    dialog.show();
    DediZidedPluginManager::ProgramWait wait;
    wait.pump = [](std::chrono::milliseconds most) {
        // the programs' messages arrive as events: wait for them instead of spinning
        QEventLoop loop;
        // The timer ends the loop, so one call handles events for about the given time and then
        // returns control to the table's wait.
        QTimer::singleShot(most, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // The frame is enabled while the question is open and disabled again whatever the answer. Yes
    // continues the wait.
    wait.keepWaiting = [&frame] {
        frame.DialogParent().setEnabled(true);
        const bool again = QMessageBox::question(&frame.DialogParent(), "Korvia", AnalysisText(484), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        frame.DialogParent().setEnabled(false);
        return again;
    };
    const bool ended = table.WaitForDocumentPrograms(tree, force, wait);
    dialog.Done();
    dialog.hide();
    // Done whether or not the programs ended; otherwise a wait the user gave up would leave the
    // frame unusable.
    frame.DialogParent().setEnabled(true);
    return ended;
}

}  // namespace

// The first hook merely asks whether programs hold the images, the second waits for them and may
// show windows. The second keeps a reference to the frame, which has to outlive the hooks.
void WireAnalysisHooks(FrameServices& frame, view::window::qt::FrameHooks& hooks) {
    hooks.programsHoldImages = [](const view::window::qt::SeriesWindowFrame& window) {
        return AnalysisProgramTable().IsDocumentInUse(window.Model().GetTree());
    };
    hooks.closePrograms = [&frame](view::window::qt::SeriesWindowFrame& window, bool force) {
        return WaitForProgramsOf(frame, window, force);
    };
}

void AppendAnalysisPrograms(DropMenu& menu) {
    const std::string current = prefs::TheProfileSettings().current.lastUsedPlugin;
    const std::vector<analysis::PluginMenuEntry> entries = AnalysisProgramTable().AppendPluginMenu(kAdvancedVisualization, {}, current);
    // the first is the tool's own entry, already in the menu
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].separator) {
            menu.AppendSeparator();
            continue;
        }
        DropEntry& entry = menu.Append(entries[i].text, static_cast<std::uint16_t>(entries[i].command));
        // Entries start out grayed; whether a program command can be used is worked out in
        // AnalysisCommandState.
        entry.grayed = true;
        entry.checked = entries[i].checked;
    }
}

// Returns false for a command outside this group. The commands handled here and those accepted by
// IsAnalysisCommand have to stay the same set.
static bool RouteAnalysisCommand(FrameServices& frame, std::uint16_t command) {
    analysisFrame = &frame;
    if (IsAnalysisProgramCommand(command)) {
        StartAnalysisProgram(frame, command);
        return true;
    }
    switch (command) {
    case kAdvancedVisualization: ShowAdvancedVisualization(frame); return true;
    case kAnalysisTool: StartLastAnalysisProgram(frame); return true;
    default: return false;
    }
}

static bool IsAnalysisCommand(std::uint16_t command) {
    return command == kAdvancedVisualization || command == kAnalysisTool || IsAnalysisProgramCommand(command);
}

// The information command is enabled only while no program is available. A program command needs
// both a listed program and an active series window, as StartAnalysisProgram does nothing without
// a window. The last-used command yields no state of its own.
static std::optional<CommandState> AnalysisCommandState(FrameServices& frame, std::uint16_t command) {
    analysisFrame = &frame;
    if (command == kAdvancedVisualization) return CommandState{!AnalysisProgramTable().IsAvailable(), false};
    if (IsAnalysisProgramCommand(command)) {
        int number = command;
        const bool listed = AnalysisProgramTable().ConvertToPluginID(number);
        const bool window = frame.Commands().Hooks().activeWindow && frame.Commands().Hooks().activeWindow();
        return CommandState{listed && window, false};
    }
    return std::nullopt;
}

// Sets the frame already here, so a program's request for the shown images can be answered before
// the first analysis command runs. The registered functions hold a reference to the frame, which
// must live as long as the registry uses them.
void RegisterAnalysisCommands(CommandRegistry& registry, FrameServices& frame) {
    analysisFrame = &frame;
    registry.Add("analysis", IsAnalysisCommand, [&frame](std::uint16_t command) { return RouteAnalysisCommand(frame, command); },
                 [&frame](std::uint16_t command) { return AnalysisCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
