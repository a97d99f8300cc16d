#include "korvia/viewer/QtDC.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QFontMetrics>
#include <QHash>
#include <QStaticText>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>
#include <QPolygon>
#include <QRegion>
#include <QStringList>
#include <QTextLayout>
#include <QtMath>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "korvia/viewer/Image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // scanLine detaches on every call: take the pixels once and step by the row's width.
    QRgb* px = reinterpret_cast<QRgb*>(line.bits());
    const qsizetype step = across ? 1 : line.bytesPerLine() / qsizetype(sizeof(QRgb));
    for (int i = 0; i < n; ++i) px[i * step] = i % 2 ? black : ink;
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

namespace {

// The text caches know a font by a number: its key is formatted once for each font the painters
// are given, not at every change of font. Numbers are never reused.
int FontId(const QFont& font) {
    struct Known {
        QFont font;
        int id;
    };
    thread_local std::vector<Known> recent;
    thread_local QHash<QString, int> ids;
    for (const Known& k : recent)
        if (k.font == font) return k.id;
    const QString key = font.key();
    auto it = ids.find(key);
    if (it == ids.end()) it = ids.insert(key, static_cast<int>(ids.size()) + 1);
    if (recent.size() >= 16) recent.erase(recent.begin());
    recent.push_back({font, *it});
    return *it;
}

// A text as a cache knows it: by font, a tag (direction, flags or kind) and the text.
struct TextKey {
    int font = 0;
    int tag = 0;
    QString text;
    bool operator==(const TextKey& o) const { return font == o.font && tag == o.tag && text == o.text; }
};

size_t qHash(const TextKey& k, size_t seed = 0) { return qHashMulti(seed, k.font, k.tag, k.text); }

}  // namespace

void CQtDC::UseFont() {
    if (fontSet_ && applied_.tenthsOfPoint == font_.tenthsOfPoint && applied_.face == font_.face) return;
    QFont f(font_.face.empty() ? QString("DejaVu Sans") : ToQString(font_.face));
    // Tenths of a point at 96 dots an inch, in pixels, so sizes do not follow the screen.
    f.setPixelSize(std::max(1, font_.tenthsOfPoint * 96 / 720));
    painter_->setFont(f);
    fontId_ = FontId(painter_->font());
    applied_ = font_;
    fontSet_ = true;
}

