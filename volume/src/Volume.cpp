/*
 * Holds a volume's voxels in one block of 16-bit values and fills it from single slices or raw
 * data. AllocateVoxels has to come first for AddData and for planned slices. AddSlice brings each
 * slice to the reference slope and intercept, then either writes it to its planned place in the
 * block and tells m_fill, or keeps it in a buffer of its own. A separate DICOM class collects
 * slices with their geometry and checks their direction.
 */
#include "korvia/volume/Volume.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "PlannedFill.h"

CkvVolume::CkvVolume() : m_fill(std::make_unique<CkvPlannedFill>()) {}

// The cast makes the whole product 64-bit. The size is in bytes, two per voxel, and no voxels are
// allocated yet.
CkvVolume::CkvVolume(unsigned int width, unsigned int height, unsigned int depth, int orientation,
                     double pixelSpacing, int bitsStored)
    : m_width(width), m_height(height), m_depth(depth),
      m_bufferSize(static_cast<std::uint64_t>(width) * height * depth * 2), m_orientation(orientation),
      m_pixelSpacing(pixelSpacing), m_refBitsStored(bitsStored), m_sourceSlices(depth),
      m_fill(std::make_unique<CkvPlannedFill>()) {}

// The fill's workers write into the block: they end before it goes.
CkvVolume::~CkvVolume() { m_fill->Stop(); }

void CkvVolume::StopInterpolation() {
    m_stop = 1;
    m_fill->Wake();
}

namespace {

// Maps the pages of a new block in a few threads at once: a first write page by page costs far
// more than the copy that follows. The contents are left as they are. Plain pages: asking for
// large ones makes the kernel compact memory first when it has none free, which costs more than
// it saves (ten times the mapping on a busy machine).
void MapPages(void* block, std::uint64_t bytes) {
    constexpr std::uint64_t kPage = 4096, kLarge = std::uint64_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    if (bytes < 64 * kLarge) return;  // small blocks map quickly enough on first use
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (begin + bytes) & ~(kPage - 1);
    // hardware_concurrency may return 0; the clamp still gives one thread.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
    // Parts are rounded up to a multiple of 2 MB, so the last ones can pass the end; the min with
    // end cuts them short or leaves them empty.
    const std::uintptr_t part = ((end - first) / threads + kLarge - 1) & ~(kLarge - 1);
    auto map = [=](std::uintptr_t from, std::uintptr_t to) {
        if (from >= to) return;
        if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0) return;
        // Without it: one write per page, before any slice is in the block.
        for (std::uintptr_t p = from; p < to; p += kPage) *reinterpret_cast<volatile unsigned char*>(p) = 0;
    };
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i)
        workers.emplace_back(map, std::min(end, first + part * i), std::min(end, first + part * (i + 1)));
    map(first, std::min(end, first + part));
    for (std::thread& w : workers) w.join();
}

}  // namespace

// The size counts voxels, not bytes. The old block is freed before the new one is requested, so
// slices that point into it must be gone by then. On failure m_voxels stays null.
bool CkvVolume::AllocateVoxels(std::uint64_t values, bool mapPages) {
    m_voxels.reset();
    m_voxels.reset(new (std::nothrow) std::uint16_t[values]);
    if (!m_voxels) return false;
    if (mapPages) MapPages(m_voxels.get(), values * sizeof(std::uint16_t));
    return true;
}

// Frees the buffers that slices own; pixels already placed in the block stay.
void CkvVolume::ReleaseSlices() { m_slices.clear(); }

// 2^exponent in double precision by repeated squaring.
static double PowerOfTwo(int exponent) {
    bool negative = exponent < 0;
    // Negating as unsigned also handles the smallest int. For 11, binary 1011, the loop multiplies
    // 2, 4 and 256 into 2048.
    unsigned int e = negative ? -static_cast<unsigned int>(exponent) : static_cast<unsigned int>(exponent);
    double result = 1.0, base = 2.0;
    while (e) {
        if (e & 1) result *= base;
        base *= base;
        e >>= 1;
    }
    return negative ? 1.0 / result : result;
}

