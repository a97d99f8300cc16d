// Turns a described pixel buffer into the pixels of one tile of a bottom-up screen bitmap: turn,
// mirror, crop, scale, the display lookup table, overlay planes burned in, grey to colour or
// colour to grey, packing. Also reads TIFF, JPEG and JPEG 2000 files into a buffer and writes a
// buffer as a JPEG or TIFF file. One renderer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/Geometry.h"

struct CDisplayRamp;

namespace korvia::viewer {

struct PixelBufferDesc {
    int rows = 0;
    int columns = 0;
    int rowStride = 0;       // bytes from one row to the next (negative: rows run upwards in memory)
    int bitsAllocated = 0;   // 8, 16, 24 or 32
    int bitsStored = 0;
    int planes = 1;          // 1 interleaved, 3 separate colour planes
    int colourKind = 0;      // source: 0 grey, 1 RGB, 3 YBR_FULL; target: 1 colour, 0 grey
    int pixelRepresentation = 0;  // 1: grey samples are signed
    double aspectRatio = 1.0;
    std::string photometric;
    unsigned char* pixels = nullptr;  // not owned (LoadImageFile hands out a new[] buffer)
};

// The renderer's resampled image, kept in the display attributes' cache slot between a window
// change and the next.
struct RenderCache {
    int width = 0, height = 0, bands = 1;
    bool wide = false;
    std::vector<std::uint8_t> u8;
    std::vector<std::uint16_t> u16;
};

struct OverlayEntry {
    int rows = 0, columns = 0, originRow = 0, originColumn = 0;
    const unsigned char* data = nullptr;  // rows x columns bytes of 0 or 255; not owned
};

// What the renderer reads of the view.
struct CSliceGeometry {
    CVector rowDirection{1, 0, 0};
    CVector columnDirection{0, 1, 0};
    CVector position;  // x = pan x, y = pan y
    double zoom = 1.0;
    int interpolation = 0;  // 0 none, 1 bilinear, 2 bicubic
    int screenInversion = 0;
    RECT tile{0, 0, 0, 0};
    int cacheMode = 0;      // 0 full render; bit 1 resample into the cache; bit 2 render from it
    bool pixelForPixel = false;
    bool scaled = true;
    const unsigned char* displayLUT = nullptr;  // 2^(bits stored) bytes
    // Set: displayLUT's bytes as arithmetic (every entry checked against it), for wide grey samples.
    const CDisplayRamp* displayRamp = nullptr;
    std::unique_ptr<RenderCache>* cacheSlot = nullptr;  // owned by the display attributes
    std::vector<OverlayEntry> overlays;
    // Set: the tile is cleared by the caller, once a render, told how. Called with the rectangle
    // the render wrote in full, after it (clear the tile around it), or with an empty one before
    // anything is written (clear it all).
    std::function<void(const RECT&)> clearTile;
};

class CDIMPLRenderer {
public:
    CDIMPLRenderer() = default;
    virtual ~CDIMPLRenderer() = default;
    CDIMPLRenderer(const CDIMPLRenderer&) = delete;
    CDIMPLRenderer& operator=(const CDIMPLRenderer&) = delete;

    // The kit needs no session; kept so callers open one before use. 1 on success.
    int CreateSession(const char* logPath);
    bool HasSession() const { return session_; }

    // 1 when every requested pass ran (or nothing of the image is visible), 0 on a failure: no
    // target, an unknown cache mode, an unusable source, a pass that could not run.
    int Render(const CSliceGeometry& geometry, const PixelBufferDesc& source, const PixelBufferDesc& target);

    // TIFF, JPEG, J2K or JP2 into 8-bit samples; the description gets a new[] buffer the caller
    // owns. Any other file leaves the description untouched; false then or when reading fails.
    bool LoadImageFile(const std::string& path, PixelBufferDesc& description);
    // File type 2 JPEG, 3 TIFF; the description is a bottom-up 8-bit grey or 3-plane colour image.
    // 1 on success, 0 when the file could not be written.
    int SaveImage(const PixelBufferDesc& description, const std::string& path, int fileType);

    // The rectangles of one render, for the drawing and the tests.
    struct Rects {
        RECT D{}, C{}, S{};
        int W = 0, H = 0;
        double fx = 1, fy = 1, scale = 1;
        bool visible = false;
    };
    static Rects ComputeRects(const CSliceGeometry& geometry, const PixelBufferDesc& source);

private:
    bool session_ = false;
};

}  // namespace korvia::viewer