namespace {

struct LineGlyphs;

// A text laid out as the painter lays out a left-aligned box from its top left: lines a whole
// pixel apart after the font's leading, no wrapping. Kept per font and text, so that a paint of
// the same labels only draws their glyphs.
struct LaidOutText {
    QTextLayout layout;
    qreal width = 0, height = 0;
    // Each line with its top, in whole pixels from the text's top, and its own text.
    struct Line {
        QTextLine line;
        int top = 0;
        QString text;
        // its glyphs as kept for each way it was drawn; shared by every text holding the line
        std::shared_ptr<LineGlyphs> glyphs;
    };
    std::vector<Line> lines;
    // A text laid out line by line holds its lines' layouts.
    std::vector<std::shared_ptr<const LaidOutText>> parts;
    LaidOutText(const QString& text, const QFont& font) : layout(text, font) {}
};

// Tabs, mnemonics, carriage returns and length variants take the painter's own path.
bool PlainLabel(const QString& s) {
    for (const QChar c : s)
        if (c == u'\t' || c == u'&' || c == u'\r' || c == QChar(0x9c)) return false;
    return !s.isEmpty();
}

// Latin, Greek and Cyrillic lines shape and order alone as they do within their text: such a text
// is laid out line by line, so that a label with one new line (the next image's number) shapes
// only that line.
bool LinesStandAlone(const QString& s) {
    if (!s.contains(u'\n')) return false;
    for (const QChar c : s)
        if (c.unicode() >= 0x0590) return false;
    return true;
}

std::shared_ptr<const LaidOutText> LayOutWhole(const QFont& font, Qt::LayoutDirection direction, const QString& s) {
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
    for (int i = 0; i < laid->layout.lineCount(); ++i) {
        const QTextLine line = laid->layout.lineAt(i);
        laid->lines.push_back({line, static_cast<int>(line.y()), text.mid(line.textStart(), line.textLength()),
                               std::make_shared<LineGlyphs>()});
    }
    return laid;
}

std::shared_ptr<const LaidOutText> LayOut(int fontId, const QFont& font, Qt::LayoutDirection direction, const QString& s);

// Its lines' own layouts, placed as the whole text's would be; null if a line does not lay out
// as one line.
std::shared_ptr<const LaidOutText> LayOutByLines(int fontId, const QFont& font, Qt::LayoutDirection direction,
                                                 const QString& s) {
    auto laid = std::make_shared<LaidOutText>(QString(), font);
    const qreal leading = QFontMetricsF(font).leading();
    qreal height = -leading, width = 0;
    for (const QString& part : s.split(u'\n')) {
        std::shared_ptr<const LaidOutText> one = LayOut(fontId, font, direction, part);
        if (one->lines.size() != 1) return nullptr;
        const QTextLine line = one->lines.front().line;
        height += leading;
        height = qCeil(height);
        laid->lines.push_back({line, static_cast<int>(height), part, one->lines.front().glyphs});
        height += line.ascent() + line.descent();
        width = qMax(width, line.naturalTextWidth());
        laid->parts.push_back(std::move(one));
    }
    laid->width = width;
    laid->height = height;
    return laid;
}

// How many ways of drawing lines hold kept glyphs: they go with the layouts that hold them.
int& KeptWays() {
    thread_local int ways = 0;
    return ways;
}

std::shared_ptr<const LaidOutText> LayOut(int fontId, const QFont& font, Qt::LayoutDirection direction, const QString& s) {
    thread_local QHash<TextKey, std::shared_ptr<const LaidOutText>> cache;
    TextKey key{fontId, direction == Qt::RightToLeft ? 1 : 0, s};
    auto it = cache.find(key);
    if (it != cache.end()) return *it;
    std::shared_ptr<const LaidOutText> laid = LinesStandAlone(s) ? LayOutByLines(fontId, font, direction, s) : nullptr;
    if (!laid) laid = LayOutWhole(font, direction, s);
    if (cache.size() > 4096 || KeptWays() > 2048) {
        cache.clear();
        KeptWays() = 0;
    }
    return *cache.insert(std::move(key), laid);
}

const LaidOutText& LaidOut(int fontId, const QFont& font, Qt::LayoutDirection direction, const QString& s) {
    thread_local std::shared_ptr<const LaidOutText> last;  // the caller's reference outlives a cache clearing
    last = LayOut(fontId, font, direction, s);
    return *last;
}

// Text on a grey image. The painter blends it there through its generic path, glyph after glyph,
// at 16 bits a channel; for a label drawn again at every paint (and once more as its shadow) that
// is most of its cost. Each glyph's coverage is kept once per font, text and placement instead,
// and blended here with the painter's own rounding, glyph after glyph: the same pixels. A text
// whose kept glyphs do not add up to what the painter draws is left to the painter.
// A run of covered pixels along one row of the mask's device pixels, its coverage at `from`.
struct CoveredRun {
    int x = 0, y = 0, length = 0;
    std::size_t from = 0;
};

// A line's glyphs as layers of covered runs, each run a whole row of the line: the first layer
// holds each pixel's first glyph's coverage, the next the second's where glyphs overlap, and so
// on. Blending the layers in turn gives each pixel its glyphs in the painter's order, and a pixel
// no glyph covers in a layer (coverage 0) stays as it is.
struct KeptGlyphs {
    bool usable = false;
    int originX = 0, originY = 0;  // the mask's device pixel the line's point (x, y) stands on
    std::vector<CoveredRun> runs;
    std::vector<unsigned char> coverage;
};

// What a laid-out line's glyphs were kept as, for each way it was drawn: render hints, straight
// or mirrored, from a text box's line or at a point, and the fraction of a pixel it starts at.
struct LineGlyphs {
    struct Way {
        int hints = 0;
        bool mirrored = false, atPoint = false;
        std::uint64_t fraction = 0;
        std::shared_ptr<const KeptGlyphs> kept;
    };
    std::vector<Way> ways;
};

// The painter's blend of a solid grey over a grey pixel at the given coverage. It works at 16
// bits a channel (v = (257 t + 127) / 255, then v / 257 rounded, for t = ink c + under (255 - c));
// for every t that is t / 255 rounded, which fits 16-bit lanes.
inline unsigned char BlendGrey(unsigned ink, unsigned coverage, unsigned under) {
    const unsigned t = ink * coverage + under * (255 - coverage) + 128;
    return static_cast<unsigned char>((t + (t >> 8)) >> 8);
}

// A device transform that moves user pixels to device pixels by whole pixels, straight or
// mirrored top to bottom.
bool WholePixelTransform(const QTransform& t) {
    return t.m11() == 1 && t.m12() == 0 && t.m21() == 0 && (t.m22() == 1 || t.m22() == -1) && t.m13() == 0 &&
           t.m23() == 0 && t.m33() == 1 && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy());
}

