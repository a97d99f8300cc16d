// What a wiring unit reaches of the frame: the active series window and its views (the shell's
// frame contract), the frame's commands over the series windows, its messages, the toolbar, the
// administrator's limits, and the parent of its dialogs. The frame implements it; a unit that
// takes it includes nothing of the frame.
#pragma once

#include <string>

#include "korvia/viewer/app/Menus.h"
#include "korvia/viewer/contracts/Shell.h"

class QWidget;

namespace korvia::viewer::ui {
class CKorviaToolBarManager;
}

namespace korvia::viewer::app {

class FrameCommands;

class FrameServices : public contracts::MainFrame {
public:
    // The frame's window, as the parent of a unit's dialogs and the screen they centre on.
    virtual QWidget& DialogParent() = 0;
    virtual FrameCommands& Commands() = 0;
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    virtual const LimitedReviewFlags& LimitedReview() const = 0;
    // Null before the toolbars exist.
    virtual ui::CKorviaToolBarManager* MainToolBarManager() = 0;
};

}  // namespace korvia::viewer::app
