/*
 * Builds the pixels of a scrapbook image in one of two ways. CaptureOriginalSpace stretches the
 * stored samples to square pixels, has the graphics and the label painted on a separate clear
 * canvas, and burns that canvas in where it is opaque. CaptureScreen pads an already rendered pane
 * and draws the label straight onto it. Both return a CapturedPixels whose size, bit and
 * photometric fields describe its buffer, so fields and pixels have to change together.
 */
#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "korvia/viewer/GreySamples.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/app/Scrapbook.h"

namespace korvia::viewer::app {

namespace {

// The label's size in tenths of a point for a canvas.
int LabelSize(int width, int height) { return std::max(8, std::min(width, height) * 240 / 1000); }

// The graphics and the label drawn white over a black shadow on a clear canvas.
void DrawLabel(CDC& dc, int width, int height) {
    const std::string text = ViewerText(kTextNotForDiagnosis).empty() ? "Not for diagnosis" : ViewerText(kTextNotForDiagnosis);
    dc.SelectFont({LabelSize(width, height), "", false});
    RECT measure{0, 0, width, height};
    dc.DrawText(text, measure, DT_CALCRECT);
    const int h = measure.bottom - measure.top;
    RECT r{0, height - h, width, height};
    // One pixel right and down of the white text. It has to be drawn first, or the black would
    // cover the letters.
    RECT shadow{1, height - h + 1, width + 1, height + 1};
    dc.SetTextColor(0);
    dc.DrawText(text, shadow, DT_CENTER);
    dc.SetTextColor(0x00FFFFFF);
    dc.DrawText(text, r, DT_CENTER);
}

// What the painters put on a clear canvas of the image's square size.
QImage GraphicsCanvas(CImage& image, CImageAttributes* attributes, CSeriesSettings* settings, int width, int height) {
    QImage canvas(width, height, QImage::Format_ARGB32);
    // Alpha is what marks a painted pixel: the capture burns in those with 128 or more, so an
    // opaque fill here would overwrite the whole image.
    canvas.fill(Qt::transparent);
    CQtDC dc(canvas);
    if (attributes) {
        // drawn as a display at zoom 1 without pan or flips shows them; put back afterwards
        struct Kept {
            float zoom;
            int panX, panY, flipX, flipY, rotation;
        };
        auto keep = [](auto& s) { return Kept{s.zoom, s.panX, s.panY, s.flipX, s.flipY, s.rotation}; };
        auto set = [](auto& s, const Kept& k) {
            s.zoom = k.zoom, s.panX = k.panX, s.panY = k.panY, s.flipX = k.flipX, s.flipY = k.flipY, s.rotation = k.rotation;
        };
        const Kept plain{1.0f, 0, 0, 1, 1, 1};
        const Kept ownKept = keep(*attributes);
        set(*attributes, plain);
        std::optional<Kept> displayKept;
        if (settings) displayKept = keep(*settings), set(*settings, plain);
        // 0.2 percent of the shorter side, at least one pixel: 512 gives 1, 2048 gives 4.
        const int lineWidth = std::max(1, static_cast<int>(std::min(image.columns, image.rows) * 0.002));
        attributes->DrawMeasurements(&dc, &image, 0, 0, width, height, lineWidth, 0, 0, 15, 0x00FFFFFF, 0, 21);
        attributes->DrawTemplates(&dc, &image, 0, 0, width, height, 2, lineWidth, 0x00FFFFFF, 0, 21);
        attributes->DrawAnnotations(&dc, &image, 0, 0, width, height, 0x00FFFFFF, 0, 15, 0, 21);
        set(*attributes, ownKept);
        if (settings && displayKept) set(*settings, *displayKept);
    }
    // Outside the attributes block, so an image without graphics is labelled too.
    DrawLabel(dc, width, height);
    return canvas;
}

}  // namespace

// Nearest-neighbour copy that also turns the rows upside down. With 2 source rows and a rowScale
// of 2, destination rows 0 and 1 read source row 1, and rows 2 and 3 read row 0. Both buffers are
// packed without row padding and must not overlap.
void ResampleNearest(const unsigned char* source, unsigned char* destination, double rowScale, double columnScale,
                     int sourceRows, int sourceColumns, int destinationRows, int destinationColumns, int bytesPerSample) {
    if (bytesPerSample != 1 && bytesPerSample != 2) return;
    for (int r = 0; r < destinationRows; ++r) {
        int from = sourceRows - static_cast<int>(r / rowScale + 1);
        from = std::clamp(from, 0, sourceRows - 1);
        for (int c = 0; c < destinationColumns; ++c) {
            const int column = static_cast<int>(c / columnScale);
            // Columns past the source keep what the destination held, so a caller who wants them
            // black clears the buffer first.
            if (column >= sourceColumns) break;
            std::memcpy(destination + (static_cast<std::size_t>(r) * destinationColumns + c) * bytesPerSample,
                        source + (static_cast<std::size_t>(from) * sourceColumns + column) * bytesPerSample, bytesPerSample);
        }
    }
}

// MONOCHROME1 shows low values bright, so its black is the largest value instead of the smallest.
// With 12 bits stored in 16, unsigned samples give 0 or 4095, and signed ones 0x800 | 0x8000 =
// 0x8800 or 0x7FF = 2047.
void FillBackground(CapturedPixels& out, bool signedSamples, bool monochrome1, bool colour) {
    std::fill(out.pixels.begin(), out.pixels.end(), 0);
    if (colour) return;
    const int bits = out.bitsStored;
    if (out.bitsAllocated <= 8) {
        int v = 0;
        if (!signedSamples) v = monochrome1 && out.bitsAllocated == 8 ? (1 << bits) - 1 : 0;
        else v = monochrome1 ? 127 : 128;
        std::fill(out.pixels.begin(), out.pixels.end(), static_cast<unsigned char>(v));
        return;
    }
    std::uint16_t v = 0;
    if (!signedSamples) v = monochrome1 ? static_cast<std::uint16_t>((1u << bits) - 1) : 0;
    else v = monochrome1 ? static_cast<std::uint16_t>((1u << (bits - 1)) - 1) : static_cast<std::uint16_t>((1u << (bits - 1)) | 0x8000);
    for (std::size_t i = 0; i + 1 < out.pixels.size(); i += 2) std::memcpy(&out.pixels[i], &v, 2);
}

// Lengthens the axis with the larger aspect figure and leaves the other alone, so no sample is
// dropped. Sizes are cut to whole pixels while the scale keeps its fraction: 5 rows at 4:3 give 6
// rows and a rowScale of 1.333. A zero in either figure keeps the size.
SquareSize SquarePixelSize(int rows, int columns, int aspectVertical, int aspectHorizontal) {
    SquareSize s{rows, columns, 1, 1};
    if (aspectVertical != 0 && aspectHorizontal != 0) {
        if (aspectVertical > aspectHorizontal) {
            s.rows = rows * aspectVertical / aspectHorizontal;
            s.rowScale = static_cast<double>(aspectVertical) / aspectHorizontal;
        } else {
            s.columns = columns * aspectHorizontal / aspectVertical;
            s.columnScale = static_cast<double>(aspectHorizontal) / aspectVertical;
        }
    }
    return s;
}

// The width goes to the next multiple of 4 above it, even if it is one already: 800 and 801 both
// give 804. An odd height gains one row.
std::pair<int, int> ScreenCaptureSize(int paneWidth, int paneHeight) {
    return {(paneWidth / 4 + 1) * 4, paneHeight % 2 ? paneHeight + 1 : paneHeight};
}

// Stored values are taken without windowing. attributes and settings may be null, which leaves the
// label as the one thing burnt in. On failure the reason is put in failure and nothing is
// returned; on success failure is not touched.
std::optional<CapturedPixels> CaptureOriginalSpace(CImage& image, CImageAttributes* attributes, CSeriesSettings* settings,
                                                   std::string& failure) {
    const unsigned char* source = CImage::GetPixelData(&image);
    const bool grey = image.samplesPerPixel == 1 && (image.bitsAllocated == 8 || image.bitsAllocated == 16);
    const bool colour = image.samplesPerPixel == 3 && image.bitsAllocated == 8 && (image.IsRGB() || image.IsYBR());
    if (!grey && !colour) {
        // no rule reads such a canvas back: writing it would give black pixels
        failure = "The scrapbook cannot make an image of this pixel format.";
        return std::nullopt;
    }
    if (!source || image.rows <= 0 || image.columns <= 0) {
        failure = "The image's pixels are not loaded.";
        return std::nullopt;
    }
    const SquareSize size = SquarePixelSize(image.rows, image.columns, static_cast<int>(image.aspectVertical),
                                            static_cast<int>(image.aspectHorizontal));
    CapturedPixels out;
    out.samples = image.samplesPerPixel, out.rows = size.rows, out.columns = size.columns;
    out.bitsAllocated = image.bitsAllocated, out.bitsStored = image.bitsStored, out.highBit = image.highBit;
    out.pixelRepresentation = image.pixelRepresentation, out.planar = image.planarConfiguration;
    out.photometric = image.IsYBR() ? "RGB" : image.photometric;
    const int bytes = image.bitsAllocated / 8;
    const std::size_t count = static_cast<std::size_t>(out.rows) * out.columns;
    out.pixels.assign(count * out.samples * bytes, 0);
    // Rounded up to a multiple of 4, so 62 columns are painted on a canvas of 64. The loops below
    // stop at out.columns and leave the extra ones out.
    const int width = (out.columns + 3) / 4 * 4;
    const QImage graphics = GraphicsCanvas(image, attributes, settings, width, out.rows);
    const bool monochrome1 = image.photometric == "MONOCHROME1";

    if (grey) {
        // the canvas is bottom-up: copied in and back out, the rows come out as they were
        std::vector<unsigned char> canvas(count * bytes);
        ResampleNearest(source, canvas.data(), size.rowScale, size.columnScale, image.rows, image.columns, out.rows,
                        out.columns, bytes);
        // This second pass at scale 1 undoes the row flip of the first; without it the image would
        // stand upside down against the graphics canvas.
        ResampleNearest(canvas.data(), out.pixels.data(), 1, 1, out.rows, out.columns, out.rows, out.columns, bytes);
        // burnt in as buffer words (the brightest and the darkest), then the whole output in the file's form
        const GreySamples samples = GreySamples::Of(image);
        const long top = static_cast<long>(samples.Word(samples.Highest()));
        const long bottom = static_cast<long>(samples.Word(samples.Lowest()));
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.columns; ++x) {
                const QRgb g = graphics.pixel(x, y);
                // Fainter edge pixels count as unpainted, so a sample is either the stored value
                // or a full graphics value, with no blending.
                if (qAlpha(g) < 128) continue;
                const bool text = qGray(g) >= 128;
                // In MONOCHROME1 the lowest word is the bright one, so white text takes bottom and
                // its black shadow takes top; otherwise it is the other way round.
                const long v = text != monochrome1 ? top : bottom;
                const std::size_t i = (static_cast<std::size_t>(y) * out.columns + x) * bytes;
                if (bytes == 1) {
                    out.pixels[i] = static_cast<unsigned char>(v & 0xFF);
                } else {
                    const std::uint16_t w = static_cast<std::uint16_t>(v & 0xFFFF);
                    std::memcpy(&out.pixels[i], &w, 2);
                }
            }
        // Has to follow the burn-in: top and bottom are words in the buffer's form, and this one
        // pass converts them together with the image's samples.
        samples.ToFile(out.pixels.data(), count);
        return out;
    }
    // three samples of 8 bits, planes or interleaved as the image has them
    const std::size_t plane = static_cast<std::size_t>(image.rows) * image.columns;
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.columns; ++x) {
            // Rows are read top-down here, so unlike the grey path there is no flip to undo.
            const int sy = std::min(image.rows - 1, static_cast<int>(y / size.rowScale));
            const int sx = std::min(image.columns - 1, static_cast<int>(x / size.columnScale));
            const std::size_t s = static_cast<std::size_t>(sy) * image.columns + sx;
            const std::size_t d = static_cast<std::size_t>(y) * out.columns + x;
            for (int c = 0; c < 3; ++c) {
                unsigned char v = out.planar ? source[c * plane + s] : source[s * 3 + c];
                const QRgb g = graphics.pixel(x, y);
                if (qAlpha(g) >= 128) v = qGray(g) >= 128 ? 255 : 0;
                if (out.planar) out.pixels[c * count + d] = v;
                else out.pixels[d * 3 + c] = v;
            }
        }
    return out;
}

