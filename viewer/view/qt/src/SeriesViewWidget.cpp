#include "korvia/viewer/view/qt/SeriesViewWidget.h"

#include <QBackingStore>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <limits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korvia/platform/WorkPool.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/contracts/Shell.h"
#include "korvia/viewer/tools/Graphic.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/GraphicOverlays.h"
#include "korvia/viewer/ui/qt/QtKeys.h"
#include "korvia/viewer/view/ViewKeyboard.h"
#include "korvia/viewer/view/ViewMessageMap.h"
#include "korvia/viewer/view/qt/GraphicWiring.h"
#include "korvia/viewer/view/qt/ViewKeyboardHost.h"

namespace korvia::viewer::view::qt {

namespace {

// The toolbar's button types.
int ButtonType(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return kToolLeft;
    case Qt::MiddleButton: return kToolMiddle;
    case Qt::RightButton: return kToolRight;
    default: return 0;  // the extra buttons come through the pre-translation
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

// The rows of the back buffer go into the frame made opaque RGB. Only the runs of 16 pixels that
// differ from what the frame already holds are written: the next image's picture shares most of
// its pixels with the last one (the ground around the image, the air, the text's place), and a
// line of the window's store left as it was needs no write and no taking back from the X server
// that read it. Each row's written columns widen its band's span, so that only those go to the screen.
// Rows a thread composes at a time.
constexpr int kComposeBand = 32;

// Rows whose written runs of 16 pixels are gathered together, as one mask of bits.
constexpr int kMaskRows = 8;
using RunMask = std::uint64_t*;
inline void Mark(RunMask mask, int run) { mask[run / 64] |= std::uint64_t{1} << (run % 64); }

#if defined(__SSE2__)
inline bool StoreChanged(QRgb* at, __m128i p0, __m128i p1, __m128i p2, __m128i p3) {
    auto* out = reinterpret_cast<__m128i*>(at);
    const __m128i same = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi32(p0, _mm_loadu_si128(out)), _mm_cmpeq_epi32(p1, _mm_loadu_si128(out + 1))),
        _mm_and_si128(_mm_cmpeq_epi32(p2, _mm_loadu_si128(out + 2)), _mm_cmpeq_epi32(p3, _mm_loadu_si128(out + 3))));
    if (_mm_movemask_epi8(same) == 0xFFFF) return false;
    _mm_storeu_si128(out, p0);
    _mm_storeu_si128(out + 1, p1);
    _mm_storeu_si128(out + 2, p2);
    _mm_storeu_si128(out + 3, p3);
    return true;
}
#endif

inline void StorePixel(QRgb* to, int x, QRgb p, RunMask mask, int left) {
    if (to[x] == p) return;
    to[x] = p;
    Mark(mask, (x - left) / 16);
}

// Columns [x, end) of one row; the runs written, counted from x, are marked in `mask`.
void OpaqueRowOfGrey(const unsigned char* from, QRgb* to, int x, int end, RunMask mask) {
    const int left = x;
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 16 <= end; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
        const __m128i low = _mm_unpacklo_epi8(g, g), high = _mm_unpackhi_epi8(g, g);  // each grey twice
        const __m128i p0 = _mm_or_si128(_mm_unpacklo_epi16(low, low), opaque);
        const __m128i p1 = _mm_or_si128(_mm_unpackhi_epi16(low, low), opaque);
        const __m128i p2 = _mm_or_si128(_mm_unpacklo_epi16(high, high), opaque);
        const __m128i p3 = _mm_or_si128(_mm_unpackhi_epi16(high, high), opaque);
        if (StoreChanged(to + x, p0, p1, p2, p3)) Mark(mask, (x - left) / 16);
    }
#endif
    for (; x < end; ++x) StorePixel(to, x, 0xFF000000u | static_cast<QRgb>(from[x]) * 0x010101u, mask, left);
}

void OpaqueRowOfColour(const QRgb* from, QRgb* to, int x, int end, RunMask mask) {
    const int left = x;
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 16 <= end; x += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(from + x);
        const __m128i p0 = _mm_or_si128(_mm_loadu_si128(in), opaque);
        const __m128i p1 = _mm_or_si128(_mm_loadu_si128(in + 1), opaque);
        const __m128i p2 = _mm_or_si128(_mm_loadu_si128(in + 2), opaque);
        const __m128i p3 = _mm_or_si128(_mm_loadu_si128(in + 3), opaque);
        if (StoreChanged(to + x, p0, p1, p2, p3)) Mark(mask, (x - left) / 16);
    }
