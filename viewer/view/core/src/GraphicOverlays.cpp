/*
 * Paints the layers that lie over an image: corner texts, the mammography marker, measurements,
 * templates, annotations and the graphic now being worked on. The corner texts use the tile they
 * are given, while the three attribute passes take the image's own destination rectangle. Those
 * passes share the style and mode members, and an unset optional colour there becomes the by-state
 * value. What is still under the user's hand comes from the input object instead of the attribute
 * set.
 */
#include "korvia/viewer/view/GraphicOverlays.h"

#include "korvia/dsx/DSXHeader.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/overlay/Marker.h"
#include "korvia/viewer/overlay/OverlayManager.h"
#include "korvia/viewer/view/GraphicInput.h"

namespace korvia::viewer::view {

void InstallOverlayLayouts(COverlayManager* manager) { Display().overlayLayouts = manager; }

// markerPoint starts at 0, 0 and goes first to the corner texts and then to the marker, so the
// corner texts have to be painted first for the marker to get what they leave in it.
void GraphicOverlays::PaintText(CDC& dc, CImage& image, const RECT& tile, const TextArgs& args) {
    int markerPoint[2] = {0, 0};
    PaintCornerText(dc, image, tile, args, markerPoint);
    // Other modalities, and an overlay level of 0 or below, end here with just the corner texts
    // handled.
    if (!image.IsMammography() || args.overlayLevel <= 0) return;
    std::string magnification;
    if (DSXHeader* header = image.GetHeader()) header->GetTagToString(DSXMakeTag(0x0018, 0x1114), magnification);
    // The image's own laterality wins over the general one: with laterality "L" and
    // imageLaterality "R" the marker gets "R". An empty imageLaterality falls back to "L".
    const MarkerImageTexts texts{image.modality, image.imageLaterality.empty() ? image.laterality : image.imageLaterality,
                                 magnification, image.viewPosition};
    MarkerPixels pixels;
    pixels.data = CImage::GetPixelData(&image);
    pixels.columns = image.columns, pixels.rows = image.rows;
    pixels.bitsAllocated = image.bitsAllocated, pixels.bitsStored = image.bitsStored;
    pixels.pixelRepresentation = image.pixelRepresentation;
    // Without pixel data the marker gets a null pointer, not a description whose data is null.
    DrawMammoMarker(dc, image.GetImageScreenRect(), texts, pixels.data ? &pixels : nullptr, markerPoint);
}

// The image's graphics go through its attribute set's passes, over the tile the image was last
// drawn into, so that they lie where the pixels are.
void GraphicOverlays::PaintMeasurements(CDC& dc, CImage& image, CImageAttributes& attributes, const RECT&) {
    constexpr COLORREF byState = CImageAttributes::kByState;
    const RECT& tile = image.GetDestinationRect();
    attributes.DrawMeasurements(&dc, &image, tile.left, tile.top, tile.right, tile.bottom, 2, style.penStyle,
                                style.lineWidth, style.fontSize, style.colour ? *style.colour : byState,
                                style.labelColour ? *style.labelColour : byState, mode);
    tools::ImageGraphics* graphics = tools::FindGraphics(&attributes);
    if (graphics && graphics->cursorShown) {
        // The 3-D cursor's mark in orange, through the tile's transform as the image was drawn.
        graphics->cursor.CTransform::operator=(image);
        graphics->cursor.SetGeometry(2, 0, 1, RGBColour(255, 165, 0), 0);
        graphics->cursor.Draw(&dc);
    }
}

void GraphicOverlays::PaintTemplates(CDC& dc, CImage& image, CImageAttributes& attributes, const RECT&) {
    // Each template in its own line width and colours.
    const RECT& tile = image.GetDestinationRect();
    attributes.DrawTemplates(&dc, &image, tile.left, tile.top, tile.right, tile.bottom, 2, 0, CImageAttributes::kByState,
                             CImageAttributes::kByState, mode);
}

void GraphicOverlays::PaintAnnotations(CDC& dc, CImage& image, CImageAttributes& attributes, const RECT&) {
    const RECT& tile = image.GetDestinationRect();
    attributes.DrawAnnotations(&dc, &image, tile.left, tile.top, tile.right, tile.bottom, style.textColour,
                               style.backColour, style.textSize,
                               style.frameColour ? *style.frameColour : CImageAttributes::kByState, mode);
}

// Both parts compare the graphic's image with the one being painted, because one input object can
// meet several images and its graphic belongs on just one of them.
void GraphicOverlays::PaintLabel(CDC& dc, CImage& image, const RECT&) {
    if (input_ && input_->probeTool && input_->probeTool->GetImage() == &image) {
        input_->probeTool->SetTransformFrom(image);
        input_->probeTool->Draw(&dc, input_->probePoint.x, input_->probePoint.y);
    }
    if (!input_ || !input_->activeGraphic || input_->activeGraphic->GetImage() != &image) return;
    // A graphic still being drawn is in no list yet.
    if (input_->IsDrawingNew()) {
        // The list passes cannot reach this graphic, so its style is set here, in the colours of a
        // selected one.
        input_->activeGraphic->SetStyle(2, style.penStyle, style.lineWidth, tools::kColourSelected, tools::kColourLabel,
                                        style.fontSize);
        input_->activeGraphic->Draw(&dc, mode);
    }
}

}  // namespace korvia::viewer::view
