// The frame's one magnifier: a borderless window that follows the pointer over a series view
// and shows the part of the image under it enlarged, while the magnifier tool is held down.
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "FrameServices.h"
#include "WireView.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/tools/Magnifier.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

using ids::kCurveWindowLevelTool, ids::kPanTool, ids::kProbeTool, ids::kStackTool, ids::kTemplateMove, ids::kTextTool;

namespace {

// The pop-up itself. It owns the tool that renders the enlarged bitmap; the panes hold only a raw
// pointer to that tool, so they must drop it before the window is deleted.
class MagnifierWindow final : public QWidget {
public:
    // A tool window of the frame that takes no focus, so keyboard input stays with the frame while
    // the magnifier moves about.
    explicit MagnifierWindow(QWidget* owner)
        : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
        setObjectName("Magnifier");
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_OpaquePaintEvent);  // never erased: no flicker
        // 190 dialog units square
        resize(296, 296);
        // The tool is told the client size once, here, which is enough because the window keeps
        // its 296 by 296 size.
        tool.SetClientSize(width(), height());
    }
    tools::CMagnificationTool tool;

    // Shows the tool's last rendering at its place over the pane, or hides the window.
    void Follow(view::qt::SeriesViewWidget& pane) {
        view::GraphicInput& input = pane.Input();
        // Three things must hold: this pane uses this tool, its input says the magnifier is shown,
        // and a bitmap has been rendered.
        if (input.magnifier != &tool || !input.magnifierShown || !tool.bitmapReady) {
            // Only the pane the window was last shown over may hide it. A late call for a pane the
            // pointer has left must not hide the window once it follows another pane.
            if (isVisible() && shownOver_ == &pane) hide();
            return;
        }
        shownOver_ = &pane;
        // The tool's position is in pane coordinates, while a top-level window moves in screen
        // coordinates.
        move(pane.mapToGlobal(QPoint(tool.windowPosition.x, tool.windowPosition.y)));
        if (!isVisible()) show();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // skipPaint is a one-shot flag: it suppresses one paint and is reset by the same
        // statement.
        if (std::exchange(tool.skipPaint, 0)) return;
        const BITMAPINFOHEADER& h = tool.header;
        if (!tool.bitmapReady || tool.bits.empty()) return;
        const int bpp = h.biBitCount;
        const QImage::Format format = bpp == 8 ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
        // Bytes per row without padding: a bitmap 296 pixels wide takes 296 bytes at 8 bits and
        // 1184 at 32.
        const int stride = static_cast<int>(h.biWidth) * bpp / 8;
        // QImage does not copy the bits here; it reads the tool's buffer, which must stay
        // unchanged until drawImage is done.
        const QImage source(tool.bits.data(), static_cast<int>(h.biWidth), static_cast<int>(h.biHeight), stride, format);
        QPainter p(this);
        // the bitmap runs bottom-up
        p.setTransform(QTransform(1, 0, 0, -1, 0, static_cast<qreal>(h.biHeight)));
        p.drawImage(0, 0, source);
    }

private:
    QPointer<view::qt::SeriesViewWidget> shownOver_;
};

// window and frameWindow are guarded pointers that turn null when Qt destroys the widget. frame is
// a plain pointer, so it is used only while frameWindow is set.
struct Magnifier {
    QPointer<MagnifierWindow> window;
    // the frame, while its window lives
    QPointer<QWidget> frameWindow;
    FrameServices* frame = nullptr;
    bool openedByTool = false;
};
Magnifier& TheMagnifier() {
    static Magnifier m;
    return m;
}