// The painter blends glyphs of a smaller pixel size from its glyph cache, one after the other,
// and fills larger ones as outlines, with a blend of its own that a check in a mask cannot see.
int CachedGlyphSizeBelow() {
    static const int below = [] {
        const int set = qEnvironmentVariableIntValue("QT_MAX_CACHED_GLYPH_SIZE");
        return set > 0 ? set : 64;
    }();
    return below;
}

// Where kept glyphs may stand in: a grey image, seen straight or mirrored top to bottom at whole
// pixels, with nothing that changes how the painter blends text, and glyphs from the painter's
// glyph cache.
bool GreyGlyphsApply(const QPainter& painter, const QImage& image, COLORREF ink) {
    if (image.format() != QImage::Format_Grayscale8 || RedOf(ink) != GreenOf(ink) || GreenOf(ink) != BlueOf(ink)) return false;
    const int pixels = painter.font().pixelSize();
    if (pixels <= 0 || pixels >= CachedGlyphSizeBelow()) return false;
    if (painter.hasClipping() || painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
        return false;
    return WholePixelTransform(painter.deviceTransform());
}

// One line of glyphs and where its origin stands in the mask's user space.
struct GlyphLine {
    QList<QGlyphRun> runs;
    QPointF origin;
};

// One glyph's coverage as the painter draws it alone, its runs from the whole pixel its origin
// falls in.
struct GlyphCoverage {
    std::vector<CoveredRun> runs;
    std::vector<unsigned char> coverage;
};

// A kept glyph: the line's font, render hints, straight or mirrored, the glyph run's own font (its
// engine), the glyph and the fraction of a pixel its origin falls at, exactly.
struct GlyphId {
    int font = 0, hints = 0;
    bool mirrored = false;
    QRawFont raw;
    quint32 glyph = 0;
    std::uint64_t fx = 0, fy = 0;
    bool operator==(const GlyphId& o) const {
        return font == o.font && hints == o.hints && mirrored == o.mirrored && glyph == o.glyph && fx == o.fx && fy == o.fy &&
               raw == o.raw;
    }
};

size_t qHash(const GlyphId& k, size_t seed = 0) {
    return qHashMulti(seed, k.font, k.hints, k.mirrored, k.glyph, k.fx, k.fy, qHash(k.raw));
}

std::uint64_t Bits(qreal v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// A glyph drawn by one font at one fraction of a pixel covers the same pixels wherever it stands:
// kept per thread, so a new line (the next image's number) only places what earlier lines drew.
// Bounded.
QHash<GlyphId, std::shared_ptr<const GlyphCoverage>>& KeptGlyphCoverage() {
    thread_local QHash<GlyphId, std::shared_ptr<const GlyphCoverage>> store;
    return store;
}

// The masks a line is checked in, kept while lines come in one size (a block's lines do). Each is
// cleared before use; the painter keeps its engine with the image. The painter's own drawing of
// the line goes to premultiplied colour, where it blends glyphs by a short path of its own: white
// at coverage c over v gives c + (255 - c) v / 255 rounded in every channel, as in an alpha mask.
struct LineMasks {
    QImage whole, summed, scratch;
    std::vector<unsigned char> counts, layers;
    std::vector<CoveredRun> runs;  // the line's glyphs one after the other
    std::vector<unsigned char> coverage;
};

LineMasks& MasksOf(QSize size) {
    thread_local LineMasks masks;
    if (masks.whole.size() != size) {
        masks.whole = QImage(size, QImage::Format_ARGB32_Premultiplied);
        masks.summed = QImage(size, QImage::Format_Alpha8);
        masks.scratch = QImage(size, QImage::Format_Alpha8);
        masks.scratch.fill(0);
    }
    masks.whole.fill(0);
    masks.summed.fill(0);
    return masks;
}

// A line's glyphs in order, as runs of the mask's pixels, laid into layers of whole rows.
void LayerGlyphs(const std::vector<CoveredRun>& runs, const std::vector<unsigned char>& coverage, LineMasks& masks,
                 KeptGlyphs& kept) {
    if (runs.empty()) return;
    // only the rows and columns the glyphs reach
    int x0 = runs.front().x, x1 = x0, y0 = runs.front().y, y1 = y0;
    for (const CoveredRun& r : runs)
        x0 = std::min(x0, r.x), x1 = std::max(x1, r.x + r.length), y0 = std::min(y0, r.y), y1 = std::max(y1, r.y + 1);
    const int w = x1 - x0, h = y1 - y0;
    const std::size_t area = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    masks.counts.assign(area, 0);
    int depth = 0;
    for (const CoveredRun& r : runs) {
        const unsigned char* c = coverage.data() + r.from;
        const std::size_t at = static_cast<std::size_t>(r.y - y0) * w + static_cast<std::size_t>(r.x - x0);
        unsigned char* count = masks.counts.data() + at;
        for (int k = 0; k < r.length; ++k) {
            if (!c[k]) continue;
            const int layer = count[k]++;
            if (layer >= depth) {
                depth = layer + 1;
                masks.layers.resize(area * static_cast<std::size_t>(depth));
                std::memset(masks.layers.data() + area * static_cast<std::size_t>(layer), 0, area);
            }
            masks.layers[area * static_cast<std::size_t>(layer) + at + static_cast<std::size_t>(k)] = c[k];
        }
    }
    kept.runs.reserve(static_cast<std::size_t>(h) * static_cast<std::size_t>(depth));
    for (int layer = 0; layer < depth; ++layer)
        for (int y = 0; y < h; ++y) {
            const unsigned char* row = masks.layers.data() + area * static_cast<std::size_t>(layer) + static_cast<std::size_t>(y) * w;
            int first = 0, end = w;
            while (first < end && !row[first]) ++first;
            while (end > first && !row[end - 1]) --end;
            if (first == end) continue;
            // whole steps of eight: coverage 0 leaves a pixel as it was
            const int length = (end - first + 7) / 8 * 8;
            kept.runs.push_back({x0 + first, y0 + y, length, kept.coverage.size()});
            kept.coverage.insert(kept.coverage.end(), row + first, row + end);
            kept.coverage.resize(kept.coverage.size() + static_cast<std::size_t>(length - (end - first)), 0);
        }
}

// Draws each glyph not kept yet alone into a mask of the given size, through the transform the
// target has (its whole-pixel offset aside), and keeps its coverage; then checks the line's glyphs
// against the painter's own drawing of the whole line (`reference`) in the same mask. `reach`
// bounds how far a glyph's pixels lie from its origin.
KeptGlyphs KeepGlyphs(int fontId, const GlyphLine& line, QSize size, int reach, const QTransform& transform, const QFont& font,
                      QPainter::RenderHints hints, const std::function<void(QPainter&)>& reference) {
    KeptGlyphs kept;
    if (size.isEmpty() || size.width() > 8192 || size.height() > 2048) return kept;
    LineMasks& masks = MasksOf(size);
    QImage &whole = masks.whole, &summed = masks.summed, &scratch = masks.scratch;
    auto begin = [&](QPainter& p) {
        p.setRenderHints(hints);
        p.setTransform(transform);
        p.setFont(font);
        p.setPen(Qt::white);
    };
    auto& store = KeptGlyphCoverage();
    if (store.size() > 8192) store.clear();
    uchar* const sums = summed.bits();
    const qsizetype stride = summed.bytesPerLine();
    // The line's glyphs one after the other, as the painter blends them.
    std::vector<CoveredRun>& runs = masks.runs;
    std::vector<unsigned char>& coverage = masks.coverage;
    runs.clear();
    coverage.clear();
    // The raster painter draws straight into the image's memory: a glyph is read and cleared there
    // before the next is drawn. Begun only when a glyph is new.
    std::unique_ptr<QPainter> painter;
    bool stray = false;
    for (const QGlyphRun& run : line.runs) {
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        const QRawFont raw = run.rawFont();
        for (qsizetype i = 0; i < indexes.size(); ++i) {
            const QPointF device = transform.map(line.origin + positions[i]);
            const QPoint anchor(qFloor(device.x()), qFloor(device.y()));
            const QPointF fraction = device - QPointF(anchor);
            GlyphId key{fontId, int(hints), transform.m22() < 0, raw, indexes[i], Bits(fraction.x()), Bits(fraction.y())};
            auto found = store.find(key);
            if (found == store.end()) {
                if (!painter) {
                    painter = std::make_unique<QPainter>(&scratch);
                    begin(*painter);
                }
                QGlyphRun one = run;
                one.setGlyphIndexes({indexes[i]});
                one.setPositions({positions[i]});
                painter->drawGlyphRun(line.origin, one);
                auto glyph = std::make_shared<GlyphCoverage>();
                uchar* const bits = scratch.bits();
                // only around the glyph's origin, which is all a glyph can cover
                const QPoint at = device.toPoint();
                const QRect near = QRect(at.x() - reach, at.y() - reach, 2 * reach + 1, 2 * reach + 1) & scratch.rect();
                int x0 = size.width(), y0 = size.height(), x1 = -1, y1 = -1;
                for (int y = near.top(); y <= near.bottom(); ++y) {
                    const uchar* row = bits + y * stride;
                    for (int x = near.left(); x <= near.right(); ++x)
                        if (row[x]) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
                for (int y = y0; y <= y1; ++y) {
                    uchar* row = bits + y * stride;
                    int first = x0, end = x1 + 1;
                    while (first < end && !row[first]) ++first;
                    while (end > first && !row[end - 1]) --end;
                    if (first == end) continue;
                    // whole steps of eight: no coverage leaves a pixel as it was
                    const int length = (end - first + 7) / 8 * 8;
                    glyph->runs.push_back({first - anchor.x(), y - anchor.y(), length, glyph->coverage.size()});
                    glyph->coverage.insert(glyph->coverage.end(), row + first, row + end);
                    glyph->coverage.resize(glyph->coverage.size() + static_cast<std::size_t>(length - (end - first)), 0);
                    std::memset(row + first, 0, static_cast<std::size_t>(end - first));
                }
                // A glyph reaching past `reach` is not kept: what it left in the scratch mask
                // would be taken for the next glyph's.
                bool left = false;
                for (int y = 0; y < size.height() && !left; ++y) {
                    const uchar* row = bits + y * stride;
                    left = std::any_of(row, row + size.width(), [](uchar c) { return c != 0; });
                }
                if (left) {
                    stray = true;
                    scratch.fill(0);
                } else {
                    found = store.insert(key, std::move(glyph));
                }
                if (stray) break;
            }
            const GlyphCoverage& glyph = **found;
            for (const CoveredRun& r : glyph.runs) {
                const int x = r.x + anchor.x(), y = r.y + anchor.y();
                // A glyph kept elsewhere that would leave this mask: left to the painter.
                if (y < 0 || y >= size.height() || x < 0 || x + r.length > size.width() + 8) return {};
                runs.push_back({x, y, r.length, coverage.size()});
                const unsigned char* c = glyph.coverage.data() + r.from;
                uchar* sum = sums + y * stride;
                for (int k = 0; k < r.length && x + k < size.width(); ++k)
                    if (c[k]) sum[x + k] = BlendGrey(255, c[k], sum[x + k]);
                coverage.insert(coverage.end(), c, c + r.length);
            }
        }
        if (stray) break;
    }
    painter.reset();
    if (stray) return {};
    // A glyph whose pixels the painter places otherwise in a line: the sums then differ from the
    // painter's.
    {
        QPainter p(&whole);
        begin(p);
        reference(p);
    }
    for (int y = 0; y < size.height(); ++y) {
        const auto* drawn = reinterpret_cast<const quint32*>(whole.constScanLine(y));
        const uchar* sum = summed.constScanLine(y);
        int x = 0;
#if defined(__SSE2__)
        // sixteen pixels a step: each sum byte spread over the four channels
        __m128i same = _mm_set1_epi32(-1);
        for (; x + 16 <= size.width(); x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + x));
            const __m128i lo = _mm_unpacklo_epi8(v, v), hi = _mm_unpackhi_epi8(v, v);
            const __m128i spread[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo), _mm_unpacklo_epi16(hi, hi),
                                       _mm_unpackhi_epi16(hi, hi)};
            for (int k = 0; k < 4; ++k)
                same = _mm_and_si128(same, _mm_cmpeq_epi32(spread[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(drawn + x + 4 * k))));
        }
        if (_mm_movemask_epi8(same) != 0xFFFF) return {};
#endif
        for (; x < size.width(); ++x)
            if (drawn[x] != sum[x] * 0x01010101u) return {};
    }
    LayerGlyphs(runs, coverage, masks, kept);
    kept.usable = true;
    return kept;
}

