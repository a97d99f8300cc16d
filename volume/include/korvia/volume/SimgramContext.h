// Maximum-intensity and summed ("simgram") projections of a resampled volume, optionally as a
// red/blue stereo pair, rendered on the caller's thread or on one background render thread that
// reports to a notify window; slab stacks and crop-box editing; painting into a painter.
#pragma once

#include "korvia/volume/VolumeContext.h"
#include "korvia/volume/VolumeMPR.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The messages of the render thread and of painting (WM_USER + 100 and + 101).
inline constexpr unsigned kvWM_USER = 0x400;
inline constexpr unsigned kvProjectionReadyMessage = kvWM_USER + 100;
inline constexpr unsigned kvProjectionProgressMessage = kvWM_USER + 101;

// Receives the render thread's messages. Post may be called on any thread and must not block on
// the context (the user-interface side queues the message and handles it later).
class IkvNotifyWindow {
public:
    virtual ~IkvNotifyWindow() = default;
    virtual void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

class CkvSimgramContext : public CkvVolumeContext {
public:
    CkvSimgramContext(CkvVolume* volume, const CkvRect& rect);
    // A copy for another view: the same volume, rotation, boxes, zoom and display switches, with
    // its own tables, image and slabs (never shared), and no render thread.
    CkvSimgramContext(CkvSimgramContext& other, int);
    ~CkvSimgramContext() override;
    CkvSimgramContext(const CkvSimgramContext&) = delete;
    CkvSimgramContext& operator=(const CkvSimgramContext&) = delete;

    // Renders (stopping a background render first), then paints.
    void DisplayProjection(IkvPainter* painter, int step, int, int direct) override;

    void SetSuperBlackMode(int mode) { m_superBlack = mode; }
    int GetSuperBlackMode() const { return m_superBlack; }
    void SetStereoMode(int mode) { m_stereo = mode; }
    int GetStereoMode() const { return m_stereo; }
    int GetMIPMode() const { return m_mipMode; }
    void SetDC(IkvPainter* painter) { m_dc = painter; }
    int IsProjectionReady() const { return m_projectionReady.load(); }
    void SetMIPMode(int mode);
    // Builds the window/level table of the current mode.
    void SetWindowLevel(int width, int level);

    void RenderInBackground(IkvNotifyWindow* window);
    void KillRenderThread(int wait);

    // Slabs and crop box.
    unsigned short* GetSlabbedVolume(int argument, int rebuild);
    void StopSlabbing() { m_stopSlabbing = 1; }
    int IsCropped() const;
    unsigned int IsOverCropLine(const CkvPoint& device, int tolerance);
    void MoveCropPlane(int dx, int dy);
    void DrawBox(IkvPainter* painter);

    // Painting.
    void Display(IkvPainter* painter, int a, int direct);
    void VanillaDisplay(IkvPainter* painter, int);
    int Interpolate24to24(const std::uint32_t* source, int sourceWidth, int sourceHeight, const CkvRect& sourceRect,
                          std::uint32_t* target, int targetWidth, int targetHeight, const CkvRect& targetRect);
    int Interpolate8to8(const std::uint32_t* source, int sourceWidth, int sourceHeight, const CkvRect& sourceRect,
                        std::uint8_t* target, int targetWidth, int targetHeight, const CkvRect& targetRect);
    static void CreateDIBHeader(CkvBitmapInfo* header, int width, int height, int grey);
    void DrawProgressBar(IkvPainter* painter, int value, int range, std::uint32_t fill, std::uint32_t frame,
                         const std::string& text, int clear);
    void DrawMPRPlane(IkvPainter* painter);
    const CkvRect& GetRect() const { return m_rect; }

    // The window/level table of the given mode (read-only view for callers writing it out).
    const std::uint32_t* SummedTable() const { return m_summedTable.get(); }
    const std::uint32_t* MipTable() const { return m_mipTable.get(); }

