// Images drawn off screen: shutter spans, bitmap files and the renderer's JPEG and TIFF export.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "korvia/viewer/DIMPLRenderer.h"
#include "korvia/viewer/DrawSupport.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/SeriesNode.h"

namespace korvia::viewer {

namespace {

// Low byte first whatever the host's byte order, as bitmap files need: 0x1234 goes out as 0x34,
// 0x12. Bits above the low sixteen are dropped.
void Put16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
// Low half first, so the four bytes are little-endian too; signed header fields come in cast to
// unsigned and keep their two's complement bits.
void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The display's own factory wins when one is set, otherwise the plain buffer context draws. Either
// is built over the caller's memory, so `bits` must outlive the context.
std::unique_ptr<CDC> BitmapDC(unsigned char* bits, int width, int height, int bitsPerPixel) {
    if (Display().bitmapDC) return Display().bitmapDC(bits, width, height, bitsPerPixel);
    return std::make_unique<CBufferDC>(bits, width, height, bitsPerPixel);
}

// Writes beside the target and renames, so a failed write never leaves half a file.
bool WriteWhole(const std::string& path, const std::vector<unsigned char>& bytes) {
    // In the target's own directory, so the rename need not move data between file systems.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A full disk may show only when buffered bytes are pushed out, so the flush is checked
        // before the old file is replaced.
        if (!out.flush()) {
            out.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code ec;
    // The stream has been closed by the end of its block. With an error code the rename reports
    // failure instead of throwing, and the leftover is then removed.
    std::filesystem::rename(temporary, path, ec);
    if (ec) std::remove(temporary.c_str());
    return !ec;
}

}  // namespace

// Each row starts fully open and each shape can only narrow it; what remains on either side
// becomes a span. Right and bottom edges are exclusive, and spans come out from top to bottom.
std::vector<RECT> ShutterSpans(const RECT& image, const RECT* rect, const RECT* circle) {
    std::vector<RECT> spans;
    if (!rect && !circle) return spans;
    for (int y = image.top; y < image.bottom; ++y) {
        // The open part of this row: inside the rectangle and inside the ellipse.
        int open0 = image.left, open1 = image.right;
        if (rect) {
            // The corners may come in either order, so they are sorted here and for left and right
            // below.
            const int top = std::min(rect->top, rect->bottom), bottom = std::max(rect->top, rect->bottom);
            // An emptied row stays empty: later steps only raise open0 or lower open1.
            if (y < top || y >= bottom) open0 = open1;
            open0 = std::max(open0, std::min(rect->left, rect->right));
            open1 = std::min(open1, std::max(rect->left, rect->right));
        }
        if (circle) {
            const double cx = (circle->left + circle->right) / 2.0, cy = (circle->top + circle->bottom) / 2.0;
            const double rx = std::abs(circle->right - circle->left) / 2.0, ry = std::abs(circle->bottom - circle->top) / 2.0;
            // Measured at the pixel's centre, in units of the vertical radius. A flat ellipse gets
            // 2, which closes the row instead of dividing by zero.
            const double t = ry > 0 ? (y + 0.5 - cy) / ry : 2;
            if (std::fabs(t) >= 1) {
                open0 = open1;
            } else {
                const double half = rx * std::sqrt(1 - t * t);
                // Keeps the pixels whose centres lie within the chord. For a circle in 0..10 at y
                // = 0, t is -0.9 and half about 2.18, so open0 is 3 and open1 is 7: pixels 3 to 6
                // stay open.
                open0 = std::max(open0, static_cast<int>(std::ceil(cx - half - 0.5)));
                open1 = std::min(open1, static_cast<int>(std::floor(cx + half - 0.5)) + 1);
            }
        }
        // Also catches shapes that do not overlap in this row; one span covers it, rather than two
        // that would cross.
        if (open1 <= open0) {
            spans.push_back({image.left, y, image.right, y + 1});
            continue;
        }
        if (open0 > image.left) spans.push_back({image.left, y, open0, y + 1});
        if (open1 < image.right) spans.push_back({open1, y, image.right, y + 1});
    }
    return spans;
}

std::vector<unsigned char> BitmapFileBytes(const BITMAPINFOHEADER& header, const std::vector<std::uint32_t>& palette,
                                           const unsigned char* pixels, std::size_t pixelBytes) {
    std::vector<unsigned char> out;
    // 54 is the two headers, and each palette entry takes four bytes: 256 greys put the pixels at
    // 1078.
    const auto offset = static_cast<std::uint32_t>(54 + 4 * palette.size());
    out.reserve(offset + pixelBytes);
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + static_cast<std::uint32_t>(pixelBytes));
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, offset);
    Put32(out, header.biSize);
    Put32(out, static_cast<std::uint32_t>(header.biWidth));
    Put32(out, static_cast<std::uint32_t>(header.biHeight));
    Put16(out, header.biPlanes);
    Put16(out, header.biBitCount);
    Put32(out, header.biCompression);
    Put32(out, header.biSizeImage);
    Put32(out, static_cast<std::uint32_t>(header.biXPelsPerMeter));
    Put32(out, static_cast<std::uint32_t>(header.biYPelsPerMeter));
    Put32(out, header.biClrUsed);
    Put32(out, header.biClrImportant);
    for (std::uint32_t entry : palette) Put32(out, entry);
    // Copied as they are, so the caller must supply rows already padded to four bytes, in the
    // order the header's height implies.
    out.insert(out.end(), pixels, pixels + pixelBytes);
    return out;
}