// Blends kept glyphs whose mask pixel (u, v) lands on the image's pixel (u + dx, v + dy), inside
// `bounds` (device pixels).
void BlendKept(QImage& image, const KeptGlyphs& kept, int dx, int dy, QRect bounds, unsigned ink) {
    bounds &= image.rect();
    const qsizetype stride = image.bytesPerLine();
    uchar* bits = image.bits();
    const int left = bounds.left(), right = bounds.right() + 1, top = bounds.top(), bottom = bounds.bottom();
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), inks = _mm_set1_epi16(static_cast<short>(ink)),
                  full = _mm_set1_epi16(255), half = _mm_set1_epi16(128);
    // eight pixels in 16-bit lanes
    auto blend8 = [&](__m128i c, __m128i u) {
        __m128i t = _mm_add_epi16(_mm_mullo_epi16(inks, c), _mm_mullo_epi16(u, _mm_sub_epi16(full, c)));
        t = _mm_add_epi16(t, half);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
#endif
    for (const CoveredRun& run : kept.runs) {
        const int y = run.y + dy;
        if (y < top || y > bottom) continue;
        const int from = std::max(run.x + dx, left), to = std::min(run.x + dx + run.length, right);
        uchar* row = bits + y * stride;
        const unsigned char* cover = kept.coverage.data() + run.from - (run.x + dx);
        int x = from;
#if defined(__SSE2__)
        for (; x + 16 <= to; x += 16) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cover + x));
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i lo = blend8(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(u, zero));
            const __m128i hi = blend8(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(u, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(lo, hi));
        }
        for (; x + 8 <= to; x += 8) {
            const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cover + x)), zero);
            const __m128i u = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)), zero);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(blend8(c, u), zero));
        }