// Gives the factors that put raw values on the reference scale. With reference slope 1 and
// intercept -1024, an unsigned slice of slope 2 and intercept 0 gets scale 2 and offset 1024: raw
// 100 becomes 1224, which still means 200.
void CkvVolume::CalculateAlignParamster(int bitsStored, float rescaleSlope, float rescaleIntercept,
                                        float& scale, float& offset) const {
    const double half = PowerOfTwo(bitsStored - 1);
    const double s0 = m_refSlope, i0 = m_refIntercept;
    double off = 0.0;
    // Signed data is stored so that zero lands on 32768: at 12 bits and a slope ratio of 2 the
    // offset is 28672, and raw 2048 gives 4096 + 28672 = 32768.
    if (m_signed) off = s0 > 0 ? 32768.0 - half * rescaleSlope / s0 : 32768.0 - half;
    double sc = 1.0;
    if (s0 > 0) {
        sc = rescaleSlope / s0;
        off += (rescaleIntercept - i0) / s0;
    } else {
        off += rescaleIntercept - i0;
    }
    scale = static_cast<float>(sc);
    offset = static_cast<float>(off);
}

unsigned short CkvVolume::AlignPixelData(float value, float scale, float offset) const {
    float r = value * scale + offset;
    if (r < 0.0f) return 0;
    if (r > 65535.0f) return 65535;
    return static_cast<unsigned short>(r);
}

// With adopt the volume takes over the buffer, which must come from new[] and may be freed before
// the return; otherwise the caller keeps it and the values are copied.
int CkvVolume::AddSlice(std::uint16_t* pixels, double position, int bitsStored, float rescaleSlope,
                        float rescaleIntercept, int extraRows, int rowsAbove, bool adopt) {
    const std::size_t n = static_cast<std::size_t>(m_width) * m_height;
    CVolumeSlice slice;
    slice.position = position;
    slice.extraRows = extraRows;
    slice.rowsAbove = rowsAbove;
    const std::uint16_t* from = pixels;
    std::uint16_t* p = nullptr;
    std::unique_ptr<std::uint16_t[]> taken;  // an adopted buffer that is not kept
    if (!m_planSlots.empty() && m_slices.size() < m_planSlots.size()) {
        // Planned: aligned straight into its output slice; a dropped slice keeps no pixels.
        if (adopt) taken.reset(pixels);
        const std::size_t added = m_slices.size();
        const long long slot = m_planSlots[added];
        if (slot >= 0) p = m_voxels.get() + static_cast<std::size_t>(slot) * n;
        slice.placed = p;
        if (position != m_planPositions[added]) m_planBroken = true;
    } else if (adopt) {
        slice.pixels.reset(pixels);
        p = pixels;
    } else {
        slice.pixels.reset(new std::uint16_t[n]);
        p = slice.pixels.get();
    }
    if (p) {
        // Equal scaling needs no floating point: signed values get a constant added, 32768 - 2048
        // = 30720 for 12 bits, and unsigned ones are copied.
        if (bitsStored == m_refBitsStored && rescaleSlope == m_refSlope && rescaleIntercept == m_refIntercept) {
            if (m_signed) {
                auto k = static_cast<std::uint16_t>(32768 - static_cast<int>(PowerOfTwo(bitsStored - 1)));
                for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint16_t>(from[i] + k);
            } else if (p != from && n) {
                std::memcpy(p, from, n * sizeof(std::uint16_t));
            }
        } else {
            float scale, offset;
            CalculateAlignParamster(bitsStored, rescaleSlope, rescaleIntercept, scale, offset);
            for (std::size_t i = 0; i < n; ++i) p[i] = AlignPixelData(static_cast<float>(from[i]), scale, offset);
        }
    }
    const bool placed = slice.placed != nullptr;
    m_slices.push_back(std::move(slice));
    // Announced last, when the pixels are aligned and the slice is in the list, since the fill may
    // use it at once.
    if (placed) m_fill->Arrived(m_slices.size() - 1);
    return 1;
}

