// One image into one tile: load on demand, the window from the series or the image, the
// transform, the window/level applied through the grayscale pipeline, subtraction, the renderer,
// shutters and the text overlay; failures are painted into the tile.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "korvia/dsx/DSXRecords.h"
#include "korvia/graycurves/GrayscalePipeline.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DIMPLRenderer.h"
#include "korvia/viewer/DrawSupport.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/Overlay.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/UserProfile.h"

namespace korvia::viewer {

namespace {

constexpr unsigned kPaintMessage = 0x000F;  // WM_PAINT

// The renderer's resampled image, kept in the display attributes between draws.
struct RendererCacheSlot : CImageAttributes::CacheSlot {
    // Draw passes the address of this pointer to the renderer, so the cache belongs to the
    // attributes' slot and outlives the single draw that filled it.
    std::unique_ptr<RenderCache> cache;
};

// Blackens the whole tile before writing, so nothing of an earlier picture shows behind the
// message, and puts back the font that was selected on entry.
void FailureText(CDC& dc, const RECT& tile, const std::string& text) {
    dc.FillSolidRect(tile, RGBColour(0, 0, 0));
    const FontSpec previous = dc.SelectFont({OverlayFontSize(tile), App().OverlayFontFace, false});
    RECT r = tile;
    DrawShadowedText(dc, text, r, DT_LEFT, RGBColour(255, 255, 255), RGBColour(0, 0, 0));
    dc.SelectFont(previous);
}

// Where the window values were read, so that clamped and computed ones go back there.
struct WindowSource {
    // The names cross over: alpha holds the source's curveParameter, while curve holds
    // curveParameter2 of the series or the field called alpha of the attributes. Loading in Draw
    // and Store must keep the same pairing.
    float width = 0, centre = 0, alpha = 4.0f, curve = 0;
    int automatic = 0;
    std::string voiName;
    CImageAttributes* fromAttributes = nullptr;  // null: the series settings

