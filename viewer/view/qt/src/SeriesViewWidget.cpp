#include "korvia/viewer/view/qt/SeriesViewWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/contracts/Shell.h"

namespace korvia::viewer::view::qt {

namespace {

// The toolbar's button types.
int ButtonType(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 4;
    case Qt::BackButton: return 32;
    case Qt::ForwardButton: return 64;
    default: return 0;
    }
}

// Pixels of motion per stack-scroll step.
constexpr int kScrollPixels = 8;

}  // namespace

SeriesViewWidget::SeriesViewWidget(SeriesView& view, QWidget* parent)
    : QWidget(parent), view_(view), scrollBar_(new QScrollBar(Qt::Vertical, this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    scrollBar_->hide();
    connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int action) {
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: view_.Scroll(+1); break;
        case QAbstractSlider::SliderSingleStepSub: view_.Scroll(-1); break;
        case QAbstractSlider::SliderPageStepAdd: view_.Scroll(view_.GetTileCount()); break;
        case QAbstractSlider::SliderPageStepSub: view_.Scroll(-view_.GetTileCount()); break;
        default: break;
        }
    });
    connect(scrollBar_, &QScrollBar::sliderMoved, this, [this](int position) { view_.ScrollBarMoved(position); });
    if (!Display().bitmapDC) InstallBitmapPainter();
    view_.SetSurface(this);
}

SeriesViewWidget::~SeriesViewWidget() { view_.SetSurface(nullptr); }

void SeriesViewWidget::Invalidate() { update(); }

void SeriesViewWidget::InvalidateRect(const RECT& r) { update(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)); }

void SeriesViewWidget::PaintNow(const RECT& r) { repaint(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)); }

void SeriesViewWidget::StartTimer(int id, int milliseconds) {
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(this);
        // The blink keeps erasing its icon until the window stops asking for it.
        timer->setSingleShot(id != kTimerBlink);
        connect(timer, &QTimer::timeout, this, [this, id] { view_.OnTimer(id); });
    }
    timer->start(milliseconds);
}

void SeriesViewWidget::SetScrollBar(bool shown, int maximum, int position) {
    const bool wasShown = scrollBar_->isVisible();
    scrollBar_->setRange(0, maximum);
    scrollBar_->setPageStep(std::max(view_.GetTileCount(), 1));
    scrollBar_->setValue(position);
    scrollBar_->setVisible(shown);
    if (wasShown != shown) UpdateClientSize();
}

void SeriesViewWidget::SetCursorVisible(bool visible) {
    if (visible)
        unsetCursor();
    else
        setCursor(Qt::BlankCursor);
}

void SeriesViewWidget::UpdateClientSize() {
    const int bar = scrollBar_->isVisible() ? scrollBar_->sizeHint().width() : 0;
    scrollBar_->setGeometry(width() - bar, 0, bar, height());
    view_.SetClientSize(std::max(width() - bar, 0), height());
}

void SeriesViewWidget::resizeEvent(QResizeEvent*) { UpdateClientSize(); }

void SeriesViewWidget::Compose() {
    UpdateClientSize();
    const int w = view_.ClientWidth(), h = view_.ClientHeight();
    if (frame_.width() != w || frame_.height() != h)
        frame_ = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
    frame_.fill(Qt::black);
    if (!view_.PrepareBackBuffer()) {
        scrollBar_->hide();
        const std::string text = view_.EmptyViewMessage();
        if (!text.empty()) {
            CQtDC dc(frame_);
            RECT r{2, 2, w - 2, h - 2};
            dc.SetTextColor(0xFFFFFF);
            dc.SelectFont({OverlayFontSize(RECT{0, 0, w, h}), App().OverlayFontFace, true});
            dc.DrawText(text, r, DT_LEFT);
        }
        return;
    }
    BackBuffer& b = view_.GetBackBuffer();
    {
        // The back buffer runs bottom-up: shown through a mirroring painter, no copy.
        const QImage::Format format = b.bitsPerPixel == 8 ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
        const QImage source(b.bits.data(), b.width, b.height, b.width * b.bitsPerPixel / 8, format);
        QPainter p(&frame_);
        p.setTransform(QTransform(1, 0, 0, -1, 0, b.height));
        p.drawImage(0, 0, source);
    }
    CQtDC dc(frame_);
    view_.PaintOverlays(dc, false);
}

