// CKorviaVolumeTextureManager: one volume cut into bricks (one 3-D texture each) and, per frame,
// the stack of slicing planes perpendicular to the volume axis that faces away from the viewer,
// cut into one polygon per brick and written as triangle lists. It keeps no graphics objects:
// the device uploads each brick's texels and draws its vertex and index arrays.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Box.h"
#include "RowMatrix.h"
#include "VolumeData.h"

namespace korvia::render3d {

constexpr int kMaxSlicePlanes = 2048;
constexpr int kBrickVertexCapacity = 10240;
constexpr int kBrickIndexCapacity = 12288;
// Edge in texels of the cells whose value ranges decide which part of a brick is drawn.
constexpr int kOccupancyCell = 8;

struct SliceVertex {
    float x, y, z;
    std::uint32_t diffuse;
    float u, v, w;
};
static_assert(sizeof(SliceVertex) == 28);

struct SlicePolygon {
    Vec3 points[6];
    int count = 0;
};

struct SlicePlane {
    Vec3 normal;
    float d = 0;  // plane: normal . p + d = 0
};

bool IntersectSegment(const Vec3& p0, const Vec3& p1, const SlicePlane& plane, Vec3& point);
bool IntersectBoxPlane(const CKorvia3DBox& box, const SlicePlane& plane, SlicePolygon& polygon);
void FindNearFar(const CKorvia3DBox& box, const Vec3& origin, const Vec3& direction, Vec3& nearPoint, Vec3& farPoint);
bool MapToTexture(const CKorvia3DBox& textureBox, SlicePolygon& texture, const CKorvia3DBox& modelBox,
                  const SlicePolygon& model);
// The face of the box whose outward normal is closest to the viewing direction (-1 for none).
int ChooseSliceFace(const CKorvia3DBox& box, const Vec3& direction);

struct CVolumeBrick {
    CVolumeBrick(const CKorvia3DBox& model, const CKorvia3DBox& texture);
    bool Clip(const CKorvia3DBox& clip);
    bool IsEmpty() const { return clippedModel.invalid; }
    void ResetCounts();

    CKorvia3DBox clippedModel, clippedTexture, modelBox, textureBox;
    int edge[3] = {0, 0, 0};
    // Input values, x fastest; handed to the device, which frees them once uploaded.
    std::vector<std::uint16_t> texels;
    std::uint32_t texture = 0;  // the device's name for the brick's texture
    int fastestAxis = 0;        // the volume axis its texels run along first
    std::vector<SliceVertex> vertices;
    std::vector<std::uint32_t> indices;
    bool hasBuffers = false;
    std::array<int, kMaxSlicePlanes> firstVertex{};
    std::array<int, kMaxSlicePlanes> vertexCount{};
    std::array<int, kMaxSlicePlanes> firstIndex{};
    std::array<int, kMaxSlicePlanes> indexCount{};
    int totalVertices = 0;
    int totalTriangles = 0;

    // Value range of each cell (and of the whole brick), widened by the neighbour texels the
    // linear filter blends in, so a cell whose range draws nothing gives no sample that draws.
    int cells[3] = {0, 0, 0};
    std::vector<std::uint16_t> cellLow, cellHigh;
    std::uint16_t low = 0, high = 0;
    void ComputeCells();
    // The part of the model box where the current table draws something; invalid for none.
    CKorvia3DBox occupiedModel;
    // The clipped boxes cut to the occupied part: what the planes are sliced through.
    CKorvia3DBox shownModel, shownTexture;
    // Nothing of the brick can show under the current table: it is not drawn at all.
    bool skipped = false;
    // Per slicing axis and cell layer along it, rectangles of cells (across the other two axes,
    // in axis order) that cover every cell the table shows; a plane is drawn only over those.
    // Empty when the whole plane is drawn.
    struct CellRect {
        int u0, u1, v0, v1;  // cells [u0, u1) x [v0, v1)
    };
    std::array<std::vector<std::vector<CellRect>>, 3> cover;
    void ComputeCover(const std::vector<bool>& shownCells);
    // Non-zero for each cell the table shows (x fastest), for the rays to pass over the others; empty
    // when every cell is drawn. The version counts its changes.
    std::vector<std::uint8_t> shownCells;
    std::uint32_t shownVersion = 0;
    // The device's texture of them and the version it holds.
    std::uint32_t cellTexture = 0;
    std::uint32_t cellTextureVersion = 0;
    int cellTextureAxis = 0;
};

// For each stored value v, shown[v + 1] - shown[v] is 1 when the table draws something for it:
// a running count, so any value range is tested at once.
using ShownValues = std::vector<std::uint32_t>;
ShownValues CountShownValues(const std::uint8_t* const planes[4], bool alphaOnly);

class CKorviaVolumeTextureManager {
public:
    bool Load(CKorviaVolumeData* volume, const CKorvia3DBox& modelBox, ProgressSink* progress);
    bool SetClipBox(const CKorvia3DBox& clip);
    // Regenerates the brick order, the planes and the arrays for an eye looking at `target`.
    bool Update(const Vec3& eye, const Vec3& target);
    bool SetFastMode(bool on);
    // Limits the drawing to the parts of the bricks whose values the table shows; null shows all.
    void SetShownValues(const ShownValues* shown);
    void SetMatrices(const Mat4& world, const Mat4& view, const Mat4& projection, const Viewport& viewport);
    void ReleaseBuffers();
    void RestoreBuffers();

    bool Loaded() const { return loaded_; }
    bool Dirty() const { return dirty_; }
    int PlaneCount() const { return planeCount_; }
    int ChosenFace() const { return face_; }
    const Vec3& SlicingOrigin() const { return origin_; }
    const Vec3& SlicingDirection() const { return direction_; }
    std::vector<std::unique_ptr<CVolumeBrick>>& Bricks() { return bricks_; }
    const std::vector<std::unique_ptr<CVolumeBrick>>& Bricks() const { return bricks_; }
    const std::vector<int>& DrawOrder() const { return drawOrder_; }
    const SlicePolygon& ModelPolygon(int plane, int brick) const {
        return model_[static_cast<std::size_t>(plane) * bricks_.size() + static_cast<std::size_t>(brick)];
    }
    const SlicePolygon& TexturePolygon(int plane, int brick) const {
        return texture_[static_cast<std::size_t>(plane) * bricks_.size() + static_cast<std::size_t>(brick)];
    }
    int GetProjectedExtent(int face) const;
    // Exposed for the capacity checks: fills the arrays from the current polygons.
    bool FillBuffers();
    void GeneratePlanes();
    void SortBricks();

private:
    bool CreateBricks(ProgressSink* progress);
    void CreateBuffers();
    void CutToShown();
    Vec3 FaceOrigin(int face) const;
    int CountPlanes(int face, const Vec3& origin) const;

    std::vector<std::unique_ptr<CVolumeBrick>> bricks_;
    std::vector<SlicePolygon> model_, texture_;
    std::vector<int> drawOrder_;
    CKorvia3DBox prism_, volumeBox_;
    Vec3 origin_, target_, direction_;
    int size_[3] = {0, 0, 0};
    CKorviaVolumeData* volume_ = nullptr;
    bool loaded_ = false;
    bool dirty_ = false;
    int planeCount_ = 0;
    int face_ = -1;
    bool fast_ = false;
    bool haveMatrices_ = false;
    // The eye and target the current planes and arrays were made for.
    bool built_ = false;
    Vec3 builtEye_, builtTarget_;
    Mat4 world_, view_, projection_;
    Viewport viewport_;
};

}  // namespace korvia::render3d