    // Writes to the place the values were read from. With fromAttributes set, the series settings
    // stay untouched, so one image's own window does not spread to its neighbours.
    void Store(CSeriesSettings& s) const {
        if (fromAttributes) {
            fromAttributes->windowWidth = width;
            fromAttributes->windowCentre = centre;
            fromAttributes->automaticWindow = automatic;
            fromAttributes->voiLutName = voiName;
            fromAttributes->curveParameter = alpha;
            fromAttributes->alpha = curve;
        } else {
            s.windowWidth = width;
            s.windowCentre = centre;
            s.defaultWindowLevel = automatic;
            s.text1 = voiName;
            s.curveParameter = alpha;
            s.curveParameter2 = curve;
        }
    }
};

// Shared by every image and tile. It is set once an automatic window has been computed for a
// subtracted picture and cleared when an XA image is drawn with subtraction off, so repaints in
// between keep the window instead of computing it again.
bool subtractionLatch = false;

}  // namespace

// Forces the values into the ranges the table building works with. maxCentre must not be negative,
// as std::clamp needs its lower bound below its upper one. For example, with maxCentre 4096 a
// centre of 5000 becomes 4096. The lower limit of the width is applied last, so a width of 0
// becomes 1 whatever maxModality is.
void ClampWindow(WindowClamp& w) {
    w.zoom = std::clamp(w.zoom, 0.5f, 64.0f);
    w.centre = std::clamp(w.centre, -static_cast<float>(w.maxCentre), static_cast<float>(w.maxCentre));
    w.width = std::max(std::min(w.width, static_cast<float>(w.maxModality)), 1.0f);
    w.alpha = std::clamp(w.alpha, 0.0f, 20.0f);
    w.curve = std::clamp(w.curve, -1.0f, 1.0f);
    // Keeps the curve away from zero but on its own side: 0.005 becomes 0.01, -0.005 becomes
    // -0.01, and 0 itself becomes 0.01.
    if (w.curve > -0.01f && w.curve < 0.01f) w.curve = w.curve >= 0 ? 0.01f : -0.01f;
}

// Returns 1 when the tile was painted, be it with a failure text, or when there was nothing to
// draw into. Returns 0 when no pipeline could be made, when a key image's first view was put off
// to the next paint, or when the subtraction mask failed to load. It also changes its inputs:
// window, zoom and cache are written back to the settings or the attributes.
int CImage::Draw(CDC* dc, RECT* tileArg, BITMAPINFOHEADER* bmi, unsigned char* bits, CSeriesSettings* settings,
                 int seriesIndex, int seriesCount, int imageIndex, int imageCount, int smoothing,
                 OverlayOptions* options, int layoutArgument, int tileRow, int tileColumn, int cacheMode,
                 CImageAttributes* attributes, int loadMode, int noVisibleNotice, int singleChannel, RECT* textRectArg) {
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<CDC> ownDC;
    // Without a device context the caller's bitmap is wrapped in one. ownDC is declared at
    // function level because dc points into it until the end.
    if (!dc && bits && bmi) {
        ownDC = std::make_unique<CBufferDC>(bits, bmi->biWidth, bmi->biHeight, bmi->biBitCount);
        dc = ownDC.get();
    }
    // 2. Nothing to draw into.
    if (!dc || !tileArg) return 1;
    const RECT tile = *tileArg;
    if (!bits || !bmi || !settings) {
        failureText = "Unable to display image\nError: ";
        FailureText(*dc, tile, failureText);
        return 1;
    }
    if (!attributes) {
        // Eight slots are reserved per row, so row 2, column 3 gives slot 19. A slot outside the
        // array leaves attributes null, which is why later steps test it before use.
        const int slot = tileRow * 8 + tileColumn;
        if (slot >= 0 && slot < CSeriesSettings::kTiles) attributes = settings->tileAttributes[static_cast<std::size_t>(slot)];
    }
    const bool keyImage = !keyObjectImageId.empty();

    // 3. Pixels on demand; the preloader's threads may be loading this very image.
    if (!fusionImage && !sourceLoadResult) {
        std::string failure;
        try {
            bool loaded = false;
            // With a main frame the load goes through the preloader, so that it is coordinated
            // with the threads loading in the background. If there is no preloader, loaded stays
            // false and the failure text is painted.
            if (Display().hasMainFrame) {
                CPreloadImage* preloader = Display().preloader;
                loaded = preloader && preloader->RequestImage(this, 1, loadMode == 1 ? 1 : 0, 0, nullptr,
                                                              static_cast<std::uint32_t>(GetActiveSeriesWindow()), false);
            } else {
                LoadAttributes();
                loaded = LoadImage(loadMode, 0, 0, 1) == 1;
            }
            if (!loaded) {
                std::string why;
                {
                    // The reason is copied while the pixel lock is held, because a loading thread
                    // may be writing it. The lock is released before the text is put together and
                    // painted.
                    std::lock_guard<std::recursive_mutex> hold(GetPixelLock());
                    why = loadFailure;
                }
                failure = why.empty() ? "Unable to display image" : "Unable to display image\nError: " + LoadFailureWords(why);
            }
        } catch (const KorviaException& e) {
            failure = "Unable to display image\nError: " + e.GetMessage() + "\n Details: " + e.GetDetail();
        } catch (const std::runtime_error& e) {
            failure = "Unable to display image\nError: " + LoadFailureWords(e.what());
        } catch (...) {
            failure = "Unable to display image\nError: Unknown";
        }
        // Assigned even when empty, so a successful load wipes the message of an earlier failed
        // attempt.
        failureText = failure;
        if (!failure.empty()) {
            FailureText(*dc, tile, failure);
            return 1;
        }
    }

    // 4. The pipeline.
    if (CreateGrayscalePipeline(nullptr) == -1) return 0;
    // Read once, so that the comparison with the last draw, the table and the remembered mode all
    // use the same value even if the setting changes meanwhile.
    const int voiMode = Display().hasMainFrame ? Display().voiCurveMode.load() : 0;

    // 5. The window: the series' unless each image keeps its own.
    WindowSource w;
    w.width = settings->windowWidth;
    w.centre = settings->windowCentre;
    w.automatic = settings->defaultWindowLevel;
    w.alpha = settings->curveParameter;
    w.curve = settings->curveParameter2;
    w.voiName = settings->text1;
    const bool individual = prefs::TheUserProfile().GetModalityIntPref(modality, ALLOW_WL_INDIVIDUAL_IMAGE, 0) != 0;
    if ((individual || keyImage) && attributes) {
        // a key image's stored window holds whole when it has a width (a centre may be negative)
        if (!keyImage || attributes->windowWidth > 0) w.width = attributes->windowWidth, w.centre = attributes->windowCentre;
        // These come from the attributes even if a key image has no stored width. Such an image
        // shows the series' width and centre with its own automatic flag, LUT name and curve
        // values, and the result is stored in the attributes.
        w.automatic = attributes->automaticWindow;
        w.voiName = attributes->voiLutName;
        w.alpha = attributes->curveParameter;
        w.curve = attributes->alpha;
        w.fromAttributes = attributes;
    }
    const int invert = settings->invertedDisplay;

    // 6. The VOI LUT chosen by name.
    CGrayscalePipeline* pipeline = GetGrayscalePipeline();
    int voiIndex = GetVOILUTIndexByName(w.voiName);
    // Must be taken before SetVOILUTIndex below makes the two equal. Step 15 uses it again to
    // reread the window and to force a new table.
    const bool voiChanged = GetVOILUTIndex() != voiIndex;
    if (voiChanged && pipeline) {
        CTransferPipeline record;
        pipeline->GetPipeline(record);
        pipeline->UpdatePipeline(record);
        pipeline->SetVOILUTIndex(voiIndex);
    }
    // A data LUT has a window of its own for each image. Width and centre both 0 mean it was not
    // read yet: the first draw takes it from the pipeline, later draws reuse it in place of the
    // series' window.
    if (attributes && IsVOIDataLUT(voiIndex)) {
        if (attributes->dataLutWidth == 0 && attributes->dataLutCentre == 0 && pipeline) {
            attributes->dataLutWidth = static_cast<float>(pipeline->GetWindowWidth());
            attributes->dataLutCentre = static_cast<float>(pipeline->GetWindowCentre());
        }
        w.width = attributes->dataLutWidth;
        w.centre = attributes->dataLutCentre;
    }
    // Only both values at 0 count as no window. A width of 0 with a centre of 40 is kept here and
    // gets width 1 from ClampWindow.
    if (w.width == 0 && w.centre == 0 && pipeline) {
        w.width = static_cast<float>(pipeline->GetWindowWidth());
        w.centre = static_cast<float>(pipeline->GetWindowCentre());
    }

    // 7. Only one source keeps its compression text after its own load.
    if (sourceLoadResult && factory && factory->GetIdentifier() != dsx_source::kTrellis) compressionText.clear();

    // 8. The transform.
    int correctX = 1, correctY = 1, correctRotation = 1;
    // The corrections are 1 or -1 and are multiplied into the stored flips and rotation below. A
    // stored flip of -1 with a correction of -1 gives 1, so the two cancel out.
    GetOrientationCorrection(settings->view.wantedRowLabel, settings->view.wantedColumnLabel, correctX, correctY,
                             correctRotation);
    const bool fromAttributes = keyImage && attributes;
    int zoomMode = fromAttributes ? attributes->zoomMode : settings->zoomMode;
    // A reference, so the clamp below also corrects the stored zoom and not just the value for
    // this draw.
    float& zoomSource = fromAttributes ? attributes->zoom : settings->zoom;
    const int panX = fromAttributes ? attributes->panX : settings->panX;
    const int panY = fromAttributes ? attributes->panY : settings->panY;
    const int flipX = (fromAttributes ? attributes->flipX : settings->flipX) * correctX;
    const int flipY = (fromAttributes ? attributes->flipY : settings->flipY) * correctY;
    const int rotation = (fromAttributes ? attributes->rotation : settings->rotation) * correctRotation;
    zoomSource = std::clamp(zoomSource, 0.5f, 64.0f);
    // The transform has to be set before the visible rectangles are asked for, since those calls
    // are given no zoom, pan or flip of their own.
    Set(0, 0, columns, rows, tile.left, tile.top, tile.right, tile.bottom, zoomSource, panX, panY, flipX, flipY,
        rotation, this, zoomMode);
    const RECT visibleScreen = GetVisibleRects();
    const RECT visibleImage = ScreenToImageRect(visibleScreen.left, visibleScreen.top, visibleScreen.right,
                                                visibleScreen.bottom);

    // 9. A key image's first view is framed on its stored rectangle and drawn on the next paint.
    if (keyImage && attributes && !attributes->viewInitialised) {
        ZoomToImageRect(attributes->keyRect[0], attributes->keyRect[1], attributes->keyRect[2], attributes->keyRect[3],
                        attributes->zoom, attributes->panX, attributes->panY);
        // Set before the repaint is requested. Otherwise the next paint would come through here
        // again and request another one without end. The framed zoom and pan were written straight
        // into the attributes, where that paint reads them.
        attributes->viewInitialised = 1;
        PostWindowMessage(GetActiveSeriesWindow(), kPaintMessage, 0, 0);
        return 0;
    }

    // 10.
    if (!noVisibleNotice) NotifyVisibleRegion(zoomMode, visibleImage, {0, 0, columns, rows}, rotation, flipX, flipY);

    // The exits after this point that return 1 go through here, so their time is logged. Earlier
    // exits and failed mask loads are not timed.
    auto finish = [&] {
        if (App().PerformanceLogging) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            char line[160];
            std::snprintf(line, sizeof line, "Draw (%2.4f) %-64s", seconds, sopInstanceUID.c_str());
            sitebase::Log(line, 9);
        }
        return 1;
    };

