// Turns the viewer's slice list into the full- and half-resolution volumes: one regular slice
// spacing for an irregular or tilted stack, every slice brought to one value scale, resampled
// (nearest slice when close enough, else a linear blend) and the full volume's histogram.
// The caller's pixel buffers are only read; rescaled values live in the builder's own copies.
#pragma once

#include <cstdint>
#include <vector>

#include "VolumeData.h"

namespace korvia::render3d {

struct SliceAnalysis {
    int height = 0;
    int count = 0;
    int shift = 0;
    float nominalStep = 0;
    float spacing = 0;
};

class CKorviaVolumeBuilder {
public:
    bool SetVolumes(CKorviaVolumeData* full, CKorviaVolumeData* half);
    bool SetReference(const PresetContext& context);
    bool Prepare(const std::vector<VolumeSlice*>& slices, int targetCount, int maxEdge);
    int GetProgressSteps() const;
    int GetBrickCount() const;
    // jobs: the threads that may resample at once (0: the work pool's); the result is the same.
    bool Build(const std::vector<VolumeSlice*>& slices, ProgressSink* progress, unsigned jobs = 0);
    int GetWidth() const { return width_; }
    int GetHeight() const { return fullHeight_; }
    float Spacing() const { return spacing_; }
    int Count() const { return fullCount_; }

    static bool AnalyzeSlices(const std::vector<VolumeSlice*>& slices, int targetCount, SliceAnalysis& out);
    void ComputeRescale(const VolumeSlice& slice, float& scale, float& offset, bool toReference) const;
    // Inline, so that the loops over a slice's values vectorise.
    static std::uint16_t MapValue(std::uint16_t value, float scale, float offset) {
        const float v = static_cast<float>(value) * scale + offset;
        if (v < 0) return 0;
        if (v > 65535.0f) return 65535;
        return static_cast<std::uint16_t>(v);
    }

private:
    // The slice's values on the reference scale: its own buffer when no change is needed.
    const std::uint16_t* Rescaled(const VolumeSlice& slice, std::vector<std::uint16_t>& copy) const;
    bool ManySlices(std::size_t n) const { return static_cast<int>(n) > maxEdge_ / 2; }

    int width_ = 0;
    float spacing_ = 0;
    float nominalStep_ = 0;
    int maxEdge_ = 0;
    int targetCount_ = 0;
    CKorviaVolumeData* full_ = nullptr;
    int fullHeight_ = 0, fullCount_ = 0, fullShift_ = 0;
    CKorviaVolumeData* half_ = nullptr;
    int halfHeight_ = 0, halfCount_ = 0, halfShift_ = 0;
    PresetContext reference_;
};

}  // namespace korvia::render3d
