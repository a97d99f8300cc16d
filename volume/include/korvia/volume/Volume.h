// A CT or MR series as one block of unsigned 16-bit voxels, x fastest, then y, then z. Signed
// data is stored with its zero at 32,768. Public members are read and written by the viewer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CkvPlannedFill;

class CkvVolume {
public:
    struct CVolumeSlice {
        std::unique_ptr<std::uint16_t[]> pixels;  // width x height values
        const std::uint16_t* placed = nullptr;      // or its place in the voxel block (planned)
        double position = 0.0;                      // distance along the stack in mm
        int extraRows = 0;                          // zero rows the tilt correction adds
        int rowsAbove = 0;                          // of those, the rows above this slice
        const std::uint16_t* Data() const { return pixels ? pixels.get() : placed; }
    };

    CkvVolume();
    CkvVolume(unsigned int width, unsigned int height, unsigned int depth, int orientation,
              double pixelSpacing, int bitsStored);
    virtual ~CkvVolume();
    CkvVolume(const CkvVolume&) = delete;
    CkvVolume& operator=(const CkvVolume&) = delete;

    // No range check: the caller keeps to the dimensions.
    unsigned short GetAt(int x, int y, int z) const {
        return m_voxels[(static_cast<std::size_t>(m_height) * z + y) * m_width + x];
    }
    unsigned int GetNumOriginalSlices() const { return m_sourceSlices; }
    void StopInterpolation();  // from any thread

    // Brings the slice onto the volume's value scale. adopt: the volume takes over the buffer
    // (allocated with new[]); otherwise it copies it, and never reads it after returning. Always 1.
    int AddSlice(std::uint16_t* pixels, double position, int bitsStored, float rescaleSlope,
                 float rescaleIntercept, int extraRows, int rowsAbove, bool adopt);
    // Lays out the resampled block before the slices arrive, so that AddSlice aligns each slice
    // straight into its place: no slice is copied twice. The slices between are filled on worker
    // threads while the slices arrive, each once its neighbours are in place, and
    // OptimalInterpolate(spacing) finishes what is left. positions: of the slices in the order they
    // will be added. Not for a tilted stack. 0 (nothing planned) when the stack cannot be resampled.
    int PlanInterpolation(const std::vector<double>& positions, double spacing);
    // Writes straight into the voxel buffer; 0 (nothing written) when it would not fit.
    int AddData(const void* data, unsigned int byteCount);
    int IsFull() const { return m_written * 2 == m_bufferSize ? 1 : 0; }

    // Sorts the slices, makes positions relative and shifts rows for a gantry tilt. 1.0.
    double ProcessVolume(double tiltAngle);
    // Resamples to an even slice spacing, choosing copy, linear or cubic per output slice.
    int OptimalInterpolate(double spacing, int signedData);
    int LinearInterpolate(double spacing);
    double CubicInterpolate(double spacing);

    unsigned int m_width = 0;
    unsigned int m_height = 0;
    unsigned int m_depth = 0;
    std::uint64_t m_bufferSize = 0;  // bytes of the voxel block
    std::uint64_t m_written = 0;     // voxels written by AddData
    int m_orientation = 0;           // 1 to 6, written by the viewer
    double m_pixelSpacing = 0.0;
    double m_sliceSpacing = 0.0;     // -1.0 after ProcessVolume, then the resampled spacing
    double m_tiltAngle = 0.0;
    double m_tiltFactor = 0.0;
    unsigned int m_border = 0;
    std::unique_ptr<std::uint16_t[]> m_voxels;  // the voxel block
    double m_extent = 0.0;
    std::atomic<double> m_progress{0.0};  // read by the loading dialog while resampling runs
    float m_refSlope = 1.0f;
    float m_refIntercept = 0.0f;
    int m_refBitsStored = 0;
    std::string m_message;
    int m_signed = 0;
    unsigned int m_sourceSlices = 0;
    std::vector<CVolumeSlice> m_slices;
    std::atomic<int> m_stop{0};

protected:
    void CalculateAlignParamster(int bitsStored, float rescaleSlope, float rescaleIntercept,
                                 float& scale, float& offset) const;
    unsigned short AlignPixelData(float value, float scale, float offset) const;

private:
    // mapPages: its pages made present at once, on a few threads.
    bool AllocateVoxels(std::uint64_t values, bool mapPages);
    // The resampled depth and spacing for an extent, and the block allocated for them.
    bool AllocateResampled(double extent, double spacing, std::uint64_t& depth, double& used, bool mapPages);
    void ReleaseSlices();
    unsigned int m_addDataSlice = 0;  // the slice AddData writes next, for the tilt rows
    // The plan: per added slice its output slice (-1: dropped), the spacing asked and used.
    std::vector<long long> m_planSlots;
    std::vector<double> m_planPositions;
    bool m_planBroken = false;  // a slice came at another position than planned
    double m_planSpacing = 0.0, m_planUsed = 0.0;
    std::uint64_t m_planDepth = 0;
    std::unique_ptr<CkvPlannedFill> m_fill;  // for the volume's lifetime: StopInterpolation may reach it any time
};

// Collects DICOM slice records; its base part is used as a CkvVolume.
class CkvDICOMVolume : public CkvVolume {
public:
    struct CDICOMSlice {
        double first[3];
        double second[3];
        double third[3];
        std::unique_ptr<std::uint16_t[]> pixels;
    };

    explicit CkvDICOMVolume(const std::string& path);
    CkvDICOMVolume(unsigned int, unsigned int, unsigned int, int, double);
    ~CkvDICOMVolume() override;

    // Takes over the pixels (allocated with new[]).
    void AddDICOMSlice(std::uint16_t* pixels, const double first[3], const double second[3],
                       const double third[3]);
    // 1 when every slice's normal (second x third) is dominated by its x component.
    int AnalyzeVolume() const;

    std::vector<CDICOMSlice> m_dicomSlices;
    std::string m_path;
};