    // 11. The tile is cleared. Over the bitmap the renderer writes, that waits for the renderer,
    // which tells what it wrote in full: only the rest is cleared. Any way out clears it all.
    struct TileClear {
        CDC& dc;
        const RECT tile;
        bool done;
        // The first call decides and later ones do nothing. An empty rectangle means that nothing
        // was written, so the whole tile is cleared.
        void Around(const RECT& written) {
            if (done) return;
            done = true;
            if (written.IsEmpty()) return dc.FillSolidRect(tile, RGBColour(0, 0, 0));
            const RECT w{std::max(written.left, tile.left), std::max(written.top, tile.top),
                         std::min(written.right, tile.right), std::min(written.bottom, tile.bottom)};
            // Four bands that do not overlap. For a tile 0,0 to 100,100 with 10,20 to 90,80
            // written, the top band covers rows 0 to 20 and the bottom one 80 to 100 at full
            // width. The side bands cover columns 0 to 10 and 90 to 100 between them.
            for (const RECT& band : {RECT{tile.left, tile.top, tile.right, w.top}, RECT{tile.left, w.bottom, tile.right, tile.bottom},
                                     RECT{tile.left, w.top, w.left, w.bottom}, RECT{w.right, w.top, tile.right, w.bottom}})
                if (!band.IsEmpty()) dc.FillSolidRect(band, RGBColour(0, 0, 0));
        }
        // Covers early returns and exceptions; after an earlier clear it does nothing.
        ~TileClear() { Around(RECT{}); }
    };
    const auto* buffer = dynamic_cast<const CBufferDC*>(dc);
    // Waiting is possible only if dc paints into the very bitmap the renderer writes. For another
    // device context done starts as true and the tile is cleared at once on the next line.
    TileClear tileClear{*dc, tile, !(buffer && buffer->Paints(bits, bmi->biWidth, bmi->biHeight, bmi->biBitCount))};
    if (tileClear.done) dc->FillSolidRect(tile, RGBColour(0, 0, 0));
    if (!GetPixelData(this) || tile.Width() <= 0 || tile.Height() <= 0) return finish();