void SeriesViewWidget::paintEvent(QPaintEvent*) {
    Compose();
    QPainter p(this);
    p.drawImage(0, 0, frame_);
}

int SeriesViewWidget::ToolFor(Qt::MouseButton button) const {
    contracts::ToolBarManager* tools = tools_;
    if (!tools && contracts::Shell().frame) tools = contracts::Shell().frame->GetToolBarManager();
    const int tool = tools ? tools->GetActiveTool(ButtonType(button)) : -1;
    // The middle button adjusts window/level when no tool is set for it.
    if (tool < 0 && button == Qt::MiddleButton) return kToolWindowLevel;
    return tool;
}

void SeriesViewWidget::mousePressEvent(QMouseEvent* e) {
    if (dragTool_ >= 0) return;
    const QPoint p = e->position().toPoint();
    view_.SelectTileAt(p.x(), p.y(), false);
    dragTool_ = ToolFor(e->button());
    dragButton_ = e->button();
    last_ = p;
    scrollCarry_ = 0;
    grabMouse();
}

void SeriesViewWidget::mouseMoveEvent(QMouseEvent* e) {
    if (dragTool_ < 0) return;
    const QPoint p = e->position().toPoint();
    const int dx = p.x() - last_.x(), dy = p.y() - last_.y();
    last_ = p;
    if (dx == 0 && dy == 0) return;
    switch (dragTool_) {
    case kToolWindowLevel: view_.ChangeWindowLevel(dx, -dy, false); break;
    case kToolCurve: view_.ChangeWindowLevelCurve(dx, -dy); break;
    case kToolZoom: view_.ZoomBy(dy); break;
    case kToolPan: view_.PanBy(dx, dy); break;
    case kToolStackScroll:
        scrollCarry_ += dy;
        while (std::abs(scrollCarry_) >= kScrollPixels) {
            view_.StepImages(scrollCarry_ > 0 ? 1 : -1, false);
            scrollCarry_ -= scrollCarry_ > 0 ? kScrollPixels : -kScrollPixels;
        }
        break;
    default: break;
    }
}

void SeriesViewWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (dragTool_ < 0 || e->button() != dragButton_) return;
    releaseMouse();
    const int tool = dragTool_;
    dragTool_ = -1;
    switch (tool) {
    case kToolWindowLevel:
    case kToolCurve: view_.EndWindowLevelDrag(); break;
    case kToolZoom:
    case kToolPan: view_.Rerender(); break;
    case kToolStackScroll: view_.EndStackScroll(); break;
    default: break;
    }
}

void SeriesViewWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) view_.ToggleTileZoom();
}

void SeriesViewWidget::wheelEvent(QWheelEvent* e) {
    // One step a message, whatever the size of the turn.
    const int delta = e->angleDelta().y();
    if (delta != 0) view_.StepImages(delta > 0 ? -1 : 1, false);
    e->accept();
}

void SeriesViewWidget::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if (key >= Qt::Key_F2 && key <= Qt::Key_F12) {
        view_.ApplyWindowLevelPreset(kPresetF2 + (key - Qt::Key_F2), false);
        view_.Rerender();
    } else if (key == Qt::Key_PageDown) {
        view_.StepImages(1, true);
        view_.EndStackScroll();
    } else if (key == Qt::Key_PageUp) {
        view_.StepImages(-1, true);
        view_.EndStackScroll();
    } else if (key == Qt::Key_Down || key == Qt::Key_Up) {
        view_.Scroll(key == Qt::Key_Down ? 1 : -1);
    } else {
        QWidget::keyPressEvent(e);
    }
}

}  // namespace korvia::viewer::view::qt