#endif
    for (; x < end; ++x) StorePixel(to, x, from[x] | 0xFF000000u, mask, left);
}

RECT ToRECT(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// The overlays' context on the store when a paint covers only part of the picture: whatever clip an
// overlay sets itself (the reference lines set the image's), nothing is drawn outside that part,
// where the picture under it was not composed anew and a second drawing would not give the same
// pixels (an XOR line, an antialiased edge). It gathers the boxes of what is drawn, so that only the
// pixels that changed go to the screen.
class PartDC final : public CDC {
public:
    PartDC(CDC& dc, const QRect& part) : dc_(dc), part_(ToRECT(part)), clip_(part_) { dc_.SetClip(&clip_); }
    ~PartDC() override { dc_.SetClip(nullptr); }
    const QRegion& Drawn() const { return drawn_; }

    void FillSolidRect(const RECT& r, COLORREF colour) override { Add(r), dc_.FillSolidRect(r, colour); }
    COLORREF SetTextColor(COLORREF colour) override { return dc_.SetTextColor(colour); }
    COLORREF GetTextColor() const override { return dc_.GetTextColor(); }
    FontSpec SelectFont(const FontSpec& font) override { return dc_.SelectFont(font); }
    int DrawText(const std::string& text, RECT& r, unsigned format) override {
        if (!(format & DT_CALCRECT)) Add(clip_);  // a glyph may stand out of its box
        return dc_.DrawText(text, r, format);
    }
    void TextOut(int x, int y, const std::string& text) override { Add(clip_), dc_.TextOut(x, y, text); }
    SIZE GetTextExtent(const std::string& text) override { return dc_.GetTextExtent(text); }
    bool HasFontFamily(const std::string& family) override { return dc_.HasFontFamily(family); }
    void XorLine(int x0, int y0, int x1, int y1) override { Add(Around({{x0, y0}, {x1, y1}}, 1)), dc_.XorLine(x0, y0, x1, y1); }
    void Line(int x0, int y0, int x1, int y1, const Pen& pen) override {
        Add(Around({{x0, y0}, {x1, y1}}, pen.width)), dc_.Line(x0, y0, x1, y1, pen);
    }
    void Polygon(const std::vector<POINT>& points, const Pen& pen, COLORREF fill) override {
        Add(Around(points, pen.width)), dc_.Polygon(points, pen, fill);
    }
    void Ellipse(const RECT& r, const Pen& pen) override {
        Add(Around({{r.left, r.top}, {r.right, r.bottom}}, pen.width)), dc_.Ellipse(r, pen);
    }
    void FrameRect(const RECT& r, COLORREF colour) override { Add(r), dc_.FrameRect(r, colour); }
    void DottedLine(const RECT& r, COLORREF colour) override { Add(r), dc_.DottedLine(r, colour); }
    RECT GetClipBox() const override { return dc_.GetClipBox(); }
    void SetClip(const RECT* r) override {
        clip_ = r ? IntersectRects(*r, part_) : part_;
        dc_.SetClip(&clip_);
    }
    // A hole only narrows what is drawn: the boxes stay as they are.
    void ExcludeClip(const RECT& r) override { dc_.ExcludeClip(r); }
    COLORREF GetBkColor() const override { return dc_.GetBkColor(); }

private:
    // The points' box, wide enough for a pen of that width, its caps and its end points.
    static RECT Around(const std::vector<POINT>& points, int width) {
        if (points.empty()) return {};
        RECT b{points[0].x, points[0].y, points[0].x, points[0].y};
        for (const POINT& p : points)
            b.left = std::min(b.left, p.x), b.top = std::min(b.top, p.y), b.right = std::max(b.right, p.x),
            b.bottom = std::max(b.bottom, p.y);
        const int m = std::max(width, 1) + 2;
        return {b.left - m, b.top - m, b.right + m + 1, b.bottom + m + 1};
    }
    void Add(const RECT& r) {
        const RECT in = IntersectRects(r, clip_);
        if (!in.IsEmpty()) drawn_ += QRect(in.left, in.top, in.Width(), in.Height());
    }

    CDC& dc_;
    const RECT part_;
    RECT clip_;
    QRegion drawn_;
};

}  // namespace

