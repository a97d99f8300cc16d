// The geometry every view of a resampled volume shares: rotation, zoom, the volume and crop
// boxes, and the mapping between device points and the projection frame. A projection point p
// maps to the volume point p * T (row vector times the 3x3 matrix T).
#pragma once

#include "korvia/volume/Geometry.h"
#include "korvia/volume/Volume.h"

#include <memory>
#include <vector>

class CkvVolumeContext {
public:
    struct LINE {
        int startX = 0, startY = 0, endX = 0, endY = 0;
        int highlight = 0;
        int visible = 1;  // 0 for the edges meeting the corner farthest from the viewer
    };

    CkvVolumeContext() = default;
    CkvVolumeContext(CkvVolume* volume, const CkvRect& rect) { Initialize(volume, rect); }
    virtual void SetZoom(float zoom);
    virtual ~CkvVolumeContext();
    virtual void DisplayProjection(IkvPainter* painter, int, int, int) = 0;

    // The volume is not owned and must outlive the context.
    void Initialize(CkvVolume* volume, const CkvRect& rect);

    int GetXRotation() const { return m_xRotation; }
    int GetYRotation() const { return m_yRotation; }
    int GetZRotation() const { return m_zRotation; }
    float GetZoom() const { return m_zoom; }
    float GetPixelSpacing() const { return m_volume ? static_cast<float>(m_volume->m_pixelSpacing) : 0.0f; }
    void SetCropMode(int mode) { m_cropMode = mode; }
    int GetCropMode() const { return m_cropMode; }
    void SetRotateMode(int mode) { m_rotateMode = mode; }
    int GetRotateMode() const { return m_rotateMode; }
    void SetWindowLevelMode(int mode) { m_windowLevelMode = mode; }
    int GetWindowLevelMode() const { return m_windowLevelMode; }
    void SetInvert(int invert) { m_invert = invert; }
    int GetInvert() const { return m_invert; }

    void SetRect(const CkvRect& rect);
    // Turn the view about the projection frame's axes (whole degrees).
    void SetXRotation(int degrees);
    void SetYRotation(int degrees);
    void SetZRotation(int degrees);
    void GetTMatrix(float out[3][3]) const;
    void GetVolumeRotation(int& x, int& y, int& z);
    void SetOrientation(const float row[3], const float column[3], const float normal[3]);
    void SetOrientation(int code);
    void DC2Projection(const CkvPoint& device, CkvPoint& projection) const;
    void Projection2DC(const CkvPoint& projection, CkvPoint& device) const;
    // out = in * M^-1.
    void Volume2Projection(const float in[3], float out[3], const float m[3][3]) const;
    void GetBoundingBoxCorners(float corners[8][3], int cropped) const;
    void GetProjectionLimits(const float m[3][3], const float a[3], const float b[3], float max[3],
                             float min[3]) const;
    void ProjectBoundingBox(const float m[3][3], int cropped);
    int ProjectionPtBehindBox(const float p[3]) const;
    int GetLineBoxIntersection(const float p1[3], const float p2[3], const float m[3][3], float entry[3],
                               float exit[3]) const;
    int CreateReducedVolumes();

    float m_marker[3] = {0, 0, 0};
    int m_orientation = 0;
    CkvVolume* m_volume = nullptr;
    std::unique_ptr<CkvVolume> m_reducedVolume2;
    std::unique_ptr<CkvVolume> m_reducedVolume;
    int m_step = 0;
    int m_windowWidth = 0;
    int m_windowLevel = 0;
    CkvRect m_rect;
    int m_rectChanged = 0;
    float m_zoom = 1.0f;
    float m_zScale = 1.0f;  // slice spacing / pixel spacing
    int m_xRotation = 0, m_yRotation = 0, m_zRotation = 0;
    float m_xStep[3][3] = {}, m_yStep[3][3] = {}, m_zStep[3][3] = {};
    float m_boxMax[3] = {0, 0, 0};
    float m_projectionCorner[3] = {0, 0, 0};
    float m_viewDirection[3] = {0, 0, 1};
    float m_screenX[3] = {1, 0, 0};
    float m_screenY[3] = {0, 1, 0};
    float m_boxMin[3] = {0, 0, 0};
    int m_R = 0;  // projection half-size, even
    float m_cropMax[3] = {0, 0, 0};
    float m_cropMin[3] = {0, 0, 0};
    float m_orientationVectors[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float m_T[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float m_orientationMatrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<LINE> m_cropEdges;
    std::vector<LINE> m_boxEdges;
    int m_rotationChanged = 0;
    int m_windowLevelChanged = 0;
    int m_cropMode = 0;
    int m_zoomChanged = 0;
    int m_rotateMode = 0;
    int m_windowLevelMode = 0;
    int m_invert = 0;
};

// Ray from origin along the unit direction against the box [lo, hi]; false when it misses or
// starts inside.
bool kvRayBoxIntersect(const float lo[3], const float hi[3], const float origin[3], const float direction[3],
                       float entry[3], float exit[3]);
// Squared distance of (px, py) to the edge; -1.0 for a point edge or a foot outside the edge.
double kvEdgeDistanceSquared(int x1, int y1, int x2, int y2, int px, int py);