    // 12. Clamps, written back where they were read.
    WindowClamp clamp{zoomSource, w.width, w.centre, w.alpha, w.curve, GetMaxWindowCentre(), GetMaxModalityValue()};
    // The zoom was clamped in step 8 already, so only the window values are copied back from the
    // result.
    ClampWindow(clamp);
    w.width = clamp.width, w.centre = clamp.centre, w.alpha = clamp.alpha, w.curve = clamp.curve;
    w.Store(*settings);

    // 13. Some NM cameras mark unsigned pixels signed.
    if (modality == "NM" && modelName.find("GENIE") != std::string::npos) pixelRepresentation = 0;

    if (fusionImage) {
        // 14. A fused image is already in display values: a plain ramp.
        if (!voiTable_) {
            // One entry for each possible pixel value: 8 bits give 256 entries. Entry 128 maps to
            // 128 * 255 / 256 + 0.5 = 128, and entry 255 to 254 after the cut to a whole number.
            // The table is built once and kept.
            const std::size_t n = std::size_t{1} << std::clamp(bitsAllocated, 1, 16);
            voiTable_ = new unsigned char[n];
            voiRamp_.reset();
            voiTableSize_ = n;
            for (std::size_t i = 0; i < n; ++i)
                voiTable_[i] = static_cast<unsigned char>(static_cast<int>(static_cast<double>(i) * 255 / n + 0.5));
        }
        char text[64];
        std::snprintf(text, sizeof text, "W:%d L:%d", static_cast<int>(windowWidth), static_cast<int>(windowCentre));
        windowText = text;
    } else {
        // 15. The window/level, skipped while nothing of it changed (pixels a reslice or a filter
        // changed may reach table entries not made for the last window).
        const bool upToDate = lastDisplayMode == voiMode && lastWindowWidth == w.width &&
                              lastWindowCentre == w.centre && lastInvert == invert && lastAlpha == w.alpha &&
                              lastCurveParameter == w.curve && voiTable_ && !IsDisplayModeChanging() &&
                              VOITableCoversPixels();
        // The new LUT brings its own window, which must be in place before the automatic case
        // below looks at windowWidth and windowCentre.
        if (voiChanged && pipeline) {
            windowWidth = static_cast<float>(pipeline->GetWindowWidth());
            windowCentre = static_cast<float>(pipeline->GetWindowCentre());
        }
        if (!upToDate || voiChanged) {
            if (w.automatic) {
                // The image's own window is used for the automatic case unless its width is 0 or
                // it lies beyond the limits; then one is computed from the pixels. With a data
                // LUT, the window chosen in step 6 stays.
                if (GetAutoWL() && (windowWidth == 0 || windowWidth > GetMaxModalityValue() ||
                                    windowCentre > GetMaxWindowCentre())) {
                    float width = 0, centre = 0;
                    GetAutoWL()->GetWindowLevel(
                        &width, &centre, prefs::TheUserProfile().GetModalityIntPref(modality, AUTO_WL_ALGORITHM, 16));
                    w.width = width, w.centre = centre;
                } else if (!IsVOIDataLUT(-1)) {
                    w.width = windowWidth, w.centre = windowCentre;
                }
                w.alpha = 4.0f;
                w.curve = 0.25f;
            }
            // The automatic values arrived after ClampWindow, so the centre is limited once more
            // before the table is made.
            const float m = static_cast<float>(GetMaxWindowCentre());
            w.centre = std::clamp(w.centre, -m, m);
            SetVOILUTTable(voiIndex, w.width, w.centre, invert, w.alpha, w.curve, voiMode);
            // The name is looked up again because it may lead to another index once the table has
            // been made. In that case the table is made a second time, and the name kept is the
            // one of the LUT really in use.
            const int now = GetVOILUTIndexByName(w.voiName);
            if (now != voiIndex) {
                voiIndex = now;
                SetVOILUTTable(voiIndex, w.width, w.centre, invert, w.alpha, w.curve, voiMode);
                w.voiName = GetVOILUTIDName(GetVOILUTIndex());
            }
            // Remembered together with the Store below. If only one of the two were done, the next
            // draw would compare against values it does not read.
            lastWindowWidth = w.width, lastWindowCentre = w.centre, lastInvert = invert;
            lastAlpha = w.alpha, lastCurveParameter = w.curve, lastDisplayMode = voiMode;
            w.Store(*settings);
        }
    }

