#include "DeepViewWidget.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "ViewWindows.h"

namespace korvia::render3d {

namespace {
constexpr int kCropTool = 5;
}  // namespace

DeepViewWidget::DeepViewWidget(Ckv3DManager& renderer, ViewHandle view, QWidget* parent)
    : QWidget(parent), renderer_(renderer) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);  // hovering shows the crop face a drag would move
    if (view != 0) setProperty(kViewHandleProperty, QVariant::fromValue(static_cast<qulonglong>(view)));
}

void DeepViewWidget::SetFrame(QImage frame) {
    frame_ = std::move(frame);
    presented_ = true;
    // a frame asked for outside a paint is shown by the next one
    if (!painting_) update();
}

void DeepViewWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // the frame at a new size is the quick one: the full one follows once the size rests
    QTimer::singleShot(200, this, [this] { update(); });
}

void DeepViewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    RenderViewState state;
    renderer_.GetViewState(state);
    if (state.renderParameter == 0) {
        presented_ = false;
        painting_ = true;
        renderer_.Render(dragging_ ? 1 : 0);
        painting_ = false;
        drawn_ = presented_;
        painter.fillRect(rect(), Qt::black);
        if (!drawn_) return;
        ++frames_;
        painter.drawImage(0, 0, frame_);
        return;
    }
    // the renderer draws even sizes only; an odd last row or column stays black
    const int w = width() & ~1, h = height() & ~1;
    drawn_ = false;
    if (w >= 4 && h >= 4) {
        pixels_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
        drawn_ = renderer_.GetRenderImage(pixels_.data(), w, h, 0) == 0;
    }
    painter.fillRect(rect(), Qt::black);
    if (!drawn_) return;
    ++frames_;
    // 32-bit words with blue lowest, rows top first: the layout of RGB32
    QImage image(reinterpret_cast<const uchar*>(pixels_.data()), w, h, w * 4, QImage::Format_RGB32);
    painter.drawImage(0, 0, image);
}

void DeepViewWidget::Relay(QMouseEvent* event, bool moving, const char* action) {
    const Qt::MouseButtons held = moving ? event->buttons() : Qt::MouseButtons(event->button());
    const char* button = held & Qt::LeftButton ? "LEFT" : held & Qt::RightButton ? "RIGHT" : nullptr;
    const QPoint at = event->position().toPoint();
    dragging_ = button && action[0] == 'D';
    if (!button) {
        // a plain move: the crop tool's hover
        if (moving && toolMode_ == kCropTool && renderer_.HitTestCrop({at.x(), at.y()}, 25) >= 0) update();
        return;
    }
    // the gestures take the held buttons and keys as one set of flags: left 1, right 2, shift 4, control 8
    const Qt::MouseButtons down = event->buttons();
    int keys = 0;
    if (down & Qt::LeftButton) keys |= 0x1;
    if (down & Qt::RightButton) keys |= 0x2;
    if (event->modifiers() & Qt::ShiftModifier) keys |= 0x4;
    if (event->modifiers() & Qt::ControlModifier) keys |= 0x8;
    renderer_.HandleMouseEvent({0, 0, width(), height()}, at.x(), at.y(), moving ? 1 : 0, keys, button, action,
                               toolMode_);
    update();
}

void DeepViewWidget::mousePressEvent(QMouseEvent* event) { Relay(event, false, "DOWN"); }
void DeepViewWidget::mouseMoveEvent(QMouseEvent* event) { Relay(event, true, "DOWN"); }
void DeepViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    // the gestures end a drag on a left-button release only; a right-button drag ends here too
    if (event->button() == Qt::RightButton) {
        dragging_ = false;
        const QPoint at = event->position().toPoint();
        renderer_.HandleMouseEvent({0, 0, width(), height()}, at.x(), at.y(), 0, 0, "LEFT", "UP", toolMode_);
        update();
        return;
    }
    Relay(event, false, "UP");
}

}  // namespace korvia::render3d
