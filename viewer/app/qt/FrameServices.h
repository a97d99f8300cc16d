// What a wiring unit reaches of the frame: the active series window and its views (the shell's
// frame contract), the frame's commands over the series windows, the running and queueing of a
// command, its messages, the toolbar, the administrator's limits, the options dialog, the open
// series windows, the session, the study manager, and the parent of its dialogs. The frame
// implements it; a unit that takes it includes nothing of the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/WindowMessages.h"
#include "korvia/viewer/app/Menus.h"
#include "korvia/viewer/contracts/Shell.h"
#include "korvia/viewer/ui/Xml.h"

class QKeyEvent;
class QMainWindow;
class QWidget;

namespace korvia::viewer::ui {
class CKorviaToolBarManager;
}
namespace korvia::viewer::studies {
class DialogPrompts;
class StudyManager;
class StudyManagerDialog;
}

namespace korvia::viewer::contracts {
class Labelling;
class StudyManager;
}

namespace korvia::viewer::app {

class CAcceleratorTable;
class CFrameSessionHost;
class FrameCommands;
class FrameProtocols;
class HpManager;
class SeriesChild;
struct CommandState;

class FrameServices : public contracts::MainFrame {
public:
    // The frame's window, as the parent of a unit's dialogs and the screen they centre on.
    virtual QWidget& DialogParent() = 0;
    virtual FrameCommands& Commands() = 0;
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    virtual const LimitedReviewFlags& LimitedReview() const = 0;
    // Null before the toolbars exist.
    virtual ui::CKorviaToolBarManager* MainToolBarManager() = 0;
    // A command run now, as its menu entry runs it; false when no one carries it out.
    virtual bool OnCommand(std::uint16_t command) = 0;
    // A command queued to run after the current event.
    virtual void PostCommand(int command) = 0;
    // The options dialog, run modally; opened on the named page when given.
    virtual void EditProperties(const std::string& page = {}) = 0;
    // The open series windows, in the frame's order; as widgets for the tools laid over them.
    virtual const std::vector<SeriesChild*>& SeriesWindows() const = 0;
    virtual std::vector<QWidget*> SeriesWindowWidgets() const = 0;
    // The session of the running frame; null without one.
    virtual CFrameSessionHost* SessionHost() = 0;
    // Null before the study manager is made, and after a logout dropped it.
    virtual studies::StudyManager* StudyManagerModel() = 0;

    // The frame's window as the holder of docks; its central widget is the series windows' area.
    virtual QMainWindow& DockArea() = 0;
    // What a command's menu entry and button show now.
    virtual CommandState CommandStateOf(std::uint16_t command) = 0;
    // The user's profile document as the frame holds it.
    virtual ui::XmlDocument ProfileDocument() const = 0;
    // The study manager's window and its prompts (null as the model is); shown, with the local
    // list brought up to date, or hidden.
    virtual studies::StudyManagerDialog* StudyManagerWindow() = 0;
    virtual studies::DialogPrompts* StudyPrompts() = 0;
    virtual void ShowStudyManager(bool show) = 0;
    // The hanging protocols of the series windows, and the protocol manager window once made.
    virtual FrameProtocols* Protocols() = 0;
    virtual HpManager* ProtocolManager() = 0;
    virtual void SetProtocolManager(std::unique_ptr<HpManager> manager) = 0;

    // Spine labelling: the mini bar hidden while labels are placed (true when it was shown); a key pressed in its dialog
    // as the frame's shortcut (`run`: its command runs, when enabled); the labelling that sees
    // every command first; whether the labelling command came from the protocol's automatic
    // start (asked once).
    virtual bool HideMiniBar() = 0;
    virtual bool TranslateAccelerator(const QKeyEvent& key, bool run) = 0;
    virtual void SetLabelling(contracts::Labelling* labelling) = 0;
    virtual bool TakeSpineLabellingAuto() = 0;

    // The view index at a place of the selection history (0 the newest), for Copy.
    virtual int SelectionEntry(int place) const = 0;

    // The study manager: made once (false only when its dialog cannot be made), its contract
    // (null before it is made); its window and shown state are above.
    virtual bool CreateStudyManager() = 0;
    virtual contracts::StudyManager* GetStudyManager() = 0;

    // The frame's window as the views' environment names it.
    virtual WindowHandle Handle() const = 0;
    // The thumbnail panel's generator stopped while an MPR build reads the slices, and the
    // current window's pages made again after it.
    virtual void StopThumbnails() = 0;
    virtual void RestartThumbnails() = 0;

    // The toolbar customisation: the frame's keys, the bar's configuration read again (its
    // Cancel), the bars' states and wrap after a change, and the main bar's auto-hide watch
    // held while the sheet is open (true when it was running).
    virtual const CAcceleratorTable& Accelerators() const = 0;
    virtual bool ReloadToolBarConfiguration() = 0;
    virtual void ToolBarsChanged() = 0;
    virtual void RecalcLayout() = 0;
    virtual bool PauseMainBarAutoHide() = 0;
    virtual void ResumeMainBarAutoHide() = 0;
};

}  // namespace korvia::viewer::app
