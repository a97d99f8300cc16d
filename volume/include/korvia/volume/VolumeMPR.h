// An oblique reformatting plane over a volume context, in the context's projection frame.
#pragma once

#include "korvia/volume/VolumeContext.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CkvVolumeMPR {
public:
    CkvVolumeMPR() = default;
    explicit CkvVolumeMPR(CkvVolumeContext* context) { Create(context); }
    explicit CkvVolumeMPR(const CkvVolumeMPR* other) { CopyFrom(*other); }
    // Copies never take the pixel buffer.
    CkvVolumeMPR(const CkvVolumeMPR& other) { CopyFrom(other); }
    CkvVolumeMPR& operator=(const CkvVolumeMPR& other);
    virtual ~CkvVolumeMPR() = default;

    // The context is not owned and must outlive the plane.
    void Create(CkvVolumeContext* context);

    void GetCoefficients(float abc[3], float& d, int) const;
    void OffsetPlane(float distance) { m_plane[3] += distance; }
    void OffsetPlane(const float v[3]);
    void TransformPlane(const float m[3][3]);
    void RotatePlaneX(int degrees);
    void RotatePlaneY(int degrees);
    void GetCorners(float c1[3], float c2[3], float c3[3], float c4[3]) const;

    int GetStackInfo(int& position, int& size) const;
    void UpdateMPR();
    void SetStackStep(double millimetres);
    int SetCurrentStackPos(int n);

    int GeneratePixelData(int interpolate);
    void GetOrientationVectors(float row[3], float column[3]) const;
    void GetPatientPosition(float position[3]) const;

    int RayPlaneIntersect(const float origin[3], const float direction[3], float hit[3]) const;
    int RayMPRIntersect(const float origin[3], const float direction[3], const float upper[3],
                        const float lower[3], float hit[3]) const;
    int LinePlaneIntersect(const float a[3], const float b[3], float hit[3]) const;
    // Room for six points.
    void GetPlaneBoxIntersectionPoints(CkvPoint points[6], int& count) const;
    int IsOverMPRPlane(const CkvPoint& device) const;

    int m_rows = 0;
    int m_columns = 0;
    std::unique_ptr<std::uint16_t[]> m_pixels;
    std::uint32_t m_outlineColor = 0x0000FFFF;
    int m_outlineWidth = 1;
    int m_stackPosition = 0;
    int m_stackSize = 0;
    float m_reserved[3] = {0, 0, 0};
    float m_stackStep = 1.0f;
    float m_plane[4] = {0, 0, -1, 0};
    float m_xAxis[3] = {1, 0, 0};
    float m_yAxis[3] = {0, -1, 0};
    float m_rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    CkvVolumeContext* m_context = nullptr;

private:
    void CopyFrom(const CkvVolumeMPR& other);
    // The buffer the last plane was made in and its size: the next plane of no greater size reuses
    // it, as long as m_pixels still holds that buffer.
    const std::uint16_t* m_madeIn = nullptr;
    std::size_t m_madeCapacity = 0;
    void Centre(float o[3]) const;
};