int CkvVolume::AddData(const void* data, unsigned int byteCount) {
    if (!m_voxels || !data) return 0;
    const std::uint64_t width = m_width, height = m_height, b = m_border;
    if (b == 0) {
        // m_written counts voxels while both sizes count bytes, hence the factor 2.
        if (2 * m_written + byteCount > m_bufferSize) return 0;
        std::memcpy(m_voxels.get() + m_written, data, byteCount);
        m_written += byteCount / 2;
        return 1;
    }

    // One slice of width - 2b columns, written as a full slice framed with zeros.
    if (2 * b >= width || 2 * b >= height) return 0;
    const std::uint64_t inner = height - 2 * b;
    // The blank rows move from one end to the other as slices arrive: depth 10 and factor 2 give
    // 18 above and 0 below at slice 0, then 12 and 6 at slice 3. A negative tilt swaps the ends.
    auto a = static_cast<std::uint64_t>(std::max(0.0, (static_cast<double>(m_depth) - m_addDataSlice - 1) * m_tiltFactor));
    auto e = static_cast<std::uint64_t>(std::max(0.0, m_addDataSlice * m_tiltFactor));
    std::uint64_t above = m_tiltAngle >= 0.0 ? a : e;
    std::uint64_t below = m_tiltAngle >= 0.0 ? e : a;
    // These limits keep the unsigned row count from wrapping below zero.
    above = std::min(above, inner);
    below = std::min(below, inner - above);
    const std::uint64_t rows = inner - above - below;
    const std::uint64_t columns = width - 2 * b;
    // The whole framed slice must fit, and the data must hold every row that is copied.
    if (2 * (m_written + width * height) > m_bufferSize) return 0;
    if (rows * columns * 2 > byteCount) return 0;

    std::uint16_t* out = m_voxels.get() + m_written;
    const auto* in = static_cast<const std::uint16_t*>(data);
    std::fill(out, out + (b + above) * width, 0);
    out += (b + above) * width;
    for (std::uint64_t r = 0; r < rows; ++r) {
        std::fill(out, out + b, 0);
        std::memcpy(out + b, in, columns * 2);
        std::fill(out + b + columns, out + width, 0);
        out += width;
        in += columns;
    }
    std::fill(out, out + (below + b) * width, 0);
    m_written += width * height;
    ++m_addDataSlice;
    if (m_depth > 2 * m_border && m_addDataSlice >= m_depth - 2 * m_border) m_addDataSlice = 0;
    return 1;
}

// --- DICOM volume ----------------------------------------------------------------------------

CkvDICOMVolume::CkvDICOMVolume(const std::string&) {}
CkvDICOMVolume::CkvDICOMVolume(unsigned int, unsigned int, unsigned int, int, double) {}
CkvDICOMVolume::~CkvDICOMVolume() = default;

void CkvDICOMVolume::AddDICOMSlice(std::uint16_t* pixels, const double first[3], const double second[3],
                                   const double third[3]) {
    CDICOMSlice s;
    for (int i = 0; i < 3; ++i) {
        s.first[i] = first[i];
        s.second[i] = second[i];
        s.third[i] = third[i];
    }
    s.pixels.reset(pixels);
    m_dicomSlices.push_back(std::move(s));
}

// Returns 1 when the normal of every slice, second x third, has no component larger than x.
// Vectors (0,1,0) and (0,0,-1) give (-1,0,0) and pass; (1,0,0) and (0,1,0) give (0,0,1) and fail.
// An empty list returns 1.
int CkvDICOMVolume::AnalyzeVolume() const {
    for (const CDICOMSlice& s : m_dicomSlices) {
        const double* a = s.second;
        const double* b = s.third;
        double nx = a[1] * b[2] - a[2] * b[1];
        double ny = a[2] * b[0] - a[0] * b[2];
        double nz = a[0] * b[1] - a[1] * b[0];
        // Written as a negated test so that a NaN also fails.
        if (!(std::fabs(ny) <= std::fabs(nx) && std::fabs(nz) <= std::fabs(nx))) return 0;
    }
    return 1;
}