SeriesViewWidget::SeriesViewWidget(SeriesView& view, QWidget* parent)
    : QWidget(parent),
      view_(view),
      tools_(std::make_unique<ToolBarMouseTools>()),
      pointer_(std::make_unique<QtPointerService>(this)),
      input_(std::make_unique<GraphicInput>(view, tools_.get(), pointer_.get())),
      overlays_(std::make_unique<GraphicOverlays>(input_.get())),
      keyHost_(std::make_unique<QtKeyboardHost>(this, tools_.get(), input_.get())),
      keyboard_(std::make_unique<ViewKeyboard>(view, *input_, keyHost_.get())),
      handlers_(std::make_unique<SeriesViewHandlers>(view, *input_, *keyboard_)),
      scrollBar_(new QScrollBar(Qt::Vertical, this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Hover highlights graphics without a button held.
    setMouseTracking(true);
    pointer_->SetInput(input_.get());
    view_.SetOverlays(overlays_.get());
    scrollBar_->hide();
    connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int action) {
        int code = -1;
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: code = kScrollLineUp; break;
        case QAbstractSlider::SliderSingleStepAdd: code = kScrollLineDown; break;
        case QAbstractSlider::SliderPageStepSub: code = kScrollPageUp; break;
        case QAbstractSlider::SliderPageStepAdd: code = kScrollPageDown; break;
        case QAbstractSlider::SliderToMinimum: code = 6; break;
        case QAbstractSlider::SliderToMaximum: code = 7; break;
        default: break;
        }
        if (code >= 0 && scrollFilter && scrollFilter(code)) {
            scrollBar_->setSliderPosition(scrollBar_->value());  // the bar stays with the images
            return;
        }
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: Dispatch(kMsgVScroll, kScrollLineDown, {}, 0); break;
        case QAbstractSlider::SliderSingleStepSub: Dispatch(kMsgVScroll, kScrollLineUp, {}, 0); break;
        case QAbstractSlider::SliderPageStepAdd: Dispatch(kMsgVScroll, kScrollPageDown, {}, 0); break;
        case QAbstractSlider::SliderPageStepSub: Dispatch(kMsgVScroll, kScrollPageUp, {}, 0); break;
        default: break;
        }
    });
    connect(scrollBar_, &QScrollBar::sliderMoved, this, [this](int position) {
        ViewCall c;
        c.message = kMsgVScroll;
        c.wParam = kScrollThumb;
        c.position = position;
        DispatchViewMessage(*handlers_, c);
    });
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

void SeriesViewWidget::PaintNow(const RECT& r) {
    // A view due to be drawn again whole (the tiles laid out anew since the last paint) is painted
    // whole: its part alone would leave the other tiles on the screen as they were until the
    // pending update comes.
    const QRect part = view_.IsDirty() ? QRect(QPoint(), PictureSize()) : QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (!PaintInPlaceNow(part)) repaint(part);
}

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

void SeriesViewWidget::resizeEvent(QResizeEvent*) {
    Dispatch(kMsgSize, 0, {}, 0);
    UpdateClientSize();
}

bool SeriesViewWidget::Prepare() {
    UpdateClientSize();
    // the drawing may show or hide the scroll bar: the picture takes the client size it left
    return view_.PrepareBackBuffer();
}

QSize SeriesViewWidget::PictureSize() const {
    return {std::max(view_.ClientWidth(), 1), std::max(view_.ClientHeight(), 1)};
}

const QImage& SeriesViewWidget::Frame() {
    const bool prepared = Prepare();
    if (frame_.size() != PictureSize()) frame_ = QImage(PictureSize(), QImage::Format_RGB32);
    Compose(frame_, prepared, frame_.rect(), nullptr);
    return frame_;
}

