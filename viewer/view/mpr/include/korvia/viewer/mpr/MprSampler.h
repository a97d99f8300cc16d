// The pixels of one reformatted image: a stack of parallel slices sampled along a segment drawn on
// one of them, one image row per slice position, the rows between slices interpolated, every
// value brought to one stored-value scale; optionally a slab of parallel planes projected by
// maximum intensity, its planes cached so that the slab widens and moves without resampling.
#pragma once

#include <cstdint>
#include <vector>

#include "korvia/viewer/Geometry.h"

namespace korvia::viewer::mpr {

// One source slice as the sampler reads it: unsigned 16-bit stored values, signed data carrying
// its offset.
struct SliceData {
    const std::uint16_t* pixels = nullptr;  // rows x columns, row-major
    int offset = 0;                         // 2^(bits stored - 1) for signed data, else 0
    float slope = 1.0f, intercept = 0.0f;   // the slice's rescale (a slope of 0 counts as 1)
    CVector position, row, column;          // patient geometry
    double rowSpacing = 1.0;
    float tilt = 0;
};

struct PointD {
    double x = 0, y = 0;
    bool operator==(const PointD&) const = default;
};

// Image-pixel shift of slice b against slice a caused by a gantry tilt of a (0 without tilt).
double TiltShift(const SliceData& a, const SliceData& b);

class MprSampler {
public:
    // The ordered stack, the row of each slice in the reformatted image, and the common scale.
    struct Stack {
        int width = 0, height = 0;  // of every slice
        std::vector<SliceData> slices;
        std::vector<int> sliceRows;
        int rows = 0;
        float slope = 1.0f, intercept = 0.0f;  // the common scale: largest magnitudes of the stack
        int valueOffset = 0;                   // added to every output value (signed data)
        int storedBits = 16;
        bool signedData = false;  // the fill of empty rows is then mid-range
        int currentSlice = 0;     // the slice of the view's current image, for the tilt start
    };

    void SetStack(Stack stack);
    const Stack& GetStack() const { return stack_; }

    // 1 nearest neighbour (while dragging), 0 bilinear.
    int samplingMode = 1;
    // Slab: offset in image pixels from the line to the far side of the slab; (0, 0) none.
    PointD slab;
    bool slabRebuild = true;   // the slab projection must be made again
    bool slabCacheStale = false;

    // Makes the image for the segment into Image(); false when the two points are equal.
    bool SampleSegment(POINT start, POINT end);
    // The plain sampling along a segment.
    bool SampleLine(PointD start, PointD end);
    // The slab projection (a plain sampling when the slab is thinner than half a pixel).
    bool SampleSlab(POINT start, POINT end);
    void ClearSlab();

    const std::vector<std::uint16_t>& Image() const { return image_; }
    int Rows() const { return stack_.rows; }
    int Columns() const { return columns_; }
    // Planes sampled since the cache was made (tests watch the cache with it).
    int PlanesSampled() const { return planesSampled_; }
    std::size_t CachedPlanes() const { return planes_.size(); }

    // The value of slice k's stored value v on the common scale.
    std::uint16_t Convert(int k, double v) const;
    // Columns of an image for a segment of this length.
    int ColumnsFor(double length) const;

private:
    double StackTilt() const;
    // Each slice's samples, `columns_` wide, into its row of out (rowOf, else row k); the first
    // and the end column of each slice's samples inside the source.
    void SampleRows(PointD start, PointD end, std::uint16_t* out, const std::vector<int>* rowOf,
                    std::vector<std::pair<int, int>>* inside);
    void Expand(const std::vector<std::uint16_t>& perSlice, std::vector<std::uint16_t>& out) const;

    Stack stack_;
    std::vector<double> tiltSums_;  // sum of slice-to-slice tilt shifts up to each slice
    bool untilted_ = true;          // every slice samples the same points
    // One walk along the line for all slices of an untilted stack: per column the pixel offset
    // (-1 outside) and the bilinear fractions (fx < 0: the nearest pixel).
    std::vector<int> walkOffset_;
    std::vector<float> walkFx_, walkFy_;
    std::vector<std::uint16_t> image_;
    int columns_ = 0;
    std::vector<std::vector<std::uint16_t>> planes_;  // slab plane k of the remembered segment
    POINT slabStart_{}, slabEnd_{};
    int slabCount_ = 0;
    int planesSampled_ = 0;
    int fixedColumns_ = 0;  // the slab's column count, kept while its planes are cached
};

}  // namespace korvia::viewer::mpr