    // 16. Interpolation and the cache.
    int interpolation = 0;
    if ((zoomMode == 0 || zoomMode == 2) && smoothing) {
        // Bit 32 goes before bit 64: a preference of 96 gives 1, 64 gives 2, and 0 turns
        // interpolation off. The default is 32.
        const int mode = prefs::TheUserProfile().GetModalityIntPref(modality, INTERPOLATION_MODE, 32);
        interpolation = (mode & 32) ? 1 : (mode & 64) ? 2 : 0;
    }
    auto* slot = attributes ? dynamic_cast<RendererCacheSlot*>(attributes->cache) : nullptr;
    // Mode 2 relies on a cache from an earlier draw. Without one it becomes an ordinary draw,
    // which also lets the subtraction in step 18 run.
    if (cacheMode == 2 && (!slot || !slot->cache)) cacheMode = 0, interpolation = 0;
    // The attributes own the slot, so a slot of another kind is deleted before being replaced.
    if (attributes && !slot && (cacheMode & 1)) {
        delete attributes->cache;
        attributes->cache = slot = new RendererCacheSlot;
    }

    // 17. The descriptions.
    CDIMPLRenderer* renderer = GetRenderer();
    PixelBufferDesc source;
    source.rows = rows;
    source.columns = columns;
    // Interleaved samples lie side by side, so 512 columns of 8-bit RGB make a row of 1536 bytes.
    // With separate planes a row holds one sample per pixel, 512 bytes.
    source.rowStride = bitsAllocated / 8 * columns * (planarConfiguration == 0 ? std::max(samplesPerPixel, 1) : 1);
    // Counts the whole pixel for interleaved colour, so 8 bits become 24, while bitsStored remains
    // a figure per sample.
    source.bitsAllocated = samplesPerPixel == 3 && planarConfiguration == 0 ? bitsAllocated * 3 : bitsAllocated;
    source.bitsStored = bitsStored;
    source.planes = planarConfiguration ? 3 : 1;
    source.colourKind = samplesPerPixel == 1 && planarConfiguration == 0 ? 0 : (photometric == "YBR_FULL" ? 3 : 1);
    source.pixelRepresentation = pixelRepresentation;
    source.photometric = photometric;
    // The stated aspect ratio goes before the pixel spacing, and a zero in either pair means it is
    // not known. A row spacing of 0.4 and a column spacing of 0.2 give 2.
    if (zoomMode == 0) {
        if (aspectVertical != 0 && aspectHorizontal != 0) source.aspectRatio = aspectVertical / aspectHorizontal;
        else if (rowSpacing != 0 && columnSpacing != 0) source.aspectRatio = rowSpacing / columnSpacing;
    }
    source.pixels = GetPixelData(this);