// The picture and its graphics are drawn into one 32-bit buffer, which is then reduced to the
// file's depth and written directly or through the renderer. Every failure returns false.
bool CImage::RenderToBitmapFile(const std::string& path, CSeriesSettings* settings, CImageAttributes* attributes,
                                OverlayOptions* options, int smoothing, int format, const ExportPlace& place) {
    LoadAttributes();
    // Rows of whole 32-bit words in every depth.
    const int width = columns / 4 * 4, height = rows / 4 * 4;
    // Cutting down to multiples of four turns 511 columns into 508, and an image under four pixels
    // either way is refused.
    if (width <= 0 || height <= 0 || !settings) return false;
    // a display drawn by its helper (a volume) is written as that picture, in colour
    std::vector<unsigned char> shown;
    const bool helperPicture =
        settings->volumeMode && settings->helper && settings->helper->DrawPicture(shown, width, height);
    const bool colour =
        helperPicture || photometric.find("RGB") != std::string::npos || photometric.find("YBR") != std::string::npos;
    BITMAPINFOHEADER header;
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = colour ? 32 : 8;
    std::vector<std::uint32_t> palette;
    if (colour) {
        // One unused entry still counts in the file's layout, so colour pixels start at 58.
        palette.assign(1, 0);
    } else {
        for (std::uint32_t i = 0; i < 256; ++i) palette.push_back(i | (i << 8) | (i << 16));
        header.biClrUsed = 256;
    }
    // Drawn in 32 bits whatever the file's depth: a painter over an 8-bit bitmap works on a copy
    // taken when it is made, which would put back the bitmap from before the pixels were drawn.
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<unsigned char> drawn = helperPicture ? std::move(shown) : std::vector<unsigned char>(pixels * 4, 0);
    BITMAPINFOHEADER drawnHeader = header;
    drawnHeader.biBitCount = 32;
    std::unique_ptr<CDC> dc = BitmapDC(drawn.data(), width, height, 32);
    RECT tile{0, 0, width, height};
    // Corner texts and labels of eight points at least: sized like the view's, a small picture
    // would shrink them past reading.
    struct TextFloor {
        // The setting is shared by the whole display, so the destructor puts it back on every
        // return path; until then it also covers the graphics drawn below.
        int kept = Display().minimumTextTenths;
        TextFloor() { Display().minimumTextTenths = std::max(kept, 80); }
        ~TextFloor() { Display().minimumTextTenths = kept; }
    } floor;
    // The attributes argument is null here because the graphics are drawn separately afterwards.
    if (!helperPicture)
        Draw(dc.get(), &tile, &drawnHeader, drawn.data(), settings, place.seriesIndex, place.seriesCount,
             place.imageIndex, place.imageCount, smoothing, options, 1, 0, 0, 0, nullptr, 0, 0, 0, nullptr);
    // a picture of the failure is no picture of the image: nothing is written
    if (!helperPicture && CannotBeRead()) return false;
    if (attributes && !helperPicture) {
        // The image's graphics over it, in white with black labels, as the view's passes draw them.
        constexpr COLORREF white = 0x00FFFFFF, black = 0;
        constexpr int kExport = 19;
        // From the full column count: 2048 gives 3 pixels, while 512 gives 0 and is raised to 1.
        const int line = std::max(static_cast<int>(columns * 0.0015), 1);
        attributes->DrawMeasurements(dc.get(), this, 0, 0, width, height, 2, 0, line, 10, white, black, kExport);
        attributes->DrawTemplates(dc.get(), this, 0, 0, width, height, 2, line, white, black, kExport);
        CReferenceLine::Style lines;
        lines.lineColour = white;
        lines.backColour = black;
        lines.lineWidth = line;
        attributes->DrawReferenceLines(dc.get(), this, 0, 0, width, height, lines, kExport);
        attributes->DrawAnnotations(dc.get(), this, 0, 0, width, height, white, black, 10, CImageAttributes::kByState,
                                    kExport);
    }
    // The context draws into `drawn`, so it is released before that buffer is moved or read.
    dc.reset();
    std::vector<unsigned char> bits;
    if (colour) {
        bits = std::move(drawn);
    } else {
        // Grey pixels come out with equal channels; graphics in colour take their brightness.
        bits.resize(pixels);
        for (std::size_t i = 0; i < pixels; ++i) {
            const unsigned char* p = &drawn[4 * i];  // blue, green, red
            // The weights add up to 32, so equal channels keep their value exactly, while pure red
            // 255 becomes 87.
            bits[i] = static_cast<unsigned char>((p[2] * 11 + p[1] * 16 + p[0] * 5) / 32);
        }
    }
    const std::size_t bytes = bits.size();

    if (format == 2) return WriteWhole(path, BitmapFileBytes(header, palette, bits.data(), bytes));

    CDIMPLRenderer* renderer = GetRenderer();
    if (!renderer) return false;
    PixelBufferDesc description;
    description.rows = height;
    description.columns = width;
    description.aspectRatio = 1.0;
    std::vector<unsigned char> planes;
    if (!colour) {
        description.rowStride = width;
        description.bitsAllocated = description.bitsStored = 8;
        description.planes = 1;
        description.colourKind = 0;
        description.pixels = bits.data();
    } else {
        const std::size_t n = static_cast<std::size_t>(width) * height;
        planes.resize(3 * n);
        for (std::size_t i = 0; i < n; ++i) {
            // Splits blue, green, red, unused into three whole planes, red first; each has one
            // byte per pixel, hence a stride of `width`.
            planes[i] = bits[4 * i + 2];
            planes[n + i] = bits[4 * i + 1];
            planes[2 * n + i] = bits[4 * i];
        }
        description.rowStride = width;
        description.bitsAllocated = description.bitsStored = 8;
        description.planes = 3;
        description.colourKind = 1;
        description.pixels = planes.data();
    }
    // The renderer numbers its types differently: 1 here is its JPEG type 2, while TIFF is 3 in
    // both.
    const int fileType = format == 1 ? 2 : format == 3 ? 3 : 0;
    return renderer->SaveImage(description, path, fileType) == 1;
}

// Unlike the file export, this keeps the caller's exact size and hands the attributes to `Draw`.
// If the helper cannot draw, the ordinary drawing takes over.
bool CImage::RenderToDC(std::vector<unsigned char>& bitmap, CSeriesSettings* settings, CImageAttributes* attributes,
                        OverlayOptions* options, int smoothing, int width, int height, const ExportPlace& place) {
    if (width <= 0 || height <= 0 || !settings) return false;
    if (settings->volumeMode && settings->helper && settings->helper->DrawPicture(bitmap, width, height)) return true;
    BITMAPINFOHEADER header;
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = 32;
    // Discards whatever the caller or a failed helper left in the buffer. The cast comes first so
    // the product is not computed in int.
    bitmap.assign(static_cast<std::size_t>(width) * height * 4, 0);
    std::unique_ptr<CDC> dc = BitmapDC(bitmap.data(), width, height, 32);
    RECT tile{0, 0, width, height};
    return Draw(dc.get(), &tile, &header, bitmap.data(), settings, place.seriesIndex, place.seriesCount, place.imageIndex,
                place.imageCount, smoothing, options, 1, 0, 0, 0, attributes, 0, 0, 0, nullptr) == 1;
}

}  // namespace korvia::viewer
