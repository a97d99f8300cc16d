// What view and series selection needs of the main frame beyond its selection record and tool
// flags (which come through the shell's frame): menus, questions, the cine bar, the thumbnail
// panel, the HIS/RIS interface and the context menu's series table. Every hook may be empty.
// User-interface thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::contracts {
class MainFrame;
}

namespace korvia::viewer::view {

// The main frame's record of view indexes holds this many.
inline constexpr int kSelectionRecordSize = 32;
inline constexpr int kTextRemoveVolume = 175;

// The tree position of a series entry of the context menu.
struct MenuSeries {
    int patient = 0, study = 0, series = 0;
};

// What the HIS/RIS interface hears when a study is picked from a context menu.
struct MenuStudyRecord {
    std::string patientID, patientName, studyUID, accessionNumber, userName;
};

struct SelectionHooks {
    // How the last selection was made (process-wide).
    bool selectedAll = false, selectedByToggle = false;
    // "Save As", "Copy" and export are greyed while a volume is shown.
    std::function<void(bool enabled)> enableSaveCommands;
    // OK/Cancel question with a text of the viewer's table; false: cancelled. Unset: OK.
    std::function<bool(const std::string& text)> confirm;
    // The cine bar's direction (+1, -1, 0); unset: there is no cine bar.
    std::function<int()> cineDirection;
    // The thumbnail panel highlights the series of a selected view.
    std::function<void(SeriesView& view, int mode)> syncThumbnails;
    // The screen-layout control and the subtraction dialog follow the active window.
    std::function<void()> activeWindowChanged;
    // The view's MPR lines go before it shows another series (the user may cancel: false).
    std::function<bool(SeriesView& view)> removeMPRLines;
    // The volume display of the view ends (its MPR display first).
    std::function<void(SeriesView& view)> releaseVolume;
    // The series entry of a context-menu command (index = command - 9000); none: not there.
    std::function<std::optional<MenuSeries>(int index)> menuSeries;
    std::function<void()> closeViewMenu;
    std::function<void(const MenuStudyRecord&)> studyPickedFromMenu;
    // An error of the program, shown with its caption.
    std::function<void(const std::string& text, const std::string& caption)> showException;
};
SelectionHooks& Selection();

// Appends a view index to the main frame's record. The record holds 32: past that the count
// stays at 32 and the newest entry takes the last place.
void AppendSelectionEntry(contracts::MainFrame& frame, int index);
// The main frame's tools for a selected volume (the volume tool on, the 2-D ones off) or back
// for images (the volume tool off, stack scrolling on).
void UseVolumeTools(contracts::MainFrame& frame, bool volume);

}  // namespace korvia::viewer::view
