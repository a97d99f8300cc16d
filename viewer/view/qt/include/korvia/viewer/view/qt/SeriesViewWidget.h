// The series view on screen: a widget over the view core that shows its back buffer with the
// frames and overlays on top, keeps the scroll bar and timers, and turns mouse, wheel and keys
// into the core's steps through the toolbar's tool of each button.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <map>

#include <memory>
#include <vector>

#include "korvia/viewer/view/SeriesView.h"

class QScrollBar;
class QTimer;

namespace korvia::viewer::contracts {
class ToolBarManager;
}

namespace korvia::viewer::view {
class GraphicInput;
class GraphicOverlays;
class ViewKeyboard;
class SeriesViewHandlers;
}  // namespace korvia::viewer::view

namespace korvia::viewer::view::qt {

class QtKeyboardHost;
class QtPointerService;
class ToolBarMouseTools;

class SeriesViewWidget : public QWidget, public ViewSurface {
public:
    explicit SeriesViewWidget(SeriesView& view, QWidget* parent = nullptr);
    ~SeriesViewWidget() override;

    SeriesView& View() { return view_; }
    // The toolbars that give each button its tool; null: the main frame's, if any.
    void SetToolBarManager(contracts::ToolBarManager* manager);
    // The mouse handling of the view: tools, graphics, locks, menus.
    GraphicInput& Input() { return *input_; }
    QtPointerService& Pointer() { return *pointer_; }
    GraphicOverlays& Overlays() { return *overlays_; }
    // Keys and the extra buttons: every event passes the view's pre-translation first.
    ViewKeyboard& Keyboard() { return *keyboard_; }
    QtKeyboardHost& KeyboardHost() { return *keyHost_; }
    // The view's message map: mouse, wheel, scroll bar, key release and size go through it, and
    // the frame's and the menus' commands for this view come in here.
    SeriesViewHandlers& Handlers() { return *handlers_; }
    bool OnCommand(int command);
    // The frame's Delete: the selected graphics on every image of the series go.
    bool DeleteSelectedGraphics();
    // The picture as the view shows it now: back buffer, frames and overlays, top-down. Composed
    // on each call: a paint composes straight onto the screen's store.
    const QImage& Frame();
    // A Shift drag released outside the view: the series window exchanges the panes under the
    // press and release points (screen coordinates).
    std::function<void(const QPoint& from, const QPoint& to)> paneExchange;
    // Drawn over everything else of the view (the spine label being placed).
    std::function<void(CDC& dc)> paintOver;
    // Offered each step of the scroll bar (its scroll code: 0 line up, 1 line down, 2 page up,
    // 3 page down, 6 top, 7 bottom) before the view; true: taken, the images stay.
    std::function<bool(int code)> scrollFilter;

    // ViewSurface
    void Invalidate() override;
    void InvalidateRect(const RECT& rect) override;
    void PaintNow(const RECT& rect) override;
    void StartTimer(int id, int milliseconds) override;
    void SetScrollBar(bool shown, int maximum, int position) override;
    void SetCursorVisible(bool visible) override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool Prepare();
    QSize PictureSize() const;
    // No other widget lies over `area` (this widget's coordinates), and it lies inside every parent.
    bool Uncovered(const QRect& area) const;
    // The picture's `part` into `frame`: only what differs from what the frame holds is written there.
    // With `written`, the region of what was written, overlays included. The part composed: the whole
    // picture where the back buffer does not cover it.
    QRect Compose(QImage& frame, bool prepared, const QRect& part, QRegion* written);
    QImage* PictureInStore(QPaintDevice* device, QPoint at, QSize size);
    // PaintNow's part composed onto the window's store and only what changed there sent to the
    // screen, outside Qt's repaint; false where that cannot be done here.
    bool PaintInPlaceNow(const QRect& part);
    bool Dispatch(unsigned message, int wParam, QPoint at, unsigned flags);
    void UpdateClientSize();
    void FlushWheel();

    SeriesView& view_;
    std::unique_ptr<ToolBarMouseTools> tools_;
    std::unique_ptr<QtPointerService> pointer_;
    std::unique_ptr<GraphicInput> input_;
    std::unique_ptr<GraphicOverlays> overlays_;
    std::unique_ptr<QtKeyboardHost> keyHost_;
    std::unique_ptr<ViewKeyboard> keyboard_;
    std::unique_ptr<SeriesViewHandlers> handlers_;
    bool keyTaken_ = false;  // the pre-translation took the key at its shortcut override
    QScrollBar* scrollBar_;
    QImage frame_;  // Frame()'s picture, and a paint's where the store is not drawn on in place
    // The view's part of the window's store, as the last paint in place wrapped it: kept, with
    // the painter's engine it made, while the store's bytes stay where they are.
    QImage inStore_;
    // Parts of the store a paint in place wrote that the screen has not been sent yet.
    QRegion unflushed_;
    QPoint exchangeFrom_;
    bool exchanging_ = false;
    std::vector<int> pendingWheel_;  // wheel turns not stepped yet
};

}  // namespace korvia::viewer::view::qt
