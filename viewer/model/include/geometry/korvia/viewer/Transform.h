// Image pixels <-> tile (screen) pixels under a zoom mode, zoom, pan, flips and a quarter turn,
// and image pixels <-> patient space through the plane geometry of an image. The base of the
// image object and of everything drawn over an image, so that all agree where a pixel lies.
// Not thread-safe: one object is used from one thread at a time.
#pragma once

#include "korvia/viewer/Geometry.h"

namespace korvia::viewer {

// What a transform reads of its image.
class ImageGeometry {
public:
    virtual void GetPixelAspect(float& vertical, float& horizontal) const = 0;
    virtual void GetPixelSpacing(double& rowSpacing, double& columnSpacing) const = 0;
    virtual CVector GetRowDirection() const = 0;
    virtual CVector GetColumnDirection() const = 0;
    virtual CVector GetImagePosition() const = 0;

protected:
    ~ImageGeometry() = default;
};

class CTransform {
public:
    enum ZoomMode { ZOOM_SCALED = 0, ZOOM_PIXEL = 1, ZOOM_FIXED = 2, ZOOM_RECTANGLE = 3 };

    CTransform() = default;
    CTransform(const CTransform&) = default;
    CTransform& operator=(const CTransform&) = default;
    virtual ~CTransform() = default;
    bool operator==(const CTransform&) const = default;

    virtual void Set(int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop, int dstRight,
                     int dstBottom, float zoom, int panX, int panY, int flipX, int flipY, int rotation,
                     const ImageGeometry* geometry, int zoomMode);

    void UpdateScales() const;
    double ZoomFactor() const;
    POINT ScreenToImage(int x, int y) const;
    POINT ImageToScreen(int x, int y) const;
    RECT ImageToScreenRect(int left, int top, int right, int bottom) const;
    RECT ScreenToImageRect(int left, int top, int right, int bottom);
    double ImageToScreenLength(double n) const;
    double ScreenToImageLength(double n) const;
    SIZE ImageToScreenSize(int cx, int cy) const;
    SIZE ScreenToImageSize(int cx, int cy) const;
    RECT GetVisibleRects();
    void ZoomToImageRect(int left, int top, int right, int bottom, float& zoom, int& panX, int& panY) const;
    static void SplitRect(const RECT& a, const RECT& b, RECT* left, RECT* right, RECT* top, RECT* bottom);

    CVector ImageToPatient(int x, int y) const;
    CVector ScreenToPatient(int x, int y) const;
    POINT ComputeVolumeProjection(const CVector& p) const;

    // State, for the drawing and the tests.
    const RECT& GetFitRect() const { return fitRect_; }
    const RECT& GetDestinationRect() const { return dstRect_; }
    float GetFitScale() const { return fitScale_; }
    const RECT& GetImageScreenRect() const { return imageScreenRect_; }
    const RECT& GetVisibleScreenRect() const { return visibleScreenRect_; }
    const RECT& GetVisibleImageRect() const { return visibleImageRect_; }
    int GetZoomMode() const { return zoomMode_; }
    double GetAxisScaleX() const { return scaleX_; }
    double GetAxisScaleY() const { return scaleY_; }

protected:
    void SetGeometrySource(const ImageGeometry* geometry) { geometry_ = geometry; }

private:
    bool Rotated() const { return rotation_ == -1; }
    int SourceWidth() const { return srcRect_.right - srcRect_.left; }
    int SourceHeight() const { return srcRect_.bottom - srcRect_.top; }

    mutable double zoom_ = 1.0;
    int panX_ = 0, panY_ = 0;
    int flipX_ = 1, flipY_ = 1;
    int rotation_ = 1;
    mutable double scaleX_ = 1.0, scaleY_ = 1.0;
    float fitScale_ = 1.0f;
    int zoomMode_ = 0;
    POINT centre_;
    SIZE half_;
    RECT srcRect_{0, 0, 1, 1};
    RECT dstRect_{0, 0, 1, 1};
    RECT fitRect_{0, 0, 1, 1};
    RECT imageScreenRect_{0, 0, 1, 1};
    RECT visibleScreenRect_{0, 0, 1, 1};
    RECT visibleImageRect_{0, 0, 1, 1};
    const ImageGeometry* geometry_ = nullptr;
};

}  // namespace korvia::viewer