#endif
        for (; x < to; ++x) row[x] = BlendGrey(ink, cover[x], row[x]);
    }
}

// One line of text from kept glyph coverage, and where it lands: the mask's device pixels move to
// the target's by (dx, dy).
struct KeptLine {
    std::shared_ptr<const KeptGlyphs> kept;
    int dx = 0, dy = 0;
};

// The line's glyphs kept for the painter's way of drawing it, made when new: `line` gives its
// glyphs with their origin at (fraction, 0) of the mask's user space, `reference` the painter's
// own drawing of it; (x, y) is the target's user point for the mask's (0, 0).
KeptLine KeepLine(const QPainter& painter, int fontId, LineGlyphs& memo, bool atPoint, qreal fraction, QSizeF extent,
                  const std::function<GlyphLine()>& line, const std::function<void(QPainter&)>& reference, int x, int y) {
    const QTransform& t = painter.deviceTransform();
    const qreal mirror = t.m22();
    const int hints = int(painter.renderHints());
    const std::uint64_t at = Bits(fraction);
    std::shared_ptr<const KeptGlyphs> kept;
    for (const LineGlyphs::Way& way : memo.ways)
        if (way.hints == hints && way.mirrored == (mirror < 0) && way.atPoint == atPoint && way.fraction == at) {
            kept = way.kept;
            break;
        }
    if (!kept) {
        const int pad = QFontMetrics(painter.font()).height() + 4;
        const QSize size(qCeil(extent.width()) + 2 * pad, qCeil(extent.height()) + 2 * pad);
        // the mask's pixels move to the target's by whole pixels only
        const QTransform maskTransform(1, 0, 0, mirror, pad, mirror > 0 ? pad : size.height() - pad);
        KeptGlyphs made = KeepGlyphs(fontId, line(), size, pad, maskTransform, painter.font(), painter.renderHints(), reference);
        made.originX = pad;
        made.originY = static_cast<int>(maskTransform.dy());
        kept = std::make_shared<const KeptGlyphs>(std::move(made));
        if (memo.ways.size() >= 16) memo.ways.clear();
        memo.ways.push_back({hints, mirror < 0, atPoint, at, kept});
        ++KeptWays();
    }
    return {kept, static_cast<int>(t.dx()) + x - kept->originX, static_cast<int>(t.dy()) + static_cast<int>(mirror) * y - kept->originY};
}

