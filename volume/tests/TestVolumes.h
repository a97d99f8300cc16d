// Small synthetic volumes and a concrete context for the geometry tests.
#pragma once

#include "korvia/volume/VolumeContext.h"

#include <memory>

namespace voltest {

class Context : public CkvVolumeContext {
public:
    using CkvVolumeContext::CkvVolumeContext;
    void DisplayProjection(IkvPainter*, int, int, int) override {}
};

// A resampled volume whose voxel (x, y, z) holds value(x, y, z).
template <typename F>
std::unique_ptr<CkvVolume> MakeVolume(unsigned w, unsigned h, unsigned d, double pixel, double slice, F value) {
    auto v = std::make_unique<CkvVolume>(w, h, d, 5, pixel, 12);
    v->m_sliceSpacing = slice;
    v->m_voxels.reset(new std::uint16_t[static_cast<std::size_t>(w) * h * d]);
    for (unsigned z = 0; z < d; ++z)
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                v->m_voxels[(static_cast<std::size_t>(h) * z + y) * w + x] = static_cast<std::uint16_t>(value(x, y, z));
    return v;
}

}  // namespace voltest