    CkvVolumeMPR* m_mprPlane = nullptr;  // not owned
    std::unique_ptr<std::uint32_t[]> m_image;
    int m_selectedCropPlane = 0;
    int m_hitEdge = 0;
    int m_halfCanvas = 0;
    std::uint32_t m_maxRawValue = 0;
    std::unique_ptr<std::uint32_t[]> m_summedTable;
    std::unique_ptr<std::uint32_t[]> m_mipTable;
    int m_imageRows = 0;
    int m_imageWidth = 0;
    std::unique_ptr<std::uint8_t[]> m_displayBits;
    std::unique_ptr<CkvBitmapInfo> m_displayHeader;
    int m_drawCropBox = 1;
    int m_vanillaDisplay = 0;
    int m_aboveWindowBlack = 0;
    int m_superBlack = 0;
    int m_stereo = 0;
    int m_showProgressBar = 1;
    float m_stereoAngle = 3.178f;
    float m_stereoPivot = 0.0f;
    int m_previewStep = 2;
    std::atomic<int> m_abort{0};
    int m_slabDepth = 0;
    int m_slabColumns = 0;
    int m_slabRows = 0;
    int m_slabCount = 0;
    std::atomic<double> m_progress{0.0};
    int m_fullQuality = 0;
    double m_forwardExponent = 3.2;
    double m_inverseExponent = 0.3125;
    double m_lastRenderSeconds = 0.0;
    IkvPainter* m_dc = nullptr;
    int m_mipMode = 0;
    std::unique_ptr<std::uint16_t[]> m_slabVolume;
    IkvNotifyWindow* m_notifyWindow = nullptr;
    float m_displayedMatrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::recursive_mutex m_displayLock;
    std::recursive_mutex m_renderLock;
    std::atomic<int> m_projectionReady{0};
    std::atomic<int> m_rendering{0};
    std::atomic<int> m_stopSlabbing{0};
    std::unique_ptr<std::thread> m_renderThread;

    // Workers a projection spreads its rows over (1 = the calling thread only); 0 picks from the
    // machine. Not part of the picture: every count renders the same image.
    int m_renderWorkers = 0;
    // Rays parallel to a volume axis are reduced slice by slice over a run of neighbours (memory
    // order); 0 walks every ray on its own. Either way the picture is the same.
    int m_alignedSweep = 1;

protected:
    int GenerateProjection(int step, int preview);
    int StereoProjection(int step, int preview);
    std::int64_t LineX(int x0, int y0, int z0, int x1, int y1, int z1, int incX, int incY, int incZ, int rowLength,
                       int sliceLength, const unsigned short* voxels, int mip) const;
    std::int64_t LineY(int x0, int y0, int z0, int x1, int y1, int z1, int incX, int incY, int incZ, int rowLength,
                       int sliceLength, const unsigned short* voxels, int mip) const;
    std::int64_t LineZ(int x0, int y0, int z0, int x1, int y1, int z1, int incX, int incY, int incZ, int rowLength,
                       int sliceLength, const unsigned short* voxels, int mip) const;
    int CreateSlabbedVolume(int);
    int SelectPlane(int edge, const CkvPoint& point);

private:
    friend struct SimgramRenderer;
    unsigned WorkThreadProjection();
    void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    void StopRenderAndWait();
    void JoinFinishedThread();
    void ApplyPreviewAdaptation(double seconds, double slow, double fast, bool widthRule);
    // The walk's table: the one of the current mode, as a private copy for this projection so
    // that a table rebuilt meanwhile on the user-interface thread never changes under a ray.
    std::unique_ptr<std::uint32_t[]> SnapshotTable(bool mip);
    void Publish(const std::uint32_t* raw, int rows, int width, int halfCanvas, double scale, const float m[3][3]);

    const std::uint32_t* m_publishedImage = nullptr;
    std::size_t m_imageSize = 0;
    std::vector<std::uint32_t> m_rawScratch;  // used under the render lock only
    // The last table build's switches (its first build always runs).
    bool m_built = false;
    int m_builtInvert = 0;
    int m_builtAboveBlack = 0;
    int m_builtMip = 0;
    // +1 when the table of the mode is non-decreasing, -1 non-increasing, 0 neither: a MIP walk
    // may then take the raw extreme and map it once.
    int m_summedOrder = 0;
    int m_mipOrder = 0;
};