QRect SeriesViewWidget::Compose(QImage& frame, bool prepared, const QRect& part, QRegion* written) {
    const int w = view_.ClientWidth(), h = view_.ClientHeight();
    if (!prepared) {
        frame.fill(Qt::black);
        scrollBar_->hide();
        const std::string text = view_.EmptyViewMessage();
        if (!text.empty()) {
            CQtDC dc(frame);
            RECT r{2, 2, w - 2, h - 2};
            dc.SetTextColor(0xFFFFFF);
            dc.SelectFont({OverlayFontSize(RECT{0, 0, w, h}), App().OverlayFontFace, true});
            dc.DrawText(text, r, DT_LEFT);
        }
        if (written) *written = frame.rect();
        return frame.rect();
    }
    BackBuffer& b = view_.GetBackBuffer();
    const int rows = std::min(b.height, frame.height()), columns = std::min(b.width, frame.width());
    // Where the back buffer does not reach, the picture's ground: the whole picture is composed anew then.
    const bool beyond = rows < frame.height() || columns < frame.width();
    const QRect area = beyond ? frame.rect() : part & frame.rect();
    std::vector<std::uint64_t> masks;
    {
        // The back buffer runs bottom-up: its rows go into the frame last first, made opaque RGB
        // on the way, with no picture in between.
        if (beyond) {
            frame.fill(Qt::black);
            if (written) *written += frame.rect();
        }
        const int top = area.top(), bottom = std::min(area.bottom() + 1, rows);
        const int left = area.left(), right = std::min(area.right() + 1, columns);
        const std::size_t bytes = static_cast<std::size_t>(b.bitsPerPixel / 8);
        uchar* first = frame.bits();  // detached once, not at every row
        const qsizetype stride = frame.bytesPerLine();
        const unsigned char* bits = b.bits.data();
        const std::size_t rowBytes = static_cast<std::size_t>(b.width) * bytes;
        const unsigned bands = bottom > top && right > left ? static_cast<unsigned>((bottom - top + kComposeBand - 1) / kComposeBand) : 0;
        const int runs = (right - left + 15) / 16, words = (runs + 63) / 64;
        const int groups = bands ? (bottom - top + kMaskRows - 1) / kMaskRows : 0;
        masks.assign(static_cast<std::size_t>(groups * words), 0);
        auto band = [&](unsigned i) {
            const int from = top + static_cast<int>(i) * kComposeBand, end = std::min(bottom, from + kComposeBand);
            for (int y = from; y < end; ++y) {
                const unsigned char* row = bits + static_cast<std::size_t>(b.height - 1 - y) * rowBytes;
                auto* to = reinterpret_cast<QRgb*>(first + y * stride);
                RunMask mask = masks.data() + static_cast<std::size_t>((y - top) / kMaskRows * words);
                // The store's row four ahead is asked of the memory now: most of a step's compose
                // is its compare waiting on the store's lines.
                if (y + 4 < end)
                    for (int x = left * 4; x < right * 4; x += 64) __builtin_prefetch(first + (y + 4) * stride + x);
                if (bytes == 1)
                    OpaqueRowOfGrey(row, to, left, right, mask);
                else
                    OpaqueRowOfColour(reinterpret_cast<const QRgb*>(row), to, left, right, mask);
            }
        };
        // A screen's picture is megabytes to go through: two threads take its bands, which the memory
        // serves faster than one. More would take the cores the X server and the loading need.
        platform::ParallelFor(bands, 2, band);
        // Each group of rows gives the boxes of its written runs, a run apart or less joined; a group
        // with the same boxes as the one above lengthens those. They go into the region as its bands.
        if (written) {
            std::vector<QRect> boxes;
            std::size_t above = 0;  // where the group above starts in boxes
            for (int g = 0; g < groups; ++g) {
                const std::uint64_t* mask = masks.data() + static_cast<std::size_t>(g * words);
                auto set = [&](int run) { return (mask[run / 64] >> (run % 64)) & 1; };
                const int from = top + g * kMaskRows, rows = std::min(bottom, from + kMaskRows) - from;
                const std::size_t start = boxes.size();
                for (int run = 0; run < runs;) {
                    if (!set(run)) {
                        ++run;
                        continue;
                    }
                    int last = run;
                    for (int next = run + 1; next < runs && next <= last + 2; ++next)
                        if (set(next)) last = next;
                    const int x0 = left + 16 * run, x1 = std::min(right, left + 16 * (last + 1));
                    boxes.emplace_back(x0, from, x1 - x0, rows);
                    run = last + 1;
                }
                const std::size_t count = boxes.size() - start;
                bool same = count > 0 && start - above == count && boxes[above].bottom() + 1 == from;
                for (std::size_t k = 0; same && k < count; ++k)
                    same = boxes[above + k].left() == boxes[start + k].left() && boxes[above + k].right() == boxes[start + k].right();
                if (same) {
                    for (std::size_t k = 0; k < count; ++k) boxes[above + k].setBottom(boxes[start + k].bottom());
                    boxes.resize(start);
                } else if (count > 0) {
                    above = start;
                }
            }
            if (!boxes.empty()) {
                QRegion runsWritten;
                runsWritten.setRects(boxes.data(), static_cast<int>(boxes.size()));
                *written += runsWritten;
            }
        }
    }
    CQtDC dc(frame);
    if (!written && area == frame.rect()) {
        view_.PaintOverlays(dc, false);
        if (paintOver) paintOver(dc);
        return area;
    }
    PartDC inPart(dc, area);
    view_.PaintOverlays(inPart, false);
    if (paintOver) paintOver(inPart);
    if (written) *written += inPart.Drawn();
    return area;
}

