// One volume of 16-bit values in system memory, cut into the bricks that become one volume
// texture each. Values are stored through a bit map that swaps bits 0-4 and 11-15 so a 5-6-5
// texel addresses the colour table by the input value. Not thread-safe, except that distinct
// volume slices may be stored from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CurveView.h"
#include "korvia/render3d/Manager3D.h"

namespace korvia::render3d {

class CKorvia3DProgressDlg;

// Advanced once per resampled volume slice while a volume is built.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void StepIt() = 0;
};

// One slice of one brick. Its pixels lie in the volume's block: zeros until written.
struct VolumeTile {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t* pixels = nullptr;

    bool SetSize(int w, int h);
    bool HasPixels() const { return pixels != nullptr; }
};

std::uint16_t MapValue16(std::uint16_t v);

class CKorviaVolumeData {
public:
    CKorviaVolumeData();
    ~CKorviaVolumeData();
    CKorviaVolumeData(const CKorviaVolumeData&) = delete;
    CKorviaVolumeData& operator=(const CKorviaVolumeData&) = delete;

    bool Allocate(int width, int height, int depth, int maxEdge, int subsample);
    // `sourceColumns` is the length of one source row; 0 means size x times the sub-sampling.
    bool StoreSlice(const std::uint16_t* source, int bytesPerVoxel, int z, int firstRow, int endRow,
                    int sourceColumns = 0);
    std::uint16_t* GetTilePixels(int xBrick, int yBrick, int zBrick, int sliceInBrick);
    bool FreeTilePixels(int xBrick, int yBrick, int zBrick, int sliceInBrick);
    int GetTileIndex(int xBrick, int yBrick, int z) const;
    int GetBrickEdgeX(int i) const { return Edge(edgesX_, i); }
    int GetBrickEdgeY(int i) const { return Edge(edgesY_, i); }
    int GetBrickEdgeZ(int i) const { return Edge(edgesZ_, i); }
    int GetTotalDepth() const;
    bool AllocateAllTiles();
    bool FreeTiles();
    bool LoadFromSliceArray(const std::vector<const std::uint16_t*>& slices);
    bool LoadFromBuffer(const std::uint16_t* buffer);
    bool LoadFromFiles(const std::string& prefix);
    bool LoadRawFile(const std::string& path, int bytesPerVoxel, int z);
    void UpdateHistogramFromTile();
    static bool ComputeTileHistogram(const VolumeTile& tile, CValueHistogram& histogram);
    bool ClearHistogram();
    std::uint64_t EstimateTextureMemory(const std::vector<VolumeSlice*>& slices, int targetCount, int maxEdge,
                                        float factor);
    static void SplitIntoBricks(std::vector<int>& edges, int length, int maxEdge);

    // Used by the builder.
    bool Resample(const VolumeSlice& first, const VolumeSlice& a, const VolumeSlice& b, const std::uint16_t* aPixels,
                  const std::uint16_t* bPixels, int shift, float nominalStep, float spacing, std::uint16_t* scratch,
                  ProgressSink* progress);
    static void AccumulateHistogram(const std::uint16_t* pixels, int columns, int rows, std::vector<std::uint32_t>& counts);
    bool BuildLogHistogram(const std::vector<std::uint32_t>& counts);
    static bool IsNear(float position, float slicePosition, float tolerance);
    static bool InterpolateSlice(std::uint16_t* out, float position, const VolumeSlice& a, const std::uint16_t* aPixels,
                                 const VolumeSlice& b, const std::uint16_t* bPixels);

    int SubSampling() const { return subsample_; }
    int BrickCountX() const { return bricksX_; }
    int BrickCountY() const { return bricksY_; }
    int BrickCountZ() const { return bricksZ_; }
    int SizeX() const { return sizeX_; }
    int SizeY() const { return sizeY_; }
    int SizeZ() const { return sizeZ_; }
    int TileCount() const { return static_cast<int>(tiles_.size()); }
    const VolumeTile* Tile(int index) const;
    const CValueHistogram& Histogram() const { return histogram_; }
    CValueHistogram& Histogram() { return histogram_; }
    // The input value of a stored voxel of volume slice z (0 for a tile never written).
    std::uint16_t ValueAt(int x, int y, int z) const;

private:
    static int Edge(const std::vector<int>& list, int i);
    bool AllocatePixels(std::size_t tile);
    void ReleaseBlock();

    // Every tile's pixels in one mapping: one mapping and one release for the whole volume, and
    // the first writes of several threads do not queue for the address space. Freed tiles give
    // their pages back in runs from the first tile on, the order textures are made in.
    std::uint16_t* block_ = nullptr;
    std::size_t blockBytes_ = 0;
    std::vector<std::size_t> tileOffsets_;  // values into the block
    std::vector<std::uint8_t> freed_;  // not bits: distinct tiles are written from several threads
    std::size_t releasedTiles_ = 0, releasedBytes_ = 0;
    bool reusedReleased_ = false;  // a tile given back was written again: no more pages go back

    int subsample_ = 1;
    int bricksX_ = 0, bricksY_ = 0, bricksZ_ = 0;
    int sizeX_ = 0, sizeY_ = 0, sizeZ_ = 0;
    std::vector<std::unique_ptr<VolumeTile>> tiles_;
    std::vector<int> edgesX_, edgesY_, edgesZ_;
    std::vector<int> zBrickOfSlice_;
    std::vector<int> sliceInBrick_;
    std::vector<int> firstTileOfZBrick_;
    CValueHistogram histogram_;
};

}  // namespace korvia::render3d
