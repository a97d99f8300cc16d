/*
 * Shows the position and value of the pixel under the cursor in a small framed box.
 * SetTransformFrom ties the probe to an image; Draw then converts the screen point to an image
 * pixel, Text picks the reader by colour, depth and sign and applies the rescale, and Draw places
 * the box. The last box and its side of the cursor are remembered between calls, so that the image
 * beneath can be brought back when the box moves.
 */
#include "korvia/viewer/tools/Probe.h"

#include <cstring>

#include "korvia/viewer/GreySamples.h"
#include "korvia/viewer/Image.h"

namespace korvia::viewer::tools {

// Copies the image's transform but keeps only a pointer to the image, which must outlive its use
// here. Call it again after the image's transform has changed.
void CProbeTool::SetTransformFrom(CImage& image) {
    CTransform::operator=(image);
    image_ = &image;
}

const unsigned char* CProbeTool::Pixels() const { return image_ ? CImage::GetPixelData(image_) : nullptr; }

namespace {

// Counts pixels, not bytes, row by row: column 3 of row 2 in an image 512 wide is 1027. It checks
// no bounds; Text does so before any read. Widening before the multiplication keeps large images
// from overflowing int.
std::size_t Index(const CImage& image, int column, int row) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(image.columns) + static_cast<std::size_t>(column);
}

}  // namespace

// The buffer's words read back as the file's values (signed ones are kept moved up by half
// their range: the data source does so).
int CProbeTool::ReadSigned8(int column, int row) const {
    const unsigned char* p = Pixels();
    return p ? GreySamples(8, 8, 1).At(p, Index(*image_, column, row)) : 0;
}

int CProbeTool::ReadUnsigned8(int column, int row) const {
    const unsigned char* p = Pixels();
    return p ? p[Index(*image_, column, row)] : 0;
}

int CProbeTool::ReadSigned16(int column, int row) const {
    const unsigned char* p = Pixels();
    return p ? GreySamples(16, image_->bitsStored > 0 ? image_->bitsStored : 16, 1).At(p, Index(*image_, column, row)) : 0;
}

int CProbeTool::ReadUnsigned16(int column, int row) const {
    const unsigned char* p = Pixels();
    if (!p) return 0;
    std::uint16_t v;
    // The index counts words, hence the factor 2; memcpy avoids a misaligned read.
    std::memcpy(&v, p + 2 * Index(*image_, column, row), 2);
    return v;
}

void CProbeTool::ReadRGB(int column, int row, int& red, int& green, int& blue) const {
    red = green = blue = 0;
    const unsigned char* p = Pixels();
    if (!p) return;
    const std::size_t i = Index(*image_, column, row);
    // Zero means the colours are interleaved, otherwise they lie in three planes. In an image of
    // 100 by 50, pixel 205 is at bytes 615 to 617 or at 205, 5205 and 10205.
    if (image_->planarConfiguration == 0) {
        red = p[i * 3], green = p[i * 3 + 1], blue = p[i * 3 + 2];
    } else {
        const std::size_t plane = static_cast<std::size_t>(image_->columns) * static_cast<std::size_t>(image_->rows);
        red = p[i], green = p[i + plane], blue = p[i + 2 * plane];
    }
}

std::string CProbeTool::Text(POINT p) const {
    if (!image_ || p.x < 0 || p.y < 0 || p.x >= image_->columns || p.y >= image_->rows) return {};
    const bool rgb = image_->photometric == "RGB";
    if (image_->bitsStored <= 8 && rgb) {
        int r, g, b;
        ReadRGB(p.x, p.y, r, g, b);
        return Format("(%d,%d) = (%d,%d,%d)", p.x, p.y, r, g, b);
    }
    int value;
    if (image_->bitsStored <= 8) value = image_->pixelRepresentation == 1 ? ReadSigned8(p.x, p.y) : ReadUnsigned8(p.x, p.y);
    else value = image_->pixelRepresentation == 1 ? ReadSigned16(p.x, p.y) : ReadUnsigned16(p.x, p.y);
    const float slope = image_->rescaleSlope, intercept = image_->rescaleIntercept;
    // A slope of 0 counts as 1, or every pixel would show the intercept: value 40 with intercept
    // -10 gives 30.
    const float rescaled = slope == 0 ? static_cast<float>(value) + intercept : static_cast<float>(value) * slope + intercept;
    const std::initializer_list<double> values{static_cast<double>(p.x), static_cast<double>(p.y), rescaled};
    if (image_->modality == "CT") return FormatText(ToolText(5091), values);
    return FormatText("(%d,%d) = %3.1f", values);
}

void CProbeTool::Draw(CDC* dc, int x, int y) {
    if (!dc || !image_) return;
    const std::string text = Text(ScreenToImage(x, y));
    if (text.empty()) return;
    const FontSpec previous = dc->SelectFont({100, Tools().fontFace, false});
    const SIZE ext = dc->GetTextExtent(text);
    const RECT limits = GetVisibleScreenRect();
    // The box starts right of and above the cursor. Where it would pass the right or top limit it
    // flips by its own size: at x = 950, 100 wide, with the limit at 1000, it goes from 950-1050
    // to 850-950. The whole old box is restored when the side changes.
    RECT box{x, y - ext.cy, x + ext.cx, y};
    auto restore = [&] {
        if (view && !(lastBox.IsNull())) view->RepaintFromBackBuffer(lastBox);
    };
    if (box.left >= limits.left && box.top >= limits.top && box.bottom < limits.bottom && box.right <= limits.right) {
        if (!boxRight || !boxAbove) restore();
        boxRight = boxAbove = 1;
    } else {
        if (box.right > limits.right) {
            box.left -= ext.cx, box.right -= ext.cx;
            if (boxRight) restore();
            boxRight = 0;
        }
        if (box.top < limits.top) {
            box.top += ext.cy, box.bottom += ext.cy;
            if (boxAbove) restore();
            boxAbove = 0;
        }
    }
    const RECT clip = dc->GetClipBox();
    const RECT tile = GetDestinationRect();
    dc->SetClip(&tile);
    // What the old box covered and the new one does not comes back from the back buffer.
    if (view && !lastBox.IsNull()) {
        RECT parts[4];
        CTransform::SplitRect(lastBox, box, &parts[0], &parts[1], &parts[2], &parts[3]);
        for (const RECT& r : parts)
            if (!r.IsEmpty()) view->RepaintFromBackBuffer(r);
    }
    const RECT wide{box.left - 3, box.top, box.right + 3, box.bottom};
    dc->FillSolidRect(wide, 0x00EEFFFF);
    const COLORREF previousText = dc->SetTextColor(0);
    RECT r = box;
    dc->DrawText(text, r, DT_LEFT);
    dc->FrameRect(wide, 0);
    dc->SetTextColor(previousText);
    lastBox = box;
    dc->SetClip(&clip);
    dc->SelectFont(previous);
}

}  // namespace korvia::viewer::tools