// A laid-out text, each line at box.x() + offset(its advance), line by line as the painter draws
// it; false, with nothing drawn, where kept glyphs would not give the painter's pixels.
bool DrawKeptText(QPainter& painter, QImage& image, int fontId, unsigned ink, const LaidOutText& laid, const QRectF& box,
                  const std::function<qreal(qreal)>& offset, bool clip) {
    thread_local std::vector<KeptLine> kept;
    kept.clear();
    for (const LaidOutText::Line& each : laid.lines) {
        const QTextLine& line = each.line;
        const qreal at = offset(line.horizontalAdvance()), whole = std::floor(at), fraction = at - whole;
        kept.push_back(KeepLine(
            painter, fontId, *each.glyphs, false, fraction, QSizeF(laid.width + 1, line.height()),
            [&] { return GlyphLine{line.glyphRuns(), QPointF(fraction, -line.y())}; },
            [&](QPainter& p) { line.draw(&p, QPointF(fraction, -line.y())); }, static_cast<int>(box.x() + whole),
            static_cast<int>(box.y()) + each.top));
        if (!kept.back().kept->usable) return false;
    }
    const QTransform& t = painter.deviceTransform();
    QRect bounds = image.rect();
    if (clip) {
        const int bw = static_cast<int>(box.width()), bh = static_cast<int>(box.height());
        const int by = t.m22() > 0 ? static_cast<int>(t.dy() + box.y()) : static_cast<int>(t.dy() - box.y()) - bh;
        bounds &= QRect(static_cast<int>(t.dx() + box.x()), by, bw, bh);
    }
    for (const KeptLine& k : kept) BlendKept(image, *k.kept, k.dx, k.dy, bounds, ink);
    return true;
}

}  // namespace

