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
#include <cstring>

#include "korvia/viewer/Image.h"

namespace korvia::viewer {

namespace {

QColor ToQColor(COLORREF c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

QString ToQString(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

CQtDC::CQtDC(QImage& image) : image_(&image) { Begin(); }

CQtDC::CQtDC(unsigned char* bits, int width, int height, int bitsPerPixel) : height_(height) {
    if (bitsPerPixel == 32) {
        // Rows bottom-up in memory: the image reads them upside down and the painter mirrors.
        own_ = QImage(bits, width, height, width * 4, QImage::Format_RGB32);
    } else {
        own_ = QImage(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y) std::memcpy(own_.scanLine(y), bits + static_cast<std::ptrdiff_t>(y) * width, static_cast<std::size_t>(width));
        greyBits_ = bits;
    }
    image_ = &own_;
    Begin();
    painter_->translate(0, height);
    painter_->scale(1, -1);
}

CQtDC::~CQtDC() {
    painter_->end();
    if (greyBits_) {
        const int width = own_.width();
        for (int y = 0; y < height_; ++y)
            std::memcpy(greyBits_ + static_cast<std::ptrdiff_t>(y) * width, own_.constScanLine(y), static_cast<std::size_t>(width));
    }
}

void CQtDC::Begin() {
    painter_ = std::make_unique<QPainter>(image_);
    SelectFont(font_);
}

void CQtDC::FillSolidRect(const RECT& r, COLORREF colour) {
    painter_->fillRect(QRect(r.left, r.top, r.Width(), r.Height()), ToQColor(colour));
}

COLORREF CQtDC::SetTextColor(COLORREF colour) {
    const COLORREF previous = text_;
    text_ = colour;
    return previous;
}

FontSpec CQtDC::SelectFont(const FontSpec& font) {
    FontSpec previous = font_;
    font_ = font;
    QFont f(font.face.empty() ? QString("DejaVu Sans") : ToQString(font.face));
    // Tenths of a point at 96 dots an inch, in pixels, so sizes do not follow the screen.
    f.setPixelSize(std::max(1, font.tenthsOfPoint * 96 / 720));
    painter_->setFont(f);
    return previous;
}

int CQtDC::DrawText(const std::string& text, RECT& r, unsigned format) {
    const QString s = ToQString(text);
    const QFontMetrics metrics(painter_->font());
    int flags = Qt::AlignTop | Qt::TextExpandTabs;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    if (format & DT_CALCRECT) {
        // The size of a label is asked at every paint: kept per font, flags and text.
        thread_local QHash<QString, QSize> bounds;
        QString key = painter_->font().key();
        key += QChar(0);
        key += QString::number(flags);
        key += QChar(0);
        key += s;
        auto it = bounds.find(key);
        if (it == bounds.end()) {
            if (bounds.size() > 4096) bounds.clear();
            it = bounds.insert(key, metrics.boundingRect(QRect(0, 0, 100000, 100000), flags, s).size());
        }
        const QSize bound = *it;
        r.right = r.left + bound.width();
        r.bottom = r.top + bound.height();
        return bound.height();
    }
    painter_->setPen(ToQColor(text_));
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

ShapedText& Shaped(const QFont& font, const std::string& text) {
    thread_local QHash<QString, ShapedText> cache;
    QString key = font.key();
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
    painter_->setPen(ToQColor(text_));
    painter_->drawStaticText(x, y, Shaped(painter_->font(), text).text);
}

SIZE CQtDC::GetTextExtent(const std::string& text) {
    const ShapedText& shaped = Shaped(painter_->font(), text);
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
    painter_->setPen(ToQPen(pen));
    painter_->setBrush(Qt::NoBrush);
    painter_->drawLine(x0, y0, x1, y1);
}

void CQtDC::Polygon(const std::vector<POINT>& points, const Pen& pen, COLORREF fill) {
    QPolygon polygon;
    for (const POINT& p : points) polygon << QPoint(p.x, p.y);
    painter_->setPen(ToQPen(pen));
    painter_->setBrush(ToQColor(fill));
    painter_->drawPolygon(polygon);
    painter_->setBrush(Qt::NoBrush);
}

void CQtDC::Ellipse(const RECT& r, const Pen& pen) {
    painter_->setPen(ToQPen(pen));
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
