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
#include "korvia/viewer/tools/Graphic.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/GraphicOverlays.h"
#include "korvia/viewer/view/qt/GraphicWiring.h"

namespace korvia::viewer::view::qt {

namespace {

// The toolbar's button types.
int ButtonType(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return kToolLeft;
    case Qt::MiddleButton: return kToolMiddle;
    case Qt::RightButton: return kToolRight;
    case Qt::BackButton: return kToolExtra1;
    case Qt::ForwardButton: return kToolExtra2;
    default: return 0;
    }
}

// The key-state flags of a mouse message.
unsigned KeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    unsigned f = 0;
    if (buttons & Qt::LeftButton) f |= MK_LBUTTON;
    if (buttons & Qt::RightButton) f |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) f |= MK_MBUTTON;
    if (buttons & Qt::BackButton) f |= MK_XBUTTON1;
    if (buttons & Qt::ForwardButton) f |= MK_XBUTTON2;
    if (modifiers & Qt::ShiftModifier) f |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

}  // namespace

SeriesViewWidget::SeriesViewWidget(SeriesView& view, QWidget* parent)
    : QWidget(parent),
      view_(view),
      tools_(std::make_unique<ToolBarMouseTools>()),
      pointer_(std::make_unique<QtPointerService>(this)),
      input_(std::make_unique<GraphicInput>(view, tools_.get(), pointer_.get())),
      overlays_(std::make_unique<GraphicOverlays>(input_.get())),
      scrollBar_(new QScrollBar(Qt::Vertical, this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Hover highlights graphics without a button held.
    setMouseTracking(true);
    pointer_->SetInput(input_.get());
    view_.SetOverlays(overlays_.get());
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

void SeriesViewWidget::SetToolBarManager(contracts::ToolBarManager* manager) { tools_->SetManager(manager); }

SeriesViewWidget::~SeriesViewWidget() {
    pointer_->CommitTextEntry();  // a text being typed is kept
    pointer_->SetInput(nullptr);
    tools::SharedGraphicMenu().track = nullptr;
    view_.SetOverlays(nullptr);
    view_.SetSurface(nullptr);
}

void SeriesViewWidget::Invalidate() { update(); }

void SeriesViewWidget::InvalidateRect(const RECT& r) { update(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)); }

void SeriesViewWidget::PaintNow(const RECT& r) { repaint(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)); }

void SeriesViewWidget::StartTimer(int id, int milliseconds) { pointer_->StartTimer(id, milliseconds); }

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

void SeriesViewWidget::mousePressEvent(QMouseEvent* e) {
    const int type = ButtonType(e->button());
    if (!type) return;
    if (e->button() == Qt::LeftButton) {
        exchanging_ = (e->modifiers() & Qt::ShiftModifier) != 0;
        exchangeFrom_ = e->globalPosition().toPoint();
    }
    const QPoint p = pointer_->Translate(e->position().toPoint());
    input_->OnButtonDown(type, KeyFlags(e->buttons(), e->modifiers()), p.x(), p.y());
}

void SeriesViewWidget::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = pointer_->Translate(e->position().toPoint());
    input_->OnMouseMove(KeyFlags(e->buttons(), e->modifiers()), p.x(), p.y());
}

void SeriesViewWidget::mouseReleaseEvent(QMouseEvent* e) {
    const int type = ButtonType(e->button());
    if (!type) return;
    if (e->button() == Qt::LeftButton && exchanging_) {
        exchanging_ = false;
        if ((e->modifiers() & Qt::ShiftModifier) && !rect().contains(e->position().toPoint()) && paneExchange)
            paneExchange(exchangeFrom_, e->globalPosition().toPoint());
    }
    const QPoint p = pointer_->Translate(e->position().toPoint());
    // The one graphic menu opens over the view whose button it is.
    tools::SharedGraphicMenu().track = [this](const std::vector<tools::MenuEntry>& entries, int x, int y) {
        return pointer_->TrackGraphicMenu(entries, x, y);
    };
    input_->OnButtonUp(type, KeyFlags(e->buttons(), e->modifiers()), p.x(), p.y());
}

void SeriesViewWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) view_.ToggleTileZoom();
}

void SeriesViewWidget::wheelEvent(QWheelEvent* e) {
    // One step a message, whatever the size of the turn.
    const int delta = e->angleDelta().y();
    if (delta != 0) input_->OnMouseWheel(delta);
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