    PixelBufferDesc target;
    target.rows = std::abs(bmi->biHeight);
    target.columns = bmi->biWidth;
    target.rowStride = bmi->biBitCount / 8 * bmi->biWidth;
    target.bitsAllocated = target.bitsStored = bmi->biBitCount;
    target.planes = bmi->biPlanes;
    target.colourKind = bmi->biBitCount > 8 && !singleChannel ? 1 : 0;
    target.pixels = bits;
    if (bmi->biHeight < 0) {
        // top row first: the renderer writes bottom-up, so it starts at the last row and steps back
        target.pixels = bits + static_cast<std::ptrdiff_t>(target.rows - 1) * target.rowStride;
        // The sign changes only after the start was computed from the positive stride. With 100
        // rows of 400 bytes, writing starts at byte 39600 and steps by -400.
        target.rowStride = -target.rowStride;
    }

    CSliceGeometry view;
    view.zoom = ZoomFactor();
    view.tile = tile;
    view.position = CVector(panX, panY, 0);
    view.displayLUT = voiTable_;
    view.displayRamp = voiRamp_.get();
    view.pixelForPixel = zoomMode == 1;
    view.scaled = zoomMode != 2;
    view.interpolation = interpolation == 0 || zoomMode == 1 ? 0 : interpolation;
    // The address of the pointer is passed, not the cache, so that the renderer can create one.
    // Without a slot the cache mode is forced to 0.
    view.cacheSlot = slot ? &slot->cache : nullptr;
    view.cacheMode = view.cacheSlot ? cacheMode : 0;
    if (COverlay* overlay = GetOverlay())
        for (int i = 0; i < overlay->GetPlaneCount(); ++i) {
            OverlayPlane plane;
            if (overlay->GetPlane(i, plane))
                view.overlays.push_back({plane.rows, plane.columns, plane.originRow, plane.originColumn, plane.data});
        }
    // rotation is a sign, not an angle: -1 swaps the axes. With both flips at 1 the row direction
    // is then (0,-1,0) and the column direction (-1,0,0), instead of (1,0,0) and (0,1,0).
    if (rotation == -1) {
        view.rowDirection = CVector(0, -flipY, 0);
        view.columnDirection = CVector(-flipX, 0, 0);
    } else {
        view.rowDirection = CVector(flipX, 0, 0);
        view.columnDirection = CVector(0, flipY, 0);
    }