int CQtDC::DrawText(const std::string& text, RECT& r, unsigned format) {
    UseFont();
    const QString s = ToQString(text);
    int flags = Qt::AlignTop | Qt::TextExpandTabs;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    if (format & DT_CALCRECT) {
        // The size of a label is asked at every paint: kept per font, flags and text.
        thread_local QHash<TextKey, QSize> bounds;
        const TextKey key{fontId_, flags, s};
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
        const LaidOutText& laid = LaidOut(fontId_, painter_->font(), painter_->layoutDirection(), s);
        const QRectF box(r.left, r.top, r.Width(), r.Height());
        // where a line of the given advance starts in the box
        auto offset = [&](qreal advance) {
            return left ? 0. : (flags & Qt::AlignRight) ? box.width() - advance : (box.width() - advance) / 2;
        };
        const QRectF drawn(box.x() + offset(laid.width), box.y(), laid.width, laid.height);
        // Held to its box when it does not fit, as the painter's own text boxes are.
        const bool clip = !box.contains(drawn);
        if (GreyGlyphsApply(*painter_, *image_, text_) && DrawKeptText(*painter_, *image_, fontId_, RedOf(text_), laid, box, offset, clip))
            return drawn.toAlignedRect().height();
        if (clip) {
            painter_->save();
            painter_->setClipRect(box, Qt::IntersectClip);
        }
        for (const LaidOutText::Line& each : laid.lines)
            each.line.draw(painter_.get(), QPointF(box.x() + (left ? 0. : offset(each.line.horizontalAdvance())),
                                                   box.y() + each.top - each.line.y()));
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
const QStaticText& Shaped(int fontId, const QFont& font, const QString& s) {
    thread_local QHash<TextKey, QStaticText> cache;
    TextKey key{fontId, 0, s};
    auto it = cache.find(key);
    if (it != cache.end()) return *it;
    if (cache.size() > 4096) cache.clear();
    QStaticText shaped(s);
    shaped.setTextFormat(Qt::PlainText);
    shaped.setPerformanceHint(QStaticText::AggressiveCaching);
    shaped.prepare(QTransform(), font);
    return *cache.insert(std::move(key), shaped);
}

// A label's size, asked for each pair of lines beside each other at every paint: measured only,
// without the static text a drawing needs.
QSize Extent(int fontId, const QFont& font, const std::string& text) {
    thread_local QHash<TextKey, QSize> cache;
    TextKey key{fontId, 0, ToQString(text)};
    auto it = cache.find(key);
    if (it != cache.end()) return *it;
    if (cache.size() > 4096) cache.clear();
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(key.text), metrics.height());
    return *cache.insert(std::move(key), size);
}

}  // namespace

