// The key handling of a series view on Qt: the widget's focus, the pointer, the toolbars and
// the frame's command for a tool. Qt offers a key to the focus widget (ShortcutOverride) before
// the frame's shortcuts see it, which is where the view's pre-translation runs.
#pragma once

#include <QPoint>
#include <functional>

#include "korvia/viewer/view/ViewKeyboard.h"

class QEvent;
class QWidget;

namespace korvia::viewer::view::qt {

class ToolBarMouseTools;

class QtKeyboardHost : public KeyboardHost {
public:
    QtKeyboardHost(QWidget* widget, ToolBarMouseTools* tools, GraphicInput* input);

    bool HasFocus() const override;
    bool IsMagnifierBoundHere() const override;
    contracts::ToolBarManager* ToolBars() const override;
    // The frame's command when one is set; otherwise the toolbar makes the tool active itself.
    void ExecuteCommand(int command) override;
    void MovePointerBy(int dx, int dy) override;

    std::function<void(int command)> executeCommand;

private:
    QWidget* widget_;
    ToolBarMouseTools* tools_;
    GraphicInput* input_;
};

// The message of a Qt event as the view's pre-translation sees it; kOther for the rest.
ViewMessage MessageOf(QWidget& widget, QEvent& event);

}  // namespace korvia::viewer::view::qt