    // 18. Digital subtraction of XA images.
    std::vector<std::uint16_t> averaged;
    if (modality == "XA" && cacheMode != 2) {
        if (!Display().subtractionOn) subtractionLatch = false;
        const ViewDrawValues& v = settings->view;
        const unsigned char* live = GetPixelData(this);
        // One extra frame is enough for averaging. If AverageFrames returns nothing, the image's
        // own pixels are used.
        if (v.extraFrames + 1 >= 2 && v.liveView) {
            averaged = AverageFrames({v.liveView, v.extraFrames});
            if (!averaged.empty()) live = reinterpret_cast<const unsigned char*>(averaged.data());
        }
        CImage* mask = v.maskView ? v.maskView->GetImage(v.maskImageIndex) : nullptr;
        // The mask is loaded on demand like the image itself, but a load that throws is reported
        // in a message and ends the draw with 0. The tile is still cleared on the way out.
        if (mask && !GetPixelData(mask)) {
            try {
                CPreloadImage* preloader = Display().preloader;
                if (Display().hasMainFrame && preloader) {
                    preloader->RequestImage(mask, 1, 0, 0, nullptr, static_cast<std::uint32_t>(GetActiveSeriesWindow()), true);
                } else {
                    mask->LoadAttributes();
                    mask->LoadImage(0, 0, 0, 1);
                }
            } catch (const KorviaException& e) {
                ShowDisplayMessage("Korvia", "There was a problem loading the image:\n" + e.GetMessage(), 0x30);
                return 0;
            } catch (const std::exception& e) {
                ShowDisplayMessage("Korvia", std::string("There was a problem loading the image:\n") + e.what(), 0x30);
                return 0;
            } catch (...) {
                ShowDisplayMessage("Korvia", "There was a problem loading the image.", 0x30);
                return 0;
            }
        }
        // A mask still without pixels draws the live image.
        const unsigned char* maskPixels = mask ? GetPixelData(mask) : nullptr;
        // SubtractMask is given no dimensions for the mask, so both images must have the same
        // layout. If they differ, the live image is drawn without subtraction.
        const bool sameShape = mask && mask->rows == rows && mask->columns == columns &&
                               mask->bitsAllocated == bitsAllocated && mask->samplesPerPixel == samplesPerPixel;
        // In cache mode 0 an image that is its own mask is drawn as it is, since subtracting it
        // from itself would leave no picture. Averaged frames lie in another buffer, so they are
        // subtracted even then.
        if (Display().subtractionOn && maskPixels && sameShape && !(cacheMode == 0 && maskPixels == live)) {
            unsigned char* result =
                SubtractMask(maskPixels, live, v.landmarkPercent, v.reverse, settings->shiftX, settings->shiftY);
            source.pixels = result;
            if (cacheMode == 0 && !subtractionLatch && GetAutoWL()) {
                subtractionLatch = true;
                // The window calculator is pointed at the subtracted pixels for this one
                // calculation and set back to the image's own below, because step 15 uses it for
                // the plain image.
                GetAutoWL()->SetPixels(result);
                float width = 0, centre = 0;
                GetAutoWL()->GetWindowLevel(&width, &centre,
                                            prefs::TheUserProfile().GetModalityIntPref(modality, AUTO_WL_ALGORITHM, 16));
                SetVOILUTTable(voiIndex, width, centre, invert, w.alpha, w.curve, -1);
                GetAutoWL()->SetPixels(GetPixelData(this));
                w.width = width, w.centre = centre;
                // The computed window is remembered and stored, so that the next draw starts from
                // it.
                lastWindowWidth = width, lastWindowCentre = centre;
                w.Store(*settings);
            }
        }
    }

    // 19.
    view.displayLUT = voiTable_;
    // Table and ramp are handed over again because step 18 may have made new ones since step 17.
    view.displayRamp = voiRamp_.get();
    if (!tileClear.done) view.clearTile = [&](const RECT& written) { tileClear.Around(written); };
    if (renderer) renderer->Render(view, source, target);
    // Clears the tile if the renderer is absent or never reported a written area. It must come
    // before the shutters and the text, which it would otherwise wipe out.
    tileClear.Around(RECT{});
    DrawShutters(settings->view.showShutters, dc);

    // 20. The text.
    dc->SetTextColor(RGBColour(255, 255, 255));
    // This changes the image's member itself, not a copy for the text. An image that is both a key
    // image and a fusion image ends up with the fusion wording.
    if (keyImage) seriesDescription = "KEY IMAGES";
    if (fusionImage) seriesDescription = "FUSION IMAGES";
    const RECT textRect = textRectArg ? *textRectArg : tile;
    int position[2] = {0, 0};
    const OverlayOptions noOptions;
    DrawOverlayText(*dc, textRect, options ? *options : noOptions, seriesIndex, seriesCount, imageIndex, imageCount,
                    flipX, flipY, rotation, position, settings->overlayTextMode, layoutArgument);
    return finish();
}

