#include "korvia/viewer/ui/qt/ButtonIcons.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "korvia/viewer/ui/ButtonImages.h"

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

QImage ButtonImage(const CToolBarItem& item, const Pixels& bitmap, int width, int height, bool disabled) {
    // An item without a bitmap of its own has a blank one, with at most its mark on it.
    Pixels blank(static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)), kMaskColour);
    if (int mark = MarkOfType(item.type)) DrawMarkLines(blank, width, height, mark, disabled);
    QImage image = bitmap == blank ? QImage() : ImageOfPixels(bitmap, width, height);
    if (!image.isNull()) return image;
    return ImageOfPixels(TextButtonPixels(item, width, height, disabled), width, height);
}

}  // namespace korvia::viewer::ui
