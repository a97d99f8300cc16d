#include "korvia/viewer/QtDC.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QStaticText>
#include <QGuiApplication>
#include <QPainter>
#include <QPolygon>
#include <QRegion>
#include <QStringList>
#include <QTextLayout>
#include <QtMath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "korvia/viewer/Image.h"

namespace korvia::viewer {

namespace {

QColor ToQColor(COLORREF c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

QString ToQString(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

CQtDC::CQtDC(QImage& image) : image_(&image) { Begin(); }

CQtDC::CQtDC(unsigned char* bits, int width, int height, int bitsPerPixel) {
    if (bitsPerPixel == 32) {
        // Rows bottom-up in memory: the image reads them upside down and the painter mirrors.
        own_ = QImage(bits, width, height, width * 4, QImage::Format_RGB32);
    } else {
        // Painted in place, rows of any width: no copy in and out for each tile's text.
        own_ = QImage(bits, width, height, width, QImage::Format_Grayscale8);
    }
    image_ = &own_;
    Begin();
    painter_->translate(0, height);
    painter_->scale(1, -1);
}

CQtDC::~CQtDC() { painter_->end(); }

void CQtDC::Begin() {
    painter_ = std::make_unique<QPainter>(image_);
    UseFont();
}

void CQtDC::FillSolidRect(const RECT& r, COLORREF colour) {
    painter_->fillRect(QRect(r.left, r.top, r.Width(), r.Height()), ToQColor(colour));
}

void CQtDC::DottedLine(const RECT& r, COLORREF colour) {
    // A frame's dotted side is one picture drawn once, not a fill for every other pixel. Only on a
    // colour image seen straight, where the picture's pixels land as the fills' would.
    if (r.IsEmpty() || image_->format() != QImage::Format_RGB32 || !painter_->transform().isIdentity() ||
        painter_->compositionMode() != QPainter::CompositionMode_SourceOver || painter_->opacity() != 1.0)
        return CDC::DottedLine(r, colour);
    const bool across = r.Height() == 1;
    const int n = across ? r.Width() : r.Height();
    QImage line(across ? n : 1, across ? 1 : n, QImage::Format_RGB32);
    const QRgb ink = qRgb(RedOf(colour), GreenOf(colour), BlueOf(colour)), black = qRgb(0, 0, 0);
    for (int i = 0; i < n; ++i) reinterpret_cast<QRgb*>(line.scanLine(across ? 0 : i))[across ? i : 0] = i % 2 ? black : ink;
    painter_->drawImage(QPoint(r.left, r.top), line);
}

COLORREF CQtDC::SetTextColor(COLORREF colour) {
    const COLORREF previous = text_;
    text_ = colour;
    return previous;
}

FontSpec CQtDC::SelectFont(const FontSpec& font) {
    // Labels select their font and the previous one again for every graphic: the painter takes a
    // font only when text is drawn or measured, and only a changed one.
    FontSpec previous = font_;
    font_ = font;
    return previous;
}

void CQtDC::UseFont() {
    if (fontSet_ && applied_.tenthsOfPoint == font_.tenthsOfPoint && applied_.face == font_.face) return;
    QFont f(font_.face.empty() ? QString("DejaVu Sans") : ToQString(font_.face));
    // Tenths of a point at 96 dots an inch, in pixels, so sizes do not follow the screen.
    f.setPixelSize(std::max(1, font_.tenthsOfPoint * 96 / 720));
    painter_->setFont(f);
    fontKey_ = painter_->font().key();
    applied_ = font_;
    fontSet_ = true;
}

namespace {

// A text laid out as the painter lays out a left-aligned box from its top left: lines a whole
// pixel apart after the font's leading, no wrapping. Kept per font and text, so that a paint of
// the same labels only draws their glyphs.
struct LaidOutText {
    QTextLayout layout;
    qreal width = 0, height = 0;
    LaidOutText(const QString& text, const QFont& font) : layout(text, font) {}
};

// Tabs, mnemonics, carriage returns and length variants take the painter's own path.
bool PlainLabel(const QString& s) {
    for (const QChar c : s)
        if (c == u'\t' || c == u'&' || c == u'\r' || c == QChar(0x9c)) return false;
    return !s.isEmpty();
}

const LaidOutText& LaidOut(const QString& fontKey, const QFont& font, Qt::LayoutDirection direction, const QString& s) {
    thread_local QHash<QString, std::shared_ptr<LaidOutText>> cache;
    QString key = fontKey;
    key += QChar(0);
    key += QChar(direction == Qt::RightToLeft ? u'r' : u'l');
    key += s;
    auto it = cache.find(key);
    if (it != cache.end()) return **it;
    if (cache.size() > 4096) cache.clear();
    QString text = s;
    text.replace(u'\n', QChar::LineSeparator);
    auto laid = std::make_shared<LaidOutText>(text, font);
    QTextOption option;
    option.setTextDirection(direction);
    option.setAlignment(Qt::AlignLeft);
    laid->layout.setTextOption(option);
    laid->layout.setCacheEnabled(true);
    const qreal leading = QFontMetricsF(font).leading();
    qreal height = -leading, width = 0;
    laid->layout.beginLayout();
    for (;;) {
        QTextLine line = laid->layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(0x01000000);
        height += leading;
        height = qCeil(height);
        line.setPosition(QPointF(0., height));
        height += line.ascent() + line.descent();
        width = qMax(width, line.naturalTextWidth());
    }
    laid->layout.endLayout();
    laid->width = width;
    laid->height = height;
    return **cache.insert(key, laid);
}

}  // namespace

int CQtDC::DrawText(const std::string& text, RECT& r, unsigned format) {
    UseFont();
    const QString s = ToQString(text);
    int flags = Qt::AlignTop | Qt::TextExpandTabs;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    if (format & DT_CALCRECT) {
        // The size of a label is asked at every paint: kept per font, flags and text.
        thread_local QHash<QString, QSize> bounds;
        QString key = fontKey_;
        key += QChar(0);
        key += QString::number(flags);
        key += QChar(0);
        key += s;
        auto it = bounds.find(key);
        if (it == bounds.end()) {
            if (bounds.size() > 4096) bounds.clear();
            const QFontMetrics metrics(painter_->font());
            it = bounds.insert(key, metrics.boundingRect(QRect(0, 0, 100000, 100000), flags, s).size());
        }
        const QSize bound = *it;
        r.right = r.left + bound.width();
        r.bottom = r.top + bound.height();
        return bound.height();
    }
    painter_->setPen(ToQColor(text_));
    penSet_ = false;
    // Right and centred boxes place each line as the painter does for left-to-right text.
    const bool left = (flags & Qt::AlignLeft) != 0;
    const Qt::LayoutDirection direction = painter_->layoutDirection();
    const bool leftToRight = direction == Qt::LeftToRight || (direction == Qt::LayoutDirectionAuto && !s.isRightToLeft());
    if ((left || leftToRight) && PlainLabel(s)) {
        const LaidOutText& laid = LaidOut(fontKey_, painter_->font(), painter_->layoutDirection(), s);
        const QRectF box(r.left, r.top, r.Width(), r.Height());
        // where a line of the given advance starts in the box
        auto offset = [&](qreal advance) {
            return left ? 0. : (flags & Qt::AlignRight) ? box.width() - advance : (box.width() - advance) / 2;
        };
        const QRectF drawn(box.x() + offset(laid.width), box.y(), laid.width, laid.height);
        // Held to its box when it does not fit, as the painter's own text boxes are.
        const bool clip = !box.contains(drawn);
        if (clip) {
            painter_->save();
            painter_->setClipRect(box, Qt::IntersectClip);
        }
        for (int i = 0; i < laid.layout.lineCount(); ++i) {
            const QTextLine line = laid.layout.lineAt(i);
            line.draw(painter_.get(), QPointF(box.x() + (left ? 0. : offset(line.horizontalAdvance())), box.y()));
        }
        if (clip) painter_->restore();
        return drawn.toAlignedRect().height();
    }
    QRect drawn;
    painter_->drawText(QRect(r.left, r.top, r.Width(), r.Height()), flags, s, &drawn);
    return drawn.height();
}

namespace {

// Labels are drawn again at every paint with the same few texts: their shaping is kept per font
// and text, so a paint only places glyphs. Per thread, as painters are; bounded.
struct ShapedText {
    QStaticText text;
    int width = 0, height = 0;
};

ShapedText& Shaped(const QString& fontKey, const QFont& font, const std::string& text) {
    thread_local QHash<QString, ShapedText> cache;
    QString key = fontKey;
    key += QChar(0);
    key += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    auto it = cache.find(key);
    if (it != cache.end()) return *it;
    if (cache.size() > 4096) cache.clear();
    ShapedText shaped;
    const QString s = ToQString(text);
    const QFontMetrics metrics(font);
    shaped.width = metrics.horizontalAdvance(s);
    shaped.height = metrics.height();
    shaped.text = QStaticText(s);
    shaped.text.setTextFormat(Qt::PlainText);
    shaped.text.setPerformanceHint(QStaticText::AggressiveCaching);
    shaped.text.prepare(QTransform(), font);
    return *cache.insert(key, shaped);
}

}  // namespace

void CQtDC::TextOut(int x, int y, const std::string& text) {
    UseFont();
    painter_->setPen(ToQColor(text_));
    penSet_ = false;
    painter_->drawStaticText(x, y, Shaped(fontKey_, painter_->font(), text).text);
}

SIZE CQtDC::GetTextExtent(const std::string& text) {
    UseFont();
    const ShapedText& shaped = Shaped(fontKey_, painter_->font(), text);
    return {shaped.width, shaped.height};
}

bool CQtDC::HasFontFamily(const std::string& family) { return QFontDatabase::families().contains(ToQString(family)); }

void CQtDC::XorLine(int x0, int y0, int x1, int y1) {
    painter_->save();
    painter_->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter_->setPen(QPen(Qt::white, 1));
    if (x0 == x1 && y0 == y1) {
        painter_->restore();
        return;
    }
    // The end point is not part of the line.
    const int dx = x1 > x0 ? -1 : x1 < x0 ? 1 : 0, dy = y1 > y0 ? -1 : y1 < y0 ? 1 : 0;
    painter_->drawLine(x0, y0, x1 + dx, y1 + dy);
    painter_->restore();
}

namespace {

QPen ToQPen(const CDC::Pen& pen) {
    QPen p(ToQColor(pen.colour), std::max(1, pen.width));
    p.setCapStyle(Qt::FlatCap);
    if (pen.dotted) p.setDashPattern({1.0, 2.0});
    return p;
}

}  // namespace

void CQtDC::Line(int x0, int y0, int x1, int y1, const Pen& pen) {
    if (pen.notXor) {
        if (x0 == x1 && y0 == y1) return;
        painter_->save();
        painter_->setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        QPen points = ToQPen(pen);
        points.setCapStyle(Qt::SquareCap);
        painter_->setPen(points);
        // Pixel by pixel, so that each pixel is inverted once and lines from one point meet there.
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int error = dx + dy, step = 0;
        for (int x = x0, y = y0; x != x1 || y != y1; ++step) {
            if (!pen.dotted || step % 3 == 0) painter_->drawPoint(x, y);
            const int e2 = 2 * error;
            if (e2 >= dy) error += dy, x += sx;
            if (e2 <= dx) error += dx, y += sy;
        }
        painter_->restore();
        penSet_ = false;
        return;
    }
    // A graphic draws runs of lines with one pen (its end marks): the pen is made once for them.
    if (!penSet_ || pen.colour != pen_.colour || pen.width != pen_.width || pen.dotted != pen_.dotted) {
        painter_->setPen(ToQPen(pen));
        pen_ = pen;
        penSet_ = true;
    }
    painter_->drawLine(x0, y0, x1, y1);
}

void CQtDC::Polygon(const std::vector<POINT>& points, const Pen& pen, COLORREF fill) {
    QPolygon polygon;
    for (const POINT& p : points) polygon << QPoint(p.x, p.y);
    painter_->setPen(ToQPen(pen));
    penSet_ = false;
    painter_->setBrush(ToQColor(fill));
    painter_->drawPolygon(polygon);
    painter_->setBrush(Qt::NoBrush);
}

void CQtDC::Ellipse(const RECT& r, const Pen& pen) {
    painter_->setPen(ToQPen(pen));
    penSet_ = false;
    painter_->setBrush(Qt::NoBrush);
    painter_->drawEllipse(QRect(r.left, r.top, std::max(0, r.Width() - 1), std::max(0, r.Height() - 1)));
}

RECT CQtDC::GetClipBox() const {
    if (!painter_->hasClipping()) return {0, 0, image_->width(), image_->height()};
    const QRect b = painter_->clipBoundingRect().toAlignedRect();
    return {b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
}

void CQtDC::SetClip(const RECT* r) {
    if (!r) return painter_->setClipping(false);
    painter_->setClipRect(QRect(r->left, r->top, r->Width(), r->Height()));
}

void CQtDC::ExcludeClip(const RECT& r) {
    QRegion region = painter_->hasClipping() ? painter_->clipRegion() : QRegion(0, 0, image_->width(), image_->height());
    painter_->setClipRegion(region.subtracted(QRegion(r.left, r.top, r.Width(), r.Height())));
}

void InstallBitmapPainter() {
    Display().bitmapDC = [](unsigned char* bits, int width, int height, int bitsPerPixel) -> std::unique_ptr<CDC> {
        return std::make_unique<CQtDC>(bits, width, height, bitsPerPixel);
    };
}

}  // namespace korvia::viewer
