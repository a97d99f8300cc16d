#include "korvia/viewer/ui/qt/ButtonIcons.h"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPair>
#include <QPainter>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "korvia/viewer/ui/ButtonImages.h"
#include "korvia/viewer/ui/MiniBarManager.h"

namespace korvia::viewer::ui {

namespace {

// The button's words: the name, else the menu text's last level without its & marks.
QString LabelOf(const CToolBarItem& item) {
    std::string text = item.name;
    if (text.empty()) text = item.GetMenuText(1);
    QString label = QString::fromStdString(text);
    label.remove('&');
    if (int tab = label.indexOf('\t'); tab >= 0) label.truncate(tab);
    return label.trimmed();
}

// An installed picture scaled to `side`: read from disk and scaled once, as every bar that is made
// asks for each picture in four variants.
QImage InstalledPicture(const std::filesystem::path& file, int side) {
    static std::mutex lock;
    static std::map<std::pair<std::string, int>, QImage> pictures;
    std::lock_guard hold(lock);
    auto [at, added] = pictures.try_emplace({file.string(), side});
    if (added) {
        QImage picture(QString::fromStdString(file.string()));
        if (!picture.isNull())
            at->second = picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32);
    }
    return at->second;
}

}  // namespace

QImage ImageOfPixels(const Pixels& pixels, int width, int height) {
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return {};
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = pixels[static_cast<std::size_t>(y * width + x)] & 0xFFFFFF;
            line[x] = p == kMaskColour ? qRgba(0, 0, 0, 0) : (0xFF000000u | p);
        }
    }
    return image;
}

Pixels TextButtonPixels(const CToolBarItem& item, int width, int height, bool disabled) {
    QImage canvas(width, height, QImage::Format_RGB32);
    canvas.fill(QColor::fromRgb(kMaskColour));
    const QString label = LabelOf(item);
    if (!label.isEmpty()) {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::TextAntialiasing, false);
        // A tool's mark sits at the top: the words keep clear of its five rows.
        const int top = MarkOfType(item.type) ? 5 : 1;
        const QRect box(1, top, width - 2, height - top - 1);
        QFont font("Sans");
        font.setStyleStrategy(QFont::NoAntialias);
        int size = std::max(6, height / 3);
        int wrap = Qt::TextWordWrap;
        auto fits = [&] {
            font.setPixelSize(size);
            QRect need = QFontMetrics(font).boundingRect(box, Qt::AlignCenter | wrap, label);
            return need.width() <= box.width() && need.height() <= box.height();
        };
        while (size > 6 && !fits()) --size;
        // A word too long even in the smallest type is narrowed, and broken only as the last resort.
        for (int stretch : {85, 70})
            if (!fits()) font.setStretch(stretch);
        if (!fits()) wrap = Qt::TextWrapAnywhere;
        font.setPixelSize(size);
        p.setFont(font);
        p.setPen(disabled ? QColor(0x80, 0x80, 0x80) : QColor(0, 0, 0));
        p.drawText(box, Qt::AlignCenter | wrap, label);
    }
    Pixels pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y * width + x)] = line[x] & 0xFFFFFF;
    }
    if (int mark = MarkOfType(item.type)) DrawMarkLines(pixels, width, height, mark, disabled);
    return pixels;
}

bool ShowsBitmap(const CToolBarItem& item, const Pixels& bitmap, int width, int height) {
    if (width <= 0 || height <= 0 || bitmap.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return false;
    // An item without a bitmap of its own has a blank one, with at most its mark on it (black or grey).
    const int mark = MarkOfType(item.type);
    for (bool grey : {false, true}) {
        Pixels blank(bitmap.size(), kMaskColour);
        if (mark) DrawMarkLines(blank, width, height, mark, grey);
        if (bitmap == blank) return false;
    }
    return true;
}

QImage ButtonImage(const CToolBarItem& item, const Pixels& bitmap, int width, int height, bool disabled) {
    if (ShowsBitmap(item, bitmap, width, height)) return ImageOfPixels(bitmap, width, height);
    return ImageOfPixels(TextButtonPixels(item, width, height, disabled), width, height);
}

BitmapLoader PictureLoader(std::filesystem::path folder, QColor ground) {
    return [folder = std::move(folder), ground](int resourceId, int width, int height) -> std::optional<Pixels> {
        const std::optional<BitmapOwner> owner = OwnerOfBitmap(resourceId);
        if (!owner || width <= 0 || height <= 0) return std::nullopt;
        // The picture keeps clear of the mark's five top rows and of the button's edges.
        const int side = std::min(width, height) * 8 / 11;
        const QImage picture = InstalledPicture(folder / (std::to_string(owner->command) + ".png"), side);
        if (picture.isNull()) return std::nullopt;
        const bool disabled = owner->variant % 2 == 1, grey = owner->variant >= 2;
        const int left = (width - picture.width()) / 2, top = height - picture.height() - (height - side) / 3;
        Pixels pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kMaskColour);
        for (int y = 0; y < picture.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));  // ARGB32, as scaled
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = line[x];
                int alpha = qAlpha(p);
                if (disabled) alpha = alpha * 45 / 100;
                if (alpha == 0) continue;
                int r = qRed(p), g = qGreen(p), b = qBlue(p);
                if (grey) r = g = b = qGray(p);
                auto mix = [&](int c, int under) { return (c * alpha + under * (255 - alpha)) / 255; };
                std::uint32_t rgb = static_cast<std::uint32_t>(mix(r, ground.red()) << 16 | mix(g, ground.green()) << 8 |
                                                               mix(b, ground.blue()));
                if (rgb == kMaskColour) rgb ^= 1;  // a drawn pixel never turns transparent
                pixels[static_cast<std::size_t>((top + y) * width + left + x)] = rgb;
            }
        }
        return pixels;
    };
}

QFont CaptionFont(QFont font) {
    font.setPixelSize(11);
    font.setStretch(QFont::Unstretched);
    return font;
}

QString CaptionOf(const CToolBarItem& item, const QFont& font) {
    const QString label = LabelOf(item).simplified();
    // Asked for each button as a bar is laid out and wrapped, again for every bar made: the
    // measures are taken once for a label in a font (the interface thread's only).
    static QHash<QPair<QString, QString>, QString> made;
    const QPair<QString, QString> key(font.key(), label);
    if (auto it = made.constFind(key); it != made.constEnd()) return *it;
    if (made.size() > 4096) made.clear();
    const QFontMetrics metrics(font);
    QString best = label;
    int narrowest = metrics.horizontalAdvance(label);
    // Two lines where one of the blanks parts the words into lines narrower than the one line.
    for (int at = label.indexOf(' '); at >= 0; at = label.indexOf(' ', at + 1)) {
        const QString first = label.left(at), second = label.mid(at + 1);
        const int wide = std::max(metrics.horizontalAdvance(first), metrics.horizontalAdvance(second));
        if (wide < narrowest) {
            narrowest = wide;
            best = first + '\n' + second;
        }
    }
    made.insert(key, best);
    return best;
}

}  // namespace korvia::viewer::ui
