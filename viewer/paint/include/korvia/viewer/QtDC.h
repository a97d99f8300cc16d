// The drawing's device context over a QImage: the viewer's windows paint tiles through it, and
// the off-screen export gets one from InstallBitmapPainter.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <memory>

#include "korvia/viewer/DeviceContext.h"

class QPainter;

namespace korvia::viewer {

class CQtDC : public CDC {
public:
    // Paints on the image, which must outlive the context.
    explicit CQtDC(QImage& image);
    // A bottom-up bitmap of 32 (0x00RRGGBB) or 8 bits a pixel, seen top-down through a mirrored
    // painter.
    CQtDC(unsigned char* bits, int width, int height, int bitsPerPixel);
    ~CQtDC() override;

    void FillSolidRect(const RECT& r, COLORREF colour) override;
    void DottedLine(const RECT& r, COLORREF colour) override;
    COLORREF SetTextColor(COLORREF colour) override;
    COLORREF GetTextColor() const override { return text_; }
    FontSpec SelectFont(const FontSpec& font) override;
    int DrawText(const std::string& text, RECT& r, unsigned format) override;
    void TextOut(int x, int y, const std::string& text) override;
    SIZE GetTextExtent(const std::string& text) override;
    bool HasFontFamily(const std::string& family) override;
    void XorLine(int x0, int y0, int x1, int y1) override;
    void Line(int x0, int y0, int x1, int y1, const Pen& pen) override;
    void Polygon(const std::vector<POINT>& points, const Pen& pen, COLORREF fill) override;
    void Ellipse(const RECT& r, const Pen& pen) override;
    RECT GetClipBox() const override;
    void SetClip(const RECT* r) override;
    void ExcludeClip(const RECT& r) override;

private:
    void Begin();
    void UseFont();
    QImage own_;
    QImage* image_ = nullptr;
    std::unique_ptr<QPainter> painter_;
    COLORREF text_ = 0;
    FontSpec font_;
    FontSpec applied_;  // the painter's font, while fontSet_
    bool fontSet_ = false;
    int fontId_ = 0;  // the painter's font, as the text caches know it
    Pen pen_;          // the painter's pen, while penSet_
    bool penSet_ = false;
};

// Display().bitmapDC makes CQtDC contexts from now on.
void InstallBitmapPainter();

}  // namespace korvia::viewer