bool SeriesViewWidget::Uncovered(const QRect& area) const {
    for (const QObject* o : children())
        if (auto* w = qobject_cast<const QWidget*>(o); w && w != scrollBar_ && !w->isWindow() && w->isVisible() &&
                                                       w->geometry().intersects(area))
            return false;
    // Up to the window: inside each parent, under none of the widgets stacked after it.
    QRect r = area;
    for (const QWidget* level = this; !level->isWindow() && level->parentWidget(); level = level->parentWidget()) {
        const QWidget* parent = level->parentWidget();
        r.translate(level->pos());
        if (!parent->rect().contains(r)) return false;
        bool above = false;
        for (const QObject* o : parent->children()) {
            if (o == level) {
                above = true;
                continue;
            }
            if (auto* w = qobject_cast<const QWidget*>(o);
                above && w && !w->isWindow() && w->isVisible() && w->geometry().intersects(r))
                return false;
        }
    }
    return true;
}

// Where the view's picture is on a plain raster store of the window, as RGB32 bytes: its part at
// `at`, `size` large (a null image where it is not).
QImage* SeriesViewWidget::PictureInStore(QPaintDevice* device, QPoint at, QSize size) {
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* store = static_cast<QImage*>(device);
    // An opaque picture has the same bytes in each of these: it is composed as RGB32 there.
    const bool opaqueBytes = store->format() == QImage::Format_RGB32 || store->format() == QImage::Format_ARGB32 ||
                             store->format() == QImage::Format_ARGB32_Premultiplied;
    if (!opaqueBytes || store->devicePixelRatio() != 1.0 || !store->rect().contains(QRect(at, size))) return nullptr;
    // the bytes are written, never the image detached from the store
    auto* bits = const_cast<uchar*>(store->constBits()) + static_cast<qsizetype>(at.y()) * store->bytesPerLine() +
                 static_cast<qsizetype>(at.x()) * 4;
    if (inStore_.constBits() != bits || inStore_.size() != size || inStore_.bytesPerLine() != store->bytesPerLine())
        inStore_ = QImage(bits, size.width(), size.height(), store->bytesPerLine(), QImage::Format_RGB32);
    return &inStore_;
}

void SeriesViewWidget::paintEvent(QPaintEvent* e) {
    const bool prepared = Prepare();
    const QSize size = PictureSize();
    QPainter p(this);
    // On a plain raster backing store the picture is composed in place there, with no frame of
    // its own and no copy of it, where the part to paint covers it or no other widget lies over
    // it (what lies outside that part is this view's own, and the newer picture).
    QPaintEngine* engine = p.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (device && p.deviceTransform().type() <= QTransform::TxTranslate) {
        const QPoint at(qRound(p.deviceTransform().dx()), qRound(p.deviceTransform().dy()));
        const QRect area(at, size);
        if (QImage* picture = PictureInStore(device, at, size);
            picture && ((QRegion(area) - engine->systemClip()).isEmpty() ||
                        (backingStore() && backingStore()->paintDevice() == device && Uncovered(QRect(QPoint(), size))))) {
            // Only the part painted is composed: what lies outside it stays as the screen has it.
            const QRect part = Compose(*picture, prepared, e->rect(), nullptr);
            // a part of several boxes goes to the screen box by box: what lies between them waits for the next
            unflushed_ = (unflushed_ - e->region()) + (QRegion(part) - e->region());
            return;
        }
    }
    if (frame_.size() != size) frame_ = QImage(size, QImage::Format_RGB32);
    Compose(frame_, prepared, frame_.rect(), nullptr);
    p.drawImage(0, 0, frame_);
    unflushed_ -= e->region();
}

