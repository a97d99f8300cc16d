// The series view on screen: a widget over the view core that shows its back buffer with the
// frames and overlays on top, keeps the scroll bar and timers, and turns mouse, wheel and keys
// into the core's steps through the toolbar's tool of each button.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <map>

#include "korvia/viewer/view/SeriesView.h"

class QScrollBar;
class QTimer;

namespace korvia::viewer::contracts {
class ToolBarManager;
}

namespace korvia::viewer::view::qt {

// Tool command ids the widget dispatches.
inline constexpr int kToolPan = 6304, kToolWindowLevel = 6309, kToolZoom = 6311, kToolStackScroll = 6329,
                     kToolCurve = 6440;

class SeriesViewWidget : public QWidget, public ViewSurface {
public:
    explicit SeriesViewWidget(SeriesView& view, QWidget* parent = nullptr);
    ~SeriesViewWidget() override;

    SeriesView& View() { return view_; }
    // The toolbars that give each button its tool; null: the main frame's, if any.
    void SetToolBarManager(contracts::ToolBarManager* manager) { tools_ = manager; }
    // The last composed picture: back buffer, frames and overlays, top-down.
    const QImage& Frame() const { return frame_; }

    // ViewSurface
    void Invalidate() override;
    void InvalidateRect(const RECT& rect) override;
    void PaintNow(const RECT& rect) override;
    void StartTimer(int id, int milliseconds) override;
    void SetScrollBar(bool shown, int maximum, int position) override;
    void SetCursorVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int ToolFor(Qt::MouseButton button) const;
    void Compose();
    void UpdateClientSize();

    SeriesView& view_;
    contracts::ToolBarManager* tools_ = nullptr;
    QScrollBar* scrollBar_;
    std::map<int, QTimer*> timers_;
    QImage frame_;
    int dragTool_ = -1;
    Qt::MouseButton dragButton_ = Qt::NoButton;
    QPoint last_;
    int scrollCarry_ = 0;
};

}  // namespace korvia::viewer::view::qt
