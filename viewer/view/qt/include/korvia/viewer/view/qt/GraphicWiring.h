// What the view's mouse handling needs of Qt and of the toolbars: the pointer (capture, warping
// back, cursor shapes, menus, timers, the text entry box) and the tool of each button with its
// lock option and drawing flag.
#pragma once

#include <QCursor>
#include <QElapsedTimer>
#include <QPoint>
#include <functional>
#include <map>

#include "korvia/viewer/view/GraphicInput.h"

class QLineEdit;
class QMenu;
class QTimer;
class QWidget;

namespace korvia::viewer::contracts {
class ToolBarManager;
}

namespace korvia::viewer::view::qt {

// The tools of the main frame's toolbar manager (or a given one). A tool's lock is allowed when
// its item can lock and the user switched the lock on; a drawing tool is on while it is the
// checked tool of some mouse button.
class ToolBarMouseTools : public MouseTools {
public:
    void SetManager(contracts::ToolBarManager* manager) { manager_ = manager; }
    contracts::ToolBarManager* Manager() const;
    int GetActiveTool(int type) const override;
    bool IsLockEnabled(int tool) const override;
    bool IsDrawingToolOn(int tool) const override;

private:
    contracts::ToolBarManager* manager_ = nullptr;
};

// Qt cursor shape of a view cursor.
Qt::CursorShape CursorShape(int cursor);

class QtPointerService : public PointerService {
public:
    explicit QtPointerService(QWidget* widget);
    ~QtPointerService() override;
    void SetInput(GraphicInput* input) { input_ = input; }

    void Capture(bool on) override;
    void WarpTo(POINT client) override;
    void SetCursor(int cursor) override;
    void ShowCursor(bool shown) override;
    POINT CursorPosition() const override;
    void StartTimer(int id, int milliseconds) override;
    void StopTimer(int id) override;
    void ShowViewMenu(POINT client) override;
    void CloseViewMenu() override;
    bool IsViewMenuOpen() const override;
    void FloatMiniBar(POINT client) override;
    void HideMiniBar() override;
    // The frame's mini bar at a screen point, and hidden; unset: no mini bar.
    std::function<void(QPoint)> floatMiniBar;
    std::function<void()> hideMiniBar;
    // The view menu is still held: shown, or just closed by the choice of one of its commands
    // (it goes once the event loop runs again).
    bool HoldsViewMenu() const { return viewMenu_ != nullptr; }
    void EditText(tools::CImageAnnotation* annotation, POINT client) override;
    std::uint32_t Ticks() const override { return static_cast<std::uint32_t>(clock_.elapsed()); }

    // A client point of a mouse event as the view is to see it: where the platform cannot warp
    // the pointer, warps are kept as an offset so that motion stays relative to the anchor.
    QPoint Translate(QPoint raw);
    // Fills the view's context menu; without it no view menu opens.
    std::function<void(QMenu&)> fillViewMenu;
    // The graphic menu at a client point; answers the chosen command, 0 for none.
    int TrackGraphicMenu(const std::vector<tools::MenuEntry>& entries, int x, int y);
    // Takes the place of the menu on screen when set (scripted input).
    std::function<int(const std::vector<tools::MenuEntry>&, QPoint client)> chooseGraphicCommand;
    QLineEdit* TextEntry() const { return entry_; }
    void CommitTextEntry();

private:
    QWidget* widget_;
    GraphicInput* input_ = nullptr;
    std::map<int, QTimer*> timers_;
    QMenu* viewMenu_ = nullptr;
    QLineEdit* entry_ = nullptr;
    tools::CImageAnnotation* editing_ = nullptr;
    QElapsedTimer clock_;
    QPoint offset_{0, 0}, lastRaw_{0, 0};
    int cursor_ = kCursorArrow;
    bool shown_ = true;
};

}  // namespace korvia::viewer::view::qt