bool SeriesViewWidget::PaintInPlaceNow(const QRect& rect) {
    // Qt's own repaint where the store is not a plain raster window's, another widget may lie over
    // the part, or a paint is going on.
    QWidget* top = window();
    QWindow* handle = top->windowHandle();
    QBackingStore* store = backingStore();
    if (rect.isEmpty() || !isVisible() || !updatesEnabled() || testAttribute(Qt::WA_WState_InPaintEvent) || !handle ||
        !handle->isExposed() || handle->surfaceType() != QSurface::RasterSurface || !store || (top != this && nativeParentWidget() != top) ||
        store->size() != top->size())
        return false;
    QPaintDevice* device = store->paintDevice();
    if (!device || device->paintingActive()) return false;
    if (!Prepare()) return false;
    const QSize size = PictureSize();
    const QRect part = rect & QRect(QPoint(), size);
    const QPoint at = mapTo(top, QPoint());
    if (part.isEmpty() || !Uncovered(part)) return false;
    // A window with alpha has its store cleared where a paint begins: what the store holds then is
    // not what the screen shows.
    if (top->testAttribute(Qt::WA_TranslucentBackground) || handle->format().hasAlpha()) return false;
    QImage* picture = PictureInStore(device, at, size);
    if (!picture) return false;
    store->beginPaint(QRegion(part.translated(at)));
    if (store->paintDevice() != device) {
        store->endPaint();
        return false;
    }
    // The store holds what the screen shows: what the part changed there is all that goes to the screen.
    QRegion written;
    Compose(*picture, true, part, &written);
    store->endPaint();
    written += unflushed_;
    unflushed_ = QRegion();
    if (written.isEmpty()) return true;
    store->flush(written.translated(at), handle);
    // The next paint would wait here until the X server has read what was sent: it waits now,
    // while the screen takes the picture, and not when the next image is ready.
    store->beginPaint(written.translated(at));
    store->endPaint();
    return true;
}

namespace {

// The map's message of a button press or release.
unsigned ButtonMessage(int type, bool down) {
    switch (type) {
    case kToolLeft: return down ? kMsgLButtonDown : kMsgLButtonUp;
    case kToolMiddle: return down ? kMsgMButtonDown : kMsgMButtonUp;
    case kToolRight: return down ? kMsgRButtonDown : kMsgRButtonUp;
    default: return 0;
    }
}

}  // namespace

bool SeriesViewWidget::Dispatch(unsigned message, int wParam, QPoint at, unsigned flags) {
    ViewCall c;
    c.message = message;
    c.wParam = wParam;
    c.point = {at.x(), at.y()};
    c.flags = flags;
    return DispatchViewMessage(*handlers_, c);
}

bool SeriesViewWidget::DeleteSelectedGraphics() { return keyboard_->DeleteSelected(); }

bool SeriesViewWidget::OnCommand(int command) {
    return Dispatch(kMsgCommand, command, mapFromGlobal(QCursor::pos()), 0);
}

void SeriesViewWidget::mousePressEvent(QMouseEvent* e) {
    const int type = ButtonType(e->button());
    if (!type) return;
    if (e->button() == Qt::LeftButton) {
        exchanging_ = (e->modifiers() & Qt::ShiftModifier) != 0;
        exchangeFrom_ = e->globalPosition().toPoint();
    }
    const QPoint p = pointer_->Translate(e->position().toPoint());
    Dispatch(ButtonMessage(type, true), 0, p, KeyFlags(e->buttons(), e->modifiers()));
}

void SeriesViewWidget::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = pointer_->Translate(e->position().toPoint());
    Dispatch(kMsgMouseMove, 0, p, KeyFlags(e->buttons(), e->modifiers()));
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
    Dispatch(ButtonMessage(type, false), 0, p, KeyFlags(e->buttons(), e->modifiers()));
}

void SeriesViewWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPoint p = pointer_->Translate(e->position().toPoint());
    if (e->button() == Qt::LeftButton) Dispatch(kMsgLButtonDblClk, 0, p, KeyFlags(e->buttons(), e->modifiers()));
    else if (e->button() == Qt::RightButton) Dispatch(kMsgRButtonDblClk, 0, p, KeyFlags(e->buttons(), e->modifiers()));
}

void SeriesViewWidget::wheelEvent(QWheelEvent* e) {
    // One step a message, whatever the size of the turn. The notches that arrive while a step
    // draws are taken together with one drawing, so the view keeps up with a fast wheel.
    if (const int delta = e->angleDelta().y()) {
        pendingWheel_.push_back(delta);
        if (pendingWheel_.size() == 1) QTimer::singleShot(0, this, &SeriesViewWidget::FlushWheel);
    }
    e->accept();
}

void SeriesViewWidget::FlushWheel() {
    std::vector<int> deltas;
    deltas.swap(pendingWheel_);
    // The wheel steps the window's first selected view, which need not be this one.
    std::vector<SeriesView*> views{&view_};
    if (ViewWindow* window = view_.GetSeriesWindow())
        for (int i = 0; i < window->GetViewCount(); ++i)
            if (SeriesView* v = window->GetView(i); v && v != &view_) views.push_back(v);
    const bool burst = deltas.size() > 1;
    if (burst)
        for (SeriesView* v : views) v->SetDrawDeferred(true);
    for (int delta : deltas) {
        ViewCall c;
        c.message = kMsgMouseWheel;
        c.delta = delta;
        DispatchViewMessage(*handlers_, c);
    }
    if (!burst) return;
    // Each view the steps marked is drawn once, at its next paint.
    for (SeriesView* v : views) {
        v->SetDrawDeferred(false);
        if (v->IsDirty()) v->UpdateView();
    }
}

bool SeriesViewWidget::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::ShortcutOverride:
        // Claimed here, the key reaches this widget instead of the frame's shortcuts.
        keyTaken_ = keyboard_->PreTranslate(MessageOf(*this, *e));
        if (keyTaken_) e->accept();
        return keyTaken_ || QWidget::event(e);
    case QEvent::KeyPress:
        if (std::exchange(keyTaken_, false) || keyboard_->PreTranslate(MessageOf(*this, *e))) {
            e->accept();
            return true;
        }
        return QWidget::event(e);
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        ViewMessage m = MessageOf(*this, *e);
        const QPoint p = pointer_->Translate(QPoint(m.point.x, m.point.y));
        m.point = {p.x(), p.y()};
        const bool handled = keyboard_->PreTranslate(m);
        // The extra buttons have no handler of their own past the pre-translation.
        if (handled || m.kind == ViewMessage::kXButtonDown || m.kind == ViewMessage::kXButtonUp) return true;
        return QWidget::event(e);
    }
    default: return QWidget::event(e);
    }
}

void SeriesViewWidget::keyReleaseEvent(QKeyEvent* e) {
    Dispatch(kMsgKeyUp, ui::VirtualKeyOfQtKey(e->key(), (e->modifiers() & Qt::KeypadModifier) != 0), {}, 0);
    QWidget::keyReleaseEvent(e);
}

void SeriesViewWidget::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if (key == Qt::Key_Delete) {
        // Reached only when no frame shortcut took the key.
        keyboard_->DeleteSelected();
    } else if (key >= Qt::Key_F2 && key <= Qt::Key_F12) {
        view_.ApplyWindowLevelPreset(ids::kAutoPreset + (key - Qt::Key_F2), false);
        view_.Rerender();
    } else if (key == Qt::Key_PageDown) {
        view_.StepImages(1, true);
        view_.EndStackScroll();
    } else if (key == Qt::Key_PageUp) {
        view_.StepImages(-1, true);
        view_.EndStackScroll();
    } else if (key == Qt::Key_Down || key == Qt::Key_Up) {
        view_.Scroll(key == Qt::Key_Down ? 1 : -1);
    } else if ((key == Qt::Key_Home || key == Qt::Key_End) && view_.GetImageCount() > 0) {
        // The first and the last image of the series.
        const int target = key == Qt::Key_Home ? 0 : view_.GetImageCount() - 1;
        view_.Scroll(target - view_.GetCurrentImageIndex());
    } else {
        QWidget::keyPressEvent(e);
    }
}

}  // namespace korvia::viewer::view::qt