// Hands the pane's mouse input the magnifier before each event, and lets the window follow
// what the event did.
class PaneMagnifier final : public QObject {
public:
    explicit PaneMagnifier(view::qt::SeriesViewWidget* pane) : QObject(pane), pane_(pane) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Leave: {
            MagnifierWindow* window = TheMagnifier().window;
            // Set again at each of these events, so a pane cannot act on a tool whose window is
            // gone.
            pane_->Input().magnifier = window ? &window->tool : nullptr;
            if (!window) pane_->Input().magnifierShown = false;
            QPointer<view::qt::SeriesViewWidget> pane = pane_;
            // The filter runs before the pane handles the event. A zero timer runs afterwards,
            // when the tool's position and bitmap reflect it; with pane_ as context, the call is
            // dropped if the pane dies first.
            QTimer::singleShot(0, pane_, [pane] {
                if (MagnifierWindow* w = TheMagnifier().window; w && pane) w->Follow(*pane);
            });
            break;
        }
        default: break;
        }
        // The event is never consumed; the pane still handles it.
        return false;
    }

private:
    view::qt::SeriesViewWidget* pane_;
};

bool ActiveWindowShowsImages(FrameServices& frame) { return !frame.IsActiveSeriesWindowBlank(); }

// Every pane's mouse input holds the magnifier there is (or none).
void HandToPanes(QWidget* window, tools::CMagnificationTool* tool) {
    if (auto* series = dynamic_cast<view::window::qt::SeriesWindowFrame*>(window))
        for (int i = 0; i < view::window::kPanes; ++i)
            if (view::qt::SeriesViewWidget* pane = series->Pane(i)) {
                pane->Input().magnifier = tool;
                if (!tool) pane->Input().magnifierShown = false;
            }
}
void HandToPanes(FrameServices* frame, tools::CMagnificationTool* tool) {
    if (!frame) return;
    for (QWidget* window : frame->SeriesWindowWidgets()) HandToPanes(window, tool);
}

void Create(FrameServices& frame) {
    Magnifier& m = TheMagnifier();
    // Keeps the magnifier single: a second call leaves the existing window and its factor alone.
    if (m.window) return;
    m.window = new MagnifierWindow(&frame.DialogParent());
    m.frameWindow = &frame.DialogParent();
    m.frame = &frame;
    HandToPanes(&frame, &m.window->tool);
    frame.DialogParent().activateWindow();  // the frame keeps the activation
}

}  // namespace

void WireMagnifier(view::window::qt::SeriesWindowFrame& window) {
    for (int i = 0; i < view::window::kPanes; ++i)
        if (view::qt::SeriesViewWidget* pane = window.Pane(i)) pane->installEventFilter(new PaneMagnifier(pane));
    // A series window wired while the magnifier is open gets the tool at once. Each call installs
    // another filter on each pane, so call this once per window.
    if (MagnifierWindow* m = TheMagnifier().window) HandToPanes(&window, &m->tool);
}

void ShowMagnifierTool(FrameServices& frame) {
    // A window that the magnification command opened earlier also counts as tool-opened from here
    // on, so CloseMagnifier(true) closes it too.
    TheMagnifier().openedByTool = true;
    for (std::uint16_t other : {kPanTool, kStackTool, kCurveWindowLevelTool, kProbeTool, kTextTool, kTemplateMove})
        frame.SetToolState(other, 0);
    if (ActiveWindowShowsImages(frame)) Create(frame);
}

void OnMagnification(FrameServices& frame, std::uint16_t command) {
    if (!ActiveWindowShowsImages(frame)) return;
    Create(frame);
    // Create has run, so the window exists here whether it is new or was already open.
    TheMagnifier().window->tool.SetFactorCommand(command);
}

void CloseMagnifier(bool onlyWhenToolOpened) {
    Magnifier& m = TheMagnifier();
    if (!m.window || (onlyWhenToolOpened && !m.openedByTool)) return;
    // The panes let go of the tool before the delete below destroys it. If the frame's window is
    // already gone, the null frame makes this a no-op.
    HandToPanes(m.frameWindow ? m.frame : nullptr, nullptr);
    delete m.window.data();
    m.openedByTool = false;
}

// True also while the window exists but is hidden.
bool MagnifierExists() { return TheMagnifier().window; }

}  // namespace korvia::viewer::app
