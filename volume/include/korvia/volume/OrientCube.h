// A small wire-frame cube with patient-direction letters on its faces, showing how a rendered
// volume is turned. Used on the thread that owns the painter.
#pragma once

#include "korvia/volume/Geometry.h"

#include <cstdint>
#include <string>

class CkvOrientCube {
public:
    // Direction cosines of the image rows and columns in patient coordinates.
    CkvOrientCube(const float row[3], const float column[3]);
    CkvOrientCube(const CkvOrientCube&) = default;
    CkvOrientCube& operator=(const CkvOrientCube&) = default;
    virtual ~CkvOrientCube() = default;

    void SetRotationMatrix(const float m[3][3]);
    void SetXRotation(int degrees);
    void SetYRotation(int degrees);
    void SetZRotation(int degrees);
    void DrawCube(IkvPainter* painter, const CkvRect& rect) const;

    float m_rotation[3][3];
    float m_xRotation[3][3];
    float m_yRotation[3][3];
    float m_zRotation[3][3];
    float m_orientation[3][3];
    std::string m_labels[6];  // faces +X, +Y, -Z, -Y, +Z, -X
    int m_showLabels = 1;
    int m_lineWidth = 1;
    std::uint32_t m_lineColor = 0x00FFFFFF;
};