void CQtDC::TextOut(int x, int y, const std::string& text) {
    UseFont();
    painter_->setPen(ToQColor(text_));
    penSet_ = false;
    const QString s = ToQString(text);
    const QStaticText& shaped = Shaped(fontId_, painter_->font(), s);
    if (GreyGlyphsApply(*painter_, *image_, text_) && PlainLabel(s) && !s.contains(u'\n')) {
        const LaidOutText& laid = LaidOut(fontId_, painter_->font(), painter_->layoutDirection(), s);
        const KeptLine kept = KeepLine(
            *painter_, fontId_, *laid.lines.front().glyphs, true, 0, QSizeF(laid.width + 1, laid.height),
            [&] { return GlyphLine{laid.lines.front().line.glyphRuns(), QPointF(0, 0)}; },
            [&](QPainter& p) { p.drawStaticText(0, 0, shaped); }, x, y);
        if (kept.kept->usable) return BlendKept(*image_, *kept.kept, kept.dx, kept.dy, image_->rect(), RedOf(text_));
    }
    painter_->drawStaticText(x, y, shaped);
}

SIZE CQtDC::GetTextExtent(const std::string& text) {
    UseFont();
    const QSize size = Extent(fontId_, painter_->font(), text);
    return {size.width(), size.height()};
}

bool CQtDC::HasFontFamily(const std::string& family) { return QFontDatabase::families().contains(ToQString(family)); }

namespace {

// A straight XOR line inverted in place: the painter's XOR on these images goes through its thread
// pool for a long upright run, and the scale rulers draw a dozen lines at every paint. Only where
// the painter would invert the same pixels: a line along a row or a column, user pixel (x, y) on
// device pixel T(x, y) at whole pixels, no clip, aliased, opaque. [from, to] are the pixels along
// the line, both included.
bool XorStraightLine(const QPainter& painter, QImage& image, bool along, int at, int from, int to) {
    const QImage::Format format = image.format();
    if (format != QImage::Format_Grayscale8 && format != QImage::Format_RGB32) return false;
    if (painter.hasClipping() || painter.opacity() != 1.0 || painter.testRenderHint(QPainter::Antialiasing)) return false;
    const QTransform& t = painter.deviceTransform();
    if (!WholePixelTransform(t)) return false;
    const int dx = static_cast<int>(t.dx()), dy = static_cast<int>(t.dy()), flip = static_cast<int>(t.m22());
    if (from > to) std::swap(from, to);
    int x0 = along ? from + dx : at + dx, x1 = along ? to + dx : at + dx;
    int y0 = along ? flip * at + dy : flip * from + dy, y1 = along ? flip * at + dy : flip * to + dy;
    if (y0 > y1) std::swap(y0, y1);
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width() - 1), y1 = std::min(y1, image.height() - 1);
    if (x0 > x1 || y0 > y1) return true;
    const qsizetype stride = image.bytesPerLine();
    uchar* bits = image.bits();
    for (int y = y0; y <= y1; ++y) {
        uchar* row = bits + y * stride;
        if (format == QImage::Format_Grayscale8) {
            for (int x = x0; x <= x1; ++x) row[x] = static_cast<uchar>(row[x] ^ 0xFF);
        } else {
            // the colour bytes; the painter keeps RGB32's opaque top byte as it is
            auto* pixels = reinterpret_cast<quint32*>(row);
            for (int x = x0; x <= x1; ++x) pixels[x] ^= 0x00FFFFFFu;
        }
    }
    return true;
}

}  // namespace

void CQtDC::XorLine(int x0, int y0, int x1, int y1) {
    if (x0 == x1 && y0 == y1) return;
    // The end point is not part of the line.
    const int dx = x1 > x0 ? -1 : x1 < x0 ? 1 : 0, dy = y1 > y0 ? -1 : y1 < y0 ? 1 : 0;
    if (y0 == y1 && XorStraightLine(*painter_, *image_, true, y0, x0, x1 + dx)) return;
    if (x0 == x1 && XorStraightLine(*painter_, *image_, false, x0, y0, y1 + dy)) return;
    painter_->save();
    painter_->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter_->setPen(QPen(Qt::white, 1));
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