// The pane lands in the top left of the padded canvas; the added columns on the right and the row
// added below an odd height stay black under the label.
CapturedPixels CaptureScreen(const QImage& pane, bool colour) {
    const auto [width, height] = ScreenCaptureSize(pane.width(), pane.height());
    QImage canvas(width, height, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        CQtDC dc(canvas);
        (void)dc;
    }
    for (int y = 0; y < pane.height() && y < height; ++y)
        for (int x = 0; x < pane.width() && x < width; ++x) canvas.setPixel(x, y, pane.pixel(x, y));
    {
        CQtDC dc(canvas);
        DrawLabel(dc, width, height);
    }
    CapturedPixels out;
    out.rows = height, out.columns = width;
    out.bitsAllocated = 8, out.bitsStored = 8, out.highBit = 7;
    if (colour) {
        // planar 1 means whole planes: red starts at 0, green at count and blue at 2 * count.
        out.samples = 3, out.photometric = "RGB", out.planar = 1;
        out.pixels.resize(static_cast<std::size_t>(width) * height * 3);
        const std::size_t count = static_cast<std::size_t>(width) * height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const QRgb p = canvas.pixel(x, y);
                const std::size_t d = static_cast<std::size_t>(y) * width + x;
                out.pixels[d] = static_cast<unsigned char>(qRed(p));
                out.pixels[count + d] = static_cast<unsigned char>(qGreen(p));
                out.pixels[2 * count + d] = static_cast<unsigned char>(qBlue(p));
            }
    } else {
        out.samples = 1, out.photometric = "MONOCHROME2";
        out.pixels.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) out.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned char>(qGray(canvas.pixel(x, y)));
    }
    return out;
}

}  // namespace korvia::viewer::app