// Finds which flips and rotation bring the wanted row and column labels to their places, starting
// from the labels of the unturned image. The results are 1 for leave and -1 for negate.
void CImage::GetOrientationCorrection(const std::string& rowLabel, const std::string& columnLabel, int& flipX,
                                      int& flipY, int& rotation) {
    flipX = flipY = rotation = 1;
    std::array<std::string, 4> labels;
    GetOrientationLabel(1, 1, 1, labels);
    for (std::string& label : labels) {
        // One missing label makes the orientation unknown, so all three factors stay 1. The test
        // also guarantees that find can read a first letter from each label.
        if (label.empty() || label == " ") return;
        for (char& c : label) c = c == 'S' ? 'H' : c == 'I' ? 'F' : c;
    }
    auto find = [&](const std::string& wanted) {
        if (wanted.empty()) return -1;
        // Only the first letter counts, so an oblique label is matched by its leading direction.
        char first = wanted[0] == 'S' ? 'H' : wanted[0] == 'I' ? 'F' : wanted[0];
        for (int i = 0; i < 4; ++i)
            if (labels[static_cast<std::size_t>(i)][0] == first) return i;
        return -1;
    };
    // A label not found gives -1, which the + 1 below turns into row or column 0 of the table. One
    // known label can therefore still lead to a correction.
    const int r = find(rowLabel), c = find(columnLabel);
    // Which of x (flip x), y (flip y), z (rotation) to negate, by r (rows) and c (columns).
    static const char* const table[5][5] = {
        {"", "xz", "y", "yz", ""},
        {"x", "", "xy", "", "x"},
        {"yz", "z", "", "yz", ""},
        {"", "", "y", "", ""},
        {"xz", "xz", "", "xyz", ""},
    };
    // With the row label at position 1 and the column label at 0, table[2][1] is "z" and only the
    // rotation is negated. With 0 and 1, table[1][2] is "xy" and both flips are.
    for (const char* p = table[r + 1][c + 1]; *p; ++p) {
        if (*p == 'x') flipX = -flipX;
        if (*p == 'y') flipY = -flipY;
        if (*p == 'z') rotation = -rotation;
    }
}

// Blackens what lies outside the shutters, on top of the rendered image. Draw calls it before the
// text, so the overlay stays readable over the black.
void CImage::DrawShutters(int show, CDC* dc) {
    // Shape bits as the attributes store them: 1 rectangular, 2 circular (4, polygonal, is not painted).
    if (!show || !dc || !(shutterShapeBits & 3)) return;
    const RECT image = GetImageScreenRect();
    // A pointer left null tells ShutterSpans that this shape is not in use.
    const RECT* rect = nullptr;
    const RECT* circle = nullptr;
    RECT r{}, c{};
    if (shutterShapeBits & 1) {
        // The stored order is left, right, top, bottom, whereas the call takes left, top, right,
        // bottom; hence the indices 0, 2, 1, 3.
        r = ImageToScreenRect(shutter[0], shutter[2], shutter[1], shutter[3]);
        rect = &r;
    }
    if (shutterShapeBits & 2) {
        // Entry 4 is the centre's row, 5 its column and 6 the radius. Row 100, column 200 and
        // radius 50 give the square 150,50 to 250,150, which is then turned into screen
        // coordinates.
        c = ImageToScreenRect(shutter[5] - shutter[6], shutter[4] - shutter[6], shutter[5] + shutter[6],
                              shutter[4] + shutter[6]);
        circle = &c;
    }
    for (const RECT& span : ShutterSpans(image, rect, circle)) dc->FillSolidRect(span, RGBColour(0, 0, 0));
}

// Tells the image's source which part is on screen and at what scale. Nothing is sent once the
// image has a source load result or when it has no factory.
void CImage::NotifyVisibleRegion(int zoomMode, const RECT& visible, const RECT& imageRect, int rotation, int flipX,
                                 int flipY) {
    if (grayscaleConfigMissing) return;
    // Mode 0 takes the horizontal axis scale out of the zoom factor, mode 2 uses the factor as it
    // is, and any other mode counts as one to one.
    const double scale = zoomMode == 0 ? ZoomFactor() / GetAxisScaleX() : zoomMode == 2 ? ZoomFactor() : 1.0;
    RECT v = visible;
    if (rotation != -1) {
        if (flipX == -1) std::swap(v.left, v.right);
        if (flipY == -1) std::swap(v.top, v.bottom);
    } else {
        std::swap(v.left, v.right);
        std::swap(v.top, v.bottom);
        if (flipX == -1) std::swap(v.top, v.bottom);
        if (flipY == -1) std::swap(v.left, v.right);
    }
    if (sourceLoadResult || !factory) return;
    // Takes the smaller and larger edge of each pair, so the swaps above cannot produce a reversed
    // rectangle, and cuts it to the image. In an image 256 wide, -20 to 300 becomes 0 to 256.
    const RECT cut{std::max(std::min(v.left, v.right), imageRect.left), std::max(std::min(v.top, v.bottom), imageRect.top),
                   std::min(std::max(v.left, v.right), imageRect.right),
                   std::min(std::max(v.top, v.bottom), imageRect.bottom)};
    std::unique_ptr<DSXImageManager> manager(factory->CreateDSXImageManager());
    if (manager) manager->NotifyVisibleRegion(sopInstanceUID, scale, {cut.left, cut.top, cut.right, cut.bottom});
}

}  // namespace korvia::viewer
